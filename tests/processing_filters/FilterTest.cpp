// The filter: kernels and window statistics against scipy.ndimage on small rasters with holes
// whose blocks are cut small, so that windows cross block seams and the raster's edges; the
// kernel makers; kernel files (three layouts, a table of damaged files); the argument codes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/filters/FilterKernels.h"
#include "processing/filters/KXRasterFilter.h"
#include "processing/filters/KernelFile.h"
#include "tests/support/AppTracker.h"
#include "tests/support/PythonWorker.h"
#include "tests/support/StopLatency.h"

using namespace ptest;

namespace
{
const std::string kScript = std::string(KX_SOURCE_DIR) + "/tests/processing_filters/filter_reference.py";

bool HaveScipy()
{
    static const bool have =
        access("/usr/bin/python3", X_OK) == 0 &&
        std::system("/usr/bin/python3 -c 'import scipy.ndimage, osgeo.gdal' >/dev/null 2>&1") == 0;
    return have;
}

// A raster of odd size with holes: scattered missing cells, a missing patch and a missing edge
// row, values random in [-50, 150) (or whole numbers from a small set for the majority).
void MakeHoledRaster(const std::string& path, GDALDataType type, int columns, int rows, int bands,
                     bool classes, double offset = 0)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path.c_str(), columns, rows, bands, type, nullptr);
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-50, 150);
    std::uniform_int_distribution<int> cls(0, 3);
    const double nodata = -9999;
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<double> v(size_t(columns) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
            {
                double x = classes ? double(cls(random)) : value(random);
                if (type != GDT_Float32 && type != GDT_Float64 && !classes)
                    x = std::round(x * 1000);
                x += offset;
                if ((c * 7 + r * 3 + b) % 23 == 0 || (c >= 20 && c < 26 && r >= 30 && r < 35) ||
                    r == rows - 2)
                    x = nodata;
                v[size_t(r) * columns + c] = x;
            }
        GDALRasterBand* band = ds->GetRasterBand(b);
        EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows, GDT_Float64, 0, 0),
                  CE_None);
        band->SetNoDataValue(nodata);
    }
    GDALClose(ds);
}

struct Host
{
    std::shared_ptr<IRasterOpsFactory> factory;
    Host() { EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory)); }
};

// A value as the reference script's argument: reals to 17 digits with `precise`, else as a stream
// writes them.
template <typename T> std::string Arg(T value, bool precise = false)
{
    std::ostringstream s;
    if (precise)
        s.precision(17);
    s << value;
    return s.str();
}

struct ReferenceCase
{
    const char* name;
    GDALDataType type;
    int bands;
    bool classes;
    int32_t mode;
    uint32_t rows, columns;
    std::vector<double> weights; // mode 0: the kernel; empty: the mean
    double tolerance;
    double offset = 0;
};

class FilterReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P(FilterReference, AgreesWithScipy)
{
    if (!HaveScipy())
        GTEST_SKIP() << "/usr/bin/python3 with scipy and GDAL is not installed";
    const ReferenceCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, c.type, 53, 41, c.bands, c.classes, c.offset);
    Host host;
    std::vector<double> weights = c.weights;
    if (c.mode == 0 && weights.empty())
        weights.assign(size_t(c.rows) * c.columns, 1.0);
    // Blocks of 16 x 11 cells: every window near a seam reads the halo of its block.
    for (const uint32_t block : {16u, 0u})
    {
        const std::u16string uin = U(in), uout = U(out);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        if (block)
            task.SetBlockSize(block, 11);
        ASSERT_EQ(task.RunGeneralFilter(c.rows, c.columns, c.mode == 0 ? weights.data() : nullptr, c.mode, 0),
                  0u)
            << c.name;
        std::vector<std::string> args = {in, out, Arg(c.mode), Arg(c.rows), Arg(c.columns), Arg(c.tolerance)};
        if (c.mode == 0)
            for (double w : weights)
                args.push_back(Arg(w, true));
        std::string output;
        EXPECT_EQ(KXTestSupport::RunPythonScript(kScript, args, output), 0)
            << c.name << " block " << block << "\n"
            << output;
        std::filesystem::remove(out);
    }
}

const std::vector<double> kRandom5x5 = {0.5, -1,  0, 2,    1,   0.25, 3, 1, 0, -0.5, 1, 1,    4,
                                        1,   0.5, 0, -2.5, 1.5, 1,    0, 2, 1, 0.75, 1, 0.125};

std::vector<double> GaussianWeights(uint32_t rows, uint32_t columns, bool gaussian, double sigma)
{
    std::vector<double> k;
    KXFilter::GaussianKernel(rows, columns, gaussian, sigma, k);
    return k;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FilterReference,
    ::testing::Values(
        ReferenceCase{"mean 3x3", GDT_Float32, 1, false, 0, 3, 3, {}, 1e-5},
        ReferenceCase{"mean 3x5 two bands", GDT_Float32, 2, false, 0, 3, 5, {}, 1e-5},
        ReferenceCase{"mean 7x7", GDT_Float32, 1, false, 0, 7, 7, {}, 1e-5},
        ReferenceCase{"random 5x5 with zeros", GDT_Float32, 1, false, 0, 5, 5, kRandom5x5, 1e-5},
        ReferenceCase{
            "laplacian (sum 0)", GDT_Float32, 1, false, 0, 3, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 1e-5},
        ReferenceCase{"2x2", GDT_Float32, 1, false, 0, 2, 2, {1, 1, 1, -2}, 1e-5},
        ReferenceCase{"separable 5x3",
                      GDT_Float32,
                      1,
                      false,
                      0,
                      5,
                      3,
                      {1, 2, 1, 2, 4, 2, 3, 6, 3, 2, 4, 2, 1, 2, 1},
                      1e-5},
        ReferenceCase{"asymmetric 1x5", GDT_Float32, 1, false, 0, 1, 5, {1, 2, 3, 4, 5}, 1e-5},
        ReferenceCase{"minimum 3x3", GDT_Float32, 1, false, 1, 3, 3, {}, 0},
        ReferenceCase{"maximum 5x3", GDT_Float32, 2, false, 2, 5, 3, {}, 0},
        ReferenceCase{"standard deviation 3x3", GDT_Float32, 1, false, 3, 3, 3, {}, 0},
        ReferenceCase{"standard deviation 5x5 Int16", GDT_Int16, 1, false, 3, 5, 5, {}, 0},
        ReferenceCase{"majority 3x3", GDT_Float32, 1, true, 4, 3, 3, {}, 0},
        ReferenceCase{"majority 5x3 Int16", GDT_Int16, 1, true, 4, 5, 3, {}, 0},
        // Wide bands run in double precision: single precision would miss by tens.
        ReferenceCase{"mean 3x3 Int32 near 1e9", GDT_Int32, 1, false, 0, 3, 3, {}, 1e-12, 1e9},
        ReferenceCase{"mean 5x5 Float64 near 1e7", GDT_Float64, 1, false, 0, 5, 5, {}, 1e-13, 1e7},
        ReferenceCase{"random 5x5 Float64 near 1e7", GDT_Float64, 1, false, 0, 5, 5, kRandom5x5, 1e-13, 1e7},
        ReferenceCase{
            "standard deviation 3x3 Float64 near 1e9", GDT_Float64, 1, false, 3, 3, 3, {}, 1e-6, 1e9},
        ReferenceCase{"minimum 3x3 Int32 near 1e9", GDT_Int32, 1, false, 1, 3, 3, {}, 0, 1e9},
        // Sums over boxes and separable passes: windows across many blocks, as large as the raster
        // and beyond it, in every type of band (the weights' factors agree with the single-precision
        // weights within their rounding).
        ReferenceCase{"mean 21x31 Byte", GDT_Byte, 1, false, 0, 21, 31, {}, 1e-5},
        ReferenceCase{"mean 99x121 UInt16 beyond the raster", GDT_UInt16, 1, false, 0, 99, 121, {}, 1e-5},
        ReferenceCase{"mean 15x15 UInt32", GDT_UInt32, 1, false, 0, 15, 15, {}, 1e-12},
        ReferenceCase{"mean 41x53 Float64 near 1e7", GDT_Float64, 2, false, 0, 41, 53, {}, 1e-12, 1e7},
        ReferenceCase{"gaussian 11x11 Int16", GDT_Int16, 1, false, 0, 11, 11,
                      GaussianWeights(11, 11, true, 2.5), 1e-5},
        ReferenceCase{"bell 61x61 Int32 beyond the raster", GDT_Int32, 1, false, 0, 61, 61,
                      GaussianWeights(61, 61, false, 0), 1e-6},
        ReferenceCase{"gaussian 25x9 Float32", GDT_Float32, 1, false, 0, 25, 9,
                      GaussianWeights(25, 9, true, 3.0), 1e-5},
        ReferenceCase{"standard deviation 15x9 UInt16", GDT_UInt16, 1, false, 3, 15, 9, {}, 0},
        ReferenceCase{
            "standard deviation 43x55 Float32 beyond the raster", GDT_Float32, 1, false, 3, 43, 55, {}, 0},
        ReferenceCase{
            "standard deviation 21x21 Int32 near 1e9", GDT_Int32, 1, false, 3, 21, 21, {}, 1e-9, 1e9},
        ReferenceCase{"standard deviation 7x7 Byte", GDT_Byte, 1, false, 3, 7, 7, {}, 0}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info)
    {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A window far larger than the raster covers the whole raster from every cell: it is cut to what
// it can cover, so that every cell gets the statistic of the whole raster, quickly and in little
// memory (a 99999 x 99999 maximum once grew to tens of gigabytes).
TEST(FilterStatistics, WindowsLargerThanTheRasterCoverTheWholeRaster)
{
    TempDir dir;
    const std::string values = dir / "values.tif", classes = dir / "classes.tif", out = dir / "out.tif";
    MakeHoledRaster(values, GDT_Float32, 53, 41, 1, false);
    MakeHoledRaster(classes, GDT_Int16, 53, 41, 1, true);
    Host host;
    for (const auto& [path, mode, rows, columns] :
         std::vector<std::tuple<std::string, int32_t, uint32_t, uint32_t>>{{values, 2, 99999, 99999},
                                                                           {values, 1, 81, 99999},
                                                                           {classes, 4, 99999, 105},
                                                                           {values, 3, 99999, 99999}})
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ' ' << rows << 'x' << columns);
        RasterData in;
        ASSERT_TRUE(ReadRaster(path, in));
        std::vector<double> cells;
        for (size_t i = 0; i < in.values[0].size(); ++i)
            if (in.valid[0][i])
                cells.push_back(in.values[0][i]);
        ASSERT_GT(cells.size(), 1000u);
        double expected = 0;
        if (mode == 1)
            expected = *std::min_element(cells.begin(), cells.end());
        else if (mode == 2)
            expected = *std::max_element(cells.begin(), cells.end());
        else if (mode == 3)
        {
            double sum = 0, squares = 0;
            for (double c : cells)
                sum += c;
            const double mean = sum / double(cells.size());
            for (double c : cells)
                squares += (c - mean) * (c - mean);
            expected = std::sqrt(squares / double(cells.size()));
        }
        else
        {
            std::map<double, size_t> counts;
            for (double c : cells)
                ++counts[c];
            size_t best = 0;
            for (const auto& [value, count] : counts)
                if (count > best)
                {
                    best = count;
                    expected = value;
                }
        }
        const std::u16string uin = U(path), uout = U(out);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        task.SetBlockSize(16, 11);
        ASSERT_EQ(task.RunGeneralFilter(rows, columns, nullptr, mode, 0), 0u);
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o));
        // Windows of 81 rows reach every row from every cell of a raster of 41.
        for (size_t i = 0; i < o.values[0].size(); ++i)
        {
            ASSERT_EQ(o.valid[0][i], 1) << i;
            ASSERT_NEAR(o.values[0][i], expected, mode == 3 ? 1e-5 * expected : 0.0) << i;
        }
        std::filesystem::remove(out);
    }
    // The mean over a window of ten billion cells (whose weights, as an array, would take 80 GB),
    // and over the widest windows the product's sides take (2^31 - 1, and -5 read as 2^32 - 5,
    // which once took all memory): every cell with a value gets the mean of the whole raster, the
    // others stay without one.
    // A window of every row and 3 columns gets the mean of the valid cells of its 3 columns.
    RasterData in;
    ASSERT_TRUE(ReadRaster(values, in));
    const int64_t width = 53, height = 41;
    ASSERT_EQ(in.values[0].size(), size_t(width * height));
    std::vector<double> columnSum(width, 0.0), columnCount(width, 0.0);
    for (int64_t r = 0; r < height; ++r)
        for (int64_t c = 0; c < width; ++c)
            if (in.valid[0][size_t(r * width + c)])
                columnSum[c] += in.values[0][size_t(r * width + c)], columnCount[c] += 1;
    const std::u16string uin = U(values), uout = U(out);
    for (const auto& [rows, columns] : std::vector<std::pair<uint32_t, uint32_t>>{
             {99999, 99999}, {2147483647u, 2147483647u}, {uint32_t(-5), 3}, {uint32_t(-5), uint32_t(-5)}})
    {
        SCOPED_TRACE(testing::Message() << "mean " << rows << 'x' << columns);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        task.SetBlockSize(16, 11);
        ASSERT_EQ(task.RunMeanFilter(rows, columns), 0u);
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o));
        ASSERT_EQ(o.values[0].size(), in.values[0].size());
        const int64_t reach = std::min<int64_t>(columns / 2, width);
        for (int64_t r = 0; r < height; ++r)
            for (int64_t c = 0; c < width; ++c)
            {
                const size_t i = size_t(r * width + c);
                ASSERT_EQ(o.valid[0][i], in.valid[0][i]) << i;
                if (!in.valid[0][i])
                    continue;
                double sum = 0, count = 0;
                for (int64_t x = std::max<int64_t>(0, c - reach); x <= std::min(width - 1, c + reach); ++x)
                    sum += columnSum[x], count += columnCount[x];
                ASSERT_NEAR(o.values[0][i], sum / count, 1e-5 * std::fabs(sum / count)) << i;
            }
        std::filesystem::remove(out);
    }
}

