/*
 * Builds, copies and inspects geometry objects held as lists of vertices, and carries them to and
 * from OGR. FromOgr turns an OGR geometry into a kind plus parts and, except for collections,
 * keeps a clone of the source; ToOgr returns a copy of that clone while it lasts and otherwise
 * rebuilds a geometry from the parts. Rect, RoundRect and Ellipse hold a rectangle and radii
 * instead of vertices, so Outline traces them when a region is wanted. Collections own their
 * members and answer by recursing into them. Code that changes vertices must drop the kept source,
 * or ToOgr would go on returning the old shape.
 */
#include "host/framework/Geometry.h"

#include <algorithm>
#include <cmath>

#include <ogr_geometry.h>

#include "host/framework/GdalErrors.h"
#include "host/framework/Styles.h"

namespace Tarno
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

// Adds one part even for a line without points, so a part can be empty; readers have to check for
// that before taking its first vertex.
void AppendLineString(const OGRLineString& line, std::vector<std::vector<LongPoint>>& parts)
{
    std::vector<LongPoint> part;
    part.reserve(static_cast<size_t>(line.getNumPoints()));
    for (int i = 0; i < line.getNumPoints(); ++i)
        part.push_back({line.getX(i), line.getY(i)});
    parts.push_back(std::move(part));
}

// The exterior ring goes in first and the holes follow as further parts of the same flat list.
// Nothing marks a part as a hole; RegionFromRings works that out again from the rings themselves.
// An empty polygon has no exterior ring to add.
void AppendPolygon(const OGRPolygon& polygon, std::vector<std::vector<LongPoint>>& parts)
{
    if (polygon.getExteriorRing())
        AppendLineString(*polygon.getExteriorRing(), parts);
    for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
        AppendLineString(*polygon.getInteriorRing(i), parts);
}

OGRLinearRing* MakeRing(const std::vector<LongPoint>& points)
{
    auto* ring = new OGRLinearRing();
    for (const LongPoint& p : points)
        ring->addPoint(p.x, p.y);
    // Polygon rings have to end on their first point. closeRings adds it when the list does not
    // repeat it, so open and closed vertex lists both work.
    ring->closeRings();
    return ring;
}

OGRLineString* MakeLine(const std::vector<LongPoint>& points)
{
    auto* line = new OGRLineString();
    for (const LongPoint& p : points)
        line->addPoint(p.x, p.y);
    return line;
}

// Rings to polygons: OGR works out which rings are holes of which outer rings.
OGRGeometry* RegionFromRings(const std::vector<std::vector<LongPoint>>& rings)
{
    std::vector<OGRGeometry*> polygons;
    for (const auto& ring : rings)
    {
        // Fewer than three vertices enclose no area, so such a part is dropped.
        if (ring.size() < 3)
            continue;
        auto* polygon = new OGRPolygon();
        // The polygon takes ownership of the ring here; it must not be deleted separately.
        polygon->addRingDirectly(MakeRing(ring));
        polygons.push_back(polygon);
    }
    if (polygons.empty())
        return nullptr;
    // A lone ring cannot be a hole of another, so there is nothing to sort out.
    if (polygons.size() == 1)
        return polygons[0];
    int valid = FALSE;
    const char* options[] = {"METHOD=DEFAULT", nullptr};
    // The call takes over the polygons in the array, so they must not be deleted here. A 10 by 10
    // ring with a 2 by 2 ring inside it comes back as one polygon with a hole; two rings side by
    // side come back as a multi-polygon.
    return OGRGeometryFactory::organizePolygons(polygons.data(), static_cast<int>(polygons.size()), &valid,
                                                options);
}

bool IsShape(int kind)
{
    return kind == GeoObject::Rect || kind == GeoObject::RoundRect || kind == GeoObject::Ellipse;
}

} // namespace

void SetRect(LongRect& rect, double x1, double y1, double x2, double y2)
{
    rect.x1 = x1;
    rect.y1 = y1;
    rect.x2 = x2;
    rect.y2 = y2;
}

GeoObject::GeoObject(int kind) : m_kind(kind) {}

// The object gives up its own reference to the style but owns its members outright: a pointer
// obtained through GetMembers dies with the collection and must not be deleted by the caller.
GeoObject::~GeoObject()
{
    if (m_style)
        m_style->Release();
    for (GeoObject* member : m_members)
        delete member;
}

GeoObject* GeoObject::Create(int kind)
{
    return new GeoObject(kind);
}

