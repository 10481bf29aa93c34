// Delete: a raster together with its companion files (those its format keeps beside
// it), GDAL's side files, its side-car files (name_ext.ghx, .perc, .pprc) and the TAB file that
// registers it.
#pragma once

#include <initializer_list>
#include <string>

#include "processing/files/CompanionFiles.h"
#include "processing/run/RasterTasks.h"

using ProcessingUtils::AuxiliaryNaming;

// File chores delete and rename share.
namespace DeleteRename
{
bool ExtensionIs(const std::u16string& ext, std::initializer_list<const char16_t*> names);
// Removes a file; a file already gone is no failure.
int RemoveFile(const std::u16string& path);
void PostFileError(VORT::User::CProcessTracker* tracker, const std::u16string& text,
                   const char16_t* function);
} // namespace DeleteRename

// Removes the auxiliary file when it exists (found ignoring case); a ".tab" file only when it
// registers the raster. 0 when removed or absent, -1 when it could not be removed (errno says
// why); the removed (or refused) file's path is written to removedPath when given.
int DeleteAuxiliaryFile(const std::u16string& rasterPath, const char16_t* extension, AuxiliaryNaming mode,
                        std::u16string* removedPath = nullptr);

class CKXRasterDeleteOperation : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterDeleteOperation(const char16_t* path, std::shared_ptr<IRasterOpsFactory> factory,
                             int32_t trackerId);
    unsigned Run() override;
};
