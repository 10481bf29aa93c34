// Point transforms between two CoordSys descriptions, checked against PROJ's command-line tools
// given hand-written definitions of the same systems: cs2cs for projections (within a
// millimetre) and cct with an explicit coordinate-frame Helmert pipeline for datum shifts
// (within a micrometre).

#include "coordsys/Transform.h"
#include "host/framework/CoordSys.h"
#include "vort/system/StringUtils.h"

#include <gtest/gtest.h>

#include "tests/support/CommandOutput.h"
#include "tests/support/CoordSysParsing.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using VORT::Algorithm::CCS_Transform;
using VORT::Algorithm::CCS_TransformTarno;

namespace
{

// Moves points with CCS_TransformTarno and compares the results with PROJ's tools, with
// closed-form values or with the starting point. Clauses are parsed into CoordSysDef objects, a
// pair of them makes a transform, and its valid flag is checked before any result is relied on.
// RunTool sends the same points through an external tool and returns them in input order, so the
// comparisons pair results by index. The tests from BaseTransformCopiesThePointAndFails onwards
// need no tool and cover refusal, affine parts, arrays, plane systems and the framework's own
// objects.
struct Pt
{
    double x, y;
};

using KXTestSupport::Parsed;

// Runs a PROJ tool over the points and reads the first two numbers of each output line.
std::vector<Pt> RunTool(const std::string& command, const std::vector<Pt>& in)
{
    std::string input;
    for (const Pt& p : in)
    {
        // Fifteen significant digits keep each number under 25 characters, so two of them and the
        // fixed tail fit the buffer easily. The two zeros fill the height and time columns that
        // cct reads.
        char line[128];
        std::snprintf(line, sizeof line, "%.15g %.15g 0 0\n", p.x, p.y);
        input += line;
    }
    std::vector<Pt> out;
    // mkstemp replaces the X's in place, so this has to be a writable array; afterwards it holds
    // the name used for the redirection and for unlink.
    char path[] = "/tmp/kx_transform_points_XXXXXX";
    const int fd = mkstemp(path);
    // An empty result is how failure is reported: the callers compare the number of points before
    // they look at one.
    if (fd < 0)
        return out;
    // A short write counts as a failure too, and the tool is then not run on a truncated list.
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    const std::string text = written ? KXTestSupport::CommandOutput(command + " < " + path) : "";
    // The file has to stay until the command has read it, so it is removed only after the output
    // has been collected.
    unlink(path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream ss(line);
        Pt p{};
        // A line that does not begin with two numbers is dropped, such as the asterisks cs2cs
        // prints for a point it cannot transform. Later points then move up by one, so indices
        // match the input only when the counts are equal.
        if (ss >> p.x >> p.y)
            out.push_back(p);
    }
    return out;
}

// The explicit format matters for geographic output, which cs2cs otherwise writes in degrees,
// minutes and seconds that RunTool could not read as plain numbers.
std::vector<Pt> Cs2cs(const std::string& from, const std::string& to, const std::vector<Pt>& in)
{
    return RunTool("cs2cs -f %.12f " + from + " +to " + to, in);
}

// Metres between two geographic points in degrees (small differences).
double GeographicDistance(const Pt& a, const Pt& b)
{
    // One degree of latitude comes to about 111319 m on this radius, and a degree of longitude
    // shrinks with the cosine of a's latitude. Longitudes are subtracted without wrapping, so both
    // points must lie on the same side of the 180 degree meridian.
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    const double dy = (a.y - b.y) * kDegree * 6378137.0;
    const double dx = (a.x - b.x) * kDegree * 6378137.0 * std::cos(a.y * kDegree);
    return std::hypot(dx, dy);
}

// Each system is described twice, as a clause for our side and as a PROJ definition for cs2cs, and
// the two must be kept in step. The points are in the source system's coordinates, x first:
// degrees for a longitude/latitude source, easting and northing for a projected one.
struct ProjectionCase
{
    const char* label;
    const char* sourceClause;
    const char* targetClause;
    const char* sourceProj;
    const char* targetProj;
    std::vector<Pt> points;
};

// The zero towgs84 states this side's relation to WGS 84. cs2cs applies the other side's shift
// only when both sides state one.
const char* kWgs84Proj = "+proj=longlat +ellps=WGS84 +towgs84=0,0,0";

class ProjectionAgainstCs2cs : public ::testing::TestWithParam<ProjectionCase>
{
};

TEST_P(ProjectionAgainstCs2cs, AgreesWithinAMillimetre)
{
    const ProjectionCase& c = GetParam();
    const CoordSysDef source = Parsed(c.sourceClause);
    const CoordSysDef target = Parsed(c.targetClause);
    CCS_TransformTarno forward(&source, &target);
    ASSERT_TRUE(forward.valid) << c.label;
    const std::vector<Pt> expected = Cs2cs(c.sourceProj, c.targetProj, c.points);
    // Equal counts guarantee that no output line was dropped, which makes expected[i] the answer
    // for points[i].
    ASSERT_EQ(expected.size(), c.points.size()) << "cs2cs did not answer for " << c.label;
    for (size_t i = 0; i < c.points.size(); ++i)
    {
        double x = 0, y = 0;
        ASSERT_TRUE(forward.TransformPoint(c.points[i].x, c.points[i].y, x, y)) << c.label;
        EXPECT_NEAR(x, expected[i].x, 1e-3) << c.label << " point " << i;
        EXPECT_NEAR(y, expected[i].y, 1e-3) << c.label << " point " << i;

        // And back again to where the point started.
        CCS_TransformTarno back(&target, &source);
        ASSERT_TRUE(back.valid);
        double bx = 0, by = 0;
        ASSERT_TRUE(back.TransformPoint(x, y, bx, by));
        // Projection code 1 means the source coordinates are degrees, so the miss is converted to
        // metres before it meets the millimetre limit. Without that, an error of 1e-6 degree,
        // about 0.11 m on the ground, would pass as 1e-6.
        const double miss = source.projection.info.code == 1
                                ? GeographicDistance({bx, by}, c.points[i])
                                : std::hypot(bx - c.points[i].x, by - c.points[i].y);
        EXPECT_LT(miss, 1e-3) << c.label << " point " << i;
    }
}

// PROJ takes x_0 in metres whatever the output unit, while the clause gives the false easting in
// its own unit: for Florida 656166.6667 ft * 0.3048006 = 199999.99371016 m. In the Paris case
// lon_0=0 counts from the Paris meridian on both sides. Tests are named by index because the
// labels contain spaces and hyphens, which test names may not have.
INSTANTIATE_TEST_SUITE_P(
    Transforms, ProjectionAgainstCs2cs,
    ::testing::Values(
        ProjectionCase{"UTM 33 on WGS 84",
                       "1, 104",
                       "8, 104, 7, 15, 0, 0.9996, 500000, 0",
                       kWgs84Proj,
                       "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84 "
                       "+towgs84=0,0,0",
                       {{15.5, 48.2}, {12, -30}, {17.9, 0.5}}},
        ProjectionCase{"British National Grid with a three-parameter shift",
                       "1, 104",
                       "CoordSys Earth Projection 8, 79, 7, -2, 49, 0.9996012717, 400000, -100000",
                       kWgs84Proj,
                       "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy "
                       "+towgs84=375,-111,431,0,0,0,0",
                       {{-1.5, 52.5}, {-3.2, 55.9}, {1.7, 51.1}}},
        ProjectionCase{"Florida East in US survey feet",
                       "1, 104",
                       "8, 74, 8, -81, 24.3333333333, 0.9999411765, 656166.6667, 0",
                       kWgs84Proj,
                       "+proj=tmerc +lat_0=24.3333333333 +lon_0=-81 +k=0.9999411765 "
                       "+x_0=199999.99371016 +y_0=0 +ellps=GRS80 +towgs84=0,0,0 +to_meter=0.3048006",
                       {{-80.5, 26.1}, {-81.9, 29.0}}},
        ProjectionCase{"Lambert zone II on the Paris meridian",
                       "1, 104",
                       "3, 1002, 7, 0, 46.8, 45.898918964419, 47.696014502038, 600000, 2200000",
                       kWgs84Proj,
                       "+proj=lcc +lat_1=45.898918964419 +lat_2=47.696014502038 +lat_0=46.8 +lon_0=0 "
                       "+x_0=600000 +y_0=2200000 +ellps=clrk80ign +pm=paris +towgs84=-168,-60,320,0,0,0,0",
                       {{2.35, 48.85}, {-1.5, 47.2}, {5.4, 43.3}}},
        ProjectionCase{"Gauss-Krueger on DHDN to UTM 32 on WGS 84",
                       "8, 1000, 7, 9, 0, 1, 3500000, 0",
                       "8, 104, 7, 9, 0, 0.9996, 500000, 0",
                       "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
                       "+towgs84=582,105,414,1.04,0.35,-3.08,8.3",
                       "+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0",
                       {{3520000, 5700000}, {3480000, 5300000}}}),
    [](const ::testing::TestParamInfo<ProjectionCase>& info) { return "Case" + std::to_string(info.index); });

// The datum shift of a seven-parameter datum, against an explicit coordinate-frame Helmert
// between the two ellipsoids' geocentric coordinates.
TEST(TransformDatumShift, SevenParameterDatumsAgreeWithCoordinateFrameHelmertWithinAMicrometre)
{
    // The helmert text holds metres, arc seconds and parts per million in the coordinate-frame
    // convention that the pipeline names.
    struct Case
    {
        const char* clause;
        const char* ellps;
        const char* helmert;
    };
    // Rotation signs depend on the convention: datum 1000 has 1.04, 0.35, -3.08 in the towgs84
    // form used above, and the same rotation is -1.04, -0.35, 3.08 here. The inline datum 9999
    // writes its rotations in the clause with the same signs as the Helmert step.
    const Case cases[] = {
        {"1, 1000", "bessel", "+x=582 +y=105 +z=414 +rx=-1.04 +ry=-0.35 +rz=3.08 +s=8.3"},
        {"1, 1001", "krass", "+x=24 +y=-123 +z=-94 +rx=-0.02 +ry=0.25 +rz=0.13 +s=1.1"},
        {"1, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0", "bessel",
         "+x=575 +y=93 +z=466 +rx=-5.1 +ry=-1.6 +rz=-5.2 +s=2.5"},
    };
    const std::vector<Pt> points = {{9.5, 51.5}, {13.4, 52.5}, {30.3, 59.9}};
    const CoordSysDef wgs84 = Parsed("1, 104");
    for (const Case& c : cases)
    {
        const CoordSysDef source = Parsed(c.clause);
        CCS_TransformTarno t(&source, &wgs84);
        ASSERT_TRUE(t.valid) << c.clause;
        // The steps turn degrees into radians, go to geocentric coordinates on the source
        // ellipsoid, apply the shift, return to longitude and latitude on WGS 84 and end in
        // degrees. Fifteen decimals are asked for because a micrometre is only about 9e-12 degree.
        // The height that cct also prints is ignored by RunTool.
        const std::string pipeline =
            std::string("cct -d 15 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad ") +
            "+step +proj=cart +ellps=" + c.ellps + " +step +proj=helmert " + c.helmert +
            " +convention=coordinate_frame +step +inv +proj=cart +ellps=WGS84 "
            "+step +proj=unitconvert +xy_in=rad +xy_out=deg";
        const std::vector<Pt> expected = RunTool(pipeline, points);
        ASSERT_EQ(expected.size(), points.size()) << "cct did not answer";
        for (size_t i = 0; i < points.size(); ++i)
        {
            double x = 0, y = 0;
            ASSERT_TRUE(t.TransformPoint(points[i].x, points[i].y, x, y));
            EXPECT_LT(GeographicDistance({x, y}, expected[i]), 1e-6) << c.clause << " point " << i;
            // The shift itself is tens to hundreds of metres: the check is not vacuous.
            EXPECT_GT(GeographicDistance({x, y}, points[i]), 1.0);
        }
    }
}

TEST(TransformValidity, BaseTransformCopiesThePointAndFails)
{
    CCS_Transform base;
    double x = 0, y = 0;
    // Even a failing call writes its outputs: they start at zero and must end as an exact copy of
    // the input.
    EXPECT_FALSE(base.TransformPoint(3.5, -7.25, x, y));
    EXPECT_EQ(x, 3.5);
    EXPECT_EQ(y, -7.25);
}

TEST(TransformValidity, InvalidDescriptionsCreateNoHostObjects)
{
    // Declared const so that both pairs in the loop below have the same type, which the braced
    // list needs.
    const CoordSysDef notValid;
    const CoordSysDef wgs84 = Parsed("1, 104");
    // Both orders are tried because one invalid description must stop the creation of both
    // systems, whichever side it is on.
    for (auto [s, t] : {std::pair{&notValid, &wgs84}, std::pair{&wgs84, &notValid}})
    {
        CCS_TransformTarno transform(s, t);
        EXPECT_FALSE(transform.valid);
        EXPECT_EQ(transform.sourceCsys, nullptr);
        EXPECT_EQ(transform.targetCsys, nullptr);
        EXPECT_EQ(transform.xform, nullptr);
        double x = 0, y = 0;
        EXPECT_FALSE(transform.TransformPoint(12.0, 34.0, x, y));
        EXPECT_EQ(x, 12.0);
        EXPECT_EQ(y, 34.0);
    }
    CCS_TransformTarno nulls(nullptr, &wgs84);
    EXPECT_FALSE(nulls.valid);
}

TEST(TransformValidity, TargetTheHostRefusesKeepsTheSourceSystem)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    // A Danish System 34 projection, which has no PROJ form.
    const CoordSysDef danish = Parsed("21, 104, 7, 9, 0, 1, 200000, 0");
    // The description itself parses, so the refusal below comes from creating the host's system
    // and not from the parser.
    ASSERT_TRUE(danish.valid);
    CCS_TransformTarno t(&wgs84, &danish);
    EXPECT_FALSE(t.valid);
    // The source system is made first and stays in place when the target fails, unlike the case of
    // an invalid description, where neither is made.
    EXPECT_NE(t.sourceCsys, nullptr);
    EXPECT_EQ(t.targetCsys, nullptr);
    EXPECT_EQ(t.xform, nullptr);
}

