// Damaged GeoTIFFs for the tests that a failed read is reported as the read it is: a copy whose
// compressed tiles are overwritten with bytes no decoder takes (it opens, its cells do not read).
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace KXTestSupport
{

// Writes `out`: a copy of `in` whose tiles (every tile of every band) are overwritten with bytes
// that no decoder takes, so that it opens as `in` does and no cell of it reads. A compressed
// tiled GeoTIFF is copied byte for byte (its own metadata kept); any other raster is first
// written as DEFLATE tiles of 16 x 16. False when something could not be done.
inline bool WriteUnreadableCopy(const std::string& in, const std::string& out)
{
    GDALAllRegister();
    GDALDataset* source = static_cast<GDALDataset*>(GDALOpen(in.c_str(), GA_ReadOnly));
    if (!source)
        return false;
    const char* compression = source->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    int bx = 0, by = 0;
    source->GetRasterBand(1)->GetBlockSize(&bx, &by);
    const bool compressedTiles = compression && !EQUAL(compression, "NONE") &&
                                 bx < source->GetRasterXSize() &&
                                 EQUAL(source->GetDriver()->GetDescription(), "GTiff");
    if (compressedTiles)
    {
        GDALClose(source);
        std::error_code error;
        std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    else
    {
        char** options = nullptr;
        for (const char* o : {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"})
            options = CSLAddString(options, o);
        GDALDataset* copy = GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
            out.c_str(), source, FALSE, options, nullptr, nullptr);
        CSLDestroy(options);
        GDALClose(source);
        if (!copy)
            return false;
        GDALClose(copy);
    }
    // Where each tile lies in the file, as the GeoTIFF driver reports it.
    GDALDataset* copy = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
    if (!copy)
        return false;
    std::vector<std::pair<uint64_t, uint64_t>> tiles;
    for (int b = 1; b <= copy->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = copy->GetRasterBand(b);
        band->GetBlockSize(&bx, &by);
        for (int y = 0; y < (copy->GetRasterYSize() + by - 1) / by; ++y)
            for (int x = 0; x < (copy->GetRasterXSize() + bx - 1) / bx; ++x)
            {
                const std::string suffix = std::to_string(x) + "_" + std::to_string(y);
                const char* offset = band->GetMetadataItem(("BLOCK_OFFSET_" + suffix).c_str(), "TIFF");
                const char* size = band->GetMetadataItem(("BLOCK_SIZE_" + suffix).c_str(), "TIFF");
                if (offset && size && std::stoull(size) > 0)
                    tiles.emplace_back(std::stoull(offset), std::stoull(size));
            }
    }
    GDALClose(copy);
    if (tiles.empty())
        return false;
    std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, size] : tiles)
    {
        file.seekp(static_cast<std::streamoff>(offset));
        const std::string junk(static_cast<size_t>(size), '\xff');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    return static_cast<bool>(file);
}

} // namespace KXTestSupport
