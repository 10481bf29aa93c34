// Box record, box-tree forest queries against brute force, leaf split, overflow, rebalancing and
// leaf merging.

#include "vort/algorithm/tpip/XBForestR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using VORT::Algorithm::tpip::XBForestR;
using VORT::Container::XBox;
using Tree = VORT::Container::XBFTreeV<uint64_t>;

namespace
{
// The parent index a tree stores for its root; leafOf also returns it for an item the first tree
// does not hold.
constexpr uint32_t None = 0xFFFFFFFFu;

// Takes the corners as minimum then maximum, unlike XBox's own four-number constructor, which
// takes left, top, right, bottom.
XBox Box(double x0, double y0, double x1, double y1)
{
    XBox b;
    b.minX = x0;
    b.minY = y0;
    b.maxX = x1;
    b.maxY = y1;
    b.valid = 1;
    return b;
}

// Insert receives nothing but the id, which is the box's index in rects, so the box has to be
// appended first. In a new forest the ids run 0, 1, 2 and so on, which the literal id sets in the
// tests rely on.
uint64_t Add(XBForestR& f, const XBox& b)
{
    f.rects.push_back(b);
    const uint64_t id = f.rects.size() - 1;
    EXPECT_TRUE(f.Insert(id));
    return id;
}

// Call it before the first insertion: the first tree takes its leaf capacity from here and later
// trees double it. The default level of 4 turns on the leaf box check in CheckSubtree, which needs
// 3 or more.
void Configure(XBForestR& f, uint32_t capacity, uint32_t level = 4)
{
    f.leafCapacity = capacity;
    f.boxLevel = level;
}

// n unit boxes along the x axis, 10 apart.
std::set<uint64_t> AddRow(XBForestR& f, int n)
{
    // Box i covers 10i to 10i + 1, so the mean centre of 8 boxes is 35.5 and that of 16 is 75.5.
    // Both fall in a gap between boxes, with half of the row on either side.
    std::set<uint64_t> ids;
    for (int i = 0; i < n; ++i)
        ids.insert(Add(f, Box(i * 10.0, 0, i * 10.0 + 1, 1)));
    return ids;
}

// Items of the leaves a query returned, per tree.
std::set<uint64_t> ItemsOf(const XBForestR& f, const XBForestR::LeafLists& lists)
{
    // Leaf numbers mean something only within their own tree, so list t must be read against tree
    // t. The result holds everything in the visited leaves, including items the query does not
    // hit; callers apply the exact test themselves.
    std::set<uint64_t> items;
    for (size_t t = 0; t < lists.size(); ++t)
        for (uint32_t leaf : lists[t])
            for (uint32_t k = 0; k < f.trees[t]->GetLeafItemCount(leaf); ++k)
                items.insert(*f.trees[t]->GetLeafItem(leaf, k));
    return items;
}

// The part of the plane a subtree may occupy, indexed by axis (0 is x, 1 is y). It starts infinite
// at the root and is cut by one split value per level.
struct Region
{
    double lo[2], hi[2];
};

// Walks a tree checking links, heights, regions and leaf boxes; collects the items.
uint32_t CheckSubtree(const Tree& t, const XBForestR& f, uint32_t index, bool isLeaf, uint32_t parent,
                      Region r, std::multiset<uint64_t>& items, std::set<uint32_t>& leaves,
                      std::set<uint32_t>& nodes)
{
    // Leaves and nodes are numbered separately, so an index alone is ambiguous: the caller passes
    // what the parent's flags say, and the two kinds are collected in separate sets.
    if (isLeaf)
    {
        EXPECT_EQ(t.leafParent[index], parent);
        EXPECT_TRUE(leaves.insert(index).second) << "leaf reached twice";
        EXPECT_LE(t.GetLeafItemCount(index), t.leafCapacity);
        for (uint32_t k = 0; k < t.GetLeafItemCount(index); ++k)
        {
            const uint64_t item = *t.GetLeafItem(index, k);
            items.insert(item);
            const XBox& b = f.rects[item];
            // The bounds are inclusive, so a box that ends on a split value fits the low side and
            // one that starts there fits the high side. A box that crosses the split fits neither
            // child and may not be stored below that node.
            for (int a = 0; a < 2; ++a)
            {
                EXPECT_GE(b.Min(a), r.lo[a]);
                EXPECT_LE(b.Max(a), r.hi[a]);
            }
            if (f.boxLevel >= 3)
            {
                // The leaf box has to enclose its items but need not be tight, so one that stays
                // too large after a removal passes.
                const XBox& lb = t.leafBoxes[index];
                EXPECT_TRUE(lb.valid && lb.minX <= b.minX && lb.minY <= b.minY && lb.maxX >= b.maxX &&
                            lb.maxY >= b.maxY);
            }
        }
        return 0;
    }
    EXPECT_EQ(t.nodeParent[index], parent);
    EXPECT_TRUE(nodes.insert(index).second) << "node reached twice";
    // The two low bits of the flags hold the split axis, bit 4 says the low child is a leaf and
    // bit 8 the same of the high child. Flags of 13 mean a split in y with two leaves below.
    const int axis = t.nodeFlags[index] & 3;
    const double v = t.splitValue[index];
    Region low = r, high = r;
    low.hi[axis] = v;
    high.lo[axis] = v;
    const uint32_t hl = CheckSubtree(t, f, t.lowChild[index], (t.nodeFlags[index] & 4) != 0, index, low,
                                     items, leaves, nodes);
    const uint32_t hh = CheckSubtree(t, f, t.highChild[index], (t.nodeFlags[index] & 8) != 0, index, high,
                                     items, leaves, nodes);
    // A leaf counts as 0, so a node over two leaves has height 1. The stored height stops at 255
    // however deep the tree gets.
    const uint32_t h = std::min<uint32_t>(255, 1 + std::max(hl, hh));
    EXPECT_EQ(t.nodeHeight[index], h);
    return h;
}

void CheckForest(const XBForestR& f, const std::set<uint64_t>& live)
{
    // A multiset, so that an item held by two leaves or two trees is counted twice and the size
    // comparison at the end fails.
    std::multiset<uint64_t> items;
    const double inf = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < f.trees.size(); ++i)
    {
        const Tree& t = *f.trees[i];
        if (i > 0)
        {
            EXPECT_EQ(t.leafCapacity, f.trees[i - 1]->leafCapacity * 2);
            EXPECT_EQ(t.prev, f.trees[i - 1]);
        }
        std::set<uint32_t> leaves, nodes;
        CheckSubtree(t, f, t.root, t.rootIsLeaf != 0, None, Region{{-inf, -inf}, {inf, inf}}, items, leaves,
                     nodes);
        // A slot on a free list must not be reachable from the root, or the next insertion to
        // reuse it would overwrite live data.
        for (uint64_t k = 0; k < t.freeLeaves.GetCount(); ++k)
            EXPECT_EQ(leaves.count(static_cast<uint32_t>(t.freeLeaves[k])), 0u) << "free leaf in use";
        for (uint64_t k = 0; k < t.freeNodes.GetCount(); ++k)
            EXPECT_EQ(nodes.count(static_cast<uint32_t>(t.freeNodes[k])), 0u) << "free node in use";
        // Slots in use and free slots must add up to the total: one that a split or merge dropped
        // without freeing makes the sum fall short.
        EXPECT_EQ(leaves.size() + t.freeLeaves.GetCount(), t.LeafCount());
        EXPECT_EQ(nodes.size() + t.freeNodes.GetCount(), t.NodeCount());
    }
    EXPECT_EQ(items.size(), live.size());
    EXPECT_TRUE(std::equal(live.begin(), live.end(), std::set<uint64_t>(items.begin(), items.end()).begin()));
}

