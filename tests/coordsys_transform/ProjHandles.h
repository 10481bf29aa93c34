// Owning handles of PROJ objects for the tests that ask PROJ directly, and the distance by which
// they compare PROJ's points with ours.
#pragma once

#include <proj.h>

#include <cmath>
#include <memory>

namespace KXTest
{

struct ProjContextDeleter
{
    void operator()(PJ_CONTEXT* ctx) const { proj_context_destroy(ctx); }
};
struct ProjDeleter
{
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using ProjContextPtr = std::unique_ptr<PJ_CONTEXT, ProjContextDeleter>;
using ProjPtr = std::unique_ptr<PJ, ProjDeleter>;

// A context that never reaches the network.
inline ProjContextPtr OfflineProjContext()
{
    ProjContextPtr ctx(proj_context_create());
    if (ctx)
        proj_context_set_enable_network(ctx.get(), 0);
    return ctx;
}

// The operation, in longitude/latitude and easting/northing order.
inline ProjPtr LonLatOrder(PJ_CONTEXT* ctx, ProjPtr op)
{
    if (!op)
        return op;
    return ProjPtr(proj_normalize_for_visualization(ctx, op.get()));
}

// Metres between two geographic points in degrees (small differences).
inline double Metres(double lon1, double lat1, double lon2, double lat2)
{
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    const double dy = (lat1 - lat2) * kDegree * 6378137.0;
    const double dx = (lon1 - lon2) * kDegree * 6378137.0 * std::cos(lat1 * kDegree);
    return std::hypot(dx, dy);
}

} // namespace KXTest
