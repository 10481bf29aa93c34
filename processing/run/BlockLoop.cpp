#include "processing/run/BlockLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "host/utility/RasterUtility.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "vort/system/Parallel.h"
#include "vort/system/VORTException.h"

namespace BlockLoop
{
namespace
{

using HostHandles::CBlockAccessorHandle;
using HostHandles::CHostBuffer;
using HostHandles::CResamplerHandle;
using HostHandles::CValidityBuffer;

// Where the loop's time goes, for the benchmarks: with KX_BLOCK_PROFILE naming a file, every loop
// appends one line to it with the time its workers spent reading, in the rule and writing, summed
// over the workers, and its wall time. Unset, nothing is timed.
struct CProfile
{
    std::atomic<int64_t> read{0}, rule{0}, write{0}; // nanoseconds
    bool on = false;
};

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `reason`: the host's code for why a read failed, where it says more than `code` (0: none); its
// text goes with the failure.
[[noreturn]] void Fail(int32_t code, int32_t reason = 0)
{
    if (reason)
        throw VORT::System::CVORTException(1032, code, RasterGetMsg(reason), VORT_ERROR_LOCATION());
    VORT::System::ThrowException(code, VORT_ERROR_LOCATION());
}

// The block's code for a resampled read that failed, and the host's reason where it tells more
// than that the block could not be read.
std::pair<int32_t, int32_t> ResampledReadFailure(IRasterOps& api)
{
    const int why = api.LastResampledReadFailure();
    if (why == HostResult::OutOfMemory)
        return {static_cast<int32_t>(RESULT_OUT_OF_MEMORY), 0};
    return {static_cast<int32_t>(ProcessingResult::ResampledBlockFailed),
            why == HostResult::ModeValuesTooMany ? why : 0};
}

void Shape(CBlock& b, const CRect& block, uint32_t dataType)
{
    b.column = block.column;
    b.row = block.row;
    b.width = block.width;
    b.height = block.height;
    b.dataType = dataType;
}

// Whether the rule is PassInputs itself, which replaces the output buffers by the input ones.
bool IsPassInputs(const BlockRule& rule)
{
    const auto* f = rule.target<void (*)(CBlockWork&)>();
    return f && *f == &PassInputs;
}

// An input's cells as they are meant: cell x scale + offset (CInput::scale).
void ToRealValues(const CInput& in, void* data, size_t cells)
{
    if (!data || (in.scale == 1.0 && in.offset == 0.0))
        return;
    if (in.dataType == KXRASDataTypes::Real64)
        for (double* v = static_cast<double*>(data); cells > 0; --cells, ++v)
            *v = *v * in.scale + in.offset;
    else if (in.dataType == KXRASDataTypes::ComplexReal64)
        // The offset moves the real part; the scale both.
        for (double* v = static_cast<double*>(data); cells > 0; --cells, v += 2)
        {
            v[0] = v[0] * in.scale + in.offset;
            v[1] *= in.scale;
        }
    else if (in.dataType == KXRASDataTypes::Real32)
        for (float* v = static_cast<float*>(data); cells > 0; --cells, ++v)
            *v = static_cast<float>(double(*v) * in.scale + in.offset);
}

// A padded input block of more than two strips of this many cells is read a strip at a time
// (CWorker::ReadInStrips): a strip takes milliseconds to read.
constexpr uint64_t kStripCells = uint64_t(1) << 20;

using ResamplerKey = std::tuple<uint32_t, uint32_t, int64_t, uint32_t, uint32_t, int32_t>;

ResamplerKey KeyOf(const CInput& in)
{
    const CResampling& s = in.resampling;
    return {in.rasterId, in.field, s.wholeField ? -1 : int64_t(in.band), s.ontoRaster, s.ontoField, s.method};
}

uint32_t MakeResampler(const CLoop& loop, const CInput& in, CResamplerHandle& h)
{
    const CResampling& s = in.resampling;
    h = CResamplerHandle(loop.api);
    if (s.wholeField)
        KX_CHECK(loop.api->CreateFieldResampler(h.Out(), in.rasterId, in.field, s.ontoRaster, s.ontoField,
                                                s.method, s.argA, s.argB, s.flag));
    else
        KX_CHECK(loop.api->CreateBandResampler(h.Out(), in.rasterId, in.field, in.band, s.ontoRaster,
                                               s.ontoField, s.ontoBand, s.method, s.argA, s.argB, s.flag));
    return h.Get();
}

// The resamplers of a loop whose workers share them (CLoop::shareResamplers): each made by the
// first worker that needs it.
class CSharedResamplers
{
public:
    uint32_t Get(const CLoop& loop, const CInput& in)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CResamplerHandle& h = handles_[KeyOf(in)];
        return h ? h.Get() : MakeResampler(loop, in, h);
    }

private:
    std::mutex mutex_;
    std::map<ResamplerKey, CResamplerHandle> handles_;
};

// What one worker holds for the whole loop: its own readers, resamplers and writers (opened at
// its first block that needs them) and the output buffers, reused from block to block.
class CWorker
{
public:
    CWorker(const CLoop& loop, uint32_t index, CProfile& profile, CSharedResamplers* shared,
            const CStopCheck& stopCheck)
        : loop_(loop), index_(index), profile_(profile), shared_(shared), stopCheck_(stopCheck)
    {
        outData_.resize(loop.outputs.size());
        outValidity_.resize(loop.outputs.size());
        skipData_.resize(loop.inputs.size());
        skipValidity_.resize(loop.inputs.size());
        padded_.resize(loop.inputs.size());
    }

