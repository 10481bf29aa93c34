// The region filter: its edge cases on small grids, the value conversions, the argument checks
// of the product slot, and a random patch raster compared end to end (tiles and halos included)
// with a reference of the pass rule on scipy.ndimage.label (region_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/filters/KXRasterRegionFilter.h"

using namespace ptest;

namespace
{
const double kMissing = std::numeric_limits<double>::quiet_NaN();
const std::string kTool = std::string(KX_BIN_DIR) + "/kxraster";
const std::string kReference =
    std::string(KX_SOURCE_DIR) + "/tests/processing_regionfilter/region_reference.py";

// A grid written north row first, as it is read on the page; NaN is a missing cell.
using Picture = std::vector<std::vector<double>>;

// Runs the filter on the picture as one block (the halo filled with missing cells) and answers
// the picture of the result.
Picture Filter(const Picture& picture, uint32_t threshold, int64_t halo = 0, bool nanIsValid = false)
{
    const int64_t h = static_cast<int64_t>(picture.size()), w = static_cast<int64_t>(picture[0].size());
    const int64_t pw = w + 2 * halo, ph = h + 2 * halo;
    std::vector<double> in(static_cast<size_t>(pw * ph), 0);
    std::vector<uint8_t> valid(in.size(), 0);
    for (int64_t r = 0; r < h; ++r) // r counts from the south
        for (int64_t c = 0; c < w; ++c)
        {
            const double v = picture[static_cast<size_t>(h - 1 - r)][static_cast<size_t>(c)];
            const size_t i = static_cast<size_t>((r + halo) * pw + c + halo);
            in[i] = std::isnan(v) && !nanIsValid ? 0 : v;
            valid[i] = std::isnan(v) && !nanIsValid ? 0 : 1;
        }
    std::vector<double> out(static_cast<size_t>(w * h));
    std::vector<uint8_t> outValid(out.size());
    RegionFilter::CPassScratch scratch;
    RegionFilter::FilterBlock(in.data(), valid.data(), w, h, halo, threshold, out.data(), outValid.data(),
                              scratch);
    Picture result(static_cast<size_t>(h), std::vector<double>(static_cast<size_t>(w)));
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c)
        {
            const size_t i = static_cast<size_t>(r * w + c);
            result[static_cast<size_t>(h - 1 - r)][static_cast<size_t>(c)] = outValid[i] ? out[i] : kMissing;
        }
    return result;
}

std::string Show(const Picture& p)
{
    std::string s;
    for (const auto& row : p)
    {
        for (double v : row)
            s += std::isnan(v) ? " ." : " " + std::to_string(static_cast<long long>(v));
        s += "\n";
    }
    return s;
}

bool Same(const Picture& a, const Picture& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t c = 0; c < a[r].size(); ++c)
            if (!(a[r][c] == b[r][c] || (std::isnan(a[r][c]) && std::isnan(b[r][c]))))
                return false;
    return true;
}

struct EdgeCase
{
    const char* name;
    Picture input;
    uint32_t threshold;
    Picture expected;
};

const double M = kMissing;

