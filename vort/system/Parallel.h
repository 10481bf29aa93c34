// The one way this library runs work on several threads: a group of workers, the first on the
// calling thread, that take chunks of a range until it is done or one of them fails. Every
// parallel loop (the block loop of the operations, the point-in-polygon engine) goes through it,
// so that thread counts, failure handling and joining are decided in one place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace VORT::System
{

// Threads the hardware runs at once (at least 1), read once per process. The environment
// variable KX_THREADS, when set to a positive number, takes its place.
uint32_t HardwareThreadCount();

// A process-wide cap on the workers of every job (0: none), for benchmarks and hosts that share
// the machine; the previous cap is answered.
uint32_t SetWorkerCap(uint32_t cap);

// Workers for a job of `units` pieces: the hardware threads, at most `limit` when limit is not
// 0, never more than there are units (a worker without a unit would only start and stop), and
// never more than the process's address-space limit leaves room for (ThreadsTheAddressSpaceHolds).
uint32_t WorkerCount(uint64_t units, uint32_t limit = 0);

// Threads (the calling one included, so at least 1) that an address-space limit (RLIMIT_AS,
// `ulimit -v`) leaves room for now; UINT32_MAX without a limit. Each further thread needs its
// stack and the C library's allocator arena, for which it reserves 64 MiB of address space (twice
// that while it aligns it): a thread that cannot have an arena of its own makes every allocation
// a mapping of its own, thousands of times slower, and a run that looked like a hang. So a run
// under a tight limit takes fewer threads, down to the calling thread alone, rather than threads
// that can neither work nor fail.
uint32_t ThreadsTheAddressSpaceHolds();

// Runs body(worker) on `workers` workers, numbered from 0; worker 0 is the calling thread and
// the others are threads started for the call. Returns once all have ended. The first exception
// a worker throws is rethrown here after every started thread is joined; a thread that cannot be
// started counts as such a failure. `started`, when given, receives how many workers ran;
// `failed`, when given, is set at the first failure, so that the others can stop early.
void RunWorkers(uint32_t workers, const std::function<void(uint32_t worker)>& body,
                uint32_t* started = nullptr, std::atomic<bool>* failed = nullptr);

// Hands out the chunks [begin, end) of [0, units), `chunk` units each (the last one shorter), in
// ascending order to `workers` workers (fewer under an address-space limit that holds fewer
// threads) through RunWorkers. After a failure no further chunk is
// handed out; the failure is rethrown once all workers have ended.
void ParallelChunks(uint64_t units, uint64_t chunk, uint32_t workers,
                    const std::function<void(uint32_t worker, uint64_t begin, uint64_t end)>& body,
                    uint32_t* started = nullptr);

} // namespace VORT::System
