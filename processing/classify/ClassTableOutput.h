// What classify, reclassify and value breaks share around their cell rules: the opened input
// field's block loop and the one-field output description made from the input's, and the class
// tables of classified outputs: the three-column layout (value, UTF-8 label, packed colour) of
// every output but a ".GRC" grid, and the seven fixed columns of the grid, filled by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "vort/container/KXRASDataType.h"
#include "vort/container/KXRASVariant.h"

namespace VORT::User
{
class CProcessTracker;
}
namespace BlockLoop
{
struct CLoop;
}

namespace Classify
{

// Opens the input for reading in its own phase (stage 40520 with its path) and checks the field
// index (20009); the field's band count.
uint32_t OpenInputField(const std::shared_ptr<IRasterOps>& api, VORT::User::CProcessTracker* tracker,
                        const char16_t* path, int32_t trackerId, uint32_t field, uint32_t& rasterId);

// A block loop over the whole field, reporting its progress with the percent message.
BlockLoop::CLoop FieldLoop(const std::shared_ptr<IRasterOps>& api, VORT::User::CProcessTracker* tracker,
                           uint32_t rasterId, uint32_t field, int32_t percentMessage);

// The description of a one-field output made from the input field's: the raster's record with
// the title of the output path, the field's record without its class table, named as the input
// field (white space cut) or "Field1". The two info ids are the caller's to release.
FieldInfo* DescribeOneFieldOutput(const std::shared_ptr<IRasterOps>& api, uint32_t inputRasterId,
                                  uint32_t field, const char16_t* outputPath, uint32_t& inputInfoId,
                                  uint32_t& outputInfoId);

// The output path's extension is `extension` (with its dot), compared without regard to case.
bool HasExtension(const char16_t* path, const char16_t* extension);
inline bool IsGridPath(const char16_t* path)
{
    return HasExtension(path, u".GRC");
}

// One record of an output class table.
struct CClassRecord
{
    uint32_t value = 0;
    std::u16string label;
    uint32_t colour = 0;                  // red in bits 0-7, green 8-15, blue 16-23, bits 24-31 carried
    uint8_t red = 0, green = 0, blue = 0; // the grid's colour channels
};

// Sets a description's text member (a field or band name), cut to its buffer.
void SetRecordText(char16_t* to, const std::u16string& text);

// Reads one class-table cell of an open raster into `value`: 0, or the host's code.
int ReadClassCell(const std::shared_ptr<IRasterOps>& api, uint32_t rasterId, uint32_t field, uint32_t column,
                  uint32_t record, VORT::Container::KXRASVariant& value);

// Adds the three columns "Value", "Label" and "RGB" to a field of a description.
void AddClassColumns(const std::shared_ptr<IRasterOps>& api, uint32_t infoId, uint32_t field);

// Sets the record count of field 0 of the output and writes every record, cell by cell, in the
// layout of the output's kind. A failed call is thrown with the host's code.
void WriteClassRecords(const std::shared_ptr<IRasterOps>& api, uint32_t rasterId, bool grid,
                       const std::vector<CClassRecord>& records);

} // namespace Classify
