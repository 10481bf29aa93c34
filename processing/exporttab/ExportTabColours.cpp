// The colours of an export to TAB tables: the raster's colour document loaded into the task's
// colour control, the control's mapping set up from the band's statistics.
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "host/utility/RasterUtility.h"
#include "processing/exporttab/KXRasterExportToTab.h"
#include "vort/colour/ColourSerializer.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

using namespace VORT::Colour;

namespace
{

constexpr uint32_t kNoColourDocument = 20119;
constexpr uint32_t kNoPalette = 20554;

// The file-name part of a name (after the last '/' or '\\'); empty when that is no file name.
std::u16string BareFileName(const std::u16string& name)
{
    // Both separators count on every platform: "sub/a.xml" and "sub\a.xml" give "a.xml", and a
    // name ending in a separator gives an empty string. The names "." and ".." are folders, so
    // they come back empty too.
    const size_t slash = name.find_last_of(u"/\\");
    std::u16string bare = slash == std::u16string::npos ? name : name.substr(slash + 1);
    if (bare == u"." || bare == u"..")
        bare.clear();
    return bare;
}

bool IsLocalRegularFile(const std::u16string& path)
{
    // With an error code passed in, a failed file query does not throw and simply counts as no
    // regular file.
    std::error_code error;
    return std::filesystem::is_regular_file(VORT::File::ToNativePath(path), error);
}

} // namespace

// Tabulates the cumulative fraction at n + 1 evenly spaced values from the first bin's lower edge
// to the last bin's upper edge, with n at least 8192. Between bin values it interpolates linearly.
// With edges 0, 10 and 20, bin values 5 and 15 and fractions 0.4 and 1, the entry for 10 is 0.4 +
// 0.6 * 5 / 10 = 0.7.
void CKXRasterExportToTab::BuildEqualisationTable(const BandStatistics& s, std::vector<double>& table)
{
    const size_t bins = s.binCount;
    const size_t n = bins <= 8192 ? 8192 : bins;
    table.assign(n + 1, 0.0);
    if (bins > 0 && s.bins)
    {
        const double min = s.bins[0].lowerEdge;
        const double max = s.bins[bins - 1].upperEdge;
        const double range = max - min;
        // The bin index is carried from one entry to the next, since d only grows; the bins are
        // passed over once for the whole table.
        size_t i = 0;
        for (size_t j = 0; j <= n; ++j)
        {
            const double d = min + (static_cast<double>(j) / static_cast<double>(n)) * range;
            while (i < bins && s.bins[i].value < d)
                ++i;
            double entry = 0;
            if (i == 0)
            {
                // Up to the first bin's value the curve rises from 0 at the lower edge. In the
                // example above, 2.5 gives 2.5 * 0.4 / 5 = 0.2. A bin value practically on the
                // edge would mean dividing by almost zero, so the entry is 0.
                const double v0 = s.bins[0].value;
                entry = std::fabs(v0 - min) <= 0x1p-52
                            ? 0.0
                            : (d - min) * s.bins[0].cumulativeFraction / (v0 - min);
            }
            else if (i < bins)
            {
                // The search above leaves d greater than a's value and no greater than b's, so the
                // two differ and the division is defined.
                const StatisticsBin& a = s.bins[i - 1];
                const StatisticsBin& b = s.bins[i];
                entry = a.cumulativeFraction +
                        (b.cumulativeFraction - a.cumulativeFraction) * (d - a.value) / (b.value - a.value);
            }
            else
            {
                // Past the last bin's value the curve climbs to 1 at the upper edge. If that value
                // lies on the edge there is no distance to climb, and the last fraction is used.
                const StatisticsBin& last = s.bins[bins - 1];
                const double span = max - last.value;
                entry = span == 0 ? last.cumulativeFraction
                                  : last.cumulativeFraction +
                                        (1 - last.cumulativeFraction) * (d - last.value) / span;
            }
            table[j] = entry;
        }
    }
    // The table ends at exactly 1 whatever the rounding. Without bins it is all zeros up to this
    // entry.
    table[n] = 1.0;
}

