// Rasters made with GDAL for the host-layer tests, and the GDAL tools to compare against.
#pragma once

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"

#include "host/rasterops/IRasterOps.h"

namespace KXTest
{

// Widens each byte to one UTF-16 unit without decoding it, so it suits ASCII paths; a two-byte
// UTF-8 letter would come out as two units.
inline std::u16string U16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A scratch folder removed with the test.
class ScratchDir
{
public:
    ScratchDir()
    {
        // The process id keeps test programs running side by side apart, and the counter keeps
        // several folders within one program apart.
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("kx_rasterops_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Gives bare file names from the top level only, in whatever order the file system lists them.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path path_;
};

// Whether files the host stages an output under stay in the folder: none may, whatever the
// outcome.
inline bool HasStagingLeftovers(const ScratchDir& dir)
{
    // The marker may stand anywhere in the name, so a suffix added after it is still caught.
    for (const std::string& name : dir.Names())
        if (name.find(".kxstage") != std::string::npos || name.find(".kxfill") != std::string::npos ||
            name.find(".kxtmp") != std::string::npos)
            return true;
    return false;
}

struct RasterSpec
{
    int width = 100, height = 80, bands = 1;
    GDALDataType type = GDT_Float32;
    // GDAL's order: left edge, cell width, row skew, top edge, column skew, cell height. The
    // height is negative because rows run downwards, so the default raster spans x 1000 to 2000
    // and y 5000 to 4200.
    double gt[6] = {1000.0, 10.0, 0.0, 5000.0, 0.0, -10.0};
    bool hasNodata = false;
    double nodata = 0;
    std::vector<std::string> options; // creation options
    std::function<double(int band, int x, int line)> value = [](int b, int x, int y)
    { return b * 1000 + y * 3 + x * 0.5; };
    std::function<void(GDALDataset*)> finish; // colour tables, interpretations ...
};

// A failed ASSERT returns from this function only, and the calling test goes on.
inline void MakeRaster(const std::string& path, const RasterSpec& s)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::vector<const char*> opts;
    for (auto& o : s.options)
        opts.push_back(o.c_str());
    // GDAL finds the end of an option list by its null pointer. The other pointers borrow from
    // s.options, which outlives the call to Create.
    opts.push_back(nullptr);
    GDALDataset* ds =
        drv->Create(path.c_str(), s.width, s.height, s.bands, s.type, const_cast<char**>(opts.data()));
    ASSERT_NE(ds, nullptr);
    ds->SetGeoTransform(const_cast<double*>(s.gt));
    std::vector<double> line(s.width);
    for (int b = 1; b <= s.bands; ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        if (s.hasNodata)
            band->SetNoDataValue(s.nodata);
        for (int y = 0; y < s.height; ++y)
        {
            for (int x = 0; x < s.width; ++x)
                line[x] = s.value(b - 1, x, y);
            // Rows are handed over as doubles and GDAL converts them to the band's type, so
            // integer bands round and clamp: 1008 becomes 255 in a Byte band.
            ASSERT_EQ(band->RasterIO(GF_Write, 0, y, s.width, 1, line.data(), s.width, 1, GDT_Float64, 0, 0,
                                     nullptr),
                      CE_None);
        }
    }
    if (s.finish)
        s.finish(ds);
    // Closing flushes the file, so whatever opens the path next finds it complete.
    GDALClose(ds);
}

// Standard output of a command, its errors dropped.
inline std::string RunCommand(const std::string& command)
{
    return KXTestSupport::CommandOutput(command + " 2>/dev/null");
}

// Checksums of every band as gdalinfo reports them.
inline std::vector<int> Checksums(const std::string& path)
{
    std::string out = RunCommand("gdalinfo -checksum '" + path + "'");
    std::vector<int> sums;
    // The 9 is the length of "Checksum=", and stoi stops at the first character after the digits.
    // Output without a match gives an empty list.
    for (size_t pos = 0; (pos = out.find("Checksum=", pos)) != std::string::npos; pos += 9)
        sums.push_back(std::stoi(out.substr(pos + 9)));
    return sums;
}

struct Ops
{
    // Declared before api, so it is released after it.
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    Ops()
    {
        // A constructor cannot hold a fatal ASSERT, so failure is only recorded here.
        EXPECT_TRUE(CreateRasterOPSABSFactory(&factory));
        api = factory->CreateRasterOps();
    }
    IRasterOps* operator->() const { return api.get(); }
};

} // namespace KXTest
