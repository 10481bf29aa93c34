#include "processing/viewshed/KXRasterLineOfSight.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Units.h"
#include "host/framework/Geometry.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/surface/KXRasterVolume.h"
#include "processing/tables/AnalysisGeometry.h"
#include "processing/tables/TableSession.h"
#include "processing/tables/VectorIO.h"
#include "processing/viewshed/ViewshedCore.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace
{
constexpr int32_t kVisibleColour = 0x00FF00, kHiddenColour = 0x0000FF; // red in the low byte

double Factor(int32_t code)
{
    return UnitInfo::GetFactor(code);
}

std::u16string UnitName(int32_t code)
{
    UnitInfo unit;
    if (!unit.FromCode(code))
        return std::u16string();
    std::u16string name;
    for (const char c : unit.GetName())
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += static_cast<char16_t>(static_cast<unsigned char>(c));
    return name;
}
} // namespace

CRasterLineOfSight::CRasterLineOfSight(const LineOfSightInput* in, const char16_t* outputTable,
                                       const LineOfSightParameters* p, LineOfSightResult* r, int32_t tracker,
                                       std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(nullptr, outputTable, u"LineOfSight", tracker, std::move(fac)), input(in),
      params(p), result(r)
{
    // The path is read only up to its buffer's end, also when the caller left no terminating zero.
    if (in)
        surfacePath.assign(in->surfacePath, std::find(in->surfacePath, in->surfacePath + 256, u'\0'));
    inputPath = surfacePath.c_str();
    validation = TaskValidation{.outputRequired = false, .driver = false, .outputKind = OutputKind::Table};
}

CRasterLineOfSight::~CRasterLineOfSight()
{
    ReleaseSamples();
}

void CRasterLineOfSight::ReleaseSamples()
{
    if (samples && ownsSamples && api)
        api->FreeBuffer(samples);
    samples = nullptr;
}

unsigned CRasterLineOfSight::Run()
{
    if (!input || !params)
        return RESULT_NULL_ARGUMENT;
    if (!result)
        result = &ownResult;
    const bool writeTable = outputPath && *outputPath;
    return RunProtected(
        "KXRasterLineOfSight",
        writeTable ? std::vector<double>{0.05, 0.5, 0.45} : std::vector<double>{0.15, 0.85},
        [&](VORT::User::CProcessTracker* tracker)
        {
            const int32_t du = params->distanceUnit;
            if (du != -1 && !IsLinearUnitCode(du))
                VORT_THROW(RESULT_UNIT_NOT_LINEAR);
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40520, surfacePath));
                KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
                RunFrame::CompletePhase(tracker);
            }
            const std::u16string name = RasterGetProgressMsg(40995);
            {
                ProcessStepScope scope(tracker,
                                       VORT::StringUtils::FormatW(RasterGetProgressMsg(40992), name));
                RasterInfo* raster = nullptr;
                FieldInfo* field = nullptr;
                // Answers the band count; its failures are thrown.
                ProcessingUtils::GetRasterFieldInfo(api, inputRasterId, &inputInfoId, &raster, &field,
                                                    input->fieldIndex, input->bandIndex, trackerId);
                if (field->fieldType != RasterFieldContinuous)
                    VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);
                prjText = ProcessingUtils::GetCoordSysPrjText(*raster);
                // Units: metres on longitude/latitude rasters (distances on the ellipsoid), else the
                // raster's own unit; a raster without a coordinate system has no unit to work in.
                std::string clause;
                CoordSysDef def;
                size_t n = 0;
                while (n < kRasterTextLength && raster->coordSysClause[n])
                    ++n;
                if (n == 0 ||
                    !NarrowCoordSysClause(std::u16string_view(raster->coordSysClause, n), 4096, clause) ||
                    !def.Parse(clause, std::string()))
                    VORT_THROW(LineOfSightResultCodes::NoUnit);
                geographic = def.projection.info.code == 1;
                unitCode = geographic ? 7 : def.units.code;
                unitFactor = geographic ? 1.0 : Factor(unitCode);
                lengthUnit = geographic ? 7 : AnalysisUtils::ConvertProjectionUnitCode(unitCode);
                if (lengthUnit < 0)
                    VORT_THROW(LineOfSightResultCodes::NoUnit);
                int64_t columns = 0, rows = 0;
                KX_CHECK(api->GetRasterSize(inputRasterId, input->fieldIndex, 0, &columns, &rows));
                BuildProfile(*raster, *field, columns, rows);
                GetCellValues(*field, columns, rows);
                if (samples[0].status != SampleStatuses::Valid)
                    VORT_THROW(LineOfSightResultCodes::ObserverNotOnSurface);
                if (samples[sampleCount - 1].status != SampleStatuses::Valid)
                    VORT_THROW(LineOfSightResultCodes::TargetNotOnSurface);
                Walk(tracker);
                RunFrame::PostInformation(tracker,
                                          VORT::StringUtils::FormatW(RasterGetProgressMsg(40993), name));
                RunFrame::CompletePhase(tracker);
            }
            if (writeTable)
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
                CreateTable();
                RunFrame::CompletePhaseAfterCommit(tracker); // the table stands: the run reports it
            }
            // The samples go to the caller only when the run succeeds.
            if (result->samplesOut)
            {
                *result->samplesOut = samples;
                ownsSamples = false;
            }
            RunFrame::PostInformation(tracker, VORT::StringUtils::FormatW(RasterGetProgressMsg(40994), name));
            return 0u;
        });
}

