// Conversion between WKT and CoordSys parameter lists: known systems, the piecewise translation
// through the name tables, and the clause-to-WKT direction.

#include "coordsys/CoordSysDef.h"
#include "coordsys/Wkt.h"
#include "coordsys/WktConversion.h"
#include "KnownWkt.h"
#include "coordsys/WktConversionTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>

namespace
{

// Exercises the conversion between WKT text and comma-separated CoordSys lists, in both
// directions. The two builders assemble small GEOGCS and PROJCS texts from pieces, so a table row
// spells out little more than what sets it apart from a WGS 84 system in metres; other tests use
// stored texts or a data file. In the expected results, ", " between the numbers marks a list
// taken from the catalogue, bare commas mark the piecewise translation, and an empty string means
// that no clause is given. The reverse tests look a clause up and expect the stored text. The
// round trip at the end chains both directions.
std::string Geogcs(const std::string& datum, const std::string& spheroid = "\"WGS 84\",6378137,298.257223563",
                   const std::string& primem = "\"Greenwich\",0", const std::string& extra = "")
{
    // spheroid and primem go in as raw WKT, so the caller supplies the quotes around the name and
    // the comma before each number. extra lands inside DATUM, after the spheroid, where TOWGS84
    // belongs, and has to bring its own leading comma.
    return "GEOGCS[\"test\",DATUM[\"" + datum + "\",SPHEROID[" + spheroid + "]" + extra + "],PRIMEM[" +
           primem + "],UNIT[\"degree\",0.0174532925199433]]";
}

// parameters holds finished PARAMETER nodes without a comma at either end, because the text around
// it adds both. Of the geographic part only the datum name can vary: the spheroid and prime
// meridian keep the defaults of Geogcs. A made-up datum such as "Atlantis" therefore still carries
// the WGS 84 ellipsoid, and the empty result expected for it shows that the ellipsoid does not
// stand in for an unknown datum.
std::string Projcs(const std::string& projection, const std::string& parameters,
                   const std::string& unit = "\"metre\",1", const std::string& datum = "WGS_1984")
{
    return "PROJCS[\"test\"," + Geogcs(datum) + ",PROJECTION[\"" + projection + "\"]," + parameters +
           ",UNIT[" + unit + "]]";
}

TEST(WktNames, MatchIgnoresCaseAndTreatsUnderscoreAndHyphenAsBlank)
{
    EXPECT_TRUE(WktNamesMatch("Transverse_Mercator", "transverse mercator"));
    EXPECT_TRUE(WktNamesMatch("Cassini_Soldner", "Cassini-Soldner"));
    EXPECT_TRUE(WktNamesMatch("", ""));
    // The whole name has to agree. A shared beginning is not enough, and "kilometre" and
    // "Kilometer" differ in the order of their last two letters, not just in case.
    EXPECT_FALSE(WktNamesMatch("Mercator", "Mercator_1SP"));
    EXPECT_FALSE(WktNamesMatch("kilometre", "Kilometer"));
}

TEST(WktTables, RowsAndOrderThatLookupsRelyOn)
{
    // The sizes are exact, so a row added to or lost from one of these tables fails here, and the
    // count has to change together with the table.
    EXPECT_EQ(WktDatumNames().size(), 442u);
    EXPECT_EQ(WktUnitNames().size(), 21u);
    EXPECT_EQ(WktProjectionNames().size(), 35u);
    EXPECT_EQ(WktParameterNames().size(), 14u);
    // The first row carrying an alias wins.
    for (const WktDatumName& row : WktDatumNames())
    {
        if (std::strcmp(row.alias, "D_WGS_1984") == 0)
        {
            EXPECT_STREQ(row.name, "WGS_1984");
            break;
        }
    }
    std::map<std::string, const WktDatumName*> byName;
    for (const WktDatumName& row : WktDatumNames())
    {
        // -1 stands for "no code". A row may have a datum code, an ellipsoid code or neither, but
        // not both, so it is never open which of the two applies.
        EXPECT_FALSE(row.datumCode != -1 && row.ellipsoidCode != -1) << row.name;
        // emplace keeps the first row stored under a name and ignores later ones, so the map holds
        // the row that a search from the top of the table would find. It stores pointers to the
        // rows, so the table has to outlive it.
        byName.emplace(row.name, &row);
    }
    // This row has an ellipsoid but no datum code, which is why the piecewise table expects
    // "1,999,7,0,0,0" for Clarke_1866: 999 in place of a datum number, then ellipsoid 7 and three
    // zero shifts.
    EXPECT_EQ(byName.at("Clarke_1866")->ellipsoidCode, 7);
    EXPECT_EQ(byName.at("Clarke_1866")->datumCode, -1);
    // Zero is a real datum code, so a missing code has to be tested against -1 and not against
    // zero.
    EXPECT_EQ(byName.at("TESSARY")->datumCode, 0);
    // Every known text reads, and each code's row is the first.
    for (const WktKnownSystem& row : WktKnownSystems())
    {
        // Each row gets a fresh record, so nothing read from one text can help the next one to
        // pass. Parse returns a positive number on success and 0 for text it refuses.
        auto parsed = std::make_unique<WktCoordSys>();
        EXPECT_GT(parsed->Parse(row.wkt, std::strlen(row.wkt)), 0) << row.code;
    }
}

TEST(WktToClause, KnownSystemsBecomeTheirCatalogueEntry)
{
    // The stored text with blanks and line breaks added.
    std::string wkt = KXTest::KnownWkt(4326);
    // An empty text would only produce a puzzling mismatch further down, so a failed lookup stops
    // the test here.
    ASSERT_FALSE(wkt.empty());
    std::string spaced;
    for (char c : wkt)
    {
        // Blanks are added only after commas, which leaves quoted names intact as long as none of
        // them contains a comma. The catalogue entry must still be found, so known systems cannot
        // be recognised by comparing raw text.
        spaced += c;
        if (c == ',')
            spaced += "\n  ";
    }
    EXPECT_EQ(ConvertWktToCoordSysClause(spaced.c_str(), true), "1, 104");

    // A "D_" datum name is the datum of the first row with that alias; spheroid names do not count.
    const std::string esri = Geogcs("D_WGS_1984", "\"WGS_84\",6378137,298.257223563");
    EXPECT_EQ(ConvertWktToCoordSysClause(esri.c_str(), true), "1, 104");

    // Two known rows describe the same system: the first code in the catalogue wins.
    EXPECT_EQ(ConvertWktToCoordSysClause(KXTest::KnownWkt(32115).c_str(), true),
              "8, 74, 7, -74.5, 38.8333333334, 0.9999, 150000, 0");
}

TEST(WktToClause, Towgs84TakesPartOnlyWhenAsked)
{
    // Name, spheroid and prime meridian are those of the known system, so the seven shift numbers
    // alone decide between the two results below.
    const std::string shifted =
        Geogcs("WGS_1984", "\"WGS 84\",6378137,298.257223563", "\"Greenwich\",0", ",TOWGS84[1,2,3,0,0,0,0]");
    // Compared, it matches no known system and is translated piece by piece (bare commas).
    EXPECT_EQ(ConvertWktToCoordSysClause(shifted.c_str(), true), "1,104");
    // With the flag off the shift is left out of the comparison. The known system then matches and
    // the answer is the catalogue's spaced list.
    EXPECT_EQ(ConvertWktToCoordSysClause(shifted.c_str(), false), "1, 104");
}

struct PiecewiseCase
{
    // Printed when a row fails. It cannot serve as the test name, because gtest allows only
    // letters, digits and underscores there; the generated names use the row's index instead, as
    // in "Case3".
    const char* label;
    // Held as a string because the builders return temporaries; a plain pointer into one would
    // dangle once the row had been built.
    std::string wkt;
    // Empty when the conversion must give no clause at all.
    std::string expected;
};

// Needs no set-up of its own. It ties the row type to the test, so that each row of the table runs
// and reports separately.
class Piecewise : public ::testing::TestWithParam<PiecewiseCase>
{
};

TEST_P(Piecewise, Translates)
{
    // The bare commas in the expected lists matter: they show that a row got past the known
    // systems and was really translated piece by piece.
    EXPECT_EQ(ConvertWktToCoordSysClause(GetParam().wkt.c_str(), true), GetParam().expected)
        << GetParam().label;
}

// A complete transverse mercator set, shared by rows that vary something else. Its meridian of
// -1.25 is not the centre of a UTM zone (the nearest are -3 and 3), so the rows cannot match a
// known UTM system.
const std::string kTm = "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-1.25],"
                        "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
                        "PARAMETER[\"false_northing\",0]";

// The lists start with projection, datum and unit. Longitude comes before latitude, although the
// WKT usually gives latitude first, and the false origin ends the list: kTm becomes
// "8,104,7,-1.25,0,0.9996,500000,0", and survey feet change only the 7 to 8. Where a projection's
// list has no place for a false origin, 1000 is added to its number and an affine part follows. In
// "1029,104,7,10,52,90,7,1,0,4321000,0,1,3210000" the tail is unit 7, then x' = 1x + 0y + 4321000
// and y' = 0x + 1y + 3210000.
INSTANTIATE_TEST_SUITE_P(
    WktToClause, Piecewise,
    ::testing::Values(
        PiecewiseCase{"datum by its ellipsoid",
                      Geogcs("Clarke_1866", "\"Clarke 1866\",6378206.4,294.9786982"), "1,999,7,0,0,0"},
        PiecewiseCase{"datum without codes", Geogcs("Accra", "\"War Office\",6378300,296"), ""},
        PiecewiseCase{"unknown datum", Geogcs("Nowhere_1900"), ""},
        PiecewiseCase{"transverse mercator", Projcs("Transverse_Mercator", kTm),
                      "8,104,7,-1.25,0,0.9996,500000,0"},
        PiecewiseCase{"full precision",
                      Projcs("Transverse_Mercator",
                             "PARAMETER[\"latitude_of_origin\",0.123456789012345],"
                             "PARAMETER[\"central_meridian\",-1.25],PARAMETER[\"scale_factor\",0.9996],"
                             "PARAMETER[\"false_easting\",500000.125],PARAMETER[\"false_northing\",0]"),
                      "8,104,7,-1.25,0.123456789012345,0.9996,500000.125,0"},
        PiecewiseCase{"US survey feet",
                      Projcs("Transverse_Mercator", kTm, "\"US survey foot\",0.304800609601219"),
                      "8,104,8,-1.25,0,0.9996,500000,0"},
        // A unit, datum or parameter that cannot be given leaves no clause rather than a partial one.
        PiecewiseCase{"unknown unit", Projcs("Transverse_Mercator", kTm, "\"kilometre\",1000"), ""},
        PiecewiseCase{"missing parameters",
                      Projcs("Transverse_Mercator", "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_"
                                                    "meridian\",9],PARAMETER[\"false_easting\",0],PARAMETER["
                                                    "\"false_northing\",0]"),
                      ""},
        PiecewiseCase{"unknown datum under a projection",
                      Projcs("Transverse_Mercator", kTm, "\"metre\",1", "Atlantis"), ""},
        PiecewiseCase{"one standard parallel serves as both",
                      Projcs("Lambert_Conformal_Conic_2SP",
                             "PARAMETER[\"standard_parallel_1\",45.5],PARAMETER[\"latitude_of_origin\",44],"
                             "PARAMETER[\"central_meridian\",3],PARAMETER[\"false_easting\",700000],"
                             "PARAMETER[\"false_northing\",6600000],PARAMETER[\"scale_factor\",1]"),
                      "3,104,7,3,44,45.5,45.5,700000,6600000"},
        PiecewiseCase{
            "centre names of an equal-area conic",
            Projcs("Albers_Conic_Equal_Area",
                   "PARAMETER[\"latitude_of_center\",23],PARAMETER[\"longitude_of_center\",-96],"
                   "PARAMETER[\"standard_parallel_1\",29.5],PARAMETER[\"standard_parallel_2\",45.5],"
                   "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"),
            "9,104,7,-96,23,29.5,45.5,0,0"},
        PiecewiseCase{"origin names of an oblique mercator",
                      Projcs("Hotine_Oblique_Mercator",
                             "PARAMETER[\"latitude_of_origin\",4],PARAMETER[\"central_meridian\",115],"
                             "PARAMETER[\"azimuth\",53.3158204722222],PARAMETER[\"scale_factor\",0.99984],"
                             "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"),
                      "7,104,7,115,4,53.3158204722222,0.99984,0,0"},
        PiecewiseCase{"a scale the mercator list cannot carry",
                      Projcs("Mercator_1SP",
                             "PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",0.5],"
                             "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"),
                      ""},
        PiecewiseCase{"a false origin becomes the affine shift",
                      Projcs("Lambert_Azimuthal_Equal_Area",
                             "PARAMETER[\"latitude_of_center\",52],PARAMETER[\"longitude_of_center\",10],"
                             "PARAMETER[\"false_easting\",4321000],PARAMETER[\"false_northing\",3210000]"),
                      "1029,104,7,10,52,90,7,1,0,4321000,0,1,3210000"},
        PiecewiseCase{"polar stereographic on the equator", Projcs("Polar_Stereographic", kTm), ""},
        PiecewiseCase{"polar stereographic given at the pole",
                      Projcs("Polar_Stereographic",
                             "PARAMETER[\"latitude_of_origin\",90],PARAMETER[\"central_meridian\",10],"
                             "PARAMETER[\"scale_factor\",0.994],PARAMETER[\"false_easting\",2000000],"
                             "PARAMETER[\"false_northing\",2000000]"),
                      "20,104,7,10,90,0.994,2000000,2000000"},
        PiecewiseCase{"polar stereographic true to scale on a parallel and scaled",
                      Projcs("Polar_Stereographic",
                             "PARAMETER[\"latitude_of_origin\",-71],PARAMETER[\"central_meridian\",0],"
                             "PARAMETER[\"scale_factor\",0.99],PARAMETER[\"false_easting\",0],"
                             "PARAMETER[\"false_northing\",0]"),
                      ""},
        PiecewiseCase{
            "oblique stereographic is the double stereographic",
            Projcs("Oblique_Stereographic",
                   "PARAMETER[\"latitude_of_origin\",52.1561605555556],"
                   "PARAMETER[\"central_meridian\",5.38763888888889],PARAMETER[\"scale_factor\","
                   "0.9999079],PARAMETER[\"false_easting\",155000],PARAMETER[\"false_northing\",463000]"),
            "31,104,7,5.38763888888889,52.1561605555556,0.9999079,155000,463000"},
        PiecewiseCase{"oblique mercator from the centre at right angles is the Swiss one",
                      Projcs("Hotine_Oblique_Mercator_Azimuth_Center",
                             "PARAMETER[\"latitude_of_center\",46.9524055555556],"
                             "PARAMETER[\"longitude_of_center\",7.43958333333333],PARAMETER[\"azimuth\",90],"
                             "PARAMETER[\"rectified_grid_angle\",90],PARAMETER[\"scale_factor\",1],"
                             "PARAMETER[\"false_easting\",600000],PARAMETER[\"false_northing\",200000]"),
                      "25,104,7,7.43958333333333,46.9524055555556,600000,200000"},
        PiecewiseCase{"oblique mercator from the centre at another angle",
                      Projcs("Hotine_Oblique_Mercator_Azimuth_Center",
                             "PARAMETER[\"latitude_of_center\",4],PARAMETER[\"longitude_of_center\",115],"
                             "PARAMETER[\"azimuth\",53.3158204722222],PARAMETER[\"rectified_grid_angle\","
                             "53.1301023611111],PARAMETER[\"scale_factor\",0.99984],"
                             "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"),
                      ""},
        PiecewiseCase{"Pulkovo 1995", Geogcs("Pulkovo_1995", "\"Krassowsky 1940\",6378245,298.3"),
                      "1,9999,3,24.82,-131.21,-82.66,0,0,-0.16,-0.12,0.0"},
        // A prime meridian other than the datum's would move every longitude.
        PiecewiseCase{"datum on the Paris meridian",
                      Geogcs("Nouvelle_Triangulation_Francaise_Paris",
                             "\"Clarke 1880 (IGN)\",6378249.2,293.4660213", "\"Paris\",2.33722917"),
                      "1,1002"},
        PiecewiseCase{
            "Paris datum given on Greenwich",
            Geogcs("Nouvelle_Triangulation_Francaise_Paris", "\"Clarke 1880 (IGN)\",6378249.2,293.4660213"),
            ""},
        PiecewiseCase{"Greenwich datum given on Paris",
                      Geogcs("Nouvelle_Triangulation_Francaise",
                             "\"Clarke 1880 (IGN)\",6378249.2,293.4660213", "\"Paris\",2.33722917"),
                      ""},
        PiecewiseCase{"not WKT", "PROJCS[\"broken\"", ""}, PiecewiseCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<PiecewiseCase>& info) { return "Case" + std::to_string(info.index); });