namespace
{
// Runs a filter task over `in` and stops its tracker from another thread 300 ms later: the run
// ends with 20003 within the bound of a stop (a second, more under a sanitizer) and leaves no
// output.
void ExpectAStopEndsTheRunWithin(const Host& host, const std::string& in, const std::string& out,
                                 const std::function<uint32_t(CKXRasterFilter&)>& run)
{
    std::shared_ptr<IRasterOps> api = host.factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);
    const std::u16string uin = U(in), uout = U(out);
    CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), trackerId);
    const KXTestSupport::CStoppedRun r =
        KXTestSupport::RunAndStop(tracker, std::chrono::milliseconds(300), [&] { return run(task); });
    EXPECT_EQ(r.code, 20003u);
    EXPECT_LT(r.secondsAfterStop, KXTestSupport::kStopSeconds);
    EXPECT_FALSE(std::filesystem::exists(out));
    api->ReleaseTracker(trackerId);
}
// A weighted window with part of it off the raster or empty is renormalised by the weights of
// the cells present: a window that holds one valid cell gives that cell exactly, whatever the
// kernel (a mean, a Gaussian, weights that are no product of a row and a column) and the band's
// type, on a 1 x 1 raster and in a row whose other cells are empty; and where two cells are
// valid, numpy's sum of the weighted values over the sum of their weights, in double.
TEST(FilterKernels, PartialWindowsAreRenormalisedByTheWeightsPresent)
{
    TempDir dir;
    Host host;
    GDALAllRegister();
    const auto kernel = [](uint32_t side, int form)
    {
        std::vector<double> k(size_t(side) * side, 1.0);
        if (form == 1)
            KXFilter::GaussianKernel(side, side, true, side / 4.0, k);
        if (form == 2)
            for (uint32_t i = 0; i < side; ++i)
                for (uint32_t j = 0; j < side; ++j)
                    k[size_t(i) * side + j] = 1 + ((i * 7 + j * 3) % 5) * 0.1 + (i == j ? 0.37 : 0);
        return k;
    };
    const struct
    {
        GDALDataType type;
        double value, other; // `other` beside it where the row holds two valid cells
    } types[] = {{GDT_Float32, 4321.5, -17.25}, {GDT_Float64, 4321.5, 1e-3}, {GDT_Int32, 2147483000, -5}};
    // 1 x 1 under 41 x 41; 5 x 1 with only its middle cell valid; 5 x 1 with two valid cells.
    const struct
    {
        int layout;
        uint32_t side;
    } shapes[] = {{0, 41}, {1, 41}, {2, 3}};
    for (const auto& t : types)
        for (const auto& [layout, side] : shapes)
            for (const int form : {0, 1, 2})
            {
                // Every kernel form on the 1 x 1 raster; the others with the kernels whose
                // windows sum by their lists (the mean and Gaussian are summed by the window sums).
                if (layout > 0 && form != 2 && !(layout == 2 && form == 1))
                    continue;
                {
                    SCOPED_TRACE(testing::Message() << GDALGetDataTypeName(t.type) << ' ' << side << ' '
                                                    << form << ' ' << layout);
                    const std::string in = dir / "in.tif", out = dir / "out.tif";
                    const int columns = layout ? 5 : 1;
                    std::vector<double> cells(size_t(columns), -9999);
                    cells[layout ? 2 : 0] = t.value;
                    if (layout == 2)
                        cells[3] = t.other;
                    {
                        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                            in.c_str(), columns, 1, 1, t.type, nullptr));
                        ASSERT_TRUE(ds);
                        double gt[6] = {500000, 10, 0, 4000000, 0, -10};
                        ds->SetGeoTransform(gt);
                        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, 1, cells.data(),
                                                                 columns, 1, GDT_Float64, 0, 0),
                                  CE_None);
                        ds->GetRasterBand(1)->SetNoDataValue(-9999);
                    }
                    std::vector<double> k = kernel(side, form);
                    const std::u16string uin = U(in), uout = U(out);
                    CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory,
                                         RasterOutputOptions(), 0);
                    ASSERT_EQ(task.RunGeneralFilter(side, side, k.data(), 0, 0), 0u);
                    RasterData o;
                    ASSERT_TRUE(ReadRaster(out, o));
                    const size_t at = layout ? 2 : 0;
                    ASSERT_EQ(o.valid[0][at], 1);
                    if (layout < 2)
                    {
                        EXPECT_EQ(o.values[0][at], t.value);
                        continue;
                    }
                    if (t.type == GDT_Int32)
                        continue; // a mean that is no integer is rounded by the writer
                    // The kernel's middle row weighs the row; the cell east of the centre takes the
                    // weight one column east of the middle, as the filter's weights are held (float
                    // for the bands a float holds).
                    const size_t mid = size_t(side / 2) * side + side / 2;
                    double wc = k[mid], we = k[mid + 1];
                    if (t.type == GDT_Float32)
                        wc = double(float(wc)), we = double(float(we));
                    const std::string expr = "import numpy as np; v = np.array([" + Arg(t.value, true) +
                                             ", " + Arg(t.other, true) + "]); w = np.array([" +
                                             Arg(wc, true) + ", " + Arg(we, true) +
                                             "]); print(repr(float((v * w).sum() / w.sum())))";
                    WriteFile(dir / "mean.py", expr + "\n");
                    std::string printed, errors;
                    ASSERT_EQ(
                        KXTestSupport::CPythonWorker::Instance().Run(dir / "mean.py", {}, printed, errors), 0)
                        << errors;
                    double want = std::stod(printed);
                    if (t.type == GDT_Float32)
                        want = double(float(want));
                    // A Gaussian is weighed by its row and column factors, whose products may
                    // round apart from its weights by an ulp.
                    EXPECT_NEAR(o.values[0][at], want,
                                form == 1 ? std::fabs(want) * (t.type == GDT_Float32 ? 1.2e-7 : 1e-15) : 0);
                }
            }
}

} // namespace

