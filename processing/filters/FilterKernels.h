// The filter's cell rules: a window around every cell, visited through the kernel's offset lists,
// gives a weighted mean (mode 0) or a window statistic (minimum, maximum, standard deviation,
// majority). The rules work on the padded blocks of the block loop's halo form and hold no tile,
// halo or thread handling of their own. Also the kernel makers (mean, Gaussian) and the filter's
// argument check.
//
// Row 0 of a block is the southern row: kernel row i weighs the cell rowHalo - i rows north of the
// centre, so the first kernel row applies to the northern row of the window, as the kernel reads
// on paper.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processing/filters/WindowSums.h"
#include "processing/run/BlockLoop.h"

namespace KXFilter
{

inline constexpr uint32_t RESULT_KERNEL_FILE_UNREADABLE = 30036;
inline constexpr uint32_t RESULT_NO_CONTINUOUS_FIELD = 30038;
inline constexpr uint32_t RESULT_NO_FILTERABLE_FIELD = 30039;
inline constexpr uint32_t RESULT_KERNEL_SHAPE = 30075;
inline constexpr uint32_t RESULT_REGION_PARAMETER = 30076;
inline constexpr uint32_t RESULT_DRIVER_FIELD_MODE = 30077;

enum FilterMode : int32_t
{
    Kernel = 0,
    Minimum = 1,
    Maximum = 2,
    StandardDeviation = 3,
    Majority = 4,
    Region = 5,
};

// The checks made before anything is opened: 30075 for a shape other than odd x odd (2 x 2 is
// taken in mode 0), 30076 for a region parameter above 1000, 20002 for mode 0 without a kernel,
// 20001 for a mode number that names no mode. 0 when the run may go on.
uint32_t CheckFilterArguments(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel, int32_t mode,
                              uint32_t parameter);

// The kernel as the cell rules visit it: element (i, j) of a kernel of weights is kept when its
// weight (in single precision) is not 0; without a kernel every window position is kept.
struct CKernelOffsets
{
    int32_t rowHalo = 0, columnHalo = 0;
    std::vector<int32_t> columnOffset, rowOffset; // of each kept element from the centre
    std::vector<float> weight;
    float kernelSum = 0; // single precision, summed in list order
    size_t Count() const { return weight.size(); }
    // A kernel that is the outer product of a column of row weights and a row of column weights,
    // every weight finite and non-zero (mean, Gaussian): it is summed in two one-dimensional
    // passes. Empty otherwise.
    std::vector<float> rowFactor, columnFactor;
    // The same in double precision, for bands of 64-bit values (Float64, Int32, UInt32), whose
    // sums are taken in double: the kernel's own weights, their sum in list order, and the
    // factors, set with rowFactor when the double weights are their products within 1e-12
    // (a kernel that factors only within single precision is summed by its list there).
    std::vector<double> weight64;
    double kernelSum64 = 0;
    std::vector<double> rowFactor64, columnFactor64;
    // Every element kept and of one weight (the mean): the window's sums are taken over a box.
    bool constant = false;
    // How far from the centre the block rule looks, rows and columns (negative: the halves): a
    // window reaching further than the raster has only cells without value beyond it, so a
    // separable kernel's rows and columns past (raster rows - 1) and (raster columns - 1) from
    // the centre are left out, and the loop's halo with them.
    int64_t rowReach = -1, columnReach = -1;
};
// The weights, factors and sum that the rules of precision T use.
template <class T> inline const std::vector<T>& WeightsOf(const CKernelOffsets& k)
{
    if constexpr (sizeof(T) == sizeof(float))
        return k.weight;
    else
        return k.weight64;
}
template <class T> inline const std::vector<T>& RowFactorsOf(const CKernelOffsets& k)
{
    if constexpr (sizeof(T) == sizeof(float))
        return k.rowFactor;
    else
        return k.rowFactor64;
}
template <class T> inline const std::vector<T>& ColumnFactorsOf(const CKernelOffsets& k)
{
    if constexpr (sizeof(T) == sizeof(float))
        return k.columnFactor;
    else
        return k.columnFactor64;
}
template <class T> inline T KernelSumOf(const CKernelOffsets& k)
{
    if constexpr (sizeof(T) == sizeof(float))
        return k.kernelSum;
    else
        return k.kernelSum64;
}
// Whether mode 0 in precision T goes to the window sums (a separable kernel of odd sides), which
// look only as far as rowReach and columnReach.
template <class T> inline bool SumsByFactors(const CKernelOffsets& k)
{
    const auto& r = RowFactorsOf<T>(k);
    return !r.empty() && r.size() % 2 == 1 && ColumnFactorsOf<T>(k).size() % 2 == 1;
}
// `poll` is called after every million or so weights (it throws to end the run).
CKernelOffsets BuildOffsets(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                            const std::function<void()>& poll = {});
// The same in two steps: the halves, the sums, the factors and whether the weights are all one,
// then the offset lists. A kernel summed by its factors (SumsByFactors) needs no lists, which for
// a window of millions of cells take several times the kernel's own memory.
CKernelOffsets KernelFactors(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                             const std::function<void()>& poll = {});
void ListOffsets(CKernelOffsets& k, uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                 const std::function<void()>& poll = {});
// What KernelFactors gives for MeanKernel(kernelRows, kernelColumns), for odd sides of two cells
// or more, without the kernel.
CKernelOffsets UniformKernelFactors(uint32_t kernelRows, uint32_t kernelColumns);

// The weights of a kernel the filter can compute with: 20001 for a weight that is not finite (or
// weights beyond single precision that sum to 0); weights beyond single precision are scaled by a
// power of two into `scaled` (left empty when the kernel is used as it is).
uint32_t CheckKernelWeights(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel,
                            std::vector<double>& scaled);

// Kernel makers: kernelRows x kernelColumns doubles in row order. A Gaussian with an even side
// fills exactly rows x columns weights, centred between the middle cells; sigma <= 0 (or not a
// number) with `gaussian` is 20001. A sigma whose Gaussian leaves double's range in the usual form
// (2 sigma^2 below the smallest double, above all) is made relative to the largest weights.
std::vector<double> MeanKernel(uint32_t kernelRows, uint32_t kernelColumns);
uint32_t GaussianKernel(uint32_t kernelRows, uint32_t kernelColumns, bool gaussian, double sigma,
                        std::vector<double>& kernel);

// The scratch rows of one worker for the block rule of mode 0.
struct CKernelScratch
{
    std::vector<float> sumF, verticalF, verticalMissingF;
    std::vector<double> sumD, verticalD, verticalMissingD;
    std::vector<uint16_t> missingCount, verticalCount;
    std::vector<uint8_t> columnComplete, windowComplete;
    // A window with cells missing: the weighted sum of its valid cells and their weights, in
    // double precision whatever T.
    std::vector<double> validSum, validWeight;
    CWindowSumScratch sums;
};

// Mode 0 over one block: output (x, y) of `out` from the window of `in` (a padded block of the
// same cells with the loop's halo). T is float for bands of at most 24 bits of mantissa and
// double for wider ones. A kernel with odd sides that is a column times a row (rowFactor set)
// goes to the window sums of WindowSums.h (double precision, looking rowReach and columnReach
// cells from the centre); the others sum in list order in T. `poll` is called after every
// million or so cells visited (it throws to end the run), so that a window of millions of cells,
// which takes seconds a row, never keeps a stop waiting.
template <class T>
void KernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, const CKernelOffsets& k,
                 CKernelScratch& scratch, const std::function<void()>& poll = {});

