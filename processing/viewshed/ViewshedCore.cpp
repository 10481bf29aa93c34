#include "processing/viewshed/ViewshedCore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <new>

#include <sys/mman.h>

#include "vort/system/Parallel.h"

namespace Viewshed
{
namespace
{
constexpr double kEarthRadius = 6378137.0;
constexpr double kStartSlope = -10000000.0;
constexpr double kDegrees = 180.0 / std::numbers::pi;
constexpr uint8_t kTested = 1, kSeen = 2;
// Rays marched together (MarchRays).
constexpr int64_t kBatch = 64;

// One ray from the observer's cell towards a border cell of its window.
struct CRay
{
    double cosine = 1, sine = 0, end = 0;
};

// What the rays of one observer share.
struct CCast
{
    const CSettings& settings;
    const CSurface& surface;
    const CObserver& observer;
    CWindow window;
    int64_t column = 0, row = 0; // the observer's cell
    double eye = 0;
    double earth = 0; // curvature radius, 0 without correction
};

// Border cell k of the window, in the order bottom row west to east, right column south to
// north, top row east to west, left column north to south.
void BorderCell(const CWindow& w, int64_t k, int64_t& column, int64_t& row)
{
    const int64_t c = w.Width(), l = w.Height();
    if (k < c)
    {
        column = k;
        row = 0;
        return;
    }
    k -= c;
    if (k < l - 2)
    {
        column = c - 1;
        row = l - 2 - k;
        return;
    }
    k -= l - 2;
    if (k < c)
    {
        column = c - 1 - k;
        row = l - 1;
        return;
    }
    k -= c;
    column = 0;
    row = 1 + k;
}

int64_t RayCount(const CWindow& w)
{
    return 2 * w.Width() + 2 * w.Height() - 4;
}

// The ray to border cell k; false when the sector leaves it out.
bool MakeRay(const CCast& cast, int64_t k, CRay& ray)
{
    const CSettings& s = cast.settings;
    int64_t bc = 0, br = 0;
    BorderCell(cast.window, k, bc, br);
    const double dx = static_cast<double>(cast.window.minColumn + bc - cast.column);
    const double dy = static_cast<double>(cast.window.minRow + br - cast.row);
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0)
        return false;
    if (s.sectorOnly)
    {
        // The sector is an angle on the ground, so the direction is measured in world units.
        double delta = std::atan2(dy * s.cellY, dx * s.cellX) - cast.observer.azimuth;
        while (delta > std::numbers::pi)
            delta -= 2 * std::numbers::pi;
        while (delta < -std::numbers::pi)
            delta += 2 * std::numbers::pi;
        if (!(std::fabs(delta) < cast.observer.sectorWidth / 2))
            return false;
    }
    ray.cosine = dx / length;
    ray.sine = dy / length;
    if (s.geographic)
        ray.end = length; // the ellipsoid distance ends the march
    else
    {
        // One step along the ray covers this much ground; the radius is ground distance.
        const double step = std::hypot(ray.cosine * s.cellX, ray.sine * s.cellY);
        ray.end = std::min(length, cast.observer.radius / step);
    }
    return true;
}

// One step of a ray: tests the cell nearest to the ray's point at distance u (in cells) from the
// centre of the observer's cell, rounding half to even,
// the same on both sides of the observer, not truncating toward the observer, so that the cells
// sampled lie on the ray rather than up to a cell beyond it; mark(column, row, seen) for the
// cell tested. `slope` is the steepest slope the ray has met. False when the ray ends here.
template <class Mark> bool Step(const CCast& cast, const CRay& ray, double u, double& slope, const Mark& mark)
{
    const CSettings& s = cast.settings;
    const CObserver& o = cast.observer;
    const int64_t c = cast.column + std::lrint(u * ray.cosine);
    const int64_t r = cast.row + std::lrint(u * ray.sine);
    if (s.geographic && EllipsoidDistance(o.x, o.y, o.x + (c - cast.column) * s.cellX,
                                          o.y + (r - cast.row) * s.cellY) > o.radius)
        return false;
    if (!cast.surface.Holds(c, r))
        return false;
    double z = cast.surface.At(c, r);
    if (std::isnan(z))
        return true; // a cell without value neither is seen nor hides anything
    if (cast.earth > 0)
    {
        const double gx = s.originX + s.cellX / 2 + static_cast<double>(c) * s.cellX;
        const double gy = s.originY + s.cellY / 2 + static_cast<double>(r) * s.cellY;
        double d2 = 0;
        if (s.geographic)
        {
            const double d = EllipsoidDistance(gx, gy, o.x, o.y);
            d2 = d * d;
        }
        else
        {
            const double ex = (gx - o.x) * s.unitFactor, ey = (gy - o.y) * s.unitFactor;
            d2 = ex * ex + ey * ey;
        }
        z -= (std::sqrt(cast.earth * cast.earth + d2) - cast.earth) / s.unitFactor;
    }
    const double t = s.targetHeight;
    if (u == 0)
    {
        // The observer's own cell: no slope, seen only when the target stands above the eye.
        mark(c, r, z + t > cast.eye);
        return true;
    }
    mark(c, r, (z + t - cast.eye) / u >= slope);
    slope = std::max(slope, (z - cast.eye) / u);
    return true;
}

// Follows a batch of rays in half-cell steps from the centre of the observer's cell, each until
// its end, keeping the steepest slope each has met. The rays go forward together, one step of
// every ray before the next step: neighbouring rays test neighbouring cells at each step, so that
// the cells a step reads and marks are still in the cache for the other rays of the batch. The
// marks are ORed, so the order of the rays within a step changes nothing.
template <class Mark> void MarchRays(const CCast& cast, const std::vector<CRay>& rays, const Mark& mark)
{
    std::vector<double> slope(rays.size(), kStartSlope);
    std::vector<uint32_t> active;
    active.reserve(rays.size());
    for (uint32_t i = 0; i < rays.size(); ++i)
        if (0 < rays[i].end)
            active.push_back(i);
    for (double u = 0; !active.empty(); u += 0.5)
    {
        size_t kept = 0;
        for (const uint32_t i : active)
            if (u < rays[i].end && Step(cast, rays[i], u, slope[i], mark))
                active[kept++] = i;
        active.resize(kept);
    }
}

// Folds the window rows [firstRow, endRow) of an observer's marks into the states.
void Merge(const CSettings& s, const CCast& cast, const uint8_t* marks, CStates& states, int64_t firstRow,
           int64_t endRow)
{
    const CWindow& w = cast.window;
    for (int64_t r = firstRow; r < endRow; ++r)
    {
        const int64_t sr = w.minRow + r - states.firstRow;
        if (sr < 0 || sr >= states.rows)
            continue;
        for (int64_t c = 0; c < w.Width(); ++c)
        {
            const uint8_t m = marks[static_cast<size_t>(r * w.Width() + c)];
            if (!m)
                continue;
            const int64_t sc = w.minColumn + c - states.firstColumn;
            if (sc < 0 || sc >= states.columns)
                continue; // outside the output: not written
            std::atomic_ref<uint16_t> state(states.values[static_cast<size_t>(sr * states.columns + sc)]);
            uint16_t v = state.load(std::memory_order_relaxed);
            if (s.counting)
            {
                if (!(m & kSeen))
                    continue;
                uint16_t next = 0;
                do
                    next = v == kUnreached ? 1 : static_cast<uint16_t>(std::min<int>(v + 1, kUnreached - 1));
                while (!state.compare_exchange_weak(v, next, std::memory_order_relaxed));
            }
            else if (m & kSeen)
                state.store(1, std::memory_order_relaxed);
            else if (v == kUnreached)
                state.compare_exchange_strong(v, 0, std::memory_order_relaxed);
        }
    }
}

bool PrepareCast(CCast& cast, std::vector<uint8_t>& found, size_t index)
{
    if (!ObserverGround(cast.settings, cast.surface, cast.observer, cast.column, cast.row, cast.eye))
        return false;
    found[index] = 1;
    cast.eye += cast.observer.height;
    cast.earth = CurvatureRadius(cast.settings.curvatureMode);
    return cast.window.Casts();
}
} // namespace

