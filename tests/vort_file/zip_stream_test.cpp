/*
 * Exercises listing, reading, creating and updating ZIP members through a stream, with Python's
 * zipfile module and unzip as independent references for what goes in and what comes out. Each
 * fixture test starts from a fresh archive that a script builds in a temporary folder, then works
 * on paths made of the archive's path, a slash and a member name. Writing needs an order: open,
 * set the length, write, close. The archive on disk changes at the close or in the destructor, so
 * stored content is checked after that point.
 */
#include <gtest/gtest.h>

#include "vort/file/StreamClassRegistry.h"
#include "vort/file/ZipFileStream.h"
#include "vort/system/MessageLog.h"
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

using KxTest::LastLogText;
using KxTest::W;
using VORT::File::CFilePath;
using VORT::File::CZipFileStream;
using VORT::File::FromNativePath;
using VORT::File::ZipMemberInfo;

namespace
{

const char* Python = "/usr/bin/python3";

// The archive of the examples: a folder, two text members in it, and a binary member.
const char* MakeArchive = R"PY(
import sys, zipfile
t = (2020, 1, 1, 0, 0, 0)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('sub/', t), '')
    z.writestr(zipfile.ZipInfo('sub/a.txt', t), 'alpha\n')
    b = zipfile.ZipInfo('sub/b.TXT', t); b.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(b, 'beta' * 100)
    c = zipfile.ZipInfo('c.dat', t); c.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(c, bytes(range(256)) * 1000)
    z.comment = b'kept comment'
)PY";

// Prints every member's name, size and CRC, and the archive's comment, as Python reads them.
const char* ListArchive = R"PY(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.file_size, zlib.crc32(z.read(i)))
    print('comment', z.comment.decode())
)PY";

// Runs a Python script on one path argument and returns what it printed.
std::string Py(const char* script, const std::string& argument)
{
    // A folder of its own keeps script.py out of the fixture's folder, whose regular files some
    // tests count.
    KxTest::TempDir scripts;
    const std::string file = scripts / "script.py";
    KxTest::WriteAll(file, script);
    std::string out;
    // Single quotes hold blanks in the two paths together; the paths themselves must contain no
    // single quote.
    int rc = KxTest::Run(std::string(Python) + " '" + file + "' '" + argument + "'", &out);
    // The ASSERT macros need a function that returns void, so a failed script is only recorded
    // here and the caller goes on with whatever was printed.
    EXPECT_EQ(rc, 0) << out;
    return out;
}

// Rebuilds in C++ the bytes the script stores as c.dat: 0 to 255, repeated 1000 times, 256000 in
// all. The byte at offset n is n % 256, so offset 1004 holds 236.
std::string CDat()
{
    std::string bytes;
    for (int r = 0; r < 1000; ++r)
        for (int i = 0; i < 256; ++i)
            bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Reduces a listing to its names in their order, so that one comparison checks both which members
// matched and how they are sorted.
std::vector<std::u16string> Names(const std::vector<ZipMemberInfo>& members)
{
    std::vector<std::u16string> names;
    for (const auto& m : members)
        names.push_back(m.name);
    return names;
}

// GoogleTest makes a new fixture object for each test, so a test may rewrite or extend the archive
// without any effect on the next one.
class ZipStream : public ::testing::Test
{
protected:
    // ZIP times carry no zone, so the zone is fixed before an archive is read. With UTC, the
    // script's 2020-01-01 00:00:00 must come back as 1577836800 seconds; in another zone the check
    // of the modification time would fail.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        archive = dir / "x.zip";
        Py(MakeArchive, archive);
        // A fatal failure in SetUp skips the test body, so no test runs without its archive.
        ASSERT_TRUE(std::filesystem::exists(archive));
    }
    std::u16string Member(const std::string& name) const { return W(archive + "/" + name); }

    KxTest::TempDir dir;
    std::string archive;
};

