// The visibility computation of the viewshed. The ground between two cell centres is the straight
// line between their heights, along the centre lines of the rows and of the columns, so that the
// surface is exact wherever it is a plane. A cell is seen when the sight line from the eye to the
// target point above its centre passes above the ground at every centre line it crosses. The
// observer's surroundings are swept by octant, each keeping the exact horizon of all its
// directions (CHorizon); octants run on separate cores, and rows can be swept in bands, so that a
// run need not hold the whole surface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "processing/viewshed/ViewshedHorizon.h"

namespace Viewshed
{

// The earth's radius in metres (the WGS 84 semi-major axis): the radius of curvature mode 1, and
// the metres of a degree of arc on longitude/latitude rasters.
inline constexpr double kEarthRadius = 6378137.0;

// Earth radius of each curvature mode (mode 0: no correction).
double CurvatureRadius(int32_t mode);

// Distance in metres between two longitude/latitude points (degrees) on the ellipsoid of
// 6378137 / 6356752.31414: the chord between the points at their reduced latitudes, lengthened
// by the first two terms of the arc series.
double EllipsoidDistance(double x1, double y1, double x2, double y2);

// One observer: position in the raster's coordinates, radius, eye height above the surface
// (both converted to the surface's unit), and the sector as a mathematical angle (radians,
// counter-clockwise from +x) and its full opening (radians).
struct CObserver
{
    double x = 0, y = 0;
    double radius = 0;
    double height = 0;
    double azimuth = 0, sectorWidth = 0;
};

// The grid and the rules shared by every observer.
struct CSettings
{
    // The input field's grid: its lower-left corner, cell sizes and counts.
    double originX = 0, originY = 0, cellX = 1, cellY = 1;
    int64_t columns = 0, rows = 0;
    bool geographic = false; // longitude/latitude: radii in metres, distances on the ellipsoid
    double unitFactor = 1.0; // metres per unit of the raster's coordinates (1 for geographic)
    double targetHeight = 0; // height of the seen point above a cell
    int32_t curvatureMode = 0;
    bool sectorOnly = false;
    bool counting = false;      // states count the observers that see a cell
    bool nullUnreached = false; // states start as unreached rather than not visible
};

// The largest radius that still means something on this grid: the distance from the observer to
// the farthest corner of the raster and a cell beyond (on longitude/latitude rasters, half the
// earth's circumference). A larger radius is this one.
double LargestRadius(const CSettings& settings, const CObserver& observer);

// An observer's square window in input cells, [minColumn, maxColumn] x [minRow, maxRow].
struct CWindow
{
    int64_t minColumn = 0, maxColumn = -1, minRow = 0, maxRow = -1;
    // Any window that holds a cell is swept: on one of a single row or column the sight lines run
    // along it.
    bool Casts() const { return maxColumn >= minColumn && maxRow >= minRow; }
    int64_t Width() const { return maxColumn - minColumn + 1; }
    int64_t Height() const { return maxRow - minRow + 1; }
};
CWindow ObserverWindow(const CSettings& settings, const CObserver& observer);

// Pages of memory for a large array of cells, zero-filled by the system when they are mapped: the
// workers that then write the cells in parallel do not fault on fresh pages one at a time, which
// on a busy machine cost more than the whole fill. Throws std::bad_alloc when the memory cannot
// be had.
void* MapCellPages(size_t bytes);
void UnmapCellPages(void* pages, size_t bytes);

// An array of cells in pages of its own (MapCellPages), zero when made.
template <class T> class CCellArray
{
public:
    CCellArray() = default;
    explicit CCellArray(size_t count) : cells(static_cast<T*>(MapCellPages(count * sizeof(T)))), count(count)
    {
    }
    CCellArray(CCellArray&& other) noexcept : cells(other.cells), count(other.count)
    {
        other.cells = nullptr;
        other.count = 0;
    }
    CCellArray& operator=(CCellArray&& other) noexcept
    {
        std::swap(cells, other.cells);
        std::swap(count, other.count);
        return *this;
    }
    CCellArray(const CCellArray&) = delete;
    CCellArray& operator=(const CCellArray&) = delete;
    ~CCellArray() { UnmapCellPages(cells, count * sizeof(T)); }
    T* data() const { return cells; }
    size_t size() const { return count; }
    T& operator[](size_t i) const { return cells[i]; }

private:
    T* cells = nullptr;
    size_t count = 0;
};

// The surface over a block of input cells, NaN where a cell has no value.
struct CSurface
{
    int64_t firstColumn = 0, firstRow = 0, columns = 0, rows = 0;
    // The read fills every cell.
    CCellArray<float> values;
    bool Holds(int64_t c, int64_t r) const
    {
        return c >= firstColumn && r >= firstRow && c < firstColumn + columns && r < firstRow + rows;
    }
    float At(int64_t c, int64_t r) const
    {
        return values[static_cast<size_t>((r - firstRow) * columns + (c - firstColumn))];
    }
};

// The states of the output cells: input cell (c, r) is state (c - firstColumn, r - firstRow)
// when that lies inside; kUnreached where no observer tested the cell (with nullUnreached), else
// the number of observers that see the cell (0 or 1 without counting).
constexpr uint16_t kUnreached = 0xFFFF;
struct CStates
{
    int64_t firstColumn = 0, firstRow = 0, columns = 0, rows = 0;
    CCellArray<uint16_t> values;
    // Makes the states of the cells, every one `initial`, filled on all cores.
    void Make(uint16_t initial);
};

// What one observer marks in a cell: tested (within its radius and sector, with a value) and seen.
constexpr uint8_t kTested = 1, kSeen = 2;

// The observer's cell; false when the observer lies outside the raster.
bool ObserverCell(const CSettings& settings, const CObserver& observer, int64_t& column, int64_t& row);

// One observer as the sweeps see it.
struct CCast
{
    const CSettings* settings = nullptr;
    CObserver observer;
    CWindow window;
    int64_t column = 0, row = 0; // the observer's cell
    double eye = 0;              // ground of the observer's cell plus its height
    double earth = 0;            // curvature radius, 0 without correction
    // Builds the cast of an observer standing on `ground` (NaN without value), its window cut to
    // the cells `held`; false when it casts nothing (no ground, or the window is one column or one
    // row). The lines of sight to the held cells never leave them, as long as they hold the
    // observer's cell: a cell depends only on cells nearer to the observer's row and column.
    bool Prepare(const CSettings& s, const CObserver& o, float ground, const CWindow& held);
};

// One of the eight octants of an observer: half `up` (rows above the observer's, or below),
// side `east` (columns to the east, or west), and `wing` (the cells farther along the row than
// from it) or the centre (the others). In octant cells (a, b), a counts columns and b rows away
// from the observer's cell. Each cell is seen or not as the sight line from the eye to the target
// point above its centre: the line meets the ground where it crosses the centre line of a row or
// of a column, the straight line between the heights of the two cells there, and the cell is seen
// when the slope to its target point reaches that of every crossing before it (CHorizon). A wing
// sweeps its columns outward, the centre its rows, keeping the horizon of every direction of the
// octant. Cells on the boundary of two octants are marked by one of them; the observer's cell by
// none.
class COctant
{
public:
    COctant(const CCast& cast, bool up, bool east, bool wing);
    // Rows of the octant: b = 0 (the observer's row) up to Rows() - 1, input row
    // cast.row +/- b.
    int64_t Rows() const { return rows; }
    int64_t InputRow(int64_t b) const { return cast.row + (up ? b : -b); }
    // Sweeps the cells of rows [b0, b1), the ranges given in order from b0 = 0 to Rows().
    // surface[b - Low(b0)] is the surface row b (NaN without value), its input column c at
    // [c - first], for b in [Low(b0), b1); the cells of rows [b0, b1) are marked in
    // marks[b - Low(b0)] alike (kTested, kSeen).
    void Sweep(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks, int64_t first);
    // The first row a sweep from b0 reads: a wing reads the row before (the centre line between
    // it and row b0 belongs to this range).
    static int64_t Low(int64_t b0) { return b0 > 0 ? b0 - 1 : 0; }

private:
    void SweepWing(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks, int64_t first);
    void SweepCentre(int64_t b0, int64_t b1, const float* const* surface, uint8_t* const* marks,
                     int64_t first);
    // Main line m into its slot of the ring: heights (curvature taken off) and slopes from the eye
    // per main step, of the cells k in [k0, k1].
    void Load(int64_t m, int64_t k0, int64_t k1, const float* const* surface, int64_t low, int64_t first);
    // Raises the horizon by the ground of main line n (and of the across lines between it and
    // main line n - 1) whose cells lie across [from, to]: the pieces of the main line that end in
    // it, the across lines and the lone centres in it. Main lines n - 1 to n + 1 are loaded.
    void AddGround(int64_t n, int64_t from, int64_t to);
    // Marks the cells k0 to k1 of main line m (cell k in direction k / m) by the horizon.
    void Mark(int64_t m, int64_t k0, int64_t k1, uint8_t* const* marks, int64_t low, int64_t first);
    int64_t Reach(int64_t b) const; // the farthest a of row b within the radius, -1 for none
    bool InSector(int64_t a, int64_t b) const;
    double Drop(double a, double b) const; // curvature drop at octant cell (a, b)
    int64_t Column(int64_t a) const { return cast.column + (east ? a : -a); }
    const double* Heights(int64_t m) const { return z[static_cast<size_t>(m % 3)].data(); }
    const double* Slopes(int64_t m) const { return w[static_cast<size_t>(m % 3)].data(); }

