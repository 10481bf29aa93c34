#include "processing/surface/KXRasterVolume.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Units.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using namespace VolumeResultCodes;

namespace
{
const char* const kVolumeSource = "KXRasterVolume";

// Metres per unit of a linear unit.
double MetresPerUnit(int32_t code)
{
    return UnitInfo::GetFactor(code);
}

// Degrees per unit of an angular unit, 0 for any other unit.
double DegreesPerUnit(int32_t code)
{
    UnitInfo unit;
    if (!unit.FromCode(code) || unit.category != 3)
        return 0;
    return static_cast<double>(unit.subUnitCount) / 3600000.0;
}

std::u16string Text(const char16_t* s, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && s[n])
        ++n;
    return std::u16string(s, n);
}

// The zone function of an ellipsoid of eccentricity e at latitude phi (radians): the area
// between the equator and phi over dLambda radians of longitude is dLambda * b^2 / 2 * G(phi).
double ZoneFunction(double phi, double e)
{
    const double s = std::sin(phi);
    if (e == 0)
        return 2 * s;
    const double es = e * s;
    return s / (1 - es * es) + std::log((1 + es) / (1 - es)) / (2 * e);
}

// The same function as calculator text over the latitude text `phi` (radians).
std::u16string ZoneFunctionText(const std::u16string& phi, bool sphere)
{
    const std::u16string s = u"sin(" + phi + u")";
    if (sphere)
        return u"(2*" + s + u")";
    return u"(" + s + u"/(1-VOL_E*VOL_E*" + s + u"*" + s + u")+ln((1+VOL_E*" + s + u")/(1-VOL_E*" + s +
           u"))/(2*VOL_E))";
}

} // namespace

bool IsLinearUnitCode(int32_t code)
{
    return (code >= 0 && code <= 9) || (code >= 30 && code <= 32);
}

double VolumeCellRule::RowArea(int64_t row) const
{
    if (!areaByLatitude)
        return cellArea;
    constexpr double kRadians = std::numbers::pi / 180.0;
    const double south = (originY + static_cast<double>(row) * cellSizeY) * kRadians;
    const double north = south + cellSizeY * kRadians;
    return areaScale * (ZoneFunction(north, eccentricity) - ZoneFunction(south, eccentricity));
}

std::u16string VolumeCellRule::Expression(int32_t band, int32_t secondBand,
                                          std::vector<std::u16string>& names,
                                          std::vector<double>& values) const
{
    using VORT::StringUtils::FormatW;
    names = {u"VOL_H", u"VOL_V"};
    values = {planeHeight, verticalFactor};
    std::u16string area;
    if (areaByLatitude)
    {
        // gety() is the latitude of the cell's centre in the raster's unit; VOL_D turns that
        // unit into radians and VOL_R is half a row in the raster's unit.
        names.insert(names.end(), {u"VOL_S", u"VOL_E", u"VOL_D", u"VOL_R"});
        constexpr double kRadians = std::numbers::pi / 180.0;
        const double unitDegrees = rowDegreesPerUnit;
        values.insert(values.end(),
                      {areaScale, eccentricity, unitDegrees * kRadians, cellSizeY / unitDegrees / 2});
        const bool sphere = eccentricity == 0;
        area = u"VOL_S*(" + ZoneFunctionText(u"(gety()+VOL_R)*VOL_D", sphere) + u"-" +
               ZoneFunctionText(u"(gety()-VOL_R)*VOL_D", sphere) + u")";
    }
    else
    {
        names.push_back(u"VOL_A");
        values.push_back(cellArea);
        area = u"VOL_A";
    }
    const std::u16string a = FormatW(u"Input_1[%d]", band);
    const std::u16string b = FormatW(u"Input_2[%d]", secondBand);
    const std::u16string factors = u" * VOL_V * " + area;
    if (mode == VolumeMode::PlaneMode)
    {
        if (side == 0)
            return u"cond(" + a + u" < VOL_H, abs(VOL_H - " + a + u")" + factors + u", null)";
        if (side == 1)
            return u"cond(" + a + u" > VOL_H, abs(" + a + u" - VOL_H)" + factors + u", null)";
        return std::u16string();
    }
    if (mode == VolumeMode::SurfacesMode)
    {
        if (side == 0)
            return u"cond(" + b + u" > " + a + u", abs(" + b + u" - " + a + u")" + factors + u", null)";
        if (side == 2)
            return u"diff(" + a + u", " + b + u")" + factors;
        return u"cond(" + a + u" > " + b + u", abs(" + a + u" - " + b + u")" + factors + u", null)";
    }
    return std::u16string();
}

