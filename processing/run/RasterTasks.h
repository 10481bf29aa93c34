// Task bases: every product operation runs as one task object on the caller's stack. The run
// frame (API object, tracker, weighted phases, per-tile polling, the two failure handlers and
// the failure close of the output) is shared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingContext.h"
#include "processing/run/ProcessingTypes.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessTracker.h"

class IRasterProcessingTask
{
public:
    virtual unsigned Run() = 0;

protected:
    ~IRasterProcessingTask() = default;
};

// What the common validation of a task checks before its body runs. Each task states its own in
// its constructor (`validation = {...}`); the checks run in this order: the operation name, the
// inputs, then (when `output`) the output path, then (when `driver`) the driver name.
struct TaskValidation
{
    // false: the task checks its own arguments (its ValidateCommonInputParameters override or
    // its body); the common checks are skipped.
    bool common = true;
    // The output path is compared with the inputs as files and probed for writing.
    bool output = true;
    // An output path must be given (otherwise it is checked only when one is given).
    bool outputRequired = true;
    // A driver name must be given.
    bool driver = true;
    // Analysis: the list of rasters to inspect must be given and each must exist.
    bool rasters = true;
    // What the output is made of: every file of it is compared with every file of the inputs.
    OutputKind outputKind = OutputKind::Raster;
};

// The run frame shared by every task base: the API object, the tracker, weighted phases, the
// declared validation, the two failure handlers and the failure close of the output.
class CRasterTaskFrame : public IRasterProcessingTask
{
public:
    CRasterTaskFrame(const char16_t* output, const char16_t* driver, const char16_t* operationName,
                     int32_t trackerId, std::shared_ptr<IRasterOpsFactory> factory);
    CRasterTaskFrame(const CRasterTaskFrame&) = delete;
    CRasterTaskFrame& operator=(const CRasterTaskFrame&) = delete;
    virtual ~CRasterTaskFrame();

    // The checks the task declared; 0 or the result code of the first failing one.
    virtual unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) = 0;

    int32_t GetTrackerId() const { return trackerId; }
    const TaskValidation& GetValidation() const { return validation; }

protected:
    // Creates the task's API object, finds (or has the host create) its tracker, gives the
    // current stage the phase weights (none when empty) and posts the start notice (when not 0);
    // a failing step is thrown.
    VORT::User::CProcessTracker* StartRun(const std::vector<double>& weights, int32_t startNotice = 0);
    // The whole protected frame of a Run: StartRun, then (when asked and declared) the common
    // validation, then the body, whose answer is the result; failures become result codes and
    // the output (if any) is discarded. A missing input (20117) or an output that cannot be
    // created (20107) is posted with the path it concerns.
    unsigned RunProtected(const char* sourceBaseName, const std::vector<double>& weights,
                          const std::function<uint32_t(VORT::User::CProcessTracker*)>& body,
                          bool validate = true, int32_t startNotice = 0);
    // The files the task reads (its inputs, then tableInputs): the one a 20117 names is among them.
    virtual std::vector<const char16_t*> InputFiles() const { return tableInputs; }

    const char16_t* outputPath;
    const char16_t* driverName;
    const char16_t* operationName;
    int32_t trackerId;
    std::shared_ptr<IRasterOpsFactory> factory;
    ProcessingContext* context;
    TaskValidation validation;
    // Tables the task reads besides its inputs (clip to polygons: the regions), declared in its
    // constructor: the output probe compares the output with every file of each of them.
    std::vector<const char16_t*> tableInputs;

    // Handles of the run; the destructor releases the output description.
    std::shared_ptr<IRasterOps> api;
    uint32_t outputRasterId = kNoId;
    uint32_t outputInfoId = kNoId;
};

class CRasterSingleIOProcessingTask : public CRasterTaskFrame
{
public:
    CRasterSingleIOProcessingTask(const char16_t* input, const char16_t* output,
                                  const char16_t* operationName, int32_t trackerId,
                                  std::shared_ptr<IRasterOpsFactory> factory);
    // A task that writes an output with the caller's driver and the caller's whole options block.
    CRasterSingleIOProcessingTask(const char16_t* input, const char16_t* output, const char16_t* driver,
                                  const char16_t* operationName, int32_t trackerId,
                                  std::shared_ptr<IRasterOpsFactory> factory,
                                  const RasterOutputOptions& options);
    unsigned Run() override { return 0; }
    ~CRasterSingleIOProcessingTask() override;
    unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) override;
    std::vector<const char16_t*> InputFiles() const override;

protected:
    const char16_t* inputPath;
    RasterOutputOptions options;

    // The destructor closes the input raster and releases its description.
    uint32_t inputRasterId = kNoId;
    uint32_t inputInfoId = kNoId;
};

