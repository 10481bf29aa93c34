// Clip to a rectangle: copies the part of a raster inside a world rectangle into a new raster,
// or the whole raster except that part.
#pragma once

#include <map>

#include "processing/run/BlockLoop.h"
#include "processing/run/RasterTasks.h"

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
    // The block rule: every band of the block as read, the window cut out when the extent is kept.
    void CopyBlock(BlockLoop::CBlockWork& work, int64_t c0, int64_t r0, int64_t c1, int64_t r1) const;
    void FindWindow(uint32_t field, uint32_t sourceField);
    uint32_t SourceField(uint32_t field) const;

    double x1, y1, x2, y2;
    int32_t cutToRectangle;
    std::map<uint32_t, bool> retained;
    std::map<uint32_t, int64_t> windowFirstColumn, windowFirstRow, windowEndColumn, windowEndRow;
    std::map<uint32_t, int64_t> fieldColumns, fieldRows;
};
