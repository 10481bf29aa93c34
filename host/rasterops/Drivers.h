// The drivers the host writes rasters with, in one place: GDAL's drivers (GeoTIFF created
// directly, every other driver that creates rasters written as a staging GeoTIFF and copied into
// the driver's format when the output is closed) and the host's own drivers, which register
// themselves here with their capabilities and their way of creating an output.
#pragma once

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
CopyValidity ValidCellsInCopy(GDALDataset* source, GDALDataset* copy);
// True when some cell of a band is empty by GDAL's mask (or the mask cannot be read).
bool HasEmptyCells(GDALDataset* ds);
// True when the copy keeps which cells of its source are empty: each band keeps the source's
// nodata value (compared in the band's type) or has a mask of its own, or reads every empty cell
// of the source empty.
bool EmptyCellsSurviveCopy(GDALDataset* source, GDALDataset* copy);
// True when every cell the source holds reads back from the copy as the same value in the source
// band's type (a real value to the digits of its type, for formats that keep numbers as text).
// Formats that can keep only some values (one bit a cell, a two-value scale, a colour per cell)
// would otherwise change cells and still answer success.
bool CellsSurviveCopy(GDALDataset* source, GDALDataset* copy);

} // namespace KXHost
