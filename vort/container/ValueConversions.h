#pragma once

// Byte-level helpers shared by the typed value and the typed value array.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace VORT::Container::ValueConversions
{

// How the bytes of a value of each code are laid out; the typed value and the typed value array
// dispatch on this instead of on the codes themselves.
enum class Layout
{
    NotACode,    // numbers that are not codes
    None,        // 0-2: no value
    Packed,      // 20-22: 1, 2 or 4 bits
    Int8,        // 10, 40, 44
    UInt8,       // 30, colour channels 100-104 and 113-121
    Int16,       // 41
    UInt16,      // 31, channel-and-alpha pairs 105-108
    UInt24,      // 109, 111, 122-124: three bytes, least significant first
    Int32,       // 11, 42
    UInt32,      // 32, four-byte colours 110, 112, 125-127
    UInt64,      // 33
    Int64,       // 43
    Time64,      // 71: signed 64-bit seconds
    Real16,      // 50: size only
    Float,       // 51
    Double,      // 52, 53
    DoubleC,     // 70: a double without text form
    ComplexI16,  // 60
    ComplexI32,  // 61
    ComplexF32,  // 62
    ComplexF64,  // 63
    Utf8,        // 80, 82
    FixedUtf8,   // 81
    Utf16,       // 83
    Utf32,       // 84
    Binary,      // 90
    FixedBinary, // 91
};

constexpr Layout GetLayout(int32_t code)
{
    if ((code >= 100 && code <= 104) || (code >= 113 && code <= 121))
        return Layout::UInt8;
    if (code >= 105 && code <= 108)
        return Layout::UInt16;
    if (code == 109 || code == 111 || (code >= 122 && code <= 124))
        return Layout::UInt24;
    if (code == 110 || code == 112 || (code >= 125 && code <= 127))
        return Layout::UInt32;
    switch (code)
    {
    case 0:
    case 1:
    case 2:
        return Layout::None;
    case 20:
    case 21:
    case 22:
        return Layout::Packed;
    case 10:
    case 40:
    case 44:
        return Layout::Int8;
    case 30:
        return Layout::UInt8;
    case 41:
        return Layout::Int16;
    case 31:
        return Layout::UInt16;
    case 11:
    case 42:
        return Layout::Int32;
    case 32:
        return Layout::UInt32;
    case 33:
        return Layout::UInt64;
    case 43:
        return Layout::Int64;
    case 71:
        return Layout::Time64;
    case 50:
        return Layout::Real16;
    case 51:
        return Layout::Float;
    case 52:
    case 53:
        return Layout::Double;
    case 70:
        return Layout::DoubleC;
    case 60:
        return Layout::ComplexI16;
    case 61:
        return Layout::ComplexI32;
    case 62:
        return Layout::ComplexF32;
    case 63:
        return Layout::ComplexF64;
    case 80:
    case 82:
        return Layout::Utf8;
    case 81:
        return Layout::FixedUtf8;
    case 83:
        return Layout::Utf16;
    case 84:
        return Layout::Utf32;
    case 90:
        return Layout::Binary;
    case 91:
        return Layout::FixedBinary;
    default:
        return Layout::NotACode;
    }
}

// Bytes of the scalar that integer and real conversions move (for complex pairs the real part);
// 0 for layouts without one.
constexpr uint32_t ScalarWidth(Layout layout)
{
    switch (layout)
    {
    case Layout::Int8:
    case Layout::UInt8:
        return 1;
    case Layout::Int16:
    case Layout::UInt16:
    case Layout::ComplexI16:
        return 2;
    case Layout::UInt24:
        return 3;
    case Layout::Int32:
    case Layout::UInt32:
    case Layout::Float:
    case Layout::ComplexI32:
    case Layout::ComplexF32:
        return 4;
    case Layout::UInt64:
    case Layout::Int64:
    case Layout::Time64:
    case Layout::Double:
    case Layout::DoubleC:
    case Layout::ComplexF64:
        return 8;
    default:
        return 0;
    }
}

// Bytes of a whole element: the scalar, or both parts of a complex pair.
constexpr uint32_t ElementWidth(Layout layout)
{
    const bool pair = layout == Layout::ComplexI16 || layout == Layout::ComplexI32 ||
                      layout == Layout::ComplexF32 || layout == Layout::ComplexF64;
    return pair ? 2 * ScalarWidth(layout) : ScalarWidth(layout);
}

constexpr bool IsSignedLayout(Layout layout)
{
    return layout == Layout::Int8 || layout == Layout::Int16 || layout == Layout::Int32 ||
           layout == Layout::Int64 || layout == Layout::Time64 || layout == Layout::ComplexI16 ||
           layout == Layout::ComplexI32;
}

constexpr bool IsRealLayout(Layout layout)
{
    return layout == Layout::Float || layout == Layout::Double || layout == Layout::DoubleC ||
           layout == Layout::ComplexF32 || layout == Layout::ComplexF64;
}

// Little-endian integer of `width` bytes, zero- or sign-extended.
inline uint64_t LoadBits(const uint8_t* p, uint32_t width)
{
    uint64_t bits = 0;
    for (uint32_t k = 0; k < width; ++k)
        bits |= static_cast<uint64_t>(p[k]) << (8 * k);
    return bits;
}

inline int64_t LoadSigned(const uint8_t* p, uint32_t width)
{
    const uint64_t bits = LoadBits(p, width);
    if (width == 0 || width >= 8)
        return static_cast<int64_t>(bits);
    const uint64_t sign = 1ull << (8 * width - 1);
    return static_cast<int64_t>((bits ^ sign) - sign);
}

// The low `width` bytes of an integer, little-endian.
inline void StoreLow(uint8_t* p, uint64_t bits, uint32_t width)
{
    for (uint32_t k = 0; k < width; ++k)
        p[k] = static_cast<uint8_t>(bits >> (8 * k));
}

// A byte count as the 32-bit length SetBytes takes, saturating at the largest one.
inline uint32_t ClampedSize(size_t bytes)
{
    return static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
}

// The real scalar (or real part) of a real layout.
inline double LoadReal(const uint8_t* p, Layout layout)
{
    if (ScalarWidth(layout) == 4)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

inline void StoreReal(uint8_t* p, Layout layout, double value)
{
    if (ScalarWidth(layout) == 4)
    {
        const float f = static_cast<float>(value);
        std::memcpy(p, &f, 4);
    }
    else
        std::memcpy(p, &value, 8);
}

// The scalar (real part of a pair) as a double; false for layouts without a numeric scalar.
inline bool LoadAsDouble(const uint8_t* p, Layout layout, double& value)
{
    const uint32_t width = ScalarWidth(layout);
    if (width == 0)
        return false;
    if (IsRealLayout(layout))
        value = LoadReal(p, layout);
    else if (IsSignedLayout(layout))
        value = static_cast<double>(LoadSigned(p, width));
    else
        value = static_cast<double>(LoadBits(p, width));
    return true;
}

// Text of a number ("%d", "%u", 64-bit decimals, "%.10g", complex "a+ib" forms); false for
// layouts that have none here (texts, time, colours by name, no value).
bool FormatNumber(const uint8_t* p, Layout layout, std::string& text);

constexpr bool IsTextLayout(Layout layout)
{
    return layout == Layout::Utf8 || layout == Layout::FixedUtf8 || layout == Layout::Utf16 ||
           layout == Layout::Utf32;
}

// Mask of the bit group of a packed code (Bit1, Bit2, Bit4).
constexpr uint8_t PackedMask(int32_t code)
{
    return code == 20 ? 0x1 : code == 21 ? 0x3 : 0xF;
}

// A double as a signed 64-bit integer: saturating beyond the range, 0 for NaN, where the bare
// conversion would be undefined.
inline int64_t DoubleToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775807.0)
        return INT64_MAX;
    if (x <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// A double as an unsigned 64-bit integer: negative values wrap as their signed 64-bit pattern,
// values beyond the range saturate, NaN gives 0.
inline uint64_t DoubleToUInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 18446744073709551615.0)
        return UINT64_MAX;
    if (x >= 9223372036854775808.0)
        return static_cast<uint64_t>(x);
    return static_cast<uint64_t>(DoubleToInt64(x));
}

