// Classify: the cells of one field of a raster into the caller's value ranges. A numeric output
// takes each range's class value, a classified output each range's class number and a class table
// of the labels and colours; a Classified input is first looked up in its own class table. A
// numeric output may receive a colour document of the class colours.
#pragma once

#include <string>
#include <vector>

#include "processing/classify/ClassRanges.h"
#include "processing/run/RasterTasks.h"

class CRasterClassifyGrid : public CRasterSingleIOProcessingTask
{
public:
    CRasterClassifyGrid(const char16_t* input, int32_t mode, uint32_t classCount, const ClassifyRange* ranges,
                        const char16_t* output, const char16_t* driver, uint32_t field, int32_t band,
                        bool noOtherClass, float otherValue, const char16_t* otherLabel, uint32_t otherColour,
                        bool writeColourFile, const RasterOutputOptions& options, int32_t trackerId,
                        std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;
    // 0, or the first failing check of the mode, the ranges and the labels.
    uint32_t ValidateInputs() const;
    // The cell type of the output's bands as the host receives them (see ClassifyGrid.cpp).
    uint32_t OutputDataType() const;
    // The type a numeric output into a ".GRD" file is stored in: the narrowest that holds every
    // class value and the other value.
    uint32_t GridStoredType() const;

private:
    void DescribeAndCreateOutput(uint32_t outputType);
    void ClassifyCells(VORT::User::CProcessTracker* tracker);
    // Each class record's value from a Classified input's class table.
    void ReadInputClassValues(std::vector<float>& values, std::vector<int32_t>& failures) const;
    bool WriteClassColours(const std::u16string& path) const;

    int32_t mode;
    uint32_t classCount;
    const ClassifyRange* ranges;
    bool noOtherClass;
    float otherValue;
    const char16_t* otherLabel;
    uint32_t otherColour;
    uint32_t field;
    int32_t band;
    bool writeColourFile;

    int32_t inputFieldType = RasterFieldContinuous;
    uint32_t outputBandCount = 1;
};
