/*
 * Turns blocks of cell values into class values or class numbers by looking each value up in the
 * caller's ranges. CheckRanges refuses overlapping ranges, and CRangeIndex relies on that: it
 * sorts the ranges by minimum, so a binary search has to look only at the range starting just
 * below a value. ClassifyCells runs Find over Float32 cells in place, while ClassifyExactCells
 * runs FindExact over wider cells into a separate block. Both get back a position in the caller's
 * array, or a negative code for a value in no range.
 */
#include "processing/classify/ClassRanges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <type_traits>

namespace Classify
{

// The capacity is tested before the character, so an array filled to its end without a terminator
// is not read past. A null pointer gives an empty label.
std::u16string ReadLabel(const char16_t* text, size_t capacity)
{
    if (!text)
        return std::u16string();
    size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return std::u16string(text, n);
}

namespace
{
bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
} // namespace

std::u16string Trimmed(const std::u16string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && IsSpace(text[first]))
        ++first;
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Floor rounds towards minus infinity, so negative values move away from zero: 1.23456 gives
// 1.2345, but -1.00005 gives -1.0001.
float TruncateFourDecimals(float v)
{
    const float scale = 10000.0f;
    return std::floor(v * scale) / scale;
}

// Sorts positions instead of the records; the stable sort keeps the caller's order among equal
// minima. The four vectors run in parallel, index_ leading back to the caller's array: minima 5,
// 1, 5 give minima_ {1, 5} and index_ {1, 0}.
CRangeIndex::CRangeIndex(const ClassifyRange* ranges, uint32_t count)
{
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return ranges[a].minimum < ranges[b].minimum; });
    for (uint32_t k : order)
    {
        const float m = ranges[k].minimum;
        if (!minima_.empty() && minima_.back() == m)
            continue; // the earlier range of the same minimum stays
        minima_.push_back(m);
        maxima_.push_back(ranges[k].maximum);
        truncated_.push_back(TruncateFourDecimals(m));
        index_.push_back(k);
    }
}

// The exact minimum is tried first, then the range starting just below, then the tolerance, and
// last the range with the highest minimum. A minimum of 2.00005 truncates to 2.0000, so when it is
// the highest one a value of 2.00001 still gets that range. NaN fails every comparison and ends as
// kOther or kOutside.
int64_t CRangeIndex::Find(float x, bool noOtherClass) const
{
    const size_t n = minima_.size();
    const auto near = [&](size_t k)
    { return std::fabs(TruncateFourDecimals(x) - truncated_[k]) < 1.1920929e-07f; };
    if (n != 0)
    {
        const size_t r =
            static_cast<size_t>(std::lower_bound(minima_.begin(), minima_.end(), x) - minima_.begin());
        if (r < n)
        {
            // Taking an exact hit here gives a range whose two bounds are equal its one value,
            // which the half-open test would refuse.
            if (x == minima_[r])
                return index_[r];
            size_t candidate = r;
            if (x < minima_[r] && r > 0)
            {
                const size_t p = r - 1;
                if (minima_[p] <= x && x < maxima_[p])
                    return index_[p];
                candidate = p;
            }
            if (near(candidate))
                return index_[candidate];
        }
        const size_t last = n - 1;
        if (near(last) || (minima_[last] <= x && x < maxima_[last]))
            return index_[last];
    }
    return noOtherClass ? kOutside : kOther;
}

template <class Cell> int64_t CRangeIndex::FindExact(Cell x, bool noOtherClass) const
{
    bool heldByFloat = false;
    if constexpr (std::is_floating_point_v<Cell>)
        heldByFloat = !(static_cast<Cell>(static_cast<float>(x)) != x); // NaN too
    else
    {
        // Floats hold every integer up to 2^24.
        constexpr Cell kFloatExact = Cell(1) << 24;
        // A larger integer takes the exact path even when a float could hold it, so it gets no
        // tolerance. The lower limit is compiled for signed cells only, since -kFloatExact would
        // wrap round in an unsigned type.
        heldByFloat = x <= kFloatExact;
        if constexpr (std::is_signed_v<Cell>)
            heldByFloat = heldByFloat && x >= -kFloatExact;
    }
    if (heldByFloat)
        return Find(static_cast<float>(x), noOtherClass);
    // Long double holds every 64-bit integer, every double and every float: its comparisons are
    // exact.
    static_assert(std::numeric_limits<long double>::digits >= 64, "long double holds 64-bit integers");
    const long double v = static_cast<long double>(x);
    const size_t n = minima_.size();
    const size_t r = static_cast<size_t>(std::lower_bound(minima_.begin(), minima_.end(), v,
                                                          [](float m, long double value)
                                                          { return static_cast<long double>(m) < value; }) -
                                         minima_.begin());
    if (r < n && v == static_cast<long double>(minima_[r]))
        return index_[r];
    // In the range [16777218, 16777220) a cell of 16777219 would round to the float 16777220 and
    // fall out; compared as long double it stays in.
    if (r > 0 && static_cast<long double>(minima_[r - 1]) <= v &&
        v < static_cast<long double>(maxima_[r - 1]))
        return index_[r - 1];
    if constexpr (std::is_floating_point_v<Cell>)
        return Find(static_cast<float>(x), noOtherClass);
    return noOtherClass ? kOutside : kOther;
}

