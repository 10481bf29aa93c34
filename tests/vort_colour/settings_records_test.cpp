#include <gtest/gtest.h>

#include "vort/colour/ColourSettings.h"

#include <cstdint>
#include <limits>

using namespace VORT::Colour;

namespace
{
constexpr int64_t kMinEvent = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxEvent = std::numeric_limits<int64_t>::max();
} // namespace

TEST(ColourSettings, TransformInfoDefaults)
{
    TransformInfo info;
    EXPECT_TRUE(info.paletteName.empty());
    EXPECT_EQ(info.dataMapping, 0);
    EXPECT_EQ(info.directMax, 8);
    EXPECT_FALSE(info.bandpass);
    EXPECT_EQ(info.bandpassType, 0);
    EXPECT_DOUBLE_EQ(info.bandpassLow, 0.05);
    EXPECT_DOUBLE_EQ(info.bandpassHigh, 0.95);
    EXPECT_FALSE(info.nullColourVisible);
    EXPECT_EQ(info.nullColour, 0xFFFFFFFFu);
    EXPECT_TRUE(info.transparentColourVisible);
    EXPECT_TRUE(info.transparentColourEnabled);
    EXPECT_EQ(info.transparentColour, 0xFFFFFFFFu);
    EXPECT_FALSE(info.reverse);
    EXPECT_FALSE(info.clipMinMaxColour);
    EXPECT_FALSE(info.hillshade);
    EXPECT_FALSE(info.highlights);
    for (double v : {info.hillshadePosition, info.hillshadeInclination, info.hillshadeShadow,
                     info.hillshadeSaturation, info.hillshadeIntensity, info.highlightsPosition,
                     info.highlightsInclination, info.highlightsIntensity})
        EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(info.userDefinedMapping);
    EXPECT_FALSE(info.customMapping.interpolate);
    EXPECT_FALSE(info.customMapping.rgbInterpolation);
    EXPECT_EQ(info.customMapping.valueKind, 0);
    EXPECT_TRUE(info.customMapping.points.empty());
    EXPECT_EQ(info.name, "Transform1");
}

TEST(ColourSettings, RGBTransformInfoDefaults)
{
    RGBTransformInfo rgb;
    EXPECT_FALSE(rgb.nullColourVisible);
    EXPECT_EQ(rgb.nullColour, 0xFFFFFFFFu);
    // Red from band 0, green from band 1, blue from band 2, all of field 0.
    EXPECT_EQ(rgb.redBand, 0u);
    EXPECT_EQ(rgb.greenBand, 1u);
    EXPECT_EQ(rgb.blueBand, 2u);
    EXPECT_EQ(rgb.redField, 0u);
    EXPECT_EQ(rgb.greenField, 0u);
    EXPECT_EQ(rgb.blueField, 0u);
    for (int64_t start : {rgb.redStartEvent, rgb.greenStartEvent, rgb.blueStartEvent})
        EXPECT_EQ(start, kMinEvent);
    for (int64_t end : {rgb.redEndEvent, rgb.greenEndEvent, rgb.blueEndEvent})
        EXPECT_EQ(end, kMaxEvent);
    EXPECT_EQ(rgb.redName, "RedTransform");
    EXPECT_EQ(rgb.greenName, "GreenTransform");
    EXPECT_EQ(rgb.blueName, "BlueTransform");
}

TEST(ColourSettings, ColourInfoDefaultsAndDeepCopy)
{
    ColourInfo info;
    EXPECT_EQ(info.kind, static_cast<uint8_t>(RenderStyleKind::Pseudo));
    EXPECT_EQ(info.underviews, 0);
    EXPECT_EQ(info.band, 0u);
    EXPECT_EQ(info.field, 0u);
    EXPECT_EQ(info.startEvent, kMinEvent);
    EXPECT_EQ(info.endEvent, kMaxEvent);
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(info.rgb, RGBTransformInfo());

    info.name = "Band1";
    info.rgb.redName = "R";
    ColourInfo copy = info;
    info.name.clear();
    info.rgb.redName.clear();
    EXPECT_EQ(copy.name, "Band1");
    EXPECT_EQ(copy.rgb.redName, "R");
}

TEST(ColourSettings, TransformInfoCopiesAreDeep)
{
    TransformInfo info;
    info.paletteName = u"terrain.lut";
    info.customMapping.points = {{0.0, 0xFF000000u}, {100.0, 0xFFFFFFFFu}};
    TransformInfo copy = info;
    info.customMapping.points.clear();
    info.paletteName.clear();
    ASSERT_EQ(copy.customMapping.points.size(), 2u);
    EXPECT_EQ(copy.customMapping.points[1].value, 100.0);
    EXPECT_EQ(copy.paletteName, u"terrain.lut");
    EXPECT_NE(copy, info);
}
