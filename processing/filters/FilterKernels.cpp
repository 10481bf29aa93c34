#include "processing/filters/FilterKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vort/system/ResultCodes.h"

namespace KXFilter
{

uint32_t CheckFilterArguments(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel, int32_t mode,
                              uint32_t parameter)
{
    const bool odd = (kernelRows & 1u) == 1u && (kernelColumns & 1u) == 1u;
    if (!odd && !(kernelRows == 2 && kernelColumns == 2 && mode == FilterMode::Kernel))
        return RESULT_KERNEL_SHAPE;
    if (mode == FilterMode::Region && parameter > 1000)
        return RESULT_REGION_PARAMETER;
    if (mode == FilterMode::Kernel && !kernel)
        return RESULT_NULL_ARGUMENT;
    // A mode number that names no mode used to fill the output with zeros as if it had worked.
    if (mode < FilterMode::Kernel || mode > FilterMode::Region)
        return RESULT_INVALID_ARGUMENT;
    return 0;
}

namespace
{
// The rank-one factors of a kernel of finite non-zero weights (in single precision, or in double
// with `wide`), when every weight is their product within `tolerance` (relative); false otherwise.
template <class F>
bool Factorise(const double* kernel, uint32_t rows, uint32_t columns, bool wide, double tolerance,
               std::vector<F>& rowFactor, std::vector<F>& columnFactor, BlockLoop::CPollEvery& every)
{
    const size_t n = size_t(rows) * columns;
    if (n < 2)
        return false;
    auto weight = [kernel, wide](size_t i)
    { return wide ? kernel[i] : double(static_cast<float>(kernel[i])); };
    // Pivot on the largest weight; row factor a_i = w(i, pc), column factor b_j = w(pr, j) / w(pr, pc).
    size_t p = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if ((i & 0xffff) == 0)
            every.Add(0x10000);
        const double v = weight(i);
        if (!std::isfinite(v) || v == 0)
            return false;
        if (std::fabs(v) > std::fabs(weight(p)))
            p = i;
    }
    const uint32_t pr = uint32_t(p / columns), pc = uint32_t(p % columns);
    const double pivot = weight(p);
    std::vector<double> a(rows), b(columns);
    for (uint32_t i = 0; i < rows; ++i)
        a[i] = weight(size_t(i) * columns + pc);
    for (uint32_t j = 0; j < columns; ++j)
        b[j] = weight(size_t(pr) * columns + j) / pivot;
    for (uint32_t i = 0; i < rows; ++i)
    {
        every.Add(columns);
        for (uint32_t j = 0; j < columns; ++j)
        {
            const double e = a[i] * b[j], v = weight(size_t(i) * columns + j);
            if (std::fabs(e - v) > tolerance * std::fabs(v))
                return false;
        }
    }
    rowFactor.assign(a.begin(), a.end());
    columnFactor.assign(b.begin(), b.end());
    return true;
}
} // namespace

CKernelOffsets KernelFactors(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                             const std::function<void()>& poll)
{
    BlockLoop::CPollEvery every(poll);
    CKernelOffsets k;
    k.rowHalo = int32_t(kernelRows / 2);
    k.columnHalo = int32_t(kernelColumns / 2);
    if (!kernel)
        return k;
    // The kernel's sums in list order (the weights kept), and whether every weight is the first.
    const size_t n = size_t(kernelRows) * kernelColumns;
    bool constant = n > 0;
    const float first = n > 0 ? static_cast<float>(kernel[0]) : 0.0f;
    for (size_t e = 0; e < n; ++e)
    {
        if ((e & 0xffff) == 0)
            every.Add(0x10000);
        const double w64 = kernel[e];
        const float w = static_cast<float>(w64);
        constant = constant && w == first && w64 == kernel[0];
        if (w == 0)
            continue; // a NaN weight is kept
        k.kernelSum += w;
        k.kernelSum64 += w64;
    }
    if (Factorise(kernel, kernelRows, kernelColumns, false, 4e-7, k.rowFactor, k.columnFactor, every))
    {
        k.constant = constant;
        // Double precision: the products of the factors within a few roundings of the weights.
        if (!Factorise(kernel, kernelRows, kernelColumns, true, 1e-12, k.rowFactor64, k.columnFactor64,
                       every))
        {
            k.rowFactor64.clear();
            k.columnFactor64.clear();
        }
    }
    return k;
}

CKernelOffsets UniformKernelFactors(uint32_t kernelRows, uint32_t kernelColumns)
{
    CKernelOffsets k;
    k.rowHalo = int32_t(kernelRows / 2);
    k.columnHalo = int32_t(kernelColumns / 2);
    // Ones summed in single precision in list order stop growing at 2^24, where adding one rounds
    // back to it; in double they are counted exactly.
    const uint64_t n = uint64_t(kernelRows) * kernelColumns;
    k.kernelSum = float(std::min<uint64_t>(n, uint64_t(1) << 24));
    k.kernelSum64 = double(n);
    k.rowFactor.assign(kernelRows, 1.0f);
    k.columnFactor.assign(kernelColumns, 1.0f);
    k.rowFactor64.assign(kernelRows, 1.0);
    k.columnFactor64.assign(kernelColumns, 1.0);
    k.constant = true;
    return k;
}

void ListOffsets(CKernelOffsets& k, uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                 const std::function<void()>& poll)
{
    // A window of millions of cells takes a while to list: the stop is asked as it goes.
    BlockLoop::CPollEvery every(poll);
    const size_t n = size_t(kernelRows) * kernelColumns;
    k.columnOffset.clear();
    k.rowOffset.clear();
    k.weight.clear();
    k.weight64.clear();
    k.columnOffset.reserve(n);
    k.rowOffset.reserve(n);
    k.weight.reserve(n);
    k.weight64.reserve(n);
    for (uint32_t i = 0; i < kernelRows; ++i)
    {
        every.Add(kernelColumns);
        for (uint32_t j = 0; j < kernelColumns; ++j)
        {
            float w = 0;
            double w64 = 0;
            if (kernel)
            {
                w64 = kernel[size_t(i) * kernelColumns + j];
                w = static_cast<float>(w64);
                if (w == 0)
                    continue; // a NaN weight is kept
            }
            k.columnOffset.push_back(int32_t(j) - k.columnHalo);
            k.rowOffset.push_back(k.rowHalo - int32_t(i));
            k.weight.push_back(w);
            k.weight64.push_back(w64);
        }
    }
}

CKernelOffsets BuildOffsets(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                            const std::function<void()>& poll)
{
    CKernelOffsets k = KernelFactors(kernelRows, kernelColumns, kernel, poll);
    ListOffsets(k, kernelRows, kernelColumns, kernel, poll);
    return k;
}

std::vector<double> MeanKernel(uint32_t kernelRows, uint32_t kernelColumns)
{
    return std::vector<double>(size_t(kernelRows) * kernelColumns, 1.0);
}

