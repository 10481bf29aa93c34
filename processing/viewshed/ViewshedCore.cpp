/*
 * Works out which raster cells a set of observers can see. ComputeVisibility turns each observer
 * into a CCast, which holds its window, its cell and its eye height, and SweepObserver runs eight
 * COctant sweeps over it into a buffer of marks with one byte per cell. Each sweep loads main
 * lines outward from the observer, adds the ground of the line before to its horizon, and only
 * then tests the cells of the new line. Merge folds the marks into the shared states with atomic
 * operations, since windows of different observers may overlap. CSmoothing stands apart and turns
 * the states around a cell into a weighted share or a class.
 */
#include "processing/viewshed/ViewshedCore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include <sys/mman.h>

#include "processing/viewshed/ViewshedHorizon.h"
#include "vort/system/Parallel.h"

namespace Viewshed
{
namespace
{
constexpr double kDegrees = 180.0 / std::numbers::pi;
// Half the earth's circumference and a margin: no two points of the earth lie farther apart.
constexpr double kFarthestOnEarth = 2.1e7;
} // namespace

// An empty array gets no mapping, because mmap refuses a length of zero; its null pointer is what
// UnmapCellPages skips. MAP_FAILED is not null, so it needs a test of its own.
void* MapCellPages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* pages =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return pages;
}

// The size must be the one given to MapCellPages. CCellArray keeps its count beside the pointer
// for this reason and moves both together.
void UnmapCellPages(void* pages, size_t bytes)
{
    if (pages)
        munmap(pages, bytes);
}

// Needs columns and rows set beforehand. The move assignment swaps, so pages held from an earlier
// call leave with the temporary and are unmapped at the end of the statement.
void CStates::Make(uint16_t initial)
{
    values = CCellArray<uint16_t>(static_cast<size_t>(columns * rows));
    if (initial == 0)
        return; // the pages come zero-filled
    const uint64_t n = values.size();
    constexpr uint64_t kChunk = uint64_t(1) << 20;
    // The worker count is asked for by the number of chunks, rounded up: 2,500,000 states make 3
    // chunks of up to 1,048,576.
    VORT::System::ParallelChunks(n, kChunk, VORT::System::WorkerCount((n + kChunk - 1) / kChunk),
                                 [&](uint32_t, uint64_t begin, uint64_t end)
                                 { std::fill(values.data() + begin, values.data() + end, initial); });
}

// The result is in metres. A mode other than 1 to 3 gives 0, which COctant::Load takes as no
// curvature and so never calls Drop.
double CurvatureRadius(int32_t mode)
{
    switch (mode)
    {
    case 1:
        return kEarthRadius;
    case 2:
        // Four thirds of kEarthRadius; mode 3 is two thirds of it.
        return 8504182.666666666;
    case 3:
        return 4252091.333333333;
    default:
        return 0;
    }
}

// Only the difference of the longitudes matters, so the first point is placed in the plane of
// longitude zero and has no y part. The ratio is b / a, which turns a geodetic latitude into a
// reduced one.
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
    // The two divisors are 24 R^2 and 640 R^4 for an R of about 6,367,445 m, from expanding the
    // arc 2R asin(c / 2R) in powers of the chord c.
    return c + c * c * c / 973064435060382.9 + 3 * std::pow(c, 5) / 1.052060438643758e30;
}

// Takes the farther raster edge on each axis, adds a cell and joins the two as a diagonal. With an
// observer at (2, 3) on a 10 by 10 grid of unit cells from the origin, dx = 8 + 1 and dy = 7 + 1,
// which gives about 12.04.
double LargestRadius(const CSettings& s, const CObserver& o)
{
    if (s.geographic)
        return kFarthestOnEarth;
    const double west = s.originX, east = s.originX + static_cast<double>(s.columns) * s.cellX;
    const double south = s.originY, north = s.originY + static_cast<double>(s.rows) * s.cellY;
    const double dx = std::max(std::fabs(o.x - west), std::fabs(o.x - east)) + s.cellX;
    const double dy = std::max(std::fabs(o.y - south), std::fabs(o.y - north)) + s.cellY;
    return std::hypot(dx, dy);
}

