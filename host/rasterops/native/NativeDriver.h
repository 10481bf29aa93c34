// The two native drivers ("KX_MRR", "KX_Relievo_GRC") as the host layer sees them: GDAL drivers
// registered inside this process only, so that every accessor, iterator, resampler and statistic
// of the host works on native rasters unchanged, plus the create and close steps that GDAL's
// driver model does not express (several fields, a temporary name, levels, discard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/rasterops/HostInternal.h"

namespace KXHost::Native
{

constexpr const char* kMultiFieldDriver = "KX_MRR";
constexpr const char* kGridDriver = "KX_Relievo_GRC";

// Exact, case-sensitive: the driver ids the system compares.
bool IsNativeDriver(const std::string& driverName);
// Whether the first bytes of a file are those of a native container (either driver's).
bool LooksLikeNativeContainer(const uint8_t* header, std::size_t size);
// Registers both drivers with GDAL's driver manager (once; EnsureGdal calls it).
// Also enters them in the host's list of writable drivers.
void RegisterNativeDrivers();
// Writes under a temporary name beside path; CloseNativeRaster moves it onto path.
int CreateNativeRaster(const std::string& path, const std::string& driverName, const RasterDescription& desc,
                       std::shared_ptr<OpenRaster>& out);
// Stores class tables, builds the levels the close flags ask for, commits and puts the file in place; a
// discard or any failure removes the temporary file and leaves what was at path before.
// stopRequested, when given, is asked once the file is complete: a stop removes it (20003).
int CloseNativeRaster(OpenRaster& raster, RasterCloseFlags flags, const std::function<bool()>& stopRequested);
// The code of the last native open that failed on this thread (damaged file, later version),
// else fallback; reading it clears it.
int TakeOpenFailure(int fallback);

} // namespace KXHost::Native