// A stop reaches a window statistic within a second, also inside one block of a large window, and
// leaves no output. The standard deviation's sums cost the block's padded area, not the window's:
// blocks of 16 x 11 cells, each padded by 499 cells a side, keep it running long enough.
TEST(FilterStatistics, AStopEndsALargeWindowWithinASecond)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, GDT_Float32, 500, 500, 1, false);
    Host host;
    for (const int32_t mode : {3, 4})
    {
        SCOPED_TRACE(mode);
        ExpectAStopEndsTheRunWithin(host, in, out,
                                    [&](CKXRasterFilter& task)
                                    {
                                        if (mode == 3)
                                            task.SetBlockSize(16, 11);
                                        return task.RunGeneralFilter(999, 999, nullptr, mode, 0);
                                    });
    }
}

// A stop reaches a weighted window of a million cells within a second, inside one row of one block
// (one row of such a window takes seconds, a block minutes), and leaves no output: the mean (sums
// over a box) and a Gaussian (a column pass and a row pass), whose weights are the product of a
// row and a column, and a kernel whose weights are not; every window of this raster reaches past
// its edges, so all are summed with the weights of the missing cells. The separable ones cost the
// padded block, not the window: blocks of 4 x 3 cells keep them running long enough.
TEST(FilterKernels, AStopEndsAWindowOfAMillionCellsWithinASecond)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, GDT_Float32, 300, 300, 1, false);
    Host host;
    constexpr uint32_t kSide = 1001;
    std::vector<double> uneven(size_t(kSide) * kSide);
    for (size_t i = 0; i < uneven.size(); ++i)
        uneven[i] = double(1 + (3 * (i / kSide) + i % kSide) % 7);
    struct Case
    {
        const char* name;
        std::function<uint32_t(CKXRasterFilter&)> run;
    };
    const Case cases[] = {
        {"mean",
         [](CKXRasterFilter& task)
         {
             task.SetBlockSize(4, 3);
             return task.RunMeanFilter(kSide, kSide);
         }},
        {"gaussian",
         [](CKXRasterFilter& task)
         {
             task.SetBlockSize(4, 3);
             return task.RunGaussianFilter(kSide, kSide, true, 200.0);
         }},
        {"uneven kernel",
         [&](CKXRasterFilter& task) { return task.RunGeneralFilter(kSide, kSide, uneven.data(), 0, 0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectAStopEndsTheRunWithin(host, in, out, c.run);
    }
}

// ---- kernel makers ----

TEST(FilterKernels, GaussianAndBellWeights)
{
    std::vector<double> k;
    ASSERT_EQ(KXFilter::GaussianKernel(3, 3, true, 1.0, k), 0u);
    ASSERT_EQ(k.size(), 9u);
    EXPECT_NEAR(k[4], 0.2042, 1e-4);
    for (int i : {1, 3, 5, 7})
        EXPECT_NEAR(k[size_t(i)], 0.1238, 1e-4);
    double sum = 0;
    for (double w : k)
        sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);

    ASSERT_EQ(KXFilter::GaussianKernel(5, 5, false, 0, k), 0u);
    EXPECT_DOUBLE_EQ(k[12], 1.0);
    EXPECT_DOUBLE_EQ(k[13], std::pow(2.0, -0.64)); // distance 1 with g = 5
    // 1 x 5: g is the column count, not 1.
    ASSERT_EQ(KXFilter::GaussianKernel(1, 5, false, 0, k), 0u);
    EXPECT_DOUBLE_EQ(k[3], std::pow(2.0, -0.64));
}

TEST(FilterKernels, GaussianRefusesSigmaAndFillsEvenSidesExactly)
{
    std::vector<double> k;
    for (double sigma : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(KXFilter::GaussianKernel(3, 3, true, sigma, k), 20001u) << sigma;
    // Even sides: exactly rows x columns weights (ASan reports any write past them), centred
    // between the middle cells, so the 2 x 2 kernel is flat and sums to 1.
    for (auto [r, c] : {std::pair{2u, 2u}, {4u, 6u}, {3u, 4u}})
    {
        ASSERT_EQ(KXFilter::GaussianKernel(r, c, true, 1.5, k), 0u);
        ASSERT_EQ(k.size(), size_t(r) * c);
        double sum = 0;
        for (double w : k)
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_DOUBLE_EQ(k.front(), k.back()) << r << "x" << c;
    }
    // Through the task: 20001 before anything is opened.
    Host host;
    CKXRasterFilter task(u"/nonexistent.tif", u"/tmp/never.tif", u"GTiff", host.factory,
                         RasterOutputOptions(), 0);
    EXPECT_EQ(task.RunGaussianFilter(3, 3, true, 0.0), 20001u);
}

TEST(FilterKernels, OffsetListsDropZeroWeightsAndPutTheFirstRowNorth)
{
    const double k[4] = {1, 0, 3, 4};
    const KXFilter::CKernelOffsets o = KXFilter::BuildOffsets(2, 2, k);
    ASSERT_EQ(o.Count(), 3u);
    EXPECT_EQ(o.rowOffset, (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(o.columnOffset, (std::vector<int32_t>{-1, -1, 0}));
    EXPECT_EQ(o.kernelSum, 8.0f);
    const double nan[1] = {std::nan("")};
    EXPECT_EQ(KXFilter::BuildOffsets(1, 1, nan).Count(), 1u); // a NaN weight is kept
}

// The block form of mode 0 (whole rows at a time, two passes for a separable kernel) against the
// cell form in list order, on a padded block with holes and a fully valid half.
template <class T>
void ExpectBlockMatchesCells(uint32_t rows, uint32_t columns, const std::vector<double>& weights,
                             double tolerance)
{
    const int64_t width = 37, height = 23, halo = std::max(rows, columns) / 2;
    BlockLoop::CBlock in;
    in.width = width;
    in.height = height;
    in.halo = halo;
    const size_t n = size_t(in.Stride() * (height + 2 * halo));
    std::vector<T> v(n);
    std::vector<uint8_t> m(n);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> d(-50, 150);
    for (size_t i = 0; i < n; ++i)
    {
        v[i] = T(d(random));
        m[i] = random() % 17 == 0 ? 0 : 1;
    }
    for (int64_t y = -halo; y < height / 2; ++y)
        for (int64_t x = -halo; x < width + halo; ++x)
            m[size_t(in.Index(x, y))] = 1;
    in.data = v.data();
    in.validity = m.data();
    BlockLoop::CBlock out;
    out.width = width;
    out.height = height;
    std::vector<T> o(size_t(width * height));
    std::vector<uint8_t> ov(o.size());
    out.data = o.data();
    out.validity = ov.data();
    const KXFilter::CKernelOffsets k = KXFilter::BuildOffsets(rows, columns, weights.data());
    KXFilter::CKernelScratch scratch;
    KXFilter::KernelBlock<T>(in, out, k, scratch);
    const std::vector<BlockLoop::CBlock> inputs{in};
    size_t bad = 0, valued = 0;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
        {
            T r = 0;
            const bool has = KXFilter::KernelCell<T>(BlockLoop::CWindow<T>(inputs, x, y), 0, k, r);
            const size_t i = size_t(y * width + x);
            valued += has;
            if (has != (ov[i] == 1) || (has && std::fabs(double(r) - double(o[i])) >
                                                   tolerance * std::max(1.0, std::fabs(double(r)))))
                ++bad;
        }
    EXPECT_EQ(bad, 0u) << rows << "x" << columns;
    EXPECT_GT(valued, size_t(width * height / 2));
}

TEST(FilterKernels, BlockFormMatchesTheCellForm)
{
    std::vector<double> gauss;
    ASSERT_EQ(KXFilter::GaussianKernel(5, 5, true, 1.0, gauss), 0u);
    ExpectBlockMatchesCells<float>(3, 3, std::vector<double>(9, 1.0), 1e-6);
    ExpectBlockMatchesCells<float>(7, 7, std::vector<double>(49, 1.0), 1e-6);
    ExpectBlockMatchesCells<float>(5, 5, gauss, 1e-6);
    // Kernels that are not separable follow the cell form's order exactly.
    ExpectBlockMatchesCells<float>(3, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 0);
    ExpectBlockMatchesCells<double>(3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 0, 5, 6}, 0);
    ExpectBlockMatchesCells<float>(2, 2, {1, 1, 1, -2}, 0);
    ExpectBlockMatchesCells<double>(5, 3, {1, 2, 1, 2, 4, 2, 3, 6, 3, 2, 4, 2, 1, 2, 1}, 1e-12);
}

// A mean of odd sides is run without its weights: what the filter knows of it must be what the
// weights would have told (the sums in list order, single precision stopping at 2^24).
TEST(FilterKernels, TheMeanIsKnownWithoutItsWeights)
{
    for (const auto& [rows, columns] :
         std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}, {1, 5}, {7, 1}, {21, 9}})
    {
        SCOPED_TRACE(testing::Message() << rows << 'x' << columns);
        const std::vector<double> weights = KXFilter::MeanKernel(rows, columns);
        const KXFilter::CKernelOffsets made = KXFilter::KernelFactors(rows, columns, weights.data());
        const KXFilter::CKernelOffsets known = KXFilter::UniformKernelFactors(rows, columns);
        EXPECT_EQ(known.rowHalo, made.rowHalo);
        EXPECT_EQ(known.columnHalo, made.columnHalo);
        EXPECT_EQ(known.kernelSum, made.kernelSum);
        EXPECT_EQ(known.kernelSum64, made.kernelSum64);
        EXPECT_EQ(known.rowFactor, made.rowFactor);
        EXPECT_EQ(known.columnFactor, made.columnFactor);
        EXPECT_EQ(known.rowFactor64, made.rowFactor64);
        EXPECT_EQ(known.columnFactor64, made.columnFactor64);
        EXPECT_EQ(known.constant, made.constant);
        EXPECT_TRUE(known.constant);
        EXPECT_TRUE(KXFilter::SumsByFactors<float>(known) && KXFilter::SumsByFactors<double>(known));
    }
    // Past 2^24 ones a single-precision sum no longer grows.
    const uint32_t side = 4097;
    float listed = 0;
    for (uint64_t e = 0; e < uint64_t(side) * side; ++e)
        listed += 1.0f;
    EXPECT_EQ(KXFilter::UniformKernelFactors(side, side).kernelSum, listed);
    EXPECT_EQ(KXFilter::UniformKernelFactors(side, side).kernelSum64, double(side) * side);
}

// ---- sums over a box and separable passes, against the window summed directly ----

// A field of `columns` x `rows` cells with holes (scattered, a patch and, with `sparse`, most
// cells), cut into blocks of blockWidth x blockHeight whose first cell sits at loop cell
// (origin, origin): each block is padded with the loop's halo (cells beyond the field without
// value), handed to the rule, and its cells put in place. `reach` is how far the window rule looks.
// With `clipped` the rule gets only the cells of the padded block inside the field, as the loop
// hands them with CLoop::clipHalo (halo 0, the rectangle's own corner and size).
struct CFieldRun
{
    std::vector<double> values; // as read, in double
    std::vector<uint8_t> valid;
    int64_t columns = 0, rows = 0;
};

CFieldRun MakeSumField(int64_t columns, int64_t rows, bool sparse, double offset, uint32_t seed)
{
    CFieldRun f;
    f.columns = columns;
    f.rows = rows;
    f.values.resize(size_t(columns * rows));
    f.valid.resize(f.values.size());
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-50, 150);
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < columns; ++x)
        {
            const size_t i = size_t(y * columns + x);
            f.values[i] = offset + d(random);
            const bool patch = x >= columns / 3 && x < columns / 3 + 5 && y >= rows / 2 && y < rows / 2 + 4;
            f.valid[i] = patch || random() % (sparse ? 2 : 13) == 0 ? 0 : 1;
        }
    return f;
}

