/*
 * Turns the regions of a table into raster cells in three stages: settle the grid and the band
 * type, fill the tiles, close the output. Run fixes the extent, transforms and cell counts, has
 * Describe lay out the raster record, creates the raster, then calls Rasterise. Rasterise cuts the
 * tiles into batches by the cell budget, reads each batch's features and fills its tiles in the
 * block loop. The choices between Float32, Float64 and class numbers are kept in members that
 * Describe, WriteClassTable and Rasterise share, so they must be settled before Describe runs.
 */
#include "processing/vectortogrid/KXRasterVectorToGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/framework/FrameworkSession.h"
#include "host/utility/RasterUtility.h"
#include "host/utility/Settings.h"
#include "processing/files/CompanionFiles.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/StringUtils.h"
#include "vort/system/SystemMemory.h"
#include "vort/user/ProcessStepScope.h"

using VORT::Algorithm::tpip::CTPIP2D;
using namespace VectorToGrid;

namespace
{

// The first two codes double as message numbers: Run gives the same value to RasterGetMsg for the
// text and returns it as its answer. The third is thrown at the end of Rasterise.
constexpr uint32_t kClassifiedNeedsAttributeMode = 30009;
constexpr uint32_t kNoValueColumn = 20058;
constexpr uint32_t kNoFeatureRead = 30045;
// Bytes a batch cell may take of the available memory: the engine's per-cell store of a tile and
// its lists, with room for the rings of the batch's features.
constexpr uint64_t kBytesPerBatchCell = 32;

bool BoxMeets(const CWindow& a, double minX, double minY, double maxX, double maxY)
{
    return !(a.minX > maxX || minX > a.maxX || a.minY > maxY || minY > a.maxY);
}

// Posts a kind-264 text and answers its code: the early refusals of the run are answered
// without the failure path (nothing exists yet to be discarded).
uint32_t Refuse(VORT::User::CProcessTracker* tracker, uint32_t code, const std::u16string& text)
{
    if (tracker)
        tracker->Post(264, text, 0);
    return code;
}

} // namespace

