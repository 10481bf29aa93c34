/*
 * Decides whether a destination rectangle can receive anything from a source field, leaning
 * towards yes when in doubt. TransformOutline samples the field's edge, transforms the samples in
 * one call and leaves a ring, a pad and a usable flag in a COutline. RectangleMeetsOutline then
 * only reads that structure, so one outline serves many rectangles: it looks first for a ring
 * piece crossing the widened rectangle, then tests a single point.
 */
#include "processing/reproject/ReprojectFootprint.h"

#include <algorithm>
#include <cmath>

namespace ReprojectFootprint
{
namespace
{

// The edge point at fraction t (0 .. 4) along the ring of the rectangle.
void EdgePoint(double x1, double y1, double x2, double y2, double t, double& x, double& y)
{
    // The integer part of t picks the edge and the fraction the place on it: for 0..10 by 0..4, t
    // = 2.25 gives x = 10, y = 4 - 0.25 * 4 = 3.
    const double dx = x2 - x1, dy = y2 - y1;
    if (t < 1)
        x = x1, y = y1 + t * dy;
    else if (t < 2)
        x = x1 + (t - 1) * dx, y = y2;
    else if (t < 3)
        x = x2, y = y2 - (t - 2) * dy;
    else
        x = x2 - (t - 3) * dx, y = y1;
}

double DistanceToChord(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    // A chord whose ends coincide has no direction, so t = 0 measures to that point instead of
    // dividing by zero.
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Liang-Barsky: whether the segment meets the rectangle.
bool SegmentMeetsRectangle(double ax, double ay, double bx, double by, double x1, double y1, double x2,
                           double y2)
{
    double t0 = 0, t1 = 1;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - x1, x2 - ax, ay - y1, y2 - ay};
    for (int k = 0; k < 4; ++k)
    {
        // Parallel to this side: the segment is either wholly beyond it or not limited by it, and
        // dividing by p would fail.
        if (p[k] == 0)
        {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Even-odd rule: each piece crossed to the right of the point flips the answer. Horizontal pieces
// fail the first comparison, so the divisor is never zero.
bool PointInRing(const std::vector<double>& xs, const std::vector<double>& ys, double px, double py)
{
    bool inside = false;
    const size_t n = xs.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        if ((ys[i] > py) != (ys[j] > py) && px < (xs[j] - xs[i]) * (py - ys[i]) / (ys[j] - ys[i]) + xs[i])
            inside = !inside;
    return inside;
}

} // namespace

COutline TransformOutline(VORT::Algorithm::CCS_Transform& forward, double x1, double y1, double x2, double y2,
                          int steps)
{
    COutline o;
    steps = std::max(steps, 1);
    const int n = 4 * steps;
    // Ring points at even positions, mid-points of the pieces at odd ones.
    std::vector<double> xs(static_cast<size_t>(2 * n)), ys(static_cast<size_t>(2 * n));
    for (int i = 0; i < 2 * n; ++i)
        EdgePoint(x1, y1, x2, y2, double(i) / (2.0 * steps), xs[size_t(i)], ys[size_t(i)]);
    const bool all = forward.TransformPoints(xs.data(), ys.data(), 2 * n);
    o.usable = all;
    for (int i = 0; i < 2 * n && o.usable; ++i)
        o.usable = std::isfinite(xs[size_t(i)]) && std::isfinite(ys[size_t(i)]);
    if (!o.usable)
        return o;
    double sag = 0;
    for (int i = 0; i < n; ++i)
    {
        // The modulo joins the last piece back to point 0, closing the ring.
        const size_t a = size_t(2 * i), m = a + 1, b = size_t((2 * i + 2) % (2 * n));
        sag = std::max(sag, DistanceToChord(xs[m], ys[m], xs[a], ys[a], xs[b], ys[b]));
        o.xs.push_back(xs[a]);
        o.ys.push_back(ys[a]);
    }
    o.pad = 2 * sag;
    return o;
}

bool RectangleMeetsOutline(const COutline& outline, double x1, double y1, double x2, double y2,
                           double extraPad)
{
    if (!outline.usable || outline.xs.size() < 3)
        return true;
    // A negative extraPad is ignored, so it cannot shrink the pad.
    const double pad = outline.pad + std::max(extraPad, 0.0);
    x1 -= pad, y1 -= pad, x2 += pad, y2 += pad;
    const size_t n = outline.xs.size();
    for (size_t i = 0; i < n; ++i)
    {
        const size_t j = (i + 1) % n;
        if (SegmentMeetsRectangle(outline.xs[i], outline.ys[i], outline.xs[j], outline.ys[j], x1, y1, x2, y2))
            return true;
    }
    // No piece of the outline meets the rectangle: it lies wholly inside or wholly outside.
    return PointInRing(outline.xs, outline.ys, 0.5 * (x1 + x2), 0.5 * (y1 + y2));
}

} // namespace ReprojectFootprint