template <class T>
void RunBlocks(const CFieldRun& f, int64_t blockWidth, int64_t blockHeight, int64_t origin, int64_t halo,
               const std::function<void(const BlockLoop::CBlock&, BlockLoop::CBlock&)>& rule,
               std::vector<T>& result, std::vector<uint8_t>& resultValid, bool clipped = false)
{
    result.assign(f.values.size(), T(-7));
    resultValid.assign(f.values.size(), 9);
    for (int64_t y0 = 0; y0 < f.rows; y0 += blockHeight)
        for (int64_t x0 = 0; x0 < f.columns; x0 += blockWidth)
        {
            const int64_t width = std::min(blockWidth, f.columns - x0),
                          height = std::min(blockHeight, f.rows - y0);
            // The cells handed over, in field cells: the padded block, or its part inside the field.
            int64_t c0 = x0 - halo, r0 = y0 - halo, c1 = x0 + width + halo, r1 = y0 + height + halo;
            BlockLoop::CBlock in;
            if (clipped)
            {
                c0 = std::max<int64_t>(c0, 0), r0 = std::max<int64_t>(r0, 0);
                c1 = std::min(c1, f.columns), r1 = std::min(r1, f.rows);
                in.column = origin + c0;
                in.row = origin + r0;
                in.width = c1 - c0;
                in.height = r1 - r0;
            }
            else
            {
                in.column = origin + x0;
                in.row = origin + y0;
                in.width = width;
                in.height = height;
                in.halo = halo;
            }
            const size_t n = size_t((c1 - c0) * (r1 - r0));
            std::vector<T> v(n, std::numeric_limits<T>::quiet_NaN()); // no cell without value is summed
            std::vector<uint8_t> m(n, 0);
            for (int64_t fy = r0; fy < r1; ++fy)
                for (int64_t fx = c0; fx < c1; ++fx)
                {
                    if (fx < 0 || fy < 0 || fx >= f.columns || fy >= f.rows)
                        continue;
                    const size_t i = size_t(fy * f.columns + fx);
                    if (!f.valid[i])
                        continue;
                    const size_t at = size_t((fy - r0) * (c1 - c0) + fx - c0);
                    v[at] = T(f.values[i]);
                    m[at] = 1;
                }
            in.data = v.data();
            in.validity = m.data();
            std::vector<T> o(size_t(width * height), T(-7));
            std::vector<uint8_t> ov(o.size(), 9);
            BlockLoop::CBlock out;
            out.column = origin + x0;
            out.row = origin + y0;
            out.width = width;
            out.height = height;
            out.data = o.data();
            out.validity = ov.data();
            rule(in, out);
            for (int64_t y = 0; y < height; ++y)
                for (int64_t x = 0; x < width; ++x)
                {
                    const size_t i = size_t((y0 + y) * f.columns + x0 + x), j = size_t(y * width + x);
                    result[i] = o[j];
                    resultValid[i] = ov[j];
                }
        }
}

// The window of every cell summed directly in double precision: the kernel's rule (weights of the
// valid cells renormalised, the kernel's sum where nothing is missing, nothing where the centre
// is missing) or the standard deviation's two passes. Cells beyond the field are missing.
struct CDirect
{
    double value = 0;
    bool has = false;
    double scale = 0; // the size of the terms, for the rounding allowed
};

CDirect DirectWindow(const CFieldRun& f, int64_t cx, int64_t cy, int32_t mode, uint32_t rows,
                     uint32_t columns, const std::vector<double>& weights, bool wide = false)
{
    const int64_t rh = rows / 2, ch = columns / 2;
    CDirect d;
    auto cell = [&](int64_t i, int64_t j, double& v) -> bool
    {
        // Kernel row i is rh - i rows north of the centre (row 0 of the field is its southern row).
        const int64_t x = cx + j - ch, y = cy + rh - i;
        if (x < 0 || y < 0 || x >= f.columns || y >= f.rows || !f.valid[size_t(y * f.columns + x)])
            return false;
        v = f.values[size_t(y * f.columns + x)];
        return true;
    };
    if (mode == 3)
    {
        // Two passes in long double.
        long double sum = 0, n = 0;
        double v = 0;
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t j = 0; j < columns; ++j)
                if (cell(i, j, v))
                    sum += v, n += 1;
        if (n < 1)
            return d;
        const long double mean = sum / n;
        long double squares = 0;
        double largest = 0;
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t j = 0; j < columns; ++j)
                if (cell(i, j, v))
                    squares += (v - mean) * (v - mean), largest = std::max(largest, std::fabs(v));
        d.has = true;
        d.value = double(std::sqrt(squares / n));
        // Values far from 0 leave fewer digits to their deviations in any order of summation (in
        // double, the sums of differences from a value of the window keep all but a few).
        d.scale = d.value + (wide ? 1e-9 : 1e-3) * largest;
        return d;
    }
    if (!f.valid[size_t(cy * f.columns + cx)])
        return d;
    double kernelSum = 0, sum = 0, weight = 0, scale = 0, v = 0;
    bool missing = false;
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < columns; ++j)
        {
            // Bands of 64-bit values take the kernel's weights in double, the others in single
            // precision.
            const double w = wide ? weights[size_t(i) * columns + j]
                                  : double(static_cast<float>(weights[size_t(i) * columns + j]));
            kernelSum += w;
            if (cell(i, j, v))
                sum += w * v, weight += w, scale += std::fabs(w * v);
            else
                missing = true;
        }
    if (missing && (kernelSum == 0 || weight == 0))
        return d; // a kernel summing to 0 is not renormalised
    d.has = true;
    d.value = missing ? sum / weight : sum / kernelSum;
    d.scale = std::max(std::fabs(d.value), scale / std::fabs(missing ? weight : kernelSum));
    return d;
}

struct SumCase
{
    const char* name;
    int32_t mode; // 0 kernel, 3 standard deviation
    uint32_t rows, columns;
    std::vector<double> weights; // mode 0; empty: the mean
    int64_t fieldColumns, fieldRows;
    bool sparse;
    double offset;
};

