#include "processing/reproject/KXRasterReproject.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/utility/RasterUtility.h"
#include "processing/resample/ResampledBands.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;

namespace
{

// Edge pieces of the outline that decides which tiles the source reaches.
constexpr int kFootprintSteps = 32;
// Capability bit of a driver whose fields each keep their own cell counts.
constexpr uint32_t kFieldSizesCapability = 0x800000;

bool IsBlank(std::u16string s)
{
    VORT::StringUtils::Trim(s);
    return s.empty();
}

// 0, or the code of a destination clause that is missing (20002), empty (20001) or longer than a
// raster description holds (20001: it is refused, never cut).
uint32_t CheckTargetClause(const char16_t* target)
{
    if (!target)
        return RESULT_NULL_ARGUMENT;
    const std::u16string t(target);
    std::string narrow;
    if (t.empty() || t.size() >= kRasterTextLength || !NarrowCoordSysClause(t, kRasterTextLength - 1, narrow))
        return RESULT_INVALID_ARGUMENT;
    return 0;
}

// The source clause (the raster's own, else the caller's after notice 40915, else 30042) and the
// destination clause, each as narrow text of at most 255 bytes; a clause that does not fit is
// refused with 20001.
ReprojectClauses ResolveClauses(VORT::User::CProcessTracker* tracker, const RasterInfo& input,
                                const char16_t* sourceCoordSys, const char16_t* targetCoordSys)
{
    ReprojectClauses c;
    size_t n = 0;
    while (n < kRasterTextLength && input.coordSysClause[n])
        ++n;
    c.source.assign(input.coordSysClause, n);
    if (IsBlank(c.source))
    {
        if (!sourceCoordSys || IsBlank(sourceCoordSys))
            VORT_THROW(ProcessingResult::NoCoordSysGiven);
        if (tracker)
            tracker->PostMessage(4104, 0, RasterGetProgressMsg(40915), VORT_ERROR_LOCATION(), 0);
        c.source = sourceCoordSys;
        c.sourceGiven = true;
    }
    c.target = ProcessingUtils::TextOrEmpty(targetCoordSys);
    if (!NarrowCoordSysClause(c.source, kRasterTextLength - 1, c.sourceNarrow) ||
        !NarrowCoordSysClause(c.target, kRasterTextLength - 1, c.targetNarrow))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    return c;
}

// What a failure adds to its code's text when a coordinate system text is not understood.
std::u16string NotUnderstood(const std::u16string& clause)
{
    return u"The coordinate system \"" + clause + u"\" is not understood as a CoordSys clause.";
}

// The two descriptions and the transforms between them.
struct Transforms
{
    CoordSysDef source, target;
    std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> forward, inverse;

    explicit Transforms(const ReprojectClauses& c)
    {
        // A text that names no system is refused as what it is, not as a transformation that
        // failed: the raster's own (20053), the caller's source or destination (20001).
        if (!source.Parse(c.sourceNarrow, std::string()))
            throw VORT::System::CVORTException(
                1032, c.sourceGiven ? RESULT_INVALID_ARGUMENT : ProcessingResult::NoCoordSys,
                NotUnderstood(c.source), VORT_ERROR_LOCATION());
        if (!target.Parse(c.targetNarrow, std::string()))
            throw VORT::System::CVORTException(1032, RESULT_INVALID_ARGUMENT, NotUnderstood(c.target),
                                               VORT_ERROR_LOCATION());
        forward = std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&source, &target);
        inverse = std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&target, &source);
    }
};

// The field's world rectangle must survive the way there and back; otherwise error 30001 with
// an empty text is posted and thrown.
void CheckExtentTransforms(VORT::User::CProcessTracker* tracker, Transforms& t, const FieldInfo& field)
{
    if (ProcessingUtils::IsTransformExtentConsistent(*t.forward, *t.inverse, field.worldMinX, field.worldMinY,
                                                     field.worldMaxX, field.worldMaxY))
        return;
    if (tracker)
        tracker->PostMessage(1032, RESULT_TRANSFORM_FAILED, std::u16string(), VORT_ERROR_LOCATION(), 0);
    VORT_THROW(RESULT_TRANSFORM_FAILED);
}

