// exportgrid and importgrid: rasters to and from ASCII grid text files.
#include <cmath>

#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// Options that only one version of the export takes.
const char* const kVersion1Only[] = {"--no-overwrite", "--level", "--rows", "--columns"};
// --extent is declared through the shared kExtent group, so it belongs to the command as a whole
// and the refusal for version 1.0 has to come from this list.
const char* const kVersion2Only[] = {"--extent"};

// FIRST,LAST of a window as whole numbers; both ends open when not given.
bool ReadRange(const Values& v, const char* name, int64_t& first, int64_t& last, Context& context)
{
    first = INT64_MIN;
    last = INT64_MAX;
    const Value* given = v.Last(name);
    if (!given)
        return true;
    // The limit 9.0e18 lies below 2^63 (about 9.22e18), so the casts further down cannot overflow.
    // NaN fails the comparison with its own floor and an infinity fails the limit; -3 passes and
    // 2.5 is refused.
    for (double x : given->numbers)
        if (x != std::floor(x) || std::fabs(x) > 9.0e18)
        {
            context.Refuse("%s: '%s' is not two whole numbers", name, given->text.c_str());
            return false;
        }
    first = static_cast<int64_t>(given->numbers[0]);
    last = static_cast<int64_t>(given->numbers[1]);
    return true;
}

// Chooses between two operations: ExportGridEx with --v2, which takes its settings in a structure,
// and ExportGrid without it, which takes them one by one. Arguments are checked first, so a
// refusal leaves before either operation is called.
unsigned RunExportGrid(const Values& v, Context& context)
{
    const bool v2 = v.Has("--v2");
    if (v2)
    {
        // The version 2.0 branch never reads these options, so without the refusal they would be
        // dropped silently.
        for (const char* name : kVersion1Only)
            if (v.Has(name))
                return context.Refuse("%s applies to version 1.0 only (without --v2)", name);
    }
    else
        for (const char* name : kVersion2Only)
            if (v.Has(name))
                return context.Refuse("%s applies to version 2.0 only (with --v2)", name);
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    char16_t delimiter = u' ';
    if (const Value* d = v.Last("--delimiter"))
    {
        // The two characters backslash and t are accepted as well, since a shell usually passes
        // them on unexpanded; a real tab takes the one-character branch. Length is measured on the
        // UTF-16 text, so a character that needs two units is refused.
        if (d->text == "tab" || d->text == "\\t")
            delimiter = u'\t';
        else if (d->wide.size() == 1)
            delimiter = d->wide[0];
        else
            return context.Refuse("--delimiter: '%s' is not one character or \"tab\"", d->text.c_str());
    }
    // These fallbacks are the values in force when the option is absent; the defaultText entries
    // in AddAsciiGridCommands repeat them for the reader and must be changed with them.
    const int64_t precision = v.Integer("--precision", v2 ? 16 : 6);
    const double nullValue = v.Number("--null", -9999);
    if (v2)
    {
        // The field is unsigned: -1 would become 4294967295 in the cast below. Version 1.0 passes
        // a signed number and so has no such check.
        if (precision < 0)
            return context.Refuse("--precision: version 2.0 takes no negative precision");
        AsciiGridExOptions grid;
        grid.nullValue = nullValue;
        grid.precision = static_cast<uint32_t>(precision);
        grid.xyCoordinates = v.Has("--xy");
        grid.cellOriginEdge = v.Has("--edge");
        grid.gridOriginTopLeft = v.Has("--top-left");
        grid.delimiter = delimiter;
        return NoteNullClash(context.Processing().ExportGridEx(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                                               &grid, output.Get(), context.tracker),
                             nullValue, context);
    }
    // All four stay unset until ReadRange fills them. If --rows is refused, || skips --columns and
    // c0 and c1 are never written, so the return must come before any use.
    int64_t r0, r1, c0, c1;
    if (!ReadRange(v, "--rows", r0, r1, context) || !ReadRange(v, "--columns", c0, c1, context))
        return RESULT_INVALID_ARGUMENT;
    // Several neighbouring parameters share a type, so a swapped pair would still compile. The
    // overwrite flag is inverted: giving --no-overwrite passes false. --rows 1,5 arrives as r0 = 1
    // and r1 = 5.
    return NoteNullClash(context.Processing().ExportGrid(
                             v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), delimiter,
                             static_cast<int32_t>(precision), &output.Filter(), !v.Has("--no-overwrite"),
                             v.Has("--edge"), nullValue, static_cast<int32_t>(v.Integer("--level", 0)),
                             v.Has("--top-left"), v.Has("--xy"), r0, r1, c0, c1, context.tracker),
                         nullValue, context);
}

