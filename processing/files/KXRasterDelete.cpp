#include "processing/files/KXRasterDelete.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using ProcessingUtils::AuxiliaryFile;
using ProcessingUtils::PathParts;
using VORT::StringUtils::EqualsNoCase;
using VORT::System::CErrorLocation;

namespace DeleteRename
{

bool ExtensionIs(const std::u16string& ext, std::initializer_list<const char16_t*> names)
{
    for (const char16_t* n : names)
        if (EqualsNoCase(std::u16string_view(ext), std::u16string_view(n)))
            return true;
    return false;
}

// Removes a file; a file already gone is no failure.
int RemoveFile(const std::u16string& path)
{
    if (VORT::File::UnlinkFile(path) || errno == ENOENT)
        return 0;
    return -1;
}

void PostFileError(VORT::User::CProcessTracker* tracker, const std::u16string& text, const char16_t* function)
{
    if (tracker)
        tracker->PostMessage(1032, 0, text, CErrorLocation(u"KXRasterDelete", function, 0),
                             RESULT_FILE_NOT_FOUND);
}

} // namespace DeleteRename

using namespace DeleteRename;

int DeleteAuxiliaryFile(const std::u16string& rasterPath, const char16_t* extension, AuxiliaryNaming mode,
                        std::u16string* removedPath)
{
    const std::u16string built = ProcessingUtils::MakeAuxiliaryFilePath(rasterPath, extension, mode);
    const bool named = extension && *extension;
    // The raster itself is removed by its exact name; a companion is found ignoring case.
    const std::u16string file = named ? VORT::File::FindFileIgnoringCase(built)
                                      : (ProcessingUtils::EntryExists(built) ? built : std::u16string());
    if (removedPath)
        *removedPath = file.empty() ? built : file;
    if (file.empty())
        return 0;
    if (named && EqualsNoCase(std::u16string_view(extension), std::u16string_view(u".tab")) &&
        !ProcessingUtils::TabFileReferencesRaster(rasterPath))
        return 0;
    return RemoveFile(file);
}

// ---- delete ------------------------------------------------------------------------------------

CKXRasterDeleteOperation::CKXRasterDeleteOperation(const char16_t* path, std::shared_ptr<IRasterOpsFactory> f,
                                                   int32_t tracker)
    : CRasterSingleIOProcessingTask(path, u"", u"", u"Delete", tracker, std::move(f), RasterOutputOptions())
{
    // Only the raster itself is named: no output, no driver.
    validation = {.output = false, .outputRequired = false, .driver = false};
}