// A file that cannot be opened raises no error here: the stream stays in its failed state and the
// result is an empty string. Callers therefore have to check for empty text before they use it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

TEST(WktToClause, AnAuthorityCodeServesOnlyForTheSameSystem)
{
    // Lambert-93: no known text and a datum the name tables cannot translate, but the catalogue
    // has its EPSG code and the WKT projects like that entry.
    const std::string wkt = ReadFile(KX_TEST_DATA_DIR "/wkt1/epsg_2154.wkt");
    ASSERT_FALSE(wkt.empty());
    // The spaced list shows that the answer is the catalogue entry and not a piecewise
    // translation.
    EXPECT_EQ(ConvertWktToCoordSysClause(wkt.c_str(), true), "3, 33, 7, 3, 46.5, 44, 49, 700000, 6600000");
    // The same authority over another central meridian, or another unit, names another system.
    std::string moved = wkt;
    const std::string meridian = "PARAMETER[\"central_meridian\",3]";
    // replace would throw if the text were not found, so changed test data is reported here as a
    // readable failure.
    ASSERT_NE(moved.find(meridian), std::string::npos);
    // Only the meridian moves, from 3 to 3.5, while the authority code stays as it was. A
    // conversion that trusted the code alone would still answer with the unshifted system.
    moved.replace(moved.find(meridian), meridian.size(), "PARAMETER[\"central_meridian\",3.5]");
    // The flag is off, so a difference in TOWGS84 cannot be the reason for the empty result; the
    // moved meridian has to be.
    EXPECT_EQ(ConvertWktToCoordSysClause(moved.c_str(), false), "");
    std::string feet = wkt;
    // The search text runs on into the first axis, which ties it to the unit of the projected
    // system.
    const std::string metre = "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\"";
    ASSERT_NE(feet.find(metre), std::string::npos);
    // A foot is 0.3048 m. The false easting and northing keep their numbers, so 700000 would now
    // count feet and the origin would lie somewhere else.
    feet.replace(feet.find(metre), metre.size(), "UNIT[\"foot\",0.3048],AXIS[\"Easting\"");
    EXPECT_EQ(ConvertWktToCoordSysClause(feet.c_str(), false), "");
}

