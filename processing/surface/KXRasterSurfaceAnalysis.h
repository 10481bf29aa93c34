// Surface analysis: the slope (degrees or percent), aspect or curvature (total, profile, plan) of
// every cell of the selected Continuous fields of a raster, read as heights, into a new raster of
// the same fields and bands, every band Float32.
#pragma once

#include <vector>

#include "processing/run/RasterTasks.h"

// The two options of the analysis, passed together by value.
struct SurfaceAnalysisOptions
{
    int32_t curvatureType = 0; // 0 total, 1 profile, any other plan
    int32_t slopeUnits = 0;    // 0 degrees, any other percent
};

class CRasterSurfaceAnalysis : public CRasterSingleIOProcessingTask
{
public:
    CRasterSurfaceAnalysis(const char16_t* input, const char16_t* output, const char16_t* driver,
                           double zFactor, int32_t analysisType, SurfaceAnalysisOptions surfaceOptions,
                           const RasterOutputOptions& options, int32_t trackerId,
                           std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;

private:
    void CreateDestinationRaster();
    void RunAlgo(int32_t percentMessage);

    int32_t analysisType;
    SurfaceAnalysisOptions surfaceOptions;
    double zFactor;
    std::vector<SelectedFieldBands> selection;
};
