// The IRasterOps object: argument checks, handle look-ups and locking around the GDAL work.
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

namespace KXHost
{
namespace
{

constexpr int64_t kMaxBlockCells = int64_t(1) << 31;

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Everything an operation on one field of an open raster needs, found and locked.
struct FieldScope
{
    std::shared_ptr<OpenRaster> raster;
    std::unique_lock<std::mutex> lock;
    RasterField* field = nullptr;
    int rc = 0;

    FieldScope(uint32_t rasterId, uint32_t fieldIndex)
    {
        raster = HostState::Instance().Get<OpenRaster>(rasterId, HandleKind::Raster);
        if (!raster)
        {
            rc = HostResult::UnknownId;
            return;
        }
        lock = std::unique_lock<std::mutex>(raster->mutex);
        if (raster->closed)
        {
            rc = HostResult::RasterClosed;
        }
        else if (fieldIndex >= raster->fields.size())
        {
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
    double originX, originY, cellX, cellY;
    int64_t columns, rows;
};

int GridAt(OpenRaster& raster, uint32_t field, int32_t level, LevelGrid& g)
{
    const RasterField& f = raster.fields[field];
    if (!raster.LevelSize(field, level, g.columns, g.rows))
        return HostResult::InvalidLevel;
    g.originX = f.originX;
    g.originY = f.originY;
    g.cellX = f.cellX * double(f.columns) / double(g.columns);
    g.cellY = f.cellY * double(f.rows) / double(g.rows);
    return 0;
}

int64_t SnapFloor(double v)
{
    double r = std::nearbyint(v);
    if (std::fabs(v - r) < 1e-6)
        return int64_t(r);
    return int64_t(std::floor(v));
}

bool ValidBlockSize(int64_t width, int64_t height, uint32_t bytes)
{
    return width > 0 && height > 0 && width <= kMaxBlockCells && height <= kMaxBlockCells &&
           width * height <= kMaxBlockCells && bytes > 0;
}

std::atomic<uint64_t> gNextObject{1};

class CGdalRasterOps final : public IRasterOps
{
public:
    CGdalRasterOps() : objectId_(gNextObject++) { EnsureGdal(); }
    ~CGdalRasterOps() override { Trackers::ReleaseOwnedBy(objectId_); }

    // --- rasters -------------------------------------------------------------------------------

    int OpenRaster(const char16_t* path, uint32_t* rasterId, int32_t accessMode, int32_t) override
    {
        if (!path || !rasterId)
            return HostResult::NullArgument;
        if (accessMode < 1 || accessMode > 2)
            return HostResult::InvalidArgument;
        std::shared_ptr<KXHost::OpenRaster> raster;
        int rc = OpenRasterFile(ToUtf8(path), false, raster);
        if (rc)
            return rc;
        *rasterId = H().Add(HandleKind::Raster, raster);
        return 0;
    }

    int CreateRaster(uint32_t* rasterId, const char16_t* path, const char16_t* driver, uint32_t infoId,
                     int32_t accessMode, int32_t) override
    {
        if (!rasterId || !path || !driver)
            return HostResult::NullArgument;
        if (accessMode < 1 || accessMode > 2)
            return HostResult::InvalidArgument;
        auto desc = H().Get<RasterDescription>(infoId, HandleKind::Info);
        if (!desc)
            return HostResult::UnknownId;
        std::string file = ToUtf8(path);
        // Never overwrite a raster that is open in this process, an input above all.
        for (const auto& open : H().OpenRasters())
            if (SameFile(open->path, file))
                return HostResult::OutputIsOpen;
        std::shared_ptr<KXHost::OpenRaster> raster;
        int rc = CreateRasterFromDescription(file, ToUtf8(driver), *desc, raster);
        if (rc)
            return rc;
        raster->buildLevels = accessMode == 2;
        *rasterId = H().Add(HandleKind::Raster, raster);
        return 0;
    }

    int ReadCellValue(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, void** value,
                      uint32_t* dataType, uint32_t* size) override
    {
        if (!value || !dataType || !size)
            return HostResult::NullArgument;
        auto a = H().Get<BlockAccessor>(accessorId, HandleKind::CellAccessor);
        if (!a)
            return HostResult::UnknownId;
        uint32_t type;
        {
            std::lock_guard<std::mutex> lock(a->raster->mutex);
            if (a->raster->closed)
                return HostResult::RasterClosed;
            const RasterField& f = a->raster->fields[a->field];
            if (band >= uint32_t(f.bandCount))
                return HostResult::InvalidArgument;
            type = f.bandTypes[band];
        }
        uint8_t* validity = nullptr;
        int rc = ReadBlockOf(*a, band, column, row, 1, 1, value, &validity, type);
        if (rc)
            return rc;
        H().Free(validity);
        *dataType = type;
        *size = Types::Bytes(type);
        return 0;
    }

    int CloseRaster(uint32_t rasterId, RasterCloseFlags flags, int32_t) override
    {
        if (rasterId == kNoId)
            return 0; // the failure close of a task that created nothing
        auto raster = H().Get<KXHost::OpenRaster>(rasterId, HandleKind::Raster);
        if (!raster)
            return HostResult::UnknownId;
        int rc;
        {
            std::lock_guard<std::mutex> lock(raster->mutex);
            rc = CloseOpenRaster(*raster, flags);
        }
        H().Remove(rasterId, HandleKind::Raster);
        return rc;
    }

    // --- cells ---------------------------------------------------------------------------------

    int OpenCellReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t, int32_t level,
                       bool) override
    {
        return OpenAccessor(rasterId, readerId, field, level, false, HandleKind::CellAccessor);
    }
    int OpenCellWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool) override
    {
        return OpenAccessor(rasterId, writerId, field, 0, true, HandleKind::CellAccessor);
    }

