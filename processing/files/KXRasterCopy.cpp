#include "processing/files/KXRasterCopy.h"

#include <algorithm>
#include <cstdio>

#include "host/utility/RasterUtility.h"
#include "processing/files/CompanionFiles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using ProcessingUtils::PathParts;
using VORT::StringUtils::EqualsNoCase;

namespace
{

enum class CopyWay
{
    Bytes,     // the file as it is
    Relocated, // a main file rewritten so that what it reads under names of its own still resolves
    Table,     // a TAB file rewritten to register the copy
};

struct PlannedCopy
{
    std::u16string from;
    std::u16string to;
    CopyWay way;
};

bool IsTable(const std::u16string& path)
{
    return EqualsNoCase(std::u16string_view(PathParts(path).extension), std::u16string_view(u".tab"));
}

[[noreturn]] void Refuse(uint32_t code, const std::u16string& why)
{
    throw VORT::System::CVORTException(1032, int32_t(code), why, VORT_ERROR_LOCATION());
}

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
            // A raster placed only by ground control points has no grid to work on, but its files
            // are those of a raster all the same, and are copied as they are.
            const int opened = api->OpenRaster(inputPath, &inputRasterId, 1, trackerId);
            if (opened == HostResult::PlacedByControlPoints)
                inputRasterId = kNoId;
            else
                KX_CHECK(opened);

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
                Refuse(ProcessingResult::DestinationFolderMissing, u"'" + folder + u"'");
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
                CopyFiles(source, destination, renaming, RunFrame::StopCheck(tracker));
                // The copy stands: a stop that comes now no longer ends the run, which reports what
                // it wrote.
                const int closed =
                    inputRasterId == kNoId ? 0 : api->CloseRaster(inputRasterId, RasterCloseFlags::kInput, 0);
                inputRasterId = kNoId;
                if (closed)
                    VORT::System::ThrowException(closed, VORT_ERROR_LOCATION());
                RunFrame::CompletePhaseAfterCommit(tracker);
            }
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40556));
            return 0;
        });
}