GeoObject* GeoObject::Create(int kind, const LongRect& rect, double rx, double ry)
{
    auto* object = new GeoObject(kind);
    // The corners may come in any order: (5, 8, 1, 2) is stored as (1, 2, 5, 8). Outline relies on
    // x1 <= x2 and y1 <= y2 when it halves the sides to limit the corner radii.
    object->m_rect = {std::min(rect.x1, rect.x2), std::min(rect.y1, rect.y2), std::max(rect.x1, rect.x2),
                      std::max(rect.y1, rect.y2)};
    object->m_rx = rx;
    object->m_ry = ry;
    return object;
}

GeoObject* GeoObject::Create(const LongPoint& point)
{
    auto* object = new GeoObject(Point);
    object->m_parts.push_back({point});
    return object;
}

GeoObject* GeoObject::Create(const LongPoint& start, const LongPoint& end)
{
    auto* object = new GeoObject(Line);
    object->m_parts.push_back({start, end});
    return object;
}

GeoObject* GeoObject::Create(const GeoObject& other)
{
    auto* object = new GeoObject(other.m_kind);
    object->CopyFrom(other);
    return object;
}

GeoObject* GeoObject::Create(const GeoObject& other, bool toRegion, int resolution)
{
    if (!toRegion)
        return Create(other);
    // An object without area gives null here. A region traced from a shape or gathered from a
    // collection has no style yet, so the original's is put on it.
    GeoObject* region = other.GetRegion(resolution);
    if (region && other.m_style)
        region->SetStyle(other.m_style);
    return region;
}

GeoObject* GeoObject::CreatePointWithStyle(const LongPoint& point, const cAllStyle* style)
{
    GeoObject* object = Create(point);
    object->SetStyle(style);
    return object;
}

void GeoObject::Destroy(GeoObject* object)
{
    delete object;
}

// Members are copied deeply and appended, so this must run on an object that has no members yet,
// as Create does with a new one.
void GeoObject::CopyFrom(const GeoObject& other)
{
    m_kind = other.m_kind;
    m_parts = other.m_parts;
    m_rect = other.m_rect;
    m_rx = other.m_rx;
    m_ry = other.m_ry;
    SetStyle(other.m_style);
    for (GeoObject* member : other.m_members)
        m_members.push_back(Create(*member));
    m_source.reset(other.m_source ? other.m_source->clone() : nullptr);
}

void GeoObject::SetStyle(const cAllStyle* style)
{
    // Setting the style the object already holds must do nothing: releasing it first could destroy
    // the very style that is about to be read.
    if (style == m_style)
        return;
    if (m_style)
        m_style->Release();
    m_style = style ? cAllStyle::Create(*style) : nullptr;
}

bool GeoObject::HasNodes() const
{
    if (IsShape(m_kind))
        return false;
    for (const auto& part : m_parts)
        if (!part.empty())
            return true;
    return false;
}

LongRect GeoObject::GetBounds() const
{
    if (IsShape(m_kind))
        return m_rect;
    // The first point sets the rectangle instead of being merged with its zero default; otherwise
    // (5, 5) and (7, 9) would give bounds reaching back to the origin. With no points at all the
    // result stays all zero.
    bool any = false;
    LongRect r;
    auto add = [&](const LongPoint& p)
    {
        if (!any)
        {
            r = {p.x, p.y, p.x, p.y};
            any = true;
            return;
        }
        r.x1 = std::min(r.x1, p.x);
        r.y1 = std::min(r.y1, p.y);
        r.x2 = std::max(r.x2, p.x);
        r.y2 = std::max(r.y2, p.y);
    };
    for (const auto& part : m_parts)
        for (const LongPoint& p : part)
            add(p);
    for (GeoObject* member : m_members)
    {
        LongRect m = member->GetBounds();
        add({m.x1, m.y1});
        add({m.x2, m.y2});
    }
    return r;
}

int GeoObject::GetPartCount() const
{
    return static_cast<int>(m_parts.size());
}

int GeoObject::GetPointCount(int part) const
{
    if (part < 0 || part >= GetPartCount())
        return 0;
    return static_cast<int>(m_parts[static_cast<size_t>(part)].size());
}

int GeoObject::GetPoints(int part, int first, LongPoint* out, int n) const
{
    int count = GetPointCount(part);
    // A missing part has a count of 0, so first >= count also catches a bad part index before
    // m_parts is accessed.
    if (!out || first < 0 || n <= 0 || first >= count)
        return 0;
    // With 10 points in the part, first 8 and n 5, only the last 2 are copied and 2 is returned.
    int copied = std::min(n, count - first);
    const auto& points = m_parts[static_cast<size_t>(part)];
    std::copy(points.begin() + first, points.begin() + first + copied, out);
    return copied;
}

LongPoint GeoObject::GetPoint() const
{
    if (m_parts.empty() || m_parts[0].empty())
        return {};
    return m_parts[0][0];
}

LongPoint GeoObject::GetLineStart() const
{
    return GetPoint();
}

