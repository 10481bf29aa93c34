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

// The row pass of ChunkedWindows for G output rows from y0 at once (independent chains of
// merges, so that their latencies overlap): `vertical` holds the column sums row by row.
template <class Op, int G, class Finish>
void RowRuns(const Planes<Op::Q>& vertical, const Planes<Op::Q>& suffix, int64_t y0, int64_t width,
             int64_t wd, int64_t ch, int64_t columnCell0, Finish& finish)
{
    constexpr int Q = Op::Q;
    const int64_t columnLength = 2 * ch + 1;
    double acc[G][Q] = {};
    // From the end of each run back to every window's first column.
    for (int64_t px = wd - 1; px >= 0; --px)
    {
        const bool reset = px == wd - 1 || RunPlace(columnCell0 + px, columnLength) == columnLength - 1;
        for (int k = 0; k < G; ++k)
        {
            double b[Q] = {}, s[Q] = {};
            vertical.Load(size_t((y0 + k) * wd + px), b);
            if (reset)
                std::copy(b, b + Q, s);
            else
                Op::Merge(b, acc[k], s);
            std::copy(s, s + Q, acc[k]);
            if (px < width)
                suffix.Store(size_t(k * width + px), s);
        }
    }
    // From the start of each run on to every window's last column.
    for (int64_t px = 0; px < wd; ++px)
    {
        const bool reset = px == 0 || RunPlace(columnCell0 + px, columnLength) == 0;
        const int64_t x = px - 2 * ch;
        const bool alone = x >= 0 && RunPlace(columnCell0 + x, columnLength) == 0;
        for (int k = 0; k < G; ++k)
        {
            double b[Q] = {}, s[Q] = {};
            vertical.Load(size_t((y0 + k) * wd + px), b);
            if (reset)
                std::copy(b, b + Q, s);
            else
                Op::Merge(acc[k], b, s);
            std::copy(s, s + Q, acc[k]);
            if (x < 0)
                continue;
            double head[Q], whole[Q];
            suffix.Load(size_t(k * width + x), head);
            if (alone)
                finish(x, y0 + k, head);
            else
            {
                Op::Merge(head, s, whole);
                finish(x, y0 + k, whole);
            }
        }
    }
}

// The sums of every window of (2 rh + 1) x (2 ch + 1) cells centred on the block's cells, each
// handed to finish(x, y, sums). The runs of the window's height along every column (a column
// pass downwards for the part of each window from its first row to the end of the run it starts
// in, upwards for the part in the next run), then the same along the rows of those column sums.
template <class Op, class T, class Finish>
void ChunkedWindows(const BlockLoop::CBlock& in, int64_t width, int64_t height, int64_t rh, int64_t ch,
                    CWindowSumScratch& scratch, const std::function<void()>& poll, Finish finish)
{
    constexpr int Q = Op::Q;
    constexpr int G = 8; // output rows a row pass takes at once
    BlockLoop::CPollEvery every(poll);
    const int64_t h = in.halo, stride = in.Stride();
    const int64_t rowLength = 2 * rh + 1;
    const int64_t firstRow = h - rh, firstColumn = h - ch; // the padded cells the windows use
    const int64_t wd = width + 2 * ch, rowsUsed = height + 2 * rh;
    // Loop cell of padded row py and of used column px.
    const int64_t rowCell0 = in.row - h, columnCell0 = in.column - h + firstColumn;
    const T* values = in.Values<T>();
    const uint8_t* valid = in.validity;

    // Column sums of every window's rows, row by row (index y * wd + px).
    const Planes<Q> vertical(scratch.vertical, size_t(wd * height));
    const Planes<Q> acc(scratch.accumulator, size_t(wd));
    for (int64_t r = rowsUsed - 1; r >= 0; --r)
    {
        if (poll)
            poll(); // between rows, as every window statistic
        const int64_t py = firstRow + r;
        const bool reset = r == rowsUsed - 1 || RunPlace(rowCell0 + py, rowLength) == rowLength - 1;
        const T* v = values + py * stride + firstColumn;
        const uint8_t* ok = valid + py * stride + firstColumn;
        const bool keep = r < height;
        for (int64_t px = 0; px < wd; ++px)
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
                vertical.Store(size_t(r * wd + px), s);
        }
    }
    for (int64_t r = 0; r < rowsUsed; ++r)
    {
        every.Add(wd);
        const int64_t py = firstRow + r;
        const bool reset = r == 0 || RunPlace(rowCell0 + py, rowLength) == 0;
        const T* v = values + py * stride + firstColumn;
        const uint8_t* ok = valid + py * stride + firstColumn;
        const int64_t y = r - 2 * rh; // the output row whose window ends here
        const bool join = y >= 0 && RunPlace(rowCell0 + firstRow + y, rowLength) != 0;
        for (int64_t px = 0; px < wd; ++px)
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
            if (join)
            {
                double head[Q], whole[Q];
                vertical.Load(size_t(y * wd + px), head);
                Op::Merge(head, s, whole);
                vertical.Store(size_t(y * wd + px), whole);
            }
        }
    }

    // The same along the rows, G output rows at a time.
    const Planes<Q> suffix(scratch.suffix, size_t(G * width));
    int64_t y0 = 0;
    for (; y0 + G <= height; y0 += G)
    {
        every.Add(G * wd * 4);
        RowRuns<Op, G>(vertical, suffix, y0, width, wd, ch, columnCell0, finish);
    }
    for (; y0 < height; ++y0)
    {
        every.Add(wd * 4);
        RowRuns<Op, 1>(vertical, suffix, y0, width, wd, ch, columnCell0, finish);
    }
}
} // namespace

