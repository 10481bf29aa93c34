/*
 * Keeps whole tiles of one raster field at one level in memory, so that access to single cells
 * seldom needs a block read or write. Read and Write check their arguments and then call Fetch,
 * which finds the tile or loads it after MakeRoom has evicted old ones. Writes stay in the tile
 * with a mark for each written cell until a flush or an eviction merges them into the raster. The
 * raster's write generation, compared with the one remembered here, shows when held tiles may be
 * out of date.
 */
#include "host/rasterops/CellCache.h"

#include <algorithm>
#include <cstring>

#include "host/rasterops/HostInternal.h"

namespace KXHost
{

// The tile geometry waits for the first Fetch, since no raster is at hand here; m_tileWidth == 0
// means it is not set up yet. A negative level counts as level 0.
CellCache::CellCache(uint32_t field, int32_t level, bool writer, std::size_t budgetBytes)
    : m_field(field), m_level(std::max(level, 0)), m_writer(writer), m_budget(budgetBytes)
{
}

uint64_t CellCache::Key(uint32_t band, int64_t tileColumn, int64_t tileRow)
{
    // Tile positions of a field fit in 24 bits each (tiles are at least 16 cells wide and fields
    // at most 2^31 cells wide); bands in 16.
    return (uint64_t(band) << 48) | ((uint64_t(tileRow) & 0xFFFFFFu) << 24) |
           (uint64_t(tileColumn) & 0xFFFFFFu);
}

bool CellCache::Stale(const OpenRaster& raster)
{
    return raster.writeGeneration != m_generation;
}

// Writes nothing back: cells not yet flushed are lost, so callers flush first. The index keeps its
// size and the tile geometry stays valid.
void CellCache::Clear()
{
    m_tiles.clear();
    std::fill(m_index.begin(), m_index.end(), nullptr);
    m_held = 0;
    m_dirtyTiles = 0;
    m_last = nullptr;
    m_lastKey = ~uint64_t(0);
}

namespace
{
// Gives -1 when v is no power of two, which tells Fetch to divide instead: 256 gives 8, 48 gives
// -1.
int Log2IfPowerOfTwo(uint32_t v)
{
    if (v == 0 || (v & (v - 1)) != 0)
        return -1;
    int k = 0;
    while ((1u << k) != v)
        ++k;
    return k;
}
} // namespace

// Slots run by band, then row, then column. With 4 tiles across and 3 down, band 1, row 2, column
// 3 gives (1 * 3 + 2) * 4 + 3 = 23. Null means there is no table, and the caller searches m_tiles
// instead.
CellCache::Tile** CellCache::IndexSlot(uint32_t band, int64_t tileColumn, int64_t tileRow)
{
    if (m_index.empty())
        return nullptr;
    const std::size_t slot =
        (std::size_t(band) * std::size_t(m_tilesDown) + std::size_t(tileRow)) * std::size_t(m_tilesAcross) +
        std::size_t(tileColumn);
    return slot < m_index.size() ? &m_index[slot] : nullptr;
}

// Expects a band and a cell already checked by the caller. The returned tile belongs to the cache,
// and a later Fetch may drop it; on null, rc holds the error.
CellCache::Tile* CellCache::Fetch(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, int& rc)
{
    rc = 0;
    if (m_tileWidth == 0)
    {
        const RasterField& f = raster.fields[m_field];
        m_tileWidth = std::max<uint32_t>(f.tileWidth, 1);
        m_tileHeight = std::max<uint32_t>(f.tileHeight, 1);
        if (!raster.LevelSize(m_field, m_level, m_columns, m_rows))
        {
            // Back to "not set up", or the next call would go on with sizes that were never filled
            // in.
            m_tileWidth = 0;
            rc = HostResult::InvalidLevel;
            return nullptr;
        }
        m_generation = raster.writeGeneration;
        m_shiftX = Log2IfPowerOfTwo(m_tileWidth);
        m_shiftY = Log2IfPowerOfTwo(m_tileHeight);
        // A direct table of the tiles when it stays small (2 MiB at most).
        m_tilesAcross = (m_columns + m_tileWidth - 1) / m_tileWidth;
        // Rounds up so that a partly filled last tile counts: 1000 rows in tiles of 256 give 1255
        // / 256 = 4.
        m_tilesDown = (m_rows + m_tileHeight - 1) / m_tileHeight;
        // Multiplied as doubles, so a huge field cannot overflow the product before it is compared
        // with the limit.
        const double slots = double(m_tilesAcross) * double(m_tilesDown) * double(FieldBandCount(f));
        if (slots > 0 && slots <= double(1 << 18))
            m_index.assign(std::size_t(slots), nullptr);
    }
    else if (Stale(raster))
    {
        // Someone wrote to the raster since the tiles were read: keep our own cells, read anew.
        if (m_dirtyTiles && (rc = Flush(raster)) != 0)
            return nullptr;
        // Needed for a cache without dirty tiles, where no Flush ran. If the flush above fails,
        // tiles and old generation both stay, so unsaved cells are kept for another try.
        Clear();
        m_generation = raster.writeGeneration;
    }
    // Cells inside the field have non-negative positions: shifts divide as well.
    const int64_t tc = m_shiftX >= 0 ? column >> m_shiftX : column / m_tileWidth;
    const int64_t tr = m_shiftY >= 0 ? row >> m_shiftY : row / m_tileHeight;
    const uint64_t key = Key(band, tc, tr);
    if (key == m_lastKey && m_last)
        return m_last;
    Tile** slot = IndexSlot(band, tc, tr);
    Tile* held = nullptr;
    if (slot)
        held = *slot;
    else if (auto found = m_tiles.find(key); found != m_tiles.end())
        held = found->second.get();
    if (held)
    {
        // Repeated hits on the last tile skip this stamp, yet it is still the newest: using
        // another tile would have replaced it as m_last.
        held->lastUse = ++m_uses;
        return Remember(key, held);
    }

    const RasterField& f = raster.fields[m_field];
    const uint32_t type = BandTypeOf(f, band);
    const std::size_t cells = std::size_t(m_tileWidth) * m_tileHeight;
    // Data, one validity byte and, for a writer, one written mark per cell. A writer's 256 x 256
    // tile of 4-byte cells takes 65536 * 6 = 393216 bytes. Drop must subtract the same sum.
    const std::size_t bytes = cells * (Types::Bytes(type) + (m_writer ? 2 : 1));
    // Runs before the new tile exists, so it cannot evict that one. The slot pointer stays good,
    // because evicting only nulls entries of m_index and never resizes it.
    if ((rc = MakeRoom(raster)) != 0)
        return nullptr;
    auto tile = std::make_shared<Tile>();
    tile->band = band;
    tile->type = type;
    tile->cellBytes = Types::Bytes(type);
    tile->tileColumn = tc;
    tile->tileRow = tr;
    tile->data.assign(cells * Types::Bytes(type), 0);
    tile->validity.assign(cells, 0);
    if (m_writer)
        tile->written.assign(cells, 0);
    // The tile enters the map only after a successful read, so a failed one leaves no half-filled
    // tile behind.
    rc = ReadFieldBlock(raster, m_field, m_level, band, tc * m_tileWidth, tr * m_tileHeight, m_tileWidth,
                        m_tileHeight, type, tile->data.data(), tile->validity.data());
    ++m_tileReads;
    if (rc)
        return nullptr;
    // A read never changes the raster; the generation only moves on writes.
    tile->lastUse = ++m_uses;
    m_held += bytes;
    Tile* stored = m_tiles.emplace(key, std::move(tile)).first->second.get();
    if (slot)
        *slot = stored;
    return Remember(key, stored);
}

CellCache::Tile* CellCache::Remember(uint64_t key, Tile* tile)
{
    m_lastKey = key;
    m_lastColumn = tile->tileColumn * m_tileWidth;
    m_lastRow = tile->tileRow * m_tileHeight;
    return m_last = tile;
}

// Reckons with 8 data bytes per cell whatever the band's type. An empty cache passes at once, so a
// single tile may exceed the budget.
int CellCache::MakeRoom(OpenRaster& raster)
{
    const std::size_t perCell = 8 + (m_writer ? 2 : 1);
    const std::size_t tileBytes = std::size_t(m_tileWidth) * m_tileHeight * perCell;
    if (m_tiles.empty() || m_held + tileBytes <= m_budget)
        return 0;
    // Oldest first; dropping an eighth at a time keeps the search for them rare.
    std::vector<std::pair<uint64_t, uint64_t>> byUse; // last use, key
    byUse.reserve(m_tiles.size());
    for (const auto& [key, tile] : m_tiles)
        byUse.emplace_back(tile->lastUse, key);
    std::sort(byUse.begin(), byUse.end());
    // With 40 tiles held, at least 5 go, and more while the budget is still exceeded.
    const std::size_t batch = std::max<std::size_t>(1, byUse.size() / 8);
    for (std::size_t i = 0; i < byUse.size() && (i < batch || m_held + tileBytes > m_budget); ++i)
    {
        Tile& tile = *m_tiles.at(byUse[i].second);
        if (tile.dirty)
        {
            // On failure the tile stays held and dirty, so its cells are not lost.
            int rc = FlushTile(raster, tile);
            if (rc)
                return rc;
        }
        Drop(byUse[i].second);
    }
    return 0;
}

// Does not save a dirty tile; MakeRoom flushes it beforehand.
void CellCache::Drop(uint64_t key)
{
    auto it = m_tiles.find(key);
    if (it == m_tiles.end())
        return;
    Tile& tile = *it->second;
    m_held -= tile.validity.size() * (m_writer ? 2 : 1) + tile.data.size();
    // The shortcut in Read would otherwise follow a pointer to a freed tile.
    if (m_last == &tile)
    {
        m_last = nullptr;
        m_lastKey = ~uint64_t(0);
    }
    if (Tile** slot = IndexSlot(tile.band, tile.tileColumn, tile.tileRow))
        *slot = nullptr;
    // A pinned tile lives on with its pins; the cache forgets it.
    m_tiles.erase(it);
}

// Lets a caller read cells of the last tile directly. Refused for a writer, whose FlushTile swaps
// the buffers and would leave the raw pointers dangling. An empty pin tells the caller that
// nothing was pinned.
void CellCache::PinLast(const OpenRaster& raster, uint32_t band, uint32_t type, CellPin& pin,
                        CellPinHold& hold) const
{
    if (m_writer || !m_last || m_last->band != band || m_last->type != type ||
        raster.writeGeneration.load(std::memory_order_relaxed) != m_generation)
    {
        pin = CellPin();
        hold.reset();
        return;
    }
    hold = m_last->shared_from_this();
    pin.data = m_last->data.data();
    pin.validity = m_last->validity.data();
    pin.column = m_lastColumn;
    pin.row = m_lastRow;
    // Clipped to the field: with 1000 columns, the tile starting at 768 offers 232 cells, while
    // the stride stays the full tile width.
    pin.width = uint64_t(std::min<int64_t>(m_tileWidth, m_columns - m_lastColumn));
    pin.height = uint64_t(std::min<int64_t>(m_tileHeight, m_rows - m_lastRow));
    pin.stride = m_tileWidth;
}

int CellCache::Read(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, uint32_t type,
                    void* value, uint8_t* valid)
{
    if (raster.closed)
        return HostResult::RasterClosed;
    // The cell lies in the tile read last, in its own type: no look-up, no conversion.
    if (m_last && m_last->band == band && m_last->type == type && raster.writeGeneration == m_generation)
    {
        // As unsigned numbers, positions left of or above the tile become huge, so one comparison
        // per axis checks both ends.
        const uint64_t dc = uint64_t(column - m_lastColumn), dr = uint64_t(row - m_lastRow);
        if (dc < m_tileWidth && dr < m_tileHeight && column < m_columns && row < m_rows)
        {
            const std::size_t i = std::size_t(dr) * m_tileWidth + std::size_t(dc);
            std::memcpy(value, m_last->data.data() + i * m_last->cellBytes, m_last->cellBytes);
            *valid = m_last->validity[i];
            return 0;
        }
    }
    const RasterField& f = raster.fields[m_field];
    if (!BandExists(f, band))
        return HostResult::InvalidArgument;
    const uint32_t bytes = Types::Bytes(type);
    if (bytes == 0)
        return HostResult::DataTypeNotSupported;
    int rc = 0;
    // The bounds check needs the level's size before any Fetch. m_tileWidth stays 0, so Fetch
    // still does its full set-up.
    if (m_tileWidth == 0 && !raster.LevelSize(m_field, m_level, m_columns, m_rows))
        return HostResult::InvalidLevel;
    // A cell outside the field is no error: it reads as zero and not valid.
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows)
    {
        std::memset(value, 0, bytes);
        *valid = 0;
        return 0;
    }
    Tile* tile = Fetch(raster, band, column, row, rc);
    if (!tile)
        return rc;
    const std::size_t i = std::size_t(row - tile->tileRow * m_tileHeight) * m_tileWidth +
                          std::size_t(column - tile->tileColumn * m_tileWidth);
    const uint32_t own = BandTypeOf(f, band);
    const uint32_t ownBytes = Types::Bytes(own);
    *valid = tile->validity[i];
    if (own == type)
    {
        std::memcpy(value, tile->data.data() + i * ownBytes, bytes);
        return 0;
    }
    if (!Types::ConvertValue(own, tile->data.data() + i * ownBytes, ownBytes, type, m_scratch) ||
        m_scratch.size() < bytes)
        return HostResult::DataTypeNotSupported;
    std::memcpy(value, m_scratch.data(), bytes);
    return 0;
}