template <class T> void ExpectSumsMatchDirectWindows(const SumCase& c)
{
    SCOPED_TRACE(testing::Message() << c.name << (sizeof(T) == 4 ? " float" : " double"));
    CFieldRun f = MakeSumField(c.fieldColumns, c.fieldRows, c.sparse, c.offset, 17);
    for (double& v : f.values)
        v = double(T(v)); // the values as the band's precision holds them
    std::vector<double> weights = c.weights;
    if (c.mode == 0 && weights.empty())
        weights.assign(size_t(c.rows) * c.columns, 1.0);
    // The window cut to the field, as the filter cuts it before any block is read.
    const int64_t rowReach = std::min<int64_t>(c.rows / 2, f.rows - 1);
    const int64_t columnReach = std::min<int64_t>(c.columns / 2, f.columns - 1);
    KXFilter::CKernelOffsets k;
    if (c.mode == 0)
    {
        k = KXFilter::BuildOffsets(c.rows, c.columns, weights.data());
        ASSERT_FALSE(k.rowFactor.empty()) << "the case's kernel must be separable";
        ASSERT_FALSE(k.rowFactor64.empty()) << "the case's kernel must be separable in double";
        k.rowReach = rowReach;
        k.columnReach = columnReach;
    }
    const int64_t halo = std::max(rowReach, columnReach);
    KXFilter::CKernelScratch kernelScratch;
    KXFilter::CStatisticScratch statisticScratch;
    const auto rule = [&](const BlockLoop::CBlock& in, BlockLoop::CBlock& out)
    {
        if (c.mode == 0)
            KXFilter::KernelBlock<T>(in, out, k, kernelScratch);
        else
            KXFilter::StatisticBlock<T>(c.mode, in, out, rowReach, columnReach, statisticScratch, [] {});
    };
    // The field at several places of the loop's grid (the sums' runs are counted from loop cell
    // 0), cut into blocks of several sizes: the same bits from every cut of one place.
    struct Cut
    {
        int64_t width, height;
    };
    const Cut cuts[] = {{c.fieldColumns, c.fieldRows}, {16, 11}, {7, 5}, {9, 13}};
    for (const int64_t origin : {int64_t(0), int64_t(-3), int64_t(1000003)})
    {
        std::vector<T> first;
        std::vector<uint8_t> firstValid;
        for (const Cut& cut : cuts)
        {
            SCOPED_TRACE(testing::Message()
                         << "blocks " << cut.width << 'x' << cut.height << " from " << origin);
            std::vector<T> o;
            std::vector<uint8_t> ov;
            RunBlocks<T>(f, cut.width, cut.height, origin, halo, rule, o, ov);
            // Handed only the cells inside the field (a halo cut to the raster), the rule visits
            // none beyond it and still gives the same bits.
            std::vector<T> clipped;
            std::vector<uint8_t> clippedValid;
            RunBlocks<T>(f, cut.width, cut.height, origin, halo, rule, clipped, clippedValid, true);
            for (size_t i = 0; i < o.size(); ++i)
            {
                ASSERT_EQ(clippedValid[i], ov[i]) << "clipped, at " << i;
                ASSERT_EQ(std::memcmp(&clipped[i], &o[i], sizeof(T)), 0)
                    << "clipped, at " << i << ": " << clipped[i] << " and " << o[i];
            }
            if (first.empty())
            {
                first = o;
                firstValid = ov;
                size_t valued = 0;
                // A kernel of unequal weights is summed with its row and column factors, whose
                // products equal the single-precision weights within single-precision rounding
                // (in double for double bands: their weights and factors are the kernel's own).
                const bool factors = c.mode == 0 && !k.constant;
                const double eps = sizeof(T) == 4 ? 4e-7 : factors ? 1e-12 : 1e-13;
                for (int64_t y = 0; y < f.rows; ++y)
                    for (int64_t x = 0; x < f.columns; ++x)
                    {
                        const size_t i = size_t(y * f.columns + x);
                        const CDirect d =
                            DirectWindow(f, x, y, c.mode, c.rows, c.columns, weights, sizeof(T) == 8);
                        ASSERT_EQ(ov[i], d.has ? 1 : 0) << "at " << x << ',' << y;
                        if (!d.has)
                        {
                            ASSERT_EQ(o[i], T(0)) << "at " << x << ',' << y;
                            continue;
                        }
                        ++valued;
                        ASSERT_NEAR(double(o[i]), d.value, eps * d.scale + 1e-300) << "at " << x << ',' << y;
                    }
                EXPECT_GT(valued, f.values.size() / 8);
                continue;
            }
            for (size_t i = 0; i < o.size(); ++i)
            {
                ASSERT_EQ(ov[i], firstValid[i]) << i;
                ASSERT_TRUE(o[i] == first[i] || (std::isnan(o[i]) && std::isnan(first[i])))
                    << i << ": " << o[i] << " and " << first[i];
            }
        }
    }
}

TEST(FilterKernels, WindowSumsMatchDirectWindowsWhateverTheBlocks)
{
    std::vector<double> gauss, bell;
    ASSERT_EQ(KXFilter::GaussianKernel(9, 13, true, 2.0, gauss), 0u);
    ASSERT_EQ(KXFilter::GaussianKernel(71, 71, false, 0, bell), 0u);
    // An outer product with negative weights and a sum of 0 along its rows.
    std::vector<double> signs;
    for (const double a : {1.0, -2.0, 3.0, 0.5, 1.0})
        for (const double b : {-1.0, 2.0, -1.0})
            signs.push_back(a * b);
    const SumCase cases[] = {
        {"mean 5x5", 0, 5, 5, {}, 40, 30, false, 0},
        {"mean 3x21, wider than the small blocks", 0, 3, 21, {}, 40, 30, false, 0},
        {"mean 1x7", 0, 1, 7, {}, 23, 17, false, 0},
        {"mean 9x1", 0, 9, 1, {}, 23, 17, false, 0},
        {"mean, most cells empty", 0, 7, 7, {}, 40, 30, true, 0},
        {"mean far from 0", 0, 11, 11, {}, 40, 30, false, 1e6},
        {"mean 99x121, larger than the field", 0, 99, 121, {}, 40, 30, false, 0},
        {"equal weights 0.3", 0, 3, 3, std::vector<double>(9, 0.3), 23, 17, false, 0},
        {"Gaussian 9x13", 0, 9, 13, gauss, 40, 30, false, 0},
        {"bell 71x71, larger than the field", 0, 71, 71, bell, 40, 30, true, 0},
        {"signed weights summing to 0", 0, 5, 3, signs, 40, 30, false, 0},
        {"standard deviation 3x3", 3, 3, 3, {}, 40, 30, false, 0},
        {"standard deviation 7x15", 3, 7, 15, {}, 40, 30, false, 0},
        {"standard deviation, most cells empty", 3, 5, 5, {}, 40, 30, true, 0},
        {"standard deviation far from 0", 3, 9, 9, {}, 40, 30, false, 1e6},
        {"standard deviation 1e12 from 0", 3, 5, 5, {}, 40, 30, false, 1e12},
        {"standard deviation 81x99, larger than the field", 3, 81, 99, {}, 40, 30, false, 0},
    };
    for (const SumCase& c : cases)
    {
        ExpectSumsMatchDirectWindows<float>(c);
        ExpectSumsMatchDirectWindows<double>(c);
    }
}

// An output block whose cells hold values no rule writes, so that a cell the rule skips shows.
template <class T> struct CPrefilledOutput
{
    CPrefilledOutput(int64_t width, int64_t height)
        : values(size_t(width * height), T(-7)), validity(values.size(), 9)
    {
        block.width = width;
        block.height = height;
        block.data = values.data();
        block.validity = validity.data();
    }
    CPrefilledOutput(const CPrefilledOutput&) = delete;
    CPrefilledOutput& operator=(const CPrefilledOutput&) = delete;

    std::vector<T> values;
    std::vector<uint8_t> validity;
    BlockLoop::CBlock block;
};

// The block form of the statistics (running extremes, a sliding window of counts) against the
// cell rules, on padded blocks with holes, NaN, values beyond +-1e32 and few distinct values (ties),
// in windows wider, taller and larger than the block.
template <class T> void ExpectStatisticBlocksMatchCells(int32_t mode)
{
    std::mt19937 random(11);
    const T specials[] = {T(2e32f), T(-2e32f), std::numeric_limits<T>::quiet_NaN(), T(0), T(-0.0)};
    for (const auto& [rows, columns, width, height] : std::vector<std::array<int64_t, 4>>{{1, 1, 9, 7},
                                                                                          {3, 3, 17, 13},
                                                                                          {3, 3, 64, 40},
                                                                                          {1, 7, 11, 5},
                                                                                          {5, 1, 6, 9},
                                                                                          {7, 5, 4, 3},
                                                                                          {9, 9, 2, 2},
                                                                                          {3, 11, 13, 1}})
    {
        BlockLoop::CBlock in;
        in.width = width;
        in.height = height;
        in.halo = std::max(rows, columns) / 2;
        const size_t n = size_t(in.Stride() * (height + 2 * in.halo));
        std::vector<T> v(n);
        std::vector<uint8_t> m(n);
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t r = random() % 32;
            v[i] = r < 2 ? specials[random() % 5] : T(int(random() % 4));
            m[i] = r == 31 || r == 30 ? 0 : 1;
        }
        in.data = v.data();
        in.validity = m.data();
        CPrefilledOutput<T> filled(width, height);
        BlockLoop::CBlock& out = filled.block;
        const std::vector<T>& o = filled.values;
        const std::vector<uint8_t>& ov = filled.validity;
        KXFilter::CStatisticScratch scratch;
        int polls = 0;
        KXFilter::StatisticBlock<T>(mode, in, out, rows / 2, columns / 2, scratch, [&] { ++polls; });
        EXPECT_GE(polls, height);
        const KXFilter::CKernelOffsets k = KXFilter::BuildOffsets(uint32_t(rows), uint32_t(columns), nullptr);
        const std::vector<BlockLoop::CBlock> inputs{in};
        std::vector<T> list;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
            {
                const BlockLoop::CWindow<T> w(inputs, x, y);
                T r = 0;
                const bool has = mode == 1   ? KXFilter::MinimumCell<T>(w, 0, k, r)
                                 : mode == 2 ? KXFilter::MaximumCell<T>(w, 0, k, r)
                                 : mode == 3 ? KXFilter::StandardDeviationCell<T>(w, 0, k, r)
                                             : KXFilter::MajorityCell<T>(w, 0, k, list, r);
                const size_t i = size_t(y * width + x);
                ASSERT_EQ(has, ov[i] == 1)
                    << "mode " << mode << ' ' << rows << 'x' << columns << " at " << x << ',' << y;
                // The standard deviation's sums merge in another order than the cell rule's two
                // passes: equal within the rounding of the band's precision.
                const double slack = mode == 3 ? (sizeof(T) == 4 ? 4e-7 : 1e-13) * std::fabs(double(r)) : 0.0;
                if (has)
                {
                    ASSERT_TRUE(std::isnan(r) ? std::isnan(o[i])
                                              : std::fabs(double(r) - double(o[i])) <= slack)
                        << "mode " << mode << ' ' << rows << 'x' << columns << " at " << x << ',' << y << ": "
                        << o[i] << " for " << r;
                }
            }
    }
}

