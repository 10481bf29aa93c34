// The block loop on real rasters: the cell, window and reduction forms against values read
// with GDAL, cells outside the raster in windows, row 0 in the south, the same answers on one
// thread and on all, progress on the calling thread, a stop ending with 20003, failures thrown
// with the host's code, and no handle or buffer left behind on any path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "host/rasterops/HostInternal.h"
#include "host_rasterops/RasterTestSupport.h"
#include "support/ForwardingRasterOps.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingTypes.h"
#include "vort/system/Parallel.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessTracker.h"

using BlockLoop::CBlockWork;
using BlockLoop::CLoop;
using KXTest::CForwardingRasterOps;
using KXTest::Ops;
using KXTest::RasterSpec;
using KXTest::ScratchDir;
using KXTest::U16;
using VORT::System::CVORTException;

namespace
{

constexpr int kColumns = 100, kRows = 70;

// Value of a cell in system terms (row 0 south); every 13th cell has no value.
double CellValue(int column, int row)
{
    return row * 1000.0 + column;
}
bool CellValid(int column, int row)
{
    return (column * 7 + row * 3) % 13 != 0;
}

class BlockLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RasterSpec s;
        s.width = kColumns;
        s.height = kRows;
        s.hasNodata = true;
        s.nodata = -1;
        s.options = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
        // GDAL line y is system row kRows - 1 - y.
        s.value = [](int, int x, int y)
        {
            const int row = kRows - 1 - y;
            return CellValid(x, row) ? CellValue(x, row) : -1.0;
        };
        input = dir.File("in.tif");
        KXTest::MakeRaster(input, s);
        ASSERT_EQ(ops->OpenRaster(U16(input).c_str(), &in, 1, 0), 0);
        handlesBefore = KXHost::HostState::Instance().LiveHandles();
        buffersBefore = KXHost::HostState::Instance().LiveBuffers();
    }
    void TearDown() override
    {
        if (out != kNoId)
        {
            EXPECT_EQ(ops->CloseRaster(out, RasterCloseFlags{}, 0), 0);
        }
        EXPECT_EQ(ops->CloseRaster(in, RasterCloseFlags::kInput, 0), 0);
    }

    // A Real64 output of the input's grid, 16 x 16 blocks.
    void MakeOutput(const char* name)
    {
        uint32_t info = kNoId;
        ASSERT_EQ(ops->CreateRasterInfoFromRaster(in, &info, 0), 0);
        RasterInfo* ri = nullptr;
        ASSERT_EQ(ops->GetRasterInfo(info, &ri), 0);
        BandInfo* band = nullptr;
        ASSERT_EQ(ops->GetBandInfo(info, 0, 0, &band), 0);
        band->dataType = KXRASDataTypes::Real64;
        outputPath = dir.File(name);
        ASSERT_EQ(ops->CreateRaster(&out, U16(outputPath).c_str(), u"GTiff", info, 2, 0), 0);
        ops->ReleaseInfo(info);
    }

    CLoop Loop(uint32_t workers = 0)
    {
        CLoop loop;
        loop.api = ops.api;
        loop.columns = kColumns;
        loop.rows = kRows;
        loop.blockWidth = 16;
        loop.blockHeight = 16;
        loop.workerLimit = workers;
        BlockLoop::CInput i;
        i.rasterId = in;
        loop.inputs.push_back(i);
        return loop;
    }

    BlockLoop::COutput Output() const
    {
        BlockLoop::COutput o;
        o.rasterId = out;
        return o;
    }

    // The output read back with GDAL, by system row.
    void ReadOutput(std::vector<double>& values, std::vector<uint8_t>& valid)
    {
        ASSERT_EQ(ops->CloseRaster(out, RasterCloseFlags{}, 0), 0);
        out = kNoId;
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(outputPath.c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        std::vector<double> lines(kColumns * kRows);
        std::vector<uint8_t> mask(kColumns * kRows);
        GDALRasterBand* b = ds->GetRasterBand(1);
        ASSERT_EQ(
            b->RasterIO(GF_Read, 0, 0, kColumns, kRows, lines.data(), kColumns, kRows, GDT_Float64, 0, 0),
            CE_None);
        ASSERT_EQ(b->GetMaskBand()->RasterIO(GF_Read, 0, 0, kColumns, kRows, mask.data(), kColumns, kRows,
                                             GDT_Byte, 0, 0),
                  CE_None);
        GDALClose(ds);
        values.assign(kColumns * kRows, 0);
        valid.assign(kColumns * kRows, 0);
        for (int row = 0; row < kRows; ++row)
            for (int c = 0; c < kColumns; ++c)
            {
                values[row * kColumns + c] = lines[(kRows - 1 - row) * kColumns + c];
                valid[row * kColumns + c] = mask[(kRows - 1 - row) * kColumns + c] != 0;
            }
    }

    // The output has f(value) where the input has a value and nothing elsewhere.
    void ExpectOutputOfEachCell(const std::function<double(double)>& f)
    {
        std::vector<double> values;
        std::vector<uint8_t> valid;
        ReadOutput(values, valid);
        for (int row = 0; row < kRows; ++row)
            for (int c = 0; c < kColumns; ++c)
            {
                ASSERT_EQ(valid[row * kColumns + c], CellValid(c, row) ? 1 : 0) << c << "," << row;
                if (CellValid(c, row))
                {
                    ASSERT_EQ(values[row * kColumns + c], f(CellValue(c, row))) << c << "," << row;
                }
            }
    }

    void ExpectNothingLeft()
    {
        EXPECT_EQ(KXHost::HostState::Instance().LiveHandles(), handlesBefore + (out != kNoId ? 1 : 0));
        EXPECT_EQ(KXHost::HostState::Instance().LiveBuffers(), buffersBefore);
    }

    ScratchDir dir;
    Ops ops;
    std::string input, outputPath;
    uint32_t in = kNoId, out = kNoId;
    size_t handlesBefore = 0, buffersBefore = 0;
};