    template <class T>
    bool ReadCellAs(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, uint32_t type, T* value,
                    bool* valid)
    {
        if (!value || !valid)
            return false;
        auto a = H().Get<BlockAccessor>(accessorId, HandleKind::CellAccessor);
        if (!a)
            return false;
        void* data = nullptr;
        uint8_t* validity = nullptr;
        if (ReadBlockOf(*a, band, column, row, 1, 1, &data, &validity, type))
            return false;
        std::memcpy(value, data, sizeof(T));
        *valid = validity[0] == 1;
        H().Free(data);
        H().Free(validity);
        return true;
    }

    bool ReadCellInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, int8_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Int8, v, ok);
    }
    bool ReadCellUInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, uint8_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::UInt8, v, ok);
    }
    bool ReadCellInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, int16_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Int16, v, ok);
    }
    bool ReadCellUInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, uint16_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::UInt16, v, ok);
    }
    bool ReadCellInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, int32_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Int32, v, ok);
    }
    bool ReadCellUInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, uint32_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::UInt32, v, ok);
    }
    bool ReadCellInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, int64_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Int64, v, ok);
    }
    bool ReadCellUInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, uint64_t* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::UInt64, v, ok);
    }
    bool ReadCellFloat(uint32_t a, uint32_t b, int64_t c, int64_t r, float* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Real32, v, ok);
    }
    bool ReadCellDouble(uint32_t a, uint32_t b, int64_t c, int64_t r, double* v, bool* ok) override
    {
        return ReadCellAs(a, b, c, r, Types::Real64, v, ok);
    }

    int WriteCellUInt16(uint32_t w, uint32_t b, int64_t c, int64_t r, uint16_t v, bool valid) override
    {
        return WriteCell(w, b, c, r, &v, Types::UInt16, valid);
    }
    int WriteCellDouble(uint32_t w, uint32_t b, int64_t c, int64_t r, double v, bool valid) override
    {
        return WriteCell(w, b, c, r, &v, Types::Real64, valid);
    }
    int ReleaseCellAccessor(uint32_t id) override { return ReleaseHandle(id, HandleKind::CellAccessor); }

    // --- blocks --------------------------------------------------------------------------------

    int OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t,
                        int32_t level, bool) override
    {
        return OpenAccessor(rasterId, readerId, field, level, false, HandleKind::BlockAccessor);
    }
    int OpenBlockWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool) override
    {
        return OpenAccessor(rasterId, writerId, field, 0, true, HandleKind::BlockAccessor);
    }

    int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                  int64_t height, void** data, uint8_t** validity, uint32_t dataType) override
    {
        auto a = H().Get<BlockAccessor>(readerId, HandleKind::BlockAccessor);
        if (!a)
            return HostResult::UnknownId;
        return ReadBlockOf(*a, band, column, row, width, height, data, validity, dataType);
    }

    int WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                   int64_t height, const void* data, const uint8_t* validity, uint32_t dataType) override
    {
        auto a = H().Get<BlockAccessor>(writerId, HandleKind::BlockAccessor);
        if (!a)
            return HostResult::UnknownId;
        return WriteBlockOf(*a, band, column, row, width, height, data, validity, dataType);
    }

    int ReleaseBlockAccessor(uint32_t id) override { return ReleaseHandle(id, HandleKind::BlockAccessor); }

    // --- sequential write iterator -------------------------------------------------------------

    int OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool) override
    {
        return OpenIterator(rasterId, iteratorId, field, 0, HandleKind::SeqWrite);
    }
    int GetSeqWriteTileSize(uint32_t id, uint32_t* w, uint32_t* h) override
    {
        return TileSize(id, HandleKind::SeqWrite, w, h);
    }
    int SeekSeqWriteTile(uint32_t id, int64_t tileColumn, int64_t tileRow, uint32_t) override
    {
        auto it = H().Get<TileIterator>(id, HandleKind::SeqWrite);
        if (!it)
            return HostResult::UnknownId;
        if (tileColumn < 0 || tileRow < 0 || tileColumn >= it->tileColumns || tileRow >= it->tileRows)
            return HostResult::InvalidArgument;
        it->position = tileRow * it->tileColumns + tileColumn;
        return 0;
    }
    int WriteSeqTile(uint32_t id, uint32_t band, const void* data, const uint8_t* validity,
                     uint32_t dataType) override
    {
        auto it = H().Get<TileIterator>(id, HandleKind::SeqWrite);
        if (!it)
            return HostResult::UnknownId;
        if (it->position < 0)
            return HostResult::InvalidArgument;
        BlockAccessor a{it->raster, it->field, 0, true};
        return WriteBlockOf(a, band, it->CurrentColumn() * it->tileWidth, it->CurrentRow() * it->tileHeight,
                            it->tileWidth, it->tileHeight, data, validity, dataType);
    }
    int ReleaseSeqWriteIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::SeqWrite); }

    // --- sequential read iterator --------------------------------------------------------------

    int OpenSeqReadIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t, int64_t,
                            int32_t level, bool) override
    {
        return OpenIterator(rasterId, iteratorId, field, level, HandleKind::SeqRead);
    }
    int NextSeqReadTile(uint32_t id) override { return NextTile(id, HandleKind::SeqRead); }
    int GetSeqReadTileIndex(uint32_t id, int64_t* c, int64_t* r) override
    {
        return TileIndex(id, HandleKind::SeqRead, c, r);
    }
    int GetSeqReadTileSize(uint32_t id, uint32_t* w, uint32_t* h) override
    {
        return TileSize(id, HandleKind::SeqRead, w, h);
    }
    int ReadSeqTile(uint32_t id, void** data, uint8_t** validity, uint32_t dataType, uint32_t band) override
    {
        auto it = H().Get<TileIterator>(id, HandleKind::SeqRead);
        if (!it)
            return HostResult::UnknownId;
        if (it->position < 0 || it->position >= it->tileColumns * it->tileRows)
            return HostResult::NoMoreTiles;
        BlockAccessor a{it->raster, it->field, it->level, false};
        return ReadBlockOf(a, band, it->CurrentColumn() * it->tileWidth, it->CurrentRow() * it->tileHeight,
                           it->tileWidth, it->tileHeight, data, validity, dataType);
    }
    int ReleaseSeqReadIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::SeqRead); }

    // --- random tile iterator ------------------------------------------------------------------

    int OpenRandomTileIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t, int64_t,
                               int32_t level) override
    {
        return OpenIterator(rasterId, iteratorId, field, level, HandleKind::Random);
    }
    int NextRandomTile(uint32_t id) override { return NextTile(id, HandleKind::Random); }
    int GetRandomTileIndex(uint32_t id, int64_t* c, int64_t* r) override
    {
        return TileIndex(id, HandleKind::Random, c, r);
    }
    int GetRandomTileSize(uint32_t id, uint32_t* w, uint32_t* h) override
    {
        return TileSize(id, HandleKind::Random, w, h);
    }
    int ReleaseRandomTileIterator(uint32_t id) override { return ReleaseHandle(id, HandleKind::Random); }

    // --- descriptions --------------------------------------------------------------------------

    int CreateRasterInfoFromFile(const char16_t* path, uint32_t* infoId, int32_t) override
    {
        if (!path || !infoId)
            return HostResult::NullArgument;
        std::shared_ptr<KXHost::OpenRaster> raster;
        int rc = OpenRasterFile(ToUtf8(path), false, raster);
        if (rc)
            return rc;
        auto desc = std::make_shared<RasterDescription>();
        rc = DescribeRaster(*raster, *desc);
        {
            std::lock_guard<std::mutex> lock(raster->mutex);
            CloseOpenRaster(*raster, RasterCloseFlags(RasterCloseFlags::kInput));
        }
        if (rc)
            return rc;
        *infoId = H().Add(HandleKind::Info, desc);
        return 0;
    }

    int CreateRasterInfoFromRaster(uint32_t rasterId, uint32_t* infoId, int32_t) override
    {
        if (!infoId)
            return HostResult::NullArgument;
        FieldScope s(rasterId, 0);
        if (s.rc)
            return s.rc;
        auto desc = std::make_shared<RasterDescription>();
        int rc = DescribeRaster(*s.raster, *desc);
        if (rc)
            return rc;
        *infoId = H().Add(HandleKind::Info, desc);
        return 0;
    }

    int GetRasterInfo(uint32_t infoId, RasterInfo** info) override
    {
        if (!info)
            return HostResult::NullArgument;
        auto d = Info(infoId);
        if (!d)
            return HostResult::UnknownId;
        *info = &d->info;
        return 0;
    }
    int GetFieldCount(uint32_t infoId, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        auto d = Info(infoId);
        if (!d)
            return HostResult::UnknownId;
        *count = uint32_t(d->fields.size());
        return 0;
    }
    int GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info) override
    {
        if (!info)
            return HostResult::NullArgument;
        FieldDescription* f = Field(infoId, field);
        if (!f)
            return HostResult::InvalidArgument;
        *info = &f->info;
        return 0;
    }
    int GetBandCount(uint32_t infoId, uint32_t field, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        FieldDescription* f = Field(infoId, field);
        if (!f)
            return HostResult::InvalidArgument;
        *count = uint32_t(f->bands.size());
        return 0;
    }
    int GetBandInfo(uint32_t infoId, uint32_t field, uint32_t band, BandInfo** info) override
    {
        if (!info)
            return HostResult::NullArgument;
        FieldDescription* f = Field(infoId, field);
        if (!f || band >= f->bands.size())
            return HostResult::InvalidArgument;
        *info = f->bands[band].get();
        return 0;
    }

    int CreateRasterInfo(uint32_t* infoId, double originX, double originY, double cellSizeX, double cellSizeY,
                         int64_t columns, int64_t rows, const char16_t* coordSysClause,
                         uint32_t fieldCount) override
    {
        if (!infoId)
            return HostResult::NullArgument;
        if (!(cellSizeX > 0) || !(cellSizeY > 0) || columns < 0 || rows < 0 || !std::isfinite(originX) ||
            !std::isfinite(originY) || fieldCount > 4096)
            return HostResult::InvalidArgument;
        auto desc = std::make_shared<RasterDescription>();
        InitRasterInfo(desc->info);
        desc->info.columnCount = uint64_t(columns);
        desc->info.rowCount = uint64_t(rows);
        if (coordSysClause)
            CopyText(desc->info.coordSysClause, kRasterTextLength,
                     ReadText(coordSysClause, kRasterTextLength));
        for (uint32_t i = 0; i < fieldCount; ++i)
        {
            auto f = std::make_unique<FieldDescription>();
            InitFieldInfo(f->info);
            f->info.originX = CoordValue{1, originX, 0, 1};
            f->info.originY = CoordValue{1, originY, 0, 1};
            f->info.cellSizeX = CoordValue{1, cellSizeX, 0, 1};
            f->info.cellSizeY = CoordValue{1, cellSizeY, 0, 1};
            f->info.columnCount = columns;
            f->info.rowCount = rows;
            f->info.worldMinX = originX;
            f->info.worldMinY = originY;
            f->info.worldMaxX = originX + double(columns) * cellSizeX;
            f->info.worldMaxY = originY + double(rows) * cellSizeY;
            desc->fields.push_back(std::move(f));
        }
        *infoId = H().Add(HandleKind::Info, desc);
        return 0;
    }

    int CreateEmptyRasterInfo(uint32_t* infoId) override
    {
        if (!infoId)
            return HostResult::NullArgument;
        auto desc = std::make_shared<RasterDescription>();
        InitRasterInfo(desc->info);
        *infoId = H().Add(HandleKind::Info, desc);
        return 0;
    }

    int DefineField(uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name, int32_t codec,
                    int32_t level, uint32_t bandCount) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f || fieldType < 0 || fieldType > 3 || bandCount > 4096)
            return HostResult::InvalidArgument;
        f->info.fieldType = fieldType;
        CopyText(f->info.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
        f->info.nameState = 2;
        f->info.compressionCodec = codec;
        f->info.compressionLevel = level;
        f->info.compressionState = 2;
        ResizeBands(*f, bandCount);
        return 0;
    }

    int DefineBand(uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name, uint32_t dataType,
                   bool flag) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f || band >= f->bands.size())
            return HostResult::InvalidArgument;
        BandInfo& b = *f->bands[band];
        b.flag = flag ? 1 : 0;
        CopyText(b.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
        b.nameState = 2;
        b.dataType = dataType;
        b.secondaryDataType = dataType;
        b.dataTypeState = b.secondaryDataTypeState = 2;
        return 0;
    }

    int RemoveField(uint32_t infoId, uint32_t field) override
    {
        auto d = Info(infoId);
        if (!d)
            return HostResult::UnknownId;
        if (field >= d->fields.size())
            return HostResult::InvalidArgument;
        d->fields.erase(d->fields.begin() + field);
        return 0;
    }
    int RemoveBand(uint32_t infoId, uint32_t field, uint32_t band) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f || band >= f->bands.size())
            return HostResult::InvalidArgument;
        f->bands.erase(f->bands.begin() + band);
        return 0;
    }
    int SetFieldCount(uint32_t infoId, uint32_t count) override
    {
        auto d = Info(infoId);
        if (!d)
            return HostResult::UnknownId;
        if (count > 4096)
            return HostResult::InvalidArgument;
        while (d->fields.size() > count)
            d->fields.pop_back();
        while (d->fields.size() < count)
        {
            auto f = std::make_unique<FieldDescription>();
            InitFieldInfo(f->info);
            d->fields.push_back(std::move(f));
        }
        return 0;
    }
    int SetBandCount(uint32_t infoId, uint32_t field, uint32_t count) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f || count > 4096)
            return HostResult::InvalidArgument;
        ResizeBands(*f, count);
        return 0;
    }
    int SetFieldGroupCount(uint32_t infoId, uint32_t field, uint32_t count) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f)
            return HostResult::InvalidArgument;
        f->info.groupCount = count;
        return 0;
    }
    int ResetClassTable(uint32_t infoId, uint32_t field) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f)
            return HostResult::InvalidArgument;
        f->info.classTableColumnCount = 0;
        std::memset(f->info.classTableColumns, 0, sizeof f->info.classTableColumns);
        return 0;
    }
    int AddClassTableColumn(uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name,
                            uint32_t dataType, uint32_t) override
    {
        FieldDescription* f = Field(infoId, field);
        if (!f)
            return HostResult::InvalidArgument;
        if (f->info.classTableColumnCount >= kMaxClassTableColumns)
            return HostResult::ClassTableInvalid;
        ClassTableColumnDef& c = f->info.classTableColumns[f->info.classTableColumnCount++];
        CopyText(c.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
        c.kind = kind;
        c.dataType = dataType;
        return 0;
    }

    // --- statistics ----------------------------------------------------------------------------

    int GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                          BandStatistics** statistics, int32_t mode, bool, int32_t binCount, int32_t) override
    {
        return Statistics(rasterId, field, band, level, statistics, mode, binCount);
    }
    int ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, int64_t,
                              int64_t, BandStatistics** statistics, int32_t mode, int32_t, int32_t) override
    {
        return Statistics(rasterId, field, band, level, statistics, mode, -1);
    }

    // --- drivers and data types ----------------------------------------------------------------

    int GetDriverInfo(const char* driverName, DriverInfo* info) override
    {
        if (!driverName || !info)
            return HostResult::NullArgument;
        std::string name(driverName, strnlen(driverName, 256));
        DriverInfo filled{};
        if (!FillDriverInfo(name, filled))
            return HostResult::UnknownDriver;
        *info = filled;
        return 0;
    }
    uint32_t GetDataTypeBits(uint32_t dataType) override { return Types::Bits(dataType); }
    int GetRasterDriverInfo(uint32_t rasterId, DriverInfo* info) override
    {
        if (!info)
            return HostResult::NullArgument;
        FieldScope s(rasterId, 0);
        if (s.rc)
            return s.rc;
        DriverInfo filled{};
        if (!FillDriverInfo(s.raster->driverName, filled))
            return HostResult::UnknownDriver;
        *info = filled;
        return 0;
    }
    uint32_t GetDataTypeBytes(uint32_t dataType) override { return Types::Bytes(dataType); }

    // --- open-raster queries -------------------------------------------------------------------

    int GetRasterFieldCount(uint32_t rasterId, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        FieldScope s(rasterId, 0);
        if (s.rc)
            return s.rc;
        *count = uint32_t(s.raster->fields.size());
        return 0;
    }
    int GetRasterFieldType(uint32_t rasterId, uint32_t field, int32_t* type) override
    {
        if (!type)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        *type = s.field->fieldType;
        return 0;
    }
    int GetRasterBandCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        *count = uint32_t(s.field->bandCount);
        return 0;
    }
    int GetRasterBandDataType(uint32_t rasterId, uint32_t field, uint32_t band, uint32_t* dataType) override
    {
        if (!dataType)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (band >= uint32_t(s.field->bandCount))
            return HostResult::InvalidArgument;
        *dataType = s.field->bandTypes[band];
        return 0;
    }
    int GetRasterBandKind(uint32_t rasterId, uint32_t field, uint32_t band, int32_t* kind) override
    {
        if (!kind)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (band >= uint32_t(s.field->bandCount))
            return HostResult::InvalidArgument;
        *kind = 0; // every band the host shows is a data band
        return 0;
    }
    bool GetSkipUnreadableCells(uint32_t) override { return false; }

    int GetColourFileName(uint32_t rasterId, char16_t** name) override
    {
        if (!name)
            return HostResult::NullArgument;
        FieldScope s(rasterId, 0);
        if (s.rc)
            return s.rc;
        // The colour side file sits beside the raster as <base>_<ext>.ghx.
        std::filesystem::path p(s.raster->path);
        std::string ext = p.extension().string();
        if (!ext.empty())
            ext.erase(0, 1);
        std::u16string text = FromUtf8(p.stem().string() + "_" + ext + ".ghx");
        auto* out = static_cast<char16_t*>(H().Allocate((text.size() + 1) * sizeof(char16_t)));
        if (!out)
            return HostResult::OutOfMemory;
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        *name = out;
        return 0;
    }

    int GetRasterFileList(uint32_t rasterId, std::vector<std::u16string>* files) override
    {
        if (!files)
            return HostResult::NullArgument;
        FieldScope s(rasterId, 0);
        if (s.rc)
            return s.rc;
        GdalErrorScope errors;
        std::vector<std::string> seen;
        for (auto& f : s.raster->fields)
        {
            char** list = f.dataset->GetFileList();
            for (char** p = list; p && *p; ++p)
                if (std::find(seen.begin(), seen.end(), *p) == seen.end())
                    seen.push_back(*p);
            CSLDestroy(list);
        }
        if (seen.empty())
            seen.push_back(s.raster->path);
        files->clear();
        for (const auto& f : seen)
            files->push_back(FromUtf8(f));
        return 0;
    }

    // --- geometry ------------------------------------------------------------------------------

    int GetCellSize(uint32_t rasterId, uint32_t field, int32_t level, double* cx, double* cy) override
    {
        if (!cx || !cy)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level, [&](const LevelGrid& g) { *cx = g.cellX, *cy = g.cellY; });
    }
    int GetOrigin(uint32_t rasterId, uint32_t field, int32_t level, double* x, double* y) override
    {
        if (!x || !y)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level, [&](const LevelGrid& g) { *x = g.originX, *y = g.originY; });
    }
    int GetCellExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0, int64_t* c1,
                      int64_t* r1) override
    {
        if (!c0 || !r0 || !c1 || !r1)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level,
                        [&](const LevelGrid& g) { *c0 = 0, *r0 = 0, *c1 = g.columns, *r1 = g.rows; });
    }
    int GetCellOffset(uint32_t outRasterId, uint32_t outField, uint32_t inRasterId, uint32_t inField,
                      int64_t* dc, int64_t* dr) override
    {
        if (!dc || !dr)
            return HostResult::NullArgument;
        LevelGrid out, in;
        int rc = GridOf(outRasterId, outField, 0, out);
        if (!rc)
            rc = GridOf(inRasterId, inField, 0, in);
        if (rc)
            return rc;
        *dc = int64_t(std::llround((in.originX - out.originX) / out.cellX));
        *dr = int64_t(std::llround((in.originY - out.originY) / out.cellY));
        return 0;
    }
    int AdjustWorldOrigin(uint32_t rasterId, uint32_t field, double* x, double* y) override
    {
        if (!x || !y)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, 0, [&](const LevelGrid& g) { *x = g.originX, *y = g.originY; });
    }
    int ConvertCell(uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId, uint32_t dstField,
                    int64_t column, int64_t row, int64_t* dstColumn, int64_t* dstRow) override
    {
        if (!dstColumn || !dstRow)
            return HostResult::NullArgument;
        LevelGrid src, dst;
        int rc = GridOf(srcRasterId, srcField, 0, src);
        if (!rc)
            rc = GridOf(dstRasterId, dstField, 0, dst);
        if (rc)
            return rc;
        double x = src.originX + double(column) * src.cellX;
        double y = src.originY + double(row) * src.cellY;
        *dstColumn = SnapFloor((x - dst.originX) / dst.cellX);
        *dstRow = SnapFloor((y - dst.originY) / dst.cellY);
        return 0;
    }
    int CellToGridCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t c, int64_t r, int64_t* gc,
                       int64_t* gr) override
    {
        if (!gc || !gr)
            return HostResult::NullArgument;
        // The grid index space is the cell space: grid and cell extents coincide.
        return WithGrid(rasterId, field, level, [&](const LevelGrid&) { *gc = c, *gr = r; });
    }
    int GridCellToCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t gc, int64_t gr, int64_t* c,
                       int64_t* r) override
    {
        if (!c || !r)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level, [&](const LevelGrid&) { *c = gc, *r = gr; });
    }
    int CellToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r, double* x,
                    double* y) override
    {
        if (!x || !y)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level,
                        [&](const LevelGrid& g)
                        { *x = g.originX + c * g.cellX, *y = g.originY + r * g.cellY; });
    }
    int WorldToCell(uint32_t rasterId, uint32_t field, int32_t level, double x, double y, double* c,
                    double* r) override
    {
        if (!c || !r)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level,
                        [&](const LevelGrid& g)
                        { *c = (x - g.originX) / g.cellX, *r = (y - g.originY) / g.cellY; });
    }
    int CellOriginToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r, double* x,
                          double* y) override
    {
        return CellToWorld(rasterId, field, level, c, r, x, y);
    }
    int GetGridExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0, int64_t* c1,
                      int64_t* r1) override
    {
        return GetCellExtent(rasterId, field, level, c0, r0, c1, r1);
    }
    int GetRasterSize(uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns,
                      int64_t* rows) override
    {
        if (!columns || !rows)
            return HostResult::NullArgument;
        return WithGrid(rasterId, field, level,
                        [&](const LevelGrid& g) { *columns = g.columns, *rows = g.rows; });
    }
    int GetLevelRange(uint32_t rasterId, uint32_t field, int32_t* first, int32_t* last) override
    {
        if (!first || !last)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        *first = 0;
        *last = s.field->dataset->GetRasterBand(1)->GetOverviewCount();
        return 0;
    }

    // --- memory --------------------------------------------------------------------------------

    int AllocateBuffer(void** buffer, uint64_t size) override
    {
        if (!buffer)
            return HostResult::NullArgument;
        if (size > (uint64_t(1) << 40))
            return HostResult::OutOfMemory;
        void* p = H().Allocate(std::size_t(size));
        if (!p)
            return HostResult::OutOfMemory;
        *buffer = p;
        return 0;
    }
    int FreeBuffer(void* buffer) override
    {
        if (!buffer)
            return HostResult::NullArgument;
        return H().Free(buffer) ? 0 : HostResult::UnknownId;
    }
    int FreeString(char16_t* text) override { return FreeBuffer(text); }
    int FreeStatistics(BandStatistics* statistics) override
    {
        if (!statistics)
            return HostResult::NullArgument;
        {
            std::lock_guard<std::mutex> lock(StatisticsMutex());
            if (!StatisticsRecords().erase(statistics))
                return HostResult::UnknownId;
        }
        delete[] statistics->bins;
        delete statistics;
        return 0;
    }
    int ReleaseInfo(uint32_t infoId) override { return ReleaseHandle(infoId, HandleKind::Info); }

    // --- resampling ----------------------------------------------------------------------------

    int CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t srcBand,
                            uint32_t dstRasterId, uint32_t dstField, uint32_t, int32_t method, int32_t,
                            int32_t, bool) override
    {
        if (srcBand > INT32_MAX)
            return HostResult::InvalidArgument;
        return MakeResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method,
                             int32_t(srcBand));
    }
    int CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                             uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t, int32_t,
                             bool) override
    {
        return MakeResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method, -1);
    }
    bool ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width, int64_t height,
                            void** data, uint8_t** validity, uint32_t dataType, uint32_t count,
                            const uint64_t* srcBands, const uint64_t*) override
    {
        if (!data || !validity)
            return false;
        auto r = H().Get<Resampler>(resamplerId, HandleKind::Resampler);
        if (!r || !ValidBlockSize(width, height, Types::Bytes(dataType)) || count > 64)
            return false;
        void* d = nullptr;
        uint8_t* v = nullptr;
        if (!ReadResampled(*r, column, row, width, height, dataType, count, srcBands, d, v))
            return false;
        *data = d;
        *validity = v;
        return true;
    }
    int ReleaseResampler(uint32_t id) override { return ReleaseHandle(id, HandleKind::Resampler); }

    // --- class tables --------------------------------------------------------------------------

    int GetClassTableColumnCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        *count = uint32_t(s.field->classTable.columns.size());
        return 0;
    }
    int GetClassTableColumnType(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* type) override
    {
        if (!type)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (column >= s.field->classTable.columns.size())
            return HostResult::ClassTableInvalid;
        *type = s.field->classTable.columns[column].dataType;
        return 0;
    }
    int GetClassTableColumnKind(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* kind) override
    {
        if (!kind)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (column >= s.field->classTable.columns.size())
            return HostResult::ClassTableInvalid;
        *kind = s.field->classTable.columns[column].kind;
        return 0;
    }
    int GetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        if (!count)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        *count = uint32_t(s.field->classTable.records.size());
        return 0;
    }
    int ReadClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record, void** value,
                           uint32_t* type, uint32_t* size) override
    {
        if (!value || !type || !size)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        const ClassTable& t = s.field->classTable;
        if (column >= t.columns.size() || record >= t.records.size())
            return HostResult::ClassTableInvalid;
        const ClassTableCell& cell = t.records[record][column];
        void* out = H().Allocate(cell.bytes.size());
        if (!out)
            return HostResult::OutOfMemory;
        if (!cell.bytes.empty())
            std::memcpy(out, cell.bytes.data(), cell.bytes.size());
        *value = out;
        *type = cell.bytes.empty() ? t.columns[column].dataType : cell.type;
        *size = uint32_t(cell.bytes.size());
        return 0;
    }
    int SetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t count) override
    {
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (!s.raster->writable)
            return HostResult::ReadOnly;
        if (count > (1u << 24))
            return HostResult::ClassTableInvalid;
        ClassTable& t = s.field->classTable;
        t.records.resize(count, std::vector<ClassTableCell>(t.columns.size()));
        s.field->classTableDirty = true;
        return 0;
    }
    int WriteClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                            const void* value, uint32_t type, uint32_t size) override
    {
        if (!value && size)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (!s.raster->writable)
            return HostResult::ReadOnly;
        ClassTable& t = s.field->classTable;
        if (column >= t.columns.size() || record >= t.records.size() || size > (1u << 20))
            return HostResult::ClassTableInvalid;
        ClassTableCell& cell = t.records[record][column];
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Numbers and colours take the column's type; texts and other cells are kept as given.
        std::vector<uint8_t> converted;
        uint32_t columnType = t.columns[column].dataType;
        if (type != columnType && size && Types::ConvertValue(type, bytes, size, columnType, converted))
        {
            cell.type = columnType;
            cell.bytes = std::move(converted);
        }
        else
        {
            cell.type = type;
            cell.bytes.assign(bytes, bytes + size);
        }
        s.field->classTableDirty = true;
        return 0;
    }
    int FindClassTableColumn(uint32_t rasterId, uint32_t field, uint32_t kind, uint32_t* column) override
    {
        if (!column)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        const auto& columns = s.field->classTable.columns;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].kind == kind)
            {
                *column = uint32_t(i);
                return 0;
            }
        return HostResult::InvalidArgument; // callers read exactly this code as "no such column"
    }
    int GetClassTableColumnBand(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* band) override
    {
        if (!band)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (column >= s.field->classTable.columns.size())
            return HostResult::ClassTableInvalid;
        *band = 0; // the field's index band carries every column
        return 0;
    }

    // --- trackers ------------------------------------------------------------------------------

    int32_t CreateTracker(int32_t, bool) override { return Trackers::Create(objectId_); }
    VORT::User::CProcessTracker* GetTracker(int32_t id) override
    {
        return id == 0 ? nullptr : Trackers::Get(id);
    }
    int32_t CreateApplicationTracker() override { return Trackers::Create(0); }
    int ReleaseTracker(int32_t id) override { return Trackers::Release(id); }

