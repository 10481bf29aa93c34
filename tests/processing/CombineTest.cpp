// Combine of bands from rasters of different data types and sizes, checked cell by cell against
// gdalbuildvrt -separate and by gdalinfo -checksum; the refusals of the operation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

#include "ProcessingTestSupport.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "vort/user/ProcessTracker.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{
// A north-up raster whose lower-left corner is (1000, 8500), 10 m cells; values from the cell
// position, -9999 (its nodata) in some cells of a Float32 raster.
void MakeTyped(const std::string& path, GDALDataType type, int columns, int rows, double cell = 10,
               const char* srs = "EPSG:32633", double left = 1000)
{
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), columns, rows, 1,
                                                                               type, nullptr);
    const double gt[6] = {left, cell, 0, 8500 + rows * cell, 0, -cell};
    ds->SetGeoTransform(const_cast<double*>(gt));
    ds->SetProjection(srs);
    std::vector<double> v(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            double x = 0;
            if (type == GDT_Float32)
                x = (c * 7 + r * 3) % 41 == 0 ? -9999 : 0.5 * c - 0.25 * r + 100.125;
            else if (type == GDT_Int16)
                x = (c * 37 + r * 101) % 4000 - 2000;
            else
                x = (c * 3 + r * 5) % 200;
            v[static_cast<size_t>(r) * columns + c] = x;
        }
    GDALRasterBand* band = ds->GetRasterBand(1);
    if (band->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows, GDT_Float64, 0, 0) != CE_None)
        std::abort();
    if (type == GDT_Float32)
        band->SetNoDataValue(-9999);
    GDALClose(ds);
}

std::vector<std::string> Checksums(const std::string& path)
{
    std::vector<std::string> sums;
    const std::string info = CaptureOutput("gdalinfo -checksum " + path);
    for (size_t at = info.find("Checksum="); at != std::string::npos; at = info.find("Checksum=", at + 1))
        sums.push_back(info.substr(at + 9, info.find_first_of("\r\n", at) - at - 9));
    return sums;
}

CombineBandSource Band(const std::string& path, uint32_t band = 0)
{
    CombineBandSource b{};
    const std::u16string p = U(path);
    std::copy(p.begin(), p.end(), b.path);
    b.bandIndex = band;
    return b;
}
} // namespace

TEST(Combine, BandsOfOtherTypesAndSizesAgreeWithBuildVrt)
{
    TempDir dir;
    // Float32 100 x 50, Int16 80 x 60, Byte 100 x 60, all with the same lower-left corner.
    MakeTyped(dir / "s1.tif", GDT_Float32, 100, 50);
    MakeTyped(dir / "s2.tif", GDT_Int16, 80, 60);
    MakeTyped(dir / "s3.tif", GDT_Byte, 100, 60);
    // The narrowest type first: a copy in the first source's type would clip the others.
    const CombineBandSource bands[3] = {Band(dir / "s3.tif"), Band(dir / "s2.tif"), Band(dir / "s1.tif")};
    CombineFieldSpec field;
    field.bandCount = 3;
    field.bands = bands;
    CKXRasterProcessing product;
    RasterOutputOptions options;
    ASSERT_EQ(product.CombineRaster(1, &field, U(dir / "out.tif").c_str(), u"GTiff", &options, 0), 0u);

    ASSERT_EQ(RunCommand("gdalbuildvrt -separate " + (dir / "ref.vrt") + " " + (dir / "s3.tif") + " " +
                         (dir / "s2.tif") + " " + (dir / "s1.tif")),
              0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(dir / "out.tif", ours));
    ASSERT_TRUE(ReadRaster(dir / "ref.vrt", theirs));
    ASSERT_EQ(ours.columns, 100);
    ASSERT_EQ(ours.rows, 60);
    ASSERT_EQ(theirs.columns, 100);
    ASSERT_EQ(theirs.rows, 60);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.gt[i], theirs.gt[i], 1e-9) << i;
    // GeoTIFF keeps one type for all bands: the widest, so every value arrives exactly.
    EXPECT_EQ(ours.types, (std::vector<GDALDataType>(3, GDT_Float32)));
    // A cell has a value where its source covers it and has one there.
    for (int b = 0; b < 3; ++b)
    {
        size_t wrong = 0;
        for (int r = 0; r < 60; ++r)
            for (int c = 0; c < 100; ++c)
            {
                const size_t i = static_cast<size_t>(r) * 100 + c;
                const bool covered = b == 0 || (b == 1 && c < 80) || (b == 2 && r >= 10);
                const bool valid = covered && !(b == 2 && theirs.values[b][i] == -9999);
                if (ours.valid[b][i] != (valid ? 1 : 0) ||
                    (valid && ours.values[b][i] != theirs.values[b][i]))
                {
                    if (wrong++ < 5)
                        ADD_FAILURE() << "band " << b << " row " << r << " column " << c << " ours "
                                      << ours.values[b][i] << "/" << int(ours.valid[b][i]) << " theirs "
                                      << theirs.values[b][i];
                }
            }
        EXPECT_EQ(wrong, 0u) << "band " << b;
    }
    // Bands without names in the records are named Band1, Band2, Band3.
    {
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen((dir / "out.tif").c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        for (int b = 1; b <= 3; ++b)
            EXPECT_EQ(std::string(ds->GetRasterBand(b)->GetDescription()), "Band" + std::to_string(b));
        GDALClose(ds);
    }
    // The fully covered band has GDAL's own checksum.
    const auto sumsOurs = Checksums(dir / "out.tif"), sumsTheirs = Checksums(dir / "ref.vrt");
    ASSERT_EQ(sumsOurs.size(), 3u);
    ASSERT_EQ(sumsTheirs.size(), 3u);
    EXPECT_EQ(sumsOurs[0], sumsTheirs[0]);

    // The command-line host writes the same raster.
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " combine --quiet " + (dir / "cli.tif") + " GTiff " +
                         (dir / "s3.tif") + " " + (dir / "s2.tif#1") + " " + (dir / "s1.tif#1:1")),
              0);
    EXPECT_EQ(Checksums(dir / "cli.tif"), sumsOurs);
}

