/*
 * Exercises CoordSysDef as a two-way converter: Parse turns a worded CoordSys clause or a bare
 * number list into fields, and Format writes those fields back as a list. The tests feed literal
 * texts through Parse, then compare the fields, the rewritten text or the verdict of the
 * equivalence functions. Two results are kept apart throughout: whether Parse accepts a text, and
 * whether the definition it leaves is valid. Numbers are compared exactly, so a digit lost between
 * Format and Parse shows up as a failure. The one piece of process-wide state touched is the
 * numeric locale, which the test that changes it puts back.
 */
#include "coordsys/CoordSysDef.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace
{
// Parses under the fixed entry name "name" and returns the definition by value. The check is a
// non-fatal EXPECT, so when a text goes the wrong way the caller still receives the object and its
// own checks may fail as a consequence; the first message is then the one to read. Acceptance here
// is the return value of Parse and says nothing about def.valid.
CoordSysDef Parsed(const std::string& text, bool expectAccepted = true)
{
    CoordSysDef def;
    EXPECT_EQ(def.Parse(text, "name"), expectAccepted) << text;
    return def;
}
} // namespace

// Pins the state before any Parse, which other code can rely on to recognise an undefined
// definition.
TEST(CoordSysDef, DefaultIsReset)
{
    CoordSysDef def;
    EXPECT_FALSE(def.valid);
    // Undefined is -1 and not 0, because 0 is a real code: projection 0 is what a NonEarth clause
    // yields, and ellipsoid 0 belongs to datum 74.
    EXPECT_EQ(def.units.code, -1);
    EXPECT_EQ(def.linearUnits.code, -1);
    EXPECT_EQ(def.affineUnits.code, -1);
    EXPECT_EQ(def.ellipsoid.code, -1);
    EXPECT_EQ(def.datum.code, -1);
    EXPECT_EQ(def.projection.info.code, -1);
    // The neutral scale is 1, not 0, since the scale factor is a multiplier. The bounds start as a
    // very wide range instead of an empty one.
    EXPECT_EQ(def.projection.scaleFactor, 1.0);
    EXPECT_EQ(def.projection.boundsMinX, -1e10);
    EXPECT_EQ(def.projection.boundsMaxY, 1e10);
    EXPECT_EQ(def.projection.affine[3], 1.0);
    EXPECT_EQ(def.epsgCode, -1);
    EXPECT_TRUE(def.entry.category.empty() && def.entry.name.empty() && def.entry.parameters.empty());
    // A reset definition is written as "-1". That text is itself accepted by Parse and gives an
    // invalid definition again, so the undefined state survives a round trip.
    EXPECT_EQ(def.Format(true), "-1");
}

