/*
 * Keeps a list of tags for each cell in as little memory as the count allows. A four-bit code per
 * cell says where its list lies: codes 1 to 14 name the pool whose blocks hold exactly that many
 * tags, code 15 a separate vector, and slot gives the block or vector number in that place.
 * SetCount moves a list between these places when its length changes, and Append builds on it.
 * Freed blocks and vectors are recycled, so code and slot must change together.
 */
#include "vort/algorithm/tpip/PerCellIdStore.h"

#include <algorithm>

namespace VORT::Algorithm::tpip
{

PerCellIdStore::PerCellIdStore()
{
    pools.reserve(PoolCount);
    for (uint64_t k = 0; k < PoolCount; ++k)
    {
        pools.emplace_back();
        // The pool's index is its block size, which is what lets a code select both. Pool 0 gets
        // no blocks, because SetCount sends 0 to ClearCell.
        pools.back().entriesPerBlock = k;
    }
}

void PerCellIdStore::SetCode(uint64_t cell, uint8_t code)
{
    // Two cells share a byte, the even one in the low half: cell 5 is the high half of byte 2. The
    // mask keeps the neighbour's half.
    uint8_t& b = counts[cell / 2];
    if ((cell & 1) != 0)
        b = static_cast<uint8_t>((b & 0x0F) | (code << 4));
    else
        b = static_cast<uint8_t>((b & 0xF0) | (code & 0x0F));
}

uint64_t PerCellIdStore::GetCount(uint64_t cell) const
{
    const uint8_t code = GetCode(cell);
    if (code == OverflowCode)
        return overflow.lists[slot[cell]].size();
    return code;
}

PolygonTag* PerCellIdStore::GetEntries(uint64_t cell)
{
    const uint8_t code = GetCode(cell);
    if (code == OverflowCode)
        return overflow.lists[slot[cell]].data();
    // Block b of pool k starts at b * k: block 2 of the pool for 3 tags starts at tag 6.
    return pools[code].storage.data() + slot[cell] * code;
}

const PolygonTag* PerCellIdStore::GetEntries(uint64_t cell) const
{
    return const_cast<PerCellIdStore*>(this)->GetEntries(cell);
}

uint64_t PerCellIdStore::AllocateBlock(uint64_t k)
{
    Pool& pool = pools[k];
    if (!pool.freeBlocks.empty())
    {
        const uint64_t b = pool.freeBlocks.back();
        pool.freeBlocks.pop_back();
        return b;
    }
    pool.storage.resize((pool.blockCount + 1) * k);
    return pool.blockCount++;
}

uint64_t PerCellIdStore::AllocateList()
{
    if (!overflow.freeLists.empty())
    {
        const uint64_t i = overflow.freeLists.back();
        overflow.freeLists.pop_back();
        return i;
    }
    overflow.lists.emplace_back();
    return overflow.lists.size() - 1;
}

void PerCellIdStore::ReleaseList(uint64_t index)
{
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<PolygonTag>().swap(overflow.lists[index]);
    overflow.freeLists.push_back(index);
}

void PerCellIdStore::SetCount(uint64_t cell, uint64_t n)
{
    if (n == 0)
    {
        ClearCell(cell);
        return;
    }
    const uint8_t k = GetCode(cell);
    if (k == OverflowCode)
    {
        const uint64_t listIndex = slot[cell];
        const uint64_t m = overflow.lists[listIndex].size();
        if (n == m)
            return;
        if (n >= OverflowCode)
        {
            overflow.lists[listIndex].resize(n);
            return;
        }
        // Down from 15 or more to 14 or fewer: the tags are copied before ReleaseList frees their
        // vector.
        const uint64_t block = AllocateBlock(n);
        std::copy_n(overflow.lists[listIndex].data(), n, pools[n].storage.data() + block * n);
        ReleaseList(listIndex);
        SetCode(cell, static_cast<uint8_t>(n));
        slot[cell] = block;
        return;
    }
    if (n == k)
        return;
    if (n > PoolCount - 1)
    {
        const uint64_t listIndex = AllocateList();
        std::vector<PolygonTag>& list = overflow.lists[listIndex];
        list.assign(n, PolygonTag());
        if (k > 0)
        {
            std::copy_n(pools[k].storage.data() + slot[cell] * k, k, list.data());
            pools[k].freeBlocks.push_back(slot[cell]);
        }
        SetCode(cell, OverflowCode);
        slot[cell] = listIndex;
        return;
    }
    const uint64_t block = AllocateBlock(n);
    if (k > 0)
    {
        // The new block may have moved the storage of its own pool only; the old block lives in
        // pool k, a different pool.
        std::copy_n(pools[k].storage.data() + slot[cell] * k, std::min<uint64_t>(k, n),
                    pools[n].storage.data() + block * n);
        pools[k].freeBlocks.push_back(slot[cell]);
    }
    SetCode(cell, static_cast<uint8_t>(n));
    slot[cell] = block;
}

void PerCellIdStore::Append(uint64_t cell, const PolygonTag& tagRef)
{
    // The tag may live in this store, whose storage the count change can move.
    const PolygonTag tag = tagRef;
    const uint64_t c = GetCount(cell);
    SetCount(cell, c + 1);
    GetEntries(cell)[c] = tag;
}

void PerCellIdStore::ClearCell(uint64_t cell)
{
    // The old slot number stays behind; a cell with code 0 has no tags to read through it.
    const uint8_t k = GetCode(cell);
    if (k == OverflowCode)
        ReleaseList(slot[cell]);
    else if (k > 0)
        pools[k].freeBlocks.push_back(slot[cell]);
    SetCode(cell, 0);
}

void PerCellIdStore::Resize(uint64_t n)
{
    const uint64_t c = slot.size();
    if (n > c)
    {
        counts.resize(n / 2 + 1, 0);
        // Codes of the new cells start at 0; a half byte shared with the last old cell is cleared.
        for (uint64_t i = c; i < n && (i & 1) != 0; ++i)
            SetCode(i, 0);
        cellCount = n;
        slot.resize(n, 0);
        return;
    }
    // Shrinking clears from the last cell down, so each cell's block or vector goes back to its
    // free list before its slot is dropped.
    for (uint64_t i = c; i-- > n;)
    {
        ClearCell(i);
        slot.pop_back();
        --cellCount;
    }
}

void PerCellIdStore::Clear()
{
    std::vector<uint64_t>().swap(slot);
    cellCount = 0;
    std::vector<uint8_t>().swap(counts);
    for (Pool& pool : pools)
    {
        pool.blockCount = 0;
        std::vector<uint64_t>().swap(pool.freeBlocks);
        std::vector<PolygonTag>().swap(pool.storage);
    }
    std::vector<uint64_t>().swap(overflow.freeLists);
    std::vector<std::vector<PolygonTag>>().swap(overflow.lists);
}

} // namespace VORT::Algorithm::tpip
