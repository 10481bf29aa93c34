#pragma once

// Point-in-polygon engine: decides, for every cell centre of a regular grid or every point of a
// list, which of a set of polygon rings contain it. A point on a ring's edge or vertex is inside.
//
// Three accelerations are chosen per ring by its vertex count and area: a box-tree forest over all
// ring boxes, a forest over each large ring's own edges, and a coarse inside mask over each very
// large ring. On a grid processed by rows a result is carried along the row up to the next edge
// crossing. Work is split over worker threads.

#include "vort/algorithm/tpip/PerCellIdStore.h"
#include "vort/algorithm/tpip/XBForestR.h"
#include "vort/container/BVector.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace VORT::Algorithm::tpip
{

struct Point
{
    double x = 0.0;
    double y = 0.0;
};

// Coarse grid over a ring's box; a set bit marks a coarse cell that lies entirely inside.
struct CoarseMask
{
    double originX = 0.0;
    double originY = 0.0;
    double cellWidth = 0.0;
    double cellHeight = 0.0;
    uint64_t columns = 0;
    uint64_t rows = 0;
    Container::bvector bits;
};

class CTPIP2D
{
public:
    // Modes of the cell layout.
    static constexpr int ModePoints = 0;
    static constexpr int ModeGridRows = 1;
    static constexpr int ModeGridCells = 2;
    // Result kinds.
    static constexpr uint32_t ResultInside = 0;
    static constexpr uint32_t ResultFirstTag = 1;
    static constexpr uint32_t ResultAllTags = 2;
    // Bits of strategyFlags.
    static constexpr uint32_t StrategyBoxTest = 2;
    static constexpr uint32_t StrategyForestSearch = 4;
    static constexpr uint32_t StrategyEdgeForests = 8;
    static constexpr uint32_t StrategyManyCells = 16;
    static constexpr uint32_t StrategyMasks = 32;
    static constexpr uint32_t StrategyRows = 64;

    // Settings (written by the caller).
    uint64_t minVerticesBoxTest = 16;
    uint64_t minVerticesEdgeForest = 256;
    uint64_t minVerticesMask = 4096;
    std::u16string lastError;
    int mode = ModePoints;
    std::vector<Point> points;
    double originX = 0.0;
    double originY = 0.0;
    double stepX = 0.0;
    double stepY = 0.0;
    uint64_t columns = 0;
    uint64_t rows = 0;
    Point scratchPoint;

    // Results (read by the caller after Process).
    PerCellIdStore cellLists;
    // The first tag of each cell (ResultFirstTag). Its storage comes uncleared: each worker
    // clears the cells it is about to evaluate, so that a large grid is not swept once on one
    // thread before the work starts.
    class CCellTags
    {
    public:
        PolygonTag& operator[](uint64_t i) { return data_.get()[i]; }
        const PolygonTag& operator[](uint64_t i) const { return data_.get()[i]; }
        uint64_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        PolygonTag* begin() { return data_.get(); }
        PolygonTag* end() { return data_.get() + size_; }
        void Release()
        {
            data_.reset();
            size_ = 0;
        }
        // Storage for n cells, not yet cleared; throws std::bad_alloc.
        void Allocate(uint64_t n)
        {
            Release();
            data_.reset(
                static_cast<PolygonTag*>(::operator new[](static_cast<size_t>(n) * sizeof(PolygonTag))));
            size_ = n;
        }
        // Makes cells [first, last) empty tags.
        void Clear(uint64_t first, uint64_t last)
        {
            for (uint64_t i = first; i < last; ++i)
                new (data_.get() + i) PolygonTag();
        }

    private:
        struct Free
        {
            void operator()(PolygonTag* p) const { ::operator delete[](p); }
        };
        std::unique_ptr<PolygonTag, Free> data_;
        uint64_t size_ = 0;
    } cellTags;
    Container::bvector insideMask;

    std::mutex resultLock;
    uint32_t resultKind = ResultFirstTag;
    uint32_t strategyFlags = 0;

    uint64_t polygonCount = 0;
    uint64_t boxTestCount = 0;
    uint64_t edgeForestCount = 0;
    uint64_t maskedCount = 0;
    uint64_t indexedCount = 0;
    uint64_t edgeCount = 0;

    double minMaskArea = 0.0;
    uint8_t edgeForestsDirty = 1;
    uint8_t masksDirty = 1;

    XBForestR polygonBoxes;
    XBForestR edgeBoxes;
    std::vector<std::shared_ptr<XBForestRI>> edgeForests;
    Container::bvector edgeOrientation;
    std::vector<uint64_t> firstEdge;
    std::vector<int64_t> indexedSlot;
    std::vector<uint64_t> indexedPolygon;
    std::vector<uint64_t> maskedPolygon;
    std::vector<CoarseMask> masks;
    std::vector<PolygonTag> tags;

    // Upper bound on the worker threads of one run; 0 means as many as the hardware reports.
    uint32_t workerLimit = 0;
    // Worker threads started by the last Process (0 when it ran on the calling thread alone).
    uint64_t workersStarted = 0;

    CTPIP2D();
    ~CTPIP2D();
    CTPIP2D(const CTPIP2D&) = delete;
    CTPIP2D& operator=(const CTPIP2D&) = delete;

    void Reset();
    void ClearResults();
    void ClearPolygons();

    // Adds one ring as one polygon. A ring of fewer than 3 points is left out (true). False on an
    // allocation failure or a coordinate that is not a finite number; lastError tells which.
    bool AddPolygon(const std::vector<Point>& ring, const PolygonTag& tag);
    bool AddPolygon(const std::vector<Point>& ring, uint64_t id, uint64_t value)
    {
        return AddPolygon(ring, PolygonTag{id, value});
    }

    // Computes the results for the current grid or point list; false on any failure.
    bool Process();

    bool IsCellInside(uint64_t cell) const;

    // Worker threads the hardware offers (asked once per process), at least 1.
    static uint32_t GetHardwareThreadCount();

    // Exact test of one polygon at a point (its edge forest when it has one).
    bool TestPolygon(uint64_t polygon, double px, double py) const;

private:
    struct Scratch;
    struct RunFlags
    {
        bool boxTest = false;
        bool forestSearch = false;
        bool indexed = false;
        bool masks = false;
        bool rows = false;
        bool rowFill = false;
        bool threaded = false;
    };

    void AddEdge(const Point& a, const Point& b, Container::XBox& polygonBox);
    bool BuildEdgeForests();
    bool BuildCoarseMasks();
    void SetAllocationError(const char* what);

    bool TestPolygon(uint64_t polygon, double px, double py, Scratch& scratch) const;
    double CrossingX(uint64_t edge, double y) const;
    bool SearchPolygons(double px, double py, uint64_t cell, Scratch& scratch, const RunFlags& run);
    bool LookupCoarseMasks(double px, double py, uint64_t row, uint64_t column, uint64_t cell,
                           uint64_t& lastColumn, const RunFlags& run, bool extendRun);
    void CollectRowCrossings(double y, Scratch& scratch) const;
    uint64_t FillRun(uint64_t row, uint64_t column, double x, bool inside, Scratch& scratch,
                     const RunFlags& run);
    void EvaluateRow(uint64_t row, Scratch& scratch, const RunFlags& run);
    void EvaluateUnit(uint64_t unit, Scratch& scratch, const RunFlags& run);
    // Empties the first tags of cells [first, last) before they are evaluated.
    void ClearTags(uint64_t first, uint64_t last);

    void SetInside(uint64_t cell, bool threaded);
    void SetInsideRange(uint64_t first, uint64_t last, bool threaded);
    void WriteFound(uint64_t cell, uint64_t polygon, const RunFlags& run);
};

} // namespace VORT::Algorithm::tpip
