// viewshed, viewshedtable and lineofsight: what an observer over a surface can see.
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/viewshed/KXRasterLineOfSight.h"
#include "processing/viewshed/KXRasterViewshed.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// ReadSettings passes these numbers on unchanged, so "two" is sent as 1 and "three" as 2; the
// number is not the class count.
const std::vector<Choice> kSmoothingModes = {{"share", 0}, {"two", 1}, {"three", 2}};

// The options every viewshed command shares, then a command's sector options.
std::vector<Param> ViewshedOptions(bool table)
{
    // ReadSettings looks these options up by the same names for both viewshed commands.
    // lineofsight does not take this list; it declares its own set, with names such as
    // --height-unit and --surface-unit.
    std::vector<Param> options = {
        {.name = "--classified",
         .kind = Kind::Flag,
         .help = "classified output: class numbers with a class table of labels and colours"},
        {.name = "--null-unreached",
         .kind = Kind::Flag,
         .help = "cells no observer's ray reaches get no value (instead of 0)"},
        {.name = "--clip",
         .kind = Kind::Flag,
         .help = "the output covers only the observers' radius squares"},
        {.name = "--target-height",
         .kind = Kind::Number,
         .help = "height above the surface of the point to be seen",
         .defaultText = "0"},
        {.name = "--curvature",
         .kind = Kind::Choice,
         .help = "earth curvature: none, the earth's radius, 4/3 or 2/3 of it",
         .defaultText = "none",
         .choices = kCurvatureChoices,
         .example = "4/3"},
        {.name = "--units",
         .kind = Kind::Choice,
         .help = "unit of radius and heights",
         .defaultText = "the raster's unit",
         .choices = kUnitChoices,
         .example = "ft"},
        {.name = "--surface-units",
         .kind = Kind::Choice,
         .help = "unit of the surface values",
         .defaultText = "the raster's unit",
         .choices = kUnitChoices,
         .example = "ft"},
        {.name = "--smooth",
         .kind = Kind::Integer,
         .help = "smooth the result in a window of N x N cells (odd, at least 3)",
         .defaultText = "no smoothing",
         .example = "5"},
        {.name = "--smooth-mode",
         .kind = Kind::Choice,
         .help = "smoothing: the share of visible cells, or two or three classes",
         .defaultText = "share",
         .choices = kSmoothingModes,
         .example = "two"},
    };
    // Both forms give the sector options the same names but different kinds. The table form needs
    // text, since col:2 is not a number, and RunViewshedTable parses it; the single-observer form
    // is declared as a number, which RunViewshed reads with Number.
    if (table)
    {
        options.push_back(
            {.name = "--count", .kind = Kind::Flag, .help = "count the observers that see each cell"});
        options.push_back({.name = "--azimuth",
                           .kind = Kind::Text,
                           .help =
                               "sector centre in degrees clockwise from north: a number, or col:K for the "
                               "K-th column (from 1) after the object column",
                           .defaultText = "no sector",
                           .syntax = "X|col:K",
                           .example = "col:2"});
        options.push_back({.name = "--sector-width",
                           .kind = Kind::Text,
                           .help = "full opening of the sector in degrees: a number or col:K",
                           .defaultText = "360 with --azimuth",
                           .syntax = "X|col:K",
                           .example = "90"});
    }
    else
    {
        options.push_back({.name = "--azimuth",
                           .kind = Kind::Number,
                           .help = "sector centre in degrees clockwise from north (0-360)",
                           .defaultText = "no sector",
                           .example = "45"});
        options.push_back({.name = "--sector-width",
                           .kind = Kind::Number,
                           .help = "full opening of the sector in degrees (0-360)",
                           .defaultText = "360 with --azimuth",
                           .example = "90"});
    }
    return options;
}

