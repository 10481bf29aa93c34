// Which files belong to a raster on disk, decided in one place for copy, rename, delete and the
// commit of every writer; and the two things a copy of a raster's files needs from GDAL: a main
// file rewritten so that what it reads under names of its own still resolves, and a check that
// the copy reads as its original.
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "host/rasterops/HostInternal.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/file/RasterFiles.h"
#include "vort/system/StringUtils.h"

namespace KXHost
{
namespace raster_file_sets
{
namespace fs = std::filesystem;

bool StatOf(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0;
}

bool SameFileAs(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string NativeOf(const std::u16string& path)
{
    return VORT::File::ToNativePath(path);
}

bool IsVirtualRaster(GDALDataset* ds)
{
    return ds->GetDriver() && EQUAL(ds->GetDriver()->GetDescription(), "VRT");
}

std::vector<std::string> GdalFileList(const std::string& path, std::vector<std::string>* sources = nullptr,
                                      bool withUnlisted = true);

// How a driver names the files it writes for a raster beyond those GDAL lists for it (a data
// file, georeferencing or a coordinate system that its main file names, or that the driver finds
// by name): the rest of each name after the raster's title, or after its whole file name.
struct UnlistedNaming
{
    std::vector<std::string> afterTitle, afterFileName;
};

// A raster of 8 x 6 cells of `type`, georeferenced in UTM zone 33 north, written at `path` by
// the driver (created where it creates, else copied from one in memory).
bool WriteProbeRaster(GDALDriver* driver, const std::string& path, GDALDataType type)
{
    constexpr int columns = 8, rows = 6;
    double geoTransform[6] = {500000, 30, 0, 4001000, 0, -30};
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    const auto describe = [&](GDALDataset* ds)
    {
        ds->SetGeoTransform(geoTransform);
        ds->SetSpatialRef(&srs);
        return ds->GetRasterBand(1)->Fill(1) == CE_None;
    };
    if (driver->GetMetadataItem(GDAL_DCAP_CREATE))
    {
        GDALDataset* ds = driver->Create(path.c_str(), columns, rows, 1, type, nullptr);
        const bool written = ds && describe(ds);
        if (ds)
            GDALClose(ds);
        return written;
    }
    GDALDataset* source = CreateTrialRaster(columns, rows, 1, type, geoTransform);
    GDALDataset* ds = source && describe(source)
                          ? driver->CreateCopy(path.c_str(), source, FALSE, nullptr, nullptr, nullptr)
                          : nullptr;
    if (ds)
        GDALClose(ds);
    if (source)
        GDALClose(source);
    return ds != nullptr;
}

// Learnt from a raster the driver writes in an empty private folder: the files it leaves there
// that GDAL does not list for the raster and that this library's own naming (GDAL's side files,
// side-cars, companions, registering tables) does not already give it.
UnlistedNaming ProbeUnlistedNaming(GDALDriver* driver)
{
    UnlistedNaming naming;
    if (!driver->GetMetadataItem(GDAL_DCAP_RASTER) ||
        !(driver->GetMetadataItem(GDAL_DCAP_CREATE) || driver->GetMetadataItem(GDAL_DCAP_CREATECOPY)))
        return naming;
    std::string extension;
    if (const char* ext = driver->GetMetadataItem(GDAL_DMD_EXTENSION); ext && *ext)
        extension = ext;
    else if (const CPLStringList extensions(CSLTokenizeString(driver->GetMetadataItem(GDAL_DMD_EXTENSIONS)));
             extensions.size() > 0)
        extension = extensions[0];
    std::error_code error;
    std::string folderName = (fs::temp_directory_path(error) / "kxraster-files-XXXXXX").string();
    if (error || !::mkdtemp(folderName.data()))
        return naming;
    const fs::path folder(folderName);
    const std::string title = "probe", fileName = extension.empty() ? title : title + "." + extension;
    const std::string main = (folder / fileName).string();
    const CPLStringList types(CSLTokenizeString(driver->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES)));
    GdalErrorScope quiet;
    for (GDALDataType type : {GDT_Byte, GDT_Int16, GDT_Float32})
    {
        if (types.size() > 0 && types.FindString(GDALGetDataTypeName(type)) < 0)
            continue;
        const bool written = WriteProbeRaster(driver, main, type);
        const std::vector<std::string> listed =
            written ? GdalFileList(main, nullptr, false) : std::vector<std::string>();
        if (listed.empty())
        {
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
                fs::remove_all(it->path(), error);
            continue;
        }
        std::vector<std::string> known;
        for (const auto& aux : VORT::File::ListAuxiliaryFiles(VORT::File::FromNativePath(main), {}))
            known.push_back(fs::path(NativeOf(aux.path)).filename().string());
        for (const std::u16string& tab : VORT::File::TabFilesOfTitle(VORT::File::FromNativePath(main)))
            known.push_back(fs::path(NativeOf(tab)).filename().string());
        for (const std::string& f : listed)
            known.push_back(fs::path(f).filename().string());
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            const std::string name = it->path().filename().string();
            if (!it->is_regular_file(error) || std::find(known.begin(), known.end(), name) != known.end())
                continue;
            if (name.size() > fileName.size() && EQUALN(name.c_str(), fileName.c_str(), fileName.size()))
                naming.afterFileName.push_back(name.substr(fileName.size()));
            else if (EQUALN(name.c_str(), title.c_str(), title.size()) &&
                     (name.size() == title.size() || name[title.size()] == '.' || name[title.size()] == '_'))
                naming.afterTitle.push_back(name.substr(title.size()));
        }
        break;
    }
    fs::remove_all(folder, error);
    return naming;
}

// The driver's naming of unlisted files, learnt once per driver in the process.
const UnlistedNaming& UnlistedNamingOf(GDALDriver* driver)
{
    static std::mutex guard;
    static std::map<std::string, UnlistedNaming> learnt;
    const std::lock_guard<std::mutex> lock(guard);
    const std::string key = driver->GetDescription();
    auto found = learnt.find(key);
    if (found == learnt.end())
        found = learnt.emplace(key, ProbeUnlistedNaming(driver)).first;
    return found->second;
}

// The files GDAL reads for the raster at `path` (none when it does not open): those it lists,
// and (`withUnlisted`) those its driver writes for a raster under names of its own without
// listing them. A virtual raster lists its sources, which are rasters of their own: they go to
// `sources`, and its list holds only its own file.
std::vector<std::string> GdalFileList(const std::string& path, std::vector<std::string>* sources,
                                      bool withUnlisted)
{
    std::vector<std::string> files;
    struct stat st;
    if (!StatOf(path, st) || !S_ISREG(st.st_mode) || VORT::File::IsSpecialFile(path))
        return files;
    GdalErrorScope quiet;
    GDALDataset* ds = OpenGdalRaster(path, GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return files;
    const bool virtualRaster = IsVirtualRaster(ds);
    const std::vector<std::string> sideFiles = VORT::File::SideFilesOf(path);
    char** list = ds->GetFileList();
    for (char** p = list; p && *p; ++p)
        if (!virtualRaster || *p == path ||
            std::find(sideFiles.begin(), sideFiles.end(), std::string(*p)) != sideFiles.end())
            files.push_back(*p);
        else if (sources)
            sources->push_back(*p);
    CSLDestroy(list);
    GDALDriver* driver = ds->GetDriver();
    GDALClose(ds);
    if (withUnlisted && driver)
    {
        const fs::path main(path);
        const UnlistedNaming& naming = UnlistedNamingOf(driver);
        std::vector<std::string> unlisted;
        for (const std::string& rest : naming.afterTitle)
            unlisted.push_back((main.parent_path() / (main.stem().string() + rest)).string());
        for (const std::string& rest : naming.afterFileName)
            unlisted.push_back(path + rest);
        for (const std::string& f : unlisted)
            if (f != path && StatOf(f, st) && S_ISREG(st.st_mode) &&
                std::find(files.begin(), files.end(), f) == files.end())
                files.push_back(f);
    }
    return files;
}

// A file that may be the raster's, with the kinds it was found as.
struct Candidate
{
    std::string path;
    struct stat st;
    uint32_t kinds;
    bool shared = false;
};

} // namespace raster_file_sets

using namespace raster_file_sets;

NativeRasterFiles FilesOfRaster(const std::string& path, uint32_t kinds,
                                const std::vector<std::string>& asked)
{
    NativeRasterFiles result;
    const fs::path main(path);
    const std::string title = main.stem().string();
    if (title.empty() || VORT::File::IsSpecialFile(path))
        return result;
    struct stat mainStat;
    const bool rasterStands = StatOf(path, mainStat) && S_ISREG(mainStat.st_mode);
    const std::u16string widePath = VORT::File::FromNativePath(path);

    // Named after exactly this raster: its title, in this spelling, then '.', '_' (a side-car)
    // or nothing (a data file without extension); the name spelt with the raster's own title is
    // the same file (so "Y.tfw" is not the world file of "y.tif" where names differ in case, and
    // is where they do not).
    const auto namedAfterRaster = [&](const std::string& file, struct stat& st)
    {
        const std::string name = fs::path(file).filename().string();
        if (name.size() < title.size() || !EQUALN(name.c_str(), title.c_str(), title.size()) ||
            (name.size() > title.size() && name[title.size()] != '.' && name[title.size()] != '_'))
            return false;
        const std::string spelt = (main.parent_path() / (title + name.substr(title.size()))).string();
        struct stat spelled;
        return StatOf(file, st) && S_ISREG(st.st_mode) && StatOf(spelt, spelled) && SameFileAs(st, spelled);
    };
    std::vector<Candidate> candidates;
    const auto add = [&](const std::string& file, uint32_t kind, bool anySpelling = false)
    {
        struct stat st;
        if (anySpelling ? !(StatOf(file, st) && S_ISREG(st.st_mode)) : !namedAfterRaster(file, st))
            return;
        if (rasterStands && SameFileAs(st, mainStat))
            return;
        for (Candidate& c : candidates)
            if (SameFileAs(c.st, st))
            {
                c.kinds |= kind;
                return;
            }
        candidates.push_back(Candidate{file, st, kind});
    };
    if (rasterStands)
    {
        // A grid coverage is the ".adf" files of its own folder that GDAL lists.
        const bool coverage = EQUAL(main.extension().string().c_str(), ".adf");
        struct stat folderStat;
        const bool folderStands =
            StatOf(main.parent_path().empty() ? "." : main.parent_path().string(), folderStat);
        std::vector<std::string> sources;
        for (const std::string& f : GdalFileList(path, &sources))
        {
            const fs::path listed(f);
            struct stat st, listedFolder;
            if (coverage && folderStands && EQUAL(listed.extension().string().c_str(), ".adf") &&
                StatOf(listed.parent_path().empty() ? "." : listed.parent_path().string(), listedFolder) &&
                SameFileAs(listedFolder, folderStat))
                add(f, RasterFileKind::Format, true);
            else if (namedAfterRaster(f, st))
                add(f, RasterFileKind::Format);
            else if (StatOf(f, st) && !SameFileAs(st, mainStat))
                result.referenced.push_back(f);
        }
        for (const std::string& f : sources)
            if (std::find(result.referenced.begin(), result.referenced.end(), f) == result.referenced.end())
                result.referenced.push_back(f);
        for (const auto& aux : VORT::File::ListAuxiliaryFiles(widePath, {}))
            add(NativeOf(aux.path),
                aux.mode == VORT::File::AuxiliaryNaming::AppendToName ? RasterFileKind::GdalSide
                : aux.mode == VORT::File::AuxiliaryNaming::SideCar    ? RasterFileKind::SideCars
                                                                      : RasterFileKind::Companions);
    }
    else
        for (const std::u16string& suffix : VORT::File::GetHostSideFileSuffixes())
            add(path + NativeOf(suffix), RasterFileKind::GdalSide);

    // The TAB files of the title that name the raster's file. Where another file of the folder
    // has the raster's name in another letter case, a table is the raster's only when it names
    // the raster in exact spelling and not the other; one that names both stays with both.
    std::error_code error;
    const fs::path folder = main.parent_path().empty() ? fs::path(".") : main.parent_path();
    const std::vector<std::u16string> tables =
        rasterStands ? VORT::File::TabFilesOfTitle(widePath) : std::vector<std::u16string>();
    std::vector<std::string> caseVariants; // files named like the raster in another letter case
    const std::string fileName = main.filename().string();
    for (fs::directory_iterator it(folder, error), end; !tables.empty() && !error && it != end;
         it.increment(error))
    {
        const std::string name = it->path().filename().string();
        struct stat st;
        if (name != fileName && EQUAL(name.c_str(), fileName.c_str()) &&
            StatOf((main.parent_path() / name).string(), st) && !SameFileAs(st, mainStat))
            caseVariants.push_back(name);
    }
    for (const std::u16string& tab : tables)
    {
        const std::u16string wideName = VORT::File::FromNativePath(fileName);
        if (!VORT::File::TabFileNamesFile(tab, wideName))
            continue;
        bool ownName = caseVariants.empty(), otherName = false;
        for (const std::string& variant : caseVariants)
        {
            ownName = ownName || VORT::File::TabFileNamesFile(tab, wideName, true);
            otherName =
                otherName || VORT::File::TabFileNamesFile(tab, VORT::File::FromNativePath(variant), true);
        }
        if (!ownName && otherName)
            continue; // the other raster's
        add(NativeOf(tab), RasterFileKind::Tables, true);
        if (ownName == otherName)
            for (Candidate& c : candidates)
                if (c.path == NativeOf(tab))
                    c.shared = true;
    }

    std::vector<std::pair<std::string, struct stat>> askedFiles; // the asked names that exist
    for (const std::string& f : asked)
    {
        struct stat st;
        if (StatOf(f, st) && S_ISREG(st.st_mode))
            askedFiles.emplace_back(f, st);
    }
    // Every other raster of the folder whose name differs only in its extension or case keeps
    // the files it lists: a file two rasters read is left to both, and one that only this
    // library's naming gives this raster is the other's. A file of this raster is no other
    // raster, even where GDAL would open it as one (a projection file beside a header of its
    // stem reads as raw cells).
    if (!candidates.empty() || !askedFiles.empty())
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            const std::string stem = it->path().stem().string();
            if (stem.size() != title.size() || !EQUALN(stem.c_str(), title.c_str(), title.size()))
                continue;
            const std::string other = (main.parent_path() / it->path().filename()).string();
            struct stat st;
            if (!StatOf(other, st) || !S_ISREG(st.st_mode) || (rasterStands && SameFileAs(st, mainStat)) ||
                std::any_of(candidates.begin(), candidates.end(),
                            [&](const Candidate& c) { return SameFileAs(c.st, st); }))
                continue;
            for (const std::string& listed : GdalFileList(other))
            {
                struct stat ls;
                if (!StatOf(listed, ls))
                    continue;
                for (Candidate& c : candidates)
                    if (SameFileAs(c.st, ls))
                    {
                        // Read by both (or a table that names this one): shared. Named after this
                        // raster only by this library's rules, it is the other's.
                        if (c.kinds & (RasterFileKind::Format | RasterFileKind::Tables))
                            c.shared = true;
                        else
                            c.kinds = 0;
                    }
                for (auto a = askedFiles.begin(); a != askedFiles.end();)
                    if (SameFileAs(a->second, ls))
                    {
                        result.foreign.push_back(a->first);
                        a = askedFiles.erase(a);
                    }
                    else
                        ++a;
            }
        }
    for (const Candidate& c : candidates)
        if (c.kinds & kinds)
            (c.shared ? result.shared : result.own).push_back(c.path);
    return result;
}

