// Mapping set-ups of the colour control: they install a data mapping, the mode and the clip
// settings from a data range, a cumulative histogram or user pairs, and the searches that round
// clip bounds to histogram bins or mapping points.
#include "vort/colour/ColourControl.h"

#include "vort/colour/ColourValues.h"
#include "vort/colour/DebugTrace.h"

#include <algorithm>
#include <cmath>

namespace VORT::Colour
{

namespace
{

// Spans of table values smaller than this count as zero and are replaced by 1.0 before they divide
// anything.
constexpr double kSpanEpsilon = 2.220446049250313e-14;

// The test relies on the enumerators from Absolute to Percentile being consecutive. ResolveBounds
// leaves the range unclipped for a type outside them.
bool IsKnownClipType(int32_t type)
{
    return type >= static_cast<int32_t>(ClipType::Absolute) &&
           type <= static_cast<int32_t>(ClipType::Percentile);
}

// Absolute bounds: low' within min..max and high' within low'..max.
void ClampToRange(double min, double max, double& low, double& high)
{
    // The low bound has to be settled first because the high one is measured against it. Crossed
    // bounds collapse onto the low one: in 0..100, low 70 and high 40 both become 70.
    low = std::max(min, std::min(low, max));
    high = std::max(low, std::min(high, max));
}

// Fractions: low' within 0..1 and high' within low'..1.
void ClampToFractions(double& low, double& high)
{
    low = std::max(0.0, std::min(low, 1.0));
    high = std::max(low, std::min(high, 1.0));
}

// A bin position as an index: values far outside any table stay far outside without
// overflowing the conversion.
int32_t ToIndex(double x, int32_t m)
{
    // Converting a NaN to an integer is undefined, so it becomes index 0.
    if (std::isnan(x))
        return 0;
    // With m = 10, a position of 1e12 becomes 11: still past the end, so the callers' comparisons
    // see it as outside before they clamp it.
    const double limit = static_cast<double>(m) + 1.0;
    return static_cast<int32_t>(std::max(-limit, std::min(x, limit)));
}

// The common end of the clip searches: crossed bounds meet in the middle, then both are kept
// within the sequence.
void FinishClip(int32_t m, int32_t& a, int32_t& b)
{
    // The searches can run off either end and leave a at m or b at -1, which the clamping below
    // brings back. For crossed bounds, a = 5 and b = 2 both become 3.
    if (a > b)
        a = b = (a + b) / 2;
    const int32_t last = m - 1;
    a = std::max(0, std::min(a, last));
    b = std::max(0, std::min(b, last));
}

// Sequences too short for a search: no element gives (0, -1), one element (0, 0).
bool ShortSequence(int32_t m, int32_t& a, int32_t& b)
{
    // Past this test a search may rely on two elements or more, as FindClipBins does when it reads
    // element last - 1.
    if (m >= 2)
        return false;
    a = 0;
    b = m - 1;
    return true;
}

// The cumulative share at the lower edge of bin k, which is 0 for the first bin as nothing lies
// before it.
double ShareBefore(const std::vector<double>& c, int32_t k)
{
    return k > 0 ? c[static_cast<size_t>(k - 1)] : 0.0;
}

std::vector<double> PairValues(const MappingPairs& pairs, bool second)
{
    std::vector<double> values;
    values.reserve(pairs.size());
    for (const auto& pair : pairs)
        values.push_back(second ? pair.second : pair.first);
    return values;
}

} // namespace

// Stores only the switch and the type. The bounds follow separately, because they may have to be
// clamped first. KeepRangeAsSet reads both fields, so this has to run before it.
void CColourControl::StoreClip(bool clip, int32_t type)
{
    clipEnabled = clip;
    clipType = type;
}

// The Identity kind passes a data value through unscaled. The clip bounds go back to 0.05 and
// 0.95, but clipping itself is off.
void CColourControl::SetIndexMapping()
{
    mapping.Reset();
    mapping.kind = static_cast<int32_t>(DataMappingKind::Identity);
    clipLow = 0.05;
    clipHigh = 0.95;
    rangeFromData = false;
    clipEnabled = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::Index);
    clipType = static_cast<int32_t>(ClipType::Percentile);
}

