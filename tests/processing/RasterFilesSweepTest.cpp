// Copy, rename and delete of a raster in every format GDAL writes whose rasters span more than
// one file or read files of other names, found at run time from GDAL's own file lists and the
// files each writer leaves beside its raster without GDAL listing them: each is
// made by GDAL from a small GeoTIFF, in a folder as GIS work leaves it: the raster with GDAL's
// statistics (.aux.xml), overviews (.ovr) and a world file where the format takes them, a
// side-car and a TAB file that registers it by an absolute path, beside rasters of the same stem
// in two other formats (the GeoTIFF it was made from, which a virtual raster reads, and a format
// that shares a file with it where one does) and one of another letter case.
//
// Then it is copied to a new name with the side-car flag (over stale statistics, overviews and a
// mask that a raster of that name left), onto an existing raster of its format, into another
// folder through a symbolic link to its folder (beside an unrelated raster of the stem of a file
// it reads), onto itself through links and other spellings; renamed; deleted. GDAL (in this
// process) reads each copy and the renamed raster as it read the original: cells, masks,
// georeferencing, coordinate system and overviews, with its side files and from its files
// alone (GDAL_PAM_ENABLED=NO). Every file of every other raster keeps every byte; the raster's
// own files are all copied, moved or removed, and a file it shares stays where it is. Where a
// plain copy of its files under the new title would not read as the original (a format whose
// files name one another), the copy or rename may be refused instead, leaving everything as it was.
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <cpl_minixml.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "processing/files/KXRasterCopy.h"
#include "processing/run/HostLibrary.h"
#include "vort/file/OutputFiles.h"
#include "vort/user/ProcessTracker.h"
#include "tests/support/ForwardingRasterOps.h"
#include "tests/support/QuietGdalErrors.h"
#include "tests/support/Utm33Grid.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace raster_files_sweep
{
using namespace ptest;
namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>; // file name -> bytes

constexpr int kColumns = 8, kRows = 6;

using QuietErrors = KXTestSupport::QuietGdalErrors;

// What GDAL reads from a raster: its grid, bands, cells, masks, nodata values, overviews,
// georeferencing and coordinate system.
struct Reading
{
    bool opened = false;
    std::string text;
    bool operator==(const Reading& other) const { return opened == other.opened && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const Reading& r)
{
    return out << (r.opened ? r.text : std::string("(does not open)"));
}

Reading Read(const std::string& path, bool withSideFiles = true)
{
    QuietErrors quiet;
    CPLSetConfigOption("GDAL_PAM_ENABLED", withSideFiles ? nullptr : "NO");
    Reading r;
    if (GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        std::ostringstream t;
        t << ds->GetRasterXSize() << "x" << ds->GetRasterYSize() << " bands " << ds->GetRasterCount();
        double gt[6];
        if (ds->GetGeoTransform(gt) == CE_None)
        {
            t << " at";
            for (double g : gt)
                t << " " << CPLSPrintf("%.17g", g);
        }
        if (const OGRSpatialReference* srs = ds->GetSpatialRef())
        {
            char* wkt = nullptr;
            srs->exportToWkt(&wkt);
            t << " in " << (wkt ? wkt : "");
            CPLFree(wkt);
        }
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
        {
            GDALRasterBand* band = ds->GetRasterBand(b);
            int hasNodata = 0;
            const double nodata = band->GetNoDataValue(&hasNodata);
            t << "; band " << b << " " << GDALGetDataTypeName(band->GetRasterDataType()) << " cells "
              << GDALChecksumImage(band, 0, 0, kColumns, kRows) << " mask " << band->GetMaskFlags() << "/"
              << GDALChecksumImage(band->GetMaskBand(), 0, 0, kColumns, kRows) << " overviews "
              << band->GetOverviewCount();
            if (hasNodata)
                t << " nodata " << CPLSPrintf("%.17g", nodata);
        }
        r.opened = true;
        r.text = t.str();
        GDALClose(ds);
    }
    CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
    return r;
}

// The names of the files GDAL lists for the raster (empty when it does not open), with their
// folders where they lie elsewhere.
std::vector<std::string> ListedFiles(const std::string& path)
{
    QuietErrors quiet;
    std::vector<std::string> names;
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return names;
    char** list = ds->GetFileList();
    for (char** p = list; p && *p; ++p)
    {
        const fs::path listed(*p);
        names.push_back(listed.parent_path() == fs::path(path).parent_path() ? listed.filename().string()
                                                                             : listed.string());
    }
    CSLDestroy(list);
    GDALClose(ds);
    return names;
}

// The driver GDAL reads the raster with.
std::string DriverOf(const std::string& path)
{
    QuietErrors quiet;
    std::string name;
    if (GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        name = ds->GetDriver() ? ds->GetDriver()->GetDescription() : "";
        GDALClose(ds);
    }
    return name;
}

Contents Snapshot(const fs::path& folder)
{
    Contents c;
    for (const auto& e : fs::directory_iterator(folder))
        if (!fs::is_directory(e.symlink_status()))
        {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            c[e.path().filename().string()] = bytes.str();
        }
    return c;
}

// The name under another title: the part of the name that is the old title is replaced.
std::string Retitled(const std::string& name, const std::string& title)
{
    return name.rfind("y", 0) == 0 ? title + name.substr(1) : name;
}

// A name of the title "y": "y" then '.', '_' or nothing.
bool NamedAfterY(const std::string& name)
{
    return name.rfind("y", 0) == 0 && (name.size() == 1 || name[1] == '.' || name[1] == '_');
}

// GDAL's statistics, overviews or mask of the raster's file `main`.
bool GdalSideFile(const std::string& name, const std::string& main)
{
    return name == main + ".aux.xml" || name == main + ".ovr" || name == main + ".msk";
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& n : names)
        joined += " " + n;
    return joined;
}

// A GDAL writer the command line takes: a raster driver that creates files.
struct Writer
{
    std::string driver;
    std::string extension; // with its dot, or empty
};

std::vector<Writer> GdalWriters()
{
    std::vector<Writer> writers;
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER) ||
            !(d->GetMetadataItem(GDAL_DCAP_CREATE) || d->GetMetadataItem(GDAL_DCAP_CREATECOPY)))
            continue;
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        std::string first;
        if (!(ext && *ext) && d->GetMetadataItem(GDAL_DMD_EXTENSIONS))
            std::istringstream(d->GetMetadataItem(GDAL_DMD_EXTENSIONS)) >> first;
        writers.push_back({d->GetDescription(), ext && *ext     ? std::string(".") + ext
                                                : first.empty() ? std::string()
                                                                : "." + first});
    }
    return writers;
}

// A GeoTIFF of 8 x 6 cells in UTM zone 33 north with nodata 0 and two empty cells, made by the
// writer of ".tif" files; `value` shifts the cells.
bool MakeSource(const Writer& tiff, const std::string& path, GDALDataType type, int value = 0,
                int epsg = 32633, int columns = kColumns, int rows = kRows)
{
    QuietErrors quiet;
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
    GDALDataset* ds = d ? d->Create(path.c_str(), columns, rows, 1, type, nullptr) : nullptr;
    if (!ds)
        return false;
    double gt[6] = {500000, 30, 0, 4001000, 0, -30};
    if (epsg == 4326)
        gt[0] = 15, gt[1] = 0.5, gt[3] = 45, gt[5] = -0.5;
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    ds->SetSpatialRef(&srs);
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(0);
    std::vector<double> cells(size_t(columns) * rows);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = (i == 3 || i == 20) ? 0 : double(1 + (i * 7 + value) % 60);
    const bool ok = band->RasterIO(GF_Write, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Float64, 0,
                                   0) == CE_None;
    GDALClose(ds);
    return ok;
}

// The writer's raster made from the source GeoTIFF by GDAL.
bool MakeCopy(const Writer& w, const std::string& source, const std::string& path)
{
    QuietErrors quiet;
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(w.driver.c_str());
    GDALDataset* src = GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALDataset* out =
        d && src ? d->CreateCopy(path.c_str(), src, FALSE, nullptr, nullptr, nullptr) : nullptr;
    if (out)
        GDALClose(out);
    if (src)
        GDALClose(src);
    return out && fs::is_regular_file(path);
}

// A format found to span several files: the names of the files GDAL lists for "y" + extension.
struct Format
{
    Writer writer;
    GDALDataType type;
    std::vector<std::string> names; // in the probe folder, where it was made from "y.tif"
    fs::path probe;
    bool readsSource = false; // one of its files is the GeoTIFF it was made from
    // The rest of the names, after the title, of the files its writer leaves beside the raster
    // that GDAL does not list for it (a data file its main file names, a coordinate system).
    std::vector<std::string> unlisted;
};