uint32_t GaussianKernel(uint32_t kernelRows, uint32_t kernelColumns, bool gaussian, double sigma,
                        std::vector<double>& kernel)
{
    if (gaussian && !(sigma > 0))
        return RESULT_INVALID_ARGUMENT;
    kernel.assign(size_t(kernelRows) * kernelColumns, 0.0);
    // Distances from the window's centre: the middle cell for an odd side, halfway between the two
    // middle cells for an even one, so that exactly rows x columns weights are made.
    const double rowCentre = (double(kernelRows) - 1) / 2, columnCentre = (double(kernelColumns) - 1) / 2;
    const uint32_t g = kernelRows == 1 ? kernelColumns : std::min(kernelRows, kernelColumns);
    const double s = (sigma * 2) * sigma;
    double sum = 0;
    for (uint32_t r = 0; r < kernelRows; ++r)
        for (uint32_t c = 0; c < kernelColumns; ++c)
        {
            const double i = double(r) - rowCentre, j = double(c) - columnCentre;
            const double d2 = i * i + j * j;
            double e;
            if (gaussian)
            {
                e = std::exp(-d2 / s) / (s * 3.141592653589793);
                sum += e;
            }
            else if (g == 0)
                e = 1;
            else
            {
                const double t = std::sqrt(d2) / (g * 0.25);
                e = std::exp2(-(t * t));
            }
            kernel[size_t(r) * kernelColumns + c] = e;
        }
    if (gaussian)
    {
        if (!(sum > 0 && std::isfinite(sum)))
        {
            // A sigma so small (or large) that 2 sigma^2 or the factor before the exponential
            // leaves double's range: the same kernel relative to its largest weights (the factor
            // cancels in the normalisation), where a distance beyond the nearest is weighed 0 when
            // the kernel is narrower than a cell.
            double nearest = std::numeric_limits<double>::infinity();
            for (uint32_t r = 0; r < kernelRows; ++r)
                for (uint32_t c = 0; c < kernelColumns; ++c)
                {
                    const double i = double(r) - rowCentre, j = double(c) - columnCentre;
                    nearest = std::min(nearest, i * i + j * j);
                }
            sum = 0;
            for (uint32_t r = 0; r < kernelRows; ++r)
                for (uint32_t c = 0; c < kernelColumns; ++c)
                {
                    const double i = double(r) - rowCentre, j = double(c) - columnCentre;
                    const double beyond = i * i + j * j - nearest;
                    const double e = beyond == 0 ? 1.0 : std::exp(-(beyond / s));
                    kernel[size_t(r) * kernelColumns + c] = e;
                    sum += e;
                }
        }
        const double inv = 1 / sum;
        for (double& e : kernel)
            e *= inv;
    }
    return 0;
}

uint32_t CheckKernelWeights(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                            std::vector<double>& scaled)
{
    scaled.clear();
    if (!kernel)
        return 0;
    const size_t n = size_t(kernelRows) * kernelColumns;
    double largest = 0, total = 0;
    for (size_t e = 0; e < n; ++e)
    {
        if (!std::isfinite(kernel[e]))
            return RESULT_INVALID_ARGUMENT;
        largest = std::max(largest, std::fabs(kernel[e]));
        total += std::fabs(kernel[e]);
    }
    if (total <= double(std::numeric_limits<float>::max()))
        return 0;
    // Weights or sums beyond single precision: a power of two brings them into range without
    // changing a weight's ratio to any other, and the normalisation by the kernel's sum gives the
    // same cells. A kernel whose weights sum to 0 is not normalised: it cannot be scaled.
    const int exponent = std::ilogb(largest);
    scaled.resize(n);
    double sum = 0;
    for (size_t e = 0; e < n; ++e)
    {
        scaled[e] = std::ldexp(kernel[e], -exponent);
        sum += scaled[e];
    }
    if (static_cast<float>(sum) == 0)
    {
        scaled.clear();
        return RESULT_INVALID_ARGUMENT;
    }
    return 0;
}

// ---- mode 0 over a block ----

namespace
{
template <class T> struct Rows;
template <> struct Rows<float>
{
    static std::vector<float>& Sum(CKernelScratch& s) { return s.sumF; }
    static std::vector<float>& Vertical(CKernelScratch& s) { return s.verticalF; }
};
template <> struct Rows<double>
{
    static std::vector<double>& Sum(CKernelScratch& s) { return s.sumD; }
    static std::vector<double>& Vertical(CKernelScratch& s) { return s.verticalD; }
};

// The row sweeps of the kernel rule, each in a function of its own with restricted arguments and
// clones for the wider vector registers, so that the compiler runs them on full vectors without
// overlap checks. Not under ThreadSanitizer: gcc instruments the clones' resolver, which the
// loader runs before the sanitizer's runtime is set up (a crash at start).
#if defined(__SANITIZE_THREAD__)
#define KX_FILTER_CLONES
#else
#define KX_FILTER_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

// acc[x] += src[x] * a
KX_FILTER_CLONES void AddScaled(float* __restrict acc, const float* __restrict src, float a, int64_t n)
{
    for (int64_t x = 0; x < n; ++x)
        acc[x] += src[x] * a;
}
KX_FILTER_CLONES void AddScaled(double* __restrict acc, const double* __restrict src, double a, int64_t n)
{
    for (int64_t x = 0; x < n; ++x)
        acc[x] += src[x] * a;
}

// The same without fused multiply-adds: the sums of kernels that are not separable keep the exact
// rounding of the cell form, product by product in list order.
#define KX_FILTER_UNFUSED __attribute__((optimize("fp-contract=off")))
KX_FILTER_CLONES KX_FILTER_UNFUSED void AddProducts(float* __restrict acc, const float* __restrict src,
                                                    float a, int64_t n)
{
    for (int64_t x = 0; x < n; ++x)
        acc[x] += src[x] * a;
}
KX_FILTER_CLONES KX_FILTER_UNFUSED void AddProducts(double* __restrict acc, const double* __restrict src,
                                                    double a, int64_t n)
{
    for (int64_t x = 0; x < n; ++x)
        acc[x] += src[x] * a;
}

// Every window complete: the sum over the kernel's sum (or the sum alone for a kernel summing to 0).
template <class T>
__attribute__((always_inline)) inline void NormaliseRow(T* __restrict out, uint8_t* __restrict outValid,
                                                        const T* __restrict sum, T kernelSum, int64_t n)
{
    for (int64_t x = 0; x < n; ++x)
    {
        out[x] = kernelSum == 0 ? sum[x] : sum[x] / kernelSum;
        outValid[x] = 1;
    }
}
KX_FILTER_CLONES void Normalise(float* __restrict out, uint8_t* __restrict outValid,
                                const float* __restrict sum, float kernelSum, int64_t n)
{
    NormaliseRow(out, outValid, sum, kernelSum, n);
}
KX_FILTER_CLONES void Normalise(double* __restrict out, uint8_t* __restrict outValid,
                                const double* __restrict sum, double kernelSum, int64_t n)
{
    NormaliseRow(out, outValid, sum, kernelSum, n);
}

// The result of one cell: a complete window (no cell missing) its weighted sum in T over the
// kernel's sum; a window with cells missing the weighted sum of its valid cells over the sum of
// their weights, both taken in double and divided once. Taking the missing weights from the
// kernel's sum instead cancels: one valid cell under a 41 x 41 kernel came out a few tenths off
// in single precision, and one part in 1e12 off in double.
template <class T>
inline bool Finish(T sum, double validSum, double validWeight, uint32_t missing, T kernelSum, T& out)
{
    if (missing)
    {
        // Ordered comparisons: a NaN weight equals nothing. A kernel summing to 0 is not
        // renormalised, and neither are valid weights that cancel.
        if (kernelSum == 0 || !(validWeight != 0))
            return false;
        out = static_cast<T>(validSum / validWeight);
        return true;
    }
    out = kernelSum == 0 ? sum : sum / kernelSum;
    return true;
}
} // namespace

