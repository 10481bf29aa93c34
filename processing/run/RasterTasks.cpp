/*
 * Gives raster operations a common run frame: argument checks, tracker messages, and the turning
 * of exceptions into result codes. A derived task calls RunProtected, which obtains the API object
 * and tracker, notes the inputs that are missing, validates, and then runs the task's body. Errors
 * inside travel as exceptions up to RunFrame::Protected, which posts them, discards the open
 * output and returns the code. The API object and the output ids are members shared by these
 * steps, so StartRun has to come before anything that uses them. Input handles are released by the
 * derived destructor, and the output description and context after it by the base destructor.
 */
#include "processing/run/RasterTasks.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "host/utility/RasterUtility.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/user/ProcessStepScope.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

using VORT::System::CErrorLocation;

namespace
{
// Takes the pointer by reference so that the caller's copy is cleared as well: a second call finds
// null and returns. Release has to run before the delete, while the object still exists.
void DestroyContext(ProcessingContext*& context)
{
    if (!context)
        return;
    context->Release();
    delete context;
    context = nullptr;
}
} // namespace

// ---- the frame shared by the bases --------------------------------------------------------------

CRasterTaskFrame::CRasterTaskFrame(const char16_t* output, const char16_t* driver, const char16_t* operation,
                                   int32_t tracker, std::shared_ptr<IRasterOpsFactory> f)
    : outputPath(output), driverName(driver), operationName(operation), trackerId(tracker),
      factory(std::move(f)), context(new ProcessingContext())
{
}

// Runs after the derived destructors, while the api member still holds the API object, so input
// handles are already given back when the output description goes.
CRasterTaskFrame::~CRasterTaskFrame()
{
    // The API object is set by StartRun, so a task that was constructed but not run has nothing to
    // release here and just drops its context.
    if (api && outputInfoId != kNoId)
        api->ReleaseInfo(outputInfoId);
    DestroyContext(context);
}

// Throws before a tracker is handed back when no API object can be had. RunProtected's tracker is
// then still null, so the handlers post nothing and the caller learns of the failure from the
// result code alone.
VORT::User::CProcessTracker* CRasterTaskFrame::StartRun(const std::vector<double>& weights,
                                                        int32_t startNotice)
{
    // A null factory and a factory that yields nothing end the same way, as
    // HostLibraryUnavailable.
    api = factory ? factory->CreateRasterOps() : nullptr;
    if (!api)
        VORT_THROW(FrameworkResult::HostLibraryUnavailable);
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    // An empty list leaves the stage's weights as they are instead of replacing them with none.
    if (!weights.empty())
        RunFrame::SetPhaseWeights(tracker, weights);
    if (startNotice)
        RunFrame::PostInformation(tracker, FormatResourceMessage(startNotice));
    return tracker;
}

// Two layers handle a failure. The inner catch in the lambda adds the path concerned to an
// exception that has no text, and RunFrame::Protected outside it posts the message, discards the
// output and yields the code. A body may also return a nonzero code without throwing; that code is
// handed back after the catch layers, with a message posted only if a path can be named.
unsigned CRasterTaskFrame::RunProtected(const char* sourceBaseName, const std::vector<double>& weights,
                                        const std::function<uint32_t(VORT::User::CProcessTracker*)>& body,
                                        bool validate, int32_t startNotice)
{
    VORT::User::CProcessTracker* tracker = nullptr;
    uint32_t answer = 0;
    // The inputs missing when the run starts: a 20117 names the first of them (an input that the
    // run itself removes, as delete and rename do, is not one).
    std::vector<const char16_t*> missing;
    // Captures by reference because the tracker, the answer and the missing list are filled in
    // here and read after the lambda has ended or thrown.
    const auto run = [&]
    {
        // The tracker is known before the validation: its failures are posted like the body's.
        tracker = StartRun(weights, startNotice);
        // Gathered after StartRun but ahead of validation, so null and empty entries can still
        // occur and are skipped. Validation reports those with codes of their own.
        for (const char16_t* input : InputFiles())
            if (input && *input && !ProcessingUtils::PathExists(input))
                missing.push_back(input);
        try
        {
            // Both switches must be on: the argument lets a single run skip the checks,
            // validation.common lets the task class do so. The returned code is thrown so that it
            // takes the same route as a failure of the body.
            if (validate && validation.common)
                if (const unsigned v = ValidateCommonInputParameters(api))
                    VORT_THROW(v);
            answer = body(tracker);
        }
        catch (VORT::System::CVORTException& e)
        {
            // The exception is caught by non-const reference and rethrown with a bare throw, so
            // the text added here reaches HandleFailure. Text that the thrower supplied is kept.
            if (e.text.empty())
                e.text = RunFrame::PathOfFailure(uint32_t(e.code), missing, outputPath);
            throw;
        }
    };
    // The tracker and the api member are passed by reference because both are still unset at this
    // point; StartRun fills them inside run, and the handlers must see the later values.
    const uint32_t failure = RunFrame::Protected(tracker, api, outputRasterId, sourceBaseName, run);
    if (failure)
        return failure;
    // A body that answers with the code instead of throwing it posts nothing itself: the path is
    // posted as a thrown failure's would be.
    if (const std::u16string path = RunFrame::PathOfFailure(answer, missing, outputPath); !path.empty())
        RunFrame::HandleFailure(tracker, VORT::System::CVORTException(1032, int32_t(answer), path));
    return answer;
}