CKXRasterVectorToGrid::CKXRasterVectorToGrid(const char16_t* inputTab, const char16_t* output,
                                             const char16_t* driver, bool classified,
                                             const char16_t* coordSys, int32_t unit, double csx, double csy,
                                             int32_t mode, double burn, int32_t column, int32_t method,
                                             bool nullOut, double background,
                                             std::shared_ptr<IRasterOpsFactory> f,
                                             const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(inputTab, output, driver, u"VectorToGrid", tracker, std::move(f), opts),
      classifiedOutput(classified), outputCoordSys(coordSys), bandUnit(unit), cellSizeX(csx), cellSizeY(csy),
      outputMode(mode), burnValue(burn), valueColumn(column), aggregationMethod(method), nullOutside(nullOut),
      backgroundValue(background)
{
    validation = TaskValidation{};
}

// Takes the smallest of up to four bounds, and each of them is at least 1, so the budget is never
// zero. At 32 bytes a cell the fixed limit of 32000000 cells stands for 1024000000 bytes; with
// 320000000 bytes available the budget falls to 10000000 cells.
uint64_t CKXRasterVectorToGrid::BatchCellBudget()
{
    uint64_t budget = kBatchCellLimit;
    // An answer of zero leaves the limit as it is instead of dropping the budget to one cell.
    if (const uint64_t available = VORT::System::AvailablePhysicalMemory())
        budget = std::min(budget, std::max<uint64_t>(1, available / kBytesPerBatchCell));
    // Under an address-space limit, what the limit leaves.
    if (const uint64_t left = VORT::System::AddressSpaceLeft(); left != UINT64_MAX)
        budget = std::min(budget, std::max<uint64_t>(1, left / kBytesPerBatchCell));
    if (const auto setting = KXHost::ReadSetting(KXHost::kRasterKeyPath, u"VectorToGridBatchCells"))
    {
        const std::string text = VORT::StringUtils::WideToUtf8(*setting);
        char* end = nullptr;
        const unsigned long long cells = std::strtoull(text.c_str(), &end, 10);
        // Text that does not start with a number leaves end at the start of the text and is
        // ignored, as is a zero. The setting can only lower the budget, since it goes through the
        // same minimum.
        if (end != text.c_str() && cells > 0)
            budget = std::min<uint64_t>(budget, cells);
    }
    return budget;
}

std::vector<CKXRasterVectorToGrid::CBatch>
CKXRasterVectorToGrid::PlanBatches(int64_t tileColumns, int64_t tileRows, uint64_t tilesPerBatch)
{
    std::vector<CBatch> batches;
    if (tileColumns <= 0 || tileRows <= 0)
        return batches;
    // Rasterise divides the budget by the cells of a tile, which gives 0 when one tile is larger
    // than the whole budget. A batch still takes one tile then, and the loops below need a step
    // above zero to end.
    tilesPerBatch = std::max<uint64_t>(1, tilesPerBatch);
    const uint64_t rowTiles = static_cast<uint64_t>(tileColumns);
    // With 10 tile columns, 7 tile rows and 35 tiles per batch, 35 / 10 gives 3 rows, so the
    // batches hold 3, 3 and 1 rows. Capping the rows at tileRows keeps the cast and the loop's
    // step in range for a very large budget.
    if (tilesPerBatch >= rowTiles)
    {
        // Whole rows of tiles.
        const int64_t rowsPerBatch = static_cast<int64_t>(
            std::min<uint64_t>(tilesPerBatch / rowTiles, static_cast<uint64_t>(tileRows)));
        for (int64_t r = 0; r < tileRows; r += rowsPerBatch)
            batches.push_back({0, r, tileColumns, std::min(rowsPerBatch, tileRows - r)});
        return batches;
    }
    // Parts of a row: a new batch starts with every row.
    const int64_t run = static_cast<int64_t>(tilesPerBatch);
    // With 10 tile columns and 4 tiles per batch, a row is cut into runs of 4, 4 and 2. Batches
    // stay rectangles this way, which Rasterise relies on when it takes a batch's cells from its
    // first and last tile.
    for (int64_t r = 0; r < tileRows; ++r)
        for (int64_t c = 0; c < tileColumns; c += run)
            batches.push_back({c, r, std::min(run, tileColumns - c), 1});
    return batches;
}

unsigned CKXRasterVectorToGrid::Run()
{
    // The body completes two phases itself and leaves the third to CloseOutputPhase, one for each
    // of the three shares given here. Refusals come back as return values, while failures found
    // later are thrown.
    return RunProtected(
        "KXRasterVectorToGrid", {0.2, 0.6, 0.2},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (!(std::min(cellSizeX, cellSizeY) > 0))
                return RESULT_INVALID_CELL_SIZE;
            if (classifiedOutput)
            {
                // Set before anything reads it: a classified output leaves uncovered cells null
                // whatever the caller asked for, and Rasterise may then skip batches and tiles
                // that no feature reaches.
                nullOutside = true;
                if (outputMode != Attribute)
                    return Refuse(tracker, kClassifiedNeedsAttributeMode,
                                  RasterGetMsg(kClassifiedNeedsAttributeMode));
            }
            if (outputMode == Attribute && valueColumn == 0)
                return Refuse(tracker, kNoValueColumn, RasterGetMsg(kNoValueColumn));
            // Without a rule for the mode or method no tile would be written: the output would be
            // all unwritten cells, reported as a success.
            if (!IsKnownMode(outputMode) || (outputMode == Attribute && !IsKnownMethod(aggregationMethod)))
                VORT_THROW(RESULT_INVALID_ARGUMENT);

            // The table's system and extent.
            std::u16string tableClause;
            double minX = 0, minY = 0, maxX = 0, maxY = 0;
            std::u16string clause;
            std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> forward, inverse;
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40658));
                Tarno::KXChangeManager* manager = Tarno::KXChangeManager::Create();
                // A manager that could not be created takes the same refusal path as a failed
                // read, so both end with a message that names the input table.
                const uint32_t code =
                    manager ? ProcessingUtils::GetTabBoundsAndCoordSys(inputPath, tableClause, minX, minY,
                                                                       maxX, maxY, nullptr, manager)
                            : RESULT_TABLE_ENGINE_FAILED;
                if (code)
                    return Refuse(
                        tracker, code,
                        RasterGetErrorMsg(code) +
                            VORT::StringUtils::FormatW(u" : %s", ProcessingUtils::TextOrEmpty(inputPath)));

                // Kept before the reprojection below overwrites minX to maxY. Reads of the whole
                // table, for its values or its classes, need the window in the table's own system.
                tableWindow = {minX, minY, maxX, maxY};
                std::u16string trimmed = ProcessingUtils::TextOrEmpty(outputCoordSys);
                VORT::StringUtils::Trim(trimmed);
                // A clause made of blanks alone counts as none given. The raster then takes the
                // table's system, and both transforms stay null, which Rasterise takes to mean
                // that no reprojection is needed.
                const bool reproject = !trimmed.empty();
                clause = reproject ? ProcessingUtils::TextOrEmpty(outputCoordSys) : tableClause;
                // The clause goes into the raster's record whole: one too long for it is refused,
                // never cut.
                std::string tableNarrow, outputNarrow;
                if (!NarrowCoordSysClause(tableClause, kRasterTextLength - 1, tableNarrow) ||
                    !NarrowCoordSysClause(clause, kRasterTextLength - 1, outputNarrow))
                    VORT_THROW(RESULT_INVALID_ARGUMENT);
                if (reproject)
                {
                    CoordSysDef tableSystem, outputSystem;
                    tableSystem.Parse(tableNarrow, std::string());
                    outputSystem.Parse(outputNarrow, std::string());
                    forward =
                        std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&tableSystem, &outputSystem);
                    inverse =
                        std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&outputSystem, &tableSystem);
                    if (!forward->valid || !inverse->valid)
                        VORT_THROW(RESULT_TRANSFORM_FAILED);
                    // The table's corner must come back through both transforms, on both axes.
                    if (ProcessingUtils::RoundTripTransform(tableSystem, outputSystem, minX, minY) != 0)
                        VORT_THROW(RESULT_TRANSFORM_FAILED);
                    // Replaces the four bounds in place with the box of the transformed outline.
                    // From here on they are in the output's system, as are the cell sizes they are
                    // divided by.
                    if (!ProcessingUtils::TransformOutlineBox(*forward, minX, minY, maxX, maxY, 16))
                        VORT_THROW(RESULT_TRANSFORM_FAILED);
                }

                const double spanX = (maxX - minX) / cellSizeX, spanY = (maxY - minY) / cellSizeY;
                constexpr double kMaxCount = 9.0e15; // whole numbers a double holds exactly
                // The negated tests also refuse a span that is not a number, as a NaN cell height
                // gives. They must come before the casts, because converting a NaN or a value too
                // large for int64_t is undefined.
                if (!(spanX < kMaxCount) || !(spanY < kMaxCount))
                    VORT_THROW(RESULT_INVALID_CELL_SIZE);
                // Rounding up keeps the far edge covered: a width of 1005 with cells of 10 gives
                // 100.5, hence 101 columns, and the last one reaches 5 past the extent. A width of
                // 10 would give a single column, which is refused below.
                const int64_t columns = static_cast<int64_t>(std::ceil(spanX));
                const int64_t rows = static_cast<int64_t>(std::ceil(spanY));
                if (columns < 2 || rows < 2)
                    VORT_THROW(RESULT_INVALID_CELL_SIZE);

                if (outputMode == Attribute && !classifiedOutput)
                {
                    // Integers of 32 bits lose their low bits in single precision past 2^24 (parcel id
                    // 16777217 would be written as 16777216), and reals that it does not hold change
                    // (0.1 would be written as 0.10000000149011612, 1e39 as an infinity): such a
                    // column is written as doubles, with a warning that says why.
                    const auto inDoubles = [&](const std::u16string& why)
                    {
                        doubleOutput = true;
                        if (tracker)
                            tracker->Post(520,
                                          why + u": the output is written as Float64 instead of the usual "
                                                u"Float32, so that every value is kept.",
                                          0);
                    };
                    CReadRequest probe;
                    probe.tablePath = inputPath;
                    probe.valueColumn = valueColumn;
                    probe.attributeMode = true;
                    // The first probe asks only about the column, so a column of 32-bit integers
                    // is settled without going through its values. The second probe, over the
                    // table's extent, is made only for a column of reals.
                    probe.columnsOnly = true;
                    CFeatureBatch column;
                    if (const uint32_t code = ReadVectorFeatures(probe, column, nullptr))
                        VORT_THROW(code);
                    if (column.wholeValues)
                        inDoubles(u"The value column holds integers of 32 bits, which single precision does "
                                  u"not hold past 2^24");
                    else if (column.realValues)
                    {
                        // The values of the regions alone: the column's type says nothing of them.
                        probe.columnsOnly = false;
                        probe.valuesOnly = true;
                        probe.window = tableWindow;
                        if (const uint32_t code = ReadVectorFeatures(probe, column, nullptr))
                            VORT_THROW(code);
                        if (column.beyondSingle)
                            inDoubles(VORT::StringUtils::FormatW(
                                u"The value column holds reals that single precision does not hold (%.17g)",
                                column.firstBeyondSingle));
                    }
                }
                // Describe makes outputInfoId, which CreateRaster needs, and takes its band type
                // from doubleOutput, so the probes above have to be finished by now.
                Describe(clause, minX, minY, columns, rows);
                KX_CHECK(
                    api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, trackerId));
                // The output never lands on a file of the table it is made from.
                if (const uint32_t same =
                        ProcessingUtils::CheckOutputFilesAgainst(api, outputRasterId, TableFiles(inputPath)))
                    VORT_THROW(same);
                if (tracker)
                    tracker->UpdateProgress(1, true);
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40659));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40660));
                // Without a reprojection both pointers are null: the features are then read as
                // they stand and the batch windows need no conversion.
                Rasterise(tracker, forward.get(), inverse.get());
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker,
                                      FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40661);
            return 0u;
        });
}

