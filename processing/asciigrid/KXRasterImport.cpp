#include "processing/asciigrid/KXRasterImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace
{
// Closes the grid file on every path.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd); // read only: nothing to lose
    }
};

bool NullFitsType(double v, int32_t type)
{
    const auto integral = [&](double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); };
    switch (type)
    {
    case 30:
        return integral(0, 255);
    case 31:
        return integral(0, 65535);
    case 32:
        return integral(0, 4294967295.0);
    case 40:
        return integral(-128, 127);
    case 41:
        return integral(-32768, 32767);
    case 42:
        return integral(-2147483648.0, 2147483647.0);
    case 51:
        return std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v;
    case 52:
    case 53:
        return true;
    default:
        return false;
    }
}

// Whether a cell's value is one its band's declared type holds: integers whole and within their
// range, single precision within its range (rounded to its digits, as the type means); other
// types take what the file gives.
bool CellFitsType(double v, int32_t type)
{
    const auto integral = [&](double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); };
    switch (type)
    {
    case KXRASDataTypes::Bit1:
        return integral(0, 1);
    case KXRASDataTypes::Bit2:
        return integral(0, 3);
    case KXRASDataTypes::Bit4:
        return integral(0, 15);
    case KXRASDataTypes::UInt8:
    case KXRASDataTypes::UInt16:
    case KXRASDataTypes::UInt32:
    case KXRASDataTypes::Int8:
    case KXRASDataTypes::Int16:
    case KXRASDataTypes::Int32:
        return NullFitsType(v, type);
    case KXRASDataTypes::UInt64:
        return integral(0, 18446744073709551615.0) && v < 18446744073709551616.0;
    case KXRASDataTypes::Int64:
        return integral(-9223372036854775808.0, 9223372036854775807.0) && v < 9223372036854775808.0;
    case KXRASDataTypes::Real32:
        // Past the largest float by half a step it rounds to infinity; below half the least
        // subnormal float, a value that is not zero becomes 0.
        return !std::isfinite(v) || (std::fabs(v) < double(FLT_MAX) + std::ldexp(1.0, 103) &&
                                     (v == 0 || static_cast<float>(v) != 0.0f));
    default:
        return true;
    }
}

// The type of each part of a complex type's cells (the type itself for the others).
int32_t PartType(int32_t type)
{
    switch (type)
    {
    case KXRASDataTypes::ComplexInt16:
        return KXRASDataTypes::Int16;
    case KXRASDataTypes::ComplexInt32:
        return KXRASDataTypes::Int32;
    case KXRASDataTypes::ComplexReal32:
        return KXRASDataTypes::Real32;
    case KXRASDataTypes::ComplexReal64:
        return KXRASDataTypes::Real64;
    default:
        return type;
    }
}

// The name of a band type that CellFitsType judges.
std::u16string TypeName(int32_t type)
{
    const char* name = "";
    switch (type)
    {
    case KXRASDataTypes::Bit1:
        name = "1-bit";
        break;
    case KXRASDataTypes::Bit2:
        name = "2-bit";
        break;
    case KXRASDataTypes::Bit4:
        name = "4-bit";
        break;
    case KXRASDataTypes::UInt8:
        name = "UInt8";
        break;
    case KXRASDataTypes::UInt16:
        name = "UInt16";
        break;
    case KXRASDataTypes::UInt32:
        name = "UInt32";
        break;
    case KXRASDataTypes::UInt64:
        name = "UInt64";
        break;
    case KXRASDataTypes::Int8:
        name = "Int8";
        break;
    case KXRASDataTypes::Int16:
        name = "Int16";
        break;
    case KXRASDataTypes::Int32:
        name = "Int32";
        break;
    case KXRASDataTypes::Int64:
        name = "Int64";
        break;
    case KXRASDataTypes::Real32:
        name = "Real32";
        break;
    case KXRASDataTypes::ComplexInt16:
        name = "ComplexInt16";
        break;
    case KXRASDataTypes::ComplexInt32:
        name = "ComplexInt32";
        break;
    case KXRASDataTypes::ComplexReal32:
        name = "ComplexReal32";
        break;
    default:
        break;
    }
    return VORT::StringUtils::Utf8ToWide(std::string(name) + " (" + std::to_string(type) + ")");
}

