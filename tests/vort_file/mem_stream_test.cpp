/*
 * Pins down how the in-memory stream encodes integers and strings, moves its position, resizes,
 * closes and answers questions about its kind and mode. Reads and writes share one position, so a
 * test seeks back to 0 before it reads what it has just written. The buffer does not depend on the
 * open state: writes also succeed before an open and after a close. Opening empties the buffer,
 * which lets one stream object serve several inputs in turn.
 */
#include <gtest/gtest.h>

#include "vort/system/FileStream.h"

#include <cstring>

using VORT::System::CMemFileStream;
using VORT::System::IFileStream;

TEST(MemFileStream, ByteOrderFollowsTheModeBits)
{
    struct Case
    {
        uint32_t mode;
        bool little;
        uint32_t expected; // the bytes 00 00 01 02 read as a number
    };
    // Big-endian needs 0x1000 set and 0x800 clear; with both set, as in 0x1800, little-endian
    // wins. Read low byte first, 00 00 01 02 gives 0x02010000; read high byte first it gives
    // 0x0102, which is 258.
    const Case cases[] = {
        {0x0, true, 0x02010000}, {0x800, true, 0x02010000}, {0x1800, true, 0x02010000}, {0x1000, false, 258}};
    for (const auto& c : cases)
    {
        // A stream whose mode word is set by hand: the memory stream's open always gives 0x3.
        struct ModeStream : CMemFileStream
        {
            void SetMode(uint32_t m) { mode = m; }
        } stream;
        const unsigned char bytes[] = {0, 0, 1, 2};
        ASSERT_EQ(stream.Write(bytes, 4), 4u);
        stream.SetMode(c.mode);
        EXPECT_EQ(stream.IsLittleEndian(), c.little) << c.mode;
        EXPECT_EQ(stream.IsBigEndian(), !c.little) << c.mode;
        stream.Do_Seek(0, 0);
        uint32_t value = 0;
        EXPECT_TRUE(stream.ReadUInt32(value));
        EXPECT_EQ(value, c.expected) << c.mode;
        // Writing uses the same order, so the value reads back.
        stream.Do_Seek(0, 0);
        ASSERT_TRUE(stream.WriteUInt32(0xA1B2C3D4));
        stream.Do_Seek(0, 0);
        EXPECT_TRUE(stream.ReadUInt32(value));
        EXPECT_EQ(value, 0xA1B2C3D4u);
        // A short read is reported.
        stream.Do_Seek(2, 0);
        EXPECT_FALSE(stream.ReadUInt32(value));
    }
}

TEST(MemFileStream, LengthPrefixedStrings)
{
    CMemFileStream stream;
    ASSERT_TRUE(stream.Do_Open(u"ignored", 0));
    EXPECT_EQ(stream.GetMode(), 0x3u);
    ASSERT_TRUE(stream.WriteStringW(u"abc"));
    // A four-byte count and three two-byte characters make 10; the empty string below adds only
    // its count, giving 14.
    EXPECT_EQ(stream.GetLength(), 10);
    ASSERT_TRUE(stream.WriteStringA(""));
    EXPECT_EQ(stream.GetLength(), 14);
    const auto& bytes = stream.GetBuffer();
    // The prefix counts characters, not bytes: 3 here, although six bytes follow.
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[4], 'a');
    EXPECT_EQ(bytes[5], 0);

    stream.Do_Seek(0, 0);
    std::u16string wide;
    EXPECT_TRUE(stream.ReadStringW(wide));
    EXPECT_EQ(wide, u"abc");
    std::string narrow = "x";
    // Only the zero count is left to read. An empty string reads back as false, so the result
    // alone does not tell it from a failed read; the old text is cleared all the same.
    EXPECT_FALSE(stream.ReadStringA(narrow));
    EXPECT_TRUE(narrow.empty());
}

TEST(MemFileStream, StringCountsBeyondTheDataFailWithoutAllocating)
{
    CMemFileStream stream;
    stream.Do_Open(u"", 0);
    // A count of 4 billion characters with three bytes behind it.
    const unsigned char bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};
    stream.Write(bytes, sizeof bytes);
    stream.Do_Seek(0, 0);
    std::string narrow = "keep out";
    EXPECT_FALSE(stream.ReadStringA(narrow));
    EXPECT_TRUE(narrow.empty());
    // A count that promises more than remains.
    const unsigned char shortBytes[] = {5, 0, 0, 0, 'a', 'b'};
    stream.Do_Open(u"", 0);
    stream.Write(shortBytes, sizeof shortBytes);
    stream.Do_Seek(0, 0);
    EXPECT_FALSE(stream.ReadStringA(narrow));
    EXPECT_TRUE(narrow.empty());
    stream.Do_Seek(0, 0);
    std::u16string wide = u"x";
    // Read as wide text, the same count of 5 needs ten bytes where two remain.
    EXPECT_FALSE(stream.ReadStringW(wide));
    EXPECT_TRUE(wide.empty());
}