TEST_F(ZipStream, ListsMembersByNameAndWildcard)
{
    // The path is appended to the archive's own path; found is the expected answer of both the
    // listing and the existence query.
    struct Case
    {
        std::string path;
        bool found;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {
        {"/sub/*.txt", true, {u"sub/a.txt", u"sub/b.TXT"}},
        {"/other/*.TXT", true, {u"sub/a.txt", u"sub/b.TXT"}},
        {"/*.*", true, {u"sub/a.txt", u"sub/b.TXT", u"c.dat"}},
        {"/SUB/A.TXT", true, {u"sub/a.txt"}},
        {"", true, {u"sub/", u"sub/a.txt", u"sub/b.TXT", u"c.dat"}},
        {"/d.txt", false, {}},
        {"/c.*", true, {u"c.dat"}},
    };
    for (const auto& c : cases)
    {
        std::vector<ZipMemberInfo> members;
        CFilePath path(W(archive + c.path), false);
        EXPECT_EQ(VORT::File::ListZipMembers(path, members), c.found) << c.path;
        EXPECT_EQ(Names(members), c.names) << c.path;
        EXPECT_EQ(VORT::File::ZipPathExists(path), c.found) << c.path;
    }
    std::vector<ZipMemberInfo> all;
    // With the bare path nothing is filtered out, so positions in the list equal those in the
    // archive: 0 is sub/ and 3 is c.dat.
    ASSERT_TRUE(VORT::File::ListZipMembers(CFilePath(W(archive), false), all));
    EXPECT_TRUE(all[0].IsFolder());
    EXPECT_EQ(all[3].index, 3);
    EXPECT_EQ(all[3].uncompressedSize, 256000);
    // Only an upper bound is checked, since the exact compressed size depends on the deflate
    // library that Python uses.
    EXPECT_LT(all[3].compressedSize, 256000);

    EXPECT_FALSE(VORT::File::ZipPathExists(CFilePath(W(dir / "missing.zip/a.txt"), false)));
    EXPECT_FALSE(VORT::File::ZipPathExists(CFilePath(u"", false)));
    // Closing a new archive at once leaves a valid ZIP without members, for which even the bare
    // archive path counts as not existing.
    Py("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()", dir / "empty.zip");
    EXPECT_FALSE(VORT::File::ZipPathExists(CFilePath(W(dir / "empty.zip"), false)));
}

TEST_F(ZipStream, ReadsMembersIntoMemoryAndStraightFromTheArchive)
{
    const std::string expected = CDat();
    // Both modes open the same member; the first must give ReadMemory, the second ReadDirect. All
    // checks after the state are shared, so a caller must see no difference between the two ways
    // of reading.
    for (uint32_t mode : {0x1u, 0x10000001u})
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("c.dat"), mode)) << mode;
        EXPECT_EQ(s.GetState(), mode == 1 ? CZipFileStream::ReadMemory : CZipFileStream::ReadDirect);
        EXPECT_TRUE(s.IsOpen());
        EXPECT_FALSE(s.IsClosed());
        EXPECT_EQ(s.GetLength(), 256000);
        EXPECT_EQ(s.GetPosition(), 0);
        std::string got(256000, '\0');
        // Two reads of half the member show that the second goes on where the first stopped. The
        // position is then at the end, where a further read gives 0.
        EXPECT_EQ(s.Read(got.data(), 128000), 128000u);
        EXPECT_EQ(s.Read(got.data() + 128000, 128000), 128000u);
        EXPECT_EQ(got, expected);
        char more[4];
        EXPECT_EQ(s.Read(more, 4), 0u);
        // Seeking back starts again at the member's first byte.
        EXPECT_EQ(s.Do_Seek(0, 0), 0);
        EXPECT_EQ(s.Read(more, 4), 4u);
        EXPECT_EQ(std::string(more, 4), expected.substr(0, 4));
        // The four bytes just read left the position at 4, so 1000 from the current position is
        // 1004.
        EXPECT_EQ(s.Do_Seek(1000, 1), 1004);
        EXPECT_EQ(s.Read(more, 2), 2u);
        EXPECT_EQ(std::string(more, 2), expected.substr(1004, 2));
        // Offset 0 from the end names the last byte; targets outside the member change nothing.
        EXPECT_EQ(s.Do_Seek(0, 2), 255999);
        // From 255999 this target would be -44001, before the first byte; the next one, 256000,
        // equals the length and is refused as well. The result of a refused seek is the unchanged
        // position, not an error value.
        EXPECT_EQ(s.Do_Seek(-300000, 1), 255999);
        EXPECT_EQ(s.Do_Seek(256000, 0), 255999);
        EXPECT_EQ(s.Do_Seek(5, 0), 5);
        // Read-only members take no writes.
        EXPECT_EQ(s.Write("x", 1), 0u);
        EXPECT_FALSE(s.Do_SetLength(3));

        VORT::System::StreamStatus status;
        ASSERT_TRUE(s.GetStatus(status));
        EXPECT_EQ(status.modificationTime, 1577836800);
        EXPECT_EQ(status.size, 256000);
        // The mask asks for both bits of 0x40001 and leaves the other flag bits open.
        EXPECT_EQ(status.flags & 0x40001u, 0x40001u);
        EXPECT_TRUE(s.Do_Close(false));
        EXPECT_FALSE(s.IsOpen());
        EXPECT_FALSE(s.GetStatus(status));
        EXPECT_EQ(s.Read(more, 1), 0u);
    }
    // Case is ignored; a wildcard opens the first member found; the archive's own path opens its
    // first file; folders and missing members do not open.
    CZipFileStream s;
    // One object is opened several times without a close in between, so each open has to replace
    // what the previous one held.
    ASSERT_TRUE(s.Do_Open(Member("SUB/A.TXT"), 0x1));
    std::string text(6, '\0');
    EXPECT_EQ(s.Read(text.data(), 6), 6u);
    EXPECT_EQ(text, "alpha\n");
    ASSERT_TRUE(s.Do_Open(Member("*.TXT"), 0x1));
    EXPECT_EQ(s.GetEntry().name, u"sub/a.txt");
    // A member is still open from the wildcard above. The failed opens must not leave it in place:
    // afterwards the stream is not open and its path is empty.
    EXPECT_FALSE(s.Do_Open(Member("sub/"), 0x1));
    EXPECT_FALSE(s.Do_Open(Member("nothing.txt"), 0x1));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_TRUE(s.GetFilePath().completePath.empty());
}