// Numbers and choices start from the defaults of ViewshedSettings and change only when their
// option was given. The lookups take the member's current value as the fallback, so a default
// changed in ViewshedSettings carries through without an edit here.
ViewshedSettings ReadSettings(const Values& v)
{
    ViewshedSettings s;
    s.targetHeight = v.Number("--target-height", s.targetHeight);
    s.curvatureMode = static_cast<int32_t>(v.Integer("--curvature", s.curvatureMode));
    // A unit takes two members, the code and a mark that it was given, so an absent option can be
    // told from a code. When it is absent both keep their defaults.
    if (const Value* unit = v.Last("--units"))
    {
        s.parameterUnitsGiven = true;
        s.parameterUnitCode = static_cast<int32_t>(unit->integer);
    }
    if (const Value* unit = v.Last("--surface-units"))
    {
        s.surfaceUnitsGiven = true;
        s.surfaceUnitCode = static_cast<int32_t>(unit->integer);
    }
    // Giving the window is what switches smoothing on. --smooth-mode alone sets the mode below but
    // does not touch the smoothing flag.
    if (const Value* window = v.Last("--smooth"))
    {
        s.smoothing = true;
        s.smoothingWindow = static_cast<int32_t>(window->integer);
    }
    s.smoothingMode = static_cast<int32_t>(v.Integer("--smooth-mode", s.smoothingMode));
    // These three are assigned outright, so an absent flag gives false whatever ViewshedSettings
    // starts with.
    s.classifiedOutput = v.Has("--classified");
    s.nullWhereUnreached = v.Has("--null-unreached");
    s.clipToObservers = v.Has("--clip");
    return s;
}

// A parameter of the table's observers: a number, or col:K for the K-th column (from 1) that is
// not the object column.
bool ReadObserverParameter(const std::string& text, ViewshedObserverParameter& p)
{
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    // A text such as 5col:2 falls through to the number branch.
    if (text.rfind("col:", 0) == 0)
    {
        uint32_t column = 0;
        // The column is kept as int32_t, so an index above 2147483647 is refused before the cast.
        // For col:2 the text after the four prefix characters is 2.
        if (!ReadIndex(text.substr(4), column) || column > INT32_MAX)
            return false;
        // The three values are the constant mark, the constant and the column: col:2 becomes
        // {false, 0, 2}, while the text 500 becomes {true, 500, -1} below. p is written only on
        // success, so a caller's earlier value survives a refused text.
        p = {false, 0, static_cast<int32_t>(column)};
        return true;
    }
    double constant = 0;
    if (!ReadNumber(text, constant))
        return false;
    p = {true, constant, -1};
    return true;
}

// Prints the share of visible cells of a run that succeeded; the run's code.
unsigned ReportVisibleShare(Context& context, unsigned code, double percent)
{
    // Both callers start percent at 0, so a line printed after a failure could pass off that 0 as
    // a computed share. The code goes back unchanged, which lets them end with this call.
    if (code == 0)
        std::fprintf(context.out, "visible %.6f%%\n", percent);
    return code;
}

// Runs the viewshed of one observer. Arguments 0 to 2 are the surface, the output and the driver,
// and 3 to 6 are x, y, radius and height, in the order AddViewshedCommands lists them.
unsigned RunViewshed(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    const ViewshedSettings settings = ReadSettings(v);
    ViewshedObserver observer;
    observer.x = v.Arg(3).number;
    observer.y = v.Arg(4).number;
    observer.radius = v.Arg(5).number;
    observer.observerHeight = v.Arg(6).number;
    // Only rays within the sector when either sector option is given; the width is then the full
    // circle unless given.
    if (v.Has("--azimuth") || v.Has("--sector-width"))
    {
        // With --azimuth=45 alone the width is 360. With --sector-width=90 alone the centre is 0,
        // north, so the sector runs from 315 to 45 degrees. With neither option the sector members
        // keep the defaults of ViewshedObserver.
        observer.sectorOnly = true;
        observer.azimuth = v.Number("--azimuth", 0);
        observer.sectorWidth = v.Number("--sector-width", 360);
    }
    double percent = 0;
    const unsigned code =
        context.Processing().Viewshed(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(),
                                      &settings, &observer, &percent, output.Get(), context.tracker);
    // This is called whatever the code is, and gets the code with the paths as typed. The empty
    // list is the place where RunViewshedTable names its observer table.
    NoteFileNotFound(context, code, {}, {v.Arg(0).text}, v.Arg(1).text);
    return ReportVisibleShare(context, code, percent);
}

