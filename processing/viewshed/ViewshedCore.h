// The visibility computation of the viewshed, on cells held in memory: the surface over the
// observers' windows and one state per output cell. Each observer casts one ray to every cell on
// the border of its square window; a ray is followed in half-cell steps from the observer's cell
// and keeps the steepest slope met so far, and a cell is visible when the slope to the target
// point above it reaches that slope. The rays of one observer, or the observers of a table, run
// on all cores; the answer does not depend on the number of threads or on the host's tiles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Viewshed
{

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

// An observer's square window in input cells, [minColumn, maxColumn] x [minRow, maxRow].
struct CWindow
{
    int64_t minColumn = 0, maxColumn = -1, minRow = 0, maxRow = -1;
    // A window of one column or one row casts no ray.
    bool Casts() const { return maxColumn > minColumn && maxRow > minRow; }
    int64_t Width() const { return maxColumn - minColumn + 1; }
    int64_t Height() const { return maxRow - minRow + 1; }
};
CWindow ObserverWindow(const CSettings& settings, const CObserver& observer);

// Pages of memory for a large array of cells, zero-filled by the system when first touched: a
// large array is never filled in one pass on one thread, and its pages are first written by
// the workers that write its cells, in parallel. Throws std::bad_alloc when the memory cannot be
// had.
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
// when that lies inside; kUnreached where no ray tested the cell (with nullUnreached), else the
// number of observers that see the cell (0 or 1 without counting).
constexpr uint16_t kUnreached = 0xFFFF;
struct CStates
{
    int64_t firstColumn = 0, firstRow = 0, columns = 0, rows = 0;
    CCellArray<uint16_t> values;
    // Makes the states of the cells, every one `initial`, filled on all cores.
    void Make(uint16_t initial);
};

// The observer's cell and its ground; false when it lies outside the surface or has no value.
bool ObserverGround(const CSettings& settings, const CSurface& surface, const CObserver& observer,
                    int64_t& column, int64_t& row, double& ground);

// Casts every observer's rays over the surface and folds what each sees into the states. An
// observer whose window casts no ray, or whose ground has no value, adds nothing; `found` gets
// one flag per observer (its ground was read). `poll` is asked between pieces of work and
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
