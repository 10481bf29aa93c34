// The files a raster is made of besides its main file: the companion files its format keeps
// beside it (world, header, projection and statistics files), GDAL's own side files, the
// side-car files named after the raster and its extension, and the TAB file that registers the
// raster for the host GIS. Copy, delete and rename carry or remove them through these helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vort/file/RasterFiles.h"

namespace Tarno
{
class KXChangeManager;
}

namespace ProcessingUtils
{

using PathParts = VORT::File::RasterPathParts;
using VORT::File::AuxiliaryFile;
using VORT::File::AuxiliaryFileKinds;
using VORT::File::AuxiliaryNaming;
using VORT::File::CopyFileWhole;
using VORT::File::GetCompanionFileExtensions;
using VORT::File::GetHostSideFileSuffixes;
using VORT::File::GetSideCarExtensions;
using VORT::File::ListAuxiliaryFiles;
using VORT::File::MakeAuxiliaryFilePath;
using VORT::File::TabFileReferencesRaster;

// Removes the five files of the TAB set of the path (".tab", ".dat", ".map", ".id", ".ind"),
// each found ignoring case. A null path does nothing. False when a file that exists could not
// be removed (the others are still tried).
bool DeleteTabFileSet(const char16_t* path);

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

// A private folder beside a path (a working name of this run's), in which a raster's files are
// assembled under their final names before they move into place; removed, with whatever is left
// in it, when it goes out of scope.
class PrivateFolder
{
public:
    explicit PrivateFolder(const std::u16string& besidePath);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    bool Made() const { return !folder_.empty(); }
    // The path a file of that final path's name has in the folder.
    std::u16string Name(const std::u16string& final) const;

private:
    std::string folder_;
};

// Reads a TAB table's bounds, the CoordSys clause of its coordinate system (at most 255
// characters) and, when asked, its row count (the count the table keeps, deleted rows included)
// through one table session that owns the change
// manager and deletes it on every path. 0, 20101 (the table engine could not start), 20121 (the
// table does not open) or 20005 (no bounds); the outputs stay unset on failure. Never throws.
uint32_t GetTabBoundsAndCoordSys(const char16_t* tabPath, std::u16string& coordSysClause, double& x1,
                                 double& y1, double& x2, double& y2, int64_t* rowCount,
                                 Tarno::KXChangeManager* changeManager);

} // namespace ProcessingUtils
