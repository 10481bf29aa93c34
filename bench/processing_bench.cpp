// Clip to a rectangle and resample on an 8192 x 8192 Float32 GeoTIFF, each timed against the
// GDAL tool doing the same job in the same run; prints the ratio ours / GDAL (below 1 = faster).
#include <gdal_priv.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "processing/KXRasterProcessing.h"

namespace
{
double Seconds(const std::function<void()>& job)
{
    const auto t0 = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::u16string U(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

void Shell(const std::string& cmd)
{
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void MakeInput(const std::string& path, int n)
{
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* opts[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
    GDALDataset* ds = drv->Create(path.c_str(), n, n, 1, GDT_Float32, const_cast<char**>(opts));
    double gt[6] = {0, 10, 0, n * 10.0, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->SetNoDataValue(-9999);
    std::vector<float> row(n);
    for (int r = 0; r < n; ++r)
    {
        for (int c = 0; c < n; ++c)
            row[c] = static_cast<float>(100 + 50 * std::sin(c * 0.01) * std::cos(r * 0.013));
        if (b->RasterIO(GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Float32, 0, 0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}
} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    const int n = argc > 1 ? std::atoi(argv[1]) : 8192;
    char tmpl[] = "/tmp/kxbench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string in = dir + "/in.tif";
    std::printf("input: %d x %d Float32 GeoTIFF\n", n, n);
    MakeInput(in, n);
    std::shared_ptr<IRasterProcessing> product;
    CreateRasterProcessingProduct(&product);
    RasterOutputOptions options;

    // Clip: the middle half of the raster.
    const int c0 = n / 4, r0 = n / 4, w = n / 2, h = n / 2;
    const double x1 = c0 * 10.0, y1 = r0 * 10.0, x2 = (c0 + w) * 10.0, y2 = (r0 + h) * 10.0;
    const std::string ours = dir + "/ours.tif", theirs = dir + "/theirs.tif";
    const double tOurs = Seconds(
        [&]
        {
            const unsigned r = product->ClipToRectangle(U(in).c_str(), U(ours).c_str(), u"GTiff", x1, y1, x2,
                                                        y2, true, &options, 0);
            if (r)
                std::fprintf(stderr, "clip result %u\n", r);
        });
    const double tGdal = Seconds(
        [&]
        {
            Shell("gdal_translate -co TILED=YES -srcwin " + std::to_string(c0) + " " +
                  std::to_string(n - r0 - h) + " " + std::to_string(w) + " " + std::to_string(h) + " " + in +
                  " " + theirs);
        });
    std::printf("%-28s ours %7.2f s  gdal %7.2f s  ratio %.2f\n", "clip (gdal_translate)", tOurs, tGdal,
                tOurs / tGdal);

    struct Job
    {
        const char* name;
        double cell;
        int method;
        const char* gdalMethod;
    } jobs[] = {{"resample half cell, near", 5, 0, "near"},
                {"resample half cell, bilinear", 5, 1, "bilinear"},
                {"resample double cell, near", 20, 0, "near"},
                {"resample double cell, bilinear", 20, 1, "bilinear"}};
    for (const auto& j : jobs)
    {
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        const double a = Seconds(
            [&]
            {
                const unsigned r = product->Resample(U(in).c_str(), U(ours).c_str(), u"GTiff", j.cell, j.cell,
                                                     j.method, false, &options, 0);
                if (r)
                    std::fprintf(stderr, "resample result %u\n", r);
            });
        const int size = static_cast<int>(n * 10.0 / j.cell + 0.5);
        const double b = Seconds(
            [&]
            {
                Shell(std::string("gdalwarp -co TILED=YES -r ") + j.gdalMethod + " -te 0 0 " +
                      std::to_string(n * 10) + " " + std::to_string(n * 10) + " -ts " + std::to_string(size) +
                      " " + std::to_string(size) + " " + in + " " + theirs);
            });
        std::printf("%-32s ours %7.2f s  gdal %7.2f s  ratio %.2f\n", j.name, a, b, a / b);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
