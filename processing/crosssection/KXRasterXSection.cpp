/*
 * Samples a raster in two layers: one task takes the section of a single line over the selected
 * bands, the other runs that task line by line over a table and writes the samples out. In the
 * first, the band selection fixes the number of records, the line is brought into the raster's
 * system, and each record then gets its points placed before its values are read. One running
 * index ties selection, records and levels together, so all are walked in the same order. Failures
 * are thrown as result codes, and the record buffers stay with the task until success hands them
 * over.
 */
#include "processing/crosssection/KXRasterXSection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coordsys/Units.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisGeometry.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableOutputCheck.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace SU = VORT::StringUtils;

namespace
{

constexpr const char* kXSectionSource = "KXRasterXSection";

constexpr uint32_t kNoBandSelected = 30038;

// More samples than this in one section are refused as a memory failure, not attempted.
constexpr double kMostSamples = 1u << 30;

} // namespace

// ---- one cross-section --------------------------------------------------------------------------

CRasterXSection::CRasterXSection(uint32_t pointCount, const XSectionInputPoint* callerPoints,
                                 const char16_t* raster, const FieldBandFilter& f, const uint32_t* n,
                                 int32_t unit, uint32_t* count, XSectionBandResult** out, bool snap,
                                 int32_t tracker, std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterInspectionAnalysisTask(nullptr, 0, nullptr, nullptr, u"XSection", 1, &filter, tracker,
                                    std::move(fac)),
      filter(f), rasterPath(ProcessingUtils::TextOrEmpty(raster)), sampleCount(n), snapToCells(snap),
      distanceUnitCode(unit), resultCount(count), results(out)
{
    // This task has no input table, so the common checks are switched off and ValidateInputs does
    // the checking. The caller's points are copied, and a null array leaves them empty, which
    // ValidateInputs refuses. The sample count and the two result pointers are kept as pointers
    // and must stay valid until Run returns.
    validation.common = false;
    if (callerPoints)
        points.assign(callerPoints, callerPoints + pointCount);
}

CRasterXSection::CRasterXSection(const Tarno::GeoObject* given, const Tarno::CSYS* system,
                                 const char16_t* raster, const FieldBandFilter& f, const uint32_t* n,
                                 int32_t unit, uint32_t* count, XSectionBandResult** out, bool snap,
                                 int32_t tracker, std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterInspectionAnalysisTask(nullptr, 0, nullptr, nullptr, u"XSection", 1, &filter, tracker,
                                    std::move(fac)),
      filter(f), rasterPath(ProcessingUtils::TextOrEmpty(raster)), tableLine(given), lineSystem(system),
      sampleCount(n), snapToCells(snap), distanceUnitCode(unit), resultCount(count), results(out)
{
    // Unlike the caller's points, the table line and its system are only pointed to, so both must
    // outlive Run. A non-null line also lifts the two-point minimum in ValidateInputs.
    validation.common = false;
}

CRasterXSection::~CRasterXSection()
{
    // The buffers are freed through the host interface, so they go first, while it is still in use
    // here. After a successful Run there is nothing left to free, because the records were handed
    // over.
    ReleaseRecords();
    if (api)
    {
        api->CloseRaster(rasterId, RasterCloseFlags::kInput, 0);
        if (infoId != kNoId)
            api->ReleaseInfo(infoId);
    }
}

void CRasterXSection::ReleaseRecords()
{
    // Without the interface nothing can have been allocated, since every buffer here comes from
    // it.
    if (!records || !api)
        return;
    // The points arrays go before the records because the only pointers to them are in the
    // records. A run that failed halfway leaves null points in the records it never reached, and
    // those are passed over.
    for (uint32_t r = 0; r < recordCount; ++r)
        if (records[r].points)
            api->FreeBuffer(records[r].points);
    api->FreeBuffer(records);
    // Clearing pointer and count lets the destructor call this again after a failed Run without
    // freeing twice.
    records = nullptr;
    recordCount = 0;
}

// The order of the checks decides which code the caller sees when several inputs are bad: an empty
// path comes before a missing file, and a missing file before null result pointers. At least two
// samples are required because the spacing is later divided by the sample count less one.
uint32_t CRasterXSection::ValidateInputs()
{
    if (rasterPath.empty())
        return RESULT_NULL_ARGUMENT;
    if (!ProcessingUtils::PathExists(rasterPath.c_str()))
        return RESULT_FILE_NOT_FOUND;
    if (!results || !resultCount)
        return RESULT_NULL_ARGUMENT;
    // A unit that is not a length or an angle would give distances that are not numbers.
    if ((!tableLine && points.size() < 2) || !sampleCount || *sampleCount <= 1 || distanceUnitCode == -1 ||
        AnalysisUtils::ConvertProjectionUnitCode(distanceUnitCode) == -1)
        return RESULT_INVALID_ARGUMENT;
    return 0;
}

unsigned CRasterXSection::Run()
{
    // The outputs are cleared before anything can fail, so a caller never reads stale values after
    // an error. Each pointer is tested by itself because ValidateInputs, which refuses nulls, has
    // not run yet.
    if (results)
        *results = nullptr;
    if (resultCount)
        *resultCount = 0;
    const unsigned code = RunProtected(
        kXSectionSource, {0.1, 0.9},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (const uint32_t v = ValidateInputs())
                VORT_THROW(v);
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40712));
            {
                // The inner block ends the opening step before the step for the remaining work
                // starts.
                ProcessStepScope stage(tracker, FormatResourceMessage(40520, rasterPath));
                KX_CHECK(ProcessingUtils::OpenRaster(rasterPath.c_str(), api, &rasterId, trackerId, 1));
            }
            ProcessStepScope work(tracker);
            KX_CHECK(api->CreateRasterInfoFromRaster(rasterId, &infoId, trackerId));
            RasterInfo* info = nullptr;
            KX_CHECK(api->GetRasterInfo(infoId, &info));
            // The order matters from here: the selection sizes the records, the line needs the
            // raster's description for its system, and RunAlgo fills the records from both.
            PreProcessFieldBandFilter(tracker);
            PrepareLine(*info, tracker);
            RunAlgo(tracker);
            return 0;
        },
        false);
    if (code == 0)
    {
        // The records and their points are the caller's from here on.
        *results = records;
        *resultCount = recordCount;
        // Ownership has moved to the caller, so the members are cleared; otherwise the destructor
        // would free buffers the caller is still using.
        records = nullptr;
        recordCount = 0;
    }
    else
        ReleaseRecords();
    return code;
}

