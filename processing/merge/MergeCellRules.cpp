/*
 * Turns contributor cell sizes into the whole-number step at which a merge block is computed.
 * Sizes are first made relative to the smallest, then the cell-size rule reduces a block's sizes
 * to one, which is rounded and fitted to the block's sides. Neither function keeps state between
 * calls.
 */
#include "processing/merge/MergeCellRules.h"

#include <cmath>

namespace MergeRules
{

double NormaliseCellSizes(std::vector<double>& sizes)
{
    if (sizes.empty())
        return 0;
    double smallest = sizes[0];
    for (double s : sizes)
        if (s < smallest)
            smallest = s;
    // The negated test also catches a first size that is NaN; the list then stays undivided.
    if (!(smallest > 0))
        return smallest;
    // Sizes 10, 30, 20 become 1, 3, 2, and 10 is returned.
    for (double& s : sizes)
        s /= smallest;
    return smallest;
}

uint32_t SelectBlockFactor(uint32_t width, uint32_t height, const std::vector<double>& contributorSizes,
                           int32_t cellSizeRule)
{
    if (contributorSizes.empty() || width == 0 || height == 0)
        return 1;
    double a = contributorSizes[0];
    for (double g : contributorSizes)
    {
        switch (cellSizeRule)
        {
        case CellSizeSmallest:
            a = std::min(a, g);
            break;
        case CellSizeLargest:
            a = std::max(a, g);
            break;
        case CellSizeLast:
            a = g;
            break;
        default:
            a = 1;
            break;
        }
    }
    // A size that is not a number or beyond the tile gives no factor to search for.
    if (!(a >= 0) || a > static_cast<double>(width) + 1)
        a = std::isfinite(a) && a > 0 ? static_cast<double>(width) : 1;
    // Halves round up, so 2.5 gives 3; a size below 0.5 gives 0, raised to 1 because k is a
    // divisor below.
    uint32_t k = static_cast<uint32_t>(std::floor(a + 0.5));
    if (k == 0)
        k = 1;
    if (width % k == 0 && height % k == 0)
        return k;
    // The search looks at the width alone; the height is tested only at the end.
    uint32_t candidate = 1;
    if (k > width)
        candidate = width;
    else if (width % k == 0)
        candidate = k;
    else
    {
        uint32_t q = width / k, r = width % k;
        for (;;)
        {
            if (q == 0)
            {
                candidate = 1;
                break;
            }
            // As width = q * k + r, an r that q divides spreads evenly over the q steps. Width 10,
            // k 3: q 3, r 1 fails; then k 4, q 2, r 2 gives 5.
            if (r % q == 0)
            {
                candidate = k + r / q;
                break;
            }
            k = k + r / q + 1;
            if (k > width)
            {
                candidate = width;
                break;
            }
            r = width % k;
            q = q - 1;
        }
    }
    // A candidate that misses either side falls back to 1, so every cell is visited.
    return candidate > 0 && width % candidate == 0 && height % candidate == 0 ? candidate : 1;
}

} // namespace MergeRules
