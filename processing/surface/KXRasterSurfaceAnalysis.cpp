#include "processing/surface/KXRasterSurfaceAnalysis.h"

#include <cmath>

#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/surface/SurfaceKernels.h"
#include "vort/user/ProcessStepScope.h"

namespace
{
constexpr uint32_t kNoContinuousField = 30038;

// Stage text, percent message and completion message of each analysis.
struct CMessages
{
    int32_t stage, percent, completion;
};
constexpr CMessages kMessages[3] = {{40687, 40695, 40688}, {40689, 40696, 40690}, {40683, 40697, 40684}};
} // namespace

CRasterSurfaceAnalysis::CRasterSurfaceAnalysis(const char16_t* input, const char16_t* output,
                                               const char16_t* driver, double z, int32_t type,
                                               SurfaceAnalysisOptions surface,
                                               const RasterOutputOptions& opts, int32_t tracker,
                                               std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, output, driver, u"SurfaceAnalysis", tracker, std::move(fac), opts),
      analysisType(type), surfaceOptions(surface), zFactor(z)
{
    validation = TaskValidation{};
}

unsigned CRasterSurfaceAnalysis::Run()
{
    return RunProtected(
        "KXRasterSurfaceAnalysis", {0.01, 0.01, 0.01, 0.47, 0.5},
        [&](VORT::User::CProcessTracker* tracker)
        {
            // A z factor that is not a positive number (NaN included), or an analysis that is not
            // one of the three, is refused before anything is opened.
            if (!(zFactor > 0) || !std::isfinite(zFactor))
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            if (analysisType < 0 || analysisType > 2)
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            const CMessages& messages = kMessages[analysisType];
            {
                ProcessStepScope scope(tracker);
                RunFrame::PostInformation(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker);
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId,
                                                         tracker ? tracker->GetCallbackId() : 0));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker);
                CreateDestinationRaster();
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(messages.stage));
                RunAlgo(messages.percent);
                // The tile reports past 90 % set the progress without a message; this one tells
                // the user the analysis reached 100 %.
                if (tracker && !tracker->UpdateProgressPercent(1.0, messages.percent, false))
                    VORT_THROW(RESULT_CANCELLED);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::PostInformation(tracker, FormatResourceMessage(40685, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId,
                                       messages.completion);
            return 0u;
        });
}

void CRasterSurfaceAnalysis::CreateDestinationRaster()
{
    uint32_t fieldCount = 0;
    ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId, inputInfoId,
                                            &outputInfoId, options.fieldBands, &fieldCount, &selection,
                                            &ProcessingUtils::IsContinuousField);
    if (selection.empty())
        VORT_THROW(kNoContinuousField);
    // Slopes, aspects and curvatures are gradients of one height a cell: complex cells have none.
    for (const auto& selected : selection)
        ProcessingUtils::RefuseComplexBands(api, inputInfoId, selected.fieldIndex);
    KX_CHECK(ProcessingUtils::DeriveInfo(outputInfoId, api));
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    for (uint32_t k = 0; k < selection.size(); ++k)
    {
        KX_CHECK(ProcessingUtils::SetFieldCompression(api, outputInfoId, k, options.compression));
        uint32_t bands = 0;
        KX_CHECK(api->GetBandCount(outputInfoId, k, &bands));
        for (uint32_t j = 0; j < bands; ++j)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, k, j, &band));
            band->bandOption = options.compression.bandOption;
            band->bandOptionState = 1;
            band->dataType = KXRASDataTypes::Real32;
            band->dataTypeState = 2;
            band->secondaryDataType = KXRASDataTypes::Real32;
            band->secondaryDataTypeState = 2;
        }
    }
    // Slopes, aspects and curvatures are not heights: a flat cell's 0 is a result like any other.
    KX_CHECK(ProcessingUtils::PreferCarriedNodata(outputInfoId, api));
    // They are computed from the heights the cells mean (cell x scale + offset), in units of
    // their own.
    KX_CHECK(ProcessingUtils::DropBandTransforms(outputInfoId, api, false));
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
    api->ReleaseInfo(outputInfoId); // the description was only needed to create the raster
    outputInfoId = kNoId;
    KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId, trackerId));
}

namespace
{
// Every block of the loop through the row rules.
void RunBlocks(const BlockLoop::CLoop& loop, const SurfaceKernels::CParams& params)
{
    BlockLoop::Run(loop,
                   [&params](BlockLoop::CBlockWork& w)
                   {
                       for (size_t j = 0; j < w.inputs.size(); ++j)
                       {
                           const BlockLoop::CBlock& in = w.inputs[j];
                           BlockLoop::CBlock& out = w.outputs[j];
                           const float* values = in.Values<float>();
                           for (int64_t y = 0; y < w.block.height; ++y)
                           {
                               const SurfaceKernels::CRowWindow window{
                                   values + in.Index(-1, y - 1),  values + in.Index(-1, y),
                                   values + in.Index(-1, y + 1),  in.validity + in.Index(-1, y - 1),
                                   in.validity + in.Index(-1, y), in.validity + in.Index(-1, y + 1)};
                               const int64_t c = y * w.block.width;
                               SurfaceKernels::ComputeRow(params, window, w.block.width,
                                                          out.Values<float>() + c, out.validity + c);
                           }
                       }
                   });
}
} // namespace

void CRasterSurfaceAnalysis::RunAlgo(int32_t percentMessage)
{
    SurfaceKernels::CParams params;
    params.analysis = static_cast<SurfaceKernels::Analysis>(analysisType);
    params.curvature = static_cast<SurfaceKernels::Curvature>(surfaceOptions.curvatureType);
    params.percent = surfaceOptions.slopeUnits != 0;
    params.zFactor = zFactor;
    for (uint32_t k = 0; k < selection.size(); ++k)
    {
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, k, &field));
        params.cellX = field->cellSizeX.value;
        params.cellY = field->cellSizeY.value;
        if (!(params.cellX > 0) || !(params.cellY > 0) || !std::isfinite(params.cellX) ||
            !std::isfinite(params.cellY))
            VORT_THROW(RESULT_INVALID_CELL_SIZE);
        int64_t columns = 0, rows = 0;
        KX_CHECK(api->GetRasterSize(outputRasterId, k, 0, &columns, &rows));

        // The halo form of the block loop: every input block comes with the ring of cells around
        // it (invalid outside the raster), and each output row is computed from three input rows
        // by a rule that runs on vector registers.
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
        loop.columns = columns;
        loop.rows = rows;
        loop.halo = 1;
        loop.ruleFillsOutputs = true; // every output cell gets its value and validity
        loop.percentMessage = percentMessage;
        const auto& bands = selection[k].bandIndices;
        for (uint32_t j = 0; j < bands.size(); ++j)
        {
            BlockLoop::CInput in;
            in.rasterId = inputRasterId;
            in.field = selection[k].fieldIndex;
            in.band = bands[j];
            in.dataType = KXRASDataTypes::Real32;
            BlockLoop::TakeTransform(in, *api, inputInfoId);
            loop.inputs.push_back(in);
            loop.outputs.push_back(BlockLoop::COutput{outputRasterId, k, j, KXRASDataTypes::Real32});
        }
        try
        {
            RunBlocks(loop, params);
        }
        catch (const std::bad_alloc&)
        {
            VORT_THROW(RESULT_OUT_OF_MEMORY); // a block's buffers could not be had
        }
    }
}