class RegionFilterEdgeCases : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(RegionFilterEdgeCases, MatchTheRule)
{
    const EdgeCase& e = GetParam();
    const Picture got = Filter(e.input, e.threshold);
    EXPECT_TRUE(Same(got, e.expected)) << e.name << "\ngot:\n"
                                       << Show(got) << "expected:\n"
                                       << Show(e.expected);
    // A halo of missing cells around the grid changes nothing.
    const Picture padded = Filter(e.input, e.threshold, e.threshold);
    EXPECT_TRUE(Same(padded, e.expected)) << e.name << " with a halo\ngot:\n" << Show(padded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionFilterEdgeCases,
    ::testing::Values(
        EdgeCase{"threshold 0 only truncates", {{1.5, 2.9, -0.5}, {7.1, 7.9, 3}}, 0, {{1, 2, 0}, {7, 7, 3}}},
        EdgeCase{"threshold 1 only truncates", {{1.5, 2.9, -3.7}, {7.1, M, 3}}, 1, {{1, 2, -3}, {7, M, 3}}},
        EdgeCase{"one cell inside a large region",
                 {{2, 2, 2}, {2, 5, 2}, {2, 2, 2}},
                 2,
                 {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}},
        EdgeCase{"two one-cell regions that choose each other do not swap",
                 {{M, M, M, M}, {M, 5, 6, M}, {M, M, M, M}},
                 2,
                 {{M, M, M, M}, {M, 6, 6, M}, {M, M, M, M}}},
        EdgeCase{"two small regions inside a large one both take it",
                 {{2, 2, 2, 2}, {2, 5, 6, 2}, {2, 2, 2, 2}},
                 2,
                 {{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}},
        EdgeCase{"a small region with no neighbour becomes missing",
                 {{M, M, M}, {M, 4, 4}, {M, M, M}},
                 3,
                 {{M, M, M}, {M, M, M}, {M, M, M}}},
        EdgeCase{"a negative largest neighbour leaves the region as it is",
                 {{-3, -3, -3}, {-3, 5, -3}, {-3, -3, -3}},
                 2,
                 {{-3, -3, -3}, {-3, 5, -3}, {-3, -3, -3}}},
        // A value of -1 (or one truncated to it) is a code like any other, not a missing cell.
        EdgeCase{"values truncated to -1 stay valid", {{-1.7, -1.2, 2.9}}, 0, {{-1, -1, 2}}},
        EdgeCase{"a region of -1 is a region",
                 {{-1, -1, -1}, {-1, 4, -1}, {-1, -1, -1}},
                 2,
                 {{-1, -1, -1}, {-1, 4, -1}, {-1, -1, -1}}},
        EdgeCase{"cells of -1 take a larger neighbour", {{-1, 3, 3}, {3, 3, 3}}, 2, {{3, 3, 3}, {3, 3, 3}}},
        // The largest neighbour wins; on a tie the first met along the outline (from the
        // north-west corner, clockwise) wins.
        EdgeCase{"the largest neighbour wins",
                 {{1, 1, 3}, {4, 9, 2}, {4, 2, 2}},
                 2,
                 {{1, 1, 2}, {4, 2, 2}, {4, 2, 2}}},
        EdgeCase{"a tie goes to the northern neighbour",
                 {{1, 1, 4}, {5, 9, 4}, {5, 6, 6}},
                 2,
                 {{1, 1, 4}, {5, 1, 4}, {5, 6, 6}}},
        EdgeCase{"then to the eastern one",
                 {{M, M, 4}, {5, 9, 4}, {5, 6, 6}},
                 2,
                 {{M, M, 4}, {5, 4, 4}, {5, 6, 6}}},
        EdgeCase{"diagonal cells are not connected",
                 {{1, 2, 1, 2}, {2, 1, 2, 1}, {1, 2, 1, 2}, {2, 1, 2, 1}},
                 0,
                 {{1, 2, 1, 2}, {2, 1, 2, 1}, {1, 2, 1, 2}, {2, 1, 2, 1}}},
        // Passes go on while the number of small regions shrinks: 5 takes the old code of the
        // pair of 6 in the first pass, while the pair takes 8; the second pass brings 5 to 8.
        EdgeCase{"a chain settles over passes",
                 {{M, M, M, M, M, M}, {M, 5, 6, 6, 8, 8}, {M, M, M, M, 8, 8}},
                 3,
                 {{M, M, M, M, M, M}, {M, 8, 8, 8, 8, 8}, {M, M, M, M, 8, 8}}}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return "Case" + std::to_string(info.index); });

// One pass over the picture.
Picture OnePass(const Picture& picture, uint32_t threshold, int64_t* small = nullptr)
{
    const int64_t h = static_cast<int64_t>(picture.size()), w = static_cast<int64_t>(picture[0].size());
    std::vector<double> codes(static_cast<size_t>(w * h));
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c)
            codes[static_cast<size_t>(r * w + c)] =
                picture[static_cast<size_t>(h - 1 - r)][static_cast<size_t>(c)];
    RegionFilter::CPassScratch scratch;
    const int64_t n = RegionFilter::RegionFilterPass(w, h, codes.data(), threshold, scratch);
    if (small)
        *small = n;
    Picture result = picture;
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c)
            result[static_cast<size_t>(h - 1 - r)][static_cast<size_t>(c)] =
                codes[static_cast<size_t>(r * w + c)];
    return result;
}