    // Reads, rule, writes of one block; a failure is thrown unless the loop lets blocks fail,
    // in which case the block's first failure is answered (0 when none).
    int32_t Process(const CRect& block, uint64_t index, const BlockRule& rule)
    {
        // Outputs past the inputs keep their cleared buffers.
        const bool passInputs = IsPassInputs(rule) && loop_.outputs.size() <= loop_.inputs.size();
        CBlockWork work;
        work.block = block;
        work.index = index;
        work.worker = index_;
        work.stopCheck = &stopCheck_;
        int32_t failure = 0;
        failedInput_ = -1;
        failedReason_ = 0;
        auto failed = [&](int32_t code, int64_t input = -1, int32_t reason = 0)
        {
            if (!loop_.onBlockFailure)
                Fail(code, reason);
            if (!failure)
            {
                failure = code;
                failedInput_ = input;
                failedReason_ = reason;
            }
        };

        const int64_t started = profile_.on ? Now() : 0;
        // Host buffers of the inputs live until the block is written.
        std::vector<CHostBuffer> data;
        std::vector<CValidityBuffer> validity;
        const size_t preRead = loop_.readOnDemand ? 0 : loop_.inputs.size();
        data.reserve(preRead);
        validity.reserve(preRead);
        work.inputs.resize(preRead);
        const int64_t h = loop_.halo;
        const uint32_t factor = loop_.blockFactor ? loop_.blockFactor(block) : 1;
        if (loop_.readOnDemand)
            work.read = [&](size_t i, const CRect& cells) -> const CBlock*
            {
                // Many inputs make a long block: a stop is answered between them.
                work.Poll();
                // The block read before goes: one input block at a time.
                demandData_ = CHostBuffer(loop_.api);
                demandValidity_ = CValidityBuffer(loop_.api);
                const CInput& in = loop_.inputs.at(i);
                Shape(demandBlock_, cells, in.dataType);
                demandBlock_.halo = 0;
                demandBlock_.data = nullptr;
                demandBlock_.validity = nullptr;
                const int64_t c = cells.column + in.columnOffset, r = cells.row + in.rowOffset;
                if (in.resampling.enabled)
                {
                    const uint64_t srcBand = in.band, dstBand = in.resampling.ontoBand;
                    if (!loop_.api->ReadResampledBlock(Resampler(in), c, r, cells.width, cells.height,
                                                       demandData_.Out(), demandValidity_.Out(), in.dataType,
                                                       factor, &srcBand, &dstBand))
                    {
                        const auto [code, reason] = ResampledReadFailure(*loop_.api);
                        failed(code, int64_t(i), reason);
                        return nullptr;
                    }
                }
                else if (const int rc =
                             loop_.api->ReadBlock(Reader(in), in.band, c, r, cells.width, cells.height,
                                                  demandData_.Out(), demandValidity_.Out(), in.dataType))
                {
                    failed(rc, int64_t(i));
                    return nullptr;
                }
                demandBlock_.data = demandData_.Get();
                demandBlock_.validity = demandValidity_.Get();
                ToRealValues(in, demandBlock_.data, static_cast<size_t>(cells.width * cells.height));
                return &demandBlock_;
            };
        // The cells each input is read over: the block and its halo, or only those of its halo in
        // the grid (the block itself is read whole, also where a full block reaches past the grid).
        CRect padded{block.column - h, block.row - h, block.width + 2 * h, block.height + 2 * h};
        const bool clipped = loop_.clipHalo && h > 0;
        if (clipped)
        {
            const auto cut = [](int64_t& first, int64_t& size, int64_t gridFirst, int64_t gridEnd,
                                int64_t blockFirst, int64_t blockEnd)
            {
                const int64_t from = std::max(first, std::min(gridFirst, blockFirst));
                const int64_t to = std::min(first + size, std::max(gridEnd, blockEnd));
                first = from;
                size = to - from;
            };
            cut(padded.column, padded.width, loop_.firstColumn, loop_.firstColumn + loop_.columns,
                block.column, block.column + block.width);
            cut(padded.row, padded.height, loop_.firstRow, loop_.firstRow + loop_.rows, block.row,
                block.row + block.height);
        }
        for (size_t i = 0; i < preRead; ++i)
        {
            if (i > 0)
                work.Poll();
            const CInput& in = loop_.inputs[i];
            CBlock& b = work.inputs[i];
            Shape(b, clipped ? padded : block, in.dataType);
            b.halo = clipped ? 0 : h;
            data.emplace_back(loop_.api);
            validity.emplace_back(loop_.api);
            const int64_t c = padded.column + in.columnOffset, r = padded.row + in.rowOffset;
            const int64_t w = padded.width, ht = padded.height;
            if (loop_.needsInput && !loop_.needsInput(block, i))
            {
                // Read as a block without values; the rule may write into its inputs, so each
                // skipped input has a cleared buffer of its own.
                const size_t n = static_cast<size_t>(w * ht);
                skipData_[i].assign(n * loop_.api->GetDataTypeBytes(in.dataType), 0);
                skipValidity_[i].assign(n, 0);
                b.data = skipData_[i].data();
                b.validity = skipValidity_[i].data();
                continue;
            }
            if (in.resampling.enabled)
            {
                const uint64_t srcBand = in.band, dstBand = in.resampling.ontoBand;
                if (!loop_.api->ReadResampledBlock(Resampler(in), c, r, w, ht, data.back().Out(),
                                                   validity.back().Out(), in.dataType, factor, &srcBand,
                                                   &dstBand))
                {
                    // A read that failed for want of memory is reported as such.
                    const auto [code, reason] = ResampledReadFailure(*loop_.api);
                    failed(code, int64_t(i), reason);
                    continue;
                }
            }
            else if (uint64_t(w) * uint64_t(ht) > 2 * kStripCells)
            {
                if (const int rc = ReadInStrips(i, c, r, w, ht, work, b))
                    failed(rc, int64_t(i));
                else
                    ToRealValues(in, b.data, static_cast<size_t>(w * ht));
                continue;
            }
            else if (const int rc = loop_.api->ReadBlock(Reader(in), in.band, c, r, w, ht, data.back().Out(),
                                                         validity.back().Out(), in.dataType))
            {
                failed(rc, int64_t(i));
                continue;
            }
            b.data = data.back().Get();
            b.validity = validity.back().Get();
            ToRealValues(in, b.data, static_cast<size_t>(w * ht));
        }

        const size_t cells = static_cast<size_t>(block.width * block.height);
        work.outputs.resize(loop_.outputs.size());
        for (size_t o = 0; o < loop_.outputs.size(); ++o)
        {
            const COutput& out = loop_.outputs[o];
            CBlock& b = work.outputs[o];
            Shape(b, block, out.dataType);
            if (passInputs)
                continue; // the rule hands the input buffers on: no output buffer to clear
            const size_t bytes = cells * loop_.api->GetDataTypeBytes(out.dataType);
            if (loop_.ruleFillsOutputs)
            {
                // Grown when needed, never cleared: the rule overwrites every cell.
                if (outData_[o].size() < bytes)
                    outData_[o].resize(bytes);
                if (outValidity_[o].size() < cells)
                    outValidity_[o].resize(cells);
            }
            else
            {
                outData_[o].assign(bytes, 0);
                outValidity_[o].assign(cells, 0);
            }
            b.data = outData_[o].data();
            b.validity = outValidity_[o].data();
        }

        const int64_t read = profile_.on ? Now() : 0;
        rule(work);
        const int64_t ruled = profile_.on ? Now() : 0;

        for (size_t o = 0; o < loop_.outputs.size(); ++o)
        {
            const CBlock& b = work.outputs[o];
            if (!b.data || !b.validity)
                continue;
            if (work.writeWhole)
            {
                if (const int rc = Write(o, block, b.data, b.validity))
                    failed(rc);
                continue;
            }
            for (const CRect& part : work.parts)
                if (const int rc = WritePart(o, block, b, part))
                    failed(rc);
        }
        if (work.failure)
            failed(work.failure);
        if (profile_.on)
        {
            profile_.read += read - started;
            profile_.rule += ruled - read;
            profile_.write += Now() - ruled;
        }
        return failure;
    }
    // The input whose read made the last block fail (-1: none, or not a read), and the host's
    // reason for it (CBlockFailure::reason).
    int64_t FailedInput() const { return failedInput_; }
    int32_t FailedReason() const { return failedReason_; }

private:
    // Reads input i's padded block of w x h cells from (c, r) in strips of rows, asking for a stop
    // before each: a window that reaches far around its block (as far as the whole raster) makes
    // each block's read take seconds while every worker reads at once, and one read would keep a
    // stop waiting that long. The strips land in a buffer the worker keeps from block to block,
    // which the block's CBlock then points at. 0, or the host's code of the strip that failed.
    int ReadInStrips(size_t i, int64_t c, int64_t r, int64_t w, int64_t h, const CBlockWork& work, CBlock& b)
    {
        const CInput& in = loop_.inputs[i];
        const size_t bytes = loop_.api->GetDataTypeBytes(in.dataType);
        const size_t width = static_cast<size_t>(w);
        // Left uncleared: every strip fills its part, and the pages of a new buffer are only
        // touched (which takes long with every worker doing it at once) strip by strip.
        CPaddedBuffer& buffer = padded_[i];
        const size_t cells = width * static_cast<size_t>(h);
        if (buffer.cells < cells || buffer.bytes != bytes)
        {
            buffer = CPaddedBuffer();
            buffer.data.reset(new uint8_t[cells * bytes]);
            buffer.validity.reset(new uint8_t[cells]);
            buffer.cells = cells;
            buffer.bytes = bytes;
        }
        const int64_t rows = std::max<int64_t>(1, int64_t(kStripCells / uint64_t(w)));
        for (int64_t y = 0; y < h; y += rows)
        {
            work.Poll();
            const int64_t n = std::min(rows, h - y);
            CHostBuffer stripData(loop_.api);
            CValidityBuffer stripValidity(loop_.api);
            if (const int rc = loop_.api->ReadBlock(Reader(in), in.band, c, r + y, w, n, stripData.Out(),
                                                    stripValidity.Out(), in.dataType))
                return rc;
            const size_t at = width * static_cast<size_t>(y), strip = width * static_cast<size_t>(n);
            std::memcpy(buffer.data.get() + at * bytes, stripData.Get(), strip * bytes);
            std::memcpy(buffer.validity.get() + at, stripValidity.Get(), strip);
        }
        b.data = buffer.data.get();
        b.validity = buffer.validity.get();
        return 0;
    }

