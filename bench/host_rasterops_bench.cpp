// Block-by-block copy of an 8192 x 8192 Float32 GeoTIFF through the host raster layer and
// through GDAL's RasterIO directly, in the same run; prints the ratio (target: within 10 %).
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/rasterops/IRasterOps.h"

namespace
{

// A whole multiple of kBlock: 8192 / 512 = 16 blocks a side, 256 in all. The loops below ask for
// full blocks without clamping at the right and bottom edges, so a size that is not a multiple
// would send the last RasterIO outside the raster.
constexpr int kSize = 8192;
constexpr int kBlock = 512;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The caller owns the returned list and frees it with CSLDestroy. The block sizes repeat kBlock as
// text, and the two must change together to keep each RasterIO window on exactly one tile.
char** Options()
{
    char** o = nullptr;
    o = CSLSetNameValue(o, "TILED", "YES");
    o = CSLSetNameValue(o, "BLOCKXSIZE", "512");
    o = CSLSetNameValue(o, "BLOCKYSIZE", "512");
    o = CSLSetNameValue(o, "INTERLEAVE", "BAND");
    return o;
}

void MakeInput(const std::string& path)
{
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** o = Options();
    GDALDataset* ds = drv->Create(path.c_str(), kSize, kSize, 1, GDT_Float32, o);
    CSLDestroy(o);
    // North-up with cells of one unit: the top left corner is at (0, 8192), so the bottom edge
    // falls on y = 0.
    double gt[6] = {0, 1, 0, double(kSize), 0, -1};
    ds->SetGeoTransform(gt);
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->SetNoDataValue(-9999);
    std::vector<float> block(kBlock * kBlock);
    for (int y = 0; y < kSize; y += kBlock)
        for (int x = 0; x < kSize; x += kBlock)
        {
            // Every 1013th cell of a block is nodata, 259 of its 262144. The others depend on the
            // block's origin and the column inside it: x = 512, y = 0, i = 513 gives (512 + 0 + 1)
            // * 0.5 = 256.5.
            for (int i = 0; i < kBlock * kBlock; ++i)
                block[i] = (i % 1013 == 0) ? -9999.0f : float(x + y + i % kBlock) * 0.5f;
            KXBench::Require(b->RasterIO(GF_Write, x, y, kBlock, kBlock, block.data(), kBlock, kBlock,
                                         GDT_Float32, 0, 0, nullptr) == CE_None,
                             "GDAL RasterIO");
        }
    GDALClose(ds);
}

double CopyWithGdal(const std::string& in, const std::string& out)
{
    // The clock covers opening, creating and closing as well as the block loop, as it does in
    // CopyWithLayer.
    auto start = std::chrono::steady_clock::now();
    GDALDataset* src = GDALDataset::Open(in.c_str(), GDAL_OF_RASTER);
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** o = Options();
    GDALDataset* dst = drv->Create(out.c_str(), kSize, kSize, 1, GDT_Float32, o);
    CSLDestroy(o);
    double gt[6];
    src->GetGeoTransform(gt);
    dst->SetGeoTransform(gt);
    dst->GetRasterBand(1)->SetNoDataValue(-9999);
    std::vector<float> block(kBlock * kBlock);
    for (int y = 0; y < kSize; y += kBlock)
        for (int x = 0; x < kSize; x += kBlock)
        {
            KXBench::Require(src->GetRasterBand(1)->RasterIO(GF_Read, x, y, kBlock, kBlock, block.data(),
                                                             kBlock, kBlock, GDT_Float32, 0, 0,
                                                             nullptr) == CE_None,
                             "GDAL RasterIO");
            KXBench::Require(dst->GetRasterBand(1)->RasterIO(GF_Write, x, y, kBlock, kBlock, block.data(),
                                                             kBlock, kBlock, GDT_Float32, 0, 0,
                                                             nullptr) == CE_None,
                             "GDAL RasterIO");
        }
    // GDAL may hold written blocks in its cache until the dataset closes, so closing has to come
    // before the time is taken.
    GDALClose(dst);
    GDALClose(src);
    return Seconds(start);
}

double CopyWithLayer(IRasterOps& api, const std::string& in, const std::string& out)
{
    auto start = std::chrono::steady_clock::now();
    // Widens byte by byte, which suits ASCII paths only.
    std::u16string inPath(in.begin(), in.end()), outPath(out.begin(), out.end());
    uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
    // A nonzero result counts as failure, and || stops at the first one. The order matters: the
    // info needs the source id, the new raster needs the info, and the reader and writer need
    // their rasters open.
    if (api.OpenRaster(inPath.c_str(), &src, 1, 0) || api.CreateRasterInfoFromRaster(src, &info, 0) ||
        api.CreateRaster(&dst, outPath.c_str(), u"GTiff", info, 2, 0) ||
        api.OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false) ||
        api.OpenBlockWriter(dst, &writer, 0, false))
    {
        std::fprintf(stderr, "layer set-up failed\n");
        return -1;
    }
    RasterInfo* ri = nullptr;
    api.GetRasterInfo(info, &ri);
    // The step comes from the raster's info, not from kBlock, so this loop follows whatever block
    // size the layer reports.
    int64_t bw = ri->blockWidth, bh = ri->blockHeight;
    for (int64_t r = 0; r < kSize; r += bh)
        for (int64_t c = 0; c < kSize; c += bw)
        {
            void* data = nullptr;
            uint8_t* valid = nullptr;
            // A failed read skips the write. Either failure is only reported, and the loop goes on
            // to the next block.
            if (api.ReadBlock(reader, 0, c, r, bw, bh, &data, &valid, 51) ||
                api.WriteBlock(writer, 0, c, r, bw, bh, data, valid, 51))
                std::fprintf(stderr, "layer block failed\n");
            // Both buffers come from ReadBlock and are given back on each pass, also after a
            // failure; the whole raster is 256 MiB of cell values.
            api.FreeBuffer(data);
            api.FreeBuffer(valid);
        }
    // Reader and writer go before the rasters they were opened on, all inside the measured time.
    api.ReleaseBlockAccessor(reader);
    api.ReleaseBlockAccessor(writer);
    api.CloseRaster(dst, RasterCloseFlags::kDefault, 0);
    api.CloseRaster(src, RasterCloseFlags::kInput, 0);
    api.ReleaseInfo(info);
    return Seconds(start);
}

} // namespace

