// Rename: a raster moves together with its companion files, side-car files and the TAB file that
// registers it, all into the destination's folder, or nothing moves.
#include "processing/files/KXRasterRename.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "host/utility/RasterUtility.h"
#include "processing/files/KXRasterDelete.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/file/RasterFiles.h"
#include "vort/system/StringUtils.h"

using ProcessingUtils::AuxiliaryFile;
using ProcessingUtils::PathParts;
using VORT::StringUtils::EqualsNoCase;
using VORT::System::CErrorLocation;
using namespace DeleteRename;

CKXRasterRenameOperation::CKXRasterRenameOperation(const char16_t* source, const char16_t* destination,
                                                   std::shared_ptr<IRasterOpsFactory> f, int32_t tracker)
    : CRasterSingleIOProcessingTask(source, destination, u"Rename", tracker, std::move(f))
{
    // Files move as they are: a destination is needed, a driver is not.
    validation = {.driver = false};
}

namespace
{
struct PlannedMove
{
    std::u16string from;
    std::u16string to;
};

// The renamed raster's file under its new name in the private folder: linked (the file a link
// leads to), or copied where the file system has no links.
bool Stage(const ProcessingUtils::PrivateFolder& folder, const std::u16string& from,
           const std::u16string& final)
{
    const std::u16string staged = folder.Name(final);
    return ::linkat(AT_FDCWD, VORT::File::ToNativePath(from).c_str(), AT_FDCWD,
                    VORT::File::ToNativePath(staged).c_str(), AT_SYMLINK_FOLLOW) == 0 ||
           ProcessingUtils::CopyFileWhole(from, staged, false);
}
// The file itself under a working name of its new folder: a hard link (a symbolic link moves as
// the link), a copy where the file system has no links.
bool LinkOrCopy(const std::u16string& from, const std::u16string& temporary)
{
    const std::string native = VORT::File::ToNativePath(temporary);
    ::unlink(native.c_str()); // the empty working file made for the name
    return ::linkat(AT_FDCWD, VORT::File::ToNativePath(from).c_str(), AT_FDCWD, native.c_str(), 0) == 0 ||
           ProcessingUtils::CopyFileWhole(from, temporary, true);
}
} // namespace

