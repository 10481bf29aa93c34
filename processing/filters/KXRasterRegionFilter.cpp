/*
 * Applies a threshold-driven region filter to the selected continuous and classified fields of one
 * raster and writes the result to a new raster. Run refuses a threshold out of range, then opens
 * the input, lets CreateDestinationRaster choose the bands and make the output, and lets Algorithm
 * fill it tile by tile. That order is required: Algorithm reads the selection and the output info
 * which CreateDestinationRaster leaves in members. Each tile is read with a border as wide as the
 * threshold, so the threshold sets the tile size, the memory per worker and the way threads are
 * shared out.
 */
#include "processing/filters/KXRasterRegionFilter.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "processing/filters/FilterKernels.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/Parallel.h"
#include "vort/user/ProcessStepScope.h"

namespace RegionFilter
{
namespace
{
// The memory the workers' tiles may take together.
constexpr uint64_t kTileBudget = uint64_t(2) << 30;
} // namespace

// ---- the operation ----

CKXRasterRegionFilter::CKXRasterRegionFilter(const char16_t* input, const char16_t* output,
                                             const char16_t* driver, int32_t t,
                                             std::shared_ptr<IRasterOpsFactory> fac,
                                             const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"Filter", tracker, std::move(fac), opts),
      threshold(t)
{
    validation = TaskValidation{};
}

// Gives the side of the square tiles. A threshold of 100 needs at least 256, since (200 + 255) /
// 256 is 1; a threshold of 1000 needs 2048. The threshold is capped before it is doubled, so the
// product cannot wrap for a huge argument.
uint32_t CKXRasterRegionFilter::TileSide(uint32_t blockWidth, uint32_t blockHeight, uint32_t threshold)
{
    // The larger block side counts because the tile is square. A side reported as 0 is taken as
    // 1024.
    const uint32_t side = std::max(blockWidth ? blockWidth : 1024u, blockHeight ? blockHeight : 1024u);
    // A threshold of 1000 padded a tile of 256 cells to 2256 a side: 77 times the tile's cells went
    // through every pass. Tiles of twice the threshold (in steps of 256) pad to 4 times at most.
    const uint32_t least = (std::min(threshold, kMaxThreshold) * 2 + 255) / 256 * 256;
    // The limit of 1024 holds only for the size taken from the raster's blocks. The threshold's
    // minimum may exceed it: blocks of 256 with a threshold of 1000 give tiles of 2048.
    return std::max(std::clamp(side, 256u, 1024u), least);
}

// The cast in the first test also catches negative thresholds: -1 becomes 4294967295. Algorithm
// relies on this when it casts the threshold to unsigned again and uses it as a border width.
unsigned CKXRasterRegionFilter::Run()
{
    // Refused before anything is made or posted.
    if (static_cast<uint32_t>(threshold) > kMaxThreshold)
        return kParameterOutOfRange;
    // One share of the progress for each of the four phases: open, create, filter, close. They add
    // up to 1, so a new phase needs a share of its own and the others must shrink.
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
                // CreateDestinationRaster and Algorithm both look up input fields through this
                // info, so it must exist before either is called.
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
                CreateDestinationRaster();
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40655));
                Algorithm();
                RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40705);
            return 0u;
        });
}