void CRasterLineOfSight::BuildProfile(const RasterInfo& raster, const FieldInfo& field, int64_t columns,
                                      int64_t rows)
{
    const double ox = ProcessingUtils::RationalToDouble(field.originX);
    const double oy = ProcessingUtils::RationalToDouble(field.originY);
    const double cx = ProcessingUtils::RationalToDouble(field.cellSizeX);
    const double cy = ProcessingUtils::RationalToDouble(field.cellSizeY);
    if (!(cx > 0) || !(cy > 0))
        VORT_THROW(RESULT_INVALID_CELL_SIZE);
    const double x0 = params->observerX, y0 = params->observerY, x1 = params->targetX, y1 = params->targetY;
    // A line without length has no slope to walk; said as it is, not as a system without units.
    if (x0 == x1 && y0 == y1)
        throw VORT::System::CVORTException(1032, RESULT_INVALID_ARGUMENT,
                                           u"The target lies on the observer: the sight line has no length.",
                                           VORT_ERROR_LOCATION());

    // The sight line as the framework's polyline, measured and walked the way the framework
    // measures lines: planar in the raster's unit, or geodesic in metres on longitude/latitude.
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> system(AnalysisUtils::CreateRasterCoordSys(raster),
                                                                Tarno::CSYS::Destroy);
    if (!system)
        system.reset(Tarno::InitCSYSAsDefaultLL());
    std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> line(
        Tarno::GeoObject::Create(Tarno::GeoObject::Polyline), Tarno::GeoObject::Destroy);
    const Tarno::LongPoint ends[2] = {{x0, y0}, {x1, y1}};
    if (!line || !line->InsertPoints(0, 0, ends, 2, true, nullptr, 0))
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    const bool cartesian = !geographic;
    const double length = line->GetLength(system.get(), lengthUnit, cartesian);
    if (!std::isfinite(length))
        VORT_THROW(LineOfSightResultCodes::NoUnit);
    const auto pointsAt = [&](const std::vector<double>& distances)
    {
        std::vector<Tarno::LongPoint> points(distances.size());
        // No distance asks for no point (a target next to the observer has no sample between):
        // the framework's answer to an empty request is no failure of the system's units.
        if (!distances.empty() &&
            !line->GetPointsAtDistances(0, system.get(), distances.data(), static_cast<int>(distances.size()),
                                        lengthUnit, cartesian, points.data()))
            VORT_THROW(LineOfSightResultCodes::NoUnit);
        return points;
    };
    // The smaller cell side, in the unit of the distances.
    minCellSize = geographic ? std::min(cx * std::cos(y0 * std::numbers::pi / 180), cy) * std::numbers::pi /
                                   180 * Viewshed::kEarthRadius
                             : std::min(cx, cy);

    // Where the line crosses lines of the grid. The line is straight in the raster's coordinates
    // on a projected raster: its crossings of the lines origin + (k + offset) x cell, k from 0 to
    // last, are exact fractions f of its length, handed to at(f, k).
    const auto straight =
        [&](double a, double b, double origin, double cell, double offset, int64_t last, const auto& at)
    {
        if (a == b)
            return;
        const double ca = (a - origin) / cell - offset, cb = (b - origin) / cell - offset;
        const double lo = std::max(0.0, std::ceil(std::min(ca, cb)));
        const double hi = std::min(static_cast<double>(last), std::floor(std::max(ca, cb)));
        for (double k = lo; k <= hi; ++k)
        {
            const double f = (k - ca) / (cb - ca);
            if (f > 0 && f < 1)
                at(f, k);
        }
    };
    // A geodesic bends in longitude and latitude: the line is probed every twentieth of a cell,
    // and each change of key(point) between two probes is narrowed down by halving; at(distance,
    // key before, key after) is given each.
    std::vector<double> probe;
    std::vector<Tarno::LongPoint> probed;
    if (geographic)
    {
        const double step = 0.05 * minCellSize;
        const double probes = std::ceil(length / step);
        if (probes > 1e8)
            VORT_THROW(RESULT_OUT_OF_MEMORY);
        for (double j = 0; j <= probes; ++j)
            probe.push_back(std::min(j * step, length));
        probed = pointsAt(probe);
    }
    const auto changes = [&](const auto& key, const auto& at)
    {
        using Key = decltype(key(probed[0]));
        std::vector<double> low, high;
        std::vector<Key> from, to;
        for (size_t j = 1; j < probe.size(); ++j)
            if (key(probed[j]) != key(probed[j - 1]))
            {
                low.push_back(probe[j - 1]);
                high.push_back(probe[j]);
                from.push_back(key(probed[j - 1]));
                to.push_back(key(probed[j]));
            }
        for (int round = 0; round < 24 && !low.empty(); ++round)
        {
            std::vector<double> middle(low.size());
            for (size_t k = 0; k < low.size(); ++k)
                middle[k] = (low[k] + high[k]) / 2;
            const std::vector<Tarno::LongPoint> mid = pointsAt(middle);
            for (size_t k = 0; k < low.size(); ++k)
                (key(mid[k]) == from[k] ? low[k] : high[k]) = middle[k];
        }
        for (size_t k = 0; k < low.size(); ++k)
            at((low[k] + high[k]) / 2, from[k], to[k]);
    };

    // The distances of the samples between the two ends.
    std::vector<double> between;
    const uint32_t wanted = params->sampleCount;
    if (wanted >= 2 && minCellSize <= length / (wanted - 1))
    {
        for (uint32_t i = 1; i + 1 < wanted; ++i)
            between.push_back(static_cast<double>(i) * length / (wanted - 1));
    }
    else
    {
        // One sample in the middle of every cell the line crosses completely: between each two
        // successive crossings of a column or row boundary.
        std::vector<double> edges;
        if (!geographic)
        {
            const auto add = [&](double f, double) { edges.push_back(f * length); };
            straight(x0, x1, ox, cx, 0.0, columns, add);
            straight(y0, y1, oy, cy, 0.0, rows, add);
            std::sort(edges.begin(), edges.end());
        }
        else
        {
            using Cell = std::pair<int64_t, int64_t>;
            changes(
                [&](const Tarno::LongPoint& p)
                {
                    return Cell{static_cast<int64_t>(std::floor((p.x - ox) / cx)),
                                static_cast<int64_t>(std::floor((p.y - oy) / cy))};
                },
                [&](double distance, const Cell&, const Cell&) { edges.push_back(distance); });
        }
        for (size_t k = 0; k + 1 < edges.size(); ++k)
            if (edges[k + 1] - edges[k] > 1e-12 * std::max(1.0, length))
                between.push_back((edges[k] + edges[k + 1]) / 2);
    }
    const std::vector<Tarno::LongPoint> placed = pointsAt(between);

    // Where the line crosses the centre lines of the columns and rows: the ground of the walk.
    originX = ox;
    originY = oy;
    cellX = cx;
    cellY = cy;
    crossings.clear();
    const auto crossing = [&](double distance, double x, double y, bool columnLine, double line)
    {
        CCrossing k;
        k.distance = distance;
        k.x = x;
        k.y = y;
        // The position along the centre line, in cells from the centre of the first cell; a point
        // within a millionth of a cell of a centre is that centre.
        const double along = columnLine ? (y - oy) / cy - 0.5 : (x - ox) / cx - 0.5;
        const double below = std::floor(along);
        double share = along - below;
        int64_t first = static_cast<int64_t>(below);
        if (share < 1e-6)
            share = 0;
        else if (share > 1 - 1e-6)
        {
            share = 0;
            ++first;
        }
        const int64_t fixed = static_cast<int64_t>(line);
        for (int j = 0; j < 2; ++j)
        {
            (columnLine ? k.column[j] : k.row[j]) = fixed;
            (columnLine ? k.row[j] : k.column[j]) = first + j;
        }
        k.weight[0] = 1 - share;
        k.weight[1] = share;
        crossings.push_back(k);
    };
    for (const bool columnLines : {true, false})
    {
        if (!geographic)
        {
            const double origin = columnLines ? ox : oy, cell = columnLines ? cx : cy;
            straight(columnLines ? x0 : y0, columnLines ? x1 : y1, origin, cell, 0.5,
                     (columnLines ? columns : rows) - 1,
                     [&](double f, double k)
                     {
                         const double centre = origin + (k + 0.5) * cell;
                         crossing(f * length, columnLines ? centre : x0 + f * (x1 - x0),
                                  columnLines ? y0 + f * (y1 - y0) : centre, columnLines, k);
                     });
            continue;
        }
        std::vector<double> found, line;
        changes(
            [&](const Tarno::LongPoint& p)
            { return columnLines ? std::floor((p.x - ox) / cx - 0.5) : std::floor((p.y - oy) / cy - 0.5); },
            [&](double distance, double from, double to)
            {
                // Going up the lattice the line crossed is the one above the probe before; going
                // down, its own.
                if (distance > 0 && distance < length)
                {
                    found.push_back(distance);
                    line.push_back(to > from ? from + 1 : from);
                }
            });
        const std::vector<Tarno::LongPoint> place = pointsAt(found);
        for (size_t k = 0; k < found.size(); ++k)
            crossing(found[k], place[k].x, place[k].y, columnLines, line[k]);
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const CCrossing& a, const CCrossing& b) { return a.distance < b.distance; });

    sampleCount = static_cast<uint32_t>(between.size() + 2);
    void* buffer = nullptr;
    if (api->AllocateBuffer(&buffer, uint64_t(sampleCount) * sizeof(LineOfSightSample)) != 0 || !buffer)
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    samples = static_cast<LineOfSightSample*>(buffer);
    std::memset(samples, 0, sampleCount * sizeof(LineOfSightSample));
    samples[0].x = x0;
    samples[0].y = y0;
    for (size_t i = 0; i < between.size(); ++i)
    {
        samples[i + 1].x = placed[i].x;
        samples[i + 1].y = placed[i].y;
        samples[i + 1].distance = between[i];
    }
    samples[sampleCount - 1].x = x1;
    samples[sampleCount - 1].y = y1;
    samples[sampleCount - 1].distance = length;
    RunFrame::PostInformation(
        api->GetTracker(trackerId),
        VORT::StringUtils::FormatW(RasterGetProgressMsg(40996), static_cast<int>(sampleCount)));
    result->sampleCount = sampleCount;
}

