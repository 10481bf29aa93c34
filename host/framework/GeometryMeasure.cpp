// Lengths, points along lines, relations, clipping and coordinate conversion of geometry objects.
#include <geodesic.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "coordsys/Units.h"
#include "host/framework/CoordSys.h"
#include "host/framework/GdalErrors.h"
#include "host/framework/Geometry.h"
#include "host/framework/ProjSupport.h"

namespace Tarno
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kDegreesOfArc = 13;

// Measures segments in metres, planar or on an ellipsoid, and finds points along them.
class SegmentMeasure
{
public:
    // False when the system cannot be measured in the asked way.
    bool Init(const CSYS* csys, bool cartesian)
    {
        // A planar measure needs only a factor to metres: 1 without a system, the length of a
        // degree for a geographic one, the system's own unit otherwise. PROJ is not touched on
        // this path.
        if (cartesian || !csys || csys->IsNonEarth())
        {
            m_geodesic = false;
            if (!csys)
                m_metresPerUnit = 1.0;
            else if (csys->IsGeographic())
                m_metresPerUnit = DistanceUnitMetres(kDegreesOfArc);
            else
                m_metresPerUnit = csys->GetUnitFactor();
            return cartesian || !csys; // a plane system has no ellipsoid to measure on
        }
        m_geodesic = true;
        m_ctx = NewProjContext();
        if (!m_ctx)
            return false;
        PJ_CONTEXT* ctx = m_ctx.get();
        ProjObjectPtr crs(proj_create(ctx, csys->GetProjDefinition().c_str()));
        // A bound system wraps the actual one together with a shift to another datum. Only the
        // wrapped system matters for measuring, and it is fetched before reset destroys the
        // wrapper.
        if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS)
            crs.reset(proj_get_source_crs(ctx, crs.get()));
        if (!crs)
            return false;
        ProjObjectPtr ellipsoid(proj_get_ellipsoid(ctx, crs.get()));
        double a = 0, b = 0, rf = 0;
        int computed = 0;
        if (!ellipsoid || !proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &a, &b, &computed, &rf) ||
            !(a > 0))
            return false;
        // An inverse flattening of 0 stands for a sphere, which has flattening 0; dividing by it
        // has to be avoided. For 298.257 the flattening is about 0.00335.
        geod_init(&m_geod, a, rf > 0 ? 1.0 / rf : 0.0);
        if (!csys->IsGeographic())
        {
            // Projected vertices are measured at their geographic position on the system's own
            // datum; no datum change is involved.
            ProjObjectPtr geographic(proj_crs_get_geodetic_crs(ctx, crs.get()));
            ProjObjectPtr op(geographic ? proj_create_crs_to_crs_from_pj(ctx, crs.get(), geographic.get(),
                                                                         nullptr, nullptr)
                                        : nullptr);
            if (!op)
                return false;
            // Normalizing fixes the output order as longitude in x and latitude in y, whatever
            // axis order the system declares. Length and Along depend on that when they pass y
            // before x to the geodesic functions.
            m_toGeographic.reset(proj_normalize_for_visualization(ctx, op.get()));
            if (!m_toGeographic)
                return false;
        }
        return true;
    }

    // Returns metres in both modes. On a plane with 0.3048 metres per unit, (0, 0) to (3, 4) is 5
    // units, which makes 1.524.
    double Length(const LongPoint& p, const LongPoint& q) const
    {
        if (!m_geodesic)
            return std::hypot(q.x - p.x, q.y - p.y) * m_metresPerUnit;
        LongPoint gp = ToGeographic(p), gq = ToGeographic(q);
        double s = 0, azi1 = 0, azi2 = 0;
        geod_inverse(&m_geod, gp.y, gp.x, gq.y, gq.x, &s, &azi1, &azi2);
        return s;
    }

    // The point `metres` from p towards q (0 <= metres <= Length(p, q)).
    LongPoint Along(const LongPoint& p, const LongPoint& q, double metres) const
    {
        double total = Length(p, q);
        // Coinciding vertices have no direction and would divide by zero below. Written as a
        // negation, the test also catches a length that is NaN.
        if (!(total > 0))
            return p;
        if (!m_geodesic)
        {
            double t = metres / total;
            return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
        }
        LongPoint gp = ToGeographic(p), gq = ToGeographic(q);
        double s = 0, azi1 = 0, azi2 = 0, lat = 0, lon = 0;
        // The inverse problem yields the azimuth at which the geodesic leaves p; the direct
        // problem then walks the wanted metres along it. The result lies on the geodesic, not on
        // the straight line between the two coordinates.
        geod_inverse(&m_geod, gp.y, gp.x, gq.y, gq.x, &s, &azi1, &azi2);
        geod_direct(&m_geod, gp.y, gp.x, azi1, metres, &lat, &lon, nullptr);
        // Keep the longitude on the side of the segment's start, whatever the wrap.
        while (lon - gp.x > 180)
            lon -= 360;
        // A segment that starts at 179 and yields -179 differs by -358, so 360 is added and the
        // point goes on as 181, next to its start.
        while (lon - gp.x < -180)
            lon += 360;
        return FromGeographic({lon, lat});
    }

