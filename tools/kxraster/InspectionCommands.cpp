// pointinspection, polygoninspection and lineinspection: raster values at the points, under the
// regions and along the lines of a TAB table.
#include <strings.h>

#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/PolygonInspection.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// Samples rasters at the features of a TAB table. For each of its commands a Run function collects
// the raster paths that follow the table and the output, turns the options into a band selection
// or a set of statistics, and makes one analysis call for all rasters together. The path strings,
// pointer lists and band lists are locals of the Run function, and the operation gets raw pointers
// into them, so they must stay unchanged until it returns. AddInspectionCommands declares the
// syntax that these functions rely on.
std::vector<std::u16string> Rasters(const Values& v)
{
    std::vector<std::u16string> rasters;
    for (size_t i = 2; i < v.ArgCount(); ++i)
        rasters.push_back(v.Arg(i).wide);
    return rasters;
}

// One raster's selection: all (every band of every field), FIELD:all (every band of a field),
// or [FIELD:]BAND[,BAND...] (bands from 1).
struct Selection
{
    // ReadSelection sets only the mode and field index; the band count and pointer are filled in
    // by RunPointInspection once all selections are stored.
    FieldBandFilter filter;
    // Owns the band indexes that the filter later points to; stays empty for "all" and
    // "FIELD:all".
    std::vector<uint32_t> bands;
};

// "2:1,3" selects bands 1 and 3 of field 2 as a band list, "2:all" every band of field 2, and "4"
// the single band 4 without naming a field. After false the selection may be half filled and must
// be dropped.
bool ReadSelection(const std::string& text, Selection& s)
{

    // Tested before the colon is looked for, because a bare "all" covers every field and would
    // otherwise be read as a band list. Case is ignored.
    if (!strcasecmp(text.c_str(), "all"))
    {
        s.filter.mode = FieldBandFilterMode::AllFields;
        return true;
    }
    std::string bands = text;
    const size_t colon = text.find(':');
    // Without a colon the whole text is the band list and the field index keeps its initial value.
    if (colon != std::string::npos)
    {
        if (!ReadIndex(text.substr(0, colon), s.filter.fieldIndex))
            return false;
        bands = text.substr(colon + 1);
        if (!strcasecmp(bands.c_str(), "all"))
        {
            s.filter.mode = FieldBandFilterMode::AllBands;
            return true;
        }
    }
    if (!ReadIndexes(bands, s.bands))
        return false;
    // A lone band gets its own mode, but its index still travels in the list, so the count is 1
    // and not 0.
    s.filter.mode = s.bands.size() == 1 ? FieldBandFilterMode::SingleBand : FieldBandFilterMode::BandList;
    return true;
}

// The selection comes either from the shared field and band options, as one filter, or from
// repeated --filter options, one filter each in the order given. The two ways exclude each other.
unsigned RunPointInspection(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    std::vector<Selection> selections;
    for (const Value* given : v.All("--filter"))
    {
        Selection s;
        if (!ReadSelection(given->text, s))
            return context.Refuse("--filter: '%s' is not all, FIELD:all or [FIELD:]BAND[,BAND...]",
                                  given->text.c_str());
        selections.push_back(std::move(s));
    }
    std::vector<FieldBandFilter> filters;
    // One filter is passed here however many rasters there are, so the filter count and the raster
    // count may differ.
    if (selections.empty())
        filters.push_back(output.Filter());
    else
    {
        // Walks the shared options of this command's own declaration, so an option added to its
        // groups is covered by the refusal without a change here.
        for (const Param& p : context.declaration->shared)
            if (v.Has(p.name))
                return context.Refuse("--filter gives each raster its selection: it goes with no %s", p.name);
        // Runs only after the list of selections has stopped growing, because the filters keep
        // pointers to the band lists inside it.
        for (Selection& s : selections)
        {
            s.filter.bandCount = static_cast<uint32_t>(s.bands.size());
            // A selection of all bands passes null with a count of 0; otherwise the pointer stays
            // valid only as long as the selections do.
            s.filter.bandIndices = s.bands.empty() ? nullptr : s.bands.data();
            filters.push_back(s.filter);
        }
    }
    // Held in a named variable, not a temporary, so the path texts outlive the pointers made from
    // them in the next step.
    const std::vector<std::u16string> rasters = Rasters(v);
    const std::vector<const char16_t*> pointers = TextPointers(rasters);
    return context.Analysis().PointInspection(
        v.Arg(0).wide.c_str(), static_cast<uint32_t>(pointers.size()), pointers.data(), v.Arg(1).wide.c_str(),
        static_cast<uint32_t>(filters.size()), filters.data(), context.tracker);
}

