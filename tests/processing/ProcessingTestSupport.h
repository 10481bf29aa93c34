// Rasters made with GDAL for the processing tests, and whole-raster reads for comparisons with
// the GDAL command-line tools.
#pragma once

#include <gdal_priv.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"

namespace ptest
{

// Makes repeatable test rasters with GDAL, reads rasters back into plain vectors, and supplies the
// scratch folders, shell calls and file helpers used around them. A kind and a grid fix every cell
// MakeRaster writes, so equal arguments give equal cells. ReadRaster turns each cell type into
// double plus a 0/1 validity, which lets rasters of different formats be compared directly.
// Failure shows differently by helper: MakeRaster aborts when cells cannot be written, ReadRaster
// answers false, and RunCommand hands back the exit status.
enum class Kind
{
    Float32Nodata,
    Int16,
    PaletteByte,
    Rgb,
};

inline const char* KindName(Kind k)
{
    switch (k)
    {
    case Kind::Float32Nodata:
        return "Float32Nodata";
    case Kind::Int16:
        return "Int16";
    case Kind::PaletteByte:
        return "PaletteByte";
    case Kind::Rgb:
        return "Rgb";
    }
    return "?";
}

// Position and size in the units of EPSG:32633, which MakeRaster assigns. The defaults span x 1000
// to 4000 (300 x 10) and y 9000 down to 7000 (200 x 10).
struct Grid
{
    double originX = 1000; // west edge
    double topY = 9000;    // north edge
    double cellSize = 10;
    int columns = 300;
    int rows = 200;
};

// A grid of 60 x 40 cells, for runs that need a raster but not a large one.
inline Grid SmallGrid()
{
    Grid g;
    g.columns = 60;
    g.rows = 40;
    return g;
}

// A deterministic raster of the kind, north-up, tiled 64 x 64 so that several tiles cross.
inline void MakeRaster(const std::string& path, Kind kind, const Grid& g)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    // CSLSetNameValue may move the list, so its result must be assigned back each time. The
    // default 300 x 200 grid gives 5 x 4 tiles; SmallGrid fits in one.
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "64");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "64");
    GDALDataType type = GDT_Float32;
    int bands = 1;
    if (kind == Kind::Int16)
        type = GDT_Int16;
    if (kind == Kind::PaletteByte || kind == Kind::Rgb)
        type = GDT_Byte;
    if (kind == Kind::Rgb)
    {
        bands = 3;
        opts = CSLSetNameValue(opts, "PHOTOMETRIC", "RGB");
    }
    GDALDataset* ds = drv->Create(path.c_str(), g.columns, g.rows, bands, type, opts);
    CSLDestroy(opts);
    // GDAL's order is west edge, cell width, 0, north edge, 0, cell height; the negative height
    // makes row 0 the northernmost.
    double gt[6] = {g.originX, g.cellSize, 0, g.topY, 0, -g.cellSize};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<double> v(static_cast<size_t>(g.columns) * g.rows);
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c)
            {
                double x = 0;
                switch (kind)
                {
                case Kind::Float32Nodata:
                    x = 100.0 + 50.0 * std::sin(c * 0.05) * std::cos(r * 0.07) + 0.25 * c;
                    // As 7 and 41 share no factor, every run of 41 columns holds one empty cell,
                    // shifting by row: columns 0, 41, 82 in row 0, but 23, 64 in row 1.
                    if ((c * 7 + r * 3) % 41 == 0)
                        x = -9999;
                    break;
                case Kind::Int16:
                    // Spans -2000 to 1999. No nodata value is set for this kind, so negative cells
                    // are ordinary values.
                    x = static_cast<int>((c * 37 + r * 101) % 4000) - 2000;
                    break;
                case Kind::PaletteByte:
                    // Blocks of 7 x 5 cells holding 0 to 5, which must stay within the six colours
                    // below: column 20, row 12 gives 2 + 2 = 4, yellow.
                    x = ((c / 7) + (r / 5)) % 6;
                    break;
                case Kind::Rgb:
                    // The weights differ by band (2c + 3r, 3c + 2r, 4c + r), so swapped bands show
                    // up in a comparison.
                    x = (c * (b + 1) + r * (4 - b)) % 256;
                    break;
                }
                v[static_cast<size_t>(r) * g.columns + c] = x;
            }
        GDALRasterBand* band = ds->GetRasterBand(b);
        // GDAL converts the doubles to the band's own type here. The function returns nothing, so
        // a failed write ends the program rather than leaving a bad raster to a test.
        if (band->RasterIO(GF_Write, 0, 0, g.columns, g.rows, v.data(), g.columns, g.rows, GDT_Float64, 0,
                           0) != CE_None)
            std::abort();
        if (kind == Kind::Float32Nodata)
            band->SetNoDataValue(-9999);
        if (kind == Kind::PaletteByte)
        {
            GDALColorTable ct;
            const GDALColorEntry colours[6] = {{0, 0, 0, 255},   {255, 0, 0, 255},   {0, 255, 0, 255},
                                               {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
            for (int i = 0; i < 6; ++i)
                ct.SetColorEntry(i, &colours[i]);
            band->SetColorTable(&ct);
            band->SetColorInterpretation(GCI_PaletteIndex);
        }
    }
    // Closing flushes what GDAL still caches; the file is not complete for other readers before
    // this.
    GDALClose(ds);
}

