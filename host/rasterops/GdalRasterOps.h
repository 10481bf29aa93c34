// The GDAL-backed IRasterOps object, declared once and defined family by family in RasterOps*.cpp:
// argument checks, handle look-ups and locking around the GDAL work.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/Resampler.h"
#include "host/rasterops/Trackers.h"

// Keeps a function out of the optimiser's interprocedural work, so that a call to it stays a
// plain call; clang (the fuzz build) knows only the weaker noinline.
#if defined(__clang__)
#define KX_NO_IPA __attribute__((noinline))
#else
// GCC's noipa rules out more than inlining: the compiler may neither clone the function nor draw
// conclusions in the caller from what its body does.
#define KX_NO_IPA __attribute__((noipa))
#endif

namespace KXHost::Ops
{

// 2^31 = 2147483648 cells, one more than an int32 can hold, hence the 64-bit type. The limit is
// inclusive: a block of exactly this many cells passes ValidBlockSize.
inline constexpr int64_t kMaxBlockCells = int64_t(1) << 31;

// Compares the files behind the names rather than the text, so a relative path, a symbolic link or
// a hard link to the same file counts as equal.
inline bool SameFile(const std::string& a, const std::string& b)
{
    // With an error code passed in, equivalent reports a failure there instead of throwing; a path
    // that cannot be examined then answers false, the same as two different files.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Everything an operation on one field of an open raster needs, found and locked.
struct FieldScope
{
    // Declared before `lock` on purpose: members are destroyed in reverse order, so the mutex is
    // unlocked before this reference goes. The other way round, dropping the last reference would
    // destroy a mutex that is still locked.
    std::shared_ptr<OpenRaster> raster;
    // Held until the scope object goes, also when rc reports a closed raster or a bad field index.
    // It owns nothing when the id was not found.
    std::unique_lock<std::mutex> lock;
    // Points into the raster's field vector, so it may be used only while this scope lives. It
    // stays null whenever rc is not 0.
    RasterField* field = nullptr;
    // 0 when the field was found, else the HostResult code to hand back. The constructor cannot
    // return it, so callers must test it before they touch `field`.
    int rc = 0;

    // Goes from id to raster to lock to field and stops at the first failure, leaving its code in
    // rc. The mutex is not recursive: a thread that holds one scope must not make a second on the
    // same raster.
    FieldScope(uint32_t rasterId, uint32_t fieldIndex)
    {
        // The shared reference keeps the raster object alive even if another thread removes the
        // handle between this look-up and the lock below.
        raster = HostState::Instance().Get<OpenRaster>(rasterId, HandleKind::Raster);
        if (!raster)
        {
            rc = HostResult::UnknownId;
            return;
        }
        lock = std::unique_lock<std::mutex>(raster->mutex);
        // Tested only once the lock is held: another thread may close the raster while this one
        // waits for the mutex, so a test made earlier could be out of date by now.
        if (raster->closed)
        {
            rc = HostResult::RasterClosed;
        }
        else if (fieldIndex >= raster->fields.size())
        {
            // Indexes count from 0: a raster with 2 fields takes 0 and 1 and refuses 2. A raster
            // without fields refuses every index.
            rc = HostResult::InvalidArgument;
        }
        else
        {
            field = &raster->fields[fieldIndex];
        }
    }
};

// Geometry of a field at a level.
struct LevelGrid
{
    // The origin is the lower-left corner of the field, as in RasterField, and the cell sizes are
    // those of the level. Nothing here is initialised, so the values mean something only after
    // GridAt has returned 0.
    double originX, originY, cellX, cellY;
    int64_t columns, rows;
};

// Fills `g` from the field's own geometry and the size of the level. It takes no lock and does not
// check `field`, so the caller must already hold the raster's lock and have checked the index, as
// FieldScope does.
inline int GridAt(OpenRaster& raster, uint32_t field, int32_t level, LevelGrid& g)
{
    const RasterField& f = raster.fields[field];
    // LevelSize writes the level's columns and rows straight into `g`, and the divisions below
    // need them. On failure the origin and cell sizes are left unset.
    if (!raster.LevelSize(field, level, g.columns, g.rows))
        return HostResult::InvalidLevel;
    // Every level covers the same ground as the field itself, so the corner does not move; only
    // the cell size changes.
    g.originX = f.originX;
    g.originY = f.originY;
    // Full width divided by the level's columns, not a doubling per level, since overview sizes
    // are rounded. With 1001 columns of 10 units and an overview of 501, the cell is 10010 / 501,
    // about 19.98; a plain 20 would make the level 10 units too wide. The casts keep the division
    // from being an integer one.
    g.cellX = f.cellX * double(f.columns) / double(g.columns);
    g.cellY = f.cellY * double(f.rows) / double(g.rows);
    return 0;
}

// A cell position within a millionth of a cell of a cell edge is on that edge: coordinates typed
// as decimals (6.1 on a 1/120-degree grid) land a rounding error beside the edge they name.
inline double SnapToEdge(double v)
{
    // The nearest whole number is an edge on either side: 731.9999999999 and 732.0000000001 both
    // give 732. How a tie at .5 rounds does not matter, as it is far outside the tolerance below.
    double r = std::nearbyint(v);
    // A value further off comes back unchanged: 731.99 stays 731.99. NaN fails the comparison and
    // is returned as NaN.
    return std::fabs(v - r) < 1e-6 ? r : v;
}

// The index of the cell that holds a position. 6.1 degrees at 120 cells a degree may come out as
// 731.9999999999; a bare floor would give cell 731, the snap first gives 732.
inline int64_t SnapFloor(double v)
{
    // floor, not the cast alone, since a cast rounds towards zero: -0.25 must give cell -1, not 0.
    // The value must be finite and within the int64 range, as the conversion is undefined outside
    // it.
    return int64_t(std::floor(SnapToEdge(v)));
}

// Refuses empty and negative sizes, blocks of more than kMaxBlockCells cells and a cell size of 0
// bytes. The limit counts cells, not bytes: 2^31 cells of 8 bytes pass and take 16 GiB, so sizes
// in bytes need 64-bit arithmetic.
inline bool ValidBlockSize(int64_t width, int64_t height, uint32_t bytes)
{
    // Each side is bounded before the two are multiplied, and && stops at the first failure, so
    // the product is at most 2^31 * 2^31 = 2^62 and cannot overflow an int64. The order of the
    // tests matters.
    return width > 0 && height > 0 && width <= kMaxBlockCells && height <= kMaxBlockCells &&
           width * height <= kMaxBlockCells && bytes > 0;
}

// Keeps no raster in the object: apart from objectId_, ids lead to objects in the process-wide
// HostState, whichever object is asked. Inside the class the name OpenRaster means the method, so
// the struct has to be written KXHost::OpenRaster there.
class CGdalRasterOps final : public IRasterOps
{
public:
    CGdalRasterOps();
    ~CGdalRasterOps() override;

    // --- rasters -------------------------------------------------------------------------

    int OpenRaster(const char16_t* path, uint32_t* rasterId, int32_t accessMode, int32_t) override;
    int CreateRaster(uint32_t* rasterId, const char16_t* path, const char16_t* driver, uint32_t infoId,
                     int32_t accessMode, int32_t) override;
    int ReadCellValue(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, void** value,
                      uint32_t* dataType, uint32_t* size) override;
    int CloseRaster(uint32_t rasterId, RasterCloseFlags flags, int32_t) override;

    // --- cells ---------------------------------------------------------------------------

    int OpenCellReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t, int32_t level,
                       bool) override;
    // Takes no level, unlike the reader: the write path (WriteFieldBlock) has none either, so
    // cells are written to the field itself.
    int OpenCellWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool) override;
    // A typed cell read: without a lock when the cell lies in a tile this thread read lately
    // through the accessor (RasterOpsAccess.cpp). ReadCellMissed goes on where the tile read
    // last does not answer (same arguments: the lock-free path ends in a plain jump).
    template <class T, uint32_t type>
    bool ReadCellAs(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, T* value, bool* valid);
    // Keep the parameters the same as those of ReadCellAs, in type and order; a change to one
    // alone means arguments have to be moved before the call and the plain jump is lost.
    template <class T, uint32_t type>
    KX_NO_IPA bool ReadCellMissed(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, T* value,
                                  bool* valid);
    // A virtual function cannot be a template, so the interface has one entry per cell type, and
    // ReadCellAs takes the type as a template argument. The bool returned is apart from the flag
    // behind the last pointer, which tells whether the cell has a value.
    bool ReadCellInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, int8_t* v, bool* ok) override;
    bool ReadCellUInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, uint8_t* v, bool* ok) override;
    bool ReadCellInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, int16_t* v, bool* ok) override;
    bool ReadCellUInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, uint16_t* v, bool* ok) override;
    bool ReadCellInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, int32_t* v, bool* ok) override;
    bool ReadCellUInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, uint32_t* v, bool* ok) override;
    bool ReadCellInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, int64_t* v, bool* ok) override;
    bool ReadCellUInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, uint64_t* v, bool* ok) override;
    bool ReadCellFloat(uint32_t a, uint32_t b, int64_t c, int64_t r, float* v, bool* ok) override;
    bool ReadCellDouble(uint32_t a, uint32_t b, int64_t c, int64_t r, double* v, bool* ok) override;
    int WriteCellUInt16(uint32_t w, uint32_t b, int64_t c, int64_t r, uint16_t v, bool valid) override;
    int WriteCellDouble(uint32_t w, uint32_t b, int64_t c, int64_t r, double v, bool valid) override;
    // Every handle removal moves g_releaseOrWriteCount, so a release also makes other threads look
    // up the accessors they remember again, not just the one released.
    int ReleaseCellAccessor(uint32_t id) override;

    // --- blocks --------------------------------------------------------------------------

    int OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t,
                        int32_t level, bool) override;
    int OpenBlockWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool) override;
    int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                  int64_t height, void** data, uint8_t** validity, uint32_t dataType) override;
    // A block write moves g_releaseOrWriteCount, which is one count for the whole process. Small
    // writes mixed with single-cell reads therefore push those reads off their lock-free path,
    // even when they read another raster.
    int WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                   int64_t height, const void* data, const uint8_t* validity, uint32_t dataType) override;
    // Serves readers and writers alike, as both are block accessors told apart by a flag. The kind
    // passed on makes an id of another family, say a cell accessor, answer UnknownId.
    int ReleaseBlockAccessor(uint32_t id) override { return ReleaseHandle(id, HandleKind::BlockAccessor); }

    // --- sequential write iterator -------------------------------------------------------

    int OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool) override;
    int GetSeqWriteTileSize(uint32_t id, uint32_t* w, uint32_t* h) override;
    // WriteSeqTile takes no position, so the seek has to come first: the iterator keeps the tile
    // and the factor of the last seek, and starts at position -1, on no tile.
    int SeekSeqWriteTile(uint32_t id, int64_t tileColumn, int64_t tileRow, uint32_t blockFactor) override;
    int WriteSeqTile(uint32_t id, uint32_t band, const void* data, const uint8_t* validity,
                     uint32_t dataType) override;
    int ReleaseSeqWriteIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::SeqWrite); }

    // --- sequential read iterator --------------------------------------------------------

    int OpenSeqReadIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t, int64_t,
                            int32_t level, bool) override;
    // A new iterator stands at -1, before its first tile, so this is called once before the first
    // index, size or read, and then once for each further tile.
    int NextSeqReadTile(uint32_t id) override { return NextTile(id, HandleKind::SeqRead); }
    int GetSeqReadTileIndex(uint32_t id, int64_t* c, int64_t* r) override;
    int GetSeqReadTileSize(uint32_t id, uint32_t* w, uint32_t* h) override;
    int ReadSeqTile(uint32_t id, void** data, uint8_t** validity, uint32_t dataType, uint32_t band) override;
    int ReleaseSeqReadIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::SeqRead); }

    // --- random tile iterator ------------------------------------------------------------

    int OpenRandomTileIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t, int64_t,
                               int32_t level) override;
    // Same stepping as the sequential reads, but the tiles come in the order stored in
    // TileIterator::order. This family has no read of its own; it only tells which tile is next
    // and how large it is.
    int NextRandomTile(uint32_t id) override { return NextTile(id, HandleKind::Random); }
    int GetRandomTileIndex(uint32_t id, int64_t* c, int64_t* r) override;
    int GetRandomTileSize(uint32_t id, uint32_t* w, uint32_t* h) override;
    int ReleaseRandomTileIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::Random); }

    // --- descriptions --------------------------------------------------------------------

    int CreateRasterInfoFromFile(const char16_t* path, uint32_t* infoId, int32_t) override;
    int CreateRasterInfoFromRaster(uint32_t rasterId, uint32_t* infoId, int32_t) override;
    int GetRasterInfo(uint32_t infoId, RasterInfo** info) override;
    int GetFieldCount(uint32_t infoId, uint32_t* count) override;
    int GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info) override;
    int GetBandCount(uint32_t infoId, uint32_t field, uint32_t* count) override;
    int GetBandInfo(uint32_t infoId, uint32_t field, uint32_t band, BandInfo** info) override;
    int CreateRasterInfo(uint32_t* infoId, double originX, double originY, double cellSizeX, double cellSizeY,
                         int64_t columns, int64_t rows, const char16_t* coordSysClause,
                         uint32_t fieldCount) override;
    int CreateEmptyRasterInfo(uint32_t* infoId) override;
    int DefineField(uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name, int32_t codec,
                    int32_t level, uint32_t bandCount) override;
    int DefineBand(uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name, uint32_t dataType,
                   bool flag) override;
    int RemoveField(uint32_t infoId, uint32_t field) override;
    int RemoveBand(uint32_t infoId, uint32_t field, uint32_t band) override;
    int SetFieldCount(uint32_t infoId, uint32_t count) override;
    int SetBandCount(uint32_t infoId, uint32_t field, uint32_t count) override;
    int SetFieldGroupCount(uint32_t infoId, uint32_t field, uint32_t count) override;
    int ResetClassTable(uint32_t infoId, uint32_t field) override;
    int AddClassTableColumn(uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name,
                            uint32_t dataType, uint32_t) override;

    // --- statistics ----------------------------------------------------------------------

    int GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                          BandStatistics** statistics, int32_t mode, bool, int32_t binCount,
                          int32_t) override;
    // The record handed out is freed with FreeStatistics, not FreeBuffer: records given out are
    // listed in StatisticsRecords.
    int ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, int64_t,
                              int64_t, BandStatistics** statistics, int32_t mode, int32_t, int32_t) override;

    // --- drivers and data types ----------------------------------------------------------

    int GetDriverInfo(const char* driverName, DriverInfo* info) override;
    uint32_t GetDataTypeBits(uint32_t dataType) override { return Types::Bits(dataType); }
    int GetRasterDriverInfo(uint32_t rasterId, DriverInfo* info) override;
    uint32_t GetDataTypeBytes(uint32_t dataType) override { return Types::Bytes(dataType); }

    // --- open-raster queries -------------------------------------------------------------

    int GetRasterFieldCount(uint32_t rasterId, uint32_t* count) override;
    int GetRasterFieldType(uint32_t rasterId, uint32_t field, int32_t* type) override;
    int GetRasterBandCount(uint32_t rasterId, uint32_t field, uint32_t* count) override;
    int GetRasterBandDataType(uint32_t rasterId, uint32_t field, uint32_t band, uint32_t* dataType) override;
    int GetRasterBandKind(uint32_t rasterId, uint32_t field, uint32_t band, int32_t* kind) override;
    // Returns the setting itself rather than a result code, so a caller cannot tell an unknown id
    // from one of the two answers.
    bool GetSkipUnreadableCells(uint32_t rasterId) override;
    int GetColourFileName(uint32_t rasterId, char16_t** name) override;
    int GetRasterFileList(uint32_t rasterId, std::vector<std::u16string>* files) override;
    int ListRasterFiles(const char16_t* path, std::vector<std::u16string>* files) override;
    int ListRasterFileSet(const char16_t* path, uint32_t kinds, const std::vector<std::u16string>& asked,
                          RasterFileSet* out) override;
    int WriteRelocatedRasterFile(const char16_t* source, const char16_t* destination,
                                 const char16_t* written) override;
    // This member hides the free function KXHost::CompareRasterCopy, which takes native strings;
    // code inside the class must qualify the name to reach it.
    int CompareRasterCopy(const char16_t* original, const char16_t* copy) override;
    int CheckReadingWhereItLands(const std::vector<std::u16string>& temporaries,
                                 const std::vector<std::u16string>& finals,
                                 const std::vector<std::u16string>& leaving, std::u16string* why) override;

    // --- geometry ------------------------------------------------------------------------

    int GetCellSize(uint32_t rasterId, uint32_t field, int32_t level, double* cx, double* cy) override;
    int GetOrigin(uint32_t rasterId, uint32_t field, int32_t level, double* x, double* y) override;
    int GetCellExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0, int64_t* c1,
                      int64_t* r1) override;
    int GetCellOffset(uint32_t outRasterId, uint32_t outField, uint32_t inRasterId, uint32_t inField,
                      int64_t* dc, int64_t* dr) override;
    int AdjustWorldOrigin(uint32_t rasterId, uint32_t field, double* x, double* y) override;
    int ConvertCell(uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId, uint32_t dstField,
                    int64_t column, int64_t row, int64_t* dstColumn, int64_t* dstRow) override;
    int CellToGridCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t c, int64_t r, int64_t* gc,
                       int64_t* gr) override;
    int GridCellToCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t gc, int64_t gr, int64_t* c,
                       int64_t* r) override;
    int CellToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r, double* x,
                    double* y) override;
    int WorldToCell(uint32_t rasterId, uint32_t field, int32_t level, double x, double y, double* c,
                    double* r) override;
    int CellOriginToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r, double* x,
                          double* y) override;
    int GetGridExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0, int64_t* c1,
                      int64_t* r1) override;
    int GetRasterSize(uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns,
                      int64_t* rows) override;
    int GetLevelRange(uint32_t rasterId, uint32_t field, int32_t* first, int32_t* last) override;

    // --- memory --------------------------------------------------------------------------

    int AllocateBuffer(void** buffer, uint64_t size) override;
    int FreeBuffer(void* buffer) override;
    // Text is freed as an ordinary host buffer, so a string handed to callers must be allocated
    // through the host's buffers, not with new or malloc.
    int FreeString(char16_t* text) override { return FreeBuffer(text); }
    int FreeStatistics(BandStatistics* statistics) override;
    // Drops the handle table's reference only. A call that still holds the description through the
    // pointer from Info can finish with it.
    int ReleaseInfo(uint32_t infoId) override { return ReleaseHandle(infoId, HandleKind::Info); }

    // --- resampling ----------------------------------------------------------------------

    int CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t srcBand,
                            uint32_t dstRasterId, uint32_t dstField, uint32_t, int32_t method, int32_t,
                            int32_t, bool) override;
    int CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                             uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t, int32_t,
                             bool) override;
    bool ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width, int64_t height,
                            void** data, uint8_t** validity, uint32_t dataType, uint32_t blockFactor,
                            const uint64_t* srcBands, const uint64_t*) override;
    int ReleaseResampler(uint32_t id) override { return ReleaseHandle(id, HandleKind::Resampler); }
    int AssumeCoordSys(uint32_t rasterId, const char16_t* clause) override;

    // --- class tables --------------------------------------------------------------------

    int GetClassTableColumnCount(uint32_t rasterId, uint32_t field, uint32_t* count) override;
    int GetClassTableColumnType(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* type) override;
    int GetClassTableColumnKind(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* kind) override;
    int GetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t* count) override;
    int ReadClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record, void** value,
                           uint32_t* type, uint32_t* size) override;
    // The count may not pass kMaxClassTableRecords, 1 << 24 = 16777216, the same bound that holds
    // for a count read from a file.
    int SetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t count) override;
    // For a GeoTIFF output, set the colours before the first cells are written: the table is
    // stored at that point (WriteClassTableBeforeCells), and the first tile fixes the photometric
    // tag.
    int WriteClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                            const void* value, uint32_t type, uint32_t size) override;
    int FindClassTableColumn(uint32_t rasterId, uint32_t field, uint32_t kind, uint32_t* column) override;
    // A text column has no band, and a packed colour column has three or four, of which the first
    // is meant. With one own band 0 and the columns number, text, red-green-blue, the number is
    // band 1 and the colour starts at band 2.
    int GetClassTableColumnBand(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* band) override;

    // --- trackers ------------------------------------------------------------------------

    int32_t CreateTracker(int32_t, bool) override { return Trackers::Create(objectId_); }
    VORT::User::CProcessTracker* GetTracker(int32_t id) override;
    // Passes 0 in place of an object id, so the tracker is not tied to this object.
    int32_t CreateApplicationTracker() override { return Trackers::Create(0); }
    int ReleaseTracker(int32_t id) override { return Trackers::Release(id); }
    // Takes no resampler id, so ask right after the read that failed.
    int LastResampledReadFailure() override;