private:
    static HostState& H() { return HostState::Instance(); }
    // Statistics records handed out and not yet freed.
    static std::mutex& StatisticsMutex()
    {
        static std::mutex* m = new std::mutex();
        return *m;
    }
    static std::set<BandStatistics*>& StatisticsRecords()
    {
        static auto* records = new std::set<BandStatistics*>();
        return *records;
    }

    // Our own pass over the band's blocks: GDAL's statistics would write side files.
    int Statistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, BandStatistics** out,
                   int32_t mode, int32_t binCount)
    {
        if (!out)
            return HostResult::NullArgument;
        if (binCount < 0)
            binCount = 256;
        if (binCount > 65536)
            return HostResult::InvalidArgument;
        if (mode != 4)
            binCount = 0;
        BlockAccessor a;
        int64_t columns = 0, rows = 0;
        uint32_t tileW = 0, tileH = 0;
        {
            FieldScope s(rasterId, field);
            if (s.rc)
                return s.rc;
            if (s.field->image)
                return HostResult::DataTypeNotSupported;
            if (band >= uint32_t(s.field->bandCount))
                return HostResult::InvalidArgument;
            if (!s.raster->LevelSize(field, level, columns, rows))
                return HostResult::InvalidLevel;
            a.raster = s.raster;
            a.field = field;
            a.level = std::max(level, 0);
            tileW = s.field->tileWidth;
            tileH = s.field->tileHeight;
        }
        double n = 0, sum = 0, sumSq = 0, lo = 0, hi = 0;
        std::vector<double> counts(size_t(binCount), 0.0);
        for (int pass = 0; pass < (binCount ? 2 : 1); ++pass)
        {
            if (pass == 1 && n == 0)
                break;
            double width = pass == 1 && hi > lo ? (hi - lo) / binCount : 0;
            for (int64_t r = 0; r < rows; r += tileH)
                for (int64_t c = 0; c < columns; c += tileW)
                {
                    void* d = nullptr;
                    uint8_t* v = nullptr;
                    int rc = ReadBlockOf(a, band, c, r, tileW, tileH, &d, &v, Types::Real64);
                    if (rc)
                        return rc;
                    const auto* x = static_cast<const double*>(d);
                    for (int64_t i = 0; i < int64_t(tileW) * tileH; ++i)
                    {
                        if (v[i] != 1)
                            continue;
                        if (pass == 0)
                        {
                            lo = n == 0 ? x[i] : std::min(lo, x[i]);
                            hi = n == 0 ? x[i] : std::max(hi, x[i]);
                            n += 1, sum += x[i], sumSq += x[i] * x[i];
                        }
                        else
                        {
                            int64_t k = width > 0 ? int64_t((x[i] - lo) / width) : 0;
                            counts[size_t(std::clamp<int64_t>(k, 0, binCount - 1))] += 1;
                        }
                    }
                    H().Free(d);
                    H().Free(v);
                }
        }
        auto* st = new BandStatistics{};
        st->cellCount = double(columns) * double(rows);
        st->validCount = n;
        st->sum = sum;
        if (n > 0)
        {
            st->minimum = lo;
            st->maximum = hi;
            st->mean = sum / n;
            st->variance = std::max(0.0, sumSq / n - st->mean * st->mean);
            st->standardDeviation = std::sqrt(st->variance);
        }
        else
        {
            st->minimum = st->maximum = st->mean = st->variance = st->standardDeviation = -9999;
        }
        st->median = -9999;
        if (binCount && n > 0)
        {
            st->binCount = uint32_t(binCount);
            st->bins = new StatisticsBin[size_t(binCount)];
            double width = (hi - lo) / binCount, seen = 0;
            for (int32_t k = 0; k < binCount; ++k)
            {
                StatisticsBin& b = st->bins[k];
                b.lowerEdge = b.lowerValue = lo + k * width;
                b.upperEdge = b.value = k + 1 == binCount ? hi : lo + (k + 1) * width;
                b.count = counts[size_t(k)];
                seen += b.count;
                b.cumulativeFraction = seen / n;
                if (st->median == -9999 && b.cumulativeFraction >= 0.5)
                    st->median = b.value;
            }
        }
        {
            std::lock_guard<std::mutex> lock(StatisticsMutex());
            StatisticsRecords().insert(st);
        }
        *out = st;
        return 0;
    }

    std::shared_ptr<RasterDescription> Info(uint32_t id)
    {
        return H().Get<RasterDescription>(id, HandleKind::Info);
    }
    FieldDescription* Field(uint32_t infoId, uint32_t field)
    {
        auto d = Info(infoId);
        if (!d || field >= d->fields.size())
            return nullptr;
        return d->fields[field].get(); // owned by the description, which the id keeps alive
    }
    static void ResizeBands(FieldDescription& f, uint32_t count)
    {
        while (f.bands.size() > count)
            f.bands.pop_back();
        while (f.bands.size() < count)
        {
            auto b = std::make_unique<BandInfo>();
            InitBandInfo(*b, uint32_t(f.bands.size()));
            f.bands.push_back(std::move(b));
        }
        f.info.multiBandFlag = count > 1;
    }

    int GridOf(uint32_t rasterId, uint32_t field, int32_t level, LevelGrid& g)
    {
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        return GridAt(*s.raster, field, level, g);
    }
    template <class F> int WithGrid(uint32_t rasterId, uint32_t field, int32_t level, F&& f)
    {
        LevelGrid g;
        int rc = GridOf(rasterId, field, level, g);
        if (rc)
            return rc;
        f(g);
        return 0;
    }

    int OpenAccessor(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level, bool writer,
                     HandleKind kind)
    {
        if (!id)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (writer && !s.raster->writable)
            return HostResult::ReadOnly;
        int64_t c, r;
        if (!s.raster->LevelSize(field, level, c, r))
            return HostResult::InvalidLevel;
        auto a = std::make_shared<BlockAccessor>();
        a->raster = s.raster;
        a->field = field;
        a->level = std::max(level, 0);
        a->writer = writer;
        *id = H().Add(kind, a);
        return 0;
    }

    int ReadBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row, int64_t width,
                    int64_t height, void** data, uint8_t** validity, uint32_t type)
    {
        if (!data || !validity)
            return HostResult::NullArgument;
        uint32_t bytes = Types::Bytes(type);
        if (!ValidBlockSize(width, height, bytes))
            return HostResult::InvalidArgument;
        std::size_t cells = std::size_t(width * height);
        auto* d = static_cast<uint8_t*>(H().Allocate(cells * bytes));
        auto* v = static_cast<uint8_t*>(H().Allocate(cells));
        if (!d || !v)
        {
            if (d)
                H().Free(d);
            if (v)
                H().Free(v);
            return HostResult::OutOfMemory;
        }
        int rc;
        {
            std::lock_guard<std::mutex> lock(a.raster->mutex);
            int64_t W = 0, Hh = 0;
            if (!a.raster->closed)
                a.raster->LevelSize(a.field, a.level, W, Hh);
            // Cells past the edge read as zero without value.
            if (column < 0 || row < 0 || column > W - width || row > Hh - height)
            {
                std::memset(d, 0, cells * bytes);
                std::memset(v, 0, cells);
            }
            rc = ReadFieldBlock(*a.raster, a.field, a.level, band, column, row, width, height, type, d, v);
        }
        if (rc)
        {
            H().Free(d);
            H().Free(v);
            return rc;
        }
        *data = d;
        *validity = v;
        return 0;
    }

    int WriteBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row, int64_t width,
                     int64_t height, const void* data, const uint8_t* validity, uint32_t type)
    {
        if (!data || !validity)
            return HostResult::NullArgument;
        if (!a.writer)
            return HostResult::ReadOnly;
        if (!ValidBlockSize(width, height, Types::Bytes(type)))
            return HostResult::InvalidArgument;
        std::lock_guard<std::mutex> lock(a.raster->mutex);
        return WriteFieldBlock(*a.raster, a.field, band, column, row, width, height, type, data, validity);
    }

    int WriteCell(uint32_t writerId, uint32_t band, int64_t column, int64_t row, const void* value,
                  uint32_t type, bool valid)
    {
        auto a = H().Get<BlockAccessor>(writerId, HandleKind::CellAccessor);
        if (!a)
            return HostResult::UnknownId;
        uint8_t v = valid ? 1 : 0;
        return WriteBlockOf(*a, band, column, row, 1, 1, value, &v, type);
    }

    int OpenIterator(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level, HandleKind kind)
    {
        if (!id)
            return HostResult::NullArgument;
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (kind == HandleKind::SeqWrite && !s.raster->writable)
            return HostResult::ReadOnly;
        int64_t c, r;
        if (!s.raster->LevelSize(field, level, c, r))
            return HostResult::InvalidLevel;
        auto it = std::make_shared<TileIterator>();
        it->raster = s.raster;
        it->field = field;
        it->level = std::max(level, 0);
        it->tileWidth = s.field->tileWidth;
        it->tileHeight = s.field->tileHeight;
        it->tileColumns = (c + it->tileWidth - 1) / it->tileWidth;
        it->tileRows = (r + it->tileHeight - 1) / it->tileHeight;
        it->random = kind == HandleKind::Random;
        it->writer = kind == HandleKind::SeqWrite;
        *id = H().Add(kind, it);
        return 0;
    }

    int NextTile(uint32_t id, HandleKind kind)
    {
        auto it = H().Get<TileIterator>(id, kind);
        if (!it)
            return HostResult::UnknownId;
        int64_t total = it->tileColumns * it->tileRows;
        if (it->position + 1 >= total)
        {
            it->position = total;
            return HostResult::NoMoreTiles;
        }
        ++it->position;
        return 0;
    }

    int TileIndex(uint32_t id, HandleKind kind, int64_t* c, int64_t* r)
    {
        if (!c || !r)
            return HostResult::NullArgument;
        auto it = H().Get<TileIterator>(id, kind);
        if (!it)
            return HostResult::UnknownId;
        if (it->position < 0 || it->position >= it->tileColumns * it->tileRows)
            return HostResult::NoMoreTiles;
        *c = it->CurrentColumn();
        *r = it->CurrentRow();
        return 0;
    }

    int TileSize(uint32_t id, HandleKind kind, uint32_t* w, uint32_t* h)
    {
        if (!w || !h)
            return HostResult::NullArgument;
        auto it = H().Get<TileIterator>(id, kind);
        if (!it)
            return HostResult::UnknownId;
        *w = it->tileWidth;
        *h = it->tileHeight;
        return 0;
    }

    // Releases a handle of the kind; an id that is not one answers UnknownId.
    static int ReleaseHandle(uint32_t id, HandleKind kind)
    {
        return H().Remove(id, kind) ? 0 : HostResult::UnknownId;
    }

    int MakeResampler(uint32_t* id, uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId,
                      uint32_t dstField, int32_t method, int32_t fixedBand)
    {
        if (!id)
            return HostResult::NullArgument;
        auto src = H().Get<KXHost::OpenRaster>(srcRasterId, HandleKind::Raster);
        auto dst = H().Get<KXHost::OpenRaster>(dstRasterId, HandleKind::Raster);
        if (!src || !dst)
            return HostResult::UnknownId;
        std::shared_ptr<Resampler> r;
        int rc = CreateResampler(src, srcField, dst, dstField, method, fixedBand, r);
        if (rc)
            return rc;
        *id = H().Add(HandleKind::Resampler, r);
        return 0;
    }

    uint64_t objectId_;
};

class CGdalRasterOpsFactory final : public IRasterOpsFactory
{
public:
    std::shared_ptr<IRasterOps> CreateRasterOps() override { return std::make_shared<CGdalRasterOps>(); }
};

} // namespace

int64_t TileIterator::CurrentColumn() const
{
    return position % tileColumns;
}
int64_t TileIterator::CurrentRow() const
{
    return position / tileColumns;
}

} // namespace KXHost

extern "C" KX_RASTEROPS_EXPORT bool CreateRasterOPSABSFactory(std::shared_ptr<IRasterOpsFactory>* factory)
{
    if (!factory)
        return false;
    try
    {
        *factory = std::make_shared<KXHost::CGdalRasterOpsFactory>();
    }
    catch (...)
    {
        return false;
    }
    return true;
}
