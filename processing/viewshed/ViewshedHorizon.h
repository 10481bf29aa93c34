// The horizon of one octant of an observer, exact over ground interpolated between cell centres.
//
// In an octant a cell is (m, k): m steps along the octant's main axis (columns in a wing, rows in
// the centre) and k <= m across it; its direction from the observer's cell is u = k / m in [0, 1].
// The ground is known along the centre lines of the rows and columns, the straight line between
// the heights of each two neighbouring cells, and a sight line meets it where it crosses a centre
// line. Measured per main step, the slope from the eye of such a crossing is linear in u along
// each piece of centre line between two cell centres:
// - the main line m (the centre line of column m in a wing) between cells (m, k) and (m, k + 1),
//   met by the directions u in [k / m, (k + 1) / m]: slope (z0 - eye - k (z1 - z0)) / m + u (z1 - z0);
// - the across line k between cells (m - 1, k) and (m, k), met by u in [k / m, k / (m - 1)]:
//   slope (z1 - z0) + u (z0 - (m - 1)(z1 - z0) - eye) / k.
// The horizon of the directions, up to some main step, is then the upper envelope of these lines
// over their intervals: a piecewise-linear function of u, kept as a list of pieces. A cell is seen
// when the slope to the target point above it reaches the horizon in its direction, which holds
// every crossing nearer than the cell; sweeping the octant step by step adds the ground of one
// step at a time. Where either cell of a piece of centre line has no value the piece is left out,
// and a crossing exactly at a cell centre needs that cell alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Viewshed
{

class CHorizon
{
public:
    // The line p + q u on [the previous piece's hi, hi]; a piece whose hi is its predecessor's
    // holds a single direction (a cell centre whose neighbours have no value).
    struct CPiece
    {
        double hi, p, q;
    };
    static constexpr double kNoGround = -std::numeric_limits<double>::infinity();

    // The ground of one main step n: the main line n and the across lines between n - 1 and n,
    // and the centres of main line n that no piece of line holds. The heights z (NaN without
    // value) and slopes w = (z - eye) / n are indexed by k; `after` is main line n + 1 (its heights
    // alone, null where the octant ends). The pieces of main line n are those from cell k to k + 1
    // for k in [slot0, slot1), the across lines k in [line0, line1], the centres k in
    // [centre0, centre1].
    struct CStep
    {
        int64_t n = 0;
        const double *z = nullptr, *w = nullptr;             // main line n
        const double *zBefore = nullptr, *wBefore = nullptr; // main line n - 1
        const double* zAfter = nullptr;                      // main line n + 1
        double eye = 0;
        int64_t slot0 = 0, slot1 = 0, line0 = 0, line1 = -1, centre0 = 0, centre1 = -1;
    };

    CHorizon() { Reset(); }
    // No ground anywhere.
    void Reset();
    // Raises the horizon by the ground of a step.
    void Add(const CStep& step);
    // Replaces the horizon above u = at (up to u = top) by no ground; the part removed is appended
    // to `out` when given, its pieces from the top down.
    void Cut(double at, double top, std::vector<CPiece>* out);
    // Takes over the part of `from` (pieces from the bottom up, as Pieces() gives them) between
    // u = at and u = top, where the horizon has no ground yet; `next` is the first piece of `from`
    // not taken yet, moved on.
    void Take(const std::vector<CPiece>& from, size_t& next, double at, double top);
    const std::vector<CPiece>& Pieces() const { return pieces; }

    // The horizon at directions given in ascending order: the largest slope of the pieces that
    // hold u (two or more where pieces meet).
    class CCursor
    {
    public:
        explicit CCursor(const CHorizon& h) : v(h.pieces) {}
        double At(double u)
        {
            while (v[i].hi < u)
                ++i;
            double best = v[i].p + v[i].q * u;
            for (size_t k = i; k + 1 < v.size() && v[k].hi == u;)
            {
                ++k;
                const double b = v[k].p + v[k].q * u;
                best = b > best ? b : best;
            }
            return best;
        }
        // The horizon in direction k / m (inverse = 1 / m): the product stands for the quotient
        // except next to a piece's end, where the direction is taken exactly.
        double At(int64_t k, int64_t m, double inverse)
        {
            const double u = static_cast<double>(k) * inverse;
            while (v[i].hi < u)
                ++i;
            const double lo = i > 0 ? v[i - 1].hi : 0.0;
            if (v[i].hi - u > kNear && u - lo > kNear)
                return v[i].p + v[i].q * u;
            const double exact = static_cast<double>(k) / static_cast<double>(m);
            while (i > 0 && v[i - 1].hi >= exact)
                --i;
            return At(exact);
        }

    private:
        static constexpr double kNear = 1e-14;
        const std::vector<CPiece>& v;
        size_t i = 0;
    };

    // A partition of [0, 1] (as Pieces() gives one) from pieces appended from the top down by
    // Cut, the lowest of them starting at `bottom`.
    static std::vector<CPiece> FromTopDown(const std::vector<CPiece>& topDown, double bottom);

private:
    // Merges the ground of piece k of a step (exactly) into `next`; `i` is the current piece.
    void MergeSlot(const CStep& s, int64_t k, bool slotOwned, bool lineOwned, bool centreOwned, size_t& i);
    // The ground of piece k where its main line lies above the horizon all along it.
    void CoverSlot(const CStep& s, int64_t k, bool lineOwned, size_t& i);
    // Copies the pieces that end at or before u into `next`.
    void CopyUpTo(double u, size_t& i);

    std::vector<CPiece> pieces, next, slot;
};

} // namespace Viewshed