TEST_F(BlockLoopTest, CellRuleWritesEveryCellOnOneThreadAndOnAll)
{
    for (uint32_t workers : {1u, 0u})
    {
        SCOPED_TRACE(workers);
        MakeOutput(workers ? "one.tif" : "all.tif");
        CLoop loop = Loop(workers);
        loop.outputs.push_back(Output());
        BlockLoop::ForEachCell<double>(loop,
                                       [](const double* v, const uint8_t* ok, double* o, uint8_t* oOk)
                                       {
                                           if (ok[0])
                                           {
                                               o[0] = 2 * v[0] + 1;
                                               oOk[0] = 1;
                                           }
                                       });
        ExpectOutputOfEachCell([](double v) { return 2 * v + 1; });
        ExpectNothingLeft();
    }
}

// Each cell gets the value of its southern neighbour and the count of valid cells of its 3 x 3
// window: row 0 has no southern neighbour, and the corners see four cells at most.
TEST_F(BlockLoopTest, WindowsSeeNeighboursAcrossBlocksAndNothingOutsideTheRaster)
{
    MakeOutput("window.tif");
    CLoop loop = Loop();
    loop.outputs.push_back(Output());
    BlockLoop::ForEachWindow<double>(loop, 1,
                                     [](const BlockLoop::CWindow<double>& w, double* o, uint8_t* oOk)
                                     {
                                         if (!w.Valid(0, -1))
                                             return;
                                         int count = 0;
                                         for (int dy = -1; dy <= 1; ++dy)
                                             for (int dx = -1; dx <= 1; ++dx)
                                                 count += w.Valid(dx, dy);
                                         o[0] = w.Value(0, -1) * 10 + count;
                                         oOk[0] = 1;
                                     });
    std::vector<double> values;
    std::vector<uint8_t> valid;
    ReadOutput(values, valid);
    auto inside = [](int c, int r)
    { return c >= 0 && r >= 0 && c < kColumns && r < kRows && CellValid(c, r); };
    for (int row = 0; row < kRows; ++row)
        for (int c = 0; c < kColumns; ++c)
        {
            const bool expectValid = inside(c, row - 1);
            ASSERT_EQ(valid[row * kColumns + c], expectValid ? 1 : 0) << c << "," << row;
            if (!expectValid)
                continue;
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    count += inside(c + dx, row + dy);
            ASSERT_EQ(values[row * kColumns + c], CellValue(c, row - 1) * 10 + count) << c << "," << row;
        }
    ExpectNothingLeft();
}

struct Sum
{
    double total = 0;
    uint64_t cells = 0;
    std::vector<uint64_t> order; // blocks in the order they were merged
};

TEST_F(BlockLoopTest, ReductionMergesInBlockOrderWhateverTheThreads)
{
    double expected = 0;
    uint64_t expectedCells = 0;
    for (int row = 0; row < kRows; ++row)
        for (int c = 0; c < kColumns; ++c)
            if (CellValid(c, row))
            {
                expected += CellValue(c, row) * 0.1;
                ++expectedCells;
            }
    std::vector<Sum> answers;
    for (uint32_t workers : {1u, 3u, 0u})
    {
        CLoop loop = Loop(workers);
        answers.push_back(BlockLoop::Reduce<Sum>(
            loop, [] { return Sum(); },
            [](Sum& s, const CBlockWork& w)
            {
                const BlockLoop::CBlock& b = w.inputs[0];
                for (int64_t y = 0; y < b.height; ++y)
                    for (int64_t x = 0; x < b.width; ++x)
                        if (b.Valid(x, y))
                        {
                            s.total += b.At<double>(x, y) * 0.1;
                            ++s.cells;
                        }
                s.order.push_back(w.index);
            },
            [](Sum& into, Sum&& from)
            {
                into.total += from.total;
                into.cells += from.cells;
                into.order.insert(into.order.end(), from.order.begin(), from.order.end());
            }));
    }
    const uint64_t blocks = ((kColumns + 15) / 16) * ((kRows + 15) / 16);
    for (const Sum& s : answers)
    {
        EXPECT_EQ(s.cells, expectedCells);
        EXPECT_NEAR(s.total, expected, 1e-6 * expected);
        EXPECT_EQ(s.total, answers[0].total); // bit for bit: merged in the same order
        ASSERT_EQ(s.order.size(), blocks);
        for (uint64_t k = 0; k < blocks; ++k)
            EXPECT_EQ(s.order[k], k);
    }
    ExpectNothingLeft();
}

