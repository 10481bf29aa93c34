// Outputs of copy formats written in place. A continuous field whose empty cells hold one nodata
// value needs nothing of the staging GeoTIFF (no mask, no mark to settle at close): where the
// format's driver creates rasters and a trial shows that its files keep what the host writes, the
// output is created in the driver's own format at once, in a private folder beside the output
// under the output's own name, and the cells go straight into it. Writing a staging file, copying
// it and reading both back cost several times what the format's own writing costs.
//
// The close looks at the finished file: every band must declare the nodata value and GDAL's mask
// must be that value's, so that GDAL reads empty exactly the cells that hold it. Where it does not,
// the cells are staged as a GeoTIFF from the file and the output goes the copy's way, whose plans
// handle writers that read cells otherwise.
#include <cpl_minixml.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/HostInternal.h"
#include "vort/file/OutputFiles.h"

namespace KXHost
{
namespace
{

// The host's own metadata domain (a trial item travels in it as the output's title does).
constexpr const char* kHostDomain = "KX";

std::atomic<int> g_rejectedReadings{0};

// Values of a type that a trial writes: both ends of its range and their neighbours, the values
// writers are known to take for empty cells or to treat apart (0, small numbers, the usual nodata
// values, the largest reals and infinities), and values spread over the range.
template <class T> std::vector<T> TrialValues()
{
    std::vector<T> v;
    const T lowest = std::numeric_limits<T>::lowest(), highest = std::numeric_limits<T>::max();
    if constexpr (std::is_integral_v<T>)
    {
        for (T k = 0; k < 9; ++k)
        {
            v.push_back(T(lowest + k));
            v.push_back(T(highest - k));
        }
        for (const double d : {0.0, 1.0, 2.0, -1.0, -2.0, 100.0, 255.0, 256.0, -9999.0, 9999.0, 32767.0,
                               -32767.0, -32768.0, 65535.0, -99999.0, 2147483647.0})
            if (d >= double(lowest) && d <= double(highest))
                v.push_back(T(d));
        // Spread over the range.
        uint64_t state = 0x9e3779b97f4a7c15ull;
        for (int k = 0; k < 40; ++k)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            v.push_back(T(state >> (64 - 8 * sizeof(T))));
        }
    }
    else
    {
        T low = lowest, high = highest;
        for (int k = 0; k < 9; ++k)
        {
            v.push_back(low);
            v.push_back(high);
            low = std::nextafter(low, T(0));
            high = std::nextafter(high, T(0));
        }
        for (const T t : {T(0), T(-0.0), T(1), T(-1), T(0.5), T(0.1), T(-9999), T(9999.5), T(1e-30), T(1e30),
                          T(-32768), T(65535), T(-99999), std::numeric_limits<T>::min(),
                          -std::numeric_limits<T>::min(), std::numeric_limits<T>::denorm_min(),
                          std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity()})
            v.push_back(t);
        // Finite values of every size and both signs.
        uint64_t state = 0x9e3779b97f4a7c15ull;
        for (int k = 0; k < 40; ++k)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            T t;
            if constexpr (sizeof(T) == 4)
            {
                const uint32_t bits = uint32_t(state >> 32);
                std::memcpy(&t, &bits, 4);
            }
            else
                std::memcpy(&t, &state, 8);
            if (std::isfinite(t))
                v.push_back(t);
        }
    }
    return v;
}

