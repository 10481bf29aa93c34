// merge: several rasters onto the grid of one of them.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// Combines several rasters into one through a single Merge call. AddMergeCommand declares the
// syntax; RunMerge reads the output settings, gathers the inputs that follow output and driver,
// checks that any offsets match them in number and then makes the call. The paths, pointers and
// offsets are parallel lists in command-line order, and that order matters: it decides which
// offset belongs to which raster, what --reference selects and who wins under the priority rule.
unsigned RunMerge(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Owns the path texts for the whole call; the pointer list made from it must not outlive it.
    std::vector<std::u16string> paths;
    for (size_t i = 2; i < v.ArgCount(); ++i)
        paths.push_back(v.Arg(i).wide);
    const std::vector<const char16_t*> inputs = TextPointers(paths);
    std::vector<float> offsets;
    // Two offsets for three inputs are refused here, since the operation would otherwise read past
    // the end of the list.
    if (const Value* given = v.Last("--offsets"))
    {
        // The operation reads one offset per input.
        if (given->numbers.size() != inputs.size())
            return context.Refuse("--offsets: %zu numbers for %zu inputs", given->numbers.size(),
                                  inputs.size());
        // Offsets are parsed as double but passed as float, so about seven significant digits
        // survive.
        for (double x : given->numbers)
            offsets.push_back(static_cast<float>(x));
    }
    // A reference into the local output settings, which must therefore live until the call ends.
    const RasterOutputExtent& extent = output.options.extent;
    // Null offsets mean that none were given. The corners are passed in any case, with a separate
    // 1 or 0 saying whether an extent was set. The fallback 0 for --reference is the first input,
    // shown as "1" in the help.
    return context.Processing().Merge(
        inputs.data(), static_cast<uint32_t>(inputs.size()),
        static_cast<uint32_t>(v.Integer("--reference", 0)), v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
        offsets.empty() ? nullptr : offsets.data(), static_cast<int32_t>(v.Integer("--method", 0)),
        extent.useExtent ? 1 : 0, 0, v.Has("--multi-resolution"),
        static_cast<int32_t>(v.Integer("--cell-size-rule", 0)), extent.x1, extent.y1, extent.x2, extent.y2,
        &output.options.compression, output.options.closeFlags, context.tracker);
}

} // namespace

void AddMergeCommand(std::vector<Command>& commands)
{
    // "min" and "minimum" share the number 1, and "max" and "maximum" the number 2, so both
    // spellings make the same call. The extent group is shared with other commands, and sharedHelp
    // gives its option a text that fits merging.
    commands.push_back({
        .name = "merge",
        .entries = {"Merge"},
        .summary =
            "Merge field 0 of several rasters onto the grid of one of them (the reference). Where inputs "
            "overlap, the cell rule decides: priority (the last input in the list with a value wins), "
            "minimum, maximum, mean, sum, median, midrange or count. Classified and palette inputs are "
            "merged by priority with one merged class table.",
        .arguments = {OutputArgument(),
                      DriverArgument(),
                      {.name = "input", .kind = Kind::Path, .help = "input raster"}},
        .variadic = true,
        .options =
            {
                {.name = "--method",
                 .kind = Kind::Choice,
                 .help = "cell rule where inputs overlap",
                 .defaultText = "priority",
                 .choices = {{"priority", 0},
                             {"minimum", 1},
                             {"min", 1},
                             {"maximum", 2},
                             {"max", 2},
                             {"mean", 3},
                             {"sum", 4},
                             {"median", 5},
                             {"midrange", 6},
                             {"count", 7}},
                 .example = "mean"},
                {.name = "--reference",
                 .kind = Kind::Index,
                 .help = "the input whose grid and coordinate system the output takes, from 1",
                 .defaultText = "1",
                 .example = "2"},
                {.name = "--offsets",
                 .kind = Kind::Numbers,
                 .help = "one number per input, added to its values",
                 .example = "1,2"},
                {.name = "--multi-resolution",
                 .kind = Kind::Flag,
                 .help = "write each tile at the resolution of the inputs that cover it (KX_MRR)"},
                {.name = "--cell-size-rule",
                 .kind = Kind::Choice,
                 .help = "multi-resolution: the cell size a tile takes from its inputs",
                 .defaultText = "smallest",
                 .choices = {{"smallest", 0}, {"largest", 1}, {"last", 2}},
                 .example = "largest"},
            },
        .groups = kCompression | kCloseFlags | kExtent,
        .run = &RunMerge,
        .sharedHelp = {{"--extent", "clip the output to this rectangle in the reference's coordinates, two "
                                    "corners (lower left, upper right)"}},
    });
}

} // namespace KXRasterTool