// The numbers are used directly as indexes into the statistics flags in RunPolygonInspection, so
// each must lie within that array and match the position the operation expects.
const std::vector<Choice> kPolygonStatistics = {
    {"min", 0},   {"max", 1},      {"mean", 2},      {"median", 3},  {"mode", 4},
    {"range", 5}, {"stddev", 6},   {"lowquart", 7},  {"upquart", 8}, {"quartrange", 9},
    {"sum", 10},  {"pctnull", 11}, {"coeffvar", 12}, {"cells", 13},  {"nullcells", 14}};

unsigned RunPolygonInspection(const Values& v, Context& context)
{
    PolygonStatisticFlags statistics;
    // With "mean,cells" the codes are 2 and 13 and just those flags are switched on here. The else
    // belongs to this test and not to the loop: without the option every flag is set.
    if (const Value* given = v.Last("--statistics"))
        for (int64_t code : given->codes)
            statistics.flags[code] = true;
    else
        std::fill(std::begin(statistics.flags), std::end(statistics.flags), true);
    const std::vector<std::u16string> rasters = Rasters(v);
    const std::vector<const char16_t*> pointers = TextPointers(rasters);
    return context.Analysis().PolygonInspection(
        v.Arg(0).wide.c_str(), static_cast<uint32_t>(pointers.size()), pointers.data(),
        static_cast<uint32_t>(v.Integer("--field", 0)), &statistics, v.Arg(1).wide.c_str(),
        static_cast<uint32_t>(v.Integer("--band", 0)), context.tracker);
}

// Each statistic has its own flag option, and naming one of them leaves out those not named.
unsigned RunLineInspection(const Values& v, Context& context)
{
    // The values are assigned by position, so their order must follow the member order of
    // LineStatisticsSelection; swapping two would compile and report the wrong statistics.
    LineStatisticsSelection selection{v.Has("--min"),   v.Has("--max"), v.Has("--mean"),  v.Has("--range"),
                                      v.Has("--start"), v.Has("--end"), v.Has("--middle")};
    // No flag at all means every statistic, so a plain command line does not yield a table without
    // results.
    if (!(selection.min || selection.max || selection.mean || selection.range || selection.startVal ||
          selection.endVal || selection.middleVal))
        selection = LineStatisticsSelection{true, true, true, true, true, true, true};
    const Value* band = v.Last("--band");
    const std::vector<std::u16string> rasters = Rasters(v);
    const std::vector<const char16_t*> pointers = TextPointers(rasters);
    // A missing --band gives 0 for both field and band, the first of each. The fallback of 100
    // samples repeats the defaultText in the declaration.
    return context.Analysis().LineInspection(
        v.Arg(0).wide.c_str(), static_cast<uint32_t>(pointers.size()), pointers.data(), v.Arg(1).wide.c_str(),
        &selection, band ? band->field : 0, band ? band->band : 0,
        static_cast<uint32_t>(v.Integer("--samples", 100)), context.tracker);
}

} // namespace

