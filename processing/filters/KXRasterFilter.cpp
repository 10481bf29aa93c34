#include "processing/filters/KXRasterFilter.h"

#include <algorithm>
#include <new>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/filters/FilterKernels.h"
#include "processing/filters/KXRasterRegionFilter.h"
#include "processing/filters/KernelFile.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using namespace KXFilter;

namespace
{
bool NameIs(const char16_t* name, const char16_t* expected)
{
    return name && std::u16string(name) == expected;
}
} // namespace

CKXRasterFilter::CKXRasterFilter(const char16_t* input, const char16_t* output, const char16_t* driver,
                                 std::shared_ptr<IRasterOpsFactory> fac, const RasterOutputOptions& opts,
                                 int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"Filter", tracker, std::move(fac), opts)
{
    validation = TaskValidation{};
}

CKXRasterFilter::~CKXRasterFilter() = default;

uint32_t CKXRasterFilter::RunGeneralFilter(uint32_t rows, uint32_t columns, const double* weights,
                                           int32_t mode, uint32_t parameter)
{
    kernelRows = int32_t(rows);
    kernelColumns = int32_t(columns);
    kernel = weights;
    if (const uint32_t code = CheckFilterArguments(rows, columns, weights, mode, parameter))
        return code;
    // A weight that is not a number or infinite would write NaN into every cell as if it were a
    // value: such a kernel is refused, wherever it came from.
    std::vector<double> scaled;
    if (mode == FilterMode::Kernel && !uniformKernel)
    {
        try
        {
            if (const uint32_t code = CheckKernelWeights(rows, columns, weights, scaled))
                return code;
        }
        catch (const std::bad_alloc&)
        {
            return RESULT_OUT_OF_MEMORY;
        }
        if (!scaled.empty())
            kernel = scaled.data();
    }
    if (mode == FilterMode::Region)
    {
        // The region filter is an operation of its own; the statistic slot reaches it with a
        // threshold of 0.
        RegionFilter::CKXRasterRegionFilter region(inputPath, outputPath, driverName, int32_t(parameter),
                                                   factory, options, trackerId);
        return region.Run();
    }
    return RunProtected(
        "KXRasterFilter", {0.01, 0.01, 0.63, 0.35},
        [&](VORT::User::CProcessTracker* tracker)
        {
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker);
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId,
                                                         tracker ? tracker->GetCallbackId() : 0));
                bool hasClassified = false;
                CreateDestinationRaster(hasClassified, mode);
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40655));
                FilterFields(tracker, mode);
                RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40705);
            return 0u;
        });
}

bool CKXRasterFilter::ComputesFromRealValues(int32_t mode) const
{
    if (mode == FilterMode::StandardDeviation)
        return true;
    if (mode != FilterMode::Kernel || uniformKernel || !kernel)
        return false;
    // The weights summed as the kernel rules sum them (single precision, in list order).
    float sum = 0;
    for (size_t e = 0; e < size_t(kernelRows) * size_t(kernelColumns); ++e)
        sum += static_cast<float>(kernel[e]);
    return sum == 0;
}

