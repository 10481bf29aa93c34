// Resampled reads: a GDAL warped virtual dataset lays the source field onto the grid of the
// destination field; a destination alpha band gives the validity.
#include <gdal_alg.h>
#include <gdalwarper.h>

#include <algorithm>
#include <cstring>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/Resampler.h"

namespace KXHost
{

Resampler::~Resampler()
{
    GdalErrorScope errors;
    if (vrt)
        GDALClose(vrt);
    if (source)
        GDALClose(source);
}

namespace
{

bool MethodToGdal(int32_t method, GDALResampleAlg& alg)
{
    static const GDALResampleAlg table[] = {GRA_NearestNeighbour, GRA_Bilinear, GRA_Cubic, GRA_CubicSpline,
                                            GRA_Lanczos,          GRA_Average,  GRA_Mode};
    if (method < 0 || method > 6)
        return false;
    alg = table[method];
    return true;
}

std::string WktOf(const std::u16string& clause)
{
    if (clause.empty())
        return {};
    OGRSpatialReference srs;
    if (!SpatialRefFromClause(clause, srs))
        return {};
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string out = wkt ? wkt : "";
    CPLFree(wkt);
    return out;
}

} // namespace

int CreateResampler(const std::shared_ptr<OpenRaster>& src, uint32_t srcField,
                    const std::shared_ptr<OpenRaster>& dst, uint32_t dstField, int32_t method,
                    int32_t fixedBand, std::shared_ptr<Resampler>& out)
{
    GdalErrorScope errors;
    GDALResampleAlg alg;
    if (!MethodToGdal(method, alg))
        return HostResult::InvalidArgument;
    auto r = std::make_shared<Resampler>();
    r->fixedBand = fixedBand;

    std::string sourceName;
    std::u16string srcClause, dstClause;
    {
        std::lock_guard<std::mutex> lock(src->mutex);
        if (src->closed)
            return HostResult::RasterClosed;
        if (srcField >= src->fields.size())
            return HostResult::InvalidArgument;
        const RasterField& f = src->fields[srcField];
        if (fixedBand >= f.bandCount)
            return HostResult::InvalidArgument;
        // A raster being written is read back from its file: make the file current first.
        if (src->writable)
            f.dataset->FlushCache(false);
        sourceName = f.dataset->GetDescription();
        r->image = f.image;
        r->imageChannels = f.imageChannels;
        r->bandCount = f.bandCount;
        r->bandTypes = f.bandTypes;
        srcClause = src->clause;
    }
    double dstGt[6];
    {
        std::unique_lock<std::mutex> lock(dst->mutex, std::defer_lock);
        if (dst != src)
            lock.lock();
        if (dst->closed)
            return HostResult::RasterClosed;
        if (dstField >= dst->fields.size())
            return HostResult::InvalidArgument;
        const RasterField& d = dst->fields[dstField];
        r->columns = d.columns;
        r->rows = d.rows;
        double gt[6] = {d.originX, d.cellX, 0, d.originY + double(d.rows) * d.cellY, 0, -d.cellY};
        std::memcpy(dstGt, gt, sizeof gt);
        dstClause = dst->clause;
    }
    if (r->columns > INT_MAX || r->rows > INT_MAX)
        return HostResult::InvalidArgument;

    r->source =
        GDALDataset::Open(sourceName.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!r->source)
        return HostResult::ResamplerFailed;
    double srcGt[6];
    if (r->source->GetGeoTransform(srcGt) != CE_None)
    {
        srcGt[0] = 0, srcGt[1] = 1, srcGt[2] = 0, srcGt[3] = r->source->GetRasterYSize(), srcGt[4] = 0,
        srcGt[5] = -1;
    }
    // Only a change of coordinate system needs the projections; the same clause (or none)
    // means the grids share one system.
    std::string srcWkt, dstWkt;
    if (!srcClause.empty() && !dstClause.empty() && srcClause != dstClause)
    {
        srcWkt = WktOf(srcClause);
        dstWkt = WktOf(dstClause);
    }
    void* transformer = GDALCreateGenImgProjTransformer3(srcWkt.empty() ? nullptr : srcWkt.c_str(), srcGt,
                                                         dstWkt.empty() ? nullptr : dstWkt.c_str(), dstGt);
    if (!transformer)
        return HostResult::ResamplerFailed;

    int warpBands = r->image ? r->imageChannels : (fixedBand >= 0 ? 1 : r->bandCount);
    GDALWarpOptions* wo = GDALCreateWarpOptions();
    wo->hSrcDS = r->source;
    wo->eResampleAlg = alg;
    wo->nBandCount = warpBands;
    wo->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * warpBands));
    wo->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * warpBands));
    bool anyNodata = false;
    std::vector<double> nodata(warpBands, 0.0);
    for (int i = 0; i < warpBands; ++i)
    {
        wo->panSrcBands[i] = fixedBand >= 0 && !r->image ? fixedBand + 1 : i + 1;
        wo->panDstBands[i] = i + 1;
        int has = 0;
        double v = r->source->GetRasterBand(wo->panSrcBands[i])->GetNoDataValue(&has);
        if (has)
            anyNodata = true, nodata[i] = v;
    }
    if (anyNodata && !r->image)
    {
        wo->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * warpBands));
        for (int i = 0; i < warpBands; ++i)
            wo->padfSrcNoDataReal[i] = nodata[i];
    }
    wo->nDstAlphaBand = warpBands + 1;
    wo->pfnTransformer = GDALGenImgProjTransform;
    wo->pTransformerArg = transformer;
    wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "0");
    GDALDatasetH vrt = GDALCreateWarpedVRT(r->source, int(r->columns), int(r->rows), dstGt, wo);
    GDALDestroyWarpOptions(wo); // the warped dataset keeps its own copy and the transformer
    if (!vrt)
    {
        GDALDestroyGenImgProjTransformer(transformer);
        return HostResult::ResamplerFailed;
    }
    r->vrt = GDALDataset::FromHandle(vrt);
    r->warpBands = warpBands;
    out = std::move(r);
    return 0;
}

