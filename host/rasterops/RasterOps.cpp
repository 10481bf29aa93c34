// The IRasterOps object: the factory, handle release, memory and trackers. The operation families
// live in RasterOps<Family>.cpp, all on the class declared in GdalRasterOps.h.
#include "host/rasterops/GdalRasterOps.h"

#include "host/rasterops/files/Landing.h"
#include "vort/file/OutputFiles.h"

namespace KXHost
{
namespace Ops
{
namespace
{

std::atomic<uint64_t> gNextObject{1};

} // namespace

CGdalRasterOps::CGdalRasterOps() : objectId_(gNextObject++)
{
    EnsureGdal();
    // Text grids and tables written beside this object's rasters are checked as its rasters are
    // (where the writers and this library share one copy of the file layer, as in one program).
    VORT::File::SetOutputAdmission(&KXHostAdmitOutputFiles);
}

CGdalRasterOps::~CGdalRasterOps()
{
    Trackers::ReleaseOwnedBy(objectId_);
}

int CGdalRasterOps::AllocateBuffer(void** buffer, uint64_t size)
{
    if (!buffer)
        return HostResult::NullArgument;
    if (size > (uint64_t(1) << 40))
        return HostResult::OutOfMemory;
    void* p = H().Allocate(std::size_t(size));
    if (!p)
        return HostResult::OutOfMemory;
    *buffer = p;
    return 0;
}

int CGdalRasterOps::FreeBuffer(void* buffer)
{
    if (!buffer)
        return HostResult::NullArgument;
    return H().Free(buffer) ? 0 : HostResult::UnknownId;
}

int CGdalRasterOps::FreeStatistics(BandStatistics* statistics)
{
    if (!statistics)
        return HostResult::NullArgument;
    {
        std::lock_guard<std::mutex> lock(StatisticsMutex());
        if (!StatisticsRecords().erase(statistics))
            return HostResult::UnknownId;
    }
    delete[] statistics->bins;
    delete statistics;
    return 0;
}

VORT::User::CProcessTracker* CGdalRasterOps::GetTracker(int32_t id)
{
    return id == 0 ? nullptr : Trackers::Get(id);
}

// Releases a handle of the kind; an id that is not one answers UnknownId.
int CGdalRasterOps::ReleaseHandle(uint32_t id, HandleKind kind)
{
    return H().Remove(id, kind) ? 0 : HostResult::UnknownId;
}

} // namespace Ops

namespace
{

class CGdalRasterOpsFactory final : public IRasterOpsFactory
{
public:
    std::shared_ptr<IRasterOps> CreateRasterOps() override { return std::make_shared<Ops::CGdalRasterOps>(); }
};

} // namespace

int64_t TileIterator::CurrentColumn() const
{
    return position % tileColumns;
}
int64_t TileIterator::CurrentRow() const
{
    return position / tileColumns;
}

} // namespace KXHost

extern "C" KX_RASTEROPS_EXPORT bool CreateRasterOPSABSFactory(std::shared_ptr<IRasterOpsFactory>* factory)
{
    if (!factory)
        return false;
    try
    {
        *factory = std::make_shared<KXHost::CGdalRasterOpsFactory>();
    }
    catch (...)
    {
        return false;
    }
    return true;
}