TEST_F(ZipStream, NewMemberIsAddedToANewArchive)
{
    const std::string y = dir / "y.zip";
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(y + "/n.bin"), 0x40));
        // The open adds the two low bits to the mode it was given: 0x40 | 0x3 is 0x43.
        EXPECT_EQ(s.GetMode(), 0x43u);
        // A write does not lengthen the member. The new member has length 0, so none of the ten
        // bytes is taken until the length is set.
        EXPECT_EQ(s.Write("0123456789", 10), 0u);
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_TRUE(s.Do_SetLength(10));
        EXPECT_EQ(s.Do_Seek(0, 0), 0);
        EXPECT_EQ(s.Write("0123456789", 10), 10u);
        VORT::System::StreamStatus status;
        // Until the close the new member exists only in the stream: there is no status to report
        // and no file at the archive's path.
        EXPECT_FALSE(s.GetStatus(status));
        EXPECT_FALSE(std::filesystem::exists(y));
        // The argument tells whether to discard: false stores the member, true drops it.
        EXPECT_TRUE(s.Do_Close(false));
    }
    // 2793719750 is the CRC-32 of the ten digits. The new archive has an empty comment, hence the
    // blank before the last line break.
    EXPECT_EQ(Py(ListArchive, y), "n.bin 10 2793719750\ncomment \n");
    std::string out;
    EXPECT_EQ(KxTest::Run("unzip -t '" + y + "'", &out), 0) << out;

    // Discarding writes no archive.
    const std::string z = dir / "z.zip";
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(z + "/n.bin"), 0x40));
        s.Do_SetLength(4);
        s.Write("abcd", 4);
        EXPECT_TRUE(s.Do_Close(true));
    }
    EXPECT_FALSE(std::filesystem::exists(z));
    // A path without a member cannot take a new member.
    CZipFileStream s;
    EXPECT_FALSE(s.Do_Open(W(z), 0x40));
}

