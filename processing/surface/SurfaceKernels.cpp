#include "processing/surface/SurfaceKernels.h"

#include <cmath>

namespace SurfaceKernels
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
// A gradient this small is no gradient: the cell is flat and has no aspect.
constexpr double kFlat = 2.220446049250313e-16;

constexpr float kDegreesF = static_cast<float>(kDegrees);

// The arc tangent on a reduced argument |r| <= tan(pi / 8): an odd polynomial good to about
// 2e-7 relative. The rules answer floats, so single precision is all the answer keeps, and it
// costs a fraction of the double form's division and square root on vector registers.
inline float AtanReduced(float r)
{
    const float z = r * r;
    return (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) *
               z * r +
           r;
}

// The arc tangent of x >= 0: above tan(3 pi / 8) through -1 / x (plus pi / 2), above tan(pi / 8)
// through (x - 1) / (x + 1) (plus pi / 4). Every choice is a select, so that a loop of these runs
// on vector registers.
inline float AtanPositive(float x)
{
    constexpr float kTan3Pi8 = 2.414213562373095f, kTanPi8 = 0.4142135623730950f;
    const bool big = x > kTan3Pi8;
    const bool mid = x > kTanPi8;
    const float num = big ? -1.0f : (mid ? x - 1.0f : x);
    const float den = big ? x : (mid ? x + 1.0f : 1.0f);
    const float base = big ? static_cast<float>(kPi / 2) : (mid ? static_cast<float>(kPi / 4) : 0.0f);
    return base + AtanReduced(num / den);
}

// atan(lo / hi) for 0 <= lo <= hi, hi > 0, with one division: above tan(pi / 8) the reduction
// (lo / hi - 1) / (lo / hi + 1) is (lo - hi) / (lo + hi). The division stays in doubles, which
// hold any gradient; its quotient is within the float's range.
inline float AtanRatio(double lo, double hi)
{
    const bool mid = lo > 0.41421356237309503 * hi;
    const float r = static_cast<float>((mid ? lo - hi : lo) / (mid ? lo + hi : hi));
    return (mid ? static_cast<float>(kPi / 4) : 0.0f) + AtanReduced(r);
}

// The angle of (east, north) as atan2 gives it, in radians, both not zero.
inline double Angle(double east, double north)
{
    const double ax = std::fabs(east), ay = std::fabs(north);
    const double lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
    double t = AtanRatio(lo, hi);
    t = ay > ax ? kPi / 2 - t : t;
    t = east < 0 ? kPi - t : t;
    return north < 0 ? -t : t;
}

// Turned into degrees clockwise from north in floats, step by step, as the reference tool rounds
// them. A float minus 180 (or plus 360) is exact in a double, so the float operation rounds it
// just as a trip through the double would.
inline float Aspect(double east, double north)
{
    float a = static_cast<float>(90.0 - Angle(east, north) * kDegrees);
    a = a - 180.0f;
    return a < 0 ? a + 360.0f : a;
}

// The nine cells of a window, in double.
struct CCells
{
    double a, b, c, d, e, f, g, h, i;
};

// What a rule answers for one cell whose window is complete.
struct CResult
{
    double value;
    bool valid;
};

// The cells of a row are done in chunks that stay in the first-level cache, each in three
// passes: the values (doubles and floats only), the windows' validity (bytes only), then the
// merge. Kept apart, each pass runs on full vector registers; one loop mixing bytes with doubles
// would be widened to 32 cells an iteration and spill its registers.
constexpr int64_t kChunk = 512;

// The window of every cell of a chunk is complete: its nine validity bytes are all 1.
__attribute__((always_inline)) inline void FullWindows(const uint8_t* __restrict vs,
                                                       const uint8_t* __restrict vm,
                                                       const uint8_t* __restrict vt, int64_t n,
                                                       uint8_t* __restrict full)
{
    for (int64_t x = 0; x < n; ++x)
        full[x] = static_cast<uint8_t>(vs[x] & vs[x + 1] & vs[x + 2] & vm[x] & vm[x + 1] & vm[x + 2] & vt[x] &
                                       vt[x + 1] & vt[x + 2] & 1);
}

