// A stop requested from another thread while an operation runs: how long the operation takes to
// answer it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/Sanitizers.h"
#include "vort/user/ProcessTracker.h"

namespace KXTestSupport
{

struct CStoppedRun
{
    unsigned code = 0;
    double secondsAfterStop = 0; // from the stop request to the operation's return
};

// Runs `run` on this thread and stops `tracker` from another one after `delay`.
inline CStoppedRun RunAndStop(VORT::User::CProcessTracker* tracker, std::chrono::milliseconds delay,
                              const std::function<unsigned()>& run)
{
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(delay);
            stopped = std::chrono::steady_clock::now();
            tracker->Stop();
        });
    CStoppedRun r;
    r.code = run();
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();
    r.secondsAfterStop = std::chrono::duration<double>(returned - stopped).count();
    return r;
}

// Within a second in an optimised build; the bound leaves sanitizer builds on a loaded machine
// their share (a stop that waits for a whole strip or block of a large window takes many seconds).
// The thread sanitizer slows every memory access of ours some twenty times over.
#if defined(KX_TEST_THREAD_SANITIZER)
constexpr double kStopSeconds = 10.0;
#else
constexpr double kStopSeconds = 3.0;
#endif

} // namespace KXTestSupport
