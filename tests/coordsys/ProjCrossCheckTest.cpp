// Independent check of the reference tables against PROJ: for a sample of EPSG codes of the EPSG
// name table, the coordinate system built from our clause and our ellipsoid and datum rows must
// put a WGS 84 point where PROJ's own definition of that EPSG code puts it, both given the same
// datum shift, to within a millimetre.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ReferenceTables.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Seventeen significant digits are enough to bring any double back unchanged, so the text handed
// to PROJ adds no rounding error of its own to the comparison.
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Our datum rotations are coordinate-frame rotations; PROJ's +towgs84 takes position-vector
// rotations, which have the opposite sign.
std::string ToWgs84(const DatumInfo& d)
{
    // The shifts and the scale go over as they are; the three rotations alone change sign. A
    // rotationZ of 0.3 is written as -0.3.
    return "+towgs84=" + Num(d.shiftX) + "," + Num(d.shiftY) + "," + Num(d.shiftZ) + "," + Num(-d.rotationX) +
           "," + Num(-d.rotationY) + "," + Num(-d.rotationZ) + "," + Num(d.scale);
}

// The PROJ form of a parsed description, for the projections this check samples.
std::string OurProjString(const CoordSysDef& def)
{
    const ProjectionSpec& p = def.projection;
    std::string s;
    switch (p.info.code)
    {
    case 1:
        s = "+proj=longlat";
        break;
    case 3:
        s = "+proj=lcc +lat_0=" + Num(p.originLatitude) + " +lon_0=" + Num(p.originLongitude) +
            " +lat_1=" + Num(p.standardParallel1) + " +lat_2=" + Num(p.standardParallel2);
        break;
    case 8:
        s = "+proj=tmerc +lat_0=" + Num(p.originLatitude) + " +lon_0=" + Num(p.originLongitude) +
            " +k=" + Num(p.scaleFactor);
        break;
    case 18:
        s = "+proj=nzmg +lat_0=" + Num(p.originLatitude) + " +lon_0=" + Num(p.originLongitude);
        break;
    case 31:
        s = "+proj=sterea +lat_0=" + Num(p.originLatitude) + " +lon_0=" + Num(p.originLongitude) +
            " +k=" + Num(p.scaleFactor);
        break;
    default:
        // A projection without a case is reported as a failure and gives an empty string. A new
        // sample with another projection code needs its own case here.
        ADD_FAILURE() << "projection " << p.info.code << " not sampled";
        return {};
    }
    if (p.info.usesFalseEasting)
        s += " +x_0=" + Num(p.falseEasting) + " +y_0=" + Num(p.falseNorthing);
    // The axes are looked up by the datum's ellipsoid code, not taken from def.ellipsoid, so the
    // check runs through the ellipsoid table as well.
    EllipsoidInfo e;
    EXPECT_TRUE(e.FromCode(def.datum.ellipsoidCode));
    // An inverse flattening of 0 stands for a sphere. PROJ then gets a radius, since the
    // flattening is 1 divided by +rf and cannot be formed from 0.
    if (e.inverseFlattening == 0)
        s += " +R=" + Num(e.semiMajorAxis);
    else
        s += " +a=" + Num(e.semiMajorAxis) + " +rf=" + Num(e.inverseFlattening);
    s += " " + ToWgs84(def.datum);
    if (def.datum.primeMeridian != 0)
        s += " +pm=" + Num(def.datum.primeMeridian);
    // Longitude and latitude stay in degrees and their clauses carry no unit, so there is no
    // factor to pass. For the other projections the factor states how many metres one unit has.
    if (p.info.code != 1)
        s += " +to_meter=" + Num(UnitInfo::GetFactor(def.units.code));
    return s + " +no_defs +type=crs";
}

