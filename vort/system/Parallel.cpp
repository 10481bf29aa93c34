#include "vort/system/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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

uint32_t WorkerCount(uint64_t units, uint32_t limit)
{
    uint64_t n = HardwareThreadCount();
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
    auto fail = [&](std::exception_ptr e)
    {
        if (failed)
            failed->store(true);
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure)
            failure = e;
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
    RunWorkers(
        static_cast<uint32_t>(
            std::min<uint64_t>(std::max<uint32_t>(workers, 1), std::max<uint64_t>(chunkCount, 1))),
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