template <class T>
void KernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, const CKernelOffsets& k,
                 CKernelScratch& scratch, const std::function<void()>& poll)
{
    // A kernel of odd sides that is a column times a row: sums over a box or two passes, whose
    // cost grows with the window's side (or not at all), not with its area.
    if (SumsByFactors<T>(k))
    {
        const int64_t rowReach = k.rowReach >= 0 ? k.rowReach : k.rowHalo;
        const int64_t columnReach = k.columnReach >= 0 ? k.columnReach : k.columnHalo;
        if (k.constant)
            BoxKernelBlock<T>(in, out, rowReach, columnReach, scratch.sums, poll);
        else
            SeparableKernelBlock<T>(in, out, k, rowReach, columnReach, scratch.sums, poll);
        return;
    }
    // A large window takes seconds a row: the stop is asked after every million cells visited.
    BlockLoop::CPollEvery every(poll);
    const int64_t width = out.width, height = out.height, stride = in.Stride(), h = in.halo;
    const T* values = in.Values<T>();
    const uint8_t* valid = in.validity;
    T* result = out.Values<T>();
    uint8_t* resultValid = out.validity;
    const T kernelSum = KernelSumOf<T>(k);
    const std::vector<T>& weights = WeightsOf<T>(k);
    const std::vector<T>& rowFactor = RowFactorsOf<T>(k);
    const std::vector<T>& columnFactor = ColumnFactorsOf<T>(k);
    const size_t n = k.Count();

    // Padded rows whose every cell is valid: a window over them has nothing missing.
    const int64_t paddedRows = height + 2 * h;
    std::vector<uint8_t> rowWhole(size_t(paddedRows), 0);
    for (int64_t py = 0; py < paddedRows; ++py)
    {
        every.Add(stride);
        const uint8_t* v = valid + py * stride;
        bool all = true;
        for (int64_t x = 0; x < stride; ++x)
            all &= v[x] == 1;
        rowWhole[size_t(py)] = all ? 1 : 0;
    }
    // The running count of whole rows, to ask for any window of rows at once.
    std::vector<int64_t> wholeBefore(size_t(paddedRows) + 1, 0);
    for (int64_t py = 0; py < paddedRows; ++py)
        wholeBefore[size_t(py) + 1] = wholeBefore[size_t(py)] + rowWhole[size_t(py)];

    std::vector<T>& sumRow = Rows<T>::Sum(scratch);
    std::vector<double>& validSumRow = scratch.validSum;
    std::vector<double>& validWeightRow = scratch.validWeight;
    std::vector<T>& vertical = Rows<T>::Vertical(scratch);
    std::vector<uint16_t>& countRow = scratch.missingCount;
    sumRow.assign(size_t(width), T(0));
    validSumRow.assign(size_t(width), 0.0);
    validWeightRow.assign(size_t(width), 0.0);
    countRow.assign(size_t(width), 0);
    const bool separable = !rowFactor.empty();
    if (separable)
        vertical.assign(size_t(width + 2 * k.columnHalo), T(0));
    // A window of more than 65535 cells counts its missing cells in wider steps.
    const bool wideCount = n > 65535;

    // A cell whose own window is complete, in a row where only a few are not (the cells by the
    // raster's edges, a small hole): the row takes the sums without validity, and the few cells
    // are done again one by one with it.
    const int64_t ch = k.columnHalo, rh = k.rowHalo;
    std::vector<uint8_t>& columnComplete = scratch.columnComplete;
    std::vector<uint8_t>& windowComplete = scratch.windowComplete;
    columnComplete.resize(size_t(width + 2 * ch));
    windowComplete.resize(size_t(width));
    auto masked = [&](int64_t y, int64_t x, T& r) -> bool
    {
        T s = 0;
        double vs = 0, vw = 0;
        uint32_t count = 0;
        for (size_t e = 0; e < n; ++e)
        {
            const T w = weights[e];
            const int64_t at = (y + h + k.rowOffset[e]) * stride + h + k.columnOffset[e] + x;
            const bool v = valid[at] == 1;
            s += v ? values[at] * w : T(0);
            vs += v ? double(values[at]) * double(w) : 0.0;
            vw += v ? double(w) : 0.0;
            count += v ? 0 : 1;
        }
        return valid[(y + h) * stride + h + x] == 1 && Finish<T>(s, vs, vw, count, kernelSum, r);
    };
    auto redo = [&](int64_t y, T* row, uint8_t* rowValid)
    {
        for (int64_t x = 0; x < width; ++x)
            if (windowComplete[size_t(x)] != 1)
            {
                every.Add(int64_t(n));
                T r = 0;
                const bool has = masked(y, x, r);
                row[x] = has ? r : T(0);
                rowValid[x] = has ? 1 : 0;
            }
    };

    for (int64_t y = 0; y < height; ++y)
    {
        T* __restrict sum = sumRow.data();
        T* __restrict out0 = result + y * width;
        uint8_t* __restrict outValid = resultValid + y * width;
        const uint8_t* centreValid = valid + (y + h) * stride + h;
        const int64_t top = y + h + k.rowHalo, bottom = y + h - k.rowHalo;
        bool whole = wholeBefore[size_t(top) + 1] - wholeBefore[size_t(bottom)] == top - bottom + 1;
        int64_t incomplete = 0;
        if (!whole)
        {
            uint8_t* __restrict column = columnComplete.data();
            std::fill(column, column + width + 2 * ch, uint8_t(1));
            for (int64_t py = y + h - rh; py <= y + h + rh; ++py)
            {
                every.Add(width + 2 * ch);
                const uint8_t* __restrict v = valid + py * stride + h - ch;
                for (int64_t x = 0; x < width + 2 * ch; ++x)
                    column[x] &= v[x];
            }
            uint8_t* __restrict complete = windowComplete.data();
            std::fill(complete, complete + width, uint8_t(1));
            for (int64_t j = 0; j <= 2 * ch; ++j)
            {
                every.Add(width);
                for (int64_t x = 0; x < width; ++x)
                    complete[x] &= column[x + j];
            }
            for (int64_t x = 0; x < width; ++x)
                incomplete += complete[x] == 1 ? 0 : 1;
            // Beyond a few, the masked sweep over the whole row is the cheaper.
            whole = incomplete * 16 <= width;
        }
        std::fill(sum, sum + width, T(0));
        if (whole && separable)
        {
            // Every window of the row is complete (but the few redone after): a column pass, then a
            // row pass.
            const int64_t vw = width + 2 * ch;
            T* __restrict vert = vertical.data();
            std::fill(vert, vert + vw, T(0));
            for (size_t i = 0; i < rowFactor.size(); ++i)
            {
                every.Add(vw);
                const T a = rowFactor[i];
                AddScaled(vert, values + (y + h + k.rowHalo - int64_t(i)) * stride + h - ch, a, vw);
            }
            for (size_t j = 0; j < columnFactor.size(); ++j)
            {
                every.Add(width);
                const T b = columnFactor[j];
                AddScaled(sum, vert + j, b, width);
            }
            Normalise(out0, outValid, sum, kernelSum, width);
            if (incomplete)
                redo(y, out0, outValid);
            continue;
        }
        if (whole)
        {
            for (size_t e = 0; e < n; ++e)
            {
                every.Add(width);
                const T w = weights[e];
                AddProducts(sum, values + (y + h + k.rowOffset[e]) * stride + h + k.columnOffset[e], w,
                            width);
            }
            Normalise(out0, outValid, sum, kernelSum, width);
            if (incomplete)
                redo(y, out0, outValid);
            continue;
        }
        // Some cells of the window rows are missing: count them, and sum the valid cells' weights
        // and weighted values in double per cell.
        double* __restrict validSum = validSumRow.data();
        double* __restrict validWeight = validWeightRow.data();
        std::fill(validSum, validSum + width, 0.0);
        std::fill(validWeight, validWeight + width, 0.0);
        if (!wideCount)
        {
            uint16_t* __restrict count = countRow.data();
            std::fill(count, count + width, uint16_t(0));
            for (size_t e = 0; e < n; ++e)
            {
                every.Add(width);
                const T w = weights[e];
                const int64_t at = (y + h + k.rowOffset[e]) * stride + h + k.columnOffset[e];
                const T* __restrict src = values + at;
                const uint8_t* __restrict ok = valid + at;
                const double wd = double(w);
                for (int64_t x = 0; x < width; ++x)
                {
                    const bool v = ok[x] == 1;
                    sum[x] += v ? src[x] * w : T(0);
                    validSum[x] += v ? double(src[x]) * wd : 0.0;
                    validWeight[x] += v ? wd : 0.0;
                    count[x] += v ? 0 : 1;
                }
            }
            for (int64_t x = 0; x < width; ++x)
            {
                T r = 0;
                const bool has = centreValid[x] == 1 &&
                                 Finish<T>(sum[x], validSum[x], validWeight[x], count[x], kernelSum, r);
                out0[x] = has ? r : T(0);
                outValid[x] = has ? 1 : 0;
            }
        }
        else
        {
            std::vector<uint32_t> count(size_t(width), 0);
            for (size_t e = 0; e < n; ++e)
            {
                every.Add(width);
                const T w = weights[e];
                const int64_t at = (y + h + k.rowOffset[e]) * stride + h + k.columnOffset[e];
                for (int64_t x = 0; x < width; ++x)
                {
                    const bool v = valid[at + x] == 1;
                    sum[x] += v ? values[at + x] * w : T(0);
                    validSum[x] += v ? double(values[at + x]) * double(w) : 0.0;
                    validWeight[x] += v ? double(w) : 0.0;
                    count[size_t(x)] += v ? 0 : 1;
                }
            }
            for (int64_t x = 0; x < width; ++x)
            {
                T r = 0;
                const bool has = centreValid[x] == 1 && Finish<T>(sum[x], validSum[x], validWeight[x],
                                                                  count[size_t(x)], kernelSum, r);
                out0[x] = has ? r : T(0);
                outValid[x] = has ? 1 : 0;
            }
        }
    }
}