    uint32_t Reader(const CInput& in)
    {
        CBlockAccessorHandle& h = readers_[std::make_tuple(in.rasterId, in.field, in.level)];
        if (!h)
        {
            h = CBlockAccessorHandle(loop_.api);
            KX_CHECK(loop_.api->OpenBlockReader(in.rasterId, h.Out(), in.field, INT64_MIN, INT64_MAX,
                                                in.level, false));
        }
        return h.Get();
    }

    uint32_t Resampler(const CInput& in)
    {
        if (shared_)
            return shared_->Get(loop_, in);
        CResamplerHandle& h = resamplers_[KeyOf(in)];
        return h ? h.Get() : MakeResampler(loop_, in, h);
    }

    uint32_t Writer(const COutput& out)
    {
        if (out.writerId != kNoId)
            return out.writerId;
        CBlockAccessorHandle& h = writers_[std::make_pair(out.rasterId, out.field)];
        if (!h)
        {
            h = CBlockAccessorHandle(loop_.api);
            KX_CHECK(loop_.api->OpenBlockWriter(out.rasterId, h.Out(), out.field, false));
        }
        return h.Get();
    }

    int Write(size_t o, const CRect& r, const void* data, const uint8_t* validity)
    {
        const COutput& out = loop_.outputs[o];
        return loop_.api->WriteBlock(Writer(out), out.band, r.column + out.columnOffset,
                                     r.row + out.rowOffset, r.width, r.height, data, validity, out.dataType);
    }

