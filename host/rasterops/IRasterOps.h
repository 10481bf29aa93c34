// The host raster-operations boundary: the factory the products load from
// libKXRasterOperations.so, the API object every task works through, and the plain records
// that cross it. Operations are declared in slot order; RasterOpsSlot keeps the numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vort/system/ResultCodes.h"

namespace VORT::User
{
class CProcessTracker;
}

#define KX_RASTEROPS_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------------------------------------
// Result codes of the host layer itself. Failures that a system code already names (20001 bad
// argument, 20002 null argument, 20117 file not found) use that code; the rest use this block.
// docs/ARCHITECTURE.md lists them; their texts live in the host utility message table.
namespace HostResult
{
constexpr int Success = 0;
constexpr int InvalidArgument = static_cast<int>(VORT::RESULT_INVALID_ARGUMENT);
constexpr int NullArgument = static_cast<int>(VORT::RESULT_NULL_ARGUMENT);
constexpr int FileNotFound = static_cast<int>(VORT::RESULT_FILE_NOT_FOUND);
constexpr int SameFileAsInput = static_cast<int>(VORT::RESULT_SAME_INPUT_OUTPUT);
constexpr int NotSupported = 21000;         // the operation is not built in this host
constexpr int UnknownId = 21001;            // unknown, released or wrong-kind handle
constexpr int OpenFailed = 21002;           // GDAL cannot open the file as a raster
constexpr int RotatedGrid = 21003;          // rotated or sheared geotransform
constexpr int UnknownDriver = 21004;        // no such driver, or it cannot create rasters
constexpr int CreateFailed = 21005;         // the output could not be created
constexpr int ReadFailed = 21006;           // GDAL failed reading cells
constexpr int WriteFailed = 21007;          // GDAL failed writing cells
constexpr int DataTypeNotSupported = 21008; // a cell type the field cannot carry
constexpr int CommitFailed = 21009;         // the output could not be finished; it was removed
constexpr int ResamplerFailed = 21010;      // the warped view could not be built or read
constexpr int InvalidLevel = 21011;         // overview level outside the raster's levels
constexpr int ReadOnly = 21012;             // writing to a raster opened for reading
constexpr int OutOfMemory = 21013;          // a host buffer could not be allocated
constexpr int ClassTableInvalid = 21014;    // class-table column, record or cell out of range
constexpr int OutputIsOpen = 21015;         // the output path is a raster that is open
constexpr int RasterClosed = 21016;         // the raster of an accessor was closed
constexpr int NoMoreTiles = 21017;          // a tile iterator has passed its last tile
constexpr int OutputTooLarge = 21018;       // more cells or tiles than the output's format holds
constexpr int OutputExceedsSpace = 21019;   // many times the free space of the output's file system
constexpr int PlacedByControlPoints = 21020; // no grid of its own, only ground control points
// The mode met more different values in one part of a source than it tells apart.
constexpr int ModeValuesTooMany = 21021;
constexpr int First = 21000;
constexpr int Last = 21021;
// The system's own codes for a band transform a driver cannot keep (its scale, its offset).
constexpr int TransformScaleNotHonoured = 118;
constexpr int TransformOffsetNotHonoured = 119;
} // namespace HostResult

// ---------------------------------------------------------------------------------------------
// Records. All are trivially copyable: the library copies them whole.

constexpr std::size_t kRasterTextLength = 256;    // wide text buffers, terminator included
constexpr std::size_t kDriverNameLength = 64;     // narrow UTF-8 driver name
constexpr std::size_t kMaxClassTableColumns = 64; // inline class-table definitions
constexpr std::size_t kDefaultExtensionLength = 16;

enum RasterFieldType : int32_t
{
    RasterFieldClassified = 0,
    RasterFieldImage = 1,
    RasterFieldImagePalette = 2,
    RasterFieldContinuous = 3,
};

enum ClassTableColumnKind : uint32_t
{
    ClassTableColumnValue = 0,
    ClassTableColumnData1 = 1,
    ClassTableColumnPackedColour = 2,
    ClassTableColumnLabel = 3,
    ClassTableColumnOtherData = 4,
    ClassTableColumnRed = 5,
    ClassTableColumnGreen = 6,
    ClassTableColumnBlue = 7,
};

// A number held as a double (kind 1) or as numerator / denominator (any other kind).
struct CoordValue
{
    int32_t kind;
    double value;
    int64_t numerator;
    int64_t denominator;
};

struct ClassTableColumnDef
{
    char16_t name[kRasterTextLength];
    uint32_t kind;     // ClassTableColumnKind
    uint32_t dataType; // KXRASDataType
};

// Set-state markers: 0 unset, 1 chosen by the library, 2 copied or set explicitly. The host
// keeps them and never reads them.
struct RasterInfo
{
    char16_t title[kRasterTextLength];
    uint8_t titleState;
    char driverName[kDriverNameLength]; // UTF-8, GDAL short name or a native driver id
    uint64_t columnCount;
    uint64_t rowCount;
    char16_t coordSysClause[kRasterTextLength]; // empty = no coordinate system
    // Twelve layout members; the seventh and eighth are the nominal tile size (0 = 1024).
    union
    {
        uint32_t layoutFields[12];
        struct
        {
            uint32_t layoutReserved0[6];
            uint32_t blockWidth;
            uint32_t blockHeight;
            uint32_t layoutReserved1[3];
            // The host's token for the spatial reference of the file the clause was read from
            // (0: none). A description copied from a raster carries it: an output whose clause is
            // still that file's is written in the file's own terms (its WKT, datum name, shift
            // and authority code), not rebuilt from the clause.
            uint32_t coordSysSource;
        };
    };
};

