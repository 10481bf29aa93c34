// The block loop: the one traversal every raster operation runs on. An operation describes its
// inputs (bands read straight, with a halo, or through a resampler onto the output grid) and its
// outputs, and gives a rule for one block; the loop hands the blocks of the grid to all cores,
// each worker with its own readers, resamplers and writers (the host locks per raster, and a
// resampler is not shared), reads the inputs, runs the rule, writes the outputs, polls the
// tracker after every block (and lends the rule a poll for the steps of a long block), reports
// the tile progress after every block row, releases every handle and buffer on every path, and
// throws the first failure.
//
// Three forms sit on the block rule:
// - cells (ForEachCell): rule(in values, in validity, out values, out validity) per cell, for the
//   calculator, classify and reclassify;
// - windows (ForEachWindow): the same with the neighbours of the cell (a halo around each
//   block; cells outside the raster are read as invalid), for filters and surface analysis;
// - reduction (Reduce): start/scan/merge over the blocks of the inputs, merged in block order so
//   that the answer does not depend on the number of threads, for volume, value breaks and
//   statistics.
//
// Row 0 is the southern row; a block's first cell is its south-west corner and its cells run
// row by row northwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "vort/container/KXRASDataType.h"
#include "vort/user/ProcessTracker.h"

namespace BlockLoop
{

// What a block rule asks between the steps of a block that takes long (a large window, many
// inputs read one at a time): Poll throws 20003 once the run is to end (the tracker stopped it,
// another worker failed or saw the stop), so that a stop never waits for a whole block. It reads
// a few atomic flags; a rule asks it often enough to answer within a second however large its
// block, and seldom enough not to slow its inner loops (CPollEvery).
class CStopCheck
{
public:
    CStopCheck(VORT::User::CProcessTracker* tracker, std::atomic<bool>& stop, const std::atomic<bool>& failed)
        : tracker_(tracker), stop_(stop), failed_(failed)
    {
    }
    void Poll() const;

private:
    VORT::User::CProcessTracker* tracker_;
    std::atomic<bool>& stop_;
    const std::atomic<bool>& failed_;
};

// Calls `poll` once every `units` steps of work (cells visited, say), at one subtraction a step:
// a hot loop asks about a stop every millisecond or so whatever the size of its window, and a
// small one not at all. An empty `poll` is never called.
class CPollEvery
{
public:
    // About a millisecond of the window rules' work on one core.
    static constexpr int64_t kUnits = int64_t(1) << 20;

    explicit CPollEvery(const std::function<void()>& poll, int64_t units = kUnits)
        : poll_(poll), units_(units), left_(units)
    {
    }
    void Add(int64_t steps)
    {
        left_ -= steps;
        if (left_ <= 0)
        {
            left_ = units_;
            if (poll_)
                poll_();
        }
    }

private:
    const std::function<void()>& poll_;
    int64_t units_, left_;
};

// A rectangle of cells of the loop's grid.
struct CRect
{
    int64_t column = 0, row = 0, width = 0, height = 0;
};

// The cells of one band over one block, with `halo` extra cells on every side (inputs only).
// Cell (x, y) of the block proper is at Index(x, y); x runs from -halo to width + halo - 1.
struct CBlock
{
    int64_t column = 0, row = 0;   // loop cell of the block's first cell (halo excluded)
    int64_t width = 0, height = 0; // the block proper
    int64_t halo = 0;
    uint32_t dataType = 0;
    // Null for an input whose read failed (only when the loop lets blocks fail) or an output
    // that is not to be written. A rule may point an output at any buffer that lives until the
    // block ends, an input's above all, to write it unchanged without a copy.
    void* data = nullptr;
    uint8_t* validity = nullptr; // one byte per cell, 1 = the cell has a value

