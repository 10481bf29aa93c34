// Products, host library loading, validation codes, the per-task environment and the
// toolkit's small functions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ProcessingTestSupport.h"
#include "host/framework/FrameworkSession.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/run/ProcessingContext.h"
#include "processing/run/ProcessingUtils.h"

using namespace ptest;

// ---- products -------------------------------------------------------------------------------

TEST(Products, ProcessingProductsAreDistinct)
{
    // Both pointers stay alive while their addresses are compared, because a freed product's
    // address could be handed out again and make two products look like one.
    std::shared_ptr<IRasterProcessing> a, b;
    EXPECT_TRUE(CreateRasterProcessingProduct(&a));
    EXPECT_TRUE(CreateRasterProcessingProduct(&b));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // A pointer that already holds a product releases it.
    std::weak_ptr<IRasterProcessing> old = a;
    // Here a is the sole owner of its product and the weak pointer adds no ownership, so old
    // expires only if the call really drops the previous object when it stores the new one.
    EXPECT_TRUE(CreateRasterProcessingProduct(&a));
    EXPECT_TRUE(old.expired());
}

// Unlike the processing product, the analysis product is shared by its callers. The threads are
// made to call at the same moment, so a creation step that is not guarded could hand out two
// objects and fail the address comparison.
TEST(Products, AnalysisProductIsOneObjectUnderConcurrentFirstCalls)
{
    constexpr int kThreads = 16;
    // The vector gets its full size before a thread starts and is not resized later. Each thread
    // writes only its own element, so the results need no lock.
    std::vector<std::shared_ptr<IRasterAnalysis>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                ready.fetch_add(1);
                // Spinning here holds the early threads until the count reaches 16. Without it the
                // first thread could finish its call before the last one is started, and the calls
                // would not overlap.
                while (ready.load() < kThreads)
                {
                }
                CreateRasterAnalysisProduct(&got[i]);
            });
    // Joining comes before the results are read: it makes each thread's write to its element
    // visible here, and the lambdas refer to locals of this test.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
    {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i].get(), got[0].get());
    }
    // A call made after the race must give the same object too. The elements of got still own it
    // at this point, so this says nothing about a call made once all owners are gone.
    std::shared_ptr<IRasterAnalysis> later;
    CreateRasterAnalysisProduct(&later);
    EXPECT_EQ(later.get(), got[0].get());
}

TEST(Products, UnbuiltSlotsAnswerNotImplemented)
{
    CKXRasterProcessing p;
    // The library has to be loaded for the codes below to mean anything: without it the same calls
    // answer HostLibraryUnavailable, as the next test shows.
    ASSERT_TRUE(p.HasHostLibrary());
    RasterOutputOptions o;
    // The viewshed is built: records it cannot read are refused instead.
    EXPECT_EQ(p.Viewshed(u"a", u"b", u"GTiff", nullptr, nullptr, nullptr, &o, 0), RESULT_NULL_ARGUMENT);
    EXPECT_EQ(p.FilterKernelFile(u"a", u"b", u"GTiff", nullptr, &o, 0), RESULT_NULL_ARGUMENT);
    CKXRasterAnalysis a;
    // The line of sight is built: records it cannot read are refused instead.
    EXPECT_EQ(a.LineOfSight(nullptr, u"b", nullptr, nullptr, 0), RESULT_NULL_ARGUMENT);
    // The inspections are built: an input table that is not there is refused instead.
    EXPECT_EQ(a.PointInspection(u"a", 0, nullptr, u"b", 0, nullptr, 0), RESULT_FILE_NOT_FOUND);
    // Volume is built: records it cannot read are refused instead.
    EXPECT_EQ(a.Volume(nullptr, nullptr, nullptr, nullptr, 0), RESULT_NULL_ARGUMENT);
    // The code is a failure with a text of its own in the host's table, which callers print.
    const std::u16string text = RasterGetMsg(static_cast<int32_t>(FrameworkResult::NotImplemented));
    // Two checks work together: the text must carry the expected phrase, and it must differ from
    // what an arbitrary number gets, so a general fallback message would not pass.
    EXPECT_NE(text.find(u"not available in this build"), std::u16string::npos);
    EXPECT_NE(text, RasterGetMsg(-123456));
}

