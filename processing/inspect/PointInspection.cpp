/*
 * Samples raster bands at the points of a TAB table and writes the values as text columns into a
 * new table. Run drives it: the input table is checked, one OutputColumn is made per chosen band,
 * and then, tile by tile, points are read, each column is sampled and the results are written.
 * ValidateInputVector must come first because it sets `tiled`, which decides how MakeOutputColumn
 * finds its widths. Large tables are tiled and built under a temporary name that replaces the
 * output at the end. `columns`, `samples` and `tileRowIds` carry the state between the steps, with
 * samples[k] belonging to columns[k].
 */
#include "processing/inspect/PointInspection.h"

#include <algorithm>
#include <tuple>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/framework/Tables.h"
#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassTableOutput.h"
#include "processing/files/CompanionFiles.h"
#include "vort/file/OutputFiles.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableOutputCheck.h"
#include "vort/container/KXRASVariant.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace SU = VORT::StringUtils;
using PointInspection::PointSample;
using PointInspection::PointSampleStatus;
using PointInspection::WithExtension;
using VORT::OperationStatus;

namespace
{

constexpr uint32_t kNoPoints = 40013;
constexpr uint32_t kNoOutputColumn = 30039;
constexpr uint32_t kPointsUnreadable = 20103;

std::atomic<const PointInspection::TilingRule*> g_testRule{nullptr};

// Answers a copy, so a caller keeps one consistent rule for the length of its expression even if
// the pointer is replaced afterwards.
PointInspection::TilingRule CurrentRule()
{
    const PointInspection::TilingRule* rule = g_testRule.load();
    return rule ? *rule : PointInspection::TilingRule{};
}

// One character above 191 is enough; the callers then set needsNativeX both on the column and on
// the whole output.
bool HasHighCharacter(const std::u16string& text)
{
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 191; });
}

// The longest text that gives a double back exactly: a sign, seventeen digits, a point and an
// exponent of three digits with its sign ("-1.2345678901234567e-308").
constexpr size_t kLongestExactText = 24;

} // namespace