// The trial's values of a type as stored, or nothing for a type the host does not write in place.
std::vector<uint8_t> TrialCells(GDALDataType type)
{
    const auto bytes = [](const auto& values)
    {
        std::vector<uint8_t> out(values.size() * sizeof(values[0]));
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    switch (type)
    {
    case GDT_Byte:
        return bytes(TrialValues<uint8_t>());
    case GDT_UInt16:
        return bytes(TrialValues<uint16_t>());
    case GDT_Int16:
        return bytes(TrialValues<int16_t>());
    case GDT_UInt32:
        return bytes(TrialValues<uint32_t>());
    case GDT_Int32:
        return bytes(TrialValues<int32_t>());
    case GDT_Float32:
        return bytes(TrialValues<float>());
    case GDT_Float64:
        return bytes(TrialValues<double>());
    default:
        return {};
    }
}

// A raster of the trial's size in the driver's format, copied from memory with the host's
// metadata: whether the copy keeps that metadata (read back with GDAL's side files), which a file
// written in place must then keep too.
bool CopyKeepsHostMetadata(GDALDriver* driver, GDALDataType type, int bands, int W, int H, char** options,
                           const std::string& folder, const std::string& name)
{
    const double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    GDALDataset* cells = CreateTrialRaster(W, H, bands, type, gt);
    if (!cells)
        return false;
    cells->SetMetadataItem("TRIAL", "1", kHostDomain);
    const std::string path = folder + "/copy_" + name;
    bool kept = false;
    if (GDALDataset* copy = driver->CreateCopy(path.c_str(), cells, FALSE, options, nullptr, nullptr))
        GDALClose(copy);
    if (GDALDataset* back =
            GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr))
    {
        const char* item = back->GetMetadataItem("TRIAL", kHostDomain);
        kept = item && std::strcmp(item, "1") == 0;
        GDALClose(back);
    }
    GDALClose(cells);
    return kept;
}

// Whether the mask of rows y0 .. y0 + rows - 1 of a band reads every cell empty (a read that fails
// does not).
bool NeverWrittenReadEmpty(GDALRasterBand* band, int y0, int rows)
{
    GdalErrorScope errors;
    const int W = band->GetXSize();
    std::vector<uint8_t> mask(std::size_t(W) * std::size_t(rows));
    return band->GetMaskBand()->RasterIO(GF_Read, 0, y0, W, rows, mask.data(), W, rows, GDT_Byte, 0, 0,
                                         nullptr) == CE_None &&
           !errors.HadFailure() && std::all_of(mask.begin(), mask.end(), [](uint8_t m) { return m == 0; });
}

