// Whether a new table would write over a file the run reads. A table is a set of files (.tab,
// .dat, .map, .id, .ind) and the writer replaces a set found ignoring case, so every file of the
// output's set is compared, as a file (device and inode), with every file of the inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class IRasterOps;

namespace AnalysisUtils
{

// 20128 when a file of the output table's set is one of the inputs' files: a table input
// counts with its whole set, a raster with its companion and side files and, through `host`,
// the files GDAL lists for it (ProcessingUtils::CheckOutputAgainstInputFiles, which every
// output probe runs); else 0.
uint32_t CheckTableOutputAgainstInputs(const char16_t* outputTable,
                                       const std::vector<const char16_t*>& tableInputs,
                                       const std::vector<const char16_t*>& otherInputs,
                                       const std::shared_ptr<IRasterOps>& host);

} // namespace AnalysisUtils
