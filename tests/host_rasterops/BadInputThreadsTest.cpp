// Bad input answers with a code (no crash, no stray file, nothing on stderr); one API object
// serves several threads.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

#include "RasterTestSupport.h"
#include "vort/user/ProcessTracker.h"
#include "host/utility/RasterUtility.h"

using namespace KXTest;

namespace
{

// Everything written to stderr while alive.
class StderrCapture
{
public:
    // Redirection works on descriptor 2 itself, so text that C libraries print is caught as well
    // as text from C++ streams. Descriptor 2 goes back in Stop and nowhere else, so each capture
    // has to end with one Stop call.
    explicit StderrCapture(const std::string& file) : file_(file)
    {
        // Text still buffered from before must go to the old stderr, not into the capture file.
        fflush(stderr);
        // The duplicate keeps the old stderr reachable while number 2 points at the file; Stop
        // restores from it.
        saved_ = dup(2);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // Descriptor 2 now refers to the file on its own, so the extra descriptor can go.
        close(fd);
    }
    std::string Stop()
    {
        // Flushing has to come before dup2: text still buffered would otherwise reach the restored
        // stderr and be absent from the result.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string file_;
    int saved_;
};

// Builds a description with one field of w x h cells of size 1 and one band of the given type
// code. It returns a value, so it uses EXPECT (ASSERT needs a void function), and a failed step
// shows up again in the caller. The caller owns the id and gives it back with ReleaseInfo.
uint32_t SimpleInfo(IRasterOps& api, int64_t w, int64_t h, uint32_t type)
{
    uint32_t info = kNoId;
    EXPECT_EQ(api.CreateRasterInfo(&info, 0, 0, 1, 1, w, h, u"", 1), 0);
    EXPECT_EQ(api.DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    EXPECT_EQ(api.DefineBand(info, 0, 0, u"B", type, false), 0);
    return info;
}

} // namespace

TEST(HostRasterOpsBadInput, FilesGdalCannotUseGiveCodesAndNothingOnStderr)
{
    ScratchDir dir;
    Ops api;
    // This file exists but holds no raster, which keeps OpenFailed apart from the FileNotFound of
    // missing.tif.
    std::ofstream(dir.File("text.tif")) << "not a raster at all\n";
    RasterSpec rotated;
    rotated.width = rotated.height = 8;
    rotated.gt[2] = 0.5; // rotation term
    MakeRaster(dir.File("rotated.tif"), rotated);
    {
        // Placed only by ground control points: GDAL reads no geotransform from it.
        GDALAllRegister();
        // The dataset belongs to the enclosing block: its end closes the dataset and writes
        // gcp.tif out before the API opens it below.
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            dir.File("gcp.tif").c_str(), 8, 8, 1, GDT_Byte, nullptr));
        ASSERT_TRUE(ds);
        GDAL_GCP gcps[3];
        GDALInitGCPs(3, gcps);
        for (int k = 0; k < 3; ++k)
        {
            // The three points are the corners (0,0), (8,0) and (0,8) in pixel and line, placed at
            // (1000,2000), (1080,2000) and (1000,1920). They describe a plain unrotated grid with
            // cells of 10, and still the file has to be refused.
            gcps[k].dfGCPPixel = k == 1 ? 8 : 0;
            gcps[k].dfGCPLine = k == 2 ? 8 : 0;
            gcps[k].dfGCPX = 1000 + gcps[k].dfGCPPixel * 10;
            gcps[k].dfGCPY = 2000 - gcps[k].dfGCPLine * 10;
        }
        OGRSpatialReference srs;
        srs.importFromEPSG(32633);
        ASSERT_EQ(ds->SetGCPs(3, gcps, &srs), CE_None);
        // Frees the strings that GDALInitGCPs allocated; the dataset keeps its own copy of the
        // points.
        GDALDeinitGCPs(3, gcps);
    }

