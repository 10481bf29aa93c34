// Seven-parameter datum rows against the EPSG transformations they come from, as PROJ's database
// holds them: whatever convention a set is published in, the row must move points where EPSG's
// operation does.

#include "ProjHandles.h"
#include "coordsys/Transform.h"
#include "coordsys/WktConversion.h"

#include <gtest/gtest.h>

#include <proj.h>

#include <cmath>
#include <memory>
#include <string>

using VORT::Algorithm::CCS_TransformTarno;

namespace
{

struct DatumRowCase
{
    const char* clause; // longitude/latitude on the datum row
    const char* epsgOperation;
    double lon, lat; // a point of the operation's area of use
};

// Moves the point from the clause's datum to WGS 84 and checks it lands where EPSG's operation
// puts it.
void ExpectLikeEpsg(const std::string& clause, const char* epsgOperation, double lon, double lat)
{
    KXTest::ProjContextPtr ctx = KXTest::OfflineProjContext();
    KXTest::ProjPtr lonLat = KXTest::LonLatOrder(
        ctx.get(), KXTest::ProjPtr(proj_create_from_database(ctx.get(), "EPSG", epsgOperation,
                                                             PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr)));
    ASSERT_TRUE(lonLat) << epsgOperation;
    const PJ_COORD expected = proj_trans(lonLat.get(), PJ_FWD, proj_coord(lon, lat, 0, 0));

    CoordSysDef source, wgs84;
    ASSERT_TRUE(source.Parse(clause, ""));
    ASSERT_TRUE(wgs84.Parse("1, 104", ""));
    CCS_TransformTarno t(&source, &wgs84);
    ASSERT_TRUE(t.valid) << clause;
    double x = 0, y = 0;
    ASSERT_TRUE(t.TransformPoint(lon, lat, x, y));
    // The ellipsoid rows round EPSG's axes (Palestine's by a millimetre): a few millimetres.
    EXPECT_LT(KXTest::Metres(x, y, expected.xy.x, expected.xy.y), 0.05)
        << clause << " against EPSG " << epsgOperation << ": " << x << " " << y << " expected "
        << expected.xy.x << " " << expected.xy.y;
    // The shift itself is tens to hundreds of metres: the check is not vacuous.
    EXPECT_GT(KXTest::Metres(x, y, lon, lat), 10.0);
}

class DatumRowAgainstEpsg : public ::testing::TestWithParam<DatumRowCase>
{
};

TEST_P(DatumRowAgainstEpsg, MovesPointsWhereTheEpsgOperationDoes)
{
    ExpectLikeEpsg(GetParam().clause, GetParam().epsgOperation, GetParam().lon, GetParam().lat);
}

// The Pulkovo 1995 datum of a WKT text becomes an inline datum with EPSG's parameters.
TEST(DatumRowAgainstEpsg, Pulkovo1995FromWkt)
{
    const std::string clause = ConvertWktToCoordSysClause(
        "GEOGCS[\"Pulkovo 1995\",DATUM[\"Pulkovo_1995\",SPHEROID[\"Krassowsky 1940\",6378245,298.3]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
        false);
    ASSERT_FALSE(clause.empty());
    ExpectLikeEpsg(clause, "1281", 37.6, 55.7);
}

INSTANTIATE_TEST_SUITE_P(Rows, DatumRowAgainstEpsg,
                         ::testing::Values(
                             // Published as coordinate-frame rotations.
                             DatumRowCase{"1, 1000", "1673", 10.0, 51.0},
                             // Published as position-vector rotations.
                             DatumRowCase{"1, 1026", "1654", 10.7, 59.9},
                             DatumRowCase{"1, 1027", "1074", 35.2, 31.8}),
                         [](const ::testing::TestParamInfo<DatumRowCase>& info)
                         { return "Datum" + std::to_string(info.index); });

} // namespace
