// Independent check of the catalogue against PROJ's EPSG database: for every row whose code
// PROJ knows, the row's parsed projection, parameters, units and ellipsoid agree with PROJ's
// definition of that code, apart from a listed set of known modelling differences.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ReferenceTables.h"
#include "coordsys/Units.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "tests/coordsys_catalogue/EpsgCrs.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace CatalogueEpsg;

// The tolerance is absolute. If either value is NaN the comparison is false, so a failed
// calculation counts as a difference and not as a match.
bool Near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

// A Lambert conformal conic with two standard parallels is the one-parallel projection of
// EPSG's definition when its cone constant is the sine of the origin latitude and its scale at
// the origin latitude is EPSG's scale factor (conformal conic formulas of EPSG's guidance).
bool SameAsOneParallelLambert(double a, double inverseFlattening, double originLatitude, double parallel1,
                              double parallel2, double scaleFactor)
{
    // An inverse flattening of 0 means a sphere, for which the flattening and the eccentricity are
    // both 0. For WGS 84, f is about 0.0033528 and e about 0.0818.
    const double f = inverseFlattening > 0 ? 1.0 / inverseFlattening : 0.0;
    const double e = std::sqrt(f * (2.0 - f));
    // The radius of the parallel at phi, divided by the semi-major axis. Since the axis is already
    // divided out, neither n nor k depends on it, and the parameter a stays unused.
    auto m = [&](double phi)
    { return std::cos(phi) / std::sqrt(1.0 - e * e * std::sin(phi) * std::sin(phi)); };
    // The conformal latitude function of the Lambert formulas. On a sphere the divisor is 1 and
    // only the tangent of 45 degrees minus half the latitude remains.
    auto t = [&](double phi)
    {
        return std::tan(M_PI / 4.0 - phi / 2.0) /
               std::pow((1.0 - e * std::sin(phi)) / (1.0 + e * std::sin(phi)), e / 2.0);
    };
    const double toRadians = M_PI / 180.0;
    const double phi0 = originLatitude * toRadians;
    const double phi1 = parallel1 * toRadians;
    const double phi2 = parallel2 * toRadians;
    // The cone constant from the two parallels. It needs two different parallels: with equal ones
    // it is 0 / 0, and the NaN makes the final comparison false.
    const double n = (std::log(m(phi1)) - std::log(m(phi2))) / (std::log(t(phi1)) - std::log(t(phi2)));
    // The scale along the origin parallel. The full formula has n both in the cone's factor m1 /
    // (n * t1^n) and in the scale n * F * t0^n / m0, so it cancels and does not appear here.
    const double k = m(phi1) * std::pow(t(phi0), n) / (m(phi0) * std::pow(t(phi1), n));
    (void)a;
    // 1e-7 of scale is 5 cm at 500 km from the origin.
    return Near(n, std::sin(phi0), 1e-7) && Near(k, scaleFactor, 1e-7);
}

// The differences between a row and PROJ's definition of its code, as short texts.
// Projection codes of the catalogue and the EPSG methods that describe the same projection.
const std::map<int, std::set<std::string>> kMethods = {
    {2, {"9834", "9835"}},
    {3, {"9802"}},
    {6, {"1119"}},
    {7, {"9812", "9815"}},
    {8, {"9807"}},
    {9, {"9822"}},
    {10, {"9804", "9805"}},
    {18, {"9811"}},
    {19, {"9803"}},
    {20, {"9810", "9829"}},
    {24, {"9807"}},
    {25, {"9814", "9815"}},
    {27, {"9818"}},
    {28, {"1125", "9832"}},
    {29, {"9820", "1027"}},
    {30, {"9806"}},
    {31, {"9809"}},
    {32, {"9819", "1041"}},
    {33, {"1028", "1029", "9823", "9842"}},
    {35, {"9812", "9815"}},
};