void CRasterXSection::PreProcessFieldBandFilter(VORT::User::CProcessTracker*)
{
    // Turns the filter into a list of fields with their bands, then allocates one record for each
    // band in it.
    KX_CHECK(ProcessingUtils::ProcessFieldBandFilter(api, rasterId, infoId, filter, selection));
    uint64_t total = 0;
    for (const SelectedFieldBands& s : selection)
        total += s.bandIndices.size();
    // An empty selection is an error, not a successful run with zero records.
    if (total == 0)
        VORT_THROW(kNoBandSelected);
    void* memory = nullptr;
    KX_CHECK(api->AllocateBuffer(&memory, total * sizeof(XSectionBandResult)));
    records = static_cast<XSectionBandResult*>(memory);
    recordCount = static_cast<uint32_t>(total);
    // The zeroed memory gives each record a null points pointer, which ReleaseRecords relies on if
    // the run stops before the record is filled.
    std::memset(records, 0, total * sizeof(XSectionBandResult));
    // Records are laid out field by field and band by band. Bands 0 and 2 of field 0 followed by
    // band 1 of field 1 give records (0,0), (0,2) and (1,1); RunAlgo counts through them in the
    // same order.
    uint32_t r = 0;
    for (const SelectedFieldBands& s : selection)
        for (uint32_t band : s.bandIndices)
        {
            records[r].field = s.fieldIndex;
            records[r].band = band;
            ++r;
        }
    levels.assign(recordCount, 0);
}