// Lists (value, cumulative fraction) pairs for an interpolated mapping, and returns false with an
// empty list when there are no bins. Bin values 5, 15 and 25 with fractions 0.2, 0.7 and 1 between
// edges 0 and 30 give (0, 0), (5, 0.2), (15, 0.7) and (30, 1): the last bin adds its upper edge,
// not its value.
bool CKXRasterExportToTab::BuildHistogramBreakpoints(const BandStatistics& s, MappingPairs& pairs)
{
    pairs.clear();
    const size_t bins = s.binCount;
    if (bins == 0 || !s.bins)
        return false;
    pairs.emplace_back(s.bins[0].lowerEdge, 0.0);
    pairs.emplace_back(s.bins[0].value, s.bins[0].cumulativeFraction);
    for (size_t i = 1; i + 1 < bins; ++i)
        pairs.emplace_back(s.bins[i].value, s.bins[i].cumulativeFraction);
    if (bins >= 2)
        pairs.emplace_back(s.bins[bins - 1].upperEdge, 1.0);
    return true;
}

// Finds and reads the colour document, then leaves the mapping to MapColour. An exception on the
// way resets the mapping, so that no half-built one is left in the control.
uint32_t CKXRasterExportToTab::GetColourControl()
{
    try
    {
        // The colour document is the file the host names, in the raster's own folder; only a
        // local regular file of that bare name is read.
        char16_t* name = nullptr;
        if (const int rc = api->GetColourFileName(inputRasterId, &name))
            return static_cast<uint32_t>(rc);
        // The name is copied before the host's string is released on the next line.
        const std::u16string fileName = BareFileName(name ? std::u16string(name) : std::u16string());
        api->FreeString(name);
        if (fileName.empty())
            return kNoColourDocument;
        const std::u16string input = inputPath;
        const size_t slash = input.find_last_of(u"/\\");
        const std::u16string colourFile =
            (slash == std::u16string::npos ? std::u16string() : input.substr(0, slash + 1)) + fileName;
        if (!IsLocalRegularFile(colourFile))
            return kNoColourDocument;
        ColourInfo style;
        const VORT::OperationStatus read = ColourSerializer::DeserializeRenderStyle(colourFile, style);
        // A failed read that carries no code becomes the general error, since returning its 0
        // would look like success.
        if (!read.succeeded)
            return static_cast<uint32_t>(read.code ? read.code : RESULT_UNEXPECTED_ERROR);
        // Other kinds of style are no error: the control is left as it is and 0 is returned.
        if (style.kind != static_cast<uint8_t>(RenderStyleKind::Pseudo))
            return 0;
        return MapColour(colourFile, style.field, style.band, style.name);
    }
    catch (...)
    {
        colours.ResetMapping();
        return RESULT_UNEXPECTED_ERROR;
    }
}