unsigned CKXRasterRenameOperation::Run()
{
    return RunProtected(
        "KXRasterDelete", {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            // Rename never replaces: a destination that exists is refused before anything else
            // is said about it.
            if (inputPath && *inputPath && outputPath && *outputPath &&
                ProcessingUtils::EntryExists(outputPath) &&
                !ProcessingUtils::IsSameFile(inputPath, outputPath))
                VORT_THROW(RESULT_OUTPUT_EXISTS);
            if (const unsigned v = ValidateCommonInputParameters(api))
                VORT_THROW(v);
            const std::u16string source(inputPath), destination(outputPath);
            const PathParts from(source), to(destination);
            const CErrorLocation where(u"KXRasterDelete", u"CKXRasterRenameOperation::Run", 0);
            if (ExtensionIs(from.extension, {u".zip"}) || ProcessingUtils::IsInArchive(inputPath))
            {
                if (tracker)
                    tracker->PostMessage(1032, 0, FormatResourceMessage(40924, source, destination), where,
                                         static_cast<int32_t>(ProcessingResult::ArchivedSource));
                return ProcessingResult::ArchivedSource;
            }
            if (ExtensionIs(from.extension, {u".adf"}))
                return ProcessingResult::NotRenamable;
            RunFrame::PostInformation(tracker, FormatResourceMessage(40985, source));

            // The raster keeps its format's extension; a destination naming another one, or no
            // title, is refused. Everything moves into the destination's folder together.
            if (to.title.empty() ||
                (!to.extension.empty() &&
                 !EqualsNoCase(std::u16string_view(to.extension), std::u16string_view(from.extension))))
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            const std::u16string extension = to.extension.empty() ? from.extension : to.extension;
            const std::u16string newMain = to.folder + to.title + extension;
            unsigned long long sourceDevice = 0, destinationDevice = 0;
            if (!ProcessingUtils::GetFolderDevice(from.folder, sourceDevice) ||
                !ProcessingUtils::GetFolderDevice(to.folder, destinationDevice) ||
                sourceDevice != destinationDevice)
                VORT_THROW(RESULT_INVALID_ARGUMENT);

            // The raster's files by the host's one rule: its own move with it; those it shares with
            // another raster of the folder stay where they are and the renamed raster gets a copy
            // (it reads them as well); its registering tables are written for the new name.
            RasterFileSet files;
            KX_CHECK(api->ListRasterFileSet(inputPath, RasterFileKind::All, {}, &files));
            const auto newName = [&](const std::u16string& file)
            {
                const PathParts parts(file);
                const std::u16string name = parts.FileName();
                if (ExtensionIs(parts.extension, {u".tab"}))
                    return to.folder + to.title + parts.extension;
                // A side file named after the whole main file ("Z.TIF.aux.xml") follows the new
                // name's spelling ("z2.tif.aux.xml"), where GDAL looks for it.
                const std::u16string mainName = from.FileName();
                if (name.size() > mainName.size() && name.compare(0, mainName.size(), mainName) == 0)
                    return to.folder + to.title + extension + name.substr(mainName.size());
                return to.folder + to.title + name.substr(std::min(name.size(), from.title.size()));
            };
            std::vector<PlannedMove> moves, copies, tables; // tables: rewritten, then the own ones removed
            std::vector<bool> ownTable;
            for (const auto* list : {&files.own, &files.shared})
                for (const std::u16string& file : *list)
                {
                    const bool table = ExtensionIs(PathParts(file).extension, {u".tab"});
                    std::vector<PlannedMove>& into = table ? tables : list == &files.own ? moves : copies;
                    into.push_back({file, newName(file)});
                    if (table)
                        ownTable.push_back(list == &files.own);
                }
            // The main file moves last; one that reads files under names of their own moves into
            // another folder only where it can be rewritten to read them from there.
            const bool sameFolder = ProcessingUtils::IsSameFile(
                (from.folder.empty() ? std::u16string(u".") : from.folder).c_str(),
                (to.folder.empty() ? std::u16string(u".") : to.folder).c_str());
            const bool relocate = !files.referenced.empty() && !sameFolder;
            if (!relocate)
                moves.push_back({source, newMain});
            std::vector<std::u16string> targets{newMain};
            for (const auto* list : {&moves, &copies, &tables})
                for (const PlannedMove& m : *list)
                    targets.push_back(m.to);
            // Asked now and again under the folder's lock just before the files land.
            const auto inTheWay = [&]
            {
                for (const std::u16string& target : targets)
                    if (ProcessingUtils::EntryExists(target))
                        return true;
                // A file at the new name that the raster does not bring (statistics, overviews or
                // a world file a raster of that name left behind) would be read as the renamed
                // raster's own: it is as much in the way as one the move would replace.
                for (const AuxiliaryFile& aux : ProcessingUtils::ListAuxiliaryFiles(newMain, {}))
                {
                    bool brought = false;
                    for (const auto* list : {&moves, &copies, &tables})
                        for (const PlannedMove& m : *list)
                            brought =
                                brought || ProcessingUtils::IsSameFile(aux.path.c_str(), m.from.c_str());
                    if (!brought)
                        return true;
                }
                return false;
            };
            if (inTheWay())
                VORT_THROW(RESULT_OUTPUT_EXISTS);
            // The renamed raster is tried under its new names in a private folder first (the files
            // linked there): a format whose files name one another under the old title would not
            // read after the move, and nothing moves. A rewritten main file lands from there.
            const ProcessingUtils::PrivateFolder staged(newMain);
            {
                bool ready = staged.Made();
                for (const auto* list : {&moves, &copies, &tables})
                    for (const PlannedMove& m : *list)
                        ready = ready && Stage(staged, m.from, m.to);
                if (ready && relocate)
                    ready = api->WriteRelocatedRasterFile(inputPath, newMain.c_str(),
                                                          staged.Name(newMain).c_str()) == 0;
                else if (ready && !files.referenced.empty())
                {
                    // Renamed in its folder, the raster still reads what it reads; so must its
                    // trial: a virtual raster's sources by their absolute paths (the trial's own
                    // file, never the link to the raster's file), files of other names of its
                    // folder linked beside it.
                    const std::u16string trial = staged.Name(newMain);
                    VORT::File::UnlinkFile(trial);
                    if (api->WriteRelocatedRasterFile(inputPath, newMain.c_str(), trial.c_str()) != 0)
                    {
                        ready = Stage(staged, source, newMain);
                        for (const std::u16string& r : files.referenced)
                            if (ProcessingUtils::IsSameFile(
                                    (PathParts(r).folder.empty() ? std::u16string(u".") : PathParts(r).folder)
                                        .c_str(),
                                    (from.folder.empty() ? std::u16string(u".") : from.folder).c_str()))
                                ready = ready && Stage(staged, r, to.folder + PathParts(r).FileName());
                    }
                }
                if (!ready || api->CompareRasterCopy(inputPath, staged.Name(newMain).c_str()) != 0)
                {
                    PostFileError(tracker, FormatResourceMessage(40924, source, destination),
                                  u"CKXRasterRenameOperation::Run");
                    return RESULT_INVALID_ARGUMENT;
                }
                // Read where it lands as well: a file of the new name that stays beside it (the
                // world file or ".prj" of another raster of that name) would have GDAL read the
                // renamed raster elsewhere or otherwise, and nothing moves.
                std::vector<std::u16string> tried, landed, leaving;
                for (const auto* list : {&copies, &tables, &moves})
                    for (const PlannedMove& m : *list)
                        if (m.to != newMain)
                        {
                            tried.push_back(staged.Name(m.to));
                            landed.push_back(m.to);
                        }
                tried.push_back(staged.Name(newMain));
                landed.push_back(newMain);
                for (const PlannedMove& m : moves)
                    leaving.push_back(m.from);
                for (size_t i = 0; i < tables.size(); ++i)
                    if (ownTable[i])
                        leaving.push_back(tables[i].from);
                if (relocate)
                    leaving.push_back(source);
                std::u16string why;
                if (const int unlike = api->CheckReadingWhereItLands(tried, landed, leaving, &why))
                {
                    PostFileError(tracker, FormatResourceMessage(40924, source, destination) + u" " + why,
                                  u"CKXRasterRenameOperation::Run");
                    // Files of the new name read with it are in the way as much as one at the name.
                    return unlike == int(RESULT_OUTPUT_EXISTS) ? RESULT_OUTPUT_EXISTS
                                                               : RESULT_INVALID_ARGUMENT;
                }
            }

            // Every file of the new name is made beside it under a working name first: the raster's
            // own files linked (they move as they are), copies of the shared ones, the TAB files
            // rewritten for the new name and read back, a rewritten main file. Then they land as one
            // set, the old names removed in the same commit and the main file last: a kill before
            // the commit's marker leaves the raster under its old name, one after it is completed
            // by the next run in either folder, never a raster split across two names nor whole
            // under both.
            std::vector<VORT::File::OutputMove> landing;
            std::vector<std::string> temporaries;
            const auto beside = [&](const std::u16string& final, bool keepsMode) -> std::u16string
            {
                std::string temporary;
                if (!VORT::File::CreateTemporaryBeside(VORT::File::ToNativePath(final), temporary))
                    return {};
                temporaries.push_back(temporary);
                landing.push_back({temporary, VORT::File::ToNativePath(final), keepsMode});
                return VORT::File::FromNativePath(temporary);
            };
            const auto fail = [&](const std::u16string& text)
            {
                VORT::File::RemoveFilesQuietly(temporaries);
                PostFileError(tracker, text, u"CKXRasterRenameOperation::Run");
            };
            for (const PlannedMove& t : tables)
            {
                const std::u16string temporary = beside(t.to, false);
                if (temporary.empty() ||
                    !VORT::File::RewriteTabForRaster(t.from, source, newMain, temporary, true) ||
                    !VORT::File::TabFileNamesFile(temporary, PathParts(newMain).FileName()))
                {
                    fail(FormatResourceMessage(40925, source, std::u16string(u".tab"), destination));
                    return RESULT_FILE_NOT_FOUND;
                }
            }
            for (const PlannedMove& c : copies)
            {
                const std::u16string temporary = beside(c.to, true);
                if (temporary.empty() || !ProcessingUtils::CopyFileWhole(c.from, temporary, true))
                {
                    fail(FormatResourceMessage(40925, source, PathParts(c.from).extension, c.to));
                    return RESULT_INVALID_ARGUMENT;
                }
            }
            for (const PlannedMove& m : moves)
            {
                const std::u16string temporary = beside(m.to, true);
                if (temporary.empty() || !LinkOrCopy(m.from, temporary))
                {
                    fail(m.from == source
                             ? FormatResourceMessage(40924, source, destination)
                             : FormatResourceMessage(40925, source, PathParts(m.from).extension, m.to));
                    return RESULT_INVALID_ARGUMENT;
                }
            }
            if (relocate)
            {
                // The file tried in the private folder lands as it was tried.
                const std::u16string temporary = beside(newMain, true);
                if (temporary.empty() || std::rename(VORT::File::ToNativePath(staged.Name(newMain)).c_str(),
                                                     VORT::File::ToNativePath(temporary).c_str()) != 0)
                {
                    fail(FormatResourceMessage(40924, source, destination));
                    return RESULT_INVALID_ARGUMENT;
                }
            }
            // The old names: the raster's own files, its own registering tables, and the main file
            // last (it was rewritten for another folder, or it moves).
            std::vector<std::string> oldNames;
            for (size_t i = 0; i < tables.size(); ++i)
                if (ownTable[i])
                    oldNames.push_back(VORT::File::ToNativePath(tables[i].from));
            for (const PlannedMove& m : moves)
                if (m.from != source)
                    oldNames.push_back(VORT::File::ToNativePath(m.from));
            oldNames.push_back(VORT::File::ToNativePath(source));
            // Asked under the destination folder's lock just before the set lands: a stop leaves
            // the raster as it was, and so does a file that came to a new name meanwhile.
            const std::function<bool()> stopped = RunFrame::StopCheck(tracker);
            bool stop = false, taken = false;
            const auto admit = [&](const std::vector<std::string>&)
            {
                stop = stopped && stopped();
                taken = !stop && inTheWay();
                return !stop && !taken;
            };
            // The old names go in the same commit, in its own folder or in another one.
            const bool landed =
                sameFolder ? VORT::File::CommitOutputSet(
                                 landing, [&](const std::vector<std::string>&) { return oldNames; }, admit)
                           : VORT::File::CommitOutputSetMovingFrom(landing, oldNames, {}, admit);
            if (!landed)
            {
                VORT::File::RemoveFilesQuietly(temporaries);
                if (stop)
                    VORT_THROW(RESULT_CANCELLED);
                if (taken)
                    VORT_THROW(RESULT_OUTPUT_EXISTS);
                PostFileError(tracker, FormatResourceMessage(40924, source, destination),
                              u"CKXRasterRenameOperation::Run");
                return RESULT_INVALID_ARGUMENT;
            }
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40686));
            return 0u;
        },
        false, 40718);
}
