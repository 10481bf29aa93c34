// Writes and reads back a Float32 field through the native multi-field driver ("KX_MRR") and
// through a tiled GeoTIFF with the same codec (zlib / DEFLATE, LZMA / LZMA), both through the
// host raster layer in the same run; prints time and file size ratios (target: within 10 % of
// GeoTIFF's time, the same size). Each format is written and read `runs` times, alternately, and
// the fastest run of each counts; every run reads all cells back and compares them with what was
// written (outside the timing). Usage: bench_native_raster [size] [folder] [zlib|lzma] [runs]
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"

namespace
{

// Times the same Float32 raster through two drivers and reports how they compare. Fill computes
// each cell from its coordinates, so the writer in Run and the checker in Mismatches share one
// source and no copy of the raster is held. Run creates, writes, closes, reopens and reads a file
// under two clocks, then has Mismatches check it before deleting it. main alternates the drivers
// for each codec and folds the runs into one Result per driver. The exit code follows only success
// and cell equality; the ratios are printed, not enforced.
constexpr int64_t kBlock = 1024;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::u16string Wide(const std::string& s)
{
    // Each byte becomes one UTF-16 unit, so the text passed in must be ASCII.
    return std::u16string(s.begin(), s.end());
}

struct Result
{
    double write = 0, read = 0;
    uintmax_t bytes = 0;
    bool ok = true;
    // Count of differing cells, or -1 when the raster could not be opened or read for the
    // comparison.
    int64_t mismatches = 0;
};

// The cells written: a smooth surface with a sprinkle of cells without value.
void Fill(int64_t x0, int64_t y0, std::vector<float>& block, std::vector<uint8_t>& valid)
{
    // Always fills a whole block, even past the raster's edge: with size 10000 the last block
    // starts at 9216 and only its first 784 columns or rows lie inside.
    for (int64_t y = 0; y < kBlock; ++y)
        for (int64_t x = 0; x < kBlock; ++x)
        {
            const double gx = double(x0 + x), gy = double(y0 + y);
            // For example, cell (300, 0) gets 500 + 80 * sin(1) + 0.6, about 567.92.
            block[y * kBlock + x] =
                float(500 + 80 * std::sin(gx / 300.0) * std::cos(gy / 410.0) + 0.002 * gx);
            // A cell is empty when 7x + 13y is a multiple of 997, one cell in 997 along a row: in
            // row 0 at x = 0 and 997, in row 1 first at x = 283 (1981 + 13 = 1994).
            valid[y * kBlock + x] = ((x0 + x) * 7 + (y0 + y) * 13) % 997 != 0;
        }
}

// Every cell of the raster read back equals what was written (value and validity).
int64_t Mismatches(IRasterOps& api, const std::string& path, int64_t size)
{
    uint32_t raster = kNoId, reader = kNoId;
    if (api.OpenRaster(Wide(path).c_str(), &raster, 1, 0) != 0)
        return -1;
    // A negative value ends both loops yet still lets the release and close below run.
    int64_t bad = 0;
    if (api.OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false) != 0)
        bad = -1;
    std::vector<float> block(kBlock * kBlock);
    std::vector<uint8_t> valid(kBlock * kBlock);
    for (int64_t y0 = 0; y0 < size && bad >= 0; y0 += kBlock)
        for (int64_t x0 = 0; x0 < size && bad >= 0; x0 += kBlock)
        {
            Fill(x0, y0, block, valid);
            void* d = nullptr;
            uint8_t* v = nullptr;
            if (api.ReadBlock(reader, 0, x0, y0, kBlock, kBlock, &d, &v, 51) != 0 || !d || !v)
                bad = -1;
            else
                for (int64_t y = 0; y < std::min(kBlock, size - y0); ++y)
                    for (int64_t x = 0; x < std::min(kBlock, size - x0); ++x)
                    {
                        // The row stride stays kBlock in edge blocks too; only the loop bounds
                        // shrink to the cells inside the raster.
                        const std::size_t i = std::size_t(y * kBlock + x);
                        // Values are compared exactly, so this holds for lossless codecs only.
                        // What an empty cell contains is ignored.
                        if ((v[i] != 0) != (valid[i] != 0) ||
                            (valid[i] && static_cast<float*>(d)[i] != block[i]))
                            ++bad;
                    }
            api.FreeBuffer(d);
            api.FreeBuffer(v);
        }
    api.ReleaseBlockAccessor(reader);
    api.CloseRaster(raster, RasterCloseFlags::kInput, 0);
    return bad;
}

