/*
 * Keeps a table of armed failures, one entry per operation, behind a mutex, with an atomic flag in
 * front so that unarmed checks never lock. Each query spends the entry's skips first, then its
 * limited answers.
 */
#include "host/rasterops/FaultInjection.h"

#include <atomic>
#include <map>
#include <mutex>

namespace KXHost::Testing
{
namespace
{

struct Armed
{
    // A negative count is never decremented, so the code is answered until cleared.
    int code = 0;
    int skip = 0;
    int times = -1;
};

std::atomic<bool> g_armed{false};
std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}
std::map<RasterOpsSlot, Armed>& Table()
{
    static std::map<RasterOpsSlot, Armed> table;
    return table;
}

} // namespace

void InjectFailure(RasterOpsSlot slot, int code, int skip, int times)
{
    std::lock_guard<std::mutex> lock(Mutex());
    Table()[slot] = Armed{code, skip, times};
    g_armed.store(true, std::memory_order_release);
}

void ClearInjectedFailures()
{
    std::lock_guard<std::mutex> lock(Mutex());
    Table().clear();
    g_armed.store(false, std::memory_order_release);
}

int InjectedFailure(RasterOpsSlot slot)
{
    if (!g_armed.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Table().find(slot);
    if (it == Table().end())
        return 0;
    // With skip 1 and times 2, five calls answer 0, code, code, 0, 0.
    Armed& a = it->second;
    if (a.skip > 0)
    {
        --a.skip;
        return 0;
    }
    if (a.times == 0)
        return 0;
    if (a.times > 0)
        --a.times;
    return a.code;
}

} // namespace KXHost::Testing