// The tracker's callbacks come from the calling thread only, percent texts are posted on the
// way and the stage ends complete.
struct CallbackLog
{
    static std::mutex mutex;
    static std::vector<std::thread::id> threads;
    static int messages;
    static void Callback(VORT::User::TrackerCallbackRecord* r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        if (r && r->type == 4)
            ++messages;
    }
};
std::mutex CallbackLog::mutex;
std::vector<std::thread::id> CallbackLog::threads;
int CallbackLog::messages = 0;

TEST_F(BlockLoopTest, ProgressComesFromTheCallingThreadAndEndsComplete)
{
    const int32_t id = ops->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = ops->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    tracker->SetCallback(&CallbackLog::Callback, id);
    CLoop loop = Loop();
    loop.blockHeight = 7; // ten block rows
    loop.tracker = tracker;
    loop.percentMessage = 40700;
    std::atomic<int> blocks{0};
    BlockLoop::Run(loop, [&](CBlockWork&) { ++blocks; });
    EXPECT_EQ(blocks.load(), 7 * 10);
    EXPECT_DOUBLE_EQ(tracker->GetStageProgress(), 1.0);
    {
        std::lock_guard<std::mutex> lock(CallbackLog::mutex);
        EXPECT_FALSE(CallbackLog::threads.empty());
        for (const auto& t : CallbackLog::threads)
            EXPECT_EQ(t, std::this_thread::get_id());
        EXPECT_GE(CallbackLog::messages, 5); // 10 % .. 90 %
    }
    ops->ReleaseTracker(id);
    ExpectNothingLeft();
}

TEST_F(BlockLoopTest, AStoppedTrackerEndsTheLoopWith20003)
{
    const int32_t id = ops->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = ops->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    MakeOutput("stopped.tif");
    CLoop loop = Loop();
    loop.outputs.push_back(Output());
    loop.tracker = tracker;
    loop.percentMessage = 40700;
    std::atomic<int> blocks{0};
    try
    {
        BlockLoop::Run(loop,
                       [&](CBlockWork&)
                       {
                           if (++blocks == 3)
                               tracker->Stop();
                       });
        FAIL() << "no stop";
    }
    catch (const CVORTException& e)
    {
        EXPECT_EQ(e.code, 20003);
    }
    EXPECT_LT(blocks.load(), 7 * 5);
    ops->ReleaseTracker(id);
    ExpectNothingLeft();
}

// A rule whose block takes long asks the loop between its steps: a stop made while it works ends
// the run with 20003 at its next poll (the rest of its block is never run), and a loop that reads
// its inputs on demand asks before each read, so that a block of many inputs never keeps a stop
// waiting for all of them.
TEST_F(BlockLoopTest, ALongBlockAnswersAStopAtItsNextPoll)
{
    const int32_t id = ops->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = ops->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    struct Case
    {
        const char* name;
        bool readOnDemand;
        // Runs one block: the stop is made after the first step; true when a later step ran.
        std::function<bool(CBlockWork&)> block;
    };
    const Case cases[] = {
        {"a poll between two steps", false,
         [&](CBlockWork& w)
         {
             tracker->Stop();
             w.Poll();
             return true;
         }},
        {"a read on demand after the stop", true,
         [&](CBlockWork& w)
         {
             if (!w.Read(0))
                 return false;
             tracker->Stop();
             return w.Read(1) != nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tracker->Restart();
        CLoop loop = Loop(1);
        loop.tracker = tracker;
        loop.readOnDemand = c.readOnDemand;
        loop.inputs.push_back(loop.inputs.back());
        std::atomic<int> blocks{0}, laterSteps{0};
        try
        {
            BlockLoop::Run(loop,
                           [&](CBlockWork& w)
                           {
                               ++blocks;
                               if (c.block(w))
                                   ++laterSteps;
                           });
            ADD_FAILURE() << "no stop";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.code, 20003);
        }
        EXPECT_EQ(blocks.load(), 1);
        EXPECT_EQ(laterSteps.load(), 0) << "the block went on after the stop";
        ExpectNothingLeft();
    }
    ops->ReleaseTracker(id);
}

// The real host, calling a hook before every block read and counting the reads.
class CHookedReadRasterOps final : public CForwardingRasterOps
{
public:
    CHookedReadRasterOps(std::shared_ptr<IRasterOps> to, std::function<void()> hook)
        : CForwardingRasterOps(std::move(to)), beforeRead_(std::move(hook))
    {
    }
    int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                  int64_t height, void** data, uint8_t** validity, uint32_t dataType) override
    {
        ++reads;
        beforeRead_();
        return inner->ReadBlock(readerId, band, column, row, width, height, data, validity, dataType);
    }

    std::atomic<int> reads{0};

private:
    std::function<void()> beforeRead_;
};

