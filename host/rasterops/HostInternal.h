// Inner workings of the GDAL-backed host layer: process-wide handle tables, the open-raster
// and description objects, data-type rules and GDAL error capture.
#pragma once

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include <atomic>
#include <cstdint>
#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/IRasterOps.h"
#include "vort/container/KXRASDataType.h"

namespace KXHost
{

class CellCache;

// ---------------------------------------------------------------------------------------------
// Text at the GDAL boundary (GDAL speaks UTF-8).
std::string ToUtf8(const char16_t* text);
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
// File names are bytes: a path as the file system takes it ("" for a wide path that names no
// file) and back, every byte kept (see VORT::File::ToNativePath).
std::string ToNativePath(const char16_t* path);
// The path GDAL opens an input raster by: the native path, or for a member of a ZIP archive
// addressed through the archive (".../maps.zip/sub/a.tif", which names no file of its own) the
// archive's virtual path ("/vsizip/.../maps.zip/sub/a.tif"). Archive members are read-only.
std::string InputRasterPath(const char16_t* path);
std::u16string FromNativePath(const std::string& path);
void CopyText(char16_t* dst, std::size_t capacity, const std::u16string& text);
std::u16string ReadText(const char16_t* src, std::size_t capacity);

// ---------------------------------------------------------------------------------------------
// Captures every GDAL message raised on this thread while alive, so nothing reaches stderr.
class GdalErrorScope
{
public:
    GdalErrorScope();
    ~GdalErrorScope();
    GdalErrorScope(const GdalErrorScope&) = delete;
    GdalErrorScope& operator=(const GdalErrorScope&) = delete;

