/*
 * Checks a typed array whose element layout is chosen at run time by a numeric type code. Values
 * go in as integers, doubles, text or raw bytes and come out as doubles, text, sizes and offsets,
 * so that each conversion can be compared with the stored bytes. Three layouts are covered: packed
 * bits, fixed-width elements and variable-length elements laid end to end. The type, and the width
 * where the code does not fix it, must be set before Resize, which sizes the storage from them.
 * Further tests cover refused accesses and a column that pairs values with a mask.
 */
#include <gtest/gtest.h>

#include "vort/container/KXRASVariantArray.h"
#include "vort/system/StringUtils.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using VORT::Container::KXRASVariantArray;
using VORT::Container::VariantColumn;

namespace
{

// Builds an array of n elements with zeroed storage, so that tests can compare whole bytes and
// untouched neighbours. The width matters for codes without a size of their own, such as
// FixedText. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value.
KXRASVariantArray Array(int32_t code, uint64_t n, uint32_t width = 0)
{
    KXRASVariantArray a(code, width);
    EXPECT_TRUE(a.Resize(n));
    // Variable-length arrays hold no bytes after Resize, and memset must not be given a null
    // pointer even for a length of zero.
    if (a.GetDataSize() > 0)
        std::memset(a.GetData(), 0, a.GetDataSize());
    return a;
}

std::string Narrow(const std::u16string& w)
{
    return VORT::StringUtils::WideToUtf8(w);
}

TEST(KXRASVariantArray, ConstructedFromACode)
{
    EXPECT_EQ(KXRASVariantArray(KXRASDataType::UInt32).bytesPerValue, 4u);
    EXPECT_EQ(KXRASVariantArray(KXRASDataType::RGBA).bytesPerValue, 4u);
    EXPECT_EQ(KXRASVariantArray(KXRASDataType::ComplexReal64).bytesPerValue, 16u);
    // FixedText takes its width from the second argument, whereas Text16 ignores the 254 and
    // reports 0, since its elements vary in length.
    EXPECT_EQ(KXRASVariantArray(KXRASDataType::FixedText, 12).bytesPerValue, 12u);
    EXPECT_EQ(KXRASVariantArray(KXRASDataType::Text16, 254).bytesPerValue, 0u);
    EXPECT_EQ(KXRASVariantArray(12).bytesPerValue, 0u);
    KXRASVariantArray empty;
    EXPECT_EQ(empty.type, 0);
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(KXRASVariantArray, PackedSizes)
{
    // The sizes follow n * bits / 8 + 1 in whole numbers, with 1, 2 and 4 bits for codes 20, 21
    // and 22. Eight 1-bit values thus take 8 / 8 + 1 = 2 bytes, three 2-bit values take 6 / 8 + 1
    // = 1, and an empty array still has one byte.
    struct
    {
        int32_t code;
        uint64_t n, bytes;
    } cases[] = {{20, 8, 2}, {20, 7, 1}, {22, 3, 2}, {21, 4, 2}, {21, 3, 1}, {20, 0, 1}};
    for (const auto& c : cases)
    {
        KXRASVariantArray a(c.code);
        ASSERT_TRUE(a.Resize(c.n));
        EXPECT_EQ(a.GetDataSize(), c.bytes) << c.code << " x " << c.n;
        EXPECT_EQ(a.GetCount(), c.n);
    }
}

TEST(KXRASVariantArray, PackedElements)
{
    KXRASVariantArray bit2 = Array(KXRASDataType::Bit2, 4);
    // 0xE4 is 11 10 01 00 in binary. Element 0 sits in the lowest two bits, so the elements read
    // 0, 1, 2, 3.
    bit2.GetData()[0] = 0xE4;
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(Narrow(bit2.GetText(i)), std::to_string(i));
    bit2.SetValue(1, 7u); // masked to 3
    // Bits 2 and 3 go from 01 to 11, which turns 1110 0100 into 1110 1100; the other three
    // elements keep their bits.
    EXPECT_EQ(bit2.GetData()[0], 0xEC);
    // 0.4 rounds to 0 and clears the top two bits: 0xEC becomes 0x2C.
    bit2.SetDouble(3, 0.4);
    EXPECT_EQ(bit2.GetData()[0], 0x2C);

    KXRASVariantArray bit4 = Array(KXRASDataType::Bit4, 3);
    const uint8_t nibble = 0xAB;
    // Only the low nibble of the source byte, 0xB, is stored. Element 1 is the high half of byte 0
    // and element 2 the low half of byte 1.
    bit4.SetBytes(1, &nibble, 1);
    bit4.SetBytes(2, &nibble, 1);
    EXPECT_EQ(bit4.GetData()[0], 0xB0);
    EXPECT_EQ(bit4.GetData()[1], 0x0B);
    double v = -1;
    bit4.GetDouble(1, v);
    EXPECT_EQ(v, 11);

    KXRASVariantArray bit1 = Array(KXRASDataType::Bit1, 10);
    // Sets elements 0, 3, 6 and 9. The first three give 1 + 8 + 64 = 0x49, and element 9 is bit 1
    // of the second byte.
    for (uint64_t i = 0; i < 10; i += 3)
        bit1.SetValue(i, 1u);
    EXPECT_EQ(bit1.GetData()[0], 0x49);
    EXPECT_EQ(bit1.GetData()[1], 0x02);
}

TEST(KXRASVariantArray, VariableLengthElements)
{
    KXRASVariantArray a = Array(KXRASDataType::Text, 3);
    for (uint64_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.GetOffset(i), 0u);
        EXPECT_EQ(a.GetElementSize(i), 0u);
    }
    a.SetBytes(1, "hello", 5);
    // An offset is the sum of the sizes before the element, so writing element 1 moves element 2
    // but not element 1 itself.
    EXPECT_EQ(a.GetOffset(1), 0u);
    EXPECT_EQ(a.GetOffset(2), 5u);
    EXPECT_EQ(a.GetElementSize(0), 0u);
    EXPECT_EQ(a.GetElementSize(1), 5u);
    EXPECT_EQ(a.GetElementSize(2), 0u);
    // Filling element 0 last but one forces "hello" to move up by five bytes, which the text
    // checks below would reveal if it went wrong.
    a.SetBytes(0, "abcde", 5);
    a.SetBytes(2, "xyz", 3);
    EXPECT_EQ(a.GetDataSize(), 13u);

    // Element 0 from 5 to 2 bytes: later elements move down by 3.
    ASSERT_TRUE(a.SetElementSize(0, 2));
    EXPECT_EQ(a.GetOffset(1), 2u);
    EXPECT_EQ(a.GetOffset(2), 7u);
    EXPECT_EQ(Narrow(a.GetText(0)), "ab");
    EXPECT_EQ(Narrow(a.GetText(1)), "hello");
    EXPECT_EQ(Narrow(a.GetText(2)), "xyz");
    // Growing inserts zero bytes at the element's end.
    ASSERT_TRUE(a.SetElementSize(1, 7));
    EXPECT_EQ(a.GetText(1), std::u16string(u"hello\0\0", 7));
    EXPECT_EQ(Narrow(a.GetText(2)), "xyz");
    // Index 3 is one past the last element, so the resize is refused.
    EXPECT_FALSE(a.SetElementSize(3, 1));

    KXRASVariantArray u = Array(KXRASDataType::UInt32, 2);
    // A fixed-width element cannot be given another size. GetElementSize answers with the common
    // width even for index 99, since it needs no offset for that.
    EXPECT_FALSE(u.SetElementSize(0, 2));
    EXPECT_EQ(u.GetElementSize(0), 4u);
    EXPECT_EQ(u.GetElementSize(99), 4u);
}

TEST(KXRASVariantArray, ShrinkingDropsTheBytesOfRemovedElements)
{
    KXRASVariantArray a = Array(KXRASDataType::Text, 3);
    a.SetBytes(0, "ab", 2);
    a.SetBytes(1, "cde", 3);
    a.SetBytes(2, "fghi", 4);
    ASSERT_TRUE(a.Resize(2));
    // The sizes are 2, 3 and 4; dropping the last element leaves 2 + 3 = 5 bytes.
    EXPECT_EQ(a.GetDataSize(), 5u);
    EXPECT_EQ(Narrow(a.GetText(1)), "cde");
    EXPECT_EQ(a.GetElementSize(1), 3u);
    ASSERT_TRUE(a.Resize(4));
    // Elements added after a shrink start empty at the end of the data. They must not bring back
    // the size 4 of the element removed before.
    EXPECT_EQ(a.GetElementSize(2), 0u);
    EXPECT_EQ(a.GetOffset(3), 5u);
    ASSERT_TRUE(a.Resize(0));
    EXPECT_EQ(a.GetDataSize(), 0u);
}

TEST(KXRASVariantArray, FixedTextAndBinary)
{
    KXRASVariantArray t = Array(KXRASDataType::FixedText, 2, 4);
    // Ten bytes do not fit into four, so three are kept and the last byte is the terminator.
    t.SetBytes(0, "0123456789", 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.GetData()), 4), std::string("012\0", 4));
    t.SetBytes(0, "wxyz", 4);
    t.SetBytes(0, "ab", 2);
    // The mend: the old letters do not stay behind the new text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.GetData()), 4), std::string("ab\0\0", 4));
    EXPECT_EQ(t.GetText(0), std::u16string(u"ab\0\0", 4));
    // All four characters must be stored for 12.5 to come back, so SetText can fill the element to
    // its last byte. Reading the number must therefore stop at the element's width and not wait
    // for a terminator.
    t.SetText(1, u"12.5");
    double d = 0;
    t.GetDouble(1, d);
    EXPECT_EQ(d, 12.5);

    KXRASVariantArray b = Array(KXRASDataType::FixedBinary, 1, 4);
    b.SetBytes(0, "wxyz", 4);
    // Unlike FixedText, a shorter byte string leaves the old tail in place: "ab" over "wxyz" gives
    // "abyz".
    b.SetBytes(0, "ab", 2);
    EXPECT_EQ(std::memcmp(b.GetData(), "abyz", 4), 0);
    // A byte string of exactly the element's width was copied whole above, but a longer one is cut
    // to width minus one. Three bytes are written here and the old "z" stays.
    b.SetBytes(0, "0123456", 7);
    EXPECT_EQ(std::memcmp(b.GetData(), "012z", 4), 0);
    EXPECT_EQ(b.GetText(0), u"");
}