// A window that reaches far around its block (one block of the whole raster with a halo of 700
// cells: over two million cells, as a filter of a window wider than its raster reads for every
// block) is read in strips, and a stop is answered between them: a single read of such a block
// takes seconds while every worker reads at once. The strips give every cell as the raster holds
// it (none outside it); a stop made while the first strip is read ends the run with 20003 before
// another strip is read or the rule runs.
TEST_F(BlockLoopTest, AWideWindowIsReadInStripsThatAnswerAStop)
{
    constexpr int64_t kHalo = 700;
    const int32_t id = ops->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = ops->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    const auto wideLoop = [&](const std::shared_ptr<IRasterOps>& api)
    {
        CLoop loop = Loop(1);
        loop.api = api;
        loop.blockWidth = kColumns;
        loop.blockHeight = kRows;
        loop.halo = kHalo;
        loop.tracker = tracker;
        return loop;
    };
    {
        auto hooked = std::make_shared<CHookedReadRasterOps>(ops.api, [] {});
        int blocks = 0;
        int64_t wrong = 0;
        BlockLoop::Run(wideLoop(hooked),
                       [&](CBlockWork& w)
                       {
                           ++blocks;
                           const BlockLoop::CBlock& b = w.inputs[0];
                           for (int64_t y = -kHalo; y < kRows + kHalo; ++y)
                               for (int64_t x = -kHalo; x < kColumns + kHalo; ++x)
                               {
                                   const bool inside = x >= 0 && y >= 0 && x < kColumns && y < kRows;
                                   const bool valid = inside && CellValid(int(x), int(y));
                                   if (b.Valid(x, y) != valid ||
                                       (valid && b.At<double>(x, y) != CellValue(int(x), int(y))))
                                       ++wrong;
                               }
                       });
        EXPECT_EQ(blocks, 1);
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(hooked->reads.load(), 1) << "the window was read in one piece";
        ExpectNothingLeft();
    }
    {
        auto hooked = std::make_shared<CHookedReadRasterOps>(ops.api, [&] { tracker->Stop(); });
        std::atomic<int> blocks{0};
        try
        {
            BlockLoop::Run(wideLoop(hooked), [&](CBlockWork&) { ++blocks; });
            ADD_FAILURE() << "no stop";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.code, 20003);
        }
        EXPECT_EQ(blocks.load(), 0) << "the rule ran after the stop";
        EXPECT_EQ(hooked->reads.load(), 1) << "strips were read after the stop";
        ExpectNothingLeft();
    }
    ops->ReleaseTracker(id);
}

// A worker that fails ends the others at their next poll, and the run reports the failure, not
// the stop the others answer it with.
TEST_F(BlockLoopTest, AFailureEndsTheOtherWorkersAtTheirPollWithItsOwnCode)
{
    if (VORT::System::WorkerCount(2) < 2)
        GTEST_SKIP() << "one worker";
    CLoop loop = Loop(2);
    std::atomic<bool> failing{false};
    std::atomic<int> polled{0};
    try
    {
        BlockLoop::Run(loop,
                       [&](CBlockWork& w)
                       {
                           if (!failing.exchange(true))
                           {
                               // The other worker reaches its polls first.
                               const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                               while (polled.load() == 0 && std::chrono::steady_clock::now() < until)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               VORT::System::ThrowException(20001, VORT_ERROR_LOCATION());
                           }
                           // A block without end but for the failure (ten seconds at most).
                           const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                           while (std::chrono::steady_clock::now() < until)
                           {
                               ++polled;
                               w.Poll();
                           }
                       });
        ADD_FAILURE() << "no failure";
    }
    catch (const CVORTException& e)
    {
        EXPECT_EQ(e.code, 20001);
    }
    EXPECT_GT(polled.load(), 0);
    ExpectNothingLeft();
}

TEST_F(BlockLoopTest, FailuresAreThrownWithTheirCodeAndReleaseEverything)
{
    MakeOutput("failed.tif");
    struct Case
    {
        const char* what;
        std::function<void(CLoop&)> setUp;
        std::function<void(CBlockWork&)> rule;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"the rule throws", [](CLoop&) {},
         [](CBlockWork& w)
         {
             if (w.index == 5)
                 VORT_THROW(20049);
         },
         20049},
        {"an unknown input raster", [](CLoop& l) { l.inputs.back().rasterId = 987654; }, [](CBlockWork&) {},
         HostResult::UnknownId},
        {"a band past the input's", [](CLoop& l) { l.inputs.back().band = 4; }, [](CBlockWork&) {},
         HostResult::InvalidArgument},
        {"an output opened for reading", [this](CLoop& l) { l.outputs.back().rasterId = in; },
         [](CBlockWork&) {}, HostResult::ReadOnly},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLoop loop = Loop();
        loop.outputs.push_back(Output());
        c.setUp(loop);
        try
        {
            BlockLoop::Run(loop, c.rule);
            ADD_FAILURE() << "no failure";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.code, c.code);
        }
        ExpectNothingLeft();
    }
}

