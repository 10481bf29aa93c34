// WKT version 1 reader and writer: grammar cases, limits of the fixed record, round trips of
// the texts PROJ writes for a corpus of EPSG codes (checked against GDAL's own reading), and
// the equivalence rule.

#include "coordsys/Wkt.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{

// Runs WKT texts through the reader and the writer and checks the record in between. This helper
// empties the record before each read and passes on the reader's result, which is positive on
// success and 0 for refused text. kWgs84 and Utm supply good texts, and many cases change one
// piece of them or add nodes at the end, so a failure points at that piece. The corpus test takes
// whole files instead: the written text must equal the one read, and GDAL has to see the same
// system in both.
int Parse(const std::string& text, WktCoordSys& record)
{
    // Some tests reuse a record, as the equivalence test does with b, so values left by an earlier
    // text have to go first.
    record = WktCoordSys{};
    return record.Parse(text.data(), text.size());
}

const std::string kWgs84 = R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
                           R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";

// tail is placed after the last parameter and has to bring its own leading comma. With an empty
// tail the system has exactly five parameters and no unit of its own.
std::string Utm(const std::string& tail)
{
    return R"(PROJCS["x",)" + kWgs84 +
           R"(,PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
           R"(PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],)"
           R"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0])" +
           tail + "]";
}

TEST(WktReader, GeographicRoundTripIsExact)
{
    WktCoordSys r;
    ASSERT_GT(Parse(kWgs84, r), 0);
    EXPECT_STREQ(r.geogcs.name, "WGS 84");
    // Exact comparison is fine here, because a double holds the whole number 6378137 without
    // rounding.
    EXPECT_EQ(r.geogcs.datum.spheroid.semiMajorAxis, 6378137.0);
    EXPECT_EQ(r.parameterCount, 0);
    // This name belongs to the PROJCS node, so it stays empty for a purely geographic text.
    EXPECT_EQ(r.name[0], '\0');
    std::string out;
    WriteWktGeogcs(out, r.geogcs);
    EXPECT_EQ(out, kWgs84);
}

TEST(WktReader, CaseBlanksAndDirections)
{
    const std::string text = "projcs[ \"x y\" ,\n" + kWgs84 +
                             ",projection[\"Transverse_Mercator\"],\tunit[\"metre\",1],"
                             "axis[\"Easting\",east],axis[\"Northing\",north]]";
    WktCoordSys r;
    ASSERT_GT(Parse(text, r), 0);
    EXPECT_STREQ(r.name, "x y");
    // The text says "east": directions are turned into capitals on reading, while a quoted name
    // such as "x y" keeps its case and its blank.
    EXPECT_STREQ(r.firstAxis.direction, "EAST");
    EXPECT_STREQ(r.secondAxis.direction, "NORTH");
    EXPECT_EQ(r.linearUnit.factor, 1.0);
}

TEST(WktReader, ProjcsWithoutUnitWritesEmptyUnit)
{
    WktCoordSys r;
    ASSERT_GT(Parse(Utm(""), r), 0);
    EXPECT_EQ(r.parameterCount, 5);
    EXPECT_EQ(r.linearUnit.factor, 0.0);
    std::string out;
    WriteWktProjcs(out, r);
    // A factor of 0 is what remains when no unit was given. The writer puts that empty unit out
    // instead of dropping the node, so such a text does not come back unchanged.
    EXPECT_NE(out.find(R"(UNIT["",0])"), std::string::npos) << out;
}

TEST(WktReader, ThirdAxisReplacesSecond)
{
    WktCoordSys r;
    ASSERT_GT(Parse(Utm(R"(,AXIS["a",EAST],AXIS["b",NORTH],AXIS["c",SOUTH])"), r), 0);
    EXPECT_STREQ(r.firstAxis.name, "a");
    // The record has room for two axes. "b" is overwritten by "c" without the text being refused.
    EXPECT_STREQ(r.secondAxis.name, "c");
}

