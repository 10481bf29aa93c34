/*
 * Tells for separate points, or for the cells of a regular grid, which polygons hold them, a point
 * on an edge counting as inside. AddPolygon breaks rings into edge boxes and marks edge forests
 * and coarse masks as outdated; Process rebuilds what it needs, then lets workers evaluate points,
 * cells or whole rows. Each candidate passes from the coarse masks to a polygon box search and on
 * to the exact ray test, and hits end in a bit mask, a tag array or tag lists. During a run the
 * polygon data is only read, and scratch buffers belong to one worker each.
 */
#include "vort/algorithm/tpip/tpip.h"

#include "vort/system/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <thread>

#include "vort/system/Parallel.h"

namespace VORT::Algorithm::tpip
{

using Container::XBox;

namespace
{
constexpr double Epsilon = 2.220446049250313e-16; // 2^-52
constexpr double Infinity = std::numeric_limits<double>::infinity();
const double RayDirection[2] = {1.0, 0.0};
const double RayDirectionLeft[2] = {-1.0, 0.0};

// The tolerance scales with the larger magnitude, except that a zero on either side makes it
// absolute. So 0 and 1e-16 are equal, while 1e-20 and 2e-20 are not.
bool CoordinatesEqual(double a, double b)
{
    const double tolerance =
        (a != 0.0 && b != 0.0) ? std::max(std::fabs(a), std::fabs(b)) * Epsilon : Epsilon;
    return std::fabs(a - b) <= tolerance;
}

bool PointsEqual(const Point& a, const Point& b)
{
    return CoordinatesEqual(a.x, b.x) && CoordinatesEqual(a.y, b.y);
}

bool IsFinite(double v)
{
    return std::isfinite(v);
}

// Without the atomic, two workers that read the same byte and write it back could each lose the
// other's bit. Relaxed order is enough because no other data is published through these bits.
void OrByte(uint8_t* bytes, uint64_t index, uint8_t mask, bool threaded)
{
    // Neighbouring cells share a byte of the mask; workers may write neighbouring cells.
    if (threaded)
        std::atomic_ref<uint8_t>(bytes[index]).fetch_or(mask, std::memory_order_relaxed);
    else
        bytes[index] |= mask;
}

// Two significant digits, rounded half away from zero.
double RoundToTwoDigits(double v)
{
    // The argument must be positive because of the logarithm. For 0.0347 the exponent is
    // floor(-1.46 - 1) = -3, so o is 0.001, q is 34.7, and truncating 35.2 gives 35 and a result
    // of 0.035.
    const double o = std::pow(10.0, std::floor(std::log10(v) - 1.0));
    const double q = v / o;
    return std::trunc(q >= 0.0 ? q + 0.5 : q - 0.5) * o;
}
} // namespace

// Buffers that one worker reuses from unit to unit to spare allocations. The polygon and edge
// leaves need separate lists: SearchPolygons is still walking polygonLeaves while TestPolygon
// refills edgeLeaves. List t belongs to tree t of the forest that was queried. The crossings and
// the cursor are valid for one grid row only.
struct CTPIP2D::Scratch
{
    XBForestR::LeafLists polygonLeaves;
    XBForestR::LeafLists edgeLeaves;
    XBForestR::LeafLists rowLeaves;
    std::vector<uint32_t> boxLeaves;
    std::vector<double> crossings;
    size_t cursor = 0;
};

// ---------------------------------------------------------------------------------------------
// Set-up

CTPIP2D::CTPIP2D()
{
    ClearResults();
    ClearPolygons();
}

CTPIP2D::~CTPIP2D()
{
    Reset();
}

// Returns to the state after construction as far as results, polygons, the message and the result
// kind go. Thresholds such as minVerticesMask keep their values.
void CTPIP2D::Reset()
{
    lastError.clear();
    resultKind = ResultFirstTag;
    ClearResults();
    ClearPolygons();
}

// The end is exclusive and is clamped to the array. Process calls this for each chunk just before
// evaluating it, so a worker touches only the tags of its own cells.
void CTPIP2D::ClearTags(uint64_t first, uint64_t last)
{
    if (resultKind == ResultFirstTag && !cellTags.empty())
        cellTags.Clear(first, std::min<uint64_t>(last, cellTags.size()));
}

void CTPIP2D::ClearResults()
{
    mode = ModePoints;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Point>().swap(points);
    insideMask.Clear();
    cellTags.Release();
    cellLists.Clear();
    strategyFlags = 0;
}

void CTPIP2D::ClearPolygons()
{
    // With both flags set, the next Process cannot use forests or masks that were built for the
    // old polygons.
    edgeForestsDirty = 1;
    masksDirty = 1;
    polygonCount = boxTestCount = edgeForestCount = maskedCount = indexedCount = edgeCount = 0;
    polygonBoxes.Clear();
    edgeBoxes.Clear();
    edgeOrientation.Clear();
    std::vector<std::shared_ptr<XBForestRI>>().swap(edgeForests);
    std::vector<uint64_t>().swap(firstEdge);
    std::vector<int64_t>().swap(indexedSlot);
    std::vector<uint64_t>().swap(indexedPolygon);
    std::vector<uint64_t>().swap(maskedPolygon);
    std::vector<CoarseMask>().swap(masks);
    std::vector<PolygonTag>().swap(tags);
    polygonBoxes.leafCapacity = 16;
    polygonBoxes.boxLevel = 4;
    edgeBoxes.leafCapacity = 256;
    edgeBoxes.boxLevel = 4;
}

void CTPIP2D::SetAllocationError(const char* what)
{
    // Building the message may need memory as well. A second failure must not leave this function,
    // because it is called from catch blocks, so the message is then left empty.
    try
    {
        StringUtils::AssignFormatW(lastError, u"Memory allocation failure: %s",
                                   StringUtils::Utf8ToWide(what));
    }
    catch (...)
    {
        lastError.clear();
    }
}

uint32_t CTPIP2D::GetHardwareThreadCount()
{
    return VORT::System::HardwareThreadCount();
}

// With ResultAllTags no bit mask is filled, and a cell is inside when its list has at least one
// entry. Cells beyond the results count as outside.
bool CTPIP2D::IsCellInside(uint64_t cell) const
{
    if (resultKind == ResultAllTags)
        return cell < cellLists.cellCount && cellLists.GetCount(cell) > 0;
    return cell < insideMask.GetCount() && insideMask.Test(cell);
}

// ---------------------------------------------------------------------------------------------
// Polygons and edges

void CTPIP2D::AddEdge(const Point& a, const Point& b, XBox& polygonBox)
{
    // An edge is kept as its box plus one orientation bit, and CrossingX rebuilds the line from
    // the two. The direction of travel is lost, which the parity test does not need.
    XBox box;
    box.minX = std::min(a.x, b.x);
    box.maxX = std::max(a.x, b.x);
    box.minY = std::min(a.y, b.y);
    box.maxY = std::max(a.y, b.y);
    box.valid = 1;
    // The bit records which diagonal of its box the edge runs along.
    const bool aAtMin = a.x == box.minX && a.y == box.minY;
    // Neither end at the minimum corner means that the edge falls from left to right. From (0,0)
    // to (2,3) the bit is clear; from (0,3) to (2,0) it is set.
    const bool bAtMin = b.x == box.minX && b.y == box.minY;
    edgeBoxes.rects.push_back(box);
    edgeOrientation.Append(!aAtMin && !bAtMin);
    polygonBox.minX = std::min(polygonBox.minX, box.minX);
    polygonBox.minY = std::min(polygonBox.minY, box.minY);
    polygonBox.maxX = std::max(polygonBox.maxX, box.maxX);
    polygonBox.maxY = std::max(polygonBox.maxY, box.maxY);
    // The box must be in the list before its index is inserted, since the forest reads
    // rects[index] through ItemBox.
    edgeBoxes.Insert(edgeCount);
    ++edgeCount;
}

// Adds one ring, which may be open or closed, and records how it will be searched. Fewer than
// three vertices is not an error: the ring is skipped and true is returned, so polygon numbers
// count only the rings that were taken.
bool CTPIP2D::AddPolygon(const std::vector<Point>& ring, const PolygonTag& tag)
{
    const uint64_t n = ring.size();
    if (n < 3)
        return true;
    // Checked before anything is changed, so a rejected ring leaves the polygon set as it was.
    for (const Point& pt : ring)
        if (!IsFinite(pt.x) || !IsFinite(pt.y))
        {
            lastError = u"Polygon ring with a coordinate that is not a finite number";
            return false;
        }
    try
    {
        // The box list, firstEdge, indexedSlot and tags grow together, because the polygon number
        // indexes them all. The edges of p run from firstEdge[p] up to firstEdge[p + 1], or to
        // edgeCount for the last polygon. A slot of -1 means that the polygon has no edge forest
        // of its own.
        const uint64_t p = polygonCount;
        polygonBoxes.rects.resize(p + 1);
        firstEdge.push_back(edgeCount);
        indexedSlot.push_back(-1);
        tags.push_back(tag);
        ++polygonCount;

        XBox box;
        // The box starts inside out so that AddEdge can pull it onto the ring with min and max.
        // Coordinates beyond 1e10 can only leave it wider than the ring, never too small.
        box.minX = box.minY = 1e10;
        box.maxX = box.maxY = -1e10;
        box.valid = 1;

        // Rings that a feature strings together through its first point are taken apart again.
        const Point& p0 = ring[0];
        // Counts departures from the first point: 0 while the first ring is walked, more for the
        // rings after it. In p0 a b p0 h0 h1 h2 h0 p0 the second departure is at k = 3, so start
        // becomes 4, the index of h0, and the link from p0 to h0 is not stored as an edge.
        int64_t returns = -1;
        uint64_t start = 0;
        const uint64_t firstEdgeOfPolygon = edgeCount;
        for (uint64_t k = 0; k + 1 < n; ++k)
        {
            const Point& a = ring[k];
            const Point& b = ring[k + 1];
            // Besides sparing edges without length, this keeps a doubled first point from being
            // counted as a second departure.
            if (PointsEqual(a, b))
                continue;
            if (PointsEqual(a, p0))
            {
                ++returns;
                if (returns == 0)
                    AddEdge(a, b, box);
                else
                    start = k + 1;
                continue;
            }
            // The link back to the first point is dropped too. If the inner ring was left open, as
            // in h0 h1 h2 p0, the edge from h2 to h0 is added in its place.
            if (PointsEqual(b, p0) && returns > 0)
            {
                if (!PointsEqual(a, ring[start]))
                    AddEdge(a, ring[start], box);
                continue;
            }
            AddEdge(a, b, box);
        }
        // Closes a single ring whose last vertex does not repeat the first; an open ring would
        // upset the parity of the crossings.
        if (returns == 0 && !PointsEqual(ring[n - 1], p0))
            AddEdge(ring[n - 1], p0, box);

        if (edgeCount == firstEdgeOfPolygon)
        {
            // Nothing but repeated points: the polygon holds no point and has no box.
            box.valid = 0;
            // The entry is still written so that the box list stays in step with the polygon
            // numbers, but it is not inserted in the forest, so a search never offers this
            // polygon.
            polygonBoxes.rects[p] = box;
        }
        else
        {
            polygonBoxes.rects[p] = box;
            polygonBoxes.Insert(p);
        }

        bool indexed = false;
        bool masked = false;
        // The vertex count picks the method. Below both limits all edges are tested in turn, from
        // minVerticesEdgeForest the polygon gets its own edge forest, and from minVerticesMask it
        // may get a coarse mask on top of that forest.
        if (n < minVerticesMask && n < minVerticesEdgeForest)
        {
            if (n >= minVerticesBoxTest)
                ++boxTestCount;
        }
        else if (n < minVerticesMask)
            indexed = true;
        else
        {
            // Sums signed triangles fanned out from the first vertex. The unit square gives 0.5 +
            // 0.5 = 1. The sign depends on the ring's direction, hence the absolute value
            // afterwards, and parts that run the other way, such as holes, are subtracted.
            double area = 0.0;
            for (uint64_t k = 2; k < n; ++k)
                area += ((ring[k - 1].x - p0.x) * (ring[k].y - p0.y) -
                         (ring[k - 1].y - p0.y) * (ring[k].x - p0.x)) /
                        2.0;
            area = std::fabs(area);
            const double boxArea = std::fabs(box.maxY - box.minY) * std::fabs(box.maxX - box.minX);
            indexed = true;
            // The box area alone would not do: a thin diagonal ring has a large box but few coarse
            // cells that lie wholly inside it.
            masked = minMaskArea <= boxArea && minMaskArea <= area;
        }
        if (indexed)
        {
            if (masked)
                ++maskedCount;
            else
                ++edgeForestCount;
        }
        // Slots are handed out in order of arrival, so the old count is the new polygon's slot and
        // earlier polygons keep theirs. For the masks, the counter has already been raised and is
        // taken back by one.
        const uint64_t previousIndexed = indexedCount;
        const uint64_t previousMasked = maskedCount - (masked ? 1 : 0);
        indexedCount = edgeForestCount + maskedCount;
        indexedPolygon.resize(indexedCount);
        maskedPolygon.resize(maskedCount);
        masks.resize(maskedCount);
        if (indexed)
        {
            indexedSlot[p] = static_cast<int64_t>(previousIndexed);
            indexedPolygon[previousIndexed] = p;
            edgeForestsDirty = 1;
            if (masked)
            {
                // An unmasked polygon does not set masksDirty, since masks that are already built
                // describe other polygons and stay valid.
                maskedPolygon[previousMasked] = p;
                masksDirty = 1;
            }
        }
        return true;
    }
    catch (const std::bad_alloc& e)
    {
        SetAllocationError(e.what());
        return false;
    }
}

// Builds a forest for each indexed polygon, including those that had one before. Process must call
// it ahead of BuildCoarseMasks and the workers, because TestPolygon follows indexedSlot straight
// into edgeForests.
bool CTPIP2D::BuildEdgeForests()
{
    try
    {
        edgeForests.resize(indexedCount);
        for (uint64_t s = 0; s < indexedCount; ++s)
        {
            const uint64_t p = indexedPolygon[s];
            const uint64_t first = firstEdge[p];
            const uint64_t end = p + 1 < polygonCount ? firstEdge[p + 1] : edgeCount;
            // The forest numbers its items from 0 and adds the offset on access. For a polygon
            // with edges 10 to 13 the items are 0 to 3 and the offset is 10.
            auto forest = std::make_shared<XBForestRI>(edgeBoxes.rects, static_cast<int64_t>(first));
            forest->leafCapacity = 64;
            forest->boxLevel = 4;
            for (uint64_t e = 0; e < end - first; ++e)
                forest->Insert(e);
            edgeForests[s] = std::move(forest);
        }
        // Cleared only once every forest stands, so that a failed build is tried again.
        edgeForestsDirty = 0;
        return true;
    }
    catch (const std::bad_alloc& e)
    {
        SetAllocationError(e.what());
        return false;
    }
}

// Sets a coarse cell's bit only if no edge box touches the cell and its centre is inside, so a set
// bit answers for the whole cell. A clear bit settles nothing and leads to the exact test. The
// edge forests must be up to date here.
bool CTPIP2D::BuildCoarseMasks()
{
    try
    {
        std::vector<uint32_t> leaves;
        for (uint64_t m = 0; m < maskedCount; ++m)
        {
            const uint64_t p = maskedPolygon[m];
            CoarseMask& mask = masks[m];
            mask = CoarseMask();
            const XBox& b = polygonBoxes.rects[p];
            if (b.valid == 0)
                continue;
            const double width = std::fabs(b.maxX - b.minX) / 32.0;
            const double height = std::fabs(b.maxY - b.minY) / 32.0;
            // A ring without width or height has no inside to mask (and its cell sizes would be
            // undefined); it is answered by its edge forest alone.
            if (!(width > 0.0) || !(height > 0.0) || !IsFinite(width) || !IsFinite(height))
                continue;
            // Rounding can make the cells too small for 32 of them to span the ring. For a box
            // from 0 to 10 the width 0.3125 becomes 0.31 and the origin -0.31; the loop below then
            // goes on to 34 columns, whose end at 10.23 passes the required 10.155.
            const double cw = RoundToTwoDigits(width);
            const double ch = RoundToTwoDigits(height);
            if (!(cw > 0.0) || !(ch > 0.0) || !IsFinite(cw) || !IsFinite(ch))
                continue;
            const double ox = std::floor((b.minX - cw / 2.0) / cw) * cw;
            const double oy = std::floor((b.minY - ch / 2.0) / ch) * ch;
            uint64_t cols = 32, rws = 32;
            // Coordinates far from the origin compared with the ring's size may not resolve the
            // coarse cells; such a ring is answered by its edge forest alone.
            constexpr uint64_t MaxCount = 64;
            while (cols <= MaxCount && b.maxX + cw / 2.0 > ox + static_cast<double>(cols) * cw)
                ++cols;
            while (rws <= MaxCount && b.maxY + ch / 2.0 > oy + static_cast<double>(rws) * ch)
                ++rws;
            if (cols > MaxCount || rws > MaxCount)
                continue;

            mask.originX = ox;
            mask.originY = oy;
            mask.cellWidth = cw;
            mask.cellHeight = ch;
            mask.bits.Resize(cols * rws, false);

            const int64_t slot = indexedSlot[p];
            // The slot always exists for a masked polygon, as AddPolygon marks such a polygon as
            // indexed too.
            const XBForestRI* forest = slot >= 0 ? edgeForests[static_cast<uint64_t>(slot)].get() : nullptr;
            for (uint64_t r = 0; r < rws; ++r)
                for (uint64_t c = 0; c < cols; ++c)
                {
                    XBox cell;
                    cell.minX = ox + static_cast<double>(c) * cw;
                    cell.maxX = cell.minX + cw;
                    cell.minY = oy + static_cast<double>(r) * ch;
                    cell.maxY = cell.minY + ch;
                    cell.valid = 1;
                    bool crossed = false;
                    if (forest != nullptr && !forest->trees.empty() && forest->bounds.Intersects(cell))
                    {
                        for (const auto* tree : forest->trees)
                        {
                            leaves.clear();
                            tree->QueryBox(cell, leaves);
                            for (uint32_t leaf : leaves)
                            {
                                const auto& items = tree->leafItems[leaf];
                                // Compares the edge's box, not the edge itself, with the cell. A
                                // slanted edge may therefore rule out cells that it misses, which
                                // costs speed but never gives a wrong set bit.
                                for (uint64_t k = 0; k < items.GetCount() && !crossed; ++k)
                                    crossed = edgeBoxes.rects[firstEdge[p] + items[k]].Intersects(cell);
                                if (crossed)
                                    break;
                            }
                            if (crossed)
                                break;
                        }
                    }
                    if (crossed)
                        continue;
                    // With no edge in the cell, its points all share the answer for the centre, so
                    // one exact test is enough.
                    if (TestPolygon(p, cell.minX + cw / 2.0, cell.minY + ch / 2.0))
                        mask.bits.Set(r * cols + c, true);
                }
            // The size is filled in last, once the bits are complete. LookupCoarseMasks passes
            // over a mask with zero columns or rows.
            mask.columns = cols;
            mask.rows = rws;
        }
        masksDirty = 0;
        return true;
    }
    catch (const std::bad_alloc& e)
    {
        SetAllocationError(e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Exact test

inline double CTPIP2D::CrossingX(uint64_t edge, double y) const
{
    // Callers pass a y within the edge's box and sort out horizontal edges beforehand, so the
    // division is never by zero. y0 is the height at the left end, y1 at the right end. For the
    // edge from (0,4) to (2,0) and y = 1 this gives (1 - 4) / (0 - 4) * 2 + 0 = 1.5.
    const XBox& b = edgeBoxes.rects[edge];
    const bool down = edgeOrientation.Test(edge);
    const double y0 = down ? b.maxY : b.minY;
    const double y1 = down ? b.minY : b.maxY;
    // The ends are returned as they are, so that a point at a vertex compares equal.
    if (y == y0)
        return b.minX;
    if (y == y1)
        return b.maxX;
    return (y - y0) / (y1 - y0) * (b.maxX - b.minX) + b.minX;
}

// Convenience form for callers without a scratch, such as the mask builder; it allocates anew on
// each call, so the searches pass their own.
bool CTPIP2D::TestPolygon(uint64_t polygon, double px, double py) const
{
    Scratch scratch;
    return TestPolygon(polygon, px, py, scratch);
}

// Even-odd test: counts the edges that a horizontal ray from the point crosses and returns true
// for an odd number, or at once when the point lies on an edge. Holes need no special care,
// because their edges toggle the same parity.
bool CTPIP2D::TestPolygon(uint64_t polygon, double px, double py, Scratch& scratch) const
{
    bool odd = false;
    // The ray runs to the right, or for a polygon with its own edge forest towards the nearer
    // side of its box, which halves the edges the ray meets on average; the parity is the same.
    bool toRight = true;
    // Returns true when the point lies on the edge; otherwise toggles the parity on a crossing
    // on the ray's side of the point (lower end of the edge excluded, upper end included).
    auto edgeTest = [&](uint64_t e) -> bool
    {
        const XBox& b = edgeBoxes.rects[e];
        // An edge wholly above, below or behind the point neither holds it nor crosses the ray.
        if (!(py >= b.minY && py <= b.maxY) || (toRight ? px > b.maxX : px < b.minX))
            return false;
        // The check above has already fixed the height and one end, so only the other end is left
        // to compare. A horizontal edge never toggles the parity; its neighbours account for the
        // crossing.
        if (b.minY == b.maxY)
            return toRight ? b.minX <= px : px <= b.maxX;
        const double x = CrossingX(e, py);
        if (px == x)
            return true;
        // Leaving out the lower end makes a shared vertex count correctly. At y = 2, an edge from
        // 0 to 2 counts and its neighbour from 2 to 4 does not, giving one crossing; at a peak
        // both edges count and cancel out.
        if (py > b.minY && (toRight ? px < x : px > x))
            odd = !odd;
        return false;
    };

    const int64_t slot = indexedCount > 0 ? indexedSlot[polygon] : -1;
    if (slot >= 0)
    {
        const XBForestRI& forest = *edgeForests[static_cast<uint64_t>(slot)];
        const double origin[2] = {px, py};
        const XBox& box = polygonBoxes.rects[polygon];
        // In a box from 0 to 10, a point at 8 looks right (2 <= 8) and a point at 3 looks left.
        // This must be set before the loop, as edgeTest reads it by reference.
        toRight = box.maxX - px <= px - box.minX;
        forest.QueryRay(origin, toRight ? RayDirection : RayDirectionLeft, scratch.edgeLeaves);
        // Leaves hold the polygon's own edge numbers, while edgeTest expects positions in the list
        // of all edges.
        const uint64_t offset = static_cast<uint64_t>(forest.offset);
        for (size_t t = 0; t < scratch.edgeLeaves.size(); ++t)
        {
            const auto* tree = forest.trees[t];
            for (uint32_t leaf : scratch.edgeLeaves[t])
            {
                const auto& items = tree->leafItems[leaf];
                const uint64_t count = items.GetCount();
                for (uint64_t k = 0; k < count; ++k)
                    if (edgeTest(offset + items[k]))
                        return true;
            }
        }
        return odd;
    }
    const uint64_t first = firstEdge[polygon];
    const uint64_t end = polygon + 1 < polygonCount ? firstEdge[polygon + 1] : edgeCount;
    for (uint64_t e = first; e < end; ++e)
        if (edgeTest(e))
            return true;
    return odd;
}

// ---------------------------------------------------------------------------------------------
// Result writes

void CTPIP2D::SetInside(uint64_t cell, bool threaded)
{
    // Eight cells share a byte, lowest bit first: cell 10 is bit 2 of byte 1.
    OrByte(insideMask.GetBytes(), cell >> 3, static_cast<uint8_t>(1u << (cell & 7)), threaded);
}

void CTPIP2D::SetInsideRange(uint64_t first, uint64_t last, bool threaded)
{
    uint8_t* bytes = insideMask.GetBytes();
    uint64_t i = first;
    // Both ends are inclusive. For cells 5 to 18, cells 5 to 7 are set singly, byte 1 takes 8 to
    // 15 at once, and 16 to 18 are set singly again.
    while (i <= last && (i & 7) != 0)
        SetInside(i++, threaded);
    // Whole bytes inside the range belong to cells of this run alone.
    while (i + 7 <= last)
    {
        bytes[i >> 3] = 0xFF;
        i += 8;
    }
    while (i <= last)
        SetInside(i++, threaded);
}

void CTPIP2D::WriteFound(uint64_t cell, uint64_t polygon, const RunFlags& run)
{
    switch (resultKind)
    {
    case ResultInside:
        SetInside(cell, run.threaded);
        break;
    case ResultFirstTag:
        SetInside(cell, run.threaded);
        // No lock is needed, since a cell is evaluated by one worker only and has its own tag
        // entry.
        cellTags[cell] = tags[polygon];
        break;
    default:
        if (run.threaded)
        {
            // The lists of all cells share storage that may move as it grows, so appends have to
            // take turns even for different cells.
            std::lock_guard<std::mutex> lock(resultLock);
            cellLists.Append(cell, tags[polygon]);
        }
        else
            cellLists.Append(cell, tags[polygon]);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Searches

bool CTPIP2D::SearchPolygons(double px, double py, uint64_t cell, Scratch& scratch, const RunFlags& run)
{
    bool found = false;
    // The box pre-test is inclusive: a point on a polygon's edge lies on its box too.
    auto consider = [&](uint64_t p) -> bool
    {
        if (run.boxTest && !polygonBoxes.rects[p].Contains(px, py))
            return false;
        if (!TestPolygon(p, px, py, scratch))
            return false;
        WriteFound(cell, p, run);
        found = true;
        // True ends the search, which suits the kinds that need one hit. With overlapping polygons
        // the tag kept is that of the first hit in the order the forest yields them, which need
        // not be the order they were added.
        return resultKind != ResultAllTags;
    };
    // A lone polygon is tested directly, as a forest query could not narrow the choice.
    if (polygonCount > 1)
    {
        const double point[2] = {px, py};
        polygonBoxes.QueryPoint(point, scratch.polygonLeaves);
        for (size_t t = 0; t < scratch.polygonLeaves.size(); ++t)
        {
            const auto* tree = polygonBoxes.trees[t];
            for (uint32_t leaf : scratch.polygonLeaves[t])
            {
                const auto& items = tree->leafItems[leaf];
                for (uint64_t k = 0; k < items.GetCount(); ++k)
                    if (consider(items[k]))
                        return true;
            }
        }
    }
    else if (polygonCount == 1)
        consider(0);
    return found;
}

bool CTPIP2D::LookupCoarseMasks(double px, double py, uint64_t row, uint64_t column, uint64_t cell,
                                uint64_t& lastColumn, const RunFlags& run, bool extendRun)
{
    // Returns true if a set coarse cell settles the point, with lastColumn as the last grid column
    // answered. False means undecided, not outside, and the caller must go on to SearchPolygons.
    lastColumn = column;
    for (uint64_t m = 0; m < masks.size(); ++m)
    {
        const CoarseMask& mask = masks[m];
        if (mask.columns == 0 || mask.rows == 0)
            continue;
        const double fc = (px - mask.originX) / mask.cellWidth;
        const double fr = (py - mask.originY) / mask.cellHeight;
        // Written so that a quotient that is not a number is rejected as well; the casts below
        // need values within the mask.
        if (!(fc >= 0.0) || !(fr >= 0.0) || fc >= static_cast<double>(mask.columns) ||
            fr >= static_cast<double>(mask.rows))
            continue;
        const uint64_t c = static_cast<uint64_t>(fc);
        const uint64_t r = static_cast<uint64_t>(fr);
        if (!mask.bits.Test(r * mask.columns + c))
            continue;

        const uint64_t polygon = maskedPolygon[m];
        SetInside(cell, run.threaded);
        if (resultKind == ResultFirstTag)
            cellTags[cell] = tags[polygon];
        if (!extendRun)
            return true;

        // Follows the set coarse cells to the right. With mask origin 0, cell width 1, c = 2 and
        // bits set up to 4, the run ends at 5. On a grid with origin 0 and step 0.4, column 5 (x =
        // 2.0) then also answers columns 6 to 12, since 4.8 < 5 but 5.2 is not.
        uint64_t e = c;
        while (e + 1 < mask.columns && mask.bits.Test(r * mask.columns + e + 1))
            ++e;
        const double runEnd = mask.originX + static_cast<double>(e + 1) * mask.cellWidth;
        // Grid cells strictly before the run's right edge lie in set coarse cells.
        uint64_t last = column;
        while (last + 1 < columns && originX + static_cast<double>(last + 1) * stepX < runEnd)
            ++last;
        if (last > column)
        {
            const uint64_t base = row * columns;
            SetInsideRange(base + column + 1, base + last, run.threaded);
            if (resultKind == ResultFirstTag)
                std::fill(cellTags.begin() + static_cast<std::ptrdiff_t>(base + column + 1),
                          cellTags.begin() + static_cast<std::ptrdiff_t>(base + last + 1), tags[polygon]);
        }
        lastColumn = last;
        return true;
    }
    return false;
}

// Gathers, in rising order, where the edges of all polygons meet this row. Strictly between two
// neighbouring crossings the set of polygons that hold a point cannot change, which is what lets
// FillRun copy a result.
void CTPIP2D::CollectRowCrossings(double y, Scratch& scratch) const
{
    scratch.crossings.clear();
    scratch.cursor = 0;
    // The ray starts at the row's first cell, because crossings to its left cannot end a run.
    const double origin[2] = {originX, y};
    edgeBoxes.QueryRay(origin, RayDirection, scratch.rowLeaves);
    for (size_t t = 0; t < scratch.rowLeaves.size(); ++t)
    {
        const auto* tree = edgeBoxes.trees[t];
        for (uint32_t leaf : scratch.rowLeaves[t])
        {
            const auto& items = tree->leafItems[leaf];
            for (uint64_t k = 0; k < items.GetCount(); ++k)
            {
                const uint64_t e = items[k];
                const XBox& b = edgeBoxes.rects[e];
                if (b.minY == b.maxY)
                {
                    // A horizontal edge on the row: its cells are inside, the cells around it
                    // may not be, so both ends stop a run.
                    if (y == b.minY)
                    {
                        if (b.minX >= originX)
                            scratch.crossings.push_back(b.minX);
                        if (b.maxX >= originX)
                            scratch.crossings.push_back(b.maxX);
                    }
                    continue;
                }
                // A leaf also holds edges that miss the row. Unlike the parity test, both ends
                // count here: a vertex on the row has to stop a run, and a crossing listed twice
                // does no harm.
                if (!(y >= b.minY && y <= b.maxY))
                    continue;
                const double x = CrossingX(e, y);
                if (x >= originX)
                    scratch.crossings.push_back(x);
            }
        }
    }
    // FillRun moves through the list with a cursor that only goes forward, so the order is
    // essential.
    std::sort(scratch.crossings.begin(), scratch.crossings.end());
}

uint64_t CTPIP2D::FillRun(uint64_t row, uint64_t column, double x, bool inside, Scratch& scratch,
                          const RunFlags& run)
{
    const std::vector<double>& crossings = scratch.crossings;
    // x rises along a row, so the cursor never has to go back. Cells skipped after a mask hit are
    // caught up here on the next call.
    while (scratch.cursor < crossings.size() && crossings[scratch.cursor] < x)
        ++scratch.cursor;
    const double next = scratch.cursor < crossings.size() ? crossings[scratch.cursor] : Infinity;
    // A crossing exactly at x means that the cell lies on an edge, and its result says nothing
    // about its neighbours.
    if (!(next > x) || column + 1 >= columns)
        return column;

    // A first guess from the distance, then corrected against the cells' own coordinates: a cell
    // that lies exactly on a crossing (on an edge) is evaluated by itself.
    uint64_t last = columns - 1;
    const double steps = (next - x) / stepX;
    // The comparison also keeps an infinite or huge distance away from the cast. With origin 0,
    // step 0.5, x = 1 in column 2 and next = 2.5, the guess is 5; that cell lies on the crossing,
    // so the loop steps back to 4 and columns 3 and 4 are filled.
    if (steps < static_cast<double>(columns - 1 - column))
        last = column + static_cast<uint64_t>(steps);
    while (last > column && originX + static_cast<double>(last) * stepX >= next)
        --last;
    while (last + 1 < columns && originX + static_cast<double>(last + 1) * stepX < next)
        ++last;
    // Cells outside can be skipped without a write: the mask was created clear and the tags were
    // cleared ahead of the chunk.
    if (last == column || !inside)
        return last;

    const uint64_t base = row * columns;
    const uint64_t evaluated = base + column;
    switch (resultKind)
    {
    case ResultInside:
        SetInsideRange(evaluated + 1, base + last, run.threaded);
        break;
    case ResultFirstTag:
        SetInsideRange(evaluated + 1, base + last, run.threaded);
        std::fill(cellTags.begin() + static_cast<std::ptrdiff_t>(evaluated + 1),
                  cellTags.begin() + static_cast<std::ptrdiff_t>(base + last + 1), cellTags[evaluated]);
        break;
    default:
    {
        // Taken once for the whole run, since both reading the evaluated cell's entries and
        // growing the others touch the shared lists.
        std::unique_lock<std::mutex> lock(resultLock, std::defer_lock);
        if (run.threaded)
            lock.lock();
        const uint64_t n = cellLists.GetCount(evaluated);
        for (uint64_t i = evaluated + 1; i <= base + last; ++i)
        {
            if (n == 1)
            {
                // Copied to a local first, because Append may move the storage that the entry
                // lives in.
                const PolygonTag tag = cellLists.GetEntries(evaluated)[0];
                cellLists.Append(i, tag);
                continue;
            }
            cellLists.SetCount(i, n);
            // Entry pointers are read again for every entry: the pools may move as they grow.
            for (uint64_t k = 0; k < n; ++k)
                cellLists.GetEntries(i)[k] = cellLists.GetEntries(evaluated)[k];
        }
        break;
    }
    }
    return last;
}

void CTPIP2D::EvaluateRow(uint64_t row, Scratch& scratch, const RunFlags& run)
{
    // Coordinates are computed from the index each time, not summed up step by step, so they agree
    // exactly with those that FillRun and LookupCoarseMasks compare. A row or cell without a
    // finite coordinate keeps its empty result.
    const double y = originY + static_cast<double>(row) * stepY;
    if (!IsFinite(y))
        return;
    if (run.rowFill)
        CollectRowCrossings(y, scratch);
    uint64_t c = 0;
    while (c < columns)
    {
        const double x = originX + static_cast<double>(c) * stepX;
        const uint64_t cell = row * columns + c;
        if (!IsFinite(x))
        {
            ++c;
            continue;
        }
        uint64_t last = c;
        // The mask is asked first because a hit spares the whole polygon search. It may answer
        // several cells, but only where row filling is allowed.
        if (run.masks && LookupCoarseMasks(x, y, row, c, cell, last, run, run.rowFill))
        {
            c = last + 1;
            continue;
        }
        const bool inside = SearchPolygons(x, y, cell, scratch, run);
        c = (run.rowFill ? FillRun(row, c, x, inside, scratch, run) : c) + 1;
    }
}

void CTPIP2D::EvaluateUnit(uint64_t unit, Scratch& scratch, const RunFlags& run)
{
    double x, y;
    if (mode == ModePoints)
    {
        x = points[unit].x;
        y = points[unit].y;
    }
    else
    {
        // Turns the cell number into column and row. A unit exists only if columns * rows is above
        // zero, so the divisor is not zero.
        x = originX + static_cast<double>(unit % columns) * stepX;
        y = originY + static_cast<double>(unit / columns) * stepY;
    }
    if (!IsFinite(x) || !IsFinite(y))
        return;
    uint64_t last = 0;
    // Row and column are placeholders: without run extension they do not reach the result, and the
    // cell is given by unit.
    if (run.masks && LookupCoarseMasks(x, y, 0, 0, unit, last, run, false))
        return;
    SearchPolygons(x, y, unit, scratch, run);
}

// ---------------------------------------------------------------------------------------------
// Run

bool CTPIP2D::Process()
{
    // Runs in a fixed order: bring forests and masks up to date, size the results, then evaluate.
    // False means that the results must not be used; lastError is set when memory ran out, but not
    // on all other failures.
    if (resultKind > ResultAllTags)
        return false;
    RunFlags run;
    run.boxTest = boxTestCount + edgeForestCount + maskedCount > 0;
    // The box pre-test is inclusive, so it never changes a result: a point inside a polygon or on
    // its boundary lies in the polygon's box. It is therefore made for every candidate, which
    // spares the exact test of polygons whose box is far from the point.
    const bool boxTestReported = run.boxTest;
    run.boxTest = true;
    run.forestSearch = polygonCount > 1;
    run.indexed = indexedCount > 0;
    // A mask hit stops at one polygon, which would leave a cell's list incomplete when all tags
    // are wanted.
    run.masks = maskedCount > 0 && resultKind != ResultAllTags;
    run.rows = mode == ModeGridRows;
    // Carrying results along a row needs cells that advance to the right.
    run.rowFill = run.rows && stepX > 0.0 && IsFinite(stepX);

    uint64_t n = 0;
    workersStarted = 0;
    try
    {
        if (edgeForestsDirty && !BuildEdgeForests())
            return false;
        // Masks that this run does not use stay marked as outdated and are built by a later run
        // that needs them.
        if (run.masks && masksDirty && !BuildCoarseMasks())
            return false;

        if (mode == ModePoints)
            n = points.size();
        else
        {
            // Tested by division because the product itself could wrap around to a small count.
            // Zero columns skip the division and give an empty grid.
            if (columns != 0 && rows > std::numeric_limits<uint64_t>::max() / columns)
                return false;
            n = columns * rows;
        }
        strategyFlags = (boxTestReported ? StrategyBoxTest : 0) |
                        (run.forestSearch ? StrategyForestSearch : 0) |
                        (run.indexed ? StrategyEdgeForests : 0) | (n > 1 ? StrategyManyCells : 0) |
                        (run.masks ? StrategyMasks : 0) | (run.rows ? StrategyRows : 0);

        if (resultKind == ResultAllTags)
        {
            cellLists.Clear();
            cellLists.Resize(n);
        }
        else
        {
            insideMask.Clear();
            insideMask.Resize(n, false);
            if (resultKind == ResultFirstTag)
                cellTags.Allocate(n);
        }
        if (n == 0)
            return true;
        // A single cell is done on the calling thread, without the cost of starting workers.
        if (n < 2)
        {
            Scratch scratch;
            if (mode == ModePoints)
                scratchPoint = points[0];
            else
                scratchPoint = Point{originX, originY};
            run.rowFill = false;
            ClearTags(0, n);
            EvaluateUnit(0, scratch, run);
            return true;
        }
    }
    catch (const std::bad_alloc& e)
    {
        SetAllocationError(e.what());
        return false;
    }
    catch (...)
    {
        return false;
    }

    // From here on, writes to shared bytes and lists are guarded. This must be set before the
    // workers start, as they read run by reference.
    run.threaded = true;
    const uint64_t units = run.rows ? rows : n;
    const uint32_t workers = VORT::System::WorkerCount(units, workerLimit);
    // Aims at about four chunks per worker, so that a worker with easy chunks can take on more.
    // 1000 units and 8 workers give chunks of 31; the lower limit of 1 covers small inputs.
    const uint64_t chunk = std::max<uint64_t>(1, units / (4 * uint64_t(workers)));
    uint32_t started = 0;
    try
    {
        // One scratch per worker, picked by worker number, so the buffers are never shared between
        // threads.
        std::vector<Scratch> scratch(workers);
        VORT::System::ParallelChunks(
            units, chunk, workers,
            [&](uint32_t worker, uint64_t begin, uint64_t end)
            {
                // A unit is a grid row in row mode, else one cell or point.
                if (run.rows)
                    ClearTags(begin * columns, end * columns);
                else
                    ClearTags(begin, end);
                for (uint64_t u = begin; u < end; ++u)
                {
                    if (run.rows)
                        EvaluateRow(u, scratch[worker], run);
                    else
                        EvaluateUnit(u, scratch[worker], run);
                }
            },
            &started);
    }
    catch (const std::bad_alloc& e)
    {
        // The number of workers started is kept on failure too.
        workersStarted = started;
        SetAllocationError(e.what());
        return false;
    }
    catch (...)
    {
        workersStarted = started;
        return false;
    }
    workersStarted = started;
    return true;
}

} // namespace VORT::Algorithm::tpip
