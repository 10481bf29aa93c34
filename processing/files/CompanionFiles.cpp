/*
 * Handles the files around a raster: removes or rewrites its TAB files, tells what stands at a
 * path, keeps a scratch folder that cleans up after itself, and reads a table's bounds and
 * coordinate system. Paths arrive as UTF-16 and are turned into native ones just before the system
 * calls. The helpers keep no shared state; only PrivateFolder holds something between calls, the
 * native path of its folder. The table reader builds a whole engine session for one call and takes
 * it down again in a fixed order.
 */
#include "processing/files/CompanionFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "coordsys/CoordSysDef.h"
#include "coordsys/ProjectionAliasConverter.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Tables.h"
#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/RasterTasks.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"

using VORT::StringUtils::EqualsNoCase;

namespace ProcessingUtils
{

bool DeleteTabFileSet(const char16_t* path)
{
    if (!path)
        return true;
    // The extension passed in is dropped, so a raster's own path serves as well as its table's:
    // "/data/dem.tif" leads to "/data/dem.tab".
    const PathParts parts{std::u16string(path)};
    return Tarno::DeleteTableFiles(parts.folder + parts.title + u".tab");
}

bool UpgradeTabHeader(std::u16string sourceTab, std::u16string destinationTab, std::u16string rasterExtension,
                      bool replaceExisting)
{
    // Both raster names are built from the TAB titles, so "/a/old.tab" and "/b/new.tab" with
    // ".tif" turn old.tif into new.tif. Nothing is put between title and extension, so the
    // extension must bring its own dot.
    const PathParts source(sourceTab), destination(destinationTab);
    return VORT::File::RewriteTabForRaster(sourceTab, source.folder + source.title + rasterExtension,
                                           destination.folder + destination.title + rasterExtension,
                                           destinationTab, replaceExisting);
}

bool EntryExists(const std::u16string& path)
{
    struct stat st;
    // With lstat a link whose target is gone still counts as an entry, so its name is seen as
    // taken.
    return !path.empty() && ::lstat(VORT::File::ToNativePath(path).c_str(), &st) == 0;
}

bool IsRegularFile(const std::u16string& path)
{
    struct stat st;
    // A symbolic link gives false here even when it points to a regular file.
    return !path.empty() && ::lstat(VORT::File::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExistingFolder(const std::u16string& path)
{
    struct stat st;
    const std::string native = path.empty() ? std::string(".") : VORT::File::ToNativePath(path);
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFolderDevice(const std::u16string& folder, unsigned long long& device)
{
    struct stat st;
    const std::string native = folder.empty() ? std::string(".") : VORT::File::ToNativePath(folder);
    // On failure the device is left untouched, so callers must test the result before comparing
    // devices.
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = static_cast<unsigned long long>(st.st_dev);
    return true;
}

PrivateFolder::PrivateFolder(const std::u16string& besidePath)
{
    // An empty folder_ is the mark of failure: Made() reads it and the destructor then removes
    // nothing.
    if (!VORT::File::CreateTemporaryFolderBeside(VORT::File::ToNativePath(besidePath), folder_))
        folder_.clear();
}

PrivateFolder::~PrivateFolder()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ignored);
}

std::u16string PrivateFolder::Name(const std::u16string& final) const
{
    // Only the file name of the final path is kept. The result builds on folder_, so check Made()
    // first.
    return VORT::File::FromNativePath(folder_) + u"/" + PathParts(final).FileName();
}

namespace
{
// The engine's converter between clauses and the WKT that OGR is given: the system's own
// conversions.
class TableAliasConverter : public Tarno::ProjectionAliasConverterCallback
{
public:
    bool ClauseToAlias(const std::u16string& clause, std::u16string& alias) override
    {
        return ConvertClauseToAlias(clause, alias);
    }
    bool AliasToClause(const std::u16string& alias, std::u16string& clause) override
    {
        return ConvertAliasToClause(alias, clause);
    }
};
} // namespace

uint32_t GetTabBoundsAndCoordSys(const char16_t* tabPath, std::u16string& coordSysClause, double& x1,
                                 double& y1, double& x2, double& y2, int64_t* rowCount,
                                 Tarno::KXChangeManager* changeManager)
{
    // Declared outside the try block so that the cleanup below reaches whatever was created before
    // a failure or an exception.
    Tarno::KXDataAccessEngine* engine = nullptr;
    CommandProcessor* processor = nullptr;
    TableAliasConverter* converter = nullptr;
    Tarno::KXTable* table = nullptr;
    uint32_t result = 0;
    try
    {
        if (!Tarno::KXDataAccessEngine::MDAInitializeEngine(&engine, changeManager) || !engine)
            result = RESULT_TABLE_ENGINE_FAILED;
        else if (!(processor = CommandProcessor::CreateCommandProcessor(engine, nullptr, false)))
            result = RESULT_TABLE_ENGINE_FAILED;
        else
        {
            // The processors and the converter are set before the table is opened, so they are in
            // place for everything the session does with it.
            engine->SetMetadataProcessor(CreateAppMetadataProcessor(processor));
            engine->SetExpressionProcessor(CreateAppExpressionProcessor(processor));
            converter = new TableAliasConverter();
            engine->SetProjectionAliasConverterCallback(converter);
            // A null path leaves the table null and so ends in the same code as a table that does
            // not open.
            table = tabPath ? OpenTabFile(processor, tabPath, nullptr, nullptr) : nullptr;
            Tarno::LongRect bounds;
            if (!table)
                result = RESULT_TABLE_OPEN_FAILED;
            else if (!table->GetBounds(3, &bounds))
                result = ProcessingResult::BoundsFailed;
            else
            {
                x1 = bounds.x1;
                y1 = bounds.y1;
                x2 = bounds.x2;
                y2 = bounds.y2;
                // The clause goes into a raster's record: one too long for it is refused, never
                // cut (a cut can fall inside a number and name another system).
                char16_t record[kRasterTextLength];
                if (!CopyCoordSysClause(VORT::StringUtils::WideToUtf8(table->GetCoordSysClause()), record,
                                        kRasterTextLength))
                    result = RESULT_INVALID_ARGUMENT;
                coordSysClause = record;
                // The count decides how the rows are read, not what is read: the kept count
                // (deleted rows included) spares a pass over every row.
                if (rowCount)
                    *rowCount = table->GetRowCount(false);
            }
        }
    }
    catch (...)
    {
        // The exception becomes a result code and control goes on to the cleanup, which runs on
        // success and failure alike.
        result = RunFrame::CodeOfCurrentException();
    }
    // The order of the teardown matters: the table is closed while its engine still exists.
    if (table)
        table->Close();
    // The engine holds a bare pointer to the converter, so it is detached before the converter is
    // deleted.
    if (engine)
        engine->SetProjectionAliasConverterCallback(nullptr);
    delete converter;
    Tarno::KXDataAccessEngine::MDADeInitializeEngine(&engine);
    // Deleted only after the engine that was given it has shut down, and also when the engine
    // never started; the caller must not use or delete it after this call.
    delete changeManager;
    // Goes last because the engine's metadata and expression processors were created from it.
    delete processor;
    return result;
}

} // namespace ProcessingUtils