// The TAB file the host GIS writes to register a raster, here by its absolute path.
std::string RegisteringTab(const std::string& rasterPath)
{
    return "!table\r\n!version 300\r\n!charset WindowsLatin1\r\n\r\nDefinition Table\r\n  File \"" +
           rasterPath +
           "\"\r\n  Type \"RASTER\"\r\n  (500000,4001000) (0,0) Label \"Pt 1\",\r\n"
           "  (500240,4001000) (8,0) Label \"Pt 2\",\r\n  (500000,4000820) (0,6) Label \"Pt 3\"\r\n"
           "  CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\r\n  Units \"m\"\r\n";
}

// The folder of one format's raster "y" + extension and what the sweep knows of it.
struct Fixture
{
    fs::path folder;
    std::string main;                 // "y" + extension
    std::set<std::string> ownFiles;   // what GDAL reads for it in its folder (main included): what
                                      // it lists, what its writer leaves unlisted, its side files
    std::set<std::string> ownExtras;  // its side-car and registering table
    std::set<std::string> otherFiles; // what GDAL lists for the other rasters of the folder
    std::set<std::string> otherMains; // the other rasters' main files
    std::string partner;              // the format beside it that shares a file, or empty
    Reading reading, readingAlone;    // GDAL's reading with and without its side files
    bool retitledCopyReads = false;   // a plain copy of its files under another title reads as it
    int hostOpen = 0;                 // what the host answers when it opens the raster for a copy

    std::string Path(const std::string& name) const { return (folder / name).string(); }
    // Its files a copy carries: those GDAL reads (not another raster's main file), and with the
    // side-car flag its side-car and table.
    std::set<std::string> Carried(bool sideCars) const
    {
        std::set<std::string> files;
        for (const std::string& f : ownFiles)
            if (!otherMains.count(f))
                files.insert(f);
        if (sideCars)
            files.insert(ownExtras.begin(), ownExtras.end());
        return files;
    }
    bool Shared(const std::string& name) const { return otherFiles.count(name) > 0; }
    bool ReadsAnotherRaster() const
    {
        return std::any_of(ownFiles.begin(), ownFiles.end(),
                           [&](const std::string& f) { return otherMains.count(f) > 0; });
    }
};

class RasterFilesSweep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GDALAllRegister();
        for (const Writer& w : GdalWriters())
            if (w.extension == ".tif" && tiff.driver.empty())
                tiff = w;
        ASSERT_FALSE(tiff.driver.empty()) << "no writer of .tif files";
        ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
        caseApart = CaseApart(scratch.path);
    }

    static bool CaseApart(const fs::path& folder)
    {
        WriteFile(folder / "case_probe", "x");
        const bool apart = !fs::exists(folder / "CASE_PROBE");
        fs::remove(folder / "case_probe");
        return apart;
    }

    // Every writer whose raster spans several files or reads one of another name, each made in
    // its own folder (of the first cell type it takes).
    std::vector<Format> FindFormats()
    {
        std::vector<Format> formats;
        int index = 0;
        for (const Writer& w : GdalWriters())
        {
            const fs::path folder = scratch.path / ("probe" + std::to_string(index++));
            fs::create_directory(folder);
            const std::string main = (folder / ("y" + w.extension)).string();
            // A writer of ".tif" files writes one file; the source then lies elsewhere.
            const std::string source =
                w.extension == ".tif" ? (folder / "s.tif").string() : (folder / "y.tif").string();
            for (GDALDataType type : {GDT_Byte, GDT_Int16, GDT_Float32})
            {
                const fs::path made =
                    scratch.path / (std::string("source-") + GDALGetDataTypeName(type) + ".tif");
                if (!fs::exists(made) && !MakeSource(tiff, made.string(), type))
                    continue;
                fs::copy_file(made, source, fs::copy_options::overwrite_existing);
                if (!MakeCopy(w, source, main))
                    continue;
                const Reading reading = Read(main);
                if (!reading.opened)
                    continue;
                Format f{w, type, ListedFiles(main), folder};
                f.readsSource = std::find(f.names.begin(), f.names.end(), "y.tif") != f.names.end();
                // Files of the raster's title that GDAL does not list (not the source, not GDAL's
                // side files of the raster, not a registering table, which the fixture writes).
                const std::string fileName = fs::path(main).filename().string();
                for (const auto& [name, bytes] : Snapshot(folder))
                    if (std::find(f.names.begin(), f.names.end(), name) == f.names.end() &&
                        name.rfind(fs::path(source).filename().string(), 0) != 0 && NamedAfterY(name) &&
                        !GdalSideFile(name, fileName) && name != "y.tab")
                        f.unlisted.push_back(name.substr(1));
                const size_t files = f.names.size() + f.unlisted.size();
                const bool several = files > 1 || (f.names.size() == 1 && f.names[0] != fileName);
                if (several && !f.unlisted.empty())
                    std::cout << "[ unlisted ] " << w.driver << ":" << Joined(f.unlisted) << std::endl;
                if (several && reading.text.rfind("8x6", 0) == 0)
                    formats.push_back(f);
                break;
            }
        }
        return formats;
    }

    // The raster of `format` with its side files beside the other rasters, in a folder of its own.
    // False when neither GDAL's lists nor the files its writer leaves tell the raster's files.
    bool BuildFixture(const Format& format, const std::vector<Format>& all, Fixture& fx)
    {
        fx.folder = scratch.path / ("f" + std::to_string(fixtures++)) / "real";
        fs::create_directories(fx.folder);
        fx.main = "y" + format.writer.extension;
        // The raster as the probe made it, with the GeoTIFF it was made from.
        for (const std::string& name : format.names)
            if (fs::path(name).parent_path().empty())
                fs::copy_file(format.probe / name, fx.folder / name);
        for (const std::string& rest : format.unlisted)
            fs::copy_file(format.probe / ("y" + rest), fx.folder / ("y" + rest));
        if (!fs::exists(fx.folder / "y.tif"))
            fs::copy_file(format.probe / "y.tif", fx.folder / "y.tif");
        {
            QuietErrors quiet;
            // GDAL's statistics and overviews, kept where the format keeps them (its .aux.xml and
            // .ovr when it has no place of its own).
            GDALDataset* ds = GDALDataset::Open(fx.Path(fx.main).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
            if (!ds)
                return Failed("the raster does not open");
            double minimum, maximum, mean, deviation;
            ds->GetRasterBand(1)->ComputeStatistics(false, &minimum, &maximum, &mean, &deviation, nullptr,
                                                    nullptr);
            int level = 2;
            ds->BuildOverviews("NEAREST", 1, &level, 0, nullptr, nullptr, nullptr);
            GDALClose(ds);
        }
        const std::string ext = format.writer.extension.size() > 2 ? format.writer.extension.substr(1) : "";
        // The side-car and the registering table.
        const std::string sideCar = "y_" + (ext.empty() ? std::string() : ext) + ".ghx";
        WriteFile(fx.folder / sideCar, "<ghx/>");
        WriteFile(fx.folder / "y.tab", RegisteringTab(fx.Path(fx.main)));
        // World files of GDAL's names for the format; those GDAL does not read for it go again.
        std::vector<std::string> worlds{"y.wld"};
        if (!ext.empty())
            worlds.push_back("y." + ext.substr(0, 1) + ext.back() + "w");
        for (const std::string& world : worlds)
            WriteFile(fx.folder / world, "30\n0\n0\n-30\n500015\n4000985\n");
        fx.ownExtras = {sideCar, "y.tab"};
        fx.ownFiles = FilesOf(fx.folder, fx.main, format.unlisted);
        for (const std::string& world : worlds)
            if (!fx.ownFiles.count(world))
                fs::remove(fx.folder / world);
        // Side files GDAL wrote that it does not list and that are not named after the raster's
        // file (overviews named after a part of the name) are beyond what its lists tell.
        std::string unlisted;
        for (const auto& [name, bytes] : Snapshot(fx.folder))
            if (!fx.ownFiles.count(name) && !fx.ownExtras.count(name) && name.rfind("y.tif", 0) != 0)
                unlisted += " " + name;
        if (!unlisted.empty())
        {
            std::cout << "[ unlisted ] " << format.writer.driver << ":" << unlisted << std::endl;
            return false;
        }

        // The other rasters: the GeoTIFF, a raster of another format that shares a file with it
        // where one does (its own version of that file is left out: both read this one), and one
        // of the same format named in another case.
        std::vector<std::string> otherMains{"y.tif"};
        for (bool sharing : {true, false})
        {
            for (const Format& g : all)
                if (fx.partner.empty() && g.writer.extension != format.writer.extension &&
                    g.writer.extension != ".tif" && !g.readsSource && TryPartner(fx, g, sharing))
                {
                    fx.partner = g.writer.driver;
                    otherMains.push_back("y" + g.writer.extension);
                }
            if (!fx.partner.empty())
                break;
        }
        // The raster of the other letter case stays only where GDAL reads each of the two from
        // its own files (a reader that looks for its data file ignoring case may take the
        // other's).
        if (caseApart)
        {
            const Contents before = Snapshot(fx.folder);
            const std::vector<std::string> listed = ListedFiles(fx.Path(fx.main));
            const std::string variant = fx.Path("Y" + format.writer.extension);
            if (!MakeSource(tiff, (scratch.path / "case.tif").string(), format.type, 11) ||
                !MakeCopy(format.writer, (scratch.path / "case.tif").string(), variant))
                return Failed("the raster of the other case could not be made");
            const std::vector<std::string> itsFiles = ListedFiles(variant);
            const bool apart = std::none_of(itsFiles.begin(), itsFiles.end(),
                                            [&](const std::string& f) { return fx.ownFiles.count(f) > 0; });
            if (apart && ListedFiles(fx.Path(fx.main)) == listed)
                otherMains.push_back("Y" + format.writer.extension);
            else
                for (const auto& [name, bytes] : Snapshot(fx.folder))
                    if (!before.count(name))
                        fs::remove(fx.folder / name);
        }
        for (const std::string& other : otherMains)
        {
            fx.otherMains.insert(other);
            const std::string extension = fs::path(other).extension().string();
            const auto itsFormat = std::find_if(
                all.begin(), all.end(), [&](const Format& g) { return g.writer.extension == extension; });
            for (const std::string& f :
                 FilesOf(fx.folder, other,
                         itsFormat == all.end() ? std::vector<std::string>() : itsFormat->unlisted))
                fx.otherFiles.insert(f);
            // The table its writer made to register it (the other case's, beside this one's).
            const std::string table = fs::path(other).stem().string() + ".tab";
            if (table != "y.tab" && fs::exists(fx.folder / table) &&
                ReadFile(fx.folder / table).find("\"" + other + "\"") != std::string::npos)
                fx.otherFiles.insert(table);
        }
        // Nothing else lies in the folder: every file is the raster's or another raster's.
        for (const auto& [name, bytes] : Snapshot(fx.folder))
            if (!fx.ownFiles.count(name) && !fx.ownExtras.count(name) && !fx.otherFiles.count(name))
                return Failed(name + " belongs to no raster");
        fx.reading = Read(fx.Path(fx.main));
        fx.readingAlone = Read(fx.Path(fx.main), false);
        if (!fx.reading.opened)
            return Failed("the raster does not open");
        // The plain copy of its files under the title "z" (the files of other rasters it reads
        // beside it under their own names).
        const fs::path plain = fx.folder.parent_path() / "plain";
        fs::create_directory(plain);
        for (const std::string& f : fx.ownFiles)
            fs::copy_file(fx.folder / f, plain / (fx.otherMains.count(f) ? f : Retitled(f, "z")));
        fx.retitledCopyReads = Read((plain / Retitled(fx.main, "z")).string()) == fx.reading;
        fs::remove_all(plain);
        // The host opens it for a copy, or a copy answers why it does not.
        uint32_t id = 0;
        fx.hostOpen = api->OpenRaster(U(fx.Path(fx.main)).c_str(), &id, 1, 0);
        if (fx.hostOpen == 0)
            api->CloseRaster(id, RasterCloseFlags::kInput, 0);
        return true;
    }

    // Copies the probe files of `g` into the fixture's folder where no file of that name lies;
    // kept when GDAL reads the raster there (sharing a file where `sharing` asks for it).
    bool TryPartner(Fixture& fx, const Format& g, bool sharing)
    {
        const std::string main = "y" + g.writer.extension;
        bool shares = false;
        for (const std::string& n : g.names)
            shares = shares || (n != main && fs::exists(fx.folder / n));
        if (fs::exists(fx.folder / main) || shares != sharing)
            return false;
        const Reading before = Read(fx.Path(fx.main));
        const std::vector<std::string> listed = ListedFiles(fx.Path(fx.main));
        std::vector<std::string> placed;
        for (const std::string& n : g.names)
            if (fs::path(n).parent_path().empty() && !fs::exists(fx.folder / n))
            {
                fs::copy_file(g.probe / n, fx.folder / n);
                placed.push_back(n);
            }
        // Read there by its own format, from files of the folder, every one it brought among them.
        const Reading there = Read(fx.Path(main));
        const std::vector<std::string> itsFiles = ListedFiles(fx.Path(main));
        bool inFolder =
            there.opened && there.text.rfind("8x6", 0) == 0 && DriverOf(fx.Path(main)) == g.writer.driver;
        for (const std::string& n : itsFiles)
            inFolder = inFolder && fs::path(n).parent_path().empty() && n != fx.main;
        for (const std::string& n : placed)
            inFolder = inFolder && std::find(itsFiles.begin(), itsFiles.end(), n) != itsFiles.end();
        if (inFolder && Read(fx.Path(fx.main)) == before && ListedFiles(fx.Path(fx.main)) == listed)
            return true;
        for (const std::string& n : placed)
            fs::remove(fx.folder / n);
        return false;
    }

    // The files of the raster `main` of the folder: those GDAL lists there, those of the unlisted
    // names (the rest after its title) and GDAL's side files of its name that lie there.
    static std::set<std::string> FilesOf(const fs::path& folder, const std::string& main,
                                         const std::vector<std::string>& unlisted)
    {
        std::set<std::string> files;
        for (const std::string& f : ListedFiles((folder / main).string()))
            if (fs::path(f).parent_path().empty())
                files.insert(f);
        const std::string title = fs::path(main).stem().string();
        for (const std::string& rest : unlisted)
            if (fs::is_regular_file(folder / (title + rest)))
                files.insert(title + rest);
        for (const auto& [name, bytes] : Snapshot(folder))
            if (GdalSideFile(name, main))
                files.insert(name);
        return files;
    }

    static bool Failed(const std::string& why)
    {
        ADD_FAILURE() << why;
        return false;
    }

    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    TempDir scratch;
    Writer tiff;
    bool caseApart = true;
    int fixtures = 0;
    CKXRasterProcessing product;
};

