/*
 * Clips a raster to a world rectangle in one of two ways: it cuts the output down to the
 * rectangle, or keeps the full size and leaves the cells inside the rectangle unwritten. Run opens
 * the input, derives the output description, and has FindWindow turn the rectangle into a cell
 * window for each field. It then drops fields without a usable window, creates the output and
 * calls Algorithm, which walks each kept field in blocks and moves cells with CopyBlock. The
 * per-field results are keyed by the field number before any removal, so later steps must convert
 * that number to the shifted output index.
 */
#include "processing/KXRasterClipToRectangle.h"

#include <algorithm>
#include <cmath>

#include "host/utility/RasterUtility.h"
#include "processing/ProcessingUtils.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;

// The corners are stored as given, with no sorting or check here.
CKXRasterClipToRectangle::CKXRasterClipToRectangle(const char16_t* input, const char16_t* output,
                                                   const char16_t* driver, double ax1, double ay1, double ax2,
                                                   double ay2, bool cut, std::shared_ptr<IRasterOpsFactory> f,
                                                   const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"ClipToRectangle", tracker, std::move(f), opts),
      x1(ax1), y1(ay1), x2(ax2), y2(ay2), cutToRectangle(cut ? 1 : 0)
{
}

// Maps an output field number, counted before removals, to the input field it comes from. With
// AllFields the numbers agree; in the other modes every output field comes from the one chosen
// field, so with fieldIndex 2 output field 0 reads input field 2.
uint32_t CKXRasterClipToRectangle::SourceField(uint32_t field) const
{
    return options.fieldBands.mode == FieldBandFilterMode::AllFields ? field : options.fieldBands.fieldIndex;
}

// Fills the window entries for output field i from input field s. It must run while the output
// description still holds all its fields, because it addresses the field by i itself.
void CKXRasterClipToRectangle::FindWindow(uint32_t i, uint32_t s)
{
    // Set first, so that each early return leaves an entry saying "not kept". Algorithm counts
    // these entries to find the shifted index of the later fields.
    retained[i] = false;
    int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (ProcessingUtils::WorldRectToCellWindow(x1, y1, x2, y2, inputRasterId, api, &c0, &r0, &c1, &r1, s) !=
        0)
        return;
    int64_t columns = 0, rows = 0;
    // The size of the whole field, which stays the output size when the rectangle is not cut out.
    api->GetRasterSize(inputRasterId, s, 0, &columns, &rows);
    if (cutToRectangle)
    {
        // When cutting, a window just one cell wide or high counts as empty: c0 = 10 and c1 = 11
        // drops the field. In the other mode the same window is kept.
        if (r1 - r0 == 1 || c1 - c0 == 1)
            return;
        // The end column and row are exclusive: c0 = 10 and c1 = 25 give 15 columns.
        columns = c1 - c0;
        rows = r1 - r0;
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, i, &field));
        double ox = 0, oy = 0;
        // The output field gets the world position of the window's first cell as its origin, so
        // the cut cells keep their place in the world although their indices change.
        api->CellToWorld(inputRasterId, s, 0, static_cast<double>(c0), static_cast<double>(r0), &ox, &oy);
        field->originX.kind = 1;
        field->originX.value = ox;
        field->originY.kind = 1;
        field->originY.value = oy;
        field->geometryState = 2;
    }
    retained[i] = true;
    // Kept in the input field's cell coordinates, first cell inclusive and end exclusive, as
    // Algorithm compares and offsets them.
    windowFirstColumn[i] = c0;
    windowFirstRow[i] = r0;
    windowEndColumn[i] = c1;
    windowEndRow[i] = r1;
    fieldColumns[i] = columns;
    fieldRows[i] = rows;
}

unsigned CKXRasterClipToRectangle::Run()
{
    // The three weights correspond to the three phases below: opening the input, preparing and
    // copying, and closing the output.
    return RunProtected(
        "KXRasterClipToRectangle", {0.05, 0.65, 0.3},
        [&](VORT::User::CProcessTracker* tracker)
        {
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40574));
                KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
                RasterInfo* inputInfo = nullptr;
                KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));
                uint32_t fieldCount = 0;
                ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId,
                                                        inputInfoId, &outputInfoId, options.fieldBands,
                                                        &fieldCount, nullptr, nullptr);
                RasterInfo* outputInfo = nullptr;
                KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
                // All windows are found before any field is removed, so that i still means the
                // same field in the output description.
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    ProcessingUtils::ApplyFieldOptions(api, outputInfoId, i, options.compression, 1, 1);
                    FindWindow(i, SourceField(i));
                }
                uint32_t removed = 0;
                int64_t width = 0, height = 0;
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    if (!retained[i])
                    {
                        // Each removal moves the later fields down by one. With fields 0 to 3 and
                        // windows missing for 1 and 2, the calls remove index 1 and then 2 - 1 =
                        // 1, and field 3 ends up at index 1.
                        api->RemoveField(outputInfoId, i - removed);
                        ++removed;
                        if (tracker)
                            tracker->PostMessage(520, RESULT_EMPTY_WINDOW,
                                                 VORT::StringUtils::FormatW(u"%u", i), VORT_ERROR_LOCATION(),
                                                 0);
                        continue;
                    }
                    // All fields share one raster size, so it must hold the largest: fields of 200
                    // x 100 and 150 x 300 give 200 x 300.
                    width = std::max(width, fieldColumns[i]);
                    height = std::max(height, fieldRows[i]);
                }
                // Also true when there were no fields at all (0 == 0). Thrown before CreateRaster,
                // so no output is created for an empty result.
                if (removed == fieldCount)
                    VORT_THROW(RESULT_EMPTY_WINDOW);
                // Fetched again after the removals instead of using the pointer taken before them.
                KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
                outputInfo->columnCount = static_cast<uint64_t>(width);
                outputInfo->rowCount = static_cast<uint64_t>(height);
                ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api);
                // The raster is created from the description, so the removals, the size and the
                // driver defaults all have to be in place by now.
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
                Algorithm();
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40550);
            return 0u;
        });
}

