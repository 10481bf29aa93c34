#pragma once

#include <cstdint>

// Cell and value data-type codes shared by the host records, the typed values and the file
// writers. The enumeration is unscoped inside its own namespace so that a code converts to its
// 32-bit number where records store it, while the enumerators stay out of the global namespace:
// they are written KXRASDataType::Real64.
namespace KXRASDataTypes
{
enum KXRASDataType : int32_t
{
    Undefined = 0,
    Undefined1 = 1,
    Undefined2 = 2,
    Int8A = 10,
    Int32A = 11,
    Bit1 = 20,
    Bit2 = 21,
    Bit4 = 22,
    UInt8 = 30,
    UInt16 = 31,
    UInt32 = 32,
    UInt64 = 33,
    Int8 = 40,
    Int16 = 41,
    Int32 = 42,
    Int64 = 43,
    Int8B = 44,
    Real16 = 50,
    Real32 = 51,
    Real64 = 52,
    Real64B = 53,
    ComplexInt16 = 60,
    ComplexInt32 = 61,
    ComplexReal32 = 62,
    ComplexReal64 = 63,
    Real64C = 70,
    Time64 = 71,
    Text = 80,
    FixedText = 81,
    TextB = 82,
    Text16 = 83,
    Text32 = 84,
    Binary = 90,
    FixedBinary = 91,
    Red = 100,
    Green = 101,
    Blue = 102,
    Grey = 103,
    Alpha = 104,
    RedAlpha = 105,
    GreenAlpha = 106,
    BlueAlpha = 107,
    GreyAlpha = 108,
    RGB = 109,
    RGBA = 110,
    PackedRGB = 111,
    PackedRGBA = 112,
    HsiHue = 113,
    HsiSaturation = 114,
    HsiIntensity = 115,
    HslHue = 116,
    HslSaturation = 117,
    HslLightness = 118,
    HsvHue = 119,
    HsvSaturation = 120,
    HsvValue = 121,
    HSI = 122,
    HSL = 123,
    HSV = 124,
    HSIA = 125,
    HSLA = 126,
    HSVA = 127,
};
} // namespace KXRASDataTypes

using KXRASDataTypes::KXRASDataType;

// Family of a data-type code.
enum class KXRASDataClass : int32_t
{
    NotACode = -1,
    None = 0,           // 0-2: no value
    Integer = 1,        // 10-11: further signed integer codes
    PackedBits = 2,     // 20-22
    Unsigned = 3,       // 30-33
    Signed = 4,         // 40-44
    Real = 5,           // 50-53
    Complex = 6,        // 60-63
    DoubleTime = 7,     // 70-71
    TextData = 8,       // 80-84
    BinaryData = 9,     // 90-91
    ColourChannel = 10, // 100-108, 113-121
    ColourModel = 11,   // 109-112, 122-127
};

struct KXRASDataTypeInfo
{
    int32_t code;
    const char* name; // the enumerator's name
    uint32_t bits;    // GetRasterDataTypeBitCount
    KXRASDataClass dataClass;
};

// True for the numbers 0-127 that are data-type codes.
bool IsRasterDataType(int32_t code);

// Bits per value; 0 for codes 0-2, the texts and byte strings, and numbers that are not codes.
uint32_t GetRasterDataTypeBitCount(int32_t code);

// Name, width and family of a code; null for a number that is not a code.
const KXRASDataTypeInfo* GetRasterDataTypeInfo(int32_t code);

// Name of a code, or the empty text for a number that is not one.
const char* GetRasterDataTypeName(int32_t code);

KXRASDataClass GetRasterDataTypeClass(int32_t code);

// Texts and byte strings whose length travels with the value (80, 82, 83, 84, 90).
constexpr bool IsVariableLengthDataType(int32_t code)
{
    return code == 80 || code == 82 || code == 83 || code == 84 || code == 90;
}

// Texts and byte strings of any kind (80-84, 90, 91): their byte length is given with the value.
constexpr bool IsSizedByValueDataType(int32_t code)
{
    return (code >= 80 && code <= 84) || code == 90 || code == 91;
}