TEST_F(BlockLoopTest, BlockFailuresCanBeReportedAndPassed)
{
    MakeOutput("passed.tif");
    CLoop loop = Loop();
    loop.outputs.push_back(Output());
    loop.inputs.back().band = 4; // every read fails
    std::mutex mutex;
    std::vector<int32_t> codes;
    loop.onBlockFailure = [&](const BlockLoop::CBlockFailure& f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(f.code);
        return true;
    };
    int nullInputs = 0;
    std::mutex ruleMutex;
    BlockLoop::Run(loop,
                   [&](CBlockWork& w)
                   {
                       std::lock_guard<std::mutex> lock(ruleMutex);
                       nullInputs += w.inputs[0].data == nullptr;
                       w.outputs[0].data = nullptr; // nothing to write
                   });
    EXPECT_EQ(nullInputs, 7 * 5);
    ASSERT_EQ(codes.size(), 7u * 5u);
    for (int32_t c : codes)
        EXPECT_EQ(c, HostResult::InvalidArgument);
    ExpectNothingLeft();
}

TEST_F(BlockLoopTest, ResampledInputsReadOntoTheOutputGrid)
{
    MakeOutput("resampled.tif");
    CLoop loop = Loop();
    loop.outputs.push_back(Output());
    loop.inputs.back().resampling.enabled = true;
    loop.inputs.back().resampling.ontoRaster = out;
    BlockLoop::Run(loop, BlockLoop::PassInputs);
    // The same grid with nearest neighbour: the input itself.
    ExpectOutputOfEachCell([](double v) { return v; });
    ExpectNothingLeft();
}

// Blocks read at a block factor hold the output grid's level cells: on this aligned grid the
// blocks west of column 48 read at factor 2 are gdalwarp's cells of twice the size, the others
// the input itself.
TEST_F(BlockLoopTest, ResampledInputsReadAtEachBlocksFactor)
{
    MakeOutput("coarse.tif");
    CLoop loop = Loop();
    loop.outputs.push_back(Output());
    loop.inputs.back().resampling.enabled = true;
    loop.inputs.back().resampling.ontoRaster = out;
    loop.blockFactor = [](const BlockLoop::CRect& block) { return block.column < 48 ? 2u : 1u; };
    BlockLoop::Run(loop, BlockLoop::PassInputs);
    const std::string ref = dir.File("coarse-ref.tif");
    KXTest::RunCommand("gdalwarp -q -overwrite -r near -tr 20 20 -te 1000 4300 2000 5000 '" + input + "' '" +
                       ref + "'");
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(ref.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    constexpr int kW = kColumns / 2, kH = kRows / 2;
    ASSERT_EQ(ds->GetRasterXSize(), kW);
    ASSERT_EQ(ds->GetRasterYSize(), kH);
    std::vector<double> coarse(kW * kH);
    std::vector<uint8_t> coarseMask(kW * kH);
    GDALRasterBand* b = ds->GetRasterBand(1);
    ASSERT_EQ(b->RasterIO(GF_Read, 0, 0, kW, kH, coarse.data(), kW, kH, GDT_Float64, 0, 0), CE_None);
    ASSERT_EQ(b->GetMaskBand()->RasterIO(GF_Read, 0, 0, kW, kH, coarseMask.data(), kW, kH, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);
    std::vector<double> values;
    std::vector<uint8_t> valid;
    ReadOutput(values, valid);
    size_t wrong = 0, coarseCells = 0;
    for (int row = 0; row < kRows; ++row)
        for (int c = 0; c < kColumns; ++c)
        {
            const size_t i = size_t(row * kColumns + c);
            if (c >= 48)
            {
                wrong += valid[i] != (CellValid(c, row) ? 1 : 0);
                wrong += valid[i] && values[i] != CellValue(c, row);
                continue;
            }
            ++coarseCells;
            const size_t l = size_t((kH - 1 - row / 2) * kW + c / 2);
            wrong += valid[i] != (coarseMask[l] ? 1 : 0);
            wrong += valid[i] && values[i] != coarse[l];
        }
    EXPECT_EQ(coarseCells, size_t(48 * kRows));
    EXPECT_EQ(wrong, 0u);
    ExpectNothingLeft();
}

// The real host, counting the calls that read or decode an input's cells, by raster.
class CCountingRasterOps final : public CForwardingRasterOps
{
public:
    using CForwardingRasterOps::CForwardingRasterOps;

    int OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent,
                        int64_t lastEvent, int32_t level, bool flag) override
    {
        const int rc = inner->OpenBlockReader(rasterId, readerId, field, firstEvent, lastEvent, level, flag);
        std::lock_guard<std::mutex> lock(mutex_);
        ++readersOpened[rasterId];
        if (rc == 0)
            rasterOfReader_[*readerId] = rasterId;
        return rc;
    }
    int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                  int64_t height, void** data, uint8_t** validity, uint32_t dataType) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++blocksRead[rasterOfReader_[readerId]];
        }
        return inner->ReadBlock(readerId, band, column, row, width, height, data, validity, dataType);
    }
    int CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                             uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t argA,
                             int32_t argB, bool flag) override
    {
        ++resamplersMade;
        return inner->CreateFieldResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method,
                                           argA, argB, flag);
    }
    int CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t srcBand,
                            uint32_t dstRasterId, uint32_t dstField, uint32_t dstBand, int32_t method,
                            int32_t argA, int32_t argB, bool flag) override
    {
        ++resamplersMade;
        return inner->CreateBandResampler(resamplerId, srcRasterId, srcField, srcBand, dstRasterId, dstField,
                                          dstBand, method, argA, argB, flag);
    }
    bool ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width, int64_t height,
                            void** data, uint8_t** validity, uint32_t dataType, uint32_t count,
                            const uint64_t* srcBands, const uint64_t* dstBands) override
    {
        ++resampledReads;
        return inner->ReadResampledBlock(resamplerId, column, row, width, height, data, validity, dataType,
                                         count, srcBands, dstBands);
    }

    std::map<uint32_t, int> readersOpened, blocksRead; // by raster
    std::atomic<int> resamplersMade{0}, resampledReads{0};

