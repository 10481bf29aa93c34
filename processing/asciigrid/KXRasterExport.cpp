/*
 * Writes a window of raster cells, at one overview level, to a single text file. Run turns away a
 * missing output path and hands Body to RunProtected; Body throws on failure. Body first settles
 * what will be written: it reads the raster's fields into `fields`, checks the filter, level and
 * window against them, and copies the chosen fields into `written`. Only then does it create the
 * file, and it writes the header, then one run of cell lines per written field, and commits at the
 * end. Header and row jobs take their values from the same window and field list, so they must be
 * settled before the header goes out.
 */
#include "processing/asciigrid/KXRasterExport.h"

#include <sys/stat.h>

#include <climits>

#include "host/utility/RasterUtility.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/asciigrid/AsciiGridOutput.h"
#include "processing/asciigrid/AsciiGridRows.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;
using VORT::User::ProcessStepScope;

namespace
{
constexpr int32_t kFieldContinuous = RasterFieldContinuous;

// True for a character that cannot separate values. Tab is let through by its own test although it
// lies below 0x20; space (0x20), comma (0x2c) and semicolon (0x3b) pass every test, while 0x7f and
// all above it fail the last one.
bool IsBadDelimiter(char16_t d)
{
    return d == u'-' || d == u'.' || (d >= u'0' && d <= u'9') || (d < 0x20 && d != u'\t') || d >= 0x7f;
}
} // namespace

// The null value is turned into text once, here, so that the header and the null cells of every
// field carry exactly the same characters.
CKXRasterExport::CKXRasterExport(const char16_t* input, const char16_t* output, char16_t delim, int32_t prec,
                                 const FieldBandFilter* f, bool over, bool edge, double nullValue,
                                 int32_t lev, bool topLeft, bool xy, int64_t r0, int64_t r1, int64_t c0,
                                 int64_t c1, int32_t tracker, std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, output, u"ExportGrid", tracker, std::move(fac)), delimiter(delim),
      precision(prec), level(lev), overwrite(over), cellOriginEdge(edge), gridOriginTopLeft(topLeft),
      xyCoordinates(xy), firstRow(r0), lastRow(r1), firstColumn(c0), lastColumn(c1),
      nullText(AsciiGrid::FormatG15(nullValue))
{
    // A text grid needs no raster driver.
    validation = {.driver = false, .outputKind = OutputKind::File};
    // A null filter is accepted; `filter` then stays as its own construction left it.
    if (f)
        filter = *f;
}

// Returns its code instead of throwing it; Body throws what comes back. The delimiter is tested
// first, so a call with both a bad delimiter and a bad precision reports the delimiter.
uint32_t CKXRasterExport::ValidateDelimiter() const
{
    if (IsBadDelimiter(delimiter))
        return AsciiGrid::Codes::BadDelimiter;
    if (precision < 1 || precision > 16)
        return RESULT_INVALID_ARGUMENT;
    return 0;
}

