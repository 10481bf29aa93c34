/*
 * Pins the default values of the colour settings records and checks that copying, assigning and
 * moving a record keeps its contents. The default tests compare a fresh record field by field. The
 * copy tests hand a list of small functions, each changing one field, to a shared template that
 * tries them singly against the comparison operator and then all together on one record. A field
 * added to a record is covered by the copy tests only once a change for it is added to the list.
 */
#include <gtest/gtest.h>

#include "vort/colour/ColourSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <limits>

using namespace VORT::Colour;

namespace
{
// The default event ranges run over the whole of int64_t, so an untouched record excludes no event
// number.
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
    // The bounds hold fractions even while bandpass is off, so switching only the flag on already
    // gives a cut of 0.05 at each end.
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

TEST(ColourSettings, ColourInfoDefaults)
{
    ColourInfo info;
    // The record stores kind as a plain number, so the enum value is cast before the comparison.
    EXPECT_EQ(info.kind, static_cast<uint8_t>(RenderStyleKind::Pseudo));
    EXPECT_EQ(info.underviews, 0);
    EXPECT_EQ(info.band, 0u);
    EXPECT_EQ(info.field, 0u);
    EXPECT_EQ(info.startEvent, kMinEvent);
    EXPECT_EQ(info.endEvent, kMaxEvent);
    EXPECT_TRUE(info.name.empty());
    // Compares the nested record as a whole; its single defaults are pinned by the test above.
    EXPECT_EQ(info.rgb, RGBTransformInfo());
}

namespace
{

// Texts no fixed buffer holds: long, with a zero inside, and (for the wide ones) characters
// beyond the basic plane and a lone surrogate, which a file name's bytes can give.
const std::string kLongText = std::string(5000, 'n') + std::string(1, '\0') + "tail \xF0\x9F\x98\x80";
// In both constants the zero is appended on its own, because a literal converted to a string ends
// at its first zero and would lose what follows. A hex escape takes in each hex digit after it, so
// the space and the dot here also serve to end the escapes.
const std::u16string kLongWide = std::u16string(5000, u'w') + u'\0' + u"\xD83D\xDE00 \xDC80.lut";

// Each change sets one field to a value other than its default. Every change must make the
// record differ from a default one (so the comparison below sees that field), and a copy, an
// assignment over a record holding other values, and a self-assignment must keep every change.
template <class Record>
void ExpectCopiesKeepEveryField(const std::vector<std::function<void(Record&)>>& changes)
{
    // Gathers the changes on top of one another, so that after the loop each listed field differs
    // from its default at the same time.
    Record changed;
    for (size_t i = 0; i < changes.size(); ++i)
    {
        // A fresh record for each change keeps the fields apart: on the collected record an
        // earlier difference would hide a field that the comparison leaves out.
        Record one;
        changes[i](one);
        EXPECT_FALSE(one == Record()) << "change " << i << " is not seen by the comparison";
        changes[i](changed);
    }
    const Record expected = changed;

    Record copy(changed);
    Record assigned;
    // Gives the target contents of its own before it is assigned to. In both lists the last change
    // sets a text of more than 5000 characters, so the assignment has to replace storage the
    // target already holds. The call to back() needs a list that is not empty.
    changes.back()(assigned);
    assigned = changed;
    // The reference makes this a self-assignment at run time without spelling it as such, which
    // some compilers warn about.
    Record& alias = changed;
    changed = alias;
    // The source goes away: the copies own what they hold.
    {
        // The order matters: the temporary is copied while the source still has its values, the
        // source is then reset, and only after that is the temporary moved from. The moved record
        // can therefore not lean on the source.
        Record temporary(changed);
        changed = Record();
        Record moved(std::move(temporary));
        EXPECT_TRUE(moved == expected);
    }
    EXPECT_TRUE(copy == expected);
    EXPECT_TRUE(assigned == expected);
    // Proves that the reset took effect, so the two checks before it ran when the source no longer
    // held the values.
    EXPECT_FALSE(changed == expected);
}

} // namespace

TEST(ColourSettings, TransformInfoCopiesKeepEveryField)
{
    // The unsigned product wraps modulo 2^32, which is well defined, and since the multiplier is
    // odd no two indices share a colour: index 1 gives 2654435761 and index 2 gives 1013904226.
    std::vector<CustomMappingPoint> points;
    for (int i = 0; i < 10000; ++i)
        points.push_back({i * 0.5, static_cast<uint32_t>(i) * 2654435761u});
    // Each value has to differ from the one pinned in TransformInfoDefaults, or the helper reports
    // the change as unseen. That is why the two transparent colour flags, which start as true, are
    // set to false here.
    const std::vector<std::function<void(TransformInfo&)>> changes = {
        [](TransformInfo& t) { t.paletteName = kLongWide; },
        [](TransformInfo& t) { t.dataMapping = 4; },
        [](TransformInfo& t) { t.directMax = 24; },
        [](TransformInfo& t) { t.bandpass = true; },
        [](TransformInfo& t) { t.bandpassType = 2; },
        [](TransformInfo& t) { t.bandpassLow = 0.125; },
        [](TransformInfo& t) { t.bandpassHigh = 0.875; },
        [](TransformInfo& t) { t.nullColourVisible = true; },
        [](TransformInfo& t) { t.nullColour = 0x01020304u; },
        [](TransformInfo& t) { t.transparentColourVisible = false; },
        [](TransformInfo& t) { t.transparentColourEnabled = false; },
        [](TransformInfo& t) { t.transparentColour = 0x05060708u; },
        [](TransformInfo& t) { t.reverse = true; },
        [](TransformInfo& t) { t.clipMinMaxColour = true; },
        [](TransformInfo& t) { t.hillshade = true; },
        [](TransformInfo& t) { t.hillshadePosition = 315; },
        [](TransformInfo& t) { t.hillshadeInclination = 45; },
        [](TransformInfo& t) { t.hillshadeShadow = 0.3; },
        [](TransformInfo& t) { t.hillshadeSaturation = 0.6; },
        [](TransformInfo& t) { t.hillshadeIntensity = 0.9; },
        [](TransformInfo& t) { t.highlights = true; },
        [](TransformInfo& t) { t.highlightsPosition = 90; },
        [](TransformInfo& t) { t.highlightsInclination = 30; },
        [](TransformInfo& t) { t.highlightsIntensity = 0.2; },
        [](TransformInfo& t) { t.userDefinedMapping = true; },
        [](TransformInfo& t) { t.customMapping.interpolate = true; },
        [](TransformInfo& t) { t.customMapping.rgbInterpolation = true; },
        [](TransformInfo& t) { t.customMapping.valueKind = 2; },
        [points](TransformInfo& t) { t.customMapping.points = points; },
        [](TransformInfo& t) { t.name = kLongText; },
    };
    ExpectCopiesKeepEveryField(changes);
}

TEST(ColourSettings, ColourInfoCopiesKeepEveryField)
{
    // No two numeric fields get the same number, so mixing up two of them, such as a start and an
    // end event, yields a different record. The three names end in different letters for the same
    // reason.
    const std::vector<std::function<void(ColourInfo&)>> changes = {
        [](ColourInfo& c) { c.kind = 3; },
        [](ColourInfo& c) { c.underviews = 2; },
        [](ColourInfo& c) { c.band = 5; },
        [](ColourInfo& c) { c.field = 6; },
        [](ColourInfo& c) { c.startEvent = -7; },
        [](ColourInfo& c) { c.endEvent = 8; },
        [](ColourInfo& c) { c.name = kLongText; },
        [](ColourInfo& c) { c.rgb.nullColourVisible = true; },
        [](ColourInfo& c) { c.rgb.nullColour = 9; },
        [](ColourInfo& c) { c.rgb.redBand = 10; },
        [](ColourInfo& c) { c.rgb.greenBand = 11; },
        [](ColourInfo& c) { c.rgb.blueBand = 12; },
        [](ColourInfo& c) { c.rgb.redField = 13; },
        [](ColourInfo& c) { c.rgb.greenField = 14; },
        [](ColourInfo& c) { c.rgb.blueField = 15; },
        [](ColourInfo& c) { c.rgb.redStartEvent = 16; },
        [](ColourInfo& c) { c.rgb.redEndEvent = 17; },
        [](ColourInfo& c) { c.rgb.greenStartEvent = 18; },
        [](ColourInfo& c) { c.rgb.greenEndEvent = 19; },
        [](ColourInfo& c) { c.rgb.blueStartEvent = 20; },
        [](ColourInfo& c) { c.rgb.blueEndEvent = 21; },
        [](ColourInfo& c) { c.rgb.redName = kLongText + "r"; },
        [](ColourInfo& c) { c.rgb.greenName = kLongText + "g"; },
        [](ColourInfo& c) { c.rgb.blueName = kLongText + "b"; },
    };
    ExpectCopiesKeepEveryField(changes);
}
