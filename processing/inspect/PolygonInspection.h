// Polygon inspection: for every region of a TAB table and every raster, the statistics of the
// cells of one raster field whose centres lie under the region (a cell under several regions
// counts for each), written with the table's own columns into a new statistics table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processing/inspect/RegionStatistics.h"
#include "processing/run/RasterTasks.h"
#include "processing/tables/AnalysisTables.h"

// Which statistics are asked for: fifteen flag bytes in the order of FeatureStatistics (Min,
// Max, Mean, Median, Mode, Range, StdDev, LowQuart, UpQuart, QuartRange, NodeSum, PctNullCells,
// CoeffVar, NumCells, NumNullCells).
struct PolygonStatisticFlags
{
    bool flags[FeatureStatistics::kValueCount] = {};
};
static_assert(sizeof(PolygonStatisticFlags) == 15, "fifteen flag bytes");

class CRasterPolygonInspection : public CRasterInspectionAnalysisTask
{
public:
    CRasterPolygonInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                             uint32_t fieldIndex, const PolygonStatisticFlags* statistics,
                             const char16_t* outputTable, uint32_t bandIndex, int32_t trackerId,
                             std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterPolygonInspection() override;
    unsigned Run() override;
    // 40005 without any statistic, 30038 for a raster path ending in ".GRC" (any case), else 0.
    uint32_t ValidateInputs() const;

    // The exact-path limit of later runs in this process (tests only); 0 restores the default.
    static void SetExactLimitForTesting(uint64_t limit);
    // The side of the blocks the cells are gathered in (tests only); 0 restores the default.
    static void SetBlockSideForTesting(uint32_t side);

private:
    // The statistics of every region over one raster; failures are thrown.
    void ComputeGridPolygonStats(VORT::User::CProcessTracker* tracker, const char16_t* rasterPath,
                                 const std::vector<AnalysisUtils::PolygonVertices>& rings,
                                 const std::u16string& tableClause,
                                 const std::vector<AnalysisUtils::DoubleRect>& boxes,
                                 std::vector<FeatureStatistics>& records);

    PolygonStatisticFlags selection;
    bool selectionGiven = false;
};
