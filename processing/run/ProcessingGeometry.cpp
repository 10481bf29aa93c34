// Cell windows of world rectangles, transform round trips and coordinate-system texts.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace ProcessingUtils
{

// ---- geometry -----------------------------------------------------------------------------------

int WorldRectToCellWindow(double x1, double y1, double x2, double y2, uint32_t rasterId,
                          const RasterOpsPtr& api, int64_t* firstColumn, int64_t* firstRow,
                          int64_t* endColumn, int64_t* endRow, uint32_t field)
{
    // Narrows the rectangle in three steps: to whole cells, to the cell extent, then to the grid
    // extent. The window is half open, with the end column and row outside it. The first corner
    // must map to the lower column and row, or the window counts as empty. The outputs are written
    // only on success.
    double ca = 0, ra = 0, cb = 0, rb = 0;
    api->WorldToCell(rasterId, field, 0, x1, y1, &ca, &ra);
    api->WorldToCell(rasterId, field, 0, x2, y2, &cb, &rb);
    // Rounding outward keeps cells that are only partly covered: columns 2.3 to 5.1 become 2 to 6,
    // which takes in cells 2, 3, 4 and 5.
    int64_t c0 = static_cast<int64_t>(std::floor(ca)), r0 = static_cast<int64_t>(std::floor(ra));
    int64_t c1 = static_cast<int64_t>(std::ceil(cb)), r1 = static_cast<int64_t>(std::ceil(rb));
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    int64_t ec0 = 0, er0 = 0, ec1 = 0, er1 = 0;
    api->GetCellExtent(rasterId, field, 0, &ec0, &er0, &ec1, &er1);
    c0 = std::max(c0, ec0);
    r0 = std::max(r0, er0);
    c1 = std::min(c1, ec1);
    r1 = std::min(r1, er1);
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    // The grid extent is in grid cells, so the window is converted, clipped there and converted
    // back before the last test for emptiness.
    int64_t g0c = 0, g0r = 0, g1c = 0, g1r = 0;
    api->CellToGridCell(rasterId, field, 0, c0, r0, &g0c, &g0r);
    api->CellToGridCell(rasterId, field, 0, c1, r1, &g1c, &g1r);
    int64_t gc0 = 0, gr0 = 0, gc1 = 0, gr1 = 0;
    api->GetGridExtent(rasterId, field, 0, &gc0, &gr0, &gc1, &gr1);
    g0c = std::max(g0c, gc0);
    g0r = std::max(g0r, gr0);
    g1c = std::min(g1c, gc1);
    g1r = std::min(g1r, gr1);
    api->GridCellToCell(rasterId, field, 0, g0c, g0r, &c0, &r0);
    api->GridCellToCell(rasterId, field, 0, g1c, g1r, &c1, &r1);
    if (c0 >= c1 || r0 >= r1)
        return RESULT_EMPTY_WINDOW;
    *firstColumn = c0;
    *firstRow = r0;
    *endColumn = c1;
    *endRow = r1;
    return 0;
}

// Appends 16 points, four per side, walking from (x1, y1) by way of (x1, y2), (x2, y2) and (x2,
// y1). Each corner appears once and the ring is not closed: it ends a quarter of the way along the
// last side. Existing entries in the vectors are kept.
void DensifyRectangleEdges(std::vector<double>& xs, std::vector<double>& ys, double x1, double y1, double x2,
                           double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    const double pts[16][2] = {{x1, y1}, {x1, y1 + 0.25 * dy}, {x1, y1 + 0.5 * dy}, {x1, y1 + 0.75 * dy},
                               {x1, y2}, {x1 + 0.25 * dx, y2}, {x1 + 0.5 * dx, y2}, {x1 + 0.75 * dx, y2},
                               {x2, y2}, {x2, y1 + 0.75 * dy}, {x2, y1 + 0.5 * dy}, {x2, y1 + 0.25 * dy},
                               {x2, y1}, {x1 + 0.75 * dx, y1}, {x1 + 0.5 * dx, y1}, {x1 + 0.25 * dx, y1}};
    for (const auto& p : pts)
    {
        xs.push_back(p[0]);
        ys.push_back(p[1]);
    }
}

// Replaces the box with the bounds of its transformed outline. Points along the sides are needed
// because a straight side may bulge beyond its corners once transformed. On false the box is left
// unchanged.
bool TransformOutlineBox(VORT::Algorithm::CCS_Transform& transform, double& x1, double& y1, double& x2,
                         double& y2, int pointsPerSide)
{
    const int n = std::max(1, pointsPerSide);
    double bx0 = HUGE_VAL, by0 = HUGE_VAL, bx1 = -HUGE_VAL, by1 = -HUGE_VAL;
    int carried = 0;
    for (int side = 0; side < 4; ++side)
        for (int i = 0; i < n; ++i)
        {
            // u stops short of 1, so each side supplies its starting corner and leaves its end to
            // the next side. With n = 4 it takes 0, 0.25, 0.5 and 0.75, 16 points in all; with n =
            // 1 only the corners are used.
            const double u = static_cast<double>(i) / n;
            const double xs[4] = {x1 + u * (x2 - x1), x2, x2 - u * (x2 - x1), x1};
            const double ys[4] = {y1, y1 + u * (y2 - y1), y2, y2 - u * (y2 - y1)};
            double tx = 0, ty = 0;
            // A point that cannot be carried over is skipped, so the bounds then cover only the
            // points that could.
            if (!transform.TransformPoint(xs[side], ys[side], tx, ty) || !std::isfinite(tx) ||
                !std::isfinite(ty))
                continue;
            bx0 = std::min(bx0, tx);
            by0 = std::min(by0, ty);
            bx1 = std::max(bx1, tx);
            by1 = std::max(by1, ty);
            ++carried;
        }
    // A box needs width and height, so a single point or a flat line is refused.
    if (carried < 2 || !(bx1 > bx0) || !(by1 > by0))
        return false;
    x1 = bx0;
    y1 = by0;
    x2 = bx1;
    y2 = by1;
    return true;
}

namespace
{
// Within 10 % of the original, with a small absolute slack so that a zero coordinate or side
// tolerates the rounding of a transform there and back.
bool WithinTenPercent(double changed, double original)
{
    // For an original of 200 the slack is at least 20, so 215 passes; a changed value that is
    // infinite or not a number fails.
    return std::isfinite(changed) &&
           std::fabs(changed - original) <= std::max(std::fabs(0.1 * original), kTransformAbsoluteTolerance);
}
} // namespace

// Carries two opposite corners through a and then b in place and compares the side lengths only,
// so a rectangle that comes back shifted but with its size kept still passes.
bool IsTransformExtentConsistent(VORT::Algorithm::CCS_Transform& a, VORT::Algorithm::CCS_Transform& b,
                                 double x1, double y1, double x2, double y2)
{
    double xs[2] = {x1, x2};
    double ys[2] = {y1, y2};
    const double dx = x2 - x1, dy = y2 - y1;
    if (!a.TransformPoints(xs, ys, 2) || !b.TransformPoints(xs, ys, 2))
        return false;
    return WithinTenPercent(xs[1] - xs[0], dx) && WithinTenPercent(ys[1] - ys[0], dy);
}

// Compares the position of the returned point itself, one coordinate at a time, and answers 0 or
// RESULT_TRANSFORM_FAILED.
int RoundTripTransform(const CoordSysDef& source, const CoordSysDef& target, double x, double y)
{
    VORT::Algorithm::CCS_TransformTarno there(&source, &target);
    VORT::Algorithm::CCS_TransformTarno back(&target, &source);
    // A transform that could not be built moves nothing: the point would come back unchanged
    // and the test would pass for systems that cannot meet.
    if (!there.valid || !back.valid)
        return RESULT_TRANSFORM_FAILED;
    double u = 0, v = 0, x2 = 0, y2 = 0;
    if (!there.TransformPoint(x, y, u, v) || !back.TransformPoint(u, v, x2, y2))
        return RESULT_TRANSFORM_FAILED;
    return WithinTenPercent(x2, x) && WithinTenPercent(y2, y) ? 0 : RESULT_TRANSFORM_FAILED;
}

std::u16string GetCoordSysPrjText(const RasterInfo& info)
{
    // An empty clause gives an empty text without being parsed.
    if (!info.coordSysClause[0])
        return std::u16string();
    CoordSysDef def;
    def.Parse(CoordSysClauseOf(&info), std::string());
    return VORT::StringUtils::Utf8ToWide(def.Format(true));
}

int32_t GetCoordSysUnits(const RasterInfo* info)
{
    CoordSysDef def;
    def.Parse(CoordSysClauseOf(info), std::string());
    // A unit given in the clause wins. A code of -1 means there is none, and the projection code
    // then decides the default.
    if (def.units.code != -1)
        return def.units.code;
    return def.projection.info.code == 1 ? 64 : 7;
}

} // namespace ProcessingUtils