// The trees are queried one by one here, giving one list per tree in forest order, the layout
// ItemsOf expects.
XBForestR::LeafLists QueryBoxAll(const XBForestR& f, const XBox& q)
{
    XBForestR::LeafLists lists(f.trees.size());
    for (size_t t = 0; t < f.trees.size(); ++t)
        f.trees[t]->QueryBox(q, lists[t]);
    return lists;
}
} // namespace

TEST(XBox, ContainsIntersectsUnionAndRay)
{
    const XBox b(0, 10, 4, 2); // left, top, right, bottom
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.minY, 2);
    EXPECT_EQ(b.maxX, 4);
    EXPECT_EQ(b.maxY, 10);
    EXPECT_TRUE(b.Contains(0, 2));
    EXPECT_TRUE(b.Contains(4, 10));
    EXPECT_FALSE(b.Contains(4.0001, 5));

    EXPECT_TRUE(b.Intersects(Box(4, 10, 6, 12))); // corner touch
    EXPECT_FALSE(b.Intersects(Box(4.5, 0, 6, 12)));
    // The valid flag decides, whatever the coordinates hold: an invalid box contains and meets
    // nothing.
    XBox invalid;
    invalid.valid = 0;
    EXPECT_FALSE(b.Intersects(invalid));
    EXPECT_FALSE(invalid.Contains(0.5, 0.5));

    // An invalid box is the neutral element of Union: joined with b it becomes b, and joining it
    // to a valid box changes nothing. The second union gives (-1, 0) to (4, 10).
    XBox u = invalid;
    u.Union(b);
    EXPECT_TRUE(u.valid);
    EXPECT_EQ(u.maxY, 10);
    u.Union(Box(-1, 0, 1, 1));
    EXPECT_EQ(u.minX, -1);
    EXPECT_EQ(u.minY, 0);
    XBox before = u;
    u.Union(invalid);
    EXPECT_EQ(u.minX, before.minX);

    // The ray runs parallel to the x axis, so y alone can rule a box out, with the edge at 10
    // still counting. From x = -5 the box's left edge at 0 is reached at distance 5.
    const double dir[2] = {1, 0};
    double near = -1;
    const double left[2] = {-5, 5};
    EXPECT_TRUE(b.RayTest(left, dir, &near));
    EXPECT_EQ(near, 5);
    const double onTop[2] = {-5, 10}; // along the top edge
    EXPECT_TRUE(b.RayTest(onTop, dir, nullptr));
    const double above[2] = {-5, 10.5};
    EXPECT_FALSE(b.RayTest(above, dir, nullptr));
    const double atRight[2] = {4, 5}; // the box ends at the origin: still reached
    EXPECT_TRUE(b.RayTest(atRight, dir, nullptr));
    const double beyond[2] = {4.5, 5};
    EXPECT_FALSE(b.RayTest(beyond, dir, nullptr));
    EXPECT_FALSE(invalid.RayTest(left, dir, nullptr));
}