// Prepares the output in two stages: everything that describes it goes into an info first, then
// the raster is created from that info and the class records are copied across.
void CKXRasterRegionFilter::CreateDestinationRaster()
{
    uint32_t fieldCount = 0;
    // Fills the selection that the rest of the task runs on. From here output field f stands for
    // input field selection[f].fieldIndex, and output band k for bandIndices[k]; calls on the
    // input and on the output must not mix the two numberings.
    ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId, inputInfoId,
                                            &outputInfoId, options.fieldBands, &fieldCount, &selection,
                                            ProcessingUtils::IsContinuousOrClassifiedField);
    if (selection.empty())
        VORT_THROW(kNoFilterableField);
    KX_CHECK(ProcessingUtils::DeriveInfo(outputInfoId, api));
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    for (uint32_t f = 0; f < selection.size(); ++f)
        KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, f, options.compression, 1, 1));

    const std::u16string driver = driverName ? driverName : u"";
    bool hasClassified = false;
    classified.assign(selection.size(), false);
    // This loop ends before CreateRaster, so an unsuitable field or driver stops the task with no
    // output raster created.
    for (uint32_t f = 0; f < selection.size(); ++f)
    {
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, selection[f].fieldIndex, &field));
        if (field->fieldType == RasterFieldClassified)
            hasClassified = classified[f] = true;
        else if (field->fieldType != RasterFieldContinuous)
            VORT_THROW(kNoFilterableField);
        // Only the two drivers with class tables of their own carry classified fields.
        if (hasClassified && driver != u"KX_Relievo_GRC" && driver != u"KX_MRR")
            VORT_THROW(kDriverRefusesClasses);
        if (classified[f])
            KX_CHECK(CopyFieldTableDefinition(api, inputInfoId, outputInfoId, selection[f].fieldIndex, f));
    }
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
    // The table definitions had to be in the info before the raster was created from it. The
    // records go from raster to raster, so they can only follow once the output exists.
    for (uint32_t f = 0; f < selection.size(); ++f)
        if (classified[f])
        {
            uint32_t records = 0;
            KX_CHECK(CopyFieldTableRecords(api, inputRasterId, outputRasterId, selection[f].fieldIndex, f,
                                           &records));
        }
    KX_CHECK(api->ReleaseInfo(outputInfoId));
    // Cleared at once, so that a failure in the next call does not leave the member naming an info
    // already released.
    outputInfoId = kNoId;
    // Read back from the created raster, so the band types Algorithm compares are those the output
    // really has, not those that were asked for.
    KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId, trackerId));
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &info));
    info->titleState = 2;
}

