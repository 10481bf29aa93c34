#include "host/rasterops/Drivers.h"

#include <cpl_minixml.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "host/rasterops/HostInternal.h"
#include "vort/file/OutputFiles.h"

namespace KXHost
{
namespace
{

std::mutex& NativeMutex()
{
    static std::mutex m;
    return m;
}
std::vector<DriverEntry>& NativeDrivers()
{
    static std::vector<DriverEntry> drivers;
    return drivers;
}

// Whether a driver name is one of `names`, as GDAL compares driver names (case-blind).
template <std::size_t N> bool NamedIn(const std::string& name, const char* const (&names)[N])
{
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return EQUAL(name.c_str(), n); });
}

// GDAL drivers whose files hold one band only (a netCDF copy keeps each band as a variable of its
// own, which reads back as separate rasters).
bool SingleBand(const std::string& name)
{
    static const char* const kSingle[] = {"AAIGrid",  "XYZ",      "GSAG",    "GSBG",    "GS7BG", "USGSDEM",
                                          "Leveller", "Terragen", "SAGA",    "BT",      "GTX",   "NTv2",
                                          "ISIS2",    "ZMap",     "SRTMHGT", "BAG",     "GIF",   "RST",
                                          "ILWIS",    "HF2",      "netCDF",  "PCRaster"};
    return NamedIn(name, kSingle);
}

// GDAL drivers whose files hold one band or the three bands of a colour image, nothing else.
bool OneBandOrColour(const std::string& name)
{
    static const char* const kColour[] = {"JPEG", "BMP", "PNM", "RMF"};
    return NamedIn(name, kColour);
}

std::vector<int> CreationTypes(GDALDriver* d)
{
    std::vector<int> types;
    const char* list = d->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES);
    if (!list)
        return types;
    char** words = CSLTokenizeString(list);
    for (char** w = words; w && *w; ++w)
    {
        GDALDataType t = GDALGetDataTypeByName(*w);
        if (t != GDT_Unknown)
            types.push_back(int(t));
    }
    CSLDestroy(words);
    // GDAL's GeoTIFF driver writes and reads 64-bit integers since 3.5, though its list of
    // creation types leaves them out (its cloud-optimised sibling, which writes through it, lists
    // them).
    if (EQUAL(d->GetDescription(), "GTiff") && GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 5, 0))
        for (GDALDataType t : {GDT_Int64, GDT_UInt64})
            if (std::find(types.begin(), types.end(), int(t)) == types.end())
                types.push_back(int(t));
    return types;
}

// The extension GDAL gives the driver's files, with its dot: the driver's own, else the first of
// the extensions it lists (several formats name only a list), else none.
std::string DefaultExtension(GDALDriver* d)
{
    const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
    if (ext && *ext)
        return std::string(".") + ext;
    const char* list = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (!list)
        return std::string();
    const std::string all(list);
    const size_t first = all.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return "." + all.substr(first, all.find(' ', first) - first);
}

// GDAL's names of the host codecs 0-6 (7, LZ4, is the native drivers' alone).
const char* const kGdalCodecNames[] = {"NONE", "DEFLATE", "LZW", "ZSTD", "LZMA", "PACKBITS", "JPEG"};

// A driver's creation option list, parsed; null when it has none.
using OptionList = std::unique_ptr<CPLXMLNode, decltype(&CPLDestroyXMLNode)>;
OptionList ParsedOptions(GDALDriver* d)
{
    const char* list = d ? d->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST) : nullptr;
    return OptionList(list ? CPLParseXMLString(list) : nullptr, &CPLDestroyXMLNode);
}

// The option of that name in a parsed list, or null.
const CPLXMLNode* FindOption(const OptionList& list, const char* name)
{
    for (const CPLXMLNode* option = list ? list->psChild : nullptr; option; option = option->psNext)
        if (option->eType == CXT_Element && EQUAL(CPLGetXMLValue(option, "name", ""), name))
            return option;
    return nullptr;
}

// The driver's option for a codec's level: one for that codec alone (GeoTIFF's) first, else a
// general one; null when the codec has no levels or the driver takes none for it.
const char* LevelOption(const OptionList& list, int32_t codec)
{
    static const char* const kCandidates[][2] = {
        {nullptr, nullptr},       {"ZLEVEL", "LEVEL"}, {nullptr, nullptr},         {"ZSTD_LEVEL", "LEVEL"},
        {"LZMA_PRESET", "LEVEL"}, {nullptr, nullptr},  {"JPEG_QUALITY", "QUALITY"}};
    if (codec < 0 || codec >= int32_t(std::size(kCandidates)))
        return nullptr;
    for (const char* name : kCandidates[codec])
        if (name && FindOption(list, name))
            return name;
    return nullptr;
}