TEST(BoxForest, InsertionSidesAndNewTreeCapacities)
{
    XBForestR f;
    Configure(f, 8);
    // Items that are one and the same point cannot be separated: the leaf stays full.
    for (int i = 0; i < 8; ++i)
        Add(f, Box(3, 3, 3, 3));
    ASSERT_EQ(f.trees.size(), 1u);
    EXPECT_TRUE(f.trees[0]->rootIsLeaf);
    EXPECT_EQ(f.trees[0]->GetLeafItemCount(f.trees[0]->root), 8u);
    Add(f, Box(3, 3, 3, 3));
    ASSERT_EQ(f.trees.size(), 2u);
    EXPECT_EQ(f.trees[1]->leafCapacity, 16u);
    // The second tree already holds one point: 15 of these fill it to 16 and the last one opens
    // the third tree.
    for (int i = 0; i < 16; ++i)
        Add(f, Box(3, 3, 3, 3));
    ASSERT_EQ(f.trees.size(), 3u);
    EXPECT_EQ(f.trees[2]->leafCapacity, 32u);

    f.Clear();
    EXPECT_TRUE(f.trees.empty());
    EXPECT_FALSE(f.bounds.valid);
    // After Clear the capacities start again from leafCapacity, so the new first tree has 8 and
    // does not carry on the doubling.
    Configure(f, 8);
    Add(f, Box(0, 0, 1, 1));
    ASSERT_EQ(f.trees.size(), 1u);
    EXPECT_EQ(f.trees[0]->leafCapacity, 8u);
}

