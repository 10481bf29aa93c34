// The viewshed of one observer in bands of rows: the output's rows of tiles are read, swept and
// written one band after the other, outward from the observer's band on both sides at once, so
// that the run holds a few bands of the surface and of its marks whatever the raster's size.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/viewshed/ViewshedCore.h"
#include "vort/user/ProcessTracker.h"

namespace Viewshed
{

struct CStream
{
    std::shared_ptr<IRasterOps> api;
    VORT::User::CProcessTracker* tracker = nullptr;
    int32_t percentMessage = 0;
    // The surface: input band `band` of `field`, its values multiplied by `surfaceScale`.
    uint32_t inputRasterId = 0, field = 0, band = 0;
    double surfaceScale = 1;
    // The output: band 0 of field 0, UInt16 when classified, else Real32; its cell (x, y) is input
    // cell (x + firstColumn, y + firstRow).
    uint32_t outputRasterId = 0;
    bool classified = false;
    int64_t firstColumn = 0, firstRow = 0, columns = 0, rows = 0;
};

// What the run wrote: the cells given a value where the surface has one, those above one half,
// and whether the observer's ground had a value.
struct CStreamResult
{
    uint64_t written = 0, visible = 0;
    bool found = false;
};

// Reads input rows [firstRow, firstRow + rows) of the surface over the output's columns into
// `values` (row by row, NaN where a cell has no value), on all cores.
void ReadSurface(const CStream& stream, int64_t firstRow, int64_t rows, float* values);

// The output's rows cut into bands along its rows of tiles (at least 64 rows each, but for the
// last): {first output row, row count} from the south. A band read over the output's columns is
// a run of whole tiles of an input of the same tiles.
std::vector<std::pair<int64_t, int64_t>> OutputBands(const CStream& stream);

// Sweeps the observer and writes every cell of the output. Throws the host's codes, and 20003 when
// the tracker stops the run.
CStreamResult StreamObserver(const CStream& stream, const CSettings& settings, const CObserver& observer);

} // namespace Viewshed
