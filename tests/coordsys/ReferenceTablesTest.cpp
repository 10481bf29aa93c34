/*
 * Pins the built-in coordinate reference tables to literal row counts, codes, names and numbers,
 * so that an edit to a table shows up here. Lookups by code mostly reuse a record that already
 * holds another row, which makes a failed or partial overwrite visible. Further checks tie the
 * tables together: the ellipsoid code of a datum and the target of an alias row must themselves
 * resolve, except for datum aliases that carry -1. The ellipsoid, datum and projection tests also
 * expect the registered lists to be empty, so they rely on no other test in the process leaving
 * rows there.
 */
#include "coordsys/ReferenceTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

TEST(EllipsoidTable, Lookups)
{
    ASSERT_EQ(BuiltInEllipsoidTable().size(), 59u);
    EXPECT_TRUE(RegisteredEllipsoids().empty());
    std::set<int> codes;
    for (const auto& e : BuiltInEllipsoidTable())
        EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    // No duplicates, a lowest code of -1, a highest of 57 and 59 codes in total together prove
    // that the codes have no gap: 57 - (-1) + 1 = 59.
    EXPECT_EQ(*codes.begin(), -1);
    EXPECT_EQ(*codes.rbegin(), 57);
    EXPECT_EQ(codes.size(), 59u);

    // Code 58 is one past the highest code and fails, while -1 is a real row and succeeds. Both
    // leave the same values behind, so only the return value tells them apart. An inverse
    // flattening of 0 goes with a sphere, as for code 12.
    struct Case
    {
        int code;
        bool found;
        const char* name;
        double a;
        double inv;
    } cases[] = {
        {28, true, "WGS 84", 6378137.0, 298.257223563},
        {29, true, "WGS 84 (TESSARY Datum 0)", 6378137.01, 298.257223563},
        {12, true, "Sphere", 6370997.0, 0.0},
        {13, true, "Airy 1930 (modified for Ireland 1965", 6377340.189, 299.3249646},
        {8, true, "Clarke 1866 (modified for Michigan)", 6378450.047484481, 294.9786982},
        {58, false, "Undefined", 6378137.0, 0.0},
        {-1, true, "Undefined", 6378137.0, 0.0},
    };
    for (const auto& c : cases)
    {
        EllipsoidInfo e;
        // Code 0 fills the record first, so the cases that end as Undefined prove that the old
        // row's values are overwritten.
        e.FromCode(0);
        EXPECT_EQ(e.FromCode(c.code), c.found) << c.code;
        EXPECT_EQ(e.name, c.name);
        // The comparison has no tolerance, which keeps 6378137.01 of code 29 apart from 6378137.0
        // of code 28.
        EXPECT_EQ(e.semiMajorAxis, c.a);
        EXPECT_EQ(e.inverseFlattening, c.inv);
        // A failed lookup stores -1 and not the code that was asked for: after FromCode(58) the
        // record holds -1.
        EXPECT_EQ(e.code, c.found ? c.code : -1);
    }
}

