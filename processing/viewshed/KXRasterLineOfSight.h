// The line of sight between an observer and a target over a surface raster: samples along the
// line, the surface under each, visibility from the observer with the height a hidden sample
// would need, handed back as an array and optionally written as a TAB table of points or of
// lines of equal visibility.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"

// The surface: its path (inline, zero-terminated), field and band.
struct LineOfSightInput
{
    char16_t surfacePath[256];
    uint32_t fieldIndex;
    uint32_t bandIndex;
};

// The caller's parameters; positions in the raster's coordinates, heights above the surface.
struct LineOfSightParameters
{
    double observerX, observerY, observerHeight;
    double targetX, targetY, targetHeight;
    int32_t heightUnit;    // unit of the two heights, -1 = the raster's horizontal unit
    int32_t surfaceUnit;   // unit of the surface values, -1 = the raster's horizontal unit
    int32_t distanceUnit;  // unit of the distances handed back, -1 = the raster's unit
    int32_t curvatureMode; // 0 none, 2 four thirds of the earth radius, 3 two thirds, else the radius
    int32_t pointOutput;   // non-zero: one point per sample; zero: one line per run of visibility
    uint32_t sampleCount;  // wanted samples with both ends; below 2: one per cell crossed
};
using LineOfSightParams = LineOfSightParameters;

namespace SampleStatuses
{
enum SampleStatus : int32_t
{
    Valid = 0,
    NullCell = 1,
    OutsideRaster = 2,
};
}
using SampleStatuses::SampleStatus;

// One sample of the line (48 bytes).
struct LineOfSightSample
{
    double x, y;
    double z;        // the surface as read, 0 without value or outside
    double distance; // from the observer, in the distance unit
    int32_t status;  // SampleStatus
    bool visible;
    double neededHeight; // above the surface, for a hidden sample; 0 otherwise
};
static_assert(sizeof(LineOfSightSample) == 48, "a sample is 48 bytes");

// What the run hands back. With samplesOut given, the caller owns the sample array (host
// memory, freed with IRasterOps::FreeBuffer).
struct LineOfSightResult
{
    uint32_t sampleCount;
    LineOfSightSample** samplesOut;
    bool targetVisible;
};

// Result codes of the line of sight (with the shared ones of vort/system/ResultCodes.h).
namespace LineOfSightResultCodes
{
constexpr uint32_t ObserverNotOnSurface = 40018;
constexpr uint32_t TargetNotOnSurface = 40019;
constexpr uint32_t NoUnit = 20022;
} // namespace LineOfSightResultCodes

class CRasterLineOfSight : public CRasterSingleIOProcessingTask
{
public:
    CRasterLineOfSight(const LineOfSightInput* input, const char16_t* outputTable,
                       const LineOfSightParameters* params, LineOfSightResult* result, int32_t trackerId,
                       std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterLineOfSight() override;
    unsigned Run() override;

private:
    void BuildProfile(const RasterInfo& raster, const FieldInfo& field, int64_t columns, int64_t rows);
    void GetCellValues(const FieldInfo& field, int64_t columns, int64_t rows);
    void Walk(VORT::User::CProcessTracker* tracker);
    void CreateTable();
    void ReleaseSamples();

    std::u16string surfacePath;
    const LineOfSightInput* input;
    const LineOfSightParameters* params;
    LineOfSightResult* result;
    LineOfSightResult ownResult{};
    LineOfSightSample* samples = nullptr;
    uint32_t sampleCount = 0;
    bool ownsSamples = true;
    bool geographic = false;
    double unitFactor = 1.0; // metres per horizontal unit (1 on longitude/latitude rasters)
    double minCellSize = 0;
    int32_t unitCode = -1;
    int32_t lengthUnit = -1; // the framework's unit of the line's length and distances
    std::u16string prjText;
    std::u16string distanceUnitName;
    // The ground under each sample as the walk sees it: the straight lines between the centres of
    // the cells around it (NaN where none of them has a value).
    std::vector<double> ground;
    // Where the line crosses the centre line of a column or of a row, nearest first: the ground
    // there is the straight line between the two cells on either side (the one cell at a centre).
    // Only these raise the horizon, as in the viewshed.
    struct CCrossing
    {
        double distance = 0, x = 0, y = 0;
        int64_t column[2] = {0, 0}, row[2] = {0, 0}; // the cells, input column and row
        double weight[2] = {0, 0};                   // their shares (the second 0 at a centre)
        double z[2] = {0, 0};                        // their values, NaN without value
    };
    std::vector<CCrossing> crossings;
    double originX = 0, originY = 0, cellX = 1, cellY = 1;
};
