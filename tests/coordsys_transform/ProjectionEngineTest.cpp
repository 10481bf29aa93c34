// Transforms reach PROJ through the projection engine that the host framework registers when a
// program starts: without an engine no transform is valid and points are left as they are; a
// transform keeps the engine it was built with.

#include "coordsys/ProjectionEngine.h"
#include "coordsys/Transform.h"
#include "host/framework/FrameworkProviders.h"

#include <gtest/gtest.h>

#include "tests/support/CoordSysParsing.h"

#include <cmath>
#include <string>

using VORT::Algorithm::CCS_TransformTarno;

namespace
{

using KXTestSupport::Parsed;

// Puts the framework's engine back whatever a test did.
struct EngineScope
{
    ~EngineScope() { KXHostRegisterProjectionEngine(); }
};

// (15E, 0N) is the origin of UTM zone 33 north: (500000, 0).
void ExpectZoneOrigin(CCS_TransformTarno& transform)
{
    double x = 0, y = 0;
    ASSERT_TRUE(transform.TransformPoint(15.0, 0.0, x, y));
    EXPECT_NEAR(x, 500000.0, 1e-6);
    EXPECT_NEAR(y, 0.0, 1e-6);
}

} // namespace

TEST(ProjectionEngine, FrameworkEngineIsRegisteredAtStartUp)
{
    ASSERT_NE(GetProjectionEngine(), nullptr);
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm33 = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    CCS_TransformTarno transform(&wgs84, &utm33);
    ASSERT_TRUE(transform.valid);
    ExpectZoneOrigin(transform);
}

TEST(ProjectionEngine, WithoutAnEngineNoTransformIsValid)
{
    EngineScope scope;
    SetProjectionEngine(nullptr);
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm33 = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    {
        CCS_TransformTarno transform(&wgs84, &utm33);
        EXPECT_FALSE(transform.valid);
        EXPECT_EQ(transform.sourceCsys, nullptr);
        EXPECT_EQ(transform.xform, nullptr);
        double x = 0, y = 0;
        EXPECT_FALSE(transform.TransformPoint(15.0, 0.0, x, y));
        EXPECT_EQ(x, 15.0);
        EXPECT_EQ(y, 0.0);
    }
    // The framework registers again (as a second library of the same process would).
    KXHostRegisterProjectionEngine();
    CCS_TransformTarno transform(&wgs84, &utm33);
    ASSERT_TRUE(transform.valid);
    ExpectZoneOrigin(transform);
}

TEST(ProjectionEngine, TransformKeepsTheEngineItWasBuiltWith)
{
    EngineScope scope;
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm33 = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    CCS_TransformTarno transform(&wgs84, &utm33);
    ASSERT_TRUE(transform.valid);
    SetProjectionEngine(nullptr);
    // Still moves points and releases its objects through the engine that made them.
    ExpectZoneOrigin(transform);
}