// For the depth Colour the mapping stays the Identity that Reset left, so a value passes through
// unchanged. The other depths divide by their largest code, so that this code gives exactly 1.0.
void CColourControl::SetDirectMapping(int32_t depth)
{
    mapping.Reset();
    if (depth != static_cast<int32_t>(DirectColourDepth::Colour))
    {
        // Also the choice for a depth that matches none of the tests below; a value of 51 then
        // maps to 0.2.
        double top = 255.0;
        if (depth == static_cast<int32_t>(DirectColourDepth::Colour16))
            top = 65535.0;
        else if (depth == static_cast<int32_t>(DirectColourDepth::Colour24))
            top = 16777215.0;
        else if (depth == static_cast<int32_t>(DirectColourDepth::Colour32))
            top = 4294967295.0;
        mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
        mapping.minimum = 0.0;
        mapping.maximum = top;
        mapping.range = top;
    }
    clipLow = 0.05;
    clipHigh = 0.95;
    directDepth = depth;
    rangeFromData = false;
    clipEnabled = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::Direct);
    clipType = static_cast<int32_t>(ClipType::Percentile);
}

// Turns the clip request into the data range to map, and stores clipLow and clipHigh on the way.
// Absolute bounds are stored as data values, the other two types as fractions. The histogram, when
// there is one, holds cumulative shares of equally wide bins over min..max.
void CColourControl::ResolveBounds(double min, double max, const std::vector<double>* histogram, bool clip,
                                   int32_t type, double low, double high, double& newMin, double& newMax)
{
    newMin = min;
    newMax = max;
    // Without clipping the bounds are kept as given, with no clamping, and the full range is
    // mapped.
    if (!clip || !IsKnownClipType(type))
    {
        clipLow = low;
        clipHigh = high;
        return;
    }
    if (type == static_cast<int32_t>(ClipType::Absolute))
    {
        ClampToRange(min, max, low, high);
        newMin = low;
        newMax = high;
    }
    else
    {
        ClampToFractions(low, high);
        if (type == static_cast<int32_t>(ClipType::Percentile) && histogram && !histogram->empty())
        {
            int32_t a, b;
            FindClipBins(*histogram, low, high, a, b);
            // Bin k starts at min + k * width, so the upper bound is the start of bin b + 1. With
            // four bins over 0..100, a = 1 and b = 2 give 25..75.
            const double width = (max - min) / static_cast<double>(histogram->size());
            newMin = min + a * width;
            newMax = min + (b + 1) * width;
        }
        else
        {
            // Percentage, and Percentile without a histogram: fractions of the range.
            newMin = min + low * (max - min);
            // Measured down from max, so a high of 1.0 gives max itself without a rounding error.
            // For 10..30 with fractions 0.1 and 0.9 the mapped range is 12..28.
            newMax = max - (1.0 - high) * (max - min);
        }
    }
    clipLow = low;
    clipHigh = high;
}

// The empty histogram makes a Percentile clip work as fractions of the range, just like
// Percentage.
void CColourControl::SetLinearMapping(double min, double max, bool clip, int32_t type, double low,
                                      double high)
{
    SetLinearMappingFromHistogram(min, max, {}, clip, type, low, high);
}

void CColourControl::SetLinearMappingFromHistogram(double min, double max,
                                                   const std::vector<double>& histogram, bool clip,
                                                   int32_t type, double low, double high)
{
    // The order matters: ResolveBounds settles the clip bounds, the mapping takes the resolved
    // range, and KeepRangeAsSet comes last because it copies both from the members.
    StoreClip(clip, type);
    double newMin, newMax;
    ResolveBounds(min, max, &histogram, clip, type, low, high, newMin, newMax);
    mapping.Reset();
    mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
    mapping.minimum = newMin;
    mapping.maximum = newMax;
    // Equal bounds would make Map divide by zero, so the range becomes 1.0 and the single value
    // maps to 0.
    mapping.range = newMax - newMin == 0.0 ? 1.0 : newMax - newMin;
    mapping.count = 0;
    rangeFromData = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::Linear);
    KeepRangeAsSet(min, max, !histogram.empty(), newMin, newMax);
}

