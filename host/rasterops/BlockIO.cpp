// Block reads and writes: system rows grow northwards, GDAL lines southwards; the window is
// clipped to the field and flipped with a negative line spacing, never copied to flip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "host/rasterops/HostInternal.h"
#include "vort/system/Parallel.h"

namespace KXHost
{
namespace
{

struct Window
{
    int64_t c0, c1, r0, r1; // clipped, system cells
    int64_t bx, by;         // offset of the window in the caller's buffer
    int64_t Width() const { return c1 - c0; }
    int64_t Height() const { return r1 - r0; }
    bool Empty() const { return c0 >= c1 || r0 >= r1; }
};

Window Clip(int64_t column, int64_t row, int64_t width, int64_t height, int64_t W, int64_t H)
{
    Window w;
    w.c0 = std::max<int64_t>(column, 0);
    w.r0 = std::max<int64_t>(row, 0);
    // Widths are bounded, so column + width cannot overflow once column is at most W.
    w.c1 = column >= W ? W : std::min(column + width, W);
    w.r1 = row >= H ? H : std::min(row + height, H);
    w.bx = w.c0 - column;
    w.by = w.r0 - row;
    return w;
}

// Where the first GDAL line of the window starts in a buffer of the caller's layout, and the
// line step between GDAL lines.
struct Placement
{
    int xoff, yoff, xsize, ysize;
    int64_t firstLineOffset; // in cells from the buffer start
    int64_t lineStep;        // in cells
};

Placement Place(const Window& w, int64_t width, int64_t H, bool flip)
{
    Placement p;
    p.xoff = static_cast<int>(w.c0);
    p.xsize = static_cast<int>(w.Width());
    p.ysize = static_cast<int>(w.Height());
    if (flip)
    {
        p.yoff = static_cast<int>(H - w.r1);
        p.firstLineOffset = (w.by + w.Height() - 1) * width + w.bx;
        p.lineStep = -width;
    }
    else
    {
        p.yoff = static_cast<int>(w.r0);
        p.firstLineOffset = w.by * width + w.bx;
        p.lineStep = width;
    }
    return p;
}

struct ColourLayout
{
    int pixel = 0;
    int offset[4] = {-1, -1, -1, -1}; // byte of red, green, blue, alpha in a cell
};

bool LayoutOf(uint32_t type, ColourLayout& l)
{
    switch (type)
    {
    case Types::UInt32:
    case Types::RGBA:
        l = {4, {0, 1, 2, 3}};
        return true;
    case Types::PackedRGBA:
        l = {4, {2, 1, 0, 3}};
        return true;
    case Types::RGB:
        l = {3, {0, 1, 2, -1}};
        return true;
    case Types::PackedRGB:
        l = {3, {2, 1, 0, -1}};
        return true;
    default:
        return false;
    }
}

CPLErr BandIO(GDALRasterBand* band, GDALRWFlag rw, const Placement& p, void* base, GDALDataType bufType,
              int64_t pixelBytes, int64_t lineStepBytes)
{
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    return band->RasterIO(rw, p.xoff, p.yoff, p.xsize, p.ysize, base, p.xsize, p.ysize, bufType, pixelBytes,
                          lineStepBytes, &extra);
}

bool IsSignedByteBand(const RasterField& f, int band)
{
    return !f.image && Types::IsSignedByte(f.bandTypes[band]);
}

// Reads the per-cell validity of a window into validity (caller's layout, one byte per cell).
int ReadValidity(GDALRasterBand* band, const Placement& p, const Window& w, int64_t width, uint8_t* validity)
{
    GDALRasterBand* mask = band->GetMaskBand();
    int flags = band->GetMaskFlags();
    if (flags & GMF_ALL_VALID)
    {
        for (int64_t y = 0; y < w.Height(); ++y)
            std::memset(validity + (w.by + y) * width + w.bx, 1, static_cast<std::size_t>(w.Width()));
        return 0;
    }
    if (!mask)
        return HostResult::ReadFailed;
    if (BandIO(mask, GF_Read, p, validity + p.firstLineOffset, GDT_Byte, 1, p.lineStep) != CE_None)
        return HostResult::ReadFailed;
    for (int64_t y = 0; y < w.Height(); ++y)
    {
        uint8_t* v = validity + (w.by + y) * width + w.bx;
        for (int64_t x = 0; x < w.Width(); ++x)
            v[x] = v[x] ? 1 : 0;
    }
    return 0;
}

// Validity from the nodata value, where the buffer (T) holds every value of the band's stored
// type S unchanged: each cell compared in S by GDAL's mask rule (Types::MaskedAsNodata).
template <class T, class S>
void NodataValidityIn(const T* data, uint8_t* validity, const Window& w, int64_t width, S nodata,
                      bool nodataIsNan)
{
    for (int64_t y = 0; y < w.Height(); ++y)
    {
        const T* d = data + (w.by + y) * width + w.bx;
        uint8_t* v = validity + (w.by + y) * width + w.bx;
        for (int64_t x = 0; x < w.Width(); ++x)
        {
            if constexpr (std::is_floating_point_v<S>)
                v[x] = !(std::isnan(d[x]) || (!nodataIsNan && Types::MaskedAsNodata(S(d[x]), nodata)));
            else
                v[x] = !Types::MaskedAsNodata(S(d[x]), nodata);
        }
    }
}

// The same for a buffer of type T of a band stored as `storage` (`stored`: the nodata value as the
// band stores it).
template <class T>
void NodataValidity(const T* data, uint8_t* validity, const Window& w, int64_t width, GDALDataType storage,
                    double stored, bool nodataIsNan)
{
    switch (storage)
    {
    case GDT_Float32:
        NodataValidityIn<T, float>(data, validity, w, width, float(stored), nodataIsNan);
        break;
    case GDT_Float64:
        NodataValidityIn<T, double>(data, validity, w, width, stored, nodataIsNan);
        break;
    default:
        // Integer bands: the buffer holds their values exactly, and they are compared exactly, as
        // GDAL's mask compares integers (a real buffer's tolerance would take -2147483000 for
        // -2147483648).
        NodataValidityIn<T, int64_t>(data, validity, w, width, int64_t(stored), false);
        break;
    }
}

// True when every value of a band stored as `storage` converts to `buffer` without change.
bool HoldsExactly(GDALDataType buffer, GDALDataType storage)
{
    switch (buffer)
    {
    case GDT_Float64:
        return storage == GDT_Byte || storage == GDT_UInt16 || storage == GDT_Int16 ||
               storage == GDT_UInt32 || storage == GDT_Int32 || storage == GDT_Float32;
    case GDT_Float32:
    case GDT_Int32:
        return storage == GDT_Byte || storage == GDT_UInt16 || storage == GDT_Int16;
    case GDT_UInt32:
        return storage == GDT_Byte || storage == GDT_UInt16;
    case GDT_Int16:
    case GDT_UInt16:
        return storage == GDT_Byte;
    default:
        return false;
    }
}

// The nodata value as the band stores it (GDAL's mask compares cells with this value); only
// called when GDAL has found the value within the storage type's range.
double StoredNodata(GDALDataType storage, double nodata)
{
    switch (storage)
    {
    case GDT_Byte:
        return uint8_t(nodata);
    case GDT_UInt16:
        return uint16_t(nodata);
    case GDT_Int16:
        return int16_t(nodata);
    case GDT_UInt32:
        return uint32_t(nodata);
    case GDT_Int32:
        return int32_t(nodata);
    case GDT_Float32:
        return double(float(nodata));
    default:
        return nodata;
    }
}

template <class T> void ClearNan(const T* data, uint8_t* validity, const Window& w, int64_t width)
{
    for (int64_t y = 0; y < w.Height(); ++y)
    {
        const T* d = data + (w.by + y) * width + w.bx;
        uint8_t* v = validity + (w.by + y) * width + w.bx;
        for (int64_t x = 0; x < w.Width(); ++x)
            if (std::isnan(d[x]))
                v[x] = 0;
    }
}

// Whether a valid cell of a line of stored cells holds `mark` (the same bytes).
template <class T>
bool ValidCellHoldsT(const uint8_t* stored, const uint8_t* validity, int64_t n, const uint8_t* mark)
{
    T m, v;
    std::memcpy(&m, mark, sizeof m);
    bool any = false;
    for (int64_t i = 0; i < n; ++i)
    {
        std::memcpy(&v, stored + i * int64_t(sizeof v), sizeof v);
        any |= validity[i] == 1 && v == m;
    }
    return any;
}
// A real band's cell counts as holding the mark when GDAL's mask would read it as the nodata value
// (within its tolerance).
bool ValidCellHolds(const uint8_t* stored, GDALDataType storage, const uint8_t* validity, int64_t n,
                    const uint8_t* mark)
{
    if (storage == GDT_Float32 || storage == GDT_Float64)
        return Types::MoveOffNodata(const_cast<uint8_t*>(stored), storage, validity, n, mark, false);
    switch (GDALGetDataTypeSizeBytes(storage))
    {
    case 1:
        return ValidCellHoldsT<uint8_t>(stored, validity, n, mark);
    case 2:
        return ValidCellHoldsT<uint16_t>(stored, validity, n, mark);
    case 4:
        return ValidCellHoldsT<uint32_t>(stored, validity, n, mark);
    default:
        return ValidCellHoldsT<uint64_t>(stored, validity, n, mark);
    }
}

// Notes what a write of the window makes of the file's tiles (see RasterField::tilesWritten).
void NoteTilesWritten(RasterField& f, const Placement& p)
{
    if (f.tilesNotWhole == 0 || p.xsize <= 0 || p.ysize <= 0)
        return;
    const int64_t tw = f.tileWidth, th = f.tileHeight;
    const int64_t across = (f.columns + tw - 1) / tw;
    const int64_t xEnd = int64_t(p.xoff) + p.xsize, yEnd = int64_t(p.yoff) + p.ysize;
    for (int64_t y = p.yoff / th; y * th < yEnd; ++y)
        for (int64_t x = p.xoff / tw; x * tw < xEnd; ++x)
        {
            const bool whole = x * tw >= p.xoff && y * th >= p.yoff &&
                               std::min((x + 1) * tw, f.columns) <= xEnd &&
                               std::min((y + 1) * th, f.rows) <= yEnd;
            uint8_t& state = f.tilesWritten[std::size_t(y * across + x)];
            if (state == kTileUntouched)
                --f.tilesUntouched;
            if (whole && state != kTileWhole)
                --f.tilesNotWhole;
            state = whole ? kTileWhole : std::max(state, kTileInPart);
        }
}

// Whether a valid cell of a line of the caller's cells holds `mark` once stored in the band's
// type (converted as the write converts it: rounded and held to the type's range).
bool LineHoldsMark(const uint8_t* cells, GDALDataType type, int64_t cellBytes, const uint8_t* validity,
                   int64_t n, GDALDataType storage, const uint8_t* mark)
{
    const int storedBytes = GDALGetDataTypeSizeBytes(storage);
    thread_local std::vector<uint8_t> line;
    line.resize(static_cast<std::size_t>(n * storedBytes));
    GDALCopyWords64(cells, type, int(cellBytes), line.data(), storage, storedBytes, n);
    return ValidCellHolds(line.data(), storage, validity, n, mark);
}

// Writes a window made of whole tiles of a band straight to the driver, one tile at a time,
// instead of through the block cache: no cache memory to fault in and no second pass at
// closing, and a driver that compresses on several threads starts on each tile at once. The
// values are those a cached write would store (converted from the caller's type, the sentinel
// where a cell has no value). Answers -1 when the window is not such a run of tiles, or a tile is
// already cached (its cached copy would later overwrite ours); the caller then writes the usual way.
// With `markTaken`, sets it once a valid cell is stored as `markStored` (the field's mark).
int WriteWholeTiles(GDALRasterBand* b, const Placement& p, const Window& w, int64_t width,
                    const uint8_t* data, GDALDataType bufType, int64_t cellBytes, const uint8_t* validity,
                    const uint8_t* sentinel, bool flip, const uint8_t* markStored = nullptr,
                    bool* markTaken = nullptr)
{
    int bw = 0, bh = 0;
    b->GetBlockSize(&bw, &bh);
    const int W = b->GetXSize(), H = b->GetYSize();
    if (bw <= 0 || bh <= 0 || p.xoff % bw || p.yoff % bh)
        return -1;
    if ((p.xoff + p.xsize) % bw && p.xoff + p.xsize != W)
        return -1;
    if ((p.yoff + p.ysize) % bh && p.yoff + p.ysize != H)
        return -1;
    const GDALDataType storage = b->GetRasterDataType();
    const int storageBytes = GDALGetDataTypeSizeBytes(storage);
    const int tx0 = p.xoff / bw, tx1 = (p.xoff + p.xsize + bw - 1) / bw;
    const int ty0 = p.yoff / bh, ty1 = (p.yoff + p.ysize + bh - 1) / bh;
    for (int ty = ty0; ty < ty1; ++ty)
        for (int tx = tx0; tx < tx1; ++tx)
            if (GDALRasterBlock* cached = b->TryGetLockedBlockRef(tx, ty))
            {
                cached->DropLock();
                return -1;
            }
    // One tile buffer per thread, kept between calls: every block of a run reuses it.
    thread_local std::vector<uint8_t> tile;
    tile.resize(static_cast<std::size_t>(bw) * bh * storageBytes);
    std::vector<uint8_t> filler(static_cast<std::size_t>(storageBytes));
    if (sentinel)
        GDALCopyWords64(sentinel, bufType, 0, filler.data(), storage, 0, 1);
    for (int ty = ty0; ty < ty1; ++ty)
        for (int tx = tx0; tx < tx1; ++tx)
        {
            const int cols = std::min(bw, W - tx * bw), lines = std::min(bh, H - ty * bh);
            if (cols < bw || lines < bh) // the part of an edge tile past the raster stays 0
                std::fill(tile.begin(), tile.end(), uint8_t(0));
            for (int l = 0; l < lines; ++l)
            {
                // GDAL line of the tile -> row of the caller's buffer.
                const int64_t gdalLine = int64_t(ty) * bh + l;
                const int64_t windowLine = gdalLine - p.yoff;
                const int64_t bufferRow = flip ? w.by + (w.Height() - 1 - windowLine) : w.by + windowLine;
                const int64_t first = bufferRow * width + w.bx + (int64_t(tx) * bw - p.xoff);
                uint8_t* out = tile.data() + static_cast<std::size_t>(l) * bw * storageBytes;
                GDALCopyWords64(data + first * cellBytes, bufType, int(cellBytes), out, storage, storageBytes,
                                cols);
                if (markTaken && !*markTaken)
                    *markTaken = ValidCellHolds(out, storage, validity + first, cols, markStored);
                if (sentinel)
                    for (int c = 0; c < cols; ++c)
                        if (validity[first + c] != 1)
                            std::memcpy(out + c * storageBytes, filler.data(), std::size_t(storageBytes));
            }
            if (b->WriteBlock(tx, ty, tile.data()) != CE_None)
                return HostResult::WriteFailed;
        }
    return 0;
}
// The mask band whose tiles a store entry of `b` carries beside the values: a per-dataset mask
// laid out in the band's own tiles (the reads past the cache take the validity from it); null
// for every other band. Every reader of the store decodes a tile the same way, so that an entry
// serves them all.
GDALRasterBand* StoredMask(GDALRasterBand* b, int flags)
{
    if (flags != GMF_PER_DATASET)
        return nullptr;
    GDALRasterBand* mask = b->GetMaskBand();
    int bw = 0, bh = 0, mw = 0, mh = 0;
    b->GetBlockSize(&bw, &bh);
    if (mask)
        mask->GetBlockSize(&mw, &mh);
    if (!mask || mw != bw || mh != bh || mask->GetXSize() != b->GetXSize() ||
        mask->GetYSize() != b->GetYSize() || mask->GetRasterDataType() != GDT_Byte)
        return nullptr;
    return mask;
}

// What a store keeps for windows of xsize x ysize cells read on every core at once, row by row
// across a band W cells wide in tiles of bw x bh (tileBytes each): the rows of tiles those
// windows read, and three more.
std::size_t RowsInFlightBudget(std::size_t tileBytes, int W, int bw, int bh, int xsize, int ysize)
{
    const std::size_t rowBytes = tileBytes * static_cast<std::size_t>((W + bw - 1) / bw);
    // Asked once: the answer comes from reading system files, and every window read asks.
    static const std::size_t cores = std::max<uint32_t>(1, VORT::System::HardwareThreadCount());
    const std::size_t windowRowsInFlight = (cores * std::size_t(xsize) + std::size_t(W) - 1) / std::size_t(W);
    const std::size_t linesInFlight = windowRowsInFlight * std::size_t(ysize);
    return rowBytes * ((linesInFlight + std::size_t(bh) - 1) / std::size_t(bh) + 3);
}

// Tile (tx, ty) of the store under `key`'s field, level and band, decoded now unless a reader
// did so before (`valueBytes`: the tile's values; `budget`: what the store may hold for the
// reads going on); null when it cannot be read.
TileStore::Held SharedTile(GDALRasterBand* b, GDALRasterBand* mask, TileStore& tiles, TileStore::Key key,
                           int tx, int ty, std::size_t valueBytes, std::size_t budget)
{
    int bw = 0, bh = 0;
    b->GetBlockSize(&bw, &bh);
    const std::size_t maskBytes = mask ? static_cast<std::size_t>(bw) * bh : 0;
    key[3] = tx;
    key[4] = ty;
    TileStore::Held shared = tiles.Get(key, valueBytes + maskBytes, budget);
    std::lock_guard<std::mutex> decoding(shared->mutex);
    if (!shared->ready)
    {
        TileStore::CountDecoded();
        shared->values.resize(valueBytes);
        shared->mask.resize(maskBytes);
        if (b->ReadBlock(tx, ty, shared->values.data()) != CE_None ||
            (mask && mask->ReadBlock(tx, ty, shared->mask.data()) != CE_None))
        {
            tiles.Forget(key);
            return {};
        }
        shared->ready = true;
    }
    return shared;
}

// How a run of whole tiles read past the cache finds its validity: the rule the cached read
// applies, derived from the stored values alone.
enum class TileValidity
{
    AllValid, // no nodata value and no mask: every cell but NaN cells of real bands
    Nodata,   // cells equal to the stored nodata value (and NaN cells of real bands) have none
    Mask,     // a mask of the dataset's own, read in tiles of the band's: cells it clears have
              // none (nor NaN cells of real bands)
};

template <class T>
void TileLineValidity(const uint8_t* stored, int cols, TileValidity rule, double storedNodata, uint8_t* v)
{
    const T* s = reinterpret_cast<const T*>(stored);
    if constexpr (std::is_floating_point_v<T>)
    {
        const T nodata = T(storedNodata);
        const bool compare = rule == TileValidity::Nodata && !std::isnan(storedNodata);
        for (int c = 0; c < cols; ++c)
            v[c] = !(std::isnan(s[c]) || (compare && Types::MaskedAsNodata(s[c], nodata)));
    }
    else if (rule == TileValidity::Nodata)
    {
        const T nodata = T(storedNodata);
        for (int c = 0; c < cols; ++c)
            v[c] = !Types::MaskedAsNodata(s[c], nodata);
    }
    else
    {
        std::memset(v, 1, std::size_t(cols));
    }
}

// Reads a window made of whole tiles of a band straight from the driver, one tile at a time,
// instead of through GDAL's block cache: the reads neither fill the cache nor evict blocks that
// other reads still want, and the tiles are converted into the caller's buffer in the one pass
// that flips them. Values and validity are those the cached read gives: the values converted
// from the stored type as GDAL converts them, validity from the stored values by the rule the
// cached read follows for the band's mask flags. Answers -1 when the window is not such a run
// of tiles or the band's validity needs GDAL's own reading of its mask band (an alpha band, a
// mask in other tiles than the band's, a nodata value compared through a conversion that is not
// exact); the caller then reads the usual way.
//
// With a store of shared tiles (`tiles`, keyed under `key`'s field, level and band), a window
// that cuts tiles is read the same way, its tiles decoded once into the store and shared by every
// reader whose window touches them. A window of whole tiles still goes straight to the caller's
// buffer: nothing else will ask for those tiles soon.
int ReadTiles(GDALRasterBand* b, const Placement& p, const Window& w, int64_t width, uint8_t* data,
              GDALDataType bufType, uint8_t* validity, bool flip, TileStore* tiles, TileStore::Key key)
{
    int bw = 0, bh = 0;
    b->GetBlockSize(&bw, &bh);
    const int W = b->GetXSize(), H = b->GetYSize();
    if (bw <= 0 || bh <= 0)
        return -1;
    const bool wholeTiles = p.xoff % bw == 0 && p.yoff % bh == 0 &&
                            ((p.xoff + p.xsize) % bw == 0 || p.xoff + p.xsize == W) &&
                            ((p.yoff + p.ysize) % bh == 0 || p.yoff + p.ysize == H);
    if (wholeTiles)
        tiles = nullptr;
    else if (!tiles)
        return -1;
    const GDALDataType storage = b->GetRasterDataType();
    if (!Types::IsPlainNumber(storage))
        return -1;
    const bool real = storage == GDT_Float32 || storage == GDT_Float64;
    const int flags = b->GetMaskFlags();
    double nodata = 0;
    const bool hasNodata = Types::MarkingNodata(b, nodata);
    TileValidity rule;
    double storedNodata = 0;
    GDALRasterBand* mask = nullptr;
    if (flags == GMF_ALL_VALID)
        rule = TileValidity::AllValid;
    else if ((flags & GMF_NODATA) && hasNodata &&
             (!real || bufType == storage || HoldsExactly(bufType, storage)))
    {
        // Integer bands: GDAL's mask compares the stored value with the nodata value cast to the
        // band's type, as the cached read does; real bands only where the cached read compares
        // exactly too.
        rule = TileValidity::Nodata;
        storedNodata = StoredNodata(storage, nodata);
    }
    else if (flags == GMF_PER_DATASET)
    {
        mask = StoredMask(b, flags);
        if (!mask)
            return -1;
        rule = TileValidity::Mask;
    }
    else
        return -1;
    const int storageBytes = GDALGetDataTypeSizeBytes(storage);
    const int px = GDALGetDataTypeSizeBytes(bufType);
    const int tx0 = p.xoff / bw, tx1 = (p.xoff + p.xsize + bw - 1) / bw;
    const int ty0 = p.yoff / bh, ty1 = (p.yoff + p.ysize + bh - 1) / bh;
    const std::size_t tileCells = static_cast<std::size_t>(bw) * bh;
    const std::size_t tileBytes = tileCells * storageBytes + (mask ? tileCells : 0);
    // The store keeps the rows of tiles that the windows in flight on every core read, and two
    // more. Blocks go out row by row, so a tile in the halo of one row of blocks is asked for
    // again by the next row of blocks, a whole row of windows later: with less, it is gone by
    // then and decoded twice (about 1.9 times every tile of a wide raster whose blocks are two
    // tiles high). The windows in flight are as many as the cores, side by side.
    const std::size_t budget = RowsInFlightBudget(tileBytes, W, bw, bh, p.xsize, p.ysize);
    // One tile buffer per thread, kept between calls: every block of a run reuses it.
    thread_local std::vector<uint8_t> tile, maskTile;
    if (!tiles)
    {
        tile.resize(tileCells * storageBytes);
        if (mask)
            maskTile.resize(tileCells);
    }
    const TileValidity valueRule = mask ? TileValidity::AllValid : rule;
    for (int ty = ty0; ty < ty1; ++ty)
        for (int tx = tx0; tx < tx1; ++tx)
        {
            const uint8_t* values = tile.data();
            const uint8_t* maskValues = maskTile.data();
            TileStore::Held shared;
            if (tiles)
            {
                shared = SharedTile(b, mask, *tiles, key, tx, ty, tileCells * storageBytes, budget);
                if (!shared)
                    return HostResult::ReadFailed;
                // Once ready a tile never changes, so it is read below without its lock.
                values = shared->values.data();
                maskValues = shared->mask.data();
            }
            else
            {
                TileStore::CountDecoded();
                if (b->ReadBlock(tx, ty, tile.data()) != CE_None)
                    return HostResult::ReadFailed;
                if (mask && mask->ReadBlock(tx, ty, maskTile.data()) != CE_None)
                    return HostResult::ReadFailed;
            }
            // The part of the tile inside the window, in GDAL columns and lines.
            const int64_t c0 = std::max<int64_t>(p.xoff, int64_t(tx) * bw);
            const int64_t c1 =
                std::min<int64_t>(p.xoff + p.xsize, std::min<int64_t>(int64_t(tx + 1) * bw, W));
            const int64_t g0 = std::max<int64_t>(p.yoff, int64_t(ty) * bh);
            const int64_t g1 =
                std::min<int64_t>(p.yoff + p.ysize, std::min<int64_t>(int64_t(ty + 1) * bh, H));
            const int cols = static_cast<int>(c1 - c0);
            const std::size_t skip = static_cast<std::size_t>(c0 - int64_t(tx) * bw);
            for (int64_t gdalLine = g0; gdalLine < g1; ++gdalLine)
            {
                const std::size_t l = static_cast<std::size_t>(gdalLine - int64_t(ty) * bh);
                // GDAL line of the tile -> row of the caller's buffer.
                const int64_t windowLine = gdalLine - p.yoff;
                const int64_t bufferRow = flip ? w.by + (w.Height() - 1 - windowLine) : w.by + windowLine;
                const int64_t first = bufferRow * width + w.bx + (c0 - p.xoff);
                const uint8_t* in = values + (l * bw + skip) * storageBytes;
                GDALCopyWords64(in, storage, storageBytes, data + first * px, bufType, px, cols);
                uint8_t* v = validity + first;
                switch (storage)
                {
                case GDT_Byte:
                    TileLineValidity<uint8_t>(in, cols, valueRule, storedNodata, v);
                    break;
                case GDT_UInt16:
                    TileLineValidity<uint16_t>(in, cols, valueRule, storedNodata, v);
                    break;
                case GDT_Int16:
                    TileLineValidity<int16_t>(in, cols, valueRule, storedNodata, v);
                    break;
                case GDT_UInt32:
                    TileLineValidity<uint32_t>(in, cols, valueRule, storedNodata, v);
                    break;
                case GDT_Int32:
                    TileLineValidity<int32_t>(in, cols, valueRule, storedNodata, v);
                    break;
                case GDT_Float32:
                    TileLineValidity<float>(in, cols, valueRule, storedNodata, v);
                    break;
                default:
                    TileLineValidity<double>(in, cols, valueRule, storedNodata, v);
                    break;
                }
                if (mask)
                {
                    const uint8_t* m = maskValues + l * bw + skip;
                    for (int c = 0; c < cols; ++c)
                        v[c] = v[c] && m[c];
                }
            }
        }
    return 0;
}
} // namespace

int ReadStoredWindow(GDALRasterBand* b, int xoff, int yoff, int xsize, int ysize, uint8_t* out,
                     TileStore& tiles, TileStore::Key key, bool rowsInFlight, uint8_t* maskOut)
{
    int bw = 0, bh = 0;
    b->GetBlockSize(&bw, &bh);
    const int W = b->GetXSize(), H = b->GetYSize();
    const GDALDataType storage = b->GetRasterDataType();
    const int bytes = GDALGetDataTypeSizeBytes(storage);
    if (bw <= 0 || bh <= 0 || bytes <= 0 || xoff < 0 || yoff < 0 || xsize <= 0 || ysize <= 0 ||
        xoff > W - xsize || yoff > H - ysize)
        return -1;
    GDALRasterBand* mask = StoredMask(b, b->GetMaskFlags());
    if (maskOut && !mask)
        return -1; // a mask the store does not keep with the tiles
    const std::size_t tileCells = static_cast<std::size_t>(bw) * bh;
    const std::size_t valueBytes = tileCells * bytes;
    // The store stays at its floor for these windows, whatever the band's width: it holds the
    // tiles of the windows in flight and their neighbours; a tile that the next row of windows
    // wants again after it went is decoded again. Unless the caller's windows cross several tiles
    // each (a reprojection's slanted windows): then it keeps their rows of tiles, as for halos.
    const std::size_t budget =
        rowsInFlight ? RowsInFlightBudget(valueBytes + (mask ? tileCells : 0), W, bw, bh, xsize, ysize) : 0;
    const int tx0 = xoff / bw, tx1 = (xoff + xsize - 1) / bw;
    const int ty0 = yoff / bh, ty1 = (yoff + ysize - 1) / bh;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx)
        {
            const TileStore::Held tile = SharedTile(b, mask, tiles, key, tx, ty, valueBytes, budget);
            if (!tile)
                return HostResult::ReadFailed;
            if (tile->values.size() != valueBytes || tile->mask.size() != (mask ? tileCells : 0))
                return -1; // decoded by a reader that sees other tiles: not this band's layout
            // The part of the tile inside the window: columns [c0, c1), lines [g0, g1).
            const int c0 = std::max(xoff, tx * bw), c1 = std::min(xoff + xsize, std::min((tx + 1) * bw, W));
            const int g0 = std::max(yoff, ty * bh), g1 = std::min(yoff + ysize, std::min((ty + 1) * bh, H));
            const std::size_t length = static_cast<std::size_t>(c1 - c0) * bytes;
            for (int g = g0; g < g1; ++g)
            {
                const std::size_t from = static_cast<std::size_t>(g - ty * bh) * bw + (c0 - tx * bw);
                const std::size_t to = static_cast<std::size_t>(g - yoff) * xsize + (c0 - xoff);
                std::memcpy(out + to * bytes, tile->values.data() + from * bytes, length);
                if (maskOut)
                    std::memcpy(maskOut + to, tile->mask.data() + from, static_cast<std::size_t>(c1 - c0));
            }
        }
    return 0;
}

