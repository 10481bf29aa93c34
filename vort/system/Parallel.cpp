#include "vort/system/Parallel.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "vort/system/SystemMemory.h"

namespace VORT::System
{

uint32_t HardwareThreadCount()
{
    static const uint32_t count = []
    {
        if (const char* text = std::getenv("KX_THREADS"))
        {
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && n > 0)
                return static_cast<uint32_t>(std::min<long>(n, 1024));
        }
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1u : static_cast<uint32_t>(n);
    }();
    return count;
}

namespace
{
std::atomic<uint32_t> gWorkerCap{0};
}

uint32_t SetWorkerCap(uint32_t cap)
{
    return gWorkerCap.exchange(cap);
}

uint32_t ThreadsTheAddressSpaceHolds()
{
    const uint64_t room = AddressSpaceLeft();
    if (room == UINT64_MAX)
        return UINT32_MAX;
    // A thread's stack (the stack limit, as the C library takes it for new threads; 8 MiB when it
    // has none) and its allocator arena: 64 MiB, mapped twice over while it is aligned.
    rlimit stack{};
    const uint64_t stackBytes = ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                    ? uint64_t(stack.rlim_cur)
                                    : uint64_t(8) << 20;
    const uint64_t perThread = stackBytes + (uint64_t(128) << 20);
    return static_cast<uint32_t>(std::min<uint64_t>(1 + room / perThread, UINT32_MAX));
}

uint32_t WorkerCount(uint64_t units, uint32_t limit)
{
    uint64_t n = std::min<uint64_t>(HardwareThreadCount(), ThreadsTheAddressSpaceHolds());
    if (const uint32_t cap = gWorkerCap.load())
        n = std::min<uint64_t>(n, cap);
    if (limit != 0)
        n = std::min<uint64_t>(n, limit);
    n = std::min<uint64_t>(n, units);
    return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

void RunWorkers(uint32_t workers, const std::function<void(uint32_t worker)>& body, uint32_t* started,
                std::atomic<bool>* failed)
{
    workers = std::max<uint32_t>(workers, 1);
    std::mutex failureMutex;
    std::exception_ptr failure;
    // The failure is kept before `failed` is raised: a worker that sees the flag and ends with a
    // failure of its own (a stop, say) never takes the place of the one that raised it.
    auto fail = [&](std::exception_ptr e)
    {
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = e;
        }
        if (failed)
            failed->store(true);
    };
    auto run = [&](uint32_t worker)
    {
        try
        {
            body(worker);
        }
        catch (...)
        {
            fail(std::current_exception());
        }
    };
    std::vector<std::thread> threads;
    try
    {
        threads.reserve(workers - 1);
        for (uint32_t w = 1; w < workers; ++w)
            threads.emplace_back(run, w);
    }
    catch (...)
    {
        // The workers that did start stop at their next check of `failed` and are joined
        // before the failure is reported.
        fail(std::current_exception());
    }
    if (started)
        *started = static_cast<uint32_t>(threads.size() + 1);
    run(0);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void ParallelChunks(uint64_t units, uint64_t chunk, uint32_t workers,
                    const std::function<void(uint32_t worker, uint64_t begin, uint64_t end)>& body,
                    uint32_t* started)
{
    chunk = std::max<uint64_t>(chunk, 1);
    const uint64_t chunkCount = units / chunk + (units % chunk ? 1 : 0);
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    const uint64_t room = ThreadsTheAddressSpaceHolds();
    RunWorkers(
        static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(std::max<uint32_t>(workers, 1), room),
                                                 std::max<uint64_t>(chunkCount, 1))),
        [&](uint32_t worker)
        {
            while (!failed.load())
            {
                const uint64_t k = next.fetch_add(1);
                if (k >= chunkCount)
                    break;
                const uint64_t begin = k * chunk;
                body(worker, begin, std::min(units, begin + chunk));
            }
        },
        started, &failed);
}

} // namespace VORT::System
