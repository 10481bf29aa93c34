/*
 * Writes the continuous fields of a raster, or one chosen field, as text grids with one file per
 * field, reading full-resolution cells inside an optional world rectangle. Run checks the options,
 * opens the raster and calls CreateAsciiFile for each field, which works out bands and window,
 * writes header and cell lines and finishes the file without putting it in place. The finished
 * files collect in a vector owned by Run, which commits them as one set at the end. A failure in
 * any field throws out of that loop before the commit.
 */
#include "processing/asciigrid/KXRasterExportEx.h"

#include <algorithm>
#include <memory>

#include "host/utility/RasterUtility.h"
#include "processing/run/ListedBands.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/asciigrid/AsciiGridFormat.h"
#include "processing/asciigrid/AsciiGridOutput.h"
#include "processing/asciigrid/AsciiGridRows.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;
using VORT::User::ProcessStepScope;

// Without grid options the defaults set here apply. The null text is made after that choice, in
// the body, because it depends on which null value won.
CKXRasterExportEx::CKXRasterExportEx(const char16_t* input, const char16_t* output,
                                     const AsciiGridExOptions* gridOptions, const RasterOutputOptions& opts,
                                     int32_t tracker, std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, output, u"", u"ExportGridEx", tracker, std::move(fac), opts)
{
    // A text grid needs no raster driver.
    validation = {.driver = false, .outputKind = OutputKind::File};
    if (gridOptions)
        grid = *gridOptions;
    else
    {
        grid.nullValue = -9999.0;
        grid.precision = 16;
        grid.delimiter = u' ';
        grid.xyCoordinates = grid.cellOriginEdge = grid.gridOriginTopLeft = 0;
    }
    nullText = AsciiGrid::FormatG15(grid.nullValue);
}

// Tab is the one control character accepted; space, comma and semicolon pass too. The delimiter is
// judged before the precision, so its code wins when both are wrong.
uint32_t CKXRasterExportEx::ValidateOptions() const
{
    const char16_t d = grid.delimiter;
    if (d == u'-' || d == u'.' || (d >= u'0' && d <= u'9') || (d < 0x20 && d != u'\t') || d >= 0x7f)
        return AsciiGrid::Codes::BadDelimiter;
    if (grid.precision < 1 || grid.precision > 16)
        return RESULT_INVALID_ARGUMENT;
    return 0;
}

// Puts the field index before the extension: "out/dem.asc" becomes "out/dem2.asc" for field 2.
// Field 0, or a single chosen field, keeps the name as given.
std::u16string CKXRasterExportEx::FieldFilePath(const std::u16string& output, uint32_t field, bool allFields)
{
    if (!allFields || field == 0)
        return output;
    const size_t slash = output.find_last_of(u"/\\");
    const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = output.find_last_of(u'.');
    // A dot in a folder name is not an extension: "v1.2/dem" has its last dot before the name, so
    // the index goes to the end, giving "v1.2/dem2".
    if (dot == std::u16string::npos || dot < nameStart)
        dot = output.size();
    return output.substr(0, dot) + VORT::StringUtils::Utf8ToWide(std::to_string(field)) + output.substr(dot);
}

unsigned CKXRasterExportEx::Run()
{
    // No phase weights are passed here, since their number depends on the field count; they are
    // set once the raster has been opened.
    return RunProtected(
        "KXRasterExportEx", {},
        [&](VORT::User::CProcessTracker* tracker)
        {
            if (const uint32_t v = ValidateOptions())
                VORT_THROW(v);
            ProcessStepScope stage(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
            KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
            KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
            uint32_t fieldCount = 0;
            KX_CHECK(api->GetRasterFieldCount(inputRasterId, &fieldCount));
            const bool allFields = options.fieldBands.mode == FieldBandFilterMode::AllFields;
            // Also covers a raster without fields, because every index is then at or above the
            // count.
            if (!allFields && options.fieldBands.fieldIndex >= fieldCount)
                VORT_THROW(RESULT_INVALID_FIELD_INDEX);
            const uint32_t n = allFields ? fieldCount : 1;
            // Can be zero only when all fields are asked for and there are none; it also keeps the
            // division for the weights below from dividing by zero.
            if (n == 0)
                VORT_THROW(AsciiGrid::Codes::NotContinuous);
            RunFrame::SetPhaseWeights(tracker, std::vector<double>(n, 1.0 / n));
            // Every file of the export is finished under its temporary name first; they replace
            // what stands at their names together, so a stop or a full disk leaves none replaced.
            std::vector<std::unique_ptr<AsciiGrid::CTextOutputFile>> files;
            // A field that is skipped adds no entry, so `files` can end up shorter than n.
            for (uint32_t i = 0; i < n; ++i)
                CreateAsciiFile(tracker, allFields ? i : options.fieldBands.fieldIndex, allFields, files);
            // Every field was of another type: nothing was created, and the run fails instead of
            // succeeding without output.
            if (files.empty())
                VORT_THROW(AsciiGrid::Codes::NotContinuous);
            // Borrowed pointers; `files` keeps ownership and must outlive CommitSet. Three files
            // are committed in the order 1, 2, 0.
            std::vector<AsciiGrid::CTextOutputFile*> set;
            for (size_t i = 1; i < files.size(); ++i)
                set.push_back(files[i].get());
            set.push_back(files[0].get()); // the file named as the output last
            AsciiGrid::CTextOutputFile::CommitSet(set);
            RunFrame::CompletePhase(tracker);
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40677));
            return 0u;
        });
}

