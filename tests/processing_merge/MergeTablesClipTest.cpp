// Merged class tables, the multi-resolution output, clip raster to raster against numpy masks,
// the result codes of bad arguments, and the merge tried as a user would (an output that is an
// input, a damaged input, a name that is not UTF-8).
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/merge/MergeClassTables.h"
#include "processing/run/HostLibrary.h"
#include "tests/processing_merge/MergeTestSupport.h"
#include "tests/support/AppTracker.h"
#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Quoted;
using mergetest::HavePythonGdal;
using mergetest::kReference;

namespace
{
// The host library the product loads: one copy of the host (and of its native drivers) for the
// fixtures, the product's runs and the read-backs of this process.
struct Ops
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    Ops()
    {
        EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
    }
    IRasterOps* operator->() const { return api.get(); }
};

// A Float32 raster of the grid with nodata holes where hole(c, r) says.
void MakeFloat(const std::string& path, double west, double north, double cell, int columns, int rows,
               int seed, int holeEvery, const char* srs = "EPSG:32633")
{
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), columns, rows, 1,
                                                                               GDT_Float32, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {west, cell, 0, north, 0, -cell};
    ds->SetGeoTransform(gt);
    if (srs)
        ds->SetProjection(srs);
    std::vector<float> v(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            v[size_t(r) * columns + c] = (holeEvery && (c * 3 + r * 5 + seed) % holeEvery == 0)
                                             ? -9999.0f
                                             : float(seed * 10 + c * 0.5 - r);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows,
                                             GDT_Float32, 0, 0),
              CE_None);
    ds->GetRasterBand(1)->SetNoDataValue(-9999);
    GDALClose(ds);
}

struct ClassRecord
{
    const char* label;
    uint8_t r, g, b;
};

// A classified GeoTIFF (value, colour and label columns) whose cells are class numbers; the
// cells with a value are the columns from firstColumn on.
void MakeClassified(Ops& api, const std::string& path, const std::vector<ClassRecord>& classes,
                    int firstColumn)
{
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    const int w = 48, h = 32;
    ASSERT_EQ(api->CreateRasterInfo(&info, 500000, 4999000, 10, 10, w, h, u"", 1), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    const std::u16string clause = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
    std::copy(clause.begin(), clause.end(), ri->coordSysClause);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Land", 1, 6, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"Index", 30, false), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnPackedColour, u"Colour", 110, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnLabel, u"Label", 82, 0), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U(path).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, uint32_t(classes.size())), 0);
    for (uint32_t r = 0; r < classes.size(); ++r)
    {
        uint32_t value = r + 1;
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &value, 32, 4), 0);
        const uint8_t colour[4] = {classes[r].r, classes[r].g, classes[r].b, 255};
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 1, r, colour, 110, 4), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 2, r, classes[r].label, 82,
                                           uint32_t(std::strlen(classes[r].label))),
                  0);
    }
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<uint8_t> cells(w * h), valid(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            cells[y * w + x] = uint8_t((x / 4 + y / 4) % classes.size());
            valid[y * w + x] = x >= firstColumn ? 1 : 0;
        }
    ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, w, h, cells.data(), valid.data(), 30), 0);
    api->ReleaseBlockAccessor(writer);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
}

std::string LabelOf(Ops& api, uint32_t raster, uint32_t record)
{
    uint32_t column = 0, type = 0, size = 0;
    void* v = nullptr;
    if (api->FindClassTableColumn(raster, 0, ClassTableColumnLabel, &column) ||
        api->ReadClassTableCell(raster, 0, column, record, &v, &type, &size))
        return "?";
    std::string s(static_cast<const char*>(v), size);
    api->FreeBuffer(v);
    return s.substr(0, s.find('\0'));
}

} // namespace