    const CCast& cast;
    bool up, east, wing;
    int64_t side = 0, rows = 0;    // a runs from 0 to side, b from 0 to rows - 1
    int64_t mains = 0, across = 0; // the last main line and the last across index
    std::vector<int64_t> reach;    // Reach(b) for every b
    // Per main line m, the largest across index that a cell on main line m or beyond may have
    // within the radius: directions above it / m are of no further use.
    std::vector<int64_t> farthest;
    // The sector's edges as ground directions (sectorOnly runs).
    double edgeX[2] = {0, 0}, edgeY[2] = {0, 0};
    bool sectorAll = true, sectorNarrow = true;
    CHorizon horizon;
    std::vector<double> z[3], w[3]; // main lines m - 2, m - 1, m by m % 3, indexed by across
    int64_t swept = 0;              // the centre: main lines swept so far
    double cutTop = 1;              // the centre: the horizon holds no ground above this
    // A wing's rows in ranges: the horizon that the ranges before leave to this one (every
    // direction past the rows before), and what this range leaves to the next.
    std::vector<CHorizon::CPiece> before, after;
    double afterBottom = 1;
};

// Sweeps one observer's octants over rows given by `surfaceRow` (the surface row of an input
// row, NaN without value, with the input column of its first cell) and marks `marks` of the window
// (window-sized, row by row from the window's first row). The eight octants run on up to
// `workers` cores.
void SweepObserver(const CCast& cast,
                   const std::function<const float*(int64_t row, int64_t& first)>& surfaceRow, uint8_t* marks,
                   uint32_t workers);

// Casts every observer over the surface held in memory and folds what each sees into the states.
// An observer whose window casts nothing, or whose ground has no value, adds nothing; `found`
// gets one flag per observer (its ground was read). `poll` is asked between pieces of work and
// stops the computation when it answers false (the states are then incomplete).
bool ComputeVisibility(const CSettings& settings, const std::vector<CObserver>& observers,
                       const CSurface& surface, CStates& states, std::vector<uint8_t>& found,
                       const std::function<bool(double fraction)>& poll);

// The weighted share of visible neighbours of one cell in a square window of side `window`:
// neighbours are weighted 2^-((d / (window / 4))^2) by their distance d in cells, and the shares
// of neighbours without value (or outside the grid) are left out of the sum and of the weights.
struct CSmoothing
{
    int32_t window = 3;
    int32_t mode = 0; // 0 the share, 1 two classes, 2 three classes
    bool classified = false;
    std::vector<int32_t> dx, dy;
    std::vector<float> weight;
    float total = 0;
    CSmoothing(int32_t window, int32_t mode, bool classified);
    // neighbour(dx, dy, value) gives the neighbour's state and whether it has one; `own` is the
    // cell's own state, kept when every weight belongs to a neighbour without value.
    template <class Neighbour> float Smooth(float own, const Neighbour& neighbour) const
    {
        float sum = 0, missed = 0;
        bool anyMissed = false;
        for (size_t k = 0; k < weight.size(); ++k)
        {
            float v = 0;
            if (neighbour(dx[k], dy[k], v))
                sum += v * weight[k];
            else
            {
                missed += weight[k];
                anyMissed = true;
            }
        }
        return Finish(own, sum, missed, anyMissed);
    }
    float Finish(float own, float sum, float missed, bool anyMissed) const;
    float Classify(float share) const;
};

} // namespace Viewshed
