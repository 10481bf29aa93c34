/*
 * Pins the behaviour of three containers: the array XMem, the ordered map XMap and the bit vector
 * bvector. The XMem tests fix exact capacities as well as contents, so a change to its growth or
 * shrink policy shows up here even when the data stays right. The map tests cover what happens to
 * output arguments when nothing is found, and the order in which keys are visited. The bit tests
 * look at the stored bytes, including bits that lie beyond the logical count.
 */
#include <gtest/gtest.h>

#include "vort/container/BVector.h"
#include "vort/container/XMap.h"
#include "vort/container/XMem.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using VORT::Container::bvector;
using VORT::Container::XMap;
using VORT::Container::XMem;

namespace
{

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. The resize is not exact, so capacity follows the growth steps: 10 elements get 12
// places, 16 get 16.
XMem<uint32_t> Filled(uint64_t n)
{
    XMem<uint32_t> m;
    EXPECT_TRUE(m.Resize(n));
    for (uint64_t i = 0; i < n; ++i)
        m[i] = static_cast<uint32_t>(i);
    return m;
}

TEST(XMem, GrowthSizesFromEmpty)
{
    // The capacity is the smallest of 4, 6, 8, 12, 16, 24, 32 and so on that holds n: powers of
    // two with a step of one and a half between them. Thus 9 gives 12, 13 gives 16 and 96 stays
    // 96.
    struct
    {
        uint64_t n, capacity;
    } cases[] = {{1, 4},   {3, 4},   {4, 4},   {5, 6},   {6, 6},   {7, 8},     {8, 8},  {9, 12},
                 {13, 16}, {17, 24}, {25, 32}, {33, 48}, {49, 64}, {100, 128}, {96, 96}};
    for (const auto& c : cases)
    {
        XMem<uint8_t> m;
        ASSERT_TRUE(m.Resize(c.n));
        EXPECT_EQ(m.GetCount(), c.n);
        EXPECT_EQ(m.GetCapacity(), c.capacity) << "n = " << c.n;
    }
}

TEST(XMem, GrowthSequenceByAppend)
{
    XMem<uint64_t> m;
    std::vector<uint64_t> capacities;
    for (uint64_t i = 0; i < 70; ++i)
    {
        ASSERT_TRUE(m.Append(i * 3));
        // Records a capacity only when it changes, which leaves the list of growth steps. The 65th
        // element no longer fits in 64 places and brings the last step, 96.
        if (capacities.empty() || capacities.back() != m.GetCapacity())
            capacities.push_back(m.GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{4, 6, 8, 12, 16, 24, 32, 48, 64, 96}));
    for (uint64_t i = 0; i < 70; ++i)
        ASSERT_EQ(m[i], i * 3);
}

TEST(XMem, ExactResize)
{
    XMem<double> m;
    // With the second argument true the capacity equals the count, in shrinking as well as
    // growing.
    ASSERT_TRUE(m.Resize(5, true));
    EXPECT_EQ(m.GetCapacity(), 5u);
    ASSERT_TRUE(m.Resize(7, true));
    EXPECT_EQ(m.GetCapacity(), 7u);
    ASSERT_TRUE(m.Resize(2, true));
    EXPECT_EQ(m.GetCapacity(), 2u);
}

TEST(XMem, ShrinkHysteresis)
{
    // The capacity does not fall steadily with the count. Going to 9 shrinks the block to 12, but
    // going to 8 keeps all 16, because a block of 8 would be full at once and the next append
    // would have to grow it. Going to 6 shrinks to 8, which leaves room for two more.
    struct
    {
        uint64_t to, capacity;
    } cases[] = {{16, 16}, {15, 16}, {13, 16}, {12, 16}, {11, 16}, {10, 16},
                 {9, 12},  {8, 16},  {6, 8},   {5, 8},   {3, 4},   {1, 4}};
    for (const auto& c : cases)
    {
        // Each case starts from a fresh block of 16, since the result depends on the capacity
        // before the call.
        XMem<uint32_t> m = Filled(16);
        ASSERT_EQ(m.GetCapacity(), 16u);
        ASSERT_TRUE(m.Resize(c.to));
        EXPECT_EQ(m.GetCount(), c.to);
        EXPECT_EQ(m.GetCapacity(), c.capacity) << "16 -> " << c.to;
        for (uint64_t i = 0; i < c.to; ++i)
            ASSERT_EQ(m[i], i);
    }
}

TEST(XMem, ShrinkTargetBands)
{
    // n from 9 to 16: 9 gives 12, 10 to 13 give 16, 14 to 16 give no shrink.
    EXPECT_EQ(VORT::Container::XMemPolicy::ShrinkTarget(9), 12u);
    for (uint64_t n = 10; n <= 13; ++n)
        EXPECT_EQ(VORT::Container::XMemPolicy::ShrinkTarget(n), 16u);
    // Here 0 is a signal to keep the block, not a size.
    for (uint64_t n = 14; n <= 16; ++n)
        EXPECT_EQ(VORT::Container::XMemPolicy::ShrinkTarget(n), 0u);
    // A block of 128: P 64, H 32; 39 is below 5H/4 and takes 48, 40 takes 64, 56 keeps the block.
    struct
    {
        uint64_t to, capacity;
    } cases[] = {{39, 48}, {40, 64}, {55, 64}, {56, 128}};
    for (const auto& c : cases)
    {
        XMem<uint8_t> m;
        // The exact resize sets the starting block to 128 whatever the growth steps are.
        ASSERT_TRUE(m.Resize(128, true));
        ASSERT_TRUE(m.Resize(c.to));
        EXPECT_EQ(m.GetCapacity(), c.capacity) << "128 -> " << c.to;
    }
}

TEST(XMem, ResizeToZeroFreesThenAllocatesAnew)
{
    XMem<uint32_t> m = Filled(10);
    ASSERT_TRUE(m.Resize(0));
    // No empty block is kept, so the data pointer may be null and callers must go by the count.
    EXPECT_EQ(m.GetData(), nullptr);
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_EQ(m.GetCapacity(), 0u);
    ASSERT_TRUE(m.Resize(3));
    EXPECT_EQ(m.GetCapacity(), 4u);
}

TEST(XMem, RefusedAllocationLeavesContainerUnchanged)
{
    XMem<uint64_t> m;
    ASSERT_TRUE(m.Resize(3));
    m[0] = 7;
    const uint64_t* before = m.GetData();
    // This many 8-byte elements take more bytes than 64 bits can count, so the request has to
    // fail. The same pointer and value afterwards show that the old block was neither freed nor
    // moved.
    EXPECT_FALSE(m.Resize(UINT64_MAX / 2));
    EXPECT_EQ(m.GetCount(), 3u);
    EXPECT_EQ(m.GetData(), before);
    EXPECT_EQ(m[0], 7u);
    EXPECT_FALSE(m.Resize(UINT64_MAX / 2, true));
    EXPECT_EQ(m.GetCount(), 3u);
}

TEST(XMem, RemoveAt)
{
    XMem<uint32_t> m = Filled(5);
    // The count itself is already out of range as an index.
    EXPECT_FALSE(m.RemoveAt(5));
    EXPECT_EQ(m.GetCount(), 5u);
    ASSERT_TRUE(m.RemoveAt(1));
    ASSERT_EQ(m.GetCount(), 4u);
    EXPECT_EQ(m[0], 0u);
    EXPECT_EQ(m[1], 2u);
    EXPECT_EQ(m[3], 4u);
    ASSERT_TRUE(m.RemoveAt(3));
    EXPECT_EQ(m.GetCount(), 3u);
    EXPECT_EQ(m[2], 3u);
}

TEST(XMem, RemoveRange)
{
    XMem<uint8_t> m;
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(m.Append(bytes, 6));
    // An empty range is refused, and so is one that runs past the end: 4 + 3 is beyond 6 and is
    // not trimmed to fit.
    EXPECT_FALSE(m.RemoveRange(2, 0));
    EXPECT_FALSE(m.RemoveRange(4, 3));
    EXPECT_FALSE(m.RemoveRange(7, 1));
    ASSERT_TRUE(m.RemoveRange(1, 2));
    ASSERT_EQ(m.GetCount(), 4u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 4);
    EXPECT_EQ(m[3], 6);
    // A range that ends exactly at the count is allowed.
    ASSERT_TRUE(m.RemoveRange(2, 2));
    EXPECT_EQ(m.GetCount(), 2u);
}

TEST(XMem, InsertAndAppend)
{
    XMem<uint32_t> m = Filled(4); // 0 1 2 3
    ASSERT_TRUE(m.InsertAt(2, 99u));
    ASSERT_TRUE(m.InsertAt(0, 7u));
    ASSERT_TRUE(m.InsertAt(m.GetCount(), 8u));
    EXPECT_FALSE(m.InsertAt(m.GetCount() + 1, 5u));
    std::vector<uint32_t> got(m.begin(), m.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{7, 0, 1, 99, 2, 3, 8}));