TEST(RegionFilterPass, HoleCellsAreNotNeighbours)
{
    // The ring of 7 (12 cells) borders the column of 3 (3 cells) across its outline and the
    // block of 1 (4 cells) in its hole: it takes 3. The column chooses the ring back and, being
    // the later of the pair, keeps its code; the hole takes the ring's old code.
    int64_t small = 0;
    const Picture got = OnePass({{M, M, M, M, M, M},
                                 {M, 7, 7, 7, 7, 3},
                                 {M, 7, 1, 1, 7, 3},
                                 {M, 7, 1, 1, 7, 3},
                                 {M, 7, 7, 7, 7, M},
                                 {M, M, M, M, M, M}},
                                13, &small);
    const Picture expected = {{M, M, M, M, M, M}, {M, 3, 3, 3, 3, 3}, {M, 3, 7, 7, 3, 3},
                              {M, 3, 7, 7, 3, 3}, {M, 3, 3, 3, 3, M}, {M, M, M, M, M, M}};
    EXPECT_TRUE(Same(got, expected)) << Show(got);
    EXPECT_EQ(small, 3);
}

TEST(RegionFilterPass, CountsSmallRegionsOfACheckerboard)
{
    // Diagonal neighbours are not connected: every cell of a checkerboard is its own region.
    std::vector<float> codes(6 * 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c)
            codes[static_cast<size_t>(r * 6 + c)] = static_cast<float>((r + c) % 2 + 1);
    RegionFilter::CPassScratch scratch;
    EXPECT_EQ(RegionFilter::RegionFilterPass(6, 5, codes.data(), 2, scratch), 30);
    std::vector<float> none(codes.size(), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(RegionFilter::RegionFilterPass(6, 5, none.data(), 2, scratch), 0);
}

// A block of a large threshold goes to several threads (the outlines of its small regions, and
// the joins of its recoded regions in strips of rows): the result, and the stop, do not depend on
// how many. Patches of a few codes with single cells of others and missing cells: tens of
// thousands of regions over several passes.
TEST(RegionFilterBlock, ThreadsDoNotChangeTheResult)
{
    constexpr int64_t w = 520, h = 470;
    std::mt19937 random(11);
    std::vector<double> in(size_t(w * h));
    std::vector<uint8_t> valid(in.size(), 1);
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c)
        {
            const size_t i = size_t(r * w + c);
            const unsigned u = random() % 100;
            in[i] = double((r / 7 * 31 + c / 9 * 17) % 5) - 1;
            if (u < 30)
                in[i] = double(random() % 6) - 1.5;
            valid[i] = u != 99;
        }
    for (const int64_t halo : {int64_t(0), int64_t(60)})
    {
        const int64_t bw = w - 2 * halo, bh = h - 2 * halo;
        std::vector<double> one(size_t(bw * bh)), several(one.size());
        std::vector<uint8_t> oneValid(one.size()), severalValid(one.size());
        RegionFilter::CPassScratch single, multi;
        multi.threads = 4;
        RegionFilter::FilterBlock(in.data(), valid.data(), bw, bh, halo, 60, one.data(), oneValid.data(),
                                  single);
        RegionFilter::FilterBlock(in.data(), valid.data(), bw, bh, halo, 60, several.data(),
                                  severalValid.data(), multi);
        EXPECT_TRUE(one == several && oneValid == severalValid) << "halo " << halo;
        // Not a trivial case: many cells changed.
        size_t changed = 0;
        for (int64_t r = 0; r < bh; ++r)
            for (int64_t c = 0; c < bw; ++c)
            {
                const size_t i = size_t((r + halo) * w + c + halo), o = size_t(r * bw + c);
                changed += oneValid[o] != valid[i] || (oneValid[o] && one[o] != std::trunc(in[i]));
            }
        EXPECT_GT(changed, size_t(bw * bh / 5));
    }
    int calls = 0;
    RegionFilter::CPassScratch multi;
    multi.threads = 4;
    std::vector<double> out(in.size());
    std::vector<uint8_t> outValid(in.size());
    EXPECT_THROW(RegionFilter::FilterBlock(in.data(), valid.data(), w, h, 0, 60, out.data(), outValid.data(),
                                           multi,
                                           [&]
                                           {
                                               if (++calls == 1)
                                                   throw std::runtime_error("stopped");
                                           }),
                 std::runtime_error);
    // How often a block this small polls depends on how its threads share the work: the first
    // poll is the one that is sure to come.
    EXPECT_EQ(calls, 1);
}