// Smallest and largest x and y of the field's 16 edge points taken forward; 30001 when a point
// does not transform.
void TransformedExtent(Transforms& t, const FieldInfo& field, double& minX, double& minY, double& maxX,
                       double& maxY)
{
    std::vector<double> xs, ys;
    ProcessingUtils::DensifyRectangleEdges(xs, ys, field.worldMinX, field.worldMinY, field.worldMaxX,
                                           field.worldMaxY);
    if (!t.forward->TransformPoints(xs.data(), ys.data(), xs.size()))
        VORT_THROW(RESULT_TRANSFORM_FAILED);
    minX = minY = 1e32;
    maxX = maxY = -1e32;
    for (size_t i = 0; i < xs.size(); ++i)
    {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]))
            VORT_THROW(RESULT_TRANSFORM_FAILED);
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
    }
}

// Whether the grid of square cells whose lower-left cell centre is (minX, minY) has finite
// corners: its origin half a cell beyond and its far corner the counts of cells further.
bool GridIsFinite(double minX, double minY, double cell, double columns, double rows)
{
    const double x0 = minX - cell / 2, y0 = minY - cell / 2;
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x0 + columns * cell) &&
           std::isfinite(y0 + rows * cell);
}
} // namespace

// ---- reproject ----------------------------------------------------------------------------------

CKXRasterReproject::CKXRasterReproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                                       const char16_t* source, const char16_t* target, double sx, double sy,
                                       int32_t method, std::shared_ptr<IRasterOpsFactory> f,
                                       const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"Reproject", tracker, std::move(f), opts),
      sourceCoordSys(source), targetCoordSys(target), cellSizeX(sx), cellSizeY(sy), resamplingMethod(method)
{
    validation = TaskValidation{};
}

uint32_t CKXRasterReproject::SourceField(uint32_t field) const
{
    return field < selection.size() ? selection[field].fieldIndex : field;
}

unsigned CKXRasterReproject::Run()
{
    return RunProtected(
        "KXRasterReproject", {0.01, 0.01, 0.01, 0.67, 0.3},
        [&](VORT::User::CProcessTracker* tracker)
        {
            if (const uint32_t code = CheckTargetClause(targetCoordSys))
                VORT_THROW(code);
            if (!(std::min(cellSizeX, cellSizeY) > 0))
                VORT_THROW(RESULT_INVALID_CELL_SIZE);
            {
                ProcessStepScope scope(tracker,
                                       FormatResourceMessage(40520, ProcessingUtils::TextOrEmpty(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            uint32_t fieldCount = 0;
            {
                ProcessStepScope scope(tracker);
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId,
                                                         tracker ? tracker->GetCallbackId() : 0));
                RasterInfo* inputInfo = nullptr;
                KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
                KX_CHECK(ProcessingUtils::ProcessFieldBandFilter(
                    api, outputPath, driverName, inputRasterId, inputInfoId, &outputInfoId,
                    options.fieldBands, &fieldCount, &selection, nullptr));
                // Nearest moves each complex cell whole; the other rules weigh or order the
                // cells, which takes one number a cell and would drop the imaginary part.
                if (resamplingMethod != 0)
                    for (const auto& selected : selection)
                        ProcessingUtils::RefuseComplexBands(api, inputInfoId, selected.fieldIndex);
                const ReprojectClauses clauses =
                    ResolveClauses(tracker, *inputInfo, sourceCoordSys, targetCoordSys);
                DescribeDestination(tracker, fieldCount, clauses);
                // The resamplers read the input in the system the caller gave for it.
                if (clauses.sourceGiven)
                    KX_CHECK(api->AssumeCoordSys(inputRasterId, clauses.source.c_str()));
                KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
                api->ReleaseInfo(outputInfoId); // the created raster is described anew below
                outputInfoId = kNoId;
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker);
                KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId,
                                                         tracker ? tracker->GetCallbackId() : 0));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40547));
                Algorithm(tracker, fieldCount);
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker,
                                      FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
            RunFrame::CloseOutputPhase(
                tracker, api, outputRasterId, options.closeFlags, trackerId, 40551,
                FormatResourceMessage(40685, ProcessingUtils::TextOrEmpty(outputPath)));
            return 0u;
        });
}

