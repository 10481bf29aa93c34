#include "processing/filters/WindowSums.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "processing/filters/FilterKernels.h"

namespace KXFilter
{

namespace
{
// Where loop cell `cell` lies in the runs of `length` cells counted from loop cell 0.
inline int64_t RunPlace(int64_t cell, int64_t length)
{
    const int64_t p = cell % length;
    return p < 0 ? p + length : p;
}

// The sums of a mean: the count of valid cells and the sum of their values.
struct MeanSums
{
    static constexpr int Q = 2;
    template <class T> static inline void Leaf(T v, uint8_t ok, double* s)
    {
        const bool has = ok == 1;
        s[0] = has ? 1.0 : 0.0;
        s[1] = has ? double(v) : 0.0;
    }
    static inline void Merge(const double* a, const double* b, double* r)
    {
        r[0] = a[0] + b[0];
        r[1] = a[1] + b[1];
    }
};

// The sums of a standard deviation: the count of valid cells, a pivot (the first valid value of
// the part, in the merges' order), the sum of the values' differences from the pivot and the sum
// of their squared deviations from their mean. Two parts merge by Chan's update: the squared
// deviations of the whole are those of the parts and n_a n_b / n times the square of the
// difference of their means, (s_a n_b - s_b n_a)^2 / (n_a n_b n), with b's sum moved to a's
// pivot. The sums are of differences from a value of the part, so values far from 0 keep their
// digits (1e12 + N(0, 1) in double: the differences of nearby values are exact), and a part of
// one value gives exactly 0.
struct DeviationSums
{
    static constexpr int Q = 4;
    template <class T> static inline void Leaf(T v, uint8_t ok, double* s)
    {
        const bool has = ok == 1;
        s[0] = has ? 1.0 : 0.0;
        s[1] = has ? double(v) : 0.0;
        s[2] = 0.0;
        s[3] = 0.0;
    }
    static inline void Merge(const double* a, const double* b, double* r)
    {
        const double na = a[0], nb = b[0], n = na + nb;
        if (!(na > 0) || !(nb > 0))
        {
            const double* one = na > 0 ? a : b;
            for (int q = 0; q < Q; ++q)
                r[q] = one[q];
            return;
        }
        // b's sum from a's pivot: the difference of two pivots of nearby values is exact.
        const double sb = b[2] + nb * (b[1] - a[1]);
        const double d = a[2] * nb - sb * na;
        const double q = na * nb * n;
        r[0] = n;
        r[1] = a[1];
        r[2] = a[2] + sb;
        r[3] = a[3] + b[3] + d * d / q;
    }
};

template <int Q> struct Planes
{
    double* p[Q];
    Planes(std::vector<double>& storage, size_t n)
    {
        if (storage.size() < n * Q)
            storage.resize(n * Q);
        for (int q = 0; q < Q; ++q)
            p[q] = storage.data() + size_t(q) * n;
    }
    inline void Load(size_t i, double* s) const
    {
        for (int q = 0; q < Q; ++q)
            s[q] = p[q][i];
    }
    inline void Store(size_t i, const double* s) const
    {
        for (int q = 0; q < Q; ++q)
            p[q][i] = s[q];
    }
};

// The cells a window rule reads: a rectangle of loop cells, the padded block of the loop's halo
// form (cells beyond the raster read without value) or only those of them inside the raster
// (CLoop::clipHalo). It holds every cell of the output block; cells outside it are without value
// and are never read.
template <class T> struct Held
{
    const T* values;
    const uint8_t* valid;
    int64_t stride;
    int64_t column, row, width, height; // loop cell of its first cell, and its size

    explicit Held(const BlockLoop::CBlock& in)
        : values(in.Values<T>()), valid(in.validity), stride(in.Stride()), column(in.column - in.halo),
          row(in.row - in.halo), width(in.width + 2 * in.halo), height(in.height + 2 * in.halo)
    {
    }
    int64_t Index(int64_t loopColumn, int64_t loopRow) const
    {
        return (loopRow - row) * stride + (loopColumn - column);
    }
};

// The indices [lo, hi) of 0 .. n - 1 whose loop cells (first + i) lie in [from, from + size).
inline void HeldRange(int64_t first, int64_t n, int64_t from, int64_t size, int64_t& lo, int64_t& hi)
{
    lo = std::clamp<int64_t>(from - first, 0, n);
    hi = std::clamp<int64_t>(from + size - first, lo, n);
}

// Whether a pass over the indices [a, b) meets the start of a run: an index whose loop cell
// (first + i) is at `place` of the runs of `length`, or the pass's own first index `edge`.
inline bool RestartsIn(int64_t first, int64_t a, int64_t b, int64_t length, int64_t place, int64_t edge)
{
    if (a >= b)
        return false;
    if (edge >= a && edge < b)
        return true;
    const int64_t step = RunPlace(place - RunPlace(first + a, length), length);
    return a + step < b;
}

// The sums of a part that holds no cell with a value.
template <class Op> struct Zero
{
    double s[Op::Q] = {};
};

// A running sum after a stretch of cells without value that a pass skips ([a, b) not empty): the
// sums a pass over them would leave, without visiting them. A run that starts among them leaves 0;
// otherwise merging a part of no cells, once or many times, leaves the sums as one merge does.
template <class Op> inline void AfterCellsWithoutValue(double* s, bool restarts, bool leafFirst)
{
    constexpr int Q = Op::Q;
    const Zero<Op> zero;
    double r[Q];
    if (restarts)
        std::fill(r, r + Q, 0.0);
    else if (leafFirst)
        Op::Merge(zero.s, s, r);
    else
        Op::Merge(s, zero.s, r);
    std::copy(r, r + Q, s);
}

// The row pass of ChunkedWindows for G output rows from y0 at once (independent chains of
// merges, so that their latencies overlap): `vertical` holds the column sums of the used columns
// [pLo, pHi) row by row (the others hold no cell with a value: their sums are 0), `wd` columns
// being used in all.
template <class Op, int G, class Finish>
void RowRuns(const Planes<Op::Q>& vertical, const Planes<Op::Q>& suffix, int64_t y0, int64_t width,
             int64_t wd, int64_t pLo, int64_t pHi, int64_t ch, int64_t columnCell0, Finish& finish)
{
    constexpr int Q = Op::Q;
    const Zero<Op> zero;
    const int64_t columnLength = 2 * ch + 1, hw = pHi - pLo;
    double acc[G][Q] = {};
    // From the end of each run back to every window's first column.
    for (int64_t px = pHi - 1; px >= pLo; --px)
    {
        const bool reset = px == wd - 1 || RunPlace(columnCell0 + px, columnLength) == columnLength - 1;
        for (int k = 0; k < G; ++k)
        {
            double b[Q] = {}, s[Q] = {};
            vertical.Load(size_t((y0 + k) * hw + px - pLo), b);
            if (reset)
                std::copy(b, b + Q, s);
            else
                Op::Merge(b, acc[k], s);
            std::copy(s, s + Q, acc[k]);
            if (px < width)
                suffix.Store(size_t(k * width + px), s);
        }
    }
    // Before the held columns: those no suffix is kept for are passed over at once.
    const int64_t kept = std::min(pLo, width);
    if (kept < pLo)
    {
        const bool restarts = RestartsIn(columnCell0, kept, pLo, columnLength, columnLength - 1, wd - 1);
        for (int k = 0; k < G; ++k)
            AfterCellsWithoutValue<Op>(acc[k], restarts, true);
    }
    for (int64_t px = kept - 1; px >= 0; --px)
    {
        const bool reset = px == wd - 1 || RunPlace(columnCell0 + px, columnLength) == columnLength - 1;
        for (int k = 0; k < G; ++k)
        {
            double s[Q] = {};
            if (!reset)
                Op::Merge(zero.s, acc[k], s);
            std::copy(s, s + Q, acc[k]);
            suffix.Store(size_t(k * width + px), s);
        }
    }
    // From the start of each run on to every window's last column.
    const auto out = [&](int64_t px, int k, const double* s)
    {
        const int64_t x = px - 2 * ch;
        double head[Q], whole[Q];
        suffix.Load(size_t(k * width + x), head);
        if (RunPlace(columnCell0 + x, columnLength) == 0)
            finish(x, y0 + k, head);
        else
        {
            Op::Merge(head, s, whole);
            finish(x, y0 + k, whole);
        }
    };
    for (int k = 0; k < G; ++k)
        std::fill(acc[k], acc[k] + Q, 0.0);
    for (int64_t px = pLo; px < pHi; ++px)
    {
        const bool reset = px == 0 || RunPlace(columnCell0 + px, columnLength) == 0;
        for (int k = 0; k < G; ++k)
        {
            double b[Q] = {}, s[Q] = {};
            vertical.Load(size_t((y0 + k) * hw + px - pLo), b);
            if (reset)
                std::copy(b, b + Q, s);
            else
                Op::Merge(acc[k], b, s);
            std::copy(s, s + Q, acc[k]);
            if (px >= 2 * ch)
                out(px, k, s);
        }
    }
    // Past the held columns: those that end no window are passed over at once.
    const int64_t ending = std::max(pHi, 2 * ch);
    if (pHi < ending)
    {
        const bool restarts = RestartsIn(columnCell0, pHi, std::min(ending, wd), columnLength, 0, 0);
        for (int k = 0; k < G; ++k)
            AfterCellsWithoutValue<Op>(acc[k], restarts, false);
    }
    for (int64_t px = ending; px < wd; ++px)
    {
        const bool reset = px == 0 || RunPlace(columnCell0 + px, columnLength) == 0;
        for (int k = 0; k < G; ++k)
        {
            double s[Q] = {};
            if (!reset)
                Op::Merge(acc[k], zero.s, s);
            std::copy(s, s + Q, acc[k]);
            out(px, k, s);
        }
    }
}

// The sums of every window of (2 rh + 1) x (2 ch + 1) cells centred on the cells of `out` (in
// loop cells), each handed to finish(x, y, sums). The runs of the window's height along every
// column (a column pass downwards for the part of each window from its first row to the end of
// the run it starts in, upwards for the part in the next run), then the same along the rows of
// those column sums. Only the held cells are visited: the stretches of a pass beyond them hold no
// cell with a value, and are passed over with the sums such a visit would leave (the same bits),
// so that a window reaching far past the raster costs what the raster's cells cost.
template <class Op, class T, class Finish>
void ChunkedWindows(const BlockLoop::CBlock& in, const BlockLoop::CBlock& out, int64_t rh, int64_t ch,
                    CWindowSumScratch& scratch, const std::function<void()>& poll, Finish finish)
{
    constexpr int Q = Op::Q;
    constexpr int G = 8; // output rows a row pass takes at once
    BlockLoop::CPollEvery every(poll);
    const Zero<Op> zero;
    const Held<T> held(in);
    const int64_t width = out.width, height = out.height;
    const int64_t rowLength = 2 * rh + 1;
    const int64_t wd = width + 2 * ch, rowsUsed = height + 2 * rh;
    // Loop cell of used row r and of used column px.
    const int64_t rowCell0 = out.row - rh, columnCell0 = out.column - ch;
    int64_t rLo = 0, rHi = 0, pLo = 0, pHi = 0;
    HeldRange(rowCell0, rowsUsed, held.row, held.height, rLo, rHi);
    HeldRange(columnCell0, wd, held.column, held.width, pLo, pHi);
    const int64_t hw = pHi - pLo;
    const auto values = [&](int64_t r) { return held.values + held.Index(columnCell0 + pLo, rowCell0 + r); };
    const auto valid = [&](int64_t r) { return held.valid + held.Index(columnCell0 + pLo, rowCell0 + r); };

    // Column sums of every window's rows, row by row (index y * hw + px - pLo).
    const Planes<Q> vertical(scratch.vertical, size_t(hw * height));
    const Planes<Q> acc(scratch.accumulator, size_t(hw));
    for (int64_t px = 0; px < hw; ++px)
        acc.Store(size_t(px), zero.s);
    for (int64_t r = rHi - 1; r >= rLo; --r)
    {
        if (poll)
            poll(); // between rows, as every window statistic
        const bool reset = r == rowsUsed - 1 || RunPlace(rowCell0 + r, rowLength) == rowLength - 1;
        const T* v = values(r);
        const uint8_t* ok = valid(r);
        const bool keep = r < height;
        for (int64_t px = 0; px < hw; ++px)
        {
            double leaf[Q] = {}, a[Q] = {}, s[Q] = {};
            Op::Leaf(v[px], ok[px], leaf);
            if (reset)
                std::copy(leaf, leaf + Q, s);
            else
            {
                acc.Load(size_t(px), a);
                Op::Merge(leaf, a, s);
            }
            acc.Store(size_t(px), s);
            if (keep)
                vertical.Store(size_t(r * hw + px), s);
        }
    }
    // Below the held rows: those whose sums are not kept are passed over at once.
    const int64_t kept = std::min(rLo, height);
    if (kept < rLo)
    {
        const bool restarts = RestartsIn(rowCell0, kept, rLo, rowLength, rowLength - 1, rowsUsed - 1);
        for (int64_t px = 0; px < hw; ++px)
        {
            double a[Q];
            acc.Load(size_t(px), a);
            AfterCellsWithoutValue<Op>(a, restarts, true);
            acc.Store(size_t(px), a);
        }
    }
    for (int64_t r = kept - 1; r >= 0; --r)
    {
        every.Add(hw);
        const bool reset = r == rowsUsed - 1 || RunPlace(rowCell0 + r, rowLength) == rowLength - 1;
        for (int64_t px = 0; px < hw; ++px)
        {
            double a[Q] = {}, s[Q] = {};
            if (!reset)
            {
                acc.Load(size_t(px), a);
                Op::Merge(zero.s, a, s);
            }
            acc.Store(size_t(px), s);
            vertical.Store(size_t(r * hw + px), s);
        }
    }

    // Upwards: the part of each window in the run after the one it starts in.
    const auto join = [&](int64_t y) { return y >= 0 && RunPlace(rowCell0 + y, rowLength) != 0; };
    const auto joinRow = [&](int64_t y, const auto& sums)
    {
        for (int64_t px = 0; px < hw; ++px)
        {
            double head[Q], s[Q], whole[Q];
            vertical.Load(size_t(y * hw + px), head);
            sums(px, s);
            Op::Merge(head, s, whole);
            vertical.Store(size_t(y * hw + px), whole);
        }
    };
    for (int64_t px = 0; px < hw; ++px)
        acc.Store(size_t(px), zero.s);
    for (int64_t r = rLo; r < rHi; ++r)
    {
        every.Add(hw);
        const bool reset = r == 0 || RunPlace(rowCell0 + r, rowLength) == 0;
        const T* v = values(r);
        const uint8_t* ok = valid(r);
        const int64_t y = r - 2 * rh; // the output row whose window ends here
        const bool joined = join(y);
        for (int64_t px = 0; px < hw; ++px)
        {
            double leaf[Q] = {}, a[Q] = {}, s[Q] = {};
            Op::Leaf(v[px], ok[px], leaf);
            if (reset)
                std::copy(leaf, leaf + Q, s);
            else
            {
                acc.Load(size_t(px), a);
                Op::Merge(a, leaf, s);
            }
            acc.Store(size_t(px), s);
            if (joined)
            {
                double head[Q], whole[Q];
                vertical.Load(size_t(y * hw + px), head);
                Op::Merge(head, s, whole);
                vertical.Store(size_t(y * hw + px), whole);
            }
        }
    }
    // Above the held rows: those that end no window are passed over at once.
    const int64_t ending = std::max(rHi, 2 * rh);
    if (rHi < ending)
    {
        const bool restarts = RestartsIn(rowCell0, rHi, std::min(ending, rowsUsed), rowLength, 0, 0);
        for (int64_t px = 0; px < hw; ++px)
        {
            double a[Q];
            acc.Load(size_t(px), a);
            AfterCellsWithoutValue<Op>(a, restarts, false);
            acc.Store(size_t(px), a);
        }
    }
    for (int64_t r = ending; r < rowsUsed; ++r)
    {
        every.Add(hw);
        const bool reset = r == 0 || RunPlace(rowCell0 + r, rowLength) == 0;
        for (int64_t px = 0; px < hw; ++px)
        {
            double a[Q] = {}, s[Q] = {};
            if (!reset)
            {
                acc.Load(size_t(px), a);
                Op::Merge(a, zero.s, s);
            }
            acc.Store(size_t(px), s);
        }
        if (join(r - 2 * rh))
            joinRow(r - 2 * rh, [&](int64_t px, double* s) { acc.Load(size_t(px), s); });
    }

    // The same along the rows, G output rows at a time.
    const Planes<Q> suffix(scratch.suffix, size_t(G * width));
    int64_t y0 = 0;
    for (; y0 + G <= height; y0 += G)
    {
        every.Add(G * (hw + 2 * width) * 4);
        RowRuns<Op, G>(vertical, suffix, y0, width, wd, pLo, pHi, ch, columnCell0, finish);
    }
    for (; y0 < height; ++y0)
    {
        every.Add((hw + 2 * width) * 4);
        RowRuns<Op, 1>(vertical, suffix, y0, width, wd, pLo, pHi, ch, columnCell0, finish);
    }
}
} // namespace

template <class T>
void BoxKernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowReach,
                    int64_t columnReach, CWindowSumScratch& scratch, const std::function<void()>& poll)
{
    const int64_t width = out.width;
    const Held<T> held(in);
    // The centre's validity: cell (x, y) of the block is loop cell (out.column + x, out.row + y).
    const uint8_t* centre = held.valid + held.Index(out.column, out.row);
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;
    ChunkedWindows<MeanSums, T>(in, out, rowReach, columnReach, scratch, poll,
                                [&](int64_t x, int64_t y, const double* s)
                                {
                                    const size_t c = size_t(y * width + x);
                                    const bool has = centre[y * held.stride + x] == 1 && s[0] > 0;
                                    result[c] = has ? static_cast<T>(s[1] / s[0]) : T(0);
                                    resultValid[c] = has ? 1 : 0;
                                });
}

