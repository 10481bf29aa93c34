/*
 * Samples the lines of a table over one or more rasters and writes the statistics of each line's
 * cell values to an output table. Run checks the arguments, reads the lines once, calls
 * ComputeGridLineStats for each raster in turn and writes one table from the collected results.
 * For each raster the lines are brought into its coordinate system, clipped to its extent and
 * turned into sample points; a second pass reads the cells and fills one FeatureStatistics per
 * line. Failures within a raster come back as result codes, and the first one ends the run before
 * anything is written.
 */
#include "processing/inspect/KXRasterLineInspection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/framework/FrameworkSession.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/inspect/LineSampling.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisGeometry.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableOutputCheck.h"
#include "vort/file/FilePath.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace SU = VORT::StringUtils;
using LineSampling::RasterGrid;

namespace
{

constexpr const char* kLineInspectionSource = "KXRasterLineInspection";

using LineSampling::GeoObjectPtr;

// Takes ownership: the object goes back through Tarno's own Destroy when the pointer lets go. A
// null object gives an empty pointer, which the caller has to test.
GeoObjectPtr Own(Tarno::GeoObject* object)
{
    return GeoObjectPtr(object, Tarno::GeoObject::Destroy);
}

// A line as sampled over one raster.
struct LineSampleRecord
{
    // The start, end and middle are taken from the whole line before clipping, so they can lie
    // outside the raster even when part of the line crosses it.
    Tarno::LongPoint start;
    Tarno::LongPoint end;
    Tarno::LongPoint middle;
    bool middleDefined = true;
    // Length of the part inside the raster's extent, in the distance unit of the raster's system;
    // it stays 0 when clipping leaves nothing.
    double clippedLength = 0.0;
    double spacing = 0.0;
    uint32_t sampleCount = 0;
    // Empty means the line was not sampled, whatever the reason; the reading pass tests this and
    // nothing else.
    std::vector<Tarno::LongPoint> samples;
};

// Posts the text of a failure of one raster, as a run posts its own.
uint32_t PostRasterFailure(VORT::User::CProcessTracker* tracker, uint32_t code, const std::u16string& detail)
{
    // Without a tracker nothing is posted, but the code still reaches the caller.
    if (tracker)
        tracker->Post(1032,
                      detail.empty() ? RasterGetMsg(static_cast<int32_t>(code))
                                     : RasterGetMsg(static_cast<int32_t>(code)) + u" " + detail,
                      0);
    // Handed back unchanged, so that a catch block can post and return in one statement.
    return code;
}

// Throws only when the tracker both refuses the progress and says the work cannot continue. The
// total must be above zero, which holds because the call sits inside the loop over the lines.
void PollLines(VORT::User::CProcessTracker* tracker, size_t done, size_t total)
{
    if (tracker && !tracker->SetProgress(static_cast<double>(done) / static_cast<double>(total), true) &&
        !tracker->CanContinue())
        VORT_THROW(RESULT_CANCELLED);
}

} // namespace

CRasterLineInspection::CRasterLineInspection(const char16_t* inputTable, uint32_t count,
                                             const char16_t* const* rasters, const char16_t* outputTable,
                                             const LineStatisticsSelection* flags, uint32_t field,
                                             uint32_t band, uint32_t samples, int32_t tracker,
                                             std::shared_ptr<IRasterOpsFactory> f)
    : CRasterInspectionAnalysisTask(inputTable, count, rasters, outputTable, u"LineInspection", 0, nullptr,
                                    tracker, std::move(f)),
      sampleCount(samples)
{
    fieldIndex = field;
    bandIndex = band;
    if (flags)
    {
        // The selection is copied, so the caller's structure need not outlive the constructor. A
        // null pointer leaves haveSelection untouched, and Run refuses to work unless it is set.
        selection = *flags;
        haveSelection = true;
    }
}

CRasterLineInspection::~CRasterLineInspection() = default;