void CKXRasterFilter::CreateDestinationRaster(bool& hasClassified, int32_t mode)
{
    const bool continuousOnly = mode >= 0 && mode <= FilterMode::StandardDeviation;
    uint32_t fieldCount = 0;
    ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId, inputInfoId,
                                            &outputInfoId, options.fieldBands, &fieldCount, &selection,
                                            continuousOnly ? ProcessingUtils::IsContinuousField
                                                           : ProcessingUtils::IsContinuousOrClassifiedField);
    if (selection.empty())
        VORT_THROW(continuousOnly ? RESULT_NO_CONTINUOUS_FIELD : RESULT_NO_FILTERABLE_FIELD);
    KX_CHECK(ProcessingUtils::DeriveInfo(outputInfoId, api));
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    for (uint32_t f = 0; f < selection.size(); ++f)
        KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, f, options.compression, 1, 1));

    hasClassified = false;
    std::vector<bool> classified(selection.size(), false);
    for (uint32_t f = 0; f < selection.size(); ++f)
    {
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, selection[f].fieldIndex, &field));
        if (field->fieldType == RasterFieldClassified)
        {
            if (continuousOnly)
                VORT_THROW(RESULT_NO_CONTINUOUS_FIELD);
            hasClassified = true;
            classified[f] = true;
        }
        else if (field->fieldType != RasterFieldContinuous)
            VORT_THROW(RESULT_NO_FILTERABLE_FIELD);
        // Every window rule sums, orders or counts values: complex cells have no one number.
        ProcessingUtils::RefuseComplexBands(api, inputInfoId, selection[f].fieldIndex);
        const bool grc = NameIs(driverName, u"KX_Relievo_GRC");
        if (grc && continuousOnly)
            VORT_THROW(RESULT_DRIVER_FIELD_MODE);
        if (!grc && !NameIs(driverName, u"KX_MRR") && hasClassified)
            VORT_THROW(RESULT_DRIVER_FIELD_MODE);
        if (classified[f])
            KX_CHECK(CopyFieldTableDefinition(api, inputInfoId, outputInfoId, selection[f].fieldIndex, f));
    }

    for (uint32_t f = 0; f < selection.size(); ++f)
    {
        if (mode == FilterMode::Majority && !hasClassified && selection[f].bandIndices.size() > 1)
        {
            FieldInfo* field = nullptr;
            KX_CHECK(api->GetFieldInfo(outputInfoId, f, &field));
            field->multiBandFlag = 1;
            field->multiBandFlagState = 2;
        }
        if (ComputesFromRealValues(mode))
        {
            uint32_t bands = 0;
            KX_CHECK(api->GetBandCount(outputInfoId, f, &bands));
            for (uint32_t b = 0; b < bands; ++b)
            {
                BandInfo* band = nullptr;
                KX_CHECK(api->GetBandInfo(outputInfoId, f, b, &band));
                // A sum of the real values of integer cells is no integer either.
                const bool real = mode == FilterMode::StandardDeviation || band->transformState;
                if (real && band->dataType != KXRASDataTypes::Real32 &&
                    band->dataType != KXRASDataTypes::Real64)
                {
                    band->dataType = KXRASDataTypes::Real32;
                    band->dataTypeState = 2;
                    band->secondaryDataType = KXRASDataTypes::Real32;
                    band->secondaryDataTypeState = 2;
                }
            }
        }
    }

    // A standard deviation is not a value of the input: a uniform window's 0 is a result.
    if (mode == FilterMode::StandardDeviation)
        KX_CHECK(ProcessingUtils::PreferCarriedNodata(outputInfoId, api));
    // Their unit stays the input's (a spread of heights in metres).
    if (ComputesFromRealValues(mode))
        KX_CHECK(ProcessingUtils::DropBandTransforms(outputInfoId, api, true));
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
    if (!kernelFilePath.empty())
        if (const uint32_t same =
                ProcessingUtils::CheckOutputFilesAgainst(api, outputRasterId, {kernelFilePath}))
            VORT_THROW(same); // the output would overwrite the kernel file
    for (uint32_t f = 0; f < selection.size(); ++f)
        if (classified[f])
            KX_CHECK(CopyFieldTableRecords(api, inputRasterId, outputRasterId, selection[f].fieldIndex, f,
                                           nullptr));

    api->ReleaseInfo(outputInfoId); // a description: releasing cannot fail in a way that matters here
    outputInfoId = kNoId;
    KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId, 0));
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &info));
    info->titleState = 2;
}