GDALRasterBand* DatasetBand(GDALDataset* ds, int gdalBandIndex, int32_t level)
{
    GDALRasterBand* b = ds ? ds->GetRasterBand(gdalBandIndex) : nullptr;
    if (!b || level <= 0)
        return b;
    return b->GetOverview(level - 1);
}

bool DatasetLevelSize(const RasterField& f, GDALDataset* ds, int32_t level, int64_t& columns, int64_t& rows)
{
    if (level <= 0)
    {
        columns = f.columns;
        rows = f.rows;
        return true;
    }
    GDALRasterBand* b = DatasetBand(ds, 1, level);
    if (!b)
        return false;
    columns = b->GetXSize();
    rows = b->GetYSize();
    return true;
}

namespace
{
int ReadTakenMarks(const RasterField& f, uint32_t band, int64_t column, int64_t row, int64_t width,
                   int64_t height, uint8_t* validity);
} // namespace

int ReadFieldBlock(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                   int64_t row, int64_t width, int64_t height, uint32_t type, void* dataPtr,
                   uint8_t* validity)
{
    if (raster.closed)
        return HostResult::RasterClosed;
    if (field >= raster.fields.size())
        return HostResult::InvalidArgument;
    RasterField& f = raster.fields[field];
    if (IsColumnBand(f, band))
    {
        GdalErrorScope errors;
        return ReadColumnBand(raster, field, level, band, column, row, width, height, type, dataPtr,
                              validity);
    }
    const int rc =
        ReadDatasetBlock(f, f.dataset, level, band, column, row, width, height, type, dataPtr, validity);
    return rc || level != 0 ? rc : ReadTakenMarks(f, band, column, row, width, height, validity);
}