unsigned CRasterLineInspection::Run()
{
    return RunProtected(
        kLineInspectionSource, {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40711));
            // Argument refusals are answered, not posted.
            if (const unsigned v = ValidateCommonInputParameters(api))
                return v;
            // Done before any table or raster is read, so a clash between the output path and an
            // input ends the run at no cost.
            if (const uint32_t v = AnalysisUtils::CheckTableOutputAgainstInputs(
                    outputPath, {inputPath},
                    std::vector<const char16_t*>(rasterPaths, rasterPaths + rasterCount), api))
                return v;
            // At least one of the seven statistics has to be chosen; otherwise the run ends here
            // with its own result code.
            const LineStatisticsSelection& s = selection;
            if (!haveSelection ||
                !(s.min || s.max || s.mean || s.range || s.startVal || s.endVal || s.middleVal))
                return RESULT_NO_STATISTIC_SELECTED;
            // A request for 0 or 1 samples becomes 2. The raise happens only here, so a direct
            // call of ComputeGridLineStats uses the count given to the constructor.
            sampleCount = std::max<uint32_t>(sampleCount, 2);

            // The shares add up to 1: 0.1 for reading the lines, 0.7 split evenly over the rasters
            // and 0.2 for writing. Four rasters give 0.1, four times 0.175, and 0.2. The order has
            // to match the order in which the phases are completed below.
            std::vector<double> weights{0.1};
            weights.insert(weights.end(), rasterCount, 0.7 / rasterCount);
            weights.push_back(0.2);
            RunFrame::SetPhaseWeights(tracker, weights);

            AnalysisUtils::FeatureSet lines;
            LineSampling::ReadTableLines(tracker, inputPath, lines);

            std::vector<RasterInspectionResult> results;
            for (uint32_t j = 0; j < rasterCount; ++j)
            {
                ProcessStepScope stage(
                    tracker, FormatResourceMessage(40656, ProcessingUtils::TextOrEmpty(rasterPaths[j])));
                // Holds the choice of statistics as flags and serves as the pattern for each
                // line's entry.
                FeatureStatistics start;
                start.flags[FeatureStatistics::Min] = s.min;
                start.flags[FeatureStatistics::Max] = s.max;
                start.flags[FeatureStatistics::Mean] = s.mean;
                start.flags[FeatureStatistics::Range] = s.range;
                start.flags[FeatureStatistics::StartVal] = s.startVal;
                start.flags[FeatureStatistics::EndVal] = s.endVal;
                start.flags[FeatureStatistics::MiddleVal] = s.middleVal;
                // Built anew for each raster, with one entry per line in the order of
                // lines.objects; ComputeGridLineStats fills the entries by that same index.
                std::vector<FeatureStatistics> statistics(lines.objects.size(), start);
                const uint32_t code =
                    ComputeGridLineStats(rasterPaths[j], lines.objects, lines.coordSys, statistics);
                // ComputeGridLineStats turns its exceptions into codes, so a cancellation arrives
                // as a value. It is thrown again here to leave the run by the same route as a stop
                // during writing.
                if (code == RESULT_CANCELLED)
                    VORT_THROW(RESULT_CANCELLED);
                // A raster that fails (posted already) fails the run, and a run that fails writes
                // no table: one with that raster's columns at their starting values would read
                // as lines it never sampled.
                if (code)
                    return code;
                // Added only after the raster has succeeded, so the results follow the order of
                // rasterPaths without gaps.
                results.emplace_back(VORT::File::GetFileTitle(ProcessingUtils::TextOrEmpty(rasterPaths[j])),
                                     statistics);
                RunFrame::PostInformation(
                    tracker, FormatResourceMessage(40657, ProcessingUtils::TextOrEmpty(rasterPaths[j])));
                RunFrame::CompletePhase(tracker);
            }

            {
                ProcessStepScope stage(
                    tracker, FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
                // The writer replaces the output only once the new table is complete, so a table
                // that was not written (a failure, or a stop before it was moved into place)
                // leaves nothing of this run, and whatever the caller had under that name stays.
                // Once it is in place the run reports it, whatever comes after.
                if (!AnalysisUtils::WriteStatisticsTable(inputPath, outputPath, results,
                                                         AnalysisUtils::LineTable,
                                                         RunFrame::StopCheck(tracker)))
                    VORT_THROW(RunFrame::StopRequested(tracker) ? RESULT_CANCELLED
                                                                : RESULT_TABLE_NOT_WRITTEN);
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40708));
                RunFrame::CompletePhaseAfterCommit(tracker);
            }
            return 0u;
        },
        false);
}