TEST(BoxForest, IdenticalBoxesOverflowToNextTree)
{
    XBForestR f;
    Configure(f, 8);
    for (int i = 0; i < 8; ++i)
        Add(f, Box(0, 0, 2, 2));
    // rel is 1 on both axes: the leaf keeps 3C/4 items, the others move on.
    ASSERT_EQ(f.trees.size(), 2u);
    // The shared centre (1, 1) lies inside all eight boxes, so a split there would cross every
    // one. The overflow comes with the eighth insertion, when the leaf becomes full, not with a
    // ninth: 6 items stay and 2 move.
    EXPECT_TRUE(f.trees[0]->rootIsLeaf);
    EXPECT_EQ(f.trees[0]->GetLeafItemCount(f.trees[0]->root), 6u);
    EXPECT_EQ(f.trees[1]->GetLeafItemCount(f.trees[1]->root), 2u);
    CheckForest(f, {0, 1, 2, 3, 4, 5, 6, 7});
}

TEST(BoxForest, SpreadBoxesSplitAtMeanCentre)
{
    XBForestR f;
    Configure(f, 8);
    // The boxes start at 0 to 99 in equal steps, so the mean centre is 50, in the gap between the
    // fourth box, ending near 43.4, and the fifth, starting near 56.6. No box is crossed and all
    // eight stay in the first tree.
    double sum = 0;
    for (int i = 0; i < 8; ++i)
    {
        const double k = i * 99.0 / 7.0;
        Add(f, Box(k, 0, k + 1, 1));
        sum += k + 0.5;
    }
    const Tree& t = *f.trees[0];
    ASSERT_FALSE(t.rootIsLeaf);
    EXPECT_EQ(t.nodeFlags[t.root] & 3, 0);
    EXPECT_DOUBLE_EQ(t.splitValue[t.root], sum / 8);
    CheckForest(f, {0, 1, 2, 3, 4, 5, 6, 7});

    // A horizontal line of flat boxes: y scores highest but has no extent, so the leaf stays full.
    XBForestR g;
    Configure(g, 8);
    for (int i = 0; i < 8; ++i)
        Add(g, Box(i * 10.0, 5, i * 10.0 + 3, 5));
    EXPECT_TRUE(g.trees[0]->rootIsLeaf);
    EXPECT_EQ(g.trees[0]->GetLeafItemCount(g.trees[0]->root), 8u);
}

TEST(BoxForest, SplitSidesOfBoxesOnTheSplitValue)
{
    XBForestR f;
    Configure(f, 8);
    AddRow(f, 8);
    const Tree& t = *f.trees[0];
    ASSERT_FALSE(t.rootIsLeaf);
    const double v = t.splitValue[t.root];
    const uint64_t low = Add(f, Box(v - 1, 0, v, 1));  // maximum on the split: low side
    const uint64_t high = Add(f, Box(v, 0, v + 1, 1)); // minimum on it: high side
    const uint64_t flat = Add(f, Box(v, 0, v, 1));     // degenerate box on it: high side
    auto leafOf = [&](uint64_t item)
    {
        for (uint64_t leaf = 0; leaf < t.LeafCount(); ++leaf)
            for (uint32_t k = 0; k < t.GetLeafItemCount(static_cast<uint32_t>(leaf)); ++k)
                if (*t.GetLeafItem(static_cast<uint32_t>(leaf), k) == item)
                    return static_cast<uint32_t>(leaf);
        return None;
    };
    // The split at 35.5 leaves four boxes of the row on either side. With the additions the leaves
    // hold 5 and 6 items, below the capacity of 8, so the root's children are still leaves and can
    // be compared with leaf numbers.
    EXPECT_EQ(leafOf(low), t.lowChild[t.root]);
    EXPECT_EQ(leafOf(high), t.highChild[t.root]);
    EXPECT_EQ(leafOf(flat), t.highChild[t.root]);

    // A point on the split line is looked up on both sides: the box ending there is found.
    const double p[2] = {v, 0.5};
    XBForestR::LeafLists lists;
    f.QueryPoint(p, lists);
    const auto found = ItemsOf(f, lists);
    EXPECT_EQ(found.count(low), 1u);
    EXPECT_EQ(found.count(high), 1u);
    EXPECT_EQ(found.count(flat), 1u);
}

