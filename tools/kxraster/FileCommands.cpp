// copy, delete and rename: a raster with its companion files.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"

namespace KXRasterTool
{
namespace
{

// Puts three raster file operations on the command line. AddFileCommands appends a Command for
// each, pairing declared arguments with a Run function that reads them by position, hands them to
// the processing interface with the context's tracker and returns the operation's code unchanged.
// Since the link is by position only, the order of the declared arguments and the Arg indexes must
// change together.
unsigned RunCopy(const Values& v, Context& context)
{
    return context.Processing().Copy(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), v.Has("--side-cars"),
                                     context.tracker);
}

// Has no counterpart to the --side-cars switch of copy, so a command line cannot narrow what is
// deleted.
unsigned RunDelete(const Values& v, Context& context)
{
    return context.Processing().Delete(v.Arg(0).wide.c_str(), context.tracker);
}

unsigned RunRename(const Values& v, Context& context)
{
    return context.Processing().Rename(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), context.tracker);
}

} // namespace

// Appends without clearing, so commands that the caller already collected stay in the list.
void AddFileCommands(std::vector<Command>& commands)
{
    commands.push_back({
        .name = "copy",
        .entries = {"Copy"},
        .summary = "Copy a raster with its companion files to another folder, optionally under a new name.",
        .arguments = {{.name = "source", .kind = Kind::Path, .help = "raster path"},
                      {.name = "destination", .kind = Kind::Path, .help = "new raster path, or a folder"}},
        .options = {{.name = "--side-cars",
                     .kind = Kind::Flag,
                     .help = "also copy the side-car files and the TAB file that registers it"}},
        .run = &RunCopy,
    });
    commands.push_back({
        .name = "delete",
        .entries = {"Delete"},
        .summary = "Delete a raster with its companion, side-car and registering TAB files.",
        .arguments = {{.name = "path", .kind = Kind::Path, .help = "raster path"}},
        .run = &RunDelete,
    });
    // The source must stay first and the destination second, because RunRename passes Arg(0) and
    // Arg(1) on in that order.
    commands.push_back({
        .name = "rename",
        .entries = {"Rename"},
        .summary = "Give a raster and its companion, side-car and registering TAB files a new name; an "
                   "existing target is never replaced.",
        .arguments = {{.name = "source", .kind = Kind::Path, .help = "raster path"},
                      {.name = "destination",
                       .kind = Kind::Path,
                       .help = "new raster path (same extension)"}},
        .run = &RunRename,
    });
}

} // namespace KXRasterTool