namespace
{
// The padded input blocks of one worker's loop may take this much memory at most; a window whose
// blocks take more is refused before anything is read, and the workers are as many as fit.
constexpr uint64_t kWindowBlockBudget = uint64_t(2) << 30;

// Blocks of whole output tiles, as many across and up as make a block four halos wide (up to
// 1024 cells), where the loop takes the output's tiles as they are: a window of 401 x 401 over
// tiles of 512 read and summed 3.2 times a block's cells, over blocks of 1024 1.9 times. A block
// size the caller chose is kept.
void WidenBlocks(BlockLoop::CLoop& l)
{
    if (l.blockWidth || l.blockHeight)
        return;
    const BlockLoop::CLayout layout = BlockLoop::LayoutOf(l);
    auto widen = [&](uint32_t side) -> uint32_t
    {
        const uint64_t limit = std::max<uint64_t>(side, 1024);
        uint64_t k = (uint64_t(4) * uint64_t(l.halo) + side - 1) / std::max<uint32_t>(side, 1);
        k = std::clamp<uint64_t>(k, 1, std::max<uint64_t>(1, limit / std::max<uint32_t>(side, 1)));
        return uint32_t(side * k);
    };
    l.blockWidth = widen(layout.blockWidth);
    l.blockHeight = widen(layout.blockHeight);
}

// A side of the cells a worker holds for a block of `side` cells with `halo` read only inside a
// raster of `extent` cells (the block itself at most).
uint64_t HeldSide(uint32_t side, int64_t halo, int64_t extent)
{
    return uint64_t(std::min<int64_t>(int64_t(side) + 2 * halo, std::max<int64_t>(extent, side)));
}

// Fails the block for a 64-bit integer a double would change; none of its outputs is written.
void RefuseBlock(BlockLoop::CBlockWork& w)
{
    for (BlockLoop::CBlock& out : w.outputs)
        out.data = nullptr;
    w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
}

// `wideSources`: per input, the type of a band of 64-bit integers it reads (0 for any other);
// `bandModes`: per input, the window statistic its bare cells take (the mode, or the other end
// of the order for a band whose scale reverses it).
template <class T>
void RunMode(const BlockLoop::CLoop& loop, int32_t mode, uint32_t kernelRows, uint32_t kernelColumns,
             const double* kernel, bool uniform, const std::vector<uint32_t>& wideSources,
             const std::vector<int32_t>& bandModes)
{
    if (mode == FilterMode::Kernel)
    {
        VORT::User::CProcessTracker* tracker = loop.tracker;
        const std::function<void()> poll = [tracker]
        {
            if (tracker && !tracker->CanContinue())
                VORT_THROW(RESULT_CANCELLED);
        };
        if (uniform)
        {
            // A box reaching past the field from every cell averages what one just covering it
            // does; its factors are made only that long (a window of 2^32 - 5 cells across took
            // all memory for them).
            kernelRows = uint32_t(std::min<int64_t>(kernelRows, 2 * std::max<int64_t>(loop.rows - 1, 0) + 1));
            kernelColumns =
                uint32_t(std::min<int64_t>(kernelColumns, 2 * std::max<int64_t>(loop.columns - 1, 0) + 1));
        }
        CKernelOffsets k = uniform ? UniformKernelFactors(kernelRows, kernelColumns)
                                   : KernelFactors(kernelRows, kernelColumns, kernel, poll);
        // Weighted sums run a block at a time over whole rows (the loop still owns the tiles,
        // the halo and the threads), so that the inner loops are straight array sweeps.
        BlockLoop::CLoop l = loop;
        l.halo = std::max(k.rowHalo, k.columnHalo);
        if (!(SumsByFactors<T>(k) && kernelRows % 2 == 1 && kernelColumns % 2 == 1))
            ListOffsets(k, kernelRows, kernelColumns, kernel, poll); // summed by its list
        else
        {
            // A separable kernel sees only the raster's cells: rows and columns of it further from
            // the centre than the field reaches weigh nothing but cells without value, so they are
            // cut before any block is read (a 4001 x 4001 mean of a raster of 2000 read blocks of
            // 16 million cells).
            k.rowReach = std::min<int64_t>(k.rowHalo, std::max<int64_t>(loop.rows - 1, 0));
            k.columnReach = std::min<int64_t>(k.columnHalo, std::max<int64_t>(loop.columns - 1, 0));
            l.halo = std::max(k.rowReach, k.columnReach);
            // The halo is read only inside the raster: a window reaching past it costs what one
            // that just covers it costs.
            l.clipHalo = true;
            WidenBlocks(l);
            const BlockLoop::CLayout layout = BlockLoop::LayoutOf(l);
            const uint64_t heldWidth = HeldSide(layout.blockWidth, l.halo, loop.columns);
            const uint64_t held = heldWidth * HeldSide(layout.blockHeight, l.halo, loop.rows);
            // The held cells, and the sums of the columns of its rows, for every band.
            const uint64_t sums = heldWidth * layout.blockHeight * 2 * 3 * sizeof(double);
            const uint64_t perWorker =
                (held * (sizeof(T) + 1) * 2 + sums) * std::max<size_t>(1, loop.inputs.size());
            l.workerLimit = uint32_t(std::max<uint64_t>(1, kWindowBlockBudget / perWorker));
            if (loop.workerLimit)
                l.workerLimit = std::min(l.workerLimit, loop.workerLimit);
        }
        l.ruleFillsOutputs = true; // KernelBlock sets every output cell
        std::vector<CKernelScratch> scratch(VORT::System::HardwareThreadCount() + 1);
        BlockLoop::Run(l,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           CKernelScratch& s = scratch[std::min<size_t>(w.worker, scratch.size() - 1)];
                           const std::function<void()> poll = [&w] { w.Poll(); };
                           for (size_t o = 0; o < w.outputs.size(); ++o)
                           {
                               if (wideSources[o] && !WideIntegersHeldExactly(w.inputs[o]))
                               {
                                   RefuseBlock(w);
                                   return;
                               }
                               KernelBlock<T>(w.inputs[o], w.outputs[o], k, s, poll);
                               const uint32_t written = w.outputs[o].dataType;
                               if (WideIntegers::IsWideIntegerType(written))
                                   WideIntegers::DoublesToWideIntegers(
                                       w.outputs[o].data, w.outputs[o].validity,
                                       size_t(w.outputs[o].width * w.outputs[o].height), written);
                           }
                       });
        return;
    }
    // The statistics see only the raster's cells: a window reaching further than the field's
    // size covers nothing more, so it is cut to what it can cover before any block is read.
    const int64_t rowHalo = std::min<int64_t>(kernelRows / 2, std::max<int64_t>(loop.rows - 1, 0));
    const int64_t columnHalo = std::min<int64_t>(kernelColumns / 2, std::max<int64_t>(loop.columns - 1, 0));
    BlockLoop::CLoop l = loop;
    l.halo = std::max(rowHalo, columnHalo);
    l.ruleFillsOutputs = true; // StatisticBlock sets every output cell
    uint64_t perWorker = 0;
    if (mode == FilterMode::StandardDeviation)
    {
        // Sums over a box, as the mean: the halo is read only inside the raster.
        l.clipHalo = true;
        WidenBlocks(l);
        const BlockLoop::CLayout layout = BlockLoop::LayoutOf(l);
        const uint64_t heldWidth = HeldSide(layout.blockWidth, l.halo, loop.columns);
        const uint64_t held = heldWidth * HeldSide(layout.blockHeight, l.halo, loop.rows);
        const uint64_t sums = heldWidth * layout.blockHeight * 4 * sizeof(double);
        perWorker = (held * (sizeof(T) + 1) * 2 + sums) * std::max<size_t>(1, loop.inputs.size());
    }
    else
    {
        const BlockLoop::CLayout layout = BlockLoop::LayoutOf(l);
        const uint64_t padded =
            uint64_t(layout.blockWidth + 2 * l.halo) * uint64_t(layout.blockHeight + 2 * l.halo);
        perWorker = padded * (sizeof(T) + 1) * 4 * std::max<size_t>(1, loop.inputs.size());
    }
    if (perWorker > kWindowBlockBudget)
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    l.workerLimit = uint32_t(std::max<uint64_t>(1, kWindowBlockBudget / perWorker));
    if (loop.workerLimit)
        l.workerLimit = std::min(l.workerLimit, loop.workerLimit);
    std::vector<CStatisticScratch> scratch(VORT::System::HardwareThreadCount() + 1);
    BlockLoop::Run(l,
                   [&](BlockLoop::CBlockWork& w)
                   {
                       CStatisticScratch& s = scratch[std::min<size_t>(w.worker, scratch.size() - 1)];
                       const std::function<void()> poll = [&w] { w.Poll(); };
                       for (size_t o = 0; o < w.outputs.size(); ++o)
                       {
                           if (WideIntegers::IsWideIntegerType(w.inputs[o].dataType))
                           {
                               WideIntegerStatisticBlock(bandModes[o], w.inputs[o], w.outputs[o], rowHalo,
                                                         columnHalo, s, poll);
                               continue;
                           }
                           // A deviation of 64-bit integers is a double of its own, but its sums
                           // hold the integers only below 2^53.
                           if (wideSources[o] && !WideIntegersHeldExactly(w.inputs[o]))
                           {
                               RefuseBlock(w);
                               return;
                           }
                           StatisticBlock<T>(bandModes[o], w.inputs[o], w.outputs[o], rowHalo, columnHalo, s,
                                             poll);
                       }
                   });
}
} // namespace