// Cells are half open: an observer on the west or south edge of the raster is inside, one on the
// east or north edge is not. On false the two outputs are left as they were.
bool ObserverCell(const CSettings& s, const CObserver& o, int64_t& column, int64_t& row)
{
    const double fc = std::floor((o.x - s.originX) / s.cellX);
    const double fr = std::floor((o.y - s.originY) / s.cellY);
    // The range is tested on the doubles, before the casts, because converting a value too large
    // for int64_t is undefined. The negated form also turns away NaN.
    if (!(fc >= 0 && fr >= 0 && fc < static_cast<double>(s.columns) && fr < static_cast<double>(s.rows)))
        return false;
    column = static_cast<int64_t>(fc);
    row = static_cast<int64_t>(fr);
    return true;
}

// An observer outside the raster gets the default window, whose maxima of -1 make it empty.
// Otherwise the window is clipped to the raster and still holds the observer's cell when the
// radius is not negative.
CWindow ObserverWindow(const CSettings& s, const CObserver& o)
{
    CWindow w;
    int64_t oc = 0, orow = 0;
    if (!ObserverCell(s, o, oc, orow))
        return w;
    // The radius in cells each way, at least enough for every cell whose centre lies within it
    // (on longitude/latitude rasters a cell more, the sphere standing in for the ellipsoid).
    double dx = o.radius / s.cellX, dy = o.radius / s.cellY;
    // The radius becomes degrees of arc. A degree of longitude shrinks with the cosine of the
    // latitude, so at 60 degrees the window spans twice as many degrees east and west as north and
    // south.
    if (s.geographic)
    {
        dy = o.radius / (kEarthRadius / s.unitFactor) * kDegrees / s.cellY + 1;
        dx = o.radius / (std::cos(o.y * std::numbers::pi / 180.0) * kEarthRadius / s.unitFactor) * kDegrees /
                 s.cellX +
             1;
    }
    // Caps the reach at the raster's size before the cast. The negated comparison also sends
    // infinity and NaN to the limit, which matters near the poles, where the cosine makes dx
    // enormous.
    const auto cells = [](double v, int64_t limit)
    { return !(v < static_cast<double>(limit)) ? limit : static_cast<int64_t>(std::ceil(v)); };
    // A radius of 25 on cells of 10 gives 2.5, rounded up to 3 cells; from column 1 the window
    // then runs from column 0, clipped, to column 4.
    const int64_t east = cells(dx, s.columns), north = cells(dy, s.rows);
    w.minColumn = std::max<int64_t>(0, oc - east);
    w.maxColumn = std::min<int64_t>(s.columns - 1, oc + east);
    w.minRow = std::max<int64_t>(0, orow - north);
    w.maxRow = std::min<int64_t>(s.rows - 1, orow + north);
    return w;
}

// Keeps a pointer to the settings, so they must outlive the cast. When it returns false because of
// the observer's cell or its ground, eye and earth have not been set.
bool CCast::Prepare(const CSettings& s, const CObserver& o, float ground, const CWindow& held)
{
    settings = &s;
    observer = o;
    window = ObserverWindow(s, o);
    window.minColumn = std::max(window.minColumn, held.minColumn);
    window.maxColumn = std::min(window.maxColumn, held.maxColumn);
    window.minRow = std::max(window.minRow, held.minRow);
    window.maxRow = std::min(window.maxRow, held.maxRow);
    // ObserverCell comes first since it fills column and row, which the later tests compare with
    // the window. The sweeps count every offset from this cell, so it has to lie inside the cut
    // window.
    if (!ObserverCell(s, o, column, row) || std::isnan(ground) || column < window.minColumn ||
        column > window.maxColumn || row < window.minRow || row > window.maxRow)
        return false;
    eye = static_cast<double>(ground) + o.height;
    earth = CurvatureRadius(s.curvatureMode);
    return window.Casts();
}