// A raster written in place as the host writes an output (its system and grid, the host's
// metadata, every band's nodata value, with `fill` every cell first set to it, rows in two
// windows, a read back before the close, the statistics items the close stores), then read from
// the file alone: the cells as written, the empty and the never written cells empty, every other
// cell valid, the nodata value, grid and system kept, the host's metadata kept where a copy keeps
// it, and no file outside its own. Every value the trial writes is one a valid cell may hold; those
// GDAL reads as the nodata value are moved off it first, as the writes move them. The rows never
// written span whole blocks of formats whose blocks are 64 rows or fewer. `unwrittenValid` tells
// whether cells never written read as values while all else held.
bool Trial(GDALDriver* driver, GDALDataType type, int bands, double nodata, char** options,
           const std::string& outputPath, bool fill, bool& unwrittenValid)
{
    unwrittenValid = false;
    const std::vector<uint8_t> values = TrialCells(type);
    const int cellBytes = GDALGetDataTypeSizeBytes(type);
    if (values.empty() || bands < 1)
        return false;
    std::string folder;
    if (!VORT::File::CreateTemporaryFolderBeside(outputPath, folder))
        return false;
    const std::string name = std::filesystem::path(outputPath).filename().string();
    const std::string path = folder + "/" + name;
    constexpr int W = 96, H = 80, Written = 30; // GDAL rows Written .. H - 1 are never written
    const std::size_t count = values.size() / std::size_t(cellBytes), n = std::size_t(W) * Written;
    uint8_t mark[16] = {};
    GDALCopyWords(&nodata, GDT_Float64, 0, mark, type, 0, 1);
    std::vector<std::vector<uint8_t>> cells(static_cast<std::size_t>(bands)),
        valid(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b)
    {
        std::vector<uint8_t>& c = cells[std::size_t(b)];
        std::vector<uint8_t>& v = valid[std::size_t(b)];
        c.resize(n * std::size_t(cellBytes));
        v.assign(n, 1);
        for (std::size_t i = 0; i < n; ++i)
        {
            v[i] = (i + std::size_t(b)) % 11 == 0 ? 0 : 1;
            std::memcpy(c.data() + i * std::size_t(cellBytes),
                        v[i]
                            ? values.data() + ((i * 7 + std::size_t(b) * 13) % count) * std::size_t(cellBytes)
                            : mark,
                        std::size_t(cellBytes));
        }
        Types::MoveOffNodata(c.data(), type, v.data(), int64_t(n), mark, true);
    }
    const double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    bool ok = false;
    {
        GdalErrorScope errors;
        GDALDataset* ds = driver->Create(path.c_str(), W, H, bands, type, options);
        ok = ds != nullptr;
        if (ds)
        {
            ok = ds->SetGeoTransform(const_cast<double*>(gt)) == CE_None &&
                 ds->SetSpatialRef(&srs) == CE_None &&
                 ds->SetMetadataItem("TRIAL", "1", kHostDomain) == CE_None;
            for (int b = 1; ok && b <= bands; ++b)
                ok = Types::SetNodata(ds->GetRasterBand(b), nodata) == CE_None &&
                     ds->GetRasterBand(b)->SetMetadataItem("TRIAL", "1", kHostDomain) == CE_None &&
                     (ds->GetRasterBand(b)->SetDescription("Band"), true);
            if (ok && fill)
                ok = FillWithNodata(ds, nodata);
            const int half = W / 2 + 3;
            std::vector<uint8_t> part(n * std::size_t(cellBytes)), back(part.size()), mask(n);
            for (int b = 1; ok && b <= bands; ++b)
            {
                GDALRasterBand* band = ds->GetRasterBand(b);
                const uint8_t* c = cells[std::size_t(b - 1)].data();
                for (const auto& [x0, w] :
                     {std::pair<int, int>{0, half}, std::pair<int, int>{half, W - half}})
                {
                    for (int y = 0; y < Written; ++y)
                        std::memcpy(part.data() + std::size_t(y) * w * cellBytes,
                                    c + (std::size_t(y) * W + x0) * cellBytes, std::size_t(w) * cellBytes);
                    ok = ok && band->RasterIO(GF_Write, x0, 0, w, Written, part.data(), w, Written, type, 0,
                                              0, nullptr) == CE_None;
                }
            }
            // Read back while open (a cell writer's flush rereads its tiles): written rows as
            // written, the rows never written empty.
            for (int b = 1; ok && b <= bands; ++b)
            {
                GDALRasterBand* band = ds->GetRasterBand(b);
                constexpr int y0 = Written - 10, rows = 10;
                ok = band->RasterIO(GF_Read, 0, y0, W, rows, back.data(), W, rows, type, 0, 0, nullptr) ==
                         CE_None &&
                     band->GetMaskBand()->RasterIO(GF_Read, 0, y0, W, rows, mask.data(), W, rows, GDT_Byte, 0,
                                                   0, nullptr) == CE_None;
                for (std::size_t at = 0, from = std::size_t(y0) * W; ok && at < std::size_t(W) * rows;
                     ++at, ++from)
                    ok = (mask[at] != 0) == (valid[std::size_t(b - 1)][from] != 0) &&
                         std::memcmp(back.data() + at * cellBytes,
                                     cells[std::size_t(b - 1)].data() + from * cellBytes,
                                     std::size_t(cellBytes)) == 0;
                unwrittenValid = unwrittenValid || !NeverWrittenReadEmpty(band, Written, 10);
                ok = ok && band->SetMetadataItem("STATISTICS_MINIMUM", "1") == CE_None;
            }
            GDALClose(ds);
        }
        ok = ok && !errors.HadFailure();
    }
    // The host's metadata comes back (where the format has no place for it, from GDAL's side
    // file) wherever a copy keeps it.
    if (ok)
    {
        GdalErrorScope errors;
        GDALDataset* back =
            GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        const char* item = back ? back->GetMetadataItem("TRIAL", kHostDomain) : nullptr;
        ok = back && NamesOnlyFilesIn(back, folder) &&
             ((item && std::strcmp(item, "1") == 0) ||
              !CopyKeepsHostMetadata(driver, type, bands, W, H, options, folder, name));
        if (back)
            GDALClose(back);
    }
    // The cells, their validity, the nodata value and the grid from the file alone.
    if (ok)
    {
        GdalErrorScope errors;
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
        GDALDataset* back =
            GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        double got[6] = {};
        ok = back && back->GetRasterXSize() == W && back->GetRasterYSize() == H &&
             back->GetRasterCount() == bands && back->GetGeoTransform(got) == CE_None &&
             std::equal(got, got + 6, gt) && back->GetSpatialRef() && back->GetSpatialRef()->IsSame(&srs);
        std::vector<uint8_t> all(n * cellBytes), mask(n);
        for (int b = 1; ok && b <= bands; ++b)
        {
            GDALRasterBand* band = back->GetRasterBand(b);
            int has = 0;
            const double held = band->GetNoDataValue(&has);
            ok = band->GetRasterDataType() == type && has && SameInType(held, nodata, type) &&
                 band->GetMaskFlags() == GMF_NODATA &&
                 band->RasterIO(GF_Read, 0, 0, W, Written, all.data(), W, Written, type, 0, 0, nullptr) ==
                     CE_None &&
                 band->GetMaskBand()->RasterIO(GF_Read, 0, 0, W, Written, mask.data(), W, Written, GDT_Byte,
                                               0, 0, nullptr) == CE_None;
            for (std::size_t i = 0; ok && i < n; ++i)
                ok = (mask[i] != 0) == (valid[std::size_t(b - 1)][i] != 0) &&
                     std::memcmp(all.data() + i * cellBytes, cells[std::size_t(b - 1)].data() + i * cellBytes,
                                 std::size_t(cellBytes)) == 0;
            unwrittenValid = unwrittenValid || !NeverWrittenReadEmpty(band, Written, H - Written);
        }
        if (back)
            GDALClose(back);
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        ok = ok && !errors.HadFailure();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Cells never written that read as values fail the trial; they alone are worth a second one.
    unwrittenValid = ok && unwrittenValid;
    return ok && !unwrittenValid;
}

// What tells one trial from another: the driver, type, band count, nodata value and options.
std::string TrialKey(const std::string& driver, GDALDataType type, int bands, double nodata, char** options)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &nodata, sizeof bits);
    std::string key =
        driver + '|' + std::to_string(int(type)) + '|' + std::to_string(bands) + '|' + std::to_string(bits);
    for (char** o = options; o && *o; ++o)
        key += std::string("|") + *o;
    return key;
}