void CKXRasterRegionFilter::Algorithm()
{
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    uint32_t blockWidth = 0, blockHeight = 0;
    KX_CHECK(ProcessingUtils::GetBlockItrParams(inputRasterId, &blockWidth, &blockHeight, api));
    const uint32_t side = TileSide(blockWidth, blockHeight, static_cast<uint32_t>(threshold));
    const uint32_t workers = std::max<uint32_t>(1, VORT::System::HardwareThreadCount());
    const uint64_t padded =
        uint64_t(side + 2 * uint64_t(threshold)) * uint64_t(side + 2 * uint64_t(threshold));
    // One slot per worker, declared outside the field loop so that a worker's scratch is kept from
    // one field to the next.
    std::vector<std::unique_ptr<CPassScratch>> scratch(workers);
    std::mutex scratchMutex;
    for (uint32_t f = 0; f < selection.size(); ++f)
    {
        const uint32_t s = selection[f].fieldIndex;
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, s, &field));
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.columns = field->columnCount;
        loop.rows = field->rowCount;
        loop.blockWidth = side;
        loop.blockHeight = side;
        // Must agree with the padded size computed above, or the memory estimate below no longer
        // matches the tiles that are read.
        loop.halo = threshold;
        loop.percentMessage = 40693;
        const auto& bands = selection[f].bandIndices;
        std::vector<uint32_t> wideSources; // per band: Int64 or UInt64 for 64-bit integers
        uint64_t tiles = 0, passes = 0;
        for (uint32_t k = 0; k < bands.size(); ++k)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(inputInfoId, s, bands[k], &band));
            const uint32_t type = ProcessingUtils::IsWideDataType(band->dataType) ? KXRASDataTypes::Real64
                                                                                  : KXRASDataTypes::Real32;
            BlockLoop::CInput in;
            in.rasterId = inputRasterId;
            in.field = s;
            in.band = bands[k];
            in.dataType = type;
            loop.inputs.push_back(in);
            // 64-bit integers go through the regions as doubles, which must hold them, and are
            // written as the integers they are, not through GDAL's conversion of a double.
            BandInfo* written = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, f, k, &written));
            const bool wideInteger = WideIntegers::IsWideIntegerType(band->dataType);
            // Inputs, outputs and this list are appended to once per band in the same order, so
            // one index b serves all three in the worker.
            wideSources.push_back(wideInteger ? band->dataType : 0);
            // The block is declared as a 64-bit integer only if the created band kept the source's
            // type; otherwise the loop receives floating-point cells.
            loop.outputs.push_back(BlockLoop::COutput{
                outputRasterId, f, k, wideInteger && written->dataType == band->dataType ? band->dataType : type});
            // A worker holds every band's padded tile as read and its tile as written, and for the
            // band it filters the codes, the labels and the union-find of the padded tile.
            const uint64_t bytes = type == KXRASDataTypes::Real64 ? 8 : 4;
            // A maximum, because a worker filters one band at a time and reuses the pass memory.
            // One Real32 band with tiles of 1024 and a threshold of 100 has 1224 x 1224 padded
            // cells at 12 bytes, 17978112 bytes.
            passes = std::max(passes, padded * (bytes + 4 + 4));
            // A sum, because the tiles of all bands are held together; the extra byte per cell is
            // the validity. The same example adds 12733760 bytes, so the budget allows 69 workers
            // before the thread count limits them. A tile larger than the whole budget still gets
            // one worker.
            tiles += (padded + uint64_t(side) * side) * (bytes + 1);
        }
        // As many workers as their tiles fit in the budget.
        loop.workerLimit = static_cast<uint32_t>(
            std::clamp<uint64_t>(kTileBudget / std::max<uint64_t>(tiles + passes, 1), 1, workers));
        const uint32_t t = static_cast<uint32_t>(threshold);
        // A large threshold makes large tiles, fewer than the cores: the cores no tile takes go
        // to the passes of the tiles.
        const uint64_t tileCount = ((uint64_t(field->columnCount) + side - 1) / side) *
                                   ((uint64_t(field->rowCount) + side - 1) / side);
        // With 16 threads, 6 tiles and a worker limit of 7, each tile gets 16 / 6 = 2 threads; a
        // single tile gets all 16.
        const uint32_t tileThreads = static_cast<uint32_t>(
            std::max<uint64_t>(1, workers / std::clamp<uint64_t>(tileCount, 1, loop.workerLimit)));
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           CPassScratch local;
                           CPassScratch* mine = &local;
                           if (w.worker < scratch.size())
                           {
                               // The lock covers only the creation of the slot. The scratch is
                               // then used without it, which requires that no two blocks run at
                               // once under the same worker number.
                               std::lock_guard<std::mutex> lock(scratchMutex);
                               if (!scratch[w.worker])
                                   scratch[w.worker] = std::make_unique<CPassScratch>();
                               mine = scratch[w.worker].get();
                           }
                           // Set for every block, because the scratch outlives the field and the
                           // thread count is worked out per field.
                           mine->threads = tileThreads;
                           const std::function<void()> poll = [&w] { w.Poll(); };
                           try
                           {
                               for (size_t b = 0; b < w.inputs.size(); ++b)
                               {
                                   const BlockLoop::CBlock& i = w.inputs[b];
                                   BlockLoop::CBlock& o = w.outputs[b];
                                   // A double holds every integer only up to 2^53:
                                   // 9007199254740993 would come back as 9007199254740992. Such a
                                   // tile is refused instead of being written with altered values.
                                   if (wideSources[b] && !KXFilter::WideIntegersHeldExactly(i))
                                   {
                                       // Clears every band's output, including bands of this tile
                                       // already filtered, so the tile fails as a whole.
                                       for (BlockLoop::CBlock& each : w.outputs)
                                           each.data = nullptr;
                                       w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                                       return;
                                   }
                                   if (i.dataType == KXRASDataTypes::Real64)
                                       FilterBlock(i.Values<double>(), i.validity, i.width, i.height, i.halo,
                                                   t, o.Values<double>(), o.validity, *mine, poll);
                                   else
                                       FilterBlock(i.Values<float>(), i.validity, i.width, i.height, i.halo,
                                                   t, o.Values<float>(), o.validity, *mine, poll);
                                   // Until here an integer output block has held doubles, which
                                   // take the same 8 bytes per cell. The conversion works in
                                   // place, so it must come after the filter has written the
                                   // block.
                                   if (WideIntegers::IsWideIntegerType(o.dataType))
                                       WideIntegers::DoublesToWideIntegers(o.data, o.validity,
                                                                           size_t(o.width * o.height), o.dataType);
                               }
                           }
                           catch (const std::bad_alloc&)
                           {
                               VORT_THROW(RESULT_OUT_OF_MEMORY);
                           }
                       });
    }
}

} // namespace RegionFilter
