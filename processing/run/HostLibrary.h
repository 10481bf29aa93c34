// Loading the host raster-operations library from the folder of this library's own module.
#pragma once

#include <memory>
#include <string>

#include "host/rasterops/IRasterOps.h"

inline constexpr const char* kHostRasterLibraryName = "libKXRasterOperations.so";

// The folder (with a trailing '/') of the module that holds this code, as the loader knows it.
std::string GetOwnModuleFolder();
// dlopen of fileName in the module's folder by its absolute path; null when it cannot be loaded.
// The process-wide search path is left alone; the library is never unloaded.
void* LoadLibraryFromModuleDirectory(const char* fileName);
// Loads the library, looks up its factory export and asks it for a factory. False (and out
// empty) when the library, the export or the factory is missing.
bool LoadRasterOpsFactory(const char* fileName, std::shared_ptr<IRasterOpsFactory>& out);