TEST(BoxForest, BoxQueryTouchingRules)
{
    XBForestR f;
    Configure(f, 8);
    AddRow(f, 8);
    const Tree& t = *f.trees[0];
    ASSERT_FALSE(t.rootIsLeaf);
    // The split is at 35.5, so the first query spans 33.5 to 35.5 and shares just its right edge
    // with the high region.
    const double v = t.splitValue[t.root];
    // Only touching the high region from the low side: the high child is not visited.
    std::vector<uint32_t> leaves;
    t.QueryBox(Box(v - 2, 0, v, 1), leaves);
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), t.highChild[t.root]), 0);
    // Touching a leaf box inside the region visits the leaf.
    leaves.clear();
    t.QueryBox(Box(1, 0.5, 2, 2), leaves);
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), t.lowChild[t.root]), 1);
}

// Random boxes on a coarse lattice, so that many coordinates coincide with split values; after
// every phase of insertions and removals each query must find exactly what brute force finds.
TEST(BoxForest, RandomInsertRemoveMatchesBruteForce)
{
    for (uint32_t level : {0u, 2u, 4u})
        for (uint32_t capacity : {4u, 16u})
        {
            SCOPED_TRACE(::testing::Message() << "boxLevel " << level << " capacity " << capacity);
            // The seed depends on both parameters, so each combination has its own sequence and a
            // failure repeats with the same standard library.
            std::mt19937_64 rng(level * 100 + capacity);
            std::uniform_int_distribution<int> coord(0, 40);
            std::uniform_int_distribution<int> size(0, 6);
            std::uniform_int_distribution<int> bigSize(0, 30);
            XBForestR f;
            f.leafCapacity = capacity;
            f.boxLevel = level;
            std::set<uint64_t> live;
            // Every phase adds 300 boxes and removes a third of all live ones, leaving 200 after
            // the first, 334 after the second and 548 after the last, so queries meet trees that
            // have both split and merged.
            for (int phase = 0; phase < 6; ++phase)
            {
                for (int i = 0; i < 300; ++i)
                {
                    const double x = coord(rng), y = coord(rng);
                    // About one box in ten may be up to 30 wide or high and so tends to cross
                    // splits and move on to later trees. Sizes of 0 occur too, giving segments and
                    // points.
                    const bool big = (rng() % 10) == 0;
                    const double w = big ? bigSize(rng) : size(rng), h = big ? bigSize(rng) : size(rng);
                    live.insert(Add(f, Box(x, y, x + w, y + h)));
                }
                // A shuffled copy, because live is erased from while the ids are walked.
                std::vector<uint64_t> ids(live.begin(), live.end());
                std::shuffle(ids.begin(), ids.end(), rng);
                for (size_t i = 0; i < ids.size() / 3; ++i)
                {
                    ASSERT_TRUE(f.Remove(ids[i]));
                    live.erase(ids[i]);
                }
                CheckForest(f, live);

                for (int q = 0; q < 200; ++q)
                {
                    // Points on the lattice (and so on split lines) and between.
                    const double px = coord(rng) + ((q & 1) ? 0.5 : 0.0), py = coord(rng);
                    const double p[2] = {px, py};
                    XBForestR::LeafLists lists;
                    f.QueryPoint(p, lists);
                    std::set<uint64_t> got, want;
                    // The same exact test filters both sides, and CheckForest has shown that the
                    // trees hold just the live items, so a difference means the query missed a
                    // leaf. Visiting too many leaves goes unnoticed.
                    for (uint64_t id : ItemsOf(f, lists))
                        if (f.rects[id].Contains(p))
                            got.insert(id);
                    for (uint64_t id : live)
                        if (f.rects[id].Contains(p))
                            want.insert(id);
                    ASSERT_EQ(got, want) << "point " << px << "," << py;

                    const double dir[2] = {1, 0};
                    f.QueryRay(p, dir, lists);
                    got.clear();
                    want.clear();
                    for (uint64_t id : ItemsOf(f, lists))
                        if (f.rects[id].RayTest(p, dir, nullptr))
                            got.insert(id);
                    for (uint64_t id : live)
                        if (f.rects[id].RayTest(p, dir, nullptr))
                            want.insert(id);
                    ASSERT_EQ(got, want) << "ray " << px << "," << py;

                    // Query edges fall on quarters, such as 7.25 to 9.75, while item edges are
                    // whole numbers. No item merely touches the query box, so the comparison does
                    // not depend on how the trees treat a shared edge.
                    const double qx = coord(rng) + 0.25, qy = coord(rng) + 0.25;
                    const XBox qb = Box(qx, qy, qx + size(rng) + 0.5, qy + size(rng) + 0.5);
                    got.clear();
                    want.clear();
                    for (uint64_t id : ItemsOf(f, QueryBoxAll(f, qb)))
                        if (f.rects[id].Intersects(qb))
                            got.insert(id);
                    for (uint64_t id : live)
                        if (f.rects[id].Intersects(qb))
                            want.insert(id);
                    ASSERT_EQ(got, want) << "box " << qx << "," << qy;
                }
            }
        }
}