private:
    LongPoint ToGeographic(const LongPoint& p) const
    {
        // Init leaves the transform null for a geographic system, whose vertices already are
        // longitude and latitude.
        if (!m_toGeographic)
            return p;
        PJ_COORD c = proj_trans(m_toGeographic.get(), PJ_FWD, proj_coord(p.x, p.y, 0, 0));
        return {c.xy.x, c.xy.y};
    }
    LongPoint FromGeographic(const LongPoint& p) const
    {
        if (!m_toGeographic)
            return p;
        PJ_COORD c = proj_trans(m_toGeographic.get(), PJ_INV, proj_coord(p.x, p.y, 0, 0));
        return {c.xy.x, c.xy.y};
    }

    bool m_geodesic = false;
    double m_metresPerUnit = 1.0;
    geod_geodesic m_geod{};
    // The context is declared before the transform so that it is destroyed after it: a PROJ object
    // must not outlive its context.
    ProjContextPtr m_ctx;
    ProjObjectPtr m_toGeographic;
};

// Adds up the segments between neighbouring vertices and no closing one, so a ring's perimeter is
// complete only when its first vertex is repeated at the end. A part of one vertex or none
// measures 0.
double PartMetres(const std::vector<LongPoint>& part, const SegmentMeasure& measure)
{
    double sum = 0;
    for (size_t i = 1; i < part.size(); ++i)
        sum += measure.Length(part[i - 1], part[i]);
    return sum;
}

// Exact comparison is enough for its use in clipping, because ClipSegment leaves an end it does
// not cut exactly as it was.
bool SamePoint(const LongPoint& a, const LongPoint& b)
{
    return a.x == b.x && a.y == b.y;
}