TEST(TransformValidity, SingularOrNonFiniteAffineMakesTheTransformInvalid)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    // The first matrix has determinant 1 * 4 - 2 * 2 = 0, and the second is all zeros, so neither
    // can be inverted.
    for (const char* clause : {"CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 2, 0, 2, 4, 0",
                               "CoordSys Earth Projection 1, 104 Affine Units \"m\", 0, 0, 0, 0, 0, 0"})
    {
        const CoordSysDef singular = Parsed(clause);
        // Makes sure the parser kept the affine part; had it been dropped, the transform would be
        // an ordinary one and the test would say nothing about singular matrices.
        ASSERT_TRUE(singular.projection.hasAffine);
        CCS_TransformTarno fromSingular(&singular, &wgs84);
        EXPECT_FALSE(fromSingular.valid) << clause;
        // As a target the affine part would only be applied forwards, yet a singular one is
        // refused on this side as well.
        CCS_TransformTarno toSingular(&wgs84, &singular);
        EXPECT_FALSE(toSingular.valid) << clause;
    }
}

TEST(TransformPoints, AffineOnBothSidesCancelsOverAnIdentity)
{
    const CoordSysDef shifted =
        Parsed("CoordSys Earth Projection 1, 104 Affine Units \"m\", 1, 0, 10, 0, 1, 20");
    CCS_TransformTarno t(&shifted, &shifted);
    ASSERT_TRUE(t.valid);
    double x = 0, y = 0;
    // The source's affine part is undone first, (15 - 10, 25 - 20) = (5, 5), the identity leaves
    // that alone, and the target's part adds the offsets again to give (15, 25).
    ASSERT_TRUE(t.TransformPoint(15, 25, x, y));
    EXPECT_NEAR(x, 15, 1e-9);
    EXPECT_NEAR(y, 25, 1e-9);
}

