// Point-wise check of the catalogue against PROJ's EPSG database: sample points inside each
// code's area of use, projected from geographic coordinates on the row's own datum through our
// transform, land where PROJ's definition of the code puts them (from its own base geographic
// system, so no datum shift enters either side).
//
// The kept cases run in a few seconds under the sanitizers. Setting KX_CATALOGUE_POINTS_REPORT
// to a file name runs every coded row and writes one line per row that PROJ knows.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ReferenceTables.h"
#include "coordsys/Transform.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "tests/coordsys_catalogue/EpsgCrs.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace CatalogueEpsg;
using VORT::Algorithm::CCS_TransformTarno;

constexpr double kDegree = M_PI / 180.0;

struct PointComparison
{
    enum Status
    {
        kCompared,
        kNoCode,     // the row's name carries no code
        kNotInProj,  // PROJ does not know the code
        kGeographic, // nothing to project
        kOtherKind,  // PROJ's definition is no projected system
        kOurs,       // our transform could not be built or failed on a point
        kTheirs,     // PROJ's conversion could not be built or failed on a point
    } status = kNoCode;
    int code = 0;
    double maxDifference = 0; // metres, largest coordinate difference over the samples
    // The same with our false origin counted in PROJ's unit (what remains when the unit's
    // factor is set aside), and with PROJ's side also on our ellipsoid.
    double withoutUnit = 0;
    double withoutUnitAndEllipsoid = -1; // -1: PROJ's definition has no PROJ string
    std::string method;                  // EPSG method code of PROJ's conversion
    bool ellipsoidDiffers = false;
    bool unitDiffers = false;
    std::string detail;
};

// Geographic description on the datum of `def` (its own ellipsoid for inline datums).
CoordSysDef GeographicOnDatum(const CoordSysDef& def)
{
    CoordSysDef g;
    g.Parse("1, " + def.datum.FormatPrj(&def.ellipsoid), "");
    return g;
}

