#include "processing/viewshed/ViewshedStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "vort/system/Parallel.h"
#include "vort/system/VORTException.h"

namespace Viewshed
{
namespace
{
// A band of at least this many rows: a loop over fewer rows than this, on a raster of short
// tiles, would cost more in starting its workers than in its cells.
constexpr int64_t kLeastBandRows = 64;

// Rows [firstRow, firstRow + rows) of the output, with the surface and the observer's marks of
// their cells (input cells of the output's columns).
struct CBand
{
    int64_t firstRow = 0, rows = 0;
    std::vector<float> surface;
    std::vector<uint8_t> marks;
    void Release() { *this = CBand{firstRow, rows, {}, {}}; }
};

// The loop that writes output rows [firstRow, firstRow + rows) in the output's own tiles.
BlockLoop::CLoop OutputLoop(const CStream& stream, int64_t firstRow, int64_t rows)
{
    BlockLoop::CLoop loop;
    loop.api = stream.api;
    loop.tracker = stream.tracker;
    loop.firstRow = firstRow;
    loop.columns = stream.columns;
    loop.rows = rows;
    loop.ruleFillsOutputs = true;
    loop.outputs.push_back(BlockLoop::COutput{
        stream.outputRasterId, 0, 0,
        static_cast<uint32_t>(stream.classified ? KXRASDataTypes::UInt16 : KXRASDataTypes::Real32)});
    loop.alignToOutputTiles = true;
    return loop;
}

class CStreamRun
{
public:
    CStreamRun(const CStream& stream, const CSettings& settings) : stream(stream), settings(settings) {}

    // The output's rows cut into bands along its rows of tiles, so that every tile is written once.
    std::vector<CBand> Bands() const
    {
        std::vector<CBand> bands;
        for (const auto& [first, rows] : OutputBands(stream))
            bands.push_back(CBand{first, rows, {}, {}});
        return bands;
    }

    // Reads the surface of the band's cells.
    void Read(CBand& band) const
    {
        const size_t cells = static_cast<size_t>(band.rows * stream.columns);
        band.surface.resize(cells);
        band.marks.assign(cells, 0);
        ReadSurface(stream, stream.firstRow + band.firstRow, band.rows, band.surface.data());
    }

    // Writes the band's cells: 1 where the observer sees the cell, 0 where it does not or cannot,
    // without value where the surface has none (and, with nullUnreached, where it did not look).
    void Write(const CBand& band, CStreamResult& result) const
    {
        BlockLoop::CLoop loop = OutputLoop(stream, band.firstRow, band.rows);
        std::atomic<uint64_t> written{0}, visible{0};
        const bool unreachedNull = settings.nullUnreached;
        const bool testedIsZero = !settings.counting || !settings.nullUnreached;
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           BlockLoop::CBlock& out = w.outputs[0];
                           uint64_t blockWritten = 0, blockVisible = 0;
                           for (int64_t y = 0; y < w.block.height; ++y)
                           {
                               const size_t first = static_cast<size_t>(
                                   (w.block.row + y - band.firstRow) * stream.columns + w.block.column);
                               for (int64_t x = 0; x < w.block.width; ++x)
                               {
                                   const int64_t k = y * w.block.width + x;
                                   const bool surface = !std::isnan(band.surface[first + x]);
                                   const uint8_t m = band.marks[first + x];
                                   const bool seen = (m & kSeen) != 0;
                                   const bool valid =
                                       surface && (seen || (testedIsZero && (m & kTested)) || !unreachedNull);
                                   blockWritten += surface;
                                   blockVisible += valid && seen;
                                   out.validity[k] = valid ? 1 : 0;
                                   if (stream.classified)
                                       out.Values<uint16_t>()[k] = valid && seen ? 1 : 0;
                                   else
                                       out.Values<float>()[k] = valid && seen ? 1.0f : 0.0f;
                               }
                           }
                           written += blockWritten;
                           visible += blockVisible;
                       });
        result.written += written;
        result.visible += visible;
    }

private:
    const CStream& stream;
    const CSettings& settings;
};

