/*
 * Computes statistics of the raster cells inside each region of a table, for one field and band of
 * one or more rasters, and writes them to a new table. Run reads the regions once, then has
 * ComputeGridPolygonStats handle one raster after another. That method carries the rings into the
 * raster's coordinate system, gathers cell values per region in parallel blocks, and turns them
 * into one record per region. The table is written only after the last raster, from all records
 * together. If that write fails, Run compares file identities to decide whether the file at the
 * output path is to be removed.
 */
#include "processing/inspect/PolygonInspection.h"
#include "processing/inspect/PointInspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/utility/RasterUtility.h"
#include "processing/files/CompanionFiles.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/algorithm/tpip/tpip.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace SU = VORT::StringUtils;
using VORT::Algorithm::tpip::CTPIP2D;

namespace
{

// Raised when the regions cannot be read from the table, and also when a block of the raster
// cannot be read and the raster does not skip unreadable cells.
constexpr uint32_t kRegionsUnreadable = 20103;
constexpr uint32_t kNoRegion = 40014;

// These two hold the values set for testing, for the whole process. Zero means no override, so
// storing zero brings the defaults back.
std::atomic<uint64_t> g_exactLimit{0};
std::atomic<uint32_t> g_blockSide{0};
// Default width and height of a block in cells; a full block has 262,144 of them. Smaller blocks
// give more merging, larger ones need more memory per worker.
constexpr uint32_t kBlockSide = 512;

// The identity of the file at a path (device and inode), to tell afterwards whether the file
// there is still the one that was there before.
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// An empty path or a failed stat gives an identity that does not exist. A file rewritten in place
// keeps its inode and counts as the same file; one moved over it from elsewhere counts as another.
FileIdentity IdentityOf(const std::u16string& path)
{
    FileIdentity id;
    struct stat st;
    if (!path.empty() && ::stat(VORT::File::ToNativePath(path).c_str(), &st) == 0)
        id = {true, st.st_dev, st.st_ino};
    return id;
}

// A region's cells gathered over one block, in the order the block holds them.
template <class T> struct BlockRegions
{
    // Entry s of `ids` names the candidate whose cells are in entry s of `regions`, so both grow
    // together. In the merged answer `ids` stays empty and `regions` is indexed by candidate.
    std::vector<uint32_t> ids;
    std::vector<RegionStatistics::BasicAccumulator<T>> regions;
};

} // namespace