TEST_F(ZipStream, NewAndChangedMembersKeepTheOtherMembers)
{
    const std::string before = Py(ListArchive, archive);
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("sub/new.txt"), 0x10));
        s.Do_SetLength(5);
        s.Write("hello", 5);
        // Destroyed without an explicit close: the member is stored.
    }
    std::string after = Py(ListArchive, archive);
    // The blank after the size ends the number, so that a size of 60 could not pass for 6.
    EXPECT_NE(after.find("sub/a.txt 6 "), std::string::npos);
    EXPECT_NE(after.find("c.dat 256000 "), std::string::npos);
    // 907060870 is the CRC-32 of "hello", so the content is checked along with the name and the
    // size.
    EXPECT_NE(after.find("sub/new.txt 5 907060870"), std::string::npos);
    EXPECT_NE(after.find("comment kept comment"), std::string::npos);
    std::string out;
    EXPECT_EQ(KxTest::Run("unzip -t '" + archive + "'", &out), 0) << out;

    // Create-new refuses a member that exists; create-always replaces it.
    {
        CZipFileStream s;
        // Refused although the name differs in case from the stored one. The same object can be
        // opened again after the failure.
        EXPECT_FALSE(s.Do_Open(Member("SUB/NEW.TXT"), 0x10));
        ASSERT_TRUE(s.Do_Open(Member("sub/new.txt"), 0x40));
        s.Do_SetLength(3);
        s.Write("bye", 3);
        EXPECT_TRUE(s.Do_Close(false));
    }
    after = Py(ListArchive, archive);
    // The six lines are sub/, sub/a.txt, sub/b.TXT, c.dat, sub/new.txt and the comment. A seventh
    // would mean that the replaced member was kept beside the new one.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 6) << after;
    EXPECT_NE(after.find("sub/new.txt 3 "), std::string::npos);

    // An update of an existing member is stored under the member's own name.
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("SUB/A.TXT"), 0x3));
        EXPECT_EQ(s.GetState(), CZipFileStream::Update);
        EXPECT_EQ(s.GetLength(), 6);
        // Overwrites the first five of the six bytes of "alpha\n" and leaves the line feed at
        // offset 5. The new length of 8 then adds offsets 6 and 7, which the second write fills,
        // giving "ALPHA\n!!".
        EXPECT_EQ(s.Write("ALPHA", 5), 5u);
        EXPECT_TRUE(s.Do_SetLength(8));
        s.Do_Seek(6, 0);
        EXPECT_EQ(s.Write("!!", 2), 2u);
        EXPECT_TRUE(s.Do_Close(false));
    }
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("sub/a.txt"), 0x1));
        std::string text(8, '\0');
        EXPECT_EQ(s.Read(text.data(), 8), 8u);
        EXPECT_EQ(text, std::string("ALPHA\n!!", 8));
        EXPECT_EQ(s.GetEntry().name, u"sub/a.txt");
    }
    after = Py(ListArchive, archive);
    EXPECT_NE(after.find("c.dat 256000 "), std::string::npos);
    // This member is "beta" 100 times, 400 bytes. By now it has been carried through three changes
    // of the archive: one member added, one replaced, one updated.
    EXPECT_NE(after.find("sub/b.TXT 400 "), std::string::npos);
    EXPECT_EQ(KxTest::Run("unzip -t '" + archive + "'", &out), 0) << out;
    // No temporary file is left beside the archive.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    (void)before;
}

TEST_F(ZipStream, FailuresLeaveTheArchiveAlone)
{
    // A file at the archive's path that is no archive is never replaced.
    const std::string notZip = dir / "plain.zip";
    KxTest::WriteAll(notZip, "not an archive");
    {
        CZipFileStream s;
        // The open succeeds although the file is no archive; the refusal comes at the close. A
        // caller therefore has to look at the result of the close to know whether the member was
        // stored.
        ASSERT_TRUE(s.Do_Open(W(notZip + "/m.txt"), 0x40));
        s.Do_SetLength(2);
        s.Write("hi", 2);
        EXPECT_FALSE(s.Do_Close(false));
        // The log belongs to the stream, so it is read before the scope ends.
        EXPECT_NE(LastLogText(s).find(u"not a ZIP archive"), std::u16string::npos);
    }
    EXPECT_EQ(KxTest::ReadAll(notZip), "not an archive");

    // A stream whose write failed stores nothing from its destructor.
    const std::string original = KxTest::ReadAll(archive);
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("late.txt"), 0x40));
        s.Do_SetLength(2);
        // Only two of the seven bytes fit the length set before. The short count makes this a
        // failed write, and the destructor then drops the member.
        EXPECT_EQ(s.Write("toolong", 7), 2u);
    }
    EXPECT_EQ(KxTest::ReadAll(archive), original);
    // Unchanged updates rewrite nothing either.
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(Member("c.dat"), 0x3));
    }
    EXPECT_EQ(KxTest::ReadAll(archive), original);
}

