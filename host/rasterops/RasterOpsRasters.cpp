// Opening, creating and closing rasters; drivers, data types and open-raster queries.
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/CellCache.h"
#include "host/rasterops/GdalRasterOps.h"
#include "host/rasterops/files/Landing.h"
#include "host/rasterops/files/RasterFileSet.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"

#include <sys/stat.h>
#include "vort/user/ProcessTracker.h"

namespace KXHost::Ops
{

// Keeps rasters under numeric ids: opening or creating one adds a shared OpenRaster to the handle
// table behind H(), queries find it again through FieldScope, and closing finishes the file and
// removes the id. A FieldScope's rc must be tested before its raster or field is used. Outputs are
// kept off the files of open inputs at creation, by path and then by file identity, and again at
// close through the list handed to the landing. The methods that take paths work without an id.
int CGdalRasterOps::OpenRaster(const char16_t* path, uint32_t* rasterId, int32_t accessMode, int32_t)
{
    if (!path || !rasterId)
        return HostResult::NullArgument;
    if (accessMode < 1 || accessMode > 2)
        return HostResult::InvalidArgument;
    std::shared_ptr<KXHost::OpenRaster> raster;
    // The false asks for no update access, so the raster is an input (writable is false) under
    // either access mode, and the collision checks of CreateRaster and CloseRaster count its
    // files.
    int rc = OpenRasterFile(InputRasterPath(path), false, raster);
    if (rc)
        return rc;
    *rasterId = H().Add(HandleKind::Raster, raster);
    return 0;
}

// The id is written last, after both collision checks, so a failed call leaves no id behind. The
// description under infoId must already be registered as an Info handle.
int CGdalRasterOps::CreateRaster(uint32_t* rasterId, const char16_t* path, const char16_t* driver,
                                 uint32_t infoId, int32_t accessMode, int32_t)
{
    if (!rasterId || !path || !driver)
        return HostResult::NullArgument;
    if (accessMode < 1 || accessMode > 2)
        return HostResult::InvalidArgument;
    auto desc = H().Get<RasterDescription>(infoId, HandleKind::Info);
    if (!desc)
        return HostResult::UnknownId;
    std::string file = ToNativePath(path);
    if (file.empty())
        return HostResult::CreateFailed; // a wide path that names no file
    // Never overwrite a raster that is open in this process, an input above all.
    for (const auto& open : H().OpenRasters())
        if (SameFile(open->path, file))
            return HostResult::OutputIsOpen;
    std::shared_ptr<KXHost::OpenRaster> raster;
    // For the GDAL formats this writes under a temporary name beside the final one. A raster
    // already at the path is therefore still whole if the checks below refuse the output.
    int rc = CreateRasterFromDescription(file, ToUtf8(driver), *desc, raster);
    if (rc)
        return rc;
    // No file the output writes, replaces or removes (a header beside it, a side file of the
    // raster it replaces) may be a file of a raster open in this process: the output is refused
    // before a cell is written.
    const std::vector<std::string> touched = FilesTouchedByOutput(*raster, raster->files);
    // Files are compared by device and inode rather than by name, so a hard link or another
    // spelling of the same path is recognised too.
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const std::string& f : touched)
    {
        // lstat looks at the name itself: a symbolic link at an output name would be replaced, not
        // written through, so its target is not at risk and the link is left out. Names that do
        // not exist yet drop out as well.
        struct stat st;
        if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ids.emplace_back(st.st_dev, st.st_ino);
    }
    // Outputs contribute an empty list, since only inputs must be kept from harm here. The new
    // raster is not in the table yet, so it cannot collide with itself.
    for (const auto& open : H().OpenRasters())
        for (const std::string& f : open->writable ? std::vector<std::string>{} : open->files)
        {
            struct stat st;
            // stat follows links here because an input read through a link depends on the link's
            // target. If link.tif points to a.tif and is open, an output named a.tif finds the
            // same inode and is refused.
            if (::stat(f.c_str(), &st) == 0 &&
                std::find(ids.begin(), ids.end(), std::make_pair(st.st_dev, st.st_ino)) != ids.end())
            {
                // Discarding removes the temporary files; the raster was not registered, so no
                // handle needs removing.
                CloseOpenRaster(*raster, RasterCloseFlags(RasterCloseFlags::kDiscard));
                return HostResult::SameFileAsInput;
            }
        }
    *rasterId = H().Add(HandleKind::Raster, raster);
    return 0;
}

