/*
 * Supplies the steps around a raster operation: checking output arguments, describing the output
 * from chosen fields and bands, copying class tables and tiles, and relating world, cell and
 * projected coordinates. Work on rasters goes through the host's RasterOpsPtr, which deals in
 * numeric ids and hands out info records that are edited in place. ProcessFieldBandFilter chooses
 * fields and bands and has CreateRasterInfoForField copy their descriptions; CopyRasterData then
 * copies class records and moves tiles through KXSeqReadIterator. Some helpers return a result
 * code and others throw, so callers must handle the style of the one they use.
 */
#include "processing/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace
{
// A null driver becomes an empty name. The limit of 256 counts UTF-8 bytes, not characters.
std::string NarrowDriverName(const char16_t* driver)
{
    std::string name = driver ? VORT::StringUtils::WideToUtf8(driver) : std::string();
    if (name.size() > 256)
        name.resize(256);
    return name;
}

// These two field types carry a class table. The test decides both whether that table is copied
// and whether the output field is held to one band.
bool IsClassLike(int32_t fieldType)
{
    return fieldType == RasterFieldClassified || fieldType == RasterFieldImagePalette;
}
} // namespace

namespace ProcessingUtils
{

// ---- opening and description helpers ----------------------------------------------------------

int OpenRaster(const char16_t* path, RasterOpsPtr api, uint32_t* rasterId, int32_t trackerId,
               int32_t accessMode)
{
    // The host takes the access mode before the tracker id, the reverse of this function's own
    // order. Both are plain integers, so a swap would compile unnoticed. The host's code is
    // returned, not thrown.
    return api->OpenRaster(path, rasterId, accessMode, trackerId);
}

// Fills the caller's extent and also returns a copy of it. The far corner is the origin plus count
// times cell size: origin 100 with 50 columns of size 2 gives x2 = 200. The corners are not
// sorted, so a negative cell size puts the second one below the first.
RasterOutputExtent GetWorldExtent(RasterOutputExtent& extent, const RasterInfo& raster,
                                  const FieldInfo& field)
{
    extent.x1 = field.originX.value;
    extent.y1 = field.originY.value;
    extent.x2 = field.originX.value + static_cast<double>(raster.columnCount) * field.cellSizeX.value;
    extent.y2 = field.originY.value + static_cast<double>(raster.rowCount) * field.cellSizeY.value;
    extent.useExtent = 1;
    return extent;
}

// Compares device and inode instead of text, so different spellings, hard links and symbolic links
// to one file all count as the same. A file that cannot be examined, such as an output not yet
// created, gives false.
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

// Judges whether the output could be created, without creating or opening it. The answer describes
// this moment only, so the later creation can still fail. The output path must not be null;
// ValidateOutputParameters checks that before calling.
uint32_t ProbeOutputPath(const char16_t* outputPath, const std::vector<const char16_t*>& inputs)
{
    const std::string native = VORT::File::ToNativePath(outputPath);
    for (const char16_t* input : inputs)
    {
        // The text comparison is needed besides IsSameFile, which returns false for equal paths
        // when no file exists there yet. Null inputs are skipped.
        if (input &&
            (std::u16string_view(input) == std::u16string_view(outputPath) || IsSameFile(input, outputPath)))
            return RESULT_SAME_INPUT_OUTPUT;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is missing still counts as
    // existing.
    if (::lstat(native.c_str(), &st) == 0)
    {
        // An existing entry: only asked whether it could be replaced; nothing is opened, so no
        // link is followed into a write and no file is truncated or removed here.
        struct stat target;
        // stat follows a link, so a link that leads to a folder is refused just like a folder.
        if (::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            return RESULT_CANNOT_CREATE_FILE;
        if (S_ISDIR(st.st_mode))
            return RESULT_CANNOT_CREATE_FILE;
        // access also follows links and reports ENOENT for a link without a target. That case is
        // let through to the folder test below instead of being refused here.
        if (::access(native.c_str(), W_OK) != 0 && errno != ENOENT)
            return RESULT_CANNOT_CREATE_FILE;
    }
    // The folder must exist and take new files.
    std::string folder = native;
    // Finds the parent folder: "/data/out" gives "/data", "out" gives the current folder, and
    // "/out" gives the root, which would otherwise shrink to an empty string.
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        folder = ".";
    else if (slash == 0)
        folder = "/";
    else
        folder.resize(slash);
    struct stat fs;
    // An empty path or one ending in a slash names no file. The empty test has to come first
    // because back() is undefined on an empty string. Adding an entry to a folder takes both write
    // and search permission.
    if (native.empty() || native.back() == '/' || ::stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0)
        return RESULT_CANNOT_CREATE_FILE;
    return 0;
}

// Checks run in a fixed order, path, probe, driver, flags, and the first failure decides the code.
// Null and empty text are reported differently. 0 means that everything passed.
uint32_t ValidateOutputParameters(const char16_t* outputPath, const char16_t* driver, RasterCloseFlags flags,
                                  const std::vector<const char16_t*>& inputs)
{
    if (!outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    // The probe builds a string view from outputPath, so it may run only after the null test
    // above.
    if (const uint32_t probe = ProbeOutputPath(outputPath, inputs))
        return probe;
    if (!driver)
        return RESULT_NULL_ARGUMENT;
    if (!*driver)
        return RESULT_INVALID_ARGUMENT;
    // Upper limits of the close flags: 2 for each of the two modes and 4 for the level. A larger
    // value is refused before any work starts.
    if (flags.ModeA() > 2 || flags.ModeB() > 2 || flags.LevelC() > 4)
        return ProcessingResult::InvalidCloseFlags;
    return 0;
}

// Clears layoutFields in the description behind infoId itself. No second description is made, so
// everyone using that id sees the change.
int DeriveInfo(uint32_t infoId, const RasterOpsPtr& api)
{
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(infoId, &info));
    std::fill(std::begin(info->layoutFields), std::end(info->layoutFields), 0u);
    return 0;
}

// Takes the title from the file part of the path and cuts it to kRasterTextLength - 1 characters,
// which leaves room for the closing zero. A null path is treated as an empty one, and a null info
// is ignored.
void SetRasterTitleFromPath(RasterInfo* info, const char16_t* path)
{
    if (!info)
        return;
    const std::u16string title = VORT::File::GetFileTitle(path ? std::u16string(path) : std::u16string());
    const size_t n = std::min(title.size(), kRasterTextLength - 1);
    std::copy_n(title.data(), n, info->title);
    info->title[n] = 0;
}

// Returns the field's band count, so the caller gets the check and the number in one step. Valid
// bands run from 0 to count - 1.
uint32_t ValidateBand(const RasterOpsPtr& api, uint32_t infoId, uint32_t field, uint32_t band)
{
    // Starting at 0 means that a lookup which leaves the count untouched makes every band index
    // fail.
    uint32_t count = 0;
    api->GetBandCount(infoId, field, &count);
    if (band >= count)
        VORT_THROW(RESULT_INVALID_BAND_INDEX);
    return count;
}

// Creates a description and hands out its raster and field records with the band count. The id in
// *infoId is the caller's to release, also when the band test throws, because it has been written
// by then. The two record pointers should not be used after that release.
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

// Returns the tracker behind trackerId, or creates one when the id is 0 or the host knows no
// tracker for it. The id is taken by reference and then replaced, so later host calls that use the
// same variable report to the new tracker.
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

// A value of kind 1 holds its number directly; other kinds hold a fraction, so 1 over 4 gives
// 0.25. A zero denominator returns false and leaves out unchanged.
bool RationalToDouble(const CoordValue& v, double& out)
{
    if (v.kind == 1)
    {
        out = v.value;
        return true;
    }
    if (v.denominator == 0)
        return false;
    // Both parts are converted before dividing, since integer division would turn 1 over 4 into 0.
    out = static_cast<double>(v.numerator) / static_cast<double>(v.denominator);
    return true;
}

// For callers that cannot go on without a number: a zero denominator throws here instead of
// returning false.
double RationalToDouble(const CoordValue& v)
{
    double out = 0;
    if (!RationalToDouble(v, out))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    return out;
}

// The tolerance grows with the values: near 1000000 a difference of up to 0.1 passes. Two zeros
// are equal, but zero and a tiny non-zero value are not. A value with a zero denominator equals
// nothing, not even itself.
bool AreRationalsEqual(const CoordValue& a, const CoordValue& b)
{
    double x = 0, y = 0;
    if (!RationalToDouble(a, x) || !RationalToDouble(b, y))
        return false;
    return std::fabs(x - y) <= 1e-7 * std::max(std::fabs(x), std::fabs(y));
}

// severalFields selects which capability bit is tested, several fields or several bands.
bool DriverHasCapability(const RasterOpsPtr& api, const char16_t* driver, bool severalFields)
{
    DriverInfo info;
    // Cleared first, so a driver for which the host fills in nothing counts as having no
    // capability.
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

int ApplyDriverBandDefaults(uint32_t infoId, const char16_t* driver, const RasterOpsPtr& api)
{
    DriverInfo info;
    std::memset(&info, 0, sizeof info);
    api->GetDriverInfo(NarrowDriverName(driver).c_str(), &info);
    // Two bits of the capability word give a code from 0 to 3. It is stored below as a single set
    // bit, so codes 0, 1, 2 and 3 become 1, 2, 4 and 8.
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
            // A band with a non-zero flag keeps its present default. A band whose record cannot be
            // fetched is passed over as well, and the remaining bands are still handled.
            if (api->GetBandInfo(infoId, f, b, &band) != 0 || !band || band->flag != 0)
                continue;
            band->perBandDefault = 1u << code;
            band->perBandDefaultState = 1;
            band->perBandDefaultExtraState = 0;
        }
    }
    return 0;
}

// Changes only the first match and tells whether there was one. An empty search text matches at
// position 0, so the replacement is then put in front and the result is true.
bool ReplaceFirst(std::u16string& s, const std::u16string& find, const std::u16string& replacement)
{
    const size_t at = s.find(find);
    if (at == std::u16string::npos)
        return false;
    s.replace(at, find.size(), replacement);
    return true;
}

// ---- field and band selection -----------------------------------------------------------------

int CreateRasterInfoForField(const RasterOpsPtr& api, const char16_t* driver, uint32_t sourceInfoId,
                             uint32_t destinationInfoId, uint32_t sourceField,
                             const std::vector<uint32_t>& bands, uint32_t destinationField)
{
    // Copies one source field and the listed bands into an existing destination field, overwriting
    // what it held. Output bands follow the order of the list: with {2, 0}, output band 0
    // describes source band 2 and output band 1 describes source band 0.
    FieldInfo* src = nullptr;
    FieldInfo* dst = nullptr;
    KX_CHECK(api->GetFieldInfo(sourceInfoId, sourceField, &src));
    KX_CHECK(api->GetFieldInfo(destinationInfoId, destinationField, &dst));
    *dst = *src;
    // A field with a class table gets at most one band, the first in the list; an empty list still
    // gives none. Continuous and image fields take the whole list.
    const bool classLike = IsClassLike(src->fieldType);
    const uint32_t count = classLike ? std::min<uint32_t>(1, static_cast<uint32_t>(bands.size()))
                                     : static_cast<uint32_t>(bands.size());
    // The driver is asked only when more than one band would be written, so a single band never
    // needs the capability.
    if (count > 1 && !DriverHasCapability(api, driver, false))
        VORT_THROW(ProcessingResult::SeveralBandsUnsupported);
    // The whole-record copy above carried over the source's settings. The band count has to be set
    // to the chosen number before the destination bands are fetched by index below.
    KX_CHECK(api->SetBandCount(destinationInfoId, destinationField, count));
    for (uint32_t i = 0; i < count; ++i)
    {
        BandInfo* sb = nullptr;
        BandInfo* db = nullptr;
        KX_CHECK(api->GetBandInfo(sourceInfoId, sourceField, bands[i], &sb));
        KX_CHECK(api->GetBandInfo(destinationInfoId, destinationField, i, &db));
        *db = *sb;
    }
    if (classLike)
        KX_CHECK(CopyFieldTableDefinitionForDriver(api, sourceInfoId, destinationInfoId, driver, sourceField,
                                                   destinationField));
    return 0;
}

int ProcessFieldBandFilter(const RasterOpsPtr& api, const char16_t* outputPath, const char16_t* driver,
                           uint32_t sourceRasterId, uint32_t sourceInfoId, uint32_t* destinationInfoId,
                           FieldBandFilter& filter, uint32_t* outputFieldCount,
                           std::vector<SelectedFieldBands>* selection, FieldPredicate predicate)
{
    // Builds the output description in one of two ways: AllFields walks every source field, while
    // the other modes take filter.fieldIndex alone. The new description is returned in
    // *destinationInfoId for the caller to release. selection, when given, records which source
    // bands belong to each output field.
    RasterInfo* source = nullptr;
    KX_CHECK(api->GetRasterInfo(sourceInfoId, &source));
    RasterInfo* destination = nullptr;
    if (filter.mode == FieldBandFilterMode::AllFields)
    {
        // With a selection list the description is built field by field, so that fields can be
        // dropped and the mapping recorded. Without one it is taken whole from the raster, and the
        // predicate is not consulted.
        if (selection)
        {
            KX_CHECK(api->CreateEmptyRasterInfo(destinationInfoId));
            KX_CHECK(api->GetRasterInfo(*destinationInfoId, &destination));
            *destination = *source;
            uint32_t fieldCount = 0;
            KX_CHECK(api->GetRasterFieldCount(sourceRasterId, &fieldCount));
            // f counts source fields and d counts output fields. If the predicate rejects field 1
            // of three, source fields 0 and 2 become output fields 0 and 1, without a gap.
            uint32_t d = 0;
            for (uint32_t f = 0; f < fieldCount; ++f)
            {
                FieldInfo* field = nullptr;
                KX_CHECK(api->GetFieldInfo(sourceInfoId, f, &field));
                if (predicate && !predicate(field->fieldType))
                    continue;
                // The field count grows by one before each copy, because CreateRasterInfoForField
                // needs its destination field to exist.
                KX_CHECK(api->SetFieldCount(*destinationInfoId, d + 1));
                SelectedFieldBands entry;
                entry.fieldIndex = f;
                // A continuous field lists all its bands; any other type is represented by band 0
                // alone.
                if (field->fieldType == RasterFieldContinuous)
                {
                    uint32_t n = 0;
                    KX_CHECK(api->GetRasterBandCount(sourceRasterId, f, &n));
                    for (uint32_t b = 0; b < n; ++b)
                        entry.bandIndices.push_back(b);
                }
                else
                    entry.bandIndices.push_back(0);
                selection->push_back(entry);
                // The exception is thrown again with the same code but this place as its location.
                try
                {
                    CreateRasterInfoForField(api, driver, sourceInfoId, *destinationInfoId, f,
                                             entry.bandIndices, d);
                }
                catch (const CVORTException& e)
                {
                    VORT::System::ThrowException(e.code, VORT_ERROR_LOCATION());
                }
                ++d;
            }
        }
        else
        {
            KX_CHECK(api->CreateRasterInfoFromRaster(sourceRasterId, destinationInfoId, 0));
            KX_CHECK(api->GetRasterInfo(*destinationInfoId, &destination));
        }
        uint32_t count = 0;
        api->GetFieldCount(*destinationInfoId, &count);
        *outputFieldCount = count;
        // Tested after the predicate has run, so a driver limited to one field still accepts a
        // larger source when only one field remains.
        if (count > 1 && !DriverHasCapability(api, driver, true))
            VORT_THROW(ProcessingResult::SeveralFieldsUnsupported);
    }
    else
    {
        // n is the limit that the band indices below are checked against.
        uint32_t n = 0;
        KX_CHECK(api->GetBandCount(sourceInfoId, filter.fieldIndex, &n));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(sourceInfoId, filter.fieldIndex, &field));
        if (field->fieldType != RasterFieldContinuous)
        {
            // A field of classes or colours always keeps all its bands.
            filter.mode = FieldBandFilterMode::AllBands;
            // filter is the caller's own object, so the changed mode and count remain visible
            // after the return.
            filter.bandCount = 0;
        }
        // A rejected field returns 0 before a description is made, leaving *destinationInfoId and
        // *outputFieldCount as they were. The caller can recognise this only by values it set
        // beforehand.
        if (predicate && !predicate(field->fieldType))
            return 0;
        std::vector<uint32_t> bands;
        switch (filter.mode)
        {
        case FieldBandFilterMode::SingleBand:
            if (!filter.bandIndices)
                VORT_THROW(RESULT_NULL_ARGUMENT);
            if (filter.bandIndices[0] >= n)
                VORT_THROW(ProcessingResult::BandIndexOutOfRange);
            bands.push_back(filter.bandIndices[0]);
            break;
        case FieldBandFilterMode::BandList:
            if (!filter.bandIndices)
                VORT_THROW(RESULT_NULL_ARGUMENT);
            // A list longer than the field's band count is refused before its entries are read.
            // Repeats within that length are allowed: {1, 1} passes for a field with two bands.
            if (filter.bandCount > n)
                VORT_THROW(ProcessingResult::BandIndexOutOfRange);
            for (uint32_t i = 0; i < filter.bandCount; ++i)
            {
                if (filter.bandIndices[i] >= n)
                    VORT_THROW(ProcessingResult::BandIndexOutOfRange);
                bands.push_back(filter.bandIndices[i]);
            }
            break;
        case FieldBandFilterMode::AllBands:
            for (uint32_t b = 0; b < n; ++b)
                bands.push_back(b);
            break;
        default:
            break;
        }
        *outputFieldCount = 1;
        KX_CHECK(api->CreateEmptyRasterInfo(destinationInfoId));
        api->SetFieldCount(*destinationInfoId, 1);
        KX_CHECK(api->GetRasterInfo(*destinationInfoId, &destination));
        *destination = *source;
        // As in the other branch, a failure keeps its code and takes this place as its location.
        try
        {
            CreateRasterInfoForField(api, driver, sourceInfoId, *destinationInfoId, filter.fieldIndex, bands,
                                     0);
        }
        catch (const CVORTException& e)
        {
            VORT::System::ThrowException(e.code, VORT_ERROR_LOCATION());
        }
        if (selection)
            selection->push_back(SelectedFieldBands{filter.fieldIndex, bands});
    }
    // The destination began as a copy of the source description, title included, so the title is
    // replaced last with one from the output path.
    SetRasterTitleFromPath(destination, outputPath);
    return 0;
}

int ProcessFieldBandFilter(const RasterOpsPtr& api, uint32_t rasterId, uint32_t infoId,
                           const FieldBandFilter& filter, std::vector<SelectedFieldBands>& selection)
{
    // This form only fills the selection and makes no description. Entries are added after any
    // already present. A field that is not continuous is skipped without an error, so the list may
    // stay empty although the result is 0.
    uint32_t fieldCount = 0;
    KX_CHECK(api->GetRasterFieldCount(rasterId, &fieldCount));
    int32_t type = RasterFieldContinuous;
    const bool oneField = filter.mode == FieldBandFilterMode::SingleBand ||
                          filter.mode == FieldBandFilterMode::BandList ||
                          filter.mode == FieldBandFilterMode::AllBands;
    uint32_t n = 0;
    if (oneField)
    {
        // The field index is checked before anything is looked up with it. The AllFields and
        // default cases do not use filter.fieldIndex, so they skip this.
        if (filter.fieldIndex >= fieldCount)
            VORT_THROW(RESULT_INVALID_FIELD_INDEX);
        KX_CHECK(api->GetRasterFieldType(rasterId, filter.fieldIndex, &type));
        api->GetBandCount(infoId, filter.fieldIndex, &n);
    }
    switch (filter.mode)
    {
    case FieldBandFilterMode::SingleBand:
        if (!filter.bandIndices)
            VORT_THROW(RESULT_NULL_ARGUMENT);
        // The band is checked before the field type, so a bad index is an error even for a field
        // that would be skipped. The list case below tests the type first.
        if (filter.bandIndices[0] >= n)
            VORT_THROW(RESULT_INVALID_BAND_INDEX);
        if (type == RasterFieldContinuous)
            selection.push_back(SelectedFieldBands{filter.fieldIndex, {filter.bandIndices[0]}});
        break;
    case FieldBandFilterMode::BandList:
    {
        if (!filter.bandIndices)
            VORT_THROW(RESULT_NULL_ARGUMENT);
        if (type != RasterFieldContinuous)
            break;
        // The entry is completed before it is added, so a bad index in the middle of the list
        // leaves the selection unchanged.
        SelectedFieldBands entry{filter.fieldIndex, {}};
        for (uint32_t i = 0; i < filter.bandCount; ++i)
        {
            // A listed band the field does not have would be read out of range later.
            if (filter.bandIndices[i] >= n)
                VORT_THROW(RESULT_INVALID_ARGUMENT);
            entry.bandIndices.push_back(filter.bandIndices[i]);
        }
        selection.push_back(entry);
        break;
    }
    case FieldBandFilterMode::AllBands:
        if (type == RasterFieldContinuous)
        {
            SelectedFieldBands entry{filter.fieldIndex, {}};
            for (uint32_t b = 0; b < n; ++b)
                entry.bandIndices.push_back(b);
            selection.push_back(entry);
        }
        break;
    case FieldBandFilterMode::AllFields:
        // Field types come from the raster and band counts from the description, so rasterId and
        // infoId must belong to the same raster.
        for (uint32_t f = 0; f < fieldCount; ++f)
        {
            KX_CHECK(api->GetRasterFieldType(rasterId, f, &type));
            if (type != RasterFieldContinuous)
                continue;
            uint32_t bands = 0;
            api->GetBandCount(infoId, f, &bands);
            SelectedFieldBands entry{f, {}};
            for (uint32_t b = 0; b < bands; ++b)
                entry.bandIndices.push_back(b);
            selection.push_back(entry);
        }
        break;
    default:
        // Any other mode selects band 0 of field 0, without looking at the field's type.
        selection.push_back(SelectedFieldBands{0, {0}});
        break;
    }
    return 0;
}

int SetFieldCompression(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                        const RasterCompressionOptions& options)
{
    // Fetching the field is the only step that can fail here, and its code is returned rather than
    // thrown. Explicit options win; otherwise the codec and level come from the processing
    // preferences.
    FieldInfo* info = nullptr;
    if (const int r = api->GetFieldInfo(infoId, field, &info))
        return r;
    // These values remain when the preferences are used and the field type belongs to neither
    // group below.
    int32_t codec = -1, level = 0;
    if (options.explicitCompression)
    {
        codec = options.compressionCodec;
        level = options.compressionLevel;
    }
    else
    {
        RasterProcessingPrefs prefs;
        GetRasterProcessingPrefs(prefs);
        // Classified fields share the data settings with continuous ones, while palette images
        // share the image settings, although both of them carry class tables.
        if (info->fieldType == RasterFieldClassified || info->fieldType == RasterFieldContinuous)
        {
            codec = prefs.dataCodec;
            level = prefs.dataLevel;
        }
        else if (info->fieldType == RasterFieldImage || info->fieldType == RasterFieldImagePalette)
        {
            codec = prefs.imageCodec;
            level = prefs.imageLevel;
        }
    }
    info->compressionCodec = codec;
    info->compressionLevel = level;
    info->compressionState = 1;
    return 0;
}

int ApplyFieldOptions(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                      const RasterCompressionOptions& options, uint32_t dataType, uint32_t secondaryDataType)
{
    // Compression belongs to the field and is set once; the options below are set on each band.
    int result = SetFieldCompression(api, infoId, field, options);
    uint32_t bands = 0;
    result = api->GetBandCount(infoId, field, &bands);
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        result = api->GetBandInfo(infoId, field, b, &band);
        // The loop stops at the first band that cannot be fetched. Bands before it keep their new
        // settings, and the code is returned.
        if (result != 0)
            break;
        band->bandOption = options.bandOption;
        band->bandOptionState = 1;
        // The value 1 leaves the band's data type as it is; any other value is stored together
        // with its state. The secondary type follows the same rule.
        if (dataType != 1)
        {
            band->dataType = dataType;
            band->dataTypeState = 2;
        }
        if (secondaryDataType != 1)
        {
            band->secondaryDataType = secondaryDataType;
            band->secondaryDataTypeState = 2;
        }
    }
    return result;
}