PointComparison CompareRow(PJ_CONTEXT* ctx, std::size_t index)
{
    PointComparison result;
    if (!CoordSysCatalogueNameCode(CoordSysCatalogue()[index].name, result.code))
        return result;
    PjPtr crs = EpsgCrs(ctx, result.code);
    if (!crs)
    {
        result.status = PointComparison::kNotInProj;
        return result;
    }
    CoordSysDef def;
    if (!def.SetFromCatalogueIndex(index) || !def.valid)
    {
        result.status = PointComparison::kOurs;
        result.detail = "row does not read";
        return result;
    }
    if (def.projection.info.code == 1)
    {
        result.status = PointComparison::kGeographic;
        return result;
    }
    if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS)
        crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS)
    {
        result.status = PointComparison::kOtherKind;
        return result;
    }

    // PROJ's side: its base geographic system (in its own angular unit, counted from its own
    // prime meridian) to the projected system, easting first.
    PjPtr base(proj_crs_get_geodetic_crs(ctx, crs.get()));
    PjPtr baseCs(base ? proj_crs_get_coordinate_system(ctx, base.get()) : nullptr);
    PjPtr cs(proj_crs_get_coordinate_system(ctx, crs.get()));
    PjPtr conversion(proj_crs_get_coordoperation(ctx, crs.get()));
    PjPtr ellipsoid(proj_get_ellipsoid(ctx, crs.get()));
    PjPtr meridian(proj_get_prime_meridian(ctx, crs.get()));
    double radiansPerUnit = 0, metresPerUnit = 0, a = 0, b = 0, rf = 0, pm = 0, pmFactor = 0;
    int computed = 0;
    const char* method = nullptr;
    double west = 0, south = 0, east = 0, north = 0;
    if (!baseCs || !cs || !conversion || !ellipsoid || !meridian ||
        !proj_cs_get_axis_info(ctx, baseCs.get(), 0, nullptr, nullptr, nullptr, &radiansPerUnit, nullptr,
                               nullptr, nullptr) ||
        !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &metresPerUnit, nullptr, nullptr,
                               nullptr) ||
        !proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &a, &b, &computed, &rf) ||
        !proj_prime_meridian_get_parameters(ctx, meridian.get(), &pm, &pmFactor, nullptr) ||
        !proj_get_area_of_use(ctx, crs.get(), &west, &south, &east, &north, nullptr))
    {
        result.status = PointComparison::kTheirs;
        result.detail = "definition incomplete";
        return result;
    }
    proj_coordoperation_get_method_info(ctx, conversion.get(), nullptr, nullptr, &method);
    result.method = method ? method : "?";
    PjPtr raw(proj_create_crs_to_crs_from_pj(ctx, base.get(), crs.get(), nullptr, nullptr));
    PjPtr op(raw ? proj_normalize_for_visualization(ctx, raw.get()) : nullptr);
    if (!op)
    {
        result.status = PointComparison::kTheirs;
        result.detail = "no conversion";
        return result;
    }
    const double pmDegrees = pm * pmFactor / kDegree;

    // PROJ's definition with its ellipsoid replaced by ours.
    EllipsoidInfo ours = def.ellipsoid;
    if (def.datum.code != kInlineDatumWithEllipsoid)
        ours.FromCode(def.datum.ellipsoidCode);
    PjPtr swappedOp;
    if (const char* text = proj_as_proj_string(ctx, crs.get(), PJ_PROJ_5, nullptr))
    {
        std::string swapped;
        std::istringstream tokens(text);
        for (std::string token; tokens >> token;)
        {
            static const char* const kEllipsoidKeys[] = {
                "+ellps=", "+a=", "+b=", "+rf=", "+f=", "+R=", "+towgs84=", "+datum=", "+nadgrids="};
            if (std::none_of(std::begin(kEllipsoidKeys), std::end(kEllipsoidKeys),
                             [&](const char* key) { return token.rfind(key, 0) == 0; }))
                swapped += token + " ";
        }
        std::ostringstream axes;
        axes.precision(17);
        if (ours.inverseFlattening == 0)
            axes << "+R=" << ours.semiMajorAxis;
        else
            axes << "+a=" << ours.semiMajorAxis << " +rf=" << ours.inverseFlattening;
        swapped += axes.str();
        PjPtr swappedCrs(proj_create(ctx, swapped.c_str()));
        PjPtr swappedBase(swappedCrs ? proj_crs_get_geodetic_crs(ctx, swappedCrs.get()) : nullptr);
        PjPtr swappedRaw(swappedBase ? proj_create_crs_to_crs_from_pj(ctx, swappedBase.get(),
                                                                      swappedCrs.get(), nullptr, nullptr)
                                     : nullptr);
        if (swappedRaw)
            swappedOp.reset(proj_normalize_for_visualization(ctx, swappedRaw.get()));
    }

    // Hints for sorting the differences by cause.
    result.ellipsoidDiffers = std::fabs(ours.semiMajorAxis - a) > 1e-4 ||
                              std::fabs(ours.inverseFlattening - rf) > 1e-7 ||
                              std::fabs(def.datum.primeMeridian - pmDegrees) > 1e-9;
    result.unitDiffers = std::fabs(def.units.factor / metresPerUnit - 1.0) > 1e-12;

    // Our side: geographic on the row's datum to the row, through the transform.
    const CoordSysDef geographic = GeographicOnDatum(def);
    CCS_TransformTarno transform(&geographic, &def);
    if (!transform.valid)
    {
        result.status = PointComparison::kOurs;
        result.detail = "no transform";
        return result;
    }

    if (west <= -1000)
    {
        // No area of use (some replaced codes): a few degrees around the origin.
        const ProjectionSpec& p = def.projection;
        west = p.originLongitude + def.datum.primeMeridian - 1;
        east = west + 2;
        south = std::max(-89.0, p.originLatitude - 1);
        north = std::min(89.0, p.originLatitude + 1);
    }
    if (east < west)
        east += 360; // the area crosses the antimeridian
    const double cx = (west + east) / 2, cy = (south + north) / 2, hx = (east - west) / 4,
                 hy = (north - south) / 4;
    const double samples[5][2] = {
        {cx, cy}, {cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}};
    for (const auto& sample : samples)
    {
        // Longitudes from Greenwich; both sides count them from their datum's prime meridian.
        const double lon = sample[0] > 180 ? sample[0] - 360 : sample[0];
        const double lat = sample[1];
        const PJ_COORD input =
            proj_coord((lon - pmDegrees) * kDegree / radiansPerUnit, lat * kDegree / radiansPerUnit, 0, 0);
        PJ_COORD expected = proj_trans(op.get(), PJ_FWD, input);
        double x = 0, y = 0;
        if (!transform.TransformPoint(lon - def.datum.primeMeridian, lat, x, y))
        {
            result.status = PointComparison::kOurs;
            result.detail = "point fails at " + std::to_string(lon) + " " + std::to_string(lat);
            return result;
        }
        if (!std::isfinite(expected.xy.x) || !std::isfinite(expected.xy.y))
        {
            result.status = PointComparison::kTheirs;
            result.detail = "point fails";
            return result;
        }
        const double dx = std::fabs(x * def.units.factor - expected.xy.x * metresPerUnit);
        const double dy = std::fabs(y * def.units.factor - expected.xy.y * metresPerUnit);
        result.maxDifference = std::max({result.maxDifference, dx, dy});
        // Our coordinates in metres are (raw + false origin * our factor); PROJ's are (raw + false
        // origin * its factor).
        const ProjectionSpec& p = def.projection;
        const double unitShift = metresPerUnit - def.units.factor;
        const double ox = x * def.units.factor + (p.info.usesFalseEasting ? p.falseEasting * unitShift : 0.0);
        const double oy =
            y * def.units.factor + (p.info.usesFalseNorthing ? p.falseNorthing * unitShift : 0.0);
        result.withoutUnit = std::max({result.withoutUnit, std::fabs(ox - expected.xy.x * metresPerUnit),
                                       std::fabs(oy - expected.xy.y * metresPerUnit)});
        if (swappedOp)
        {
            PJ_COORD alt = proj_trans(swappedOp.get(), PJ_FWD, input);
            result.withoutUnitAndEllipsoid =
                std::max({result.withoutUnitAndEllipsoid, std::fabs(ox - alt.xy.x * metresPerUnit),
                          std::fabs(oy - alt.xy.y * metresPerUnit)});
        }
    }
    result.status = PointComparison::kCompared;
    return result;
}