TEST_F(ZipStream, TruncatedAndDamagedArchivesFailCleanly)
{
    const std::string original = KxTest::ReadAll(archive);
    const std::string bad = dir / "bad.zip";
    // Cut anywhere: the directory is lost, nothing opens.
    for (size_t cut :
         {size_t(0), size_t(10), original.size() / 2, original.size() - 30, original.size() - 40})
    {
        // The archive ends with a 22-byte end record and its 12-byte comment, 34 bytes together.
        // Cutting 30 leaves just the first four bytes of that record; cutting 40 removes it whole,
        // with the last six bytes of the directory.
        KxTest::WriteAll(bad, original.substr(0, cut));
        CZipFileStream s;
        EXPECT_FALSE(s.Do_Open(W(bad + "/c.dat"), 0x1)) << cut;
        EXPECT_FALSE(s.IsOpen());
        EXPECT_FALSE(VORT::File::ZipPathExists(CFilePath(W(bad + "/c.dat"), false)));
    }

    // Damaged compressed data: the open fails with a logged error, in memory or straight from the
    // archive (where the read stops short).
    size_t dataStart = original.find(std::string("c.dat")) + 5; // local header name of c.dat
    std::string damaged = original;
    // The flipped bytes lie well inside the compressed data, so the headers and the directory stay
    // intact and c.dat is still found. XOR with a value other than 0 changes each byte for
    // certain.
    for (size_t i = dataStart + 100; i < dataStart + 200; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    KxTest::WriteAll(bad, damaged);
    {
        CZipFileStream s;
        EXPECT_FALSE(s.Do_Open(W(bad + "/c.dat"), 0x1));
        EXPECT_NE(LastLogText(s).find(u"c.dat"), std::u16string::npos);
        EXPECT_TRUE(s.GetMessageLog().HasError());
        // The failed open has logged already, so the count is kept to tell a later message from
        // the earlier ones. A direct open may still succeed, because the damage can come to light
        // as late as the read.
        size_t logged = s.GetMessageLog().GetCount();
        if (s.Do_Open(W(bad + "/c.dat"), 0x10000001))
        {
            std::string got(256000, '\0');
            uint64_t n = s.Read(got.data(), got.size());
            EXPECT_TRUE(n < 256000u || s.GetMessageLog().GetCount() > logged);
            EXPECT_NE(got, CDat());
        }
    }

    // A directory record whose sizes reach beyond the archive or past the limits.
    struct Patch
    {
        size_t offset; // within the central header of c.dat
        uint32_t value;
    };
    // c.dat was written last, so the last central header signature in the file is its own. In that
    // header the compressed size is at offset 20 and the uncompressed size at offset 24.
    size_t central = original.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // In turn: a compressed size that reaches far beyond the file, an uncompressed size above 2
    // GiB, and a compressed size of 10 bytes, too few for the data that follows.
    for (Patch p : {Patch{20, 0x7FFFFF00u}, Patch{24, 0x90000000u}, Patch{20, 10u}})
    {
        std::string patched = original;
        // ZIP numbers are little-endian, so the lowest byte goes first: 0x7FFFFF00 becomes 00 FF
        // FF 7F.
        for (int b = 0; b < 4; ++b)
            patched[central + p.offset + b] = static_cast<char>((p.value >> (8 * b)) & 0xFF);
        KxTest::WriteAll(bad, patched);
        CZipFileStream s;
        EXPECT_FALSE(s.Do_Open(W(bad + "/c.dat"), 0x1)) << p.offset << " " << p.value;
        EXPECT_FALSE(LastLogText(s).empty());
        // With these sizes the direct open has to fail too, whereas with damaged data it is
        // allowed to succeed and fail in the read.
        EXPECT_FALSE(s.Do_Open(W(bad + "/c.dat"), 0x10000001)) << p.offset << " " << p.value;
    }
}

TEST_F(ZipStream, KindAndRegistry)
{
    auto stream = VORT::File::CreateStreamByClassName("CZipFileStream");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetClassName(), "CZipFileStream");
    EXPECT_TRUE(stream->IsKindOf("CFileStream", true));
    EXPECT_FALSE(stream->IsKindOf("CCFileStream", true));
    // A stream that was not opened yet is neither open nor closed, so IsClosed is not the opposite
    // of IsOpen.
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(stream->IsClosed());
    EXPECT_EQ(stream->GetLength(), 0);
    auto* zip = dynamic_cast<CZipFileStream*>(stream.get());
    // Refused even though the source exists and nothing is at the target.
    EXPECT_FALSE(zip->Do_Rename(CFilePath(W(archive), false), CFilePath(W(dir / "r.zip"), false)));
}