// A threshold of 1000 pads each tile by 1000 cells: a pass goes over millions of cells and as many
// small regions, for seconds. It asks for a stop as it goes, not only between passes, without
// changing what it does, and a poll that throws ends the block's filter there.
TEST(RegionFilterPass, AsksForAStopWithinAPass)
{
    constexpr int64_t w = 1500, h = 1400; // small regions of four codes
    std::mt19937 random(3);
    std::vector<float> codes(size_t(w * h));
    for (float& c : codes)
        c = float(random() % 4);
    RegionFilter::CPassScratch scratch;
    std::vector<float> asked = codes, unasked = codes;
    int polls = 0;
    const int64_t small = RegionFilter::RegionFilterPass(w, h, asked.data(), 1000, scratch, [&] { ++polls; });
    RegionFilter::CPassScratch other;
    EXPECT_EQ(RegionFilter::RegionFilterPass(w, h, unasked.data(), 1000, other), small);
    EXPECT_GT(small, 0);
    EXPECT_TRUE(asked == unasked);
    // The labels, the sizes, the outlines and the new codes: several million steps, several polls.
    EXPECT_GE(polls, 4);

    std::vector<uint8_t> valid(codes.size(), 1);
    std::vector<float> out(codes.size(), -1);
    std::vector<uint8_t> outValid(codes.size(), 9);
    int calls = 0;
    EXPECT_THROW(RegionFilter::FilterBlock(codes.data(), valid.data(), w, h, 0, 1000, out.data(),
                                           outValid.data(), scratch,
                                           [&]
                                           {
                                               if (++calls == 2)
                                                   throw std::runtime_error("stopped");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(RegionFilterValues, AreDefinedBeyondThe32BitRangeAndForNaN)
{
    // Codes above 2^31 stay distinct from their neighbours (in double precision even 2^53 - 1
    // and 2^53 - 2); values far beyond any integer type keep their value.
    const double big = 9007199254740991.0;
    EXPECT_TRUE(
        Same(Filter({{3e9, 3e9, 3e9}, {3e9, 3e9 + 1, 3e9}}, 1), {{3e9, 3e9, 3e9}, {3e9, 3e9 + 1, 3e9}}));
    EXPECT_TRUE(Same(Filter({{3e9, 3e9, 3e9}, {3e9, 3e9 + 1, 3e9}}, 2), {{3e9, 3e9, 3e9}, {3e9, 3e9, 3e9}}));
    EXPECT_TRUE(Same(Filter({{big, big - 1}, {big, big}}, 1), {{big, big - 1}, {big, big}}));
    EXPECT_TRUE(Same(Filter({{-5e30, 1e30, 1e30}}, 2), {{1e30, 1e30, 1e30}}));
    EXPECT_TRUE(Same(Filter({{-4.5e9, -4.5e9}, {2.5, 2.5}}, 0), {{-4.5e9, -4.5e9}, {2, 2}}));
    // A NaN cell that claims to be valid is missing; infinities are codes.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(Same(Filter({{std::nan(""), 4, 4}, {inf, inf, 4}}, 0, 0, true), {{M, 4, 4}, {inf, inf, 4}}));
    EXPECT_TRUE(Same(Filter({{std::nan(""), 4, 4}, {4, 4, 4}}, 3, 0, true), {{M, 4, 4}, {4, 4, 4}}));
    EXPECT_EQ(RegionFilter::CodeOf(-0.4f), 0.0f);
    EXPECT_FALSE(std::signbit(RegionFilter::CodeOf(-0.4)));
    EXPECT_TRUE(std::isnan(RegionFilter::CodeOf(std::nanf(""))));
}

TEST(RegionFilterValues, TraceStepLimitIsComputedIn64Bits)
{
    // 4 x 40000 x 40000 overflows 32 bits; the walk of a region that large is still bounded
    // by every step it may need.
    EXPECT_EQ(RegionFilter::TraceStepLimit(40000, 40000), int64_t(6400000000));
    EXPECT_EQ(RegionFilter::TraceStepLimit(3024, 3024), int64_t(36578304));
}

// ---- the operation ----

struct RegionRaster
{
    int columns = 0, rows = 0;
    std::vector<double> values; // north-up
    std::vector<uint8_t> valid;
};

// A raster of random patches: a coarse pattern of codes with single cells and small blotches of
// other codes, missing cells, negative and fractional values.
RegionRaster MakePatches(int columns, int rows, unsigned seed)
{
    std::mt19937 g(seed);
    RegionRaster r{columns, rows, std::vector<double>(size_t(columns) * rows),
                   std::vector<uint8_t>(size_t(columns) * rows)};
    std::vector<int> coarse(size_t((columns / 6 + 1) * (rows / 5 + 1)));
    for (auto& x : coarse)
        x = static_cast<int>(g() % 7);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const size_t i = size_t(y) * columns + x;
            double v = coarse[size_t((y / 5) * (columns / 6 + 1) + x / 6)];
            const unsigned u = g() % 100;
            if (u < 20)
                v = g() % 9;
            else if (u < 23)
                v = -1;
            else if (u < 25)
                v = -2.5;
            r.values[i] = v + (g() % 10) / 10.0;
            r.valid[i] = g() % 60 != 0;
        }
    return r;
}

void WriteRaster(const std::string& path, const RegionRaster& r, GDALDataType type, int tile)
{
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", std::to_string(tile).c_str());
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", std::to_string(tile).c_str());
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), r.columns,
                                                                               r.rows, 1, type, opts);
    CSLDestroy(opts);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    const double nodata = -9999;
    std::vector<double> v(r.values);
    for (size_t i = 0; i < v.size(); ++i)
        if (!r.valid[i])
            v[i] = nodata;
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(nodata);
    ASSERT_EQ(
        band->RasterIO(GF_Write, 0, 0, r.columns, r.rows, v.data(), r.columns, r.rows, GDT_Float64, 0, 0),
        CE_None);
    GDALClose(ds);
}

template <class T> void WriteRaw(const std::string& path, const std::vector<T>& v)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

template <class T> std::vector<T> ReadRaw(const std::string& path, size_t n)
{
    std::vector<T> v(n);
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(v.data()), std::streamsize(n * sizeof(T)));
    return v;
}

