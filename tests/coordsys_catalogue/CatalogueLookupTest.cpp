// Selecting catalogue rows by index and by code, reading the catalogue form, and finding the
// code of a description by its parameters.

#include "coordsys/CoordSysDef.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"

#include "ExpectedFoundCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{

// A failed selection has to leave a description in its default state. Here "no code" is -1 and not
// 0, because 0 is a value that a selected row can report (row 194 does).
void ExpectReset(const CoordSysDef& def)
{
    EXPECT_FALSE(def.valid);
    EXPECT_EQ(def.epsgCode, -1);
    EXPECT_TRUE(def.displayName.empty());
    EXPECT_TRUE(def.entry.category.empty());
    EXPECT_TRUE(def.entry.name.empty());
    EXPECT_TRUE(def.entry.parameters.empty());
    EXPECT_EQ(def.projection.info.code, -1);
}

// Registered rows live for one test only.
struct RegisteredRowsGuard
{
    // Runs also when an ASSERT macro returns early from the test, so rows added by one test cannot
    // shift the indexes or answer the code searches of the next. It empties the whole registered
    // list, not just the rows the test added.
    ~RegisteredRowsGuard() { RegisteredCoordSysEntries().clear(); }
};

} // namespace

TEST(CoordSysCatalogueLookup, EveryRowParsesAndRowZeroDoesNot)
{
    CoordSysDef def;
    std::map<int, int> datumForms;
    std::set<int> datumCodes;
    int plainDatumRows = 0;
    int bounded = 0;
    int affine = 0;
    std::map<int, int> unitRows;
    // Starts at 1 because row 0 is expected to be refused, which the end of the test checks. One
    // description is reused throughout, so anything left over from the row before would show up in
    // the comparisons or the tallies.
    for (std::uint64_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        ASSERT_TRUE(def.SetFromCatalogueIndex(i)) << i << ": " << CoordSysCatalogue()[i].parameters;
        ASSERT_TRUE(def.valid);
        EXPECT_EQ(def.entry.parameters, CoordSysCatalogue()[i].parameters);
        EXPECT_EQ(def.displayName, CoordSysCatalogue()[i].name);
        // Adds a bool as 0 or 1, so the sum is the number of rows with bounds.
        bounded += def.projection.hasBounds;
        affine += def.projection.hasAffine;
        if (def.projection.info.usesDatum)
        {
            // Codes 999 and 9999 mean that the datum's parameters are written in the row itself,
            // so rows sharing such a code may still have different datums. They are tallied apart
            // to keep them out of the set of distinct datum codes.
            if (def.datum.code == 999 || def.datum.code == 9999)
                ++datumForms[def.datum.code];
            else
            {
                ++plainDatumRows;
                datumCodes.insert(def.datum.code);
            }
        }
        // Projections 1 and 999 are expected to have a fixed unit, 64 and 7 respectively. Counting
        // them with the others would hide how many rows use each unit, so they are checked
        // directly instead.
        const int projectionCode = def.projection.info.code;
        if (projectionCode != 1 && projectionCode != 999)
            ++unitRows[def.units.code];
        else
            EXPECT_EQ(def.units.code, projectionCode == 1 ? 64 : 7) << i;
    }
    EXPECT_EQ(bounded, 112);
    EXPECT_EQ(affine, 1);
    // These tallies must add up: 16 + 50 inline and 2069 plain give 2135 rows that use a datum,
    // out of the 2148 selectable ones. Adding or changing a catalogue row means updating each
    // total it touches.
    EXPECT_EQ(datumForms, (std::map<int, int>{{999, 16}, {9999, 50}}));
    EXPECT_EQ(plainDatumRows, 2069);
    EXPECT_EQ(datumCodes.size(), 189u);
    // As listed 1650 rows are in metres and 253 in US survey feet; row 1049 is stored in US survey
    // feet, as its code is defined.
    EXPECT_EQ(unitRows, (std::map<int, int>{{0, 19},
                                            {1, 6},
                                            {2, 1},
                                            {3, 14},
                                            {4, 3},
                                            {5, 1},
                                            {6, 1},
                                            {7, 1649},
                                            {8, 254},
                                            {9, 1},
                                            {30, 1},
                                            {31, 1},
                                            {32, 1}}));

    // The description still holds the last row of the loop here, so the check below shows that a
    // refused index clears old contents and does not merely report false.
    EXPECT_FALSE(def.SetFromCatalogueIndex(0));
    ExpectReset(def);
}

