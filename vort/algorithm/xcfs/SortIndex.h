#pragma once
// Sort indices: permutations of row numbers that order a column's values without moving them.
// Small tables use a comb sort that first checks whether the rows are already in order; larger
// ones an iterative quicksort with fixed 64-entry bound stacks. Equal values end up in whatever
// order these produce, and both the eviction of cached sub-files and the size-ordered cluster
// allocation rely on that order, so the steps are kept exactly.

#include <cstdint>
#include <utility>
#include <vector>

namespace VORT::Algorithm::SortIndex
{

// value(row) -> double. The index receives rowCount entries.
template <typename ValueOf>
void Build(std::vector<uint32_t>& index, uint32_t rowCount, bool descending, ValueOf value)
{
    index.resize(rowCount);
    if (rowCount < 1)
        return;
    for (uint32_t k = 0; k < rowCount; ++k)
        index[k] = k;
    auto v = [&](int64_t position) { return value(index[static_cast<size_t>(position)]); };
    // Position a is after position b: a greater value ascending, a smaller one descending (any
    // comparison with a NaN is false).
    auto after = [&](int64_t a, int64_t b) { return descending ? v(a) < v(b) : v(a) > v(b); };
    auto swap = [&](int64_t a, int64_t b)
    { std::swap(index[static_cast<size_t>(a)], index[static_cast<size_t>(b)]); };
    const int64_t n = rowCount;

    if (n < 100)
    {
        bool ordered = true;
        for (int64_t k = 0; k + 1 < n; ++k)
            if (after(k, k + 1))
            {
                ordered = false;
                break;
            }
        if (ordered)
            return;
        int64_t gap = n;
        for (;;)
        {
            gap = gap * 10 / 13;
            if (gap == 9 || gap == 10)
                gap = 11;
            if (gap < 1)
                gap = 1;
            bool swapped = false;
            for (int64_t k = 0; k + gap < n; ++k)
                if (after(k, k + gap))
                {
                    swap(k, k + gap);
                    swapped = true;
                }
            if (!swapped && gap == 1)
                break;
        }
        return;
    }

    int64_t lowStack[64], highStack[64];
    int top = 0;
    lowStack[0] = 0;
    highStack[0] = n - 1;
    top = 1;
    while (top > 0)
    {
        --top;
        int64_t lo = lowStack[top], hi = highStack[top];
        while (lo < hi)
        {
            int64_t i = lo, j = hi, m = (lo + hi) / 2;
            while (i <= j)
            {
                while (after(m, i))
                    ++i;
                while (after(j, m))
                    --j;
                if (i <= j)
                {
                    if (i < j)
                    {
                        swap(i, j);
                        if (i == m)
                            m = j;
                        else if (j == m)
                            m = i;
                    }
                    ++i;
                    --j;
                }
            }
            if (j - lo < hi - i)
            {
                if (i < hi && top < 64)
                {
                    lowStack[top] = i;
                    highStack[top] = hi;
                    ++top;
                }
                hi = j;
            }
            else
            {
                if (lo < j && top < 64)
                {
                    lowStack[top] = lo;
                    highStack[top] = j;
                    ++top;
                }
                lo = i;
            }
        }
    }
}

// Bisection over a built index: for ascending values the first position whose value is at
// least x (the last position when none is), for descending values the last such position
// (position 0 when none is). True when the value at the position is at least x.
template <typename ValueOf>
bool Lookup(const std::vector<uint32_t>& index, uint32_t rowCount, double x, int64_t& position, ValueOf value)
{
    if (rowCount < 1 || index.size() < rowCount)
    {
        position = rowCount;
        return false;
    }
    auto v = [&](int64_t p) { return value(index[static_cast<size_t>(p)]); };
    int64_t lo = 0, hi = static_cast<int64_t>(rowCount) - 1;
    if (v(hi) >= v(0))
    {
        while (lo < hi)
        {
            int64_t m = (lo + hi) / 2;
            if (x > v(m))
                lo = m + 1;
            else
                hi = m;
        }
        position = hi;
    }
    else
    {
        while (lo < hi)
        {
            int64_t m = (lo + hi + 1) / 2;
            if (x > v(m))
                hi = m - 1;
            else
                lo = m;
        }
        position = lo;
    }
    return v(position) >= x;
}

} // namespace VORT::Algorithm::SortIndex
