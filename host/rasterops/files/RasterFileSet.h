#pragma once

// Which files are a raster's on disk, asked in one place by the open raster's list, the landing of
// every writer, copy, rename and delete (through IRasterOps::ListRasterFiles, ListRasterFileSet
// and GetRasterFileList), and which files the other datasets of its folder list.

#include <gdal_priv.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KXHost
{

// The files of the raster at `path` of the kinds asked for (RasterFileKind), decided by the one
// rule described with RasterFileSet (IRasterOps.h), as native paths. Copy, delete and rename ask
// it through IRasterOps::ListRasterFileSet, the writers' commits directly.
struct NativeRasterFiles
{
    std::vector<std::string> own, shared, referenced, foreign;
};
NativeRasterFiles FilesOfRaster(const std::string& path, uint32_t kinds,
                                const std::vector<std::string>& asked = {});
// The files of the dataset at `path`, as GDAL opens it as a vector dataset, else as a raster:
// those GDAL lists and those its main file names or implies (see FilesNamedByHeader). Nothing
// where nothing opens.
std::vector<std::string> FilesOfDataset(const std::string& path);
// A file of a folder opened as a dataset, and the files that dataset lists (FilesOfDataset).
struct DatasetReading
{
    std::string main;
    std::vector<std::string> files;
};
// Drops the readings of files that are another dataset's side files, misread: GDAL opens a
// shapefile's o.prj as a raster whose header is an o.hdr beside it, which would make that header
// another dataset's. A reading is dropped where another reading, from another file, lists its
// file while it does not list that one's.
void DropMisreadSideFiles(std::vector<DatasetReading>& readings);
// A header whose keys name files under names of their own (a map list's band maps, a map's data
// file and georeference): another list of the folder may read the band maps of this one, so such
// headers are asked of every file of their folder, whatever their stem.
bool NamesFilesOfOtherStems(const std::string& path);
// The files the main file at `path` names or implies beyond those GDAL lists for it: the data and
// index files of a raster of tiles (named in its XML header, or else the header's name with its
// last four characters replaced, as GDAL names them: "out.meta" keeps "out..lrc"), the
// band maps of a map list and the data file, georeference and coordinate system a map's header
// names, the sizes GDAL keeps beside a file it wrote compressed. Only files that exist.
std::vector<std::string> FilesNamedByHeader(const std::string& path);
// Adds to `files` what GDAL reads through a virtual raster's sources, to every depth: each
// source's own list and the files its main file names, then its sources' in turn. GDAL lists one
// level of sources, and a raster reached through two virtual rasters is as much an input as one
// reached through one. Each source file is opened once (a virtual raster that reads itself
// through another ends there), to a depth of kSourceDepth; only files that stand on disk are
// opened. Names already in `files` are not added again.
constexpr int kSourceDepth = 32;
void AddFilesReadThroughSources(GDALDataset* ds, std::vector<std::string>& files);
// Every file GDAL reads for the raster whose main file is `path`, open as `datasets` (its fields):
// what each dataset lists, what it reads through a virtual raster's sources to any depth
// (AddFilesReadThroughSources) and what the main file names beyond GDAL's list
// (FilesNamedByHeader), each once. The open raster's list (IRasterOps::GetRasterFileList, the check
// of a new output against the open inputs) and an input's list for the output probe
// (IRasterOps::ListRasterFiles) are this list.
std::vector<std::string> FilesReadWithRaster(const std::vector<GDALDataset*>& datasets,
                                             const std::string& path);
// The files of the raster an output at `path` replaces, which it may take or remove with it when the
// files it writes stand: where a file stands at `path`, that file and the raster's own files that
// GDAL reads, its GDAL side files and its format's companions (FilesOfRaster); and GDAL's side
// files of the name that stand, left by an earlier raster of that name. The landing of every
// output (Files::LandOutput) and the check of a new output against the open inputs
// (FilesTouchedByOutput) ask it.
std::vector<std::string> FilesOfReplacedRaster(const std::string& path);
// The main file at `source` rewritten for a raster at `destination`, written to `written`
// (IRasterOps::WriteRelocatedRasterFile).
int WriteRelocatedRasterFile(const std::string& source, const std::string& destination,
                             const std::string& written);

} // namespace KXHost

namespace KXHost::Files
{

// The files among `names` (paths in one folder) that a dataset of that folder lists, raster or
// vector, as GDAL opens it: the datasets asked are the files of the folder sharing the stem (the
// name up to its first dot, in any letter case) of one of `names` and the headers that name files
// under names of their own (NamesFilesOfOtherStems: map lists, which may share band maps), except
// the `skipped` paths
// (the raster being replaced and its files, the output's own) and the working names of writers.
std::vector<std::string> ListedByOtherDatasets(const std::vector<std::string>& names,
                                               const std::vector<std::string>& skipped);

// A file as the landing tells files apart: its device and inode where it stands, else its path
// (lexically normal).
struct FileId
{
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};
FileId IdOf(const std::string& path);
bool Same(const FileId& a, const FileId& b);
bool AnySame(const std::vector<FileId>& ids, const FileId& id);
std::vector<FileId> IdsOf(const std::vector<std::string>& paths);

} // namespace KXHost::Files
