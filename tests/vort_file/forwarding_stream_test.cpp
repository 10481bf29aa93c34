/*
 * Exercises three layers of streams: the registry that makes a stream from its class name,
 * XFileStream, which passes operations to an inner stream chosen by such a name, and CTextFile, an
 * XFileStream that splits a text file into tokens. In the text tests each ReadTokens call replaces
 * the current line's tokens, and the getters then read them by index. Files are created in a
 * KxTest::TempDir before a stream opens them.
 */
#include <gtest/gtest.h>

#include "vort/colour/ColourValues.h"
#include "vort/file/CCFileStream.h"
#include "vort/file/StreamClassRegistry.h"
#include "vort/file/TextFile.h"
#include "vort/file/ZipFileStream.h"
#include "test_support.h"

#include <thread>

using KxTest::W;
using VORT::File::CTextFile;
using VORT::File::FromNativePath;
using VORT::File::GetStreamClassRegistry;
using VORT::File::XFileStream;

TEST(StreamRegistry, MakesTheFoundationClassesByExactName)
{
    // Filled on first use: a lookup before any registration call finds the foundation's classes.
    auto ascii = VORT::File::CreateStreamByClassName("CASCIICFileStream");
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->GetClassName(), "CASCIICFileStream");
    EXPECT_FALSE(ascii->IsOpen());
    auto another = VORT::File::CreateStreamByClassName("CASCIICFileStream");
    // Both objects are still alive here, so different addresses prove that each lookup made its
    // own stream.
    EXPECT_NE(ascii.get(), another.get());

    struct Case
    {
        const char* name;
        bool makes;
    };
    // The names are matched with case. IFileStream and CFileStream are registered below like the
    // others, yet no object can be made from them.
    const Case cases[] = {{"IFileStream", false},
                          {"CFileStream", false},
                          {"CMemFileStream", true},
                          {"CCFileStream", true},
                          {"CASCIICFileStream", true},
                          {"CZipFileStream", true},
                          {"XFileStream", true},
                          {"CTextFile", true},
                          {"ccfilestream", false},
                          {"CStream_None", false},
                          {"", false}};
    for (const auto& c : cases)
    {
        auto stream = VORT::File::CreateStreamByClassName(c.name);
        EXPECT_EQ(static_cast<bool>(stream), c.makes) << c.name;
        if (stream)
        {
            EXPECT_EQ(stream->GetClassName(), c.name);
        }
    }

    size_t before = GetStreamClassRegistry().Count();
    // Six classes that can be made plus the two bases that cannot.
    EXPECT_EQ(before, 8u);
    // Registering a class that is already present must leave the count alone, in the first round
    // as well as in the second.
    for (int round = 0; round < 2; ++round)
    {
        VORT::System::IFileStream::RegisterStreamClass();
        VORT::System::CMemFileStream::RegisterStreamClass();
        VORT::File::CFileStream::RegisterStreamClass();
        VORT::File::CCFileStream::RegisterStreamClass();
        VORT::File::CASCIICFileStream::RegisterStreamClass();
        VORT::File::CZipFileStream::RegisterStreamClass();
        VORT::File::XFileStream::RegisterStreamClass();
        VORT::File::CTextFile::RegisterStreamClass();
    }
    EXPECT_EQ(GetStreamClassRegistry().Count(), before);
}

TEST(StreamRegistry, ConcurrentRegistrationAndLookup)
{
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int t = 0; t < 8; ++t)
    {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before made goes out
        // of scope.
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < 200; ++k)
                {
                    // Odd threads register and even ones look up, so four threads make 200 streams
                    // each, and a single failed lookup during a registration shows as a total
                    // below 800.
                    if (t % 2)
                        VORT::File::CCFileStream::RegisterStreamClass();
                    else if (VORT::File::CreateStreamByClassName("CCFileStream"))
                        ++made;
                }
            });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(made.load(), 4 * 200);
}

TEST(ForwardingStream, InnerStreamByClassName)
{
    XFileStream x;
    EXPECT_EQ(x.GetInnerStream().GetClassName(), "CMemFileStream");
    EXPECT_EQ(x.GetClassName(), "XFileStream");
    // With true, base classes count as a match; with false the class itself must be named.
    EXPECT_TRUE(x.IsKindOf("CFileStream", true));
    EXPECT_TRUE(x.IsKindOf("IFileStream", true));
    EXPECT_FALSE(x.IsKindOf("CFileStream", false));
    // The inner stream is still the default memory stream here, and renaming fails with it. With
    // CCFileStream inside, the rename in the next test succeeds.
    EXPECT_FALSE(x.Do_Rename(VORT::File::CFilePath(u"/a", false), VORT::File::CFilePath(u"/b", false)));

    EXPECT_TRUE(x.SetInnerStreamClass("CCFileStream"));
    EXPECT_EQ(x.GetInnerStream().GetClassName(), "CCFileStream");
    EXPECT_TRUE(x.IsClosed());
    // A name that makes no stream still returns true and puts a CMemFileStream inside, so the
    // result does not tell whether the wanted class was found; GetInnerStream().GetClassName()
    // does.
    EXPECT_TRUE(x.SetInnerStreamClass("IFileStream"));
    EXPECT_EQ(x.GetInnerStream().GetClassName(), "CMemFileStream");
    EXPECT_TRUE(x.SetInnerStreamClass("NoSuchStream"));
    EXPECT_EQ(x.GetInnerStream().GetClassName(), "CMemFileStream");
}

