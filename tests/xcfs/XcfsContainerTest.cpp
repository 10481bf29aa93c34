/*
 * Exercises the XCFS container by writing sub-files through it and then inspecting both what it
 * reads back and the raw bytes it left. Most tests run on CTestMemFile, an inner stream whose
 * files live in a shared store keyed by name, so a test can copy, patch or truncate a container
 * between two opens. The usual path is Open, then Put or a CStream_XCFS, then Commit or Do_Close,
 * and only then CheckXcfs on the bytes, because changes may still sit in the container's cache
 * before that. The store and the failure switches of CTestMemFile are static state shared by the
 * tests, which is why the tests use their own file names and turn a switch off again right after
 * the call it is meant to break. The last two tests go through CCFileStream and a scratch
 * directory to cover real files.
 */
#include "vort/algorithm/xcfs/XCFS.h"
#include "vort/file/StreamClassRegistry.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

#include "XcfsChecker.h"
#include "XcfsTestStreams.h"
#include "XcfsTestUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace VORT::Algorithm;
using XcfsTest::CheckXcfs;
using XcfsTest::CTestMemFile;

namespace
{

// Open modes as bit sets: 0x01 reads, 0x03 reads and writes, and 0x43 adds 0x40 to start a new
// file. Tests OR in 0x1000 to create a big-endian one.
constexpr uint32_t CREATE = 0x43;
constexpr uint32_t READ_WRITE = 0x03;
constexpr uint32_t READ_ONLY = 0x01;

// Returns a live reference into the store. An unknown name gets an empty entry, which is how tests
// plant damaged or patched copies before opening them.
std::vector<uint8_t>& Bytes(const std::u16string& name)
{
    return CTestMemFile::Store()[name];
}

// Checks the outcome of the open itself, so a caller expecting a refusal passes expectOk as false
// and may drop the result. The container is returned even after a failed open, because tests then
// search its message log.
std::unique_ptr<CXCFS> Open(const std::u16string& name, uint32_t mode, bool expectOk = true,
                            uint32_t chunkSize = 0x10000)
{
    CTestMemFile::Register();
    auto x = std::make_unique<CXCFS>();
    x->SetInnerStreamClass("CTestMemFile");
    // Geometry has to be chosen before Do_Open, since it shapes the file being created. With the
    // default chunk size the call is skipped and the container's own defaults apply.
    if (chunkSize != 0x10000)
    {
        EXPECT_TRUE(x->SetCreationGeometry(64, 64, chunkSize, 10));
    }
    EXPECT_EQ(x->Do_Open(name, mode), expectOk);
    return x;
}

// Scans the whole log, so a message left by an earlier step with the same code also satisfies it.
// Each test therefore looks for a code that its earlier steps are not expected to log.
bool LogHasCode(CXCFS& x, int32_t code)
{
    auto& log = x.GetMessageLog();
    for (size_t i = 0; i < log.GetCount(); ++i)
        if (log.GetItem(i)->GetCode() == code)
            return true;
    return false;
}

// Matches a substring, so the expected text need not be the complete message.
bool LogHasText(CXCFS& x, const std::u16string& text)
{
    auto& log = x.GetMessageLog();
    for (size_t i = 0; i < log.GetCount(); ++i)
        if (log.GetItem(i)->GetText().find(text) != std::u16string::npos)
            return true;
    return false;
}

// Writes data into a new or given sub-file with the given content form; returns its id.
uint64_t Put(CXCFS& x, const std::vector<uint8_t>& data, uint8_t attributes = 0x80,
             uint8_t compression = 0x15, uint64_t id = XCFS_NONE)
{
    CStream_XCFS s(&x);
    // XCFS_NONE asks for a fresh id and opens with 0x2F. A given id is opened with 0x23 instead.
    EXPECT_TRUE(s.Open(id, id == XCFS_NONE ? 0x2F : 0x23));
    // The form must be set before the first byte is written, because a sub-file with content
    // refuses the change. With the default 0x80 this block is skipped and the compression argument
    // has no effect.
    if (attributes != 0x80)
    {
        EXPECT_TRUE(s.SetCompressionByte(compression));
        EXPECT_TRUE(s.SetAttributes(attributes));
    }
    EXPECT_EQ(s.Write(data.data(), data.size()), data.size());
    // The id is taken while the stream is still open, since for a new sub-file it is known only
    // through the stream.
    uint64_t got = s.GetId();
    s.Do_Close(false);
    return got;
}

// Returns an empty vector when the open fails, so a failure looks like an empty sub-file.
// Comparing with non-empty expected data still catches it.
std::vector<uint8_t> Get(CXCFS& x, uint64_t id)
{
    CStream_XCFS s(&x);
    if (!s.Open(id, 0x01))
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(s.GetLength()));
    EXPECT_EQ(s.Read(out.data(), out.size()), out.size());
    s.Do_Close(false);
    return out;
}

} // namespace