    // Inserting a range taken from the array itself.
    ASSERT_TRUE(m.InsertAt(1, m.GetData() + 3, 2));
    // The source was elements 3 and 4, the values 99 and 2, which the insertion itself shifts. The
    // result must hold the values they had before the shift.
    got.assign(m.begin(), m.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{7, 99, 2, 0, 1, 99, 2, 3, 8}));

    ASSERT_TRUE(m.InsertFill(0, 2, 5u));
    EXPECT_FALSE(m.InsertFill(0, 0, 5u));
    EXPECT_EQ(m[0], 5u);
    EXPECT_EQ(m[1], 5u);
    EXPECT_EQ(m[2], 7u);
}

TEST(XMem, CopyAndMove)
{
    struct Link
    {
        uint64_t first, last;
    };
    XMem<Link> a;
    ASSERT_TRUE(a.Append(Link{1, 5}));
    ASSERT_TRUE(a.Append(Link{9, 12}));
    XMem<Link> b(a);
    // Writing through the copy must not reach the original, which shows that the two do not share
    // a block.
    b[0].first = 2;
    EXPECT_EQ(a[0].first, 1u);
    XMem<Link> c(std::move(b));
    EXPECT_EQ(c.GetCount(), 2u);
    EXPECT_EQ(c[0].first, 2u);
    EXPECT_EQ(b.GetCount(), 0u);
    a = c;
    EXPECT_EQ(a[0].first, 2u);
    EXPECT_EQ(a[1].last, 12u);
}

