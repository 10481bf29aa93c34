// Where an output lands: in a folder as GIS work leaves it (a shapefile, a GeoTIFF, a raster with
// a header and a ".prj", a JPEG with its world file, all of one stem), and in one holding only the
// side files an earlier raster of its name left (overviews, masks, statistics, palettes), an
// output of that stem is written by every GDAL raster writer the clip takes, with one and three
// bands, and by the writer of ".mrf" files with each codec that names its data file otherwise. And a raster
// of a header and a data file of another extension, as an input, is clipped beside itself by every writer
// whose output writes a file of its names.
//
// The expectations come from GDAL alone: the same clip written into an empty folder is what the
// output must read as where it lands (GDAL's reading with its side files and from its files
// alone: grid, georeferencing, coordinate system, nodata values, every cell and mask); the files
// GDAL lists for a raster at the output's name before the run are the only ones that may change.
// Each run either lands, reads as written where it landed and leaves every other file of the
// folder byte for byte, or is refused with the folder exactly as it was. The input is never
// written. Last, an input in another format is converted into each writer under its own stem.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "host/rasterops/HostInternal.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tests/support/QuietGdalErrors.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace output_landing_sweep
{
using namespace ptest;
namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>; // file name -> bytes

constexpr int kCols = 40, kRows = 30;

using QuietErrors = KXTestSupport::QuietGdalErrors;

// A GDAL raster writer: its name and the extension of its files (with the dot; a made-up one
// for writers that declare none).
struct Writer
{
    std::string driver;
    std::string extension;
};

std::vector<std::string> ExtensionsOf(GDALDriver* d)
{
    std::vector<std::string> all;
    if (const char* e = d->GetMetadataItem(GDAL_DMD_EXTENSION); e && *e)
        all.push_back(e);
    if (const char* list = d->GetMetadataItem(GDAL_DMD_EXTENSIONS))
    {
        std::istringstream in(list);
        for (std::string e; in >> e;)
            all.push_back(e);
    }
    return all;
}

std::vector<Writer> GdalRasterWriters()
{
    std::vector<Writer> writers;
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER) ||
            !(d->GetMetadataItem(GDAL_DCAP_CREATE) || d->GetMetadataItem(GDAL_DCAP_CREATECOPY)))
            continue;
        const std::vector<std::string> ext = ExtensionsOf(d);
        writers.push_back({d->GetDescription(), "." + (ext.empty() ? std::string("out") : ext.front())});
    }
    return writers;
}

// The first driver of the capability whose extensions include `ext`.
GDALDriver* DriverOfExtension(const std::string& ext, const char* capability)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(capability) || !d->GetMetadataItem(GDAL_DCAP_CREATE))
            continue;
        const std::vector<std::string> all = ExtensionsOf(d);
        if (std::find(all.begin(), all.end(), ext) != all.end())
            return d;
    }
    return nullptr;
}

// The first raster driver whose extensions include `ext`, one that only copies among them.
GDALDriver* RasterDriverOfExtension(const std::string& ext)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        const std::vector<std::string> all = ExtensionsOf(manager->GetDriver(i));
        if (manager->GetDriver(i)->GetMetadataItem(GDAL_DCAP_RASTER) &&
            std::find(all.begin(), all.end(), ext) != all.end())
            return manager->GetDriver(i);
    }
    return nullptr;
}