void* MapCellPages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return pages;
}

void UnmapCellPages(void* pages, size_t bytes)
{
    if (pages)
        munmap(pages, bytes);
}

void CStates::Make(uint16_t initial)
{
    values = CCellArray<uint16_t>(static_cast<size_t>(columns * rows));
    if (initial == 0)
        return; // the pages come zero-filled
    const uint64_t n = values.size();
    constexpr uint64_t kChunk = uint64_t(1) << 20;
    VORT::System::ParallelChunks(n, kChunk, VORT::System::WorkerCount((n + kChunk - 1) / kChunk),
                                 [&](uint32_t, uint64_t begin, uint64_t end)
                                 { std::fill(values.data() + begin, values.data() + end, initial); });
}

double CurvatureRadius(int32_t mode)
{
    switch (mode)
    {
    case 1:
        return kEarthRadius;
    case 2:
        return 8504182.666666666;
    case 3:
        return 4252091.333333333;
    default:
        return 0;
    }
}

double EllipsoidDistance(double x1, double y1, double x2, double y2)
{
    constexpr double a = 6378137.0, b = 6356752.31414, ratio = 0.996647189318762;
    const double toRadians = std::numbers::pi / 180.0;
    const double beta1 = std::atan(ratio * std::tan(y1 * toRadians));
    const double beta2 = std::atan(ratio * std::tan(y2 * toRadians));
    const double dl = (x2 - x1) * toRadians;
    const double px = a * std::cos(beta1), pz = b * std::sin(beta1);
    const double qx = a * std::cos(beta2) * std::cos(dl), qy = a * std::cos(beta2) * std::sin(dl),
                 qz = b * std::sin(beta2);
    const double c = std::sqrt((qx - px) * (qx - px) + qy * qy + (qz - pz) * (qz - pz));
    return c + c * c * c / 973064435060382.9 + 3 * std::pow(c, 5) / 1.052060438643758e30;
}