// Covers spellings that must be accepted: keywords in any letter case, the bare list with or
// without spaces, units as a code, a quoted abbreviation or a full name, and a trailing # comment.
TEST(CoordSysDef, AcceptedForms)
{
    struct Case
    {
        const char* text;
        // Expected def.valid, not the return value of Parse. Parsed already demands acceptance for
        // every row, including the four that expect false here: blanks, a lone Bounds clause,
        // "CoordSys Earth" with nothing after it, and "-1".
        bool valid;
        int projection;
        int datum;
        // Code of the coordinate units, or -1 when the text gives none. Units inside an Affine
        // clause belong to the affine part and leave this at -1, while the "m" of a NonEarth
        // clause sets it to 7.
        int units;
    } cases[] = {
        {"CoordSys Earth Projection 1, 104", true, 1, 104, -1},
        {"coordsys earth projection 1, 104", true, 1, 104, -1},
        {"COORDSYS EARTH PROJECTION 1, 104", true, 1, 104, -1},
        {"1, 104", true, 1, 104, -1},
        {"1,104", true, 1, 104, -1},
        {"CoordSys Earth Projection 8, 104, 7, -87, 0, 0.9996, 500000, 0", true, 8, 104, 7},
        {"8, 104, \"m\", -87, 0, 0.9996, 500000, 0", true, 8, 104, 7},
        {"8, 104, 'US survey feet', -87, 0, 0.9996, 500000, 0", true, 8, 104, 8},
        {"CoordSys NonEarth Units \"m\" Bounds (0, 0) (1000, 500)", true, 0, -1, 7},
        {"coordsys nonearth units \"km\" bounds (0, 0) (1000, 500)", true, 0, -1, 1},
        {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20", true, 1, 104, -1},
        {"CoordSys Earth Projection 1, 104 Units \"degree\"", true, 1, 104, 64},
        {"0, 7", true, 0, 0, 7},
        {"999, 104", true, 999, 104, -1},
        {"   ", false, -1, -1, -1},
        {"Bounds (0, 0) (10, 10)", false, -1, -1, -1},
        {"CoordSys Earth", false, -1, -1, -1},
        {"-1", false, -1, -1, -1},
        {"CoordSys Earth Projection 1, 104 # a comment", true, 1, 104, -1},
    };
    for (const auto& c : cases)
    {
        CoordSysDef def = Parsed(c.text);
        EXPECT_EQ(def.valid, c.valid) << c.text;
        EXPECT_EQ(def.projection.info.code, c.projection) << c.text;
        EXPECT_EQ(def.datum.code, c.datum) << c.text;
        EXPECT_EQ(def.units.code, c.units) << c.text;
        EXPECT_EQ(def.entry.name, "name");
        // The entry keeps the text exactly as given, not a normalised form: letter case, spacing
        // and even the # comment stay in it. This holds for accepted texts that are not valid too.
        EXPECT_EQ(def.entry.parameters, c.text);
    }
}

// A refusal means that Parse returns false, the definition is not valid and no text is stored in
// the entry, so a caller that ignores the return value still finds nothing usable.
TEST(CoordSysDef, RefusedForms)
{
    // Several rows differ from an accepted text by one item. "0, 7" is accepted but "0" lacks its
    // units; projection 8 needs a unit and five numbers after the datum, so a list ending at
    // 500000 is one short; 2008 announces four bounds and its row has three; 1029 announces a unit
    // and six coefficients and its row stops after the fourth.
    const char* cases[] = {
        "",
        "CoordSys Planet Projection 1, 104",
        "CoordSys",
        "Cxyz Earth Projection 1, 104",
        "CoordSys Earth 8, 104",                       // a number while no clause is open
        "CoordSys Earth Projection 1, 12345",          // datum not in the table
        "37, 104",                                     // projection not in the table
        "8, 104, furlongs, -87, 0, 0.9996, 500000, 0", // unknown unit
        "8, 104, -1, -87, 0, 0.9996, 500000, 0",       // "-1" names no unit
        "CoordSys Earth Projection 1, 104 Affine 1, 0, 10, 0, 1, 20",
        "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20, 5",
        "1, 99999", // inline datum cut short
        // Missing items and undefined units are refused, not handed on as valid.
        "CoordSys Earth Projection 8, 104",
        "8, 104, 7, -87, 0, 0.9996, 500000",
        "CoordSys Earth Projection 1",
        "CoordSys Earth Projection",
        "8, 999, 10, -199.87, 74.79",
        "8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5",
        "2008, 12, 7, 141, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000",
        "1029, 115, 7, 10, 52, 180, 7, 1, 0, 4321000, 0",
        "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10",
        "CoordSys Earth Projection 1, 104 Bounds (0, 0) (10)",
        "CoordSys NonEarth Bounds (0, 0) (1000, 500)",
        "CoordSys NonEarth Units \"Undefined\" Bounds (0, 0) (1000, 500)",
        "0",
        "8, 104, raw, -87, 0, 0.9996, 500000, 0",
        // Each clause at most once: a second Projection clause would overwrite the first.
        "CoordSys Earth Projection 1, 104 Projection 1, 74",
        "CoordSys Earth Projection 1, 104 Bounds (0, 0) (1, 1) Bounds (2, 2) (3, 3)",
    };
    for (const char* text : cases)
    {
        CoordSysDef def;
        EXPECT_FALSE(def.Parse(text, "name")) << text;
        EXPECT_FALSE(def.valid) << text;
        EXPECT_TRUE(def.entry.parameters.empty()) << text;
    }
}

// Shows that the projection code decides which numbers follow the units and in what order, so the
// same position means different things in different projections.
TEST(CoordSysDef, ProjectionParameters)
{
    CoordSysDef def = Parsed("8, 104, 7, -87, 0, 0.9996, 500000, 0");
    // Order for projection 8: origin longitude, origin latitude, scale factor, false easting,
    // false northing. Longitude comes before latitude, so -87 is the longitude and 0 the latitude.
    const ProjectionSpec& p = def.projection;
    EXPECT_EQ(p.info.name, "Transverse Mercator (also known as Gauss-Kruger)");
    EXPECT_EQ(p.originLongitude, -87);
    EXPECT_EQ(p.originLatitude, 0);
    EXPECT_EQ(p.scaleFactor, 0.9996);
    EXPECT_EQ(p.falseEasting, 500000);
    EXPECT_EQ(p.falseNorthing, 0);
    // A parameter that the projection does not take stays at its reset value instead of picking up
    // a neighbouring number.
    EXPECT_EQ(p.standardParallel1, 0);
    // The text names no ellipsoid. It follows from the datum: 104 leads to ellipsoid 28, and 74 in
    // the next case leads to ellipsoid 0.
    EXPECT_EQ(def.ellipsoid.code, 28);
    EXPECT_EQ(def.Format(false), "8, 104, 7, -87, 0, 0.9996, 500000, 0");

    // Lambert conformal conic takes both standard parallels.
    CoordSysDef lcc = Parsed("3, 74, 7, -96, 23, 29.5, 45.5, 0, 0");
    // Projection 3 has no scale factor, so the two numbers after the origin are the parallels 29.5
    // and 45.5, and the closing zeros are the false easting and northing.
    EXPECT_EQ(lcc.projection.originLongitude, -96);
    EXPECT_EQ(lcc.projection.originLatitude, 23);
    EXPECT_EQ(lcc.projection.standardParallel1, 29.5);
    EXPECT_EQ(lcc.projection.standardParallel2, 45.5);
    EXPECT_EQ(lcc.ellipsoid.code, 0);

    // Extra tokens after everything the code announced are ignored.
    EXPECT_TRUE(Parsed("1, 104, 7").valid);
}

// Three datum codes are followed by their own values, and each takes a different number of them:
// 999 an ellipsoid code and three shifts; 9999 also three rotations, a scale and a prime meridian;
// 99999 the same, but with two ellipsoid figures in place of the code. A wrong count would move
// the units and everything after them.
TEST(CoordSysDef, InlineDatums)
{
    CoordSysDef d9999 =
        Parsed("8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0, 1, 0, 0");
    EXPECT_EQ(d9999.datum.code, 9999);
    EXPECT_EQ(d9999.datum.name, "");
    EXPECT_EQ(d9999.datum.ellipsoidCode, 10);
    EXPECT_EQ(d9999.ellipsoid.code, 10);
    EXPECT_EQ(d9999.datum.shiftX, 575);
    EXPECT_EQ(d9999.datum.shiftY, 93);
    EXPECT_EQ(d9999.datum.shiftZ, 466);
    EXPECT_EQ(d9999.datum.rotationX, -5.1);
    EXPECT_EQ(d9999.datum.rotationY, -1.6);
    EXPECT_EQ(d9999.datum.rotationZ, -5.2);
    EXPECT_EQ(d9999.datum.scale, 2.5);
    EXPECT_EQ(d9999.datum.primeMeridian, 0);
    // The units are read after the eleventh item, the prime meridian 0. Reading one item fewer
    // would take that 0 as the unit instead of 7.
    EXPECT_EQ(d9999.units.code, 7);
    EXPECT_EQ(d9999.projection.originLongitude, 10.3333333);
    EXPECT_EQ(d9999.projection.scaleFactor, 1);
    EXPECT_EQ(d9999.Format(false),
              "8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0, 1, 0, 0");

    CoordSysDef d999 = Parsed("8, 999, 10, -199.87, 74.79, 246.62, 7, 24, 0, 0.9996, 500000, 0");
    EXPECT_EQ(d999.datum.code, 999);
    EXPECT_EQ(d999.datum.ellipsoidCode, 10);
    EXPECT_EQ(d999.datum.shiftX, -199.87);
    EXPECT_EQ(d999.datum.shiftY, 74.79);
    EXPECT_EQ(d999.datum.shiftZ, 246.62);
    // The 999 form has no rotations and no prime meridian. They must read as 0, and the 7 after
    // the third shift is the unit, not a rotation.
    EXPECT_EQ(d999.datum.rotationX, 0);
    EXPECT_EQ(d999.datum.primeMeridian, 0);
    EXPECT_EQ(d999.projection.originLongitude, 24);
    EXPECT_EQ(d999.Format(false), "8, 999, 10, -199.87, 74.79, 246.62, 7, 24, 0, 0.9996, 500000, 0");

    // A datum with its own ellipsoid is written with its axes and parameters, and reads back.
    CoordSysDef d99999 = Parsed("1, 99999, 6378137, 298.257223563, 1, 2, 3, 0.1, 0.2, 0.3, 1.5, 0");
    EXPECT_EQ(d99999.datum.code, 99999);
    // With its own axes given, the ellipsoid gets the code 999, which marks it as custom. This is
    // an ellipsoid code and has nothing to do with the datum code 999.
    EXPECT_EQ(d99999.ellipsoid.code, 999);
    EXPECT_EQ(d99999.ellipsoid.semiMajorAxis, 6378137);
    EXPECT_EQ(d99999.ellipsoid.inverseFlattening, 298.257223563);
    EXPECT_EQ(d99999.datum.rotationZ, 0.3);
    EXPECT_EQ(d99999.Format(false), "1, 99999, 6378137, 298.257223563, 1, 2, 3, 0.1, 0.2, 0.3, 1.5, 0");
    EXPECT_TRUE(AreCoordSysClausesEquivalent(d99999.Format(false),
                                             "1, 99999, 6378137, 298.257223563, 1, 2, 3, "
                                             "0.1, 0.2, 0.3, 1.5, 0"));
    DatumInfo manual = d99999.datum;
    // A datum formatted alone writes just its form code. The axes, shifts and rotations come out
    // when the whole definition is formatted, as the check on Format above shows.
    EXPECT_EQ(manual.FormatPrj(), "99999");
}

// The projection number also carries flags: adding 1000 announces an affine part, 2000 announces
// bounds and 3000 both. The stored code is the number without the flag, so 1029 is kept as 29 with
// hasAffine set.
TEST(CoordSysDef, AffineAndBounds)
{
    CoordSysDef withBounds =
        Parsed("2008, 12, 7, 141, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000");
    EXPECT_TRUE(withBounds.projection.hasBounds);
    EXPECT_EQ(withBounds.projection.boundsMinX, -500000);
    EXPECT_EQ(withBounds.projection.boundsMinY, 5000000);
    EXPECT_EQ(withBounds.projection.boundsMaxX, 1500000);
    EXPECT_EQ(withBounds.projection.boundsMaxY, 7000000);
    EXPECT_EQ(withBounds.Format(true),
              "2008, 12, 7, 141, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000");
    // Format(false) leaves out the bounds and the 2000 with them: 2008 goes back to 8. Were the
    // flag kept without the four numbers, the text would be refused on reading.
    EXPECT_EQ(withBounds.Format(false), "8, 12, 7, 141, 0, 0.9996, 500000, 10000000");

    // After the projection's own parameters 10, 52 and 180 comes the affine part: unit 7, then six
    // coefficients. The first 7 in the list is the coordinate unit, the second one the affine
    // unit.
    CoordSysDef affine = Parsed("1029, 115, 7, 10, 52, 180, 7, 1, 0, 4321000, 0, 1, 3210000");
    EXPECT_EQ(affine.projection.info.code, 29);
    EXPECT_EQ(affine.projection.range, 180);
    EXPECT_TRUE(affine.projection.hasAffine);
    EXPECT_FALSE(affine.projection.hasBounds);
    EXPECT_EQ(affine.affineUnits.code, 7);
    const double expected[6] = {1, 0, 4321000, 0, 1, 3210000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(affine.projection.affine[i], expected[i]) << i;
    // Format writes no affine part, not even with true, and drops the 1000 to match. The text
    // therefore does not bring the affine part back when it is read.
    EXPECT_EQ(affine.Format(true), "29, 115, 7, 10, 52, 180");

    // When both parts are present the affine part comes first: unit 7, coefficients 2, 0, 0, 2, 1,
    // 5, then the bounds. Writing it again turns 3001 into 2001, because the bounds are kept and
    // the affine part is not.
    CoordSysDef both = Parsed("3001, 104, 7, 2, 0, 0, 2, 1, 5, -180, -90, 180, 90");
    EXPECT_TRUE(both.projection.hasAffine && both.projection.hasBounds);
    EXPECT_EQ(both.projection.affine[0], 2);
    EXPECT_EQ(both.projection.affine[5], 5);
    EXPECT_EQ(both.projection.boundsMaxY, 90);
    EXPECT_EQ(both.Format(true), "2001, 104, -180, -90, 180, 90");

    CoordSysDef clause = Parsed("CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20");
    EXPECT_TRUE(clause.projection.hasAffine);
    EXPECT_EQ(clause.affineUnits.code, 7);
    EXPECT_EQ(clause.projection.affine[2], 10);
    EXPECT_EQ(clause.projection.affine[5], 20);

    CoordSysDef nonEarth = Parsed("CoordSys NonEarth Units \"m\" Bounds (0, 0) (1000, 500)");
    EXPECT_TRUE(nonEarth.projection.hasBounds);
    EXPECT_EQ(nonEarth.projection.boundsMaxX, 1000);
    EXPECT_EQ(nonEarth.projection.boundsMaxY, 500);
    // NonEarth is written as projection 0 plus 2000 for its bounds. There is no datum in this
    // form, so the number after the projection is the unit 7.
    EXPECT_EQ(nonEarth.Format(true), "2000, 7, 0, 0, 1000, 500");
    EXPECT_EQ(nonEarth.Format(false), "0, 7");

    // Bounds in a parenthesis-free clause, and keywords that are part of another clause.
    CoordSysDef plain = Parsed("CoordSys Earth Projection 1, 104 Bounds -180, -90, 180, 90");
    EXPECT_EQ(plain.projection.boundsMinY, -90);
    EXPECT_EQ(plain.Format(true), "2001, 104, -180, -90, 180, 90");
}

// Units may be given and are kept in the definition, but projection 1 has no place for them in the
// list. If 64 were written after the datum, it would be taken for the first bound on reading.
TEST(CoordSysDef, LongitudeLatitudeNeverWritesUnits)
{
    CoordSysDef def =
        Parsed("CoordSys Earth Projection 1, 104 Units \"degree\" Bounds (-180, -90) (180, 90)");
    EXPECT_EQ(def.units.code, 64);
    EXPECT_EQ(def.Format(false), "1, 104");
    EXPECT_EQ(def.Format(true), "2001, 104, -180, -90, 180, 90");
    // And what is written reads back to the same bounds.
    CoordSysDef back = Parsed(def.Format(true));
    EXPECT_EQ(back.projection.boundsMinX, -180);
    EXPECT_EQ(back.projection.boundsMaxY, 90);

    CoordSysDef geocentric = Parsed("CoordSys Earth Projection 999, 104 Units \"m\"");
    EXPECT_EQ(geocentric.Format(false), "999, 104");
}

// The texts are already in the form that Format produces, so the output must match them character
// for character: a comma and a blank between items, 15 significant digits as in -133.666666666667,
// and exponents written like 1e-07.
TEST(CoordSysDef, FormatRoundTrips)
{
    const char* lists[] = {
        "1, 104",
        "8, 104, 7, -87, 0, 0.9996, 500000, 0",
        "3, 74, 7, -96, 23, 29.5, 45.5, 0, 0",
        "9, 33, 7, 132, 0, -18, -36, 0, 0",
        "7, 1000, 7, -133.666666666667, 57, 323.130102361111, 0.9999, 5000000, -5000000",
        "32, 1024, 7, 24.8333333333333, 59.7576, 78.5, 30.2881397222222, 0, 0",
        "35, 33, 7, 115, 4, 53.3158204722222, 53.1301023611111, 0.99984, 0, 0",
        "20, 28, 7, 0.5, -90, 0.994, 2000000, 2000000",
        "29, 104, 7, 10, 52, 180",
        "0, 3",
        "999, 104",
        "8, 999, 4, 136.596, 248.148, -429.789, 7, -63, 0, 0.9996, 500000, 0",
        "2000, 7, 0, 0, 1000, 500",
        "2008, 104, 7, 15, 0, 0.9996, 500000, 0, 1e-07, -1.5e+20, 3.14159265358979, 0.1",
    };
    for (const char* text : lists)
    {
        CoordSysDef def = Parsed(text);
        EXPECT_TRUE(def.valid) << text;
        EXPECT_EQ(def.Format(true), text);
        // Parsing the output again and comparing definitions catches a loss that the text
        // comparison alone cannot see, such as a field filled differently on the second read.
        CoordSysDef again = Parsed(def.Format(true));
        EXPECT_TRUE(again.IsEquivalent(def)) << text;
        // The clause form and the bare list agree.
        EXPECT_TRUE(AreCoordSysClausesEquivalent(std::string("CoordSys Earth Projection ") + text, text))
            << text;
    }
}

TEST(CoordSysDef, FormatUsesTheCLocale)
{
    CoordSysDef def = Parsed("8, 104, 7, 0.5, 0, 0.9996, 500000.25, 0");
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may refer to storage that a later call overwrites, so the name is
    // copied before the locale is changed.
    std::string restore = saved ? saved : "C";
    // The second locale is tried when the first is not installed. If both calls fail, the locale
    // stays as it was and the checks below still run.
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(def.Format(false), "8, 104, 7, 0.5, 0, 0.9996, 500000.25, 0");
    CoordSysDef back = Parsed("8, 104, 7, 0.5, 0, 0.9996, 500000.25, 0");
    EXPECT_EQ(back.projection.falseEasting, 500000.25);
    // The locale belongs to the whole process and must be restored for the tests that follow. The
    // checks above are non-fatal, so a failing one does not skip this line.
    std::setlocale(LC_NUMERIC, restore.c_str());
    if (!switched)
        GTEST_LOG_(INFO) << "no comma-decimal locale installed; checked in the current locale only";
}

// Bounds given as a Bounds clause do not count, in any letter case and with or without a blank
// before the parenthesis, while bounds coded into a 2001 list do. Numbers get no tolerance: an
// origin of 1e-12 differs from 0. Units missing on one side match, as with "degree" against none,
// but 7 against 3 does not. Two empty texts are equivalent although Parse refuses an empty text.
TEST(CoordSysDef, Equivalence)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"", "1, 104", false},
        {"1, 104", "CoordSys Earth Projection 1, 104", true},
        {"CoordSys Earth Projection 1, 104 Bounds (-180, -90) (180, 90)", "CoordSys Earth Projection 1, 104",
         true},
        {"CoordSys Earth Projection 1, 104 bounds (-180, -90) (180, 90)", "CoordSys Earth Projection 1, 104",
         true},
        {"CoordSys Earth Projection 1, 104 BOUNDS(-180, -90) (180, 90)", "CoordSys Earth Projection 1, 104",
         true},
        {"2001, 104, -180, -90, 180, 90", "1, 104", false},
        {"CoordSys Earth Projection 1, 104", "CoordSys Earth Projection 1, 104 Units \"degree\"", true},
        {"8, 104, 7, -87, 0, 0.9996, 500000, 0", "8, 104, 3, -87, 0, 0.9996, 500000, 0", false},
        {"8, 104, 7, 0, 0, 0.9996, 500000, 0", "8, 104, 7, 1e-12, 0, 0.9996, 500000, 0", false},
        {"8, 104, 7, -87, 0, 0.9996, 500000, 0", "8, 74, 7, -87, 0, 0.9996, 500000, 0", false},
        {"1, 104", "1, 62", false},
        {"1, 104", "1, 33", false},
        {"1, 104", "8, 104, 7, -87, 0, 0.9996, 500000, 0", false},
        {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20", "1, 104", false},
        {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20",
         "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20", true},
        {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20",
         "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 21", false},
        {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20",
         "CoordSys Earth Projection 1, 104 Affine Units \"ft\", 1, 0, 10, 0, 1, 20", false},
        {"CoordSys NonEarth Units \"m\"", "0, 7", true},
        {"CoordSys NonEarth Units \"m\"", "0, 3", false},
        // Custom datums compare by their parameters, not only by the form code.
        {"1, 999, 4, 1, 2, 3", "1, 999, 4, 1, 2, 3", true},
        {"1, 999, 4, 1, 2, 3", "1, 999, 4, 1, 2, 4", false},
        {"1, 999, 4, 1, 2, 3", "1, 999, 7, 1, 2, 3", false},
        {"1, 9999, 10, 1, 2, 3, 0.1, 0.2, 0.3, 1, 0", "1, 9999, 10, 1, 2, 3, 0.1, 0.2, 0.3, 1, 0", true},
        {"1, 9999, 10, 1, 2, 3, 0.1, 0.2, 0.3, 1, 0", "1, 9999, 10, 1, 2, 3, 0.1, 0.2, -0.3, 1, 0", false},
        {"1, 9999, 10, 1, 2, 3, 0.1, 0.2, 0.3, 1, 0", "1, 9999, 10, 1, 2, 3, 0.1, 0.2, 0.3, 1, 2.3", false},
        {"1, 99999, 6378137, 298.257223563, 0, 0, 0, 0, 0, 0, 0, 0",
         "1, 99999, 6378137, 298.257223563, 0, 0, 0, 0, 0, 0, 0, 0", true},
        {"1, 99999, 6378137, 298.257223563, 0, 0, 0, 0, 0, 0, 0, 0",
         "1, 99999, 6378388, 297, 0, 0, 0, 0, 0, 0, 0, 0", false},
        // Refused clauses are equivalent to nothing, not even themselves.
        {"CoordSys Earth Projection 8, 104", "CoordSys Earth Projection 8, 104", false},
        {"CoordSys Earth Projection 1, 12345", "CoordSys Earth Projection 1, 12345", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(AreCoordSysClausesEquivalent(c.a, c.b), c.same) << c.a << " | " << c.b;
        // Each pair is also compared the other way round, so a rule that looks at one side alone
        // would be caught.
        EXPECT_EQ(AreCoordSysClausesEquivalent(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

// Changes one member at a time on copies. Most steps start again with b = a, so that a difference
// left over from the step before cannot cause the result.
TEST(CoordSysDef, IsEquivalentChecksEveryMember)
{
    CoordSysDef a = Parsed("8, 104, 7, -87, 0, 0.9996, 500000, 0");
    CoordSysDef b = a;
    EXPECT_TRUE(a.IsEquivalent(b));
    b.epsgCode = 32616;
    EXPECT_FALSE(a.IsEquivalent(b));
    b = a;
    b.displayName = "Other";
    EXPECT_FALSE(a.IsEquivalent(b));
    b = a;
    a.entry.category = "UTM";
    b.entry.category = "utm";
    // The category is compared without regard to letter case.
    EXPECT_TRUE(a.IsEquivalent(b));
    b.linearUnits.FromCode(7);
    EXPECT_TRUE(a.IsEquivalent(b)); // undefined on one side matches anything
    a.linearUnits.FromCode(3);
    EXPECT_FALSE(a.IsEquivalent(b));
    // Puts the unit back to undefined, which matches the 7 still held by b. Otherwise the units
    // would already differ and the NaN check would prove nothing.
    a.linearUnits.FromCode(-1);
    b.projection.falseNorthing = std::numeric_limits<double>::quiet_NaN();
    a.projection.falseNorthing = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a.IsEquivalent(b)); // NaN equals nothing
    b = a;
    b.valid = false;
    EXPECT_FALSE(a.IsEquivalent(b));
}

// Covers conversion between 16-bit text and narrow strings with a length limit. In both directions
// a clause that does not fit fails as a whole.
TEST(CoordSysDef, ClauseBuffers)
{
    std::string narrow;
    EXPECT_TRUE(NarrowCoordSysClause(u"CoordSys Earth Projection 1, 104", 255, narrow));
    EXPECT_EQ(narrow, "CoordSys Earth Projection 1, 104");
    // The clause has 62 characters against a limit of 40. The output string still holds the result
    // of the earlier call, so the check that it is empty proves that a failure clears it.
    EXPECT_FALSE(
        NarrowCoordSysClause(u"CoordSys Earth Projection 8, 104, 7, -87, 0, 0.9996, 500000, 0", 40, narrow));
    EXPECT_TRUE(narrow.empty());

    char16_t buffer[16];
    EXPECT_TRUE(CopyCoordSysClause("1, 104", buffer, 16));
    EXPECT_EQ(std::u16string(buffer), u"1, 104");
    // The size counts the terminating zero: 15 characters and the terminator fill the 16 units
    // exactly.
    EXPECT_TRUE(CopyCoordSysClause("123456789012345", buffer, 16));
    EXPECT_EQ(std::u16string(buffer).size(), 15u);
    // A clause that does not fit is refused whole: never cut inside a number.
    EXPECT_FALSE(CopyCoordSysClause("8, 104, 7, -87.123456", buffer, 16));
    // On failure the buffer becomes an empty string, so the previous clause cannot be mistaken for
    // the new one.
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_FALSE(CopyCoordSysClause("1, 104", nullptr, 16));
    EXPECT_FALSE(CopyCoordSysClause("1, 104", buffer, 0));
}

// The C number functions read "nan" and "inf" as numbers, and 1e400 overflows a double to
// infinity, so a successful conversion is not enough to accept an item. A NaN that got in would
// also make a definition unequal to itself.
TEST(CoordSysDef, NumbersThatAreNoNumbersAreRefused)
{
    // Every number position: parameters, inline datum values, affine part, bounds.
    const char* cases[] = {
        "8, 104, 7, nan, 0, 0.9996, 500000, 0",
        "8, 104, 7, -87, 0, inf, 500000, 0",
        "8, 104, 7, -87, 0, 0.9996, -INFINITY, 0",
        "8, 104, 7, -87, 0, 0.9996, 500000, 1e400",
        "8, 999, 4, nan, 248.148, -429.789, 7, -63, 0, 0.9996, 500000, 0",
        "1, 99999, 6378137, inf, 0, 0, 0, 0, 0, 0, 0, 0",
        "CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, nan, 0, 1, 20",
        "CoordSys Earth Projection 1, 104 Bounds (0, 0) (inf, 1)",
        "2008, 104, 7, 15, 0, 0.9996, 500000, 0, 1e-07, -1.5e+20, nan, 0.1",
        "1008, 104, 7, 15, 0, 0.9996, 500000, 0, 7, 1, 0, nan, 0, 1, 0",
    };
    for (const char* text : cases)
    {
        CoordSysDef def;
        EXPECT_FALSE(def.Parse(text, "name")) << text;
        EXPECT_FALSE(def.valid) << text;
    }
}

// Guards the choice of digits in Format. With 15 digits 0.1 + 0.2 would be written as 0.3, which
// reads back as a different double.
TEST(CoordSysDef, FormatKeepsTheDigitsThatReadBackTheSameNumber)
{
    // 15 digits where they suffice (the texts stored so far stay as they are), 17 where not.
    CoordSysDef def = Parsed("8, 104, 7, -87, 0, 0.9996, 500000, 0");
    def.projection.falseEasting = 0.1 + 0.2;    // 0.30000000000000004
    def.projection.originLongitude = 1.0 / 3.0; // 0.33333333333333331
    def.projection.scaleFactor = 0.9996;        // fine at 15
    const std::string text = def.Format(true);
    EXPECT_NE(text.find("0.30000000000000004"), std::string::npos) << text;
    EXPECT_NE(text.find("0.33333333333333331"), std::string::npos) << text;
    // The commas on both sides make sure that no further digits follow 0.9996; writing 17 digits
    // for every number would fail here.
    EXPECT_NE(text.find(", 0.9996,"), std::string::npos) << text;
    CoordSysDef back = Parsed(text);
    // EXPECT_EQ asks for the identical double. A comparison with tolerance would accept the very
    // rounding that this test looks for.
    EXPECT_EQ(back.projection.falseEasting, def.projection.falseEasting);
    EXPECT_EQ(back.projection.originLongitude, def.projection.originLongitude);
    EXPECT_EQ(back.Format(true), text);
}
