// Cell and block accessors and the tile iterators.
#include <cstring>
#include <memory>
#include <vector>

#include "host/rasterops/CellCache.h"
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

namespace
{
// The pins of this thread. Each typed read looks in a table of its own type (a pin is made only
// for reads in the band's own type, so a pin found there is of that type), at the slot of the
// accessor id, which keeps the last two tiles read through it (a walk along a tile edge goes
// back and forth between two). A slot is used only while nothing was released or written since
// its pins were made: an accessor still in the table keeps its raster alive, and a raster not
// written since holds the cells the tiles hold. The tiles pinned are held apart (`holds`), so
// that the slots are plain data.
constexpr uint32_t kPinTables = 10; // one per typed read
constexpr uint32_t kPinSlots = 4;   // accessors at a time, by id
struct alignas(64) PinSlot
{
    uint64_t epoch = ~uint64_t(0); // g_releaseOrWriteCount when its pins were made
    CellPin pins[2];               // the last tile first
};
struct PinBlock
{
    PinSlot slots[kPinTables][kPinSlots];
    CellPinHold holds[kPinTables][kPinSlots][2];
};

// The table of a typed read; kPinTables for types that have none.
constexpr uint32_t PinTable(uint32_t type)
{
    switch (type)
    {
    case Types::Int8:
        return 0;
    case Types::UInt8:
        return 1;
    case Types::Int16:
        return 2;
    case Types::UInt16:
        return 3;
    case Types::Int32:
        return 4;
    case Types::UInt32:
        return 5;
    case Types::Int64:
        return 6;
    case Types::UInt64:
        return 7;
    case Types::Real32:
        return 8;
    case Types::Real64:
        return 9;
    default:
        return kPinTables;
    }
}

// The lock-free path reaches this thread's slots through one pointer in the static TLS block
// (8 bytes, which glibc keeps room for even in a library loaded later): no call to find it and
// no guard. It is null until the thread's first locked read and after the thread's end.
constinit thread_local PinSlot (*t_slots)[kPinSlots] __attribute__((tls_model("initial-exec"))) = nullptr;

// Owns the thread's pins; touched by the locked path only, and destroyed at the thread's end.
struct PinOwner
{
    std::unique_ptr<PinBlock> block;
    ~PinOwner();
};
thread_local PinOwner t_owner;
constinit thread_local bool t_ended = false; // past PinOwner's destructor: read without pins

PinOwner::~PinOwner()
{
    t_slots = nullptr;
    t_ended = true;
}

// This thread's pins, made on first use; null once the thread is ending.
PinBlock* ThreadPins()
{
    if (t_ended)
        return nullptr;
    if (!t_owner.block)
    {
        t_owner.block = std::make_unique<PinBlock>();
        t_slots = t_owner.block->slots;
    }
    return t_owner.block.get();
}

uint32_t SlotOf(uint32_t id)
{
    return id % kPinSlots;
}

// Forgets this thread's pins of the accessor.
void Unpin(uint32_t id)
{
    if (!t_slots)
        return;
    PinBlock& pins = *t_owner.block;
    const uint32_t slot = SlotOf(id);
    for (uint32_t table = 0; table < kPinTables; ++table)
        for (int k = 0; k < 2; ++k)
            if (pins.slots[table][slot].pins[k].accessor == id)
            {
                pins.slots[table][slot].pins[k] = CellPin();
                pins.holds[table][slot][k].reset();
            }
}

// The cell of a pin that answers it.
template <class T> bool ReadPinned(const CellPin& pin, int64_t column, int64_t row, T* value, bool* valid)
{
    const std::size_t i =
        std::size_t(row - pin.row) * std::size_t(pin.stride) + std::size_t(column - pin.column);
    std::memcpy(value, pin.data + i * sizeof(T), sizeof(T));
    *valid = pin.validity[i] == 1;
    return true;
}
} // namespace

