// Where a source field lands in another coordinate system: its outline, transformed edge point
// by edge point, and the test of a destination rectangle (a tile) against it.
//
// The outline is a ring of straight pieces between transformed edge points, while the true
// footprint's edges are curves. So that no tile the footprint reaches is taken for outside, the
// test widens every tile by the outline's pad: twice the largest distance a transformed
// mid-point of a piece lies from its chord, plus what the caller adds (a destination cell).
#pragma once

#include <vector>

#include "coordsys/Transform.h"

namespace ReprojectFootprint
{

struct COutline
{
    std::vector<double> xs, ys; // the ring, not closed
    double pad = 0;             // widening of every tested rectangle
    // False when some edge point did not transform: nothing can then be said to lie outside.
    bool usable = false;
};

// The rectangle's edges cut into `steps` pieces each (from the lower-left corner up the left
// edge, along the top, down the right edge and back along the bottom), transformed forward.
COutline TransformOutline(VORT::Algorithm::CCS_Transform& forward, double x1, double y1, double x2, double y2,
                          int steps);

// True when the rectangle [x1, x2] x [y1, y2], widened by the outline's pad and `extraPad`, meets
// the area inside the outline (or the outline is not usable).
bool RectangleMeetsOutline(const COutline& outline, double x1, double y1, double x2, double y2,
                           double extraPad);

} // namespace ReprojectFootprint
