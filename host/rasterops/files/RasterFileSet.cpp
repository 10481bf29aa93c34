// Which files are a raster's on disk (see RasterFileSet.h), decided in one place for copy, rename,
// delete, the open raster's list and the landing of every writer; and a main file rewritten so
// that what it reads under names of its own still resolves from another folder.
#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/rasterops/files/RasterFileSet.h"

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

// The start of a header file as text: headers are small, so a file that holds a zero byte in its
// first 64 KiB is no header and gives nothing.
std::string HeaderText(const std::string& path)
{
    std::string text;
    VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
    if (!f)
        return text;
    text.resize(64 * 1024);
    text.resize(VSIFReadL(text.data(), 1, text.size(), f));
    VSIFCloseL(f);
    if (text.find('\0') != std::string::npos)
        text.clear();
    return text;
}

// `name` as the header in `folder` names it: relative to the header's own folder.
std::string NamedFrom(const fs::path& folder, const std::string& name)
{
    const fs::path named(name);
    return named.is_absolute() ? named.string() : (folder / named).string();
}

// An XML header of a raster of tiles: its data and index files, named in it or, unnamed, the
// header's name with the extension its compression gives them.
void AddTiledHeaderFiles(const std::string& path, const std::string& text, std::vector<std::string>& out)
{
    if (text.find("<MRF_META") == std::string::npos)
        return;
    CPLXMLNode* tree = CPLParseXMLString(text.c_str());
    const CPLXMLNode* raster = tree ? CPLGetXMLNode(tree, "=MRF_META.Raster") : nullptr;
    if (raster)
    {
        // The extension of the data file by compression; an unknown one names no data file.
        static const std::pair<const char*, const char*> dataExtensions[] = {
            {"PNG", ".ppg"},     {"PPNG", ".ppg"}, {"JPEG", ".pjg"}, {"JPNG", ".pjp"}, {"NONE", ".til"},
            {"DEFLATE", ".pzp"}, {"TIF", ".ptf"},  {"LERC", ".lrc"}, {"ZSTD", ".pzs"}, {"QB3", ".pq3"}};
        const fs::path folder = fs::path(path).parent_path();
        // GDAL names the files it does not find named by replacing the last characters of the
        // header's name with their extension ("out.mrf" gives "out.idx", "out.meta" "out..idx").
        const auto gdalNamed = [&](const std::string& extension)
        {
            const std::string named = path.size() < extension.size()
                                          ? path + extension
                                          : path.substr(0, path.size() - extension.size()) + extension;
            // A name too short to lose four characters would reach into its folder's name.
            return fs::path(named).parent_path() == folder ? named : std::string();
        };
        const char* codec = CPLGetXMLValue(raster, "Compression", "PNG");
        std::string data;
        if (const char* named = CPLGetXMLValue(raster, "DataFile", nullptr); named && *named)
            data = NamedFrom(folder, named);
        else
            for (const auto& [name, extension] : dataExtensions)
                if (EQUAL(codec, name))
                    data = gdalNamed(extension);
        const char* index = CPLGetXMLValue(raster, "IndexFile", nullptr);
        for (const std::string& f : {data, index && *index ? NamedFrom(folder, index) : gdalNamed(".idx")})
            if (!f.empty())
                out.push_back(f);
    }
    if (tree)
        CPLDestroyXMLNode(tree);
}

// A header of sections and keys that starts with an "[Ilwis]" section or holds one: the files its
// keys name (a list's band maps, a map's data file, its georeference and coordinate system),
// followed into the headers they name in turn.
void AddSectionHeaderFiles(const std::string& path, const std::string& text, std::vector<std::string>& out,
                           int depth)
{
    if (depth > 3 || text.find("[Ilwis]") == std::string::npos)
        return;
    const fs::path folder = fs::path(path).parent_path();
    std::string section;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']')
        {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals + 1 >= line.size())
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        const bool bandMap =
            EQUAL(section.c_str(), "MapList") && key.size() > 3 && EQUALN(key.c_str(), "Map", 3) &&
            std::all_of(key.begin() + 3, key.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!bandMap && !EQUAL(key.c_str(), "Data") && !EQUAL(key.c_str(), "GeoRef") &&
            !EQUAL(key.c_str(), "CoordSystem"))
            continue;
        const std::string named = NamedFrom(folder, value);
        struct stat st;
        if (!StatOf(named, st) || !S_ISREG(st.st_mode) ||
            std::find(out.begin(), out.end(), named) != out.end())
            continue;
        out.push_back(named);
        AddSectionHeaderFiles(named, HeaderText(named), out, depth + 1);
    }
}