TEST(DatumTable, Lookups)
{
    auto table = BuiltInDatumTable();
    ASSERT_EQ(table.size(), 205u);
    EXPECT_TRUE(RegisteredDatums().empty());
    // Position and code differ here, index 106 against code 104, so a datum has to be found by its
    // code and not by indexing the table.
    EXPECT_EQ(table[106].code, 104);
    EXPECT_EQ(table[106].name, "WGS_1984");
    // The last 28 rows carry consecutive codes: index 177 holds 1000 and index 204 holds 1027.
    // This makes 1028 the first code past the end, which is tried below.
    for (std::size_t i = 177; i < 205; ++i)
        EXPECT_EQ(table[i].code, 1000 + int(i) - 177);
    // Every ellipsoid a datum names is in the ellipsoid table.
    for (const auto& d : table)
    {
        EllipsoidInfo e;
        EXPECT_TRUE(e.FromCode(d.ellipsoidCode)) << d.code;
    }

    // One record serves the whole run of lookups, so each hit must also replace what the row
    // before it left.
    DatumInfo d;
    EXPECT_TRUE(d.FromCode(104));
    EXPECT_EQ(d.name, "WGS_1984");
    EXPECT_EQ(d.ellipsoidCode, 28);
    EXPECT_TRUE(d.FromCode(0));
    EXPECT_EQ(d.name, "");
    // Ellipsoid 29 is the one with the semi-major axis 6378137.01, not the plain WGS 84 of code
    // 28.
    EXPECT_EQ(d.ellipsoidCode, 29);
    EXPECT_TRUE(d.FromCode(74));
    EXPECT_EQ(d.name, "North_American_Datum_1983");
    EXPECT_TRUE(d.FromCode(91));
    EXPECT_EQ(d.name, "Schwarzeck");
    EXPECT_EQ(d.shiftX, 616);
    EXPECT_EQ(d.shiftY, 97);
    EXPECT_EQ(d.shiftZ, -251);
    // Names are not unique. Codes 91 and 159 are both Schwarzeck with different shifts, as 97 and
    // 1015 are both Tokyo, so only the code identifies a datum.
    EXPECT_TRUE(d.FromCode(159));
    EXPECT_EQ(d.name, "Schwarzeck");
    EXPECT_EQ(d.shiftX, 616.8);
    EXPECT_EQ(d.shiftY, 103.3);
    EXPECT_EQ(d.shiftZ, -256.9);
    EXPECT_TRUE(d.FromCode(1002));
    EXPECT_EQ(d.name, "NTF_Paris_Meridian");
    // Prime meridians are in degrees from Greenwich, positive to the east, so the -17.67 of code
    // 1020 lies to the west.
    EXPECT_EQ(d.primeMeridian, 2.337229166667);
    EXPECT_TRUE(d.FromCode(1020));
    EXPECT_EQ(d.primeMeridian, -17.666666666667);
    EXPECT_TRUE(d.FromCode(1025));
    EXPECT_EQ(d.shiftX, 485.014055);
    EXPECT_EQ(d.rotationZ, -4.10248899);
    EXPECT_TRUE(d.FromCode(1014));
    EXPECT_EQ(d.name, "Russia_SK95");
    EXPECT_EQ(d.rotationZ, -0.16);
    EXPECT_EQ(d.scale, -0.12);
    EXPECT_TRUE(d.FromCode(163));
    EXPECT_EQ(d.name, "Timbalai_1948_Everest 1968");
    EXPECT_TRUE(d.FromCode(97));
    EXPECT_EQ(d.name, "Tokyo");
    EXPECT_EQ(d.shiftX, -128);
    EXPECT_TRUE(d.FromCode(1015));
    EXPECT_EQ(d.name, "Tokyo");
    EXPECT_EQ(d.shiftX, -146.414);

    // 175 lies in a gap between codes that exist, and 1028 follows the last row. 9999 has no row
    // either, although a record can carry it after SetParameters.
    for (int missing : {175, 999, 9999, 99999, 1028})
    {
        DatumInfo m;
        m.FromCode(104);
        EXPECT_FALSE(m.FromCode(missing)) << missing;
        EXPECT_EQ(m.code, -1);
        EXPECT_EQ(m.name, "Undefined");
        // Ellipsoid code 0 is itself a row of the ellipsoid table, so it does not mark a failure;
        // the false result does.
        EXPECT_EQ(m.ellipsoidCode, 0);
        EXPECT_EQ(m.shiftX, 0);
        EXPECT_EQ(m.scale, 0);
        EXPECT_EQ(m.primeMeridian, 0);
    }
}

