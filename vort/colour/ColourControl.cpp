/*
 * Builds colour ramps, takes over colour descriptions and turns cell values into packed 32-bit
 * colours. A lookup in MapValue first filters out values that get the null colour, then lets the
 * mode turn the value into a table position, usually through the data mapping, and finally clamps
 * and optionally mirrors that position. CreateRamp fills the table that lookups read, and also
 * replaces the mapping if that came from a file. Warnings share one set of counters, so that a
 * load made of nested steps has a single cap.
 */
#include "vort/colour/ColourControl.h"

#include "vort/colour/ColourValues.h"
#include "vort/system/StringUtils.h"

#include <cmath>
#include <limits>

namespace VORT::Colour
{

namespace
{

// Largest ramp a control builds: a count read from a text block cannot make it allocate without
// bound.
constexpr uint64_t kMaxRampEntries = 65536;

uint32_t Pack8(const double channels[4])
{
    return PackRGBA8(channels[0], channels[1], channels[2], channels[3]);
}

// Scales each 16-bit channel to 0..1, so 65535 becomes 1.0.
void Unpack16(uint64_t colour, double channels[4])
{
    for (int i = 0; i < 4; ++i)
        channels[i] = Channel16(colour, i) / 65535.0;
}

} // namespace

// Both ends are converted to the model's channels, each channel is interpolated separately, alpha
// included, and the result is converted back to RGB. In HSL, halfway between blue (240 degrees)
// and red (0) is 120 degrees, which is green.
uint64_t RampColour16(uint64_t start, uint64_t end, double fraction, uint32_t model)
{
    double a[4], b[4], c[4];
    if (model == static_cast<uint32_t>(RampModel::HSL))
    {
        Unpack16(RGBA16ToHSLA16(start), a);
        Unpack16(RGBA16ToHSLA16(end), b);
    }
    else
    {
        Unpack16(start, a);
        Unpack16(end, b);
    }
    for (int i = 0; i < 4; ++i)
        c[i] = a[i] + (b[i] - a[i]) * fraction;
    const uint64_t packed = PackRGBA16(c[0], c[1], c[2], c[3]);
    return model == static_cast<uint32_t>(RampModel::HSL) ? HSLA16ToRGBA16(packed) : packed;
}

CColourControl::CColourControl()
{
    // Set here because ResetMapping leaves binRounding alone; a later Clear therefore keeps
    // whatever rounding the caller chose.
    binRounding = static_cast<int32_t>(BinRounding::Nearest);
    ClearColourTable();
    ResetMapping();
}

CColourControl::~CColourControl() = default;

// Also puts the null colour back to opaque white, so a caller's own null colour must be set after
// this call.
void CColourControl::ClearColourTable()
{
    colourTable.clear();
    nullColour = 0xFFFFFFFFu;
    hasNullColour = false;
    tableFlags = {true, false, false, false, false};
    tableKind = static_cast<int32_t>(ColourTableKind::None);
    name.clear();
    tableFile.clear();
}

void CColourControl::ResetMapping()
{
    mapping.Reset();
    mode = static_cast<int32_t>(ColourMappingMode::None);
    clipLow = 0.05;
    clipHigh = 0.95;
    mappingFromFile = false;
    rangeFromData = false;
    clipEnabled = false;
    directDepth = static_cast<int32_t>(DirectColourDepth::Colour8);
    clipType = static_cast<int32_t>(ClipType::Percentile);
    reverse = false;
    clipMinMaxColour = false;
    rangeAsSet = RangeAsSet();
}

// Leaves the hillshade settings, directMax, the custom mapping with its switch, binRounding and
// the statistics pointer as they are.
void CColourControl::Clear()
{
    ClearColourTable();
    ResetMapping();
}

void CColourControl::AddWarning(const std::u16string& text)
{
    // The cap holds only inside a batch; outside one, each warning is posted. A load with 130
    // warnings posts 100 and counts 30 for the closing message.
    if (batchDepth > 0 && batchWarnings >= kMaxWarningsPerLoad)
    {
        ++batchWarningsLeftOut;
        return;
    }
    ++batchWarnings;
    messages.log->AddMessage(520, 0, text);
}

CColourControl::WarningBatch::WarningBatch(CColourControl& control)
    : owner(control), outermost(control.batchDepth == 0)
{
    // Only the outermost scope resets the counters. A nested load adds to the same totals instead
    // of getting a fresh allowance.
    if (outermost)
    {
        owner.batchWarnings = 0;
        owner.batchWarningsLeftOut = 0;
    }
    ++owner.batchDepth;
}

CColourControl::WarningBatch::~WarningBatch()
{
    --owner.batchDepth;
    // An inner scope stays silent and leaves the count for the outermost one to report.
    if (!outermost || owner.batchWarningsLeftOut == 0)
        return;
    owner.messages.log->AddMessage(
        520, 0,
        StringUtils::Utf8ToWide(StringUtils::Format("%lld further warnings of this load were left out.",
                                                    static_cast<long long>(owner.batchWarningsLeftOut))));
    owner.batchWarningsLeftOut = 0;
}

bool CColourControl::CreateRamp(uint64_t start, uint64_t end, uint64_t count, uint32_t model)
{
    ClearColourTable();
    // Remembered before it is cleared, because the end of the method needs it to decide whether
    // the mapping has to be replaced.
    const bool hadFileMapping = mappingFromFile;
    mappingFromFile = false;

    // Capped before the resize, so the count cannot drive the allocation.
    if (count > kMaxRampEntries)
    {
        AddWarning(u"A colour ramp is limited to 65536 entries.");
        count = kMaxRampEntries;
    }
    double first[4], last[4];
    Unpack16(start, first);
    Unpack16(end, last);
    if (count <= 1)
        colourTable.resize(1);
    else
        colourTable.resize(count);
    // Handled apart because count - 1 is the divisor below. A count of 0 or 1 gives one entry with
    // the start colour; 2 gives exactly the two ends.
    if (count <= 2)
    {
        colourTable[0].colour = Pack8(first);
        if (count == 2)
            colourTable[1].colour = Pack8(last);
    }
    else if (model == static_cast<uint32_t>(RampModel::RGB))
    {
        // Each step is packed straight to 8 bits: a detour through 16-bit channels would round
        // twice and move some channels by one.
        for (uint64_t i = 0; i < count; ++i)
        {
            // Dividing by count - 1 makes the last entry the end colour: five entries get the
            // fractions 0, 0.25, 0.5, 0.75 and 1.
            const double fraction = static_cast<double>(i) / static_cast<double>(count - 1);
            double step[4];
            for (int c = 0; c < 4; ++c)
                step[c] = first[c] + (last[c] - first[c]) * fraction;
            colourTable[i].colour = Pack8(step);
        }
    }
    else if (model == static_cast<uint32_t>(RampModel::HSL))
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            const double fraction = static_cast<double>(i) / static_cast<double>(count - 1);
            colourTable[i].colour = RGBA16ToRGBA8(RampColour16(start, end, fraction, model));
        }
    }
    for (ColourTableEntry& entry : colourTable)
        entry.colour2 = entry.colour3 = entry.colour;
    // The cast relies on RampModel and ColourTableKind using the same numbers, 0 for RGB and 1 for
    // HSL; keep them equal.
    tableKind = static_cast<int32_t>(model);
    tableFlags = {true, false, false, false, false};

    if (hadFileMapping)
    {
        // The file's own mapping does not fit a ramp: the range comes from the data again.
        mapping.Reset();
        // Also clears reverse, the clip settings and rangeAsSet, so the linear settings below have
        // to follow it.
        ResetMapping();
        mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
        mapping.minimum = 0.0;
        mapping.maximum = 1.0;
        mapping.range = 1.0;
        mapping.count = 0;
        rangeFromData = true;
        mode = static_cast<int32_t>(ColourMappingMode::Linear);
        clipType = static_cast<int32_t>(ClipType::Percentage);
        clipLow = 0.05;
        clipHigh = 0.95;
        clipEnabled = false;
    }
    return true;
}

