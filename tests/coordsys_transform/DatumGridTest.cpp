// Datum shifts while a task's datum-shift grid objects are active: two datums that PROJ relates
// by a grid installed here move by that grid, as PROJ's own EPSG operation does; without the
// objects, or outside the grid, the Helmert transformation through WGS 84 stays.

#include "ProjHandles.h"
#include "coordsys/Transform.h"
#include "host/framework/FrameworkSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using VORT::Algorithm::CCS_TransformTarno;

namespace
{

struct GridCase
{
    const char* sourceClause; // longitude/latitude on the source datum
    const char* targetClause;
    const char* sourceEpsg;
    const char* targetEpsg;
    double lon, lat;
};

class DatumGrid : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(DatumGrid, ActiveGridObjectsMovePointsAsProjsGridDoes)
{
    const GridCase& c = GetParam();
    KXTest::ProjContextPtr ctx = KXTest::OfflineProjContext();
    KXTest::ProjPtr epsg = KXTest::LonLatOrder(
        ctx.get(), KXTest::ProjPtr(proj_create_crs_to_crs(ctx.get(), c.sourceEpsg, c.targetEpsg, nullptr)));
    ASSERT_TRUE(epsg);
    const PJ_COORD expected = proj_trans(epsg.get(), PJ_FWD, proj_coord(c.lon, c.lat, 0, 0));

    CoordSysDef source, target;
    ASSERT_TRUE(source.Parse(c.sourceClause, ""));
    ASSERT_TRUE(target.Parse(c.targetClause, ""));
    double hx = 0, hy = 0, gx = 0, gy = 0;
    {
        CCS_TransformTarno helmert(&source, &target);
        ASSERT_TRUE(helmert.valid);
        ASSERT_TRUE(helmert.TransformPoint(c.lon, c.lat, hx, hy));
    }
    {
        std::unique_ptr<Tarno::NTv2> grids(Tarno::NTv2::Create());
        Tarno::NTv2::Instance(grids.get());
        CCS_TransformTarno withGrids(&source, &target);
        ASSERT_TRUE(withGrids.valid);
        ASSERT_TRUE(withGrids.TransformPoint(c.lon, c.lat, gx, gy));
        // Far outside every grid the Helmert transformation still moves the point.
        double ox = 0, oy = 0, hox = 0, hoy = 0;
        EXPECT_TRUE(withGrids.TransformPoint(c.lon - 30, c.lat + 20, ox, oy));
        Tarno::NTv2::Instance(nullptr);
        CCS_TransformTarno helmert(&source, &target);
        ASSERT_TRUE(helmert.TransformPoint(c.lon - 30, c.lat + 20, hox, hoy));
        EXPECT_LT(KXTest::Metres(ox, oy, hox, hoy), 1e-6);
    }
    EXPECT_LT(KXTest::Metres(gx, gy, expected.xy.x, expected.xy.y), 1e-3)
        << c.sourceEpsg << " to " << c.targetEpsg << ": " << gx << " " << gy << " expected " << expected.xy.x
        << " " << expected.xy.y;
    // The grid and the Helmert parameters differ by more than the comparison's tolerance: the
    // check shows the grid was used.
    EXPECT_GT(KXTest::Metres(gx, gy, hx, hy), 0.05) << "the grid gave what the Helmert transformation gives";
}

INSTANTIATE_TEST_SUITE_P(Grids, DatumGrid,
                         ::testing::Values(
                             // DHDN to ETRS89 through BETA2007.
                             GridCase{"1, 1000", "1, 115", "EPSG:4314", "EPSG:4258", 9.5, 51.2},
                             // NZGD49 to NZGD2000 through the national grid.
                             GridCase{"1, 31", "1, 117", "EPSG:4272", "EPSG:4167", 174.8, -41.3}),
                         [](const ::testing::TestParamInfo<GridCase>& info)
                         { return "Case" + std::to_string(info.index); });

} // namespace