// Hands back one cell in a buffer from H().Allocate, sized by the band's type. The three outputs
// are set together, after the read has succeeded.
int CGdalRasterOps::ReadCellValue(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                  void** value, uint32_t* dataType, uint32_t* size)
{
    if (!value || !dataType || !size)
        return HostResult::NullArgument;
    auto a = H().Get<BlockAccessor>(accessorId, HandleKind::CellAccessor);
    if (!a)
        return HostResult::UnknownId;
    uint32_t type;
    {
        // The closed flag and the field are looked at under the raster's lock because CloseRaster
        // changes them under it. The lock ends with this block, before the buffer is allocated and
        // the cell read.
        std::lock_guard<std::mutex> lock(a->raster->mutex);
        if (a->raster->closed)
            return HostResult::RasterClosed;
        const RasterField& f = a->raster->fields[a->field];
        if (!BandExists(f, band))
            return HostResult::InvalidArgument;
        type = BandTypeOf(f, band);
    }
    auto* cell = static_cast<uint8_t*>(H().Allocate(Types::Bytes(type)));
    if (!cell)
        return HostResult::OutOfMemory;
    uint8_t valid = 0;
    int rc = ReadCellOf(*a, band, column, row, type, cell, &valid);
    if (rc)
    {
        // The caller has not been given the buffer yet, so a failed read must free it here.
        H().Free(cell);
        return rc;
    }
    *value = cell;
    *dataType = type;
    *size = Types::Bytes(type);
    return 0;
}

// Ends a raster in a fixed order: gather the inputs' files, take the raster's lock, flush the cell
// writers, close, post messages, drop the id. The id goes even when the close fails, so a second
// call with it cannot retry. An injected failure code takes precedence over the real one.
int CGdalRasterOps::CloseRaster(uint32_t rasterId, RasterCloseFlags flags, int32_t trackerId)
{
    if (rasterId == kNoId)
        return 0; // the failure close of a task that created nothing
    auto raster = H().Get<KXHost::OpenRaster>(rasterId, HandleKind::Raster);
    if (!raster)
        return HostResult::UnknownId;
    // A close a test makes fail ends as a failed commit does: the output is removed.
    const int injected = Testing::InjectedFailure(RasterOpsSlot::CloseRaster);
    if (injected)
        flags = RasterCloseFlags(RasterCloseFlags::kDiscard);
    // An output never lands on a file of a raster open as an input.
    std::vector<std::string> inputFiles;
    // Gathered before this raster's own lock is taken. CloseOpenRaster passes the list on when it
    // moves the finished files to their final names; an input being closed needs no list.
    if (raster->writable)
        for (const auto& open : H().OpenRasters())
            if (open != raster && !open->writable)
                inputFiles.insert(inputFiles.end(), open->files.begin(), open->files.end());
    int rc;
    {
        std::lock_guard<std::mutex> lock(raster->mutex);
        raster->inputFiles = std::move(inputFiles);
        // Cells still held by open cell writers belong to the output (not when discarding).
        int flushed = raster->closed || flags.Discards() ? 0 : FlushCellCaches(*raster);
        // A stop that comes while an output is being finished leaves no output.
        VORT::User::CProcessTracker* tracker = trackerId ? GetTracker(trackerId) : nullptr;
        // For a GDAL output the stop question is asked once the temporary file is finished and
        // before it moves to its final name, the last moment at which dropping it leaves the old
        // file untouched. Without a tracker the answer is no.
        rc = CloseOpenRaster(*raster, flags,
                             [tracker]
                             { return tracker && (tracker->IsStopped() || tracker->IsTerminated()); });
        // The close's own error is kept; a flush error is reported when the close itself had none.
        if (!rc && flushed)
            rc = flushed;
        // Where the close knows why it failed beyond its code, the run's messages say it.
        if (rc && tracker && !raster->closeFailure.empty())
            tracker->Post(VORT::System::MessageKind::Error,
                          VORT::StringUtils::Utf8ToWide(raster->closeFailure), 0);
        // Posted after a successful close alone, since the warning describes an output that
        // exists.
        if (!rc && tracker && !raster->closeWarning.empty())
            tracker->Post(VORT::System::MessageKind::Warning,
                          VORT::StringUtils::Utf8ToWide(raster->closeWarning), 0);
        NoteRasterWrite(*raster); // cell readers' pins stop answering at once
    }
    // Done after the lock is released. The local shared pointer keeps the raster, and with it the
    // mutex, alive until this method returns; cell accessors may hold it longer.
    H().Remove(rasterId, HandleKind::Raster);
    return injected ? injected : rc;
}