TEST(TransformPoints, AffineStepsAreAppliedAroundTheProjection)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    // The same system with coordinates doubled and shifted.
    const CoordSysDef scaled = Parsed("CoordSys Earth Projection 8, 104, 7, 15, 0, 0.9996, 500000, 0 Affine "
                                      "Units \"m\", 2, 0, 7, 0, 2, -3");
    CCS_TransformTarno plain(&wgs84, &utm);
    CCS_TransformTarno withAffine(&wgs84, &scaled);
    CCS_TransformTarno backFromAffine(&scaled, &wgs84);
    ASSERT_TRUE(plain.valid && withAffine.valid && backFromAffine.valid);
    double u = 0, v = 0, a = 0, b = 0;
    ASSERT_TRUE(plain.TransformPoint(15.3, 47.1, u, v));
    ASSERT_TRUE(withAffine.TransformPoint(15.3, 47.1, a, b));
    // The six numbers are two rows, x' = 2x + 0y + 7 and y' = 0x + 2y - 3, applied after the
    // projection when the system is the target. An easting of 500000 thus becomes 1000007.
    EXPECT_NEAR(a, 2 * u + 7, 1e-6);
    EXPECT_NEAR(b, 2 * v - 3, 1e-6);
    double lon = 0, lat = 0;
    // With the scaled system as the source, its affine part has to be undone before the inverse
    // projection.
    ASSERT_TRUE(backFromAffine.TransformPoint(a, b, lon, lat));
    EXPECT_NEAR(lon, 15.3, 1e-9);
    EXPECT_NEAR(lat, 47.1, 1e-9);
}