LongPoint GeoObject::GetLineEnd() const
{
    if (m_parts.empty() || m_parts[0].empty())
        return {};
    return m_parts[0].back();
}

bool GeoObject::InsertPoints(int part, int position, const LongPoint* points, int n, bool, void*, int)
{
    // Shapes and collections have no vertex lists of their own to extend. The part may equal the
    // part count, which appends a new part, but it may not skip past that.
    if (part < 0 || part > GetPartCount() || !points || n < 0 || IsShape(m_kind) || m_kind == Collection)
        return false;
    if (part == GetPartCount())
        m_parts.emplace_back();
    auto& target = m_parts[static_cast<size_t>(part)];
    // A position outside the part means its end, so -1 appends.
    if (position < 0 || position > static_cast<int>(target.size()))
        position = static_cast<int>(target.size());
    target.insert(target.begin() + position, points, points + n);
    // The clone kept from reading no longer matches the vertices; ToOgr would return it in their
    // place.
    m_source.reset();
    return true;
}

// Decided by the kind alone, so a region without any rings still counts.
bool GeoObject::HasRegion() const
{
    if (m_kind == Region || IsShape(m_kind))
        return true;
    if (m_kind == Collection)
        for (GeoObject* member : m_members)
            if (member->HasRegion())
                return true;
    return false;
}

std::vector<LongPoint> GeoObject::Outline(int resolution) const
{
    const LongRect& r = m_rect;
    std::vector<LongPoint> ring;
    if (m_kind == Rect)
        return {{r.x1, r.y1}, {r.x1, r.y2}, {r.x2, r.y2}, {r.x2, r.y1}, {r.x1, r.y1}};
    // With 0 the ellipse loop would add no vertex, leaving front() nothing to return, and the
    // corner loop would divide by zero.
    if (resolution < 1)
        resolution = 1;
    double cx = (r.x1 + r.x2) / 2, cy = (r.y1 + r.y2) / 2;
    if (m_kind == Ellipse)
    {
        double ax = (r.x2 - r.x1) / 2, ay = (r.y2 - r.y1) / 2;
        // A resolution of 30 gives 120 vertices, and the closing one makes 121.
        int count = 4 * resolution;
        for (int i = 0; i < count; ++i)
        {
            double t = 2 * kPi * i / count;
            ring.push_back({cx + ax * std::cos(t), cy + ay * std::sin(t)});
        }
        ring.push_back(ring.front());
        return ring;
    }
    // Rounded rectangle: a quarter ellipse of the corner radii at each corner.
    double rx = std::min(std::fabs(m_rx), (r.x2 - r.x1) / 2),
           ry = std::min(std::fabs(m_ry), (r.y2 - r.y1) / 2);
    // Each row holds a corner's centre and the angle where its arc starts, going counterclockwise
    // from the upper right. Each arc includes both its ends, and the straight sides appear as the
    // jumps from one arc to the next: a resolution of 30 gives 4 * 31 vertices plus the closing
    // one, 125.
    const double corners[4][3] = {{r.x2 - rx, r.y2 - ry, 0.0},
                                  {r.x1 + rx, r.y2 - ry, kPi / 2},
                                  {r.x1 + rx, r.y1 + ry, kPi},
                                  {r.x2 - rx, r.y1 + ry, 3 * kPi / 2}};
    for (const auto& corner : corners)
        for (int i = 0; i <= resolution; ++i)
        {
            double t = corner[2] + (kPi / 2) * i / resolution;
            ring.push_back({corner[0] + rx * std::cos(t), corner[1] + ry * std::sin(t)});
        }
    ring.push_back(ring.front());
    return ring;
}

GeoObject* GeoObject::GetRegion(int resolution) const
{
    if (m_kind == Region)
        return Create(*this);
    if (IsShape(m_kind))
    {
        auto* region = new GeoObject(Region);
        region->m_parts.push_back(Outline(resolution));
        return region;
    }
    if (m_kind == Collection)
    {
        GeoObject* region = nullptr;
        for (GeoObject* member : m_members)
        {
            if (!member->HasRegion())
                continue;
            GeoObject* part = member->GetRegion(resolution);
            if (!part)
                continue;
            if (!region)
                region = new GeoObject(Region);
            // The rings of all members end up in one list; which of them are holes is settled only
            // when ToOgr builds the polygons.
            for (auto& ring : part->m_parts)
                region->m_parts.push_back(ring);
            delete part;
        }
        return region;
    }
    return nullptr;
}

