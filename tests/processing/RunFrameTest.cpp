// The run frame every operation shares: the failure close of the output (0x180, nothing left
// behind), the handlers that turn a system failure into its code and any other exception into
// 20000 with a detail entry naming where, and the progress rule of the row loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "host/rasterops/IRasterOps.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/RasterTasks.h"
#include "processing/asciigrid/KXRasterExport.h"
#include "processing/asciigrid/KXRasterExportEx.h"
#include "processing/asciigrid/KXRasterImport.h"
#include "processing/filters/KXRasterFilter.h"
#include "processing/filters/KXRasterRegionFilter.h"
#include "processing/surface/KXRasterSurfaceAnalysis.h"
#include "processing/surface/KXRasterVolume.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessTracker.h"

namespace
{

using VORT::User::CProcessTracker;

std::shared_ptr<IRasterOps> HostApi()
{
    std::shared_ptr<IRasterOpsFactory> factory;
    EXPECT_TRUE(CreateRasterOPSABSFactory(&factory));
    return factory ? factory->CreateRasterOps() : nullptr;
}

class ScratchFolder
{
public:
    ScratchFolder()
    {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("kx_runframe_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    size_t Count() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path))
            ++n;
        return n;
    }
    std::filesystem::path path;
};

// A new single-band GeoTIFF output, open for writing, with a few cells written.
uint32_t NewOutput(IRasterOps& api, const std::filesystem::path& file)
{
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    EXPECT_EQ(api.CreateRasterInfo(&info, 0, 0, 1, 1, 64, 48, u"", 1), 0);
    EXPECT_EQ(api.DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    EXPECT_EQ(api.DefineBand(info, 0, 0, u"B", 51, false), 0);
    const std::string narrow = file.string();
    EXPECT_EQ(
        api.CreateRaster(&raster, std::u16string(narrow.begin(), narrow.end()).c_str(), u"GTiff", info, 2, 0),
        0);
    api.ReleaseInfo(info);
    EXPECT_EQ(api.OpenCellWriter(raster, &writer, 0, false), 0);
    EXPECT_EQ(api.WriteCellDouble(writer, 0, 3, 4, 12.5, true), 0);
    api.ReleaseCellAccessor(writer);
    return raster;
}

// A closed raster in.tif in the folder, written as NewOutput writes one; its path.
std::string ClosedInput(const ScratchFolder& folder)
{
    std::shared_ptr<IRasterOps> api = HostApi();
    const uint32_t raster = NewOutput(*api, folder.path / "in.tif");
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags{}, 0), 0);
    return (folder.path / "in.tif").string();
}

const VORT::System::CMessageLogItem* FindKind(CProcessTracker& t, int32_t kind)
{
    auto& log = t.GetLog();
    for (size_t i = 0; i < log.GetCount(); ++i)
        if (log.GetItem(i)->GetKind() == kind)
            return log.GetItem(i);
    return nullptr;
}

} // namespace

// Every way a run body can fail ends with its code, the code's text on the tracker, and the
// output discarded with the failure close: nothing of it is left in the folder and its id is
// forgotten. A body that succeeds keeps its output.
TEST(RunFrame, FailuresCloseTheOutputAndBecomeCodes)
{
    struct Case
    {
        const char* what;
        std::function<void()> body;
        uint32_t code;
        bool unexpected; // answered 20000 with a located detail entry
    } const cases[] = {
        {"system failure", [] { VORT::System::ThrowException(20117, VORT_ERROR_LOCATION()); }, 20117, false},
        {"cancel", [] { VORT::System::ThrowException(20003, VORT_ERROR_LOCATION()); }, 20003, false},
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, 20000, true},
        // Memory that could not be had is reported as such, not as an unexpected failure.
        {"allocation failure", [] { throw std::bad_alloc(); }, 20300, false},
        {"thread that cannot start",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         20300, false},
        {"anything else", [] { throw 42; }, 20000, true},
        {"success", [] {}, 0, false},
    };
    auto api = HostApi();
    ASSERT_TRUE(api);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const auto file = folder.path / "out.tif";
        uint32_t output = NewOutput(*api, file);
        ASSERT_NE(output, kNoId);
        CProcessTracker tracker;
        CProcessTracker* t = &tracker;
        const uint32_t opened = output;
        const uint32_t result = RunFrame::Protected(t, api, output, "KXRasterResample", c.body);
        EXPECT_EQ(result, c.code);
        if (c.code == 0)
        {
            EXPECT_EQ(output, opened);
            EXPECT_EQ(tracker.GetLog().GetCount(), 0u);
            ASSERT_EQ(api->CloseRaster(output, RasterCloseFlags(), 0), 0);
            EXPECT_TRUE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(output, kNoId);
        EXPECT_EQ(folder.Count(), 0u) << "the failed output is removed";
        EXPECT_EQ(api->CloseRaster(opened, RasterCloseFlags(), 0), HostResult::UnknownId); // already closed
        const auto* error = FindKind(tracker, 1032);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetText(), RasterGetMsg(static_cast<int32_t>(c.code)));
        const auto* detail = FindKind(tracker, 66568);
        EXPECT_EQ(detail != nullptr, c.unexpected);
        if (detail)
        {
            EXPECT_EQ(detail->GetCode(), 20000);
            const auto where = detail->GetLocation();
            EXPECT_EQ(where.file, u"KXRasterResample");
            EXPECT_EQ(where.method, u"Run");
            EXPECT_GT(where.line, 0);
        }
    }
}