void CKXRasterCopyOperation::CopyFiles(const PathParts& source, const PathParts& destination, bool renaming,
                                       const std::function<bool()>& stopped)
{
    // The raster's files by the host's one rule: its own and those it shares with another
    // raster of its folder (both are read with it), each under the copy's name.
    const uint32_t kinds = RasterFileKind::Format | RasterFileKind::GdalSide | RasterFileKind::Companions |
                           (copySideCarFiles ? RasterFileKind::SideCars | RasterFileKind::Tables : 0u);
    RasterFileSet files;
    KX_CHECK(api->ListRasterFileSet(inputPath, kinds, {}, &files));
    const std::u16string title = renaming ? destination.title : source.title;
    const std::u16string destinationMain = destination.folder + title + source.extension;
    std::vector<PlannedCopy> plan;
    for (const auto* list : {&files.own, &files.shared})
        for (const std::u16string& file : *list)
        {
            const PathParts parts(file);
            std::u16string name = parts.FileName();
            // A file named after the raster takes the copy's title; a grid coverage's
            // files keep their names.
            if (IsTable(file))
                name = title + parts.extension;
            else if (name.compare(0, source.title.size(), source.title) == 0)
                name = title + name.substr(source.title.size());
            bool twice = false;
            for (const PlannedCopy& p : plan)
                twice = twice || p.to == destination.folder + name;
            if (!twice)
                plan.push_back(
                    {file, destination.folder + name, IsTable(file) ? CopyWay::Table : CopyWay::Bytes});
        }
    // What the raster reads under names of its own is not copied: the main file is
    // rewritten to read it where it is, or the copy is refused.
    plan.push_back({std::u16string(inputPath), destinationMain,
                    files.referenced.empty() ? CopyWay::Bytes : CopyWay::Relocated});

    // A copy onto its own files (the same file by another path: a link to it or to its
    // folder, "..", another spelling) would destroy them: refused before anything is written.
    for (const PlannedCopy& p : plan)
        for (const PlannedCopy& q : plan)
            if (ProcessingUtils::EntryExists(p.to) &&
                (p.to == q.from || ProcessingUtils::IsSameFile(p.to.c_str(), q.from.c_str())))
                VORT_THROW(RESULT_SAME_INPUT_OUTPUT);
    // Nor onto a file the raster reads, to any depth (v1.vrt, which the v3.vrt being copied reads
    // through v2.vrt): the copy would then read itself where that file was.
    std::vector<std::u16string> read;
    if (api->ListRasterFiles(inputPath, &read) == 0)
        for (const PlannedCopy& p : plan)
            for (const std::u16string& f : read)
                if (ProcessingUtils::EntryExists(p.to) && ProcessingUtils::IsSameFile(p.to.c_str(), f.c_str()))
                    VORT_THROW(RESULT_SAME_INPUT_OUTPUT);
    // A file the copy would write over that another raster of the folder reads (the
    // projection file of "y.asc" for the copy's "y.prj") is refused, as rename refuses it.
    std::vector<std::u16string> written;
    for (const PlannedCopy& p : plan)
        if (p.to != destinationMain)
            written.push_back(p.to);
    const uint32_t replacedKinds = RasterFileKind::Format | RasterFileKind::GdalSide |
                                   RasterFileKind::Companions |
                                   (copySideCarFiles ? RasterFileKind::SideCars : 0u);
    // Asked again under the folder's lock just before the landing: another dataset's file may come
    // meanwhile (a shapefile copied in beside the copy's name).
    int listed = 0;
    const auto foreignFile = [&]() -> std::u16string
    {
        RasterFileSet atDestination;
        listed = api->ListRasterFileSet(destinationMain.c_str(), replacedKinds, written, &atDestination);
        return listed != 0 || atDestination.foreign.empty() ? std::u16string()
                                                            : atDestination.foreign.front();
    };
    if (const std::u16string foreign = foreignFile(); !foreign.empty())
        Refuse(RESULT_OUTPUT_EXISTS, u"'" + foreign + u"'");
    KX_CHECK(listed);
    // A TAB file at the copy's TAB name that registers another raster stays that raster's.
    for (const PlannedCopy& p : plan)
        if (p.way == CopyWay::Table && ProcessingUtils::IsRegularFile(p.to) &&
            !VORT::File::TabFileNamesFile(p.to, PathParts(destinationMain).FileName()))
            Refuse(RESULT_OUTPUT_EXISTS, u"'" + p.to + u"'");

    // The copy is assembled under its final names in a private folder beside them and, renamed
    // or rewritten, read back there: a format whose files name one another under the source's
    // title, or a file it reads that a copy would not find, gives a copy that does not read as
    // its source, and nothing is written.
    const ProcessingUtils::PrivateFolder staging(destinationMain);
    if (!staging.Made())
        Refuse(ProcessingResult::CopyRefused, u"'" + destination.folder + u"'");
    for (const PlannedCopy& p : plan)
    {
        const std::u16string staged = staging.Name(p.to);
        bool copied = false;
        switch (p.way)
        {
        case CopyWay::Bytes:
            copied = ProcessingUtils::CopyFileWhole(p.from, staged, false);
            break;
        case CopyWay::Table:
            copied = renaming || VORT::File::TabFileNamesRasterByPath(p.from, inputPath)
                         ? VORT::File::RewriteTabForRaster(p.from, inputPath, destinationMain, staged, false)
                         : ProcessingUtils::CopyFileWhole(p.from, staged, false);
            break;
        case CopyWay::Relocated:
            if (api->WriteRelocatedRasterFile(inputPath, destinationMain.c_str(), staged.c_str()) ==
                HostResult::NotSupported)
                Refuse(ProcessingResult::CopyRefused, u"'" + std::u16string(inputPath) + u"' reads '" +
                                                          files.referenced.front() +
                                                          u"', which a copy could not find.");
            copied = ProcessingUtils::IsRegularFile(staged);
            break;
        }
        if (!copied)
            Refuse(ProcessingResult::CopyRefused, u"'" + p.to + u"'");
    }
    // Files copied under their own names read as they did; a renamed or rewritten set is tried.
    if ((renaming || !files.referenced.empty()) &&
        api->CompareRasterCopy(inputPath, staging.Name(destinationMain).c_str()) != 0)
        Refuse(ProcessingResult::CopyRefused,
               u"'" + destinationMain + u"' would not read as '" + std::u16string(inputPath) + u"'.");

    // Into place as one set (the main file last): the files of the raster the copy
    // replaces that it does not write (its statistics, overviews, mask or world file), and
    // GDAL's side files left at the copy's names, go in the same step, so that GDAL reads
    // nothing of an older raster from the name.
    std::vector<VORT::File::OutputMove> moves;
    std::vector<std::string> temporaries;
    bool placed = true;
    for (const PlannedCopy& p : plan)
    {
        const std::string final = VORT::File::ToNativePath(p.to);
        std::string temporary;
        if (!VORT::File::CreateTemporaryBeside(final, temporary))
        {
            placed = false;
            break;
        }
        temporaries.push_back(temporary);
        if (std::rename(VORT::File::ToNativePath(staging.Name(p.to)).c_str(), temporary.c_str()) != 0)
        {
            placed = false;
            break;
        }
        moves.push_back({temporary, final});
    }
    // Checked under the folder's lock, just before the set lands: the files of the raster the copy
    // replaces, and whether the copy reads where it lands as it read in the private folder (a
    // world file or ".prj" of another raster of its name beside it would place it elsewhere).
    std::vector<std::string> stale;
    int unlike = 0;
    std::u16string unlikeWhy, foreign;
    bool stop = false;
    const auto admit = [&](const std::vector<std::string>& finals)
    {
        // The last moment a stop leaves the target as it was; once the set lands the run answers
        // what it wrote.
        if (stopped && stopped())
        {
            stop = true;
            return false;
        }
        foreign = foreignFile();
        if (listed != 0 || !foreign.empty())
            return false;
        RasterFileSet replaced;
        api->ListRasterFileSet(destinationMain.c_str(), replacedKinds, {}, &replaced);
        stale.clear();
        for (const std::u16string& f : replaced.own)
            stale.push_back(VORT::File::ToNativePath(f));
        // What leaves the folder with the landing: those files and GDAL's side files of the
        // copy's names that the copy does not write.
        std::vector<std::u16string> temporaryNames, finalNames, leaving;
        for (const VORT::File::OutputMove& m : moves)
        {
            temporaryNames.push_back(VORT::File::FromNativePath(m.temporary));
            finalNames.push_back(VORT::File::FromNativePath(m.final));
        }
        for (const std::string& f : stale)
            leaving.push_back(VORT::File::FromNativePath(f));
        for (const std::string& f : finals)
            for (const std::string& side : VORT::File::SideFilesOf(f))
                if (std::find(finals.begin(), finals.end(), side) == finals.end())
                    leaving.push_back(VORT::File::FromNativePath(side));
        unlike = api->CheckReadingWhereItLands(temporaryNames, finalNames, leaving, &unlikeWhy);
        return unlike == 0;
    };
    placed = placed && VORT::File::CommitOutputSet(
                           moves, [&](const std::vector<std::string>&) { return stale; }, admit);
    if (!placed)
    {
        VORT::File::RemoveFilesQuietly(temporaries);
        if (stop)
            VORT_THROW(RESULT_CANCELLED);
        KX_CHECK(listed);
        if (!foreign.empty())
            Refuse(RESULT_OUTPUT_EXISTS, u"'" + foreign + u"'");
        if (unlike != 0)
            Refuse(ProcessingResult::CopyRefused, u"'" + destinationMain + u"' would not read as '" +
                                                      std::u16string(inputPath) + u"' where it lands. " +
                                                      unlikeWhy);
        Refuse(ProcessingResult::CopyRefused, u"'" + destinationMain + u"'");
    }
}
