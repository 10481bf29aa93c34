// Resampled reads across coordinate systems taken straight from the source: the positions
// interpolated between exact transforms on a lattice of each block, against exact transforms of
// every cell, and the cells read through a resampler against gdalwarp with exact transforms.
#include <gdal_alg.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/Resampler.h"
#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

std::string Wkt(const char* srs)
{
    OGRSpatialReference s;
    s.SetFromUserInput(srs);
    char* text = nullptr;
    s.exportToWkt(&text);
    std::string out = text ? text : "";
    CPLFree(text);
    return out;
}

// The box of a source rectangle's outline (points every tenth of a side) in another system,
// traditional axis order (x east, y north).
void BoxIn(const char* from, const char* to, double x1, double y1, double x2, double y2, double box[4])
{
    OGRSpatialReference a, b;
    a.SetFromUserInput(from);
    b.SetFromUserInput(to);
    a.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    b.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&a, &b));
    ASSERT_TRUE(t);
    box[0] = box[1] = HUGE_VAL;
    box[2] = box[3] = -HUGE_VAL;
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j)
        {
            if (i != 0 && i != 10 && j != 0 && j != 10)
                continue;
            double x = x1 + (x2 - x1) * i / 10, y = y1 + (y2 - y1) * j / 10;
            ASSERT_TRUE(t->Transform(1, &x, &y));
            box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
        }
}

struct PositionCase
{
    const char* name;
    const char* source;
    const char* target;
    double sourceCell; // metres, from (450000, 5550000) north-west corner in UTM zone 33
    double targetCell; // in the target's unit
};

} // namespace

// Interpolated positions lie within the bound of the exact transform at every cell, not only at
// the squares' centres the bound is checked at, and the lattice's nodes are the exact transforms
// themselves; blocks of every shape (one cell wide, narrower than a lattice square, ragged).
TEST(MappedPositions, EveryCellLiesWithinTheBoundOfItsExactTransform)
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const PositionCase cases[] = {
        {"UTM zone 33 to 32, 10 m", "EPSG:32633", "EPSG:32632", 10, 10},
        {"UTM zone 33 to 32, 100 m", "EPSG:32633", "EPSG:32632", 100, 100},
        {"UTM zone 33 to geographic", "EPSG:32633", "EPSG:4326", 10, 0.0001},
        {"UTM zone 33 to geographic, coarse", "EPSG:32633", "EPSG:4326", 1000, 0.01},
        {"geographic to UTM zone 33", "EPSG:4326", "EPSG:32633", 0.0001, 10},
    };
    for (const PositionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool geographicSource = std::string(c.source) == "EPSG:4326";
        const double srcGt[6] = {geographicSource ? 14.3 : 450000.0,
                                 c.sourceCell,
                                 0,
                                 geographicSource ? 50.1 : 5550000.0,
                                 0,
                                 -c.sourceCell};
        double box[4];
        if (geographicSource)
            BoxIn(c.source, c.target, 14.3, 49.9, 14.7, 50.1, box);
        else
            BoxIn(c.source, c.target, 450000, 5530000, 480000, 5550000, box);
        const double dstGt[6] = {box[0], c.targetCell, 0, box[3], 0, -c.targetCell};
        const std::string srcWkt = Wkt(c.source), dstWkt = Wkt(c.target);
        void* transformer = GDALCreateGenImgProjTransformer3(srcWkt.c_str(), srcGt, dstWkt.c_str(), dstGt);
        ASSERT_NE(transformer, nullptr);
        struct Block
        {
            int64_t c0, c1, l0, l1;
        } const blocks[] = {{0, 512, 0, 512}, {1000, 1001, 40, 700}, {3, 20, 7, 29}, {77, 377, 1200, 1391}};
        KXHost::MapScratch scratch;
        for (const Block& b : blocks)
        {
            std::vector<double> x, y;
            double bounds[4];
            const int step = KXHost::MapBlockPositions(transformer, b.c0, b.c1, b.l0, b.l1,
                                                       KXHost::kMappedPositionBound, x, y, scratch, bounds);
            const int64_t nc = b.c1 - b.c0, nl = b.l1 - b.l0;
            ASSERT_GE(x.size(), std::size_t(nc * nl));
            // The bounds are those of the positions themselves, not of the lattice's nodes.
            const auto [loX, hiX] = std::minmax_element(x.begin(), x.begin() + nc * nl);
            const auto [loY, hiY] = std::minmax_element(y.begin(), y.begin() + nc * nl);
            EXPECT_EQ(bounds[0], *loX);
            EXPECT_EQ(bounds[1], *hiX);
            EXPECT_EQ(bounds[2], *loY);
            EXPECT_EQ(bounds[3], *hiY);
            std::vector<double> ex(x.size()), ey(x.size()), ez(x.size());
            std::vector<int> ok(x.size());
            for (int64_t l = 0; l < nl; ++l)
                for (int64_t col = 0; col < nc; ++col)
                {
                    ex[std::size_t(l * nc + col)] = double(b.c0 + col) + 0.5;
                    ey[std::size_t(l * nc + col)] = double(b.l0 + l) + 0.5;
                }
            GDALGenImgProjTransform(transformer, TRUE, int(ex.size()), ex.data(), ey.data(), ez.data(),
                                    ok.data());
            double worst = 0;
            std::size_t nodesOff = 0;
            for (int64_t l = 0; l < nl; ++l)
                for (int64_t col = 0; col < nc; ++col)
                {
                    const std::size_t i = std::size_t(l * nc + col);
                    ASSERT_TRUE(ok[i]);
                    worst = std::max({worst, std::fabs(x[i] - ex[i]), std::fabs(y[i] - ey[i])});
                    if (step > 1 && col % step == 0 && l % step == 0 && (x[i] != ex[i] || y[i] != ey[i]))
                        ++nodesOff;
                }
            EXPECT_LE(worst, KXHost::kMappedPositionBound) << "block at " << b.c0 << "," << b.l0;
            EXPECT_EQ(nodesOff, 0u) << "block at " << b.c0 << "," << b.l0;
            // A block of many cells takes the lattice (a coarse one: these maps are smooth).
            if (nc * nl >= 512 * 512)
            {
                EXPECT_GE(step, 16);
            }
        }
        GDALDestroyGenImgProjTransformer(transformer);
    }
    CPLPopErrorHandler();
}

