/*
 * Checks a single value whose type is chosen at run time by the same kind of numeric code, with
 * conversions from and to text, integers, floats and raw bytes. SetType comes first and fixes how
 * the bytes are read; a setter or the parser then fills them, and the getters read them back.
 * Large tables hold one row for each type and expected result, and start values such as
 * "untouched" or 777 reveal a getter that writes nothing. Other tests cover storage and copies,
 * fixed-length fields, complex pairs and time texts, the last of which depend on the time zone of
 * the process.
 */
#include <gtest/gtest.h>

#include "vort/container/KXRASVariant.h"
#include "vort/system/StringUtils.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

using VORT::Container::KXRASVariant;

namespace
{

// Gives a value its type before a test uses it. The length matters for text and byte-string codes.
// A failure is reported without ending the test, since ASSERT macros need a function that returns
// void.
KXRASVariant Make(int32_t code, uint32_t length = 0)
{
    KXRASVariant v;
    EXPECT_TRUE(v.SetType(code, length));
    return v;
}

// The start text survives if ToText does not write to its argument. That tells "no text form"
// apart from "empty text".
std::string Text(const KXRASVariant& v, std::string initial = "untouched")
{
    std::string text = std::move(initial);
    v.ToText(text);
    return text;
}

TEST(KXRASVariant, ByteLengthOfEveryCode)
{
    // The range runs past both ends of the codes on purpose: SetType accepts numbers that are not
    // codes and keeps them as the type.
    for (int32_t code = -2; code < 140; ++code)
    {
        KXRASVariant v;
        ASSERT_TRUE(v.SetType(code, 7));
        // These codes take the length passed in, here 7. The others ignore it and use their bit
        // count divided by 8, which gives 0 bytes for types narrower than one byte.
        const bool sized = (code >= 80 && code <= 84) || code == 90 || code == 91;
        EXPECT_EQ(v.GetByteLength(), sized ? 7u : GetRasterDataTypeBitCount(code) / 8) << code;
        EXPECT_EQ(v.GetType(), code);
    }
}

TEST(KXRASVariant, Constructors)
{
    // Without the cast the literal would be an int and would not name the 8-bit type.
    KXRASVariant a(static_cast<uint8_t>(200));
    EXPECT_EQ(a.GetType(), KXRASDataType::UInt8);
    EXPECT_EQ(a.GetByteLength(), 1u);
    EXPECT_EQ(Text(a), "200");
    // Lies above the largest signed 32-bit number, so a detour through int32_t would show as a
    // negative text.
    KXRASVariant b(4000000000u);
    EXPECT_EQ(b.GetType(), KXRASDataType::UInt32);
    EXPECT_EQ(Text(b), "4000000000");
}

TEST(KXRASVariant, InlineAndHeapTexts)
{
    KXRASVariant v = Make(KXRASDataType::Text, 16);
    const uint8_t* inlineAddress = v.GetTextData();
    v.FromText(std::string_view("0123456789abcdef"));
    EXPECT_EQ(Text(v), "0123456789abcdef");
    // Sixteen bytes are the most that fit inside the object; the seventeenth moves the data to a
    // heap block. An address taken from GetTextData is therefore no longer valid for the value
    // after such a change.
    ASSERT_TRUE(v.SetType(KXRASDataType::Text, 17));
    EXPECT_NE(v.GetTextData(), inlineAddress);
    EXPECT_EQ(v.GetByteLength(), 17u);

    KXRASVariant w = Make(KXRASDataType::Text, 5);
    // The length 5 given at the start is no limit for this type: the parser grows the value to 20
    // bytes and then shrinks it to 3.
    w.FromText(std::string_view("twenty bytes of text"));
    EXPECT_EQ(w.GetByteLength(), 20u);
    EXPECT_EQ(Text(w), "twenty bytes of text");
    w.FromText(std::string_view("abc"));
    EXPECT_EQ(w.GetByteLength(), 3u);
    EXPECT_EQ(Text(w), "abc");
}

TEST(KXRASVariant, CopiesDoNotShareTheHeapBlock)
{
    KXRASVariant a = Make(KXRASDataType::Text16, 0);
    // Two bytes per character take this text well past the sixteen inline bytes, so the copies
    // below have a heap block to deal with.
    a.FromText(std::u16string_view(u"a text longer than sixteen bytes"));
    KXRASVariant b(a);
    EXPECT_NE(a.GetTextData(), b.GetTextData());
    std::u16string ta, tb;
    a.ToText(ta);
    b.ToText(tb);
    EXPECT_EQ(ta, tb);
    // Changes the copy and then reads the original again, which would show damage if both used one
    // block.
    b.FromText(std::u16string_view(u"short"));
    a.ToText(ta);
    EXPECT_EQ(ta, u"a text longer than sixteen bytes");

    KXRASVariant c;
    c = a;
    // The moved-to value must own the block in full, since its text is read after the move.
    KXRASVariant d(std::move(c));
    d.ToText(tb);
    EXPECT_EQ(tb, ta);
    KXRASVariant e = Make(KXRASDataType::Real64);
    e.FromText(std::string_view("2.25"));
    // Assigns a small inline number over a value that holds a heap block, so type, length and
    // storage change together.
    d = e;
    EXPECT_EQ(Text(d), "2.25");
}

// FromText then ToText, GetUInt32 and GetFloat, one row per code class.
struct TextCase
{
    int32_t code;
    const char* input;
    const char* text;
    // What GetUInt32 yields. Negative results appear as their 32-bit pattern, so -5 is 0xFFFFFFFB.
    uint32_t u32;
    float f;
};

// Parsing goes through a wider integer, which is then cut to the type: "300" in Int8 keeps 300 -
// 256 = 44. Int32 and UInt32 clamp values that are too large, yet "-1" in UInt32 gives 4294967295.
// RGB has red in its lowest byte and PackedRGB in its highest, so 1971210 and 660510 both print as
// RGB(10,20,30). That printed form does not parse back; it reads as 0. GetUInt32 rounds reals by
// floor(x + 0.5), so 2.5 gives 3 and -2.5 gives -2, but cuts text: "42.75abc" gives 42.
const std::vector<TextCase> kTextCases = {
    {KXRASDataType::Int8A, "-5", "-5", 0xFFFFFFFBu, -5},
    {KXRASDataType::Int8, "300", "44", 44, 44},
    {KXRASDataType::Int8, "200", "-56", static_cast<uint32_t>(-56), -56},
    {KXRASDataType::Int8B, "-128", "-128", static_cast<uint32_t>(-128), -128},
    {KXRASDataType::Int32A, "123456", "123456", 123456, 123456},
    {KXRASDataType::Bit1, "3", "1", 1, 1},
    {KXRASDataType::Bit2, "7", "3", 3, 3},
    {KXRASDataType::Bit4, "31", "15", 15, 15},
    {KXRASDataType::UInt8, "  255xyz", "255", 255, 255},
    {KXRASDataType::UInt8, "256", "0", 0, 0},
    {KXRASDataType::UInt8, "abc", "0", 0, 0},
    {KXRASDataType::UInt16, "65535", "65535", 65535, 65535},
    {KXRASDataType::UInt16, "-1", "65535", 65535, 65535},
    {KXRASDataType::Int16, "-32768", "-32768", static_cast<uint32_t>(-32768), -32768},
    {KXRASDataType::Int16, "40000", "-25536", static_cast<uint32_t>(-25536), -25536},
    {KXRASDataType::UInt32, "4294967295", "4294967295", 4294967295u, 4294967295.0f},
    {KXRASDataType::UInt32, "2147483648", "2147483648", 2147483648u, 2147483648.0f},
    {KXRASDataType::UInt32, "-1", "4294967295", 4294967295u, 4294967295.0f},
    {KXRASDataType::UInt32, "99999999999", "4294967295", 4294967295u, 4294967295.0f},
    {KXRASDataType::Int32, "2147483647", "2147483647", 2147483647u, 2147483647.0f},
    {KXRASDataType::Int32, "4294967295", "2147483647", 2147483647u, 2147483647.0f},
    {KXRASDataType::Int32, "-2147483649", "-2147483648", 0x80000000u, -2147483648.0f},
    {KXRASDataType::UInt64, "18446744073709551615", "18446744073709551615", 0xFFFFFFFFu, 1.8446744e19f},
    {KXRASDataType::UInt64, "4294967298", "4294967298", 2, 4294967298.0f},
    {KXRASDataType::Int64, "-5", "-5", 0xFFFFFFFBu, -5},
    {KXRASDataType::Int64, "99999999999999999999", "9223372036854775807", 0xFFFFFFFFu, 9.223372e18f},
    {KXRASDataType::Int64, "-99999999999999999999", "-9223372036854775808", 0, -9.223372e18f},
    {KXRASDataType::Real32, "0.1", "0.1000000015", 0, 0.1f},
    {KXRASDataType::Real32, "2.5", "2.5", 3, 2.5f},
    {KXRASDataType::Real64, "2.5", "2.5", 3, 2.5f},
    {KXRASDataType::Real64, "-2.5", "-2.5", 0xFFFFFFFEu, -2.5f},
    {KXRASDataType::Real64, "1e300", "1e+300", 0xFFFFFFFFu, INFINITY},
    {KXRASDataType::Real64, "3.14159265358979", "3.141592654", 3, 3.14159265f},
    {KXRASDataType::Real64B, "-0.25", "-0.25", 0, -0.25f},
    {KXRASDataType::ComplexInt16, "-2", "-2+i0", 0xFFFFFFFEu, -2},
    {KXRASDataType::ComplexInt32, "70000", "70000+i0", 70000, 70000},
    {KXRASDataType::ComplexReal32, "1.5", "1.5+i0", 2, 1.5f},
    {KXRASDataType::ComplexReal64, "-1.5", "-1.5+i0", 0xFFFFFFFFu, -1.5f},
    {KXRASDataType::Red, "511", "Red(255)", 255, 255},
    {KXRASDataType::Green, "1", "Green(1)", 1, 1},
    {KXRASDataType::Blue, "2", "Blue(2)", 2, 2},
    {KXRASDataType::Grey, "3", "Grey(3)", 3, 3},
    {KXRASDataType::Alpha, "4", "Alpha(4)", 4, 4},
    {KXRASDataType::RedAlpha, "33022", "RA(254,128)", 33022, 33022},
    {KXRASDataType::GreenAlpha, "258", "GA(2,1)", 258, 258},
    {KXRASDataType::BlueAlpha, "1", "BA(1,0)", 1, 1},
    {KXRASDataType::GreyAlpha, "65535", "GrA(255,255)", 65535, 65535},
    {KXRASDataType::RGB, "1971210", "RGB(10,20,30)", 1971210, 1971210},
    {KXRASDataType::RGB, "-1", "RGB(255,255,255)", 0xFFFFFF, 16777215},
    {KXRASDataType::PackedRGB, "660510", "RGB(10,20,30)", 660510, 660510},
    {KXRASDataType::RGB, "RGB(10,20,30)", "RGB(0,0,0)", 0, 0},
    {KXRASDataType::RGBA, "4278190090", "RGBA(10,0,0,255)", 4278190090u, 4278190090.0f},
    {KXRASDataType::PackedRGBA, "2181038079", "RGBA(255,255,255,129)", 2181038079u, 2181038079.0f},
    {KXRASDataType::HsiHue, "7", "Hue(7)", 7, 7},
    {KXRASDataType::HsiSaturation, "8", "Sat(8)", 8, 8},
    {KXRASDataType::HsiIntensity, "9", "Int(9)", 9, 9},
    {KXRASDataType::HslHue, "10", "Hue(10)", 10, 10},
    {KXRASDataType::HslSaturation, "11", "Sat(11)", 11, 11},
    {KXRASDataType::HslLightness, "12", "Lht(12)", 12, 12},
    {KXRASDataType::HsvHue, "13", "Hue(13)", 13, 13},
    {KXRASDataType::HsvSaturation, "14", "Sat(14)", 14, 14},
    {KXRASDataType::HsvValue, "15", "Val(15)", 15, 15},
    {KXRASDataType::HSI, "197121", "HSI(1,2,3)", 197121, 197121},
    {KXRASDataType::HSL, "197121", "HSL(1,2,3)", 197121, 197121},
    {KXRASDataType::HSV, "197121", "HSV(1,2,3)", 197121, 197121},
    {KXRASDataType::HSIA, "67305985", "HSIA(1,2,3,4)", 67305985, 67305985.0f},
    {KXRASDataType::HSLA, "67305985", "HSLA(1,2,3,4)", 67305985, 67305985.0f},
    {KXRASDataType::HSVA, "4294967295", "HSVA(255,255,255,255)", 4294967295u, 4294967295.0f},
    {KXRASDataType::Text, "42.75abc", "42.75abc", 42, 42.75f},
    {KXRASDataType::TextB, "-3", "-3", 4294967293u, -3},
    {KXRASDataType::Text16, "17", "17", 17, 17},
    {KXRASDataType::Text32, "\xC3\xA9t\xC3\xA9 9", "\xC3\xA9t\xC3\xA9 9", 0, 0},
    {KXRASDataType::Text32, "12", "12", 12, 12},
};

TEST(KXRASVariant, FromTextToTextAndNumbers)
{
    for (const TextCase& c : kTextCases)
    {
        SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(c.code) << " <- " << c.input);
        KXRASVariant v = Make(c.code, 0);
        // FromText sets just the real part of a complex value, so the imaginary part has to be
        // zero beforehand for the "+i0" in the table. The condition leaves the text codes at their
        // initial length of zero.
        if (!(c.code >= 80 && c.code <= 84))
            v.SetBytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16); // imaginary parts and spare bytes zero
        v.FromText(std::string_view(c.input));
        EXPECT_EQ(Text(v), c.text);
        // A start value that no row expects, so a getter that writes nothing fails the comparison.
        uint32_t u = 12345;
        v.GetUInt32(u);
        EXPECT_EQ(u, c.u32);
        float f = 12345;
        v.GetFloat(f);
        if (std::isinf(c.f))
            EXPECT_TRUE(std::isinf(f));
        else
            EXPECT_FLOAT_EQ(f, c.f);