// SetDouble, then GetDouble and GetText, one row per code class.
struct DoubleCase
{
    int32_t code;
    double in;
    double out;
    // UTF-8 form of the expected text. A null pointer skips the text check, and "untouched" means
    // that GetText leaves its argument as it was.
    const char* text;
};

// Integer rows round by floor(x + 0.5), so 2.5 gives 3 but -2.5 gives -2. Narrow codes then keep
// the low bits: 255.6 rounds to 256 and is stored as 0 in UInt8. The 32-bit and 64-bit rows clamp
// large values instead, while Time64 cuts toward zero. Text rows are written with ten significant
// digits, which is why 12345678901 comes back as 12345678900.
const std::vector<DoubleCase> kDoubleCases = {
    {KXRASDataType::UInt8, 2.5, 3, "3"},
    {KXRASDataType::UInt8, -0.5, 0, "0"},
    {KXRASDataType::UInt8, 255.6, 0, "0"},
    {KXRASDataType::UInt8, -3, 253, "253"},
    {KXRASDataType::Int8, -1.5, -1, "-1"},
    {KXRASDataType::Int8, 127.5, -128, "-128"},
    {KXRASDataType::Int8A, -2.5, -2, "-2"},
    {KXRASDataType::UInt16, 65535.4, 65535, "65535"},
    {KXRASDataType::Int16, -32768.6, 32767, "32767"},
    {KXRASDataType::Int32, -2.5, -2, "-2"},
    {KXRASDataType::Int32, 1e12, 2147483647, "2147483647"},
    {KXRASDataType::Int32A, -1e12, -2147483648.0, "-2147483648"},
    {KXRASDataType::UInt32, 4294967295.0, 4294967295.0, "4294967295"},
    {KXRASDataType::UInt32, -1, 4294967295.0, "4294967295"},
    {KXRASDataType::UInt64, 1e19, 1e19, "10000000000000000000"},
    {KXRASDataType::UInt64, 1e30, 18446744073709551615.0, "18446744073709551615"},
    {KXRASDataType::Int64, -5, -5, "-5"},
    {KXRASDataType::Int64, NAN, 0, "0"},
    {KXRASDataType::Time64, 1.7, 1, nullptr},
    {KXRASDataType::Time64, -1.7, -1, nullptr},
    {KXRASDataType::Real32, 0.1, static_cast<double>(0.1f), "0.1000000015"},
    {KXRASDataType::Real64, 0.1, 0.1, "0.1"},
    {KXRASDataType::Real64B, 1.0 / 3, 1.0 / 3, "0.3333333333"},
    {KXRASDataType::Real64C, 2.9, 2.9, "untouched"},
    {KXRASDataType::ComplexInt16, 70000, 4464, "4464+i0"},
    {KXRASDataType::ComplexInt32, -7.5, -7, "-7+i0"},
    {KXRASDataType::ComplexReal32, 1.5, 1.5, "1.5+i0"},
    {KXRASDataType::ComplexReal64, -2.25, -2.25, "-2.25+i0"},
    {KXRASDataType::Red, 256, 0, "0"},
    {KXRASDataType::GreyAlpha, 33022, 33022, "33022"},
    {KXRASDataType::RGB, 660510.2, 660510, "660510"},
    {KXRASDataType::PackedRGB, 16777216, 0, "0"},
    {KXRASDataType::RGBA, 4278190090.0, 4278190090.0, "4278190090"},
    {KXRASDataType::HSVA, 1, 1, "1"},
    {KXRASDataType::Text, 3.25, 3.25, "3.25"},
    {KXRASDataType::TextB, 1e20, 1e20, "1e+20"},
    {KXRASDataType::Text16, -0.5, -0.5, "-0.5"},
    {KXRASDataType::Text32, 12345678901.0, 12345678900.0, "1.23456789e+10"},
};

