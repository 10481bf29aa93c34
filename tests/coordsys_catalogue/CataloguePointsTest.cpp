// Point-wise check of the catalogue against PROJ's EPSG database: sample points inside each
// code's area of use, projected from geographic coordinates on the row's own datum through our
// transform, land where PROJ's definition of the code puts them (from its own base geographic
// system, so no datum shift enters either side).
//
// The kept cases run in a few seconds under the sanitizers. The whole catalogue is compared by
// the report tool bench/catalogue_points_report.cpp.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ReferenceTables.h"
#include "coordsys/Transform.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "tests/coordsys_catalogue/CataloguePoints.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace CatalogueEpsg;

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

} // namespace