void CKXRasterReproject::DescribeDestination(VORT::User::CProcessTracker* tracker, uint32_t fieldCount,
                                             const ReprojectClauses& clauses)
{
    RasterInfo* inputInfo = nullptr;
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    std::fill(std::begin(outputInfo->coordSysClause), std::end(outputInfo->coordSysClause), u'\0');
    std::copy(clauses.target.begin(), clauses.target.end(), outputInfo->coordSysClause);
    if (tracker)
    {
        tracker->PostMessage(4104, 0, FormatResourceMessage(40948, clauses.source), VORT_ERROR_LOCATION(), 0);
        tracker->PostMessage(4104, 0, FormatResourceMessage(40949, clauses.target), VORT_ERROR_LOCATION(), 0);
    }
    Transforms transforms(clauses);
    const double cell = std::min(cellSizeX, cellSizeY);
    int64_t largestColumns = 0, largestRows = 0;
    for (uint32_t n = 0; n < fieldCount; ++n)
    {
        KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, n, options.compression, 1, 1));
        const uint32_t s = SourceField(n);
        FieldInfo* source = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, s, &source));
        if (ProcessingUtils::IsClassLike(source->fieldType))
            KX_CHECK(ProcessingUtils::CopyFieldTableDefinitionForDriver(api, inputInfoId, outputInfoId,
                                                                        driverName, s, n));
        CheckExtentTransforms(tracker, transforms, *source);
        FieldGrid grid;
        grid.sourceField = s;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        TransformedExtent(transforms, *source, minX, minY, maxX, maxY);
        // The counts start from the input's and only grow: a cell larger than the transformed
        // extent over the input's counts keeps the input's counts.
        double columns = static_cast<double>(inputInfo->columnCount);
        double rows = static_cast<double>(inputInfo->rowCount);
        if (maxX - minX > columns * cell)
            columns = std::trunc((maxX - minX) / cell + 0.5);
        if (maxY - minY > rows * cell)
            rows = std::trunc((maxY - minY) / cell + 0.5);
        if (!(columns >= 2) || !(rows >= 2) || columns > INT32_MAX || rows > INT32_MAX)
            VORT_THROW(RESULT_INVALID_CELL_SIZE);
        grid.columns = static_cast<int64_t>(columns);
        grid.rows = static_cast<int64_t>(rows);
        grid.minX = minX;
        grid.minY = minY;
        grid.footprint =
            ReprojectFootprint::TransformOutline(*transforms.forward, source->worldMinX, source->worldMinY,
                                                 source->worldMaxX, source->worldMaxY, kFootprintSteps);
        largestColumns = std::max(largestColumns, grid.columns);
        largestRows = std::max(largestRows, grid.rows);
        grids[n] = std::move(grid);

        ProcessingUtils::DeriveInfo(outputInfoId, api);
        FieldInfo* destination = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, n, &destination));
        destination->cellSizeX = CoordValue{};
        destination->cellSizeX.kind = 1;
        destination->cellSizeX.value = cell;
        destination->cellSizeY = destination->cellSizeX;
        destination->originX = destination->cellSizeX;
        destination->originX.value = minX - cell / 2;
        destination->originY = destination->cellSizeX;
        destination->originY.value = minY - cell / 2;
        destination->geometryState = 2;
    }
    // A grid whose edges are not finite numbers (a cell of 1e308 over the input's counts) cannot
    // be written as a geotransform, nor placed anywhere; every field takes the raster's counts,
    // the largest of any field.
    for (const auto& [n, grid] : grids)
        if (!GridIsFinite(grid.minX, grid.minY, cell, double(largestColumns), double(largestRows)))
            VORT_THROW(RESULT_INVALID_CELL_SIZE);
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    outputInfo->columnCount = static_cast<uint64_t>(largestColumns);
    outputInfo->rowCount = static_cast<uint64_t>(largestRows);
}