void CRasterLineOfSight::GetCellValues(const FieldInfo& field, int64_t columns, int64_t rows)
{
    const double ox = ProcessingUtils::RationalToDouble(field.originX);
    const double oy = ProcessingUtils::RationalToDouble(field.originY);
    const double cx = ProcessingUtils::RationalToDouble(field.cellSizeX);
    const double cy = ProcessingUtils::RationalToDouble(field.cellSizeY);
    HostHandles::CCellAccessorHandle reader(api);
    KX_CHECK(
        api->OpenCellReader(inputRasterId, reader.Out(), input->fieldIndex, INT64_MIN, INT64_MAX, 0, false));
    const bool skipUnreadable = api->GetSkipUnreadableCells(inputRasterId);
    // Heights are what the cells mean (cell x scale + offset).
    const std::pair<double, double> transform = ProcessingUtils::BandTransform(
        api, inputRasterId, uint32_t(input->fieldIndex), uint32_t(input->bandIndex));
    const double scale = transform.first, offset = transform.second;
    // A cell's value, NaN outside the raster or without value. A cell that cannot be read is a
    // failed read of the surface, not a cell without value (unless the host is set to pass over
    // unreadable cells).
    const auto cell = [&](int64_t c, int64_t r)
    {
        float value = 0;
        bool valid = false;
        if (c < 0 || r < 0 || c >= columns || r >= rows)
            return std::numeric_limits<double>::quiet_NaN();
        if (!api->ReadCellFloat(reader.Get(), input->bandIndex, c, r, &value, &valid))
        {
            if (!skipUnreadable)
                VORT_THROW(HostResult::ReadFailed);
            return std::numeric_limits<double>::quiet_NaN();
        }
        return valid ? static_cast<double>(value) * scale + offset : std::numeric_limits<double>::quiet_NaN();
    };
    ground.assign(sampleCount, std::numeric_limits<double>::quiet_NaN());
    for (uint32_t i = 0; i < sampleCount; ++i)
    {
        LineOfSightSample& s = samples[i];
        // The ground at the sample's point: the four cell centres around it, weighted by nearness;
        // cells without value leave the weights.
        {
            const double gx = (s.x - ox) / cx - 0.5, gy = (s.y - oy) / cy - 0.5;
            const double fc = std::floor(gx), fr = std::floor(gy);
            if (std::isfinite(fc) && std::isfinite(fr) && std::fabs(fc) < 1e15 && std::fabs(fr) < 1e15)
            {
                const int64_t c = static_cast<int64_t>(fc), r = static_cast<int64_t>(fr);
                const double wx = gx - fc, wy = gy - fr;
                double sum = 0, weights = 0;
                for (int k = 0; k < 4; ++k)
                {
                    const double w = (k & 1 ? wx : 1 - wx) * (k & 2 ? wy : 1 - wy);
                    if (w == 0)
                        continue;
                    const double v = cell(c + (k & 1), r + (k >> 1));
                    if (!std::isnan(v))
                    {
                        sum += w * v;
                        weights += w;
                    }
                }
                if (weights > 0)
                    ground[i] = sum / weights;
            }
        }
        const double fc = std::floor((s.x - ox) / cx), fr = std::floor((s.y - oy) / cy);
        if (!(fc >= 0 && fr >= 0 && fc < static_cast<double>(columns) && fr < static_cast<double>(rows)))
        {
            s.status = SampleStatuses::OutsideRaster;
            continue;
        }
        float value = 0;
        bool valid = false;
        // A cell that cannot be read is a failed read of the surface, not a cell without value
        // (unless the host is set to pass over unreadable cells).
        if (!api->ReadCellFloat(reader.Get(), input->bandIndex, static_cast<int64_t>(fc),
                                static_cast<int64_t>(fr), &value, &valid) &&
            !skipUnreadable)
            VORT_THROW(HostResult::ReadFailed);
        if (valid)
        {
            s.z = static_cast<double>(value) * scale + offset;
            s.status = SampleStatuses::Valid;
        }
        else
            s.status = SampleStatuses::NullCell;
    }
    for (CCrossing& k : crossings)
        for (int j = 0; j < 2; ++j)
            k.z[j] = k.weight[j] > 0 ? cell(k.column[j], k.row[j]) : 0.0;
}

