#pragma once
// Point-wise comparison of one catalogue row with PROJ's definition of its EPSG code: sample
// points inside the code's area of use, projected from geographic coordinates on the row's own
// datum through our transform, against PROJ's conversion from its own base geographic system
// (so no datum shift enters either side). Shared by the catalogue checks and the report tool
// bench/catalogue_points_report.cpp.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ReferenceTables.h"
#include "coordsys/Transform.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "tests/coordsys_catalogue/EpsgCrs.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace CatalogueEpsg
{

inline constexpr double kDegree = M_PI / 180.0;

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
inline CoordSysDef GeographicOnDatum(const CoordSysDef& def)
{
    CoordSysDef g;
    g.Parse("1, " + def.datum.FormatPrj(&def.ellipsoid), "");
    return g;
}

inline PointComparison CompareRow(PJ_CONTEXT* ctx, std::size_t index)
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
    VORT::Algorithm::CCS_TransformTarno transform(&geographic, &def);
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

} // namespace CatalogueEpsg
