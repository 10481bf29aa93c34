/*
 * Assembles one output raster whose fields are built from bands picked out of other raster files.
 * Run takes the steps in order: it opens the sources, compares their metadata, builds a
 * description and creates the raster from it, then copies the cells field by field. The steps
 * share `outputInfoId` and `outputRasterId`, so CreateDestinationRaster has to come before
 * CopyRasterData. Failures travel both as returned codes and as exceptions, and AsCode and ThrowIf
 * convert between the two. The field records are read through the constructor's pointer during the
 * whole run, so they must stay alive until it ends.
 */
#include "processing/combine/KXRasterCombine.h"

#include <algorithm>
#include <cstring>

#include "host/utility/RasterUtility.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace
{

// A description of a band source's file, released when it goes out of scope.
struct SourceDescription
{
    SourceDescription(const RasterOpsPtr& a, const CombineBandSource& source) : api(a)
    {
        KX_CHECK(api->CreateRasterInfoFromFile(source.path, &id, 0));
        // The codes are gathered in `r` instead of going through KX_CHECK, because the info now
        // exists and has to be released before anything is thrown. The field query is skipped
        // after a failed raster query, so `r` keeps the first failure.
        int r = api->GetRasterInfo(id, &raster);
        if (r == 0)
            r = api->GetFieldInfo(id, source.fieldIndex, &field);
        if (r != 0)
        {
            // The destructor does not run for a constructor that throws.
            api->ReleaseInfo(id);
            VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
        }
    }
    ~SourceDescription()
    {
        if (id != kNoId)
            api->ReleaseInfo(id);
    }
    // A copy would hold the same id and release it a second time.
    SourceDescription(const SourceDescription&) = delete;
    SourceDescription& operator=(const SourceDescription&) = delete;

    RasterOpsPtr api;
    uint32_t id = kNoId;
    // Both pointers are filled by the API for the info `id`, so read them only while this object
    // lives; text needed for longer is copied out, as the coordinate system clause is.
    RasterInfo* raster = nullptr;
    FieldInfo* field = nullptr;
};

// An unlisted type gives 0, which matches no capability bit and so counts as unsupported by
// whatever driver is asked.
uint32_t SupportedTypeBit(int32_t fieldType)
{
    switch (fieldType)
    {
    case RasterFieldClassified:
        return DriverCapability::Classified;
    case RasterFieldImage:
        return DriverCapability::Image;
    case RasterFieldImagePalette:
        return DriverCapability::ImagePalette;
    case RasterFieldContinuous:
        return DriverCapability::Continuous;
    }
    return 0;
}

// Lets a step mix returned codes with calls that throw: whichever way `f` fails, the caller gets a
// code. A CVORTException keeps its own code; anything else is translated while its handler is
// still active.
template <class F> uint32_t AsCode(F&& f)
{
    try
    {
        return f();
    }
    catch (const VORT::System::CVORTException& e)
    {
        return static_cast<uint32_t>(e.code);
    }
    catch (...)
    {
        return RunFrame::CodeOfCurrentException();
    }
}

// The reverse of AsCode: a non-zero code becomes an exception, which leaves Run's lambda at once,
// so later phases are skipped and the open source handles are destroyed on the way out.
void ThrowIf(uint32_t code)
{
    if (code)
        VORT::System::ThrowException(static_cast<int32_t>(code), VORT_ERROR_LOCATION());
}
} // namespace

CKXRasterCombine::CKXRasterCombine(uint32_t count, const CombineFieldSpec* specs, const char16_t* output,
                                   const char16_t* driver, std::shared_ptr<IRasterOpsFactory> f,
                                   const RasterOutputOptions& opts, int32_t tracker)
    : CRasterMultiInputProcessingTask(nullptr, 0, output, driver, u"CombineRaster", tracker, std::move(f),
                                      opts),
      fieldCount(count), fields(specs)
{
    // Its inputs are the bands of its field records, checked by ValidateCommonInputParameters.
    validation = TaskValidation{};
}

