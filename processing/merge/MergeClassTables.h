// The class table of a merged Classified or ImagePalette raster: equal classes of the inputs
// become one output class, classes that only share a label are kept apart (the label gets a
// number), and every input gets the list of output classes its own classes map to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "host/rasterops/IRasterOps.h"

// Per input raster id: the output class of each of its classes, by its class number.
using ClassRemapTable = std::map<uint32_t, std::vector<uint32_t>>;

// Builds the output's class table (field 0) from the inputs' in input order; 0 or the code of the
// first failure (20108 a column or cell cannot be read, 20051 a write fails or the output would
// need more classes than its 16-bit value column numbers, 20056 a host buffer cannot be freed).
// The remapping table keeps the inputs already done.
uint32_t MergeClassificationTables(const std::shared_ptr<IRasterOps>& api,
                                   const std::vector<uint32_t>& inputs, uint32_t output,
                                   ClassRemapTable& remap, int32_t fieldType);

// The number of classes MergeClassificationTables makes of these inputs: their distinct pairs of
// label (Classified; the first three bytes of column 0 for ImagePalette) and colour. Found before
// the output exists, so that its index band can be made wide enough. 0 or the code of a cell
// that cannot be read (as MergeClassificationTables answers it).
uint32_t CountMergedClasses(const std::shared_ptr<IRasterOps>& api, const std::vector<uint32_t>& inputs,
                            int32_t fieldType, uint64_t& count);

// Copies the colour of one record from an input's class table to an output record.
uint32_t CopyClassColour(uint32_t input, uint32_t output, uint32_t inputRecord, uint32_t outputRecord,
                         const std::shared_ptr<IRasterOps>& api);