int ReadDatasetBlock(const RasterField& f, GDALDataset* ds, int32_t level, uint32_t band, int64_t column,
                     int64_t row, int64_t width, int64_t height, uint32_t type, void* dataPtr,
                     uint8_t* validity, TileStore* tiles, uint32_t field)
{
    GdalErrorScope errors;
    if (band >= uint32_t(f.bandCount))
        return HostResult::InvalidArgument;
    int64_t W, H;
    if (!DatasetLevelSize(f, ds, level, W, H))
        return HostResult::InvalidLevel;
    auto* data = static_cast<uint8_t*>(dataPtr);
    uint32_t cellBytes = Types::Bytes(type);
    Window w = Clip(column, row, width, height, W, H);
    if (w.Empty())
        return 0; // everything outside: the caller's zeroed buffers stand
    Placement p = Place(w, width, H, f.flip);

    if (f.image)
    {
        ColourLayout l;
        if (!LayoutOf(type, l))
            return HostResult::DataTypeNotSupported;
        for (int c = 0; c < 4; ++c)
        {
            if (l.offset[c] < 0)
                continue;
            if (c >= f.imageChannels)
            { // no alpha in the file: opaque
                for (int64_t y = 0; y < w.Height(); ++y)
                {
                    uint8_t* d = data + ((w.by + y) * width + w.bx) * l.pixel + l.offset[c];
                    for (int64_t x = 0; x < w.Width(); ++x)
                        d[x * l.pixel] = 255;
                }
                continue;
            }
            GDALRasterBand* b = DatasetBand(ds, c + 1, level);
            if (!b)
                return HostResult::InvalidLevel;
            if (BandIO(b, GF_Read, p, data + p.firstLineOffset * l.pixel + l.offset[c], GDT_Byte, l.pixel,
                       p.lineStep * l.pixel) != CE_None)
                return HostResult::ReadFailed;
        }
        GDALRasterBand* b1 = DatasetBand(ds, 1, level);
        return ReadValidity(b1, p, w, width, validity);
    }

    GDALRasterBand* b = DatasetBand(ds, int(band) + 1, level);
    if (!b)
        return HostResult::InvalidLevel;
    uint32_t readType = (type == Types::RGBA || type == Types::PackedRGBA) ? uint32_t(Types::UInt32) : type;
    GDALDataType bufType = Types::BufferType(readType);
    bool signedTarget = Types::IsSignedByte(readType);
    if (bufType == GDT_Unknown && !signedTarget)
        return HostResult::DataTypeNotSupported;

    if (IsSignedByteBand(f, int(band)) || signedTarget)
    {
        // Signed bytes have no GDAL type here: go through raw bytes or doubles.
        std::vector<uint8_t> raw(static_cast<std::size_t>(w.Width() * w.Height()));
        Placement tp = p;
        tp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
        tp.lineStep = f.flip ? -w.Width() : w.Width();
        std::vector<double> values(raw.size());
        if (IsSignedByteBand(f, int(band)))
        {
            if (BandIO(b, GF_Read, tp, raw.data() + tp.firstLineOffset, GDT_Byte, 1, tp.lineStep) != CE_None)
                return HostResult::ReadFailed;
            for (std::size_t i = 0; i < raw.size(); ++i)
                values[i] = static_cast<int8_t>(raw[i]);
        }
        else if (BandIO(b, GF_Read, tp, values.data() + tp.firstLineOffset, GDT_Float64, 8,
                        tp.lineStep * 8) != CE_None)
        {
            return HostResult::ReadFailed;
        }
        for (int64_t y = 0; y < w.Height(); ++y)
        {
            const double* v = values.data() + y * w.Width();
            uint8_t* d = data + ((w.by + y) * width + w.bx) * cellBytes;
            if (signedTarget)
                for (int64_t x = 0; x < w.Width(); ++x)
                    d[x] = static_cast<uint8_t>(
                        static_cast<int8_t>(std::nearbyint(std::clamp(v[x], -128.0, 127.0))));
            else
                GDALCopyWords64(v, GDT_Float64, 8, d, bufType, int(cellBytes), w.Width());
        }
        return ReadValidity(b, p, w, width, validity);
    }

    if (f.wholeTileReads)
        if (const int direct = ReadTiles(b, p, w, width, data, bufType, validity, f.flip, tiles,
                                         {int64_t(field), level, int64_t(band), 0, 0});
            direct >= 0)
            return direct;
    int64_t px = GDALGetDataTypeSizeBytes(bufType);
    if (BandIO(b, GF_Read, p, data + p.firstLineOffset * px, bufType, px, p.lineStep * px) != CE_None)
        return HostResult::ReadFailed;

    int flags = b->GetMaskFlags();
    double nodata = 0;
    const bool hasNodata = Types::MarkingNodata(b, nodata);
    const GDALDataType storage = b->GetRasterDataType();
    if ((flags & GMF_NODATA) && hasNodata && bufType != storage && HoldsExactly(bufType, storage))
    {
        // Every stored value reached the buffer unchanged, so the cells equal to the stored
        // nodata value are the masked ones: no second read of GDAL's mask band.
        const double stored = StoredNodata(storage, nodata);
        const bool nan = std::isnan(stored);
        switch (bufType)
        {
        case GDT_Float64:
            NodataValidity<double>(reinterpret_cast<double*>(data), validity, w, width, storage, stored, nan);
            return 0;
        case GDT_Float32:
            NodataValidity<float>(reinterpret_cast<float*>(data), validity, w, width, storage, stored, nan);
            return 0;
        case GDT_Int32:
            NodataValidity<int32_t>(reinterpret_cast<int32_t*>(data), validity, w, width, storage, stored,
                                    false);
            return 0;
        case GDT_UInt32:
            NodataValidity<uint32_t>(reinterpret_cast<uint32_t*>(data), validity, w, width, storage, stored,
                                     false);
            return 0;
        case GDT_Int16:
            NodataValidity<int16_t>(reinterpret_cast<int16_t*>(data), validity, w, width, storage, stored,
                                    false);
            return 0;
        case GDT_UInt16:
            NodataValidity<uint16_t>(reinterpret_cast<uint16_t*>(data), validity, w, width, storage, stored,
                                     false);
            return 0;
        default:
            break;
        }
    }
    if ((flags & GMF_NODATA) && hasNodata && bufType == storage)
    {
        // The band's own type: the nodata value as it stores it, compared by GDAL's mask rule.
        const double stored = StoredNodata(storage, nodata);
        const bool nan = std::isnan(nodata);
        switch (bufType)
        {
        case GDT_Float32:
            NodataValidity<float>(reinterpret_cast<float*>(data), validity, w, width, storage, stored, nan);
            return 0;
        case GDT_Float64:
            NodataValidity<double>(reinterpret_cast<double*>(data), validity, w, width, storage, stored, nan);
            return 0;
        case GDT_Byte:
            NodataValidity<uint8_t>(data, validity, w, width, storage, stored, false);
            return 0;
        case GDT_UInt16:
            NodataValidity<uint16_t>(reinterpret_cast<uint16_t*>(data), validity, w, width, storage, stored,
                                     false);
            return 0;
        case GDT_Int16:
            NodataValidity<int16_t>(reinterpret_cast<int16_t*>(data), validity, w, width, storage, stored,
                                    false);
            return 0;
        case GDT_UInt32:
            NodataValidity<uint32_t>(reinterpret_cast<uint32_t*>(data), validity, w, width, storage, stored,
                                     false);
            return 0;
        case GDT_Int32:
            NodataValidity<int32_t>(reinterpret_cast<int32_t*>(data), validity, w, width, storage, stored,
                                    false);
            return 0;
        default:
            break;
        }
    }
    int rc = ReadValidity(b, p, w, width, validity);
    if (rc)
        return rc;
    if (bufType == GDT_Float32)
        ClearNan(reinterpret_cast<float*>(data), validity, w, width);
    if (bufType == GDT_Float64)
        ClearNan(reinterpret_cast<double*>(data), validity, w, width);
    if ((storage == GDT_Float32 || storage == GDT_Float64) && bufType != GDT_Float32 &&
        bufType != GDT_Float64)
    {
        // A NaN cell converts to an ordinary integer: find those cells in the band's own values,
        // so that they stay without value instead of reading as a valid 0.
        std::vector<double> own(static_cast<std::size_t>(w.Width() * w.Height()));
        Placement tp = p;
        tp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
        tp.lineStep = f.flip ? -w.Width() : w.Width();
        if (BandIO(b, GF_Read, tp, own.data() + tp.firstLineOffset, GDT_Float64, 8, tp.lineStep * 8) !=
            CE_None)
            return HostResult::ReadFailed;
        for (int64_t y = 0; y < w.Height(); ++y)
        {
            uint8_t* v = validity + (w.by + y) * width + w.bx;
            const double* o = own.data() + y * w.Width();
            for (int64_t x = 0; x < w.Width(); ++x)
                if (std::isnan(o[x]))
                    v[x] = 0;
        }
    }
    return 0;
}

