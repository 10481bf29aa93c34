// Resampled views of a source field on the grid of a destination field.
#pragma once

#include <mutex>

#include "host/rasterops/HostInternal.h"

namespace KXHost
{

// The four-sample bilinear step of one axis for one destination column or line.
struct ResampleTap
{
    int cell = -1;    // warper's cell of the centre (validity decides on it); -1 outside the source
    int first = 0;    // left / upper cell of the pair (nearest: the cell itself)
    double ratio = 0; // weight of the first cell
};

struct Resampler
{
    std::mutex mutex;
    GDALDataset* source = nullptr; // a read-only dataset of its own, so reads never contend
    GDALDataset* vrt = nullptr;    // the warped view; band warpBands + 1 is the alpha
    int32_t fixedBand = -1;        // band resamplers: the one source band
    bool image = false;
    int imageChannels = 0;
    int bandCount = 0;
    int warpBands = 0;
    std::vector<uint32_t> bandTypes;
    int64_t columns = 0, rows = 0; // the destination field's grid

    // Same coordinate system and grids without rotation: the warp is separable, so the source
    // position of every destination column and line is worked out once, and blocks are read
    // straight from the source with the warper's own sampling rules (no warped dataset).
    bool direct = false;
    bool bilinear = false;
    std::vector<int> warpSourceBands; // GDAL band of each warp band
    std::vector<GDALDataType> nativeTypes;
    std::vector<uint8_t> hasNodata;
    std::vector<double> nodata;
    GDALDataType workingType = GDT_Unknown;
    int sourceColumns = 0, sourceLines = 0;
    std::vector<double> sourceX; // per destination column
    std::vector<double> sourceY; // per destination GDAL line (from the top)
    // The decoded tiles the source raster's readers share (a read-only raster opened through a
    // GDAL driver; kept alive with the raster): direct reads take their windows from it instead
    // of GDAL's block cache, so that what they hold stays bounded whatever the source's size.
    std::shared_ptr<TileStore> tiles;
    uint32_t tileField = 0; // the source field's index in the store's keys

    // Buffers of the direct reads, kept from block to block: a resampler serves one worker, so
    // a run allocates them once instead of once per block.
    struct Scratch
    {
        std::vector<ResampleTap> columns, lines;
        std::vector<uint8_t> window, ok, line;
        std::vector<double> real;
        std::vector<int64_t> offset; // per column: window offset of its first cell
        std::vector<double> ratio;   // per column: weight of the first cell
        std::vector<double> rest;    // per column: 1 - that weight
        std::vector<int64_t> runs;   // [begin, end) pairs of columns whose pair lies inside
    } scratch;
    ~Resampler();
};

int CreateResampler(const std::shared_ptr<OpenRaster>& src, uint32_t srcField,
                    const std::shared_ptr<OpenRaster>& dst, uint32_t dstField, int32_t method,
                    int32_t fixedBand, std::shared_ptr<Resampler>& out);
// Host buffers of count blocks (data) and count validity blocks; false on any failure.
bool ReadResampled(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height, uint32_t type,
                   uint32_t count, const uint64_t* srcBands, void*& data, uint8_t*& validity);

} // namespace KXHost
