// The per-cell rules of the surface analysis (slope, aspect, curvature), applied a row of cells
// at a time so that the compiler can run them on vector registers.
//
// A cell's window is the 3 x 3 cells around it:
//
//     g h i    row + 1 (north: row 0 is the southern row)
//     d e f    row
//     a b c    row - 1 (south)
//
// Slope and aspect use Horn's weighted differences with the cell width X along the columns and
// the cell height Y along the rows, each on its own axis, so that non-square cells get the true
// gradient. Curvature is the scheme of Zevenbergen and Thorne with the same separate spacings.
#pragma once

#include <cstdint>

namespace SurfaceKernels
{

enum class Analysis : int32_t
{
    Slope = 0,
    Aspect = 1,
    Curvature = 2,
};

enum class Curvature : int32_t
{
    Total = 0,
    Profile = 1,
    Plan = 2, // and any other value
};

struct CParams
{
    Analysis analysis = Analysis::Slope;
    Curvature curvature = Curvature::Total;
    bool percent = false; // slope in percent instead of degrees
    double zFactor = 1;
    double cellX = 1, cellY = 1; // cell width along the columns, height along the rows
};

// The cells of one row of a halo block: each pointer is at the window's column - 1 of the row's
// first cell, so that cell x of the row has its window in columns x .. x + 2 of the three rows.
struct CRowWindow
{
    const float* south;
    const float* centre;
    const float* north;
    const uint8_t* southValid;
    const uint8_t* centreValid;
    const uint8_t* northValid;
};

// Computes `width` cells into out / outValid: a cell whose window lacks a value is -1 without a
// value; a flat cell's aspect is -1 with a value; a profile or plan curvature without a gradient
// is -1 without a value.
void ComputeRow(const CParams& params, const CRowWindow& window, int64_t width, float* out,
                uint8_t* outValid);

// The arc tangent that the row rules use, good to about 2e-7 relative (single precision, as the
// answers are floats) and free of branches (exposed for its test).
double ArcTangent(double x);
// Degrees of the aspect from the two gradient components (east, north), in [0, 360).
float AspectDegrees(double eastGradient, double northGradient);

} // namespace SurfaceKernels
