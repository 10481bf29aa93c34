// Field and band selection and the destination descriptions made from it.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/ListedBands.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace ProcessingUtils
{

// ---- field and band selection -----------------------------------------------------------------

int CreateRasterInfoForField(const RasterOpsPtr& api, const char16_t* driver, uint32_t sourceInfoId,
                             uint32_t destinationInfoId, uint32_t sourceField,
                             const std::vector<uint32_t>& bands, uint32_t destinationField)
{
    // Copies the whole field description, then fills the bands one by one: destination band i
    // takes the description of source band bands[i], so a list of {2, 0} gives two bands with
    // source band 2 first. The destination field must already exist, which is why the callers set
    // the field count before calling.
    FieldInfo* src = nullptr;
    FieldInfo* dst = nullptr;
    KX_CHECK(api->GetFieldInfo(sourceInfoId, sourceField, &src));
    KX_CHECK(api->GetFieldInfo(destinationInfoId, destinationField, &dst));
    *dst = *src;
    // A class-like field gets one band at most, however many are listed; an empty list gives none.
    const bool classLike = IsClassLike(src->fieldType);
    const uint32_t count = classLike ? std::min<uint32_t>(1, static_cast<uint32_t>(bands.size()))
                                     : static_cast<uint32_t>(bands.size());
    // The last argument picks the capability asked about: false for several bands in a field, true
    // for several fields in a raster.
    if (count > 1 && !DriverHasCapability(api, driver, false))
        VORT_THROW(ProcessingResult::SeveralBandsUnsupported);
    // The band count is set before the loop, which fetches each destination band by its index in
    // order to fill it.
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

// Makes the destination description for the filter and reports the number of output fields and,
// when a selection is passed, the source bands behind each one. The filter is changed in place
// when its mode does not suit the field type. The new description is handed over through
// destinationInfoId and is the caller's to release.
int ProcessFieldBandFilter(const RasterOpsPtr& api, const char16_t* outputPath, const char16_t* driver,
                           uint32_t sourceRasterId, uint32_t sourceInfoId, uint32_t* destinationInfoId,
                           FieldBandFilter& filter, uint32_t* outputFieldCount,
                           std::vector<SelectedFieldBands>* selection, FieldPredicate predicate)
{
    RasterInfo* source = nullptr;
    KX_CHECK(api->GetRasterInfo(sourceInfoId, &source));
    RasterInfo* destination = nullptr;
    if (filter.mode == FieldBandFilterMode::AllFields)
    {
        // A caller that wants the selection gets a description built field by field, so that the
        // predicate can drop fields. Without a selection the raster's whole description is taken
        // at once and the predicate is not consulted.
        if (selection)
        {
            KX_CHECK(api->CreateEmptyRasterInfo(destinationInfoId));
            KX_CHECK(api->GetRasterInfo(*destinationInfoId, &destination));
            *destination = *source;
            uint32_t fieldCount = 0;
            KX_CHECK(api->GetRasterFieldCount(sourceRasterId, &fieldCount));
            // f walks the source fields and d the kept ones. With three fields of which field 1 is
            // rejected, source 0 goes to output 0 and source 2 to output 1. The selection gains
            // one entry for each step of d, so entries follow the order of the output fields.
            uint32_t d = 0;
            for (uint32_t f = 0; f < fieldCount; ++f)
            {
                FieldInfo* field = nullptr;
                KX_CHECK(api->GetFieldInfo(sourceInfoId, f, &field));
                if (predicate && !predicate(field->fieldType))
                    continue;
                KX_CHECK(api->SetFieldCount(*destinationInfoId, d + 1));
                SelectedFieldBands entry;
                entry.fieldIndex = f;
                // Only a continuous field lists all its bands; a field of another type is
                // represented by band 0 alone.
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
                // The exception is thrown again with its code unchanged and this place as its
                // location.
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
        // The count is read back from the description, so the same check serves both ways of
        // making it. It can only be done now, because the predicate may have reduced a raster of
        // many fields to one that the driver accepts.
        uint32_t count = 0;
        api->GetFieldCount(*destinationInfoId, &count);
        *outputFieldCount = count;
        if (count > 1 && !DriverHasCapability(api, driver, true))
            VORT_THROW(ProcessingResult::SeveralFieldsUnsupported);
    }
    else
    {
        // n is the number of bands in the source field and bounds every band index checked below.
        uint32_t n = 0;
        KX_CHECK(api->GetBandCount(sourceInfoId, filter.fieldIndex, &n));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(sourceInfoId, filter.fieldIndex, &field));
        if (field->fieldType != RasterFieldContinuous)
        {
            // A field of classes or colours always keeps all its bands.
            filter.mode = FieldBandFilterMode::AllBands;
            filter.bandCount = 0;
        }
        // A rejected field still returns 0, and does so before anything is created:
        // destinationInfoId, outputFieldCount and selection stay as the caller passed them.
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
            // The length is checked as well as each index, so {0, 0, 0} is refused for a field of
            // two bands, while {1, 1} passes and yields band 1 twice.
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
    // Both branches leave destination pointing at the new description, so the title is set there
    // and the source's description keeps its own.
    SetRasterTitleFromPath(destination, outputPath);
    return 0;
}

// Works out which continuous bands to process in an existing raster; it makes no description and
// leaves the filter alone. Entries are appended without clearing the selection. A field of another
// type is passed over silently, so a result of 0 can come with nothing added.
int ProcessFieldBandFilter(const RasterOpsPtr& api, uint32_t rasterId, uint32_t infoId,
                           const FieldBandFilter& filter, std::vector<SelectedFieldBands>& selection)
{
    uint32_t fieldCount = 0;
    KX_CHECK(api->GetRasterFieldCount(rasterId, &fieldCount));
    int32_t type = RasterFieldContinuous;
    // Only these modes use fieldIndex, so only they have it checked against the raster; for the
    // others n stays 0 and is not used.
    const bool oneField = filter.mode == FieldBandFilterMode::SingleBand ||
                          filter.mode == FieldBandFilterMode::BandList ||
                          filter.mode == FieldBandFilterMode::AllBands;
    uint32_t n = 0;
    if (oneField)
    {
        if (filter.fieldIndex >= fieldCount)
            VORT_THROW(RESULT_INVALID_FIELD_INDEX);
        KX_CHECK(api->GetRasterFieldType(rasterId, filter.fieldIndex, &type));
        api->GetBandCount(infoId, filter.fieldIndex, &n);
    }
    switch (filter.mode)
    {
    case FieldBandFilterMode::SingleBand:
        // The band is checked before the field type, so an index out of range is an error even
        // when the field would be passed over.
        if (!filter.bandIndices)
            VORT_THROW(RESULT_NULL_ARGUMENT);
        if (filter.bandIndices[0] >= n)
            VORT_THROW(RESULT_INVALID_BAND_INDEX);
        if (type == RasterFieldContinuous)
            selection.push_back(SelectedFieldBands{filter.fieldIndex, {filter.bandIndices[0]}});
        break;
    case FieldBandFilterMode::BandList:
    {
        if (!filter.bandIndices)
            VORT_THROW(RESULT_NULL_ARGUMENT);
        // Here the type is tested first, so the listed indices of a field that is not continuous
        // are not looked at.
        if (type != RasterFieldContinuous)
            break;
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
    // Field numbers are kept, not renumbered: a continuous field of three bands, a classified one
    // and a continuous one of one band give {0, {0, 1, 2}} and {2, {0}}.
    case FieldBandFilterMode::AllFields:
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
    // An unknown mode falls back to the first band of the first field.
    default:
        selection.push_back(SelectedFieldBands{0, {0}});
        break;
    }
    return 0;
}

// Fills in the codec, level and state of a field's description. Explicit options win over the
// processing settings, which are chosen by field type. A failed lookup is returned as a code, not
// thrown, and changes nothing.
int SetFieldCompression(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                        const RasterCompressionOptions& options)
{
    FieldInfo* info = nullptr;
    if (const int r = api->GetFieldInfo(infoId, field, &info))
        return r;
    // These values remain when the settings are used and the field type belongs to neither group
    // below.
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
    // A codec asked for is set explicitly: the host writes it or refuses the output. The settings'
    // choice is the library's own, which a format that writes in its own way may pass over.
    info->compressionState = options.explicitCompression ? kCompressionAsked : 1;
    return 0;
}

// Sets the compression of one field, then the band option and any requested data types on each of
// its bands. The loop stops at the first band whose description cannot be fetched and returns that
// code; bands before it keep their new values.
int ApplyFieldOptions(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                      const RasterCompressionOptions& options, uint32_t dataType, uint32_t secondaryDataType)
{
    int result = SetFieldCompression(api, infoId, field, options);
    uint32_t bands = 0;
    result = api->GetBandCount(infoId, field, &bands);
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        result = api->GetBandInfo(infoId, field, b, &band);
        if (result != 0)
            break;
        band->bandOption = options.bandOption;
        band->bandOptionState = 1;
        // A type of 1 means no change: the band keeps the type and state it has. The secondary
        // type below follows the same rule independently.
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

} // namespace ProcessingUtils

// Returns the listed bands in their given order with duplicates kept, or throws if one is not
// below fieldBandCount. The list's length is not compared with the field, so {0, 0, 0} passes here
// for a field of two bands.
std::vector<uint32_t> ProcessingUtils::ListedBands(const FieldBandFilter& filter, uint32_t fieldBandCount)
{
    // SingleBand reads just the first entry, whatever bandCount says; for other modes a count of
    // zero is refused like a missing list.
    const uint32_t count = filter.mode == FieldBandFilterMode::SingleBand ? 1 : filter.bandCount;
    if (!filter.bandIndices || count == 0)
        VORT_THROW(RESULT_NULL_ARGUMENT);
    std::vector<uint32_t> list;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (filter.bandIndices[k] >= fieldBandCount)
            VORT_THROW(RESULT_INVALID_BAND_INDEX);
        list.push_back(filter.bandIndices[k]);
    }
    return list;
}
