// The compound file's two paged containers on their own: the paged file-table vector under a
// small memory budget (every eviction mode, page 0 pinned, dirty pages written back, the
// page-size switch) and the window vector of u64 values (window movement, the spill file, a
// borrowed backing) with the free-id index built on it.

#include "vort/algorithm/xcfs/PagedCachedVector.h"
#include "vort/algorithm/xcfs/StreamWindowVector.h"
#include "vort/system/FileStream.h"
#include "vort/system/StringUtils.h"

#include "XcfsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using VORT::Algorithm::CXCFS_FileIndex;
using VORT::Algorithm::CXCFS_MFTRecord;
using VORT::Container::CPagedCachedVector;
using VORT::Container::CPCVVPolicy;
using VORT::Container::CStreamWindowVector;
using VORT::System::CMemFileStream;

namespace
{

constexpr uint64_t kRecord = sizeof(CXCFS_MFTRecord);

uint64_t Marker(uint64_t i)
{
    return i * 7919 + 11;
}

// The logical size stored in the backing's copy of record i.
uint64_t BackedSize(const CMemFileStream& stream, uint64_t i)
{
    CXCFS_MFTRecord r;
    std::memcpy(&r, stream.GetBuffer().data() + i * kRecord, kRecord);
    return r.logicalSize;
}

std::shared_ptr<CPCVVPolicy> Budget(uint64_t bytes)
{
    auto policy = std::make_shared<CPCVVPolicy>();
    policy->mode = 2; // the whole budget for this vector
    policy->budget = bytes;
    return policy;
}

} // namespace

TEST(PagedCachedVector, PageSizeFollowsTheCount)
{
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 16},     {1, 16},       {256, 16},       {257, 64},
                                                   {65536, 64}, {65537, 1024}, {1u << 24, 1024}};
    for (const auto& [count, perPage] : cases)
        EXPECT_EQ(CPagedCachedVector::PageSizeFor(count), perPage) << count;
}

TEST(PagedCachedVector, PolicyLimits)
{
    struct Case
    {
        uint32_t mode;
        uint32_t users;
        uint64_t resident;
        uint64_t limit;
    } const cases[] = {
        {0, 4, 0, 250},    {0, 0, 0, 1000},    {1, 4, 400, 700}, // what is left plus an even share
        {1, 4, 1200, 250}, {1, 1, 1000, 1000}, {2, 4, 5000, 1000}, {7, 3, 0, 1000},
    };
    for (const Case& c : cases)
    {
        CPCVVPolicy p;
        p.mode = c.mode;
        p.budget = 1000;
        p.users = c.users;
        p.residentBytes = c.resident;
        EXPECT_EQ(p.Limit(), c.limit) << c.mode << " " << c.users << " " << c.resident;
    }
}

// Every eviction mode keeps the resident pages within the budget, never drops pinned page 0,
// writes a changed page back before dropping it, and reads it back unchanged.
TEST(PagedCachedVector, EvictionModesUnderASmallBudget)
{
    constexpr uint64_t kCount = 200; // 13 pages of 16 records
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u})
    {
        for (bool pin : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (pin ? " pinned" : ""));
            CMemFileStream backing;
            ASSERT_TRUE(backing.Do_Open(u"", 0x03));
            CPagedCachedVector v;
            v.SetEvictionMode(mode);
            v.SetPinPage0(pin);
            const uint64_t budget = 3 * 16 * kRecord;
            v.SetPolicy(Budget(budget));
            ASSERT_TRUE(v.Attach(&backing, 0));
            ASSERT_TRUE(v.Resize(kCount));
            ASSERT_EQ(backing.GetLength(), static_cast<int64_t>(kCount * kRecord));
            ASSERT_EQ(v.ElementsPerPage(), 16u);
            for (uint64_t i = 0; i < kCount; ++i)
            {
                CXCFS_MFTRecord* r = v.At(i);
                ASSERT_NE(r, nullptr) << i;
                r->logicalSize = Marker(i);
                EXPECT_LE(v.ResidentBytes(), budget) << i;
                EXPECT_TRUE(v.IsResident(i / 16));
                if (pin)
                {
                    EXPECT_TRUE(v.IsResident(0)) << i;
                }
            }
            // What left memory was written back on its way out.
            for (uint64_t p = 0; p * 16 < kCount; ++p)
                if (!v.IsResident(p))
                {
                    for (uint64_t i = p * 16; i < std::min(kCount, p * 16 + 16); ++i)
                        ASSERT_EQ(BackedSize(backing, i), Marker(i)) << "page " << p;
                }
            EXPECT_LT(v.ResidentPages(), 13u);
            // Read back in another order: pages come back from the backing unchanged.
            for (uint64_t k = 0; k < kCount; ++k)
            {
                const uint64_t i = (k * 37) % kCount;
                const CXCFS_MFTRecord* r = v.Get(i);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->logicalSize, Marker(i)) << i;
                EXPECT_LE(v.ResidentBytes(), budget);
            }
            // Reading leaves the pages clean; a flush stores what is still dirty.
            ASSERT_TRUE(v.Flush());
            for (uint64_t p = 0; p * 16 < kCount; ++p)
                EXPECT_FALSE(v.IsDirty(p));
            for (uint64_t i = 0; i < kCount; ++i)
                ASSERT_EQ(BackedSize(backing, i), Marker(i)) << i;
        }
    }
}

