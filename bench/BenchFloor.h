// The codec floor of a raster output: GDAL writing the same finished values from memory into the
// same tiles with the same codec on the same threads. No program that writes that output can be
// faster; a run within a small factor of it spends its time where any writer must.
#pragma once

#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace KXBench
{

// gdal_translate creation options that give `path`'s form: its tiles, its codec at its level (the
// host keeps the level it wrote with in its own metadata, "LEVEL" in the "KX" domain; the driver's
// default when absent), compressed on `threads` threads. Empty when the file cannot be read.
inline std::vector<std::string> OutputForm(const std::string& path, uint32_t threads)
{
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds || ds->GetRasterCount() < 1)
    {
        if (ds)
            GDALClose(ds);
        return {};
    }
    int bw = 0, bh = 0;
    ds->GetRasterBand(1)->GetBlockSize(&bw, &bh);
    std::vector<std::string> o = {"-co", "TILED=YES",
                                  "-co", "BLOCKXSIZE=" + std::to_string(bw),
                                  "-co", "BLOCKYSIZE=" + std::to_string(bh)};
    const char* compression = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    const std::string codec = compression ? compression : "NONE";
    o.insert(o.end(), {"-co", "COMPRESS=" + codec});
    if (const char* predictor = ds->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE"))
        o.insert(o.end(), {"-co", std::string("PREDICTOR=") + predictor});
    const char* level = ds->GetMetadataItem("LEVEL", "KX");
    if (level && codec == "DEFLATE")
        o.insert(o.end(), {"-co", std::string("ZLEVEL=") + level});
    if (level && codec == "ZSTD")
        o.insert(o.end(), {"-co", std::string("ZSTD_LEVEL=") + level});
    if (codec != "NONE")
        o.insert(o.end(), {"-co", "NUM_THREADS=" + std::to_string(threads)});
    GDALClose(ds);
    return o;
}

// The floor of the output `finished`: its values are first copied into an uncompressed GeoTIFF of
// the same tiles in `folder` (so that reading them costs no codec, and they are in the page cache),
// then gdal_translate writes them into `form` with GDAL_NUM_THREADS set to `threads`: the fastest
// of Repeats() runs. A mask of the output travels with its values, inside the file as ours.
// The values of `finished` copied into an uncompressed GeoTIFF of the same tiles at `values` (a
// mask inside the file, as the host writes it); false when the copy fails.
inline bool PrepareCodecFloor(const std::string& finished, const std::vector<std::string>& form,
                              const std::string& values)
{
    std::filesystem::remove(values);
    std::vector<std::string> copy = {
        "/usr/bin/gdal_translate", "-q", "-co", "TILED=YES", "-co", "COMPRESS=NONE"};
    for (size_t i = 0; i + 1 < form.size(); i += 2)
        if (form[i + 1].rfind("BLOCK", 0) == 0)
            copy.insert(copy.end(), {form[i], form[i + 1]});
    copy.insert(copy.end(), {finished, values});
    return RunChild(copy, {"GDAL_TIFF_INTERNAL_MASK=YES"}).status == 0 && !form.empty();
}

// One run of the floor: gdal_translate writing the prepared `values` into `form` at `out` with
// GDAL_NUM_THREADS set to `threads`.
inline ChildRun CodecFloorRun(const std::string& values, const std::vector<std::string>& form,
                              uint32_t threads, const std::string& out)
{
    std::filesystem::remove(out);
    std::vector<std::string> args = {"/usr/bin/gdal_translate", "-q"};
    args.insert(args.end(), form.begin(), form.end());
    args.insert(args.end(), {values, out});
    ChildRun run =
        RunChild(args, {"GDAL_NUM_THREADS=" + std::to_string(threads), "GDAL_TIFF_INTERNAL_MASK=YES"});
    std::filesystem::remove(out);
    return run;
}

inline ChildRun CodecFloor(const std::string& finished, const std::vector<std::string>& form,
                           uint32_t threads, const std::filesystem::path& folder)
{
    const std::string values = (folder / "floor_values.tif").string(),
                      out = (folder / "floor_out.tif").string();
    if (!PrepareCodecFloor(finished, form, values))
    {
        std::filesystem::remove(values);
        ChildRun failed;
        failed.status = -1;
        return failed;
    }
    ChildRun best = BestRun([&] { return CodecFloorRun(values, form, threads, out); });
    std::filesystem::remove(values);
    return best;
}

// Ours and the floor run in turn, Repeats() times: the fastest floor run, the least ratio of a
// run of ours to the floor run next to it, and the median of those ratios. A machine whose speed
// drifts between two series of runs moves a ratio of best times; a pair of runs next to each
// other sees the same machine. Ratios are negative when a run fails.
struct PairedRatio
{
    ChildRun floor;
    double best = -1, median = -1;
};
inline PairedRatio PairWithCodecFloor(const std::function<ChildRun()>& ours, const std::string& finished,
                                      uint32_t threads, const std::filesystem::path& folder)
{
    PairedRatio result;
    result.floor.status = -1;
    const std::vector<std::string> form = OutputForm(finished, threads);
    const std::string values = (folder / "floor_values.tif").string(),
                      out = (folder / "floor_out.tif").string();
    if (!PrepareCodecFloor(finished, form, values))
    {
        std::filesystem::remove(values);
        return result;
    }
    std::vector<double> ratios;
    for (int i = 0; i < Repeats(); ++i)
    {
        const ChildRun a = ours();
        const ChildRun b = CodecFloorRun(values, form, threads, out);
        if (ratios.empty() || b.seconds < result.floor.seconds)
            result.floor = b;
        if (a.status != 0 || b.status != 0 || !(b.seconds > 0))
        {
            ratios.clear();
            break;
        }
        ratios.push_back(a.seconds / b.seconds);
    }
    std::filesystem::remove(values);
    if (ratios.empty())
        return result;
    std::sort(ratios.begin(), ratios.end());
    result.best = ratios.front();
    result.median = ratios[ratios.size() / 2];
    return result;
}

// The read floor of an input: GDAL decoding every tile of `path`'s first band into memory on
// `threads` threads (each with a dataset of its own, taking the next tile as it finishes one), the
// fastest of Repeats() runs. Work that a run of an operation does on top of its output's codec
// floor, and that no operation reading the same input avoids. Negative when the file cannot be read.
inline double ReadFloor(const std::string& path, uint32_t threads)
{
    GDALAllRegister();
    GDALDataset* probe = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!probe || probe->GetRasterCount() < 1)
    {
        if (probe)
            GDALClose(probe);
        return -1;
    }
    int bw = 0, bh = 0;
    GDALRasterBand* band = probe->GetRasterBand(1);
    band->GetBlockSize(&bw, &bh);
    const int across = (band->GetXSize() + bw - 1) / bw, down = (band->GetYSize() + bh - 1) / bh;
    const size_t blockBytes =
        size_t(bw) * size_t(bh) * size_t(GDALGetDataTypeSizeBytes(band->GetRasterDataType()));
    GDALClose(probe);
    std::atomic<bool> failed{false};
    const double seconds = BestSeconds(
        [&]
        {
            std::atomic<int> next{0};
            std::vector<std::thread> workers;
            for (uint32_t t = 0; t < std::max<uint32_t>(1, threads); ++t)
                workers.emplace_back(
                    [&]
                    {
                        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
                        if (!ds)
                        {
                            failed = true;
                            return;
                        }
                        std::vector<uint8_t> block(blockBytes);
                        for (int b = next++; b < across * down; b = next++)
                            if (ds->GetRasterBand(1)->ReadBlock(b % across, b / across, block.data()) !=
                                CE_None)
                                failed = true;
                        GDALClose(ds);
                    });
            for (std::thread& w : workers)
                w.join();
        });
    return failed ? -1 : seconds;
}

// Whether the case `name` is one to run: KX_BENCH_ONLY, when set, is a part of the names to run
// ("majority", "3x3 m").
inline bool Selected(const std::string& name)
{
    const char* only = std::getenv("KX_BENCH_ONLY");
    return !only || !*only || name.find(only) != std::string::npos;
}

} // namespace KXBench