// Changes only the cached tile; the raster receives the cell on a flush or an eviction.
int CellCache::Write(OpenRaster& raster, uint32_t band, int64_t column, int64_t row, uint32_t type,
                     const void* value, bool valid)
{
    if (raster.closed)
        return HostResult::RasterClosed;
    if (!m_writer || !raster.writable)
        return HostResult::ReadOnly;
    const RasterField& f = raster.fields[m_field];
    if (band >= uint32_t(f.bandCount))
        return HostResult::InvalidArgument;
    if (m_tileWidth == 0 && !raster.LevelSize(m_field, m_level, m_columns, m_rows))
        return HostResult::InvalidLevel;
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows)
        return 0; // past the edge: nothing to keep
    const uint32_t own = f.bandTypes[band];
    const uint32_t ownBytes = Types::Bytes(own);
    const uint8_t* cell = static_cast<const uint8_t*>(value);
    // Converted before Fetch, so a value that cannot be converted neither loads a tile nor marks
    // one dirty.
    if (own != type)
    {
        if (!Types::ConvertValue(type, cell, Types::Bytes(type), own, m_scratch) ||
            m_scratch.size() < ownBytes)
            return HostResult::DataTypeNotSupported;
        cell = m_scratch.data();
    }
    int rc = 0;
    Tile* tile = Fetch(raster, band, column, row, rc);
    if (!tile)
        return rc;
    const std::size_t i = std::size_t(row - tile->tileRow * m_tileHeight) * m_tileWidth +
                          std::size_t(column - tile->tileColumn * m_tileWidth);
    std::memcpy(tile->data.data() + i * ownBytes, cell, ownBytes);
    tile->validity[i] = valid ? 1 : 0;
    // Set for cells written as not valid too, so that the flush carries this state over.
    tile->written[i] = 1;
    // m_dirtyTiles counts tiles, not cells, so only the first write since the last flush raises
    // it.
    if (!tile->dirty)
    {
        tile->dirty = true;
        ++m_dirtyTiles;
    }
    return 0;
}