OperationStatus CColourControl::ApplyColourInfo(const TransformInfo& info)
{
    useCustomMapping = info.userDefinedMapping;
    clipEnabled = info.bandpass;
    reverse = info.reverse;
    clipMinMaxColour = info.clipMinMaxColour;
    clipType = info.bandpassType;
    clipLow = info.bandpassLow;
    clipHigh = info.bandpassHigh;
    // The description's transparent colour is what cells without a colour get.
    hasNullColour = info.transparentColourVisible;
    // Copied whether or not the transparent colour is marked visible. MapValue returns nullColour
    // without looking at hasNullColour.
    nullColour = info.transparentColour;
    name = info.paletteName;

    // An unlisted number keeps the current mapping kind. The mode is not set here, so it stays as
    // an earlier call left it.
    switch (info.dataMapping)
    {
    case 0:
        mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
        break;
    case 1:
        mapping.kind = static_cast<int32_t>(DataMappingKind::Log);
        break;
    case 2:
        mapping.kind = static_cast<int32_t>(DataMappingKind::Table);
        break;
    case 3:
        mapping.kind = static_cast<int32_t>(DataMappingKind::Unstretched);
        break;
    case 4:
        mapping.kind = static_cast<int32_t>(DataMappingKind::Interpolated);
        break;
    default:
        break;
    }

    directMax = info.directMax;
    hillshade.hillshade = info.hillshade;
    hillshade.position = info.hillshadePosition;
    hillshade.inclination = info.hillshadeInclination;
    hillshade.shadow = info.hillshadeShadow;
    hillshade.saturation = info.hillshadeSaturation;
    hillshade.intensity = info.hillshadeIntensity;
    hillshade.highlights = info.highlights;
    hillshade.highlightsPosition = info.highlightsPosition;
    hillshade.highlightsInclination = info.highlightsInclination;
    hillshade.highlightsIntensity = info.highlightsIntensity;

    // Runs after the description has been copied, and its status becomes the result of the whole
    // call.
    if (useCustomMapping)
        return LoadGhxCustomMapping(info.customMapping);
    return OperationStatus::Success();
}