Result Run(IRasterOps& api, const std::string& path, const char16_t* driver, int32_t codec, int64_t size)
{
    Result r;
    uint32_t info = kNoId, raster = kNoId, writer = kNoId, reader = kNoId;
    r.ok &= api.CreateRasterInfo(&info, 0, 0, 1, 1, size, size, u"", 1) == 0;
    r.ok &= api.DefineField(info, 0, RasterFieldContinuous, u"Surface", codec, 6, 1) == 0;
    r.ok &= api.DefineBand(info, 0, 0, u"Height", 51, false) == 0;
    RasterInfo* ri = nullptr;
    r.ok &= api.GetRasterInfo(info, &ri) == 0;
    // Set before CreateRaster receives the info. A block of 1024 then covers 2 x 2 whole tiles, so
    // no tile is written in parts.
    ri->blockWidth = ri->blockHeight = 512;
    std::vector<float> block(kBlock * kBlock);
    std::vector<uint8_t> valid(kBlock * kBlock);
    // The clock covers creation, the Fill calls and closing, for both drivers alike.
    auto start = std::chrono::steady_clock::now();
    r.ok &= api.CreateRaster(&raster, Wide(path).c_str(), driver, info, 1, 0) == 0;
    r.ok &= api.OpenBlockWriter(raster, &writer, 0, false) == 0;
    for (int64_t y0 = 0; y0 < size && r.ok; y0 += kBlock)
        for (int64_t x0 = 0; x0 < size && r.ok; x0 += kBlock)
        {
            Fill(x0, y0, block, valid);
            r.ok &= api.WriteBlock(writer, 0, x0, y0, kBlock, kBlock, block.data(), valid.data(), 51) == 0;
        }
    api.ReleaseBlockAccessor(writer);
    // Closed before the clock stops, so work a driver leaves until closing counts as write time.
    r.ok &= api.CloseRaster(raster, RasterCloseFlags::kDefault, 0) == 0;
    r.write = Seconds(start);
    api.ReleaseInfo(info);
    r.bytes = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;

    start = std::chrono::steady_clock::now();
    r.ok &= api.OpenRaster(Wide(path).c_str(), &raster, 1, 0) == 0;
    r.ok &= api.OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false) == 0;
    double checksum = 0;
    for (int64_t y0 = 0; y0 < size && r.ok; y0 += kBlock)
        for (int64_t x0 = 0; x0 < size && r.ok; x0 += kBlock)
        {
            void* d = nullptr;
            uint8_t* v = nullptr;
            r.ok &= api.ReadBlock(reader, 0, x0, y0, kBlock, kBlock, &d, &v, 51) == 0;
            // Uses one cell of each block, row 1 and column 1, multiplied by its validity; the sum
            // only feeds the finiteness test below.
            if (d)
                checksum += static_cast<float*>(d)[kBlock + 1] * v[kBlock + 1];
            api.FreeBuffer(d);
            api.FreeBuffer(v);
        }
    api.ReleaseBlockAccessor(reader);
    api.CloseRaster(raster, RasterCloseFlags::kInput, 0);
    r.read = Seconds(start);
    r.ok &= std::isfinite(checksum);
    // Must follow the timing and precede the removal, as it opens the file again.
    r.mismatches = Mismatches(api, path, size);
    r.ok &= r.mismatches == 0;
    std::filesystem::remove(path);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int64_t size = argc > 1 ? std::atoll(argv[1]) : 10000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    std::shared_ptr<IRasterOpsFactory> factory;
    if (!CreateRasterOPSABSFactory(&factory))
        return 1;
    auto api = factory->CreateRasterOps();
    // The process id keeps benches running at the same time from sharing files.
    const std::string stem = (folder / ("bench_native_" + std::to_string(::getpid()))).string();
    bool ok = true;
    std::printf("%lld x %lld Float32, blocks of %lld, tiles of 512\n", (long long)size, (long long)size,
                (long long)kBlock);
    const struct
    {
        const char* name;
        int32_t codec;
    } codecs[] = {{"zlib / DEFLATE", 1}, {"LZMA", 4}};
    const std::string only = argc > 3 ? argv[3] : "";
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    auto keepFastest = [](Result& best, const Result& r, int run)
    {
        // The first run is copied whole, because the default times of 0 would win every minimum.
        // Later runs lower write and read separately, so the two may come from different runs.
        if (run == 0)
            best = r;
        best.write = std::min(best.write, r.write);
        best.read = std::min(best.read, r.read);
        best.ok &= r.ok;
        best.mismatches = std::max(best.mismatches, r.mismatches);
    };
    std::printf("fastest of %d runs each, all cells compared after every run\n", runs);
    for (const auto& c : codecs)
    {
        // Only "zlib" selects codec 1; other text, such as "lzma", skips it and runs codec 4.
        if (!only.empty() && (only == "zlib") != (c.codec == 1))
            continue;
        Result mrr, tif;
        for (int run = 0; run < runs; ++run)
        {
            // Alternating the drivers spreads a change in machine load over both.
            keepFastest(mrr, Run(*api, stem + ".mrr", u"KX_MRR", c.codec, size), run);
            keepFastest(tif, Run(*api, stem + ".tif", u"GTiff", c.codec, size), run);
        }
        ok &= mrr.ok && tif.ok;
        std::printf("%s%s\n", c.name, mrr.ok && tif.ok ? "" : "  FAILED");
        if (mrr.mismatches || tif.mismatches)
            std::printf("  cells differing from those written: KX_MRR %lld, GeoTIFF %lld\n",
                        (long long)mrr.mismatches, (long long)tif.mismatches);
        std::printf("  write: KX_MRR %.2f s, GeoTIFF %.2f s, time ratio %.2f\n", mrr.write, tif.write,
                    mrr.write / tif.write);
        std::printf("  read:  KX_MRR %.2f s, GeoTIFF %.2f s, time ratio %.2f\n", mrr.read, tif.read,
                    mrr.read / tif.read);
        std::printf("  size:  KX_MRR %.1f MB, GeoTIFF %.1f MB, size ratio %.3f\n", mrr.bytes / 1e6,
                    tif.bytes / 1e6, double(mrr.bytes) / double(tif.bytes));
    }
    std::printf("(LZ4: GDAL's GeoTIFF driver has no LZ4 codec to compare with)\n");
    return ok ? 0 : 1;
}