// Works like RunViewshed, but takes the observers from a table; radius, height and the sector
// values may each be a constant or a column. They are parsed before the operation is called, so an
// unreadable text ends the run without starting it.
unsigned RunViewshedTable(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    const ViewshedSettings settings = ReadSettings(v);
    ViewshedObserverTable table;
    table.tablePath = v.Arg(3).wide.c_str();
    table.countObservers = v.Has("--count");
    // Adds the message that ReadObserverParameter does not give, naming the parameter and the
    // text. The code Refuse returns is dropped here, and the statements below return
    // RESULT_INVALID_ARGUMENT themselves.
    const auto read = [&](const char* name, const std::string& text, ViewshedObserverParameter& p)
    {
        if (ReadObserverParameter(text, p))
            return true;
        context.Refuse("%s: '%s' is neither a number nor col:K", name, text.c_str());
        return false;
    };
    // The || stops at the first failure, so when both texts are bad only the radius is reported.
    if (!read("radius", v.Arg(4).text, table.radius) || !read("height", v.Arg(5).text, table.observerHeight))
        return RESULT_INVALID_ARGUMENT;
    if (v.Has("--azimuth") || v.Has("--sector-width"))
    {
        table.sectorOnly = true;
        // Both constants are set before either option is read, because one may be missing. With
        // only --sector-width=col:3 the azimuth stays at the constant 0 and the width becomes
        // {false, 0, 3}, read from a column.
        table.azimuth = ViewshedObserverParameter{true, 0, -1};
        table.sectorWidth = ViewshedObserverParameter{true, 360, -1};
        if (const Value* a = v.Last("--azimuth"); a && !read("--azimuth", a->text, table.azimuth))
            return RESULT_INVALID_ARGUMENT;
        if (const Value* w = v.Last("--sector-width");
            w && !read("--sector-width", w->text, table.sectorWidth))
            return RESULT_INVALID_ARGUMENT;
    }
    double percent = 0;
    const unsigned code = context.Processing().ViewshedFromTable(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                                                 v.Arg(2).wide.c_str(), &settings, &table,
                                                                 &percent, output.Get(), context.tracker);
    NoteFileNotFound(context, code, {v.Arg(3).text}, {v.Arg(0).text}, v.Arg(1).text);
    return ReportVisibleShare(context, code, percent);
}

// Tests one sight line. It asks for the table and the samples only when their options were given,
// prints the verdict and then frees the samples. It reads no output settings, as its declaration
// names no option groups.
unsigned RunLineOfSight(const Values& v, Context& context)
{
    LineOfSightInput input{};
    if (!CopyInto(v.Arg(0).wide, input.surfacePath))
        return context.Refuse("the surface path is longer than 255 characters");
    if (const Value* band = v.Last("--band"))
    {
        input.fieldIndex = band->field;
        input.bandIndex = band->band;
    }
    LineOfSightParameters params{};
    // Positions 1 to 3 are the observer's x, y and height and 4 to 6 the target's. All six are
    // plain numbers, so a swapped pair would still compile and run, on a different line.
    params.observerX = v.Arg(1).number;
    params.observerY = v.Arg(2).number;
    params.observerHeight = v.Arg(3).number;
    params.targetX = v.Arg(4).number;
    params.targetY = v.Arg(5).number;
    params.targetHeight = v.Arg(6).number;
    params.curvatureMode = static_cast<int32_t>(v.Integer("--curvature", 0));
    // -1 marks a unit that was not given; here the code itself carries that, whereas
    // ViewshedSettings uses separate flags.
    params.heightUnit = static_cast<int32_t>(v.Integer("--height-unit", -1));
    params.surfaceUnit = static_cast<int32_t>(v.Integer("--surface-unit", -1));
    params.distanceUnit = static_cast<int32_t>(v.Integer("--distance-unit", -1));
    // 0 stands for no count given; the help describes this as one sample per cell the line
    // crosses.
    params.sampleCount = static_cast<uint32_t>(v.Integer("--samples", 0));
    // The option is the inverse of the member: --lines gives 0, and its absence gives 1, one point
    // per sample.
    params.pointOutput = v.Has("--lines") ? 0 : 1;
    const std::u16string table = v.Wide("--output");
    // The samples are handed back only to be printed.
    LineOfSightSample* samples = nullptr;
    LineOfSightResult result{};
    // A null samplesOut asks for no samples, so without --print the pointer stays null and both
    // the printing and the release below are skipped.
    result.samplesOut = v.Has("--print") ? &samples : nullptr;
    const unsigned code = context.Analysis().LineOfSight(&input, table.empty() ? nullptr : table.c_str(),
                                                         &params, &result, context.tracker);
    if (code == 0)
    {
        std::fprintf(context.out, "target %s\n", result.targetVisible ? "visible" : "hidden");
        // The columns follow the order the --print help gives, x y z distance status visible
        // needed-height, so a change to one needs the other.
        if (samples)
            for (uint32_t i = 0; i < result.sampleCount; ++i)
                std::fprintf(context.out, "%.10g %.10g %.10g %.10g %d %d %.10g\n", samples[i].x, samples[i].y,
                             samples[i].z, samples[i].distance, samples[i].status, samples[i].visible ? 1 : 0,
                             samples[i].neededHeight);
    }
    // This stands outside the success branch, so samples handed back by a failed run are released
    // too. The buffer comes from the library and goes back through the context; ProductContext
    // passes it to the host library's FreeBuffer.
    if (samples)
        context.FreeBuffer(samples);
    return code;
}

