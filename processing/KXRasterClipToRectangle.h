// Clip to a rectangle: copies the part of a raster inside a world rectangle into a new raster,
// or the whole raster except that part.
#pragma once

#include <map>

#include "processing/RasterTasks.h"

class CKXRasterClipToRectangle : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterClipToRectangle(const char16_t* input, const char16_t* output, const char16_t* driver, double x1,
                             double y1, double x2, double y2, bool cutToRectangle,
                             std::shared_ptr<IRasterOpsFactory> factory, const RasterOutputOptions& options,
                             int32_t trackerId);
    unsigned Run() override;

private:
    int Algorithm();
    bool CopyBlock(int64_t rowStart, int64_t rowEnd, int64_t columnStart, int64_t columnEnd, int64_t dColumn,
                   int64_t dRow, uint32_t reader, uint32_t writer, int64_t columnOffset, int64_t rowOffset,
                   uint32_t outputField);
    void FindWindow(uint32_t field, uint32_t sourceField);
    uint32_t SourceField(uint32_t field) const;

    double x1, y1, x2, y2;
    int32_t cutToRectangle;
    std::map<uint32_t, bool> retained;
    std::map<uint32_t, int64_t> windowFirstColumn, windowFirstRow, windowEndColumn, windowEndRow;
    std::map<uint32_t, int64_t> fieldColumns, fieldRows;
};