// Records the range and clip settings as they were applied, next to the bounds of the installed
// mapping.
void CColourControl::KeepRangeAsSet(double min, double max, bool histogramUsed, double newMin, double newMax)
{
    rangeAsSet.valid = true;
    rangeAsSet.minimum = min;
    rangeAsSet.maximum = max;
    rangeAsSet.clipEnabled = clipEnabled;
    rangeAsSet.clipType = clipType;
    rangeAsSet.clipLow = clipLow;
    rangeAsSet.clipHigh = clipHigh;
    // Percentile bounds that came from a histogram are recorded as the data values they led to, so
    // the record gives the same range again without the histogram.
    if (clipEnabled && histogramUsed && clipType == static_cast<int32_t>(ClipType::Percentile))
    {
        rangeAsSet.clipType = static_cast<int32_t>(ClipType::Absolute);
        rangeAsSet.clipLow = newMin;
        rangeAsSet.clipHigh = newMax;
    }
    // For a Log mapping these are transformed values, unlike the minimum and maximum above, which
    // are data values.
    rangeAsSet.mappedMinimum = mapping.minimum;
    rangeAsSet.mappedMaximum = mapping.maximum;
}

void CColourControl::SetLogMapping(double min, double max, double base, double threshold, bool clip,
                                   int32_t type, double low, double high)
{
    SetLogMappingFromHistogram(min, max, {}, base, threshold, clip, type, low, high);
}

// Clipping works on data values and the logarithm comes after it. For 0..1000 clipped to fractions
// 0.1 and 0.5, with base 10 and threshold 1, the range 100..500 is stored as 3 to about 3.7.
void CColourControl::SetLogMappingFromHistogram(double min, double max, const std::vector<double>& histogram,
                                                double base, double threshold, bool clip, int32_t type,
                                                double low, double high)
{
    StoreClip(clip, type);
    double newMin, newMax;
    ResolveBounds(min, max, &histogram, clip, type, low, high, newMin, newMax);
    mapping.Reset();
    mapping.SetLog(newMin, newMax, base, threshold);
    rangeFromData = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::Log);
    KeepRangeAsSet(min, max, !histogram.empty(), newMin, newMax);
}

// Uses the cumulative histogram itself as the table, so that crowded bins spread over more of the
// output. Clipping keeps bins a to b and rescales their shares so that the last one kept reaches
// 1.
void CColourControl::SetEqualAreaMapping(double min, double max, const std::vector<double>& histogram,
                                         bool clip, int32_t type, double low, double high)
{
    StoreClip(clip, type);
    mapping.Reset();
    const int32_t n = static_cast<int32_t>(histogram.size());
    if (!clip || n == 0)
        mapping.SetTable(min, max, histogram);
    else
    {
        const int32_t last = n - 1;
        const double width = (max - min) / n;
        int32_t a = 0;
        int32_t b = last;
        bool midpoint = true;
        if (type == static_cast<int32_t>(ClipType::Absolute) ||
            type == static_cast<int32_t>(ClipType::Percentage))
        {
            double lowValue, highValue;
            if (type == static_cast<int32_t>(ClipType::Absolute))
            {
                ClampToRange(min, max, low, high);
                lowValue = low;
                highValue = high;
            }
            else
            {
                ClampToFractions(low, high);
                lowValue = min + low * (max - min);
                highValue = max - (1.0 - high) * (max - min);
            }
            // When min equals max the bins have no width to divide by, and all of them are kept.
            if (width != 0.0)
            {
                const double u = (lowValue - min) / width;
                const double v = (highValue - min) / width;
                // u and v are the bounds counted in bins from min. v is an upper edge, so the last
                // bin kept is one below it. With ten bins over 0..100 and bounds 23 and 68, u is
                // 2.3 and v is 6.8: Inward keeps bins 3 to 5, while Outward and Nearest keep 2 to
                // 6.
                switch (binRounding)
                {
                case static_cast<int32_t>(BinRounding::Inward):
                    a = ToIndex(std::ceil(u), n);
                    b = ToIndex(std::floor(v), n) - 1;
                    break;
                case static_cast<int32_t>(BinRounding::Outward):
                    a = ToIndex(std::floor(u), n);
                    b = ToIndex(std::ceil(v), n) - 1;
                    break;
                case static_cast<int32_t>(BinRounding::Nearest):
                case static_cast<int32_t>(BinRounding::Nearest2):
                    a = ToIndex(RoundToInt(u), n);
                    b = ToIndex(RoundToInt(v), n) - 1;
                    break;
                default:
                    break;
                }
            }
            // A lower bound at or past the last bin selects that bin alone. With ten bins, a = 9
            // and b = 8 both become 9, where the midpoint rule would give 8.
            if (a >= last)
            {
                b = a;
                midpoint = false;
            }
        }
        else if (type == static_cast<int32_t>(ClipType::Percentile))
        {
            ClampToFractions(low, high);
            FindClipBins(histogram, low, high, a, b);
        }
        // Inward rounding can cross the two when both bounds lie in one bin. The clamping must
        // follow, since a and b index the histogram below.
        if (midpoint && a > b)
            a = b = (a + b) / 2;
        a = std::max(0, std::min(a, last));
        b = std::max(0, std::min(b, last));
        // Absolute stores values, Percentage and Percentile fractions; other types keep the
        // bounds as given.
        clipLow = low;
        clipHigh = high;

        // With shares 0.1, 0.4, 0.7, 1.0 over 0..100 and bins 1 to 2 kept, base is 0.1 and span
        // 0.6, so the table is 0.5, 1.0 over 25..75.
        const double base = a < 1 ? 0.0 : histogram[static_cast<size_t>(a - 1)];
        double span = histogram[static_cast<size_t>(b)] - base;
        // Empty bins add no share, which would leave nothing to divide by.
        if (std::fabs(span) < kSpanEpsilon)
            span = 1.0;
        std::vector<double> table;
        for (int32_t k = a; k <= b; ++k)
            table.push_back((histogram[static_cast<size_t>(k)] - base) / span);
        // The upper bound is measured down from max, so it is exactly max when the last bin is
        // kept.
        mapping.SetTable(min + a * width, max - (last - b) * width, table);
    }
    rangeFromData = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::EqualArea);
}

