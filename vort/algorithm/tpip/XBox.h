#pragma once

#include <cstdint>

namespace VORT::Container
{

// Slab test of a ray against an axis-aligned region given by its minimum and maximum corner. Sides
// may be infinite. A zero direction component yields infinite or undefined quotients; an undefined
// quotient fails every comparison and so leaves the other axis in force, which makes a ray running
// along a side count as touching. A region whose far end lies exactly at the ray's origin (a box
// that ends at the origin) counts as hit: a polygon edge that ends at the tested point must still
// reach the point-in-polygon test, otherwise a point on that edge could be judged outside.
inline bool RayHitsRegion(const double minCorner[2], const double maxCorner[2], const double origin[2],
                          const double direction[2], double* nearOut)
{
    // Horizontal rays (the point-in-polygon engine's) reduce to comparisons; the outcome is the
    // one the general test below gives for them.
    if (direction[1] == 0.0 && (direction[0] == 1.0 || direction[0] == -1.0))
    {
        if (!(minCorner[1] <= origin[1] && origin[1] <= maxCorner[1]))
            return false;
        const bool right = direction[0] > 0.0;
        if (right ? !(maxCorner[0] >= origin[0]) : !(minCorner[0] <= origin[0]))
            return false;
        if (nearOut != nullptr)
            *nearOut = right ? minCorner[0] - origin[0] : origin[0] - maxCorner[0];
        return true;
    }
    double t1 = (minCorner[0] - origin[0]) / direction[0];
    double t2 = (maxCorner[0] - origin[0]) / direction[0];
    if (t1 > t2)
    {
        const double t = t1;
        t1 = t2;
        t2 = t;
    }
    double s1 = (minCorner[1] - origin[1]) / direction[1];
    double s2 = (maxCorner[1] - origin[1]) / direction[1];
    if (s1 > s2)
    {
        const double t = s1;
        s1 = s2;
        s2 = t;
    }
    if (t1 > s2 || s1 > t2)
        return false;
    if (s1 > t1)
        t1 = s1;
    if (s2 < t2)
        t2 = s2;
    const double inf = __builtin_inf();
    if (t1 < inf && t2 >= 0.0)
    {
        if (nearOut != nullptr)
            *nearOut = t1;
        return true;
    }
    return false;
}

// Axis-aligned box of the plane. The edges belong to the box.
struct XBox
{
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 1.0;
    double maxY = 1.0;
    uint8_t valid = 1;

    XBox() = default;
    XBox(double left, double top, double right, double bottom)
        : minX(left), minY(bottom), maxX(right), maxY(top), valid(1)
    {
    }

    double Min(int axis) const { return axis == 0 ? minX : minY; }
    double Max(int axis) const { return axis == 0 ? maxX : maxY; }

    bool Contains(double x, double y) const
    {
        return valid != 0 && minX <= x && x <= maxX && minY <= y && y <= maxY;
    }
    bool Contains(const double point[2]) const { return Contains(point[0], point[1]); }

    // Touching boxes intersect.
    bool Intersects(const XBox& other) const
    {
        if (valid == 0 || other.valid == 0)
            return false;
        return !(minX > other.maxX || other.minX > maxX || minY > other.maxY || other.minY > maxY);
    }

    void Union(const XBox& other)
    {
        if (other.valid == 0)
            return;
        if (valid == 0)
        {
            *this = other;
            return;
        }
        if (other.minX < minX)
            minX = other.minX;
        if (other.minY < minY)
            minY = other.minY;
        if (other.maxX > maxX)
            maxX = other.maxX;
        if (other.maxY > maxY)
            maxY = other.maxY;
    }

    bool RayTest(const double origin[2], const double direction[2], double* nearOut) const
    {
        if (valid == 0)
            return false;
        const double lo[2] = {minX, minY};
        const double hi[2] = {maxX, maxY};
        return RayHitsRegion(lo, hi, origin, direction, nearOut);
    }
};

} // namespace VORT::Container
