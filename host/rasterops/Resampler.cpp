// Resampled reads: a GDAL warped virtual dataset lays the source field onto the grid of the
// destination field; a destination alpha band gives the validity.
#include <gdal_alg.h>
#include <gdalwarper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/Resampler.h"

// The per-cell loops of the reads are built twice on x86-64, for AVX2 (without fused
// multiply-adds, which would move a position by a rounding) and for the baseline, and chosen when
// the library is loaded. Not under ThreadSanitizer: gcc instruments the clones' resolver, which
// the loader runs before the sanitizer's runtime is set up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KX_RESAMPLER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_RESAMPLER_CLONES
#endif

namespace KXHost
{

Resampler::~Resampler()
{
    GdalErrorScope errors;
    if (vrt)
        GDALClose(vrt);
    if (source)
        GDALClose(source);
}

namespace
{

std::atomic<uint64_t> mappedReads{0};

// Weights of the cubic through the nodes at -1, 0, 1 and 2 taken at t in [0, 1). At t = 0 they
// are 0, 1, 0, 0, so the nodes themselves come out exactly.
void CubicWeights(double t, double* w)
{
    w[0] = -t * (t - 1) * (t - 2) / 6;
    w[1] = (t + 1) * (t - 1) * (t - 2) / 2;
    w[2] = -(t + 1) * t * (t - 2) / 2;
    w[3] = (t + 1) * t * (t - 1) / 6;
}

// Transforms the first n destination cell positions of the scratch (x, y) to source positions
// in place; false when one does not transform to finite coordinates.
bool TransformScratch(void* transformer, std::size_t n, MapScratch& s)
{
    s.z.assign(n, 0);
    s.ok.assign(n, 0);
    GDALGenImgProjTransform(transformer, TRUE, int(n), s.x.data(), s.y.data(), s.z.data(), s.ok.data());
    for (std::size_t i = 0; i < n; ++i)
        if (!s.ok[i] || !std::isfinite(s.x[i]) || !std::isfinite(s.y[i]))
            return false;
    return true;
}

// The least and the greatest of n positions; NaN positions count for nothing (HUGE_VAL and
// -HUGE_VAL when all are NaN). Four interleaved quarters keep four comparisons in flight.
void PositionBounds(const double* v, int64_t n, double& lo, double& hi)
{
    const int64_t q = n / 4;
    double l[4] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL},
           h[4] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int64_t i = 0; i < q; ++i)
        for (int k = 0; k < 4; ++k)
        {
            const double x = v[k * q + i];
            l[k] = x < l[k] ? x : l[k];
            h[k] = x > h[k] ? x : h[k];
        }
    for (int64_t i = 4 * q; i < n; ++i)
    {
        l[0] = v[i] < l[0] ? v[i] : l[0];
        h[0] = v[i] > h[0] ? v[i] : h[0];
    }
    lo = std::min({l[0], l[1], l[2], l[3]});
    hi = std::max({h[0], h[1], h[2], h[3]});
}

// One line of interpolated positions: x and y of the cells of nc / step intervals (the last
// one shorter), each between four node columns (vx, vy from the interval's first), with the
// weights of MapBlockPositions. bounds holds four rows of step lanes (least x, least y, greatest
// x, greatest y), kept lane by lane so that the loop has no reduction.
KX_RESAMPLER_CLONES
void InterpolateLine(const double* vx, const double* vy, const double* __restrict weights, int step,
                     int64_t nc, double* __restrict ox, double* __restrict oy, double* __restrict bounds)
{
    const double *w0 = weights, *w1 = weights + step, *w2 = weights + 2 * step, *w3 = weights + 3 * step;
    double *loX = bounds, *loY = bounds + step, *hiX = bounds + 2 * step, *hiY = bounds + 3 * step;
    for (int64_t ci = 0; ci < nc; ci += step, ++vx, ++vy)
    {
        const int64_t n = std::min<int64_t>(step, nc - ci);
        const double x0 = vx[0], x1 = vx[1], x2 = vx[2], x3 = vx[3];
        const double y0 = vy[0], y1 = vy[1], y2 = vy[2], y3 = vy[3];
        double* px = ox + ci;
        double* py = oy + ci;
        for (int64_t o = 0; o < n; ++o)
        {
            const double x = w0[o] * x0 + w1[o] * x1 + w2[o] * x2 + w3[o] * x3;
            const double y = w0[o] * y0 + w1[o] * y1 + w2[o] * y2 + w3[o] * y3;
            px[o] = x;
            py[o] = y;
            loX[o] = x < loX[o] ? x : loX[o];
            loY[o] = y < loY[o] ? y : loY[o];
            hiX[o] = x > hiX[o] ? x : hiX[o];
            hiY[o] = y > hiY[o] ? y : hiY[o];
        }
    }
}

} // namespace

uint64_t MappedBlockReads()
{
    return mappedReads.load();
}

int MapBlockPositions(void* transformer, int64_t c0, int64_t c1, int64_t l0, int64_t l1, double bound,
                      std::vector<double>& x, std::vector<double>& y, MapScratch& s, double* bounds)
{
    const int64_t nc = std::max<int64_t>(c1 - c0, 0), nl = std::max<int64_t>(l1 - l0, 0);
    // Grown, never shrunk: blocks of other sizes come and go, and every cell is written below.
    if (x.size() < std::size_t(nc * nl))
        x.resize(std::size_t(nc * nl));
    if (y.size() < std::size_t(nc * nl))
        y.resize(std::size_t(nc * nl));
    if (bounds)
        bounds[0] = bounds[2] = HUGE_VAL, bounds[1] = bounds[3] = -HUGE_VAL;
    if (nc == 0 || nl == 0)
        return 1;
    for (int step = 32; step >= 4; step /= 2)
    {
        // Nodes 0 .. ni reach past the block's last cell; one more on either side feeds the
        // cubic of the first and the last interval.
        const int64_t ni = (nc - 1) / step + 1, nj = (nl - 1) / step + 1;
        const int64_t nI = ni + 3, nJ = nj + 3;
        if (nI * nJ + ni * nj >= nc * nl)
            break; // as many transforms as the cells themselves
        const std::size_t nodes = std::size_t(nI * nJ);
        s.x.resize(nodes);
        s.y.resize(nodes);
        for (int64_t j = 0; j < nJ; ++j)
            for (int64_t i = 0; i < nI; ++i)
            {
                s.x[std::size_t(j * nI + i)] = double(c0 + (i - 1) * step) + 0.5;
                s.y[std::size_t(j * nI + i)] = double(l0 + (j - 1) * step) + 0.5;
            }
        if (!TransformScratch(transformer, nodes, s))
            break; // a node off the projection's domain: every cell is transformed
        s.cx.assign(s.x.begin(), s.x.begin() + std::ptrdiff_t(nodes));
        s.cy.assign(s.y.begin(), s.y.begin() + std::ptrdiff_t(nodes));
        const double* nx = s.cx.data();
        const double* ny = s.cy.data();

        // Between two lines of nodes (interval j, weights w) the positions of node column i.
        auto down = [&](const double* n, int64_t i, int64_t j, const double* w)
        {
            const double* at = n + j * nI + i;
            return w[0] * at[0] + w[1] * at[nI] + w[2] * at[2 * nI] + w[3] * at[3 * nI];
        };
        auto across = [](const double* v, const double* w)
        { return w[0] * v[0] + w[1] * v[1] + w[2] * v[2] + w[3] * v[3]; };

        // The check: the centre of every lattice square, interpolated and transformed.
        double half[4];
        CubicWeights(0.5, half);
        const std::size_t squares = std::size_t(ni * nj);
        s.x.resize(squares);
        s.y.resize(squares);
        for (int64_t j = 0; j < nj; ++j)
            for (int64_t i = 0; i < ni; ++i)
            {
                s.x[std::size_t(j * ni + i)] = double(c0 + i * step + step / 2) + 0.5;
                s.y[std::size_t(j * ni + i)] = double(l0 + j * step + step / 2) + 0.5;
            }
        if (!TransformScratch(transformer, squares, s))
            break;
        double worst = 0;
        double vx[4], vy[4];
        for (int64_t j = 0; j < nj && worst <= bound; ++j)
            for (int64_t i = 0; i < ni; ++i)
            {
                for (int k = 0; k < 4; ++k)
                    vx[k] = down(nx, i + k, j, half), vy[k] = down(ny, i + k, j, half);
                const std::size_t c = std::size_t(j * ni + i);
                worst = std::max(
                    {worst, std::fabs(across(vx, half) - s.x[c]), std::fabs(across(vy, half) - s.y[c])});
            }
        if (!(worst <= bound))
            continue; // too curved for this step: a finer lattice

        // Weights by a cell's offset inside its interval, weight by weight (weight k of offset o
        // at k * step + o), then every line: its node columns' positions down, then every cell
        // across.
        std::vector<double>& weights = s.z;
        weights.resize(std::size_t(4 * step));
        for (int o = 0; o < step; ++o)
        {
            double w[4];
            CubicWeights(double(o) / step, w);
            for (int k = 0; k < 4; ++k)
                weights[std::size_t(k * step + o)] = w[k];
        }
        s.x.resize(std::size_t(nI));
        s.y.resize(std::size_t(nI));
        s.bounds.assign(std::size_t(2 * step), HUGE_VAL);
        s.bounds.resize(std::size_t(4 * step), -HUGE_VAL);
        for (int64_t li = 0; li < nl; ++li)
        {
            double lineWeights[4];
            CubicWeights(double(li % step) / step, lineWeights);
            const int64_t j = li / step;
            for (int64_t i = 0; i < nI; ++i)
                s.x[std::size_t(i)] = down(nx, i, j, lineWeights),
                s.y[std::size_t(i)] = down(ny, i, j, lineWeights);
            InterpolateLine(s.x.data(), s.y.data(), weights.data(), step, nc, x.data() + li * nc,
                            y.data() + li * nc, s.bounds.data());
        }
        if (bounds)
        {
            const double* b = s.bounds.data();
            bounds[0] = *std::min_element(b, b + step);
            bounds[2] = *std::min_element(b + step, b + 2 * step);
            bounds[1] = *std::max_element(b + 2 * step, b + 3 * step);
            bounds[3] = *std::max_element(b + 3 * step, b + 4 * step);
        }
        return step;
    }
    // Every cell transformed; a cell whose transform fails has no position.
    const std::size_t cells = std::size_t(nc * nl);
    s.x.resize(cells);
    s.y.resize(cells);
    for (int64_t li = 0; li < nl; ++li)
        for (int64_t ci = 0; ci < nc; ++ci)
        {
            s.x[std::size_t(li * nc + ci)] = double(c0 + ci) + 0.5;
            s.y[std::size_t(li * nc + ci)] = double(l0 + li) + 0.5;
        }
    s.z.assign(cells, 0);
    s.ok.assign(cells, 0);
    GDALGenImgProjTransform(transformer, TRUE, int(cells), s.x.data(), s.y.data(), s.z.data(), s.ok.data());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < cells; ++i)
    {
        const bool good = s.ok[i] && std::isfinite(s.x[i]) && std::isfinite(s.y[i]);
        x[i] = good ? s.x[i] : nan;
        y[i] = good ? s.y[i] : nan;
    }
    if (bounds)
    {
        PositionBounds(x.data(), int64_t(cells), bounds[0], bounds[1]);
        PositionBounds(y.data(), int64_t(cells), bounds[2], bounds[3]);
    }
    return 1;
}

