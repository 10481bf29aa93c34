// Merge: field 0 of any number of rasters, on any grids and in any coordinate systems, onto the
// grid of one reference input, each output cell decided by a cell rule (processing/merge/
// MergeCellRules.h); Classified and ImagePalette inputs get a merged class table.
#pragma once

#include <map>
#include <vector>

#include "processing/merge/MergeCellRules.h"
#include "processing/merge/MergeClassTables.h"
#include "processing/run/RasterTasks.h"

class CKXRasterMerge : public CRasterMultiInputProcessingTask
{
public:
    CKXRasterMerge(const char16_t* const* inputs, uint32_t inputCount, uint32_t referenceIndex,
                   const char16_t* output, const char16_t* driver, const float* inputOffsets,
                   int32_t mergeMethod, int32_t extentMode, int32_t reserved,
                   std::shared_ptr<IRasterOpsFactory> factory, bool multiResolution, int32_t cellSizeRule,
                   double x1, double y1, double x2, double y2, const RasterCompressionOptions* compression,
                   RasterCloseFlags closeFlags, int32_t trackerId);
    ~CKXRasterMerge() override;
    unsigned Run() override;
    unsigned ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>& api) override;

    // Output type -> the input types that may be merged into it.
    void BuildDataTypeCompatibilityMap();
    // The first output type (in ascending code order) that accepts every type of the list; 0
    // when none does.
    uint32_t FindCompatibleOutputType(const std::vector<uint32_t>& types) const;

private:
    struct CInputState
    {
        uint32_t rasterId = kNoId;
        float offset = 0;
        double minX = 0, minY = 0, maxX = 0, maxY = 0; // in the reference coordinate system
        double cellSize = 0;
    };

    void DescribeInputs(VORT::User::CProcessTracker* tracker);
    void DescribeOutput();
    void WidenIndexBand();
    void MergeBlocks(VORT::User::CProcessTracker* tracker);
    void CloseInputs();

    const float* inputOffsets;
    int32_t mergeMethod;
    int32_t extentMode;
    int32_t reserved;
    uint32_t referenceIndex;
    bool multiResolution;
    uint32_t blockFactor = 1;
    int32_t cellSizeRule;
    double x1, y1, x2, y2;
    std::map<uint32_t, std::vector<uint32_t>> typeMap;

    // The run's working state.
    uint32_t referenceInfoId = kNoId;
    int32_t fieldType = RasterFieldContinuous;
    uint32_t bandCount = 0;
    std::vector<std::vector<uint32_t>> bandTypes; // per band: the distinct input types
    // Whether the inputs mark their empty cells by different nodata values (or some by none), so
    // that a value one of them holds validly may be the nodata value the output takes over.
    bool nodataDiffers = false;
    std::vector<uint32_t> outputTypes;
    // Per band: the inputs' one transform (scale, offset; a cell means cell x scale + offset).
    std::vector<std::pair<double, double>> transforms;
    double originX = 0, originY = 0, cellX = 0, cellY = 0;
    std::vector<CInputState> states;
    double unionMinX = 0, unionMinY = 0, unionMaxX = 0, unionMaxY = 0;
    int64_t columns = 0, rows = 0;
    double outMinX = 0, outMinY = 0;
    ClassRemapTable remap;
};