    // Each way of failing has its own code, so a caller can tell a missing file from an unreadable
    // one or from a grid it cannot place.
    struct Case
    {
        std::string path;
        int code;
    } cases[] = {
        {dir.File("missing.tif"), HostResult::FileNotFound},
        {dir.File("text.tif"), HostResult::OpenFailed},
        {dir.File("rotated.tif"), HostResult::RotatedGrid},
        {dir.File("gcp.tif"), HostResult::PlacedByControlPoints},
        {"", HostResult::InvalidArgument},
    };
    // The capture starts after the fixtures are made, so that what it holds comes from the API
    // calls in the loop.
    StderrCapture capture(dir.File("stderr.txt"));
    for (const Case& c : cases)
    {
        // 77 is neither 0 nor kNoId, so a failing call that cleared or reset the output would be
        // noticed.
        uint32_t raster = 77, info = 77;
        EXPECT_EQ(api->OpenRaster(U16(c.path).c_str(), &raster, 1, 0), c.code) << c.path;
        EXPECT_EQ(raster, 77u); // untouched on failure
        EXPECT_EQ(api->CreateRasterInfoFromFile(U16(c.path).c_str(), &info, 0), c.code) << c.path;
    }
    EXPECT_EQ(capture.Stop(), "");
    uint32_t raster = 0;
    EXPECT_EQ(api->OpenRaster(nullptr, &raster, 1, 0), HostResult::NullArgument);
    // The third argument is judged before the file is looked for: x.tif was not made here, yet the
    // answer is not FileNotFound.
    EXPECT_EQ(api->OpenRaster(u"x.tif", &raster, 7, 0), HostResult::InvalidArgument);
}

// Walks ids through their whole life: used, released, released again, used after release. The
// order matters, because the last part closes the raster while its reader is still open.
TEST(HostRasterOpsBadInput, UnknownAndReleasedIdsGiveCodes)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    std::string path = dir.File("in.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId, info = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    // ReadBlock hands out two separate buffers, cells and validity, and each one needs its own
    // FreeBuffer.
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 4, 4, &d, &v, 51), 0);
    EXPECT_EQ(api->FreeBuffer(d), 0);
    EXPECT_EQ(api->FreeBuffer(d), HostResult::UnknownId); // double release
    int local = 0;
    // A pointer has to be looked up among the buffers handed out before it is freed; freeing a
    // stack address would corrupt the heap or crash.
    EXPECT_EQ(api->FreeBuffer(&local), HostResult::UnknownId); // never the host's
    EXPECT_EQ(api->FreeBuffer(v), 0);
    // Ids of one kind are not ids of another.
    EXPECT_EQ(api->ReleaseInfo(raster), HostResult::UnknownId);
    EXPECT_EQ(api->ReleaseBlockAccessor(info), HostResult::UnknownId);
    EXPECT_EQ(api->ReadBlock(123456, 0, 0, 0, 4, 4, &d, &v, 51), HostResult::UnknownId);
    // Bad arguments on good ids.
    EXPECT_EQ(api->ReadBlock(reader, 5, 0, 0, 4, 4, &d, &v, 51), HostResult::InvalidArgument);
    // A block of zero width is an error, while a block wholly outside the field, a few lines
    // below, is not.
    EXPECT_EQ(api->ReadBlock(reader, 0, 0, 0, 0, 4, &d, &v, 51), HostResult::InvalidArgument);
    EXPECT_EQ(api->ReadBlock(reader, 0, 0, 0, 4, 4, &d, &v, 83), HostResult::InvalidArgument);
    // The block would end at INT64_MAX + 2, so the range test must not overflow when it adds start
    // and width. The call succeeds and hands out both buffers, which are freed as usual.
    EXPECT_EQ(api->ReadBlock(reader, 0, INT64_MAX - 2, 0, 4, 4, &d, &v, 51), 0); // far outside
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    std::vector<float> data(16);
    std::vector<uint8_t> valid(16, 1);
    EXPECT_EQ(api->WriteBlock(reader, 0, 0, 0, 4, 4, data.data(), valid.data(), 51), HostResult::ReadOnly);
    uint32_t writer = kNoId;
    // The raster was opened as an input, so the refusal comes when the writer is opened, before
    // any cell is passed.
    EXPECT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), HostResult::ReadOnly);
    // Both the index and the pointer are bad here; the null pointer is reported first.
    EXPECT_EQ(api->GetFieldInfo(info, 3, nullptr), HostResult::NullArgument);
    FieldInfo* fi = nullptr;
    EXPECT_EQ(api->GetFieldInfo(info, 3, &fi), HostResult::InvalidArgument);
    EXPECT_EQ(api->ReleaseInfo(info), 0);
    EXPECT_EQ(api->ReleaseInfo(info), HostResult::UnknownId);
    // A released description answers InvalidArgument here, whereas ReleaseInfo on the same id
    // answers UnknownId.
    EXPECT_EQ(api->GetFieldInfo(info, 0, &fi), HostResult::InvalidArgument);
    // Closing: -1 does nothing; a second close is an unknown id; the accessor then fails.
    EXPECT_EQ(api->CloseRaster(kNoId, RasterCloseFlags::kDiscard, 0), 0);
    // The reader is still open at this point. Its id stays known after the close, so reads answer
    // RasterClosed rather than UnknownId, and it still has to be released.
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), HostResult::UnknownId);
    EXPECT_EQ(api->ReadBlock(reader, 0, 0, 0, 4, 4, &d, &v, 51), HostResult::RasterClosed);
    EXPECT_EQ(api->ReleaseBlockAccessor(reader), 0);
    EXPECT_EQ(api->ReleaseBlockAccessor(reader), HostResult::UnknownId);
    EXPECT_TRUE(std::filesystem::exists(path)); // closing an input never removes it
}