namespace
{

bool MethodToGdal(int32_t method, GDALResampleAlg& alg)
{
    static const GDALResampleAlg table[] = {GRA_NearestNeighbour, GRA_Bilinear, GRA_Cubic, GRA_CubicSpline,
                                            GRA_Lanczos,          GRA_Average,  GRA_Mode};
    if (method < 0 || method > 6)
        return false;
    alg = table[method];
    return true;
}

std::string WktOf(const std::u16string& clause)
{
    if (clause.empty())
        return {};
    OGRSpatialReference srs;
    if (!SpatialRefFromClause(clause, srs))
        return {};
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string out = wkt ? wkt : "";
    CPLFree(wkt);
    return out;
}

// The warper's masking of a source cell by its nodata value, for the types whose rule is
// reproduced here: integers compare with the value brought to the type, reals compare
// nearly-equal (NaN only matches a NaN nodata).
// 32- and 64-bit integers compare with the band's nodata value exactly, as GDAL's mask does: the
// warper compares them within a real tolerance (about 1024 near 2^31), or takes them through
// doubles, which cannot tell the values near either end of the type apart.
bool NodataRuleKnown(GDALDataType t)
{
    return t == GDT_Byte || t == GDT_Int16 || t == GDT_UInt16 || t == GDT_Float32 || t == GDT_Float64 ||
           t == GDT_Int32 || t == GDT_UInt32 || t == GDT_Int64 || t == GDT_UInt64;
}

// The warper masks a 32-bit integer source cell by its nodata value within a real tolerance
// (float's epsilon, about 1024 near 2^31), so that a valid -2147483000 beside a nodata value of
// -2147483648 is taken for an empty cell by every rule it runs itself (bilinear, cubic, average,
// mode, lanczos ...). Before each chunk is warped its masks are made again here, a cell empty
// only when it equals the nodata value exactly (as GDAL's own nodata mask tells), in a working
// type that holds 32-bit integers exactly (themselves, or doubles).
CPLErr RemaskExactly(GDALWarpKernel* k, const Resampler::ExactNodata* exact)
{
    const std::size_t n = static_cast<std::size_t>(k->nSrcXSize) * static_cast<std::size_t>(k->nSrcYSize);
    const GDALDataType type = k->eWorkingDataType;
    // GDAL reads a signed-byte band into the wider working type as unsigned bytes (-2 as 254);
    // the rules must see the signed values. The masks were made before, from the bytes as read.
    for (int b = 0; n > 0 && b < k->nBands && b < int(exact->signedBytes.size()); ++b)
        if (exact->signedBytes[size_t(b)])
        {
            const int size = GDALGetDataTypeSizeBytes(type);
            double values[4096];
            for (std::size_t from = 0; from < n; from += 4096)
            {
                const auto count = static_cast<GPtrDiff_t>(std::min<std::size_t>(4096, n - from));
                GByte* at = k->papabySrcImage[b] + from * size;
                GDALCopyWords64(at, type, size, values, GDT_Float64, sizeof(double), count);
                for (GPtrDiff_t i = 0; i < count; ++i)
                    if (values[i] >= 128)
                        values[i] -= 256;
                GDALCopyWords64(values, GDT_Float64, sizeof(double), at, type, size, count);
            }
        }
    // A working type that does not hold the cells exactly is left as it is.
    if (n == 0 || !(type == GDT_Int32 || type == GDT_UInt32 || type == GDT_Float64))
        return CE_None;
    const int size = GDALGetDataTypeSizeBytes(type);
    // Calls cell(index, value) for band b's cells in order while it answers true.
    const auto visit = [&](int b, const auto& cell)
    {
        double values[4096];
        for (std::size_t from = 0; from < n; from += 4096)
        {
            const std::size_t count = std::min<std::size_t>(4096, n - from);
            GDALCopyWords64(k->papabySrcImage[b] + from * size, type, size, values, GDT_Float64,
                            sizeof(double), static_cast<GPtrDiff_t>(count));
            for (std::size_t i = 0; i < count; ++i)
                if (!cell(from + i, values[i]))
                    return;
        }
    };
    if (!std::any_of(exact->has.begin(), exact->has.end(), [](uint8_t h) { return h != 0; }))
        return CE_None;
    // Band b's cells into `mask`, one bit a cell: set where the cell has a value.
    const auto remask = [&](int b, GUInt32* mask)
    {
        const double nodata = exact->value[size_t(b)];
        visit(b,
              [&](std::size_t at, double v)
              {
                  const GUInt32 bit = GUInt32(1) << (at & 31);
                  if (v == nodata)
                      mask[at >> 5] &= ~bit;
                  else
                      mask[at >> 5] |= bit;
                  return true;
              });
    };
    // No mask at all: no cell was taken for empty, and none equals the nodata value either.
    if (!k->papanBandSrcValid)
    {
        // One band: its mask is the unified one.
        if (k->nBands == 1 && k->panUnifiedSrcValid && !exact->apply.empty() && exact->apply[0])
            remask(0, k->panUnifiedSrcValid);
        return CE_None;
    }
    bool changed = false;
    for (int b = 0; b < k->nBands && b < int(exact->apply.size()); ++b)
        if (exact->apply[size_t(b)] && k->papanBandSrcValid[b])
        {
            remask(b, k->papanBandSrcValid[b]);
            changed = true;
        }
    // The unified mask is the union of the bands' masks (a cell empty when every band is).
    if (changed && k->panUnifiedSrcValid)
    {
        const std::size_t words = (n + 31) / 32;
        std::memset(k->panUnifiedSrcValid, 0, words * sizeof(GUInt32));
        for (int b = 0; b < k->nBands; ++b)
            if (const GUInt32* mask = k->papanBandSrcValid[b])
                for (std::size_t w = 0; w < words; ++w)
                    k->panUnifiedSrcValid[w] |= mask[w];
    }
    return CE_None;
}

} // namespace

namespace
{
thread_local bool t_modeValuesTooMany = false;
} // namespace

void NoteModeValuesTooMany()
{
    t_modeValuesTooMany = true;
}

bool TakeModeValuesTooMany()
{
    return std::exchange(t_modeValuesTooMany, false);
}

