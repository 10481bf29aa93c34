#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Plain records that carry a raster's colour settings between the XML colour serialiser and the
// code that colours cells. Each owns its strings and vectors; copies are deep.
namespace VORT::Colour
{

// How the points of a custom mapping give their values.
enum class CustomValueKind : int32_t
{
    DataValue = 0,  // the values are data values
    Percentage = 1, // percentages of the data range
    Percentile = 2, // percentiles of the band histogram
};

// One point of a custom mapping: a data value and its colour (red in the low byte, then green,
// blue and alpha).
struct CustomMappingPoint
{
    double value = 0.0;
    uint32_t colour = 0;

    bool operator==(const CustomMappingPoint&) const = default;
};

// A user-defined list of points that a colour control turns into a colour table and a mapping.
struct CustomMapping
{
    // true: colours are interpolated between the points over a 256-entry table; false: each
    // point is one table entry.
    bool interpolate = false;
    // true: interpolation in RGB; false: in HSL.
    bool rgbInterpolation = false;
    // A CustomValueKind code (the description's "BreakType").
    int32_t valueKind = 0;
    // In ascending value order.
    std::vector<CustomMappingPoint> points;

    bool operator==(const CustomMapping&) const = default;
};

// Clip types of a colour description and of a colour control.
enum class ClipType : int32_t
{
    Absolute = 0,
    Percentage = 1,
    Percentile = 2,
};

// One colour transform of a raster's colour description.
struct TransformInfo
{
    TransformInfo() = default;
    ~TransformInfo() = default;
    TransformInfo(const TransformInfo&) = default;
    TransformInfo& operator=(const TransformInfo&) = default;

    // Colour-table file name, resolved in the host's colour-palette folder ("PaletteName").
    std::u16string paletteName;
    // "Datamapping": 0 linear, 1 logarithmic, 2 equal area, 3 direct, 4 user.
    int32_t dataMapping = 0;
    // "DirectMax" of a direct mapping.
    int32_t directMax = 8;
    // "Bandpass": clipping on, its "BPType" (a ClipType code) and bounds "BP1" and "BP2".
    bool bandpass = false;
    int32_t bandpassType = 0;
    double bandpassLow = 0.05;
    double bandpassHigh = 0.95;
    // "NullColour" was read and is visible.
    bool nullColourVisible = false;
    uint32_t nullColour = 0xFFFFFFFFu;
    // "TransparentColour" was read and is visible; its "visible" attribute; the colour, which a
    // colour control uses as its null colour.
    bool transparentColourVisible = true;
    bool transparentColourEnabled = true;
    uint32_t transparentColour = 0xFFFFFFFFu;
    bool reverse = false;
    // Values outside the mapping's bounds get the null colour.
    bool clipMinMaxColour = false;
    // "Hillshade" and its values; carried, not used for colouring.
    bool hillshade = false;
    double hillshadePosition = 0.0;
    double hillshadeInclination = 0.0;
    double hillshadeShadow = 0.0;
    double hillshadeSaturation = 0.0;
    double hillshadeIntensity = 0.0;
    // "Highlights" of the hillshade.
    bool highlights = false;
    double highlightsPosition = 0.0;
    double highlightsInclination = 0.0;
    double highlightsIntensity = 0.0;
    // "UserDefinedMapping": load customMapping into the control.
    bool userDefinedMapping = false;
    // "Reproduction": interpolation switches, "BreakType" and the "ColourTable" points.
    CustomMapping customMapping;
    // Name of the transform in the description's transform list.
    std::string name = "Transform1";

    bool operator==(const TransformInfo&) const = default;
};

// The three channel settings of an RGB rendering.
struct RGBTransformInfo
{
    RGBTransformInfo() = default;

    // A visible null colour was read ("NullColour" of "RGB").
    bool nullColourVisible = false;
    uint32_t nullColour = 0xFFFFFFFFu;
    uint32_t redBand = 0;
    uint32_t greenBand = 1;
    uint32_t blueBand = 2;
    uint32_t redField = 0;
    uint32_t greenField = 0;
    uint32_t blueField = 0;
    int64_t redStartEvent = std::numeric_limits<int64_t>::min();
    int64_t redEndEvent = std::numeric_limits<int64_t>::max();
    int64_t greenStartEvent = std::numeric_limits<int64_t>::min();
    int64_t greenEndEvent = std::numeric_limits<int64_t>::max();
    int64_t blueStartEvent = std::numeric_limits<int64_t>::min();
    int64_t blueEndEvent = std::numeric_limits<int64_t>::max();
    // Transform name of each channel.
    std::string redName = "RedTransform";
    std::string greenName = "GreenTransform";
    std::string blueName = "BlueTransform";

    bool operator==(const RGBTransformInfo&) const = default;
};

// Render style of a raster's colour description.
enum class RenderStyleKind : uint8_t
{
    Pseudo = 0,
    RGB = 1,
    Palette = 2,
    GreyScale = 3,
};

struct ColourInfo
{
    ColourInfo() = default;
    ~ColourInfo() = default;
    ColourInfo(const ColourInfo&) = default;
    ColourInfo& operator=(const ColourInfo&) = default;

    // A RenderStyleKind code.
    uint8_t kind = 0;
    int32_t underviews = 0;
    // "band" and "field" of the single-channel styles.
    uint32_t band = 0;
    uint32_t field = 0;
    int64_t startEvent = std::numeric_limits<int64_t>::min();
    int64_t endEvent = std::numeric_limits<int64_t>::max();
    // Transform name of the single-channel styles.
    std::string name;
    // Channel settings of the RGB style.
    RGBTransformInfo rgb;

    bool operator==(const ColourInfo&) const = default;
};

} // namespace VORT::Colour
