/*
 * Checks the free-cluster list, the sort index and the column table by comparing exact results
 * after small, hand-worked inputs. The cluster tests write a run list straight into a
 * CXCFS_ClusterSpace, free, reserve or allocate on it, then call Check with the cluster count,
 * where an empty string means the list is sound. A long random run then shows that allocation and
 * freeing together neither lose nor share a cluster. The index tests build row orders over plain
 * arrays first and over table columns afterwards, covering both directions and lookups that miss.
 */
#include "vort/algorithm/xcfs/ClusterSpace.h"
#include "vort/algorithm/xcfs/SortIndex.h"
#include "vort/algorithm/xcfs/Stats_DVAData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace VORT::Algorithm;
using Runs = std::vector<CXCFS_ClusterLink>;

TEST(ClusterSpace, FreeMergesNeighbours)
{
    struct Case
    {
        Runs before;
        CXCFS_ClusterLink freed;
        Runs after;
    } cases[] = {
        {{{1, 9}, {20, 30}}, {10, 19}, {{1, 30}}},
        {{{1, 9}, {20, 30}}, {40, 49}, {{1, 9}, {20, 30}, {40, 49}}},
        {{{1, 9}, {20, 30}}, {31, 35}, {{1, 9}, {20, 35}}},
        {{{1, 9}, {20, 30}}, {12, 15}, {{1, 9}, {12, 15}, {20, 30}}},
        {{{5, 9}, {20, 30}}, {1, 4}, {{1, 9}, {20, 30}}},
        {{{5, 9}}, {15, 19}, {{5, 9}, {15, 19}}},
        {{}, {3, 3}, {{3, 3}}},
        // Clusters already free are not listed twice.
        {{{5, 9}, {20, 30}}, {8, 22}, {{5, 30}}},
        {{{5, 9}}, {5, 9}, {{5, 9}}},
    };
    for (const auto& c : cases)
    {
        CXCFS_ClusterSpace space;
        // The runs are set directly, so each starting list has to be sorted already, with a gap
        // between neighbours. Both ends of a run are inclusive: freeing 10..19 between 1..9 and
        // 20..30 closes the gap exactly and leaves the single run 1..30.
        space.runs = c.before;
        space.FreeClusters(c.freed);
        EXPECT_EQ(space.runs, c.after) << "freeing " << c.freed.first << ".." << c.freed.last;
        EXPECT_EQ(space.Check(100), "");
    }
}

TEST(ClusterSpace, ReserveSplitsAndShortens)
{
    CXCFS_ClusterSpace space;
    space.runs = {{0, 63}};
    // Takes the front of the run; the next calls cut a hole in the middle, shorten the tail and
    // remove a whole run. Each step works on the list left by the one before, so their order
    // matters.
    space.ReserveClusters({0, 0});
    EXPECT_EQ(space.runs, (Runs{{1, 63}}));
    space.ReserveClusters({10, 12});
    EXPECT_EQ(space.runs, (Runs{{1, 9}, {13, 63}}));
    space.ReserveClusters({60, 63});
    EXPECT_EQ(space.runs, (Runs{{1, 9}, {13, 59}}));
    space.ReserveClusters({13, 59});
    EXPECT_EQ(space.runs, (Runs{{1, 9}}));
    space.ReserveClusters({20, 20}); // not free: nothing happens
    EXPECT_EQ(space.runs, (Runs{{1, 9}}));
}