// Cells are indexed [band - 1][row * columns + column]. ReadRaster appends to the band vectors, so
// give it a fresh object for each raster.
struct RasterData
{
    int columns = 0, rows = 0;
    double gt[6] = {};
    std::vector<std::vector<double>> values; // per band, north-up
    std::vector<std::vector<uint8_t>> valid; // per band: 1 where the cell has a value
    std::vector<int> colourCount;            // colour-table entries per band (0 = none)
    std::vector<GDALDataType> types;
};

// False when the raster does not open or a band cannot be read; in the latter case `out` already
// holds the size and any earlier bands.
inline bool ReadRaster(const std::string& path, RasterData& out)
{
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return false;
    out.columns = ds->GetRasterXSize();
    out.rows = ds->GetRasterYSize();
    ds->GetGeoTransform(out.gt);
    const size_t n = static_cast<size_t>(out.columns) * out.rows;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        std::vector<double> v(n);
        std::vector<uint8_t> m(n);
        if (band->RasterIO(GF_Read, 0, 0, out.columns, out.rows, v.data(), out.columns, out.rows, GDT_Float64,
                           0, 0) != CE_None ||
            band->GetMaskBand()->RasterIO(GF_Read, 0, 0, out.columns, out.rows, m.data(), out.columns,
                                          out.rows, GDT_Byte, 0, 0) != CE_None)
        {
            GDALClose(ds);
            return false;
        }
        // GDAL masks mark valid cells with 255, and alpha may lie between; folding all non-zero
        // values to 1 lets callers count ones.
        for (auto& x : m)
            x = x ? 1 : 0;
        out.values.push_back(std::move(v));
        out.valid.push_back(std::move(m));
        out.colourCount.push_back(band->GetColorTable() ? band->GetColorTable()->GetColorEntryCount() : 0);
        out.types.push_back(band->GetRasterDataType());
    }
    GDALClose(ds);
    return true;
}

// Owns a unique folder and deletes it with its contents at the end of scope. A copy would delete
// the same folder, so keep one object per folder.
struct TempDir
{
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/kxproc_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The redirection is appended to the text, so in a list such as "a; b" it silences only b. Gives
// -1 when the shell did not exit normally.
inline int RunCommand(const std::string& cmd)
{
    const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Standard output of a shell command (its errors discarded).
inline std::string CaptureOutput(const std::string& command)
{
    return KXTestSupport::CommandOutput(command + " 2>/dev/null");
}

// Widens byte by byte without decoding UTF-8, so it is right only for ASCII text.
inline std::u16string U(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any older content. The temporary stream closes at the end of the statement, so the next
// reader sees the bytes.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names of a folder's entries, hidden names included.
inline std::set<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Every entry of a folder with the bytes of its files, hidden names included.
inline std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// A TAB table at `tabPath` made by ogr2ogr from GeoJSON features (the text of a feature
// collection's list) in EPSG:32633; false when it was not made.
inline bool MakeTableOfFeatures(const std::string& tabPath, const std::string& features)
{
    const std::string json = tabPath + ".geojson";
    std::ofstream(json) << R"({"type":"FeatureCollection","features":[)" + features + "]}";
    // The quotes admit spaces in the path, but a single quote in it would end the argument early.
    const bool made = RunCommand("ogr2ogr -a_srs EPSG:32633 '" + tabPath + "' '" + json + "'") == 0;
    std::filesystem::remove(json);
    return made;
}

} // namespace ptest
