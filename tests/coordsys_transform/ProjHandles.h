// Owning handles of PROJ objects for the tests that ask PROJ directly.
#pragma once

#include <proj.h>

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

} // namespace KXTest
