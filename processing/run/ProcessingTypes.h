// Records that cross the product interfaces and that tasks copy: output options, field and
// band filters, output extents, and the records of the operations that later parts of the
// library define.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/ResultCodes.h"

// Result codes of the operation framework itself. An operation whose implementation is not
// part of this build answers NotImplemented; a product whose host raster library could not be
// loaded (or lacks its factory export) answers HostLibraryUnavailable from every operation.
namespace FrameworkResult
{
constexpr uint32_t NotImplemented = 22001;
constexpr uint32_t HostLibraryUnavailable = 22002;
constexpr uint32_t TileReadFailed = 22003;  // a tile could not be read; nothing was written
constexpr uint32_t TileWriteFailed = 22004; // a tile could not be written
} // namespace FrameworkResult

// Framework codes the Parts number but the foundation does not name yet.
namespace ProcessingResult
{
constexpr uint32_t ClassTableBufferRelease = 20056;
constexpr uint32_t InvalidCloseFlags = 20061;
constexpr uint32_t BandIndexOutOfRange = 20066;
constexpr uint32_t BlockCopyFailed = 20203;
constexpr uint32_t ResampledBlockFailed = 20204;
constexpr uint32_t SeveralFieldsUnsupported = 30055;
constexpr uint32_t SeveralBandsUnsupported = 30056;
constexpr uint32_t BoundsFailed = 20005;
constexpr uint32_t NotRenamable = 20016;
constexpr uint32_t ArchivedSource = 20114; // a file inside an archive is never written, renamed or copied
constexpr uint32_t DestinationFolderMissing = 20125;
constexpr uint32_t CellSizesDiffer = 30058;
constexpr uint32_t FieldTypesDiffer = 30059;
constexpr uint32_t OriginsDiffer = 30060;
constexpr uint32_t CoordSysDiffer = 30061;
constexpr uint32_t FieldTypeUnsupported = 30063;
constexpr uint32_t OnlyContinuousStacks = 30064;
constexpr uint32_t CopyRefused = 30083;
constexpr uint32_t NoCoordSys = 20053;           // the input has no usable coordinate system
constexpr uint32_t NoCoordSysGiven = 30042;      // neither the input nor the caller gives one
constexpr uint32_t PolygonRefused = 20302;       // the point-in-polygon engine refused a ring
constexpr uint32_t PointInPolygonFailed = 30035; // the point-in-polygon test failed
constexpr uint32_t ResampledWriteFailed = 20202; // a masked or resampled block could not be written
constexpr uint32_t NoGeometryColumn = 20059;     // the table has no object column
// A merge rule or calculator expression that computes in doubles met a 64-bit integer (or a sum
// of them) at or beyond 2^53, which the result would not hold exactly.
constexpr uint32_t WideIntegersInexact = 30090;
// An operation that computes with the cells (sums, comparisons, expressions, class ranges) met a
// band of complex cells, of which it would keep only the real part.
constexpr uint32_t ComplexCellsUnsupported = 30092;
} // namespace ProcessingResult