// Modes 1 to 4 (and mode 0 in list order, the reference form of KernelBlock) for the centre of a
// window of the block loop, input `input`; false when the cell gets no value.
template <class T>
bool KernelCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out);
template <class T>
bool MinimumCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out);
template <class T>
bool MaximumCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out);
template <class T>
bool StandardDeviationCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k, T& out);
// `values` is scratch of the calling worker.
template <class T>
bool MajorityCell(const BlockLoop::CWindow<T>& w, size_t input, const CKernelOffsets& k,
                  std::vector<T>& values, T& out);

// The window statistics (modes 1 to 4) over the full rectangle of (2 rowHalo + 1) x
// (2 columnHalo + 1) cells, a block at a time, with the results of the cell rules above: minimum
// and maximum by running extremes along rows and then columns (three comparisons a cell whatever
// the window's size), majority by a window of counts that slides one column (or row) at a time,
// the standard deviation over the window's cells inside the block's padded rows. `in` holds at
// least rowHalo and columnHalo cells of halo. `poll` is called between output rows and within the
// work of a block that is not done row by row (the majority's numbering of the padded block) every
// million or so cells (it throws to end the run), so that a large window never keeps a stop
// waiting for a whole block.
struct CStatisticScratch
{
    std::vector<uint8_t> bytes;      // the extremes' rows and the majority's ids
    std::vector<uint32_t> counts;    // majority: per distinct value
    std::vector<uint32_t> levels;    // majority: distinct values per count
    std::vector<uint64_t> levelSums; // majority: the sum of the ids of the values per count
    // Majority: the values in the order of their numbers, and the runs' merge.
    std::vector<uint32_t> order, merged;
    CWindowSumScratch sums; // standard deviation
};
template <class T>
void StatisticBlock(int32_t mode, const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowHalo,
                    int64_t columnHalo, CStatisticScratch& scratch, const std::function<void()>& poll);

// Minimum, maximum and majority of a band of 64-bit integers (`in.dataType` Int64 or UInt64),
// compared as the integers themselves: a double holds neither end of the types nor every integer
// past 2^53, so the results of StatisticBlock<double> would not be cells of the input.
void WideIntegerStatisticBlock(int32_t mode, const BlockLoop::CBlock& in, BlockLoop::CBlock& out,
                               int64_t rowHalo, int64_t columnHalo, CStatisticScratch& scratch,
                               const std::function<void()>& poll);

// Whether every valid value of a block of doubles read from a 64-bit integer band (halo included)
// lies strictly within +-2^53, where the double is the integer itself: a value read as 2^53 or
// more may stand for another integer.
bool WideIntegersHeldExactly(const BlockLoop::CBlock& in);

} // namespace KXFilter