CRasterVolume::CRasterVolume(const VolumeInput* in, const VolumeParams* p, VolumeResult* r,
                             const VolumeOutput* output, std::shared_ptr<IRasterOpsFactory> fac,
                             int32_t tracker)
    : CRasterSingleIOProcessingTask(in ? in->surfacePath : nullptr, output ? output->outputPath : nullptr,
                                    output && output->driver ? output->driver : u"", u"RasterVolume", tracker,
                                    std::move(fac), RasterOutputOptions()),
      input(), params(p), result(r)
{
    // The raster of the differences is optional; the volume itself needs no driver.
    validation = {.outputRequired = false, .driver = false};
    if (in)
    {
        input = *in;
        inputPath = input.surfacePath;
        // A path that fills the record without its terminating zero would be read on into the
        // numbers after it: the run refuses it.
        unterminatedSurface = std::find(std::begin(input.surfacePath), std::end(input.surfacePath), u'\0') ==
                              std::end(input.surfacePath);
    }
    else
        inputPath = nullptr;
    if (output)
    {
        options.compression = output->compression;
        options.closeFlags = output->closeFlags;
    }
    if (outputPath && !*outputPath)
        outputPath = nullptr;
    if (result)
    {
        result->volume = 0;
        result->cellCount = 0;
    }
}

CRasterVolume::~CRasterVolume() = default;

std::vector<const char16_t*> CRasterVolume::InputFiles() const
{
    std::vector<const char16_t*> files = CRasterSingleIOProcessingTask::InputFiles();
    if (params && params->mode == VolumeMode::SurfacesMode && !secondPath.empty())
        files.push_back(secondPath.c_str());
    return files;
}

unsigned CRasterVolume::Run()
{
    if (!params || !result)
        return RESULT_NULL_ARGUMENT;
    if (unterminatedSurface)
        return RESULT_INVALID_ARGUMENT;
    secondPath = Text(params->secondPath, 256);
    return RunProtected(
        kVolumeSource, {0.1, 0.9},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            IsValidLocalParameters();
            const std::u16string what = RasterGetProgressMsg(40998);
            std::optional<ProcessStepScope> work; // the second phase: the sums
            try
            {
                {
                    ProcessStepScope scope(tracker);
                    KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                    RunFrame::CompletePhase(tracker);
                }
                work.emplace(tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(40992), what));
                if (const uint32_t code = RunAlgo(tracker))
                    return code; // the calculator has posted its own failure
            }
            catch (const VORT::System::CVORTException& e)
            {
                // A stop ends the run quietly: the caller asked for it, and the result record
                // holds the sums so far.
                if (e.GetCode() == static_cast<int32_t>(RESULT_CANCELLED))
                    return RESULT_CANCELLED;
                throw;
            }
            RunFrame::PostInformation(tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(40993), what));
            // The sums are complete: a stop that arrives now no longer ends the run.
            if (tracker && !tracker->SetProgress(1.0, false))
                tracker->CanContinue();
            work.reset();
            RunFrame::PostInformation(tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(41004),
                                                                          result->volume, result->cellCount));
            RunFrame::PostInformation(tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(40994), what));
            return 0;
        });
}

void CRasterVolume::IsValidLocalParameters()
{
    if (params->mode == VolumeMode::SurfacesMode &&
        (secondPath.empty() || !ProcessingUtils::PathExists(secondPath.c_str())))
        VORT_THROW(RESULT_FILE_NOT_FOUND);
    if (params->outputUnit != -1 && !IsLinearUnitCode(params->outputUnit))
        VORT_THROW(RESULT_UNIT_NOT_LINEAR);
    if (params->verticalUnit != -1 && !IsLinearUnitCode(params->verticalUnit))
        VORT_THROW(RESULT_UNIT_NOT_LINEAR);
    if (input.fieldIndex < 0 || input.bandIndex < 0)
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    if (params->mode == VolumeMode::SurfacesMode &&
        (params->secondFieldIndex < 0 || params->secondBandIndex < 0))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
}

