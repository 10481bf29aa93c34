// The landing of every output (see Landing.h): which names an output may take, what goes with the
// raster it replaces, and the one commit every writer ends with.
#include "host/rasterops/files/Landing.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/files/RasterFileSet.h"

namespace KXHost::Files
{
namespace landing
{
namespace fs = std::filesystem;

bool OpensAsRaster(const std::string& path)
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* ds = OpenGdalRaster(path, GDAL_OF_RASTER | GDAL_OF_READONLY);
    CPLPopErrorHandler();
    if (ds)
        GDALClose(ds);
    return ds != nullptr;
}

bool Contains(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Whether every one of `finals` that stands may be replaced: 20128 for a file of an input, 20124
// for any other file but one of the `replaced` output's that no other dataset lists (`listed`);
// the main file is the replaced output's also where GDAL opens a raster there, while a file of
// another raster's set that opens as none (a header) is that raster's.
int RefusalOfFinalNames(const std::vector<std::string>& finals, const std::string& finalMain,
                        const std::vector<std::string>& replaced, const std::vector<std::string>& listed,
                        const std::vector<FileId>& inputs, std::string& why)
{
    const std::vector<FileId> replacedIds = IdsOf(replaced);
    for (const std::string& f : finals)
    {
        struct stat st;
        if (::lstat(f.c_str(), &st) != 0)
            continue;
        const std::string name = fs::path(f).filename().string();
        if (AnySame(inputs, IdOf(f)))
        {
            why = "The output would write " + name + ", a file of an input.";
            return HostResult::SameFileAsInput;
        }
        const bool own =
            AnySame(replacedIds, IdOf(f)) && (!Contains(listed, f) || (f == finalMain && OpensAsRaster(f)));
        if (!own)
        {
            why = "The output would write " + name +
                  ", which is a file of another dataset beside it (or of no raster of the output's "
                  "name): nothing was written.";
            return static_cast<int>(VORT::RESULT_OUTPUT_EXISTS);
        }
    }
    return 0;
}
} // namespace landing

int AdmitOutputFiles(const std::vector<std::string>& finals, const std::vector<std::string>& replaced,
                     std::vector<std::string>& listed, std::string& why)
{
    using namespace landing;
    listed.clear();
    if (finals.empty())
        return 0;
    std::vector<std::string> asked = replaced;
    struct stat st;
    for (const std::string& f : finals)
        if (!Contains(asked, f) && ::lstat(f.c_str(), &st) == 0)
            asked.push_back(f);
    listed = ListedByOtherDatasets(asked, replaced);
    return RefusalOfFinalNames(finals, finals.back(), replaced, listed, {}, why);
}

int LandOutput(const std::vector<std::string>& files, const std::string& temporaryMain,
               const std::vector<std::string>& inputFiles, std::string& why)
{
    using namespace landing;
    std::vector<VORT::File::OutputMove> moves;
    for (const std::string& f : files)
    {
        const std::string final = VORT::File::FinalNameOf(f, temporaryMain);
        if (f != temporaryMain && final != f)
            moves.push_back({f, final});
    }
    const std::string finalMain = VORT::File::FinalNameOf(temporaryMain, temporaryMain);
    if (finalMain == temporaryMain)
        return HostResult::CommitFailed;
    moves.push_back({temporaryMain, finalMain});

    int refused = 0;
    std::vector<std::string> stale;
    // Asked under the folder's lock, before anything lands.
    const auto admit = [&](const std::vector<std::string>& finals)
    {
        // The raster being replaced: its files, and GDAL's side files of its name left by an
        // earlier raster of that name.
        const std::vector<std::string> replaced = FilesOfReplacedRaster(finalMain);
        struct stat st;
        std::vector<std::string> asked = replaced;
        for (const std::string& f : finals)
            if (!Contains(asked, f) && ::lstat(f.c_str(), &st) == 0)
                asked.push_back(f);
        const std::vector<std::string> listed = ListedByOtherDatasets(asked, replaced);
        const std::vector<FileId> inputs = IdsOf(inputFiles);
        if ((refused = RefusalOfFinalNames(finals, finalMain, replaced, listed, inputs, why)) != 0)
            return false;
        stale.clear();
        for (const std::string& r : replaced)
            if (r != finalMain && !Contains(finals, r) && !Contains(listed, r) && !AnySame(inputs, IdOf(r)))
                stale.push_back(r);
        // What leaves the folder when the set lands: the stale files and the side files of the
        // final names that the set does not write.
        std::vector<std::string> leaving = stale;
        for (const std::string& f : finals)
            for (const std::string& side : VORT::File::SideFilesOf(f))
                if (!Contains(finals, side))
                    leaving.push_back(side);
        // Files GDAL would read as part of the output where it lands (overviews, a mask,
        // statistics or a palette an earlier raster of its name left) and the side files of a
        // side file that goes (a ".msk"'s ".msk.ovr", read as soon as a mask is there again): the
        // output's own or gone, never another dataset's.
        // Asked again once they go: a file GDAL read first hides the next (".OVR" an ".aux").
        std::vector<std::string> read;
        for (std::size_t asked = 0;; asked = read.size())
        {
            if (const int failed = FilesReadWithIt(moves, leaving, read))
            {
                refused = failed;
                return false;
            }
            for (const std::string& l : std::vector<std::string>(leaving))
                for (const std::string& side : VORT::File::SideFilesOf(l))
                    if (!Contains(finals, side) && !Contains(leaving, side) && !Contains(read, side) &&
                        ::lstat(side.c_str(), &st) == 0)
                        read.push_back(side);
            if (read.size() == asked)
                break;
            leaving.insert(leaving.end(), read.begin() + std::ptrdiff_t(asked), read.end());
        }
        if (!read.empty())
        {
            std::vector<std::string> known = replaced;
            known.insert(known.end(), read.begin(), read.end());
            const std::vector<std::string> alsoListed = ListedByOtherDatasets(read, known);
            for (const std::string& r : read)
            {
                const std::string name = fs::path(r).filename().string();
                if (AnySame(inputs, IdOf(r)))
                {
                    refused = HostResult::SameFileAsInput;
                    why = "GDAL would read " + name + ", a file of an input, as part of the output.";
                    return false;
                }
                if (Contains(alsoListed, r))
                {
                    refused = static_cast<int>(VORT::RESULT_OUTPUT_EXISTS);
                    why =
                        "GDAL would read " + name +
                        ", a file of another dataset beside it, as part of the output: nothing was written.";
                    return false;
                }
                stale.push_back(r);
            }
        }
        refused = ReadsAlikeWhereItLands(moves, leaving, why);
        return refused == 0;
    };
    if (VORT::File::CommitOutputSet(
            moves, [&](const std::vector<std::string>&) { return stale; }, admit))
        return 0;
    return refused ? refused : int(HostResult::CommitFailed);
}

} // namespace KXHost::Files

// The check of the outputs the processing library's writers commit themselves (text grids,
// tables), looked up by name where it loads this library: the same one rasters land through.
extern "C" KX_RASTEROPS_EXPORT int KXHostAdmitOutputFiles(const std::vector<std::string>& finals,
                                                          const std::vector<std::string>& replaced,
                                                          std::vector<std::string>& listed, std::string& why)
{
    return KXHost::Files::AdmitOutputFiles(finals, replaced, listed, why);
}