TEST(FilterKernels, StatisticBlocksMatchTheCellRules)
{
    for (const int32_t mode : {1, 2, 3, 4})
    {
        ExpectStatisticBlocksMatchCells<float>(mode);
        ExpectStatisticBlocksMatchCells<double>(mode);
    }
}

// The 3 x 3 window statistics run several neighbouring cells at a time: rows of every width
// around the vector lengths (the remainder takes the one-cell form), on values with many ties or
// none, holes, NaN, infinities (the majority's filler), values beyond +-1e32 and zeros of both
// signs. Each cell against the cell rule; the minimum and maximum also keep the zero's sign the
// cell rule keeps (the first extreme in the window's order).
struct ThreeByThreeCase
{
    const char* name;
    int32_t mode;
    uint32_t distinct; // values drawn from this many integers; 0: continuous values
    uint32_t holes;    // one cell in this many has no value
    uint32_t specials; // one cell in this many takes a special value
};

template <class T> void ExpectThreeByThreeMatchesCells(const ThreeByThreeCase& c)
{
    std::mt19937 random(29);
    const T inf = std::numeric_limits<T>::infinity();
    const T specials[] = {T(2e32f), T(-2e32f), std::numeric_limits<T>::quiet_NaN(), T(0), T(-0.0), inf, -inf};
    std::uniform_real_distribution<double> continuous(-100, 100);
    for (int64_t width = 1; width <= 35; ++width)
    {
        const int64_t height = 1 + width % 5;
        BlockLoop::CBlock in;
        in.width = width;
        in.height = height;
        in.halo = 1;
        const size_t n = size_t(in.Stride() * (height + 2));
        std::vector<T> v(n);
        std::vector<uint8_t> m(n);
        for (size_t i = 0; i < n; ++i)
        {
            if (random() % c.specials == 0)
                v[i] = specials[random() % 7];
            else
                v[i] = c.distinct ? T(int(random() % c.distinct)) : T(continuous(random));
            m[i] = random() % c.holes == 0 ? 0 : 1;
        }
        in.data = v.data();
        in.validity = m.data();
        CPrefilledOutput<T> filled(width, height);
        BlockLoop::CBlock& out = filled.block;
        const std::vector<T>& o = filled.values;
        const std::vector<uint8_t>& ov = filled.validity;
        KXFilter::CStatisticScratch scratch;
        KXFilter::StatisticBlock<T>(c.mode, in, out, 1, 1, scratch, [] {});
        const KXFilter::CKernelOffsets k = KXFilter::BuildOffsets(3, 3, nullptr);
        const std::vector<BlockLoop::CBlock> inputs{in};
        std::vector<T> list;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
            {
                const BlockLoop::CWindow<T> w(inputs, x, y);
                T r = 0;
                const bool has = c.mode == 1   ? KXFilter::MinimumCell<T>(w, 0, k, r)
                                 : c.mode == 2 ? KXFilter::MaximumCell<T>(w, 0, k, r)
                                               : KXFilter::MajorityCell<T>(w, 0, k, list, r);
                const size_t i = size_t(y * width + x);
                ASSERT_EQ(has, ov[i] == 1) << c.name << ", width " << width << " at " << x << ',' << y;
                if (!has)
                {
                    ASSERT_EQ(o[i], T(0)) << c.name << ", width " << width << " at " << x << ',' << y;
                    continue;
                }
                ASSERT_TRUE(std::isnan(r) ? std::isnan(o[i]) : r == o[i])
                    << c.name << ", width " << width << " at " << x << ',' << y << ": " << o[i] << " for "
                    << r;
                if (c.mode != 4)
                {
                    ASSERT_EQ(std::signbit(r), std::signbit(o[i]))
                        << c.name << ", width " << width << " at " << x << ',' << y;
                }
            }
    }
}

TEST(FilterKernels, ThreeByThreeStatisticsMatchTheCellRules)
{
    const ThreeByThreeCase cases[] = {
        {"minimum, continuous", 1, 0, 11, 13},
        {"minimum, zeros of both signs", 1, 1, 9, 2},
        {"maximum, few values", 2, 3, 7, 5},
        {"maximum, zeros of both signs", 2, 1, 9, 2},
        {"majority, continuous", 4, 0, 11, 13},
        {"majority, ties among two values", 4, 2, 5, 17},
        {"majority, ties among four values", 4, 4, 9, 9},
        {"majority, specials and holes", 4, 3, 3, 3},
        {"majority, most cells empty", 4, 2, 2, 5},
    };
    for (const ThreeByThreeCase& c : cases)
    {
        ExpectThreeByThreeMatchesCells<float>(c);
        ExpectThreeByThreeMatchesCells<double>(c);
    }
}

// The rules on one 3 x 3 window (values row by row from the north; NaN marks a missing cell).
struct WindowCase
{
    const char* name;
    int32_t mode;
    std::vector<double> weights; // mode 0
    std::array<float, 9> cells;
    bool has;
    float result;
};