TEST(Products, MissingHostLibraryOrExportGivesAClearCodeForEveryOperation)
{
    // No such library beside this module; and a library that exists but has no factory export.
    for (const char* name : {"libKXRasterOperations_missing.so", "libKXRasterProcessing.so"})
    {
        // Construction with a library that cannot be used must still give a working object. The
        // failure is kept and shown by HasHostLibrary and by the code of each operation called
        // below.
        CKXRasterProcessing p(name);
        EXPECT_FALSE(p.HasHostLibrary()) << name;
        RasterOutputOptions o;
        EXPECT_EQ(p.ClipToRectangle(u"a", u"b", u"GTiff", 0, 0, 1, 1, true, &o, 0),
                  FrameworkResult::HostLibraryUnavailable);
        EXPECT_EQ(p.Resample(u"a", u"b", u"GTiff", 1, 1, 0, false, &o, 0),
                  FrameworkResult::HostLibraryUnavailable);
        EXPECT_EQ(p.Delete(u"a", 0), FrameworkResult::HostLibraryUnavailable);
        EXPECT_EQ(p.Copy(u"a", u"b", true, 0), FrameworkResult::HostLibraryUnavailable);
        EXPECT_EQ(p.Rename(u"a", u"b", 0), FrameworkResult::HostLibraryUnavailable);
        EXPECT_EQ(p.CombineRaster(0, nullptr, u"b", u"GTiff", &o, 0),
                  FrameworkResult::HostLibraryUnavailable);
        // With the library loaded, this null record gives RESULT_NULL_ARGUMENT. Getting
        // HostLibraryUnavailable here shows that the library is checked before the arguments, and
        // the PointInspection call below shows the same for a missing table.
        EXPECT_EQ(p.FilterKernelFile(u"a", u"b", u"GTiff", nullptr, &o, 0),
                  FrameworkResult::HostLibraryUnavailable);
        CKXRasterAnalysis a(name);
        EXPECT_FALSE(a.HasHostLibrary());
        EXPECT_EQ(a.PointInspection(u"a", 0, nullptr, u"b", 0, nullptr, 0),
                  FrameworkResult::HostLibraryUnavailable);
    }
}

TEST(HostLibrary, FoundBesideTheModuleByAbsolutePath)
{
    // The folder comes with its closing slash, so a file name can be appended directly, as the
    // exists check below does.
    const std::string folder = GetOwnModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + kHostRasterLibraryName));
    EXPECT_NE(LoadLibraryFromModuleDirectory(kHostRasterLibraryName), nullptr);
    // Failure is reported as a null pointer, not an exception. The empty name is a case of its
    // own, since appending it to the folder would name the folder itself.
    EXPECT_EQ(LoadLibraryFromModuleDirectory("libNoSuchLibrary.so"), nullptr);
    EXPECT_EQ(LoadLibraryFromModuleDirectory(""), nullptr);
}

// ---- validation ----------------------------------------------------------------------------

class Validation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MakeRaster(input, Kind::Int16, Grid{});
        ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    }
    // Members are built in the order they are declared, and input is made from dir, so dir must
    // stay first. SetUp runs after all of them exist and can therefore write the raster to input.
    TempDir dir;
    std::string input = dir / "in.tif";
    std::shared_ptr<IRasterOpsFactory> factory;
    CKXRasterProcessing product;
    RasterOutputOptions options;

    // Runs a clip with a fixed rectangle, so that a test varies only the paths and the driver. The
    // options are the fixture's own, which lets a test change them before it calls this.
    unsigned Clip(const char16_t* in, const char16_t* out, const char16_t* driver)
    {
        return product.ClipToRectangle(in, out, driver, 1000, 7000, 2000, 8000, true, &options, 0);
    }
};