TEST(ForwardingStream, ForwardsOperationsAndByteOrder)
{
    KxTest::TempDir dir;
    const std::string file = dir / "x.bin";
    // The length is passed because the text begins with a zero byte, where a plain C string would
    // end.
    KxTest::WriteAll(file, std::string("\x00\x00\x01\x02", 4));
    XFileStream x;
    // The inner class is chosen before opening; otherwise the default memory stream would be the
    // one to receive the call.
    ASSERT_TRUE(x.SetInnerStreamClass("CCFileStream"));
    ASSERT_TRUE(x.Do_Open(W(file), 0x1003));
    EXPECT_TRUE(x.IsOpen());
    EXPECT_TRUE(x.IsWritable());
    EXPECT_EQ(x.GetMode(), 0u); // the forwarding stream's own word stays unset
    // The bytes are the inner stream's, read in its byte order.
    EXPECT_TRUE(x.IsBigEndian());
    uint32_t value = 0;
    EXPECT_TRUE(x.ReadUInt32(value));
    // Big-endian 00 00 01 02 is 1 * 256 + 2 = 258; read little-endian, it would be 33619968.
    EXPECT_EQ(value, 258u);
    EXPECT_EQ(x.GetLength(), 4);
    EXPECT_EQ(x.GetPosition(), 4);
    // Written at position 4, directly after the value just read, as 00 00 00 07. Cutting the size
    // to 6 then keeps the first two of these bytes, which gives the six bytes compared after
    // closing.
    EXPECT_TRUE(x.WriteUInt32(7));
    EXPECT_EQ(x.GetSize(), 8);
    EXPECT_TRUE(x.SetSize(6));
    VORT::System::StreamStatus status;
    EXPECT_TRUE(x.GetStatus(status));
    EXPECT_EQ(status.size, 6);
    EXPECT_TRUE(x.Do_Close(false));
    EXPECT_FALSE(x.IsOpen());
    EXPECT_EQ(KxTest::ReadAll(file), std::string("\x00\x00\x01\x02\x00\x00", 6));

    // A temporary folder set on the forwarding stream is its own.
    x.SetTempFolder(W(dir.path));
    // The closing slash is added by SetTempFolder.
    EXPECT_EQ(x.GetTempFolder(), W(dir.path) + u"/");
    EXPECT_TRUE(x.GetInnerStream().GetTempFolder().empty());

    // Rename goes to a file-stream inner stream.
    EXPECT_TRUE(
        x.Do_Rename(VORT::File::CFilePath(W(file), false), VORT::File::CFilePath(W(dir / "y.bin"), false)));
    EXPECT_TRUE(std::filesystem::exists(dir / "y.bin"));
}