// Runs `rule` over the n cells of a row. The row pointers are copied into restricted locals so
// that the compiler knows the outputs do not overlap them and keeps the loops on vector
// registers; it is inlined into each rule's clones so that each gets its own vector code. A rule
// whose cells can lack a value of their own (`kOwnValidity`) answers a CResult,
// the others a double.
template <bool kOwnValidity, class Rule>
__attribute__((always_inline)) inline void EachCell(const CRowWindow& window, int64_t n,
                                                    float* __restrict out, uint8_t* __restrict ok, Rule rule)
{
    const float* __restrict s = window.south;
    const float* __restrict m = window.centre;
    const float* __restrict t = window.north;
    alignas(64) uint8_t full[kChunk];
    alignas(64) float has[kChunk];
    for (int64_t x0 = 0; x0 < n; x0 += kChunk)
    {
        const int64_t c = n - x0 < kChunk ? n - x0 : kChunk;
        float* __restrict o = out + x0;
        for (int64_t x = 0; x < c; ++x)
        {
            const int64_t i = x0 + x;
            const CCells k{s[i], s[i + 1], s[i + 2], m[i], m[i + 1], m[i + 2], t[i], t[i + 1], t[i + 2]};
            if constexpr (kOwnValidity)
            {
                const CResult r = rule(k);
                o[x] = static_cast<float>(r.value);
                has[x] = r.valid ? 1.0f : 0.0f;
            }
            else
                o[x] = static_cast<float>(rule(k));
        }
        FullWindows(window.southValid + x0, window.centreValid + x0, window.northValid + x0, c, full);
        uint8_t* __restrict v = ok + x0;
        for (int64_t x = 0; x < c; ++x)
        {
            uint8_t valid = full[x];
            if constexpr (kOwnValidity)
                valid = static_cast<uint8_t>(valid & (has[x] != 0.0f));
            o[x] = valid ? o[x] : -1.0f;
            v[x] = valid;
        }
    }
}

// Horn's gradient, times the z factor: kx = z / (8 X), ky = z / (8 Y).
inline double East(const CCells& k, double kx)
{
    return ((k.c + 2 * k.f + k.i) - (k.a + 2 * k.d + k.g)) * kx;
}
inline double North(const CCells& k, double ky)
{
    return ((k.g + 2 * k.h + k.i) - (k.a + 2 * k.b + k.c)) * ky;
}

// One loop per rule, each free of branches and calls, so that it vectorises; the clones let the
// same code use the wider registers where the processor has them (x86-64-v4: AVX-512, twice the
// lanes and registers enough that the arc tangent does not spill). Not under ThreadSanitizer:
// gcc instruments the clones' resolver, which the loader runs before the sanitizer's runtime is
// set up (a crash at start).
#if defined(__SANITIZE_THREAD__)
#define KX_SURFACE_CLONES
#else
#define KX_SURFACE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

KX_SURFACE_CLONES void SlopeDegrees(const CRowWindow& w, int64_t n, double kx, double ky, float* out,
                                    uint8_t* ok)
{
    EachCell<false>(w, n, out, ok,
                    [=](const CCells& k)
                    {
                        const double p = East(k, kx), q = North(k, ky);
                        return AtanPositive(std::sqrt(static_cast<float>(p * p + q * q))) * kDegreesF;
                    });
}

KX_SURFACE_CLONES void SlopePercent(const CRowWindow& w, int64_t n, double kx, double ky, float* out,
                                    uint8_t* ok)
{
    EachCell<false>(w, n, out, ok,
                    [=](const CCells& k)
                    {
                        const double p = East(k, kx), q = North(k, ky);
                        return 100.0 * std::sqrt(p * p + q * q);
                    });
}

KX_SURFACE_CLONES void AspectRow(const CRowWindow& w, int64_t n, double kx, double ky, float* out,
                                 uint8_t* ok)
{
    EachCell<false>(w, n, out, ok,
                    [=](const CCells& k)
                    {
                        const double p = East(k, kx), q = North(k, ky);
                        const bool flat = p * p + q * q <= kFlat * kFlat;
                        return flat ? -1.0 : static_cast<double>(Aspect(p, q));
                    });
}

