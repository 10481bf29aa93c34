// Value breaks: the value range of one band divided into a number of ranges of equal width,
// their lower and upper bounds written into the caller's two arrays. The band's minimum and
// maximum come from one pass over its cells; no raster is written.
#pragma once

#include "processing/run/RasterTasks.h"

class CRasterCalculateValueBreaks : public CRasterSingleIOProcessingTask
{
public:
    CRasterCalculateValueBreaks(const char16_t* input, uint32_t rangeCount, float* lowerBounds,
                                float* upperBounds, uint32_t field, uint32_t band, int32_t trackerId,
                                std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override { return CalcEqualRangeBreaks(); }
    unsigned CalcEqualRangeBreaks();
    // 0, or the first failing check of the input path, the range count and the arrays.
    uint32_t ValidateInputs() const;

    // The breaks of [minimum, maximum] in n ranges: the bounds meet exactly, the last upper
    // bound is the maximum itself, and a constant band gives the constant everywhere.
    static void EqualRangeBreaks(double minimum, double maximum, uint32_t n, float* lower, float* upper);

private:
    uint32_t rangeCount;
    float* lowerBounds;
    float* upperBounds;
    uint32_t field;
    uint32_t band;
};