template <class T>
void DeviationSumBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowReach,
                       int64_t columnReach, CWindowSumScratch& scratch, const std::function<void()>& poll)
{
    const int64_t width = out.width;
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;
    ChunkedWindows<DeviationSums, T>(in, out, rowReach, columnReach, scratch, poll,
                                     [&](int64_t x, int64_t y, const double* s)
                                     {
                                         const size_t c = size_t(y * width + x);
                                         if (!(s[0] >= 1))
                                         {
                                             result[c] = T(0);
                                             resultValid[c] = 0;
                                             return;
                                         }
                                         // A NaN or an infinity among the values leaves the mean without a
                                         // value, as in the two passes of the cell rule.
                                         result[c] = std::isfinite(s[1]) && std::isfinite(s[2])
                                                         ? static_cast<T>(std::sqrt(s[3] / s[0]))
                                                         : std::numeric_limits<T>::quiet_NaN();
                                         resultValid[c] = 1;
                                     });
}

// The sweeps of the separable passes, each a function of its own with restricted arguments and
// clones for the wider vector registers (not under ThreadSanitizer: gcc instruments the clones'
// resolver, which the loader runs before the sanitizer's runtime is set up). The file is built
// without fused multiply-adds, so every clone rounds alike.
#if defined(__SANITIZE_THREAD__)
#define KX_SUM_CLONES
#else
#define KX_SUM_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

