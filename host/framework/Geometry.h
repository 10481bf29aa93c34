// Geometry objects of the table framework: points, lines, polylines, regions, rectangles, rounded
// rectangles, ellipses, texts and collections, each with an optional style. Coordinates are the
// world coordinates of the table's coordinate system, held as doubles (the framework's "long"
// points are the same numbers, so converting between the two forms changes nothing).
#pragma once

#include <memory>
#include <string>
#include <vector>

class OGRGeometry;

namespace Tarno
{

class cAllStyle;
class CSYS;

struct LongPoint
{
    double x = 0.0;
    double y = 0.0;
};

struct LongRect
{
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
};

void SetRect(LongRect& rect, double x1, double y1, double x2, double y2);

class GeoObject
{
public:
    enum Kind
    {
        None = 0,
        Point = 1,
        Line = 2,
        Arc = 3,
        Polyline = 4,
        Region = 5,
        MultiPoint = 6,
        Rect = 7,
        RoundRect = 8,
        Ellipse = 9,
        Text = 10,
        Collection = 14
    };

    // An empty object of the kind (a polyline or region gains points through InsertPoints).
    static GeoObject* Create(int kind);
    // A rectangle (7), rounded rectangle (8, corner radii rx, ry) or ellipse (9) in the rectangle.
    static GeoObject* Create(int kind, const LongRect& rect, double rx, double ry);
    static GeoObject* Create(const LongPoint& point);
    static GeoObject* Create(const LongPoint& start, const LongPoint& end);
    // An independent copy.
    static GeoObject* Create(const GeoObject& other);
    // With toRegion, a rectangle, rounded rectangle, ellipse (with `resolution` vertices per
    // quarter) or a collection's regions as a region; otherwise a copy.
    static GeoObject* Create(const GeoObject& other, bool toRegion, int resolution);
    static GeoObject* CreatePointWithStyle(const LongPoint& point, const cAllStyle* style);
    static void Destroy(GeoObject* object);
    // The object that an OGR geometry and its style string describe; null for an empty or
    // unknown geometry.
    static GeoObject* FromOgr(const OGRGeometry& geometry, const std::string& styleText);

    virtual ~GeoObject();

    int GetType() const { return m_kind; }
    // True when the object is made of vertices and has at least one.
    bool HasNodes() const;
    LongRect GetBounds() const;
    int GetPartCount() const;
    int GetPointCount(int part) const;
    // Copies up to n points of the part from `first` on; the number copied.
    int GetPoints(int part, int first, LongPoint* out, int n) const;
    LongPoint GetPoint() const;
    LongPoint GetLineStart() const;
    LongPoint GetLineEnd() const;
    // Inserts n points into the part at the position (a part one past the last is added).
    bool InsertPoints(int part, int position, const LongPoint* points, int n, bool last, void* reserved,
                      int flags);
    bool HasRegion() const;
    // The region of the object (a region's copy, a shape's outline, a collection's regions);
    // null when it has none. The caller destroys it.
    GeoObject* GetRegion(int resolution = 30) const;

    // Measures. `unit` is a distance unit of the framework (see ConvertUnits). With `cartesian`
    // lengths are planar in the system's coordinates (a geographic system's degrees counting as
    // degrees of arc, unit 13); without it they are geodesic on the system's ellipsoid. A null
    // system is plane coordinates in metres. NaN for an unknown unit or a system that cannot
    // be measured geodesically.
    // The length of every part (a region's rings: its perimeter; a shape: its outline).
    double GetLength(const CSYS* csys, int unit, bool cartesian) const;
    double GetPartLength(int part, const CSYS* csys, int unit, bool cartesian) const;
    // The point at `distance` along the part from its first vertex, clamped to the part's ends;
    // false for a missing or empty part, an unknown unit or a distance that is not a number.
    bool GetPointAtDistance(int part, const CSYS* csys, double distance, int unit, bool cartesian,
                            LongPoint* point) const;
    // The points at `count` distances along the part, each as GetPointAtDistance places it, with
    // the system prepared for measuring once for all of them; false when any one would be.
    bool GetPointsAtDistances(int part, const CSYS* csys, const double* distances, int count, int unit,
                              bool cartesian, LongPoint* points) const;
    // How the object lies against another: 0 apart (or either has no geometry), 1 they meet and
    // neither holds the other whole, 2 this object lies within the other, 3 this object contains
    // the other.
    int Relate(const GeoObject& other) const;
    // Moves every vertex from one system into the other; a shape becomes the region of its
    // outline. False, and the object unchanged, when there is no transform or a vertex fails.
    bool ConvertCoordSys(const CSYS* from, const CSYS* to);

    const cAllStyle* GetStyle() const { return m_style; }
    void SetStyle(const cAllStyle* style);

    // A new OGR geometry for the object (the caller deletes it); null when it has none.
    OGRGeometry* ToOgr() const;
    // The collection's members.
    const std::vector<GeoObject*>& GetMembers() const { return m_members; }

private:
    explicit GeoObject(int kind);
    GeoObject(const GeoObject&) = delete;
    GeoObject& operator=(const GeoObject&) = delete;
    void CopyFrom(const GeoObject& other);
    std::vector<LongPoint> Outline(int resolution) const;
    // The vertex lists that lengths are measured along (a shape's outline, members' parts).
    std::vector<std::vector<LongPoint>> MeasuredParts() const;
    friend GeoObject* OverlapObjects(const GeoObject&, const GeoObject&, const CSYS*, int);

    int m_kind;
    std::vector<std::vector<LongPoint>> m_parts;
    LongRect m_rect;
    double m_rx = 0.0;
    double m_ry = 0.0;
    cAllStyle* m_style = nullptr;
    std::vector<GeoObject*> m_members;
    // The geometry the object was read from, written back unchanged while the object is not
    // modified (keeps the ring structure of multi-polygons exactly).
    std::unique_ptr<OGRGeometry> m_source;
};

// Converts a distance between distance units of the framework: 0 miles, 1 kilometres, 2 inches,
// 3 feet, 4 yards, 5 millimetres, 6 centimetres, 7 metres, 8 US survey feet, 9 nautical miles,
// 13 degrees of arc (111318.84502145034 m), 30 links, 31 chains, 32 rods. NaN for another code.
double ConvertUnits(double value, int fromUnit, int toUnit);
// Metres per unit of a distance unit; NaN for an unknown code.
double DistanceUnitMetres(int unit);

// The part of `object` inside `area`, as a new object (the caller destroys it); null when
// nothing of it is inside. A line clipped to a rectangle keeps its direction and the order of
// its pieces. The system and the resolution (vertices per quarter of a rounded area) are the
// caller's; the area's shape is traced with the resolution.
GeoObject* OverlapObjects(const GeoObject& object, const GeoObject& area, const CSYS* csys, int resolution);

} // namespace Tarno
