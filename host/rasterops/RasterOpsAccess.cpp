// Cell and block accessors and the tile iterators.
#include <cstring>

#include "host/rasterops/CellCache.h"
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

namespace
{
// The pins of this thread, a few accessors at a time (by id). A pin is used only while no handle
// was released since it was made: an accessor still in the table keeps its raster, and so the
// generation the pin looks at, alive. The tiles pinned are held apart (`t_holds`), so that the
// pins themselves need no guard on a thread's first use.
struct PinSlot
{
    uint32_t id = kNoId;
    uint64_t removals = ~uint64_t(0);
    CellPin pin;
};
constexpr uint32_t kPinSlots = 4;
thread_local PinSlot t_pins[kPinSlots];
thread_local CellPinHold t_holds[kPinSlots];
// The handle table's removal count, looked up once. The table is made on first use, not when
// the library loads: loading it (and unloading it again) must allocate nothing.
const std::atomic<uint64_t>& Removals()
{
    static const std::atomic<uint64_t>& removals = HostState::Instance().RemovalCount();
    return removals;
}

uint32_t SlotOf(uint32_t id)
{
    return id % kPinSlots;
}

void Unpin(uint32_t slot)
{
    t_pins[slot] = PinSlot{};
    t_holds[slot].reset();
}
} // namespace

template <class T>
bool CGdalRasterOps::ReadCellAs(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                uint32_t type, T* value, bool* valid)
{
    if (!value || !valid)
        return false;
    const PinSlot& s = t_pins[SlotOf(accessorId)];
    const uint64_t bandType = CellPin::BandType(band, type);
    if (s.id == accessorId && s.removals == Removals().load(std::memory_order_acquire) &&
        s.pin.Answers(bandType, column, row))
    {
        const std::size_t i =
            std::size_t(row - s.pin.row) * std::size_t(s.pin.stride) + std::size_t(column - s.pin.column);
        std::memcpy(value, s.pin.data + i * sizeof(T), sizeof(T));
        *valid = s.pin.validity[i] == 1;
        return true;
    }
    return ReadCellLocked(accessorId, bandType, column, row, value, valid);
}

bool CGdalRasterOps::ReadCellLocked(uint32_t id, uint64_t bandType, int64_t column, int64_t row, void* value,
                                    bool* valid)
{
    const uint32_t band = uint32_t(bandType), type = uint32_t(bandType >> 32);
    const uint32_t slot = SlotOf(id);
    PinSlot& s = t_pins[slot];
    // Counted before the look-up: a release in between leaves the pin unused, never wrongly used.
    const uint64_t removals = Removals().load(std::memory_order_acquire);
    const BlockAccessor* a = CellAccessorOf(id);
    if (!a || !a->cells)
    {
        if (s.id == id)
            Unpin(slot);
        return false;
    }
    uint8_t v = 0;
    {
        std::lock_guard<std::mutex> lock(a->raster->mutex);
        if (a->cells->Read(*a->raster, band, column, row, type, value, &v))
            return false;
        a->cells->PinLast(*a->raster, band, type, s.pin, t_holds[slot]);
    }
    s.id = id;
    s.removals = removals;
    *valid = v == 1;
    return true;
}

int CGdalRasterOps::OpenCellReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t,
                                   int32_t level, bool)
{
    return OpenAccessor(rasterId, readerId, field, level, false, HandleKind::CellAccessor);
}

int CGdalRasterOps::OpenCellWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool)
{
    return OpenAccessor(rasterId, writerId, field, 0, true, HandleKind::CellAccessor);
}

bool CGdalRasterOps::ReadCellInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, int8_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Int8, v, ok);
}

bool CGdalRasterOps::ReadCellUInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, uint8_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::UInt8, v, ok);
}

bool CGdalRasterOps::ReadCellInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, int16_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Int16, v, ok);
}

bool CGdalRasterOps::ReadCellUInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, uint16_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::UInt16, v, ok);
}

bool CGdalRasterOps::ReadCellInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, int32_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Int32, v, ok);
}

bool CGdalRasterOps::ReadCellUInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, uint32_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::UInt32, v, ok);
}

bool CGdalRasterOps::ReadCellInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, int64_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Int64, v, ok);
}

