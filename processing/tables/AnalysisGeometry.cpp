// Units, coordinate systems, extents and polyline ends shared by the inspections and
// cross-sections.
#include "processing/tables/AnalysisGeometry.h"

#include "coordsys/CoordSysDef.h"
#include "host/framework/TableCoordSys.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/StringUtils.h"

namespace AnalysisUtils
{
namespace
{
// Turns a raster's clause text and rational positions into what the geometry framework measures
// with: a distance unit, a coordinate system object and an extent rectangle. The unit and the
// system both start from the clause as RasterCoordSysClause cuts it. Polylines are read at their
// two ends or sampled by a walk that keeps its place between calls, so its distances must come in
// rising order.
constexpr uint32_t kNoDistanceUnits = 20022;
constexpr int32_t kLongLatProjection = 1;
constexpr int32_t kDegreesUnits = 64;
constexpr int16_t kDegreesOfArc = 13;
} // namespace

int16_t ConvertProjectionUnitCode(int32_t unitsCode)
{
    if ((unitsCode >= 0 && unitsCode <= 9) || (unitsCode >= 30 && unitsCode <= 32))
        return static_cast<int16_t>(unitsCode);
    if (unitsCode >= 64 && unitsCode <= 67)
        return kDegreesOfArc;
    return -1;
}

uint32_t ComputeConversionFactor(const std::u16string& coordSysClause, RasterDistanceUnit& out)
{
    CoordSysDef def;
    def.Parse(VORT::StringUtils::WideToUtf8(coordSysClause), std::string());
    int32_t units = def.units.code;
    if (units == -1)
    {
        // Missing units are accepted only for projection 1: the code -1 then becomes 64, which
        // gives geographic = true and unit 13. In the other case out is left as the caller passed
        // it.
        if (def.projection.info.code != kLongLatProjection)
            return kNoDistanceUnits;
        units = kDegreesUnits;
    }
    // A code outside the known ranges, such as 20, still returns 0 but leaves unit at -1, so
    // callers have to test the unit as well as the result.
    out.geographic = units >= 64 && units <= 67;
    out.unit = ConvertProjectionUnitCode(units);
    return 0;
}

std::u16string RasterCoordSysClause(const RasterInfo& info)
{
    size_t n = 0;
    // The bound is tested before the character, so a clause that fills the whole record without a
    // terminating zero is not read past its end.
    while (n < kRasterTextLength && info.coordSysClause[n])
        ++n;
    return std::u16string(info.coordSysClause, n);
}

uint32_t ComputeConversionFactor(const RasterInfo& info, RasterDistanceUnit& out)
{
    return ComputeConversionFactor(RasterCoordSysClause(info), out);
}

Tarno::CSYS* CreateRasterCoordSys(const RasterInfo& info)
{
    // From the clause itself, not from its PRJ parameter list: the list leaves out the affine
    // part, which for some systems (Lambert azimuthal equal-area, for one) holds the false
    // origin, and points would land hundreds of kilometres off.
    const std::u16string clause = RasterCoordSysClause(info);
    if (clause.empty())
        return nullptr;
    return Tarno::InitCSYSFromClauseText(clause);
}

Tarno::GeoObject* CreateRasterExtentObject(const RasterInfo& info, const FieldInfo& field,
                                           const Tarno::CSYS* csys)
{
    double x = 0, y = 0, sx = 0, sy = 0;
    if (!ProcessingUtils::RationalToDouble(field.originX, x) ||
        !ProcessingUtils::RationalToDouble(field.originY, y) ||
        !ProcessingUtils::RationalToDouble(field.cellSizeX, sx) ||
        !ProcessingUtils::RationalToDouble(field.cellSizeY, sy))
        return nullptr;
    // The far corner is the origin plus count times size: an origin of 100 with 20 columns of 5
    // ends at 200.
    const double corners[4] = {x, y, x + static_cast<double>(info.columnCount) * sx,
                               y + static_cast<double>(info.rowCount) * sy};
    Tarno::LongRect rect;
    Tarno::ToLongRect(csys, corners, rect);
    return Tarno::GeoObject::Create(Tarno::GeoObject::Rect, rect, 0, 0);
}

bool GetPolylineStartPoint(const Tarno::GeoObject& object, const Tarno::CSYS* csys, Tarno::LongPoint& point)
{
    point = Tarno::LongPoint{};
    if (!object.HasNodes() || object.GetPartCount() < 1 || object.GetPointCount(0) < 1)
        return false;
    // World coordinates are the framework's points in every system: nothing to convert.
    (void)csys;
    return object.GetPoints(0, 0, &point, 1) == 1;
}

bool GetPolylineEndPoint(const Tarno::GeoObject& object, const Tarno::CSYS* csys, Tarno::LongPoint& point)
{
    point = Tarno::LongPoint{};
    const int parts = object.GetPartCount();
    if (!object.HasNodes() || parts < 1)
        return false;
    const int n = object.GetPointCount(parts - 1);
    if (n < 1)
        return false;
    (void)csys;
    return object.GetPoints(parts - 1, n - 1, &point, 1) == 1;
}

} // namespace AnalysisUtils

namespace AnalysisUtils
{

// Keeps a reference to the line and the bare csys pointer, so both must outlive the walk. Lengths
// are measured once, with the same unit and cartesian flag that PointAt uses later.
CPolylineWalk::CPolylineWalk(const Tarno::GeoObject& line, const Tarno::CSYS* csys, int unit, bool cartesian)
    : m_line(line), m_csys(csys), m_unit(unit), m_cartesian(cartesian)
{
    for (int part = 0; part < line.GetPartCount(); ++part)
        m_partLengths.push_back(line.GetPartLength(part, csys, unit, cartesian));
}

bool CPolylineWalk::PointAt(double distance, Tarno::LongPoint& point)
{
    if (m_partLengths.empty())
        return false;
    double along = distance - m_passed;
    // With parts of 10, 5 and 20, distance 18 leaves 8, then 3 in the third part, with m_passed at
    // 15; a later 22 starts there at 7. A distance equal to a part's length stays at that part's
    // end, and the last part is not left.
    while (m_part + 1 < m_partLengths.size() && along > m_partLengths[m_part])
    {
        along -= m_partLengths[m_part];
        m_passed += m_partLengths[m_part];
        ++m_part;
    }
    return m_line.GetPointAtDistance(static_cast<int>(m_part), m_csys, along, m_unit, m_cartesian, &point);
}

} // namespace AnalysisUtils