unsigned RunFilter(const std::string& in, const std::string& out, int32_t threshold,
                   const char16_t* driver = u"GTiff", RasterOutputOptions options = RasterOutputOptions())
{
    CKXRasterProcessing product;
    return product.FilterRegion(U(in).c_str(), U(out).c_str(), driver, threshold, &options, 0);
}

struct ReferenceCase
{
    unsigned seed;
    int threshold;
    int tile; // the input's own tiles; the filter works on tiles of at least 256 cells
};

class RegionFilterReference : public ::testing::TestWithParam<ReferenceCase>
{
};

// The whole operation against the reference, on a 300 x 300 raster whose tiles (256 cells) and
// halos cut through patches.
TEST_P(RegionFilterReference, MatchesScipyLabelReference)
{
    const ReferenceCase rc = GetParam();
    TempDir dir;
    const RegionRaster r = MakePatches(300, 300, rc.seed);
    const std::string in = dir / "patches.tif", out = dir / "filtered.tif";
    WriteRaster(in, r, GDT_Float32, rc.tile);
    ASSERT_EQ(RunFilter(in, out, rc.threshold), 0u);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_EQ(ours.columns, 300);
    ASSERT_EQ(ours.rows, 300);

    // The reference reads the values as stored (single precision).
    std::vector<double> stored(r.values.size());
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<float>(r.values[i]);
    WriteRaw(dir / "v.f64", stored);
    WriteRaw(dir / "m.u8", r.valid);
    const int side = static_cast<int>(
        RegionFilter::CKXRasterRegionFilter::TileSide(rc.tile, rc.tile, uint32_t(rc.threshold)));
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + kReference + " " + (dir / "v.f64") + " " + (dir / "m.u8") +
                         " 300 300 " + std::to_string(rc.threshold) + " " + std::to_string(side) + " " +
                         (dir / "r.f64") + " " + (dir / "r.u8")),
              0);
    const auto ref = ReadRaw<double>(dir / "r.f64", stored.size());
    const auto refValid = ReadRaw<uint8_t>(dir / "r.u8", stored.size());
    size_t mismatches = 0, changed = 0, first = SIZE_MAX;
    for (size_t i = 0; i < ref.size(); ++i)
    {
        const bool bad = ours.valid[0][i] != refValid[i] || (refValid[i] && ours.values[0][i] != ref[i]);
        if (bad && first == SIZE_MAX)
            first = i;
        mismatches += bad;
        changed += refValid[i] != r.valid[i] || (refValid[i] && ref[i] != std::trunc(stored[i]));
    }
    EXPECT_EQ(mismatches, 0u) << "first at row " << first / 300 << " column " << first % 300;
    // The case is not trivial: the filter changed many cells.
    EXPECT_GT(changed, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegionFilterReference,
                         ::testing::Values(ReferenceCase{1, 4, 64}, ReferenceCase{2, 25, 256},
                                           ReferenceCase{4, 120, 64}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info)
                         { return "Seed" + std::to_string(info.param.seed); });

