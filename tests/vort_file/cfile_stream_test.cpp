/*
 * Exercises the file streams against real files in a temporary folder, from opening and
 * positioning to text conversion and cleanup. A typical test opens a stream with a numeric mode,
 * reads or writes through it, lets it close, then checks the bytes on disk with a separate reader.
 * The close matters: blocks in braces end the stream's life before the file is examined. Failures
 * are checked twice, by the returned value and by the message the stream leaves in its own log.
 * The CFileStream tests cover binary streams and naming, and the AsciiStream tests cover lines,
 * line ends and encodings on the derived text stream.
 */
#include <gtest/gtest.h>

#include "vort/file/CCFileStream.h"
#include "vort/system/MessageLog.h"
#include "test_support.h"

#include <filesystem>
#include <sys/stat.h>

using KxTest::LastLogText;
using KxTest::W;
using VORT::File::CASCIICFileStream;
using VORT::File::CCFileStream;
using VORT::File::CFilePath;
using VORT::File::FromNativePath;

namespace
{

size_t LogCount(VORT::File::CFileStream& stream)
{
    return stream.GetMessageLog().items.size();
}

// Returns 0 for an empty log, because back() on an empty container is undefined. A check for a
// nonzero kind therefore also proves that something was logged.
int LastLogKind(VORT::File::CFileStream& stream)
{
    auto& items = stream.GetMessageLog().items;
    return items.empty() ? 0 : items.back()->GetKind();
}

} // namespace

// The blocks share one file and build on each other, so their order matters: the content goes from
// "hello" to "hello!", "Jello!" and finally "new". A block added in between must leave the bytes
// the next one expects.
TEST(CFileStream, OpenModesChooseTheDisposition)
{
    KxTest::TempDir dir;
    const std::string file = dir / "a.bin";

    // Open-always creates a missing file and opens it for update: a write goes where the stream
    // was positioned, not to the end of the file.
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0xFFFFFFFF));
        // The stream keeps a reduced mode, not the value passed in: 0xFFFFFFFF comes back as 0x2F.
        EXPECT_EQ(s.GetMode(), 0x2Fu);
        EXPECT_TRUE(s.CreatedFile());
        EXPECT_EQ(s.Write("jello", 5), 5u);
        s.Do_Seek(0, 0);
        // Overwrites one byte at offset 0, turning "jello" into "hello". Had writes gone to the
        // end, the file would read "jelloh".
        EXPECT_EQ(s.Write("h", 1), 1u);
        EXPECT_TRUE(s.Do_Close(false));
    }
    EXPECT_EQ(KxTest::ReadAll(file), "hello");
    {
        // An existing file opens at its start, with its content kept.
        CCFileStream s;
        // No access bits accompany 0x20 here, yet both the read and the write below succeed.
        ASSERT_TRUE(s.Do_Open(W(file), 0x20));
        EXPECT_FALSE(s.CreatedFile());
        EXPECT_EQ(s.GetPosition(), 0);
        char first = 0;
        EXPECT_EQ(s.Read(&first, 1), 1u);
        EXPECT_EQ(first, 'h');
        s.Do_Seek(4, 0);
        // Starts on the last byte of "hello" and runs one past it, so one write both overwrites
        // and extends: offset 4 keeps its "o" and offset 5 gains "!".
        EXPECT_EQ(s.Write("o!", 2), 2u);
        EXPECT_TRUE(s.Do_Close(false));
    }
    EXPECT_EQ(KxTest::ReadAll(file), "hello!");

    // Create-new fails on an existing file, and neither the failed stream nor its destructor
    // touches that file, even with delete-on-close asked for.
    {
        CCFileStream s;
        EXPECT_FALSE(s.Do_Open(W(file), 0x80000010));
        EXPECT_FALSE(s.IsOpen());
        // A failed open leaves no path behind in the stream.
        EXPECT_TRUE(s.GetFilePath().completePath.empty());
        // rfind with position 0 is a starts-with test. Only the prefix is compared, as the rest of
        // the message is not fixed here.
        EXPECT_EQ(LastLogText(s).rfind(u"CCFileStream::Do_Open : ", 0), 0u);
        EXPECT_EQ(LastLogKind(s), 1032);
    }
    EXPECT_EQ(KxTest::ReadAll(file), "hello!");

    // Opening an existing file for writing only keeps its content.
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0x2));
        EXPECT_FALSE(s.IsReadable());
        // There is no explicit close in this block, so the destructor has to get the byte to disk
        // before the file is read back.
        EXPECT_EQ(s.Write("J", 1), 1u);
    }
    EXPECT_EQ(KxTest::ReadAll(file), "Jello!");

    // Read-only access: writes do nothing.
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0x1));
        EXPECT_TRUE(s.IsReadOnly());
        EXPECT_FALSE(s.IsCreating());
        EXPECT_EQ(s.Write("x", 1), 0u);
        char buf[16];
        // Asking for 16 bytes returns the 6 that exist; a short count at the end of the file is
        // not an error.
        EXPECT_EQ(s.Read(buf, sizeof buf), 6u);
    }
    EXPECT_EQ(KxTest::ReadAll(file), "Jello!");

    // Create-always replaces.
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0x4F));
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_TRUE(s.IsCreating());
        s.Write("new", 3);
    }
    EXPECT_EQ(KxTest::ReadAll(file), "new");

    // Missing files and folders do not open.
    CCFileStream s;
    EXPECT_FALSE(s.Do_Open(W(dir / "missing"), 0x1));
    EXPECT_FALSE(s.Do_Open(W(dir.path), 0x1));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Whether a file may be removed depends on who created it, not on what the caller asks for. Both