CRasterPolygonInspection::CRasterPolygonInspection(const char16_t* input, uint32_t count,
                                                   const char16_t* const* rasters, uint32_t field,
                                                   const PolygonStatisticFlags* statistics,
                                                   const char16_t* output, uint32_t band, int32_t tracker,
                                                   std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterInspectionAnalysisTask(input, count, rasters, output, u"PolygonInspection", 0, nullptr, tracker,
                                    std::move(fac))
{
    fieldIndex = field;
    bandIndex = band;
    // A null pointer leaves `selectionGiven` false, which ValidateInputs later reports as no
    // statistic selected; the constructor itself raises nothing for it.
    if (statistics)
    {
        selection = *statistics;
        selectionGiven = true;
    }
}

CRasterPolygonInspection::~CRasterPolygonInspection() = default;

void CRasterPolygonInspection::SetExactLimitForTesting(uint64_t limit)
{
    g_exactLimit.store(limit);
}

void CRasterPolygonInspection::SetBlockSideForTesting(uint32_t side)
{
    g_blockSide.store(side);
}

// Returns a code instead of throwing, zero when the inputs pass; Run throws the code. At least one
// statistic must be selected.
uint32_t CRasterPolygonInspection::ValidateInputs() const
{
    if (!selectionGiven ||
        std::none_of(std::begin(selection.flags), std::end(selection.flags), [](bool f) { return f; }))
        return RESULT_NO_STATISTIC_SELECTED;
    // Refuses by extension, ignoring case, before a raster is opened. Null entries are passed over
    // here. The type of the field itself is checked once the raster is open.
    for (uint32_t i = 0; rasterPaths && i < rasterCount; ++i)
        if (rasterPaths[i] && SU::EqualsNoCase(VORT::File::GetFileExtension(rasterPaths[i]), u".grc"))
            return RESULT_FIELD_NOT_CONTINUOUS;
    return 0;
}

unsigned CRasterPolygonInspection::Run()
{
    // What stands at the output before the run: only a table this run wrote is removed on failure.
    const std::u16string outputTab =
        outputPath ? VORT::File::FindFileIgnoringCase(ProcessingUtils::TextOrEmpty(outputPath)) : u"";
    // Taken before the run starts, because the write may replace the file and the comparison at
    // the end needs the earlier state. If no file is found under any spelling, the path is used as
    // given.
    const FileIdentity before =
        IdentityOf(outputTab.empty() ? ProcessingUtils::TextOrEmpty(outputPath) : outputTab);
    // Set only when the table write itself fails. A run that ends earlier, for example on an
    // unreadable raster, never touches what stands at the output path.
    bool writeFailed = false;
    const unsigned code = RunProtected(
        "KXRasterAnalysis", {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (const uint32_t v = ValidateInputs())
                VORT_THROW(v);
            PointInspection::RefuseOutputTouchingInputs(outputPath, inputPath, rasterPaths, rasterCount, api);
            // One weight per stage, in the order the stages are entered: reading the regions, each
            // raster, writing the table. Two rasters give 0.1, 0.35, 0.35 and 0.2. A stage added
            // below needs its weight here at the same position.
            std::vector<double> weights{0.1};
            for (uint32_t i = 0; i < rasterCount; ++i)
                weights.push_back(0.7 / rasterCount);
            weights.push_back(0.2);
            RunFrame::SetPhaseWeights(tracker, weights);

            std::vector<AnalysisUtils::PolygonVertices> rings;
            std::vector<AnalysisUtils::DoubleRect> boxes;
            // Starts as an empty text and receives the table's coordinate system clause together
            // with the rings; it is passed on unchanged for each raster.
            char16_t clause[AnalysisUtils::FeatureSet::kClauseLength] = {};
            {
                VORT::User::ProcessStepScope stage(
                    tracker, FormatResourceMessage(40570, ProcessingUtils::TextOrEmpty(inputPath)));
                if (!AnalysisUtils::ReadPolygonsFromTable(inputPath, clause, rings, boxes))
                    VORT_THROW(kRegionsUnreadable);
                RunFrame::PostInformation(tracker, FormatResourceMessage(40571));
            }
            if (rings.empty())
                VORT_THROW(kNoRegion);

            std::vector<RasterInspectionResult> results;
            for (uint32_t i = 0; i < rasterCount; ++i)
            {
                // Each record carries the selected statistics as its flags from the start, and so
                // brings them along to RegionStatistics::Compute. The records are made anew for
                // each raster, so no result carries over from the one before.
                FeatureStatistics flagged;
                for (int s = 0; s < FeatureStatistics::kValueCount; ++s)
                    flagged.flags[s] = selection.flags[s];
                std::vector<FeatureStatistics> records(rings.size(), flagged);
                {
                    VORT::User::ProcessStepScope stage(
                        tracker, FormatResourceMessage(40562, ProcessingUtils::TextOrEmpty(rasterPaths[i])));
                    ComputeGridPolygonStats(tracker, rasterPaths[i], rings, clause, boxes, records);
                    results.emplace_back(VORT::File::GetFileTitle(rasterPaths[i]), records);
                    if (tracker)
                    {
                        tracker->SetProgress(static_cast<double>(i + 1) / rasterCount, true);
                        if (!tracker->CanContinue())
                            VORT_THROW(RESULT_CANCELLED);
                    }
                    RunFrame::PostInformation(
                        tracker, FormatResourceMessage(40563, ProcessingUtils::TextOrEmpty(rasterPaths[i])));
                }
            }
            {
                VORT::User::ProcessStepScope stage(
                    tracker, FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
                // A stop while the table is written (before it is moved into place) ends the run
                // with the old table; once it is in place the run reports it.
                if (!AnalysisUtils::WriteStatisticsTable(inputPath, outputPath, results,
                                                         AnalysisUtils::PolygonTable,
                                                         RunFrame::StopCheck(tracker)))
                {
                    // Set before the throw, since the cleanup after RunProtected has nothing else
                    // to tell a failed write from other errors.
                    writeFailed = true;
                    VORT_THROW(RunFrame::StopRequested(tracker) ? RESULT_CANCELLED
                                                                : RESULT_TABLE_NOT_WRITTEN);
                }
                RunFrame::PostInformation(tracker, FormatResourceMessage(40707));
            }
            return 0u;
        });
    if (writeFailed)
    {
        // The writer may have left a table it could not fill: that one goes, the caller's old
        // table (when the writer never replaced it) stays.
        const std::u16string now = VORT::File::FindFileIgnoringCase(ProcessingUtils::TextOrEmpty(outputPath));
        const FileIdentity after = IdentityOf(now);
        // A file that was not there before, or has another device or inode now, came from this run
        // and is deleted with its set. The same identity means the old table is still in place,
        // and it is kept.
        if (after.exists && (!before.exists || after.device != before.device || after.inode != before.inode))
            ProcessingUtils::DeleteTabFileSet(outputPath);
    }
    return code;
}

// Fills records[k] with the statistics of region k for one raster. Cells are gathered per
// candidate, a region whose box meets the raster, and moved to the region's own number at the end.
// `featureIndex` of each ring serves as that number, so it must be below the count of rings.
// Failures are thrown.
void CRasterPolygonInspection::ComputeGridPolygonStats(
    VORT::User::CProcessTracker* tracker, const char16_t* rasterPath,
    const std::vector<AnalysisUtils::PolygonVertices>& rings, const std::u16string& tableClause,
    const std::vector<AnalysisUtils::DoubleRect>& boxes, std::vector<FeatureStatistics>& records)
{
    // Weights of the three stages below: opening the raster, gathering the cells, and computing
    // the statistics.
    RunFrame::SetPhaseWeights(tracker, {0.1, 0.7, 0.2});
    HostHandles::CRasterHandle raster(api);
    {
        VORT::User::ProcessStepScope stage(
            tracker, FormatResourceMessage(40520, ProcessingUtils::TextOrEmpty(rasterPath)));
        KX_CHECK(api->OpenRaster(rasterPath, raster.Out(), 1, trackerId));
    }
    // Bands of 64-bit values are gathered in double, the others in single precision. A band past
    // the field's bands is refused below.
    uint32_t dataType = 0;
    // A failed query is not an error here. It leaves `wide` false, and the band is refused with
    // its proper code by ValidateBand further down.
    const bool wide = api->GetRasterBandDataType(raster.Get(), fieldIndex, bandIndex, &dataType) == 0 &&
                      ProcessingUtils::IsWideDataType(dataType);
    const bool wideInteger = wide && WideIntegers::IsWideIntegerType(dataType);
    // Minimum, maximum and mean are real numbers: complex cells would lose their imaginary parts.
    if (ProcessingUtils::IsComplexDataType(dataType))
        VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
    // The argument only carries the cell type. The body is compiled once for float and once for
    // double, and the choice is made at the end of the method.
    const auto inspect = [&](auto zero)
    {
        using T = decltype(zero);
        // One accumulator per region of the table, including those that miss the raster. These
        // stay empty and still pass through Compute, so their records are filled like the others.
        std::vector<RegionStatistics::BasicAccumulator<T>> regions(rings.size());
        {
            VORT::User::ProcessStepScope stage(
                tracker, FormatResourceMessage(40566, ProcessingUtils::TextOrEmpty(rasterPath)));
            int32_t fieldType = -1;
            // Catches the fields that the check of the extension lets through: any type other than
            // 3 is refused as not continuous.
            KX_CHECK(api->GetRasterFieldType(raster.Get(), fieldIndex, &fieldType));
            if (fieldType != 3)
                VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);
            HostHandles::CInfoHandle info(api);
            if (api->CreateRasterInfoFromRaster(raster.Get(), info.Out(), 0) != 0)
                VORT_THROW(RESULT_FIELD_INFO_FAILED);
            RasterInfo* rasterInfo = nullptr;
            KX_CHECK(api->GetRasterInfo(info.Get(), &rasterInfo));
            FieldInfo* field = nullptr;
            KX_CHECK(api->GetFieldInfo(info.Get(), fieldIndex, &field));
            ProcessingUtils::ValidateBand(api, info.Get(), fieldIndex,
                                          bandIndex); // 20010 thrown past the bands

            std::u16string rasterClause = PointInspection::RasterClause(*rasterInfo);
            std::u16string table = tableClause;
            SU::Trim(table);
            // One missing clause is tolerated. A raster without one takes the table's, with a
            // message; a table without one has its coordinates taken as the raster's own. Only
            // when both are missing does the run stop.
            if (rasterClause.empty() && table.empty())
                VORT_THROW(RESULT_NO_COORDSYS);
            if (rasterClause.empty())
            {
                if (tracker)
                    tracker->PostMessage(4104, 0, RasterGetProgressMsg(40915), VORT_ERROR_LOCATION(), 0);
                rasterClause = table;
            }
            std::string tableNarrow, rasterNarrow;
            if (!NarrowCoordSysClause(table, 511, tableNarrow) ||
                !NarrowCoordSysClause(rasterClause, 511, rasterNarrow))
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            // Stays null when the two systems are equivalent or the table names none, and the
            // vertices are then used as they are. Otherwise it leads from the table's system to
            // the raster's. It is given the addresses of both definitions, so they are kept in the
            // same scope.
            std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> transform;
            CoordSysDef tableSystem, rasterSystem;
            if (!table.empty() && !AreCoordSysClausesEquivalent(tableNarrow, rasterNarrow))
            {
                tableSystem.Parse(tableNarrow, std::string());
                rasterSystem.Parse(rasterNarrow, std::string());
                transform =
                    std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&tableSystem, &rasterSystem);
                if (!transform->valid)
                    VORT_THROW(RESULT_TRANSFORM_FAILED);
            }

            const double ox = ProcessingUtils::RationalToDouble(field->originX);
            const double oy = ProcessingUtils::RationalToDouble(field->originY);
            const double csx = ProcessingUtils::RationalToDouble(field->cellSizeX);
            const double csy = ProcessingUtils::RationalToDouble(field->cellSizeY);
            // Either cell size may be negative, so the ends are put in order. An origin y of 1000
            // with 50 rows of -10 gives an extent from 500 to 1000.
            const double ex1 = std::min(ox, ox + rasterInfo->columnCount * csx);
            const double ex2 = std::max(ox, ox + rasterInfo->columnCount * csx);
            const double ey1 = std::min(oy, oy + rasterInfo->rowCount * csy);
            const double ey2 = std::max(oy, oy + rasterInfo->rowCount * csy);

            // Candidates: regions whose box (of all their vertices, carried into the raster's system
            // when the systems differ) meets the raster's extent.
            struct Candidate
            {
                uint32_t region;
                std::vector<VORT::Algorithm::tpip::Point> ring;
                double x1, y1, x2, y2;
            };
            std::vector<Candidate> candidates;
            for (size_t k = 0; k < rings.size(); ++k)
            {
                const std::vector<AnalysisUtils::VertexPoint>& path = rings[k].path;
                // The table's box holds only without a transform. With one it is rebuilt from the
                // transformed vertices, since a box carried over by its corners need not enclose
                // the ring.
                double x1 = boxes[k].x1, y1 = boxes[k].y1, x2 = boxes[k].x2, y2 = boxes[k].y2;
                std::vector<VORT::Algorithm::tpip::Point> ring(path.size());
                for (size_t p = 0; p < path.size(); ++p)
                    ring[p] = {path[p].x, path[p].y};
                if (transform && !ring.empty())
                {
                    // The box starts inside out, so the first vertex sets all four sides.
                    x1 = y1 = 1e308;
                    x2 = y2 = -1e308;
                    for (VORT::Algorithm::tpip::Point& p : ring)
                    {
                        // One vertex that cannot be transformed ends the run; leaving it out would
                        // change the region's shape.
                        if (!transform->TransformPoint(p.x, p.y, p.x, p.y))
                            VORT_THROW(RESULT_TRANSFORM_FAILED);
                        x1 = std::min(x1, p.x), y1 = std::min(y1, p.y);
                        x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
                    }
                }
                // Boxes that merely touch the extent are kept, as the comparisons are strict.
                // Empty rings are dropped here.
                if (ring.empty() || ex1 > x2 || x1 > ex2 || ey1 > y2 || y1 > ey2)
                    continue;
                // Candidates are numbered afresh, so each keeps its region's number. If regions 0
                // and 2 meet the raster, region 2 is candidate 1.
                candidates.push_back(
                    {static_cast<uint32_t>(rings[k].featureIndex), std::move(ring), x1, y1, x2, y2});
            }

            // Rasters of this driver are treated as skipping unreadable cells whatever their own
            // setting is.
            const bool skipUnreadable =
                std::string(rasterInfo->driverName) == "KX_MRR" || api->GetSkipUnreadableCells(raster.Get());
            // Without a candidate no cell is read, and all regions go on to the statistics empty.
            if (!candidates.empty())
            {
                BlockLoop::CLoop loop;
                loop.api = api;
                loop.tracker = tracker;
                KX_CHECK(api->GridCellToCell(raster.Get(), fieldIndex, 0, 0, 0, &loop.firstColumn,
                                             &loop.firstRow));
                loop.columns = static_cast<int64_t>(rasterInfo->columnCount);
                loop.rows = static_cast<int64_t>(rasterInfo->rowCount);
                loop.percentMessage = 40566;
                loop.blockWidth = loop.blockHeight = g_blockSide.load() ? g_blockSide.load() : kBlockSide;
                BlockLoop::CInput in;
                in.rasterId = raster.Get();
                in.field = fieldIndex;
                in.band = bandIndex;
                in.dataType = std::is_same_v<T, double> ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32;
                in.columnOffset = loop.firstColumn;
                in.rowOffset = loop.firstRow;
                // Statistics of what the cells mean (cell x scale + offset).
                BlockLoop::TakeTransform(in, api);
                // 64-bit integers are read in their own type, so that a cell past 2^53 is seen
                // before it becomes a double; the transform is applied below, once checked.
                double wideScale = 1, wideOffset = 0;
                // Has to follow TakeTransform, which supplies the scale and offset that are moved
                // aside here. Leaving them in the input as well would apply them twice.
                if (wideInteger)
                {
                    wideScale = in.scale;
                    wideOffset = in.offset;
                    in.scale = 1;
                    in.offset = 0;
                    in.dataType = dataType;
                }
                loop.inputs.push_back(in);
                // The offset now sits in the input, so the loop counts its columns and rows from
                // zero. The block index and the cell centres below depend on this; the input had
                // to take its copy first.
                loop.firstColumn = loop.firstRow = 0;
                // Cell centres: the world centre of the first cell, a whole number of cells from it.
                double cx0 = 0, cy0 = 0;
                KX_CHECK(api->CellToWorld(raster.Get(), fieldIndex, 0, in.columnOffset + 0.5,
                                          in.rowOffset + 0.5, &cx0, &cy0));
                // With a first centre at x 1005 and cells of 10, a block that starts at column 512
                // has its first centre at 6125.
                auto firstCentre = [&](const BlockLoop::CRect& b)
                { return std::make_pair(cx0 + double(b.column) * csx, cy0 + double(b.row) * csy); };
                // A coarse index of the candidates' boxes by block, so that a block finds its regions
                // without looking at every one.
                const BlockLoop::CLayout layout = BlockLoop::LayoutOf(loop);
                // One list of candidate numbers per block, stored row of blocks after row of
                // blocks. It is filled before the loop starts and only read by the workers.
                std::vector<std::vector<uint32_t>> byBlock(static_cast<size_t>(layout.Count()));
                for (uint32_t k = 0; k < candidates.size(); ++k)
                {
                    const Candidate& c = candidates[k];
                    // Cells whose centres the box reaches.
                    const double cl = (std::min(c.x1, c.x2) - cx0) / csx,
                                 ch = (std::max(c.x1, c.x2) - cx0) / csx;
                    const double rl = (std::min(c.y1, c.y2) - cy0) / csy,
                                 rh = (std::max(c.y1, c.y2) - cy0) / csy;
                    // Rounded outwards and then limited to the grid. With a first centre at 1005
                    // and cells of 10, a box from 1012 to 1038 lies at 0.7 to 3.3 and gives
                    // columns 0 to 4, though only the centres of 1 to 3 are inside. The surplus
                    // does no harm, as the polygon test decides on each cell.
                    const int64_t c0 =
                        std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::min(cl, ch))));
                    const int64_t c1 = std::min<int64_t>(loop.columns - 1,
                                                         static_cast<int64_t>(std::ceil(std::max(cl, ch))));
                    const int64_t r0 =
                        std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::min(rl, rh))));
                    const int64_t r1 =
                        std::min<int64_t>(loop.rows - 1, static_cast<int64_t>(std::ceil(std::max(rl, rh))));
                    if (c0 > c1 || r0 > r1)
                        continue;
                    for (int64_t br = 0; br < layout.blockRows; ++br)
                        for (int64_t bc = 0; bc < layout.blockColumns; ++bc)
                        {
                            const BlockLoop::CRect b = layout.Block(loop, bc, br);
                            if (b.column > c1 || b.column + b.width - 1 < c0 || b.row > r1 ||
                                b.row + b.height - 1 < r0)
                                continue;
                            // A region that spans several blocks is listed in each of them; its
                            // parts are joined when the blocks are merged.
                            byBlock[static_cast<size_t>(br * layout.blockColumns + bc)].push_back(k);
                        }
                }
                // Turns a block back into its place in `byBlock`, allowing for a first column or
                // row of blocks of another size. With a first width of 100 and a block width of
                // 512, column 0 is in block 0, columns 100 to 611 in block 1, and column 612 in
                // block 2. It must agree with layout.Block, or a block would get another block's
                // regions.
                auto blockNumber = [&](const BlockLoop::CRect& b)
                {
                    const int64_t bc = b.column < layout.firstWidth
                                           ? 0
                                           : 1 + (b.column - layout.firstWidth) / layout.blockWidth;
                    const int64_t br = b.row < layout.firstHeight
                                           ? 0
                                           : 1 + (b.row - layout.firstHeight) / layout.blockHeight;
                    return static_cast<size_t>(br * layout.blockColumns + bc);
                };
                // Tells the loop which blocks need their cells at all; those without a candidate
                // have nothing to gather.
                loop.needsInput = [&](const BlockLoop::CRect& b, size_t)
                { return !byBlock[blockNumber(b)].empty(); };
                // Remembers why the loop was stopped, so that the handler below can report
                // unreadable cells rather than the loop's own error. It is atomic because the
                // callback may come from a worker.
                std::atomic<bool> unreadable{false};
                loop.onBlockFailure = [&](const BlockLoop::CBlockFailure&)
                {
                    // A block that cannot be read counts as null cells when the raster skips
                    // unreadable cells; otherwise the run fails once the loop has stopped.
                    if (!skipUnreadable)
                    {
                        unreadable = true;
                        return false;
                    }
                    return true;
                };

                // One engine per worker over the candidates' rings, listing every region of a cell.
                BlockLoop::CPerWorker<CTPIP2D> engines;
                auto engineOf = [&](uint32_t worker) -> CTPIP2D&
                {
                    return engines.Get(worker,
                                       [&]
                                       {
                                           auto made = std::make_unique<CTPIP2D>();
                                           // The blocks already share out the cores, so an engine
                                           // does not start further workers of its own.
                                           made->workerLimit = 1;
                                           // Regions may overlap, and a cell then counts for each
                                           // of them, so one answer per cell would not do.
                                           made->resultKind = CTPIP2D::ResultAllTags;
                                           // All candidates go in, not just those near one block,
                                           // so the engine can serve whichever block its worker
                                           // gets next. The number k comes back as the tag's id in
                                           // the cell lists.
                                           for (uint32_t k = 0; k < candidates.size(); ++k)
                                               if (!made->AddPolygon(candidates[k].ring, k, 0))
                                                   VORT_THROW(ProcessingResult::PolygonRefused);
                                           return made;
                                       });
                };

                BlockRegions<T> gathered;
                try
                {
                    // Each block gathers into a state of its own, so the workers need no lock
                    // while adding cells; the states are joined by the last function.
                    gathered = BlockLoop::Reduce<BlockRegions<T>>(
                        loop, [] { return BlockRegions<T>{}; },
                        [&](BlockRegions<T>& state, const BlockLoop::CBlockWork& work)
                        {
                            const BlockLoop::CRect& b = work.block;
                            const std::vector<uint32_t>& near = byBlock[blockNumber(b)];
                            if (near.empty())
                                return;
                            const auto [x0, y0] = firstCentre(b);
                            CTPIP2D& engine = engineOf(work.worker);
                            // The engine is reused from block to block, so the previous block's
                            // lists are dropped before the new grid is set.
                            engine.ClearResults();
                            engine.mode = CTPIP2D::ModeGridRows;
                            engine.originX = x0;
                            engine.originY = y0;
                            engine.stepX = csx;
                            engine.stepY = csy;
                            engine.columns = uint64_t(b.width);
                            engine.rows = uint64_t(b.height);
                            if (!engine.Process())
                                VORT_THROW(ProcessingResult::PointInPolygonFailed);
                            const BlockLoop::CBlock& cells = work.inputs[0];
                            // Every input is read as T but for a 64-bit integer, read in its own type.
                            const bool inT =
                                cells.dataType ==
                                (std::is_same_v<T, double> ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32);
                            if (cells.data && !inT && cells.dataType != KXRASDataTypes::Int64 &&
                                cells.dataType != KXRASDataTypes::UInt64)
                                VORT_THROW(ProcessingResult::PointInPolygonFailed);
                            // Null when the block has no data or holds 64-bit integers. Neither
                            // case reads through it below: without data no cell is valid, and the
                            // integers have branches of their own.
                            const T* values = cells.data && inT ? cells.Values<T>() : nullptr;
                            std::unordered_map<uint32_t, uint32_t> slotOf;
                            // Neighbouring cells often lie in the same region, and remembering the
                            // last one saves the map lookup. The starting value matches no
                            // candidate.
                            uint32_t lastRegion = UINT32_MAX, lastSlot = 0;
                            const int64_t count = b.width * b.height;
                            // The same index c addresses the engine's lists and the block's cells,
                            // which works because the engine is given the block's own width,
                            // height and first centre.
                            for (int64_t c = 0; c < count; ++c)
                            {
                                const uint64_t n = engine.cellLists.GetCount(uint64_t(c));
                                // A cell in no region is passed over before its value is looked
                                // at, so an integer too large for a double fails the run only if
                                // it lies inside a region.
                                if (n == 0)
                                    continue;
                                const VORT::Algorithm::tpip::PolygonTag* tags =
                                    engine.cellLists.GetEntries(uint64_t(c));
                                // A block without data makes all its cells null. They are still
                                // counted as nulls of their regions, not left out.
                                const bool valid = cells.data && cells.validity[c] == 1;
                                T v = T(0);
                                if (valid)
                                {
                                    // A 64-bit integer past 2^53 would be gathered as a double that
                                    // may be another number (a minimum, a mode no cell holds): refused,
                                    // as the other reports refuse it.
                                    bool exact = true;
                                    if (cells.dataType == KXRASDataTypes::Int64)
                                    {
                                        const int64_t i = cells.Values<int64_t>()[c];
                                        // Tested on the integer itself, because the conversion
                                        // hides the loss: 9007199254740993 becomes
                                        // 9007199254740992 as a double.
                                        exact = WideIntegers::WithinExactBound(i);
                                        // The transform that was moved aside is applied here: a
                                        // cell of 7 with scale 0.5 and offset 10 is gathered as
                                        // 13.5.
                                        v = static_cast<T>(double(i) * wideScale + wideOffset);
                                    }
                                    else if (cells.dataType == KXRASDataTypes::UInt64)
                                    {
                                        const uint64_t u = cells.Values<uint64_t>()[c];
                                        exact = WideIntegers::WithinExactBound(u);
                                        v = static_cast<T>(double(u) * wideScale + wideOffset);
                                    }
                                    else
                                        v = values[c];
                                    if (!exact)
                                        VORT_THROW(ProcessingResult::WideIntegersInexact);
                                }
                                for (uint64_t t = 0; t < n; ++t)
                                {
                                    const uint32_t region = static_cast<uint32_t>(tags[t].id);
                                    if (region != lastRegion)
                                    {
                                        // The next free slot is offered for the region and taken
                                        // only if the region is new to this block. The two lists
                                        // then grow by one entry each, which keeps the slot valid
                                        // for both.
                                        auto [it, added] =
                                            slotOf.emplace(region, static_cast<uint32_t>(state.ids.size()));
                                        if (added)
                                        {
                                            state.ids.push_back(region);
                                            state.regions.emplace_back();
                                        }
                                        lastRegion = region;
                                        lastSlot = it->second;
                                    }
                                    // Fetched anew for each tag, since a region added in between
                                    // can move the accumulators in memory.
                                    RegionStatistics::BasicAccumulator<T>& a = state.regions[lastSlot];
                                    if (valid)
                                        a.AddValue(v);
                                    else
                                        a.AddNull();
                                }
                            }
                        },
                        [&](BlockRegions<T>& answer, BlockRegions<T>&& block)
                        {
                            // The answer is indexed by candidate directly.
                            if (answer.regions.empty())
                                answer.regions.resize(candidates.size());
                            // Translates the block's slots to candidates. A block with ids 4 and 1
                            // merges its first accumulator into answer 4 and its second into
                            // answer 1.
                            for (size_t s = 0; s < block.ids.size(); ++s)
                                answer.regions[block.ids[s]].Merge(std::move(block.regions[s]));
                        });
                }
                catch (const VORT::System::CVORTException&)
                {
                    // The flag takes precedence over the error that arrived; other errors are
                    // passed on as they are.
                    if (unreadable)
                        VORT_THROW(kRegionsUnreadable);
                    throw;
                }
                // Back from candidate to region number. The assignment replaces what is there, so
                // each candidate needs a region number of its own. If nothing was gathered, the
                // loop has no entries to move.
                for (size_t k = 0; k < gathered.regions.size(); ++k)
                    regions[candidates[k].region] = std::move(gathered.regions[k]);
            }
        }
        RunFrame::PostInformation(tracker,
                                  FormatResourceMessage(40567, ProcessingUtils::TextOrEmpty(rasterPath)));
        {
            VORT::User::ProcessStepScope stage(
                tracker, FormatResourceMessage(40568, ProcessingUtils::TextOrEmpty(rasterPath)));
            const uint64_t limit = g_exactLimit.load() ? g_exactLimit.load() : RegionStatistics::kExactLimit;
            // Regions are independent: their sorts share the cores.
            const uint64_t count = std::min(regions.size(), records.size());
            // Each index is handled by one chunk and touches only its own accumulator and record,
            // so no lock is needed.
            VORT::System::ParallelChunks(count, 16, VORT::System::HardwareThreadCount(),
                                         [&](uint32_t, uint64_t begin, uint64_t end)
                                         {
                                             for (uint64_t k = begin; k < end; ++k)
                                             {
                                                 RegionStatistics::Compute(regions[k], records[k], limit);
                                                 // Swapping with an empty vector gives the memory
                                                 // back at once, where clear() would keep it. The
                                                 // gathered values can be large, and they are not
                                                 // needed once the record is filled.
                                                 std::vector<T>().swap(regions[k].values);
                                             }
                                         });
        }
    };
    // Only the type of the literal matters: double for bands of 64-bit values, float for the
    // others, which halves the memory of the gathered values.
    if (wide)
        inspect(0.0);
    else
        inspect(0.0f);
    RunFrame::PostInformation(tracker,
                              FormatResourceMessage(40569, ProcessingUtils::TextOrEmpty(rasterPath)));
}
