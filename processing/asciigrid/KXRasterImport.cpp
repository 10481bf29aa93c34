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

// Cells held per strip (all bands), about 128 MiB of values at most.
constexpr uint64_t kStripCells = uint64_t(16) << 20;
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
                    VORT_THROW(AsciiGrid::Codes::BadGrid);
                AsciiGrid::CLineReader reader(file.fd);
                header = AsciiGrid::AsciiGridHeader();
                if (const uint32_t r = AsciiGrid::ReadHeader(reader, header))
                    VORT_THROW(r);
                if (const uint32_t r = AsciiGrid::ValidateHeader(header, static_cast<uint64_t>(st.st_size)))
                    VORT_THROW(r);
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
    std::vector<std::vector<double>> values;
    std::vector<std::vector<uint8_t>> valid;
    int64_t stripStart = 0, stripFilled = 0; // file rows of the strip, from the first cell line
    // The cell lines of the strip, kept until the strip is parsed on all cores: their bytes one
    // after the other, and per line where it starts (a line's end is the next one's start).
    std::string pendingBytes;
    std::vector<size_t> pendingStarts;
    uint64_t pendingFirst = 0; // the cell index of the first pending line

    const auto startField = [&]
    {
        bands = header.fields[k].bandCount;
        stripRows =
            std::clamp<int64_t>(static_cast<int64_t>(kStripCells / (header.columns * bands)), 1, 1024);
        stripRows = std::min(stripRows, rows);
        values.assign(bands, std::vector<double>(static_cast<size_t>(stripRows * columns)));
        valid.assign(bands, std::vector<uint8_t>(static_cast<size_t>(stripRows * columns), 0));
        pendingBytes.clear();
        pendingStarts.clear();
        stripStart = 0;
        stripFilled = 0;
    };
    // Parses the pending lines into the strip; a line short of its values fails the run.
    const auto parsePending = [&]
    {
        const uint64_t count = pendingStarts.size();
        if (count == 0)
            return;
        pendingStarts.push_back(pendingBytes.size());
        constexpr uint64_t kChunk = 8192;
        std::atomic<bool> shortLine{false};
        VORT::System::ParallelChunks(
            count, kChunk, VORT::System::WorkerCount((count + kChunk - 1) / kChunk),
            [&](uint32_t, uint64_t begin, uint64_t end)
            {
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
                        shortLine = true;
                        return;
                    }
                    const uint64_t cell = pendingFirst + i;
                    const int64_t fileRow = static_cast<int64_t>(cell / header.columns);
                    const size_t at = static_cast<size_t>((fileRow - stripStart) * columns +
                                                          static_cast<int64_t>(cell % header.columns));
                    for (uint32_t b = 0; b < bands; ++b)
                    {
                        values[b][at] = lineValues[b];
                        valid[b][at] = lineValid[b];
                    }
                }
            });
        pendingBytes.clear();
        pendingStarts.clear();
        if (shortLine)
            VORT_THROW(AsciiGrid::Codes::BadGrid);
    };
    // Writes the file rows [stripStart, stripStart + stripFilled) of field k.
    const auto flush = [&]
    {
        parsePending();
        if (stripFilled == 0)
            return;
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.columns = columns;
        loop.firstRow = topDown ? rows - stripStart - stripFilled : stripStart;
        loop.rows = stripFilled;
        // Single-precision bands get their values in their own type, which halves what the host
        // moves and converts.
        for (uint32_t b = 0; b < bands; ++b)
            loop.outputs.push_back(BlockLoop::COutput{
                outputRasterId, static_cast<uint32_t>(k), b,
                header.fields[k].bands[b].dataType == KXRASDataTypes::Real32 ? KXRASDataTypes::Real32
                                                                             : KXRASDataTypes::Real64,
                0, 0});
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
                                   if (out.dataType == KXRASDataTypes::Real32)
                                       std::copy_n(values[b].data() + from, w.block.width,
                                                   out.Values<float>() + y * w.block.width);
                                   else
                                       std::copy_n(values[b].data() + from, w.block.width,
                                                   out.Values<double>() + y * w.block.width);
                                   std::copy_n(valid[b].data() + from, w.block.width,
                                               out.validity + y * w.block.width);
                               }
                           }
                       });
        for (uint32_t b = 0; b < bands; ++b)
            std::fill(valid[b].begin(), valid[b].end(), 0);
        const int64_t done = stripStart + stripFilled;
        stripStart = done;
        stripFilled = 0;
        if (!RunFrame::ReportRowProgress(tracker, static_cast<uint64_t>(done), static_cast<uint64_t>(rows),
                                         40719))
            VORT_THROW(RESULT_CANCELLED);
    };

    startField();
    uint64_t n = 0;          // cell lines of the field so far
    uint64_t emptyLines = 0; // blank lines not yet followed by a cell line
    std::string_view line;
    while (reader.Next(line))
    {
        if (line.substr(0, 11) == "<fielddata>")
        {
            flush();
            if (k + 1 >= header.fields.size())
                VORT_THROW(AsciiGrid::Codes::BadGrid); // more sections than field lines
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
        if (emptyLines || n >= cellsPerField)
            VORT_THROW(AsciiGrid::Codes::BadGrid);
        const int64_t fileRow = static_cast<int64_t>(n / header.columns);
        if (fileRow >= stripStart + stripRows)
            flush();
        if (pendingStarts.empty())
            pendingFirst = n;
        pendingStarts.push_back(pendingBytes.size());
        pendingBytes.append(line);
        stripFilled = fileRow - stripStart + 1;
        ++n;
    }
    if (reader.Failed())
        VORT_THROW(AsciiGrid::Codes::BadGrid);
    flush();
}
