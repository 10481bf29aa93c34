// Window rules whose cost does not grow with the window's area: the mean (a kernel of equal
// weights) and the standard deviation as sums over a box, every other kernel that is the outer
// product of a column and a row of weights as two one-dimensional passes over the valid values
// and over the weights of the valid cells.
//
// A box's sums are taken over pieces that are fixed in the loop's grid, not in the block: the rows
// (and columns) of the grid are cut into runs of the window's length, counted from loop cell 0, so
// that every window is the end of one run and the start of the next. Each piece is summed in one
// order whatever block reads it, so the results are the same for any tiling and any number of
// workers, and no sum ever holds a cell outside its window (a NaN or an infinity stays in the
// windows that hold it).
//
// `in` is what the rule reads: a padded block (the loop's halo form), or only those cells of it
// that lie in the raster (CLoop::clipHalo: halo 0, its own corner and size). Either way it holds the
// cells of `out`, whose place in the loop's grid is out.column and out.row; every cell outside `in`
// is without value and is never visited, so that a window reaching past the raster costs what the
// raster's cells cost, and gives the same bits. The sums are taken in double precision; the standard
// deviation merges counts, sums and squared deviations from the mean (pairwise, as in Chan's update), which
// stays exact for a constant window and keeps its precision where the values lie far from 0.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processing/run/BlockLoop.h"

namespace KXFilter
{

struct CKernelOffsets;

// The scratch of one worker for the rules below.
struct CWindowSumScratch
{
    std::vector<double> vertical, suffix, accumulator, rowSum, rowWeight;
    std::vector<int64_t> columnCount;
};

// Mode 0 with a kernel of equal weights over (2 rowReach + 1) x (2 columnReach + 1) cells:
// the mean of the window's valid cells, no result where the centre has none.
template <class T>
void BoxKernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowReach,
                    int64_t columnReach, CWindowSumScratch& scratch, const std::function<void()>& poll);

// Mode 0 with a separable kernel (CKernelOffsets::rowFactor and columnFactor set, odd sides), its
// rows and columns beyond rowReach and columnReach of the centre left out (they hold no cell of
// the raster): the weights of the valid cells renormalised, no result where the centre has none.
template <class T>
void SeparableKernelBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, const CKernelOffsets& k,
                          int64_t rowReach, int64_t columnReach, CWindowSumScratch& scratch,
                          const std::function<void()>& poll);

// The population standard deviation of the valid cells of every window of (2 rowReach + 1) x
// (2 columnReach + 1) cells; no result where none is valid.
template <class T>
void DeviationSumBlock(const BlockLoop::CBlock& in, BlockLoop::CBlock& out, int64_t rowReach,
                       int64_t columnReach, CWindowSumScratch& scratch, const std::function<void()>& poll);

} // namespace KXFilter