// 64-bit integer bands: doubles hold every integer of magnitude below 2^53, and beyond it no
// longer every one, so what computes with such values in doubles is exact only below that bound.
namespace WideIntegers
{
inline constexpr double kExactBound = 9007199254740992.0;

inline bool IsWideIntegerType(uint32_t dataType)
{
    return dataType == KXRASDataTypes::Int64 || dataType == KXRASDataTypes::UInt64;
}

// Whether a 64-bit integer lies within +-2^53, where a double holds it and all its neighbours
// (and a double's shortest text is its digits).
template <class Integer> bool WithinExactBound(Integer v)
{
    constexpr Integer bound = Integer(1) << 53;
    if constexpr (std::is_signed_v<Integer>)
        return v >= -bound && v <= bound;
    else
        return v <= bound;
}

// A number as the 64-bit integer cell that holds it: a fraction rounds half away from zero, a
// value past the type takes its nearest end, NaN gives 0. Real is double or long double.
template <class Integer, class Real> Integer ToWideInteger(Real value)
{
    const Real v = std::round(value);
    constexpr Real top = std::is_signed_v<Integer> ? Real(0x1p63) : Real(0x1p64);
    if (std::isnan(v))
        return 0;
    if (v >= top)
        return std::numeric_limits<Integer>::max();
    if (v <= static_cast<Real>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    return static_cast<Integer>(v);
}

// Turns a block of doubles into the 64-bit integers of `dataType` in place, each cell keeping its
// 8 bytes; cells without a value stay as they are. The operations write 64-bit bands so rather
// than hand GDAL the doubles: its conversion adds 0.5 before it truncates, which moves every odd
// integer between 2^52 and 2^53 to the even one above it.
inline void DoublesToWideIntegers(void* cells, const uint8_t* validity, size_t count, uint32_t dataType)
{
    uint8_t* bytes = static_cast<uint8_t*>(cells);
    for (size_t c = 0; c < count; ++c)
    {
        if (validity[c] != 1)
            continue;
        double v = 0;
        std::memcpy(&v, bytes + c * 8, 8);
        if (dataType == KXRASDataTypes::Int64)
        {
            const int64_t i = ToWideInteger<int64_t>(v);
            std::memcpy(bytes + c * 8, &i, 8);
        }
        else
        {
            const uint64_t u = ToWideInteger<uint64_t>(v);
            std::memcpy(bytes + c * 8, &u, 8);
        }
    }
}
} // namespace WideIntegers

// What an output is made of, for comparing it with the files of the inputs
// (ProcessingUtils::CheckOutputAgainstInputFiles).
enum class OutputKind
{
    Raster, // its file, the companion files that stand beside it and GDAL's side files of its name
    Table,  // a TAB set: its file and the .tab, .dat, .map, .id and .ind files of its title
    File,   // its file alone (a text grid)
};

struct RasterCompressionOptions
{
    uint8_t explicitCompression = 0;
    int32_t compressionCodec = -1;
    int32_t compressionLevel = 0;
    int32_t bandOption = -1;
};

namespace FieldBandFilterModes
{
enum FieldBandFilterMode : int32_t
{
    SingleBand = 0,
    BandList = 1,
    AllBands = 2,
    AllFields = 3,
};
} // namespace FieldBandFilterModes
using FieldBandFilterModes::FieldBandFilterMode;

struct FieldBandFilter
{
    int32_t mode = FieldBandFilterMode::AllFields;
    uint32_t fieldIndex = 0;
    uint32_t bandCount = 0;
    const uint32_t* bandIndices = nullptr;
};

struct RasterOutputExtent
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint8_t useExtent = 0;
};

struct RasterOutputOptions
{
    RasterCompressionOptions compression;
    RasterCloseFlags closeFlags;
    FieldBandFilter fieldBands;
    RasterOutputExtent extent;
};
static_assert(sizeof(RasterOutputOptions) == 88, "the options block is 88 bytes");

struct SelectedFieldBands
{
    uint32_t fieldIndex = 0;
    std::vector<uint32_t> bandIndices;
};

// Version 2.0 ASCII grid options (export slot 18).
struct AsciiGridExOptions
{
    double nullValue = 0;
    uint32_t precision = 0;
    uint8_t xyCoordinates = 0;
    uint8_t cellOriginEdge = 0;
    uint8_t gridOriginTopLeft = 0;
    char16_t delimiter = u' ';
};

// Options of the export to a TAB table (slot 19). With isSet false the run replaces the whole
// record by the defaults (null value -9999, every switch off).
struct ExportToTabOptions
{
    double nullValue = -9999.0;       // written into a value column for a band whose cell is null
    bool includeNullCells = false;    // every cell of the window, null or not
    bool applyColours = false;        // each row's style takes the cell's colour
    bool addLocationColumns = false;  // the columns "XLoc" and "YLoc"
    bool cellCornerPositions = false; // positions at the cell's corner instead of its centre
    bool squareCells = false;         // a square covering the cell instead of a point
    bool isSet = true;
};
static_assert(sizeof(ExportToTabOptions) == 16, "the export options record is 16 bytes");

// Optional output of the volume analysis.
struct VolumeOutputRecord
{
    const char16_t* outputPath = nullptr;
    const char16_t* driver = nullptr;
    RasterCompressionOptions compression;
    RasterCloseFlags closeFlags;
};

// A vertex of the line a cross-section is taken along, in the raster's coordinate system.
struct XSectionInputPoint
{
    double x = 0;
    double y = 0;
};

// One sample of a cross-section, in memory the host library allocates.
struct XSectionPoint
{
    double x;
    double y;
    double value;    // 0 unless status is 0
    double distance; // from the start of the line, in the caller's distance unit
    int32_t status;  // 0 a value, 1 a cell without value, 2 outside the raster
};
static_assert(sizeof(XSectionPoint) == 40 && offsetof(XSectionPoint, value) == 16 &&
                  offsetof(XSectionPoint, distance) == 24 && offsetof(XSectionPoint, status) == 32,
              "a cross-section point is 40 bytes");

