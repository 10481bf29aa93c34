// The cell rules of a merge: how one output block is filled from the blocks of the inputs that
// cover it, and the two routines of the multi-resolution mode that choose a block's factor.
//
// Every rule visits the cells whose row and column offsets within the block are multiples of the
// block factor f; at a visited cell the output starts as value 1 without validity, and a cell
// that no contributor has a value for stays so. Cells a factor above 1 skips are left as the
// caller cleared them (no value). The rules run in the block's working type: single precision
// for bands whose type fits a float's 24-bit mantissa, double precision for wider ones, 64-bit
// integers for 64-bit integer bands under a rule that only picks or counts values, and 32-bit
// unsigned packed colours for image fields.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "processing/run/ProcessingTypes.h"

enum MergeMethod : int32_t
{
    MergePriority = 0,
    MergeMinimum = 1,
    MergeMaximum = 2,
    MergeMean = 3,
    MergeSum = 4,
    MergeMedian = 5,
    MergeMidrange = 6,
    MergeCount = 7,
};

enum CellSizeRule : int32_t
{
    CellSizeSmallest = 0,
    CellSizeLargest = 1,
    CellSizeLast = 2,
};

namespace MergeRules
{

inline bool IsMergeMethod(int32_t method)
{
    return method >= MergePriority && method <= MergeCount;
}

// Whether a method only picks one of a cell's values or counts them: it merges 64-bit integers as
// they are (a pick only when no offset is added), where any arithmetic would go through doubles.
inline bool PicksValues(int32_t method)
{
    return method == MergePriority || method == MergeMinimum || method == MergeMaximum ||
           method == MergeCount;
}

// One contributor's block: its cells on the output grid and the offset of its input.
template <class T> struct CContributor
{
    const T* data = nullptr;
    const uint8_t* validity = nullptr;
    T offset = T();
    // Class form: the output class of each of the input's classes.
    const std::vector<uint32_t>* remap = nullptr;
};

// The cells a rule visits and writes.
template <class T> struct CTarget
{
    T* data = nullptr;
    uint8_t* validity = nullptr;
    int64_t width = 0, height = 0; // the block's cells, row by row
    uint32_t factor = 1;
};

// Calls cell(index) for every visited cell.
template <class T, class Cell> void VisitCells(const CTarget<T>& out, Cell cell)
{
    const int64_t f = std::max<int64_t>(1, out.factor);
    for (int64_t y = 0; y < out.height; y += f)
        for (int64_t x = 0; x < out.width; x += f)
            cell(y * out.width + x);
}

// The priority forms: the latest contributor in input order with a value decides the cell.
// pick(j, i, value) answers whether contributor j gives cell i a value, and which; when it does
// not, the cell stays without one.
template <class T, class Pick>
void MergeCellsLatest(const std::vector<CContributor<T>>& in, const CTarget<T>& out, Pick pick)
{
    VisitCells(out,
               [&](int64_t i)
               {
                   out.data[i] = T(1);
                   out.validity[i] = 0;
                   for (size_t j = in.size(); j-- > 0;)
                       if (in[j].validity[i])
                       {
                           T value;
                           if (pick(j, i, value))
                           {
                               out.data[i] = value;
                               out.validity[i] = 1;
                           }
                           return;
                       }
               });
}

// Priority (real form): the latest contributor's value and offset.
template <class T> void MergeCellsPriority(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsLatest(in, out,
                     [&](size_t j, int64_t i, T& value)
                     {
                         value = in[j].data[i] + in[j].offset;
                         return true;
                     });
}

// Priority (integer form, packed colours): the offset is truncated toward zero and added in
// 32 bits.
inline void MergeCellsPriorityInteger(const std::vector<CContributor<uint32_t>>& in,
                                      const std::vector<float>& offsets, const CTarget<uint32_t>& out)
{
    MergeCellsLatest(in, out,
                     [&](size_t j, int64_t i, uint32_t& value)
                     {
                         const float o = offsets[j];
                         const int32_t add = std::isfinite(o) && std::fabs(o) < 2147483647.0f
                                                 ? static_cast<int32_t>(std::trunc(o))
                                                 : 0;
                         value = in[j].data[i] + static_cast<uint32_t>(add);
                         return true;
                     });
}

// Priority (class form): the winning input's class, through its remapping, becomes the output
// class. A class the input's list does not hold (negative, not a number, past its end) leaves
// the cell without a value instead of reading outside the list.
template <class T> void MergeCellsPriorityClass(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsLatest(in, out,
                     [&](size_t j, int64_t i, T& value)
                     {
                         const T v = in[j].data[i];
                         const std::vector<uint32_t>* map = in[j].remap;
                         if (!map || !(v >= T(0) && v < static_cast<T>(map->size())))
                             return false;
                         value = static_cast<T>((*map)[static_cast<size_t>(v)]);
                         return true;
                     });
}

// Whether a cell's value v takes the place of the cell's value so far (`best`, when `has` one)
// under a minimum or maximum. Whether the cell has a value is kept apart from the value: no
// sentinel such as -1e32 and 1e32 can stand for "none", since every value of the type, its
// infinities included, may be the answer. A value that is not a number is passed over, as it
// was when it had to beat a sentinel.
template <class T> bool BeatsExtreme(bool minimum, T v, bool has, T best)
{
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(v))
            return false;
    if (!has)
        return true;
    return minimum ? v < best : v > best;
}

