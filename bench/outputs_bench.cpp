// Outputs in every format at least at gdal_translate's speed, and a window larger than the raster at
// scipy's, measured as a user choosing between the tools would measure them: whole processes side
// by side in one run, on the same threads (KX_THREADS and GDAL_NUM_THREADS for both; GDAL's block
// cache left at its default, its best), in alternating pairs (ours, theirs, ours ...; the median of
// each side), with the peak memory of each process and the outputs compared cell by cell:
//
//   - clip of a 10000 x 10000 Float32 DEM (DEFLATE tiles of 256, 1 % of its cells empty) to HFA,
//     against gdal_translate -of HFA;
//   - clip of a 4000 x 4000 window of it to SAGA and to netCDF, against gdal_translate -srcwin;
//   - clip of the 4000 x 4000 window to COG and to AAIGrid, writers that only copy (their output
//     goes through a staging copy), and of a 1000 x 1000 window to every other raster writer
//     found at run time that only copies and stores Float32, against gdal_translate -srcwin (one
//     that our tool refuses with its message, as a format that cannot keep which cells are empty,
//     is reported and not counted). A copy-only writer's output is first written whole as the
//     staging copy, which gdal_translate, copying from its source at once, does not write: that
//     writing (about 0.6 s for the 4000 window on 4 threads) is what stays between the two;
//   - the whole DEM to GeoTIFF, against gdal_translate writing our output's form (tiles, codec and
//     level, on the same threads);
//   - a 4001 x 4001 mean of a 2000 x 2000 Float32 raster (0.1 % of its cells empty), against a
//     python process that reads it through GDAL, filters it with scipy.ndimage.uniform_filter
//     (the values times their validity over the validity) and writes it in our output's form.
//
//   bench_outputs [threads] [DEM side]   (defaults 4 and 10000; KX_BENCH_REPEAT pairs, 3 by default;
//                                         KX_BENCH_ONLY=text runs the jobs whose name holds it)
//
// A ratio is theirs / ours: 1 or more is the goal. The clips must equal gdal_translate's cells and
// validity exactly, the mean scipy's within single-precision rounding.
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "bench/ScipyWindows.h"
#include "vort/system/Parallel.h"