TEST_F(Validation, ParameterCodes)
{
    // These strings are named locals because the table below keeps only raw pointers into them. A
    // temporary made inside a row would be gone before the loop reads it.
    const std::u16string in = U(input), out = U(dir / "out.tif");
    const std::u16string missing = U(dir / "missing.tif");
    const std::u16string noFolder = U(dir / "nofolder/out.tif");
    const std::u16string folder = U(dir.path.string());
    struct Case
    {
        const char16_t* in;
        const char16_t* out;
        const char16_t* driver;
        unsigned expected;
    } cases[] = {
        {nullptr, out.c_str(), u"GTiff", RESULT_NULL_ARGUMENT},
        {u"", out.c_str(), u"GTiff", RESULT_INVALID_ARGUMENT},
        {missing.c_str(), out.c_str(), u"GTiff", RESULT_FILE_NOT_FOUND},
        {in.c_str(), nullptr, u"GTiff", RESULT_NULL_ARGUMENT},
        {in.c_str(), u"", u"GTiff", RESULT_INVALID_ARGUMENT},
        {in.c_str(), in.c_str(), u"GTiff", RESULT_SAME_INPUT_OUTPUT},
        {in.c_str(), folder.c_str(), u"GTiff", RESULT_CANNOT_CREATE_FILE},
        {in.c_str(), noFolder.c_str(), u"GTiff", RESULT_CANNOT_CREATE_FILE},
        {in.c_str(), out.c_str(), nullptr, RESULT_NULL_ARGUMENT},
        {in.c_str(), out.c_str(), u"", RESULT_INVALID_ARGUMENT},
    };
    // Each row spoils one parameter and keeps the others good, so the code can have only one
    // cause. For input, output and driver alike, null gives RESULT_NULL_ARGUMENT and an empty
    // string gives RESULT_INVALID_ARGUMENT.
    for (const auto& c : cases)
        EXPECT_EQ(Clip(c.in, c.out, c.driver), c.expected)
            << (c.in ? "in" : "null in") << " / " << (c.out ? "out" : "null out");
    EXPECT_EQ(product.Resample(in.c_str(), out.c_str(), u"GTiff", 0, 10, 0, false, &options, 0),
              RESULT_INVALID_CELL_SIZE);
    // One bad axis is enough for a refusal: the width of 10 is fine here and only the height is
    // negative.
    EXPECT_EQ(product.Resample(in.c_str(), out.c_str(), u"GTiff", 10, -1, 0, false, &options, 0),
              RESULT_INVALID_CELL_SIZE);
    // So large that the output would have no row.
    EXPECT_EQ(product.Resample(in.c_str(), out.c_str(), u"GTiff", 1e9, 1e9, 0, false, &options, 0),
              RESULT_INVALID_CELL_SIZE);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tif"));
}

TEST_F(Validation, SameFileThroughAnotherNameAndLinksAreRefused)
{
    // The two links test different things. A symbolic link can be resolved to the input's path,
    // but a hard link is an equal second name for the same file, so comparing resolved paths would
    // miss it and the identity of the file has to be compared.
    const std::string link = dir / "link.tif", hard = dir / "hard.tif";
    std::filesystem::create_symlink(input, link);
    std::filesystem::create_hard_link(input, hard);
    const auto sizeBefore = std::filesystem::file_size(input);
    EXPECT_EQ(Clip(U(input).c_str(), U(link).c_str(), u"GTiff"), RESULT_SAME_INPUT_OUTPUT);
    EXPECT_EQ(Clip(U(input).c_str(), U(hard).c_str(), u"GTiff"), RESULT_SAME_INPUT_OUTPUT);
    EXPECT_EQ(std::filesystem::file_size(input), sizeBefore) << "the input is never truncated";
}