// The template's body is in this file, so other files can link just these three types; another
// cell type needs a line here.
template int64_t CRangeIndex::FindExact<int64_t>(int64_t, bool) const;
template int64_t CRangeIndex::FindExact<uint64_t>(uint64_t, bool) const;
template int64_t CRangeIndex::FindExact<double>(double, bool) const;

uint32_t CheckRangeOverlap(const ClassifyRange* ranges, uint32_t count, uint32_t j, uint32_t i)
{
    if (i >= count || j > i || j >= count)
        return Result::IndexOutOfRange;
    if (i == 0 || j == i)
        return 0;
    if (ranges[i].minimum > ranges[i].maximum)
        return Result::MinimumAboveMaximum;
    // k is signed so that the loop can end after range 0. The comparisons are strict, so [1, 2)
    // and [2, 3) only touch, while [1, 3) and [2, 4) overlap.
    for (int64_t k = j; k >= 0; --k)
        if (ranges[k].minimum < ranges[i].maximum && ranges[i].minimum < ranges[k].maximum)
            return Result::RangesOverlap;
    return 0;
}

uint32_t CheckRanges(const ClassifyRange* ranges, uint32_t count)
{
    // The same answer as trying every range against every earlier one (CheckRangeOverlap), in
    // n log n: the earlier ranges do not overlap one another (else the check had ended there), so
    // ordered by (minimum, maximum) their maxima never decrease, and of those whose minimum lies
    // below a range's maximum the last one has the greatest maximum: the range overlaps an earlier
    // one exactly when it overlaps that one. Ranges with a NaN bound overlap nothing.
    std::set<std::pair<float, float>> earlier;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float lo = ranges[i].minimum, hi = ranges[i].maximum;
        if (lo > hi)
            return Result::MinimumAboveMaximum;
        if (std::isnan(lo) || std::isnan(hi))
            continue;
        // The first earlier range whose minimum is not below hi; the one before it is the last
        // whose minimum is.
        auto next = earlier.lower_bound({hi, -std::numeric_limits<float>::infinity()});
        // With {0, 5} and {10, 20} stored, the range {4, 11} finds {10, 20} as the last one
        // starting below 11, and 4 < 20 reports the overlap.
        if (next != earlier.begin() && lo < std::prev(next)->second)
            return Result::RangesOverlap;
        earlier.emplace(lo, hi);
    }
    return 0;
}

void ClassifyCells(const CCellRule& rule, float* values, uint8_t* validity, size_t count)
{
    const CRangeIndex& index = *rule.index;
    for (size_t c = 0; c < count; ++c)
    {
        if (!validity[c])
            continue;
        const int64_t k = index.Find(values[c], rule.noOtherClass);
        if (k >= 0)
            values[c] = rule.classOut[static_cast<size_t>(k)];
        else if (k == CRangeIndex::kOther)
            values[c] = rule.otherOut;
        else
        {
            values[c] = 0;
            validity[c] = 0;
        }
    }
}

template <class Cell>
void ClassifyExactCells(const CCellRule& rule, const Cell* values, const uint8_t* validity, size_t count,
                        float* out, uint8_t* outValidity)
{
    const CRangeIndex& index = *rule.index;
    for (size_t c = 0; c < count; ++c)
    {
        // Both outputs are cleared first, so a cell without a value, or one in no class, is left
        // empty by simply going on to the next.
        out[c] = 0;
        outValidity[c] = 0;
        if (validity[c] != 1)
            continue;
        const int64_t k = index.FindExact(values[c], rule.noOtherClass);
        if (k >= 0)
            out[c] = rule.classOut[static_cast<size_t>(k)];
        else if (k == CRangeIndex::kOther)
            out[c] = rule.otherOut;
        else
            continue;
        outValidity[c] = 1;
    }
}

template void ClassifyExactCells<int64_t>(const CCellRule&, const int64_t*, const uint8_t*, size_t, float*,
                                          uint8_t*);
template void ClassifyExactCells<uint64_t>(const CCellRule&, const uint64_t*, const uint8_t*, size_t, float*,
                                           uint8_t*);
template void ClassifyExactCells<double>(const CCellRule&, const double*, const uint8_t*, size_t, float*,
                                         uint8_t*);

} // namespace Classify