// One row per projection and EPSG method that the catalogue's coded rows use (the first row
// that agrees), plus rows that once failed.
struct KeptCase
{
    std::size_t index;
    const char* what;
};
const KeptCase kKeptCases[] = {
    {684, "Lambert conformal conic, one parallel"},
    {293, "Lambert conformal conic, two parallels"},
    {1823, "Hotine oblique mercator"},
    {246, "transverse mercator (UTM)"},
    {1048, "Albers equal-area conic"},
    {215, "Pseudo-Mercator on the spherical datum"},
    {200, "Mercator"},
    {986, "New Zealand map grid"},
    {434, "Belgian 1972 Lambert"},
    {1255, "polar stereographic"},
    {631, "transverse mercator (projection 24)"},
    {294, "Lambert azimuthal equal-area"},
    {480, "Cassini-Soldner"},
    {481, "double stereographic"},
    {931, "Krovak (the clause has no scale factor; the projection's is 0.9999)"},
    {217, "equidistant cylindrical"},
    {758, "a replaced code without an area of use"},
    {1049, "US survey feet with a false origin at zero"},
};

TEST(CatalogueAgainstProjPoints, KeptRowsAgreeWithinAMillimetre)
{
    ProjContext proj;
    for (const KeptCase& c : kKeptCases)
    {
        const PointComparison r = CompareRow(proj.ctx, c.index);
        EXPECT_EQ(r.status, PointComparison::kCompared)
            << "row " << c.index << " " << c.what << " " << r.detail;
        EXPECT_LE(r.maxDifference, 1e-3) << "row " << c.index << " " << c.what << " (EPSG " << r.code << ")";
    }
}

// Rows that differ from PROJ for a cause the system keeps: once the cause is set aside, they
// agree to the precision their listed parameters carry.
TEST(CatalogueAgainstProjPoints, KnownCausesExplainTheDifferences)
{
    ProjContext proj;
    // The unit table's US survey foot is 0.3048006 m, not 1200/3937 m: a false northing of
    // 26246666.67 ft lands 0.25 m off, and nothing else does.
    const PointComparison nevada = CompareRow(proj.ctx, 2023);
    ASSERT_EQ(nevada.status, PointComparison::kCompared);
    EXPECT_GT(nevada.maxDifference, 0.2);
    EXPECT_LE(nevada.withoutUnit, 2e-3);
    // The datum table's Beijing 1954 ellipsoid is not EPSG's Krassowsky 1940.
    const PointComparison beijing = CompareRow(proj.ctx, 536);
    ASSERT_EQ(beijing.status, PointComparison::kCompared);
    EXPECT_GT(beijing.maxDifference, 1.0);
    EXPECT_LE(beijing.withoutUnitAndEllipsoid, 1e-3);
    EXPECT_GE(beijing.withoutUnitAndEllipsoid, 0.0);
    // Parameters listed to six decimals of a degree: 132.166666 for 132 deg 10 min is 6 cm off.
    const PointComparison japan = CompareRow(proj.ctx, 876);
    ASSERT_EQ(japan.status, PointComparison::kCompared);
    EXPECT_GT(japan.maxDifference, 0.03);
    EXPECT_LT(japan.maxDifference, 0.1);
}

// The whole catalogue, on demand (it takes minutes under the sanitizers).
TEST(CatalogueAgainstProjPoints, FullReport)
{
    const char* path = std::getenv("KX_CATALOGUE_POINTS_REPORT");
    if (!path || !*path)
        GTEST_SKIP() << "set KX_CATALOGUE_POINTS_REPORT to a file name to compare every row";
    std::ofstream out(path);
    ASSERT_TRUE(out.good());
    ProjContext proj;
    static const char* const kStatus[] = {"compared",   "no-code",    "not-in-proj", "geographic",
                                          "other-kind", "ours-fails", "theirs-fails"};
    for (std::size_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        const PointComparison r = CompareRow(proj.ctx, i);
        if (r.status == PointComparison::kNoCode)
            continue;
        CoordSysDef def;
        def.SetFromCatalogueIndex(i);
        out << i << '\t' << r.code << '\t' << kStatus[r.status] << '\t' << r.maxDifference << '\t'
            << r.withoutUnit << '\t' << r.withoutUnitAndEllipsoid << '\t' << def.projection.info.code << '\t'
            << r.method << '\t' << (r.ellipsoidDiffers ? "ellipsoid" : "-") << '\t'
            << (r.unitDiffers ? "unit" : "-") << '\t' << (def.projection.hasAffine ? "affine" : "-") << '\t'
            << r.detail << '\t' << CoordSysCatalogue()[i].name << '\n';
    }
}

} // namespace