// ---- tiles --------------------------------------------------------------------------------------

int GetBlockItrParams(uint32_t rasterId, uint32_t* width, uint32_t* height, const RasterOpsPtr& api)
{
    uint32_t infoId = kNoId;
    // Both block sizes are read from a temporary description, which must be released before
    // leaving, also when its record cannot be fetched. Each size falls back to 1024 on its own
    // when the raster gives 0.
    KX_CHECK(api->CreateRasterInfoFromRaster(rasterId, &infoId, 0));
    RasterInfo* info = nullptr;
    const int r = api->GetRasterInfo(infoId, &info);
    if (r != 0)
    {
        api->ReleaseInfo(infoId);
        VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
    }
    *width = info->blockWidth ? info->blockWidth : 1024;
    *height = info->blockHeight ? info->blockHeight : 1024;
    KX_CHECK(api->ReleaseInfo(infoId));
    return 0;
}

// Walks all random-access tiles over the full event range. A result of 0 can mean either no tiles
// or an iterator that did not open.
uint64_t GetRandomTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field)
{
    uint32_t it = kNoId;
    if (api->OpenRandomTileIterator(rasterId, &it, field, INT64_MIN, INT64_MAX, 0) != 0)
        return 0;
    uint64_t count = 0;
    while (api->NextRandomTile(it) == 0)
        ++count;
    api->ReleaseRandomTileIterator(it);
    return count;
}