private:
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> rasterOfReader_;
};

// An input a block does not need is never read: no reader or resampler is opened for it and no
// tile of it is asked for, and its cells reach the rule without value. Input 0 is read
// everywhere, input 1 (another raster) only east of column 48, input 2 (that raster through a
// resampler) nowhere.
TEST_F(BlockLoopTest, InputsABlockDoesNotNeedAreNeitherReadNorValid)
{
    RasterSpec s;
    s.width = kColumns;
    s.height = kRows;
    s.options = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
    s.value = [](int, int x, int y) { return CellValue(x, kRows - 1 - y) + 0.5; };
    const std::string secondPath = dir.File("second.tif");
    KXTest::MakeRaster(secondPath, s);
    uint32_t second = kNoId;
    ASSERT_EQ(ops->OpenRaster(U16(secondPath).c_str(), &second, 1, 0), 0);
    ++handlesBefore;              // the second raster stays open until the end
    constexpr int64_t kEast = 48; // a block edge: blocks are 16 wide from column 0
    for (uint32_t workers : {1u, 0u})
    {
        SCOPED_TRACE(workers);
        MakeOutput(workers ? "skip-one.tif" : "skip-all.tif");
        auto counting = std::make_shared<CCountingRasterOps>(ops.api);
        CLoop loop = Loop(workers);
        loop.api = counting;
        loop.outputs.push_back(Output());
        BlockLoop::CInput i;
        i.rasterId = second;
        loop.inputs.push_back(i);
        i.resampling.enabled = true;
        i.resampling.ontoRaster = out;
        loop.inputs.push_back(i);
        std::atomic<int> asked{0};
        loop.needsInput = [&](const BlockLoop::CRect& block, size_t input)
        {
            ++asked;
            return input == 0 || (input == 1 && block.column >= kEast);
        };
        std::atomic<int> validSkipped{0};
        BlockLoop::ForEachCell<double>(loop,
                                       [&](const double* v, const uint8_t* ok, double* o, uint8_t* oOk)
                                       {
                                           if (ok[2] || v[2] != 0)
                                               ++validSkipped;
                                           if (ok[1])
                                               o[0] = v[1];
                                           else if (ok[0])
                                               o[0] = -v[0] - 0.25; // never the nodata value -1
                                           else
                                               return;
                                           oOk[0] = 1;
                                       });
        EXPECT_EQ(validSkipped.load(), 0);
        EXPECT_EQ(asked.load(), 7 * 5 * 3); // every input of every block
        EXPECT_EQ(counting->blocksRead[in], 7 * 5);
        EXPECT_EQ(counting->blocksRead[second], 4 * 5); // the block columns from 48 on
        EXPECT_EQ(counting->readersOpened.count(second), 1u);
        EXPECT_EQ(counting->resamplersMade.load(), 0);
        EXPECT_EQ(counting->resampledReads.load(), 0);
        std::vector<double> values;
        std::vector<uint8_t> valid;
        ReadOutput(values, valid);
        for (int row = 0; row < kRows; ++row)
            for (int c = 0; c < kColumns; ++c)
            {
                const bool east = c >= kEast;
                ASSERT_EQ(valid[row * kColumns + c], east || CellValid(c, row) ? 1 : 0) << c << "," << row;
                if (valid[row * kColumns + c])
                {
                    ASSERT_EQ(values[row * kColumns + c],
                              east ? CellValue(c, row) + 0.5 : -CellValue(c, row) - 0.25)
                        << c << "," << row;
                }
            }
        ExpectNothingLeft();
    }
    // Nothing needed: no reader at all.
    auto counting = std::make_shared<CCountingRasterOps>(ops.api);
    CLoop loop = Loop();
    loop.api = counting;
    loop.needsInput = [](const BlockLoop::CRect&, size_t) { return false; };
    int cells = 0, validCells = 0;
    std::mutex mutex;
    BlockLoop::Run(loop,
                   [&](CBlockWork& w)
                   {
                       std::lock_guard<std::mutex> lock(mutex);
                       for (int64_t k = 0; k < w.block.width * w.block.height; ++k, ++cells)
                           validCells += w.inputs[0].validity[k];
                   });
    EXPECT_EQ(cells, kColumns * kRows);
    EXPECT_EQ(validCells, 0);
    EXPECT_TRUE(counting->readersOpened.empty());
    EXPECT_TRUE(counting->blocksRead.empty());
    EXPECT_EQ(ops->CloseRaster(second, RasterCloseFlags::kInput, 0), 0);
}