TEST(ClusterSpace, AllocationPolicies)
{
    // Each case gives the free runs and the file's present chain, then both as expected after
    // adding need clusters. In the longest-runs case, 20..27 and 10..14 hold 13 clusters for a
    // need of 10, so in file order 10..14 is used whole and 20..27 gives only 20..24.
    struct Case
    {
        const char* name;
        Runs free;
        Runs chain;
        uint64_t need;
        uint8_t policy;
        uint64_t clusterCount;
        Runs chainAfter;
        Runs freeAfter;
        // Differs from clusterCount only where the free runs cannot cover the need. With 63 free
        // and 1024 needed, the file grows by the missing 961, from 64 to 1025. With 10 free and 15
        // needed, it grows by 64 rather than 5, and 45..103 stays free.
        uint64_t clusterCountAfter;
    } cases[] = {
        {"user grows in place", {{100, 120}}, {{90, 99}}, 5, 0x42, 200, {{90, 104}}, {{105, 120}}, 200},
        {"user takes longest runs in file order",
         {{1, 2}, {10, 14}, {20, 27}},
         {{40, 41}},
         10,
         0x42,
         60,
         {{40, 41}, {10, 14}, {20, 24}},
         {{1, 2}, {25, 27}},
         60},
        {"system file grows the file", {{1, 63}}, {}, 1024, 0x51, 64, {{1, 1024}}, {}, 1025},
        {"chain list takes first single run",
         {{1, 1}, {5, 7}, {9, 20}},
         {},
         2,
         0x05,
         30,
         {{5, 6}},
         {{1, 1}, {7, 7}, {9, 20}},
         30},
        {"best fit single run",
         {{1, 10}, {12, 14}, {20, 29}},
         {},
         3,
         0x21,
         40,
         {{12, 14}},
         {{1, 10}, {20, 29}},
         40},
        {"backwards single run",
         {{1, 10}, {12, 14}, {20, 29}},
         {},
         3,
         0x09,
         40,
         {{20, 22}},
         {{1, 10}, {12, 14}, {23, 29}},
         40},
        {"plain takes from the front", {{1, 2}, {5, 9}}, {}, 4, 0x00, 20, {{1, 2}, {5, 6}}, {{7, 9}}, 20},
        {"size-ordered best fit",
         {{1, 10}, {12, 14}, {20, 29}},
         {},
         3,
         0x22,
         40,
         {{12, 14}},
         {{1, 10}, {20, 29}},
         40},
        {"growth merges into a free tail", {{30, 39}}, {}, 15, 0x01, 40, {{30, 44}}, {{45, 103}}, 104},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CXCFS_ClusterSpace space;
        space.runs = c.free;
        // Chain and count are copied because AllocateClusters changes both, while the case itself
        // is const.
        Runs chain = c.chain;
        uint64_t count = c.clusterCount;
        // The chain's last cluster tells the allocator where growth in place would start: a chain
        // ending at 99 can go on at 100. An empty chain has no such cluster and passes XCFS_NONE.
        uint64_t after = chain.empty() ? XCFS_NONE : chain.back().last;
        space.AllocateClusters(after, c.need, chain, c.policy, count, 64);
        EXPECT_EQ(chain, c.chainAfter);
        EXPECT_EQ(space.runs, c.freeAfter);
        EXPECT_EQ(count, c.clusterCountAfter);
        EXPECT_EQ(space.Check(count), "");
    }
}

TEST(ClusterSpace, RandomAllocateAndFreeKeepsEveryClusterOnce)
{
    // Chains and the free list together cover clusters 1 .. count-1 exactly once.
    std::mt19937 engine(11);
    CXCFS_ClusterSpace space;
    uint64_t count = 64;
    space.runs = {{1, 63}};
    std::vector<Runs> chains(12);
    const uint8_t policies[] = {0x42, 0x51, 0x05, 0x00, 0x22, 0x09};
    for (int step = 0; step < 3000; ++step)
    {
        auto& chain = chains[engine() % chains.size()];
        // About two steps in three allocate, so the chains tend to grow and the file with them. An
        // empty chain has nothing to free and therefore allocates too.
        if (engine() % 3 != 0 || chain.empty())
        {
            uint64_t after = chain.empty() ? XCFS_NONE : chain.back().last;
            space.AllocateClusters(after, 1 + engine() % 40, chain, policies[engine() % 6], count, 64);
        }
        else
        {
            for (const auto& run : chain)
                space.FreeClusters(run);
            // The chain must forget its runs once they are freed; otherwise the next allocation
            // would extend clusters that may already belong to another chain.
            chain.clear();
        }
        ASSERT_EQ(space.Check(count), "");
    }
    // Sized by the final count, since allocations may have raised it above 64.
    std::vector<int> owner(count, 0);
    for (const auto& run : space.runs)
        for (uint64_t c = run.first; c <= run.last; ++c)
            ++owner[c];
    for (const auto& chain : chains)
        for (const auto& run : chain)
            for (uint64_t c = run.first; c <= run.last; ++c)
                ++owner[c];
    EXPECT_EQ(owner[0], 0);
    // An owner count of 0 means a cluster was lost, 2 or more that it was handed out twice.
    for (uint64_t c = 1; c < count; ++c)
        ASSERT_EQ(owner[c], 1) << "cluster " << c;
}