// Files of a folder before and after an operation: the names that changed.
std::string Changes(const Contents& before, const Contents& after)
{
    std::string changes;
    for (const auto& [name, bytes] : before)
        if (!after.count(name))
            changes += " -" + name;
        else if (after.at(name) != bytes)
            changes += " ~" + name;
    for (const auto& [name, bytes] : after)
        if (!before.count(name))
            changes += " +" + name;
    return changes;
}

// A copy under `title` in `destination`, checked against the fixture; `before` is the
// destination's content before the copy, `kept` the names of it that must stay as they are.
void ExpectCopy(const Fixture& fx, unsigned result, const fs::path& destination, const std::string& title,
                bool sideCars, const Contents& before, const std::set<std::string>& kept)
{
    const Contents after = Snapshot(destination);
    if (fx.hostOpen != 0)
    {
        // The host does not open the raster: the copy says so and writes nothing.
        EXPECT_EQ(result, unsigned(fx.hostOpen));
        EXPECT_EQ(Changes(before, after), "");
        return;
    }
    if (result != 0)
    {
        // Only a copy under another title of a format whose files name one another may be refused.
        EXPECT_TRUE(title != "y" && !fx.retitledCopyReads) << "refused with " << result;
        EXPECT_EQ(Changes(before, after), "");
        return;
    }
    std::set<std::string> expected;
    for (const std::string& f : fx.Carried(sideCars))
    {
        const std::string name = Retitled(f, title);
        expected.insert(name);
        ASSERT_TRUE(after.count(name)) << name << " was not copied";
        const std::string& source = ReadFile(fx.folder / f);
        if (f == "y.tab")
        {
            // The table names the copy, by its absolute path.
            EXPECT_NE(after.at(name).find((destination / Retitled(fx.main, title)).string()),
                      std::string::npos)
                << after.at(name);
            EXPECT_EQ(after.at(name).find(fx.Path(fx.main)), std::string::npos);
        }
        else if (!(f == fx.main && fx.ReadsAnotherRaster())) // such a main file is rewritten
        {
            EXPECT_EQ(after.at(name), source) << name;
        }
    }
    for (const std::string& name : kept)
    {
        expected.insert(name);
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(after.at(name), before.at(name)) << name << " of another raster changed";
    }
    std::set<std::string> names;
    for (const auto& [name, bytes] : after)
        names.insert(name);
    EXPECT_EQ(names, expected) << "stale or foreign files left, or files missing";
    const std::string copy = (destination / Retitled(fx.main, title)).string();
    EXPECT_EQ(Read(copy), fx.reading);
    EXPECT_EQ(Read(copy, false), fx.readingAlone);
}