// The offsets a strip keeps of its cell lines (one per row and tile column): a strip is a row
// of the output's tiles, so that every tile goes to the file once, whole; a row of tiles whose
// offsets pass this (a grid millions of cells wide) is cut into strips of this size.
constexpr uint64_t kMarkBytes = uint64_t(16) << 20;
// What a worker reads of the file at once while it parses a tile.
constexpr uint64_t kReadBytes = uint64_t(1) << 20;
// Cell lines scanned between two looks at the tracker, so that a stop is seen within a small
// part of a second however large the strips.
constexpr uint64_t kLinesPerPoll = uint64_t(1) << 16;

// Fails the run with `code`, and with `problem` (what is wrong) beside the code's text.
[[noreturn]] void Refuse(uint32_t code, const std::u16string& problem)
{
    throw VORT::System::CVORTException(1032, static_cast<int32_t>(code), problem, VORT_ERROR_LOCATION());
}

std::u16string Number(uint64_t n)
{
    return VORT::StringUtils::Utf8ToWide(std::to_string(n));
}

// A strip the scan has read: file rows [start, start + filled) of a field, the first column of
// each of the output's tile columns (then the field's columns), and where the cell lines of each
// tile column of each row start in the file (a row's segments one after the other), then where
// the strip's last line ends.
struct CStrip
{
    size_t field = 0;
    int64_t start = 0, filled = 0;
    std::vector<int64_t> segmentStart;
    std::vector<uint64_t> marks;
};

// Strips handed from the scan to the writer, one waiting at most: the scan of a strip runs while
// the strip before it is parsed and written, and no more than three strips' offsets are held.
class CStripHandOff
{
public:
    // False once the writer has given up: the scan ends there.
    bool Put(CStrip&& strip)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_ || abandoned_; });
        if (abandoned_)
            return false;
        strip_ = std::move(strip);
        waiting_ = true;
        changed_.notify_all();
        return true;
    }
    // The scan has ended, with its failure if it failed.
    void Finish(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        changed_.notify_all();
    }
    // The next strip; false once the scan has ended and its strips are all taken.
    bool Take(CStrip& strip)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || finished_; });
        if (!waiting_)
            return false;
        strip = std::move(strip_);
        waiting_ = false;
        changed_.notify_all();
        return true;
    }
    // Why the scan ended early (after Take answered false), or null.
    std::exception_ptr Failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    // The writer failed or stopped: the scan is to end.
    void Abandon()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        abandonedFlag_.store(true);
        changed_.notify_all();
    }
    bool Abandoned() const { return abandonedFlag_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    CStrip strip_;
    bool waiting_ = false, finished_ = false, abandoned_ = false;
    std::atomic<bool> abandonedFlag_{false};
    std::exception_ptr failure_;
};
} // namespace

