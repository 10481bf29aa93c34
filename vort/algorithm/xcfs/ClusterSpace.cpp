/*
 * Keeps the free clusters of a file as a list of runs in ascending order, and hands clusters out
 * to chains or takes them back. AllocateClusters picks one of three strategies by policy bits;
 * each cuts clusters from the list through Take, which also extends the chain and updates the
 * position and the remaining need. When a strategy cannot finish, Grow lengthens the file and the
 * strategy runs again. The binary search behind these steps relies on the runs being sorted and
 * disjoint, and Check verifies that, along with the rule that neighbouring runs are merged.
 */
#include "vort/algorithm/xcfs/ClusterSpace.h"

#include "vort/algorithm/xcfs/SortIndex.h"

#include <algorithm>
#include <cstddef>

namespace VORT::Algorithm
{

// Only the chain's last run can be extended, so the chain keeps the order in which clusters were
// added, even where that order jumps backwards in the file.
void AppendRun(CXCFS_Chain& chain, const CXCFS_ClusterLink& run)
{
    if (!chain.empty() && chain.back().last + 1 == run.first)
        chain.back().last = run.last;
    else
        chain.push_back(run);
}

uint64_t ChainClusters(const CXCFS_Chain& chain)
{
    uint64_t total = 0;
    for (const auto& run : chain)
        total += run.Length();
    return total;
}

// Returns the index of the first free run that ends at or after the cluster, or -1 if there is
// none. That run need not contain the cluster: with free runs 3-5 and 9-12, cluster 4 gives 0,
// cluster 6 gives 1 and cluster 13 gives -1. Callers therefore compare the run's first cluster
// themselves.
int64_t CXCFS_ClusterSpace::FindEmptyRun(uint64_t cluster) const
{
    auto it = std::lower_bound(runs.begin(), runs.end(), cluster,
                               [](const CXCFS_ClusterLink& run, uint64_t c) { return run.last < c; });
    return it == runs.end() ? -1 : static_cast<int64_t>(it - runs.begin());
}

bool CXCFS_ClusterSpace::Overlaps(const CXCFS_ClusterLink& run) const
{
    // One run is enough to test: if the first run ending at or after run.first starts beyond
    // run.last, so do the later ones.
    int64_t i = FindEmptyRun(run.first);
    return i >= 0 && runs[static_cast<size_t>(i)].first <= run.last;
}

void CXCFS_ClusterSpace::FreeClusters(const CXCFS_ClusterLink& r)
{
    // Cluster 0 never enters the list this way; Check reports a free run that starts there.
    if (r.first == XCFS_NONE || r.last < r.first || r.first == 0)
        return;
    // Clusters that are already free are not listed twice: a run given back twice (a damaged
    // file whose records share clusters) would otherwise make the list overlap and hand the
    // same cluster to two sub-files.
    if (Overlaps(r))
    {
        uint64_t start = r.first;
        // The gaps are gathered before any is freed, because freeing changes the list this loop
        // walks. Freeing 5-12 while 7-8 is free gives the pieces 5-6 and 9-12; neither overlaps a
        // free run, so the recursion goes one level deep.
        std::vector<CXCFS_ClusterLink> pieces;
        for (int64_t i = FindEmptyRun(r.first); i >= 0 && static_cast<size_t>(i) < runs.size(); ++i)
        {
            const auto& free = runs[static_cast<size_t>(i)];
            if (free.first > r.last)
                break;
            if (free.first > start)
                pieces.push_back({start, free.first - 1});
            start = free.last + 1;
            if (free.last >= r.last)
                break;
        }
        // A start of 0 means free.last + 1 wrapped around, so nothing is left to free.
        if (start <= r.last && start != 0)
            pieces.push_back({start, r.last});
        for (const auto& piece : pieces)
            FreeClusters(piece);
        return;
    }
    if (runs.empty())
    {
        runs.push_back(r);
        return;
    }
    // From here r overlaps no free run, so the run found lies wholly behind r, and its
    // predecessor, if there is one, wholly before it.
    int64_t found = FindEmptyRun(r.first);
    if (found < 0)
    {
        if (runs.back().last + 1 == r.first)
            runs.back().last = r.last;
        else
            runs.push_back(r);
        return;
    }
    size_t i = static_cast<size_t>(found);
    if (i > 0 && runs[i - 1].last + 1 == r.first)
    {
        runs[i - 1].last = r.last;
        // The freed run may close the gap between two neighbours, which then become one: 3-4 and
        // 8-9 with 5-7 freed become 3-9.
        if (runs[i].first == r.last + 1)
        {
            runs[i - 1].last = runs[i].last;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
    if (runs[i].first == r.last + 1)
        runs[i].first = r.first;
    else
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i), r);
}

// Takes a given range out of the free list. Unless the range lies wholly inside one free run, the
// list stays as it is.
void CXCFS_ClusterSpace::ReserveClusters(const CXCFS_ClusterLink& r)
{
    int64_t found = FindEmptyRun(r.first);
    if (found < 0)
        return;
    size_t i = static_cast<size_t>(found);
    CXCFS_ClusterLink& run = runs[i];
    if (run.first > r.first || run.last < r.last)
        return;
    if (run == r)
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
    else if (run.first == r.first)
        run.first = r.last + 1;
    else if (run.last == r.last)
        run.last = r.first - 1;
    else
    {
        // The back part is saved before run.last is cut, and the insert comes last because it can
        // invalidate the reference. Reserving 13-15 out of 10-20 leaves 10-12 and 16-20.
        CXCFS_ClusterLink back{r.last + 1, run.last};
        run.last = r.first - 1;
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, back);
    }
}