        // The wide forms agree with the narrow ones.
        KXRASVariant w = Make(c.code, 0);
        w.SetBytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        // The view points into a temporary string that lives until the end of this statement.
        // Storing the view in a variable first would leave it dangling.
        w.FromText(std::u16string_view(VORT::StringUtils::Utf8ToWide(c.input)));
        std::u16string wide = u"untouched";
        w.ToText(wide);
        EXPECT_EQ(wide, VORT::StringUtils::Utf8ToWide(c.text));
    }
}

TEST(KXRASVariant, CodesWithoutValues)
{
    // Undefined codes and byte strings empty the text; Real16, Real64C and numbers that are not
    // codes leave it as it was and leave the out-parameters alone.
    struct
    {
        // Codes 0 to 2 read as the number 0, while byte strings and numbers that are not codes
        // keep the start values 777 and 7.5.
        int32_t code;
        const char* text;
        uint32_t u32;
        float f;
    } cases[] = {{0, "", 0, 0},
                 {1, "", 0, 0},
                 {2, "", 0, 0},
                 {90, "", 777, 7.5f},
                 {91, "", 777, 7.5f},
                 {50, "untouched", 777, 7.5f},
                 {12, "untouched", 777, 7.5f},
                 {128, "untouched", 777, 7.5f},
                 {-1, "untouched", 777, 7.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        KXRASVariant v = Make(c.code, 3);
        // Both setters are tried before the reads, so the table also shows that 99 leaves no trace
        // in any of these types.
        v.FromText(std::string_view("99"));
        v.SetUInt32(99);
        EXPECT_EQ(Text(v), c.text);
        uint32_t u = 777;
        v.GetUInt32(u);
        EXPECT_EQ(u, c.u32);
        float f = 7.5f;
        v.GetFloat(f);
        EXPECT_EQ(f, c.f);
    }
    // Real64C holds a double but has no text form and does not parse.
    KXRASVariant c = Make(KXRASDataType::Real64C);
    c.SetUInt32(0);
    c.FromText(std::string_view("5"));
    EXPECT_EQ(Text(c), "untouched");
    double raw = 2.9;
    // Raw bytes are the way to give this type a value here, since its parser does nothing.
    c.SetBytes(&raw, 8);
    uint32_t u = 0;
    c.GetUInt32(u);
    // This type cuts toward zero, where Real64 would round 2.9 to 3. For -2.9 the result is -2,
    // which is 0xFFFFFFFE.
    EXPECT_EQ(u, 2u);
    raw = -2.9;
    c.SetBytes(&raw, 8);
    c.GetUInt32(u);
    EXPECT_EQ(u, 0xFFFFFFFEu);
}

// The integer setters, one row per code class: SetUInt8, SetUInt16, SetUInt32 and SetInt32.
TEST(KXRASVariant, IntegerSetters)
{
    struct
    {
        int32_t code;
        uint32_t value;
        // Chooses SetInt32 over SetUInt32, which matters for wider targets. The bits 0xFFFFFFFF
        // become 4294967295 in a UInt64 when unsigned, but are sign-extended to
        // 18446744073709551615 when signed. Narrower targets keep the low bits: 0x12345 in UInt16
        // is 0x2345, or 9029.
        bool asSigned;
        const char* text;
    } cases[] = {
        {KXRASDataType::Int8, 0x1FF, false, "-1"},
        {KXRASDataType::UInt8, 0x1FF, false, "255"},
        {KXRASDataType::Bit2, 0x1FF, false, "3"},
        {KXRASDataType::UInt16, 0x12345, false, "9029"},
        {KXRASDataType::Int16, static_cast<uint32_t>(-3), true, "-3"},
        {KXRASDataType::Int32, 0xFFFFFFFF, false, "-1"},
        {KXRASDataType::UInt32, static_cast<uint32_t>(-1), true, "4294967295"},
        {KXRASDataType::UInt64, 0xFFFFFFFF, false, "4294967295"},
        {KXRASDataType::UInt64, static_cast<uint32_t>(-1), true, "18446744073709551615"},
        {KXRASDataType::Int64, static_cast<uint32_t>(-7), true, "-7"},
        {KXRASDataType::Int64, 0xFFFFFFF9, false, "4294967289"},
        {KXRASDataType::Real32, 0xFFFFFFFF, false, "4294967296"},
        {KXRASDataType::Real32, static_cast<uint32_t>(-2), true, "-2"},
        {KXRASDataType::Real64, 0xFFFFFFFF, false, "4294967295"},
        {KXRASDataType::Real64, static_cast<uint32_t>(-2), true, "-2"},
        {KXRASDataType::ComplexInt16, 0x10005, false, "5+i0"},
        {KXRASDataType::ComplexReal64, 7, false, "7+i0"},
        {KXRASDataType::RGB, 0x0A141E, false, "RGB(30,20,10)"},
        {KXRASDataType::PackedRGB, 0xFF0A141E, false, "RGB(10,20,30)"},
        {KXRASDataType::RGBA, 0x04030201, false, "RGBA(1,2,3,4)"},
        {KXRASDataType::GreyAlpha, 0x8001, false, "GrA(1,128)"},
        {KXRASDataType::Text, 42, false, "42"},
        {KXRASDataType::Text16, static_cast<uint32_t>(-42), true, "-42"},
        {KXRASDataType::Text32, 4000000000u, false, "4000000000"},
        {KXRASDataType::FixedText, 7, false, std::string("7\0\0\0", 4).c_str()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(c.code) << " <- " << c.value);
        // FixedText is the one row that needs a length, because its size does not grow with the
        // text.
        KXRASVariant v = Make(c.code, c.code == KXRASDataType::FixedText ? 4 : 0);
        v.SetBytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        if (c.asSigned)
            v.SetInt32(static_cast<int32_t>(c.value));
        else
            v.SetUInt32(c.value);
        // The value keeps its zero padding, so the comparison needs a string with an explicit
        // length of 4; a plain C string would end at the first zero.
        if (c.code == KXRASDataType::FixedText)
            EXPECT_EQ(Text(v), std::string("7\0\0\0", 4));
        else
            EXPECT_EQ(Text(v), c.text);
    }
    KXRASVariant small = Make(KXRASDataType::Int32);
    // The narrow setters widen without a sign: 200 must not turn into -56, nor 60000 into -5536.
    small.SetUInt8(200);
    EXPECT_EQ(Text(small), "200");
    small.SetUInt16(60000);
    EXPECT_EQ(Text(small), "60000");
    // A time value is the widened integer.
    KXRASVariant time = Make(KXRASDataType::Time64);
    time.SetInt32(-1);
    float f = 0;
    time.GetFloat(f);
    EXPECT_EQ(f, -1.0f);
}

TEST(KXRASVariant, SetBytesRules)
{
    KXRASVariant bit = Make(KXRASDataType::Bit1);
    // A one-bit value reports zero whole bytes, yet SetBytes still has to accept one byte for it.
    // The mask then reduces 0xFF to 1.
    EXPECT_EQ(bit.GetByteLength(), 0u);
    const uint8_t ff = 0xFF;
    bit.SetBytes(&ff, 1);
    EXPECT_EQ(Text(bit), "1");

    // A fixed-size value never reads past what the caller hands over.
    KXRASVariant d = Make(KXRASDataType::Real64);
    const uint8_t two[2] = {0x12, 0x34};
    // Two bytes go into an eight-byte value. They land at its start, and the bytes checked beyond
    // them are zero.
    d.SetBytes(two, 2);
    EXPECT_EQ(d.GetTextData()[0], 0x12);
    EXPECT_EQ(d.GetTextData()[1], 0x34);
    EXPECT_EQ(d.GetTextData()[2], 0);
    EXPECT_EQ(d.GetTextData()[7], 0);

    // A byte string takes the length of what is stored.
    KXRASVariant bin = Make(KXRASDataType::Binary, 2);
    const uint8_t bytes[20] = {1, 2, 3};
    // Grows the value from 2 to 20 bytes, which also takes it past the inline storage.
    bin.SetBytes(bytes, 20);
    EXPECT_EQ(bin.GetByteLength(), 20u);
    EXPECT_EQ(bin.GetTextData()[2], 3);
    EXPECT_EQ(Text(bin), "");

    // A fixed byte string copies what fits and keeps the rest.
    KXRASVariant fixedBin = Make(KXRASDataType::FixedBinary, 4);
    fixedBin.SetBytes("wxyz", 4);
    // Differs from FixedText, where a shorter text clears the rest of the field.
    fixedBin.SetBytes("ab", 2);
    EXPECT_EQ(std::memcmp(fixedBin.GetTextData(), "abyz", 4), 0);
}

TEST(KXRASVariant, MendedFaults)
{
    // A FixedText given a shorter text holds that text and no trace of the old one.
    KXRASVariant fixed = Make(KXRASDataType::FixedText, 4);
    fixed.FromText(std::string_view("abcd"));
    EXPECT_EQ(Text(fixed), "abcd");
    fixed.FromText(std::string_view("xy"));
    EXPECT_EQ(Text(fixed), std::string("xy\0\0", 4));
    // A text that is too long is cut to the full four bytes, with no place kept for a terminator.
    // Readers must therefore go by GetByteLength and not look for a zero.
    fixed.FromText(std::u16string_view(u"longer than four"));
    EXPECT_EQ(Text(fixed), "long");

    // 32-bit unsigned values of 2^31 and above come back as written.
    KXRASVariant u32 = Make(KXRASDataType::UInt32);
    // A parser working with signed 32-bit numbers would stop at 2147483647, the limit that Int32
    // has in the table above.
    u32.FromText(std::string_view("4294967295"));
    uint32_t u = 0;
    u32.GetUInt32(u);
    EXPECT_EQ(u, 4294967295u);
    KXRASVariant rgba = Make(KXRASDataType::PackedRGBA);
    rgba.FromText(std::u16string_view(u"2181038079")); // alpha 129
    EXPECT_EQ(Text(rgba), "RGBA(255,255,255,129)");
}

TEST(KXRASVariant, TimeRoundTrip)
{
    KXRASVariant t = Make(KXRASDataType::Time64);
    t.SetInt32(1700000000); // November, outside daylight-saving time in most zones
    std::string text = Text(t);
    // Twenty-five characters is the length of the C library's ctime form for a four-digit year,
    // with the line feed at the end. The test stops on another length, because back() must not be
    // called on an empty string.
    ASSERT_EQ(text.size(), 25u);
    EXPECT_EQ(text.back(), '\n');
    KXRASVariant back = Make(KXRASDataType::Time64);
    back.FromText(std::string_view(text));
    uint32_t u = 0;
    back.GetUInt32(u);
    EXPECT_EQ(u, 1700000000u);
}

// Inside daylight-saving time, in a zone that has it, the text reads back to the same instant.
TEST(KXRASVariant, TimeRoundTripInDaylightSavingTime)
{
    // The value is copied into a string at once, since the pointer from getenv may not survive the
    // setenv call below. Later the pointer serves just to tell whether the variable was set.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    // The time zone belongs to the whole process, so it has to be put back at the end. For that
    // reason the loop uses EXPECT checks: a failed ASSERT would return early and leave later tests
    // in this zone.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // The time text does not say whether summer time applies, so the parser has to work it out
    // from the date. At the last instant the clocks in Berlin jump from 02:00 to 03:00, which
    // makes it the first second of summer time.
    for (int32_t instant :
         {1689415200 /* 2023-07-15 10:00 UTC, summer time */, 1700000000 /* November, standard time */,
          1679792400 /* 01:00 UTC on the change day */})
    {
        SCOPED_TRACE(instant);
        KXRASVariant t = Make(KXRASDataType::Time64);
        t.SetInt32(instant);
        KXRASVariant back = Make(KXRASDataType::Time64);
        back.FromText(std::string_view(Text(t)));
        uint32_t u = 0;
        back.GetUInt32(u);
        EXPECT_EQ(u, static_cast<uint32_t>(instant));
        std::u16string wide;
        // The UTF-16 route has to reach the same instant as the UTF-8 one.
        t.ToText(wide);
        KXRASVariant wideBack = Make(KXRASDataType::Time64);
        wideBack.FromText(std::u16string_view(wide));
        wideBack.GetUInt32(u);
        EXPECT_EQ(u, static_cast<uint32_t>(instant));
    }
    // A variable that was not set is removed again, since an empty TZ is not the same as a missing
    // one. The tzset call afterwards makes the C library take up the restored zone.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace

namespace
{

TEST(KXRASVariant, ComplexImaginaryParts)
{
    struct
    {
        int32_t code;
        // Low byte first, real part before imaginary part: 05 00 is 5 and FE FF is -2 as signed
        // 16-bit numbers.
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {KXRASDataType::ComplexInt16, {0x05, 0x00, 0xFE, 0xFF}, "5+i-2"},
        {KXRASDataType::ComplexInt32, {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00}, "-1+i7"},
    };
    for (const auto& c : cases)
    {
        KXRASVariant v = Make(c.code);
        v.SetBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(Text(v), c.text);
        // The setters and the parser change the real part only.
        v.SetUInt8(9);
        // The new real part is the single digit 9, so everything from the second character on is
        // the imaginary part. It must equal the old text from "+i" on: "5+i-2" has become "9+i-2".
        EXPECT_EQ(Text(v).substr(1), std::string(c.text).substr(std::string(c.text).find("+i")));
    }
    KXRASVariant d = Make(KXRASDataType::ComplexReal64);
    const double pair[2] = {1.5, -2.0};
    d.SetBytes(pair, sizeof pair);
    EXPECT_EQ(Text(d), "1.5+i-2");
    // Parsing replaces the 1.5 and must leave the eight bytes of the -2.0 behind it alone.
    d.FromText(std::string_view("0.25"));
    EXPECT_EQ(Text(d), "0.25+i-2");
    KXRASVariant f = Make(KXRASDataType::ComplexReal32);
    const float fpair[2] = {0.5f, 3.0f};
    f.SetBytes(fpair, sizeof fpair);
    EXPECT_EQ(Text(f), "0.5+i3");
    uint32_t u = 0;
    f.GetUInt32(u);
    // The integer comes from the real part alone: 0.5 rounds up to 1, and the 3 is ignored.
    EXPECT_EQ(u, 1u);
}

} // namespace
