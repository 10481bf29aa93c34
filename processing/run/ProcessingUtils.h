// The toolkit every operation uses around the host raster-operations interface: opening and
// describing rasters, checking outputs, field and band selection, destination descriptions,
// compression set-up, tile iteration and data copy, class-table copy and the cell-window
// geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessTracker.h"

using RasterOpsPtr = std::shared_ptr<IRasterOps>;

namespace ProcessingUtils
{

// Throws a failed host result unchanged, with the caller's location.
inline void CheckHostResult(int result, const VORT::System::CErrorLocation& where)
{
    if (result != 0)
        VORT::System::ThrowException(result, where);
}

// The text of an argument that may be null: empty for null.
inline std::u16string TextOrEmpty(const char16_t* s)
{
    return s ? std::u16string(s) : std::u16string();
}

// ---- opening and description helpers ----
int OpenRaster(const char16_t* path, RasterOpsPtr api, uint32_t* rasterId, int32_t trackerId,
               int32_t accessMode);
// The field's world rectangle from its origin, cell size and the raster's counts; origins and
// cell sizes held as fractions are read as their value (20001 for a zero denominator).
RasterOutputExtent GetWorldExtent(RasterOutputExtent& extent, const RasterInfo& raster,
                                  const FieldInfo& field);
// Tests that the output can be written: not null or empty, not a folder, in a writable folder,
// not the same file as any input, a valid close word. Nothing on disk is created, truncated or
// removed; an existing output is replaced only when the output raster is created.
uint32_t ValidateOutputParameters(const char16_t* outputPath, const char16_t* driver, RasterCloseFlags flags,
                                  const std::vector<const char16_t*>& inputs = {},
                                  const RasterOpsPtr& host = nullptr);
// The probe part of the check above (20107 unwritable, 20128 a file of an input).
uint32_t ProbeOutputPath(const char16_t* outputPath, const std::vector<const char16_t*>& inputs,
                         OutputKind kind = OutputKind::Raster, const RasterOpsPtr& host = nullptr);
// The files of an input: a TAB table's whole set (the five names of its title, and every file of
// it found ignoring case), a raster's main file with its companion, side and side-car files and
// the TAB file that registers it, and the names of GDAL's side files of it (SideFilesOf) whether
// they exist or not; for a path through an archive also the archive file.
std::vector<std::u16string> FilesOfInput(const std::u16string& path);
// The files an output at the path would write or replace (FilesOfInput, whether they exist or
// not): a table's whole set, a raster's main file with its companion and side files, a plain
// file alone.
std::vector<std::u16string> FilesOfOutput(const std::u16string& path, OutputKind kind);
// 20128 when a file of the output (FilesOfOutput) is a file of an input (FilesOfInput, and for a
// raster the files the host lists for it), compared as files (device and inode) and by name,
// names in one folder that differ only in letter case counting as one (the table writer and
// the readers of a table's set find its files that way); else 0. Every writer's output probe
// runs it before anything is written. `host` lists a raster input's files as GDAL does (a mask,
// a header, the sources of a virtual raster to any depth), each with GDAL's side-file names of it
// whether they exist or not: asked only where a file of the output exists or the output takes a
// side-file name (".aux.xml", ".msk", ".ovr").
uint32_t CheckOutputAgainstInputFiles(const char16_t* outputPath, const std::vector<const char16_t*>& inputs,
                                      OutputKind kind = OutputKind::Raster,
                                      const RasterOpsPtr& host = nullptr);
// True when the two paths name the same existing file (device and inode).
bool IsSameFile(const char16_t* a, const char16_t* b);
// True when something (a file or a folder) stands at the path; false for null. A commit that a
// killed writer left in the path's folder is settled first.
bool PathExists(const char16_t* path);
// True when the path runs through an archive (".../maps.zip/sub/a.tif", or the same after GDAL's
// "/vsizip/"), whose members are only ever read.
bool IsInArchive(const char16_t* path);
// The coordinate-system clause of a raster description in UTF-8; empty for null.
std::string CoordSysClauseOf(const RasterInfo* info);
// 20128 when a file the created output will write (as the host lists an output's files, side
// files included) is one of `inputs`: files the run reads that are not open rasters, such as a
// kernel file or a text grid. The host itself refuses outputs that touch a raster it has open.
uint32_t CheckOutputFilesAgainst(const RasterOpsPtr& api, uint32_t outputRasterId,
                                 const std::vector<std::u16string>& inputs);
int DeriveInfo(uint32_t infoId, const RasterOpsPtr& api);
void SetRasterTitleFromPath(RasterInfo* info, const char16_t* path);
uint32_t ValidateBand(const RasterOpsPtr& api, uint32_t infoId, uint32_t field, uint32_t band);
uint32_t GetRasterFieldInfo(const RasterOpsPtr& api, uint32_t rasterId, uint32_t* infoId, RasterInfo** raster,
                            FieldInfo** field, uint32_t fieldIndex, uint32_t band, int32_t trackerId);
VORT::User::CProcessTracker* GetTaskTracker(int32_t& trackerId, const RasterOpsPtr& api);
bool AreRationalsEqual(const CoordValue& a, const CoordValue& b);
// Throws 20001 for a fraction with a zero denominator.
double RationalToDouble(const CoordValue& v);
// False (and out untouched) for a fraction with a zero denominator.
bool RationalToDouble(const CoordValue& v, double& out);
bool DriverHasCapability(const RasterOpsPtr& api, const char16_t* driver, bool severalFields);
// Classified and palette fields: their cells are class numbers.
// Values of the type need more than the 24-bit mantissa of single precision (32- and 64-bit
// integers, doubles, packed colour with alpha): they are computed in double precision, so that no
// wide integer or double is squeezed through a 32-bit float.
bool IsWideDataType(uint32_t dataType);
// Complex cells: a real and an imaginary part.
bool IsComplexDataType(uint32_t dataType);
// Operations that compute with the values take one number a cell, so a complex band would lose
// its imaginary part without a word: throws ComplexCellsUnsupported when a band of the field is
// complex (before the output is made, so nothing is left).
void RefuseComplexBands(const RasterOpsPtr& api, uint32_t infoId, uint32_t field);
bool IsClassLike(int32_t fieldType);
bool IsContinuousField(int32_t fieldType);
bool IsContinuousOrClassifiedField(int32_t fieldType);
// Sets the driver's per-band default on every band of the description. First throws, with a text
// that says what the driver keeps, when it cannot keep a field as described: a field of classes
// or a palette in a format without class tables (21008), a compression codec it does not write
// or a level the codec does not take (20001).
int ApplyDriverBandDefaults(uint32_t infoId, const char16_t* driver, const RasterOpsPtr& api);
bool ReplaceFirst(std::u16string& s, const std::u16string& find, const std::u16string& replacement);
// For outputs whose values are not the input's own (slopes, statistics, visibility, values picked
// from inputs whose nodata values differ): the nodata value each one-band continuous field took
// over from its input becomes only the value its empty cells are marked with, kept when no result
// holds it, else replaced by a value none does (the host keeps the validity in the mask). Bands of
// a several-band field keep what they carry.
int PreferCarriedNodata(uint32_t infoId, const RasterOpsPtr& api);
// For outputs computed from their inputs' real values (cell x scale + offset: slopes, results of
// expressions): their cells are the values, so the bands carry no transform, and no unit unless
// keepUnit (a result in the input's own unit).
int DropBandTransforms(uint32_t infoId, const RasterOpsPtr& api, bool keepUnit);
// What the cells of a band mean: cell x first + second (the band's transform; 1 and 0 for none,
// or when the raster cannot be described).
std::pair<double, double> BandTransform(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field,
                                        uint32_t band);
// Whether the band's transform has a negative scale: its cells then lie in the reverse order of
// what they mean, so that a rule which keeps the bare cells and picks one by order (a minimum or a
// maximum) must take the other end of the bare cells.
inline bool ReversesOrder(const BandInfo& band)
{
    return band.transformState != 0 && band.transformScale < 0;
}

// ---- field and band selection, destination descriptions ----
using FieldPredicate = bool (*)(int32_t fieldType);
int ProcessFieldBandFilter(const RasterOpsPtr& api, const char16_t* outputPath, const char16_t* driver,
                           uint32_t sourceRasterId, uint32_t sourceInfoId, uint32_t* destinationInfoId,
                           FieldBandFilter& filter, uint32_t* outputFieldCount,
                           std::vector<SelectedFieldBands>* selection, FieldPredicate predicate);
int ProcessFieldBandFilter(const RasterOpsPtr& api, uint32_t rasterId, uint32_t infoId,
                           const FieldBandFilter& filter, std::vector<SelectedFieldBands>& selection);
int CreateRasterInfoForField(const RasterOpsPtr& api, const char16_t* driver, uint32_t sourceInfoId,
                             uint32_t destinationInfoId, uint32_t sourceField,
                             const std::vector<uint32_t>& bands, uint32_t destinationField);
int SetFieldCompression(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                        const RasterCompressionOptions& options);
int ApplyFieldOptions(RasterOpsPtr api, uint32_t infoId, uint32_t field,
                      const RasterCompressionOptions& options, uint32_t dataType, uint32_t secondaryDataType);

// ---- tiles and data copy ----
int GetBlockItrParams(uint32_t rasterId, uint32_t* width, uint32_t* height, const RasterOpsPtr& api);
uint64_t GetRandomTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field);