// Without a backing the records exist only in memory: no budget may drop them.
TEST(PagedCachedVector, MemoryOnlyPagesAreNeverDropped)
{
    CPagedCachedVector v;
    v.SetPolicy(Budget(16 * kRecord));
    for (uint64_t i = 0; i < 100; ++i)
    {
        CXCFS_MFTRecord r;
        r.logicalSize = Marker(i);
        ASSERT_TRUE(v.PushBack(r));
    }
    EXPECT_EQ(v.ResidentPages(), 7u);
    for (uint64_t i = 0; i < 100; ++i)
        EXPECT_EQ(v.Get(i)->logicalSize, Marker(i));
    EXPECT_EQ(v.Get(100), nullptr);
    EXPECT_EQ(v.At(100), nullptr);
}

// Growing past 256 records switches to pages of 64, past 65536 to pages of 1024, and shrinking
// switches back; no record changes on the way, with or without a backing.
TEST(PagedCachedVector, PageSizeSwitchKeepsEveryRecord)
{
    for (bool backed : {false, true})
    {
        SCOPED_TRACE(backed ? "backed" : "memory only");
        CMemFileStream backing;
        ASSERT_TRUE(backing.Do_Open(u"", 0x03));
        CPagedCachedVector v;
        v.SetPinPage0(true);
        if (backed)
        {
            v.SetPolicy(Budget(4 * 64 * kRecord));
            ASSERT_TRUE(v.Attach(&backing, 0));
        }
        uint64_t count = 0;
        for (uint64_t target : {200u, 300u, 70000u, 1000u, 100u})
        {
            SCOPED_TRACE(target);
            ASSERT_TRUE(v.Resize(target));
            EXPECT_EQ(v.Count(), target);
            EXPECT_EQ(v.ElementsPerPage(), CPagedCachedVector::PageSizeFor(target));
            for (uint64_t i = count; i < target; ++i)
                v.At(i)->logicalSize = Marker(i);
            count = target;
            for (uint64_t i = 0; i < count; i += (count > 5000 ? 97 : 1))
                ASSERT_EQ(v.Get(i)->logicalSize, Marker(i)) << i;
            if (backed)
            {
                EXPECT_EQ(backing.GetLength(), static_cast<int64_t>(count * kRecord));
                // The budget, or where one page is larger than it, the pinned page 0 and the page
                // in use.
                const uint64_t page = v.ElementsPerPage() * kRecord;
                EXPECT_LE(v.ResidentBytes(), std::max<uint64_t>(4 * 64 * kRecord, 2 * page));
            }
        }
        if (backed)
        {
            ASSERT_TRUE(v.Flush());
            for (uint64_t i = 0; i < count; ++i)
                ASSERT_EQ(BackedSize(backing, i), Marker(i)) << i;
        }
    }
}

// A vector attached to a backing that already holds records reads them on demand; page 0 can
// be read again after the backing changed under it.
TEST(PagedCachedVector, AttachReadsExistingRecordsAndReloadsPage0)
{
    CMemFileStream backing;
    ASSERT_TRUE(backing.Do_Open(u"", 0x03));
    std::vector<CXCFS_MFTRecord> records(40);
    for (uint64_t i = 0; i < records.size(); ++i)
        records[i].logicalSize = Marker(i);
    backing.Write(records.data(), records.size() * kRecord);
    CPagedCachedVector v;
    v.SetPinPage0(true);
    ASSERT_TRUE(v.Attach(&backing, 0));
    EXPECT_EQ(v.Count(), 40u);
    EXPECT_EQ(v.ResidentPages(), 0u);
    EXPECT_EQ(v.Get(33)->logicalSize, Marker(33));
    EXPECT_EQ(v.ResidentPages(), 1u);
    EXPECT_EQ(v.Get(0)->logicalSize, Marker(0));
    records[0].logicalSize = 5;
    backing.Do_Seek(0, 0);
    backing.Write(records.data(), kRecord);
    EXPECT_EQ(v.Get(0)->logicalSize, Marker(0)); // the resident copy
    ASSERT_TRUE(v.ReloadPage0());
    EXPECT_EQ(v.Get(0)->logicalSize, 5u);
    ASSERT_TRUE(v.Detach());
    EXPECT_EQ(v.Count(), 0u);
    EXPECT_FALSE(v.Detach());
    EXPECT_FALSE(v.ReloadPage0());
}