bool CGdalRasterOps::ReadCellUInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, uint64_t* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::UInt64, v, ok);
}

bool CGdalRasterOps::ReadCellFloat(uint32_t a, uint32_t b, int64_t c, int64_t r, float* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Real32, v, ok);
}

bool CGdalRasterOps::ReadCellDouble(uint32_t a, uint32_t b, int64_t c, int64_t r, double* v, bool* ok)
{
    return ReadCellAs(a, b, c, r, Types::Real64, v, ok);
}

int CGdalRasterOps::WriteCellUInt16(uint32_t w, uint32_t b, int64_t c, int64_t r, uint16_t v, bool valid)
{
    return WriteCell(w, b, c, r, &v, Types::UInt16, valid);
}

int CGdalRasterOps::WriteCellDouble(uint32_t w, uint32_t b, int64_t c, int64_t r, double v, bool valid)
{
    return WriteCell(w, b, c, r, &v, Types::Real64, valid);
}

int CGdalRasterOps::OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t, int64_t,
                                    int32_t level, bool)
{
    return OpenAccessor(rasterId, readerId, field, level, false, HandleKind::BlockAccessor);
}

int CGdalRasterOps::OpenBlockWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool)
{
    return OpenAccessor(rasterId, writerId, field, 0, true, HandleKind::BlockAccessor);
}

int CGdalRasterOps::ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                              int64_t height, void** data, uint8_t** validity, uint32_t dataType)
{
    auto a = H().Get<BlockAccessor>(readerId, HandleKind::BlockAccessor);
    if (!a)
        return HostResult::UnknownId;
    return ReadBlockOf(*a, band, column, row, width, height, data, validity, dataType);
}

int CGdalRasterOps::WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                               int64_t height, const void* data, const uint8_t* validity, uint32_t dataType)
{
    auto a = H().Get<BlockAccessor>(writerId, HandleKind::BlockAccessor);
    if (!a)
        return HostResult::UnknownId;
    return WriteBlockOf(*a, band, column, row, width, height, data, validity, dataType);
}

int CGdalRasterOps::OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool)
{
    return OpenIterator(rasterId, iteratorId, field, 0, HandleKind::SeqWrite);
}

int CGdalRasterOps::GetSeqWriteTileSize(uint32_t id, uint32_t* w, uint32_t* h)
{
    return TileSize(id, HandleKind::SeqWrite, w, h);
}

int CGdalRasterOps::SeekSeqWriteTile(uint32_t id, int64_t tileColumn, int64_t tileRow, uint32_t)
{
    auto it = H().Get<TileIterator>(id, HandleKind::SeqWrite);
    if (!it)
        return HostResult::UnknownId;
    if (tileColumn < 0 || tileRow < 0 || tileColumn >= it->tileColumns || tileRow >= it->tileRows)
        return HostResult::InvalidArgument;
    it->position = tileRow * it->tileColumns + tileColumn;
    return 0;
}

int CGdalRasterOps::WriteSeqTile(uint32_t id, uint32_t band, const void* data, const uint8_t* validity,
                                 uint32_t dataType)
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

int CGdalRasterOps::OpenSeqReadIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t,
                                        int64_t, int32_t level, bool)
{
    return OpenIterator(rasterId, iteratorId, field, level, HandleKind::SeqRead);
}

int CGdalRasterOps::GetSeqReadTileIndex(uint32_t id, int64_t* c, int64_t* r)
{
    return TileIndex(id, HandleKind::SeqRead, c, r);
}

int CGdalRasterOps::GetSeqReadTileSize(uint32_t id, uint32_t* w, uint32_t* h)
{
    return TileSize(id, HandleKind::SeqRead, w, h);
}

int CGdalRasterOps::ReadSeqTile(uint32_t id, void** data, uint8_t** validity, uint32_t dataType,
                                uint32_t band)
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

int CGdalRasterOps::OpenRandomTileIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t,
                                           int64_t, int32_t level)
{
    return OpenIterator(rasterId, iteratorId, field, level, HandleKind::Random);
}

int CGdalRasterOps::GetRandomTileIndex(uint32_t id, int64_t* c, int64_t* r)
{
    return TileIndex(id, HandleKind::Random, c, r);
}