struct RasterBandSource
{
    const char16_t* path = nullptr;
    uint32_t fieldIndex = 0;
    uint32_t bandIndex = 0;
    uint32_t reserved = 0;
};

// Copies band k of the output field from source k, each source on its own grid placed by its
// position in the output; the writer is the caller's. Answers 0; failures are thrown.
uint32_t CopyRasterData(const RasterOpsPtr& api, uint32_t sourceCount, const RasterBandSource* sources,
                        uint32_t writerId, uint32_t outputRasterId, uint32_t outputInfoId,
                        uint32_t outputField, uint32_t unused1, uint32_t unused2, const char16_t* driver,
                        int32_t trackerId);

// ---- class tables ----
int CopyFieldTableDefinitionForDriver(const RasterOpsPtr& api, uint32_t sourceInfoId,
                                      uint32_t destinationInfoId, const char16_t* driver,
                                      uint32_t sourceField, uint32_t destinationField);
int CopyFieldTableRecordsForDriver(const RasterOpsPtr& api, uint32_t sourceRasterId,
                                   uint32_t destinationRasterId, uint32_t sourceInfoId, uint32_t unused,
                                   const char16_t* driver, uint32_t sourceField, uint32_t destinationField);

// ---- geometry ----
int WorldRectToCellWindow(double x1, double y1, double x2, double y2, uint32_t rasterId,
                          const RasterOpsPtr& api, int64_t* firstColumn, int64_t* firstRow,
                          int64_t* endColumn, int64_t* endRow, uint32_t field);
