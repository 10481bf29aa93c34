// Clip raster to raster: keeps the cells of one field of a raster where a band of a second raster
// (the clip raster) has data, or where it has none, through the raster calculator.
#pragma once

#include <cstdint>
#include <memory>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"

namespace CKXClipRasterToRaster
{

// The calculator expression for the clip band: null where the band is null (keep inside) or
// where it has data (keep outside), the input elsewhere.
std::u16string Expression(uint32_t clipBand, bool keepInside);

// 0 on success; 20009 a field index past the raster's fields, 20010 a band past the clip field's
// bands, 20053 a clip raster whose outline cannot be carried into the input's coordinate system,
// the host's or the calculator's code otherwise. The extent record is overwritten with the extent
// handed to the calculator.
uint32_t Run(const char16_t* inputPath, uint32_t inputField, const char16_t* clipPath, uint32_t clipField,
             int32_t clipBand, bool keepInside, const char16_t* outputPath, const char16_t* driverName,
             const std::shared_ptr<IRasterOpsFactory>& factory, const RasterCompressionOptions* compression,
             RasterOutputExtent* extent, RasterCloseFlags closeFlags, int32_t trackerId);

} // namespace CKXClipRasterToRaster
