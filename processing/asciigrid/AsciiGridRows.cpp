#include "processing/asciigrid/AsciiGridRows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "processing/asciigrid/AsciiGridFormat.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/Parallel.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

namespace AsciiGrid
{

ValueKind KindOf(int32_t t)
{
    switch (t)
    {
    case 10:
    case 40:
    case 11:
    case 41:
    case 42:
    case 43:
    case 84:
    case 71:
        return ValueKind::Signed;
    case KXRASDataTypes::ComplexInt16:
    case KXRASDataTypes::ComplexInt32:
        return ValueKind::ComplexInteger;
    case KXRASDataTypes::ComplexReal32:
    case KXRASDataTypes::ComplexReal64:
        return ValueKind::ComplexReal;
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 33:
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
    case 105:
    case 106:
    case 107:
    case 108:
    case 109:
    case 110:
    case 111:
    case 112:
        return ValueKind::Unsigned;
    case 50:
    case 51:
    case 52:
    case 53:
    case 70:
        return ValueKind::Real;
    case 80:
    case 81:
    case 82:
        return ValueKind::Char8;
    case 83:
        return ValueKind::Char16;
    default:
        return ValueKind::None;
    }
}

uint32_t ReadTypeOf(ValueKind kind, int32_t dataType)
{
    if (kind == ValueKind::Signed && (dataType == 43 || dataType == 71 || dataType == 84))
        return KXRASDataTypes::Int64;
    if (kind == ValueKind::Unsigned && dataType == 33)
        return KXRASDataTypes::UInt64;
    if (kind == ValueKind::ComplexInteger || kind == ValueKind::ComplexReal)
        return KXRASDataTypes::ComplexReal64; // both parts of every complex type, exactly
    return KXRASDataTypes::Real64;
}

bool TakeBandTransform(const BandInfo& info, AsciiGridBand& band)
{
    if (!info.transformState || (info.transformScale == 1.0 && info.transformOffset == 0.0))
        return false;
    const ValueKind kind = KindOf(band.dataType);
    const bool complexCells = kind == ValueKind::ComplexInteger || kind == ValueKind::ComplexReal;
    band.dataType = complexCells ? KXRASDataTypes::ComplexReal64 : KXRASDataTypes::Real64;
    band.scale = info.transformScale;
    band.offset = info.transformOffset;
    return true;
}

ValueKind ReadBand(BlockLoop::CInput& in, const AsciiGridBand& band)
{
    in.dataType = static_cast<uint32_t>(band.dataType);
    in.scale = band.scale;
    in.offset = band.offset;
    return KindOf(band.dataType);
}

namespace
{
// The values of a row of the input's tiles held at most (larger rows are read in parts), and
// the text formatted before it is written.
constexpr uint64_t kReadBytes = uint64_t(64) << 20;
constexpr uint64_t kTextBytes = uint64_t(4) << 20;

void AppendValue(std::string& line, const BlockLoop::CBlock& b, int64_t i, ValueKind kind, int precision,
                 const std::string& nullText)
{
    if (!b.data || b.validity[i] != 1)
    {
        line += nullText;
        return;
    }
    switch (kind)
    {
    case ValueKind::Real:
        AppendCellReal(
            line, b.dataType == KXRASDataTypes::Real32 ? double(b.Values<float>()[i]) : b.Values<double>()[i],
            precision);
        break;
    case ValueKind::Signed:
        if (b.dataType == KXRASDataTypes::Int64)
            AppendInteger(line, b.Values<int64_t>()[i]);
        else
            AppendInteger(line, static_cast<int64_t>(b.Values<double>()[i]));
        break;
    case ValueKind::Unsigned:
        if (b.dataType == KXRASDataTypes::UInt64)
            AppendUnsigned(line, b.Values<uint64_t>()[i]);
        else
            AppendUnsigned(line, static_cast<uint64_t>(b.Values<double>()[i]));
        break;
    case ValueKind::Char8:
        line.push_back(static_cast<char>(static_cast<int>(b.Values<double>()[i])));
        break;
    case ValueKind::Char16:
    {
        const char16_t unit = static_cast<char16_t>(static_cast<int>(b.Values<double>()[i]));
        line += VORT::StringUtils::WideToUtf8(std::u16string_view(&unit, 1));
        break;
    }
    case ValueKind::ComplexInteger:
    case ValueKind::ComplexReal:
    {
        const double* parts = b.Values<double>() + 2 * i;
        line += '(';
        for (int k = 0; k < 2; ++k)
        {
            if (k)
                line += ',';
            if (kind == ValueKind::ComplexInteger)
                AppendInteger(line, static_cast<int64_t>(parts[k]));
            else
                AppendCellReal(line, parts[k], precision);
        }
        line += ')';
        break;
    }
    case ValueKind::None:
        break;
    }
}

// The value a reader takes from a cell's text, as the import reads it: the whole text a number.
bool ReadsAs(std::string_view text, double value)
{
    double read = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), read);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && read == value;
}