void DensifyRectangleEdges(std::vector<double>& xs, std::vector<double>& ys, double x1, double y1, double x2,
                           double y2);
// The box of the rectangle's outline (pointsPerSide points on each side) carried through the
// transform: where the sides bend, the box of the two corners misses part of the footprint.
// False (the rectangle untouched) when fewer than two points carry or the box is empty.
bool TransformOutlineBox(VORT::Algorithm::CCS_Transform& transform, double& x1, double& y1, double& x2,
                         double& y2, int pointsPerSide = 16);
// True when the rectangle's width and height survive transform A and then transform B (a way
// there and back) within 10 %, or within kTransformAbsoluteTolerance where a side is zero.
// False when either transform fails a corner.
bool IsTransformExtentConsistent(VORT::Algorithm::CCS_Transform& a, VORT::Algorithm::CCS_Transform& b,
                                 double x1, double y1, double x2, double y2);
// 0 when the point, taken from source to target and back, comes back within 10 % of each
// coordinate (or within kTransformAbsoluteTolerance of a zero coordinate); 30001 when it does not,
// when either transform cannot be built, or when the point does not transform.
int RoundTripTransform(const CoordSysDef& source, const CoordSysDef& target, double x, double y);
// Slack of the transform tests where 10 % of a coordinate or side is (nearly) nothing.
inline constexpr double kTransformAbsoluteTolerance = 1e-6;
// The PRJ parameter list (with bounds) of the raster's coordinate system; empty without one.
std::u16string GetCoordSysPrjText(const RasterInfo& info);
// The units code of the raster's coordinate system: its own, else 64 (degrees) for
// longitude/latitude and 7 (metres) for any other projection.
int32_t GetCoordSysUnits(const RasterInfo* info);

} // namespace ProcessingUtils

int CopyFieldTableDefinition(RasterOpsPtr api, uint32_t sourceInfoId, uint32_t destinationInfoId,
                             uint32_t sourceField, uint32_t destinationField);
int CopyFieldTableRecords(RasterOpsPtr api, uint32_t sourceRasterId, uint32_t destinationRasterId,
                          uint32_t sourceField, uint32_t destinationField, uint32_t* recordCount);

// One sequential read over one field of an open raster.
class KXSeqReadIterator
{
public:
    KXSeqReadIterator() = default;
    ~KXSeqReadIterator() { Close(); }
    KXSeqReadIterator(KXSeqReadIterator&& other) noexcept;
    KXSeqReadIterator& operator=(KXSeqReadIterator&&) = delete;
    KXSeqReadIterator(const KXSeqReadIterator&) = delete;

    int Open(RasterOpsPtr api, uint32_t rasterId, uint32_t field);
    bool ReadTile(uint32_t dataType, uint32_t band);
    void Close();
    static uint64_t GetTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field);

    int lastResult = 0;
    uint32_t iteratorId = kNoId;
    RasterOpsPtr api;
    int32_t level = 0;
    void* data = nullptr;
    uint8_t* validity = nullptr;
    int64_t firstEvent = INT64_MIN;
    int64_t lastEvent = INT64_MAX;

private:
    void ReleaseBuffers();
};

#define KX_CHECK(call) ::ProcessingUtils::CheckHostResult((call), VORT_ERROR_LOCATION())