// Without an output (a failure before it was created) or without a tracker the frame still
// answers the code and touches nothing.
TEST(RunFrame, FailureWithoutOutputOrTracker)
{
    auto api = HostApi();
    uint32_t output = kNoId;
    CProcessTracker* none = nullptr;
    EXPECT_EQ(RunFrame::Protected(none, api, output, "KXRasterClip", [] { throw std::logic_error("x"); }),
              20000u);
    EXPECT_EQ(output, kNoId);
    EXPECT_EQ(RunFrame::Protected(none, nullptr, output, "KXRasterClip",
                                  [] { VORT::System::ThrowException(20001, VORT_ERROR_LOCATION()); }),
              20001u);
    // The handlers alone, as the operations' own catch blocks use them.
    CProcessTracker tracker;
    EXPECT_EQ(RunFrame::HandleUnexpected(&tracker, "KXRasterCombine"), 20000u);
    const auto* detail = FindKind(tracker, 66568);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->GetLocation().file, u"KXRasterCombine");
    EXPECT_EQ(RunFrame::HandleUnexpected(nullptr, "KXRasterCombine"), 20000u);
    const VORT::System::CVORTException e(1032, 20204, VORT::System::CErrorLocation());
    EXPECT_EQ(RunFrame::HandleFailure(&tracker, e), 20204u);
    EXPECT_EQ(tracker.GetLog().GetLast()->GetText(), RasterGetMsg(20204));
    EXPECT_EQ(RunFrame::HandleFailure(nullptr, e), 20204u);
}

// The progress rule of a row loop: percent messages while the percentage is at most
// (1000 - callback interval) / 10, plain progress above it; the run ends at 1.0 either way.
TEST(RunFrame, RowProgressRule)
{
    struct Case
    {
        int64_t interval;
        uint64_t rows;
        size_t percentMessages;
    } const cases[] = {
        {100, 20, 9},  // limit 90: 10 % .. 90 %
        {500, 20, 5},  // limit 50
        {0, 20, 10},   // limit 100: every step of 10 %
        {1000, 20, 0}, // limit 0: never
        {100, 3, 2},   // 33 %, 67 %; 100 % is above the limit
        {100, 0, 0},   // no rows: complete at once
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "interval " << c.interval << " rows " << c.rows);
        CProcessTracker t;
        t.SetCallbackInterval(c.interval);
        for (uint64_t done = c.rows ? 1 : 0; done <= c.rows; ++done)
            EXPECT_TRUE(RunFrame::ReportRowProgress(&t, done, c.rows, 40701));
        size_t messages = 0;
        for (size_t i = 0; i < t.GetLog().GetCount(); ++i)
            messages += t.GetLog().GetItem(i)->GetKind() == 264;
        EXPECT_EQ(messages, c.percentMessages);
        EXPECT_DOUBLE_EQ(t.GetOverallProgress(), 1.0);
    }
    // A stopped run is told to end; without a tracker the loop goes on.
    CProcessTracker stopped;
    stopped.Stop();
    EXPECT_FALSE(RunFrame::ReportRowProgress(&stopped, 1, 10, 40701));
    EXPECT_FALSE(RunFrame::ReportRowProgress(&stopped, 10, 10, 40701));
    EXPECT_TRUE(RunFrame::ReportRowProgress(nullptr, 1, 10, 40701));
}

