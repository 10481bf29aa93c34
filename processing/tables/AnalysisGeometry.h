// Geometry and unit helpers that the inspections and cross-sections share: the distance unit in
// which a raster's lines are measured, the raster's coordinate system as a framework object, its
// extent as a rectangle object, and the two ends of a polyline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"
#include "host/rasterops/IRasterOps.h"

namespace AnalysisUtils
{

// How lengths on a raster are measured: geodesically in degrees of arc (distance unit 13) on a
// longitude/latitude raster, else planar in the clause's linear unit.
struct RasterDistanceUnit
{
    // The clause's units are degrees (units codes 64 to 67).
    bool geographic = false;
    // A distance unit of the framework (Tarno::ConvertUnits); -1 when the units are not a length.
    int16_t unit = -1;
};

// The distance unit of a CoordSys units code: 0-9 and 30-32 are lengths and stay, the angle
// codes 64-67 become degrees of arc (13), anything else -1.
int16_t ConvertProjectionUnitCode(int32_t unitsCode);

// The distance unit of a CoordSys clause: 0, or 20022 when the clause names no units and is not a
// longitude/latitude system (whose units are then degrees).
uint32_t ComputeConversionFactor(const std::u16string& coordSysClause, RasterDistanceUnit& out);
// The same for the raster's own clause.
uint32_t ComputeConversionFactor(const RasterInfo& info, RasterDistanceUnit& out);

// The raster's clause as far as it is written (at most the record's length).
std::u16string RasterCoordSysClause(const RasterInfo& info);

// The raster's coordinate system, read from its whole clause (affine part included); null when
// the raster has none or it does not read. The caller releases it with Tarno::CSYS::Destroy.
Tarno::CSYS* CreateRasterCoordSys(const RasterInfo& info);

// The field's world rectangle as a rectangle object (origin plus the raster's column and row
// counts times the cell sizes); null when a position is a fraction with a zero denominator. The
// caller destroys it with Tarno::GeoObject::Destroy.
Tarno::GeoObject* CreateRasterExtentObject(const RasterInfo& info, const FieldInfo& field,
                                           const Tarno::CSYS* csys);

// The first vertex of the first part and the last vertex of the last part; (0, 0) and false for
// an object without vertices.
bool GetPolylineStartPoint(const Tarno::GeoObject& object, const Tarno::CSYS* csys, Tarno::LongPoint& point);
bool GetPolylineEndPoint(const Tarno::GeoObject& object, const Tarno::CSYS* csys, Tarno::LongPoint& point);

} // namespace AnalysisUtils

namespace AnalysisUtils
{

// Points at growing distances along a polyline's parts taken one after the other: a distance
// past the end of a part moves on through as many parts as it passes, so that parts shorter
// than the spacing are crossed, not sampled twice; past the last part the point is its end.
class CPolylineWalk
{
public:
    CPolylineWalk(const Tarno::GeoObject& line, const Tarno::CSYS* csys, int unit, bool cartesian);
    // The point at the distance from the start of the first part; distances given to one walk
    // must not decrease. False when the part reached has no point there (an empty part).
    bool PointAt(double distance, Tarno::LongPoint& point);

private:
    const Tarno::GeoObject& m_line;
    const Tarno::CSYS* m_csys;
    int m_unit;
    bool m_cartesian;
    std::vector<double> m_partLengths;
    size_t m_part = 0;
    double m_passed = 0.0;
};

} // namespace AnalysisUtils
