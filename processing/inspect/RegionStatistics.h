// The statistics of the cells under one region: the accumulator the cells are gathered into, the
// kernel that turns it into the fifteen statistics, and the value histogram that takes the place
// of sorting for very large sets.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "processing/tables/InspectionResults.h"

namespace RegionStatistics
{

// Valid values above this count take the median, quartiles and mode from the histogram.
inline constexpr uint64_t kExactLimit = 8'000'000;

// The cells of one region in the precision of its band: single for most bands, double for bands
// of 64-bit values (Float64, Int32, UInt32), whose values a float does not hold.
template <class T> struct BasicAccumulator
{
    int64_t cells = 0;
    int64_t nulls = 0;
    double sum = 0;
    // Every value is below the first minimum and above the first maximum, however large.
    T minimum = std::numeric_limits<T>::infinity();
    T maximum = -std::numeric_limits<T>::infinity();
    std::vector<T> values;

    // One cell under the region: a value (NaN holds none) or a null cell.
    void AddValue(T v)
    {
        ++cells;
        if (v != v)
        {
            ++nulls;
            return;
        }
        sum += v;
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
        values.push_back(v);
    }
    void AddNull()
    {
        ++cells;
        ++nulls;
    }
    // Appends another accumulator's cells after this one's.
    void Merge(BasicAccumulator&& other);
};
using Accumulator = BasicAccumulator<float>;
using WideAccumulator = BasicAccumulator<double>;

// Fills the fifteen statistic values of the record from the region's cells (the flags are the
// caller's). `values` is sorted in place. A region without cells reads -9999 everywhere but
// PctNullCells, NumCells and NumNullCells (0). The minimum, maximum, range and the means of two
// middle values are formed in the accumulator's precision.
template <class T>
void Compute(BasicAccumulator<T>& region, FeatureStatistics& record, uint64_t exactLimit = kExactLimit);

// Median, quartiles and mode of a large set of values estimated from at most 8192 bins.
class ValueHistogram
{
public:
    struct Bin
    {
        double largest = -1e32;
        double smallest = 1e32;
        double lower = 0;
        double upper = 0;
        uint32_t count = 0;
        double cumulative = 0;
    };

    // Replaces any earlier content with the bins of the values, whose extremes are given.
    void Build(const std::vector<float>& values, double maximum, double minimum);
    // The same of values kept in double.
    template <class T> void Build(const std::vector<T>& values, double maximum, double minimum)
    {
        BuildFrom(values, maximum, minimum);
    }
    // The middle of the values seen in the fullest bin (the first of equally full ones); -9999
    // without bins.
    double Mode() const;
    // The first bin whose cumulative fraction reaches f (f clamped to [0, 1]); -1 without bins.
    int32_t FindBin(double f) const;
    // The value at fraction f, interpolated between the values seen in its bin; -9999 without bins.
    double Quantile(double f) const;

    uint32_t BinCount() const { return binCount; }
    double BinWidth() const { return binWidth; }
    const std::vector<Bin>& Bins() const { return bins; }

private:
    template <class T> void BuildFrom(const std::vector<T>& values, double maximum, double minimum);

    uint32_t binCount = 0;
    double binWidth = 0;
    std::vector<Bin> bins;
    double maximum = 0;
    double minimum = 0;
};

} // namespace RegionStatistics