struct FieldInfo
{
    int32_t fieldType; // RasterFieldType
    char16_t name[kRasterTextLength];
    uint8_t nameState;
    char16_t longText[kRasterTextLength];
    uint8_t longTextState;
    int32_t compressionCodec; // host codec code, -1 = the driver's default
    int32_t compressionLevel;
    uint8_t compressionState; // kCompressionAsked: the caller asked for this codec and level
    uint8_t flag;
    uint8_t flagState;
    uint8_t multiBandFlag;
    uint8_t multiBandFlagState;
    uint8_t optionA;
    uint8_t perBandValidity; // 1 = each band decides validity, 0 = the first band decides
    char16_t classTableName[kRasterTextLength];
    uint32_t classTableColumnCount;
    ClassTableColumnDef classTableColumns[kMaxClassTableColumns];
    CoordValue originX; // lower-left corner of the field
    CoordValue originY;
    CoordValue cellSizeX;
    CoordValue cellSizeY;
    uint8_t geometryState;
    double worldMinX;
    double worldMinY;
    double worldMaxX;
    double worldMaxY;
    int64_t columnCount;
    int64_t rowCount;
    int64_t columnOffset; // the field's first column and row in the raster's cell space
    int64_t rowOffset;
    uint8_t sizeState;
    uint32_t groupCount;
};

struct BandInfo
{
    int32_t flag; // band kind: 0 data band, 1 image channel, 3 class-table band
    char16_t name[kRasterTextLength];
    uint8_t nameState;
    char16_t longText[kRasterTextLength];
    uint8_t longTextState;
    int32_t unitCode; // -1 = none
    uint8_t unitState;
    uint32_t dataType;
    uint8_t dataTypeState;
    uint32_t secondaryDataType; // the stored data type
    uint8_t secondaryDataTypeState;
    uint8_t dataTypeFlag;
    uint32_t perBandDefault; // 1, 2, 4 or 8
    uint8_t perBandDefaultState;
    uint8_t perBandDefaultExtraState;
    int32_t bandOption;
    uint8_t bandOptionState;
    uint8_t optionA;
    uint8_t optionB;
    uint8_t optionC;
    // The host's own: the value that marks cells without value in the band's file, carried so
    // that a copy keeps it (nodataState 0 = none: every value is a value, and an output keeps its
    // empty cells in a mask; kNodataPreferred: as 0, but the value is the one the output's empty
    // cells are marked with when no valid cell holds it).
    uint8_t nodataState;
    double nodataValue;
    // The host's own: GDAL's band transform, a cell's real value being cell x transformScale +
    // transformOffset (transformState 0: none, the cells are the values; scale 1, offset 0), and
    // the unit of the real values as GDAL names it ("m"; empty for none). An output whose cells
    // are its input's keeps them; one whose cells are computed from real values carries none.
    uint8_t transformState;
    double transformScale;
    double transformOffset;
    char16_t unitName[kRasterTextLength];
};

// A nodataState of an output band: its empty cells live in the mask, since a valid cell may take
// any value; the host marks them with nodataValue too, declared the band's nodata value when the
// output is closed, unless a valid cell holds it (another free value is then found).
constexpr uint8_t kNodataPreferred = 3;

// Driver capability bits.
namespace DriverCapability
{
constexpr uint32_t SeveralFields = 1u << 0;
constexpr uint32_t SeveralBands = 1u << 1;
constexpr uint32_t Classified = 1u << 3;
constexpr uint32_t Image = 1u << 4;
constexpr uint32_t ImagePalette = 1u << 5;
constexpr uint32_t Continuous = 1u << 6;
// Every field of a raster the driver writes spans the raster's column and row counts, so tiles
// laid over the raster's counts cover each field exactly; without it a field may keep a grid of
// its own and its cell extent says how far it reaches.
constexpr uint32_t FieldsSpanRaster = 1u << 23;
constexpr uint32_t PerBandDefaultShift = 27; // two bits: 0..3 give 1, 2, 4, 8
// Bits 7-14: the compression codecs 0-7 (host codec codes, below) the driver writes as asked;
// a driver with none of them set takes every code in its own way (the native drivers), unless
// it is a StagedCopy driver.
constexpr uint32_t CodecShift = 7;
constexpr uint32_t CodecMask = 0xffu << CodecShift;
// A GDAL driver written as a GeoTIFF copied into its format when the output is closed. Its codec
// bits are the codecs its copy writes (none for a format that offers no choice of codec); a codec
// the caller did not ask for (the settings' choice, or one carried over from a source) compresses
// the staged GeoTIFF alone and leaves the copy to the format's own defaults.
constexpr uint32_t StagedCopy = 1u << 15;
} // namespace DriverCapability

