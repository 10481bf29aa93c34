// The bands a clip copies: every data band of an output field from its source field, each in its
// own cell type, shared by the clip to a rectangle and the clip to polygons.
#pragma once

#include <memory>

#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingTypes.h"

namespace ClipBands
{

// Adds to the loop one input (source band, read at loop cell + (inColumn, inRow)) and one output
// (output band, written a further (dColumn, dRow) on) per data band of output field `field`;
// class-table column bands are left out. Answers false when a band could not be listed (its
// description missing, or a listed band the filter does not cover): the caller fails its blocks,
// and the other bands are still listed.
bool AddCopiedBands(const std::shared_ptr<IRasterOps>& api, BlockLoop::CLoop& loop, uint32_t outputInfoId,
                    uint32_t outputRasterId, uint32_t field, uint32_t inputRasterId, uint32_t sourceField,
                    const FieldBandFilter& filter, int64_t inColumn, int64_t inRow, int64_t dColumn,
                    int64_t dRow);

} // namespace ClipBands
