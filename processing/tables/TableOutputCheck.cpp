/*
 * Joins the table inputs and the other inputs into one list, tables first, and returns the code
 * that the shared file comparison gives for the output unchanged.
 */
#include "processing/tables/TableOutputCheck.h"

#include "processing/run/ProcessingUtils.h"

namespace AnalysisUtils
{

uint32_t CheckTableOutputAgainstInputs(const char16_t* outputTable,
                                       const std::vector<const char16_t*>& tableInputs,
                                       const std::vector<const char16_t*>& otherInputs,
                                       const std::shared_ptr<IRasterOps>& host)
{
    // Copies the pointers only, so the path strings stay the caller's.
    std::vector<const char16_t*> inputs = tableInputs;
    inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
    return ProcessingUtils::CheckOutputAgainstInputFiles(outputTable, inputs, OutputKind::Table, host);
}

} // namespace AnalysisUtils