// The trial of CopyKeepsCells: W x H cells of every band, values of the type with one cell in 11
// empty (holding the nodata value), copied from memory by the driver and read back from the file
// alone.
bool CopyTrial(GDALDriver* driver, GDALDataType type, int bands, double nodata, char** options,
               const std::string& outputPath, bool finiteOnly)
{
    std::vector<uint8_t> values = TrialCells(type);
    const int cellBytes = GDALGetDataTypeSizeBytes(type);
    if (finiteOnly)
    {
        std::vector<uint8_t> finite;
        for (std::size_t at = 0; at + std::size_t(cellBytes) <= values.size(); at += std::size_t(cellBytes))
        {
            double v = 0;
            GDALCopyWords(values.data() + at, type, 0, &v, GDT_Float64, 0, 1);
            if (std::isfinite(v))
                finite.insert(finite.end(), values.begin() + std::ptrdiff_t(at),
                              values.begin() + std::ptrdiff_t(at) + cellBytes);
        }
        values.swap(finite);
    }
    std::string folder;
    if (values.empty() || bands < 1 || !VORT::File::CreateTemporaryFolderBeside(outputPath, folder))
        return false;
    const std::string path = folder + "/" + std::filesystem::path(outputPath).filename().string();
    constexpr int W = 96, H = 40;
    const std::size_t count = values.size() / std::size_t(cellBytes), n = std::size_t(W) * H;
    uint8_t mark[16] = {};
    GDALCopyWords(&nodata, GDT_Float64, 0, mark, type, 0, 1);
    const double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    std::vector<uint8_t> cells(n * std::size_t(cellBytes)), valid(n), back(cells.size()), mask(n);
    bool ok = false;
    GdalErrorScope errors;
    if (GDALDataset* source = CreateTrialRaster(W, H, bands, type, gt))
    {
        ok = true;
        for (int b = 1; ok && b <= bands; ++b)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                valid[i] = (i + std::size_t(b)) % 11 == 0 ? 0 : 1;
                std::memcpy(cells.data() + i * std::size_t(cellBytes),
                            valid[i] ? values.data() +
                                           ((i * 7 + std::size_t(b) * 13) % count) * std::size_t(cellBytes)
                                     : mark,
                            std::size_t(cellBytes));
            }
            Types::MoveOffNodata(cells.data(), type, valid.data(), int64_t(n), mark, true);
            GDALRasterBand* band = source->GetRasterBand(b);
            ok = Types::SetNodata(band, nodata) == CE_None &&
                 band->RasterIO(GF_Write, 0, 0, W, H, cells.data(), W, H, type, 0, 0, nullptr) == CE_None;
        }
        GDALDataset* copy =
            ok ? driver->CreateCopy(path.c_str(), source, FALSE, options, nullptr, nullptr) : nullptr;
        if (copy)
            GDALClose(copy);
        copy = copy ? OpenWithoutSideFile(path) : nullptr;
        ok = copy && NamesOnlyFilesIn(copy, folder) && DeclaresNodataLike(source, copy);
        for (int b = 1; ok && b <= bands; ++b)
        {
            GDALRasterBand* from = source->GetRasterBand(b);
            GDALRasterBand* to = copy->GetRasterBand(b);
            ok = from->RasterIO(GF_Read, 0, 0, W, H, cells.data(), W, H, type, 0, 0, nullptr) == CE_None &&
                 from->GetMaskBand()->RasterIO(GF_Read, 0, 0, W, H, valid.data(), W, H, GDT_Byte, 0, 0,
                                               nullptr) == CE_None &&
                 to->RasterIO(GF_Read, 0, 0, W, H, back.data(), W, H, type, 0, 0, nullptr) == CE_None &&
                 to->GetMaskBand()->RasterIO(GF_Read, 0, 0, W, H, mask.data(), W, H, GDT_Byte, 0, 0,
                                             nullptr) == CE_None &&
                 std::memcmp(cells.data(), back.data(), cells.size()) == 0;
            for (std::size_t i = 0; ok && i < n; ++i)
                ok = (mask[i] != 0) == (valid[i] != 0);
        }
        if (copy)
            GDALClose(copy);
        GDALClose(source);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ok && !errors.HadFailure();
}