// The terms of Zevenbergen and Thorne, times the z factor; d2x = z / X^2, d2y = z / Y^2,
// dxy = z / (4 X Y), dx = z / (2 X), dy = z / (2 Y).
struct CCurvatureScale
{
    double d2x, d2y, dxy, dx, dy;
};

struct CTerms
{
    double D, E, F, G, H;
};

inline CTerms Terms(const CCells& k, const CCurvatureScale& s)
{
    return CTerms{((k.d + k.f) * 0.5 - k.e) * s.d2x, ((k.b + k.h) * 0.5 - k.e) * s.d2y,
                  (-k.a + k.c + k.g - k.i) * s.dxy, (k.f - k.d) * s.dx, (k.b - k.h) * s.dy};
}

KX_SURFACE_CLONES void CurvatureTotal(const CRowWindow& w, int64_t n, const CCurvatureScale& scale,
                                      float* out, uint8_t* ok)
{
    const CCurvatureScale s = scale;
    EachCell<false>(w, n, out, ok,
                    [=](const CCells& k)
                    {
                        const CTerms t = Terms(k, s);
                        return -2.0 * (t.D + t.E);
                    });
}

// Profile and plan curvature have no value where the surface has no gradient.
KX_SURFACE_CLONES void CurvatureProfile(const CRowWindow& w, int64_t n, const CCurvatureScale& scale,
                                        float* out, uint8_t* ok)
{
    const CCurvatureScale s = scale;
    EachCell<true>(
        w, n, out, ok,
        [=](const CCells& k)
        {
            const CTerms t = Terms(k, s);
            const double S = t.G * t.G + t.H * t.H;
            return CResult{-2.0 * (t.D * t.G * t.G + t.E * t.H * t.H + t.F * t.G * t.H) / S, S != 0};
        });
}

KX_SURFACE_CLONES void CurvaturePlan(const CRowWindow& w, int64_t n, const CCurvatureScale& scale, float* out,
                                     uint8_t* ok)
{
    const CCurvatureScale s = scale;
    EachCell<true>(
        w, n, out, ok,
        [=](const CCells& k)
        {
            const CTerms t = Terms(k, s);
            const double S = t.G * t.G + t.H * t.H;
            return CResult{2.0 * (t.D * t.H * t.H + t.E * t.G * t.G - t.F * t.G * t.H) / S, S != 0};
        });
}
} // namespace

double ArcTangent(double x)
{
    return std::copysign(static_cast<double>(AtanPositive(static_cast<float>(std::fabs(x)))), x);
}

float AspectDegrees(double east, double north)
{
    return Aspect(east, north);
}

void ComputeRow(const CParams& p, const CRowWindow& w, int64_t width, float* out, uint8_t* ok)
{
    const double z = p.zFactor, X = p.cellX, Y = p.cellY;
    switch (p.analysis)
    {
    case Analysis::Slope:
        if (p.percent)
            SlopePercent(w, width, z / (8 * X), z / (8 * Y), out, ok);
        else
            SlopeDegrees(w, width, z / (8 * X), z / (8 * Y), out, ok);
        return;
    case Analysis::Aspect:
        AspectRow(w, width, z / (8 * X), z / (8 * Y), out, ok);
        return;
    case Analysis::Curvature:
    {
        const CCurvatureScale s{z / (X * X), z / (Y * Y), z / (4 * X * Y), z / (2 * X), z / (2 * Y)};
        if (p.curvature == Curvature::Total)
            CurvatureTotal(w, width, s, out, ok);
        else if (p.curvature == Curvature::Profile)
            CurvatureProfile(w, width, s, out, ok);
        else
            CurvaturePlan(w, width, s, out, ok);
        return;
    }
    }
    for (int64_t x = 0; x < width; ++x)
    {
        out[x] = -1.0f;
        ok[x] = 0;
    }
}

} // namespace SurfaceKernels
