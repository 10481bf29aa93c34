// Rename: a raster moves together with its companion files, side-car files and the TAB file that
// registers it, all into the destination's folder, or nothing moves.
#include "processing/files/KXRasterRename.h"

#include "host/utility/RasterUtility.h"
#include "processing/files/KXRasterDelete.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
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

            std::vector<PlannedMove> plan{{source, newMain}};
            for (const AuxiliaryFile& aux : ProcessingUtils::ListAuxiliaryFiles(source, {}))
                plan.push_back(
                    {aux.path, ProcessingUtils::RenamedAuxiliaryPath(aux, to.folder, to.title, extension)});
            const std::u16string oldTab =
                VORT::File::FindFileIgnoringCase(from.folder + from.title + u".tab");
            const bool carryTab = !oldTab.empty() && ProcessingUtils::IsRegularFile(oldTab) &&
                                  ProcessingUtils::TabFileReferencesRaster(source);
            const std::u16string newTab = to.folder + to.title + u".tab";
            for (const PlannedMove& m : plan)
                if (ProcessingUtils::EntryExists(m.to))
                    VORT_THROW(RESULT_OUTPUT_EXISTS);
            // A file at the new name that the raster does not bring (statistics, overviews or a
            // world file a raster of that name left behind) would be read as the renamed
            // raster's own: it is as much in the way as one the move would replace.
            for (const AuxiliaryFile& aux : ProcessingUtils::ListAuxiliaryFiles(newMain, {}))
            {
                bool own = false;
                for (const PlannedMove& m : plan)
                    own = own || ProcessingUtils::IsSameFile(aux.path.c_str(), m.from.c_str());
                if (!own)
                    VORT_THROW(RESULT_OUTPUT_EXISTS);
            }
            if (carryTab && ProcessingUtils::EntryExists(newTab))
                VORT_THROW(RESULT_OUTPUT_EXISTS);

            // The new TAB file is written and read back before any file moves.
            if (carryTab)
            {
                if (!ProcessingUtils::UpgradeTabHeader(oldTab, newTab, extension, false) ||
                    !ProcessingUtils::TabFileReferencesRaster(newMain))
                {
                    if (ProcessingUtils::EntryExists(newTab) &&
                        !ProcessingUtils::IsSameFile(newTab.c_str(), oldTab.c_str()))
                        VORT::File::UnlinkFile(newTab);
                    PostFileError(tracker,
                                  FormatResourceMessage(40925, source, std::u16string(u".tab"), destination),
                                  u"CKXRasterRenameOperation::Run");
                    return RESULT_FILE_NOT_FOUND;
                }
            }
            size_t moved = 0;
            for (; moved < plan.size(); ++moved)
                if (!VORT::File::RenameNoReplace(plan[moved].from, plan[moved].to))
                    break;
            if (moved < plan.size())
            {
                const PlannedMove& failed = plan[moved];
                PostFileError(tracker,
                              moved == 0 ? FormatResourceMessage(40924, source, destination)
                                         : FormatResourceMessage(40925, source,
                                                                 PathParts(failed.from).extension, failed.to),
                              u"CKXRasterRenameOperation::Run");
                // Whatever moved goes back: the raster stays whole under its old name.
                while (moved-- > 0)
                    if (!VORT::File::RenameNoReplace(plan[moved].to, plan[moved].from))
                        PostFileError(tracker, FormatResourceMessage(40924, plan[moved].to, plan[moved].from),
                                      u"CKXRasterRenameOperation::Run");
                if (carryTab)
                    VORT::File::UnlinkFile(newTab);
                return RESULT_INVALID_ARGUMENT;
            }
            uint32_t result = 0;
            if (carryTab && RemoveFile(oldTab) != 0)
            {
                result = RESULT_FILE_NOT_FOUND;
                PostFileError(tracker,
                              FormatResourceMessage(40925, source, std::u16string(u".tab"), destination),
                              u"CKXRasterRenameOperation::Run");
            }
            if (result == 0)
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40686));
            return result;
        },
        false, 40718);
}