namespace
{

// The warper's mode counts its values as floats: a 32-bit integer past 2^24 or a double that a
// float does not hold would come out as another number (16777217 as 16777216, 0.1 as
// 0.10000000149011612), or as no value of the source at all. Before a chunk is warped, the cells
// of such a band are replaced by their rank among the chunk's distinct values, which a float holds
// exactly and which keep every value apart and in order; after it, the ranks the mode chose are
// turned back into the values (RestoreModeValues). The mode is then the warper's own, counted on
// the exact values.
CPLErr RankModeValues(GDALWarpKernel* k, Resampler::ExactNodata* exact)
{
    const std::size_t n = static_cast<std::size_t>(k->nSrcXSize) * static_cast<std::size_t>(k->nSrcYSize);
    const GDALDataType type = k->eWorkingDataType;
    const int size = GDALGetDataTypeSizeBytes(type);
    std::vector<std::vector<double>> distinct(static_cast<std::size_t>(std::max(k->nBands, 0)));
    std::vector<double> cells(n);
    for (int b = 0; b < k->nBands; ++b)
    {
        GDALCopyWords64(k->papabySrcImage[b], type, size, cells.data(), GDT_Float64, sizeof(double),
                        static_cast<GPtrDiff_t>(n));
        if (std::all_of(cells.begin(), cells.end(),
                        [](double v) { return std::isnan(v) || double(static_cast<float>(v)) == v; }))
            continue;
        std::vector<double>& values = distinct[std::size_t(b)];
        for (double v : cells)
            if (!std::isnan(v))
                values.push_back(v);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        if (values.size() >= (std::size_t(1) << 24))
        {
            NoteModeValuesTooMany();
            CPLError(CE_Failure, CPLE_AppDefined,
                     "The mode counts its values in single precision, which cannot tell apart the %zu "
                     "different values of this part of the raster: choose another method.",
                     values.size());
            return CE_Failure;
        }
        for (double& v : cells)
            if (!std::isnan(v))
                v = double(std::lower_bound(values.begin(), values.end(), v) - values.begin());
        GDALCopyWords64(cells.data(), GDT_Float64, sizeof(double), k->papabySrcImage[b], type, size,
                        static_cast<GPtrDiff_t>(n));
    }
    std::lock_guard<std::mutex> lock(exact->ranksLock);
    exact->ranks[k] = std::move(distinct);
    return CE_None;
}

CPLErr ExactNodataChunk(void* kernel, void* arg)
{
    auto* k = static_cast<GDALWarpKernel*>(kernel);
    auto* exact = static_cast<Resampler::ExactNodata*>(arg);
    if (const CPLErr e = RemaskExactly(k, exact); e != CE_None)
        return e;
    const GDALDataType type = k->eWorkingDataType;
    if (exact->mode && (type == GDT_Int32 || type == GDT_UInt32 || type == GDT_Float64))
        return RankModeValues(k, exact);
    return CE_None;
}

// The values of the ranks the mode wrote into the chunk's destination (RankModeValues).
CPLErr RestoreModeValues(void* kernel, void* arg)
{
    auto* k = static_cast<GDALWarpKernel*>(kernel);
    auto* exact = static_cast<Resampler::ExactNodata*>(arg);
    std::vector<std::vector<double>> distinct;
    {
        std::lock_guard<std::mutex> lock(exact->ranksLock);
        const auto it = exact->ranks.find(k);
        if (it == exact->ranks.end())
            return CE_None;
        distinct = std::move(it->second);
        exact->ranks.erase(it);
    }
    const std::size_t n = static_cast<std::size_t>(k->nDstXSize) * static_cast<std::size_t>(k->nDstYSize);
    const GDALDataType type = k->eWorkingDataType;
    const int size = GDALGetDataTypeSizeBytes(type);
    std::vector<double> cells(n);
    for (int b = 0; b < k->nBands && std::size_t(b) < distinct.size(); ++b)
    {
        const std::vector<double>& values = distinct[std::size_t(b)];
        if (values.empty())
            continue;
        GDALCopyWords64(k->papabyDstImage[b], type, size, cells.data(), GDT_Float64, sizeof(double),
                        static_cast<GPtrDiff_t>(n));
        // A cell the warper left (no source cell) holds the initial 0, which is rank 0: its value
        // is taken as well, and the cell stays empty all the same.
        for (double& v : cells)
            if (v >= 0 && v < double(values.size()) && v == std::floor(v))
                v = values[std::size_t(v)];
        GDALCopyWords64(cells.data(), GDT_Float64, sizeof(double), k->papabyDstImage[b], type, size,
                        static_cast<GPtrDiff_t>(n));
    }
    return CE_None;
}

// Each cell's validity by that rule (1, or 0 for a cell equal to the nodata value); answers
// whether every cell has a value.
template <class T> bool MaskIntegerNodata(const T* v, std::size_t n, double nodata, uint8_t* valid)
{
    if (nodata < double(std::numeric_limits<T>::min()) ||
        nodata > double(std::numeric_limits<T>::max()) + 0.000001)
    {
        std::memset(valid, 1, n); // a value the type cannot hold masks nothing
        return true;
    }
    const int held = static_cast<int>(std::floor(nodata + 0.000001));
    uint8_t all = 1;
    for (std::size_t i = 0; i < n; ++i)
    {
        const uint8_t ok = int(v[i]) != held;
        valid[i] = ok;
        all &= ok;
    }
    return all != 0;
}

template <class T> bool MaskRealNodata(const T* v, std::size_t n, double nodata, uint8_t* valid)
{
    const T held = static_cast<T>(nodata);
    const bool nan = std::isnan(held);
    uint8_t all = 1;
    for (std::size_t i = 0; i < n; ++i)
    {
        const uint8_t ok = !(nan ? std::isnan(v[i]) : Types::MaskedAsNodata(v[i], held));
        valid[i] = ok;
        all &= ok;
    }
    return all != 0;
}

template <class T> bool MaskExactNodata(const T* v, std::size_t n, T held, uint8_t* valid)
{
    uint8_t all = 1;
    for (std::size_t i = 0; i < n; ++i)
    {
        const uint8_t ok = v[i] != held;
        valid[i] = ok;
        all &= ok;
    }
    return all != 0;
}

// nodataBits: the exact nodata value of a 64-bit integer band (its int64 or uint64 bits).
bool MaskNodata(GDALDataType t, const uint8_t* v, std::size_t n, double nodata, uint64_t nodataBits,
                uint8_t* valid)
{
    switch (t)
    {
    case GDT_Int64:
        return MaskExactNodata(reinterpret_cast<const int64_t*>(v), n, static_cast<int64_t>(nodataBits),
                               valid);
    case GDT_UInt64:
        return MaskExactNodata(reinterpret_cast<const uint64_t*>(v), n, nodataBits, valid);
    case GDT_Int32:
        if (!(nodata >= -2147483648.0 && nodata <= 2147483647.0 && nodata == std::floor(nodata)))
            break; // a value the type cannot hold marks no cell
        return MaskExactNodata(reinterpret_cast<const int32_t*>(v), n, static_cast<int32_t>(nodata), valid);
    case GDT_UInt32:
        if (!(nodata >= 0 && nodata <= 4294967295.0 && nodata == std::floor(nodata)))
            break;
        return MaskExactNodata(reinterpret_cast<const uint32_t*>(v), n, static_cast<uint32_t>(nodata), valid);
    case GDT_Byte:
        return MaskIntegerNodata(v, n, nodata, valid);
    case GDT_Int16:
        return MaskIntegerNodata(reinterpret_cast<const int16_t*>(v), n, nodata, valid);
    case GDT_UInt16:
        return MaskIntegerNodata(reinterpret_cast<const uint16_t*>(v), n, nodata, valid);
    case GDT_Float32:
        return MaskRealNodata(reinterpret_cast<const float*>(v), n, nodata, valid);
    case GDT_Float64:
        return MaskRealNodata(reinterpret_cast<const double*>(v), n, nodata, valid);
    default:
        break;
    }
    std::memset(valid, 1, n);
    return true;
}

// The working type of blocks read without the warped dataset (nearest, or bilinear by the
// four-sample formulas, whose rules are reproduced here); GDT_Unknown when they cannot be.
GDALDataType DirectWorkingType(const Resampler& r, GDALResampleAlg alg)
{
    if (r.warpBands < 1 || (alg != GRA_NearestNeighbour && alg != GRA_Bilinear))
        return GDT_Unknown;
    const bool nodata = std::any_of(r.hasNodata.begin(), r.hasNodata.end(), [](uint8_t h) { return h != 0; });
    // Several bands with nodata share one validity in the warper: left to it.
    if (nodata && r.warpBands > 1)
        return GDT_Unknown;
    GDALRasterBand* first = r.source->GetRasterBand(r.warpSourceBands[0]);
    // Without nodata the warper takes a per-dataset mask (or alpha) as the source validity. Nearest
    // reads take a plain mask with each window (ReadSourceWindow) and move the cells whole, where
    // the warper would take 64-bit integers through doubles; an alpha band, and a mask under the
    // other rules, are left to the warper.
    if (!nodata && (first->GetMaskFlags() & GMF_PER_DATASET) &&
        !(r.sourceMask && alg == GRA_NearestNeighbour))
        return GDT_Unknown;
    GDALDataType working = GDT_Unknown;
    for (int i = 0; i < r.warpBands; ++i)
    {
        const GDALDataType t = r.nativeTypes[i];
        if (t == GDT_Unknown || GDALDataTypeIsComplex(t) || (r.hasNodata[i] && !NodataRuleKnown(t)))
            return GDT_Unknown;
        working = working == GDT_Unknown ? t : GDALDataTypeUnion(working, t);
    }
    // Bilinear only in a real working type, where the arithmetic is reproduced exactly.
    if (alg == GRA_Bilinear && (r.image || !(working == GDT_Float32 || working == GDT_Float64)))
        return GDT_Unknown;
    return working;
}

// A reprojection read without the warped dataset: the positions come from the transformer per
// block (MapBlockPositions). Bilinear needs the four-sample formula, which the warper takes
// when neither fixed kernel ratio is below 0.95 (a stronger reduction widens its kernel).
void PlanMapped(Resampler& r, GDALResampleAlg alg, void* transformer, double scaleX, double scaleY)
{
    const GDALDataType working = DirectWorkingType(r, alg);
    if (working == GDT_Unknown)
        return;
    if (alg == GRA_Bilinear && !(scaleX >= 0.95 && scaleY >= 0.95))
        return;
    r.sourceColumns = r.source->GetRasterXSize();
    r.sourceLines = r.source->GetRasterYSize();
    r.workingType = working;
    r.bilinear = alg == GRA_Bilinear;
    r.transformer = transformer;
    r.mapped = true;
    r.direct = true;
}

// Decides whether blocks can be read without the warped dataset, and if so works out the
// source position of each destination column and line with the warp's own transformer.
void PlanDirect(Resampler& r, GDALResampleAlg alg, bool reprojected, const double* srcGt, const double* dstGt,
                void* transformer)
{
    if (reprojected || srcGt[2] != 0 || srcGt[4] != 0)
        return;
    const GDALDataType working = DirectWorkingType(r, alg);
    if (working == GDT_Unknown)
        return;
    // Bilinear only as an enlargement (the warper's four-sample formula).
    if (alg == GRA_Bilinear &&
        (!(std::fabs(srcGt[1]) >= std::fabs(dstGt[1])) || !(std::fabs(srcGt[5]) >= std::fabs(dstGt[5]))))
        return;
    const int64_t n = std::max(r.columns, r.rows);
    std::vector<double> x(n), y(n), z(n);
    std::vector<int> ok(n);
    auto transform = [&](int64_t count, bool alongX, std::vector<double>& out)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            x[i] = alongX ? double(i) + 0.5 : 0.5;
            y[i] = alongX ? 0.5 : double(i) + 0.5;
            z[i] = 0;
        }
        GDALGenImgProjTransform(transformer, TRUE, int(count), x.data(), y.data(), z.data(), ok.data());
        out.resize(count);
        for (int64_t i = 0; i < count; ++i)
            out[i] = ok[i] ? (alongX ? x[i] : y[i]) : std::numeric_limits<double>::quiet_NaN();
    };
    transform(r.columns, true, r.sourceX);
    transform(r.rows, false, r.sourceY);
    r.sourceColumns = r.source->GetRasterXSize();
    r.sourceLines = r.source->GetRasterYSize();
    r.workingType = working;
    r.bilinear = alg == GRA_Bilinear;
    r.direct = true;
}

// The warper widens its kernels by the ratio of destination to source cells, which it works out
// for each piece it warps from that piece's source window. Read block by block, a reprojection's
// pieces each see another ratio (a rotated block's source window is larger than the block), so
// the cells would depend on where the blocks fall. The ratio is fixed here for the whole
// destination grid, as a warp of the grid in one piece finds it: the destination's outline
// sampled along its edges, taken to source cells and held to the source.
// Answers the ratios it fixed (0 when it left them to the warper).
void FixWarpScale(GDALWarpOptions* wo, void* transformer, int columns, int rows, int sourceColumns,
                  int sourceRows, double& scaleX, double& scaleY)
{
    scaleX = scaleY = 0;
    constexpr int kSteps = 21;
    std::vector<double> x, y, z;
    for (int i = 0; i <= kSteps; ++i)
    {
        const double t = double(i) / kSteps;
        const double edges[4][2] = {
            {t * columns, 0}, {t * columns, double(rows)}, {0, t * rows}, {double(columns), t * rows}};
        for (const auto& e : edges)
            x.push_back(e[0]), y.push_back(e[1]), z.push_back(0);
    }
    std::vector<int> ok(x.size());
    GDALGenImgProjTransform(transformer, TRUE, int(x.size()), x.data(), y.data(), z.data(), ok.data());
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (size_t i = 0; i < x.size(); ++i)
        if (ok[i] && std::isfinite(x[i]) && std::isfinite(y[i]))
        {
            minX = std::min(minX, x[i]), maxX = std::max(maxX, x[i]);
            minY = std::min(minY, y[i]), maxY = std::max(maxY, y[i]);
        }
    if (!(minX <= maxX && minY <= maxY))
        return; // nothing transforms: the warper keeps its own ratios
    const double width = std::min(std::ceil(maxX), double(sourceColumns)) - std::max(std::floor(minX), 0.0);
    const double height = std::min(std::ceil(maxY), double(sourceRows)) - std::max(std::floor(minY), 0.0);
    if (!(width > 0 && height > 0))
        return;
    // The warper reads the ratios back from their text, so they are taken from it here too.
    wo->papszWarpOptions =
        CSLSetNameValue(wo->papszWarpOptions, "XSCALE", CPLSPrintf("%.17g", columns / width));
    wo->papszWarpOptions =
        CSLSetNameValue(wo->papszWarpOptions, "YSCALE", CPLSPrintf("%.17g", rows / height));
    scaleX = CPLAtof(CSLFetchNameValue(wo->papszWarpOptions, "XSCALE"));
    scaleY = CPLAtof(CSLFetchNameValue(wo->papszWarpOptions, "YSCALE"));
}

} // namespace