namespace
{
// The validity of window `w` of a block `width` cells wide, a byte a cell in the window's own rows:
// `valid` where the cell has a value, 0 elsewhere.
std::vector<uint8_t> WindowValidity(const uint8_t* validity, int64_t width, const Window& w, uint8_t valid)
{
    std::vector<uint8_t> m(static_cast<std::size_t>(w.Width() * w.Height()));
    for (int64_t y = 0; y < w.Height(); ++y)
    {
        const uint8_t* v = validity + (w.by + y) * width + w.bx;
        for (int64_t x = 0; x < w.Width(); ++x)
            m[y * w.Width() + x] = v[x] == 1 ? valid : 0;
    }
    return m;
}

// Writes a window's bytes (one a cell, rows from the window's top) into a band of a working file
// of the field, flipped as the field's rows are.
int WriteWindowBytes(GDALRasterBand* band, const RasterField& f, const Placement& p, const Window& w,
                     uint8_t* bytes)
{
    Placement mp = p;
    mp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
    mp.lineStep = f.flip ? -w.Width() : w.Width();
    if (BandIO(band, GF_Write, mp, bytes + mp.firstLineOffset, GDT_Byte, 1, mp.lineStep) != CE_None)
        return HostResult::WriteFailed;
    return 0;
}
} // namespace

