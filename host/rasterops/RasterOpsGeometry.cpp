// Field geometry: cell sizes, origins, extents and cell/world conversions.
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

// Answers where a raster's cells lie: cell sizes, origins, extents and conversions between cell
// and world positions. Null output pointers are refused before a raster is looked up. Questions
// about one raster hand a lambda to WithGrid, which supplies the LevelGrid of the field and level;
// questions about two rasters fill two grids through GridOf at level 0. The conversions share one
// rule, world = origin + cell * cell size, so a whole number is a cell's edge.
int CGdalRasterOps::GetCellSize(uint32_t rasterId, uint32_t field, int32_t level, double* cx, double* cy)
{
    if (!cx || !cy)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level, [&](const LevelGrid& g) { *cx = g.cellX, *cy = g.cellY; });
}

int CGdalRasterOps::GetOrigin(uint32_t rasterId, uint32_t field, int32_t level, double* x, double* y)
{
    if (!x || !y)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level, [&](const LevelGrid& g) { *x = g.originX, *y = g.originY; });
}

// The second corner is exclusive: a grid of 100 columns and 50 rows answers 0, 0, 100, 50, and its
// last cell is 99, 49.
int CGdalRasterOps::GetCellExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0,
                                  int64_t* c1, int64_t* r1)
{
    if (!c0 || !r0 || !c1 || !r1)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level,
                    [&](const LevelGrid& g) { *c0 = 0, *r0 = 0, *c1 = g.columns, *r1 = g.rows; });
}

// Tells how far the input's origin lies from the output's, counted in output cells; the input's
// own cell size plays no part. With an output origin of 100 and cells of 10, an input origin of
// 130 gives 3. Positions off the grid go to the nearest cell, halves away from zero: 135 gives 4.
int CGdalRasterOps::GetCellOffset(uint32_t outRasterId, uint32_t outField, uint32_t inRasterId,
                                  uint32_t inField, int64_t* dc, int64_t* dr)
{
    if (!dc || !dr)
        return HostResult::NullArgument;
    LevelGrid out, in;
    int rc = GridOf(outRasterId, outField, 0, out);
    if (!rc)
        rc = GridOf(inRasterId, inField, 0, in);
    if (rc)
        return rc;
    *dc = int64_t(std::llround((in.originX - out.originX) / out.cellX));
    *dr = int64_t(std::llround((in.originY - out.originY) / out.cellY));
    return 0;
}

int CGdalRasterOps::AdjustWorldOrigin(uint32_t rasterId, uint32_t field, double* x, double* y)
{
    if (!x || !y)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, 0, [&](const LevelGrid& g) { *x = g.originX, *y = g.originY; });
}

// Carries the corner of the source cell that lies at its column and row edge, not its centre,
// through world coordinates into the other grid. Source column 4 with cells of 30 and origin 0 is
// x = 120; in cells of 50 from the same origin that is 2.4, which SnapFloor turns into a column.
// Neither cell is checked against its grid's extent.
int CGdalRasterOps::ConvertCell(uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId,
                                uint32_t dstField, int64_t column, int64_t row, int64_t* dstColumn,
                                int64_t* dstRow)
{
    if (!dstColumn || !dstRow)
        return HostResult::NullArgument;
    LevelGrid src, dst;
    int rc = GridOf(srcRasterId, srcField, 0, src);
    if (!rc)
        rc = GridOf(dstRasterId, dstField, 0, dst);
    if (rc)
        return rc;
    double x = src.originX + double(column) * src.cellX;
    double y = src.originY + double(row) * src.cellY;
    *dstColumn = SnapFloor((x - dst.originX) / dst.cellX);
    *dstRow = SnapFloor((y - dst.originY) / dst.cellY);
    return 0;
}

// The numbers are copied unchanged, but the call still goes through WithGrid so that its code for
// the raster, field and level reaches the caller.
int CGdalRasterOps::CellToGridCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t c, int64_t r,
                                   int64_t* gc, int64_t* gr)
{
    if (!gc || !gr)
        return HostResult::NullArgument;
    // The grid index space is the cell space: grid and cell extents coincide.
    return WithGrid(rasterId, field, level, [&](const LevelGrid&) { *gc = c, *gr = r; });
}

int CGdalRasterOps::GridCellToCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t gc, int64_t gr,
                                   int64_t* c, int64_t* r)
{
    if (!c || !r)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level, [&](const LevelGrid&) { *c = gc, *r = gr; });
}

// Takes fractional cells: with origin 100 and cells of 10, column 2 gives the edge at 120 and
// column 2.5 the middle of that cell at 125.
int CGdalRasterOps::CellToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r,
                                double* x, double* y)
{
    if (!x || !y)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level,
                    [&](const LevelGrid& g) { *x = g.originX + c * g.cellX, *y = g.originY + r * g.cellY; });
}

int CGdalRasterOps::WorldToCell(uint32_t rasterId, uint32_t field, int32_t level, double x, double y,
                                double* c, double* r)
{
    if (!c || !r)
        return HostResult::NullArgument;
    // Division can miss a whole number by a hair: 0.3 / 0.1 is 2.9999999999999996 in doubles.
    // Without the snap, a caller rounding down would take a point on the edge of cell 3 for one in
    // cell 2.
    return WithGrid(rasterId, field, level,
                    [&](const LevelGrid& g)
                    {
                        *c = SnapToEdge((x - g.originX) / g.cellX);
                        *r = SnapToEdge((y - g.originY) / g.cellY);
                    });
}

int CGdalRasterOps::CellOriginToWorld(uint32_t rasterId, uint32_t field, int32_t level, double c, double r,
                                      double* x, double* y)
{
    return CellToWorld(rasterId, field, level, c, r, x, y);
}

int CGdalRasterOps::GetGridExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* c0, int64_t* r0,
                                  int64_t* c1, int64_t* r1)
{
    return GetCellExtent(rasterId, field, level, c0, r0, c1, r1);
}

int CGdalRasterOps::GetRasterSize(uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns,
                                  int64_t* rows)
{
    if (!columns || !rows)
        return HostResult::NullArgument;
    return WithGrid(rasterId, field, level,
                    [&](const LevelGrid& g) { *columns = g.columns, *rows = g.rows; });
}

// Both ends are inclusive. Level 0 is the full raster and level n is GDAL's overview n - 1, so a
// band with three overviews answers 0 to 3. Band 1 speaks for the whole field.
int CGdalRasterOps::GetLevelRange(uint32_t rasterId, uint32_t field, int32_t* first, int32_t* last)
{
    if (!first || !last)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    *first = 0;
    *last = s.field->dataset->GetRasterBand(1)->GetOverviewCount();
    return 0;
}

// Fills g for one raster and lets its FieldScope end on return, so a method that compares two
// rasters does not hold both scopes at once.
int CGdalRasterOps::GridOf(uint32_t rasterId, uint32_t field, int32_t level, LevelGrid& g)
{
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    return GridAt(*s.raster, field, level, g);
}

} // namespace KXHost::Ops