// kViewshedTableUnits repeats this text apart from the part on --count, so a change to the unit
// rules belongs in both.
const char* const kViewshedUnits =
    "Units: radius and heights are in the raster's horizontal unit unless --units names one; on a\n"
    "longitude/latitude raster they are metres, distances are measured on the ellipsoid and the\n"
    "surface values are taken as metres (or --surface-units). Output: 0 not visible, 1 visible\n"
    "(numeric, Float32) or the class numbers of the class table (--classified, UInt16). Prints the\n"
    "share of visible cells.";

const char* const kViewshedTableUnits =
    "Units: radius and heights are in the raster's horizontal unit unless --units names one; on a\n"
    "longitude/latitude raster they are metres, distances are measured on the ellipsoid and the\n"
    "surface values are taken as metres (or --surface-units). Output: 0 not visible, 1 visible\n"
    "(numeric, Float32) or the class numbers of the class table (--classified, UInt16); with\n"
    "--count the number of observers that see a cell. Prints the share of visible cells.";

// The surface is one band: the selection options say which, and a selection of several bands
// leaves the operation to its own choice.
const std::vector<std::pair<const char*, const char*>> kSurfaceBandHelp = {
    {"--band", "the surface band, from 1, of --field or of the field it names"},
    {"--field", "the field of --band, from 1 (alone it changes nothing: the surface stays the default)"},
    {"--bands", "the surface band as a list of one, from 1; a list of several bands is not read (the surface "
                "stays the default)"},
    {"--all-bands", "not read: the surface stays the default"},
    {"--all-fields", "not read: the surface stays the default"},
};
const std::vector<std::pair<const char*, const char*>> kSurfaceBandDefaults = {
    {"--band", "band 1 of the first continuous field"},
    {"--bands", "band 1 of the first continuous field"},
};

} // namespace