TEST(CoordSysCatalogueLookup, IndexSpace)
{
    RegisteredRowsGuard guard;
    CoordSysDef def;
    // The last built-in row. Its 999 is a projection code and has nothing to do with datum code
    // 999.
    ASSERT_TRUE(def.SetFromCatalogueIndex(2148));
    EXPECT_EQ(def.displayName, "Geocentric (WGS84)");
    EXPECT_EQ(def.projection.info.code, 999);
    EXPECT_EQ(def.units.code, 7);
    EXPECT_EQ(def.linearUnits.code, 7);
    // The values sit on the edges: 2149 is one past the last built-in row, 9999 and 10000 lie on
    // either side of where registered rows begin, and ~0 is the largest index, where careless
    // arithmetic would wrap. Index 10000 fails only because nothing is registered yet.
    for (std::uint64_t index : {2149ull, 5000ull, 9999ull, 10000ull, 10001ull, ~0ull})
    {
        EXPECT_FALSE(def.SetFromCatalogueIndex(index)) << index;
        ExpectReset(def);
    }

    // Registered rows are selected by 10000 plus their position in the list, so this one becomes
    // 10000 and the next 10001. The code 990001 is read from the "\p" part of the name.
    RegisteredCoordSysEntries().emplace_back("Registered", "Own zone\\p990001", " 8, 104, 7, 9, 0, 1, 0, 0");
    RegisteredCoordSysEntries().emplace_back("Registered", "Broken", " 8, 104, 7, 9, 0, 1, 0");
    ASSERT_TRUE(def.SetFromCatalogueIndex(10000));
    EXPECT_EQ(def.epsgCode, 990001);
    EXPECT_EQ(def.entry.category, "Registered");
    // Row 10001 exists but is one field short, so it is refused while being read; 10002 is refused
    // because the list ends before it. A broken row keeps its position.
    EXPECT_FALSE(def.SetFromCatalogueIndex(10001));
    ExpectReset(def);
    EXPECT_FALSE(def.SetFromCatalogueIndex(10002));
}

TEST(CoordSysCatalogueLookup, SelectedRowsCarryTheirUnitsAndCodes)
{
    CoordSysDef def;
    ASSERT_TRUE(def.SetFromCatalogueIndex(121));
    EXPECT_EQ(def.projection.info.code, 1);
    EXPECT_EQ(def.datum.code, 104);
    EXPECT_EQ(def.units.code, 64);
    // A longitude/latitude row has the angular unit 64 in units, while linearUnits still holds
    // metres. Code that needs a length unit must read linearUnits.
    EXPECT_EQ(def.linearUnits.code, 7);
    EXPECT_EQ(def.epsgCode, 4326);

    ASSERT_TRUE(def.SetFromCatalogueIndex(194)); // "Non-Earth (meters)": code 0 without "\p"
    EXPECT_EQ(def.epsgCode, 0);
    EXPECT_EQ(def.linearUnits.code, 7);
    ASSERT_TRUE(def.SetFromCatalogueIndex(186)); // "Non-Earth (US Survey feet)"
    EXPECT_EQ(def.epsgCode, -1);
    EXPECT_EQ(def.units.code, 8);
    EXPECT_EQ(def.linearUnits.code, 8);
    ASSERT_TRUE(def.SetFromCatalogueIndex(15)); // no code
    EXPECT_EQ(def.epsgCode, -1);

    ASSERT_TRUE(def.SetFromCatalogueIndex(933)); // six-digit code read whole
    EXPECT_EQ(def.epsgCode, 102067);

    ASSERT_TRUE(def.SetFromCatalogueIndex(294)); // projection 29 with the affine part
    EXPECT_EQ(def.projection.info.code, 29);
    EXPECT_TRUE(def.projection.hasAffine);
    EXPECT_FALSE(def.projection.hasBounds);
    EXPECT_EQ(def.projection.range, 180);
    EXPECT_EQ(def.affineUnits.code, 7);
    // The six affine values are stored row by row, so elements 2 and 5 are the x and y offsets: 1,
    // 0, 4321000, 0, 1, 3210000.
    EXPECT_EQ(def.projection.affine[2], 4321000);
    EXPECT_EQ(def.projection.affine[5], 3210000);

    ASSERT_TRUE(def.SetFromCatalogueIndex(414)); // inline 9999 datum
    EXPECT_EQ(def.datum.code, 9999);
    EXPECT_EQ(def.datum.ellipsoidCode, 10);
    EXPECT_EQ(def.datum.shiftX, 575);
    // The comparison of doubles is exact on purpose: the number read from the text must be the
    // same double the compiler makes of the literal.
    EXPECT_EQ(def.datum.rotationZ, -5.2);
    EXPECT_EQ(def.datum.scale, 2.5);
    EXPECT_EQ(def.units.code, 7);
    EXPECT_EQ(def.projection.originLongitude, 10.3333333);

    ASSERT_TRUE(def.SetFromCatalogueIndex(397)); // longitude/latitude with bounds
    EXPECT_EQ(def.projection.info.code, 1);
    EXPECT_TRUE(def.projection.hasBounds);
    EXPECT_EQ(def.projection.boundsMinX, 138);
    EXPECT_EQ(def.projection.boundsMaxY, -27.333333333);

    ASSERT_TRUE(def.SetFromCatalogueIndex(1694)); // oblique Mercator
    EXPECT_EQ(def.projection.info.code, 7);
    EXPECT_EQ(def.projection.azimuth, -36.8698976458);
}