CWindow ObserverWindow(const CSettings& s, const CObserver& o)
{
    double dx = o.radius, dy = o.radius;
    if (s.geographic)
    {
        dy = o.radius / (kEarthRadius / s.unitFactor) * kDegrees;
        dx = o.radius / (std::cos(o.y * std::numbers::pi / 180.0) * kEarthRadius / s.unitFactor) * kDegrees;
    }
    const auto low = [](double v) { return std::max<int64_t>(0, static_cast<int64_t>(std::trunc(v - 0.5))); };
    const auto high = [](double v, int64_t count)
    { return std::max<int64_t>(0, std::min<int64_t>(count - 1, static_cast<int64_t>(std::trunc(v + 0.5)))); };
    CWindow w;
    const double left = (o.x - dx - s.originX) / s.cellX, right = (o.x + dx - s.originX) / s.cellX;
    const double bottom = (o.y - dy - s.originY) / s.cellY, top = (o.y + dy - s.originY) / s.cellY;
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top) ||
        right < -1 || top < -1 || left > static_cast<double>(s.columns) + 1 ||
        bottom > static_cast<double>(s.rows) + 1)
        return w; // far outside the raster: nothing to cast
    w.minColumn = low(left);
    w.maxColumn = high(right, s.columns);
    w.minRow = low(bottom);
    w.maxRow = high(top, s.rows);
    return w;
}

bool ObserverGround(const CSettings& s, const CSurface& surface, const CObserver& o, int64_t& column,
                    int64_t& row, double& ground)
{
    const double fc = std::floor((o.x - s.originX) / s.cellX);
    const double fr = std::floor((o.y - s.originY) / s.cellY);
    if (!(fc >= 0 && fr >= 0 && fc < static_cast<double>(s.columns) && fr < static_cast<double>(s.rows)))
        return false;
    column = static_cast<int64_t>(fc);
    row = static_cast<int64_t>(fr);
    if (!surface.Holds(column, row))
        return false;
    ground = surface.At(column, row);
    return !std::isnan(ground);
}