// Leaves the member line holding a polyline in the raster's system, whichever constructor was
// used, so the later steps need not know where it came from.
void CRasterXSection::PrepareLine(const RasterInfo& info, VORT::User::CProcessTracker* tracker)
{
    rasterSystem = LineSampling::ResolveRasterSystem(info, lineSystem, tracker, 264);
    if (tableLine)
    {
        // The conversion changes the object in place, so it works on a copy and the caller's line
        // stays as it was. With no line system, or one equal to the raster's, the coordinates are
        // used unchanged.
        line.reset(Tarno::GeoObject::Create(*tableLine));
        if (lineSystem && !lineSystem->IsEqual(rasterSystem.csys.get()) &&
            !line->ConvertCoordSys(lineSystem, rasterSystem.csys.get()))
            VORT_THROW(RESULT_TRANSFORM_FAILED);
        return;
    }
    // The caller's points are already in the raster's system and need no transformation, only
    // packing into x, y pairs and conversion to the geometry's own point type.
    line.reset(Tarno::GeoObject::Create(Tarno::GeoObject::Polyline));
    std::vector<double> xy;
    for (const XSectionInputPoint& p : points)
        xy.insert(xy.end(), {p.x, p.y});
    std::vector<Tarno::LongPoint> vertices(points.size());
    Tarno::ToLongPoints(rasterSystem.csys.get(), xy.data(), vertices.data(), static_cast<int>(points.size()));
    line->InsertPoints(0, 0, vertices.data(), static_cast<int>(vertices.size()), true, nullptr, 0);
}

void CRasterXSection::RunAlgo(VORT::User::CProcessTracker* tracker)
{
    // ValidateInputs has already refused codes that convert to -1, so this is a usable unit for
    // every distance written below.
    outputUnit = AnalysisUtils::ConvertProjectionUnitCode(distanceUnitCode);
    // Index of the record being filled. It moves on once per band and never restarts for a new
    // field, which keeps it in step with the order set up by PreProcessFieldBandFilter.
    size_t r = 0;
    for (const SelectedFieldBands& s : selection)
    {
        // Levels finer than the grid read the grid itself: the reader and every conversion are
        // at level 0 whatever spacing a record asks for.
        HostHandles::CCellAccessorHandle reader(api);
        KX_CHECK(api->OpenCellReader(rasterId, reader.Out(), s.fieldIndex, INT64_MIN, INT64_MAX, 0, false));
        FieldInfo* field = nullptr;
        KX_CHECK(api->GetFieldInfo(infoId, s.fieldIndex, &field));
        RasterInfo* info = nullptr;
        KX_CHECK(api->GetRasterInfo(infoId, &info));
        for (uint32_t band : s.bandIndices)
        {
            LineSampling::RasterGrid grid(api, rasterId, s.fieldIndex, band, *info, *field);
            // The grid borrows the reader that all bands of this field share, so it must not be
            // used after the handle goes out of scope at the end of the field.
            grid.readerId = reader.Get();
            // Positions come first, because SampleSectionPoints takes its coordinates and point
            // count from the record filled here.
            GetNEqualDistancePointsAlongLine(*field, r, tracker);
            SampleSectionPoints(grid, r);
            RunFrame::CompletePhase(tracker);
            ++r;
        }
    }
}