// Whether GDAL reads an output written in place as it was written: each band declares the field's
// nodata value and GDAL's mask of it is that value's, so that GDAL reads empty exactly the cells
// that hold it (as GDAL compares cells with it: the writes put the value into every empty cell and
// move every valid cell off it), and nothing else.
bool ReadsAsWritten(const std::string& path, const RasterField& f)
{
    GDALDataset* ds =
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds)
        return false;
    bool ok = ds->GetRasterXSize() == f.columns && ds->GetRasterYSize() == f.rows &&
              ds->GetRasterCount() == f.bandCount;
    for (int b = 1; ok && b <= ds->GetRasterCount(); ++b)
    {
        int has = 0;
        GDALRasterBand* band = ds->GetRasterBand(b);
        const double held = band->GetNoDataValue(&has);
        ok = has && std::size_t(b - 1) < f.nodata.size() &&
             SameInType(held, f.nodata[std::size_t(b - 1)], band->GetRasterDataType()) &&
             band->GetMaskFlags() == GMF_NODATA;
    }
    GDALClose(ds);
    return ok;
}

// Whether the driver's copy of a raster that carries the host's metadata (its own domain, a band's
// name) leaves GDAL's ".aux.xml" beside the file, as the copy's way of writing an output does for
// formats that keep such metadata nowhere else. Tried once per driver, in a private folder beside
// the output; a failed trial answers yes (the side file is kept).
bool CopyLeavesSideFile(GDALDriver* driver, const std::string& outputPath)
{
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    const std::string key = driver->GetDescription();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = known.find(key); it != known.end())
            return it->second;
    }
    bool leaves = true;
    std::string folder;
    if (VORT::File::CreateTemporaryFolderBeside(outputPath, folder))
    {
        GdalErrorScope quiet;
        const std::string path = folder + "/" + std::filesystem::path(outputPath).filename().string();
        const double gt[6] = {0, 1, 0, 2, 0, -1};
        if (GDALDataset* cells = CreateTrialRaster(2, 2, 1, GDT_Float32, gt))
        {
            cells->SetMetadataItem("Trial", "1", kHostDomain);
            cells->GetRasterBand(1)->SetDescription("Trial");
            cells->GetRasterBand(1)->SetMetadataItem("Trial", "1", kHostDomain);
            GDALDataset* copy = driver->CreateCopy(path.c_str(), cells, FALSE, nullptr, nullptr, nullptr);
            if (copy)
            {
                GDALClose(copy);
                VSIStatBufL st;
                leaves = VSIStatL((path + ".aux.xml").c_str(), &st) == 0;
            }
            GDALClose(cells);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(key, leaves);
    return leaves;
}

// Drops the ".aux.xml" GDAL saved beside an output written in place where the copy's way would
// leave none: it holds the host's own metadata, which the format keeps nowhere and the copy does
// not carry either. Statistics asked for at close are kept in it: the format holds them nowhere
// else. False when the side file cannot be read or removed.
bool DropSideFileTheCopyWouldNotLeave(const std::string& driverName, const std::string& path,
                                      const std::string& outputPath)
{
    const std::string side = path + ".aux.xml";
    VSIStatBufL st;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
    if (VSIStatL(side.c_str(), &st) != 0 || !driver || CopyLeavesSideFile(driver, outputPath))
        return true;
    CPLXMLTreeCloser tree(CPLParseXMLFile(side.c_str()));
    if (!tree)
        return false;
    bool statistics = false;
    const std::function<void(const CPLXMLNode*)> look = [&](const CPLXMLNode* node)
    {
        for (; node && !statistics; node = node->psNext)
        {
            if (node->eType == CXT_Element && EQUAL(node->pszValue, "MDI") &&
                STARTS_WITH_CI(CPLGetXMLValue(node, "key", ""), "STATISTICS_"))
                statistics = true;
            look(node->psChild);
        }
    };
    look(tree.get());
    return statistics || VSIUnlink(side.c_str()) == 0;
}

// The host's metadata of a dataset and of its bands (the default domain and the host's own).
void CopyHostMetadata(GDALDataset* from, GDALDataset* to)
{
    for (const char* domain : {"", kHostDomain})
        to->SetMetadata(from->GetMetadata(domain), domain);
    for (int b = 1; b <= from->GetRasterCount() && b <= to->GetRasterCount(); ++b)
    {
        GDALRasterBand* s = from->GetRasterBand(b);
        GDALRasterBand* d = to->GetRasterBand(b);
        d->SetDescription(s->GetDescription());
        for (const char* domain : {"", kHostDomain})
            d->SetMetadata(s->GetMetadata(domain), domain);
    }
}

// The cells of an output written in place, staged as a GeoTIFF for the copy's way: read through
// a virtual raster that declares the field's nodata value on every band (the file's own reading
// of them is what failed), tiled as the output. 0 or a code.
int StageInPlaceOutput(OpenRaster& raster, const std::string& path)
{
    const RasterField& f = raster.fields[0];
    GDALDataset* file =
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    GDALDriver* virtualDriver = GetGDALDriverManager()->GetDriverByName("VRT");
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* cells = file && virtualDriver
                             ? virtualDriver->CreateCopy("", file, FALSE, nullptr, nullptr, nullptr)
                             : nullptr;
    bool ok = cells && gtiff;
    for (int b = 1; ok && b <= cells->GetRasterCount(); ++b)
        ok = std::size_t(b - 1) < f.nodata.size() &&
             Types::SetNodata(cells->GetRasterBand(b), f.nodata[std::size_t(b - 1)]) == CE_None;
    GDALDataset* staged = nullptr;
    if (ok)
    {
        CPLStringList options;
        options.SetNameValue("TILED", "YES");
        // GeoTIFF tiles are multiples of 16 (the reported tiles may be whole rows of the format).
        const auto tile = [](uint32_t v)
        { return std::to_string(std::clamp((v + 15u) / 16u * 16u, 16u, 4096u)); };
        options.SetNameValue("BLOCKXSIZE", tile(f.tileWidth).c_str());
        options.SetNameValue("BLOCKYSIZE", tile(f.tileHeight).c_str());
        options.SetNameValue("BIGTIFF", "IF_SAFER");
        options.Assign(WriteEveryTile(options.StealList()));
        staged = gtiff->CreateCopy(StagingPath(raster.temporaryPath).c_str(), cells, FALSE, options.List(),
                                   nullptr, nullptr);
        ok = staged != nullptr;
        if (staged)
        {
            CopyHostMetadata(file, staged);
            GDALClose(staged);
        }
    }
    if (cells)
        GDALClose(cells);
    if (file)
        GDALClose(file);
    return ok ? 0 : int(HostResult::CommitFailed);
}

} // namespace

