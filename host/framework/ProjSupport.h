// Owning handles for PROJ objects and a PROJ context that never reaches for network grids.
#pragma once

#include <proj.h>

#include <memory>

namespace Tarno
{

struct ProjContextDeleter
{
    void operator()(PJ_CONTEXT* ctx) const { proj_context_destroy(ctx); }
};
struct ProjObjectDeleter
{
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using ProjContextPtr = std::unique_ptr<PJ_CONTEXT, ProjContextDeleter>;
using ProjObjectPtr = std::unique_ptr<PJ, ProjObjectDeleter>;

// A context of its own (PROJ contexts are not shared between threads), silent, offline: transforms
// must not depend on what a network or a user's grid folder offers.
inline ProjContextPtr NewProjContext()
{
    ProjContextPtr ctx(proj_context_create());
    if (ctx)
    {
        proj_context_set_enable_network(ctx.get(), 0);
        proj_log_level(ctx.get(), PJ_LOG_NONE);
    }
    return ctx;
}

} // namespace Tarno
