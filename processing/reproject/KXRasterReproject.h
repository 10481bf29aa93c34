// Reproject: the selected fields and bands of a raster written in another coordinate system on
// a grid of square cells, each destination grid decided from the transformed outline of its
// source field, the cells coming from the host's band resamplers tile by tile; tiles that the
// source does not reach are neither read nor written.
//
// The cell-size suggestion for a reprojection: the cell size that keeps about as many cells
// across the transformed field as the field has in its own system, and 5 % either side of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "processing/reproject/ReprojectFootprint.h"
#include "processing/run/RasterTasks.h"

// The two clauses of a reprojection, as the transforms take them.
struct ReprojectClauses
{
    std::u16string source, target; // wide, as given
    std::string sourceNarrow, targetNarrow;
    bool sourceGiven = false; // the input has no system: the source is the caller's
};

class CKXRasterReproject : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterReproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                       const char16_t* sourceCoordSys, const char16_t* targetCoordSys, double cellSizeX,
                       double cellSizeY, int32_t resamplingMethod, std::shared_ptr<IRasterOpsFactory> factory,
                       const RasterOutputOptions& options, int32_t trackerId);
    unsigned Run() override;

    // Tiles outside the source's footprint stay unwritten; the tests count them.
    uint64_t GetSkippedTileCount() const { return skippedTiles; }

private:
    struct FieldGrid
    {
        uint32_t sourceField = 0;
        ReprojectFootprint::COutline footprint;
        int64_t columns = 0, rows = 0;
        double minX = 0, minY = 0;
    };
    void DescribeDestination(VORT::User::CProcessTracker* tracker, uint32_t fieldCount,
                             const ReprojectClauses& clauses);
    void Algorithm(VORT::User::CProcessTracker* tracker, uint32_t fieldCount);
    uint32_t SourceField(uint32_t field) const;

    const char16_t* sourceCoordSys;
    const char16_t* targetCoordSys;
    double cellSizeX, cellSizeY;
    int32_t resamplingMethod;
    std::vector<SelectedFieldBands> selection;
    std::map<uint32_t, FieldGrid> grids;
    uint64_t skippedTiles = 0;
};

class CKXRasterReprojectSuggestRange : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterReprojectSuggestRange(const char16_t* input, const char16_t* sourceCoordSys,
                                   const char16_t* targetCoordSys, uint32_t fieldIndex,
                                   std::shared_ptr<IRasterOpsFactory> factory, int32_t trackerId);
    // CalcCellSize, then the range around the suggestion.
    unsigned Run() override;
    // The suggested cell size into *cellSize (only on success); 0 or the result code.
    unsigned CalcCellSize(double* cellSize);

    double suggestedCellSize = 0, minimumCellSize = 0, maximumCellSize = 0;

private:
    const char16_t* sourceCoordSys;
    const char16_t* targetCoordSys;
    uint32_t fieldIndex;
};