// Opens every source, copies the first source's class records if it has any, then moves tiles
// until all iterators are used up. Exceptions raised in that work are turned into the returned
// code, so callers must test the result.
uint32_t CopyRasterData(const RasterOpsPtr& api, uint32_t sourceCount, const RasterBandSource* sources,
                        uint32_t writerId, uint32_t outputRasterId, uint32_t, uint32_t outputField, uint32_t,
                        uint32_t, const char16_t* driver, int32_t trackerId)
{
    // trackerId may be replaced here, and the OpenRaster calls below have to use the new value.
    // That is why the tracker is fetched first.
    VORT::User::CProcessTracker* tracker = GetTaskTracker(trackerId, api);
    std::vector<uint32_t> rasters(sourceCount, kNoId), infos(sourceCount, kNoId);
    std::vector<KXSeqReadIterator> iterators(sourceCount);
    uint32_t result = 0;
    try
    {
        for (uint32_t i = 0; i < sourceCount; ++i)
        {
            KX_CHECK(api->OpenRaster(sources[i].path, &rasters[i], 1, trackerId));
            KX_CHECK(iterators[i].Open(api, rasters[i], sources[i].fieldIndex));
        }
        // Each band moves in its own source's data type (an image as packed colour), so that no
        // source is squeezed through the first one's type.
        std::vector<uint32_t> dataTypes(sourceCount, 32);
        // Image fields keep the preset 32; for other types the band's own data type replaces it.
        // The same value is used for reading and writing, so the buffer is described as it was
        // read.
        for (uint32_t k = 0; k < sourceCount; ++k)
        {
            int32_t type = RasterFieldContinuous;
            api->GetRasterFieldType(rasters[k], sources[k].fieldIndex, &type);
            if (type != RasterFieldImage)
                api->GetRasterBandDataType(rasters[k], sources[k].fieldIndex, sources[k].bandIndex,
                                           &dataTypes[k]);
        }
        int32_t fieldType = RasterFieldContinuous;
        if (sourceCount > 0)
        {
            api->GetRasterFieldType(rasters[0], sources[0].fieldIndex, &fieldType);
            if (IsClassLike(fieldType))
            {
                KX_CHECK(api->CreateRasterInfoFromRaster(rasters[0], &infos[0], 0));
                KX_CHECK(CopyFieldTableRecordsForDriver(api, rasters[0], outputRasterId, infos[0], 0, driver,
                                                        sources[0].fieldIndex, outputField));
            }
        }
        for (;;)
        {
            std::vector<bool> active(sourceCount);
            bool any = false;
            // Every iterator is advanced, even after one has already reported a tile. Stopping at
            // the first success would leave the later sources behind.
            for (uint32_t k = 0; k < sourceCount; ++k)
                any |= (active[k] = api->NextSeqReadTile(iterators[k].iteratorId) == 0);
            if (!any)
                break;
            for (uint32_t k = 0; k < sourceCount; ++k)
            {
                if (!active[k])
                    continue;
                uint32_t tw = 0, th = 0;
                int64_t tc = 0, tr = 0;
                // Size and index are asked for each tile rather than kept, since both belong to
                // the tile the iterator now stands on.
                KX_CHECK(api->GetSeqReadTileSize(iterators[k].iteratorId, &tw, &th));
                KX_CHECK(api->GetSeqReadTileIndex(iterators[k].iteratorId, &tc, &tr));
                // A tile that could not be read is never written from an old or empty buffer.
                if (!iterators[k].ReadTile(dataTypes[k], sources[k].bandIndex))
                    VORT::System::ThrowException(iterators[k].lastResult ? iterators[k].lastResult
                                                                         : FrameworkResult::TileReadFailed,
                                                 VORT_ERROR_LOCATION());
                int64_t oc = 0, orow = 0;
                // Without a mapped position the tile would land in the wrong place.
                KX_CHECK(api->ConvertCell(rasters[k], sources[k].fieldIndex, outputRasterId, outputField,
                                          static_cast<int64_t>(tw) * tc, static_cast<int64_t>(th) * tr, &oc,
                                          &orow));
                // The source's position in the list, k, is what tells the writer where the block
                // belongs, so the order of sources matters.
                KX_CHECK(api->WriteBlock(writerId, k, oc, orow, tw, th, iterators[k].data,
                                         iterators[k].validity, dataTypes[k]));
                if (tracker && !tracker->CanContinue())
                    VORT_THROW(RESULT_CANCELLED);
            }
        }
    }
    catch (const CVORTException& e)
    {
        // The exception ends here: its code becomes the return value and its message goes to the
        // tracker.
        result = static_cast<uint32_t>(e.code);
        if (tracker)
            tracker->Post(1032, RasterGetMsg(e.code), 0);
    }
    catch (...)
    {
        result = RESULT_UNEXPECTED_ERROR;
        if (tracker)
        {
            tracker->Post(1032, RasterGetMsg(RESULT_UNEXPECTED_ERROR), 0);
            tracker->PostMessage(66568, RESULT_UNEXPECTED_ERROR, std::u16string(), VORT_ERROR_LOCATION(), 0);
        }
    }
    // Iterators go before their rasters: the host may refuse to close a raster still iterated.
    for (auto& it : iterators)
        it.Close();
    for (uint32_t i = 0; i < sourceCount; ++i)
    {
        api->ReleaseInfo(infos[i]);
        api->CloseRaster(rasters[i], RasterCloseFlags::kInput, 0);
    }
    return result;
}

