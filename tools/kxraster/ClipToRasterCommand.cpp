// cliptoraster: the cells of a raster where another raster has data.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// The clip raster is the second argument here, so output and driver move to positions 2 and 3. The
// operation takes them in another order than the command line does: field and clip band come
// between the paths.
unsigned RunClipToRaster(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Without the option both numbers fall back to 0, the first field and band. Values are stored
    // counted from 0, so "2:3" arrives as field 1, band 2.
    const Value* clipBand = v.Last("--clip-band");
    // The operation writes the clip raster's extent into this record; it reads nothing from it.
    RasterOutputExtent extent;
    // Compression and close flags are passed one by one instead of through output.Get(). The
    // fallback 0 for --field is the stored form of the documented default 1.
    return context.Processing().ClipRasterToRaster(
        v.Arg(0).wide.c_str(), static_cast<uint32_t>(v.Integer("--field", 0)), v.Arg(1).wide.c_str(),
        clipBand ? clipBand->field : 0, clipBand ? static_cast<int32_t>(clipBand->band) : 0,
        !v.Has("--outside"), v.Arg(2).wide.c_str(), v.Arg(3).wide.c_str(), &output.options.compression,
        &extent, output.options.closeFlags, context.tracker);
}

} // namespace

void AddClipToRasterCommand(std::vector<Command>& commands)
{
    // The argument order must stay in step with the v.Arg indexes in RunClipToRaster.
    commands.push_back({
        .name = "cliptoraster",
        .entries = {"ClipRasterToRaster"},
        .summary = "Keep the cells of a raster where a band of another raster (the clip raster) has data, or "
                   "with --outside where it has none.",
        .arguments = {InputArgument(),
                      {.name = "clip", .kind = Kind::Path, .help = "clip raster path"},
                      OutputArgument(),
                      DriverArgument()},
        .options = {{.name = "--outside",
                     .kind = Kind::Flag,
                     .help = "keep the cells where the clip band has no data, over the input's whole extent"},
                    {.name = "--field",
                     .kind = Kind::Index,
                     .help = "the field of the input to keep, from 1",
                     .defaultText = "1",
                     .example = "2"},
                    {.name = "--clip-band",
                     .kind = Kind::FieldBand,
                     .help = "band of the clip raster, from 1",
                     .defaultText = "1",
                     .example = "2:3"}},
        .groups = kCompression | kCloseFlags,
        .run = &RunClipToRaster,
    });
}

} // namespace KXRasterTool