void CKXRasterVectorToGrid::Describe(const std::u16string& clause, double minX, double minY, int64_t columns,
                                     int64_t rows)
{
    // A null driver name counts as another driver. The result decides two things that must agree:
    // the 16-bit band type here and the column layout that WriteClassTable writes.
    gridDriver = driverName && VORT::StringUtils::CompareNoCase(std::u16string_view(driverName),
                                                                std::u16string_view(u"KX_Relievo_GRC")) == 0;
    KX_CHECK(api->CreateRasterInfo(&outputInfoId, minX, minY, cellSizeX, cellSizeY, columns, rows,
                                   clause.c_str(), 1));
    KX_CHECK(api->DefineField(outputInfoId, 0,
                              classifiedOutput ? RasterFieldClassified : RasterFieldContinuous, u"Field1", -1,
                              0, 1));
    const uint32_t type = !classifiedOutput ? (doubleOutput ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32)
                          : gridDriver      ? KXRASDataTypes::UInt16
                                            : KXRASDataTypes::UInt32;
    KX_CHECK(api->DefineBand(outputInfoId, 0, 0, u"Band1", type, false));
    BandInfo* band = nullptr;
    KX_CHECK(api->GetBandInfo(outputInfoId, 0, 0, &band));
    band->unitCode = bandUnit;
    band->unitState = 2;
    if (classifiedOutput || doubleOutput)
    {
        band->dataType = band->secondaryDataType = type;
        band->dataTypeState = band->secondaryDataTypeState = 2;
    }
    KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, 0, options.compression, 1, 1));
    // The columns are added in the order WriteClassTable fills them: 0 the class number, 1 the
    // label, 2 the colour. The type numbers 82 and 109 must stay the same in both places.
    if (classifiedOutput && !gridDriver)
    {
        KX_CHECK(api->AddClassTableColumn(outputInfoId, 0, ClassTableColumnValue, u"Value",
                                          KXRASDataTypes::UInt32, 0));
        KX_CHECK(api->AddClassTableColumn(outputInfoId, 0, ClassTableColumnLabel, u"Label", 82, 0));
        KX_CHECK(api->AddClassTableColumn(outputInfoId, 0, ClassTableColumnPackedColour, u"Color", 109, 0));
    }
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
}