// True when the valid cell i of block b could be written as a text that reads back as `null`.
// Only values within 1 of it can (a real rounded to the decimals, an integer's nearest double, a
// digit written as a character), so most cells are ruled out by one comparison; the text of the
// others is read back.
bool MayReadAsNull(const BlockLoop::CBlock& b, int64_t i, ValueKind kind, double null)
{
    double v = 0;
    switch (kind)
    {
    case ValueKind::Real:
        v = b.dataType == KXRASDataTypes::Real32 ? double(b.Values<float>()[i]) : b.Values<double>()[i];
        break;
    case ValueKind::Signed:
        v = b.dataType == KXRASDataTypes::Int64 ? static_cast<double>(b.Values<int64_t>()[i])
                                                : b.Values<double>()[i];
        break;
    case ValueKind::Unsigned:
        v = b.dataType == KXRASDataTypes::UInt64 ? static_cast<double>(b.Values<uint64_t>()[i])
                                                 : b.Values<double>()[i];
        break;
    case ValueKind::Char8:
    case ValueKind::Char16:
        return null >= 0 && null <= 9; // a digit's character reads as the digit
    default:
        return false; // complex values and types without text never read as a number
    }
    return std::fabs(v - null) < 1.0;
}

// Where a valid cell's text reads as the null value (the first such cell of a chunk of rows).
struct NullClash
{
    bool found = false;
    int64_t column = 0, row = 0;
    size_t band = 0;
};
} // namespace