int CGdalRasterOps::GetDriverInfo(const char* driverName, DriverInfo* info)
{
    if (!driverName || !info)
        return HostResult::NullArgument;
    // Reads at most 256 characters, so a name without a terminator in its buffer cannot run on
    // without end.
    std::string name(driverName, strnlen(driverName, 256));
    // Filled locally first, so an unknown driver leaves the caller's record as it was.
    DriverInfo filled{};
    if (!FillDriverInfo(name, filled))
        return HostResult::UnknownDriver;
    *info = filled;
    return 0;
}

int CGdalRasterOps::GetRasterDriverInfo(uint32_t rasterId, DriverInfo* info)
{
    if (!info)
        return HostResult::NullArgument;
    FieldScope s(rasterId, 0);
    if (s.rc)
        return s.rc;
    DriverInfo filled{};
    if (!FillDriverInfo(s.raster->driverName, filled))
        return HostResult::UnknownDriver;
    *info = filled;
    return 0;
}

int CGdalRasterOps::GetRasterFieldCount(uint32_t rasterId, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    FieldScope s(rasterId, 0);
    if (s.rc)
        return s.rc;
    *count = uint32_t(s.raster->fields.size());
    return 0;
}

int CGdalRasterOps::GetRasterFieldType(uint32_t rasterId, uint32_t field, int32_t* type)
{
    if (!type)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    *type = s.field->fieldType;
    return 0;
}

int CGdalRasterOps::GetRasterBandCount(uint32_t rasterId, uint32_t field, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    *count = FieldBandCount(*s.field);
    return 0;
}

// Bands count from 0, while GDAL counts from 1. The band must pass BandExists before its type is
// asked for.
int CGdalRasterOps::GetRasterBandDataType(uint32_t rasterId, uint32_t field, uint32_t band,
                                          uint32_t* dataType)
{
    if (!dataType)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (!BandExists(*s.field, band))
        return HostResult::InvalidArgument;
    *dataType = BandTypeOf(*s.field, band);
    return 0;
}

// Answers 3 for a column of the class table, 1 for a colour channel and 0 for other bands. Columns
// must be tested first, since GDAL has no such band: in a classified raster with one stored band,
// band 1 is a column, and BandKindOf would ask for GDAL band 2, find none and answer 0.
int CGdalRasterOps::GetRasterBandKind(uint32_t rasterId, uint32_t field, uint32_t band, int32_t* kind)
{
    if (!kind)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (!BandExists(*s.field, band))
        return HostResult::InvalidArgument;
    *kind = IsColumnBand(*s.field, band) ? 3 : BandKindOf(*s.field, band);
    return 0;
}

// The result has no room for an error, so an unknown raster answers false, just as one that does
// not skip cells.
bool CGdalRasterOps::GetSkipUnreadableCells(uint32_t rasterId)
{
    FieldScope s(rasterId, 0);
    return s.rc == 0 && s.raster->skipUnreadableCells;
}

// For /data/dem.tif the name is dem_tif.ghx, without the folder; a raster without an extension,
// dem, gives dem_.ghx.
int CGdalRasterOps::GetColourFileName(uint32_t rasterId, char16_t** name)
{
    if (!name)
        return HostResult::NullArgument;
    FieldScope s(rasterId, 0);
    if (s.rc)
        return s.rc;
    // The colour side file sits beside the raster as <base>_<ext>.ghx.
    std::filesystem::path p(s.raster->path);
    std::string ext = p.extension().string();
    // extension() keeps its dot, which would otherwise give dem_.tif.ghx.
    if (!ext.empty())
        ext.erase(0, 1);
    std::u16string text = FromNativePath(p.stem().string() + "_" + ext + ".ghx");
    // One unit more than the text, so that the copy below takes the terminator along.
    auto* out = static_cast<char16_t*>(H().Allocate((text.size() + 1) * sizeof(char16_t)));
    if (!out)
        return HostResult::OutOfMemory;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *name = out;
    return 0;
}

// Draws on two sources. An unfinished output with a recorded list answers from it, as GDAL would
// name the temporary files; otherwise GDAL is asked through the datasets of all fields, and the
// raster's own path stands in when nothing is found.
int CGdalRasterOps::GetRasterFileList(uint32_t rasterId, std::vector<std::u16string>* files)
{
    if (!files)
        return HostResult::NullArgument;
    FieldScope s(rasterId, 0);
    if (s.rc)
        return s.rc;
    files->clear();
    // A temporary path means the output has not landed yet. CreateRaster recorded the final names
    // in files, so they need no translation here.
    if (!s.raster->temporaryPath.empty() && !s.raster->files.empty())
    {
        // An output still being written lists the names its files will have.
        for (const auto& f : s.raster->files)
            files->push_back(FromNativePath(f));
        return 0;
    }
    GdalErrorScope errors;
    std::vector<GDALDataset*> opened;
    for (auto& f : s.raster->fields)
        opened.push_back(f.dataset);
    std::vector<std::string> seen = FilesReadWithRaster(opened, s.raster->path);
    if (seen.empty())
        seen.push_back(s.raster->path);
    files->clear();
    // An output still being written lists the names its files will have.
    for (const auto& f : seen)
        files->push_back(FromNativePath(
            s.raster->temporaryPath.empty() ? f : VORT::File::FinalNameOf(f, s.raster->temporaryPath)));
    return 0;
}