// A raster of kCols x kRows Byte cells made by `d` (Create), placed by `gt` in `epsg` (0: none).
bool MakeRaster(GDALDriver* d, const std::string& path, int bands, const double* gt, int epsg, int shift,
                char** options = nullptr)
{
    QuietErrors quiet;
    GDALDataset* ds = d ? d->Create(path.c_str(), kCols, kRows, bands, GDT_Byte, options) : nullptr;
    if (!ds)
        return false;
    ds->SetGeoTransform(const_cast<double*>(gt));
    if (epsg)
    {
        OGRSpatialReference srs;
        srs.importFromEPSG(epsg);
        ds->SetSpatialRef(&srs);
    }
    bool ok = true;
    std::vector<uint8_t> cells(std::size_t(kCols) * kRows);
    for (int b = 1; b <= bands && ok; ++b)
    {
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = uint8_t(1 + (i * 7 + std::size_t(b) * 31 + std::size_t(shift)) % 200);
        ok = ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, kCols, kRows, cells.data(), kCols, kRows,
                                            GDT_Byte, 0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// A raster copied by `d` from a GeoTIFF made first beside it (for writers that only copy).
bool CopyRaster(GDALDriver* d, GDALDriver* tiff, const std::string& path, const double* gt, int epsg,
                char** options)
{
    QuietErrors quiet;
    const std::string source = path + ".source.tif";
    bool ok = MakeRaster(tiff, source, 1, gt, epsg, 3);
    GDALDataset* src = ok ? GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY) : nullptr;
    GDALDataset* out =
        d && src ? d->CreateCopy(path.c_str(), src, FALSE, options, nullptr, nullptr) : nullptr;
    ok = out != nullptr;
    if (out)
        GDALClose(out);
    if (src)
        GDALClose(src);
    tiff->Delete(source.c_str());
    return ok;
}

// A line shapefile (".shp", ".shx", ".dbf", ".prj") made by OGR, in WGS 84.
bool MakeShapefile(const std::string& path)
{
    QuietErrors quiet;
    GDALDriver* d = DriverOfExtension("shp", GDAL_DCAP_VECTOR);
    GDALDataset* ds = d ? d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (!ds)
        return false;
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    OGRLayer* layer = ds->CreateLayer(fs::path(path).stem().c_str(), &srs, wkbLineString, nullptr);
    bool ok = layer != nullptr;
    if (ok)
    {
        OGRFeature feature(layer->GetLayerDefn());
        OGRLineString line;
        line.addPoint(15, 45);
        line.addPoint(15.5, 45.2);
        feature.SetGeometry(&line);
        ok = layer->CreateFeature(&feature) == OGRERR_NONE;
    }
    GDALClose(ds);
    return ok;
}

// Every cell of a band and of its mask, folded into one number; "unreadable" when GDAL cannot.
std::string CellsOf(GDALRasterBand* band)
{
    const int W = band->GetXSize(), H = band->GetYSize();
    std::vector<double> cells(std::size_t(W) * H);
    std::vector<uint8_t> mask(cells.size());
    const bool read =
        band->RasterIO(GF_Read, 0, 0, W, H, cells.data(), W, H, GDT_Float64, 0, 0) == CE_None &&
        band->GetMaskBand()->RasterIO(GF_Read, 0, 0, W, H, mask.data(), W, H, GDT_Byte, 0, 0) == CE_None;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
        sum = sum * 1000003u + uint64_t(cells[i] * 7 + 3) + mask[i];
    return read ? " cells " + std::to_string(sum) : std::string(" unreadable");
}

// What GDAL reads of a raster, with its side files and then from its files alone: grid,
// georeferencing, coordinate system, and per band the nodata value, statistics, palette, every
// cell and the mask, at full size and at every overview level of the band and of its mask.
std::string Reading(const std::string& path)
{
    QuietErrors quiet;
    std::string text;
    for (const char* pam : {static_cast<const char*>(nullptr), "NO"})
    {
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", pam);
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        if (!ds)
        {
            text += "(does not open) ";
            continue;
        }
        std::ostringstream t;
        t << ds->GetRasterXSize() << "x" << ds->GetRasterYSize() << " bands " << ds->GetRasterCount();
        double gt[6];
        if (ds->GetGeoTransform(gt) == CE_None)
            t << " at " << gt[0] << " " << gt[1] << " " << gt[3] << " " << gt[5];
        if (const OGRSpatialReference* srs = ds->GetSpatialRef())
        {
            const char* name = srs->GetName();
            t << " in " << (name ? name : "?") << " " << srs->GetAuthorityCode(nullptr);
        }
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
        {
            GDALRasterBand* band = ds->GetRasterBand(b);
            int has = 0, hasMin = 0, hasMax = 0;
            const double nodata = band->GetNoDataValue(&has);
            t << " | band " << b << (has ? " nodata " + std::to_string(nodata) : std::string())
              << CellsOf(band);
            const double min = band->GetMinimum(&hasMin), max = band->GetMaximum(&hasMax);
            if (hasMin || hasMax)
                t << " min " << min << " max " << max;
            for (char** item = band->GetMetadata(); item && *item; ++item)
                t << " " << *item;
            if (const GDALColorTable* palette = band->GetColorTable())
                for (int i = 0; i < palette->GetColorEntryCount(); ++i)
                {
                    const GDALColorEntry* c = palette->GetColorEntry(i);
                    t << " colour " << c->c1 << "," << c->c2 << "," << c->c3 << "," << c->c4;
                }
            for (int o = 0; o < band->GetOverviewCount(); ++o)
                t << " overview " << band->GetOverview(o)->GetXSize() << CellsOf(band->GetOverview(o));
            GDALRasterBand* mask = band->GetMaskBand();
            for (int o = 0; o < mask->GetOverviewCount(); ++o)
                t << " mask overview " << mask->GetOverview(o)->GetXSize() << CellsOf(mask->GetOverview(o));
        }
        GDALClose(ds);
        text += t.str() + (pam ? " (alone)" : " ");
    }
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    return text;
}

// The files GDAL lists for a raster at the path, as names; none when nothing opens there.
std::set<std::string> ListedNames(const std::string& path)
{
    QuietErrors quiet;
    std::set<std::string> names;
    if (GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        char** list = ds->GetFileList();
        for (char** p = list; p && *p; ++p)
            names.insert(fs::path(*p).filename().string());
        CSLDestroy(list);
        GDALClose(ds);
    }
    return names;
}

struct Run
{
    unsigned rc = 0;
    std::string said;
};

// The clip of the whole input in this process; `codec` as --compression (-1: none given).
Run Clip(const std::string& in, const std::string& out, const std::string& driver, int codec)
{
    KXTestSupport::CAppTracker app;
    CKXRasterProcessing product;
    RasterOutputOptions options;
    if (codec >= 0)
        options.compression.explicitCompression = 1, options.compression.compressionCodec = codec;
    Run run;
    {
        QuietErrors quiet;
        run.rc = product.ClipToRectangle(U(in).c_str(), U(out).c_str(), U(driver).c_str(), 500000,
                                         4001000 - 30 * kRows, 500000 + 30 * kCols, 4001000, true, &options,
                                         app.id);
    }
    run.said = app.Log();
    return run;
}

void Restore(const fs::path& pristine, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::copy(pristine, folder, fs::copy_options::recursive);
}

// One output written into a folder: it lands and reads as `expected` while every file of the
// folder but those GDAL listed for a raster of its name keeps its bytes, or is refused with the
// folder as it was.
struct Outcome
{
    bool landed = false;
    unsigned rc = 0;
};

Outcome CheckLanding(const fs::path& folder, const std::string& input, const std::string& output,
                     const Writer& w, int codec, const std::string& expected)
{
    const Contents before = FolderBytes(folder);
    const std::set<std::string> replaced = ListedNames(output);
    const Run run = Clip(input, output, w.driver, codec);
    const Contents after = FolderBytes(folder);
    Outcome outcome{run.rc == 0, run.rc};
    for (const auto& [name, bytes] : after)
        EXPECT_NE(name.rfind(".kx", 0), 0u) << name << " left behind";
    if (run.rc != 0)
    {
        EXPECT_EQ(after, before) << "a refused output changed the folder (" << run.rc << "): " << run.said;
        return outcome;
    }
    for (const auto& [name, bytes] : before)
    {
        if (replaced.count(name))
            continue;
        const auto now = after.find(name);
        EXPECT_TRUE(now != after.end() && now->second == bytes)
            << name << " of another dataset was " << (now == after.end() ? "removed" : "rewritten");
    }
    EXPECT_EQ(Reading(output), expected) << "the output reads otherwise where it landed";
    return outcome;
}

// Side files an earlier raster of the output's name left behind, made by GDAL itself on a GeoTIFF
// (or, for statistics and palette files, a raster with a header) of the output's size and bands
// named as the output, whose main file and header were then removed: RRD overviews ("T.aux"),
// overviews in both letter cases of the suffix, a mask with and without its overviews, a lone mask
// overview file, statistics (".stx", ".aux.xml") and a palette (".clr").
enum class Leftover
{
    Rrd,
    Ovr,
    UpperOvr,
    MaskAndOverviews,
    LoneMaskOverviews,
    Stx,
    Clr,
    AuxXml
};

const char* NameOf(Leftover kind)
{
    static const char* const names[] = {"RRD .aux",      ".ovr", ".OVR", ".msk and .msk.ovr",
                                        "lone .msk.ovr", ".stx", ".clr", ".aux.xml"};
    return names[int(kind)];
}

// GDAL's side files of earlier rasters of `bands` bands, made in `scratch` by GDAL itself: keyed by
// the kind and its suffix after the raster's name (".ovr", ".msk", ...) or its stem (".stx", ".clr").
// Only RRD overviews name their raster inside, so only they are made for each name (RrdOverviews).
struct SideFilesByGdal
{
    std::map<std::string, std::string> afterName, afterStem;
};

const double kOldUtm[6] = {500000, 30, 0, 4001000, 0, -30};

void BuildOverviewsOf(const std::string& path)
{
    const int levels[] = {2, 4};
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (ds)
        ds->BuildOverviews("NEAREST", 2, levels, 0, nullptr, nullptr, nullptr);
    GDALClose(ds);
}

// Statistics of every band, which GDAL keeps beside the raster.
void ComputeStatisticsOf(GDALDataset* ds)
{
    double min, max, mean, deviation;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
        ds->GetRasterBand(b)->ComputeStatistics(FALSE, &min, &max, &mean, &deviation, nullptr, nullptr);
}

SideFilesByGdal MakeSideFiles(const fs::path& scratch, int bands)
{
    QuietErrors quiet;
    SideFilesByGdal made;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Overviews and statistics of a GeoTIFF.
    const std::string a = (scratch / "a.tif").string();
    if (!MakeRaster(DriverOfExtension("tif", GDAL_DCAP_RASTER), a, bands, kOldUtm, 32633, 11))
        return {};
    BuildOverviewsOf(a);
    if (GDALDataset* ds = GDALDataset::Open(a.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        ComputeStatisticsOf(ds);
        GDALClose(ds);
    }
    // A mask of every cell masked out, so that a mask read with the new raster shows, and its
    // overviews.
    const std::string m = (scratch / "m.tif").string();
    if (!MakeRaster(DriverOfExtension("tif", GDAL_DCAP_RASTER), m, bands, kOldUtm, 32633, 11))
        return {};
    if (GDALDataset* ds = GDALDataset::Open(m.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE))
    {
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO");
        if (ds->CreateMaskBand(GMF_PER_DATASET) == CE_None)
            ds->GetRasterBand(1)->GetMaskBand()->Fill(0);
        GDALClose(ds);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    }
    BuildOverviewsOf(m + ".msk");
    // Statistics and a palette of a raster with a header.
    const std::string h = (scratch / "h.bil").string();
    if (!MakeRaster(DriverOfExtension("bil", GDAL_DCAP_RASTER), h, bands, kOldUtm, 32633, 11))
        return {};
    if (GDALDataset* ds = GDALDataset::Open(h.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE))
    {
        ComputeStatisticsOf(ds);
        GDALColorTable palette;
        const GDALColorEntry red = {255, 0, 0, 255};
        palette.SetColorEntry(3, &red);
        ds->GetRasterBand(1)->SetColorTable(&palette);
        GDALClose(ds);
    }
    const std::pair<const char*, fs::path> afterName[] = {{".ovr", a + ".ovr"},
                                                          {".OVR", a + ".ovr"},
                                                          {".aux.xml", a + ".aux.xml"},
                                                          {".msk", m + ".msk"},
                                                          {".msk.ovr", m + ".msk.ovr"}};
    for (const auto& [suffix, file] : afterName)
        if (fs::exists(file))
            made.afterName[suffix] = ReadFile(file);
    for (const char* suffix : {".stx", ".clr"})
        if (fs::exists(scratch / (std::string("h") + suffix)))
            made.afterStem[suffix] = ReadFile(scratch / (std::string("h") + suffix));
    return made.afterName.size() == 5 && made.afterStem.size() == 2 ? made : SideFilesByGdal{};
}

// The RRD overviews ("T.aux") GDAL leaves of a raster named `name` ("T.tif"), made in `scratch`.
std::string RrdOverviews(const fs::path& scratch, const std::string& name, int bands)
{
    QuietErrors quiet;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const std::string old = (scratch / name).string();
    if (!MakeRaster(DriverOfExtension("tif", GDAL_DCAP_RASTER), old, bands, kOldUtm, 32633, 11))
        return {};
    CPLSetThreadLocalConfigOption("USE_RRD", "YES");
    BuildOverviewsOf(old);
    CPLSetThreadLocalConfigOption("USE_RRD", nullptr);
    const fs::path aux = scratch / (name.substr(0, name.find('.')) + ".aux");
    return fs::exists(aux) ? ReadFile(aux) : std::string();
}

// The files `kind` leaves for a raster named `name`: file name -> bytes (none when GDAL made none).
Contents LeftoversOf(const SideFilesByGdal& made, const fs::path& scratch, const std::string& name, int bands,
                     Leftover kind)
{
    const std::string stem = name.substr(0, name.find('.'));
    Contents left;
    if (kind == Leftover::Rrd)
    {
        if (std::string bytes = RrdOverviews(scratch, name, bands); !bytes.empty())
            left[stem + ".aux"] = bytes;
        return left;
    }
    // Each kind's files: named after the raster's name (false) or its stem (true), by suffix.
    static const std::map<Leftover, std::vector<std::pair<bool, std::string>>> files = {
        {Leftover::Ovr, {{false, ".ovr"}}},
        {Leftover::UpperOvr, {{false, ".OVR"}}},
        {Leftover::MaskAndOverviews, {{false, ".msk"}, {false, ".msk.ovr"}}},
        {Leftover::LoneMaskOverviews, {{false, ".msk.ovr"}}},
        {Leftover::Stx, {{true, ".stx"}}},
        {Leftover::Clr, {{true, ".clr"}}},
        {Leftover::AuxXml, {{false, ".aux.xml"}}}};
    for (const auto& [afterStem, suffix] : files.at(kind))
    {
        const auto& from = afterStem ? made.afterStem : made.afterName;
        const auto found = from.find(suffix);
        if (found == from.end())
            return {};
        left[(afterStem ? stem : name) + suffix] = found->second;
    }
    return left;
}

// Leftovers an output meets: into a folder holding only GDAL's side files of an earlier raster of
// its name, a writer writes its output. The leftovers nobody else lists are not the output's: it
// lands and reads where it lands, at full size, at every overview level GDAL reports, with its
// mask, statistics and palette, as the same clip written into an empty folder (`expected`). A
// refusal is allowed only as 20124 (a file beside it that would be read with it) with every file
// as it was.
struct LeftoverSweep
{
    fs::path folder, scratch;
    SideFilesByGdal made[2];            // of one and three bands
    std::map<std::string, bool> landed; // "<extension> <leftover>" -> whether the output landed
    int refused = 0;
};

void CheckLeftovers(LeftoverSweep& sweep, const std::string& input, const Writer& w, int b,
                    const std::string& expected)
{
    // All kinds share a run (a leftover kept and read changes the reading, whichever others lie
    // beside it), but for the lone mask overviews, whose name the mask's own overviews take: one
    // band meets the mask with its overviews, three bands the lone overviews. A GeoTIFF named in
    // capitals ("T.TIF") meets "T.TIF.OVR" as well.
    std::vector<Leftover> kinds = {
        Leftover::Rrd, Leftover::Ovr, Leftover::UpperOvr, Leftover::MaskAndOverviews,
        Leftover::Stx, Leftover::Clr, Leftover::AuxXml};
    if (b)
        kinds[3] = Leftover::LoneMaskOverviews;
    std::string upper = w.extension;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    for (const bool capitals : {false, true})
    {
        if (capitals && (b || w.extension != ".tif"))
            continue;
        const std::string name = "T" + (capitals ? upper : w.extension);
        std::string what;
        std::vector<std::string> keys;
        fs::remove_all(sweep.folder);
        fs::create_directories(sweep.folder);
        for (Leftover kind : capitals ? std::vector<Leftover>{Leftover::UpperOvr} : kinds)
        {
            const Contents left = LeftoversOf(sweep.made[b], sweep.scratch, name, b ? 3 : 1, kind);
            ASSERT_FALSE(left.empty()) << "GDAL made no " << NameOf(kind);
            for (const auto& [file, bytes] : left)
                WriteFile(sweep.folder / file, bytes);
            what += std::string(what.empty() ? "" : ", ") + NameOf(kind);
            keys.push_back(w.extension + (capitals ? " upper " : " ") + NameOf(kind));
        }
        SCOPED_TRACE(name + " beside " + what);
        const Contents before = FolderBytes(sweep.folder);
        const std::string output = (sweep.folder / name).string();
        const Run run = Clip(input, output, w.driver, -1);
        const Contents after = FolderBytes(sweep.folder);
        for (const auto& [file, bytes] : after)
            EXPECT_NE(file.rfind(".kx", 0), 0u) << file << " left behind";
        for (const std::string& key : keys)
            sweep.landed[key] = run.rc == 0;
        if (run.rc != 0)
        {
            ++sweep.refused;
            EXPECT_EQ(run.rc, 20124u) << run.said;
            EXPECT_EQ(after, before) << "a refused output changed the folder: " << run.said;
            continue;
        }
        EXPECT_EQ(Reading(output), expected) << "the output reads the leftovers where it landed";
    }
}

TEST(OutputLandingSweep, EveryWriterLandsBesideOtherDatasetsWithoutTouchingThem)
{
    {
        KXTestSupport::CAppTracker loaded;
        KXHost::EnsureGdal();
    }
    TempDir dir;
    GDALDriver* tiff = DriverOfExtension("tif", GDAL_DCAP_RASTER);
    GDALDriver* bil = DriverOfExtension("bil", GDAL_DCAP_RASTER);
    ASSERT_TRUE(tiff && bil);
    const double utm[6] = {500000, 30, 0, 4001000, 0, -30};
    const double geographic[6] = {15, 0.01, 0, 45.3, 0, -0.01};
    const double local[6] = {100, 2, 0, 300, 0, -2};

    // The inputs, of one and three bands, alone in their folder.
    fs::create_directories(dir.path / "in");
    const std::string inputs[2] = {dir / "in/dem1.tif", dir / "in/dem3.tif"};
    ASSERT_TRUE(MakeRaster(tiff, inputs[0], 1, utm, 32633, 0));
    ASSERT_TRUE(MakeRaster(tiff, inputs[1], 3, utm, 32633, 0));

    // The folder as GIS work leaves it, all of one stem: a GeoTIFF; a raster with a header and a
    // ".prj" in WGS 84, which the shapefile beside it shares; a JPEG with its world file at
    // another place.
    const fs::path pristine = dir.path / "pristine";
    fs::create_directories(pristine);
    ASSERT_TRUE(MakeRaster(tiff, (pristine / "T.tif").string(), 1, utm, 32633, 5));
    ASSERT_TRUE(MakeRaster(bil, (pristine / "T.bil").string(), 1, geographic, 4326, 9));
    ASSERT_TRUE(MakeShapefile((pristine / "T.shp").string()));
    GDALDriver* jpeg = RasterDriverOfExtension("jpg");
    ASSERT_TRUE(jpeg);
    char* worldFile[] = {const_cast<char*>("WORLDFILE=YES"), nullptr};
    ASSERT_TRUE(CopyRaster(jpeg, tiff, (pristine / "T.jpg").string(), local, 0, worldFile));
    ASSERT_TRUE(fs::exists(pristine / "T.wld"));
    const fs::path folder = dir.path / "beside";
    // A shapefile alone: GDAL also reads its ".prj" as a raster, whose header would be the "T.hdr"
    // of an output written there.
    const fs::path shapes = dir.path / "shapes";
    fs::create_directories(shapes);
    ASSERT_TRUE(MakeShapefile((shapes / "T.shp").string()));

    // An input of a header and a data file of another extension: the writer that makes exactly
    // "o.til" and "o.hdr" in an empty folder.
    std::string headerInputs[2], headerWriter;
    for (int bands : {1, 3})
    {
        GDALDriverManager* manager = GetGDALDriverManager();
        for (int i = 0; i < manager->GetDriverCount() && headerInputs[bands / 3].empty(); ++i)
        {
            GDALDriver* d = manager->GetDriver(i);
            if (!d->GetMetadataItem(GDAL_DCAP_RASTER) || !d->GetMetadataItem(GDAL_DCAP_CREATE) ||
                !ExtensionsOf(d).empty())
                continue;
            const fs::path f = dir.path / ("header" + std::to_string(bands) + "_" + std::to_string(i));
            fs::create_directories(f);
            if (MakeRaster(d, (f / "o.til").string(), bands, utm, 32633, 1) &&
                FolderNames(f) == std::set<std::string>{"o.hdr", "o.til"})
                headerInputs[bands / 3] = (f / "o.til").string(), headerWriter = d->GetDescription();
            else
                fs::remove_all(f);
        }
        ASSERT_FALSE(headerInputs[bands / 3].empty()) << "no writer of a header and a data file";
    }

    const fs::path empty = dir.path / "empty";
    // Side files of an earlier raster of the output's name, made by GDAL (CheckLeftovers).
    LeftoverSweep leftovers{dir.path / "leftovers", dir.path / "scratch", {}, {}, 0};
    leftovers.made[0] = MakeSideFiles(dir.path / "scratch1", 1);
    leftovers.made[1] = MakeSideFiles(dir.path / "scratch3", 3);
    ASSERT_FALSE(leftovers.made[0].afterName.empty() || leftovers.made[1].afterName.empty())
        << "GDAL made no side files";
    // "<writer> <stem> <codec>": 1 landed, 2 refused.
    std::map<std::string, int> landedOrRefused;
    const auto Key = [](const Writer& w, const std::string& stem, int codec)
    { return w.driver + " " + stem + " " + std::to_string(codec); };
    const auto OfExtension = [&](const std::string& ext, const std::string& stem, int codec)
    {
        std::set<int> seen;
        for (const Writer& w : GdalRasterWriters())
            if (w.extension == ext && landedOrRefused.count(Key(w, stem, codec)))
                seen.insert(landedOrRefused[Key(w, stem, codec)]);
        return seen;
    };
    int swept = 0;
    for (const Writer& w : GdalRasterWriters())
    {
        // The writer of ".mrf" files names its data file by its codec: none, deflate and zstd too.
        const std::vector<int> codecs =
            w.extension == ".mrf" ? std::vector<int>{-1, 0, 1, 3} : std::vector<int>{-1};
        for (int codec : codecs)
            for (int b = 0; b < 2; ++b)
            {
                const std::string what = w.driver + " " + w.extension + (codec == 0 ? " uncompressed" : "") +
                                         (b ? " 3 bands" : " 1 band");
                SCOPED_TRACE(what);
                // What the output reads as and the files it writes: written into an empty folder.
                fs::remove_all(empty);
                fs::create_directories(empty);
                const std::string alone = (empty / ("o" + w.extension)).string();
                if (Clip(inputs[b], alone, w.driver, codec).rc != 0)
                    continue; // a writer the clip does not take, or not for these cells
                const std::string expected = Reading(alone);
                const std::set<std::string> written = FolderNames(empty);
                ++swept;
                if (codec < 0)
                    CheckLeftovers(leftovers, inputs[b], w, b, expected);
                Restore(pristine, folder);
                const Outcome o = CheckLanding(folder, inputs[b], (folder / ("T" + w.extension)).string(), w,
                                               codec, expected);
                landedOrRefused[Key(w, "T", codec)] = o.landed ? 1 : 2;
                if (b == 0)
                {
                    // Beside the shapefile, the same output written twice: a raster that lands
                    // there replaces itself there.
                    Restore(shapes, folder);
                    const std::string beside = (folder / ("T" + w.extension)).string();
                    const Outcome first = CheckLanding(folder, inputs[0], beside, w, codec, expected);
                    if (first.landed)
                    {
                        EXPECT_TRUE(CheckLanding(folder, inputs[0], beside, w, codec, expected).landed)
                            << "refused to replace itself beside the shapefile";
                    }
                }
                // An output that would write a file of its input, "o.til" or "o.hdr": refused with
                // the input as it was (checked by CheckLanding).
                const fs::path inputFolder = fs::path(headerInputs[b]).parent_path();
                if (!written.count("o.til") && !written.count("o.hdr"))
                    continue;
                const Outcome over = CheckLanding(inputFolder, headerInputs[b],
                                                  (inputFolder / ("o" + w.extension)).string(), w, codec, "");
                EXPECT_FALSE(over.landed) << "the input was replaced";
                landedOrRefused[Key(w, "o", codec)] = over.landed ? 1 : 2;
            }
    }
    EXPECT_GT(swept, 10);
    // The cases met in the field were among them: a GeoTIFF over T.tif beside the shapefile lands
    // (the shared ".prj" kept, checked above); outputs that write "T.prj" or "T.hdr" and the
    // uncompressed MRF over the input's "o.til" are refused; a PNG beside T.jpg and T.wld lands
    // reading where it was written, or is refused.
    const std::set<int> refused{2};
    EXPECT_EQ(OfExtension(".tif", "T", -1).count(1), 1u);
    EXPECT_EQ(OfExtension(".asc", "T", -1), refused);
    EXPECT_EQ(landedOrRefused[headerWriter + " T -1"], 2) << "a header over T.bil's";
    EXPECT_EQ(OfExtension(".mrf", "o", 0), refused);
    EXPECT_FALSE(OfExtension(".png", "T", -1).empty());
    // Leftovers met in the field: a GeoTIFF lands beside RRD overviews, an upper-case overview file
    // or a mask and its overviews; a raster with a header (which writes a mask of its own) beside
    // statistics and palette files, RRD overviews or lone mask overviews.
    for (const char* c : {".tif RRD .aux", ".tif upper .OVR", ".bil .stx", ".bil .clr",
                          ".tif .msk and .msk.ovr", ".bil lone .msk.ovr", ".bil RRD .aux"})
        EXPECT_TRUE(leftovers.landed[c]) << c;
    RecordProperty("refused beside leftovers", leftovers.refused);
}

// A one-band raster made at `path` by `d` (or copied by it from a GeoTIFF), as GDAL reads it; empty
// when the writer makes none there or it does not open.
std::string MadeAndRead(GDALDriver* d, GDALDriver* tiff, const std::string& path, const double* gt)
{
    if (!MakeRaster(d, path, 1, gt, 32633, 2) && !CopyRaster(d, tiff, path, gt, 32633, nullptr))
        return {};
    const std::string read = Reading(path);
    return read.find("does not open") == std::string::npos ? read : std::string();
}

// Copy and rename land beside another raster's world file of the new name: for every writer
// whose rasters GDAL places by a world file (found here: a ".wld" of the raster's stem changes
// what GDAL reads), a raster is copied and renamed to "T" beside T.jpg and T.wld. Each either
// reads where it lands as GDAL read the source where it was, with T.jpg and T.wld as they were,
// or is refused with every file of both folders as it was.
TEST(OutputLandingSweep, CopyAndRenameBesideAnotherRastersWorldFileReadAsTheSource)
{
    {
        KXTestSupport::CAppTracker loaded;
        KXHost::EnsureGdal();
    }
    TempDir dir;
    GDALDriver* tiff = DriverOfExtension("tif", GDAL_DCAP_RASTER);
    ASSERT_TRUE(tiff);
    GDALDriver* jpeg = RasterDriverOfExtension("jpg");
    ASSERT_TRUE(jpeg);
    GDALDriverManager* manager = GetGDALDriverManager();
    const double utm[6] = {500000, 30, 0, 5200090, 0, -30};
    const double local[6] = {100, 2, 0, 300, 0, -2};
    const fs::path pristine = dir.path / "pristine";
    fs::create_directories(pristine);
    char* worldFile[] = {const_cast<char*>("WORLDFILE=YES"), nullptr};
    ASSERT_TRUE(CopyRaster(jpeg, tiff, (pristine / "T.jpg").string(), local, 0, worldFile));
    ASSERT_TRUE(fs::exists(pristine / "T.wld"));
    const std::string worldText = ReadFile(pristine / "T.wld");

    int placedByWorldFile = 0;
    for (const Writer& w : GdalRasterWriters())
    {
        if (w.extension == ".out" || w.extension == ".jpg")
            continue; // no name to give it, or the other raster's own name
        SCOPED_TRACE(w.driver + " " + w.extension);
        // The source alone in its folder, as the writer makes it; placed by a world file when a
        // ".wld" of its stem changes what GDAL reads.
        const fs::path probe = dir.path / ("probe_" + w.driver);
        fs::create_directories(probe);
        const std::string y = (probe / ("y" + w.extension)).string();
        const std::string expected = MadeAndRead(manager->GetDriverByName(w.driver.c_str()), tiff, y, utm);
        if (expected.empty())
            continue;
        WriteFile(probe / "y.wld", worldText);
        const bool placed = Reading(y) != expected;
        fs::remove(probe / "y.wld");
        if (!placed)
            continue;
        ++placedByWorldFile;
        for (const bool renaming : {false, true})
        {
            SCOPED_TRACE(renaming ? "rename" : "copy");
            const fs::path source = dir.path / ((renaming ? "rs_" : "cs_") + w.driver);
            const fs::path target = dir.path / ((renaming ? "rt_" : "ct_") + w.driver);
            fs::copy(probe, source, fs::copy_options::recursive);
            fs::copy(pristine, target, fs::copy_options::recursive);
            const Contents sourceBefore = FolderBytes(source), targetBefore = FolderBytes(target);
            const std::string from = (source / ("y" + w.extension)).string();
            const std::string to = (target / ("T" + w.extension)).string();
            unsigned rc = 0;
            {
                KXTestSupport::CAppTracker app;
                CKXRasterProcessing product;
                QuietErrors quiet;
                rc = renaming ? product.Rename(U(from).c_str(), U(to).c_str(), app.id)
                              : product.Copy(U(from).c_str(), U(to).c_str(), true, app.id);
            }
            const Contents targetAfter = FolderBytes(target);
            if (rc != 0)
            {
                EXPECT_EQ(FolderBytes(source), sourceBefore)
                    << "refused (" << rc << ") but the source changed";
                EXPECT_EQ(targetAfter, targetBefore) << "refused (" << rc << ") but the folder changed";
                continue;
            }
            EXPECT_EQ(Reading(to), expected) << "reads otherwise where it landed";
            for (const char* other : {"T.jpg", "T.wld"})
                EXPECT_TRUE(targetAfter.count(other) && targetAfter.at(other) == targetBefore.at(other))
                    << other << " of the other raster was touched";
        }
    }
    EXPECT_GT(placedByWorldFile, 0) << "no writer whose rasters GDAL places by a world file";
}

// Rename onto the name of an earlier raster that left RRD overviews ("T.aux") behind: for every
// GDAL raster writer, a raster of that size renamed to "T" either reads where it lands as GDAL
// read it where it was (the old overviews not read with it), or is refused with 20124 and every
// file of both folders as it was.
TEST(OutputLandingSweep, RenameBesideLeftoverOverviewsReadsAsTheSource)
{
    {
        KXTestSupport::CAppTracker loaded;
        KXHost::EnsureGdal();
    }
    TempDir dir;
    GDALDriver* tiff = DriverOfExtension("tif", GDAL_DCAP_RASTER);
    ASSERT_TRUE(tiff);
    GDALDriverManager* manager = GetGDALDriverManager();
    const double utm[6] = {500000, 30, 0, 4001000, 0, -30};
    int renamed = 0, tried = 0;
    for (const Writer& w : GdalRasterWriters())
    {
        if (w.extension == ".out" || w.extension == ".aux")
            continue; // no name to give it, or the leftover's own name
        SCOPED_TRACE(w.driver + " " + w.extension);
        const fs::path source = dir.path / ("s_" + w.driver), target = dir.path / ("t_" + w.driver);
        fs::create_directories(source);
        const std::string y = (source / ("y" + w.extension)).string();
        const std::string expected = MadeAndRead(manager->GetDriverByName(w.driver.c_str()), tiff, y, utm);
        if (expected.empty())
            continue;
        const Contents made = LeftoversOf({}, dir.path / "scratch", "T" + w.extension, 1, Leftover::Rrd);
        ASSERT_FALSE(made.empty()) << "GDAL made no RRD overviews";
        fs::create_directories(target);
        for (const auto& [file, bytes] : made)
            WriteFile(target / file, bytes);
        ++tried;
        const Contents sourceBefore = FolderBytes(source), targetBefore = FolderBytes(target);
        const std::string to = (target / ("T" + w.extension)).string();
        const auto Rename = [](const std::string& from, const std::string& into)
        {
            KXTestSupport::CAppTracker app;
            CKXRasterProcessing product;
            QuietErrors quiet;
            return product.Rename(U(from).c_str(), U(into).c_str(), app.id);
        };
        const unsigned rc = Rename(y, to);
        if (rc != 0)
        {
            EXPECT_EQ(FolderBytes(source), sourceBefore) << "refused (" << rc << ") but the source changed";
            EXPECT_EQ(FolderBytes(target), targetBefore) << "refused (" << rc << ") but the target changed";
            if (rc == 20124)
                continue; // the leftover in the way of the new name
            // Any other refusal is the raster's own: the same rename into an empty folder meets it.
            const fs::path clean = dir.path / ("c_" + w.driver);
            fs::create_directories(clean);
            EXPECT_EQ(Rename(y, (clean / ("T" + w.extension)).string()), rc)
                << "refused only beside the leftover";
            continue;
        }
        ++renamed;
        EXPECT_EQ(Reading(to), expected) << "reads otherwise where it landed";
    }
    EXPECT_GT(tried, 10);
    RecordProperty("renamed", renamed);
}

// Converting a raster into another format under its own stem is ordinary work: a file is an
// output's only where its writer writes it. The inputs are "dem" in every format whose raster GDAL
// writes with files other than its own side files (found here: the files each writer leaves in an
// empty folder: a header, a ".prj", a data file), alone in its folder as GDAL wrote it; the GeoTIFF
// writer clips every one into "dem.tif" beside it, every other writer the clip takes one of them
// (in turn) into "dem" of its own extension. GDAL alone
// says what must happen: where the files the writer writes into an empty folder name a file of
// the input, the run writes an input's file and is refused with 20128; where GDAL reads the output
// otherwise with the input's files beside it, it is refused with 20124; else it lands, reads as
// the same clip in an empty folder, and the input keeps every byte and reads as before. Then the
// output made in the empty folder is renamed onto the stem beside the input: refused with 20124
// where a file of its names stands (rename never replaces) or where it would read otherwise, else
// it lands the same way.
TEST(OutputLandingSweep, EveryWriterConvertsAnInputUnderItsOwnStem)
{
    {
        KXTestSupport::CAppTracker loaded;
        KXHost::EnsureGdal();
    }
    TempDir dir;
    GDALDriver* tiff = DriverOfExtension("tif", GDAL_DCAP_RASTER);
    ASSERT_TRUE(tiff);
    const double utm[6] = {500000, 30, 0, 4001000, 0, -30};
    const std::vector<Writer> writers = GdalRasterWriters();
    GDALDriverManager* manager = GetGDALDriverManager();

    struct Input
    {
        Writer w;
        fs::path folder;
        std::set<std::string> names; // its files, as GDAL wrote them
    };
    std::vector<Input> inputs;
    const fs::path probe = dir.path / "probe";
    for (const Writer& w : writers)
    {
        if (w.extension == ".out")
            continue; // no extension to convert from
        const fs::path folder = dir.path / ("in_" + w.driver);
        fs::create_directories(folder);
        const std::string main = (folder / ("dem" + w.extension)).string();
        GDALDriver* d = manager->GetDriverByName(w.driver.c_str());
        const bool made =
            MakeRaster(d, main, 1, utm, 32633, 4) || CopyRaster(d, tiff, main, utm, 32633, nullptr);
        const std::set<std::string> names = FolderNames(folder);
        // Files besides the main file and GDAL's side files of it (a header, a ".prj", a data file).
        const std::string base = "dem" + w.extension;
        const bool companions =
            std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return n != base && n.rfind(base + ".", 0) != 0; });
        fs::remove_all(probe);
        fs::create_directories(probe);
        if (made && companions && Clip(main, (probe / "p.tif").string(), tiff->GetDescription(), -1).rc == 0)
            inputs.push_back({w, folder, names});
        else
            fs::remove_all(folder);
    }
    ASSERT_FALSE(inputs.empty());

    const fs::path empty = dir.path / "empty", work = dir.path / "work", from = dir.path / "from",
                   scratch = dir.path / "scratch";
    std::map<std::string, unsigned> clipped; // "<input's extension> <writer>": the clip's code
    for (size_t k = 0; k < writers.size(); ++k)
    {
        const Writer& w = writers[k];
        if (w.extension == ".out")
            continue;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const Input& in = inputs[i];
            if (in.w.extension == w.extension ||
                (w.driver != tiff->GetDescription() && i != k % inputs.size()))
                continue;
            SCOPED_TRACE("dem" + in.w.extension + " (" + in.w.driver + ") into dem" + w.extension + " (" +
                         w.driver + ")");
            const std::string name = "dem" + w.extension, inputName = "dem" + in.w.extension;
            // The same clip into an empty folder: what it reads as and the files its writer writes.
            fs::remove_all(empty);
            fs::create_directories(empty);
            if (Clip((in.folder / inputName).string(), (empty / name).string(), w.driver, -1).rc != 0)
                continue; // a writer the clip does not take, or not for these cells
            const std::string expected = Reading((empty / name).string());
            const std::set<std::string> written = FolderNames(empty);
            const bool clash = std::any_of(written.begin(), written.end(),
                                           [&](const std::string& n) { return in.names.count(n) > 0; });
            // GDAL's reading of that output with the input's files beside it.
            Restore(in.folder, scratch);
            for (const std::string& n : written)
                fs::copy_file(empty / n, scratch / n, fs::copy_options::overwrite_existing);
            const bool readsOtherwise = !clash && Reading((scratch / name).string()) != expected;
            const unsigned allowed = clash ? 20128u : readsOtherwise ? 20124u : 0u;

            Restore(in.folder, work);
            const std::string inputReading = Reading((work / inputName).string());
            const Outcome o =
                CheckLanding(work, (work / inputName).string(), (work / name).string(), w, -1, expected);
            EXPECT_EQ(o.rc, allowed) << (clash ? "writes a file of the input" : "");
            EXPECT_EQ(Reading((work / inputName).string()), inputReading) << "the input reads otherwise";
            clipped[in.w.extension + " " + w.driver] = o.rc;

            Restore(in.folder, work);
            Restore(empty, from);
            const Contents before = FolderBytes(work);
            unsigned rc = 0;
            {
                KXTestSupport::CAppTracker app;
                CKXRasterProcessing product;
                QuietErrors quiet;
                rc = product.Rename(U((from / name).string()).c_str(), U((work / name).string()).c_str(),
                                    app.id);
            }
            EXPECT_EQ(rc, allowed ? 20124u : 0u) << "rename";
            const Contents after = FolderBytes(work);
            for (const auto& [file, bytes] : before)
                EXPECT_TRUE(after.count(file) && after.at(file) == bytes)
                    << file << " of the input changed on rename";
            if (rc == 0)
                EXPECT_EQ(Reading((work / name).string()), expected) << "the renamed raster reads otherwise";
            else
                EXPECT_EQ(after, before) << "a refused rename changed the folder";
        }
    }
    // The conversions met in the field were among them and landed: an ASCII grid with its ".prj",
    // a raster of a header, data and ".prj" and one of a header and data into a GeoTIFF of their
    // stem (the GeoTIFF writer writes "dem.tif" alone).
    for (const char* ext : {".asc", ".bil", ".sdat"})
    {
        unsigned rc = ~0u;
        for (const auto& [key, code] : clipped)
            if (key.rfind(std::string(ext) + " ", 0) == 0 &&
                key.substr(key.find(' ') + 1) == tiff->GetDescription())
                rc = code;
        EXPECT_EQ(rc, 0u) << "dem" << ext << " into dem.tif";
    }
}

} // namespace output_landing_sweep