// The codecs a GDAL driver writes as asked, as capability bits (DriverCapability::CodecShift):
// those its COMPRESS option offers by GDAL's name, a codec with levels only where the driver also
// takes its level, so that no level asked for is dropped.
uint32_t CodecBits(GDALDriver* d)
{
    uint32_t bits = 0;
    const OptionList list = ParsedOptions(d);
    const CPLXMLNode* compress = FindOption(list, "COMPRESS");
    for (const CPLXMLNode* value = compress ? compress->psChild : nullptr; value; value = value->psNext)
        if (value->eType == CXT_Element && EQUAL(value->pszValue, "Value"))
            for (uint32_t code = 0; code < std::size(kGdalCodecNames); ++code)
                if (EQUAL(CPLGetXMLValue(value, nullptr, ""), kGdalCodecNames[code]) &&
                    (CodecLevels(int32_t(code)).highest == 0 || LevelOption(list, int32_t(code))))
                    bits |= 1u << (DriverCapability::CodecShift + code);
    return bits;
}

bool FromGdal(GDALDriver* d, DriverEntry& e)
{
    if (!d || !d->GetMetadataItem(GDAL_DCAP_RASTER))
        return false;
    const bool create = d->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
    const bool copy = d->GetMetadataItem(GDAL_DCAP_CREATECOPY) != nullptr;
    if (!create && !copy)
        return false;
    e.name = d->GetDescription();
    e.write = EQUAL(e.name.c_str(), "GTiff") ? DriverWrite::Direct : DriverWrite::CopyAtClose;
    e.extension = DefaultExtension(d);
    const char* longName = d->GetMetadataItem(GDAL_DMD_LONGNAME);
    e.longName = longName ? longName : "";
    e.creationTypes = CreationTypes(d);
    const bool bytes = DriverStoresType(e, GDT_Byte);
    const bool colour = OneBandOrColour(e.name);
    const bool several = !SingleBand(e.name) && !colour;
    // One field per file, of the raster's size. GeoTIFF writes the codecs it offers; a copy
    // driver's copy writes those the format offers, given as its own creation options.
    e.capabilities =
        DriverCapability::Continuous | DriverCapability::FieldsSpanRaster |
        (e.write == DriverWrite::Direct ? GeoTiffCodecBits() : DriverCapability::StagedCopy | CodecBits(d));
    if (several)
        e.capabilities |= DriverCapability::SeveralBands;
    if ((several || colour) && bytes)
        e.capabilities |= DriverCapability::Image; // three or four Byte bands
    if (e.write == DriverWrite::Direct)
        // Class tables, palettes and validity masks live inside the GeoTIFF; a copy into another
        // format would lose them.
        e.capabilities |= DriverCapability::Classified | DriverCapability::ImagePalette;
    return true;
}

} // namespace

uint32_t GeoTiffCodecBits()
{
    static const uint32_t bits = []
    {
        EnsureGdal();
        // None is always written.
        return CodecBits(GetGDALDriverManager()->GetDriverByName("GTiff")) |
               (1u << DriverCapability::CodecShift);
    }();
    return bits;
}

char** CompressionOptions(GDALDriver* driver, char** options, int32_t codec, int32_t level, int threads)
{
    if (codec < 0 || codec >= int32_t(std::size(kGdalCodecNames)))
        return options; // the driver's default
    const OptionList list = ParsedOptions(driver);
    options = CSLSetNameValue(options, "COMPRESS", kGdalCodecNames[codec]);
    if (const char* name = level > 0 ? LevelOption(list, codec) : nullptr)
        options = CSLSetNameValue(options, name, std::to_string(codec == 6 ? 10 * level : level).c_str());
    // Compressing the tiles is the dearest part of writing: the driver spreads it over the cores
    // (GDAL_NUM_THREADS limits it, as it does for GDAL's own tools), within the run's bound. The
    // count is always given, 1 included, so that the driver never takes a larger one of its own.
    if (codec > 0 && FindOption(list, "NUM_THREADS"))
        options = CSLSetNameValue(options, "NUM_THREADS", std::to_string(threads).c_str());
    return options;
}

void RegisterNativeDriver(DriverEntry entry)
{
    entry.write = DriverWrite::Native;
    std::lock_guard<std::mutex> lock(NativeMutex());
    auto& drivers = NativeDrivers();
    for (DriverEntry& d : drivers)
        if (EQUAL(d.name.c_str(), entry.name.c_str()))
        {
            d = std::move(entry);
            return;
        }
    drivers.push_back(std::move(entry));
}