// Liang-Barsky: clips the segment p-q to the rectangle; false when nothing of it is inside.
bool ClipSegment(const LongRect& r, LongPoint& p, LongPoint& q)
{
    // t0 and t1 bound the part of the segment still inside, as fractions from p to q. For x from 0
    // to 10 and a segment from (-5, 5) to (15, 5), the left edge raises t0 to 0.25 and the right
    // one lowers t1 to 0.75, leaving (0, 5) to (10, 5).
    double t0 = 0, t1 = 1;
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double pk[4] = {-dx, dx, -dy, dy};
    const double qk[4] = {p.x - r.x1, r.x2 - p.x, p.y - r.y1, r.y2 - p.y};
    for (int k = 0; k < 4; ++k)
    {
        // The segment runs parallel to this edge: it is either wholly on the outer side, or the
        // edge does not limit it.
        if (pk[k] == 0)
        {
            if (qk[k] < 0)
                return false;
            continue;
        }
        double t = qk[k] / pk[k];
        // A negative value means the segment enters across this edge, which moves the start; a
        // positive one means it leaves, which moves the end.
        if (pk[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        // Equality passes, so a segment that only touches the rectangle yields one point as both
        // ends.
        if (t0 > t1)
            return false;
    }
    // Both ends are computed from the original p, so p may not be overwritten until b is known. An
    // end that needs no cut is copied, not recalculated, and stays identical.
    LongPoint a = p, b = q;
    if (t0 > 0)
        a = {p.x + t0 * dx, p.y + t0 * dy};
    if (t1 < 1)
        b = {p.x + t1 * dx, p.y + t1 * dy};
    p = a;
    q = b;
    return true;
}

// The pieces of the parts inside the rectangle, in the order and direction of the parts.
std::vector<std::vector<LongPoint>> ClipPartsToRect(const std::vector<std::vector<LongPoint>>& parts,
                                                    const LongRect& r)
{
    std::vector<std::vector<LongPoint>> out;
    for (const auto& part : parts)
    {
        bool open = false; // the last piece ends where the next segment may continue it
        if (part.size() == 1)
        {
            const LongPoint& p = part[0];
            if (p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2)
                out.push_back({p});
            continue;
        }
        for (size_t i = 1; i < part.size(); ++i)
        {
            LongPoint p = part[i - 1], q = part[i];
            if (!ClipSegment(r, p, q))
            {
                open = false;
                continue;
            }
            // A piece goes on only if the previous segment ended uncut at its vertex and this one
            // starts there. open is set only after a piece has been added, so back() has something
            // to return.
            if (!open || !SamePoint(out.back().back(), p))
                out.push_back({p});
            if (!SamePoint(out.back().back(), q))
                out.back().push_back(q);
            // With x from 0 to 10, the line (-5, 5), (5, 5), (15, 5) first gives (0, 5) to (5, 5),
            // which stays open; the second segment adds (10, 5) and closes it, making one piece of
            // three points.
            open = SamePoint(q, part[i]);
        }
    }
    return out;
}

bool IsAxisRectangle(const GeoObject& area, LongRect& rect)
{
    if (area.GetType() == GeoObject::Rect)
    {
        rect = area.GetBounds();
        return true;
    }
    // Holes and further polygons are parts of their own, so a region with more than one part is
    // left to the general intersection.
    if (area.GetType() != GeoObject::Region || area.GetPartCount() != 1)
        return false;
    int n = area.GetPointCount(0);
    if (n != 5 && n != 4)
        return false;
    std::vector<LongPoint> points(static_cast<size_t>(n));
    area.GetPoints(0, 0, points.data(), n);
    rect = area.GetBounds();
    for (const LongPoint& p : points)
        if ((p.x != rect.x1 && p.x != rect.x2) || (p.y != rect.y1 && p.y != rect.y2))
            return false;
    return true;
}

} // namespace

double DistanceUnitMetres(int unit)
{
    if ((unit >= 0 && unit <= 9) || (unit >= 30 && unit <= 32))
        return UnitInfo::GetFactor(unit);
    if (unit == kDegreesOfArc)
        return UnitInfo::GetFactor(64); // the unit table's degree: arc length per degree
    return kNaN;
}

double ConvertUnits(double value, int fromUnit, int toUnit)
{
    double from = DistanceUnitMetres(fromUnit), to = DistanceUnitMetres(toUnit);
    // Checked before the shortcut for equal units, so an unknown code gives NaN even when both
    // codes are the same. The shortcut returns the value without any rounding.
    if (std::isnan(from) || std::isnan(to))
        return kNaN;
    return fromUnit == toUnit ? value : value * from / to;
}

// The object's own parts come first, then those of its members in order. Part indexes in the
// measuring methods refer to this list: members with 2 and 1 parts are reached as 0, 1 and 2.
std::vector<std::vector<LongPoint>> GeoObject::MeasuredParts() const
{
    // Curves are measured along a polygon with 30 steps per quarter, so an ellipse's planar length
    // comes out slightly below the true one.
    if (m_kind == Rect || m_kind == RoundRect || m_kind == Ellipse)
        return {Outline(30)};
    std::vector<std::vector<LongPoint>> parts = m_parts;
    for (const GeoObject* member : m_members)
        for (auto& part : member->MeasuredParts())
            parts.push_back(std::move(part));
    return parts;
}

double GeoObject::GetLength(const CSYS* csys, int unit, bool cartesian) const
{
    double toUnit = DistanceUnitMetres(unit);
    SegmentMeasure measure;
    if (std::isnan(toUnit) || !measure.Init(csys, cartesian))
        return kNaN;
    double metres = 0;
    for (const auto& part : MeasuredParts())
        metres += PartMetres(part, measure);
    return metres / toUnit;
}

double GeoObject::GetPartLength(int part, const CSYS* csys, int unit, bool cartesian) const
{
    double toUnit = DistanceUnitMetres(unit);
    SegmentMeasure measure;
    auto parts = MeasuredParts();
    if (std::isnan(toUnit) || part < 0 || part >= static_cast<int>(parts.size()) ||
        !measure.Init(csys, cartesian))
        return kNaN;
    return PartMetres(parts[static_cast<size_t>(part)], measure) / toUnit;
}

bool GeoObject::GetPointAtDistance(int part, const CSYS* csys, double distance, int unit, bool cartesian,
                                   LongPoint* point) const
{
    return GetPointsAtDistances(part, csys, &distance, 1, unit, cartesian, point);
}

bool GeoObject::GetPointsAtDistances(int part, const CSYS* csys, const double* distances, int count, int unit,
                                     bool cartesian, LongPoint* out) const
{
    double toUnit = DistanceUnitMetres(unit);
    auto parts = MeasuredParts();
    SegmentMeasure measure;
    // Everything is checked before the first point is written, so a false return leaves the output
    // untouched. Init stands last because it may have to set up PROJ, which is pointless for bad
    // arguments.
    if (!out || !distances || count < 0 || std::isnan(toUnit) || part < 0 ||
        part >= static_cast<int>(parts.size()) || parts[static_cast<size_t>(part)].empty() ||
        std::any_of(distances, distances + count, [](double d) { return std::isnan(d); }) ||
        !measure.Init(csys, cartesian))
        return false;
    const auto& points = parts[static_cast<size_t>(part)];
    for (int k = 0; k < count; ++k)
    {
        LongPoint& point = out[k];
        double left = distances[k] * toUnit;
        // The part's first vertex is the answer for a distance of zero or less; the walk below
        // replaces it for the others.
        point = points.front();
        if (!(left > 0))
            continue;
        bool placed = false;
        // Uses up the distance segment by segment. Along (0, 0), (10, 0), (10, 5) in metres, a
        // distance of 12 leaves 2 after the first segment and lands on (10, 2).
        for (size_t i = 1; i < points.size() && !placed; ++i)
        {
            double segment = measure.Length(points[i - 1], points[i]);
            if (left <= segment)
            {
                point = measure.Along(points[i - 1], points[i], left);
                placed = true;
            }
            else
                left -= segment;
        }
        // The distance goes beyond the part's length, or the part has a single vertex: the last
        // vertex is the answer.
        if (!placed)
            point = points.back();
    }
    return true;
}

int GeoObject::Relate(const GeoObject& other) const
{
    GdalErrorCapture capture;
    std::unique_ptr<OGRGeometry> a(ToOgr()), b(other.ToOgr());
    if (!a || !b || !a->Intersects(b.get()))
        return 0;
    // Tested before Contains, so two equal areas, each within the other, give 2.
    if (a->Within(b.get()))
        return 2;
    if (a->Contains(b.get()))
        return 3;
    return 1;
}

bool GeoObject::ConvertCoordSys(const CSYS* from, const CSYS* to)
{
    std::unique_ptr<CXFORM> xform(InitCXFORM(from, to, nullptr));
    if (!xform)
        return false;
    // The work is done on a copy, because a later part or member can still fail and the object
    // must then keep its vertices.
    std::vector<std::vector<LongPoint>> parts = m_parts;
    if (m_kind == Rect || m_kind == RoundRect || m_kind == Ellipse)
        parts = {Outline(30)};
    for (auto& part : parts)
    {
        std::vector<DPoint> points(part.size());
        for (size_t i = 0; i < part.size(); ++i)
            points[i] = {part[i].x, part[i].y};
        int n = static_cast<int>(points.size());
        // Anything less than the full count means some vertex could not be transformed, and the
        // whole conversion is given up.
        if (n > 0 && xform->Transform(points.data(), points.data(), n) != n)
            return false;
        for (size_t i = 0; i < part.size(); ++i)
            part[i] = {points[i].x, points[i].y};
    }
    // Members first, each on a copy, so that a failure leaves the whole object as it was.
    std::vector<std::unique_ptr<GeoObject>> members;
    for (const GeoObject* member : m_members)
    {
        members.emplace_back(Create(*member));
        if (!members.back()->ConvertCoordSys(from, to))
            return false;
    }
    // Nothing below can report a failure, so the object changes only from here on. The traced
    // outline is no longer a shape, and as a Region its vertices are read from m_parts and not
    // from m_rect.
    if (m_kind == Rect || m_kind == RoundRect || m_kind == Ellipse)
        m_kind = Region;
    m_parts = std::move(parts);
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        delete m_members[i];
        m_members[i] = members[i].release();
    }
    // The kept source still has the old system's coordinates.
    m_source.reset();
    return true;
}