// The caller's path comes first, exactly as given, and stays the sole entry when the file cannot
// be opened; that still counts as success. Files found later are appended without a check for
// repeats.
int CGdalRasterOps::ListRasterFiles(const char16_t* path, std::vector<std::u16string>* files)
{
    if (!path || !files)
        return HostResult::NullArgument;
    files->assign(1, std::u16string(path));
    const std::string native = InputRasterPath(path);
    // Opening a FIFO or a device would wait for a writer, or read without end.
    if (native.empty() || VORT::File::IsSpecialFile(native))
        return 0;
    GdalErrorScope quiet;
    GDALDataset* ds = OpenGdalRaster(native, GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return 0;
    const std::vector<std::string> listed = FilesReadWithRaster({ds}, native);
    // The names are already copied into strings, so the dataset can be closed before they are
    // converted.
    GDALClose(ds);
    for (const std::string& f : listed)
        files->push_back(FromNativePath(f));
    return 0;
}

// Sorts a raster's files into four groups. The result is emptied before the path is converted, so
// a path that names no file gives empty groups and success, not leftovers from an earlier call.
int CGdalRasterOps::ListRasterFileSet(const char16_t* path, uint32_t kinds,
                                      const std::vector<std::u16string>& asked, RasterFileSet* out)
{
    if (!path || !out)
        return HostResult::NullArgument;
    *out = RasterFileSet{};
    const std::string native = ToNativePath(path);
    if (native.empty())
        return 0;
    std::vector<std::string> names;
    for (const std::u16string& a : asked)
        names.push_back(ToNativePath(a.c_str()));
    const NativeRasterFiles files = FilesOfRaster(native, kinds, names);
    const auto wide = [](const std::vector<std::string>& from, std::vector<std::u16string>& to)
    {
        for (const std::string& f : from)
            to.push_back(FromNativePath(f));
    };
    wide(files.own, out->own);
    wide(files.shared, out->shared);
    wide(files.referenced, out->referenced);
    wide(files.foreign, out->foreign);
    return 0;
}

int CGdalRasterOps::WriteRelocatedRasterFile(const char16_t* source, const char16_t* destination,
                                             const char16_t* written)
{
    if (!source || !destination || !written)
        return HostResult::NullArgument;
    // The KXHost:: prefix is needed: the bare name would find this member, which takes UTF-16
    // pointers, instead of the free function that takes native paths.
    return KXHost::WriteRelocatedRasterFile(ToNativePath(source), ToNativePath(destination),
                                            ToNativePath(written));
}

int CGdalRasterOps::CompareRasterCopy(const char16_t* original, const char16_t* copy)
{
    if (!original || !copy)
        return HostResult::NullArgument;
    return KXHost::CompareRasterCopy(ToNativePath(original), ToNativePath(copy));
}

// Entry i of temporaries moves to entry i of finals, so lists of different lengths are refused
// before the loop indexes both.
int CGdalRasterOps::CheckReadingWhereItLands(const std::vector<std::u16string>& temporaries,
                                             const std::vector<std::u16string>& finals,
                                             const std::vector<std::u16string>& leaving, std::u16string* why)
{
    if (temporaries.size() != finals.size())
        return HostResult::InvalidArgument;
    std::vector<VORT::File::OutputMove> moves;
    for (std::size_t i = 0; i < finals.size(); ++i)
        moves.push_back({ToNativePath(temporaries[i].c_str()), ToNativePath(finals[i].c_str())});
    std::vector<std::string> gone;
    for (const std::u16string& l : leaving)
        gone.push_back(ToNativePath(l.c_str()));
    std::string said;
    const int result = KXHost::Files::ReadsAlikeWhereItLands(moves, gone, said);
    // Written whatever the result, so an old text in why does not survive a call that reaches this
    // point.
    if (why)
        *why = VORT::File::FromNativePath(said);
    return result;
}

} // namespace KXHost::Ops
