// Opening and describing rasters, checking outputs and driver defaults.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/framework/Tables.h"
#include "host/utility/RasterUtility.h"
#include "processing/files/CompanionFiles.h"
#include "vort/container/KXRASDataType.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/file/ZipFileStream.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace
{
std::string NarrowDriverName(const char16_t* driver)
{
    std::string name = driver ? VORT::StringUtils::WideToUtf8(driver) : std::string();
    if (name.size() > 256)
        name.resize(256);
    return name;
}

// GDAL's name for a path read through its ZIP archive reader.
constexpr std::u16string_view kGdalZipPrefix = u"/vsizip/";

// A path through an archive (".../maps.zip/sub/a.tif", or the same after GDAL's "/vsizip/"), split
// into the archive's and the member's parts; not inArchive for any other path, and for a path
// whose "archive" is a folder of that name.
VORT::File::CFilePath ArchivePathOf(const char16_t* path)
{
    std::u16string_view text(path ? path : u"");
    if (text.substr(0, kGdalZipPrefix.size()) == kGdalZipPrefix)
        text.remove_prefix(kGdalZipPrefix.size());
    VORT::File::CFilePath parsed(std::u16string(text), false);
    struct stat st;
    if (parsed.inArchive && ::stat(VORT::File::ToNativePath(parsed.fullPath).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        parsed.inArchive = false;
    return parsed;
}
} // namespace

namespace ProcessingUtils
{

bool IsClassLike(int32_t fieldType)
{
    return fieldType == RasterFieldClassified || fieldType == RasterFieldImagePalette;
}

// ---- opening and description helpers ----------------------------------------------------------

int OpenRaster(const char16_t* path, RasterOpsPtr api, uint32_t* rasterId, int32_t trackerId,
               int32_t accessMode)
{
    return api->OpenRaster(path, rasterId, accessMode, trackerId);
}

RasterOutputExtent GetWorldExtent(RasterOutputExtent& extent, const RasterInfo& raster,
                                  const FieldInfo& field)
{
    // Each position may be held as a fraction (a cell size of 1/3 degree): read as its value.
    const double x = RationalToDouble(field.originX), y = RationalToDouble(field.originY);
    extent.x1 = x;
    extent.y1 = y;
    extent.x2 = x + static_cast<double>(raster.columnCount) * RationalToDouble(field.cellSizeX);
    extent.y2 = y + static_cast<double>(raster.rowCount) * RationalToDouble(field.cellSizeY);
    extent.useExtent = 1;
    return extent;
}

bool IsSameFile(const char16_t* a, const char16_t* b)
{
    if (!a || !b || !*a || !*b)
        return false;
    struct stat sa, sb;
    if (::stat(VORT::File::ToNativePath(a).c_str(), &sa) != 0 ||
        ::stat(VORT::File::ToNativePath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PathExists(const char16_t* path)
{
    if (!path)
        return false;
    const std::string native = VORT::File::ToNativePath(path);
    // A table or raster that a killed writer was moving into place is completed (or the commit
    // given up) before it is looked for, as its readers do before they open it.
    VORT::File::SettleInterruptedCommit(native);
    struct stat st;
    if (::stat(native.c_str(), &st) == 0)
        return true;
    // A member of a ZIP archive has no file of its own; the host reads it through the archive.
    const VORT::File::CFilePath member = ArchivePathOf(path);
    return member.inArchive && !member.memberPath.empty() &&
           VORT::StringUtils::EqualsNoCase(member.ext, std::u16string_view(u".zip")) &&
           VORT::File::ZipPathExists(member);
}

bool IsInArchive(const char16_t* path)
{
    return ArchivePathOf(path).inArchive;
}

std::string CoordSysClauseOf(const RasterInfo* info)
{
    if (!info)
        return std::string();
    size_t n = 0;
    while (n < kRasterTextLength && info->coordSysClause[n])
        ++n;
    // Never cut: a cut can fall inside a number and name another system.
    return VORT::StringUtils::WideToUtf8(std::u16string_view(info->coordSysClause, n));
}

uint32_t CheckOutputFilesAgainst(const RasterOpsPtr& api, uint32_t outputRasterId,
                                 const std::vector<std::u16string>& inputs)
{
    std::vector<std::u16string> files;
    if (const int rc = api->GetRasterFileList(outputRasterId, &files))
        return static_cast<uint32_t>(rc);
    for (const std::u16string& f : files)
        for (const std::u16string& input : inputs)
            if (f == input || IsSameFile(f.c_str(), input.c_str()))
                return RESULT_SAME_INPUT_OUTPUT;
    return 0;
}

namespace
{
bool IsTablePath(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.find_last_of(u'.');
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) &&
           VORT::StringUtils::EqualsNoCase(path.substr(dot), std::u16string(u".tab"));
}

// The files of a raster that exist besides its main file: the format's companions, GDAL's side
// files, the side-cars, and the TAB file that registers it.
void AddRasterFiles(const std::u16string& path, std::vector<std::u16string>& files)
{
    for (const AuxiliaryFile& f : ListAuxiliaryFiles(path, AuxiliaryFileKinds{}))
        files.push_back(f.path);
    if (TabFileReferencesRaster(path))
    {
        const PathParts parts(path);
        const std::u16string tab = VORT::File::FindFileIgnoringCase(parts.folder + parts.title + u".tab");
        if (!tab.empty())
            files.push_back(tab);
    }
}

// The five files of the TAB set of the path's title, whatever the path's own extension: a table
// written at "in.tif.msk" makes "in.tif.DAT", "in.tif.map" and "in.tif.id" beside it.
void AddTableSetNames(const std::u16string& path, std::vector<std::u16string>& files)
{
    const PathParts parts(path);
    for (const char16_t* extension : {u".tab", u".dat", u".map", u".id", u".ind"})
        files.push_back(parts.folder + parts.title + extension);
}

// A file as the comparison sees it: its folder and name, and, where it exists, its device and
// inode (a link to it is the same file) and those of its folder.
struct ComparedFile
{
    std::u16string folder, name;
    bool exists = false, folderExists = false;
    dev_t device = 0, folderDevice = 0;
    ino_t inode = 0, folderInode = 0;

    explicit ComparedFile(const std::u16string& path)
    {
        const PathParts parts(path);
        folder = parts.folder;
        name = parts.FileName();
        struct stat st;
        if (::stat(VORT::File::ToNativePath(path).c_str(), &st) == 0)
        {
            exists = true;
            device = st.st_dev;
            inode = st.st_ino;
        }
        if (::stat(VORT::File::ToNativePath(folder.empty() ? std::u16string(u".") : folder).c_str(), &st) ==
            0)
        {
            folderExists = true;
            folderDevice = st.st_dev;
            folderInode = st.st_ino;
        }
    }

    // One file: the same device and inode, or names that differ only in letter case in one
    // folder (one file where the file system ignores case, and one member of a table's set for
    // the readers that find its files that way).
    bool IsSameAs(const ComparedFile& other) const
    {
        if (exists && other.exists && device == other.device && inode == other.inode)
            return true;
        if (!VORT::StringUtils::EqualsNoCase(name, other.name))
            return false;
        return folder == other.folder ||
               (folderExists && other.folderExists && folderDevice == other.folderDevice &&
                folderInode == other.folderInode);
    }
};
} // namespace

std::vector<std::u16string> FilesOfInput(const std::u16string& path)
{
    std::vector<std::u16string> files{path};
    // A member of an archive has no file of its own: the archive is the file it lives in.
    const VORT::File::CFilePath member = ArchivePathOf(path.c_str());
    if (member.inArchive)
    {
        files.push_back(member.fullPath);
        return files;
    }
    if (IsTablePath(path))
    {
        AddTableSetNames(path, files);
        for (std::u16string& f : Tarno::ExistingTableSetFiles(path))
            files.push_back(std::move(f));
    }
    else
    {
        AddRasterFiles(path, files);
        // GDAL's side files of the raster, whether they exist or not: a file written under one
        // of those names would later be read as the raster's statistics, mask or overviews.
        for (const std::string& side : VORT::File::SideFilesOf(VORT::File::ToNativePath(path)))
            files.push_back(VORT::File::FromNativePath(side));
    }
    return files;
}

std::vector<std::u16string> FilesOfOutput(const std::u16string& path, OutputKind kind)
{
    std::vector<std::u16string> files{path};
    switch (kind)
    {
    case OutputKind::Table:
        AddTableSetNames(path, files);
        for (std::u16string& f : Tarno::ExistingTableSetFiles(path))
            files.push_back(std::move(f));
        break;
    case OutputKind::Raster:
        AddRasterFiles(path, files);
        // A raster's commit also removes the side files of the output it replaces.
        for (const std::string& side : VORT::File::SideFilesOf(VORT::File::ToNativePath(path)))
            files.push_back(VORT::File::FromNativePath(side));
        break;
    case OutputKind::File:
        break;
    }
    return files;
}

uint32_t CheckOutputAgainstInputFiles(const char16_t* outputPath, const std::vector<const char16_t*>& inputs,
                                      OutputKind kind, const RasterOpsPtr& host)
{
    if (!outputPath || !*outputPath)
        return 0;
    std::vector<ComparedFile> outputFiles;
    bool outputStands = false, sideFileName = false;
    // GDAL's side-file suffixes (".aux.xml", ".msk", ".ovr"), as the side files of a name give them.
    const std::vector<std::string> sideSuffixes = VORT::File::SideFilesOf("");
    for (const std::u16string& f : FilesOfOutput(outputPath, kind))
    {
        outputFiles.emplace_back(f);
        outputStands =
            outputStands || outputFiles.back().exists || !VORT::File::FindFileIgnoringCase(f).empty();
        const std::string native = VORT::File::ToNativePath(f);
        for (const std::string& suffix : sideSuffixes)
            sideFileName = sideFileName ||
                           (native.size() > suffix.size() &&
                            VORT::StringUtils::EqualsNoCase(native.substr(native.size() - suffix.size()), suffix));
    }
    const auto clashes = [&](const std::u16string& inputFile)
    {
        const ComparedFile input(inputFile);
        return std::any_of(outputFiles.begin(), outputFiles.end(),
                           [&](const ComparedFile& output) { return output.IsSameAs(input); });
    };
    std::vector<std::u16string_view> seen; // an input listed again (a merge's) is looked at once
    for (const char16_t* input : inputs)
    {
        if (!input || !*input ||
            std::find(seen.begin(), seen.end(), std::u16string_view(input)) != seen.end())
            continue;
        seen.emplace_back(input);
        for (const std::u16string& f : FilesOfInput(input))
            if (clashes(f))
                return RESULT_SAME_INPUT_OUTPUT;
        // What GDAL lists for a raster (a mask, a header of its format, a virtual raster's
        // sources to any depth) is only ever a file that exists: asked for where a file of the
        // output does, or where the output takes a side-file name. GDAL would read a file at a
        // side-file name of a source (the ".ovr" of a raster a virtual raster reads) as that
        // source's overviews, mask or metadata, whether it stood there before or not: those names
        // are the input's as much as a direct input's are. A member of an archive counts as its
        // archive alone.
        if (!host || !(outputStands || sideFileName) || IsTablePath(input) || IsInArchive(input))
            continue;
        std::vector<std::u16string> listed;
        if (host->ListRasterFiles(input, &listed) == 0)
            for (const std::u16string& f : listed)
            {
                if (clashes(f))
                    return RESULT_SAME_INPUT_OUTPUT;
                for (const std::string& side : VORT::File::SideFilesOf(VORT::File::ToNativePath(f)))
                    if (clashes(VORT::File::FromNativePath(side)))
                        return RESULT_SAME_INPUT_OUTPUT;
            }
    }
    return 0;
}

uint32_t ProbeOutputPath(const char16_t* outputPath, const std::vector<const char16_t*>& inputs,
                         OutputKind kind, const RasterOpsPtr& host)
{
    const std::string native = VORT::File::ToNativePath(outputPath);
    // Archives are read, never written: an output inside one is refused as such.
    if (IsInArchive(outputPath))
        return ProcessingResult::ArchivedSource;
    // Every file the output would write or replace against every file of every input: a table
    // input with its whole set (a raster output onto "lux.map" would replace a file of the table
    // "lux.tab"), a raster with its companion and side files.
    if (const uint32_t same = CheckOutputAgainstInputFiles(outputPath, inputs, kind, host))
        return same;
    // An existing entry is only asked whether it could be replaced; nothing is opened, so no
    // link is followed into a write and no file is truncated or removed here. Only a regular
    // file or a link (which the output replaces) may stand there: a folder, a device, a FIFO, a
    // socket or a file of /proc is refused before anything is written.
    switch (VORT::File::ExamineOutputTarget(native))
    {
    case VORT::File::OutputTarget::Refused:
        return RESULT_CANNOT_CREATE_FILE;
    case VORT::File::OutputTarget::Replaceable:
    {
        struct stat st;
        if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), W_OK) != 0 &&
            errno != ENOENT)
            return RESULT_CANNOT_CREATE_FILE;
        break;
    }
    case VORT::File::OutputTarget::Missing:
        break;
    }
    // The folder must exist and take new files.
    std::string folder = native;
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        folder = ".";
    else if (slash == 0)
        folder = "/";
    else
        folder.resize(slash);
    struct stat fs;
    if (native.empty() || native.back() == '/' || ::stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0)
        return RESULT_CANNOT_CREATE_FILE;
    return 0;
}

uint32_t ValidateOutputParameters(const char16_t* outputPath, const char16_t* driver, RasterCloseFlags flags,
                                  const std::vector<const char16_t*>& inputs, const RasterOpsPtr& host)
{
    if (!outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    if (const uint32_t probe = ProbeOutputPath(outputPath, inputs, OutputKind::Raster, host))
        return probe;
    if (!driver)
        return RESULT_NULL_ARGUMENT;
    if (!*driver)
        return RESULT_INVALID_ARGUMENT;
    if (flags.ModeA() > 2 || flags.ModeB() > 2 || flags.LevelC() > 4)
        return ProcessingResult::InvalidCloseFlags;
    return 0;
}

int DeriveInfo(uint32_t infoId, const RasterOpsPtr& api)
{
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(infoId, &info));
    // The layout is the new raster's own; the coordinate system stays the input's until the
    // operation changes the clause.
    const uint32_t source = info->coordSysSource;
    std::fill(std::begin(info->layoutFields), std::end(info->layoutFields), 0u);
    info->coordSysSource = source;
    return 0;
}

void SetRasterTitleFromPath(RasterInfo* info, const char16_t* path)
{
    if (!info)
        return;
    const std::u16string title = VORT::File::GetFileTitle(path ? std::u16string(path) : std::u16string());
    const size_t n = std::min(title.size(), kRasterTextLength - 1);
    std::copy_n(title.data(), n, info->title);
    info->title[n] = 0;
}

uint32_t ValidateBand(const RasterOpsPtr& api, uint32_t infoId, uint32_t field, uint32_t band)
{
    uint32_t count = 0;
    api->GetBandCount(infoId, field, &count);
    if (band >= count)
        VORT_THROW(RESULT_INVALID_BAND_INDEX);
    return count;
}

uint32_t GetRasterFieldInfo(const RasterOpsPtr& api, uint32_t rasterId, uint32_t* infoId, RasterInfo** raster,
                            FieldInfo** field, uint32_t fieldIndex, uint32_t band, int32_t trackerId)
{
    KX_CHECK(api->CreateRasterInfoFromRaster(rasterId, infoId, trackerId));
    KX_CHECK(api->GetRasterInfo(*infoId, raster));
    KX_CHECK(api->GetFieldInfo(*infoId, fieldIndex, field));
    uint32_t count = 0;
    api->GetBandCount(*infoId, fieldIndex, &count);
    if (band >= count)
        VORT_THROW(RESULT_INVALID_BAND_INDEX);
    return count;
}

VORT::User::CProcessTracker* GetTaskTracker(int32_t& trackerId, const RasterOpsPtr& api)
{
    VORT::User::CProcessTracker* tracker = trackerId == 0 ? nullptr : api->GetTracker(trackerId);
    if (!tracker)
    {
        trackerId = api->CreateTracker(0, true);
        tracker = api->GetTracker(trackerId);
    }
    return tracker;
}

bool RationalToDouble(const CoordValue& v, double& out)
{
    if (v.kind == 1)
    {
        out = v.value;
        return true;
    }
    if (v.denominator == 0)
        return false;
    out = static_cast<double>(v.numerator) / static_cast<double>(v.denominator);
    return true;
}

double RationalToDouble(const CoordValue& v)
{
    double out = 0;
    if (!RationalToDouble(v, out))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    return out;
}

bool AreRationalsEqual(const CoordValue& a, const CoordValue& b)
{
    double x = 0, y = 0;
    if (!RationalToDouble(a, x) || !RationalToDouble(b, y))
        return false;
    return std::fabs(x - y) <= 1e-7 * std::max(std::fabs(x), std::fabs(y));
}

bool DriverHasCapability(const RasterOpsPtr& api, const char16_t* driver, bool severalFields)
{
    DriverInfo info;
    std::memset(&info, 0, sizeof info);
    api->GetDriverInfo(NarrowDriverName(driver).c_str(), &info);
    return (info.capabilities &
            (severalFields ? DriverCapability::SeveralFields : DriverCapability::SeveralBands)) != 0;
}

bool IsContinuousField(int32_t fieldType)
{
    return fieldType == RasterFieldContinuous;
}

bool IsContinuousOrClassifiedField(int32_t fieldType)
{
    return fieldType == RasterFieldContinuous || fieldType == RasterFieldClassified;
}

bool IsComplexDataType(uint32_t dataType)
{
    return dataType == KXRASDataTypes::ComplexInt16 || dataType == KXRASDataTypes::ComplexInt32 ||
           dataType == KXRASDataTypes::ComplexReal32 || dataType == KXRASDataTypes::ComplexReal64;
}

void RefuseComplexBands(const RasterOpsPtr& api, uint32_t infoId, uint32_t field)
{
    uint32_t bands = 0;
    CheckHostResult(api->GetBandCount(infoId, field, &bands), VORT_ERROR_LOCATION());
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        CheckHostResult(api->GetBandInfo(infoId, field, b, &band), VORT_ERROR_LOCATION());
        if (IsComplexDataType(band->dataType))
            VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
    }
}

bool IsWideDataType(uint32_t dataType)
{
    switch (dataType)
    {
    case KXRASDataTypes::UInt32:
    case KXRASDataTypes::UInt64:
    case KXRASDataTypes::Int32:
    case KXRASDataTypes::Int64:
    case KXRASDataTypes::Real64:
    case KXRASDataTypes::Real64B:
    case KXRASDataTypes::Int32A:
    case 112: // packed colour with alpha, 32 bits
        return true;
    default:
        return false;
    }
}

namespace
{

const char* const kCodecNames[] = {"none", "deflate", "lzw", "zstd", "lzma", "packbits", "jpeg", "lz4"};

// The codecs a driver writes, by name and code, as the text of a refusal lists them.
std::string CodecsWritten(uint32_t capabilities)
{
    std::string list;
    for (uint32_t code = 0; code < 8; ++code)
    {
        if (!(capabilities & (1u << (DriverCapability::CodecShift + code))))
            continue;
        list += (list.empty() ? "" : ", ") + std::string(kCodecNames[code]) + " (" + std::to_string(code);
        const CodecLevelRange range = CodecLevels(int32_t(code));
        if (range.highest > 0)
            list += ", levels " + std::to_string(range.lowest) + "-" + std::to_string(range.highest);
        list += code == 6 ? ", image fields only)" : ")";
    }
    return list;
}

// Refuses, before anything is made, an output field its driver cannot keep as described, with a
// text that says what the driver keeps: a field of classes or a palette in a format without class
// tables (21008, the host's own answer), a compression codec the driver does not write or a level
// the codec does not take (20001), which the host would otherwise refuse with a bare code.
void RefuseWhatDriverCannotKeep(uint32_t infoId, const std::string& driver, const DriverInfo& info,
                                const RasterOpsPtr& api)
{
    uint32_t fields = 0;
    api->GetFieldCount(infoId, &fields);
    for (uint32_t f = 0; f < fields; ++f)
    {
        FieldInfo* field = nullptr;
        if (api->GetFieldInfo(infoId, f, &field) != 0 || !field)
            continue;
        const bool classes = field->fieldType == RasterFieldClassified;
        if ((classes && !(info.capabilities & DriverCapability::Classified)) ||
            (field->fieldType == RasterFieldImagePalette &&
             !(info.capabilities & DriverCapability::ImagePalette)))
            throw CVORTException(1032, 21008,
                                 VORT::StringUtils::Utf8ToWide(
                                     "The output format " + driver + " cannot keep the " +
                                     (classes ? "class table" : "palette") + " of a " +
                                     (classes ? "classified" : "palette") +
                                     " field: write it to GeoTIFF (GTiff) or a native raster (KX_MRR)."),
                                 VORT_ERROR_LOCATION());
        const int32_t codec = field->compressionCodec, level = field->compressionLevel;
        std::string problem;
        switch (JudgeCompression(info.capabilities, field->fieldType, codec, level,
                                 field->compressionState == kCompressionAsked))
        {
        case CompressionVerdict::Kept:
        case CompressionVerdict::FormatDefault:
            continue;
        case CompressionVerdict::CodecNotWritten:
            problem =
                "compression codec " + std::to_string(codec) +
                (codec >= 0 && codec < 8 ? std::string(" (") + kCodecNames[codec] + ")" : std::string()) +
                " is not one the driver " + driver + " writes";
            break;
        case CompressionVerdict::JpegNeedsImage:
            problem = "compression codec 6 (jpeg) is for image fields only, and this field holds values";
            break;
        case CompressionVerdict::LevelOutOfRange:
        {
            const CodecLevelRange range = CodecLevels(codec);
            problem = "compression level " + std::to_string(level) + " is not one of codec " +
                      std::to_string(codec) + " (" + kCodecNames[codec] + "), which takes " +
                      std::to_string(range.lowest) + "-" + std::to_string(range.highest) +
                      " (0 for its default)";
            break;
        }
        case CompressionVerdict::LevelWithoutCodec:
            problem = "compression level " + std::to_string(level) +
                      " is given without a codec, and the driver's default codec takes no level";
            break;
        }
        const std::string written = CodecsWritten(info.capabilities);
        throw CVORTException(1032, RESULT_INVALID_ARGUMENT,
                             VORT::StringUtils::Utf8ToWide(
                                 "The " + problem + "; " + driver +
                                 (written.empty() ? " writes in its own way and takes no codec or level"
                                                  : " writes " + written) +
                                 "."),
                             VORT_ERROR_LOCATION());
    }
}

} // namespace

int ApplyDriverBandDefaults(uint32_t infoId, const char16_t* driver, const RasterOpsPtr& api)
{
    DriverInfo info;
    std::memset(&info, 0, sizeof info);
    api->GetDriverInfo(NarrowDriverName(driver).c_str(), &info);
    RefuseWhatDriverCannotKeep(infoId, NarrowDriverName(driver), info, api);
    const uint32_t code = (info.capabilities >> DriverCapability::PerBandDefaultShift) & 3u;
    uint32_t fields = 0;
    api->GetFieldCount(infoId, &fields);
    for (uint32_t f = 0; f < fields; ++f)
    {
        uint32_t bands = 0;
        api->GetBandCount(infoId, f, &bands);
        for (uint32_t b = 0; b < bands; ++b)
        {
            BandInfo* band = nullptr;
            if (api->GetBandInfo(infoId, f, b, &band) != 0 || !band || band->flag != 0)
                continue;
            band->perBandDefault = 1u << code;
            band->perBandDefaultState = 1;
            band->perBandDefaultExtraState = 0;
        }
    }
    return 0;
}

int PreferCarriedNodata(uint32_t infoId, const RasterOpsPtr& api)
{
    uint32_t fields = 0;
    if (const int rc = api->GetFieldCount(infoId, &fields))
        return rc;
    for (uint32_t f = 0; f < fields; ++f)
    {
        FieldInfo* field = nullptr;
        uint32_t bands = 0;
        if (api->GetFieldInfo(infoId, f, &field) != 0 || !field ||
            field->fieldType != RasterFieldContinuous || api->GetBandCount(infoId, f, &bands) != 0 ||
            bands != 1)
            continue;
        BandInfo* band = nullptr;
        if (api->GetBandInfo(infoId, f, 0, &band) == 0 && band && band->nodataState &&
            band->nodataState != kNodataPreferred)
            band->nodataState = kNodataPreferred;
    }
    return 0;
}

int DropBandTransforms(uint32_t infoId, const RasterOpsPtr& api, bool keepUnit)
{
    uint32_t fields = 0;
    if (const int rc = api->GetFieldCount(infoId, &fields))
        return rc;
    for (uint32_t f = 0; f < fields; ++f)
    {
        uint32_t bands = 0;
        if (const int rc = api->GetBandCount(infoId, f, &bands))
            return rc;
        for (uint32_t b = 0; b < bands; ++b)
        {
            BandInfo* band = nullptr;
            if (api->GetBandInfo(infoId, f, b, &band) != 0 || !band)
                continue;
            band->transformState = 0;
            band->transformScale = 1;
            band->transformOffset = 0;
            if (!keepUnit)
                band->unitName[0] = 0;
        }
    }
    return 0;
}

std::pair<double, double> BandTransform(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field,
                                        uint32_t band)
{
    std::pair<double, double> transform(1.0, 0.0);
    uint32_t info = kNoId;
    if (api->CreateRasterInfoFromRaster(rasterId, &info, 0) != 0)
        return transform;
    BandInfo* b = nullptr;
    if (api->GetBandInfo(info, field, band, &b) == 0 && b && b->transformState)
        transform = {b->transformScale, b->transformOffset};
    api->ReleaseInfo(info);
    return transform;
}

bool ReplaceFirst(std::u16string& s, const std::u16string& find, const std::u16string& replacement)
{
    const size_t at = s.find(find);
    if (at == std::u16string::npos)
        return false;
    s.replace(at, find.size(), replacement);
    return true;
}

} // namespace ProcessingUtils
