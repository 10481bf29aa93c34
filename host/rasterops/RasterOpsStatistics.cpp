// Band statistics: our own pass over the band's blocks.
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

int CGdalRasterOps::GetBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                      BandStatistics** statistics, int32_t mode, bool, int32_t binCount,
                                      int32_t)
{
    return Statistics(rasterId, field, band, level, statistics, mode, binCount);
}

int CGdalRasterOps::ComputeBandStatistics(uint32_t rasterId, uint32_t field, uint32_t band, int32_t level,
                                          int64_t, int64_t, BandStatistics** statistics, int32_t mode,
                                          int32_t, int32_t)
{
    return Statistics(rasterId, field, band, level, statistics, mode, -1);
}

// Statistics records handed out and not yet freed.
std::mutex& CGdalRasterOps::StatisticsMutex()
{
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
    if (binCount < 0)
        binCount = 256;
    if (binCount > 65536)
        return HostResult::InvalidArgument;
    if (mode != 4)
        binCount = 0;
    BlockAccessor a;
    int64_t columns = 0, rows = 0;
    uint32_t tileW = 0, tileH = 0;
    {
        FieldScope s(rasterId, field);
        if (s.rc)
            return s.rc;
        if (s.field->image)
            return HostResult::DataTypeNotSupported;
        if (band >= uint32_t(s.field->bandCount))
            return HostResult::InvalidArgument;
        if (!s.raster->LevelSize(field, level, columns, rows))
            return HostResult::InvalidLevel;
        a.raster = s.raster;
        a.field = field;
        a.level = std::max(level, 0);
        tileW = s.field->tileWidth;
        tileH = s.field->tileHeight;
    }
    double n = 0, sum = 0, sumSq = 0, lo = 0, hi = 0;
    std::vector<double> counts(size_t(binCount), 0.0);
    for (int pass = 0; pass < (binCount ? 2 : 1); ++pass)
    {
        if (pass == 1 && n == 0)
            break;
        double width = pass == 1 && hi > lo ? (hi - lo) / binCount : 0;
        for (int64_t r = 0; r < rows; r += tileH)
            for (int64_t c = 0; c < columns; c += tileW)
            {
                void* d = nullptr;
                uint8_t* v = nullptr;
                int rc = ReadBlockOf(a, band, c, r, tileW, tileH, &d, &v, Types::Real64);
                if (rc)
                    return rc;
                const auto* x = static_cast<const double*>(d);
                for (int64_t i = 0; i < int64_t(tileW) * tileH; ++i)
                {
                    if (v[i] != 1)
                        continue;
                    if (pass == 0)
                    {
                        lo = n == 0 ? x[i] : std::min(lo, x[i]);
                        hi = n == 0 ? x[i] : std::max(hi, x[i]);
                        n += 1, sum += x[i], sumSq += x[i] * x[i];
                    }
                    else
                    {
                        int64_t k = width > 0 ? int64_t((x[i] - lo) / width) : 0;
                        counts[size_t(std::clamp<int64_t>(k, 0, binCount - 1))] += 1;
                    }
                }
                H().Free(d);
                H().Free(v);
            }
    }
    auto* st = new BandStatistics{};
    st->cellCount = double(columns) * double(rows);
    st->validCount = n;
    st->sum = sum;
    if (n > 0)
    {
        st->minimum = lo;
        st->maximum = hi;
        st->mean = sum / n;
        st->variance = std::max(0.0, sumSq / n - st->mean * st->mean);
        st->standardDeviation = std::sqrt(st->variance);
    }
    else
    {
        st->minimum = st->maximum = st->mean = st->variance = st->standardDeviation = -9999;
    }
    st->median = -9999;
    if (binCount && n > 0)
    {
        st->binCount = uint32_t(binCount);
        st->bins = new StatisticsBin[size_t(binCount)];
        double width = (hi - lo) / binCount, seen = 0;
        for (int32_t k = 0; k < binCount; ++k)
        {
            StatisticsBin& b = st->bins[k];
            b.lowerEdge = b.lowerValue = lo + k * width;
            b.upperEdge = b.value = k + 1 == binCount ? hi : lo + (k + 1) * width;
            b.count = counts[size_t(k)];
            seen += b.count;
            b.cumulativeFraction = seen / n;
            if (st->median == -9999 && b.cumulativeFraction >= 0.5)
                st->median = b.value;
        }
    }
    {
        std::lock_guard<std::mutex> lock(StatisticsMutex());
        StatisticsRecords().insert(st);
    }
    *out = st;
    return 0;
}

} // namespace KXHost::Ops