// Host compression codec codes (FieldInfo::compressionCodec): -1 the driver's default, 0 none,
// 1 DEFLATE, 2 LZW, 3 ZSTD, 4 LZMA, 5 PACKBITS, 6 JPEG (Image fields only), 7 LZ4. A level of 0
// or less is the codec's own default; a codec with levels takes those from `lowest` to `highest`
// (JPEG: a tenth of its quality), the others none (0 to 0: any level is ignored).
struct CodecLevelRange
{
    int32_t lowest;
    int32_t highest;
};
constexpr CodecLevelRange CodecLevels(int32_t codec)
{
    switch (codec)
    {
    case 1: // DEFLATE
    case 4: // LZMA
        return {1, 9};
    case 3: // ZSTD
        return {1, 22};
    case 6: // JPEG
        return {1, 10};
    default:
        return {0, 0};
    }
}

// FieldInfo::compressionState of a codec and level the caller asked for: the driver writes them
// or the output is refused. Any other state marks a codec the library chose itself (the settings'
// choice by field type) or one carried over from a description.
constexpr uint8_t kCompressionAsked = 2;

// What a driver makes of a field's codec and level (capabilities: its DriverInfo bits; asked:
// the caller asked for them, see kCompressionAsked).
enum class CompressionVerdict
{
    Kept,              // written as asked
    CodecNotWritten,   // a code the driver does not write
    JpegNeedsImage,    // JPEG for a field that is not an Image field
    LevelOutOfRange,   // a level the codec does not take
    LevelWithoutCodec, // a level with the driver's default codec, which takes none
    FormatDefault      // not asked, to a StagedCopy driver: its copy is written in its own way
};
constexpr CompressionVerdict JudgeCompression(uint32_t capabilities, int32_t fieldType, int32_t codec,
                                              int32_t level, bool asked)
{
    const bool staged = (capabilities & DriverCapability::StagedCopy) != 0;
    if (!(capabilities & DriverCapability::CodecMask) && !staged)
        return CompressionVerdict::Kept;
    if (staged && !asked)
        return CompressionVerdict::FormatDefault;
    if (codec == -1)
        return level > 0 ? CompressionVerdict::LevelWithoutCodec : CompressionVerdict::Kept;
    if (codec < 0 || codec > 7 || !(capabilities & (1u << (DriverCapability::CodecShift + uint32_t(codec)))))
        return CompressionVerdict::CodecNotWritten;
    if (codec == 6 && fieldType != RasterFieldImage)
        return CompressionVerdict::JpegNeedsImage;
    const CodecLevelRange range = CodecLevels(codec);
    if (level > 0 && range.highest > 0 && (level < range.lowest || level > range.highest))
        return CompressionVerdict::LevelOutOfRange;
    return CompressionVerdict::Kept;
}

struct DriverInfo
{
    uint32_t capabilities;
    char defaultExtension[kDefaultExtensionLength]; // with the dot, e.g. ".tif"
    char longName[kRasterTextLength];
};

// One histogram bin: lower edge, upper edge, its lower and upper data value (the upper one is
// the value v), the count of values in it, the cumulative fraction of the values up to v.
struct StatisticsBin
{
    double lowerEdge;
    double upperEdge;
    double lowerValue;
    double value;
    double count;
    double cumulativeFraction;
};

// Host-allocated; released with IRasterOps::FreeStatistics. The fourth to eighth doubles are
// minimum, maximum, mean, variance (of the population) and standard deviation; -9999 when the
// band has no value. Modes 2 and 4 are computed; mode 4 adds binCount bins (256 for -1).
struct BandStatistics
{
    double cellCount;
    double validCount;
    double sum;
    double minimum;
    double maximum;
    double mean;
    double variance;
    double standardDeviation;
    double median;
    uint32_t binCount;
    StatisticsBin* bins;
    uint32_t secondCount;
    StatisticsBin* second;
    double trailing[6];
};

// The nine-bit close word: modeA bits 0-1, modeB 2-3, levelC 4-6, flagD 7, flagE 8.
struct RasterCloseFlags
{
    uint32_t value = 0x040;

    static constexpr uint32_t kDefault = 0x040;
    static constexpr uint32_t kInput = 0x045;
    static constexpr uint32_t kDiscard = 0x180;

    constexpr RasterCloseFlags() = default;
    constexpr RasterCloseFlags(uint32_t v) : value(v) {} // NOLINT: a close word is a number
    void Set(uint32_t modeA, uint32_t modeB, uint32_t levelC, uint32_t flagD, uint32_t flagE)
    {
        value = (modeA & 3u) | ((modeB & 3u) << 2) | ((levelC & 7u) << 4) | ((flagD & 1u) << 7) |
                ((flagE & 1u) << 8);
    }
    void SetInputClose() { value = kInput; }
    uint32_t ModeA() const { return value & 3u; }
    uint32_t ModeB() const { return (value >> 2) & 3u; }
    uint32_t LevelC() const { return (value >> 4) & 7u; }
    bool Discards() const { return (value & kDiscard) == kDiscard; }
};

// ---------------------------------------------------------------------------------------------
// What belongs to a raster on disk (host side, no slot): the kinds of files asked for.
namespace RasterFileKind
{
constexpr uint32_t Format = 1u << 0;     // the files GDAL reads with the raster (its header, data, ...)
constexpr uint32_t GdalSide = 1u << 1;   // GDAL's side files of its name (.aux.xml, .ovr, .msk)
constexpr uint32_t Companions = 1u << 2; // its format's companion files (world, header, projection)
constexpr uint32_t SideCars = 1u << 3;   // name_ext.ghx, .perc, .pprc and name_ext_perc.ghx
constexpr uint32_t Tables = 1u << 4;     // the TAB files of its title that register it
constexpr uint32_t All = Format | GdalSide | Companions | SideCars | Tables;
} // namespace RasterFileKind