template void KernelBlock<float>(const BlockLoop::CBlock&, BlockLoop::CBlock&, const CKernelOffsets&,
                                 CKernelScratch&, const std::function<void()>&);
template void KernelBlock<double>(const BlockLoop::CBlock&, BlockLoop::CBlock&, const CKernelOffsets&,
                                  CKernelScratch&, const std::function<void()>&);

// ---- cell rules ----

template <class T>
bool KernelCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out)
{
    if (!w.Valid(0, 0, input))
        return false;
    T sum = 0;
    double validSum = 0, validWeight = 0;
    uint32_t missing = 0;
    for (size_t e = 0; e < k.Count(); ++e)
    {
        const T weight = WeightsOf<T>(k)[e];
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            const T v = w.Value(k.columnOffset[e], k.rowOffset[e], input);
            sum += v * weight;
            validSum += double(v) * double(weight);
            validWeight += double(weight);
        }
        else
            ++missing;
    }
    return Finish<T>(sum, validSum, validWeight, missing, KernelSumOf<T>(k), out);
}

namespace
{
// The accumulators of real bands start at +-infinity, past every finite value: a valid cell of
// -1e32 or -FLT_MAX is the maximum of a window that holds nothing greater (a start at +-1e32
// never took it, and left such a window empty). Integer bands start at +-1e32 in single precision.
constexpr float kBestStart = 1e32f;
template <class T> constexpr T BestStart()
{
    if constexpr (std::is_floating_point_v<T>)
        return std::numeric_limits<T>::infinity();
    else
        return static_cast<T>(kBestStart);
}
} // namespace

template <class T>
bool MinimumCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out)
{
    T best = BestStart<T>();
    bool found = false;
    for (size_t e = 0; e < k.Count(); ++e)
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            const T v = w.Value(k.columnOffset[e], k.rowOffset[e], input);
            if (v < best)
            {
                best = v;
                found = true;
            }
        }
    out = best;
    return found;
}

template <class T>
bool MaximumCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out)
{
    T best = -BestStart<T>();
    bool found = false;
    for (size_t e = 0; e < k.Count(); ++e)
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            const T v = w.Value(k.columnOffset[e], k.rowOffset[e], input);
            if (v > best)
            {
                best = v;
                found = true;
            }
        }
    out = best;
    return found;
}

template <class T>
bool StandardDeviationCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out)
{
    double sum = 0;
    uint64_t n = 0;
    for (size_t e = 0; e < k.Count(); ++e)
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            sum += double(w.Value(k.columnOffset[e], k.rowOffset[e], input));
            ++n;
        }
    if (n < 1)
        return false;
    const double mean = sum / double(n);
    double squares = 0;
    for (size_t e = 0; e < k.Count(); ++e)
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            const double d = double(w.Value(k.columnOffset[e], k.rowOffset[e], input)) - mean;
            squares += d * d;
        }
    // Rounded to single precision, as the result is written for every band; a double band
    // keeps its precision.
    out = static_cast<T>(std::sqrt(squares / double(n)));
    return true;
}

template <class T>
bool MajorityCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k,
                  std::vector<T>& values, T& out)
{
    values.clear();
    uint64_t nans = 0;
    for (size_t e = 0; e < k.Count(); ++e)
        if (w.Valid(k.columnOffset[e], k.rowOffset[e], input))
        {
            const T v = w.Value(k.columnOffset[e], k.rowOffset[e], input);
            if (std::isnan(v))
                ++nans; // equal to nothing: a value of its own
            else
                values.push_back(v);
        }
    if (values.empty() && nans == 0)
        return false;
    // Runs of equal values after sorting are the distinct values and their counts.
    if (values.size() <= 32)
    {
        for (size_t i = 1; i < values.size(); ++i)
        {
            const T v = values[i];
            size_t j = i;
            for (; j > 0 && values[j - 1] > v; --j)
                values[j] = values[j - 1];
            values[j] = v;
        }
    }
    else
        std::sort(values.begin(), values.end());
    uint64_t bestCount = nans ? 1 : 0, ties = nans;
    T best = std::numeric_limits<T>::quiet_NaN();
    for (size_t i = 0; i < values.size();)
    {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i])
            ++j;
        const uint64_t count = j - i;
        if (count > bestCount)
        {
            bestCount = count;
            best = values[i];
            ties = 1;
        }
        else if (count == bestCount)
            ++ties;
        i = j;
    }
    if (ties != 1)
        return false;
    out = best;
    return true;
}

#define KX_FILTER_CELL_RULES(T)                                                                              \
    template bool KernelCell<T>(const BlockLoop::CWindow<T>&, size_t, const CKernelOffsets&, T&);            \
    template bool MinimumCell<T>(const BlockLoop::CWindow<T>&, size_t, const CKernelOffsets&, T&);           \
    template bool MaximumCell<T>(const BlockLoop::CWindow<T>&, size_t, const CKernelOffsets&, T&);           \
    template bool StandardDeviationCell<T>(const BlockLoop::CWindow<T>&, size_t, const CKernelOffsets&, T&); \
    template bool MajorityCell<T>(const BlockLoop::CWindow<T>&, size_t, const CKernelOffsets&,               \
                                  std::vector<T>&, T&);
KX_FILTER_CELL_RULES(float)
KX_FILTER_CELL_RULES(double)
#undef KX_FILTER_CELL_RULES

// ---- window statistics over blocks ----