TEST(DatumTable, SetParametersAndName)
{
    DatumInfo d;
    d.FromCode(1000);
    // The order is code, ellipsoid, three shifts, three rotations, scale and prime meridian. The
    // values 1 to 8 all differ, so two swapped fields would be noticed.
    EXPECT_TRUE(d.SetParameters(9999, 10, 1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_EQ(d.code, 9999);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.ellipsoidCode, 10);
    EXPECT_EQ(d.shiftX, 1);
    EXPECT_EQ(d.shiftY, 2);
    EXPECT_EQ(d.shiftZ, 3);
    EXPECT_EQ(d.rotationX, 4);
    EXPECT_EQ(d.rotationY, 5);
    EXPECT_EQ(d.rotationZ, 6);
    EXPECT_EQ(d.scale, 7);
    EXPECT_EQ(d.primeMeridian, 8);
    // SetParameters takes no name, so the name is set in a step of its own, which must leave the
    // numbers as they are.
    d.SetName("Manual");
    EXPECT_EQ(d.name, "Manual");
    EXPECT_EQ(d.shiftZ, 3);
}

TEST(ProjectionTable, Lookups)
{
    ASSERT_EQ(BuiltInProjectionTable().size(), 38u);
    EXPECT_TRUE(RegisteredProjections().empty());
    // Packs the eleven flags into one string, so that a row's whole set is compared at once and a
    // mismatch is readable. For code 8, "11110001110" means datum, units, both origins, scale
    // factor and both false origins, but no parallels, azimuth or range.
    auto flags = [](const ProjectionInfo& p)
    {
        // The sum gives the digit 0 or 1 only while each flag is 0 or 1. The cast is needed
        // because braces do not allow narrowing from int to char.
        return std::string{char('0' + p.usesDatum),
                           char('0' + p.usesUnits),
                           char('0' + p.usesOriginLongitude),
                           char('0' + p.usesOriginLatitude),
                           char('0' + p.usesStandardParallel1),
                           char('0' + p.usesStandardParallel2),
                           char('0' + p.usesAzimuth),
                           char('0' + p.usesScaleFactor),
                           char('0' + p.usesFalseEasting),
                           char('0' + p.usesFalseNorthing),
                           char('0' + p.usesRange)};
    };
    // Codes are sparse: 999 has a row and 36 has none. As with ellipsoids, -1 is found and yet
    // reads the same as a failed lookup.
    struct Case
    {
        int code;
        bool found;
        const char* name;
        const char* flags;
    } cases[] = {
        {1, true, "Longitude/Latitude", "10000000000"},
        {0, true, "Non-earth", "01000000000"},
        {999, true, "Geocentric", "10000000000"},
        {8, true, "Transverse Mercator (also known as Gauss-Kruger)", "11110001110"},
        {35, true, "Rectified Skew Orthomorphic (RSO)", "11111011110"},
        {29, true, "Lambert Azimuthal Equal-Area", "11110000001"},
        {23, true, "Transverse Mercator (modified for Danish System 34/45 Bornholm", "11110001110"},
        {36, false, "Undefined", "00000000000"},
        {-1, true, "Undefined", "00000000000"},
    };
    for (const auto& c : cases)
    {
        ProjectionInfo p;
        p.FromCode(3);
        EXPECT_EQ(p.FromCode(c.code), c.found) << c.code;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(flags(p), c.flags) << c.code;
    }
}

TEST(EpsgNameTable, Rows)
{
    auto table = EpsgNameTable();
    ASSERT_EQ(table.size(), 1015u);
    EXPECT_EQ(table[0].code, 0);
    EXPECT_EQ(table[0].projectionName, "RAW");
    EXPECT_EQ(table[0].datumName, "RAW");
    // The entries point into table, which therefore has to outlive the map. Within a code they
    // keep the table's order, on which the name checks below depend.
    std::map<int, std::vector<const EpsgNameEntry*>> byCode;
    std::set<std::string> datumNames, projectionNames;
    for (const auto& e : table)
    {
        byCode[e.code].push_back(&e);
        datumNames.insert(e.datumName);
        projectionNames.insert(e.projectionName);
    }
    EXPECT_EQ(byCode[0].size(), 1u);
    EXPECT_EQ(byCode.size(), 979u);
    EXPECT_EQ(datumNames.size(), 77u);
    EXPECT_EQ(projectionNames.size(), 474u);
    // With 979 distinct codes and 36 of them doubled, 979 + 36 = 1015 accounts for the whole
    // table, so no code has three rows.
    EXPECT_EQ(std::count_if(byCode.begin(), byCode.end(), [](auto& kv) { return kv.second.size() == 2; }),
              36);
    EXPECT_EQ(table.back().code, 450011);
    // These codes exceed the largest signed 16-bit value, so the code field has to be wider than
    // that.
    EXPECT_EQ(std::count_if(byCode.begin(), byCode.end(), [](auto& kv) { return kv.first > 32767; }), 12);

    // Joins the names of a code's rows in table order, so the expected vectors also fix which row
    // comes first. Indexing the map would add an entry for an unknown code, so the counts above
    // are taken before this runs.
    auto names = [&](int code)
    {
        std::vector<std::string> out;
        for (auto* e : byCode[code])
            out.push_back(e->projectionName + "/" + e->datumName);
        return out;
    };
    // Two rows of one code can differ in the projection name (3107), the datum name (4207) or both
    // (26331).
    EXPECT_EQ(names(3107), (std::vector<std::string>{"L2SAUST/GDA94", "L2_PLSA/GDA94"}));
    EXPECT_EQ(names(4207), (std::vector<std::string>{"GEODETIC/LISBON", "GEODETIC/LISBOA"}));
    EXPECT_EQ(names(26331), (std::vector<std::string>{"NUTM31/MINAA", "NUTM31_MN/MINNA"}));
    EXPECT_EQ(names(20248), (std::vector<std::string>{"TMAMG48/AGD66", "SUTM48/AGD66"}));
    EXPECT_EQ(names(20358), (std::vector<std::string>{"TMAMG58/AGD84", "SUTM58/AGD84"}));
    EXPECT_EQ(names(28350), (std::vector<std::string>{"MGA50/GDA94", "SUTM50/GDA94"}));
    // The trailing space is part of the stored name, and an exact comparison without it would
    // fail.
    EXPECT_EQ(names(27039), (std::vector<std::string>{"NUTM39/NAHRWAN "}));
    EXPECT_EQ(names(340031), (std::vector<std::string>{"S34JFRX/S34JFRX"}));
    EXPECT_EQ(names(32201), (std::vector<std::string>{"NUTM1/WGS72DOD"}));
    EXPECT_EQ(names(32403), (std::vector<std::string>{"NUTM03/WGS72BE"}));
    EXPECT_EQ(names(32633), (std::vector<std::string>{"NUTM33/WGS84"}));
    EXPECT_EQ(names(20995), (std::vector<std::string>{"STMLO35/ARC1950"}));
    EXPECT_EQ(names(2994), (std::vector<std::string>{"LCC_OREGON/HARN"}));
    EXPECT_EQ(names(31700), (std::vector<std::string>{"ROS4270/PULKOVO"}));
    EXPECT_EQ(names(4326), (std::vector<std::string>{"GEODETIC/WGS84"}));
    EXPECT_EQ(names(32056), (std::vector<std::string>{"TMWY02FT/NAD27"}));
}

namespace
{
// The text fills its array, and everything after it is zero bytes.
template <std::size_t N> bool ZeroFilled(const char (&text)[N])
{
    // strnlen stops at N, so text without a terminator gives len == N and is rejected without
    // reading past the array. "AB" in an array of 5 gives 2, and bytes 2 to 4 must then be zero.
    std::size_t len = strnlen(text, N);
    if (len == N)
        return false;
    return std::all_of(text + len, text + N, [](char c) { return c == 0; });
}
} // namespace

TEST(AliasTables, Rows)
{
    int angleCount = 0;
    for (const auto& row : ProjectionTypeAliases)
    {
        EXPECT_TRUE(ZeroFilled(row.name));
        ASSERT_LE(row.parameterCount, 6);
        // Goes over the unused slots as well: with a parameterCount of 4, slots 0 to 3 need a
        // description and slots 4 to 9 must be blank.
        for (int i = 0; i < 10; ++i)
        {
            const auto& slot = row.parameters[i];
            EXPECT_TRUE(ZeroFilled(slot.description));
            if (i >= row.parameterCount)
            {
                EXPECT_EQ(slot.isAngle, 0);
                EXPECT_EQ(slot.description[0], 0);
            }
            else
            {
                EXPECT_NE(slot.description[0], 0);
                angleCount += slot.isAngle;
            }
        }
        ProjectionInfo p;
        EXPECT_TRUE(p.FromCode(row.projectionCode)) << row.name;
    }
    // These checks address rows by position, so an alias inserted ahead of them shifts the indices
    // used here.
    EXPECT_STREQ(ProjectionTypeAliases[13].name, "MERCATOR");
    EXPECT_EQ(ProjectionTypeAliases[13].projectionCode, 26);
    EXPECT_EQ(ProjectionTypeAliases[14].projectionCode, 10);
    EXPECT_STREQ(ProjectionTypeAliases[14].parameters[1].description, "latitude of true scale");
    EXPECT_STREQ(ProjectionTypeAliases[23].name, "UTM");
    EXPECT_EQ(ProjectionTypeAliases[23].parameterCount, 0);
    EXPECT_EQ(ProjectionTypeAliases[22].projectionCode, 8);
    EXPECT_STREQ(ProjectionTypeAliases[22].parameters[0].description, "scale factor at central meridian");
    EXPECT_EQ(ProjectionTypeAliases[22].parameters[0].isAngle, 0);
    EXPECT_STREQ(ProjectionTypeAliases[11].parameters[2].description, "latitude of center of projection");
    EXPECT_EQ(ProjectionTypeAliases[11].parameters[2].isAngle, 1);
    EXPECT_GT(angleCount, 0);

    // One name may stand for several datums. NAD27 has twelve rows, and the vector fixes both
    // their codes and their order in the table.
    std::vector<int> nad27;
    for (const auto& row : DatumNameAliases)
    {
        EXPECT_TRUE(ZeroFilled(row.name));
        if (std::string(row.name) == "NAD27")
            nad27.push_back(row.datumCode);
        // -1 means that the name leads to no datum, as in the NONE row, so there is nothing to
        // look up.
        if (row.datumCode != -1)
        {
            DatumInfo d;
            EXPECT_TRUE(d.FromCode(row.datumCode)) << row.name;
        }
    }
    EXPECT_EQ(nad27, (std::vector<int>{62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73}));
    EXPECT_STREQ(DatumNameAliases[52].name, "NONE");
    EXPECT_EQ(DatumNameAliases[52].datumCode, -1);
    EXPECT_STREQ(DatumNameAliases[2].name, "AGD84");
    EXPECT_EQ(DatumNameAliases[2].datumCode, 1006);

    for (const auto& row : EllipsoidNameAliases)
    {
        EXPECT_TRUE(ZeroFilled(row.name));
        EllipsoidInfo e;
        EXPECT_TRUE(e.FromCode(row.ellipsoidCode)) << row.name;
    }
    EXPECT_STREQ(EllipsoidNameAliases[0].name, "AIRY");
    EXPECT_STREQ(EllipsoidNameAliases[44].name, "WGS1984");
    EXPECT_EQ(EllipsoidNameAliases[44].ellipsoidCode, 28);
}
