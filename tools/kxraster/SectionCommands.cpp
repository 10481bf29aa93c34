// xsection and xsectiontable: cross-sections of a raster along a line or the lines of a table.
#include "processing/KXRasterAnalysis.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// The samples are allocated by the host library: a count beyond this would ask for gigabytes.
constexpr int64_t kMostSamples = int64_t(1) << 30;

// A function, because the two commands differ in help and upper limit. The default here is only
// text: the run functions pass 100 themselves when the option is absent, so the two must change
// together.
Param Samples(const char* help, int64_t maximum)
{
    return {.name = "--samples",
            .kind = Kind::Integer,
            .help = help,
            .defaultText = "100",
            .minimum = 0,
            .maximum = maximum,
            .example = "20"};
}

// Built on call, not as a namespace constant like kSnap: kUnitChoices is initialised at run time
// in another source file, and a constant here could read it too early. The default m is code 7
// there, the fallback both run functions pass.
Param Unit()
{
    return {.name = "--unit",
            .kind = Kind::Choice,
            .help = "unit of the distances",
            .defaultText = "m",
            .choices = kUnitChoices,
            .example = "km"};
}

const Param kSnap{.name = "--snap", .kind = Kind::Flag, .help = "never sample closer than the cell size"};

unsigned RunXSection(const Values& v, Context& context)
{
    // Must outlive the XSection call, because the filter passed there points into this object's
    // band list.
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Argument 0 is the raster, so complete pairs make the count odd: a raster and two vertices
    // are 5 arguments, while 4 would leave an x without its y.
    if (v.ArgCount() % 2 == 0)
        return context.Refuse("the line's vertices are pairs x y: %zu numbers given", v.ArgCount() - 1);
    std::vector<XSectionInputPoint> points;
    for (size_t i = 1; i + 1 < v.ArgCount(); i += 2)
        points.push_back({v.Arg(i).number, v.Arg(i + 1).number});
    const uint32_t n = static_cast<uint32_t>(v.Integer("--samples", 100));
    uint32_t count = 0;
    XSectionBandResult* records = nullptr;
    const unsigned code = context.Analysis().XSection(
        static_cast<uint32_t>(points.size()), points.data(), v.Arg(0).wide.c_str(), &output.Filter(), &n,
        static_cast<int32_t>(v.Integer("--unit", 7)), &count, &records, v.Has("--snap"), context.tracker);
    if (code == 0 && records)
    {
        std::fprintf(context.out, "field band x y value distance status\n");
        // Each record has its own pointCount, which need not be N, since the quarter-cell and snap
        // rules change the number of samples.
        for (uint32_t r = 0; r < count; ++r)
            for (uint32_t k = 0; k < records[r].pointCount; ++k)
            {
                // Field and band are counted from 0 in the records and printed from 1, as the
                // options count them; 17 significant digits bring a double back exactly.
                const XSectionPoint& p = records[r].points[k];
                // The value with the digits that give it back exactly (a whole number as an
                // integer): the cell of a 64-bit band as it is, a single-precision cell as the
                // double it reads as.
                std::fprintf(context.out, "%u %u %.17g %.17g %s %.17g %d\n", records[r].field + 1,
                             records[r].band + 1, p.x, p.y,
                             VORT::StringUtils::DoubleToExactString(p.value).c_str(), p.distance, p.status);
            }
    }
    // The records are the caller's: freed through the host that allocated them.
    if (records)
    {
        // Runs after a failed call too. The point arrays go first, because their addresses are
        // read from the records array.
        for (uint32_t r = 0; r < count; ++r)
            context.FreeBuffer(records[r].points);
        context.FreeBuffer(records);
    }
    return code;
}

// Needs no ReadOutputSettings, since the command declares no shared option groups: its --band is
// an option of its own, passed on as plain field and band indices.
unsigned RunXSectionTable(const Values& v, Context& context)
{
    // Null without the option; both indices then fall back to 0, which the option's default text
    // calls band 1.
    const Value* band = v.Last("--band");
    // The operation takes a signed count, hence the INT32_MAX limit in the declaration.
    const int32_t samples = static_cast<int32_t>(v.Integer("--samples", 100));
    return context.Analysis().XSectionIO(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), band ? band->field : 0,
                                         band ? band->band : 0, &samples,
                                         static_cast<int32_t>(v.Integer("--unit", 7)), v.Arg(2).wide.c_str(),
                                         v.Has("--snap"), context.tracker);
}

} // namespace

void AddSectionCommands(std::vector<Command>& commands)
{
    // The kFieldBands group is what makes ReadOutputSettings fill the filter that RunXSection
    // passes on.
    commands.push_back({
        .name = "xsection",
        .entries = {"XSection"},
        .summary =
            "Sample a raster at N equally spaced points along the line through the given points (in the "
            "raster's coordinate system); prints field, band, x, y, value, distance and status (0 a "
            "value, 1 no value, 2 off the raster) of every sample.",
        .arguments = {{.name = "raster", .kind = Kind::Path, .help = "raster path"},
                      {.name = "x y", .kind = Kind::Number, .help = "the line's vertices, two or more"}},
        .variadic = true,
        .options = {kSnap, Samples("N, the number of samples", kMostSamples), Unit()},
        .groups = kFieldBands,
        .fieldBandMode = FieldBandFilterMode::SingleBand,
        .run = &RunXSection,
        .details =
            "Spacings finer than a quarter cell become a quarter cell (more or fewer samples than N "
            "follow),\n"
            "or, with --snap, spacings finer than a cell become a cell. On a longitude/latitude raster the\n"
            "line is a geodesic.",
    });
    // RunXSectionTable reads the arguments by index, so their order here is fixed: 0 table, 1
    // raster, 2 output.
    commands.push_back({
        .name = "xsectiontable",
        .entries = {"XSectionIO"},
        .summary =
            "One cross-section along every line of a TAB table, all written as point rows (XLoc, YLoc, "
            "Value, Distance_<unit>, ObjectID = the section's number from 1) into a new TAB table.",
        .arguments = {{.name = "table", .kind = Kind::Path, .help = "TAB table of lines"},
                      {.name = "raster", .kind = Kind::Path, .help = "raster path"},
                      {.name = "output", .kind = Kind::Path, .help = "output TAB table"}},
        .options = {kSnap,
                    Samples("N, the number of samples of each line", INT32_MAX),
                    Unit(),
                    {.name = "--band",
                     .kind = Kind::FieldBand,
                     .help = "the band, from 1",
                     .defaultText = "1",
                     .example = "2:3"}},
        .run = &RunXSectionTable,
        .details =
            "A line whose section fails is left out (its failure is reported); the run fails only when no\n"
            "line gives a section.",
    });
}

} // namespace KXRasterTool