TEST(HostHandles, ReleaseOnEveryPath)
{
    Ops ops;
    const size_t before = KXHost::HostState::Instance().LiveBuffers();
    {
        HostHandles::CHostBuffer a(ops.api);
        ASSERT_EQ(ops->AllocateBuffer(a.Out(), 64), 0);
        HostHandles::CHostBuffer b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        EXPECT_EQ(KXHost::HostState::Instance().LiveBuffers(), before + 1);
        ASSERT_EQ(ops->AllocateBuffer(b.Out(), 64), 0); // the first is freed before the second comes
        EXPECT_EQ(KXHost::HostState::Instance().LiveBuffers(), before + 1);
    }
    EXPECT_EQ(KXHost::HostState::Instance().LiveBuffers(), before);
    const size_t handles = KXHost::HostState::Instance().LiveHandles();
    {
        HostHandles::CInfoHandle info(ops.api);
        ASSERT_EQ(ops->CreateEmptyRasterInfo(info.Out()), 0);
        EXPECT_EQ(KXHost::HostState::Instance().LiveHandles(), handles + 1);
        HostHandles::CInfoHandle moved;
        moved = std::move(info);
        EXPECT_EQ(KXHost::HostState::Instance().LiveHandles(), handles + 1);
    }
    EXPECT_EQ(KXHost::HostState::Instance().LiveHandles(), handles);
}

TEST(Parallel, EveryChunkOnceAndTheFirstFailureRethrownAfterAllJoined)
{
    std::vector<std::atomic<int>> seen(1000);
    uint32_t started = 0;
    VORT::System::ParallelChunks(
        1000, 7, 4,
        [&](uint32_t, uint64_t b, uint64_t e)
        {
            for (uint64_t i = b; i < e; ++i)
                ++seen[i];
        },
        &started);
    for (auto& s : seen)
        EXPECT_EQ(s.load(), 1);
    EXPECT_GE(started, 1u);
    EXPECT_LE(started, 4u);

    std::atomic<int> after{0};
    EXPECT_THROW(VORT::System::ParallelChunks(1000, 1, 4,
                                              [&](uint32_t, uint64_t b, uint64_t)
                                              {
                                                  if (b == 10)
                                                      throw std::runtime_error("x");
                                                  ++after;
                                              }),
                 std::runtime_error);
    EXPECT_LT(after.load(), 1000);
    EXPECT_EQ(VORT::System::WorkerCount(2, 0), std::min(2u, VORT::System::HardwareThreadCount()));
    EXPECT_EQ(VORT::System::WorkerCount(100, 1), 1u);
    EXPECT_EQ(VORT::System::WorkerCount(0, 0), 1u);
}