TEST_F(Validation, FailedRunLeavesAnExistingOutputInPlace)
{
    // A rectangle that misses the raster fails before the output is created: the file the
    // caller named stays as it was.
    const std::string out = dir / "existing.tif";
    {
        // The inner block closes the stream, which writes the text to disk before the run starts.
        std::ofstream f(out);
        f << "keep me";
    }
    EXPECT_EQ(
        product.ClipToRectangle(U(input).c_str(), U(out).c_str(), u"GTiff", 0, 0, 10, 10, true, &options, 0),
        RESULT_EMPTY_WINDOW);
    std::ifstream f(out);
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(Validation, BandListOutsideTheFieldIsRefused)
{
    // The options hold a pointer to this array, so it must live until the last call that uses
    // them. Band 0 exists in the field and band 5 does not, so one bad entry has to spoil the
    // whole list.
    const uint32_t bands[] = {0, 5};
    options.fieldBands.mode = FieldBandFilterMode::BandList;
    options.fieldBands.fieldIndex = 0;
    options.fieldBands.bandCount = 2;
    options.fieldBands.bandIndices = bands;
    const std::u16string out = U(dir / "o.tif");
    EXPECT_EQ(Clip(U(input).c_str(), out.c_str(), u"GTiff"), 20066u);

    // The selection form refuses listed bands the field does not have.
    auto api = factory->CreateRasterOps();
    uint32_t raster = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U(input).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    std::vector<SelectedFieldBands> selection;
    // The helper reports by throwing, whereas the clip above returned a code. A plain try block is
    // used because the code inside the exception is checked as well, and the line after the call
    // is reached only if nothing was thrown.
    try
    {
        ProcessingUtils::ProcessFieldBandFilter(api, raster, info, options.fieldBands, selection);
        ADD_FAILURE() << "no throw";
    }
    catch (const VORT::System::CVORTException& e)
    {
        EXPECT_EQ(e.code, static_cast<int32_t>(RESULT_INVALID_ARGUMENT));
    }
    api->ReleaseInfo(info);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST_F(Validation, OutputCheckNeverRemovesOrTruncates)
{
    const std::string out = dir / "existing.bin";
    {
        std::ofstream f(out);
        f << "data";
    }
    // For a file that already exists the flags decide the answer: 0x040 and 0x180 accept it, 0x003
    // and 0x060 refuse it with 20061. Since 0x060 is 0x040 with 0x020 added, that added bit alone
    // turns acceptance into refusal.
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"GTiff", RasterCloseFlags(0x040)),
              0u);
    EXPECT_EQ(std::filesystem::file_size(out), 4u);
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"GTiff", RasterCloseFlags(0x003)),
              20061u);
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"GTiff", RasterCloseFlags(0x060)),
              20061u);
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"GTiff", RasterCloseFlags(0x180)),
              0u);
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(nullptr, u"GTiff", RasterCloseFlags()),
              RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"", RasterCloseFlags()),
              RESULT_INVALID_ARGUMENT);
    // The last argument lists the paths that the output must not coincide with. The temporary
    // strings behind these pointers live until the full expression ends, which covers the call.
    EXPECT_EQ(ProcessingUtils::ValidateOutputParameters(U(out).c_str(), u"GTiff", RasterCloseFlags(),
                                                        {U(out).c_str()}),
              RESULT_SAME_INPUT_OUTPUT);
    EXPECT_TRUE(std::filesystem::exists(out));
}

// ---- per-task environment ------------------------------------------------------------------

TEST(ProcessingContextTest, CreatesActivatesAndReleasesInOrder)
{
    // Other objects may already be alive in this process, so the count at the end is compared with
    // this starting value and not with zero.
    const uint32_t before = Tarno::InstanceData::GetLiveObjectCount();
    {
        ProcessingContext c;
        EXPECT_NE(c.changeManager, nullptr);
        EXPECT_NE(c.dataAccessEngine, nullptr);
        EXPECT_NE(c.commandProcessor, nullptr);
        EXPECT_NE(c.jgd, nullptr);
        EXPECT_EQ(Tarno::RGF93::Active(), c.rgf93);
        EXPECT_EQ(Tarno::JGD::Active(), c.jgd);
        // Release must both clear the context's pointers and end the activation, or Active would
        // go on returning an object that is gone. The context is also destroyed at the end of the
        // block, after it has been released twice.
        c.Release();
        EXPECT_EQ(c.rgf93, nullptr);
        EXPECT_EQ(c.changeManager, nullptr);
        EXPECT_EQ(Tarno::RGF93::Active(), nullptr);
        c.Release(); // a second release does nothing
    }
    EXPECT_EQ(Tarno::InstanceData::GetLiveObjectCount(), before);
}

TEST(ProcessingContextTest, WithoutChangeManagerOnlyDatumShiftObjects)
{
    // This switch is static and outlives the test, so it is set back at the end; otherwise
    // contexts in later tests would come up without a change manager.
    Tarno::KXChangeManager::SetCreateFailsForTesting(true);
    {
        // The missing change manager also leaves the engine, the command processor and jgd null,
        // while the three other datum shift objects are still created. Code that uses a context
        // must therefore check the pointers it needs.
        ProcessingContext c;
        EXPECT_EQ(c.changeManager, nullptr);
        EXPECT_EQ(c.dataAccessEngine, nullptr);
        EXPECT_EQ(c.commandProcessor, nullptr);
        EXPECT_EQ(c.jgd, nullptr);
        EXPECT_NE(c.rgf93, nullptr);
        EXPECT_NE(c.nadcon, nullptr);
        EXPECT_NE(c.ntv2, nullptr);
    }
    Tarno::KXChangeManager::SetCreateFailsForTesting(false);
}

