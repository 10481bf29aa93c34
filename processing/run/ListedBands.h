// The bands a SingleBand or BandList filter names for a field.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/run/ProcessingTypes.h"

namespace ProcessingUtils
{

// The bands the filter lists (the first for SingleBand, bandCount of them for BandList), in the
// filter's order, checked against the field's band count: 20002 is thrown when none is listed,
// 20010 for a band beyond the field.
std::vector<uint32_t> ListedBands(const FieldBandFilter& filter, uint32_t fieldBandCount);

} // namespace ProcessingUtils