// Runs the failing creations in an empty directory first, so that one look at its names covers
// them all, then the cases that need a file in place.
TEST(HostRasterOpsBadInput, OutputsThatCannotBeMadeLeaveNoFile)
{
    ScratchDir dir;
    Ops api;
    uint32_t info = SimpleInfo(*api.api, 50, 40, 51), raster = kNoId;
    struct Case
    {
        std::string path;
        const char16_t* driver;
        int code;
    } cases[] = {
        {dir.File("nodir/out.tif"), u"GTiff", HostResult::CreateFailed},
        {dir.File("a.tif"), u"NoSuchDriver", HostResult::UnknownDriver},
        {dir.File("b.adf"), u"AIG", HostResult::UnknownDriver}, // GDAL reads it only
        {dir.File("nodir/c.mrr"), u"KX_MRR", HostResult::CreateFailed},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(api->CreateRaster(&raster, U16(c.path).c_str(), c.driver, info, 2, 0), c.code) << c.path;
        // This looks at the requested name alone; leftovers under other names are caught by the
        // check of dir.Names() below.
        EXPECT_FALSE(std::filesystem::exists(c.path));
    }
    // A description the driver cannot store.
    uint32_t bad = SimpleInfo(*api.api, 50, 40, 83);
    EXPECT_EQ(api->CreateRaster(&raster, U16(dir.File("t.tif")).c_str(), u"GTiff", bad, 2, 0),
              HostResult::DataTypeNotSupported);
    uint32_t empty = SimpleInfo(*api.api, 0, 40, 51);
    FieldInfo* fi = nullptr;
    ASSERT_EQ(api->GetFieldInfo(empty, 0, &fi), 0);
    // The zero is set again through the pointer from GetFieldInfo, so the case does not depend on
    // what CreateRasterInfo makes of a width of 0.
    fi->columnCount = 0;
    EXPECT_EQ(api->CreateRaster(&raster, U16(dir.File("e.tif")).c_str(), u"GTiff", empty, 2, 0),
              HostResult::InvalidArgument);
    EXPECT_EQ(api->CreateRaster(&raster, U16(dir.File("u.tif")).c_str(), u"GTiff", 999999, 2, 0),
              HostResult::UnknownId);
    // This covers temporary names too, which the checks for the requested paths would not see.
    EXPECT_TRUE(dir.Names().empty());

    // An open input is never overwritten by an output.
    RasterSpec s;
    std::string in = dir.File("in.tif");
    MakeRaster(in, s);
    // Taken before the attempt and compared after it, so damage to the cells shows even when the
    // file still exists.
    std::vector<int> before = Checksums(in);
    uint32_t input = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &input, 1, 0), 0);
    // Has to run while the input is open, since that is what makes the name unavailable.
    EXPECT_EQ(api->CreateRaster(&raster, U16(in).c_str(), u"GTiff", info, 2, 0), HostResult::OutputIsOpen);
    api->CloseRaster(input, RasterCloseFlags::kInput, 0);
    EXPECT_EQ(Checksums(in), before);

    // A discarded output is removed with everything beside it.
    std::string out = dir.File("discard.tif");
    ASSERT_EQ(api->CreateRaster(&raster, U16(out).c_str(), u"GTiff", info, 2, 0), 0);
    // Until it is closed whole, the output lives under a hidden temporary name beside it.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The two names are in.tif and the temporary file.
    EXPECT_EQ(dir.Names().size(), 2u);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDiscard, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.tif"});
    for (uint32_t id : {info, bad, empty})
        api->ReleaseInfo(id);

    // Cleared here because the failing call must leave it alone; without the braces the check for
    // 0 would read an indeterminate value.
    DriverInfo di{};
    EXPECT_EQ(api->GetDriverInfo("NoSuchDriver", &di), HostResult::UnknownDriver);
    EXPECT_EQ(di.capabilities, 0u); // left as the caller cleared it
    ASSERT_EQ(api->GetDriverInfo("GTiff", &di), 0);
    EXPECT_STREQ(di.defaultExtension, ".tif");
    // Capabilities are bit flags, so each is tested with a mask and other bits may be set freely.
    EXPECT_EQ(di.capabilities & DriverCapability::SeveralFields, 0u);
    EXPECT_NE(di.capabilities & DriverCapability::SeveralBands, 0u);
}