TEST_F(ZipStream, NamesOutsideAsciiRoundTripWithPython)
{
    // Python marks such names as UTF-8; the stream writes them the same way.
    Py(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'a') as z:
    z.writestr('d\u00e9j\u00e0/gr\u00fc\u00dfe.txt', 'umlaut')
)PY",
       archive);
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(archive) + u"/d\u00e9j\u00e0/gr\u00fc\u00dfe.txt", 0x1));
        std::string text(6, '\0');
        EXPECT_EQ(s.Read(text.data(), 6), 6u);
        EXPECT_EQ(text, "umlaut");
    }
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(archive) + u"/\u00fcber/\u20ac.txt", 0x40));
        s.Do_SetLength(4);
        s.Write("euro", 4);
        EXPECT_TRUE(s.Do_Close(false));
    }
    std::string listed = Py(ListArchive, archive);
    // A hex escape takes in every hex digit after it, and b and e are such digits; the literal is
    // split so that the escape ends before "ber".
    EXPECT_NE(listed.find("\xc3\xbc"
                          "ber/\xe2\x82\xac.txt 4 "),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("d\xc3\xa9j\xc3\xa0/gr\xc3\xbc\xc3\x9f"
                          "e.txt 6 "),
              std::string::npos)
        << listed;
}

TEST_F(ZipStream, ExtraFieldClaimingMoreThanItHoldsIsRefusedOnUpdate)
{
    // c.dat carries an extra block that claims 255 bytes and holds 2, in its local and its
    // central header. Python writes the field as given; an update copies c.dat and must walk it.
    const char* craft = R"PY(
import sys, zipfile
t = (2020, 1, 1, 0, 0, 0)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('a.txt', t), 'alpha\n')
    c = zipfile.ZipInfo('c.dat', t)
    c.extra = b'\x99\x99\xff\x00ab'
    z.writestr(c, 'gamma\n')
)PY";
    const std::string crafted = dir / "crafted.zip";
    Py(craft, crafted);
    const std::string original = KxTest::ReadAll(crafted);
    ASSERT_FALSE(original.empty());
    {
        // Reading a member is unaffected.
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(crafted + "/a.txt"), 0x1));
        EXPECT_EQ(s.GetLength(), 6);
    }
    // The first name replaces a member and the second adds one. Either way c.dat has to be carried
    // over into the new archive, so both closes fail, while both opens succeed.
    for (const char* member : {"a.txt", "new.txt"})
    {
        CZipFileStream s;
        ASSERT_TRUE(s.Do_Open(W(crafted + "/" + member), 0x40)) << member;
        s.Do_SetLength(2);
        s.Write("hi", 2);
        EXPECT_FALSE(s.Do_Close(false)) << member;
        EXPECT_TRUE(s.GetMessageLog().HasError()) << member;
    }
    EXPECT_EQ(KxTest::ReadAll(crafted), original);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u); // x.zip and crafted.zip, no temporary left
}

} // namespace