namespace
{

std::string Load()
{
    char text[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
        text[std::strcspn(text, "\n")] = 0;
    }
    return text;
}

// The DEM: a smooth surface over `size` x `size` cells of 10 m, one cell in 97 without value
// (-9999), DEFLATE-compressed tiles of 256, as DEMs are handed out.
void MakeDem(const std::string& path, int size, uint32_t threads)
{
    GDALAllRegister();
    CPLStringList options;
    for (const char* o :
         {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER"})
        options.AddString(o);
    options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), size, size, 1,
                                                                               GDT_Float32, options.List());
    KXBench::Require(ds != nullptr, "create the DEM");
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    std::vector<float> rows(size_t(size) * 256);
    for (int r0 = 0; r0 < size; r0 += 256)
    {
        const int n = std::min(256, size - r0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < size; ++c)
                rows[size_t(r) * size + c] =
                    KXBench::IsNullCell(c, r0 + r) ? -9999.0f : KXBench::SurfaceValue(c, r0 + r);
        KXBench::Require(band->RasterIO(GF_Write, 0, r0, size, n, rows.data(), size, n, GDT_Float32, 0, 0) ==
                             CE_None,
                         "write the DEM");
    }
    GDALClose(ds);
}

// The same grid, bands, validity (GDAL's mask) and values in both files: exactly, or within
// `relative` of the larger value. Reads from the files alone, without GDAL's side files.
bool SameCells(const std::string& a, const std::string& b, double relative, std::string& why)
{
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALDatasetUniquePtr x(GDALDataset::Open(a.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    GDALDatasetUniquePtr y(GDALDataset::Open(b.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    if (!x || !y)
        return why = "a file does not open", false;
    double gx[6] = {}, gy[6] = {};
    if (x->GetRasterXSize() != y->GetRasterXSize() || x->GetRasterYSize() != y->GetRasterYSize() ||
        x->GetRasterCount() != y->GetRasterCount() || x->GetGeoTransform(gx) != CE_None ||
        y->GetGeoTransform(gy) != CE_None || !std::equal(gx, gx + 6, gy))
        return why = "grids differ", false;
    const int W = x->GetRasterXSize(), H = x->GetRasterYSize(), rows = std::max(1, (1 << 20) / W);
    std::vector<double> u, v;
    std::vector<uint8_t> mu, mv;
    for (int band = 1; band <= x->GetRasterCount(); ++band)
        for (int r0 = 0; r0 < H; r0 += rows)
        {
            const int n = std::min(rows, H - r0);
            const size_t cells = size_t(W) * n;
            u.resize(cells), v.resize(cells), mu.resize(cells), mv.resize(cells);
            GDALRasterBand* p = x->GetRasterBand(band);
            GDALRasterBand* q = y->GetRasterBand(band);
            if (p->RasterIO(GF_Read, 0, r0, W, n, u.data(), W, n, GDT_Float64, 0, 0) != CE_None ||
                q->RasterIO(GF_Read, 0, r0, W, n, v.data(), W, n, GDT_Float64, 0, 0) != CE_None ||
                p->GetMaskBand()->RasterIO(GF_Read, 0, r0, W, n, mu.data(), W, n, GDT_Byte, 0, 0) !=
                    CE_None ||
                q->GetMaskBand()->RasterIO(GF_Read, 0, r0, W, n, mv.data(), W, n, GDT_Byte, 0, 0) != CE_None)
                return why = "a read failed", false;
            for (size_t i = 0; i < cells; ++i)
            {
                if ((mu[i] != 0) != (mv[i] != 0))
                    return why = "validity differs at row " + std::to_string(r0 + int(i / size_t(W))), false;
                if (mu[i] && u[i] != v[i] &&
                    !(std::fabs(u[i] - v[i]) <= relative * std::max(std::fabs(u[i]), std::fabs(v[i]))))
                    return why = "values differ at row " + std::to_string(r0 + int(i / size_t(W))) + ": " +
                                 std::to_string(u[i]) + " and " + std::to_string(v[i]),
                           false;
            }
        }
    return true;
}

// Every file of the folder whose name starts with `stem` (an output and its side files).
void RemoveOutput(const std::filesystem::path& folder, const std::string& stem)
{
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        if (e.path().filename().string().rfind(stem, 0) == 0)
            std::filesystem::remove_all(e.path(), error);
}

// The raster writers other than COG and AAIGrid that only copy (no Create), store Float32 cells
// and name an extension: their outputs take the staging copy's way.
std::vector<std::pair<std::string, std::string>> OtherCopyOnlyWriters()
{
    GDALAllRegister();
    std::vector<std::pair<std::string, std::string>> found;
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        const std::string name = d->GetDescription();
        const char* types = d->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES);
        const char* extension = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (name == "COG" || name == "AAIGrid" || !d->GetMetadataItem(GDAL_DCAP_RASTER) ||
            !d->GetMetadataItem(GDAL_DCAP_CREATECOPY) || d->GetMetadataItem(GDAL_DCAP_CREATE) || !types ||
            !std::strstr(types, "Float32") || !extension || !*extension)
            continue;
        found.emplace_back(name, std::string(".") + extension);
    }
    return found;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Job
{
    std::string name;
    std::string peer;                      // "gdal_translate" or "scipy"
    std::string oursStem, theirsStem;      // output names (and their side files) in the folder
    std::vector<std::string> ours, theirs; // the two commands
    std::string oursOutput, theirsOutput;  // the files compared
    // A writer found at run time: ours may refuse it with a message (a format that cannot keep
    // which cells are empty), which is reported, not counted against the goals.
    bool mayRefuse = false;
    double tolerance = 0; // relative, for the values
    // Runs after ours ran once, before the pairs: sets the peer's command from our output.
    std::function<void(Job&)> prepare;
};

struct Outcome
{
    double ours = -1, theirs = -1, oursMiB = 0, theirsMiB = 0;
    bool failed = false, equal = false, refused = false;
    std::string why;
};

Outcome RunPairs(Job& job, const std::filesystem::path& folder, const std::vector<std::string>& env)
{
    Outcome o;
    std::vector<double> ours, theirs;
    for (int i = 0; i < KXBench::Repeats(); ++i)
    {
        RemoveOutput(folder, job.oursStem);
        const KXBench::ChildRun a = KXBench::RunChild(job.ours, env);
        if (i == 0 && job.prepare && a.status == 0)
            job.prepare(job);
        RemoveOutput(folder, job.theirsStem);
        const KXBench::ChildRun b = KXBench::RunChild(job.theirs, env);
        if (a.status != 0 && job.mayRefuse)
        {
            o.refused = true;
            return o;
        }
        if (a.status != 0 || b.status != 0)
        {
            o.failed = true;
            o.why = a.status != 0 ? "ours failed" : job.peer + " failed";
            return o;
        }
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        o.oursMiB = std::max(o.oursMiB, a.peakMiB);
        o.theirsMiB = std::max(o.theirsMiB, b.peakMiB);
    }
    o.ours = Median(ours);
    o.theirs = Median(theirs);
    o.equal = SameCells(job.oursOutput, job.theirsOutput, job.tolerance, o.why);
    RemoveOutput(folder, job.oursStem);
    RemoveOutput(folder, job.theirsStem);
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t threads = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 4u;
    const int side = argc > 2 ? std::max(4000, std::atoi(argv[2])) : 10000;
    const std::filesystem::path folder = KXBench::ScratchFolder("kx_outputs_bench");
    const std::string tool = KXBench::ToolBesideThis(), dem = (folder / "dem.tif").string(),
                      small = (folder / "sq.tif").string();
    const std::vector<std::string> env = {"KX_THREADS=" + std::to_string(threads),
                                          "GDAL_NUM_THREADS=" + std::to_string(threads)};
    std::printf("outputs benchmark: %u threads on both sides (%u cores), %d pairs, load %s\n", threads,
                VORT::System::HardwareThreadCount(), KXBench::Repeats(), Load().c_str());
    std::fflush(stdout);

    // Clips: the whole DEM, and a window of 4000 x 4000 cells from cell (3000, 3000) of its top
    // left corner (world coordinates for ours, the source window for gdal_translate).
    const double x0 = 500000, top = 4000000, cell = 10;
    const auto corners = [&](int c0, int r0, int n)
    {
        return std::vector<std::string>{std::to_string(x0 + cell * c0), std::to_string(top - cell * (r0 + n)),
                                        std::to_string(x0 + cell * (c0 + n)),
                                        std::to_string(top - cell * r0)};
    };
    const auto clip = [&](const std::string& name, const std::string& driver, const std::string& extension,
                          int c0, int r0, int n)
    {
        Job j;
        j.name = name;
        j.peer = "gdal_translate";
        j.oursStem = "ours_" + driver;
        j.theirsStem = "theirs_" + driver;
        j.oursOutput = (folder / (j.oursStem + extension)).string();
        j.theirsOutput = (folder / (j.theirsStem + extension)).string();
        j.ours = {tool, "clip", dem, j.oursOutput, driver};
        for (const std::string& c : corners(c0, r0, n))
            j.ours.push_back(c);
        j.ours.push_back("--quiet");
        j.theirs = {"/usr/bin/gdal_translate", "-q", "-of", driver};
        if (n < side)
            j.theirs.insert(j.theirs.end(), {"-srcwin", std::to_string(c0), std::to_string(r0),
                                             std::to_string(n), std::to_string(n)});
        j.theirs.insert(j.theirs.end(), {dem, j.theirsOutput});
        return j;
    };
    std::vector<Job> jobs;
    jobs.push_back(clip("clip of the " + std::to_string(side) + " DEM to HFA", "HFA", ".img", 0, 0, side));
    jobs.push_back(clip("clip of a 4000 window to SAGA", "SAGA", ".sdat", 3000, 3000, 4000));
    jobs.push_back(clip("clip of a 4000 window to netCDF", "netCDF", ".nc", 3000, 3000, 4000));
    jobs.push_back(clip("clip of a 4000 window to COG", "COG", ".tif", 3000, 3000, 4000));
    jobs.push_back(clip("clip of a 4000 window to AAIGrid", "AAIGrid", ".asc", 3000, 3000, 4000));
    for (const auto& [driver, extension] : OtherCopyOnlyWriters())
    {
        jobs.push_back(clip("clip of a 1000 window to " + driver, driver, extension, 3000, 3000, 1000));
        jobs.back().mayRefuse = true;
    }
    Job tiff = clip("the whole DEM to GeoTIFF", "GTiff", ".tif", 0, 0, side);
    // gdal_translate writes our output's form: its tiles, codec and level, on the same threads.
    tiff.prepare = [&](Job& j)
    {
        std::vector<std::string> command = {"/usr/bin/gdal_translate", "-q"};
        for (const std::string& o : KXBench::OutputForm(j.oursOutput, threads))
            command.push_back(o);
        command.insert(command.end(), {dem, j.theirsOutput});
        j.theirs = command;
    };
    jobs.push_back(tiff);
    Job mean;
    mean.name = "mean 4001x4001 of 2000 x 2000";
    mean.peer = "scipy";
    mean.oursStem = "ours_mean";
    mean.theirsStem = "theirs_mean";
    mean.oursOutput = (folder / "ours_mean.tif").string();
    mean.theirsOutput = (folder / "theirs_mean.tif").string();
    mean.tolerance = 1e-5;
    const std::string script = (folder / "scipy_mean.py").string();
    mean.ours = {tool, "filter", small, mean.oursOutput, "GTiff", "mean", "4001", "--quiet"};
    // scipy writes our output's form (its tiles and codec).
    mean.prepare = [&](Job& j)
    {
        j.theirs = {"/usr/bin/python3", script, small, j.theirsOutput, "mean", "4001"};
        const std::vector<std::string> form = KXBench::OutputForm(j.oursOutput, threads);
        for (size_t i = 1; i < form.size(); i += 2)
            j.theirs.push_back(form[i]); // the values of the "-co" pairs
    };
    mean.theirs = {"/usr/bin/python3", script, small, mean.theirsOutput, "mean", "4001"};
    jobs.push_back(mean);

    bool needDem = false, needSmall = false;
    for (const Job& j : jobs)
        if (KXBench::Selected(j.name))
            (j.peer == "scipy" ? needSmall : needDem) = true;
    if (needDem)
        MakeDem(dem, side, threads);
    if (needSmall)
    {
        KXBench::MakeNoisyRaster(small, 2000, true);
        std::ofstream(script) << KXBench::kScipyWindows;
    }

    std::printf("\n%-36s %9s %9s %9s %9s %7s  %s\n", "job", "ours s", "ours MiB", "peer s", "peer MiB",
                "ratio", "outputs");
    bool allMet = true;
    double meanPeak = -1;
    for (Job& j : jobs)
    {
        if (!KXBench::Selected(j.name))
            continue;
        const Outcome o = RunPairs(j, folder, env);
        if (o.refused)
        {
            std::printf("%-36s refused by ours (see its message above)\n", j.name.c_str());
            continue;
        }
        if (o.failed)
        {
            std::printf("%-36s A RUN FAILED: %s\n", j.name.c_str(), o.why.c_str());
            allMet = false;
            continue;
        }
        const double ratio = o.theirs / o.ours;
        allMet = allMet && ratio >= 1 && o.equal;
        if (j.peer == "scipy")
            meanPeak = o.oursMiB;
        std::printf("%-36s %9.2f %9.0f %9.2f %9.0f %7.2f  %s (%s)\n", j.name.c_str(), o.ours, o.oursMiB,
                    o.theirs, o.theirsMiB, ratio, o.equal ? "equal" : ("DIFFER: " + o.why).c_str(),
                    j.peer.c_str());
        std::fflush(stdout);
    }
    if (meanPeak >= 0)
    {
        allMet = allMet && meanPeak < 400;
        std::printf("\nmean 4001 peak %.0f MiB: %s 400 MiB\n", meanPeak,
                    meanPeak < 400 ? "under" : "NOT under");
    }
    std::printf("goals (every ratio peer / ours >= 1, outputs equal): %s; load %s\n",
                allMet ? "met" : "NOT met", Load().c_str());
    std::filesystem::remove_all(folder);
    return allMet ? 0 : 1;
}