namespace PointInspection
{

// A dot counts only after the last slash: "/d/out.TAB" with ".DAT" gives "/d/out.DAT", while
// "/a.b/out" has no extension of its own and becomes "/a.b/out.DAT".
std::u16string WithExtension(const std::u16string& path, const std::u16string& extension)
{
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return path + extension;
    return path.substr(0, dot) + extension;
}

// Splits the extent into about rows / rowsPerTile tiles that are roughly square, with the larger
// count along the longer side. For n = 4 and an extent of 400 by 100, r is 4 and sqrt(4 / 4) * 4
// gives 4 across and 1 down; at 200 by 100, sqrt(4 / 2) * 2 = 2.83 is cut to 2, giving 2 by 2.
void ComputeTileCounts(double w, double h, int64_t rows, const TilingRule& rule, uint32_t& across,
                       uint32_t& down)
{
    across = down = 1;
    // A table whose points all lie on one line (or one point) has no aspect to follow.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return;
    const double r = h > w ? h / w : w / h;
    int64_t n = rule.rowsPerTile > 0 ? rows / rule.rowsPerTile : 1;
    // An odd count is raised to the next even one, so 5 becomes 6; a count of 0 stays even and is
    // lifted to 1 below.
    if (n % 2 != 0)
        ++n;
    n = std::max<int64_t>(n, 1);
    const double gd = std::trunc(std::sqrt(static_cast<double>(n) / r) * r);
    // The limits keep both casts in range and both counts at 1 or more, since callers divide by
    // them. A ratio so large that the product is no longer finite falls back to 1.
    const int64_t g =
        std::clamp<int64_t>(std::isfinite(gd) ? static_cast<int64_t>(std::min(gd, 1e9)) : 1, 1, 1 << 20);
    // Whole division, so the product can fall short of n. For a very long extent it can exceed n
    // instead: n = 2 and r = 100 give g = 14, and q is lifted from 0 to 1.
    const int64_t q = std::clamp<int64_t>(n / g, 1, 1 << 20);
    if (h > w)
    {
        down = static_cast<uint32_t>(g);
        across = static_cast<uint32_t>(q);
    }
    else
    {
        across = static_cast<uint32_t>(g);
        down = static_cast<uint32_t>(q);
    }
}

// Has to run before anything is written. A missing output or input path returns without a check,
// and a null raster list leaves only the input table to compare with.
void RefuseOutputTouchingInputs(const char16_t* outputPath, const char16_t* inputPath,
                                const char16_t* const* rasterPaths, uint32_t rasterCount,
                                const std::shared_ptr<IRasterOps>& host)
{
    if (!outputPath || !inputPath)
        return;
    std::vector<const char16_t*> rasters;
    for (uint32_t i = 0; rasterPaths && i < rasterCount; ++i)
        rasters.push_back(rasterPaths[i]);
    if (const uint32_t code =
            AnalysisUtils::CheckTableOutputAgainstInputs(outputPath, {inputPath}, rasters, host))
        VORT_THROW(code);
}

// The text is trimmed, so a clause of nothing but blanks counts as empty, which the callers take
// to mean that the raster has no system of its own.
std::u16string RasterClause(const RasterInfo& info)
{
    size_t n = 0;
    while (n < kRasterTextLength && info.coordSysClause[n])
        ++n;
    std::u16string clause(info.coordSysClause, n);
    SU::Trim(clause);
    return clause;
}

// Real values of wide bands get a text that reads back to the same double; the others get four
// decimals, so -12.34567 becomes "-12.3457".
std::u16string FormatSampleValue(double value, bool exact)
{
    if (exact)
        return SU::DoubleToExactWString(value);
    // The text of "%.4f" (both round the exact value), without a format string to parse for
    // every point.
    char buffer[400];
    // The longest fixed text of a double has a sign, 309 digits, a point and 4 decimals, 315
    // characters in all, so the buffer holds every value.
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return std::u16string(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// `bits` is the cell's 64-bit pattern, read as signed only for Int64: all bits set is "-1" there
// and "18446744073709551615" for UInt64. Either form needs at most 20 characters.
std::u16string FormatWideInteger(uint64_t bits, uint32_t dataType)
{
    char buffer[24];
    const std::to_chars_result r =
        dataType == KXRASDataTypes::Int64
            ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(bits))
            : std::to_chars(buffer, buffer + sizeof buffer, bits);
    return std::u16string(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// Gives the width that holds every value between the two ends. For -5 and 120 the four-decimal
// texts are "-5.0000" and "120.0000", so the answer is 8. Exact reals get at least
// kLongestExactText, because 0.1234567 between 0 and 1 is longer than both ends.
size_t LongestSampleText(double low, double high, bool exact, bool integers)
{
    // A "%.4f" text, or an integer's digits, grows with the distance from zero (a negative value
    // has a sign in front): the longest is that of one of the ends. The exact text of a real has
    // as many digits as it needs wherever it lies.
    size_t longest = std::max(FormatSampleValue(low, exact).size(), FormatSampleValue(high, exact).size());
    if (exact && !integers)
        longest = std::max(longest, kLongestExactText);
    return longest;
}

} // namespace PointInspection

// The three status texts are loaded once and kept, so the widths measured from them and the texts
// SampleText gives out are the same strings.
CRasterPointInspection::CRasterPointInspection(const char16_t* input, uint32_t count,
                                               const char16_t* const* rasters, const char16_t* output,
                                               uint32_t nFilters, const FieldBandFilter* f, int32_t tracker,
                                               std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterInspectionAnalysisTask(input, count, rasters, output, u"PointInspection", nFilters, f, tracker,
                                    std::move(fac)),
      textOutside(RasterGetResourceMsg(1006)), textUnreadable(RasterGetResourceMsg(1010)),
      textNull(RasterGetResourceMsg(1005))
{
}

CRasterPointInspection::~CRasterPointInspection() = default;

// The rule is copied into a static, so the caller's object need not outlive the call. Null brings
// back the default rule.
void CRasterPointInspection::SetTilingRuleForTesting(const PointInspection::TilingRule* rule)
{
    static PointInspection::TilingRule held;
    if (rule)
    {
        held = *rule;
        g_testRule.store(&held);
    }
    else
        g_testRule.store(nullptr);
}

// A tiled run makes its table under a temporary name, fills it tile by tile and commits it at the
// end; an untiled run is the same loop with one tile and one write. Failures inside the lambda are
// thrown as codes, and the code from RunProtected is the answer.
unsigned CRasterPointInspection::Run()
{
    // Both live outside the lambda because the cleanup after RunProtected still needs them when
    // the work inside was broken off.
    bool temporaryMade = false;
    std::string temporaryMain;
    const unsigned code = RunProtected(
        "KXRasterPointInspection", {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            PointInspection::RefuseOutputTouchingInputs(outputPath, inputPath, rasterPaths, rasterCount, api);
            ValidateInputVector();
            // Makes the columns and sets processingExtent, which ComputeTiling divides; neither
            // call can move ahead of the one before it.
            PreprocessInputRasterFieldBands();
            ComputeTiling();
            const uint32_t tiles = tilesAcross * tilesDown;
            // Three equal phases a tile: 4 tiles give 12 weights of 1/12, which add up to 1.
            RunFrame::SetPhaseWeights(tracker, std::vector<double>(3 * size_t(tiles), 1.0 / tiles / 3.0));
            if (tiled)
                RunFrame::PostInformation(tracker, FormatResourceMessage(40560, static_cast<int>(tilesAcross),
                                                                         static_cast<int>(tilesDown)));
            // A tiled run writes its table under a temporary name first, and only a whole table takes
            // the output's name; an untiled run's table is written whole by the framework itself.
            std::u16string target = ProcessingUtils::TextOrEmpty(outputPath);
            if (tiled)
            {
                if (!VORT::File::CreateTemporaryBeside(VORT::File::ToNativePath(target), temporaryMain))
                    VORT_THROW(RESULT_CANNOT_CREATE_FILE);
                temporaryMade = true;
                // From here `target` is the file being written, while outputPath remains the name
                // shown in messages and used for the commit.
                target = SU::Utf8ToWide(temporaryMain);
            }
            // Tile edges: tile k along an axis spans [edge k, edge k + 1]; a point on an inner edge
            // belongs to the tile after it.
            const Extent& e = processingExtent;
            std::vector<double> xs(tilesAcross + 1), ys(tilesDown + 1);
            for (uint32_t k = 0; k < tilesAcross; ++k)
                xs[k] = e.x1 + k * tileWidth;
            for (uint32_t k = 0; k < tilesDown; ++k)
                ys[k] = e.y1 + k * tileHeight;
            // The last edges are taken from the extent itself and not from a multiple of the tile
            // size, so rounding cannot leave the outermost points beyond the last tile.
            xs[tilesAcross] = e.x2;
            ys[tilesDown] = e.y2;
            bool written = false;
            uint64_t pointsSeen = 0;
            for (uint32_t down = 0; down < tilesDown; ++down)
                for (uint32_t across = 0; across < tilesAcross; ++across)
                {
                    const double tx1 = xs[across], tx2 = xs[across + 1], ty1 = ys[down], ty2 = ys[down + 1];
                    if (tiled)
                        RunFrame::PostInformation(tracker, FormatResourceMessage(40561, tx1, tx2, ty1, ty2));
                    AnalysisUtils::FeatureSet points;
                    {
                        VORT::User::ProcessStepScope stage(
                            tracker, FormatResourceMessage(40564, ProcessingUtils::TextOrEmpty(inputPath)));
                        if (!AnalysisUtils::ReadPointsFromTable(inputPath, tx1, ty1, tx2, ty2, tiled, points,
                                                                CurrentRule().pointsPerWorker))
                            VORT_THROW(kPointsUnreadable);
                    }
                    std::vector<double> px, py;
                    tileRowIds.clear();
                    px.reserve(points.points.size());
                    py.reserve(points.points.size());
                    tileRowIds.reserve(points.points.size());
                    for (const AnalysisUtils::FeaturePoint& p : points.points)
                    {
                        // Puts a point on a shared edge into exactly one tile. With tiles 0 to 5
                        // and 5 to 10, x = 5 is dropped from the first (not below its upper edge)
                        // and kept by the second. The outer edges are not tested, so a point at x
                        // = 10 stays in the last tile.
                        if (tiled && ((across > 0 && p.x < tx1) || (across + 1 < tilesAcross && p.x >= tx2) ||
                                      (down > 0 && p.y < ty1) || (down + 1 < tilesDown && p.y >= ty2)))
                            continue;
                        px.push_back(p.x);
                        py.push_back(p.y);
                        tileRowIds.push_back(p.rowId);
                    }
                    // Swapping with an empty vector gives the memory back, which clear() need not
                    // do; the coordinates now live in px and py, and the raster reads come next.
                    std::vector<AnalysisUtils::FeaturePoint>().swap(points.points);
                    // A tile without points writes nothing, so the first tile need not be the one
                    // that makes the table; `written` keeps track of that.
                    if (tileRowIds.empty())
                        continue;
                    pointsSeen += tileRowIds.size();
                    RunFrame::PostInformation(tracker, FormatResourceMessage(40571));
                    RunFrame::PostInformation(
                        tracker, FormatResourceMessage(40664, static_cast<int>(tileRowIds.size()),
                                                       RasterGetResourceMsg(1007)));
                    // One list of samples per column, in the order of `columns`; within a list the
                    // order is that of tileRowIds.
                    samples.assign(columns.size(), {});
                    {
                        VORT::User::ProcessStepScope stage(tracker);
                        for (size_t k = 0; k < columns.size(); ++k)
                        {
                            RunFrame::PostInformation(tracker,
                                                      FormatResourceMessage(40565, columns[k].rasterPath));
                            // Also changes the column itself: its labels are cached there, and an
                            // untiled run gets its final width there.
                            ReadGridValuesForPoints(tracker, columns[k], px, py, tileRowIds, samples[k]);
                        }
                    }
                    {
                        VORT::User::ProcessStepScope stage(tracker);
                        OperationStatus status;
                        // An untiled run has all its values now and writes the table in one call.
                        // A tiled run makes the table once, at the first tile with points, and
                        // every such tile, the first included, then goes through
                        // UpdateResultTable.
                        if (!tiled)
                        {
                            RunFrame::PostInformation(
                                tracker,
                                FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
                            status = WriteResultTable(tracker, target, true);
                        }
                        else
                        {
                            if (!written)
                            {
                                RunFrame::PostInformation(
                                    tracker,
                                    FormatResourceMessage(40702, ProcessingUtils::TextOrEmpty(outputPath)));
                                status = WriteResultTable(tracker, target, false);
                                // Set only on success. A failure skips the update and is thrown
                                // below.
                                written = status.succeeded;
                            }
                            if (status.succeeded)
                            {
                                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40989));
                                status = UpdateResultTable(tracker, target);
                            }
                        }
                        // A table refused because a stop was asked for is a stop.
                        if (!status.succeeded)
                            VORT_THROW(RunFrame::StopRequested(tracker) ? RESULT_CANCELLED
                                       : status.code                    ? static_cast<uint32_t>(status.code)
                                                                        : 40017u);
                    }
                    samples.clear();
                }
            // A table none of whose rows holds a point has nothing to inspect.
            if (pointsSeen == 0)
                VORT_THROW(kNoPoints);
            if (tiled)
            {
                std::vector<std::string> files;
                // The names are looked up without regard to case, and a member of the set that was
                // not written is left out.
                for (const char16_t* extension : {u".tab", u".DAT", u".map", u".id", u".ind"})
                {
                    const std::u16string found =
                        VORT::File::FindFileIgnoringCase(WithExtension(target, extension));
                    if (!found.empty())
                        files.push_back(VORT::File::ToNativePath(found));
                }
                // The main file goes last.
                std::rotate(files.begin(), files.begin() + 1, files.end());
                const std::u16string output = ProcessingUtils::TextOrEmpty(outputPath);
                // Every file of the old set in any spelling ("out.dat" beside the new "out.DAT").
                auto stale = [&](const std::vector<std::string>& finals)
                {
                    std::vector<std::string> old;
                    for (const std::u16string& found : Tarno::ExistingTableSetFiles(output))
                    {
                        const std::string native = VORT::File::ToNativePath(found);
                        if (std::find(finals.begin(), finals.end(), native) == finals.end())
                            old.push_back(native);
                    }
                    return old;
                };
                // The last moment a stop keeps the old table; after the commit the run reports it.
                if (RunFrame::StopRequested(tracker))
                    VORT_THROW(RESULT_CANCELLED);
                if (!VORT::File::CommitTemporaryFiles(files, temporaryMain, stale))
                    VORT_THROW(RESULT_CANNOT_CREATE_FILE);
                // After the commit the temporary set no longer exists under its old names, so the
                // cleanup below must not run.
                temporaryMade = false;
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40706));
            return 0u;
        },
        true, 40709);
    // A failed run removes only what it wrote itself: the temporary set of a tiled run. An untiled
    // run's table takes the output's name only when it was written whole.
    if (temporaryMade)
    {
        std::vector<std::string> files;
        const std::u16string target = SU::Utf8ToWide(temporaryMain);
        for (const char16_t* extension : {u".tab", u".DAT", u".map", u".id", u".ind"})
        {
            const std::u16string found = VORT::File::FindFileIgnoringCase(WithExtension(target, extension));
            if (!found.empty())
                files.push_back(VORT::File::ToNativePath(found));
        }
        // Added outright, so the file made by CreateTemporaryBeside is removed even when the run
        // failed before any table was written into it.
        files.push_back(temporaryMain);
        VORT::File::RemoveFilesQuietly(files);
    }
    return code;
}

// Takes the extent, coordinate system and row count from the input table and decides whether the
// run is tiled. The other steps read these members, so this has to come first.
void CRasterPointInspection::ValidateInputVector()
{
    std::u16string clause;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int64_t rows = 0;
    tableExtent.valid = false;
    const uint32_t code = ProcessingUtils::GetTabBoundsAndCoordSys(inputPath, clause, x1, y1, x2, y2, &rows,
                                                                   Tarno::KXChangeManager::Create());
    // A table that cannot be opened, or memory that ran out while it was, is reported as such, not
    // as a table without points.
    if (code == RESULT_TABLE_ENGINE_FAILED || code == RESULT_TABLE_OPEN_FAILED ||
        code == RESULT_OUT_OF_MEMORY)
        VORT_THROW(code);
    if (code == 0)
    {
        tableExtent = {x1, y1, x2, y2, true};
        outputCoordSys = clause;
        rowCount = rows;
    }
    // Reached also for failures not singled out above, which leave rowCount untouched and the
    // extent marked invalid.
    if (rowCount <= 0)
        VORT_THROW(kNoPoints);
    // The threshold itself counts as large: at a threshold of 1000, a table of 1000 rows is tiled
    // and one of 999 is not.
    tiled = rowCount >= CurrentRule().threshold;
}

// Turns the rasters and their filters into output columns, in raster order and then in the order
// the filter names the bands. Fields and bands that do not exist are passed over; the run fails
// only when no column is left at the end.
void CRasterPointInspection::PreprocessInputRasterFieldBands()
{
    static const uint32_t kFirstBand = 0;
    const FieldBandFilter fallback{FieldBandFilterMode::SingleBand, 0, 1, &kFirstBand};
    std::vector<std::u16string> names;
    int32_t counter = 0;
    for (uint32_t r = 0; r < rasterCount; ++r)
    {
        // Without filters every raster gives band 0 of field 0. With fewer filters than rasters
        // the surplus ones share the first: 2 filters for 5 rasters means that rasters 2, 3 and 4
        // use filters[0].
        const FieldBandFilter& filter =
            (filterCount == 0 || !filters) ? fallback : (r < filterCount ? filters[r] : filters[0]);
        HostHandles::CRasterHandle raster(api);
        // A raster that does not open gives no column.
        if (api->OpenRaster(rasterPaths[r], raster.Out(), 1, 0) != 0)
            continue;
        HostHandles::CInfoHandle info(api);
        KX_CHECK(api->CreateRasterInfoFromRaster(raster.Get(), info.Out(), 0));
        RasterInfo* rasterInfo = nullptr;
        KX_CHECK(api->GetRasterInfo(info.Get(), &rasterInfo));
        uint32_t fieldCount = 0;
        KX_CHECK(api->GetRasterFieldCount(raster.Get(), &fieldCount));
        // A table without a system takes that of the first opened raster that has one. The other
        // rasters are then transformed against it in ReadGridValuesForPoints.
        if (outputCoordSys.empty())
            outputCoordSys = PointInspection::RasterClause(*rasterInfo);
        auto addField = [&](uint32_t field, const std::vector<uint32_t>& bands)
        {
            FieldInfo* fieldInfo = nullptr;
            if (field >= fieldCount || api->GetFieldInfo(info.Get(), field, &fieldInfo) != 0 || !fieldInfo)
                return;
            uint32_t bandCount = 0;
            api->GetRasterBandCount(raster.Get(), field, &bandCount); // none: no band qualifies
            // A classified field gives a single column however many bands were asked for: the loop
            // ends after the first band that exists.
            const bool classified = fieldInfo->fieldType == 0;
            for (uint32_t band : bands)
            {
                if (band >= bandCount)
                    continue;
                MakeOutputColumn(raster.Get(), rasterPaths[r], *fieldInfo, names, counter, r, field, band);
                if (classified)
                    break;
            }
        };
        auto allBands = [&](uint32_t field)
        {
            uint32_t bandCount = 0;
            api->GetRasterBandCount(raster.Get(), field, &bandCount);
            std::vector<uint32_t> bands(bandCount);
            for (uint32_t b = 0; b < bandCount; ++b)
                bands[b] = b;
            return bands;
        };
        switch (filter.mode)
        {
        case FieldBandFilterMode::SingleBand:
            addField(filter.fieldIndex,
                     {filter.bandCount && filter.bandIndices ? filter.bandIndices[0] : 0u});
            break;
        // The bands keep the caller's order, and a band listed twice gives two columns. A null
        // list gives none.
        case FieldBandFilterMode::BandList:
        {
            std::vector<uint32_t> bands;
            for (uint32_t b = 0; filter.bandIndices && b < filter.bandCount; ++b)
                bands.push_back(filter.bandIndices[b]);
            addField(filter.fieldIndex, bands);
            break;
        }
        case FieldBandFilterMode::AllBands:
            addField(filter.fieldIndex, allBands(filter.fieldIndex));
            break;
        // Shares its branch with default, so a mode not listed here is treated as all bands of all
        // fields.
        case FieldBandFilterMode::AllFields:
        default:
            for (uint32_t field = 0; field < fieldCount; ++field)
                addField(field, allBands(field));
            break;
        }
    }
    processingExtent = tableExtent;
    if (columns.empty())
        VORT_THROW(kNoOutputColumn);
}

// Works out how one band is read and shown, gives it a unique name and, for a tiled run, the width
// its table column will have. `names` and `counter` run on across all rasters, so names stay
// distinct and numbers consecutive.
void CRasterPointInspection::MakeOutputColumn(uint32_t rasterId, const std::u16string& path,
                                              const FieldInfo& field, std::vector<std::u16string>& names,
                                              int32_t& counter, uint32_t rasterNumber, uint32_t fieldIndex,
                                              uint32_t band)
{
    // Types other than 0 (classified) and 3 return before `counter` and `names` are touched, so
    // they leave no gap in the numbering.
    if (field.fieldType != 3 && field.fieldType != 0)
        return;
    // Rebuilt from `names` on each call, so the new name is checked against the columns of earlier
    // rasters too.
    std::map<std::u16string, int> taken;
    for (const std::u16string& n : names)
        taken[n] = 1;
    OutputColumn column;
    column.rasterPath = path;
    column.field = fieldIndex;
    column.band = band;
    column.classified = field.fieldType == 0;
    if (!column.classified)
    {
        uint32_t dataType = 0;
        if (api->GetRasterBandDataType(rasterId, fieldIndex, band, &dataType) == 0)
        {
            // A column holds one number a cell: complex cells would lose their imaginary parts.
            if (ProcessingUtils::IsComplexDataType(dataType))
                VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
            // `wide` selects the double reads and the exact text; `wideInteger` goes further and
            // keeps the 64-bit integer itself, so that its digits are never taken from a double.
            column.wide = ProcessingUtils::IsWideDataType(dataType);
            column.integers = GetRasterDataTypeClass(static_cast<int32_t>(dataType)) != KXRASDataClass::Real;
            if (WideIntegers::IsWideIntegerType(dataType))
                column.wideInteger = dataType;
        }
        std::tie(column.scale, column.offset) =
            ProcessingUtils::BandTransform(api, rasterId, fieldIndex, band);
        // With a scale of 0.1 a stored 123 means 12.3, so the column has to be formatted as a real
        // number.
        if (column.scale != 1.0 || column.offset != 0.0)
        {
            // What the cells mean is no integer of theirs.
            column.integers = false;
            column.wideInteger = 0;
        }
    }
    column.name = AnalysisUtils::MakeColumnName(VORT::File::GetFileTitle(path), u"", taken, rasterNumber + 1);
    names.push_back(column.name);
    if (HasHighCharacter(column.name))
        column.needsNativeX = needsNativeX = true;
    // The least width that holds any of the three status texts. For an untiled run it is
    // provisional: ReadGridValuesForPoints replaces it with the width of the texts that occur.
    column.width = std::max({textOutside.size(), textUnreadable.size(), textNull.size()});
    if (tiled)
    {
        // The values are not all known when the table is made: the width comes from the band's
        // range (every "%.4f" text between the two ends is no longer than one of theirs) or from
        // the class labels.
        if (!column.classified)
        {
            BandStatistics* statistics = nullptr;
            if (api->GetBandStatistics(rasterId, fieldIndex, band, 0, &statistics, 2, false, -1, 0) == 0 &&
                statistics)
            {
                const double a = statistics->minimum * column.scale + column.offset;
                const double b = statistics->maximum * column.scale + column.offset;
                // A negative scale swaps the ends: a range of 2 to 8 with a scale of -1 gives -2
                // and -8, so the two are put in order again.
                const double low = std::min(a, b), high = std::max(a, b);
                column.width = std::max<uint64_t>(column.width, PointInspection::LongestSampleText(
                                                                    low, high, column.wide, column.integers));
                // The band's range comes as doubles, whose shortest text ("1e+18") may be shorter
                // than the integer's digits.
                if (column.wideInteger)
                    column.width = std::max<uint64_t>(column.width, PointInspection::kLongestWideIntegerText);
                api->FreeStatistics(statistics);
            }
        }
        else
        {
            // Which classes the points will hit is not known yet, so every record's label is
            // measured, and each is also checked for characters that need the native form.
            const uint32_t labelColumn =
                AnalysisUtils::GetClassTblFieldID(rasterId, fieldIndex, api, AnalysisUtils::ClassLabel);
            uint32_t records = 0;
            if (labelColumn != static_cast<uint32_t>(-1) &&
                api->GetClassTableRecordCount(rasterId, fieldIndex, &records) == 0)
                for (uint32_t record = 0; record < records; ++record)
                {
                    VORT::Container::KXRASVariant value;
                    KX_CHECK(Classify::ReadClassCell(api, rasterId, fieldIndex, labelColumn, record, value));
                    std::u16string text;
                    value.ToText(text);
                    column.width = std::max<uint64_t>(column.width, text.size());
                    if (HasHighCharacter(text))
                        column.needsNativeX = needsNativeX = true;
                }
        }
    }
    column.number = counter++;
    columns.push_back(std::move(column));
}

// Needs processingExtent and `tiled`. An untiled run keeps one tile that covers the whole extent.
// Both counts are at least 1, so the divisions are sound.
void CRasterPointInspection::ComputeTiling()
{
    const double w = std::fabs(processingExtent.x2 - processingExtent.x1);
    const double h = std::fabs(processingExtent.y2 - processingExtent.y1);
    tilesAcross = tilesDown = 1;
    if (tiled)
        PointInspection::ComputeTileCounts(w, h, rowCount, CurrentRule(), tilesAcross, tilesDown);
    tileWidth = w / tilesAcross;
    tileHeight = h / tilesDown;
}

// Answers a class label from the column's cache and reads it from the class table at first use.
// The cache lives as long as the column, so later tiles do not read a label again. The reference
// holds only until the next call, which may enlarge the vector.
const std::u16string& CRasterPointInspection::Label(OutputColumn& column, uint32_t rasterId,
                                                    uint32_t labelColumn, int64_t record)
{
    if (record < 0 || record > INT32_MAX || labelColumn == static_cast<uint32_t>(-1))
        VORT_THROW(RESULT_CLASS_TABLE_READ_FAILED);
    const size_t r = static_cast<size_t>(record);
    // Grows just far enough for the record: a first request for record 7 makes 8 entries, with 0
    // to 6 still marked unread.
    if (r >= column.labels.size())
    {
        column.labels.resize(r + 1);
        column.labelRead.resize(r + 1, 0);
    }
    // A separate mark is needed because an empty text is a possible label and cannot stand for
    // "not read yet".
    if (!column.labelRead[r])
    {
        VORT::Container::KXRASVariant value;
        // A label that cannot be read fails the run: its point would have no usable text.
        KX_CHECK(Classify::ReadClassCell(api, rasterId, column.field, labelColumn,
                                         static_cast<uint32_t>(record), value));
        value.ToText(column.labels[r]);
        column.labelRead[r] = 1;
    }
    return column.labels[r];
}

// Samples one column at the given points in two parallel passes: the first finds each point's
// cell, the second reads the cells in tile order. xs, ys and rowIds must have the same length, and
// `out` keeps their order whatever the order of reading. Afterwards the labels are cached and the
// texts measured on the calling thread.
void CRasterPointInspection::ReadGridValuesForPoints(VORT::User::CProcessTracker* tracker,
                                                     OutputColumn& column, const std::vector<double>& xs,
                                                     const std::vector<double>& ys,
                                                     const std::vector<int32_t>& rowIds,
                                                     std::vector<PointSample>& out)
{
    HostHandles::CRasterHandle raster(api);
    KX_CHECK(api->OpenRaster(column.rasterPath.c_str(), raster.Out(), 1, trackerId));
    HostHandles::CInfoHandle info(api);
    KX_CHECK(api->CreateRasterInfoFromRaster(raster.Get(), info.Out(), 0));
    RasterInfo* rasterInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(info.Get(), &rasterInfo));
    FieldInfo* fieldInfo = nullptr;
    KX_CHECK(api->GetFieldInfo(info.Get(), column.field, &fieldInfo));

    std::u16string rasterClause = PointInspection::RasterClause(*rasterInfo);
    std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> transform;
    CoordSysDef tableSystem, rasterSystem;
    // With neither clause there is nothing to relate points and cells by. If only the raster lacks
    // one, it is taken to be in the output's system and a message says so.
    if (rasterClause.empty() && outputCoordSys.empty())
        VORT_THROW(RESULT_NO_COORDSYS);
    if (rasterClause.empty())
    {
        if (tracker)
            tracker->PostMessage(4104, 0, RasterGetProgressMsg(40915), VORT_ERROR_LOCATION(), 0);
        rasterClause = outputCoordSys;
    }
    std::string tableNarrow, rasterNarrow;
    if (!NarrowCoordSysClause(outputCoordSys, kRasterTextLength * 2 - 1, tableNarrow) ||
        !NarrowCoordSysClause(rasterClause, kRasterTextLength * 2 - 1, rasterNarrow))
        VORT_THROW(RESULT_INVALID_ARGUMENT);
    // Equivalent systems leave `transform` null, and the points' coordinates are then used as they
    // stand.
    if (!AreCoordSysClausesEquivalent(tableNarrow, rasterNarrow))
    {
        tableSystem.Parse(tableNarrow, std::string());
        rasterSystem.Parse(rasterNarrow, std::string());
        transform = std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&tableSystem, &rasterSystem);
        if (!transform->valid)
            VORT_THROW(RESULT_TRANSFORM_FAILED);
    }

