#include "processing/viewshed/ViewshedHorizon.h"

#include <algorithm>
#include <cmath>

namespace Viewshed
{
namespace
{
using CPiece = CHorizon::CPiece;

// The last piece ends beyond every direction, so that some piece holds any u up to 1.
constexpr double kHorizonBeyond = 2.0;

// Appends the line p + q u up to hi, lengthening the last piece when it is the same line.
inline void HorizonAppend(std::vector<CPiece>& r, double hi, double p, double q)
{
    if (!r.empty() && r.back().p == p && r.back().q == q)
    {
        r.back().hi = hi;
        return;
    }
    r.push_back({hi, p, q});
}

inline double HorizonEnd(const std::vector<CPiece>& r)
{
    return r.empty() ? 0.0 : r.back().hi;
}

// Appends the larger of two lines on [lo, hi] (r ends at lo): one piece, or two where they cross.
inline void HorizonAppendLarger(std::vector<CPiece>& r, double lo, double hi, double p1, double q1, double p2,
                                double q2)
{
    const double a0 = p1 + q1 * lo, a1 = p1 + q1 * hi, b0 = p2 + q2 * lo, b1 = p2 + q2 * hi;
    if (a0 >= b0 && a1 >= b1)
        return HorizonAppend(r, hi, p1, q1);
    if (b0 >= a0 && b1 >= a1)
        return HorizonAppend(r, hi, p2, q2);
    const double u = (p2 - p1) / (q1 - q2);
    if (!(u > lo && u < hi))
    {
        // They meet at an end (as far as rounding tells): the larger inside holds all of it.
        const double mid = 0.5 * (lo + hi);
        return p1 + q1 * mid >= p2 + q2 * mid ? HorizonAppend(r, hi, p1, q1) : HorizonAppend(r, hi, p2, q2);
    }
    if (a0 > b0)
    {
        HorizonAppend(r, u, p1, q1);
        HorizonAppend(r, hi, p2, q2);
    }
    else
    {
        HorizonAppend(r, u, p2, q2);
        HorizonAppend(r, hi, p1, q1);
    }
}
} // namespace

void CHorizon::Reset()
{
    pieces.assign(1, CPiece{kHorizonBeyond, kNoGround, 0});
}

void CHorizon::CopyUpTo(double u, size_t& i)
{
    while (pieces[i].hi <= u)
    {
        HorizonAppend(next, pieces[i].hi, pieces[i].p, pieces[i].q);
        ++i;
    }
}

void CHorizon::Add(const CStep& s)
{
    next.clear();
    size_t i = 0;
    const int64_t n = s.n;
    const double inverse = 1.0 / static_cast<double>(n);
    const int64_t first = std::min({s.slot0, s.line0, s.centre0});
    const int64_t last = std::max({s.slot1 - 1, s.line1, s.centre1});
    for (int64_t k = first; k <= last; ++k)
    {
        const bool slotOwned = k >= s.slot0 && k < s.slot1;
        const bool lineOwned = k >= s.line0 && k <= s.line1 && n >= 2 && k >= 1 && k <= n - 1;
        const bool centreOwned = k >= s.centre0 && k <= s.centre1;
        if (slotOwned)
        {
            // Most pieces of ground lie wholly below the horizon (hidden) or their main line wholly
            // above it (seen): both are told from the ends of the horizon's pieces over the slot,
            // whose directions need not be exact here.
            const double wa = s.w[k], wb = s.w[k + 1], wl = lineOwned ? s.wBefore[k] : wa;
            if (!std::isnan(wa) && !std::isnan(wb) && !std::isnan(wl))
            {
                const double highest = std::max({wa, wb, wl});
                const double ua = static_cast<double>(k) * inverse, ub = static_cast<double>(k + 1) * inverse;
                while (pieces[i].hi < ua)
                {
                    HorizonAppend(next, pieces[i].hi, pieces[i].p, pieces[i].q);
                    ++i;
                }
                const CPiece& e = pieces[i];
                if (e.hi >= ub)
                {
                    // One piece of the horizon over the whole slot (the common case).
                    const double ea = e.p + e.q * ua, eb = e.p + e.q * ub;
                    if (highest <= std::min(ea, eb))
                        continue; // hidden: the horizon stays
                    const double d = s.z[k + 1] - s.z[k];
                    const double p = (s.z[k] - s.eye - static_cast<double>(k) * d) * inverse;
                    if (p + d * ua >= ea && p + d * ub >= eb)
                    {
                        CoverSlot(s, k, lineOwned, i);
                        continue;
                    }
                }
                else
                {
                    double lowest = e.p + e.q * ua;
                    for (size_t j = i;; ++j)
                    {
                        const CPiece& f = pieces[j];
                        const double to = std::min(f.hi, ub);
                        lowest =
                            std::min({lowest, f.p + f.q * (j == i ? ua : pieces[j - 1].hi), f.p + f.q * to});
                        if (f.hi >= ub)
                            break;
                    }
                    if (highest <= lowest)
                        continue;
                    const double d = s.z[k + 1] - s.z[k];
                    const double p = (s.z[k] - s.eye - static_cast<double>(k) * d) * inverse;
                    bool above = true;
                    for (size_t j = i; above; ++j)
                    {
                        const CPiece& f = pieces[j];
                        const double from = j == i ? ua : pieces[j - 1].hi, to = std::min(f.hi, ub);
                        above = p + d * from >= f.p + f.q * from && p + d * to >= f.p + f.q * to;
                        if (f.hi >= ub)
                            break;
                    }
                    if (above)
                    {
                        CoverSlot(s, k, lineOwned, i);
                        continue;
                    }
                }
            }
        }
        MergeSlot(s, k, slotOwned, lineOwned, centreOwned, i);
    }
    for (; i < pieces.size(); ++i)
        HorizonAppend(next, pieces[i].hi, pieces[i].p, pieces[i].q);
    pieces.swap(next);
}

void CHorizon::CoverSlot(const CStep& s, int64_t k, bool lineOwned, size_t& i)
{
    const double dn = static_cast<double>(s.n);
    const double a = static_cast<double>(k) / dn, b = static_cast<double>(k + 1) / dn;
    CopyUpTo(a, i);
    if (a > HorizonEnd(next))
        HorizonAppend(next, a, pieces[i].p, pieces[i].q);
    const double d = s.z[k + 1] - s.z[k];
    const double p = (s.z[k] - s.eye - static_cast<double>(k) * d) / dn;
    double lo = a;
    if (lineOwned)
    {
        const double dl = s.z[k] - s.zBefore[k];
        const double c = static_cast<double>(k) / (dn - 1);
        HorizonAppendLarger(next, a, c, p, d, dl,
                            (s.zBefore[k] - (dn - 1) * dl - s.eye) / static_cast<double>(k));
        lo = c;
    }
    if (b > lo)
        HorizonAppend(next, b, p, d);
    // The horizon's pieces under it are gone, up to the one that ends at b (not a centre at b).
    while (pieces[i].hi < b)
        ++i;
    if (pieces[i].hi == b)
        ++i;
}

void CHorizon::MergeSlot(const CStep& s, int64_t k, bool slotOwned, bool lineOwned, bool centreOwned,
                         size_t& i)
{
    const double dn = static_cast<double>(s.n);
    const double a = static_cast<double>(k) / dn;
    const bool valid = !std::isnan(s.w[k]);
    const bool main = slotOwned && valid && !std::isnan(s.w[k + 1]);
    const bool across = lineOwned && valid && !std::isnan(s.wBefore[k]);
    // A centre that no piece of line holds (its neighbours have no value) is a ground of its own,
    // met by the single direction through it.
    bool centre = centreOwned && valid && !main && !across;
    if (centre)
    {
        const bool left = k >= 1 && k - 1 >= s.slot0 && k - 1 < s.slot1 && !std::isnan(s.w[k - 1]);
        // The across line on to main line n + 1 holds the centre from the step after next: too
        // late for the diagonal (k = n), whose next cell is judged at the next step.
        const bool onward = s.zAfter && k >= 1 && k < s.n && !std::isnan(s.zAfter[k]);
        centre = !left && !onward;
    }
    if (!main && !across && !centre)
        return;
    slot.clear();
    if (centre)
        slot.push_back({a, s.w[k], 0});
    double lo = a;
    const double d = main ? s.z[k + 1] - s.z[k] : 0;
    const double p = main ? (s.z[k] - s.eye - static_cast<double>(k) * d) / dn : 0;
    if (across)
    {
        const double dl = s.z[k] - s.zBefore[k];
        const double ql = (s.zBefore[k] - (dn - 1) * dl - s.eye) / static_cast<double>(k);
        const double c = static_cast<double>(k) / (dn - 1);
        if (main)
            HorizonAppendLarger(slot, a, c, p, d, dl, ql);
        else
            HorizonAppend(slot, c, dl, ql);
        lo = c;
    }
    if (main)
    {
        const double b = static_cast<double>(k + 1) / dn;
        if (b > lo)
            HorizonAppend(slot, b, p, d);
    }

    CopyUpTo(a, i);
    if (a > HorizonEnd(next))
        HorizonAppend(next, a, pieces[i].p, pieces[i].q);
    double x = a;
    for (size_t j = 0; j < slot.size();)
    {
        const CPiece& e = pieces[i];
        const CPiece& c = slot[j];
        const double hi = std::min(e.hi, c.hi);
        if (hi == x)
        {
            // A piece of a single direction (in either): kept where it rises above the other.
            const bool ez = e.hi == x, cz = c.hi == x;
            const double ve = e.p + e.q * x, vc = c.p + c.q * x;
            const double point = ez && cz ? std::max(ve, vc) : ez ? ve : vc;
            const double other = ez && cz ? kNoGround : ez ? vc : ve;
            if (point > other)
                next.push_back({x, point, 0});
        }
        else
            HorizonAppendLarger(next, x, hi, e.p, e.q, c.p, c.q);
        if (c.hi == hi)
            ++j;
        if (e.hi == hi)
            ++i;
        x = hi;
    }
}

void CHorizon::Cut(double at, double top, std::vector<CPiece>* out)
{
    size_t s = pieces.size();
    while (s > 0 && pieces[s - 1].hi > at)
        --s;
    // Pieces [s, end) reach above `at`.
    if (out)
        for (size_t j = pieces.size(); j-- > s;)
        {
            const double lo = j > 0 ? pieces[j - 1].hi : 0.0;
            if (lo < top || pieces[j].hi == top)
                out->push_back({std::min(pieces[j].hi, top), pieces[j].p, pieces[j].q});
        }
    if (s == pieces.size())
        return;
    const CPiece straddling = pieces[s];
    const double lo = s > 0 ? pieces[s - 1].hi : 0.0;
    pieces.resize(s);
    if (lo < at)
        HorizonAppend(pieces, at, straddling.p, straddling.q);
    HorizonAppend(pieces, kHorizonBeyond, kNoGround, 0);
}

void CHorizon::Take(const std::vector<CPiece>& from, size_t& first, double at, double top)
{
    next.clear();
    if (at > 0)
        HorizonAppend(next, at, kNoGround, 0);
    size_t s = std::min(first, from.size() - 1);
    while (s > 0 && from[s - 1].hi > at)
        --s;
    for (size_t j = s; j < from.size(); ++j)
    {
        const double lo = j > 0 ? from[j - 1].hi : 0.0;
        if (lo > top || (lo == top && from[j].hi > top))
            break;
        HorizonAppend(next, std::min(from[j].hi, top), from[j].p, from[j].q);
    }
    first = s;
    while (first > 0 && from[first - 1].hi >= at)
        --first;
    // The horizon itself has no ground up to `top`.
    for (const CPiece& e : pieces)
        if (e.hi > top || (e.hi == top && e.p != kNoGround))
            HorizonAppend(next, e.hi, e.p, e.q);
    pieces.swap(next);
}

std::vector<CPiece> CHorizon::FromTopDown(const std::vector<CPiece>& topDown, double bottom)
{
    std::vector<CPiece> r;
    if (bottom > 0)
        HorizonAppend(r, bottom, kNoGround, 0);
    for (size_t j = topDown.size(); j-- > 0;)
        HorizonAppend(r, topDown[j].hi, topDown[j].p, topDown[j].q);
    HorizonAppend(r, kHorizonBeyond, kNoGround, 0);
    return r;
}

} // namespace Viewshed