    int64_t Stride() const { return width + 2 * halo; }
    int64_t Index(int64_t x, int64_t y) const { return (y + halo) * Stride() + x + halo; }
    template <class T> T* Values() const { return static_cast<T*>(data); }
    template <class T> T& At(int64_t x, int64_t y) const { return Values<T>()[Index(x, y)]; }
    bool Valid(int64_t x, int64_t y) const { return validity[Index(x, y)] == 1; }
};

// Reading an input through a host resampler onto the grid of an output field.
struct CResampling
{
    bool enabled = false;
    bool wholeField = true; // a field resampler read band by band, else a band resampler
    uint32_t ontoRaster = kNoId, ontoField = 0, ontoBand = 0;
    int32_t method = 0; // 0 nearest, 1 bilinear, 2 cubic, 3 cubic spline, 4 lanczos, 5 average, 6 mode
    int32_t argA = 3, argB = 1;
    bool flag = true;
};

// One band read for every block. Loop cell (x, y) reads cell (x + columnOffset, y + rowOffset)
// of the band (resampled inputs: of the output grid the resampler maps onto).
struct CInput
{
    uint32_t rasterId = kNoId;
    uint32_t field = 0;
    uint32_t band = 0;
    uint32_t dataType = KXRASDataTypes::Real64; // the type of the values handed to the rule
    int32_t level = 0;
    int64_t columnOffset = 0, rowOffset = 0;
    CResampling resampling;
    // Rules that compute from what the cells mean (the slope of a DEM kept in centimetres) take
    // each cell as cell x scale + offset, the band's transform (BandInfo::transformScale and
    // transformOffset, see TakeTransform); only inputs read as Real32, Real64 or ComplexReal64 (whose
    // offset moves the real part) carry one.
    double scale = 1, offset = 0;
};

// Sets the input to read what the cells mean under a transform: its scale and offset, and a real
// type where the transform is not the identity and the input was to be read in an integer type.
void TakeTransform(CInput& in, double scale, double offset);
// The same for the band's transform.
void TakeTransform(CInput& in, const BandInfo& band);
// The same for the input's band as the description infoId gives it (throws the host's code).
void TakeTransform(CInput& in, IRasterOps& api, uint32_t infoId);
// The same for the input's band as its raster describes it.
void TakeTransform(CInput& in, const std::shared_ptr<IRasterOps>& api);

// One band written for every block: loop cell (x, y) goes to cell (x + columnOffset,
// y + rowOffset) of the band.
struct COutput
{
    uint32_t rasterId = kNoId;
    uint32_t field = 0;
    uint32_t band = 0;
    uint32_t dataType = KXRASDataTypes::Real64;
    int64_t columnOffset = 0, rowOffset = 0;
    // A block writer the caller holds (and releases), shared by the workers; else each worker
    // opens its own.
    uint32_t writerId = kNoId;
};

// What the rule gets for one block.
struct CBlockWork
{
    CRect block;                // in loop cells
    uint64_t index = 0;         // block number, row by row from the south-west
    uint32_t worker = 0;        // 0 .. workers - 1; worker 0 is the calling thread
    std::vector<CBlock> inputs; // one per CLoop::inputs, with the loop's halo
    // One per CLoop::outputs: zeroed values, no cell valid (unless CLoop::ruleFillsOutputs).
    std::vector<CBlock> outputs;
    // Cleared by a rule that writes only `parts` of the block (in loop cells, inside the block).
    bool writeWhole = true;
    std::vector<CRect> parts;
    // Set by a rule whose block failed in part (a band it cannot serve): handled as a failed
    // read or write, after the block's outputs are written.
    int32_t failure = 0;

    // Loops whose inputs are read on demand (CLoop::readOnDemand): `inputs` stays empty and the
    // rule reads input i over a rectangle of the block (in loop cells, the block's factor) with
    // Read; the block it answers lives until the rule's next Read. A failed read follows the
    // loop's failure rule (thrown, or handed to onBlockFailure) and answers null.
    std::function<const CBlock*(size_t input, const CRect& cells)> read;
    const CBlock* Read(size_t input) { return read(input, block); }
    const CBlock* Read(size_t input, const CRect& cells) { return read(input, cells); }

