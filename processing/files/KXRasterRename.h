// Rename: a raster together with its companion files, side-car files and its TAB file.
#pragma once

#include "processing/run/RasterTasks.h"

class CKXRasterRenameOperation : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterRenameOperation(const char16_t* source, const char16_t* destination,
                             std::shared_ptr<IRasterOpsFactory> factory, int32_t trackerId);
    unsigned Run() override;
};