bool FindDriver(const std::string& name, DriverEntry& out)
{
    if (name.empty())
        return false;
    {
        std::lock_guard<std::mutex> lock(NativeMutex());
        for (const DriverEntry& d : NativeDrivers())
            if (EQUAL(d.name.c_str(), name.c_str()))
            {
                out = d;
                return true;
            }
    }
    EnsureGdal();
    return FromGdal(GetGDALDriverManager()->GetDriverByName(name.c_str()), out);
}

std::vector<DriverEntry> WritableDrivers()
{
    EnsureGdal();
    std::vector<DriverEntry> all;
    DriverEntry e;
    if (FromGdal(GetGDALDriverManager()->GetDriverByName("GTiff"), e))
        all.push_back(e);
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (EQUAL(d->GetDescription(), "GTiff") || !FromGdal(d, e))
            continue;
        all.push_back(e);
    }
    std::lock_guard<std::mutex> lock(NativeMutex());
    for (const DriverEntry& d : NativeDrivers())
        all.push_back(d);
    return all;
}

bool FillDriverInfo(const std::string& driverName, DriverInfo& info)
{
    DriverEntry e;
    if (!FindDriver(driverName, e))
    {
        // A GDAL driver that reads rasters only: known, with its extension and no capability.
        EnsureGdal();
        GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
        if (!d || !d->GetMetadataItem(GDAL_DCAP_RASTER))
            return false;
        e.extension = DefaultExtension(d);
        const char* longName = d->GetMetadataItem(GDAL_DMD_LONGNAME);
        e.longName = longName ? longName : "";
        e.capabilities = 0;
    }
    info.capabilities = e.capabilities;
    std::memset(info.defaultExtension, 0, sizeof info.defaultExtension);
    std::strncpy(info.defaultExtension, e.extension.c_str(), kDefaultExtensionLength - 1);
    std::memset(info.longName, 0, sizeof info.longName);
    std::strncpy(info.longName, e.longName.c_str(), kRasterTextLength - 1);
    return true;
}

bool DriverStoresType(const DriverEntry& driver, int gdalType)
{
    if (driver.creationTypes.empty())
        return true;
    return std::find(driver.creationTypes.begin(), driver.creationTypes.end(), gdalType) !=
           driver.creationTypes.end();
}

GDALDataset* OpenWithoutSideFile(const std::string& path)
{
    const char* before = CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    const std::string kept = before ? before : "";
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALDataset* ds =
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    // Drivers look for the side file when a band's description is first asked for, not at the
    // open: asked here, while it is to be passed over, it stays so for the dataset's life.
    if (ds)
    {
        ds->GetMetadata();
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
        {
            GDALRasterBand* band = ds->GetRasterBand(b);
            band->GetNoDataValue(nullptr);
            band->GetMaskFlags();
            band->GetMetadata();
        }
    }
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", before ? kept.c_str() : nullptr);
    return ds;
}

GDALDataset* CreateTrialRaster(int columns, int rows, int bands, GDALDataType type,
                               const double* geoTransform)
{
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* cells = mem ? mem->Create("", columns, rows, bands, type, nullptr) : nullptr;
    if (cells && cells->SetGeoTransform(const_cast<double*>(geoTransform)) != CE_None)
    {
        GDALClose(cells);
        return nullptr;
    }
    return cells;
}

bool DriverKeepsNodataPerBand(const DriverEntry& driver, GDALDataType type)
{
    if (driver.create || driver.write != DriverWrite::CopyAtClose || !DriverStoresType(driver, type))
        return false;
    GDALDriver* gdalDriver = GetGDALDriverManager()->GetDriverByName(driver.name.c_str());
    if (!gdalDriver)
        return false;
    // Two bands of four cells declaring 1 and 2, copied in memory and read back from the file
    // alone: the answer is what the writer keeps, whatever its documentation says. A value GDAL
    // keeps in the ".aux.xml" beside the file does not count: other programs, and GDAL without
    // that side file, read the file's own.
    GdalErrorScope quiet;
    const double gt[6] = {500000, 30, 0, 4001000, 0, -30};
    GDALDataset* cells = CreateTrialRaster(2, 2, 2, type, gt);
    if (!cells)
        return false;
    const double marks[2] = {1, 2};
    bool set = true;
    for (int b = 1; b <= 2; ++b)
        set = set && cells->GetRasterBand(b)->SetNoDataValue(marks[b - 1]) == CE_None;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/vsimem/kxbandnodata_%p", static_cast<void*>(cells));
    const std::string path =
        std::string(folder) + "/probe" + (driver.extension.empty() ? std::string(".dat") : driver.extension);
    bool kept = false;
    if (set)
    {
        if (GDALDataset* copy = gdalDriver->CreateCopy(path.c_str(), cells, FALSE, nullptr, nullptr, nullptr))
            GDALClose(copy);
        if (GDALDataset* back = OpenWithoutSideFile(path))
        {
            kept = back->GetRasterCount() == 2;
            for (int b = 1; b <= 2 && kept; ++b)
            {
                int has = 0;
                const double value = back->GetRasterBand(b)->GetNoDataValue(&has);
                kept = has && value == marks[b - 1];
            }
            GDALClose(back);
        }
    }
    GDALClose(cells);
    VSIRmdirRecursive(folder);
    return kept;
}