// A classified output whose blocks go straight to the file as whole tiles keeps its class table
// and palette: the palette used to be set only at close, which GeoTIFF refuses once a tile is in
// the file, and the close failed with 21009.
TEST_F(BlockLoopTest, ClassifiedOutputWrittenAsWholeTilesClosesWithItsPalette)
{
    uint32_t info = kNoId;
    ASSERT_EQ(ops->CreateRasterInfo(&info, 0, 0, 1, 1, kColumns, kRows, u"", 1), 0);
    ASSERT_EQ(ops->DefineField(info, 0, RasterFieldClassified, u"Classes", 1, 6, 1), 0);
    ASSERT_EQ(ops->DefineBand(info, 0, 0, u"Index", KXRASDataTypes::UInt16, false), 0);
    ASSERT_EQ(ops->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    ASSERT_EQ(ops->AddClassTableColumn(info, 0, ClassTableColumnPackedColour, u"Colour", 110, 0), 0);
    outputPath = dir.File("classes.tif");
    ASSERT_EQ(ops->CreateRaster(&out, U16(outputPath).c_str(), u"GTiff", info, 2, 0), 0);
    ops->ReleaseInfo(info);
    ASSERT_EQ(ops->SetClassTableRecordCount(out, 0, 2), 0);
    const uint32_t colours[2] = {0xff0000u, 0x0000ffu}; // blue, red
    for (uint32_t r = 0; r < 2; ++r)
    {
        const uint32_t value = r;
        ASSERT_EQ(ops->WriteClassTableCell(out, 0, 0, r, &value, 32, 4), 0);
        ASSERT_EQ(ops->WriteClassTableCell(out, 0, 1, r, &colours[r], 32, 4), 0);
    }

    CLoop loop = Loop();
    loop.blockWidth = loop.blockHeight = 0; // the output's tiles, lined up with the file
    BlockLoop::COutput o = Output();
    o.dataType = KXRASDataTypes::UInt16;
    loop.outputs.push_back(o);
    BlockLoop::Run(loop,
                   [](CBlockWork& w)
                   {
                       const BlockLoop::CBlock& i = w.inputs[0];
                       BlockLoop::CBlock& b = w.outputs[0];
                       for (int64_t y = 0; y < b.height; ++y)
                           for (int64_t x = 0; x < b.width; ++x)
                               if (i.Valid(x, y))
                               {
                                   b.At<uint16_t>(x, y) = i.At<double>(x, y) > 35000 ? 1 : 0;
                                   b.validity[b.Index(x, y)] = 1;
                               }
                   });
    ASSERT_EQ(ops->CloseRaster(out, RasterCloseFlags{}, 0), 0);
    out = kNoId;

    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(outputPath.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* b = ds->GetRasterBand(1);
    EXPECT_EQ(b->GetColorInterpretation(), GCI_PaletteIndex);
    const GDALColorTable* ct = b->GetColorTable();
    ASSERT_NE(ct, nullptr);
    ASSERT_GE(ct->GetColorEntryCount(), 2);
    EXPECT_EQ(ct->GetColorEntry(0)->c3, 255);
    EXPECT_EQ(ct->GetColorEntry(1)->c1, 255);
    std::vector<uint16_t> lines(kColumns * kRows);
    std::vector<uint8_t> mask(kColumns * kRows);
    ASSERT_EQ(b->RasterIO(GF_Read, 0, 0, kColumns, kRows, lines.data(), kColumns, kRows, GDT_UInt16, 0, 0),
              CE_None);
    ASSERT_EQ(b->GetMaskBand()->RasterIO(GF_Read, 0, 0, kColumns, kRows, mask.data(), kColumns, kRows,
                                         GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);
    for (int row = 0; row < kRows; ++row)
        for (int c = 0; c < kColumns; ++c)
        {
            const size_t k = size_t(kRows - 1 - row) * kColumns + c;
            ASSERT_EQ(mask[k] != 0, CellValid(c, row)) << c << "," << row;
            if (CellValid(c, row))
            {
                ASSERT_EQ(lines[k], CellValue(c, row) > 35000 ? 1 : 0) << c << "," << row;
            }
        }
    ExpectNothingLeft();
}

// Halo reads decode each tile of the input once. Blocks two tiles high with a halo of one
// (as 512-cell blocks on 256-cell tiles) read four rows of tiles each, and every tile lies in
// the windows of two rows of blocks; the store must keep a tile until the next row of blocks
// has read it again. The store's floor is lowered so that its budget, not the floor, decides.
TEST_F(BlockLoopTest, HaloReadsDecodeEachInputTileOnce)
{
    constexpr int kW = 640, kH = 320, kTile = 16;
    constexpr uint64_t kTiles = (kW / kTile) * (kH / kTile);
    RasterSpec s;
    s.width = kW;
    s.height = kH;
    s.hasNodata = true;
    s.nodata = -1;
    s.options = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"};
    s.value = [](int, int x, int y) { return (x * 5 + y) % 11 == 0 ? -1.0 : x * 1000.0 + y; };
    const std::string path = dir.File("tall.tif");
    KXTest::MakeRaster(path, s);
    const size_t floor = KXHost::TileStore::SetFloor(0);
    for (uint32_t workers : {1u, 0u})
    {
        SCOPED_TRACE(workers);
        // A raster opened anew, whose store holds nothing yet.
        uint32_t raster = kNoId;
        ASSERT_EQ(ops->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        const uint64_t decodedBefore = KXHost::TileStore::Decoded();
        const GIntBig cachedBefore = GDALGetCacheUsed64();
        CLoop loop;
        loop.api = ops.api;
        loop.columns = kW;
        loop.rows = kH;
        loop.blockWidth = 2 * kTile;
        loop.blockHeight = 2 * kTile;
        loop.halo = 1;
        loop.workerLimit = workers;
        BlockLoop::CInput i;
        i.rasterId = raster;
        loop.inputs.push_back(i);
        std::atomic<int> wrong{0};
        BlockLoop::Run(loop,
                       [&](CBlockWork& w)
                       {
                           const BlockLoop::CBlock& b = w.inputs[0];
                           for (int64_t y = -1; y <= w.block.height; ++y)
                               for (int64_t x = -1; x <= w.block.width; ++x)
                               {
                                   const int64_t c = w.block.column + x, row = w.block.row + y;
                                   const int64_t line = kH - 1 - row;
                                   const bool inside = c >= 0 && c < kW && row >= 0 && row < kH;
                                   const bool valid = inside && (c * 5 + line) % 11 != 0;
                                   if (b.Valid(x, y) != valid ||
                                       (valid && b.At<double>(x, y) != double(c * 1000 + line)))
                                       ++wrong;
                               }
                       });
        EXPECT_EQ(wrong.load(), 0);
        const uint64_t decoded = KXHost::TileStore::Decoded() - decodedBefore;
        // Nothing went through GDAL's block cache instead.
        EXPECT_EQ(GDALGetCacheUsed64(), cachedBefore);
        if (workers == 1)
            EXPECT_EQ(decoded, kTiles);
        else
            // On all cores a worker held up while the others go on rows of blocks further (a
            // loaded machine) may find a tile of its window gone and decode it again; with the
            // budget before, nearly every tile was decoded twice.
            EXPECT_LE(decoded, kTiles + kTiles / 4);
        EXPECT_GE(decoded, kTiles);
        EXPECT_EQ(ops->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    }
    KXHost::TileStore::SetFloor(floor);
}

} // namespace