TEST(XcfsContainer, NewEmptyFileLayout)
{
    const std::u16string name = u"layout.xcfs";
    auto x = Open(name, CREATE);
    EXPECT_EQ(x->GetIdLimit(), 3u);
    x->Do_Close(false);
    const auto& bytes = Bytes(name);
    // 90176 bytes are 1409 clusters of 64 bytes: one in front, then 1024, 256 and 128 for the
    // three system files.
    ASSERT_EQ(bytes.size(), 90176u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "XCFS        ");
    EXPECT_EQ(bytes[12], 0); // clean close
    EXPECT_EQ(bytes[13], 0); // little-endian
    // Bytes 14 and 15 hold the version with the low byte first, so 0x00 and 0x10 read as 0x1000.
    EXPECT_EQ(bytes[14], 0x00);
    EXPECT_EQ(bytes[15], 0x10);
    auto checked = CheckXcfs(bytes);
    ASSERT_EQ(checked.error, "");
    EXPECT_EQ(checked.clusterCount, 1409u);
    EXPECT_EQ(checked.idLimit, 3u);
    EXPECT_TRUE(checked.freeIds.empty());
    EXPECT_TRUE(checked.freeRuns.empty());
    // 192 bytes make 64 for each of the three ids that exist in a new file.
    EXPECT_EQ(checked.records[0].logicalSize, 192u);
    using Chain = std::vector<std::pair<uint64_t, uint64_t>>;
    // A run is a pair of first and last cluster, both included. The three chains follow each other
    // without a gap: 1 to 1024, 1025 to 1280, 1281 to 1408, which accounts for each cluster after
    // cluster 0.
    EXPECT_EQ(checked.chains[0], (Chain{{1, 1024}}));
    EXPECT_EQ(checked.chains[1], (Chain{{1025, 1280}}));
    EXPECT_EQ(checked.chains[2], (Chain{{1281, 1408}}));
    for (uint64_t id : {0, 1, 2})
    {
        EXPECT_EQ(checked.records[id].policy, 0x51);
        EXPECT_EQ(checked.records[id].attributes, 0x80 | 0x02 | 0x04);
    }
}

TEST(XcfsContainer, RootInBothByteOrders)
{
    for (bool big : {false, true})
    {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const std::u16string name = big ? u"big.xcfs" : u"little.xcfs";
        auto data = XcfsTest::SmoothFloatSurface(5000);
        {
            // The inner scope ends the writing container before the bytes are examined.
            auto x = Open(name, CREATE | (big ? 0x1000u : 0u));
            EXPECT_EQ(x->IsBigEndian(), big);
            Put(*x, data);
            x->Do_Close(false);
        }
        const auto& bytes = Bytes(name);
        EXPECT_EQ(bytes[13], big ? 1 : 0);
        // The cluster count at offset 16 in the root's order; records stay little-endian.
        uint64_t count = 0;
        // In big-endian order the byte at offset 16 is shifted by 56 and the one at offset 23 by
        // 0. In little-endian order the shifts run the other way.
        for (int i = 0; i < 8; ++i)
            count |= uint64_t(bytes[16 + i]) << (8 * (big ? 7 - i : i));
        EXPECT_EQ(count * 64, bytes.size());
        auto checked = CheckXcfs(bytes);
        ASSERT_EQ(checked.error, "");
        EXPECT_EQ(checked.bigEndian, big);
        // Ids 0 to 2 belong to the system files, so the first sub-file put into a new container
        // gets id 3.
        EXPECT_EQ(checked.contents[3], data);
        // The mode carries no byte-order bit here, so the order has to come from the file. The
        // check after the close shows that a read-write session keeps it.
        auto x = Open(name, READ_WRITE);
        EXPECT_EQ(x->IsBigEndian(), big);
        EXPECT_EQ(Get(*x, 3), data);
        x->Do_Close(false);
        EXPECT_EQ(Bytes(name)[13], big ? 1 : 0);
    }
}

TEST(XcfsContainer, PlainChainsGrowShrinkAndGoIndirect)
{
    const std::u16string name = u"chains.xcfs";
    auto x = Open(name, CREATE);
    std::map<uint64_t, std::vector<uint8_t>> expected;
    std::vector<uint64_t> ids;
    // All six sub-files exist before any of them grows, so their later appends compete for the
    // same free space.
    for (int i = 0; i < 6; ++i)
        ids.push_back(Put(*x, {}));
    // Appending in rounds interleaves the chains, so they grow into many runs.
    std::mt19937 engine(3);
    for (int round = 0; round < 12; ++round)
        for (uint64_t id : ids)
        {
            // Each append uses its own short-lived stream and seeks with origin 2, the end of the
            // sub-file. Pieces are 50 to 349 bytes, so most need new 64-byte clusters, and those
            // tend to lie behind clusters just given to another sub-file.
            CStream_XCFS s(x.get());
            ASSERT_TRUE(s.Open(id, 0x03));
            s.Do_Seek(0, 2);
            std::vector<uint8_t> piece(50 + engine() % 300);
            for (auto& b : piece)
                b = static_cast<uint8_t>(engine());
            ASSERT_EQ(s.Write(piece.data(), piece.size()), piece.size());
            expected[id].insert(expected[id].end(), piece.begin(), piece.end());
        }
    // Shrinking gives clusters back.
    {
        CStream_XCFS s(x.get());
        ASSERT_TRUE(s.Open(ids[1], 0x03));
        // 100 bytes fit into two 64-byte clusters, so the rest of the chain becomes free.
        ASSERT_TRUE(s.Do_SetLength(100));
        expected[ids[1]].resize(100);
    }
    EXPECT_TRUE(x->DeleteFile(ids[4]));
    expected.erase(ids[4]);
    // The record is copied out while the container is open. It shows that the fragmented chain has
    // switched to the indirect form, and the run count checked after the close confirms the
    // fragmentation.
    CXCFS_MFTRecord record;
    ASSERT_TRUE(x->GetRecordCopy(ids[0], record));
    EXPECT_TRUE(record.IsIndirect());
    ASSERT_TRUE(x->Do_Close(false));

    auto checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    EXPECT_GT(checked.chains[ids[0]].size(), 3u);
    for (auto& [id, content] : expected)
        EXPECT_EQ(checked.contents[id], content) << "id " << id;
    // The free id has to be stored in the file, because the container opened next learns about it
    // only from there.
    EXPECT_EQ(checked.freeIds, (std::vector<uint64_t>{ids[4]}));

    auto y = Open(name, READ_WRITE);
    for (auto& [id, content] : expected)
        EXPECT_EQ(Get(*y, id), content) << "id " << id;
    // The deleted id is handed out again.
    EXPECT_EQ(Put(*y, {1, 2, 3}), ids[4]);
    y->Do_Close(false);
    EXPECT_EQ(CheckXcfs(Bytes(name)).error, "");
}

