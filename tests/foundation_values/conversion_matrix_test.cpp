/*
 * Checks conversions between the raster data types, through numbers and through text. The first
 * test writes each source value into an array, reads it back as a double, writes that into an
 * array of each valid code and compares the outcome with Model, a separate statement of the rules.
 * The other two send text through variants, comparing stored bytes as well as printed forms. A
 * change to a conversion rule therefore has to be made in Model too, or the matrix fails.
 */
#include <gtest/gtest.h>

#include "vort/container/KXRASVariant.h"
#include "vort/container/KXRASVariantArray.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using VORT::Container::KXRASVariant;
using VORT::Container::KXRASVariantArray;

namespace
{

// Placed in the output before GetDouble. If it is still there afterwards the code has no double
// form, which Model expects for 50, 90 and 91.
constexpr double kUntouched = -12345.0;

// An independent model of what SetDouble then GetDouble gives for a destination code, written
// from the conversion table: integers round half up, saturate at the 64-bit range (32-bit for the
// signed 32-bit codes) and are cut to their width; reals keep the value at their precision; texts
// hold "%.10g"; Time64 truncates.
double Model(int32_t code, double x)
{
    // Halves go up, not away from zero: 2.5 gives 3 but -2.5 gives -2. For 0.49999999999999994 the
    // sum itself rounds to 1.0, so the result is 1 and not 0.
    const double r = std::floor(x + 0.5);
    auto saturate64 = [](double v) -> int64_t
    {
        if (std::isnan(v))
            return 0;
        // As a double this limit is 2^63, one more than the largest int64_t. The test must be >=,
        // since casting 2^63 would be undefined.
        if (v >= 9223372036854775807.0)
            return std::numeric_limits<int64_t>::max();
        if (v <= -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(v);
    };
    // Keeps the low bits of the saturated integer, so values wrap at narrow widths: 70000 in 16
    // bits leaves 70000 - 65536 = 4464.
    auto cut = [&](int bits, bool isSigned) -> double
    {
        const uint64_t u = static_cast<uint64_t>(saturate64(r));
        // A shift by 64 is undefined, so the full width gets its mask separately.
        const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        const uint64_t low = u & mask;
        if (!isSigned)
            return static_cast<double>(low);
        const uint64_t sign = 1ull << (bits - 1);
        // Extends the sign by arithmetic: for 8 bits, 200 ^ 128 = 72 and 72 - 128 = -56, while 100
        // ^ 128 = 228 and 228 - 128 = 100.
        return static_cast<double>(static_cast<int64_t>((low ^ sign) - sign));
    };
    switch (code)
    {
    case 0:
    case 1:
    case 2:
        return 0.0;
    case 50:
    case 90:
    case 91:
        return kUntouched;
    case 20:
        return static_cast<double>(static_cast<uint64_t>(saturate64(r)) & 1);
    case 21:
        return static_cast<double>(static_cast<uint64_t>(saturate64(r)) & 3);
    case 22:
        return static_cast<double>(static_cast<uint64_t>(saturate64(r)) & 15);
    case 10:
    case 40:
    case 44:
        return cut(8, true);
    case 41:
    case 60:
        return cut(16, true);
    case 11:
    case 42:
    case 61:
        // The signed 32-bit codes saturate where the narrower ones wrap: 3e9 becomes 2147483647.
        return std::isnan(r) ? 0.0 : std::clamp(r, -2147483648.0, 2147483647.0);
    case 43:
        return static_cast<double>(saturate64(r));
    case 71:
        return static_cast<double>(saturate64(std::trunc(x)));
    case 33:
        // The literal is 2^64 as a double. Values from 2^63 up are returned as they are, because
        // saturate64 would cap them at the signed limit. Negative ones wrap, so -1 comes out as
        // 2^64 - 1, which as a double is 2^64.
        if (r >= 18446744073709551615.0)
            return 18446744073709551615.0;
        if (r >= 9223372036854775808.0)
            return r;
        return static_cast<double>(static_cast<uint64_t>(saturate64(r)));
    case 51:
    case 62:
        // A value too large for a float, such as -1e300, ends as an infinity, which the matrix
        // test handles apart.
        return static_cast<double>(static_cast<float>(x));
    case 52:
    case 53:
    case 70:
    case 63:
        return x;
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    {
        char text[64];
        // Ten significant digits lose detail: 0.49999999999999994 is written as 0.5 and reads back
        // as that.
        std::snprintf(text, sizeof text, "%.10g", x);
        if (code == 81)
            text[15] = '\0'; // a fixed width of 16 keeps 15 bytes of a longer text
        return std::strtod(text, nullptr);
    }
    default:
        break;
    }
    // The width comes from the type table, so RGB with 24 bits cuts 4294967295 down to 16777215.
    const uint32_t bits = GetRasterDataTypeBitCount(code);
    return cut(static_cast<int>(bits), false); // unsigned integers and colours
}

// A type code and the value stored under it, mostly at or near the end of the range or at a
// rounding edge.
struct Source
{
    int32_t code;
    double value;
};

const std::vector<Source> kSources = {
    {KXRASDataType::Int8, -128},
    {KXRASDataType::Int8B, 127},
    {KXRASDataType::UInt8, 255},
    {KXRASDataType::Bit4, 15},
    {KXRASDataType::Int16, -32768},
    {KXRASDataType::UInt16, 65535},
    {KXRASDataType::Int32, -2147483648.0},
    {KXRASDataType::Int32A, 2147483647.0},
    {KXRASDataType::UInt32, 4294967295.0},
    {KXRASDataType::Int64, -1e15},
    {KXRASDataType::UInt64, 1e19},
    {KXRASDataType::Real32, 2.5},
    {KXRASDataType::Real64, -2.5},
    {KXRASDataType::Real64, 0.49999999999999994},
    {KXRASDataType::Real64, -1e300},
    {KXRASDataType::Real64B, 65535.5},
    {KXRASDataType::ComplexInt16, -300},
    {KXRASDataType::ComplexInt32, 70000},
    {KXRASDataType::ComplexReal32, 0.125},
    {KXRASDataType::ComplexReal64, 1e10},
    {KXRASDataType::Time64, 1.7e9},
    {KXRASDataType::Text, 12.5},
    {KXRASDataType::Text16, -7.5},
    {KXRASDataType::Text32, 3e9},
    {KXRASDataType::Red, 200},
    {KXRASDataType::GreyAlpha, 65535},
    {KXRASDataType::RGB, 16777215},
    {KXRASDataType::RGBA, 4294967295.0},
    {KXRASDataType::HSVA, 2147483648.0},
};

// Every source class into every code through the arrays' double conversions.
TEST(Conversions, EveryClassIntoEveryCode)
{
    for (const Source& source : kSources)
    {
        KXRASVariantArray from(source.code, 16);
        ASSERT_TRUE(from.Resize(1));
        // Clears the storage so that the bits around the element are known. Types without a fixed
        // element size may have no data yet, and then there is nothing to clear.
        if (from.GetDataSize() > 0)
            std::memset(from.GetData(), 0, from.GetDataSize());
        from.SetDouble(0, source.value);
        double x = kUntouched;
        from.GetDouble(0, x);
        // Checks the first hop alone and stops the test if it is wrong, since x feeds all the
        // comparisons below.
        ASSERT_EQ(x, Model(source.code, source.value)) << GetRasterDataTypeName(source.code);

        for (int32_t code = 0; code < 128; ++code)
        {
            if (!IsRasterDataType(code))
                continue;
            SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(source.code) << " " << source.value
                                              << " -> " << GetRasterDataTypeName(code));
            KXRASVariantArray to(code, 16);
            // Writes the middle of three elements, so a packed type has to work at an offset: for
            // Bit1 that is the second bit of the byte.
            ASSERT_TRUE(to.Resize(3));
            if (to.GetDataSize() > 0)
                std::memset(to.GetData(), 0, to.GetDataSize());
            to.SetDouble(1, x);
            double y = kUntouched;
            to.GetDouble(1, y);
            const double expected = Model(code, x);
            // An infinity is compared exactly, because EXPECT_DOUBLE_EQ allows a few steps of
            // difference and would accept the largest finite double.
            if (std::isinf(expected))
                EXPECT_EQ(y, expected);
            else
                EXPECT_DOUBLE_EQ(y, expected);
        }
    }
}

// Each code's own text form reads back to the same value through FromText.
TEST(Conversions, VariantTextRoundTrips)
{
    struct
    {
        int32_t code;
        // Each text must already be in the form that ToText prints, because the output is compared
        // with it literally. The 64-bit limits also show that integers do not pass through a
        // double, which could not hold 9223372036854775807.
        std::vector<const char*> values;
    } cases[] = {
        {KXRASDataType::Int8, {"-128", "0", "127"}},
        {KXRASDataType::UInt8, {"0", "255"}},
        {KXRASDataType::Int16, {"-32768", "32767"}},
        {KXRASDataType::UInt16, {"65535"}},
        {KXRASDataType::Int32, {"-2147483648", "2147483647"}},
        {KXRASDataType::UInt32, {"0", "2147483648", "4294967295"}},
        {KXRASDataType::Int64, {"-9223372036854775808", "9223372036854775807"}},
        {KXRASDataType::UInt64, {"18446744073709551615", "9223372036854775808"}},
        {KXRASDataType::Real32, {"0.1000000015", "-3.402823466e+38", "1.175494351e-38"}},
        {KXRASDataType::Real64, {"0.1", "-1e+300", "123456.7891"}},
        {KXRASDataType::Bit2, {"3"}},
        {KXRASDataType::Text, {"", "plain", "\xE6\x9D\xB1\xE4\xBA\xAC 16+ bytes long"}},
        {KXRASDataType::Text16, {"\xF0\x9F\x98\x80 surrogate pair", "short"}},
        {KXRASDataType::Text32, {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases)
    {
        for (const char* value : c.values)
        {
            SCOPED_TRACE(::testing::Message() << GetRasterDataTypeName(c.code) << " " << value);
            KXRASVariant a;
            ASSERT_TRUE(a.SetType(c.code, 0));
            a.FromText(std::string_view(value));
            std::string text;
            a.ToText(text);
            EXPECT_EQ(text, value);
            KXRASVariant b;
            ASSERT_TRUE(b.SetType(c.code, 0));
            b.FromText(std::string_view(text));
            ASSERT_EQ(a.GetByteLength(), b.GetByteLength());
            // Equal text could hide a difference lost in printing, so the stored bytes are
            // compared too.
            EXPECT_EQ(std::memcmp(a.GetTextData(), b.GetTextData(), a.GetByteLength()), 0);
            // Through the wide forms as well.
            std::u16string wide;
            a.ToText(wide);
            KXRASVariant w;
            ASSERT_TRUE(w.SetType(c.code, 0));
            w.FromText(std::u16string_view(wide));
            ASSERT_EQ(w.GetByteLength(), a.GetByteLength());
            EXPECT_EQ(std::memcmp(a.GetTextData(), w.GetTextData(), a.GetByteLength()), 0);
        }
    }
}

// Colours print by channel in a variant but as one number in an array; that number reads back
// into a variant of the same code.
TEST(Conversions, ColourNumbersRoundTrip)
{
    // Values are packed numbers. RGB has its first channel in the low byte, so 0x1E140A prints as
    // 10,20,30, while PackedRGB has it in the high byte and needs 0x0A141E for the same text. In
    // both RGBA forms alpha is the top byte.
    struct
    {
        int32_t code;
        uint32_t value;
        const char* variantText;
    } cases[] = {
        {KXRASDataType::Blue, 0xC8, "Blue(200)"},
        {KXRASDataType::BlueAlpha, 0x80FE, "BA(254,128)"},
        {KXRASDataType::RGB, 0x1E140A, "RGB(10,20,30)"},
        {KXRASDataType::PackedRGB, 0x0A141E, "RGB(10,20,30)"},
        {KXRASDataType::RGBA, 0x80FF0000, "RGBA(0,0,255,128)"},
        {KXRASDataType::PackedRGBA, 0xFF0A141E, "RGBA(10,20,30,255)"},
        {KXRASDataType::HSL, 0x030201, "HSL(1,2,3)"},
        {KXRASDataType::HSIA, 0xF4030201, "HSIA(1,2,3,244)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(GetRasterDataTypeName(c.code));
        KXRASVariantArray array(c.code);
        ASSERT_TRUE(array.Resize(1));
        array.SetValue(0, c.value);
        // The array gives plain digits, 200 for 0xC8, whereas the variant later prints Blue(200).
        // FromText must therefore accept a bare number for a colour code.
        const std::u16string number = array.GetText(0);
        KXRASVariant v;
        ASSERT_TRUE(v.SetType(c.code, 0));
        v.FromText(std::u16string_view(number));
        std::string text;
        v.ToText(text);
        EXPECT_EQ(text, c.variantText);
        uint32_t u = 0;
        v.GetUInt32(u);
        EXPECT_EQ(u, c.value);
    }
}

} // namespace