// Works in a fixed order: band statistics, the document's transform, the palette, then the mapping
// that spreads the palette over the values. Returns 0 only when the control ends up with a mapping
// mode that is not negative.
uint32_t CKXRasterExportToTab::MapColour(const std::u16string& colourFile, uint32_t field, uint32_t band,
                                         const std::string& transformName)
{
    BandStatistics* raw = nullptr;
    if (const int rc = api->GetBandStatistics(inputRasterId, field, band, 0, &raw, 4, true, -1, 0))
        return static_cast<uint32_t>(rc);
    // Releases the statistics on every way out, including an exception from the steps below.
    std::unique_ptr<BandStatistics, std::function<void(BandStatistics*)>> statistics(
        raw, [this](BandStatistics* s) { api->FreeStatistics(s); });
    const BandStatistics& s = *statistics;

    TransformInfo transform;
    const VORT::OperationStatus read =
        ColourSerializer::DeserializeColourInfo(colourFile, transformName, transform);
    if (!read.succeeded)
        return static_cast<uint32_t>(read.code ? read.code : RESULT_UNEXPECTED_ERROR);
    // The control refers to the statistics only while its mapping is set up.
    colours.statistics = &s;
    // Declared after the statistics, so it is destroyed before them: the control's pointer is
    // cleared before the memory it points to is released.
    struct Detach
    {
        CColourControl& c;
        ~Detach() { c.statistics = nullptr; }
    } detach{colours};
    const VORT::OperationStatus applied = colours.ApplyColourInfo(transform);
    if (!applied.succeeded)
        return static_cast<uint32_t>(applied.code ? applied.code : RESULT_UNEXPECTED_ERROR);
    // A custom mapping is complete once the transform has been applied, so no palette file is
    // loaded for it.
    if (colours.useCustomMapping)
        return colours.mode >= 0 ? 0u : static_cast<uint32_t>(kNoPalette);

    // The colour table: the palette folder and the bare file name of the document's palette.
    std::vector<char16_t> folder(1024);
    // One less than the buffer's size, which keeps the zero at its end in place for the conversion
    // to a string below.
    uint32_t capacity = static_cast<uint32_t>(folder.size() - 1);
    if (GetColourPalatteDir(folder.data(), &capacity) != 1)
        return kNoPalette;
    // Only the file name is taken from the document, so its own folder has no effect and the
    // palette is looked up in the palette folder.
    const std::u16string palette = BareFileName(colours.name);
    if (palette.empty() || !colours.LoadColourTableFile(std::u16string(folder.data()) + palette).succeeded ||
        colours.colourTable.empty())
        return kNoPalette;

    const double min = s.minimum, max = s.maximum;
    const bool clip = colours.clipEnabled;
    const int32_t clipType = colours.clipType;
    const double low = colours.clipLow, high = colours.clipHigh;
    std::vector<double> table;
    switch (static_cast<DataMappingKind>(colours.mapping.kind))
    {
    // Clip types 0 and 1 need just the band's minimum and maximum, while type 2 also needs the
    // cumulative table. With another type no mapping is set here and the mode check at the end
    // decides the result.
    case DataMappingKind::Linear:
        if (clipType == 0 || clipType == 1)
            colours.SetLinearMapping(min, max, clip, clipType, low, high);
        else if (clipType == 2)
        {
            BuildEqualisationTable(s, table);
            colours.SetLinearMappingFromHistogram(min, max, table, clip, clipType, low, high);
        }
        break;
    case DataMappingKind::Log:
    {
        const double base = colours.mapping.base, threshold = colours.mapping.threshold;
        if (clipType == 0 || clipType == 1)
            colours.SetLogMapping(min, max, base, threshold, clip, clipType, low, high);
        else if (clipType == 2)
        {
            BuildEqualisationTable(s, table);
            colours.SetLogMappingFromHistogram(min, max, table, base, threshold, clip, clipType, low, high);
        }
        break;
    }
    // Equal-area mapping is built on the cumulative table itself, so it is computed for every clip
    // type.
    case DataMappingKind::Table:
        BuildEqualisationTable(s, table);
        colours.SetEqualAreaMapping(min, max, table, clip, clipType, low, high);
        break;
    case DataMappingKind::Interpolated:
    {
        MappingPairs pairs;
        // Without bins there are no breakpoints, so a plain linear mapping with clipping off
        // stands in.
        if (BuildHistogramBreakpoints(s, pairs))
            colours.SetUserMapping(pairs, clip, clipType, low, high);
        else
            colours.SetLinearMapping(min, max, false, 1, 0.05, 0.95);
        break;
    }
    // Values 0 to 255 map straight onto the palette, so the band's own minimum and maximum play no
    // part. The fields are set by hand after a reset, and the document's reverse and clip settings
    // are replaced.
    case DataMappingKind::Unstretched:
        colours.reverse = false;
        colours.clipType = static_cast<int32_t>(ClipType::Percentage);
        colours.clipLow = 0.05;
        colours.clipHigh = 0.95;
        colours.mapping.Reset();
        colours.mapping.kind = static_cast<int32_t>(DataMappingKind::Linear);
        colours.mapping.minimum = 0;
        colours.mapping.maximum = 255;
        colours.mapping.range = 255;
        colours.mode = static_cast<int32_t>(ColourMappingMode::Linear);
        break;
    default:
        break;
    }
    // A mapping that could not be set up colours nothing: the export goes on without colours.
    return colours.mode >= 0 ? 0u : static_cast<uint32_t>(kNoPalette);
}
