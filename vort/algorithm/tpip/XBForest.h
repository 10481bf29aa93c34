/*
 * Answers which leaves may hold items at a point, in a box or along a ray, while items come and
 * go. Insertion descends the trees in turn until a leaf takes the item; the item that fills a leaf
 * makes the tree split it or evict its widest items, and displaced items are inserted again
 * through the forest, which appends a tree when the links run out. Removal finds the leaf through
 * the item's box, then merges sparse leaves and rebalances upward. Item boxes are not stored but
 * asked for through ItemBox.
 */
#pragma once

// Forest of box trees: a spatial index over items that each own an axis-aligned box.
//
// Every tree is a binary split tree stored in flat arrays indexed by 32-bit numbers; its leaves
// partition the plane. An item lives in exactly one leaf of one tree; an item whose box would
// cross a split line goes on to a later tree, and every new tree has twice the leaf capacity of
// the one before it, so that large items settle in the later, coarser trees.

#include "vort/algorithm/tpip/XBox.h"
#include "vort/container/XMem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace VORT::Container
{

template <typename ItemT> class XBFTree;
template <typename ItemT> class XBFTreeV;

namespace XBFDetail
{
constexpr uint32_t None = 0xFFFFFFFFu;
// Layout of a node's flag byte: the low two bits hold the axis, the next two say whether each
// child number names a leaf. A node split on axis 1 with two leaf children holds 1 + 4 + 8 = 13.
constexpr uint8_t AxisMask = 3;
constexpr uint8_t LowIsLeaf = 4;
constexpr uint8_t HighIsLeaf = 8;
constexpr double Tiny = 2.220446049250313e-16; // 2^-52

// The arrays report a refused growth through their result; the forest turns it into the
// standard out-of-memory exception, which its owners catch and report.
template <typename T> inline void Grow(XMem<T>& a, uint64_t n)
{
    if (!a.Resize(n, false))
        throw std::bad_alloc();
}
template <typename T> inline void Push(XMem<T>& a, const T& value)
{
    // value must not refer into the array itself, because growing may move the storage before the
    // copy is made.
    const uint64_t n = a.GetCount();
    Grow(a, n + 1);
    a[n] = value;
}
template <typename T> inline T PopBack(XMem<T>& a)
{
    // The array must not be empty, or n - 1 wraps around; TakeLeaf and TakeNode test the count
    // first.
    const uint64_t n = a.GetCount();
    const T value = a[n - 1];
    Grow(a, n - 1);
    return value;
}
// Valid but inside out, with minimum above maximum. SplitLeaf starts its two leaves from this and
// changes it to an invalid box where no item arrived.
inline XBox EmptyBox()
{
    XBox b;
    b.minX = b.minY = std::numeric_limits<double>::max();
    b.maxX = b.maxY = std::numeric_limits<double>::lowest();
    b.valid = 1;
    return b;
}
inline XBox InvalidBox()
{
    XBox b;
    b.valid = 0;
    return b;
}
} // namespace XBFDetail

// The forest. Owners set leafCapacity, boxLevel and, where wanted, mergeLeaves and the scales
// before the first insertion.
template <typename ItemT> class XBForest
{
public:
    using Tree = XBFTreeV<ItemT>;
    using LeafLists = std::vector<std::vector<uint32_t>>;

    // Taken by the first tree only; AddTree doubles the last tree's own capacity after that,
    // giving 128, 256, 512 with this default. A change has no effect while trees exist.
    uint32_t leafCapacity = 128;
    // Nonzero lets two sibling leaves merge when their items fill at most half a leaf; zero, or a
    // tree capacity of 3 or less, lets them merge only when both are empty.
    uint32_t mergeLeaves = 1;
    // Weights for the extents of x and y when TreatFullLeaf chooses a split axis; stored
    // coordinates are not changed. Clear sets both back to 1, so they have to be set again after
    // it.
    double scaleX = 1.0;
    double scaleY = 1.0;
    // 0: no bookkeeping; 1: forest bounds; 2: tree bounds too; 3: leaf boxes too; 4: as 3, with
    // leaf boxes recomputed after an overflow.
    uint32_t boxLevel = 0;
    // Owned here and deleted by DeleteTrees. The order is that of creation, the same as along the
    // next links.
    std::vector<Tree*> trees;
    // Grows with each box offered to Insert when boxLevel is not 0. Remove does not shrink it, so
    // it may be larger than the items need but still covers them.
    XBox bounds;

    XBForest() { Clear(); }
    XBForest(const XBForest&) = delete;
    XBForest& operator=(const XBForest&) = delete;
    virtual ~XBForest() { DeleteTrees(); }

    virtual void Clear()
    {
        DeleteTrees();
        bounds = XBFDetail::InvalidBox();
        scaleX = 1.0;
        scaleY = 1.0;
    }
    virtual bool ItemsEqual(const ItemT& a, const ItemT& b) const { return a == b; }
    // Derived forests must override this: with the default false, Insert and Remove both give up
    // at once. The box has to be the same on each call for a stored item, since Remove looks the
    // item up by it and splits ask for it again.
    virtual bool ItemBox(const ItemT& item, XBox& box) const { return false; }

    // Places an item, trying the trees from first along their links and passing over skip. A null
    // first tree means that a new tree takes the item.
    bool Insert(const ItemT& item, XBFTree<ItemT>* first, XBFTree<ItemT>* skip);
    // Places an item starting at the first tree.
    bool Insert(const ItemT& item) { return Insert(item, trees.empty() ? nullptr : trees.front(), nullptr); }

    // Removes an item that was inserted earlier (found through its box); true when found.
    bool Remove(const ItemT& item);

    // One list per tree of the leaves whose region holds the point. A point on a split line is
    // looked up on both sides of it, so that no item whose box holds the point is missed.
    void QueryPoint(const double point[2], LeafLists& out) const;
    // One list per tree of the leaves whose region the ray crosses, in visiting order.
    void QueryRay(const double origin[2], const double direction[2], LeafLists& out) const;

    Tree* AddTree();

private:
    void DeleteTrees()
    {
        for (Tree* t : trees)
            delete t;
        trees.clear();
    }
    static void PrepareLists(LeafLists& out, size_t n)
    {
        if (out.size() > n)
            out.resize(n);
        for (auto& l : out)
            l.clear();
        out.resize(n);
    }
};

// Split tree over flat arrays. The item lists are kept by the derived class.
template <typename ItemT> class XBFTree
{
public:
    XBForest<ItemT>* forest = nullptr;
    XBFTree* prev = nullptr;
    XBFTree* next = nullptr;
    uint32_t leafCapacity = 0;
    // Node above each leaf, None for a leaf at the root. Its length counts the leaf numbers handed
    // out so far, recycled ones included, and sizes the other per-leaf tables.
    XMem<uint32_t> leafParent;
    XMem<uint64_t> freeLeaves;
    std::vector<XBox> leafBoxes;
    XMem<uint32_t> nodeParent;
    XMem<uint64_t> freeNodes;
    XMem<uint32_t> lowChild;
    XMem<uint32_t> highChild;
    XMem<uint8_t> nodeFlags;
    XMem<uint8_t> nodeHeight;
    XMem<double> splitValue;
    // A node number, or a leaf number while rootIsLeaf is set. The two number ranges overlap, so
    // the flag has to change along with it.
    uint32_t root = 0;
    uint8_t rootIsLeaf = 1;
    XBox bounds;

    explicit XBFTree(XBForest<ItemT>* owner) : forest(owner) { bounds.valid = 0; }
    XBFTree(const XBFTree&) = delete;
    XBFTree& operator=(const XBFTree&) = delete;
    virtual ~XBFTree() = default;

    virtual uint32_t GetLeafItemCount(uint32_t leaf) const = 0;
    virtual const ItemT* GetLeafItem(uint32_t leaf, uint32_t position) const = 0;
    virtual void AppendLeafItem(uint32_t leaf, const ItemT& item) = 0;
    virtual void DropLastLeafItem(uint32_t leaf) = 0;
    virtual void ClearLeafItems(uint32_t leaf) = 0;
    virtual void ResizeLeafItems(uint32_t leaf, uint32_t count) = 0;
    virtual void DestroyAllLeafItems() = 0;
    virtual void CopyLeafItems(uint32_t fromLeaf, uint32_t toLeaf) = 0;
    virtual void ResizeLeafTables() = 0;
    virtual bool FindLeafItem(uint32_t leaf, const ItemT& item, uint32_t& position) const = 0;
    virtual bool RemoveLeafItem(uint32_t leaf, const ItemT& item) = 0;
    virtual bool TakeLeafItem(uint32_t leaf, const ItemT& key, ItemT& item) = 0;
    virtual uint32_t RemoveLeafItems(uint32_t leaf, const ItemT& key) = 0;
    virtual void SwapLeafItems(double* keys, uint32_t leaf, uint32_t i, uint32_t j) = 0;
    virtual bool InsertIntoLeaf(uint32_t leaf, const ItemT& item, const XBox& box);

    uint64_t LeafCount() const { return leafParent.GetCount(); }
    uint64_t NodeCount() const { return nodeParent.GetCount(); }

    // Empties the tree and gives it one empty root leaf.
    void Reset();

    // Each appends to its lists.
    void QueryPoint(const double point[2], std::vector<uint32_t>& leaves) const;
    void QueryBox(const XBox& box, std::vector<uint32_t>& leaves) const;
    void QueryRay(const double origin[2], const double direction[2], std::vector<double>* distances,
                  std::vector<uint32_t>& leaves) const;

    // Walks upward from a node, restoring heights and rotating where the axes allow.
    void Rebalance(uint32_t node);
    // Offered a leaf whose sibling may also be a leaf; true when leaves were merged.
    bool MergeLeaves(uint32_t leaf);

    // Descends from the root with the box as an insertion does: the leaf that would take it, or
    // None when the box crosses a split line.
    uint32_t DescendForBox(const XBox& box) const;

protected:
    // The caller has to set the parent and the leaf box, as a recycled leaf still carries its
    // former box.
    uint32_t TakeLeaf();
    // Grows the per-node arrays together so that one number indexes them all. A recycled node
    // keeps its old values, so SplitLeaf fills in each field.
    uint32_t TakeNode();
    // Decides by the average item width along the chosen axis, as a share of the leaf's extent:
    // below 0.05 the leaf is split at the mean centre, below 0.2 where a sweep finds a good line,
    // and otherwise, or when the sweep finds none, its widest items are evicted.
    void TreatFullLeaf(uint32_t leaf);
    void SplitLeaf(uint32_t leaf, int axis, double value, double unscaledExtent);
    // Keeps the narrowest items along the axis and sends the rest to later trees; the leaf itself
    // is not split.
    void OverflowLeaf(uint32_t leaf, int axis, double unscaledExtent);
    uint32_t ChildHeight(uint32_t node, bool high) const;
    void UpdateHeight(uint32_t node);
    // Redirects the parent's link, or the root, from the old child to the new one. The parent
    // entry of the new child is left to the caller.
    void ReplaceChild(uint32_t parent, uint32_t oldChild, bool oldIsLeaf, uint32_t newChild, bool newIsLeaf);

private:
    void PointDescend(uint32_t index, bool isLeaf, const double point[2],
                      std::vector<uint32_t>& leaves) const;
    void BoxDescend(uint32_t node, double lo[2], double hi[2], const XBox& box,
                    std::vector<uint32_t>& leaves) const;
    void BoxLeaf(uint32_t leaf, const XBox& box, std::vector<uint32_t>& leaves) const;
    void RayDescend(uint32_t node, double lo[2], double hi[2], const double origin[2],
                    const double direction[2], std::vector<double>* distances,
                    std::vector<uint32_t>& leaves) const;
    void RayLeaf(uint32_t leaf, const double origin[2], const double direction[2], double distance,
                 std::vector<double>* distances, std::vector<uint32_t>& leaves) const;
};

// Box tree whose leaves keep their items in per-leaf arrays.
template <typename ItemT> class XBFTreeV : public XBFTree<ItemT>
{
public:
    std::vector<XMem<ItemT>> leafItems;

    explicit XBFTreeV(XBForest<ItemT>* owner) : XBFTree<ItemT>(owner) {}

    uint32_t GetLeafItemCount(uint32_t leaf) const override
    {
        return static_cast<uint32_t>(leafItems[leaf].GetCount());
    }
    const ItemT* GetLeafItem(uint32_t leaf, uint32_t position) const override
    {
        return &leafItems[leaf][position];
    }
    void AppendLeafItem(uint32_t leaf, const ItemT& item) override { XBFDetail::Push(leafItems[leaf], item); }
    void DropLastLeafItem(uint32_t leaf) override
    {
        XBFDetail::Grow(leafItems[leaf], leafItems[leaf].GetCount() - 1);
    }
    void ClearLeafItems(uint32_t leaf) override { leafItems[leaf].Resize(0, false); }
    void ResizeLeafItems(uint32_t leaf, uint32_t count) override { XBFDetail::Grow(leafItems[leaf], count); }
    void DestroyAllLeafItems() override { leafItems.clear(); }
    void CopyLeafItems(uint32_t fromLeaf, uint32_t toLeaf) override
    {
        if (fromLeaf == toLeaf)
            return;
        XMem<ItemT>& from = leafItems[fromLeaf];
        if (from.GetCount() != 0 && !leafItems[toLeaf].Append(from.GetData(), from.GetCount()))
            throw std::bad_alloc();
    }
    void ResizeLeafTables() override
    {
        leafItems.resize(this->leafParent.GetCount());
        if (this->forest->boxLevel >= 3)
            this->leafBoxes.resize(this->leafParent.GetCount(), XBFDetail::InvalidBox());
    }
    bool FindLeafItem(uint32_t leaf, const ItemT& item, uint32_t& position) const override
    {
        const XMem<ItemT>& l = leafItems[leaf];
        for (uint64_t i = 0; i < l.GetCount(); ++i)
            if (l[i] == item)
            {
                position = static_cast<uint32_t>(i);
                return true;
            }
        return false;
    }
    bool RemoveLeafItem(uint32_t leaf, const ItemT& item) override
    {
        XMem<ItemT>& l = leafItems[leaf];
        for (uint64_t i = l.GetCount(); i-- > 0;)
            if (l[i] == item)
            {
                // The last item fills the gap, so removal moves one item only: removing 7 from 7,
                // 8, 9 leaves 9, 8.
                l[i] = l[l.GetCount() - 1];
                DropLastLeafItem(leaf);
                return true;
            }
        return false;
    }
    bool TakeLeafItem(uint32_t leaf, const ItemT& key, ItemT& item) override
    {
        XMem<ItemT>& l = leafItems[leaf];
        for (uint64_t i = l.GetCount(); i-- > 0;)
            if (this->forest->ItemsEqual(l[i], key))
            {
                item = l[i];
                l[i] = l[l.GetCount() - 1];
                DropLastLeafItem(leaf);
                return true;
            }
        return false;
    }
    uint32_t RemoveLeafItems(uint32_t leaf, const ItemT& key) override
    {
        XMem<ItemT>& l = leafItems[leaf];
        uint32_t removed = 0;
        // Going backward matters: the item moved into place i comes from behind it and has already
        // been tested, so none is skipped.
        for (uint64_t i = l.GetCount(); i-- > 0;)
            if (this->forest->ItemsEqual(l[i], key))
            {
                l[i] = l[l.GetCount() - 1];
                DropLastLeafItem(leaf);
                ++removed;
            }
        return removed;
    }
    void SwapLeafItems(double* keys, uint32_t leaf, uint32_t i, uint32_t j) override
    {
        XMem<ItemT>& l = leafItems[leaf];
        std::swap(l[i], l[j]);
        std::swap(keys[i], keys[j]);
    }
};

// ---------------------------------------------------------------------------------------------
// Forest

template <typename ItemT> typename XBForest<ItemT>::Tree* XBForest<ItemT>::AddTree()
{
    const uint32_t capacity = trees.empty() ? leafCapacity : trees.back()->leafCapacity * 2;
    Tree* tree = new Tree(this);
    tree->leafCapacity = capacity;
    // Until the vector holds the pointer nothing else owns the tree, so a failed push_back must
    // delete it here.
    try
    {
        trees.push_back(tree);
    }
    catch (...)
    {
        delete tree;
        throw;
    }
    if (trees.size() > 1)
    {
        Tree* last = trees[trees.size() - 2];
        last->next = tree;
        tree->prev = last;
    }
    tree->Reset();
    return tree;
}

template <typename ItemT>
bool XBForest<ItemT>::Insert(const ItemT& item, XBFTree<ItemT>* first, XBFTree<ItemT>* skip)
{
    XBox box;
    if (!ItemBox(item, box))
        return false;
    if (boxLevel != 0)
        bounds.Union(box);
    // A tree is passed over when the box crosses one of its split lines on the way down or when
    // the leaf reached is full.
    for (XBFTree<ItemT>* t = first; t != nullptr; t = t->next)
    {
        if (t == skip)
            continue;
        const uint32_t leaf = t->DescendForBox(box);
        if (leaf != XBFDetail::None && t->InsertIntoLeaf(leaf, item, box))
            return true;
    }
    // Reached when the links run out, or at once when first is null, as it is for items displaced
    // from the last tree.
    Tree* tree = AddTree();
    return tree->InsertIntoLeaf(tree->root, item, box);
}

template <typename ItemT> bool XBForest<ItemT>::Remove(const ItemT& item)
{
    XBox box;
    if (!ItemBox(item, box))
        return false;
    // The leaf that holds the item has a region covering its whole box, so the box's lower corner
    // is enough to find it. If the corner lies on a split line, QueryPoint returns leaves from
    // both sides.
    const double corner[2] = {box.minX, box.minY};
    std::vector<uint32_t> leaves;
    for (Tree* t : trees)
    {
        leaves.clear();
        t->QueryPoint(corner, leaves);
        for (uint32_t leaf : leaves)
            if (t->RemoveLeafItem(leaf, item))
            {
                // The merge can retire leaf numbers still in leaves, so the loop has to end here.
                t->MergeLeaves(leaf);
                return true;
            }
    }
    return false;
}

template <typename ItemT> void XBForest<ItemT>::QueryPoint(const double point[2], LeafLists& out) const
{
    out.clear();
    // Outside the bounds out stays empty instead of holding one list per tree, so callers must go
    // by its size.
    if (boxLevel != 0 && !bounds.Contains(point))
        return;
    PrepareLists(out, trees.size());
    for (size_t i = 0; i < trees.size(); ++i)
        trees[i]->QueryPoint(point, out[i]);
}

template <typename ItemT>
void XBForest<ItemT>::QueryRay(const double origin[2], const double direction[2], LeafLists& out) const
{
    out.clear();
    if (boxLevel != 0 && !bounds.RayTest(origin, direction, nullptr))
        return;
    PrepareLists(out, trees.size());
    for (size_t i = 0; i < trees.size(); ++i)
        trees[i]->QueryRay(origin, direction, nullptr, out[i]);
}

// ---------------------------------------------------------------------------------------------
// Tree: structure

template <typename ItemT> uint32_t XBFTree<ItemT>::TakeLeaf()
{
    uint32_t leaf;
    if (freeLeaves.GetCount() != 0)
        leaf = static_cast<uint32_t>(XBFDetail::PopBack(freeLeaves));
    else
    {
        leaf = static_cast<uint32_t>(leafParent.GetCount());
        XBFDetail::Grow(leafParent, leaf + 1ull);
        ResizeLeafTables();
    }
    leafParent[leaf] = XBFDetail::None;
    return leaf;
}

template <typename ItemT> uint32_t XBFTree<ItemT>::TakeNode()
{
    if (freeNodes.GetCount() != 0)
        return static_cast<uint32_t>(XBFDetail::PopBack(freeNodes));
    const uint64_t node = nodeParent.GetCount();
    XBFDetail::Grow(nodeParent, node + 1);
    XBFDetail::Grow(lowChild, node + 1);
    XBFDetail::Grow(highChild, node + 1);
    XBFDetail::Grow(nodeFlags, node + 1);
    XBFDetail::Grow(nodeHeight, node + 1);
    XBFDetail::Grow(splitValue, node + 1);
    return static_cast<uint32_t>(node);
}

template <typename ItemT> void XBFTree<ItemT>::Reset()
{
    leafParent.Resize(0, false);
    freeLeaves.Resize(0, false);
    leafBoxes.clear();
    nodeParent.Resize(0, false);
    freeNodes.Resize(0, false);
    lowChild.Resize(0, false);
    highChild.Resize(0, false);
    nodeFlags.Resize(0, false);
    nodeHeight.Resize(0, false);
    splitValue.Resize(0, false);
    DestroyAllLeafItems();
    root = 0;
    rootIsLeaf = 1;
    bounds = XBFDetail::InvalidBox();
    const uint32_t leaf = TakeLeaf();
    root = leaf;
    ResizeLeafTables();
    if (forest->boxLevel >= 3)
        leafBoxes[leaf] = XBFDetail::InvalidBox();
}

template <typename ItemT>
void XBFTree<ItemT>::ReplaceChild(uint32_t parent, uint32_t oldChild, bool oldIsLeaf, uint32_t newChild,
                                  bool newIsLeaf)
{
    using namespace XBFDetail;
    if (parent == None)
    {
        root = newChild;
        rootIsLeaf = newIsLeaf ? 1 : 0;
        return;
    }
    // Leaf 3 and node 3 can both be children of one parent, so the number alone is not enough and
    // the leaf bit is compared too. Anything that is not the low child is taken to be the high
    // one, so oldChild must really hang below parent.
    const bool lowMatches =
        lowChild[parent] == oldChild && ((nodeFlags[parent] & LowIsLeaf) != 0) == oldIsLeaf;
    if (lowMatches)
    {
        lowChild[parent] = newChild;
        nodeFlags[parent] = static_cast<uint8_t>(newIsLeaf ? (nodeFlags[parent] | LowIsLeaf)
                                                           : (nodeFlags[parent] & ~LowIsLeaf));
    }
    else
    {
        highChild[parent] = newChild;
        nodeFlags[parent] = static_cast<uint8_t>(newIsLeaf ? (nodeFlags[parent] | HighIsLeaf)
                                                           : (nodeFlags[parent] & ~HighIsLeaf));
    }
}

template <typename ItemT> uint32_t XBFTree<ItemT>::DescendForBox(const XBox& box) const
{
    using namespace XBFDetail;
    if (rootIsLeaf)
        return root;
    uint32_t node = root;
    for (;;)
    {
        const int axis = nodeFlags[node] & AxisMask;
        const double v = splitValue[node];
        bool high;
        // Touching the line does not count as crossing. With v = 3, a box from 3 to 5 goes high,
        // one from 1 to 3 goes low, and one from 2 to 4 gives None.
        if (v <= box.Min(axis))
            high = true;
        else if (v >= box.Max(axis))
            high = false;
        else
            return None;
        const uint8_t leafBit = high ? HighIsLeaf : LowIsLeaf;
        const uint32_t child = high ? highChild[node] : lowChild[node];
        if ((nodeFlags[node] & leafBit) != 0)
            return child;
        node = child;
    }
}

template <typename ItemT>
bool XBFTree<ItemT>::InsertIntoLeaf(uint32_t leaf, const ItemT& item, const XBox& box)
{
    const uint32_t n = GetLeafItemCount(leaf);
    const uint32_t c = leafCapacity;
    // A leaf can stay full when TreatFullLeaf finds nothing to separate; refusing here sends the
    // item on to the next tree.
    if (n >= c)
        return false;
    AppendLeafItem(leaf, item);
    const uint32_t level = forest->boxLevel;
    if (level >= 2)
        bounds.Union(box);
    if (level >= 3)
        leafBoxes[leaf].Union(box);
    // Treated as soon as the last place is taken, and after the boxes have grown. The item may
    // have moved to another tree by the time true is returned.
    if (n + 1 == c)
        TreatFullLeaf(leaf);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tree: full leaf, split and overflow

template <typename ItemT> void XBFTree<ItemT>::TreatFullLeaf(uint32_t leaf)
{
    using namespace XBFDetail;
    const uint32_t n = GetLeafItemCount(leaf);
    const uint32_t c = leafCapacity;
    if (n == 0 || c == 0)
        return;
    std::vector<double> mins[2], maxs[2];
    for (int a = 0; a < 2; ++a)
    {
        mins[a].resize(n);
        maxs[a].resize(n);
    }
    XBox u = InvalidBox();
    double sumExtent[2] = {0.0, 0.0};
    double sumCentre[2] = {0.0, 0.0};
    for (uint32_t i = 0; i < n; ++i)
    {
        XBox b;
        if (!forest->ItemBox(*GetLeafItem(leaf, i), b))
            b = InvalidBox();
        for (int a = 0; a < 2; ++a)
        {
            mins[a][i] = b.Min(a);
            maxs[a][i] = b.Max(a);
            sumExtent[a] += b.Max(a) - b.Min(a);
            sumCentre[a] += (b.Min(a) + b.Max(a)) / 2.0;
        }
        u.Union(b);
    }
    if (forest->boxLevel >= 3)
        leafBoxes[leaf] = u;

    double rel[2], mean[2], extent[2], unscaled[2];
    for (int a = 0; a < 2; ++a)
    {
        double lo = u.Min(a);
        double hi = u.Max(a);
        unscaled[a] = hi - lo;
        if (std::fabs(unscaled[a]) > Tiny)
        {
            // Average item width as a share of the extent. With 128 items whose widths add up to
            // 64 over an extent of 10, this is 64 / 10 / 128 = 0.05.
            rel[a] = sumExtent[a] / unscaled[a] / c;
            mean[a] = sumCentre[a] / c;
            const double scale = a == 0 ? forest->scaleX : forest->scaleY;
            lo *= scale;
            hi *= scale;
        }
        else
        {
            rel[a] = sumExtent[a];
            mean[a] = sumCentre[a];
        }
        extent[a] = std::fabs(hi - lo);
    }

    int axis = 0;
    if (!(extent[0] == 0.0 && extent[1] == 0.0))
    {
        const double eMax = std::max(extent[0], extent[1]);
        double score[2];
        // Narrow items count most: the first term falls from 10 at rel 0 to 0 at rel 1, and the
        // extent adds at most 1. With rel 0.1 and extent 10 on x the score is about 7.2 + 1 = 8.2;
        // with rel 0.05 and extent 2 on y it is about 8.4 + 0.2 = 8.6, so y wins although it is
        // shorter.
        for (int a = 0; a < 2; ++a)
            score[a] = (1.0 - std::log10(9.0 * rel[a] + 1.0)) * 10.0 + extent[a] / eMax;
        axis = score[1] > score[0] ? 1 : 0;
    }
    // Items that cannot be separated (all at one place, or spread on a degenerate axis) stay
    // together; the leaf stays full and later items go to another tree.
    if (!(extent[axis] > Tiny))
        return;

    const double r = rel[axis];
    if (r < 0.05)
    {
        SplitLeaf(leaf, axis, mean[axis], unscaled[axis]);
        return;
    }
    if (r >= 0.05 && r < 0.2)
    {
        std::vector<double>& lo = mins[axis];
        std::vector<double>& hi = maxs[axis];
        std::sort(lo.begin(), lo.end());
        std::sort(hi.begin(), hi.end());
        // Sweep over the sorted ends: right counts boxes not yet begun, left those finished and
        // open those in between, which a cut at the current coordinate would displace. The three
        // add up to n.
        int64_t right = n, left = 0, open = 0;
        // Above any cost that can occur: the difference is at most c and 4 * open stays below c,
        // so the first acceptable line is taken.
        int64_t best = 10 * static_cast<int64_t>(c);
        const int64_t eighth = c / 8, quarter = c / 4;
        bool found = false;
        double value = 0.0;
        size_t i = 0, j = 0;
        while (i < n || j < n)
        {
            double coordinate;
            if (i < n && (j >= n || lo[i] <= hi[j]))
            {
                coordinate = lo[i++];
                --right;
                ++open;
            }
            else
            {
                coordinate = hi[j++];
                ++left;
                --open;
            }
            // right only falls, so once too few boxes remain beyond the line no later coordinate
            // can serve. With c = 128 the limit is 16.
            if (right <= eighth)
                break;
            if (left > eighth && open < quarter)
            {
                // Uneven halves cost one per item and crossing items four each. Left 50, right 60,
                // open 18 costs 10 + 72 = 82; left 70, right 48, open 10 costs 22 + 40 = 62 and is
                // preferred. On a tie the later coordinate wins.
                const int64_t cost = (left > right ? left - right : right - left) + 4 * open;
                if (cost <= best)
                {
                    best = cost;
                    value = coordinate;
                    found = true;
                }
            }
        }
        if (found)
        {
            SplitLeaf(leaf, axis, value, unscaled[axis]);
            return;
        }
    }
    OverflowLeaf(leaf, axis, unscaled[axis]);
}

template <typename ItemT>
void XBFTree<ItemT>::SplitLeaf(uint32_t leaf, int axis, double value, double unscaledExtent)
{
    using namespace XBFDetail;
    const uint32_t level = forest->boxLevel;
    // The new node takes over the leaf's place below the parent. The old leaf's number is freed
    // only after its items have been moved out, so TakeLeaf cannot hand it out as low or high.
    const uint32_t node = TakeNode();
    const uint32_t parent = leafParent[leaf];
    nodeParent[node] = parent;
    ReplaceChild(parent, leaf, true, node, false);

    const uint32_t low = TakeLeaf();
    const uint32_t high = TakeLeaf();
    leafParent[low] = node;
    leafParent[high] = node;
    lowChild[node] = low;
    highChild[node] = high;
    nodeFlags[node] = static_cast<uint8_t>(axis | LowIsLeaf | HighIsLeaf);
    splitValue[node] = value;
    nodeHeight[node] = 1;
    if (level >= 3)
    {
        leafBoxes[low] = EmptyBox();
        leafBoxes[high] = EmptyBox();
    }

    struct Moved
    {
        ItemT item;
        bool small;
    };
    std::vector<Moved> moved;
    const uint32_t n = GetLeafItemCount(leaf);
    for (uint32_t i = 0; i < n; ++i)
    {
        const ItemT item = *GetLeafItem(leaf, i);
        XBox b;
        if (!forest->ItemBox(item, b))
            continue;
        uint32_t target;
        // Same order of tests as in DescendForBox, so a box of no width lying on the line goes
        // high in both.
        if (b.Min(axis) >= value)
            target = high;
        else if (b.Max(axis) <= value)
            target = low;
        else
        {
            // Share of the old leaf's extent: over an extent of 50, a width of 2 gives 0.04 and is
            // small, a width of 3 gives 0.06 and is not.
            const double ratio = (b.Max(axis) - b.Min(axis)) / std::fabs(unscaledExtent);
            moved.push_back({item, ratio < 0.05});
            continue;
        }
        AppendLeafItem(target, item);
        if (level >= 3)
            leafBoxes[target].Union(b);
    }
    if (level >= 3)
    {
        if (GetLeafItemCount(low) == 0)
            leafBoxes[low] = InvalidBox();
        if (GetLeafItemCount(high) == 0)
            leafBoxes[high] = InvalidBox();
    }
    ClearLeafItems(leaf);
    Push(freeLeaves, static_cast<uint64_t>(leaf));
    if (parent != None)
        Rebalance(parent);

    // Items crossing the split go on through the forest once this tree is whole again, so that
    // a split in another tree triggered by them finds consistent structure everywhere.
    XBFTree* firstTree = forest->trees.empty() ? nullptr : forest->trees.front();
    for (const Moved& m : moved)
    {
        // Small items may go back to the earliest trees, with this tree passed over; wide ones go
        // to later trees only. In the last tree next is null, which makes Insert append a tree.
        if (m.small)
            forest->Insert(m.item, firstTree == this ? next : firstTree, this);
        else
            forest->Insert(m.item, next, nullptr);
    }
}

template <typename ItemT> void XBFTree<ItemT>::OverflowLeaf(uint32_t leaf, int axis, double unscaledExtent)
{
    using namespace XBFDetail;
    const uint32_t n = GetLeafItemCount(leaf);
    std::vector<double> keys(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        XBox b;
        double key = 0.0;
        if (forest->ItemBox(*GetLeafItem(leaf, i), b) && unscaledExtent > 0.0)
            key = (b.Max(axis) - b.Min(axis)) / unscaledExtent;
        // An undefined key sorts last, so the ordering stays a strict weak order.
        if (std::isnan(key))
            key = std::numeric_limits<double>::infinity();
        keys[i] = key;
    }
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    std::vector<ItemT> sorted(n);
    for (uint32_t i = 0; i < n; ++i)
        sorted[i] = *GetLeafItem(leaf, order[i]);

    // Three quarters of the capacity stay, so of 128 items 96 remain and 32 leave. The product is
    // formed in 64 bits so that it cannot overflow.
    const uint32_t keep = std::min<uint32_t>(n, (3 * static_cast<uint64_t>(leafCapacity)) / 4);
    ResizeLeafItems(leaf, 0);
    for (uint32_t i = 0; i < keep; ++i)
        AppendLeafItem(leaf, sorted[i]);
    // At level 3 the box keeps covering the evicted items too; level 4 pays for reading the boxes
    // again to make it tight.
    if (forest->boxLevel == 4)
    {
        XBox u = InvalidBox();
        for (uint32_t i = 0; i < keep; ++i)
        {
            XBox b;
            if (forest->ItemBox(sorted[i], b))
                u.Union(b);
        }
        leafBoxes[leaf] = u;
    }
    // The leaf has to be finished before this: an insertion into a later tree can split a leaf
    // there and send small items back through the earlier trees, this one included.
    for (uint32_t i = keep; i < n; ++i)
        forest->Insert(sorted[i], next, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Tree: rebalancing and merging

template <typename ItemT> uint32_t XBFTree<ItemT>::ChildHeight(uint32_t node, bool high) const
{
    using namespace XBFDetail;
    if ((nodeFlags[node] & (high ? HighIsLeaf : LowIsLeaf)) != 0)
        return 0;
    return nodeHeight[high ? highChild[node] : lowChild[node]];
}

template <typename ItemT> void XBFTree<ItemT>::UpdateHeight(uint32_t node)
{
    // Heights saturate in their byte; they only steer rotations.
    const uint32_t h = 1 + std::max(ChildHeight(node, false), ChildHeight(node, true));
    nodeHeight[node] = static_cast<uint8_t>(std::min<uint32_t>(h, 255));
}

template <typename ItemT> void XBFTree<ItemT>::Rebalance(uint32_t node)
{
    using namespace XBFDetail;
    while (node != None)
    {
        const uint32_t hl = ChildHeight(node, false);
        const uint32_t hh = ChildHeight(node, true);
        UpdateHeight(node);
        const uint32_t parent = nodeParent[node];
        // Balanced nodes need no rotation, but the walk goes on because their own height may have
        // changed.
        if ((hl > hh ? hl - hh : hh - hl) <= 1)
        {
            node = parent;
            continue;
        }
        const bool lowTaller = hl > hh;
        const uint32_t c = lowTaller ? lowChild[node] : highChild[node];
        // Rotating keeps the leaf regions only if both nodes split on the same axis. Take node at
        // x = 8 with low child c at x = 3: the parts below 3, from 3 to 8 and above 8 are the same
        // with c on top and node as its high child.
        if ((nodeFlags[c] & AxisMask) != (nodeFlags[node] & AxisMask))
        {
            node = parent;
            continue;
        }
        // Rotation: to the right when the low side is taller, else to the left. The subtree of c
        // on the inner side moves across to node.
        const uint8_t innerBitOfC = lowTaller ? HighIsLeaf : LowIsLeaf;
        const uint32_t inner = lowTaller ? highChild[c] : lowChild[c];
        const bool innerIsLeaf = (nodeFlags[c] & innerBitOfC) != 0;

        const uint8_t nodeSideBit = lowTaller ? LowIsLeaf : HighIsLeaf;
        if (lowTaller)
            lowChild[node] = inner;
        else
            highChild[node] = inner;
        nodeFlags[node] = static_cast<uint8_t>(innerIsLeaf ? (nodeFlags[node] | nodeSideBit)
                                                           : (nodeFlags[node] & ~nodeSideBit));
        if (innerIsLeaf)
            leafParent[inner] = node;
        else
            nodeParent[inner] = node;

        if (lowTaller)
            highChild[c] = node;
        else
            lowChild[c] = node;
        nodeFlags[c] = static_cast<uint8_t>(nodeFlags[c] & ~innerBitOfC);
        nodeParent[c] = parent;
        nodeParent[node] = c;
        ReplaceChild(parent, node, false, c, false);

        // node comes first, since it is now a child of c and c's height depends on it.
        UpdateHeight(node);
        UpdateHeight(c);

        const uint8_t otherBit = lowTaller ? HighIsLeaf : LowIsLeaf;
        // The rotation can bring two leaves together under node. When they merge, MergeLeaves
        // carries on the walk upward itself, so this one ends.
        if (innerIsLeaf && (nodeFlags[node] & otherBit) != 0)
        {
            if (MergeLeaves(inner))
                return;
        }
        node = nodeParent[c];
    }
}

template <typename ItemT> bool XBFTree<ItemT>::MergeLeaves(uint32_t leaf)
{
    using namespace XBFDetail;
    const uint32_t node = leafParent[leaf];
    if (node == None)
        return false;
    if ((nodeFlags[node] & (LowIsLeaf | HighIsLeaf)) != (LowIsLeaf | HighIsLeaf))
        return false;
    const uint32_t low = lowChild[node];
    const uint32_t high = highChild[node];
    const uint32_t c = GetLeafItemCount(low);
    const uint32_t d = GetLeafItemCount(high);
    const uint32_t grand = nodeParent[node];
    const bool boxes = forest->boxLevel >= 3;

    if (forest->mergeLeaves != 0 && leafCapacity > 3)
    {
        // With capacity 128 a pair merges at 64 items or fewer, which leaves the merged leaf at
        // least half empty and so not about to split again.
        if (static_cast<uint64_t>(c) + d > leafCapacity / 2)
            return false;
        const uint32_t larger = c >= d ? low : high;
        const uint32_t smaller = c >= d ? high : low;
        CopyLeafItems(smaller, larger);
        leafParent[larger] = grand;
        ReplaceChild(grand, node, false, larger, true);
        if (boxes)
            leafBoxes[larger].Union(leafBoxes[smaller]);
        Push(freeNodes, static_cast<uint64_t>(node));
        ClearLeafItems(smaller);
        Push(freeLeaves, static_cast<uint64_t>(smaller));
        // The merged leaf may now stand beside another leaf, so the merge is tried again one level
        // up. Heights are rebalanced from grand only when that fails, as a successful merge has
        // already done its own.
        if (!MergeLeaves(larger) && grand != None)
            Rebalance(grand);
        return true;
    }
    if (c != 0 || d != 0)
        return false;
    ClearLeafItems(low);
    ClearLeafItems(high);
    Push(freeLeaves, static_cast<uint64_t>(low));
    Push(freeLeaves, static_cast<uint64_t>(high));
    const uint32_t fresh = TakeLeaf();
    leafParent[fresh] = grand;
    if (boxes)
        leafBoxes[fresh] = InvalidBox();
    ReplaceChild(grand, node, false, fresh, true);
    Push(freeNodes, static_cast<uint64_t>(node));
    if (!MergeLeaves(fresh) && grand != None)
        Rebalance(grand);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tree: queries

template <typename ItemT>
void XBFTree<ItemT>::PointDescend(uint32_t index, bool isLeaf, const double point[2],
                                  std::vector<uint32_t>& leaves) const
{
    using namespace XBFDetail;
    // Loops down one side; recursion is needed only where the point lies on a split line, and then
    // the low side's leaves come first.
    while (!isLeaf)
    {
        const int axis = nodeFlags[index] & AxisMask;
        const double v = splitValue[index];
        const double p = point[axis];
        if (p == v)
        {
            // On the split line: items on either side may hold the point.
            PointDescend(lowChild[index], (nodeFlags[index] & LowIsLeaf) != 0, point, leaves);
            isLeaf = (nodeFlags[index] & HighIsLeaf) != 0;
            index = highChild[index];
        }
        else if (p > v)
        {
            isLeaf = (nodeFlags[index] & HighIsLeaf) != 0;
            index = highChild[index];
        }
        else if (p < v)
        {
            isLeaf = (nodeFlags[index] & LowIsLeaf) != 0;
            index = lowChild[index];
        }
        else
            return; // undefined coordinate
    }
    // Empty leaves are reported here when no leaf boxes are kept, unlike in BoxLeaf and RayLeaf.
    if (forest->boxLevel >= 3 && !leafBoxes[index].Contains(point))
        return;
    leaves.push_back(index);
}

template <typename ItemT>
void XBFTree<ItemT>::QueryPoint(const double point[2], std::vector<uint32_t>& leaves) const
{
    if (forest->boxLevel > 1 && !bounds.Contains(point))
        return;
    PointDescend(root, rootIsLeaf != 0, point, leaves);
}

template <typename ItemT>
void XBFTree<ItemT>::BoxLeaf(uint32_t leaf, const XBox& box, std::vector<uint32_t>& leaves) const
{
    if (GetLeafItemCount(leaf) == 0)
        return;
    if (forest->boxLevel >= 3 && !leafBoxes[leaf].Intersects(box))
        return;
    leaves.push_back(leaf);
}

template <typename ItemT>
void XBFTree<ItemT>::BoxDescend(uint32_t node, double lo[2], double hi[2], const XBox& box,
                                std::vector<uint32_t>& leaves) const
{
    using namespace XBFDetail;
    const int axis = nodeFlags[node] & AxisMask;
    const double v = splitValue[node];
    const double qlo[2] = {box.minX, box.minY};
    const double qhi[2] = {box.maxX, box.maxY};
    for (int side = 0; side < 2; ++side)
    {
        // lo and hi describe the region of the current node and are shared with the recursion, so
        // the changed limit is put back after each side.
        const double saveLo = lo[axis], saveHi = hi[axis];
        if (side == 0)
            hi[axis] = v;
        else
            lo[axis] = v;
        // Strict comparisons pass over a part that the box only touches: a box from 2 to 5 cut at
        // 5 visits the low side alone.
        const bool overlaps = qlo[0] < hi[0] && qhi[0] > lo[0] && qlo[1] < hi[1] && qhi[1] > lo[1];
        if (overlaps)
        {
            const uint32_t child = side == 0 ? lowChild[node] : highChild[node];
            if ((nodeFlags[node] & (side == 0 ? LowIsLeaf : HighIsLeaf)) != 0)
                BoxLeaf(child, box, leaves);
            else
                BoxDescend(child, lo, hi, box, leaves);
        }
        lo[axis] = saveLo;
        hi[axis] = saveHi;
    }
}

template <typename ItemT> void XBFTree<ItemT>::QueryBox(const XBox& box, std::vector<uint32_t>& leaves) const
{
    if (forest->boxLevel > 1 && !bounds.Intersects(box))
        return;
    if (rootIsLeaf)
    {
        BoxLeaf(root, box, leaves);
        return;
    }
    const double inf = std::numeric_limits<double>::infinity();
    double lo[2] = {-inf, -inf};
    double hi[2] = {inf, inf};
    BoxDescend(root, lo, hi, box, leaves);
}

template <typename ItemT>
void XBFTree<ItemT>::RayLeaf(uint32_t leaf, const double origin[2], const double direction[2],
                             double distance, std::vector<double>* distances,
                             std::vector<uint32_t>& leaves) const
{
    if (GetLeafItemCount(leaf) == 0)
        return;
    if (forest->boxLevel >= 3 && !leafBoxes[leaf].RayTest(origin, direction, &distance))
        return;
    leaves.push_back(leaf);
    if (distances != nullptr)
        distances->push_back(distance);
}

template <typename ItemT>
void XBFTree<ItemT>::RayDescend(uint32_t node, double lo[2], double hi[2], const double origin[2],
                                const double direction[2], std::vector<double>* distances,
                                std::vector<uint32_t>& leaves) const
{
    using namespace XBFDetail;
    const int axis = nodeFlags[node] & AxisMask;
    const double v = splitValue[node];

    // Each side gets its own copy of the limits, as both are needed to compare their distances
    // before either is visited.
    double lowLo[2] = {lo[0], lo[1]}, lowHi[2] = {hi[0], hi[1]};
    double highLo[2] = {lo[0], lo[1]}, highHi[2] = {hi[0], hi[1]};
    lowHi[axis] = v;
    highLo[axis] = v;

    double lowNear = 0.0, highNear = 0.0;
    const bool lowHit = RayHitsRegion(lowLo, lowHi, origin, direction, &lowNear);
    // A ray that misses the low part must cross the high part, because a node is entered only when
    // the ray meets its region, so the second test is left out.
    bool highHit = true;
    bool lowFirst = true;
    if (lowHit)
    {
        highHit = RayHitsRegion(highLo, highHi, origin, direction, &highNear);
        // The side met first is visited first; on equal distances that is the low side.
        if (highHit && highNear < lowNear)
            lowFirst = false;
    }
    for (int k = 0; k < 2; ++k)
    {
        const bool low = (k == 0) == lowFirst;
        if (low ? !lowHit : !highHit)
            continue;
        const uint32_t child = low ? lowChild[node] : highChild[node];
        const bool isLeaf = (nodeFlags[node] & (low ? LowIsLeaf : HighIsLeaf)) != 0;
        if (isLeaf)
            RayLeaf(child, origin, direction, low ? lowNear : highNear, distances, leaves);
        else
            RayDescend(child, low ? lowLo : highLo, low ? lowHi : highHi, origin, direction, distances,
                       leaves);
    }
}

template <typename ItemT>
void XBFTree<ItemT>::QueryRay(const double origin[2], const double direction[2],
                              std::vector<double>* distances, std::vector<uint32_t>& leaves) const
{
    if (forest->boxLevel >= 2 && !bounds.RayTest(origin, direction, nullptr))
        return;
    if (rootIsLeaf)
    {
        RayLeaf(root, origin, direction, 0.0, distances, leaves);
        return;
    }
    const double inf = std::numeric_limits<double>::infinity();
    double lo[2] = {-inf, -inf};
    double hi[2] = {inf, inf};
    RayDescend(root, lo, hi, origin, direction, distances, leaves);
}

// Stops each including file from instantiating these itself; the definitions come from the
// explicit instantiation in XBForest.cpp. Other item types are instantiated where they are used.
extern template class XBForest<uint64_t>;
extern template class XBFTree<uint64_t>;
extern template class XBFTreeV<uint64_t>;

} // namespace VORT::Container