namespace
{

// A resampler of the source field onto a grid.
int BuildResampler(const std::shared_ptr<OpenRaster>& src, uint32_t srcField, const ResampleGrid& grid,
                   int32_t method, int32_t fixedBand, std::shared_ptr<Resampler>& out)
{
    GdalErrorScope errors;
    GDALResampleAlg alg;
    if (!MethodToGdal(method, alg))
        return HostResult::InvalidArgument;
    auto r = std::make_shared<Resampler>();
    r->fixedBand = fixedBand;
    r->sourceRaster = src;
    r->sourceField = srcField;
    r->method = method;
    r->grid = grid;

    std::string sourceName;
    FileIdentity identity; // of the source's file, which the resampler's own dataset must open
    std::u16string srcClause;
    {
        std::lock_guard<std::mutex> lock(src->mutex);
        if (src->closed)
            return HostResult::RasterClosed;
        if (srcField >= src->fields.size())
            return HostResult::InvalidArgument;
        const RasterField& f = src->fields[srcField];
        if (fixedBand >= f.bandCount)
            return HostResult::InvalidArgument;
        // A raster being written is read back from its file: make the file current first.
        if (src->writable)
            f.dataset->FlushCache(false);
        sourceName = f.dataset->GetDescription();
        if (!src->writable && sourceName == src->path)
            identity = src->identity;
        r->image = f.image;
        r->imageChannels = f.imageChannels;
        r->bandCount = f.bandCount;
        r->bandTypes = f.bandTypes;
        srcClause = src->clause;
        if (!src->writable && src->readers && !f.image)
        {
            r->tiles = std::shared_ptr<TileStore>(src, &src->readers->Tiles());
            r->tileField = srcField;
        }
    }
    if (grid.columns > INT_MAX || grid.rows > INT_MAX || grid.columns < 0 || grid.rows < 0)
        return HostResult::InvalidArgument;
    r->columns = grid.columns;
    r->rows = grid.rows;
    double dstGt[6];
    grid.Gt(dstGt);
    const std::u16string& dstClause = grid.clause;

    // A file put in the place of the source after it was opened is not read in its stead.
    if (!identity.Names(sourceName))
        return HostResult::ResamplerFailed;
    r->source = OpenGdalRaster(sourceName, GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!r->source)
        return HostResult::ResamplerFailed;
    if (!identity.Names(sourceName))
    {
        GDALClose(r->source);
        r->source = nullptr;
        return HostResult::ResamplerFailed;
    }
    if (!r->image && fixedBand < 0 && r->bandCount > 1)
    {
        int anyNodata = 0;
        for (int b = 1; b <= r->source->GetRasterCount() && !anyNodata; ++b)
            r->source->GetRasterBand(b)->GetNoDataValue(&anyNodata);
        if (anyNodata)
        {
            GDALClose(r->source);
            r->source = nullptr;
            for (int b = 0; b < r->bandCount; ++b)
            {
                std::shared_ptr<Resampler> band;
                if (const int rc = BuildResampler(src, srcField, grid, method, b, band))
                    return rc;
                r->perBand.push_back(std::move(band));
            }
            out = std::move(r);
            return 0;
        }
    }
    double srcGt[6];
    if (r->source->GetGeoTransform(srcGt) != CE_None)
    {
        srcGt[0] = 0, srcGt[1] = 1, srcGt[2] = 0, srcGt[3] = r->source->GetRasterYSize(), srcGt[4] = 0,
        srcGt[5] = -1;
    }
    // Only a change of coordinate system needs the projections; the same clause (or none)
    // means the grids share one system.
    std::string srcWkt, dstWkt;
    if (!srcClause.empty() && !dstClause.empty() && srcClause != dstClause)
    {
        srcWkt = WktOf(srcClause);
        dstWkt = WktOf(dstClause);
        // Two systems of which one cannot be transformed: laying the grids over each other as if
        // they shared one would put every cell in the wrong place.
        if (srcWkt.empty() || dstWkt.empty())
            return HostResult::ResamplerFailed;
    }
    void* transformer = GDALCreateGenImgProjTransformer3(srcWkt.empty() ? nullptr : srcWkt.c_str(), srcGt,
                                                         dstWkt.empty() ? nullptr : dstWkt.c_str(), dstGt);
    if (!transformer)
        return HostResult::ResamplerFailed;

    int warpBands = r->image ? r->imageChannels : (fixedBand >= 0 ? 1 : r->bandCount);
    GDALWarpOptions* wo = GDALCreateWarpOptions();
    wo->hSrcDS = r->source;
    wo->eResampleAlg = alg;
    wo->nBandCount = warpBands;
    wo->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * warpBands));
    wo->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * warpBands));
    bool anyNodata = false;
    std::vector<double> nodata(warpBands, 0.0);
    for (int i = 0; i < warpBands; ++i)
    {
        wo->panSrcBands[i] = fixedBand >= 0 && !r->image ? fixedBand + 1 : i + 1;
        wo->panDstBands[i] = i + 1;
        GDALRasterBand* band = r->source->GetRasterBand(wo->panSrcBands[i]);
        double v = 0;
        if (Types::MarkingNodata(band, v))
            anyNodata = true, nodata[i] = v;
    }
    if (anyNodata && !r->image)
    {
        wo->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * warpBands));
        for (int i = 0; i < warpBands; ++i)
            wo->padfSrcNoDataReal[i] = nodata[i];
    }
    // The warper takes a plain per-dataset mask of the source by itself, but not an alpha band:
    // without being named it leaves every cell valid (a transparent cell came out holding its
    // colour) and, warped as a colour, the alpha was averaged in with the rest. GDAL's mask of
    // such a band is the alpha band itself, or for an alpha of 16-bit words a rescaled view of it
    // (not a band of the dataset): then the band that says it is the alpha is the one.
    if (!wo->padfSrcNoDataReal)
    {
        GDALRasterBand* first = r->source->GetRasterBand(wo->panSrcBands[0]);
        if ((first->GetMaskFlags() & GMF_ALPHA) != 0)
        {
            for (int b = 1; b <= r->source->GetRasterCount(); ++b)
                if (r->source->GetRasterBand(b) == first->GetMaskBand())
                    wo->nSrcAlphaBand = b;
            for (int b = r->source->GetRasterCount(); b >= 1 && wo->nSrcAlphaBand == 0; --b)
                if (r->source->GetRasterBand(b)->GetColorInterpretation() == GCI_AlphaBand)
                    wo->nSrcAlphaBand = b;
        }
        // The warper takes an alpha of 255 for opaque unless told otherwise: a wider alpha (16-bit
        // words, or fewer bits declared) would be read as partly transparent.
        if (wo->nSrcAlphaBand > 0)
        {
            GDALRasterBand* alpha = r->source->GetRasterBand(wo->nSrcAlphaBand);
            const char* nbits = alpha->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
            std::string max;
            if (nbits && std::atoi(nbits) > 0 && std::atoi(nbits) < 32)
                max = std::to_string((1u << std::atoi(nbits)) - 1u);
            else if (alpha->GetRasterDataType() == GDT_UInt16)
                max = "65535";
            else if (alpha->GetRasterDataType() == GDT_Int16)
                max = "32767";
            if (!max.empty())
                wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "SRC_ALPHA_MAX", max.c_str());
        }
    }
    r->warpBands = warpBands;
    r->sourceMask = !wo->padfSrcNoDataReal &&
                    r->source->GetRasterBand(wo->panSrcBands[0])->GetMaskFlags() == GMF_PER_DATASET;
    for (int i = 0; i < warpBands; ++i)
    {
        r->warpSourceBands.push_back(wo->panSrcBands[i]);
        r->nativeTypes.push_back(r->source->GetRasterBand(wo->panSrcBands[i])->GetRasterDataType());
        r->hasNodata.push_back(wo->padfSrcNoDataReal ? 1 : 0);
        r->nodata.push_back(nodata[i]);
        uint64_t bits = 0;
        Types::ExactInt64Nodata(r->source->GetRasterBand(wo->panSrcBands[i]), bits);
        r->nodataBits.push_back(bits);
    }
    const bool reprojected = !srcWkt.empty() && !dstWkt.empty();
    if (reprojected)
    {
        double scaleX = 0, scaleY = 0;
        FixWarpScale(wo, transformer, int(r->columns), int(r->rows), r->source->GetRasterXSize(),
                     r->source->GetRasterYSize(), scaleX, scaleY);
        // KX_EXACT_RESAMPLE=1 keeps every reprojection on the warped dataset, which transforms
        // every cell exactly (for comparisons with the mapped reads).
        const char* exact = std::getenv("KX_EXACT_RESAMPLE");
        if (!(exact && std::strcmp(exact, "1") == 0))
            PlanMapped(*r, alg, transformer, scaleX, scaleY);
    }
    else
        PlanDirect(*r, alg, reprojected, srcGt, dstGt, transformer);
    // 32-bit integer bands with a nodata value are masked exactly before each chunk is warped, and
    // the mode's values are checked.
    if (!r->image)
    {
        auto exact = std::make_unique<Resampler::ExactNodata>();
        exact->mode = alg == GRA_Mode;
        bool any = false;
        GDALDataType working = GDT_Unknown; // the bands' union, signed bytes taken as Int16
        for (int i = 0; i < warpBands; ++i)
        {
            const bool wide32 =
                r->nativeTypes[size_t(i)] == GDT_Int32 || r->nativeTypes[size_t(i)] == GDT_UInt32;
            exact->apply.push_back(wide32 ? 1 : 0);
            exact->has.push_back(wo->padfSrcNoDataReal ? 1 : 0);
            exact->value.push_back(nodata[size_t(i)]);
            any |= (wide32 && wo->padfSrcNoDataReal) ||
                   (exact->mode && (wide32 || r->nativeTypes[size_t(i)] == GDT_Float64));
            // Nearest moves each cell whole, so its bytes stay right; every other rule computes
            // with the values.
            const bool signedBytes = alg != GRA_NearestNeighbour &&
                                     Types::IsSignedByteBand(r->source->GetRasterBand(wo->panSrcBands[i]));
            exact->signedBytes.push_back(signedBytes ? 1 : 0);
            r->signedWarp |= signedBytes;
            const GDALDataType t = signedBytes ? GDT_Int16 : r->nativeTypes[size_t(i)];
            working = working == GDT_Unknown ? t : GDALDataTypeUnion(working, t);
        }
        if (r->signedWarp)
        {
            // The warped view's bands take the working type, so they hold the signed results.
            wo->eWorkingDataType = working;
            any = true;
        }
        if (any)
        {
            r->exactNodata = std::move(exact);
            wo->pfnPreWarpChunkProcessor = ExactNodataChunk;
            wo->pPreWarpProcessorArg = r->exactNodata.get();
            if (r->exactNodata->mode)
            {
                wo->pfnPostWarpChunkProcessor = RestoreModeValues;
                wo->pPostWarpProcessorArg = r->exactNodata.get();
            }
        }
    }
    wo->nDstAlphaBand = warpBands + 1;
    wo->pfnTransformer = GDALGenImgProjTransform;
    wo->pTransformerArg = transformer;
    wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "0");
    GDALDatasetH vrt = GDALCreateWarpedVRT(r->source, int(r->columns), int(r->rows), dstGt, wo);
    GDALDestroyWarpOptions(wo); // the warped dataset keeps its own copy and the transformer
    if (!vrt)
    {
        GDALDestroyGenImgProjTransformer(transformer);
        return HostResult::ResamplerFailed;
    }
    r->vrt = GDALDataset::FromHandle(vrt);
    out = std::move(r);
    return 0;
}

} // namespace

int CreateResampler(const std::shared_ptr<OpenRaster>& src, uint32_t srcField,
                    const std::shared_ptr<OpenRaster>& dst, uint32_t dstField, int32_t method,
                    int32_t fixedBand, std::shared_ptr<Resampler>& out)
{
    ResampleGrid grid;
    {
        std::lock_guard<std::mutex> lock(dst->mutex);
        if (dst->closed)
            return HostResult::RasterClosed;
        if (dstField >= dst->fields.size())
            return HostResult::InvalidArgument;
        const RasterField& d = dst->fields[dstField];
        grid.columns = d.columns;
        grid.rows = d.rows;
        grid.originX = d.originX;
        grid.originY = d.originY;
        grid.cellX = d.cellX;
        grid.cellY = d.cellY;
        grid.clause = dst->clause;
    }
    return BuildResampler(src, srcField, grid, method, fixedBand, out);
}

