// Sampling a raster along lines, shared by the line inspection and the cross-sections: the
// raster's coordinate system and distance unit, the field's grid and its cell reads, the clip of
// a line to the raster and the points spaced along it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"
#include "host/rasterops/IRasterOps.h"
#include "processing/tables/AnalysisGeometry.h"
#include "processing/tables/AnalysisTables.h"
#include "vort/user/ProcessTracker.h"

namespace LineSampling
{

using CsysPtr = std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)>;
using GeoObjectPtr = std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)>;

// The system the lines are measured and sampled in, and its distance unit.
struct RasterSystem
{
    CsysPtr csys{nullptr, Tarno::CSYS::Destroy};
    AnalysisUtils::RasterDistanceUnit units;
};

// The lines of the table in a stage of their own (message 40570), as the inspections read them:
// 20103 when the table does not read, 40011 when it holds no line; message 40664 with the count.
void ReadTableLines(VORT::User::CProcessTracker* tracker, const char16_t* tablePath,
                    AnalysisUtils::FeatureSet& lines);
// The same stage and messages for a run that takes the lines one at a time afterwards
// (ForEachTableLine): the lines are counted, not kept. Answers the count.
size_t CountTableLines(VORT::User::CProcessTracker* tracker, const char16_t* tablePath);
// The table's lines handed to `each` one at a time as they are read, in table order, with their
// number from 0; `system` gets the table's system. Nothing of a line is kept once `each` returns,
// so memory does not grow with the number of lines. 20103 when the table does not read; what
// `each` throws ends the read and passes on.
void ForEachTableLine(const char16_t* tablePath, AnalysisUtils::FeatureSet& system,
                      const std::function<void(const Tarno::GeoObject& line, size_t index)>& each);

// The raster's own system; a raster without one takes a copy of the lines' system (posting
// message 40663 with the raster's title at `warningKind`), else longitude/latitude. Its unit is
// that of the raster's clause, or of the system taken in its place; 20022 is thrown when the
// units are not a length or an angle.
RasterSystem ResolveRasterSystem(const RasterInfo& info, const Tarno::CSYS* lineSystem,
                                 VORT::User::CProcessTracker* tracker, int32_t warningKind);

// One band of a field and its world rectangle, read cell by cell.
struct RasterGrid
{
    RasterGrid(std::shared_ptr<IRasterOps> api, uint32_t rasterId, uint32_t field, uint32_t band,
               const RasterInfo& info, const FieldInfo& fieldInfo);

    // The point lies in the rectangle, edges included.
    bool Contains(double x, double y) const;
    // The value of the cell under the point: false for a cell without value (NaN included) or a
    // point outside the raster. A point on the right or top edge (within rounding) reads the last
    // column or row. A cell that cannot be read (a damaged file) throws 22003: a sample that was
    // never read is not a cell without value. A band of 64-bit values (`wide`) is read in double,
    // any other in single precision; a 64-bit integer cell is read as it is, and one beyond 2^53 in
    // magnitude (where doubles no longer hold every integer) throws 30090 rather than be moved.
    bool Read(double x, double y, double& value) const;

    std::shared_ptr<IRasterOps> api;
    uint32_t rasterId;
    uint32_t field;
    uint32_t band;
    uint32_t wideInteger = 0; // Int64 or UInt64 for a band of 64-bit integers
    uint32_t readerId = kNoId;
    bool wide = false;
    // The band's transform: Read answers what a cell means, cell x scale + offset.
    double scale = 1, offset = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double cellSizeX = 0, cellSizeY = 0;
};

// The part of the line inside the raster's rectangle when it crosses the rectangle's edge and
// its ends differ; otherwise a copy of the whole line. Null when nothing of it is inside.
GeoObjectPtr ClipToExtent(const Tarno::GeoObject& line, const Tarno::GeoObject& extent,
                          const Tarno::LongPoint& start, const Tarno::LongPoint& end,
                          const Tarno::CSYS* csys);

// How many samples a line of the length takes and how far apart: one per smallest cell size,
// or `maximum` spread evenly when that is fewer. False for a length that is not a number or a
// cell size that is not positive.
bool PlanSamples(double length, double cellSize, uint32_t maximum, uint32_t& count, double& spacing);

// The line's first vertex, the points at 1 .. count - 2 spacings along its parts, and its last
// vertex.
void SamplePoints(const Tarno::GeoObject& line, const Tarno::CSYS* csys, int unit, bool cartesian,
                  uint32_t count, double spacing, std::vector<Tarno::LongPoint>& points);

} // namespace LineSampling