char** WriteEveryTile(char** options)
{
    return CSLSetNameValue(options, "@WRITE_EMPTY_TILES_SYNCHRONOUSLY", "YES");
}

std::string StagingPath(const std::string& path)
{
    return path + ".kxstage.tif";
}

std::string ValidityPath(const std::string& path)
{
    return path + ".kxvalid.tif";
}

std::string FilledStagingPath(const std::string& path)
{
    return path + ".kxfill.tif";
}

int BuildOverviews(GDALDataset* dataset, int levels, bool nearest)
{
    if (!dataset || levels <= 0)
        return 0;
    std::vector<int> factors;
    const int size = std::max(dataset->GetRasterXSize(), dataset->GetRasterYSize());
    for (int k = 1, f = 2; k <= levels && size / f >= 1; ++k, f *= 2)
        factors.push_back(f);
    if (factors.empty())
        return 0;
    // Index values must not be averaged; measured values are.
    if (dataset->BuildOverviews(nearest ? "NEAREST" : "AVERAGE", int(factors.size()), factors.data(), 0,
                                nullptr, nullptr, nullptr) != CE_None)
        return HostResult::CommitFailed;
    return 0;
}

// Formats whose purpose is a lossy codec: their copies keep approximations of the cells.
bool LossyByDesign(const std::string& driver)
{
    static const char* const kLossy[] = {"JPEG",   "WEBP", "JP2OpenJPEG", "JPEGXL",   "JP2KAK",
                                         "JP2ECW", "ECW",  "JPEG2000",    "JP2MrSID", "KMLSUPEROVERLAY"};
    return NamedIn(driver, kLossy);
}

// An ENVI header describes its raster by the name it was created under, which for a copy is
// the private folder's: the description names the file the output becomes instead.
static bool NameFinalFileInHeaders(const std::string& privateFolder, const std::string& created,
                                   const std::string& final)
{
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(privateFolder, error))
    {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.size() < 4 || !EQUAL(name.c_str() + name.size() - 4, ".hdr") ||
            e.file_size(error) > (1u << 20))
            continue;
        const std::string path = e.path().string();
        std::string text;
        if (VSILFILE* in = VSIFOpenL(path.c_str(), "rb"))
        {
            text.resize(size_t(e.file_size(error)));
            const bool read = VSIFReadL(text.data(), 1, text.size(), in) == text.size();
            VSIFCloseL(in);
            if (!read)
                return false;
        }
        const std::string from = "{\n" + created + "}", to = "{\n" + final + "}";
        const size_t at = text.find(from);
        if (at == std::string::npos)
            continue;
        text.replace(at, from.size(), to);
        VSILFILE* out = VSIFOpenL(path.c_str(), "wb");
        if (!out)
            return false;
        const bool written = VSIFWriteL(text.data(), 1, text.size(), out) == text.size();
        if (VSIFCloseL(out) != 0 || !written)
            return false;
    }
    return !error;
}

bool NamesOnlyFilesIn(GDALDataset* ds, const std::string& folder)
{
    bool inside = true;
    char** list = ds->GetFileList();
    for (char** p = list; p && *p && inside; ++p)
        inside = std::string(*p).rfind(folder + "/", 0) == 0;
    CSLDestroy(list);
    return inside;
}