// Writes the whole table from the class list each time. Rasterise calls it for each classified
// batch that has features, before the batch's cells, and the record count is set ahead of the
// records it has to hold.
void CKXRasterVectorToGrid::WriteClassTable()
{
    KX_CHECK(api->SetClassTableRecordCount(outputRasterId, 0, static_cast<uint32_t>(classes.Size())));
    auto cell = [&](uint32_t column, uint32_t record, const void* bytes, uint32_t type, size_t size)
    {
        KX_CHECK(api->WriteClassTableCell(outputRasterId, 0, column, record, bytes, type,
                                          static_cast<uint32_t>(size)));
    };
    for (const auto* entry : classes.Ordered())
    {
        const CClassList::Entry& e = entry->second;
        // Class numbers start at 1 and records at 0, so class 1 sits in record 0. The number
        // itself is stored as the record's value.
        const uint32_t record = static_cast<uint32_t>(e.classNumber - 1);
        const std::string label = VORT::StringUtils::WideToUtf8(entry->first);
        // Red is the lowest byte of the packed colour: 0xFF8040 gives red 64, green 128 and blue
        // 255.
        const uint8_t red = e.colour & 0xFF, green = (e.colour >> 8) & 0xFF, blue = (e.colour >> 16) & 0xFF;
        if (gridDriver)
        {
            const uint16_t value = static_cast<uint16_t>(e.classNumber);
            const uint8_t zero = 0;
            cell(0, record, &value, KXRASDataTypes::UInt16, sizeof value);
            cell(1, record, &zero, KXRASDataTypes::UInt8, 1);
            cell(2, record, &red, 100, 1);
            cell(3, record, &green, 101, 1);
            cell(4, record, &blue, 102, 1);
            cell(5, record, &zero, KXRASDataTypes::UInt8, 1);
            // The size includes the terminating zero, so an empty label is still written as one
            // byte.
            cell(6, record, label.c_str(), 80, label.size() + 1);
        }
        else
        {
            const uint32_t value = static_cast<uint32_t>(e.classNumber);
            const uint8_t rgb[4] = {red, green, blue, 0};
            cell(0, record, &value, KXRASDataTypes::UInt32, sizeof value);
            cell(1, record, label.c_str(), 82, label.size() + 1);
            cell(2, record, rgb, 109, sizeof rgb);
        }
    }
}