#define KX_SEPARABLE_SWEEPS(T)                                                                               \
    /* sum[x] += a * v[x] over valid cells, weight[x] += a where valid */                                    \
    KX_SUM_CLONES void AddValid(double* __restrict sum, double* __restrict weight, const T* __restrict v,    \
                                const uint8_t* __restrict ok, double a, int64_t n)                           \
    {                                                                                                        \
        for (int64_t x = 0; x < n; ++x)                                                                      \
        {                                                                                                    \
            const bool has = ok[x] == 1;                                                                     \
            sum[x] += has ? a * double(v[x]) : 0.0;                                                          \
            weight[x] += has ? a : 0.0;                                                                      \
        }                                                                                                    \
    }                                                                                                        \
    /* sum[x] += a * v[x], every cell valid */                                                               \
    KX_SUM_CLONES void AddAll(double* __restrict sum, const T* __restrict v, double a, int64_t n)            \
    {                                                                                                        \
        for (int64_t x = 0; x < n; ++x)                                                                      \
            sum[x] += a * double(v[x]);                                                                      \
    }
KX_SEPARABLE_SWEEPS(float)
KX_SEPARABLE_SWEEPS(double)
#undef KX_SEPARABLE_SWEEPS

template <class T>
void SeparableKernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, const CKernelOffsets& k,
                          int64_t rowReach, int64_t columnReach, CWindowSumScratch& scratch,
                          const std::function<void()>& poll)
{
    BlockLoop::CPollEvery every(poll);
    const Held<T> held(in);
    const int64_t width = out.width, height = out.height;
    const int64_t rr = rowReach, cr = columnReach;
    const int64_t wd = width + 2 * cr;
    const int64_t rowHalo = k.rowHalo, columnHalo = k.columnHalo;
    const int64_t windowRows = 2 * rr + 1;
    // A window with every cell of the full kernel valid takes the kernel's sum, as the cell rule.
    const std::vector<T>& rowFactor = RowFactorsOf<T>(k);
    const std::vector<T>& columnFactor = ColumnFactorsOf<T>(k);
    const int64_t fullCells = int64_t(rowFactor.size()) * int64_t(columnFactor.size());
    const bool cut = rr < rowHalo || cr < columnHalo;
    const double kernelSum = double(KernelSumOf<T>(k));
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;
    // Used column px is loop column columnCell0 + px; only [pLo, pHi) of them are held (the others
    // have no value, and their sums stay 0).
    const int64_t columnCell0 = out.column - cr;
    int64_t pLo = 0, pHi = 0;
    HeldRange(columnCell0, wd, held.column, held.width, pLo, pHi);
    const int64_t hw = pHi - pLo;
    const bool allHeld = pLo == 0 && pHi == wd;
    // Loop row `row` is held.
    const auto rowHeld = [&](int64_t row) { return row >= held.row && row < held.row + held.height; };
    const auto values = [&](int64_t row) { return held.values + held.Index(columnCell0 + pLo, row); };
    const auto valid = [&](int64_t row) { return held.valid + held.Index(columnCell0 + pLo, row); };

    std::vector<double>& sumColumns = scratch.vertical;
    std::vector<double>& weightColumns = scratch.accumulator;
    std::vector<double>& sumRow = scratch.rowSum;
    std::vector<double>& weightRow = scratch.rowWeight;
    std::vector<int64_t>& columnCount = scratch.columnCount;
    sumColumns.assign(size_t(wd), 0.0);
    weightColumns.assign(size_t(wd), 0.0);
    sumRow.resize(size_t(width));
    weightRow.resize(size_t(width));
    // Valid cells of each held column over the window's rows (slid down one row at a time), and
    // their sums from the first held column (a window's count is a difference of two).
    columnCount.assign(size_t(2 * hw + 1), 0);
    int64_t* count = columnCount.data();
    int64_t* before = count + hw;
    auto countRow = [&](int64_t row, int64_t sign)
    {
        if (!rowHeld(row))
            return;
        const uint8_t* ok = valid(row);
        for (int64_t px = 0; px < hw; ++px)
            count[px] += sign * int64_t(ok[px] == 1);
    };
    for (int64_t row = out.row - rr; row <= out.row + rr; ++row)
        countRow(row, 1);
    // A row of the kernel whose weighted cells all lie outside the held columns adds nothing.
    const int64_t firstOffset = std::max<int64_t>(0, pLo - width + 1), lastOffset = std::min(2 * cr, pHi - 1);

    for (int64_t y = 0; y < height; ++y)
    {
        if (y > 0)
        {
            countRow(out.row + y - 1 - rr, -1);
            countRow(out.row + y + rr, 1);
        }
        bool whole = !cut && allHeld;
        for (int64_t px = 0; px < hw && whole; ++px)
            whole = count[px] == windowRows;
        before[0] = 0;
        for (int64_t px = 0; px < hw; ++px)
            before[px + 1] = before[px] + count[px];
        double* __restrict vs = sumColumns.data();
        double* __restrict vw = weightColumns.data();
        std::fill(vs + pLo, vs + pHi, 0.0);
        std::fill(vw + pLo, vw + pHi, 0.0);
        for (int64_t i = rowHalo - rr; i <= rowHalo + rr; ++i)
        {
            const int64_t row = out.row + y + rowHalo - i;
            if (!rowHeld(row))
                continue; // cells without value add nothing
            every.Add(hw);
            const double a = double(rowFactor[size_t(i)]);
            const T* __restrict v = values(row);
            const uint8_t* __restrict ok = valid(row);
            if (whole)
                AddAll(vs + pLo, v, a, hw);
            else
                AddValid(vs + pLo, vw + pLo, v, ok, a, hw);
        }
        double* __restrict s = sumRow.data();
        double* __restrict w = weightRow.data();
        std::fill(s, s + width, 0.0);
        std::fill(w, w + width, 0.0);
        for (int64_t j = columnHalo - cr + firstOffset; j <= columnHalo - cr + lastOffset; ++j)
        {
            every.Add(width);
            const double b = double(columnFactor[size_t(j)]);
            const double* __restrict cs = vs + (j - columnHalo + cr);
            const double* __restrict cw = vw + (j - columnHalo + cr);
            AddAll(s, cs, b, width);
            if (!whole)
                AddAll(w, cw, b, width);
        }
        const uint8_t* centre = held.valid + held.Index(out.column, out.row + y);
        T* row = result + y * width;
        uint8_t* rowValid = resultValid + y * width;
        for (int64_t x = 0; x < width; ++x)
        {
            // The valid cells of the window's used columns x .. x + 2 cr that are held.
            const int64_t from = std::clamp<int64_t>(x - pLo, 0, hw),
                          to = std::clamp<int64_t>(x + 2 * cr + 1 - pLo, 0, hw);
            const bool complete = before[to] - before[from] == fullCells;
            bool has = centre[x] == 1;
            double r = 0;
            if (has && complete)
                r = kernelSum == 0 ? s[x] : s[x] / kernelSum;
            else if (has)
            {
                // Ordered comparisons: a window whose valid weights cancel has no result.
                has = kernelSum != 0 && w[x] != 0;
                r = has ? s[x] / w[x] : 0.0;
            }
            row[x] = has ? static_cast<T>(r) : T(0);
            rowValid[x] = has ? 1 : 0;
        }
    }
}

template void BoxKernelBlock<float>(const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                    CWindowSumScratch&, const std::function<void()>&);
template void BoxKernelBlock<double>(const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                     CWindowSumScratch&, const std::function<void()>&);
template void DeviationSumBlock<float>(const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                       CWindowSumScratch&, const std::function<void()>&);
template void DeviationSumBlock<double>(const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                        CWindowSumScratch&, const std::function<void()>&);
template void SeparableKernelBlock<float>(const BlockLoop::CBlock&, BlockLoop::CBlock&, const CKernelOffsets&,
                                          int64_t, int64_t, CWindowSumScratch&, const std::function<void()>&);
template void SeparableKernelBlock<double>(const BlockLoop::CBlock&, BlockLoop::CBlock&,
                                           const CKernelOffsets&, int64_t, int64_t, CWindowSumScratch&,
                                           const std::function<void()>&);

} // namespace KXFilter