bool ComputeVisibility(const CSettings& s, const std::vector<CObserver>& observers, const CSurface& surface,
                       CStates& states, std::vector<uint8_t>& found,
                       const std::function<bool(double fraction)>& poll)
{
    found.assign(observers.size(), 0);
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> done{0};
    if (observers.size() == 1)
    {
        // One observer: its rays share the cores and mark one buffer of the window.
        CCast cast{s, surface, observers[0], ObserverWindow(s, observers[0])};
        if (!PrepareCast(cast, found, 0))
            return true;
        const CWindow& w = cast.window;
        CCellArray<uint8_t> marks(static_cast<size_t>(w.Width() * w.Height()));
        const uint64_t rays = static_cast<uint64_t>(RayCount(w));
        constexpr uint64_t kChunk = kBatch;
        VORT::System::ParallelChunks(
            rays, kChunk, VORT::System::WorkerCount((rays + kChunk - 1) / kChunk),
            [&](uint32_t worker, uint64_t begin, uint64_t end)
            {
                if (stopped.load(std::memory_order_relaxed))
                    return;
                std::vector<CRay> batch;
                for (uint64_t k = begin; k < end; ++k)
                    if (CRay ray; MakeRay(cast, static_cast<int64_t>(k), ray))
                        batch.push_back(ray);
                MarchRays(cast, batch,
                          [&](int64_t c, int64_t r, bool seen)
                          {
                              std::atomic_ref<uint8_t> m(
                                  marks[static_cast<size_t>((r - w.minRow) * w.Width() + (c - w.minColumn))]);
                              // Most cells near the observer are met by many rays: a cell that
                              // already holds the bits is only read, so that its cache line is
                              // shared rather than fought over.
                              const uint8_t bits = seen ? kTested | kSeen : kTested;
                              if ((m.load(std::memory_order_relaxed) & bits) != bits)
                                  m.fetch_or(bits, std::memory_order_relaxed);
                          });
                const uint64_t total = done.fetch_add(end - begin) + (end - begin);
                if (worker == 0 && poll && !poll(static_cast<double>(total) / static_cast<double>(rays)))
                    stopped = true;
            });
        if (stopped)
            return false;
        // The rows of the window are folded on all cores: one observer's marks touch each
        // state once.
        const uint64_t height = static_cast<uint64_t>(w.Height());
        VORT::System::ParallelChunks(height, 64, VORT::System::WorkerCount((height + 63) / 64),
                                     [&](uint32_t, uint64_t begin, uint64_t end) {
                                         Merge(s, cast, marks.data(), states, static_cast<int64_t>(begin),
                                               static_cast<int64_t>(end));
                                     });
        return true;
    }

    // Several observers: each is cast by one worker into a buffer of its own, then folded into
    // the shared states.
    const uint32_t workers = VORT::System::WorkerCount(observers.size());
    std::vector<std::vector<uint8_t>> buffers(workers);
    VORT::System::ParallelChunks(
        observers.size(), 1, workers,
        [&](uint32_t worker, uint64_t begin, uint64_t end)
        {
            for (uint64_t i = begin; i < end && !stopped.load(std::memory_order_relaxed); ++i)
            {
                CCast cast{s, surface, observers[i], ObserverWindow(s, observers[i])};
                if (PrepareCast(cast, found, i))
                {
                    const CWindow& w = cast.window;
                    std::vector<uint8_t>& marks = buffers[worker];
                    marks.assign(static_cast<size_t>(w.Width() * w.Height()), 0);
                    const int64_t rays = RayCount(w);
                    std::vector<CRay> batch;
                    for (int64_t first = 0; first < rays; first += kBatch)
                    {
                        batch.clear();
                        for (int64_t k = first; k < std::min(rays, first + kBatch); ++k)
                            if (CRay ray; MakeRay(cast, k, ray))
                                batch.push_back(ray);
                        MarchRays(
                            cast, batch,
                            [&](int64_t c, int64_t r, bool seen)
                            {
                                marks[static_cast<size_t>((r - w.minRow) * w.Width() + (c - w.minColumn))] |=
                                    seen ? kTested | kSeen : kTested;
                            });
                    }
                    Merge(s, cast, marks.data(), states, 0, w.Height());
                }
                const uint64_t total = done.fetch_add(1) + 1;
                if (worker == 0 && poll &&
                    !poll(static_cast<double>(total) / static_cast<double>(observers.size())))
                    stopped = true;
            }
        });
    return !stopped;
}

CSmoothing::CSmoothing(int32_t w, int32_t m, bool c) : window(w), mode(m), classified(c)
{
    const int32_t half = w / 2;
    const double spread = w * 0.25;
    for (int32_t y = -half; y <= half; ++y)
        for (int32_t x = -half; x <= half; ++x)
        {
            const double d = std::sqrt(static_cast<double>(x * x + y * y));
            const float v =
                spread == 0 ? 1.0f : static_cast<float>(std::pow(2.0, -(d / spread) * (d / spread)));
            if (v == 0)
                continue;
            dx.push_back(x);
            dy.push_back(y);
            weight.push_back(v);
            total += v;
        }
}

float CSmoothing::Finish(float own, float sum, float missed, bool anyMissed) const
{
    if (anyMissed)
        return total == 0 || total == missed ? own : sum / (total - missed);
    return total != 0 ? sum / total : sum;
}

float CSmoothing::Classify(float v) const
{
    switch (mode)
    {
    case 1:
        return v < 0.5f ? 0.0f : 1.0f;
    case 2:
        if (v < 0.25f)
            return 0.0f;
        if (v < 0.75f)
            return classified ? 1.0f : 0.5f;
        return classified ? 2.0f : 1.0f;
    default:
        return v;
    }
}

} // namespace Viewshed