// The parameter is ignored; the checks use the task's own `api`.
unsigned CKXRasterCombine::ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>&)
{
    return ValidateInputs();
}

std::vector<const char16_t*> CKXRasterCombine::InputFiles() const
{
    // Asked before the records are checked: only the paths that end within their array.
    std::vector<const char16_t*> files;
    // Null `fields` or `bands` simply end the loops, as nothing has been validated yet. A path of
    // 255 characters plus its terminator is listed, one filling all 256 is not. A file that
    // supplies three bands is listed three times.
    for (uint32_t k = 0; fields && k < fieldCount; ++k)
        for (uint32_t j = 0; fields[k].bands && j < fields[k].bandCount; ++j)
        {
            const char16_t* path = fields[k].bands[j].path;
            if (std::find(path, path + 256, u'\0') != path + 256)
                files.push_back(path);
        }
    return files;
}

unsigned CKXRasterCombine::Run()
{
    // The four shares add up to 1 and line up with the phases below: matching 0.1, creating 0.05,
    // copying 0.45 and closing the output 0.4.
    return RunProtected(
        "KXRasterCombine", {0.1, 0.05, 0.45, 0.4},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            // The sources stay open until the output has landed, as every other operation's
            // inputs do: the host then refuses an output that would write a file of one (an ENVI
            // header over a source's header) as the same file, 20128.
            std::vector<HostHandles::CRasterHandle> sources;
            for (const char16_t* source : InputFiles())
            {
                // The handle joins the vector before the file is opened, so the vector already
                // owns whatever Out() receives. If a later source fails to open, those before it
                // are still released.
                sources.emplace_back(api);
                KX_CHECK(ProcessingUtils::OpenRaster(source, api, sources.back().Out(), trackerId, 1));
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40721));
                ThrowIf(MatchGeometryForEachField());
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40723));
            {
                ProcessStepScope scope(tracker);
                ThrowIf(CreateDestinationRaster());
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40722));
                ThrowIf(CopyRasterData(tracker));
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40724,
                                       FormatResourceMessage(40685, std::u16string(outputPath)));
            return 0;
        });
}

// Returns the code of the first check that fails. Counts and pointers are tested before they are
// used, so a count of 0 with null records is an invalid argument, not a null one.
uint32_t CKXRasterCombine::ValidateInputs()
{
    if (fieldCount == 0)
        return RESULT_INVALID_ARGUMENT;
    if (!fields)
        return RESULT_NULL_ARGUMENT;
    if (!driverName || !outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*driverName)
        return RESULT_INVALID_ARGUMENT;
    // The last argument selects the capability asked about: true for several fields, false for
    // several bands in the check below. One field of one band needs neither.
    if (fieldCount > 1 && !ProcessingUtils::DriverHasCapability(api, driverName, true))
        return ProcessingResult::SeveralFieldsUnsupported;
    std::vector<const char16_t*> sources;
    for (uint32_t k = 0; k < fieldCount; ++k)
    {
        const CombineFieldSpec& spec = fields[k];
        // What a group-form record must supply is not settled: refused until it is.
        if (spec.bandCount == 0)
            return RESULT_INVALID_ARGUMENT;
        if (spec.bandCount > 1 && !ProcessingUtils::DriverHasCapability(api, driverName, false))
            return ProcessingResult::SeveralBandsUnsupported;
        if (!spec.bands)
            return RESULT_NULL_ARGUMENT;
        for (uint32_t j = 0; j < spec.bandCount; ++j)
        {
            const char16_t* path = spec.bands[j].path;
            // The terminator must be found within the 256 characters before PathExists and the
            // output probe read the path as a string.
            if (!path[0] || std::find(path, path + 256, u'\0') == path + 256)
                return RESULT_INVALID_ARGUMENT;
            if (!ProcessingUtils::PathExists(path))
                return RESULT_FILE_NOT_FOUND;
            sources.push_back(path);
        }
    }
    // An empty output path is reported only after the sources have passed, so a missing source
    // file wins over it.
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    // No source may be the output, compared as files; nothing at the output is touched here.
    return ProcessingUtils::ProbeOutputPath(outputPath, sources, OutputKind::Raster, api);
}

