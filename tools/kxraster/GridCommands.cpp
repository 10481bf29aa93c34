// resample, vectortogrid, reproject and suggestrange: rasters on a new grid.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// Declares and runs the commands that put data on a new raster grid or suggest a cell size for
// one. The small Param builders give the commands common wording and value kinds, and
// AddGridCommands assembles them into declarations. Each Run function reads the parsed values by
// position or option name and makes one processing call. Those that write a raster read the shared
// output settings first and stop if that fails, while RunSuggestRange prints its numbers instead.
Param CellSize(const char* name, const char* help)
{
    return {.name = name, .kind = Kind::Number, .help = help};
}

// Built once for resample and reproject so that both accept the same method names; the chosen
// number is passed to the operation as a 32-bit integer.
Param Method()
{
    return {
        .name = "method", .kind = Kind::Choice, .help = "resampling method", .choices = kResamplingChoices};
}

// An option, not a positional argument: when it is missing, the Run functions pass a null pointer
// instead of a text.
Param SourceCoordSys()
{
    return {.name = "--source",
            .kind = Kind::CoordSys,
            .help = "coordinate system of the input, used when the input carries none: a CoordSys clause, "
                    "EPSG:n, WKT (its first version) or @FILE",
            .example = "EPSG:32633"};
}

// Positional and so required, but at different places: RunReproject reads it as Arg(3),
// RunSuggestRange as Arg(1). Moving it in either argument list means changing the matching index.
Param DestinationCoordSys()
{
    return {.name = "coordsys",
            .kind = Kind::CoordSys,
            .help =
                "destination coordinate system: a CoordSys clause (\"CoordSys Earth Projection 1, 104\"), "
                "EPSG:n, WKT in its first version (PROJCS[...] or GEOGCS[...]; WKT2 and PROJ strings are not "
                "read), or @FILE holding such WKT (a .prj file)"};
}

// Arguments 3 and 4 are the cell width and height and 5 is the method, in the order the
// declaration lists them after input, output and driver.
unsigned RunResample(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    return context.Processing().Resample(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(), v.Arg(3).number, v.Arg(4).number,
        static_cast<int32_t>(v.Arg(5).integer), v.Has("--flag"), output.Get(), context.tracker);
}

// Passes every option whatever the mode, so --burn or --method reaches the operation even when the
// chosen mode has no use for it. The fallbacks written here must agree with the defaultText
// entries in the declaration, since that text is what the user is told.
unsigned RunVectorToGrid(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Null when the option was not given, which the declaration describes as using the table's own
    // coordinate system; the text must not be dereferenced without this test.
    const Value* coordSys = v.Last("--coordsys");
    // The fallback -1 for --unit means no unit. Columns are counted from 1, so the fallback 0 for
    // --column names none of them, and 0 for --method is the choice "first".
    return context.Processing().VectorToGrid(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(), v.Has("--classified"),
        coordSys ? coordSys->wide.c_str() : nullptr, static_cast<int32_t>(v.Integer("--unit", -1)),
        v.Arg(3).number, v.Arg(4).number, static_cast<int32_t>(v.Arg(5).integer), v.Number("--burn", 1),
        static_cast<int32_t>(v.Integer("--column", 0)), static_cast<int32_t>(v.Integer("--method", 0)),
        v.Has("--null-outside"), v.Number("--background", 0), output.Get(), context.tracker);
}

// The destination system takes position 3, so the cell sizes are read from 4 and 5 and the method
// from 6, one place later than in RunResample.
unsigned RunReproject(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Kept as a pointer so that a missing option reaches the operation as null, not as an empty
    // text.
    const Value* source = v.Last("--source");
    return context.Processing().Reproject(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(),
        source ? source->wide.c_str() : nullptr, v.Arg(3).wide.c_str(), v.Arg(4).number, v.Arg(5).number,
        static_cast<int32_t>(v.Arg(6).integer), output.Get(), context.tracker);
}

// Writes no raster, so unlike the other Run functions here it reads no output settings. The
// operation returns its results through the three pointers.
unsigned RunSuggestRange(const Values& v, Context& context)
{
    const Value* source = v.Last("--source");
    double cell = 0, minimum = 0, maximum = 0;
    // The option counts fields from 1 and the operation from 0, so the fallback 0 is the first
    // field, shown to the user as default "1".
    const unsigned code = context.Processing().SuggestRange(
        v.Arg(0).wide.c_str(), source ? source->wide.c_str() : nullptr, v.Arg(1).wide.c_str(), &cell,
        &minimum, &maximum, static_cast<uint32_t>(v.Integer("--field", 0)), context.tracker);
    // Results are printed only on success, so a failed call leaves no line of zeros for a script
    // to mistake for an answer. Seventeen significant digits are enough for a double to be read
    // back unchanged.
    if (code == 0)
        std::fprintf(context.out, "cell %.17g minimum %.17g maximum %.17g\n", cell, minimum, maximum);
    return code;
}

} // namespace

