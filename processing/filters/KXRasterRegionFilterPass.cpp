// The region filter's passes over one padded block: labelling, outline walks, decisions.
#include "processing/filters/KXRasterRegionFilter.h"
#include "processing/run/BlockLoop.h"
#include "vort/system/Parallel.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace RegionFilter
{
namespace
{

// Union-find over scan indices (rows from the north, columns from the west): the root of a set
// is always its first cell in scan order.
inline int32_t FindRoot(int32_t* parent, int32_t x)
{
    while (parent[x] != x)
    {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The label of the set that holds x once its root holds its label as -(label + 1).
inline int32_t LabelOf(int32_t* parent, int32_t x)
{
    for (;;)
    {
        const int32_t p = parent[x];
        if (p < 0)
            return -p - 1;
        const int32_t q = parent[p];
        if (q < 0)
            return -q - 1;
        parent[x] = q;
        x = q;
    }
}

// Quotients by one divisor below 2^31 without a division instruction (cell index to row).
class CDivider
{
public:
    explicit CDivider(int64_t d) : d_(d), inverse_(1.0 / static_cast<double>(d)) {}
    int64_t Quotient(int64_t i) const
    {
        int64_t q = static_cast<int64_t>(static_cast<double>(i) * inverse_);
        if (q * d_ > i)
            --q;
        else if ((q + 1) * d_ <= i)
            ++q;
        return q;
    }

private:
    int64_t d_;
    double inverse_;
};

enum : uint8_t
{
    kSmall = 1,
    kHasNeighbour = 2,
    kCancelled = 4,
    kGone = 8, // became missing: its cells are no longer labelled
};

// Walks the outline of the region that holds `start` (its first cell in scan order, so that the
// cell to its north is not in the region) and hands every boundary record {row, column, side}
// to `record` in the order of the walk. Side 0 faces the cell to the north (row + 1), 1 the
// east, 2 the south, 3 the west. The walk ends when the first record would be added again, or
// after TraceStepLimit steps.
template <class T, class Record>
void TraceOutline(const T* codes, int64_t width, int64_t height, int64_t row, int64_t column, Record&& record)
{
    const T v = codes[row * width + column];
    auto in = [&](int64_t r, int64_t c)
    { return r >= 0 && r < height && c >= 0 && c < width && codes[r * width + c] == v; };
    bool haveFirst = false;
    int64_t firstRow = 0, firstColumn = 0;
    int firstSide = 0;
    // False when the record closes the outline.
    auto add = [&](int64_t r, int64_t c, int side)
    {
        if (!haveFirst)
        {
            haveFirst = true;
            firstRow = r;
            firstColumn = c;
            firstSide = side;
        }
        else if (r == firstRow && c == firstColumn && side == firstSide)
            return false;
        record(r, c, side);
        return true;
    };
    const int64_t limit = TraceStepLimit(width, height);
    int state = 0;
    int64_t r = row, c = column;
    for (int64_t step = 0; step < limit; ++step)
    {
        switch (state)
        {
        case 0:
            if (in(r + 1, c))
            {
                ++r;
                state = 3;
            }
            else if (in(r, c + 1))
            {
                if (!add(r, c, 0))
                    return;
                ++c;
            }
            else
            {
                if (!add(r, c, 0) || !add(r, c, 1))
                    return;
                if (in(r - 1, c))
                {
                    --r;
                    state = 1;
                }
                else
                    state = 2;
            }
            break;
        case 1:
            if (in(r, c + 1))
            {
                ++c;
                state = 0;
            }
            else if (in(r - 1, c))
            {
                if (!add(r, c, 1))
                    return;
                --r;
            }
            else
            {
                if (!add(r, c, 1) || !add(r, c, 2))
                    return;
                if (in(r, c - 1))
                {
                    --c;
                    state = 2;
                }
                else
                    state = 3;
            }
            break;
        case 2:
            if (in(r - 1, c))
            {
                --r;
                state = 1;
            }
            else if (in(r, c - 1))
            {
                if (!add(r, c, 2))
                    return;
                --c;
            }
            else
            {
                if (!add(r, c, 2) || !add(r, c, 3))
                    return;
                if (in(r + 1, c))
                {
                    ++r;
                    state = 3;
                }
                else
                    state = 0;
            }
            break;
        default:
            if (in(r, c - 1))
            {
                --c;
                state = 2;
            }
            else if (in(r + 1, c))
            {
                if (!add(r, c, 3))
                    return;
                ++r;
            }
            else
            {
                if (!add(r, c, 3) || !add(r, c, 0))
                    return;
                if (in(r, c + 1))
                {
                    ++c;
                    state = 0;
                }
                else
                    state = 1;
            }
            break;
        }
    }
}

// Makes `v` n elements long; when that takes more memory than it holds, the new memory is
// touched a quarter of a million elements at a time with a poll between: the arrays of a padded
// block of a large threshold take hundreds of megabytes, which a worker's first pass touches for
// the first time, and the first touch of fresh memory can take seconds on a busy machine.
template <class V> void GrowInSteps(V& v, size_t n, BlockLoop::CPollEvery& every, uint32_t threads = 1)
{
    constexpr size_t kStep = size_t(1) << 18;
    if (n <= v.capacity())
    {
        v.resize(n);
        return;
    }
    v.clear();
    v.reserve(n);
#ifdef MADV_HUGEPAGE
    // Pages of 2 MiB: a block's arrays take hundreds of megabytes, whose first touch in pages of
    // 4 KiB costs a fault each, on every worker at once.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1), to = (begin + n * sizeof(v[0])) & ~(kHuge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    if constexpr (!std::is_same_v<typename V::allocator_type, CUninitialised<typename V::value_type>>)
    {
        for (size_t at = 0; at < n; at += kStep)
        {
            const size_t m = std::min(kStep, n - at);
            v.resize(v.size() + m);
            every.Add(int64_t(m));
        }
    }
    else
    {
        // The per-cell arrays are written before they are read: they are touched, on several
        // threads when the block has them, rather than set.
        v.resize(n);
        auto* data = v.data();
        VORT::System::ParallelChunks(n, kStep, std::max<uint32_t>(threads, 1),
                                     [&](uint32_t worker, uint64_t begin, uint64_t end)
                                     {
                                         std::fill(data + begin, data + end, typename V::value_type());
                                         if (worker == 0)
                                             every.Add(static_cast<int64_t>(end - begin));
                                     });
    }
}

} // namespace

namespace
{

// The passes over one grid. The cells are labelled once, into base regions numbered in scan
// order; a region of a later pass is a set of base regions joined by a union-find whose root is
// its first base (so regions keep the order of their first cells, as a fresh labelling would
// number them). A pass only recodes whole regions, so the regions after it are those before it
// joined where a recoded cell meets a cell of its new code: a pass costs the outlines of the
// small regions and the cells of the recoded ones, not the grid.
template <class T> class CPasses
{
public:
    CPasses(int64_t width, int64_t height, T* codes, uint32_t threshold, CPassScratch& s,
            const std::function<void()>& poll)
        : width_(width), height_(height), codes_(codes), threshold_(threshold), s_(s), every_(poll),
          rows_(width > 0 ? width : 1)
    {
    }

    // Labels the grid; false when there is nothing to filter.
    bool Label();
    // One pass; returns the number of small regions.
    int64_t Pass();
    // Brings the regions up to date with the codes of the last pass, for the next one: joins
    // the recoded regions to their new neighbours, found from the recoded cells when they are
    // few, else by one sweep over the grid's pairs of neighbours.
    void Update();

private:
    int32_t Find(int32_t b)
    {
        int32_t* up = s_.up.data();
        while (up[b] != b)
        {
            up[b] = up[up[b]];
            b = up[b];
        }
        return b;
    }
    // Every base region's union-find entry points at its root (a parent precedes its child).
    void Flatten()
    {
        int32_t* up = s_.up.data();
        for (int32_t b = 1; b < regions_; ++b)
            up[b] = up[up[b]];
    }
    // Joins every two neighbouring cells of one code (a sweep over the grid).
    void JoinAll();
    // Joins the neighbouring cells of one code in rows [from, to) (row 0 the southern one) with
    // their northern and eastern neighbours. With `pairs`, the union-find is only read and the
    // joins to make are added to `pairs` instead, until it holds `limit`: answers the row
    // where it stopped (`to` when done).
    int64_t JoinRows(int64_t from, int64_t to, std::vector<std::pair<int32_t, int32_t>>* pairs, size_t limit);
    // The decisions of the small regions among base regions [from, to); `poll` on the thread
    // that may ask about a stop.
    void Decide(int32_t from, int32_t to, bool poll);
    // Regions (or rows) a thread takes at a time.
    static constexpr uint64_t kChunk = uint64_t(1) << 14;
    static constexpr uint64_t kRowChunk = 64;
    void Join(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b)
            return;
        if (a > b)
            std::swap(a, b);
        s_.up[static_cast<size_t>(b)] = a;
        s_.size[static_cast<size_t>(a)] += s_.size[static_cast<size_t>(b)];
        std::swap(s_.ring[static_cast<size_t>(a)], s_.ring[static_cast<size_t>(b)]);
    }
    // Calls f with the index of every cell of base region b (row 0 the southern row), in scan
    // order.
    template <class F> void ForBaseCells(int32_t b, F&& f)
    {
        const int32_t* cells = s_.parent.data();
        const int32_t end = s_.start[static_cast<size_t>(b) + 1];
        for (int32_t k = s_.start[static_cast<size_t>(b)]; k < end; ++k)
            f(cells[k]);
    }

    int64_t width_, height_;
    T* codes_;
    uint32_t threshold_;
    CPassScratch& s_;
    BlockLoop::CPollEvery every_;
    CDivider rows_;            // cell index to row
    int32_t regions_ = 0;      // base regions + 1
    int64_t recodedCells_ = 0; // by the last pass
};

template <class T> bool CPasses<T>::Label()
{
    const int64_t width = width_, height = height_;
    const int64_t n = width * height;
    if (n <= 0 || threshold_ <= 1)
        return false;
    if (n > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    CPassScratch& s = s_;
    GrowInSteps(s.parent, static_cast<size_t>(n), every_, s.threads);
    GrowInSteps(s.label, static_cast<size_t>(n), every_, s.threads);
    int32_t* parent = s.parent.data();
    int32_t* label = s.label.data();
    const T* codes = codes_;

    // Regions: cells of one code joined to their western and northern neighbours, in scan order.
    for (int64_t si = 0; si < height; ++si)
    {
        every_.Add(width);
        const int64_t r = height - 1 - si;
        const T* row = codes + r * width;
        const T* north = r + 1 < height ? codes + (r + 1) * width : nullptr;
        int32_t* p = parent + si * width;
        for (int64_t c = 0; c < width; ++c)
        {
            const T v = row[c];
            const int32_t here = static_cast<int32_t>(si * width + c);
            if (v != v)
            {
                p[c] = -1;
                continue;
            }
            const bool west = c > 0 && row[c - 1] == v;
            const bool up = north && north[c] == v;
            if (west && !up)
                p[c] = p[c - 1];
            else if (up && !west)
                p[c] = p[c - width];
            else if (!up)
                p[c] = here;
            else
            {
                const int32_t a = FindRoot(parent, here - 1);
                const int32_t b = FindRoot(parent, here - static_cast<int32_t>(width));
                const int32_t root = std::min(a, b);
                parent[std::max(a, b)] = root;
                p[c] = root;
            }
        }
    }

    // Labels 1, 2, ... in the order of each region's first cell, and the sizes. The labels are
    // stored by the grid's rows (row 0 the southern one), so that a cell's label and code share
    // an index. A root takes its label when it is met (before any other cell of its region) and
    // keeps it in its union-find entry, as -(label + 1).
    // A cell of its western neighbour's code is in its region: a run of them takes the run's
    // label and is counted once, without a walk to the root.
    s.size.assign(1, 0);
    for (int64_t si = 0; si < height; ++si)
    {
        every_.Add(width);
        const int64_t r = height - 1 - si;
        const T* row = codes + r * width;
        int32_t* out = label + r * width;
        for (int64_t c = 0; c < width;)
        {
            const int32_t i = static_cast<int32_t>(si * width + c);
            if (parent[i] == -1)
            {
                out[c] = 0;
                ++c;
                continue;
            }
            int32_t L = 0;
            if (parent[i] == i)
            {
                L = static_cast<int32_t>(s.size.size());
                s.size.push_back(0);
                parent[i] = -L - 1;
            }
            else
                L = LabelOf(parent, i);
            const T v = row[c];
            int64_t end = c + 1;
            while (end < width && row[end] == v)
                ++end;
            for (int64_t x = c; x < end; ++x)
                out[x] = L;
            s.size[static_cast<size_t>(L)] += static_cast<int32_t>(end - c);
            c = end;
        }
    }
    regions_ = static_cast<int32_t>(s.size.size());
    const size_t regions = s.size.size();
    GrowInSteps(s.start, regions + 1, every_);
    GrowInSteps(s.up, regions, every_);
    GrowInSteps(s.ring, regions, every_);
    GrowInSteps(s.decision, regions, every_);
    GrowInSteps(s.chosen, regions, every_);
    GrowInSteps(s.replacement, regions, every_);
    s.decision.assign(regions, 0);

    // The cells of every base region in scan order, in the union-find's place: the first of them
    // is where the region's outline starts.
    int32_t* start = s.start.data();
    start[0] = 0;
    start[1] = 0;
    // start[L + 1] is the cursor of region L while its cells are placed, and its end after.
    for (size_t L = 1; L < regions; ++L)
        start[L + 1] = start[L] + s.size[L - 1];
    for (size_t L = 0; L < regions; ++L)
    {
        s.up[L] = static_cast<int32_t>(L);
        s.ring[L] = static_cast<int32_t>(L);
    }
    for (int64_t r = height - 1; r >= 0; --r)
    {
        every_.Add(width);
        for (int64_t k = r * width; k < (r + 1) * width; ++k)
            if (label[k] > 0)
                parent[start[label[k] + 1]++] = static_cast<int32_t>(k);
    }
    return true;
}

template <class T> void CPasses<T>::Decide(int32_t from, int32_t to, bool poll)
{
    CPassScratch& s = s_;
    const int64_t width = width_, height = height_;
    const int32_t* label = s.label.data();
    const int32_t* up = s.up.data();
    const int32_t threshold = static_cast<int32_t>(std::min<uint32_t>(threshold_, INT32_MAX));
    // The regions' first cells come in scan order: their rows only go south.
    int64_t startRow = -1;
    for (int32_t L = from; L < to; ++L)
    {
        const size_t l = static_cast<size_t>(L);
        if (up[l] != L || (s.decision[l] & kGone) || s.size[l] >= threshold)
            continue;
        // An outline has at most four sides a cell.
        if (poll)
            every_.Add(4 * int64_t(s.size[l]));
        uint8_t d = kSmall;
        int32_t best = 0;
        int32_t chosen = 0;
        double replacement = -1;
        const int64_t first = s.parent[static_cast<size_t>(s.start[l])];
        if (startRow < 0)
            startRow = rows_.Quotient(first);
        while (first < startRow * width)
            --startRow;
        const int64_t startColumn = first - startRow * width;
        TraceOutline(codes_, width, height, startRow, startColumn,
                     [&](int64_t r, int64_t c, int side)
                     {
                         switch (side)
                         {
                         case 0:
                             ++r;
                             break;
                         case 1:
                             ++c;
                             break;
                         case 2:
                             --r;
                             break;
                         default:
                             --c;
                             break;
                         }
                         if (r < 0 || r >= height || c < 0 || c >= width)
                             return;
                         const int32_t base = label[r * width + c];
                         if (base < 1)
                             return;
                         d |= kHasNeighbour;
                         // The union-find is flat: a base's entry is its root.
                         const int32_t other = up[base];
                         if (s.size[static_cast<size_t>(other)] > best)
                         {
                             best = s.size[static_cast<size_t>(other)];
                             replacement = static_cast<double>(codes_[r * width + c]);
                             chosen = other;
                         }
                     });
        s.decision[l] = d;
        s.chosen[l] = chosen;
        s.replacement[l] = replacement;
    }
}

template <class T> int64_t CPasses<T>::Pass()
{
    CPassScratch& s = s_;
    const int32_t threshold = static_cast<int32_t>(std::min<uint32_t>(threshold_, INT32_MAX));

    // Decisions: a small region takes the code of the largest region across its outline. The
    // regions are independent here (the union-find is only read), so that they go to several
    // threads when the block has them; only the calling thread asks about a stop.
    Flatten();
    if (s.threads > 1 && static_cast<uint64_t>(regions_) > kChunk)
        VORT::System::ParallelChunks(
            static_cast<uint64_t>(regions_ - 1), kChunk, s.threads,
            [&](uint32_t worker, uint64_t begin, uint64_t end)
            { Decide(static_cast<int32_t>(begin + 1), static_cast<int32_t>(end + 1), worker == 0); });
    else
        Decide(1, regions_, true);
    s.small.clear();
    for (int32_t L = 1; L < regions_; ++L)
    {
        const size_t l = static_cast<size_t>(L);
        if (s.up[l] == L && !(s.decision[l] & kGone) && s.size[l] < threshold)
            s.small.push_back(L);
    }
    const int64_t small = static_cast<int64_t>(s.small.size());
    if (small == 0)
        return 0;

    // Two small regions that chose each other: the later one keeps its code, so that the pair
    // does not swap. (A region's choice is of this pass only when the region is small.)
    for (const int32_t L : s.small)
    {
        const int32_t other = s.chosen[static_cast<size_t>(L)];
        const size_t o = static_cast<size_t>(other);
        if (other > L && s.size[o] < threshold && s.chosen[o] == L)
            s.decision[o] |= kCancelled;
    }

    // Apply: every choice was made with the codes as they were at the start of the pass. The
    // regions have cells of their own, so that they too go to several threads.
    const T missing = std::numeric_limits<T>::quiet_NaN();
    int32_t* cellLabel = s.label.data();
    auto apply = [&](size_t from, size_t to, std::vector<int32_t>& recoded, int64_t& recodedCells, bool poll)
    {
        for (size_t k = from; k < to; ++k)
        {
            const int32_t L = s.small[k];
            const size_t l = static_cast<size_t>(L);
            const uint8_t d = s.decision[l];
            if (poll)
                every_.Add(s.size[l]);
            if (!(d & kHasNeighbour))
            {
                s.decision[l] |= kGone;
                int32_t b = L;
                do
                {
                    ForBaseCells(b,
                                 [&](int32_t i)
                                 {
                                     codes_[i] = missing;
                                     cellLabel[i] = 0;
                                 });
                    b = s.ring[static_cast<size_t>(b)];
                } while (b != L);
            }
            else if (!(d & kCancelled) && s.replacement[l] >= 0)
            {
                const T v = static_cast<T>(s.replacement[l]);
                int32_t b = L;
                do
                {
                    ForBaseCells(b, [&](int32_t i) { codes_[i] = v; });
                    recoded.push_back(b);
                    recodedCells += s.start[static_cast<size_t>(b) + 1] - s.start[static_cast<size_t>(b)];
                    b = s.ring[static_cast<size_t>(b)];
                } while (b != L);
            }
        }
    };
    s.recoded.clear();
    recodedCells_ = 0;
    if (s.threads > 1 && static_cast<uint64_t>(small) > kChunk)
    {
        std::vector<std::vector<int32_t>> lists(s.threads);
        std::vector<int64_t> cells(s.threads, 0);
        VORT::System::ParallelChunks(static_cast<uint64_t>(small), kChunk, s.threads,
                                     [&](uint32_t worker, uint64_t begin, uint64_t end)
                                     {
                                         int64_t n = 0;
                                         apply(begin, end, lists[worker], n, worker == 0);
                                         cells[worker] += n;
                                     });
        for (uint32_t w = 0; w < s.threads; ++w)
        {
            s.recoded.insert(s.recoded.end(), lists[w].begin(), lists[w].end());
            recodedCells_ += cells[w];
        }
    }
    else
        apply(0, static_cast<size_t>(small), s.recoded, recodedCells_, true);
    return small;
}

template <class T>
int64_t CPasses<T>::JoinRows(int64_t from, int64_t to, std::vector<std::pair<int32_t, int32_t>>* pairs,
                             size_t limit)
{
    const int64_t width = width_, height = height_;
    const int32_t* label = s_.label.data();
    const int32_t* up = s_.up.data();
    const T* codes = codes_;
    // Two cells of one base region, or of base regions already joined, are passed over; so is a
    // pair just met again.
    int32_t lastA = 0, lastB = 0;
    auto meet = [&](int32_t a, int64_t j, T v)
    {
        const int32_t b = label[j];
        if (b != a && b > 0 && codes[j] == v && up[a] != up[b])
        {
            if (!pairs)
                Join(a, b);
            else if (a != lastA || b != lastB)
            {
                pairs->emplace_back(a, b);
                lastA = a;
                lastB = b;
            }
        }
    };
    for (int64_t r = from; r < to; ++r)
    {
        if (pairs && pairs->size() >= limit)
            return r;
        if (!pairs)
            every_.Add(width);
        const int64_t row = r * width;
        for (int64_t i = row; i < row + width; ++i)
        {
            const int32_t a = label[i];
            if (a == 0)
                continue;
            const T v = codes[i];
            if (i + 1 < row + width)
                meet(a, i + 1, v);
            if (r + 1 < height)
                meet(a, i + width, v);
        }
    }
    return to;
}

template <class T> void CPasses<T>::JoinAll()
{
    Flatten();
    const uint32_t threads = s_.threads;
    // Every cell takes the root of its base region as its label first, so that the sweep passes
    // over two cells of one region by their labels alone, whatever bases they came from.
    auto rebase = [&](int64_t from, int64_t to)
    {
        int32_t* label = s_.label.data();
        const int32_t* up = s_.up.data();
        for (int64_t i = from * width_; i < to * width_; ++i)
            label[i] = up[label[i]];
    };
    if (threads <= 1 || static_cast<uint64_t>(height_) < 2 * kRowChunk)
    {
        every_.Add(width_ * height_);
        rebase(0, height_);
        JoinRows(0, height_, nullptr, 0);
        return;
    }
    VORT::System::ParallelChunks(static_cast<uint64_t>(height_), kRowChunk, threads,
                                 [&](uint32_t worker, uint64_t begin, uint64_t end)
                                 {
                                     if (worker == 0)
                                         every_.Add(static_cast<int64_t>(end - begin) * width_);
                                     rebase(static_cast<int64_t>(begin), static_cast<int64_t>(end));
                                 });
    // Strips of rows on several threads, which only collect the joins to make (a few per
    // recoded region), up to a bound on their memory; the rows a thread left go to the sweep
    // on this thread after the collected joins.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> pairs(threads);
    std::vector<std::vector<std::pair<int64_t, int64_t>>> left(threads);
    const size_t limit =
        std::max<size_t>(size_t(1) << 16, static_cast<size_t>(width_ * height_ / 64 / threads));
    VORT::System::ParallelChunks(static_cast<uint64_t>(height_), kRowChunk, threads,
                                 [&](uint32_t worker, uint64_t begin, uint64_t end)
                                 {
                                     if (worker == 0)
                                         every_.Add(static_cast<int64_t>(end - begin) * width_);
                                     const int64_t stop =
                                         JoinRows(static_cast<int64_t>(begin), static_cast<int64_t>(end),
                                                  &pairs[worker], limit);
                                     if (stop < static_cast<int64_t>(end))
                                         left[worker].emplace_back(stop, static_cast<int64_t>(end));
                                 });
    for (const auto& list : pairs)
        for (const auto& [a, b] : list)
            Join(a, b);
    for (const auto& list : left)
        for (const auto& [from, to] : list)
            JoinRows(from, to, nullptr, 0);
}

template <class T> void CPasses<T>::Update()
{
    if (recodedCells_ * 16 > width_ * height_)
    {
        JoinAll();
        return;
    }
    const int64_t width = width_, height = height_;
    const int32_t* label = s_.label.data();
    // Joins: a recoded cell and a neighbour of its new code are one region.
    for (const int32_t b : s_.recoded)
    {
        every_.Add(s_.start[static_cast<size_t>(b) + 1] - s_.start[static_cast<size_t>(b)]);
        ForBaseCells(b,
                     [&](int32_t i)
                     {
                         const int64_t r = rows_.Quotient(i), c = i - r * width;
                         const T v = codes_[i];
                         const int32_t own = label[i];
                         auto meet = [&](int64_t j)
                         {
                             const int32_t other = label[j];
                             if (other > 0 && other != own && codes_[j] == v)
                                 Join(own, other);
                         };
                         if (r + 1 < height)
                             meet(i + width);
                         if (r > 0)
                             meet(i - width);
                         if (c > 0)
                             meet(i - 1);
                         if (c + 1 < width)
                             meet(i + 1);
                     });
    }
}

} // namespace

template <class T>
int64_t RegionFilterPass(int64_t width, int64_t height, T* codes, uint32_t threshold, CPassScratch& s,
                         const std::function<void()>& poll)
{
    CPasses<T> passes(width, height, codes, threshold, s, poll);
    return passes.Label() ? passes.Pass() : 0;
}

template <class T>
void FilterBlock(const T* in, const uint8_t* inValid, int64_t width, int64_t height, int64_t halo,
                 uint32_t threshold, T* out, uint8_t* outValid, CPassScratch& scratch,
                 const std::function<void()>& poll)
{
    const int64_t pw = width + 2 * halo, ph = height + 2 * halo;
    const T missing = std::numeric_limits<T>::quiet_NaN();
    CellArray<T>* grid = nullptr;
    if constexpr (std::is_same_v<T, float>)
        grid = &scratch.codes32;
    else
        grid = &scratch.codes64;
    CellArray<T>& codes = *grid;
    BlockLoop::CPollEvery every(poll);
    GrowInSteps(codes, static_cast<size_t>(pw * ph), every, scratch.threads);
    T* grid0 = codes.data();
    VORT::System::ParallelChunks(static_cast<uint64_t>(ph), 64, std::max<uint32_t>(scratch.threads, 1),
                                 [&](uint32_t worker, uint64_t begin, uint64_t end)
                                 {
                                     for (int64_t r = int64_t(begin); r < int64_t(end); ++r)
                                     {
                                         if (worker == 0)
                                             every.Add(pw);
                                         for (int64_t i = r * pw; i < (r + 1) * pw; ++i)
                                             grid0[i] = inValid[i] == 1 ? CodeOf(in[i]) : missing;
                                     }
                                 });
    if (threshold > 1)
    {
        CPasses<T> passes(pw, ph, codes.data(), threshold, scratch, poll);
        int64_t previous = 0;
        for (int k = 1; k <= kMaxPasses && (k > 1 || passes.Label()); ++k)
        {
            const int64_t n = passes.Pass();
            if ((k > 1 && n >= previous) || n <= 0 || k == kMaxPasses)
                break;
            previous = n;
            passes.Update();
        }
    }
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
        {
            const T v = codes[static_cast<size_t>((y + halo) * pw + x + halo)];
            const bool valid = v == v;
            out[y * width + x] = valid ? v : T(0);
            outValid[y * width + x] = valid ? 1 : 0;
        }
}

template int64_t RegionFilterPass<float>(int64_t, int64_t, float*, uint32_t, CPassScratch&,
                                         const std::function<void()>&);
template int64_t RegionFilterPass<double>(int64_t, int64_t, double*, uint32_t, CPassScratch&,
                                          const std::function<void()>&);
template void FilterBlock<float>(const float*, const uint8_t*, int64_t, int64_t, int64_t, uint32_t, float*,
                                 uint8_t*, CPassScratch&, const std::function<void()>&);
template void FilterBlock<double>(const double*, const uint8_t*, int64_t, int64_t, int64_t, uint32_t, double*,
                                  uint8_t*, CPassScratch&, const std::function<void()>&);

} // namespace RegionFilter
