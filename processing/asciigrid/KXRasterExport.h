// ASCII grid export, version 1.0: one continuous field (a chosen band, a list of bands or all of
// them) or every continuous field of a raster, for a window of cells at an overview level, as one
// text file.
#pragma once

#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"
#include "processing/asciigrid/AsciiGridFormat.h"

class CKXRasterExport : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterExport(const char16_t* input, const char16_t* output, char16_t delimiter, int32_t precision,
                    const FieldBandFilter* filter, bool overwrite, bool cellOriginEdge, double nullValue,
                    int32_t level, bool gridOriginTopLeft, bool xyCoordinates, int64_t firstRow,
                    int64_t lastRow, int64_t firstColumn, int64_t lastColumn, int32_t trackerId,
                    std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;
    // 20123 for a delimiter that a number could hold ("-", ".", a digit) or that would break the
    // lines (a control character other than a tab, or one outside ASCII); 20001 for a precision
    // outside 1 to 16; else 0.
    uint32_t ValidateDelimiter() const;

private:
    uint32_t Body(VORT::User::CProcessTracker* tracker);

    char16_t delimiter;
    int32_t precision;
    int32_t level;
    bool overwrite, cellOriginEdge, gridOriginTopLeft, xyCoordinates;
    int64_t firstRow, lastRow, firstColumn, lastColumn;
    std::string nullText;
    std::vector<AsciiGrid::AsciiGridField> fields;
    FieldBandFilter filter;
};
