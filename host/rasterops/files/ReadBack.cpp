// The read-back of an output where it lands (see Landing.h): GDAL finds a raster's georeferencing,
// coordinate system, masks and statistics in files beside it by name (a world file, a ".prj", an
// ".aux.xml"), so an output checked in a private folder may read otherwise beside another
// dataset's files of its stem. It is read both ways before it lands. A copy or a renamed raster is
// read against its original here too (CompareRasterCopy).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/files/Landing.h"
#include "vort/file/FilePath.h"

namespace KXHost::Files
{
namespace read_back
{
namespace fs = std::filesystem;

std::string LowerStem(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return stem;
}

// The cells and mask of a band's first block, as text ("unreadable" when GDAL cannot read them).
std::string FirstBlock(GDALRasterBand* band)
{
    int bw = 0, bh = 0;
    band->GetBlockSize(&bw, &bh);
    bw = std::max(1, std::min(bw, band->GetXSize()));
    bh = std::max(1, std::min(bh, band->GetYSize()));
    std::vector<double> cells(std::size_t(bw) * std::size_t(bh));
    std::vector<uint8_t> mask(cells.size());
    const bool read =
        band->RasterIO(GF_Read, 0, 0, bw, bh, cells.data(), bw, bh, GDT_Float64, 0, 0, nullptr) == CE_None &&
        band->GetMaskBand()->RasterIO(GF_Read, 0, 0, bw, bh, mask.data(), bw, bh, GDT_Byte, 0, 0, nullptr) ==
            CE_None;
    if (!read)
        return " unreadable";
    std::string text = " mask flags " + std::to_string(band->GetMaskFlags()) + " cells ";
    text.append(reinterpret_cast<const char*>(cells.data()), cells.size() * sizeof(double));
    text.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    return text;
}

// What GDAL reads of a raster, as text: grid, georeferencing, coordinate system, and per band its
// nodata value, statistics, palette and the cells and mask of its first block, at full size and
// at every overview level GDAL reports for the band and for its mask. Overviews, masks,
// statistics and palettes come from files beside the raster (".ovr", ".aux", ".msk", ".stx",
// ".clr", ".aux.xml") as readily as georeferencing does.
std::string Reading(GDALDataset* ds)
{
    if (!ds)
        return "(does not open)";
    std::string text = std::to_string(ds->GetRasterXSize()) + "x" + std::to_string(ds->GetRasterYSize()) +
                       " bands " + std::to_string(ds->GetRasterCount());
    double gt[6];
    if (ds->GetGeoTransform(gt) == CE_None)
    {
        text += " at";
        for (double v : gt)
            text += " " + CPLString().Printf("%.17g", v);
    }
    if (const OGRSpatialReference* srs = ds->GetSpatialRef())
    {
        char* wkt = nullptr;
        srs->exportToWkt(&wkt);
        text += std::string(" in ") + (wkt ? wkt : "");
        CPLFree(wkt);
    }
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        int has = 0;
        const double nodata = band->GetNoDataValue(&has);
        text += " | band " + std::to_string(b) + (has ? CPLString().Printf(" nodata %.17g", nodata) : "");
        int hasMin = 0, hasMax = 0;
        const double min = band->GetMinimum(&hasMin), max = band->GetMaximum(&hasMax);
        if (hasMin || hasMax)
            text += CPLString().Printf(" range %.17g %.17g", min, max);
        for (char** item = band->GetMetadata(); item && *item; ++item)
            text += std::string(" ") + *item;
        if (const GDALColorTable* palette = band->GetColorTable())
            for (int i = 0; i < palette->GetColorEntryCount(); ++i)
            {
                const GDALColorEntry* c = palette->GetColorEntry(i);
                text += CPLString().Printf(" colour %d %d %d %d", c->c1, c->c2, c->c3, c->c4);
            }
        text += FirstBlock(band);
        for (int o = 0; o < band->GetOverviewCount(); ++o)
            if (GDALRasterBand* level = band->GetOverview(o))
                text += " overview " + std::to_string(level->GetXSize()) + "x" +
                        std::to_string(level->GetYSize()) + FirstBlock(level);
        GDALRasterBand* mask = band->GetMaskBand();
        for (int o = 0; o < mask->GetOverviewCount(); ++o)
            if (GDALRasterBand* level = mask->GetOverview(o))
                text += " mask overview " + std::to_string(level->GetXSize()) + "x" +
                        std::to_string(level->GetYSize()) + FirstBlock(level);
    }
    return text;
}

std::string Reading(const std::string& path)
{
    GDALDataset* ds = OpenGdalRaster(path, GDAL_OF_RASTER | GDAL_OF_READONLY);
    const std::string text = Reading(ds);
    if (ds)
        GDALClose(ds);
    return text;
}

// Both ways a reader meets the raster: with GDAL's side files, and from its files alone.
std::string Readings(const std::string& path)
{
    const std::string pam = CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", "");
    std::string text = Reading(path);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    text += " || " + Reading(path);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", pam.empty() ? nullptr : pam.c_str());
    return text;
}

// The files of the output's stem in its folder that stay beside it when it lands: only they can
// change how it reads there.
std::vector<std::string> Staying(const std::vector<VORT::File::OutputMove>& moves,
                                 const std::vector<std::string>& leaving)
{
    std::vector<std::string> staying;
    if (moves.empty())
        return staying;
    const fs::path finalMain(moves.back().final);
    const fs::path folder = finalMain.parent_path().empty() ? fs::path(".") : finalMain.parent_path();
    const std::string stem = LowerStem(finalMain.filename().string());
    std::vector<std::string> finals;
    for (const auto& m : moves)
        finals.push_back(fs::path(m.final).filename().string());
    std::vector<std::string> gone;
    for (const std::string& l : leaving)
        gone.push_back(fs::path(l).filename().string());
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error))
    {
        const std::string name = e.path().filename().string();
        if (name.rfind(".kxtmp_", 0) == 0 || name.rfind(".kxcommit", 0) == 0 || LowerStem(name) != stem ||
            std::find(finals.begin(), finals.end(), name) != finals.end() ||
            std::find(gone.begin(), gone.end(), name) != gone.end())
            continue;
        staying.push_back(name);
    }
    return staying;
}

