/*
 * Copies the chosen fields and bands of a raster to an output with new cell sizes. Run opens the
 * input, derives an output description from it, lets PreCreateProcess fill in cell sizes and
 * dimensions, creates the output from that description, and then has PostCreateProcess copy tables
 * and Algorithm move the cells. The steps share the raster and info ids and the selection, whose
 * position i is the output field number while its fieldIndex is the source one, so their order is
 * fixed.
 */
#include "processing/resample/KXRasterResample.h"

#include <algorithm>

#include "host/utility/RasterUtility.h"
#include "processing/resample/ResampledBands.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;

CKXRasterResample::CKXRasterResample(const char16_t* input, const char16_t* output, const char16_t* driver,
                                     double sx, double sy, int32_t m, bool f,
                                     std::shared_ptr<IRasterOpsFactory> fac, const RasterOutputOptions& opts,
                                     int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"Resample", tracker, std::move(fac), opts),
      cellSizeX(sx), cellSizeY(sy), method(m), flag(f ? 1 : 0)
{
    validation = TaskValidation{};
}

unsigned CKXRasterResample::Run()
{
    return RunProtected(
        "KXRasterResample", {0.01, 0.01, 0.68, 0.3},
        [&](VORT::User::CProcessTracker* tracker)
        {
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // sizes; both values are divisors in PreCreateProcess.
            if (!(cellSizeX > 0) || !(cellSizeY > 0))
                VORT_THROW(RESULT_INVALID_CELL_SIZE);
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker);
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId,
                                                         tracker ? tracker->GetCallbackId() : 0));
                uint32_t fieldCount = 0;
                // Fills selection, which the three later steps walk, and outputInfoId, which
                // PreCreateProcess edits.
                ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId,
                                                        inputInfoId, &outputInfoId, options.fieldBands,
                                                        &fieldCount, &selection, nullptr);
                // Has to come before CreateRaster, which takes the dimensions, cell sizes and
                // compression from outputInfoId.
                PreCreateProcess();
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
                // Needs outputRasterId, so it can only follow the creation.
                PostCreateProcess();
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40517));
                Algorithm();
                RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40549);
            return 0u;
        });
}

int CKXRasterResample::PreCreateProcess()
{
    RasterInfo* inputInfo = nullptr;
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    ProcessingUtils::DeriveInfo(outputInfoId, api);
    // Running maxima over the fields: the output has one row and column count, so it takes the
    // largest that any selected field asks for.
    int64_t R = 0, C = 0;
    for (uint32_t i = 0; i < selection.size(); ++i)
    {
        const uint32_t s = selection[i].fieldIndex;
        double sx = 0, sy = 0;
        // Cell size is read per source field, since fields of one raster may differ in it while
        // sharing the row and column counts.
        KX_CHECK(api->GetCellSize(inputRasterId, s, 0, &sx, &sy));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, i, &field));
        field->cellSizeX.kind = 1;
        field->cellSizeX.value = cellSizeX;
        field->cellSizeY.kind = 1;
        field->cellSizeY.value = cellSizeY;
        KX_CHECK(ProcessingUtils::SetFieldCompression(api, outputInfoId, i, options.compression));
        uint32_t bands = 0;
        api->GetBandCount(outputInfoId, i, &bands);
        for (uint32_t j = 0; j < bands; ++j)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, i, j, &band));
            band->bandOption = options.compression.bandOption;
            band->bandOptionState = 1;
        }
        selectedBandCount += bands;
        // Keeps the ground extent and rounds to the nearest whole cell: 100 rows of size 10
        // resampled to 30 give 33.33 + 0.5, cut to 33 rows.
        const int64_t rows =
            static_cast<int64_t>(sy / cellSizeY * static_cast<double>(inputInfo->rowCount) + 0.5);
        const int64_t columns =
            static_cast<int64_t>(sx / cellSizeX * static_cast<double>(inputInfo->columnCount) + 0.5);
        R = std::max(R, rows);
        C = std::max(C, columns);
        // A new cell more than twice the field's extent rounds to no cells: 1 row of 10 at size 30
        // gives 0.33 + 0.5, cut to 0. The test is on the maxima so far, so it is the first field
        // that must yield at least one cell each way.
        if (R <= 0 || C <= 0)
            VORT_THROW(RESULT_INVALID_CELL_SIZE);
    }
    // Set only after the loop, when the maxima cover every selected field; Algorithm reads these
    // counts back as the size of its block loop.
    outputInfo->rowCount = static_cast<uint64_t>(R);
    outputInfo->columnCount = static_cast<uint64_t>(C);
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    return 0;
}

int CKXRasterResample::PostCreateProcess()
{
    ProcessingUtils::GetTaskTracker(trackerId, api);
    for (uint32_t i = 0; i < selection.size(); ++i)
    {
        const uint32_t s = selection[i].fieldIndex;
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, s, &field));
        // Only classified and palette fields have their table records copied here. The source is
        // addressed by s and the destination by i, which differ as soon as a field is left out or
        // reordered.
        if (field->fieldType == RasterFieldClassified || field->fieldType == RasterFieldImagePalette)
            KX_CHECK(ProcessingUtils::CopyFieldTableRecordsForDriver(api, inputRasterId, outputRasterId,
                                                                     inputInfoId, kNoId, driverName, s, i));
    }
    return 0;
}

int CKXRasterResample::Algorithm()
{
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    for (uint32_t i = 0; i < selection.size(); ++i)
    {
        const uint32_t s = selection[i].fieldIndex;
        FieldInfo* source = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, s, &source));
        const bool image = source->fieldType == RasterFieldImage;
        // A fresh loop for each field, holding all its bands, so the bands of a field are
        // processed in one run over the blocks.
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
        // Every field runs over the full output size, even one whose own extent would have needed
        // fewer cells.
        loop.columns = static_cast<int64_t>(outputInfo->columnCount);
        loop.rows = static_cast<int64_t>(outputInfo->rowCount);
        loop.fullBlocks = true;
        loop.alignToOutputTiles = true;
        loop.percentMessage = 40700;
        const auto& bands = selection[i].bandIndices;
        for (uint32_t j = 0; j < bands.size(); ++j)
        {
            BandInfo* sourceBand = nullptr;
            KX_CHECK(api->GetBandInfo(inputInfoId, s, bands[j], &sourceBand));
            // A flagged source band is not added to the loop. Since j still advances, the bands
            // after it keep their output positions.
            if (sourceBand->flag != 0)
                continue;
            // Nearest moves each complex cell whole; the other rules weigh or order the cells,
            // which takes one number a cell and would drop the imaginary part.
            if (method != 0 && ProcessingUtils::IsComplexDataType(sourceBand->dataType))
                VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
            // Each band moves in its own cell type (packed colour for an image), so that no wide
            // integer or double is squeezed through a 32-bit float.
            uint32_t dataType = 32;
            if (!image)
            {
                BandInfo* targetBand = nullptr;
                // Looked up by j, the position in the selection, not by bands[j]: with source
                // bands 2 and 5 selected, band 5 is output band 1. The type comes from the output
                // description, so it is the type the cells are stored in.
                KX_CHECK(api->GetBandInfo(outputInfoId, i, j, &targetBand));
                dataType = targetBand->dataType;
            }
            // Only queues the band; the cells move when BlockLoop::Run is called after the last
            // band. The stored flag is passed inverted, so a constructor argument of true arrives
            // here as false.
            ResampledBands::Add(loop, inputRasterId, s, bands[j], outputRasterId, i, j, dataType, method,
                                flag == 0, true);
        }
        BlockLoop::Run(loop, BlockLoop::PassInputs);
    }
    return 0;
}
