#include "coordsys/ProjectionEngine.h"

#include <atomic>

namespace
{
// Constant-initialised, so an engine registered by a static object of another translation unit
// is never overwritten by this one's initialisation.
constinit std::atomic<const IProjectionEngine*> g_engine{nullptr};
} // namespace

void SetProjectionEngine(const IProjectionEngine* engine)
{
    g_engine.store(engine, std::memory_order_release);
}

const IProjectionEngine* GetProjectionEngine()
{
    return g_engine.load(std::memory_order_acquire);
}
