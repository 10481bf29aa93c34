// Reclassify: the classes of a Classified field become the caller's new classes. Each entry
// names a source class by its value and gives the class it becomes; several source classes may
// become one class, an excluded entry is ignored, and cells of a class no entry names lose their
// value. The output is one Classified band with a class table of the new classes.
#pragma once

#include <map>
#include <vector>

#include "processing/run/RasterTasks.h"

class CRasterReclassifyGrid : public CRasterSingleIOProcessingTask
{
public:
    CRasterReclassifyGrid(const char16_t* input, uint32_t entryCount, const ReclassifyEntry* entries,
                          const char16_t* output, uint32_t field, const char16_t* driver,
                          const RasterOutputOptions& options, int32_t trackerId,
                          std::shared_ptr<IRasterOpsFactory> factory);
    unsigned Run() override;
    // 0, or the first failing check of the entries.
    uint32_t ValidateInputs() const;

private:
    // Source value -> new value of the included entries; new value -> new class number, and the
    // entry that introduced each new class.
    void BuildMaps();
    void DescribeAndCreateOutput(uint32_t dataType);
    // The new class of every record of the input's class table (-1: no value).
    std::vector<int64_t> RecordClasses(bool& noValueColumn) const;
    void ReclassifyCells(VORT::User::CProcessTracker* tracker);

    uint32_t entryCount;
    const ReclassifyEntry* entries;
    uint32_t field;

    std::map<uint32_t, uint32_t> sourceMap;
    std::map<uint32_t, uint32_t> newClassMap;
    std::vector<uint32_t> newClassEntries;
};