// Moves count clusters from the front of one free run to the chain. The count must be at least 1
// and no more than need, or the subtraction from need would wrap. A run taken whole is erased,
// which shifts the indexes of the runs behind it.
void CXCFS_ClusterSpace::Take(size_t index, uint64_t count, CXCFS_Chain& chain, uint64_t& after,
                              uint64_t& need)
{
    CXCFS_ClusterLink& run = runs[index];
    CXCFS_ClusterLink part{run.first, run.first + count - 1};
    if (count >= run.Length())
    {
        part = run;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(index));
    }
    else
        run.first += count;
    AppendRun(chain, part);
    after = part.last;
    need -= part.Length();
}

// Continues the chain without a gap when the cluster right behind it is free, taking as much of
// that run as is needed. Otherwise it changes nothing.
void CXCFS_ClusterSpace::TakeInPlace(uint64_t& after, uint64_t& need, CXCFS_Chain& chain)
{
    if (after == XCFS_NONE || need == 0)
        return;
    int64_t i = FindEmptyRun(after + 1);
    if (i >= 0 && runs[static_cast<size_t>(i)].first == after + 1)
        Take(static_cast<size_t>(i), std::min(need, runs[static_cast<size_t>(i)].Length()), chain, after,
             need);
}

void CXCFS_ClusterSpace::Grow(uint64_t need, uint64_t& clusterCount, uint16_t growClusters)
{
    // A free run at the file's end counts towards the need, so that afterwards the last free run
    // holds at least need clusters. With need 10, 96-99 free, 100 clusters and growClusters 8, 6
    // are missing, 8 are added and the last run becomes 96-107.
    uint64_t own = need;
    if (!runs.empty() && runs.back().last + 1 == clusterCount)
        own = need > runs.back().Length() ? need - runs.back().Length() : 0;
    uint64_t grow = std::max<uint64_t>(own, std::max<uint16_t>(growClusters, 1));
    CXCFS_ClusterLink added{clusterCount, clusterCount + grow - 1};
    clusterCount += grow;
    if (!runs.empty() && runs.back().last + 1 == added.first)
        runs.back().last = added.last;
    else
        runs.push_back(added);
}

bool CXCFS_ClusterSpace::StartRun(uint64_t after, uint8_t policy, int64_t& start) const
{
    // The search starts at the first free run, or after the chain's end with that policy bit.
    start = 0;
    if ((policy & XCFSPolicy::AfterChain) && after != XCFS_NONE)
        start = FindEmptyRun(after + 1);
    // False means no free run ends behind the chain; the caller then gives up on this pass, even
    // if earlier runs are free.
    return start >= 0;
}

// Takes the whole need from one free run or takes nothing. Among the search bits Backwards wins
// over the others, FirstFit wins over BestFit, and with none set the first fitting run is used.
bool CXCFS_ClusterSpace::AllocateSingleRun(uint64_t& after, uint64_t& need, CXCFS_Chain& chain,
                                           uint8_t policy)
{
    if ((policy & XCFSPolicy::InPlace) && after != XCFS_NONE)
    {
        int64_t i = FindEmptyRun(after + 1);
        if (i >= 0 && runs[static_cast<size_t>(i)].first == after + 1 &&
            runs[static_cast<size_t>(i)].Length() >= need)
        {
            Take(static_cast<size_t>(i), need, chain, after, need);
            return true;
        }
    }
    int64_t start = 0;
    if (!StartRun(after, policy, start))
        return false;
    const int64_t count = static_cast<int64_t>(runs.size());
    int64_t chosen = -1;
    if (policy & XCFSPolicy::Backwards)
    {
        for (int64_t i = count - 1; i >= start; --i)
            if (runs[static_cast<size_t>(i)].Length() >= need)
            {
                chosen = i;
                break;
            }
    }
    else if ((policy & XCFSPolicy::BestFit) && !(policy & XCFSPolicy::FirstFit))
    {
        for (int64_t i = start; i < count; ++i)
        {
            uint64_t length = runs[static_cast<size_t>(i)].Length();
            // The strict comparison keeps the earlier run on a tie. For need 5 and lengths 9, 4
            // and 6, the run of 6 is chosen.
            if (length >= need && (chosen < 0 || length < runs[static_cast<size_t>(chosen)].Length()))
                chosen = i;
        }
    }
    else
    {
        for (int64_t i = start; i < count; ++i)
            if (runs[static_cast<size_t>(i)].Length() >= need)
            {
                chosen = i;
                break;
            }
    }
    if (chosen < 0)
        return false;
    Take(static_cast<size_t>(chosen), need, chain, after, need);
    return true;
}