// The files of the raster that lies at a path, besides its main file, by one rule: a file is the
// raster's when GDAL reads it with the raster at exactly that path, or it is one of this
// library's side files of that name, or a TAB file of its title that registers it; and it is
// named after exactly that path (its title spelt as the path spells it, then '.', '_' or
// nothing; a registering table in any case). A file that another raster of the folder lists too
// (one whose name differs only in its extension or letter case) is that raster's, unless this
// raster reads it as well: then it has no single owner, is shared and stays where it is. A
// table that names two rasters of the folder whose names differ only in case belongs to the one
// it names in exact spelling, or is shared. Where no raster lies at the path, its files are
// GDAL's side files at exactly that name (GDAL would read them as the raster's).
struct RasterFileSet
{
    std::vector<std::u16string> own;        // its alone: removed, moved or replaced with it
    std::vector<std::u16string> shared;     // named after it, read by another raster as well
    std::vector<std::u16string> referenced; // read with it under names of their own (the sources
                                            // of a virtual raster, a data file of another name)
    std::vector<std::u16string> foreign;    // of the names asked about, those that exist and
                                            // another raster of the folder lists
};

// ---------------------------------------------------------------------------------------------
// Slot numbers of IRasterOps; declaration order below follows them.
enum class RasterOpsSlot : uint32_t
{
    OpenRaster = 0,
    CreateRaster = 1,
    ReadCellValue = 11,
    CloseRaster = 16,
    OpenCellReader = 17,
    OpenCellWriter = 18,
    ReadCellInt8 = 19,
    ReadCellUInt8 = 20,
    ReadCellInt16 = 21,
    ReadCellUInt16 = 22,
    ReadCellInt32 = 23,
    ReadCellUInt32 = 24,
    ReadCellInt64 = 25,
    ReadCellUInt64 = 26,
    ReadCellFloat = 27,
    ReadCellDouble = 28,
    WriteCellUInt16 = 29,
    WriteCellDouble = 33,
    ReleaseCellAccessor = 39,
    OpenBlockReader = 40,
    OpenBlockWriter = 41,
    ReadBlock = 42,
    WriteBlock = 43,
    ReleaseBlockAccessor = 44,
    OpenSeqWriteIterator = 46,
    GetSeqWriteTileSize = 47,
    SeekSeqWriteTile = 49,
    WriteSeqTile = 72,
    ReleaseSeqWriteIterator = 73,
    OpenSeqReadIterator = 74,
    NextSeqReadTile = 76,
    GetSeqReadTileIndex = 77,
    GetSeqReadTileSize = 78,
    ReadSeqTile = 79,
    ReleaseSeqReadIterator = 90,
    OpenRandomTileIterator = 91,
    NextRandomTile = 92,
    GetRandomTileIndex = 93,
    GetRandomTileSize = 94,
    ReleaseRandomTileIterator = 96,
    CreateRasterInfoFromFile = 103,
    CreateRasterInfoFromRaster = 104,
    GetRasterInfo = 105,
    GetFieldCount = 106,
    GetFieldInfo = 107,
    GetBandCount = 108,
    GetBandInfo = 109,
    CreateRasterInfo = 114,
    CreateEmptyRasterInfo = 115,
    DefineField = 116,
    DefineBand = 117,
    RemoveField = 118,
    RemoveBand = 119,
    SetFieldCount = 120,
    SetBandCount = 121,
    SetFieldGroupCount = 122,
    ResetClassTable = 124,
    AddClassTableColumn = 125,
    GetBandStatistics = 126,
    ComputeBandStatistics = 127,
    GetDriverInfo = 130,
    GetDataTypeBits = 131,
    GetRasterDriverInfo = 132,
    GetDataTypeBytes = 133,
    GetRasterFieldCount = 134,
    GetRasterFieldType = 136,
    GetRasterBandCount = 137,
    GetRasterBandDataType = 138,
    GetRasterBandKind = 139,
    GetSkipUnreadableCells = 144,
    GetColourFileName = 146,
    GetRasterFileList = 147,
    GetCellSize = 148,
    GetOrigin = 149,
    GetCellExtent = 150,
    GetCellOffset = 153,
    AdjustWorldOrigin = 154,
    ConvertCell = 155,
    CellToGridCell = 158,
    GridCellToCell = 159,
    CellToWorld = 160,
    WorldToCell = 161,
    CellOriginToWorld = 162,
    GetGridExtent = 164,
    GetRasterSize = 165,
    GetLevelRange = 166,
    AllocateBuffer = 170,
    FreeBuffer = 172,
    FreeString = 174,
    FreeStatistics = 175,
    ReleaseInfo = 178,
    CreateBandResampler = 181,
    CreateFieldResampler = 183,
    ReadResampledBlock = 185,
    ReleaseResampler = 186,
    GetClassTableColumnCount = 187,
    GetClassTableColumnType = 189,
    GetClassTableColumnKind = 190,
    GetClassTableRecordCount = 191,
    ReadClassTableCell = 192,
    SetClassTableRecordCount = 193,
    WriteClassTableCell = 194,
    FindClassTableColumn = 195,
    GetClassTableColumnBand = 197,
    CreateTracker = 206,
    GetTracker = 209,
};