// The statistics vector must already hold at least one entry per line, since entries are assigned
// by index and never added. Returns 0 on success.
uint32_t CRasterLineInspection::ComputeGridLineStats(const char16_t* rasterPath,
                                                     const std::vector<Tarno::GeoObject*>& lines,
                                                     const Tarno::CSYS* tableSystem,
                                                     std::vector<FeatureStatistics>& statistics)
{
    // Also callable on its own, outside a run.
    if (!api && factory)
        api = factory->CreateRasterOps();
    // Returned rather than thrown or posted, because the tracker is obtained through api and
    // cannot be had without it.
    if (!api)
        return FrameworkResult::HostLibraryUnavailable;
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    try
    {
        // Splits this raster's progress into 0.1 for opening it and 0.9 for everything after. The
        // inner braces end the first step before the second one begins.
        RunFrame::SetPhaseWeights(tracker, {0.1, 0.9});
        HostHandles::CRasterHandle raster(api);
        {
            ProcessStepScope stage(tracker,
                                   FormatResourceMessage(40520, ProcessingUtils::TextOrEmpty(rasterPath)));
            KX_CHECK(ProcessingUtils::OpenRaster(rasterPath, api, raster.Out(), trackerId, 1));
        }
        ProcessStepScope work(tracker);
        HostHandles::CInfoHandle info(api);
        RasterInfo* rasterInfo = nullptr;
        FieldInfo* fieldInfo = nullptr;
        ProcessingUtils::GetRasterFieldInfo(api, raster.Get(), info.Out(), &rasterInfo, &fieldInfo,
                                            fieldIndex, bandIndex, trackerId);
        if (fieldInfo->fieldType != RasterFieldContinuous)
            VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);

        LineSampling::RasterSystem system =
            LineSampling::ResolveRasterSystem(*rasterInfo, tableSystem, tracker, 520);
        // Both members are overwritten for each raster. The lengths, the middle point and the
        // sampling below all use them, so they must be set before the first line is measured.
        geographic = system.units.geographic;
        distanceUnit = system.units.unit;

        RasterGrid grid(api, raster.Get(), fieldIndex, bandIndex, *rasterInfo, *fieldInfo);
        GeoObjectPtr extent =
            Own(AnalysisUtils::CreateRasterExtentObject(*rasterInfo, *fieldInfo, system.csys.get()));
        if (!extent)
            VORT_THROW(RESULT_INVALID_ARGUMENT);

        // The lines in the raster's system.
        std::vector<GeoObjectPtr> converted;
        // Starts with the caller's own objects, which are used as they are when the table has no
        // system or the same one as the raster. Otherwise each entry is replaced by a converted
        // copy or by null.
        std::vector<const Tarno::GeoObject*> inRaster(lines.begin(), lines.end());
        if (tableSystem && !tableSystem->IsEqual(system.csys.get()))
            for (size_t i = 0; i < lines.size(); ++i)
            {
                // ConvertCoordSys changes the object in place, so it works on a copy: the
                // originals are needed again for the next raster. The converted vector owns the
                // copies and must live as long as inRaster points to them.
                converted.push_back(Own(Tarno::GeoObject::Create(*lines[i])));
                // A line that cannot be carried into the raster's system is not sampled.
                inRaster[i] = converted.back()->ConvertCoordSys(tableSystem, system.csys.get())
                                  ? converted.back().get()
                                  : nullptr;
            }

        const bool cartesian = !geographic;
        // The shorter side of a cell is what the sampling plan is given: cells of 30 by 20 give
        // 20.
        const double cellSize = std::min(grid.cellSizeX, grid.cellSizeY);
        std::vector<LineSampleRecord> records(lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            LineSampleRecord& record = records[i];
            const Tarno::GeoObject* line = inRaster[i];
            if (!line || !line->HasNodes())
                continue;
            // Length of the whole line, needed only to find the point halfway along it; the
            // samples are planned from the clipped length.
            const double length = line->GetLength(system.csys.get(), distanceUnit, cartesian);
            AnalysisUtils::GetPolylineStartPoint(*line, system.csys.get(), record.start);
            AnalysisUtils::GetPolylineEndPoint(*line, system.csys.get(), record.end);
            // Only a line of a single part gets a middle point, and only if the point at half its
            // length can be found. Otherwise the table shows a message text in place of the value.
            if (line->GetPartCount() < 2)
                record.middleDefined = line->GetPointAtDistance(0, system.csys.get(), length * 0.5,
                                                                distanceUnit, cartesian, &record.middle);
            else
                record.middleDefined = false;

            const GeoObjectPtr clipped =
                LineSampling::ClipToExtent(*line, *extent, record.start, record.end, system.csys.get());
            // A line whose clip leaves no geometry is not sampled; its statistics keep their
            // starting values.
            if (!clipped || !clipped->HasNodes())
                continue;
            record.clippedLength = clipped->GetLength(system.csys.get(), distanceUnit, cartesian);
            // When no plan can be made the samples stay empty, and the line is treated below like
            // one that misses the raster.
            if (!LineSampling::PlanSamples(record.clippedLength, cellSize, sampleCount, record.sampleCount,
                                           record.spacing))
                continue;
            if (tracker)
                tracker->Post(4104,
                              SU::FormatW(u"LineIndx: %d SampleCounts: %d Intersected Total Distance: %g "
                                          u"SamplingDistance: %g ",
                                          static_cast<int>(i), static_cast<int>(record.sampleCount),
                                          record.clippedLength, record.spacing),
                              0);
            LineSampling::SamplePoints(*clipped, system.csys.get(), distanceUnit, cartesian,
                                       record.sampleCount, record.spacing, record.samples);
        }

        // The geometry of all lines is finished before the first cell is read, so the records hold
        // every sample point of this raster at once.
        HostHandles::CCellAccessorHandle reader(api);
        KX_CHECK(api->OpenCellReader(raster.Get(), reader.Out(), fieldIndex, INT64_MIN, INT64_MAX, 0, false));
        // Must be set before the first GetValueText or GetComputeStats, which read cells through
        // this grid.
        grid.readerId = reader.Get();

        const std::u16string noMiddle = RasterGetResourceMsg(1011);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const LineSampleRecord& record = records[i];
            FeatureStatistics& out = statistics[i];
            SampleAccumulator accumulator;
            // A line without samples keeps its three texts as they came in, but its numbers are
            // still written: zeros for the counts and the percentage, kNotComputed for the rest.
            if (!record.samples.empty())
            {
                out.startVal = GetValueText(grid, record.start);
                out.endVal = GetValueText(grid, record.end);
                out.middleVal = record.middleDefined ? GetValueText(grid, record.middle) : noMiddle;
                GetComputeStats(grid, record.samples, accumulator);
            }
            const double none = FeatureStatistics::kNotComputed;
            // Samples that found a value. For 4, 9, no value and 5 there are 4 samples, 1 null and
            // 3 valued: mean 18 / 3 = 6, range 9 - 4 = 5, and 25 percent null. The mean divides by
            // the valued samples, not by all of them.
            const int64_t valued = accumulator.samples - accumulator.nullSamples;
            out.values[FeatureStatistics::Max] = valued >= 1 ? accumulator.maximum : none;
            out.values[FeatureStatistics::Min] = valued >= 1 ? accumulator.minimum : none;
            out.values[FeatureStatistics::NumNullCells] = static_cast<double>(accumulator.nullSamples);
            // A line without samples has no null samples either.
            out.values[FeatureStatistics::PctNullCells] =
                accumulator.samples ? static_cast<double>(accumulator.nullSamples) /
                                          static_cast<double>(accumulator.samples) * 100.0
                                    : 0.0;
            out.values[FeatureStatistics::NumCells] = static_cast<double>(accumulator.samples);
            out.values[FeatureStatistics::Mean] =
                valued >= 1 ? accumulator.sum / static_cast<double>(valued) : none;
            out.values[FeatureStatistics::Range] =
                valued >= 1 ? accumulator.maximum - accumulator.minimum : none;
            PollLines(tracker, i + 1, lines.size());
        }
        return 0;
    }
    catch (const VORT::System::CVORTException& e)
    {
        // Every VORT exception thrown above, a cancellation included, is posted here and returned
        // as its code.
        return PostRasterFailure(tracker, static_cast<uint32_t>(e.code), e.text);
    }
    catch (...)
    {
        return RunFrame::HandleUnexpected(tracker, kLineInspectionSource);
    }
}