void CKXRasterFilter::FilterFields(VORT::User::CProcessTracker* tracker, int32_t mode)
{
    for (uint32_t f = 0; f < selection.size(); ++f)
    {
        const uint32_t s = selection[f].fieldIndex;
        int64_t gc0 = 0, gr0 = 0, gc1 = 0, gr1 = 0;
        KX_CHECK(api->GetGridExtent(inputRasterId, s, 0, &gc0, &gr0, &gc1, &gr1));
        int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        KX_CHECK(api->GridCellToCell(inputRasterId, s, 0, gc0, gr0, &c0, &r0));
        KX_CHECK(api->GridCellToCell(inputRasterId, s, 0, gc1, gr1, &c1, &r1));
        if (c1 <= c0 || r1 <= r0)
            continue;
        int64_t oc = 0, orow = 0;
        KX_CHECK(api->ConvertCell(inputRasterId, s, outputRasterId, f, c0, r0, &oc, &orow));

        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.firstColumn = c0;
        loop.firstRow = r0;
        loop.columns = c1 - c0;
        loop.rows = r1 - r0;
        // Blocks of the output's tile size, lined up with its file tiles, so that each tile is
        // written once and straight to the file.
        loop.blockWidth = blockWidth;
        loop.blockHeight = blockHeight;
        loop.alignToOutputTiles = true;
        loop.percentMessage = 40693;
        bool wide = false;
        const auto& bands = selection[f].bandIndices;
        // 64-bit integer bands: the minimum, maximum and majority are taken among the integers
        // themselves; the other modes compute in doubles (WideIntegersHeldExactly) and their
        // results are written as the integers they round to, not through GDAL's conversion.
        std::vector<uint32_t> wideIntegers(bands.size(), 0);
        const bool picks =
            mode == FilterMode::Minimum || mode == FilterMode::Maximum || mode == FilterMode::Majority;
        // The minimum and maximum keep the bare cells: where a negative scale reverses what they
        // mean, the least value is the largest cell.
        std::vector<int32_t> bandModes(bands.size(), mode);
        for (uint32_t j = 0; j < bands.size(); ++j)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(inputInfoId, s, bands[j], &band));
            wide |= ProcessingUtils::IsWideDataType(band->dataType);
            if (WideIntegers::IsWideIntegerType(band->dataType))
                wideIntegers[j] = band->dataType;
            if (ProcessingUtils::ReversesOrder(*band) &&
                (mode == FilterMode::Minimum || mode == FilterMode::Maximum))
                bandModes[j] = mode == FilterMode::Minimum ? FilterMode::Maximum : FilterMode::Minimum;
        }
        const uint32_t type = wide ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32;
        for (uint32_t j = 0; j < bands.size(); ++j)
        {
            BandInfo* written = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, f, j, &written));
            const bool writtenWide = wideIntegers[j] && written->dataType == wideIntegers[j];
            BlockLoop::CInput in;
            in.rasterId = inputRasterId;
            in.field = s;
            in.band = bands[j];
            in.dataType = wideIntegers[j] && picks && writtenWide ? wideIntegers[j] : type;
            if (ComputesFromRealValues(mode))
                BlockLoop::TakeTransform(in, *api, inputInfoId);
            loop.inputs.push_back(in);
            BlockLoop::COutput out;
            out.rasterId = outputRasterId;
            out.field = f;
            out.band = j;
            out.dataType = writtenWide ? wideIntegers[j] : type;
            out.columnOffset = oc - c0;
            out.rowOffset = orow - r0;
            loop.outputs.push_back(out);
        }
        if (wide)
            RunMode<double>(loop, mode, uint32_t(kernelRows), uint32_t(kernelColumns), kernel, uniformKernel,
                            wideIntegers, bandModes);
        else
            RunMode<float>(loop, mode, uint32_t(kernelRows), uint32_t(kernelColumns), kernel, uniformKernel,
                           wideIntegers, bandModes);
    }
    if (tracker)
        tracker->UpdateProgressPercent(1.0, 40693, false);
}

