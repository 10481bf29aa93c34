// The viewshed: the cells of a surface raster that one observer, or every observer of a TAB
// table, can see within its radius (and sector), written as a classified or numeric raster of
// one field and one band, optionally counted per observer and smoothed. The surface over the
// observers' reach and the states of the output's cells are held in memory; the visibility
// itself is ViewshedCore's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/RasterTasks.h"

// The settings of a viewshed run, passed by both product slots.
struct ViewshedOutputRecord
{
    bool parameterUnitsGiven = false; // radius and heights are in parameterUnitCode
    int32_t parameterUnitCode = -1;
    bool surfaceUnitsGiven = false; // surface values are in surfaceUnitCode
    int32_t surfaceUnitCode = -1;
    double targetHeight = 0;   // above the surface of a cell
    int32_t curvatureMode = 0; // 0 none; 1 earth radius; 2 four thirds of it; 3 two thirds
    bool classifiedOutput = false;
    bool nullWhereUnreached = false;
    bool clipToObservers = false;
    bool smoothing = false;
    int32_t smoothingWindow = 3; // odd, at least 3 (checked only with smoothing)
    int32_t smoothingMode = 0;   // 0 weighted share, 1 two classes, 2 three classes
};
using ViewshedSettings = ViewshedOutputRecord;

// One observer given by value, in the surface raster's coordinates.
struct ViewshedObserverRecord
{
    double x = 0, y = 0;
    double radius = 0;
    double observerHeight = 0;
    bool sectorOnly = false;
    double azimuth = 0;     // degrees clockwise from +y, centre of the sector
    double sectorWidth = 0; // degrees, full opening
};
using ViewshedObserver = ViewshedObserverRecord;

// A parameter of the table's observers: one constant, or each row's value in a column (index
// among the table's non-geometry columns).
struct ViewshedObserverParameter
{
    bool isConstant = true;
    double constant = 0;
    int32_t column = -1;
};

// The observers of the point objects of a TAB table.
struct ViewshedObserverTableRecord
{
    const char16_t* tablePath = nullptr;
    bool countObservers = false;
    bool sectorOnly = false;
    ViewshedObserverParameter azimuth, sectorWidth, radius, observerHeight;
};
using ViewshedObserverTable = ViewshedObserverTableRecord;

// Result codes of the viewshed.
namespace ViewshedResultCodes
{
constexpr uint32_t ObserverNotOnSurface = 30044;
constexpr uint32_t InvalidRadius = 30065;
constexpr uint32_t InvalidObserverHeight = 30066;
constexpr uint32_t InvalidSector = 30067;
constexpr uint32_t InvalidSmoothingWindow = 30068;
constexpr uint32_t InvalidSmoothingMode = 30069;
constexpr uint32_t InvalidCurvatureMode = 30070;
constexpr uint32_t TableDataNotRead = 20103;
constexpr uint32_t NoObserverPoints = 40013;
} // namespace ViewshedResultCodes

// The observers handed to the run, one entry per observer, as given (angles in radians: the
// azimuth as a mathematical angle counter-clockwise from +x).
struct ViewshedObservers
{
    std::vector<double> x, y, radius, observerHeight, azimuth, sectorWidth;
    size_t Count() const { return x.size(); }
};

// The observer table as read: the points and, per point, the values of its non-geometry
// columns in column order (numbers; 0 for a column that holds no number).
struct ObserverTableRows
{
    std::vector<double> x, y;
    std::vector<std::vector<double>> rows;
    std::u16string coordSysClause;
};

// Reads the point rows of the table: 0, or why it could not: 20117 no such file, 20101 the table
// engine did not start, 20121 the table does not open, 20103 its rows could not be read.
uint32_t ReadObserverTable(const char16_t* tablePath, ObserverTableRows& table);

uint32_t RunViewshedForObserver(const char16_t* inputPath, const char16_t* outputPath,
                                const char16_t* driverName, const ViewshedSettings& settings,
                                const ViewshedObserver& observer, double* visiblePercent,
                                std::shared_ptr<IRasterOpsFactory> factory,
                                const RasterOutputOptions& options, int32_t trackerId);
uint32_t RunViewshedForObserverTable(const char16_t* inputPath, const char16_t* outputPath,
                                     const char16_t* driverName, const ViewshedSettings& settings,
                                     const ViewshedObserverTable& table, double* visiblePercent,
                                     std::shared_ptr<IRasterOpsFactory> factory,
                                     const RasterOutputOptions& options, int32_t trackerId);

// The run itself: opens the surface, describes and creates the output, computes the
// visibility and closes the output. A null table clause means the observers are in the
// raster's coordinates.
class CRasterViewshed : public CRasterSingleIOProcessingTask
{
public:
    CRasterViewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                    const ViewshedSettings& settings, const char16_t* tableClause,
                    ViewshedObservers observers, bool countObservers, bool sectorOnly, double* visiblePercent,
                    std::shared_ptr<IRasterOpsFactory> factory, const RasterOutputOptions& options,
                    int32_t trackerId, const char16_t* tablePath = nullptr);
    unsigned Run() override;

private:
    uint32_t Body(VORT::User::CProcessTracker* tracker);

    ViewshedSettings settings;
    const char16_t* tableClause;
    const char16_t* tablePath;
    ViewshedObservers observers;
    bool countObservers;
    bool sectorOnly;
    double* visiblePercent;
};