TEST(TransformPoints, InPlaceArraysReportAFailedPoint)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    CCS_TransformTarno t(&wgs84, &utm);
    ASSERT_TRUE(t.valid);

    double none[1] = {42};
    // A count of zero succeeds and leaves the arrays untouched.
    EXPECT_TRUE(t.TransformPoints(none, none, 0));
    EXPECT_EQ(none[0], 42);

    std::array<double, 3> xs = {15, 16, 14}, ys = {0, 45, -45};
    // The inputs are copied because the array call overwrites them with its results.
    const auto x0 = xs, y0 = ys;
    EXPECT_TRUE(t.TransformPoints(xs.data(), ys.data(), 3));
    for (int i = 0; i < 3; ++i)
    {
        double x = 0, y = 0;
        ASSERT_TRUE(t.TransformPoint(x0[i], y0[i], x, y));
        // Exact equality is meant: the array call must give the very same doubles as the single
        // call, not merely close ones.
        EXPECT_EQ(xs[i], x);
        EXPECT_EQ(ys[i], y);
    }

    // A latitude beyond the pole cannot be projected: the single call and the array call say so.
    double x = 0, y = 0;
    EXPECT_FALSE(t.TransformPoint(15, 95, x, y));
    std::array<double, 2> bx = {15, 15}, by = {10, 95};
    // One bad point makes the whole call return false, although the first point can be projected;
    // its coordinates must still be finite.
    EXPECT_FALSE(t.TransformPoints(bx.data(), by.data(), 2));
    EXPECT_TRUE(std::isfinite(bx[0]) && std::isfinite(by[0]));
}