// Forest is green in one input and brown in the other: two classes, Forest_1 and Forest_2, and
// the brown cells take the new class's number; Water, equal in both, stays one class.
TEST(MergeClassTables, SameLabelOfAnotherColourBecomesTwoClasses)
{
    TempDir dir;
    Ops api;
    const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.tif";
    MakeClassified(api, a, {{"Forest", 0, 160, 0}, {"Water", 0, 0, 255}}, 0);
    MakeClassified(api, b, {{"Forest", 140, 90, 40}, {"Water", 0, 0, 255}, {"Urban", 200, 200, 200}}, 20);
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " merge " + Quoted(out) + " GTiff " + Quoted(a) + " " +
                         Quoted(b) + " --quiet"),
              0);

    uint32_t raster = kNoId, records = 0;
    ASSERT_EQ(api->OpenRaster(U(out).c_str(), &raster, 1, 0), 0);
    int32_t type = -1;
    ASSERT_EQ(api->GetRasterFieldType(raster, 0, &type), 0);
    EXPECT_EQ(type, RasterFieldClassified);
    ASSERT_EQ(api->GetClassTableRecordCount(raster, 0, &records), 0);
    ASSERT_EQ(records, 4u);
    EXPECT_EQ(LabelOf(api, raster, 0), "Forest_1");
    EXPECT_EQ(LabelOf(api, raster, 1), "Water");
    EXPECT_EQ(LabelOf(api, raster, 2), "Forest_2");
    EXPECT_EQ(LabelOf(api, raster, 3), "Urban");
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);

    // GDAL reads the colours and the remapped cells.
    RasterData o, ia, ib;
    ASSERT_TRUE(ReadRaster(out, o));
    ASSERT_TRUE(ReadRaster(a, ia));
    ASSERT_TRUE(ReadRaster(b, ib));
    ASSERT_GE(o.colourCount[0], 4);
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    const GDALColorTable* ct = ds->GetRasterBand(1)->GetColorTable();
    ASSERT_NE(ct, nullptr);
    const uint8_t want[4][3] = {{0, 160, 0}, {0, 0, 255}, {140, 90, 40}, {200, 200, 200}};
    for (int k = 0; k < 4; ++k)
    {
        const GDALColorEntry* e = ct->GetColorEntry(k);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->c1, want[k][0]) << k;
        EXPECT_EQ(e->c2, want[k][1]) << k;
        EXPECT_EQ(e->c3, want[k][2]) << k;
    }
    GDALClose(ds);
    const double remapB[3] = {2, 1, 3};
    ASSERT_EQ(o.values[0].size(), ib.values[0].size());
    for (size_t i = 0; i < o.values[0].size(); ++i)
    {
        ASSERT_EQ(o.valid[0][i], 1) << i;
        const double want = ib.valid[0][i] ? remapB[int(ib.values[0][i])] : ia.values[0][i];
        ASSERT_EQ(o.values[0][i], want) << i;
    }
}

// The multi-resolution output of the native driver: written, closed with two reduced levels, and
// read back at each level. The tile that holds the fine input keeps its cells; a tile that only
// the coarse input (twice the cell size) covers gets every second row and column, and the cells
// between have no value.
TEST(MergeMultiResolution, NativeOutputReadsBackAtEachLevel)
{
    TempDir dir;
    const std::string fine = dir / "fine.tif", coarse = dir / "coarse.tif", out = dir / "out.mrr";
    MakeFloat(fine, 500000, 5000000, 10, 100, 80, 1, 0);
    MakeFloat(coarse, 500000, 5000000, 20, 700, 300, 2, 0);
    CKXRasterProcessing product;
    ASSERT_TRUE(product.HasHostLibrary());
    const std::u16string f = U(fine), c = U(coarse), o = U(out);
    const char16_t* inputs[2] = {c.c_str(), f.c_str()};
    RasterCompressionOptions compression;
    RasterCloseFlags flags;
    flags.Set(0, 2, 2, 0, 0);
    ASSERT_EQ(product.Merge(inputs, 2, 1, o.c_str(), u"KX_MRR", nullptr, 0, 0, 0, true, 0, 0, 0, 0, 0,
                            &compression, flags, 0),
              0u);
    Ops api;
    uint32_t raster = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(o.c_str(), &raster, 1, 0), 0);
    double cx = 0, cy = 0;
    ASSERT_EQ(api->GetCellSize(raster, 0, 0, &cx, &cy), 0);
    EXPECT_EQ(cx, 10);
    int64_t columns = 0, rows = 0;
    ASSERT_EQ(api->GetRasterSize(raster, 0, 0, &columns, &rows), 0);
    ASSERT_EQ(columns, 1400);
    ASSERT_EQ(rows, 600);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    const int64_t tileWidth = ri->blockWidth ? ri->blockWidth : 1024;
    api->ReleaseInfo(info);
    ASSERT_LT(tileWidth, 1300);
    ASSERT_GT(tileWidth, 100);
    for (int32_t level = 0; level <= 2; ++level)
    {
        SCOPED_TRACE(level);
        uint32_t reader = kNoId;
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, level, false), 0);
        int64_t lc = 0, lr = 0;
        ASSERT_EQ(api->GetRasterSize(raster, 0, level, &lc, &lr), 0);
        EXPECT_EQ(lc, (1400 + (1 << level) - 1) >> level);
        void* d = nullptr;
        uint8_t* v = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, lc, lr, &d, &v, 51), 0);
        size_t valid = 0;
        for (int64_t i = 0; i < lc * lr; ++i)
            valid += v[i];
        EXPECT_GT(valid, 0u);
        if (level == 0)
        {
            const float* cells = static_cast<const float*>(d);
            // The fine input's first column on the output's north row: its own cell.
            EXPECT_EQ(v[599 * lc + 3], 1);
            EXPECT_EQ(cells[599 * lc + 3], 10.0f + 3 * 0.5f);
            // The second tile of the south row: the coarse input's cells at every second one.
            size_t wrong = 0;
            for (int64_t y = 0; y < 64; ++y)
                for (int64_t x = tileWidth; x < tileWidth + 64; ++x)
                {
                    const bool visited = (x - tileWidth) % 2 == 0 && y % 2 == 0;
                    const int64_t cc = x / 2, cr = 299 - y / 2; // the coarse cell, rows from its north
                    const float want = float(20 + cc * 0.5 - cr);
                    if (v[y * lc + x] != (visited ? 1 : 0) || (visited && cells[y * lc + x] != want))
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0u);
        }
        api->FreeBuffer(d);
        api->FreeBuffer(v);
        api->ReleaseBlockAccessor(reader);
    }
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Keep inside and keep outside against numpy masks on aligned inputs.
TEST(ClipRasterToRaster, KeepInsideAndOutsideEqualNumpyMasks)
{
    if (!HavePythonGdal())
        GTEST_SKIP() << "/usr/bin/python3 with numpy and GDAL is not installed";
    TempDir dir;
    const std::string in = dir / "in.tif", clip = dir / "clip.tif";
    MakeFloat(in, 500000, 5000000, 10, 90, 70, 1, 17);
    MakeFloat(clip, 500200, 4999800, 10, 50, 40, 2, 5);
    for (const std::string mode : {"inside", "outside"})
    {
        SCOPED_TRACE(mode);
        const std::string out = dir / (mode + ".tif");
        ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " cliptoraster " + Quoted(in) + " " + Quoted(clip) +
                             " " + Quoted(out) + " GTiff" + (mode == "outside" ? " --outside" : "") +
                             " --quiet"),
                  0);
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o));
        if (mode == "inside")
        {
            EXPECT_EQ(o.columns, 50); // the clip raster's extent
            EXPECT_EQ(o.rows, 40);
        }
        else
        {
            EXPECT_EQ(o.columns, 90); // the input's whole extent
            EXPECT_EQ(o.rows, 70);
        }
        const std::string answer =
            CaptureOutput("/usr/bin/python3 " + Quoted(kReference) + " clip " + Quoted(out) + " " +
                          Quoted(in) + " " + Quoted(clip) + " " + mode);
        EXPECT_EQ(answer.substr(0, 2), "0\n") << answer;
    }
}

