// Exact statistics and histograms of one band, computed by the host from the cells with value,
// so that GDAL writes no statistics side file.
#pragma once

#include <cstdint>
#include <functional>

#include "host/rasterops/IRasterOps.h"

namespace KXHost
{

// Reads the tile of `width` x `height` cells at (column, row) as doubles with validity (1 =
// value); cells past the edge come back without value.
using StatisticsTileReader = std::function<int(int64_t column, int64_t row, int64_t width, int64_t height,
                                               double* data, uint8_t* validity)>;

// Fills `out` (whose bins it allocates with new[] when binCount > 0): cell count, count and sum
// of the values, minimum, maximum, mean, variance of the population and standard deviation (the
// variance from a second pass around the mean, not from a sum of squares), -9999 for each when
// no cell has a value. With bins: binCount equal bins from the minimum to the maximum, each value
// in the bin numpy.histogram puts it in (the last bin holds the maximum); each bin's value is its
// upper edge, its cumulative fraction the share of values up to it, exactly 1 at the last bin;
// the median is the value of the first bin whose cumulative fraction reaches one half.
int ComputeStatistics(int64_t columns, int64_t rows, uint32_t tileWidth, uint32_t tileHeight,
                      int32_t binCount, const StatisticsTileReader& read, BandStatistics& out);

struct OpenRaster;
// A band's statistics over the full-resolution cells of a field, without bins, as an output
// stores them when it closes. The caller holds the raster's lock.
int ComputeFieldBandStatistics(OpenRaster& raster, uint32_t field, uint32_t band, BandStatistics& out);

} // namespace KXHost