constexpr uint32_t kNoId = 0xFFFFFFFFu; // ids preset to -1

// ---------------------------------------------------------------------------------------------
// The API object. Ids are process-wide: an id obtained through one object is valid through
// any other. One object may be used from several threads at once.
//
// Conventions: 0 = success unless a slot says otherwise; cells column before row, sizes width
// before height; row 0 is the southern row of a field and a field's origin is its lower-left
// corner; level 0 is full resolution (finer levels read as level 0); events are ignored.
// Host buffers (cells, validity, class-table cells, AllocateBuffer) are freed with FreeBuffer.
class IRasterOps
{
public:
    virtual ~IRasterOps() = default;

    // Rasters. Access mode 1 reads, 2 also reads overview levels; CreateRaster takes 1 or 2.
    virtual int OpenRaster(const char16_t* path, uint32_t* rasterId, int32_t accessMode,
                           int32_t trackerId) = 0; // 0
    virtual int CreateRaster(uint32_t* rasterId, const char16_t* path, const char16_t* driver,
                             uint32_t infoId, int32_t accessMode, int32_t trackerId) = 0; // 1
    // One cell in the band's own type: a host buffer, its type and size.
    virtual int ReadCellValue(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, void** value,
                              uint32_t* dataType, uint32_t* size) = 0; // 11
    // Closing id -1 does nothing; (flags & 0x180) == 0x180 discards an output.
    virtual int CloseRaster(uint32_t rasterId, RasterCloseFlags flags, int32_t trackerId) = 0; // 16

