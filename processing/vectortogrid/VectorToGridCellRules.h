// The cell rules of vector to grid: from the point-in-polygon engine's answer for the cell centres
// of one tile, every cell's value and validity, and whether the tile is to be written.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/vectortogrid/VectorFeatureReader.h"
#include "vort/algorithm/tpip/tpip.h"

namespace VectorToGrid
{

enum Mode : int32_t
{
    HoleMask = 0,
    Presence = 1,
    Attribute = 2,
};

enum Method : int32_t
{
    First = 0,
    HighestIndex = 1,
    Minimum = 2,
    Maximum = 3,
    Mean = 4,
    Sum = 5,
    Median = 6,
    Range = 7,
};

inline bool IsKnownMode(int32_t mode)
{
    return mode >= HoleMask && mode <= Attribute;
}
inline bool IsKnownMethod(int32_t method)
{
    return method >= First && method <= Range;
}

struct CCellSettings
{
    int32_t mode = Presence;
    int32_t method = First;
    bool classified = false;
    bool nullOutside = false;
    double burnValue = 1;
    double backgroundValue = 0;
};

// What the engine must report per cell for the settings: inside bits (hole mask, presence), the
// first ring found (method First, classified outputs) or every ring (the other methods).
uint32_t EngineResultKind(const CCellSettings& settings);

// The value of a covered cell under an aggregation method (not First) from the ids of the rings
// that cover it, in the engine's order, and the features' values by id. `scratch` is the
// caller's, reused from cell to cell.
double AggregateCell(int32_t method, const VORT::Algorithm::tpip::PolygonTag* entries, uint64_t count,
                     const std::vector<double>& values, std::vector<double>& scratch);

// Fills `cells` cells of a tile (value and validity) from an engine whose grid is the tile's cell
// centres, row by row. T is float for a continuous output (double for an Integer column),
// uint32_t (the class record) for a classified one. True when the tile is to be written: it holds
// a cell that is covered, or background cells that are values.
template <class T>
bool FillTile(const CCellSettings& settings, const VORT::Algorithm::tpip::CTPIP2D& engine,
              const CFeatureBatch& batch, uint64_t cells, T* data, uint8_t* validity);

extern template bool FillTile<float>(const CCellSettings&, const VORT::Algorithm::tpip::CTPIP2D&,
                                     const CFeatureBatch&, uint64_t, float*, uint8_t*);
extern template bool FillTile<double>(const CCellSettings&, const VORT::Algorithm::tpip::CTPIP2D&,
                                      const CFeatureBatch&, uint64_t, double*, uint8_t*);
extern template bool FillTile<uint32_t>(const CCellSettings&, const VORT::Algorithm::tpip::CTPIP2D&,
                                        const CFeatureBatch&, uint64_t, uint32_t*, uint8_t*);

} // namespace VectorToGrid