// A completed phase moves the weighted progress on; a pause holds it until resumed.
TEST(RunFrame, PhasesCompleteByTheirWeights)
{
    CProcessTracker t;
    RunFrame::SetPhaseWeights(&t, {1, 3});
    t.PushStage();
    RunFrame::CompletePhase(&t);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 0.25, 1e-12);
    t.PushStage();
    RunFrame::CompletePhase(&t);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 1.0, 1e-12);
    RunFrame::CompletePhase(nullptr);
}

// Each task declares the checks of the common validation it needs; the checks never depend on
// the operation's name, and the frame runs them before the body (whose answer is then never
// reached). The three bases share the frame.
namespace
{
template <class Base> struct DeclaredTask : Base
{
    template <class... A>
    DeclaredTask(const TaskValidation& declared, A&&... args) : Base(std::forward<A>(args)...)
    {
        this->validation = declared;
    }
    unsigned Run() override
    {
        return this->RunProtected("KXTest", {},
                                  [this](CProcessTracker*) -> uint32_t
                                  {
                                      if (work)
                                          work();
                                      return answer;
                                  });
    }
    uint32_t answer = 7;        // the body's
    std::function<void()> work; // what the body does before it answers
};

std::shared_ptr<IRasterOpsFactory> Factory()
{
    std::shared_ptr<IRasterOpsFactory> factory;
    EXPECT_TRUE(CreateRasterOPSABSFactory(&factory));
    return factory;
}
} // namespace

TEST(TaskValidation, EachBaseRunsTheChecksItsTaskDeclares)
{
    ScratchFolder folder;
    const std::string inputFile = ClosedInput(folder);
    const std::u16string in(inputFile.begin(), inputFile.end());
    const std::string outFile = (folder.path / "out.tif").string();
    const std::u16string out(outFile.begin(), outFile.end());
    const std::u16string missing = in + u".missing";
    const TaskValidation full{};
    const TaskValidation noDriver{.driver = false};
    const TaskValidation noOutput{.output = false, .outputRequired = false, .driver = false};
    const TaskValidation optionalOutput{.outputRequired = false, .driver = false};
    const TaskValidation own{.common = false};
    // The same operation name throughout: only the declaration decides.
    const char16_t* name = u"Resample";

    struct Case
    {
        const char* what;
        TaskValidation declared;
        const char16_t* input;
        const char16_t* output;
        const char16_t* driver;
        unsigned expected; // 7: the body ran
    };
    const Case single[] = {
        {"all given", full, in.c_str(), out.c_str(), u"GTiff", 7},
        {"driver missing", full, in.c_str(), out.c_str(), u"", RESULT_INVALID_ARGUMENT},
        {"no driver needed", noDriver, in.c_str(), out.c_str(), u"", 7},
        {"output missing", noDriver, in.c_str(), u"", u"", RESULT_INVALID_ARGUMENT},
        {"output may be left out", optionalOutput, in.c_str(), nullptr, u"", 7},
        {"no output needed", noOutput, in.c_str(), u"", u"", 7},
        {"output is the input", noDriver, in.c_str(), in.c_str(), u"", RESULT_SAME_INPUT_OUTPUT},
        {"input missing", noOutput, missing.c_str(), u"", u"", RESULT_FILE_NOT_FOUND},
        {"checks its own", own, missing.c_str(), in.c_str(), u"", 7},
    };
    for (const Case& c : single)
    {
        DeclaredTask<CRasterSingleIOProcessingTask> task(c.declared, c.input, c.output, c.driver, name, 0,
                                                         Factory(), RasterOutputOptions());
        EXPECT_EQ(task.Run(), c.expected) << "single input: " << c.what;
    }

    const char16_t* const inputs[] = {in.c_str(), in.c_str()};
    const char16_t* const withMissing[] = {in.c_str(), missing.c_str()};
    struct MultiCase
    {
        const char* what;
        TaskValidation declared;
        const char16_t* const* inputs;
        uint32_t count;
        const char16_t* output;
        const char16_t* driver;
        unsigned expected;
    };
    const MultiCase multi[] = {
        {"all given", full, inputs, 2, out.c_str(), u"GTiff", 7},
        {"no inputs", full, inputs, 0, out.c_str(), u"GTiff", RESULT_INVALID_ARGUMENT},
        {"an input missing", full, withMissing, 2, out.c_str(), u"GTiff", RESULT_FILE_NOT_FOUND},
        {"output is an input", full, inputs, 2, in.c_str(), u"GTiff", RESULT_SAME_INPUT_OUTPUT},
        {"driver missing", full, inputs, 2, out.c_str(), u"", RESULT_INVALID_ARGUMENT},
        {"no driver needed", noDriver, inputs, 2, out.c_str(), u"", 7},
    };
    for (const MultiCase& c : multi)
    {
        DeclaredTask<CRasterMultiInputProcessingTask> task(c.declared, c.inputs, c.count, c.output, c.driver,
                                                           name, 0, Factory(), RasterOutputOptions());
        EXPECT_EQ(task.Run(), c.expected) << "several inputs: " << c.what;
    }

    const TaskValidation noRasters{.driver = false, .rasters = false};
    struct InspectionCase
    {
        const char* what;
        TaskValidation declared;
        uint32_t count;
        const char16_t* const* rasters;
        unsigned expected;
    };
    const std::string tableFile = (folder.path / "table.tab").string();
    const std::u16string table(tableFile.begin(), tableFile.end());
    const InspectionCase inspections[] = {
        {"rasters given", full, 2, inputs, 7},
        {"rasters missing", full, 0, nullptr, RESULT_INVALID_ARGUMENT},
        {"a raster missing", full, 2, withMissing, RESULT_FILE_NOT_FOUND},
        {"no rasters needed", noRasters, 0, nullptr, 7},
    };
    for (const InspectionCase& c : inspections)
    {
        DeclaredTask<CRasterInspectionAnalysisTask> task(c.declared, in.c_str(), c.count, c.rasters,
                                                         table.c_str(), name, 0u, nullptr, 0, Factory());
        EXPECT_EQ(task.Run(), c.expected) << "inspection: " << c.what;
    }
}

