// An IRasterOps that hands every call to another one. Tests derive from it to watch or change a
// few calls of the real host (ids are process-wide, so they pass through unchanged).
#pragma once

#include <memory>
#include <utility>

#include "host/rasterops/IRasterOps.h"

namespace KXTest
{

// Each method hands its call, its arguments unchanged, to the inner host: the result type, the
// name, the parameters and the arguments that pass them on.
#define KX_FORWARD(Result, Name, Params, Args)                                                               \
    Result Name Params override                                                                              \
    {                                                                                                        \
        return inner->Name Args;                                                                             \
    }
// A method of one id (an accessor, an iterator, a resampler, an information object).
#define KX_FORWARD_ID(Name) KX_FORWARD(int, Name, (uint32_t id), (id))
// A typed cell read.
#define KX_FORWARD_READ_CELL(Suffix, Type)                                                                   \
    KX_FORWARD(bool, ReadCell##Suffix,                                                                       \
               (uint32_t accessorId, uint32_t band, int64_t column, int64_t row, Type * value, bool* valid), \
               (accessorId, band, column, row, value, valid))

// Passes raster calls through to a wrapped host, so that a derived class overrides only the calls
// it cares about and inherits the rest. The methods below are generated by the KX_FORWARD macros,
// and each is a virtual override that returns what the inner host returned, result codes and
// output pointers untouched. The object keeps no state of its own besides the pointer to that
// host, so an id or buffer obtained through it belongs to the inner host and goes back there
// through the matching release call. Calls the inner host makes on itself do not come back through
// this object, so an override sees only calls made on the wrapper.
class CForwardingRasterOps : public IRasterOps
{
public:
    // Shares ownership of the host: the pointer is taken by value and moved into the member, so a
    // caller that keeps its own copy can go on using the host directly beside the wrapper. The
    // pointer must not be null, because nothing is checked here and each forwarded method
    // dereferences it. A host obtained from a factory that may fail is therefore to be tested
    // before it is wrapped. The constructor is explicit, so a plain host pointer does not turn
    // into a wrapper by accident.
    explicit CForwardingRasterOps(std::shared_ptr<IRasterOps> to) : inner(std::move(to)) {}