// The pairs must ascend by value: the first and last give the range for clipping, and MapBreaks
// later searches the values as break points. An empty list still installs the User mode, with a
// table for which Map returns false.
void CColourControl::SetUserMapping(const MappingPairs& pairs, bool clip, int32_t type, double low,
                                    double high)
{
    StoreClip(clip, type);
    std::vector<double> breakValues;
    std::vector<double> tableValues;
    if (!pairs.empty())
    {
        const int32_t m = static_cast<int32_t>(pairs.size());
        const double first = pairs.front().first;
        const double lastValue = pairs.back().first;
        // Unclipped pairs go in as they are, with no rescaling of their second values.
        if (!clip)
        {
            breakValues = PairValues(pairs, false);
            tableValues = PairValues(pairs, true);
        }
        else
        {
            // A type that matches none of the tests keeps all the pairs, but their second values
            // are still rescaled below: 0, 50, 100 become 0, 0.5, 1.
            int32_t a = 0;
            int32_t b = m - 1;
            if (type == static_cast<int32_t>(ClipType::Absolute))
            {
                ClampToRange(first, lastValue, low, high);
                FindClipPairsByValue(pairs, low, high, a, b);
            }
            else if (type == static_cast<int32_t>(ClipType::Percentage))
            {
                ClampToFractions(low, high);
                // The fractions apply to the span of values, not to the number of pairs: over
                // 0..200, a low of 0.25 searches for 50.
                FindClipPairsByValue(pairs, first + low * (lastValue - first),
                                     lastValue - (1.0 - high) * (lastValue - first), a, b);
            }
            else if (type == static_cast<int32_t>(ClipType::Percentile))
            {
                ClampToFractions(low, high);
                FindClipPairsByFraction(pairs, low, high, a, b);
            }
            clipLow = low;
            clipHigh = high;
            // The second values are treated as cumulative, so the one before the first kept pair
            // is taken off. From 0.2, 0.5, 0.8 with the last two kept, the table becomes 0.5, 1.0.
            const double base = a < 1 ? 0.0 : pairs[static_cast<size_t>(a - 1)].second;
            double span = pairs[static_cast<size_t>(b)].second - base;
            if (std::fabs(span) < kSpanEpsilon)
                span = 1.0;
            for (int32_t k = a; k <= b; ++k)
            {
                breakValues.push_back(pairs[static_cast<size_t>(k)].first);
                tableValues.push_back((pairs[static_cast<size_t>(k)].second - base) / span);
            }
        }
    }
    mapping.Reset();
    mapping.CreateNonLinearTable(breakValues, tableValues, 1);
    rangeFromData = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::User);
}

