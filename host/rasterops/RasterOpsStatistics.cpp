// Band statistics: our own pass over the band's blocks.
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/FieldStatistics.h"
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

// Computes a band's statistics and hands them out as heap records. Both public methods lead to
// Statistics, which checks the request against the raster, copies what the pass needs and lets
// ComputeStatistics fetch block after block through a callback. A finished record is entered in
// StatisticsRecords, under StatisticsMutex, before the caller gets it.
int CGdalRasterOps::GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                      BandStatistics** statistics, int32_t mode, bool, int32_t binCount,
                                      int32_t)
{
    if (const int injected = Testing::InjectedFailure(RasterOpsSlot::GetBandStatistics))
        return injected;
    return Statistics(rasterId, field, band, level, statistics, mode, binCount);
}

int CGdalRasterOps::ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                          int64_t, int64_t, BandStatistics** statistics, int32_t mode,
                                          int32_t, int32_t)
{
    // A bin count of -1 selects the default of 256, which matters in mode 4 alone.
    return Statistics(rasterId, field, band, level, statistics, mode, -1);
}

// Statistics records handed out and not yet freed.
std::mutex& CGdalRasterOps::StatisticsMutex()
{
    // Allocated and not deleted, so it stays usable while static objects are destroyed at exit.
    static std::mutex* m = new std::mutex();
    return *m;
}

std::set<BandStatistics*>& CGdalRasterOps::StatisticsRecords()
{
    static auto* records = new std::set<BandStatistics*>();
    return *records;
}

// Our own pass over the band's blocks: GDAL's statistics would write side files.
int CGdalRasterOps::Statistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                               BandStatistics** out, int32_t mode, int32_t binCount)
{
    if (!out)
        return HostResult::NullArgument;
    // The order matters: -1 becomes 256, a count above 65536 is refused in every mode, and only
    // then do modes other than 4 drop to no bins.
    if (binCount < 0)
        binCount = 256;
    if (binCount > 65536)
        return HostResult::InvalidArgument;
    if (mode != 4)
        binCount = 0;
    // Holds the shared raster and the sizes beyond the FieldScope below, which ends before the
    // long pass starts.
    BlockAccessor a;
    int64_t columns = 0, rows = 0;
    uint32_t tileW = 0, tileH = 0;
    {
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (s.field->image)
            return HostResult::DataTypeNotSupported;
        if (!BandExists(*s.field, band))
            return HostResult::InvalidArgument;
        if (!s.raster->LevelSize(field, level, columns, rows))
            return HostResult::InvalidLevel;
        a.raster = s.raster;
        a.field = field;
        // LevelSize takes a negative level for the full raster, so -1 is read as level 0.
        a.level = std::max(level, 0);
        tileW = s.field->tileWidth;
        tileH = s.field->tileHeight;
    }
    auto* st = new BandStatistics{};
    int rc = ComputeStatistics(
        columns, rows, tileW, tileH, binCount,
        [&](int64_t c, int64_t r, int64_t w, int64_t h, double* data, uint8_t* valid)
        {
            // Locked for one block at a time, so other work on the raster can run between blocks.
            std::lock_guard<std::mutex> lock(a.raster->mutex);
            return ReadFieldBlock(*a.raster, a.field, a.level, band, c, r, w, h, Types::Real64, data, valid);
        },
        *st);
    if (rc)
    {
        // The record is not registered yet, so its bins and the record itself are released here.
        delete[] st->bins;
        delete st;
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(StatisticsMutex());
        StatisticsRecords().insert(st);
    }
    *out = st;
    return 0;
}

} // namespace KXHost::Ops