TEST(WktReader, RefusesMalformedText)
{
    // A name of 79 characters still fits its field; one of 80 is refused rather than cut short.
    const std::string tooLongName(80, 'N');
    const std::string fits(79, 'N');
    std::string manyParameters;
    // The names p0 to p32 all differ, so a repeated name cannot be the reason for the refusal.
    // With the five that Utm already has, the text holds 38 parameters.
    for (int i = 0; i < 33; ++i)
        manyParameters += ",PARAMETER[\"p" + std::to_string(i) + "\",1]";
    // The texts are cut by position. GEOGCS[" and WGS 84 take 8 + 6 = 14 characters, so substr(14)
    // starts at the closing quote and another name can be put in front. Dropping the last
    // character of kWgs84 removes the outer bracket, which puts the axis inside GEOGCS.
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"number followed by parenthesis", Utm("").replace(Utm("").find("0.9996]"), 7, "0.9996)]")},
        {"unbalanced brackets", kWgs84 + "["},
        {"unknown root", R"(GEOCCS["x",DATUM["d",SPHEROID["s",1,1]]])"},
        {"lone axis in GEOGCS", kWgs84.substr(0, kWgs84.size() - 1) + R"(,AXIS["Lat",NORTH]])"},
        {"unknown node in PROJCS", Utm(R"(,EXTENSION["PROJ4","+proj=merc"])")},
        {"TOWGS84 with six numbers",
         R"(GEOGCS["g",DATUM["d",SPHEROID["s",6378137,298],TOWGS84[1,2,3,4,5,6]],)"
         R"(PRIMEM["G",0],UNIT["degree",0.01]])"},
        {"empty number", R"(GEOGCS["g",DATUM["d",SPHEROID["s",,298]],PRIMEM["G",0],UNIT["d",1]])"},
        {"name longer than its field", R"(GEOGCS[")" + tooLongName + kWgs84.substr(14)},
        {"number longer than 255 characters", R"(GEOGCS["g",DATUM["d",SPHEROID["s",)" +
                                                  std::string(256, '1') +
                                                  R"(,298]],PRIMEM["G",0],UNIT["d",1]])"},
        {"33 parameters", Utm(manyParameters)},
        {"unterminated quote", R"(GEOGCS["g)"},
        {"empty", ""},
    };
    for (const auto& c : cases)
    {
        WktCoordSys r;
        EXPECT_EQ(Parse(c.text, r), 0) << c.what;
    }
    WktCoordSys r;
    EXPECT_GT(Parse(R"(GEOGCS[")" + fits + kWgs84.substr(14), r), 0);
    EXPECT_EQ(std::string(r.geogcs.name), fits);
}

TEST(WktWriter, NumberFormat)
{
    WktCoordSys r;
    ASSERT_GT(Parse(Utm(R"(,PARAMETER["tiny",1e-7],UNIT["metre",1])"), r), 0);
    std::string out;
    WriteWktProjcs(out, r);
    // Numbers are formatted anew and not copied from the text: 1e-7 comes back with a two-digit
    // exponent.
    EXPECT_NE(out.find(R"(PARAMETER["tiny",1e-07])"), std::string::npos) << out;
    // The comma right after the last digit shows that a whole number gets neither decimals nor an
    // exponent.
    EXPECT_NE(out.find("6378137,"), std::string::npos) << out;
}