    // A part of the block goes out as a block of its own.
    int WritePart(size_t o, const CRect& block, const CBlock& b, const CRect& part)
    {
        if (part.width <= 0 || part.height <= 0)
            return 0;
        const size_t bytes = loop_.api->GetDataTypeBytes(b.dataType);
        partData_.resize(static_cast<size_t>(part.width * part.height) * bytes);
        partValidity_.resize(static_cast<size_t>(part.width * part.height));
        for (int64_t y = 0; y < part.height; ++y)
        {
            const int64_t from = b.Index(part.column - block.column, part.row - block.row + y);
            std::memcpy(partData_.data() + static_cast<size_t>(y * part.width) * bytes,
                        static_cast<const uint8_t*>(b.data) + static_cast<size_t>(from) * bytes,
                        static_cast<size_t>(part.width) * bytes);
            std::memcpy(partValidity_.data() + y * part.width, b.validity + from,
                        static_cast<size_t>(part.width));
        }
        return Write(o, part, partData_.data(), partValidity_.data());
    }

    const CLoop& loop_;
    uint32_t index_;
    CProfile& profile_;
    CSharedResamplers* shared_;
    const CStopCheck& stopCheck_;
    std::map<std::tuple<uint32_t, uint32_t, int32_t>, CBlockAccessorHandle> readers_;
    std::map<ResamplerKey, CResamplerHandle> resamplers_;
    // The block a rule read on demand, and its host buffers.
    CBlock demandBlock_;
    CHostBuffer demandData_;
    CValidityBuffer demandValidity_;
    std::map<std::pair<uint32_t, uint32_t>, CBlockAccessorHandle> writers_;
    std::vector<std::vector<uint8_t>> outData_, outValidity_;
    std::vector<std::vector<uint8_t>> skipData_, skipValidity_; // inputs the block does not need
    // An input's padded block read in strips, kept from block to block.
    struct CPaddedBuffer
    {
        std::unique_ptr<uint8_t[]> data, validity;
        size_t cells = 0, bytes = 0;
    };
    std::vector<CPaddedBuffer> padded_;
    std::vector<uint8_t> partData_, partValidity_;
    int64_t failedInput_ = -1;
    int32_t failedReason_ = 0;
};

} // namespace