// Holds the cast by reference, so the cast must outlive the octant. A main line is a column in a
// wing and a row in the centre: with 5 columns to the side and 4 rows, a wing has mains = 5 and
// across = 3, the centre mains = 3 and across = 5.
COctant::COctant(const CCast& c, bool isUp, bool isEast, bool isWing)
    : cast(c), up(isUp), east(isEast), wing(isWing)
{
    const CWindow& win = cast.window;
    const CSettings& s = *cast.settings;
    side = east ? win.maxColumn - cast.column : cast.column - win.minColumn;
    rows = (up ? win.maxRow - cast.row : cast.row - win.minRow) + 1;
    mains = wing ? side : rows - 1;
    across = wing ? rows - 1 : side;
    // Reach caps its answer at side, so side must be set before this loop.
    reach.resize(static_cast<size_t>(rows));
    for (int64_t b = 0; b < rows; ++b)
        reach[static_cast<size_t>(b)] = Reach(b);
    // A wing's main line a: the largest b whose reach is a or more. The centre's main line b: the
    // largest reach of row b or any row beyond it.
    farthest.assign(static_cast<size_t>(std::max<int64_t>(mains, 0) + 1), -1);
    if (wing)
    {
        for (int64_t b = 0; b < rows; ++b)
        {
            const int64_t r = reach[static_cast<size_t>(b)];
            if (r >= 0)
                farthest[static_cast<size_t>(r)] = std::max(farthest[static_cast<size_t>(r)], b);
        }
        for (int64_t a = mains; a-- > 0;)
            farthest[static_cast<size_t>(a)] =
                std::max(farthest[static_cast<size_t>(a)], farthest[static_cast<size_t>(a + 1)]);
    }
    else
        for (int64_t b = mains; b >= 0; --b)
            farthest[static_cast<size_t>(b)] = std::max(
                reach[static_cast<size_t>(b)], b < mains ? farthest[static_cast<size_t>(b + 1)] : -1);
    for (int k = 0; k < 3; ++k)
    {
        z[k].assign(static_cast<size_t>(across + 2), 0.0);
        w[k].assign(static_cast<size_t>(across + 2), 0.0);
    }
    if (s.sectorOnly)
    {
        const double width = cast.observer.sectorWidth;
        // A sector that goes all the way round is no sector.
        sectorAll = width >= 2 * std::numbers::pi;
        // Up to a half turn, a direction is inside when it lies between the two edges by two cross
        // products; beyond that InSector tests the gap instead. Edge 0 is the clockwise end of the
        // sector and edge 1 the counter-clockwise end.
        sectorNarrow = width <= std::numbers::pi;
        for (int k = 0; k < 2; ++k)
        {
            const double angle = cast.observer.azimuth + (k == 0 ? -width / 2 : width / 2);
            edgeX[k] = std::cos(angle);
            edgeY[k] = std::sin(angle);
        }
        if (!(width > 0))
            sectorAll = false;
    }
}