// PROJ's own definition of the EPSG code, with its datum replaced by its ellipsoid and our shift.
std::string EpsgProjString(PJ_CONTEXT* ctx, int code, const DatumInfo& datum)
{
    PJ* crs = proj_create(ctx, ("EPSG:" + std::to_string(code)).c_str());
    EXPECT_NE(crs, nullptr) << code;
    if (!crs)
        return {};
    const char* text = proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr);
    // The text returned by PROJ belongs to the crs object, so it is copied into a string before
    // that object is destroyed below.
    std::string def = text ? text : "";
    PJ* ellipsoid = proj_get_ellipsoid(ctx, crs);
    double a = 0, b = 0, invFlattening = 0;
    int computed = 0;
    // These axes come from PROJ, not from our table. A wrong ellipsoid row on our side therefore
    // shows up as a difference in the projected point.
    proj_ellipsoid_get_parameters(ctx, ellipsoid, &a, &b, &computed, &invFlattening);
    proj_destroy(ellipsoid);
    proj_destroy(crs);

    std::istringstream in(def);
    std::string word, out;
    for (; in >> word;)
    {
        // Everything that describes datum or ellipsoid is removed, so that it cannot compete with
        // the values added below. The type is removed too because it is appended again at the end.
        // Projection parameters, units and a prime meridian pass through and remain PROJ's own.
        static const char* dropped[] = {
            "+datum=", "+ellps=", "+towgs84=", "+nadgrids=", "+a=", "+b=", "+rf=", "+R=", "+type="};
        bool drop = false;
        // Searching backwards from position 0 can match at the start of the word alone, so this
        // tests for a prefix. The equals sign in "+a=" keeps longer names that begin with the same
        // letter.
        for (const char* prefix : dropped)
            drop = drop || word.rfind(prefix, 0) == 0;
        if (!drop)
            out += word + " ";
    }
    out += invFlattening == 0 ? "+R=" + Num(a) : "+a=" + Num(a) + " +rf=" + Num(invFlattening);
    return out + " " + ToWgs84(datum) + " +type=crs";
}

// Projects one WGS 84 point, longitude first and in degrees, into the target system. It returns
// false when PROJ cannot build the operation or the result is not finite; x and y are not set when
// building fails.
bool Project(PJ_CONTEXT* ctx, const std::string& target, double lon, double lat, double& x, double& y)
{
    PJ* raw =
        proj_create_crs_to_crs(ctx, "+proj=longlat +datum=WGS84 +no_defs +type=crs", target.c_str(), nullptr);
    if (!raw)
        return false;
    // Fixes the axis order to longitude, latitude and easting, northing, whatever order the
    // definitions declare. The call returns a new object, so the raw one is released straight
    // away.
    PJ* op = proj_normalize_for_visualization(ctx, raw);
    proj_destroy(raw);
    if (!op)
        return false;
    PJ_COORD c = proj_coord(lon, lat, 0, 0);
    PJ_COORD r = proj_trans(op, PJ_FWD, c);
    proj_destroy(op);
    x = r.xy.x;
    y = r.xy.y;
    // PROJ marks a failed transformation with infinite coordinates, so this check turns such a
    // failure into false.
    return std::isfinite(x) && std::isfinite(y);
}
} // namespace

