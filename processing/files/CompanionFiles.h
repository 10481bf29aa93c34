// The files a raster is made of besides its main file: the companion files its format keeps
// beside it (world, header, projection and statistics files), GDAL's own side files, the
// side-car files named after the raster and its extension, and the TAB file that registers the
// raster for the host GIS. Copy, delete and rename carry or remove them through these helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarno
{
class KXChangeManager;
}

namespace ProcessingUtils
{

// A path split where the system splits it ('/' or '\\'): folder with its trailing separator,
// file title, extension with its dot (empty without one).
struct PathParts
{
    std::u16string folder;
    std::u16string title;
    std::u16string extension;

    explicit PathParts(const std::u16string& path);
    std::u16string FileName() const { return title + extension; }
    std::u16string Path() const { return folder + title + extension; }
};

// Appends the companion extensions of the format of a raster with this extension (with its
// dot); ".tab" comes first for every format. An empty entry means the path without extension.
void GetCompanionFileExtensions(const std::u16string& rasterExtension, std::vector<std::u16string>& list);

// GDAL's own side files, named by appending the suffix to the raster's whole file name
// (dem.tif.aux.xml). They belong to the raster they sit beside.
const std::vector<std::u16string>& GetHostSideFileSuffixes();

// Removes the five files of the TAB set of the path (".tab", ".dat", ".map", ".id", ".ind"),
// each found ignoring case. A null path does nothing. False when a file that exists could not
// be removed (the others are still tried).
bool DeleteTabFileSet(const char16_t* path);

// True when the TAB file beside the raster (same folder and title, ".tab" in any case) names
// exactly the raster's file; false when it does not or cannot be read.
bool TabFileReferencesRaster(const std::u16string& rasterPath);

// Writes the destination TAB file as a copy of the source rewritten for a raster whose file name
// changes from source title + extension to destination title + extension. Lines it does not
// rewrite keep their bytes; a name that needs the extended character set upgrades the version
// and switches the character set to UTF-8 (other lines are then converted from the file's own
// single-byte set). The destination is written whole or not at all: false when the source
// cannot be read, cannot be converted, or the destination cannot be written (or, without
// replaceExisting, already exists).
bool UpgradeTabHeader(std::u16string sourceTab, std::u16string destinationTab, std::u16string rasterExtension,
                      bool replaceExisting = true);

// What is at a path, without following a final link: anything, a regular file, a folder (the
// folder test follows links; an empty path is the current folder).
bool EntryExists(const std::u16string& path);
bool IsRegularFile(const std::u16string& path);
bool IsExistingFolder(const std::u16string& path);
// The device of the folder, for telling whether a rename(2) can move files between two folders.
bool GetFolderDevice(const std::u16string& folder, unsigned long long& device);

// How an auxiliary file is named after its raster.
enum class AuxiliaryNaming
{
    ReplaceExtension = 0, // dem.tif + ".tfw" -> dem.tfw
    SideCar = 1,          // dem.tif + "ghx" -> dem_tif.ghx; without an extension the raster itself
    AppendToName = 2,     // dem.tif + ".aux.xml" -> dem.tif.aux.xml
};

std::u16string MakeAuxiliaryFilePath(const std::u16string& rasterPath, const char16_t* extension,
                                     AuxiliaryNaming mode);

// The side-car extensions, in their order.
const std::vector<const char16_t*>& GetSideCarExtensions();

// An auxiliary file of a raster found on disk, with what it takes to name it after another raster.
struct AuxiliaryFile
{
    std::u16string path;      // as found (its name may differ from the built one in case)
    std::u16string extension; // the extension or suffix it was looked for with
    AuxiliaryNaming mode;
    size_t prefixLength; // the part of its file name that comes from the raster's name
};

struct AuxiliaryFileKinds
{
    bool companions = true;    // the format's companion files, except the TAB file
    bool hostSideFiles = true; // GDAL's side files
    bool sideCars = true;      // the side-car files and the side-car of the ".perc" side-car
};

// The auxiliary files of the raster that exist, each once, in the order companions, GDAL side
// files, side-cars.
std::vector<AuxiliaryFile> ListAuxiliaryFiles(const std::u16string& rasterPath,
                                              const AuxiliaryFileKinds& kinds);
// The path the auxiliary file takes for a raster of that folder, title and extension (with its dot).
std::u16string RenamedAuxiliaryPath(const AuxiliaryFile& file, const std::u16string& folder,
                                    const std::u16string& title, const std::u16string& extension);

// Reads a TAB table's bounds, the CoordSys clause of its coordinate system (at most 255
// characters) and, when asked, its row count (the count the table keeps, deleted rows included)
// through one table session that owns the change
// manager and deletes it on every path. 0, 20101 (the table engine could not start), 20121 (the
// table does not open) or 20005 (no bounds); the outputs stay unset on failure. Never throws.
uint32_t GetTabBoundsAndCoordSys(const char16_t* tabPath, std::u16string& coordSysClause, double& x1,
                                 double& y1, double& x2, double& y2, int64_t* rowCount,
                                 Tarno::KXChangeManager* changeManager);

// Copies a file whole to a new path through a temporary file in the destination's folder, so that
// the destination is never half written and a link there is replaced, not written through. With
// replaceExisting false an existing destination makes it fail (EEXIST). Keeps the permission bits.
bool CopyFileWhole(const std::u16string& from, const std::u16string& to, bool replaceExisting);

} // namespace ProcessingUtils