namespace
{
template <class T> inline T Larger(T a, T b)
{
    return a < b ? b : a;
}

// Running maxima of `window` values along a row of n: out[i] = max(a[i .. i + window - 1]) for
// i = 0 .. n - window, from the maxima of runs of `window` values up to each cell (g) and down to it
// (s): a window spans the end of one run and the start of the next.
template <class T> void SlidingLargest(const T* a, int64_t n, int64_t window, T* g, T* s, T* out)
{
    for (int64_t i = 0; i < n; ++i)
        g[i] = i % window == 0 ? a[i] : Larger(g[i - 1], a[i]);
    for (int64_t i = n - 1; i >= 0; --i)
        s[i] = (i % window == window - 1 || i == n - 1) ? a[i] : Larger(s[i + 1], a[i]);
    for (int64_t i = 0; i + window <= n; ++i)
        out[i] = Larger(s[i], g[i + window - 1]);
}

template <class T> T* Area(std::vector<uint8_t>& bytes, size_t count)
{
    if (bytes.size() < count * sizeof(T))
        bytes.resize(count * sizeof(T));
    return reinterpret_cast<T*>(bytes.data());
}

// Minimum and maximum. The cell rules take a valid value only when it lies strictly inside the
// start values (NaN never does): every other cell enters as the start value itself, and a window
// whose extreme is the start value has no result. The minimum is the maximum of the negated values.
template <class T>
void ExtremeBlock(bool maximum, const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rh, int64_t ch,
                  CStatisticScratch& scratch, const std::function<void()>& poll)
{
    const int64_t width = out.width, height = out.height, stride = in.Stride(), h = in.halo;
    const int64_t rowLength = width + 2 * ch, rowCount = height + 2 * rh;
    const T start = BestStart<T>();
    const T* values = in.Values<T>();
    const uint8_t* valid = in.validity;
    // Per padded row: the row's values, its run maxima (g, s) and the row's window maxima; then
    // the same along the columns over the rows of window maxima.
    const size_t rowsCells = size_t(rowCount) * size_t(width);
    T* area = Area<T>(scratch.bytes, size_t(3 * rowLength) + 3 * rowsCells + size_t(width));
    T* a = area;
    T* g = a + rowLength;
    T* s = g + rowLength;
    T* across = s + rowLength; // rowCount rows of width
    T* gRows = across + rowsCells;
    T* sRows = gRows + rowsCells;
    for (int64_t r = 0; r < rowCount; ++r)
    {
        poll();
        const int64_t at = (r + h - rh) * stride + h - ch;
        for (int64_t x = 0; x < rowLength; ++x)
        {
            const T v = values[at + x];
            const bool taken = valid[at + x] == 1 && (maximum ? v > -start : v < start);
            a[x] = taken ? (maximum ? v : -v) : -start;
        }
        SlidingLargest(a, rowLength, 2 * ch + 1, g, s, across + r * width);
    }
    const int64_t window = 2 * rh + 1;
    for (int64_t r = 0; r < rowCount; ++r)
    {
        const T* row = across + r * width;
        T* gr = gRows + r * width;
        if (r % window == 0)
            std::copy(row, row + width, gr);
        else
            for (int64_t x = 0; x < width; ++x)
                gr[x] = Larger(gr[x - width], row[x]);
    }
    for (int64_t r = rowCount - 1; r >= 0; --r)
    {
        const T* row = across + r * width;
        T* sr = sRows + r * width;
        if (r % window == window - 1 || r == rowCount - 1)
            std::copy(row, row + width, sr);
        else
            for (int64_t x = 0; x < width; ++x)
                sr[x] = Larger(sr[x + width], row[x]);
    }
    T* result = out.Values<T>();
    for (int64_t y = 0; y < height; ++y)
    {
        poll();
        const T* sr = sRows + y * width;
        const T* gr = gRows + (y + window - 1) * width;
        T* o = result + y * width;
        uint8_t* ov = out.validity + y * width;
        for (int64_t x = 0; x < width; ++x)
        {
            const T m = Larger(sr[x], gr[x]);
            const bool found = m > -start;
            o[x] = found ? (maximum ? m : -m) : T(0);
            ov[x] = found ? 1 : 0;
        }
    }
}

// Minimum and maximum over 3 x 3 windows, the common case: the extreme of three along each padded
// row, then of three such row extremes down the columns, each row's taken once for the three
// output rows that share it. Equal extremes (0 and -0) keep the one first in the window's order
// (rows from the north, west to east), as the cell rule does: the extreme of each row keeps its
// westernmost, the column step its northernmost.
template <bool kMaximum, class T>
__attribute__((always_inline)) inline void ExtremeOfThreeRow(const T* __restrict values,
                                                             const uint8_t* __restrict valid, int64_t width,
                                                             T* __restrict across)
{
    const T start = kMaximum ? -BestStart<T>() : BestStart<T>();
    const auto take = [&](int64_t i)
    {
        const T v = values[i];
        return valid[i] == 1 && (kMaximum ? v > start : v < start) ? v : start;
    };
    for (int64_t x = 0; x < width; ++x)
    {
        T m = take(x);
        const T centre = take(x + 1), east = take(x + 2);
        m = (kMaximum ? centre > m : centre < m) ? centre : m;
        m = (kMaximum ? east > m : east < m) ? east : m;
        across[x] = m;
    }
}

template <bool kMaximum, class T>
__attribute__((always_inline)) inline void
ExtremeOfThreeColumn(const T* __restrict north, const T* __restrict middle, const T* __restrict south,
                     int64_t width, T* __restrict result, uint8_t* __restrict outValid)
{
    const T start = kMaximum ? -BestStart<T>() : BestStart<T>();
    for (int64_t x = 0; x < width; ++x)
    {
        T m = north[x];
        m = (kMaximum ? middle[x] > m : middle[x] < m) ? middle[x] : m;
        m = (kMaximum ? south[x] > m : south[x] < m) ? south[x] : m;
        const bool found = kMaximum ? m > start : m < start;
        result[x] = found ? m : T(0);
        outValid[x] = found ? 1 : 0;
    }
}

#define KX_EXTREME_ROWS(T)                                                                                   \
    KX_FILTER_CLONES void ExtremeOfThree(bool maximum, const T* values, const uint8_t* valid, int64_t width, \
                                         T* across)                                                          \
    {                                                                                                        \
        if (maximum)                                                                                         \
            ExtremeOfThreeRow<true>(values, valid, width, across);                                           \
        else                                                                                                 \
            ExtremeOfThreeRow<false>(values, valid, width, across);                                          \
    }                                                                                                        \
    KX_FILTER_CLONES void ExtremeOfThree(bool maximum, const T* north, const T* middle, const T* south,      \
                                         int64_t width, T* result, uint8_t* outValid)                        \
    {                                                                                                        \
        if (maximum)                                                                                         \
            ExtremeOfThreeColumn<true>(north, middle, south, width, result, outValid);                       \
        else                                                                                                 \
            ExtremeOfThreeColumn<false>(north, middle, south, width, result, outValid);                      \
    }
KX_EXTREME_ROWS(float)
KX_EXTREME_ROWS(double)
#undef KX_EXTREME_ROWS

template <class T>
void Extreme3x3Block(bool maximum, const BlockLoop::CBlock& in, BlockLoop::CBlock& out,
                     CStatisticScratch& scratch, const std::function<void()>& poll)
{
    const int64_t width = out.width, height = out.height;
    const T* values = in.Values<T>();
    // Three rows of row extremes, padded row p in place p % 3.
    T* rows = Area<T>(scratch.bytes, size_t(3 * width));
    auto across = [&](int64_t p) { return rows + (p % 3) * width; };
    for (int64_t p = 0; p < 2; ++p)
    {
        const int64_t at = in.Index(-1, p - 1);
        ExtremeOfThree(maximum, values + at, in.validity + at, width, across(p));
    }
    for (int64_t y = 0; y < height; ++y)
    {
        poll();
        const int64_t at = in.Index(-1, y + 1);
        ExtremeOfThree(maximum, values + at, in.validity + at, width, across(y + 2));
        ExtremeOfThree(maximum, across(y + 2), across(y + 1), across(y), width, out.Values<T>() + y * width,
                       out.validity + y * width);
    }
}

// Majority. Every valid value gets the number of its distinct value in the block (equal values as
// the cell rule compares them, NaN a value of its own at every cell); a window of counts slides
// along a row, down one row and back along the next, each step taking in one column or row of the
// window and letting one go. With the count of each distinct value the window keeps, per count,
// how many distinct values have it and the sum of their numbers: the value of the largest count,
// when it is alone, is that sum.
template <class T>
void MajorityBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rh, int64_t ch,
                   CStatisticScratch& scratch, const std::function<void()>& poll)
{
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max(), kNaN = kNone - 1;
    const int64_t width = out.width, height = out.height, stride = in.Stride(), h = in.halo;
    const int64_t rowLength = width + 2 * ch, rowCount = height + 2 * rh;
    const T* values = in.Values<T>();
    const uint8_t* valid = in.validity;
    // The window of a large majority covers millions of cells: the numbering and the first window
    // ask about a stop every million cells or so, as the rows do.
    BlockLoop::CPollEvery every(poll);
    const size_t cells = size_t(rowLength) * size_t(rowCount);
    uint32_t* ids = Area<uint32_t>(scratch.bytes, cells);
    // The valid values that are not NaN, by their place in the padded block (so that the sort
    // compares them without working out where a region cell lies).
    std::vector<uint32_t>& order = scratch.order;
    order.clear();
    for (int64_t ry = 0; ry < rowCount; ++ry)
    {
        every.Add(rowLength);
        const int64_t at = (ry + h - rh) * stride + h - ch;
        uint32_t* id = ids + ry * rowLength;
        for (int64_t rx = 0; rx < rowLength; ++rx)
        {
            if (valid[at + rx] != 1)
                id[rx] = kNone;
            else if (std::isnan(values[at + rx]))
                id[rx] = kNaN;
            else
                order.push_back(uint32_t(at + rx));
        }
    }
    // Sorted by value in runs of 64K, then merged run by run, with a poll between the steps.
    const auto byValue = [values](uint32_t p, uint32_t q) { return values[p] < values[q]; };
    constexpr size_t kRun = size_t(1) << 16;
    for (size_t first = 0; first < order.size(); first += kRun)
    {
        const size_t last = std::min(order.size(), first + kRun);
        std::sort(order.begin() + ptrdiff_t(first), order.begin() + ptrdiff_t(last), byValue);
        every.Add(int64_t(16 * (last - first)));
    }
    if (order.size() > kRun)
    {
        std::vector<uint32_t>& merged = scratch.merged;
        merged.resize(order.size());
        for (size_t run = kRun; run < order.size(); run *= 2)
        {
            for (size_t first = 0; first < order.size(); first += 2 * run)
            {
                const auto begin = order.begin() + ptrdiff_t(first);
                const auto middle = order.begin() + ptrdiff_t(std::min(order.size(), first + run));
                const auto end = order.begin() + ptrdiff_t(std::min(order.size(), first + 2 * run));
                std::merge(begin, middle, middle, end, merged.begin() + ptrdiff_t(first), byValue);
                every.Add(end - begin);
            }
            order.swap(merged);
        }
    }
    std::vector<T> distinct;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if ((i & 0xffff) == 0)
            every.Add(0x10000);
        const int64_t at = order[i];
        const T v = values[at];
        if (distinct.empty() || !(distinct.back() == v))
            distinct.push_back(v);
        const int64_t ry = at / stride - (h - rh), rx = at % stride - (h - ch);
        ids[ry * rowLength + rx] = uint32_t(distinct.size() - 1);
    }
    poll();
    const size_t windowCells = size_t(2 * rh + 1) * size_t(2 * ch + 1);
    std::vector<uint32_t>& counts = scratch.counts;
    std::vector<uint32_t>& levels = scratch.levels;
    std::vector<uint64_t>& levelSums = scratch.levelSums;
    counts.assign(distinct.size(), 0);
    levels.assign(windowCells + 2, 0);
    levelSums.assign(windowCells + 2, 0);
    uint32_t most = 0;
    uint64_t nans = 0;
    auto add = [&](uint32_t id)
    {
        if (id >= kNaN)
        {
            nans += id == kNaN ? 1 : 0;
            return;
        }
        const uint32_t c = counts[id]++;
        if (c)
        {
            --levels[c];
            levelSums[c] -= id;
        }
        ++levels[c + 1];
        levelSums[c + 1] += id;
        most = std::max(most, c + 1);
    };
    auto remove = [&](uint32_t id)
    {
        if (id >= kNaN)
        {
            nans -= id == kNaN ? 1 : 0;
            return;
        }
        const uint32_t c = counts[id]--;
        --levels[c];
        levelSums[c] -= id;
        if (c > 1)
        {
            ++levels[c - 1];
            levelSums[c - 1] += id;
        }
        if (c == most && levels[c] == 0)
            most = c - 1;
    };
    // Window column x (region columns x .. x + 2ch) over region rows y .. y + 2rh.
    auto column = [&](int64_t rx, int64_t y, bool in_)
    {
        for (int64_t ry = y; ry <= y + 2 * rh; ++ry)
            in_ ? add(ids[ry * rowLength + rx]) : remove(ids[ry * rowLength + rx]);
    };
    auto row = [&](int64_t ry, int64_t x, bool in_)
    {
        const uint32_t* r = ids + ry * rowLength;
        for (int64_t rx = x; rx <= x + 2 * ch; ++rx)
            in_ ? add(r[rx]) : remove(r[rx]);
    };
    T* result = out.Values<T>();
    auto finish = [&](int64_t x, int64_t y)
    {
        // The cell rule's ties: NaNs count once each, beside the values of count 1.
        const uint64_t ties = (most ? levels[most] : 0) + (most <= 1 ? nans : 0);
        const int64_t c = y * width + x;
        if (ties != 1)
        {
            result[c] = T(0);
            out.validity[c] = 0;
            return;
        }
        result[c] = most && levels[most] == 1 ? distinct[size_t(levelSums[most])]
                                              : std::numeric_limits<T>::quiet_NaN();
        out.validity[c] = 1;
    };
    for (int64_t ry = 0; ry <= 2 * rh; ++ry)
    {
        every.Add(2 * ch + 1);
        row(ry, 0, true);
    }
    int64_t x = 0;
    for (int64_t y = 0; y < height; ++y)
    {
        poll();
        if (y > 0)
        {
            row(y - 1, x, false);
            row(y + 2 * rh, x, true);
        }
        const bool east = y % 2 == 0;
        for (int64_t step = 0; step < width; ++step)
        {
            finish(x, y);
            if (step + 1 == width)
                break;
            if (east)
            {
                column(x, y, false);
                column(x + 2 * ch + 1, y, true);
                ++x;
            }
            else
            {
                column(x + 2 * ch, y, false);
                column(x - 1, y, true);
                --x;
            }
        }
    }
}