// The coordinate system must agree across the whole raster, while type, cell size and origin must
// agree only within a field. Two fields with cells of 10 and 30 are accepted; two bands of one
// field with those sizes give CellSizesDiffer. Column and row counts are not compared, since
// CreateDestinationRaster takes the largest.
uint32_t CKXRasterCombine::MatchGeometryForEachField()
{
    return AsCode(
        [&]() -> uint32_t
        {
            DriverInfo driver;
            // The result of GetDriverInfo is not tested. If the call leaves the struct untouched,
            // the zeroed capabilities make the first field type come out as unsupported.
            std::memset(&driver, 0, sizeof driver);
            api->GetDriverInfo(VORT::StringUtils::WideToUtf8(driverName).substr(0, 256).c_str(), &driver);
            auto supported = [&](int32_t type)
            { return (driver.capabilities & SupportedTypeBit(type)) != 0; };
            std::u16string reference;
            for (uint32_t k = 0; k < fieldCount; ++k)
            {
                const CombineFieldSpec& spec = fields[k];
                const SourceDescription first(api, spec.bands[0]);
                const std::u16string clause(first.raster->coordSysClause);
                // The clauses are compared as exact text, so two spellings of one system count as
                // different.
                if (k == 0)
                    reference = clause;
                else if (clause != reference)
                    return ProcessingResult::CoordSysDiffer;
                if (!supported(first.field->fieldType))
                    return ProcessingResult::FieldTypeUnsupported;
                uint32_t bands = 0;
                KX_CHECK(api->GetBandCount(first.id, spec.bands[0].fieldIndex, &bands));
                // Band indexes start at 0: with 3 bands, 2 is the last one accepted. `bands` is
                // reused and refilled for each further source.
                if (spec.bands[0].bandIndex >= bands)
                    return RESULT_INVALID_BAND_INDEX;
                // A field of one band never enters this loop, which is how classified, image and
                // palette fields get through.
                for (uint32_t j = 1; j < spec.bandCount; ++j)
                {
                    const SourceDescription other(api, spec.bands[j]);
                    if (!supported(other.field->fieldType))
                        return ProcessingResult::FieldTypeUnsupported;
                    KX_CHECK(api->GetBandCount(other.id, spec.bands[j].fieldIndex, &bands));
                    if (spec.bands[j].bandIndex >= bands)
                        return RESULT_INVALID_BAND_INDEX;
                    if (std::u16string(other.raster->coordSysClause) != reference)
                        return ProcessingResult::CoordSysDiffer;
                    if (other.field->fieldType != first.field->fieldType)
                        return ProcessingResult::FieldTypesDiffer;
                    // The types are known to be equal here, so testing one covers both. Two
                    // classified sources end here, while a classified one stacked on a continuous
                    // one has already returned FieldTypesDiffer.
                    if (other.field->fieldType != RasterFieldContinuous)
                        return ProcessingResult::OnlyContinuousStacks;
                    // Equal cell sizes and origins put cell (c, r) of each band at the same
                    // position, so the bands can be stacked without resampling even when their
                    // extents differ.
                    if (!ProcessingUtils::AreRationalsEqual(other.field->cellSizeX, first.field->cellSizeX) ||
                        !ProcessingUtils::AreRationalsEqual(other.field->cellSizeY, first.field->cellSizeY))
                        return ProcessingResult::CellSizesDiffer;
                    if (!ProcessingUtils::AreRationalsEqual(other.field->originX, first.field->originX) ||
                        !ProcessingUtils::AreRationalsEqual(other.field->originY, first.field->originY))
                        return ProcessingResult::OriginsDiffer;
                }
            }
            return 0;
        });
}

