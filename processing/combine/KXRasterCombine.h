// Combine: one new raster whose fields are put together from bands of existing raster files,
// tile by tile without resampling (the bands of one field share one grid).
#pragma once

#include "processing/run/RasterTasks.h"

class CKXRasterCombine : public CRasterMultiInputProcessingTask
{
public:
    CKXRasterCombine(uint32_t fieldCount, const CombineFieldSpec* fields, const char16_t* output,
                     const char16_t* driver, std::shared_ptr<IRasterOpsFactory> factory,
                     const RasterOutputOptions& options, int32_t trackerId);
    unsigned Run() override;
    unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) override;
    // The band sources' files: the one a 20117 names is among them.
    std::vector<const char16_t*> InputFiles() const override;

    uint32_t ValidateInputs();
    uint32_t MatchGeometryForEachField();
    uint32_t CreateDestinationRaster();
    uint32_t CopyRasterData(VORT::User::CProcessTracker* tracker);

private:
    uint32_t fieldCount;
    const CombineFieldSpec* fields;
};