TEST(Combine, Refusals)
{
    TempDir dir;
    MakeTyped(dir / "a.tif", GDT_Float32, 40, 30);
    MakeTyped(dir / "b.tif", GDT_Float32, 40, 30);
    MakeTyped(dir / "fine.tif", GDT_Float32, 40, 30, 10.00001);
    MakeTyped(dir / "nearly.tif", GDT_Float32, 40, 30, 10.0000001);
    MakeTyped(dir / "utm34.tif", GDT_Float32, 40, 30, 10, "EPSG:32634");
    MakeTyped(dir / "moved.tif", GDT_Float32, 40, 30, 10, "EPSG:32633", 1010);
    ASSERT_EQ(::link((dir / "a.tif").c_str(), (dir / "alias.tif").c_str()), 0);

    const CombineBandSource a = Band(dir / "a.tif"), b = Band(dir / "b.tif");
    struct Case
    {
        const char* what;
        std::vector<std::vector<CombineBandSource>> fields;
        std::string output;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"two fields for GTiff", {{a}, {b}}, "o1.tif", 30055u},
        {"a source is the output", {{a, b}}, "a.tif", 20128u},
        {"a source is the output through a link", {{b, a}}, "alias.tif", 20128u},
        {"a missing source", {{a, Band(dir / "none.tif")}}, "o2.tif", 20117u},
        {"cell size differing by 1e-6", {{a, Band(dir / "fine.tif")}}, "o3.tif", 30058u},
        {"cell size differing by 1e-8", {{a, Band(dir / "nearly.tif")}}, "o4.tif", 0u},
        {"another coordinate system", {{a, Band(dir / "utm34.tif")}}, "o5.tif", 30061u},
        {"another origin", {{a, Band(dir / "moved.tif")}}, "o6.tif", 30060u},
        {"a band the source does not have", {{a, Band(dir / "b.tif", 1)}}, "o7.tif", 20010u},
    };
    CKXRasterProcessing product;
    RasterOutputOptions options;
    for (const Case& c : cases)
    {
        std::vector<CombineFieldSpec> fields(c.fields.size());
        for (size_t k = 0; k < fields.size(); ++k)
        {
            fields[k].bandCount = static_cast<uint32_t>(c.fields[k].size());
            fields[k].bands = c.fields[k].data();
        }
        EXPECT_EQ(product.CombineRaster(static_cast<uint32_t>(fields.size()), fields.data(),
                                        U(dir / c.output).c_str(), u"GTiff", &options, 0),
                  c.expected)
            << c.what;
        if (c.expected != 0u && c.expected != 20128u)
        {
            EXPECT_FALSE(std::filesystem::exists(dir / c.output)) << c.what;
        }
    }
    // The sources stay as they were.
    RasterData check;
    ASSERT_TRUE(ReadRaster(dir / "a.tif", check));
    EXPECT_EQ(check.columns, 40);

    // The group form, no fields, no field array.
    const std::u16string groupPath = U(dir / "a.tif");
    const CombineGroupSource group{{}, 1, groupPath.c_str()};
    CombineFieldSpec grouped;
    grouped.groupCount = 1;
    grouped.groups = &group;
    EXPECT_EQ(product.CombineRaster(1, &grouped, U(dir / "g.tif").c_str(), u"GTiff", &options, 0), 20001u);
    EXPECT_EQ(product.CombineRaster(0, &grouped, U(dir / "g.tif").c_str(), u"GTiff", &options, 0), 20001u);
    EXPECT_EQ(product.CombineRaster(1, nullptr, U(dir / "g.tif").c_str(), u"GTiff", &options, 0), 20002u);
}