// The tasks that once took their checks from their operation name declare the same checks, so
// their result codes for missing or bad arguments stay what callers know.
TEST(TaskValidation, TasksDeclareTheChecksTheyHad)
{
    const auto same = [](const TaskValidation& a, const TaskValidation& b)
    {
        return a.common == b.common && a.output == b.output && a.outputRequired == b.outputRequired &&
               a.driver == b.driver && a.rasters == b.rasters;
    };
    const TaskValidation full{};
    const TaskValidation textGrid{.driver = false};
    const TaskValidation volume{.outputRequired = false, .driver = false};
    const RasterOutputOptions options;
    const char16_t* in = u"in.tif";
    const char16_t* out = u"out.tif";

    EXPECT_TRUE(same(CKXRasterExport(in, u"out.asc", u' ', 6, nullptr, false, false, -9999.0, 0, false, false,
                                     0, 0, 0, 0, 0, Factory())
                         .GetValidation(),
                     textGrid));
    EXPECT_TRUE(
        same(CKXRasterExportEx(in, u"out.asc", nullptr, options, 0, Factory()).GetValidation(), textGrid));
    EXPECT_TRUE(same(CKXRasterImport(u"in.asc", out, u"GTiff", options, 0, Factory()).GetValidation(), full));
    EXPECT_TRUE(same(CKXRasterFilter(in, out, u"GTiff", Factory(), options, 0).GetValidation(), full));
    EXPECT_TRUE(
        same(RegionFilter::CKXRasterRegionFilter(in, out, u"GTiff", 2, Factory(), options, 0).GetValidation(),
             full));
    EXPECT_TRUE(same(
        CRasterSurfaceAnalysis(in, out, u"GTiff", 1.0, 0, SurfaceAnalysisOptions{}, options, 0, Factory())
            .GetValidation(),
        full));
    EXPECT_TRUE(
        same(CRasterVolume(nullptr, nullptr, nullptr, nullptr, Factory(), 0).GetValidation(), volume));
}

