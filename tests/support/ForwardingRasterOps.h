// An IRasterOps that hands every call to another one. Tests derive from it to watch or change a
// few calls of the real host (ids are process-wide, so they pass through unchanged).
#pragma once

#include <memory>
#include <utility>

#include "host/rasterops/IRasterOps.h"

namespace KXTest
{

class CForwardingRasterOps : public IRasterOps
{
public:
    explicit CForwardingRasterOps(std::shared_ptr<IRasterOps> to) : inner(std::move(to)) {}

    int OpenRaster(const char16_t* path, uint32_t* rasterId, int32_t accessMode, int32_t trackerId) override
    {
        return inner->OpenRaster(path, rasterId, accessMode, trackerId);
    }
    int CreateRaster(uint32_t* rasterId, const char16_t* path, const char16_t* driver, uint32_t infoId,
                     int32_t accessMode, int32_t trackerId) override
    {
        return inner->CreateRaster(rasterId, path, driver, infoId, accessMode, trackerId);
    }
    int ReadCellValue(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, void** value,
                      uint32_t* dataType, uint32_t* size) override
    {
        return inner->ReadCellValue(accessorId, band, column, row, value, dataType, size);
    }
    int CloseRaster(uint32_t rasterId, RasterCloseFlags flags, int32_t trackerId) override
    {
        return inner->CloseRaster(rasterId, flags, trackerId);
    }
    int OpenCellReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent,
                       int64_t lastEvent, int32_t level, bool flag) override
    {
        return inner->OpenCellReader(rasterId, readerId, field, firstEvent, lastEvent, level, flag);
    }
    int OpenCellWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool flag) override
    {
        return inner->OpenCellWriter(rasterId, writerId, field, flag);
    }
    bool ReadCellInt8(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, int8_t* value,
                      bool* valid) override
    {
        return inner->ReadCellInt8(accessorId, band, column, row, value, valid);
    }
    bool ReadCellUInt8(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, uint8_t* value,
                       bool* valid) override
    {
        return inner->ReadCellUInt8(accessorId, band, column, row, value, valid);
    }
    bool ReadCellInt16(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, int16_t* value,
                       bool* valid) override
    {
        return inner->ReadCellInt16(accessorId, band, column, row, value, valid);
    }
    bool ReadCellUInt16(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, uint16_t* value,
                        bool* valid) override
    {
        return inner->ReadCellUInt16(accessorId, band, column, row, value, valid);
    }
    bool ReadCellInt32(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, int32_t* value,
                       bool* valid) override
    {
        return inner->ReadCellInt32(accessorId, band, column, row, value, valid);
    }
    bool ReadCellUInt32(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, uint32_t* value,
                        bool* valid) override
    {
        return inner->ReadCellUInt32(accessorId, band, column, row, value, valid);
    }
    bool ReadCellInt64(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, int64_t* value,
                       bool* valid) override
    {
        return inner->ReadCellInt64(accessorId, band, column, row, value, valid);
    }
    bool ReadCellUInt64(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, uint64_t* value,
                        bool* valid) override
    {
        return inner->ReadCellUInt64(accessorId, band, column, row, value, valid);
    }
    bool ReadCellFloat(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, float* value,
                       bool* valid) override
    {
        return inner->ReadCellFloat(accessorId, band, column, row, value, valid);
    }
    bool ReadCellDouble(uint32_t accessorId, uint32_t band, int64_t column, int64_t row, double* value,
                        bool* valid) override
    {
        return inner->ReadCellDouble(accessorId, band, column, row, value, valid);
    }
    int WriteCellUInt16(uint32_t writerId, uint32_t band, int64_t column, int64_t row, uint16_t value,
                        bool valid) override
    {
        return inner->WriteCellUInt16(writerId, band, column, row, value, valid);
    }
    int WriteCellDouble(uint32_t writerId, uint32_t band, int64_t column, int64_t row, double value,
                        bool valid) override
    {
        return inner->WriteCellDouble(writerId, band, column, row, value, valid);
    }
    int ReleaseCellAccessor(uint32_t accessorId) override { return inner->ReleaseCellAccessor(accessorId); }
    int OpenBlockReader(uint32_t rasterId, uint32_t* readerId, uint32_t field, int64_t firstEvent,
                        int64_t lastEvent, int32_t level, bool flag) override
    {
        return inner->OpenBlockReader(rasterId, readerId, field, firstEvent, lastEvent, level, flag);
    }
    int OpenBlockWriter(uint32_t rasterId, uint32_t* writerId, uint32_t field, bool flag) override
    {
        return inner->OpenBlockWriter(rasterId, writerId, field, flag);
    }
    int ReadBlock(uint32_t readerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                  int64_t height, void** data, uint8_t** validity, uint32_t dataType) override
    {
        return inner->ReadBlock(readerId, band, column, row, width, height, data, validity, dataType);
    }
    int WriteBlock(uint32_t writerId, uint32_t band, int64_t column, int64_t row, int64_t width,
                   int64_t height, const void* data, const uint8_t* validity, uint32_t dataType) override
    {
        return inner->WriteBlock(writerId, band, column, row, width, height, data, validity, dataType);
    }
    int ReleaseBlockAccessor(uint32_t accessorId) override { return inner->ReleaseBlockAccessor(accessorId); }
    int OpenSeqWriteIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, bool flag) override
    {
        return inner->OpenSeqWriteIterator(rasterId, iteratorId, field, flag);
    }
    int GetSeqWriteTileSize(uint32_t iteratorId, uint32_t* width, uint32_t* height) override
    {
        return inner->GetSeqWriteTileSize(iteratorId, width, height);
    }
    int SeekSeqWriteTile(uint32_t iteratorId, int64_t tileColumn, int64_t tileRow,
                         uint32_t blockFactor) override
    {
        return inner->SeekSeqWriteTile(iteratorId, tileColumn, tileRow, blockFactor);
    }
    int WriteSeqTile(uint32_t iteratorId, uint32_t band, const void* data, const uint8_t* validity,
                     uint32_t dataType) override
    {
        return inner->WriteSeqTile(iteratorId, band, data, validity, dataType);
    }
    int ReleaseSeqWriteIterator(uint32_t iteratorId) override
    {
        return inner->ReleaseSeqWriteIterator(iteratorId);
    }
    int OpenSeqReadIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t firstEvent,
                            int64_t lastEvent, int32_t level, bool flag) override
    {
        return inner->OpenSeqReadIterator(rasterId, iteratorId, field, firstEvent, lastEvent, level, flag);
    }
    int NextSeqReadTile(uint32_t iteratorId) override { return inner->NextSeqReadTile(iteratorId); }
    int GetSeqReadTileIndex(uint32_t iteratorId, int64_t* tileColumn, int64_t* tileRow) override
    {
        return inner->GetSeqReadTileIndex(iteratorId, tileColumn, tileRow);
    }
    int GetSeqReadTileSize(uint32_t iteratorId, uint32_t* width, uint32_t* height) override
    {
        return inner->GetSeqReadTileSize(iteratorId, width, height);
    }
    int ReadSeqTile(uint32_t iteratorId, void** data, uint8_t** validity, uint32_t dataType,
                    uint32_t band) override
    {
        return inner->ReadSeqTile(iteratorId, data, validity, dataType, band);
    }
    int ReleaseSeqReadIterator(uint32_t iteratorId) override
    {
        return inner->ReleaseSeqReadIterator(iteratorId);
    }
    int OpenRandomTileIterator(uint32_t rasterId, uint32_t* iteratorId, uint32_t field, int64_t firstEvent,
                               int64_t lastEvent, int32_t level) override
    {
        return inner->OpenRandomTileIterator(rasterId, iteratorId, field, firstEvent, lastEvent, level);
    }
    int NextRandomTile(uint32_t iteratorId) override { return inner->NextRandomTile(iteratorId); }
    int GetRandomTileIndex(uint32_t iteratorId, int64_t* tileColumn, int64_t* tileRow) override
    {
        return inner->GetRandomTileIndex(iteratorId, tileColumn, tileRow);
    }
    int GetRandomTileSize(uint32_t iteratorId, uint32_t* width, uint32_t* height) override
    {
        return inner->GetRandomTileSize(iteratorId, width, height);
    }
    int ReleaseRandomTileIterator(uint32_t iteratorId) override
    {
        return inner->ReleaseRandomTileIterator(iteratorId);
    }
    int CreateRasterInfoFromFile(const char16_t* path, uint32_t* infoId, int32_t trackerId) override
    {
        return inner->CreateRasterInfoFromFile(path, infoId, trackerId);
    }
    int CreateRasterInfoFromRaster(uint32_t rasterId, uint32_t* infoId, int32_t trackerId) override
    {
        return inner->CreateRasterInfoFromRaster(rasterId, infoId, trackerId);
    }
    int GetRasterInfo(uint32_t infoId, RasterInfo** info) override
    {
        return inner->GetRasterInfo(infoId, info);
    }
    int GetFieldCount(uint32_t infoId, uint32_t* count) override
    {
        return inner->GetFieldCount(infoId, count);
    }
    int GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info) override
    {
        return inner->GetFieldInfo(infoId, field, info);
    }
    int GetBandCount(uint32_t infoId, uint32_t field, uint32_t* count) override
    {
        return inner->GetBandCount(infoId, field, count);
    }
    int GetBandInfo(uint32_t infoId, uint32_t field, uint32_t band, BandInfo** info) override
    {
        return inner->GetBandInfo(infoId, field, band, info);
    }
    int CreateRasterInfo(uint32_t* infoId, double originX, double originY, double cellSizeX, double cellSizeY,
                         int64_t columns, int64_t rows, const char16_t* coordSysClause,
                         uint32_t fieldCount) override
    {
        return inner->CreateRasterInfo(infoId, originX, originY, cellSizeX, cellSizeY, columns, rows,
                                       coordSysClause, fieldCount);
    }
    int CreateEmptyRasterInfo(uint32_t* infoId) override { return inner->CreateEmptyRasterInfo(infoId); }
    int DefineField(uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name, int32_t codec,
                    int32_t level, uint32_t bandCount) override
    {
        return inner->DefineField(infoId, field, fieldType, name, codec, level, bandCount);
    }
    int DefineBand(uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name, uint32_t dataType,
                   bool flag) override
    {
        return inner->DefineBand(infoId, field, band, name, dataType, flag);
    }
    int RemoveField(uint32_t infoId, uint32_t field) override { return inner->RemoveField(infoId, field); }
    int RemoveBand(uint32_t infoId, uint32_t field, uint32_t band) override
    {
        return inner->RemoveBand(infoId, field, band);
    }
    int SetFieldCount(uint32_t infoId, uint32_t count) override
    {
        return inner->SetFieldCount(infoId, count);
    }
    int SetBandCount(uint32_t infoId, uint32_t field, uint32_t count) override
    {
        return inner->SetBandCount(infoId, field, count);
    }
    int SetFieldGroupCount(uint32_t infoId, uint32_t field, uint32_t count) override
    {
        return inner->SetFieldGroupCount(infoId, field, count);
    }
    int ResetClassTable(uint32_t infoId, uint32_t field) override
    {
        return inner->ResetClassTable(infoId, field);
    }
    int AddClassTableColumn(uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name,
                            uint32_t dataType, uint32_t reserved) override
    {
        return inner->AddClassTableColumn(infoId, field, kind, name, dataType, reserved);
    }
    int GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                          BandStatistics** statistics, int32_t mode, bool flag, int32_t binCount,
                          int32_t trackerId) override
    {
        return inner->GetBandStatistics(rasterId, field, band, level, statistics, mode, flag, binCount,
                                        trackerId);
    }
    int ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                              int64_t firstEvent, int64_t lastEvent, BandStatistics** statistics,
                              int32_t mode, int32_t trackerId, int32_t reserved) override
    {
        return inner->ComputeBandStatistics(rasterId, field, band, level, firstEvent, lastEvent, statistics,
                                            mode, trackerId, reserved);
    }
    int GetDriverInfo(const char* driverName, DriverInfo* info) override
    {
        return inner->GetDriverInfo(driverName, info);
    }
    uint32_t GetDataTypeBits(uint32_t dataType) override { return inner->GetDataTypeBits(dataType); }
    int GetRasterDriverInfo(uint32_t rasterId, DriverInfo* info) override
    {
        return inner->GetRasterDriverInfo(rasterId, info);
    }
    uint32_t GetDataTypeBytes(uint32_t dataType) override { return inner->GetDataTypeBytes(dataType); }
    int GetRasterFieldCount(uint32_t rasterId, uint32_t* count) override
    {
        return inner->GetRasterFieldCount(rasterId, count);
    }
    int GetRasterFieldType(uint32_t rasterId, uint32_t field, int32_t* type) override
    {
        return inner->GetRasterFieldType(rasterId, field, type);
    }
    int GetRasterBandCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        return inner->GetRasterBandCount(rasterId, field, count);
    }
    int GetRasterBandDataType(uint32_t rasterId, uint32_t field, uint32_t band, uint32_t* dataType) override
    {
        return inner->GetRasterBandDataType(rasterId, field, band, dataType);
    }
    int GetRasterBandKind(uint32_t rasterId, uint32_t field, uint32_t band, int32_t* kind) override
    {
        return inner->GetRasterBandKind(rasterId, field, band, kind);
    }
    bool GetSkipUnreadableCells(uint32_t rasterId) override
    {
        return inner->GetSkipUnreadableCells(rasterId);
    }
    int GetColourFileName(uint32_t rasterId, char16_t** name) override
    {
        return inner->GetColourFileName(rasterId, name);
    }
    int GetRasterFileList(uint32_t rasterId, std::vector<std::u16string>* files) override
    {
        return inner->GetRasterFileList(rasterId, files);
    }
    int GetCellSize(uint32_t rasterId, uint32_t field, int32_t level, double* cellSizeX,
                    double* cellSizeY) override
    {
        return inner->GetCellSize(rasterId, field, level, cellSizeX, cellSizeY);
    }
    int GetOrigin(uint32_t rasterId, uint32_t field, int32_t level, double* x, double* y) override
    {
        return inner->GetOrigin(rasterId, field, level, x, y);
    }
    int GetCellExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn,
                      int64_t* firstRow, int64_t* endColumn, int64_t* endRow) override
    {
        return inner->GetCellExtent(rasterId, field, level, firstColumn, firstRow, endColumn, endRow);
    }
    int GetCellOffset(uint32_t outRasterId, uint32_t outField, uint32_t inRasterId, uint32_t inField,
                      int64_t* columnOffset, int64_t* rowOffset) override
    {
        return inner->GetCellOffset(outRasterId, outField, inRasterId, inField, columnOffset, rowOffset);
    }
    int AdjustWorldOrigin(uint32_t rasterId, uint32_t field, double* x, double* y) override
    {
        return inner->AdjustWorldOrigin(rasterId, field, x, y);
    }
    int ConvertCell(uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId, uint32_t dstField,
                    int64_t column, int64_t row, int64_t* dstColumn, int64_t* dstRow) override
    {
        return inner->ConvertCell(srcRasterId, srcField, dstRasterId, dstField, column, row, dstColumn,
                                  dstRow);
    }
    int CellToGridCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t column, int64_t row,
                       int64_t* gridColumn, int64_t* gridRow) override
    {
        return inner->CellToGridCell(rasterId, field, level, column, row, gridColumn, gridRow);
    }
    int GridCellToCell(uint32_t rasterId, uint32_t field, int32_t level, int64_t gridColumn, int64_t gridRow,
                       int64_t* column, int64_t* row) override
    {
        return inner->GridCellToCell(rasterId, field, level, gridColumn, gridRow, column, row);
    }
    int CellToWorld(uint32_t rasterId, uint32_t field, int32_t level, double column, double row, double* x,
                    double* y) override
    {
        return inner->CellToWorld(rasterId, field, level, column, row, x, y);
    }
    int WorldToCell(uint32_t rasterId, uint32_t field, int32_t level, double x, double y, double* column,
                    double* row) override
    {
        return inner->WorldToCell(rasterId, field, level, x, y, column, row);
    }
    int CellOriginToWorld(uint32_t rasterId, uint32_t field, int32_t level, double column, double row,
                          double* x, double* y) override
    {
        return inner->CellOriginToWorld(rasterId, field, level, column, row, x, y);
    }
    int GetGridExtent(uint32_t rasterId, uint32_t field, int32_t level, int64_t* firstColumn,
                      int64_t* firstRow, int64_t* endColumn, int64_t* endRow) override
    {
        return inner->GetGridExtent(rasterId, field, level, firstColumn, firstRow, endColumn, endRow);
    }
    int GetRasterSize(uint32_t rasterId, uint32_t field, int32_t level, int64_t* columns,
                      int64_t* rows) override
    {
        return inner->GetRasterSize(rasterId, field, level, columns, rows);
    }
    int GetLevelRange(uint32_t rasterId, uint32_t field, int32_t* firstLevel, int32_t* lastLevel) override
    {
        return inner->GetLevelRange(rasterId, field, firstLevel, lastLevel);
    }
    int AllocateBuffer(void** buffer, uint64_t size) override { return inner->AllocateBuffer(buffer, size); }
    int FreeBuffer(void* buffer) override { return inner->FreeBuffer(buffer); }
    int FreeString(char16_t* text) override { return inner->FreeString(text); }
    int FreeStatistics(BandStatistics* statistics) override { return inner->FreeStatistics(statistics); }
    int ReleaseInfo(uint32_t infoId) override { return inner->ReleaseInfo(infoId); }
    int CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField, uint32_t srcBand,
                            uint32_t dstRasterId, uint32_t dstField, uint32_t dstBand, int32_t method,
                            int32_t argA, int32_t argB, bool flag) override
    {
        return inner->CreateBandResampler(resamplerId, srcRasterId, srcField, srcBand, dstRasterId, dstField,
                                          dstBand, method, argA, argB, flag);
    }
    int CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                             uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t argA,
                             int32_t argB, bool flag) override
    {
        return inner->CreateFieldResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method,
                                           argA, argB, flag);
    }
    bool ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width, int64_t height,
                            void** data, uint8_t** validity, uint32_t dataType, uint32_t count,
                            const uint64_t* srcBands, const uint64_t* dstBands) override
    {
        return inner->ReadResampledBlock(resamplerId, column, row, width, height, data, validity, dataType,
                                         count, srcBands, dstBands);
    }
    int ReleaseResampler(uint32_t resamplerId) override { return inner->ReleaseResampler(resamplerId); }
    int GetClassTableColumnCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        return inner->GetClassTableColumnCount(rasterId, field, count);
    }
    int GetClassTableColumnType(uint32_t rasterId, uint32_t field, uint32_t column,
                                uint32_t* dataType) override
    {
        return inner->GetClassTableColumnType(rasterId, field, column, dataType);
    }
    int GetClassTableColumnKind(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* kind) override
    {
        return inner->GetClassTableColumnKind(rasterId, field, column, kind);
    }
    int GetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t* count) override
    {
        return inner->GetClassTableRecordCount(rasterId, field, count);
    }
    int ReadClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record, void** value,
                           uint32_t* dataType, uint32_t* size) override
    {
        return inner->ReadClassTableCell(rasterId, field, column, record, value, dataType, size);
    }
    int SetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t count) override
    {
        return inner->SetClassTableRecordCount(rasterId, field, count);
    }
    int WriteClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                            const void* value, uint32_t dataType, uint32_t size) override
    {
        return inner->WriteClassTableCell(rasterId, field, column, record, value, dataType, size);
    }
    int FindClassTableColumn(uint32_t rasterId, uint32_t field, uint32_t kind, uint32_t* column) override
    {
        return inner->FindClassTableColumn(rasterId, field, kind, column);
    }
    int GetClassTableColumnBand(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t* band) override
    {
        return inner->GetClassTableColumnBand(rasterId, field, column, band);
    }
    int32_t CreateTracker(int32_t parentId, bool flag) override
    {
        return inner->CreateTracker(parentId, flag);
    }
    VORT::User::CProcessTracker* GetTracker(int32_t trackerId) override
    {
        return inner->GetTracker(trackerId);
    }
    int32_t CreateApplicationTracker() override { return inner->CreateApplicationTracker(); }
    int ReleaseTracker(int32_t trackerId) override { return inner->ReleaseTracker(trackerId); }

protected:
    std::shared_ptr<IRasterOps> inner;
};

} // namespace KXTest