TEST_F(RasterFilesSweep, CopyRenameAndDeleteInEveryFormatOfSeveralFiles)
{
    const std::vector<Format> formats = FindFormats();
    // GDAL's lists hold formats of several files (a header and its data at the least).
    ASSERT_GE(formats.size(), 2u);
    std::string swept;
    for (const Format& format : formats)
    {
        SCOPED_TRACE(format.writer.driver + " (" + format.writer.extension + ")");
        Fixture fx;
        if (!BuildFixture(format, formats, fx))
            continue;
        swept += " " + format.writer.driver;
        const fs::path base = fx.folder.parent_path();
        const Contents original = Snapshot(fx.folder);
        const auto copy = [&](const std::string& from, const fs::path& to, bool sideCars)
        { return product.Copy(U(from).c_str(), U(to.string()).c_str(), sideCars, 0); };

        // Onto itself through a link to the file and a link to its folder: refused, nothing
        // changes.
        fs::create_directory(base / "links");
        fs::create_symlink(fx.folder / fx.main, base / "links" / fx.main);
        fs::create_directory_symlink(fx.folder, base / "linked");
        const bool linkOpens = Read((base / "links" / fx.main).string()).opened;
        for (const std::string& source :
             {(base / "links" / fx.main).string(), (base / "linked" / fx.main).string()})
        {
            SCOPED_TRACE(source);
            const unsigned result = copy(source, fx.folder, false);
            if (fx.hostOpen == 0 && (source.find("links") == std::string::npos || linkOpens))
                EXPECT_EQ(result, 20128u);
            else
                EXPECT_NE(result, 0u);
            EXPECT_EQ(Changes(original, Snapshot(fx.folder)), "");
        }

        // To a new name in a new folder, with the side-car flag, where a raster of that name left
        // statistics, overviews and a mask that GDAL would read as the copy's.
        {
            SCOPED_TRACE("copy to a new name over stale side files");
            const fs::path dst = base / "new";
            fs::create_directory(dst);
            const std::string z = (dst / Retitled(fx.main, "z")).string();
            ASSERT_TRUE(MakeSource(tiff, (dst / "old.tif").string(), GDT_Byte, 5, 4326));
            fs::copy_file(dst / "old.tif", z + ".msk");
            fs::copy_file(dst / "old.tif", z + ".ovr");
            WriteFile(z + ".aux.xml",
                      "<PAMDataset><PAMRasterBand band=\"1\"><Metadata><MDI "
                      "key=\"STATISTICS_MAXIMUM\">99</MDI></Metadata></PAMRasterBand></PAMDataset>\n");
            fs::remove(dst / "old.tif");
            const Contents before = Snapshot(dst);
            ExpectCopy(fx, copy(fx.Path(fx.main), z, true), dst, "z", true, before, {});
            EXPECT_EQ(Changes(original, Snapshot(fx.folder)), "");
        }
        // Onto an existing raster of its format, with statistics and overviews of its own.
        {
            SCOPED_TRACE("copy onto an existing raster");
            const fs::path dst = base / "onto";
            fs::create_directory(dst);
            const std::string z = (dst / Retitled(fx.main, "z")).string();
            // The raster of the other case under the name "z" where its files say nothing of their
            // names, else one made by GDAL.
            const std::string variant = "Y" + format.writer.extension;
            if (fx.otherMains.count(variant))
                for (const std::string& f : ListedFiles(fx.Path(variant)))
                    if (fs::path(f).parent_path().empty() && f.rfind("Y", 0) == 0 &&
                        fs::exists(fx.folder / f))
                        fs::copy_file(fx.folder / f, dst / ("z" + f.substr(1)));
            if (DriverOf(z) != format.writer.driver)
            {
                for (const auto& [name, bytes] : Snapshot(dst))
                    fs::remove(dst / name);
                ASSERT_TRUE(MakeSource(tiff, (base / "old.tif").string(), format.type, 17));
                ASSERT_TRUE(MakeCopy(format.writer, (base / "old.tif").string(), z));
            }
            {
                QuietErrors quiet;
                if (GDALDataset* ds = GDALDataset::Open(z.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY))
                {
                    int level = 3;
                    ds->BuildOverviews("NEAREST", 1, &level, 0, nullptr, nullptr, nullptr);
                    GDALClose(ds);
                }
            }
            const Contents before = Snapshot(dst);
            ExpectCopy(fx, copy(fx.Path(fx.main), z, false), dst, "z", false, before, {});
        }
        // Into another folder, through a link to its folder, beside an unrelated raster "y.tif"
        // (a virtual raster reads a "y.tif" of its own folder).
        {
            SCOPED_TRACE("copy into another folder through a linked folder");
            const fs::path dst = base / "other";
            fs::create_directory(dst);
            ASSERT_TRUE(MakeSource(tiff, (dst / "y.tif").string(), GDT_Byte, 7, 4326, 4, 4));
            const Contents before = Snapshot(dst);
            ExpectCopy(fx, copy((base / "linked" / fx.main).string(), dst, false), dst, "y", false, before,
                       {"y.tif"});
        }
        EXPECT_EQ(Changes(original, Snapshot(fx.folder)), "");

        // Rename in its folder: its own files move, a file it shares stays and the renamed raster
        // gets a copy of it, the table names the new name.
        std::string main = fx.main;
        {
            SCOPED_TRACE("rename");
            const unsigned result =
                product.Rename(U(fx.Path(fx.main)).c_str(), U(fx.Path(Retitled(fx.main, "z"))).c_str(), 0);
            const Contents after = Snapshot(fx.folder);
            if (result != 0)
            {
                EXPECT_FALSE(fx.retitledCopyReads) << "refused with " << result;
                EXPECT_EQ(Changes(original, after), "");
            }
            else
            {
                main = Retitled(fx.main, "z");
                Contents expected = original;
                for (const std::string& f : fx.Carried(true))
                {
                    expected[Retitled(f, "z")] = original.at(f);
                    if (!fx.Shared(f))
                        expected.erase(f);
                }
                expected.erase("z.tab");
                ASSERT_TRUE(after.count("z.tab"));
                EXPECT_NE(after.at("z.tab").find(fx.Path(main)), std::string::npos);
                Contents checked = after;
                checked.erase("z.tab");
                EXPECT_EQ(Changes(expected, checked), "");
                EXPECT_EQ(Read(fx.Path(main)), fx.reading);
                EXPECT_EQ(Read(fx.Path(main), false), fx.readingAlone);
            }
        }
        // Delete: nothing of the raster is left, every file of the others is as it was.
        {
            SCOPED_TRACE("delete");
            const Contents before = Snapshot(fx.folder);
            EXPECT_EQ(product.Delete(U(fx.Path(main)).c_str(), 0), 0u);
            Contents expected;
            for (const auto& [name, bytes] : before)
                if (fx.otherFiles.count(name))
                    expected[name] = bytes;
            EXPECT_EQ(Changes(expected, Snapshot(fx.folder)), "");
            for (const std::string& other : fx.otherMains)
                EXPECT_TRUE(Read(fx.Path(other)).opened) << other;
        }
        fs::remove_all(base);
    }
    std::cout << "[ swept    ]" << swept << std::endl;
}

// ---- a raster's files found from the raster itself ------------------------------------------
//
// Every GDAL raster writer (found at run time), with one and three bands and every compression
// that changes the names of the files it writes: GDAL makes the raster "o" in an empty folder,
// and the files that appear there are its files. Beside it lie a shapefile of the same stem made
// by OGR and a GeoTIFF of the same stem. Copy, rename and delete move or remove exactly the
// raster's files, the result reads as GDAL read the original, and the other datasets keep every
// byte. Nothing here uses a temporary folder of the system: it is made unwritable.

// One raster to make: a writer, a band count, a cell type and the compression asked for.
struct Made
{
    Writer writer;
    int bands;
    GDALDataType type;
    std::string compression; // empty: the writer's default
    fs::path folder;         // where GDAL made it, alone
    std::string Label() const
    {
        return writer.driver + " (" + writer.extension + ") " + std::to_string(bands) + " band(s) " +
               GDALGetDataTypeName(type) + (compression.empty() ? "" : " " + compression);
    }
};

// The writer of files of `extension` among GDAL's drivers of `capability`.
GDALDriver* DriverOfExtension(const char* capability, const std::string& extension)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (d->GetMetadataItem(capability) && d->GetMetadataItem(GDAL_DCAP_CREATE) && ext && extension == ext)
            return d;
    }
    return nullptr;
}