std::vector<std::string> FilesOfReplacedRaster(const std::string& path)
{
    return FilesOfRaster(path, RasterFileKind::Format | RasterFileKind::GdalSide | RasterFileKind::Companions)
        .own;
}

// ---- relocating a main file ------------------------------------------------------------------

namespace raster_file_sets
{
// Makes every path of the tree that GDAL resolves from the virtual raster's own folder absolute.
// True when one was changed.
bool MakeSourcesAbsolute(CPLXMLNode* node, const fs::path& folder)
{
    bool changed = false;
    for (; node; node = node->psNext)
    {
        if (node->eType != CXT_Element)
            continue;
        if (EQUAL(node->pszValue, "SourceFilename") || EQUAL(node->pszValue, "SourceDataset"))
        {
            CPLXMLNode* relative = nullptr;
            for (CPLXMLNode* a = node->psChild; a; a = a->psNext)
                if (a->eType == CXT_Attribute && EQUAL(a->pszValue, "relativeToVRT"))
                    relative = a;
            CPLXMLNode* text = nullptr;
            for (CPLXMLNode* c = node->psChild; c; c = c->psNext)
                if (c->eType == CXT_Text)
                    text = c;
            if (relative && relative->psChild && atoi(relative->psChild->pszValue) != 0 && text &&
                text->pszValue && *text->pszValue)
            {
                const std::string absolute = (folder / text->pszValue).lexically_normal().string();
                CPLFree(text->pszValue);
                text->pszValue = CPLStrdup(absolute.c_str());
                CPLFree(relative->psChild->pszValue);
                relative->psChild->pszValue = CPLStrdup("0");
                changed = true;
            }
        }
        changed = MakeSourcesAbsolute(node->psChild, folder) || changed;
    }
    return changed;
}
} // namespace raster_file_sets