bool KeepsTransforms(GDALDataset* ds, const RasterField& f)
{
    if (f.image)
        return true;
    for (int b = 0; b < f.bandCount && b < int(f.scales.size()); ++b)
    {
        if (f.scales[b] == 1.0 && f.offsets[b] == 0.0)
            continue;
        GDALRasterBand* band = ds && b < ds->GetRasterCount() ? ds->GetRasterBand(b + 1) : nullptr;
        int hasScale = 0, hasOffset = 0;
        const double scale = band ? band->GetScale(&hasScale) : 1.0;
        const double offset = band ? band->GetOffset(&hasOffset) : 0.0;
        if ((hasScale ? scale : 1.0) != f.scales[b] || (hasOffset ? offset : 0.0) != f.offsets[b])
            return false;
    }
    return true;
}

int BuildOverviewsOf(const std::string& path, int levels, bool nearest)
{
    if (levels <= 0)
        return 0;
    // Formats that hold overviews keep them inside; the others get GDAL's ".ovr" beside.
    GDALDataset* ds =
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    if (!ds)
        ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    const int rc = ds ? BuildOverviews(ds, levels, nearest) : HostResult::CommitFailed;
    if (ds)
        GDALClose(ds);
    return rc;
}

bool TemporaryPrefix(const OpenRaster& raster, std::string& folder, std::string& prefix)
{
    const std::string finalName = std::filesystem::path(raster.path).filename().string();
    const std::string temporaryName = std::filesystem::path(raster.temporaryPath).filename().string();
    folder = std::filesystem::path(raster.temporaryPath).parent_path().string();
    if (finalName.empty() || temporaryName.size() <= finalName.size() ||
        temporaryName.compare(temporaryName.size() - finalName.size(), std::string::npos, finalName) != 0)
        return false;
    prefix = temporaryName.substr(0, temporaryName.size() - finalName.size());
    return true;
}

int MoveOutputFilesBeside(const OpenRaster& raster, const std::string& privateFolder,
                          std::vector<std::string>& written)
{
    std::string folder, prefix;
    if (!TemporaryPrefix(raster, folder, prefix))
        return HostResult::CommitFailed;
    DriverEntry entry;
    const std::string created = privateFolder + "/" + std::filesystem::path(raster.path).filename().string();
    if (FindDriver(raster.driverName, entry) && EQUAL(entry.name.c_str(), "ENVI") &&
        !NameFinalFileInHeaders(privateFolder, created, raster.path))
        return HostResult::CommitFailed;
    // Only plain files can move into place; a format that writes a folder is refused.
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(privateFolder, error))
    {
        if (!e.is_regular_file())
            return HostResult::CommitFailed;
        names.push_back(e.path().filename().string());
    }
    if (error)
        return HostResult::CommitFailed;
    for (const std::string& name : names)
    {
        const std::string beside = (folder.empty() ? std::string(".") : folder) + "/" + prefix + name;
        if (::rename((privateFolder + "/" + name).c_str(), beside.c_str()) != 0)
            return HostResult::CommitFailed;
        written.push_back(beside);
    }
    return 0;
}

// Whether every valid cell of a band of reals (one that does not hold the declared nodata value)
// is finite.
static bool ValidCellsFinite(GDALRasterBand* band, double nodata)
{
    const int W = band->GetXSize(), H = band->GetYSize();
    const int rows = std::max(1, std::min(H, int((std::size_t(1) << 20) / std::size_t(std::max(W, 1)))));
    std::vector<double> cells(std::size_t(W) * std::size_t(rows));
    for (int y = 0; y < H; y += rows)
    {
        const int h = std::min(rows, H - y);
        if (band->RasterIO(GF_Read, 0, y, W, h, cells.data(), W, h, GDT_Float64, 0, 0, nullptr) != CE_None)
            return false;
        for (std::size_t i = 0; i < std::size_t(W) * std::size_t(h); ++i)
            if (!std::isfinite(cells[i]) && !(cells[i] == nodata))
                return false;
    }
    return true;
}

// Whether a copy's cells need no reading back: its source declares one nodata value on every band
// (GDAL's mask of it alone), the copy declares it too, and the writer's trial copy of such a
// raster kept every cell (CopyKeepsCells); or kept every finite value, and the source's valid
// cells are all finite (a look at the source, which is not compressed, costs a small part of
// reading back a compressed or text copy).
static bool KeptByTrial(GDALDriver* driver, GDALDataset* from, GDALDataset* copy, char** options,
                        const std::string& outputPath)
{
    if (!DeclaresNodataLike(from, copy))
        return false;
    const double nodata = from->GetRasterBand(1)->GetNoDataValue();
    const GDALDataType type = from->GetRasterBand(1)->GetRasterDataType();
    for (int b = 2; b <= from->GetRasterCount(); ++b)
        if (!SameInType(from->GetRasterBand(b)->GetNoDataValue(), nodata, type))
            return false;
    if (CopyKeepsCells(driver, type, from->GetRasterCount(), nodata, options, outputPath, false))
        return true;
    if ((type != GDT_Float32 && type != GDT_Float64) ||
        !CopyKeepsCells(driver, type, from->GetRasterCount(), nodata, options, outputPath, true))
        return false;
    for (int b = 1; b <= from->GetRasterCount(); ++b)
        if (!ValidCellsFinite(from->GetRasterBand(b), nodata))
            return false;
    return true;
}