namespace
{

// Source cell of a destination cell centre, by the warper's rule (a hair above the position,
// truncated; the far edge still belongs to the last cell); -1 outside the source.
int CellOf(double position, int size)
{
    if (!(position >= 0) || position + 1e-10 > size)
        return -1;
    const int cell = static_cast<int>(position + 1e-10);
    return cell == size ? size - 1 : cell;
}

using Tap = ResampleTap;

Tap TapOf(double position, int size)
{
    Tap t;
    t.cell = CellOf(position, size);
    if (t.cell < 0)
        return t;
    t.first = static_cast<int>(std::floor(position - 0.5));
    t.ratio = 1.5 - (position - t.first);
    return t;
}

// The weighted sum over the cells that have a value, brought back to full weight; false when
// too little weight is left for a value.
bool Normalise(double sum, double divisor, double& value)
{
    if (divisor == 1.0)
        value = sum;
    else if (divisor < 0.00001)
        return false;
    else
        value = sum / divisor;
    return true;
}

// Bilinear value where some cells have no value: weights of the cells with a value, renormalised
// (the masked four-sample formula, in its order of operations). Samples are brought to double
// exactly, whatever type S the window holds.
template <class S>
bool MaskedBilinear(const S* win, const uint8_t* ok, int64_t stride, int sx0, int sy0, int W, int H, Tap tx,
                    Tap ty, double& value)
{
    if (tx.first >= 0 && tx.first + 1 < W && ty.first >= 0 && ty.first + 1 < H)
    {
        // Inside the source: the same sums as below, without the edge tests per cell.
        const int64_t at = int64_t(ty.first - sy0) * stride + (tx.first - sx0);
        const double rx = tx.ratio, ry = ty.ratio;
        const double w[4] = {rx * ry, (1.0 - rx) * ry, rx * (1.0 - ry), (1.0 - rx) * (1.0 - ry)};
        const int64_t cell[4] = {at, at + 1, at + stride, at + stride + 1};
        double sum = 0, divisor = 0;
        for (int k = 0; k < 4; ++k)
            if (!ok || ok[cell[k]])
            {
                divisor += w[k];
                sum += double(win[cell[k]]) * w[k];
            }
        return Normalise(sum, divisor, value);
    }
    if (tx.first == -1)
        tx.first = 0, tx.ratio = 1;
    if (ty.first == -1)
        ty.first = 0, ty.ratio = 1;
    double sum = 0, divisor = 0;
    auto take = [&](int cx, int cy, double weight)
    {
        if (cx < 0 || cx >= W || cy < 0 || cy >= H)
            return;
        const int64_t at = int64_t(cy - sy0) * stride + (cx - sx0);
        if (ok && !ok[at])
            return;
        divisor += weight;
        sum += double(win[at]) * weight;
    };
    if (ty.first >= 0 && ty.first < H)
    {
        take(tx.first, ty.first, tx.ratio * ty.ratio);
        take(tx.first + 1, ty.first, (1.0 - tx.ratio) * ty.ratio);
    }
    if (ty.first + 1 >= 0 && ty.first + 1 < H)
    {
        take(tx.first, ty.first + 1, tx.ratio * (1.0 - ty.ratio));
        take(tx.first + 1, ty.first + 1, (1.0 - tx.ratio) * (1.0 - ty.ratio));
    }
    return Normalise(sum, divisor, value);
}

// Bilinear value where every cell has a value (the unmasked four-sample formula).
template <class S>
double PlainBilinear(const S* win, int64_t stride, int sx0, int sy0, int W, int H, const Tap& tx,
                     const Tap& ty)
{
    const int x = tx.first, y = ty.first;
    const double rx = tx.ratio, ry = ty.ratio;
    auto at = [&](int cx, int cy) { return double(win[int64_t(cy - sy0) * stride + (cx - sx0)]); };
    if (x >= 0 && x + 1 < W && y >= 0 && y + 1 < H)
        return (at(x, y) * rx + at(x + 1, y) * (1.0 - rx)) * ry +
               (at(x, y + 1) * rx + at(x + 1, y + 1) * (1.0 - rx)) * (1.0 - ry);
    double sum = 0, divisor = 0;
    auto take = [&](int cx, int cy, double weight)
    {
        if (cx >= 0 && cx < W && cy >= 0 && cy < H)
            divisor += weight, sum += at(cx, cy) * weight;
    };
    take(x, y, rx * ry);
    take(x + 1, y, (1.0 - rx) * ry);
    take(x + 1, y + 1, (1.0 - rx) * (1.0 - ry));
    take(x, y + 1, rx * (1.0 - ry));
    if (divisor < 0.00001)
        return 0;
    return divisor == 1.0 ? sum : sum / divisor;
}

// Largest source window read for one block, in cells: a strong reduction would otherwise read a
// window many times the block (the warped dataset reads such blocks in pieces).
constexpr int64_t kDirectWindowCells = int64_t(1) << 24;

enum class Direct
{
    Failed,
    Done,
    TooLarge // the source window is beyond kDirectWindowCells: read through the warped dataset
};

// What one bilinear line of a block needs: the window, its validity (empty when every cell has
// a value by the band's rule), the taps of the block's columns and the columns' plan.
template <class S> struct BilinearBlock
{
    const S* win = nullptr;
    const uint8_t* ok = nullptr; // null: no validity (the unmasked formula for 32-bit reals)
    bool masked = false;         // the masked formula (validity, or a working type of doubles)
    bool allValid = false;       // the window has no cell without a value
    int64_t stride = 0;
    int sx0 = 0, sy0 = 0, W = 0, H = 0;
    const Tap* columns = nullptr;
    const int64_t* offset = nullptr;
    const double* ratio = nullptr;
    const double* rest = nullptr;
    const int64_t* runs = nullptr;
    std::size_t runCount = 0;
};

// The window part of a bilinear block, which both the straight and the mapped reads set alike.
// The warper keeps its unmasked formula for 32-bit reals; doubles and cells with a validity go
// through the masked one.
template <class S>
BilinearBlock<S> BilinearWindow(const S* win, const uint8_t* ok, GDALDataType workingType, bool allValid,
                                int64_t stride, int sx0, int sy0, int W, int H)
{
    BilinearBlock<S> b;
    b.win = win;
    b.ok = ok;
    b.masked = ok || workingType != GDT_Float32;
    b.allValid = allValid;
    b.stride = stride;
    b.sx0 = sx0, b.sy0 = sy0, b.W = W, b.H = H;
    return b;
}

// One cell by the general rule: the warper's validity of the centre, then the masked or the
// unmasked formula; false when the cell gets no value.
template <class S> bool BilinearCell(const BilinearBlock<S>& b, const Tap& x, const Tap& y, double& value)
{
    if (x.cell < 0 || y.cell < 0)
        return false;
    if (b.ok && !b.ok[int64_t(y.cell - b.sy0) * b.stride + (x.cell - b.sx0)])
        return false; // the warper skips a cell whose own source cell has no value
    if (b.masked)
        return MaskedBilinear(b.win, b.ok, b.stride, b.sx0, b.sy0, b.W, b.H, x, y, value);
    value = PlainBilinear(b.win, b.stride, b.sx0, b.sy0, b.W, b.H, x, y);
    return true;
}

// One destination line of bilinear values of type V (the working type). Columns whose pair of
// cells lies inside the source, on a line whose pair lies inside too, take the four-sample sums
// straight, with weights laid out per column ahead of the line (no edge tests, no per-cell
// calls): the same operations in the same order as the general rule, so the same bits. The
// others (edges, cells next to a cell without value) go through the general rule.
template <class S, class V>
void BilinearLine(const BilinearBlock<S>& b, int64_t nc, const Tap& y, V* values, uint8_t* valid)
{
    auto general = [&](int64_t ci)
    {
        double value = 0;
        if (BilinearCell(b, b.columns[ci], y, value))
            values[ci] = static_cast<V>(value), valid[ci] = 1;
        else
            values[ci] = V(0), valid[ci] = 0;
    };
    const bool lineInside = y.cell >= 0 && y.first >= 0 && y.first + 1 < b.H;
    if (!lineInside)
    {
        for (int64_t ci = 0; ci < nc; ++ci)
            general(ci);
        return;
    }
    const S* top = b.win + int64_t(y.first - b.sy0) * b.stride;
    const S* bottom = top + b.stride;
    const double ry = y.ratio, ry1 = 1.0 - ry;
    int64_t done = 0;
    for (std::size_t k = 0; k < b.runCount; ++k)
    {
        const int64_t begin = b.runs[2 * k], end = b.runs[2 * k + 1];
        for (int64_t ci = done; ci < begin; ++ci)
            general(ci);
        done = end;
        const int64_t* offset = b.offset;
        const double* ratio = b.ratio;
        const double* rest = b.rest;
        if (!b.masked)
        {
            for (int64_t ci = begin; ci < end; ++ci)
            {
                const int64_t at = offset[ci];
                const double rx = ratio[ci], rx1 = rest[ci];
                const double value = (double(top[at]) * rx + double(top[at + 1]) * rx1) * ry +
                                     (double(bottom[at]) * rx + double(bottom[at + 1]) * rx1) * ry1;
                values[ci] = static_cast<V>(value);
                valid[ci] = 1;
            }
            continue;
        }
        const uint8_t* okTop = b.ok ? b.ok + (top - b.win) : nullptr;
        const uint8_t* okBottom = okTop ? okTop + b.stride : nullptr;
        for (int64_t ci = begin; ci < end; ++ci)
        {
            const int64_t at = offset[ci];
            if (!b.allValid && okTop && !(okTop[at] & okTop[at + 1] & okBottom[at] & okBottom[at + 1]))
            {
                general(ci);
                continue;
            }
            // All four cells have a value: the centre's own cell is one of them, and the weights
            // add up to one but for rounding, never to the least weight that still counts.
            const double rx = ratio[ci], rx1 = rest[ci];
            const double w0 = rx * ry, w1 = rx1 * ry, w2 = rx * ry1, w3 = rx1 * ry1;
            double sum = 0, divisor = 0;
            divisor += w0;
            sum += double(top[at]) * w0;
            divisor += w1;
            sum += double(top[at + 1]) * w1;
            divisor += w2;
            sum += double(bottom[at]) * w2;
            divisor += w3;
            sum += double(bottom[at + 1]) * w3;
            const double value = divisor == 1.0 ? sum : sum / divisor;
            values[ci] = static_cast<V>(value);
            valid[ci] = 1;
        }
    }
    for (int64_t ci = done; ci < nc; ++ci)
        general(ci);
}

// Clears the cells [c0, c1) of lines [l0, l1) of a block (no value, zero bytes).
void ClearLines(const Resampler& r, int64_t c0, int64_t c1, int64_t l0, int64_t l1, int64_t column,
                int64_t row, int64_t width, uint8_t* out, int64_t outPixel, GDALDataType outType,
                uint8_t* valid)
{
    // Only the sample of each cell: other channels of a packed colour are not ours.
    const std::size_t sample = std::size_t(GDALGetDataTypeSizeBytes(outType));
    for (int64_t l = l0; l < l1; ++l)
    {
        const int64_t firstCell = (r.rows - 1 - l - row) * width + (c0 - column);
        std::memset(valid + firstCell, 0, std::size_t(c1 - c0));
        if (sample == std::size_t(outPixel))
            std::memset(out + firstCell * outPixel, 0, std::size_t((c1 - c0) * outPixel));
        else
            for (int64_t c = 0; c < c1 - c0; ++c)
                std::memset(out + (firstCell + c) * outPixel, 0, sample);
    }
}

// The source window of a direct read and its validity: filled and used within one read, under the
// resampler's lock, so one set per thread serves every resampler. A merge of hundreds of inputs
// then holds one window per worker, not one per input.
struct WindowScratch
{
    std::vector<uint8_t> window, ok;
    std::vector<double> real;
};

WindowScratch& ThisThreadsWindow()
{
    thread_local WindowScratch scratch;
    return scratch;
}

// Reads the window [sx0, sx0 + sw) x [sy0, sy0 + sh) of a band's source into the scratch window in
// the band's own type, from the source raster's shared tiles where it has them, and marks its
// cells without value (scratch `ok`: by the warper's nodata rule when the band has nodata, else
// by the source's per-dataset mask when it is the validity). `ok` is the validity, null when
// every cell has a value by the band's rule; `allValid` says that no cell of the window lacks a
// value. False when it cannot be read.
bool ReadSourceWindow(Resampler& r, int warpBand, int sx0, int sy0, int64_t sw, int64_t sh, bool& allValid,
                      const uint8_t*& ok)
{
    WindowScratch& w = ThisThreadsWindow();
    const GDALDataType native = r.nativeTypes[warpBand];
    const int nativeBytes = GDALGetDataTypeSizeBytes(native);
    const std::size_t windowCells = std::size_t(sw * sh);
    const bool nodata = r.hasNodata[warpBand] != 0, masked = !nodata && r.sourceMask;
    // Scratch buffers only grow: every cell of the window is written below.
    if (w.window.size() < windowCells * nativeBytes)
        w.window.resize(windowCells * nativeBytes);
    if ((nodata || masked) && w.ok.size() < windowCells)
        w.ok.resize(windowCells);
    GDALRasterBand* band = r.source->GetRasterBand(r.warpSourceBands[warpBand]);
    const int stored =
        r.tiles ? ReadStoredWindow(band, sx0, sy0, int(sw), int(sh), w.window.data(), *r.tiles,
                                   {int64_t(r.tileField), 0, int64_t(r.warpSourceBands[warpBand] - 1), 0, 0},
                                   r.mapped, masked ? w.ok.data() : nullptr)
                : -1;
    if (stored > 0)
        return false;
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    if (stored < 0 &&
        (band->RasterIO(GF_Read, sx0, sy0, int(sw), int(sh), w.window.data(), int(sw), int(sh), native, 0, 0,
                        &extra) != CE_None ||
         (masked && band->GetMaskBand()->RasterIO(GF_Read, sx0, sy0, int(sw), int(sh), w.ok.data(), int(sw),
                                                  int(sh), GDT_Byte, 0, 0, &extra) != CE_None)))
        return false;
    allValid = true;
    ok = nodata || masked ? w.ok.data() : nullptr;
    if (nodata)
        allValid = MaskNodata(native, w.window.data(), windowCells, r.nodata[warpBand],
                              r.nodataBits[warpBand], w.ok.data());
    else if (masked)
    {
        // The warper counts a cell valid where its mask is not 0.
        uint8_t all = 1;
        for (std::size_t i = 0; i < windowCells; ++i)
        {
            w.ok[i] = w.ok[i] != 0;
            all &= w.ok[i];
        }
        allValid = all != 0;
    }
    return true;
}

// Where the lines of a direct read go. Values are gathered (or computed) in the source's own
// type (bilinear: the working type), then converted to the caller's type per line, as a read
// through the warper would; when the two types are the same they go straight into the caller's
// buffer. Destination line l0 + li lands in buffer row (rows - 1 - l0 - li - row), column c in
// buffer column (c - column).
struct LineOut
{
    const Resampler& r;
    int64_t nc, c0, l0, column, row, width;
    uint8_t* out;
    int64_t outPixel;
    GDALDataType outType, lineType;
    int lineBytes;
    bool straight;
    uint8_t* valid;
    std::vector<uint8_t>& line;