uint32_t CKXRasterFilter::RunMeanFilter(uint32_t rows, uint32_t columns)
{
    // Odd sides are summed over a box, whose weights, all 1, need not be made: a window of 4001 x
    // 4001 took 128 MB for them and seconds to make and scan, more than the raster's cells.
    if (rows % 2 == 1 && columns % 2 == 1 && uint64_t(rows) * columns >= 2)
    {
        static constexpr double kOne = 1.0;
        uniformKernel = true;
        const uint32_t rc = RunGeneralFilter(rows, columns, &kOne, FilterMode::Kernel, 0);
        uniformKernel = false;
        return rc;
    }
    try
    {
        const std::vector<double> weights = MeanKernel(rows, columns);
        return RunGeneralFilter(rows, columns, weights.data(), FilterMode::Kernel, 0);
    }
    catch (const std::bad_alloc&)
    {
        return RESULT_OUT_OF_MEMORY;
    }
}

uint32_t CKXRasterFilter::RunGaussianFilter(uint32_t rows, uint32_t columns, bool gaussian, double sigma)
{
    try
    {
        std::vector<double> weights;
        if (const uint32_t code = GaussianKernel(rows, columns, gaussian, sigma, weights))
            return code;
        return RunGeneralFilter(rows, columns, weights.data(), FilterMode::Kernel, 0);
    }
    catch (const std::bad_alloc&)
    {
        return RESULT_OUT_OF_MEMORY;
    }
}

