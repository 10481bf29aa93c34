// The tracker registry: trackers live in the host and are found again by id.
#include "host/rasterops/Trackers.h"

#include <map>
#include <memory>
#include <mutex>

#if __has_include("vort/user/ProcessTracker.h")
#include "vort/user/ProcessTracker.h"
#define KX_HOST_HAS_TRACKER 1
#else
#define KX_HOST_HAS_TRACKER 0 // TODO(issue 2): the process tracker is not on main yet
#endif

namespace KXHost::Trackers
{
namespace
{

#if KX_HOST_HAS_TRACKER
struct Entry
{
    std::unique_ptr<VORT::User::CProcessTracker> tracker;
    uint64_t owner = 0;
};

struct Registry
{
    std::mutex mutex;
    std::map<int32_t, Entry> trackers;
    int32_t next = 1;
};

Registry& Instance()
{
    static Registry* registry = new Registry(); // lives until the process ends
    return *registry;
}
#endif

} // namespace

int32_t Create(uint64_t owner)
{
#if KX_HOST_HAS_TRACKER
    auto tracker = std::make_unique<VORT::User::CProcessTracker>();
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    int32_t id = r.next;
    while (id <= 0 || r.trackers.count(id))
        id = (id <= 0) ? 1 : id + 1;
    r.next = id + 1;
    r.trackers[id] = Entry{std::move(tracker), owner};
    return id;
#else
    (void)owner;
    return 0;
#endif
}

VORT::User::CProcessTracker* Get(int32_t id)
{
#if KX_HOST_HAS_TRACKER
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.trackers.find(id);
    return it == r.trackers.end() ? nullptr : it->second.tracker.get();
#else
    (void)id;
    return nullptr;
#endif
}

int Release(int32_t id)
{
#if KX_HOST_HAS_TRACKER
    std::unique_ptr<VORT::User::CProcessTracker> doomed;
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.trackers.find(id);
    if (it == r.trackers.end())
        return HostResult::UnknownId;
    doomed = std::move(it->second.tracker);
    r.trackers.erase(it);
    return 0;
#else
    (void)id;
    return HostResult::UnknownId;
#endif
}

void ReleaseOwnedBy(uint64_t owner)
{
#if KX_HOST_HAS_TRACKER
    std::vector<std::unique_ptr<VORT::User::CProcessTracker>> doomed;
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.trackers.begin(); it != r.trackers.end();)
    {
        if (owner != 0 && it->second.owner == owner)
        {
            doomed.push_back(std::move(it->second.tracker));
            it = r.trackers.erase(it);
        }
        else
        {
            ++it;
        }
    }
#else
    (void)owner;
#endif
}

} // namespace KXHost::Trackers