TEST(CoordSysCatalogueLookup, CatalogueForm)
{
    CoordSysDef def;
    // Read in order: projection 8, datum 999 with its ellipsoid 4 and three shifts, unit 7, origin
    // longitude -63, origin latitude 0, scale 0.9996, false easting 500000, false northing 0. The
    // inline datum moves the unit from the third field to the seventh.
    def.SetClause(" 8,999,4, 136.596, 248.148, -429.789,7,-63,0, 0.9996,500000,0", "");
    ASSERT_TRUE(def.valid);
    EXPECT_EQ(def.datum.code, 999);
    EXPECT_EQ(def.datum.name, "Manual");
    EXPECT_EQ(def.datum.ellipsoidCode, 4);
    EXPECT_EQ(def.datum.shiftZ, -429.789);
    EXPECT_EQ(def.units.code, 7);
    EXPECT_EQ(def.projection.falseEasting, 500000);

    CoordSysDef other;
    other.SetClause(" 8,999,4, 136.596, 248.148, -429.789,7,-63,0, 0.9996,500000", "");
    EXPECT_FALSE(other.valid); // a missing false northing
    other.SetClause(" 8,999,4, 136.596, 248.148, -429.789,7,-63,0, 0.9996,500000,0,1", "");
    EXPECT_FALSE(other.valid); // an extra item

    // Datum 99999 also brings its own ellipsoid: the two numbers after it are the semi-major axis
    // and the inverse flattening. The ellipsoid then reports code 999, while the datum keeps
    // 99999.
    other.SetClause("1, 99999, 6378137, 298.257223563, 0, 0, 0, 0, 0, 0, 0, 0", "");
    ASSERT_TRUE(other.valid);
    EXPECT_EQ(other.ellipsoid.code, 999);
    EXPECT_EQ(other.ellipsoid.name, "Manual");
    EXPECT_EQ(other.ellipsoid.semiMajorAxis, 6378137);
    EXPECT_EQ(other.datum.code, 99999);
    EXPECT_EQ(other.datum.name, "Manual");

    // A unit may be given by its symbol as well as by number; "m" ends up as code 7.
    other.SetClause("8, 104, m, 15, 0, 0.9996, 500000, 0", "");
    EXPECT_TRUE(other.valid);
    EXPECT_EQ(other.units.code, 7);
    other.SetClause("8, 104, -1, 15, 0, 0.9996, 500000, 0", "");
    EXPECT_FALSE(other.valid);
    other.SetClause("-1, 104", "");
    EXPECT_FALSE(other.valid);
    // Apart from the datum, this says the same as the accepted clause above, so the refusal comes
    // from the unknown code 12345.
    other.SetClause("8, 12345, 7, 15, 0, 0.9996, 500000, 0", "");
    EXPECT_FALSE(other.valid);
    other.SetClause("37, 104, 7", "");
    EXPECT_FALSE(other.valid);
    other.SetClause("", "");
    EXPECT_FALSE(other.valid);
    // The shortest accepted clause: projection 1 needs no unit field, and the unit becomes 64 by
    // itself.
    other.SetClause("1,104", "");
    EXPECT_TRUE(other.valid);
    EXPECT_EQ(other.epsgCode, -1);
    EXPECT_EQ(other.units.code, 64);

    // A row's text with one field added or removed no longer parses.
    const std::string utm = CoordSysCatalogue()[1452].parameters;
    other.SetClause(utm + ", 0", "");
    EXPECT_FALSE(other.valid);
    // Cutting at the last comma removes the field together with its separator, so this tests a
    // shorter list and not an empty last field.
    other.SetClause(utm.substr(0, utm.rfind(',')), "");
    EXPECT_FALSE(other.valid);
    // Longitude/latitude with bounds; the same text without the bounds marker has four fields too many.
    other.SetClause(" 2001, 12, 138, -44, 154.666666667, -27.333333333", "");
    EXPECT_TRUE(other.valid);
    other.SetClause(" 1, 12, 138, -44, 154.666666667, -27.333333333", "");
    EXPECT_FALSE(other.valid);
    // 3000 form: affine part, then bounds.
    other.SetClause("3029, 115, 7, 10, 52, 180, 7, 1, 0, 4321000, 0, 1, 3210000, 0, 1, 2, 3", "");
    // 3029 is 3000 + 29. After datum 115, unit 7, origin 10, 52 and range 180 come the affine unit
    // 7, six affine values and the bounds 0, 1, 2, 3, whose last number is the largest y.
    ASSERT_TRUE(other.valid);
    EXPECT_TRUE(other.projection.hasAffine);
    EXPECT_TRUE(other.projection.hasBounds);
    EXPECT_EQ(other.projection.boundsMaxY, 3);
}