    LineOut(Resampler& rs, GDALDataType native, int64_t c0_, int64_t c1_, int64_t l0_, int64_t column_,
            int64_t row_, int64_t width_, uint8_t* out_, int64_t outPixel_, GDALDataType outType_,
            uint8_t* valid_)
        : r(rs), nc(c1_ - c0_), c0(c0_), l0(l0_), column(column_), row(row_), width(width_), out(out_),
          outPixel(outPixel_), outType(outType_), lineType(rs.bilinear ? rs.workingType : native),
          lineBytes(GDALGetDataTypeSizeBytes(lineType)),
          straight(outType == lineType && outPixel == lineBytes), valid(valid_), line(rs.scratch.line)
    {
        if (!straight)
            line.resize(std::size_t(nc * lineBytes));
    }
    // The values and validity of block line li; answers the buffer cell of its first cell.
    int64_t Start(int64_t li, uint8_t*& values, uint8_t*& v) const
    {
        const int64_t firstCell = (r.rows - 1 - (l0 + li) - row) * width + (c0 - column);
        v = valid + firstCell;
        values = straight ? out + firstCell * outPixel : line.data();
        return firstCell;
    }
    void End(int64_t firstCell) const
    {
        if (!straight)
            GDALCopyWords64(line.data(), lineType, lineBytes, out + firstCell * outPixel, outType,
                            int(outPixel), nc);
    }
};

// Calls f with a value of the unsigned type (or 16-byte struct) as wide as a cell of `bytes`
// bytes: nearest reads move cells as bytes of their width, whatever their type. False for a
// width no GDAL type has.
struct Bytes16
{
    uint8_t b[16];
};
template <class F> bool ForCellWidth(int bytes, F&& f)
{
    switch (bytes)
    {
    case 1:
        f(uint8_t());
        return true;
    case 2:
        f(uint16_t());
        return true;
    case 4:
        f(uint32_t());
        return true;
    case 8:
        f(uint64_t());
        return true;
    case 16:
        f(Bytes16());
        return true;
    default:
        return false;
    }
}

// The cells of one line by the nearest rule: cell i takes cell at[i] of `from`, with its validity
// from `ok` when given; where at[i] is negative, or the cell has no value, zero bytes and no
// validity.
template <class T>
void MoveCells(T* to, uint8_t* valid, const T* from, const uint8_t* ok, const int32_t* at, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
    {
        const int32_t cell = at[i];
        if (cell < 0 || (ok && !ok[cell]))
        {
            std::memset(to + i, 0, sizeof(T));
            valid[i] = 0;
            continue;
        }
        std::memcpy(to + i, from + cell, sizeof(T));
        valid[i] = 1;
    }
}

// One band (or colour channel) of a block, read straight from the source. Destination cells
// are [c0, c1) x GDAL lines [l0, l1); line l lands in buffer row (rows - 1 - l - row), column
// c in buffer column (c - column). Every cell of that range is written: its value and 1, or zero
// bytes and 0.
Direct ReadDirectBand(Resampler& r, int warpBand, int64_t c0, int64_t c1, int64_t l0, int64_t l1,
                      int64_t column, int64_t row, int64_t width, uint8_t* out, int64_t outPixel,
                      GDALDataType outType, uint8_t* valid)
{
    const int W = r.sourceColumns, H = r.sourceLines;
    const int64_t nc = c1 - c0, nl = l1 - l0;
    Resampler::Scratch& s = r.scratch;
    std::vector<Tap>& tx = s.columns;
    std::vector<Tap>& ty = s.lines;
    tx.resize(std::size_t(nc));
    ty.resize(std::size_t(nl));
    int sx0 = INT_MAX, sx1 = -1, sy0 = INT_MAX, sy1 = -1;
    auto extend = [](const Tap& t, int size, int& lo, int& hi)
    {
        if (t.cell < 0)
            return;
        lo = std::min(lo, t.cell), hi = std::max(hi, t.cell);
        lo = std::min(lo, std::clamp(t.first, 0, size - 1));
        hi = std::max(hi, std::clamp(t.first + 1, 0, size - 1));
    };
    for (int64_t i = 0; i < nc; ++i)
    {
        tx[i] = r.bilinear ? TapOf(r.sourceX[c0 + i], W) : Tap{CellOf(r.sourceX[c0 + i], W), 0, 0};
        if (!r.bilinear)
            tx[i].first = tx[i].cell;
        extend(tx[i], W, sx0, sx1);
    }
    for (int64_t i = 0; i < nl; ++i)
    {
        ty[i] = r.bilinear ? TapOf(r.sourceY[l0 + i], H) : Tap{CellOf(r.sourceY[l0 + i], H), 0, 0};
        if (!r.bilinear)
            ty[i].first = ty[i].cell;
        extend(ty[i], H, sy0, sy1);
    }
    if (sx1 < 0 || sy1 < 0)
    {
        // The block lies wholly off the source: nothing has a value.
        ClearLines(r, c0, c1, l0, l1, column, row, width, out, outPixel, outType, valid);
        return Direct::Done;
    }
    if (int64_t(sx1 - sx0 + 1) * (sy1 - sy0 + 1) > kDirectWindowCells)
        return Direct::TooLarge;

    const GDALDataType native = r.nativeTypes[warpBand];
    const int nativeBytes = GDALGetDataTypeSizeBytes(native);
    const int64_t sw = sx1 - sx0 + 1, sh = sy1 - sy0 + 1;
    const std::size_t windowCells = std::size_t(sw * sh);
    bool allValid = true;
    const uint8_t* ok = nullptr;
    if (!ReadSourceWindow(r, warpBand, sx0, sy0, sw, sh, allValid, ok))
        return Direct::Failed;
    WindowScratch& w = ThisThreadsWindow();
    LineOut lines(r, native, c0, c1, l0, column, row, width, out, outPixel, outType, valid);
    auto lineStart = [&](int64_t li, uint8_t*& values, uint8_t*& v) { return lines.Start(li, values, v); };
    auto lineEnd = [&](int64_t firstCell) { lines.End(firstCell); };

    if (!r.bilinear)
    {
        // Per column of the block: its cell in a line of the window, or -1 off the source.
        std::vector<int32_t>& columnCells = s.lineCells;
        columnCells.resize(std::size_t(nc));
        for (int64_t ci = 0; ci < nc; ++ci)
            columnCells[std::size_t(ci)] = tx[ci].cell < 0 ? -1 : tx[ci].cell - sx0;
        auto gather = [&](auto sample)
        {
            using T = decltype(sample);
            const T* win = reinterpret_cast<const T*>(w.window.data());
            for (int64_t li = 0; li < nl; ++li)
            {
                uint8_t *values = nullptr, *v = nullptr;
                const int64_t firstCell = lineStart(li, values, v);
                const Tap& y = ty[li];
                if (y.cell < 0)
                {
                    std::memset(values, 0, std::size_t(nc) * sizeof(T));
                    std::memset(v, 0, std::size_t(nc));
                }
                else
                {
                    const int64_t line = int64_t(y.cell - sy0) * sw;
                    MoveCells(reinterpret_cast<T*>(values), v, win + line, ok ? ok + line : nullptr,
                              columnCells.data(), nc);
                }
                lineEnd(firstCell);
            }
        };
        return ForCellWidth(nativeBytes, gather) ? Direct::Done : Direct::Failed;
    }

    // Per column of the block: the window offset of the left cell of its pair and the weights,
    // and the runs of columns whose pair lies inside the source.
    s.offset.resize(std::size_t(nc));
    s.ratio.resize(std::size_t(nc));
    s.rest.resize(std::size_t(nc));
    s.runs.clear();
    for (int64_t ci = 0; ci < nc; ++ci)
    {
        const Tap& x = tx[ci];
        const bool inside = x.cell >= 0 && x.first >= 0 && x.first + 1 < W;
        s.offset[ci] = x.first - sx0;
        s.ratio[ci] = x.ratio;
        s.rest[ci] = 1.0 - x.ratio;
        if (inside && !s.runs.empty() && s.runs.back() == ci)
            s.runs.back() = ci + 1;
        else if (inside)
            s.runs.push_back(ci), s.runs.push_back(ci + 1);
    }
    auto run = [&](const auto* win)
    {
        using S = std::remove_cv_t<std::remove_pointer_t<decltype(win)>>;
        BilinearBlock<S> b = BilinearWindow(win, ok, r.workingType, allValid, sw, sx0, sy0, W, H);
        b.columns = tx.data();
        b.offset = s.offset.data();
        b.ratio = s.ratio.data();
        b.rest = s.rest.data();
        b.runs = s.runs.data();
        b.runCount = s.runs.size() / 2;
        for (int64_t li = 0; li < nl; ++li)
        {
            uint8_t *values = nullptr, *v = nullptr;
            const int64_t firstCell = lineStart(li, values, v);
            if (r.workingType == GDT_Float32)
                BilinearLine(b, nc, ty[li], reinterpret_cast<float*>(values), v);
            else
                BilinearLine(b, nc, ty[li], reinterpret_cast<double*>(values), v);
            lineEnd(firstCell);
        }
    };
    // 32- and 64-bit real windows are read as they are (a float widens to double exactly);
    // other types are widened to double first.
    if (native == GDT_Float32)
        run(reinterpret_cast<const float*>(w.window.data()));
    else if (native == GDT_Float64)
        run(reinterpret_cast<const double*>(w.window.data()));
    else
    {
        w.real.resize(windowCells);
        GDALCopyWords64(w.window.data(), native, nativeBytes, w.real.data(), GDT_Float64, 8, sw * sh);
        run(static_cast<const double*>(w.real.data()));
    }
    return Direct::Done;
}

// The window cell (line by line, sw cells a line, from source cell sx0, sy0) that each of n
// positions falls in by the nearest rule (CellOf), or -1 for a position off the source. The
// positions lie in the window, which their bounds made.
KX_RESAMPLER_CLONES
void MappedWindowCells(const double* px, const double* py, int64_t n, int W, int H, int sx0, int sy0,
                       int32_t sw, int32_t* cells)
{
    const double w = W, h = H;
    for (int64_t i = 0; i < n; ++i)
    {
        // CellOf, without branches (a NaN position is off the source).
        const double x = px[i], y = py[i], xs = x + 1e-10, ys = y + 1e-10;
        const bool inside = (x >= 0) & (xs <= w) & (y >= 0) & (ys <= h);
        int32_t cx = int32_t(inside ? xs : 0.0), cy = int32_t(inside ? ys : 0.0);
        cx = cx < W - 1 ? cx : W - 1;
        cy = cy < H - 1 ? cy : H - 1;
        cells[i] = inside ? (cy - sy0) * sw + (cx - sx0) : -1;
    }
}

// One band of a block of a reprojection, read straight from the source: the positions of the
// block's cells (MapBlockPositions, shared by the bands of one block), the source window their
// cells reach, and every cell sampled by the rules of the direct reads (nearest, or bilinear by
// the four-sample formulas). Same arguments and answers as ReadDirectBand.
Direct ReadMappedBand(Resampler& r, int warpBand, int64_t c0, int64_t c1, int64_t l0, int64_t l1,
                      int64_t column, int64_t row, int64_t width, uint8_t* out, int64_t outPixel,
                      GDALDataType outType, uint8_t* valid)
{
    const int W = r.sourceColumns, H = r.sourceLines;
    const int64_t nc = c1 - c0, nl = l1 - l0;
    Resampler::Scratch& s = r.scratch;
    const int64_t part[4] = {c0, c1, l0, l1};
    if (!std::equal(part, part + 4, s.mappedPart))
    {
        std::fill(s.mappedPart, s.mappedPart + 4, -1);
        MapBlockPositions(r.transformer, c0, c1, l0, l1, kMappedPositionBound, s.mappedX, s.mappedY, s.map,
                          s.mappedBounds);
        std::copy(part, part + 4, s.mappedPart);
        mappedReads.fetch_add(1, std::memory_order_relaxed);
    }
    const double* px = s.mappedX.data();
    const double* py = s.mappedY.data();
    // The window: the box of the positions, widened by half a cell for bilinear pairs and held
    // to the source, holds every source cell a destination cell takes (a cell and its pair lie
    // within half a cell of the position). Positions that did not transform are NaN and count
    // for nothing.
    const double minX = s.mappedBounds[0], maxX = s.mappedBounds[1], minY = s.mappedBounds[2],
                 maxY = s.mappedBounds[3];
    const auto span = [](double lo, double hi, int size, int& first, int& last)
    {
        if (!(lo <= hi) || hi < 0 || lo > size)
            return false;
        first = int(std::floor(std::clamp(lo - 0.5, 0.0, double(size - 1))));
        last = int(std::floor(std::clamp(hi + 0.5, 0.0, double(size - 1))));
        return first <= last;
    };
    int sx0 = 0, sx1 = -1, sy0 = 0, sy1 = -1;
    if (!span(minX, maxX, W, sx0, sx1) || !span(minY, maxY, H, sy0, sy1))
    {
        // No cell of the block falls on the source: nothing has a value.
        ClearLines(r, c0, c1, l0, l1, column, row, width, out, outPixel, outType, valid);
        return Direct::Done;
    }
    if (int64_t(sx1 - sx0 + 1) * (sy1 - sy0 + 1) > kDirectWindowCells)
        return Direct::TooLarge;
    const GDALDataType native = r.nativeTypes[warpBand];
    const int nativeBytes = GDALGetDataTypeSizeBytes(native);
    const int64_t sw = sx1 - sx0 + 1, sh = sy1 - sy0 + 1;
    bool allValid = true;
    const uint8_t* ok = nullptr;
    if (!ReadSourceWindow(r, warpBand, sx0, sy0, sw, sh, allValid, ok))
        return Direct::Failed;
    WindowScratch& w = ThisThreadsWindow();
    const LineOut lines(r, native, c0, c1, l0, column, row, width, out, outPixel, outType, valid);

    if (!r.bilinear)
    {
        s.lineCells.resize(std::size_t(nc));
        auto gather = [&](auto sample)
        {
            using T = decltype(sample);
            const T* win = reinterpret_cast<const T*>(w.window.data());
            for (int64_t li = 0; li < nl; ++li)
            {
                uint8_t *values = nullptr, *v = nullptr;
                const int64_t firstCell = lines.Start(li, values, v);
                int32_t* at = s.lineCells.data();
                MappedWindowCells(px + li * nc, py + li * nc, nc, W, H, sx0, sy0, int32_t(sw), at);
                MoveCells(reinterpret_cast<T*>(values), v, win, ok, at, nc);
                lines.End(firstCell);
            }
        };
        return ForCellWidth(nativeBytes, gather) ? Direct::Done : Direct::Failed;
    }

    auto run = [&](const auto* win)
    {
        using S = std::remove_cv_t<std::remove_pointer_t<decltype(win)>>;
        BilinearBlock<S> b = BilinearWindow(win, ok, r.workingType, allValid, sw, sx0, sy0, W, H);
        auto line = [&](auto* values, uint8_t* v, const double* lx, const double* ly)
        {
            using V = std::remove_pointer_t<decltype(values)>;
            for (int64_t ci = 0; ci < nc; ++ci)
            {
                const Tap x = TapOf(lx[ci], W), y = TapOf(ly[ci], H);
                const bool inside = x.cell >= 0 && y.cell >= 0 && x.first >= 0 && x.first + 1 < W &&
                                    y.first >= 0 && y.first + 1 < H;
                const int64_t at = inside ? int64_t(y.first - sy0) * sw + (x.first - sx0) : 0;
                if (inside && !b.masked)
                {
                    // The unmasked four-sample formula, as PlainBilinear takes it inside.
                    const double rx = x.ratio, rx1 = 1.0 - rx, ry = y.ratio, ry1 = 1.0 - ry;
                    const S* top = win + at;
                    const S* bottom = top + sw;
                    const double value = (double(top[0]) * rx + double(top[1]) * rx1) * ry +
                                         (double(bottom[0]) * rx + double(bottom[1]) * rx1) * ry1;
                    values[ci] = static_cast<V>(value);
                    v[ci] = 1;
                    continue;
                }
                if (inside && (allValid || !ok || (ok[at] & ok[at + 1] & ok[at + sw] & ok[at + sw + 1])))
                {
                    // All four cells have a value (the centre's own among them): the masked
                    // formula's sums in its order, as BilinearLine takes them.
                    const double rx = x.ratio, rx1 = 1.0 - rx, ry = y.ratio, ry1 = 1.0 - ry;
                    const S* top = win + at;
                    const S* bottom = top + sw;
                    const double w0 = rx * ry, w1 = rx1 * ry, w2 = rx * ry1, w3 = rx1 * ry1;
                    double sum = 0, divisor = 0;
                    divisor += w0;
                    sum += double(top[0]) * w0;
                    divisor += w1;
                    sum += double(top[1]) * w1;
                    divisor += w2;
                    sum += double(bottom[0]) * w2;
                    divisor += w3;
                    sum += double(bottom[1]) * w3;
                    const double value = divisor == 1.0 ? sum : sum / divisor;
                    values[ci] = static_cast<V>(value);
                    v[ci] = 1;
                    continue;
                }
                double value = 0;
                if (BilinearCell(b, x, y, value))
                    values[ci] = static_cast<V>(value), v[ci] = 1;
                else
                    values[ci] = V(0), v[ci] = 0;
            }
        };
        for (int64_t li = 0; li < nl; ++li)
        {
            uint8_t *values = nullptr, *v = nullptr;
            const int64_t firstCell = lines.Start(li, values, v);
            if (r.workingType == GDT_Float32)
                line(reinterpret_cast<float*>(values), v, px + li * nc, py + li * nc);
            else
                line(reinterpret_cast<double*>(values), v, px + li * nc, py + li * nc);
            lines.End(firstCell);
        }
    };
    if (native == GDT_Float32)
        run(reinterpret_cast<const float*>(w.window.data()));
    else if (native == GDT_Float64)
        run(reinterpret_cast<const double*>(w.window.data()));
    else
    {
        const std::size_t windowCells = std::size_t(sw * sh);
        w.real.resize(windowCells);
        GDALCopyWords64(w.window.data(), native, nativeBytes, w.real.data(), GDT_Float64, 8, sw * sh);
        run(static_cast<const double*>(w.real.data()));
    }
    return Direct::Done;
}

} // namespace

