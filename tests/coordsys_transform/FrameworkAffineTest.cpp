// The affine part of a clause belongs to the framework's coordinate system: a false origin kept
// in the affine part (as the catalogue's ETRS89 Lambert azimuthal row has it) places points where
// PROJ's EPSG system does, and a rotating affine part is applied by every transform.

#include "ProjHandles.h"
#include "host/framework/CoordSys.h"

#include <gtest/gtest.h>

#include <proj.h>

#include <memory>
#include <string>

namespace
{

using CsysPtr = std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)>;
using KXTest::ProjPtr;

CsysPtr Csys(const char16_t* clause)
{
    return CsysPtr(Tarno::InitCSYSFromPRJString(clause, true), Tarno::CSYS::Destroy);
}

// PROJ's operation between two definitions, in longitude/latitude and easting/northing order.
ProjPtr ProjOperation(PJ_CONTEXT* ctx, const char* from, const char* to)
{
    return KXTest::LonLatOrder(ctx, ProjPtr(proj_create_crs_to_crs(ctx, from, to, nullptr)));
}

constexpr const char16_t* kLaea3035 =
    u"CoordSys Earth Projection 1029, 115, 7, 10, 52, 180, 7, 1, 0, 4321000, 0, 1, 3210000";

TEST(FrameworkCoordSys, AffineFalseOriginPlacesPointsAsProjDoes)
{
    KXTest::ProjContextPtr ctx = KXTest::OfflineProjContext();
    ProjPtr epsg = ProjOperation(ctx.get(), "EPSG:4258", "EPSG:3035");
    ASSERT_TRUE(epsg);

    CsysPtr laea = Csys(kLaea3035);
    CsysPtr etrs = Csys(u"CoordSys Earth Projection 1, 115");
    ASSERT_TRUE(laea && etrs);
    std::unique_ptr<Tarno::CXFORM> there(Tarno::InitCXFORM(etrs.get(), laea.get(), nullptr));
    std::unique_ptr<Tarno::CXFORM> back(Tarno::InitCXFORM(laea.get(), etrs.get(), nullptr));
    ASSERT_TRUE(there && back);

    Tarno::DPoint origin{10, 52};
    ASSERT_EQ(there->Transform(&origin, &origin, 1), 1);
    EXPECT_NEAR(origin.x, 4321000, 1e-3);
    EXPECT_NEAR(origin.y, 3210000, 1e-3);

    // The system's WKT carries the false origin as well.
    const std::string wkt = laea->ExportToWkt1();
    ASSERT_FALSE(wkt.empty());
    ProjPtr fromWkt = ProjOperation(ctx.get(), "EPSG:4258", wkt.c_str());
    ASSERT_TRUE(fromWkt);

    const Tarno::DPoint points[] = {{10, 52}, {-5, 40}, {25, 65}, {2.35, 48.85}};
    for (const Tarno::DPoint& p : points)
    {
        const PJ_COORD expected = proj_trans(epsg.get(), PJ_FWD, proj_coord(p.x, p.y, 0, 0));
        Tarno::DPoint got = p;
        ASSERT_EQ(there->Transform(&got, &got, 1), 1);
        EXPECT_NEAR(got.x, expected.xy.x, 1e-3) << p.x << " " << p.y;
        EXPECT_NEAR(got.y, expected.xy.y, 1e-3) << p.x << " " << p.y;
        const PJ_COORD written = proj_trans(fromWkt.get(), PJ_FWD, proj_coord(p.x, p.y, 0, 0));
        EXPECT_NEAR(written.xy.x, expected.xy.x, 1e-3);
        EXPECT_NEAR(written.xy.y, expected.xy.y, 1e-3);
        ASSERT_EQ(back->Transform(&got, &got, 1), 1);
        EXPECT_NEAR(got.x, p.x, 1e-8); // a millimetre
        EXPECT_NEAR(got.y, p.y, 1e-8);
    }
}

TEST(FrameworkCoordSys, RotatingAffinePartIsAppliedByTransforms)
{
    // A quarter turn and a shift around UTM zone 32: (x, y) -> (-y + 100, x + 200).
    CsysPtr turned =
        Csys(u"CoordSys Earth Projection 1008, 104, 7, 9, 0, 0.9996, 500000, 0, 7, 0, -1, 100, 1, 0, 200");
    CsysPtr plain = Csys(u"CoordSys Earth Projection 8, 104, 7, 9, 0, 0.9996, 500000, 0");
    CsysPtr ll = Csys(u"CoordSys Earth Projection 1, 104");
    ASSERT_TRUE(turned && plain && ll);
    EXPECT_TRUE(turned->ExportToWkt1().empty()); // WKT has no place for the turn
    std::unique_ptr<Tarno::CXFORM> toTurned(Tarno::InitCXFORM(ll.get(), turned.get(), nullptr));
    std::unique_ptr<Tarno::CXFORM> toPlain(Tarno::InitCXFORM(ll.get(), plain.get(), nullptr));
    std::unique_ptr<Tarno::CXFORM> turnedToPlain(Tarno::InitCXFORM(turned.get(), plain.get(), nullptr));
    ASSERT_TRUE(toTurned && toPlain && turnedToPlain);
    Tarno::DPoint p{9.5, 48.2}, q{9.5, 48.2};
    ASSERT_EQ(toTurned->Transform(&p, &p, 1), 1);
    ASSERT_EQ(toPlain->Transform(&q, &q, 1), 1);
    EXPECT_NEAR(p.x, -q.y + 100, 1e-6);
    EXPECT_NEAR(p.y, q.x + 200, 1e-6);
    ASSERT_EQ(turnedToPlain->Transform(&p, &p, 1), 1);
    EXPECT_NEAR(p.x, q.x, 1e-6);
    EXPECT_NEAR(p.y, q.y, 1e-6);

    // An affine part that cannot be undone makes no system.
    EXPECT_FALSE(
        Csys(u"CoordSys Earth Projection 1008, 104, 7, 9, 0, 0.9996, 500000, 0, 7, 1, 2, 0, 2, 4, 0"));
}

} // namespace