// Majority over 3 x 3 windows, the common case: each window's values sorted by a network of 25
// compare-exchanges and its runs of equal values counted, with the cell rule's ties. The general
// form numbers every value of the block by a sort of the whole block first, which on
// continuous data (almost every value distinct) costs many times the windows themselves.
//
// Every valid value that is not NaN, then +infinity in the free places: the sort leaves the
// values in the first places (an infinite value among them equals the filler, so the first
// `count` places hold them all the same).
//
// The network's first nine exchanges sort each row of three of the window on its own: a row of
// three belongs to the windows of three output rows, so it is sorted once per padded row
// (`MajorityTriples`) and the windows take the other sixteen. Whole vectors of neighbouring cells
// go through the same exchanges with no branch on a value, so each cell gets exactly what the
// one-cell form (`Majority3x3Cells`, the row's remainder) gives it.
template <class T>
__attribute__((always_inline)) inline void Majority3x3Cells(const T* const* rows, const uint8_t* const* valid,
                                                            int64_t x0, int64_t x1, T* result,
                                                            uint8_t* outValid)
{
    constexpr T kFill = std::numeric_limits<T>::infinity();
    for (int64_t x = x0; x < x1; ++x)
    {
        T v[9];
        int count = 0, nans = 0;
        for (int r = 0; r < 3; ++r)
            for (int dx = 0; dx < 3; ++dx)
            {
                const T value = rows[r][x + dx];
                const bool has = valid[r][x + dx] == 1;
                const bool nan = std::isnan(value);
                nans += has && nan;
                const bool kept = has && !nan;
                v[3 * r + dx] = kept ? value : kFill;
                count += kept;
            }
        const auto order = [&v](int a, int b)
        {
            const T low = std::min(v[a], v[b]), high = std::max(v[a], v[b]);
            v[a] = low;
            v[b] = high;
        };
        // Rows of three, columns, then what the diagonals leave: 25 exchanges sort nine.
        order(0, 1), order(3, 4), order(6, 7), order(1, 2), order(4, 5), order(7, 8), order(0, 1);
        order(3, 4), order(6, 7), order(0, 3), order(3, 6), order(0, 3), order(1, 4), order(4, 7);
        order(1, 4), order(2, 5), order(5, 8), order(2, 5), order(1, 3), order(5, 7), order(2, 6);
        order(4, 6), order(2, 4), order(2, 3), order(5, 6);
        // Runs of equal values, without a branch on the values: run[i] is the length of the
        // run that ends at place i; the largest among the values is the majority's count,
        // and every run of that length ends where run[i] reaches it.
        int run[9];
        run[0] = 1;
        for (int i = 1; i < 9; ++i)
            run[i] = v[i] == v[i - 1] ? run[i - 1] + 1 : 1;
        int most = 0;
        for (int i = 0; i < 9; ++i)
            most = i < count && run[i] > most ? run[i] : most;
        int ties = 0;
        T best = std::numeric_limits<T>::quiet_NaN();
        for (int i = 0; i < 9; ++i)
        {
            const bool top = i < count && run[i] == most;
            ties += top;
            best = top ? v[i] : best;
        }
        if (most <= 1)
            ties += nans;
        if (ties != 1)
        {
            result[x] = T(0);
            outValid[x] = 0;
            continue;
        }
        result[x] = most ? best : std::numeric_limits<T>::quiet_NaN();
        outValid[x] = 1;
    }
}