TEST(TransformPoints, TransformKeepsItsOwnCopiesOfTheDescriptions)
{
    auto source = std::make_unique<CoordSysDef>(Parsed("1, 104"));
    auto target = std::make_unique<CoordSysDef>(Parsed("CoordSys Earth Projection 8, 104, 7, 15, 0, 0.9996, "
                                                       "500000, 0 Affine Units \"m\", 1, 0, 5, 0, 1, 5"));
    CCS_TransformTarno t(source.get(), target.get());
    ASSERT_TRUE(t.valid);
    double x1 = 0, y1 = 0;
    ASSERT_TRUE(t.TransformPoint(15.2, 50.1, x1, y1));
    // Element 2 is the x offset, 5 in the clause. A transform that still read the caller's
    // description would now give an x larger by 999995.
    target->projection.affine[2] = 1e6;
    // Destroying both descriptions checks that the transform needs neither of them after
    // construction.
    source.reset();
    target.reset();
    double x2 = 0, y2 = 0;
    ASSERT_TRUE(t.TransformPoint(15.2, 50.1, x2, y2));
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
}

TEST(TransformNonEarth, PlaneSystemsChangeUnitsOnlyAndDoNotMeetEarthSystems)
{
    const CoordSysDef metres = Parsed("CoordSys NonEarth Units \"m\" Bounds (0, 0) (1000, 500)");
    const CoordSysDef kilometres = Parsed("CoordSys NonEarth Units \"km\"");
    const CoordSysDef wgs84 = Parsed("1, 104");
    CCS_TransformTarno t(&metres, &kilometres);
    ASSERT_TRUE(t.valid);
    double x = 0, y = 0;
    // An x of 1500 lies outside the source's bounds of 0 to 1000, yet the point is converted: the
    // bounds do not limit a transform.
    ASSERT_TRUE(t.TransformPoint(1500, 250, x, y));
    EXPECT_DOUBLE_EQ(x, 1.5);
    EXPECT_DOUBLE_EQ(y, 0.25);
    // A plane system has no position on the Earth, so no transform can join it to a geographic
    // one.
    CCS_TransformTarno mixed(&metres, &wgs84);
    EXPECT_FALSE(mixed.valid);
}