TEST(XcfsContainer, CompressedAndChunkedWithEveryCodec)
{
    struct Form
    {
        const char* name;
        uint8_t attributes;
    } forms[] = {{"compressed", 0x40}, {"chunked", 0x20}, {"chunked and compressed", 0x60}};
    const uint8_t codecs[] = {0x05, 0x19, 0x21}; // zlib 5, LZMA 9, LZ4
    const std::u16string name = u"forms.xcfs";
    std::map<uint64_t, std::vector<uint8_t>> expected;
    {
        // Chunks of 4096 bytes make these small sub-files span several chunks.
        auto x = Open(name, CREATE, true, 4096);
        int n = 0;
        for (const auto& form : forms)
            for (uint8_t codec : codecs)
            {
                // Content alternates between data that compresses well and random bytes that
                // hardly do, so both reach the codecs. The increment takes effect before the
                // second branch is evaluated, so the first random block uses seed 1.
                auto data = (n++ % 2) ? XcfsTest::SmoothFloatSurface(20000) : XcfsTest::RandomBytes(13001, n);
                const uint64_t id = Put(*x, data, form.attributes, codec);
                expected[id] = data;
                CXCFS_MFTRecord record;
                ASSERT_TRUE(x->GetRecordCopy(id, record));
                EXPECT_EQ(record.attributes, form.attributes);
                EXPECT_EQ(record.compressionByte, codec);
            }
        // Overwrite a middle stretch of every sub-file through a second stream.
        for (auto& [id, data] : expected)
        {
            CStream_XCFS s(x.get());
            ASSERT_TRUE(s.Open(id, 0x03));
            // The patch covers bytes 3000 to 7999 and so crosses the chunk border at 4096,
            // changing part of chunk 0 and part of chunk 1. It stays inside the content, so no
            // length changes.
            s.Do_Seek(3000, 0);
            std::vector<uint8_t> patch(5000, static_cast<uint8_t>(id));
            ASSERT_EQ(s.Write(patch.data(), patch.size()), patch.size());
            std::copy(patch.begin(), patch.end(), data.begin() + 3000);
        }
        ASSERT_TRUE(x->Do_Close(false));
    }
    auto checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    for (auto& [id, data] : expected)
        EXPECT_EQ(checked.contents[id], data) << "id " << id;
    // Chunks are compressed, hidden sub-files with the codec of their owner.
    size_t chunks = 0;
    // An id from 3 upwards that no Put returned can only be a chunk. Its attributes are 0x40 for
    // compressed plus 0x02 for hidden, even when the owner itself has only 0x20.
    for (auto& [id, record] : checked.records)
        if (id >= 3 && !expected.count(id))
        {
            EXPECT_EQ(record.attributes, 0x42);
            ++chunks;
        }
    size_t expectedChunks = 0;
    // Rounds up to whole chunks: 13001 bytes give (13001 + 4095) / 4096 = 4, the last one partly
    // filled.
    for (auto& [id, data] : expected)
        if (checked.records[id].attributes & 0x20)
            expectedChunks += (data.size() + 4095) / 4096;
    EXPECT_EQ(chunks, expectedChunks);
    auto x = Open(name, READ_ONLY);
    for (auto& [id, data] : expected)
        EXPECT_EQ(Get(*x, id), data) << "id " << id;
}

TEST(XcfsContainer, ChunkedLengthChangesAndReadsAcrossChunks)
{
    const std::u16string name = u"chunked.xcfs";
    auto x = Open(name, CREATE);
    CStream_XCFS s(x.get());
    ASSERT_TRUE(s.Open(XCFS_NONE, 0x2F));
    ASSERT_TRUE(s.SetAttributes(0x20));
    // The length is set before anything is written, so the following Write fills existing chunks
    // instead of extending the sub-file.
    ASSERT_TRUE(s.Do_SetLength(150000));
    const uint64_t id = s.GetId();
    EXPECT_EQ(s.GetLength(), 150000);
    std::vector<uint8_t> data = XcfsTest::RandomBytes(150000);
    ASSERT_EQ(s.Write(data.data(), data.size()), data.size());
    // Ten bytes from 65530 straddle the border at 65536: six come from the first chunk and four
    // from the second.
    s.Do_Seek(65530, 0);
    uint8_t ten[10];
    ASSERT_EQ(s.Read(ten, 10), 10u);
    EXPECT_TRUE(std::equal(ten, ten + 10, data.begin() + 65530));
    // Commit brings the bytes up to date while the stream stays open, so the same stream can go on
    // to shrink the sub-file.
    ASSERT_TRUE(x->Commit());
    auto checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    // The owner of a chunked sub-file stores only 24 bytes, eight for each of its three chunks,
    // while the content lies in the chunks.
    EXPECT_EQ(checked.records[id].storedSize, 24u);
    std::vector<uint64_t> sizes;
    for (auto& [cid, record] : checked.records)
        if (cid != id && cid >= 3)
            sizes.push_back(record.logicalSize);
    // 150000 bytes are two full chunks of 65536 and a remainder of 18928.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{65536, 65536, 18928}));

    ASSERT_TRUE(s.Do_SetLength(70000));
    ASSERT_TRUE(x->Commit());
    checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    sizes.clear();
    for (auto& [cid, record] : checked.records)
        if (cid != id && cid >= 3)
            sizes.push_back(record.logicalSize);
    // At 70000 bytes the second chunk is cut to 70000 - 65536 = 4464, and the third must disappear
    // from the table altogether.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{65536, 4464}));
    EXPECT_EQ(checked.contents[id], std::vector<uint8_t>(data.begin(), data.begin() + 70000));
    s.Do_Close(false);
    x->Do_Close(false);
}