// Minimum or maximum: a valid value that beats every earlier one takes the cell.
template <class T>
void MergeCellsExtreme(const std::vector<CContributor<T>>& in, const CTarget<T>& out, bool minimum)
{
    VisitCells(out,
               [&](int64_t i)
               {
                   out.data[i] = T(1);
                   out.validity[i] = 0;
                   for (const auto& c : in)
                       if (c.validity[i])
                       {
                           const T v = c.data[i] + c.offset;
                           if (BeatsExtreme(minimum, v, out.validity[i] != 0, out.data[i]))
                           {
                               out.data[i] = v;
                               out.validity[i] = 1;
                           }
                       }
               });
}

template <class T> void MergeCellsMinimum(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsExtreme(in, out, true);
}

template <class T> void MergeCellsMaximum(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsExtreme(in, out, false);
}

// The starts of a running minimum and maximum: the type's own ends (infinities for reals), so
// that any value, however far out, replaces them.
template <class T> constexpr T RunningMinimumStart()
{
    if constexpr (std::numeric_limits<T>::has_infinity)
        return std::numeric_limits<T>::infinity();
    else
        return std::numeric_limits<T>::max();
}
template <class T> constexpr T RunningMaximumStart()
{
    if constexpr (std::numeric_limits<T>::has_infinity)
        return -std::numeric_limits<T>::infinity();
    else
        return std::numeric_limits<T>::lowest();
}

// The type a mean's values are also added in: its range reaches past the sum of any number of
// the working type's values, so that finite values whose sum the working type cannot hold (two
// cells of 2e38 in single precision) still have their finite mean.
template <class T> using WideSum = std::conditional_t<std::is_same_v<T, float>, double, long double>;

// The mean of n values from their sum in the working type, or, where that sum overflowed, from
// their sum in WideSum: the working type's answer wherever it holds one.
template <class T> T MeanOf(T sum, WideSum<T> wideSum, int64_t n)
{
    if (std::isfinite(sum))
        return sum / static_cast<T>(n);
    return static_cast<T>(wideSum / static_cast<WideSum<T>>(n));
}

// The value halfway between two values; where their sum overflows the type (two cells near its
// end), each is halved first.
template <class T> T Halfway(T high, T low)
{
    const T sum = high + low;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(sum) && std::isfinite(high) && std::isfinite(low))
            return high * T(0.5) + low * T(0.5);
    return sum * T(0.5);
}

// Mean (divide) or sum (keep the total) of the valid values.
template <class T>
void MergeCellsTotal(const std::vector<CContributor<T>>& in, const CTarget<T>& out, bool mean)
{
    VisitCells(out,
               [&](int64_t i)
               {
                   T sum = T(0);
                   int n = 0;
                   for (const auto& c : in)
                       if (c.validity[i])
                       {
                           sum += c.data[i] + c.offset;
                           ++n;
                       }
                   T value = sum;
                   if constexpr (std::is_floating_point_v<T>)
                       if (n && mean)
                       {
                           WideSum<T> wide = 0;
                           if (!std::isfinite(sum))
                               for (const auto& c : in)
                                   if (c.validity[i])
                                       wide += static_cast<WideSum<T>>(c.data[i] + c.offset);
                           value = MeanOf(sum, wide, n);
                       }
                   out.data[i] = n ? value : T(1);
                   out.validity[i] = n ? 1 : 0;
               });
}