template <class T>
void BoxKernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowReach,
                    int64_t columnReach, CWindowSumScratch& scratch, const std::function<void()>& poll)
{
    const int64_t width = out.width, stride = in.Stride(), h = in.halo;
    const uint8_t* valid = in.validity;
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;
    ChunkedWindows<MeanSums, T>(in, out.width, out.height, rowReach, columnReach, scratch, poll,
                                [&](int64_t x, int64_t y, const double* s)
                                {
                                    const size_t c = size_t(y * width + x);
                                    const bool has = valid[(y + h) * stride + h + x] == 1 && s[0] > 0;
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
    ChunkedWindows<DeviationSums, T>(in, out.width, out.height, rowReach, columnReach, scratch, poll,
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
    const int64_t width = out.width, height = out.height, h = in.halo, stride = in.Stride();
    const int64_t rr = rowReach, cr = columnReach;
    const int64_t wd = width + 2 * cr, firstColumn = h - cr;
    const int64_t rowHalo = k.rowHalo, columnHalo = k.columnHalo;
    const int64_t windowRows = 2 * rr + 1;
    // A window with every cell of the full kernel valid takes the kernel's sum, as the cell rule.
    const std::vector<T>& rowFactor = RowFactorsOf<T>(k);
    const std::vector<T>& columnFactor = ColumnFactorsOf<T>(k);
    const int64_t fullCells = int64_t(rowFactor.size()) * int64_t(columnFactor.size());
    const bool cut = rr < rowHalo || cr < columnHalo;
    const double kernelSum = double(KernelSumOf<T>(k));
    const T* values = in.Values<T>();
    const uint8_t* valid = in.validity;
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;

    std::vector<double>& sumColumns = scratch.vertical;
    std::vector<double>& weightColumns = scratch.accumulator;
    std::vector<double>& sumRow = scratch.rowSum;
    std::vector<double>& weightRow = scratch.rowWeight;
    std::vector<int64_t>& columnCount = scratch.columnCount;
    sumColumns.resize(size_t(wd));
    weightColumns.resize(size_t(wd));
    sumRow.resize(size_t(width));
    weightRow.resize(size_t(width));
    columnCount.assign(size_t(wd), 0);
    // The valid cells of each column over the window's rows, slid down one row at a time.
    auto countRow = [&](int64_t py, int64_t sign)
    {
        const uint8_t* ok = valid + py * stride + firstColumn;
        int64_t* __restrict count = columnCount.data();
        for (int64_t px = 0; px < wd; ++px)
            count[px] += sign * int64_t(ok[px] == 1);
    };
    for (int64_t py = h - rr; py <= h + rr; ++py)
        countRow(py, 1);

    for (int64_t y = 0; y < height; ++y)
    {
        if (y > 0)
        {
            countRow(h + y - 1 - rr, -1);
            countRow(h + y + rr, 1);
        }
        bool whole = !cut;
        for (int64_t px = 0; px < wd && whole; ++px)
            whole = columnCount[size_t(px)] == windowRows;
        double* __restrict vs = sumColumns.data();
        double* __restrict vw = weightColumns.data();
        std::fill(vs, vs + wd, 0.0);
        std::fill(vw, vw + wd, 0.0);
        for (int64_t i = rowHalo - rr; i <= rowHalo + rr; ++i)
        {
            every.Add(wd);
            const double a = double(rowFactor[size_t(i)]);
            const int64_t py = h + y + rowHalo - i;
            const T* __restrict v = values + py * stride + firstColumn;
            const uint8_t* __restrict ok = valid + py * stride + firstColumn;
            if (whole)
                AddAll(vs, v, a, wd);
            else
                AddValid(vs, vw, v, ok, a, wd);
        }
        double* __restrict s = sumRow.data();
        double* __restrict w = weightRow.data();
        std::fill(s, s + width, 0.0);
        std::fill(w, w + width, 0.0);
        for (int64_t j = columnHalo - cr; j <= columnHalo + cr; ++j)
        {
            every.Add(width);
            const double b = double(columnFactor[size_t(j)]);
            const double* __restrict cs = vs + (j - columnHalo + cr);
            const double* __restrict cw = vw + (j - columnHalo + cr);
            AddAll(s, cs, b, width);
            if (!whole)
                AddAll(w, cw, b, width);
        }
        const uint8_t* centre = valid + (y + h) * stride + h;
        T* row = result + y * width;
        uint8_t* rowValid = resultValid + y * width;
        int64_t count = 0;
        for (int64_t px = 0; px < 2 * cr; ++px)
            count += columnCount[size_t(px)];
        for (int64_t x = 0; x < width; ++x)
        {
            count += columnCount[size_t(x + 2 * cr)];
            const bool complete = count == fullCells;
            count -= columnCount[size_t(x)];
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