TEST(KXRASVariantArray, SetDoubleGetDoubleGetText)
{
    for (const DoubleCase& c : kDoubleCases)
    {
        SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(c.code) << " <- " << c.in);
        KXRASVariantArray a = Array(c.code, 3);
        // Writes the middle one of three elements, so that a write with a wrong offset or width
        // shows up on either side.
        a.SetDouble(1, c.in);
        double out = -999;
        a.GetDouble(1, out);
        EXPECT_DOUBLE_EQ(out, c.out);
        if (c.text != nullptr)
        {
            std::u16string text = u"untouched";
            a.GetText(1, text);
            EXPECT_EQ(Narrow(text), c.text);
        }
        // Neighbours are untouched.
        double n0 = -999, n2 = -999;
        a.GetDouble(0, n0);
        a.GetDouble(2, n2);
        // The storage was zeroed, so the neighbours must read exactly 0; the start value -999
        // would also expose a read that did nothing.
        if (c.code < 80)
        {
            EXPECT_EQ(n0, 0);
            EXPECT_EQ(n2, 0);
        }
    }
}

TEST(KXRASVariantArray, SetValue)
{
    // SetValue takes the low bits and does not clamp: 0x1FF becomes 255 in UInt8, and RGB keeps
    // the low 24 bits of 0xFF0A141E, which are 660510. Real32 has 24 significant bits, so 16777217
    // is stored as 16777216.
    struct
    {
        int32_t code;
        uint64_t value;
        const char* text;
    } cases[] = {
        {KXRASDataType::UInt8, 0x1FF, "255"},
        {KXRASDataType::Int8, 0xFF, "-1"},
        {KXRASDataType::Int16, 0xFFFE, "-2"},
        {KXRASDataType::UInt32, 0x1FFFFFFFFull, "4294967295"},
        {KXRASDataType::Int32, 0xFFFFFFFF, "-1"},
        {KXRASDataType::UInt64, UINT64_MAX, "18446744073709551615"},
        {KXRASDataType::Int64, UINT64_MAX, "-1"},
        {KXRASDataType::Real32, 16777217, "16777216"},
        {KXRASDataType::Real64, 1ull << 53, "9.007199255e+15"},
        {KXRASDataType::RGB, 0xFF0A141E, "660510"},
        {KXRASDataType::PackedRGBA, 0xFF0A141E, "4278850590"},
        {KXRASDataType::ComplexInt32, 5, "5+i0"},
        {KXRASDataType::Text16, 42, "42"},
        {KXRASDataType::Text, UINT64_MAX, "18446744073709551615"},
        {KXRASDataType::FixedText, 123456, "123"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(c.code) << " <- " << c.value);
        // The width of 4 is there for the FixedText row, which has room for "123" and a
        // terminator.
        KXRASVariantArray a = Array(c.code, 2, 4);
        a.SetValue(0, c.value);
        std::string text = Narrow(a.GetText(0));
        if (c.code == KXRASDataType::FixedText)
            text = text.c_str(); // up to the terminator kept in the last byte
        EXPECT_EQ(text, c.text);
    }
    // 42 into Text16 is two UTF-16 units.
    KXRASVariantArray t = Array(KXRASDataType::Text16, 1);
    t.SetValue(0, 42u);
    EXPECT_EQ(t.GetElementSize(0), 4u);
    // Each UTF-16 unit is stored with its low byte first.
    EXPECT_EQ(t.GetData()[0], '4');
    EXPECT_EQ(t.GetData()[1], 0);
    EXPECT_EQ(t.GetData()[2], '2');
}