TEST(FilterKernels, WindowRules)
{
    const float X = std::nanf("");
    const std::vector<double> ones(9, 1.0), laplace = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    const WindowCase cases[] = {
        {"mean of the 5 valid cells", 0, ones, {1, X, 3, X, 5, X, 7, X, 9}, true, 5},
        {"mean with the centre missing", 0, ones, {1, 2, 3, 4, X, 6, 7, 8, 9}, false, 0},
        {"laplacian inside", 0, laplace, {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, 0},
        {"laplacian next to a hole", 0, laplace, {1, X, 3, 4, 5, 6, 7, 8, 9}, false, 0},
        {"laplacian ignores a hole at zero weight", 0, laplace, {X, 2, 3, 4, 6, 6, 7, 8, 10}, true, 4},
        // The extremes start past every finite value: a window's only values beyond +-1e32 are its
        // extreme.
        {"minimum takes 2e32", 1, {}, {2e32f, 2e32f, X, X, X, X, X, X, X}, true, 2e32f},
        {"minimum with a missing centre", 1, {}, {5, 4, 6, X, X, X, X, X, X}, true, 4},
        {"maximum takes -2e32", 2, {}, {-2e32f, X, X, X, X, X, X, X, -2e32f}, true, -2e32f},
        {"maximum takes the lowest float", 2, {}, {-FLT_MAX, X, X, X, X, X, X, X, X}, true, -FLT_MAX},
        {"maximum", 2, {}, {-1, X, 3, X, X, X, X, X, 2}, true, 3},
        {"standard deviation of one cell", 3, {}, {X, X, X, X, 7, X, X, X, X}, true, 0},
        {"standard deviation of 1 and 3", 3, {}, {1, X, X, X, X, X, X, X, 3}, true, 1},
        {"standard deviation of nothing", 3, {}, {X, X, X, X, X, X, X, X, X}, false, 0},
        {"majority of 1 1 2", 4, {}, {1, X, 1, X, 2, X, X, X, X}, true, 1},
        {"majority tie", 4, {}, {1, 1, 2, 2, X, X, X, X, X}, false, 0},
        {"majority of one cell", 4, {}, {X, X, X, X, X, X, X, X, 8}, true, 8},
        {"majority of 0.1 twice", 4, {}, {0.1f, X, X, X, X, X, X, X, float(0.1)}, true, 0.1f},
    };
    for (const WindowCase& c : cases)
    {
        // A 3 x 3 block with halo 1 around the centre cell; row 0 is the southern row.
        BlockLoop::CBlock in;
        in.width = in.height = 1;
        in.halo = 1;
        std::array<float, 9> v{};
        std::array<uint8_t, 9> m{};
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
            {
                const float x = c.cells[size_t(r * 3 + col)];
                const size_t at = size_t(in.Index(col - 1, 1 - r));
                v[at] = std::isnan(x) ? 0 : x;
                m[at] = std::isnan(x) ? 0 : 1;
            }
        in.data = v.data();
        in.validity = m.data();
        const std::vector<BlockLoop::CBlock> inputs{in};
        const BlockLoop::CWindow<float> w(inputs, 0, 0);
        const KXFilter::CKernelOffsets k =
            KXFilter::BuildOffsets(3, 3, c.mode == 0 ? c.weights.data() : nullptr);
        float out = -1;
        std::vector<float> scratch;
        bool has = false;
        switch (c.mode)
        {
        case 0:
            has = KXFilter::KernelCell<float>(w, 0, k, out);
            break;
        case 1:
            has = KXFilter::MinimumCell<float>(w, 0, k, out);
            break;
        case 2:
            has = KXFilter::MaximumCell<float>(w, 0, k, out);
            break;
        case 3:
            has = KXFilter::StandardDeviationCell<float>(w, 0, k, out);
            break;
        case 4:
            has = KXFilter::MajorityCell<float>(w, 0, k, scratch, out);
            break;
        }
        EXPECT_EQ(has, c.has) << c.name;
        if (has && c.has)
        {
            EXPECT_FLOAT_EQ(out, c.result) << c.name;
        }
        if (c.mode == 0)
        {
            // The block form agrees.
            BlockLoop::CBlock o;
            o.width = o.height = 1;
            float value = -1;
            uint8_t valid = 7;
            o.data = &value;
            o.validity = &valid;
            KXFilter::CKernelScratch s;
            KXFilter::KernelBlock<float>(in, o, k, s);
            EXPECT_EQ(valid == 1, c.has) << c.name;
            if (c.has)
            {
                EXPECT_FLOAT_EQ(value, c.result) << c.name;
            }
        }
    }
}

// ---- argument codes ----

struct CodeCase
{
    const char* name;
    int32_t rows, columns;
    bool kernel;
    int32_t mode;
    uint32_t code;
};

TEST(FilterArguments, CodesBeforeAnythingIsOpened)
{
    const CodeCase cases[] = {
        {"3x4 kernel", 3, 4, true, 0, 30075},   {"2x2 minimum", 2, 2, false, 1, 30075},
        {"2x4 kernel", 2, 4, true, 0, 30075},   {"even region", 2, 2, false, 5, 30075},
        {"null kernel", 3, 3, false, 0, 20002}, {"mode 7", 3, 3, false, 7, 20001},
        {"mode -1", 3, 3, false, -1, 20001},    {"mode 6", 1, 1, false, 6, 20001},
    };
    Host host;
    const double weights[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const CodeCase& c : cases)
    {
        // The input does not exist: a code from the checks comes before any open.
        CKXRasterFilter task(u"/nonexistent/in.tif", u"/tmp/kx_never.tif", u"GTiff", host.factory,
                             RasterOutputOptions(), 0);
        EXPECT_EQ(task.RunGeneralFilter(uint32_t(c.rows), uint32_t(c.columns), c.kernel ? weights : nullptr,
                                        c.mode, 0),
                  c.code)
            << c.name;
    }
    EXPECT_EQ(KXFilter::CheckFilterArguments(1, 1, nullptr, 5, 1000), 0u);
    EXPECT_EQ(KXFilter::CheckFilterArguments(1, 1, nullptr, 5, 1001), 30076u);
    EXPECT_EQ(KXFilter::CheckFilterArguments(1, 1, nullptr, 5, uint32_t(-1)), 30076u);
    EXPECT_EQ(KXFilter::CheckFilterArguments(1, 1, nullptr, 3, 0), 0u);
    EXPECT_EQ(KXFilter::CheckFilterArguments(2, 2, weights, 0, 0), 0u);
}

TEST(FilterArguments, ProductSlotsAndFieldTypes)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif", pal = dir / "pal.tif";
    MakeHoledRaster(in, GDT_Float32, 9, 7, 1, false);
    Grid g;
    g.columns = 20;
    g.rows = 10;
    MakeRaster(pal, Kind::PaletteByte, g);
    CKXRasterProcessing product;
    const std::u16string uin = U(in), uout = U(out), upal = U(pal);
    EXPECT_EQ(product.FilterKernelFile(uin.c_str(), uout.c_str(), u"GTiff", nullptr, nullptr, 0), 20002u);
    EXPECT_EQ(product.FilterKernelFile(uin.c_str(), uout.c_str(), u"GTiff", u"", nullptr, 0), 20001u);
    EXPECT_EQ(product.FilterKernel(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, nullptr, nullptr, 0), 20002u);
    EXPECT_EQ(product.FilterStatistic(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, 9, nullptr, 0), 20001u);
    EXPECT_EQ(product.FilterMean(uin.c_str(), uout.c_str(), u"GTiff", 3, 4, nullptr, 0), 30075u);
    EXPECT_FALSE(std::filesystem::exists(out));
    // A raster without a continuous field: 30038 for the kernel modes, and the output is not left.
    EXPECT_EQ(product.FilterMean(upal.c_str(), uout.c_str(), u"GTiff", 3, 3, nullptr, 0), 30038u);
    EXPECT_FALSE(std::filesystem::exists(out));
    // A missing input.
    EXPECT_NE(product.FilterMean(u"/nonexistent/x.tif", uout.c_str(), u"GTiff", 3, 3, nullptr, 0), 0u);
    // Mode 3 writes real bands for an integer input.
    const std::string ints = dir / "ints.tif";
    MakeHoledRaster(ints, GDT_Int16, 9, 7, 1, false);
    const std::u16string uints = U(ints);
    ASSERT_EQ(product.FilterStatistic(uints.c_str(), uout.c_str(), u"GTiff", 3, 3, 3, nullptr, 0), 0u);
    RasterData d;
    ASSERT_TRUE(ReadRaster(out, d));
    EXPECT_EQ(d.types[0], GDT_Float32);
    std::filesystem::remove(out);
    ASSERT_EQ(product.FilterStatistic(uints.c_str(), uout.c_str(), u"GTiff", 3, 3, 1, nullptr, 0), 0u);
    RasterData kept;
    ASSERT_TRUE(ReadRaster(out, kept));
    EXPECT_EQ(kept.types[0], GDT_Int16);
}

// ---- kernel files ----

std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const char* kHeader =
    "Name = \"Test\"\nDescription = \"a kernel\"\nRows = 3\nColumns = 3\nScalefactor = 1.0\n";

TEST(KernelFiles, ThreeLayoutsGiveTheSameKernelAndOutput)
{
    TempDir dir;
    const std::string layouts[] = {
        std::string(kHeader) + "Array {\n1 2 3\n4 -5 6\n7 8 9.5\n}\n",
        std::string(kHeader) + "Array {\n1 2 3 4 -5 6 7 8 9.5\n}\n",
        std::string(kHeader) + "Array {\n\t1\n2 3\n# a comment\n\n4 -5\n6\r\n7 8\t9.5\n}\n",
    };
    const std::string in = dir / "in.tif";
    MakeHoledRaster(in, GDT_Float32, 23, 19, 1, false);
    Host host;
    std::vector<RasterData> outputs;
    for (size_t i = 0; i < 3; ++i)
    {
        const std::string path = WriteFile(dir, "k" + std::to_string(i) + ".txt", layouts[i]);
        FilterKernel* k = nullptr;
        ASSERT_TRUE(ReadFilterKernelFile(path.c_str(), &k)) << i;
        std::unique_ptr<FilterKernel, void (*)(FilterKernel*)> owned(k, FreeFilterKernel);
        EXPECT_STREQ(k->name, "Test");
        EXPECT_STREQ(k->description, "a kernel");
        EXPECT_EQ(k->scaleFactor, 1.0f);
        EXPECT_EQ(KernelWeights(*k), (std::vector<double>{1, 2, 3, 4, -5, 6, 7, 8, 9.5})) << i;

        const std::string out = dir / ("out" + std::to_string(i) + ".tif");
        const std::u16string uin = U(in), uout = U(out), ukernel = U(path);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        task.SetBlockSize(8, 8);
        ASSERT_EQ(task.RunKernelFileFilter(ukernel.c_str()), 0u) << i;
        outputs.emplace_back();
        ASSERT_TRUE(ReadRaster(out, outputs.back()));
    }
    EXPECT_EQ(outputs[0].values, outputs[1].values);
    EXPECT_EQ(outputs[0].values, outputs[2].values);
    EXPECT_EQ(outputs[0].valid, outputs[2].valid);
}