TEST(BoxForest, RemovalsMergeSiblingLeaves)
{
    XBForestR f;
    Configure(f, 16);
    // The split at 75.5 puts ids 0 to 7 in the low leaf, so the loop empties that leaf and its
    // last removal brings the pair down to 8 items.
    std::set<uint64_t> live = AddRow(f, 16);
    ASSERT_FALSE(f.trees[0]->rootIsLeaf);
    // Removing items until both leaves hold 8 or fewer together merges them back into the root.
    for (uint64_t id = 0; id < 8; ++id)
    {
        ASSERT_TRUE(f.Remove(id));
        live.erase(id);
    }
    EXPECT_TRUE(f.trees[0]->rootIsLeaf);
    CheckForest(f, live);

    // With capacity 3 only two empty siblings merge.
    XBForestR g;
    Configure(g, 3);
    std::set<uint64_t> liveG = AddRow(g, 3);
    ASSERT_FALSE(g.trees[0]->rootIsLeaf);
    uint64_t removed = 0;
    for (uint64_t id : std::vector<uint64_t>(liveG.begin(), liveG.end()))
    {
        ASSERT_TRUE(g.Remove(id));
        liveG.erase(id);
        ++removed;
        CheckForest(g, liveG);
        // While an item is left the root has to stay split, even when one of its leaves is empty;
        // the last removal is what merges them.
        if (!liveG.empty())
        {
            EXPECT_FALSE(g.trees[0]->rootIsLeaf);
        }
    }
    EXPECT_TRUE(g.trees[0]->rootIsLeaf);
}

TEST(BoxForest, RejectsItemsWithoutBox)
{
    // The plain forest was given no box for item 7. A refused item must return false, which Add
    // checks for, and must not leave an empty tree behind.
    VORT::Container::XBForest<uint64_t> base;
    EXPECT_FALSE(base.Insert(7));
    EXPECT_TRUE(base.trees.empty());
}
