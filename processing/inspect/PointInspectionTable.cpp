// The result table of the point inspection: a copy of the input table's columns and rows followed
// by one character column per output column. An untiled run writes it in one pass with every
// value; a tiled run makes it once with empty value columns and fills the rows of each tile.
#include <algorithm>
#include <cmath>
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/utility/RasterUtility.h"
#include "processing/inspect/PointInspection.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"

using PointInspection::PointSample;
using VORT::OperationStatus;

namespace
{

constexpr int32_t kUpdateFailed = 40017;
constexpr int32_t kCursorFailed = 30102;
constexpr int32_t kInsertFailed = 30104;
// Upper limit for the width of each character column made here, copied or new. Wider results are
// cut down to it, so a long text may not fit its column in full.
constexpr int kMaxWidth = 254;

} // namespace

// Builds the whole result table in one pass over the input and leaves behind what a later
// UpdateResultTable needs: the column counts and, if the input's ids have gaps, the list that
// turns an input row id into a result row. With `withValues`, samples[k][j] must hold column k's
// sample for the row tileRowIds[j]. Errors come back as a status; exceptions are turned into one
// at the end.
OperationStatus CRasterPointInspection::WriteResultTable(VORT::User::CProcessTracker* tracker,
                                                         const std::u16string& target, bool withValues)
{
    try
    {
        TableSession session;
        if (!session.IsReady())
            return OperationStatus::Failure(RESULT_TABLE_ENGINE_FAILED);
        session.SetStopCheck(RunFrame::StopCheck(tracker));
        Tarno::KXTable* input = session.Open(inputPath);
        if (!input)
            return OperationStatus::Failure(RESULT_TABLE_OPEN_FAILED);
        inputColumnCount = input->GetColumnCount();

        // One reason is enough for the extended format: a value column that needs it, an input
        // already in it, or the general preference.
        const bool nativeX =
            needsNativeX || AnalysisUtils::IsNativeXTable(*input) || AnalysisPrefersExtendedTables();
        Tarno::KXSpecification specification(input->GetSpecification());
        specification.init(nullptr);
        Tarno::KXTableMetadata inputMetadata(specification, input->GetMetadata(), nullptr);
        const KXCHARSET inputCharset = AnalysisUtils::GetTableCharset(inputMetadata);
        // Character widths grow in the extended format. A copied column of width 30 becomes 60
        // when the input's charset is 58, stays 30 for 57, and becomes 120 for the others; a value
        // column is multiplied by 4.
        const int valueFactor = nativeX ? 4 : 1;
        const int copyFactor = !nativeX ? 1 : inputCharset == 57 ? 1 : inputCharset == 58 ? 2 : 4;

        Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                                : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                        target, nullptr, nullptr);
        if (!SetNewTableTags(metadata, nativeX, GetCurrentCharset_Int(), target))
            return OperationStatus::Failure(RESULT_CANNOT_CREATE_FILE);
        if (tableExtent.valid)
        {
            // The copied objects lie within the input's bounds (a millionth of their span
            // further for rounding): the rows are written as they come.
            const double padX = std::max(std::fabs(tableExtent.x2 - tableExtent.x1) * 1e-6, 1e-9);
            // A height of 500000 is widened by 0.5 at either end. Points that share one y have no
            // height, and the floor of 1e-9 still gives the bounds some extent.
            const double padY = std::max(std::fabs(tableExtent.y2 - tableExtent.y1) * 1e-6, 1e-9);
            Tarno::LongRect bounds;
            Tarno::SetRect(bounds, std::min(tableExtent.x1, tableExtent.x2) - padX,
                           std::min(tableExtent.y1, tableExtent.y2) - padY,
                           std::max(tableExtent.x1, tableExtent.x2) + padX,
                           std::max(tableExtent.y1, tableExtent.y2) + padY);
            metadata.SetObjectBounds(bounds);
        }
        // Maps an input column to its place in the result, with -1 for a column that is left out.
        // If the second of four input columns is of type ColumnOther, the map reads 0, -1, 1, 2
        // and the value columns start at 3.
        std::vector<int> outputOf(static_cast<size_t>(inputColumnCount), -1);
        int next = 0;
        for (int i = 0; i < inputColumnCount; ++i)
        {
            Tarno::KXColumnInfo column = *input->GetColumnInfo(i);
            if (column.type == Tarno::ColumnOther)
                continue;
            if (nativeX && column.type == Tarno::ColumnChar)
                column.width = std::min(copyFactor * column.width, kMaxWidth);
            column.index = next;
            if (!metadata.addColumn(column))
                return OperationStatus::Failure(RESULT_CANNOT_CREATE_FILE);
            outputOf[static_cast<size_t>(i)] = next++;
        }
        // The value columns follow all copied columns without a gap. UpdateResultTable finds them
        // by counting back from the last column, so nothing may be added after them.
        const int firstValue = next;
        for (const OutputColumn& c : columns)
        {
            // The limit is applied while the width is still 64 bits wide, so a huge width cannot
            // overflow the int. A width of 80 in the extended format gives 320 and is cut to 254;
            // a width of 0 becomes 1.
            const int width = static_cast<int>(std::min<uint64_t>(valueFactor * c.width, kMaxWidth));
            Tarno::KXColumnInfo info(next++, c.name, Tarno::ColumnChar, std::max(width, 1), nullptr,
                                     std::u16string(), true);
            if (!metadata.addColumn(info))
                return OperationStatus::Failure(RESULT_CANNOT_CREATE_FILE);
        }
        if (!metadata.updateMetadata())
            return OperationStatus::Failure(RESULT_CANNOT_CREATE_FILE);
        Tarno::KXTable* table = nullptr;
        if (!session.Create(target, metadata, &table) || !table)
            return OperationStatus::Failure(RESULT_CANNOT_CREATE_FILE);
        WriteTabFile(table);
        // Every row of the input is copied.
        table->ExpectRows(input->GetRowCount(false));
        resultColumnCount = table->GetColumnCount();

        // Where each row's values are: the tile's points by row id.
        std::vector<std::pair<int32_t, uint32_t>> byRow;
        // Pairs of row id and position in the samples, sorted by row id, let the copy loop below
        // find a row's samples by binary search.
        if (withValues)
        {
            byRow.reserve(tileRowIds.size());
            for (size_t j = 0; j < tileRowIds.size(); ++j)
                byRow.emplace_back(tileRowIds[j], static_cast<uint32_t>(j));
            // The points of an untiled run come in row order already.
            if (!std::is_sorted(byRow.begin(), byRow.end()))
                std::sort(byRow.begin(), byRow.end());
        }

        TableRowWriter rows;
        if (!rows.Open(table))
            return OperationStatus::Failure(kCursorFailed);
        Tarno::KXTableCursor* rawRead = nullptr;
        if (!input->CreateCursor(&rawRead, 0, 0, nullptr, 0, 0) || !rawRead)
            return OperationStatus::Failure(kCursorFailed);
        std::unique_ptr<Tarno::KXTableCursor> read(rawRead);
        // Left empty as long as the input's ids run 1, 2, 3 and so on, which spares a list of one
        // entry per row for the common table.
        resultRowInputIds.clear();
        bool identity = true;
        int64_t ordinal = 0;
        int64_t lastId = INT64_MIN;
        auto lastFound = byRow.begin();
        while (read->Next() && !read->IsAtEnd())
        {
            for (int column = 0; column < read->GetColumnCount(); ++column)
            {
                // The read cursor delivers the input's columns, including those the result leaves
                // out; these have no holder and are skipped.
                const int to = outputOf[static_cast<size_t>(column)];
                if (to >= 0 && !read->GetValueInto(column, rows[static_cast<size_t>(to)]))
                    return OperationStatus::Failure(kInsertFailed);
            }
            const int64_t id = read->GetRowId().GetValue();
            ++ordinal;
            if (withValues)
            {
                // The rows come in id order, so the search goes on from the last row's place.
                const auto from = id > lastId ? lastFound : byRow.begin();
                // Position 0 in the search key is the smallest, so the search stops at the first
                // pair of this id. With pairs for rows 5, 7 and 9, row 8 stops at 9, which is not
                // a match, and row 9 then starts right there. An id that does not rise sends the
                // search back to the beginning.
                const auto it = std::lower_bound(from, byRow.end(),
                                                 std::make_pair(static_cast<int32_t>(id), uint32_t(0)));
                lastId = id;
                lastFound = it;
                const bool found = it != byRow.end() && it->first == id;
                for (size_t k = 0; k < columns.size(); ++k)
                {
                    // The holders are shared by all rows, so a row without a sample is cleared
                    // explicitly instead of relying on what its holder contains.
                    Tarno::AllType& holder = rows[static_cast<size_t>(firstValue) + k];
                    if (!found)
                        holder.Clear();
                    else if (!holder.SetString(SampleText(columns[k], samples[k][it->second]), 1, 0))
                        return OperationStatus::Failure(kInsertFailed);
                }
            }
            else
            {
                // The rows' ids in the new table are 1, 2, 3 ... in order; the tiles name rows by
                // the input's ids.
                if (identity && id != ordinal)
                {
                    // First gap in the ids: the rows so far are filled in afterwards. For ids 1,
                    // 2, 4 the third row gets here, 1 and 2 are added, then 4, and the list reads
                    // 1, 2, 4. An id's index plus one is its row in the result.
                    identity = false;
                    resultRowInputIds.reserve(static_cast<size_t>(rowCount));
                    for (int64_t k = 1; k < ordinal; ++k)
                        resultRowInputIds.push_back(static_cast<int32_t>(k));
                }
                if (!identity)
                    resultRowInputIds.push_back(static_cast<int32_t>(id));
            }
            if (!rows.Append())
                return OperationStatus::Failure(table->RanOutOfMemory() ? int32_t(RESULT_OUT_OF_MEMORY)
                                                                        : kInsertFailed);
            if (tracker && !tracker->CanContinue())
                return OperationStatus::Failure(RESULT_CANCELLED);
        }
        if (read->HasFailed()) // a damaged input is not copied as a shorter table
            return OperationStatus::Failure(kCursorFailed);
        // The writer and the read cursor work on tables of the session, so both are let go before
        // it is torn down. Success is reported only after that has worked too.
        rows.Release();
        read.reset();
        if (!session.TearDown())
            return OperationStatus::Failure(session.FailureCode(RESULT_CANNOT_CREATE_FILE));
        return OperationStatus::Success();
    }
    catch (const VORT::System::CVORTException& e)
    {
        return OperationStatus::Failure(static_cast<int32_t>(e.code));
    }
    catch (...)
    {
        return OperationStatus::Failure(static_cast<int32_t>(RunFrame::CodeOfCurrentException()));
    }
}