TEST(XcfsContainer, CacheEvictionStoresAndKeepsOpenFiles)
{
    const std::u16string name = u"cache.xcfs";
    auto x = Open(name, CREATE);
    // The budget equals eight of the 32768-byte sub-files written below, and the loop writes
    // forty, so eviction has to happen.
    x->SetCacheBudget(256 * 1024);
    // A sub-file held open by a stream is never released.
    CStream_XCFS held(x.get());
    ASSERT_TRUE(held.Open(XCFS_NONE, 0x2F));
    ASSERT_TRUE(held.SetCompressionByte(0x21));
    ASSERT_TRUE(held.SetAttributes(0x40));
    auto heldData = XcfsTest::SmoothFloatSurface(100000);
    ASSERT_EQ(held.Write(heldData.data(), heldData.size()), heldData.size());
    std::map<uint64_t, std::vector<uint8_t>> expected;
    for (int i = 0; i < 40; ++i)
    {
        auto data = XcfsTest::RandomBytes(32768, i);
        expected[Put(*x, data, 0x40, 0x21)] = data;
        // The cache may exceed its budget by the held sub-file, which cannot be released, and by
        // the one just written: 262144 + 100000 + 32768 = 394912 bytes at most.
        EXPECT_LE(x->GetCachedBytes(), 256u * 1024 + 100000 + 32768);
        EXPECT_TRUE(x->IsLoaded(held.GetId()));
    }
    // Without eviction 41 sub-files would be loaded by now.
    EXPECT_LT(x->GetCachedFiles(), 20u);
    // Evicted sub-files were stored first and load again.
    for (auto& [id, data] : expected)
        EXPECT_EQ(Get(*x, id), data) << "id " << id;
    const uint64_t heldId = held.GetId();
    held.Do_Close(false);
    ASSERT_TRUE(x->Do_Close(false));
    auto checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    for (auto& [id, data] : expected)
        EXPECT_EQ(checked.contents[id], data);
    EXPECT_EQ(checked.contents[heldId], heldData);
}

TEST(XcfsContainer, FileTablePastOnePage)
{
    const std::u16string name = u"table.xcfs";
    std::map<uint64_t, std::vector<uint8_t>> expected;
    {
        auto x = Open(name, CREATE);
        for (int i = 0; i < 400; ++i)
        {
            // Sizes cycle from 1 to 97 bytes, so both one-cluster and two-cluster sub-files occur.
            std::vector<uint8_t> data(1 + i % 97, static_cast<uint8_t>(i));
            expected[Put(*x, data)] = data;
        }
        // Three system ids and 400 new ones. The limit is one past the highest id in use.
        EXPECT_EQ(x->GetIdLimit(), 403u);
        ASSERT_TRUE(x->Do_Close(false));
    }
    auto checked = CheckXcfs(Bytes(name));
    ASSERT_EQ(checked.error, "");
    EXPECT_EQ(checked.idLimit, 403u);
    auto x = Open(name, READ_ONLY);
    for (auto& [id, data] : expected)
    {
        EXPECT_EQ(Get(*x, id), data);
        EXPECT_EQ(checked.contents[id], data);
    }
}

TEST(XcfsContainer, CrashLeavesClosureFlagAndIsRefused)
{
    const std::u16string name = u"crash.xcfs";
    auto x = Open(name, CREATE);
    Put(*x, {1, 2, 3, 4});
    // What a process that died now would leave on disk.
    Bytes(u"crash-copy.xcfs") = Bytes(name);
    // A value of 2 marks a file that is open with changes, and a clean close sets it back to 0.
    // The copy is taken in between and so keeps the 2.
    EXPECT_EQ(Bytes(u"crash-copy.xcfs")[12], 2);
    auto y = Open(u"crash-copy.xcfs", READ_WRITE, false);
    EXPECT_TRUE(LogHasCode(*y, 20364));
    EXPECT_TRUE(LogHasText(*y, u"Closure flag is set indicating improper shut down"));
    // A commit that cannot set the real file's length fails and keeps the flag.
    Put(*x, std::vector<uint8_t>(5000, 7));
    // The switch is static and acts on every CTestMemFile, so it is cleared before anything else
    // is opened.
    CTestMemFile::failSetLength = true;
    EXPECT_FALSE(x->Do_Close(false));
    CTestMemFile::failSetLength = false;
    EXPECT_TRUE(LogHasCode(*x, 20365));
    EXPECT_EQ(Bytes(name)[12], 2);
    // The assertion is inside Open: the file whose commit failed must now be refused as well.
    Open(name, READ_WRITE, false);
}

