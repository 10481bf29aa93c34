// Point-in-polygon engine against an independent brute-force even-odd test with an exact
// on-boundary rule, over all result kinds, layouts and acceleration classes.

#include "vort/algorithm/tpip/tpip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

using VORT::Algorithm::tpip::CTPIP2D;
using VORT::Algorithm::tpip::Point;
using VORT::Algorithm::tpip::PolygonTag;

namespace
{
using Ring = std::vector<Point>;

// One polygon of the reference: its rings (outer ring and holes), each implicitly closed.
struct RefPolygon
{
    // Ring 0 is the outer ring and later ones are holes, an order EngineRing relies on. Direction
    // does not matter to RefInside, which only counts crossings.
    std::vector<Ring> rings;
};

// Twice the signed area of the triangle a, b, p: positive when p is left of the line from a to b,
// zero when it is on it. For (0,0), (4,0), (1,2) it is 8.
double Cross(const Point& a, const Point& b, const Point& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// The comparison with zero is exact. That suits lattice coordinates; for rounded coordinates a
// point on an edge can miss it, so such tests pass a tolerance to CheckAgainstReference.
bool OnSegment(const Point& p, const Point& a, const Point& b)
{
    return Cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Projects p onto the line and clamps t, so beyond an end the distance is to that end. For p (7,4)
// and the segment (0,0) to (4,0), t is 28 / 16 = 1.75, clamped to 1, and the distance is 5. A
// zero-length segment uses t = 0, which avoids dividing by zero.
double SegmentDistance(const Point& p, const Point& a, const Point& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The modulo supplies the closing edge from the last point to the first, so rings are stored
// without repeating their first point.
template <typename F> void ForEachEdge(const RefPolygon& poly, F f)
{
    for (const Ring& r : poly.rings)
        for (size_t i = 0; i < r.size(); ++i)
            f(r[i], r[(i + 1) % r.size()]);
}

// Inclusive even-odd: on any edge counts as inside.
bool RefInside(const RefPolygon& poly, const Point& p)
{
    bool on = false, odd = false;
    ForEachEdge(poly,
                [&](const Point& a, const Point& b)
                {
                    if (OnSegment(p, a, b))
                        on = true;
                    // One end must be strictly above p and the other not. A vertex at p's height
                    // is then counted once where the ring passes through it: with p.y = 5, the
                    // edge from y 0 to 5 does not count and the one from 5 to 10 does. Horizontal
                    // edges never get here, so the division below has a nonzero divisor.
                    if ((a.y > p.y) != (b.y > p.y))
                    {
                        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                        if (p.x < x)
                            odd = !odd;
                    }
                });
    return on || odd;
}

// Starts at infinity, so a polygon without edges is infinitely far from every point.
double RefEdgeDistance(const RefPolygon& poly, const Point& p)
{
    double d = INFINITY;
    ForEachEdge(poly, [&](const Point& a, const Point& b) { d = std::min(d, SegmentDistance(p, a, b)); });
    return d;
}

// The ring the engine is given: holes are strung to the outer ring through its first point.
Ring EngineRing(const RefPolygon& poly, bool closeOuter)
{
    // An outer ring A B C D with a hole E F G becomes A B C D A E F G E A. Each link between A and
    // a hole is walked once in each direction, so the links cancel out and enclose nothing.
    Ring out = poly.rings[0];
    if (poly.rings.size() == 1)
    {
        // Only a polygon without holes can be left open; with holes the chain has to return to the
        // first point, whatever closeOuter says.
        if (closeOuter)
            out.push_back(out[0]);
        return out;
    }
    for (size_t h = 1; h < poly.rings.size(); ++h)
    {
        out.push_back(poly.rings[0][0]);
        for (const Point& q : poly.rings[h])
            out.push_back(q);
        out.push_back(poly.rings[h][0]);
    }
    out.push_back(poly.rings[0][0]);
    return out;
}

// The angles rise evenly and only the distance from the centre varies, between minFactor and 1
// times the radius. The ring therefore runs counter-clockwise and does not cross itself for n of 3
// or more.
Ring Star(std::mt19937_64& rng, double cx, double cy, double radius, size_t n, double minFactor)
{
    std::uniform_real_distribution<double> f(minFactor, 1.0);
    Ring r;
    for (size_t i = 0; i < n; ++i)
    {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        const double rr = radius * f(rng);
        r.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return r;
}

// A star with a star-shaped hole, or a ring touching itself at one vertex.
std::vector<RefPolygon> RandomPolygons(std::mt19937_64& rng, size_t count, size_t vertices, double extent)
{
    std::uniform_real_distribution<double> u(0.0, extent);
    std::vector<RefPolygon> polys;
    // The radius shrinks with the square root of the count, so the polygons overlap to a similar
    // degree in every case: 60 polygons over an extent of 100 get a radius of about 10.3.
    const double radius = extent / std::sqrt(static_cast<double>(count)) * 0.8;
    for (size_t i = 0; i < count; ++i)
    {
        RefPolygon p;
        const double cx = u(rng), cy = u(rng);
        switch (i % 3)
        {
        case 0:
            p.rings.push_back(Star(rng, cx, cy, radius, vertices, 0.6));
            break;
        case 1:
            p.rings.push_back(Star(rng, cx, cy, radius, vertices, 0.6));
            // The hole reaches at most 0.4 of the radius while the outer vertices stay at 0.6 or
            // more, so with the vertex counts used here it lies inside the outer ring.
            p.rings.push_back(Star(rng, cx, cy, radius * 0.4, std::max<size_t>(3, vertices / 2), 0.5));
            std::reverse(p.rings[1].begin(), p.rings[1].end());
            break;
        default:
        {
            // Bow tie: two lobes meeting at the centre, as one ring that starts on a lobe.
            const Ring a = Star(rng, cx + radius * 0.5, cy, radius * 0.45, vertices / 2, 0.9);
            const Ring b = Star(rng, cx - radius * 0.5, cy, radius * 0.45, vertices / 2, 0.9);
            Ring r;
            // Takes only the second half of a, starting on the side that faces the centre. With
            // vertices = 12 the lobe has 6 points and this adds a[3] to a[5].
            for (size_t k = 0; k < a.size() / 2; ++k)
                r.push_back(a[a.size() / 2 + k]);
            r.push_back({cx, cy});
            for (size_t k = 0; k < b.size(); ++k)
                r.push_back(b[(k + b.size() / 2 + 1) % b.size()]);
            // The centre occurs twice but is not the ring's first point. The repeat therefore
            // cannot be taken for the return to the start that separates chained rings.
            r.push_back({cx, cy});
            p.rings.push_back(r);
            break;
        }
        }
        polys.push_back(p);
    }
    return polys;
}

// Polygon i gets id i and data i * 10 + 1, which Tags and CheckAgainstReference rely on. Rings
// without holes are closed for even i and open for odd i, so both forms are exercised. A failed
// ASSERT leaves only this function, not the calling test.
void AddAll(CTPIP2D& e, const std::vector<RefPolygon>& polys)
{
    for (size_t i = 0; i < polys.size(); ++i)
        ASSERT_TRUE(e.AddPolygon(EngineRing(polys[i], i % 2 == 0), PolygonTag{i, i * 10 + 1}));
}

// Reads the cell's list, so it needs a Process run with result kind 2. A set would hide a
// duplicate, hence the comparison of its size with the list's count.
std::set<uint64_t> Tags(const CTPIP2D& e, uint64_t cell)
{
    std::set<uint64_t> s;
    const uint64_t n = e.cellLists.GetCount(cell);
    const PolygonTag* t = e.cellLists.GetEntries(cell);
    for (uint64_t k = 0; k < n; ++k)
    {
        EXPECT_EQ(t[k].data, t[k].id * 10 + 1);
        s.insert(t[k].id);
    }
    EXPECT_EQ(s.size(), n) << "a polygon listed twice";
    return s;
}

struct Layout
{
    int mode;
    const char* name;
};
const Layout Layouts[] = {
    {CTPIP2D::ModePoints, "points"}, {CTPIP2D::ModeGridRows, "rows"}, {CTPIP2D::ModeGridCells, "cells"}};

// Runs the engine over a grid (or the same grid's points as a list) in every result kind and
// checks every cell that is not within tolerance of an edge against the reference.
void CheckAgainstReference(const std::vector<RefPolygon>& polys, const CTPIP2D& settings, double ox,
                           double oy, double step, uint64_t columns, uint64_t rows, double tolerance,
                           uint32_t workers = 0)
{
    // Points go in row by row, so point r * columns + c has the same number as that cell in the
    // grid modes. One set of expected results then serves all three layouts.
    std::vector<Point> pts;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c)
            pts.push_back({ox + static_cast<double>(c) * step, oy + static_cast<double>(r) * step});
    std::vector<std::set<uint64_t>> want(pts.size());
    // Turns false where a point is so near an edge that rounding may decide the answer. With
    // tolerance 0 every cell stays judged.
    std::vector<bool> judged(pts.size(), true);
    // Boxes of the polygons, widened by the tolerance, only to skip far polygons quickly.
    std::vector<std::array<double, 4>> boxes;
    for (const RefPolygon& poly : polys)
    {
        // Holds minimum x, minimum y, maximum x and maximum y, starting inside out so that the
        // first vertex sets all four. Looking at a alone is enough, as each vertex starts one
        // edge.
        std::array<double, 4> b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        ForEachEdge(
            poly,
            [&](const Point& a, const Point&) {
                b = {std::min(b[0], a.x), std::min(b[1], a.y), std::max(b[2], a.x), std::max(b[3], a.y)};
            });
        // The margin must be larger than the tolerance; otherwise a point just outside the box but
        // close to an edge would be skipped and wrongly stay judged.
        boxes.push_back(
            {b[0] - 2 * tolerance, b[1] - 2 * tolerance, b[2] + 2 * tolerance, b[3] + 2 * tolerance});
    }
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t p = 0; p < polys.size(); ++p)
        {
            if (pts[i].x < boxes[p][0] || pts[i].y < boxes[p][1] || pts[i].x > boxes[p][2] ||
                pts[i].y > boxes[p][3])
                continue;
            if (tolerance > 0 && RefEdgeDistance(polys[p], pts[i]) <= tolerance)
                judged[i] = false;
            if (RefInside(polys[p], pts[i]))
                want[i].insert(p);
        }

    for (const Layout& layout : Layouts)
        for (uint32_t kind : {0u, 1u, 2u})
        {
            SCOPED_TRACE(::testing::Message() << layout.name << " kind " << kind);
            CTPIP2D e;
            // Thresholds have to be set before AddAll, because a polygon's class is chosen when it
            // is added. The engine is new for each layout and kind, so no results carry over.
            e.minVerticesBoxTest = settings.minVerticesBoxTest;
            e.minVerticesEdgeForest = settings.minVerticesEdgeForest;
            e.minVerticesMask = settings.minVerticesMask;
            e.workerLimit = workers;
            AddAll(e, polys);
            e.mode = layout.mode;
            if (layout.mode == CTPIP2D::ModePoints)
                e.points = pts;
            e.originX = ox;
            e.originY = oy;
            e.stepX = e.stepY = step;
            e.columns = columns;
            e.rows = rows;
            e.resultKind = kind;
            ASSERT_TRUE(e.Process());
            uint64_t mismatches = 0;
            for (size_t i = 0; i < pts.size(); ++i)
            {
                if (!judged[i])
                    continue;
                const bool inside = !want[i].empty();
                bool ok = e.IsCellInside(i) == inside;
                // Kind 1 keeps one tag per cell. Where polygons overlap, any polygon that contains
                // the point is accepted, since the order in which they are found is not fixed.
                if (kind == 1 && inside)
                    ok = ok && want[i].count(e.cellTags[i].id) == 1 &&
                         e.cellTags[i].data == e.cellTags[i].id * 10 + 1;
                if (kind == 2)
                    ok = ok && Tags(e, i) == want[i];
                // Each mismatch is counted but only the first five are printed, as one error can
                // affect thousands of cells.
                if (!ok && ++mismatches <= 5)
                    ADD_FAILURE() << "cell " << i << " at " << pts[i].x << "," << pts[i].y << " expected "
                                  << want[i].size() << " polygons";
            }
            EXPECT_EQ(mismatches, 0u);
        }
}
} // namespace

TEST(TPIP, BoundaryPointsAreInsideInEveryClass)
{
    // An axis-aligned square and a diamond; every vertex and edge point is inside, whatever
    // acceleration the polygon gets (direct, direct with box pre-test, edge forest, mask).
    const Ring square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Ring diamond{{30, 0}, {40, 10}, {30, 20}, {20, 10}};
    struct Case
    {
        const char* name;
        uint64_t boxTest, edgeForest, mask;
    };
    // Both shapes have four vertices and a threshold is met by an equal count. A box test limit of
    // 16 leaves them direct, 3 turns the pre-test on, and 4 for the forest or mask selects that
    // class.
    const Case cases[] = {{"direct", 16, 256, 4096},
                          {"box pre-test", 3, 256, 4096},
                          {"edge forest", 3, 4, 4096},
                          {"mask", 3, 4, 4}};
    const Point inside[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10},  {5, 0},   {10, 5}, {5, 10},  {0, 5},
                            {5, 5}, {30, 0}, {40, 10}, {30, 20}, {20, 10}, {35, 5}, {25, 15}, {30, 10}};
    const Point outside[] = {{-1, 5}, {11, 5}, {5, -0.5}, {5, 10.5}, {29, 0}, {31, 0}, {20, 9}, {41, 10}};
    for (const Case& c : cases)
        for (const Layout& layout : Layouts)
            for (uint32_t kind : {0u, 1u, 2u})
            {
                SCOPED_TRACE(::testing::Message() << c.name << " " << layout.name << " kind " << kind);
                CTPIP2D e;
                e.minVerticesBoxTest = c.boxTest;
                e.minVerticesEdgeForest = c.edgeForest;
                e.minVerticesMask = c.mask;
                ASSERT_TRUE(e.AddPolygon(square, 1, 11));
                ASSERT_TRUE(e.AddPolygon(diamond, 2, 22));
                // The grid holds every test point at integer coordinates.
                std::vector<Point> pts(std::begin(inside), std::end(inside));
                pts.insert(pts.end(), std::begin(outside), std::end(outside));
                e.mode = layout.mode;
                e.resultKind = kind;
                if (layout.mode == CTPIP2D::ModePoints)
                    e.points = pts;
                else
                {
                    // Halves are exact in binary, so the grid hits every test point, including
                    // -0.5 and 10.5, without rounding. It spans x from -2 to 42.5 and y from -2 to
                    // 20.5.
                    e.originX = -2;
                    e.originY = -2;
                    e.stepX = e.stepY = 0.5;
                    e.columns = 90;
                    e.rows = 46;
                }
                ASSERT_TRUE(e.Process());
                auto cellOf = [&](size_t i) -> uint64_t
                {
                    if (layout.mode == CTPIP2D::ModePoints)
                        return i;
                    // Inverts the grid formula: (35, 5) is row 14, column 74, so cell 14 * 90 + 74
                    // = 1334.
                    return static_cast<uint64_t>((pts[i].y + 2) * 2) * 90 +
                           static_cast<uint64_t>((pts[i].x + 2) * 2);
                };
                // The inside points were put first, so the index alone tells the expected answer.
                for (size_t i = 0; i < pts.size(); ++i)
                    EXPECT_EQ(e.IsCellInside(cellOf(i)), i < std::size(inside))
                        << "point " << pts[i].x << "," << pts[i].y;
            }
}

TEST(TPIP, RandomPolygonsWithHolesAndTouchingRings)
{
    struct Case
    {
        const char* name;
        size_t count, vertices;
        uint64_t boxTest, edgeForest, mask;
    };
    // The names fit the plain star of each case; the other shapes have different sizes. A
    // 12-vertex star with its hole has 18 vertices and passes the box test limit of 16, while the
    // bow tie of the masks case has 1125 + 2250 + 2 = 3377 points and stays below 4096.
    const Case cases[] = {
        {"many small direct", 60, 12, 16, 256, 4096}, {"many with box pre-test", 40, 30, 16, 256, 4096},
        {"edge forests", 12, 300, 16, 256, 4096},     {"masks", 3, 4500, 16, 256, 4096},
        {"single masked", 1, 4200, 16, 256, 4096},    {"single direct", 1, 40, 16, 256, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The seed depends on the case, so each has its own polygons and repeats them on every
        // run.
        std::mt19937_64 rng(c.count * 7919 + c.vertices);
        const auto polys = RandomPolygons(rng, c.count, c.vertices, 100.0);
        CTPIP2D settings;
        settings.minVerticesBoxTest = c.boxTest;
        settings.minVerticesEdgeForest = c.edgeForest;
        settings.minVerticesMask = c.mask;
        // The 140 cells run from about -3 to 104, past the range of the centres on both sides. The
        // tolerance leaves out cells so close to an edge that two correct calculations could
        // differ.
        CheckAgainstReference(polys, settings, -3.3, -2.7, 0.77, 140, 140, 1e-9);
    }
}

// Polygons on an integer lattice with many vertical and horizontal edges and a grid whose cell
// centres fall on vertices, edges and split values: every boundary cell is inside.
TEST(TPIP, LatticeStaircasesFollowTheInclusiveRule)
{
    std::mt19937_64 rng(11);
    std::vector<RefPolygon> polys;
    for (int k = 0; k < 6; ++k)
    {
        // A staircase: up-right steps along the bottom, then back along the top.
        const int x0 = static_cast<int>(rng() % 30), y0 = static_cast<int>(rng() % 30);
        // The ring has 2 * steps + 3 vertices, from 83 for the first polygon to 333 for the last.
        const int steps = 40 + k * 25;
        Ring r;
        int x = x0, y = y0;
        r.push_back({double(x), double(y)});
        for (int s = 0; s < steps; ++s)
        {
            x += 1 + static_cast<int>(rng() % 2);
            r.push_back({double(x), double(y)});
            y += 1;
            r.push_back({double(x), double(y)});
        }
        // The top lies three units above the last step, so it does not touch the stairs. The edge
        // back to the start is vertical.
        r.push_back({double(x), double(y + 3)});
        r.push_back({double(x0), double(y + 3)});
        polys.push_back({{r}});
    }
    CTPIP2D defaults;
    // All coordinates are small integers and sloped edges do not occur, so the reference is exact
    // and tolerance 0 lets every boundary cell be judged.
    CheckAgainstReference(polys, defaults, -1, -1, 1, 260, 260, 0);
    CTPIP2D forests;
    forests.minVerticesBoxTest = 3;
    forests.minVerticesEdgeForest = 4;
    CheckAgainstReference(polys, forests, -1, -1, 1, 260, 260, 0);
    CTPIP2D masked;
    masked.minVerticesBoxTest = 3;
    masked.minVerticesEdgeForest = 4;
    masked.minVerticesMask = 5;
    // The half step also places cells midway along edges, still without rounding. The last
    // argument limits the run to three workers.
    CheckAgainstReference(polys, masked, -1, -1, 0.5, 400, 400, 0, 3);
}

TEST(TPIP, RowModeStopsAtEdgesOnTheRow)
{
    // Cells on a vertical edge beyond the evaluated cell, and cells along a horizontal edge
    // lying on the row, are inside; the cells after them are not.
    CTPIP2D e;
    // Rows lie at y = 0, 5, 10 and 15: the first and third run along horizontal edges, the second
    // crosses the interior and the fourth misses the rectangle.
    ASSERT_TRUE(e.AddPolygon({{2, 0}, {5, 0}, {5, 10}, {2, 10}}, 1, 0));
    e.mode = CTPIP2D::ModeGridRows;
    e.resultKind = 0;
    e.originX = 0;
    e.originY = 0;
    e.stepX = 1;
    e.stepY = 5;
    e.columns = 10;
    e.rows = 4;
    ASSERT_TRUE(e.Process());
    for (uint64_t r = 0; r < 4; ++r)
        for (uint64_t c = 0; c < 10; ++c)
            EXPECT_EQ(e.IsCellInside(r * 10 + c), r <= 2 && c >= 2 && c <= 5)
                << "row " << r << " column " << c;
    // The comparison is exact, so it also shows that four vertices stay below the default
    // thresholds and no box test, forest or mask was used.
    EXPECT_EQ(e.strategyFlags, CTPIP2D::StrategyManyCells | CTPIP2D::StrategyRows);
}

TEST(TPIP, OverlapsGiveFirstTagOrAllTags)
{
    const Ring a{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Ring b{{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    CTPIP2D e;
    ASSERT_TRUE(e.AddPolygon(a, 1, 100));
    ASSERT_TRUE(e.AddPolygon(b, 2, 200));
    // In order: in both squares, in a only, in b only, in neither.
    e.points = {{7, 7}, {2, 2}, {12, 12}, {20, 20}};
    e.resultKind = 2;
    ASSERT_TRUE(e.Process());
    EXPECT_EQ(e.cellLists.GetCount(0), 2u); // both
    EXPECT_EQ(e.cellLists.GetCount(1), 1u);
    EXPECT_EQ(e.cellLists.GetEntries(1)[0], (PolygonTag{1, 100}));
    EXPECT_EQ(e.cellLists.GetEntries(2)[0], (PolygonTag{2, 200}));
    EXPECT_FALSE(e.IsCellInside(3));

    // The result kind may change between runs without adding the polygons again; Process replaces
    // the earlier results.
    e.resultKind = 1;
    ASSERT_TRUE(e.Process());
    EXPECT_TRUE(e.cellTags[0] == (PolygonTag{1, 100}) || e.cellTags[0] == (PolygonTag{2, 200}));
    EXPECT_EQ(e.cellTags[1], (PolygonTag{1, 100}));
    // A cell outside every polygon has a default tag, so kind 1 alone cannot tell it from a
    // polygon tagged with default values; IsCellInside can.
    EXPECT_EQ(e.cellTags[3], (PolygonTag{}));
}

TEST(TPIP, RingsAreBuiltFromClosedOpenRepeatedAndChainedPoints)
{
    CTPIP2D open, closed;
    // The repeated (4,0) would make an edge of zero length, which is dropped. Five points thus
    // give four edges, the same as the closed form below.
    ASSERT_TRUE(open.AddPolygon({{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 0));
    ASSERT_TRUE(closed.AddPolygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 1, 0));
    EXPECT_EQ(open.edgeCount, 4u);
    EXPECT_EQ(closed.edgeCount, 4u);

    // Outer ring, back to its first point, then a hole closing on itself and back again.
    CTPIP2D chained;
    ASSERT_TRUE(chained.AddPolygon(
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}, {0, 0}}, 1, 0));
    // Four outer and four hole edges. The links between (0,0) and (3,3) are not counted.
    EXPECT_EQ(chained.edgeCount, 8u);
    chained.points = {{1, 1}, {5, 5}, {3, 5}, {11, 5}};
    chained.resultKind = 0;
    ASSERT_TRUE(chained.Process());
    EXPECT_TRUE(chained.IsCellInside(0));
    EXPECT_FALSE(chained.IsCellInside(1)); // in the hole
    EXPECT_TRUE(chained.IsCellInside(2));  // on the hole's edge
    EXPECT_FALSE(chained.IsCellInside(3));

    // Fewer than three points: left out, and the answer is still true.
    CTPIP2D small;
    // True here means the input was accepted, not that a polygon was stored; only polygonCount
    // shows the difference.
    EXPECT_TRUE(small.AddPolygon({{0, 0}, {1, 1}}, 1, 0));
    EXPECT_EQ(small.polygonCount, 0u);
}

TEST(TPIP, ClassesFollowThresholds)
{
    CTPIP2D e;
    e.minVerticesBoxTest = 3;
    e.minVerticesEdgeForest = 4;
    ASSERT_TRUE(e.AddPolygon({{0, 0}, {1, 0}, {0, 1}}, 1, 0));
    EXPECT_EQ(e.boxTestCount, 1u);
    // -1 marks a polygon with neither forest nor mask; the others get consecutive slots from 0, in
    // the order they are added.
    EXPECT_EQ(e.indexedSlot[0], -1);
    ASSERT_TRUE(e.AddPolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2, 0));
    EXPECT_EQ(e.edgeForestCount, 1u);
    EXPECT_EQ(e.indexedSlot[1], 0);
    e.minVerticesMask = 4;
    e.minMaskArea = 5;
    ASSERT_TRUE(e.AddPolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 3, 0)); // too small for a mask
    // An area of 1 is below minMaskArea, so the polygon falls back to an edge forest although it
    // has enough vertices. It still takes an indexed slot, hence the count of 3 below.
    EXPECT_EQ(e.maskedCount, 0u);
    ASSERT_TRUE(e.AddPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 4, 0));
    EXPECT_EQ(e.maskedCount, 1u);
    EXPECT_EQ(e.indexedCount, 3u);
    // Holds the polygon's position, counted from 0, not its tag id, which is 4.
    EXPECT_EQ(e.maskedPolygon[0], 3u);
    e.points = {{5, 5}, {0.5, 0.5}};
    ASSERT_TRUE(e.Process());
    EXPECT_EQ(e.strategyFlags, CTPIP2D::StrategyBoxTest | CTPIP2D::StrategyForestSearch |
                                   CTPIP2D::StrategyEdgeForests | CTPIP2D::StrategyManyCells |
                                   CTPIP2D::StrategyMasks);
    ASSERT_EQ(e.masks.size(), 1u);
    // 10 / 32 is 0.3125, cut to 0.31. As 32 such columns reach only 9.92, the mask may need more
    // than 32 to cover the width.
    EXPECT_GE(e.masks[0].columns, 32u);
    EXPECT_EQ(e.masks[0].cellWidth, 0.31); // 10 / 32 to two digits
}

TEST(TPIP, DegeneratePolygonsNeverGiveUndefinedSizes)
{
    // Zero width with many vertices (a mask candidate), zero height, and all points equal.
    Ring vertical, horizontal, same;
    for (int i = 0; i < 5000; ++i)
    {
        vertical.push_back({7, i * 0.01});
        horizontal.push_back({i * 0.01, -3});
        same.push_back({1, 1});
    }
    for (const Ring* ring : {&vertical, &horizontal, &same})
    {
        CTPIP2D e;
        ASSERT_TRUE(e.AddPolygon(*ring, 1, 0));
        e.mode = CTPIP2D::ModeGridRows;
        e.originX = 0;
        e.originY = -5;
        e.stepX = e.stepY = 0.5;
        e.columns = 40;
        e.rows = 200;
        ASSERT_TRUE(e.Process());
        // A box without width or height would give 0 / 0 in the cell size if it were divided
        // unchecked. Where no mask was built this loop has nothing to check.
        for (const auto& m : e.masks)
        {
            EXPECT_FALSE(std::isnan(m.cellWidth));
            EXPECT_FALSE(std::isnan(m.cellHeight));
            EXPECT_FALSE(std::isnan(m.originX));
        }
        // Points on the degenerate ring are on its edges; nothing else is inside.
        for (uint64_t r = 0; r < e.rows; ++r)
            for (uint64_t c = 0; c < e.columns; ++c)
            {
                const double x = c * 0.5, y = -5 + r * 0.5;
                // For the ring of equal points this stays false everywhere, even at (1, 1), which
                // is a grid cell: without an edge there is no boundary to be on.
                bool want = false;
                if (ring == &vertical)
                    want = x == 7 && y >= 0 && y <= 49.99;
                else if (ring == &horizontal)
                    want = y == -3 && x >= 0 && x <= 49.99;
                EXPECT_EQ(e.IsCellInside(r * e.columns + c), want) << x << "," << y;
            }
    }
}

TEST(TPIP, BadInputIsRefused)
{
    CTPIP2D e;
    EXPECT_FALSE(e.AddPolygon({{0, 0}, {NAN, 1}, {1, 1}}, 1, 0));
    EXPECT_FALSE(e.lastError.empty());
    // A refused ring leaves nothing behind, so the engine can be used further, as the valid
    // triangle below shows.
    EXPECT_EQ(e.polygonCount, 0u);
    EXPECT_FALSE(e.AddPolygon({{0, 0}, {INFINITY, 1}, {1, 1}}, 1, 0));

    ASSERT_TRUE(e.AddPolygon({{0, 0}, {4, 0}, {4, 4}}, 1, 0));
    e.points = {{1, 0.5}, {NAN, 0}};
    e.resultKind = 3;
    EXPECT_FALSE(e.Process());
    e.resultKind = 0;
    // The run refused for kind 3 kept polygons and points, so correcting the setting is enough to
    // try again.
    ASSERT_TRUE(e.Process());
    EXPECT_TRUE(e.IsCellInside(0));
    // A NaN query point does not fail the run, unlike a NaN vertex in AddPolygon; it just counts
    // as outside.
    EXPECT_FALSE(e.IsCellInside(1));
    EXPECT_FALSE(e.IsCellInside(2)); // beyond the results

    // Grid whose cell count does not fit 64 bits.
    e.mode = CTPIP2D::ModeGridCells;
    e.columns = 1ull << 40;
    e.rows = 1ull << 40;
    // The product is 2^80, which would wrap to 0 in 64 bits and pass for an empty grid, so it has
    // to be detected before multiplying.
    EXPECT_FALSE(e.Process());
}

TEST(TPIP, EmptySingleAndThreadedRuns)
{
    CTPIP2D e;
    ASSERT_TRUE(e.AddPolygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 9, 0));
    e.mode = CTPIP2D::ModeGridCells;
    // No columns is a valid request: it succeeds with an empty result and starts no thread.
    e.columns = 0;
    e.rows = 5;
    ASSERT_TRUE(e.Process());
    EXPECT_EQ(e.insideMask.GetCount(), 0u);
    EXPECT_EQ(e.workersStarted, 0u);