namespace Testing
{
int MisreadInPlaceOutputs(int count)
{
    return g_rejectedReadings.exchange(count);
}
} // namespace Testing

InPlace WritesInPlace(const DriverEntry& entry, GDALDataType type, int bands, double nodata, char** options,
                      const std::string& outputPath)
{
    GDALDriver* driver = entry.write == DriverWrite::CopyAtClose
                             ? GetGDALDriverManager()->GetDriverByName(entry.name.c_str())
                             : nullptr;
    if (!driver || !driver->GetMetadataItem(GDAL_DCAP_CREATE) || LossyByDesign(entry.name) ||
        EQUAL(CSLFetchNameValueDef(options, "COMPRESS", ""), "JPEG") || std::isnan(nodata))
        return InPlace::No;
    // One trial per driver, type, band count, nodata value and creation options for the process.
    const std::string key = TrialKey(entry.name, type, bands, nodata, options);
    static std::mutex mutex;
    static std::map<std::string, InPlace> known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = known.find(key); it != known.end())
            return it->second;
    }
    // A driver that creates its file full of a value of its own (its cells never written read as
    // values) needs the nodata value written into every cell first.
    bool unwrittenValid = false;
    InPlace way = Trial(driver, type, bands, nodata, options, outputPath, false, unwrittenValid)
                      ? InPlace::Yes
                      : InPlace::No;
    if (way == InPlace::No && unwrittenValid &&
        Trial(driver, type, bands, nodata, options, outputPath, true, unwrittenValid))
        way = InPlace::AfterFill;
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(key, way);
    return way;
}

