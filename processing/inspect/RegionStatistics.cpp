/*
 * Turns the gathered cells of one region into its statistics record. Merge joins partial
 * accumulators; Compute then sums the values again, takes the spread from a second pass, and gets
 * median, quartiles and mode either from the sorted values or, above the exact limit, from a
 * ValueHistogram. Merging has to be finished before Compute, which replaces the region's sum and
 * may reorder its values.
 */
#include "processing/inspect/RegionStatistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

namespace RegionStatistics
{

namespace
{
constexpr double kNone = FeatureStatistics::kNotComputed;
// Upper bound on histogram bins; a smaller set of values gets one bin per value.
constexpr uint32_t kMaxBins = 8192;
} // namespace

// Empties the values of other but leaves its counters and sum in place, so merging the same
// accumulator twice would count its cells twice.
template <class T> void BasicAccumulator<T>::Merge(BasicAccumulator&& other)
{
    cells += other.cells;
    nulls += other.nulls;
    sum += other.sum;
    minimum = std::min(minimum, other.minimum);
    maximum = std::max(maximum, other.maximum);
    if (values.empty())
        values = std::move(other.values);
    else
        values.insert(values.end(), other.values.begin(), other.values.end());
    // A moved-from vector has no guaranteed content, so it is emptied explicitly in both cases.
    other.values.clear();
}

// Every statistic starts as not computed, and the early returns leave the rest that way. The
// region is working storage here: its sum is refined and its values may be sorted.
template <class T> void Compute(BasicAccumulator<T>& region, FeatureStatistics& record, uint64_t exactLimit)
{
    double* v = record.values;
    for (int s = 0; s < FeatureStatistics::kValueCount; ++s)
        v[s] = kNone;
    v[FeatureStatistics::PctNullCells] = 0;
    const int64_t N = region.cells;
    v[FeatureStatistics::NumCells] = static_cast<double>(N);
    v[FeatureStatistics::NumNullCells] = static_cast<double>(region.nulls);
    if (N == 0)
        return;
    v[FeatureStatistics::PctNullCells] = static_cast<double>(region.nulls) / static_cast<double>(N) * 100.0;
    v[FeatureStatistics::NodeSum] = region.sum;
    std::vector<T>& values = region.values;
    const uint64_t n = values.size();
    // Cells were counted but none left a value: the counts, null percentage and sum stand, the
    // rest stays not computed.
    if (n == 0)
        return;
    // The sum again with each addition's rounding error carried (Neumaier): cells of opposite
    // signs near the ends of a double cancel, and a running sum would lose every small cell
    // added between them.
    double total = 0, carry = 0;
    for (T x : values)
    {
        const double d = static_cast<double>(x);
        const double t = total + d;
        // The error is taken from the larger operand. For 1e16, 1, -1e16 the total ends at 0 but
        // the carry holds 1, so the sum is 1.
        carry += std::fabs(total) >= std::fabs(d) ? (total - t) + d : (d - t) + total;
        total = t;
    }
    // If the second sum overflows, the accumulated running sum is kept.
    if (std::isfinite(total + carry))
        region.sum = total + carry;
    v[FeatureStatistics::NodeSum] = region.sum;
    const double mean = region.sum / static_cast<double>(n);
    v[FeatureStatistics::Min] = region.minimum;
    v[FeatureStatistics::Max] = region.maximum;
    v[FeatureStatistics::Mean] = mean;
    v[FeatureStatistics::Range] = static_cast<T>(region.maximum - region.minimum);
    // The divisor n - 1 needs two values; a single value leaves StdDev and CoeffVar not computed.
    // For 1 and 3 the squares add up to 2, giving a deviation of about 1.414.
    if (n >= 2)
    {
        // Deviations from the mean, summed in a second pass: never negative, so a region of equal
        // values has a standard deviation of exactly 0, never the square root of a rounding error
        // below zero.
        double squares = 0;
        for (T x : values)
        {
            const double d = static_cast<double>(x) - mean;
            squares += d * d;
        }
        const double stdDev = std::sqrt(squares / static_cast<double>(n - 1));
        v[FeatureStatistics::StdDev] = stdDev;
        // No coefficient of variation around a mean of 0.
        v[FeatureStatistics::CoeffVar] = mean != 0 ? stdDev / mean : kNone;
    }
    if (n <= exactLimit)
    {
        std::sort(values.begin(), values.end());
        // When the fraction of n is whole, the two neighbours of the cut are averaged; otherwise
        // the value at the truncated index is taken. Sorted 1, 2, 3, 4 give quartiles 1.5 and 3.5
        // and median 2.5; with five values the median is values[2].
        auto at = [&](double q)
        {
            const uint64_t p = q == 0.5 ? n / 2 : q == 0.25 ? n / 4 : 3 * n / 4;
            const bool whole = q == 0.5 ? n % 2 == 0 : (q == 0.25 ? n % 4 == 0 : (3 * n) % 4 == 0);
            // Two single-precision values are summed in single precision; doubles meet halfway
            // without overflowing.
            if (whole && p >= 1)
                return std::is_same_v<T, float> ? static_cast<double>(values[p - 1] + values[p]) / 2.0
                                                : std::midpoint(static_cast<double>(values[p - 1]),
                                                                static_cast<double>(values[p]));
            return static_cast<double>(values[std::min(p, n - 1)]);
        };
        v[FeatureStatistics::Median] = at(0.5);
        v[FeatureStatistics::LowQuart] = at(0.25);
        v[FeatureStatistics::UpQuart] = at(0.75);
        // The first (smallest) of the values with the longest run.
        uint64_t best = 0;
        T mode = values[0];
        // Relies on the sort above, which makes equal values adjacent; each pass jumps over one
        // whole run.
        for (uint64_t i = 0; i < n;)
        {
            uint64_t j = i + 1;
            while (j < n && values[j] == values[i])
                ++j;
            if (j - i > best)
            {
                best = j - i;
                mode = values[i];
            }
            i = j;
        }
        v[FeatureStatistics::Mode] = mode;
    }
    else
    {
        // Approximate but without sorting: quantiles are interpolated inside a bin and the mode is
        // a bin's midpoint.
        ValueHistogram histogram;
        histogram.Build(values, region.maximum, region.minimum);
        v[FeatureStatistics::Median] = histogram.Quantile(0.5);
        v[FeatureStatistics::Mode] = histogram.Mode();
        v[FeatureStatistics::UpQuart] = histogram.Quantile(0.75);
        v[FeatureStatistics::LowQuart] = histogram.Quantile(0.25);
    }
    v[FeatureStatistics::QuartRange] = v[FeatureStatistics::UpQuart] - v[FeatureStatistics::LowQuart];
}

void ValueHistogram::Build(const std::vector<float>& values, double max, double min)
{
    BuildFrom(values, max, min);
}

// Rebuilds from scratch; note that max comes before min.
template <class T> void ValueHistogram::BuildFrom(const std::vector<T>& values, double max, double min)
{
    bins.clear();
    maximum = max;
    minimum = min;
    binCount = static_cast<uint32_t>(std::min<uint64_t>(values.size(), kMaxBins));
    binWidth = binCount ? (maximum - minimum) / binCount : 0;
    if (binCount == 0)
        return;
    bins.assign(binCount, Bin{});
    // Equal values (no width) all go to the last bin, without dividing by nothing.
    const bool spread = binWidth > 0 && std::isfinite(binWidth);
    for (T f : values)
    {
        const double x = f;
        uint64_t index = binCount - 1;
        if (spread)
        {
            const double q = (x - minimum) / binWidth;
            // With minimum 0, maximum 10 and five bins the width is 2: 4 falls in bin 2, while 10
            // gives q = 5 and stays in the last bin, 4. Values below the minimum go to bin 0.
            if (q >= 0 && q < static_cast<double>(binCount))
                index = std::min<uint64_t>(static_cast<uint64_t>(q), binCount - 1);
            else if (!(q >= 0))
                index = 0;
        }
        Bin& b = bins[index];
        ++b.count;
        b.smallest = std::min(b.smallest, x);
        b.largest = std::max(b.largest, x);
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < binCount; ++i)
    {
        Bin& b = bins[i];
        b.lower = i * binWidth + minimum;
        b.upper = (i + 1) * binWidth + minimum;
        total += b.count;
        // Share of values up to and including this bin. It never decreases and ends at 1, which
        // the binary search in FindBin depends on.
        b.cumulative = static_cast<double>(total) / static_cast<double>(values.size());
    }
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here.
template struct BasicAccumulator<float>;
template struct BasicAccumulator<double>;
template void Compute(BasicAccumulator<float>&, FeatureStatistics&, uint64_t);
template void Compute(BasicAccumulator<double>&, FeatureStatistics&, uint64_t);
template void ValueHistogram::BuildFrom(const std::vector<float>&, double, double);
template void ValueHistogram::BuildFrom(const std::vector<double>&, double, double);

// Midpoint of the extremes in the fullest bin, the lowest such bin on a tie; the result need not
// be a value that occurs.
double ValueHistogram::Mode() const
{
    if (bins.empty())
        return kNone;
    size_t best = 0;
    for (size_t i = 1; i < bins.size(); ++i)
        if (bins[i].count > bins[best].count)
            best = i;
    return (bins[best].smallest + bins[best].largest) * 0.5;
}

// Index of the first bin whose cumulative share reaches f, or -1 without bins. Shares 0.2, 0.2,
// 0.6, 1 and f = 0.5 give bin 2.
int32_t ValueHistogram::FindBin(double f) const
{
    if (bins.empty())
        return -1;
    f = f <= 0 ? 0 : f > 1 ? 1 : f;
    size_t low = 0, high = bins.size() - 1;
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (bins[middle].cumulative >= f)
            high = middle;
        else
            low = middle + 1;
    }
    return static_cast<int32_t>(low);
}

// Interpolates between the smallest and largest values actually seen in the bin, not its edges.
// With shares 0.2 before and 0.6 after a bin holding 10 to 20, f = 0.5 gives 10 * 0.3 / 0.4 + 10 =
// 17.5.
double ValueHistogram::Quantile(double f) const
{
    if (bins.empty())
        return kNone;
    int64_t i = FindBin(f);
    i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(binCount) - 1);
    const Bin& b = bins[static_cast<size_t>(i)];
    const double c = i > 0 ? bins[static_cast<size_t>(i - 1)].cumulative : 0.0;
    const double span = b.cumulative - c;
    // A bin that adds no share would otherwise mean a division by zero.
    if (!(span > 0))
        return b.smallest;
    return (b.largest - b.smallest) * (f - c) / span + b.smallest;
}

} // namespace RegionStatistics