void WriteCellRows(const CRowJob& job, CTextOutputFile& out)
{
    if (job.columns <= 0 || job.rows <= 0)
        return;
    if (job.columns > std::numeric_limits<uint32_t>::max())
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    const bool noLines = job.inputs.size() == 1 && job.kinds[0] == ValueKind::None;
    const uint32_t workers = std::max<uint32_t>(1, VORT::System::WorkerCount(UINT64_MAX));

    // The cells are read a row of the input's tiles at a time, in blocks of whole tiles, which
    // the host decodes once each straight into the block, past every cache; their lines are
    // then formatted on all cores a batch of rows at a time and written in file order. What the
    // export holds is one row of tiles and one batch of text, whatever the grid's length.
    const BlockLoop::CInput& first = job.inputs[0];
    uint32_t tileWidth = 0, tileHeight = 0;
    ProcessingUtils::GetBlockItrParams(first.rasterId, &tileWidth, &tileHeight, job.api);
    int64_t fieldColumns = 0, fieldRows = 0;
    KX_CHECK(job.api->GetRasterSize(first.rasterId, first.field, first.level, &fieldColumns, &fieldRows));

    BlockLoop::CLoop loop;
    loop.api = job.api;
    loop.tracker = job.tracker;
    loop.firstColumn = job.firstColumn;
    loop.columns = job.columns;
    loop.blockWidth = tileWidth;
    loop.blockHeight = tileHeight;
    loop.inputs = job.inputs;
    std::vector<size_t> cellBytes(loop.inputs.size());
    for (size_t i = 0; i < loop.inputs.size(); ++i)
    {
        const int32_t stored = static_cast<int32_t>(loop.inputs[i].dataType);
        // Single-precision values are read in their own type: every one of them is a double
        // exactly, and the row of tiles takes half the memory.
        loop.inputs[i].dataType = job.kinds[i] == ValueKind::Real && stored == KXRASDataTypes::Real32
                                      ? static_cast<uint32_t>(KXRASDataTypes::Real32)
                                      : ReadTypeOf(job.kinds[i], stored);
        cellBytes[i] = job.api->GetDataTypeBytes(loop.inputs[i].dataType);
    }
    size_t rowCellBytes = 0; // values and validity of one cell of every band
    for (size_t b : cellBytes)
        rowCellBytes += b + 1;
    const uint64_t readRowBytes = static_cast<uint64_t>(job.columns) * rowCellBytes;
    // A row of tiles too large for this is read in parts (through the host's tile store).
    const int64_t readRows = std::clamp<int64_t>(static_cast<int64_t>(kReadBytes / readRowBytes), 1,
                                                 std::max<uint32_t>(tileHeight, 1));
    const size_t valueBytes = static_cast<size_t>(job.precision) + 8; // about the longest value
    size_t lineBytes = 2 + (job.xyCoordinates ? 2 * valueBytes + 4 : 0);
    for (ValueKind kind : job.kinds)
        lineBytes +=
            valueBytes + 1 +
            (kind == ValueKind::ComplexInteger || kind == ValueKind::ComplexReal ? valueBytes + 3 : 0);
    const int64_t batchRows = std::max<int64_t>(
        1, static_cast<int64_t>(kTextBytes / (static_cast<uint64_t>(job.columns) * lineBytes)));

    // The strip read: per band its values and validity, `columns` cells a row from its south row.
    std::vector<std::vector<uint8_t>> values(loop.inputs.size()), valid(loop.inputs.size());
    std::vector<BlockLoop::CBlock> strip(loop.inputs.size());
    std::vector<std::string> texts;
    // The null value as a reader of the file takes it from the header's text. A valid cell
    // written as a text that reads as it would come back without a value, so such a cell fails
    // the export (the caller chooses another null value) instead of being lost without a word.
    double nullRead = std::numeric_limits<double>::quiet_NaN();
    {
        const auto r =
            std::from_chars(job.nullText.data(), job.nullText.data() + job.nullText.size(), nullRead);
        if (r.ec != std::errc() || r.ptr != job.nullText.data() + job.nullText.size())
            nullRead = std::numeric_limits<double>::quiet_NaN();
    }
    const bool checkNull = !std::isnan(nullRead);
    std::vector<NullClash> clashes;
    const auto floorDiv = [](int64_t a, int64_t m) { return a >= 0 ? a / m : -((-a + m - 1) / m); };
    const int64_t windowEnd = job.firstRow + job.rows;
    uint64_t rowsDone = 0;
    // The next row to write: the window's top row from the top, else its bottom row.
    int64_t next = job.topDown ? windowEnd - 1 : job.firstRow;
    while (next >= job.firstRow && next < windowEnd)
    {
        // The row of tiles holding `next`: loop rows [tileStart, tileStart + tileHeight).
        const int64_t line = fieldRows - 1 - (next + first.rowOffset);
        const int64_t tileStart =
            fieldRows - first.rowOffset - (floorDiv(line, tileHeight) + 1) * int64_t(tileHeight);
        int64_t r0 = std::max(job.firstRow, tileStart),
                r1 = std::min(windowEnd, tileStart + int64_t(tileHeight));
        // Within it, as many rows as the budget holds, next first.
        if (r1 - r0 > readRows)
        {
            if (job.topDown)
                r0 = next + 1 - readRows;
            else
                r1 = next + readRows;
        }
        const int64_t rows = r1 - r0;
        const size_t cells = static_cast<size_t>(rows * job.columns);
        for (size_t b = 0; b < strip.size(); ++b)
        {
            values[b].resize(cells * cellBytes[b]);
            valid[b].resize(cells);
            strip[b] = BlockLoop::CBlock{};
            strip[b].column = job.firstColumn;
            strip[b].row = r0;
            strip[b].width = job.columns;
            strip[b].height = rows;
            strip[b].dataType = loop.inputs[b].dataType;
            strip[b].data = values[b].data();
            strip[b].validity = valid[b].data();
        }
        if (!noLines)
        {
            loop.firstRow = r0;
            loop.rows = rows;
            BlockLoop::Run(loop,
                           [&](BlockLoop::CBlockWork& w)
                           {
                               for (size_t b = 0; b < w.inputs.size(); ++b)
                               {
                                   const BlockLoop::CBlock& in = w.inputs[b];
                                   const size_t bytes = cellBytes[b] * static_cast<size_t>(w.block.width);
                                   for (int64_t y = 0; y < w.block.height; ++y)
                                   {
                                       const int64_t at = strip[b].Index(w.block.column - job.firstColumn,
                                                                         w.block.row - r0 + y);
                                       std::memcpy(values[b].data() + static_cast<size_t>(at) * cellBytes[b],
                                                   static_cast<const uint8_t*>(in.data) +
                                                       static_cast<size_t>(in.Index(0, y)) * cellBytes[b],
                                                   bytes);
                                       std::memcpy(valid[b].data() + at, in.validity + in.Index(0, y),
                                                   static_cast<size_t>(w.block.width));
                                   }
                               }
                           });
            // The rows in file order, a batch at a time, each batch cut into chunks of rows
            // that the workers format side by side.
            for (int64_t k0 = 0; k0 < rows; k0 += batchRows)
            {
                const int64_t count = std::min(batchRows, rows - k0);
                const uint64_t chunk = static_cast<uint64_t>((count + workers * 2 - 1) / (workers * 2));
                const size_t chunks = static_cast<size_t>((static_cast<uint64_t>(count) + chunk - 1) / chunk);
                if (texts.size() < chunks)
                    texts.resize(chunks);
                clashes.assign(chunks, NullClash{});
                VORT::System::ParallelChunks(
                    static_cast<uint64_t>(count), chunk, VORT::System::WorkerCount(chunks),
                    [&](uint32_t, uint64_t begin, uint64_t end)
                    {
                        std::string& text = texts[static_cast<size_t>(begin / chunk)];
                        text.clear();
                        text.reserve(static_cast<size_t>(end - begin) * static_cast<size_t>(job.columns) *
                                     lineBytes);
                        for (uint64_t k = begin; k < end; ++k)
                        {
                            // Row k of the batch in file order -> row y of the strip.
                            const int64_t kk = k0 + static_cast<int64_t>(k);
                            const int64_t y = job.topDown ? rows - 1 - kk : kk;
                            const int64_t row = r0 + y;
                            const double cy = job.yBase + static_cast<double>(row) * job.cellSizeY;
                            for (int64_t x = 0; x < job.columns; ++x)
                            {
                                if (job.xyCoordinates)
                                {
                                    const int64_t column = job.firstColumn + x;
                                    AppendFixed(text, job.xBase + static_cast<double>(column) * job.cellSizeX,
                                                job.precision);
                                    text += job.delimiter;
                                    AppendFixed(text, cy, job.precision);
                                    text += job.delimiter;
                                }
                                for (size_t b = 0; b < strip.size(); ++b)
                                {
                                    if (b)
                                        text += job.delimiter;
                                    const BlockLoop::CBlock& in = strip[b];
                                    const int64_t i = in.Index(x, y);
                                    const size_t at = text.size();
                                    AppendValue(text, in, i, job.kinds[b], job.precision, job.nullText);
                                    NullClash& clash = clashes[static_cast<size_t>(begin / chunk)];
                                    if (checkNull && !clash.found && in.data && in.validity[i] == 1 &&
                                        MayReadAsNull(in, i, job.kinds[b], nullRead) &&
                                        ReadsAs(std::string_view(text).substr(at), nullRead))
                                        clash = {true, job.firstColumn + x, row, b};
                                }
                                text += "\r\n";
                            }
                        }
                    });
                for (const NullClash& clash : clashes)
                    if (clash.found)
                        throw VORT::System::CVORTException(
                            1032, static_cast<int32_t>(Codes::NullValueHeldByCell),
                            VORT::StringUtils::Utf8ToWide(
                                "The null value " + job.nullText + " is the value of band " +
                                std::to_string(clash.band + 1) + " of the export at column " +
                                std::to_string(clash.column) + ", row " + std::to_string(clash.row) +
                                " (rows from the south), which the file would give back as a cell without "
                                "value: choose a null value that no cell holds."),
                            VORT_ERROR_LOCATION());
                for (size_t c = 0; c < chunks; ++c)
                    out.Write(texts[c]);
            }
        }
        rowsDone += static_cast<uint64_t>(rows);
        if (job.progress && !job.progress(rowsDone))
            VORT_THROW(RESULT_CANCELLED);
        next = job.topDown ? r0 - 1 : r1;
    }
}

} // namespace AsciiGrid