void TakeTransform(CInput& in, double scale, double offset)
{
    if (scale == 1.0 && offset == 0.0)
        return;
    in.scale = scale;
    in.offset = offset;
    if (in.dataType != KXRASDataTypes::Real32 && in.dataType != KXRASDataTypes::Real64)
        in.dataType = KXRASDataTypes::Real64;
}

void TakeTransform(CInput& in, const BandInfo& band)
{
    if (band.transformState)
        TakeTransform(in, band.transformScale, band.transformOffset);
}

void TakeTransform(CInput& in, IRasterOps& api, uint32_t infoId)
{
    BandInfo* band = nullptr;
    KX_CHECK(api.GetBandInfo(infoId, in.field, in.band, &band));
    if (band)
        TakeTransform(in, *band);
}

void TakeTransform(CInput& in, const std::shared_ptr<IRasterOps>& api)
{
    const std::pair<double, double> transform =
        ProcessingUtils::BandTransform(api, in.rasterId, in.field, in.band);
    TakeTransform(in, transform.first, transform.second);
}

void CStopCheck::Poll() const
{
    if (stop_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed))
        VORT_THROW(RESULT_CANCELLED);
    if (tracker_ && !tracker_->CanContinue())
    {
        stop_.store(true);
        VORT_THROW(RESULT_CANCELLED);
    }
}