    // The parameter and argument lists stand in their own parentheses, which makes each list one
    // macro argument despite its commas. This entry becomes int OpenRaster(const char16_t* path,
    // ...) override { return inner->OpenRaster(path, rasterId, accessMode, trackerId); }, and
    // KX_FORWARD_READ_CELL(Int8, int8_t) becomes ReadCellInt8 with an int8_t* value. The override
    // keyword makes the compiler reject a signature that no longer matches the interface. It does
    // not check the order of the arguments: column and row are both int64_t, so swapping them in
    // the second list would still compile and read the wrong cell.
    KX_FORWARD(int, OpenRaster,
               (const char16_t* path, uint32_t* rasterId, int32_t accessMode, int32_t trackerId),
               (path, rasterId, accessMode, trackerId))
    KX_FORWARD(int, CreateRaster,
               (uint32_t * rasterId, const char16_t* path, const char16_t* driver, uint32_t infoId,
                int32_t accessMode, int32_t trackerId),
               (rasterId, path, driver, infoId, accessMode, trackerId))
    KX_FORWARD(int, ReadCellValue,
               (uint32_t accessorId, uint32_t band, int64_t column, int64_t row, void** value,
                uint32_t* dataType, uint32_t* size),
               (accessorId, band, column, row, value, dataType, size))
    KX_FORWARD(int, CloseRaster, (uint32_t rasterId, RasterCloseFlags flags, int32_t trackerId),
               (rasterId, flags, trackerId))
    KX_FORWARD(int, OpenCellReader,
               (uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent, int64_t lastEvent,
                int32_t level, bool flag),
               (rasterId, readerId, field, firstEvent, lastEvent, level, flag))
    KX_FORWARD(int, OpenCellWriter, (uint32_t rasterId, uint32_t* writerId, uint32_t field, bool flag),
               (rasterId, writerId, field, flag))
    KX_FORWARD_READ_CELL(Int8, int8_t)
    KX_FORWARD_READ_CELL(UInt8, uint8_t)
    KX_FORWARD_READ_CELL(Int16, int16_t)
    KX_FORWARD_READ_CELL(UInt16, uint16_t)
    KX_FORWARD_READ_CELL(Int32, int32_t)
    KX_FORWARD_READ_CELL(UInt32, uint32_t)
    KX_FORWARD_READ_CELL(Int64, int64_t)
    KX_FORWARD_READ_CELL(UInt64, uint64_t)
    KX_FORWARD_READ_CELL(Float, float)
    KX_FORWARD_READ_CELL(Double, double)
    KX_FORWARD(int, WriteCellUInt16,
               (uint32_t writerId, uint32_t band, int64_t column, int64_t row, uint16_t value, bool valid),
               (writerId, band, column, row, value, valid))
    KX_FORWARD(int, WriteCellDouble,
               (uint32_t writerId, uint32_t band, int64_t column, int64_t row, double value, bool valid),
               (writerId, band, column, row, value, valid))
    KX_FORWARD_ID(ReleaseCellAccessor)
    KX_FORWARD(int, OpenBlockReader,
               (uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent, int64_t lastEvent,
                int32_t level, bool flag),
               (rasterId, readerId, field, firstEvent, lastEvent, level, flag))
    KX_FORWARD(int, OpenBlockWriter, (uint32_t rasterId, uint32_t* writerId, uint32_t field, bool flag),
               (rasterId, writerId, field, flag))
    KX_FORWARD(int, ReadBlock,
               (uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width, int64_t height,
                void** data, uint8_t** validity, uint32_t dataType),
               (readerId, band, column, row, width, height, data, validity, dataType))
    KX_FORWARD(int, WriteBlock,
               (uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width, int64_t height,
                const void* data, const uint8_t* validity, uint32_t dataType),
               (writerId, band, column, row, width, height, data, validity, dataType))
    KX_FORWARD_ID(ReleaseBlockAccessor)
    KX_FORWARD(int, OpenSeqWriteIterator,
               (uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool flag),
               (rasterId, iteratorId, field, flag))
    KX_FORWARD(int, GetSeqWriteTileSize, (uint32_t iteratorId, uint32_t* width, uint32_t* height),
               (iteratorId, width, height))
    KX_FORWARD(int, SeekSeqWriteTile,
               (uint32_t iteratorId, int64_t tileColumn, int64_t tileRow, uint32_t blockFactor),
               (iteratorId, tileColumn, tileRow, blockFactor))
    KX_FORWARD(int, WriteSeqTile,
               (uint32_t iteratorId, uint32_t band, const void* data, const uint8_t* validity,
                uint32_t dataType),
               (iteratorId, band, data, validity, dataType))
    KX_FORWARD_ID(ReleaseSeqWriteIterator)
    KX_FORWARD(int, OpenSeqReadIterator,
               (uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t firstEvent,
                int64_t lastEvent, int32_t level, bool flag),
               (rasterId, iteratorId, field, firstEvent, lastEvent, level, flag))
    KX_FORWARD_ID(NextSeqReadTile)
    KX_FORWARD(int, GetSeqReadTileIndex, (uint32_t iteratorId, int64_t* tileColumn, int64_t* tileRow),
               (iteratorId, tileColumn, tileRow))
    KX_FORWARD(int, GetSeqReadTileSize, (uint32_t iteratorId, uint32_t* width, uint32_t* height),
               (iteratorId, width, height))
    KX_FORWARD(int, ReadSeqTile,
               (uint32_t iteratorId, void** data, uint8_t** validity, uint32_t dataType, uint32_t band),
               (iteratorId, data, validity, dataType, band))
    KX_FORWARD_ID(ReleaseSeqReadIterator)
    KX_FORWARD(int, OpenRandomTileIterator,
               (uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t firstEvent,
                int64_t lastEvent, int32_t level),
               (rasterId, iteratorId, field, firstEvent, lastEvent, level))
    KX_FORWARD_ID(NextRandomTile)
    KX_FORWARD(int, GetRandomTileIndex, (uint32_t iteratorId, int64_t* tileColumn, int64_t* tileRow),
               (iteratorId, tileColumn, tileRow))
    KX_FORWARD(int, GetRandomTileSize, (uint32_t iteratorId, uint32_t* width, uint32_t* height),
               (iteratorId, width, height))
    KX_FORWARD_ID(ReleaseRandomTileIterator)
    KX_FORWARD(int, CreateRasterInfoFromFile, (const char16_t* path, uint32_t* infoId, int32_t trackerId),
               (path, infoId, trackerId))
    KX_FORWARD(int, CreateRasterInfoFromRaster, (uint32_t rasterId, uint32_t* infoId, int32_t trackerId),
               (rasterId, infoId, trackerId))
    KX_FORWARD(int, GetRasterInfo, (uint32_t infoId, RasterInfo** info), (infoId, info))
    KX_FORWARD(int, GetFieldCount, (uint32_t infoId, uint32_t* count), (infoId, count))
    KX_FORWARD(int, GetFieldInfo, (uint32_t infoId, uint32_t field, FieldInfo** info), (infoId, field, info))
    KX_FORWARD(int, GetBandCount, (uint32_t infoId, uint32_t field, uint32_t* count), (infoId, field, count))
    KX_FORWARD(int, GetBandInfo, (uint32_t infoId, uint32_t field, uint32_t band, BandInfo** info),
               (infoId, field, band, info))
    KX_FORWARD(int, CreateRasterInfo,
               (uint32_t * infoId, double originX, double originY, double cellSizeX, double cellSizeY,
                int64_t columns, int64_t rows, const char16_t* coordSysClause, uint32_t fieldCount),
               (infoId, originX, originY, cellSizeX, cellSizeY, columns, rows, coordSysClause, fieldCount))
    KX_FORWARD(int, CreateEmptyRasterInfo, (uint32_t * infoId), (infoId))
    KX_FORWARD(int, DefineField,
               (uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name, int32_t codec,
                int32_t level, uint32_t bandCount),
               (infoId, field, fieldType, name, codec, level, bandCount))
    KX_FORWARD(int, DefineBand,
               (uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name, uint32_t dataType,
                bool flag),
               (infoId, field, band, name, dataType, flag))
    KX_FORWARD(int, RemoveField, (uint32_t infoId, uint32_t field), (infoId, field))
    KX_FORWARD(int, RemoveBand, (uint32_t infoId, uint32_t field, uint32_t band), (infoId, field, band))
    KX_FORWARD(int, SetFieldCount, (uint32_t infoId, uint32_t count), (infoId, count))
    KX_FORWARD(int, SetBandCount, (uint32_t infoId, uint32_t field, uint32_t count), (infoId, field, count))
    KX_FORWARD(int, SetFieldGroupCount, (uint32_t infoId, uint32_t field, uint32_t count),
               (infoId, field, count))
    KX_FORWARD(int, ResetClassTable, (uint32_t infoId, uint32_t field), (infoId, field))
    KX_FORWARD(int, AddClassTableColumn,
               (uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name, uint32_t dataType,
                uint32_t reserved),
               (infoId, field, kind, name, dataType, reserved))
    KX_FORWARD(int, GetBandStatistics,
               (uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, BandStatistics** statistics,
                int32_t mode, bool flag, int32_t binCount, int32_t trackerId),
               (rasterId, field, band, level, statistics, mode, flag, binCount, trackerId))
    KX_FORWARD(int, ComputeBandStatistics,
               (uint32_t rasterId, uint32_t field, uint32_t band, int32_t level, int64_t firstEvent,
                int64_t lastEvent, BandStatistics** statistics, int32_t mode, int32_t trackerId,
                int32_t reserved),
               (rasterId, field, band, level, firstEvent, lastEvent, statistics, mode, trackerId, reserved))
    KX_FORWARD(int, GetDriverInfo, (const char* driverName, DriverInfo* info), (driverName, info))
    KX_FORWARD(uint32_t, GetDataTypeBits, (uint32_t dataType), (dataType))
    KX_FORWARD(int, GetRasterDriverInfo, (uint32_t rasterId, DriverInfo* info), (rasterId, info))
    KX_FORWARD(uint32_t, GetDataTypeBytes, (uint32_t dataType), (dataType))
    KX_FORWARD(int, GetRasterFieldCount, (uint32_t rasterId, uint32_t* count), (rasterId, count))
    KX_FORWARD(int, GetRasterFieldType, (uint32_t rasterId, uint32_t field, int32_t* type),
               (rasterId, field, type))
    KX_FORWARD(int, GetRasterBandCount, (uint32_t rasterId, uint32_t field, uint32_t* count),
               (rasterId, field, count))
    KX_FORWARD(int, GetRasterBandDataType,
               (uint32_t rasterId, uint32_t field, uint32_t band, uint32_t* dataType),
               (rasterId, field, band, dataType))
    KX_FORWARD(int, GetRasterBandKind, (uint32_t rasterId, uint32_t field, uint32_t band, int32_t* kind),
               (rasterId, field, band, kind))
    KX_FORWARD(bool, GetSkipUnreadableCells, (uint32_t rasterId), (rasterId))
    KX_FORWARD(int, GetColourFileName, (uint32_t rasterId, char16_t** name), (rasterId, name))
    KX_FORWARD(int, GetRasterFileList, (uint32_t rasterId, std::vector<std::u16string>* files),
               (rasterId, files))
    KX_FORWARD(int, GetCellSize,
               (uint32_t rasterId, uint32_t field, int32_t level, double* cellSizeX, double* cellSizeY),
               (rasterId, field, level, cellSizeX, cellSizeY))
    KX_FORWARD(int, GetOrigin, (uint32_t rasterId, uint32_t field, int32_t level, double* x, double* y),
               (rasterId, field, level, x, y))
    KX_FORWARD(int, GetCellExtent,
               (uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn, int64_t* firstRow,
                int64_t* endColumn, int64_t* endRow),
               (rasterId, field, level, firstColumn, firstRow, endColumn, endRow))
    KX_FORWARD(int, GetCellOffset,
               (uint32_t outRasterId, uint32_t outField, uint32_t inRasterId, uint32_t inField,
                int64_t* columnOffset, int64_t* rowOffset),
               (outRasterId, outField, inRasterId, inField, columnOffset, rowOffset))
    KX_FORWARD(int, AdjustWorldOrigin, (uint32_t rasterId, uint32_t field, double* x, double* y),
               (rasterId, field, x, y))
    KX_FORWARD(int, ConvertCell,
               (uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId, uint32_t dstField,
                int64_t column, int64_t row, int64_t* dstColumn, int64_t* dstRow),
               (srcRasterId, srcField, dstRasterId, dstField, column, row, dstColumn, dstRow))
    KX_FORWARD(int, CellToGridCell,
               (uint32_t rasterId, uint32_t field, int32_t level, int64_t column, int64_t row,
                int64_t* gridColumn, int64_t* gridRow),
               (rasterId, field, level, column, row, gridColumn, gridRow))
    KX_FORWARD(int, GridCellToCell,
               (uint32_t rasterId, uint32_t field, int32_t level, int64_t gridColumn, int64_t gridRow,
                int64_t* column, int64_t* row),
               (rasterId, field, level, gridColumn, gridRow, column, row))
    KX_FORWARD(int, CellToWorld,
               (uint32_t rasterId, uint32_t field, int32_t level, double column, double row, double* x,
                double* y),
               (rasterId, field, level, column, row, x, y))
    KX_FORWARD(int, WorldToCell,
               (uint32_t rasterId, uint32_t field, int32_t level, double x, double y, double* column,
                double* row),
               (rasterId, field, level, x, y, column, row))
    KX_FORWARD(int, CellOriginToWorld,
               (uint32_t rasterId, uint32_t field, int32_t level, double column, double row, double* x,
                double* y),
               (rasterId, field, level, column, row, x, y))
    KX_FORWARD(int, GetGridExtent,
               (uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn, int64_t* firstRow,
                int64_t* endColumn, int64_t* endRow),
               (rasterId, field, level, firstColumn, firstRow, endColumn, endRow))
    KX_FORWARD(int, GetRasterSize,
               (uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns, int64_t* rows),
               (rasterId, field, level, columns, rows))
    KX_FORWARD(int, GetLevelRange,
               (uint32_t rasterId, uint32_t field, int32_t* firstLevel, int32_t* lastLevel),
               (rasterId, field, firstLevel, lastLevel))
    KX_FORWARD(int, AllocateBuffer, (void** buffer, uint64_t size), (buffer, size))
    KX_FORWARD(int, FreeBuffer, (void* buffer), (buffer))
    KX_FORWARD(int, FreeString, (char16_t* text), (text))
    KX_FORWARD(int, FreeStatistics, (BandStatistics * statistics), (statistics))
    KX_FORWARD_ID(ReleaseInfo)
    KX_FORWARD(int, CreateBandResampler,
               (uint32_t * resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t srcBand,
                uint32_t dstRasterId, uint32_t dstField, uint32_t dstBand, int32_t method, int32_t argA,
                int32_t argB, bool flag),
               (resamplerId, srcRasterId, srcField, srcBand, dstRasterId, dstField, dstBand, method, argA,
                argB, flag))
    KX_FORWARD(int, CreateFieldResampler,
               (uint32_t * resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId,
                uint32_t dstField, int32_t method, int32_t argA, int32_t argB, bool flag),
               (resamplerId, srcRasterId, srcField, dstRasterId, dstField, method, argA, argB, flag))
    KX_FORWARD(bool, ReadResampledBlock,
               (uint32_t resamplerId, int64_t column, int64_t row, int64_t width, int64_t height, void** data,
                uint8_t** validity, uint32_t dataType, uint32_t count, const uint64_t* srcBands,
                const uint64_t* dstBands),
               (resamplerId, column, row, width, height, data, validity, dataType, count, srcBands, dstBands))
    KX_FORWARD_ID(ReleaseResampler)
    KX_FORWARD(int, GetClassTableColumnCount, (uint32_t rasterId, uint32_t field, uint32_t* count),
               (rasterId, field, count))
    KX_FORWARD(int, GetClassTableColumnType,
               (uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* dataType),
               (rasterId, field, column, dataType))
    KX_FORWARD(int, GetClassTableColumnKind,
               (uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* kind),
               (rasterId, field, column, kind))
    KX_FORWARD(int, GetClassTableRecordCount, (uint32_t rasterId, uint32_t field, uint32_t* count),
               (rasterId, field, count))
    KX_FORWARD(int, ReadClassTableCell,
               (uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record, void** value,
                uint32_t* dataType, uint32_t* size),
               (rasterId, field, column, record, value, dataType, size))
    KX_FORWARD(int, SetClassTableRecordCount, (uint32_t rasterId, uint32_t field, uint32_t count),
               (rasterId, field, count))
    KX_FORWARD(int, WriteClassTableCell,
               (uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record, const void* value,
                uint32_t dataType, uint32_t size),
               (rasterId, field, column, record, value, dataType, size))
    KX_FORWARD(int, FindClassTableColumn,
               (uint32_t rasterId, uint32_t field, uint32_t kind, uint32_t* column),
               (rasterId, field, kind, column))
    KX_FORWARD(int, GetClassTableColumnBand,
               (uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* band),
               (rasterId, field, column, band))
    KX_FORWARD(int, AssumeCoordSys, (uint32_t rasterId, const char16_t* clause), (rasterId, clause))
    KX_FORWARD(int, ListRasterFiles, (const char16_t* path, std::vector<std::u16string>* files),
               (path, files))
    KX_FORWARD(int, ListRasterFileSet,
               (const char16_t* path, uint32_t kinds, const std::vector<std::u16string>& asked,
                RasterFileSet* out),
               (path, kinds, asked, out))
    KX_FORWARD(int, WriteRelocatedRasterFile,
               (const char16_t* source, const char16_t* destination, const char16_t* written),
               (source, destination, written))
    KX_FORWARD(int, CompareRasterCopy, (const char16_t* original, const char16_t* copy), (original, copy))
    KX_FORWARD(int, CheckReadingWhereItLands,
               (const std::vector<std::u16string>& temporaries, const std::vector<std::u16string>& finals,
                const std::vector<std::u16string>& leaving, std::u16string* why),
               (temporaries, finals, leaving, why))
    KX_FORWARD(int32_t, CreateTracker, (int32_t parentId, bool flag), (parentId, flag))
    KX_FORWARD(VORT::User::CProcessTracker*, GetTracker, (int32_t trackerId), (trackerId))
    KX_FORWARD(int32_t, CreateApplicationTracker, (), ())
    KX_FORWARD(int, ReleaseTracker, (int32_t trackerId), (trackerId))

protected:
    // Protected so that an override in a derived class can do its own work and then pass the call
    // on, either with inner->ReadBlock(...) or with CForwardingRasterOps::ReadBlock(...). Calling
    // the plain name from inside its own override would dispatch back to that override and recurse
    // without end. A call made through this pointer also bypasses the other overrides of the
    // derived class, so a test that counts or alters calls must make them on the wrapper itself
    // for them to be seen. The shared pointer keeps the host alive at least as long as the wrapper
    // holds it.
    std::shared_ptr<IRasterOps> inner;
};

} // namespace KXTest

#undef KX_FORWARD_READ_CELL
#undef KX_FORWARD_ID
#undef KX_FORWARD