// Copies the kept fields one after another into the output Run has created. Failure and cancelling
// leave as exceptions, so the return value is always 0.
int CKXRasterClipToRectangle::Algorithm()
{
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    const int64_t W = static_cast<int64_t>(outputInfo->columnCount);
    const int64_t H = static_cast<int64_t>(outputInfo->rowCount);
    uint32_t dropped = 0;
    // The running count gives the right index only if the entries come in ascending field order.
    for (auto& [i, keep] : retained)
    {
        if (!keep)
        {
            ++dropped;
            continue;
        }
        // Two indices from here on: a is the field's place in the output after the removals, s its
        // place in the input. SourceField needs the old number i, not a.
        const uint32_t a = i - dropped;
        const uint32_t s = SourceField(i);
        int64_t dColumn = 0, dRow = 0;
        // The shift from an input cell to its output cell, added to each write position in
        // CopyBlock.
        api->GetCellOffset(outputRasterId, a, inputRasterId, s, &dColumn, &dRow);
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, a, &field));
        // Classified and palette fields also get their table records copied, not just their cells.
        if (field->fieldType == RasterFieldClassified || field->fieldType == RasterFieldImagePalette)
            KX_CHECK(ProcessingUtils::CopyFieldTableRecordsForDriver(api, inputRasterId, outputRasterId,
                                                                     inputInfoId, kNoId, driverName, s, a));
        uint32_t writer = kNoId, reader = kNoId;
        KX_CHECK(api->OpenBlockWriter(outputRasterId, &writer, a, false));
        const int openReader =
            api->OpenBlockReader(inputRasterId, &reader, s, INT64_MIN, INT64_MAX, 0, false);
        if (openReader != 0)
        {
            // The accessors are plain ids with no owner object here, so each way out has to
            // release what is open by then.
            api->ReleaseBlockAccessor(writer);
            VORT::System::ThrowException(openReader, VORT_ERROR_LOCATION());
        }
        uint32_t bw = 1024, bh = 1024;
        try
        {
            ProcessingUtils::GetBlockItrParams(outputRasterId, &bw, &bh, api);
        }
        catch (...)
        {
            api->ReleaseBlockAccessor(writer);
            api->ReleaseBlockAccessor(reader);
            throw;
        }
        // Rounded up so that a partial last block counts: W = 2500 and bw = 1024 give 3523 / 1024
        // = 3 blocks, the last one 452 columns wide.
        const int64_t blockColumns = (W + bw - 1) / bw, blockRows = (H + bh - 1) / bh;
        int64_t ox = 0, oy = 0;
        // Without cutting, blocks start at the field's own first cell, which need not be (0, 0).
        // When cutting, the start stays 0 and CopyBlock adds the window's corner instead.
        if (!cutToRectangle)
            api->GridCellToCell(inputRasterId, s, 0, 0, 0, &ox, &oy);
        const int64_t c0 = windowFirstColumn[i], r0 = windowFirstRow[i];
        const int64_t c1 = windowEndColumn[i], r1 = windowEndRow[i];
        // Failure and cancelling only set flags inside the loops, so that control reaches the two
        // releases below before anything is thrown.
        bool stop = false, failed = false;
        const CErrorLocation failedAt(u"KXRasterClipToRectangle", u"Algorithm", __LINE__);
        // A block that cannot be copied fails the run: the output would lack its cells.
        auto fail = [&]
        {
            if (tracker)
                tracker->PostMessage(520, ProcessingResult::BlockCopyFailed, std::u16string(), failedAt, 0);
            failed = true;
        };
        for (int64_t r = 0; r < blockRows && !stop && !failed; ++r)
        {
            for (int64_t k = 0; k < blockColumns && !stop && !failed; ++k)
            {
                // Block bounds are half-open and cut off at the raster's size, so the last column
                // and row of blocks can be smaller.
                const int64_t colStart = ox + k * bw, colEnd = ox + std::min<int64_t>((k + 1) * bw, W);
                const int64_t rowStart = oy + r * bh, rowEnd = oy + std::min<int64_t>((r + 1) * bh, H);
                if (cutToRectangle)
                {
                    // Read at the block plus the window's corner, written where the block lies
                    // in the output.
                    if (!CopyBlock(rowStart, rowEnd, colStart, colEnd, dColumn, dRow, reader, writer, c0, r0,
                                   a))
                        fail();
                }
                else
                {
                    bool ok = true;
                    // Rows below the window (full width), left and right of it in its rows,
                    // then the rows above it; the window itself stays unwritten.
                    const int64_t belowEnd = std::min(rowEnd, r0);
                    // Empty pieces need no test, as CopyBlock accepts them. For a block covering 0
                    // to 1024 both ways and a window of columns 100 to 300, rows 200 to 400, the
                    // pieces are rows 0 to 200, then columns 0 to 100 and 300 to 1024 of rows 200
                    // to 400, then rows 400 to 1024. The &= does not short-circuit, so the
                    // remaining pieces are still tried after one fails.
                    ok &= CopyBlock(rowStart, belowEnd, colStart, colEnd, dColumn, dRow, reader, writer, 0, 0,
                                    a);
                    const int64_t midStart = std::max(rowStart, r0), midEnd = std::min(rowEnd, r1);
                    if (midStart < midEnd)
                    {
                        ok &= CopyBlock(midStart, midEnd, colStart, std::min(colEnd, c0), dColumn, dRow,
                                        reader, writer, 0, 0, a);
                        ok &= CopyBlock(midStart, midEnd, std::max(colStart, c1), colEnd, dColumn, dRow,
                                        reader, writer, 0, 0, a);
                    }
                    const int64_t aboveStart = std::max(rowStart, r1);
                    ok &= CopyBlock(aboveStart, rowEnd, colStart, colEnd, dColumn, dRow, reader, writer, 0, 0,
                                    a);
                    if (!ok)
                        fail();
                }
                // Asked after each block, while progress is reported once per row of blocks;
                // either can cancel the run.
                if (tracker && !tracker->CanContinue())
                    stop = true;
            }
            if (!stop && !failed &&
                !RunFrame::ReportRowProgress(tracker, static_cast<uint64_t>(r + 1),
                                             static_cast<uint64_t>(blockRows), 40701))
                stop = true;
        }
        api->ReleaseBlockAccessor(writer);
        api->ReleaseBlockAccessor(reader);
        // Failure is tested before cancelling, so a run that met both reports the failed block.
        if (failed)
            VORT_THROW(ProcessingResult::BlockCopyFailed);
        if (stop)
            VORT_THROW(RESULT_CANCELLED);
    }
    return 0;
}