unsigned CKXRasterExport::Run()
{
    // Tested before RunProtected because Body builds strings and a native path from this pointer.
    // A null and an empty path return different codes.
    if (!outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    // The two weights add up to 1. Body completes a phase once, right after opening the raster, so
    // the cell lines fall into the second, larger share.
    return RunProtected(
        "KXrasterExport", {0.05, 0.95}, [&](VORT::User::CProcessTracker* tracker) { return Body(tracker); },
        false, 40715);
}

uint32_t CKXRasterExport::Body(VORT::User::CProcessTracker* tracker)
{
    const CErrorLocation where(u"KXrasterExport", u"Run", __LINE__);
    struct stat st;
    // Looked up before the raster is opened, so a refused overwrite costs no reading. stat also
    // succeeds for a directory, which therefore counts as existing output.
    if (!overwrite && ::stat(VORT::File::ToNativePath(outputPath).c_str(), &st) == 0)
    {
        if (tracker)
            tracker->PostMessage(1032, RESULT_OUTPUT_EXISTS,
                                 FormatResourceMessage(40926, std::u16string(outputPath)), where,
                                 RESULT_OUTPUT_EXISTS);
        VORT_THROW(RESULT_OUTPUT_EXISTS);
    }
    if (const unsigned v = ValidateCommonInputParameters(api))
        VORT_THROW(v);
    if (const uint32_t v = ValidateDelimiter())
        VORT_THROW(v);
    {
        // The block keeps the step scope to the opening alone; the cell lines get a scope of their
        // own further down.
        ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
        KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, level == 0 ? 1 : 2));
        RunFrame::CompletePhase(tracker);
    }
    KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
    uint32_t fieldCount = 0;
    KX_CHECK(api->GetFieldCount(inputInfoId, &fieldCount));
    const bool allFields = filter.mode == FieldBandFilterMode::AllFields;
    // The test for zero fields has to come first: fieldCount - 1 is unsigned and would wrap to
    // 4294967295, letting every index through.
    if (!allFields && (fieldCount == 0 || filter.fieldIndex > fieldCount - 1))
        VORT_THROW(RESULT_INVALID_FIELD_INDEX);
    // When all fields are exported, field 0 stands for the raster: its levels, cell size, extent
    // and origin decide the window and the header.
    const uint32_t mainField = allFields ? 0 : filter.fieldIndex;
    if (fieldCount == 0)
        VORT_THROW(AsciiGrid::Codes::NotContinuous);

    // Every field with every band; the selected bands of the filter's field are checked.
    fields.clear();
    for (uint32_t i = 0; i < fieldCount; ++i)
    {
        FieldInfo* fi = nullptr;
        KX_CHECK(api->GetFieldInfo(inputInfoId, i, &fi));
        AsciiGrid::AsciiGridField f;
        f.name = fi->name;
        f.fieldType = fi->fieldType;
        // The raster's own field index is kept with the field, because `written` may skip fields
        // and its positions then no longer match the raster's.
        f.sourceIndex = i;
        f.originX = ProcessingUtils::RationalToDouble(fi->originX);
        f.originY = ProcessingUtils::RationalToDouble(fi->originY);
        // Offsets are brought to cells of the chosen level: 8 cells become 2 at level 4. Level 0
        // takes the offset as it is, since dividing by it is not possible.
        f.columnOffset = level != 0 ? fi->columnOffset / level : fi->columnOffset;
        f.rowOffset = level != 0 ? fi->rowOffset / level : fi->rowOffset;
        KX_CHECK(api->GetBandCount(inputInfoId, i, &f.bandCount));
        for (uint32_t b = 0; b < f.bandCount; ++b)
        {
            BandInfo* bi = nullptr;
            KX_CHECK(api->GetBandInfo(inputInfoId, i, b, &bi));
            // A band with a scale and offset is written as what its cells mean, under a real type.
            f.bands.push_back(AsciiGrid::AsciiGridBand{bi->name, static_cast<int32_t>(bi->dataType)});
            AsciiGrid::TakeBandTransform(*bi, f.bands.back());
        }
        fields.push_back(std::move(f));
    }
    // Stays empty in the other modes, and the code below reads empty as "all bands in their own
    // order". Order and repeats of a list are kept, so {2, 0, 2} writes three values per cell.
    std::vector<uint32_t> listed; // the bands of the filter's field, SingleBand and BandList modes
    if (filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList)
    {
        // SingleBand reads just the first index and ignores the filter's count.
        const uint32_t count = filter.mode == FieldBandFilterMode::SingleBand ? 1 : filter.bandCount;
        if (!filter.bandIndices || count == 0)
            VORT_THROW(RESULT_NULL_ARGUMENT);
        for (uint32_t k = 0; k < count; ++k)
        {
            // This check is what allows the unchecked f.bands[b] lookup when the listed bands are
            // copied.
            if (filter.bandIndices[k] >= fields[mainField].bandCount)
                VORT_THROW(RESULT_INVALID_BAND_INDEX);
            listed.push_back(filter.bandIndices[k]);
        }
    }

    int32_t firstLevel = 0, lastLevel = 0;
    KX_CHECK(api->GetLevelRange(inputRasterId, mainField, &firstLevel, &lastLevel));
    if (level < firstLevel || level > lastLevel)
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    double cellSizeX = 0, cellSizeY = 0;
    KX_CHECK(api->GetCellSize(inputRasterId, mainField, level, &cellSizeX, &cellSizeY));
    int64_t ec0 = 0, er0 = 0, ec1 = 0, er1 = 0;
    KX_CHECK(api->GetCellExtent(inputRasterId, mainField, level, &ec0, &er0, &ec1, &er1));
    // INT64_MIN and INT64_MAX mean "not given" and take the field's own bound. The extent's end is
    // exclusive while the window's is inclusive, hence the - 1: an extent of 0 to 100 gives a last
    // column of 99.
    if (firstColumn == INT64_MIN)
        firstColumn = ec0;
    if (lastColumn == INT64_MAX)
        lastColumn = ec1 - 1;
    if (firstRow == INT64_MIN)
        firstRow = er0;
    if (lastRow == INT64_MAX)
        lastRow = er1 - 1;
    // The first cell must lie in the field, but the last may lie past its end. With columns 0 to
    // 99, a window of 90 to 120 passes and one of 100 to 120 fails. An empty extent fails for
    // every window.
    if (!(firstColumn >= ec0 && firstRow >= er0 && firstColumn <= ec1 - 1 && firstRow <= er1 - 1 &&
          lastColumn >= firstColumn && lastRow >= firstRow))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    // A window far beyond the field would only write null lines; its size must still be countable.
    if (lastColumn - firstColumn >= INT32_MAX || lastRow - firstRow >= INT64_MAX / 2)
        VORT_THROW(RESULT_INVALID_ARGUMENT);

    // The fields written and their bands.
    std::vector<AsciiGrid::AsciiGridField> written;
    if (allFields)
    {
        for (const auto& f : fields)
            if (f.fieldType == kFieldContinuous)
                written.push_back(f);
        if (written.empty())
        {
            if (tracker)
                tracker->PostMessage(1032, AsciiGrid::Codes::NotContinuous, std::u16string(),
                                     CErrorLocation(u"KXrasterExport", u"WriteFieldBandData", __LINE__), 0);
            VORT_THROW(AsciiGrid::Codes::NotContinuous);
        }
        // Fields of other types are left out with a warning.
        for (const auto& f : fields)
            if (f.fieldType != kFieldContinuous && tracker)
                tracker->PostMessage(520, AsciiGrid::Codes::NotContinuous,
                                     VORT::StringUtils::FormatW(u"%s", f.name),
                                     CErrorLocation(u"KXrasterExport", u"WriteFieldBandData", __LINE__), 0);
    }
    else
    {
        AsciiGrid::AsciiGridField f = fields[mainField];
        if (f.fieldType != kFieldContinuous)
            VORT_THROW(AsciiGrid::Codes::NotContinuous);
        // A single written field is entry 0 of the file; the raster's index for reading comes from
        // mainField instead.
        f.sourceIndex = 0;
        if (!listed.empty())
        {
            std::vector<AsciiGrid::AsciiGridBand> bands;
            for (uint32_t b : listed)
                bands.push_back(f.bands[b]);
            f.bands = std::move(bands);
        }
        written.push_back(std::move(f));
    }

    RasterInfo* raster = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &raster));
    AsciiGrid::CTextOutputFile out;
    // Created after the field, band, level and window checks, so a call they refuse never reaches
    // the output file.
    out.Create(outputPath);

    const AsciiGrid::AsciiGridField& main = fields[mainField];
    AsciiGrid::HeaderValues h;
    h.version = 1;
    h.inputPath = inputPath;
    h.time = AsciiGrid::Now();
    h.projection = raster->coordSysClause;
    // Both ends of the window are included: columns 10 to 19 are 10 columns.
    h.columns = static_cast<uint64_t>(lastColumn - firstColumn + 1);
    h.rows = static_cast<uint64_t>(lastRow - firstRow + 1);
    h.cellSizeX = cellSizeX;
    h.cellSizeY = cellSizeY;
    // Position of the window's first cell edge: origin 500, first column 10 and cell size 30 give
    // 800.
    h.originX = static_cast<double>(firstColumn) * cellSizeX + main.originX;
    h.originY = static_cast<double>(firstRow) * cellSizeY + main.originY;
    h.cellOriginEdge = cellOriginEdge;
    h.gridOriginTopLeft = gridOriginTopLeft;
    h.xyCoordinates = xyCoordinates;
    h.nullText = nullText;
    h.delimiter = delimiter;
    h.fields = written;
    std::string header = AsciiGrid::FormatHeader(h);
    out.Write(header);

    {
        ProcessStepScope scope(tracker, RasterGetProgressMsg(40676));
        // Coordinates in the lines name the cell's centre unless edges are asked for; a cell size
        // of 30 adds 15.
        const double halfX = cellOriginEdge ? 0 : cellSizeX * 0.5,
                     halfY = cellOriginEdge ? 0 : cellSizeY * 0.5;
        const uint64_t rows = h.rows, totalRows = rows * written.size();
        for (size_t k = 0; k < written.size(); ++k)
        {
            const AsciiGrid::AsciiGridField& f = written[k];
            const uint32_t source = allFields ? static_cast<uint32_t>(f.sourceIndex) : mainField;
            // The separator stands between fields only: three fields give two of them, and the
            // first field's lines follow the header directly.
            if (k > 0)
                out.Write("<fielddata>\r\n");
            AsciiGrid::CRowJob job;
            job.api = api;
            job.tracker = tracker;
            for (size_t b = 0; b < f.bands.size(); ++b)
            {
                BlockLoop::CInput in;
                in.rasterId = inputRasterId;
                in.field = source;
                // Listed bands were copied into f.bands in list order, so position b in both
                // belongs to the same band.
                in.band = listed.empty() ? static_cast<uint32_t>(b) : listed[b];
                in.level = level;
                in.columnOffset = f.columnOffset;
                in.rowOffset = f.rowOffset;
                job.kinds.push_back(AsciiGrid::ReadBand(in, f.bands[b]));
                job.inputs.push_back(in);
            }
            job.firstColumn = firstColumn;
            job.columns = lastColumn - firstColumn + 1;
            job.firstRow = firstRow;
            job.rows = lastRow - firstRow + 1;
            job.topDown = gridOriginTopLeft;
            job.xyCoordinates = xyCoordinates;
            // Columns are absolute, so the base is the field's origin and not the window's. With
            // origin 500, cell size 30 and centres, column 10 gets 515 + 300 = 815, half a cell
            // past the header's 800.
            job.xBase = f.originX + halfX;
            job.yBase = f.originY + halfY;
            job.cellSizeX = cellSizeX;
            job.cellSizeY = cellSizeY;
            job.precision = precision;
            job.nullText = nullText;
            job.delimiter = AsciiGrid::DelimiterText(delimiter);
            // The fraction counts the rows of every written field, so that a one-row window ends at 1
            // instead of dividing by zero.
            const uint64_t before = rows * k;
            // `before` is captured by value as this field's starting count: with two fields of 100
            // rows, row 50 of the second reports 150 of 200. The references stay valid because the
            // job is used up within this pass of the loop.
            job.progress = [&, before](uint64_t done)
            { return RunFrame::ReportRowProgress(tracker, before + done, totalRows, 40997); };
            AsciiGrid::WriteCellRows(job, out);
        }
        // Reached only when every field's lines were written; a stop or failed read throws past
        // it.
        out.Commit();
        if (tracker)
            tracker->SetProgress(1.0, false);
    }
    RunFrame::PostInformation(tracker, RasterGetProgressMsg(40677));
    return 0u;
}