bool CopyKeepsCells(GDALDriver* driver, GDALDataType type, int bands, double nodata, char** options,
                    const std::string& outputPath, bool finiteOnly)
{
    if (!driver || LossyByDesign(driver->GetDescription()) ||
        EQUAL(CSLFetchNameValueDef(options, "COMPRESS", ""), "JPEG") || std::isnan(nodata))
        return false;
    const std::string key =
        TrialKey(driver->GetDescription(), type, bands, nodata, options) + (finiteOnly ? "|finite" : "");
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = known.find(key); it != known.end())
            return it->second;
    }
    const bool keeps = CopyTrial(driver, type, bands, nodata, options, outputPath, finiteOnly);
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(key, keeps);
    return keeps;
}

bool DeclaresNodataLike(GDALDataset* source, GDALDataset* copy)
{
    if (!source || !copy || source->GetRasterXSize() != copy->GetRasterXSize() ||
        source->GetRasterYSize() != copy->GetRasterYSize() ||
        source->GetRasterCount() != copy->GetRasterCount())
        return false;
    for (int b = 1; b <= source->GetRasterCount(); ++b)
    {
        GDALRasterBand* from = source->GetRasterBand(b);
        GDALRasterBand* to = copy->GetRasterBand(b);
        int declared = 0, held = 0;
        const double nodata = from->GetNoDataValue(&declared);
        const double kept = to->GetNoDataValue(&held);
        if (!declared || !held || from->GetMaskFlags() != GMF_NODATA || to->GetMaskFlags() != GMF_NODATA ||
            to->GetRasterDataType() != from->GetRasterDataType() ||
            Types::IsSignedByteBand(to) != Types::IsSignedByteBand(from) ||
            !SameInType(kept, nodata, to->GetRasterDataType()))
            return false;
    }
    return true;
}