template <class T> void MergeCellsMean(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsTotal(in, out, true);
}

template <class T> void MergeCellsSum(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    MergeCellsTotal(in, out, false);
}

template <class T> void MergeCellsMedian(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    std::vector<T> values;
    values.reserve(in.size());
    VisitCells(out,
               [&](int64_t i)
               {
                   values.clear();
                   for (const auto& c : in)
                       if (c.validity[i])
                           values.push_back(c.data[i] + c.offset);
                   out.data[i] = T(1);
                   out.validity[i] = 0;
                   if (values.empty())
                       return;
                   std::sort(values.begin(), values.end());
                   const size_t n = values.size();
                   out.data[i] = n % 2 ? values[n / 2] : Halfway(values[n / 2], values[n / 2 - 1]);
                   out.validity[i] = 1;
               });
}

template <class T> void MergeCellsMidrange(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    VisitCells(out,
               [&](int64_t i)
               {
                   T lo = RunningMinimumStart<T>(), hi = RunningMaximumStart<T>();
                   bool any = false;
                   for (const auto& c : in)
                       if (c.validity[i])
                       {
                           const T v = c.data[i] + c.offset;
                           lo = std::min(lo, v);
                           hi = std::max(hi, v);
                           any = true;
                       }
                   out.data[i] = any ? Halfway(hi, lo) : T(1);
                   out.validity[i] = any ? 1 : 0;
               });
}

template <class T> void MergeCellsCount(const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    VisitCells(out,
               [&](int64_t i)
               {
                   int n = 0;
                   for (const auto& c : in)
                       n += c.validity[i] ? 1 : 0;
                   out.data[i] = n ? static_cast<T>(n) : T(1);
                   out.validity[i] = n ? 1 : 0;
               });
}

// The rule of a method for a continuous field.
template <class T>
void MergeCells(int32_t method, const std::vector<CContributor<T>>& in, const CTarget<T>& out)
{
    switch (method)
    {
    case MergePriority:
        return MergeCellsPriority(in, out);
    case MergeMinimum:
        return MergeCellsMinimum(in, out);
    case MergeMaximum:
        return MergeCellsMaximum(in, out);
    case MergeMean:
        return MergeCellsMean(in, out);
    case MergeSum:
        return MergeCellsSum(in, out);
    case MergeMedian:
        return MergeCellsMedian(in, out);
    case MergeMidrange:
        return MergeCellsMidrange(in, out);
    case MergeCount:
        return MergeCellsCount(in, out);
    }
}

