#pragma once
// The free clusters of a compound file and the allocator that moves clusters between them and
// the chains of sub-files.

#include "vort/algorithm/xcfs/XCFSFormat.h"

#include <string>
#include <vector>

namespace VORT::Algorithm
{

using CXCFS_Chain = std::vector<CXCFS_ClusterLink>;

// Appends a run to a chain, extending the last run when the new one continues it.
void AppendRun(CXCFS_Chain& chain, const CXCFS_ClusterLink& run);

// Total clusters of a chain.
uint64_t ChainClusters(const CXCFS_Chain& chain);

// The empty-cluster list: free runs sorted by first cluster, disjoint and never touching; it
// never holds cluster 0. The file's cluster count is the caller's and grows here when no free
// run serves an allocation.
class CXCFS_ClusterSpace
{
public:
    CXCFS_Chain runs;

    void Clear() { runs.clear(); }

    // The first free run whose last cluster is not below cluster, -1 when there is none.
    int64_t FindEmptyRun(uint64_t cluster) const;

    // Gives a run back, merging it with the free runs it touches.
    void FreeClusters(const CXCFS_ClusterLink& run);

    // Takes a given run out of the free list (shortening or splitting the free run holding it).
    void ReserveClusters(const CXCFS_ClusterLink& run);

    // Adds need clusters to chain; after is the chain's last cluster or XCFS_NONE. Grows
    // clusterCount by at least growClusters when no free run serves. Never fails.
    void AllocateClusters(uint64_t after, uint64_t need, CXCFS_Chain& chain, uint8_t policy,
                          uint64_t& clusterCount, uint16_t growClusters);

    // Whether the list keeps its invariants inside a file of clusterCount clusters; empty when
    // sound, else the reason.
    std::string Check(uint64_t clusterCount) const;

    // Whether any free run overlaps the given run.
    bool Overlaps(const CXCFS_ClusterLink& run) const;

private:
    void Take(size_t index, uint64_t count, CXCFS_Chain& chain, uint64_t& after, uint64_t& need);
    void Grow(uint64_t need, uint64_t& clusterCount, uint16_t growClusters);
    bool AllocateSingleRun(uint64_t& after, uint64_t& need, CXCFS_Chain& chain, uint8_t policy);
    bool AllocateSizeOrdered(uint64_t& after, uint64_t& need, CXCFS_Chain& chain, uint8_t policy);
    bool AllocatePlain(uint64_t& after, uint64_t& need, CXCFS_Chain& chain, uint8_t policy);
    bool StartRun(uint64_t after, uint8_t policy, int64_t& start) const;
    void TakeInPlace(uint64_t& after, uint64_t& need, CXCFS_Chain& chain);
};

} // namespace VORT::Algorithm