// ---- single input ------------------------------------------------------------------------------

CRasterSingleIOProcessingTask::CRasterSingleIOProcessingTask(const char16_t* input, const char16_t* output,
                                                             const char16_t* operation, int32_t tracker,
                                                             std::shared_ptr<IRasterOpsFactory> f)
    : CRasterTaskFrame(output, u"", operation, tracker, std::move(f)), inputPath(input)
{
}

// The strings are kept as pointers and must outlive the task, while the options block is copied.
CRasterSingleIOProcessingTask::CRasterSingleIOProcessingTask(const char16_t* input, const char16_t* output,
                                                             const char16_t* driver,
                                                             const char16_t* operation, int32_t tracker,
                                                             std::shared_ptr<IRasterOpsFactory> f,
                                                             const RasterOutputOptions& opts)
    : CRasterTaskFrame(output, driver, operation, tracker, std::move(f)), inputPath(input), options(opts)
{
}

// Runs before the base destructor and relies on the api member that the base still owns. Without a
// started run there is no API object and nothing to close.
CRasterSingleIOProcessingTask::~CRasterSingleIOProcessingTask()
{
    if (api)
    {
        api->CloseRaster(inputRasterId, RasterCloseFlags::kInput, 0);
        if (inputInfoId != kNoId)
            api->ReleaseInfo(inputInfoId);
    }
}