// Allocates the record's points and sets position and distance for each, leaving value and status
// to SampleSectionPoints. Lengths are worked out in the raster system's unit and converted to the
// caller's unit only when stored.
void CRasterXSection::GetNEqualDistancePointsAlongLine(const FieldInfo& field, size_t r,
                                                       VORT::User::CProcessTracker* tracker)
{
    const Tarno::CSYS* csys = rasterSystem.csys.get();
    const int unit = rasterSystem.units.unit;
    const bool cartesian = !rasterSystem.units.geographic;
    const double length = line->GetLength(csys, unit, cartesian);
    // An infinite or undefined length would spoil the spacing and every distance derived from it,
    // so the run stops here.
    if (!std::isfinite(length))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    // N samples have N - 1 gaps between them: a length of 100 with 5 samples gives a spacing of
    // 25. This is the requested layout; AdjustSpacing may replace both spacing and count, so the
    // count is read back from the record afterwards.
    double spacing = length / static_cast<double>(*sampleCount - 1);
    records[r].pointCount = *sampleCount;
    AdjustSpacing(field, length, spacing, r, tracker);

    const uint32_t count = records[r].pointCount;
    void* memory = nullptr;
    KX_CHECK(api->AllocateBuffer(&memory, static_cast<uint64_t>(count) * sizeof(XSectionPoint)));
    // Stored in the record at once, so that ReleaseRecords finds the buffer if a later step
    // throws.
    records[r].points = static_cast<XSectionPoint*>(memory);
    std::memset(memory, 0, static_cast<size_t>(count) * sizeof(XSectionPoint));

    XSectionPoint* out = records[r].points;
    Tarno::LongPoint point;
    AnalysisUtils::GetPolylineStartPoint(*line, csys, point);
    out[0].x = point.x;
    out[0].y = point.y;
    out[0].distance = 0.0;
    AnalysisUtils::CPolylineWalk walk(*line, csys, unit, cartesian);
    // The first and last points are set apart from the loop, from the line's own ends, so rounding
    // in the spacing cannot move them. If an adjusted spacing does not divide the length, the last
    // gap takes up the remainder: length 105 at spacing 10 gives 11 points at 0, 10 and so on to
    // 90, then 105.
    for (uint32_t k = 1; k + 1 < count; ++k)
    {
        // Multiplying by k, not adding the spacing each time, keeps rounding errors from building
        // up along the line.
        const double u = static_cast<double>(k) * spacing;
        walk.PointAt(u, point);
        out[k].x = point.x;
        out[k].y = point.y;
        out[k].distance = Tarno::ConvertUnits(u, unit, outputUnit);
    }
    AnalysisUtils::GetPolylineEndPoint(*line, csys, point);
    out[count - 1].x = point.x;
    out[count - 1].y = point.y;
    out[count - 1].distance = Tarno::ConvertUnits(length, unit, outputUnit);
}

// Keeps samples from lying much closer together than the cells can justify. A spacing of at least
// one cell is left alone; a finer one is widened to a whole cell when snapping, and otherwise may
// go down to a quarter of a cell but no further. Spacing and the record's point count change
// together, so that they go on describing the same line.
void CRasterXSection::AdjustSpacing(const FieldInfo& field, double length, double& spacing, size_t r,
                                    VORT::User::CProcessTracker* tracker)
{
    // The smaller cell side is the measure, so cells that are not square keep the detail of their
    // finer direction.
    const double a = std::min(ProcessingUtils::RationalToDouble(field.cellSizeX),
                              ProcessingUtils::RationalToDouble(field.cellSizeY));
    auto countFor = [&](double step)
    {
        // Whole steps that fit, plus the starting point: length 100 at step 10 gives 11. The
        // negated comparison also catches a result that is not a number, and the limit keeps the
        // cast to 32 bits in range. A line shorter than one step still gets its two end points.
        const double n = std::floor(length / step) + 1.0;
        if (!(n <= kMostSamples))
            VORT_THROW(RESULT_OUT_OF_MEMORY);
        return std::max<uint32_t>(2, static_cast<uint32_t>(n));
    };
    // With cells of 10 and no snapping, a spacing of 6 is kept at level -1 and a spacing of 3 is
    // kept at level -2. A spacing of 1 is raised to 2.5 at level -2, so a line of length 100 drops
    // from 101 points to 41.
    if (a > spacing)
    {
        if (snapToCells)
        {
            spacing = a;
            records[r].pointCount = countFor(a);
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40665));
        }
        else if (spacing > a / 2)
            levels[r] = -1;
        else if (spacing > a / 4)
            levels[r] = -2;
        else
        {
            spacing = a / 4;
            records[r].pointCount = countFor(spacing);
            levels[r] = -2;
        }
    }
    RunFrame::PostInformation(tracker,
                              FormatResourceMessage(40666, spacing, static_cast<int>(records[r].pointCount)));
}

