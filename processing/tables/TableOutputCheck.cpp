#include "processing/tables/TableOutputCheck.h"

#include <string>

#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/ResultCodes.h"

namespace AnalysisUtils
{
namespace
{

// The existing files of the table set at the path: the path itself and each member found
// ignoring case.
std::vector<std::u16string> TableSetFiles(const std::u16string& path)
{
    std::vector<std::u16string> files{path};
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.find_last_of(u'.');
    const std::u16string stem = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)
                                    ? path.substr(0, dot)
                                    : path;
    for (const char16_t* extension : {u".tab", u".dat", u".map", u".id", u".ind"})
    {
        const std::u16string found = VORT::File::FindFileIgnoringCase(stem + extension);
        if (!found.empty())
            files.push_back(found);
    }
    return files;
}

} // namespace

uint32_t CheckTableOutputAgainstInputs(const char16_t* outputTable,
                                       const std::vector<const char16_t*>& tableInputs,
                                       const std::vector<const char16_t*>& otherInputs)
{
    if (!outputTable || !*outputTable)
        return 0;
    std::vector<std::u16string> inputs;
    for (const char16_t* table : tableInputs)
        if (table && *table)
            for (std::u16string& file : TableSetFiles(table))
                inputs.push_back(std::move(file));
    for (const char16_t* other : otherInputs)
        if (other && *other)
            inputs.emplace_back(other);
    for (const std::u16string& file : TableSetFiles(outputTable))
        for (const std::u16string& input : inputs)
            if (file == input || ProcessingUtils::IsSameFile(file.c_str(), input.c_str()))
                return VORT::RESULT_SAME_INPUT_OUTPUT;
    return 0;
}

} // namespace AnalysisUtils