    bool HadFailure() const { return failures_ > 0; }
    // Whether GDAL met the end of the file or an I/O error reading it, even where it only warned
    // and went on without what it could not read (a tag of a cut-off GeoTIFF).
    bool HadReadError() const { return readErrors_ > 0; }
    const std::string& LastMessage() const { return lastMessage_; }
    void Reset()
    {
        failures_ = 0;
        lastMessage_.clear();
    }

private:
    static void CPL_STDCALL Handler(CPLErr level, CPLErrorNum number, const char* message);
    int failures_ = 0;
    int readErrors_ = 0;
    std::string lastMessage_;
};

void EnsureGdal(); // registers the drivers once per process

// Memory that could not be had on this thread (a host buffer, or GDAL's own): noted where it
// happens, taken (and cleared) by the call that reports why it failed.
void NoteOutOfMemory();
bool TakeOutOfMemory();

// ---------------------------------------------------------------------------------------------
// Data types.
namespace Types
{
using namespace KXRASDataTypes; // the codes, written Types::Real32 here

uint32_t Bits(uint32_t type);
uint32_t Bytes(uint32_t type);
// The GDAL buffer type that holds values of this code unchanged, GDT_Unknown when none does.
GDALDataType BufferType(uint32_t type);
bool IsSignedByte(uint32_t type);
// Whether a GDAL band holds signed bytes: a Byte band that says PIXELTYPE=SIGNEDBYTE (GDAL reads
// its cells as unsigned all the same, -1 as 255).
bool IsSignedByteBand(GDALRasterBand* band);
// Rows y .. y + h - 1 of a band read as doubles, signed bytes as the signed values they hold.
bool ReadValues(GDALRasterBand* band, int y, int w, int h, double* values);
bool IsColour(uint32_t type); // 109-112
// The storage type of a band written with this code; GDT_Unknown when it cannot be stored.
GDALDataType StorageType(uint32_t type);
// The code of a GDAL band as read back (signed bytes through PIXELTYPE, NBITS).
uint32_t FromGdalBand(GDALRasterBand* band);
// The lowest value of a type, used as nodata of the Continuous bands the host writes.
double NodataSentinel(GDALDataType type);
// The integer types of 8 to 32 bits and the two real types: those whose cells a double holds
// exactly and whose values the host compares in their own type (no 64-bit integers, no complex).
bool IsPlainNumber(GDALDataType type);
// A band's nodata value as GDAL's readers take it: false when the band has none, or declares one
// that its type cannot hold (a Byte band's -1 or 300, an Int16 band's 40000), which marks no cell.
bool MarkingNodata(GDALRasterBand* band, double& value);
// Whether GDAL's nodata mask reads a cell stored as `S` as the band's nodata value (`nodata`, as
// the band stores it): the one rule by which every read of the host, and every write that keeps a
// valid cell off the mark, tells an empty cell. Integers when equal; reals also within GDAL's
// tolerance, computed as GDALNoDataMaskBand does, in the stored type (Float32 in single
// precision): two steps of single precision relative to the sum of the two, so that a nodata
// value written rounded ("-3.40282e+38" for the lowest float) still marks the cells that hold the
// type's lowest value. NaN cells are not matched here (the host reads them empty apart).
template <class S> inline bool MaskedAsNodata(S value, S nodata)
{
    if constexpr (std::is_integral_v<S>)
        return value == nodata;
    else
        return ARE_REAL_EQUAL(value, nodata);
}
// Whether a valid cell among `n` cells stored in the plain type `storage` reads in GDAL as the
// band's nodata value (`stored`, its bytes): equal to it, or for reals within GDAL's tolerance
// (two steps of single precision). With `move`, every such cell is moved to the nearest value
// that GDAL reads as a value, as GDAL's warper moves its results: integers one lower, the lowest
// value one higher; reals the first value upwards past the tolerance, downwards from the largest.
// Cells without value (validity not 1) are left alone.
bool MoveOffNodata(uint8_t* cells, GDALDataType storage, const uint8_t* validity, int64_t n,
                   const uint8_t* stored, bool move);
// Gives a band its nodata value: 64-bit integer bands through GDAL's own 64-bit setters (a double
// there is refused or stored as a text that reads back as another number), the value brought
// into the type's range.
CPLErr SetNodata(GDALRasterBand* band, double value);
// The nodata value of a 64-bit integer band exactly, as the bits of its int64 or uint64; false
// for other bands and bands without one.
bool ExactInt64Nodata(GDALRasterBand* band, uint64_t& bits);
// Converts one value between codes (numbers through double, colours between their layouts);
// false when no conversion exists.
bool ConvertValue(uint32_t srcType, const uint8_t* src, uint32_t srcSize, uint32_t dstType,
                  std::vector<uint8_t>& dst);
} // namespace Types

// ---------------------------------------------------------------------------------------------
// A class table held in memory: definition plus records of typed cells.
struct ClassTableCell
{
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};
// The most records a class table may have: what a caller may ask for and what a file may state.
constexpr uint32_t kMaxClassTableRecords = 1u << 24;
struct ClassTable
{
    std::u16string name;
    std::vector<ClassTableColumnDef> columns;
    std::vector<std::vector<ClassTableCell>> records; // [record][column]
};

// ---------------------------------------------------------------------------------------------
// A description (info id).
struct FieldDescription
{
    FieldInfo info{};
    std::vector<std::unique_ptr<BandInfo>> bands;
};
struct RasterDescription
{
    RasterInfo info{};
    std::vector<std::unique_ptr<FieldDescription>> fields;
};
void InitFieldInfo(FieldInfo& info);
void InitBandInfo(BandInfo& info, uint32_t index);
void InitRasterInfo(RasterInfo& info);

// A band that shows a class-table column (see ColumnBands below).
struct ColumnBand
{
    uint32_t column = 0;
    int channel = -1; // -1: the column's value; 0..3: red, green, blue, alpha of a colour
    uint32_t type = 0;
};

// ---------------------------------------------------------------------------------------------
// What the writes made of a tile of an output (RasterField::tilesWritten).
constexpr uint8_t kTileUntouched = 0, kTileInPart = 1, kTileWhole = 2;

// One field of an open raster: a GDAL dataset seen with row 0 in the south.
struct RasterField
{
    GDALDataset* dataset = nullptr; // owned by the raster
    int32_t fieldType = RasterFieldContinuous;
    bool image = false;    // one packed band over 3 or 4 Byte GDAL bands
    int imageChannels = 0; // 3 or 4
    int bandCount = 0;     // bands as the system sees them
    std::vector<uint32_t> bandTypes;
    std::vector<std::u16string> bandNames;
    std::vector<int32_t> unitCodes;
    // GDAL's band transform and unit text per band (scale 1, offset 0 and "" for none): see
    // BandInfo::transformState.
    std::vector<double> scales, offsets;
    std::vector<std::u16string> unitNames;
    std::vector<uint8_t> hasNodata; // per band: the file marks cells without value by a value
    std::vector<double> nodata;
    int64_t columns = 0, rows = 0;
    double originX = 0, originY = 0, cellX = 1, cellY = 1; // lower-left corner
    bool flip = true; // north-up file: system row r is GDAL line rows-1-r
    uint32_t tileWidth = 512, tileHeight = 512;
    std::u16string name;
    int32_t codec = -1, level = 0;
    bool perBandValidity = true;
    bool useMask = false; // outputs: validity lives in a per-dataset mask
    // Outputs whose empty cells live in the mask mark them with a value too (`mark`), which
    // becomes the bands' nodata value at close unless a valid cell took it (see
    // MarkEmptyCellsAtClose). Written under the raster's lock.
    bool markEmpty = false;
    double mark = 0;
    bool markTaken = false; // a valid cell was written holding the mark
    // Outputs of several bands whose empty cells may lie in different places (bands that do not
    // all carry one nodata value): a per-dataset mask could keep one band's empty cells only, so
    // there is none; each band's empty cells hold the mark, declared the bands' nodata value, and
    // the writes keep every band's validity in a file of their own beside the output
    // (`validity`, one Byte band per band, removed at close), from which the close finds the
    // empty cells again when a valid cell took the mark (see MarkEmptyCellsAtClose).
    bool bandMarks = false;
    // With bandMarks: the mark each band would keep were it alone (its own nodata value when it
    // has one the type stores, else the mark).
    std::vector<double> ownMarks;
    // With bandMarks, an output copied at close into a format that keeps a nodata value per band
    // (set by the close before the marks are settled): where no value is free in every band, each
    // band's empty cells take a value free in that band alone (`apartMarks`, `apartMarked` the
    // bands that have empty cells), declared on the copy only (the staging file keeps one value
    // for all bands, so it declares none), and the type stays as it is.
    bool marksApartOnCopy = false;
    std::vector<double> apartMarks;
    std::vector<uint8_t> apartMarked;
    GDALDataset* validity = nullptr;
    std::string validityPath;
    // Bands whose nodata value only marks empty cells for want of one of their own (the type's
    // usual value, given to bands of a format that marks empty cells by a value when the caller's
    // cells carry none): a valid cell that holds it keeps its value and is noted in `taken` (one
    // Byte band per band, 1 where a valid cell holds the band's mark), a working file made at the
    // first such cell (`bandTaken`: the bands that had one); the close settles each such band's
    // mark (SettleImposedMarks).
    std::vector<uint8_t> markOnly, bandTaken;
    GDALDataset* taken = nullptr;
    std::string takenPath;
    int32_t fileCodec = -1, fileLevel = 0; // the codec the file is written with (a rewrite keeps it)
    bool emptyWritten = false;             // a cell was written without value
    // What the writes made of each of the file's tiles (kTileUntouched, kTileInPart, kTileWhole,
    // GDAL's tile order from the north-west), and how many no write touched or covered whole: the
    // close learns whether a cell is empty from them and reads the mask of the tiles written in
    // part alone, when no cell was written without value.
    std::vector<uint8_t> tilesWritten;
    uint64_t tilesUntouched = 0, tilesNotWhole = 0;
    // Reads of whole tiles go to the driver tile by tile, past GDAL's block cache (inputs of GDAL
    // drivers whose tiles hold one band each; see ReadDatasetBlock).
    bool wholeTileReads = false;
    // Outputs of several bands that keep one mask for all of them (a per-dataset mask): each
    // band's writes set the mask, so bands whose empty cells differ would all read as the last
    // one written. The validity each band wrote is kept per tile of the file until every band has
    // written every cell of it, then compared (`bandsDisagree`, refused at close); a tile's record
    // holds a byte per band and cell (0 not written, 1 empty, 2 valid) and each band's count of
    // cells written.
    struct SharedMaskTile
    {
        std::vector<uint8_t> cells;
        std::vector<uint32_t> written;
    };
    std::unordered_map<uint64_t, SharedMaskTile> sharedMaskTiles;
    bool bandsDisagree = false;
    ClassTable classTable;
    bool classTableDirty = false;
    // The column bands as last derived from the class table's columns (ColumnBands keeps it).
    mutable std::vector<ColumnBand> columnBands;
    mutable std::size_t columnBandsFor = ~std::size_t(0); // column count they were derived for
};

// Extra datasets opened on the file of a read-only raster, one per reader at a time, so that block
// reads on several threads go on at once instead of queueing for the raster's lock: a GDAL
// dataset must not be used by two threads at a time, but each dataset here is only ever lent to
// one. Opened on demand with the open flags and driver of the raster's own dataset, at most
// `limit` per field; closed with the raster (one that is lent then closes when it comes back).
// Allocates without value-initialising: a vector of it grows without writing zeros into memory
// that is overwritten at once (a decoded tile).
template <class T> struct DefaultInitAllocator : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
// Buffers of decoded tiles from 256 KiB up live in slabs of 2 MiB-aligned memory that the system
// may back with huge pages (TileBytes.cpp): a tile is written by the codec (or the file read) and
// then read by several blocks, and with 4 KiB pages those copies into and out of tiles spread
// over the store's many megabytes cost more in page walks and faults than the copying itself.
// Smaller buffers come from the heap.
void* TakeTileBytes(std::size_t bytes);
void GiveTileBytes(void* buffer, std::size_t bytes);
template <class T> struct TileAllocator : DefaultInitAllocator<T>
{
    template <class U> struct rebind
    {
        using other = TileAllocator<U>;
    };
    TileAllocator() = default;
    template <class U> TileAllocator(const TileAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(TakeTileBytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { GiveTileBytes(p, n * sizeof(T)); }
    template <class U> bool operator==(const TileAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const TileAllocator<U>&) const noexcept { return false; }
};
using RawBytes = std::vector<uint8_t, TileAllocator<uint8_t>>;

// Decoded tiles of a read-only raster, shared by its readers. A window that cuts tiles (a block
// with a halo, a resampler's source window) takes them from here, so that a tile next to several
// blocks is decoded once instead of once by every reader that touches it. Bounded by bytes; the
// least recently asked tiles go first, and a tile in use stays alive until its reader is done.
class TileStore
{
public:
    struct Tile
    {
        std::mutex mutex; // held while the tile is decoded
        bool ready = false;
        RawBytes values, mask; // decoded straight into: never cleared first
        // Readers holding the tile: taken under the store's lock, given back in release order.
        // The store hands a dropped tile's buffers to the next tile only once none holds it,
        // read in acquire order, so that every reader's last read of them comes first.
        std::atomic<uint32_t> holders{0};
    };
    // A tile as a reader holds it: the hold is taken when this is made (under the store's lock)
    // and given back when this goes.
    class Held
    {
    public:
        Held() = default;
        explicit Held(std::shared_ptr<Tile> tile) : tile_(std::move(tile))
        {
            if (tile_)
                tile_->holders.fetch_add(1, std::memory_order_relaxed);
        }
        Held(Held&& other) noexcept = default;
        Held& operator=(Held&& other) noexcept
        {
            if (this != &other)
            {
                Release();
                tile_ = std::move(other.tile_);
            }
            return *this;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { Release(); }
        Tile* operator->() const { return tile_.get(); }
        explicit operator bool() const { return tile_ != nullptr; }

    private:
        void Release()
        {
            if (tile_)
                tile_->holders.fetch_sub(1, std::memory_order_release);
            tile_.reset();
        }
        std::shared_ptr<Tile> tile_;
    };
    using Key = std::array<int64_t, 5>; // field, level, band, tile column, tile line

    TileStore() = default;
    ~TileStore();
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    // The tile under `key`, made empty (not ready) when absent. `bytes` is what the tile holds
    // once decoded; `budget` what the store may hold for the reads now going on (kept between
    // a floor and a ceiling; 0 keeps the store at its floor). All the stores of the process
    // together hold at most AllStoresBytes: past it, a store keeps only the tile just asked for,
    // so that a run over many rasters (a merge of hundreds of inputs) holds no more decoded tiles
    // than a run over a few.
    Held Get(const Key& key, std::size_t bytes, std::size_t budget);
    // A tile that could not be decoded is dropped, so that the next read tries again.
    void Forget(const Key& key);
    // Tiles decoded from the file by reads past GDAL's block cache (into a store or straight
    // into a reader's buffer), in every raster since the process began.
    static uint64_t Decoded();
    static void CountDecoded();
    // The floor of every store's budget (16 MiB); tests lower it to see the budget at work on
    // small rasters. Returns the floor before.
    static std::size_t SetFloor(std::size_t bytes);
    // What the stores of the process hold together (tiles and their spare buffers), and the most
    // they may.
    static std::size_t HeldByAll();
    static constexpr std::size_t kAllStoresBytes = std::size_t(256) << 20;

private:
    struct Entry
    {
        Key key;
        std::shared_ptr<Tile> tile;
        std::size_t bytes;
    };
    struct Spare
    {
        RawBytes values, mask;
    };
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::size_t spareBytes_ = 0;
    std::list<Entry> order_; // most recently asked first
    std::map<Key, std::list<Entry>::iterator> index_;
    std::vector<Spare> spares_; // buffers of dropped tiles, for the next tiles to decode into
};

// Which file a path names (device, inode, size, modification time), so that a file opened again
// by its name (a reader of the pool, a resampler's own dataset) is known to be the one the raster
// was opened from: a file put in its place during a run is never read as if it were the same.
struct FileIdentity
{
    bool known = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0; // bytes; nanoseconds
    static FileIdentity Of(const std::string& path);
    bool operator==(const FileIdentity& o) const
    {
        return known == o.known && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified;
    }
    // True when the path still names this file (or the file was not known: a subdataset's name).
    bool Names(const std::string& path) const { return !known || Of(path) == *this; }
};

class ReaderPool
{
public:
    struct Source
    {
        FileIdentity identity; // of `name`, when it is the raster's own file
        std::string name;      // what GDAL opened the field from (the path or a subdataset's name)
        std::string driver;    // the driver that opened it
        unsigned openFlags = 0;
        int columns = 0, rows = 0;
        std::vector<GDALDataType> bandTypes; // the reader must see the same bands
    };
    ReaderPool(std::vector<Source> sources, int limit);
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // A dataset of the field for the caller alone until Return; null when none can be had (all
    // lent, or the file no longer opens as it did): the caller then reads under the raster's lock.
    // `closed` says the raster has been closed.
    GDALDataset* Borrow(uint32_t field, bool& closed);
    void Return(uint32_t field, GDALDataset* dataset);
    // The raster closes: idle datasets close now, lent ones when they come back.
    void Close();
    // Datasets open now (lent or idle), for tests.
    int OpenCount();
    // The decoded tiles the readers share.
    TileStore& Tiles() { return tiles_; }

private:
    struct Field
    {
        Source source;
        std::vector<GDALDataset*> idle;
        int open = 0;
        bool failed = false; // a reader did not open as the raster's own dataset did
    };
    std::mutex mutex_;
    bool closed_ = false;
    int limit_ = 1;
    std::vector<Field> fields_;
    TileStore tiles_;
};

// Starts the kernel writing an output's file while the workers still compute, so that the flush
// at close (which must reach the disk before the file takes its final name) finds little left.
class Writeback
{
public:
    Writeback() = default;
    ~Writeback();
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    // Follows the file at `path` from now on; without a descriptor nothing is started early.
    void Follow(const std::string& path);
    // `bytes` more were handed to the file's writer; any thread, outside the raster's lock.
    void Written(uint64_t bytes);

private:
    int fd_ = -1;
    std::atomic<uint64_t> pending_{0};
};

struct OpenRaster
{
    std::mutex mutex;      // a GDAL dataset must not be used by two threads at a time
    std::string path;      // UTF-8
    FileIdentity identity; // of the file at `path` when it was opened (read-only rasters)
    std::string driverName;
    bool writable = false;
    bool closed = false;
    std::u16string title;
    std::u16string clause;
    uint32_t coordSysSource = 0; // RememberSpatialRef's token of the file's spatial reference
    std::vector<RasterField> fields;
    std::string temporaryPath; // outputs: the name written under until the raster is closed whole
    // Inputs: every file GDAL read the raster from (its header, side files ...). Outputs: the final
    // names of the files it will write, the main file first.
    std::vector<std::string> files;
    // Moves on with every write of cells (and at close); cell readers compare it without the lock.
    std::atomic<uint64_t> writeGeneration{0};
    bool copyAtClose = false; // outputs of copy drivers: a staging GeoTIFF, copied at close
    // Outputs of copy drivers written in place (WritesInPlace): the private folder beside the
    // output holding the driver's own file, under the output's own name; empty otherwise.
    std::string inPlaceFolder;
    CPLStringList copyOptions;        // the copy's creation options: the codec asked, in its names
    std::vector<std::string> inputFiles; // outputs: files of the rasters open as inputs when closing
    std::string closeFailure;         // why the close failed, where the host can say more than its code
    std::string closeWarning;         // what a close that succeeded changed of the output (its type)
    bool skipUnreadableCells = false; // the setting when the raster was opened
    std::vector<std::weak_ptr<CellCache>> cellCaches; // of the cell accessors on this raster
    // Read-only rasters of GDAL's drivers: datasets lent to block reads (ReadFieldBlockShared).
    // Set when the raster is opened, before any other thread sees it; null when reads queue.
    std::unique_ptr<ReaderPool> readers;
    Writeback writeback; // outputs written straight to their file
    ~OpenRaster();

    // Overview of a field's band at a level (level <= 0 is the band itself); null when missing.
    GDALRasterBand* GdalBand(uint32_t field, int gdalBandIndex, int32_t level) const;
    bool LevelSize(uint32_t field, int32_t level, int64_t& columns, int64_t& rows) const;
};

// ---------------------------------------------------------------------------------------------
// Accessors and iterators.
struct BlockAccessor
{
    std::shared_ptr<OpenRaster> raster;
    uint32_t field = 0;
    int32_t level = 0;
    bool writer = false;
    std::shared_ptr<CellCache> cells = nullptr; // cell accessors: their tile cache
};

struct TileIterator
{
    std::shared_ptr<OpenRaster> raster;
    uint32_t field = 0;
    int32_t level = 0;
    int64_t tileColumns = 0, tileRows = 0;
    uint32_t tileWidth = 0, tileHeight = 0;
    int64_t position = -1;    // index of the current tile, -1 before the first
    uint32_t blockFactor = 1; // sequential writers: the factor of the last seek
    bool random = false;
    bool writer = false;
    std::vector<int64_t> order; // random iterators: tile numbers in visiting order
    int64_t CurrentColumn() const;
    int64_t CurrentRow() const;
};

struct Resampler; // Resampler.cpp

// Stores a field's class table (and its colours as the GDAL colour table) in the dataset now and
// marks it clean. Rasters.cpp.
void WriteClassTable(RasterField& f);
// Before the first cells of a field reach its file: a GeoTIFF fixes its photometric tag with the
// first tile written, so a palette set only at close would be refused then. Does nothing for the
// native drivers or a clean table.
void WriteClassTableBeforeCells(OpenRaster& raster, RasterField& f);
// The colour of record r (red, green, blue, alpha 255 unless a packed colour carries one), from
// its packed colour or its channel columns; false when the record has none. Rasters.cpp.
bool RecordColour(const ClassTable& table, std::size_t r, GDALColorEntry& e);
bool HasColourColumn(const ClassTable& table);

// What other programs see of a Classified field's classes through GDAL (GdalClassTables.cpp).
// Our own table (the layer's metadata) stays what the host reads back; these only show it.
//
// The class table as a GDAL raster attribute table: its columns in their order, a colour as the
// three columns "Red", "Green" and "Blue" with GDAL's colour usages, the label column with the
// name usage, then "Index" with the MinMax usage, the cell value each record stands for (a cell
// holds its record's number). `labels` gets each record's label for the band's category names,
// or stays empty when no column holds texts.
void GdalClassTableOf(const ClassTable& table, GDALDefaultRasterAttributeTable& rat,
                      std::vector<std::string>& labels);
// Gives the field's first band that attribute table and those category names; false when GDAL
// refused them or the table has more than kMaxGdalClassRecords records (the close then expects
// no side file). GDAL builds the whole side file in memory, about 1.4 KB a record and 20 us to
// write it: 65536 records cost some 90 MB and a second, a million would take over a gigabyte,
// and no program shows that many classes as a legend anyway.
constexpr std::size_t kMaxGdalClassRecords = 65536;
bool WriteGdalClassTable(RasterField& f);
// Whether a Classified field of this output shows its classes through GDAL: a GeoTIFF written in
// place (GDAL keeps the attribute table in the file's ".aux.xml"). The native drivers store their
// class tables themselves, and copy drivers take no Classified field. Not while GDAL_PAM_ENABLED
// turns GDAL's side files off.
bool ShowsClassesThroughGdal(const OpenRaster& raster, const RasterField& f);
// Whether the side file at `path` holds band 1's attribute table whole, with `rows` rows.
bool SideFileHoldsClassTable(const std::string& path, std::size_t rows);

// ---------------------------------------------------------------------------------------------
// Process-wide handle tables. Ids start at 1; 0 and -1 are never issued.
enum class HandleKind
{
    Raster,
    Info,
    BlockAccessor,
    CellAccessor,
    SeqRead,
    SeqWrite,
    Random,
    Resampler
};

// Moves on with every handle removal and every write to a raster (a block write, a close). A
// constant-initialised global rather than a member of the handle table, which is made on first
// use: the cell readers' lock-free path reads it with one load, without a guard or a call. While
// it stands, an accessor looked up before is still in the table and no raster has changed.
extern __attribute__((visibility("hidden"))) std::atomic<uint64_t> g_releaseOrWriteCount;

// Notes a write to the raster (the caller holds its lock): its cell caches read anew, and every
// cell reader's pins stop answering.
inline void NoteRasterWrite(OpenRaster& raster)
{
    ++raster.writeGeneration;
    g_releaseOrWriteCount.fetch_add(1, std::memory_order_release);
}

class HostState
{
public:
    static HostState& Instance();

    uint32_t Add(HandleKind kind, std::shared_ptr<void> object);
    std::shared_ptr<void> Find(uint32_t id, HandleKind kind);
    bool Remove(uint32_t id, HandleKind kind);
    std::vector<std::shared_ptr<OpenRaster>> OpenRasters();

    // Moves on with every removal (and every raster write): an object found while it stays the
    // same is still held by the table (look-ups may be remembered across calls as long as it does
    // not move).
    uint64_t Removals() const { return g_releaseOrWriteCount.load(std::memory_order_acquire); }

    template <class T> std::shared_ptr<T> Get(uint32_t id, HandleKind kind)
    {
        return std::static_pointer_cast<T>(Find(id, kind));
    }

    // Host buffers.
    void* Allocate(std::size_t bytes);
    bool Free(void* buffer);

    // Handles and host buffers not yet released, for tests that check nothing is left behind.
    std::size_t LiveHandles();
    std::size_t LiveBuffers();

private:
    struct Entry
    {
        HandleKind kind;
        std::shared_ptr<void> object;
    };
    std::mutex mutex_;
    uint32_t next_ = 1;
    std::map<uint32_t, Entry> handles_;
    std::mutex bufferMutex_;
    std::unordered_map<void*, std::size_t> buffers_; // each live buffer and its capacity
};

// ---------------------------------------------------------------------------------------------
// Rasters (Rasters.cpp).
// Opens a file as a raster through GDAL. A native container (its signature at the start of the
// file) is opened by the native drivers only, whatever lies beside it: a header, statistics,
// projection or world file of its stem never makes another driver read its bytes as cells.
GDALDataset* OpenGdalRaster(const std::string& path, unsigned flags);
// A raster of `columns` x `rows` cells in GDAL's memory, placed by `geoTransform`: the source of
// the small copies by which a writer is tried before it is trusted with an output. Null when GDAL
// cannot make it.
GDALDataset* CreateTrialRaster(int columns, int rows, int bands, GDALDataType type,
                               const double* geoTransform);
// Which files are a raster's: host/rasterops/files/RasterFileSet.h.
// Whether GDAL reads the raster at `copy` as the one at `original` (IRasterOps::CompareRasterCopy).
int CompareRasterCopy(const std::string& original, const std::string& copy);
int OpenRasterFile(const std::string& path, bool forUpdate, std::shared_ptr<OpenRaster>& out);
int DescribeRaster(OpenRaster& raster, RasterDescription& out);
int CreateRasterFromDescription(const std::string& path, const std::string& driver,
                                const RasterDescription& description, std::shared_ptr<OpenRaster>& out);
// The final names of the files a new output will write or remove, as far as they are known before
// it is written: its main file (and the ".aux.xml" of a GeoTIFF's classes), GDAL's side files of
// each and the files of the raster it replaces. `written` gets the first part. The other files a
// copy format writes are checked when they land (Files::LandOutput).
std::vector<std::string> FilesTouchedByOutput(const OpenRaster& output, std::vector<std::string>& written);
// The stored form of a class table (the layer's metadata domain).
std::string ClassTableToXml(const ClassTable& table);
// Closes a raster. An output is finished and moved onto its final name; stopRequested, when
// given, is asked once the file is complete, and a stop then removes it and answers 20003.
int CloseOpenRaster(OpenRaster& raster, RasterCloseFlags flags,
                    const std::function<bool()>& stopRequested = {});
// An output field whose empty cells live in the mask and hold its mark (RasterField::markEmpty),
// once its cells are written: when a cell is empty, declares a value that no valid cell holds
// (and, in a field of classes, that names no record of its class table) the bands' nodata value,
// the mark itself unless a valid cell took it, else a free value found in the cells and written
// into the empty ones; where the type has none the mask alone marks them. 0, or 21009 when the
// cells cannot be read or written.
int MarkEmptyCellsAtClose(RasterField& f);
// The close of the bands whose nodata value only marks empty cells (RasterField::markOnly) where a
// valid cell took it: with no empty cell the band declares no nodata value; else a value that no
// valid cell holds becomes the mark, written into the empty cells. Where every value of the type
// is a valid cell's, the band is left as it is and listed in `crowded` (0-based): no value of its
// type can mark its empty cells, and the caller stores it in a wider type (the cells holding the
// mark that `taken` does not note being the empty ones).
int SettleImposedMarks(RasterField& f, std::vector<int>& crowded);
// Closes and removes the working file of valid cells holding a mark (RasterField::taken).
void DropTakenFile(RasterField& f);
// Closes and removes a field's file of band validity (RasterField::bandMarks), if it has one.
void DropValidityFile(RasterField& f);
// A working GeoTIFF of one byte a cell beside an output, in the field's tiles (deflate at its
// fastest level, blocks never written left out): a field's band validity or its cells that keep
// a mark. Null when it cannot be created.
GDALDataset* CreateWorkingByteFile(const std::string& path, const RasterField& f, int columns, int rows,
                                   int bands);
// The band's kind: 1 for an image's packed colour or a band coloured red, green, blue or alpha,
// else 0 (a data band).
int32_t BandKindOf(const RasterField& f, uint32_t band);
// Column bands: a Classified or ImagePalette field shows each class-table column whose cells
// are numbers as a read-only band after its own bands, and each packed colour column as three
// or four such bands (red, green, blue and alpha, types 100, 101, 102 and 104), in column
// order; their cells are the column's values looked up by the index band. Text columns have no
// band of their own. They count in the field's bands, descriptions included.
const std::vector<ColumnBand>& ColumnBands(const RasterField& f);
// The first band that carries the column; false for a column without band.
bool ColumnBandOf(const RasterField& f, uint32_t column, uint32_t& band);
uint32_t FieldBandCount(const RasterField& f); // own bands and column bands
bool IsColumnBand(const RasterField& f, uint32_t band);
bool BandExists(const RasterField& f, uint32_t band); // own band or column band
uint32_t BandTypeOf(const RasterField& f, uint32_t band);
int ReadColumnBand(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                   int64_t row, int64_t width, int64_t height, uint32_t type, void* data, uint8_t* validity);
// The "SkipUnreadableCells" raster setting (1 or true): a cell that cannot be read counts as a
// cell without value.
bool SkipUnreadableCellsSetting();

// Blocks (BlockIO.cpp); the caller holds the raster's lock.
int ReadFieldBlock(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                   int64_t row, int64_t width, int64_t height, uint32_t type, void* data, uint8_t* validity);
// The same read of a field's own band from a given dataset of the field (its own, or one of
// its readers); the caller makes sure no other thread uses that dataset meanwhile. Reads
// nothing of the raster but the field's fixed description.
// `tiles`, when given, is the store of decoded tiles the field's readers share (field `field`).
int ReadDatasetBlock(const RasterField& f, GDALDataset* dataset, int32_t level, uint32_t band, int64_t column,
                     int64_t row, int64_t width, int64_t height, uint32_t type, void* data, uint8_t* validity,
                     TileStore* tiles = nullptr, uint32_t field = 0);
// A window of a band (GDAL columns [xoff, xoff + xsize), lines [yoff, yoff + ysize), top down) in
// the band's own type, `xsize` values a line, read tile by tile through a store of decoded tiles
// (`key`'s field, level and band name the band in it) instead of GDAL's block cache: the values
// a plain read of the band gives, without filling the cache. 0, -1 for a window past the band's
// edges, or the host's code of a failed read. With `rowsInFlight` the store keeps the rows of
// tiles that such windows on every core read (see the halo reads), else it stays at its floor.
// With `maskOut` the window of the band's per-dataset mask goes there too (xsize bytes a line), or
// the answer is -1 when the store does not keep that mask with its tiles.
int ReadStoredWindow(GDALRasterBand* band, int xoff, int yoff, int xsize, int ysize, uint8_t* out,
                     TileStore& tiles, TileStore::Key key, bool rowsInFlight = false,
                     uint8_t* maskOut = nullptr);
bool DatasetLevelSize(const RasterField& f, GDALDataset* dataset, int32_t level, int64_t& columns,
                      int64_t& rows);
// A block read without the caller holding the raster's lock: a read-only raster lends the read
// one of its readers, so that reads on several threads proceed at once; other rasters (and
// column bands) are read under the lock. Cells of the window past the field's edge are zero
// without value.
int ReadFieldBlockShared(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                         int64_t row, int64_t width, int64_t height, uint32_t type, void* data,
                         uint8_t* validity);
// Sets up the readers of a raster just opened read-only (nothing for the native drivers, whose
// datasets of one file share one open container): `names` are what each field's dataset was
// opened from, `openFlags` the flags it was opened with.
void SetUpReaders(OpenRaster& raster, const std::vector<std::string>& names, unsigned openFlags);
int WriteFieldBlock(OpenRaster& raster, uint32_t field, uint32_t band, int64_t column, int64_t row,
                    int64_t width, int64_t height, uint32_t type, const void* data, const uint8_t* validity);
// Whether the bands of a field that keeps one mask for all of them wrote different validity for
// a cell (RasterField::sharedMaskTiles); the tiles not yet written by every band are compared
// over the cells written, and the records dropped.
bool BandsValidityDiffers(RasterField& f);
// The close's reason for such a field.
extern const char* const kBandsValidityDiffers;

// Coordinate-system clauses (CoordSysBridge.cpp).
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs);
bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs);
// A file's spatial reference, remembered for the process under a token (one per distinct clause
// and reference; 0 without a reference).
uint32_t RememberSpatialRef(const std::u16string& clause, const OGRSpatialReference* srs);
// The reference remembered under the token when its clause is `clause`; false otherwise (the
// output's system is not the file's, or the token is unknown).
bool RememberedSpatialRef(uint32_t token, const std::u16string& clause, OGRSpatialReference& srs);

} // namespace KXHost