// Picks the bands to write by field type. Classified and palette fields give band 0 whatever the
// filter says. Other types follow the filter's list if it has one; without one, a continuous field
// gives all its bands, and an image field its only band or those with flag 1.
std::vector<uint32_t> CKXRasterExportEx::FillBandIndicesForFieldType(uint32_t f, int32_t fieldType)
{
    std::vector<uint32_t> list;
    uint32_t bands = 0;
    KX_CHECK(api->GetBandCount(inputInfoId, f, &bands));
    if (fieldType == RasterFieldClassified || fieldType == RasterFieldImagePalette)
        return {0};
    const FieldBandFilter& filter = options.fieldBands;
    if (filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList)
        return ProcessingUtils::ListedBands(filter, bands);
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* bi = nullptr;
        KX_CHECK(api->GetBandInfo(inputInfoId, f, b, &bi));
        if (fieldType == RasterFieldContinuous ||
            (fieldType == RasterFieldImage && (bands == 1 || bi->flag == 1)))
            list.push_back(b);
        if (fieldType == RasterFieldImage && bands == 1)
            break;
    }
    return list;
}

// Writes one field's file up to Finish and appends it to `files`; returns false, with nothing
// appended, for a field left out of an export of all fields. Bands and window are worked out
// before the file is created, so an error there leaves no file of this field behind.
bool CKXRasterExportEx::CreateAsciiFile(VORT::User::CProcessTracker* tracker, uint32_t f, bool allFields,
                                        std::vector<std::unique_ptr<AsciiGrid::CTextOutputFile>>& files)
{
    const std::u16string path = FieldFilePath(outputPath, f, allFields);
    RunFrame::PostInformation(tracker, FormatResourceMessage(40702, path));
    ProcessStepScope scope(tracker, RasterGetProgressMsg(40676));
    RasterInfo* raster = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &raster));
    FieldInfo* fi = nullptr;
    KX_CHECK(api->GetFieldInfo(inputInfoId, f, &fi));
    // Taken by value, so the fields used down to the end do not depend on what the pointer refers
    // to after later calls.
    const FieldInfo field = *fi;
    if (field.fieldType != RasterFieldContinuous)
    {
        // Exporting all fields leaves out a field of another type with a warning instead of
        // stopping half way with some files written.
        if (allFields)
        {
            if (tracker)
                tracker->PostMessage(520, AsciiGrid::Codes::NotContinuous,
                                     VORT::StringUtils::FormatW(u"%s", field.name),
                                     CErrorLocation(u"KXRasterExportEx", u"CreateAsciiFile", __LINE__), 0);
            return false;
        }
        VORT_THROW(AsciiGrid::Codes::NotContinuous);
    }
    const std::vector<uint32_t> bands = FillBandIndicesForFieldType(f, field.fieldType);
    const double cellSizeX = ProcessingUtils::RationalToDouble(field.cellSizeX);
    const double cellSizeY = ProcessingUtils::RationalToDouble(field.cellSizeY);

    // The window: the caller's rectangle, else the field's bounds. A rectangle that misses the
    // field fails before any file is made.
    double x1 = field.worldMinX, y1 = field.worldMinY, x2 = field.worldMaxX, y2 = field.worldMaxY;
    if (options.extent.useExtent)
    {
        // The rectangle's corners may come in any order: x1 = 500 and x2 = 200 become 200 to 500.
        x1 = std::min(options.extent.x1, options.extent.x2);
        x2 = std::max(options.extent.x1, options.extent.x2);
        y1 = std::min(options.extent.y1, options.extent.y2);
        y2 = std::max(options.extent.y1, options.extent.y2);
    }
    int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    // The result is a cell window whose c1 and r1 lie one past the last cell, as the differences
    // below rely on; a nonzero return is thrown as the error code.
    if (const int w =
            ProcessingUtils::WorldRectToCellWindow(x1, y1, x2, y2, inputRasterId, api, &c0, &r0, &c1, &r1, f))
        VORT_THROW(w);
    double x0 = 0, y0 = 0;
    // World position of the window's first cell at level 0. It serves as the header's origin and
    // as the start of the line coordinates.
    KX_CHECK(
        api->CellToWorld(inputRasterId, f, 0, static_cast<double>(c0), static_cast<double>(r0), &x0, &y0));

    // Added to the vector before Create, so the object has its owner if a later step throws. The
    // reference taken next stays valid when the vector grows, as only the pointers move.
    files.push_back(std::make_unique<AsciiGrid::CTextOutputFile>());
    AsciiGrid::CTextOutputFile& out = *files.back();
    out.Create(path);
    AsciiGrid::HeaderValues h;
    h.version = 2;
    h.inputPath = inputPath;
    h.time = AsciiGrid::Now();
    h.projection = raster->coordSysClause;
    // No + 1 here, because the end is exclusive: columns 10 to 20 are 10 columns.
    h.columns = static_cast<uint64_t>(c1 - c0);
    h.rows = static_cast<uint64_t>(r1 - r0);
    h.cellSizeX = cellSizeX;
    h.cellSizeY = cellSizeY;
    h.originX = x0;
    h.originY = y0;
    h.cellOriginEdge = grid.cellOriginEdge != 0;
    h.gridOriginTopLeft = grid.gridOriginTopLeft != 0;
    h.xyCoordinates = grid.xyCoordinates != 0;
    h.nullText = nullText;
    h.delimiter = grid.delimiter;
    AsciiGrid::AsciiGridField hf;
    hf.name = field.name;
    hf.fieldType = field.fieldType;
    AsciiGrid::CRowJob job;
    job.api = api;
    job.tracker = tracker;
    // Each pass adds one header band, one input and one kind, so the three lists stay in step; the
    // order of values on a line is the order of this list.
    for (uint32_t b : bands)
    {
        BandInfo* bi = nullptr;
        KX_CHECK(api->GetBandInfo(inputInfoId, f, b, &bi));
        BlockLoop::CInput in;
        in.rasterId = inputRasterId;
        in.field = f;
        in.band = b;
        const AsciiGrid::ValueKind kind = AsciiGrid::KindOf(static_cast<int32_t>(bi->dataType));
        const bool complexCells =
            kind == AsciiGrid::ValueKind::ComplexInteger || kind == AsciiGrid::ValueKind::ComplexReal;
        // Starts with the stored type, and the header names that type unless the transform below
        // changes it to a real one.
        AsciiGrid::AsciiGridBand written{bi->name, static_cast<int32_t>(bi->dataType)};
        if (AsciiGrid::TakeBandTransform(*bi, written))
            job.kinds.push_back(AsciiGrid::ReadBand(in, written));
        else
        {
            // 64-bit integers are written as the integers they are: through a double, those past
            // 2^53 would be written moved (and the types' maxima past their ends). Complex cells
            // are written as both their parts: one double would drop the imaginary part.
            const uint32_t exact = AsciiGrid::ReadTypeOf(kind, static_cast<int32_t>(bi->dataType));
            const bool ownKind = WideIntegers::IsWideIntegerType(exact) || complexCells;
            // Everything else is read as a double and written in fixed notation: a byte holding 65
            // comes out as the number 65 and not as a character.
            in.dataType = ownKind ? exact : uint32_t(KXRASDataTypes::Real64);
            job.kinds.push_back(ownKind ? kind : AsciiGrid::ValueKind::Real);
        }
        hf.bands.push_back(written);
        job.inputs.push_back(in);
    }
    h.fields.push_back(hf);
    // The header can only be formatted after the loop over the bands, since it lists them; it must
    // reach the file before the first cell line.
    out.Write(AsciiGrid::FormatHeader(h));

    const double halfX = h.cellOriginEdge ? 0 : cellSizeX / 2, halfY = h.cellOriginEdge ? 0 : cellSizeY / 2;
    job.firstColumn = c0;
    job.columns = c1 - c0;
    job.firstRow = r0;
    job.rows = r1 - r0;
    job.topDown = h.gridOriginTopLeft;
    job.xyCoordinates = h.xyCoordinates;
    // Lines add column x cell size with absolute columns, so the window's start is taken off
    // again. With x0 = 800, c0 = 10, cell size 30 and centres, the base is 815 - 300 = 515, and
    // column 10 comes back to 815.
    job.xBase = x0 + halfX - static_cast<double>(c0) * cellSizeX;
    job.yBase = y0 + halfY - static_cast<double>(r0) * cellSizeY;
    job.cellSizeX = cellSizeX;
    job.cellSizeY = cellSizeY;
    job.precision = static_cast<int>(grid.precision);
    job.nullText = nullText;
    job.delimiter = AsciiGrid::DelimiterText(grid.delimiter);
    const uint64_t rows = h.rows;
    // Counts the rows of this file alone. Capturing locals by reference works because
    // WriteCellRows returns before they go out of scope.
    job.progress = [&](uint64_t done) { return RunFrame::ReportRowProgress(tracker, done, rows, 40997); };
    AsciiGrid::WriteCellRows(job, out);
    // Finishes the file but leaves the output name alone; the replacement waits for CommitSet in
    // Run, after all fields are done.
    out.Finish();
    if (tracker)
        tracker->SetProgress(1.0, false);
    return true;
}