void CKXRasterReproject::Algorithm(VORT::User::CProcessTracker* tracker, uint32_t fieldCount)
{
    RasterInfo* inputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
    DriverInfo driver{};
    KX_CHECK(api->GetRasterDriverInfo(outputRasterId, &driver));
    std::atomic<uint64_t> skipped{0};
    for (uint32_t n = 0; n < fieldCount; ++n)
    {
        const FieldGrid& grid = grids.at(n);
        const uint32_t s = grid.sourceField;
        FieldInfo* source = nullptr;
        FieldInfo* destination = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, s, &source));
        KX_CHECK(api->GetFieldInfo(outputInfoId, n, &destination));
        if (ProcessingUtils::IsClassLike(destination->fieldType))
            KX_CHECK(ProcessingUtils::CopyFieldTableRecordsForDriver(api, inputRasterId, outputRasterId,
                                                                     inputInfoId, kNoId, driverName, s, n));
        const double cell = ProcessingUtils::RationalToDouble(destination->cellSizeX);
        if (tracker)
        {
            const double sx = ProcessingUtils::RationalToDouble(source->cellSizeX);
            const double sy = ProcessingUtils::RationalToDouble(source->cellSizeY);
            const double ox = ProcessingUtils::RationalToDouble(source->originX);
            const double oy = ProcessingUtils::RationalToDouble(source->originY);
            tracker->PostMessage(4104, 0,
                                 FormatResourceMessage(40950, ox, oy,
                                                       ox + double(inputInfo->columnCount) * sx,
                                                       oy + double(inputInfo->rowCount) * sy),
                                 VORT_ERROR_LOCATION(), 0);
            tracker->PostMessage(4104, 0,
                                 FormatResourceMessage(40951, cell, int32_t(grid.columns), int32_t(grid.rows),
                                                       grid.minX, grid.minY,
                                                       grid.minX + double(grid.columns) * cell,
                                                       grid.minY + double(grid.rows) * cell),
                                 VORT_ERROR_LOCATION(), 0);
        }
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.columns = grid.columns;
        loop.rows = grid.rows;
        // A driver without fields of their own sizes gives every field the raster's extent.
        if (!(driver.capabilities & kFieldSizesCapability))
        {
            int64_t c0 = 0, r0 = 0;
            KX_CHECK(api->GetCellExtent(outputRasterId, n, 0, &c0, &r0, &loop.columns, &loop.rows));
        }
        loop.alignToOutputTiles = true;
        loop.percentMessage = 40699;
        const bool image = source->fieldType == RasterFieldImage;
        const auto& bands = selection[n].bandIndices;
        for (uint32_t j = 0; j < bands.size(); ++j)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, n, j, &band));
            if (band->flag == 3)
                continue; // class-table column bands are the class table's, never written
            // Each band moves in its own cell type (packed colour for an image), so that no wide
            // integer or double is squeezed through a 32-bit float.
            const uint32_t dataType = image ? static_cast<uint32_t>(KXRASDataTypes::UInt32) : band->dataType;
            ResampledBands::Add(loop, inputRasterId, s, bands[j], outputRasterId, n, j, dataType,
                                resamplingMethod, true, false);
        }
        // World position of the field's first cell corner; blocks are tested against the
        // footprint in world coordinates, widened by one destination cell.
        double x0 = 0, y0 = 0;
        KX_CHECK(api->CellToWorld(outputRasterId, n, 0, 0.0, 0.0, &x0, &y0));
        const ReprojectFootprint::COutline& footprint = grid.footprint;
        auto meets = [&footprint, x0, y0, cell](const BlockLoop::CRect& b)
        {
            return ReprojectFootprint::RectangleMeetsOutline(
                footprint, x0 + double(b.column) * cell, y0 + double(b.row) * cell,
                x0 + double(b.column + b.width) * cell, y0 + double(b.row + b.height) * cell, cell);
        };
        // A block outside the footprint reads nothing.
        loop.needsInput = [&meets](const BlockLoop::CRect& b, size_t) { return meets(b); };
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& work)
                       {
                           if (!meets(work.block))
                           {
                               // Outside the footprint: left as the host creates it, without value.
                               work.writeWhole = false;
                               skipped.fetch_add(1);
                               return;
                           }
                           BlockLoop::PassInputs(work);
                       });
    }
    skippedTiles = skipped.load();
}

