// The volume analysis against numpy on the same 10000 x 10000 Float32 GeoTIFFs, in the same run:
// the volume above a plane and the absolute difference of two surfaces, without an output raster.
// numpy (a child /usr/bin/python3) reads the arrays through GDAL and sums the same per-cell rule in
// double precision; its time is given with and without the read. Both sides read files that are
// already in the page cache (each file is read once before the timings).
//
//   bench_volume [size]   (default 10000)
#include <gdal_priv.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "processing/run/HostLibrary.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/surface/KXRasterVolume.h"
#include "vort/system/Parallel.h"

namespace
{

// Both test rasters come from this formula. Heights stay roughly between 50 and 160 at the default
// size, so the plane at 120 used in main cuts through the surface. The 10 x 10 cells of the
// geotransform give the area of 100 that main passes to Numpy.
void MakeRaster(const std::string& path, int size, double phase)
{
    KXBench::MakeFloatRaster(
        path, size, 256, {500000, 10, 0, 7000000, 0, -10}, "EPSG:32633",
        [phase](int c, int r)
        {
            // The marker value falls on one cell in every 1009 along a row, because 7 and 1009
            // share no factor. The phase plays no part in this test, so both rasters carry the
            // marker at the same cells.
            return ((c * 7 + r * 13) % 1009 == 0)
                       ? -9999.0f
                       : static_cast<float>(100 + 50 * std::sin((c + phase) * 0.01) * std::cos(r * 0.007) +
                                            0.001 * r);
        });
}

struct NumpyRun
{
    // The fields are read in the order in which the script prints its results. They stay at zero
    // if the child process prints nothing.
    double readSeconds = 0, sumSeconds = 0, volume = 0;
    unsigned long long cells = 0;
};

// An empty b selects the plane rule and a non-empty one the two-surface rule, in which plane is
// passed along but has no effect. The area multiplies the finished sum, not the single cells.
NumpyRun Numpy(const std::string& a, const std::string& b, double plane, double area)
{
    // The clock starts after the imports, so neither interpreter start-up nor loading numpy
    // counts. Heights become float64 before the subtraction, and a cell exactly at the plane is
    // left out because the test is A>h.
    const std::string script = "import sys,time,numpy as np\n"
                               "from osgeo import gdal\n"
                               "t0=time.perf_counter()\n"
                               "da=gdal.Open(sys.argv[1]);A=da.GetRasterBand(1).ReadAsArray()\n"
                               "db=gdal.Open(sys.argv[2]) if sys.argv[2]!='-' else None\n"
                               "B=db.GetRasterBand(1).ReadAsArray() if db else None\n"
                               "t1=time.perf_counter()\n"
                               "h=float(sys.argv[3]);area=float(sys.argv[4])\n"
                               "valid=A!=-9999\n"
                               "if B is None:\n"
                               "  take=valid&(A>h);d=A[take].astype(np.float64)-h\n"
                               "else:\n"
                               "  take=valid&(B!=-9999);d=np.abs(A[take].astype(np.float64)-B[take])\n"
                               "v=float(d.sum())*area\n"
                               "t2=time.perf_counter()\n"
                               "print(t1-t0,t2-t1,int(take.sum()),repr(v))\n";
    std::string quoted;
    // The script travels inside single quotes, where the shell offers no escape. Each inner quote
    // therefore closes the string, adds an escaped quote and opens it again; without this the '-'
    // comparison in the script would lose its quotes.
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The dash stands in for a missing second path. An empty unquoted argument would vanish in the
    // shell and move the plane and the area one place forward in sys.argv.
    std::istringstream in(KXBench::Capture("/usr/bin/python3 -c '" + quoted + "' " + a + " " +
                                           (b.empty() ? "-" : b) + " " + std::to_string(plane) + " " +
                                           std::to_string(area)));
    NumpyRun r;
    in >> r.readSeconds >> r.sumSeconds >> r.cells >> r.volume;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    GDALAllRegister();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx_volume_bench";
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.tif").string(), b = (dir / "b.tif").string();
    std::printf("volume bench: %d x %d Float32, %u threads\n", size, size,
                VORT::System::HardwareThreadCount());
    MakeRaster(a, size, 0);
    // The phase of 37 columns shifts the wave by 0.37 radians, so the two surfaces differ and the
    // absolute difference has something to sum.
    MakeRaster(b, size, 37);
    std::system(("cat " + a + " " + b + " > /dev/null").c_str());

    CKXRasterAnalysis product;
    // The first pass measures a against the plane, the second a against b.
    for (const bool surfaces : {false, true})
    {
        VolumeInput input{};
        // Widening char by char is right for ASCII paths only. The copy below writes no
        // terminator, so it relies on the value-initialised structs for the zeros after the text.
        const std::u16string pa(a.begin(), a.end()), pb(b.begin(), b.end());
        std::copy(pa.begin(), pa.end(), input.surfacePath);
        VolumeParams params{};
        // Mode and side must select the same rule as the second argument of Numpy below, or the
        // two volumes are not comparable.
        params.mode = surfaces ? 1 : 0;
        params.side = surfaces ? 2 : 1;
        params.planeHeight = 120;
        params.verticalUnit = params.outputUnit = -1;
        if (surfaces)
            std::copy(pb.begin(), pb.end(), params.secondPath);
        VolumeResult result{};
        // Only the Volume call lies between the clock readings, and it gets a path rather than an
        // array. The fairer counterpart is therefore numpy's read plus sum.
        const auto start = std::chrono::steady_clock::now();
        const unsigned code = product.Volume(&input, &params, &result, nullptr, 0);
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const NumpyRun np = Numpy(a, surfaces ? b : std::string(), params.planeHeight, 100.0);
        const double theirs = np.readSeconds + np.sumSeconds;
        std::printf(
            "%-22s ours %.3f s (result %u, %llu cells)  numpy %.3f s (read %.3f + sum %.3f, %llu cells)\n",
            surfaces ? "two surfaces, both" : "plane, above", ours, code,
            static_cast<unsigned long long>(result.cellCount), theirs, np.readSeconds, np.sumSeconds,
            np.cells);
        // A ratio above 1 means our run was faster: 0.9 s against 0.3 s prints 3.00x. A zero
        // reference volume prints a difference of 0 instead of dividing by it. The cell count is
        // multiplied as double because size * size leaves the int range above 46340.
        std::printf("%-22s ratio numpy/ours %.2fx (read+sum), %.2fx (sum only); volume rel. diff %.2e; "
                    "%.0f Mcells/s\n",
                    "", theirs / ours, np.sumSeconds / ours,
                    np.volume != 0 ? std::fabs(result.volume - np.volume) / std::fabs(np.volume) : 0.0,
                    double(size) * size / ours / 1e6);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