    RasterOutputExtent extent;
    ProcessingUtils::GetWorldExtent(extent, *rasterInfo, *fieldInfo);
    // The corners may come in either order, so they are sorted before the comparison with the
    // points.
    const double ex1 = std::min(extent.x1, extent.x2), ex2 = std::max(extent.x1, extent.x2);
    const double ey1 = std::min(extent.y1, extent.y2), ey2 = std::max(extent.y1, extent.y2);
    // An empty or non-finite rectangle holds no point: every sample of the column then becomes
    // Outside, and the run goes on.
    const bool extentValid = extent.useExtent && std::isfinite(ex1) && std::isfinite(ex2) &&
                             std::isfinite(ey1) && std::isfinite(ey2) && ex1 < ex2 && ey1 < ey2;
    int32_t fieldType = 0;
    KX_CHECK(api->GetRasterFieldType(raster.Get(), column.field, &fieldType));
    column.classified = fieldType == 0;
    int64_t columnCount = 0, rowCountOfField = 0;
    KX_CHECK(api->GetRasterSize(raster.Get(), column.field, 0, &columnCount, &rowCountOfField));
    const uint32_t labelColumn =
        column.classified
            ? AnalysisUtils::GetClassTblFieldID(raster.Get(), column.field, api, AnalysisUtils::ClassLabel)
            : 0;
    // The cells the field's grid begins at: WorldToCell answers in the field's cell numbers.
    int64_t firstColumn = 0, firstRow = 0;
    // The first cell need not be 0. The clamps and tile numbers below are therefore reckoned from
    // firstColumn and firstRow.
    KX_CHECK(api->GridCellToCell(raster.Get(), column.field, 0, 0, 0, &firstColumn, &firstRow));