// ---- toolkit -------------------------------------------------------------------------------

TEST(ToolkitNumbers, RationalsAndZeroDenominator)
{
    // A value has two forms: with a first member of 1 the second member is the number, with 0 it
    // is the third divided by the fourth. So fourHalves is 4 / 2 = 2.0, equal to two, and bad is 1
    // / 0.
    CoordValue two{1, 2.0, 0, 0}, fourHalves{0, 0, 4, 2}, one{1, 1.0, 0, 0}, nearOne{1, 1.0000002, 0, 0},
        zero{1, 0, 0, 0}, bad{0, 0, 1, 0};
    EXPECT_TRUE(ProcessingUtils::AreRationalsEqual(two, fourHalves));
    EXPECT_FALSE(ProcessingUtils::AreRationalsEqual(one, nearOne));
    EXPECT_TRUE(ProcessingUtils::AreRationalsEqual(zero, zero));
    // A value with a zero denominator equals nothing, not even itself, so this comparison cannot
    // be used to detect that two invalid values match.
    EXPECT_FALSE(ProcessingUtils::AreRationalsEqual(bad, bad));
    // The form with an output argument returns false and leaves v as it was, hence the 7 to
    // recognise. The form that returns the number has no such signal and throws.
    double v = 7;
    EXPECT_FALSE(ProcessingUtils::RationalToDouble(bad, v));
    EXPECT_EQ(v, 7);
    EXPECT_THROW(ProcessingUtils::RationalToDouble(bad), VORT::System::CVORTException);
    EXPECT_DOUBLE_EQ(ProcessingUtils::RationalToDouble(fourHalves), 2.0);
}

TEST(ToolkitNumbers, TitlesPredicatesReplaceAndDensify)
{
    RasterInfo info{};
    // Both the folder and the extension are dropped, and backslashes count as separators even
    // though the test runs on a system that uses forward slashes.
    ProcessingUtils::SetRasterTitleFromPath(&info, u"C:\\data\\dem.tif");
    EXPECT_EQ(std::u16string(info.title), u"dem");
    ProcessingUtils::SetRasterTitleFromPath(nullptr, u"x");
    EXPECT_TRUE(ProcessingUtils::IsContinuousField(3));
    EXPECT_FALSE(ProcessingUtils::IsContinuousField(0));
    EXPECT_TRUE(ProcessingUtils::IsContinuousOrClassifiedField(0));
    EXPECT_FALSE(ProcessingUtils::IsContinuousOrClassifiedField(2));
    std::u16string s = u"a-b-c";
    EXPECT_TRUE(ProcessingUtils::ReplaceFirst(s, u"-", u"+"));
    EXPECT_EQ(s, u"a+b-c");
    EXPECT_FALSE(ProcessingUtils::ReplaceFirst(s, u"x", u"y"));
    std::vector<double> xs, ys;
    // Each side is cut into four steps, 4 / 4 = 1 across and 8 / 4 = 2 up, giving 4 x 4 = 16
    // points. The walk goes up the left side, along the top, down the right and back along the
    // bottom. It ends at (1, 0), so each corner appears once and the start is not repeated.
    ProcessingUtils::DensifyRectangleEdges(xs, ys, 0, 0, 4, 8);
    // A shorter result must stop the test here, because the loop below reads 16 elements without
    // checking bounds.
    ASSERT_EQ(xs.size(), 16u);
    const double ex[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 4, 3, 2, 1};
    const double ey[] = {0, 2, 4, 6, 8, 8, 8, 8, 8, 6, 4, 2, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(xs[i], ex[i]) << i;
        EXPECT_EQ(ys[i], ey[i]) << i;
    }
}