// A GeoTIFF of 8 x 6 cells of `bands` bands in UTM zone 33 north, each band's cells shifted by
// `value` and its number.
bool MakeBands(GDALDriver* tiff, const std::string& path, int bands, GDALDataType type, int value)
{
    QuietErrors quiet;
    GDALDataset* ds = tiff ? tiff->Create(path.c_str(), kColumns, kRows, bands, type, nullptr) : nullptr;
    if (!ds)
        return false;
    KXTestSupport::PlaceOnUtm33Grid(ds, 4001000);
    bool ok = true;
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<double> cells(size_t(kColumns) * kRows);
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = double(1 + (i * 7 + size_t(value) + size_t(b) * 13) % 60);
        ok = ok && ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, kColumns, kRows, cells.data(), kColumns,
                                                  kRows, GDT_Float64, 0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// The raster made by GDAL at `path` from `source`; true when GDAL reads it back as 8 x 6 cells.
bool MakeWith(const Made& m, const std::string& source, const std::string& path)
{
    QuietErrors quiet;
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(m.writer.driver.c_str());
    GDALDataset* src = GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    CPLStringList options;
    if (!m.compression.empty())
        options.SetNameValue("COMPRESS", m.compression.c_str());
    GDALDataset* out =
        d && src ? d->CreateCopy(path.c_str(), src, FALSE, options.List(), nullptr, nullptr) : nullptr;
    if (out)
        GDALClose(out);
    if (src)
        GDALClose(src);
    const Reading r = Read(path);
    return out && r.opened && r.text.rfind("8x6 bands " + std::to_string(m.bands), 0) == 0;
}

// The values of the writer's "COMPRESS" creation option.
std::vector<std::string> Compressions(const Writer& w)
{
    std::vector<std::string> values;
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(w.driver.c_str());
    const char* list = d ? d->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST) : nullptr;
    CPLXMLNode* tree = list ? CPLParseXMLString(list) : nullptr;
    for (CPLXMLNode* option = tree ? CPLGetXMLNode(tree, "=CreationOptionList")->psChild : nullptr; option;
         option = option->psNext)
        if (option->eType == CXT_Element && EQUAL(CPLGetXMLValue(option, "name", ""), "COMPRESS"))
            for (CPLXMLNode* v = option->psChild; v; v = v->psNext)
                if (v->eType == CXT_Element && EQUAL(v->pszValue, "Value"))
                    values.push_back(CPLGetXMLValue(v, nullptr, ""));
    if (tree)
        CPLDestroyXMLNode(tree);
    return values;
}

// The names of the files of a folder.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : Snapshot(folder))
        names.insert(name);
    return names;
}

// `names` with the title "o" replaced by `title`.
std::set<std::string> RetitledFromO(const std::set<std::string>& names, const std::string& title)
{
    std::set<std::string> out;
    for (const std::string& n : names)
        out.insert(n.rfind("o", 0) == 0 ? title + n.substr(1) : n);
    return out;
}

// Whether the names are of several files, GDAL's statistics aside.
bool SeveralFiles(const std::set<std::string>& names)
{
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n)
                         { return n.size() < 8 || n.compare(n.size() - 8, 8, ".aux.xml") != 0; }) > 1;
}

// The TMPDIR of the process, unwritable while the sweep runs.
struct UnwritableTemporaryFolder
{
    std::string saved;
    bool had;
    UnwritableTemporaryFolder()
    {
        const char* t = getenv("TMPDIR");
        had = t != nullptr;
        saved = t ? t : "";
        setenv("TMPDIR", "/proc/kxraster-no-temporary-folder", 1);
    }
    ~UnwritableTemporaryFolder()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

// A shapefile of one point made by OGR at `path` (its layer "o", in WGS 84).
bool MakeShapefile(GDALDriver* shapes, const std::string& path)
{
    QuietErrors quiet;
    GDALDataset* ds = shapes->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds)
        return false;
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    OGRLayer* layer = ds->CreateLayer("o", &wgs84, wkbPoint, nullptr);
    bool ok = layer != nullptr;
    if (ok)
    {
        OGRFieldDefn field("name", OFTString);
        layer->CreateField(&field);
        OGRFeature* feature = OGRFeature::CreateFeature(layer->GetLayerDefn());
        feature->SetField("name", "a road");
        OGRPoint point(15, 45);
        feature->SetGeometry(&point);
        ok = layer->CreateFeature(feature) == OGRERR_NONE;
        OGRFeature::DestroyFeature(feature);
    }
    GDALClose(ds);
    return ok;
}

// A suite of its own (a process of its own beside the sweep above), with the same fixture.
class RasterFilesOfWriters : public RasterFilesSweep
{
protected:
    // The rasters to make, each made by GDAL alone in a folder "a" of its own as "o" and its
    // extension: every writer with one band; with three where that changes its files' names; with
    // each compression that names its files otherwise where `compressions` is asked.
    std::vector<Made> WriterCases(bool compressions)
    {
        GDALDriver* tiffDriver = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
        const fs::path sources = scratch.path / "sources";
        fs::create_directory(sources);

        // What to make: each writer with one band, of the first cell type it takes; with three bands
        // where that changes the names of its files (under any extension it takes: three bands make a
        // list of maps elsewhere), asked of the writers whose raster of one band is not one file; and, for a
        // raster of several files, again with each compression that names its files otherwise (of the cell
        // type it takes first of Float32 and Byte).
        std::vector<Made> cases;
        int trial = 0;
        // The raster made in a folder of its own, "a" in a folder of the case, with the names of the
        // files that appear there; the folder is kept for the case, or removed where it is not one.
        const auto namesOf = [&](Made& m) -> std::optional<std::set<std::string>>
        {
            const std::string source =
                (sources / (std::to_string(m.bands) + GDALGetDataTypeName(m.type) + ".tif")).string();
            if (!fs::exists(source) && !MakeBands(tiffDriver, source, m.bands, m.type, 0))
                return std::nullopt;
            m.folder = scratch.path / ("case" + std::to_string(trial++)) / "a";
            fs::create_directories(m.folder);
            const bool made = MakeWith(m, source, (m.folder / ("o" + m.writer.extension)).string());
            const std::set<std::string> names = Names(m.folder);
            if (made)
                return names;
            fs::remove_all(m.folder.parent_path());
            return std::nullopt;
        };
        const auto drop = [](const Made& m) { fs::remove_all(m.folder.parent_path()); };
        // The first of `types` the writer takes under its extension, with the names of the files.
        const auto firstMade = [&](Made m, std::initializer_list<GDALDataType> types)
            -> std::optional<std::pair<Made, std::set<std::string>>>
        {
            for (GDALDataType type : types)
            {
                m.type = type;
                if (const auto names = namesOf(m))
                    return std::make_pair(m, *names);
            }
            return std::nullopt;
        };
        for (const Writer& w : GdalWriters())
        {
            if (w.extension.empty())
                continue;
            const auto single = firstMade(Made{w, 1, GDT_Byte, ""}, {GDT_Byte, GDT_Float32});
            if (single)
                cases.push_back(single->first);
            std::vector<std::string> extensions{w.extension};
            if (const char* list = GetGDALDriverManager()
                                       ->GetDriverByName(w.driver.c_str())
                                       ->GetMetadataItem(GDAL_DMD_EXTENSIONS))
            {
                const CPLStringList listed(CSLTokenizeString(list));
                for (int i = 0; i < listed.size(); ++i)
                    if ("." + std::string(listed[i]) != w.extension)
                        extensions.push_back("." + std::string(listed[i]));
            }
            // A writer of one file for one band is taken to write one file for three.
            const bool severalFiles = single && SeveralFiles(single->second);
            for (const std::string& extension :
                 single && !severalFiles ? std::vector<std::string>() : extensions)
            {
                const auto three =
                    firstMade(Made{Writer{w.driver, extension}, 3, GDT_Byte, ""}, {GDT_Byte, GDT_Float32});
                if (three && (!single || three->second != single->second))
                {
                    cases.push_back(three->first);
                    break;
                }
                if (three)
                {
                    drop(three->first);
                    break;
                }
            }
            if (!severalFiles || !compressions)
                continue;
            for (const std::string& compression : Compressions(w))
                if (const auto made =
                        firstMade(Made{w, 1, GDT_Float32, compression}, {GDT_Float32, GDT_Byte}))
                {
                    if (made->second != single->second)
                        cases.push_back(made->first);
                    else
                        drop(made->first);
                }
        }
        return cases;
    }
};

