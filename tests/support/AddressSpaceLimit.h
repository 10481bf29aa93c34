// An operation short of memory, for the tests that run one in a forked child (ChildRun.h): the
// child's address space is limited (RLIMIT_AS) to what it maps at a chosen moment and a margin,
// so that the run's own memory, its threads and GDAL's run out while the run goes on. The
// sanitizers reserve address space such a limit would cut: those tests skip under them.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

#include "vort/user/ProcessTracker.h"

namespace KXTestSupport
{

// Limits the address space of this process to what it maps now and `marginBytes` more.
inline bool LimitAddressSpace(uint64_t marginBytes)
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    if (!(statm >> pages))
        return false;
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(marginBytes);
    const rlimit r{limit, limit};
    return ::setrlimit(RLIMIT_AS, &r) == 0;
}

// The limit of a run taken when the run reaches a stage: the margin and the stage's title.
inline std::atomic<uint64_t> g_stageMarginBytes{0};
inline std::u16string g_limitedStage;

// A tracker callback that limits the address space (LimitAddressSpace(g_stageMarginBytes)) when
// a stage titled g_limitedStage begins: the run's inputs and outputs are open by then, and what it
// does after them is what runs short.
inline void LimitAddressSpaceAtTheStage(VORT::User::TrackerCallbackRecord* record)
{
    if (record->type == 2 && std::u16string(record->text) == g_limitedStage)
        LimitAddressSpace(g_stageMarginBytes.load());
}

} // namespace KXTestSupport