TEST(ToolkitHost, CellWindowsTrackersAndBlockSizes)
{
    TempDir dir;
    const Grid g; // 300 x 200 cells of 10 from (1000, 7000)
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Int16, g);
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    auto api = factory->CreateRasterOps();
    uint32_t raster = kNoId;
    ASSERT_EQ(ProcessingUtils::OpenRaster(U(in).c_str(), api, &raster, 0, 1), 0);
    // Starting from -1 keeps an output that was never written from passing as a correct 0.
    int64_t c0 = -1, r0 = -1, c1 = -1, r1 = -1;
    const double south = g.topY - g.rows * g.cellSize;
    // Covering the raster and more: the whole cell extent.
    EXPECT_EQ(ProcessingUtils::WorldRectToCellWindow(0, 0, 1e6, 1e6, raster, api, &c0, &r0, &c1, &r1, 0), 0);
    EXPECT_EQ(c0, 0);
    EXPECT_EQ(r0, 0);
    // The end column and row are exclusive: 300 and 200 are one past the last cell, so end minus
    // start gives the number of cells.
    EXPECT_EQ(c1, 300);
    EXPECT_EQ(r1, 200);
    // Inside one cell: one column and one row.
    EXPECT_EQ(ProcessingUtils::WorldRectToCellWindow(1052, south + 33, 1055, south + 36, raster, api, &c0,
                                                     &r0, &c1, &r1, 0),
              0);
    EXPECT_EQ(c1 - c0, 1);
    EXPECT_EQ(r1 - r0, 1);
    // The start is rounded down and the end up: (1052 - 1000) / 10 = 5.2 gives 5, and 5.5 gives 6.
    // Rows are counted from the south edge, so 33 / 10 = 3.3 gives row 3 and 3.6 gives an end of
    // 4.
    EXPECT_EQ(c0, 5);
    EXPECT_EQ(r0, 3);
    // Inverted corners and a rectangle outside: 30002 with the outputs untouched.
    c0 = 77;
    EXPECT_EQ(ProcessingUtils::WorldRectToCellWindow(1500, south + 500, 1200, south + 100, raster, api, &c0,
                                                     &r0, &c1, &r1, 0),
              RESULT_EMPTY_WINDOW);
    EXPECT_EQ(
        ProcessingUtils::WorldRectToCellWindow(-500, -500, -100, -100, raster, api, &c0, &r0, &c1, &r1, 0),
        RESULT_EMPTY_WINDOW);
    EXPECT_EQ(c0, 77);

    // An id of 0 asks for a new tracker, whose id is written back to the variable. Passing that id
    // again must return the same tracker and leave the id alone.
    int32_t tracker = 0;
    VORT::User::CProcessTracker* t = ProcessingUtils::GetTaskTracker(tracker, api);
    EXPECT_NE(t, nullptr);
    EXPECT_NE(tracker, 0);
    int32_t again = tracker;
    EXPECT_EQ(ProcessingUtils::GetTaskTracker(again, api), t);
    EXPECT_EQ(again, tracker);

    uint32_t bw = 0, bh = 0;
    EXPECT_EQ(ProcessingUtils::GetBlockItrParams(raster, &bw, &bh, api), 0);
    EXPECT_GT(bw, 0u);
    EXPECT_GT(bh, 0u);
    uint32_t info = kNoId;
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    EXPECT_EQ(ProcessingUtils::ValidateBand(api, info, 0, 0), 1u);
    // Band 1 is outside field 0 of this raster, and the refusal arrives as an exception, not as a
    // return value.
    EXPECT_THROW(ProcessingUtils::ValidateBand(api, info, 0, 1), VORT::System::CVORTException);
    EXPECT_EQ(ProcessingUtils::DeriveInfo(info, api), 0);
    // The record is reached through the info id, so it is read before ReleaseInfo gives that id
    // up.
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    EXPECT_EQ(ri->blockWidth, 0u);
    api->ReleaseInfo(info);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(ToolkitNumbers, CoordSysUnitsAndPrjText)
{
    // Zeroing the record matters: std::copy brings over the characters without a terminator, and
    // the zeros already in the array end the text.
    RasterInfo info{};
    const std::u16string lonLat = u"CoordSys Earth Projection 1, 104";
    std::copy(lonLat.begin(), lonLat.end(), info.coordSysClause);
    EXPECT_EQ(ProcessingUtils::GetCoordSysUnits(&info), 64);
    EXPECT_FALSE(ProcessingUtils::GetCoordSysPrjText(info).empty());
    RasterInfo utm{};
    const std::u16string clause = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
    std::copy(clause.begin(), clause.end(), utm.coordSysClause);
    EXPECT_EQ(ProcessingUtils::GetCoordSysUnits(&utm), 7);
    // A record with no clause gives an empty text, so callers can test for emptiness and need not
    // expect an exception.
    RasterInfo none{};
    EXPECT_TRUE(ProcessingUtils::GetCoordSysPrjText(none).empty());
}