// One thread first produces the reference sums and file, then three threads repeat the same work
// at once through the same API object. The threads share no raster, reader or writer id; each call
// of readSum or write opens its own.
TEST(HostRasterOpsThreads, TwoReadersAndAWriterMatchOneThread)
{
    ScratchDir dir;
    Ops api;
    RasterSpec a, b;
    a.width = b.width = 1500;
    a.height = b.height = 1200;
    b.value = [](int, int x, int y) { return x * 0.125 - y; };
    MakeRaster(dir.File("a.tif"), a);
    MakeRaster(dir.File("b.tif"), b);

    auto readSum = [&](const std::string& path, double& sum)
    {
        uint32_t raster = kNoId, reader = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        sum = 0;
        // Steps of 256 give 5 x 6 blocks, and the last ones reach past the field: columns 1280 to
        // 1535 of 1500, rows 1024 to 1279 of 1200. The validity bytes decide which cells count.
        for (int64_t r = 0; r < 1200; r += 256)
            for (int64_t c = 0; c < 1500; c += 256)
            {
                void* d = nullptr;
                uint8_t* v = nullptr;
                ASSERT_EQ(api->ReadBlock(reader, 0, c, r, 256, 256, &d, &v, 52), 0);
                // The weight and the added r tie the sum to position: cell 14 of a block counts
                // twice, cell 1 also twice, cell 2 three times. Cells or blocks that came back in
                // the wrong place would therefore change the sum.
                for (int i = 0; i < 256 * 256; ++i)
                    if (v[i])
                        sum += static_cast<double*>(d)[i] * ((i % 13) + 1) + r;
                api->FreeBuffer(d);
                api->FreeBuffer(v);
            }
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    };
    auto write = [&](const std::string& path)
    {
        uint32_t info = SimpleInfo(*api.api, 1500, 1200, 51), raster = kNoId, writer = kNoId;
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
        std::vector<float> data(300 * 300);
        std::vector<uint8_t> valid(300 * 300, 1);
        // 4 x 5 blocks of 300 cover the 1500 x 1200 cells exactly, so every cell is written once.
        for (int64_t r = 0; r < 1200; r += 300)
            for (int64_t c = 0; c < 1500; c += 300)
            {
                // For example the block at c = 300, r = 600 has 300 + 300 + 5 = 605 in its cell
                // 305.
                for (int i = 0; i < 300 * 300; ++i)
                    data[i] = float(c + r * 0.5 + i % 300);
                ASSERT_EQ(api->WriteBlock(writer, 0, c, r, 300, 300, data.data(), valid.data(), 51), 0);
            }
        api->ReleaseBlockAccessor(writer);
        // The file gets its final name at this close, so Checksums can find it only afterwards.
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
        api->ReleaseInfo(info);
    };

    double sa = 0, sb = 0, ta = 0, tb = 0;
    readSum(dir.File("a.tif"), sa);
    readSum(dir.File("b.tif"), sb);
    write(dir.File("c1.tif"));
    // Each reading thread stores into a variable of its own, which is read after the joins, so the
    // sums need no lock.
    std::thread t1([&] { readSum(dir.File("a.tif"), ta); });
    std::thread t2([&] { readSum(dir.File("b.tif"), tb); });
    std::thread t3([&] { write(dir.File("c2.tif")); });
    t1.join();
    t2.join();
    t3.join();
    // Exact equality is right for these doubles: both runs add the same terms in the same order.
    EXPECT_EQ(sa, ta);
    EXPECT_EQ(sb, tb);
    EXPECT_EQ(Checksums(dir.File("c1.tif")), Checksums(dir.File("c2.tif")));
    // Two empty lists would also compare equal above.
    EXPECT_FALSE(Checksums(dir.File("c2.tif")).empty());
}