// Copies one half-open rectangle of cells, band by band, and returns false if some band could not
// be copied. The offsets are added to both the read and the write position, while dColumn and dRow
// go to the write position only. With columnOffset 10 and dColumn -10, column 0 of a block is read
// at 10 and written at 0.
bool CKXRasterClipToRectangle::CopyBlock(int64_t rowStart, int64_t rowEnd, int64_t columnStart,
                                         int64_t columnEnd, int64_t dColumn, int64_t dRow, uint32_t reader,
                                         uint32_t writer, int64_t columnOffset, int64_t rowOffset,
                                         uint32_t outputField)
{
    // An empty or reversed rectangle is a success with nothing to do; the split around the window
    // in Algorithm relies on this.
    if (rowEnd <= rowStart || columnEnd <= columnStart)
        return true;
    const int64_t width = columnEnd - columnStart, height = rowEnd - rowStart;
    uint32_t bands = 0;
    api->GetBandCount(outputInfoId, outputField, &bands);
    const FieldBandFilter& filter = options.fieldBands;
    const bool listed =
        filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList;
    bool ok = true;
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        if (api->GetBandInfo(outputInfoId, outputField, b, &band) != 0 || !band)
        {
            // A failed band does not end the loop: the other bands are still copied, and the
            // caller learns of it from the result.
            ok = false;
            continue;
        }
        if (band->flag != 0)
            continue;
        uint32_t sourceBand = b;
        if (listed)
        {
            // The listed index of an output band that the filter does not cover would be read
            // past the caller's list.
            if (!filter.bandIndices || b >= std::max<uint32_t>(filter.bandCount, 1))
            {
                ok = false;
                continue;
            }
            sourceBand = filter.bandIndices[b];
        }
        void* data = nullptr;
        uint8_t* validity = nullptr;
        // Read and write both name the output band's data type, so the buffer already holds cells
        // in the type to be written.
        const int read = api->ReadBlock(reader, sourceBand, columnStart + columnOffset, rowStart + rowOffset,
                                        width, height, &data, &validity, band->dataType);
        if (read == 0)
        {
            if (api->WriteBlock(writer, b, columnStart + dColumn + columnOffset, rowStart + dRow + rowOffset,
                                width, height, data, validity, band->dataType) != 0)
                ok = false;
        }
        else
            ok = false;
        // The buffers are freed for each band, whatever the read or write answered, since the next
        // pass starts with fresh null pointers.
        if (data)
            api->FreeBuffer(data);
        if (validity)
            api->FreeBuffer(validity);
    }
    return ok;
}