// A binary terrain file ("binterr" then its version) whose header says that its coordinate
// system lies outside it: the projection file of its title.
void AddTerrainHeaderFiles(const std::string& path, std::vector<std::string>& out)
{
    unsigned char header[62] = {};
    VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
    if (!f)
        return;
    const size_t n = VSIFReadL(header, 1, sizeof header, f);
    VSIFCloseL(f);
    // The flag is a little-endian 16-bit number at byte 60.
    if (n == sizeof header && std::memcmp(header, "binterr", 7) == 0 && (header[60] | (header[61] << 8)) == 1)
    {
        const fs::path main(path);
        out.push_back((main.parent_path() / (main.stem().string() + ".prj")).string());
    }
}

} // namespace raster_file_sets

using namespace raster_file_sets;

std::vector<std::string> FilesNamedByHeader(const std::string& path)
{
    std::vector<std::string> files;
    struct stat st;
    if (!StatOf(path, st) || !S_ISREG(st.st_mode) || VORT::File::IsSpecialFile(path))
        return files;
    const std::string text = HeaderText(path);
    AddTiledHeaderFiles(path, text, files);
    AddSectionHeaderFiles(path, text, files, 0);
    AddTerrainHeaderFiles(path, files);
    // The sizes GDAL keeps beside a file it wrote compressed, to read it without inflating it all.
    const std::string sizes = path + ".properties";
    if (StatOf(sizes, st) && S_ISREG(st.st_mode) && HeaderText(sizes).rfind("compressed_size=", 0) == 0)
        files.push_back(sizes);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string& f)
                               { return f == path || !StatOf(f, st) || !S_ISREG(st.st_mode); }),
                files.end());
    return files;
}