int FinishCopyOutput(OpenRaster& raster, int overviewLevels, std::vector<std::string>& written)
{
    GdalErrorScope errors;
    written.clear();
    // The copy is made in a private folder beside the output under the output's own file name:
    // formats whose header names their other files (a label and its data file, an index and its
    // data) then name the files the output ends up with. Every file of that folder moves beside
    // the temporary main file under its temporary prefix, and closing moves them into place.
    const std::string temporary = raster.temporaryPath;
    const std::string staging = StagingPath(temporary);
    std::string folder, prefix, privateFolder;
    if (!TemporaryPrefix(raster, folder, prefix) ||
        !VORT::File::CreateTemporaryFolderBeside(raster.path, privateFolder))
        return HostResult::CommitFailed;
    const std::string target = privateFolder + "/" + std::filesystem::path(raster.path).filename().string();

    DriverEntry entry;
    GDALDriver* driver = FindDriver(raster.driverName, entry)
                             ? GetGDALDriverManager()->GetDriverByName(entry.name.c_str())
                             : nullptr;
    auto removeStaging = [&]()
    {
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        for (const std::string& path : {staging, FilledStagingPath(temporary)})
        {
            VSIStatBufL st;
            if (VSIStatL(path.c_str(), &st) == 0 && (!gtiff || gtiff->Delete(path.c_str()) != CE_None))
                ::unlink(path.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(privateFolder, ignored);
    };
    GDALDataset* staged =
        driver && !temporary.empty()
            ? GDALDataset::Open(staging.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)
            : nullptr;
    // Bands whose empty cells hold marks of their own, which the staging file cannot declare
    // (one value for all bands): the copy is made from a virtual raster over it that declares
    // each band's mark.
    GDALDataset* source = staged;
    const RasterField* apart =
        !raster.fields.empty() && !raster.fields[0].apartMarks.empty() ? &raster.fields[0] : nullptr;
    if (staged && apart)
    {
        GDALDriver* virtualDriver = GetGDALDriverManager()->GetDriverByName("VRT");
        source =
            virtualDriver ? virtualDriver->CreateCopy("", staged, FALSE, nullptr, nullptr, nullptr) : nullptr;
        for (int b = 1; source && b <= source->GetRasterCount(); ++b)
        {
            const std::size_t i = std::size_t(b - 1);
            GDALRasterBand* band = source->GetRasterBand(b);
            int declared = 0;
            band->GetNoDataValue(&declared);
            const bool ok = i < apart->apartMarks.size() &&
                            (apart->apartMarked[i] ? Types::SetNodata(band, apart->apartMarks[i]) == CE_None
                                                   : !declared || band->DeleteNoDataValue() == CE_None);
            if (!ok)
            {
                GDALClose(source);
                source = nullptr;
            }
        }
        if (!source)
            GDALClose(staged), staged = nullptr;
    }
    if (!source)
    {
        removeStaging();
        return HostResult::CommitFailed;
    }
    // A continuous field whose empty cells live in the staging mask gets them marked by a value
    // no cell holds, for the formats that keep no mask.
    const bool continuous = !raster.fields.empty() && raster.fields[0].fieldType == RasterFieldContinuous &&
                            !raster.fields[0].image;
    const std::string filledPath = FilledStagingPath(temporary);
    // A lossy codec moves the cells about the empty ones and keeps no nodata value: such a format
    // cannot say which cells are empty.
    const bool jpegCopy = EQUAL(raster.copyOptions.FetchNameValueDef("COMPRESS", ""), "JPEG");
    const bool lossy = LossyByDesign(entry.name) || jpegCopy;
    int rc = 0;
    if (lossy && HasEmptyCells(source))
    {
        rc = HostResult::CommitFailed;
        raster.closeFailure =
            "The output format " + entry.name +
            (jpegCopy ? " written with the jpeg codec is lossy" : " is lossy and keeps no nodata value") +
            ": its codec moves the values about the empty cells, so the output's empty "
            "cells cannot be kept.";
    }
    GDALDataset* copy = nullptr;
    GDALDataset* filledSource = nullptr;
    const GDALDataType stagedType = source->GetRasterBand(1)->GetRasterDataType();
    GDALDataType copiedType = stagedType, widenedTo = stagedType;
    // Plans of the copy, tried in turn while the writer reads valid cells as empty: the staging
    // file as it is (its empty cells marked where it keeps them in a mask), then a value no valid
    // cell holds declared (only where the cells read empty hold the nodata value the writer
    // declares of its own: a writer that reserves values of its own reads them empty whatever is
    // declared), then each wider type the driver stores (FillEmptyCellsForCopy). Each plan is a
    // whole copy: one that cannot succeed is not tried.
    CopyValidity lostHow = CopyValidity::Kept;
    bool widenedForMark = false, valuesLost = false, keptFewerValues = false;
    // A writer that declares a nodata value but writes a value of its own into the empty cells
    // (one past the largest valid value, where the declared one lies among the valid values):
    // the usual nodata value of a wider type lies outside them.
    bool emptyTakenAsValue = false, emptyReadValid = false;
    // The cells' type as the warnings name it: signed bytes are not GDAL's Byte.
    const std::string stagedName = Types::IsSignedByteBand(source->GetRasterBand(1))
                                       ? std::string("signed Byte")
                                       : std::string(GDALGetDataTypeName(stagedType));
    for (int plan = 0; !rc; ++plan)
    {
        if (plan == 1 && lostHow == CopyValidity::LostOtherwise)
            continue;
        bool filled = false, exhausted = false;
        double nodata = 0;
        GDALDataType outType = stagedType;
        rc = continuous
                 ? FillEmptyCellsForCopy(source, entry, filledPath, plan, filled, nodata, outType, exhausted)
                 : 0;
        if (!rc && exhausted)
        {
            rc = HostResult::DataTypeNotSupported;
            raster.closeFailure =
                "The output format " + entry.name +
                (valuesLost
                     ? std::string(" does not keep every value of the cells (it keeps fewer digits, or fewer "
                                   "values, than their type holds), nor does a wider type it stores.")
                 : emptyTakenAsValue
                     ? std::string(" writes a value of its own into the empty cells of this raster, which "
                                   "reads as a valid value, and no wider type it stores keeps them empty.")
                 : lostHow == CopyValidity::LostToDeclaredValue
                     ? std::string(
                           " reads valid cells of this raster as empty (they hold the nodata value it "
                           "declares of its own), and no other value or wider type it stores keeps them.")
                     : std::string(
                           " reads valid cells of this raster as empty (it reserves values of its own, "
                           "which they hold), and no wider type it stores keeps them."));
        }
        if (rc)
            break;
        if (plan > 0 && !filled)
            continue; // no value of the type is free: on to a wider type
        filledSource = filled ? GDALDataset::Open(filledPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                                  nullptr, nullptr, nullptr)
                              : nullptr;
        if (filled && !filledSource)
        {
            rc = HostResult::CommitFailed;
            break;
        }
        GDALDataset* from = filled ? filledSource : source;
        // What the copy complains of is judged by reading the copy back below: formats without
        // masks refuse the staging file's validity mask, which the checks below show is not needed.
        bool copyComplained = false;
        {
            GdalErrorScope copyErrors;
            copy =
                driver->CreateCopy(target.c_str(), from, FALSE, raster.copyOptions.List(), nullptr, nullptr);
            copyComplained = copyErrors.HadFailure();
        }
        if (!copy)
        {
            rc = HostResult::CommitFailed;
            break;
        }
        // The format must keep which cells are empty (by the nodata value, or by a mask of its
        // own) and, unless it is a lossy codec, the values of the others: one read of the copy
        // beside its source shows both. It is judged as the file alone reads: a nodata value GDAL
        // keeps only in the ".aux.xml" beside it marks nothing for other programs.
        GDALClose(copy);
        copy = OpenWithoutSideFile(target);
        CopyComparison seen;
        // Nothing to read back where the writer keeps every cell of such a raster, and said
        // nothing against this copy.
        if (copy && (lossy || copyComplained ||
                     !KeptByTrial(driver, from, copy, raster.copyOptions.List(), raster.path)))
        {
            CopyChecks checks;
            checks.validity = continuous && !lossy;
            checks.emptyCells = continuous;
            checks.cells = !lossy;
            seen = CompareCopy(from, copy, checks);
        }
        // Empty cells read as values where the copy declares a nodata value: the writer put a value
        // of its own into them. Where it declares none, no type keeps them.
        int copyDeclares = 0;
        if (copy && seen.emptyCellsLost && copy->GetRasterCount() > 0)
            copy->GetRasterBand(1)->GetNoDataValue(&copyDeclares);
        const bool emptyValued = continuous && seen.emptyCellsLost && copyDeclares;
        if (!copy)
            rc = HostResult::CommitFailed;
        else if (continuous && !lossy &&
                 (seen.validity != CopyValidity::Kept || !seen.cellsSurvive || emptyValued))
        {
            // The writer reads valid cells as empty (its own nodata value, or values it reserves),
            // keeps fewer values than the type has, or reads empty cells as values: the next plan,
            // in a folder emptied.
            lostHow = seen.validity;
            valuesLost = seen.validity == CopyValidity::Kept && !seen.cellsSurvive;
            emptyTakenAsValue = seen.validity == CopyValidity::Kept && !valuesLost;
            if (seen.validity == CopyValidity::Kept)
                lostHow = CopyValidity::LostOtherwise; // declaring another value keeps no value
            keptFewerValues = keptFewerValues || valuesLost;
            emptyReadValid = emptyReadValid || emptyTakenAsValue;
            GDALClose(copy);
            copy = nullptr;
            if (filledSource)
                GDALClose(filledSource), filledSource = nullptr;
            errors.Reset();
            std::error_code error;
            for (const auto& e : std::filesystem::directory_iterator(privateFolder, error))
                std::filesystem::remove_all(e.path(), error);
            continue;
        }
        else if (continuous && seen.emptyCellsLost)
        {
            rc = HostResult::CommitFailed;
            raster.closeFailure = "The output format " + entry.name +
                                  " does not keep in its own file which cells are empty (no nodata value, or "
                                  "one only in the \".aux.xml\" beside it): the output's empty cells cannot "
                                  "be kept.";
        }
        else if (lossy ? copyComplained : !seen.cellsSurvive)
        {
            rc = HostResult::CommitFailed;
            if (!lossy)
                raster.closeFailure = "The output format " + entry.name +
                                      " does not keep every value of the cells (it keeps fewer digits, or "
                                      "fewer values, than their type holds).";
        }
        else if (!NamesOnlyFilesIn(copy, privateFolder))
            // A copy that refers to files outside its own (a virtual raster naming the staging
            // file) would lose them when the staging file goes.
            rc = HostResult::CommitFailed;
        else if (!raster.fields.empty() && !KeepsTransforms(copy, raster.fields[0]))
        {
            rc = HostResult::CommitFailed;
            raster.closeFailure = "The output format " + entry.name +
                                  " does not keep the bands' scale and offset in its own file: the cells "
                                  "would read as their bare numbers.";
        }
        // The type asked for, and the type the file holds (a format may write a type of its own).
        widenedTo = outType;
        copiedType =
            copy && copy->GetRasterCount() > 0 ? copy->GetRasterBand(1)->GetRasterDataType() : outType;
        widenedForMark = plan == 0;
        break;
    }
    if (!rc && widenedTo != stagedType)
        raster.closeWarning =
            "The output format " + entry.name +
            (widenedForMark    ? std::string(" has no value of the cells' type to mark the empty cells with")
             : keptFewerValues ? std::string(" does not keep every value of the cells in ") + stagedName
             : emptyReadValid  ? std::string(" writes a value of its own into the empty cells in ") +
                                    stagedName + ", which reads as a valid value"
                              : std::string(" reads some of the cells' values as empty in ") + stagedName) +
            ": the output is written as " + GDALGetDataTypeName(copiedType) + ".";
    if (filledSource)
        GDALClose(filledSource);
    if (copy)
        GDALClose(copy);
    GDALClose(source);
    if (staged != source)
        GDALClose(staged); // after the virtual raster that reads it
    const bool nearest = !raster.fields.empty() && raster.fields[0].fieldType != RasterFieldContinuous &&
                         raster.fields[0].fieldType != RasterFieldImage;
    if (!rc && !errors.HadFailure())
        rc = BuildOverviewsOf(target, overviewLevels, nearest);
    if (!rc && !errors.HadFailure())
        rc = MoveOutputFilesBeside(raster, privateFolder, written);
    removeStaging();
    if (rc || errors.HadFailure())
    {
        // Only files under the temporary name are removed: what is at the output path stays.
        for (const std::string& f : written)
            ::unlink(f.c_str());
        written.clear();
        return rc ? rc : HostResult::CommitFailed;
    }
    return 0;
}

} // namespace KXHost
