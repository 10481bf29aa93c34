// ASCII grid import: a new raster of any driver with the grid, coordinate system, fields and
// bands an ASCII grid file (version 1.0 or 2.0) describes, holding every cell the file gives a
// value. The file is read once, strip by strip; each strip of rows is written by the block loop.
#pragma once

#include "processing/run/RasterTasks.h"
#include "processing/asciigrid/AsciiGridFormat.h"

class CKXRasterImport : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterImport(const char16_t* gridPath, const char16_t* output, const char16_t* driver,
                    const RasterOutputOptions& options, int32_t trackerId,
                    std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;

private:
    void DescribeAndCreate();
    void ReadCells(VORT::User::CProcessTracker* tracker, AsciiGrid::CLineReader& reader);

    AsciiGrid::AsciiGridHeader header;
};