bool CXCFS_ClusterSpace::AllocateSizeOrdered(uint64_t& after, uint64_t& need, CXCFS_Chain& chain,
                                             uint8_t policy)
{
    if (policy & XCFSPolicy::InPlace)
        TakeInPlace(after, need, chain);
    if (need == 0)
        return true;
    if (runs.empty())
        return false;
    int64_t start = 0;
    if (!StartRun(after, policy, start))
        return false;
    // Rows: the free runs from the start on, ordered by length, longest first.
    const uint32_t rows = static_cast<uint32_t>(runs.size() - static_cast<size_t>(start));
    std::vector<uint32_t> index;
    auto lengthOf = [&](uint32_t row)
    { return static_cast<double>(runs[static_cast<size_t>(start) + row].Length()); };
    SortIndex::Build(index, rows, true, lengthOf);
    if (policy & XCFSPolicy::BestFit)
    {
        int64_t position = 0;
        if (SortIndex::Lookup(index, rows, static_cast<double>(need), position, lengthOf))
        {
            Take(static_cast<size_t>(start) + index[static_cast<size_t>(position)], need, chain, after, need);
            return true;
        }
    }
    // Gathers the longest runs until they cover the need, so the chain gets few pieces. Lengths 5,
    // 2 and 8 with need 10 pick the 8 and the 5.
    std::vector<size_t> picked;
    uint64_t gathered = 0;
    for (uint32_t k = 0; k < rows && gathered < need; ++k)
    {
        size_t runIndex = static_cast<size_t>(start) + index[k];
        picked.push_back(runIndex);
        gathered += runs[runIndex].Length();
    }
    // Taking in file order makes the picked pieces ascend in the chain. In the example the 5 goes
    // whole, then 5 of the 8, leaving 3 free.
    std::sort(picked.begin(), picked.end());
    size_t removed = 0;
    for (size_t runIndex : picked)
    {
        if (need == 0)
            break;
        // Each run taken whole was erased in front of the later picks, so their indexes drop by
        // that number.
        size_t at = runIndex - removed;
        uint64_t length = runs[at].Length();
        if (need >= length)
        {
            Take(at, length, chain, after, need);
            ++removed;
        }
        else
            Take(at, need, chain, after, need);
    }
    return need == 0;
}

// Takes free runs in file order from the start position, splitting the need over as many as it
// takes. On false, what was taken stays in the chain and need holds the rest.
bool CXCFS_ClusterSpace::AllocatePlain(uint64_t& after, uint64_t& need, CXCFS_Chain& chain, uint8_t policy)
{
    if (policy & XCFSPolicy::InPlace)
        TakeInPlace(after, need, chain);
    if (need == 0)
        return true;
    int64_t start = 0;
    if (!StartRun(after, policy, start))
        return false;
    size_t i = static_cast<size_t>(start);
    while (need > 0 && i < runs.size())
    {
        uint64_t length = runs[i].Length();
        Take(i, std::min(need, length), chain, after, need);
        // A run taken whole is removed; the next one moved into its place.
    }
    return need == 0;
}

void CXCFS_ClusterSpace::AllocateClusters(uint64_t after, uint64_t need, CXCFS_Chain& chain, uint8_t policy,
                                          uint64_t& clusterCount, uint16_t growClusters)
{
    while (need > 0)
    {
        bool done;
        if (policy & XCFSPolicy::SingleRun)
            done = AllocateSingleRun(after, need, chain, policy);
        else if (policy & XCFSPolicy::SizeOrdered)
            done = AllocateSizeOrdered(after, need, chain, policy);
        else
            done = AllocatePlain(after, need, chain, policy);
        if (done || need == 0)
            return;
        // Partial progress is kept, so the file grows only for what is still needed, and the next
        // pass can use the enlarged last run.
        Grow(need, clusterCount, growClusters);
    }
}

std::string CXCFS_ClusterSpace::Check(uint64_t clusterCount) const
{
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& run = runs[i];
        if (run.first == 0 || run.first > run.last || run.last >= clusterCount)
            return "free run outside the file";
        // Touching runs count as an error too: 3-5 followed by 6-9 is reported, 3-5 followed by
        // 7-9 is accepted.
        if (i > 0 && runs[i - 1].last + 1 >= run.first)
            return "free runs out of order, overlapping or touching";
    }
    return std::string();
}

} // namespace VORT::Algorithm
