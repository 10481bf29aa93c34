// One band moved through a host resampler onto an output band, as resample and reproject list
// their bands: the input read through the resampler, handed on unchanged to the output.
#pragma once

#include "processing/run/BlockLoop.h"

namespace ResampledBands
{

// Adds source band `band` of (raster, field), resampled onto band `ontoBand` of (output, ontoField)
// and written there, both in `dataType`; `wholeField` reads through a field resampler.
inline void Add(BlockLoop::CLoop& loop, uint32_t raster, uint32_t field, uint32_t band, uint32_t output,
                uint32_t ontoField, uint32_t ontoBand, uint32_t dataType, int32_t method, bool flag,
                bool wholeField)
{
    BlockLoop::CInput in;
    in.rasterId = raster;
    in.field = field;
    in.band = band;
    in.dataType = dataType;
    in.resampling.enabled = true;
    in.resampling.wholeField = wholeField;
    in.resampling.ontoRaster = output;
    in.resampling.ontoField = ontoField;
    in.resampling.ontoBand = ontoBand;
    in.resampling.method = method;
    in.resampling.flag = flag;
    loop.inputs.push_back(in);
    loop.outputs.push_back(BlockLoop::COutput{output, ontoField, ontoBand, dataType});
}

} // namespace ResampledBands
