// Band and field resamplers.
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

// Makes resamplers that tie a source field to a destination field, and reads blocks through them.
// Both creation methods end in MakeResampler and differ in the band they fix. ReadResampledBlock
// can answer only true or false, so it leaves the reason in a thread-local code, which
// LastResampledReadFailure returns; the caller must ask on the same thread and before its next
// read. AssumeCoordSys gives an input without a coordinate system one to work with.
int CGdalRasterOps::CreateBandResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                                        uint32_t srcBand, uint32_t dstRasterId, uint32_t dstField, uint32_t,
                                        int32_t method, int32_t, int32_t, bool)
{
    // The band is narrowed to a signed number below, where -1 means no fixed band: 4294967295
    // would turn into just that.
    if (srcBand > INT32_MAX)
        return HostResult::InvalidArgument;
    return MakeResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method, int32_t(srcBand));
}

int CGdalRasterOps::CreateFieldResampler(uint32_t* resamplerId, uint32_t srcRasterId, uint32_t srcField,
                                         uint32_t dstRasterId, uint32_t dstField, int32_t method, int32_t,
                                         int32_t, bool)
{
    // With -1 no band is fixed at creation; each read passes the band it wants.
    return MakeResampler(resamplerId, srcRasterId, srcField, dstRasterId, dstField, method, -1);
}

namespace
{
// One code per thread, so reads running side by side do not overwrite each other's reason.
thread_local int t_lastResampledFailure = 0;
}

bool CGdalRasterOps::ReadResampledBlock(uint32_t resamplerId, int64_t column, int64_t row, int64_t width,
                                        int64_t height, void** data, uint8_t** validity, uint32_t dataType,
                                        uint32_t blockFactor, const uint64_t* srcBands, const uint64_t*)
{
    // Set before the checks, so that each early return already has its reason; success clears it
    // at the end.
    t_lastResampledFailure = HostResult::ResamplerFailed;
    if (!data || !validity || Testing::InjectedFailure(RasterOpsSlot::ReadResampledBlock))
        return false;
    auto r = H().Get<Resampler>(resamplerId, HandleKind::Resampler);
    if (!r || !ValidBlockSize(width, height, Types::Bytes(dataType)))
        return false;
    void* d = nullptr;
    uint8_t* v = nullptr;
    // Drops notes left on this thread by earlier work, which would otherwise be blamed for a
    // failure of this read.
    TakeOutOfMemory();
    TakeModeValuesTooMany();
    bool read = false;
    try
    {
        // Of srcBands the first entry alone is used, and band 0 when the pointer is null.
        read = ReadResampledAtFactor(*r, column, row, width, height, dataType, blockFactor,
                                     srcBands ? srcBands[0] : 0, d, v);
    }
    catch (const std::bad_alloc&)
    {
        // Turns the exception into the same note a failed allocation leaves elsewhere, so the code
        // below has one case to test.
        NoteOutOfMemory();
    }
    if (!read)
    {
        // A read that failed for want of memory, or for the mode's many values, says so (the
        // caller reports it as such).
        if (TakeOutOfMemory())
            t_lastResampledFailure = HostResult::OutOfMemory;
        else if (TakeModeValuesTooMany())
            t_lastResampledFailure = HostResult::ModeValuesTooMany;
        return false;
    }
    t_lastResampledFailure = 0;
    *data = d;
    *validity = v;
    return true;
}

int CGdalRasterOps::AssumeCoordSys(uint32_t rasterId, const char16_t* clause)
{
    if (!clause)
        return HostResult::NullArgument;
    auto raster = H().Get<KXHost::OpenRaster>(rasterId, HandleKind::Raster);
    if (!raster)
        return HostResult::UnknownId;
    const std::u16string text(clause);
    OGRSpatialReference srs;
    if (text.empty() || !SpatialRefFromClause(text, srs))
        return HostResult::InvalidArgument;
    // The clause is parsed before the lock is taken. A second call on the same raster is refused,
    // because the first left its clause non-empty.
    std::lock_guard<std::mutex> lock(raster->mutex);
    if (raster->closed)
        return HostResult::RasterClosed;
    // A file's own system is never overridden, and an output's is the one it is written in.
    if (raster->writable || !raster->clause.empty())
        return HostResult::InvalidArgument;
    raster->clause = text;
    return 0;
}

int CGdalRasterOps::LastResampledReadFailure()
{
    return t_lastResampledFailure;
}

int CGdalRasterOps::MakeResampler(uint32_t* id, uint32_t srcRasterId, uint32_t srcField, uint32_t dstRasterId,
                                  uint32_t dstField, int32_t method, int32_t fixedBand)
{
    if (!id)
        return HostResult::NullArgument;
    auto src = H().Get<KXHost::OpenRaster>(srcRasterId, HandleKind::Raster);
    auto dst = H().Get<KXHost::OpenRaster>(dstRasterId, HandleKind::Raster);
    if (!src || !dst)
        return HostResult::UnknownId;
    std::shared_ptr<Resampler> r;
    int rc = CreateResampler(src, srcField, dst, dstField, method, fixedBand, r);
    if (rc)
        return rc;
    *id = H().Add(HandleKind::Resampler, r);
    // Written last, so a failed creation leaves the caller's id unchanged.
    return 0;
}

} // namespace KXHost::Ops