TEST(MemFileStream, SeekLengthAndWriteRules)
{
    CMemFileStream stream;
    EXPECT_TRUE(stream.IsClosed());
    EXPECT_FALSE(stream.IsOpen());
    // On an empty buffer every seek keeps position 0.
    for (int origin = 0; origin < 4; ++origin)
        EXPECT_EQ(stream.Do_Seek(5, origin), 0);

    const char data[] = "0123456789";
    EXPECT_EQ(stream.Write(data, 10), 10u);
    struct SeekCase
    {
        int64_t offset;
        int origin;
        int64_t expected;
    };
    // The order matters, since each seek starts where the last one ended. Positions are clamped to
    // 0..9, and origin 2 counts from the last byte: -3 gives 9 - 3 = 6. Origin 1 adds 2 to the 3
    // before it, and the unknown origin 7 leaves the position at 6.
    const SeekCase seeks[] = {{0, 2, 9}, {-5, 0, 0}, {100, 0, 9}, {3, 0, 3},
                              {2, 1, 5}, {-3, 2, 6}, {1, 7, 6}};
    for (const auto& s : seeks)
        EXPECT_EQ(stream.Do_Seek(s.offset, s.origin), s.expected) << s.offset << "," << s.origin;

    CMemFileStream fresh;
    EXPECT_EQ(fresh.Write("abcd", 4), 4u);
    EXPECT_EQ(fresh.GetLength(), 4);
    // Writing leaves the position one past the last byte, a place Do_Seek cannot reach, so the
    // read below returns nothing.
    EXPECT_EQ(fresh.GetPosition(), 4);
    char out[8];
    EXPECT_EQ(fresh.Read(out, 8), 0u);
    EXPECT_TRUE(fresh.Do_SetLength(2));
    // Shrinking pulls the position back onto the new last byte, index 1 of 2.
    EXPECT_EQ(fresh.GetPosition(), 1);
    EXPECT_TRUE(fresh.Do_SetLength(6));
    fresh.Do_Seek(0, 0);
    EXPECT_EQ(fresh.Read(out, 8), 6u);
    // Growing fills with zeros; the "cd" cut off earlier does not come back.
    EXPECT_EQ(std::memcmp(out, "ab\0\0\0\0", 6), 0);
    EXPECT_FALSE(fresh.Do_SetLength(-1));
    EXPECT_TRUE(fresh.Do_SetLength(0));
    EXPECT_EQ(fresh.GetPosition(), 0);

    // Closing without discard keeps the data; opening discards it.
    fresh.Write("xyz", 3);
    EXPECT_TRUE(fresh.Do_Close(false));
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_EQ(fresh.GetLength(), 3);
    EXPECT_TRUE(fresh.Do_Open(u"any", 0x10));
    EXPECT_EQ(fresh.GetLength(), 0);
    EXPECT_TRUE(fresh.IsOpen());
    fresh.Write("xyz", 3);
    EXPECT_TRUE(fresh.Do_Close(true));
    EXPECT_TRUE(fresh.IsClosed());

    VORT::System::StreamStatus status;
    fresh.Write("ab", 2);
    EXPECT_TRUE(fresh.GetStatus(status));
    // A size of 2 also shows that the discarding close dropped "xyz" and rewound, as the new bytes
    // start at 0.
    EXPECT_EQ(status.size, 2);
    EXPECT_EQ(status.flags, 0xC0000u);
    EXPECT_EQ(status.modificationTime, 0);
}

TEST(MemFileStream, KindAndNormalisedModes)
{
    CMemFileStream stream;
    EXPECT_EQ(stream.GetClassName(), "CMemFileStream");
    EXPECT_TRUE(stream.IsKindOf("CMemFileStream", false));
    // The flag decides whether base classes count; names are compared with case.
    EXPECT_FALSE(stream.IsKindOf("IFileStream", false));
    EXPECT_TRUE(stream.IsKindOf("IFileStream", true));
    EXPECT_FALSE(stream.IsKindOf("ifilestream", true));

    using VORT::System::NormaliseOpenMode;
    // All ones is a case of its own. Otherwise 0x3 is added when the low two bits are clear, so
    // 0x10 becomes 0x13, while 0x1 and 0xC000004F pass unchanged.
    EXPECT_EQ(NormaliseOpenMode(0xFFFFFFFF), 0x2Fu);
    EXPECT_EQ(NormaliseOpenMode(0x10), 0x13u);
    EXPECT_EQ(NormaliseOpenMode(0x40), 0x43u);
    EXPECT_EQ(NormaliseOpenMode(0x1), 0x1u);
    EXPECT_EQ(NormaliseOpenMode(0xC000004F), 0xC000004Fu);
}
