// clip and cliptopolygons: a raster cut to a world rectangle or to the regions of a TAB table.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// The command line order is input, output, driver, x1, y1, x2, y2, which is the order of the
// indexes 0 to 6 here. Output settings are read first, so an unreadable output option ends the
// command before the raster operation starts.
unsigned RunClip(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    const double x1 = v.Arg(3).number, y1 = v.Arg(4).number, x2 = v.Arg(5).number, y2 = v.Arg(6).number;
    // The flag is passed inverted: without --keep-extent the operation gets true and cuts to the
    // rectangle, with it false. For corners 10 0 5 20 that give an empty window, x1 > x2 holds and
    // y1 > y2 does not, so the note says that the first corner is right of the second.
    const unsigned code = context.Processing().ClipToRectangle(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(), x1, y1, x2, y2,
        !v.Has("--keep-extent"), output.Get(), context.tracker);
    // Corners the other way round make an empty window, which the operation cannot tell from a
    // rectangle beside the raster.
    if (code == RESULT_EMPTY_WINDOW && (x1 > x2 || y1 > y2))
        context.Note("the corners are the other way round: the first (x1 y1) is the lower-left corner, the "
                     "second (x2 y2) the upper-right one (here %s)",
                     x1 > x2 && y1 > y2 ? "the first is right of and above the second"
                     : x1 > x2          ? "the first is right of the second"
                                        : "the first is above the second");
    // The note only adds an explanation; the operation's own code is still what the command
    // returns.
    return code;
}

// Works like RunClip, with the table path as fourth argument in place of the corners. The last
// flag is again inverted: true masks the cells outside the regions, false (--keep-outside) those
// inside.
unsigned RunClipToPolygons(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    return context.Processing().ClipToPolygon(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                              v.Arg(2).wide.c_str(), v.Arg(3).wide.c_str(),
                                              !v.Has("--keep-outside"), output.Get(), context.tracker);
}

} // namespace

void AddClipCommands(std::vector<Command>& commands)
{
    commands.push_back({
        .name = "clip",
        .entries = {"ClipToRectangle"},
        .summary =
            "Copy the part of a raster inside a world rectangle (or, with --keep-extent, everything but "
            "it).",
        .arguments = {InputArgument(),
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "x1",
                       .kind = Kind::Number,
                       .help = "first corner x (lower left), in the raster's coordinates"},
                      {.name = "y1", .kind = Kind::Number, .help = "first corner y (lower left)"},
                      {.name = "x2", .kind = Kind::Number, .help = "second corner x (upper right)"},
                      {.name = "y2", .kind = Kind::Number, .help = "second corner y (upper right)"}},
        .options = {{.name = "--keep-extent",
                     .kind = Kind::Flag,
                     .help = "keep the input's extent and leave the rectangle out"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunClip,
    });
    // The path kind keeps the bytes of the table's file name, as for the other paths.
    commands.push_back({
        .name = "cliptopolygons",
        .entries = {"ClipToPolygon"},
        .summary = "Keep the cells whose centres lie inside the regions of a TAB table, cut to the regions' "
                   "extent (or, with --keep-outside, keep the extent and lose the cells inside the regions).",
        .arguments = {InputArgument(),
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "table",
                       .kind = Kind::Path,
                       .help = "TAB table of regions (in any coordinate system)"}},
        .options = {{.name = "--keep-outside",
                     .kind = Kind::Flag,
                     .help = "keep the input's extent and mask the cells inside the regions"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunClipToPolygons,
    });
}

} // namespace KXRasterTool
