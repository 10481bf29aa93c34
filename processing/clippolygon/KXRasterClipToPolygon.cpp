/*
 * Copies the cells of a raster whose centres lie inside the regions of a table, or those that lie
 * outside them. The regions are read first and brought into the raster's coordinate system, which
 * also gives their common box. Each output field then gets its cell window and the list of regions
 * near it, fields with nothing to keep are removed, and the output is created. Last, each kept
 * field is copied in blocks, with the cells on the unwanted side marked as having no data. The
 * order is fixed, since windows depend on the regions' box and the copying uses positions in the
 * region list.
 */
#include "processing/clippolygon/KXRasterClipToPolygon.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/clip/ClipBands.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/FeatureAccess.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::Algorithm::tpip::CTPIP2D;

namespace
{

// Boxes that merely touch count as meeting: one ending at x = 10 meets one starting there. A bound
// that is not a number makes its comparisons false and so never separates two boxes.
bool BoxesMeet(double aMinX, double aMinY, double aMaxX, double aMaxY, double bMinX, double bMinY,
               double bMaxX, double bMaxY)
{
    return !(aMinX > bMaxX || bMinX > aMaxX || aMinY > bMaxY || bMinY > aMaxY);
}

} // namespace

// The table path is kept as a pointer, not as a copy of the text, so the caller's string has to
// last until Run has finished.
CKXRasterClipToPolygon::CKXRasterClipToPolygon(const char16_t* input, const char16_t* output,
                                               const char16_t* driver, const char16_t* table, bool inside,
                                               std::shared_ptr<IRasterOpsFactory> f,
                                               const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"ClipToPolygon", tracker, std::move(f), opts),
      polygonTablePath(table), keepInside(inside ? 1 : 0)
{
    validation = TaskValidation{};
    // The table is entered as an input of the task beside the raster that the base class was
    // given.
    tableInputs = {table};
}

// Just AllFields maps output fields to source fields one to one; in the other modes each output
// field reads the filter's fieldIndex.
uint32_t CKXRasterClipToPolygon::SourceField(uint32_t field) const
{
    return options.fieldBands.mode == FieldBandFilterMode::AllFields ? field : options.fieldBands.fieldIndex;
}

unsigned CKXRasterClipToPolygon::Run()
{
    return RunProtected(
        "KXRasterClipToPolygon", {0.05, 0.65, 0.3},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            // A table path that is missing, empty or names nothing is answered at once, unposted.
            if (!polygonTablePath)
                return RESULT_NULL_ARGUMENT;
            // Reads the first character, so the null test has to come before it. These checks come
            // before the input is opened, so a bad table path costs no raster work.
            if (!*polygonTablePath)
                return RESULT_INVALID_ARGUMENT;
            if (!ProcessingUtils::PathExists(polygonTablePath))
                return RESULT_FILE_NOT_FOUND;
            {
                ProcessStepScope scope(tracker,
                                       FormatResourceMessage(40520, ProcessingUtils::TextOrEmpty(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId,
                                                     tracker ? tracker->GetCallbackId() : 0));
            RasterInfo* inputInfo = nullptr;
            KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
            // The clause lies in an array of fixed length, so the scan stops at that length as
            // well as at a zero and does not depend on a terminator being there.
            size_t n = 0;
            while (n < kRasterTextLength && inputInfo->coordSysClause[n])
                ++n;
            std::u16string clause(inputInfo->coordSysClause, n);
            VORT::StringUtils::Trim(clause);
            // A clause of blanks alone is empty after trimming and counts as none. Without a
            // coordinate system there is nothing to bring the regions into.
            if (clause.empty())
                VORT_THROW(ProcessingResult::NoCoordSys);
            uint32_t fieldCount = 0;
            KX_CHECK(ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId,
                                                             inputInfoId, &outputInfoId, options.fieldBands,
                                                             &fieldCount, nullptr, nullptr));
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40574));
                // ReadPolygons answers with a code, which becomes a throw here. It must come
                // before the windows are looked for, because it fills the region list and the
                // common box they are made from.
                if (const uint32_t code = ReadPolygons(clause))
                    VORT_THROW(code);
                if (tracker)
                    tracker->PostMessage(4104, 0, FormatResourceMessage(40916, minX, maxX, minY, maxY),
                                         VORT_ERROR_LOCATION(), 0);
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    KX_CHECK(
                        ProcessingUtils::ApplyFieldOptions(api, outputInfoId, i, options.compression, 1, 1));
                    // Windows are found for the whole field list before any field is removed, so
                    // that i means the same field in the filter, the description and the windows.
                    FindWindow(tracker, i, SourceField(i));
                }
                uint32_t removed = 0;
                int64_t columns = 0, rows = 0;
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    const FieldWindow& w = windows[i];
                    if (!w.kept)
                    {
                        // Each removal moves the later fields down by one: after one removal,
                        // field 3 of the filter stands at index 2 of the description.
                        api->RemoveField(outputInfoId, i - removed); // the field is gone either way
                        ++removed;
                        if (tracker)
                            tracker->PostMessage(520, RESULT_EMPTY_WINDOW,
                                                 VORT::StringUtils::FormatW(u"%u", i), VORT_ERROR_LOCATION(),
                                                 0);
                        continue;
                    }
                    columns = std::max(columns, w.columns);
                    rows = std::max(rows, w.rows);
                }
                // FindWindow keeps each field when the outside is wanted, so with at least one
                // field this is reached just when the inside is kept and no field has a window.
                if (removed == fieldCount)
                    VORT_THROW(RESULT_EMPTY_WINDOW);
                RasterInfo* outputInfo = nullptr;
                KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
                // The raster has to hold its largest field, so the width and height are the
                // largest found over the kept fields. The size has to be in the description before
                // the raster is created from it.
                outputInfo->columnCount = static_cast<uint64_t>(columns);
                outputInfo->rowCount = static_cast<uint64_t>(rows);
                if (tracker)
                    tracker->PostMessage(4104, 0, FormatResourceMessage(40918, keepInside),
                                         VORT_ERROR_LOCATION(), 0);
                KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
                Algorithm(tracker, fieldCount);
                RunFrame::CompletePhase(tracker);
            }
            api->CloseRaster(inputRasterId, RasterCloseFlags::kInput, 0); // read to the end already
            // With the id cleared, nothing later in the task can take the closed raster for an
            // open one.
            inputRasterId = kNoId;
            RunFrame::PostInformation(tracker,
                                      FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40550);
            return 0u;
        });
}

