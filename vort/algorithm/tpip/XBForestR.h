#pragma once

#include "vort/algorithm/tpip/XBForest.h"

#include <cstdint>
#include <vector>

namespace VORT::Algorithm::tpip
{

// Forest whose item i is the rectangle i of its own list. The owner sizes the list and writes
// the boxes before inserting their indices.
class XBForestR : public Container::XBForest<uint64_t>
{
public:
    std::vector<Container::XBox> rects;

    void Clear() override
    {
        Container::XBForest<uint64_t>::Clear();
        rects.clear();
    }
    bool ItemBox(const uint64_t& item, Container::XBox& box) const override
    {
        box = rects[item];
        return true;
    }
};

// Forest whose item i is the rectangle offset + i of a list owned elsewhere (the edges of one
// polygon inside the list of all edges).
class XBForestRI : public Container::XBForest<uint64_t>
{
public:
    XBForestRI(const std::vector<Container::XBox>& referenced, int64_t indexOffset)
        : rects(&referenced), offset(indexOffset)
    {
    }

    const std::vector<Container::XBox>* rects;
    int64_t offset;

    bool ItemBox(const uint64_t& item, Container::XBox& box) const override
    {
        box = (*rects)[static_cast<uint64_t>(offset) + item];
        return true;
    }
};

} // namespace VORT::Algorithm::tpip