// ---- window vector -----------------------------------------------------------------------

namespace
{

size_t FilesIn(const std::filesystem::path& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// Points TMPDIR at a folder of the test's own while it lives.
class ScopedTempDir
{
public:
    explicit ScopedTempDir(const std::string& name) : dir(XcfsTest::ScratchDir(name))
    {
        const char* old = std::getenv("TMPDIR");
        had = old != nullptr;
        if (had)
            previous = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTempDir()
    {
        if (had)
            setenv("TMPDIR", previous.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;

private:
    bool had = false;
    std::string previous;
};

} // namespace

// Values beyond the window live in a spill file; the window (16 values here) moves to every
// index asked for, in any order, and changed values survive its moves.
TEST(StreamWindowVector, WindowMovesOverASpillFile)
{
    ScopedTempDir temp("window");
    CStreamWindowVector v;
    v.Reset(4);
    v.SetGrowthQuantum(8);
    EXPECT_EQ(v.Capacity(), 16u);
    for (uint64_t i = 0; i < 16; ++i)
        ASSERT_TRUE(v.PushBack(Marker(i)));
    EXPECT_FALSE(v.HasBacking()); // all in the window
    EXPECT_EQ(FilesIn(temp.dir), 0u);
    for (uint64_t i = 16; i < 100; ++i)
        ASSERT_TRUE(v.PushBack(Marker(i)));
    EXPECT_TRUE(v.HasBacking());
    EXPECT_EQ(FilesIn(temp.dir), 1u); // the spill file, in the temporary folder
    EXPECT_EQ(v.Count(), 100u);
    EXPECT_EQ(v.Allocated() % 8, 0u);
    EXPECT_GE(v.Allocated(), 100u);

    struct Visit
    {
        uint64_t index;
        bool set;
    };
    const Visit visits[] = {{0, false},  {99, true}, {50, false}, {3, true},
                            {97, false}, {60, true}, {15, false}};
    std::vector<uint64_t> expected(100);
    for (uint64_t i = 0; i < 100; ++i)
        expected[i] = Marker(i);
    for (const Visit& visit : visits)
    {
        uint64_t value = 0;
        ASSERT_TRUE(v.Get(visit.index, value));
        EXPECT_EQ(value, expected[visit.index]);
        EXPECT_LE(v.WindowFirst(), visit.index);
        EXPECT_GE(v.WindowLast(), visit.index);
        EXPECT_LE(v.WindowLast() - v.WindowFirst() + 1, v.Capacity());
        if (visit.set)
        {
            expected[visit.index] = visit.index + 1000000;
            ASSERT_TRUE(v.Set(visit.index, expected[visit.index]));
        }
    }
    for (uint64_t k = 0; k < 100; ++k)
    {
        const uint64_t i = 99 - k;
        uint64_t value = 0;
        ASSERT_TRUE(v.Get(i, value));
        EXPECT_EQ(value, expected[i]) << i;
    }
    uint64_t none = 0;
    EXPECT_FALSE(v.Get(100, none));
    EXPECT_FALSE(v.Set(100, 1));

    // Removing shifts every later value down, across window moves.
    ASSERT_TRUE(v.RemoveAt(5));
    expected.erase(expected.begin() + 5);
    EXPECT_FALSE(v.RemoveAt(99));
    for (uint64_t i = 0; i < 99; ++i)
    {
        uint64_t value = 0;
        ASSERT_TRUE(v.Get(i, value));
        EXPECT_EQ(value, expected[i]) << i;
    }

    // Shrinking into the window keeps the first values and gives up the spill file.
    ASSERT_TRUE(v.Resize(10));
    EXPECT_FALSE(v.HasBacking());
    EXPECT_EQ(FilesIn(temp.dir), 0u);
    for (uint64_t i = 0; i < 10; ++i)
    {
        uint64_t value = 0;
        ASSERT_TRUE(v.Get(i, value));
        EXPECT_EQ(value, expected[i]) << i;
    }
    // Growing again spills again; the end of the vector removes the file.
    for (uint64_t i = 10; i < 40; ++i)
        ASSERT_TRUE(v.PushBack(i));
    EXPECT_EQ(FilesIn(temp.dir), 1u);
    v.Reset(-1);
    EXPECT_EQ(v.Count(), 0u);
    EXPECT_EQ(FilesIn(temp.dir), 0u);
}

// A named spill file (not temporary) is made where it is named and removed with the vector.
TEST(StreamWindowVector, NamedSpillFile)
{
    auto dir = XcfsTest::ScratchDir("namedspill");
    const auto path = dir / "spill.bin";
    {
        CStreamWindowVector v;
        v.Reset(3);
        v.SetGrowthQuantum(4);
        v.SetTemporary(false);
        v.SetSpillFileName(VORT::StringUtils::Utf8ToWide(path.string()));
        for (uint64_t i = 0; i < 30; ++i)
            ASSERT_TRUE(v.PushBack(Marker(i)));
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), 8 * v.Allocated());
        EXPECT_EQ(v.Allocated(), 32u);
        uint64_t value = 0;
        ASSERT_TRUE(v.Get(0, value));
        EXPECT_EQ(value, Marker(0));
        ASSERT_TRUE(v.Get(29, value));
        EXPECT_EQ(value, Marker(29));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

// A borrowed backing is read on demand, written back on request, and left alone by Unbind.
TEST(StreamWindowVector, BorrowedBacking)
{
    CMemFileStream backing;
    ASSERT_TRUE(backing.Do_Open(u"", 0x03));
    std::vector<uint64_t> values(50);
    for (uint64_t i = 0; i < values.size(); ++i)
        values[i] = Marker(i);
    backing.Write(values.data(), 8 * values.size());

    CStreamWindowVector v;
    v.Reset(3); // a window of 8
    v.SetGrowthQuantum(10);
    ASSERT_TRUE(v.Attach(&backing, ~uint64_t(0)));
    EXPECT_EQ(v.Count(), 50u);
    EXPECT_TRUE(v.WindowEmpty());
    uint64_t value = 0;
    ASSERT_TRUE(v.Get(40, value));
    EXPECT_EQ(value, Marker(40));
    ASSERT_TRUE(v.Set(41, 7));
    ASSERT_TRUE(v.Get(2, value)); // moves the window: the change goes to the backing
    EXPECT_EQ(value, Marker(2));
    uint64_t stored = 0;
    std::memcpy(&stored, backing.GetBuffer().data() + 8 * 41, 8);
    EXPECT_EQ(stored, 7u);
    ASSERT_TRUE(v.Set(3, 9));
    ASSERT_TRUE(v.WriteBack(0, 49));
    std::memcpy(&stored, backing.GetBuffer().data() + 8 * 3, 8);
    EXPECT_EQ(stored, 9u);

    // A count below what the backing holds.
    CStreamWindowVector part;
    ASSERT_TRUE(part.Attach(&backing, 10));
    EXPECT_EQ(part.Count(), 10u);
    EXPECT_FALSE(part.Get(10, value));
    part.Unbind();
    EXPECT_EQ(part.Count(), 0u);
    EXPECT_EQ(backing.GetLength(), 400);
}

// The free-id index: Take of an id above the limit lists the skipped ids as free, Take of a
// free id removes it from the list, Allocate hands out the last freed id first.
TEST(StreamWindowVector, FileIndexTakeAllocateAndFree)
{
    CXCFS_FileIndex index;
    index.freeIds.Reset(2); // a window of 4 values, so the list spills
    index.freeIds.SetGrowthQuantum(4);
    index.idLimit = 3;
    struct Step
    {
        char op; // T take, A allocate, F free
        uint64_t id;
        bool ok;           // for T and F
        uint64_t expected; // for A: the id handed out
        uint64_t limit;    // the limit afterwards
        uint64_t freeCount;
    } const steps[] = {
        {'T', 9, true, 0, 10, 6},  // 3..8 listed free
        {'T', 5, true, 0, 10, 5},  // a free id leaves the list
        {'T', 5, false, 0, 10, 5}, // taken already
        {'T', 2, false, 0, 10, 5}, // exists
        {'A', 0, true, 8, 10, 4},  // the last listed first
        {'F', 1, true, 0, 10, 5},  {'A', 0, true, 1, 10, 4}, {'A', 0, true, 7, 10, 3},
        {'A', 0, true, 6, 10, 2},  {'A', 0, true, 4, 10, 1}, {'A', 0, true, 3, 10, 0},
        {'A', 0, true, 10, 11, 0}, // none free: the limit grows
        {'T', 11, true, 0, 12, 0}, // the next id: nothing skipped
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(::testing::Message() << s.op << " " << s.id);
        if (s.op == 'T')
            EXPECT_EQ(index.Take(s.id), s.ok);
        else if (s.op == 'F')
            EXPECT_EQ(index.Free(s.id), s.ok);
        else
            EXPECT_EQ(index.Allocate(), s.expected);
        EXPECT_EQ(index.idLimit, s.limit);
        EXPECT_EQ(index.freeIds.Count(), s.freeCount);
    }
    EXPECT_FALSE(index.IsFree(5));
    ASSERT_TRUE(index.Free(5));
    EXPECT_TRUE(index.IsFree(5));
    index.Reset();
    EXPECT_EQ(index.idLimit, 0u);
    EXPECT_EQ(index.freeIds.Count(), 0u);
}
