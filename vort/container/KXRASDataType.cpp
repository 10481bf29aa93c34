/*
 * Answers what a data-type number is: its name, its width in bits and its family. One table holds
 * the facts, and an index built at compile time leads from a code to its row, so gaps in the
 * numbering need no rows. GetRasterDataTypeInfo checks the range and does the lookup; the other
 * functions go through it and only choose what to return for a number that is not a code.
 */
#include "vort/container/KXRASDataType.h"

#include <array>
#include <cstddef>

namespace
{

using C = KXRASDataClass;

// Rows may stand in any order, as lookups go through kIndex. If two rows carried the same code,
// the later one would win. Row numbers are kept in an int8_t, so the table can hold at most 128
// rows.
constexpr KXRASDataTypeInfo kTypes[] = {
    {0, "Undefined", 0, C::None},
    {1, "Undefined1", 0, C::None},
    {2, "Undefined2", 0, C::None},
    {10, "Int8A", 8, C::Integer},
    {11, "Int32A", 32, C::Integer},
    {20, "Bit1", 1, C::PackedBits},
    {21, "Bit2", 2, C::PackedBits},
    {22, "Bit4", 4, C::PackedBits},
    {30, "UInt8", 8, C::Unsigned},
    {31, "UInt16", 16, C::Unsigned},
    {32, "UInt32", 32, C::Unsigned},
    {33, "UInt64", 64, C::Unsigned},
    {40, "Int8", 8, C::Signed},
    {41, "Int16", 16, C::Signed},
    {42, "Int32", 32, C::Signed},
    {43, "Int64", 64, C::Signed},
    {44, "Int8B", 8, C::Signed},
    {50, "Real16", 16, C::Real},
    {51, "Real32", 32, C::Real},
    {52, "Real64", 64, C::Real},
    {53, "Real64B", 64, C::Real},
    {60, "ComplexInt16", 32, C::Complex},
    {61, "ComplexInt32", 64, C::Complex},
    {62, "ComplexReal32", 64, C::Complex},
    {63, "ComplexReal64", 128, C::Complex},
    {70, "Real64C", 64, C::DoubleTime},
    {71, "Time64", 64, C::DoubleTime},
    {80, "Text", 0, C::TextData},
    {81, "FixedText", 0, C::TextData},
    {82, "TextB", 0, C::TextData},
    {83, "Text16", 0, C::TextData},
    {84, "Text32", 0, C::TextData},
    {90, "Binary", 0, C::BinaryData},
    {91, "FixedBinary", 0, C::BinaryData},
    {100, "Red", 8, C::ColourChannel},
    {101, "Green", 8, C::ColourChannel},
    {102, "Blue", 8, C::ColourChannel},
    {103, "Grey", 8, C::ColourChannel},
    {104, "Alpha", 8, C::ColourChannel},
    {105, "RedAlpha", 16, C::ColourChannel},
    {106, "GreenAlpha", 16, C::ColourChannel},
    {107, "BlueAlpha", 16, C::ColourChannel},
    {108, "GreyAlpha", 16, C::ColourChannel},
    {109, "RGB", 24, C::ColourModel},
    {110, "RGBA", 32, C::ColourModel},
    {111, "PackedRGB", 24, C::ColourModel},
    {112, "PackedRGBA", 32, C::ColourModel},
    {113, "HsiHue", 8, C::ColourChannel},
    {114, "HsiSaturation", 8, C::ColourChannel},
    {115, "HsiIntensity", 8, C::ColourChannel},
    {116, "HslHue", 8, C::ColourChannel},
    {117, "HslSaturation", 8, C::ColourChannel},
    {118, "HslLightness", 8, C::ColourChannel},
    {119, "HsvHue", 8, C::ColourChannel},
    {120, "HsvSaturation", 8, C::ColourChannel},
    {121, "HsvValue", 8, C::ColourChannel},
    {122, "HSI", 24, C::ColourModel},
    {123, "HSL", 24, C::ColourModel},
    {124, "HSV", 24, C::ColourModel},
    {125, "HSIA", 32, C::ColourModel},
    {126, "HSLA", 32, C::ColourModel},
    {127, "HSVA", 32, C::ColourModel},
};

// One above the highest code, 127. A row with a higher code needs a higher limit, or BuildIndex
// would write outside its array and the build would stop.
constexpr int32_t kCodeLimit = 128;

// Index into kTypes by code, -1 for the numbers that are not codes; built at compile time so that
// a lookup is one bounds check and two loads.
constexpr std::array<int8_t, kCodeLimit> BuildIndex()
{
    // Zero is a valid row number, so it cannot mark a gap; the loop replaces it with -1.
    std::array<int8_t, kCodeLimit> index{};
    for (auto& slot : index)
        slot = -1;
    // UInt8 stands in the ninth row, so index[30] becomes 8, while index[29] stays -1.
    for (std::size_t i = 0; i < sizeof(kTypes) / sizeof(kTypes[0]); ++i)
        index[static_cast<std::size_t>(kTypes[i].code)] = static_cast<int8_t>(i);
    return index;
}

constexpr std::array<int8_t, kCodeLimit> kIndex = BuildIndex();

} // namespace

const KXRASDataTypeInfo* GetRasterDataTypeInfo(int32_t code)
{
    // Has to come before the cast below, which would turn -1 into a huge index.
    if (code < 0 || code >= kCodeLimit)
        return nullptr;
    const int8_t slot = kIndex[static_cast<std::size_t>(code)];
    return slot < 0 ? nullptr : &kTypes[slot];
}

bool IsRasterDataType(int32_t code)
{
    return GetRasterDataTypeInfo(code) != nullptr;
}

uint32_t GetRasterDataTypeBitCount(int32_t code)
{
    // Bits rather than bytes, because packed types are narrower than a byte: Bit4 gives 4, which
    // divided by 8 is 0 bytes.
    const KXRASDataTypeInfo* info = GetRasterDataTypeInfo(code);
    return info == nullptr ? 0 : info->bits;
}

const char* GetRasterDataTypeName(int32_t code)
{
    const KXRASDataTypeInfo* info = GetRasterDataTypeInfo(code);
    return info == nullptr ? "" : info->name;
}

KXRASDataClass GetRasterDataTypeClass(int32_t code)
{
    // Code 0 gives None, while 3, which has no row, gives NotACode.
    const KXRASDataTypeInfo* info = GetRasterDataTypeInfo(code);
    return info == nullptr ? KXRASDataClass::NotACode : info->dataClass;
}
