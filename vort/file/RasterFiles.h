// The files a raster is known by besides its main file, by their names: the companion files its
// format keeps beside it (world, header, projection and statistics files), GDAL's own side files,
// the side-car files named after the raster and its extension, and the TAB file that registers
// the raster for the host GIS. Which of them belong to a raster on disk is decided by the host
// raster layer (it also knows what GDAL reads); copy, delete, rename and the writers ask it.
#pragma once

#include <string>
#include <vector>

namespace VORT::File
{

// A path split where the system splits it ('/' or '\\'): folder with its trailing separator,
// file title, extension with its dot (empty without one).
struct RasterPathParts
{
    std::u16string folder;
    std::u16string title;
    std::u16string extension;

    explicit RasterPathParts(const std::u16string& path);
    std::u16string FileName() const { return title + extension; }
    std::u16string Path() const { return folder + title + extension; }
};

// Appends the companion extensions of the format of a raster with this extension (with its
// dot); ".tab" comes first for every format. An empty entry means the path without extension.
void GetCompanionFileExtensions(const std::u16string& rasterExtension, std::vector<std::u16string>& list);

// GDAL's own side files, named by appending the suffix to the raster's whole file name
// (dem.tif.aux.xml). They belong to the raster they sit beside.
const std::vector<std::u16string>& GetHostSideFileSuffixes();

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

// An auxiliary file of a raster found on disk.
struct AuxiliaryFile
{
    std::u16string path;      // as found (its name may differ from the built one in case)
    std::u16string extension; // the extension or suffix it was looked for with
    AuxiliaryNaming mode;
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

// ---- TAB files that register rasters ----

// The TAB files of the raster's folder whose name is the raster's title with ".tab", both in any
// case, that exist as regular files.
std::vector<std::u16string> TabFilesOfTitle(const std::u16string& rasterPath);
// True when the TAB file names exactly that file name (between quotes, separators or blanks, so
// that "olddem.tif" does not name "dem.tif"), compared ignoring the case of ASCII letters or, with
// exactCase, as written; false when it does not or cannot be read.
bool TabFileNamesFile(const std::u16string& tabPath, const std::u16string& fileName, bool exactCase = false);
// True when the TAB file beside the raster (same folder and title, ".tab" in any case) names
// exactly the raster's file; false when it does not or cannot be read.
bool TabFileReferencesRaster(const std::u16string& rasterPath);

// Writes `outputTab` as a copy of the TAB file `sourceTab`, which registers the raster
// `sourceRaster`, rewritten for that raster at `destinationRaster`: the raster's file name
// becomes the destination's, and where the table names the raster through a path that leads to
// it (absolute, or relative to the table's folder), the path names the destination instead
// (absolute where it was absolute). Lines it does not rewrite keep their bytes; a name that needs
// the extended character set upgrades the version and switches the character set to UTF-8 (other
// lines are then converted from the file's own single-byte set). The file is written whole or not
// at all: false when the source cannot be read, cannot be converted, or `outputTab` cannot be
// written (or, without replaceExisting, already exists).
bool RewriteTabForRaster(const std::u16string& sourceTab, const std::u16string& sourceRaster,
                         const std::u16string& destinationRaster, const std::u16string& outputTab,
                         bool replaceExisting);
// True when the TAB file names the raster through a path that leads to it (not by its bare name):
// a copy elsewhere must then be rewritten to name its own raster.
bool TabFileNamesRasterByPath(const std::u16string& tabPath, const std::u16string& rasterPath);

// Copies a file whole to a new path through a temporary file in the destination's folder, so that
// the destination is never half written and a link there is replaced, not written through. With
// replaceExisting false an existing destination makes it fail (EEXIST). Keeps the permission bits.
bool CopyFileWhole(const std::u16string& from, const std::u16string& to, bool replaceExisting);

} // namespace VORT::File