TEST(CoordSysCatalogueLookup, SeparatorsAndBlanksMeanNothing)
{
    CoordSysDef spaced;
    CoordSysDef bare;
    ASSERT_TRUE(spaced.SetFromCatalogueIndex(829));
    bare.SetClause("3,104,7,-19,65,64.25,65.75,500000,500000", CoordSysCatalogue()[829].name);
    ASSERT_TRUE(bare.valid);
    // SetClause takes only the parameters and a name, so the category is copied over to keep it
    // from counting as a difference.
    bare.entry.category = spaced.entry.category;
    EXPECT_TRUE(spaced.IsEquivalent(bare));
    for (std::uint64_t index : {241ull, 417ull, 443ull, 584ull, 621ull, 623ull, 1079ull, 1245ull, 1251ull})
    {
        ASSERT_TRUE(spaced.SetFromCatalogueIndex(index)) << index;
        std::string compact;
        for (char c : CoordSysCatalogue()[index].parameters)
            if (c != ' ')
                compact += c;
        // SetClause builds on what the description held, so every text gets a fresh one.
        CoordSysDef fresh;
        fresh.SetClause(compact, CoordSysCatalogue()[index].name);
        fresh.entry.category = spaced.entry.category;
        EXPECT_TRUE(spaced.IsEquivalent(fresh)) << index;
    }
}

TEST(CoordSysCatalogueLookup, ByCodeTakesTheFirstRowThatCarriesIt)
{
    const std::map<int, std::uint64_t> expected = {
        {4326, 121},   {4709, 11},    {4149, 24},    {4314, 29},    {4183, 110},   {4240, 45},
        {4258, 132},   {4739, 42},    {4327, 1},     {3395, 200},   {41001, 201},  {3857, 215},
        {900913, 216}, {32631, 246},  {3111, 380},   {31277, 437},  {3035, 294},   {23032, 601},
        {2154, 682},   {25834, 679},  {27571, 692},  {2990, 720},   {28404, 629},  {2260, 2027},
        {32099, 1746}, {26729, 1692}, {32058, 1820}, {2508, 2085},  {2509, 2082},  {3152, 1175},
        {32635, 1235}, {102067, 933}, {5845, 1176},  {3333, 1075},  {25828, 1151}, {26929, 1821},
        {32740, 1531}, {32083, 1096}, {29903, 827},  {3799, 1063},  {4669, 953},   {2193, 1017},
        {26707, 1346}, {3097, 1438},  {2222, 1956},  {32161, 1916}, {32760, 1571},
    };
    CoordSysDef def;
    for (const auto& [code, index] : expected)
    {
        ASSERT_TRUE(def.SetFromCode(code)) << code;
        // The row is recognised by name and category, so two rows sharing both would not be told
        // apart here.
        EXPECT_EQ(def.entry.name, CoordSysCatalogue()[index].name) << code;
        EXPECT_EQ(def.entry.category, CoordSysCatalogue()[index].category) << code;
        EXPECT_EQ(def.epsgCode, code);
        EXPECT_TRUE(def.valid);
    }
    // Codes no row carries: code 0, the bare-backslash-free 4217, the gaps of the 1927 run.
    for (int code : {0, -1, 4217, 32004, 32032, 99999999})
    {
        // Zero must fail even though row 194 reports code 0 when selected by index, and -1 must
        // not match the rows that have no code.
        EXPECT_FALSE(def.SetFromCode(code)) << code;
        ExpectReset(def);
    }
}