    e.columns = 1;
    e.rows = 1;
    e.originX = 1;
    e.originY = 1;
    ASSERT_TRUE(e.Process());
    EXPECT_TRUE(e.IsCellInside(0));
    EXPECT_EQ(e.cellTags[0].id, 9u);
    EXPECT_EQ(e.workersStarted, 0u); // evaluated on the calling thread

    // No more workers than chunks: 3 rows give 3 chunks.
    e.mode = CTPIP2D::ModeGridRows;
    e.columns = 5;
    e.rows = 3;
    e.stepX = e.stepY = 1;
    ASSERT_TRUE(e.Process());
    EXPECT_EQ(e.workersStarted, std::min<uint64_t>(3, CTPIP2D::GetHardwareThreadCount()));
    // The limit counts started threads, so 1 still means one worker, unlike the single cell above,
    // which starts none.
    e.workerLimit = 1;
    ASSERT_TRUE(e.Process());
    EXPECT_EQ(e.workersStarted, 1u);

    // Reset keeps thresholds, clears rings, results and the result kind.
    e.minVerticesBoxTest = 5;
    e.resultKind = 2;
    e.Reset();
    EXPECT_EQ(e.minVerticesBoxTest, 5u);
    EXPECT_EQ(e.resultKind, 1u);
    EXPECT_EQ(e.polygonCount, 0u);
    EXPECT_EQ(e.mode, CTPIP2D::ModePoints);
    EXPECT_EQ(e.strategyFlags, 0u);
}

TEST(TPIP, SameResultsOnOneAndManyWorkers)
{
    std::mt19937_64 rng(3);
    const auto polys = RandomPolygons(rng, 80, 20, 50.0);
    std::vector<std::vector<uint8_t>> results;
    // 1 forces a single worker and 0 leaves the number to the engine.
    for (uint32_t workers : {1u, 0u})
    {
        CTPIP2D e;
        e.workerLimit = workers;
        AddAll(e, polys);
        e.mode = CTPIP2D::ModeGridRows;
        e.resultKind = 2;
        e.originX = 0.1;
        e.originY = 0.2;
        e.stepX = e.stepY = 0.13;
        e.columns = 391;
        e.rows = 389;
        ASSERT_TRUE(e.Process());
        // At most 80 polygons can cover a cell, so a count fits in a byte. Only the counts are
        // compared, as the order of tags in a list may depend on the threads.
        std::vector<uint8_t> counts;
        for (uint64_t i = 0; i < e.columns * e.rows; ++i)
            counts.push_back(static_cast<uint8_t>(e.cellLists.GetCount(i)));
        results.push_back(counts);
    }
    EXPECT_EQ(results[0], results[1]);
}