// Table and output must remain the first two arguments in these declarations, because Rasters
// takes everything from index 2 on as a raster path.
void AddInspectionCommands(std::vector<Command>& commands)
{
    // The single-band mode applies to the shared field and band options; --filter is a separate,
    // repeatable text that RunPointInspection parses itself.
    commands.push_back({
        .name = "pointinspection",
        .entries = {"PointInspection"},
        .summary =
            "Write a copy of a TAB table of points with one more character column per raster, field and "
            "band: the cell under each point as \"%.4f\", the class label of a Classified field, or "
            "Null, Outside or Unreadable.",
        .arguments = {{.name = "table", .kind = Kind::Path, .help = "TAB table of points"},
                      {.name = "output", .kind = Kind::Path, .help = "output TAB table"},
                      {.name = "raster", .kind = Kind::Path, .help = "raster to inspect"}},
        .variadic = true,
        .options = {{.name = "--filter",
                     .kind = Kind::Text,
                     .help = "the selection of the next raster, in raster order (rasters past the last "
                             "--filter take the first); instead of the field and band options",
                     .syntax = "all|FIELD:all|[FIELD:]BAND[,BAND...]",
                     .repeatable = true,
                     .example = "2:1,3"}},
        .groups = kFieldBands,
        .fieldBandMode = FieldBandFilterMode::SingleBand,
        .run = &RunPointInspection,
    });
    commands.push_back({
        .name = "polygoninspection",
        .entries = {"PolygonInspection"},
        .summary =
            "Write a copy of a TAB table of regions with the statistics of the cells under each region "
            "(cells whose centres lie inside it; a cell under overlapping regions counts for each) of "
            "every raster: one float column per raster and statistic, named after the raster. -9999 "
            "marks a statistic without value.",
        .arguments =
            {{.name = "table", .kind = Kind::Path, .help = "TAB table of regions (in any coordinate system)"},
             {.name = "output", .kind = Kind::Path, .help = "output TAB table"},
             {.name = "raster", .kind = Kind::Path, .help = "raster to inspect (a Continuous field)"}},
        .variadic = true,
        .options = {{.name = "--statistics",
                     .kind = Kind::Names,
                     .help = "the statistics, comma-separated",
                     .defaultText = "all",
                     .choices = kPolygonStatistics,
                     .example = "mean,cells"},
                    {.name = "--field",
                     .kind = Kind::Index,
                     .help = "field from 1",
                     .defaultText = "1",
                     .example = "2"},
                    {.name = "--band",
                     .kind = Kind::Index,
                     .help = "band from 1",
                     .defaultText = "1",
                     .example = "2"}},
        .run = &RunPolygonInspection,
    });
    // The limits on --samples, 0 to UINT32_MAX, are what make the cast to uint32_t in
    // RunLineInspection lossless.
    commands.push_back({
        .name = "lineinspection",
        .entries = {"LineInspection"},
        .summary =
            "Sample one band of every raster along each line of a TAB table and write, per line and "
            "raster, the minimum, maximum, mean and range of the samples and the values at the line's "
            "start, end and middle into a new table (the input's rows and columns, then the statistics).",
        .arguments = {{.name = "table", .kind = Kind::Path, .help = "TAB table of lines"},
                      {.name = "output", .kind = Kind::Path, .help = "output TAB table"},
                      {.name = "raster", .kind = Kind::Path, .help = "raster path"}},
        .variadic = true,
        .options =
            {
                {.name = "--min", .kind = Kind::Flag, .help = "the minimum"},
                {.name = "--max", .kind = Kind::Flag, .help = "the maximum"},
                {.name = "--mean", .kind = Kind::Flag, .help = "the mean"},
                {.name = "--range", .kind = Kind::Flag, .help = "the range"},
                {.name = "--start", .kind = Kind::Flag, .help = "the value at the start"},
                {.name = "--end", .kind = Kind::Flag, .help = "the value at the end"},
                {.name = "--middle", .kind = Kind::Flag, .help = "the value at the middle"},
                {.name = "--band",
                 .kind = Kind::FieldBand,
                 .help = "the band, from 1",
                 .defaultText = "1",
                 .example = "2:3"},
                {.name = "--samples",
                 .kind = Kind::Integer,
                 .help = "most samples a line (below 2 is 2)",
                 .defaultText = "100",
                 .minimum = 0,
                 .maximum = UINT32_MAX,
                 .example = "20"},
            },
        .run = &RunLineInspection,
        .details =
            "Without a statistic flag every statistic is written. A line is sampled once per smallest cell\n"
            "size of the part inside the raster, or at --samples points evenly spaced when that is fewer.\n"
            "Cells without value are left out; a failing raster keeps -9999 and the table is still written.",
    });
}

} // namespace KXRasterTool
