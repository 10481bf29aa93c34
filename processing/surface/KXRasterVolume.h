// Volume between a surface and a horizontal plane, or between two surfaces. The sums come from
// one reduction scan of the block loop over the surface (and the second surface, read onto the
// surface's grid); when the caller names an output raster, the per-cell volumes are written by
// the raster calculator from an expression that holds the same per-cell rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/RasterTasks.h"

// The caller's description of the surface.
struct VolumeInput
{
    char16_t surfacePath[256];
    int32_t fieldIndex;
    int32_t bandIndex;
    int32_t reserved; // not read
};

namespace VolumeModes
{
enum VolumeMode : int32_t
{
    PlaneMode = 0,
    SurfacesMode = 1,
};
}
using VolumeModes::VolumeMode;

// The caller's parameters; the task reads them during the run.
struct VolumeParams
{
    int32_t mode;             // VolumeMode
    int32_t side;             // plane: 0 below, 1 above; surfaces: 0 second higher, 2 both, else first higher
    char16_t secondPath[256]; // surfaces mode only
    int32_t secondFieldIndex; // surfaces mode only
    int32_t secondBandIndex;  // surfaces mode only
    uint8_t reserved[8];      // not read
    double planeHeight;       // plane mode, in the unit of the surface values
    int32_t verticalUnit;     // unit code of the surface values, -1 = not given
    int32_t outputUnit;       // linear unit code of the result, -1 = the raster's horizontal unit
};

// What the run hands back; the sums hold what was added so far also after a failure.
struct VolumeResult
{
    double volume;      // cubed result units
    uint64_t cellCount; // cells that contributed
    int32_t unitCode;   // linear unit of the result
};

using VolumeOutput = VolumeOutputRecord;

// Result codes of the volume (with the shared ones of vort/system/ResultCodes.h).
namespace VolumeResultCodes
{
constexpr uint32_t HorizontalUnitsDiffer = 40020;
constexpr uint32_t SecondUnitDiffers = 40021;
constexpr uint32_t ResultUnitNotLinear = 40022;
} // namespace VolumeResultCodes

// A unit code is linear when it is 0 to 9 or 30 to 32.
bool IsLinearUnitCode(int32_t code);

// How one cell's volume is formed: the factors that turn a height difference into a volume in
// cubed result units. On a longitude/latitude raster measured in a linear unit the cell area
// depends on the row's latitude; elsewhere it is one constant.
struct VolumeCellRule
{
    int32_t mode = 0, side = 0;
    double planeHeight = 0;
    double verticalFactor = 1.0;
    double cellArea = 0; // squared result units (constant area)
    // Area by latitude: the area of a cell between latitudes y0 and y1 (degrees) is
    // areaScale * (G(y1) - G(y0)), G the ellipsoid's zone function of eccentricity e.
    bool areaByLatitude = false;
    double areaScale = 0, eccentricity = 0;
    double originY = 0, cellSizeY = 0; // the field's south edge and row height, in degrees
    double rowDegreesPerUnit = 1;      // degrees per unit of the raster's coordinates

    // The area of the cells of row `row` (0 = southern row).
    double RowArea(int64_t row) const;
    // The expression of the per-cell volume for the calculator (inputs Input_1 and Input_2),
    // numbers as named constants; empty for a mode or side that names no rule.
    std::u16string Expression(int32_t band, int32_t secondBand, std::vector<std::u16string>& constantNames,
                              std::vector<double>& constantValues) const;
};

class CRasterVolume : public CRasterSingleIOProcessingTask
{
public:
    CRasterVolume(const VolumeInput* input, const VolumeParams* params, VolumeResult* result,
                  const VolumeOutput* output, std::shared_ptr<IRasterOpsFactory> factory, int32_t trackerId);
    ~CRasterVolume() override;
    unsigned Run() override;
    // The surface and, between two surfaces, the second: the one a 20117 names is among them.
    std::vector<const char16_t*> InputFiles() const override;

    // The rule the run settled on (after Run).
    const VolumeCellRule& CellRule() const { return rule; }

private:
    void IsValidLocalParameters();
    uint32_t RunAlgo(VORT::User::CProcessTracker* tracker);
    void ComputeConversionFactor(const RasterInfo& info, const FieldInfo& field);
    void ValidateSecondaryRaster();
    void Scan(VORT::User::CProcessTracker* tracker, const FieldInfo& field);

    VolumeInput input;
    const VolumeParams* params;
    VolumeResult* result;
    int32_t horizontalUnit = -1;
    int32_t verticalUnit = -1;
    double cellArea = 0;
    double horizontalFactor = 1.0;
    double verticalFactor = 1.0;
    VolumeCellRule rule;
    std::u16string secondPath;
    // The second surface, opened once: the sums and the per-cell raster read the same file even
    // when the path is given another file during the run.
    HostHandles::CRasterHandle secondRaster;
    bool unterminatedSurface = false; // the surface path has no terminating zero
};
