// exporttab: the cells of a raster as the rows of a TAB table.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// The paths are read with Arg, which is a checked at(), so both positional arguments must be
// present; the declaration below lists exactly these two, input first, and is not variadic.
unsigned RunExportTab(const Values& v, Context& context)
{
    OutputSettings output;
    // The shared field, band and extent options are read first, so a failure here ends the command
    // before the export is started.
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    ExportToTabOptions table;
    // The fallback is the struct's own default. The "-9999" in the declaration is only help text,
    // so a change to one must be repeated in the other.
    table.nullValue = v.Number("--null", table.nullValue);
    // Not to be confused with --null: that sets the value written, this flag decides whether cells
    // empty in every exported band get a row. With "--null 0" alone, such cells are still left
    // out.
    table.includeNullCells = v.Has("--nulls");
    table.applyColours = v.Has("--colours");
    table.addLocationColumns = v.Has("--xy");
    table.cellCornerPositions = v.Has("--corner");
    table.squareCells = v.Has("--squares");
    // The export runs first, as the argument; its result code then goes to NoteNullClash with the
    // same null value the table was given.
    return NoteNullClash(context.Processing().ExportToTab(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                                          &table, output.Get(), context.tracker),
                         table.nullValue, context);
}

} // namespace

void AddExportTabCommand(std::vector<Command>& commands)
{
    // Option names must match the strings RunExportTab looks up, since Has answers false for a
    // name it does not find. The designated initialisers must keep the member order of Command and
    // Param.
    commands.push_back({
        .name = "exporttab",
        .entries = {"ExportToTab"},
        .summary =
            "Write the cells of a raster as the rows of a TAB table: a point at each cell (or a square "
            "covering it), one value column per band, optionally the cell's X and Y and a colour from "
            "the raster's colour settings. A cell is left out when none of the exported bands has a "
            "value there, unless --nulls is given.",
        .arguments = {InputArgument(), {.name = "output", .kind = Kind::Path, .help = "output table (.TAB)"}},
        .options =
            {
                {.name = "--squares",
                 .kind = Kind::Flag,
                 .help = "a square covering each cell instead of a point"},
                {.name = "--xy", .kind = Kind::Flag, .help = "add the columns XLoc and YLoc"},
                {.name = "--corner",
                 .kind = Kind::Flag,
                 .help = "positions at the cell's lower-left corner instead of its centre"},
                {.name = "--nulls",
                 .kind = Kind::Flag,
                 .help = "export every cell, also those without a value"},
                {.name = "--colours",
                 .kind = Kind::Flag,
                 .help =
                     "colour each row from the raster's colour settings (or its red, green and blue bands)"},
                {.name = "--null",
                 .kind = Kind::Number,
                 .help = "the value written for a band whose cell has none (an export in which a valid "
                         "cell holds it is refused: 30091)",
                 .defaultText = "-9999"},
            },
        .groups = kFieldBands | kExtent,
        .fieldBandMode = FieldBandFilterMode::AllBands,
        .run = &RunExportTab,
        .sharedHelp = {{"--all-fields", "one table per field: out.TAB, then out<field name>.TAB"},
                       {"--extent", "world rectangle to export, two corners"}},
    });
}

} // namespace KXRasterTool