// A private folder beside the output holding symbolic links: first to the output's files under
// their final names, then (Add) to files of its folder under theirs. Removing it removes the
// links only, never what they name.
class Trial
{
public:
    explicit Trial(const std::vector<VORT::File::OutputMove>& moves)
        : folder_(FolderOf(moves.back().final)), main_(fs::path(moves.back().final).filename())
    {
        made_ = VORT::File::CreateTemporaryFolderBeside(moves.back().final, path_);
        for (const auto& m : moves)
            made_ = made_ && ::symlink(fs::absolute(m.temporary).c_str(),
                                       (fs::path(path_) / fs::path(m.final).filename()).c_str()) == 0;
    }
    ~Trial()
    {
        std::error_code error;
        if (!path_.empty())
            fs::remove_all(path_, error);
    }
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

    // Links the files of the output's folder of these names beside it.
    void Add(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            made_ = made_ &&
                    ::symlink(fs::absolute(folder_ / name).c_str(), (fs::path(path_) / name).c_str()) == 0;
    }
    bool Made() const { return made_; }
    std::string Main() const { return (fs::path(path_) / main_).string(); }

private:
    static fs::path FolderOf(const std::string& path)
    {
        const fs::path parent = fs::path(path).parent_path();
        return parent.empty() ? fs::path(".") : parent;
    }
    fs::path folder_, main_;
    std::string path_;
    bool made_ = false;
};
} // namespace read_back

int ReadsAlikeWhereItLands(const std::vector<VORT::File::OutputMove>& moves,
                           const std::vector<std::string>& leaving, std::string& why)
{
    using namespace read_back;
    const std::vector<std::string> staying = Staying(moves, leaving);
    if (staying.empty())
        return 0;
    Trial trial(moves);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const std::string alone = trial.Made() ? Readings(trial.Main()) : std::string();
    trial.Add(staying);
    const std::string beside = trial.Made() ? Readings(trial.Main()) : std::string();
    CPLPopErrorHandler();
    if (!trial.Made())
        return HostResult::CommitFailed;
    if (alone == beside)
        return 0;
    std::string names;
    for (const std::string& name : staying)
        names += (names.empty() ? "" : ", ") + name;
    why = "Beside the output lie files of its name (" + names +
          ") that GDAL would read with it: it would read otherwise there, so it was not written.";
    return static_cast<int>(VORT::RESULT_OUTPUT_EXISTS);
}