TEST(TextFile, ReadsTokensLineByLine)
{
    KxTest::TempDir dir;
    const std::string file = dir / "t.txt";
    KxTest::WriteAll(file, "yes\r\nName = x\n\n'quoted text' plain # note\n");
    CTextFile text(W(file));
    ASSERT_TRUE(text.IsOpen());
    EXPECT_EQ(text.GetInnerStream().GetClassName(), "CASCIICFileStream");
    EXPECT_TRUE(text.IsKindOf("XFileStream", true));
    EXPECT_TRUE(text.IsKindOf("IFileStream", true));
    EXPECT_FALSE(text.IsKindOf("XFileStream", false));

    ASSERT_TRUE(text.ReadTokens());
    // The carriage return of the CRLF line is not part of the token, or "yes" would not be
    // recognised.
    EXPECT_EQ(text.GetTokenCount(), 1);
    EXPECT_EQ(text.GetBoolToken(0), 1);

    ASSERT_TRUE(text.ReadTokens());
    // The equals sign separates tokens and is not one itself.
    EXPECT_EQ(text.GetTokenCount(), 2);
    EXPECT_EQ(text.GetToken(0), "Name");
    EXPECT_EQ(text.GetToken(1), "x");
    EXPECT_TRUE(text.TokenEquals(0, "NAME"));
    // GetToken returns an empty text for an index outside the line, but TokenEquals is false there
    // even against an empty text, so the two cases can be told apart.
    EXPECT_FALSE(text.TokenEquals(2, ""));
    EXPECT_EQ(text.GetToken(-1), "");

    ASSERT_TRUE(text.ReadTokens());
    // An empty line is a successful read with no tokens. A reading loop must therefore stop on the
    // result of ReadTokens, not on a count of zero.
    EXPECT_EQ(text.GetTokenCount(), 0);
    EXPECT_EQ(text.GetToken(0), "");

    ASSERT_TRUE(text.ReadTokens());
    ASSERT_EQ(text.GetTokenCount(), 3);
    // The quotes are removed from the token and remembered apart from its text; the comparison
    // ignores case.
    EXPECT_TRUE(text.IsQuotedToken(0, "QUOTED TEXT"));
    EXPECT_TRUE(text.IsWordToken(0));
    EXPECT_FALSE(text.IsPlainToken(0));
    EXPECT_TRUE(text.IsPlainToken(1, "plain"));
    EXPECT_FALSE(text.IsQuotedToken(1));
    EXPECT_FALSE(text.IsWordToken(2)); // the comment
    // A comment is one token that runs to the end of the line and keeps its mark.
    EXPECT_EQ(text.GetToken(2), "# note");
    EXPECT_FALSE(text.IsWordToken(3));

    EXPECT_FALSE(text.ReadTokens());
    EXPECT_EQ(text.GetTokenCount(), 0);

    // A missing file does not open.
    CTextFile missing(W(dir / "missing.txt"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ReadTokens());
}

TEST(TextFile, BoolColourAndSpecialCharacters)
{
    KxTest::TempDir dir;
    const std::string file = dir / "c.txt";
    KxTest::WriteAll(file, "enabled None 2 VALID\nRGB(0,0,255) BLUE\n{a} ~b\n");
    CTextFile text(W(file));
    ASSERT_TRUE(text.ReadTokens());
    EXPECT_EQ(text.GetBoolToken(0), 1);
    EXPECT_EQ(text.GetBoolToken(1), 0);
    // The result has three states: 1, 0, and -1 for a text that is no known word or, as with index
    // 4 below, for a token that is not there.
    EXPECT_EQ(text.GetBoolToken(2), -1);
    EXPECT_EQ(text.GetBoolToken(3), 1);
    EXPECT_EQ(text.GetBoolToken(4), -1);

    ASSERT_TRUE(text.ReadTokens());
    ASSERT_EQ(text.GetTokenCount(), 4); // "RGB(0", "0", "255)", "BLUE"
    int i = 0;
    // The index is passed by reference. The three tokens from RGB(0 to 255) are joined into one
    // colour and the index moves to the last one used, so the caller goes on at i + 1.
    uint64_t colour = text.GetColourToken(i);
    EXPECT_EQ(colour, VORT::Colour::ParseColour("RGB(0,0,255)"));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(text.GetToken(i + 1), "BLUE");
    int blue = i + 1;
    EXPECT_EQ(text.GetColourToken(blue), VORT::Colour::ParseColour("BLUE"));
    EXPECT_EQ(blue, i + 1);
    int past = 9;
    // Outside the line the colour is 0 and the index stays put.
    EXPECT_EQ(text.GetColourToken(past), 0u);
    EXPECT_EQ(past, 9);

    // Applies to lines read from now on: the third line comes back as one token, its space
    // included.
    text.SetSpecials("{}~!#*/\\");
    ASSERT_TRUE(text.ReadTokens());
    ASSERT_GE(text.GetTokenCount(), 1);
    EXPECT_EQ(text.GetToken(0), "{a} ~b");
}

// A bracketed group is read with a token only when the token names a colour form and the
// bracket follows it; a later bracket on the line belongs to a later token.
TEST(TextFile, ColourTokensTakeOnlyTheirOwnBracket)
{
    using VORT::Colour::ParseColour;
    // Commas and spaces split the tokens but brackets do not. The first line gives ColourTable,
    // RGB, BLUE, RGB(255, 0, 0) and 256, so reading the colour at token 3 ends at token 5, and 256
    // is token 6.
    struct Case
    {
        const char* line;
        int token;
        // Worked out by ParseColour from the text that should have been gathered, so the table
        // tests the grouping of tokens and not the colour values.
        uint64_t colour;
        int lastToken; // where the index is left
    } const cases[] = {
        {"ColourTable RGB BLUE RGB(255,0,0) 256", 1, ParseColour("RGB"), 1},
        {"ColourTable RGB BLUE RGB(255,0,0) 256", 2, ParseColour("BLUE"), 2},
        {"ColourTable RGB BLUE RGB(255,0,0) 256", 3, ParseColour("RGB(255,0,0)"), 5},
        {"ColourTable RGB BLUE RGB(255,0,0) 256", 6, ParseColour("256"), 6},
        {"BLUE RGB(255,0,0)", 0, ParseColour("BLUE"), 0},
        {"rgba (10, 20, 30, 40) RED", 0, ParseColour("RGBA(10,20,30,40)"), 4},
        {"RGBF16 (1,1,1) x", 0, ParseColour("RGBF16"), 0}, // not a form name
        {"RGB16(65535,0,0)", 0, ParseColour("RGB16(65535,0,0)"), 2},
        {"RED (1,2,3)", 0, ParseColour("RED"), 0},
        {"RGB(1,2,3", 0, ParseColour("RGB(1"), 0}, // unclosed bracket: the token alone
    };
    KxTest::TempDir dir;
    const std::string file = dir / "colours.txt";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.line << " @" << c.token);
        KxTest::WriteAll(file, std::string(c.line) + "\n");
        CTextFile text(W(file));
        ASSERT_TRUE(text.ReadTokens());
        int i = c.token;
        EXPECT_EQ(text.GetColourToken(i), c.colour);
        EXPECT_EQ(i, c.lastToken);
    }
    // The line of the fault: blue stays blue and the red group is still there to read.
    KxTest::WriteAll(file, "ColourTable RGB BLUE RGB(255,0,0) 256\n");
    CTextFile text(W(file));
    ASSERT_TRUE(text.ReadTokens());
    int i = 2;
    // Compared with channel values instead of ParseColour, so a wrong colour from the parser would
    // show here.
    EXPECT_EQ(text.GetColourToken(i), VORT::Colour::RGB8ToRGBA16(0, 0, 255));
    ++i;
    EXPECT_EQ(text.GetColourToken(i), VORT::Colour::RGB8ToRGBA16(255, 0, 0));
    EXPECT_EQ(text.GetToken(i + 1), "256");
}

