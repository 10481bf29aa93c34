// The two transform sanity tests of the toolkit: a rectangle there and back, a point there and
// back.

#include "processing/run/ProcessingUtils.h"

#include <gtest/gtest.h>

#include "tests/support/CoordSysParsing.h"

#include <string>

using VORT::Algorithm::CCS_Transform;
using VORT::Algorithm::CCS_TransformTarno;

namespace
{

using KXTestSupport::Parsed;

TEST(TransformExtentConsistency, RectanglesThereAndBack)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef utm = Parsed("8, 104, 7, 15, 0, 0.9996, 500000, 0");
    // Longitude doubled by the affine part of the target description.
    const CoordSysDef doubled =
        Parsed("CoordSys Earth Projection 1, 104 Affine Units \"degree\", 2, 0, 0, 0, 1, 0");
    CCS_TransformTarno identity(&wgs84, &wgs84);
    CCS_TransformTarno there(&wgs84, &utm), back(&utm, &wgs84);
    CCS_TransformTarno doubling(&wgs84, &doubled);
    ASSERT_TRUE(identity.valid && there.valid && back.valid && doubling.valid);

    EXPECT_TRUE(ProcessingUtils::IsTransformExtentConsistent(identity, identity, 10, 40, 12, 41));
    EXPECT_TRUE(ProcessingUtils::IsTransformExtentConsistent(there, back, 14, 45, 16, 47));
    EXPECT_FALSE(ProcessingUtils::IsTransformExtentConsistent(doubling, identity, 10, 40, 12, 41));
    // A rectangle of no width survives the rounding of the way there and back.
    EXPECT_TRUE(ProcessingUtils::IsTransformExtentConsistent(there, back, 14.3, 45, 14.3, 47));
    // A corner that cannot be projected fails the test instead of passing through unchanged.
    EXPECT_FALSE(ProcessingUtils::IsTransformExtentConsistent(there, back, 14, 45, 16, 95));
    CCS_Transform unbuilt;
    EXPECT_FALSE(ProcessingUtils::IsTransformExtentConsistent(unbuilt, unbuilt, 10, 40, 12, 41));
}

TEST(RoundTripTransform, PointsThereAndBack)
{
    const CoordSysDef wgs84 = Parsed("1, 104");
    const CoordSysDef osgb = Parsed("1, 79");
    const CoordSysDef grid = Parsed("8, 79, 7, -2, 49, 0.9996012717, 400000, -100000");
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(wgs84, grid, -1.5, 52.5), 0);
    // On the prime meridian and the equator a coordinate of zero comes back within rounding.
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(wgs84, osgb, 0.0, 51.5), 0);
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(osgb, wgs84, 0.0, 0.0), 0);

    // Transforms that cannot be built, and points that cannot be moved, fail.
    const CoordSysDef notValid;
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(notValid, wgs84, 10, 10), 30001);
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(wgs84, notValid, 10, 10), 30001);
    const CoordSysDef danish = Parsed("21, 104, 7, 9, 0, 1, 200000, 0");
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(wgs84, danish, 10, 56), 30001);
    EXPECT_EQ(ProcessingUtils::RoundTripTransform(wgs84, grid, -1.5, 95), 30001);
}

} // namespace
