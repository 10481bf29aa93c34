// The tile cache behind a cell reader or writer: single-cell reads and writes cost whole tiles
// from GDAL, not one GDAL call each, and a writer reads back at once what it wrote.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace KXHost
{

struct OpenRaster;

// What one thread keeps of a tile a reader read: whose it is, where the tile lies and its cells.
// A read through that reader and band, in the band's own type, that falls in it needs no lock
// while nothing was released or written since the pin was made (g_releaseOrWriteCount). The
// tile itself is held by a CellPinHold beside it (the cache may drop the tile, never change it);
// this part stays plain data. 64 bytes, in the order a read looks at them.
struct CellPin
{
    uint32_t accessor = ~uint32_t(0); // the reader's id (never all ones)
    uint32_t band = 0;
    int64_t column = 0, row = 0;    // first cell of the tile
    uint64_t width = 0, height = 0; // cells of the tile inside the field
    uint64_t stride = 0;            // cells of a tile row
    const uint8_t* data = nullptr;
    const uint8_t* validity = nullptr;

    // True when the pin answers this cell.
    bool Answers(uint32_t id, uint32_t b, int64_t c, int64_t r) const
    {
        return accessor == id && band == b && uint64_t(c - column) < width && uint64_t(r - row) < height;
    }
};
using CellPinHold = std::shared_ptr<const void>;

class CellCache
{
public:
    // Tiles of one field at one level; `budgetBytes` bounds the cells and validity held.
    CellCache(uint32_t field, int32_t level, bool writer, std::size_t budgetBytes = kDefaultBudget);

    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 20;

    // One cell of a band converted to `type` (Types::Bytes(type) bytes at `value`); `valid` is 1
    // for a cell with value. Cells outside the field read as 0 without value. The caller holds
    // the raster's lock.
    int Read(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, uint32_t type, void* value,
             uint8_t* valid);
    // Writes one cell given in `type`; cells outside the field are dropped. Writers only; the
    // caller holds the raster's lock.
    int Write(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, uint32_t type,
              const void* value, bool valid);
    // Puts the cells written since the last flush into the raster. Each tile is read again from
    // the raster first and only the written cells are changed, so that what other accessors
    // wrote meanwhile is kept. The caller holds the raster's lock.
    int Flush(OpenRaster& raster);
    // Forgets every tile (written cells not flushed are lost).
    void Clear();

    // After a successful Read of this cell under the raster's lock: pins the tile it came from
    // (all but the reader's id) when later reads may skip the lock (readers only, the band's own type,
    // tiles read at the raster's present write generation); else leaves pin empty.
    void PinLast(const OpenRaster& raster, uint32_t band, uint32_t type, CellPin& pin,
                 CellPinHold& hold) const;

    uint32_t Field() const { return m_field; }
    bool HasUnflushedCells() const { return m_dirtyTiles > 0; }
    // Tiles read from the raster so far (for tests and benchmarks).
    uint64_t TileReads() const { return m_tileReads; }

private:
    struct Tile : std::enable_shared_from_this<Tile>
    {
        uint32_t band = 0;
        uint32_t type = 0, cellBytes = 0; // the band's own type, in which the cells are held
        int64_t tileColumn = 0, tileRow = 0;
        std::vector<uint8_t> data;     // the band's own type
        std::vector<uint8_t> validity; // 1 = value
        std::vector<uint8_t> written;  // writers: 1 = written since the last flush
        bool dirty = false;
        uint64_t lastUse = 0; // the cache's use count when last asked for
    };

    static uint64_t Key(uint32_t band, int64_t tileColumn, int64_t tileRow);
    // The tile holding the cell, read when missing; null (and rc) when the read fails.
    Tile* Fetch(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, int& rc);
    int FlushTile(OpenRaster& raster, Tile& tile);
    // The slot of a tile in the direct table; null when there is no table.
    Tile** IndexSlot(uint32_t band, int64_t tileColumn, int64_t tileRow);
    // Makes the tile the one a read looks at first.
    Tile* Remember(uint64_t key, Tile* tile);
    // Drops the least recently used tiles (about an eighth of those held, written ones flushed
    // first) until a new tile fits the budget.
    int MakeRoom(OpenRaster& raster);
    void Drop(uint64_t key);
    bool Stale(const OpenRaster& raster);

    uint32_t m_field;
    int32_t m_level;
    bool m_writer;
    std::size_t m_budget;
    std::size_t m_held = 0;
    uint32_t m_tileWidth = 0, m_tileHeight = 0;
    int64_t m_columns = 0, m_rows = 0;
    uint64_t m_generation = 0; // the raster's write generation the tiles were read at
    std::unordered_map<uint64_t, std::shared_ptr<Tile>> m_tiles;
    uint64_t m_uses = 0; // moves on with every tile asked for (least recently used first out)
    uint64_t m_lastKey = ~uint64_t(0);
    Tile* m_last = nullptr;
    int64_t m_lastColumn = 0, m_lastRow = 0; // first cell of the last tile
    int m_shiftX = -1, m_shiftY = -1;        // log2 of the tile sides when they are powers of two
    // Tiles by position (band, tile row, tile column) when the field has few enough of them, so
    // that a look-up costs no hashing; null where no tile is held.
    std::vector<Tile*> m_index;
    int64_t m_tilesAcross = 0, m_tilesDown = 0;
    std::size_t m_dirtyTiles = 0;
    uint64_t m_tileReads = 0;
    std::vector<uint8_t> m_scratch;
};

// Writes what the raster's cell writers hold into it (before it is closed or read otherwise);
// the first failure's code. The caller holds the raster's lock.
int FlushCellCaches(OpenRaster& raster);

} // namespace KXHost