// Answers 0 or the first failure's code. The regions and the common box are filled along the way,
// so after a failure they may hold part of the table and are not to be used.
uint32_t CKXRasterClipToPolygon::ReadPolygons(const std::u16string& rasterClause)
{
    TableSession session;
    if (!session.IsReady())
        return RESULT_TABLE_ENGINE_FAILED;
    Tarno::KXTable* table = session.Open(polygonTablePath);
    if (!table)
        return RESULT_TABLE_OPEN_FAILED;
    // The iterator's feature is fetched once, before the first row, and each call of Next brings
    // the next row's values into it. It is therefore not asked for again in the loop.
    DASequentialFeatureIterator iterator(table);
    IFeature* feature = iterator.GetFeature();
    const int column = AnalysisUtils::FindObjectColumn(*feature->GetMetadata());
    if (column < 0)
        return ProcessingResult::NoGeometryColumn;
    // Regions stored in another system are taken into the raster's, point by point.
    std::string tableNarrow, rasterNarrow;
    const std::u16string tableClause = table->GetColumnInfo(column)->coordSysClause;
    // The comparison and the parser below take narrow text. A clause that cannot be converted
    // within the length limit ends the read before any region is taken.
    if (!NarrowCoordSysClause(tableClause, kRasterTextLength - 1, tableNarrow) ||
        !NarrowCoordSysClause(rasterClause, kRasterTextLength - 1, rasterNarrow))
        return RESULT_INVALID_ARGUMENT;
    // Declared outside the branch because the transform is built on their addresses and is used
    // for the rest of the function.
    CoordSysDef tableSystem, rasterSystem;
    std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> transform;
    // With equivalent systems the transform stays null, and the coordinates of the table are used
    // unchanged.
    if (!AreCoordSysClausesEquivalent(tableNarrow, rasterNarrow))
    {
        tableSystem.Parse(tableNarrow, std::string());
        rasterSystem.Parse(rasterNarrow, std::string());
        transform = std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&tableSystem, &rasterSystem);
        if (!transform->valid)
            return RESULT_TRANSFORM_FAILED;
    }
    while (iterator.Next())
    {
        const Tarno::GeoObject* object =
            feature->GetAttributeValue(static_cast<unsigned>(column))->GetGeometry();
        // A row without an object, or with one that gives no region, is passed over and is not an
        // error.
        if (!object)
            continue;
        // Takes ownership of an object that RegionOf may have to make, to be released through
        // Destroy. The region may be that very object, so both are used within this pass only.
        AnalysisUtils::GeoObjectPtr made(nullptr, Tarno::GeoObject::Destroy);
        const Tarno::GeoObject* region = AnalysisUtils::RegionOf(object, made);
        if (!region)
            continue;
        Region r;
        double corners[4];
        Tarno::ToDoubleRect(nullptr, region->GetBounds(), corners);
        r.minX = corners[0], r.minY = corners[1], r.maxX = corners[2], r.maxY = corners[3];
        if (transform)
        {
            std::vector<double> xs, ys;
            // A straight edge may become a curve in the raster's system and bulge past the box of
            // its corners. Points are therefore set along the edges, and the new box is taken from
            // the transformed points.
            ProcessingUtils::DensifyRectangleEdges(xs, ys, r.minX, r.minY, r.maxX, r.maxY);
            if (!transform->TransformPoints(xs.data(), ys.data(), xs.size()))
                return RESULT_TRANSFORM_FAILED;
            r.minX = *std::min_element(xs.begin(), xs.end());
            r.maxX = *std::max_element(xs.begin(), xs.end());
            r.minY = *std::min_element(ys.begin(), ys.end());
            r.maxY = *std::max_element(ys.begin(), ys.end());
        }
        // The common box grows with each region, in the raster's coordinates by now; FindWindow
        // turns it into cells.
        minX = std::min(minX, r.minX);
        minY = std::min(minY, r.minY);
        maxX = std::max(maxX, r.maxX);
        maxY = std::max(maxY, r.maxY);
        std::vector<AnalysisUtils::VertexPoint> path;
        AnalysisUtils::AppendRegionRing(*region, path);
        if (path.empty())
            continue;
        std::vector<double> xs(path.size()), ys(path.size());
        for (size_t k = 0; k < path.size(); ++k)
            xs[k] = path[k].x, ys[k] = path[k].y;
        // The coordinates were split into two arrays because the transform works on x and y
        // separately and in place. A ring that cannot be transformed fails the whole read, since
        // leaving it out would change which cells are kept.
        if (transform && !transform->TransformPoints(xs.data(), ys.data(), xs.size()))
            return RESULT_TRANSFORM_FAILED;
        r.ring.resize(path.size());
        for (size_t k = 0; k < path.size(); ++k)
            r.ring[k] = {xs[k], ys[k]};
        // The position in this list is the region's number from now on: windows store it, and the
        // engines get it with the ring.
        regions.push_back(std::move(r));
    }
    // A damaged table is not read as one of fewer regions.
    return iterator.HasFailed() ? RESULT_TABLE_OPEN_FAILED : 0;
}

