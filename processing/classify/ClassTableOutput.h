// The class tables that classify and reclassify write into their classified outputs: the
// three-column layout (value, UTF-8 label, packed colour) of every output but a ".GRC" grid, and
// the seven fixed columns of the grid, filled by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "vort/container/KXRASDataType.h"

namespace Classify
{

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

// Adds the three columns "Value", "Label" and "RGB" to a field of a description.
void AddClassColumns(const std::shared_ptr<IRasterOps>& api, uint32_t infoId, uint32_t field);

// Sets the record count of field 0 of the output and writes every record, cell by cell, in the
// layout of the output's kind. A failed call is thrown with the host's code.
void WriteClassRecords(const std::shared_ptr<IRasterOps>& api, uint32_t rasterId, bool grid,
                       const std::vector<CClassRecord>& records);

} // namespace Classify
