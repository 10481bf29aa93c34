/*
 * Checks the unit table and the ways to read it: by code, by name or abbreviation, and as a
 * conversion factor. Lookups take the first matching row, with built-in rows ahead of registered
 * ones, and a miss resets the record to the undefined unit. The registered list is shared by the
 * whole process, so the test that adds rows empties it again. The last test loads the processing
 * library at run time and calls its exported unit check through the symbol name.
 */
#include "coordsys/Units.h"
#include "processing/exports/UnitExports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <string>

namespace
{
// Expects the state that a failed lookup leaves. It equals row 0 of the table, so the record alone
// does not show whether code -1 was found or another code was missed.
void ExpectUndefined(const UnitInfo& u)
{
    EXPECT_EQ(u.code, -1);
    EXPECT_EQ(u.name, "Undefined");
    EXPECT_EQ(u.abbreviation, "raw");
    EXPECT_EQ(u.category, 0);
    EXPECT_EQ(u.subUnitCount, 1);
    EXPECT_EQ(u.factor, 1.0);
}
} // namespace

TEST(UnitTable, RowsAndCodes)
{
    auto table = BuiltInUnitTable();
    ASSERT_EQ(table.size(), 68u);
    ExpectUndefined(table[0]);
    EXPECT_EQ(table[8].name, "meters");
    EXPECT_EQ(table[57].name, "metres");
    // The count does not fit in 32 bits, so both the field and the literal have to be 64 bits
    // wide.
    EXPECT_EQ(table[25].subUnitCount, 31556925993600LL);
    EXPECT_TRUE(RegisteredUnits().empty());

    // Angular factors are arc lengths on a sphere of radius 6378100 m, computed in these forms.
    const double pi = std::acos(-1.0);
    EXPECT_EQ(table[14].factor, 6378100 * pi / 180);
    EXPECT_EQ(table[15].factor, 6378100 * pi / 10800);
    EXPECT_EQ(table[16].factor, 6378100 * pi / 648000);
    EXPECT_EQ(table[17].factor, 6378100 * pi / 648000000);
    // The form of the expression matters: dividing the degree factor by 3600 rounds at other steps
    // than 6378100 * pi / 648000 and ends in a different double.
    EXPECT_NE(table[16].factor, table[14].factor / 3600);
    EXPECT_EQ(table[14].factor, 111318.84502145034);

    // Codes present: -1, 0-9, 30-32, 64-67, 100-107, 128-138, 140-156; the rest are missing.
    for (int code = -1; code <= 160; ++code)
    {
        bool present = code <= 9 || (code >= 30 && code <= 32) || (code >= 64 && code <= 67) ||
                       (code >= 100 && code <= 107) || (code >= 128 && code <= 138) ||
                       (code >= 140 && code <= 156);
        UnitInfo u;
        EXPECT_EQ(u.FromCode(code), present) << code;
        if (present)
            EXPECT_EQ(u.code, code);
        else
            ExpectUndefined(u);
    }
}

TEST(UnitTable, FromCodeTakesTheFirstRow)
{
    // Rows may share a code, and then table order decides: code 7 yields meters from row 8, not
    // metres from row 57.
    struct Case
    {
        int code;
        const char* name;
    } cases[] = {
        {7, "meters"}, {1, "kilometers"}, {64, "degree"}, {140, "Erlangs"}, {137, "Erlangs / hr /sq km"}};
    for (const auto& c : cases)
    {
        UnitInfo u;
        EXPECT_TRUE(u.FromCode(c.code));
        EXPECT_EQ(u.name, c.name);
        EXPECT_EQ(u.GetName(), c.name);
    }
    UnitInfo u;
    EXPECT_TRUE(u.FromCode(-1));
    ExpectUndefined(u);
    // Loading meters before each miss makes the reset visible. Codes 10 and 139 lie just past the
    // runs 0-9 and 128-138.
    u.FromCode(7);
    EXPECT_FALSE(u.FromCode(10));
    ExpectUndefined(u);
    u.FromCode(7);
    EXPECT_FALSE(u.FromCode(139));
    ExpectUndefined(u);
}

TEST(UnitTable, FromName)
{
    // Case is ignored, and a name or an abbreviation matches. Enclosing quotes are dropped but
    // blanks are not. Digits are read as a code, so 007 finds 7, while -1 is not accepted as one.
    // A name selects its own row, so metres keeps its spelling where 7 gives meters.
    struct Case
    {
        std::string text;
        bool found;
        int code;
        const char* name;
    } cases[] = {
        {"metres", true, 7, "metres"},
        {"M", true, 7, "meters"},
        {"'ft'", true, 3, "feet"},
        {"\"ft\"", true, 3, "feet"},
        {"7", true, 7, "meters"},
        {"007", true, 7, "meters"},
        {"-1", false, -1, "Undefined"},
        {" m", false, -1, "Undefined"},
        {"m ", false, -1, "Undefined"},
        {"", false, -1, "Undefined"},
        {"undefined", true, -1, "Undefined"},
        {"RAW", true, -1, "Undefined"},
        {"99999999999", false, -1, "Undefined"}, // saturates to 2147483647, which no row holds
        {"Erlang", true, 140, "Erlang"},
        {"er", true, 140, "Erlangs"},
        {"Survey FT", true, 8, "US survey feet"},
        {"degrees", true, 64, "degrees"},
        {"DEG", true, 64, "degree"},
        {"10", false, -1, "Undefined"},
        {"\"\"", false, -1, "Undefined"},
    };
    for (const auto& c : cases)
    {
        UnitInfo u;
        u.FromCode(5);
        EXPECT_EQ(u.FromName(c.text), c.found) << c.text;
        EXPECT_EQ(u.code, c.code) << c.text;
        EXPECT_EQ(u.name, c.name) << c.text;
    }
}