TEST(XcfsContainer, FailedStoreFailsCommitAndKeepsTheBuffer)
{
    const std::u16string name = u"store.xcfs";
    auto x = Open(name, CREATE);
    auto data = XcfsTest::SmoothFloatSurface(30000);
    // A compressed sub-file is used so that its content waits in the cache and reaches the inner
    // stream only with the commit.
    const uint64_t id = Put(*x, data, 0x40, 0x05);
    CTestMemFile::failWrites = true;
    EXPECT_FALSE(x->Commit());
    CTestMemFile::failWrites = false;
    EXPECT_TRUE(LogHasCode(*x, 20366));
    // The changed content is still in the cache and is stored by the next commit.
    EXPECT_TRUE(x->IsLoaded(id));
    // The retry must write the content again from the cache, so a failed store may not mark the
    // buffer as saved.
    EXPECT_TRUE(x->Commit());
    ASSERT_TRUE(x->Do_Close(false));
    EXPECT_EQ(CheckXcfs(Bytes(name)).contents[id], data);
}

TEST(XcfsContainer, SubFileStreamOpenRules)
{
    const std::u16string name = u"rules.xcfs";
    auto x = Open(name, CREATE);
    Put(*x, {});
    Put(*x, {});
    ASSERT_EQ(x->GetIdLimit(), 5u);
    CStream_XCFS s(x.get());
    // Id 7 lies past the limit of 5, and a plain read open does not create it. Mode 0x20 then
    // does, at exactly that id, which raises the limit to 8 and leaves 5 and 6 unused.
    EXPECT_FALSE(s.Open(7, 0x01));
    EXPECT_TRUE(LogHasCode(*x, 20353));
    ASSERT_TRUE(s.Open(7, 0x20));
    EXPECT_EQ(s.GetId(), 7u);
    EXPECT_EQ(x->GetIdLimit(), 8u);
    s.Do_Close(false);
    // The ids skipped over are free; the last one listed is reused first.
    EXPECT_EQ(Put(*x, {9}), 6u);
    EXPECT_EQ(Put(*x, {9}), 5u);
    EXPECT_EQ(Put(*x, {9}), 8u);

    // Sharing: a second opener may ask only for what the first has.
    std::vector<uint8_t> data(120);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    const uint64_t id = Put(*x, data);
    CStream_XCFS reader(x.get()), other(x.get());
    ASSERT_TRUE(reader.Open(id, 0x01));
    // The first opener has only read access, so asking for read and write is refused while a
    // second reader is accepted.
    EXPECT_FALSE(other.Open(id, 0x03));
    EXPECT_TRUE(LogHasCode(*x, 20356));
    EXPECT_TRUE(other.Open(id, 0x01));
    other.Do_Close(false);
    reader.Do_Seek(90, 0);
    uint8_t buffer[100];
    // Reading stops at the end: 120 - 90 leaves 30 of the 100 bytes asked for.
    EXPECT_EQ(reader.Read(buffer, 100), 30u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(reader.Write(buffer, 10), 0u); // no write access
    reader.Do_Close(false);

    // Strings: a 32-bit little-endian count, then the characters.
    CStream_XCFS text(x.get());
    ASSERT_TRUE(text.Open(XCFS_NONE, 0x2F));
    EXPECT_TRUE(text.WriteStringW(u"Gr\u00FCn"));
    EXPECT_TRUE(text.WriteStringA(""));
    text.Do_Seek(0, 0);
    uint8_t raw[4];
    ASSERT_EQ(text.Read(raw, 4), 4u);
    // The count is in characters, not bytes, so the four-letter word gives 4 in the lowest byte
    // although it is stored as wide characters.
    EXPECT_EQ(raw[0], 4);
    EXPECT_EQ(raw[3], 0);
    text.Do_Seek(0, 0);
    std::u16string wide;
    EXPECT_TRUE(text.ReadStringW(wide));
    EXPECT_EQ(wide, u"Gr\u00FCn");
    // Starts non-empty to show that the read clears it. An empty stored string yields false, so
    // that result alone does not tell an empty string from a failed read.
    std::string narrow = "x";
    EXPECT_FALSE(text.ReadStringA(narrow));
    EXPECT_EQ(narrow, "");
    text.Do_Close(false);

    // A sub-file still open when the container closes is closed by it.
    CStream_XCFS left(x.get());
    ASSERT_TRUE(left.Open(id, 0x03));
    ASSERT_TRUE(x->Do_Close(false));
    EXPECT_FALSE(left.IsOpen());
    EXPECT_EQ(CheckXcfs(Bytes(name)).error, "");
}

TEST(XcfsContainer, ContentFormChangesOnlyWhileEmpty)
{
    auto x = Open(u"form.xcfs", CREATE);
    CStream_XCFS s(x.get());
    ASSERT_TRUE(s.Open(XCFS_NONE, 0x2F));
    uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(s.Write(bytes, 3), 3u);
    EXPECT_FALSE(s.SetAttributes(0x40));
    EXPECT_FALSE(s.SetAttributes(0x20));
    EXPECT_FALSE(s.SetCompressionByte(0x21));
    // 0x81 keeps the form bit 0x80 and adds only 0x01, so it is accepted although the sub-file has
    // content.
    EXPECT_TRUE(s.SetAttributes(0x81)); // other bits may change
    // Cutting the length to zero makes the sub-file empty again, which lifts the restriction on
    // its form.
    ASSERT_TRUE(s.Do_SetLength(0));
    EXPECT_TRUE(s.SetAttributes(0x40));
    s.Do_Close(false);
}

TEST(XcfsContainer, OpeningResetsWhatThePreviousFileLeft)
{
    {
        auto x = Open(u"v1000.xcfs", CREATE);
        x->Do_Close(false);
    }
    Bytes(u"v0fff.xcfs") = Bytes(u"v1000.xcfs");
    // Patching the two version bytes gives 0x0FFF, one below the version the container writes. The
    // second copy gets 0x1001, one above. The older file opens and the newer one is refused.
    Bytes(u"v0fff.xcfs")[14] = 0xFF;
    Bytes(u"v0fff.xcfs")[15] = 0x0F;
    Bytes(u"v1001.xcfs") = Bytes(u"v1000.xcfs");
    Bytes(u"v1001.xcfs")[14] = 0x01;
    auto x = Open(u"v0fff.xcfs", READ_ONLY);
    EXPECT_EQ(x->GetRoot().version, 0x0FFF);
    // The same object is opened again without a close in between, so root fields, byte order and
    // state of the previous file must not leak into the next one.
    EXPECT_TRUE(x->Do_Open(u"v1000.xcfs", READ_ONLY));
    EXPECT_EQ(x->GetRoot().version, 0x1000);
    EXPECT_FALSE(x->Do_Open(u"v1001.xcfs", READ_ONLY));
    EXPECT_TRUE(LogHasText(*x, u"XCFS file version is not supported"));
    // A big-endian file does not make the next new file big-endian.
    {
        auto big = Open(u"be.xcfs", CREATE | 0x1000);
        big->Do_Close(false);
    }
    // This also shows that the object is still usable after the refused open.
    EXPECT_TRUE(x->Do_Open(u"be.xcfs", READ_ONLY));
    EXPECT_TRUE(x->IsBigEndian());
    // The create mode has no 0x1000 bit, so the new file must be little-endian although the object
    // has just read a big-endian root.
    EXPECT_TRUE(x->Do_Open(u"fresh.xcfs", CREATE));
    EXPECT_FALSE(x->IsBigEndian());
    x->Do_Close(false);
    EXPECT_EQ(Bytes(u"fresh.xcfs")[13], 0);
    EXPECT_EQ(Bytes(u"fresh.xcfs").size(), 90176u);
}

TEST(XcfsContainer, ReadOnlyOpenWritesNothing)
{
    const std::u16string name = u"readonly.xcfs";
    {
        auto x = Open(name, CREATE);
        Put(*x, XcfsTest::SmoothFloatSurface(9000), 0x40, 0x15);
        x->Do_Close(false);
    }
    // This is a copy, not a reference. A reference into the store would compare the file with
    // itself at the end.
    const auto before = Bytes(name);
    auto x = Open(name, READ_ONLY);
    EXPECT_EQ(Get(*x, 3), XcfsTest::SmoothFloatSurface(9000));
    CStream_XCFS s(x.get());
    // Refused because the container is read-only, with its own code 20354. The sharing conflict
    // between two streams reports 20356 instead.
    EXPECT_FALSE(s.Open(3, 0x03));
    EXPECT_TRUE(LogHasCode(*x, 20354));
    x->Do_Close(false);
    EXPECT_EQ(Bytes(name), before);
}

TEST(XcfsContainer, StoredFreeListNeverListsAClusterInUse)
{
    const std::u16string name = u"random.xcfs";
    auto x = Open(name, CREATE, true, 2048);
    std::mt19937 engine(17);
    // A model of the container's content: each operation is applied to both, and after each round
    // the committed bytes have to match it.
    std::map<uint64_t, std::vector<uint8_t>> expected;
    const uint8_t forms[] = {0x80, 0x40, 0x20};
    for (int round = 0; round < 25; ++round)
    {
        for (int op = 0; op < 12; ++op)
        {
            // 0 creates, 1 deletes, 2 changes the length and 3 changes the length and then
            // overwrites a stretch. While the model is empty there is nothing to change, so any
            // value creates.
            const int kind = engine() % 4;
            if (kind == 0 || expected.empty())
            {
                // Sizes run from 0 to 8999, so empty sub-files and ones of several 2048-byte
                // chunks both occur.
                auto data = XcfsTest::RandomBytes(engine() % 9000, engine());
                expected[Put(*x, data, forms[engine() % 3], 0x21)] = data;
            }
            else
            {
                auto it = expected.begin();
                std::advance(it, engine() % expected.size());
                if (kind == 1)
                {
                    // The container goes first because the id is read through the iterator, which
                    // the erase invalidates.
                    ASSERT_TRUE(x->DeleteFile(it->first));
                    expected.erase(it);
                }
                else
                {
                    CStream_XCFS s(x.get());
                    ASSERT_TRUE(s.Open(it->first, 0x03));
                    const uint64_t size = engine() % 12000;
                    ASSERT_TRUE(s.Do_SetLength(static_cast<int64_t>(size)));
                    // Growing the model appends zeros, so the container must also read as zeros in
                    // the part that Do_SetLength added, even where clusters held other data
                    // before.
                    it->second.resize(size);
                    if (kind == 3 && size > 0)
                    {
                        const uint64_t at = engine() % size;
                        // The patch ends at the content's end at the latest, so it overwrites
                        // without growing. With size 1000 and position 900 it is 100 bytes long.
                        std::vector<uint8_t> patch(std::min<uint64_t>(size - at, 700),
                                                   static_cast<uint8_t>(round));
                        s.Do_Seek(static_cast<int64_t>(at), 0);
                        ASSERT_EQ(s.Write(patch.data(), patch.size()), patch.size());
                        std::copy(patch.begin(), patch.end(),
                                  it->second.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                }
            }
        }
        // The container stays open across all rounds, so each commit builds on the free lists left
        // by the ones before.
        ASSERT_TRUE(x->Commit());
        auto checked = CheckXcfs(Bytes(name));
        ASSERT_EQ(checked.error, "") << "round " << round;
        for (auto& [id, data] : expected)
            ASSERT_EQ(checked.contents[id], data)
                << "round " << round << " id " << id << " attributes " << int(checked.records[id].attributes)
                << " sizes " << checked.contents[id].size() << " " << data.size();
    }
    ASSERT_TRUE(x->Do_Close(false));
}

TEST(XcfsContainer, DamagedAndTruncatedFilesFailCleanly)
{
    const std::u16string name = u"valid.xcfs";
    {
        auto x = Open(name, CREATE, true, 1024);
        // The container mixes plain, compressed, chunked, chunked and compressed, and fragmented
        // sub-files, so that damage can hit each kind of structure.
        Put(*x, XcfsTest::SmoothFloatSurface(3000));
        Put(*x, XcfsTest::SmoothFloatSurface(4000), 0x40, 0x05);
        Put(*x, XcfsTest::SmoothFloatSurface(5000), 0x40, 0x15);
        Put(*x, XcfsTest::RandomBytes(3000), 0x20, 0x21);
        Put(*x, XcfsTest::SmoothFloatSurface(2500), 0x60, 0x05);
        std::vector<uint64_t> fragmented;
        for (int i = 0; i < 3; ++i)
            fragmented.push_back(Put(*x, {}));
        // Each piece of 130 bytes is longer than two clusters, so every round needs new clusters
        // for each of the three sub-files and their chains interleave.
        for (int round = 0; round < 6; ++round)
            for (uint64_t id : fragmented)
            {
                CStream_XCFS s(x.get());
                ASSERT_TRUE(s.Open(id, 0x03));
                s.Do_Seek(0, 2);
                std::vector<uint8_t> piece(130, static_cast<uint8_t>(round));
                s.Write(piece.data(), piece.size());
            }
        x->Do_Close(false);
    }
    // A copy of the undamaged bytes. Each trial starts from it, so damage does not add up between
    // trials.
    const std::vector<uint8_t> valid = Bytes(name);
    ASSERT_EQ(CheckXcfs(valid).error, "");
    // The fixed seed makes the trials repeat, so a failing one can be reproduced.
    std::mt19937 engine(23);
    int opened = 0;
    for (int trial = 0; trial < 600; ++trial)
    {
        std::vector<uint8_t> damaged = valid;
        // A third of the trials cut the file to a random shorter length, possibly zero. The others
        // flip one to six bits, and two flips may hit the same bit and cancel out.
        if (trial % 3 == 0)
            damaged.resize(engine() % valid.size());
        else
        {
            const int flips = 1 + engine() % 6;
            for (int f = 0; f < flips; ++f)
            {
                // Most flips go to the root and the structures near the front.
                const size_t at = (engine() % 2) ? engine() % 128 : engine() % damaged.size();
                damaged[at] ^= static_cast<uint8_t>(1u << (engine() % 8));
            }
        }
        Bytes(u"damaged.xcfs") = damaged;
        // Truncation depends on the trial number modulo 3 and the mode on modulo 2, so both kinds
        // of damage meet both modes.
        const uint32_t mode = (trial % 2) ? READ_ONLY : READ_WRITE;
        // The Open helper is not used because either outcome is allowed here. Its use above has
        // already registered the inner stream class.
        auto x = std::make_unique<CXCFS>();
        x->SetInnerStreamClass("CTestMemFile");
        if (!x->Do_Open(u"damaged.xcfs", mode))
        {
            // A refused file must leave at least one message that says why.
            EXPECT_GT(x->GetMessageLog().GetCount(), 0u);
            continue;
        }
        ++opened;
        // Damage may raise the id limit to any value, so the loop stops at 64 ids. The buffer
        // below is capped at 1 MiB for the same reason, as the length is read from a damaged
        // record.
        for (uint64_t id = 0; id < std::min<uint64_t>(x->GetIdLimit(), 64); ++id)
        {
            CStream_XCFS s(x.get());
            if (!s.Open(id, mode == READ_ONLY ? 0x01 : 0x03))
                continue;
            std::vector<uint8_t> out(static_cast<size_t>(std::min<int64_t>(s.GetLength(), 1 << 20)));
            s.Read(out.data(), out.size());
            // Appending makes the container allocate from possibly damaged free lists. The system
            // ids 0 to 2 are read but not written.
            if (mode == READ_WRITE && id >= 3)
            {
                s.Do_Seek(0, 2);
                uint8_t more[300] = {};
                s.Write(more, sizeof more);
            }
            s.Do_Close(false);
        }
        // The result is left unchecked, since a commit on damaged structures may rightly fail.
        x->Do_Close(false);
    }
    // Some damage is harmless (unused bytes, contents); the rest must be refused, not crash.
    EXPECT_GT(opened, 0);
    EXPECT_LT(opened, 600);

    // The system-file exponent is the root's last byte; a value past what creation allows
    // would size a system file by shifting past 64 bits, so the open refuses it.
    for (const uint8_t exponent : {uint8_t(25), uint8_t(64), uint8_t(200)})
    {
        std::vector<uint8_t> damaged = valid;
        damaged[XCFS_ROOT_SIZE - 1] = exponent;
        Bytes(u"damaged.xcfs") = damaged;
        auto x = std::make_unique<CXCFS>();
        x->SetInnerStreamClass("CTestMemFile");
        EXPECT_FALSE(x->Do_Open(u"damaged.xcfs", READ_WRITE)) << int(exponent);
        EXPECT_GT(x->GetMessageLog().GetCount(), 0u);
    }
}

TEST(XcfsContainer, StreamRegistryEntries)
{
    CXCFS::RegisterStreamClass();
    CStream_XCFS::RegisterStreamClass();
    // The second registration of the same class must do no harm, because several parts of a
    // program may each register it.
    CXCFS::RegisterStreamClass();
    auto& registry = VORT::File::GetStreamClassRegistry();
    auto container = registry.Create("CXCFS");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetClassName(), "CXCFS");
    EXPECT_TRUE(container->IsKindOf("XFileStream", true));
    EXPECT_TRUE(container->IsKindOf("IFileStream", true));
    // With false only the object's own class name counts, and with true its base classes do too.
    EXPECT_FALSE(container->IsKindOf("XFileStream", false));
    auto stream = registry.Create("CStream_XCFS");
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->IsKindOf("CFileStream", true));
    // The registry hands out a base-class pointer, so the cast is needed to reach the sub-file
    // functions.
    auto* sub = dynamic_cast<CStream_XCFS*>(stream.get());
    ASSERT_NE(sub, nullptr);
    // Bound to no container: every operation fails without touching one.
    EXPECT_FALSE(sub->Open(3, 0x2F));
    EXPECT_FALSE(sub->IsOpen());
    uint8_t byte = 0;
    EXPECT_EQ(sub->Read(&byte, 1), 0u);
    EXPECT_EQ(sub->Write(&byte, 1), 0u);
    EXPECT_FALSE(sub->Do_SetLength(5));
    EXPECT_EQ(sub->GetLength(), 0);
    EXPECT_FALSE(sub->Do_Close(false));
}

TEST(XcfsContainer, RealFileThroughCFileStream)
{
    auto dir = XcfsTest::ScratchDir("realfile");
    const std::u16string path = VORT::StringUtils::Utf8ToWide((dir / "real.xcfs").string());
    auto data = XcfsTest::SmoothFloatSurface(70000);
    {
        // The container is scoped so that the real file is closed before it is read from disk.
        CXCFS x;
        x.SetInnerStreamClass("CCFileStream");
        ASSERT_TRUE(x.Do_Open(path, CREATE));
        Put(x, data, 0x40, 0x21);
        Put(x, data, 0x20, 0x15);
        ASSERT_TRUE(x.Do_Close(false));
    }
    auto bytes = XcfsTest::ReadFile(dir / "real.xcfs");
    auto checked = CheckXcfs(bytes);
    ASSERT_EQ(checked.error, "");
    EXPECT_EQ(checked.contents[3], data);
    EXPECT_EQ(checked.contents[4], data);
    CXCFS x;
    x.SetInnerStreamClass("CCFileStream");
    ASSERT_TRUE(x.Do_Open(path, READ_WRITE));
    EXPECT_EQ(Get(x, 4), data);
    // Reopening with the same object closes (and commits) the first file.
    ASSERT_TRUE(x.Do_Open(path, READ_ONLY));
    EXPECT_EQ(Get(x, 3), data);
    x.Do_Close(false);
    // The container is closed before the directory is removed, as some platforms refuse to delete
    // a file that is open.
    std::filesystem::remove_all(dir);
}

// "Open, or create if missing" (0x20, and -1 which stands for 0x2F) makes the file on the first
// open and updates it in place on the next: the root, the file table and the new sub-files land
// where the container put them, so every later open finds all of them.
TEST(XcfsContainer, OpenOrCreateUpdatesInPlace)
{
    auto dir = XcfsTest::ScratchDir("openalways");
    const auto a = XcfsTest::RandomBytes(5000, 1), b = XcfsTest::RandomBytes(70000, 2),
               c = XcfsTest::SmoothFloatSurface(9000);
    for (uint32_t mode : {0x20u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(mode);
        // The mode is part of the name, giving f32.xcfs and f4294967295.xcfs, so each mode starts
        // with a missing file.
        const auto file = dir / ("f" + std::to_string(mode) + ".xcfs");
        const std::u16string path = VORT::StringUtils::Utf8ToWide(file.string());
        uint64_t idA = 0, idB = 0, idC = 0;
        {
            CXCFS x;
            x.SetInnerStreamClass("CCFileStream");
            ASSERT_TRUE(x.Do_Open(path, mode)); // missing: created
            idA = Put(x, a);
            ASSERT_TRUE(x.Do_Close(false));
        }
        // Measured after the first session, as the base for the growth limit checked below.
        const auto firstSize = std::filesystem::file_size(file);
        {
            CXCFS x;
            x.SetInnerStreamClass("CCFileStream");
            ASSERT_TRUE(x.Do_Open(path, mode)); // present: opened for update
            EXPECT_EQ(Get(x, idA), a);
            // One compressed and one plain sub-file are added, so the update has to extend the
            // tables already in the file as well as add content.
            idB = Put(x, b, 0x40, 0x21);
            idC = Put(x, c);
            ASSERT_TRUE(x.Do_Close(false));
        }
        auto checked = CheckXcfs(XcfsTest::ReadFile(file));
        ASSERT_EQ(checked.error, "");
        EXPECT_EQ(checked.contents[idA], a);
        EXPECT_EQ(checked.contents[idB], b);
        EXPECT_EQ(checked.contents[idC], c);
        // The root and tables were rewritten where they stand, not appended behind the file.
        EXPECT_LT(std::filesystem::file_size(file), 2 * firstSize + b.size() + c.size());
        CXCFS x;
        x.SetInnerStreamClass("CCFileStream");
        ASSERT_TRUE(x.Do_Open(path, READ_ONLY));
        EXPECT_EQ(Get(x, idA), a);
        EXPECT_EQ(Get(x, idB), b);
        EXPECT_EQ(Get(x, idC), c);
        x.Do_Close(false);
    }
    std::filesystem::remove_all(dir);
}