namespace
{
// Notes which valid cells of a window hold the band's mark once stored (RasterField::taken): the
// working file is made at the first such cell, and from then on a write of a band that had one
// notes its window whole, so that a window written again forgets what it held before.
int NoteTakenMark(RasterField& f, uint32_t band, const Placement& p, const Window& w, int64_t width,
                  const uint8_t* data, GDALDataType bufType, int64_t cellBytes, const uint8_t* validity,
                  GDALDataType storage, double mark)
{
    const int sb = GDALGetDataTypeSizeBytes(storage);
    uint8_t markStored[16] = {};
    GDALCopyWords(&mark, GDT_Float64, 0, markStored, storage, 0, 1);
    std::vector<uint8_t> flags(static_cast<std::size_t>(w.Width() * w.Height()), 0);
    thread_local std::vector<uint8_t> line;
    line.resize(static_cast<std::size_t>(w.Width() * sb));
    const uint8_t one = 1;
    bool any = false;
    for (int64_t y = 0; y < w.Height(); ++y)
    {
        const int64_t first = (w.by + y) * width + w.bx;
        GDALCopyWords64(data + first * cellBytes, bufType, int(cellBytes), line.data(), storage, sb,
                        w.Width());
        for (int64_t x = 0; x < w.Width(); ++x)
            if (validity[first + x] == 1 &&
                Types::MoveOffNodata(line.data() + x * sb, storage, &one, 1, markStored, false))
            {
                flags[std::size_t(y * w.Width() + x)] = 1;
                any = true;
            }
    }
    if (!any && !f.bandTaken[band])
        return 0;
    if (!f.taken)
    {
        f.taken = CreateWorkingByteFile(f.takenPath, f, int(f.columns), int(f.rows), f.bandCount);
        if (!f.taken)
            return HostResult::WriteFailed;
    }
    f.bandTaken[band] = 1;
    return WriteWindowBytes(f.taken->GetRasterBand(int(band) + 1), f, p, w, flags.data());
}

// A valid cell of a band whose mark it holds reads back as valid while the output is written
// (the writes of a cell cache read a tile before they write it again).
int ReadTakenMarks(const RasterField& f, uint32_t band, int64_t column, int64_t row, int64_t width,
                   int64_t height, uint8_t* validity)
{
    if (!f.taken || band >= f.bandTaken.size() || !f.bandTaken[band])
        return 0;
    const Window w = Clip(column, row, width, height, f.columns, f.rows);
    if (w.Empty())
        return 0;
    Placement mp = Place(w, width, f.rows, f.flip);
    mp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
    mp.lineStep = f.flip ? -w.Width() : w.Width();
    std::vector<uint8_t> flags(static_cast<std::size_t>(w.Width() * w.Height()));
    if (BandIO(f.taken->GetRasterBand(int(band) + 1), GF_Read, mp, flags.data() + mp.firstLineOffset,
               GDT_Byte, 1, mp.lineStep) != CE_None)
        return HostResult::ReadFailed;
    for (int64_t y = 0; y < w.Height(); ++y)
        for (int64_t x = 0; x < w.Width(); ++x)
            if (flags[std::size_t(y * w.Width() + x)])
                validity[(w.by + y) * width + w.bx + x] = 1;
    return 0;
}

// Whether a record of RasterField::sharedMaskTiles holds a cell the bands that wrote it disagree on.
bool TileDisagrees(const RasterField::SharedMaskTile& t, std::size_t cells)
{
    const std::size_t bands = t.written.size();
    for (std::size_t i = 0; i < cells; ++i)
    {
        uint8_t seen = 0;
        for (std::size_t b = 0; b < bands; ++b)
            if (const uint8_t v = t.cells[b * cells + i])
            {
                if (seen && v != seen)
                    return true;
                seen = v;
            }
    }
    return false;
}

// Notes the validity a band wrote into a window of a field whose bands share one mask, and
// compares the tiles every band has now written whole.
void NoteSharedMaskValidity(RasterField& f, uint32_t band, const Window& w, const uint8_t* validity,
                            int64_t width)
{
    const int64_t tw = f.tileWidth, th = f.tileHeight;
    const int64_t across = (f.columns + tw - 1) / tw;
    const std::size_t bands = std::size_t(f.bandCount);
    for (int64_t ty = w.r0 / th; ty * th < w.r1; ++ty)
        for (int64_t tx = w.c0 / tw; tx * tw < w.c1; ++tx)
        {
            const int64_t x0 = tx * tw, y0 = ty * th;
            const int64_t cw = std::min(tw, f.columns - x0), ch = std::min(th, f.rows - y0);
            const std::size_t cells = std::size_t(cw * ch);
            const uint64_t key = uint64_t(ty * across + tx);
            RasterField::SharedMaskTile& t = f.sharedMaskTiles[key];
            if (t.written.empty())
            {
                t.cells.assign(bands * cells, 0);
                t.written.assign(bands, 0);
            }
            uint8_t* own = t.cells.data() + band * cells;
            for (int64_t y = std::max(y0, w.r0); y < std::min(y0 + ch, w.r1); ++y)
            {
                const uint8_t* v = validity + (w.by + y - w.r0) * width + w.bx;
                uint8_t* c = own + (y - y0) * cw - x0;
                for (int64_t x = std::max(x0, w.c0); x < std::min(x0 + cw, w.c1); ++x)
                {
                    t.written[band] += c[x] == 0;
                    c[x] = v[x - w.c0] == 1 ? 2 : 1;
                }
            }
            if (std::all_of(t.written.begin(), t.written.end(), [&](uint32_t n) { return n == cells; }))
            {
                f.bandsDisagree = f.bandsDisagree || TileDisagrees(t, cells);
                f.sharedMaskTiles.erase(key);
            }
        }
}
} // namespace

