/*
 * Lines of a table are read, clipped to a raster's extent and turned into spaced points whose
 * cells are then looked up. The three table readers share ReadLinesWith, which pairs the style
 * library with a change manager. ResolveRasterSystem gives the system and distance unit for
 * measuring, PlanSamples turns a length into a count and a spacing, SamplePoints walks the line
 * with those two, and RasterGrid::Read answers each point. RasterGrid's constructor opens no cell
 * reader, so readerId has to be set before Read is called.
 */
#include "processing/inspect/LineSampling.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <functional>

#include "host/framework/FrameworkSession.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "vort/user/ProcessStepScope.h"
#include "vort/system/VORTException.h"

namespace LineSampling
{
namespace
{

constexpr uint32_t kNoDistanceUnits = 20022;
constexpr uint32_t kLinesNotRead = 20103;
constexpr uint32_t kNoLine = 40011;

std::u16string Title(const RasterInfo& info)
{
    // The scan stops at kRasterTextLength, so a title that fills its array without a terminator is
    // not read past its end.
    size_t n = 0;
    while (n < kRasterTextLength && info.title[n])
        ++n;
    return std::u16string(info.title, n);
}

// The coordinate is on the edge but for the rounding of a few hundred thousand operations.
bool OnEdge(double value, double edge)
{
    // The tolerance is about 2.2e-10, absolute when either number is zero and otherwise scaled by
    // the larger magnitude: at an edge of 500000 it is about 0.0001.
    double tolerance = 1e6 * std::ldexp(1.0, -52);
    if (value != 0.0 && edge != 0.0)
        tolerance *= std::max(std::fabs(value), std::fabs(edge));
    return std::fabs(edge - value) <= tolerance;
}

// The cell index of a fractional position; false when it is not a number or far outside.
bool CellIndex(double position, int64_t& index)
{
    constexpr double kLimit = 9.0e18;
    // Written as a negated "less than" so that NaN fails too. The limit lies below the largest
    // int64_t (about 9.22e18), which keeps the cast defined.
    if (!(std::fabs(position) < kLimit))
        return false;
    index = static_cast<int64_t>(std::floor(position));
    return true;
}

} // namespace

namespace
{

// The table's lines through `read` (the line reader with its change manager and the style
// library begun); 20103 when the table does not read.
void ReadLinesWith(const char16_t* tablePath,
                   const std::function<bool(const char16_t*, Tarno::KXChangeManager*)>& read)
{
    // The reader ends the style library and deletes the change manager on every path.
    Tarno::StyleInit();
    Tarno::KXChangeManager* manager = Tarno::KXChangeManager::Create();
    if (!manager)
    {
        // The reader never runs on this path, so the style library begun above has to be ended
        // here.
        Tarno::StyleUnInit();
        VORT_THROW(kLinesNotRead);
    }
    if (!read(tablePath, manager))
        VORT_THROW(kLinesNotRead);
}

void PostLineCount(VORT::User::CProcessTracker* tracker, size_t count)
{
    // Zero is refused before the message, so a count of 0 is never posted.
    if (count == 0)
        VORT_THROW(kNoLine);
    RunFrame::PostInformation(tracker,
                              FormatResourceMessage(40664, static_cast<int>(count), std::u16string(u"Line")));
}

} // namespace

// The inner block ends the stage before the count is posted, so an empty table fails outside the
// stage, after its phase was completed.
void ReadTableLines(VORT::User::CProcessTracker* tracker, const char16_t* tablePath,
                    AnalysisUtils::FeatureSet& lines)
{
    {
        ProcessStepScope stage(tracker,
                               FormatResourceMessage(40570, std::u16string(tablePath ? tablePath : u"")));
        ReadLinesWith(tablePath, [&](const char16_t* path, Tarno::KXChangeManager* manager)
                      { return AnalysisUtils::ReadLinesFromTable(path, lines, manager); });
        RunFrame::PostInformation(tracker, RasterGetProgressMsg(40571));
        RunFrame::CompletePhase(tracker);
    }
    PostLineCount(tracker, lines.objects.size());
}

size_t CountTableLines(VORT::User::CProcessTracker* tracker, const char16_t* tablePath)
{
    size_t count = 0;
    {
        ProcessStepScope stage(tracker,
                               FormatResourceMessage(40570, std::u16string(tablePath ? tablePath : u"")));
        // Only the reader needs this set; it is dropped with the block, and the callback does
        // nothing but count.
        AnalysisUtils::FeatureSet system;
        ReadLinesWith(tablePath,
                      [&](const char16_t* path, Tarno::KXChangeManager* manager)
                      {
                          return AnalysisUtils::ReadLinesFromTable(path, system, manager,
                                                                   [&](const Tarno::GeoObject&) { ++count; });
                      });
        RunFrame::PostInformation(tracker, RasterGetProgressMsg(40571));
        RunFrame::CompletePhase(tracker);
    }
    PostLineCount(tracker, count);
    return count;
}

// Posts no messages and accepts an empty table, for which `each` is simply not called. The
// numbering agrees with CountTableLines because both go through the same reader.
void ForEachTableLine(const char16_t* tablePath, AnalysisUtils::FeatureSet& system,
                      const std::function<void(const Tarno::GeoObject& line, size_t index)>& each)
{
    size_t index = 0;
    ReadLinesWith(tablePath,
                  [&](const char16_t* path, Tarno::KXChangeManager* manager)
                  {
                      return AnalysisUtils::ReadLinesFromTable(
                          path, system, manager, [&](const Tarno::GeoObject& line) { each(line, index++); });
                  });
}

RasterSystem ResolveRasterSystem(const RasterInfo& info, const Tarno::CSYS* lineSystem,
                                 VORT::User::CProcessTracker* tracker, int32_t warningKind)
{
    RasterSystem system;
    const std::u16string clause = AnalysisUtils::RasterCoordSysClause(info);
    system.csys.reset(AnalysisUtils::CreateRasterCoordSys(info));
    if (!system.csys)
    {
        if (lineSystem)
        {
            if (tracker)
                tracker->Post(warningKind, FormatResourceMessage(40663, Title(info)), 0);
            system.csys.reset(Tarno::InitCSYS(lineSystem));
        }
        else
            system.csys.reset(Tarno::InitCSYSAsDefaultLL());
    }
    // The raster's own clause is preferred for the unit; only a raster without one is measured by
    // the clause of the system chosen above.
    const std::u16string unitsClause = clause.empty() ? Tarno::GetCoordSysClause(system.csys.get()) : clause;
    if (const uint32_t code = AnalysisUtils::ComputeConversionFactor(unitsClause, system.units))
        VORT_THROW(code);
    // Units that are neither a length nor an angle give no length to sample along.
    if (system.units.unit < 0)
        VORT_THROW(kNoDistanceUnits);
    return system;
}

RasterGrid::RasterGrid(std::shared_ptr<IRasterOps> a, uint32_t raster, uint32_t f, uint32_t b,
                       const RasterInfo& info, const FieldInfo& fieldInfo)
    : api(std::move(a)), rasterId(raster), field(f), band(b)
{
    // The world rectangle and cell sizes are worked out once here, so Contains and Read need no
    // further look at the raster's info.
    RasterOutputExtent extent;
    ProcessingUtils::GetWorldExtent(extent, info, fieldInfo);
    x1 = extent.x1;
    y1 = extent.y1;
    x2 = extent.x2;
    y2 = extent.y2;
    cellSizeX = ProcessingUtils::RationalToDouble(fieldInfo.cellSizeX);
    cellSizeY = ProcessingUtils::RationalToDouble(fieldInfo.cellSizeY);
    uint32_t dataType = 0;
    // A data type that cannot be queried leaves `wide` false and dataType 0, and the band is then
    // read in single precision.
    wide = api->GetRasterBandDataType(rasterId, field, band, &dataType) == 0 &&
           ProcessingUtils::IsWideDataType(dataType);
    if (wide && WideIntegers::IsWideIntegerType(dataType))
        wideInteger = dataType;
    // Samples are one number a cell: complex cells would lose their imaginary parts.
    if (ProcessingUtils::IsComplexDataType(dataType))
        VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
    std::tie(scale, offset) = ProcessingUtils::BandTransform(api, rasterId, field, band);
}

bool RasterGrid::Contains(double x, double y) const
{
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

// Finds the cell under the point, reads it by the widest type the band needs, then applies the
// band's transform. `value` may have been written even when the answer is false, so it counts only
// after true.
bool RasterGrid::Read(double x, double y, double& value) const
{
    double column = 0, row = 0;
    // Levels finer than the grid are the grid itself: every read is at level 0.
    if (api->WorldToCell(rasterId, field, 0, x, y, &column, &row) != 0)
        return false;
    // A point on the last edge belongs to the last cell, not to the one past it.
    if (OnEdge(y, y2))
        row = std::round(row) - 1;
    // With 1000 columns a point on the right edge comes out near column 1000; rounding first
    // absorbs 999.9999 as well as 1000.0001, and both give 999.
    if (OnEdge(x, x2))
        column = std::round(column) - 1;
    int64_t c = 0, r = 0;
    if (!CellIndex(column, c) || !CellIndex(row, r))
        return false;
    bool valid = false;
    bool read = false;
    if (wideInteger)
    {
        // The integer itself, refused where the double the samples carry would change it.
        bool inexact = false;
        if (wideInteger == KXRASDataTypes::Int64)
        {
            int64_t v = 0;
            read = api->ReadCellInt64(readerId, band, c, r, &v, &valid);
            inexact = !WideIntegers::WithinExactBound(v);
            value = static_cast<double>(v);
        }
        else
        {
            uint64_t v = 0;
            read = api->ReadCellUInt64(readerId, band, c, r, &v, &valid);
            inexact = !WideIntegers::WithinExactBound(v);
            value = static_cast<double>(v);
        }
        // `valid` is part of the test so that a cell without value does not fail the run, whatever
        // large number it holds.
        if (read && valid && inexact)
            VORT_THROW(ProcessingResult::WideIntegersInexact);
    }
    else if (wide)
        read = api->ReadCellDouble(readerId, band, c, r, &value, &valid);
    else
    {
        float single = 0;
        read = api->ReadCellFloat(readerId, band, c, r, &single, &valid);
        value = single;
    }
    if (!read)
        VORT_THROW(FrameworkResult::TileReadFailed);
    // The transform comes after the exactness check, which concerns the stored integer and not the
    // scaled result.
    if (scale != 1.0 || offset != 0.0)
        value = value * scale + offset;
    return valid && !std::isnan(value);
}

GeoObjectPtr ClipToExtent(const Tarno::GeoObject& line, const Tarno::GeoObject& extent,
                          const Tarno::LongPoint& start, const Tarno::LongPoint& end, const Tarno::CSYS* csys)
{
    // A closed line, whose start equals its end, is copied whole even when it crosses the edge, so
    // its samples can lie outside the raster.
    if ((start.x != end.x || start.y != end.y) && line.Relate(extent) == 1)
        return GeoObjectPtr(Tarno::OverlapObjects(line, extent, csys, 100), Tarno::GeoObject::Destroy);
    return GeoObjectPtr(Tarno::GeoObject::Create(line), Tarno::GeoObject::Destroy);
}

// A length of 10 with cells of 3 and a maximum of 100 gives a quotient of 3.33, so 3 + 1 + 1 = 5
// samples 3 apart: 0, 3, 6, 9 and the end. With a maximum of 3 it gives 3 samples 5 apart. A
// maximum below 2 is refused, since the spacing divides by count - 1.
bool PlanSamples(double length, double cellSize, uint32_t maximum, uint32_t& count, double& spacing)
{
    if (!std::isfinite(length) || length < 0 || !(cellSize > 0) || maximum < 2)
        return false;
    const double quotient = length / cellSize;
    // One sample per cell size and one more for a remainder, unless that reaches the maximum.
    if (quotient < static_cast<double>(maximum))
    {
        // Comparing with the maximum first keeps the quotient small enough for the cast to
        // uint32_t.
        const double whole = std::trunc(quotient);
        count = static_cast<uint32_t>(whole) + 1 + (quotient > whole ? 1 : 0);
        if (count < maximum)
        {
            spacing = cellSize;
            return true;
        }
    }
    count = maximum;
    spacing = length / static_cast<double>(count - 1);
    return true;
}

// The two ends are the line's own vertices rather than walked distances, so rounding in the
// spacing cannot move them. The list can differ in size from `count`: a distance the walk cannot
// place is left out, and a count of 1, planned for a zero length, still gives both ends.
void SamplePoints(const Tarno::GeoObject& line, const Tarno::CSYS* csys, int unit, bool cartesian,
                  uint32_t count, double spacing, std::vector<Tarno::LongPoint>& points)
{
    points.clear();
    Tarno::LongPoint point;
    if (!AnalysisUtils::GetPolylineStartPoint(line, csys, point))
        return;
    points.push_back(point);
    AnalysisUtils::CPolylineWalk walk(line, csys, unit, cartesian);
    // j stops at count - 2 because the last sample is the end vertex added below; for a count of 5
    // the walk is asked for 1, 2 and 3 spacings.
    for (uint32_t j = 1; j + 1 < count; ++j)
        if (walk.PointAt(static_cast<double>(j) * spacing, point))
            points.push_back(point);
    if (AnalysisUtils::GetPolylineEndPoint(line, csys, point))
        points.push_back(point);
}

} // namespace LineSampling
