// ASCII grid import: a new raster of any driver with the grid, coordinate system, fields and
// bands an ASCII grid file (version 1.0 or 2.0) describes, holding every cell the file gives a
// value. The file is read strip by strip (a row of the output's tiles): a scan keeps where the
// cell lines of each tile start, and each tile reads its lines back and parses them on a worker
// of the block loop, so nothing held grows with the grid's width but those offsets.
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
    // Reads the cell lines after the header from `reader`, which reads the file `fd`.
    void ReadCells(VORT::User::CProcessTracker* tracker, AsciiGrid::CLineReader& reader, int fd);

    AsciiGrid::AsciiGridHeader header;
};