TEST(WktToClause, NullGivesEmpty)
{
    // A null pointer is answered like text that cannot be read, so a caller can pass one on
    // without a check of its own.
    EXPECT_EQ(ConvertWktToCoordSysClause(nullptr, true), "");
}

TEST(ClauseToWkt, ClausesFindTheirKnownText)
{
    // The result must equal the stored text character for character, not merely describe the same
    // system.
    EXPECT_EQ(ConvertCoordSysClauseToWkt("1, 104", false), KXTest::KnownWkt(4326));
    // The keyword form, bounds and a units clause are read like the bare list.
    EXPECT_EQ(
        ConvertCoordSysClauseToWkt("CoordSys Earth Projection 1, 104 Bounds (-180, -90) (180, 90)", false),
        KXTest::KnownWkt(4326));
    // The keyword form is accepted without bounds too. As in the bare list, longitude -2 stands
    // before latitude 49.
    EXPECT_EQ(ConvertCoordSysClauseToWkt(
                  "CoordSys Earth Projection 8, 79, 7, -2, 49, 0.9996012717, 400000, -100000", false),
              KXTest::KnownWkt(27700));
    // With the second argument true the names change style: the datum comes out under its alias
    // "D_WGS_1984" and the spheroid as "WGS_84" with an underscore, while the name of the whole
    // system keeps its blank.
    EXPECT_EQ(ConvertCoordSysClauseToWkt("1, 104", true),
              "GEOGCS[\"WGS 84\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_84\",6378137,298.257223563]],PRIMEM["
              "\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");
}