// Wide bands are filtered in double precision: codes 2^24 + 1 apart from their neighbours stay
// distinct, where single precision would merge them.
TEST(RegionFilterOperation, WideIntegerBandsKeepTheirCodes)
{
    TempDir dir;
    RegionRaster r{40, 30, std::vector<double>(1200, 16777216.0), std::vector<uint8_t>(1200, 1)};
    r.values[5 * 40 + 7] = 16777217.0;   // alone: merged at threshold 2
    r.values[20 * 40 + 20] = 16777219.0; // a pair of cells: kept at threshold 2
    r.values[20 * 40 + 21] = 16777219.0;
    r.values[10 * 40 + 30] = -1; // a valid -1 inside a large region
    r.values[10 * 40 + 31] = -1;
    const std::string in = dir / "wide.tif", out = dir / "out.tif";
    WriteRaster(in, r, GDT_Int32, 256);
    ASSERT_EQ(RunFilter(in, out, 2), 0u);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    EXPECT_EQ(ours.types[0], GDT_Int32);
    EXPECT_EQ(ours.values[0][5 * 40 + 7], 16777216.0);
    EXPECT_EQ(ours.values[0][20 * 40 + 20], 16777219.0);
    EXPECT_EQ(ours.values[0][20 * 40 + 21], 16777219.0);
    EXPECT_EQ(ours.valid[0][10 * 40 + 30], 1);
    EXPECT_EQ(ours.values[0][10 * 40 + 30], -1.0);
}

struct CodeCase
{
    const char* name;
    int32_t threshold;
    bool makeInput;
    const char16_t* driver;
    unsigned expected;
};