CKXRasterImport::CKXRasterImport(const char16_t* gridPath, const char16_t* output, const char16_t* driver,
                                 const RasterOutputOptions& opts, int32_t tracker,
                                 std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(gridPath, output, driver, u"ImportGrid", tracker, std::move(fac), opts)
{
    validation = TaskValidation{};
}

unsigned CKXRasterImport::Run()
{
    return RunProtected(
        "KXRasterImport", {0.05, 0.65, 0.3},
        [&](VORT::User::CProcessTracker* tracker)
        {
            FileDescriptor file;
            {
                auto stage = VORT::User::MakeProcessStepScope(
                    tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
                // Opened without waiting: a FIFO without a writer would block the open for ever.
                file.fd = VORT::File::OpenRegularFileForReading(VORT::File::ToNativePath(inputPath));
                struct stat st;
                if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
                    Refuse(AsciiGrid::Codes::BadGrid, u"The file cannot be opened as a regular file.");
                AsciiGrid::CLineReader reader(file.fd);
                header = AsciiGrid::AsciiGridHeader();
                if (const uint32_t r = AsciiGrid::ReadHeader(reader, header))
                    Refuse(r, header.problem);
                if (const uint32_t r = AsciiGrid::ValidateHeader(header, static_cast<uint64_t>(st.st_size)))
                    Refuse(r, header.problem);
                DescribeAndCreate();
                RunFrame::CompletePhase(tracker);
                stage.reset();
                stage = VORT::User::MakeProcessStepScope(tracker, RasterGetProgressMsg(40678));
                ReadCells(tracker, reader, file.fd);
                if (tracker)
                    tracker->SetProgress(1.0, false);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40679);
            return 0u;
        },
        true, 40714);
}

void CKXRasterImport::DescribeAndCreate()
{
    const size_t fieldCount = header.fields.size();
    DriverInfo driver{};
    KX_CHECK(api->GetDriverInfo(VORT::StringUtils::WideToUtf8(driverName).c_str(), &driver));
    if (fieldCount > 1 && !(driver.capabilities & 1u))
        VORT_THROW(30052);
    if (fieldCount == 1 && header.fields[0].bandCount > 1 && !(driver.capabilities & 2u))
        VORT_THROW(30053);
    KX_CHECK(api->CreateRasterInfo(&outputInfoId, header.originX, header.originY, header.cellSizeX,
                                   header.cellSizeY, static_cast<int64_t>(header.columns),
                                   static_cast<int64_t>(header.rows), header.projection.c_str(),
                                   static_cast<uint32_t>(fieldCount)));
    for (uint32_t j = 0; j < fieldCount; ++j)
    {
        const AsciiGrid::AsciiGridField& f = header.fields[j];
        KX_CHECK(api->DefineField(outputInfoId, j, f.fieldType, f.name.c_str(),
                                  options.compression.compressionCodec, options.compression.compressionLevel,
                                  f.bandCount));
        for (uint32_t k = 0; k < f.bandCount; ++k)
        {
            KX_CHECK(api->DefineBand(outputInfoId, j, k, f.bands[k].name.c_str(),
                                     static_cast<uint32_t>(f.bands[k].dataType), false));
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(outputInfoId, j, k, &band));
            band->secondaryDataType = static_cast<uint32_t>(f.bands[k].dataType);
            band->secondaryDataTypeState = 2;
            // The file's null value marks the cells without value in the new raster too, where the
            // band's type holds it; otherwise the raster keeps them in its mask.
            if (NullFitsType(header.nullValue, f.bands[k].dataType))
            {
                band->nodataState = 2;
                band->nodataValue = header.nullValue;
            }
        }
        KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, j, options.compression, 1, 1));
    }
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
    // A file the new raster writes beside itself (a header) must not be the grid being read.
    if (const uint32_t same = ProcessingUtils::CheckOutputFilesAgainst(api, outputRasterId, {inputPath}))
        VORT_THROW(same);
}