    uint32_t tileWidthCells = 256, tileHeightCells = 256;
    // The tile size only groups the reads, so the fallback of 256 cannot change a value; a size of
    // zero would make the divisions below fail.
    if (ProcessingUtils::GetBlockItrParams(raster.Get(), &tileWidthCells, &tileHeightCells, api) != 0 ||
        tileWidthCells == 0 || tileHeightCells == 0)
        tileWidthCells = tileHeightCells = 256;
    // Rounds up so that a partial tile counts: 1000 columns in tiles of 256 give (1000 + 255) /
    // 256 = 4.
    const uint64_t tilesAcrossGrid =
        (static_cast<uint64_t>(columnCount) + tileWidthCells - 1) / tileWidthCells;

    // The host serves one raster on one thread at a time, so every further worker reads through a
    // raster (and a transform) of its own; all are made here, before the workers start.
    const uint64_t pointsPerWorker =
        static_cast<uint64_t>(std::max<int64_t>(CurrentRule().pointsPerWorker, 1));
    // Asks for one worker per full share of points and at least one: 25000 points at 10000 a
    // worker ask for 2.
    const uint32_t workers = VORT::System::WorkerCount(std::max<uint64_t>(xs.size() / pointsPerWorker, 1));
    struct WorkerRaster
    {
        explicit WorkerRaster(std::shared_ptr<IRasterOps> a) : raster(std::move(a)) {}
        HostHandles::CRasterHandle raster;
        std::unique_ptr<VORT::Algorithm::CCS_TransformTarno> transform;
    };
    std::vector<std::unique_ptr<WorkerRaster>> extra;
    // Every entry starts with the main raster and transform; the loop below replaces those from 1
    // on, so worker 0 is the one that uses the main raster.
    std::vector<uint32_t> rasterOf(workers, raster.Get());
    std::vector<VORT::Algorithm::CCS_TransformTarno*> transformOf(workers, transform.get());
    for (uint32_t w = 1; w < workers; ++w)
    {
        extra.push_back(std::make_unique<WorkerRaster>(api));
        WorkerRaster& own = *extra.back();
        KX_CHECK(api->OpenRaster(column.rasterPath.c_str(), own.raster.Out(), 1, trackerId));
        rasterOf[w] = own.raster.Get();
        if (transform)
        {
            own.transform =
                std::make_unique<VORT::Algorithm::CCS_TransformTarno>(&tableSystem, &rasterSystem);
            if (!own.transform->valid)
                VORT_THROW(RESULT_TRANSFORM_FAILED);
            transformOf[w] = own.transform.get();
        }
    }

