// surface and volume: slope, aspect and curvature of a surface, and the volume under or over it.
#include "coordsys/Units.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/surface/KXRasterVolume.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// Hands the parsed command line to SurfaceAnalysis and returns its code unchanged. Arguments are
// read by position, in the order AddSurfaceCommands declares them: input, output, driver,
// analysis. An argument added before the last one shifts the numbers used here.
unsigned RunSurface(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    SurfaceAnalysisOptionPair options;
    // The choice arrives as its declared number, so --curvature=plan gives 2, and 0 (total) stands
    // when the option is absent. Both fields are filled whatever the analysis is.
    options.curvatureKind = static_cast<uint32_t>(v.Integer("--curvature", 0));
    options.slopeInPercent = v.Has("--percent") ? 1 : 0;
    return context.Analysis().SurfaceAnalysis(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(), v.Number("--z-factor", 1),
        static_cast<int32_t>(v.Arg(3).integer), options, output.Get(), context.tracker);
}

// Computes one volume and prints it as a single line. Contradicting options are refused first,
// then the input, parameter and output records are filled; the operation runs last, so a refused
// command line never starts it.
unsigned RunVolume(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    const bool second = v.Has("--second");
    // Only the pair is refused. With neither option the run is in plane mode at height 0.
    if (second && v.Has("--plane"))
        return context.Refuse("--plane and --second: the volume is either to a plane or to a second surface");
    const std::u16string outputPath = v.Wide("--output");
    // Without an --output raster the shared options would have nothing to act on, so the first one
    // given is refused by name instead of being ignored. An empty --output text counts as not
    // given.
    if (outputPath.empty())
        for (const Param& p : context.declaration->shared)
            if (v.Has(p.name))
                return context.Refuse("%s applies to the --output raster", p.name);
    // The driver is one of this command's own options and has its own test. It asks Has because
    // the text read further down falls back to GTiff and cannot show whether the option was given.
    if (outputPath.empty() && v.Has("--driver"))
        return context.Refuse("--driver applies to the --output raster");

    // Zeroed, so field index 0 and band index 0 stand when --band is absent. The path is copied
    // into the record, which has limited room, so a long path fails here.
    VolumeInput input{};
    if (!CopyInto(v.Arg(0).wide, input.surfacePath))
        return context.Refuse("the surface path is longer than 255 characters");
    if (const Value* band = v.Last("--band"))
    {
        input.fieldIndex = static_cast<int32_t>(band->field);
        input.bandIndex = static_cast<int32_t>(band->band);
    }
    VolumeParams params{};
    params.mode = second ? VolumeMode::SurfacesMode : VolumeMode::PlaneMode;
    // One number serves both modes: 1 is above for a plane and first for two surfaces, 0 is below
    // or second, and 2 is both.
    params.side = static_cast<int32_t>(v.Integer("--side", 1));
    if (second && !CopyInto(v.Wide("--second"), params.secondPath))
        return context.Refuse("the second surface's path is longer than 255 characters");
    if (const Value* band = v.Last("--second-band"))
    {
        params.secondFieldIndex = static_cast<int32_t>(band->field);
        params.secondBandIndex = static_cast<int32_t>(band->band);
    }
    // In the surfaces form this is 0, since --plane together with --second was refused above.
    params.planeHeight = v.Number("--plane", 0);
    // -1 marks a unit that was not given; the help names the band's unit and the raster's unit for
    // these cases.
    params.verticalUnit = static_cast<int32_t>(v.Integer("--vertical-unit", -1));
    params.outputUnit = static_cast<int32_t>(v.Integer("--output-unit", -1));

    // The record stores bare pointers into driver and outputPath, so both strings must live until
    // Volume returns.
    const std::u16string driver = v.Wide("--driver", u"GTiff");
    VolumeOutputRecord record;
    record.outputPath = outputPath.c_str();
    record.driver = driver.c_str();
    record.compression = output.options.compression;
    record.closeFlags = output.options.closeFlags;
    VolumeResult result{};
    // A null record stands for no per-cell raster. The record is filled in either case, but passed
    // only when a path was given.
    const unsigned code = context.Analysis().Volume(&input, &params, &result,
                                                    outputPath.empty() ? nullptr : &record, context.tracker);
    if (code == 0)
    {
        // The result's unit is a linear unit; the volume is in its cube.
        UnitInfo unit;
        // The sign test comes first, so a negative code is never looked up. A code that FromCode
        // does not accept also prints as no known unit, and the volume line still appears.
        const std::string name = result.unitCode >= 0 && unit.FromCode(result.unitCode)
                                     ? "cubic " + unit.GetName()
                                     : "no known unit";
        // 17 significant digits let a reader get the same double back. The cast makes the count
        // match %llu whatever its own integer type is.
        std::fprintf(context.out, "volume %.17g cells %llu unit %d (%s)\n", result.volume,
                     static_cast<unsigned long long>(result.cellCount), result.unitCode, name.c_str());
    }
    return code;
}

} // namespace

