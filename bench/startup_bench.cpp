// What a run costs before and after its cells: `kxraster surface slope` on a 64 x 64 DEM
// (bench/BenchRasters.h) against `gdaldem slope` on the same DEM, in the same run, each the
// fastest of KX_BENCH_REPEAT runs (10 by default here) as a child process timed by the wall
// clock, with its CPU time. Beside them the
// parts no run of either can avoid: loading GDAL and registering its drivers (`gdalinfo
// --version`), and the durable sync that every output of ours takes before it is renamed into
// place (an fsync of a small new file and of its folder, timed here on the same disk; gdaldem makes
// none). Ours minus the sync, against gdaldem, is the fixed cost left to cut.
//
//   bench_startup
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"

namespace
{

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
    const std::string tool = KXBench::ToolBesideThis();
    const std::filesystem::path dir = KXBench::ScratchFolder("kxstartup_bench");
    const std::string dem = (dir / "dem.tif").string();
    KXBench::MakeSurfaceRaster(dem, 64);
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
