/*
 * Pins the helpers of VORT::StringUtils to exact results: a printf formatter that follows the
 * Windows meaning of its directives, text edits, conversions between UTF-8, UTF-16 and UTF-32,
 * number parsers and time texts. Several inputs sit right at a limit, so the expected value shows
 * whether a helper wraps, saturates, truncates or gives zero there. The locale and time zone tests
 * change state of the whole process, so they must not run beside other threads that format or read
 * time.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vort/system/StringUtils.h"

using namespace VORT::StringUtils;

namespace
{
// Lets a failed comparison print as UTF-8. It suits well-formed texts only, since WideToUtf8 stops
// at the first invalid unit.
std::string Narrow(const std::u16string& w)
{
    return WideToUtf8(w);
}
} // namespace

// ---- Windows printf dialect ------------------------------------------------------------------

TEST(FormatW, WideStringDirectivesFollowTheWindowsRules)
{
    const std::u16string wide = u"d\u00e9j\u00e0";
    const std::string narrow = "caf\xc3\xa9";
    // In a wide format a plain %s takes wide text, and so do %ws and %ls. Narrow text needs %hs or
    // %S and is decoded as UTF-8 on the way in.
    EXPECT_EQ(FormatW(u"[%s]", wide), u"[d\u00e9j\u00e0]");
    EXPECT_EQ(FormatW(u"[%s]", wide.c_str()), u"[d\u00e9j\u00e0]");
    EXPECT_EQ(FormatW(u"[%ws]", wide), u"[d\u00e9j\u00e0]");
    EXPECT_EQ(FormatW(u"[%ls]", wide), u"[d\u00e9j\u00e0]");
    EXPECT_EQ(FormatW(u"[%hs]", narrow.c_str()), u"[caf\u00e9]");
    EXPECT_EQ(FormatW(u"[%S]", narrow), u"[caf\u00e9]");
    EXPECT_EQ(FormatW(u"[%c%c]", u'\u00e9', char16_t(u'x')), u"[\u00e9x]");
    // The minus sign pads on the right, a plain width pads on the left, and the precision cuts
    // "efgh" to its first two characters.
    EXPECT_EQ(FormatW(u"[%-6s|%6s|%.2s]", u"ab", u"cd", u"efgh"), u"[ab    |    cd|ef]");
    EXPECT_EQ(FormatW(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
}

TEST(Format, NarrowStringDirectivesFollowTheWindowsRules)
{
    EXPECT_EQ(Format("[%s]", "abc"), "[abc]");
    EXPECT_EQ(Format("[%ls]", std::u16string(u"\u00e9t\u00e9")), "[\xc3\xa9t\xc3\xa9]");
    EXPECT_EQ(Format("[%ws]", u"x"), "[x]");
    // In a narrow format %S takes wide text, the reverse of its meaning in a wide format.
    EXPECT_EQ(Format("[%S]", u"y"), "[y]");
    EXPECT_EQ(Format("[%c]", 'q'), "[q]");
    // One UTF-16 unit, the euro sign, becomes three UTF-8 bytes.
    EXPECT_EQ(Format("[%lc]", char16_t(0x20AC)), "[\xe2\x82\xac]");
    // Precision never splits a UTF-8 sequence.
    EXPECT_EQ(Format("[%.2s]", "a\xc3\xa9"), "[a]");
}

TEST(Format, IntegerSizesFollowTheWindowsRules)
{
    struct Case
    {
        const char16_t* format;
        FormatArg arg;
        const char16_t* expected;
    };
    // The directive decides how many low bits are read, whatever the width of the argument.
    // 4294967297 is 2^32 + 1 and gives 1 under %ld; 70000 is 65536 + 4464 and gives 4464 under
    // %hd; 300 is 256 + 44 and gives 44 under %hhu.
    const std::vector<Case> cases = {
        {u"%I64d", INT64_C(-9000000000), u"-9000000000"},
        {u"%I64u", UINT64_C(18446744073709551615), u"18446744073709551615"},
        {u"%lld", INT64_C(9000000000), u"9000000000"},
        {u"%llu", UINT64_C(9000000000), u"9000000000"},
        {u"%I64x", UINT64_C(0xABCDEF0123), u"abcdef0123"},
        {u"%zu", size_t(12345678901), u"12345678901"},
        {u"%Iu", size_t(12345678901), u"12345678901"},
        // Windows long is 32 bits; the plain forms read 32 bits as the runtime would.
        {u"%ld", INT64_C(4294967297), u"1"},
        {u"%u", -1, u"4294967295"},
        {u"%d", 4294967295u, u"-1"},
        {u"%I32d", INT64_C(4294967298), u"2"},
        {u"%hd", 70000, u"4464"},
        {u"%hhu", 300, u"44"},
        {u"%x", 255, u"ff"},
        {u"%08X", 0xBEEF, u"0000BEEF"},
        {u"%+d", 5, u"+5"},
        {u"%-5d|", 42, u"42   |"},
        {u"%05d", -42, u"-0042"},
        {u"%o", 8, u"10"},
    };
    for (const Case& c : cases)
    {
        const FormatArg args[] = {c.arg};
        std::u16string out;
        AssignFormatWArgs(out, c.format, FormatArgs(args, 1));
        EXPECT_EQ(Narrow(out), Narrow(c.expected)) << Narrow(c.format);
    }
    // 2^63 is one above the largest signed 64-bit value, so it prints correctly only if %I64u
    // reads it as unsigned.
    EXPECT_EQ(Format("%I64d|%I64u", INT64_C(-1), UINT64_C(1) << 63), "-1|9223372036854775808");
    // Each '*' takes its width from the argument before the value: 4 and 7 give "   7", then 3 and
    // 8 give "8  " because of the minus sign.
    EXPECT_EQ(FormatW(u"%*d|%-*d|", 4, 7, 3, 8), u"   7|8  |");
    EXPECT_EQ(FormatW(u"100%%"), u"100%");
}

TEST(Format, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    // A later setlocale call may overwrite the string returned here, so the name is copied before
    // the locale changes.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    // The French locale is tried only when the German one is not installed. Both write decimals
    // with a comma.
    bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // Under a comma locale the C library's own printf would give "2,500", and its strtod would
    // stop at the point in "2.75".
    EXPECT_EQ(FormatW(u"%.3f", 2.5), u"2.500");
    EXPECT_EQ(DoubleToWString(0.1), u"0.1");
    EXPECT_EQ(ToDoubleNoThrow(std::string("2.75")), 2.75);
    EXPECT_EQ(AToF(u"1.5e3x"), 1500.0);
    std::setlocale(LC_ALL, saved.c_str());
    if (!haveComma)
        GTEST_LOG_(INFO) << "no comma-decimal locale installed; checked under the default locale only";
}

TEST(Format, FloatingForms)
{
    EXPECT_EQ(DoubleToString(0.1), "0.1");
    EXPECT_EQ(DoubleToString(1e20), "1e+20");
    // Fifteen significant digits are printed. That keeps 0.1 short, but a double can need 17
    // digits to read back exactly, so this form may lose the last bits.
    EXPECT_EQ(DoubleToWString(1.0 / 3.0), u"0.333333333333333");
    EXPECT_EQ(DoubleToWString(-2.5e-7), u"-2.5e-07");
    EXPECT_EQ(DoubleToWString(123456789012345678.0), u"1.23456789012346e+17");
    EXPECT_EQ(FormatW(u"%f", 1.0), u"1.000000");
    EXPECT_EQ(FormatW(u"%.10g", 0.125), u"0.125");
    EXPECT_EQ(FormatW(u"%8.2f|", 3.14159), u"    3.14|");
    EXPECT_EQ(FormatW(u"%e", 12345.0), u"1.234500e+04");
    EXPECT_EQ(FormatW(u"%g", 7), u"7"); // an integer argument to a floating directive converts
    EXPECT_EQ(UInt64ToWString(UINT64_C(18446744073709551615)), u"18446744073709551615");
}

TEST(Format, EdgeCases)
{
    // The old content shows that the output is replaced and not appended to, even when the format
    // is empty or null.
    std::string s = "keep";
    EXPECT_EQ(AssignFormat(s, ""), 0);
    EXPECT_TRUE(s.empty());
    std::u16string w = u"keep";
    EXPECT_EQ(AssignFormatW(w, static_cast<const char16_t*>(nullptr)), 0);
    EXPECT_TRUE(w.empty());
    // The return value is the number of characters written, 5 for "12-ab".
    EXPECT_EQ(AssignFormatW(w, u"%d-%s", 12, u"ab"), 5);
    EXPECT_EQ(w, u"12-ab");
    // Missing arguments read as 0 and "(null)"; %n writes nothing; unknown directives stay.
    EXPECT_EQ(FormatW(u"%d %s"), u"0 (null)");
    int target = 7;
    EXPECT_EQ(FormatW(u"a%nb", &target), u"ab");
    EXPECT_EQ(target, 7);
    // Neither %y nor a '%' with nothing after it is a directive, so both are copied as they stand.
    EXPECT_EQ(FormatW(u"%y|%"), u"%y|%");
    // Formats built from texts are std::u16string too.
    EXPECT_EQ(FormatW(std::u16string(u"<%s>"), std::u16string(u"x")), u"<x>");
}

// ---- editing ---------------------------------------------------------------------------------

TEST(StringEdit, TrimLeftRightAndSets)
{
    std::u16string w = u" \t\r\n ab c \v\f";
    TrimLeft(w);
    EXPECT_EQ(w, u"ab c \v\f");
    TrimRight(w);
    EXPECT_EQ(w, u"ab c");
    std::string n = "  \n";
    TrimLeft(n);
    EXPECT_EQ(n, "");
    n = "x y  ";
    TrimRight(n);
    EXPECT_EQ(n, "x y");
    // The second argument is a set of characters, not a word: '-' and '=' are removed in whatever
    // order they stand, here until nothing is left.
    EXPECT_EQ(TrimChars(u"--==--", u"-="), u"");
    EXPECT_EQ(TrimChars(u"ab", u""), u"ab");
    EXPECT_EQ(TrimChars(u"xxabxx", u"x"), u"ab");
    // The literal holds two backslashes after the a, and both go because trimming continues while
    // the last character is in the set.
    EXPECT_EQ(TrimRightCharsCopy(u"a\\\\", u"\\/"), u"a");
}

TEST(StringEdit, LeftRightRemoveReplace)
{
    // A count beyond the length gives the whole text.
    EXPECT_EQ(Left(std::string("abc"), 10), "abc");
    EXPECT_EQ(Left(std::string("abc"), 0), "");
    EXPECT_EQ(RightCopy(std::u16string(u"abc"), 2), u"bc");
    EXPECT_EQ(RightCopy(std::u16string(u"abc"), 5), u"abc");
    std::u16string w = u"abcdef";
    // Called on a named string like this, Left and Right cut the string itself, which is why w is
    // checked afterwards.
    Left(w, 3);
    EXPECT_EQ(w, u"abc");
    Right(w, 0);
    EXPECT_EQ(w, u"");
    std::string r = "a-b-c";
    RemoveChar(r, '-');
    EXPECT_EQ(r, "abc");
    r = "---";
    RemoveChar(r, '-');
    EXPECT_EQ(r, "");
    std::u16string aa = u"aa";
    // The replacement contains the pattern. Each original a becomes two, giving four, and the
    // inserted text is not searched again, or the loop would never end.
    ReplaceAll(aa, u"a", u"aa");
    EXPECT_EQ(aa, u"aaaa");
    ReplaceAll(aa, u"", u"b"); // an empty pattern replaces nothing and ends
    EXPECT_EQ(aa, u"aaaa");
    EXPECT_EQ(ReplaceCharCopy(u"a\\b\\c", u'\\', u'/'), u"a/b/c");
    // Only A to Z are lowered. The accented and the Cyrillic capital stay as they are.
    EXPECT_EQ(ToLowerCopy(u"ABC\u00c9\u0410z"), u"abc\u00c9\u0410z");
}

TEST(StringEdit, CaseBlindCompare)
{
    EXPECT_TRUE(EqualsNoCase(u"GTiff", u"gtiff"));
    EXPECT_FALSE(EqualsNoCase(u"GTiff", u"gtif"));
    EXPECT_TRUE(EqualsNoCase("ABC", "abc"));
    // The order is that of the letters with case removed, so c before d decides. By raw codes 'a'
    // (97) would sort after 'A' (65) and turn the result round.
    EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(CompareNoCase("b", "A"), 0);
    EXPECT_EQ(CompareNoCase(u"Ab", u"aB"), 0);
    EXPECT_TRUE(EndsWithNoCase(u"file.TAB", u".tab"));
    EXPECT_TRUE(StartsWithNoCase(u"RGBA(", u"rgb"));
}

// ---- encodings -------------------------------------------------------------------------------

TEST(Utf, RoundTripsThroughAllThreeEncodings)
{
    // The four characters take one, two, three and four bytes in UTF-8, so each sequence length is
    // covered. The last one also needs a surrogate pair in UTF-16 but a single unit in UTF-32.
    const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
    const std::u32string utf32 = U"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(Utf8ToWide(utf8), utf16);
    EXPECT_EQ(WideToUtf8(utf16), utf8);
    EXPECT_EQ(Utf8ToUtf32(utf8), utf32);
    EXPECT_EQ(Utf32ToUtf8(utf32), utf8);
    EXPECT_EQ(WideToUtf32(utf16), utf32);
    EXPECT_EQ(Utf32ToWide(utf32), utf16);
}

TEST(Utf, InvalidInputTruncatesAndNeverThrows)
{
    // The strict converters keep what stands before the first invalid byte and drop the rest, even
    // the valid "cd". The literal is split because c and d are hex digits and would otherwise join
    // the \xff escape.
    EXPECT_EQ(Utf8ToWide(std::string("ab\xff"
                                     "cd")),
              u"ab");
    EXPECT_EQ(Utf8ToWide(std::string("ab\xe2\x82")), u"ab");                       // cut sequence
    EXPECT_EQ(Utf8ToWide(std::string("x\xc0\x80y")), u"x");                        // overlong
    EXPECT_EQ(Utf8ToWide(std::string("x\xed\xa0\x80y")), u"x");                    // encoded surrogate
    EXPECT_EQ(WideToUtf8(std::u16string(u"ab") + char16_t(0xD800) + u"cd"), "ab"); // lone lead
    EXPECT_EQ(WideToUtf8(std::u16string(u"ab") + char16_t(0xDC00)), "ab");         // lone trail
    // 0x110000 is one above the highest Unicode code point, 0x10FFFF.
    EXPECT_EQ(Utf32ToUtf8(std::u32string(U"ab") + char32_t(0x110000) + U"c"), "ab");
    EXPECT_EQ(Utf32ToWide(std::u32string(U"a") + char32_t(0xD800)), u"a");
    EXPECT_EQ(Utf8ToUtf32(std::string("z\x80")), U"z");
    EXPECT_EQ(WideToUtf32(std::u16string(u"q") + char16_t(0xDBFF)), U"q");
}

TEST(Utf, LenientDecoder)
{
    // Unlike the strict converter, this one skips a bad byte and goes on, so "cd" is kept.
    EXPECT_EQ(Utf8ToWideLenient("ab\xff"
                                "cd"),
              u"abcd");
    // The lead byte lacks its continuation and is dropped, but the byte after it is not swallowed
    // and still reads as A.
    EXPECT_EQ(Utf8ToWideLenient("\xc3\x41"), u"A");
    EXPECT_EQ(Utf8ToWideLenient("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(Utf8ToWideLenient("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(Utf8ToWideLenient("\xed\xa0\x80"), u"?");
    EXPECT_EQ(Utf8ToWideLenient("\x80\x80x"), u"x");
    // The expected text is built by count, because a literal holding just a zero would compare as
    // an empty text.
    EXPECT_EQ(Utf8ToWideLenient("\xc0\x80"), std::u16string(1, u'\0')); // overlong accepted
    EXPECT_EQ(Utf8ToWideLenient("\xe2\x82"), u"");                      // cut at the end
    EXPECT_EQ(Utf8ToWideLenient(nullptr), u"");
}

TEST(Utf, HighCharacters)
{
    // The limit lies between 191 and 192: 192 is the lowest unit that counts as high.
    EXPECT_FALSE(HasHighCharacters(std::u16string(1, char16_t(191))));
    EXPECT_TRUE(HasHighCharacters(std::u16string(u"ab") + char16_t(192)));
    EXPECT_FALSE(HasHighCharacters(u""));
}

// ---- numbers ---------------------------------------------------------------------------------

TEST(Numbers, NoThrowParsers)
{
    EXPECT_EQ(ToULongNoThrow(std::string("4294967295")), 4294967295u);
    // One above the 32-bit maximum gives 0 and is not held at the maximum, so a caller cannot tell
    // overflow from a real zero.
    EXPECT_EQ(ToULongNoThrow(std::string("4294967296")), 0u);
    EXPECT_EQ(ToULongNoThrow(std::string("  12abc")), 12u);
    EXPECT_EQ(ToULongNoThrow(std::u16string(u"77")), 77u);
    EXPECT_EQ(ToULongNoThrow(std::string("-1")), 4294967295u); // strtoul negates in its range
    EXPECT_EQ(ToULongNoThrow(std::string("abc")), 0u);
    EXPECT_EQ(ToDoubleNoThrow(std::string("abc")), 0.0);
    EXPECT_EQ(ToDoubleNoThrow(std::u16string(u" -2.5e2z")), -250.0);
    // Overflow gives 0 here and not infinity.
    EXPECT_EQ(ToDoubleNoThrow(std::string("1e999")), 0.0);
    EXPECT_EQ(ToFloatNoThrow(std::string("1e-50")), 0.0f);
    EXPECT_EQ(ToFloatNoThrow(std::u16string(u"0.5")), 0.5f);
    EXPECT_EQ(ToUInt64NoThrow(u"18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(ToUInt64NoThrow(u"18446744073709551616"), 0u);
}

TEST(Numbers, AToISaturatesAtTheSigned32BitRange)
{
    EXPECT_EQ(AToI(std::string("  -17xyz")), -17);
    EXPECT_EQ(AToI(std::string("2147483647")), INT32_MAX);
    // AToI stops at the nearest limit on overflow, where the NoThrow parsers above give 0.
    EXPECT_EQ(AToI(std::string("2147483648")), INT32_MAX);
    EXPECT_EQ(AToI(std::string("99999999999999999999999")), INT32_MAX);
    EXPECT_EQ(AToI(std::string("-2147483648")), INT32_MIN);
    EXPECT_EQ(AToI(std::string("-2147483649")), INT32_MIN);
    EXPECT_EQ(AToI(std::string("x1")), 0);
    EXPECT_EQ(AToI(std::u16string(u"+42")), 42);
    EXPECT_EQ(AToF(std::string("3.25abc")), 3.25);
    EXPECT_EQ(AToF(std::string("abc")), 0.0);
}

// ---- time texts ------------------------------------------------------------------------------

TEST(TimeText, TwoDigitDayAndRoundTrip)
{
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ value.
    tzset();
    std::string s;
    // The day is written "02", where asctime would pad with a blank. The 24 characters and the
    // newline make the 25 checked below.
    ASSERT_EQ(TimeToString(s, 315626635), 0); // 1980-01-02 02:03:55 UTC
    EXPECT_EQ(s, "Wed Jan 02 02:03:55 1980\n");
    EXPECT_EQ(s.size(), 25u);
    EXPECT_EQ(StringToTime(s), 315626635);
    std::u16string w;
    ASSERT_EQ(TimeToWString(w, 0), 0);
    EXPECT_EQ(w, u"Thu Jan 01 00:00:00 1970\n");
    EXPECT_EQ(WStringToTime(w), 0);
    std::tm record{};
    EXPECT_EQ(ParseTimeText("not a time", record), nullptr);
    unsetenv("TZ");
    tzset();
}

// A zone with daylight-saving time: texts inside summer time read back to the instant they were
// written from, not one hour off.
TEST(TimeText, DaylightSavingTimeRoundTrip)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case
    {
        // The text names no zone, so the reader must work out whether summer time held. 1689415200
        // is 10:00 UTC, shown as 12:00 in Berlin; read as standard time it would come back as
        // 11:00 UTC.
        int64_t instant;
        const char* text;
    } const cases[] = {
        {1689415200, "Sat Jul 15 12:00:00 2023\n"}, // summer time, UTC+2
        {1700000000, "Tue Nov 14 23:13:20 2023\n"}, // standard time, UTC+1
        {1679792400, "Sun Mar 26 03:00:00 2023\n"}, // the first hour of summer time
        {1698535800, "Sun Oct 29 01:30:00 2023\n"}, // the night summer time ends
    };
    // The October case, 01:30, lies before the hour from 02:00 to 03:00 that occurs twice that
    // night, so its text stands for one instant only.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string s;
        ASSERT_EQ(TimeToString(s, c.instant), 0);
        EXPECT_EQ(s, c.text);
        EXPECT_EQ(StringToTime(s), c.instant);
        EXPECT_EQ(WStringToTime(VORT::StringUtils::Utf8ToWide(s)), c.instant);
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    // Restoring the variable is not enough, since the library keeps the zone it read last until
    // tzset runs again.
    tzset();
}

TEST(Utf, FileNamesKeepEveryByteThroughTheWideForm)
{
    // Valid UTF-8 reads as usual; every other byte becomes U+DC80..U+DCFF and returns as itself.
    struct Case
    {
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"plain.tif", u"plain.tif"},
        {"\xc3\xa9t\xc3\xa9.tif", u"\u00e9t\u00e9.tif"},
        {"caf\xe9.tif", std::u16string(u"caf") + char16_t(0xDCE9) + u".tif"},      // Latin-1
        {"a\xff", std::u16string(u"a") + char16_t(0xDCFF)},                        // stray byte
        {"x\xe2\x82", std::u16string(u"x") + char16_t(0xDCE2) + char16_t(0xDC82)}, // cut sequence
        {"\xed\xa0\x80", std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},
        {"\xc0\x80z", std::u16string{char16_t(0xDCC0), char16_t(0xDC80), u'z'}}, // overlong
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
        {"", u""},
    };
    for (const Case& c : cases)
    {
        // A kept byte b becomes 0xDC00 + b, so 0xE9 gives 0xDCE9. Valid UTF-8 cannot encode a
        // surrogate, so such a unit never clashes with a decoded character.
        EXPECT_EQ(FileNameToWide(c.bytes), c.wide) << c.bytes;
        std::string back = "junk";
        EXPECT_TRUE(WideToFileName(c.wide, back)) << c.bytes;
        EXPECT_EQ(back, c.bytes);
    }
    // Every byte value, alone and after a lead byte, survives the round trip.
    for (int b = 1; b < 256; ++b)
        for (const std::string& s : {std::string(1, char(b)), std::string("\xe2") + char(b) + "q"})
        {
            // The loop starts at 1 because a zero unit is refused, as checked below. After 0xE2
            // the bytes 0x80 to 0xBF begin to look like a three-byte sequence, which the q then
            // breaks off.
            std::string back;
            ASSERT_TRUE(WideToFileName(FileNameToWide(s), back));
            EXPECT_EQ(back, s) << b;
        }
    // A wide name that no byte name gives: a lone surrogate that is no kept byte, or a zero unit.
    for (const std::u16string& w : {std::u16string(u"a") + char16_t(0xD800) + u"b",
                                    std::u16string(u"a") + char16_t(0xDC7F), std::u16string(u"a\0b", 3)})
    {
        // 0xDC7F lies just below the first kept byte, 0xDC80. A refused name must also clear the
        // output, so that old content is not taken for a file name.
        std::string out = "junk";
        EXPECT_FALSE(WideToFileName(w, out));
        EXPECT_TRUE(out.empty());
    }
}
