#include "processing/asciigrid/AsciiGridRows.h"

#include <algorithm>
#include <limits>

#include "processing/asciigrid/AsciiGridFormat.h"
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

namespace
{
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
        AppendFixed(line, b.Values<double>()[i], precision);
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
                AppendFixed(line, parts[k], precision);
        }
        line += ')';
        break;
    }
    case ValueKind::None:
        break;
    }
}
} // namespace

void WriteCellRows(const CRowJob& job, CTextOutputFile& out)
{
    if (job.columns <= 0 || job.rows <= 0)
        return;
    if (job.columns > std::numeric_limits<uint32_t>::max())
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    const bool noLines = job.inputs.size() == 1 && job.kinds[0] == ValueKind::None;
    const uint32_t workers = std::max<uint32_t>(1, VORT::System::WorkerCount(UINT64_MAX));
    // Blocks of about a million cells per band, a few rows at least; a strip gives every worker
    // a few blocks.
    const int64_t blockRows = std::clamp<int64_t>((int64_t(1) << 20) / job.columns, 1, 256);
    const int64_t stripRows = blockRows * workers * 2;

    BlockLoop::CLoop loop;
    loop.api = job.api;
    loop.tracker = job.tracker;
    loop.firstColumn = job.firstColumn;
    loop.columns = job.columns;
    loop.blockWidth = static_cast<uint32_t>(job.columns);
    loop.blockHeight = static_cast<uint32_t>(blockRows);
    loop.inputs = job.inputs;
    for (size_t i = 0; i < loop.inputs.size(); ++i)
        loop.inputs[i].dataType = ReadTypeOf(job.kinds[i], static_cast<int32_t>(loop.inputs[i].dataType));

    uint64_t rowsDone = 0;
    const int64_t strips = (job.rows + stripRows - 1) / stripRows;
    std::vector<std::string> texts;
    for (int64_t s = 0; s < strips; ++s)
    {
        int64_t r0 = 0, r1 = 0; // rows of the strip within the window
        if (job.topDown)
        {
            r1 = job.rows - s * stripRows;
            r0 = std::max<int64_t>(0, r1 - stripRows);
        }
        else
        {
            r0 = s * stripRows;
            r1 = std::min(job.rows, r0 + stripRows);
        }
        loop.firstRow = job.firstRow + r0;
        loop.rows = r1 - r0;
        const int64_t blocks = (loop.rows + blockRows - 1) / blockRows;
        // The texts keep their memory from strip to strip.
        if (texts.size() < static_cast<size_t>(blocks))
            texts.resize(static_cast<size_t>(blocks));
        for (std::string& t : texts)
            t.clear();
        if (!noLines)
            BlockLoop::Run(
                loop,
                [&](BlockLoop::CBlockWork& w)
                {
                    std::string& text = texts[static_cast<size_t>(w.block.row - loop.firstRow) /
                                              static_cast<size_t>(blockRows)];
                    // About the longest line of values near the thousands.
                    const size_t valueBytes = static_cast<size_t>(job.precision) + 8;
                    text.reserve(
                        static_cast<size_t>(w.block.width * w.block.height) *
                        (job.inputs.size() * valueBytes + (job.xyCoordinates ? 2 * valueBytes + 4 : 0) + 2));
                    for (int64_t k = 0; k < w.block.height; ++k)
                    {
                        const int64_t y = job.topDown ? w.block.height - 1 - k : k;
                        const int64_t row = w.block.row + y;
                        const double cy = job.yBase + static_cast<double>(row) * job.cellSizeY;
                        for (int64_t x = 0; x < w.block.width; ++x)
                        {
                            if (job.xyCoordinates)
                            {
                                const int64_t column = w.block.column + x;
                                AppendFixed(text, job.xBase + static_cast<double>(column) * job.cellSizeX,
                                            job.precision);
                                text += job.delimiter;
                                AppendFixed(text, cy, job.precision);
                                text += job.delimiter;
                            }
                            for (size_t b = 0; b < w.inputs.size(); ++b)
                            {
                                if (b)
                                    text += job.delimiter;
                                const BlockLoop::CBlock& in = w.inputs[b];
                                AppendValue(text, in, in.Index(x, y), job.kinds[b], job.precision,
                                            job.nullText);
                            }
                            text += "\r\n";
                        }
                    }
                });
        for (int64_t i = 0; i < blocks; ++i)
        {
            std::string& t = texts[static_cast<size_t>(job.topDown ? blocks - 1 - i : i)];
            out.Write(t);
        }
        rowsDone += static_cast<uint64_t>(loop.rows);
        if (job.progress && !job.progress(rowsDone))
            VORT_THROW(RESULT_CANCELLED);
    }
}

} // namespace AsciiGrid