GeoObject* GeoObject::FromOgr(const OGRGeometry& geometry, const std::string& styleText)
{
    GdalErrorCapture capture;
    GeoObject* object = nullptr;
    // wkbFlatten removes the Z and M variants, so a 3D point is handled as wkbPoint. The parts
    // hold only x and y; the other values survive in m_source.
    switch (wkbFlatten(geometry.getGeometryType()))
    {
    case wkbPoint:
    {
        const auto& point = *geometry.toPoint();
        if (point.IsEmpty())
            return nullptr;
        // OGR has no text geometry: a text is a point whose style string has a LABEL tool.
        bool label = styleText.find("LABEL(") != std::string::npos;
        object = new GeoObject(label ? Text : Point);
        object->m_parts.push_back({{point.getX(), point.getY()}});
        break;
    }
    case wkbLineString:
    {
        const auto& line = *geometry.toLineString();
        object = new GeoObject(line.getNumPoints() == 2 ? Line : Polyline);
        AppendLineString(line, object->m_parts);
        break;
    }
    case wkbMultiLineString:
        object = new GeoObject(Polyline);
        for (const OGRLineString* line : *geometry.toMultiLineString())
            AppendLineString(*line, object->m_parts);
        break;
    case wkbPolygon:
        object = new GeoObject(Region);
        AppendPolygon(*geometry.toPolygon(), object->m_parts);
        break;
    case wkbMultiPolygon:
        object = new GeoObject(Region);
        for (const OGRPolygon* polygon : *geometry.toMultiPolygon())
            AppendPolygon(*polygon, object->m_parts);
        break;
    case wkbMultiPoint:
        object = new GeoObject(MultiPoint);
        for (const OGRPoint* point : *geometry.toMultiPoint())
            object->m_parts.push_back({{point->getX(), point->getY()}});
        break;
    case wkbGeometryCollection:
        // Members are read with an empty style string, so points among them become Point, not
        // Text. Members that FromOgr cannot represent are left out.
        object = new GeoObject(Collection);
        for (const OGRGeometry* member : *geometry.toGeometryCollection())
            if (GeoObject* part = FromOgr(*member, std::string()))
                object->m_members.push_back(part);
        break;
    default:
        return nullptr;
    }
    // A collection is written back through its members (the format keeps one object per row).
    if (object->m_kind != Collection)
        object->m_source.reset(geometry.clone());
    if (cAllStyle* style = cAllStyle::FromOgrStyleString(styleText))
    {
        // The object takes its own hold on the style, so the one returned by FromOgrStyleString is
        // released right after.
        object->SetStyle(style);
        style->Release();
    }
    return object;
}

OGRGeometry* GeoObject::ToOgr() const
{
    if (m_source)
        return m_source->clone();
    switch (m_kind)
    {
    case Point:
    case Text:
        if (m_parts.empty() || m_parts[0].empty())
            return nullptr;
        return new OGRPoint(m_parts[0][0].x, m_parts[0][0].y);
    case MultiPoint:
    {
        auto* multi = new OGRMultiPoint();
        for (const auto& part : m_parts)
            for (const LongPoint& p : part)
                multi->addGeometryDirectly(new OGRPoint(p.x, p.y));
        return multi;
    }
    case Line:
    case Arc:
    case Polyline:
    {
        // Empty parts are left out first, so that the count decides correctly between a single
        // line string and a multi-line string.
        std::vector<const std::vector<LongPoint>*> parts;
        for (const auto& part : m_parts)
            if (!part.empty())
                parts.push_back(&part);
        if (parts.empty())
            return nullptr;
        if (parts.size() == 1)
            return MakeLine(*parts[0]);
        auto* multi = new OGRMultiLineString();
        for (const auto* part : parts)
            multi->addGeometryDirectly(MakeLine(*part));
        return multi;
    }
    case Region:
        return RegionFromRings(m_parts);
    case Rect:
    case RoundRect:
    case Ellipse:
        return RegionFromRings({Outline(30)});
    case Collection:
    {
        // The table format keeps one object per row: a collection is written as its regions,
        // else its lines, else its first point.
        if (GeoObject* region = GetRegion(30))
        {
            OGRGeometry* result = region->ToOgr();
            delete region;
            return result;
        }
        // A temporary polyline gathers the parts of the direct line members and lets the polyline
        // case above choose the OGR type. Only the members' vertices are copied, so it can go out
        // of scope after the call.
        GeoObject lines(Polyline);
        for (GeoObject* member : m_members)
            if (member->m_kind == Line || member->m_kind == Polyline || member->m_kind == Arc)
                for (const auto& part : member->m_parts)
                    lines.m_parts.push_back(part);
        if (!lines.m_parts.empty())
            return lines.ToOgr();
        for (GeoObject* member : m_members)
            if (OGRGeometry* first = member->ToOgr())
                return first;
        return nullptr;
    }
    default:
        return nullptr;
    }
}

} // namespace Tarno
