// The region filter: small patches of a raster of integer codes are merged into their largest
// neighbour. A region is a set of cells of equal code connected through their four edge
// neighbours; every region of fewer than T cells takes the code of the largest region that
// borders its outline, or becomes missing when none does, in passes until the number of small
// regions stops shrinking (at most ten). Values are compared as integers (truncated toward zero).
//
// The operation runs tile by tile on the block loop: each tile is read with a halo of T cells,
// filtered on its own, and only its own cells are written, so the tiles go to all cores.
//
// Codes are kept in the band's own working precision (single precision for bands of at most 24
// bits of mantissa, double precision for wider ones), with NaN as the missing code: every value
// has a code (no value is clamped into a 32-bit range, a value of -1 is a code like any other),
// and a NaN cell is missing.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "processing/run/RasterTasks.h"

namespace RegionFilter
{

// The largest size threshold (region parameter); a larger one, or a negative one, is refused.
inline constexpr uint32_t kMaxThreshold = 1000;
// Passes per tile and band at most.
inline constexpr int kMaxPasses = 10;

// Result codes of the operation.
inline constexpr uint32_t kParameterOutOfRange = 30076;
inline constexpr uint32_t kNoFilterableField = 30039;
inline constexpr uint32_t kDriverRefusesClasses = 30077;

// The code of a cell value: the value truncated toward zero (NaN stays NaN, the missing code;
// -0 becomes 0).
template <class T> inline T CodeOf(T value)
{
    return std::trunc(value) + T(0);
}

// The bound on the steps of one outline trace: four per cell of the grid, in 64 bits.
inline int64_t TraceStepLimit(int64_t width, int64_t height)
{
    return 4 * width * height;
}

// An allocator whose elements are left as they are when a vector grows: the per-cell arrays of a
// block are written before they are read, and their first touch is the larger part of their cost.
template <class T> struct CUninitialised : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = CUninitialised<U>;
    };
    CUninitialised() = default;
    template <class U> CUninitialised(const CUninitialised<U>&) noexcept {}
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class T> using CellArray = std::vector<T, CUninitialised<T>>;

// Working arrays of the passes, kept between passes and tiles of one worker. The cells are
// labelled once per block; the later passes join the regions of that labelling (base regions)
// where a recoded region meets cells of its new code.
struct CPassScratch
{
    CellArray<int32_t> parent; // per cell: the union-find while labelling, then the cells by region
    // per cell: 0 = missing, else one of the base regions (1, 2, ... in scan order) of its region
    CellArray<int32_t> label;
    std::vector<int32_t> start;    // per base region: where its cells begin in `parent`
    std::vector<int32_t> up;       // per base region: union-find; a root is its region's first base
    std::vector<int32_t> ring;     // per base region: the next base of its region, in a cycle
    std::vector<int32_t> size;     // per region (at its root): its cells
    std::vector<uint8_t> decision; // per region: bit 0 small, 1 has a neighbour, 2 cancelled, 3 missing
    std::vector<int32_t> chosen;
    std::vector<double> replacement;
    std::vector<int32_t> small;   // the small regions of a pass
    std::vector<int32_t> recoded; // the base regions of the regions a pass recoded
    // the threads the passes of a block may take (when blocks are fewer than cores)
    uint32_t threads = 1;
    CellArray<float> codes32; // the code grid of a block, by working precision
    CellArray<double> codes64;
};

// One pass over a grid of width x height codes (row 0 the southern row; NaN = missing),
// changed in place. Returns the number of small regions (fewer than `threshold` cells).
// Regions are numbered in scan order (rows from the north, columns from the west); a small
// region takes the code of the largest region across its outline (the first one met along the
// outline on a tie), or becomes missing when it has no neighbour at all; two small regions that
// choose each other do not swap: the later one keeps its code. A negative replacement code
// leaves the region as it is. Throws std::bad_alloc when the working arrays cannot be had.
// `poll` is called after every million or so cells or outline steps (it throws to end the run).
template <class T>
int64_t RegionFilterPass(int64_t width, int64_t height, T* codes, uint32_t threshold, CPassScratch& scratch,
                         const std::function<void()>& poll = {});

// The filter of one padded block: `in` and `inValid` hold (width + 2 halo) x (height + 2 halo)
// cells (row 0 the southern row), the outputs width x height. Runs the passes with the
// threshold and writes the codes of the block's own cells (missing cells stay invalid). `poll` as
// in the passes.
template <class T>
void FilterBlock(const T* in, const uint8_t* inValid, int64_t width, int64_t height, int64_t halo,
                 uint32_t threshold, T* out, uint8_t* outValid, CPassScratch& scratch,
                 const std::function<void()>& poll = {});

// The product slot's task: one input raster, one output raster of the same fields and bands.
class CKXRasterRegionFilter : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterRegionFilter(const char16_t* input, const char16_t* output, const char16_t* driver,
                          int32_t threshold, std::shared_ptr<IRasterOpsFactory> factory,
                          const RasterOutputOptions& options, int32_t trackerId);
    ~CKXRasterRegionFilter() override = default;
    unsigned Run() override;

    // The side of the tiles the filter works on, for a raster whose own blocks are the given
    // size (0 = the host's default) and a threshold (the halo of every tile): at least twice the
    // threshold, so that a tile's halo never holds more than three times its own cells.
    static uint32_t TileSide(uint32_t blockWidth, uint32_t blockHeight, uint32_t threshold);

private:
    void CreateDestinationRaster();
    void Algorithm();

    int32_t threshold;
    std::vector<SelectedFieldBands> selection;
    std::vector<bool> classified;
};

} // namespace RegionFilter