GeoObject* OverlapObjects(const GeoObject& object, const GeoObject& area, const CSYS*, int resolution)
{
    const int kind = object.GetType();
    const bool linear = kind == GeoObject::Line || kind == GeoObject::Polyline || kind == GeoObject::Arc;
    LongRect rect;
    if (linear && IsAxisRectangle(area, rect))
    {
        auto pieces = ClipPartsToRect(object.m_parts, rect);
        // A line that merely touches the rectangle leaves pieces of one point, which are no lines;
        // if nothing else remains, the result is null.
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.size() < 2; }),
                     pieces.end());
        if (pieces.empty())
            return nullptr;
        GeoObject* result = GeoObject::Create(GeoObject::Polyline);
        result->m_parts = std::move(pieces);
        result->SetStyle(object.GetStyle());
        return result;
    }
    GdalErrorCapture capture;
    std::unique_ptr<GeoObject> region;
    const GeoObject* shape = &area;
    // A shape or collection is intersected through its region. An area without one, such as a
    // line, is used as it is.
    if (area.GetType() != GeoObject::Region && area.HasRegion())
    {
        region.reset(area.GetRegion(resolution > 0 ? resolution : 30));
        shape = region.get();
    }
    std::unique_ptr<OGRGeometry> a(object.ToOgr()), b(shape ? shape->ToOgr() : nullptr);
    if (!a || !b)
        return nullptr;
    std::unique_ptr<OGRGeometry> inside(a->Intersection(b.get()));
    if (!inside || inside->IsEmpty())
        return nullptr;
    // The kind of the result follows from the intersection and can differ from the object's: two
    // regions that share only an edge give a line.
    GeoObject* result = GeoObject::FromOgr(*inside, std::string());
    if (result)
        result->SetStyle(object.GetStyle());
    return result;
}

bool CSYS::IsEqual(const CSYS* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    // Plane systems have no definition to compare, so their unit decides; a plane system never
    // equals an earth-based one.
    if (m_nonEarth || other->m_nonEarth)
        return m_nonEarth == other->m_nonEarth && m_unitFactor == other->m_unitFactor;
    if (m_projDefinition == other->m_projDefinition)
        return true;
    ProjContextPtr ctx = NewProjContext();
    if (!ctx)
        return false;
    ProjObjectPtr a(proj_create(ctx.get(), m_projDefinition.c_str()));
    ProjObjectPtr b(proj_create(ctx.get(), other->m_projDefinition.c_str()));
    // Definitions with different text can still describe the same system, so PROJ compares their
    // meaning. One that PROJ cannot parse makes the answer false.
    return a && b && proj_is_equivalent_to_with_ctx(ctx.get(), a.get(), b.get(), PJ_COMP_EQUIVALENT);
}

} // namespace Tarno