TEST(FrameworkCoordSys, SystemsFromWktAndClausesMeet)
{
    // British National Grid as WKT, against the same grid from its clause.
    const std::string wkt =
        "PROJCS[\"OSGB 1936 / British National Grid\",GEOGCS[\"OSGB 1936\",DATUM[\"OSGB_1936\",SPHEROID["
        "\"Airy 1830\",6377563.396,299.3249646],TOWGS84[375,-111,431,0,0,0,0]],PRIMEM[\"Greenwich\",0],"
        "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER["
        "\"latitude_of_origin\",49],PARAMETER[\"central_meridian\",-2],PARAMETER[\"scale_factor\","
        "0.9996012717],PARAMETER[\"false_easting\",400000],PARAMETER[\"false_northing\",-100000],UNIT["
        "\"metre\",1]]";
    // A CSYS is released through its Destroy function, hence the explicit deleter; a CXFORM goes
    // through plain delete.
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> fromWkt(Tarno::InitCSYSFromWKT(wkt),
                                                                 Tarno::CSYS::Destroy);
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> fromClause(
        Tarno::InitCSYSFromPRJString(u"8, 79, 7, -2, 49, 0.9996012717, 400000, -100000", true),
        Tarno::CSYS::Destroy);
    ASSERT_TRUE(fromWkt && fromClause);
    EXPECT_FALSE(fromWkt->IsGeographic());
    EXPECT_EQ(fromWkt->GetUnitFactor(), 1.0);
    EXPECT_TRUE(fromClause->IsFromClause());
    EXPECT_NE(fromClause->ExportToWkt1().find("Transverse_Mercator"), std::string::npos);

    std::unique_ptr<Tarno::CXFORM> xform(Tarno::InitCXFORM(fromWkt.get(), fromClause.get(), nullptr));
    ASSERT_TRUE(xform);
    Tarno::DPoint p[2] = {{530000, 180000}, {300000, 700000}};
    Tarno::DPoint out[2];
    // The return value is the number of points transformed, and here the input and output arrays
    // are separate.
    EXPECT_EQ(xform->Transform(p, out, 2), 2);
    for (int i = 0; i < 2; ++i)
    {
        // Both systems describe the same grid, so going from one to the other must bring each
        // point back to its own coordinates.
        EXPECT_NEAR(out[i].x, p[i].x, 1e-6);
        EXPECT_NEAR(out[i].y, p[i].y, 1e-6);
    }

    // Input that cannot be used is reported by a null pointer: unreadable or empty WKT, a null
    // clause, an unusable list and a missing target system.
    EXPECT_EQ(Tarno::InitCSYSFromWKT("not a coordinate system"), nullptr);
    EXPECT_EQ(Tarno::InitCSYSFromWKT(""), nullptr);
    EXPECT_EQ(Tarno::InitCSYSFromPRJString(nullptr, false), nullptr);
    EXPECT_EQ(Tarno::InitCSYSFromPRJString(u"8, 12345", false), nullptr);
    EXPECT_EQ(Tarno::InitCXFORM(fromWkt.get(), nullptr, nullptr), nullptr);
}

} // namespace