// Collects one text for each aspect in which the row and PROJ's system disagree; an empty result
// means agreement. A differing ellipsoid is reported through ellipsoidDiffers instead, because it
// belongs to the datum and the test judges it once per datum, not per row. The caller keeps
// ownership of crs.
std::vector<std::string> Compare(PJ_CONTEXT* ctx, const CoordSysDef& def, PJ* crs, bool& ellipsoidDiffers)
{
    ellipsoidDiffers = false;
    std::vector<std::string> differences;
    // Declared outside the block because crs may point at the object it owns until the function
    // returns.
    PjPtr horizontal;
    if (proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS)
    {
        // Part 0 of a compound system is the horizontal one. The vertical part has no counterpart
        // in the comparison below.
        horizontal.reset(proj_crs_get_sub_crs(ctx, crs, 0));
        crs = horizontal.get();
    }
    const int projectionCode = def.projection.info.code;
    const PJ_TYPE type = proj_get_type(crs);
    const bool geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    // Projection code 1 is longitude/latitude and must meet a geographic system, and other codes
    // must not. After a mismatch the remaining comparisons would have no common ground, so this is
    // the only difference reported.
    if ((projectionCode == 1) != geographic)
    {
        differences.push_back("kind of system");
        return differences;
    }

    // Ellipsoid of the row's datum (inline datums name theirs).
    double epsgSemiMajorAxis = 0, epsgInverseFlattening = 0;
    EllipsoidInfo ellipsoid;
    const int ellipsoidCode = def.datum.ellipsoidCode;
    // If the code is not in the table, the two EPSG values above stay 0, and the Lambert check
    // further down would then calculate on a sphere.
    if (ellipsoid.FromCode(ellipsoidCode))
    {
        PjPtr theirs(proj_get_ellipsoid(ctx, crs));
        double a = 0, b = 0, inverseFlattening = 0;
        int computed = 0;
        proj_ellipsoid_get_parameters(ctx, theirs.get(), &a, &b, &computed, &inverseFlattening);
        // The limits are half a metre on the axis and 0.001 on the inverse flattening. WGS 84
        // (298.257223563) and GRS 80 (298.257222101) therefore count as the same, which suits
        // datums that differ in little else.
        ellipsoidDiffers = !Near(a, ellipsoid.semiMajorAxis, 0.5) ||
                           !Near(inverseFlattening, ellipsoid.inverseFlattening, 1e-3);
        // Kept for the Lambert check, which has to judge EPSG's scale factor on EPSG's own
        // ellipsoid. Using the row's would mix an ellipsoid difference into the parallels.
        epsgSemiMajorAxis = a;
        epsgInverseFlattening = inverseFlattening;
    }
    else
        differences.push_back("ellipsoid not in the table");

    // Prime meridian.
    {
        PjPtr meridian(proj_get_prime_meridian(ctx, crs));
        double longitude = 0, factor = 0;
        proj_prime_meridian_get_parameters(ctx, meridian.get(), &longitude, &factor, nullptr);
        // PROJ gives the longitude in its own unit with a factor to radians, so the product is
        // converted to degrees whatever that unit is. Paris, at 2.5969213 grads, becomes about
        // 2.337229 degrees.
        const double degrees = longitude * factor * 180.0 / M_PI;
        if (!Near(degrees, def.datum.primeMeridian, 1e-6))
            differences.push_back("prime meridian (" + std::to_string(degrees) + ")");
    }
    // Longitude/latitude has no map projection, so there is no linear unit and no parameter left
    // to compare.
    if (geographic)
        return differences;

    // Coordinate units.
    PjPtr cs(proj_crs_get_coordinate_system(ctx, crs));
    // Metres per unit of the first axis, whose unit is taken for the whole system. The row's
    // factor is compared as a ratio to it: 0.3048006 against the exact US survey foot is off by
    // about 3e-8 and passes, while the international foot 0.3048 against it is off by 2e-6 and
    // fails. The false origins below are divided by this value too.
    double metresPerUnit = 0;
    proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &metresPerUnit, nullptr, nullptr,
                          nullptr);
    // The unit table's factors carry seven digits (0.3048006 for the US survey foot).
    if (!Near(def.units.factor / metresPerUnit, 1.0, 1e-6))
        differences.push_back("units (" + std::to_string(metresPerUnit) + " m)");

    // Projection parameters by EPSG parameter code.
    PjPtr conversion(proj_crs_get_coordoperation(ctx, crs));
    // Stays null when PROJ has no code for the method. The question mark that then replaces it
    // matches no entry of kMethods, so the gap is reported as a difference.
    const char* method = nullptr;
    proj_coordoperation_get_method_info(ctx, conversion.get(), nullptr, nullptr, &method);
    const std::string methodCode = method ? method : "?";
    // A projection code without an entry in kMethods is reported as a method difference and not
    // passed over, so a projection newly used by the catalogue needs its EPSG methods listed
    // there.
    const auto methods = kMethods.find(projectionCode);
    // Method 9801 is the Lambert projection with one parallel and a scale factor, which the row
    // expresses with two parallels. The method is accepted here, and the parameter loop then
    // checks that the two descriptions give the same projection.
    const bool oneParallelLambert = projectionCode == 3 && methodCode == "9801";
    if (!oneParallelLambert && (methods == kMethods.end() || !methods->second.count(methodCode)))
        differences.push_back("method " + methodCode);
    const ProjectionSpec& p = def.projection;
    const ProjectionInfo& f = p.info;
    // The row's side of one EPSG parameter: whether the row's projection uses it, the stored
    // value, whether that is an angle in degrees, and the words for the message.
    struct Target
    {
        bool flagged;
        double value;
        bool angle;
        const char* what;
    };
    // Keyed by EPSG parameter code. Several codes lead to one field because EPSG numbers the
    // natural origin, false origin and projection centre separately: 8802, 8822 and 8812 all meet
    // the origin longitude. The keys 8823/2 and 8824/1 are not EPSG codes. They hold the opposite
    // parallel and are reached only by the test for swapped parallels.
    const std::map<std::string, Target> targets = {
        {"8802", {bool(f.usesOriginLongitude), p.originLongitude, true, "origin longitude"}},
        {"8822", {bool(f.usesOriginLongitude), p.originLongitude, true, "origin longitude"}},
        {"8812", {bool(f.usesOriginLongitude), p.originLongitude, true, "origin longitude"}},
        {"8833", {bool(f.usesOriginLongitude), p.originLongitude, true, "origin longitude"}},
        {"8801", {bool(f.usesOriginLatitude), p.originLatitude, true, "origin latitude"}},
        {"8821", {bool(f.usesOriginLatitude), p.originLatitude, true, "origin latitude"}},
        {"8811", {bool(f.usesOriginLatitude), p.originLatitude, true, "origin latitude"}},
        {"8823", {bool(f.usesStandardParallel1), p.standardParallel1, true, "standard parallel 1"}},
        {"8823/2", {bool(f.usesStandardParallel1), p.standardParallel2, true, "standard parallel 1"}},
        {"8818", {bool(f.usesStandardParallel1), p.standardParallel1, true, "standard parallel 1"}},
        {"8824", {bool(f.usesStandardParallel2), p.standardParallel2, true, "standard parallel 2"}},
        {"8824/1", {bool(f.usesStandardParallel2), p.standardParallel1, true, "standard parallel 2"}},
        {"8813", {bool(f.usesAzimuth), p.azimuth, true, "azimuth"}},
        {"1036", {bool(f.usesAzimuth), p.azimuth, true, "azimuth"}},
        {"8805", {bool(f.usesScaleFactor), p.scaleFactor, false, "scale factor"}},
        {"8815", {bool(f.usesScaleFactor), p.scaleFactor, false, "scale factor"}},
        {"8806", {bool(f.usesFalseEasting), p.falseEasting, false, "false easting"}},
        {"8826", {bool(f.usesFalseEasting), p.falseEasting, false, "false easting"}},
        {"8816", {bool(f.usesFalseEasting), p.falseEasting, false, "false easting"}},
        {"8807", {bool(f.usesFalseNorthing), p.falseNorthing, false, "false northing"}},
        {"8827", {bool(f.usesFalseNorthing), p.falseNorthing, false, "false northing"}},
        {"8817", {bool(f.usesFalseNorthing), p.falseNorthing, false, "false northing"}},
    };
    const int count = proj_coordoperation_get_param_count(ctx, conversion.get());
    for (int i = 0; i < count; ++i)
    {
        const char* code = nullptr;
        const char* category = nullptr;
        double value = 0, factor = 1;
        // value is in the parameter's own unit and factor converts it to radians, metres or a
        // plain ratio. The category tells lengths from plain numbers below.
        proj_coordoperation_get_param(ctx, conversion.get(), i, nullptr, nullptr, &code, &value, nullptr,
                                      &factor, nullptr, nullptr, nullptr, &category);
        // This stands before the lookup in targets because the comparison must be made even if the
        // row's projection has no scale factor flag, in which case the loop would skip the
        // parameter.
        if (oneParallelLambert && code && std::string(code) == "8805" &&
            !SameAsOneParallelLambert(epsgSemiMajorAxis, epsgInverseFlattening, p.originLatitude,
                                      p.standardParallel1, p.standardParallel2, value * factor))
            differences.push_back("standard parallels against the scale factor " +
                                  std::to_string(value * factor));
        const auto target = code ? targets.find(code) : targets.end();
        // A parameter without a code, one that the map does not list, or one that the row's
        // projection does not use has no value to be compared with and is left out.
        if (target == targets.end() || !target->second.flagged)
            continue;
        const Target& t = target->second;
        // Three kinds of value follow. Angles are compared in degrees, lengths in the row's unit,
        // and the rest, such as scale factors, as plain numbers to 1e-9. A false easting of 500000
        // m in a system in international feet is thus expected as about 1640419.95.
        if (t.angle)
        {
            // Angles to within 1e-6 degree (about a tenth of a metre on the ground). Two standard
            // parallels may stand in either order.
            const double degrees = value * factor * 180.0 / M_PI;
            // remainder takes off the nearest multiple of 360, so the result lies between -180 and
            // 180. Longitudes 180 and -180 differ by 360 and leave 0. A difference of 359.9999999
            // leaves -0.0000001 and also passes, where fmod would leave nearly 360.
            auto same = [&](double ours) { return Near(std::remainder(degrees - ours, 360.0), 0.0, 1e-6); };
            const std::string code_text = code;
            bool agrees = same(t.value);
            // If EPSG lists the parallels as 49 and 44 and the row stores 44 and 49, parameter
            // 8823 fails against 44 and is then tried against the row's second parallel, 49. The
            // swap makes sense only for projections that use both parallels.
            if (!agrees && (code_text == "8823" || code_text == "8824") && f.usesStandardParallel1 &&
                f.usesStandardParallel2)
                agrees = same(targets.at(code_text == "8823" ? "8823/2" : "8824/1").value);
            // The message carries EPSG's value in degrees, not the row's, so the text shows what
            // PROJ expects.
            if (!agrees)
                differences.push_back(std::string(t.what) + " (" + std::to_string(degrees) + ")");
        }
        else if (std::string(category ? category : "") == "linear")
        {
            // False origins in the row's unit, to a hundredth of it.
            if (!Near(value * factor / metresPerUnit, t.value, 0.01))
                differences.push_back(std::string(t.what) + " (" +
                                      std::to_string(value * factor / metresPerUnit) + ")");
        }
        else if (!Near(value * factor, t.value, 1e-9))
            differences.push_back(std::string(t.what) + " (" + std::to_string(value * factor) + ")");
    }
    return differences;
}

