#include "processing/files/KXRasterCopy.h"

#include "host/utility/RasterUtility.h"
#include "processing/files/CompanionFiles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using ProcessingUtils::PathParts;
using VORT::StringUtils::EqualsNoCase;

namespace
{

bool IsSideCarName(const std::u16string& path)
{
    const std::u16string ext = PathParts(path).extension;
    for (const char16_t* e : {u".ghx", u".pprc", u".perc"})
        if (EqualsNoCase(std::u16string_view(ext), std::u16string_view(e)))
            return true;
    return false;
}

struct PlannedCopy
{
    std::u16string from;
    std::u16string to;
};
} // namespace

CKXRasterCopyOperation::CKXRasterCopyOperation(const char16_t* source, const char16_t* destination,
                                               bool sideCars, std::shared_ptr<IRasterOpsFactory> f,
                                               int32_t tracker)
    : CRasterSingleIOProcessingTask(source, destination, u"Copy", tracker, std::move(f)),
      copySideCarFiles(sideCars)
{
    // The destination is checked by the copy itself (it may name a folder); files are copied as
    // they are, so no driver is named.
    validation = {.output = false, .outputRequired = false, .driver = false};
}

unsigned CKXRasterCopyOperation::Run()
{
    return RunProtected(
        "KXRasterCopy", {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (!outputPath)
                VORT_THROW(RESULT_NULL_ARGUMENT);
            if (!*outputPath)
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            KX_CHECK(api->OpenRaster(inputPath, &inputRasterId, 1, trackerId));
            std::vector<std::u16string> listed;
            KX_CHECK(api->GetRasterFileList(inputRasterId, &listed));

            const PathParts source{std::u16string(inputPath)};
            // A destination that names an existing folder is that folder.
            PathParts destination{std::u16string(outputPath)};
            if (ProcessingUtils::IsExistingFolder(outputPath) && !destination.title.empty())
                destination = PathParts(std::u16string(outputPath) + u"/");
            if (!ProcessingUtils::IsExistingFolder(destination.folder))
            {
                // Posted by the run's handler, with the folder that is not there.
                std::u16string folder = destination.folder;
                while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\'))
                    folder.pop_back();
                throw VORT::System::CVORTException(1032, int32_t(ProcessingResult::DestinationFolderMissing),
                                                   u"'" + folder + u"'", VORT_ERROR_LOCATION());
            }
            const bool renaming =
                !destination.title.empty() &&
                !EqualsNoCase(std::u16string_view(destination.title), std::u16string_view(source.title));
            // An archive, or a member of one, is only read: its files are not copied one by one.
            if (EqualsNoCase(std::u16string_view(source.extension), std::u16string_view(u".zip")) ||
                ProcessingUtils::IsInArchive(inputPath))
                VORT_THROW(ProcessingResult::ArchivedSource);

            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40554));
                RunFrame::PostInformation(tracker, FormatResourceMessage(40987, std::u16string(inputPath)));

                // The host's list first (its names renamed as found), then the companion, GDAL side
                // and side-car files it does not list.
                std::vector<PlannedCopy> plan;
                auto planned = [&](const std::u16string& from)
                {
                    for (const PlannedCopy& p : plan)
                        if (p.from == from || ProcessingUtils::IsSameFile(p.from.c_str(), from.c_str()))
                            return true;
                    return false;
                };
                for (const std::u16string& file : listed)
                {
                    if (IsSideCarName(file) && !copySideCarFiles)
                        continue;
                    if (!ProcessingUtils::IsRegularFile(file) || planned(file))
                        continue;
                    std::u16string name = PathParts(file).FileName();
                    if (renaming)
                        ProcessingUtils::ReplaceFirst(name, source.title, destination.title);
                    plan.push_back({file, destination.folder + name});
                }
                ProcessingUtils::AuxiliaryFileKinds kinds;
                kinds.sideCars = copySideCarFiles;
                for (const auto& aux : ProcessingUtils::ListAuxiliaryFiles(inputPath, kinds))
                {
                    if (planned(aux.path))
                        continue;
                    plan.push_back(
                        {aux.path,
                         renaming ? ProcessingUtils::RenamedAuxiliaryPath(aux, destination.folder,
                                                                          destination.title, source.extension)
                                  : destination.folder + PathParts(aux.path).FileName()});
                }
                // A copy onto its own source would truncate it: refused before anything is written.
                for (const PlannedCopy& p : plan)
                    if (p.from == p.to || ProcessingUtils::IsSameFile(p.from.c_str(), p.to.c_str()))
                        VORT_THROW(RESULT_SAME_INPUT_OUTPUT);
                // The files of the raster the copy replaces that the copy does not write (its
                // statistics, overviews, mask or world file) would describe the copied cells:
                // taken now, removed once the copy stands. Only the files of a raster that lies
                // at exactly that name, and none another raster of the folder reads too.
                std::u16string destinationMain = destination.folder + source.FileName();
                if (renaming)
                    ProcessingUtils::ReplaceFirst(destinationMain, source.title, destination.title);
                for (const PlannedCopy& p : plan)
                    if (ProcessingUtils::IsSameFile(p.from.c_str(), inputPath))
                        destinationMain = p.to;
                std::vector<std::u16string> candidates;
                for (const auto& aux : ProcessingUtils::ListAuxiliaryFiles(destinationMain, kinds))
                    candidates.push_back(aux.path);
                for (const PlannedCopy& p : plan)
                    if (p.to != destinationMain)
                        candidates.push_back(p.to);
                std::vector<std::u16string> replaced, foreign;
                KX_CHECK(api->ListOwnRasterFiles(destinationMain.c_str(), candidates, &replaced, &foreign));
                // A file the copy would write over that another raster of the folder reads (the
                // projection file of "y.asc" for the copy's "y.prj") is refused, as rename refuses it:
                // nothing is written.
                for (const std::u16string& f : foreign)
                    for (const PlannedCopy& p : plan)
                        if (f == p.to)
                            VORT_THROW(RESULT_OUTPUT_EXISTS);

                // A TAB file at the copy's TAB name that registers another raster stays that
                // raster's.
                if (copySideCarFiles)
                {
                    const std::u16string destinationTab =
                        destination.folder + (renaming ? destination.title : source.title) + u".tab";
                    if (ProcessingUtils::IsRegularFile(destinationTab) &&
                        !VORT::File::FindFileIgnoringCase(source.folder + source.title + u".tab").empty() &&
                        ProcessingUtils::TabFileReferencesRaster(inputPath) &&
                        !ProcessingUtils::TabFileReferencesRaster(destinationMain))
                        VORT_THROW(RESULT_OUTPUT_EXISTS);
                }

                for (const PlannedCopy& p : plan)
                    if (!ProcessingUtils::CopyFileWhole(p.from, p.to, true))
                        VORT_THROW(ProcessingResult::CopyRefused);

                if (copySideCarFiles)
                {
                    const std::u16string sourceTab =
                        VORT::File::FindFileIgnoringCase(source.folder + source.title + u".tab");
                    const std::u16string destinationTab =
                        destination.folder + (renaming ? destination.title : source.title) + u".tab";
                    if (!sourceTab.empty() && ProcessingUtils::IsRegularFile(sourceTab) &&
                        ProcessingUtils::TabFileReferencesRaster(inputPath) &&
                        !ProcessingUtils::IsSameFile(sourceTab.c_str(), destinationTab.c_str()))
                    {
                        const bool copied =
                            renaming ? ProcessingUtils::UpgradeTabHeader(sourceTab, destinationTab,
                                                                         source.extension)
                                     : ProcessingUtils::CopyFileWhole(sourceTab, destinationTab, true);
                        if (!copied)
                            VORT_THROW(ProcessingResult::CopyRefused);
                    }
                }

                for (const std::u16string& file : replaced)
                {
                    // A name the copy wrote (the same file under another spelling where names
                    // ignore case) stays.
                    bool written = false;
                    for (const PlannedCopy& p : plan)
                        written = written || file == p.to ||
                                  ProcessingUtils::IsSameFile(file.c_str(), p.to.c_str());
                    if (!written && !VORT::File::UnlinkFile(file) && ProcessingUtils::EntryExists(file))
                        VORT_THROW(ProcessingResult::CopyRefused);
                }

                const int closed = api->CloseRaster(inputRasterId, RasterCloseFlags::kInput, 0);
                inputRasterId = kNoId;
                if (closed)
                    VORT::System::ThrowException(closed, VORT_ERROR_LOCATION());
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40556));
            return 0;
        });
}