    // The cell of every point first, with the raster tile it lies in as a sort key (tile rows
    // from the north, then tiles across) and the point's place below it, so that sorting the
    // keys orders the points tile by tile and, within a tile, as the table gives them.
    constexpr uint64_t kNoTile = ~uint64_t(0);
    // These vectors are sized before the workers start. Each worker then writes only at the
    // indices of its own chunk, so no lock is needed.
    out.assign(xs.size(), PointSample{});
    std::vector<int64_t> cellColumn(xs.size(), 0), cellRow(xs.size(), 0);
    std::vector<uint64_t> keys(xs.size(), kNoTile);
    VORT::System::ParallelChunks(
        xs.size(), std::min<uint64_t>(16384, pointsPerWorker), workers,
        [&](uint32_t w, uint64_t begin, uint64_t end)
        {
            for (uint64_t j = begin; j < end; ++j)
            {
                out[j].rowId = rowIds[j];
                // Outside is the starting status and holds for every point that leaves the loop
                // early. Such a point keeps the key kNoTile and is not read.
                out[j].status = PointSampleStatus::Outside;
                double x = xs[j], y = ys[j];
                bool located = true;
                if (transformOf[w])
                    located = transformOf[w]->TransformPoint(xs[j], ys[j], x, y);
                // The negated test also catches coordinates that came out of the transform as NaN.
                if (!located || !extentValid || !(x >= ex1 && x <= ex2 && y >= ey1 && y <= ey2))
                    continue;
                double fc = 0, fr = 0;
                KX_CHECK(api->WorldToCell(rasterOf[w], column.field, 0, x, y, &fc, &fr));
                // A point on the east or north border lies on the edge of the last cell: it reads
                // that cell, not one past the grid.
                cellColumn[j] = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(fc)), firstColumn,
                                                    firstColumn + columnCount - 1);
                cellRow[j] = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(fr)), firstRow,
                                                 firstRow + rowCountOfField - 1);
                // With 4 tiles of 256 across, a cell 600 rows down and 300 columns in lies in tile
                // 600 / 256 * 4 + 300 / 256 = 2 * 4 + 1 = 9.
                const uint64_t tile =
                    static_cast<uint64_t>(cellRow[j] - firstRow) / tileHeightCells * tilesAcrossGrid +
                    static_cast<uint64_t>(cellColumn[j] - firstColumn) / tileWidthCells;
                // The tile takes the upper 32 bits and the point's index the lower 32, so the
                // index has to fit in 32 bits. Equal tiles then sort by index.
                keys[j] = tile << 32 | j;
            }
            if (tracker && !tracker->CanContinue())
                VORT_THROW(RESULT_CANCELLED);
        });
    std::sort(keys.begin(), keys.end());
    // kNoTile is the largest key, so the points without a cell are together at the end after
    // sorting and are cut off in one piece.
    keys.erase(std::find(keys.begin(), keys.end(), kNoTile), keys.end());

    // Then the cells, a row of raster tiles at a time per worker, each through a reader opened
    // for that row alone, so that every tile is read once and no worker holds more than a row of
    // tiles, however the table orders its points.
    std::vector<size_t> rowStarts;
    // Marks where each row of tiles begins in the sorted keys. With 4 tiles across, keys in tiles
    // 1, 3, 6 and 9 lie in rows 0, 0, 1 and 2, so the starts are 0, 2 and 3.
    for (size_t k = 0; k < keys.size(); ++k)
        if (k == 0 || (keys[k] >> 32) / tilesAcrossGrid != (keys[k - 1] >> 32) / tilesAcrossGrid)
            rowStarts.push_back(k);
    // The closing entry gives the last row its end. Without any keys it is the only entry, and the
    // pass below has zero rows to do.
    rowStarts.push_back(keys.size());
    // Each worker gathers its own range and the ranges are looked at after the pass, so they need
    // no lock. `low` and `high` mean something only once `any` is set.
    struct Seen
    {
        bool status[4] = {};
        bool any = false;
        double low = 0, high = 0;
    };
    std::vector<Seen> seenBy(workers);
    VORT::System::ParallelChunks(
        rowStarts.size() - 1, 1, workers,
        [&](uint32_t w, uint64_t begin, uint64_t end)
        {
            Seen& seen = seenBy[w];
            for (uint64_t g = begin; g < end; ++g)
            {
                HostHandles::CCellAccessorHandle reader(api);
                KX_CHECK(api->OpenCellReader(rasterOf[w], reader.Out(), column.field, INT64_MIN, INT64_MAX, 0,
                                             false));
                for (size_t k = rowStarts[g]; k < rowStarts[g + 1]; ++k)
                {
                    // The lower half of the key leads back to the point, so the sample lands in
                    // its place in table order.
                    const size_t j = static_cast<size_t>(keys[k] & 0xffffffffu);
                    PointSample& s = out[j];
                    double value = 0;
                    bool valid = false;
                    bool read = false;
                    if (column.wideInteger == KXRASDataTypes::Int64)
                    {
                        int64_t v = 0;
                        read = api->ReadCellInt64(reader.Get(), column.band, cellColumn[j], cellRow[j], &v,
                                                  &valid);
                        value = static_cast<double>(v);
                        // The text is made from these bits because a double cannot hold every
                        // 64-bit integer: 9007199254740993 would turn into 9007199254740992.
                        s.bits = static_cast<uint64_t>(v);
                    }
                    else if (column.wideInteger == KXRASDataTypes::UInt64)
                    {
                        read = api->ReadCellUInt64(reader.Get(), column.band, cellColumn[j], cellRow[j],
                                                   &s.bits, &valid);
                        value = static_cast<double>(s.bits);
                    }
                    else if (column.wide)
                        read = api->ReadCellDouble(reader.Get(), column.band, cellColumn[j], cellRow[j],
                                                   &value, &valid);
                    else
                    {
                        float single = 0;
                        read = api->ReadCellFloat(reader.Get(), column.band, cellColumn[j], cellRow[j],
                                                  &single, &valid);
                        value = single;
                    }
                    // A failed read marks this one sample and the run goes on. It is tested first
                    // because `valid` and `value` mean nothing after a failed read.
                    if (!read)
                        s.status = PointSampleStatus::Unreadable;
                    else if (!valid || std::isnan(value))
                        s.status = PointSampleStatus::Null; // a NaN cell holds no value
                    else
                    {
                        s.status = PointSampleStatus::Value;
                        // Wide integer columns do not come this way: MakeOutputColumn clears
                        // wideInteger as soon as a transform applies, so their bits always match
                        // what is shown.
                        if (column.scale != 1.0 || column.offset != 0.0)
                            value = value * column.scale + column.offset;
                        s.value = value;
                        // The smallest value keeps a negative zero, whose text has a sign.
                        if (!seen.any || value < seen.low || (value == seen.low && std::signbit(value)))
                            seen.low = value;
                        if (!seen.any || value > seen.high)
                            seen.high = value;
                        seen.any = true;
                    }
                    // Asks about a stop at every 4096th key only, to keep the check out of most
                    // reads.
                    if (tracker && (k & 4095) == 0 && !tracker->CanContinue())
                        VORT_THROW(RESULT_CANCELLED);
                }
            }
        });
    // The further rasters are released as soon as the workers are done; the labels below are read
    // through the main raster.
    extra.clear();
    if (tracker && !tracker->CanContinue())
        VORT_THROW(RESULT_CANCELLED);

    // Indexed by the status itself, so the array must have room for every PointSampleStatus value
    // that a sample can take.
    bool seen[4] = {};
    for (const PointSample& s : out)
        seen[static_cast<int>(s.status)] = true;
    size_t longest = 0;
    // This also runs for tiled tables, whose width is already fixed, because SampleText takes
    // labels from the cache alone and every class that was hit must be in it.
    if (column.classified)
    {
        // Labels are read on this thread, each class record once.
        for (const PointSample& s : out)
            if (s.status == PointSampleStatus::Value)
            {
                const std::u16string& label =
                    Label(column, raster.Get(), labelColumn, static_cast<int64_t>(s.value));
                longest = std::max(longest, label.size());
                if (HasHighCharacter(label))
                    column.needsNativeX = needsNativeX = true;
            }
    }
    else
    {
        // The longest "%.4f" or integer text of the values read is that of the smallest or the
        // largest; exact reals are measured one by one.
        if (column.wideInteger)
        {
            // The digits come from `bits`, so they are measured there and not from the range,
            // which is kept in doubles.
            for (const PointSample& s : out)
                if (s.status == PointSampleStatus::Value)
                    longest = std::max(longest,
                                       PointInspection::FormatWideInteger(s.bits, column.wideInteger).size());
        }
        else if (column.wide && !column.integers)
        {
            // A value between two short ones can have a long exact text, as 0.1234567 between 0
            // and 1, so the range alone would give too small a width.
            for (const PointSample& s : out)
                if (s.status == PointSampleStatus::Value)
                    longest = std::max(longest, PointInspection::FormatSampleValue(s.value, true).size());
        }
        else
            for (const Seen& s : seenBy)
                if (s.any)
                    longest = std::max(longest, PointInspection::LongestSampleText(s.low, s.high, column.wide,
                                                                                   column.integers));
    }
    // A tiled run keeps the width set by MakeOutputColumn, because its table is made once and
    // later tiles have to fit into it.
    if (!tiled)
    {
        // Sized from the texts actually written: the longest "%.4f" text (a minus sign and all)
        // or label, and each status text that occurs.
        size_t width = longest;
        if (seen[static_cast<int>(PointSampleStatus::Null)])
            width = std::max(width, textNull.size());
        if (seen[static_cast<int>(PointSampleStatus::Outside)])
            width = std::max(width, textOutside.size());
        if (seen[static_cast<int>(PointSampleStatus::Unreadable)])
            width = std::max(width, textUnreadable.size());
        // At least 1, so that a column whose texts are all empty, such as blank labels, still has
        // a width.
        column.width = std::max<size_t>(width, 1);
    }
}

// Gives the text of one sample. ReadGridValuesForPoints must have run for the column first, since
// it fills both the samples and the label cache used here.
std::u16string CRasterPointInspection::SampleText(const OutputColumn& column, const PointSample& s) const
{
    switch (s.status)
    {
    case PointSampleStatus::Value:
        if (column.classified)
        {
            const size_t r = static_cast<size_t>(s.value);
            // A record that is not in the cache gives an empty text instead of an access past the
            // end.
            return r < column.labels.size() ? column.labels[r] : std::u16string();
        }
        // Asked before the general case because integer columns are also `wide`, and their `value`
        // may already be rounded.
        if (column.wideInteger)
            return PointInspection::FormatWideInteger(s.bits, column.wideInteger);
        return PointInspection::FormatSampleValue(s.value, column.wide);
    case PointSampleStatus::Null:
        return textNull;
    case PointSampleStatus::Unreadable:
        return textUnreadable;
    case PointSampleStatus::Outside:
    default:
        return textOutside;
    }
}