// Cells whose transform fails (latitudes past the pole) have no position; the others are exact.
TEST(MappedPositions, CellsThatDoNotTransformHaveNoPosition)
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const double srcGt[6] = {450000, 100, 0, 5550000, 0, -100};
    const double dstGt[6] = {10, 0.5, 0, 100, 0, -0.5}; // lines 0 .. 19 lie north of the pole
    const std::string srcWkt = Wkt("EPSG:32633"), dstWkt = Wkt("EPSG:4326");
    void* transformer = GDALCreateGenImgProjTransformer3(srcWkt.c_str(), srcGt, dstWkt.c_str(), dstGt);
    ASSERT_NE(transformer, nullptr);
    KXHost::MapScratch scratch;
    std::vector<double> x, y;
    double bounds[4];
    const int step = KXHost::MapBlockPositions(transformer, 0, 64, 0, 64, KXHost::kMappedPositionBound, x, y,
                                               scratch, bounds);
    EXPECT_EQ(step, 1);
    // Bounds of the cells that have a position only.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (std::size_t i = 0; i < 64 * 64; ++i)
        if (!std::isnan(x[i]))
        {
            lo[0] = std::min(lo[0], x[i]), hi[0] = std::max(hi[0], x[i]);
            lo[1] = std::min(lo[1], y[i]), hi[1] = std::max(hi[1], y[i]);
        }
    EXPECT_EQ(bounds[0], lo[0]);
    EXPECT_EQ(bounds[1], hi[0]);
    EXPECT_EQ(bounds[2], lo[1]);
    EXPECT_EQ(bounds[3], hi[1]);
    std::size_t none = 0, some = 0;
    for (int64_t l = 0; l < 64; ++l)
        for (int64_t col = 0; col < 64; ++col)
        {
            const std::size_t i = std::size_t(l * 64 + col);
            double ex = double(col) + 0.5, ey = double(l) + 0.5, ez = 0;
            int ok = 0;
            GDALGenImgProjTransform(transformer, TRUE, 1, &ex, &ey, &ez, &ok);
            if (ok && std::isfinite(ex) && std::isfinite(ey))
            {
                ++some;
                EXPECT_EQ(x[i], ex);
                EXPECT_EQ(y[i], ey);
            }
            else
            {
                ++none;
                EXPECT_TRUE(std::isnan(x[i]) && std::isnan(y[i]));
            }
        }
    EXPECT_GT(none, 0u);
    EXPECT_GT(some, 0u);
    GDALDestroyGenImgProjTransformer(transformer);
    CPLPopErrorHandler();
}

