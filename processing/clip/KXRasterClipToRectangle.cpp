/*
 * Copies a raster field by field, either cutting out the rectangle's cell window as a smaller
 * raster or keeping the full extent with that window left unwritten. Run plans first: it finds a
 * window for each output field, removes the fields that have none from the output description, and
 * sets the raster size before creating the output. Algorithm then walks the same per-field maps
 * and runs one block loop per kept field. The maps are keyed by the field numbers from before the
 * removal, so later steps subtract the removed fields to reach the output's own numbers.
 */
#include "processing/clip/KXRasterClipToRectangle.h"

#include <algorithm>
#include <cmath>

#include "host/utility/RasterUtility.h"
#include "processing/clip/ClipBands.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;

// The flag for cutting is held as 1 or 0, and the corner values are stored as given, without being
// put in order here.
CKXRasterClipToRectangle::CKXRasterClipToRectangle(const char16_t* input, const char16_t* output,
                                                   const char16_t* driver, double ax1, double ay1, double ax2,
                                                   double ay2, bool cut, std::shared_ptr<IRasterOpsFactory> f,
                                                   const RasterOutputOptions& opts, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, driver, u"ClipToRectangle", tracker, std::move(f), opts),
      x1(ax1), y1(ay1), x2(ax2), y2(ay2), cutToRectangle(cut ? 1 : 0)
{
    // The base constructor has already run, so this puts a default-made record in place of
    // whatever validation settings it left.
    validation = TaskValidation{};
}

// In a mode other than AllFields, the filter names a single field and the argument is ignored:
// with fieldIndex 3, output field 0 reads source field 3.
uint32_t CKXRasterClipToRectangle::SourceField(uint32_t field) const
{
    return options.fieldBands.mode == FieldBandFilterMode::AllFields ? field : options.fieldBands.fieldIndex;
}

void CKXRasterClipToRectangle::FindWindow(uint32_t i, uint32_t s)
{
    // Set first, so that a return without a window leaves the field marked for removal. The entry
    // must exist even then, because Algorithm counts the false ones to number the fields after
    // them.
    retained[i] = false;
    int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (ProcessingUtils::WorldRectToCellWindow(x1, y1, x2, y2, inputRasterId, api, &c0, &r0, &c1, &r1, s) !=
        0)
        return;
    int64_t columns = 0, rows = 0;
    api->GetRasterSize(inputRasterId, s, 0, &columns, &rows);
    // The window's ends are one past its last cell: columns 5 to 8 are the three columns 5, 6 and
    // 7. When the extent is kept, the input's full size read above stands and the description's
    // origin is not touched.
    if (cutToRectangle)
    {
        // A window of one row or column (a rectangle inside one cell: that cell) is an output
        // like any other.
        columns = c1 - c0;
        rows = r1 - r0;
        FieldInfo* field = nullptr;
        // Index i still fits the description here, because no field is removed until a window has
        // been looked for in each of them.
        KX_CHECK(api->GetFieldInfo(outputInfoId, i, &field));
        double ox = 0, oy = 0;
        // The world position of the window's first corner becomes the output's origin, so the
        // copied cells keep their place in the world.
        api->CellToWorld(inputRasterId, s, 0, static_cast<double>(c0), static_cast<double>(r0), &ox, &oy);
        field->originX.kind = 1;
        field->originX.value = ox;
        field->originY.kind = 1;
        field->originY.value = oy;
        field->geometryState = 2;
    }
    retained[i] = true;
    windowFirstColumn[i] = c0;
    windowFirstRow[i] = r0;
    windowEndColumn[i] = c1;
    windowEndRow[i] = r1;
    fieldColumns[i] = columns;
    fieldRows[i] = rows;
}

unsigned CKXRasterClipToRectangle::Run()
{
    // The three shares add up to 1 and stand for opening the input, planning together with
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
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    ProcessingUtils::ApplyFieldOptions(api, outputInfoId, i, options.compression, 1, 1);
                    FindWindow(i, SourceField(i));
                }
                uint32_t removed = 0;
                int64_t width = 0, height = 0;
                // Removal has a loop of its own because it renumbers the description, while
                // FindWindow relies on the first numbering.
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    if (!retained[i])
                    {
                        // Earlier removals have moved this field down. If fields 1 and 2 of four
                        // have no window, field 1 is removed at index 1, and field 2 is then
                        // removed at index 1 as well. The message still gives the number from
                        // before the removals.
                        api->RemoveField(outputInfoId, i - removed);
                        ++removed;
                        if (tracker)
                            tracker->PostMessage(520, RESULT_EMPTY_WINDOW,
                                                 VORT::StringUtils::FormatW(u"%u", i), VORT_ERROR_LOCATION(),
                                                 0);
                        continue;
                    }
                    // The raster takes the largest width and the largest height over the kept
                    // fields, which may come from two different fields.
                    width = std::max(width, fieldColumns[i]);
                    height = std::max(height, fieldRows[i]);
                }
                // This also catches a filter that gave no field at all, since 0 equals 0.
                if (removed == fieldCount)
                    VORT_THROW(RESULT_EMPTY_WINDOW);
                // The record is fetched again instead of using the pointer obtained before fields
                // were removed.
                KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
                outputInfo->columnCount = static_cast<uint64_t>(width);
                outputInfo->rowCount = static_cast<uint64_t>(height);
                ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api);
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
                Algorithm();
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40550);
            return 0u;
        });
}

