// The tracker registry: trackers live in the host and are found again by id.
#include "host/rasterops/Trackers.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vort/user/ProcessTracker.h"

namespace KXHost::Trackers
{
namespace
{

// Trackers are kept in one process-wide map from id to tracker and owner, and one mutex guards the
// map and the id counter. Create fills an entry, Get lends its pointer, and the two release calls
// move the tracker out of the map so that its destructor runs after unlocking.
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

} // namespace

int32_t Create(uint64_t owner)
{
    auto tracker = std::make_unique<VORT::User::CProcessTracker>();
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    int32_t id = r.next;
    // Ids still in use are skipped, and INT32_MAX wraps to 1, so an id is never 0 or negative.
    while (id <= 0 || r.trackers.count(id))
        id = (id <= 0 || id == INT32_MAX) ? 1 : id + 1;
    // Counting on from the last id delays reuse: with 1 to 3 handed out and 2 released, the next
    // is 4.
    r.next = id == INT32_MAX ? 1 : id + 1;
    r.trackers[id] = Entry{std::move(tracker), owner};
    return id;
}

// The registry keeps ownership; the pointer holds only until the id is released.
VORT::User::CProcessTracker* Get(int32_t id)
{
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.trackers.find(id);
    return it == r.trackers.end() ? nullptr : it->second.tracker.get();
}

int Release(int32_t id)
{
    std::unique_ptr<VORT::User::CProcessTracker> doomed; // destroyed after the lock is left
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.trackers.find(id);
    if (it == r.trackers.end())
        return HostResult::UnknownId;
    doomed = std::move(it->second.tracker);
    r.trackers.erase(it);
    return 0;
}

void ReleaseOwnedBy(uint64_t owner)
{
    std::vector<std::unique_ptr<VORT::User::CProcessTracker>> doomed;
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.trackers.begin(); it != r.trackers.end();)
    {
        // Owner 0 matches nothing here, so those trackers go only through Release.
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
}

} // namespace KXHost::Trackers