uint32_t CRasterVolume::RunAlgo(VORT::User::CProcessTracker* tracker)
{
    KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &info));
    FieldInfo* field = nullptr;
    KX_CHECK(api->GetFieldInfo(inputInfoId, static_cast<uint32_t>(input.fieldIndex), &field));
    if (field->fieldType != RasterFieldContinuous)
        VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);
    ProcessingUtils::ValidateBand(
        api, inputInfoId, static_cast<uint32_t>(input.fieldIndex),
        static_cast<uint32_t>(input.bandIndex)); // throws for a band outside the field
    // A volume is a real number: heights of complex cells would lose their imaginary parts.
    ProcessingUtils::RefuseComplexBands(api, inputInfoId, static_cast<uint32_t>(input.fieldIndex));
    cellArea = ProcessingUtils::RationalToDouble(field->cellSizeX) *
               ProcessingUtils::RationalToDouble(field->cellSizeY);
    ComputeConversionFactor(*info, *field);

    rule.mode = params->mode;
    rule.side = params->side;
    rule.planeHeight = params->planeHeight;
    rule.verticalFactor = verticalFactor;
    rule.cellArea = cellArea;
    if (params->mode == VolumeMode::PlaneMode)
        RunFrame::PostInformation(
            tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(41000), params->planeHeight));
    else if (params->mode == VolumeMode::SurfacesMode)
    {
        RunFrame::PostInformation(tracker,
                                  VORT::StringUtils::FormatW(RasterGetProgressMsg(40999), secondPath));
        ValidateSecondaryRaster();
    }

    std::vector<std::u16string> names;
    std::vector<double> values;
    const std::u16string expression =
        rule.Expression(input.bandIndex, params->secondBandIndex, names, values);
    if (expression.empty())
        VORT_THROW(RESULT_INVALID_ARGUMENT); // a mode or side that names no volume

    Scan(tracker, *field);
    if (!outputPath)
        return 0;

    // The per-cell volumes, written by the calculator from the same rule.
    const std::u16string alias1 = u"Input_1", alias2 = u"Input_2";
    // The rasters the sums read, not their paths again: a file replaced during the run must not
    // give the per-cell raster other cells than the sums.
    std::vector<CalculatorInput> inputs = {
        {inputPath, alias1.c_str(), static_cast<uint32_t>(input.fieldIndex), inputRasterId}};
    if (params->mode == VolumeMode::SurfacesMode)
        inputs.push_back({secondPath.c_str(), alias2.c_str(), static_cast<uint32_t>(params->secondFieldIndex),
                          secondRaster.Get()});
    std::vector<const char16_t*> constantNames;
    for (const auto& n : names)
        constantNames.push_back(n.c_str());
    const char16_t* expressions[] = {expression.c_str()};
    CalculatorTarget target;
    target.callback = nullptr;
    target.createOutput = true;
    target.gridRasterId = inputRasterId;
    RasterOutputExtent extent;
    // Float32 cells whatever the surface's type: volumes of an integer surface are fractions.
    return CKXRasterCalculate::Run(&target, static_cast<uint32_t>(inputs.size()), inputs.data(), 0,
                                   outputPath, driverName, 1, expressions, u'.', u',',
                                   static_cast<uint32_t>(names.size()), constantNames.data(), values.data(),
                                   false, false, 3, false, true, KXRASDataTypes::Real32, 0, true, false,
                                   factory, &options.compression, &extent, options.closeFlags, trackerId);
}