void CKXRasterVectorToGrid::Rasterise(VORT::User::CProcessTracker* tracker,
                                      VORT::Algorithm::CCS_Transform* forward,
                                      VORT::Algorithm::CCS_Transform* inverse)
{
    HostHandles::CBlockAccessorHandle writer(api);
    KX_CHECK(api->OpenBlockWriter(outputRasterId, writer.Out(), 0, false));
    int64_t columns = 0, rows = 0;
    KX_CHECK(api->GetRasterSize(outputRasterId, 0, 0, &columns, &rows));

    BlockLoop::CLoop loop;
    loop.api = api;
    loop.tracker = tracker;
    loop.columns = columns;
    loop.rows = rows;
    loop.alignToOutputTiles = true;
    loop.ruleFillsOutputs = true;
    BlockLoop::COutput out;
    out.rasterId = outputRasterId;
    // The type of the buffers the loop hands out, which has to match the Values calls in the tile
    // rule below. Classes use 32-bit buffers for both class layouts, even where Describe chose a
    // 16-bit band.
    out.dataType = classifiedOutput ? KXRASDataTypes::UInt32
                   : doubleOutput   ? KXRASDataTypes::Real64
                                    : KXRASDataTypes::Real32;
    out.writerId = writer.Get();
    loop.outputs.push_back(out);
    const BlockLoop::CLayout layout = BlockLoop::LayoutOf(loop);
    const uint64_t tileCells = uint64_t(layout.blockWidth) * layout.blockHeight;
    // With tiles of 256 by 256 cells, 65536 each, the full budget of 32000000 cells gives 488
    // tiles per batch.
    const std::vector<CBatch> batches = PlanBatches(layout.blockColumns, layout.blockRows,
                                                    BatchCellBudget() / std::max<uint64_t>(1, tileCells));

    // The world centre of cell (0, 0); a cell's centre is a whole number of cells from it, so that
    // a centre is the same number in every batch and every tile.
    double cx0 = 0, cy0 = 0;
    KX_CHECK(api->CellToWorld(outputRasterId, 0, 0, 0.5, 0.5, &cx0, &cy0));

    CCellSettings settings;
    settings.mode = outputMode;
    settings.method = aggregationMethod;
    settings.classified = classifiedOutput;
    settings.nullOutside = nullOutside;
    settings.burnValue = burnValue;
    settings.backgroundValue = backgroundValue;
    const uint32_t resultKind = EngineResultKind(settings);

    // One request serves all the reads below and only its window changes. The window is in the
    // table's system, while the transform, when there is one, leads to the output's.
    CReadRequest request;
    request.tablePath = inputPath;
    request.transform = forward;
    request.valueColumn = valueColumn;
    request.attributeMode = outputMode == Attribute;
    request.classified = classifiedOutput;

    CFeatureBatch features;
    // A continuous tile, in the band's type.
    const auto fillReal = [&](const CTPIP2D& engine, uint64_t cells, BlockLoop::CBlock& o)
    {
        return doubleOutput ? FillTile(settings, engine, features, cells, o.Values<double>(), o.validity)
                            : FillTile(settings, engine, features, cells, o.Values<float>(), o.validity);
    };
    if (classifiedOutput)
    {
        // Classes are numbered in the table's row order over the whole table, so that a cell's
        // record does not depend on how the raster is cut into batches.
        request.window = tableWindow;
        if (const uint32_t code = ReadVectorFeatures(request, features, &classes))
            VORT_THROW(code);
        // This read is needed for the class numbers alone. Dropping its features here keeps the
        // whole table's rings from staying in memory until the first batch is read.
        features.Clear();
    }
    const uint64_t totalTiles = layout.Count();
    uint64_t tilesDone = 0;
    for (const CBatch& b : batches)
    {
        const BlockLoop::CRect first = layout.Block(loop, b.firstTileColumn, b.firstTileRow);
        const BlockLoop::CRect last =
            layout.Block(loop, b.firstTileColumn + b.tileColumns - 1, b.firstTileRow + b.tileRows - 1);
        // A copy, because loop must go on describing the whole raster for the Block calls of later
        // batches.
        BlockLoop::CLoop part = loop;
        part.firstColumn = first.column;
        part.firstRow = first.row;
        // Tiles on the far edges may reach past the raster. With 1000 columns and tiles of 256,
        // the last tile starts at 768 and would end at 1024, so the batch is cut to end at 1000.
        part.columns = std::min(last.column + last.width, columns) - first.column;
        part.rows = std::min(last.row + last.height, rows) - first.row;

        // The read window: the batch's cells, in the table's system (the box of its densified
        // outline when the features are reprojected, so that a curved edge loses no feature).
        double wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
        // Whole numbers are cell edges here, as 0.5 was the centre of the first cell. The second
        // call takes the cell one past the batch's last, so the window spans its cells out to
        // their outer edges.
        KX_CHECK(api->CellToWorld(outputRasterId, 0, 0, double(part.firstColumn), double(part.firstRow), &wx0,
                                  &wy0));
        KX_CHECK(api->CellToWorld(outputRasterId, 0, 0, double(part.firstColumn + part.columns),
                                  double(part.firstRow + part.rows), &wx1, &wy1));
        if (inverse)
        {
            if (!ProcessingUtils::TransformOutlineBox(*inverse, wx0, wy0, wx1, wy1, 16))
                VORT_THROW(RESULT_TRANSFORM_FAILED);
            // Between the outline's points an edge may bow outwards: a margin keeps features there.
            const double mx = (wx1 - wx0) / 16, my = (wy1 - wy0) / 16;
            wx0 -= mx, wx1 += mx, wy0 -= my, wy1 += my;
        }
        request.window = {std::min(wx0, wx1), std::min(wy0, wy1), std::max(wx0, wx1), std::max(wy0, wy1)};
        if (const uint32_t code = ReadVectorFeatures(request, features, &classes))
            VORT_THROW(code);
        // A feature that meets several batches is counted in each of them, so the sum serves only
        // to tell whether anything was read at all.
        featuresRead += features.Count();
        tilesDone += uint64_t(b.tileColumns) * uint64_t(b.tileRows);

        // With nothing read, uncovered cells staying null, the batch writes nothing.
        if (features.Count() == 0 && nullOutside)
        {
            if (!RunFrame::ReportRowProgress(tracker, tilesDone, totalTiles, 40662))
                VORT_THROW(RESULT_CANCELLED);
            continue;
        }
        if (classifiedOutput)
            WriteClassTable();

        // The rule runs for several tiles at a time. The workers share features and settings,
        // which must stay unchanged until Run returns, and each builds an engine of its own.
        BlockLoop::Run(part,
                       [&](BlockLoop::CBlockWork& work)
                       {
                           const BlockLoop::CRect& t = work.block;
                           // These are the centres of the tile's first and last cells, not its
                           // edges. With cells of 10 and cx0 at 5, a tile of 256 columns starting
                           // at column 256 runs from 2565 to 5115. A feature lying wholly between
                           // centres can cover no cell and is passed over below.
                           const double x0 = cx0 + double(t.column) * cellSizeX;
                           const double y0 = cy0 + double(t.row) * cellSizeY;
                           const double x1 = x0 + double(t.width - 1) * cellSizeX;
                           const double y1 = y0 + double(t.height - 1) * cellSizeY;
                           CTPIP2D engine;
                           engine.workerLimit = 1; // the loop already runs a tile per core
                           engine.resultKind = resultKind;
                           uint64_t added = 0;
                           for (size_t k = 0; k < features.Count(); ++k)
                           {
                               if (!BoxMeets(features.boxes[k], x0, y0, x1, y1))
                                   continue;
                               // The feature's index in the batch goes in with its rings. Features
                               // passed over leave gaps in these numbers and do not shift them, so
                               // an index still points into the same batch that FillTile is given.
                               if (!engine.AddPolygon(features.rings[k], k, 0))
                                   VORT_THROW(ProcessingResult::PolygonRefused);
                               ++added;
                           }
                           // The tile is left unwritten only when uncovered cells stay null.
                           // Otherwise the engine runs even without polygons, so that FillTile can
                           // still give the cells their background value.
                           if (added == 0 && nullOutside)
                           {
                               work.writeWhole = false;
                               return;
                           }
                           engine.mode = CTPIP2D::ModeGridRows;
                           // The engine's grid starts at the centre of the first cell, so the
                           // points it tests are the cell centres. Starting from the cell's corner
                           // would move the coverage by half a cell.
                           engine.originX = x0;
                           engine.originY = y0;
                           engine.stepX = cellSizeX;
                           engine.stepY = cellSizeY;
                           engine.columns = uint64_t(t.width);
                           engine.rows = uint64_t(t.height);
                           if (!engine.Process())
                               VORT_THROW(ProcessingResult::PointInPolygonFailed);
                           BlockLoop::CBlock& o = work.outputs[0];
                           const uint64_t cells = uint64_t(t.width) * uint64_t(t.height);
                           const bool mark = classifiedOutput ? FillTile(settings, engine, features, cells,
                                                                         o.Values<uint32_t>(), o.validity)
                                                              : fillReal(engine, cells, o);
                           // FillTile answering false leaves the tile unwritten, just as for a
                           // tile that no feature reaches.
                           if (!mark)
                               work.writeWhole = false;
                       });
        if (!RunFrame::ReportRowProgress(tracker, tilesDone, totalTiles, 40662))
            VORT_THROW(RESULT_CANCELLED);
    }
    features.Clear();
    // Judged only after the last batch, since one empty batch says nothing about the others. The
    // run then fails even if tiles of background values have already been written.
    if (featuresRead == 0)
        VORT_THROW(kNoFeatureRead);
}