// Sweeps the octant over the band's rows; the row before them (the centre lines of a wing's
// columns between it and the band's first row belong to this band) lies in `inner`, the band on
// the observer's side.
void SweepBand(COctant& octant, bool up, const CBand& band, const CBand* inner, const CStream& stream,
               int64_t observerRow)
{
    const int64_t first = stream.firstRow + band.firstRow, end = first + band.rows;
    const int64_t b0 = std::max<int64_t>(0, up ? first - observerRow : observerRow - (end - 1));
    const int64_t b1 = std::min(octant.Rows(), up ? end - observerRow : observerRow - first + 1);
    if (b1 <= b0)
        return;
    std::vector<const float*> surface;
    std::vector<uint8_t*> marks;
    for (int64_t b = COctant::Low(b0); b < b1; ++b)
    {
        const int64_t row = octant.InputRow(b) - stream.firstRow;
        const CBand& holder = row >= band.firstRow && row < band.firstRow + band.rows ? band : *inner;
        const size_t offset = static_cast<size_t>((row - holder.firstRow) * stream.columns);
        surface.push_back(holder.surface.data() + offset);
        marks.push_back(const_cast<uint8_t*>(holder.marks.data()) + offset);
    }
    octant.Sweep(b0, b1, surface.data(), marks.data(), stream.firstColumn);
}
} // namespace

std::vector<std::pair<int64_t, int64_t>> OutputBands(const CStream& stream)
{
    const BlockLoop::CLoop whole = OutputLoop(stream, 0, stream.rows);
    const BlockLoop::CLayout layout = BlockLoop::LayoutOf(whole);
    std::vector<std::pair<int64_t, int64_t>> bands;
    for (int64_t k = 0; k < layout.blockRows; ++k)
    {
        const BlockLoop::CRect b = layout.Block(whole, 0, k);
        const int64_t end = std::min(b.row + b.height, stream.rows);
        if (bands.empty() || bands.back().second >= kLeastBandRows)
            bands.push_back({b.row, 0});
        bands.back().second = end - bands.back().first;
    }
    return bands;
}

void ReadSurface(const CStream& stream, int64_t firstRow, int64_t rows, float* values)
{
    BlockLoop::CLoop loop;
    loop.api = stream.api;
    loop.tracker = stream.tracker;
    loop.firstColumn = stream.firstColumn;
    loop.firstRow = firstRow;
    loop.columns = stream.columns;
    loop.rows = rows;
    // Blocks of whole input tiles across, as tall as the rows read (when few): read straight.
    uint32_t tileWidth = 0, tileHeight = 0;
    ProcessingUtils::GetBlockItrParams(stream.inputRasterId, &tileWidth, &tileHeight, stream.api);
    loop.blockWidth = std::max<uint32_t>(tileWidth ? tileWidth : 1024, 64);
    loop.blockHeight = static_cast<uint32_t>(std::min<int64_t>(rows, std::max<uint32_t>(tileHeight, 64)));
    BlockLoop::CInput in;
    in.rasterId = stream.inputRasterId;
    in.field = stream.field;
    in.band = stream.band;
    in.dataType = KXRASDataTypes::Real32;
    // Heights are what the cells mean (cell x scale + offset).
    BlockLoop::TakeTransform(in, stream.api);
    loop.inputs.push_back(in);
    const double scale = stream.surfaceScale;
    BlockLoop::Run(loop,
                   [&](BlockLoop::CBlockWork& w)
                   {
                       const BlockLoop::CBlock& b = w.inputs[0];
                       for (int64_t y = 0; y < w.block.height; ++y)
                       {
                           float* row = values + (w.block.row + y - firstRow) * stream.columns +
                                        (w.block.column - stream.firstColumn);
                           const float* v = b.Values<float>() + y * w.block.width;
                           const uint8_t* valid = b.validity + y * w.block.width;
                           for (int64_t x = 0; x < w.block.width; ++x)
                               row[x] = valid[x] == 1 ? (scale == 1 ? v[x] : static_cast<float>(v[x] * scale))
                                                      : std::numeric_limits<float>::quiet_NaN();
                       }
                   });
}