void CRasterVolume::ComputeConversionFactor(const RasterInfo& info, const FieldInfo& field)
{
    horizontalUnit = ProcessingUtils::GetCoordSysUnits(&info);
    result->unitCode = params->outputUnit != -1 ? params->outputUnit : horizontalUnit;
    horizontalFactor = UnitInfo::GetConversionFactor(horizontalUnit, result->unitCode);
    cellArea = horizontalFactor * cellArea * horizontalFactor;

    verticalUnit = params->verticalUnit;
    BandInfo* band = nullptr;
    KX_CHECK(api->GetBandInfo(inputInfoId, static_cast<uint32_t>(input.fieldIndex),
                              static_cast<uint32_t>(input.bandIndex), &band));
    if (verticalUnit == -1)
        verticalUnit = band->unitCode;
    if (IsLinearUnitCode(horizontalUnit) && verticalUnit == -1)
        verticalUnit = horizontalUnit;
    verticalFactor = verticalUnit == -1 ? 1.0 : UnitInfo::GetConversionFactor(verticalUnit, result->unitCode);
    if (!IsLinearUnitCode(result->unitCode))
        VORT_THROW(ResultUnitNotLinear);

    // Degrees measured in a linear unit: a degree of longitude shrinks towards the poles, so
    // each row takes the area of its own zone of the ellipsoid rather than one equatorial area.
    const double degreesPerUnit = DegreesPerUnit(horizontalUnit);
    if (degreesPerUnit > 0)
    {
        CoordSysDef def;
        std::string clause = VORT::StringUtils::WideToUtf8(Text(info.coordSysClause, kRasterTextLength));
        def.Parse(clause, std::string());
        double a = def.ellipsoid.semiMajorAxis, inverseFlattening = def.ellipsoid.inverseFlattening;
        if (def.ellipsoid.code == -1 || !(a > 0))
        {
            a = 6378137.0; // WGS 84 when the clause names no ellipsoid
            inverseFlattening = 298.257223563;
        }
        const double f = inverseFlattening > 0 ? 1.0 / inverseFlattening : 0.0;
        const double e2 = f * (2 - f);
        const double b2 = a * a * (1 - e2);
        const double metres = MetresPerUnit(result->unitCode);
        const double lambda =
            ProcessingUtils::RationalToDouble(field.cellSizeX) * degreesPerUnit * std::numbers::pi / 180.0;
        rule.areaByLatitude = true;
        rule.eccentricity = std::sqrt(e2);
        rule.areaScale = lambda * b2 / 2 / (metres * metres);
        rule.rowDegreesPerUnit = degreesPerUnit;
        rule.originY = ProcessingUtils::RationalToDouble(field.originY) * degreesPerUnit;
        rule.cellSizeY = ProcessingUtils::RationalToDouble(field.cellSizeY) * degreesPerUnit;
    }
}

void CRasterVolume::ValidateSecondaryRaster()
{
    secondRaster = HostHandles::CRasterHandle(api);
    KX_CHECK(ProcessingUtils::OpenRaster(secondPath.c_str(), api, secondRaster.Out(), trackerId, 1));
    HostHandles::CInfoHandle second(api);
    KX_CHECK(api->CreateRasterInfoFromRaster(secondRaster.Get(), second.Out(), 0));
    RasterInfo* info = nullptr;
    KX_CHECK(api->GetRasterInfo(second.Get(), &info));
    FieldInfo* field = nullptr;
    KX_CHECK(api->GetFieldInfo(second.Get(), static_cast<uint32_t>(params->secondFieldIndex), &field));
    if (field->fieldType != RasterFieldContinuous)
        VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);
    ProcessingUtils::ValidateBand(api, second.Get(), static_cast<uint32_t>(params->secondFieldIndex),
                                  static_cast<uint32_t>(params->secondBandIndex));
    BandInfo* band = nullptr;
    KX_CHECK(api->GetBandInfo(second.Get(), static_cast<uint32_t>(params->secondFieldIndex),
                              static_cast<uint32_t>(params->secondBandIndex), &band));
    const int32_t secondHorizontal = ProcessingUtils::GetCoordSysUnits(info);
    const int32_t secondUnit = band->unitCode;
    second.Reset();
    if (secondHorizontal != horizontalUnit)
        VORT_THROW(HorizontalUnitsDiffer);
    if (params->verticalUnit == -1 && secondUnit != -1 && secondUnit != verticalUnit)
        VORT_THROW(SecondUnitDiffers);
}

