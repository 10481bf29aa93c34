// One band moved through a host resampler onto an output band, as resample and reproject list
// their bands: the input read through the resampler, handed on unchanged to the output.
#pragma once

#include <type_traits>

#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"

namespace ResampledBands
{

// Interpolating methods (all but nearest, 0) compute 64-bit integers in doubles, and the
// resampler writes its results back through GDAL's conversion of a double, which moves every odd
// integer from 2^52 on to the even one above it: a source band of them with a valid cell of 2^52
// or more in magnitude is refused with 30090 before any cell is written (one pass over the band's
// cells as they are).
template <class Integer> bool WithinInterpolatedBound(Integer v)
{
    constexpr Integer bound = Integer(1) << 52;
    if constexpr (std::is_signed_v<Integer>)
        return v > -bound && v < bound;
    else
        return v < bound;
}

inline void RefuseInterpolatedWideIntegers(const BlockLoop::CLoop& outer, uint32_t raster, uint32_t field,
                                           uint32_t band, int32_t method)
{
    uint32_t sourceType = 0;
    if (method == 0 || outer.api->GetRasterBandDataType(raster, field, band, &sourceType) != 0 ||
        !WideIntegers::IsWideIntegerType(sourceType))
        return;
    int64_t gc0 = 0, gr0 = 0, gc1 = 0, gr1 = 0, c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    KX_CHECK(outer.api->GetGridExtent(raster, field, 0, &gc0, &gr0, &gc1, &gr1));
    KX_CHECK(outer.api->GridCellToCell(raster, field, 0, gc0, gr0, &c0, &r0));
    KX_CHECK(outer.api->GridCellToCell(raster, field, 0, gc1, gr1, &c1, &r1));
    if (c1 <= c0 || r1 <= r0)
        return;
    BlockLoop::CLoop loop;
    loop.api = outer.api;
    loop.tracker = outer.tracker;
    loop.firstColumn = c0;
    loop.firstRow = r0;
    loop.columns = c1 - c0;
    loop.rows = r1 - r0;
    BlockLoop::CInput in;
    in.rasterId = raster;
    in.field = field;
    in.band = band;
    in.dataType = sourceType;
    loop.inputs.push_back(in);
    BlockLoop::Run(loop,
                   [sourceType](BlockLoop::CBlockWork& w)
                   {
                       const BlockLoop::CBlock& b = w.inputs[0];
                       const size_t cells = static_cast<size_t>(b.width * b.height);
                       for (size_t c = 0; c < cells; ++c)
                           if (b.validity[c] == 1 &&
                               !(sourceType == KXRASDataTypes::Int64
                                     ? WithinInterpolatedBound(b.Values<int64_t>()[c])
                                     : WithinInterpolatedBound(b.Values<uint64_t>()[c])))
                           {
                               w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                               return;
                           }
                   });
}

// Adds source band `band` of (raster, field), resampled onto band `ontoBand` of (output, ontoField)
// and written there, both in `dataType`; `wholeField` reads through a field resampler.
inline void Add(BlockLoop::CLoop& loop, uint32_t raster, uint32_t field, uint32_t band, uint32_t output,
                uint32_t ontoField, uint32_t ontoBand, uint32_t dataType, int32_t method, bool flag,
                bool wholeField)
{
    RefuseInterpolatedWideIntegers(loop, raster, field, band, method);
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
