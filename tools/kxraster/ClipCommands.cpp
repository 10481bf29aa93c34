// clip and cliptopolygons: a raster cut to a world rectangle or to the regions of a TAB table.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

unsigned RunClip(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    return context.Processing().ClipToRectangle(
        v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Arg(2).wide.c_str(), v.Arg(3).number, v.Arg(4).number,
        v.Arg(5).number, v.Arg(6).number, !v.Has("--keep-extent"), output.Get(), context.tracker);
}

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
                      {.name = "x1", .kind = Kind::Number, .help = "first corner x (lower left)"},
                      {.name = "y1", .kind = Kind::Number, .help = "first corner y (lower left)"},
                      {.name = "x2", .kind = Kind::Number, .help = "second corner x (upper right)"},
                      {.name = "y2", .kind = Kind::Number, .help = "second corner y (upper right)"}},
        .options = {{.name = "--keep-extent",
                     .kind = Kind::Flag,
                     .help = "keep the input's extent and leave the rectangle out"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunClip,
    });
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