// Rows whose model differs from PROJ's definition of their code by design, with the aspect.
const std::map<std::size_t, std::string> kKnownModellingDifferences = {
    {215, "EPSG's Popular Visualisation Pseudo-Mercator, modelled as Mercator on the spherical WGS 84 datum"},
    {216, "EPSG's Popular Visualisation Pseudo-Mercator, modelled as Mercator on the spherical WGS 84 datum"},
    {407, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {408, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {409, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {410, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {411, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {412, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {413, "origin on the equator with the pole-to-equator distance as false northing; EPSG puts the origin "
          "at the pole (the same grid to a millimetre)"},
    {433, "EPSG counts the origin longitude from the Brussels meridian, the row from Greenwich"},
    {479,
     "EPSG gives the origin to a hundredth of an arc-second; the row's origin lies within a metre of it"},
    {987, "the catalogue's yard is the international yard; EPSG's is the British yard"},
    {988, "the catalogue's yard is the international yard; EPSG's is the British yard"},
    {1121, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1122, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1124, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1125, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1126, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1127, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1128, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1129, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1130, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1132, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1133, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1134, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1135, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1136, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1137, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1138, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1139, "EPSG's grid is south-orientated (westing, southing); a clause has no axis direction"},
    {1198, "holds the parameters of EPSG 3854 (County ST74) under the code 3152"},
    {1752, "EPSG scales the Clarke 1866 ellipsoid for Michigan inside the projection; the row's datum uses "
           "the enlarged ellipsoid itself"},
    {1753, "EPSG scales the Clarke 1866 ellipsoid for Michigan inside the projection; the row's datum uses "
           "the enlarged ellipsoid itself"},
    {1754, "EPSG scales the Clarke 1866 ellipsoid for Michigan inside the projection; the row's datum uses "
           "the enlarged ellipsoid itself"},
    {2036, "EPSG defines the zone in international feet; the row is named and stored in US survey feet (the "
           "false origin is the same point, the scale differs by 2 ppm)"},
    {2037, "EPSG defines the zone in international feet; the row is named and stored in US survey feet (the "
           "false origin is the same point, the scale differs by 2 ppm)"},
};

// Datums (negative: the ellipsoid code of an inline datum) whose ellipsoid in the datum table is
// not the one EPSG gives the systems that use them.
const std::map<int, std::string> kKnownEllipsoidDifferences = {
    {19, "Cape: the table's Clarke 1880 where EPSG has Clarke 1880 (Arc)"},
    {21, "Carthage: Clarke 1880 where EPSG has Clarke 1880 (IGN)"},
    {73, "NAD 27 Michigan: the enlarged Clarke 1866 where EPSG has Clarke 1866 (scaled in the projection)"},
    {74, "NAD 83 on GRS 80 under code 2163, which EPSG defines on the Clarke 1866 authalic sphere"},
    {96, "Timbalai 1948: Everest where EPSG has Everest 1830 (1967 definition)"},
    {99, "Viti Levu 1916: Clarke 1880 where EPSG has Clarke 1880 (international foot)"},
    {123, "Dabola: Clarke 1880 where EPSG has Clarke 1880 (IGN)"},
    {133, "Indonesian 1974: the table's ellipsoid where EPSG has the Indonesian National Spheroid"},
    {142, "Pointe Noire: Clarke 1880 where EPSG has Clarke 1880 (IGN)"},
    {154, "Beijing 1954: the table's ellipsoid where EPSG has Krassowsky 1940"},
    {157, "the spherical WGS 84 datum of the Pseudo-Mercator rows; EPSG keeps the WGS 84 ellipsoid"},
    {1017, "Xian 1980: the table's ellipsoid where EPSG has IAG 1975"},
    {1018, "Lithuanian Pulkovo 1942: the table's ellipsoid where EPSG has Krassowsky 1940"},
};

} // namespace

TEST(CoordSysCatalogueEpsg, RowsAgreeWithPROJ)
{
    // Declared first so that the context is destroyed last, after the PROJ objects that were
    // created in it.
    ProjContext proj;
    std::map<std::size_t, std::string> found;
    // Grouped by datum because one table entry can affect many rows. The row indices are kept only
    // for the failure message.
    std::map<int, std::set<std::size_t>> datumsWithOtherEllipsoid;
    std::set<int> missing;
    int compared = 0;
    for (std::size_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        int code = -1;
        // Rows whose name yields no EPSG code have nothing to be compared with and do not enter
        // the count.
        if (!CoordSysCatalogueNameCode(CoordSysCatalogue()[i].name, code))
            continue;
        PjPtr crs = EpsgCrs(proj.ctx, code);
        if (!crs)
        {
            // Collected by code and not by row, so a code shared by several rows is held once.
            missing.insert(code);
            continue;
        }
        CoordSysDef def;
        // The comparison needs a filled definition, so a row that cannot be loaded ends the test
        // at once.
        ASSERT_TRUE(def.SetFromCatalogueIndex(i));
        ++compared;
        bool ellipsoidDiffers = false;
        const std::vector<std::string> differences = Compare(proj.ctx, def, crs.get(), ellipsoidDiffers);
        // Codes 999 and 9999 mark inline datums, which have no table entry of their own. They are
        // filed under the negated ellipsoid code, for example -28 for ellipsoid 28, which keeps
        // them apart from the positive datum codes. This is recorded before the test for an empty
        // list, so it also counts for rows that agree in the rest.
        if (ellipsoidDiffers)
            datumsWithOtherEllipsoid[def.datum.code == 999 || def.datum.code == 9999
                                         ? -def.datum.ellipsoidCode
                                         : def.datum.code]
                .insert(i);
        if (differences.empty())
            continue;
        // Joins the differences of a row with commas, so that each row has one entry and one
        // message.
        std::string text;
        for (const std::string& d : differences)
            text += (text.empty() ? "" : ", ") + d;
        found[i] = text;
    }
    // The sets must be equal, so the test fails both when PROJ lacks a further code and when it
    // has gained one that is listed as absent.
    EXPECT_EQ(missing, kNotInEpsg);
    // A lower bound on the rows really compared. Without it, a run that skipped most of the
    // catalogue could pass with little to show.
    EXPECT_GT(compared, 1300);
    for (const auto& [index, text] : found)
    {
        // Only the row's index decides whether a difference is known; the text serves the message.
        // The keys are positions in the catalogue, so inserting or removing a row moves the keys
        // of the rows behind it.
        const auto known = kKnownModellingDifferences.find(index);
        EXPECT_TRUE(known != kKnownModellingDifferences.end())
            << "row " << index << " " << CoordSysCatalogue()[index].name << ": " << text;
    }
    // The reverse check keeps the list current: an entry whose row no longer differs fails here
    // and has to be removed.
    for (const auto& [index, text] : kKnownModellingDifferences)
        EXPECT_TRUE(found.count(index)) << "row " << index << " now agrees with PROJ: " << text;
    // Gathers the datums that were found to differ, for the reverse check after this loop.
    std::set<int> datums;
    for (const auto& [datum, rows] : datumsWithOtherEllipsoid)
    {
        datums.insert(datum);
        std::string list;
        for (std::size_t row : rows)
            list += " " + std::to_string(row);
        // The rows are listed with the datum, since the cause may lie either in the datum's
        // ellipsoid or in the rows that chose that datum.
        EXPECT_TRUE(kKnownEllipsoidDifferences.count(datum)) << "datum " << datum << " rows" << list;
    }
    // Like the reverse check for rows, this fails for a listed datum whose ellipsoid no longer
    // differs in any compared row.
    for (const auto& [datum, why] : kKnownEllipsoidDifferences)
        EXPECT_TRUE(datums.count(datum)) << "datum " << datum << " now agrees with PROJ: " << why;
}