// Posts the arguments first and checks them afterwards, so that a rejected run still shows what it
// was given. The first failing check decides the code: a null string gives RESULT_NULL_ARGUMENT,
// an empty one RESULT_INVALID_ARGUMENT.
unsigned CRasterSingleIOProcessingTask::ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api)
{
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    if (tracker)
    {
        const CErrorLocation where(u"KXRasterProcessing", u"ValidateCommonInputParameters", __LINE__);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40943, ProcessingUtils::TextOrEmpty(inputPath)),
                             where, 0);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40944, ProcessingUtils::TextOrEmpty(outputPath)),
                             where, 0);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40945, ProcessingUtils::TextOrEmpty(driverName)),
                             where, 0);
        const RasterCloseFlags& f = options.closeFlags;
        // Bits 8 and 7 of the flag word are posted as separate 0 or 1 values. A value of 0x80, for
        // example, gives 0 for the first and 1 for the second; 0x180 gives 1 and 1.
        tracker->PostMessage(4104, 0,
                             FormatResourceMessage(40946, static_cast<int>((f.value >> 8) & 1),
                                                   static_cast<int>((f.value >> 7) & 1),
                                                   static_cast<int>(f.ModeA()), static_cast<int>(f.ModeB()),
                                                   static_cast<int>(f.LevelC())),
                             where, 0);
        tracker->PostMessage(
            4104, 0, FormatResourceMessage(40947, ProcessingUtils::TextOrEmpty(operationName)), where, 0);
    }
    if (!operationName)
        return RESULT_NULL_ARGUMENT;
    if (!*operationName)
        return RESULT_INVALID_ARGUMENT;
    if (!inputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*inputPath)
        return RESULT_INVALID_ARGUMENT;
    if (!ProcessingUtils::PathExists(inputPath))
        return RESULT_FILE_NOT_FOUND;
    if (validation.output)
    {
        // A required output is rejected here when null or empty. An optional one passes on: null
        // skips the output checks below, while an empty string is answered further down with
        // RESULT_CANNOT_CREATE_FILE.
        if (validation.outputRequired)
        {
            if (!outputPath)
                return RESULT_NULL_ARGUMENT;
            if (!*outputPath)
                return RESULT_INVALID_ARGUMENT;
        }
        if (outputPath)
        {
            // Input and output are compared as files; the probe only asks whether the output
            // could be written and leaves whatever is at that path in place.
            if (*outputPath && (std::u16string_view(outputPath) == std::u16string_view(inputPath) ||
                                ProcessingUtils::IsSameFile(inputPath, outputPath)))
                return RESULT_SAME_INPUT_OUTPUT;
            // An existing output does not fail the validation; it is announced and the checks go
            // on. The comparison with the input comes first, so the notice is not posted for an
            // output that is the input itself.
            if (*outputPath && ProcessingUtils::PathExists(outputPath) && tracker)
                tracker->PostMessage(
                    264, 0, FormatResourceMessage(40910, ProcessingUtils::TextOrEmpty(outputPath)),
                    CErrorLocation(u"KXRasterProcessing", u"ValidateCommonInputParameters", __LINE__),
                    RESULT_OUTPUT_EXISTS);
            if (!*outputPath)
                return RESULT_CANNOT_CREATE_FILE;
            // The tables read besides the input join the list, because writing over one of them
            // would destroy data the run still needs.
            std::vector<const char16_t*> inputs{inputPath};
            inputs.insert(inputs.end(), tableInputs.begin(), tableInputs.end());
            if (const uint32_t probe =
                    ProcessingUtils::ProbeOutputPath(outputPath, inputs, validation.outputKind, api))
                return probe;
        }
    }
    if (validation.driver)
    {
        if (!driverName)
            return RESULT_NULL_ARGUMENT;
        if (!*driverName)
            return RESULT_INVALID_ARGUMENT;
    }
    return 0;
}

// The order matters: PathOfFailure names the first missing entry, so the main input is named ahead
// of a table. The input may be null here, which the callers skip.
std::vector<const char16_t*> CRasterSingleIOProcessingTask::InputFiles() const
{
    std::vector<const char16_t*> files{inputPath};
    files.insert(files.end(), tableInputs.begin(), tableInputs.end());
    return files;
}

// ---- multi input -------------------------------------------------------------------------------

CRasterMultiInputProcessingTask::CRasterMultiInputProcessingTask(
    const char16_t* const* inputs, uint32_t count, const char16_t* output, const char16_t* driver,
    const char16_t* operation, int32_t tracker, RasterCloseFlags flags, const RasterCompressionOptions& comp,
    std::shared_ptr<IRasterOpsFactory> f)
    : CRasterTaskFrame(output, driver ? driver : u"", operation, tracker, std::move(f)), inputPaths(inputs),
      inputCount(count), closeFlags(flags), compression(comp)
{
    // Flags and compression are held twice, as members of their own and inside options. Code that
    // changes one copy later must change the other too.
    options.closeFlags = flags;
    options.compression = comp;
}

CRasterMultiInputProcessingTask::CRasterMultiInputProcessingTask(const char16_t* const* inputs,
                                                                 uint32_t count, const char16_t* output,
                                                                 const char16_t* driver,
                                                                 const char16_t* operation, int32_t tracker,
                                                                 std::shared_ptr<IRasterOpsFactory> f,
                                                                 const RasterOutputOptions& opts)
    : CRasterMultiInputProcessingTask(inputs, count, output, driver, operation, tracker, opts.closeFlags,
                                      opts.compression, std::move(f))
{
    // The caller's driver as given: a task that checks its own arguments tells a missing name
    // from an empty one.
    driverName = driver;
    // The delegated constructor filled in just the flags and compression of options; this brings
    // in the rest of the block. The separate members still agree, since they were taken from the
    // same opts.
    options = opts;
}