const char* const kBandsValidityDiffers =
    "The bands' empty cells differ, and the output format keeps one mask for all bands: each band's "
    "empty cells cannot be kept.";

bool BandsValidityDiffers(RasterField& f)
{
    for (const auto& [key, t] : f.sharedMaskTiles)
        f.bandsDisagree =
            f.bandsDisagree || TileDisagrees(t, t.written.empty() ? 0 : t.cells.size() / t.written.size());
    f.sharedMaskTiles.clear();
    return f.bandsDisagree;
}

int WriteFieldBlock(OpenRaster& raster, uint32_t field, uint32_t band, int64_t column, int64_t row,
                    int64_t width, int64_t height, uint32_t type, const void* dataPtr,
                    const uint8_t* validity)
{
    GdalErrorScope errors;
    if (raster.closed)
        return HostResult::RasterClosed;
    if (!raster.writable)
        return HostResult::ReadOnly;
    if (field >= raster.fields.size())
        return HostResult::InvalidArgument;
    RasterField& f = raster.fields[field];
    if (band >= uint32_t(f.bandCount))
        return HostResult::InvalidArgument;
    NoteRasterWrite(raster); // cell caches of other accessors read anew
    const auto* data = static_cast<const uint8_t*>(dataPtr);
    Window w = Clip(column, row, width, height, f.columns, f.rows);
    if (w.Empty())
        return 0; // wholly past the edge: nothing to keep
    WriteClassTableBeforeCells(raster, f);
    Placement p = Place(w, width, f.rows, f.flip);
    uint32_t cellBytes = Types::Bytes(type);

    bool allValid = true;
    for (int64_t y = 0; y < w.Height() && allValid; ++y)
    {
        const uint8_t* v = validity + (w.by + y) * width + w.bx;
        for (int64_t x = 0; x < w.Width(); ++x)
            if (v[x] != 1)
            {
                allValid = false;
                break;
            }
    }

    auto writeMask = [&]() -> int
    {
        // The band's own mask: a per-dataset one is every band's, one of the band's own (a native
        // field of a validity plane per band) keeps that band's validity alone.
        GDALRasterBand* mask = f.dataset->GetRasterBand(int(band) + 1)->GetMaskBand();
        std::vector<uint8_t> m = WindowValidity(validity, width, w, 255);
        // Whole tiles of the mask go past the block cache too, as the values do.
        Window mw = w;
        mw.bx = mw.by = 0;
        if (const int direct =
                WriteWholeTiles(mask, p, mw, w.Width(), m.data(), GDT_Byte, 1, nullptr, nullptr, f.flip);
            direct >= 0)
            return direct;
        Placement mp = p;
        mp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
        mp.lineStep = f.flip ? -w.Width() : w.Width();
        if (BandIO(mask, GF_Write, mp, m.data() + mp.firstLineOffset, GDT_Byte, 1, mp.lineStep) != CE_None)
            return HostResult::WriteFailed;
        return 0;
    };

    if (f.image)
    {
        ColourLayout l;
        if (!LayoutOf(type, l))
            return HostResult::DataTypeNotSupported;
        for (int c = 0; c < f.imageChannels; ++c)
        {
            GDALRasterBand* b = f.dataset->GetRasterBand(c + 1);
            if (l.offset[c] >= 0)
            {
                if (BandIO(b, GF_Write, p,
                           const_cast<uint8_t*>(data) + p.firstLineOffset * l.pixel + l.offset[c], GDT_Byte,
                           l.pixel, p.lineStep * l.pixel) != CE_None)
                    return HostResult::WriteFailed;
            }
            else
            { // a colour without alpha is opaque
                std::vector<uint8_t> opaque(static_cast<std::size_t>(w.Width() * w.Height()), 255);
                Placement op = p;
                op.firstLineOffset = 0;
                op.lineStep = w.Width();
                if (BandIO(b, GF_Write, op, opaque.data(), GDT_Byte, 1, op.lineStep) != CE_None)
                    return HostResult::WriteFailed;
            }
        }
        return writeMask();
    }

    GDALRasterBand* b = f.dataset->GetRasterBand(int(band) + 1);
    // An index band written as RGBA carries little-endian 32-bit indices.
    uint32_t writeType = (type == Types::RGBA || type == Types::PackedRGBA) ? uint32_t(Types::UInt32) : type;
    GDALDataType bufType = Types::BufferType(writeType);
    bool signedSource = Types::IsSignedByte(writeType);
    if (bufType == GDT_Unknown && !signedSource)
        return HostResult::DataTypeNotSupported;
    GDALDataType storage = b->GetRasterDataType();

    int64_t n = w.Width() * w.Height();
    Placement tp = p; // placement in a window-sized temporary
    tp.firstLineOffset = f.flip ? (w.Height() - 1) * w.Width() : 0;
    tp.lineStep = f.flip ? -w.Width() : w.Width();
    double sentinel = f.markEmpty                                   ? f.mark
                      : band < f.nodata.size() && f.hasNodata[band] ? f.nodata[band]
                                                                    : Types::NodataSentinel(storage);
    bool needNodata = (!f.useMask || f.markEmpty) && !allValid;
    f.emptyWritten = f.emptyWritten || !allValid;
    NoteTilesWritten(f, p);
    // A valid cell that holds the mark once stored takes it from the empty cells (see
    // MarkEmptyCellsAtClose); looked for until one is seen.
    bool* markTaken = f.markEmpty && !f.markTaken ? &f.markTaken : nullptr;
    uint8_t markStored[16] = {};
    if (markTaken)
        GDALCopyWords(&f.mark, GDT_Float64, 0, markStored, storage, 0, 1);
    // The sentinel must survive the trip through the caller's type, else go through doubles.
    bool sentinelFits = false;
    std::vector<uint8_t> sentinelBytes;
    if (needNodata && bufType != GDT_Unknown && !GDALDataTypeIsComplex(bufType))
    {
        sentinelBytes.resize(GDALGetDataTypeSizeBytes(bufType));
        GDALCopyWords(&sentinel, GDT_Float64, 0, sentinelBytes.data(), bufType, 0, 1);
        double back = 0;
        GDALCopyWords(sentinelBytes.data(), bufType, 0, &back, GDT_Float64, 0, 1);
        sentinelFits = back == sentinel || (std::isnan(back) && std::isnan(sentinel));
    }

    // A band whose nodata value only marks empty cells (RasterField::markOnly) keeps a valid cell
    // that holds it; the cell is noted, and the close settles the mark.
    const bool markOnly = band < f.markOnly.size() && f.markOnly[band] && !f.useMask && !f.markEmpty &&
                          !signedSource && bufType != GDT_Unknown && !GDALDataTypeIsComplex(bufType) &&
                          Types::IsPlainNumber(storage);
    if (markOnly)
        if (const int rc =
                NoteTakenMark(f, band, p, w, width, data, bufType, cellBytes, validity, storage, sentinel))
            return rc;

    // A band that declares a nodata value reads every cell that stores it as empty (GDAL's mask
    // also takes reals within a small tolerance of it): a valid result that rounds or is held onto
    // it (a filter's negative sums on a Byte band whose nodata is 0, a sum clamped to an Int16
    // band's -32768, a mean of -10000 and -9998 under nodata -9999) moves to the nearest value
    // that GDAL reads as a value. Fields whose close settles the mark (f.markEmpty) keep such a
    // result as it is and find another mark instead.
    if (!markOnly && !f.useMask && !f.markEmpty && band < f.hasNodata.size() && f.hasNodata[band] &&
        !std::isnan(sentinel) && !IsSignedByteBand(f, int(band)) && !signedSource && bufType != GDT_Unknown &&
        !GDALDataTypeIsComplex(bufType) && Types::IsPlainNumber(storage))
    {
        uint8_t nodataStored[16] = {};
        GDALCopyWords(&sentinel, GDT_Float64, 0, nodataStored, storage, 0, 1);
        const int sb = GDALGetDataTypeSizeBytes(storage);
        bool holds = false;
        thread_local std::vector<uint8_t> line;
        line.resize(static_cast<std::size_t>(w.Width() * sb));
        for (int64_t y = 0; y < w.Height() && !holds; ++y)
        {
            const int64_t first = (w.by + y) * width + w.bx;
            GDALCopyWords64(data + first * cellBytes, bufType, int(cellBytes), line.data(), storage, sb,
                            w.Width());
            holds =
                Types::MoveOffNodata(line.data(), storage, validity + first, w.Width(), nodataStored, false);
        }
        if (holds)
        {
            // Rare: the window goes through the band's own type, where the cells are moved.
            std::vector<uint8_t> stored(static_cast<std::size_t>(n * sb));
            for (int64_t y = 0; y < w.Height(); ++y)
            {
                const int64_t first = (w.by + y) * width + w.bx;
                uint8_t* cells = stored.data() + y * w.Width() * sb;
                GDALCopyWords64(data + first * cellBytes, bufType, int(cellBytes), cells, storage, sb,
                                w.Width());
                const uint8_t* v = validity + first;
                Types::MoveOffNodata(cells, storage, v, w.Width(), nodataStored, true);
                for (int64_t x = 0; x < w.Width(); ++x)
                    if (v[x] != 1)
                        std::memcpy(cells + x * sb, nodataStored, static_cast<std::size_t>(sb));
            }
            if (BandIO(b, GF_Write, tp, stored.data() + tp.firstLineOffset * sb, storage, sb,
                       tp.lineStep * sb) != CE_None)
                return HostResult::WriteFailed;
            return 0;
        }
    }

    if (IsSignedByteBand(f, int(band)) || signedSource || (needNodata && !sentinelFits))
    {
        // Signed bytes have no GDAL type here, and some sentinels no place in the caller's type:
        // convert the window through doubles.
        std::vector<double> values(static_cast<std::size_t>(n));
        for (int64_t y = 0; y < w.Height(); ++y)
        {
            const uint8_t* s = data + ((w.by + y) * width + w.bx) * cellBytes;
            double* d = values.data() + y * w.Width();
            if (signedSource)
                for (int64_t x = 0; x < w.Width(); ++x)
                    d[x] = static_cast<int8_t>(s[x]);
            else
                GDALCopyWords64(s, bufType, int(cellBytes), d, GDT_Float64, 8, w.Width());
            const uint8_t* v = validity + (w.by + y) * width + w.bx;
            if (markTaken && !*markTaken)
                *markTaken = LineHoldsMark(reinterpret_cast<const uint8_t*>(d), GDT_Float64, 8, v, w.Width(),
                                           storage, markStored);
            if (needNodata)
                for (int64_t x = 0; x < w.Width(); ++x)
                    if (v[x] != 1)
                        d[x] = sentinel;
        }

        CPLErr err;
        if (IsSignedByteBand(f, int(band)))
        {
            std::vector<uint8_t> raw(values.size());
            for (std::size_t i = 0; i < raw.size(); ++i)
                raw[i] = static_cast<uint8_t>(
                    static_cast<int8_t>(std::nearbyint(std::clamp(values[i], -128.0, 127.0))));
            err = BandIO(b, GF_Write, tp, raw.data() + tp.firstLineOffset, GDT_Byte, 1, tp.lineStep);
        }
        else
        {
            err =
                BandIO(b, GF_Write, tp, values.data() + tp.firstLineOffset, GDT_Float64, 8, tp.lineStep * 8);
        }
        if (err != CE_None)
            return HostResult::WriteFailed;
    }
    else if (const int direct =
                 WriteWholeTiles(b, p, w, width, data, bufType, cellBytes, validity,
                                 needNodata ? sentinelBytes.data() : nullptr, f.flip, markStored, markTaken);
             direct != -1)
    {
        if (direct)
            return direct;
    }
    else
    {
        for (int64_t y = 0; markTaken && !*markTaken && y < w.Height(); ++y)
        {
            const int64_t first = (w.by + y) * width + w.bx;
            *markTaken = LineHoldsMark(data + first * cellBytes, bufType, cellBytes, validity + first,
                                       w.Width(), storage, markStored);
        }
        if (needNodata)
        {
            // Same type: copy the window and put the sentinel into the cells without value.
            int64_t px = cellBytes;
            std::vector<uint8_t> tmp(static_cast<std::size_t>(n * px));
            for (int64_t y = 0; y < w.Height(); ++y)
            {
                uint8_t* d = tmp.data() + y * w.Width() * px;
                std::memcpy(d, data + ((w.by + y) * width + w.bx) * px,
                            static_cast<std::size_t>(w.Width() * px));
                const uint8_t* v = validity + (w.by + y) * width + w.bx;
                for (int64_t x = 0; x < w.Width(); ++x)
                    if (v[x] != 1)
                        std::memcpy(d + x * px, sentinelBytes.data(), static_cast<std::size_t>(px));
            }
            if (BandIO(b, GF_Write, tp, tmp.data() + tp.firstLineOffset * px, bufType, px,
                       tp.lineStep * px) != CE_None)
                return HostResult::WriteFailed;
        }
        else
        {
            int64_t px = GDALGetDataTypeSizeBytes(bufType);
            if (BandIO(b, GF_Write, p, const_cast<uint8_t*>(data) + p.firstLineOffset * px, bufType, px,
                       p.lineStep * px) != CE_None)
                return HostResult::WriteFailed;
        }
    }
    if (f.validity)
    {
        // The band's own validity, kept beside the cells (see RasterField::bandMarks).
        std::vector<uint8_t> m = WindowValidity(validity, width, w, 1);
        if (const int rc = WriteWindowBytes(f.validity->GetRasterBand(int(band) + 1), f, p, w, m.data()))
            return rc;
    }
    if (f.useMask && f.bandCount > 1 && (f.dataset->GetRasterBand(1)->GetMaskFlags() & GMF_PER_DATASET))
        NoteSharedMaskValidity(f, band, w, validity, width);
    return f.useMask ? writeMask() : 0;
}

} // namespace KXHost