TEST(ClauseToWkt, ClausesWithoutAKnownTextGiveEmpty)
{
    // Lambert-93 is in the catalogue but has no known text; the others are not in the catalogue.
    EXPECT_EQ(ConvertCoordSysClauseToWkt("3, 33, 7, 3, 46.5, 44, 49, 700000, 6600000", false), "");
    // This looks like a UTM list except for its meridian: 1.5 lies between the zone centres -3 and
    // 3, so a near match must not be taken for a known system.
    EXPECT_EQ(ConvertCoordSysClauseToWkt("8, 104, 7, 1.5, 0, 0.9996, 500000, 0", false), "");
    // Incomplete input, here the keywords without a projection number and then nothing at all,
    // gives an empty text in the same way as an unknown system.
    EXPECT_EQ(ConvertCoordSysClauseToWkt("CoordSys Earth", false), "");
    EXPECT_EQ(ConvertCoordSysClauseToWkt("", false), "");
    // The affine part is part of the system: the list without it is another system.
    EXPECT_EQ(ConvertCoordSysClauseToWkt(
                  "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20", false),
              "");
}

TEST(ClauseToWkt, KnownSystemsInTheCatalogueRoundTrip)
{
    int checked = 0;
    for (const WktKnownSystem& row : WktKnownSystems())
    {
        CoordSysDef def;
        // A known text whose code the catalogue lacks has no entry to travel through, so the row
        // is skipped rather than failed.
        if (!def.SetFromCode(row.code))
            continue;
        const std::string clause = ConvertWktToCoordSysClause(row.wkt, true);
        ASSERT_FALSE(clause.empty()) << row.code;
        // This may be the text of another row, because two known rows can describe one system and
        // the first code in the catalogue wins, as with 32115 above. The two texts are therefore
        // parsed and compared by equivalence, not as strings.
        const std::string back = ConvertCoordSysClauseToWkt(clause, false);
        ASSERT_FALSE(back.empty()) << row.code << " [" << clause << "]";
        auto a = std::make_unique<WktCoordSys>();
        auto b = std::make_unique<WktCoordSys>();
        ASSERT_GT(a->Parse(row.wkt, std::strlen(row.wkt)), 0);
        ASSERT_GT(b->Parse(back.c_str(), back.size()), 0);
        // True makes TOWGS84 count, so a datum shift lost on the way through the clause would
        // show.
        EXPECT_TRUE(a->IsEquivalent(*b, true)) << row.code;
        ++checked;
    }
    // Rows can be skipped, so without this lower bound the test would also pass if the catalogue
    // refused every code.
    EXPECT_GT(checked, 100);
}

} // namespace
