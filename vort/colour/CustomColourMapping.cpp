// The custom colour mapping: a list of points, each a value with a colour, turned into a colour
// table and a mapping.
#include "vort/colour/ColourControl.h"

#include "host/rasterops/IRasterOps.h"
#include "vort/colour/ColourValues.h"
#include "vort/colour/DebugTrace.h"
#include "vort/system/ResultCodes.h"

#include <cmath>
#include <exception>

namespace VORT::Colour
{

namespace
{

constexpr int32_t kInterpolatedTableSize = 256;

bool NeedsStatistics(const CustomMapping& custom, bool usesPoints)
{
    return !usesPoints || custom.valueKind != static_cast<int32_t>(CustomValueKind::DataValue);
}

// A percentile s (0..1) as a data value from the cumulative shares of the histogram bins,
// searching on from bin j (the bin of the previous point).
double PercentileValue(const BandStatistics& stats, double s, uint32_t& j)
{
    if (stats.binCount == 0 || stats.bins == nullptr)
        return stats.minimum + (stats.maximum - stats.minimum) * s; // no bins: a share of the range
    const uint32_t lastBin = stats.binCount - 1;
    if (j > lastBin)
        j = lastBin;
    while (j < lastBin && stats.bins[j].cumulativeFraction < s)
        ++j;
    const StatisticsBin& bin = stats.bins[j];
    if (j == 0)
    {
        if (bin.cumulativeFraction == 0.0)
            return stats.minimum; // an empty first bin holds no share to divide
        return stats.minimum + (bin.value - bin.lowerValue) * s / bin.cumulativeFraction;
    }
    const double before = stats.bins[j - 1].cumulativeFraction;
    const double share = bin.cumulativeFraction - before;
    if (share == 0.0)
        return bin.lowerValue; // an empty bin: its lower value
    return bin.lowerValue + (bin.value - bin.lowerValue) * (s - before) / share;
}

uint64_t WithAlpha(uint64_t colour, uint64_t alphaFrom)
{
    return (colour & 0x0000FFFFFFFFFFFFull) | (alphaFrom & 0xFFFF000000000000ull);
}

} // namespace

void CColourControl::InstallCustomMapping(const CustomMapping& custom)
{
    const BandStatistics* stats = statistics;
    const size_t m = custom.points.size();
    const double mn = stats ? stats->minimum : 0.0;
    const double mx = stats ? stats->maximum : 0.0;

    // Point values as data values.
    std::vector<double> values(m);
    uint32_t bin = 0;
    for (size_t k = 0; k < m; ++k)
    {
        const double value = custom.points[k].value;
        switch (custom.valueKind)
        {
        case static_cast<int32_t>(CustomValueKind::Percentage):
            values[k] = mn + (mx - mn) * 0.01 * value;
            break;
        case static_cast<int32_t>(CustomValueKind::Percentile):
            values[k] = PercentileValue(*stats, value / 100.0, bin);
            break;
        default:
            values[k] = value;
            break;
        }
    }

    if (!custom.interpolate)
    {
        // One table entry per point; the entry index comes from a step mapping.
        colourTable.assign(m, ColourTableEntry());
        MappingPairs pairs;
        for (size_t k = 0; k < m; ++k)
        {
            ColourTableEntry& entry = colourTable[k];
            entry.colour = entry.colour2 = entry.colour3 = custom.points[k].colour;
            pairs.emplace_back(values[k], static_cast<double>(k));
        }
        MapUserMap(pairs, 0);
        mode = static_cast<int32_t>(ColourMappingMode::CustomStep);
        return;
    }

    // Point k sits at table position floor(k * 255 / (m - 1)): the first at 0, the last at 255.
    std::vector<int32_t> positions(m);
    for (size_t k = 0; k < m; ++k)
        positions[k] = static_cast<int32_t>(k * (kInterpolatedTableSize - 1) / (m - 1));
    colourTable.assign(static_cast<size_t>(positions.back()) + 1, ColourTableEntry());
    const uint32_t model = static_cast<uint32_t>(custom.rgbInterpolation ? RampModel::RGB : RampModel::HSL);
    std::string trace;
    for (size_t k = 0; k + 1 < m; ++k)
    {
        const uint64_t first = RGBA8ToRGBA16(custom.points[k].colour);
        const uint64_t second = RGBA8ToRGBA16(custom.points[k + 1].colour);
        const int32_t length = positions[k + 1] - positions[k];
        trace += FormatTraceNumber(length + 1) + " ";
        for (int32_t i = 0; i <= length; ++i)
        {
            const double fraction = length == 0 ? 0.0 : static_cast<double>(i) / length;
            const int32_t position = positions[k] + i;
            // The alpha is not interpolated: the segment's second point gives it, except to the
            // very first entry of the table.
            const uint64_t alpha = position == 0 ? first : second;
            const uint64_t colour = WithAlpha(RampColour16(first, second, fraction, model), alpha);
            colourTable[static_cast<size_t>(position)].colour = RGBA16ToRGBA8(colour);
        }
    }
    trace += "\n";
    std::vector<double> tablePositions;
    for (size_t k = 0; k < m; ++k)
    {
        trace += " vnIndex: " + FormatTraceNumber(positions[k]) + "\n";
        tablePositions.push_back(positions[k] + 0.01);
    }
    trace += "--------------------------------\n\n";
    DebugLogText(trace);
    for (ColourTableEntry& entry : colourTable)
        entry.colour2 = entry.colour3 = entry.colour;
    mapping.CreateNonLinearTable(values, tablePositions, 1);
    mode = static_cast<int32_t>(ColourMappingMode::CustomRamp);
}

OperationStatus CColourControl::LoadGhxCustomMapping(const CustomMapping& custom)
{
    OperationStatus status = OperationStatus::Success();
    try
    {
        customMapping = custom;
        const size_t m = custom.points.size();
        const bool usesPoints = (custom.interpolate && m >= 2) || (!custom.interpolate && m >= 1);
        if (!statistics && NeedsStatistics(custom, usesPoints))
        {
            // Percentages, percentiles and the default range all come from the band statistics.
            messages.log->AddMessage(1032, static_cast<int32_t>(RESULT_UNEXPECTED_ERROR),
                                     u"A custom colour mapping needs the band statistics.");
            status = OperationStatus::Failure(static_cast<int32_t>(RESULT_UNEXPECTED_ERROR));
        }
        else if (!usesPoints)
        {
            SetLinearMapping(statistics->minimum, statistics->maximum, false,
                             static_cast<int32_t>(ClipType::Percentage), 0.05, 0.95);
            CreateRamp(kDefaultRampStart, kDefaultRampEnd, kInterpolatedTableSize,
                       static_cast<uint32_t>(RampModel::HSL));
        }
        else
            InstallCustomMapping(custom);
    }
    catch (...)
    {
        status = OperationStatus::Failure(static_cast<int32_t>(RESULT_UNEXPECTED_ERROR));
    }
    if (!status.succeeded)
        DebugLogText("Not able to read custom mapping from GHX file");
    return status;
}

} // namespace VORT::Colour