bool ReadResampled(Resampler& r, int64_t column, int64_t row, int64_t width, int64_t height, uint32_t type,
                   uint32_t count, const uint64_t* srcBands, void*& dataOut, uint8_t*& validityOut)
{
    GdalErrorScope errors;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (width <= 0 || height <= 0 || count == 0)
        return false;
    GDALDataType bufType = Types::BufferType(type);
    uint32_t cellBytes = Types::Bytes(type);
    bool packed = r.image;
    if (packed && !(type == Types::UInt32 || type == Types::RGBA))
        return false;
    if (!packed && (bufType == GDT_Unknown || GDALDataTypeIsComplex(bufType)))
        return false;
    int64_t cells = width * height;
    auto& host = HostState::Instance();
    auto* data = static_cast<uint8_t*>(host.Allocate(std::size_t(cells * cellBytes * count)));
    auto* validity = static_cast<uint8_t*>(host.Allocate(std::size_t(cells * count)));
    if (!data || !validity)
    {
        if (data)
            host.Free(data);
        if (validity)
            host.Free(validity);
        return false;
    }
    std::memset(data, 0, std::size_t(cells * cellBytes * count));
    std::memset(validity, 0, std::size_t(cells * count));

    int64_t c0 = std::max<int64_t>(column, 0), r0 = std::max<int64_t>(row, 0);
    int64_t c1 = column >= r.columns ? r.columns : std::min(column + width, r.columns);
    int64_t r1 = row >= r.rows ? r.rows : std::min(row + height, r.rows);
    bool ok = true;
    if (c0 < c1 && r0 < r1)
    {
        int xoff = int(c0), xsize = int(c1 - c0), ysize = int(r1 - r0);
        int yoff = int(r.rows - r1);
        int64_t bx = c0 - column, by = r0 - row;
        int64_t first = (by + ysize - 1) * width + bx; // buffer cell of the first GDAL line
        GDALRasterIOExtraArg extra;
        INIT_RASTERIO_EXTRA_ARG(extra);
        auto io = [&](int vrtBand, uint8_t* base, GDALDataType dt, int64_t px)
        {
            return r.vrt->GetRasterBand(vrtBand)->RasterIO(GF_Read, xoff, yoff, xsize, ysize,
                                                           base + first * px, xsize, ysize, dt, px,
                                                           -width * px, &extra) == CE_None;
        };
        for (uint32_t i = 0; i < count && ok; ++i)
        {
            uint8_t* block = data + cells * cellBytes * i;
            uint8_t* valid = validity + cells * i;
            if (packed)
            {
                for (int c = 0; c < 4 && ok; ++c)
                {
                    if (c < r.imageChannels)
                    {
                        ok = io(c + 1, block + c, GDT_Byte, 4);
                    }
                    else
                    {
                        for (int64_t y = by; y < by + ysize; ++y)
                            for (int64_t x = bx; x < bx + xsize; ++x)
                                block[(y * width + x) * 4 + 3] = 255;
                    }
                }
            }
            else
            {
                int band = r.fixedBand >= 0 ? 1 : int(srcBands ? srcBands[i] : i) + 1;
                if (band < 1 || band > r.warpBands)
                {
                    ok = false;
                    break;
                }
                ok = io(band, block, bufType, cellBytes);
            }
            if (ok)
                ok = io(r.warpBands + 1, valid, GDT_Byte, 1);
            if (ok)
                for (int64_t y = by; y < by + ysize; ++y)
                    for (int64_t x = bx; x < bx + xsize; ++x)
                        valid[y * width + x] = valid[y * width + x] ? 1 : 0;
        }
    }
    if (!ok)
    {
        host.Free(data);
        host.Free(validity);
        return false;
    }
    dataOut = data;
    validityOut = validity;
    return true;
}

} // namespace KXHost