int CGdalRasterOps::GetRandomTileSize(uint32_t id, uint32_t* w, uint32_t* h)
{
    return TileSize(id, HandleKind::Random, w, h);
}

int CGdalRasterOps::OpenAccessor(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level, bool writer,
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
    if (kind == HandleKind::CellAccessor)
    {
        a->cells = std::make_shared<CellCache>(field, a->level, writer);
        s.raster->cellCaches.push_back(a->cells);
    }
    *id = H().Add(kind, a);
    return 0;
}

int CGdalRasterOps::ReadBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row,
                                int64_t width, int64_t height, void** data, uint8_t** validity, uint32_t type)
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
    const int rc =
        ReadFieldBlockShared(*a.raster, a.field, a.level, band, column, row, width, height, type, d, v);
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

int CGdalRasterOps::WriteBlockOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row,
                                 int64_t width, int64_t height, const void* data, const uint8_t* validity,
                                 uint32_t type)
{
    if (!data || !validity)
        return HostResult::NullArgument;
    if (!a.writer)
        return HostResult::ReadOnly;
    if (!ValidBlockSize(width, height, Types::Bytes(type)))
        return HostResult::InvalidArgument;
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(a.raster->mutex);
        rc = WriteFieldBlock(*a.raster, a.field, band, column, row, width, height, type, data, validity);
    }
    if (!rc)
        a.raster->writeback.Written(uint64_t(width) * uint64_t(height) * Types::Bytes(type));
    return rc;
}

int CGdalRasterOps::WriteCell(uint32_t writerId, uint32_t band, int64_t column, int64_t row,
                              const void* value, uint32_t type, bool valid)
{
    const BlockAccessor* a = CellAccessorOf(writerId);
    if (!a)
        return HostResult::UnknownId;
    if (!a->writer || !a->cells)
        return HostResult::ReadOnly;
    std::lock_guard<std::mutex> lock(a->raster->mutex);
    return a->cells->Write(*a->raster, band, column, row, type, value, valid);
}

const BlockAccessor* CGdalRasterOps::CellAccessorOf(uint32_t id)
{
    struct Remembered
    {
        uint32_t id = kNoId;
        uint64_t removals = ~uint64_t(0);
        const BlockAccessor* accessor = nullptr;
    };
    thread_local Remembered last;
    const uint64_t removals = H().Removals();
    if (last.id == id && last.removals == removals && last.accessor)
        return last.accessor;
    // The table keeps the accessor alive until its id is removed, which moves the count on.
    auto a = H().Get<BlockAccessor>(id, HandleKind::CellAccessor);
    last = {id, removals, a.get()};
    return a.get();
}

int CGdalRasterOps::ReadCellOf(const BlockAccessor& a, uint32_t band, int64_t column, int64_t row,
                               uint32_t type, void* value, uint8_t* valid)
{
    if (!a.cells)
        return HostResult::UnknownId;
    std::lock_guard<std::mutex> lock(a.raster->mutex);
    return a.cells->Read(*a.raster, band, column, row, type, value, valid);
}

int CGdalRasterOps::ReleaseCellAccessor(uint32_t id)
{
    // This thread's pin goes at once (other threads' pins stay unused and go with their next read).
    if (t_pins[SlotOf(id)].id == id)
        Unpin(SlotOf(id));
    // A writer's cells reach the raster when it is released.
    int rc = 0;
    if (auto a = H().Get<BlockAccessor>(id, HandleKind::CellAccessor); a && a->cells)
    {
        std::lock_guard<std::mutex> lock(a->raster->mutex);
        if (!a->raster->closed)
            rc = a->cells->Flush(*a->raster);
    }
    int released = ReleaseHandle(id, HandleKind::CellAccessor);
    return released ? released : rc;
}

int CGdalRasterOps::OpenIterator(uint32_t rasterId, uint32_t* id, uint32_t field, int32_t level,
                                 HandleKind kind)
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

int CGdalRasterOps::NextTile(uint32_t id, HandleKind kind)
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

int CGdalRasterOps::TileIndex(uint32_t id, HandleKind kind, int64_t* c, int64_t* r)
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

int CGdalRasterOps::TileSize(uint32_t id, HandleKind kind, uint32_t* w, uint32_t* h)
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

} // namespace KXHost::Ops