class CRasterMultiInputProcessingTask : public CRasterTaskFrame
{
public:
    CRasterMultiInputProcessingTask(const char16_t* const* inputs, uint32_t inputCount,
                                    const char16_t* output, const char16_t* driver,
                                    const char16_t* operationName, int32_t trackerId,
                                    RasterCloseFlags closeFlags, const RasterCompressionOptions& compression,
                                    std::shared_ptr<IRasterOpsFactory> factory);
    // A task that writes an output with the caller's driver and the caller's whole options block.
    CRasterMultiInputProcessingTask(const char16_t* const* inputs, uint32_t inputCount,
                                    const char16_t* output, const char16_t* driver,
                                    const char16_t* operationName, int32_t trackerId,
                                    std::shared_ptr<IRasterOpsFactory> factory,
                                    const RasterOutputOptions& options);
    unsigned Run() override { return 0; }
    ~CRasterMultiInputProcessingTask() override;
    // Every input given and present, then the output and driver checks.
    unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) override;
    std::vector<const char16_t*> InputFiles() const override;

protected:
    const char16_t* const* inputPaths;
    uint32_t inputCount;
    RasterCloseFlags closeFlags;
    RasterCompressionOptions compression;
    RasterOutputOptions options;
};

class CRasterInspectionAnalysisTask : public CRasterTaskFrame
{
public:
    CRasterInspectionAnalysisTask(const char16_t* input, uint32_t rasterCount, const char16_t* const* rasters,
                                  const char16_t* output, const char16_t* operationName, uint32_t filterCount,
                                  const FieldBandFilter* filters, int32_t trackerId,
                                  std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override { return 0; }
    unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) override;
    std::vector<const char16_t*> InputFiles() const override;
    ~CRasterInspectionAnalysisTask() override;

protected:
    const char16_t* inputPath;
    uint32_t rasterCount;
    const char16_t* const* rasterPaths;
    uint32_t fieldIndex = 0;
    uint32_t bandIndex = 0;
    uint32_t filterCount;
    const FieldBandFilter* filters;
};

// Pieces of the run frame that every operation's Run shares.
namespace RunFrame
{
// Gives the tracker's current stage the relative weights of its coming phases.
void SetPhaseWeights(VORT::User::CProcessTracker* tracker, const std::vector<double>& weights);
// Marks the current phase complete; a pause or cancel holds the run here until it is answered.
void CompletePhase(VORT::User::CProcessTracker* tracker);
// After the run's output was committed (moved into place): the phase is marked complete, but a
// stop that comes now no longer ends the run, which reports what it wrote.
void CompletePhaseAfterCommit(VORT::User::CProcessTracker* tracker);
// Whether a stop or terminate was asked for (a pause is not waited out here).
bool StopRequested(VORT::User::CProcessTracker* tracker);
// The stop check an output writer asks while it writes and just before it commits: a stop before
// the commit leaves what stood at the output and ends the run with 20003.
std::function<bool()> StopCheck(VORT::User::CProcessTracker* tracker);
// Progress after a row of tiles; false when the run is to stop.
bool ReportRowProgress(VORT::User::CProcessTracker* tracker, uint64_t rowsDone, uint64_t rowsTotal,
                       int32_t percentMessage);
// The handlers at the end of Run: post the text of the code (and, for an unexpected failure,
// a detail entry) and return the code.
uint32_t HandleFailure(VORT::User::CProcessTracker* tracker, const VORT::System::CVORTException& e);
// The path a failure concerns, as the text posted beside the code's: for 20117 the first of
// `inputs` that does not exist, for 20107 the output (and its folder when that is missing); empty
// for other codes and when no such path is found.
std::u16string PathOfFailure(uint32_t code, const std::vector<const char16_t*>& inputs,
                             const char16_t* output);
// Called in a handler of any exception: memory that could not be had (std::bad_alloc) answers 20300
// with its text; anything else 20000 with a detail entry.
uint32_t HandleUnexpected(VORT::User::CProcessTracker* tracker, const char* sourceBaseName);
// In a handler: the result code of the exception being handled (20300 for std::bad_alloc, the
// code of a system exception, else 20000).
uint32_t CodeOfCurrentException();
// Posts a kind-264 text.
void PostInformation(VORT::User::CProcessTracker* tracker, const std::u16string& text);
// The protected block of a Run: the body's failures become result codes through the two
// handlers, after which the output (if any) is closed with the failure form and forgotten.
uint32_t Protected(VORT::User::CProcessTracker*& tracker, const std::shared_ptr<IRasterOps>& api,
                   uint32_t& outputRasterId, const char* sourceBaseName, const std::function<void()>& body);
// The closing phase: notice, stage 40518 (or the given stage text), the close with the task's flags (a
// failure is thrown and the output id kept, so that the failure close still discards it), then the completion
// message.
void CloseOutputPhase(VORT::User::CProcessTracker* tracker, const std::shared_ptr<IRasterOps>& api,
                      uint32_t& outputRasterId, RasterCloseFlags flags, int32_t trackerId,
                      int32_t completionMessage, const std::u16string& stageText = std::u16string());
} // namespace RunFrame