// Each sample is projected twice, once with the string built from our clause and once with PROJ's
// definition of the code. The same shift goes into both strings, so the shift values themselves
// are not put to the test; the projection parameters, the ellipsoid and the units are.
TEST(ProjCrossCheck, SampledEpsgCodesAgreeWithinAMillimetre)
{
    struct Sample
    {
        // The code handed to PROJ. The clause beside it must describe the same system, and the
        // point lies in the area where that system is used.
        int epsg;
        const char* clause;
        double lon;
        double lat;
    } samples[] = {
        {32633, "CoordSys Earth Projection 8, 104, 7, 15, 0, 0.9996, 500000, 0", 16.5, 48.2},
        {32733, "CoordSys Earth Projection 8, 104, 7, 15, 0, 0.9996, 500000, 10000000", 14, -20},
        {26917, "CoordSys Earth Projection 8, 74, 7, -81, 0, 0.9996, 500000, 0", -80.3, 35.1},
        {27700, "CoordSys Earth Projection 8, 79, 7, -2, 49, 0.9996012717, 400000, -100000", -1.5, 52.5},
        {23031, "CoordSys Earth Projection 8, 28, 7, 3, 0, 0.9996, 500000, 0", 2.35, 48.85},
        {20255, "CoordSys Earth Projection 8, 12, 7, 147, 0, 0.9996, 500000, 10000000", 145.0, -37.8},
        {28992,
         "CoordSys Earth Projection 31, 109, 7, 5.38763888888889, 52.1561605555556, 0.9999079, 155000, "
         "463000",
         5.1, 52.1},
        {2154, "CoordSys Earth Projection 3, 33, 7, 3, 46.5, 44, 49, 700000, 6600000", 2.35, 48.85},
        {3107, "CoordSys Earth Projection 3, 116, 7, 135, -32, -28, -36, 1000000, 2000000", 138.6, -34.9},
        {27200, "CoordSys Earth Projection 18, 31, 7, 173, -41, 2510000, 6023150", 174.8, -41.3},
        {29900, "CoordSys Earth Projection 8, 42, 7, -8, 53.5, 1.000035, 200000, 250000", -7.5, 53.3},
        {3942, "CoordSys Earth Projection 3, 33, 7, 3, 42, 41.25, 42.75, 1700000, 1200000", 3, 42.3},
        {22992, "CoordSys Earth Projection 8, 76, 7, 31, 30, 1, 615000, 810000", 31.2, 30.0},
        {21148, "CoordSys Earth Projection 8, 25, 7, 105, 0, 0.9996, 500000, 10000000", 106.8, -6.2},
        {24047, "CoordSys Earth Projection 8, 132, 7, 99, 0, 0.9996, 500000, 0", 100.5, 13.7},
        {31466, "CoordSys Earth Projection 8, 1000, 7, 6, 0, 1, 2500000, 0", 6.5, 51.0},
        {4230, "CoordSys Earth Projection 1, 28", 10.0, 50.0},
        {4326, "CoordSys Earth Projection 1, 104", -70.0, -33.0},
    };

    // Every sampled code is a row of the EPSG name table.
    for (const auto& s : samples)
    {
        bool listed = false;
        for (const auto& row : EpsgNameTable())
            listed = listed || row.code == s.epsg;
        EXPECT_TRUE(listed) << s.epsg;
    }

    PJ_CONTEXT* ctx = proj_context_create();
    for (const auto& s : samples)
    {
        // Adds the EPSG code to every failure message inside the loop, including those raised in
        // the helper functions.
        SCOPED_TRACE(s.epsg);
        CoordSysDef def;
        ASSERT_TRUE(def.Parse(s.clause, ""));
        // Parse may accept a text and still leave an invalid definition, so both results are
        // required before the fields are used.
        ASSERT_TRUE(def.valid);
        const std::string ours = OurProjString(def);
        const std::string theirs = EpsgProjString(ctx, s.epsg, def.datum);
        double x1, y1, x2, y2;
        ASSERT_TRUE(Project(ctx, ours, s.lon, s.lat, x1, y1)) << ours;
        ASSERT_TRUE(Project(ctx, theirs, s.lon, s.lat, x2, y2)) << theirs;
        // Projection 1 gives degrees, and 1e-8 degree is about 1.1 millimetres along the equator,
        // so both limits ask for about the same accuracy on the ground.
        const double tolerance = def.projection.info.code == 1 ? 1e-8 : 1e-3; // degrees or metres
        EXPECT_NEAR(x1, x2, tolerance) << ours << "\n" << theirs;
        EXPECT_NEAR(y1, y2, tolerance) << ours << "\n" << theirs;
    }
    // The context goes last: the helpers have already destroyed the PROJ objects they created in
    // it.
    proj_context_destroy(ctx);
}
