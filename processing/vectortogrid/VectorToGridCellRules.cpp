/*
 * Turns the point-in-polygon engine's answer for one tile into cell values and validity bytes.
 * EngineResultKind says what the engine has to record, and FillTile asks it again to know which
 * result to read, so the engine must have run with the kind for these same settings. The ids it
 * reports index the arrays of the batch, so its rings must carry the batch's ids. AggregateCell
 * reduces the rings over one cell to a single number.
 */
#include "processing/vectortogrid/VectorToGridCellRules.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace VectorToGrid
{

using VORT::Algorithm::tpip::CTPIP2D;
using VORT::Algorithm::tpip::PolygonTag;

uint32_t EngineResultKind(const CCellSettings& s)
{
    // The method matters only in attribute mode without classes; Presence with Sum still needs no
    // more than inside bits.
    if (s.mode != Attribute)
        return CTPIP2D::ResultInside;
    if (s.classified || s.method == First)
        return CTPIP2D::ResultFirstTag;
    return CTPIP2D::ResultAllTags;
}

double AggregateCell(int32_t method, const PolygonTag* entries, uint64_t count,
                     const std::vector<double>& values, std::vector<double>& scratch)
{
    // Every method expects at least one entry; FillTile calls this only for cells whose list is
    // not empty.
    auto valueOf = [&](uint64_t k) { return values[static_cast<size_t>(entries[k].id)]; };
    switch (method)
    {
    case HighestIndex:
    {
        // Ids follow the row order, so the highest is the covering feature that comes last in the
        // table: ids 2, 5, 3 give the value of 5.
        uint64_t best = 0;
        for (uint64_t k = 1; k < count; ++k)
            if (entries[k].id > entries[best].id)
                best = k;
        return valueOf(best);
    }
    case Minimum:
    {
        double m = std::numeric_limits<double>::max();
        for (uint64_t k = 0; k < count; ++k)
            m = std::min(m, valueOf(k));
        return m;
    }
    case Maximum:
    {
        // lowest() and not min(), which is the smallest positive double and would beat values such
        // as -5.
        double m = std::numeric_limits<double>::lowest();
        for (uint64_t k = 0; k < count; ++k)
            m = std::max(m, valueOf(k));
        return m;
    }
    case Mean:
    case Sum:
    {
        double sum = 0;
        for (uint64_t k = 0; k < count; ++k)
            sum += valueOf(k);
        // Sum keeps double precision. For 1, 2 and 2 Mean gives about 1.66666663, the nearest
        // float to 5/3.
        if (method == Sum)
            return sum;
        // The sum is taken to single precision before it is divided, in single precision.
        return static_cast<double>(static_cast<float>(sum) / static_cast<float>(count));
    }
    case Median:
    case Range:
    {
        // Sized to exactly this cell's count, so no value of an earlier cell gets into the sort.
        scratch.resize(static_cast<size_t>(count));
        for (uint64_t k = 0; k < count; ++k)
            scratch[static_cast<size_t>(k)] = valueOf(k);
        std::sort(scratch.begin(), scratch.end());
        // Under a single ring the range is that ring's value, not 0.
        if (method == Range)
            return count == 1 ? scratch[0] : scratch.back() - scratch.front();
        // Sorted 1, 3, 8 gives 3; 1, 3, 8, 10 gives (3 + 8) / 2 = 5.5.
        const size_t middle = scratch.size() / 2;
        return scratch.size() % 2 == 1 ? scratch[middle] : (scratch[middle - 1] + scratch[middle]) / 2;
    }
    default: // First
        return valueOf(0);
    }
}

template <class T>
bool FillTile(const CCellSettings& s, const CTPIP2D& engine, const CFeatureBatch& batch, uint64_t cells,
              T* data, uint8_t* validity)
{
    const uint32_t kind = EngineResultKind(s);
    bool mark = false;
    std::vector<double> scratch;
    // A cell no ring covers: without value, or the background as a value.
    // (A classified output has no background and no burn value.)
    T background{}, burn{};
    if constexpr (std::is_floating_point_v<T>)
    {
        background = static_cast<T>(s.backgroundValue);
        burn = static_cast<T>(s.burnValue);
    }
    for (uint64_t c = 0; c < cells; ++c)
    {
        const bool covered =
            kind == CTPIP2D::ResultAllTags ? engine.cellLists.GetCount(c) > 0 : engine.IsCellInside(c);
        if (!covered)
        {
            if (s.nullOutside)
            {
                // The value is only a filler; the validity byte of 0 is what marks the cell as
                // empty.
                data[c] = T(1);
                validity[c] = 0;
            }
            else
            {
                data[c] = background;
                validity[c] = 1;
                mark = true;
            }
            continue;
        }
        mark = true;
        validity[c] = 1;
        switch (s.mode)
        {
        // Here the covered cells are the ones without value. The mark set above still stands, so a
        // tile of nothing but holes is written.
        case HoleMask:
            data[c] = T(1);
            validity[c] = 0;
            break;
        case Presence:
            data[c] = burn;
            break;
        default:
            // Class numbers start at 1, so the unsigned subtraction does not wrap: class 1 gives
            // record 0.
            if (s.classified)
                // Class k is record k - 1 of the class table.
                data[c] = static_cast<T>(batch.classNumbers[static_cast<size_t>(engine.cellTags[c].id)] - 1);
            else if (kind == CTPIP2D::ResultFirstTag)
                data[c] = static_cast<T>(batch.values[static_cast<size_t>(engine.cellTags[c].id)]);
            else
                data[c] = static_cast<T>(AggregateCell(s.method, engine.cellLists.GetEntries(c),
                                                       engine.cellLists.GetCount(c), batch.values, scratch));
            break;
        }
    }
    return mark;
}

// The template's body is in this file alone, so another cell type needs an instantiation here and
// its extern line in the header.
template bool FillTile<float>(const CCellSettings&, const CTPIP2D&, const CFeatureBatch&, uint64_t, float*,
                              uint8_t*);
template bool FillTile<double>(const CCellSettings&, const CTPIP2D&, const CFeatureBatch&, uint64_t, double*,
                               uint8_t*);
template bool FillTile<uint32_t>(const CCellSettings&, const CTPIP2D&, const CFeatureBatch&, uint64_t,
                                 uint32_t*, uint8_t*);

} // namespace VectorToGrid