// This class keeps no ids of opened inputs, so there is nothing to close beyond what the base
// destructor does.
CRasterMultiInputProcessingTask::~CRasterMultiInputProcessingTask() = default;

// Checks the operation name, the inputs, the output and the driver in that order, returning the
// first failing code. Unlike the single-input version it does not post the arguments.
unsigned
CRasterMultiInputProcessingTask::ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api)
{
    if (!operationName)
        return RESULT_NULL_ARGUMENT;
    if (!*operationName)
        return RESULT_INVALID_ARGUMENT;
    // The count is tested before the array: a null array with count 0 gives
    // RESULT_INVALID_ARGUMENT, and the same null array with count 3 gives RESULT_NULL_ARGUMENT.
    if (inputCount == 0)
        return RESULT_INVALID_ARGUMENT;
    if (!inputPaths)
        return RESULT_NULL_ARGUMENT;
    std::vector<const char16_t*> inputs;
    for (uint32_t i = 0; i < inputCount; ++i)
    {
        if (!inputPaths[i])
            return RESULT_NULL_ARGUMENT;
        if (!*inputPaths[i])
            return RESULT_INVALID_ARGUMENT;
        if (!ProcessingUtils::PathExists(inputPaths[i]))
            return RESULT_FILE_NOT_FOUND;
        inputs.push_back(inputPaths[i]);
    }
    // An optional output that is null skips this block. Once a path is given it must not be empty,
    // required or not.
    if (validation.output && (validation.outputRequired || outputPath))
    {
        if (!outputPath)
            return RESULT_NULL_ARGUMENT;
        if (!*outputPath)
            return RESULT_INVALID_ARGUMENT;
        if (ProcessingUtils::PathExists(outputPath))
            if (VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId))
                tracker->PostMessage(
                    264, 0, FormatResourceMessage(40910, ProcessingUtils::TextOrEmpty(outputPath)),
                    CErrorLocation(u"KXRasterProcessing", u"ValidateCommonInputParameters", __LINE__),
                    RESULT_OUTPUT_EXISTS);
        // No input may be the output, compared as files; nothing at the output is touched here.
        inputs.insert(inputs.end(), tableInputs.begin(), tableInputs.end());
        if (const uint32_t probe =
                ProcessingUtils::ProbeOutputPath(outputPath, inputs, validation.outputKind, api))
            return probe;
    }
    if (validation.driver)
    {
        if (!driverName)
            return RESULT_NULL_ARGUMENT;
        if (!*driverName)
            return RESULT_INVALID_ARGUMENT;
    }
    return 0;
}

// RunProtected calls this before validation, so a null array with a nonzero count is possible; the
// loop condition tests the pointer for that reason.
std::vector<const char16_t*> CRasterMultiInputProcessingTask::InputFiles() const
{
    std::vector<const char16_t*> files;
    for (uint32_t i = 0; inputPaths && i < inputCount; ++i)
        files.push_back(inputPaths[i]);
    files.insert(files.end(), tableInputs.begin(), tableInputs.end());
    return files;
}

// ---- inspection --------------------------------------------------------------------------------