// Reads the tile anew and lays only the written cells over it. If this cache wrote cell 5 and
// someone else has since stored cell 6, both survive.
int CellCache::FlushTile(OpenRaster& raster, Tile& tile)
{
    const RasterField& f = raster.fields[m_field];
    const uint32_t type = f.bandTypes[tile.band];
    const uint32_t bytes = Types::Bytes(type);
    const std::size_t cells = tile.validity.size();
    std::vector<uint8_t> data(cells * bytes, 0), validity(cells, 0);
    const int64_t column = tile.tileColumn * m_tileWidth, row = tile.tileRow * m_tileHeight;
    int rc = ReadFieldBlock(raster, m_field, 0, tile.band, column, row, m_tileWidth, m_tileHeight, type,
                            data.data(), validity.data());
    if (rc)
        return rc;
    for (std::size_t i = 0; i < cells; ++i)
        if (tile.written[i])
        {
            std::memcpy(data.data() + i * bytes, tile.data.data() + i * bytes, bytes);
            validity[i] = tile.validity[i];
        }
    rc = WriteFieldBlock(raster, m_field, tile.band, column, row, m_tileWidth, m_tileHeight, type,
                         data.data(), validity.data());
    if (rc)
        return rc;
    // Reached only after a successful write; until then data, marks and dirty flag stay for
    // another try. The swap also brings in cells that others stored.
    tile.data.swap(data);
    tile.validity.swap(validity);
    std::fill(tile.written.begin(), tile.written.end(), 0);
    tile.dirty = false;
    --m_dirtyTiles;
    return 0;
}