// RunSurface and RunVolume look options up by the names declared here and pass the choice numbers
// on, so both sides have to change together. The fallback values in those functions also have to
// agree with the defaultText shown in the help.
void AddSurfaceCommands(std::vector<Command>& commands)
{
    // A worked z-factor for the rule in the details: at latitude 60 the cosine is 0.5, so the
    // factor is 1/(111320 x 0.5), about 0.00001797, twice the value at the equator.
    commands.push_back({
        .name = "surface",
        .entries = {"SurfaceAnalysis"},
        .summary = "Slope, aspect or curvature of every cell of the Continuous fields of a raster read as "
                   "heights (Float32 output; cells on the border or next to a cell without value have none).",
        .arguments = {InputArgument(),
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "analysis",
                       .kind = Kind::Choice,
                       .help = "what to compute",
                       .choices = {{"slope", 0}, {"aspect", 1}, {"curvature", 2}}}},
        .options = {{.name = "--percent", .kind = Kind::Flag, .help = "slope in percent instead of degrees"},
                    {.name = "--z-factor",
                     .kind = Kind::Number,
                     .help = "multiplier of the heights",
                     .defaultText = "1",
                     .example = "2"},
                    {.name = "--curvature",
                     .kind = Kind::Choice,
                     .help = "the curvature computed",
                     .defaultText = "total",
                     .choices = {{"total", 0}, {"profile", 1}, {"plan", 2}},
                     .minimum = 0,
                     .maximum = UINT32_MAX,
                     .example = "plan"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunSurface,
        .details =
            "Units: the cell spacings are the raster's own coordinate units, and the heights must be in\n"
            "the same unit. On a longitude/latitude raster the spacings are degrees: heights in metres\n"
            "give slopes near 90 degrees unless --z-factor turns them into degrees, about 1/111320\n"
            "(0.00000898) near the equator, 1/(111320 cos(latitude)) elsewhere. For exact metres,\n"
            "project the raster first (for example to its UTM zone).",
    });
    // The kFieldBands group of the surface command is absent here; this command declares its own
    // --band and --second-band, one for each surface.
    commands.push_back({
        .name = "volume",
        .entries = {"Volume"},
        .summary =
            "Volume between a surface and a horizontal plane (--plane) or a second surface (--second); "
            "prints the volume, the number of cells that contributed and the result's unit (its code and "
            "name: unit 7 (cubic meters)). With --output the per-cell volumes are also written as a raster.",
        .arguments = {{.name = "surface", .kind = Kind::Path, .help = "surface raster path"}},
        .options =
            {
                {.name = "--plane",
                 .kind = Kind::Number,
                 .help = "plane height in the unit of the surface values",
                 .defaultText = "0",
                 .example = "120"},
                {.name = "--second",
                 .kind = Kind::Path,
                 .help = "second surface raster path (the surfaces form)",
                 .example = "dem2005.tif"},
                {.name = "--side",
                 .kind = Kind::Choice,
                 .help = "plane: above or below; surfaces: first (first higher), second (second higher) or "
                         "both (absolute difference)",
                 .defaultText = "above; first",
                 .choices = {{"below", 0}, {"above", 1}, {"second", 0}, {"first", 1}, {"both", 2}},
                 .example = "both"},
                {.name = "--band",
                 .kind = Kind::FieldBand,
                 .help = "band of the surface, from 1",
                 .defaultText = "1",
                 .example = "2:3"},
                {.name = "--second-band",
                 .kind = Kind::FieldBand,
                 .help = "band of the second surface, from 1",
                 .defaultText = "1",
                 .example = "2:3"},
                {.name = "--vertical-unit",
                 .kind = Kind::Choice,
                 .help = "unit of the surface values",
                 .defaultText = "the band's unit",
                 .choices = kUnitChoices,
                 .example = "ft"},
                {.name = "--output-unit",
                 .kind = Kind::Choice,
                 .help = "linear unit of the result",
                 .defaultText = "the raster's unit",
                 .choices = kUnitChoices,
                 .example = "m"},
                {.name = "--output",
                 .kind = Kind::Path,
                 .help = "raster of the per-cell volumes",
                 .example = "v.tif"},
                {.name = "--driver",
                 .kind = Kind::Text,
                 .help = "driver of that raster",
                 .defaultText = "GTiff",
                 .example = "HFA"},
            },
        .groups = kCompression | kCloseFlags,
        .run = &RunVolume,
        .details =
            "Units: the volume is cell area x height difference, in the raster's horizontal unit unless\n"
            "--output-unit names a linear unit. On a longitude/latitude raster the cells are measured in\n"
            "degrees: the run refuses (40022) unless --output-unit gives a linear unit, such as\n"
            "--output-unit=m for cubic metres; each row then takes the area of its own zone of the\n"
            "ellipsoid. Heights are in the band's unit (or --vertical-unit) and are converted to the\n"
            "result's unit. Two surfaces that share no cell with a value give 0 with a warning.",
    });
}

} // namespace KXRasterTool
