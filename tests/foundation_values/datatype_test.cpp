/*
 * Checks the table that maps raster data type codes to a bit count, a name and a class. A sample
 * of codes is compared field by field, a set of numbers outside the table must give the neutral
 * answers, and a walk from 0 to 127 counts the entries and looks for repeated names. Adding or
 * removing a code means updating the expected count.
 */
#include <gtest/gtest.h>

#include "vort/container/KXRASDataType.h"

#include <set>
#include <string>

namespace
{

TEST(KXRASDataTypeTable, BitCountsOfEveryCode)
{
    // Complex types count both parts, so ComplexInt16 has 32 bits. Text and binary codes have 0
    // because their elements have no size given by the code alone, and so have the undefined ones.
    struct
    {
        int32_t code;
        uint32_t bits;
        const char* name;
        KXRASDataClass cls;
    } cases[] = {
        {0, 0, "Undefined", KXRASDataClass::None},
        {2, 0, "Undefined2", KXRASDataClass::None},
        {10, 8, "Int8A", KXRASDataClass::Integer},
        {11, 32, "Int32A", KXRASDataClass::Integer},
        {20, 1, "Bit1", KXRASDataClass::PackedBits},
        {21, 2, "Bit2", KXRASDataClass::PackedBits},
        {22, 4, "Bit4", KXRASDataClass::PackedBits},
        {33, 64, "UInt64", KXRASDataClass::Unsigned},
        {44, 8, "Int8B", KXRASDataClass::Signed},
        {50, 16, "Real16", KXRASDataClass::Real},
        {60, 32, "ComplexInt16", KXRASDataClass::Complex},
        {62, 64, "ComplexReal32", KXRASDataClass::Complex},
        {63, 128, "ComplexReal64", KXRASDataClass::Complex},
        {71, 64, "Time64", KXRASDataClass::DoubleTime},
        {80, 0, "Text", KXRASDataClass::TextData},
        {84, 0, "Text32", KXRASDataClass::TextData},
        {90, 0, "Binary", KXRASDataClass::BinaryData},
        {91, 0, "FixedBinary", KXRASDataClass::BinaryData},
        {105, 16, "RedAlpha", KXRASDataClass::ColourChannel},
        {109, 24, "RGB", KXRASDataClass::ColourModel},
        {112, 32, "PackedRGBA", KXRASDataClass::ColourModel},
        {121, 8, "HsvValue", KXRASDataClass::ColourChannel},
        {124, 24, "HSV", KXRASDataClass::ColourModel},
        {127, 32, "HSVA", KXRASDataClass::ColourModel},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(IsRasterDataType(c.code)) << c.code;
        EXPECT_EQ(GetRasterDataTypeBitCount(c.code), c.bits) << c.code;
        EXPECT_STREQ(GetRasterDataTypeName(c.code), c.name) << c.code;
        EXPECT_EQ(GetRasterDataTypeClass(c.code), c.cls) << c.code;
    }
}

TEST(KXRASDataTypeTable, NumbersThatAreNotCodes)
{
    // Most of these sit at the edges of gaps in the numbering, such as 3 and 9 between codes 2 and
    // 10. The negative and extreme values would index far outside a table if the lookup did not
    // check its range.
    for (int32_t code :
         {-1, 3, 9, 12, 19, 23, 29, 34, 45, 54, 64, 72, 79, 85, 89, 92, 99, 128, 255, INT32_MIN, INT32_MAX})
    {
        EXPECT_FALSE(IsRasterDataType(code)) << code;
        EXPECT_EQ(GetRasterDataTypeBitCount(code), 0u) << code;
        EXPECT_EQ(GetRasterDataTypeInfo(code), nullptr) << code;
        // The name is an empty string and not null, so it can be printed without a check.
        EXPECT_STREQ(GetRasterDataTypeName(code), "");
        EXPECT_EQ(GetRasterDataTypeClass(code), KXRASDataClass::NotACode);
    }
}

TEST(KXRASDataTypeTable, SixtyTwoCodesEachOnce)
{
    std::set<std::string> names;
    int count = 0;
    for (int32_t code = 0; code < 128; ++code)
    {
        const KXRASDataTypeInfo* info = GetRasterDataTypeInfo(code);
        if (info == nullptr)
            continue;
        ++count;
        // Ties each entry to its own number, so an entry placed under the wrong code fails.
        EXPECT_EQ(info->code, code);
        // The insertion reports false for a name already in the set, which exposes two codes
        // sharing one.
        EXPECT_TRUE(names.insert(info->name).second) << info->name;
    }
    EXPECT_EQ(count, 62);
    EXPECT_EQ(static_cast<int32_t>(KXRASDataType::HSVA), 127);
    EXPECT_EQ(static_cast<int32_t>(KXRASDataType::Time64), 71);
}

} // namespace
