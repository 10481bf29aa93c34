// Point-in-polygon engine against GEOS prepared geometries, in one process.
//
// Jobs: the cell centres of a square grid and a list of random points, classified against (a) one
// polygon of 100,000 vertices and (b) 10,000 polygons of 50 vertices. The engine runs with one
// worker and with all workers; GEOS runs its prepared "intersects" (boundary included, as the
// engine counts it) on one thread, through an STR tree for the many polygons. Point geometries
// for GEOS are made outside the timed part, in batches. Printed: times, the ratios GEOS / engine
// and the number of cells on which the two disagree.
//
// Usage: bench_tpip [grid size (4000)] [random points (1000000)]

#include "vort/algorithm/tpip/tpip.h"

#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using VORT::Algorithm::tpip::CTPIP2D;
using VORT::Algorithm::tpip::Point;

namespace
{
using Clock = std::chrono::steady_clock;
using Ring = std::vector<Point>;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

Ring Star(std::mt19937_64& rng, double cx, double cy, double radius, size_t n)
{
    std::uniform_real_distribution<double> f(0.55, 1.0);
    Ring r;
    r.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        const double rr = radius * f(rng);
        r.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return r;
}

struct Job
{
    const char* name;
    bool grid;
};

// Owns the GEOS context and every handle made through it, and frees them in its destructor, so an
// instance must not be copied. Build has to run before Classify, which reads prepared[0] or the
// tree.
struct Geos
{
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> polygons;
    std::vector<const GEOSPreparedGeometry*> prepared;
    GEOSSTRtree* tree = nullptr;

    ~Geos()
    {
        // Teardown runs from dependents to what they rest on: the tree and the prepared geometries
        // refer to the polygons, and each destroy call needs the context, so the context goes
        // last.
        if (tree != nullptr)
            GEOSSTRtree_destroy_r(ctx, tree);
        for (auto* p : prepared)
            GEOSPreparedGeom_destroy_r(ctx, p);
        for (auto* g : polygons)
            GEOSGeom_destroy_r(ctx, g);
        GEOS_finish_r(ctx);
    }

    void Build(const std::vector<Ring>& rings)
    {
        for (const Ring& r : rings)
        {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.size() + 1), 2);
            // GEOS wants a closed ring, so one extra coordinate is written and the modulo wraps it
            // to the start: with 50 vertices, i = 50 reads r[0]. A ring must have at least one
            // vertex, or the modulo would divide by zero.
            for (size_t i = 0; i <= r.size(); ++i)
            {
                const Point& p = r[i % r.size()];
                GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), p.x, p.y);
            }
            // The ring takes ownership of the sequence and the polygon takes ownership of the
            // ring, so only the polygon is kept for destruction.
            GEOSGeometry* shell = GEOSGeom_createLinearRing_r(ctx, seq);
            GEOSGeometry* poly = GEOSGeom_createPolygon_r(ctx, shell, nullptr, 0);
            polygons.push_back(poly);
            prepared.push_back(GEOSPrepare_r(ctx, poly));
        }
        // A single polygon gets no tree, and Classify takes the null tree as its sign to test
        // prepared[0] directly.
        if (polygons.size() > 1)
        {
            tree = GEOSSTRtree_create_r(ctx, 10);
            // The item stored is the polygon's index cast to a pointer, not an address. Index 0
            // becomes a null pointer, which is fine because Collect only casts it back and nothing
            // dereferences it.
            for (size_t i = 0; i < polygons.size(); ++i)
                GEOSSTRtree_insert_r(ctx, tree, polygons[i], reinterpret_cast<void*>(i));
        }
    }

    struct QueryState
    {
        std::vector<size_t>* hits;
    };
    static void Collect(void* item, void* userdata)
    {
        static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
    }

    // Inside flags for the points, one pass; point geometries are made per batch outside the clock.
    double Classify(const std::vector<Point>& pts, std::vector<uint8_t>& inside)
    {
        inside.assign(pts.size(), 0);
        // Batches limit how many GEOS point geometries exist at once. A 4000 x 4000 grid has
        // 16,000,000 points, which makes 15 full batches of 1,048,576 and a last one of 271,360.
        const size_t batch = 1u << 20;
        std::vector<GEOSGeometry*> geoms;
        std::vector<size_t> candidates;
        double seconds = 0;
        for (size_t start = 0; start < pts.size(); start += batch)
        {
            const size_t end = std::min(pts.size(), start + batch);
            geoms.clear();
            for (size_t i = start; i < end; ++i)
                geoms.push_back(GEOSGeom_createPointFromXY_r(ctx, pts[i].x, pts[i].y));
            const auto t0 = Clock::now();
            for (size_t i = start; i < end; ++i)
            {
                GEOSGeometry* g = geoms[i - start];
                if (tree == nullptr)
                {
                    // The call returns 2 on an exception, so comparing with 1 counts a failed test
                    // as outside rather than inside.
                    inside[i] = GEOSPreparedIntersects_r(ctx, prepared[0], g) == 1;
                    continue;
                }
                candidates.clear();
                // The query yields polygons whose bounding boxes meet the point, so each still
                // needs the exact test. GEOS builds the tree's nodes on the first query, which
                // puts that cost inside this clock and not in the build time.
                GEOSSTRtree_query_r(ctx, tree, g, &Collect, &candidates);
                for (size_t c : candidates)
                    if (GEOSPreparedIntersects_r(ctx, prepared[c], g) == 1)
                    {
                        inside[i] = 1;
                        // One containing polygon settles the flag; overlapping stars would
                        // otherwise cost further tests.
                        break;
                    }
            }
            seconds += Seconds(t0);
            for (GEOSGeometry* g : geoms)
                GEOSGeom_destroy_r(ctx, g);
        }
        return seconds;
    }
};