int CKXRasterClipToRectangle::Algorithm()
{
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    const FieldBandFilter& filter = options.fieldBands;
    uint32_t dropped = 0;
    // The map goes through its keys in rising order, so dropped is the number of removed fields
    // before field i. With field 1 gone, field 2 of the filter is field 1 of the output.
    for (auto& [i, keep] : retained)
    {
        if (!keep)
        {
            ++dropped;
            continue;
        }
        const uint32_t a = i - dropped;
        const uint32_t s = SourceField(i);
        int64_t dColumn = 0, dRow = 0;
        // The offset between input and output cells is taken from the two rasters as they now
        // stand, so the output must already have been created.
        KX_CHECK(api->GetCellOffset(outputRasterId, a, inputRasterId, s, &dColumn, &dRow));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(outputInfoId, a, &field));
        if (field->fieldType == RasterFieldClassified || field->fieldType == RasterFieldImagePalette)
            KX_CHECK(ProcessingUtils::CopyFieldTableRecordsForDriver(api, inputRasterId, outputRasterId,
                                                                     inputInfoId, kNoId, driverName, s, a));
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.columns = static_cast<int64_t>(outputInfo->columnCount);
        loop.rows = static_cast<int64_t>(outputInfo->rowCount);
        loop.percentMessage = 40701;
        loop.alignToOutputTiles = true;
        const int64_t c0 = windowFirstColumn[i], r0 = windowFirstRow[i];
        const int64_t c1 = windowEndColumn[i], r1 = windowEndRow[i];
        // The loop runs over input cells: from the window's corner when cutting, else from the
        // input's first grid cell; every cell lands dColumn, dRow further in the output.
        int64_t inColumn = 0, inRow = 0;
        if (cutToRectangle)
        {
            inColumn = c0;
            inRow = r0;
        }
        else
            KX_CHECK(api->GridCellToCell(inputRasterId, s, 0, 0, 0, &loop.firstColumn, &loop.firstRow));
        // A band the block cannot be copied for (its description missing, or a listed band the
        // filter does not cover) fails every block, and the other bands are still copied.
        const bool bandMissing =
            !ClipBands::AddCopiedBands(api, loop, outputInfoId, outputRasterId, a, inputRasterId, s, filter,
                                       inColumn, inRow, dColumn, dRow);
        // A block that cannot be copied fails the run: the output would lack its cells.
        const CErrorLocation failedAt(u"KXRasterClipToRectangle", u"Algorithm", __LINE__);
        // The handler has no path that returns: the throw ends the run at the first failed block,
        // after the message is posted.
        loop.onBlockFailure = [&](const BlockLoop::CBlockFailure&) -> bool
        {
            if (tracker)
                tracker->PostMessage(520, ProcessingResult::BlockCopyFailed, std::u16string(), failedAt, 0);
            VORT_THROW(ProcessingResult::BlockCopyFailed);
        };
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& work)
                       {
                           CopyBlock(work, c0, r0, c1, r1);
                           if (bandMissing)
                               work.failure = static_cast<int32_t>(ProcessingResult::BlockCopyFailed);
                       });
    }
    return 0;
}

void CKXRasterClipToRectangle::CopyBlock(BlockLoop::CBlockWork& work, int64_t c0, int64_t r0, int64_t c1,
                                         int64_t r1) const
{
    BlockLoop::PassInputs(work);
    if (cutToRectangle)
        return;
    // Keeping the extent, the block goes out in four pieces around the window: the rows below it
    // (full width), left and right of it in its rows, then the rows above it; the window itself
    // stays unwritten.
    const BlockLoop::CRect& b = work.block;
    // The block and the window can be compared directly, because without cutting inColumn and
    // inRow are 0 and loop cells are input cells.
    const int64_t rowStart = b.row, rowEnd = b.row + b.height;
    const int64_t colStart = b.column, colEnd = b.column + b.width;
    // Ends are exclusive, and a piece whose limits meet or cross is dropped. A window that misses
    // the block therefore needs no case of its own: the remaining pieces add up to the whole
    // block.
    auto piece = [&](int64_t rs, int64_t re, int64_t cs, int64_t ce)
    {
        if (rs < re && cs < ce)
            work.parts.push_back(BlockLoop::CRect{cs, rs, ce - cs, re - rs});
    };
    // From here on just the listed parts are to be written; a block wholly inside the window gets
    // no part and writes nothing.
    work.writeWhole = false;
    piece(rowStart, std::min(rowEnd, r0), colStart, colEnd);
    // For a block of rows and columns 0 to 100 and a window of columns 40 to 60 and rows 30 to 50,
    // the pieces hold 3000, 800, 800 and 5000 cells: 9600, which is the block less the window's
    // 400.
    const int64_t midStart = std::max(rowStart, r0), midEnd = std::min(rowEnd, r1);
    piece(midStart, midEnd, colStart, std::min(colEnd, c0));
    piece(midStart, midEnd, std::max(colStart, c1), colEnd);
    piece(std::max(rowStart, r1), rowEnd, colStart, colEnd);
}