TEST_F(RasterFilesOfWriters, FilesOfEveryWriterAreFoundFromTheRasterItself)
{
    GDALDriver* tiffDriver = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
    GDALDriver* shapes = DriverOfExtension(GDAL_DCAP_VECTOR, "shp");
    ASSERT_TRUE(shapes) << "no writer of .shp files";
    const std::vector<Made> cases = WriterCases(true);
    ASSERT_GE(cases.size(), 10u);

    const UnwritableTemporaryFolder noTemporaryFolder;
    std::string swept;
    for (const Made& m : cases)
    {
        SCOPED_TRACE(m.Label());
        const fs::path folder = m.folder, base = folder.parent_path();
        const std::string main = "o" + m.writer.extension;
        // The raster's files: what appeared when GDAL made it in its empty folder.
        const std::set<std::string> own = Names(folder);
        const Reading reading = Read((folder / main).string());
        const Reading readingAlone = Read((folder / main).string(), false);
        const std::vector<std::string> listed = ListedFiles((folder / main).string());
        const bool readsElsewhere =
            std::any_of(listed.begin(), listed.end(),
                        [](const std::string& f) { return !fs::path(f).parent_path().empty(); });

        // Beside it, where no name is taken and it still reads as made: a shapefile of its stem and
        // a GeoTIFF of its stem.
        std::set<std::string> others;
        const auto addBeside = [&](const fs::path& made)
        {
            const std::set<std::string> names = Names(made);
            for (const std::string& n : names)
                for (const auto& [present, bytes] : Snapshot(folder))
                    if (EQUAL(n.c_str(), present.c_str()))
                        return;
            for (const std::string& n : names)
                fs::copy_file(made / n, folder / n);
            if (Read((folder / main).string()) == reading &&
                Read((folder / main).string(), false) == readingAlone)
                others.insert(names.begin(), names.end());
            else
                for (const std::string& n : names)
                    fs::remove(folder / n);
        };
        {
            const fs::path made = base / "shapes";
            fs::create_directory(made);
            ASSERT_TRUE(MakeShapefile(shapes, (made / "o.shp").string()));
            addBeside(made);
        }
        if (m.writer.extension != ".tif")
        {
            const fs::path made = base / "tiff";
            fs::create_directory(made);
            ASSERT_TRUE(MakeBands(tiffDriver, (made / "o.tif").string(), 1, GDT_Byte, 23));
            addBeside(made);
        }
        const Contents original = Snapshot(folder);
        Contents othersOnly;
        for (const std::string& n : others)
            othersOnly[n] = original.at(n);

        // Whether the raster's files copied under another title read as it (a format whose files
        // name one another under the title does not): only then must a retitled copy be made.
        const fs::path plain = base / "plain";
        fs::create_directory(plain);
        for (const std::string& n : own)
            fs::copy_file(folder / n, plain / *RetitledFromO({n}, "p").begin());
        const bool retitledReads = Read((plain / ("p" + m.writer.extension)).string()) == reading;

        uint32_t id = 0;
        const int hostOpen = api->OpenRaster(U((folder / main).string()).c_str(), &id, 1, 0);
        if (hostOpen == 0)
            api->CloseRaster(id, RasterCloseFlags::kInput, 0);

        // Copied into an empty folder under another title where a plain copy under it reads (else
        // refused with nothing written), and then under its own. A raster of one file is a file
        // copied as it is: only its rename and delete are asked of it here.
        for (const std::string title :
             SeveralFiles(own) ? std::vector<std::string>{"p", "o"} : std::vector<std::string>())
        {
            SCOPED_TRACE("copy as " + title);
            const fs::path to = base / ("copy-" + title);
            fs::create_directory(to);
            const unsigned result =
                product.Copy(U((folder / main).string()).c_str(),
                             U((to / (title + m.writer.extension)).string()).c_str(), false, 0);
            EXPECT_EQ(Changes(original, Snapshot(folder)), "");
            if (hostOpen != 0 || result != 0)
            {
                EXPECT_TRUE(hostOpen != 0 || (title != "o" && !retitledReads)) << "refused with " << result;
                EXPECT_NE(result, 0u);
                EXPECT_EQ(Names(to), std::set<std::string>());
                if (hostOpen != 0)
                    break;
                continue;
            }
            const std::string copy = (to / (title + m.writer.extension)).string();
            // A main file that reads files of other folders is rewritten to read them from its own.
            const std::set<std::string> names = Names(to);
            EXPECT_EQ(names, RetitledFromO(own, title));
            for (const std::string& n : own)
                if (names.count(*RetitledFromO({n}, title).begin()) && !(n == main && readsElsewhere))
                    EXPECT_EQ(ReadFile(to / *RetitledFromO({n}, title).begin()), original.at(n)) << n;
            EXPECT_EQ(Read(copy), reading);
            EXPECT_EQ(Read(copy, false), readingAlone);
            break;
        }

        // Renamed into another folder, under another title where a plain copy under it reads (else
        // refused with nothing changed) and under its own: every file of it moves, the others stay
        // as they are.
        const fs::path moved = base / "moved";
        fs::create_directory(moved);
        std::string current;
        for (const std::string title : {"q", "o"})
        {
            SCOPED_TRACE("rename as " + title);
            const std::string to = (moved / (title + m.writer.extension)).string();
            const unsigned result = product.Rename(U((folder / main).string()).c_str(), U(to).c_str(), 0);
            if (result == 0)
            {
                current = to;
                EXPECT_EQ(Changes(othersOnly, Snapshot(folder)), "");
                Contents expected;
                for (const std::string& n : own)
                    expected[*RetitledFromO({n}, title).begin()] = original.at(n);
                Contents after = Snapshot(moved);
                if (readsElsewhere && after.count(title + m.writer.extension))
                    after[title + m.writer.extension] = expected[title + m.writer.extension];
                EXPECT_EQ(Changes(expected, after), "");
                EXPECT_EQ(Read(to), reading);
                EXPECT_EQ(Read(to, false), readingAlone);
                break;
            }
            EXPECT_FALSE(title == "o" || (retitledReads && hostOpen == 0)) << "refused with " << result;
            EXPECT_EQ(Changes(original, Snapshot(folder)), "");
            EXPECT_EQ(Names(moved), std::set<std::string>());
        }
        // Deleted: nothing of it is left, every other dataset keeps every byte.
        {
            SCOPED_TRACE("delete");
            const std::string target = current.empty() ? (folder / main).string() : current;
            EXPECT_EQ(product.Delete(U(target).c_str(), 0), 0u);
            EXPECT_EQ(Changes(othersOnly, Snapshot(folder)), "");
            EXPECT_EQ(Names(moved), std::set<std::string>());
        }
        swept += " " + m.writer.driver + (m.compression.empty() ? "" : "/" + m.compression) + "x" +
                 std::to_string(m.bands);
        fs::remove_all(base);
    }
    std::cout << "[ swept    ]" << swept << std::endl;
}

// A side file named after the main file follows the new name's spelling, where GDAL looks for it.
TEST_F(RasterFilesOfWriters, SideFilesFollowTheSpellingOfTheNewName)
{
    GDALDriver* tiffDriver = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
    const fs::path folder = scratch.path / "spelling";
    fs::create_directory(folder);
    ASSERT_TRUE(MakeBands(tiffDriver, (folder / "Z.TIF").string(), 1, GDT_Byte, 3));
    {
        QuietErrors quiet;
        GDALDataset* ds = GDALDataset::Open((folder / "Z.TIF").string().c_str(), GDAL_OF_RASTER);
        ASSERT_TRUE(ds);
        double minimum, maximum, mean, deviation;
        ds->GetRasterBand(1)->ComputeStatistics(false, &minimum, &maximum, &mean, &deviation, nullptr,
                                                nullptr);
        GDALClose(ds);
    }
    const std::set<std::string> made = Names(folder);
    ASSERT_TRUE(made.count("Z.TIF.aux.xml"));
    const Reading reading = Read((folder / "Z.TIF").string());
    EXPECT_EQ(
        product.Rename(U((folder / "Z.TIF").string()).c_str(), U((folder / "z2.tif").string()).c_str(), 0),
        0u);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"z2.tif", "z2.tif.aux.xml"}));
    // GDAL finds the statistics under the new name.
    const std::vector<std::string> listed = ListedFiles((folder / "z2.tif").string());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "z2.tif.aux.xml"), listed.end()) << Joined(listed);
    EXPECT_EQ(Read((folder / "z2.tif").string()), reading);
    EXPECT_EQ(product.Delete(U((folder / "z2.tif").string()).c_str(), 0), 0u);
    EXPECT_EQ(Names(folder), std::set<std::string>());
}

