// Line inspection: one field and band of every raster sampled at points spaced along each line
// of a TAB table; per line and raster the minimum, maximum, mean and range of the samples and
// the values at the line's start, end and middle, written into a new statistics table.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"
#include "processing/inspect/LineSampling.h"
#include "processing/run/RasterTasks.h"
#include "processing/tables/InspectionResults.h"

class CRasterLineInspection : public CRasterInspectionAnalysisTask
{
public:
    CRasterLineInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                          const char16_t* outputTable, const LineStatisticsSelection* selection,
                          uint32_t fieldIndex, uint32_t bandIndex, uint32_t sampleCount, int32_t trackerId,
                          std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterLineInspection() override;

    unsigned Run() override;

    // The statistics of every line over one raster into `statistics` (one record per line).
    // Failures are posted and answered; the records of the lines not reached keep their starting
    // values.
    uint32_t ComputeGridLineStats(const char16_t* rasterPath, const std::vector<Tarno::GeoObject*>& lines,
                                  const Tarno::CSYS* tableSystem, std::vector<FeatureStatistics>& statistics);

    // What a line's samples add up to. Every value is below the first minimum and above the first
    // maximum, however large.
    struct SampleAccumulator
    {
        double minimum = std::numeric_limits<double>::infinity();
        double maximum = -std::numeric_limits<double>::infinity();
        int64_t nullSamples = 0;
        int64_t samples = 0;
        double sum = 0.0;
    };

private:
    void GetComputeStats(const LineSampling::RasterGrid& grid, const std::vector<Tarno::LongPoint>& points,
                         SampleAccumulator& accumulator);
    std::u16string GetValueText(const LineSampling::RasterGrid& grid, const Tarno::LongPoint& point);

    LineStatisticsSelection selection{};
    bool haveSelection = false;
    uint32_t sampleCount;
    bool geographic = false;
    int16_t distanceUnit = -1;
};