CStreamResult StreamObserver(const CStream& stream, const CSettings& settings, const CObserver& observer)
{
    CStreamResult result;
    int64_t oc = 0, orow = 0;
    if (!ObserverCell(settings, observer, oc, orow) || oc < stream.firstColumn ||
        oc >= stream.firstColumn + stream.columns || orow < stream.firstRow ||
        orow >= stream.firstRow + stream.rows)
        return result;
    const CStreamRun run(stream, settings);
    std::vector<CBand> bands = run.Bands();
    const int64_t total = static_cast<int64_t>(bands.size());
    int64_t home = 0;
    while (home + 1 < total && bands[static_cast<size_t>(home + 1)].firstRow <= orow - stream.firstRow)
        ++home;

    // The observer's band first: its ground, then the rows of both halves within it.
    CBand& own = bands[static_cast<size_t>(home)];
    run.Read(own);
    const float ground = own.surface[static_cast<size_t>(
        (orow - stream.firstRow - own.firstRow) * stream.columns + (oc - stream.firstColumn))];
    if (std::isnan(ground))
        return result;
    result.found = true;
    CCast cast;
    const CWindow held{stream.firstColumn, stream.firstColumn + stream.columns - 1, stream.firstRow,
                       stream.firstRow + stream.rows - 1};
    const bool casts = cast.Prepare(settings, observer, ground, held);
    std::vector<COctant> octants;
    if (casts)
        for (int k = 0; k < 8; ++k)
            octants.emplace_back(cast, (k & 1) != 0, (k & 2) != 0, (k & 4) != 0);
    const uint32_t cores = VORT::System::WorkerCount(8);
    // Sweeps the octants of one half (1 up, 0 down) or of both (-1) over a band, on the cores.
    const auto sweep = [&](const CBand& band, const CBand* inner, int half)
    {
        if (!casts)
            return;
        std::vector<int> chosen;
        for (int k = 0; k < 8; ++k)
            if (half < 0 || (k & 1) == half)
                chosen.push_back(k);
        VORT::System::ParallelChunks(
            chosen.size(), 1, std::min<uint32_t>(cores, static_cast<uint32_t>(chosen.size())),
            [&](uint32_t, uint64_t begin, uint64_t end)
            {
                for (uint64_t i = begin; i < end; ++i)
                {
                    const int k = chosen[i];
                    SweepBand(octants[static_cast<size_t>(k)], (k & 1) != 0, band, inner, stream, orow);
                }
            });
    };
    if (casts && (!settings.sectorOnly || observer.sectorWidth > 0))
        own.marks[static_cast<size_t>((orow - stream.firstRow - own.firstRow) * stream.columns +
                                      (oc - stream.firstColumn))] = kTested | kSeen;
    sweep(own, nullptr, -1);

    // Then each half outward on its own, the two at once: read and sweep band after band, and
    // write a band once the next one out has been swept (which reads the band's last row). The
    // observer's band is written once both halves are past it.
    std::atomic<int64_t> done{1};
    std::atomic<int> homeWaits{2};
    std::atomic<bool> stopped{false}, failed{false};
    CStreamResult halves[2], homeResult;
    const auto pastHome = [&]
    {
        if (--homeWaits == 0)
        {
            run.Write(own, homeResult);
            own.Release();
        }
    };
    // One core takes the upper half, then the lower.
    const uint32_t lanes = cores > 1 ? 2 : 1;
    const auto half = [&](uint32_t worker, int up)
    {
        CBand* inner = &own;
        // The buffers of the band written last, for the next band read: no fresh pages per band.
        CBand spare;
        for (int64_t k = home + (up ? 1 : -1); k >= 0 && k < total && !stopped && !failed; k += up ? 1 : -1)
        {
            CBand& band = bands[static_cast<size_t>(k)];
            band.surface.swap(spare.surface);
            band.marks.swap(spare.marks);
            run.Read(band);
            sweep(band, inner, up);
            if (inner == &own)
                pastHome();
            else
            {
                run.Write(*inner, halves[worker]);
                spare.surface.swap(inner->surface);
                spare.marks.swap(inner->marks);
                inner->Release();
            }
            inner = &band;
            const int64_t now = ++done;
            // Progress from the calling thread alone.
            if (worker == 0 &&
                !RunFrame::ReportRowProgress(stream.tracker, static_cast<uint64_t>(now),
                                             static_cast<uint64_t>(total), stream.percentMessage))
                stopped = true;
        }
        if (inner == &own)
            pastHome();
        else if (!stopped && !failed)
        {
            run.Write(*inner, halves[worker]);
            inner->Release();
        }
    };
    VORT::System::RunWorkers(
        lanes,
        [&](uint32_t worker)
        {
            if (lanes == 2)
                half(worker, worker == 0 ? 1 : 0);
            else
            {
                half(0, 1);
                half(0, 0);
            }
        },
        nullptr, &failed);
    if (stopped)
        VORT_THROW(RESULT_CANCELLED);
    for (const CStreamResult& h : {halves[0], halves[1], homeResult})
    {
        result.written += h.written;
        result.visible += h.visible;
    }
    return result;
}

} // namespace Viewshed