void CKXRasterClipToPolygon::FindWindow(VORT::User::CProcessTracker* tracker, uint32_t i, uint32_t s)
{
    // The entry is filled through this reference. Run and Algorithm read the same entry later, by
    // the same number.
    FieldWindow& w = windows[i];
    FieldInfo* field = nullptr;
    // World bounds and cell size come from the input's description under the source number s,
    // while the output's description is addressed by i.
    KX_CHECK(api->GetFieldInfo(inputInfoId, s, &field));
    w.cellSizeX = ProcessingUtils::RationalToDouble(field->cellSizeX);
    w.cellSizeY = ProcessingUtils::RationalToDouble(field->cellSizeY);
    // Regions whose box misses the field are left out, so the engines and the block tests in
    // Algorithm do not go through them for this field.
    for (size_t k = 0; k < regions.size(); ++k)
        if (BoxesMeet(regions[k].minX, regions[k].minY, regions[k].maxX, regions[k].maxY, field->worldMinX,
                      field->worldMinY, field->worldMaxX, field->worldMaxY))
            w.regions.push_back(k);
    int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    // A box whose minimum lies above its maximum is stopped by the first two tests and never
    // reaches the conversion into cells.
    const bool window = minX <= maxX && minY <= maxY &&
                        ProcessingUtils::WorldRectToCellWindow(minX, minY, maxX, maxY, inputRasterId, api,
                                                               &c0, &r0, &c1, &r1, s) == 0;
    if (window && tracker)
        tracker->PostMessage(4104, 0, FormatResourceMessage(40917, c0, c1, r0, r1), VORT_ERROR_LOCATION(), 0);
    if (!keepInside)
    {
        // Keeping the outside, a field keeps its extent whether or not a region comes near it:
        // with none, it is copied unchanged.
        w.kept = true;
        // The output field has the input's size here. The window's corner is not stored, since
        // Algorithm reads it just when the inside is kept.
        KX_CHECK(api->GetRasterSize(inputRasterId, s, 0, &w.columns, &w.rows));
        return;
    }
    // Regions whose extent lies in one row or column of cells give an output of that row or column.
    if (!window)
        return;
    w.kept = true;
    // The ends are one past the last cell: a window from column 12 to 20 is 8 columns wide, 12 to
    // 19.
    w.firstColumn = c0, w.firstRow = r0, w.endColumn = c1, w.endRow = r1;
    w.columns = c1 - c0;
    w.rows = r1 - r0;
    FieldInfo* destination = nullptr;
    // No field has been removed yet, so i is still the right index in the output's description.
    KX_CHECK(api->GetFieldInfo(outputInfoId, i, &destination));
    double ox = 0, oy = 0;
    KX_CHECK(
        api->CellToWorld(inputRasterId, s, 0, static_cast<double>(c0), static_cast<double>(r0), &ox, &oy));
    // The record is cleared before it is set, so nothing of the origin it held before is left in
    // its other members. originY takes the same form by copying and then gets its own value.
    destination->originX = CoordValue{};
    destination->originX.kind = 1;
    destination->originX.value = ox;
    destination->originY = destination->originX;
    destination->originY.value = oy;
    destination->geometryState = 2;
}

