#pragma once

#include <cstdint>
#include <vector>

namespace VORT::Algorithm::tpip
{

// Tag of a polygon, copied verbatim into the results; its meaning is the caller's.
struct PolygonTag
{
    uint64_t id = 0;
    uint64_t data = 0;

    bool operator==(const PolygonTag& other) const { return id == other.id && data == other.data; }
};

// Per cell (or point) the list of tags of the polygons that contain it. Most cells hold no tag or
// a few, so counts take four bits per cell and short lists live in pooled blocks of exactly their
// size; only cells of 15 tags or more get a growable list of their own.
class PerCellIdStore
{
public:
    static constexpr uint8_t OverflowCode = 15;
    static constexpr uint64_t PoolCount = 15;

    struct Pool
    {
        uint64_t blockCount = 0;
        uint64_t entriesPerBlock = 0;
        std::vector<uint64_t> freeBlocks;
        std::vector<PolygonTag> storage;
    };
    struct OverflowPool
    {
        std::vector<uint64_t> freeLists;
        std::vector<std::vector<PolygonTag>> lists;
    };

    std::vector<uint64_t> slot;
    uint64_t cellCount = 0;
    std::vector<uint8_t> counts;
    std::vector<Pool> pools;
    OverflowPool overflow;

    PerCellIdStore();

    uint64_t GetCount(uint64_t cell) const;
    // Valid until the next SetCount, Append, Resize or Clear (pool storage moves as it grows).
    PolygonTag* GetEntries(uint64_t cell);
    const PolygonTag* GetEntries(uint64_t cell) const;
    void SetCount(uint64_t cell, uint64_t n);
    void Append(uint64_t cell, const PolygonTag& tag);
    void ClearCell(uint64_t cell);
    void Resize(uint64_t n);
    void Clear();

    uint8_t GetCode(uint64_t cell) const
    {
        const uint8_t b = counts[cell / 2];
        return (cell & 1) != 0 ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
    }

private:
    void SetCode(uint64_t cell, uint8_t code);
    uint64_t AllocateBlock(uint64_t k);
    uint64_t AllocateList();
    void ReleaseList(uint64_t index);
};

} // namespace VORT::Algorithm::tpip