// An output whose writer puts a header beside it, named so that the header is the source's own:
// a source "b.bil" with its "b.hdr" (as GDAL writes them), combined into "b.img" by the writer
// that writes "o.img" and "o.hdr" into an empty folder (found at run time). The output would write
// a file of an input: refused with 20128, as every other operation refuses it, the folder as it was.
TEST(Combine, AnOutputThatWritesASourcesHeaderIsTheSameFile)
{
    TempDir dir, probe;
    MakeTyped(dir / "a.tif", GDT_Int16, 20, 10);
    GDALDriverManager* manager = GetGDALDriverManager();
    std::string headerWriter;
    GDALDriver* bil = nullptr;
    for (int i = 0; i < manager->GetDriverCount() && headerWriter.empty(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER) || !d->GetMetadataItem(GDAL_DCAP_CREATE))
            continue;
        if (const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
            !bil && ext && std::string(ext) == "bil")
            bil = d;
        std::filesystem::remove_all(probe.path);
        std::filesystem::create_directories(probe.path);
        if (GDALDataset* ds = d->Create((probe / "o.img").c_str(), 2, 2, 1, GDT_Int16, nullptr))
            GDALClose(ds);
        if (FolderNames(probe.path) == std::set<std::string>{"o.hdr", "o.img"})
            headerWriter = d->GetDescription();
    }
    ASSERT_FALSE(headerWriter.empty()) << "no writer of o.img and o.hdr";
    for (int i = 0; i < manager->GetDriverCount() && !bil; ++i)
        if (const char* ext = manager->GetDriver(i)->GetMetadataItem(GDAL_DMD_EXTENSION);
            ext && std::string(ext) == "bil")
            bil = manager->GetDriver(i);
    ASSERT_TRUE(bil);
    {
        GDALDatasetUniquePtr a(GDALDataset::Open((dir / "a.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(a);
        GDALDatasetUniquePtr made(
            bil->CreateCopy((dir / "b.bil").c_str(), a.get(), FALSE, nullptr, nullptr, nullptr));
        ASSERT_TRUE(made);
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path / "b.hdr"));
    const auto before = FolderBytes(dir.path);
    const CombineBandSource b = Band(dir / "b.bil");
    CombineFieldSpec field;
    field.bandCount = 1;
    field.bands = &b;
    CKXRasterProcessing product;
    RasterOutputOptions options;
    EXPECT_EQ(
        product.CombineRaster(1, &field, U(dir / "b.img").c_str(), U(headerWriter).c_str(), &options, 0),
        20128u);
    EXPECT_TRUE(FolderBytes(dir.path) == before) << "a file of the folder changed";
}

TEST(Combine, StopLeavesNoOutput)
{
    TempDir dir;
    MakeTyped(dir / "a.tif", GDT_Float32, 600, 500);
    MakeTyped(dir / "b.tif", GDT_Int16, 600, 500);
    const CombineBandSource bands[2] = {Band(dir / "a.tif"), Band(dir / "b.tif")};
    CombineFieldSpec field;
    field.bandCount = 2;
    field.bands = bands;

    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);
    // Paused before the run: it holds until the stop arrives, then ends at the next tile.
    tracker->Pause();
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tracker->Stop();
        });
    CKXRasterProcessing product;
    RasterOutputOptions options;
    const unsigned r =
        product.CombineRaster(1, &field, U(dir / "out.tif").c_str(), u"GTiff", &options, trackerId);
    stopper.join();
    EXPECT_EQ(r, RESULT_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tif"));
    api->ReleaseTracker(trackerId);
}