template <class T, uint32_t type>
bool CGdalRasterOps::ReadCellAs(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, T* value,
                                bool* valid)
{
    // The tile this thread read last through the accessor: a leaf without calls, checks that
    // fall through, what it does not answer goes on with the same arguments.
    static_assert(PinTable(type) < kPinTables);
    const auto* tables = t_slots;
    if (__builtin_expect(!tables, 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    const PinSlot& s = tables[PinTable(type)][SlotOf(accessorId)];
    if (__builtin_expect(s.epoch != g_releaseOrWriteCount.load(std::memory_order_acquire), 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    const CellPin& pin = s.pins[0];
    if (__builtin_expect(pin.accessor != accessorId, 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    if (__builtin_expect(pin.band != band, 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    if (__builtin_expect(uint64_t(column - pin.column) >= pin.width, 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    if (__builtin_expect(uint64_t(row - pin.row) >= pin.height, 0))
        return ReadCellMissed<T, type>(accessorId, band, column, row, value, valid);
    if (__builtin_expect(!value || !valid, 0))
        return false;
    return ReadPinned(pin, column, row, value, valid);
}

template <class T, uint32_t type>
bool CGdalRasterOps::ReadCellMissed(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, T* value,
                                    bool* valid)
{
    if (!value || !valid)
        return false;
    // The tile read before the last one, which becomes the last one.
    if (auto* tables = t_slots)
    {
        PinSlot& s = tables[PinTable(type)][SlotOf(accessorId)];
        if (s.epoch == g_releaseOrWriteCount.load(std::memory_order_acquire) &&
            s.pins[1].Answers(accessorId, band, column, row))
        {
            std::swap(s.pins[0], s.pins[1]);
            auto& holds = t_owner.block->holds[PinTable(type)][SlotOf(accessorId)];
            holds[0].swap(holds[1]);
            return ReadPinned(s.pins[0], column, row, value, valid);
        }
    }
    return ReadCellLocked(accessorId, uint64_t(type) << 32 | band, column, row, value, valid);
}

bool CGdalRasterOps::ReadCellLocked(uint32_t id, uint64_t bandType, int64_t column, int64_t row, void* value,
                                    bool* valid)
{
    const uint32_t band = uint32_t(bandType), type = uint32_t(bandType >> 32);
    PinBlock* pins = ThreadPins();
    // Counted before the look-up: a release or write in between leaves the pin unused, never
    // wrongly used.
    const uint64_t epoch = g_releaseOrWriteCount.load(std::memory_order_acquire);
    const BlockAccessor* a = CellAccessorOf(id);
    if (!a || !a->cells)
        return false; // its pins stopped answering when it was released
    uint8_t v = 0;
    {
        std::lock_guard<std::mutex> lock(a->raster->mutex);
        if (a->cells->Read(*a->raster, band, column, row, type, value, &v))
            return false;
        const uint32_t table = PinTable(type);
        if (pins && table < kPinTables)
        {
            PinSlot& s = pins->slots[table][SlotOf(id)];
            CellPinHold(&holds)[2] = pins->holds[table][SlotOf(id)];
            CellPin pin;
            CellPinHold hold;
            a->cells->PinLast(*a->raster, band, type, pin, hold);
            if (pin.data)
            {
                pin.accessor = id;
                pin.band = band;
            }
            if (s.epoch != epoch)
            {
                s = PinSlot{};
                holds[1].reset();
                s.epoch = epoch;
            }
            else if (pin.data != s.pins[0].data || pin.accessor != s.pins[0].accessor ||
                     pin.band != s.pins[0].band)
            {
                // The tile pinned last becomes the second.
                s.pins[1] = s.pins[0];
                holds[1] = std::move(holds[0]);
            }
            s.pins[0] = pin;
            holds[0] = std::move(hold);
        }
    }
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
    return ReadCellAs<int8_t, Types::Int8>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellUInt8(uint32_t a, uint32_t b, int64_t c, int64_t r, uint8_t* v, bool* ok)
{
    return ReadCellAs<uint8_t, Types::UInt8>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, int16_t* v, bool* ok)
{
    return ReadCellAs<int16_t, Types::Int16>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellUInt16(uint32_t a, uint32_t b, int64_t c, int64_t r, uint16_t* v, bool* ok)
{
    return ReadCellAs<uint16_t, Types::UInt16>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, int32_t* v, bool* ok)
{
    return ReadCellAs<int32_t, Types::Int32>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellUInt32(uint32_t a, uint32_t b, int64_t c, int64_t r, uint32_t* v, bool* ok)
{
    return ReadCellAs<uint32_t, Types::UInt32>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, int64_t* v, bool* ok)
{
    return ReadCellAs<int64_t, Types::Int64>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellUInt64(uint32_t a, uint32_t b, int64_t c, int64_t r, uint64_t* v, bool* ok)
{
    return ReadCellAs<uint64_t, Types::UInt64>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellFloat(uint32_t a, uint32_t b, int64_t c, int64_t r, float* v, bool* ok)
{
    return ReadCellAs<float, Types::Real32>(a, b, c, r, v, ok);
}

bool CGdalRasterOps::ReadCellDouble(uint32_t a, uint32_t b, int64_t c, int64_t r, double* v, bool* ok)
{
    return ReadCellAs<double, Types::Real64>(a, b, c, r, v, ok);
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
    TakeOutOfMemory();
    const int rc = ReadBlockOf(*a, band, column, row, width, height, data, validity, dataType);
    // A read that failed for want of memory (GDAL's own, a tile store's) says so.
    return rc && TakeOutOfMemory() ? HostResult::OutOfMemory : rc;
}

int CGdalRasterOps::WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                               int64_t height, const void* data, const uint8_t* validity, uint32_t dataType)
{
    auto a = H().Get<BlockAccessor>(writerId, HandleKind::BlockAccessor);
    if (!a)
        return HostResult::UnknownId;
    TakeOutOfMemory();
    const int rc = WriteBlockOf(*a, band, column, row, width, height, data, validity, dataType);
    return rc && TakeOutOfMemory() ? HostResult::OutOfMemory : rc;
}

int CGdalRasterOps::OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool)
{
    return OpenIterator(rasterId, iteratorId, field, 0, HandleKind::SeqWrite);
}

int CGdalRasterOps::GetSeqWriteTileSize(uint32_t id, uint32_t* w, uint32_t* h)
{
    return TileSize(id, HandleKind::SeqWrite, w, h);
}

int CGdalRasterOps::SeekSeqWriteTile(uint32_t id, int64_t tileColumn, int64_t tileRow, uint32_t blockFactor)
{
    auto it = H().Get<TileIterator>(id, HandleKind::SeqWrite);
    if (!it)
        return HostResult::UnknownId;
    if (tileColumn < 0 || tileRow < 0 || tileColumn >= it->tileColumns || tileRow >= it->tileRows ||
        blockFactor == 0)
        return HostResult::InvalidArgument;
    it->position = tileRow * it->tileColumns + tileColumn;
    it->blockFactor = blockFactor;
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
    const int64_t w = it->tileWidth, h = it->tileHeight, f = it->blockFactor;
    if (f <= 1 || !data || !validity)
        return WriteBlockOf(a, band, it->CurrentColumn() * w, it->CurrentRow() * h, w, h, data, validity,
                            dataType);
    // Each cell (f i, f j) of the tile stands for the f x f cells from it: spread it over them.
    const uint32_t bytes = Types::Bytes(dataType);
    if (bytes == 0)
        return HostResult::InvalidArgument;
    std::vector<uint8_t> values(std::size_t(w * h) * bytes), valid(std::size_t(w * h));
    const auto* from = static_cast<const uint8_t*>(data);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
        {
            const int64_t at = (y - y % f) * w + (x - x % f);
            std::memcpy(values.data() + (y * w + x) * bytes, from + at * bytes, bytes);
            valid[std::size_t(y * w + x)] = validity[at];
        }
    return WriteBlockOf(a, band, it->CurrentColumn() * w, it->CurrentRow() * h, w, h, values.data(),
                        valid.data(), dataType);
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
    // This thread's pins go at once (other threads' pins stay unused and go with their next read).
    Unpin(id);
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