bool FillWithNodata(GDALDataset* ds, double nodata)
{
    // Block by block past the block cache: nothing to hold, and nothing read first.
    std::vector<uint8_t> block;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        int bw = 0, bh = 0;
        band->GetBlockSize(&bw, &bh);
        if (bw < 1 || bh < 1)
            return false;
        const GDALDataType type = band->GetRasterDataType();
        const int cellBytes = GDALGetDataTypeSizeBytes(type);
        block.resize(std::size_t(bw) * std::size_t(bh) * std::size_t(cellBytes));
        GDALCopyWords64(&nodata, GDT_Float64, 0, block.data(), type, cellBytes, GPtrDiff_t(bw) * bh);
        const int across = (band->GetXSize() + bw - 1) / bw, down = (band->GetYSize() + bh - 1) / bh;
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                if (band->WriteBlock(x, y, block.data()) != CE_None)
                    return false;
    }
    return true;
}

void TilesOfBlocks(RasterField& f, int blockWidth, int blockHeight)
{
    if (blockWidth < 1 || blockHeight < 1)
        return;
    // About a million cells a tile, as the nominal tiles hold.
    constexpr int64_t kTileCells = int64_t(1) << 20;
    if (int64_t(blockWidth) >= f.columns)
    {
        const int64_t rows =
            std::clamp<int64_t>(kTileCells / std::max<int64_t>(f.columns, 1), 1, f.tileHeight);
        f.tileWidth = uint32_t(f.columns);
        f.tileHeight = uint32_t(std::max<int64_t>(blockHeight, rows / blockHeight * blockHeight));
        return;
    }
    const auto side = [](uint32_t nominal, int block)
    { return uint32_t(std::max<int64_t>(block, (int64_t(nominal) + block / 2) / block * block)); };
    if (blockWidth <= 4096 && blockHeight <= 4096)
    {
        f.tileWidth = side(f.tileWidth, blockWidth);
        f.tileHeight = side(f.tileHeight, blockHeight);
    }
}

int FinishInPlaceOutput(OpenRaster& raster, int overviewLevels, std::vector<std::string>& written)
{
    GdalErrorScope errors;
    written.clear();
    const std::string folder = raster.inPlaceFolder;
    const std::string path = folder + "/" + std::filesystem::path(raster.path).filename().string();
    int rc = raster.fields.empty() || folder.empty() ? int(HostResult::CommitFailed) : 0;
    bool asWritten = !rc && ReadsAsWritten(path, raster.fields[0]);
    for (int left = g_rejectedReadings; asWritten && left > 0;)
        if (g_rejectedReadings.compare_exchange_weak(left, left - 1))
            asWritten = false;
    if (!rc && !asWritten)
    {
        // The copy's way, from the cells as written: its plans handle a writer that reads some
        // valid cells as empty.
        errors.Reset();
        rc = StageInPlaceOutput(raster, path);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        raster.inPlaceFolder.clear();
        return rc ? rc : FinishCopyOutput(raster, overviewLevels, written);
    }
    if (!rc && !errors.HadFailure())
    {
        // The bands' scale and offset must be in the file itself: GDAL's ".aux.xml" beside it
        // is no place that other programs look.
        GDALDataset* alone = OpenWithoutSideFile(path);
        if (!KeepsTransforms(alone, raster.fields[0]))
        {
            rc = HostResult::CommitFailed;
            raster.closeFailure = "The output format " + raster.driverName +
                                  " does not keep the bands' scale and offset in its own file: the cells "
                                  "would read as their bare numbers.";
        }
        if (alone)
            GDALClose(alone);
    }
    if (!rc && !errors.HadFailure())
        rc = BuildOverviewsOf(path, overviewLevels, false);
    if (!rc && !errors.HadFailure())
    {
        GDALDataset* ds =
            GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        rc = ds && NamesOnlyFilesIn(ds, folder) ? 0 : int(HostResult::CommitFailed);
        if (ds)
            GDALClose(ds);
    }
    if (!rc && !errors.HadFailure() &&
        !DropSideFileTheCopyWouldNotLeave(raster.driverName, path, raster.path))
        rc = HostResult::CommitFailed;
    if (!rc && !errors.HadFailure())
        rc = MoveOutputFilesBeside(raster, folder, written);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    raster.inPlaceFolder.clear();
    if (rc || errors.HadFailure())
    {
        // Only files under the temporary name are removed: what is at the output path stays.
        for (const std::string& file : written)
            ::unlink(file.c_str());
        written.clear();
        return rc ? rc : int(HostResult::CommitFailed);
    }
    return 0;
}

} // namespace KXHost