void CKXRasterClipToPolygon::Algorithm(VORT::User::CProcessTracker* tracker, uint32_t fieldCount)
{
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    // Counts the removed fields before field i; it has to follow the same kept flags as the
    // removal in Run, or cells would go into the wrong field.
    uint32_t removedBefore = 0;
    for (uint32_t i = 0; i < fieldCount; ++i)
    {
        const FieldWindow& w = windows[i];
        if (!w.kept)
        {
            ++removedBefore;
            continue;
        }
        // a is the field's number in the created output, s its number in the input; i is left for
        // the windows alone.
        const uint32_t a = i - removedBefore, s = SourceField(i);
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, a, &field));
        // For a class-like field the table records are copied as well as the cells.
        const bool classLike = ProcessingUtils::IsClassLike(field->fieldType);
        if (classLike)
            KX_CHECK(ProcessingUtils::CopyFieldTableRecordsForDriver(api, inputRasterId, outputRasterId,
                                                                     inputInfoId, kNoId, driverName, s, a));
        int64_t dColumn = 0, dRow = 0;
        KX_CHECK(api->GetCellOffset(outputRasterId, a, inputRasterId, s, &dColumn, &dRow));
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        // The loop covers this field's own size, which may be smaller than the raster's when
        // another field is larger.
        loop.columns = w.columns;
        loop.rows = w.rows;
        loop.percentMessage = 40701;
        loop.alignToOutputTiles = true;
        // Loop cells are input cells less (inColumn, inRow): from the window's corner when keeping
        // the inside, else from the input's first grid cell.
        int64_t inColumn = 0, inRow = 0;
        if (keepInside)
            inColumn = w.firstColumn, inRow = w.firstRow;
        else
            KX_CHECK(api->GridCellToCell(inputRasterId, s, 0, 0, 0, &loop.firstColumn, &loop.firstRow));
        // A band that cannot be listed fails every block (20203), the others still copied.
        const bool bandMissing =
            !ClipBands::AddCopiedBands(api, loop, outputInfoId, outputRasterId, a, inputRasterId, s,
                                       options.fieldBands, inColumn, inRow, dColumn, dRow);
        // The world centre of input cell (0, 0); a cell's centre is a whole number of cells from it.
        double cx0 = 0, cy0 = 0;
        // Whole cell coordinates are corners, as in FindWindow's origin, so 0.5 is the middle of
        // the first cell.
        KX_CHECK(api->CellToWorld(inputRasterId, s, 0, 0.5, 0.5, &cx0, &cy0));
        const double csx = w.cellSizeX, csy = w.cellSizeY;

        // One engine per loop worker, holding the field's rings; it runs on that worker alone.
        BlockLoop::CPerWorker<CTPIP2D> engines;
        auto engineOf = [&](uint32_t worker) -> CTPIP2D&
        {
            return engines.Get(worker,
                               [&]
                               {
                                   auto made = std::make_unique<CTPIP2D>();
                                   made->workerLimit = 1;
                                   made->resultKind = CTPIP2D::ResultInside;
                                   // The region list is only read while the loop runs, so the
                                   // workers can share it without a lock. A ring the engine
                                   // refuses fails the run, because cells would otherwise be
                                   // sorted without it.
                                   for (size_t k : w.regions)
                                       if (!made->AddPolygon(regions[k].ring, k, 0))
                                           VORT_THROW(ProcessingResult::PolygonRefused);
                                   return made;
                               });
        };

        // World centre of a block's first cell, in double precision; whether a region's box
        // reaches the block's cell centres.
        auto firstCentre = [&](const BlockLoop::CRect& b) {
            // Computed afresh from cell (0, 0), so no rounding error builds up from block to
            // block. With a centre of 5 and cells of 10, block column 4 and inColumn 3 give 5 + 7
            // * 10 = 75.
            return std::make_pair(cx0 + double(b.column + inColumn) * csx, cy0 + double(b.row + inRow) * csy);
        };
        auto near = [&](const BlockLoop::CRect& b)
        {
            const auto [x0, y0] = firstCentre(b);
            // Reaches to the last centre, not to the block's edge: 256 cells of 10 from centre 5
            // end at 2555, although the last cell ends at 2560. A region lying between the two
            // holds no centre of this block.
            const double x1 = x0 + double(b.width - 1) * csx, y1 = y0 + double(b.height - 1) * csy;
            for (size_t k : w.regions)
                if (BoxesMeet(regions[k].minX, regions[k].minY, regions[k].maxX, regions[k].maxY, x0, y0, x1,
                              y1))
                    return true;
            return false;
        };
        // Keeping the inside, a block no region reaches is all masked: nothing to read.
        if (keepInside)
            loop.needsInput = [&near](const BlockLoop::CRect& b, size_t) { return near(b); };
        // The block function uses locals of this pass by reference, among them the engines and the
        // region tests, so they have to outlive the loop's work.
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& work)
                       {
                           // Set before the early return below, so that blocks no region reaches
                           // are failed as well.
                           if (bandMissing)
                               work.failure = static_cast<int32_t>(ProcessingResult::BlockCopyFailed);
                           const BlockLoop::CRect& b = work.block;
                           // This has to be the same test as the one given to needsInput. With the
                           // inside kept, a block that was let off reading there leaves here,
                           // before anything would use its inputs.
                           if (!near(b))
                           {
                               // No region reaches the block: all outside.
                               if (keepInside)
                                   work.writeWhole = false;
                               else
                                   BlockLoop::PassInputs(work);
                               return;
                           }
                           const auto [x0, y0] = firstCentre(b);
                           CTPIP2D& engine = engineOf(work.worker);
                           // The engine serves one block after another on its worker. Clearing
                           // must come before the grid is set, as it undoes the mode; the rings
                           // were added when the engine was made and are not added again.
                           engine.ClearResults(); // back to the point mode: the grid is set anew
                           engine.mode = CTPIP2D::ModeGridRows;
                           engine.originX = x0;
                           engine.originY = y0;
                           engine.stepX = csx;
                           engine.stepY = csy;
                           // The grid has one point per cell of the block, so the engine's answers
                           // can be looked up by cell number below.
                           engine.columns = uint64_t(b.width);
                           engine.rows = uint64_t(b.height);
                           if (!engine.Process())
                               VORT_THROW(ProcessingResult::PointInPolygonFailed);
                           // The masking below works on the outputs filled here, so the copy has
                           // to come first.
                           BlockLoop::PassInputs(work);
                           const int64_t cells = b.width * b.height;
                           int64_t kept = 0;
                           // One number c addresses both the engine's answer and the validity of
                           // the cell, so the engine's grid must run in the same order as the
                           // block's cells.
                           for (int64_t c = 0; c < cells; ++c)
                           {
                               const bool inside = engine.IsCellInside(uint64_t(c));
                               // Covers both modes: with the inside kept, an inside cell stays;
                               // with the outside kept, a cell that is not inside stays.
                               if (inside == (keepInside != 0))
                               {
                                   ++kept;
                                   continue;
                               }
                               // The cell loses its validity in every copied band, so no band
                               // keeps data where another was masked. The value itself is left in
                               // the buffer.
                               for (BlockLoop::CBlock& out : work.outputs)
                                   out.validity[c] = 0;
                           }
                           // A block whose every cell is masked stays as the host creates it.
                           if (kept == 0)
                               work.writeWhole = false;
                       });
    }
}
