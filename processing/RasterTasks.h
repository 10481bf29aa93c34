// Task bases: every product operation runs as one task object on the caller's stack. The run
// frame (API object, tracker, weighted phases, per-tile polling, the two failure handlers and
// the failure close of the output) is shared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/ProcessingContext.h"
#include "processing/ProcessingTypes.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessTracker.h"

class IRasterProcessingTask
{
public:
    virtual unsigned Run() = 0;

protected:
    ~IRasterProcessingTask() = default;
};

class CRasterSingleIOProcessingTask : public IRasterProcessingTask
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
    virtual ~CRasterSingleIOProcessingTask();
    virtual unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api);

    int32_t GetTrackerId() const { return trackerId; }

protected:
    // Creates the task's API object, finds (or has the host create) its tracker, gives the
    // current stage the phase weights (none when empty), posts the start notice (when not 0) and,
    // when asked, runs the common validation; a failing step is thrown.
    VORT::User::CProcessTracker* StartRun(const std::vector<double>& weights, bool validate = true,
                                          int32_t startNotice = 0);
    // The whole protected frame of a Run: StartRun, then the body, whose answer is the result;
    // failures become result codes and the output (if any) is discarded.
    unsigned RunProtected(const char* sourceBaseName, const std::vector<double>& weights,
                          const std::function<uint32_t(VORT::User::CProcessTracker*)>& body,
                          bool validate = true, int32_t startNotice = 0);

    const char16_t* inputPath;
    const char16_t* outputPath;
    const char16_t* driverName;
    const char16_t* operationName;
    int32_t trackerId;
    RasterOutputOptions options;
    std::shared_ptr<IRasterOpsFactory> factory;
    ProcessingContext* context;

    // Handles of the run; the destructor closes the input raster and releases both descriptions.
    std::shared_ptr<IRasterOps> api;
    uint32_t inputRasterId = kNoId;
    uint32_t outputRasterId = kNoId;
    uint32_t inputInfoId = kNoId;
    uint32_t outputInfoId = kNoId;
};

class CRasterMultiInputProcessingTask : public IRasterProcessingTask
{
public:
    CRasterMultiInputProcessingTask(const char16_t* const* inputs, uint32_t inputCount,
                                    const char16_t* output, const char16_t* driver,
                                    const char16_t* operationName, int32_t trackerId,
                                    RasterCloseFlags closeFlags, const RasterCompressionOptions& compression,
                                    std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override { return 0; }
    virtual ~CRasterMultiInputProcessingTask();

protected:
    const char16_t* const* inputPaths;
    uint32_t inputCount;
    const char16_t* outputPath;
    const char16_t* driverName;
    const char16_t* operationName;
    int32_t trackerId;
    RasterCloseFlags closeFlags;
    RasterCompressionOptions compression;
    std::shared_ptr<IRasterOpsFactory> factory;
    ProcessingContext* context;
};

class CRasterInspectionAnalysisTask : public IRasterProcessingTask
{
public:
    CRasterInspectionAnalysisTask(const char16_t* input, uint32_t rasterCount, const char16_t* const* rasters,
                                  const char16_t* output, const char16_t* operationName, uint32_t filterCount,
                                  const FieldBandFilter* filters, int32_t trackerId,
                                  std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override { return 0; }
    virtual unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api);
    virtual ~CRasterInspectionAnalysisTask();

protected:
    const char16_t* inputPath;
    uint32_t rasterCount;
    const char16_t* const* rasterPaths;
    const char16_t* outputPath;
    const char16_t* driverName;
    const char16_t* operationName;
    int32_t trackerId;
    uint32_t fieldIndex = 0;
    uint32_t bandIndex = 0;
    uint32_t filterCount;
    const FieldBandFilter* filters;
    std::shared_ptr<IRasterOpsFactory> factory;
    ProcessingContext* context;
};

// Pieces of the run frame that every operation's Run shares.
namespace RunFrame
{
// Gives the tracker's current stage the relative weights of its coming phases.
void SetPhaseWeights(VORT::User::CProcessTracker* tracker, const std::vector<double>& weights);
// Marks the current phase complete; a pause or cancel holds the run here until it is answered.
void CompletePhase(VORT::User::CProcessTracker* tracker);
// Progress after a row of tiles; false when the run is to stop.
bool ReportRowProgress(VORT::User::CProcessTracker* tracker, uint64_t rowsDone, uint64_t rowsTotal,
                       int32_t percentMessage);
// The handlers at the end of Run: post the text of the code (and, for an unexpected failure,
// a detail entry) and return the code.
uint32_t HandleFailure(VORT::User::CProcessTracker* tracker, const VORT::System::CVORTException& e);
uint32_t HandleUnexpected(VORT::User::CProcessTracker* tracker, const char* sourceBaseName);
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
