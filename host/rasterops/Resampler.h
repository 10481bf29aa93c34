// Resampled views of a source field on the grid of a destination field.
#pragma once

#include <map>
#include <memory>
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

// The grid a resampler lays the source onto: its size, lower-left corner and cell size, and its
// coordinate-system clause.
struct ResampleGrid
{
    int64_t columns = 0, rows = 0;
    double originX = 0, originY = 0, cellX = 1, cellY = 1;
    std::u16string clause;
    // GDAL's geotransform of the grid (north up, from its upper-left corner).
    void Gt(double* gt) const
    {
        const double g[6] = {originX, cellX, 0, originY + double(rows) * cellY, 0, -cellY};
        for (int i = 0; i < 6; ++i)
            gt[i] = g[i];
    }
};

// Buffers of MapBlockPositions, kept from block to block.
struct MapScratch
{
    std::vector<double> x, y, z, cx, cy, bounds;
    std::vector<int> ok;
};

// The source positions (GDAL pixel and line of the source, as the transformer gives them) of the
// centres of destination cells [c0, c1) x GDAL lines [l0, l1), line by line, into the first
// (c1 - c0) (l1 - l0) elements of x and y (grown to hold them, never shrunk).
// Exact transforms are made on a lattice of the block whose nodes lie `step` cells apart, and the
// positions between them come from cubic interpolation through four nodes in each direction; the
// step halves (down to 4, then every cell is transformed) until the interpolated position at
// the centre of every lattice square lies within `bound` source cells of its exact transform.
// A point that does not transform comes out as NaN. Returns the step used (1: every cell).
// bounds, when given, receives the least and greatest x, then the least and greatest y of the
// positions (NaN ones left out; HUGE_VAL and -HUGE_VAL when there are none).
int MapBlockPositions(void* transformer, int64_t c0, int64_t c1, int64_t l0, int64_t l1, double bound,
                      std::vector<double>& x, std::vector<double>& y, MapScratch& scratch,
                      double* bounds = nullptr);
// How far apart (in source cells) an interpolated position may lie from its exact transform.
constexpr double kMappedPositionBound = 1e-6;
// Blocks read by mapped reads since the process began, for tests.
uint64_t MappedBlockReads();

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
    std::vector<uint64_t> nodataBits; // 64-bit integer bands: the exact nodata value's bits
    // Some warp band holds signed bytes and the rule combines cells: the warped view's bands are
    // of a signed working type (Int16 or wider) and hold the signed results.
    bool signedWarp = false;
    // What the warped view's chunk processor needs to mask 32-bit integer cells by their nodata
    // value exactly (per warp band: whether to, and the value); kept as long as the view.
    struct ExactNodata
    {
        std::vector<uint8_t> apply; // a 32-bit integer band
        std::vector<uint8_t> has;   // with a nodata value
        std::vector<double> value;
        bool mode = false; // the warper's mode, which counts its values in single precision
        // Per chunk being warped under the mode (by its kernel): per band, the distinct values
        // whose ranks stand for them (empty: the band's cells are as they were).
        std::mutex ranksLock;
        std::map<const void*, std::vector<std::vector<double>>> ranks;
        // Signed-byte bands warped by a rule that combines cells: read as unsigned bytes into a
        // wider working type, they are turned into their signed values before the rule runs.
        std::vector<uint8_t> signedBytes;
    };
    std::unique_ptr<ExactNodata> exactNodata;
    // No band has a nodata value and the source's cells without value are those of its plain
    // per-dataset mask (as the engine writes them), which direct nearest reads take as they go.
    bool sourceMask = false;
    GDALDataType workingType = GDT_Unknown;
    int sourceColumns = 0, sourceLines = 0;
    std::vector<double> sourceX; // per destination column
    std::vector<double> sourceY; // per destination GDAL line (from the top)
    // Another coordinate system (a reprojection), nearest or bilinear by the four-sample formulas:
    // the source position of every destination cell comes from exact transforms on a lattice of
    // the block, interpolated between its nodes (see MapBlockPositions), and blocks are sampled
    // straight from the source by the same rules as `direct`. Needs `direct` too.
    bool mapped = false;
    void* transformer = nullptr; // the warped dataset's (it owns it): destination to source cells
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
        std::vector<uint8_t> line;   // the window itself is the thread's (see ReadSourceWindow)
        std::vector<int64_t> offset; // per column: window offset of its first cell
        std::vector<double> ratio;   // per column: weight of the first cell
        std::vector<double> rest;    // per column: 1 - that weight
        std::vector<int64_t> runs;   // [begin, end) pairs of columns whose pair lies inside
        // Mapped reads: the source position of every cell of the block's grid part, by GDAL line,
        // and the part they were worked out for (so the bands of one block share them).
        std::vector<double> mappedX, mappedY;
        int64_t mappedPart[4] = {-1, -1, -1, -1};
        double mappedBounds[4] = {0, 0, 0, 0}; // least and greatest x, least and greatest y
        // Nearest reads: per cell of a line (mapped) or per column (direct), its cell of the window
        // (of a line of it, direct), or -1 off the source.
        std::vector<int32_t> lineCells;
        MapScratch map;
    } scratch;

    // What it was made from, for the coarse reads: the source field, the method and the grid.
    std::shared_ptr<OpenRaster> sourceRaster;
    uint32_t sourceField = 0;
    int32_t method = 0;
    ResampleGrid grid;
    // Resamplers of the same source onto the grid's coarser levels, by block factor, made at the
    // first read that asks for one (under `mutex`).
    std::map<uint32_t, std::shared_ptr<Resampler>> coarse;
    // A field of several bands whose cells without value differ from band to band (a nodata value
    // per band): one resampler per band, each with validity of its own. The warper gives all the
    // bands it warps together one validity (its destination alpha), so a cell empty in one band
    // and valid in another came out valid, holding 0, in both.
    std::vector<std::shared_ptr<Resampler>> perBand;
    ~Resampler();
};

int CreateResampler(const std::shared_ptr<OpenRaster>& src, uint32_t srcField,
                    const std::shared_ptr<OpenRaster>& dst, uint32_t dstField, int32_t method,
                    int32_t fixedBand, std::shared_ptr<Resampler>& out);
// Host buffers of count blocks (data) and count validity blocks; false on any failure.
bool ReadResampled(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height, uint32_t type,
                   uint32_t count, const uint64_t* srcBands, void*& data, uint8_t*& validity);

// One band of a block read at block factor f (at least 1): the grid's level f has cells f times
// the grid's in both directions and the same lower-left corner, so level cell (i, j) covers the
// grid's columns f i .. f i + f - 1 and rows f j .. f j + f - 1. The source is resampled onto
// that level, as onto any grid, and every cell of the block takes the value and validity of the
// level cell it lies in. Factor 1 is the plain read.
bool ReadResampledAtFactor(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height,
                           uint32_t type, uint32_t factor, uint64_t band, void*& data, uint8_t*& validity);

// The mode's values of one part of the source are ranked in single precision, which tells apart
// fewer than 2^24 of them: a part with more fails its read. Noted on the thread that warps it,
// taken (and cleared) by the call that reports why the read failed.
void NoteModeValuesTooMany();
bool TakeModeValuesTooMany();

} // namespace KXHost