class RegionFilterCodes : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(RegionFilterCodes, AnswerTheirCode)
{
    const CodeCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    if (c.makeInput)
        WriteRaster(in, MakePatches(20, 10, 5), GDT_Float32, 256);
    EXPECT_EQ(RunFilter(in, out, c.threshold, c.driver), c.expected) << c.name;
    if (c.expected != 0)
    {
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RegionFilterCodes,
                         ::testing::Values(CodeCase{"threshold 1000 runs", 1000, true, u"GTiff", 0},
                                           CodeCase{"threshold 1001", 1001, true, u"GTiff", 30076},
                                           CodeCase{"negative threshold", -1, true, u"GTiff", 30076},
                                           CodeCase{"most negative threshold", INT32_MIN, true, u"GTiff",
                                                    30076},
                                           CodeCase{"missing input", 3, false, u"GTiff", 20117},
                                           CodeCase{"empty driver", 3, true, u"", 20001},
                                           CodeCase{"null driver", 3, true, nullptr, 20002}),
                         [](const ::testing::TestParamInfo<CodeCase>& info)
                         { return "Case" + std::to_string(info.index); });

// A native raster of a continuous and a classified field: both are filtered, the classified one
// keeps its class table; a driver without class tables refuses the classified field.
TEST(RegionFilterOperation, ClassifiedFieldsNeedANativeDriver)
{
    TempDir dir;
    const std::string mrr = dir / "two.mrr";
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int64_t cols = 30, rows = 20;
    // Two halves of codes 1 and 2 (west and east), one odd cell of 3 in the west half.
    std::vector<float> h(cols * rows);
    std::vector<uint16_t> c(cols * rows);
    std::vector<uint8_t> ok(cols * rows, 1);
    for (int64_t i = 0; i < cols * rows; ++i)
        c[size_t(i)] = (i % cols) < 15 ? 1 : 2;
    c[size_t(5 * cols + 4)] = 3;
    for (int64_t i = 0; i < cols * rows; ++i)
        h[size_t(i)] = float(c[size_t(i)]) + 0.5f;
    {
        uint32_t info = kNoId, raster = kNoId;
        ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, cols, rows, u"", 2), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"Height", -1, 0, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"H", 51, false), 0);
        ASSERT_EQ(api->DefineField(info, 1, RasterFieldClassified, u"Cover", -1, 0, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 1, 0, u"Index", 31, false), 0);
        ASSERT_EQ(api->AddClassTableColumn(info, 1, ClassTableColumnValue, u"Value", 31, 0), 0);
        ASSERT_EQ(api->CreateRaster(&raster, U(mrr).c_str(), u"KX_MRR", info, 2, 0), 0);
        api->ReleaseInfo(info);
        uint32_t w = kNoId;
        ASSERT_EQ(api->OpenBlockWriter(raster, &w, 0, false), 0);
        ASSERT_EQ(api->WriteBlock(w, 0, 0, 0, cols, rows, h.data(), ok.data(), 51), 0);
        api->ReleaseBlockAccessor(w);
        ASSERT_EQ(api->OpenBlockWriter(raster, &w, 1, false), 0);
        ASSERT_EQ(api->WriteBlock(w, 0, 0, 0, cols, rows, c.data(), ok.data(), 31), 0);
        api->ReleaseBlockAccessor(w);
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(), 0), 0);
    }
    RasterOutputOptions classesOnly;
    classesOnly.fieldBands.mode = FieldBandFilterMode::AllBands;
    classesOnly.fieldBands.fieldIndex = 1;
    EXPECT_EQ(RunFilter(mrr, dir / "out.tif", 2, u"GTiff", classesOnly), 30077u);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tif"));
    const std::string out = dir / "out.mrr";
    ASSERT_EQ(RunFilter(mrr, out, 2, u"KX_MRR"), 0u);
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U(out).c_str(), &raster, 1, 0), 0);
    uint32_t fields = 0, columns = 0;
    ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
    EXPECT_EQ(fields, 2u);
    ASSERT_EQ(api->GetClassTableColumnCount(raster, 1, &columns), 0);
    EXPECT_EQ(columns, 1u);
    for (uint32_t f = 0; f < 2; ++f)
    {
        uint32_t reader = kNoId;
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, f, INT64_MIN, INT64_MAX, 0, false), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, cols, rows, &data, &valid, 52), 0);
        const double* v = static_cast<const double*>(data);
        for (int64_t i = 0; i < cols * rows; ++i)
        {
            ASSERT_EQ(valid[i], 1) << f << " " << i;
            ASSERT_EQ(v[i], (i % cols) < 15 ? 1.0 : 2.0) << "field " << f << " cell " << i;
        }
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        api->ReleaseBlockAccessor(reader);
    }
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(RegionFilterOperation, AnImageHasNothingToFilter)
{
    TempDir dir;
    const std::string in = dir / "rgb.tif", out = dir / "out.tif";
    Grid g;
    g.columns = 30;
    g.rows = 20;
    MakeRaster(in, Kind::Rgb, g);
    EXPECT_EQ(RunFilter(in, out, 3), 30039u);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RegionFilterOperation, ToolRunsTheFilter)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    WriteRaster(in, MakePatches(50, 40, 9), GDT_Float32, 256);
    EXPECT_EQ(RunCommand(kTool + " regionfilter " + in + " " + out + " GTiff 5 --quiet"), 0);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    EXPECT_EQ(ours.columns, 50);
    EXPECT_NE(RunCommand(kTool + " regionfilter " + in + " " + (dir / "x.tif") + " GTiff 1001 --quiet"), 0);
    EXPECT_NE(RunCommand(kTool + " regionfilter " + in + " " + (dir / "y.tif") + " GTiff five --quiet"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));
}

} // namespace
