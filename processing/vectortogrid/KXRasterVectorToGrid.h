// Vector to grid: burns the region features of a TAB table into a new single-field, single-band
// raster covering the table's extent (in its own coordinate system or a given one). A cell is
// covered when a region contains its centre; its value is the burn value, an aggregate of the
// covering features' values, or the class of the first one's value (with a class table).
//
// The output is made in batches of tiles within a cell budget: the features meeting a batch's
// window are read once for the batch, and its tiles go through the block loop, each tile's
// centres tested by a point-in-polygon engine of the worker's own against the rings that reach
// the tile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"
#include "processing/vectortogrid/VectorFeatureReader.h"
#include "processing/vectortogrid/VectorToGridCellRules.h"

class CKXRasterVectorToGrid : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterVectorToGrid(const char16_t* inputTab, const char16_t* output, const char16_t* driver,
                          bool classifiedOutput, const char16_t* outputCoordSys, int32_t bandUnit,
                          double cellSizeX, double cellSizeY, int32_t outputMode, double burnValue,
                          int32_t valueColumn, int32_t aggregationMethod, bool nullOutside,
                          double backgroundValue, std::shared_ptr<IRasterOpsFactory> factory,
                          const RasterOutputOptions& options, int32_t trackerId);
    unsigned Run() override;

    // Cells a batch may span at most.
    static constexpr uint64_t kBatchCellLimit = 32000000;
    // The batch budget in cells: the limit, lowered by the available memory and by the
    // "VectorToGridBatchCells" raster setting.
    static uint64_t BatchCellBudget();

    // A run of consecutive tiles (row by row from the south-west) whose features are read at once:
    // whole rows of tiles when the budget holds a row, else part of one row.
    struct CBatch
    {
        int64_t firstTileColumn = 0, firstTileRow = 0;
        int64_t tileColumns = 0, tileRows = 0;
    };
    static std::vector<CBatch> PlanBatches(int64_t tileColumns, int64_t tileRows, uint64_t tilesPerBatch);

private:
    void Describe(const std::u16string& clause, double minX, double minY, int64_t columns, int64_t rows);
    void WriteClassTable();
    void Rasterise(VORT::User::CProcessTracker* tracker, VORT::Algorithm::CCS_Transform* forward,
                   VORT::Algorithm::CCS_Transform* inverse);

    bool classifiedOutput;
    const char16_t* outputCoordSys;
    int32_t bandUnit;
    double cellSizeX, cellSizeY;
    int32_t outputMode;
    double burnValue;
    int32_t valueColumn;
    int32_t aggregationMethod;
    bool nullOutside;
    double backgroundValue;

    bool gridDriver = false;
    // A continuous output of an integer column, or of reals single precision does not hold: Float64,
    // which holds them all.
    bool doubleOutput = false;
    VectorToGrid::CWindow tableWindow; // the table's extent in its own system
    VectorToGrid::CClassList classes;
    uint64_t featuresRead = 0;
};