// Works in three stages: measure the fields, fill the description behind `outputInfoId`, then
// create the raster from it. Failures leave as exceptions through KX_CHECK; the only value
// returned is 0.
uint32_t CKXRasterCombine::CreateDestinationRaster()
{
    // Each field takes its size from its own sources; the raster spans the largest.
    std::vector<int64_t> columns(fieldCount, 0), rows(fieldCount, 0);
    int64_t rasterColumns = 0, rasterRows = 0;
    for (uint32_t k = 0; k < fieldCount; ++k)
    {
        for (uint32_t j = 0; j < fields[k].bandCount; ++j)
        {
            const SourceDescription source(api, fields[k].bands[j]);
            // Width and height are maximised separately: sources of 100 x 80 and 120 x 60 give a
            // field of 120 x 80, larger than either.
            columns[k] = std::max(columns[k], source.field->columnCount);
            rows[k] = std::max(rows[k], source.field->rowCount);
        }
        rasterColumns = std::max(rasterColumns, columns[k]);
        rasterRows = std::max(rasterRows, rows[k]);
    }
    {
        // The raster's own origin and cell size come from the first band of field 0; the other
        // fields get theirs in the loop below.
        const SourceDescription first(api, fields[0].bands[0]);
        KX_CHECK(api->CreateRasterInfo(&outputInfoId, first.field->originX.value, first.field->originY.value,
                                       first.field->cellSizeX.value, first.field->cellSizeY.value,
                                       rasterColumns, rasterRows, first.raster->coordSysClause, fieldCount));
        // Every source shares the first one's system: the output says it as that file did (its
        // datum, shift and authority), not as the catalogue rebuilds the clause.
        RasterInfo* output = nullptr;
        KX_CHECK(api->GetRasterInfo(outputInfoId, &output));
        output->coordSysSource = first.raster->coordSysSource;
    }
    for (uint32_t k = 0; k < fieldCount; ++k)
    {
        const CombineFieldSpec& spec = fields[k];
        const SourceDescription first(api, spec.bands[0]);
        const FieldInfo& sourceField = *first.field;
        // A null name becomes Field1, Field2 and so on. If the name is still blank once the field
        // is defined, the source field's name is used instead.
        const std::u16string name =
            spec.name ? std::u16string(spec.name) : VORT::StringUtils::FormatW(u"Field%u", k + 1);
        KX_CHECK(
            api->DefineField(outputInfoId, k, sourceField.fieldType, name.c_str(), -1, 0, spec.bandCount));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, k, &field));
        if (!field->name[0])
            std::memcpy(field->name, sourceField.name, sizeof field->name);
        std::memcpy(field->longText, sourceField.longText, sizeof field->longText);
        field->originX = sourceField.originX;
        field->originY = sourceField.originY;
        field->cellSizeX = sourceField.cellSizeX;
        field->cellSizeY = sourceField.cellSizeY;
        field->nameState = field->longTextState = field->geometryState = field->sizeState = 2;
        field->flag = spec.fieldFlag;
        field->flagState = field->compressionState = 2;
        field->columnCount = columns[k];
        field->rowCount = rows[k];
        field->worldMinX = sourceField.originX.value;
        field->worldMinY = sourceField.originY.value;
        // Computed from the field's final size, because the source's own maximum would cover only
        // its own columns. With an origin of 500000 and 120 columns of 10, the maximum is 501200.
        field->worldMaxX =
            sourceField.originX.value + static_cast<double>(columns[k]) * sourceField.cellSizeX.value;
        field->worldMaxY =
            sourceField.originY.value + static_cast<double>(rows[k]) * sourceField.cellSizeY.value;
        // The first band's table is enough, because MatchGeometryForEachField refuses more than
        // one band for these two types.
        if (sourceField.fieldType == RasterFieldClassified ||
            sourceField.fieldType == RasterFieldImagePalette)
            KX_CHECK(ProcessingUtils::CopyFieldTableDefinitionForDriver(
                api, first.id, outputInfoId, driverName, spec.bands[0].fieldIndex, k));
        // Every band in its source's own data type; a refused definition fails the run.
        for (uint32_t j = 0; j < spec.bandCount; ++j)
        {
            const CombineBandSource& band = spec.bands[j];
            const SourceDescription source(api, band);
            BandInfo* sourceBand = nullptr;
            KX_CHECK(api->GetBandInfo(source.id, band.fieldIndex, band.bandIndex, &sourceBand));
            const std::u16string bandName =
                band.bandName ? std::u16string(band.bandName) : VORT::StringUtils::FormatW(u"Band%u", j + 1);
            KX_CHECK(api->DefineBand(outputInfoId, k, j, bandName.c_str(), sourceBand->dataType, false));
            BandInfo* target = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, k, j, &target));
            // The whole source record replaces the target's, so the flag and name that DefineBand
            // set are saved first and put back afterwards.
            const BandInfo copy = *sourceBand;
            const int32_t flag = target->flag;
            char16_t keptName[kRasterTextLength];
            std::memcpy(keptName, target->name, sizeof keptName);
            *target = copy;
            target->flag = flag;
            std::memcpy(target->name, keptName, sizeof keptName);
            target->nameState = 2;
            target->longTextState = target->unitState = target->dataTypeState =
                target->secondaryDataTypeState = target->perBandDefaultState = target->bandOptionState = 2;
        }
    }
    for (uint32_t k = 0; k < fieldCount; ++k)
    {
        // Declared inside the loop so that no setting carries over from one field to the next.
        // This has to happen before CreateRaster, which takes the finished description.
        RasterCompressionOptions compression;
        compression.explicitCompression = fields[k].explicitCompression;
        compression.compressionCodec = fields[k].compressionCodec;
        compression.compressionLevel = fields[k].compressionLevel;
        compression.bandOption = fields[k].fieldFlag;
        ProcessingUtils::SetFieldCompression(api, outputInfoId, k, compression);
    }
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, trackerId));
    // The description is read back from the created raster, so CopyRasterData works with what the
    // driver made rather than what was requested. Resetting the id in between keeps a released id
    // out of the member if that read fails.
    api->ReleaseInfo(outputInfoId);
    outputInfoId = kNoId;
    KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId, trackerId));
    return 0;
}