void PassInputs(CBlockWork& work)
{
    for (size_t i = 0; i < work.outputs.size() && i < work.inputs.size(); ++i)
    {
        work.outputs[i].data = work.inputs[i].data;
        work.outputs[i].validity = work.inputs[i].validity;
    }
}

CLayout LayoutOf(const CLoop& loop)
{
    CLayout l;
    l.blockWidth = loop.blockWidth;
    l.blockHeight = loop.blockHeight;
    if (l.blockWidth == 0 || l.blockHeight == 0)
    {
        uint32_t bw = 1024, bh = 1024;
        if (!loop.outputs.empty())
            ProcessingUtils::GetBlockItrParams(loop.outputs[0].rasterId, &bw, &bh, loop.api);
        if (l.blockWidth == 0)
            l.blockWidth = bw;
        if (l.blockHeight == 0)
            l.blockHeight = bh;
    }
    const int64_t bw = l.blockWidth, bh = l.blockHeight;
    l.firstWidth = bw;
    l.firstHeight = bh;
    const bool align = loop.alignToOutputTiles.value_or(loop.blockWidth == 0 && loop.blockHeight == 0);
    if (align && !loop.outputs.empty())
    {
        const COutput& o = loop.outputs[0];
        int64_t columns = 0, rows = 0;
        KX_CHECK(loop.api->GetRasterSize(o.rasterId, o.field, 0, &columns, &rows));
        // Loop row y is file line rows - 1 - (y + rowOffset); a block row ends on a tile edge when
        // rows - (its end + rowOffset) is a multiple of the tile height.
        auto positive = [](int64_t a, int64_t m) { return ((a % m) + m) % m; };
        const int64_t h0 = positive(rows - loop.firstRow - o.rowOffset, bh);
        const int64_t w0 = positive(-(loop.firstColumn + o.columnOffset), bw);
        l.firstHeight = h0 ? h0 : bh;
        l.firstWidth = w0 ? w0 : bw;
    }
    auto count = [](int64_t cells, int64_t first, int64_t size)
    { return cells <= first ? int64_t(1) : 1 + (cells - first + size - 1) / size; };
    if (loop.columns > 0 && loop.rows > 0)
    {
        l.blockColumns = count(loop.columns, l.firstWidth, bw);
        l.blockRows = count(loop.rows, l.firstHeight, bh);
    }
    return l;
}

CRect CLayout::Block(const CLoop& loop, int64_t bc, int64_t br) const
{
    CRect b;
    b.column = loop.firstColumn + (bc == 0 ? 0 : firstWidth + (bc - 1) * int64_t(blockWidth));
    b.row = loop.firstRow + (br == 0 ? 0 : firstHeight + (br - 1) * int64_t(blockHeight));
    b.width = bc == 0 ? firstWidth : blockWidth;
    b.height = br == 0 ? firstHeight : blockHeight;
    return b;
}