TEST(WktEquivalence, Rule)
{
    WktCoordSys a, b;
    ASSERT_GT(Parse(Utm(R"(,UNIT["metre",1])"), a), 0);
    // Changes one piece of the base text, reads the result into b and compares it with a. It
    // starts from the unchanged text each time, so edits do not add up. b keeps the last variant
    // afterwards, and a is whatever the test has last read into it.
    const auto variant = [&](const std::string& from, const std::string& to)
    {
        std::string t = Utm(R"(,UNIT["metre",1])");
        t.replace(t.find(from), from.size(), to);
        EXPECT_GT(Parse(t, b), 0) << t;
        return a.IsEquivalent(b, true);
    };
    EXPECT_TRUE(variant("Transverse_Mercator", "TRANSVERSE_MERCATOR"));
    // Case is ignored, but unlike in WktNamesMatch an underscore is not the same as a blank.
    EXPECT_FALSE(variant("Transverse_Mercator", "Transverse Mercator"));
    // A difference of 1e-8 passes here, yet 1e-9 against 0 fails in the next check, so the
    // tolerance is not a fixed absolute amount.
    EXPECT_TRUE(variant("0.9996", "0.99960001"));
    EXPECT_FALSE(variant(R"("false_northing",0)", R"("false_northing",1e-9)"));
    // Parameter order takes no part.
    EXPECT_TRUE(variant(R"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9])",
                        R"(PARAMETER["central_meridian",9],PARAMETER["latitude_of_origin",0])"));
    // Each parameter is matched once: a repeated name cannot stand in for one that differs.
    std::string repeated = Utm(R"(,UNIT["metre",1])");
    const std::string origin = R"("latitude_of_origin",0)";
    repeated.replace(repeated.find(origin), origin.size(), R"("central_meridian",9)");
    ASSERT_GT(Parse(repeated, a), 0);
    // a now holds central_meridian 9 twice and no latitude of origin, while b holds it once beside
    // a latitude of 40. Both have five parameters, so a comparison that let b's one meridian
    // answer for both of a's would wrongly succeed.
    EXPECT_FALSE(variant(origin, R"("latitude_of_origin",40)"));
    EXPECT_TRUE(variant(origin, R"("central_meridian",9)"));
    // Puts the plain text back, since the datum checks below compare against it.
    ASSERT_GT(Parse(Utm(R"(,UNIT["metre",1])"), a), 0);

    const std::string zero = R"(SPHEROID["WGS 84",6378137,298.257223563],TOWGS84[0,0,0,0,0,0,0])";
    const std::string shift = R"(SPHEROID["WGS 84",6378137,298.257223563],TOWGS84[1,0,0,0,0,0,0])";
    const std::string plain = R"(SPHEROID["WGS 84",6378137,298.257223563])";
    // Seven zeros move nothing and count as no shift at all, whereas a single metre in the first
    // number makes another datum.
    EXPECT_TRUE(variant(plain, zero));
    EXPECT_FALSE(variant(plain, shift));
    EXPECT_TRUE(a.IsEquivalent(b, false)); // b still holds the shifted datum
}

// The parameter is the path of one file, so each text of the corpus passes or fails on its own.
class WktCorpus : public ::testing::TestWithParam<std::string>
{
};

TEST_P(WktCorpus, ReadWriteAgreesWithGdal)
{
    std::ifstream in(GetParam());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The writer ends its text without a line break, so the one at the end of the file has to go
    // before the two are compared.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    WktCoordSys r;
    ASSERT_GT(Parse(text, r), 0) << text;
    std::string written;
    // A geographic text leaves the projection name empty, which is what selects the writer.
    if (r.projection.name[0])
        WriteWktProjcs(written, r);
    else
        WriteWktGeogcs(written, r.geogcs);
    // PROJ writes the same compact form, so the round trip reproduces its text.
    EXPECT_EQ(written, text);

    WktCoordSys again;
    ASSERT_GT(Parse(written, again), 0);
    EXPECT_TRUE(r.IsEquivalent(again, true));

    OGRSpatialReference theirs, ours;
    ASSERT_EQ(theirs.importFromWkt(text.c_str()), OGRERR_NONE);
    ASSERT_EQ(ours.importFromWkt(written.c_str()), OGRERR_NONE);
    // GDAL reads both texts itself. If the spelling check above fails, this still tells whether
    // the system changed as well.
    EXPECT_TRUE(ours.IsSame(&theirs));
}

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    // Runs while the tests are being registered, and the iterator throws if the directory does not
    // exist.
    for (const auto& e : std::filesystem::directory_iterator(KX_TEST_DATA_DIR "/wkt1"))
        if (e.path().extension() == ".wkt")
            files.push_back(e.path().string());
    // A directory is listed in no particular order; sorting keeps the order of the tests the same
    // from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The file's stem becomes the test name, so epsg_2154.wkt runs as epsg_2154. Stems have to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ProjinfoEpsg, WktCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const auto& info) { return std::filesystem::path(info.param).stem().string(); });

} // namespace