void CRasterLineOfSight::Walk(VORT::User::CProcessTracker* tracker)
{
    const double F = unitFactor;
    const double S = params->surfaceUnit != -1 ? Factor(params->surfaceUnit) : F;
    const double surfaceScale = S == F ? 1.0 : S / F;
    const double heightScale = params->heightUnit != -1 ? Factor(params->heightUnit) / F : 1.0;
    // The ground under the observer and each sample is the interpolated one, so that a plane
    // seen from above it is seen all along; a sample without value keeps its own reading.
    const auto groundAt = [&](uint32_t i) {
        return samples[i].status == SampleStatuses::Valid && !std::isnan(ground[i]) ? ground[i]
                                                                                    : samples[i].z;
    };
    const double a = groundAt(0) * surfaceScale;
    const double ho = params->observerHeight * heightScale, ht = params->targetHeight * heightScale;
    const double earth = params->curvatureMode == 0   ? 0.0
                         : params->curvatureMode == 2 ? 8504182.666666666
                         : params->curvatureMode == 3 ? 4252091.333333333
                                                      : Viewshed::kEarthRadius;
    samples[0].visible = true;
    // The ground that hides is where the line crosses the centre line of a column or of a row: the
    // straight line between the heights of the two cells there (each lowered by the earth's
    // curvature at its own distance), as the viewshed sees it; a crossing that needs a cell without
    // value hides nothing. A sample is seen when its slope from the eye reaches that of every
    // crossing before it. Nothing hides a sample before the first ground that rises in front of it,
    // however far below the eye the sample lies.
    const auto drop = [&](double d)
    { return earth > 0 ? (std::sqrt((d * F) * (d * F) + earth * earth) - earth) / F : 0.0; };
    const auto crossingGround = [&](const CCrossing& k)
    {
        double g = 0;
        for (int j = 0; j < 2; ++j)
        {
            if (k.weight[j] <= 0)
                continue;
            if (std::isnan(k.z[j]))
                return std::numeric_limits<double>::quiet_NaN();
            double v = k.z[j] * surfaceScale;
            if (earth > 0)
            {
                const double x = originX + (static_cast<double>(k.column[j]) + 0.5) * cellX;
                const double y = originY + (static_cast<double>(k.row[j]) + 0.5) * cellY;
                v -= drop(geographic ? Viewshed::EllipsoidDistance(samples[0].x, samples[0].y, x, y)
                                     : std::hypot(x - samples[0].x, y - samples[0].y));
            }
            g += k.weight[j] * v;
        }
        return g;
    };
    double maxSlope = -std::numeric_limits<double>::max();
    size_t next = 0;
    for (uint32_t i = 1; i < sampleCount; ++i)
    {
        LineOfSightSample& s = samples[i];
        const double d = s.distance;
        const double dc = d / minCellSize;
        // A crossing where the sample lies (within rounding) is ground of the sample itself.
        for (; next < crossings.size() && crossings[next].distance < d - 1e-9 * minCellSize; ++next)
        {
            const double g = crossingGround(crossings[next]);
            const double at = crossings[next].distance / minCellSize;
            if (!std::isnan(g) && at > 0)
                maxSlope = std::max(maxSlope, (g - a - ho) / at);
        }
        const double u = groundAt(i) * surfaceScale - drop(d);
        const double w = i + 1 == sampleCount ? u + ht : u;
        if (dc > 0 && (w - ho - a) / dc >= maxSlope)
            s.visible = true;
        else if (dc > 0)
            s.neededHeight = dc * maxSlope + ho + a - u;
        else
            s.visible = true; // at the observer
        if (tracker && !tracker->UpdateProgress(static_cast<double>(i) / sampleCount, true))
            VORT_THROW(RESULT_CANCELLED);
    }
    result->targetVisible = samples[sampleCount - 1].visible;
    const int32_t du = params->distanceUnit;
    if (du != -1)
    {
        const double scale = F / Factor(du);
        if (Factor(du) != F)
            for (uint32_t i = 1; i < sampleCount; ++i)
                samples[i].distance *= scale;
        distanceUnitName = UnitName(du);
    }
    else
        distanceUnitName = UnitName(unitCode);
}