private:
    static HostState& H() { return HostState::Instance(); }
    // Statistics records handed out and not yet freed.
    static std::mutex& StatisticsMutex();
    // One set for all objects of the class; hold StatisticsMutex for every look-up, insertion and
    // removal.
    static std::set<BandStatistics*>& StatisticsRecords();
    // Our own pass over the band's blocks: GDAL's statistics would write side files.
    int Statistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, BandStatistics** out,
                   int32_t mode, int32_t binCount);
    // Keep the returned pointer for as long as the description is used: it is what holds the
    // object when another thread releases the id.
    std::shared_ptr<RasterDescription> Info(uint32_t id);
    // A bare pointer that keeps nothing alive: it is good only until the field is removed or the
    // description released.
    FieldDescription* Field(uint32_t infoId, uint32_t field);
    // Bands are held by unique_ptr, so those that stay keep their address when the vector grows,
    // while those cut off are destroyed.
    static void ResizeBands(FieldDescription& f, uint32_t count);
    // GridAt for callers that have only an id. The result is plain numbers, so it stays usable
    // after the raster has been unlocked or closed.
    int GridOf(uint32_t rasterId, uint32_t field, int32_t level, LevelGrid& g);
    // Runs `f` on the level's grid only if there is one. On failure `f` is not called, so whatever
    // it would have written stays as the caller left it.
    template <class F> int WithGrid(uint32_t rasterId, uint32_t field, int32_t level, F&& f)
    {
        LevelGrid g;
        int rc = GridOf(rasterId, field, level, g);
        // `g` is uninitialised up to here and must not reach `f` unless it was filled.
        if (rc)
            return rc;
        // Whatever `f` returns is dropped and the answer is 0, so it suits conversions that cannot
        // fail once the grid is known.
        f(g);
        return 0;
    }
    // The kind under which the handle is stored must be the one the matching release names, or the
    // id can never be released through it.
    int OpenAccessor(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level, bool writer,
                     HandleKind kind);
    int ReadBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row, int64_t width,
                    int64_t height, void** data, uint8_t** validity, uint32_t type);
    int WriteBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row, int64_t width,
                     int64_t height, const void* data, const uint8_t* validity, uint32_t type);
    // `value` points to one cell in the layout of `type`; nothing checks the two against each
    // other at compile time, so the caller must pass the matching code.
    int WriteCell(uint32_t writerId, uint32_t band, int64_t column, int64_t row, const void* value,
                  uint32_t type, bool valid);
    // The cell accessor of an id without touching the handle table while this thread asked for
    // the same id last and no handle was released since (single-cell calls come in millions).
    static const BlockAccessor* CellAccessorOf(uint32_t id);
    // A typed cell read through the accessor's tile cache under the raster's lock; the tile it
    // came from is pinned for this thread's later reads. bandType is type << 32 | band.
    static bool ReadCellLocked(uint32_t id, uint64_t bandType, int64_t column, int64_t row, void* value,
                               bool* valid);
    static int ReadCellOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row, uint32_t type,
                          void* value, uint8_t* valid);
    int OpenIterator(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level, HandleKind kind);
    // The kind is part of the look-up: a random iterator's id given to the sequential call is not
    // found, although both are TileIterator objects.
    int NextTile(uint32_t id, HandleKind kind);
    int TileIndex(uint32_t id, HandleKind kind, int64_t* c, int64_t* r);
    int TileSize(uint32_t id, HandleKind kind, uint32_t* w, uint32_t* h);
    // Releases a handle of the kind; an id that is not one answers UnknownId.
    static int ReleaseHandle(uint32_t id, HandleKind kind);
    int MakeResampler(uint32_t* id, uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId,
                      uint32_t dstField, int32_t method, int32_t fixedBand);
    // Names this object to Trackers::Create as the owner of the trackers it makes.
    uint64_t objectId_;
};

} // namespace KXHost::Ops