// A double as a signed 32-bit integer, saturating.
inline int32_t DoubleToInt32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The UTF-16 units and UTF-32 code points held in a byte range (a trailing partial unit is
// dropped).
inline std::u16string Utf16Units(const uint8_t* bytes, uint64_t length)
{
    std::u16string units(static_cast<size_t>(length / 2), u'\0');
    if (!units.empty())
        std::memcpy(units.data(), bytes, units.size() * 2);
    return units;
}

inline std::u32string Utf32Points(const uint8_t* bytes, uint64_t length)
{
    std::u32string points(static_cast<size_t>(length / 4), U'\0');
    if (!points.empty())
        std::memcpy(points.data(), bytes, points.size() * 4);
    return points;
}

// Label of a colour channel or model code in the text forms of a typed value.
inline const char* ChannelLabel(int32_t code)
{
    switch (code)
    {
    case 100:
        return "Red";
    case 101:
        return "Green";
    case 102:
        return "Blue";
    case 103:
        return "Grey";
    case 104:
        return "Alpha";
    case 105:
        return "RA";
    case 106:
        return "GA";
    case 107:
        return "BA";
    case 108:
        return "GrA";
    case 113:
    case 116:
    case 119:
        return "Hue";
    case 114:
    case 117:
    case 120:
        return "Sat";
    case 115:
        return "Int";
    case 118:
        return "Lht";
    case 121:
        return "Val";
    case 122:
        return "HSI";
    case 123:
        return "HSL";
    case 124:
        return "HSV";
    case 125:
        return "HSIA";
    case 126:
        return "HSLA";
    case 127:
        return "HSVA";
    default:
        return "";
    }
}

} // namespace VORT::Container::ValueConversions