CRasterInspectionAnalysisTask::CRasterInspectionAnalysisTask(const char16_t* input, uint32_t count,
                                                             const char16_t* const* rasters,
                                                             const char16_t* output,
                                                             const char16_t* operation, uint32_t nFilters,
                                                             const FieldBandFilter* f, int32_t tracker,
                                                             std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterTaskFrame(output, u"", operation, tracker, std::move(fac)), inputPath(input), rasterCount(count),
      rasterPaths(rasters), filterCount(nFilters), filters(f)
{
    // An inspection writes a table, not a raster: no driver to name.
    validation.driver = false;
    validation.outputKind = OutputKind::Table;
}

CRasterInspectionAnalysisTask::~CRasterInspectionAnalysisTask() = default;

// Differs from the other two checks: the operation name is tested last, and the arguments are
// posted after everything has passed, so a rejected inspection leaves none of those messages.
unsigned CRasterInspectionAnalysisTask::ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api)
{
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    if (!inputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*inputPath)
        return RESULT_INVALID_ARGUMENT;
    if (!ProcessingUtils::PathExists(inputPath))
        return RESULT_FILE_NOT_FOUND;
    // When the raster list is not declared for checking, it is left out of the existence tests,
    // the output probe and the posted arguments alike.
    const bool checkRasters = validation.rasters;
    if (checkRasters)
    {
        if (rasterCount == 0)
            return RESULT_INVALID_ARGUMENT;
        if (!rasterPaths)
            return RESULT_NULL_ARGUMENT;
        // A null first entry counts as a bad argument, while a null later on is answered by the
        // loop below with RESULT_FILE_NOT_FOUND. The list {null, a} thus gives a different code
        // from {a, null}.
        if (!rasterPaths[0])
            return RESULT_INVALID_ARGUMENT;
        for (uint32_t i = 0; i < rasterCount; ++i)
            if (!rasterPaths[i] || !ProcessingUtils::PathExists(rasterPaths[i]))
                return RESULT_FILE_NOT_FOUND;
    }
    // The output path is demanded here whatever validation.output and validation.outputRequired
    // say; neither is read in this method.
    if (!outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    if (ProcessingUtils::PathExists(outputPath) && tracker)
        tracker->PostMessage(264, 0, FormatResourceMessage(40910, ProcessingUtils::TextOrEmpty(outputPath)),
                             CErrorLocation(), 0);
    std::vector<const char16_t*> inputs{inputPath};
    for (uint32_t i = 0; checkRasters && i < rasterCount; ++i)
        inputs.push_back(rasterPaths[i]);
    inputs.insert(inputs.end(), tableInputs.begin(), tableInputs.end());
    if (const uint32_t probe =
            ProcessingUtils::ProbeOutputPath(outputPath, inputs, validation.outputKind, api))
        return probe;
    if (!operationName)
        return RESULT_NULL_ARGUMENT;
    if (!*operationName)
        return RESULT_INVALID_ARGUMENT;
    if (tracker)
    {
        const CErrorLocation where(u"KXRasterAnalysis", u"ValidateCommonInputParameters", __LINE__);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40911, ProcessingUtils::TextOrEmpty(inputPath)),
                             where, 0);
        for (uint32_t i = 0; checkRasters && i < rasterCount; ++i)
            tracker->PostMessage(4104, 0,
                                 FormatResourceMessage(40912, static_cast<int>(i),
                                                       ProcessingUtils::TextOrEmpty(rasterPaths[i])),
                                 where, 0);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40913, ProcessingUtils::TextOrEmpty(outputPath)),
                             where, 0);
        tracker->PostMessage(
            4104, 0, FormatResourceMessage(40914, ProcessingUtils::TextOrEmpty(operationName)), where, 0);
    }
    return 0;
}

// Lists the rasters even when validation.rasters is off, so a missing one can still be named if
// the body fails on it.
std::vector<const char16_t*> CRasterInspectionAnalysisTask::InputFiles() const
{
    std::vector<const char16_t*> files{inputPath};
    for (uint32_t i = 0; rasterPaths && i < rasterCount; ++i)
        files.push_back(rasterPaths[i]);
    files.insert(files.end(), tableInputs.begin(), tableInputs.end());
    return files;
}

// ---- run frame ---------------------------------------------------------------------------------