// Vectors of cells: V holds values, I integers of the same lanes (their comparisons give all ones
// for true), B the validity bytes of as many cells. Vectors are loaded and stored with memcpy: a
// buffer is not aligned to them.
template <class T> struct MajorityLanes;
template <> struct MajorityLanes<float>
{
    typedef float V __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef int32_t Integer;
    typedef uint8_t B __attribute__((vector_size(8)));
    static constexpr int64_t kLanes = 8;
};
template <> struct MajorityLanes<double>
{
    typedef double V __attribute__((vector_size(32)));
    typedef int64_t I __attribute__((vector_size(32)));
    typedef int64_t Integer;
    typedef uint8_t B __attribute__((vector_size(4)));
    static constexpr int64_t kLanes = 4;
};

// std::min and std::max exactly, equal values included (both keep v[a]).
template <class V> __attribute__((always_inline)) inline void Exchange(V& a, V& b)
{
    const V low = b < a ? b : a, high = a < b ? b : a;
    a = low;
    b = high;
}

// The rows of three centred on cells [0, n) of a padded row (`values` and `valid` at the cell west
// of the first), n a multiple of the lanes: each sorted (low, middle, high) with its count of
// values and of valid NaNs.
template <class T>
__attribute__((always_inline)) inline void
MajorityTriplesOf(const T* values, const uint8_t* valid, int64_t n, T* low, T* middle, T* high,
                  typename MajorityLanes<T>::Integer* counts, typename MajorityLanes<T>::Integer* nans)
{
    using L = MajorityLanes<T>;
    using V = typename L::V;
    using I = typename L::I;
    using B = typename L::B;
    const V fill = V{} + std::numeric_limits<T>::infinity();
    for (int64_t x = 0; x < n; x += L::kLanes)
    {
        V v[3];
        I count = I{}, nan = I{};
        for (int dx = 0; dx < 3; ++dx)
        {
            V value;
            B bytes;
            std::memcpy(&value, values + x + dx, sizeof value);
            std::memcpy(&bytes, valid + x + dx, sizeof bytes);
            const I has = __builtin_convertvector(bytes, I) == 1;
            const I isNan = value != value;
            nan -= has & isNan;
            const I kept = has & ~isNan;
            v[dx] = kept ? value : fill;
            count -= kept;
        }
        Exchange(v[0], v[1]);
        Exchange(v[1], v[2]);
        Exchange(v[0], v[1]);
        std::memcpy(low + x, &v[0], sizeof(V));
        std::memcpy(middle + x, &v[1], sizeof(V));
        std::memcpy(high + x, &v[2], sizeof(V));
        std::memcpy(counts + x, &count, sizeof count);
        std::memcpy(nans + x, &nan, sizeof nan);
    }
}

// The windows of cells [0, n) of an output row from the rows of three of its southern, own and
// northern padded rows.
template <class T>
__attribute__((always_inline)) inline void
MajorityWindowsOf(const T* const* low, const T* const* middle, const T* const* high,
                  const typename MajorityLanes<T>::Integer* const* counts,
                  const typename MajorityLanes<T>::Integer* const* nans, int64_t n, T* result,
                  uint8_t* outValid)
{
    using L = MajorityLanes<T>;
    using V = typename L::V;
    using I = typename L::I;
    using B = typename L::B;
    const V none = V{} + std::numeric_limits<T>::quiet_NaN();
    const I zero = I{}, one = zero + 1;
    for (int64_t x = 0; x < n; x += L::kLanes)
    {
        V v[9];
        for (int r = 0; r < 3; ++r)
        {
            std::memcpy(&v[3 * r], low[r] + x, sizeof(V));
            std::memcpy(&v[3 * r + 1], middle[r] + x, sizeof(V));
            std::memcpy(&v[3 * r + 2], high[r] + x, sizeof(V));
        }
        I count = I{}, nan = I{};
        for (int r = 0; r < 3; ++r)
        {
            I c, a;
            std::memcpy(&c, counts[r] + x, sizeof c);
            std::memcpy(&a, nans[r] + x, sizeof a);
            count += c;
            nan += a;
        }
        // The network after its rows of three.
        Exchange(v[0], v[3]), Exchange(v[3], v[6]), Exchange(v[0], v[3]), Exchange(v[1], v[4]);
        Exchange(v[4], v[7]), Exchange(v[1], v[4]), Exchange(v[2], v[5]), Exchange(v[5], v[8]);
        Exchange(v[2], v[5]), Exchange(v[1], v[3]), Exchange(v[5], v[7]), Exchange(v[2], v[6]);
        Exchange(v[4], v[6]), Exchange(v[2], v[4]), Exchange(v[2], v[3]), Exchange(v[5], v[6]);
        // extra[i]: the run that ends at place i less one, over the values only (0 at the
        // filler's places). When the longest is 0 every value is alone: the cell has a result when
        // there is exactly one value or one NaN (the value is then the first place). Otherwise the
        // places that reach it hold the majority, which has a result when there is one such place.
        I extra[9];
        extra[0] = zero;
        I longest = zero;
        for (int i = 1; i < 9; ++i)
        {
            const I same = (v[i] == v[i - 1]) & (zero + i < count);
            extra[i] = (extra[i - 1] + 1) & same;
            longest = longest < extra[i] ? extra[i] : longest;
        }
        I ties = zero;
        V best = v[0];
        for (int i = 1; i < 9; ++i)
        {
            const I top = extra[i] == longest;
            ties -= top;
            best = top ? v[i] : best;
        }
        const I alone = longest == zero;
        const I has = alone ? (count + nan == one) : (ties == one);
        const V cells = alone ? (count == one ? v[0] : none) : best;
        const V written = has ? cells : V{};
        const B flags = __builtin_convertvector(has & 1, B);
        std::memcpy(result + x, &written, sizeof written);
        std::memcpy(outValid + x, &flags, sizeof flags);
    }
}

#define KX_MAJORITY_ROWS(T)                                                                                  \
    KX_FILTER_CLONES void MajorityTriples(const T* values, const uint8_t* valid, int64_t n, T* low,          \
                                          T* middle, T* high, MajorityLanes<T>::Integer* counts,             \
                                          MajorityLanes<T>::Integer* nans)                                   \
    {                                                                                                        \
        MajorityTriplesOf(values, valid, n, low, middle, high, counts, nans);                                \
    }                                                                                                        \
    KX_FILTER_CLONES void MajorityWindows(const T* const* low, const T* const* middle, const T* const* high, \
                                          const MajorityLanes<T>::Integer* const* counts,                    \
                                          const MajorityLanes<T>::Integer* const* nans, int64_t n,           \
                                          T* result, uint8_t* outValid)                                      \
    {                                                                                                        \
        MajorityWindowsOf(low, middle, high, counts, nans, n, result, outValid);                             \
    }                                                                                                        \
    KX_FILTER_CLONES void Majority3x3Tail(const T* const* rows, const uint8_t* const* valid, int64_t x0,     \
                                          int64_t x1, T* result, uint8_t* outValid)                          \
    {                                                                                                        \
        Majority3x3Cells(rows, valid, x0, x1, result, outValid);                                             \
    }