// Writes the samples of the current tile into the value columns of the table at `target`.
// WriteResultTable must have made that table first, with the same `columns`, because the column
// positions and the row id list come from that pass. The table is opened and closed again on each
// call.
OperationStatus CRasterPointInspection::UpdateResultTable(VORT::User::CProcessTracker* tracker,
                                                          const std::u16string& target)
{
    try
    {
        TableSession session;
        if (!session.IsReady())
            return OperationStatus::Failure(RESULT_TABLE_ENGINE_FAILED);
        Tarno::KXTable* table = session.Open(target.c_str());
        if (!table)
            return OperationStatus::Failure(RESULT_TABLE_OPEN_FAILED);
        const int count = table->GetColumnCount();
        // With 8 columns in the table and 3 output columns, the positions are 5, 6 and 7.
        std::vector<int> valueColumns;
        for (size_t k = 0; k < columns.size(); ++k)
            valueColumns.push_back(count - static_cast<int>(columns.size()) + static_cast<int>(k));
        // The cursor works with the bare pointers in `holders`, so the owners are declared before
        // it and outlive it, on early returns as well.
        std::vector<std::unique_ptr<Tarno::AllType>> owned;
        std::vector<Tarno::AllType*> holders;
        for (size_t k = 0; k < columns.size(); ++k)
        {
            owned.emplace_back(Tarno::CreateAllType());
            holders.push_back(owned.back().get());
        }
        Tarno::KXWriteCursor* rawCursor = nullptr;
        if (!table->CreateUpdateCursor(&rawCursor, &holders, valueColumns) || !rawCursor)
            return OperationStatus::Failure(kUpdateFailed);
        std::unique_ptr<Tarno::KXWriteCursor> cursor(rawCursor);
        const size_t n = tileRowIds.size();
        bool failed = false;
        for (size_t j = 0; j < n; ++j)
        {
            // Input ids double as result rows unless the list has entries. With the list 1, 2, 4
            // the input row 4 is found at index 2 and becomes row 3. The binary search needs the
            // list in ascending order, and an id that is not in it fails the update.
            int64_t rowId = tileRowIds[j];
            if (!resultRowInputIds.empty())
            {
                const auto it =
                    std::lower_bound(resultRowInputIds.begin(), resultRowInputIds.end(), tileRowIds[j]);
                if (it == resultRowInputIds.end() || *it != tileRowIds[j])
                {
                    failed = true;
                    break;
                }
                rowId = (it - resultRowInputIds.begin()) + 1;
            }
            for (size_t k = 0; k < columns.size(); ++k)
                if (!holders[k]->SetString(SampleText(columns[k], samples[k][j]), 1, 0))
                    failed = true;
            // Every refused value or row fails the update, not only the last one.
            if (failed || !cursor->UpdateRow(Tarno::KXRowId(rowId), true))
            {
                failed = true;
                break;
            }
            if (tracker)
            {
                tracker->SetProgress(static_cast<double>(j + 1) / static_cast<double>(n), true);
                if (!tracker->CanContinue())
                    return OperationStatus::Failure(RESULT_CANCELLED);
            }
        }
        // The session is torn down after a failed row as well, since the error code depends on it:
        // a landing refused by the session is reported in preference to the general update
        // failure.
        cursor.reset();
        const bool closed = session.TearDown();
        if (failed || !closed)
            return OperationStatus::Failure(session.RefusedLanding() ? session.RefusedLanding()
                                                                     : kUpdateFailed);
        return OperationStatus::Success();
    }
    catch (const VORT::System::CVORTException& e)
    {
        return OperationStatus::Failure(static_cast<int32_t>(e.code));
    }
    catch (...)
    {
        return OperationStatus::Failure(static_cast<int32_t>(RunFrame::CodeOfCurrentException()));
    }
}
