// What a run costs before and after its cells: `kxraster surface slope` on a 64 x 64 DEM against
// `gdaldem slope` on the same DEM, in the same run, each the fastest of KX_BENCH_REPEAT runs (10
// by default here) as a child process timed by the wall clock, with its CPU time. Beside them the
// parts no run of either can avoid: loading GDAL and registering its drivers (`gdalinfo
// --version`), and the durable sync that every output of ours takes before it is renamed into
// place (an fsync of a small new file and of its folder, timed here on the same disk; gdaldem makes
// none). Ours minus the sync, against gdaldem, is the fixed cost left to cut.
//
//   bench_startup
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace
{

// A 64 x 64 Float32 DEM as a GeoTIFF, written by gdal_translate from a tiny ASCII grid.
bool MakeTinyDem(const std::filesystem::path& dir, std::string& dem)
{
    const std::string text = (dir / "dem.asc").string();
    if (FILE* f = std::fopen(text.c_str(), "w"))
    {
        std::fprintf(f, "ncols 64\nnrows 64\nxllcorner 500000\nyllcorner 5000000\ncellsize 30\n"
                        "NODATA_value -9999\n");
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                std::fprintf(f, "%.3f%c", 600 + 40 * std::sin(0.1 * c) * std::cos(0.07 * r),
                             c == 63 ? '\n' : ' ');
        std::fclose(f);
    }
    dem = (dir / "dem.tif").string();
    return KXBench::RunChild(
               {"/usr/bin/gdal_translate", "-q", "-ot", "Float32", "-a_srs", "EPSG:32633", text, dem})
               .status == 0;
}

// The fastest of `repeats` durable syncs of a new 64 KiB file and its folder, in seconds.
double SyncSeconds(const std::filesystem::path& dir, int repeats)
{
    const std::string path = (dir / "sync.bin").string();
    std::vector<char> bytes(64 << 10, 'x');
    double best = 1e30;
    for (int i = 0; i < repeats; ++i)
    {
        std::filesystem::remove(path);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        best = std::min(best, KXBench::Seconds(
                                  [&]
                                  {
                                      const int folder =
                                          ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                                      if (::fsync(fd) != 0 || folder < 0 || ::fsync(folder) != 0)
                                          std::abort();
                                      ::close(folder);
                                  }));
        ::close(fd);
    }
    return best;
}

} // namespace

int main()
{
    setenv("KX_BENCH_REPEAT", "10", 0);
    const int repeats = KXBench::Repeats();
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string tool = (bin / "kxraster").string();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxstartup_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string dem;
    if (!MakeTinyDem(dir, dem))
    {
        std::printf("the tiny DEM could not be made\n");
        return 1;
    }
    const std::string ours = (dir / "ours.tif").string(), theirs = (dir / "theirs.tif").string();
    std::printf("tiny runs (64 x 64 slope, DEFLATE output), the fastest of %d each; load:%s", repeats,
                KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    const KXBench::ChildRun m = KXBench::BestRun(
        [&]
        {
            std::filesystem::remove(ours);
            return KXBench::RunChild({tool, "surface", dem, ours, "GTiff", "slope", "--quiet"});
        });
    const KXBench::ChildRun g = KXBench::BestRun(
        [&]
        {
            std::filesystem::remove(theirs);
            return KXBench::RunChild({"/usr/bin/gdaldem", "slope", "-q", "-co", "TILED=YES", "-co",
                                      "COMPRESS=DEFLATE", dem, theirs});
        });
    const KXBench::ChildRun load = KXBench::BestRun(
        [&] {
            return KXBench::RunChild({"/usr/bin/gdalinfo", "--version"});
        });
    const double sync = SyncSeconds(dir, repeats);
    std::printf("  ours    kxraster surface slope %6.3f s (cpu %.3f s)\n", m.seconds, m.cpuSeconds);
    std::printf("  peer    gdaldem slope          %6.3f s (cpu %.3f s)\n", g.seconds, g.cpuSeconds);
    std::printf("  GDAL loading its drivers       %6.3f s (cpu %.3f s)\n", load.seconds, load.cpuSeconds);
    std::printf("  durable sync of an output      %6.3f s (file and folder fsync on this disk)\n", sync);
    std::printf("  ours - peer %+.3f s; without the sync that keeps ours whole %+.3f s%s\n",
                m.seconds - g.seconds, m.seconds - sync - g.seconds,
                m.status || g.status || load.status ? "  A RUN FAILED" : "");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return m.status || g.status ? 1 : 0;
}