// A virtual raster reached through a link to its folder reads "../src.tif" from where the link
// leads: its copy and its renamed form read the same, not a "src.tif" beside the link.
TEST_F(RasterFilesOfWriters, VirtualRasterThroughALinkedFolderReadsWhatGdalReads)
{
    GDALDriver* tiffDriver = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
    const fs::path base = scratch.path / "linkedvrt";
    fs::create_directories(base / "real" / "sub");
    ASSERT_TRUE(MakeBands(tiffDriver, (base / "real" / "src.tif").string(), 1, GDT_Byte, 5));
    ASSERT_TRUE(MakeBands(tiffDriver, (base / "src.tif").string(), 1, GDT_Byte, 31));
    WriteFile(base / "real" / "sub" / "x.vrt",
              "<VRTDataset rasterXSize=\"8\" rasterYSize=\"6\">\n"
              "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
              "    <SimpleSource>\n"
              "      <SourceFilename relativeToVRT=\"1\">../src.tif</SourceFilename>\n"
              "      <SourceBand>1</SourceBand>\n"
              "    </SimpleSource>\n"
              "  </VRTRasterBand>\n"
              "</VRTDataset>\n");
    fs::create_directory_symlink(base / "real" / "sub", base / "link");
    const std::string linked = (base / "link" / "x.vrt").string();
    const Reading reading = Read(linked);
    ASSERT_TRUE(reading.opened);
    ASSERT_NE(reading, Read((base / "src.tif").string())); // the two sources differ
    const Contents sources{{"src.tif", ReadFile(base / "src.tif")}};
    const Contents real = Snapshot(base / "real");

    fs::create_directory(base / "copy");
    EXPECT_EQ(product.Copy(U(linked).c_str(), U((base / "copy").string() + "/").c_str(), false, 0), 0u);
    EXPECT_EQ(Read((base / "copy" / "x.vrt").string()), reading);
    EXPECT_EQ(Snapshot(base / "real"), real);

    fs::create_directory(base / "moved");
    EXPECT_EQ(product.Rename(U(linked).c_str(), U((base / "moved" / "x2.vrt").string()).c_str(), 0), 0u);
    EXPECT_EQ(Read((base / "moved" / "x2.vrt").string()), reading);
    EXPECT_EQ(Names(base / "real" / "sub"), std::set<std::string>());
    EXPECT_EQ(ReadFile(base / "real" / "src.tif"), real.at("src.tif"));
    EXPECT_EQ(ReadFile(base / "src.tif"), sources.at("src.tif"));
}

// ---- a kill or a stop in copy, rename and delete ---------------------------------------------
//
// Every GDAL raster writer (found at run time, with one band and with three where that changes the
// names of its files), its raster made by GDAL alone, beside a shapefile of its stem made by OGR
// where none of their names clash. Copy onto an older raster of the name (made by GDAL from other
// cells), rename within the folder and delete each run in a child process that ends, as a kill
// ends it, after each step of its commit that writes the marker, links, moves or removes a file;
// then the next run in the folder settles it. The folder then holds, byte for byte, what it held
// before or what the operation gives as GDAL made the files (for delete: the shapefile alone), and
// GDAL reads the raster there as it read the one it was made from. A stop asked at any report of
// the run, or during its commit, answers 20003 only where the folder is as it was, else 0 with
// the operation done.

namespace commit_kills
{
// What a kill after each step of a commit leaves, taken while the run goes on: the files of the
// watched folder at that moment, hard-linked into a folder of the step (a link is the file itself,
// its inode, size and time, which the settling of a marker checks; a commit writes no file in
// place, it only links, renames and removes).
fs::path g_watched, g_states;
std::vector<fs::path> g_left;
bool LinkFolderAtStep(int step)
{
    const fs::path state = g_states / std::to_string(g_left.size() + 1);
    fs::create_directories(state);
    for (const auto& e : fs::directory_iterator(g_watched))
        if (!fs::is_directory(e.symlink_status()))
            ::link(e.path().c_str(), (state / e.path().filename()).c_str());
    g_left.push_back(state);
    return true;
}

// A stop asked at the n-th report of the run or after the n-th step of its commit.
std::atomic<VORT::User::CProcessTracker*> g_tracker{nullptr};
std::atomic<int> g_stopAt{0}, g_reports{0};
std::atomic<bool> g_stopSent{false};
void StopAt(int n)
{
    if (n == g_stopAt.load() && g_tracker.load() && !g_stopSent.exchange(true))
        g_tracker.load()->Stop();
}
void StopAtReport(VORT::User::TrackerCallbackRecord*)
{
    StopAt(++g_reports);
}
bool StopAtStep(int step)
{
    StopAt(step);
    return true;
}

struct HookGuard
{
    ~HookGuard() { VORT::File::Testing::SetCommitStepHook(nullptr); }
};

// The folder as the next run in it leaves it: the host settles a commit that a killed run left
// there as it opens a raster of the folder. The working files of the run (this process, which goes
// on) are left out: a writer tidies those of a run that ended.
Contents Settled(const fs::path& folder)
{
    VORT::File::SettleInterruptedCommit((folder / "next").string());
    Contents c = Snapshot(folder);
    const std::string own = ".kxtmp_" + VORT::File::Testing::OwnOwnerPart();
    for (auto it = c.begin(); it != c.end();)
        it = it->first.rfind(own, 0) == 0 ? c.erase(it) : std::next(it);
    return c;
}

void PutFolder(const fs::path& folder, const Contents& contents)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : contents)
        WriteFile(folder / name, bytes);
}

Contents Joined(Contents a, const Contents& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// One operation on the folder: what the folder holds before and, as GDAL made the files, after;
// where GDAL reads the raster after it (nothing for delete) and what it reads there.
struct Operation
{
    std::string name;
    Contents before, after;
    std::string readAt;
    Reading reading;
    std::string relocatedMain; // a main file the operation rewrites: compared as GDAL reads it
    std::function<uint32_t(int32_t tracker)> run;
};

// Whether the folder holds `expected`: the same names, the same bytes (a rewritten main file
// read by GDAL as expected instead).
bool Holds(const fs::path& folder, const Contents& actual, const Contents& expected, const Operation& op,
           bool after)
{
    if (actual.size() != expected.size())
        return false;
    for (const auto& [name, bytes] : expected)
    {
        const auto found = actual.find(name);
        if (found == actual.end())
            return false;
        if (found->second != bytes && !(after && name == op.relocatedMain))
            return false;
    }
    return !after || op.readAt.empty() || Read((folder / op.readAt).string()) == op.reading;
}

std::string Names(const Contents& c)
{
    std::string names;
    for (const auto& [name, bytes] : c)
        names += " " + name;
    return names;
}
} // namespace commit_kills

// Suites of their own (processes of their own), with the writers' cases.
class CommitKills : public RasterFilesOfWriters
{
protected:
    void SetUp() override
    {
        RasterFilesOfWriters::SetUp();
        shapes = DriverOfExtension(GDAL_DCAP_VECTOR, "shp");
        ASSERT_TRUE(shapes) << "no writer of .shp files";
    }
    GDALDriver* shapes = nullptr;

    // The three operations on the raster of the case, in the folder `work`; false where the case
    // has no older raster GDAL can make.
    bool Operations(const Made& m, const fs::path& work, std::vector<commit_kills::Operation>& ops)
    {
        using namespace commit_kills;
        GDALDriver* tiffDriver = GetGDALDriverManager()->GetDriverByName(tiff.driver.c_str());
        const fs::path base = m.folder.parent_path();
        const std::string main = "o" + m.writer.extension, renamed = "q" + m.writer.extension;
        const Contents made = Snapshot(m.folder);
        const Reading reading = Read((m.folder / main).string());
        // An older raster of the name, of other cells, and a shapefile of the stem beside both
        // where none of its names is taken.
        const std::string olderSource = (base / "older.tif").string();
        fs::create_directory(base / "older");
        if (!MakeBands(tiffDriver, olderSource, m.bands, m.type, 9) ||
            !MakeWith(m, olderSource, (base / "older" / main).string()))
            return false;
        const Contents older = Snapshot(base / "older");
        fs::create_directory(base / "shapes");
        if (!MakeShapefile(shapes, (base / "shapes" / "o.shp").string()))
            return false;
        Contents others = Snapshot(base / "shapes");
        bool clash = false;
        for (const auto& [name, bytes] : others)
            for (const Contents* c : {&made, &older})
                for (const auto& [taken, b] : *c)
                    clash = clash || EQUAL(name.c_str(), taken.c_str());
        // Nor where GDAL would read the raster otherwise with it beside (its ".prj").
        if (clash)
            others.clear();
        else
        {
            const fs::path probe = base / "probe";
            PutFolder(probe, Joined(made, others));
            if (Read((probe / main).string()) != reading)
                others.clear();
            fs::remove_all(probe);
        }
        const std::vector<std::string> listed = ListedFiles((m.folder / main).string());
        const bool readsElsewhere =
            std::any_of(listed.begin(), listed.end(),
                        [](const std::string& f) { return !fs::path(f).parent_path().empty(); });
        const std::string source = (m.folder / main).string(), target = (work / main).string();
        Contents retitled;
        for (const auto& [name, bytes] : made)
            retitled[*RetitledFromO({name}, "q").begin()] = bytes;
        ops = {
            {"copy onto an older raster", Joined(older, others), Joined(made, others), main, reading,
             readsElsewhere ? main : std::string(),
             [=, this](int32_t tracker)
             { return product.Copy(U(source).c_str(), U(target).c_str(), false, tracker); }},
            {"rename", Joined(made, others), Joined(retitled, others), renamed, reading, std::string(),
             [=, this](int32_t tracker)
             { return product.Rename(U(target).c_str(), U((work / renamed).string()).c_str(), tracker); }},
            {"delete", Joined(made, others), others, std::string(), Reading(), std::string(),
             [=, this](int32_t tracker) { return product.Delete(U(target).c_str(), tracker); }},
        };
        return true;
    }