// ways of asking are tried, Do_Close(true) and the 0x80000000 mode bit, first on a file that was
// already there and then on one the stream made.
TEST(CFileStream, DiscardRemovesOnlyFilesTheStreamMade)
{
    KxTest::TempDir dir;
    const std::string existing = dir / "keep.txt";
    KxTest::WriteAll(existing, "precious");
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(existing), 0x3));
        // The false result reports the refused removal.
        EXPECT_FALSE(s.Do_Close(true));
        EXPECT_EQ(LastLogText(s), u"CCFileStream remove file : the file was not created by this stream");
    }
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(existing), 0x80000003));
    }
    EXPECT_EQ(KxTest::ReadAll(existing), "precious");

    const std::string made = dir / "made.txt";
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(made), 0x10));
        s.Write("x", 1);
        EXPECT_TRUE(s.Do_Close(true));
        EXPECT_EQ(LogCount(s), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(made), 0x80000010));
        // The file is present while the stream is open and goes when the destructor runs at the
        // end of this block.
        EXPECT_TRUE(std::filesystem::exists(made));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    {
        // Delete-on-close acts at close; the destructor then finds nothing more to do.
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(made), 0x80000040));
        EXPECT_TRUE(s.Do_Close(false));
        EXPECT_FALSE(std::filesystem::exists(made));
        EXPECT_EQ(LogCount(s), 0u);
    }
}

TEST(CFileStream, TemporaryFilesGetRandomPrivateNames)
{
    KxTest::TempDir dir;
    CCFileStream s;
    s.SetTempFolder(W(dir.path));
    EXPECT_EQ(s.GetTempFolder(), W(dir.path) + u"/");
    // With an empty path the stream chooses the name itself, inside the folder set above.
    ASSERT_TRUE(s.Do_Open(u"", 0xC000004F));
    // Taken while the stream is open, because the check after the close needs to know which name
    // to look for.
    std::string name = VORT::File::ToNativePath(s.GetFilePath().fullPath);
    EXPECT_EQ(name.substr(0, dir.path.size() + 1), dir.path + "/");
    EXPECT_EQ(s.GetFilePath().fileName.size(), 36u);
    EXPECT_TRUE(s.GetFilePath().ext.empty());
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask leaves just the permission bits. 0600 gives access to the owner alone, whereas a
    // file made with 0666 under the common umask 022 would show 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.Write("spill", 5), 5u);
    s.Do_Close(false);
    EXPECT_FALSE(std::filesystem::exists(name));

    // A folder that cannot be used leaves the system's temporary folder in charge.
    CCFileStream t;
    t.SetTempFolder(W(dir / "missing"));
    EXPECT_TRUE(t.GetTempFolder().empty());
    // This file lands outside the test's own folder, so its cleanup rests on the delete-on-close
    // bit and the destructor of t.
    ASSERT_TRUE(t.Do_Open(u"", 0xC000004F));
    EXPECT_EQ(t.GetFilePath().folder, VORT::File::GetSystemTempPath());
}