namespace
{
// The bands of a resampler made of one per band: each read through its own, laid side by side.
bool ReadEachBand(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height, uint32_t type,
                  uint32_t count, const uint64_t* srcBands, void*& dataOut, uint8_t*& validityOut)
{
    const std::size_t cellBytes = Types::Bytes(type);
    if (width <= 0 || height <= 0 || count == 0 || cellBytes == 0)
        return false;
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    auto& host = HostState::Instance();
    auto* data = static_cast<uint8_t*>(host.Allocate(cells * cellBytes * count));
    auto* validity = static_cast<uint8_t*>(host.Allocate(cells * count));
    bool ok = data && validity;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        const uint64_t band = srcBands ? srcBands[i] : i;
        void* d = nullptr;
        uint8_t* v = nullptr;
        ok = band < r.perBand.size() &&
             ReadResampled(*r.perBand[band], column, row, width, height, type, 1, nullptr, d, v);
        if (!ok)
            break;
        std::memcpy(data + cells * cellBytes * i, d, cells * cellBytes);
        std::memcpy(validity + cells * i, v, cells);
        host.Free(d);
        host.Free(v);
    }
    if (!ok)
    {
        if (data)
            host.Free(data);
        if (validity)
            host.Free(validity);
        return false;
    }
    dataOut = data;
    validityOut = validity;
    return true;
}
} // namespace

