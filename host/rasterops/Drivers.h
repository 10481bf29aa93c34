// The drivers the host writes rasters with, in one place: GDAL's drivers (GeoTIFF created
// directly, every other driver that creates rasters written as a staging GeoTIFF and copied into
// the driver's format when the output is closed) and the host's own drivers, which register
// themselves here with their capabilities and their way of creating an output.
#pragma once

#include <cpl_string.h>
#include <gdal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"

class GDALDataset;
class GDALDriver;

namespace KXHost
{

struct OpenRaster;
struct RasterDescription;
struct RasterField;

enum class DriverWrite
{
    Direct,      // GeoTIFF: created tiled and written in place
    CopyAtClose, // another GDAL driver: a staging GeoTIFF, copied into the driver's format at close
    Native,      // a driver of the host's own
};

// Creates an output of a native driver from a description (path as UTF-8).
using NativeCreateFunction = std::function<int(const std::string& path, const RasterDescription& description,
                                               std::shared_ptr<OpenRaster>& out)>;

struct DriverEntry
{
    std::string name; // the driver id in its canonical spelling
    DriverWrite write = DriverWrite::Direct;
    uint32_t capabilities = 0; // DriverCapability bits
    std::string extension;     // default extension with its dot; empty when the driver has none
    std::string longName;
    std::vector<int> creationTypes; // GDALDataType values the driver stores; empty = any
    NativeCreateFunction create;    // native drivers
};

// Adds (or replaces) a driver of the host's own.
void RegisterNativeDriver(DriverEntry entry);

// The driver of that id (compared ignoring case) that can write rasters; false when none.
bool FindDriver(const std::string& name, DriverEntry& out);
// Every driver that can write rasters: GeoTIFF first, then GDAL's others, then the native ones.
std::vector<DriverEntry> WritableDrivers();
// The record for the caller: capabilities, extension, long name; false for an unknown driver.
bool FillDriverInfo(const std::string& driverName, DriverInfo& info);
// True when the driver stores bands of that GDAL type (always true for native drivers).
bool DriverStoresType(const DriverEntry& driver, int gdalType);
// True when a GDAL driver written by copy keeps a nodata value of each band's own in a copy of
// bands of that type (found by copying two bands that declare different values in memory and
// reading them back).
bool DriverKeepsNodataPerBand(const DriverEntry& driver, GDALDataType type);
// Opens a raster read-only as the file alone says it, without the ".aux.xml" GDAL may keep beside
// it (what another program, or GDAL without that side file, reads); null when it does not open.
GDALDataset* OpenWithoutSideFile(const std::string& path);
// The codecs GDAL's GeoTIFF driver writes as asked, as capability bits (DriverCapability::CodecShift),
// read from its creation option list.
uint32_t GeoTiffCodecBits();
// Adds to `options` the creation options that have a GDAL driver write a codec and level it takes
// (JudgeCompression has let them through): COMPRESS by GDAL's name for the codec, the level by
// the driver's option for that codec's level (none for a level of 0 or less, which leaves the
// codec's own default), and NUM_THREADS `threads` where the codec compresses and the driver
// takes a thread count. Codec -1 (the driver's default) adds nothing.
char** CompressionOptions(GDALDriver* driver, char** options, int32_t codec, int32_t level, int threads);

// Close-time work of outputs in GDAL drivers, called with the output's lock held after the
// GeoTIFF is complete and closed: builds the asked overview levels and, for a copy driver,
// writes the driver's files from the staging GeoTIFF under the output's temporary name (their
// paths in `written`, for closing to move into place) and removes the staging files. 0 or the
// code of the failure (nothing of the output is then left; what was at its path is untouched).
int BuildOverviews(GDALDataset* dataset, int levels, bool nearest);
int FinishCopyOutput(OpenRaster& raster, int overviewLevels, std::vector<std::string>& written);
// Copy formats written in place (InPlaceOutputs.cpp): a continuous field whose empty cells hold
// one nodata value goes straight into the driver's own file when a trial (once per driver, type,
// band count, nodata value and creation options) shows that the driver creates such a file and
// its file alone keeps the cells, which of them are empty, the nodata value, the grid and the
// system. Such an output is created in a private folder beside the output (OpenRaster::
// inPlaceFolder); its close reads it back once (GDAL must read empty exactly the cells that hold
// the nodata value) and moves its files beside the temporary name, else stages its cells as a
// GeoTIFF and finishes the copy's way. Same results and failures as FinishCopyOutput.
// Yes; only once every cell is set to the nodata value (FillWithNodata: a driver that creates
// its file full of a value of its own); or no.
enum class InPlace
{
    No,
    Yes,
    AfterFill,
};
InPlace WritesInPlace(const DriverEntry& driver, GDALDataType type, int bands, double nodata, char** options,
                      const std::string& outputPath);
bool FillWithNodata(GDALDataset* ds, double nodata);
// Whether the driver's copy of a raster of `bands` bands of `type` that declare `nodata` (GDAL's
// mask of it, no other) keeps every cell: a trial copy of values across the type's range (only
// its finite ones with `finiteOnly`), with empty cells among them, reads back from the file alone
// as each value and empty exactly where it was, in the type. Tried once per driver, type, band
// count, nodata value, creation options and range, in a private folder beside the output. Where
// it holds, a copy of such a raster needs only its declarations looked at (DeclaresNodataLike),
// not its cells read back.
bool CopyKeepsCells(GDALDriver* driver, GDALDataType type, int bands, double nodata, char** options,
                    const std::string& outputPath, bool finiteOnly);
// Whether every band of `copy` has the grid, type (signed bytes signed) and nodata value of
// `source`'s band, whose mask is that value's alone.
bool DeclaresNodataLike(GDALDataset* source, GDALDataset* copy);
// The tiles the host reports for an output written in place, made of whole blocks of its format,
// so that a write of a tile goes straight to the file block by block (a part of a block is first
// read from the file): whole rows a tile where the format's blocks are rows (about a million cells
// a tile), else the nominal sides rounded to whole blocks.
void TilesOfBlocks(RasterField& f, int blockWidth, int blockHeight);
int FinishInPlaceOutput(OpenRaster& raster, int overviewLevels, std::vector<std::string>& written);
// Pieces of the close that both ways share. Formats whose purpose is a lossy codec; whether a
// dataset's files all lie in `folder`; overview levels built on the file at `path` (inside where
// the format holds them, else GDAL's ".ovr"); the files of the private folder moved beside the
// output's temporary name under its temporary prefix (an ENVI header first made to name the final
// file), their paths added to `written`; the folder of the temporary name and that prefix.
bool LossyByDesign(const std::string& driver);
bool NamesOnlyFilesIn(GDALDataset* ds, const std::string& folder);
// Whether every band of `ds` carries the scale and offset of the field's band (RasterField::scales,
// offsets; a null `ds` has none): a format that keeps none in its own file would have its cells
// read as bare numbers.
bool KeepsTransforms(GDALDataset* ds, const RasterField& f);
int BuildOverviewsOf(const std::string& path, int levels, bool nearest);
int MoveOutputFilesBeside(const OpenRaster& raster, const std::string& privateFolder,
                          std::vector<std::string>& written);
bool TemporaryPrefix(const OpenRaster& raster, std::string& folder, std::string& prefix);
// GeoTIFF creation options that have every tile written as the writes come: GDAL leaves a tile of
// an uncompressed GeoTIFF that holds nothing but the declared nodata value unwritten, and fills
// it when the file closes with the value declared then, so a mark that the close moves or drops
// (no cell empty) would change every cell of such a tile (a Byte raster of 255s read 0).
char** WriteEveryTile(char** options);
// The staging GeoTIFF's path for an output of a copy driver, and the path of its filled copy.
std::string StagingPath(const std::string& path);
std::string FilledStagingPath(const std::string& path);
// The file of band validity an output of several bands keeps while it is written.
std::string ValidityPath(const std::string& path);
// Continuous outputs of copy drivers whose empty cells live in the staging file's mask: when a
// cell is empty, writes `filledPath`, the staging cells with every empty cell set to a value
// that no valid cell of any band holds (found by scanning the cells; in a wider type the driver
// stores when every value of the type is taken), declared as the bands' nodata value. `filled`
// is false when nothing needed it (no empty cell, or validity already a nodata value). 0 or a
// code: 21008 when no type the driver stores can mark the empty cells.
// `plan` 0 is that; a writer that declares a nodata value of its own, which valid cells hold, is
// given the source again with a mark declared even where no cell is empty: plan 1 a value that no
// valid cell holds, plan 2 on each wider type the driver stores, with its usual nodata value
// (`exhausted` once there is none left). `outType` is the type of the filled copy.
int FillEmptyCellsForCopy(GDALDataset* staging, const DriverEntry& driver, const std::string& filledPath,
                          int plan, bool& filled, double& nodata, GDALDataType& outType, bool& exhausted);
// True when some cell of a band is empty by GDAL's mask (or the mask cannot be read).
bool HasEmptyCells(GDALDataset* ds);
// Compares two nodata values as a reader of a band of that type compares cells with them.
bool SameInType(double a, double b, GDALDataType type);
// What the copy's read-back is to show (CompareCopy).
struct CopyChecks
{
    bool validity = false;   // every cell GDAL's mask of a source band reads valid reads valid in the copy
    bool emptyCells = false; // every cell empty in the source reads empty in the copy
    bool cells = false;      // every cell the source holds reads back as the same value in its type
};
// Whether every cell that GDAL's mask of a source band reads valid reads valid in the copy's band
// (Kept); else whether each cell read empty holds the value the copy declares (a writer's nodata
// value of its own, which another declared value may replace), or some is read empty otherwise
// (values the writer reserves, which only another type keeps).
enum class CopyValidity
{
    Kept,
    LostToDeclaredValue,
    LostOtherwise,
};
// What a copy shows read back beside its source, in one pass over both, strip by strip. A read
// that fails counts against the copy (nothing is proved).
struct CopyComparison
{
    // A writer may declare a nodata value of its own, or read values of its own as empty: once a
    // cell valid in the source reads empty in the copy, only the rest of the validity is read.
    CopyValidity validity = CopyValidity::Kept;
    // Some cell empty in the source reads valid in the copy: a band that keeps neither the
    // source's nodata value (compared in the band's type) nor a mask of its own, and does not read
    // the empty cells empty by values of its own.
    bool emptyCellsLost = false;
    // False when some cell the source holds reads back as another value in the source band's type
    // (a Float32 value compared in single precision, for formats that keep numbers as text; every
    // other value whole): formats that keep only some values (one bit a cell, a two-value scale, a
    // colour per cell, fewer digits) would otherwise change cells and still answer success. Cells
    // the source marks empty hold no value to keep.
    bool cellsSurvive = true;
};
CopyComparison CompareCopy(GDALDataset* source, GDALDataset* copy, const CopyChecks& checks);

} // namespace KXHost