TEST(CFileStream, SeekLengthAndTruncation)
{
    KxTest::TempDir dir;
    const std::string file = dir / "len.bin";
    KxTest::WriteAll(file, std::string(100, 'a'));
    CCFileStream s;
    ASSERT_TRUE(s.Do_Open(W(file), 0x3));
    EXPECT_EQ(s.GetLength(), 100);
    EXPECT_EQ(s.Do_Seek(80, 0), 80);
    // Asking for the length must not disturb the position, which is why the position is checked
    // right after it.
    EXPECT_EQ(s.GetLength(), 100);
    EXPECT_EQ(s.GetPosition(), 80);

    // The count is taken first so that the check below proves exactly one new message, whatever
    // was logged before.
    size_t logged = LogCount(s);
    // Methods 0, 1 and 2 count from the start, the current position and the end; 3 is outside that
    // range. The failed call leaves the position at 80.
    EXPECT_EQ(s.Do_Seek(0, 3), -1);
    EXPECT_EQ(LastLogText(s), u"CCFileStream::Do_Seek: Invalid seek method");
    EXPECT_EQ(LogCount(s), logged + 1);
    EXPECT_EQ(s.GetPosition(), 80);
    // From position 80 this would land at -120, before the start of the file.
    EXPECT_EQ(s.Do_Seek(-200, 1), -1);
    EXPECT_EQ(LastLogText(s).rfind(u"CCFileStream::Do_Seek: : ", 0), 0u);

    // The position was 80, beyond the new end, so it is pulled back to 50. Growing the file
    // further down leaves position 10 alone.
    EXPECT_TRUE(s.Do_SetLength(50));
    EXPECT_EQ(s.GetPosition(), 50);
    EXPECT_EQ(s.GetLength(), 50);
    s.Do_Seek(10, 0);
    EXPECT_TRUE(s.Do_SetLength(200));
    EXPECT_EQ(s.GetPosition(), 10);
    EXPECT_EQ(std::filesystem::file_size(file), 200u);
    // The result is the new offset from the start, so seeking to the end also yields the length.
    EXPECT_EQ(s.Do_Seek(0, 2), 200);

    VORT::System::StreamStatus status;
    EXPECT_TRUE(s.GetStatus(status));
    EXPECT_EQ(status.size, 200);
    // Two bits are set, 0x40000 and 0x80000. The read-only file below reports the first without
    // the second.
    EXPECT_EQ(status.flags, 0xC0000u);
    // Seconds since 1970; the bound falls in 2017, so a zero or garbled time fails without tying
    // the test to a clock.
    EXPECT_GT(status.modificationTime, 1500000000);
    EXPECT_EQ(status.creationTime, 0);
    s.Do_Close(false);
    EXPECT_FALSE(s.GetStatus(status));

    // A read-only file reports that it can only be read.
    ::chmod(file.c_str(), 0444);
    CCFileStream r;
    ASSERT_TRUE(r.Do_Open(W(file), 0x1));
    // Root is not held back by permission bits, so the flags are checked for ordinary users alone.
    if (::geteuid() != 0)
    {
        EXPECT_TRUE(r.GetStatus(status));
        EXPECT_EQ(status.flags, 0x40000u);
    }
    EXPECT_FALSE(r.Do_SetLength(10));
}