void Run(const CLoop& loop, const BlockRule& rule)
{
    if (!loop.api)
        VORT_THROW(RESULT_NULL_ARGUMENT);
    if (loop.halo < 0 || loop.columns < 0 || loop.rows < 0)
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    const CLayout layout = LayoutOf(loop);
    const uint64_t count = layout.Count();
    if (count == 0)
        return;
    VORT::User::CProcessTracker* tracker = loop.tracker;
    const uint64_t rows = static_cast<uint64_t>(layout.blockRows);

    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    // Blocks still to finish in each block row; the rows are reported in order by the calling
    // thread alone, so that the tracker's progress callbacks all come from it.
    std::vector<std::atomic<int64_t>> remaining(rows);
    for (auto& r : remaining)
        r.store(layout.blockColumns);
    uint64_t reported = 0;
    // Failed blocks the loop is to pass, answered on the calling thread like the progress.
    std::mutex failureMutex;
    std::vector<CBlockFailure> failures;
    auto answerFailures = [&]
    {
        std::vector<CBlockFailure> batch;
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            batch.swap(failures);
        }
        for (const CBlockFailure& f : batch)
            if (!loop.onBlockFailure(f))
                Fail(f.code, f.reason);
    };
    auto reportRows = [&]
    {
        while (reported < rows && remaining[reported].load() == 0)
        {
            ++reported;
            if (loop.percentMessage &&
                !RunFrame::ReportRowProgress(tracker, reported, rows, loop.percentMessage))
            {
                stop.store(true);
                return;
            }
        }
    };

    const char* const profileFile = std::getenv("KX_BLOCK_PROFILE");
    CProfile profile;
    profile.on = profileFile && *profileFile;
    const int64_t started = profile.on ? Now() : 0;
    const uint32_t workers = VORT::System::WorkerCount(count, loop.workerLimit);
    // Released after every worker is done with them.
    std::unique_ptr<CSharedResamplers> shared =
        loop.shareResamplers ? std::make_unique<CSharedResamplers>() : nullptr;
    const CStopCheck stopCheck(tracker, stop, failed);
    VORT::System::RunWorkers(
        workers,
        [&](uint32_t index)
        {
            CWorker worker(loop, index, profile, shared.get(), stopCheck);
            while (!stop.load() && !failed.load())
            {
                const uint64_t k = next.fetch_add(1);
                if (k >= count)
                    break;
                const int64_t bc = static_cast<int64_t>(k % layout.blockColumns);
                const int64_t br = static_cast<int64_t>(k / layout.blockColumns);
                CRect block = layout.Block(loop, bc, br);
                if (!loop.fullBlocks)
                {
                    block.width =
                        std::min<int64_t>(block.width, loop.firstColumn + loop.columns - block.column);
                    block.height = std::min<int64_t>(block.height, loop.firstRow + loop.rows - block.row);
                }
                if (const int32_t code = worker.Process(block, k, rule))
                {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    failures.push_back(
                        CBlockFailure{code, block, worker.FailedInput(), worker.FailedReason()});
                }
                remaining[static_cast<size_t>(br)].fetch_sub(1);
                if (tracker && !tracker->CanContinue())
                {
                    stop.store(true);
                    break;
                }
                if (index == 0)
                {
                    answerFailures();
                    reportRows();
                }
            }
        },
        nullptr, &failed);
    if (profile.on)
        if (FILE* f = std::fopen(profileFile, "a"))
        {
            std::fprintf(f, "blocks %llu workers %u wall %.6f read %.6f rule %.6f write %.6f\n",
                         static_cast<unsigned long long>(count), workers, (Now() - started) * 1e-9,
                         profile.read.load() * 1e-9, profile.rule.load() * 1e-9, profile.write.load() * 1e-9);
            std::fclose(f);
        }
    answerFailures();
    if (!stop.load())
        reportRows();
    if (stop.load())
        VORT_THROW(RESULT_CANCELLED);
}

} // namespace BlockLoop