uint32_t CKXRasterCombine::CopyRasterData(VORT::User::CProcessTracker* tracker)
{
    for (uint32_t k = 0; k < fieldCount; ++k)
    {
        // Each field has its own writer, which is released at the end of the iteration, before the
        // next field's is opened.
        HostHandles::CBlockAccessorHandle writer(api);
        KX_CHECK(api->OpenBlockWriter(outputRasterId, writer.Out(), k, false));
        if (fieldCount > 1)
            RunFrame::PostInformation(tracker, FormatResourceMessage(40727, static_cast<int>(k)));
        const CombineFieldSpec& spec = fields[k];
        // Listed in the order in which CreateDestinationRaster defined the bands, so entry j
        // belongs to output band j.
        std::vector<ProcessingUtils::RasterBandSource> sources(spec.bandCount);
        for (uint32_t j = 0; j < spec.bandCount; ++j)
            sources[j] = {spec.bands[j].path, spec.bands[j].fieldIndex, spec.bands[j].bandIndex,
                          spec.bands[j].carried};
        ProcessingUtils::CopyRasterData(api, spec.bandCount, sources.data(), writer.Get(), outputRasterId,
                                        outputInfoId, k, 0, 0, driverName, trackerId);
        // Without a tracker there is neither progress nor a cancel check here. With 4 fields
        // progress goes 0.25, 0.5, 0.75, 1. A cancel is also noticed after the last field, in
        // which case the exception keeps Run from reaching the closing phase.
        if (tracker)
        {
            tracker->SetProgress(std::clamp(static_cast<double>(k + 1) / fieldCount, 0.0, 1.0), false);
            if (!tracker->CanContinue())
                VORT_THROW(RESULT_CANCELLED);
        }
    }
    return 0;
}
