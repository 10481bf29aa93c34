/*
 * Computes a band's statistics by reading its tiles twice through a caller's reader. The first
 * pass finds the count, range and sum; these fix the mean and the bin edges that the second pass
 * needs for squared deviations and bin counts. The reader must therefore return the same cells
 * both times. A nonzero code from it ends the work at once and is passed on.
 */
#include "host/rasterops/FieldStatistics.h"

#include "host/rasterops/HostInternal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace KXHost
{
namespace
{

constexpr double kMissing = -9999;

// Neumaier's compensated sum: exact to the last bit for any sane count of cells.
struct CompensatedSum
{
    double sum = 0, compensation = 0;
    void Add(double x)
    {
        double t = sum + x;
        // The smaller operand loses its low bits in the addition, so the difference is taken from
        // the larger one. Adding 1e16, 1 and -1e16 leaves sum at 0 and compensation at 1, so Value
        // gives 1.
        if (std::fabs(sum) >= std::fabs(x))
            compensation += (sum - t) + x;
        else
            compensation += (x - t) + sum;
        sum = t;
    }
    double Value() const { return sum + compensation; }
};

} // namespace

int ComputeStatistics(int64_t columns, int64_t rows, uint32_t tileWidth, uint32_t tileHeight,
                      int32_t binCount, const StatisticsTileReader& read, BandStatistics& out)
{
    out = BandStatistics{};
    tileWidth = std::max<uint32_t>(tileWidth, 1);
    tileHeight = std::max<uint32_t>(tileHeight, 1);
    const std::size_t cells = std::size_t(tileWidth) * tileHeight;
    std::vector<double> data(cells);
    std::vector<uint8_t> validity(cells);

    double n = 0, lo = 0, hi = 0, mean = 0, step = 0, binLo = 0, binHi = 0;
    CompensatedSum sum, squares;
    std::vector<double> counts(std::size_t(std::max(binCount, 0)), 0.0);
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1)
        {
            // Without values there is no mean to divide out, and the range was never set.
            if (n == 0)
                break;
            mean = sum.Value() / n;
            // One value only: bins around it, a half unit either side.
            binLo = hi > lo ? lo : lo - 0.5;
            binHi = hi > lo ? hi : hi + 0.5;
            step = (binHi - binLo) / binCount;
        }
        for (int64_t r = 0; r < rows; r += tileHeight)
            for (int64_t c = 0; c < columns; c += tileWidth)
            {
                // The buffers are shared by all tiles; clearing stops validity left from the
                // previous tile from counting.
                std::fill(validity.begin(), validity.end(), 0);
                // Edge tiles are asked for at full size, so the reader must mark the cells outside
                // the raster as not valid.
                int rc = read(c, r, tileWidth, tileHeight, data.data(), validity.data());
                if (rc)
                    return rc;
                for (std::size_t i = 0; i < cells; ++i)
                {
                    if (validity[i] != 1 || std::isnan(data[i]))
                        continue;
                    const double x = data[i];
                    if (pass == 0)
                    {
                        lo = n == 0 ? x : std::min(lo, x);
                        hi = n == 0 ? x : std::max(hi, x);
                        n += 1;
                        sum.Add(x);
                        continue;
                    }
                    const double d = x - mean;
                    squares.Add(d * d);
                    if (binCount <= 0)
                        continue;
                    // numpy.histogram's rule: index from the scaled offset, then moved by one when
                    // rounding put the value on the wrong side of an edge.
                    int64_t k = int64_t((x - binLo) * (binCount / (binHi - binLo)));
                    // The maximum scales to binCount itself, one past the end: with 5 bins over 0
                    // to 10, the value 10 gives 5 and is clamped to 4. An inner edge belongs to
                    // the bin above it, so 4 goes to bin 2.
                    k = std::clamp<int64_t>(k, 0, binCount - 1);
                    auto edge = [&](int64_t e) { return e == binCount ? binHi : binLo + double(e) * step; };
                    if (x < edge(k) && k > 0)
                        --k;
                    else if (k != binCount - 1 && x >= edge(k + 1))
                        ++k;
                    counts[std::size_t(k)] += 1;
                }
            }
    }

    out.cellCount = double(columns) * double(rows);
    out.validCount = n;
    out.sum = sum.Value();
    // Also marks the median as not found yet for the loop over the bins below.
    out.median = kMissing;
    if (n == 0)
    {
        out.minimum = out.maximum = out.mean = out.variance = out.standardDeviation = kMissing;
        return 0;
    }
    out.minimum = lo;
    out.maximum = hi;
    out.mean = mean;
    out.variance = squares.Value() / n;
    out.standardDeviation = std::sqrt(out.variance);
    if (binCount <= 0)
        return 0;
    out.binCount = uint32_t(binCount);
    out.bins = new StatisticsBin[std::size_t(binCount)];
    double seen = 0;
    for (int32_t k = 0; k < binCount; ++k)
    {
        StatisticsBin& b = out.bins[k];
        b.lowerEdge = b.lowerValue = binLo + double(k) * step;
        b.upperEdge = b.value = k + 1 == binCount ? binHi : binLo + double(k + 1) * step;
        b.count = counts[std::size_t(k)];
        seen += b.count;
        // Set to 1 rather than divided, so rounding cannot leave it short. Counts of 1, 1 and 2
        // give 0.25, 0.5 and 1, making the second bin's upper edge the median.
        b.cumulativeFraction = k + 1 == binCount ? 1.0 : seen / n;
        if (out.median == kMissing && b.cumulativeFraction >= 0.5)
            out.median = b.value;
    }
    return 0;
}

// Passes a bin count of 0, so no bins are allocated and the median stays -9999.
int ComputeFieldBandStatistics(OpenRaster& raster, uint32_t field, uint32_t band, BandStatistics& out)
{
    const RasterField& f = raster.fields[field];
    return ComputeStatistics(
        f.columns, f.rows, f.tileWidth, f.tileHeight, 0,
        [&](int64_t c, int64_t r, int64_t w, int64_t h, double* data, uint8_t* valid)
        { return ReadFieldBlock(raster, field, 0, band, c, r, w, h, Types::Real64, data, valid); },
        out);
}

} // namespace KXHost