// Installs the pairs unscaled, with clipping off; a flag of 1 interpolates between them and 0
// makes steps. It sets the mode to User, so a caller that wants another mode, as
// InstallCustomMapping does, has to set it after this call.
void CColourControl::MapUserMap(const MappingPairs& pairs, int32_t interpolateFlag)
{
    if (DebugTraceEnabled())
    {
        std::string trace = "ColourTableSize: " + FormatTraceNumber(static_cast<double>(colourTable.size()));
        trace += "\n MapUserMap: \n";
        for (const auto& [value, position] : pairs)
            trace +=
                " vdVal: " + FormatTraceNumber(value) + " vdIndex: " + FormatTraceNumber(position) + "\n";
        DebugLogText(trace);
    }
    mapping.Reset();
    mapping.CreateNonLinearTable(PairValues(pairs, false), PairValues(pairs, true), interpolateFlag);
    rangeFromData = false;
    clipEnabled = false;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::User);
    clipType = static_cast<int32_t>(ClipType::Percentile);
    clipLow = 0.05;
    clipHigh = 0.95;
}

// Installs a placeholder range of 0..1 and sets rangeFromData, which the set-ups with a given
// range clear. The clip bounds are stored as passed, without clamping.
void CColourControl::SetLinearAutoMapping(bool clip, int32_t type, double low, double high)
{
    mapping.Reset();
    mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
    mapping.minimum = 0.0;
    mapping.maximum = 1.0;
    mapping.range = 1.0;
    mapping.count = 0;
    clipLow = low;
    clipHigh = high;
    clipType = type;
    rangeFromData = true;
    mappingFromFile = false;
    mode = static_cast<int32_t>(ColourMappingMode::Linear);
    clipEnabled = clip;
}

void CColourControl::SetLogAutoMapping(double base, double threshold, bool clip, int32_t type, double low,
                                       double high)
{
    // The linear set-up has to come first, because it resets the mapping and sets the Linear mode,
    // both of which are replaced below.
    SetLinearAutoMapping(clip, type, low, high);
    mapping.SetLog(0.0, 1.0, base, threshold);
    mode = static_cast<int32_t>(ColourMappingMode::Log);
}

// The mapping keeps the Linear kind here; only the mode marks it as equal-area.
void CColourControl::SetEqualAreaAutoMapping(bool clip, int32_t type, double low, double high)
{
    SetLinearAutoMapping(clip, type, low, high);
    mode = static_cast<int32_t>(ColourMappingMode::EqualArea);
}

// Finds the first and last bin to keep, a and b, for the shares low and high. The shares in c must
// be cumulative and not decrease. The examples below use c = 0.1, 0.4, 0.7, 1.0 with low 0.2 and
// high 0.8.
void CColourControl::FindClipBins(const std::vector<double>& c, double low, double high, int32_t& a,
                                  int32_t& b) const
{
    const int32_t m = static_cast<int32_t>(c.size());
    if (ShortSequence(m, a, b))
        return;
    const int32_t last = m - 1;
    const auto at = [&c](int32_t k) { return c[static_cast<size_t>(k)]; };
    a = 0;
    b = last;
    switch (binRounding)
    {
    case static_cast<int32_t>(BinRounding::Inward):
        // Inward keeps bins that lie wholly between the two shares; the example gives bin 2 alone,
        // covering 0.4 to 0.7. A low of 0 must skip this search, which starts at bin 1 and would
        // drop the first bin.
        if (low > 0.0)
        {
            a = 1;
            while (a < m && !(at(a - 1) >= low))
                ++a;
        }
        if (!(high >= at(last)))
        {
            b = last;
            while (b >= 0 && !(at(b) <= high))
                --b;
        }
        break;
    case static_cast<int32_t>(BinRounding::Outward):
        // Outward also keeps the bins that the shares cut through; the example gives bins 1 to 3,
        // covering 0.1 to 1.0.
        while (a < m && !(at(a) > low))
            ++a;
        if (!(high > at(last - 1)))
        {
            b = last;
            while (b >= 0 && !(ShareBefore(c, b) < high))
                --b;
        }
        break;
    case static_cast<int32_t>(BinRounding::Nearest):
    case static_cast<int32_t>(BinRounding::Nearest2):
        // Nearest starts from the bins that hold the two shares, then moves each end to the closer
        // bin edge. In the example both shares lie a third of the way into their bins, so a stays
        // at 1 and b drops from 3 to 2.
        while (a < m && !(at(a) > low))
            ++a;
        if (a < m)
        {
            const double p = ShareBefore(c, a);
            // The divisor is positive, because the loop stopped at a share above low while the
            // share before it is not above low.
            if ((low - p) / (at(a) - p) >= 0.5)
                ++a;
        }
        while (b >= 0 && !(ShareBefore(c, b) < high))
            --b;
        if (b >= 0)
        {
            const double q = ShareBefore(c, b);
            if ((high - q) / (at(b) - q) < 0.5)
                --b;
        }
        break;
    // An unknown rounding keeps the whole sequence.
    default:
        return;
    }
    // Inward can cross the ends when both shares lie in one bin: low 0.45 and high 0.6 give a = 3
    // and b = 1, which meet at bin 2, the one that holds them.
    FinishClip(m, a, b);
}