TEST(UnitTable, Factors)
{
    EXPECT_EQ(UnitInfo::GetFactor(64), 111318.84502145034);
    // An unknown code yields 1.0, so that result does not prove that the unit exists.
    EXPECT_EQ(UnitInfo::GetFactor(999), 1.0);
    EXPECT_EQ(UnitInfo::GetFactor(8), 0.3048006);
    // The result is the first unit's factor over the second's, here 0.3048 / 1. An unknown code
    // counts as 1, which makes 1 to 500 equal 1000 / 1.
    EXPECT_EQ(UnitInfo::GetConversionFactor(3, 7), 0.3048);
    EXPECT_EQ(UnitInfo::GetConversionFactor(7, 3), 1 / 0.3048);
    EXPECT_EQ(UnitInfo::GetConversionFactor(1, 500), 1000.0);
    EXPECT_EQ(UnitInfo::GetConversionFactor(100, 7), 1.0);
    // The quotient may be off from the literal in its last bits, hence the comparison that allows
    // for rounding.
    EXPECT_DOUBLE_EQ(UnitInfo::GetConversionFactor(0, 1), 1.609344);
}

TEST(UnitTable, RegisteredRowsComeAfterBuiltInRows)
{
    RegisteredUnits().push_back(UnitInfo(500, "furlongs", "fur", 0, 1, 201.168));
    // Reuses the built-in code 7 to show that a registered row cannot replace a built-in one.
    RegisteredUnits().push_back(UnitInfo(7, "shadow metres", "sm", 0, 1, 2.0));
    UnitInfo u;
    EXPECT_TRUE(u.FromCode(500));
    EXPECT_EQ(u.name, "furlongs");
    EXPECT_TRUE(u.FromName("FUR"));
    EXPECT_EQ(u.code, 500);
    EXPECT_TRUE(u.FromCode(7));
    EXPECT_EQ(u.name, "meters");
    // The factor by code looks at built-in rows only; the conversion factor uses the full lookup.
    EXPECT_EQ(UnitInfo::GetFactor(500), 1.0);
    EXPECT_EQ(UnitInfo::GetConversionFactor(500, 7), 201.168);
    // RowsAndCodes expects this list to be empty. The checks above do not leave the test when they
    // fail, so this line is still reached.
    RegisteredUnits().clear();
}

TEST(UnitTable, RecordsCopyAsValues)
{
    UnitInfo a;
    a.FromCode(67);
    UnitInfo b(a);
    // Assigning through a reference makes this a self-assignment, which must leave the strings
    // intact, without the compiler warning that b = b can raise.
    UnitInfo& same = b;
    b = same;
    EXPECT_EQ(b.code, 67);
    EXPECT_EQ(b.name, "milliarcsecond");
    EXPECT_EQ(b.abbreviation, "mas");
    EXPECT_EQ(b.category, 3);
    EXPECT_EQ(b.subUnitCount, 1);
    EXPECT_EQ(b.factor, a.factor);
}

TEST(UnitTable, IsValidUnitIsExportedFromTheProcessingLibrary)
{
    std::string path = std::string(KX_BIN_DIR) + "/libKXRasterProcessing.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Fn = bool (*)(Tarno::KXUNIT);
    // The mangled name encodes the namespace, the function and its parameter type, so a change to
    // any of them makes the lookup return null.
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "_ZN5Tarno11IsValidUnitENS_6KXUNITE"));
    ASSERT_NE(fn, nullptr) << dlerror();
    EXPECT_TRUE(fn(Tarno::KXUNIT(0)));
    EXPECT_TRUE(fn(Tarno::KXUNIT(37)));
    EXPECT_FALSE(fn(Tarno::KXUNIT(38)));
    // 0 and 37 are accepted and 38 is the first value past them. The low 16 bits of -1 are all
    // set, which is not a valid unit either.
    EXPECT_FALSE(fn(Tarno::KXUNIT(-1)));
    // Only the low 16 bits count.
    EXPECT_TRUE(fn(Tarno::KXUNIT(65536 + 5)));
    // fn points into the library, so it must not be called after this.
    dlclose(lib);
}