    // Throws 20003 once the run is to end (see CStopCheck); a rule whose block takes long asks
    // between its steps. Reads on demand ask before each input. Without a loop (a rule called on
    // its own) it asks nothing.
    const CStopCheck* stopCheck = nullptr;
    void Poll() const
    {
        if (stopCheck)
            stopCheck->Poll();
    }
};

// A rule that writes every input unchanged to the output of the same index.
void PassInputs(CBlockWork& work);

// A block whose read or write failed, handed to CLoop::onBlockFailure.
struct CBlockFailure
{
    int32_t code = 0;
    CRect block;
    int64_t input = -1; // the loop input whose read failed; -1 for a write or the rule
    // The host's code for why the read failed where it says more than `code` (the mode's values
    // too many for one part of a resampled source); 0 when there is nothing more to say.
    int32_t reason = 0;
};

struct CLoop
{
    std::shared_ptr<IRasterOps> api;
    // Polled after every block and by CBlockWork::Poll; may be null.
    VORT::User::CProcessTracker* tracker = nullptr;
    // The grid: columns x rows cells from (firstColumn, firstRow), cut into blocks.
    int64_t firstColumn = 0, firstRow = 0;
    int64_t columns = 0, rows = 0;
    // Block size; 0 takes the block size of the first output's raster (1024 without outputs).
    uint32_t blockWidth = 0, blockHeight = 0;
    // Blocks line up with the first output's file tiles (see CLayout), so that each file tile
    // is written once, straight to the file, whatever the raster's row count. Left unset, it
    // applies when the blocks take the output's tile size (blockWidth and blockHeight 0) and a
    // loop given its own block size keeps the blocks it asked for; set, it is followed as set.
    std::optional<bool> alignToOutputTiles;
    // Blocks at the grid's north and east edges keep the full block size instead of being cut
    // to the grid.
    bool fullBlocks = false;
    int64_t halo = 0; // cells read around every input block (ForEachWindow sets it)
    // The halo is read only where it lies in the grid (loop cells firstColumn .. firstColumn +
    // columns - 1 and the same for rows): each input reaches the rule as the cells of
    // the block and its halo inside the grid (a CBlock of halo 0 whose column, row, width and
    // height give that rectangle; the block proper is CBlockWork::block), so that a halo reaching
    // far past the raster costs nothing. For rules that take every cell outside the grid as
    // without value and never look at it.
    bool clipHalo = false;
    // The rule sets the value and validity of every cell of every output it writes: the output
    // buffers reach it as they were left by the worker's last block instead of cleared.
    bool ruleFillsOutputs = false;
    std::vector<CInput> inputs;
    // Which inputs a block needs (input i of `inputs`, for the block proper in loop cells; the
    // halo is around it): an input it answers false for is neither read nor decoded, no reader
    // or resampler is opened for it, and it reaches the rule as a block of cells without value
    // (zeros, none valid). Merging reads only the inputs that cover a block this way, and a
    // reprojection nothing for a block outside the source's footprint. Unset, every input is read.
    std::function<bool(const CRect& block, size_t input)> needsInput;
    std::vector<COutput> outputs;
    // The block factor of each block's resampled reads (1 when unset): with f above 1 a block
    // is read at the output grid's level f (cells f x f times larger, the same lower-left corner)
    // and every cell holds the value of the level cell it lies in, so the cells of one level cell
    // all give the same answer. Reads straight from a band are not affected.
    std::function<uint32_t(const CRect& block)> blockFactor;
    // Progress after every block row by the tile progress rule, with this percent message;
    // 0 reports no progress (the tracker is still polled).
    int32_t percentMessage = 0;
    uint32_t workerLimit = 0; // 0: every core
    // When set, a block whose read or write fails (or whose rule sets a failure) is reported
    // here, on the calling thread, instead of failing the run: the unread inputs reach the rule as
    // null and the loop goes on while the answers are true (false throws the block's code).
    // Unset, the first failure ends the loop and is thrown.
    std::function<bool(const CBlockFailure&)> onBlockFailure;
    // The inputs are not read before the rule: it reads them one at a time (CBlockWork::Read),
    // so that a worker holds one input block however many inputs the loop has.
    bool readOnDemand = false;
    // The resamplers of the inputs are made once and shared by the workers (the host serves one
    // resampler on one thread at a time), instead of one per input and worker: what they hold
    // grows with the inputs, not with the inputs times the workers.
    bool shareResamplers = false;
};

using BlockRule = std::function<void(CBlockWork&)>;

// The blocks of the grid: the size used and how many across and up.
// The first column and row of blocks may be narrower, so that the blocks line up with the
// tiles of the first output's file: file tiles are counted from the north-west corner and rows
// from the south, and a block that covers whole file tiles is written straight to the file,
// once, instead of through the driver's block cache.
struct CLayout
{
    uint32_t blockWidth = 0, blockHeight = 0;
    int64_t firstWidth = 0, firstHeight = 0; // of the first block column and row
    int64_t blockColumns = 0, blockRows = 0;
    uint64_t Count() const { return uint64_t(blockColumns) * uint64_t(blockRows); }
    // Block (column bc, row br) of the loop, in loop cells, before cutting to the grid.
    CRect Block(const CLoop& loop, int64_t bc, int64_t br) const;
};
CLayout LayoutOf(const CLoop& loop);

// Runs the rule for every block of the grid on all cores. Throws 20003 when the tracker stops
// the run, else the first failure's code (a host code, 21xxx; a failed resampled read, 20204).
void Run(const CLoop& loop, const BlockRule& rule);

// Cell form: rule(const T* in, const uint8_t* inValid, T* out, uint8_t* outValid) for every cell
// of the grid; in[i] is input i's value, out[o] output o's. Inputs and outputs are all read and
// written as T (their dataType must be T's code), and an output cell the rule leaves invalid is
// written without a value.
template <class T, class Rule> void ForEachCell(CLoop loop, Rule rule)
{
    loop.halo = 0;
    loop.ruleFillsOutputs = true;
    Run(loop,
        [&](CBlockWork& w)
        {
            const size_t ni = w.inputs.size(), no = w.outputs.size();
            std::vector<T> in(ni), out(no);
            std::vector<uint8_t> inValid(ni), outValid(no);
            const int64_t cells = w.block.width * w.block.height;
            for (int64_t c = 0; c < cells; ++c)
            {
                for (size_t i = 0; i < ni; ++i)
                {
                    in[i] = w.inputs[i].Values<T>()[c];
                    inValid[i] = w.inputs[i].validity[c];
                }
                for (size_t o = 0; o < no; ++o)
                {
                    out[o] = T();
                    outValid[o] = 0;
                }
                rule(in.data(), inValid.data(), out.data(), outValid.data());
                for (size_t o = 0; o < no; ++o)
                {
                    w.outputs[o].Values<T>()[c] = out[o];
                    w.outputs[o].validity[c] = outValid[o] == 1 ? 1 : 0;
                }
            }
        });
}

// The neighbourhood of one cell in the window form: cell (dx, dy) from the centre of input i,
// dx and dy within the halo; neighbours outside the raster are invalid.
template <class T> class CWindow
{
public:
    CWindow(const std::vector<CBlock>& inputs, int64_t x, int64_t y) : inputs_(inputs), x_(x), y_(y) {}
    T Value(int64_t dx, int64_t dy, size_t input = 0) const { return inputs_[input].At<T>(x_ + dx, y_ + dy); }
    bool Valid(int64_t dx, int64_t dy, size_t input = 0) const
    {
        return inputs_[input].Valid(x_ + dx, y_ + dy);
    }
    int64_t Column() const { return x_; } // within the block
    int64_t Row() const { return y_; }

private:
    const std::vector<CBlock>& inputs_;
    int64_t x_, y_;
};

// Window form: rule(const CWindow<T>& window, T* out, uint8_t* outValid) for every cell, the
// inputs read with `halo` cells around each block.
template <class T, class Rule> void ForEachWindow(CLoop loop, int64_t halo, Rule rule)
{
    loop.halo = halo;
    loop.ruleFillsOutputs = true;
    Run(loop,
        [&](CBlockWork& w)
        {
            const size_t no = w.outputs.size();
            std::vector<T> out(no);
            std::vector<uint8_t> outValid(no);
            for (int64_t y = 0; y < w.block.height; ++y)
            {
                w.Poll();
                for (int64_t x = 0; x < w.block.width; ++x)
                {
                    for (size_t o = 0; o < no; ++o)
                    {
                        out[o] = T();
                        outValid[o] = 0;
                    }
                    rule(CWindow<T>(w.inputs, x, y), out.data(), outValid.data());
                    const int64_t c = y * w.block.width + x;
                    for (size_t o = 0; o < no; ++o)
                    {
                        w.outputs[o].Values<T>()[c] = out[o];
                        w.outputs[o].validity[c] = outValid[o] == 1 ? 1 : 0;
                    }
                }
            }
        });
}

// Reduction form: every block is scanned into a state of its own made by start(); the states
// are merged into the answer in block order (merge(answer, blockState)), as soon as the blocks
// before them are done, so that the answer is the same on any number of threads. The loop has
// no outputs.
template <class State>
State Reduce(CLoop loop, const std::function<State()>& start,
             const std::function<void(State&, const CBlockWork&)>& scan,
             const std::function<void(State&, State&&)>& merge)
{
    loop.outputs.clear();
    State answer = start();
    std::mutex mutex;
    std::map<uint64_t, State> done;
    uint64_t next = 0;
    Run(loop,
        [&](CBlockWork& w)
        {
            State s = start();
            scan(s, w);
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace(w.index, std::move(s));
            for (auto it = done.find(next); it != done.end(); it = done.find(next))
            {
                merge(answer, std::move(it->second));
                done.erase(it);
                ++next;
            }
        });
    return answer;
}

// One object per loop worker, made on the worker's first block by make() and kept for the run:
// what a worker uses alone (a point-in-polygon engine with its own scratch) need not be locked
// while it works, only while it is found.
template <class T> class CPerWorker
{
public:
    template <class Make> T& Get(uint32_t worker, Make&& make)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::unique_ptr<T>& object = objects[worker];
        if (!object)
            object = make();
        return *object;
    }

private:
    std::mutex mutex;
    std::map<uint32_t, std::unique_ptr<T>> objects;
};

} // namespace BlockLoop