// The samples of one selected field and band, in memory the host library allocates; the caller
// frees the points and then the records with FreeBuffer.
struct XSectionBandResult
{
    uint32_t field;
    uint32_t band;
    uint32_t pointCount;
    XSectionPoint* points;
};
static_assert(sizeof(XSectionBandResult) == 24 && offsetof(XSectionBandResult, pointCount) == 8 &&
                  offsetof(XSectionBandResult, points) == 16,
              "a cross-section band result is 24 bytes");

// Line inspection: the statistics asked for, seven consecutive flag bytes.
struct LineStatisticsSelection
{
    bool min;
    bool max;
    bool mean;
    bool range;
    bool startVal;
    bool endVal;
    bool middleVal;
};
static_assert(sizeof(LineStatisticsSelection) == 7 && offsetof(LineStatisticsSelection, range) == 3 &&
                  offsetof(LineStatisticsSelection, middleVal) == 6,
              "the line statistics are seven flag bytes");

// Combine: one output band from a band of a source raster file.
struct CombineBandSource
{
    char16_t path[256];
    uint32_t fieldIndex;
    uint32_t bandIndex;
    uint32_t carried;         // passed on with the band, not read
    const char16_t* bandName; // null: a generated name
};

// Combine: a group of a field whose meaning is the host's.
struct CombineGroupSource
{
    uint8_t reserved[20];
    uint32_t count;
    const char16_t* path;
};

// Combine: one output field, in output order. A non-zero band count selects the band form;
// otherwise the group form.
struct CombineFieldSpec
{
    const char16_t* name = nullptr; // null: "Field" and the field's number from 1
    uint8_t explicitCompression = 0;
    int32_t compressionCodec = -1;
    int32_t compressionLevel = 0;
    uint8_t fieldFlag = 0; // the first byte of the fourth member of the compression block
    uint32_t bandCount = 0;
    const CombineBandSource* bands = nullptr;
    uint32_t groupCount = 0;
    const CombineGroupSource* groups = nullptr;
};

// Classify: one value range of the caller's array. It covers [minimum, maximum) and gives its
// cells the class value (numeric output) or its class number (classified output), the label and
// the colour (red in bits 0-7, green 8-15, blue 16-23; bits 24-31 are carried into the class
// table as they are).
struct ClassifyRange
{
    float minimum;
    float maximum;
    float value;
    char16_t label[256]; // zero-terminated unless all 256 are used
    uint32_t colour;
};
static_assert(sizeof(ClassifyRange) == 528 && offsetof(ClassifyRange, label) == 12 &&
                  offsetof(ClassifyRange, colour) == 524,
              "a class range is 528 bytes");

// Reclassify: one source class (by its value in the input's class table) and the class it
// becomes. An excluded entry is ignored; the three colour bytes serve the fixed-column class
// table, the colour word the others.
struct ReclassifyEntry
{
    char16_t sourceLabel[256];
    uint32_t sourceValue;
    char16_t newLabel[256];
    uint32_t newValue;
    uint8_t excluded;
    uint8_t red, green, blue;
    uint32_t colour;
};
static_assert(sizeof(ReclassifyEntry) == 1040 && offsetof(ReclassifyEntry, sourceValue) == 512 &&
                  offsetof(ReclassifyEntry, newLabel) == 516 && offsetof(ReclassifyEntry, newValue) == 1028 &&
                  offsetof(ReclassifyEntry, excluded) == 1032 && offsetof(ReclassifyEntry, colour) == 1036,
              "a reclassify entry is 1040 bytes");

// The names the analysis product's slots give these records.
using ClassRange = ClassifyRange;
using ReclassEntry = ReclassifyEntry;
using LineStatisticFlags = LineStatisticsSelection;

// Records whose layout belongs to the operations that read them; the products only pass them
// on.
struct ViewshedOutputRecord;
struct ViewshedObserverRecord;
struct ViewshedObserverTableRecord;
struct CalculatorInput;
struct PolygonStatisticFlags;
struct LineOfSightInput;
struct LineOfSightParameters;
struct LineOfSightResult;
struct VolumeInput;
struct VolumeParams;
struct VolumeResult;