// Tokens of a legacy line are UTF-8 texts, decoded in Latin-1 or the named code page.
TEST(TextFile, LegacyLinesGiveUtf8Tokens)
{
    KxTest::TempDir dir;
    const std::string file = dir / "legacy.txt";
    // On the first line FC and 80 are single legacy bytes. The second line has a proper UTF-8 pair
    // C3 BC, but the lone 80 after it makes the line as a whole invalid.
    KxTest::WriteAll(file, "\"Z\xFCrich\" RED \x80\n\"Z\xC3\xBCrich\" \x80\n");
    {
        CTextFile text(W(file));
        ASSERT_TRUE(text.ReadTokens());
        ASSERT_EQ(text.GetTokenCount(), 3);
        EXPECT_TRUE(text.IsQuotedToken(0, "Z\xC3\xBCrich"));
        EXPECT_EQ(text.GetToken(1), "RED");
        EXPECT_EQ(text.GetToken(2), "\xC2\x80");
        ASSERT_TRUE(text.ReadTokens()); // not valid UTF-8 as a whole line: Latin-1
        // Each byte of the pair is decoded by itself: C3 becomes C3 83 and BC becomes C2 BC.
        EXPECT_EQ(text.GetToken(0), "Z\xC3\x83\xC2\xBCrich");
    }
    CTextFile text(W(file));
    // Set before the first read, since the tokens are decoded when their line is read.
    text.SetLegacyCodePage(1252);
    ASSERT_TRUE(text.ReadTokens());
    EXPECT_EQ(text.GetToken(0), "Z\xC3\xBCrich");
    // FC is the same letter in both encodings, so byte 80 tells them apart: the euro sign in code
    // page 1252, the control character U+0080 in Latin-1.
    EXPECT_EQ(text.GetToken(2), "\xE2\x82\xAC");
}

TEST(TextFile, FromTheRegistryReadsItsFile)
{
    KxTest::TempDir dir;
    const std::string file = dir / "r.txt";
    KxTest::WriteAll(file, "ON\n");
    auto stream = VORT::File::CreateStreamByClassName("CTextFile");
    ASSERT_TRUE(stream);
    // The registry hands out the general stream type, so a cast is needed to reach the token
    // functions.
    auto* text = dynamic_cast<CTextFile*>(stream.get());
    ASSERT_NE(text, nullptr);
    // No inner class is set here: a CTextFile made without a file name must already be able to
    // open a file on disk.
    ASSERT_TRUE(text->Do_Open(W(file), 0x1));
    ASSERT_TRUE(text->ReadTokens());
    EXPECT_EQ(text->GetBoolToken(0), 1);
}