// Arguments 0, 1 and 2 are the grid file, the output and the driver, in the order .arguments lists
// them for importgrid; a change to one needs the other.
unsigned RunImportGrid(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    return context.Processing().ImportGrid(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                           v.Arg(2).wide.c_str(), output.Get(), context.tracker);
}

} // namespace

// Each entry ties a command to its Run function. Option names are matched as text, so a spelling
// changed here but not in the v.Has, v.Integer, v.Number, v.Last or ReadRange calls above would
// still compile, and the option would be ignored.
void AddAsciiGridCommands(std::vector<Command>& commands)
{
    // .impliedFlags pairs the entry ExportGridEx with --v2, the flag that RunExportGrid tests to
    // choose that operation.
    commands.push_back({
        .name = "exportgrid",
        .entries = {"ExportGrid", "ExportGridEx"},
        .summary = "Write the cells of a raster as an ASCII grid text file (version 1.0, or 2.0 with --v2).",
        .arguments = {InputArgument(), {.name = "output", .kind = Kind::Path, .help = "output text file"}},
        .options =
            {
                {.name = "--v2",
                 .kind = Kind::Flag,
                 .help = "write version 2.0 (one file per field with --all-fields: out.txt, out1.txt ...)"},
                {.name = "--xy", .kind = Kind::Flag, .help = "start every line with the cell's x and y"},
                {.name = "--edge",
                 .kind = Kind::Flag,
                 .help = "x and y of the cell's corner instead of its centre"},
                {.name = "--top-left", .kind = Kind::Flag, .help = "write the rows from the top down"},
                {.name = "--no-overwrite",
                 .kind = Kind::Flag,
                 .help = "refuse an existing output (version 1.0)"},
                {.name = "--precision",
                 .kind = Kind::Integer,
                 .help = "decimals of real values and coordinates, 1-16",
                 .defaultText = "6; 16 with --v2",
                 .example = "3"},
                {.name = "--null",
                 .kind = Kind::Number,
                 .help = "the value written for cells without a value (a cell with a value that the file "
                         "would give back as it is refused: 30091)",
                 .defaultText = "-9999"},
                {.name = "--delimiter",
                 .kind = Kind::Text,
                 .help = "the character between values; \"tab\" for a tab",
                 .defaultText = "a blank",
                 .syntax = "CHAR",
                 .example = ";"},
                {.name = "--level",
                 .kind = Kind::Integer,
                 .help = "overview level to read, 0 the full resolution (version 1.0)",
                 .defaultText = "0",
                 .example = "1"},
                {.name = "--rows",
                 .kind = Kind::Numbers,
                 .help = "rows of the window, from 0 at the bottom (version 1.0)",
                 .defaultText = "every row",
                 .syntax = "FIRST,LAST",
                 .count = 2,
                 .example = "1,5"},
                {.name = "--columns",
                 .kind = Kind::Numbers,
                 .help = "columns of the window, from 0 (version 1.0)",
                 .defaultText = "every column",
                 .syntax = "FIRST,LAST",
                 .count = 2,
                 .example = "2,6"},
            },
        .groups = kFieldBands | kExtent,
        .fieldBandMode = FieldBandFilterMode::AllBands,
        .run = &RunExportGrid,
        .impliedFlags = {{"ExportGridEx", "--v2"}},
        .sharedHelp = {{"--extent", "world rectangle to write, two corners (version 2.0)"},
                       {"--all-fields", "every continuous field (others are left out with a warning)"}},
    });
    commands.push_back({
        .name = "importgrid",
        .entries = {"ImportGrid"},
        .summary =
            "Make a raster from an ASCII grid text file (version 1.0 or 2.0); a file of several fields "
            "needs a driver that writes them (KX_MRR).",
        .arguments = {{.name = "grid", .kind = Kind::Path, .help = "ASCII grid file"},
                      OutputArgument(),
                      DriverArgument()},
        .groups = kCompression | kCloseFlags,
        .run = &RunImportGrid,
    });
}

} // namespace KXRasterTool