KX_MAJORITY_ROWS(float)
KX_MAJORITY_ROWS(double)
#undef KX_MAJORITY_ROWS

template <class T>
void Majority3x3Block(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, CStatisticScratch& scratch,
                      const std::function<void()>& poll)
{
    using L = MajorityLanes<T>;
    using I = typename L::Integer;
    static_assert(sizeof(I) == sizeof(T));
    const int64_t width = out.width, height = out.height;
    const int64_t n = width - width % L::kLanes;
    const T* values = in.Values<T>();
    T* result = out.Values<T>();
    // Per padded row, in place p % 3: the sorted rows of three and their counts.
    T* area = Area<T>(scratch.bytes, size_t(15 * n));
    T* low[3];
    T* middle[3];
    T* high[3];
    I* counts[3];
    I* nans[3];
    for (int r = 0; r < 3; ++r)
    {
        low[r] = area + 5 * r * n;
        middle[r] = low[r] + n;
        high[r] = middle[r] + n;
        counts[r] = reinterpret_cast<I*>(high[r] + n);
        nans[r] = counts[r] + n;
    }
    auto triples = [&](int64_t p)
    {
        const int64_t at = in.Index(-1, p - 1), r = p % 3;
        MajorityTriples(values + at, in.validity + at, n, low[r], middle[r], high[r], counts[r], nans[r]);
    };
    if (n)
        triples(0), triples(1);
    for (int64_t y = 0; y < height; ++y)
    {
        poll();
        if (n)
        {
            // Padded row y + p - 1 (p = 0 the southern) in place (y + p) % 3.
            triples(y + 2);
            const int r0 = int(y % 3), r1 = int((y + 1) % 3), r2 = int((y + 2) % 3);
            const T* l[3] = {low[r0], low[r1], low[r2]};
            const T* m[3] = {middle[r0], middle[r1], middle[r2]};
            const T* h[3] = {high[r0], high[r1], high[r2]};
            const I* c[3] = {counts[r0], counts[r1], counts[r2]};
            const I* a[3] = {nans[r0], nans[r1], nans[r2]};
            MajorityWindows(l, m, h, c, a, n, result + y * width, out.validity + y * width);
        }
        if (n < width)
        {
            const T* rows[3];
            const uint8_t* valid[3];
            for (int r = 0; r < 3; ++r)
            {
                const int64_t at = in.Index(-1, y + r - 1);
                rows[r] = values + at;
                valid[r] = in.validity + at;
            }
            Majority3x3Tail(rows, valid, n, width, result + y * width, out.validity + y * width);
        }
    }
}

} // namespace

template <class T>
void StatisticBlock(int32_t mode, const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowHalo,
                    int64_t columnHalo, CStatisticScratch& scratch, const std::function<void()>& poll)
{
    switch (mode)
    {
    case FilterMode::Minimum:
    case FilterMode::Maximum:
        if (rowHalo == 1 && columnHalo == 1)
            Extreme3x3Block<T>(mode == FilterMode::Maximum, in, out, scratch, poll);
        else
            ExtremeBlock<T>(mode == FilterMode::Maximum, in, out, rowHalo, columnHalo, scratch, poll);
        break;
    case FilterMode::StandardDeviation:
        DeviationSumBlock<T>(in, out, rowHalo, columnHalo, scratch.sums, poll);
        break;
    case FilterMode::Majority:
        if (rowHalo == 1 && columnHalo == 1)
            Majority3x3Block<T>(in, out, scratch, poll);
        else
            MajorityBlock<T>(in, out, rowHalo, columnHalo, scratch, poll);
        break;
    default:
        break;
    }
}

namespace
{
// Minimum or maximum of each window, exact in the integer type: the extreme of the valid cells
// along each padded row's window, then down the columns of those extremes. A window without a
// valid cell has no result.
template <class T>
void ExactExtremeBlock(bool maximum, const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rh,
                       int64_t ch, const std::function<void()>& poll)
{
    const int64_t width = out.width, height = out.height, rowCount = height + 2 * rh;
    const T* values = in.Values<T>();
    const auto better = [maximum](T a, T b) { return maximum ? a > b : a < b; };
    std::vector<T> across(size_t(rowCount) * size_t(width));
    std::vector<uint8_t> found(across.size());
    for (int64_t r = 0; r < rowCount; ++r)
    {
        poll();
        for (int64_t x = 0; x < width; ++x)
        {
            bool any = false;
            T best = T(0);
            for (int64_t dx = -ch; dx <= ch; ++dx)
            {
                const int64_t i = in.Index(x + dx, r - rh);
                if (in.validity[i] == 1 && (!any || better(values[i], best)))
                {
                    best = values[i];
                    any = true;
                }
            }
            across[size_t(r * width + x)] = best;
            found[size_t(r * width + x)] = any ? 1 : 0;
        }
    }
    T* result = out.Values<T>();
    for (int64_t y = 0; y < height; ++y)
    {
        poll();
        for (int64_t x = 0; x < width; ++x)
        {
            bool any = false;
            T best = T(0);
            for (int64_t r = y; r <= y + 2 * rh; ++r)
            {
                const size_t i = size_t(r * width + x);
                if (found[i] && (!any || better(across[i], best)))
                {
                    best = across[i];
                    any = true;
                }
            }
            result[y * width + x] = best;
            out.validity[y * width + x] = any ? 1 : 0;
        }
    }
}

template <class T>
void WideIntegerStatistic(int32_t mode, const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowHalo,
                          int64_t columnHalo, CStatisticScratch& scratch, const std::function<void()>& poll)
{
    switch (mode)
    {
    case FilterMode::Minimum:
    case FilterMode::Maximum:
        ExactExtremeBlock<T>(mode == FilterMode::Maximum, in, out, rowHalo, columnHalo, poll);
        break;
    case FilterMode::Majority:
        // The general form compares the values themselves (the 3 x 3 form's sorting network is
        // built for floating-point lanes).
        MajorityBlock<T>(in, out, rowHalo, columnHalo, scratch, poll);
        break;
    default:
        break;
    }
}
} // namespace

void WideIntegerStatisticBlock(int32_t mode, const BlockLoop::CBlock& in, BlockLoop::CBlock& out,
                               int64_t rowHalo, int64_t columnHalo, CStatisticScratch& scratch,
                               const std::function<void()>& poll)
{
    if (in.dataType == KXRASDataTypes::UInt64)
        WideIntegerStatistic<uint64_t>(mode, in, out, rowHalo, columnHalo, scratch, poll);
    else
        WideIntegerStatistic<int64_t>(mode, in, out, rowHalo, columnHalo, scratch, poll);
}

bool WideIntegersHeldExactly(const BlockLoop::CBlock& in)
{
    constexpr double kBound = 9007199254740992.0; // 2^53
    const int64_t cells = in.Stride() * (in.height + 2 * in.halo);
    const double* values = in.Values<double>();
    for (int64_t c = 0; c < cells; ++c)
        if (in.validity[c] == 1 && !(std::fabs(values[c]) < kBound))
            return false;
    return true;
}

template void StatisticBlock<float>(int32_t, const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                    CStatisticScratch&, const std::function<void()>&);
template void StatisticBlock<double>(int32_t, const BlockLoop::CBlock&, BlockLoop::CBlock&, int64_t, int64_t,
                                     CStatisticScratch&, const std::function<void()>&);

} // namespace KXFilter