// ---- cell-size suggestion -----------------------------------------------------------------------

CKXRasterReprojectSuggestRange::CKXRasterReprojectSuggestRange(const char16_t* input, const char16_t* source,
                                                               const char16_t* target, uint32_t field,
                                                               std::shared_ptr<IRasterOpsFactory> f,
                                                               int32_t tracker)
    // The driver name carries the destination clause, so that the parameter echo shows it.
    : CRasterSingleIOProcessingTask(input, nullptr, target, u"SuggestRange", tracker, std::move(f),
                                    RasterOutputOptions()),
      sourceCoordSys(source), targetCoordSys(target), fieldIndex(field)
{
    validation = TaskValidation{.output = false, .outputRequired = false, .driver = false};
}

unsigned CKXRasterReprojectSuggestRange::Run()
{
    double c = 0;
    const unsigned code = CalcCellSize(&c);
    if (code == 0)
    {
        suggestedCellSize = c;
        minimumCellSize = c - 0.05 * c;
        maximumCellSize = c + 0.05 * c;
    }
    return code;
}

unsigned CKXRasterReprojectSuggestRange::CalcCellSize(double* cellSize)
{
    return RunProtected("KXRasterReproject", {},
                        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
                        {
                            // A destination that is missing or empty is answered at once, without a post.
                            if (!targetCoordSys)
                                return RESULT_NULL_ARGUMENT;
                            if (!*targetCoordSys)
                                return RESULT_INVALID_ARGUMENT;
                            if (const uint32_t code = CheckTargetClause(targetCoordSys))
                                VORT_THROW(code);
                            if (!cellSize)
                                VORT_THROW(RESULT_NULL_ARGUMENT);
                            KX_CHECK(api->CreateRasterInfoFromFile(inputPath, &inputInfoId, trackerId));
                            RasterInfo* info = nullptr;
                            FieldInfo* field = nullptr;
                            KX_CHECK(api->GetRasterInfo(inputInfoId, &info));
                            KX_CHECK(api->GetFieldInfo(inputInfoId, fieldIndex, &field));
                            const ReprojectClauses clauses =
                                ResolveClauses(tracker, *info, sourceCoordSys, targetCoordSys);
                            Transforms transforms(clauses);
                            CheckExtentTransforms(tracker, transforms, *field);
                            double minX = 0, minY = 0, maxX = 0, maxY = 0;
                            TransformedExtent(transforms, *field, minX, minY, maxX, maxY);
                            const double cx = (maxX - minX) / static_cast<double>(field->columnCount);
                            const double cy = (maxY - minY) / static_cast<double>(field->rowCount);
                            const double c = cy < cx ? cy : cx;
                            // A field without cells, or an extent that collapses, has no cell size to offer.
                            if (!(c > 0) || !std::isfinite(c))
                                VORT_THROW(RESULT_TRANSFORM_FAILED);
                            api->ReleaseInfo(inputInfoId);
                            inputInfoId = kNoId;
                            *cellSize = c;
                            return 0u;
                        });
}