TEST(KXRASVariantArray, TextElements)
{
    KXRASVariantArray a = Array(KXRASDataType::Text, 2);
    a.SetBytes(0, "abc", 3);
    double d = -1;
    // Text that does not begin with a number reads as 0, and the out-parameter is written, as the
    // start value -1 shows.
    a.GetDouble(0, d);
    EXPECT_EQ(d, 0);

    KXRASVariantArray w = Array(KXRASDataType::Text16, 3);
    const std::u16string name = u"Gr\u00FCnland \u6771\u4EAC";
    // This overload counts bytes, not UTF-16 units, hence the factor of two.
    w.SetText(1, name.data(), static_cast<uint32_t>(name.size() * 2));
    EXPECT_EQ(w.GetText(1), name);
    EXPECT_EQ(w.GetElementSize(1), name.size() * 2);
    EXPECT_EQ(w.GetText(2), u"");

    KXRASVariantArray u8 = Array(KXRASDataType::TextB, 1);
    u8.SetText(0, name);
    EXPECT_EQ(u8.GetElementSize(0), VORT::StringUtils::WideToUtf8(name).size());
    EXPECT_EQ(u8.GetText(0), name);

    KXRASVariantArray u32 = Array(KXRASDataType::Text32, 1);
    // The first character is a surrogate pair in UTF-16 but a single UTF-32 unit, so the three
    // units given take 2 * 4 = 8 bytes. Reading must build the pair again.
    u32.SetText(0, u"\U0001F600x");
    EXPECT_EQ(u32.GetElementSize(0), 8u);
    EXPECT_EQ(u32.GetText(0), u"\U0001F600x");

    // A numeric column reads the text as a number.
    KXRASVariantArray r = Array(KXRASDataType::Real64, 1);
    r.SetText(0, u" 2.5e3");
    d = 0;
    r.GetDouble(0, d);
    EXPECT_EQ(d, 2500);
    EXPECT_EQ(r.GetText(0), u"2500");
    KXRASVariantArray big = Array(KXRASDataType::UInt64, 1);
    big.SetText(0, u"18446744073709551615");
    EXPECT_EQ(big.GetText(0), u"18446744073709551615");
}