void CKXRasterImport::ReadCells(VORT::User::CProcessTracker* tracker, AsciiGrid::CLineReader& reader, int fd)
{
    const int64_t columns = static_cast<int64_t>(header.columns);
    const int64_t rows = static_cast<int64_t>(header.rows);
    const uint64_t cellsPerField = header.columns * header.rows; // bounded by the file's size
    const bool topDown = header.gridOriginTopLeft;

    // The loop that writes file rows of a field: loop rows [firstRow, firstRow + count).
    const auto writeLoop = [&](size_t field, int64_t firstRow, int64_t count)
    {
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.columns = columns;
        loop.firstRow = firstRow;
        loop.rows = count;
        for (uint32_t b = 0; b < header.fields[field].bandCount; ++b)
        {
            // 64-bit integers are written as they are: a double would move those past 2^53.
            // Complex cells as pairs of doubles, which hold the parts of every complex type.
            const uint32_t type = static_cast<uint32_t>(header.fields[field].bands[b].dataType);
            uint32_t written = KXRASDataTypes::Real64;
            if (WideIntegers::IsWideIntegerType(type))
                written = type;
            else if (type == KXRASDataTypes::Real32)
                written = KXRASDataTypes::Real32;
            else if (ProcessingUtils::IsComplexDataType(type))
                written = KXRASDataTypes::ComplexReal64;
            loop.outputs.push_back(
                BlockLoop::COutput{outputRasterId, static_cast<uint32_t>(field), b, written, 0, 0});
        }
        return loop;
    };
    const auto unreadable = [] { Refuse(AsciiGrid::Codes::BadGrid, u"The file cannot be read to its end."); };

    // ---- the scan (a thread of its own): the checks of every line, and the strips' offsets ----
    CStripHandOff handOff;
    // Set when the run is held to one thread: the scan writes each strip itself, on this thread.
    std::function<void(const CStrip&)> writeNow;
    const auto scan = [&]
    {
        size_t k = 0; // the field being read
        // The output's tile rows, in loop rows from the south: the first is `firstTileRows`
        // high, the others `tileRows`.
        int64_t firstTileRows = rows, tileRows = rows;
        std::vector<int64_t> segmentStart;
        size_t segments = 1;
        // The strip being read: file rows [stripStart, stripStart + stripFilled) of the
        // `stripRows` it may hold, and its offsets (see CStrip).
        int64_t stripStart = 0, stripFilled = 0, stripRows = 1;
        std::vector<uint64_t> marks;
        uint64_t lastEnd = 0; // the end of the last cell line read
        // Rows of the strip that starts at file row `start`: to the end of its row of tiles.
        const auto rowsFrom = [&](int64_t start)
        {
            const int64_t loopRow = topDown ? rows - 1 - start : start;
            const int64_t tileStart =
                loopRow < firstTileRows ? 0 : firstTileRows + (loopRow - firstTileRows) / tileRows * tileRows;
            const int64_t tileEnd = loopRow < firstTileRows ? firstTileRows : tileStart + tileRows;
            const int64_t toEdge = topDown ? loopRow - tileStart + 1 : std::min(tileEnd, rows) - loopRow;
            const int64_t fits =
                static_cast<int64_t>(std::max<uint64_t>(1, kMarkBytes / (segments * sizeof(uint64_t))));
            return std::min(toEdge, fits);
        };
        const auto startField = [&]
        {
            const BlockLoop::CLayout layout = BlockLoop::LayoutOf(writeLoop(k, 0, rows));
            firstTileRows = layout.firstHeight;
            tileRows = layout.blockHeight;
            segmentStart.clear();
            for (int64_t c = 0; c < std::max<int64_t>(1, layout.blockColumns); ++c)
            {
                const int64_t at = c == 0 ? 0 : layout.firstWidth + (c - 1) * int64_t(layout.blockWidth);
                if (at >= columns)
                    break;
                segmentStart.push_back(at);
            }
            segments = segmentStart.size();
            segmentStart.push_back(columns);
            marks.clear();
            stripStart = 0;
            stripFilled = 0;
            stripRows = rowsFrom(0);
        };
        // Every cell of a field has its line: a file cut short (or one without cell lines)
        // would leave the missing cells without value and the last cut number as if it were
        // whole.
        const auto checkComplete = [&](uint64_t lines)
        {
            if (lines != cellsPerField)
                Refuse(AsciiGrid::Codes::BadGrid, u"Field " + Number(k + 1) + u" has " + Number(lines) +
                                                      u" cell lines of the " + Number(cellsPerField) +
                                                      u" its header gives: the file is cut short.");
        };
        // Hands the strip read so far to the writer.
        const auto flush = [&]
        {
            if (stripFilled == 0)
                return;
            if (marks.size() != static_cast<size_t>(stripFilled) * segments)
                unreadable(); // rows not whole: refused before as a file cut short
            marks.push_back(lastEnd);
            CStrip strip{k, stripStart, stripFilled, segmentStart, std::move(marks)};
            if (writeNow)
                writeNow(strip);
            else if (!handOff.Put(std::move(strip)))
                VORT_THROW(RESULT_CANCELLED);
            marks = std::vector<uint64_t>();
            stripStart += stripFilled;
            stripFilled = 0;
            stripRows = stripStart < rows ? rowsFrom(stripStart) : 0;
        };

        startField();
        uint64_t n = 0;          // cell lines of the field so far
        int64_t column = 0;      // of the next cell line
        size_t segment = 0;      // the tile column the next segment mark is for
        uint64_t emptyLines = 0; // blank lines not yet followed by a cell line
        uint64_t linesRead = 0;
        std::string_view line;
        for (;;)
        {
            const uint64_t lineStart = reader.Offset();
            if (!reader.Next(line))
                break;
            if (++linesRead % kLinesPerPoll == 0 &&
                (handOff.Abandoned() || (tracker && !tracker->CanContinue())))
                VORT_THROW(RESULT_CANCELLED);
            // Most lines are cells: only a line that starts with "<" or a blank needs a closer look.
            const char first = line.empty() ? ' ' : line[0];
            if (first == '<' && line.substr(0, 11) == "<fielddata>")
            {
                if (k + 1 >= header.fields.size())
                    Refuse(AsciiGrid::Codes::BadGrid,
                           u"The file holds more \"<fielddata>\" sections than field lines.");
                checkComplete(n);
                flush();
                ++k;
                startField();
                n = 0;
                column = 0;
                segment = 0;
                emptyLines = 0;
                continue;
            }
            if ((first == ' ' || first == '\t' || first == '\r') &&
                line.find_first_not_of(" \t\r") == std::string_view::npos)
            {
                ++emptyLines; // only trailing blank lines are forgiven
                continue;
            }
            if (emptyLines)
                Refuse(AsciiGrid::Codes::BadGrid,
                       u"A blank line lies between the cell lines of field " + Number(k + 1) + u".");
            if (n >= cellsPerField)
                Refuse(AsciiGrid::Codes::BadGrid, u"Field " + Number(k + 1) +
                                                      u" has more cell lines than its header's " +
                                                      Number(cellsPerField) + u" cells.");
            if (column == 0)
            {
                if (stripFilled == stripRows)
                    flush();
                ++stripFilled;
            }
            if (column == segmentStart[segment])
            {
                marks.push_back(lineStart);
                ++segment;
            }
            lastEnd = reader.Offset();
            ++n;
            if (++column == columns)
            {
                column = 0;
                segment = 0;
            }
        }
        if (reader.Failed())
            Refuse(AsciiGrid::Codes::BadGrid, reader.TooLong() ? u"A cell line is longer than 16 MiB."
                                                               : u"The file cannot be read to its end.");
        checkComplete(n);
        if (k + 1 < header.fields.size())
            Refuse(AsciiGrid::Codes::BadGrid,
                   u"The file ends before the cells of field " + Number(k + 2) + u".");
        flush();
    };

    // ---- the writer: each tile reads its lines back and parses them on a block loop worker ----
    // Per field, the bands whose cells are complex pairs.
    std::vector<std::vector<uint8_t>> complexBands;
    for (const AsciiGrid::AsciiGridField& f : header.fields)
    {
        complexBands.emplace_back();
        for (const AsciiGrid::AsciiGridBand& b : f.bands)
            complexBands.back().push_back(
                ProcessingUtils::IsComplexDataType(static_cast<uint32_t>(b.dataType)) ? 1 : 0);
    }
    struct Scratch
    {
        std::vector<char> text;
        std::vector<double> values, imaginary;
        std::vector<uint8_t> valid;
        std::vector<std::string_view> pieces, texts;
    };
    // Parses the cell lines of one segment (the file's bytes [from, to), `width` lines) into
    // row y of the block; false with the line's place in the row at `shortAt` when a line is
    // short of its values, or holds a value its band's type cannot hold (then `misfit` is that
    // band), or a text that is no number (then `notANumber` is that text as well). What the
    // worker reads of the file at once is bounded (a line of any allowed length aside), however
    // wide the tiles.
    const auto parseSegment = [&](Scratch& s, size_t fieldIndex, uint64_t from, uint64_t to,
                                  BlockLoop::CBlockWork& w, int64_t y, int64_t& shortAt, int64_t& misfit,
                                  std::string& notANumber) -> bool
    {
        const AsciiGrid::AsciiGridField& field = header.fields[fieldIndex];
        const uint32_t bands = field.bandCount;
        const uint8_t* complexFlags = complexBands[fieldIndex].data();
        misfit = -1;
        const int64_t width = w.block.width;
        uint64_t pos = from;
        size_t have = 0, searched = 0;
        int64_t x = 0;
        while (x < width)
        {
            if (pos < to)
            {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(to - pos, kReadBytes));
                if (s.text.size() < have + want)
                    s.text.resize(have + want);
                ssize_t got;
                do
                    got = ::pread(fd, s.text.data() + have, want, static_cast<off_t>(pos));
                while (got < 0 && errno == EINTR);
                if (got <= 0)
                    unreadable();
                have += static_cast<size_t>(got);
                pos += static_cast<uint64_t>(got);
            }
            size_t p = 0;
            while (x < width)
            {
                const char* base = s.text.data();
                const void* lf = std::memchr(base + searched, '\n', have - searched);
                std::string_view line;
                if (lf)
                {
                    const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - base);
                    line = std::string_view(base + p, at - p);
                    p = searched = at + 1;
                }
                else if (pos < to)
                {
                    searched = have;
                    break;
                }
                else if (p < have) // the file's last line, without a line end
                {
                    line = std::string_view(base + p, have - p);
                    p = searched = have;
                }
                else
                    unreadable(); // fewer lines than the scan found: the file changed under us
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                AsciiGrid::UnreadableCell bad;
                if (!AsciiGrid::ParseCellLine(line, header.delimiter, header.xyCoordinates, bands,
                                              header.nullValue, s.values.data(), s.valid.data(), s.pieces,
                                              header.nullToken, &bad, s.texts.data(),
                                              {complexFlags, s.imaginary.data()}))
                {
                    shortAt = x;
                    if (bad.band >= 0)
                    {
                        misfit = bad.band;
                        notANumber.assign(bad.text.substr(0, 40));
                    }
                    return false;
                }
                // 64-bit integers are checked on their text below, where the double would be rounded.
                for (uint32_t b = 0; b < bands; ++b)
                    if (s.valid[b] && !WideIntegers::IsWideIntegerType(uint32_t(field.bands[b].dataType)) &&
                        !(CellFitsType(s.values[b], PartType(field.bands[b].dataType)) &&
                          (!complexFlags[b] ||
                           CellFitsType(s.imaginary[b], PartType(field.bands[b].dataType)))))
                    {
                        shortAt = x;
                        misfit = b;
                        return false;
                    }
                const size_t at = static_cast<size_t>(y * width + x);
                for (uint32_t b = 0; b < bands; ++b)
                {
                    BlockLoop::CBlock& out = w.outputs[b];
                    bool whole = true;
                    if (out.dataType == KXRASDataTypes::Real32)
                        out.Values<float>()[at] = static_cast<float>(s.values[b]);
                    else if (out.dataType == KXRASDataTypes::Int64)
                        whole =
                            !s.valid[b] || AsciiGrid::ParseWideInteger(s.texts[b], out.Values<int64_t>()[at]);
                    else if (out.dataType == KXRASDataTypes::UInt64)
                        whole = !s.valid[b] ||
                                AsciiGrid::ParseWideInteger(s.texts[b], out.Values<uint64_t>()[at]);
                    else if (out.dataType == KXRASDataTypes::ComplexReal64)
                    {
                        out.Values<double>()[2 * at] = s.values[b];
                        out.Values<double>()[2 * at + 1] = s.imaginary[b];
                    }
                    else
                        out.Values<double>()[at] = s.values[b];
                    if (!whole)
                    {
                        shortAt = x;
                        misfit = b;
                        return false;
                    }
                    out.validity[at] = s.valid[b];
                }
                ++x;
            }
            std::memmove(s.text.data(), s.text.data() + p, have - p);
            have -= p;
            searched -= p;
        }
        return true;
    };
    std::vector<Scratch> scratch(VORT::System::WorkerCount(UINT64_MAX));
    const auto writeStrip = [&](const CStrip& strip)
    {
        const uint32_t bands = header.fields[strip.field].bandCount;
        const size_t segments = strip.segmentStart.size() - 1;
        BlockLoop::CLoop loop =
            writeLoop(strip.field, topDown ? rows - strip.start - strip.filled : strip.start, strip.filled);
        loop.tracker = tracker;
        loop.ruleFillsOutputs = true; // every cell comes from its line
        std::atomic<uint64_t> firstShort{UINT64_MAX};
        // The first line holding a value its band's type cannot hold: its cell, band and value.
        std::mutex misfitMutex;
        uint64_t misfitCell = UINT64_MAX;
        uint32_t misfitBand = 0;
        std::string misfitValue; // the value as read, or its text where it is a 64-bit integer's
        std::string misfitText;  // the text of a cell that is no number, else empty
        BlockLoop::Run(
            loop,
            [&](BlockLoop::CBlockWork& w)
            {
                Scratch& s = scratch.at(w.worker);
                s.values.resize(bands);
                s.imaginary.resize(bands);
                s.valid.resize(bands);
                s.texts.resize(bands);
                const auto& starts = strip.segmentStart;
                const size_t segment = static_cast<size_t>(
                    std::upper_bound(starts.begin(), starts.end(), w.block.column) - starts.begin() - 1);
                if (segment >= segments || starts[segment] != w.block.column ||
                    starts[segment + 1] != w.block.column + w.block.width)
                    VORT_THROW(RESULT_UNEXPECTED_ERROR); // blocks follow the tiles the marks are for
                for (int64_t y = 0; y < w.block.height; ++y)
                {
                    const int64_t row = w.block.row + y;
                    const int64_t fileRow = topDown ? rows - 1 - row : row;
                    const size_t at = static_cast<size_t>(fileRow - strip.start) * segments + segment;
                    int64_t shortAt = 0, misfit = -1;
                    std::string notANumber;
                    if (!parseSegment(s, strip.field, strip.marks[at], strip.marks[at + 1], w, y, shortAt,
                                      misfit, notANumber))
                    {
                        const uint64_t cell = static_cast<uint64_t>(fileRow) * header.columns +
                                              static_cast<uint64_t>(w.block.column + shortAt);
                        if (misfit >= 0)
                        {
                            std::lock_guard<std::mutex> lock(misfitMutex);
                            if (cell < misfitCell)
                            {
                                misfitCell = cell;
                                misfitBand = static_cast<uint32_t>(misfit);
                                char read[40];
                                std::snprintf(read, sizeof read, "%.17g",
                                              s.values[static_cast<size_t>(misfit)]);
                                const uint32_t type = static_cast<uint32_t>(
                                    header.fields[strip.field].bands[static_cast<size_t>(misfit)].dataType);
                                misfitValue = WideIntegers::IsWideIntegerType(type) ||
                                                      ProcessingUtils::IsComplexDataType(type)
                                                  ? std::string(s.texts[static_cast<size_t>(misfit)])
                                                  : std::string(read);
                                misfitText = notANumber;
                            }
                            return;
                        }
                        uint64_t seen = firstShort.load();
                        while (cell < seen && !firstShort.compare_exchange_weak(seen, cell))
                        {
                        }
                        return; // the lines before it in the strip are still parsed
                    }
                }
            });
        if (firstShort.load() != UINT64_MAX && firstShort.load() < misfitCell)
            Refuse(AsciiGrid::Codes::BadGrid, u"Cell line " + Number(firstShort.load() + 1) + u" of field " +
                                                  Number(strip.field + 1) +
                                                  u" holds fewer values than the field's bands.");
        if (misfitCell != UINT64_MAX && !misfitText.empty())
            // Read as anything (an empty cell, 0, its leading digits), it would change without a word.
            Refuse(AsciiGrid::Codes::BadGrid,
                   u"Cell line " + Number(misfitCell + 1) + u" of field " + Number(strip.field + 1) +
                       u" holds \"" + VORT::StringUtils::Utf8ToWide(misfitText) + u"\" for band " +
                       Number(misfitBand + 1) +
                       (complexBands[strip.field][misfitBand]
                            ? u", which is not a complex pair \"(real,imaginary)\" of two numbers a double "
                              u"holds."
                            : u", which is not a number, or is one past the range of a double or too small "
                              u"for it to hold."));
        if (misfitCell != UINT64_MAX)
        {
            // Stored in the declared type, the value would change without a word.
            Refuse(AsciiGrid::Codes::BadGrid,
                   u"Cell line " + Number(misfitCell + 1) + u" of field " + Number(strip.field + 1) +
                       u" holds " + VORT::StringUtils::Utf8ToWide(misfitValue) + u" for band " +
                       Number(misfitBand + 1) + u", a value its type " +
                       TypeName(header.fields[strip.field].bands[misfitBand].dataType) +
                       u" cannot hold: declare a type that holds it on the field line.");
        }
        if (!RunFrame::ReportRowProgress(tracker, static_cast<uint64_t>(strip.start + strip.filled),
                                         static_cast<uint64_t>(rows), 40719))
            VORT_THROW(RESULT_CANCELLED);
    };

    // KX_THREADS=1 bounds the scan too: it runs on this thread and the strips are written as it
    // goes, in the same order as through the hand-off. So does an address-space limit without
    // room for another thread, or a thread that cannot be started.
    auto scanHere = [&]
    {
        writeNow = writeStrip;
        scan();
    };
    if (VORT::System::WorkerCount(2) == 1)
    {
        scanHere();
        return;
    }
    std::thread scanner;
    try
    {
        scanner = std::thread(
            [&]
            {
                std::exception_ptr failure;
                try
                {
                    scan();
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
                handOff.Finish(std::move(failure));
            });
    }
    catch (const std::system_error&)
    {
        scanHere();
        return;
    }
    // The scan ends before this does, on every path.
    struct CJoin
    {
        CStripHandOff& handOff;
        std::thread& thread;
        ~CJoin()
        {
            handOff.Abandon();
            thread.join();
        }
    } join{handOff, scanner};
    CStrip strip;
    while (handOff.Take(strip))
        writeStrip(strip);
    // The strips before a failure of the scan are written (a short line in them is named first).
    if (const std::exception_ptr failure = handOff.Failure())
        std::rethrow_exception(failure);
}