uint32_t CKXRasterFilter::RunKernelFileFilter(const char16_t* kernelFile)
{
    if (!kernelFile)
        return RESULT_NULL_ARGUMENT;
    if (!*kernelFile)
        return RESULT_INVALID_ARGUMENT;
    try
    {
        FilterKernel* record = nullptr;
        std::string why;
        const bool read = ReadFilterKernelFile(VORT::File::ToNativePath(kernelFile).c_str(), &record, &why);
        const std::unique_ptr<FilterKernel, void (*)(FilterKernel*)> owned(record, FreeFilterKernel);
        if (!read)
        {
            // The code's text says only that the file cannot be read: the posted text names the
            // file and what is wrong with it (missing, or the line and key that stop the reading).
            const std::u16string text =
                u"'" + std::u16string(kernelFile) + u"': " + VORT::StringUtils::Utf8ToWide(why);
            return RunProtected(
                "KXRasterFilter", {},
                [&](VORT::User::CProcessTracker*) -> uint32_t {
                    throw VORT::System::CVORTException(1032, RESULT_KERNEL_FILE_UNREADABLE, text,
                                                       VORT_ERROR_LOCATION());
                },
                false);
        }
        std::vector<double> weights = KernelWeights(*record);
        kernelFilePath = kernelFile;
        return RunGeneralFilter(uint32_t(record->rows), uint32_t(record->columns), weights.data(),
                                FilterMode::Kernel, 0);
    }
    catch (const std::bad_alloc&)
    {
        return RESULT_OUT_OF_MEMORY;
    }
}