int FilesReadWithIt(const std::vector<VORT::File::OutputMove>& moves, const std::vector<std::string>& leaving,
                    std::vector<std::string>& read)
{
    using namespace read_back;
    const std::vector<std::string> staying = Staying(moves, leaving);
    if (staying.empty())
        return 0;
    Trial trial(moves);
    trial.Add(staying);
    if (!trial.Made())
        return HostResult::CommitFailed;
    // GDAL names an overview or mask file in its list once it has looked for it: the raster is
    // read whole first, as a reader would.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    if (GDALDataset* ds = OpenGdalRaster(trial.Main(), GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        Reading(ds);
        char** list = ds->GetFileList();
        for (char** p = list; p && *p; ++p)
        {
            const std::string name = fs::path(*p).filename().string();
            if (std::find(staying.begin(), staying.end(), name) != staying.end())
                read.push_back((fs::path(moves.back().final).parent_path() / name).string());
        }
        CSLDestroy(list);
        GDALClose(ds);
    }
    CPLPopErrorHandler();
    return 0;
}

} // namespace KXHost::Files

namespace KXHost
{
// ---- comparing a copy with its original (IRasterOps::CompareRasterCopy) ----------------------

namespace copy_comparison
{
bool SameDescription(GDALDataset* a, GDALDataset* b)
{
    if (a->GetRasterXSize() != b->GetRasterXSize() || a->GetRasterYSize() != b->GetRasterYSize() ||
        a->GetRasterCount() != b->GetRasterCount() ||
        CSLCount(a->GetMetadata("SUBDATASETS")) != CSLCount(b->GetMetadata("SUBDATASETS")))
        return false;
    double ga[6], gb[6];
    const bool hasA = a->GetGeoTransform(ga) == CE_None, hasB = b->GetGeoTransform(gb) == CE_None;
    if (hasA != hasB || (hasA && !std::equal(ga, ga + 6, gb)))
        return false;
    const OGRSpatialReference *sa = a->GetSpatialRef(), *sb = b->GetSpatialRef();
    if (!sa != !sb || (sa && !sa->IsSame(sb)))
        return false;
    for (int i = 1; i <= a->GetRasterCount(); ++i)
    {
        GDALRasterBand *ba = a->GetRasterBand(i), *bb = b->GetRasterBand(i);
        int hasNodataA = 0, hasNodataB = 0;
        const double na = ba->GetNoDataValue(&hasNodataA), nb = bb->GetNoDataValue(&hasNodataB);
        if (ba->GetRasterDataType() != bb->GetRasterDataType() || hasNodataA != hasNodataB ||
            (hasNodataA && !(na == nb || (std::isnan(na) && std::isnan(nb)))) ||
            ba->GetMaskFlags() != bb->GetMaskFlags() || ba->GetOverviewCount() != bb->GetOverviewCount())
            return false;
    }
    return true;
}
// Whether the first block of every band reads the same cells in both (a block, not the whole
// raster: enough to tell a copy that reads other files, or none, from its original).
bool SameFirstBlocks(GDALDataset* a, GDALDataset* b)
{
    for (int i = 1; i <= a->GetRasterCount(); ++i)
    {
        GDALRasterBand *ba = a->GetRasterBand(i), *bb = b->GetRasterBand(i);
        int blockColumns = 0, blockRows = 0;
        ba->GetBlockSize(&blockColumns, &blockRows);
        const int columns = std::clamp(blockColumns, 1, std::min(a->GetRasterXSize(), 1024));
        const int rows = std::clamp(blockRows, 1, std::min(a->GetRasterYSize(), 1024));
        const GDALDataType type = ba->GetRasterDataType();
        const size_t size = size_t(columns) * size_t(rows) * size_t(GDALGetDataTypeSizeBytes(type));
        std::vector<unsigned char> cellsA(size), cellsB(size);
        if (ba->RasterIO(GF_Read, 0, 0, columns, rows, cellsA.data(), columns, rows, type, 0, 0, nullptr) !=
                CE_None ||
            bb->RasterIO(GF_Read, 0, 0, columns, rows, cellsB.data(), columns, rows, type, 0, 0, nullptr) !=
                CE_None ||
            cellsA != cellsB)
            return false;
    }
    return true;
}
} // namespace copy_comparison

int CompareRasterCopy(const std::string& original, const std::string& copy)
{
    GdalErrorScope quiet;
    if (VORT::File::IsSpecialFile(original) || VORT::File::IsSpecialFile(copy))
        return HostResult::OpenFailed;
    GDALDataset* a = OpenGdalRaster(original, GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALDataset* b = a ? OpenGdalRaster(copy, GDAL_OF_RASTER | GDAL_OF_READONLY) : nullptr;
    const int rc = !a || !b ? HostResult::OpenFailed
                   : copy_comparison::SameDescription(a, b) && copy_comparison::SameFirstBlocks(a, b)
                       ? 0
                       : HostResult::InvalidArgument;
    if (b)
        GDALClose(b);
    if (a)
        GDALClose(a);
    return rc;
}

} // namespace KXHost
