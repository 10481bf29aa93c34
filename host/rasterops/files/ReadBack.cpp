// The read-back of an output where it lands (see Landing.h): GDAL finds a raster's georeferencing,
// coordinate system, masks and statistics in files beside it by name (a world file, a ".prj", an
// ".aux.xml"), so an output checked in a private folder may read otherwise beside another
// dataset's files of its stem. It is read both ways before it lands.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/files/Landing.h"

namespace KXHost::Files
{
namespace read_back
{
namespace fs = std::filesystem;

std::string LowerStem(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return stem;
}

// What GDAL reads of a raster, as text: grid, georeferencing, coordinate system, and per band its
// nodata value and the cells and mask of its first block.
std::string Reading(const std::string& path)
{
    GDALDataset* ds = OpenGdalRaster(path, GDAL_OF_RASTER | GDAL_OF_READONLY);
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
        int bw = 0, bh = 0;
        band->GetBlockSize(&bw, &bh);
        bw = std::max(1, std::min(bw, band->GetXSize()));
        bh = std::max(1, std::min(bh, band->GetYSize()));
        std::vector<double> cells(std::size_t(bw) * std::size_t(bh));
        std::vector<uint8_t> mask(cells.size());
        const bool read = band->RasterIO(GF_Read, 0, 0, bw, bh, cells.data(), bw, bh, GDT_Float64, 0, 0,
                                         nullptr) == CE_None &&
                          band->GetMaskBand()->RasterIO(GF_Read, 0, 0, bw, bh, mask.data(), bw, bh, GDT_Byte, 0,
                                                        0, nullptr) == CE_None;
        if (!read)
        {
            text += " unreadable";
            continue;
        }
        text += " mask flags " + std::to_string(band->GetMaskFlags()) + " cells ";
        text.append(reinterpret_cast<const char*>(cells.data()), cells.size() * sizeof(double));
        text.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    }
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
} // namespace read_back

int ReadsAlikeWhereItLands(const std::vector<VORT::File::OutputMove>& moves,
                           const std::vector<std::string>& leaving, std::string& why)
{
    using namespace read_back;
    if (moves.empty())
        return 0;
    const fs::path finalMain(moves.back().final);
    const fs::path folder = finalMain.parent_path().empty() ? fs::path(".") : finalMain.parent_path();
    const std::string stem = LowerStem(finalMain.filename().string());
    std::vector<std::string> finals;
    for (const auto& m : moves)
        finals.push_back(fs::path(m.final).filename().string());
    std::vector<std::string> gone;
    for (const std::string& l : leaving)
        gone.push_back(fs::path(l).filename().string());
    // The files of the output's stem that stay beside it: only they can change how it reads.
    std::vector<std::string> staying;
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
    if (staying.empty())
        return 0;
    std::string check;
    if (!VORT::File::CreateTemporaryFolderBeside(finalMain.string(), check))
        return HostResult::CommitFailed;
    bool linked = true;
    for (const auto& m : moves)
        linked = linked && ::symlink(fs::absolute(m.temporary).c_str(),
                                     (fs::path(check) / fs::path(m.final).filename()).c_str()) == 0;
    const std::string inCheck = (fs::path(check) / finalMain.filename()).string();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const std::string alone = linked ? Readings(inCheck) : std::string();
    for (const std::string& name : staying)
        linked = linked && ::symlink(fs::absolute(folder / name).c_str(), (fs::path(check) / name).c_str()) == 0;
    const std::string beside = linked ? Readings(inCheck) : std::string();
    CPLPopErrorHandler();
    fs::remove_all(check, error); // the links only, never what they name
    if (!linked)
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

} // namespace KXHost::Files