// A missing input (20117) or an output that cannot be created (20107) reaches the tracker with
// the path it concerns, whether the validation finds it or the body answers with the code; the
// code's own text stays as it is.
TEST(TaskValidation, FailuresNameTheirPath)
{
    ScratchFolder folder;
    const std::string inputFile = ClosedInput(folder);
    const std::filesystem::path& f = folder.path;
    const std::string missingFile = (f / "gone.tif").string(), outFile = (f / "out.tif").string(),
                      noFolderFile = (f / "none" / "out.tif").string(), beneathFile = inputFile + "/out.tif",
                      doomedFile = (f / "doomed.tif").string();
    const auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    const std::u16string in = wide(inputFile), missing = wide(missingFile), out = wide(outFile),
                         noFolder = wide(noFolderFile), beneath = wide(beneathFile),
                         doomed = wide(doomedFile);
    const std::string notFound = "The file does not exist. '";
    const std::string notCreated = "The output file could not be created. '";
    const TaskValidation own{.common = false};

    struct Case
    {
        const char* what;
        TaskValidation declared;
        const char16_t* input;
        const char16_t* output;
        uint32_t answer; // the body's
        unsigned expected;
        std::string posted;        // empty: no path is posted
        bool removesInput = false; // the body removes its input first, as delete does
    };
    const std::string noFolderText =
        notCreated + noFolderFile + "': the folder '" + (f / "none").string() + "' does not exist";
    const Case cases[] = {
        {"a missing input",
         {},
         missing.c_str(),
         out.c_str(),
         7,
         RESULT_FILE_NOT_FOUND,
         notFound + missingFile + "'"},
        {"an output in a missing folder",
         {},
         in.c_str(),
         noFolder.c_str(),
         7,
         RESULT_CANNOT_CREATE_FILE,
         noFolderText},
        {"an output beneath a file",
         {},
         in.c_str(),
         beneath.c_str(),
         7,
         RESULT_CANNOT_CREATE_FILE,
         notCreated + beneathFile + "': '" + inputFile + "' is not a folder"},
        {"a body that answers 20117", own, missing.c_str(), out.c_str(), RESULT_FILE_NOT_FOUND,
         RESULT_FILE_NOT_FOUND, notFound + missingFile + "'"},
        {"a body that answers 20107", own, in.c_str(), noFolder.c_str(), RESULT_CANNOT_CREATE_FILE,
         RESULT_CANNOT_CREATE_FILE, noFolderText},
        {"other codes name no path", own, missing.c_str(), out.c_str(), RESULT_INVALID_ARGUMENT,
         RESULT_INVALID_ARGUMENT, ""},
        {"an input the run removes", own, doomed.c_str(), out.c_str(), RESULT_FILE_NOT_FOUND,
         RESULT_FILE_NOT_FOUND, "", true},
    };
    // A tracker of the host the tasks run against, and what was posted to it.
    struct Posted
    {
        std::shared_ptr<IRasterOps> api = HostApi();
        int32_t id = api->CreateApplicationTracker();
        ~Posted() { api->ReleaseTracker(id); }
        void Clear() { api->GetTracker(id)->GetLog().ClearItems(); }
        std::string Log() const
        {
            std::string log;
            const auto& items = api->GetTracker(id)->GetLog();
            for (size_t i = 0; i < items.GetCount(); ++i)
                log += VORT::StringUtils::WideToUtf8(items.GetItem(i)->GetText()) + "\n";
            return log;
        }
    } tracker;
    for (const Case& c : cases)
    {
        tracker.Clear();
        DeclaredTask<CRasterSingleIOProcessingTask> task(c.declared, c.input, c.output, u"GTiff", u"Resample",
                                                         tracker.id, Factory(), RasterOutputOptions());
        task.answer = c.answer;
        if (c.removesInput)
        {
            std::filesystem::copy_file(inputFile, doomedFile);
            task.work = [&] { std::filesystem::remove(doomedFile); };
        }
        EXPECT_EQ(task.Run(), c.expected) << c.what;
        if (c.posted.empty())
            EXPECT_EQ(tracker.Log().find("'"), std::string::npos) << c.what << "\n" << tracker.Log();
        else
            EXPECT_NE(tracker.Log().find(c.posted), std::string::npos) << c.what << "\n" << tracker.Log();
    }

    // Of several inputs, the one that is missing; an inspection's raster likewise.
    const char16_t* const inputs[] = {in.c_str(), missing.c_str()};
    tracker.Clear();
    DeclaredTask<CRasterMultiInputProcessingTask> multi(TaskValidation{}, inputs, 2u, out.c_str(), u"GTiff",
                                                        u"Merge", tracker.id, Factory(),
                                                        RasterOutputOptions());
    EXPECT_EQ(multi.Run(), RESULT_FILE_NOT_FOUND);
    EXPECT_NE(tracker.Log().find(notFound + missingFile + "'"), std::string::npos) << tracker.Log();
    tracker.Clear();
    const std::u16string table = wide((f / "table.tab").string());
    DeclaredTask<CRasterInspectionAnalysisTask> inspection(TaskValidation{}, in.c_str(), 2u, inputs,
                                                           table.c_str(), u"PointInspection", 0u, nullptr,
                                                           tracker.id, Factory());
    EXPECT_EQ(inspection.Run(), RESULT_FILE_NOT_FOUND);
    EXPECT_NE(tracker.Log().find(notFound + missingFile + "'"), std::string::npos) << tracker.Log();
}