void CRasterLineOfSight::CreateTable()
{
    const std::u16string visibleLabel = RasterGetResourceMsg(1003), hiddenLabel = RasterGetResourceMsg(1004);
    bool nativeX = AnalysisPrefersExtendedTables();
    for (const std::u16string* label : {&visibleLabel, &hiddenLabel})
        for (const char16_t c : *label)
            nativeX = nativeX || c > 191;
    std::vector<VectorIO::ColumnDef> columns = {{u"Obj", 0}, {RasterGetResourceMsg(1012), 1}};
    std::vector<std::unique_ptr<VectorIO::GeoObjectBase>> features;
    std::vector<std::vector<std::unique_ptr<VectorIO::ColumnBase>>> cells;
    if (params->pointOutput != 0)
    {
        std::u16string distanceName = RasterGetResourceMsg(1013);
        if (!distanceUnitName.empty())
            distanceName += u"_" + distanceUnitName;
        columns.push_back({distanceName, 2});
        columns.push_back({RasterGetResourceMsg(1014), 2});
        for (uint32_t i = 0; i < sampleCount; ++i)
        {
            const LineOfSightSample& s = samples[i];
            features.push_back(std::make_unique<VectorIO::PointGeoObject>(
                s.x, s.y, s.visible ? kVisibleColour : kHiddenColour));
            std::vector<std::unique_ptr<VectorIO::ColumnBase>> row;
            row.push_back(std::make_unique<VectorIO::StringColumn>(s.visible ? visibleLabel : hiddenLabel));
            row.push_back(std::make_unique<VectorIO::DoubleTypeColumn>(s.distance));
            row.push_back(std::make_unique<VectorIO::DoubleTypeColumn>(s.neededHeight));
            cells.push_back(std::move(row));
        }
    }
    else
    {
        // Runs of equal visibility: each from the end of the previous run (the observer for the
        // first) to its own last sample.
        double fromX = samples[0].x, fromY = samples[0].y;
        for (uint32_t i = 0; i < sampleCount; ++i)
        {
            const LineOfSightSample& s = samples[i];
            if (i + 1 < sampleCount && samples[i + 1].visible == s.visible)
                continue;
            features.push_back(std::make_unique<VectorIO::LineGeoObject>(
                fromX, fromY, s.x, s.y, s.visible ? kVisibleColour : kHiddenColour));
            std::vector<std::unique_ptr<VectorIO::ColumnBase>> row;
            row.push_back(std::make_unique<VectorIO::StringColumn>(s.visible ? visibleLabel : hiddenLabel));
            cells.push_back(std::move(row));
            fromX = s.x;
            fromY = s.y;
        }
    }
    std::vector<VectorIO::GeoObjectBase*> featurePointers;
    std::vector<std::vector<VectorIO::ColumnBase*>> cellPointers;
    for (auto& f : features)
        featurePointers.push_back(f.get());
    for (auto& row : cells)
    {
        cellPointers.emplace_back();
        for (auto& c : row)
            cellPointers.back().push_back(c.get());
    }
    // A table that could not be written is left to the table framework, which never leaves a
    // half-written table in place; removing the files at the path could take the caller's own.
    if (!VectorIO::WriteTabTable(outputPath, columns, featurePointers, cellPointers, prjText, nativeX))
        VORT_THROW(RESULT_TABLE_NOT_WRITTEN);
}