// Appends three declarations and ties each to its Run function. Those functions read arguments by
// position and options by name, so the lists here and the reads there have to change together.
void AddViewshedCommands(std::vector<Command>& commands)
{
    const Param surface = InputArgument("surface raster path");
    commands.push_back({
        .name = "viewshed",
        .entries = {"Viewshed"},
        .summary = "The cells of a surface that an observer at (x, y), eye height above the ground, can see "
                   "within the radius (and the sector given by --azimuth and --sector-width).",
        .arguments = {surface,
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "x",
                       .kind = Kind::Number,
                       .help = "observer x in the raster's coordinates (the observer stands on a cell with a "
                               "value)"},
                      {.name = "y", .kind = Kind::Number, .help = "observer y"},
                      {.name = "radius", .kind = Kind::Number, .help = "largest distance seen"},
                      {.name = "height", .kind = Kind::Number, .help = "eye height above the surface"}},
        .options = ViewshedOptions(false),
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunViewshed,
        .details = kViewshedUnits,
        .sharedHelp = kSurfaceBandHelp,
        .sharedDefaults = kSurfaceBandDefaults,
    });
    // radius and height are of kind Text here, not numbers as in viewshed, because
    // RunViewshedTable has to accept col:K. A text that is neither form is caught by its read
    // step.
    commands.push_back({
        .name = "viewshedtable",
        .entries = {"ViewshedFromTable"},
        .summary = "The viewshed of every point of a TAB table (the observers); parameters are numbers or "
                   "col:K, the K-th column (from 1) after the object column, read per observer.",
        .arguments =
            {surface,
             OutputArgument(),
             DriverArgument(),
             {.name = "table", .kind = Kind::Path, .help = "TAB table of observer points"},
             {.name = "radius", .kind = Kind::Text, .help = "radius: a number or col:K", .example = "col:1"},
             {.name = "height",
              .kind = Kind::Text,
              .help = "eye height: a number or col:K",
              .example = "col:2"}},
        .options = ViewshedOptions(true),
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunViewshedTable,
        .details = kViewshedTableUnits,
        .sharedHelp = kSurfaceBandHelp,
        .sharedDefaults = kSurfaceBandDefaults,
    });
    // No groups are named, so compression and close flags are not options of this command. The
    // upper limit UINT32_MAX of --samples matches the cast to uint32_t in RunLineOfSight, which
    // would wrap a larger count.
    commands.push_back({
        .name = "lineofsight",
        .entries = {"LineOfSight"},
        .summary =
            "Which points of the line from an observer to a target over a surface the observer can see, "
            "with the height a hidden point would need; prints whether the target is visible.",
        .arguments = {{.name = "surface", .kind = Kind::Path, .help = "surface raster path"},
                      {.name = "ox", .kind = Kind::Number, .help = "observer x"},
                      {.name = "oy", .kind = Kind::Number, .help = "observer y"},
                      {.name = "oh", .kind = Kind::Number, .help = "observer height above the surface"},
                      {.name = "tx", .kind = Kind::Number, .help = "target x"},
                      {.name = "ty", .kind = Kind::Number, .help = "target y"},
                      {.name = "th", .kind = Kind::Number, .help = "target height above the surface"}},
        .options =
            {
                {.name = "--lines",
                 .kind = Kind::Flag,
                 .help = "write one line per run of equal visibility instead of one point per sample"},
                {.name = "--print",
                 .kind = Kind::Flag,
                 .help = "print every sample: x y z distance status visible needed-height"},
                {.name = "--output",
                 .kind = Kind::Path,
                 .help = "TAB table of the samples (points) or of the runs (--lines)",
                 .example = "los.tab"},
                {.name = "--samples",
                 .kind = Kind::Integer,
                 .help = "samples with both ends",
                 .defaultText = "one per cell the line crosses",
                 .minimum = 0,
                 .maximum = UINT32_MAX,
                 .example = "50"},
                {.name = "--band",
                 .kind = Kind::FieldBand,
                 .help = "band of the surface, from 1",
                 .defaultText = "1",
                 .example = "2:3"},
                {.name = "--curvature",
                 .kind = Kind::Choice,
                 .help = "earth curvature: none, the earth's radius, 4/3 or 2/3 of it",
                 .defaultText = "none",
                 .choices = kCurvatureChoices,
                 .example = "earth"},
                {.name = "--height-unit",
                 .kind = Kind::Choice,
                 .help = "unit of the two heights",
                 .defaultText = "the raster's unit",
                 .choices = kUnitChoices,
                 .example = "ft"},
                {.name = "--surface-unit",
                 .kind = Kind::Choice,
                 .help = "unit of the surface values",
                 .defaultText = "the raster's unit",
                 .choices = kUnitChoices,
                 .example = "ft"},
                {.name = "--distance-unit",
                 .kind = Kind::Choice,
                 .help = "linear unit of the distances",
                 .defaultText = "the raster's unit",
                 .choices = kUnitChoices,
                 .example = "km"},
            },
        .run = &RunLineOfSight,
        .details =
            "Units: on a longitude/latitude raster distances are metres on the ellipsoid and heights are\n"
            "metres; elsewhere both are in the raster's unit unless a unit option names another.",
    });
}

} // namespace KXRasterTool