TEST(SortIndex, CombAndQuickSortOrderAndLookup)
{
    std::mt19937 engine(5);
    for (uint32_t rows : {0u, 1u, 2u, 99u, 100u, 1000u})
        for (bool descending : {false, true})
        {
            std::vector<double> values(rows);
            // Only 50 distinct values occur, so the larger row counts are certain to contain ties.
            for (auto& v : values)
                v = static_cast<double>(engine() % 50);
            std::vector<uint32_t> index;
            auto valueOf = [&](uint32_t row) { return values[row]; };
            SortIndex::Build(index, rows, descending, valueOf);
            ASSERT_EQ(index.size(), rows);
            // The sorted copy must read 0, 1, 2 and so on. The order check below would not notice
            // an index that repeats one row and drops another.
            std::vector<uint32_t> seen(index);
            std::sort(seen.begin(), seen.end());
            for (uint32_t k = 0; k < rows; ++k)
                ASSERT_EQ(seen[k], k);
            // Written as k + 1 < rows because rows - 1 would wrap around for zero rows.
            for (uint32_t k = 0; k + 1 < rows; ++k)
                if (descending)
                    ASSERT_GE(values[index[k]], values[index[k + 1]]);
                else
                    ASSERT_LE(values[index[k]], values[index[k + 1]]);
        }
    // An ordered column keeps the identity order.
    std::vector<double> ordered = {1, 1, 2, 3, 3, 3};
    std::vector<uint32_t> index;
    SortIndex::Build(index, 6, false, [&](uint32_t r) { return ordered[r]; });
    EXPECT_EQ(index, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

    std::vector<double> values = {1, 3, 5};
    auto v = [&](uint32_t r) { return values[r]; };
    SortIndex::Build(index, 3, false, v);
    // Lookup succeeds when some value is at least the key, and gives the position of the closest
    // such value. Among 1, 3, 5 the key 4 lands on 5 at position 2. Key 6 fails and leaves the
    // position at the end nearest to it: 2 ascending, 0 descending.
    int64_t position = -1;
    EXPECT_TRUE(SortIndex::Lookup(index, 3, 3, position, v));
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(SortIndex::Lookup(index, 3, 4, position, v));
    EXPECT_EQ(position, 2);
    EXPECT_FALSE(SortIndex::Lookup(index, 3, 6, position, v));
    EXPECT_EQ(position, 2);
    SortIndex::Build(index, 3, true, v);
    EXPECT_TRUE(SortIndex::Lookup(index, 3, 3, position, v));
    EXPECT_EQ(position, 1);
    EXPECT_FALSE(SortIndex::Lookup(index, 3, 6, position, v));
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(SortIndex::Lookup(index, 3, 0, position, v));
    EXPECT_EQ(position, 2);
    // The row count passed in decides, not the index size: with 0 rows the lookup fails although
    // the index still holds three entries.
    EXPECT_FALSE(SortIndex::Lookup(index, 0, 1, position, v));
    EXPECT_EQ(position, 0);
}

TEST(StatsDVAData, SortIndexDirectionsLookupAndSizeLimit)
{
    VORT::Container::VariantColumn ids, values;
    ids.values->type = KXRASDataTypes::UInt64;
    ids.values->bytesPerValue = 8;
    values.values->type = KXRASDataTypes::Real64;
    values.values->bytesPerValue = 8;
    const double v[] = {5, 1, 3};
    ASSERT_TRUE(ids.Resize(3));
    ASSERT_TRUE(values.Resize(3));
    for (uint64_t i = 0; i < 3; ++i)
    {
        ids.values->SetValue(i, uint64_t(10 + i));
        values.values->SetDouble(i, v[i]);
    }
    CStats_DVAData table;
    table.AddColumn(&ids, 0);
    table.AddColumn(&values, 1);
    EXPECT_EQ(table.GetRowCount(), 3);
    EXPECT_FALSE(table.HasSortIndex(1, 0));
    table.BuildSortIndex(1, 0);
    EXPECT_TRUE(table.HasSortIndex(1, 0));
    // The values 5, 1, 3 in ascending order come from rows 1, 2, 0.
    EXPECT_EQ(table.GetSortIndex(1), (std::vector<uint32_t>{1, 2, 0}));
    int64_t position = -1;
    // Lookup names no column; it searches the index built last and returns a position in that
    // order, not a row number.
    EXPECT_TRUE(table.Lookup(4, position));
    EXPECT_EQ(position, 2);
    // The other direction rebuilds the index.
    table.BuildSortIndex(1, 1);
    EXPECT_TRUE(table.HasSortIndex(1, 1));
    EXPECT_FALSE(table.HasSortIndex(1, 0));
    EXPECT_EQ(table.GetSortIndex(1), (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_TRUE(table.Lookup(3, position));
    EXPECT_EQ(position, 1);

    // Two columns of 268435457 rows would need more than 2 GiB of indices: refused.
    VORT::Container::VariantColumn a, b;
    a.values->type = b.values->type = KXRASDataTypes::Bit1;
    // At 4 bytes per index entry, two columns of 2^28 + 1 rows come to 2^31 + 8 bytes, just past
    // the limit.
    ASSERT_TRUE(a.values->Resize(268435457));
    ASSERT_TRUE(b.values->Resize(268435457));
    CStats_DVAData big;
    big.AddColumn(&a, 0);
    big.AddColumn(&b, 1);
    big.BuildSortIndex(1, 0);
    EXPECT_FALSE(big.HasSortIndex(1, 0));
    EXPECT_TRUE(big.GetSortIndex(1).empty());

    CStats_DVAData empty;
    VORT::Container::VariantColumn none;
    empty.AddColumn(&none, 0);
    empty.AddColumn(&none, 1);
    empty.BuildSortIndex(1, 0);
    // Position still holds 1 from the lookup above, so the 0 expected next shows that a failed
    // lookup on an empty table resets it.
    EXPECT_FALSE(empty.Lookup(1, position));
    EXPECT_EQ(position, 0);
}