namespace
{
struct VolumeSum
{
    double volume = 0;
    uint64_t cells = 0;
    uint64_t common = 0; // cells where both surfaces have a value, contributing or not
};

// The sums of one block, the cells read as T (exact in double for every type read as T).
template <class T>
void ScanBlock(const VolumeCellRule& r, bool twoSurfaces, VolumeSum& s, const BlockLoop::CBlockWork& w)
{
    const BlockLoop::CBlock& first = w.inputs[0];
    const T* a = first.Values<T>();
    const uint8_t* av = first.validity;
    const T* b = twoSurfaces ? w.inputs[1].Values<T>() : nullptr;
    const uint8_t* bv = twoSurfaces ? w.inputs[1].validity : nullptr;
    const double h = r.planeHeight;
    for (int64_t y = 0; y < w.block.height; ++y)
    {
        double rowSum = 0;
        uint64_t rowCells = 0;
        const int64_t base = y * w.block.width;
        for (int64_t x = 0; x < w.block.width; ++x)
        {
            const int64_t c = base + x;
            if (!av[c] || (b && !bv[c]))
                continue;
            ++s.common;
            const double va = a[c];
            double d = 0;
            if (!twoSurfaces)
            {
                if (r.side == 0 ? va < h : va > h)
                    d = std::fabs(va - h);
                else
                    continue;
            }
            else
            {
                const double vb = b[c];
                if (r.side == 0)
                {
                    if (!(vb > va))
                        continue;
                    d = vb - va;
                }
                else if (r.side == 2)
                    d = std::fabs(va - vb);
                else
                {
                    if (!(va > vb))
                        continue;
                    d = va - vb;
                }
            }
            rowSum += d;
            ++rowCells;
        }
        s.volume += rowSum * r.verticalFactor * r.RowArea(w.block.row + y);
        s.cells += rowCells;
    }
}

// Types whose every value a float holds exactly: read them as Float32, half the memory of doubles.
bool FitsFloat(uint32_t type)
{
    return type == KXRASDataTypes::UInt8 || type == KXRASDataTypes::UInt16 || type == KXRASDataTypes::Int8 ||
           type == KXRASDataTypes::Int16 || type == KXRASDataTypes::Real32;
}
} // namespace

void CRasterVolume::Scan(VORT::User::CProcessTracker* tracker, const FieldInfo& field)
{
    BlockLoop::CLoop loop;
    loop.api = api;
    loop.tracker = tracker;
    loop.columns = field.columnCount;
    loop.rows = field.rowCount;
    loop.percentMessage = 40692;
    BlockLoop::CInput surface;
    surface.rasterId = inputRasterId;
    surface.field = static_cast<uint32_t>(input.fieldIndex);
    surface.band = static_cast<uint32_t>(input.bandIndex);
    surface.dataType = KXRASDataTypes::Real64;
    loop.inputs.push_back(surface);

    const bool twoSurfaces = params->mode == VolumeMode::SurfacesMode;
    if (twoSurfaces)
    {
        // Read onto the surface's grid the way the calculator reads it (nearest cell), so that
        // the sums and the per-cell raster agree.
        BlockLoop::CInput in;
        in.rasterId = secondRaster.Get();
        in.field = static_cast<uint32_t>(params->secondFieldIndex);
        in.band = static_cast<uint32_t>(params->secondBandIndex);
        in.dataType = KXRASDataTypes::Real64;
        in.resampling.enabled = true;
        in.resampling.wholeField = false;
        in.resampling.ontoRaster = inputRasterId;
        in.resampling.ontoField = surface.field;
        in.resampling.ontoBand = surface.band;
        in.resampling.method = 0;
        loop.inputs.push_back(in);
    }

    const VolumeCellRule r = rule;
    const bool asFloat = std::all_of(
        loop.inputs.begin(), loop.inputs.end(),
        [&](const BlockLoop::CInput& in)
        {
            uint32_t type = 0;
            return api->GetRasterBandDataType(in.rasterId, in.field, in.band, &type) == 0 && FitsFloat(type);
        });
    for (BlockLoop::CInput& in : loop.inputs)
    {
        in.dataType = asFloat ? KXRASDataTypes::Real32 : KXRASDataTypes::Real64;
        // Volumes of what the cells mean (heights of cell x scale + offset).
        BlockLoop::TakeTransform(in, api);
    }
    const VolumeSum sum = BlockLoop::Reduce<VolumeSum>(
        loop, [] { return VolumeSum(); },
        [&r, twoSurfaces, asFloat](VolumeSum& s, const BlockLoop::CBlockWork& w)
        { asFloat ? ScanBlock<float>(r, twoSurfaces, s, w) : ScanBlock<double>(r, twoSurfaces, s, w); },
        [this](VolumeSum& answer, VolumeSum&& block)
        {
            answer.volume += block.volume;
            answer.cells += block.cells;
            answer.common += block.common;
            // The caller's record holds the sums so far, also when a later block fails.
            result->volume = answer.volume;
            result->cellCount = answer.cells;
        });
    result->volume = sum.volume;
    result->cellCount = sum.cells;
    // Two surfaces that do not overlap (or whose common cells all lack a value) give a volume of
    // 0 that is no measurement: said as a warning, so that it is not taken for a plain answer.
    if (twoSurfaces && sum.common == 0 && tracker)
        tracker->Post(
            520, u"The two surfaces do not overlap: no cell has a value in both, and the volume is 0.", 0);
}