// Distances are those of whole cell offsets from the observer. For a radius of 5 on unit cells,
// row 3 leaves 25 - 9 = 16 and reaches a = 4, while row 6 leaves less than zero and gives -1.
int64_t COctant::Reach(int64_t b) const
{
    const CSettings& s = *cast.settings;
    const double r = cast.observer.radius;
    if (!s.geographic)
    {
        const double across = static_cast<double>(b) * s.cellY;
        const double left = r * r - across * across;
        if (left < 0)
            return -1;
        // The tiny factor keeps a cell lying exactly on the radius when the root or the division
        // rounds just below a whole number. The result is compared with side before the cast, so a
        // huge radius cannot overflow it.
        const double a = std::floor(std::sqrt(left) / s.cellX * (1 + 1e-12));
        return a >= static_cast<double>(side) ? side : static_cast<int64_t>(a);
    }
    // On the ellipsoid the distance grows with a along a row: the last a within the radius.
    const double x = cast.observer.x, y = cast.observer.y;
    const double ry = y + static_cast<double>(up ? b : -b) * s.cellY;
    const double sign = east ? 1.0 : -1.0;
    const auto within = [&](int64_t a)
    { return EllipsoidDistance(x, y, x + sign * static_cast<double>(a) * s.cellX, ry) <= r; };
    if (!within(0))
        return -1;
    // Bisection with lo within the radius and hi outside it. The tests of 0 and side before the
    // loop establish both, and the loop ends when they are neighbours.
    int64_t lo = 0, hi = side;
    if (within(hi))
        return hi;
    while (hi - lo > 1)
    {
        const int64_t mid = lo + (hi - lo) / 2;
        (within(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Cells exactly on an edge of the sector count as outside, whether it is narrow or wide. With
// azimuth 0 and a quarter turn of width, the cell 2 east and 0 north is inside, and the cell 2
// east and 3 north is outside.
bool COctant::InSector(int64_t a, int64_t b) const
{
    const CSettings& s = *cast.settings;
    if (!s.sectorOnly || sectorAll)
        return true;
    if (!(cast.observer.sectorWidth > 0))
        return false;
    // The direction to the cell on the ground.
    const double vx = static_cast<double>(east ? a : -a) * s.cellX,
                 vy = static_cast<double>(up ? b : -b) * s.cellY;
    const auto cross = [](double ax, double ay, double bx, double by) { return ax * by - ay * bx; };
    if (sectorNarrow)
        return cross(edgeX[0], edgeY[0], vx, vy) > 0 && cross(vx, vy, edgeX[1], edgeY[1]) > 0;
    // Wider than a half turn: inside unless within the (closed) gap from the second edge round to
    // the first.
    return !(cross(edgeX[1], edgeY[1], vx, vy) >= 0 && cross(vx, vy, edgeX[0], edgeY[0]) >= 0);
}

// Works in metres and returns the drop in raster units, so it can be taken straight off a height.
// With metre units and mode 1, a distance of 10,000 m lowers the ground by about 7.84 m. Called
// only when cast.earth is above 0.
double COctant::Drop(double a, double b) const
{
    const CSettings& s = *cast.settings;
    double d2 = 0;
    if (s.geographic)
    {
        // From the centre of the observer's cell to that of the cell.
        const double x = s.originX + (static_cast<double>(cast.column) + 0.5) * s.cellX;
        const double y = s.originY + (static_cast<double>(cast.row) + 0.5) * s.cellY;
        const double d = EllipsoidDistance(x, y, x + (east ? a : -a) * s.cellX, y + (up ? b : -b) * s.cellY);
        d2 = d * d;
    }
    else
    {
        const double ex = a * s.cellX * s.unitFactor, ey = b * s.cellY * s.unitFactor;
        d2 = ex * ex + ey * ey;
    }
    // sqrt(E^2 + d^2) - E, without the cancellation of two close numbers.
    const double e = cast.earth;
    return d2 / (std::sqrt(e * e + d2) + e) / s.unitFactor;
}

// Slot m % 3 overwrites main line m - 3, so just the last three lines loaded are available. This
// ties the order of the callers: AddGround(n) has to come after Load(n + 1) and before Load(n +
// 2).
void COctant::Load(int64_t m, int64_t k0, int64_t k1, const float* const* surface, int64_t low, int64_t first)
{
    double* height = z[static_cast<size_t>(m % 3)].data();
    double* slope = w[static_cast<size_t>(m % 3)].data();
    const double inverse = 1.0 / static_cast<double>(m), eye = cast.eye;
    const bool curved = cast.earth > 0;
    for (int64_t k = k0; k <= k1; ++k)
    {
        // Cell (a, b) = (m, k) in a wing, (k, m) in the centre.
        const int64_t a = wing ? m : k, b = wing ? k : m;
        // A cell without value stays NaN in both arrays, which is how Mark recognises it.
        double v = surface[b - low][Column(a) - first];
        if (curved && !std::isnan(v))
            v -= Drop(static_cast<double>(a), static_cast<double>(b));
        height[k] = v;
        slope[k] = (v - eye) * inverse;
    }
}

void COctant::AddGround(int64_t n, int64_t from, int64_t to)
{
    CHorizon::CStep step;
    step.n = n;
    step.z = Heights(n);
    step.w = Slopes(n);
    step.zBefore = Heights(n - 1);
    step.wBefore = Slopes(n - 1);
    step.zAfter = Heights(n + 1);
    step.eye = cast.eye;
    const int64_t last = std::min({n, across, to});
    // Starts one before the range, so that the piece between cells from - 1 and from is counted
    // here; the range before ends at its own last cell.
    step.slot0 = std::max<int64_t>(0, from - 1);
    step.slot1 = last;
    step.line0 = std::max<int64_t>(1, from);
    step.line1 = std::min(last, n - 1);
    step.centre0 = from;
    step.centre1 = last;
    horizon.Add(step);
}

// The horizon must hold the ground up to main line m - 1 and nothing from m itself, or a cell
// would be tested against its own ground. Cells past the radius or outside the sector get no mark
// at all, which Merge treats differently from tested but not seen.
void COctant::Mark(int64_t m, int64_t k0, int64_t k1, uint8_t* const* marks, int64_t low, int64_t first)
{
    CHorizon::CCursor cursor(horizon);
    const double* height = Heights(m);
    const double inverse = 1.0 / static_cast<double>(m);
    const double above = cast.settings->targetHeight - cast.eye;
    const bool sector = cast.settings->sectorOnly;
    const int64_t step = east ? 1 : -1;
    for (int64_t k = k0; k <= k1; ++k)
    {
        const double v = height[k];
        if (std::isnan(v))
            continue; // no value: the output has none either
        const int64_t a = wing ? m : k, b = wing ? k : m;
        if (a > reach[static_cast<size_t>(b)] || (sector && !InSector(a, b)))
            continue;
        const bool seen = (v + above) * inverse >= cursor.At(k, m, inverse);
        marks[b - low][cast.column + step * a - first] |= seen ? kTested | kSeen : kTested;
    }
}

// With no main line beyond the observer's own there is nothing to sweep, as when the observer
// stands at the edge of its window.
void COctant::Sweep(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks, int64_t first)
{
    b1 = std::min(b1, rows);
    if (b1 <= b0 || mains < 1)
        return;
    if (wing)
        SweepWing(b0, b1, surface, marks, first);
    else
        SweepCentre(b0, b1, surface, marks, first);
}

// The horizon, the ring of lines, swept and cutTop all carry over between calls, so the ranges
// must arrive in order and on the same object.
void COctant::SweepCentre(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks,
                          int64_t first)
{
    // Rows are the main lines: each range goes on from the last.
    const int64_t low = Low(b0);
    for (int64_t m = std::max<int64_t>(swept + 1, 1); m < b1; ++m)
    {
        // The first main line resets the horizon and loads the observer's own row, which
        // AddGround(1) later needs as its line before.
        if (m == 1)
        {
            horizon.Reset();
            cutTop = 1;
            Load(0, 0, 0, surface, low, first);
        }
        Load(m, 0, std::min(m, across), surface, low, first);
        if (m >= 2)
            AddGround(m - 1, 0, across);
        // The column straight above or below the observer belongs to the east octants, so no cell
        // is marked by two of them.
        Mark(m, east ? 0 : 1, std::min(m, across), marks, low, first);
        swept = m;
        // Directions past the radius's reach from here on are of no further use.
        const double at =
            static_cast<double>(std::min(across, farthest[static_cast<size_t>(m)])) / static_cast<double>(m);
        // If no cell on row 10 or beyond lies within the radius past column 4, directions above 4
        // / 10 are dropped. A later row can only need a smaller ratio, so cutTop never rises.
        if (at < cutTop)
        {
            horizon.Cut(std::max(at, 0.0), cutTop, nullptr);
            cutTop = std::max(at, 0.0);
        }
    }
}

// Between calls only `after` and afterBottom carry over; the horizon is rebuilt and the ring
// reloaded. Ranges must therefore come in order, each picking up what the one before left.
void COctant::SweepWing(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks,
                        int64_t first)
{
    // Columns are the main lines, each range of rows swept over all of them. The horizon of this
    // range holds the crossings of its own centre lines (those of rows b0 to b1 - 1 and of the
    // columns between them and the row before); every direction starts from the horizon that the
    // ranges before left once their rows were crossed, taken as the sweep reaches it, and is left
    // to the next range once its crossings here are all met.
    const int64_t low = Low(b0), high = std::min(b1 - 1, across);
    const bool last = b1 - 1 >= across;
    horizon.Reset();
    // The first cell of the range is (b0 + 1, b0): none when the octant's columns end before it.
    const int64_t start = b0 + 1;
    if (start > mains)
    {
        after.clear();
        afterBottom = 1;
        return;
    }
    // Must read `after` before it is cleared below. Its pieces were gathered from direction 1
    // downward, as the cuts move that way, and afterBottom closes the lowest one.
    if (b0 > 0)
        before = CHorizon::FromTopDown(after, afterBottom);
    size_t taken = before.size();
    double takenTop = 1, leftTop = 1;
    after.clear();
    // Main lines from b0 - 1 on.
    for (int64_t m = std::max<int64_t>(0, start - 2); m < start; ++m)
        Load(m, low, std::min(high, m), surface, low, first);
    for (int64_t m = start; m <= mains; ++m)
    {
        Load(m, low, std::min(high, m), surface, low, first);
        const int64_t n = m - 1;
        if (b0 > 0 && n >= 1)
        {
            // Direction k / m crosses row b0 - 1 at column n when it equals (b0 - 1) / n. For b0 =
            // 4 and n = 6, directions down to 0.5 have left the earlier rows and are taken over,
            // before the ground of line n is added to them.
            const double at = static_cast<double>(b0 - 1) / static_cast<double>(n);
            if (at < takenTop)
            {
                horizon.Take(before, taken, at, takenTop);
                takenTop = at;
            }
        }
        if (n >= 1)
            AddGround(n, b0, b1 - 1);
        // Stops short of the diagonal, which the centre marks, and leaves the observer's row to
        // the upper wings. With the centre's own rule this gives each cell one octant, so octants
        // can write the same buffer in parallel without locks.
        Mark(m, up ? b0 : std::max<int64_t>(b0, 1), std::min(m - 1, high), marks, low, first);
        if (m < 2)
            continue;
        // Directions past the radius's reach are of no further use, in any range of rows.
        if (m >= 3)
        {
            const double dead = static_cast<double>(std::min(across, farthest[static_cast<size_t>(m - 2)])) /
                                static_cast<double>(m - 2);
            if (dead < leftTop)
            {
                horizon.Cut(std::max(dead, 0.0), leftTop, nullptr);
                // The dropped directions still get a piece without ground, so that the list handed
                // on has no gap between direction 1 and afterBottom.
                if (!last)
                    after.push_back({leftTop, CHorizon::kNoGround, 0});
                leftTop = std::max(dead, 0.0);
            }
        }
        // Directions whose crossings of this range's centre lines are all met go to the next.
        const double at = static_cast<double>(b1 - 1) / static_cast<double>(m - 1);
        if (at < leftTop)
        {
            horizon.Cut(at, leftTop, last ? nullptr : &after);
            leftTop = at;
        }
    }
    afterBottom = leftTop;
}

// The marks must be zero on entry, because octants only set bits and leave untested cells alone.
void SweepObserver(const CCast& cast,
                   const std::function<const float*(int64_t row, int64_t& first)>& surfaceRow, uint8_t* marks,
                   uint32_t workers)
{
    const CWindow& w = cast.window;
    const CSettings& s = *cast.settings;
    // The observer sees the ground it stands on, unless its sector is empty.
    if (!s.sectorOnly || cast.observer.sectorWidth > 0)
        marks[static_cast<size_t>((cast.row - w.minRow) * w.Width() + (cast.column - w.minColumn))] =
            kTested | kSeen;
    VORT::System::ParallelChunks(
        8, 1, std::max<uint32_t>(1, std::min<uint32_t>(workers, 8)),
        [&](uint32_t, uint64_t begin, uint64_t end)
        {
            for (uint64_t k = begin; k < end; ++k)
            {
                // The bits of k pick the octant: 5 is binary 101, which means up, west and wing.
                COctant octant(cast, (k & 1) != 0, (k & 2) != 0, (k & 4) != 0);
                std::vector<const float*> surface(static_cast<size_t>(octant.Rows()));
                std::vector<uint8_t*> rows(surface.size());
                for (int64_t b = 0; b < octant.Rows(); ++b)
                {
                    const int64_t row = octant.InputRow(b);
                    int64_t first = 0;
                    const float* values = surfaceRow(row, first);
                    // Shifts each row to start at the window's first column, as the marks do, so
                    // one `first` passed to Sweep serves both. With a surface from column 0 and a
                    // window from column 40, the pointer moves 40 cells.
                    surface[static_cast<size_t>(b)] = values + (w.minColumn - first);
                    rows[static_cast<size_t>(b)] = marks + (row - w.minRow) * w.Width();
                }
                octant.Sweep(0, octant.Rows(), surface.data(), rows.data(), w.minColumn);
            }
        });
}

namespace
{
// Folds the window rows [firstRow, endRow) of an observer's marks into the states.
void Merge(const CSettings& s, const CWindow& w, const uint8_t* marks, CStates& states, int64_t firstRow,
           int64_t endRow)
{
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
                    continue; // counting never sets a state to 0
                uint16_t next = 0;
                // The count stops at 65534, since one more would read as kUnreached. A failed
                // exchange reloads v, so the next value is worked out afresh on every try.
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
} // namespace

// With one observer the octants are spread over the workers; with several, each observer is one
// piece of work. Returns false only when poll asks to stop; an observer that casts nothing is no
// failure.
bool ComputeVisibility(const CSettings& s, const std::vector<CObserver>& observers, const CSurface& surface,
                       CStates& states, std::vector<uint8_t>& found,
                       const std::function<bool(double fraction)>& poll)
{
    found.assign(observers.size(), 0);
    const auto rowOf = [&](int64_t row, int64_t& first)
    {
        first = surface.firstColumn;
        return surface.values.data() + (row - surface.firstRow) * surface.columns;
    };
    // Prepares observer i: false when it casts nothing.
    const auto prepare = [&](size_t i, CCast& cast)
    {
        int64_t c = 0, r = 0;
        if (!ObserverCell(s, observers[i], c, r) || !surface.Holds(c, r))
            return false;
        const float ground = surface.At(c, r);
        if (std::isnan(ground))
            return false;
        // Set before Prepare, so an observer with ground is flagged even if it then casts nothing.
        // Workers write different bytes of the vector, which needs no lock.
        found[i] = 1;
        const CWindow held{surface.firstColumn, surface.firstColumn + surface.columns - 1, surface.firstRow,
                           surface.firstRow + surface.rows - 1};
        return cast.Prepare(s, observers[i], ground, held);
    };
    if (observers.size() == 1)
    {
        // One observer: its octants share the cores.
        CCast cast;
        if (!prepare(0, cast))
            return true;
        const CWindow& w = cast.window;
        CCellArray<uint8_t> marks(static_cast<size_t>(w.Width() * w.Height()));
        SweepObserver(cast, rowOf, marks.data(), VORT::System::WorkerCount(8));
        // Nothing has been folded in yet, so stopping here leaves the states as they were.
        if (poll && !poll(0.5))
            return false;
        const uint64_t height = static_cast<uint64_t>(w.Height());
        VORT::System::ParallelChunks(
            height, 64, VORT::System::WorkerCount((height + 63) / 64),
            [&](uint32_t, uint64_t begin, uint64_t end)
            { Merge(s, w, marks.data(), states, static_cast<int64_t>(begin), static_cast<int64_t>(end)); });
        return true;
    }

    // Several observers: each is swept by one worker into a buffer of its own, then folded into
    // the shared states.
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> done{0};
    const uint32_t workers = VORT::System::WorkerCount(observers.size());
    std::vector<std::vector<uint8_t>> buffers(workers);
    VORT::System::ParallelChunks(
        observers.size(), 1, workers,
        [&](uint32_t worker, uint64_t begin, uint64_t end)
        {
            // A stop is noticed between observers: one already being swept is finished and folded
            // in.
            for (uint64_t i = begin; i < end && !stopped.load(std::memory_order_relaxed); ++i)
            {
                CCast cast;
                if (prepare(i, cast))
                {
                    const CWindow& w = cast.window;
                    std::vector<uint8_t>& marks = buffers[worker];
                    // The buffer is reused from one observer to the next, so it must be zeroed for
                    // each; its capacity stays with the worker.
                    marks.assign(static_cast<size_t>(w.Width() * w.Height()), 0);
                    SweepObserver(cast, rowOf, marks.data(), 1);
                    Merge(s, w, marks.data(), states, 0, w.Height());
                }
                const uint64_t total = done.fetch_add(1) + 1;
                // Only worker 0 calls poll, so the callback is not entered by two workers at once.
                // The total covers all workers, including observers that cast nothing.
                if (worker == 0 && poll &&
                    !poll(static_cast<double>(total) / static_cast<double>(observers.size())))
                    stopped = true;
            }
        });
    return !stopped;
}

// Lists the offsets and weights once, for use on every cell. The cell itself is among them with
// weight 1. For a window of 3 the spread is 0.75, so side neighbours weigh about 0.292, corners
// 0.085, and the total is about 2.507.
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

// Divides by the weight of the neighbours that had a value: with one corner of a 3 by 3 window
// missing, by about 2.507 - 0.085.
float CSmoothing::Finish(float own, float sum, float missed, bool anyMissed) const
{
    // The exact comparison of floats holds when every neighbour is missing, because Smooth then
    // adds the same weights in the same order as the constructor did. It keeps the division away
    // from zero.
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