int WriteRelocatedRasterFile(const std::string& source, const std::string& destination,
                             const std::string& written)
{
    (void)destination; // absolute paths resolve from anywhere
    GdalErrorScope quiet;
    bool virtualRaster = false;
    if (GDALDataset* ds = OpenGdalRaster(source, GDAL_OF_RASTER | GDAL_OF_READONLY))
    {
        virtualRaster = IsVirtualRaster(ds);
        GDALClose(ds);
    }
    if (!virtualRaster)
        return HostResult::NotSupported;
    CPLXMLNode* tree = CPLParseXMLFile(source.c_str());
    if (!tree)
        return HostResult::NotSupported;
    std::error_code error;
    const fs::path folder = fs::absolute(fs::path(source), error).parent_path();
    MakeSourcesAbsolute(tree, folder);
    const bool ok = !error && CPLSerializeXMLTreeToFile(tree, written.c_str());
    CPLDestroyXMLNode(tree);
    return ok ? 0 : HostResult::CreateFailed;
}

// ---- comparing a copy with its original --------------------------------------------------------

namespace raster_file_sets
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
} // namespace raster_file_sets

int CompareRasterCopy(const std::string& original, const std::string& copy)
{
    GdalErrorScope quiet;
    if (VORT::File::IsSpecialFile(original) || VORT::File::IsSpecialFile(copy))
        return HostResult::OpenFailed;
    GDALDataset* a = OpenGdalRaster(original, GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALDataset* b = a ? OpenGdalRaster(copy, GDAL_OF_RASTER | GDAL_OF_READONLY) : nullptr;
    const int rc = !a || !b                ? HostResult::OpenFailed
                   : SameDescription(a, b) ? 0
                                           : HostResult::InvalidArgument;
    if (b)
        GDALClose(b);
    if (a)
        GDALClose(a);
    return rc;
}

} // namespace KXHost