namespace raster_file_sets
{
// The files GDAL reads for the raster at `path` (none when it does not open): those it lists,
// and (`withNamed`) those its main file names or implies without GDAL listing them. A virtual
// raster lists its sources, which are rasters of their own: they go to `sources`, and its list
// holds only its own file. `openFlags` says which kinds of dataset are opened.
std::vector<std::string> GdalFileList(const std::string& path, std::vector<std::string>* sources = nullptr,
                                      bool withNamed = true, unsigned openFlags = GDAL_OF_RASTER)
{
    std::vector<std::string> files;
    struct stat st;
    if (!StatOf(path, st) || !S_ISREG(st.st_mode) || VORT::File::IsSpecialFile(path))
        return files;
    GdalErrorScope quiet;
    GDALDataset* ds = OpenGdalRaster(path, openFlags | GDAL_OF_READONLY);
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
    GDALClose(ds);
    if (withNamed)
        for (const std::string& f : FilesNamedByHeader(path))
            if (std::find(files.begin(), files.end(), f) == files.end())
                files.push_back(f);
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

std::vector<std::string> FilesOfDataset(const std::string& path)
{
    // A file that opens as a vector dataset is read as one first: GDAL would otherwise read a
    // shapefile's "o.shp" as the data file of a raster whose header is an "o.aux" beside it.
    std::vector<std::string> files = GdalFileList(path, nullptr, true, GDAL_OF_VECTOR);
    return files.empty() ? GdalFileList(path, nullptr, true, GDAL_OF_RASTER) : files;
}

namespace raster_file_sets
{
void AddSourceFiles(GDALDataset* ds, std::vector<std::string>& files, std::vector<struct stat>& opened,
                    int depth)
{
    if (!IsVirtualRaster(ds) || depth >= kSourceDepth)
        return;
    const auto add = [&](const std::string& f)
    {
        if (std::find(files.begin(), files.end(), f) == files.end())
            files.push_back(f);
    };
    std::vector<std::string> sources;
    char** list = ds->GetFileList();
    for (char** p = list; p && *p; ++p)
        if (std::string(*p) != ds->GetDescription())
            sources.push_back(*p);
    CSLDestroy(list);
    for (const std::string& source : sources)
    {
        // Named as GDAL names it (relative to the virtual raster's folder) and resolved by the
        // file system, links and ".." as it resolves them, just as GDAL opens it.
        struct stat st;
        if (!StatOf(source, st) || !S_ISREG(st.st_mode) || VORT::File::IsSpecialFile(source) ||
            std::any_of(opened.begin(), opened.end(),
                        [&](const struct stat& o) { return SameFileAs(o, st); }))
            continue;
        opened.push_back(st);
        GDALDataset* sub = OpenGdalRaster(source, GDAL_OF_RASTER | GDAL_OF_READONLY);
        if (!sub)
            continue;
        char** subList = sub->GetFileList();
        for (char** p = subList; p && *p; ++p)
            add(*p);
        CSLDestroy(subList);
        for (const std::string& f : FilesNamedByHeader(source))
            add(f);
        AddSourceFiles(sub, files, opened, depth + 1);
        GDALClose(sub);
    }
}
} // namespace raster_file_sets

void AddFilesReadThroughSources(GDALDataset* ds, std::vector<std::string>& files)
{
    if (!ds)
        return;
    GdalErrorScope quiet;
    std::vector<struct stat> opened;
    struct stat st;
    if (StatOf(ds->GetDescription(), st))
        opened.push_back(st);
    AddSourceFiles(ds, files, opened, 0);
}

std::vector<std::string> FilesReadWithRaster(const std::vector<GDALDataset*>& datasets,
                                             const std::string& path)
{
    std::vector<std::string> files;
    const auto add = [&](const std::string& f)
    {
        if (std::find(files.begin(), files.end(), f) == files.end())
            files.push_back(f);
    };
    for (GDALDataset* ds : datasets)
    {
        char** list = ds->GetFileList();
        for (char** p = list; p && *p; ++p)
            add(*p);
        CSLDestroy(list);
    }
    for (GDALDataset* ds : datasets)
        AddFilesReadThroughSources(ds, files);
    for (const std::string& f : FilesNamedByHeader(path))
        add(f);
    return files;
}

void DropMisreadSideFiles(std::vector<DatasetReading>& readings)
{
    // A file's identity: its inode where it exists, else its path as written.
    const auto same = [](const std::string& a, const std::string& b)
    {
        struct stat sa, sb;
        return StatOf(a, sa) && StatOf(b, sb)
                   ? SameFileAs(sa, sb)
                   : fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
    };
    const auto lists = [&](const DatasetReading& r, const std::string& file) {
        return std::any_of(r.files.begin(), r.files.end(),
                           [&](const std::string& f) { return same(f, file); });
    };
    std::vector<bool> misread(readings.size(), false);
    for (size_t x = 0; x < readings.size(); ++x)
        for (size_t y = 0; y < readings.size() && !misread[x]; ++y)
            misread[x] = y != x && !same(readings[x].main, readings[y].main) &&
                         lists(readings[y], readings[x].main) && !lists(readings[x], readings[y].main);
    std::vector<DatasetReading> kept;
    for (size_t i = 0; i < readings.size(); ++i)
        if (!misread[i])
            kept.push_back(std::move(readings[i]));
    readings = std::move(kept);
}

bool NamesFilesOfOtherStems(const std::string& path)
{
    // A writer's working files (an output's header still under its temporary name) are no
    // dataset of the folder.
    const std::string name = fs::path(path).filename().string();
    if (name.rfind(".kxtmp_", 0) == 0 || name.rfind(".kxcommit", 0) == 0)
        return false;
    const std::string extension = fs::path(path).extension().string();
    return EQUAL(extension.c_str(), ".mpl") || EQUAL(extension.c_str(), ".mpr");
}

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
    // Every other dataset of the folder whose name differs only in its extension or case, a
    // raster or a vector dataset (the shapefile "roads.shp" reads "roads.prj" as "roads.tif"
    // would), keeps the files it lists: a file two rasters read is left to both, and one that only
    // this library's naming gives this raster is the other's. A file of this raster is no other
    // dataset, even where GDAL would open it as one (a projection file beside a header of its stem
    // reads as raw cells).
    if (!candidates.empty() || !askedFiles.empty())
    {
        std::vector<std::string> names, skipped{path};
        for (const Candidate& c : candidates)
        {
            names.push_back(c.path);
            skipped.push_back(c.path);
        }
        for (const auto& a : askedFiles)
            names.push_back(a.first);
        const std::vector<std::string> listed = Files::ListedByOtherDatasets(names, skipped);
        const auto isListed = [&](const std::string& f)
        { return std::find(listed.begin(), listed.end(), f) != listed.end(); };
        for (Candidate& c : candidates)
            if (isListed(c.path))
            {
                // Read by both (or a table that names this one): shared. Named after this raster
                // only by this library's rules, it is the other's.
                if (c.kinds & (RasterFileKind::Format | RasterFileKind::Tables))
                    c.shared = true;
                else
                    c.kinds = 0;
            }
        for (const auto& a : askedFiles)
            if (isListed(a.first))
                result.foreign.push_back(a.first);
    }
    for (const Candidate& c : candidates)
        if (c.kinds & kinds)
            (c.shared ? result.shared : result.own).push_back(c.path);
    return result;
}

std::vector<std::string> FilesOfReplacedRaster(const std::string& path)
{
    std::vector<std::string> files;
    const auto stands = [](const std::string& f)
    {
        struct stat st;
        return ::lstat(f.c_str(), &st) == 0;
    };
    if (stands(path))
    {
        files = FilesOfRaster(path,
                              RasterFileKind::Format | RasterFileKind::GdalSide | RasterFileKind::Companions)
                    .own;
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    }
    for (const std::string& side : VORT::File::SideFilesOf(path))
        if (std::find(files.begin(), files.end(), side) == files.end() && stands(side))
            files.push_back(side);
    return files;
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
                // Resolved as the file system resolves it from the raster's folder: through a
                // link, ".." is the parent of where the link leads, not the link's own folder.
                const fs::path named = folder / text->pszValue;
                std::error_code error;
                const fs::path resolved = fs::canonical(named, error);
                const std::string absolute = (error ? named : resolved).string();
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

} // namespace KXHost

namespace KXHost::Files
{
namespace listed_by_others
{
namespace fs = std::filesystem;

// The name up to its first dot, in lower case: the stem a format's companions and GDAL's side
// files share with their main file ("T.bil", "T.hdr", "T.png.aux.xml").
std::string StemOf(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    name = name.substr(0, name.find('.'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return name;
}

// A writer's working name or a commit marker: never a dataset of the folder.
bool WorkingName(const std::string& name)
{
    return name.rfind(".kxtmp_", 0) == 0 || name.rfind(".kxcommit", 0) == 0;
}

} // namespace listed_by_others

FileId IdOf(const std::string& path)
{
    FileId id;
    id.path = std::filesystem::path(path).lexically_normal().string();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        id.exists = true, id.dev = st.st_dev, id.ino = st.st_ino;
    return id;
}

bool Same(const FileId& a, const FileId& b)
{
    return a.exists && b.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

bool AnySame(const std::vector<FileId>& ids, const FileId& id)
{
    return std::any_of(ids.begin(), ids.end(), [&](const FileId& other) { return Same(other, id); });
}

std::vector<FileId> IdsOf(const std::vector<std::string>& paths)
{
    std::vector<FileId> ids;
    for (const std::string& p : paths)
        ids.push_back(IdOf(p));
    return ids;
}

std::vector<std::string> ListedByOtherDatasets(const std::vector<std::string>& names,
                                               const std::vector<std::string>& skipped)
{
    using namespace listed_by_others;
    std::vector<std::string> listed;
    if (names.empty())
        return listed;
    const fs::path folder = fs::path(names.front()).parent_path();
    std::vector<std::string> stems;
    for (const std::string& n : names)
        stems.push_back(StemOf(n));
    const std::vector<FileId> asked = IdsOf(names), skip = IdsOf(skipped);
    std::vector<DatasetReading> readings;
    std::error_code error;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Side files say nothing about which files a dataset has, and a dataset opened here must not
    // leave one.
    const std::string pam = CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", "");
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    for (const auto& e : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error))
    {
        const std::string name = e.path().filename().string();
        std::error_code ignored;
        if (WorkingName(name) || !e.is_regular_file(ignored) ||
            !(std::find(stems.begin(), stems.end(), StemOf(name)) != stems.end() ||
              NamesFilesOfOtherStems(name)))
            continue;
        const std::string path = (folder / name).string();
        if (AnySame(skip, IdOf(path)))
            continue;
        readings.push_back({path, FilesOfDataset(path)});
    }
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", pam.empty() ? nullptr : pam.c_str());
    CPLPopErrorHandler();
    DropMisreadSideFiles(readings);
    for (const DatasetReading& r : readings)
        for (const std::string& f : r.files)
        {
            const FileId file = IdOf(f);
            for (std::size_t i = 0; i < names.size(); ++i)
                if (Same(asked[i], file) && std::find(listed.begin(), listed.end(), names[i]) == listed.end())
                    listed.push_back(names[i]);
        }
    return listed;
}

} // namespace KXHost::Files