TEST(CFileStream, WriteAfterReadingToTheEndIsWritten)
{
    KxTest::TempDir dir;
    const std::string file = dir / "rw.bin";
    KxTest::WriteAll(file, "abc");
    {
        CCFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0x3));
        char buf[8];
        EXPECT_EQ(s.Read(buf, 8), 3u);
        // No seek comes between the read that hit the end and this write; the bytes must still
        // land at offset 3.
        EXPECT_EQ(s.Write("def", 3), 3u);
        // And a read after a write sees the data.
        s.Do_Seek(1, 0);
        EXPECT_EQ(s.Write("B", 1), 1u);
        // Again no seek in between: after "B" at offset 1 the read starts at offset 2 and returns
        // the remaining "cdef".
        EXPECT_EQ(s.Read(buf, 8), 4u);
        EXPECT_EQ(std::string(buf, 4), "cdef");
    }
    EXPECT_EQ(KxTest::ReadAll(file), "aBcdef");
}

TEST(CFileStream, StringsAndByteOrderOnAFile)
{
    KxTest::TempDir dir;
    const std::string file = dir / "s.bin";
    CCFileStream s;
    // 0x1000 is added to the create mode 0x40 and makes the stream big-endian.
    ASSERT_TRUE(s.Do_Open(W(file), 0x1040));
    EXPECT_TRUE(s.IsBigEndian());
    ASSERT_TRUE(s.WriteUInt32(258));
    ASSERT_TRUE(s.WriteStringA("xy"));
    ASSERT_TRUE(s.WriteStringW(u"\u00e9t\u00e9"));
    s.Do_Seek(0, 0);
    uint32_t v = 0;
    EXPECT_TRUE(s.ReadUInt32(v));
    EXPECT_EQ(v, 258u);
    std::string a;
    EXPECT_TRUE(s.ReadStringA(a));
    EXPECT_EQ(a, "xy");
    std::u16string w;
    EXPECT_TRUE(s.ReadStringW(w));
    EXPECT_EQ(w, u"\u00e9t\u00e9");
    s.Do_Close(false);
    // Counts in big-endian order, wide units as they lie in memory.
    const std::string expected("\x00\x00\x01\x02\x00\x00\x00\x02xy\x00\x00\x00\x03\xe9\x00t\x00\xe9\x00", 20);
    EXPECT_EQ(KxTest::ReadAll(file), expected);
}

TEST(CFileStream, RenameNeverReplaces)
{
    KxTest::TempDir dir;
    KxTest::WriteAll(dir / "a.txt", "a");
    KxTest::WriteAll(dir / "b.txt", "b");
    CCFileStream s;
    // Renaming works on a stream that was never opened.
    EXPECT_TRUE(s.Do_Rename(CFilePath(W(dir / "a.txt"), false), CFilePath(W(dir / "c.txt"), false)));
    EXPECT_EQ(KxTest::ReadAll(dir / "c.txt"), "a");
    EXPECT_FALSE(s.Do_Rename(CFilePath(W(dir / "c.txt"), false), CFilePath(W(dir / "b.txt"), false)));
    EXPECT_EQ(KxTest::ReadAll(dir / "b.txt"), "b");
    EXPECT_EQ(LastLogKind(s), 132104);
    EXPECT_EQ(LastLogText(s).rfind(
                  u"Could not rename " + W(dir / "c.txt") + u", cause CCFileStream::Do_Rename : ", 0),
              0u);
}

TEST(CFileStream, KindNames)
{
    CCFileStream c;
    CASCIICFileStream a;
    EXPECT_EQ(c.GetClassName(), "CCFileStream");
    EXPECT_EQ(a.GetClassName(), "CASCIICFileStream");
    // With true the base classes count as well; with false the name must be that of the object's
    // own class.
    EXPECT_TRUE(a.IsKindOf("CCFileStream", true));
    EXPECT_FALSE(a.IsKindOf("CCFileStream", false));
    EXPECT_TRUE(a.IsKindOf("CFileStream", true));
    EXPECT_TRUE(a.IsKindOf("IFileStream", true));
    EXPECT_FALSE(c.IsKindOf("IFileStream", false));
    EXPECT_FALSE(c.IsKindOf("CASCIICFileStream", true));
    EXPECT_TRUE(c.IsClosed());
}

