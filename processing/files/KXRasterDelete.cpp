#include "processing/files/KXRasterDelete.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include "host/utility/RasterUtility.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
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

namespace
{
// The files of a raster are removed on several threads: each removal is a round trip to the
// file system, and a folder on a network share answers slowly.
void ForEachInParallel(size_t count, const std::function<void(size_t)>& body)
{
    VORT::System::ParallelChunks(count, 1, VORT::System::WorkerCount(count),
                                 [&](uint32_t, uint64_t begin, uint64_t end)
                                 {
                                     for (uint64_t i = begin; i < end; ++i)
                                         body(static_cast<size_t>(i));
                                 });
}

bool SameFolder(const std::u16string& a, const std::u16string& b)
{
    const std::u16string fa = a.empty() ? u"." : a, fb = b.empty() ? u"." : b;
    return fa == fb || ProcessingUtils::IsSameFile(fa.c_str(), fb.c_str());
}
} // namespace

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

// A coverage is the grid files of its own folder that the host lists: those are removed, never
// another file of the folder.
uint32_t CKXRasterDeleteOperation::DeleteListedFiles(VORT::User::CProcessTracker* tracker)
{
    const PathParts raster{std::u16string(inputPath)};
    const bool coverage = ExtensionIs(raster.extension, {u".adf"});
    if (api->OpenRaster(inputPath, &inputRasterId, 1, trackerId) != 0)
    {
        inputRasterId = kNoId;
        return 0;
    }
    std::vector<std::u16string> listed;
    api->GetRasterFileList(inputRasterId, &listed);
    api->CloseRaster(inputRasterId, RasterCloseFlags::kInput, 0);
    inputRasterId = kNoId;
    uint32_t result = 0;
    for (const std::u16string& file : listed)
    {
        const PathParts parts(file);
        if (!SameFolder(parts.folder, raster.folder) || !ProcessingUtils::IsRegularFile(file))
            continue;
        // A coverage is the grid files of its own folder; a BIL/BIP/BSQ raster, the files named
        // after it.
        const std::u16string name = parts.FileName();
        const bool own = coverage ? ExtensionIs(parts.extension, {u".adf"})
                                  : VORT::StringUtils::StartsWithNoCase(name, raster.title + u".");
        if (!own || file == std::u16string(inputPath))
            continue;
        if (RemoveFile(file) != 0)
        {
            result = RESULT_FILE_NOT_FOUND;
            PostFileError(tracker, FormatResourceMessage(40921, file, -1), u"Run");
        }
    }
    return result;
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
            // The files of the raster that lies at exactly this name, asked before its main file
            // goes: those its format reads with it and the side files kept beside it, never a
            // file another raster of the folder reads too, nor one whose name differs in case.
            // Where no raster lies at the name, nothing is removed.
            const bool stood = ProcessingUtils::EntryExists(path);
            const std::vector<AuxiliaryFile> auxiliary = ProcessingUtils::ListAuxiliaryFiles(path, {});
            std::vector<std::u16string> candidates;
            for (const AuxiliaryFile& aux : auxiliary)
                candidates.push_back(aux.path);
            const std::u16string tab = VORT::File::FindFileIgnoringCase(parts.folder + parts.title + u".tab");
            if (!tab.empty() && ProcessingUtils::IsRegularFile(tab) &&
                ProcessingUtils::TabFileReferencesRaster(path))
                candidates.push_back(tab);
            std::vector<std::u16string> own;
            if (stood)
                api->ListOwnRasterFiles(path.c_str(), candidates, &own, nullptr);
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
                if (ExtensionIs(parts.extension, {u".adf"}))
                    result = DeleteListedFiles(tracker);
                std::u16string removed;
                if (const int answer = DeleteAuxiliaryFile(path, nullptr, AuxiliaryNaming::SideCar, &removed))
                {
                    PostFileError(tracker, FormatResourceMessage(40921, removed, answer), u"Run");
                    return RESULT_FILE_NOT_FOUND;
                }
                ForEachInParallel(
                    own.size(),
                    [&](size_t i)
                    {
                        const std::u16string& file = own[i];
                        if (RemoveFile(file) == 0)
                            return;
                        result.store(RESULT_FILE_NOT_FOUND);
                        // The message names the file that stayed.
                        const AuxiliaryFile* aux = nullptr;
                        for (const AuxiliaryFile& a : auxiliary)
                            if (a.path == file)
                                aux = &a;
                        if (file == tab)
                            PostFileError(tracker,
                                          FormatResourceMessage(40922, path, std::u16string(u".tab"), file),
                                          u"Run");
                        else if (!aux)
                            PostFileError(tracker, FormatResourceMessage(40921, file, -1), u"Run");
                        else if (aux->mode == AuxiliaryNaming::SideCar)
                            PostFileError(tracker, FormatResourceMessage(40923, path, aux->extension, -1),
                                          u"Run");
                        else
                            PostFileError(tracker, FormatResourceMessage(40922, path, aux->extension, file),
                                          u"Run");
                    });
                for (const auto& [ext, entry] : blocked)
                    if (RemoveFile(entry) != 0)
                    {
                        result.store(RESULT_FILE_NOT_FOUND);
                        PostFileError(tracker, FormatResourceMessage(40922, path, ext, entry), u"Run");
                    }
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40558));
                RunFrame::CompletePhase(tracker);
            }
            if (result.load() == 0)
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40559));
            return result.load();
        },
        true, 40717);
}