// Goes on after a failed tile so that the others are still saved, and returns the first error.
// With nothing dirty it succeeds even on a closed raster.
int CellCache::Flush(OpenRaster& raster)
{
    if (!m_writer || m_dirtyTiles == 0)
        return 0;
    if (raster.closed)
        return HostResult::RasterClosed;
    // Must be taken before the loop, as our own writes make the generation differ too.
    const bool stale = Stale(raster);
    int first = 0;
    for (auto& [key, tile] : m_tiles)
        if (tile->dirty)
        {
            int rc = FlushTile(raster, *tile);
            if (rc && !first)
                first = rc;
        }
    // Our own writes moved the generation on; the tiles we hold are what the raster holds unless
    // someone else wrote before.
    if (!first)
    {
        // Clean tiles were not read anew by FlushTile and may hold old cells.
        if (stale)
            Clear();
        m_generation = raster.writeGeneration;
    }
    return first;
}

// The raster holds its caches weakly, so entries of destroyed ones are removed first.
int FlushCellCaches(OpenRaster& raster)
{
    int first = 0;
    auto& caches = raster.cellCaches;
    caches.erase(std::remove_if(caches.begin(), caches.end(), [](const auto& w) { return w.expired(); }),
                 caches.end());
    for (const auto& weak : caches)
        if (auto cache = weak.lock())
        {
            // One cache's writes make the others stale, but each merges into freshly read tiles,
            // so the later ones do not undo the earlier. An error does not stop the rest.
            int rc = cache->Flush(raster);
            if (rc && !first)
                first = rc;
        }
    return first;
}

} // namespace KXHost