TEST(XMap, SetLookupAddContains)
{
    XMap<std::string, double> map;
    // A value no entry holds, so that a failed lookup can be seen to leave the output alone.
    double v = -1;
    EXPECT_FALSE(map.Lookup("ROCK", v));
    EXPECT_EQ(v, -1);
    map.Set("ROCK", 1.0);
    // Adding a key that is present keeps its value; a new key, as with SAND below, starts at 0.
    map.Add("ROCK");
    ASSERT_TRUE(map.Lookup("ROCK", v));
    EXPECT_EQ(v, 1.0);
    map.Add("SAND");
    ASSERT_TRUE(map.Lookup("SAND", v));
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(map.Contains("SAND"));
    EXPECT_FALSE(map.Contains("sand"));
    map["CLAY"] = 0.25;
    EXPECT_EQ(map.GetCount(), 3u);
    map.SetAll(2.0);
    ASSERT_TRUE(map.Lookup("CLAY", v));
    EXPECT_EQ(v, 2.0);
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(XMap, ReverseLookups)
{
    XMap<uint64_t, uint64_t> map;
    map.Set(30, 7);
    map.Set(10, 7);
    map.Set(20, 8);
    uint64_t key = 0;
    ASSERT_TRUE(map.FindKey(7, key));
    // Both 30 and 10 map to 7. The smaller key wins although it was set later, because the search
    // follows key order.
    EXPECT_EQ(key, 10u);
    key = 99;
    EXPECT_FALSE(map.FindKey(1, key));
    EXPECT_EQ(key, 99u);

    std::vector<uint64_t> keys;
    EXPECT_TRUE(map.FindKeys(7, keys));
    EXPECT_EQ(keys, (std::vector<uint64_t>{10, 30}));
    std::vector<uint64_t> prefilled{5};
    // The result tells whether the vector holds anything afterwards, not whether a key matched:
    // one old element is enough for true.
    EXPECT_TRUE(map.FindKeys(1234, prefilled));
    EXPECT_EQ(prefilled.size(), 1u);
    std::vector<uint64_t> none;
    EXPECT_FALSE(map.FindKeys(1234, none));

    std::vector<uint64_t> walked;
    for (const auto& entry : map)
        walked.push_back(entry.first);
    EXPECT_EQ(walked, (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_TRUE(map.Remove(20));
    EXPECT_FALSE(map.Remove(20));
}

TEST(XMap, NaNMatchesNothing)
{
    XMap<std::string, double> map;
    map.Set("A", std::nan(""));
    std::string key;
    // NaN compares unequal to itself, so even the entry that stores it is not found.
    EXPECT_FALSE(map.FindKey(std::nan(""), key));
}

TEST(BVector, ResizeWithFill)
{
    bvector a;
    ASSERT_TRUE(a.Resize(13, true));
    // Storage is count / 8 + 1 bytes: 13 bits take 2, and 16 bits take 3 although 2 would hold
    // them.
    EXPECT_EQ(a.GetByteCount(), 2u);
    for (uint64_t i = 0; i < 13; ++i)
        EXPECT_TRUE(a.Test(i)) << i;
    // Bit 13 lies inside the second byte but beyond the count, so the fill must have left it
    // clear.
    EXPECT_FALSE(a.Test(13));

    bvector b;
    ASSERT_TRUE(b.Resize(16, true));
    EXPECT_EQ(b.GetByteCount(), 3u);
    for (uint64_t i = 0; i < 16; ++i)
        EXPECT_TRUE(b.Test(i)) << i;
    EXPECT_FALSE(b.Test(16));
}

TEST(BVector, ShrinkKeepsBytes)
{
    for (bool y : {false, true})
    {
        bvector v;
        ASSERT_TRUE(v.Resize(10, y));
        ASSERT_TRUE(v.Resize(5, !y));
        EXPECT_EQ(v.GetCount(), 5u);
        EXPECT_EQ(v.GetByteCount(), 2u);
        // Test goes by the stored bytes and not by the count, so bits 5 to 9 can still be read
        // after the shrink. They keep the old value y, because the fill value applies only to
        // added bits.
        for (uint64_t i = 5; i < 10; ++i)
            EXPECT_EQ(v.Test(i), y) << i;
    }
}

TEST(BVector, FillRange)
{
    bvector v;
    ASSERT_TRUE(v.Resize(40, false));
    v.Set(21, false);
    v.FillRange(3, 20, true);
    // Both ends of the range are included.
    for (uint64_t i = 0; i < 40; ++i)
        EXPECT_EQ(v.Test(i), i >= 3 && i <= 20) << i;
    EXPECT_EQ(v.GetBytes()[1], 0xFF);
    v.FillRange(8, 15, false);
    EXPECT_EQ(v.GetBytes()[1], 0x00);
    EXPECT_TRUE(v.Test(7));
    EXPECT_TRUE(v.Test(16));
    // Within one byte.
    v.FillRange(33, 35, true);
    // Bits 33 to 35 are bits 1 to 3 of byte 4, counted from the lowest: 2 + 4 + 8 = 0x0E.
    EXPECT_EQ(v.GetBytes()[4], 0x0E);
    // Out of the storage: ignored.
    v.FillRange(30, 1000, true);
    // The range is not clipped to the part that exists: bit 30 is in storage and still stays
    // clear.
    EXPECT_FALSE(v.Test(30));
}

TEST(BVector, AppendTestAndClear)
{
    bvector v;
    const std::vector<bool> bits{true, false, true, true, false, false, false, true, true, false};
    for (bool bit : bits)
        v.Append(bit);
    ASSERT_EQ(v.GetCount(), bits.size());
    for (size_t i = 0; i < bits.size(); ++i)
        EXPECT_EQ(v.Test(i), bits[i]) << i;
    // The first bit goes lowest: bits 0, 2, 3 and 7 are set, so 1 + 4 + 8 + 128 = 0x8D.
    EXPECT_EQ(v.GetBytes()[0], 0x8D);
    EXPECT_FALSE(v.Test(1u << 20));
    v.Clear();
    EXPECT_EQ(v.GetCount(), 0u);
    EXPECT_EQ(v.GetByteCount(), 0u);
}

} // namespace