int main()
{
    // Must precede any driver lookup, since GetDriverByName finds only registered drivers.
    GDALAllRegister();
    // Memory-backed files where there are: the disk's write-back would swamp the comparison.
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    // The process id keeps simultaneous runs out of each other's files.
    auto dir = base / ("kx_rasterops_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string in = (dir / "in.tif").string(), outGdal = (dir / "gdal.tif").string(),
                outLayer = (dir / "layer.tif").string();
    MakeInput(in);
    std::shared_ptr<IRasterOpsFactory> factory;
    CreateRasterOPSABSFactory(&factory);
    auto api = factory->CreateRasterOps();
    // Larger than any real time, so the first round always replaces it.
    double gdal = 1e30, layer = 1e30;
    for (int round = 0; round < 5; ++round)
    {
        // Each round creates its outputs afresh instead of overwriting the previous ones.
        std::filesystem::remove(outGdal);
        std::filesystem::remove(outLayer);
        if (round % 2) // alternate which side goes first
        {
            gdal = std::min(gdal, CopyWithGdal(in, outGdal));
            layer = std::min(layer, CopyWithLayer(*api, in, outLayer));
        }
        else
        {
            layer = std::min(layer, CopyWithLayer(*api, in, outLayer));
            gdal = std::min(gdal, CopyWithGdal(in, outGdal));
        }
    }
    std::printf("host raster layer, %dx%d Float32 block copy (%dx%d blocks, best of 5)\n", kSize, kSize,
                kBlock, kBlock);
    std::printf("  layer ReadBlock/WriteBlock: %.3f s\n  GDAL RasterIO:              %.3f s\n", layer, gdal);
    // Below 1 the layer was faster; 0.55 s against 0.50 s gives 1.100. The target is only printed
    // and does not affect the exit code.
    std::printf("  ratio layer / GDAL: %.3f (target <= 1.10)\n", layer / gdal);
    std::filesystem::remove_all(dir);
    return 0;
}
