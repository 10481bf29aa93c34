#include "processing/asciigrid/KXRasterImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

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

// Cell lines gathered before they are parsed on all cores: what the import holds of the file at
// once, whatever the grid's size.
constexpr uint64_t kPendingBytes = uint64_t(4) << 20;
// The values of a strip: a row of the output's tiles, so that every tile goes to the file once,
// whole; a row of tiles larger than this (a very wide grid) is cut into strips of this size.
constexpr uint64_t kStripBytes = uint64_t(64) << 20;
// Cell lines read or parsed between two looks at the tracker, so that a stop is seen within a
// small part of a second however large the strips.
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
                file.fd = ::open(VORT::File::ToNativePath(inputPath).c_str(), O_RDONLY | O_CLOEXEC);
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
                ReadCells(tracker, reader);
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

void CKXRasterImport::ReadCells(VORT::User::CProcessTracker* tracker, AsciiGrid::CLineReader& reader)
{
    const int64_t columns = static_cast<int64_t>(header.columns);
    const int64_t rows = static_cast<int64_t>(header.rows);
    const uint64_t cellsPerField = header.columns * header.rows; // bounded by the file's size
    const bool topDown = header.gridOriginTopLeft;

    size_t k = 0; // the field being read
    uint32_t bands = header.fields[0].bandCount;
    int64_t stripRows = 1;
    // A band's values in the strip, in the type the output takes them (single-precision bands
    // in their own type, which halves what the strip holds and what the host converts), and
    // their validity.
    struct BandStrip
    {
        bool single = false;
        std::vector<float> singles;
        std::vector<double> doubles;
        std::vector<uint64_t> valid; // a bit per cell
    };
    std::vector<BandStrip> strip;
    int64_t stripStart = 0, stripFilled = 0; // file rows of the strip, from the first cell line
    // The output's tile rows, in loop rows from the south: the first is `firstTileRows` high,
    // the others `tileRows`.
    int64_t firstTileRows = rows, tileRows = rows;
    uint64_t rowBytes = 1; // what one row of the strip holds
    // Rows of the strip that starts at file row `start`: to the end of its row of tiles.
    const auto rowsFrom = [&](int64_t start)
    {
        const int64_t loopRow = topDown ? rows - 1 - start : start;
        const int64_t tileStart =
            loopRow < firstTileRows ? 0 : firstTileRows + (loopRow - firstTileRows) / tileRows * tileRows;
        const int64_t tileEnd = loopRow < firstTileRows ? firstTileRows : tileStart + tileRows;
        const int64_t toEdge = topDown ? loopRow - tileStart + 1 : std::min(tileEnd, rows) - loopRow;
        const int64_t fits = static_cast<int64_t>(std::max<uint64_t>(1, kStripBytes / rowBytes));
        return std::min(toEdge, fits);
    };
    // The cell lines not parsed yet, parsed on all cores once they are many: their bytes one
    // after the other, and per line where it starts (a line's end is the next one's start).
    std::string pendingBytes;
    std::vector<size_t> pendingStarts;
    uint64_t pendingFirst = 0; // the cell index of the first pending line

    // The loop that writes file rows of field k: loop rows [firstRow, firstRow + count).
    const auto writeLoop = [&](size_t field, int64_t firstRow, int64_t count)
    {
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.columns = columns;
        loop.firstRow = firstRow;
        loop.rows = count;
        for (uint32_t b = 0; b < header.fields[field].bandCount; ++b)
            loop.outputs.push_back(BlockLoop::COutput{
                outputRasterId, static_cast<uint32_t>(field), b,
                static_cast<uint32_t>(header.fields[field].bands[b].dataType == KXRASDataTypes::Real32
                                          ? KXRASDataTypes::Real32
                                          : KXRASDataTypes::Real64),
                0, 0});
        return loop;
    };
    // Sizes the strip that starts at file row stripStart, every cell without value.
    const auto beginStrip = [&]
    {
        stripRows = stripStart < rows ? rowsFrom(stripStart) : 0;
        const size_t cells = static_cast<size_t>(stripRows * columns);
        for (BandStrip& band : strip)
        {
            if (band.single)
                band.singles.resize(cells);
            else
                band.doubles.resize(cells);
            band.valid.assign((cells + 63) / 64, 0);
        }
    };
    const auto startField = [&]
    {
        bands = header.fields[k].bandCount;
        BlockLoop::CLoop tiles = writeLoop(k, 0, rows);
        const BlockLoop::CLayout layout = BlockLoop::LayoutOf(tiles);
        firstTileRows = layout.firstHeight;
        tileRows = layout.blockHeight;
        strip.assign(bands, BandStrip());
        rowBytes = 0;
        for (uint32_t b = 0; b < bands; ++b)
        {
            strip[b].single = tiles.outputs[b].dataType == KXRASDataTypes::Real32;
            rowBytes += header.columns * ((strip[b].single ? sizeof(float) : sizeof(double)) + 1);
        }
        pendingBytes.clear();
        pendingStarts.clear();
        stripStart = 0;
        stripFilled = 0;
        beginStrip();
    };
    // Parses the pending lines into the strip; a line short of its values fails the run.
    const auto parsePending = [&]
    {
        const uint64_t count = pendingStarts.size();
        if (count == 0)
            return;
        pendingStarts.push_back(pendingBytes.size());
        constexpr uint64_t kChunk = 8192;
        std::atomic<bool> shortLine{false}, stopped{false};
        std::atomic<uint64_t> firstShort{UINT64_MAX};
        // The chunks are counted from the 64-cell word of the strip the first line falls in, so
        // that no two chunks set bits of the same validity word.
        const uint64_t lead = (pendingFirst - static_cast<uint64_t>(stripStart) * header.columns) % 64;
        VORT::System::ParallelChunks(
            count + lead, kChunk, VORT::System::WorkerCount((count + lead + kChunk - 1) / kChunk),
            [&](uint32_t, uint64_t shiftedBegin, uint64_t end)
            {
                const uint64_t begin = std::max(shiftedBegin, lead) - lead;
                end -= lead;
                if (stopped.load() || (tracker && !tracker->CanContinue()))
                {
                    stopped = true;
                    return;
                }
                std::vector<double> lineValues(bands);
                std::vector<uint8_t> lineValid(bands);
                std::vector<std::string_view> scratch;
                for (uint64_t i = begin; i < end && !shortLine.load(std::memory_order_relaxed); ++i)
                {
                    const std::string_view line(pendingBytes.data() + pendingStarts[i],
                                                pendingStarts[i + 1] - pendingStarts[i]);
                    if (!AsciiGrid::ParseCellLine(line, header.delimiter, header.xyCoordinates, bands,
                                                  header.nullValue, lineValues.data(), lineValid.data(),
                                                  scratch))
                    {
                        uint64_t seen = firstShort.load();
                        while (pendingFirst + i < seen &&
                               !firstShort.compare_exchange_weak(seen, pendingFirst + i))
                        {
                        }
                        shortLine = true;
                        return;
                    }
                    const uint64_t cell = pendingFirst + i;
                    const int64_t fileRow = static_cast<int64_t>(cell / header.columns);
                    const size_t at = static_cast<size_t>((fileRow - stripStart) * columns +
                                                          static_cast<int64_t>(cell % header.columns));
                    for (uint32_t b = 0; b < bands; ++b)
                    {
                        BandStrip& band = strip[b];
                        if (band.single)
                            band.singles[at] = static_cast<float>(lineValues[b]);
                        else
                            band.doubles[at] = lineValues[b];
                        if (lineValid[b])
                            band.valid[at / 64] |= uint64_t(1) << (at % 64);
                    }
                }
            });
        pendingBytes.clear();
        pendingStarts.clear();
        if (stopped)
            VORT_THROW(RESULT_CANCELLED);
        if (shortLine)
            Refuse(AsciiGrid::Codes::BadGrid, u"Cell line " + Number(firstShort.load() + 1) + u" of field " +
                                                  Number(k + 1) +
                                                  u" holds fewer values than the field's bands.");
    };
    // Every cell of a field has its line: a file cut short (or one without cell lines) would
    // leave the missing cells without value and the last cut number as if it were whole.
    const auto checkComplete = [&](uint64_t lines)
    {
        if (lines != cellsPerField)
            Refuse(AsciiGrid::Codes::BadGrid, u"Field " + Number(k + 1) + u" has " + Number(lines) +
                                                  u" cell lines of the " + Number(cellsPerField) +
                                                  u" its header gives: the file is cut short.");
    };
    // Writes the file rows [stripStart, stripStart + stripFilled) of field k.
    const auto flush = [&]
    {
        parsePending();
        if (stripFilled == 0)
            return;
        BlockLoop::CLoop loop =
            writeLoop(k, topDown ? rows - stripStart - stripFilled : stripStart, stripFilled);
        loop.tracker = tracker;
        // Two workers keep the file's writer busy: they only copy the strip into blocks, and the
        // tiles are compressed by the writer's own threads. More would each hold their blocks'
        // buffers for nothing.
        loop.workerLimit = 2;
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           for (int64_t y = 0; y < w.block.height; ++y)
                           {
                               const int64_t row = w.block.row + y;
                               const int64_t fileRow = topDown ? rows - 1 - row : row;
                               const size_t from =
                                   static_cast<size_t>((fileRow - stripStart) * columns + w.block.column);
                               for (uint32_t b = 0; b < bands; ++b)
                               {
                                   BlockLoop::CBlock& out = w.outputs[b];
                                   const BandStrip& band = strip[b];
                                   if (band.single)
                                       std::copy_n(band.singles.data() + from, w.block.width,
                                                   out.Values<float>() + y * w.block.width);
                                   else
                                       std::copy_n(band.doubles.data() + from, w.block.width,
                                                   out.Values<double>() + y * w.block.width);
                                   uint8_t* valid = out.validity + y * w.block.width;
                                   for (int64_t x = 0; x < w.block.width; ++x)
                                   {
                                       const size_t at = from + static_cast<size_t>(x);
                                       valid[x] =
                                           static_cast<uint8_t>((band.valid[at / 64] >> (at % 64)) & 1);
                                   }
                               }
                           }
                       });
        const int64_t done = stripStart + stripFilled;
        stripStart = done;
        stripFilled = 0;
        beginStrip();
        if (!RunFrame::ReportRowProgress(tracker, static_cast<uint64_t>(done), static_cast<uint64_t>(rows),
                                         40719))
            VORT_THROW(RESULT_CANCELLED);
    };

    startField();
    uint64_t n = 0;          // cell lines of the field so far
    uint64_t emptyLines = 0; // blank lines not yet followed by a cell line
    uint64_t linesRead = 0;
    std::string_view line;
    while (reader.Next(line))
    {
        if (++linesRead % kLinesPerPoll == 0 && tracker && !tracker->CanContinue())
            VORT_THROW(RESULT_CANCELLED);
        if (line.substr(0, 11) == "<fielddata>")
        {
            flush();
            if (k + 1 >= header.fields.size())
                Refuse(AsciiGrid::Codes::BadGrid,
                       u"The file holds more \"<fielddata>\" sections than field lines.");
            checkComplete(n);
            ++k;
            startField();
            n = 0;
            emptyLines = 0;
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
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
        const int64_t fileRow = static_cast<int64_t>(n / header.columns);
        if (fileRow >= stripStart + stripRows)
            flush();
        if (pendingStarts.empty())
            pendingFirst = n;
        pendingStarts.push_back(pendingBytes.size());
        pendingBytes.append(line);
        stripFilled = fileRow - stripStart + 1;
        ++n;
        if (pendingBytes.size() >= kPendingBytes)
            parsePending();
    }
    if (reader.Failed())
        Refuse(AsciiGrid::Codes::BadGrid, reader.TooLong() ? u"A cell line is longer than 16 MiB."
                                                           : u"The file cannot be read to its end.");
    checkComplete(n);
    if (k + 1 < header.fields.size())
        Refuse(AsciiGrid::Codes::BadGrid, u"The file ends before the cells of field " + Number(k + 2) + u".");
    flush();
}