// The codes of bad arguments, each from its own case; nothing is left at the output path.
TEST(MergeCodes, BadArgumentsGiveTheirCodes)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", bare = dir / "bare.tif", out = dir / "out.tif";
    MakeFloat(a, 500000, 5000000, 10, 40, 30, 1, 0);
    MakeFloat(b, 500100, 4999900, 10, 40, 30, 2, 0);
    MakeFloat(bare, 500000, 5000000, 10, 40, 30, 3, 0, nullptr);
    CKXRasterProcessing product;
    ASSERT_TRUE(product.HasHostLibrary());
    const std::u16string ua = U(a), ub = U(b), ubare = U(bare), uo = U(out), missing = U(dir / "none.tif");
    RasterCompressionOptions compression;
    const auto merge = [&](std::vector<const char16_t*> inputs, uint32_t reference, const char16_t* driver,
                           int32_t method, int32_t extentMode, bool multi, double x1, double y1, double x2,
                           double y2) -> unsigned
    {
        return product.Merge(inputs.data(), uint32_t(inputs.size()), reference, uo.c_str(), driver, nullptr,
                             method, extentMode, 0, multi, 0, x1, y1, x2, y2, &compression,
                             RasterCloseFlags(), 0);
    };
    const auto clip = [&](const std::u16string& clipPath, uint32_t inputField, uint32_t clipField,
                          int32_t clipBand) -> unsigned
    {
        RasterOutputExtent extent;
        return product.ClipRasterToRaster(ua.c_str(), inputField, clipPath.c_str(), clipField, clipBand, true,
                                          uo.c_str(), u"GTiff", &compression, &extent, RasterCloseFlags(), 0);
    };
    const struct
    {
        const char* what;
        std::function<unsigned()> run;
        unsigned code;
    } cases[] = {
        {"multi-resolution without KX_MRR",
         [&] {
             return merge({ua.c_str(), ub.c_str()}, 0, u"GTiff", 0, 0, true, 0, 0, 0, 0);
         },
         20070},
        {"clip rectangle beside the inputs",
         [&] {
             return merge({ua.c_str(), ub.c_str()}, 0, u"GTiff", 0, 1, false, 0, 0, 10, 10);
         },
         30005},
        {"input without a coordinate system",
         [&] {
             return merge({ua.c_str(), ubare.c_str()}, 0, u"GTiff", 0, 0, false, 0, 0, 0, 0);
         },
         20053},
        {"method past count",
         [&] {
             return merge({ua.c_str(), ub.c_str()}, 0, u"GTiff", 8, 0, false, 0, 0, 0, 0);
         },
         20001},
        {"negative method", [&] { return merge({ua.c_str()}, 0, u"GTiff", -1, 0, false, 0, 0, 0, 0); },
         20001},
        {"reference past the inputs",
         [&] { return merge({ua.c_str()}, 1, u"GTiff", 0, 0, false, 0, 0, 0, 0); }, 20001},
        {"missing input",
         [&] {
             return merge({ua.c_str(), missing.c_str()}, 0, u"GTiff", 0, 0, false, 0, 0, 0, 0);
         },
         20117},
        {"output is an input",
         [&]
         {
             const char16_t* in[1] = {ua.c_str()};
             return product.Merge(in, 1, 0, ua.c_str(), u"GTiff", nullptr, 0, 0, 0, false, 0, 0, 0, 0, 0,
                                  &compression, RasterCloseFlags(), 0);
         },
         20128},
        {"clip raster without a coordinate system", [&] { return clip(ubare, 0, 0, 0); }, 20053},
        {"input field past the fields", [&] { return clip(ub, 1, 0, 0); }, 20009},
        {"clip field past the fields", [&] { return clip(ub, 0, 1, 0); }, 20009},
        {"clip band past the bands", [&] { return clip(ub, 0, 0, 1); }, 20010},
        {"negative clip band", [&] { return clip(ub, 0, 0, -1); }, 20010},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.run(), c.code) << c.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    }
    // The input named as output is untouched.
    RasterData ra;
    ASSERT_TRUE(ReadRaster(a, ra));
    EXPECT_EQ(ra.values[0][0], 10.0);
}

