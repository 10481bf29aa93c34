/*
 * Holds the arithmetic that turns a data value into a number for a colour table, with one record
 * serving several kinds of mapping. Each set-up method stores a kind together with the bounds,
 * range and vectors that kind reads, and Map later picks its formula by the kind its caller passes
 * in. The bounds live in the units of the formula, so a logarithmic mapping keeps transformed
 * bounds and BoundInData converts them back for the getters. Set-up has to come before mapping,
 * because Map is const and only reads what the set-up left behind.
 */
#include "vort/colour/DataMapping.h"

#include "vort/colour/DebugTrace.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace VORT::Colour
{

namespace
{

// Range of a mapping: 1.0 whenever the bounds coincide, so that Map never divides by zero.
double RangeOf(double minimum, double maximum)
{
    // Only an exact zero is replaced. Reversed bounds such as 5 and 2 keep the negative range -3,
    // which makes a Linear mapping give 0 at 5 and 1 at 2.
    double difference = maximum - minimum;
    return difference == 0.0 ? 1.0 : difference;
}

// Changes the ASCII letters alone, independent of the locale, so other bytes of a text pass
// through as they are. SetTextMap stores its keys in this form, and a lookup has to use the same
// form to find them.
std::string ToUpperC(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

} // namespace

// Reset leaves the Identity kind, so the kind is set again afterwards: a new record is Linear over
// 0..1.
DataMapping::DataMapping()
{
    Reset();
    kind = static_cast<int32_t>(DataMappingKind::Linear);
    minimum = 0.0;
    maximum = 1.0;
    range = 1.0;
    count = 0;
    lastIndex = -1;
}

DataMapping::DataMapping(const DataMapping& other)
{
    *this = other;
}

// The target of an assignment keeps the name it already had.
DataMapping& DataMapping::operator=(const DataMapping& other)
{
    // Without this test a self-assignment would empty textMap below before copying its entries
    // from itself.
    if (this == &other)
        return *this;
    kind = other.kind;
    minimum = other.minimum;
    maximum = other.maximum;
    range = other.range;
    base = other.base;
    threshold = other.threshold;
    table = other.table;
    count = other.count;
    lastIndex = other.lastIndex;
    interpolate = other.interpolate;
    breaks = other.breaks;
    lows = other.lows;
    highs = other.highs;
    textMap.RemoveAll();
    for (const auto& [key, value] : other.textMap)
        textMap[key] = value;
    // The name belongs to the file the record was read from: a copy starts without one.
    return *this;
}

void DataMapping::Reset()
{
    kind = static_cast<int32_t>(DataMappingKind::Identity);
    minimum = 0.0;
    maximum = 1.0;
    range = 1.0;
    count = 0;
    lastIndex = -1;
    base = 10.0;
    threshold = 1.0;
    interpolate = true;
    table.clear();
    breaks.clear();
    lows.clear();
    highs.clear();
    textMap.RemoveAll();
}

// Keeps count and lastIndex in step with the table; an empty table gives 0 and -1.
void DataMapping::SetTableValues(const std::vector<double>& values)
{
    table = values;
    count = static_cast<int32_t>(table.size());
    lastIndex = count - 1;
}

void DataMapping::SetLog(double min, double max, double logBase, double logThreshold)
{
    // The threshold and base must be stored before the bounds, since LogTransform reads both
    // members. With base 10 and threshold 1, bounds 0 and 100 are stored as 0 and 3, and Map then
    // turns 10 into 2 / 3.
    threshold = logThreshold;
    base = logBase;
    kind = static_cast<int32_t>(DataMappingKind::Log);
    minimum = LogTransform(min);
    maximum = LogTransform(max);
    range = RangeOf(minimum, maximum);
    count = 0;
    lastIndex = -1;
}

void DataMapping::SetTable(double min, double max, const std::vector<double>& values)
{
    minimum = min;
    maximum = max;
    kind = static_cast<int32_t>(DataMappingKind::Table);
    range = RangeOf(min, max);
    SetTableValues(values);
}

// The break values must ascend: the bounds are taken from the first and last of them, and
// MapBreaks finds its interval by binary search.
void DataMapping::CreateNonLinearTable(const std::vector<double>& breakValues,
                                       const std::vector<double>& tableValues, int32_t interpolateFlag)
{
    kind = static_cast<int32_t>(interpolateFlag == 1 ? DataMappingKind::Interpolated : DataMappingKind::Step);
    breaks = breakValues;
    SetTableValues(tableValues);
    interpolate = interpolateFlag != 0;
    minimum = breaks.empty() ? 0.0 : breaks.front();
    maximum = breaks.empty() ? 0.0 : breaks.back();
    range = RangeOf(minimum, maximum);

    if (DebugTraceEnabled())
    {
        std::string trace = "CreateNonLinearTable: \n";
        for (size_t i = 0; i < breaks.size(); ++i)
        {
            trace += " vdValue: " + FormatTraceNumber(breaks[i]);
            // A table shorter than the breaks is traced with 0.0 for its missing entries.
            trace += " vdTable: " + FormatTraceNumber(i < table.size() ? table[i] : 0.0);
            trace += "\n";
        }
        trace += std::string(32, '-');
        DebugLogText(trace);
    }
}

void DataMapping::SetTextMap(const std::vector<std::string>& texts, const std::vector<double>& values)
{
    kind = static_cast<int32_t>(DataMappingKind::Text);
    textMap.RemoveAll();
    SetTableValues(values);
    // A surplus text or value gets no key, although the table above still receives all the values.
    for (size_t i = 0; i < values.size() && i < texts.size(); ++i)
        textMap[ToUpperC(texts[i])] = values[i];
    minimum = 0.0;
    maximum = 1.0;
    range = 1.0;
}

// The ranges need no order, because the bounds come from a search over all lows and highs and Map
// scans the ranges one by one. Where ranges overlap, the earlier one wins.
void DataMapping::SetRanges(int32_t rangesKind, const std::vector<double>& lowValues,
                            const std::vector<double>& highValues, const std::vector<double>& values)
{
    kind = rangesKind;
    lows = lowValues;
    highs = highValues;
    SetTableValues(values);
    // The first smallest low and the largest high (std::min_element keeps the first on ties).
    minimum = lows.empty() ? 0.0 : *std::min_element(lows.begin(), lows.end());
    maximum = highs.empty() ? 0.0 : *std::max_element(highs.begin(), highs.end());
    range = RangeOf(minimum, maximum);
}

void DataMapping::SetClosedRanges(const std::vector<double>& lowValues, const std::vector<double>& highValues,
                                  const std::vector<double>& values)
{
    SetRanges(static_cast<int32_t>(DataMappingKind::ClosedRanges), lowValues, highValues, values);
}

void DataMapping::SetHalfOpenRanges(const std::vector<double>& lowValues,
                                    const std::vector<double>& highValues, const std::vector<double>& values)
{
    SetRanges(static_cast<int32_t>(DataMappingKind::HalfOpenRanges), lowValues, highValues, values);
}

// Linear within the threshold and logarithmic beyond it, mirrored for negative x. Both branches
// meet at 1 when x equals the threshold, so the curve has no jump there. With base 10 and
// threshold 1, 0.5 stays 0.5, 100 becomes 3 and -100 becomes -3. The threshold must be positive,
// and the base positive and not 1.
double DataMapping::LogTransform(double x) const
{
    if (x > threshold)
        return 1.0 + std::log10(x / threshold) / std::log10(base);
    if (x >= -threshold)
        return x / threshold;
    return -(1.0 + std::log10(-x / threshold) / std::log10(base));
}

// Undoes LogTransform branch by branch, switching at 1 and -1 where that method switches at the
// threshold. With base 10 and threshold 1, 3 returns to 100 and -3 to -100.
double DataMapping::InverseLogTransform(double y) const
{
    if (y > 1.0)
        return threshold * std::pow(base, y - 1.0);
    if (y >= -1.0)
        return y * threshold;
    return -(threshold * std::pow(base, -(y + 1.0)));
}

// A bound in data values: the stored bound for the kinds that keep one (transformed back for
// Log), the given fallback for Identity, Text and any other code.
double DataMapping::BoundInData(double stored, double fallback) const
{
    switch (static_cast<DataMappingKind>(kind))
    {
    case DataMappingKind::Linear:
    case DataMappingKind::Table:
    case DataMappingKind::Step:
    case DataMappingKind::Interpolated:
    case DataMappingKind::ClosedRanges:
    case DataMappingKind::HalfOpenRanges:
        return stored;
    case DataMappingKind::Log:
        return InverseLogTransform(stored);
    default:
        return fallback;
    }
}

double DataMapping::GetMinimum() const
{
    return BoundInData(minimum, 0.0);
}

double DataMapping::GetMaximum() const
{
    return BoundInData(maximum, 1.0);
}

// Step and Interpolated: the break interval that holds x. Only the elements that both vectors
// hold are read, so a record whose vectors differ in length cannot read past either.
bool DataMapping::MapBreaks(double x, double& out) const
{
    const int32_t n = static_cast<int32_t>(std::min(breaks.size(), table.size()));
    // A NaN would fail both end tests below and reach the search, so it is turned away here with
    // out untouched.
    if (n == 0 || std::isnan(x))
        return false;
    const int32_t last = n - 1;
    // Below the first break the output is 0.0, not the first table value; from the last break on
    // it stays at the last table value.
    if (x < breaks[0])
    {
        out = 0.0;
        return true;
    }
    if (x >= breaks[static_cast<size_t>(last)])
    {
        out = table[static_cast<size_t>(last)];
        return true;
    }
    const bool step = kind == static_cast<int32_t>(DataMappingKind::Step);
    // Step: a value in [breaks[i - 1], breaks[i]) takes table[i], the colour of the interval that
    // ends at its own break value. Interpolated: lo is the last break not above x.
    int32_t lo = 0;
    // Mid is rounded up so that lo = mid makes progress when two candidates are left, and it is at
    // least 1, which keeps mid - 1 a valid index. With breaks 10, 20, 30, table 1, 2, 3 and x =
    // 15, Step ends at index 1 and gives 2, while Interpolated ends at index 0 and gives 1.5.
    int32_t hi = last;
    while (hi > lo)
    {
        int32_t mid = (lo + hi + 1) / 2;
        double probe = step ? breaks[static_cast<size_t>(mid - 1)] : breaks[static_cast<size_t>(mid)];
        if (probe > x)
            hi = mid - 1;
        else
            lo = mid;
    }
    while (lo + 1 < n && breaks[static_cast<size_t>(lo + 1)] == x)
        ++lo;
    const size_t i = static_cast<size_t>(lo);
    if (step || !interpolate || lo + 1 >= n)
    {
        out = table[i];
        return true;
    }
    const double width = breaks[i + 1] - breaks[i];
    out = width == 0.0 ? table[i] : table[i] + (table[i + 1] - table[i]) * (x - breaks[i]) / width;
    return true;
}

// The kind is the caller's argument, but MapBreaks tells Step from Interpolated by the member
// kind, so those two need the record's own kind passed in.
bool DataMapping::Map(double x, double& out, bool defaultResult, int32_t mappingKind) const
{
    switch (static_cast<DataMappingKind>(mappingKind))
    {
    case DataMappingKind::Identity:
        out = x;
        return defaultResult;
    case DataMappingKind::Linear:
        // The result is not clamped: with minimum 10 and range 20, x = 20 gives 0.5 and x = 40
        // gives 1.5.
        out = (x - minimum) / range;
        return defaultResult;
    case DataMappingKind::Log:
        out = (LogTransform(x) - minimum) / range;
        return defaultResult;
    case DataMappingKind::Table:
    {
        // A curve through (0, 0), (1, table[0]) ... (count - 1, table[count - 2]); from position
        // count - 1 on the output is the last table value.
        const int32_t n = static_cast<int32_t>(table.size());
        if (n == 0 || std::isnan(x))
            return false;
        const int32_t last = n - 1;
        // With table 0.2, 0.6, 1.0 over 0..30, x = 15 gives t = 1.5, halfway between the first two
        // entries, so 0.4. Testing t against last before the cast keeps the index inside the
        // table, and a table of one entry gives that entry for every positive t.
        const double t = (x - minimum) * static_cast<double>(n) / range;
        if (!(t > 0.0))
            out = 0.0;
        else if (t >= last)
            out = table[static_cast<size_t>(last)];
        else if (t < 1.0)
            out = t * table[0];
        else
        {
            const int32_t i = static_cast<int32_t>(t);
            out = table[static_cast<size_t>(i - 1)] +
                  (table[static_cast<size_t>(i)] - table[static_cast<size_t>(i - 1)]) * (t - i);
        }
        return defaultResult;
    }
    case DataMappingKind::Step:
    case DataMappingKind::Interpolated:
        // MapBreaks runs first, so out is written even when defaultResult is false.
        return MapBreaks(x, out) && defaultResult;
    case DataMappingKind::Text:
        return defaultResult;
    case DataMappingKind::ClosedRanges:
    case DataMappingKind::HalfOpenRanges:
    {
        // The kinds differ at a shared bound: with ranges 0..10 and 10..20, x = 10 falls in the
        // first when closed and in the second when half-open.
        const bool closed = mappingKind == static_cast<int32_t>(DataMappingKind::ClosedRanges);
        const size_t n = std::min({lows.size(), highs.size(), table.size()});
        for (size_t i = 0; i < n; ++i)
        {
            if (lows[i] <= x && (closed ? x <= highs[i] : x < highs[i]))
            {
                out = table[i];
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace VORT::Colour