// Arguments are matched to the Run functions by position and options by their exact name, so
// renaming an option here without its Has, Last, Number or Integer call makes it silently fall
// back to the default.
void AddGridCommands(std::vector<Command>& commands)
{
    commands.push_back({
        .name = "resample",
        .entries = {"Resample"},
        .summary = "Write the raster on a grid of new cell sizes.",
        .arguments = {InputArgument(), OutputArgument(), DriverArgument(),
                      CellSize("cellSizeX", "output cell width in the input's units"),
                      CellSize("cellSizeY", "output cell height in the input's units"), Method()},
        .options = {{.name = "--flag",
                     .kind = Kind::Flag,
                     .help = "the operation's flag (the resampler is created with its inverse)"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunResample,
    });
    // The mode and method numbers go to the operation unchanged, so the choice lists fix their
    // meaning: "attribute" with "--method sum" sends 2 and 5. The input is a table, and the field
    // and band options are not among the groups.
    commands.push_back({
        .name = "vectortogrid",
        .entries = {"VectorToGrid"},
        .summary =
            "Burn the regions of a TAB table (rectangles, rounded rectangles and ellipses as regions; "
            "points and lines are left out) into a new one-band raster over the table's extent: a cell "
            "is covered when a region contains its centre.",
        .arguments = {{.name = "table", .kind = Kind::Path, .help = "TAB table of regions"},
                      OutputArgument(),
                      DriverArgument(),
                      CellSize("cellSizeX", "cell width in the output's units"),
                      CellSize("cellSizeY", "cell height in the output's units"),
                      {.name = "mode",
                       .kind = Kind::Choice,
                       .help = "holemask: covered cells without value; presence: covered cells take --burn; "
                               "attribute: covered cells take the --method of the --column values",
                       .choices = {{"holemask", 0}, {"presence", 1}, {"attribute", 2}}}},
        .options =
            {
                {.name = "--classified",
                 .kind = Kind::Flag,
                 .help = "attribute mode: a classified output, one class per value with the feature's fill "
                         "colour"},
                {.name = "--null-outside",
                 .kind = Kind::Flag,
                 .help = "uncovered cells stay without value (else they take --background)"},
                {.name = "--burn",
                 .kind = Kind::Number,
                 .help = "value of covered cells in the presence mode",
                 .defaultText = "1"},
                {.name = "--column",
                 .kind = Kind::Integer,
                 .help = "value column, counted from 1 among the columns that are not the object column",
                 .example = "2"},
                {.name = "--method",
                 .kind = Kind::Choice,
                 .help = "attribute mode: the value a cell covered by several features takes (highest: the "
                         "feature last in the table)",
                 .defaultText = "first",
                 .choices = {{"first", 0},
                             {"highest", 1},
                             {"minimum", 2},
                             {"maximum", 3},
                             {"mean", 4},
                             {"sum", 5},
                             {"median", 6},
                             {"range", 7}},
                 .example = "sum"},
                {.name = "--background",
                 .kind = Kind::Number,
                 .help = "value of uncovered cells without --null-outside",
                 .defaultText = "0"},
                {.name = "--coordsys",
                 .kind = Kind::CoordSys,
                 .help = "coordinate system of the output, the regions carried into it: a CoordSys clause, "
                         "EPSG:n, WKT (its first version) or @FILE",
                 .defaultText = "the table's",
                 .example = "EPSG:32632"},
                {.name = "--unit",
                 .kind = Kind::Choice,
                 .help = "unit of the output band",
                 .defaultText = "-1, none",
                 .choices = kUnitChoices,
                 .example = "ft"},
            },
        .groups = kCompression | kCloseFlags,
        .run = &RunVectorToGrid,
    });
    // Takes two coordinate systems: the destination as a required argument and the source as an
    // option for inputs that carry none.
    commands.push_back({
        .name = "reproject",
        .entries = {"Reproject"},
        .summary = "Write the raster in another coordinate system on a grid of square cells (the smaller of "
                   "the two sizes); output tiles the input does not reach stay without value.",
        .arguments = {InputArgument(), OutputArgument(), DriverArgument(), DestinationCoordSys(),
                      CellSize("cellSizeX", "output cell width in the destination's units"),
                      CellSize("cellSizeY", "output cell height in the destination's units"), Method()},
        .options = {SourceCoordSys()},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunReproject,
    });
    // Has neither output nor driver argument, which puts the coordinate system right after the
    // input. No shared option groups are declared, in line with RunSuggestRange reading no output
    // settings.
    commands.push_back({
        .name = "suggestrange",
        .entries = {"SuggestRange"},
        .summary =
            "Suggest a destination cell size for reprojecting a field (about as many cells across as in "
            "its own system) and the range 5 % either side; prints \"cell C minimum A maximum B\".",
        .arguments = {InputArgument(), DestinationCoordSys()},
        .options = {SourceCoordSys(),
                    {.name = "--field",
                     .kind = Kind::Index,
                     .help = "the field whose outline is used, from 1",
                     .defaultText = "1",
                     .example = "2"}},
        .run = &RunSuggestRange,
    });
}

} // namespace KXRasterTool
