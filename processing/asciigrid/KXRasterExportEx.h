// ASCII grid export, version 2.0: the selected bands of one continuous field as one text file, or
// with the AllFields filter one file per continuous field (out.txt, out1.txt, out2.txt ...), cut
// to a world rectangle when the output options carry one. Every number is written in fixed
// notation.
#pragma once

#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"

class CKXRasterExportEx : public CRasterSingleIOProcessingTask
{
public:
    // Without a grid options record the defaults apply: null value -9999, 16 decimals, a blank
    // as the delimiter, no coordinates, cell centres, rows from the bottom up.
    CKXRasterExportEx(const char16_t* input, const char16_t* output, const AsciiGridExOptions* gridOptions,
                      const RasterOutputOptions& options, int32_t trackerId,
                      std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;
    uint32_t ValidateOptions() const;
    // The path of field f's file: the output path, with f after the file's title for f > 0.
    static std::u16string FieldFilePath(const std::u16string& output, uint32_t field, bool allFields);

private:
    // False when the field was skipped (not continuous, in AllFields mode).
    bool CreateAsciiFile(VORT::User::CProcessTracker* tracker, uint32_t field, bool allFields);
    std::vector<uint32_t> FillBandIndicesForFieldType(uint32_t field, int32_t fieldType);

    AsciiGridExOptions grid;
    std::string nullText;
};