TEST(KXRASVariantArray, OutOfRangeAndUnknownCodesTouchNothing)
{
    KXRASVariantArray a = Array(KXRASDataType::UInt32, 2);
    // Index 2 is the first one out of range. The reads below start from marker values, which must
    // survive.
    a.SetValue(2, 5u);
    a.SetDouble(100, 5);
    a.SetBytes(UINT64_MAX, "abcd", 4);
    double d = -1;
    a.GetDouble(2, d);
    EXPECT_EQ(d, -1);
    std::u16string text = u"keep";
    a.GetText(5, text);
    EXPECT_EQ(text, u"keep");
    uint8_t* p = nullptr;
    a.GetElementPointer(2, p);
    EXPECT_EQ(p, nullptr);
    a.GetElementPointer(1, p);
    EXPECT_EQ(p, a.GetData() + 4);

    // A width changed behind the array's back cannot make it write past its storage.
    a.bytesPerValue = 64;
    a.SetValue(1, 7u);
    a.SetBytes(1, "abcd", 4);

    for (int32_t code : {12, 50, 90, 128, -1})
    {
        KXRASVariantArray u(code);
        // Gives the codes a width, so that Resize makes storage and a refusal must come from the
        // code itself.
        u.bytesPerValue = 4;
        ASSERT_TRUE(u.Resize(2));
        u.SetValue(0, 9u);
        u.SetDouble(0, 9);
        d = -1;
        u.GetDouble(0, d);
        EXPECT_EQ(d, -1) << code;
        text = u"keep";
        u.GetText(0, text);
        // Code 90 is the exception in this list: it has no number either, but its text is emptied.
        EXPECT_EQ(text, code == 90 ? u"" : u"keep") << code;
    }
    KXRASVariantArray none = Array(KXRASDataType::Undefined, 2);
    d = -1;
    none.GetDouble(0, d);
    // The undefined code reads as 0, in contrast to the codes above, which leave the out-parameter
    // alone.
    EXPECT_EQ(d, 0);
    EXPECT_EQ(none.GetDataSize(), 0u);
}