// A clip rectangle that only shares an edge or a corner with the inputs holds none of their
// cells: refused with 30005, saying that it touches them (not that it misses them); one that
// overlaps them by a cell is accepted.
TEST(MergeCodes, RectangleThatOnlyTouchesTheInputsIsSaidToTouch)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.tif";
    MakeFloat(a, 500000, 5000000, 10, 40, 30, 1, 0);
    MakeFloat(b, 500100, 4999900, 10, 40, 30, 2, 0); // the union: x 500000-500500, y 4999600-5000000
    KXTestSupport::CAppTracker host;
    ASSERT_NE(host.tracker, nullptr);
    CKXRasterProcessing product;
    const std::u16string ua = U(a), ub = U(b), uo = U(out);
    const char16_t* inputs[2] = {ua.c_str(), ub.c_str()};
    RasterCompressionOptions compression;
    const struct
    {
        const char* name;
        double x1, y1, x2, y2;
        unsigned code;
    } cases[] = {
        {"along the east edge", 500500, 4999700, 500600, 4999800, 30005},
        {"along the north edge", 500100, 5000000, 500200, 5000100, 30005},
        {"at the south-west corner", 499900, 4999500, 500000, 4999600, 30005},
        {"a cell inside", 500490, 4999700, 500600, 4999800, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.Clear();
        EXPECT_EQ(product.Merge(inputs, 2, 0, uo.c_str(), u"GTiff", nullptr, 0, 1, 0, false, 0, c.x1, c.y1,
                                c.x2, c.y2, &compression, RasterCloseFlags(), host.id),
                  c.code);
        if (c.code)
        {
            EXPECT_NE(host.Log().find("only touches"), std::string::npos) << host.Log();
        }
        std::filesystem::remove(out);
    }
}

// A damaged input fails the run with nothing at the output path and the old output kept; a name
// that is not UTF-8 reaches the file as it is.
TEST(MergeAsAUser, DamagedInputKeepsTheOldOutputAndNamesAreBytes)
{
    TempDir dir;
    const std::string a = dir / "a.tif", broken = dir / "broken.tif", out = dir / "out.tif";
    MakeFloat(a, 500000, 5000000, 10, 40, 30, 1, 0);
    MakeFloat(broken, 500000, 5000000, 10, 40, 30, 2, 0);
    std::filesystem::resize_file(broken, 100);
    {
        std::ofstream old(out);
        old << "old";
    }
    EXPECT_NE(RunCommand(KXTestSupport::ToolPath() + " merge " + Quoted(out) + " GTiff " + Quoted(a) + " " +
                         Quoted(broken) + " --quiet"),
              0);
    std::ifstream kept(out);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "old");

    const std::string odd = dir / "caf\xe9.tif", oddOut = dir / "out\xff.tif";
    std::filesystem::copy_file(a, odd);
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " merge " + Quoted(oddOut) + " GTiff " + Quoted(odd) +
                         " --quiet"),
              0);
    RasterData o, ra;
    ASSERT_TRUE(ReadRaster(oddOut, o));
    ASSERT_TRUE(ReadRaster(a, ra));
    EXPECT_EQ(o.values, ra.values);
}
