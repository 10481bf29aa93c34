// Resample: a copy of the selected fields and bands of a raster on a grid of new cell sizes,
// the cell values coming from the host's resampling reader.
#pragma once

#include <vector>

#include "processing/run/RasterTasks.h"

class CKXRasterResample : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterResample(const char16_t* input, const char16_t* output, const char16_t* driver, double cellSizeX,
                      double cellSizeY, int32_t method, bool flag, std::shared_ptr<IRasterOpsFactory> factory,
                      const RasterOutputOptions& options, int32_t trackerId);
    unsigned Run() override;

private:
    int PreCreateProcess();
    int PostCreateProcess();
    int Algorithm();

    double cellSizeX, cellSizeY;
    int32_t method;
    int32_t flag;
    uint32_t selectedBandCount = 0;
    std::vector<SelectedFieldBands> selection;
};