uint32_t CColourControl::MapValue(double x) const
{
    // A value without a number has no place in any table.
    if (std::isnan(x))
        return nullColour;
    // Comes before the choice of mode, so the mapping's range limits direct colours as well.
    // Values equal to either bound are kept.
    if (clipMinMaxColour && (x < mapping.GetMinimum() || x > mapping.GetMaximum()))
        return nullColour;

    const int32_t n = static_cast<int32_t>(colourTable.size());
    const auto currentMode = static_cast<ColourMappingMode>(mode);
    // Handled before the empty-table test because this mode needs no table. Direct with another
    // depth goes on to the default case of the switch.
    if (currentMode == ColourMappingMode::Direct &&
        directDepth == static_cast<int32_t>(DirectColourDepth::Colour))
    {
        // The value is the colour itself.
        const double whole = std::floor(x);
        // These bounds are -2^63 and 2^63, outside which the cast to int64_t is undefined;
        // infinities fail the test too.
        if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
            return nullColour;
        // Keeps the low 32 bits: 255 gives 0x000000FF, which is red, and -1 wraps to 0xFFFFFFFF.
        uint32_t c = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(whole)));
        // Here reverse swaps the red and blue bytes instead of mirroring an index, so 0x000000FF
        // becomes 0x00FF0000.
        if (reverse)
            c = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
        return c;
    }
    // Text keys and unstretched data have no numeric position; an empty table has no entry.
    const auto mappingKind = static_cast<DataMappingKind>(mapping.kind);
    if (n == 0 || mappingKind == DataMappingKind::Text || mappingKind == DataMappingKind::Unstretched)
        return nullColour;

    double f = 0.0;
    double p = 0.0;
    switch (currentMode)
    {
    case ColourMappingMode::Linear:
    case ColourMappingMode::Log:
    case ColourMappingMode::EqualArea:
    case ColourMappingMode::User:
    case ColourMappingMode::LegendText:
    case ColourMappingMode::LegendDiscrete:
    case ColourMappingMode::LegendContinuous:
        if (!mapping.Map(x, f, true, mapping.kind))
            return nullColour;
        // The mapping result is a share of the table: with 256 entries, 0.5 gives entry 128, while
        // 1.0 gives 256 and is clamped to 255 below.
        p = n * f;
        break;
    case ColourMappingMode::CustomRamp:
        if (!mapping.Map(x, f, true, mapping.kind))
            return nullColour;
        // The result is already a table position, so it is not multiplied by n; 2.3 selects entry
        // 3.
        p = std::ceil(f);
        break;
    case ColourMappingMode::CustomStep:
    {
        if (!mapping.Map(x, f, true, mapping.kind))
            return nullColour;
        // Unlike the other modes, a step outside the table gets the null colour instead of the
        // nearest end. Truncation still brings -0.4 to entry 0.
        const double whole = std::trunc(f);
        // A step index outside the table has no entry.
        if (!(whole >= 0.0 && whole < n))
            return nullColour;
        int32_t index = static_cast<int32_t>(whole);
        if (reverse)
            index = n - index - 1;
        return colourTable[static_cast<size_t>(index)].colour;
    }
    case ColourMappingMode::Index:
        // The value itself is the position and the mapping is not asked: 3.7 selects entry 3, and
        // -2 is clamped to entry 0.
        p = std::floor(x);
        break;
    default:
        if (!mapping.Map(x, f, true, mapping.kind))
            return nullColour;
        p = n * f;
        break;
    }

    // NaN would fail both comparisons below and reach the integer cast, which is undefined for it.
    if (std::isnan(p))
        return nullColour;
    // Truncation toward zero, then clamping to the table.
    int32_t index;
    // Compared as doubles before the cast, so a position too large for int32_t is clamped rather
    // than converted.
    if (p < 0.0)
        index = 0;
    else if (p >= n)
        index = n - 1;
    else
        index = static_cast<int32_t>(p);
    // Mirrored after clamping, so the index stays inside the table: with 256 entries, 0 becomes
    // 255.
    if (reverse)
        index = n - index - 1;
    return colourTable[static_cast<size_t>(index)].colour;
}

} // namespace VORT::Colour