    // Every writer's case, each operation on it in the folder `work` of the case.
    void ForEachOperation(
        const std::function<void(const Made&, const fs::path&, const commit_kills::Operation&)>& body)
    {
        const std::vector<Made> cases = WriterCases(false);
        ASSERT_GE(cases.size(), 10u);
        for (const Made& m : cases)
        {
            SCOPED_TRACE(m.Label());
            const fs::path work = m.folder.parent_path() / "work";
            std::vector<commit_kills::Operation> ops;
            if (!Operations(m, work, ops))
                continue;
            for (const commit_kills::Operation& op : ops)
            {
                SCOPED_TRACE(op.name);
                body(m, work, op);
            }
            fs::remove_all(m.folder.parent_path());
        }
    }
};

TEST_F(CommitKills, AKillAtEveryStepOfCopyRenameAndDeleteLeavesTheRasterWhole)
{
    using namespace commit_kills;
    int kills = 0, sets = 0, operations = 0;
    std::set<std::string> swept;
    ForEachOperation(
        [&](const Made& m, const fs::path& work, const Operation& op)
        {
            swept.insert(m.writer.driver + "x" + std::to_string(m.bands));
            PutFolder(work, op.before);
            g_watched = work;
            g_states = work.parent_path() / "states";
            g_left.clear();
            fs::remove_all(g_states);
            uint32_t code = 0;
            {
                HookGuard guard;
                VORT::File::Testing::SetCommitStepHook(LinkFolderAtStep);
                code = op.run(0);
            }
            // Done, or refused with nothing changed (a rename under another title of a format
            // whose files name one another, a raster the host does not open).
            const Contents done = Settled(work);
            if (code != 0)
            {
                EXPECT_TRUE(Holds(work, done, op.before, op, false)) << "refused with " << code;
                return;
            }
            EXPECT_TRUE(Holds(work, done, op.after, op, true)) << "holds" << Names(done);
            ++operations;
            for (size_t k = 0; k < g_left.size(); ++k)
            {
                ++kills;
                const Contents left = Settled(g_left[k]);
                const bool asBefore = Holds(g_left[k], left, op.before, op, false),
                           asAfter = Holds(g_left[k], left, op.after, op, true);
                EXPECT_TRUE(asBefore || asAfter)
                    << "killed after step " << k + 1 << ", settled:" << Names(left);
                EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                        [](const auto& f) { return f.first.rfind(".kx", 0) == 0; }),
                          0)
                    << "killed after step " << k + 1 << ", settled:" << Names(left);
                sets += asAfter;
            }
        });
    // Every operation that is done commits in one step at least, each a kill.
    EXPECT_GE(kills, operations);
    EXPECT_GT(sets, 0);
    std::cout << "[ swept    ]";
    for (const std::string& w : swept)
        std::cout << " " << w;
    std::cout << " (" << kills << " kills)" << std::endl;
}

// A stop at each report of the run and after each step of its commit, for the first raster of one
// file and the first two of several files.
TEST_F(CommitKills, AStopAnswers20003OnlyWhereTheFolderIsAsItWas)
{
    using namespace commit_kills;
    const int32_t id = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    g_tracker = tracker;
    int stopped = 0, late = 0;
    std::set<std::string> chosen;
    int ofOneFile = 0, ofSeveral = 0;
    ForEachOperation(
        [&](const Made& m, const fs::path& work, const Operation& op)
        {
            if (!chosen.count(m.Label()))
            {
                int& count = Snapshot(m.folder).size() > 1 ? ofSeveral : ofOneFile;
                if (count >= (&count == &ofSeveral ? 2 : 1))
                    return;
                ++count;
                chosen.insert(m.Label());
            }
            for (const bool inCommit : {false, true})
                for (int n = 1; n < 200; ++n)
                {
                    PutFolder(work, op.before);
                    tracker->Reset();
                    g_stopAt = n;
                    g_reports = 0;
                    g_stopSent = false;
                    uint32_t code = 0;
                    {
                        HookGuard guard;
                        if (inCommit)
                            VORT::File::Testing::SetCommitStepHook(StopAtStep);
                        else
                            tracker->SetCallback(&StopAtReport, id);
                        code = op.run(id);
                        tracker->SetCallback(nullptr, id);
                    }
                    const Contents left = Settled(work);
                    if (!g_stopSent)
                        break; // the run reported less often (done, or refused without a stop)
                    const std::string where =
                        (inCommit ? "stopped after commit step " : "stopped at report ") + std::to_string(n) +
                        ":" + Names(left);
                    if (code == 20003)
                    {
                        ++stopped;
                        EXPECT_TRUE(Holds(work, left, op.before, op, false)) << where;
                        EXPECT_FALSE(inCommit) << "a stop after the commit began answered 20003";
                    }
                    else if (code == 0)
                    {
                        ++late;
                        EXPECT_TRUE(Holds(work, left, op.after, op, true)) << where;
                    }
                    else
                        // A refusal that is not the stop's: the operation refuses without one too,
                        // and leaves the folder as it was.
                        EXPECT_TRUE(Holds(work, left, op.before, op, false)) << code << " " << where;
                }
        });
    api->ReleaseTracker(id);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(late, 0);
}

// A shapefile copied in beside the copy's name while the copy is staged keeps every file: the
// copy asks again, under the folder's lock, which files other datasets list, and is refused.
namespace commit_kills
{
class CDropBeforeLanding final : public KXTest::CForwardingRasterOps
{
public:
    CDropBeforeLanding(std::shared_ptr<IRasterOps> to, std::function<void()> drop)
        : CForwardingRasterOps(std::move(to)), drop_(std::move(drop))
    {
    }
    // The first question about the files at the copy's names is asked before the copy is staged.
    int ListRasterFileSet(const char16_t* path, uint32_t kinds, const std::vector<std::u16string>& asked,
                          RasterFileSet* out) override
    {
        const int answer = inner->ListRasterFileSet(path, kinds, asked, out);
        if (!asked.empty() && drop_)
            std::exchange(drop_, nullptr)();
        return answer;
    }

private:
    std::function<void()> drop_;
};

class CDropFactory final : public IRasterOpsFactory
{
public:
    CDropFactory(std::shared_ptr<IRasterOpsFactory> real, std::function<void()> drop)
        : real_(std::move(real)), drop_(std::move(drop))
    {
    }
    std::shared_ptr<IRasterOps> CreateRasterOps() override
    {
        return std::make_shared<CDropBeforeLanding>(real_->CreateRasterOps(), drop_);
    }

private:
    std::shared_ptr<IRasterOpsFactory> real_;
    std::function<void()> drop_;
};
} // namespace commit_kills

class CopyLandingRace : public CommitKills
{
};

TEST_F(CopyLandingRace, AShapefileThatComesWhileTheCopyIsStagedKeepsItsFiles)
{
    using namespace commit_kills;
    const fs::path shapeFolder = scratch.path / "shapes";
    fs::create_directory(shapeFolder);
    ASSERT_TRUE(MakeShapefile(shapes, (shapeFolder / "o.shp").string()));
    const Contents shapefile = Snapshot(shapeFolder);
    int raced = 0;
    for (const Made& m : WriterCases(false))
    {
        // Only a raster that writes a file of a shapefile's name (its ".prj") is in the way.
        const Contents made = Snapshot(m.folder);
        if (std::none_of(shapefile.begin(), shapefile.end(),
                         [&](const auto& f) { return made.count(f.first) > 0; }))
            continue;
        SCOPED_TRACE(m.Label());
        const fs::path to = m.folder.parent_path() / "to";
        fs::create_directory(to);
        const std::string main = "o" + m.writer.extension;
        const auto drop = [&]
        {
            for (const auto& [name, bytes] : shapefile)
                WriteFile(to / name, bytes);
        };
        const std::u16string source = U((m.folder / main).string()), target = U((to / main).string());
        CKXRasterCopyOperation copy(source.c_str(), target.c_str(), false,
                                    std::make_shared<CDropFactory>(factory, drop), 0);
        EXPECT_EQ(copy.Run(), 20124u);
        EXPECT_EQ(Snapshot(to), shapefile);
        ++raced;
        fs::remove_all(m.folder.parent_path());
    }
    EXPECT_GT(raced, 0);
}

} // namespace raster_files_sweep