TEST(CoordSysCatalogueLookup, ByCodeFallsBackToRegisteredRows)
{
    RegisteredRowsGuard guard;
    // The unreadable row comes first, so finding 990001 also shows that the search gets past it.
    RegisteredCoordSysEntries().emplace_back("Registered", "Broken\\p990002", "8, 104");
    RegisteredCoordSysEntries().emplace_back("Registered", "Own zone\\p990001", " 8, 104, 7, 9, 0, 1, 0, 0");
    // No code of its own: found through the code of the built-in row with its parameters.
    RegisteredCoordSysEntries().emplace_back("Registered", "Copy of UTM 33",
                                             "8, 104, 7, 15, 0, 0.9996, 500000, 0");
    CoordSysDef def;
    ASSERT_TRUE(def.SetFromCode(990001));
    EXPECT_EQ(def.displayName, "Own zone\\p990001");
    EXPECT_FALSE(def.SetFromCode(990002));
    ExpectReset(def);
    // 32633 is a built-in code: the built-in row wins.
    ASSERT_TRUE(def.SetFromCode(32633));
    EXPECT_EQ(def.entry.category, "Universal Transverse Mercator (WGS 84)");
}

TEST(CoordSysCatalogueLookup, SearchForCodeOverEveryCodedRow)
{
    // Overrides by row index: a listed row must give the listed code, any other row the code in
    // its own name.
    std::map<std::size_t, int> elsewhere;
    for (const ExpectedFoundCode& found : kFoundElsewhere)
        elsewhere[found.index] = found.code;
    CoordSysDef def;
    int checked = 0;
    for (std::size_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        int own = -1;
        if (!CoordSysCatalogueNameCode(CoordSysCatalogue()[i].name, own))
            continue;
        ASSERT_TRUE(def.SetFromCatalogueIndex(i));
        const auto it = elsewhere.find(i);
        EXPECT_EQ(def.FindCatalogueCode(), it == elsewhere.end() ? own : it->second) << "row " << i;
        ++checked;
    }
    // Guards against a loop that passes by skipping rows: 1385 of the 2148 rows have a code in
    // their name, and the other 763 are left to the next test.
    EXPECT_EQ(checked, 1385);
}

TEST(CoordSysCatalogueLookup, SearchForCodeCases)
{
    CoordSysDef def;
    struct Case
    {
        std::uint64_t index;
        int code;
    };
    // Rows without a code of their own, and the answers the catalogue order gives them.
    for (const Case& c : std::initializer_list<Case>{
             {194, -1},    {15, -1},     {278, 5069}, {262, -1},     {1100, 32087}, {1101, -1}, {1216, 23038},
             {2081, 2508}, {2094, 2612}, {2080, -1},  {2106, 32648}, {2107, 32649}, {1572, -1}, {929, 5179},
             {763, 31461}, {985, 28992}, {144, 4183}, {151, 4240},   {1244, -1},    {2134, -1}})
    {
        ASSERT_TRUE(def.SetFromCatalogueIndex(c.index)) << c.index;
        // A match may lie before or after the row: 144 gets 4183 from row 110, while 2081 gets
        // 2508, first carried by row 2085. The result is -1 when no coded row matches.
        EXPECT_EQ(def.FindCatalogueCode(), c.code) << "row " << c.index;
    }

    // The search works on any description, not only on selected rows.
    def.SetClause("8, 104, 7, 15, 0, 0.9996, 500000, 0", "");
    EXPECT_EQ(def.FindCatalogueCode(), 32633);
    // Changes the parsed value but not the stored text. The -1 that follows shows that the search
    // goes by the current parameters, and that a scale off by 1e-9 is already a different system.
    def.projection.scaleFactor += 1e-9;
    EXPECT_EQ(def.FindCatalogueCode(), -1);
    // Sixteen-digit origins read back at the precision a written clause carries.
    def.SetClause(" 8, 165, 7, -80.07750791666666, 4.596200416666666, 1, 1000000, 1000000", "");
    EXPECT_EQ(def.FindCatalogueCode(), 3114);
    // The description itself is not changed.
    EXPECT_EQ(def.epsgCode, -1);
    EXPECT_EQ(def.entry.parameters, " 8, 165, 7, -80.07750791666666, 4.596200416666666, 1, 1000000, 1000000");
}
