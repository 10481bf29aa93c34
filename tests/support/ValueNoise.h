#pragma once
// Value noise on a lattice of `step` cells, smoothly interpolated: one octave of a rough terrain,
// the same for a given seed on every run. Lattice values are multiples of 1 / `resolution` in
// [0, 1). The viewshed tests and benchmark build their surfaces from it.

#include <cmath>
#include <cstdint>

namespace KXTestSupport
{

inline double ValueNoise(int c, int r, double step, uint32_t seed, uint32_t resolution)
{
    const auto lattice = [&](int64_t i, int64_t j)
    {
        uint32_t h = static_cast<uint32_t>(i * 73856093 ^ j * 19349663) ^ seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return (h % resolution) / static_cast<double>(resolution);
    };
    const double x = c / step, y = r / step;
    const int64_t i = static_cast<int64_t>(std::floor(x)), j = static_cast<int64_t>(std::floor(y));
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = smooth(x - static_cast<double>(i)), fy = smooth(y - static_cast<double>(j));
    const double a = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * fx;
    const double b = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * fx;
    return a + (b - a) * fy;
}

} // namespace KXTestSupport