// A damaged file is unreadable (30036); the reader says what is wrong (the line and the key, or
// what the array lacks), and the run posts that with the file's name.
TEST(KernelFiles, DamagedFilesAreUnreadable)
{
    const std::string array = "Array {\n1 2 3\n4 5 6\n7 8 9\n}\n";
    const std::string sizes = "Name = \"x\"\nRows = 3\nColumns = 3\n";
    const char* rowsForm = "Rows needs the form Rows = N, a whole number from 1 to 4095";
    const char* columnsForm = "Columns needs the form Columns = N, a whole number from 1 to 4095";
    const char* earlyRow = "a row of the Array before the Rows and Columns lines";
    const char* rowPastColumns = "a row runs past Columns = 3 values and ends part way through the next";
    const struct
    {
        const char* name;
        std::string text;
        std::string why; // what the reader says, the line first
    } cases[] = {
        {"empty file", "", "no Rows line (Rows = N, a whole number from 1 to 4095)"},
        {"no sizes", "Array {\n1 2 3\n}\n", std::string("line 2: ") + earlyRow},
        {"a data line past Columns", sizes + "Array {\n1 2 3 4\n5 6 7\n8 9 1\n}\n",
         std::string("line 5: ") + rowPastColumns},
        {"a row carried past Columns across lines", sizes + "Array {\n1 2\n3 4\n5 6 7\n8 9\n}\n",
         std::string("line 6: ") + rowPastColumns},
        {"more rows than Rows", sizes + "Array {\n1 2 3\n4 5 6\n7 8 9\n1 1 1\n}\n",
         "line 8: more rows in the Array than Rows = 3"},
        {"values past the last row", sizes + "Array {\n1 2 3\n4 5 6\n7 8 9 1\n}\n",
         "line 7: more values in the Array than Rows x Columns = 3 x 3"},
        {"fewer rows than Rows", sizes + "Array {\n1 2 3\n4 5 6\n}\n",
         "the Array holds 2 complete rows of Rows = 3 (Columns = 3 values each)"},
        {"a short last row", sizes + "Array {\n1 2 3\n4 5 6\n7 8\n}\n", "the Array holds 2 complete rows"},
        {"Name without quotes", "Name = x\nRows = 3\nColumns = 3\n" + array,
         "line 1: Name needs its text between two double quotes"},
        {"Name with one quote", "Name = \"x\nRows = 3\nColumns = 3\n" + array,
         "line 1: Name needs its text between two double quotes"},
        {"Description without quotes", "Description = nothing\nRows = 3\nColumns = 3\n" + array,
         "line 1: Description needs its text between two double quotes"},
        {"a second Rows line", sizes + "Rows = 3\n" + array, "line 4: a second Rows line"},
        {"Rows without =", "Rows 3\nColumns = 3\n" + array, std::string("line 1: ") + rowsForm},
        {"Columns without a number", "Rows = 3\nColumns = x\n" + array,
         std::string("line 2: ") + columnsForm},
        {"negative Rows", "Rows = -3\nColumns = 3\n" + array, std::string("line 1: ") + rowsForm},
        {"zero Columns", "Rows = 3\nColumns = 0\n" + array, std::string("line 2: ") + columnsForm},
        {"huge Rows", "Rows = 2147483647\nColumns = 3\n" + array, std::string("line 1: ") + rowsForm},
        {"overflowing Columns", "Rows = 3\nColumns = 99999999999999999999\n" + array,
         std::string("line 2: ") + columnsForm},
        {"huge Rows and Columns", "Rows = 100000\nColumns = 100000\n" + array,
         std::string("line 1: ") + rowsForm},
        {"Columns changed inside the array",
         "Rows = 3\nColumns = 3\nArray {\n1 2 3\nColumns = 4\n1 2 3 4\n}\n",
         "line 5: Columns changes after the first row of the Array began"},
        {"data before the sizes", "Array {\n1 2 3\n}\nRows = 1\nColumns = 3\n",
         std::string("line 2: ") + earlyRow},
        {"a long line keeps its number", sizes + std::string(12000, ' ') + "Rows = 3\n" + array,
         "line 4: a second Rows line"},
    };
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, GDT_Float32, 9, 7, 1, false);
    Host host;
    KXTestSupport::CAppTracker tracker;
    int i = 0;
    for (const auto& c : cases)
    {
        const std::string path = WriteFile(dir, "bad" + std::to_string(i++) + ".txt", c.text);
        FilterKernel* k = nullptr;
        std::string why;
        EXPECT_FALSE(ReadFilterKernelFile(path.c_str(), &k, &why)) << c.name;
        FreeFilterKernel(k);
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.name;
        const std::u16string uin = U(in), uout = U(out), ukernel = U(path);
        tracker.Clear();
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(),
                             tracker.id);
        EXPECT_EQ(task.RunKernelFileFilter(ukernel.c_str()), 30036u) << c.name;
        EXPECT_NE(tracker.Log().find("The filter kernel file cannot be read. '" + path + "': " + c.why),
                  std::string::npos)
            << c.name << "\n"
            << tracker.Log();
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
    // A file that is not there, and a folder, are said to be so.
    const struct
    {
        std::string path;
        const char* why;
    } absent[] = {{dir / "missing.txt", "the file does not exist"},
                  {dir.path.string(), "it is a folder, not a file"}};
    for (const auto& a : absent)
    {
        FilterKernel* k = nullptr;
        std::string why;
        EXPECT_FALSE(ReadFilterKernelFile(a.path.c_str(), &k, &why)) << a.path;
        FreeFilterKernel(k);
        EXPECT_EQ(why, a.why) << a.path;
        tracker.Clear();
        const std::u16string uin = U(in), uout = U(out), ukernel = U(a.path);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(),
                             tracker.id);
        EXPECT_EQ(task.RunKernelFileFilter(ukernel.c_str()), 30036u) << a.path;
        EXPECT_NE(tracker.Log().find("'" + a.path + "': " + a.why), std::string::npos) << tracker.Log();
    }
    // A line longer than the reader's buffer is read in pieces and never overflows it.
    FilterKernel* k = nullptr;
    const std::string longLine = sizes + "Array {\n" + std::string(30000, ' ') + "1 2 3\n4 5 6\n7 8 9\n}\n";
    const std::string path = WriteFile(dir, "long.txt", longLine);
    ASSERT_TRUE(ReadFilterKernelFile(path.c_str(), &k));
    FreeFilterKernel(k);
}

// Weights that are not numbers, infinite or beyond single precision in a file are refused as on
// the command line (20001) instead of writing NaN into every cell; finite weights beyond single
// precision given as doubles, and Gaussians whose sigma leaves double's range, are computed.
TEST(KernelFiles, WeightsWithoutAFiniteValueAreRefused)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, GDT_Float32, 23, 19, 1, false);
    Host host;
    const std::u16string uin = U(in), uout = U(out);
    for (const char* weights : {"1 1 1 1 nan 1 1 1 1", "1 1 1 1 inf 1 1 1 1", "-inf 1 1 1 1 1 1 1 1",
                                "1e308 1e308 1e308 1e308 1e308 1e308 1e308 1e308 1e308"})
    {
        SCOPED_TRACE(weights);
        const std::string path =
            WriteFile(dir, "k.txt", std::string("Rows = 3\nColumns = 3\nArray {\n") + weights + "\n}\n");
        const std::u16string k = U(path);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        EXPECT_EQ(task.RunKernelFileFilter(k.c_str()), 20001u);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    CKXRasterProcessing product;
    const double nan9[9] = {1, 1, 1, 1, std::nan(""), 1, 1, 1, 1};
    EXPECT_EQ(product.FilterKernel(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, nan9, nullptr, 0), 20001u);
    const double hugeEdge[9] = {0, 1e308, 0, 1e308, -1e308, 0, 0, -1e308, 0}; // sums to 0
    EXPECT_EQ(product.FilterKernel(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, hugeEdge, nullptr, 0), 20001u);
    EXPECT_FALSE(std::filesystem::exists(out));

    // Nine weights of 1e308 are the mean; a Gaussian narrower than any cell keeps each cell, one
    // wider than any raster is the mean.
    const std::string mean = dir / "mean.tif";
    const std::u16string umean = U(mean);
    ASSERT_EQ(product.FilterMean(uin.c_str(), umean.c_str(), u"GTiff", 3, 3, nullptr, 0), 0u);
    RasterData input, reference;
    ASSERT_TRUE(ReadRaster(in, input));
    ASSERT_TRUE(ReadRaster(mean, reference));
    const std::vector<double> huge(9, 1e308);
    struct Case
    {
        const char* name;
        std::function<uint32_t()> run;
        const RasterData& expected;
        double tolerance;
    };
    const Case cases[] = {
        {"nine weights of 1e308",
         [&]
         { return product.FilterKernel(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, huge.data(), nullptr, 0); },
         reference, 1e-5},
        {"sigma 1e-170",
         [&] {
             return product.FilterGaussian(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, true, 1e-170, nullptr,
                                           0);
         },
         input, 0},
        {"sigma 1e200",
         [&] {
             return product.FilterGaussian(uin.c_str(), uout.c_str(), u"GTiff", 3, 3, true, 1e200, nullptr,
                                           0);
         },
         reference, 1e-5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        ASSERT_EQ(c.run(), 0u);
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o));
        size_t compared = 0;
        for (size_t i = 0; i < o.values[0].size(); ++i)
        {
            ASSERT_EQ(o.valid[0][i], c.expected.valid[0][i]) << i;
            if (!o.valid[0][i])
                continue;
            ASSERT_TRUE(std::isfinite(o.values[0][i])) << i;
            ASSERT_NEAR(o.values[0][i], c.expected.values[0][i],
                        c.tolerance * std::max(1.0, std::fabs(c.expected.values[0][i])))
                << i;
            ++compared;
        }
        EXPECT_GT(compared, 300u);
    }
}

TEST(KernelFiles, SizesTheFilterRefusesAndTakes)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeHoledRaster(in, GDT_Float32, 9, 7, 1, false);
    Host host;
    const std::u16string uin = U(in), uout = U(out);
    const std::string two = WriteFile(dir, "two.txt", "Rows = 2\nColumns = 2\nArray {\n1 1\n1 1\n}\n");
    const std::string four = WriteFile(dir, "four.txt",
                                       "Rows = 4\nColumns = 4\nArray {\n" +
                                           std::string("1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n}\n"));
    {
        const std::u16string k = U(four);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        EXPECT_EQ(task.RunKernelFileFilter(k.c_str()), 30075u);
    }
    {
        const std::u16string k = U(two);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", host.factory, RasterOutputOptions(), 0);
        EXPECT_EQ(task.RunKernelFileFilter(k.c_str()), 0u);
    }
}

} // namespace

// A name or description is text: keys written inside its quotes ("Rows", "Columns = 9",
// "Array", "Scalefactor = 4", "}") are no keys, whatever line they stand on.
TEST(KernelFiles, KeysInsideNamesAndDescriptionsAreText)
{
    TempDir dir;
    const std::string array = "Array {\n1 2 3\n4 -5 6\n7 8 9.5\n}\n";
    const struct
    {
        const char* description;
        std::string text;
    } cases[] = {
        {"Rows of ones", "Description = \"Rows of ones\"\nRows = 3\nColumns = 3\n" + array},
        {"3 Rows x 3 Columns = 9",
         "Rows = 3\nDescription = \"3 Rows x 3 Columns = 9\"\nColumns = 3\n" + array},
        {"Array } Scalefactor = 4",
         "Description = \"Array } Scalefactor = 4\"\nRows = 3\nColumns = 3\n" + array},
        {"Name it", "Name = \"Columns\"\nDescription = \"Name it\"\nRows = 3\nColumns = 3\n" + array},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        const std::string path = WriteFile(dir, "k" + std::to_string(i++) + ".txt", c.text);
        FilterKernel* k = nullptr;
        ASSERT_TRUE(ReadFilterKernelFile(path.c_str(), &k)) << c.description;
        std::unique_ptr<FilterKernel, void (*)(FilterKernel*)> owned(k, FreeFilterKernel);
        EXPECT_STREQ(k->description, c.description);
        EXPECT_EQ(k->scaleFactor, 0.0f) << c.description; // the file has no Scalefactor line
        EXPECT_EQ(KernelWeights(*k), (std::vector<double>{1, 2, 3, 4, -5, 6, 7, 8, 9.5})) << c.description;
    }
}