// ---- class tables -------------------------------------------------------------------------------

int CopyFieldTableDefinitionForDriver(const RasterOpsPtr& api, uint32_t sourceInfoId,
                                      uint32_t destinationInfoId, const char16_t* driver,
                                      uint32_t sourceField, uint32_t destinationField)
{
    // This driver gets no column definitions. The name must match exactly, including case; a null
    // driver takes the normal copy.
    if (driver && std::u16string_view(driver) == u"KX_Relievo_GRC")
        return 0;
    return CopyFieldTableDefinition(api, sourceInfoId, destinationInfoId, sourceField, destinationField);
}

// Copies class records cell by cell. Normally columns keep their positions and types. For one pair
// of source and output drivers, cells are instead sent to fixed output columns chosen by the
// column's kind. The first failure ends the copy, and records already written remain.
int CopyFieldTableRecordsForDriver(const RasterOpsPtr& api, uint32_t sourceRasterId,
                                   uint32_t destinationRasterId, uint32_t sourceInfoId, uint32_t,
                                   const char16_t* driver, uint32_t sourceField, uint32_t destinationField)
{
    uint32_t columns = 0, records = 0;
    if (api->GetClassTableColumnCount(sourceRasterId, sourceField, &columns) != 0 ||
        api->GetClassTableRecordCount(sourceRasterId, sourceField, &records) != 0)
        return RESULT_CLASS_TABLE_READ_FAILED;
    // The output table is given its number of records before any cell is written, because cells
    // are addressed by record number.
    if (api->SetClassTableRecordCount(destinationRasterId, destinationField, records) != 0)
        return RESULT_CLASS_TABLE_WRITE_FAILED;
    RasterInfo* info = nullptr;
    if (api->GetRasterInfo(sourceInfoId, &info) != 0 || !info)
        return RESULT_CLASS_TABLE_READ_FAILED;
    // Conversion needs both drivers to match. The source name is read with a length limit because
    // it may fill its array without a closing zero.
    const bool convert =
        driver && std::u16string_view(driver) == u"KX_Relievo_GRC" &&
        std::string_view(info->driverName, strnlen(info->driverName, kDriverNameLength)) == "KX_MRR";
    for (uint32_t r = 0; r < records; ++r)
    {
        for (uint32_t c = 0; c < columns; ++c)
        {
            uint32_t kind = 0;
            if (convert && api->GetClassTableColumnKind(sourceRasterId, sourceField, c, &kind) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            void* value = nullptr;
            uint32_t type = 0, size = 0;
            if (api->ReadClassTableCell(sourceRasterId, sourceField, c, r, &value, &type, &size) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            uint32_t result = 0;
            // Once a write has failed, later calls do nothing, so the first error is kept. This
            // lets the colour case below issue three writes without testing each one.
            auto write = [&](uint32_t column, const void* v, uint32_t t, uint32_t s)
            {
                if (result == 0 &&
                    api->WriteClassTableCell(destinationRasterId, destinationField, column, r, v, t, s) != 0)
                    result = RESULT_CLASS_TABLE_WRITE_FAILED;
            };
            if (!convert)
                write(c, value, type, size);
            else
            {
                const auto* bytes = static_cast<const uint8_t*>(value);
                switch (kind)
                {
                case ClassTableColumnValue:
                case ClassTableColumnOtherData:
                    // Only types 30 to 39 are accepted. The value column goes to output column 0
                    // and the other-data column to output column 1.
                    if (type >= 30 && type <= 39)
                        write(kind == ClassTableColumnValue ? 0 : 1, value, type, size);
                    else
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                    break;
                case ClassTableColumnPackedColour:
                {
                    // Three bytes are read below, so a smaller cell is refused first, as is any
                    // type other than the four listed.
                    if (type < 100 || size < 3 || !(type == 109 || type == 110 || type == 111 || type == 112))
                    {
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                        break;
                    }
                    // Types 109 and 110 put red first, 111 and 112 put it last. Bytes 10, 20, 30
                    // give red 10 and blue 30 in the first case, red 30 and blue 10 in the second;
                    // green is 20 in both.
                    const bool rgbOrder = type == 109 || type == 110;
                    const uint8_t red = rgbOrder ? bytes[0] : bytes[2];
                    const uint8_t green = bytes[1];
                    const uint8_t blue = rgbOrder ? bytes[2] : bytes[0];
                    // One packed cell becomes three one-byte cells in columns 2, 3 and 4, each
                    // with its own type number.
                    write(2, &red, 100, 1);
                    write(3, &green, 101, 1);
                    write(4, &blue, 102, 1);
                    break;
                }
                case ClassTableColumnLabel:
                {
                    if (type != 80 && type != 82)
                    {
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                        break;
                    }
                    // The text ends at its first zero byte or at the end of the host's buffer,
                    // whichever comes first; the copy gets its own terminator.
                    const size_t length = value ? strnlen(static_cast<const char*>(value), size) : 0;
                    std::string text(static_cast<const char*>(value), length);
                    // The size includes the closing zero, so a four-letter label is written with
                    // size 5. The cell's original type is kept.
                    write(6, text.c_str(), type, static_cast<uint32_t>(length + 1));
                    break;
                }
                case ClassTableColumnRed:
                case ClassTableColumnGreen:
                case ClassTableColumnBlue:
                    if ((type >= 100 && type <= 104) || (type >= 113 && type <= 121))
                        write(kind - ClassTableColumnRed + 2, value, type, size);
                    else
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                    break;
                default:
                    break;
                }
            }
            // The buffer is freed before the result is acted on, so a failed write does not leave
            // it behind. A failed release is reported only if nothing went wrong earlier.
            if (api->FreeBuffer(value) != 0 && result == 0)
                result = ProcessingResult::ClassTableBufferRelease;
            if (result != 0)
                return static_cast<int>(result);
        }
    }
    return 0;
}

// ---- geometry -----------------------------------------------------------------------------------

int WorldRectToCellWindow(double x1, double y1, double x2, double y2, uint32_t rasterId,
                          const RasterOpsPtr& api, int64_t* firstColumn, int64_t* firstRow,
                          int64_t* endColumn, int64_t* endRow, uint32_t field)
{
    // Turns a world rectangle into a range of cells in three steps: convert, clip to the field's
    // cell extent, then clip to its grid and convert back. The first point must map to the lower
    // column and row; the points are not swapped. Outputs are written only on success.
    double ca = 0, ra = 0, cb = 0, rb = 0;
    api->WorldToCell(rasterId, field, 0, x1, y1, &ca, &ra);
    api->WorldToCell(rasterId, field, 0, x2, y2, &cb, &rb);
    // Rounding outwards keeps partly covered cells. Columns 2.3 to 5.1 become 2 and 6, and since
    // the end is exclusive this covers cells 2 to 5.
    int64_t c0 = static_cast<int64_t>(std::floor(ca)), r0 = static_cast<int64_t>(std::floor(ra));
    int64_t c1 = static_cast<int64_t>(std::ceil(cb)), r1 = static_cast<int64_t>(std::ceil(rb));
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    int64_t ec0 = 0, er0 = 0, ec1 = 0, er1 = 0;
    api->GetCellExtent(rasterId, field, 0, &ec0, &er0, &ec1, &er1);
    c0 = std::max(c0, ec0);
    r0 = std::max(r0, er0);
    c1 = std::min(c1, ec1);
    r1 = std::min(r1, er1);
    // Tested again because clipping turns a rectangle wholly outside the field into a reversed or
    // empty range.
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    // The range is restated in grid cells, held within the grid, and converted back. The final
    // bounds are therefore those the grid conversion returns, which is why emptiness is tested
    // once more at the end.
    int64_t g0c = 0, g0r = 0, g1c = 0, g1r = 0;
    api->CellToGridCell(rasterId, field, 0, c0, r0, &g0c, &g0r);
    api->CellToGridCell(rasterId, field, 0, c1, r1, &g1c, &g1r);
    int64_t gc0 = 0, gr0 = 0, gc1 = 0, gr1 = 0;
    api->GetGridExtent(rasterId, field, 0, &gc0, &gr0, &gc1, &gr1);
    g0c = std::max(g0c, gc0);
    g0r = std::max(g0r, gr0);
    g1c = std::min(g1c, gc1);
    g1r = std::min(g1r, gr1);
    api->GridCellToCell(rasterId, field, 0, g0c, g0r, &c0, &r0);
    api->GridCellToCell(rasterId, field, 0, g1c, g1r, &c1, &r1);
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    *firstColumn = c0;
    *firstRow = r0;
    *endColumn = c1;
    *endRow = r1;
    return 0;
}

// Adds 16 points around the rectangle, four per side, to whatever the vectors already hold.
// Straight edges can bend under a projection, so corners alone could miss the true extent.
void DensifyRectangleEdges(std::vector<double>& xs, std::vector<double>& ys, double x1, double y1, double x2,
                           double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    // The walk goes from (x1, y1) to (x1, y2), (x2, y2), (x2, y1) and back towards the start,
    // which is not repeated. With x1 = 0 and x2 = 8, the second side has x values 0, 2, 4, 6
    // before the corner at 8.
    const double pts[16][2] = {{x1, y1}, {x1, y1 + 0.25 * dy}, {x1, y1 + 0.5 * dy}, {x1, y1 + 0.75 * dy},
                               {x1, y2}, {x1 + 0.25 * dx, y2}, {x1 + 0.5 * dx, y2}, {x1 + 0.75 * dx, y2},
                               {x2, y2}, {x2, y1 + 0.75 * dy}, {x2, y1 + 0.5 * dy}, {x2, y1 + 0.25 * dy},
                               {x2, y1}, {x1 + 0.75 * dx, y1}, {x1 + 0.5 * dx, y1}, {x1 + 0.25 * dx, y1}};
    for (const auto& p : pts)
    {
        xs.push_back(p[0]);
        ys.push_back(p[1]);
    }
}

namespace
{
// Within 10 % of the original, with a small absolute slack so that a zero coordinate or side
// tolerates the rounding of a transform there and back.
bool WithinTenPercent(double changed, double original)
{
    // For an original of 200, values from 180 to 220 pass. A result that is infinite or not a
    // number fails.
    return std::isfinite(changed) &&
           std::fabs(changed - original) <= std::max(std::fabs(0.1 * original), kTransformAbsoluteTolerance);
}
} // namespace

// Sends two opposite corners through a and then b, so b has to lead back to where a started. Only
// width and height are compared; a shift of the whole rectangle is not noticed.
bool IsTransformExtentConsistent(VORT::Algorithm::CCS_Transform& a, VORT::Algorithm::CCS_Transform& b,
                                 double x1, double y1, double x2, double y2)
{
    double xs[2] = {x1, x2};
    double ys[2] = {y1, y2};
    const double dx = x2 - x1, dy = y2 - y1;
    if (!a.TransformPoints(xs, ys, 2) || !b.TransformPoints(xs, ys, 2))
        return false;
    return WithinTenPercent(xs[1] - xs[0], dx) && WithinTenPercent(ys[1] - ys[0], dy);
}

// Sends one point to the target system and back and compares its position, returning 0 when both
// coordinates agree. The tolerance follows the size of the coordinate: x = 500000 may come back up
// to 50000 away.
int RoundTripTransform(const CoordSysDef& source, const CoordSysDef& target, double x, double y)
{
    VORT::Algorithm::CCS_TransformTarno there(&source, &target);
    VORT::Algorithm::CCS_TransformTarno back(&target, &source);
    // A transform that could not be built moves nothing: the point would come back unchanged
    // and the test would pass for systems that cannot meet.
    if (!there.valid || !back.valid)
        return RESULT_TRANSFORM_FAILED;
    double u = 0, v = 0, x2 = 0, y2 = 0;
    if (!there.TransformPoint(x, y, u, v) || !back.TransformPoint(u, v, x2, y2))
        return RESULT_TRANSFORM_FAILED;
    return WithinTenPercent(x2, x) && WithinTenPercent(y2, y) ? 0 : RESULT_TRANSFORM_FAILED;
}

namespace
{
// Scans no further than kRasterTextLength, because the clause may fill its array without a closing
// zero. The UTF-8 text is then cut to 255 bytes. A null info gives an empty clause.
std::string NarrowClause(const RasterInfo* info)
{
    if (!info)
        return std::string();
    size_t n = 0;
    while (n < kRasterTextLength && info->coordSysClause[n])
        ++n;
    std::string clause = VORT::StringUtils::WideToUtf8(std::u16string_view(info->coordSysClause, n));
    if (clause.size() > 255)
        clause.resize(255);
    return clause;
}
} // namespace

std::u16string GetCoordSysPrjText(const RasterInfo& info)
{
    // Without a clause the result is empty text, so a default definition is not formatted as if
    // the raster had a coordinate system.
    if (!info.coordSysClause[0])
        return std::u16string();
    CoordSysDef def;
    def.Parse(NarrowClause(&info), std::string());
    return VORT::StringUtils::Utf8ToWide(def.Format(true));
}

int32_t GetCoordSysUnits(const RasterInfo* info)
{
    CoordSysDef def;
    def.Parse(NarrowClause(info), std::string());
    // Units named by the parsed definition win. A code of -1 selects a fallback by projection: 64
    // when the projection code is 1, otherwise 7.
    if (def.units.code != -1)
        return def.units.code;
    return def.projection.info.code == 1 ? 64 : 7;
}

} // namespace ProcessingUtils

// Copies the table's name and columns, not its records; those are copied between rasters by
// CopyFieldTableRecords. Existing columns of the destination are dropped first.
int CopyFieldTableDefinition(RasterOpsPtr api, uint32_t sourceInfoId, uint32_t destinationInfoId,
                             uint32_t sourceField, uint32_t destinationField)
{
    FieldInfo* src = nullptr;
    FieldInfo* dst = nullptr;
    if (api->GetFieldInfo(sourceInfoId, sourceField, &src) != 0 ||
        api->GetFieldInfo(destinationInfoId, destinationField, &dst) != 0)
        return RESULT_FIELD_INFO_FAILED;
    api->ResetClassTable(destinationInfoId, destinationField);
    std::copy(std::begin(src->classTableName), std::end(src->classTableName), dst->classTableName);
    // The count is held to the size of the column array, so the copy below cannot run past its
    // end.
    const uint32_t n = std::min<uint32_t>(src->classTableColumnCount, kMaxClassTableColumns);
    // Copy the source definitions first: when both ids name one description, adding columns
    // changes the record being read.
    std::vector<ClassTableColumnDef> columns(src->classTableColumns, src->classTableColumns + n);
    for (const auto& column : columns)
        api->AddClassTableColumn(destinationInfoId, destinationField, column.kind, column.name,
                                 column.dataType, 0);
    return 0;
}

// Copies every cell to the same column and record of the output, whose columns must already be
// defined. *recordCount is 0 until the source count is read, and it keeps that count even if a
// later write fails.
int CopyFieldTableRecords(RasterOpsPtr api, uint32_t sourceRasterId, uint32_t destinationRasterId,
                          uint32_t sourceField, uint32_t destinationField, uint32_t* recordCount)
{
    *recordCount = 0;
    uint32_t columns = 0, destinationColumns = 0;
    if (api->GetClassTableColumnCount(sourceRasterId, sourceField, &columns) != 0 ||
        api->GetClassTableColumnCount(destinationRasterId, destinationField, &destinationColumns) != 0 ||
        api->GetClassTableRecordCount(sourceRasterId, sourceField, recordCount) != 0)
        return RESULT_CLASS_TABLE_READ_FAILED;
    if (api->SetClassTableRecordCount(destinationRasterId, destinationField, *recordCount) != 0)
        return RESULT_CLASS_TABLE_WRITE_FAILED;
    for (uint32_t r = 0; r < *recordCount; ++r)
        for (uint32_t c = 0; c < columns; ++c)
        {
            void* value = nullptr;
            uint32_t type = 0, size = 0;
            if (api->ReadClassTableCell(sourceRasterId, sourceField, c, r, &value, &type, &size) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            const int w =
                api->WriteClassTableCell(destinationRasterId, destinationField, c, r, value, type, size);
            // The buffer is freed before the write's result is tested, so both outcomes release
            // it.
            api->FreeBuffer(value);
            if (w != 0)
                return RESULT_CLASS_TABLE_WRITE_FAILED;
        }
    return 0;
}

// ---- sequential read iterator -------------------------------------------------------------------

KXSeqReadIterator::KXSeqReadIterator(KXSeqReadIterator&& other) noexcept
    : lastResult(other.lastResult), iteratorId(other.iteratorId), api(std::move(other.api)),
      level(other.level), data(other.data), validity(other.validity)
{
    // Ownership passes to the new object. Clearing the old one keeps the id and buffers from being
    // released twice.
    other.iteratorId = kNoId;
    other.data = nullptr;
    other.validity = nullptr;
}

// Has to come before ReadTile, which uses api without testing it. After a failed open api is still
// held, so Close remains valid and drops it.
int KXSeqReadIterator::Open(RasterOpsPtr newApi, uint32_t rasterId, uint32_t field)
{
    level = 0;
    firstEvent = INT64_MIN;
    lastEvent = INT64_MAX;
    api = std::move(newApi);
    lastResult = api->OpenSeqReadIterator(rasterId, &iteratorId, field, firstEvent, lastEvent, 0, false);
    return lastResult;
}

// Safe to repeat, since both pointers are cleared after being freed. Without an api there is
// nothing to free them with, so the call returns.
void KXSeqReadIterator::ReleaseBuffers()
{
    if (!api)
        return;
    if (data)
        api->FreeBuffer(data);
    if (validity)
        api->FreeBuffer(validity);
    data = nullptr;
    validity = nullptr;
}

// At most one tile is held at a time: the old buffers are freed before the host supplies new ones.
// A caller that needs the data longer has to copy it.
bool KXSeqReadIterator::ReadTile(uint32_t dataType, uint32_t band)
{
    ReleaseBuffers();
    lastResult = api->ReadSeqTile(iteratorId, &data, &validity, dataType, band);
    if (lastResult != 0)
    {
        // A failed read may have filled one of the two pointers, so both are released and cleared
        // before reporting it.
        ReleaseBuffers();
        return false;
    }
    return true;
}

// The order matters: buffers, then iterator, then api, since the first two are released through
// the last. A second call finds no api and returns, leaving lastResult unchanged.
void KXSeqReadIterator::Close()
{
    if (!api)
        return;
    ReleaseBuffers();
    if (iteratorId != kNoId)
        lastResult = api->ReleaseSeqReadIterator(iteratorId);
    iteratorId = kNoId;
    api.reset();
}

// Opens a separate iterator, steps it to the end and releases it. A failed open throws, so a
// result of 0 here means that the opened iterator gave no tile.
uint64_t KXSeqReadIterator::GetTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field)
{
    uint32_t it = kNoId;
    const int r = api->OpenSeqReadIterator(rasterId, &it, field, INT64_MIN, INT64_MAX, 0, false);
    if (r != 0)
        VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
    uint64_t count = 0;
    while (api->NextSeqReadTile(it) == 0)
        ++count;
    api->ReleaseSeqReadIterator(it);
    return count;
}