    // Cells.
    virtual int OpenCellReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent,
                               int64_t lastEvent, int32_t level,
                               bool flag) = 0; // 17
    virtual int OpenCellWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field,
                               bool flag) = 0; // 18
    // Typed reads answer true when the cell was read; valid is false for a cell without value.
    virtual bool ReadCellInt8(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, int8_t* value,
                              bool* valid) = 0; // 19
    virtual bool ReadCellUInt8(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                               uint8_t* value, bool* valid) = 0; // 20
    virtual bool ReadCellInt16(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                               int16_t* value, bool* valid) = 0; // 21
    virtual bool ReadCellUInt16(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                uint16_t* value, bool* valid) = 0; // 22
    virtual bool ReadCellInt32(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                               int32_t* value, bool* valid) = 0; // 23
    virtual bool ReadCellUInt32(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                uint32_t* value, bool* valid) = 0; // 24
    virtual bool ReadCellInt64(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                               int64_t* value, bool* valid) = 0; // 25
    virtual bool ReadCellUInt64(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                uint64_t* value, bool* valid) = 0; // 26
    virtual bool ReadCellFloat(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, float* value,
                               bool* valid) = 0; // 27
    virtual bool ReadCellDouble(uint32_t accessorId, uint32_t band, int64_t column, int64_t row,
                                double* value, bool* valid) = 0; // 28
    virtual int WriteCellUInt16(uint32_t writerId, uint32_t band, int64_t column, int64_t row, uint16_t value,
                                bool valid) = 0; // 29
    virtual int WriteCellDouble(uint32_t writerId, uint32_t band, int64_t column, int64_t row, double value,
                                bool valid) = 0;              // 33
    virtual int ReleaseCellAccessor(uint32_t accessorId) = 0; // 39

    // Blocks: data in the named type plus one validity byte per cell (1 = value). Reads past
    // the edge come back invalid; writes past the edge are clipped.
    virtual int OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent,
                                int64_t lastEvent, int32_t level,
                                bool flag) = 0; // 40
    virtual int OpenBlockWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field,
                                bool flag) = 0; // 41
    virtual int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                          int64_t height, void** data, uint8_t** validity,
                          uint32_t dataType) = 0; // 42
    virtual int WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                           int64_t height, const void* data, const uint8_t* validity,
                           uint32_t dataType) = 0;             // 43
    virtual int ReleaseBlockAccessor(uint32_t accessorId) = 0; // 44

    // Sequential write iterator.
    virtual int OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field,
                                     bool flag) = 0; // 46
    virtual int GetSeqWriteTileSize(uint32_t iteratorId, uint32_t* width,
                                    uint32_t* height) = 0; // 47
    // With a block factor f above 1 the tiles written until the next seek carry a value in
    // their cells (f i, f j) only (counted from the tile's first, south-western cell): each
    // such cell is written over the f x f cells from it north and east, what the other cells
    // hold is not read. 0 is refused.
    virtual int SeekSeqWriteTile(uint32_t iteratorId, int64_t tileColumn, int64_t tileRow,
                                 uint32_t blockFactor) = 0; // 49
    virtual int WriteSeqTile(uint32_t iteratorId, uint32_t band, const void* data, const uint8_t* validity,
                             uint32_t dataType) = 0;              // 72
    virtual int ReleaseSeqWriteIterator(uint32_t iteratorId) = 0; // 73

    // Sequential read iterator: the first NextSeqReadTile moves onto the first tile; tiles have
    // the nominal size and tile (c, r) starts at cell (w * c, h * r).
    virtual int OpenSeqReadIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field,
                                    int64_t firstEvent, int64_t lastEvent, int32_t level,
                                    bool flag) = 0;       // 74
    virtual int NextSeqReadTile(uint32_t iteratorId) = 0; // 76
    virtual int GetSeqReadTileIndex(uint32_t iteratorId, int64_t* tileColumn,
                                    int64_t* tileRow) = 0; // 77
    virtual int GetSeqReadTileSize(uint32_t iteratorId, uint32_t* width,
                                   uint32_t* height) = 0; // 78
    virtual int ReadSeqTile(uint32_t iteratorId, void** data, uint8_t** validity, uint32_t dataType,
                            uint32_t band) = 0;                  // 79
    virtual int ReleaseSeqReadIterator(uint32_t iteratorId) = 0; // 90

    // Random tile iterator: every tile once, in the host's order.
    virtual int OpenRandomTileIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field,
                                       int64_t firstEvent, int64_t lastEvent,
                                       int32_t level) = 0; // 91
    virtual int NextRandomTile(uint32_t iteratorId) = 0;   // 92
    virtual int GetRandomTileIndex(uint32_t iteratorId, int64_t* tileColumn,
                                   int64_t* tileRow) = 0; // 93
    virtual int GetRandomTileSize(uint32_t iteratorId, uint32_t* width,
                                  uint32_t* height) = 0;            // 94
    virtual int ReleaseRandomTileIterator(uint32_t iteratorId) = 0; // 96

    // Descriptions. The records belong to their info id and are read and written in place.
    virtual int CreateRasterInfoFromFile(const char16_t* path, uint32_t* infoId,
                                         int32_t trackerId) = 0; // 103
    virtual int CreateRasterInfoFromRaster(uint32_t rasterId, uint32_t* infoId,
                                           int32_t trackerId) = 0;                   // 104
    virtual int GetRasterInfo(uint32_t infoId, RasterInfo** info) = 0;               // 105
    virtual int GetFieldCount(uint32_t infoId, uint32_t* count) = 0;                 // 106
    virtual int GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info) = 0; // 107
    virtual int GetBandCount(uint32_t infoId, uint32_t field, uint32_t* count) = 0;  // 108
    virtual int GetBandInfo(uint32_t infoId, uint32_t field, uint32_t band,
                            BandInfo** info) = 0; // 109
    // A new description of fieldCount empty fields on one grid (origin lower-left corner).
    virtual int CreateRasterInfo(uint32_t* infoId, double originX, double originY, double cellSizeX,
                                 double cellSizeY, int64_t columns, int64_t rows,
                                 const char16_t* coordSysClause,
                                 uint32_t fieldCount) = 0;   // 114
    virtual int CreateEmptyRasterInfo(uint32_t* infoId) = 0; // 115
    virtual int DefineField(uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name,
                            int32_t codec, int32_t level,
                            uint32_t bandCount) = 0; // 116
    virtual int DefineBand(uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name,
                           uint32_t dataType, bool flag) = 0;                            // 117
    virtual int RemoveField(uint32_t infoId, uint32_t field) = 0;                        // 118
    virtual int RemoveBand(uint32_t infoId, uint32_t field, uint32_t band) = 0;          // 119
    virtual int SetFieldCount(uint32_t infoId, uint32_t count) = 0;                      // 120
    virtual int SetBandCount(uint32_t infoId, uint32_t field, uint32_t count) = 0;       // 121
    virtual int SetFieldGroupCount(uint32_t infoId, uint32_t field, uint32_t count) = 0; // 122
    virtual int ResetClassTable(uint32_t infoId, uint32_t field) = 0;                    // 124
    virtual int AddClassTableColumn(uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name,
                                    uint32_t dataType,
                                    uint32_t reserved) = 0; // 125

    // Statistics.
    virtual int GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                  BandStatistics** statistics, int32_t mode, bool flag, int32_t binCount,
                                  int32_t trackerId) = 0; // 126
    virtual int ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                      int64_t firstEvent, int64_t lastEvent, BandStatistics** statistics,
                                      int32_t mode, int32_t trackerId, int32_t reserved) = 0; // 127

    // Drivers and data types. An unknown driver leaves the caller's record as it was.
    virtual int GetDriverInfo(const char* driverName, DriverInfo* info) = 0;  // 130
    virtual uint32_t GetDataTypeBits(uint32_t dataType) = 0;                  // 131
    virtual int GetRasterDriverInfo(uint32_t rasterId, DriverInfo* info) = 0; // 132
    virtual uint32_t GetDataTypeBytes(uint32_t dataType) = 0;                 // 133

    // Open-raster queries.
    virtual int GetRasterFieldCount(uint32_t rasterId, uint32_t* count) = 0;                // 134
    virtual int GetRasterFieldType(uint32_t rasterId, uint32_t field, int32_t* type) = 0;   // 136
    virtual int GetRasterBandCount(uint32_t rasterId, uint32_t field, uint32_t* count) = 0; // 137
    virtual int GetRasterBandDataType(uint32_t rasterId, uint32_t field, uint32_t band,
                                      uint32_t* dataType) = 0; // 138
    virtual int GetRasterBandKind(uint32_t rasterId, uint32_t field, uint32_t band,
                                  int32_t* kind) = 0;           // 139
    virtual bool GetSkipUnreadableCells(uint32_t rasterId) = 0; // 144
    // File name (no folder) of the raster's colour side file; freed with FreeString.
    virtual int GetColourFileName(uint32_t rasterId, char16_t** name) = 0; // 146
    // Full paths of every file the raster is made of.
    virtual int GetRasterFileList(uint32_t rasterId, std::vector<std::u16string>* files) = 0; // 147

    // Geometry at a level. An integer cell position is a cell corner; c + 0.5 is a centre.
    virtual int GetCellSize(uint32_t rasterId, uint32_t field, int32_t level, double* cellSizeX,
                            double* cellSizeY) = 0; // 148
    virtual int GetOrigin(uint32_t rasterId, uint32_t field, int32_t level, double* x,
                          double* y) = 0; // 149
    virtual int GetCellExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn,
                              int64_t* firstRow, int64_t* endColumn,
                              int64_t* endRow) = 0; // 150
    // output cell = input cell + (columnOffset, rowOffset)
    virtual int GetCellOffset(uint32_t outRasterId, uint32_t outField, uint32_t inRasterId, uint32_t inField,
                              int64_t* columnOffset,
                              int64_t* rowOffset) = 0; // 153
    virtual int AdjustWorldOrigin(uint32_t rasterId, uint32_t field, double* x,
                                  double* y) = 0; // 154
    virtual int ConvertCell(uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId, uint32_t dstField,
                            int64_t column, int64_t row, int64_t* dstColumn,
                            int64_t* dstRow) = 0; // 155
    virtual int CellToGridCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t column, int64_t row,
                               int64_t* gridColumn, int64_t* gridRow) = 0; // 158
    virtual int GridCellToCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t gridColumn,
                               int64_t gridRow, int64_t* column,
                               int64_t* row) = 0; // 159
    virtual int CellToWorld(uint32_t rasterId, uint32_t field, int32_t level, double column, double row,
                            double* x, double* y) = 0; // 160
    virtual int WorldToCell(uint32_t rasterId, uint32_t field, int32_t level, double x, double y,
                            double* column, double* row) = 0; // 161
    virtual int CellOriginToWorld(uint32_t rasterId, uint32_t field, int32_t level, double column, double row,
                                  double* x, double* y) = 0; // 162
    virtual int GetGridExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn,
                              int64_t* firstRow, int64_t* endColumn,
                              int64_t* endRow) = 0; // 164
    virtual int GetRasterSize(uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns,
                              int64_t* rows) = 0; // 165
    virtual int GetLevelRange(uint32_t rasterId, uint32_t field, int32_t* firstLevel,
                              int32_t* lastLevel) = 0; // 166

    // Memory.
    virtual int AllocateBuffer(void** buffer, uint64_t size) = 0; // 170
    virtual int FreeBuffer(void* buffer) = 0;                     // 172
    virtual int FreeString(char16_t* text) = 0;                   // 174
    virtual int FreeStatistics(BandStatistics* statistics) = 0;   // 175
    virtual int ReleaseInfo(uint32_t infoId) = 0;                 // 178

    // Resampling onto the grid of a destination field.
    virtual int CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                                    uint32_t srcBand, uint32_t dstRasterId, uint32_t dstField,
                                    uint32_t dstBand, int32_t method, int32_t argA, int32_t argB,
                                    bool flag) = 0; // 181
    // Methods: 0 nearest, 1 bilinear, 2 cubic, 3 cubic spline, 4 lanczos, 5 average, 6 mode.
    virtual int CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                                     uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t argA,
                                     int32_t argB,
                                     bool flag) = 0; // 183
    // Answers true on success. One band is read: srcBands[0] of the source for a field resampler
    // (a band resampler reads its own band), onto the destination band dstBands[0]. A block
    // factor f above 1 reads the block at the destination grid's level f, whose cells are f x f
    // cells of the grid with the same lower-left corner: every cell of the block holds the
    // value of the level cell it lies in (so cells f apart from a multiple of f carry one
    // level cell each). 0 is refused.
    virtual bool ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width,
                                    int64_t height, void** data, uint8_t** validity, uint32_t dataType,
                                    uint32_t blockFactor, const uint64_t* srcBands,
                                    const uint64_t* dstBands) = 0; // 185
    virtual int ReleaseResampler(uint32_t resamplerId) = 0;        // 186
    // Host side (no slot): the coordinate system that a raster opened for reading, which has none
    // of its own, is to be read in through this id: its description reports the clause and its
    // resamplers transform from it. 20001 when the raster has a system of its own, was created
    // here, or the clause names no system the host can transform.
    virtual int AssumeCoordSys(uint32_t rasterId, const char16_t* clause) = 0;

    // Class tables of an open raster's field.
    virtual int GetClassTableColumnCount(uint32_t rasterId, uint32_t field,
                                         uint32_t* count) = 0; // 187
    virtual int GetClassTableColumnType(uint32_t rasterId, uint32_t field, uint32_t column,
                                        uint32_t* dataType) = 0; // 189
    virtual int GetClassTableColumnKind(uint32_t rasterId, uint32_t field, uint32_t column,
                                        uint32_t* kind) = 0; // 190
    virtual int GetClassTableRecordCount(uint32_t rasterId, uint32_t field,
                                         uint32_t* count) = 0; // 191
    virtual int ReadClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                                   void** value, uint32_t* dataType,
                                   uint32_t* size) = 0; // 192
    virtual int SetClassTableRecordCount(uint32_t rasterId, uint32_t field,
                                         uint32_t count) = 0; // 193
    virtual int WriteClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                                    const void* value, uint32_t dataType,
                                    uint32_t size) = 0; // 194
    // 20001 when no column has that kind.
    virtual int FindClassTableColumn(uint32_t rasterId, uint32_t field, uint32_t kind,
                                     uint32_t* column) = 0; // 195
    virtual int GetClassTableColumnBand(uint32_t rasterId, uint32_t field, uint32_t column,
                                        uint32_t* band) = 0; // 197

    // Trackers. CreateTracker never issues 0; a tracker it makes lives until the IRasterOps
    // object that made it is destroyed. GetTracker answers null for an unknown id.
    virtual int32_t CreateTracker(int32_t parentId, bool flag) = 0;         // 206
    virtual VORT::User::CProcessTracker* GetTracker(int32_t trackerId) = 0; // 209

    // Host application side (no slot): a tracker that lives until the application releases it.
    virtual int32_t CreateApplicationTracker() = 0;
    virtual int ReleaseTracker(int32_t trackerId) = 0;

    // Host side (no slot): the files of the raster at the path as GDAL lists them (its header,
    // mask, overview and statistics files, a virtual raster's sources and theirs to every depth),
    // found without keeping the raster open; the path alone when it cannot be opened as a raster.
    // Nothing that could make the call wait (a FIFO, a device) is opened.
    virtual int ListRasterFiles(const char16_t* path, std::vector<std::u16string>* files)
    {
        if (!path || !files)
            return HostResult::NullArgument;
        files->assign(1, std::u16string(path));
        return 0;
    }

    // Host side (no slot): the files of the raster that lies at this path (RasterFileSet), of the
    // kinds asked for (RasterFileKind bits); `asked` are names (all of the raster's folder and
    // title) whose owners the caller wants to know. Nothing that could make the call wait (a
    // FIFO, a device) is opened.
    virtual int ListRasterFileSet(const char16_t* path, uint32_t kinds,
                                  const std::vector<std::u16string>& asked, RasterFileSet* out)
    {
        (void)kinds;
        (void)asked;
        if (!path || !out)
            return HostResult::NullArgument;
        *out = RasterFileSet{};
        return 0;
    }

    // Host side (no slot): writes `written`, the main file of a raster that is to stand at
    // `destination`, as the main file at `source` rewritten so that the files it reads under names
    // of their own resolve from there as they do from `source` (a virtual raster's relative
    // sources become absolute paths). 0 written; NotSupported when the format names its files in
    // no way this host can rewrite; CreateFailed when `written` could not be written.
    virtual int WriteRelocatedRasterFile(const char16_t* source, const char16_t* destination,
                                         const char16_t* written)
    {
        (void)source;
        (void)destination;
        (void)written;
        return HostResult::NotSupported;
    }

    // Host side (no slot): 0 when GDAL reads the raster at `copy` as it reads the one at
    // `original`: the same size, bands and their types, nodata values, masks and overviews,
    // georeferencing and coordinate system;
    // OpenFailed when the copy does not open, InvalidArgument when it differs.
    virtual int CompareRasterCopy(const char16_t* original, const char16_t* copy)
    {
        (void)original;
        (void)copy;
        return HostResult::NotSupported;
    }

    // Host side (no slot): why the last ReadResampledBlock of the calling thread answered false,
    // as a host result code: OutOfMemory when memory could not be had, ModeValuesTooMany when the
    // mode met more different values in one part of the source than it tells apart,
    // ResamplerFailed for any other reason; 0 when nothing is known.
    virtual int LastResampledReadFailure() { return 0; }

    // Host side (no slot): whether GDAL reads a raster the same where it is to land as from its
    // own files alone. `temporaries[i]` is a finished file that is to take the name `finals[i]`
    // (all in one folder, the main file last); `leaving` are the files of that folder that go
    // when it lands. Files of the raster's name that stay beside it (another raster's world file,
    // ".prj" or ".aux.xml") can make GDAL read it elsewhere or otherwise. 0 when both readings
    // agree; OutputExists (with `why` naming the files that change the reading) when they do not;
    // CommitFailed when the check could not be made.
    virtual int CheckReadingWhereItLands(const std::vector<std::u16string>& temporaries,
                                         const std::vector<std::u16string>& finals,
                                         const std::vector<std::u16string>& leaving, std::u16string* why)
    {
        (void)temporaries;
        (void)finals;
        (void)leaving;
        (void)why;
        return HostResult::NotSupported;
    }
};

class IRasterOpsFactory
{
public:
    virtual ~IRasterOpsFactory() = default;
    virtual std::shared_ptr<IRasterOps> CreateRasterOps() = 0; // factory slot 0
};

// The export the products look up with dlsym. Fills the caller's shared pointer; true on
// success.
extern "C" KX_RASTEROPS_EXPORT bool CreateRasterOPSABSFactory(std::shared_ptr<IRasterOpsFactory>* factory);
using CreateRasterOPSABSFactoryFn = bool (*)(std::shared_ptr<IRasterOpsFactory>*);

#include <type_traits>
static_assert(std::is_trivially_copyable_v<RasterInfo> && std::is_trivially_copyable_v<FieldInfo> &&
                  std::is_trivially_copyable_v<BandInfo> && std::is_trivially_copyable_v<CoordValue> &&
                  std::is_trivially_copyable_v<DriverInfo> &&
                  std::is_trivially_copyable_v<ClassTableColumnDef>,
              "host records are copied whole");