TEST(AsciiStream, ReadsLinesWithEitherLineEnd)
{
    KxTest::TempDir dir;
    const std::string file = dir / "lines.txt";
    KxTest::WriteAll(file, std::string("a\r\nb\n\n", 6));
    CASCIICFileStream s;
    ASSERT_TRUE(s.Do_Open(W(file), 0x1));
    // The text stream adds 0x80 to the mode asked for.
    EXPECT_EQ(s.GetMode(), 0x81u);
    std::string line;
    EXPECT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line, "a");
    EXPECT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line, "b");
    EXPECT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line, "");
    // The final line end closes the third line and does not start an empty fourth one.
    EXPECT_FALSE(s.ReadLineA(line));

    // UTF-8 lines read as wide text.
    KxTest::WriteAll(file, "gr\xc3\xbc\xc3\x9f\x65\r\nlast");
    ASSERT_TRUE(s.Do_Open(W(file), 0x1));
    std::u16string wide;
    EXPECT_TRUE(s.ReadLineW(wide));
    EXPECT_EQ(wide, u"gr\u00fc\u00dfe");
    // On a text stream ReadStringW takes a line, not a counted string as on the binary stream.
    // This last line has no line end and is still returned.
    EXPECT_TRUE(s.ReadStringW(wide));
    EXPECT_EQ(wide, u"last");
    EXPECT_FALSE(s.ReadLineW(wide));
}

// 8-bit lines that are not valid UTF-8 are legacy text: read whole, in Latin-1 unless the
// reader names a code page; ReadLineA keeps the bytes as they stand in the file.
TEST(AsciiStream, LegacyLinesAreDecodedNotCut)
{
    // Byte 0x80 tells the two decodings apart: U+0080 in Latin-1, the euro sign in code page 1252.
    // One literal is split before its b, since b would otherwise extend the hex escape.
    struct Case
    {
        const char* bytes;
        uint32_t codePage;
        std::u16string text;
    } const cases[] = {
        {"Z\xFCrich", 0, u"Z\u00FCrich"},
        {"Z\xFCrich", 1252, u"Z\u00FCrich"},
        {"\x80 5 \xE9t\xE9", 0, u"\u0080 5 \u00E9t\u00E9"},
        {"\x80 5 \xE9t\xE9", 1252, u"\u20AC 5 \u00E9t\u00E9"},
        {"\x81\x8Ex", 437, u"\u00FC\u00C4x"},
        {"a\x81"
         "b",
         1252, u"a\u0081b"}, // a byte the code page leaves undefined: kept as Latin-1
        {"\x8A\xB9", 1250, u"\u0160\u0105"},
        {"gr\xC3\xBC\xC3\x9F", 1252, u"gr\u00FC\u00DF"}, // valid UTF-8 stays UTF-8
        {"cut \xC3", 0, u"cut \u00C3"},                  // a cut UTF-8 sequence is legacy text
        {"x\xFF", 99999, u"x\u00FF"},                    // an unknown code page reads as Latin-1
    };
    KxTest::TempDir dir;
    const std::string file = dir / "legacy.txt";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bytes << " in " << c.codePage);
        KxTest::WriteAll(file, std::string(c.bytes) + "\r\nnext\n");
        CASCIICFileStream s;
        s.SetLegacyCodePage(c.codePage);
        ASSERT_TRUE(s.Do_Open(W(file), 0x1));
        std::u16string wide;
        ASSERT_TRUE(s.ReadLineW(wide));
        EXPECT_EQ(wide, c.text);
        // Reading "next" proves that the line before it was consumed in full, including its line
        // end.
        ASSERT_TRUE(s.ReadStringW(wide));
        EXPECT_EQ(wide, u"next");
        // Opening again starts over at the first line, this time for its raw bytes.
        ASSERT_TRUE(s.Do_Open(W(file), 0x1));
        std::string narrow;
        ASSERT_TRUE(s.ReadLineA(narrow));
        EXPECT_EQ(narrow, c.bytes);
    }
}