bool ReadResampled(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height, uint32_t type,
                   uint32_t count, const uint64_t* srcBands, void*& dataOut, uint8_t*& validityOut)
{
    if (!r.perBand.empty())
        return ReadEachBand(r, column, row, width, height, type, count, srcBands, dataOut, validityOut);
    GdalErrorScope errors;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (width <= 0 || height <= 0 || count == 0)
        return false;
    // Signed bytes travel as their bytes (GDAL has no type of its own for them here).
    GDALDataType bufType = Types::IsSignedByte(type) ? GDT_Byte : Types::BufferType(type);
    uint32_t cellBytes = Types::Bytes(type);
    bool packed = r.image;
    if (packed && !(type == Types::UInt32 || type == Types::RGBA))
        return false;
    // Complex cells only move (nearest takes both parts of one source cell); every other rule
    // would weigh or order them as one number.
    if (!packed && (bufType == GDT_Unknown || (GDALDataTypeIsComplex(bufType) && r.method != 0)))
        return false;
    int64_t cells = width * height;
    auto& host = HostState::Instance();
    auto* data = static_cast<uint8_t*>(host.Allocate(std::size_t(cells * cellBytes * count)));
    auto* validity = static_cast<uint8_t*>(host.Allocate(std::size_t(cells * count)));
    if (!data || !validity)
    {
        if (data)
            host.Free(data);
        if (validity)
            host.Free(validity);
        return false;
    }
    int64_t c0 = std::max<int64_t>(column, 0), r0 = std::max<int64_t>(row, 0);
    int64_t c1 = column >= r.columns ? r.columns : std::min(column + width, r.columns);
    int64_t r1 = row >= r.rows ? r.rows : std::min(row + height, r.rows);
    if (!packed && r.direct && c0 < c1 && r0 < r1)
    {
        // Every cell of the grid's part of the block gets written below (its value, or zero bytes
        // and no validity), by the direct reads or by the warped dataset: only the cells past the
        // grid's edges are cleared here.
        const int64_t bx = c0 - column, by = r0 - row, bx1 = c1 - column, by1 = r1 - row;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint8_t* block = data + cells * cellBytes * i;
            uint8_t* valid = validity + cells * i;
            auto clear = [&](int64_t y, int64_t x0, int64_t x1)
            {
                if (x0 >= x1)
                    return;
                std::memset(block + (y * width + x0) * cellBytes, 0, std::size_t((x1 - x0) * cellBytes));
                std::memset(valid + y * width + x0, 0, std::size_t(x1 - x0));
            };
            for (int64_t y = 0; y < height; ++y)
            {
                if (y < by || y >= by1)
                {
                    clear(y, 0, width);
                    continue;
                }
                clear(y, 0, bx);
                clear(y, bx1, width);
            }
        }
    }
    else
    {
        std::memset(data, 0, std::size_t(cells * cellBytes * count));
        std::memset(validity, 0, std::size_t(cells * count));
    }
    bool ok = true;
    if (c0 < c1 && r0 < r1)
    {
        int xoff = int(c0), xsize = int(c1 - c0), ysize = int(r1 - r0);
        int yoff = int(r.rows - r1);
        int64_t bx = c0 - column, by = r0 - row;
        int64_t first = (by + ysize - 1) * width + bx; // buffer cell of the first GDAL line
        GDALRasterIOExtraArg extra;
        INIT_RASTERIO_EXTRA_ARG(extra);
        uint8_t* currentValidity = nullptr; // the direct path fills the validity with the values
        bool warped = !r.direct;            // this block went through the warped dataset
        auto io = [&](int vrtBand, uint8_t* base, GDALDataType dt, int64_t px)
        {
            if (!warped && vrtBand == r.warpBands + 1)
                return true;
            if (!warped)
            {
                const Direct d = r.mapped ? ReadMappedBand(r, vrtBand - 1, c0, c1, yoff, yoff + ysize, column,
                                                           row, width, base, px, dt, currentValidity)
                                          : ReadDirectBand(r, vrtBand - 1, c0, c1, yoff, yoff + ysize, column,
                                                           row, width, base, px, dt, currentValidity);
                if (d != Direct::TooLarge)
                    return d == Direct::Done;
                warped = true;
            }
            return r.vrt->GetRasterBand(vrtBand)->RasterIO(GF_Read, xoff, yoff, xsize, ysize,
                                                           base + first * px, xsize, ysize, dt, px,
                                                           -width * px, &extra) == CE_None;
        };
        for (uint32_t i = 0; i < count && ok; ++i)
        {
            uint8_t* block = data + cells * cellBytes * i;
            uint8_t* valid = validity + cells * i;
            currentValidity = valid;
            if (packed)
            {
                for (int c = 0; c < 4 && ok; ++c)
                {
                    if (c < r.imageChannels)
                    {
                        ok = io(c + 1, block + c, GDT_Byte, 4);
                    }
                    else
                    {
                        for (int64_t y = by; y < by + ysize; ++y)
                            for (int64_t x = bx; x < bx + xsize; ++x)
                                block[(y * width + x) * 4 + 3] = 255;
                    }
                }
            }
            else
            {
                int band = r.fixedBand >= 0 ? 1 : int(srcBands ? srcBands[i] : i) + 1;
                if (band < 1 || band > r.warpBands)
                {
                    ok = false;
                    break;
                }
                // Signed bytes are read as their bytes and widened as signed values: GDAL's own
                // conversion of a byte band into a wider type takes them as unsigned (-1 as 255).
                const int gdalBand = r.warpSourceBands[std::size_t(band - 1)];
                const bool signedBytes = bufType != GDT_Byte && gdalBand >= 1 &&
                                         std::size_t(gdalBand) <= r.bandTypes.size() &&
                                         Types::IsSignedByte(r.bandTypes[std::size_t(gdalBand - 1)]);
                if (r.signedWarp && bufType == GDT_Byte && Types::IsSignedByte(type))
                {
                    // Signed results into signed bytes: read wide, then held to the type's range
                    // (GDAL's conversion into bytes would take every negative value for 0).
                    std::vector<int16_t> wide(static_cast<std::size_t>(cells));
                    ok = io(band, reinterpret_cast<uint8_t*>(wide.data()), GDT_Int16, 2);
                    for (std::size_t k = 0; ok && k < wide.size(); ++k)
                        block[k] = uint8_t(int8_t(std::clamp<int16_t>(wide[k], -128, 127)));
                }
                else if (!signedBytes || r.signedWarp)
                    ok = io(band, block, bufType, cellBytes);
                else
                {
                    std::vector<uint8_t> bytes(static_cast<std::size_t>(cells));
                    ok = io(band, bytes.data(), GDT_Byte, 1);
                    std::vector<int16_t> widened(bytes.size());
                    for (std::size_t k = 0; k < bytes.size(); ++k)
                        widened[k] = int8_t(bytes[k]);
                    if (ok)
                        GDALCopyWords64(widened.data(), GDT_Int16, 2, block, bufType, int(cellBytes), cells);
                }
            }
            if (ok)
                ok = io(r.warpBands + 1, valid, GDT_Byte, 1);
            if (ok && warped) // the direct reads leave 0 or 1 already
                for (int64_t y = by; y < by + ysize; ++y)
                    for (int64_t x = bx; x < bx + xsize; ++x)
                        valid[y * width + x] = valid[y * width + x] ? 1 : 0;
            // A NaN that reached a cell (a source cell that no nodata value or mask covers, or a
            // sample that took one in) is no value, as in the direct reads. The warp itself is
            // left as gdalwarp has it, so that rasters without NaN cells come out the same.
            auto dropNan = [&](const auto* values)
            {
                for (int64_t y = by; y < by + ysize; ++y)
                    for (int64_t x = y * width + bx, end = x + xsize; x < end; ++x)
                        if (std::isnan(values[x]))
                            valid[x] = 0;
            };
            if (ok && !packed && bufType == GDT_Float32)
                dropNan(reinterpret_cast<const float*>(block));
            else if (ok && !packed && bufType == GDT_Float64)
                dropNan(reinterpret_cast<const double*>(block));
        }
    }
    if (!ok)
    {
        host.Free(data);
        host.Free(validity);
        return false;
    }
    dataOut = data;
    validityOut = validity;
    return true;
}

bool ReadResampledAtFactor(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height,
                           uint32_t type, uint32_t factor, uint64_t band, void*& dataOut,
                           uint8_t*& validityOut)
{
    if (factor == 1)
        return ReadResampled(r, column, row, width, height, type, 1, &band, dataOut, validityOut);
    const uint32_t cellBytes = Types::Bytes(type);
    if (factor == 0 || width <= 0 || height <= 0 || cellBytes == 0)
        return false;
    const int64_t f = factor;
    std::shared_ptr<Resampler> level;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.coarse.find(factor);
        if (it == r.coarse.end())
        {
            ResampleGrid g = r.grid;
            g.columns = (r.grid.columns + f - 1) / f;
            g.rows = (r.grid.rows + f - 1) / f;
            g.cellX = r.grid.cellX * double(f);
            g.cellY = r.grid.cellY * double(f);
            std::shared_ptr<Resampler> made;
            if (BuildResampler(r.sourceRaster, r.sourceField, g, r.method, r.fixedBand, made))
                return false;
            it = r.coarse.emplace(factor, std::move(made)).first;
        }
        level = it->second;
    }

    auto& host = HostState::Instance();
    const int64_t cells = width * height;
    auto* data = static_cast<uint8_t*>(host.Allocate(std::size_t(cells) * cellBytes));
    auto* validity = static_cast<uint8_t*>(host.Allocate(std::size_t(cells)));
    auto fail = [&]
    {
        if (data)
            host.Free(data);
        if (validity)
            host.Free(validity);
        return false;
    };
    if (!data || !validity)
        return fail();
    std::memset(data, 0, std::size_t(cells) * cellBytes);
    std::memset(validity, 0, std::size_t(cells));
    // The grid's part of the block (cells past its edges have no value) and the level cells it
    // lies in.
    const int64_t c0 = std::max<int64_t>(column, 0), c1 = std::min(column + width, r.grid.columns);
    const int64_t r0 = std::max<int64_t>(row, 0), r1 = std::min(row + height, r.grid.rows);
    if (c0 < c1 && r0 < r1)
    {
        const int64_t lc0 = c0 / f, lc1 = (c1 - 1) / f + 1, lr0 = r0 / f, lr1 = (r1 - 1) / f + 1;
        const int64_t levelWidth = lc1 - lc0;
        void* levelData = nullptr;
        uint8_t* levelValidity = nullptr;
        if (!ReadResampled(*level, lc0, lr0, levelWidth, lr1 - lr0, type, 1, &band, levelData, levelValidity))
            return fail();
        const auto* from = static_cast<const uint8_t*>(levelData);
        for (int64_t y = r0; y < r1; ++y)
        {
            const int64_t levelRow = (y / f - lr0) * levelWidth - lc0;
            const int64_t out = (y - row) * width - column;
            for (int64_t x = c0; x < c1; ++x)
            {
                const int64_t at = levelRow + x / f;
                std::memcpy(data + (out + x) * cellBytes, from + at * cellBytes, cellBytes);
                validity[out + x] = levelValidity[at];
            }
        }
        host.Free(levelData);
        host.Free(levelValidity);
    }
    dataOut = data;
    validityOut = validity;
    return true;
}

} // namespace KXHost