TEST(KXRASVariantArray, GrowthFollowsTheContainerPolicy)
{
    KXRASVariantArray a(KXRASDataType::Real64);
    ASSERT_TRUE(a.Resize(5));
    EXPECT_EQ(a.GetDataSize(), 40u);
    ASSERT_TRUE(a.Resize(3, true));
    EXPECT_EQ(a.GetDataSize(), 24u);
    for (uint64_t i = 0; i < 3; ++i)
        a.SetDouble(i, i * 1.5);
    double sum = 0;
    for (uint64_t i = 0; i < 3; ++i)
    {
        double v = 0;
        a.GetDouble(i, v);
        sum += v;
    }
    EXPECT_EQ(sum, 4.5);
    EXPECT_TRUE(a.Clear());
    EXPECT_EQ(a.GetCount(), 0u);
    // Clear removes the elements but keeps the type, so the array can be resized again for the
    // same kind of data.
    EXPECT_EQ(a.type, KXRASDataType::Real64);
}

TEST(VariantColumn, ResizeSetsMaskBits)
{
    VariantColumn column;
    // A default array has type 0, so both type and width are set before the column is resized.
    // Resize gives values and mask the same count.
    column.values->type = KXRASDataType::UInt64;
    column.values->bytesPerValue = 8;
    ASSERT_TRUE(column.Resize(10));
    EXPECT_EQ(column.values->GetCount(), 10u);
    EXPECT_EQ(column.mask->GetCount(), 10u);
    for (uint64_t i = 0; i < 10; ++i)
        EXPECT_TRUE(column.mask->Test(i));
    // Copying a column does not copy its values: the 77 written through the copy is read from the
    // original. Code that needs independent data cannot rely on a plain copy.
    VariantColumn copy = column;
    copy.values->SetValue(3, 77u);
    double v = 0;
    column.values->GetDouble(3, v);
    EXPECT_EQ(v, 77);
}

} // namespace

namespace
{

TEST(KXRASVariantArray, ComplexPairsAndElementPointers)
{
    KXRASVariantArray c = Array(KXRASDataType::ComplexReal64, 2);
    const double pair[2] = {1.5, -2.0};
    // A pair takes 16 bytes, so element 1 starts at byte 16, real part first.
    std::memcpy(c.GetData() + 16, pair, sizeof pair);
    EXPECT_EQ(c.GetText(1), u"1.5+i-2");
    c.SetDouble(1, 4.0);
    EXPECT_EQ(c.GetText(1), u"4+i-2");
    uint8_t* p = nullptr;
    c.GetElementPointer(1, p);
    EXPECT_EQ(p, nullptr); // complex pairs give no element address

    KXRASVariantArray ci = Array(KXRASDataType::ComplexInt16, 1);
    const int16_t ipair[2] = {-3, 9};
    std::memcpy(ci.GetData(), ipair, sizeof ipair);
    // The low 16 bits of 0x10007 give 7. The carry bit must not reach the imaginary part, which
    // stays 9.
    ci.SetValue(0, 0x10007u);
    EXPECT_EQ(ci.GetText(0), u"7+i9");

    KXRASVariantArray bits = Array(KXRASDataType::Bit1, 4);
    // A packed element has no byte address of its own. The pointer is still null from the check
    // above, so this shows that the call leaves it so.
    bits.GetElementPointer(0, p);
    EXPECT_EQ(p, nullptr);

    KXRASVariantArray text = Array(KXRASDataType::Text, 2);
    text.SetBytes(1, "ab", 2);
    text.GetElementPointer(1, p);
    // Element 0 is empty, so element 1 begins at the very start of the data.
    EXPECT_EQ(p, text.GetData());
    KXRASVariantArray fixed = Array(KXRASDataType::FixedText, 3, 5);
    fixed.GetElementPointer(2, p);
    EXPECT_EQ(p, fixed.GetData() + 10);
}

} // namespace