TEST(AsciiStream, LongLinesComeInParts)
{
    KxTest::TempDir dir;
    const std::string file = dir / "long.txt";
    std::string longLine(70000, 'x');
    longLine[0] = 'S';
    // The lengths are chosen around pieces of 2047 bytes: 5000 needs more than two, the long line
    // passes the limit for one call, and the last 4094 fill exactly two with no line end.
    KxTest::WriteAll(file, std::string(5000, 'a') + "\n" + longLine + "\r\n" + std::string(2047 * 2, 'e'));
    CASCIICFileStream s;
    ASSERT_TRUE(s.Do_Open(W(file), 0x1));
    std::string line;
    ASSERT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line, std::string(5000, 'a'));
    ASSERT_TRUE(s.ReadLineA(line));
    // 67551 is 33 pieces of 2047, the first whole number of pieces above 65536. The next call
    // returns the other 2449 bytes, so nothing is lost.
    EXPECT_EQ(line.size(), 67551u);
    EXPECT_EQ(line[0], 'S');
    ASSERT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line.size(), 70000u - 67551u);
    // A last line that fills whole pieces is still returned.
    ASSERT_TRUE(s.ReadLineA(line));
    EXPECT_EQ(line, std::string(2047 * 2, 'e'));
    EXPECT_FALSE(s.ReadLineA(line));
}

TEST(AsciiStream, WritesCrLfLineEnds)
{
    struct Case
    {
        std::string text;
        bool line; // WriteLineA, else WriteStringA
        std::string expected;
    };
    // WriteLineA adds a line end unless the text already finishes with one: "x\n" gives one, not
    // two. WriteStringA converts those inside the text and adds none.
    const Case cases[] = {
        {"x\ny", true, "x\r\ny\r\n"}, {"x\n", true, "x\r\n"}, {"", true, "\r\n"},
        {"x\ny", false, "x\r\ny"},    {"", false, ""},        {"\n\n", true, "\r\n\r\n"},
        {"ab", false, "ab"},
    };
    KxTest::TempDir dir;
    const std::string file = dir / "w.txt";
    for (const auto& c : cases)
    {
        {
            CASCIICFileStream s;
            // Mode 0x40 empties the file, so no case sees the output of the one before.
            ASSERT_TRUE(s.Do_Open(W(file), 0x40));
            EXPECT_TRUE(c.line ? s.WriteLineA(c.text) : s.WriteStringA(c.text));
        }
        EXPECT_EQ(KxTest::ReadAll(file), c.expected) << c.text;
    }
}

TEST(AsciiStream, SixteenBitText)
{
    KxTest::TempDir dir;
    const std::string file = dir / "w16.txt";
    {
        CASCIICFileStream s;
        ASSERT_TRUE(s.Do_Open(W(file), 0x140));
        EXPECT_TRUE(s.WriteLineW(u"ab"));
        EXPECT_TRUE(s.WriteLineW(u"\u20ac"));
    }
    // Each unit is stored low byte first, so U+20AC becomes AC 20, and no byte order mark precedes
    // the text. The length is given because of the NUL bytes.
    EXPECT_EQ(KxTest::ReadAll(file), std::string("a\0b\0\r\0\n\0\xac\x20\r\0\n\0", 14));
    CASCIICFileStream s;
    // Written with 0x100 in the mode and read back with 0x200; the line ends are recognised as
    // 16-bit units and stripped.
    ASSERT_TRUE(s.Do_Open(W(file), 0x201));
    std::u16string line;
    EXPECT_TRUE(s.ReadLineW(line));
    EXPECT_EQ(line, u"ab");
    EXPECT_TRUE(s.ReadLineW(line));
    EXPECT_EQ(line, u"\u20ac");
    EXPECT_FALSE(s.ReadLineW(line));

    // Without a 16-bit bit, wide lines are written as UTF-8.
    {
        CASCIICFileStream u;
        ASSERT_TRUE(u.Do_Open(W(file), 0x40));
        EXPECT_TRUE(u.WriteLineW(u"\u20ac"));
    }
    EXPECT_EQ(KxTest::ReadAll(file), "\xe2\x82\xac\r\n");
}