// Reads the second values as cumulative shares, so they have to ascend on the same 0..1 scale as
// low and high.
void CColourControl::FindClipPairsByFraction(const MappingPairs& pairs, double low, double high, int32_t& a,
                                             int32_t& b) const
{
    FindClipBins(PairValues(pairs, true), low, high, a, b);
}

// Searches the points themselves instead of the shares of bins, so the values must ascend. The
// callers clamp low and high to the first and last value beforehand.
void CColourControl::FindClipPairsByValue(const MappingPairs& pairs, double low, double high, int32_t& a,
                                          int32_t& b) const
{
    const int32_t m = static_cast<int32_t>(pairs.size());
    if (ShortSequence(m, a, b))
        return;
    const int32_t last = m - 1;
    const auto v = [&pairs](int32_t k) { return pairs[static_cast<size_t>(k)].first; };
    a = 0;
    b = last;
    switch (binRounding)
    {
    case static_cast<int32_t>(BinRounding::Inward):
        // Keeps the points that lie within low..high, both ends included: of 0, 10, 20, 30 with
        // bounds 12 and 27, only 20 remains.
        while (a < m && !(v(a) >= low))
            ++a;
        while (b >= 0 && !(v(b) <= high))
            --b;
        break;
    case static_cast<int32_t>(BinRounding::Outward):
        // Stops at the last point not above low, which is 10 for a low of 12 among 0, 10, 20, 30.
        // The index is capped so that the look-ahead stays inside the list.
        while (a < m && !(v(std::min(a + 1, last)) > low))
            ++a;
        while (b >= 0 && !(v(b) < high))
            --b;
        break;
    case static_cast<int32_t>(BinRounding::Nearest):
    case static_cast<int32_t>(BinRounding::Nearest2):
    {
        // a: the interval (v[a], v[a + 1]) that holds low, moved on when low lies in its upper half.
        while (a < m && v(std::min(a + 1, last)) <= low)
            ++a;
        if (a < m)
        {
            const double lower = v(a);
            const double upper = v(std::min(a + 1, last));
            // Among 0, 10, 20, 30 a low of 12 lies 0.2 into its interval and keeps point 10, while
            // 16 lies 0.6 in and moves on to 20.
            if ((low - lower) / (upper - lower) >= 0.5)
                ++a;
        }
        // b: the interval (v[b - 1], v[b]) that holds high, moved back when high lies in its
        // lower half.
        while (b >= 0 && high <= v(std::max(b - 1, 0)))
            --b;
        if (b >= 0)
        {
            const double lower = v(std::max(b - 1, 0));
            const double upper = v(b);
            // A high of 27 lies 0.7 into 20..30 and keeps point 30; 22 lies 0.2 in and falls back
            // to 20.
            if ((high - lower) / (upper - lower) < 0.5)
                --b;
        }
        break;
    }
    default:
        return;
    }
    // When low and high both equal the first value, b can reach -1; the midpoint of 0 and -1
    // truncates to 0, so the first point is kept.
    FinishClip(m, a, b);
}

} // namespace VORT::Colour
