// Clip to a rectangle and resample on an 8000 x 8000 Float32 GeoTIFF (not a multiple of any
// tile size, as users' rasters are), each timed against the GDAL tool doing the same job in the
// same run; prints the ratio ours / GDAL (below 1 = faster) and the targets. Every figure is the
// minimum of several runs (KX_BENCH_REPEAT, 3 by default). Ours runs on one core (one worker,
// GDAL_NUM_THREADS=1) and on all cores. Our outputs are DEFLATE level 5 tiles of 512, so besides
// the tool's plain call (uncompressed output) the tool is also timed writing that same output, on
// one core and with all cores. With a second argument N (e.g. 20000) the peak memory of an
// N x N resample by kxraster is measured against gdalwarp's. With a third argument R (e.g.
// 20000) an R x R raster (R not a multiple of the tile size) is copied whole by kxraster clip and
// by gdal_translate writing the same output on all cores: wall time and peak memory of each, as
// the write path (whole file tiles, each written once) meets them.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "processing/KXRasterProcessing.h"
#include "vort/system/Parallel.h"

namespace
{
int Repeats()
{
    const char* text = std::getenv("KX_BENCH_REPEAT");
    const int n = text ? std::atoi(text) : 3;
    return n > 0 ? n : 1;
}

// The least time of several runs.
double Seconds(const std::function<void()>& job)
{
    double best = 1e300;
    for (int i = 0; i < Repeats(); ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        job();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Peak resident memory in MB of a command run in a child process.
double PeakMegabytes(const std::string& cmd)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl("/bin/sh", "sh", "-c", (cmd + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage
    {
    };
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The folder of this program, where kxraster and the libraries are built too.
std::string ProgramFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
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

// Wall seconds and peak resident MB of a command run in a child process.
void TimedChild(const std::string& cmd, double& seconds, double& megabytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    megabytes = PeakMegabytes(cmd);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
// Our run on one core or on all of them (the output's compression is the part that uses them).
double Ours(bool oneCore, const std::function<void()>& job)
{
    CPLSetConfigOption("GDAL_NUM_THREADS", oneCore ? "1" : nullptr);
    const uint32_t cap = VORT::System::SetWorkerCap(oneCore ? 1 : 0);
    const double t = Seconds(job);
    VORT::System::SetWorkerCap(cap);
    CPLSetConfigOption("GDAL_NUM_THREADS", nullptr);
    return t;
}

const char* kSameOutput =
    " -co TILED=YES -co BLOCKXSIZE=512 -co BLOCKYSIZE=512 -co COMPRESS=DEFLATE -co ZLEVEL=5";

void Report(const char* name, double one, double all, double plain, double same, double sameAll)
{
    std::printf("%-30s ours 1 core %6.2f s, all cores %6.2f s | gdal plain %6.2f s, same output %6.2f s, "
                "same output all cores %6.2f s\n",
                name, one, all, plain, same, sameAll);
    std::printf("%-30s ratio 1 core / plain %.2f, 1 core / same output %.2f, all cores / plain %.2f, "
                "all cores / same output all cores %.2f\n",
                "", one / plain, one / same, all / plain, all / sameAll);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    const int n = argc > 1 ? std::atoi(argv[1]) : 8000;
    const int memorySize = argc > 2 ? std::atoi(argv[2]) : 0;
    const int writeSize = argc > 3 ? std::atoi(argv[3]) : 0;
    char tmpl[] = "/tmp/kxbench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string in = dir + "/in.tif";
    std::printf("input: %d x %d Float32 GeoTIFF, %u cores\n", n, n, std::thread::hardware_concurrency());
    MakeInput(in, n);
    std::shared_ptr<IRasterProcessing> product;
    CreateRasterProcessingProduct(&product);
    RasterOutputOptions options;
    const std::string ours = dir + "/ours.tif", theirs = dir + "/theirs.tif";
    auto gdal = [&](const std::string& cmd)
    {
        return Seconds(
            [&]
            {
                std::filesystem::remove(theirs);
                Shell(cmd);
            });
    };

    // Clip: the middle half of the raster.
    const int c0 = n / 4, r0 = n / 4, w = n / 2, h = n / 2;
    const double x1 = c0 * 10.0, y1 = r0 * 10.0, x2 = (c0 + w) * 10.0, y2 = (r0 + h) * 10.0;
    auto clip = [&]
    {
        std::filesystem::remove(ours);
        const unsigned r = product->ClipToRectangle(U(in).c_str(), U(ours).c_str(), u"GTiff", x1, y1, x2, y2,
                                                    true, &options, 0);
        if (r)
            std::fprintf(stderr, "clip result %u\n", r);
    };
    const std::string window = " -srcwin " + std::to_string(c0) + " " + std::to_string(n - r0 - h) + " " +
                               std::to_string(w) + " " + std::to_string(h) + " " + in + " " + theirs;
    {
        const double one = Ours(true, clip), all = Ours(false, clip);
        const double plain = gdal("gdal_translate -co TILED=YES" + window);
        const double same = gdal(std::string("gdal_translate") + kSameOutput + window);
        const double sameAll =
            gdal(std::string("gdal_translate") + kSameOutput + " -co NUM_THREADS=ALL_CPUS" + window);
        Report("clip (gdal_translate -srcwin)", one, all, plain, same, sameAll);
        std::printf("%-30s target: all cores / gdal_translate same output all cores <= 1: %.2f %s\n", "",
                    all / sameAll, all <= sameAll ? "met" : "NOT met");
    }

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
        auto run = [&]
        {
            std::filesystem::remove(ours);
            const unsigned r = product->Resample(U(in).c_str(), U(ours).c_str(), u"GTiff", j.cell, j.cell,
                                                 j.method, false, &options, 0);
            if (r)
                std::fprintf(stderr, "resample result %u\n", r);
        };
        const int size = static_cast<int>(n * 10.0 / j.cell + 0.5);
        const std::string grid = std::string(" -r ") + j.gdalMethod + " -te 0 0 " + std::to_string(n * 10) +
                                 " " + std::to_string(n * 10) + " -ts " + std::to_string(size) + " " +
                                 std::to_string(size) + " " + in + " " + theirs;
        const double one = Ours(true, run), all = Ours(false, run);
        const double plain = gdal("gdalwarp -co TILED=YES" + grid);
        const double same = gdal(std::string("gdalwarp") + kSameOutput + grid);
        const double sameAll = gdal(std::string("gdalwarp -multi -wo NUM_THREADS=ALL_CPUS") + kSameOutput +
                                    " -co NUM_THREADS=ALL_CPUS" + grid);
        Report(j.name, one, all, plain, same, sameAll);
        std::printf("%-30s target: gdalwarp -multi all cores / ours all cores >= 1.5: %.2f %s\n", "",
                    sameAll / all, sameAll / all >= 1.5 ? "met" : "NOT met");
    }
    if (memorySize > 0)
    {
        const std::string big = dir + "/big.tif";
        MakeInput(big, memorySize);
        const std::string kx =
            ProgramFolder() + "/kxraster resample " + big + " " + ours + " GTiff 15 15 bilinear --quiet";
        std::filesystem::remove(ours);
        const double mine = PeakMegabytes(kx);
        std::filesystem::remove(theirs);
        const int size = static_cast<int>(memorySize * 10.0 / 15 + 0.5);
        const double gdalMb =
            PeakMegabytes(std::string("gdalwarp -multi -wo NUM_THREADS=ALL_CPUS -co NUM_THREADS=ALL_CPUS") +
                          kSameOutput + " -r bilinear -te 0 0 " + std::to_string(memorySize * 10) + " " +
                          std::to_string(memorySize * 10) + " -ts " + std::to_string(size) + " " +
                          std::to_string(size) + " " + big + " " + theirs);
        std::printf("peak memory, %d x %d resample: ours %.0f MB, gdalwarp %.0f MB, ratio %.2f; target under "
                    "300 MB: %s\n",
                    memorySize, memorySize, mine, gdalMb, mine / gdalMb, mine < 300 ? "met" : "NOT met");
    }
    if (writeSize > 0)
    {
        const std::string big = dir + "/rows.tif";
        MakeInput(big, writeSize);
        const std::string extent =
            " 0 0 " + std::to_string(writeSize * 10) + " " + std::to_string(writeSize * 10);
        const std::string kx =
            ProgramFolder() + "/kxraster clip " + big + " " + ours + " GTiff" + extent + " --quiet";
        const std::string tool =
            std::string("gdal_translate") + kSameOutput + " -co NUM_THREADS=ALL_CPUS " + big + " " + theirs;
        double mineS = 1e300, mineMb = 0, toolS = 1e300, toolMb = 0;
        for (int i = 0; i < Repeats(); ++i)
        {
            double t = 0, mb = 0;
            std::filesystem::remove(ours);
            TimedChild(kx, t, mb);
            if (t < mineS)
                mineS = t, mineMb = mb;
            std::filesystem::remove(theirs);
            TimedChild(tool, t, mb);
            if (t < toolS)
                toolS = t, toolMb = mb;
        }
        const auto size = [](const std::string& f)
        { return std::filesystem::exists(f) ? double(std::filesystem::file_size(f)) / 1048576.0 : -1.0; };
        std::printf(
            "write %d x %d (whole copy): ours %.2f s, %.0f MB peak, file %.0f MB | gdal_translate all cores "
            "%.2f s, %.0f MB peak, file %.0f MB | time ratio %.2f, memory ratio %.2f\n",
            writeSize, writeSize, mineS, mineMb, size(ours), toolS, toolMb, size(theirs), mineS / toolS,
            mineMb / toolMb);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