// Status tells the three outcomes apart: 0 for a value read, 1 for a point inside the grid that
// gave no value, 2 for a point outside it. The value is 0 in the last two cases, so a reader must
// look at the status before taking a 0 as data.
void CRasterXSection::SampleSectionPoints(const LineSampling::RasterGrid& grid, size_t r)
{
    XSectionPoint* out = records[r].points;
    for (uint32_t k = 0; k < records[r].pointCount; ++k)
    {
        XSectionPoint& p = out[k];
        p.value = 0.0;
        if (!grid.Contains(p.x, p.y))
        {
            p.status = 2;
            continue;
        }
        double value = 0;
        if (grid.Read(p.x, p.y, value))
        {
            p.status = 0;
            p.value = value;
        }
        else
            p.status = 1;
    }
}

// ---- the cross-sections of a table's lines ------------------------------------------------------

CRasterXSectionIO::CRasterXSectionIO(const char16_t* inputTable, const char16_t* raster, uint32_t field,
                                     uint32_t band, const int32_t* n, int32_t unit,
                                     const char16_t* outputTable, bool snap, int32_t tracker,
                                     std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterInspectionAnalysisTask(inputTable, 0, nullptr, outputTable, u"XSectionIO", 0, nullptr, tracker,
                                    std::move(fac)),
      rasterPath(raster), sampleCount(n), distanceUnitCode(unit), snapToCells(snap)
{
    fieldIndex = field;
    bandIndex = band;
    // The raster is the cross-sections' to check, line by line.
    validation.rasters = false;
}

CRasterXSectionIO::~CRasterXSectionIO() = default;

unsigned CRasterXSectionIO::Run()
{
    return RunProtected(
        kXSectionSource, {0.1, 0.7, 0.2},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            // Runs before the writer opens, so an output that clashes with the input table or the
            // raster is refused before anything is written.
            if (const uint32_t v =
                    AnalysisUtils::CheckTableOutputAgainstInputs(outputPath, {inputPath}, {rasterPath}, api))
                VORT_THROW(v);
            // The lines are counted first and then read again one at a time, each section's rows
            // going into the table as soon as it is taken (they wait on disk until the table is
            // written): memory holds one line and its section, however many lines the table has.
            const size_t lineCount = LineSampling::CountTableLines(tracker, inputPath);
            UnitInfo unit;
            unit.FromCode(distanceUnitCode);
            std::string name = unit.GetName();
            // Strips leading white space from the unit's name; a name of nothing but white space
            // becomes empty.
            name.erase(0, name.find_first_not_of(" \t\r\n"));
            // The values of a band of 64-bit values are written with all their digits. A raster that
            // does not open here fails each line's section with its own code.
            bool exact = false;
            {
                HostHandles::CRasterHandle raster(api);
                uint32_t dataType = 0;
                // The tests run left to right and stop at the first failure, so the data type is
                // asked for only when the raster is open. The handle's block ends before the
                // sections open the raster themselves.
                exact = api->OpenRaster(rasterPath, raster.Out(), 1, 0) == 0 &&
                        api->GetRasterBandDataType(raster.Get(), fieldIndex, bandIndex, &dataType) == 0 &&
                        ProcessingUtils::IsWideDataType(dataType);
            }
            AnalysisUtils::XSectionTableWriter table;
            if (!table.Open(inputPath, outputPath, SU::Utf8ToWide(name), RunFrame::StopCheck(tracker), exact))
                VORT_THROW(RESULT_TABLE_NOT_WRITTEN);
            {
                ProcessStepScope stage(tracker,
                                       FormatResourceMessage(40669, ProcessingUtils::TextOrEmpty(inputPath)));
                const uint32_t band[1] = {bandIndex};
                // Every section uses this same filter for one band. It holds a pointer to the band
                // array, so the array has to live as long as the loop over the lines.
                FieldBandFilter single;
                single.mode = FieldBandFilterMode::SingleBand;
                single.fieldIndex = fieldIndex;
                single.bandCount = 1;
                single.bandIndices = band;
                std::vector<XSectionPoint> samples;
                AnalysisUtils::FeatureSet lines;
                LineSampling::ForEachTableLine(
                    inputPath, lines,
                    [&](const Tarno::GeoObject& line, size_t i)
                    {
                        // A null, zero or negative count becomes 0, which the section's own check
                        // refuses; the cast alone would turn a negative number into a huge one.
                        const uint32_t n =
                            sampleCount && *sampleCount > 0 ? static_cast<uint32_t>(*sampleCount) : 0;
                        uint32_t count = 0;
                        XSectionBandResult* records = nullptr;
                        // The section writes its results into these locals and only borrows the
                        // line and its system, all of which outlive it inside this callback.
                        CRasterXSection section(&line, lines.coordSys, rasterPath, single, &n,
                                                distanceUnitCode, &count, &records, snapToCells, 0, factory);
                        uint32_t code = section.Run();
                        // A raster that is missing, does not open or cannot be read fails every
                        // line alike: the run fails with that code, not as a table that could not
                        // be written.
                        if (code == RESULT_FILE_NOT_FOUND || code == uint32_t(HostResult::OpenFailed) ||
                            code == uint32_t(HostResult::ReadFailed) ||
                            code == FrameworkResult::TileReadFailed)
                            VORT_THROW(code);
                        if (code == 0 && count > 0)
                        {
                            // One band was selected, so a successful section has a single record.
                            // Its samples are copied so that the host's buffers can be freed
                            // before the table is touched.
                            samples.assign(records[0].points, records[0].points + records[0].pointCount);
                            // The samples go into the table in the table's own system.
                            const Tarno::CSYS* from = section.SampleSystem();
                            if (lines.coordSys && from && !lines.coordSys->IsEqual(from))
                            {
                                std::unique_ptr<Tarno::CXFORM> back(
                                    Tarno::InitCXFORM(from, lines.coordSys, nullptr));
                                std::vector<Tarno::DPoint> xy(samples.size());
                                for (size_t k = 0; k < samples.size(); ++k)
                                    xy[k] = {samples[k].x, samples[k].y};
                                // A missing transformation or a single point that does not convert
                                // fails the whole section. The coordinates are still copied back
                                // below, but the code set here keeps them out of the table.
                                if (!back ||
                                    back->Transform(xy.data(), xy.data(), static_cast<int>(xy.size())) !=
                                        static_cast<int>(xy.size()))
                                    code = RESULT_TRANSFORM_FAILED;
                                for (size_t k = 0; k < samples.size(); ++k)
                                    samples[k].x = xy[k].x, samples[k].y = xy[k].y;
                            }
                        }
                        // Freed before the row is added, because a failed AddSection throws and
                        // would leave the buffers behind.
                        if (records)
                        {
                            for (uint32_t r = 0; r < count; ++r)
                                api->FreeBuffer(records[r].points);
                            api->FreeBuffer(records);
                        }
                        if (code == 0 && count > 0 && !table.AddSection(samples))
                            VORT_THROW(RunFrame::StopRequested(tracker) ? RESULT_CANCELLED
                                                                        : RESULT_TABLE_NOT_WRITTEN);
                        // Other failures belong to this line alone: the message is posted, the
                        // line gets no rows and the loop goes on.
                        if (code)
                            RunFrame::PostInformation(tracker,
                                                      RasterGetProgressMsg(static_cast<int32_t>(code)));
                        // A table changed since the count may hold more lines than were counted.
                        if (tracker &&
                            !tracker->SetProgress(
                                std::min(1.0, static_cast<double>(i + 1) / static_cast<double>(lineCount)),
                                true) &&
                            !tracker->CanContinue())
                            VORT_THROW(RESULT_CANCELLED);
                    });
            }

            {
                ProcessStepScope stage(
                    tracker, FormatResourceMessage(40572, ProcessingUtils::TextOrEmpty(outputPath)));
                // A table without a section is not written; nor is one the writer could not
                // finish: the caller's file stays as it was.
                if (table.SectionCount() == 0)
                    VORT_THROW(RESULT_TABLE_NOT_WRITTEN);
                // A stop before the table is in place keeps the old one; after, the run reports it.
                if (!table.Close())
                    VORT_THROW(RunFrame::StopRequested(tracker) ? RESULT_CANCELLED
                                                                : RESULT_TABLE_NOT_WRITTEN);
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40573));
                RunFrame::CompletePhaseAfterCommit(tracker);
            }
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40670));
            return 0;
        });
}