unsigned CKXRasterDeleteOperation::Run()
{
    return RunProtected(
        "KXRasterDelete", {0.6, 0.4},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            // A member of an archive stays in it: archives are only read.
            if (ProcessingUtils::IsInArchive(inputPath))
                VORT_THROW(ProcessingResult::ArchivedSource);
            const std::u16string path(inputPath);
            std::atomic<uint32_t> result{0};
            const PathParts parts(path);
            // The files of the raster that lies at exactly this name, by the host's one rule, asked
            // before its main file goes: those its format reads with it, the side files kept
            // beside it and the TAB files that register it; never a file another raster of the
            // folder reads too, nor one whose name differs in case. Where no raster lies at the
            // name, nothing is removed.
            const bool stood = ProcessingUtils::EntryExists(path);
            std::vector<std::u16string> own;
            if (stood)
            {
                RasterFileSet files;
                api->ListRasterFileSet(path.c_str(), RasterFileKind::All, {}, &files);
                own = std::move(files.own);
            }
            // A companion name taken by something that is not a file (a folder) is tried as
            // before, and reported when it stays.
            std::vector<std::pair<std::u16string, std::u16string>> blocked; // extension, entry
            if (stood)
            {
                std::vector<std::u16string> companions;
                ProcessingUtils::GetCompanionFileExtensions(parts.extension, companions);
                std::vector<std::pair<std::u16string, AuxiliaryNaming>> names;
                for (const auto& ext : companions)
                    names.emplace_back(ext, AuxiliaryNaming::ReplaceExtension);
                for (const auto& suffix : ProcessingUtils::GetHostSideFileSuffixes())
                    names.emplace_back(suffix, AuxiliaryNaming::AppendToName);
                for (const auto& [ext, mode] : names)
                {
                    const std::u16string built =
                        ProcessingUtils::MakeAuxiliaryFilePath(path, ext.c_str(), mode);
                    if (!ext.empty() && ProcessingUtils::EntryExists(built) &&
                        !ProcessingUtils::IsRegularFile(built))
                        blocked.emplace_back(ext, built);
                }
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40557));
                RunFrame::PostInformation(tracker, FormatResourceMessage(40986, path));
                // The raster's files go as one set, its main file last, through a commit marker: a
                // kill at any step leaves the raster whole or, once the next run in the folder has
                // settled it, gone. A stop asked before anything goes leaves it as it was.
                std::vector<std::string> files;
                for (const std::u16string& file : own)
                    if (file != path && !ProcessingUtils::IsSameFile(file.c_str(), path.c_str()))
                        files.push_back(VORT::File::ToNativePath(file));
                files.push_back(VORT::File::ToNativePath(path));
                // Files of another folder than the main file's (none by the host's rule today) go
                // one by one, before it.
                const auto folderOf = [](const std::string& f)
                {
                    const size_t slash = f.find_last_of('/');
                    return slash == std::string::npos ? std::string(".") : f.substr(0, slash);
                };
                std::vector<std::string> beside;
                const std::function<bool()> stopped = RunFrame::StopCheck(tracker);
                bool stop = false;
                const auto admit = [&] { return !(stop = stop || (stopped && stopped())); };
                for (const std::string& f : files)
                    if (folderOf(f) == folderOf(files.back()))
                        beside.push_back(f);
                    else
                        VORT::File::RemoveFileSet({f}, admit);
                VORT::File::RemoveFileSet(beside, admit);
                if (stop)
                    VORT_THROW(RESULT_CANCELLED);
                // What stays is reported, file by file.
                for (size_t i = 0; i <= own.size(); ++i)
                {
                    const std::u16string& file = i < own.size() ? own[i] : path;
                    if (!ProcessingUtils::EntryExists(file))
                        continue;
                    result.store(RESULT_FILE_NOT_FOUND);
                    // The message names the file that stayed.
                    if (file == path)
                    {
                        PostFileError(tracker, FormatResourceMessage(40921, file, -1), u"Run");
                        continue;
                    }
                    const std::vector<AuxiliaryFile> auxiliary =
                        ProcessingUtils::ListAuxiliaryFiles(path, {});
                    const auto aux = std::find_if(auxiliary.begin(), auxiliary.end(),
                                                  [&](const AuxiliaryFile& a) { return a.path == file; });
                    if (ExtensionIs(PathParts(file).extension, {u".tab"}))
                        PostFileError(tracker,
                                      FormatResourceMessage(40922, path, std::u16string(u".tab"), file),
                                      u"Run");
                    else if (aux == auxiliary.end())
                        PostFileError(tracker, FormatResourceMessage(40921, file, -1), u"Run");
                    else if (aux->mode == AuxiliaryNaming::SideCar)
                        PostFileError(tracker, FormatResourceMessage(40923, path, aux->extension, -1),
                                      u"Run");
                    else
                        PostFileError(tracker, FormatResourceMessage(40922, path, aux->extension, file),
                                      u"Run");
                }
                for (const auto& [ext, entry] : blocked)
                    if (RemoveFile(entry) != 0)
                    {
                        result.store(RESULT_FILE_NOT_FOUND);
                        PostFileError(tracker, FormatResourceMessage(40922, path, ext, entry), u"Run");
                    }
                // The files are gone: a stop that comes now no longer ends the run.
                RunFrame::CompletePhaseAfterCommit(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40558));
                RunFrame::CompletePhaseAfterCommit(tracker);
            }
            if (result.load() == 0)
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40559));
            return result.load();
        },
        true, 40717);
}