namespace RunFrame
{

void SetPhaseWeights(VORT::User::CProcessTracker* tracker, const std::vector<double>& weights)
{
    if (tracker)
        tracker->SetStageWeights(weights);
}

namespace
{
// Marks the phase done; false when the tracker says the run must end.
bool MarkPhaseDone(VORT::User::CProcessTracker* tracker)
{
    // Without a tracker nothing can stop the run. CanContinue is asked just when SetProgress
    // returns false, and its answer then decides.
    return !tracker || tracker->SetProgress(1.0, false) || tracker->CanContinue();
}
} // namespace

void CompletePhase(VORT::User::CProcessTracker* tracker)
{
    // A stop or terminate that arrives between two tile loops ends the run as one inside a loop
    // does, before the next phase builds on the output.
    if (!MarkPhaseDone(tracker))
        VORT_THROW(RESULT_CANCELLED);
}

// Takes the place of CompletePhase once the output is in place. A throw at this point would make
// Protected report a cancelled run although the result has been written.
void CompletePhaseAfterCommit(VORT::User::CProcessTracker* tracker)
{
    if (tracker)
        tracker->SetProgress(1.0, false);
}

bool StopRequested(VORT::User::CProcessTracker* tracker)
{
    return tracker && (tracker->IsStopped() || tracker->IsTerminated());
}

// Without a tracker the result is an empty function, which must be tested before it is called,
// since calling it throws std::bad_function_call. Otherwise it holds the bare pointer, so the
// tracker must outlive it.
std::function<bool()> StopCheck(VORT::User::CProcessTracker* tracker)
{
    if (!tracker)
        return {};
    return [tracker] { return StopRequested(tracker); };
}

bool ReportRowProgress(VORT::User::CProcessTracker* tracker, uint64_t rowsDone, uint64_t rowsTotal,
                       int32_t percentMessage)
{
    if (!tracker)
        return true;
    // Zero rows in total count as finished, which also avoids a division by zero.
    const double p = rowsTotal ? static_cast<double>(rowsDone) / static_cast<double>(rowsTotal) : 1.0;
    // Rounds to the nearest whole percent with halves going up: 1 row of 8 is 12.5 and becomes 13.
    const int pct = static_cast<int>(std::floor(p * 100 + 0.5));
    // Above this limit the progress is sent without the percent text. With a callback interval of
    // 50 the limit is (1000 - 50) / 10 = 95, so 19 of 20 rows, 95 percent, still carries the text
    // and 96 of 100 does not.
    const int limit = static_cast<int>((1000 - tracker->GetCallbackInterval()) / 10);
    if (pct > limit)
        return tracker->UpdateProgress(p, true);
    return tracker->UpdateProgressPercent(p, percentMessage, true);
}

// The code is returned whether or not there is a tracker; without one just the message is lost.
uint32_t HandleFailure(VORT::User::CProcessTracker* tracker, const VORT::System::CVORTException& e)
{
    // A failure that says what is wrong carries it after the code's own text.
    if (tracker)
        tracker->Post(1032, e.text.empty() ? RasterGetMsg(e.code) : RasterGetMsg(e.code) + u" " + e.text, 0);
    return static_cast<uint32_t>(e.code);
}

// Looks at the file system at the time of the call. An input that was missing at the start but
// exists by now is passed over.
std::u16string PathOfFailure(uint32_t code, const std::vector<const char16_t*>& inputs,
                             const char16_t* output)
{
    if (code == RESULT_FILE_NOT_FOUND)
    {
        for (const char16_t* input : inputs)
            if (input && *input && !ProcessingUtils::PathExists(input))
                return u"'" + std::u16string(input) + u"'";
    }
    else if (code == RESULT_CANNOT_CREATE_FILE && output && *output)
    {
        const std::u16string path(output);
        std::u16string text = u"'" + path + u"'";
        // The usual cause, an output in a folder that is not there, is said as such.
        if (const size_t slash = path.find_last_of(u'/'); slash != std::u16string::npos && slash > 0)
        {
            // For '/data/out/a.tif' the last slash is at index 9 and the folder is '/data/out'. A
            // bare file name, or a file directly under the root, has no folder to examine and gets
            // the quoted path alone.
            const std::u16string folder = path.substr(0, slash);
            std::error_code error;
            // The overload with an error code does not throw, which matters because this runs
            // while another failure is being handled. If the folder cannot be examined for some
            // other reason, the error is set and neither explanation is added.
            const auto status = std::filesystem::status(VORT::File::ToNativePath(folder), error);
            if (status.type() == std::filesystem::file_type::not_found)
                text += u": the folder '" + folder + u"' does not exist";
            else if (!error && !std::filesystem::is_directory(status))
                text += u": '" + folder + u"' is not a folder";
        }
        return text;
    }
    // RunProtected takes the empty string as the sign that there is no path to post.
    return std::u16string();
}

uint32_t CodeOfCurrentException()
{
    try
    {
        // Rethrows the exception being handled so that the catch clauses below can sort it by
        // type. With no exception active a bare throw ends the program through std::terminate, so
        // this must be called from within a handler.
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return RESULT_OUT_OF_MEMORY;
    }
    catch (const std::system_error& e)
    {
        // A thread that cannot be started for want of memory or of the resources of one.
        return e.code() == std::errc::resource_unavailable_try_again ||
                       e.code() == std::errc::not_enough_memory
                   ? RESULT_OUT_OF_MEMORY
                   : RESULT_UNEXPECTED_ERROR;
    }
    catch (const VORT::System::CVORTException& e)
    {
        return static_cast<uint32_t>(e.code);
    }
    catch (...)
    {
        return RESULT_UNEXPECTED_ERROR;
    }
}

// Tests std::current_exception before asking for the code, because CodeOfCurrentException may not
// be called without an active exception. Called outside a handler, this function therefore reports
// the unexpected error.
uint32_t HandleUnexpected(VORT::User::CProcessTracker* tracker, const char* sourceBaseName)
{
    // Memory that could not be had is a failure of its own, not an unexpected one.
    if (std::current_exception() && CodeOfCurrentException() == RESULT_OUT_OF_MEMORY)
    {
        if (tracker)
            tracker->Post(1032, RasterGetMsg(RESULT_OUT_OF_MEMORY), 0);
        return RESULT_OUT_OF_MEMORY;
    }
    if (tracker)
    {
        tracker->Post(1032, RasterGetMsg(RESULT_UNEXPECTED_ERROR), 0);
        tracker->PostMessage(66568, RESULT_UNEXPECTED_ERROR, std::u16string(),
                             CErrorLocation(sourceBaseName, "Run", __LINE__), 0);
    }
    return RESULT_UNEXPECTED_ERROR;
}

void PostInformation(VORT::User::CProcessTracker* tracker, const std::u16string& text)
{
    if (tracker)
        tracker->Post(264, text, 0);
}

// The api and tracker references are read after the body has run, since the body is what sets
// them. A return of 0 means that nothing was thrown; on that path the output is left as it is, and
// closing it is up to the body.
uint32_t Protected(VORT::User::CProcessTracker*& tracker, const std::shared_ptr<IRasterOps>& api,
                   uint32_t& outputRasterId, const char* sourceBaseName, const std::function<void()>& body)
{
    uint32_t result = 0;
    try
    {
        body();
        return 0;
    }
    catch (const VORT::System::CVORTException& e)
    {
        result = HandleFailure(tracker, e);
    }
    catch (...)
    {
        result = HandleUnexpected(tracker, sourceBaseName);
    }
    // The API object may still be null if the body failed while creating it. The message has been
    // posted by then, so the original failure is reported before the discard begins.
    if (api)
        api->CloseRaster(outputRasterId, RasterCloseFlags::kDiscard, 0);
    // Forgets the id so that later code cannot use the discarded raster.
    outputRasterId = kNoId;
    return result;
}

// Called from within a protected body, because a failed close is thrown. The inner block ends the
// step scope before the completion message is posted, which places that message outside the
// closing stage.
void CloseOutputPhase(VORT::User::CProcessTracker* tracker, const std::shared_ptr<IRasterOps>& api,
                      uint32_t& outputRasterId, RasterCloseFlags flags, int32_t trackerId,
                      int32_t completionMessage, const std::u16string& stageText)
{
    {
        ProcessStepScope scope(tracker, stageText.empty() ? RasterGetProgressMsg(40518) : stageText);
        if (const int r = api->CloseRaster(outputRasterId, flags, trackerId))
            VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
        // From here on the output is finished. Clearing the id keeps a later failure in the same
        // body from handing it to the discard close in Protected.
        outputRasterId = kNoId;
        // The answer is ignored on purpose: the output is already closed, so a stop arriving now
        // does not turn the run into a cancelled one.
        MarkPhaseDone(tracker);
    }
    PostInformation(tracker, RasterGetProgressMsg(completionMessage));
}

} // namespace RunFrame