// Adds to whatever the accumulator already holds, so the caller passes a fresh one for each line.
// It needs api to be set, as ComputeGridLineStats ensures.
void CRasterLineInspection::GetComputeStats(const RasterGrid& grid,
                                            const std::vector<Tarno::LongPoint>& points,
                                            SampleAccumulator& accumulator)
{
    if (VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId))
        tracker->Post(4104, RasterGetProgressMsg(40927), 0);
    for (const Tarno::LongPoint& point : points)
    {
        double v = 0;
        // A failed read counts as a null sample and leaves the sum and both extremes alone, but it
        // still counts in samples, so nullSamples never exceeds samples.
        if (grid.Read(point.x, point.y, v))
        {
            accumulator.sum += v;
            accumulator.minimum = std::min(accumulator.minimum, v);
            accumulator.maximum = std::max(accumulator.maximum, v);
        }
        else
            ++accumulator.nullSamples;
        ++accumulator.samples;
    }
}

std::u16string CRasterLineInspection::GetValueText(const RasterGrid& grid, const Tarno::LongPoint& point)
{
    // Tested before reading, so that a point outside the raster and a cell without value get
    // different texts. Both are ordinary results, not failures.
    if (!grid.Contains(point.x, point.y))
        return RasterGetResourceMsg(1006);
    double value = 0;
    if (!grid.Read(point.x, point.y, value))
        return RasterGetResourceMsg(1005);
    // A band of 64-bit values gives the digits that read back as its value; another band six
    // decimals.
    return grid.wide ? SU::DoubleToExactWString(value) : SU::FormatW(u"%f", value);
}
