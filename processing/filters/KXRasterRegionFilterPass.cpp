// The region filter's passes over one padded block: labelling, outline walks, decisions.
#include "processing/filters/KXRasterRegionFilter.h"
#include "processing/run/BlockLoop.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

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

enum : uint8_t
{
    kSmall = 1,
    kHasNeighbour = 2,
    kCancelled = 4,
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
template <class V> void GrowInSteps(V& v, size_t n, BlockLoop::CPollEvery& every)
{
    constexpr size_t kStep = size_t(1) << 18;
    if (n <= v.capacity())
    {
        v.resize(n);
        return;
    }
    v.clear();
    v.reserve(n);
    for (size_t at = 0; at < n; at += kStep)
    {
        const size_t m = std::min(kStep, n - at);
        v.resize(v.size() + m);
        every.Add(int64_t(m));
    }
}

} // namespace

template <class T>
int64_t RegionFilterPass(int64_t width, int64_t height, T* codes, uint32_t threshold, CPassScratch& s,
                         const std::function<void()>& poll)
{
    // A padded block of a large threshold holds millions of cells and as many small regions: the
    // stop is asked after every million or so cells or outline steps.
    BlockLoop::CPollEvery every(poll);
    const int64_t n = width * height;
    if (n <= 0 || threshold <= 1)
        return 0;
    if (n > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    GrowInSteps(s.parent, static_cast<size_t>(n), every);
    GrowInSteps(s.label, static_cast<size_t>(n), every);
    int32_t* parent = s.parent.data();
    int32_t* label = s.label.data();

    // Regions: cells of one code joined to their western and northern neighbours, in scan order.
    for (int64_t si = 0; si < height; ++si)
    {
        every.Add(width);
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

    // Labels 1, 2, ... in the order of each region's first cell, and the sizes.
    // A cell of its western neighbour's code is in its region: a run of them takes the run's
    // label and is counted once, without a walk to the root.
    s.rootCell.assign(1, 0);
    s.size.assign(1, 0);
    for (int64_t si = 0; si < height; ++si)
    {
        every.Add(width);
        const T* row = codes + (height - 1 - si) * width;
        for (int64_t c = 0; c < width;)
        {
            const int64_t i = si * width + c;
            if (parent[i] < 0)
            {
                label[i] = 0;
                ++c;
                continue;
            }
            const int32_t root = FindRoot(parent, static_cast<int32_t>(i));
            int32_t L = 0;
            if (root == i)
            {
                L = static_cast<int32_t>(s.size.size());
                s.size.push_back(0);
                s.rootCell.push_back(static_cast<int32_t>(i));
            }
            else
                L = label[root];
            const T v = row[c];
            int64_t end = c + 1;
            while (end < width && row[end] == v)
                ++end;
            for (int64_t x = c; x < end; ++x)
                label[si * width + x] = L;
            s.size[static_cast<size_t>(L)] += end - c;
            c = end;
        }
    }
    const size_t regions = s.size.size();
    GrowInSteps(s.decision, regions, every);
    GrowInSteps(s.chosen, regions, every);
    GrowInSteps(s.replacement, regions, every);
    s.decision.assign(regions, 0);
    s.chosen.assign(regions, 0);
    s.replacement.assign(regions, 0);

    // Decisions: a small region takes the code of the largest region across its outline.
    int64_t small = 0;
    for (size_t L = 1; L < regions; ++L)
    {
        if (s.size[L] >= static_cast<int64_t>(threshold))
            continue;
        // An outline has at most four sides a cell.
        every.Add(4 * s.size[L]);
        ++small;
        uint8_t d = kSmall;
        int64_t best = 0;
        int32_t chosen = 0;
        double replacement = -1;
        const int64_t start = s.rootCell[L];
        const int64_t startRow = height - 1 - start / width, startColumn = start % width;
        TraceOutline(codes, width, height, startRow, startColumn,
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
                         const int32_t other = label[(height - 1 - r) * width + c];
                         if (other < 1)
                             return;
                         d |= kHasNeighbour;
                         if (s.size[static_cast<size_t>(other)] > best)
                         {
                             best = s.size[static_cast<size_t>(other)];
                             replacement = static_cast<double>(codes[r * width + c]);
                             chosen = other;
                         }
                     });
        s.decision[L] = d;
        s.chosen[L] = chosen;
        s.replacement[L] = replacement;
    }
    if (small == 0)
        return 0;

    // Two small regions that chose each other: the later one keeps its code, so that the pair
    // does not swap.
    for (size_t L = 1; L < regions; ++L)
    {
        const int32_t other = s.chosen[L];
        if (other > static_cast<int32_t>(L) &&
            s.chosen[static_cast<size_t>(other)] == static_cast<int32_t>(L))
            s.decision[static_cast<size_t>(other)] |= kCancelled;
    }

    // Apply, with the codes as they were at the start of the pass.
    const T missing = std::numeric_limits<T>::quiet_NaN();
    for (int64_t si = 0; si < height; ++si)
    {
        every.Add(width);
        const int32_t* l = label + si * width;
        T* row = codes + (height - 1 - si) * width;
        for (int64_t c = 0; c < width; ++c)
        {
            const int32_t L = l[c];
            if (L < 1)
                continue;
            const uint8_t d = s.decision[static_cast<size_t>(L)];
            if (!(d & kSmall))
                continue;
            if (!(d & kHasNeighbour))
                row[c] = missing;
            else if (!(d & kCancelled) && s.replacement[static_cast<size_t>(L)] >= 0)
                row[c] = static_cast<T>(s.replacement[static_cast<size_t>(L)]);
        }
    }
    return small;
}

template <class T>
void FilterBlock(const T* in, const uint8_t* inValid, int64_t width, int64_t height, int64_t halo,
                 uint32_t threshold, T* out, uint8_t* outValid, CPassScratch& scratch,
                 const std::function<void()>& poll)
{
    const int64_t pw = width + 2 * halo, ph = height + 2 * halo;
    const T missing = std::numeric_limits<T>::quiet_NaN();
    std::vector<T>* grid = nullptr;
    if constexpr (std::is_same_v<T, float>)
        grid = &scratch.codes32;
    else
        grid = &scratch.codes64;
    std::vector<T>& codes = *grid;
    BlockLoop::CPollEvery every(poll);
    GrowInSteps(codes, static_cast<size_t>(pw * ph), every);
    for (int64_t r = 0; r < ph; ++r)
    {
        every.Add(pw);
        for (int64_t i = r * pw; i < (r + 1) * pw; ++i)
            codes[static_cast<size_t>(i)] = inValid[i] == 1 ? CodeOf(in[i]) : missing;
    }
    if (threshold > 1)
    {
        int64_t previous = 0;
        for (int k = 1; k <= kMaxPasses; ++k)
        {
            const int64_t n = RegionFilterPass(pw, ph, codes.data(), threshold, scratch, poll);
            if (k > 1 && n >= previous)
                break;
            previous = n;
            if (n <= 0)
                break;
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