namespace
{

struct ReadCase
{
    const char* name;
    const char* target;     // EPSG code for gdalwarp
    const char16_t* clause; // the same system as a clause
    double cell;
    int32_t method;
    const char* gdalwarp;
    bool nanCells; // cells without value are NaN (no nodata) rather than nodata
};

} // namespace

// A resampler onto a grid in another system reads its blocks straight from the source (the
// mapped reads count them) and gives what gdalwarp with exact transforms gives on the same grid:
// nearest on at least 99.9 % of the cells, bilinear within 1e-4 (relative) inside the source;
// cells without value (nodata or NaN) stay without value. Bilinear holds the bound at every
// cell whose neighbours all have values. (Geographic cells of 0.0008 degrees are smaller than the
// source's 100 m, so that bilinear takes the four-sample formula.)
TEST(MappedResample, ReprojectedReadsEqualGdalwarpWithExactTransforms)
{
    const ReadCase cases[] = {
        {"to geographic, nearest, nodata", "EPSG:4326", u"CoordSys Earth Projection 1, 104", 0.0008, 0,
         "near", false},
        {"to geographic, nearest, NaN", "EPSG:4326", u"CoordSys Earth Projection 1, 104", 0.0008, 0, "near",
         true},
        {"to geographic, bilinear, nodata", "EPSG:4326", u"CoordSys Earth Projection 1, 104", 0.0008, 1,
         "bilinear", false},
        {"to geographic, bilinear, NaN", "EPSG:4326", u"CoordSys Earth Projection 1, 104", 0.0008, 1,
         "bilinear", true},
        {"UTM 33 to 32, nearest, nodata", "EPSG:32632",
         u"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", 100, 0, "near", false},
        {"UTM 33 to 32, nearest, NaN", "EPSG:32632",
         u"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", 100, 0, "near", true},
        {"UTM 33 to 32, bilinear, nodata", "EPSG:32632",
         u"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", 100, 1, "bilinear", false},
        {"UTM 33 to 32, bilinear, NaN", "EPSG:32632",
         u"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", 100, 1, "bilinear", true},
    };
    ScratchDir dir;
    Ops api;
    int n = 0;
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RasterSpec s; // 300 x 200 cells of 100 m in UTM zone 33, tiles of 128
        s.width = 300;
        s.height = 200;
        s.gt[0] = 450000, s.gt[1] = 100, s.gt[3] = 5550000, s.gt[5] = -100;
        s.options = {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128"};
        s.hasNodata = !c.nanCells;
        s.nodata = -9999;
        const bool nan = c.nanCells;
        s.value = [nan](int, int x, int y)
        {
            if ((x * 7 + y * 3) % 41 == 0)
                return nan ? std::numeric_limits<double>::quiet_NaN() : -9999.0;
            return 100.0 + 50.0 * std::sin(x * 0.05) * std::cos(y * 0.07) + 0.25 * x;
        };
        s.finish = [](GDALDataset* ds) { ds->SetProjection("EPSG:32633"); };
        const std::string src = dir.File("src" + std::to_string(n) + ".tif");
        const std::string ref = dir.File("ref" + std::to_string(n++) + ".tif");
        MakeRaster(src, s);

        double box[4];
        BoxIn("EPSG:32633", c.target, 450000, 5530000, 480000, 5550000, box);
        // The grid: the outline's box and two cells more on every side.
        const double west = box[0] - 2 * c.cell, south = box[1] - 2 * c.cell;
        const int64_t W = int64_t(std::ceil((box[2] - box[0]) / c.cell)) + 4;
        const int64_t H = int64_t(std::ceil((box[3] - box[1]) / c.cell)) + 4;

        uint32_t in = kNoId, out = kNoId, info = kNoId, res = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(src).c_str(), &in, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfo(&info, west, south, c.cell, c.cell, W, H, c.clause, 1), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"B", 51, false), 0);
        ASSERT_EQ(api->CreateRaster(&out, U16(dir.File("dst.tif")).c_str(), u"GTiff", info, 2, 0), 0);
        api->ReleaseInfo(info);
        ASSERT_EQ(api->CreateBandResampler(&res, in, 0, 0, out, 0, 0, c.method, 0, 0, false), 0);
        const uint64_t mappedBefore = KXHost::MappedBlockReads();
        constexpr int64_t kBlock = 96;
        std::vector<float> mine(std::size_t(W * H));
        std::vector<uint8_t> mineValid(mine.size());
        for (int64_t r = 0; r < H; r += kBlock)
            for (int64_t col = 0; col < W; col += kBlock)
            {
                void* d = nullptr;
                uint8_t* v = nullptr;
                uint64_t zero = 0;
                ASSERT_TRUE(
                    api->ReadResampledBlock(res, col, r, kBlock, kBlock, &d, &v, 51, 1, &zero, &zero));
                for (int64_t y = 0; y < kBlock && r + y < H; ++y)
                    for (int64_t x = 0; x < kBlock && col + x < W; ++x)
                    {
                        const std::size_t at = std::size_t((r + y) * W + col + x);
                        mine[at] = static_cast<float*>(d)[y * kBlock + x];
                        mineValid[at] = v[y * kBlock + x];
                    }
                api->FreeBuffer(d);
                api->FreeBuffer(v);
            }
        EXPECT_GT(KXHost::MappedBlockReads(), mappedBefore) << "read straight from the source";
        api->ReleaseResampler(res);
        EXPECT_EQ(api->CloseRaster(out, RasterCloseFlags::kDiscard, 0), 0);
        EXPECT_EQ(api->CloseRaster(in, RasterCloseFlags::kInput, 0), 0);

        char te[256];
        std::snprintf(te, sizeof te, " -te %.17g %.17g %.17g %.17g -ts %lld %lld ", west, south,
                      west + double(W) * c.cell, south + double(H) * c.cell, static_cast<long long>(W),
                      static_cast<long long>(H));
        RunCommand("gdalwarp -q -overwrite -et 0 -dstalpha -ot Float32 -t_srs " + std::string(c.target) +
                   " -r " + c.gdalwarp + te + "'" + src + "' '" + ref + "'");
        GDALDatasetUniquePtr ds(GDALDataset::Open(ref.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        std::vector<float> theirs(mine.size());
        std::vector<uint8_t> alpha(mine.size());
        // GDAL's line 0 is the northern line, the system's row 0 the southern one.
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, int(W), int(H), theirs.data() + (H - 1) * W,
                                                 int(W), int(H), GDT_Float32, 4, -W * 4, nullptr),
                  CE_None);
        ASSERT_EQ(ds->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, int(W), int(H), alpha.data() + (H - 1) * W,
                                                 int(W), int(H), GDT_Byte, 1, -W, nullptr),
                  CE_None);
        std::size_t same = 0, valid = 0, without = 0, interior = 0, interiorOff = 0;
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x)
            {
                const std::size_t i = std::size_t(y * W + x);
                const bool a = mineValid[i] != 0, b = alpha[i] != 0 && !std::isnan(theirs[i]);
                valid += a, without += !a;
                if (a != b)
                    continue;
                if (!a)
                {
                    ++same;
                    continue;
                }
                const double tolerance =
                    c.method == 0 ? 0.0 : 1e-4 * std::max(1.0, std::fabs(double(theirs[i])));
                const bool close = std::fabs(double(mine[i]) - double(theirs[i])) <= tolerance;
                same += close;
                // Inside: the cell and its eight neighbours have values on both sides.
                bool inside = x > 0 && y > 0 && x + 1 < W && y + 1 < H;
                for (int dy = -1; dy <= 1 && inside; ++dy)
                    for (int dx = -1; dx <= 1 && inside; ++dx)
                    {
                        const std::size_t j = std::size_t((y + dy) * W + x + dx);
                        inside = mineValid[j] && alpha[j] && !std::isnan(theirs[j]);
                    }
                interior += inside;
                interiorOff += inside && !close && c.method == 1;
            }
        EXPECT_GE(double(same), 0.999 * double(mine.size())) << same << " of " << mine.size();
        EXPECT_EQ(interiorOff, 0u) << "of " << interior << " interior cells";
        EXPECT_GT(valid, mine.size() / 2);
        EXPECT_GT(without, 0u) << "the grid reaches past the source, and some cells have no value";
    }
}