// A raster opened through one object is read through the other, and buffers, reader and raster are
// each given back through the object that did not hand them out.
TEST(HostRasterOpsThreads, IdsCrossApiObjects)
{
    ScratchDir dir;
    RasterSpec s;
    MakeRaster(dir.File("in.tif"), s);
    Ops one, two;
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(one->OpenRaster(U16(dir.File("in.tif")).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(two->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(two->ReadBlock(reader, 0, 0, 0, 2, 2, &d, &v, 51), 0);
    EXPECT_EQ(one->FreeBuffer(d), 0); // host memory is the host's, whichever object frees it
    EXPECT_EQ(one->FreeBuffer(v), 0);
    EXPECT_EQ(one->ReleaseBlockAccessor(reader), 0);
    EXPECT_EQ(two->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

// The inner block sets the lifetime of the second object: its end destroys the object, and the
// checks after it look for the trackers it made.
TEST(HostRasterOpsTrackers, IdsAreNeverZeroAndLiveWithTheirOwner)
{
    Ops app;
    int32_t appTracker = app->CreateApplicationTracker();
    ASSERT_NE(appTracker, 0);
    int32_t taskTracker = 0;
    VORT::User::CProcessTracker* seen = nullptr;
    {
        Ops task;
        EXPECT_EQ(task->GetTracker(0), nullptr);
        EXPECT_EQ(task->GetTracker(987654), nullptr);
        taskTracker = task->CreateTracker(0, true);
        int32_t second = task->CreateTracker(0, true);
        ASSERT_NE(taskTracker, 0);
        EXPECT_NE(second, taskTracker);
        seen = task->GetTracker(taskTracker);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(task->GetTracker(taskTracker), seen); // the same object for the same id
        EXPECT_EQ(app->GetTracker(taskTracker), seen);  // ids are process-wide
        // Lookup works in both directions: the inner object finds the tracker of the outer one.
        EXPECT_NE(task->GetTracker(appTracker), nullptr);
    }
    // The task's object is gone and took its trackers along; the application's stays.
    EXPECT_EQ(app->GetTracker(taskTracker), nullptr);
    EXPECT_NE(app->GetTracker(appTracker), nullptr);
    EXPECT_EQ(app->ReleaseTracker(appTracker), 0);
    EXPECT_EQ(app->ReleaseTracker(appTracker), HostResult::UnknownId);
    EXPECT_EQ(app->GetTracker(appTracker), nullptr);
}

// Both ends are included and no gap is allowed, so a code added between First and Last needs a
// text as well.
TEST(HostRasterOpsBadInput, EveryHostCodeHasAText)
{
    for (int code = HostResult::First; code <= HostResult::Last; ++code)
    {
        const char16_t* text = RasterFindMessageText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::u16string(text).size(), 10u) << code;
    }
}

TEST(HostRasterOpsBadInput, StopWhileAnOutputIsClosedLeavesThePriorFileAndNoOutput)
{
    ScratchDir dir;
    Ops api;
    const std::string out = dir.File("out.tif");
    std::ofstream(out) << "prior";
    // The stopped pass has to come first: it needs the text "prior" still in place, and the second
    // pass replaces that file with a raster.
    for (const bool stop : {true, false})
    {
        const int32_t tracker = api->CreateTracker(0, true);
        ASSERT_NE(tracker, 0);
        uint32_t info = SimpleInfo(*api.api, 40, 30, 51);
        uint32_t raster = kNoId, writer = kNoId;
        // The name is already taken by the prior file, which must survive until the new output is
        // closed whole.
        ASSERT_EQ(api->CreateRaster(&raster, U16(out).c_str(), u"GTiff", info, 2, tracker), 0);
        ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
        std::vector<float> cells(40 * 30, 2.5f);
        std::vector<uint8_t> valid(cells.size(), 1);
        ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, 40, 30, cells.data(), valid.data(), 51), 0);
        api->ReleaseBlockAccessor(writer);
        // The stop comes while the task closes its output: the host finishes the file, sees the
        // stop and drops it instead of putting it in place.
        if (stop)
            api->GetTracker(tracker)->Stop();
        // The same tracker goes to the creation and the close; 20003 is what the close answers
        // once that tracker was stopped.
        EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, tracker), stop ? 20003 : 0);
        api->ReleaseInfo(info);
        if (stop)
        {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "prior");
        }
        else
        {
            // Opening it as a raster proves the replacement, since the prior text would not open.
            uint32_t back = kNoId;
            EXPECT_EQ(api->OpenRaster(U16(out).c_str(), &back, 1, 0), 0);
            api->CloseRaster(back, RasterCloseFlags::kInput, 0);
        }
        // Holds after both passes: the temporary file is gone whether it was dropped or put in
        // place.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.tif"});
    }
}
