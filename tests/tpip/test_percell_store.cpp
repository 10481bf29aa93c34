// Per-cell polygon store: packed counts, pooled blocks and overflow lists.

#include "vort/algorithm/tpip/PerCellIdStore.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using VORT::Algorithm::tpip::PerCellIdStore;
using VORT::Algorithm::tpip::PolygonTag;

namespace
{
// Gives each index its own pair, so 3 becomes {3, 3007} and a lost, swapped or stale entry differs
// from the expected one.
PolygonTag Tag(uint64_t i)
{
    return PolygonTag{i, i * 1000 + 7};
}
} // namespace

TEST(PerCellIdStore, FifteenthTagMovesToOverflowList)
{
    PerCellIdStore s;
    s.Resize(4);
    for (uint64_t i = 0; i < 14; ++i)
        s.Append(1, Tag(i));
    EXPECT_EQ(s.GetCode(1), 14);
    s.Append(1, Tag(14));
    // Up to 14 the code is the count itself. 15 only marks an overflow list, so a longer cell's
    // length must come from GetCount.
    EXPECT_EQ(s.GetCode(1), 15);
    EXPECT_EQ(s.GetCount(1), 15u);
    for (uint64_t i = 0; i < 15; ++i)
        EXPECT_EQ(s.GetEntries(1)[i], Tag(i));
    // The block of pool 14 went back to its free list.
    EXPECT_EQ(s.pools[14].freeBlocks.size(), 1u);
}

TEST(PerCellIdStore, ShrinkingOverflowListMovesToBlock)
{
    PerCellIdStore s;
    s.Resize(2);
    for (uint64_t i = 0; i < 20; ++i)
        s.Append(0, Tag(i));
    ASSERT_EQ(s.GetCount(0), 20u);
    // Going from 20 to 3 crosses from list to block, so the kept entries must be copied before the
    // list is released.
    s.SetCount(0, 3);
    EXPECT_EQ(s.GetCode(0), 3);
    EXPECT_EQ(s.GetCount(0), 3u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(s.GetEntries(0)[i], Tag(i));
    ASSERT_EQ(s.overflow.freeLists.size(), 1u);
    // The freed list is used again by the next cell that overflows.
    const uint64_t freed = s.overflow.freeLists.back();
    for (uint64_t i = 0; i < 16; ++i)
        s.Append(1, Tag(i));
    EXPECT_EQ(s.slot[1], freed);
    EXPECT_TRUE(s.overflow.freeLists.empty());
}

TEST(PerCellIdStore, NeighbouringCodesShareAByte)
{
    PerCellIdStore s;
    s.Resize(6);
    s.Append(2, Tag(1));
    s.Append(3, Tag(2));
    s.Append(3, Tag(3));
    // Cell 2 has the low four bits of byte 1 and cell 3 the high four: counts 1 and 2 give 0x21.
    // Clearing cell 2 must leave the high half alone.
    EXPECT_EQ(s.counts[1], 0x21);
    s.ClearCell(2);
    EXPECT_EQ(s.GetCount(2), 0u);
    EXPECT_EQ(s.GetCount(3), 2u);
    EXPECT_EQ(s.counts[1], 0x20);
}

TEST(PerCellIdStore, ResizeDownReleasesBlocksAndLists)
{
    PerCellIdStore s;
    s.Resize(5);
    s.Append(3, Tag(1));
    for (uint64_t i = 0; i < 17; ++i)
        s.Append(4, Tag(i));
    // Read before the resize, which cuts slot to three elements.
    const uint64_t block3 = s.slot[3];
    const size_t freeBefore = s.pools[1].freeBlocks.size();
    s.Resize(3);
    EXPECT_EQ(s.cellCount, 3u);
    EXPECT_EQ(s.slot.size(), 3u);
    ASSERT_EQ(s.pools[1].freeBlocks.size(), freeBefore + 1);
    EXPECT_EQ(s.pools[1].freeBlocks.back(), block3);
    EXPECT_EQ(s.overflow.freeLists.size(), 1u);
    // Growing again must not bring back the old codes of cells 3 and 4, whose storage has been
    // released.
    s.Resize(5);
    EXPECT_EQ(s.GetCount(3), 0u);
    EXPECT_EQ(s.GetCount(4), 0u);
    s.Clear();
    EXPECT_EQ(s.cellCount, 0u);
    EXPECT_TRUE(s.counts.empty());
    // Pools are indexed by entry count, 0 to 14, and Clear keeps them all.
    EXPECT_EQ(s.pools.size(), 15u);
}

// Random appends and count changes against plain vectors.
TEST(PerCellIdStore, RandomOperationsMatchReference)
{
    std::mt19937_64 rng(5);
    const uint64_t cells = 50;
    PerCellIdStore s;
    s.Resize(cells);
    std::vector<std::vector<PolygonTag>> ref(cells);
    for (int step = 0; step < 20000; ++step)
    {
        const uint64_t c = rng() % cells;
        const int op = static_cast<int>(rng() % 10);
        // Seven in ten steps append, two set a count from 0 to 24 and one clears, so cells cross
        // the limit of 14 in both directions.
        if (op < 7)
        {
            const PolygonTag t = Tag(rng() % 1000);
            s.Append(c, t);
            ref[c].push_back(t);
        }
        else if (op < 9)
        {
            const uint64_t n = rng() % 25;
            s.SetCount(c, n);
            const size_t old = ref[c].size();
            ref[c].resize(n);
            // Entries beyond the old count are the caller's to write.
            for (uint64_t k = old; k < n; ++k)
            {
                ref[c][k] = Tag(k);
                // The pointer is fetched after SetCount, because a new count can move the entries
                // elsewhere.
                s.GetEntries(c)[k] = Tag(k);
            }
        }
        else
        {
            s.ClearCell(c);
            ref[c].clear();
        }
        ASSERT_EQ(s.GetCount(c), ref[c].size());
    }
    // The steps above compare counts only; contents and their order are compared here.
    for (uint64_t c = 0; c < cells; ++c)
    {
        ASSERT_EQ(s.GetCount(c), ref[c].size());
        for (uint64_t k = 0; k < ref[c].size(); ++k)
            ASSERT_EQ(s.GetEntries(c)[k], ref[c][k]) << "cell " << c << " entry " << k;
    }
}