// Builds a fresh engine on each call, so no state carries over between runs. Adding the polygons
// is timed into buildSeconds and Process into the return value; setting the mode, copying the
// points and reading the flags back stay outside both clocks. In grid mode pts is not read.
double RunEngine(const std::vector<Ring>& rings, bool grid, uint64_t size, const std::vector<Point>& pts,
                 uint32_t workers, std::vector<uint8_t>& inside, double& buildSeconds)
{
    CTPIP2D e;
    e.workerLimit = workers;
    auto t0 = Clock::now();
    for (size_t i = 0; i < rings.size(); ++i)
        if (!e.AddPolygon(rings[i], i, 0))
        {
            std::fprintf(stderr, "AddPolygon failed\n");
            std::exit(1);
        }
    buildSeconds = Seconds(t0);
    e.resultKind = 1;
    if (grid)
    {
        e.mode = CTPIP2D::ModeGridRows;
        // These values must describe the same centres as gridPoints in main: column c, row r lies
        // at (0.5 + c, 0.5 + r). The results are compared index by index, so a change here needs
        // the same change there.
        e.originX = 0.5;
        e.originY = 0.5;
        e.stepX = e.stepY = 1.0;
        e.columns = e.rows = size;
    }
    else
    {
        e.mode = CTPIP2D::ModePoints;
        e.points = pts;
    }
    t0 = Clock::now();
    if (!e.Process())
    {
        std::fprintf(stderr, "Process failed\n");
        std::exit(1);
    }
    const double seconds = Seconds(t0);
    const uint64_t n = grid ? size * size : pts.size();
    inside.resize(n);
    for (uint64_t i = 0; i < n; ++i)
        inside[i] = e.IsCellInside(i) ? 1 : 0;
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    const uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4000;
    const uint64_t pointCount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const double extent = static_cast<double>(size);
    // The fixed seed repeats the same draws on each run. The noise, the stars and the random
    // points share this generator in that order, so an added or removed draw changes everything
    // after it.
    std::mt19937_64 rng(42);

    // A coastline-like ring: waves of several lengths and a little noise on a circle.
    std::vector<Ring> single(1);
    {
        std::uniform_real_distribution<double> noise(-0.002, 0.002);
        const size_t n = 100000;
        for (size_t i = 0; i < n; ++i)
        {
            const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
            // The factors sum to at most 0.992 and at least 0.608, so the ring stays inside the
            // square: for an extent of 4000, r lies between 1216 and 1984.
            const double r = extent * 0.5 *
                             (0.8 + 0.1 * std::sin(7 * a) + 0.05 * std::sin(31 * a + 1) +
                              0.03 * std::sin(97 * a + 2) + 0.01 * std::sin(401 * a) + noise(rng));
            single[0].push_back({extent / 2 + r * std::cos(a), extent / 2 + r * std::sin(a)});
        }
    }
    std::vector<Ring> many;
    const int perSide = 100;
    const double spacing = extent / perSide;
    std::uniform_real_distribution<double> jitter(-0.2 * spacing, 0.2 * spacing);
    for (int i = 0; i < perSide; ++i)
        for (int j = 0; j < perSide; ++j)
            many.push_back(Star(rng, (i + 0.5) * spacing + jitter(rng), (j + 0.5) * spacing + jitter(rng),
                                spacing * 0.6, 50));

    std::vector<Point> gridPoints;
    gridPoints.reserve(size * size);
    // Rows are the outer loop, so the centre of column c in row r has index r * size + c, the
    // order in which the engine's cells are compared.
    for (uint64_t r = 0; r < size; ++r)
        for (uint64_t c = 0; c < size; ++c)
            gridPoints.push_back({0.5 + static_cast<double>(c), 0.5 + static_cast<double>(r)});
    std::vector<Point> randomPoints;
    std::uniform_real_distribution<double> u(0.0, extent);
    for (uint64_t i = 0; i < pointCount; ++i)
        randomPoints.push_back({u(rng), u(rng)});

    const uint32_t threads = CTPIP2D::GetHardwareThreadCount();
    std::printf("grid %llu x %llu, %llu random points, %u hardware threads, GEOS %s\n",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(pointCount), threads, GEOSversion());
    std::printf("%-34s %10s %10s %10s %10s %12s %12s %10s\n", "job", "build", "engine x1", "engine xN",
                "GEOS x1", "GEOS/eng x1", "GEOS/eng xN", "differ");

    struct Set
    {
        const char* name;
        const std::vector<Ring>* rings;
    };
    const Set sets[] = {{"1 polygon of 100000 vertices", &single}, {"10000 polygons of 50 vertices", &many}};
    for (const Set& set : sets)
    {
        Geos geos;
        // Covers making, preparing and inserting the polygons. It is printed on its own line and
        // stays out of the ratios.
        const auto g0 = Clock::now();
        geos.Build(*set.rings);
        const double geosBuild = Seconds(g0);
        for (bool grid : {true, false})
        {
            const std::vector<Point>& pts = grid ? gridPoints : randomPoints;
            std::vector<uint8_t> one, all, ref;
            double build1 = 0, buildN = 0;
            const double t1 = RunEngine(*set.rings, grid, size, pts, 1, one, build1);
            // A worker limit of 0 gives the run printed as engine xN.
            const double tn = RunEngine(*set.rings, grid, size, pts, 0, all, buildN);
            const double tg = geos.Classify(pts, ref);
            uint64_t differ = 0;
            for (size_t i = 0; i < ref.size(); ++i)
                differ += (ref[i] != one[i]) + (ref[i] != all[i]);
            char label[80];
            std::snprintf(label, sizeof label, "%s, %s", set.name, grid ? "grid" : "points");
            // The build column comes from the one-worker run. A ratio above 1 means the engine was
            // faster; both ratios divide the same single-threaded GEOS time.
            std::printf("%-34s %10.3f %10.3f %10.3f %10.3f %12.2f %12.2f %10llu\n", label, build1, t1, tn, tg,
                        tg / t1, tg / tn, static_cast<unsigned long long>(differ));
        }
        std::printf("%-34s GEOS build and prepare %.3f s\n", set.name, geosBuild);
    }
    return 0;
}