// The rules taken one contributor at a time, in input order: a block then needs the cells of one
// contributor at a time, however many inputs the merge has. Each form answers, cell for cell and
// bit for bit, what its rule over all the contributors at once answers (the same values added in
// the same order, the same starts): the real form MergeCells of its method, the integer form
// MergeCellsPriorityInteger, the class form MergeCellsPriorityClass. The real form also runs on
// 64-bit integers for the methods that only pick or count values (PicksValues, no offsets);
// minimum and maximum compare with the value the cell holds, so that the ends of every type are
// values like any other.
template <class T> class CAccumulator
{
public:
    enum class Form
    {
        Real,
        Integer, // packed colours: priority, the offset truncated and added in 32 bits
        Class,   // class indexes: priority, through each contributor's remapping
    };

    // `contributors` bounds how many Add calls follow (the median keeps every value of a cell).
    CAccumulator(int32_t method, Form form, const CTarget<T>& out, size_t contributors)
        : method_(form == Form::Real ? method : int32_t(MergePriority)), form_(form), out_(out),
          capacity_(contributors)
    {
        const size_t cells = static_cast<size_t>(out.width * out.height);
        switch (method_)
        {
        case MergeMinimum:
        case MergeMaximum:
            // Compared with the value the cell holds (BeatsExtreme): every value of the type, its
            // ends included, may be the answer.
            break;
        case MergeMean:
        case MergeSum:
            a_.assign(cells, T(0));
            n_.assign(cells, 0);
            if constexpr (std::is_floating_point_v<T>)
                if (method_ == MergeMean)
                    wide_.assign(cells, 0);
            break;
        case MergeMidrange:
            a_.assign(cells, RunningMinimumStart<T>());
            b_.assign(cells, RunningMaximumStart<T>());
            n_.assign(cells, 0);
            break;
        case MergeCount:
            n_.assign(cells, 0);
            break;
        case MergeMedian:
            a_.resize(cells * capacity_);
            n_.assign(cells, 0);
            break;
        default:
            break;
        }
        VisitCells(out_,
                   [&](int64_t i)
                   {
                       out_.data[i] = T(1);
                       out_.validity[i] = 0;
                   });
    }

    // A band of 64-bit integers merged in doubles (a rule that computes, or an offset): the
    // accumulator notes whether a value that decides a cell lies at or beyond 2^53, where a double
    // no longer holds every integer, so that the cell may not hold the exact answer. The values
    // that decide a cell: the value a priority, minimum or maximum takes (the input's cell and the
    // cell with its offset), every value of a mean, sum, median or midrange with each running sum,
    // and the two values a median or midrange averages, added. Before the first Add.
    void CheckExactIntegers()
    {
        if constexpr (std::is_floating_point_v<T>)
        {
            checking_ = true;
            if (method_ == MergePriority || method_ == MergeMinimum || method_ == MergeMaximum)
                taken_.assign(static_cast<size_t>(out_.width * out_.height), 0);
        }
    }
    // After Finish: whether a cell with a value was decided by a value CheckExactIntegers names.
    bool Inexact() const { return inexact_; }

    // The next contributor; `integerOffset` is its offset for the integer form.
    void Add(const CContributor<T>& c, float integerOffset = 0)
    {
        switch (method_)
        {
        case MergePriority:
            if (form_ == Form::Class)
                VisitValid(c,
                           [&](int64_t i)
                           {
                               const T v = c.data[i];
                               const std::vector<uint32_t>* map = c.remap;
                               const bool known = map && v >= T(0) && v < static_cast<T>(map->size());
                               out_.data[i] = known ? static_cast<T>((*map)[static_cast<size_t>(v)]) : T(1);
                               out_.validity[i] = known ? 1 : 0;
                           });
            else if (form_ == Form::Integer)
            {
                const int32_t add = std::isfinite(integerOffset) && std::fabs(integerOffset) < 2147483647.0f
                                        ? static_cast<int32_t>(std::trunc(integerOffset))
                                        : 0;
                VisitValid(c,
                           [&](int64_t i)
                           {
                               out_.data[i] =
                                   static_cast<T>(c.data[i] + static_cast<T>(static_cast<uint32_t>(add)));
                               out_.validity[i] = 1;
                           });
            }
            else
                VisitValid(c,
                           [&](int64_t i)
                           {
                               out_.data[i] = c.data[i] + c.offset;
                               out_.validity[i] = 1;
                               if (checking_)
                                   taken_[size_t(i)] = Beyond(c.data[i], out_.data[i]);
                           });
            break;
        case MergeMinimum:
        case MergeMaximum:
            VisitValid(c,
                       [&](int64_t i)
                       {
                           const T v = c.data[i] + c.offset;
                           if (BeatsExtreme(method_ == MergeMinimum, v, out_.validity[i] != 0, out_.data[i]))
                           {
                               out_.data[i] = v;
                               out_.validity[i] = 1;
                               if (checking_)
                                   taken_[size_t(i)] = Beyond(c.data[i], v);
                           }
                       });
            break;
        case MergeMean:
        case MergeSum:
            VisitValid(c,
                       [&](int64_t i)
                       {
                           const T v = c.data[i] + c.offset;
                           a_[i] += v;
                           ++n_[i];
                           if (!wide_.empty())
                               wide_[size_t(i)] += static_cast<WideSum<T>>(v);
                           if (checking_ && (Beyond(c.data[i], v) || Beyond(a_[i], a_[i])))
                               inexact_ = true;
                       });
            break;
        case MergeMidrange:
            VisitValid(c,
                       [&](int64_t i)
                       {
                           const T v = c.data[i] + c.offset;
                           a_[i] = std::min(a_[i], v);
                           b_[i] = std::max(b_[i], v);
                           ++n_[i];
                           if (checking_ && Beyond(c.data[i], v))
                               inexact_ = true;
                       });
            break;
        case MergeCount:
            VisitValid(c, [&](int64_t i) { ++n_[i]; });
            break;
        case MergeMedian:
            VisitValid(c,
                       [&](int64_t i)
                       {
                           if (size_t(n_[i]) < capacity_)
                           {
                               const T v = c.data[i] + c.offset;
                               a_[size_t(i) * capacity_ + size_t(n_[i]++)] = v;
                               if (checking_ && Beyond(c.data[i], v))
                                   inexact_ = true;
                           }
                       });
            break;
        }
    }

    // Writes the cells the contributors give.
    void Finish()
    {
        VisitCells(out_,
                   [&](int64_t i)
                   {
                       switch (method_)
                       {
                       case MergePriority:
                       case MergeMinimum:
                       case MergeMaximum:
                           if (checking_ && out_.validity[i] && taken_[size_t(i)])
                               inexact_ = true;
                           break;
                       case MergeMean:
                       case MergeSum:
                           if (!n_[i])
                               out_.data[i] = T(1);
                           else if (method_ == MergeSum)
                               out_.data[i] = a_[i];
                           else if constexpr (std::is_floating_point_v<T>)
                               out_.data[i] = MeanOf(a_[i], wide_[size_t(i)], n_[i]);
                           else
                               out_.data[i] = a_[i] / static_cast<T>(n_[i]);
                           out_.validity[i] = n_[i] ? 1 : 0;
                           break;
                       case MergeMidrange:
                           out_.data[i] = n_[i] ? Midpoint(b_[i], a_[i]) : T(1);
                           out_.validity[i] = n_[i] ? 1 : 0;
                           break;
                       case MergeCount:
                           out_.data[i] = n_[i] ? static_cast<T>(n_[i]) : T(1);
                           out_.validity[i] = n_[i] ? 1 : 0;
                           break;
                       case MergeMedian:
                       {
                           const size_t n = size_t(n_[i]);
                           if (n == 0)
                               break;
                           T* values = a_.data() + size_t(i) * capacity_;
                           std::sort(values, values + n);
                           out_.data[i] = n % 2 ? values[n / 2] : Midpoint(values[n / 2 - 1], values[n / 2]);
                           out_.validity[i] = 1;
                           break;
                       }
                       default:
                           break;
                       }
                   });
    }

private:
    template <class Cell> void VisitValid(const CContributor<T>& c, Cell cell)
    {
        VisitCells(out_,
                   [&](int64_t i)
                   {
                       if (c.validity[i])
                           cell(i);
                   });
    }

    // Whether an input's value or the value with its offset is one a double may not hold exactly.
    static bool Beyond(T value, T withOffset)
    {
        if constexpr (std::is_floating_point_v<T>)
            return !(std::fabs(value) < T(WideIntegers::kExactBound)) ||
                   !(std::fabs(withOffset) < T(WideIntegers::kExactBound));
        else
            return false;
    }

    // The mean of two values; their sum is noted when it may not be exact (two equal values are
    // their own mean).
    T Midpoint(T high, T low)
    {
        const T sum = high + low;
        if (checking_ && high != low && Beyond(sum, sum))
            inexact_ = true;
        return Halfway(high, low);
    }

    int32_t method_;
    Form form_;
    CTarget<T> out_;
    size_t capacity_;
    std::vector<T> a_, b_;
    std::vector<WideSum<T>> wide_; // a mean's sums in the wider type (MeanOf)
    std::vector<int32_t> n_;
    bool checking_ = false, inexact_ = false;
    std::vector<uint8_t> taken_; // per cell: the value that took it was beyond exact doubles
};

// Divides every cell size by the smallest (the first of equal smallest) and answers it.
double NormaliseCellSizes(std::vector<double>& sizes);

// The block factor of a block W x H cells wide and high whose contributors have these normalised
// cell sizes (in ascending input order), by the cell-size rule; 1 when no factor divides both
// sides.
uint32_t SelectBlockFactor(uint32_t width, uint32_t height, const std::vector<double>& contributorSizes,
                           int32_t cellSizeRule);

} // namespace MergeRules
