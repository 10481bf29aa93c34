// Copy: every file that makes up a raster, to another folder and optionally under another base
// name; with the side-car flag also the side-car files and the TAB file that registers it.
#pragma once

#include <functional>

#include "processing/files/CompanionFiles.h"
#include "processing/run/RasterTasks.h"

class CKXRasterCopyOperation : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterCopyOperation(const char16_t* source, const char16_t* destination, bool copySideCarFiles,
                           std::shared_ptr<IRasterOpsFactory> factory, int32_t trackerId);
    unsigned Run() override;

    bool copySideCarFiles;

private:
    // Copies the raster's files, once the source is open and the destination folder stands.
    void CopyFiles(const ProcessingUtils::PathParts& source, const ProcessingUtils::PathParts& destination,
                   bool renaming, const std::function<bool()>& stopped);
};
