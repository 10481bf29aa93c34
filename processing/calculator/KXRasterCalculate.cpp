// The raster calculator run: validation, expression preparation, input geometry and output
// grid, output description and creation, the parallel evaluation pass, closing and clean-up.
#include "processing/calculator/KXRasterCalculate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "processing/calculator/CalculatorExpression.h"
#include "processing/calculator/CalculatorEvaluation.h"
#include "vort/container/KXRASDataType.h"
#include "vort/formula/Formula.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

using VORT::System::CErrorLocation;

namespace CKXRasterCalculate
{
namespace
{
// This name goes into every error location built here and into the report of an unexpected
// exception in Run, so both point to the calculator.
constexpr const char* kCalculatorSource = "KXRasterCalculate";

// The location carries the function name but no line: the last argument is fixed at 0, so messages
// tell steps apart by function alone.
CErrorLocation Where(const char* function)
{
    return CErrorLocation(kCalculatorSource, function, 0);
}

// Leaves by exception, so the caller's code after it does not run. Run catches the exception,
// turns it into a result code through HandleFailure and then releases the handles; nothing has to
// be unwound by hand at the place of failure.
[[noreturn]] void Fail(int code, const char* function = "Run")
{
    VORT::System::ThrowException(code, Where(function));
}

// Host calls return 0 for success; any other value becomes an exception that carries that same
// code. Calls made without Check are those whose failure the code tolerates or tests by itself.
void Check(int code, const char* function = "Run")
{
    if (code != 0)
        Fail(code, function);
}

// Ends the run with a code and without the handlers' message (its own step posted what it
// had to).
struct EarlyExit
{
    // Becomes the return value of Run unchanged.
    uint32_t code;
};

// An extension needs at least one character after the last dot, and that dot must lie in the last
// path component with a character before it. With a folder in front, "out/a.tif" has one, while
// "out.v2/a", "out/.tif" and "out/a." do not. Run uses this to decide whether to append the
// driver's default extension.
bool HasExtension(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.find_last_of(u'.');
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1) &&
           dot + 1 < path.size();
}

// A null string compares as an empty one, so a missing driver name can be compared without a test
// first.
bool EqualsIgnoringCase(const char16_t* a, const char16_t* b)
{
    return VORT::StringUtils::ToLowerCopy(a ? a : u"") == VORT::StringUtils::ToLowerCopy(b ? b : u"");
}

// A coordinate is held either as a plain double (kind 1) or as a fraction: numerator 1 over
// denominator 4 gives 0.25. Both parts are converted before the division, which would otherwise
// drop the fraction if they are integers. A zero denominator gives 0.0, and DeriveOutputGrid skips
// the union step for a cell size that is not positive.
double CoordToDouble(const CoordValue& v)
{
    if (v.kind == 1)
        return v.value;
    return v.denominator ? static_cast<double>(v.numerator) / static_cast<double>(v.denominator) : 0.0;
}

// Takes the corners (x1, y1) and (x2, y2) from one clause's system into another's; the corners
// stay as they are when either system or the transform cannot be built.
void TransformCorners(const std::string& from, const CoordSysDef& to, double& x1, double& y1, double& x2,
                      double& y2)
{
    if (from.empty() || !to.valid)
        return;
    CoordSysDef source;
    if (!source.Parse(from, std::string()) || !source.valid)
        return;
    VORT::Algorithm::CCS_TransformTarno t(&source, &to);
    if (!t.valid)
        return;
    // Both corners are transformed into temporaries first and copied only when both succeed, so
    // the rectangle is never left with one corner in each system.
    double a = 0, b = 0, c = 0, d = 0;
    if (t.TransformPoint(x1, y1, a, b) && t.TransformPoint(x2, y2, c, d))
    {
        x1 = a;
        y1 = b;
        x2 = c;
        y2 = d;
    }
}

// Tests two closed intervals, each given low end first. Touching counts: 0..10 and 10..20 overlap
// at 10. The first two tests find an end of a inside b; the last two are needed for b lying wholly
// inside a, as 3..4 in 0..10, where neither end of a is inside b.
bool Overlap(double a1, double a2, double b1, double b2)
{
    auto in = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    return in(a1, b1, b2) || in(a2, b1, b2) || in(b1, a1, a2) || in(b2, a1, a2);
}

// Everything one run obtains and works with; Release gives it all back.
struct RunState
{
    // Host interface through which every handle below is obtained and given back; Release does
    // nothing without it.
    RasterOpsPtr api;
    VORT::User::CProcessTracker* tracker = nullptr;
    int32_t trackerId = 0;
    uint32_t inputCount = 0;
    uint32_t referenceIndex = 0;
    // Borrowed from the caller of Run, not copied: the array must stay valid until Release, which
    // still reads it to tell whose rasters are whose.
    const CalculatorInput* inputs = nullptr;

    // One slot per input, set to kNoId before anything is opened. A raster id may belong to the
    // caller; an info id is always made by this run.
    std::vector<uint32_t> rasterIds, infoIds;
    // Per input, per band of its field: (scale, offset) of the band's transform.
    std::vector<std::vector<std::pair<double, double>>> transforms;
    bool copiesCells = false; // CalculatorTarget::copiesCells
    std::vector<std::u16string> aliases;
    std::vector<int32_t> fields;
    std::vector<uint32_t> fieldCounts;
    std::vector<int32_t> fieldTypes;
    // Per input, per field: the number of bands, with 1 for a classified field. The translator and
    // the band checks both read it.
    std::vector<std::vector<int32_t>> bandCounts;
    // Per input, per field, how the expressions have referred to it so far: -2 not yet, -1 without
    // a band, otherwise the first band named. It is shared by all expressions of the run, which is
    // how ValidateBandReferences finds a mix of the two forms across them.
    std::vector<std::vector<int32_t>> chosenBands;
    // Extents in the common longitude/latitude system, used only for the overlap notice. They are
    // filled only when there is more than one input, and an input without raster information adds
    // no entry.
    std::vector<double> llMinX, llMinY, llMaxX, llMaxY;
    // The union of all inputs in the reference's coordinates. The limits start inverted, so the
    // first input replaces them: min(1e32, x) is x and max(-1e32, x) is x for any coordinate
    // within that range.
    double unionMinX = 1e32, unionMinY = 1e32, unionMaxX = -1e32, unionMaxY = -1e32;
    // Geometry of the reference input's field. The translator writes these numbers into the
    // formula for grid values such as GetCellSizeX(), and the cell size is also that of the
    // output.
    double refMinX = 0, refMinY = 0, refCellX = 0, refCellY = 0;
    int64_t refColumns = 0, refRows = 0;
    std::vector<bool> hasClassTable;
    bool anyClassTable = false;
    // Column of the class table that holds the labels, or -1 when the input has no table or no
    // such column.
    std::vector<int64_t> labelColumns;

    // Records owned by the host, per input and band of its field; each must go back through
    // FreeStatistics. The list stays empty when no expression uses a statistic.
    std::vector<std::vector<BandStatistics*>> statistics;
    // Values taken from the records after the band transform is applied, in the shape the
    // translator expects: per input, then per band.
    std::vector<std::vector<double>> statMin, statMax, statMean, statVariance, statStdDev;

    std::vector<std::u16string> constantNames;
    std::vector<double> constantValues;

    std::vector<CalculatorExpressionPlan> expressions;
    // Set when the output has to hold a band for each expression or for each band of an input
    // named without a band. It decides whether the driver must support several bands and whether
    // the output is cut down to one.
    bool severalBands = false;
    // Character index of the last failure that named one. It counts in the text the failing step
    // was reading, which may be the translated formula and not what the user typed.
    int32_t errorPosition = 0;

    int32_t referenceType = RasterFieldContinuous;
    int32_t outputType = RasterFieldContinuous;
    // Description of the output, built from the reference and edited step by step before the
    // raster is created from it.
    uint32_t destinationInfoId = kNoId;
    uint32_t outputRasterId = kNoId;
    uint32_t outputBandCount = 1;
    uint32_t classRecordCount = 0;
    double outOriginX = 0, outOriginY = 0;
    int64_t outColumns = 0, outRows = 0;

    uint32_t ReferenceField() const { return inputs[referenceIndex].field; }
    uint32_t ReferenceRaster() const { return rasterIds[referenceIndex]; }

    // Every path ends here; an output still open at this point was not finished and is discarded.
    void Release()
    {
        if (!api)
            return;
        // Only rasters this run opened are closed; one whose id came in with the input stays open
        // for its owner. The info records are released for all inputs, since they are made here in
        // both cases. Each id is reset to kNoId afterwards.
        for (size_t i = 0; i < rasterIds.size(); ++i)
        {
            if (inputs[i].rasterId == kNoId)
                api->CloseRaster(rasterIds[i], RasterCloseFlags::kInput, 0);
            rasterIds[i] = kNoId;
            if (infoIds[i] != kNoId)
                api->ReleaseInfo(infoIds[i]);
            infoIds[i] = kNoId;
        }
        // Run takes the id out of this field before it closes a finished output, so an id found
        // here means the run stopped earlier.
        if (outputRasterId != kNoId)
            api->CloseRaster(outputRasterId, RasterCloseFlags::kDiscard, 0);
        outputRasterId = kNoId;
        if (destinationInfoId != kNoId)
            api->ReleaseInfo(destinationInfoId);
        destinationInfoId = kNoId;
        for (auto& list : statistics)
            for (BandStatistics*& s : list)
            {
                // Slots are null for bands whose statistics were not obtained, as when a later
                // band or input failed part of the way through.
                if (s)
                    api->FreeStatistics(s);
                s = nullptr;
            }
    }
};

void PostError(RunState& st, int32_t code)
{
    if (st.tracker)
        st.tracker->Post(1032, RasterGetErrorMsg(code), 0);
}

// A header may claim far more cells than its file holds (a damaged or cut file): every band of
// each input's field is read at the cell its file stores last (the south-east corner, the last
// band) before the output is made, so that such an input fails the run at once, with a warning
// that names it and the host's code, instead of after a pass over every claimed cell.
void ProbeInputs(RunState& st)
{
    for (uint32_t i = 0; i < st.inputCount; ++i)
    {
        // The corners of the field's grid extent are converted to cells. The cell read is column
        // c1 - 1 and row r0, because c1 is one past the last column.
        const uint32_t raster = st.rasterIds[i], field = st.inputs[i].field;
        int64_t gc0 = 0, gr0 = 0, gc1 = 0, gr1 = 0, c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        uint32_t bands = 0;
        if (st.api->GetGridExtent(raster, field, 0, &gc0, &gr0, &gc1, &gr1) != 0 ||
            st.api->GridCellToCell(raster, field, 0, gc0, gr0, &c0, &r0) != 0 ||
            st.api->GridCellToCell(raster, field, 0, gc1, gr1, &c1, &r1) != 0 || c1 <= c0 || r1 <= r0 ||
            st.api->GetBandCount(st.infoIds[i], field, &bands) != 0)
            continue; // nothing to probe: the pass reads what there is
        // The reader belongs to one input and the two buffers below to one band, so all are given
        // back by scope, also when a Check throws.
        HostHandles::CBlockAccessorHandle reader(st.api);
        Check(st.api->OpenBlockReader(raster, reader.Out(), field, INT64_MIN, INT64_MAX, 0, false),
              "ProbeInputs");
        // Runs from the last band to band 0. The unsigned counter is compared before it is
        // decremented, so the body sees bands - 1 down to 0 and a count of 0 gives no pass.
        for (uint32_t b = bands; b-- > 0;)
        {
            HostHandles::CHostBuffer data(st.api);
            HostHandles::CValidityBuffer validity(st.api);
            // Colour cells of an image field are read as RGBA; all other fields are read as one
            // double per cell.
            const uint32_t type = i < st.fieldTypes.size() && st.fieldTypes[i] == RasterFieldImage
                                      ? KXRASDataTypes::RGBA
                                      : KXRASDataTypes::Real64;
            if (const int rc =
                    st.api->ReadBlock(reader.Get(), b, c1 - 1, r0, 1, 1, data.Out(), validity.Out(), type))
            {
                // The warning names the input's path first, because the exception that follows
                // carries only the host's code. That code is not 0 here, so Check always throws.
                if (st.tracker)
                    st.tracker->Post(
                        520,
                        u"The cells of the input \"" + std::u16string(st.inputs[i].path) +
                            u"\" could not be read: the file may be damaged or shorter than its header says.",
                        0);
                Check(rc, "ProbeInputs");
            }
        }
    }
}

// What went wrong in an expression, beside the code's own text: the word the translator could
// not place (a misspelt alias, a statistic or grid value without its brackets) with its place in
// the expression.
std::u16string DescribeTranslationFailure(const std::u16string& expression, int32_t position)
{
    // A position equal to the length is accepted: it is the end of the text, where a word may just
    // have ended. Anything beyond it gives no detail.
    if (position < 0 || static_cast<size_t>(position) > expression.size())
        return std::u16string();
    const size_t at = static_cast<size_t>(position);
    // The position may lie just after a word or at its start, so the word is searched backwards
    // first and forwards only when no word character stands before it. For "dme" with position 3,
    // first goes back to 0, the word is characters 0 to 2 and the message says character 1.
    size_t first = at, last = at;
    if (at > 0 && IsCalculatorWordChar(expression[at - 1]))
        while (first > 0 && IsCalculatorWordChar(expression[first - 1]))
            --first; // a word that ends here
    else
        while (last < expression.size() && IsCalculatorWordChar(expression[last]))
            ++last; // a word that starts here (a statistic's argument)
    // When first moved back the word ends at the position; otherwise it starts there and ends at
    // last. If neither moved, the length is 0 and the message can give only the place.
    const std::u16string word = expression.substr(first, (first < at ? at : last) - first);
    const std::u16string where = VORT::StringUtils::FormatW(u" (character %d)", static_cast<int>(first) + 1);
    if (word.empty())
        return VORT::StringUtils::FormatW(u"The expression fails at character %d.", position + 1);
    // These are words of the language that fail only because no brackets follow them, so they get
    // their own advice. All are in lower case, as the word is lowered before the comparison. The
    // statistics begin with "r" and take an alias; the grid values begin with "g" and take
    // nothing, which is what the test of the first letter relies on.
    static const char16_t* const kBracketed[] = {
        u"rmin",       u"rmax",         u"rmean",        u"rvariance", u"rstddev", u"getxorigin",
        u"getyorigin", u"getcellsizex", u"getcellsizey", u"getcols",   u"getrows"};
    const std::u16string lower = VORT::StringUtils::ToLowerCopy(word);
    for (const char16_t* name : kBracketed)
        if (lower == name)
            return u"\"" + word + u"\"" + where + u" needs its brackets, as in " + word +
                   (lower[0] == u'r' ? u"(alias)." : u"().");
    return u"\"" + word + u"\"" + where +
           u" is not an input alias, a named constant, a keyword or a function.";
}

// The code's text, then what the translator or the formula compiler says about the expression.
void PostExpressionFailure(RunState& st, int32_t code, const std::u16string& detail)
{
    if (st.tracker)
        st.tracker->Post(1032, RasterGetErrorMsg(code) + (detail.empty() ? u"" : u" " + detail), 0);
}

// ---- input geometry ----

uint32_t GetInputRasterExtents(RunState& st, const RasterInfo* referenceRaster)
{
    const char* where = "GetInputRasterExtents";
    auto& api = st.api;
    int lastResult = 0;
    // With one input there is no union to build and nothing to overlap, so the coordinate
    // transforms are skipped.
    const bool several = st.inputCount > 1;
    // Common system in which the inputs' extents can be compared whatever their own systems are.
    CoordSysDef lonLat;
    lonLat.SetClause("1,104", std::string());
    CoordSysDef referenceSystem;
    const std::string referenceClause = ProcessingUtils::CoordSysClauseOf(referenceRaster);
    // Without a clause the reference system stays unparsed; the union then takes every input's
    // corners in its own coordinates.
    if (!referenceClause.empty())
        referenceSystem.Parse(referenceClause, std::string());
    for (uint32_t i = 0; i < st.inputCount; ++i)
    {
        RasterInfo* raster = nullptr;
        api->GetRasterInfo(st.infoIds[i], &raster);
        uint32_t fieldCount = 0;
        Check(api->GetRasterFieldCount(st.rasterIds[i], &fieldCount), where);
        FieldInfo* field = nullptr;
        // Each field's description is asked for once so that an input with an unreadable field
        // fails here with the host's code. The input's own field is fetched again afterwards.
        for (uint32_t j = 0; j < fieldCount; ++j)
            Check(api->GetFieldInfo(st.infoIds[i], j, &field), where);
        const uint32_t own = st.inputs[i].field;
        Check(api->GetFieldInfo(st.infoIds[i], own, &field), where);
        // Taken as a copy, so the steps below do not depend on how long the host keeps the record
        // behind the pointer.
        const FieldInfo ownField = *field;
        st.aliases.emplace_back(st.inputs[i].alias);
        st.fields.push_back(static_cast<int32_t>(own));
        st.fieldTypes.push_back(ownField.fieldType);
        st.hasClassTable.push_back(false);
        st.labelColumns.push_back(-1);
        // An input without raster information still gets one entry in each per-input list, because
        // these lists are indexed by input number. It counts as one field of one band with no
        // transforms, and gives nothing to the extents or the union.
        if (!raster)
        {
            st.fieldCounts.push_back(1);
            st.bandCounts.push_back({1});
            st.chosenBands.push_back({-2});
            st.transforms.emplace_back();
            continue;
        }
        st.fieldCounts.push_back(fieldCount);
        // Every field starts with one band. The count is replaced only for fields that are not
        // classified and whose description could be read.
        std::vector<int32_t> counts(fieldCount, 1);
        for (uint32_t j = 0; j < fieldCount; ++j)
        {
            FieldInfo* f = nullptr;
            lastResult = api->GetFieldInfo(st.infoIds[i], j, &f);
            if (lastResult == 0 && f && f->fieldType != RasterFieldClassified)
            {
                uint32_t n = 0;
                api->GetBandCount(st.infoIds[i], j, &n);
                counts[j] = static_cast<int32_t>(n);
            }
        }
        st.bandCounts.push_back(counts);
        st.chosenBands.push_back(std::vector<int32_t>(fieldCount, -2));
        std::vector<std::pair<double, double>> transforms;
        uint32_t ownBands = 0;
        api->GetBandCount(st.infoIds[i], own, &ownBands);
        for (uint32_t b = 0; b < ownBands; ++b)
        {
            BandInfo* band = nullptr;
            // A band without an active transform gets scale 1 and offset 0, so later code can
            // apply cell x scale + offset to every band without asking.
            const bool transformed =
                api->GetBandInfo(st.infoIds[i], own, b, &band) == 0 && band && band->transformState;
            transforms.emplace_back(transformed ? band->transformScale : 1.0,
                                    transformed ? band->transformOffset : 0.0);
        }
        st.transforms.push_back(std::move(transforms));
        if (i == st.referenceIndex)
        {
            st.refMinX = ownField.worldMinX;
            st.refMinY = ownField.worldMinY;
            st.refCellX = CoordToDouble(ownField.cellSizeX);
            st.refCellY = CoordToDouble(ownField.cellSizeY);
            st.refColumns = ownField.columnCount;
            st.refRows = ownField.rowCount;
        }
        if (several)
        {
            const std::string clause = ProcessingUtils::CoordSysClauseOf(raster);
            double x1 = ownField.worldMinX, y1 = ownField.worldMinY, x2 = ownField.worldMaxX,
                   y2 = ownField.worldMaxY;
            // First the corners go to longitude/latitude for the overlap test. They are then set
            // back to the field's own values, because the union needs them in the reference's
            // system and a second transform must start from the source coordinates.
            TransformCorners(clause, lonLat, x1, y1, x2, y2);
            st.llMinX.push_back(x1);
            st.llMinY.push_back(y1);
            st.llMaxX.push_back(x2);
            st.llMaxY.push_back(y2);
            x1 = ownField.worldMinX, y1 = ownField.worldMinY, x2 = ownField.worldMaxX,
            y2 = ownField.worldMaxY;
            // Equal clauses need no transform, and a missing clause on either side makes one
            // impossible. In those cases the corners enter the union unchanged.
            if (clause != referenceClause && !clause.empty() && !referenceClause.empty())
                TransformCorners(clause, referenceSystem, x1, y1, x2, y2);
            // Both corners go into both limits, because a transform can swap their order or turn
            // the rectangle.
            st.unionMinX = std::min({st.unionMinX, x1, x2});
            st.unionMinY = std::min({st.unionMinY, y1, y2});
            st.unionMaxX = std::max({st.unionMaxX, x1, x2});
            st.unionMaxY = std::max({st.unionMaxY, y1, y2});
        }
        uint32_t columns = 0;
        api->GetClassTableColumnCount(st.rasterIds[i], own, &columns);
        if (columns > 0)
        {
            st.hasClassTable[i] = true;
            st.anyClassTable = true;
            uint32_t column = 0;
            // A class table without a label column leaves -1 in place, and ReadClassLabels then
            // skips this input.
            if (api->FindClassTableColumn(st.rasterIds[i], own, ClassTableColumnLabel, &column) == 0)
                st.labelColumns[i] = column;
        }
    }
    return static_cast<uint32_t>(lastResult);
}

void PostOverlapNotice(RunState& st)
{
    // The lists are shorter than the input count when an input had no raster information. Their
    // indices would then no longer match the inputs, so no comparison is made.
    if (st.inputCount < 2 || st.llMinX.size() != st.inputCount)
        return;
    const uint32_t r = st.referenceIndex;
    // One other input that meets the reference in both directions is enough to stay silent. The
    // notice is posted only when none of them does.
    for (uint32_t i = 0; i < st.inputCount; ++i)
        if (i != r && Overlap(st.llMinX[i], st.llMaxX[i], st.llMinX[r], st.llMaxX[r]) &&
            Overlap(st.llMinY[i], st.llMaxY[i], st.llMinY[r], st.llMaxY[r]))
            return;
    // The run goes on over the reference's grid, so this is a warning, not an error.
    if (st.tracker)
        st.tracker->Post(520, RasterGetProgressMsg(40590), 0);
}

// ---- expression preparation ----

void ComputeInputBandStatistics(RunState& st)
{
    st.statistics.assign(st.inputCount, {});
    for (uint32_t i = 0; i < st.inputCount; ++i)
    {
        uint32_t n = 0;
        Check(st.api->GetBandCount(st.infoIds[i], st.inputs[i].field, &n));
        // The slots are made null before the first call: Release can then free what was obtained
        // if a later band fails, and the addresses passed to the host do not move during the loop.
        st.statistics[i].assign(n, nullptr);
        for (uint32_t b = 0; b < n; ++b)
            // A band without statistics would leave the expression's value undefined: the run
            // fails with the host's code instead of reading a missing record.
            Check(st.api->GetBandStatistics(st.rasterIds[i], st.inputs[i].field, b, 0, &st.statistics[i][b],
                                            2, true, -1, 0));
    }
}

void FillStatisticsArrays(RunState& st)
{
    const size_t n = st.inputCount;
    st.statMin.assign(n, {});
    st.statMax.assign(n, {});
    st.statMean.assign(n, {});
    st.statVariance.assign(n, {});
    st.statStdDev.assign(n, {});
    for (size_t i = 0; i < st.statistics.size(); ++i)
        for (size_t b = 0; b < st.statistics[i].size(); ++b)
        {
            const BandStatistics* s = st.statistics[i][b];
            // The statistics of the cells, taken to what the cells mean (cell x scale + offset).
            const auto [scale, offset] = i < st.transforms.size() && b < st.transforms[i].size()
                                             ? st.transforms[i][b]
                                             : std::pair<double, double>(1.0, 0.0);
            const double low = s ? s->minimum * scale + offset : 0.0;
            const double high = s ? s->maximum * scale + offset : 0.0;
            // A negative scale turns the range round. With scale -2 and offset 10, cells from 1 to
            // 4 mean 8 down to 2, so the minimum must be 2 and the maximum 8.
            st.statMin[i].push_back(std::min(low, high));
            st.statMax[i].push_back(std::max(low, high));
            st.statMean[i].push_back(s ? s->mean * scale + offset : 0.0);
            // An offset shifts every cell alike and does not change the spread, so only the scale
            // counts: squared for the variance, as an absolute value for the deviation. With scale
            // -2 a variance of 9 becomes 36 and a deviation of 3 becomes 6.
            st.statVariance[i].push_back(s ? s->variance * scale * scale : 0.0);
            st.statStdDev[i].push_back(s ? s->standardDeviation * std::fabs(scale) : 0.0);
        }
}

std::vector<ClassLabelTable> ReadClassLabels(RunState& st)
{
    // One table per input, also for those without labels, so that the index of a table is the
    // input number.
    std::vector<ClassLabelTable> tables(st.inputCount);
    for (uint32_t i = 0; i < st.inputCount; ++i)
    {
        if (!st.hasClassTable[i] || st.labelColumns[i] < 0)
            continue;
        const uint32_t field = st.inputs[i].field;
        uint32_t records = 0;
        if (st.api->GetClassTableRecordCount(st.rasterIds[i], field, &records) != 0)
            records = 0;
        for (uint32_t r = 0; r < records; ++r)
        {
            void* value = nullptr;
            uint32_t type = 0, size = 0;
            std::u16string label;
            if (st.api->ReadClassTableCell(st.rasterIds[i], field, static_cast<uint32_t>(st.labelColumns[i]),
                                           r, &value, &type, &size) == 0 &&
                value)
            {
                const char* bytes = static_cast<const char*>(value);
                // The cell's text may fill its size without a terminating zero, so the length is
                // bounded by size. The string is copied before the host's buffer is freed.
                label = VORT::StringUtils::Utf8ToWide(std::string(bytes, strnlen(bytes, size)));
                st.api->FreeBuffer(value);
            }
            // A record that cannot be read adds an empty label. Leaving it out would shift the
            // later ones, and a label's place in this list is the class number written into the
            // expression.
            tables[i].labels.push_back(label);
        }
    }
    return tables;
}

uint32_t ValidateBandReferences(RunState& st, const DriverInfo& driver, CalculatorExpressionPlan& plan,
                                uint32_t expressionCount)
{
    // Band count of the first input with several bands that is named without a band; -1 until one
    // is met.
    int32_t firstCount = -1;
    for (const CalculatorVariable& v : plan.variables)
    {
        // A statistic is already a number in the formula and reads no cells, so it has no say in
        // how many bands the output needs.
        if (v.statistic)
            continue;
        const uint32_t i = v.input;
        const int32_t f = std::max(st.fields[i], 0);
        const auto& counts = st.bandCounts[i];
        const int32_t n = static_cast<size_t>(f) < counts.size() ? counts[f] : 1;
        const int32_t b = v.band;
        uint32_t code = 0;
        // -1 means no band was written and passes here. The translator's -2 for an invalid band
        // text fails as a negative index, as does an index at or above the band count.
        if (b != -1 && (b < 0 || b >= n))
            code = RESULT_INVALID_BAND_INDEX;
        int32_t& chosen = st.chosenBands[i][static_cast<size_t>(f) < st.chosenBands[i].size() ? f : 0];
        if (!code)
        {
            // The first reference settles the form for this input. After that "ms[0]" with "ms[2]"
            // is accepted, but "ms" with "ms[2]" is a conflict: one follows the output band and
            // the other stays on a fixed one.
            if (chosen == -2)
                chosen = b;
            else if ((chosen == -1) != (b == -1))
                code = RESULT_BAND_REFERENCE_CONFLICT;
        }
        // Two things call for an output of several bands: an input of several bands named without
        // one, and more than one expression. With a single expression all such inputs must have
        // the same count, so 3 bands with 4 is refused. With several expressions the counts are
        // compared with the output later, in RefuseBandsPastInputs.
        if (!code && ((b == -1 && n != 1) || expressionCount > 1))
        {
            st.severalBands = true;
            if (b == -1 && n != 1)
            {
                if (firstCount < 0)
                    firstCount = n;
                else if (expressionCount == 1 && n != firstCount)
                    code = RESULT_INVALID_BAND_INDEX;
            }
        }
        if (code)
        {
            // The position of the reference that failed is kept before the code is posted and
            // returned.
            st.errorPosition = v.position;
            PostError(st, static_cast<int32_t>(code));
            return code;
        }
    }
    // Tested after all variables, because any of them may have set severalBands, and so may an
    // expression handled before this one.
    if (st.severalBands && !(driver.capabilities & DriverCapability::SeveralBands))
        return RESULT_DRIVER_BANDS_UNSUPPORTED;
    return 0;
}

// Steps after the geometry: statistics arrays, labels, translation, band references,
// parameter names, formula text and the compile check.
void PrepareExpressions(RunState& st, const std::vector<std::u16string>& texts, const DriverInfo& driver,
                        char16_t decimalSeparator, char16_t argumentSeparator)
{
    if (!st.statistics.empty())
        FillStatisticsArrays(st);
    else
    {
        // No expression uses a statistic, but the translator still expects one list per input, so
        // empty ones are passed.
        st.statMin.assign(st.inputCount, {});
        st.statMax = st.statMean = st.statVariance = st.statStdDev = st.statMin;
    }
    std::vector<std::u16string> work = texts;
    // Quoted labels become numbers before anything else touches the text. The dash replacement
    // below would otherwise change a label that contains one, and it would no longer match its
    // table.
    if (st.anyClassTable || st.outputType == RasterFieldClassified)
    {
        const std::vector<ClassLabelTable> tables = ReadClassLabels(st);
        for (auto& e : work)
        {
            std::vector<std::u16string> unknown;
            if (const uint32_t code = SubstituteClassLabels(e, tables, &unknown))
            {
                PostError(st, static_cast<int32_t>(code));
                throw EarlyExit{code};
            }
            // An unknown label does not stop the run; it only gives a warning, since the value -1
            // has already been put in its place.
            for (const auto& label : unknown)
                if (st.tracker)
                    st.tracker->Post(520, u"Unknown class label \"" + label + u"\": it reads as -1.", 0);
        }
    }
    const uint32_t count = static_cast<uint32_t>(work.size());
    st.expressions.assign(count, {});
    for (uint32_t e = 0; e < count; ++e)
    {
        std::u16string text = work[e];
        // Typographic dashes, as a word processor puts them in, are read as minus signs. One
        // character replaces one, so the positions in later messages stay right.
        for (char16_t& c : text)
            if (c == 0x2013 || c == 0x2014)
                c = u'-';
        std::vector<bool> isStat;
        std::vector<std::u16string> names;
        std::vector<uint32_t> refInputs;
        std::vector<int32_t> bands, positions;
        std::u16string formula;
        const VORT::OperationStatus status = TranslateCalculatorExpression(
            st.inputCount, text, st.aliases, st.fields, st.bandCounts, st.statMin, st.statMax, st.statMean,
            st.statVariance, st.statStdDev, st.refMinX, st.refMinY, st.refCellX, st.refCellY, st.refColumns,
            st.refRows, decimalSeparator, argumentSeparator, st.constantNames, st.constantValues, formula,
            isStat, names, refInputs, bands, positions, st.errorPosition);
        if (!status.succeeded)
        {
            // The description uses the text after labels and dashes were replaced, because that is
            // the text errorPosition counts in. Other codes are posted with their own text only.
            PostExpressionFailure(st, status.code,
                                  status.code == static_cast<int32_t>(RESULT_EXPRESSION_INVALID)
                                      ? DescribeTranslationFailure(text, st.errorPosition)
                                      : std::u16string());
            throw EarlyExit{static_cast<uint32_t>(status.code)};
        }
        CalculatorExpressionPlan& plan = st.expressions[e];
        // The translator's parallel lists are joined into one record per reference. The cast turns
        // the proxy that vector<bool> returns into a plain bool, which the braces need.
        for (size_t k = 0; k < names.size(); ++k)
            plan.variables.push_back(
                {names[k], refInputs[k], bands[k], static_cast<bool>(isStat[k]), positions[k]});
        plan.formula = formula;
    }
    // A separate pass after all translations: a plan must be complete before it is checked, and
    // the total number of expressions enters the rule.
    for (auto& plan : st.expressions)
        if (const uint32_t code = ValidateBandReferences(st, driver, plan, count))
            throw EarlyExit{code};
    for (auto& plan : st.expressions)
    {
        // One name per variable, in the same order, so both lists share an index. Band 2 of "MS"
        // becomes "ms_band2", which matches the parameter in the lowered formula. A statistic
        // keeps an empty name as a placeholder, because its value is already in the text.
        plan.parameterNames.clear();
        for (const CalculatorVariable& v : plan.variables)
        {
            std::u16string name;
            if (!v.statistic)
            {
                name = v.name;
                if (v.band != -1)
                    name += VORT::StringUtils::FormatW(u"_band%d", v.band);
                VORT::StringUtils::ToLower(name);
            }
            plan.parameterNames.push_back(name);
        }
        // The parameter names were lowered above, so the formula must be lowered too or its
        // parameters would not be found by name.
        VORT::StringUtils::ToLower(plan.formula);
        // From here on numbers use a point, whatever separator the user typed. The argument
        // separator is left as it is and handed to the compiler.
        if (decimalSeparator != u'.')
            std::replace(plan.formula.begin(), plan.formula.end(), decimalSeparator, u'.');
        // This formula is compiled only to check the text and is dropped at the end of each turn,
        // so a bad expression fails before any output exists.
        VORT::Formula::CFormula formula;
        std::u16string failure;
        if (!CompileExpression(formula, plan, argumentSeparator, st.errorPosition, &failure))
        {
            // The compiler's text holds its message, a rule and the formula it read (inputs as
            // letters); the position counts in that formula.
            const size_t rule = failure.find(u'\n');
            const size_t open = failure.find(u"<<"), close = failure.rfind(u">>");
            // Only the first line is kept as the message. The formula between the outer markers is
            // added with the position, counted from 1 for the reader, and the first letter is
            // raised only when it is an ASCII one.
            std::u16string detail = failure.substr(0, rule);
            if (!detail.empty() && detail[0] >= u'a' && detail[0] <= u'z')
                detail[0] = static_cast<char16_t>(detail[0] - u'a' + u'A');
            if (open != std::u16string::npos && close != std::u16string::npos && close > open)
                detail +=
                    VORT::StringUtils::FormatW(u" at character %d of the formula \"", st.errorPosition + 1) +
                    failure.substr(open + 2, close - open - 2) + u"\".";
            else if (!detail.empty())
                detail += u".";
            PostExpressionFailure(st, RESULT_EXPRESSION_INVALID, detail);
            throw EarlyExit{RESULT_EXPRESSION_INVALID};
        }
    }
}

// ---- output grid, description and creation ----

void DeriveOutputGrid(RunState& st, bool extendToUnion, const RasterOutputExtent& extent, bool titled,
                      const std::u16string& createPath)
{
    auto& api = st.api;
    // The grid starts as that of the reference field. The union may enlarge it, and an explicit
    // extent replaces it altogether.
    const uint32_t ref = st.ReferenceRaster(), field = st.ReferenceField();
    double ox = 0, oy = 0;
    api->CellOriginToWorld(ref, field, 0, 0.0, 0.0, &ox, &oy);
    int64_t columns = 0, rows = 0;
    api->GetRasterSize(ref, field, 0, &columns, &rows);
    if (extendToUnion && st.inputCount > 1 && st.refCellX > 0 && st.refCellY > 0)
    {
        // The reference's cells needed to cover a length: the grid covers the union and no
        // more, so an edge of the union on a cell edge adds no cell (a billionth of a cell of
        // rounding, from a union carried between systems, is forgiven).
        const auto cellsOver = [](double length, double cell)
        { return std::max(0.0, std::ceil(length / cell - 1e-9)); };
        // The origin moves by whole reference cells, so output cells stay aligned with the
        // reference's. With origin 100, cell size 10 and a union from 75 to 205, 2.5 cells round
        // up to 3 and the origin becomes 70.
        if (ox > st.unionMinX)
            ox -= cellsOver(ox - st.unionMinX, st.refCellX) * st.refCellX;
        if (oy > st.unionMinY)
            oy -= cellsOver(oy - st.unionMinY, st.refCellY) * st.refCellY;
        // Counted from the origin just moved, so this must come after it. In the same example (205
        // - 70) / 10 = 13.5 gives 14 columns. The count does not fall below the reference's own.
        columns = std::max(columns, static_cast<int64_t>(cellsOver(st.unionMaxX - ox, st.refCellX)));
        rows = std::max(rows, static_cast<int64_t>(cellsOver(st.unionMaxY - oy, st.refCellY)));
    }
    if (extent.useExtent)
    {
        int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        // The corners may be given in any order. The window comes back in cells of the reference
        // with c1 and r1 one past the end, so its size is a plain difference, and an empty one
        // fails here.
        ProcessingUtils::WorldRectToCellWindow(std::min(extent.x1, extent.x2), std::min(extent.y1, extent.y2),
                                               std::max(extent.x1, extent.x2), std::max(extent.y1, extent.y2),
                                               ref, api, &c0, &r0, &c1, &r1, field);
        if (c1 <= c0 || r1 <= r0)
            Fail(RESULT_EMPTY_WINDOW, "GetInputRasterExtents");
        // The origin is taken from the window's first cell and not from the requested corner,
        // which keeps the output on the reference's cell grid.
        api->CellToWorld(ref, field, 0, static_cast<double>(c0), static_cast<double>(r0), &ox, &oy);
        columns = c1 - c0;
        rows = r1 - r0;
    }
    // Field 0 is the only one left: DescribeAndCreateOutput has removed the others before it calls
    // this.
    FieldInfo* dst = nullptr;
    Check(api->GetFieldInfo(st.destinationInfoId, 0, &dst));
    dst->originX.kind = 1;
    dst->originX.value = ox;
    dst->originY.kind = 1;
    dst->originY.value = oy;
    dst->geometryState = 2;
    RasterInfo* raster = nullptr;
    Check(api->GetRasterInfo(st.destinationInfoId, &raster));
    raster->columnCount = static_cast<uint64_t>(columns);
    raster->rowCount = static_cast<uint64_t>(rows);
    if (titled)
        ProcessingUtils::SetRasterTitleFromPath(raster, createPath.c_str());
    // Kept as well for the evaluation pass, which gets its grid from these values and does not
    // read them back from the description.
    st.outOriginX = ox;
    st.outOriginY = oy;
    st.outColumns = columns;
    st.outRows = rows;
}

// Once this succeeds the raster is open and its id is in st.outputRasterId. Until Run takes the id
// out again, any failure makes Release discard the output.
void CreateOutput(RunState& st, const std::u16string& path, const char16_t* driver)
{
    Check(st.api->CreateRaster(&st.outputRasterId, path.c_str(), driver, st.destinationInfoId, 1, 0));
}

// The two-class output: classes 0 and 1 with their labels and colours (blue and red).
uint32_t FabricateClassificationTableAndCreateRaster(RunState& st, const std::u16string& path,
                                                     const char16_t* driver)
{
    const char* where = "FabricateClassificationTableAndCreateRaster";
    auto& api = st.api;
    const uint32_t info = st.destinationInfoId, field = 0;
    // This driver gets one table layout, with separate colour columns; every other driver gets a
    // shorter one with a single colour column.
    const bool grid = EqualsIgnoringCase(driver, u"KX_Relievo_GRC");
    if (!grid)
    {
        BandInfo* band = nullptr;
        if (api->GetBandInfo(info, field, 0, &band) == 0 && band)
        {
            const std::u16string name = u"Index";
            std::fill(std::begin(band->name), std::end(band->name), u'\0');
            std::copy(name.begin(), name.end(), band->name);
        }
    }
    // kind and type are the host's codes for a column; type is also what most cells of the column
    // are written with.
    struct Column
    {
        const char16_t* name;
        uint32_t kind, type;
    };
    const std::vector<Column> layout =
        grid ? std::vector<Column>{{u"Value", 0, 31}, {u"Data1", 4, 30}, {u"Red", 4, 100}, {u"Green", 4, 101},
                                   {u"Blue", 4, 102}, {u"Data2", 4, 30}, {u"Label", 4, 80}}
             : std::vector<Column>{{u"Value", 0, 31}, {u"Label", 3, 82}, {u"Color", 2, 109}};
    // The columns are added in the order of layout, and the cells below are written by the same
    // index, so c stands for one column in both loops.
    for (const Column& c : layout)
        api->AddClassTableColumn(info, field, c.kind, c.name, c.type, 0);
    Check(api->DefineBand(info, field, 0, u"Band1", 31, false), where);
    BandInfo* band = nullptr;
    Check(api->GetBandInfo(info, field, 0, &band), where);
    band->dataType = 31;
    band->dataTypeState = 2;
    band->secondaryDataType = 31;
    band->secondaryDataTypeState = 2;
    ProcessingUtils::ApplyDriverBandDefaults(info, driver, api);
    // The raster is created from the finished description. Table records can only be written
    // afterwards, because they go to the open raster and not to the description.
    Check(api->CreateRaster(&st.outputRasterId, path.c_str(), driver, info, 1, 0), where);
    st.classRecordCount = 2;
    if (api->SetClassTableRecordCount(st.outputRasterId, field, 2) != 0)
        return RESULT_CLASS_TABLE_WRITE_FAILED;
    // Record 0 takes message 1004 and record 1 takes message 1003. SubstituteClassLabels reads the
    // same two texts as 0 and 1, so the order must agree in both places.
    const std::string labels[2] = {VORT::StringUtils::WideToUtf8(RasterGetResourceMsg(1004)),
                                   VORT::StringUtils::WideToUtf8(RasterGetResourceMsg(1003))};
    // Record 0 is blue (0, 0, 255) and record 1 is red (255, 0, 0). The packed form below says the
    // same with blue in the third byte and red in the lowest: 0xff0000 is blue, 0x0000ff is red.
    const uint8_t red[2] = {0, 255}, blue[2] = {255, 0};
    const uint32_t colour[2] = {0xff0000u, 0x0000ffu};
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < layout.size(); ++c)
        {
            const std::u16string name = layout[c].name;
            // The stored value is one more than the record index, so records 0 and 1 hold 1 and 2.
            const uint16_t value = static_cast<uint16_t>(r + 1);
            const uint8_t zero = 0;
            int result = 0;
            // The branch is chosen by column name and not by index, because the two layouts place
            // their columns differently. The last branch takes the packed colour, the only name
            // left.
            if (name == u"Value")
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, &value, 31,
                                                  api->GetDataTypeBytes(31));
            else if (name == u"Data1" || name == u"Data2" || name == u"Green")
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, &zero, layout[c].type, 1);
            else if (name == u"Red")
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, &red[r], 100, 1);
            else if (name == u"Blue")
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, &blue[r], 102, 1);
            else if (name == u"Label")
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, labels[r].c_str(),
                                                  layout[c].type, static_cast<uint32_t>(labels[r].size()));
            else
                result = api->WriteClassTableCell(st.outputRasterId, field, c, r, &colour[r], 32, 4);
            // The first cell that fails ends the step with one common code. The raster is already
            // open then, and Release discards it.
            if (result != 0)
                return RESULT_CLASS_TABLE_WRITE_FAILED;
        }
    return 0;
}

// The references are to locals of Run, so a request must not outlive the call it is made for.
struct OutputRequest
{
    const std::u16string& createPath;
    const char16_t* driver;
    bool createOutput;
    bool keepBandDataTypes;
    bool explicitDataType;
    uint32_t dataType;
    bool extendToUnion;
    const RasterOutputExtent& extent;
    const RasterCompressionOptions& compression;
};

// A type of 0 leaves the bands' types as they are, which is how the option to keep them is carried
// out. Otherwise the main and the secondary type are set together, since MarkEmptyCells prefers
// the secondary one when its state is set.
void SetBandTypes(RunState& st, uint32_t nb, uint32_t type, bool clearFlag)
{
    for (uint32_t b = 0; b < nb; ++b)
    {
        BandInfo* band = nullptr;
        Check(st.api->GetBandInfo(st.destinationInfoId, 0, b, &band));
        if (clearFlag)
            band->flag = 0;
        if (type)
        {
            band->dataType = type;
            band->dataTypeState = 2;
            band->secondaryDataType = type;
            band->secondaryDataTypeState = 2;
        }
    }
}

// A variable without a band reads, for output band k, band k of its input; an input of one band
// serves every output band. An input of several bands but fewer than the output has no band for
// the last output bands: refused rather than filled from its band 0.
void RefuseBandsPastInputs(RunState& st, uint32_t outputBands)
{
    for (uint32_t k = 0; k < outputBands; ++k)
    {
        // Band k uses expression k; when there are fewer expressions the first one serves.
        // DescribeAndCreateOutput calls this before its own test of the counts, so the index has
        // to be guarded here.
        const CalculatorExpressionPlan& plan = st.expressions[k < st.expressions.size() ? k : 0];
        for (const CalculatorVariable& v : plan.variables)
        {
            if (v.statistic || v.band != -1)
                continue;
            const int32_t f = std::max(st.fields[v.input], 0);
            const auto& counts = st.bandCounts[v.input];
            const int32_t n = static_cast<size_t>(f) < counts.size() ? counts[f] : 1;
            // An input of 3 bands with an output of 4 fails at k = 3. An input of one band passes
            // for every k.
            if (n != 1 && static_cast<int64_t>(k) >= n)
            {
                st.errorPosition = v.position;
                Fail(RESULT_INVALID_BAND_INDEX);
            }
        }
    }
}

// Where the output's empty cells are marked. A nodata value taken over from the reference could
// be a valid result (a value saturated to the type's end, or computed equal to it) and would read
// back as empty: one band keeps its validity in the raster's mask instead, and the reference's
// nodata value is only the one its empty cells are marked with when no result holds it (the host
// finds another when one does); bands of real numbers of a several-band output are marked by NaN,
// which no stored result holds. Bands of integers of a several-band output need a value of their
// own (the mask is one for all bands) and keep the type's sentinel.
void MarkEmptyCells(RunState& st, uint32_t nb)
{
    for (uint32_t b = 0; b < nb; ++b)
    {
        BandInfo* band = nullptr;
        Check(st.api->GetBandInfo(st.destinationInfoId, 0, b, &band));
        // The secondary type is the one judged when its state is set, so this must run after the
        // band types are settled.
        const uint32_t type = band->secondaryDataTypeState ? band->secondaryDataType : band->dataType;
        if (nb == 1)
            band->nodataState = band->nodataState ? kNodataPreferred : 0;
        else if (type == KXRASDataTypes::Real32 || type == KXRASDataTypes::Real64 ||
                 type == KXRASDataTypes::Real64B)
        {
            band->nodataState = 2;
            band->nodataValue = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void DescribeAndCreateOutput(RunState& st, const OutputRequest& rq)
{
    auto& api = st.api;
    const uint32_t ref = st.ReferenceRaster(), refField = st.ReferenceField();
    Check(api->CreateRasterInfoFromRaster(ref, &st.destinationInfoId, 0));
    // The results are computed from what the inputs' cells mean (cell x scale + offset).
    if (!st.copiesCells)
        Check(ProcessingUtils::DropBandTransforms(st.destinationInfoId, api, false));
    RasterInfo* raster = nullptr;
    Check(api->GetRasterInfo(st.destinationInfoId, &raster));
    uint32_t fieldCount = 0;
    api->GetRasterFieldCount(ref, &fieldCount);
    // Removed from the last to the first, so that the indices of fields still to be removed do not
    // change. The reference field ends up as field 0, the index used for the output from here on.
    for (int64_t f = static_cast<int64_t>(fieldCount) - 1; f >= 0; --f)
        if (static_cast<uint32_t>(f) != refField)
            api->RemoveField(st.destinationInfoId, static_cast<uint32_t>(f));
    DeriveOutputGrid(st, rq.extendToUnion, rq.extent, rq.createOutput, rq.createPath);

    uint32_t refBands = 0;
    api->GetRasterBandCount(ref, refField, &refBands);
    uint32_t kindZero = 0;
    for (uint32_t b = 0; b < refBands; ++b)
    {
        // The kind starts at -1, so a band whose kind cannot be read is not counted among those of
        // kind 0.
        int32_t kind = -1;
        api->GetRasterBandKind(ref, refField, b, &kind);
        kindZero += kind == 0 ? 1 : 0;
    }
    uint32_t refBand0Type = 0;
    api->GetRasterBandDataType(ref, refField, 0, &refBand0Type);
    FieldInfo* refInfo = nullptr;
    Check(api->GetFieldInfo(st.infoIds[st.referenceIndex], refField, &refInfo));
    const bool refClassified = refInfo->fieldType == RasterFieldClassified;

    // An output of one band takes its description from a single band. The lowest band named in the
    // expression is chosen: for "ms[2] + ms[4]" that is band 2. Without any named band nothing is
    // removed here and the count is cut to one below.
    if (!st.severalBands && st.expressions.size() == 1 && !st.expressions[0].variables.empty())
    {
        int32_t m = -1;
        for (const CalculatorVariable& v : st.expressions[0].variables)
            if (v.band >= 0 && (m < 0 || v.band < m))
                m = v.band;
        // Again from the last band down, so the indices of those still to be removed stay valid.
        if (m >= 0)
            for (int64_t b = static_cast<int64_t>(refBands) - 1; b >= 0; --b)
                if (b != m)
                    api->RemoveBand(st.destinationInfoId, 0, static_cast<uint32_t>(b));
    }
    Check(ProcessingUtils::ApplyFieldOptions(api, st.destinationInfoId, 0, rq.compression, 1, 1));
    if (!st.severalBands)
        api->SetBandCount(st.destinationInfoId, 0, 1);
    else if (kindZero > 0 && kindZero < refBands) // an image's channels are no data bands: all are kept
        api->SetBandCount(st.destinationInfoId, 0, kindZero);
    FieldInfo* dst = nullptr;
    Check(api->GetFieldInfo(st.destinationInfoId, 0, &dst));
    // The field type is set before the bands are counted, since the tests that follow depend on
    // both.
    dst->fieldType = st.outputType;
    uint32_t nb = 0;
    api->GetBandCount(st.destinationInfoId, 0, &nb);
    if (st.outputType == RasterFieldClassified && nb > 1)
        Fail(RESULT_CLASSIFIED_BANDS_UNSUPPORTED);
    dst->multiBandFlag = nb > 1 ? 1 : 0;
    dst->multiBandFlagState = 1;
    st.outputBandCount = nb;
    const uint32_t expressions = static_cast<uint32_t>(st.expressions.size());
    // A classified output is evaluated as one band, so only band 0 is tested for it.
    RefuseBandsPastInputs(st, st.outputType == RasterFieldClassified ? 1 : nb);

    switch (st.outputType)
    {
    case RasterFieldClassified:
        if (refClassified)
        {
            // The table's columns are part of the description and must be there before the raster
            // is created; its records are copied into the open raster afterwards. The count is
            // then read from the output itself.
            if (const int r = CopyFieldTableDefinition(api, st.infoIds[st.referenceIndex],
                                                       st.destinationInfoId, refField, 0))
                throw EarlyExit{static_cast<uint32_t>(r)};
            ProcessingUtils::ApplyDriverBandDefaults(st.destinationInfoId, rq.driver, api);
            CreateOutput(st, rq.createPath, rq.driver);
            uint32_t records = 0;
            Check(CopyFieldTableRecords(api, ref, st.outputRasterId, refField, 0, &records));
            Check(api->GetClassTableRecordCount(st.outputRasterId, 0, &st.classRecordCount));
        }
        else if (const uint32_t r = FabricateClassificationTableAndCreateRaster(st, rq.createPath, rq.driver))
            throw EarlyExit{r};
        break;
    case RasterFieldImage:
        // A continuous reference can give an image only through a single band.
        if (refInfo->fieldType == RasterFieldContinuous && nb > 1)
            Fail(RESULT_IMAGE_BANDS_UNSUPPORTED);
        SetBandTypes(st, nb,
                     rq.explicitDataType                      ? rq.dataType
                     : refInfo->fieldType == RasterFieldImage ? refBand0Type
                                                              : 110u,
                     true);
        ProcessingUtils::ApplyDriverBandDefaults(st.destinationInfoId, rq.driver, api);
        if (rq.createOutput)
            CreateOutput(st, rq.createPath, rq.driver);
        break;
    case RasterFieldImagePalette:
    {
        // The palette only survives in a band type that can carry it (a GeoTIFF palette is Byte or
        // UInt16): the reference band's type is kept unless the caller names one.
        SetBandTypes(st, nb, rq.explicitDataType ? rq.dataType : (refBand0Type ? refBand0Type : 32u), false);
        if (const int r = CopyFieldTableDefinition(api, st.infoIds[st.referenceIndex], st.destinationInfoId,
                                                   refField, 0))
            throw EarlyExit{static_cast<uint32_t>(r)};
        // The count is taken from the reference first, because without a created output there is
        // no raster to read it from. When one is created, the value is replaced by the output's
        // own count.
        Check(api->GetClassTableRecordCount(ref, refField, &st.classRecordCount));
        ProcessingUtils::ApplyDriverBandDefaults(st.destinationInfoId, rq.driver, api);
        if (rq.createOutput)
        {
            CreateOutput(st, rq.createPath, rq.driver);
            uint32_t records = 0;
            Check(CopyFieldTableRecords(api, ref, st.outputRasterId, refField, 0, &records));
            Check(api->GetClassTableRecordCount(st.outputRasterId, 0, &st.classRecordCount));
        }
        break;
    }
    default:
        // With more than one expression there must be one for each band. For 3 bands, 1 or 3
        // expressions pass, 2 fail on the count and 4 are too many.
        if (expressions > nb)
            Fail(RESULT_TOO_MANY_EXPRESSIONS);
        if (expressions > 1 && expressions != nb)
            Fail(RESULT_EXPRESSION_BAND_COUNT);
        // Keeping the reference's types comes before a type named by the caller. The types are set
        // before MarkEmptyCells, which decides by type between NaN and a value.
        SetBandTypes(st, nb, rq.keepBandDataTypes ? 0u : (rq.explicitDataType ? rq.dataType : 51u), true);
        MarkEmptyCells(st, nb);
        ProcessingUtils::ApplyDriverBandDefaults(st.destinationInfoId, rq.driver, api);
        if (rq.createOutput)
            CreateOutput(st, rq.createPath, rq.driver);
        break;
    }
}

} // namespace

// ---- public helpers ----

uint32_t ValidateInputs(uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex,
                        const char16_t* outputPath, const char16_t* driverName, uint32_t expressionCount,
                        const char16_t* const* expressions, bool checkOnly, bool createOutput,
                        bool explicitDataType, uint32_t dataType, RasterCloseFlags closeFlags,
                        const std::shared_ptr<IRasterOps>& host)
{
    // Without an expression there is nothing to evaluate: refused like a missing input.
    if (inputCount == 0 || !inputs || referenceIndex >= inputCount || (explicitDataType && dataType == 50) ||
        expressionCount == 0)
        return RESULT_INVALID_ARGUMENT;
    // The array is tested here and its entries in the loop, before Run copies them into strings,
    // which a null pointer would break.
    if (!expressions)
        return RESULT_NULL_ARGUMENT;
    for (uint32_t e = 0; e < expressionCount; ++e)
    {
        if (!expressions[e])
            return RESULT_NULL_ARGUMENT;
        if (!expressions[e][0])
            return RESULT_INVALID_ARGUMENT;
        // Null and empty are told apart by code for both path and alias. The inputs are tested
        // inside the expression loop, so the first expression is tested before any input and later
        // ones after all of them.
        for (uint32_t i = 0; i < inputCount; ++i)
        {
            if (!inputs[i].path)
                return RESULT_NULL_ARGUMENT;
            if (!inputs[i].path[0])
                return RESULT_INVALID_ARGUMENT;
            if (!inputs[i].alias)
                return RESULT_NULL_ARGUMENT;
            if (!inputs[i].alias[0])
                return RESULT_INVALID_ARGUMENT;
            if (!ProcessingUtils::PathExists(inputs[i].path))
                return RESULT_FILE_NOT_FOUND;
        }
    }
    // A check run, or one that makes no raster, writes nothing, so its output path and driver are
    // not examined.
    if (checkOnly || !createOutput)
        return 0;
    std::vector<const char16_t*> paths;
    // The input paths go along so that the output can be checked against them.
    for (uint32_t i = 0; i < inputCount; ++i)
        paths.push_back(inputs[i].path);
    return ProcessingUtils::ValidateOutputParameters(outputPath, driverName, closeFlags, paths, host);
}

// A cheap search of the text that decides whether Run computes statistics at all. It errs towards
// yes: a name inside a quoted label would count too, which costs time but does not change the
// result.
bool ExpressionsUseRasterStatistics(uint32_t expressionCount, const char16_t* const* expressions)
{
    static const char16_t* const names[] = {u"rmean", u"rvariance", u"rstddev", u"rmin", u"rmax"};
    for (uint32_t e = 0; expressions && e < expressionCount; ++e)
    {
        if (!expressions[e])
            continue;
        const std::u16string text = VORT::StringUtils::ToLowerCopy(expressions[e]);
        for (const char16_t* name : names)
        {
            const std::u16string word = name;
            // After a rejected match the search goes on one character further, so a later use of
            // the same name is still found.
            for (size_t at = text.find(word); at != std::u16string::npos; at = text.find(word, at + 1))
            {
                // A word character before the match means it is the tail of a longer name, as in
                // "xrmin(", and not a statistic.
                if (at > 0 && IsCalculatorWordChar(text[at - 1]))
                    continue;
                // Blanks and tabs may stand between the name and its bracket. Without a bracket
                // the word may be an alias, and it does not count.
                size_t k = at + word.size();
                while (k < text.size() && (text[k] == u' ' || text[k] == u'\t'))
                    ++k;
                if (k < text.size() && text[k] == u'(')
                    return true;
            }
        }
    }
    return false;
}

uint32_t SubstituteClassLabels(std::u16string& expression, const std::vector<ClassLabelTable>& tables,
                               std::vector<std::u16string>* unknownLabels)
{
    // The result is built separately and assigned only at the end, so an expression with an
    // unclosed quote comes back unchanged with the error.
    std::u16string out;
    for (size_t k = 0; k < expression.size(); ++k)
    {
        if (expression[k] != u'"')
        {
            out += expression[k];
            continue;
        }
        const size_t close = expression.find(u'"', k + 1);
        if (close == std::u16string::npos)
            return RESULT_EXPRESSION_INVALID;
        const std::u16string label = expression.substr(k + 1, close - k - 1);
        std::u16string replacement;
        // Tables are searched in input order and the first match ends the search, so a label found
        // in two inputs takes its number from the earlier one. The comparison is exact, including
        // case.
        for (const ClassLabelTable& t : tables)
        {
            // The first record that carries the label names the class; labels are meant to be
            // unique within a table.
            const auto it = std::find(t.labels.begin(), t.labels.end(), label);
            if (it != t.labels.end())
            {
                // The class number is the record's place in the table, counted from 0. With the
                // labels Water and Forest, "Forest" in quotes becomes 1.
                replacement = VORT::StringUtils::FormatW(u"%d", static_cast<int>(it - t.labels.begin()));
                break;
            }
        }
        // The two built-in labels come after the tables, so an input's own label of the same text
        // wins. They let an expression name the classes of a fabricated two-class output.
        if (replacement.empty())
        {
            if (label == RasterGetResourceMsg(1004))
                replacement = u"0";
            else if (label == RasterGetResourceMsg(1003))
                replacement = u"1";
            else
            {
                replacement = u"-1";
                if (unknownLabels)
                    unknownLabels->push_back(label);
            }
        }
        out += replacement;
        // Goes on behind the closing quote, as the loop adds one. Text put in by a replacement is
        // not scanned again.
        k = close;
    }
    expression = out;
    return 0;
}

// Runs the whole calculation in a fixed order: validate, open the inputs, get statistics if used,
// read the geometry, prepare the expressions, then probe, create, evaluate and close. A check run
// stops after the expressions. Each step fills parts of RunState that later ones read, so the
// order matters: statistics are scaled with transforms that the geometry step collects. Returns 0
// or an error code; failures inside the try block are turned into codes here.
unsigned Run(const CalculatorTarget* target, uint32_t inputCount, const CalculatorInput* inputs,
             uint32_t referenceIndex, const char16_t* outputPath, const char16_t* driverName,
             uint32_t expressionCount, const char16_t* const* expressions, char16_t decimalSeparator,
             char16_t argumentSeparator, uint32_t constantCount, const char16_t* const* constantNames,
             const double* constantValues, bool checkOnly, bool explicitFieldType, uint32_t fieldType,
             bool keepBandDataTypes, bool explicitDataType, uint32_t dataType, uint32_t resamplingMethod,
             bool nullMode, bool extendToUnion, const std::shared_ptr<IRasterOpsFactory>& factory,
             const RasterCompressionOptions* compression, const RasterOutputExtent* extent,
             RasterCloseFlags closeFlags, int32_t trackerId)
{
    const CalculatorTarget defaultTarget;
    const CalculatorTarget& tg = target ? *target : defaultTarget;
    RunState st;
    st.api = factory ? factory->CreateRasterOps() : nullptr;
    st.copiesCells = tg.copiesCells;
    // Nothing has been opened yet, so the run can leave without Release. The same holds for the
    // return after a failed validation.
    if (!st.api)
        return RESULT_UNEXPECTED_ERROR;
    auto& api = st.api;
    std::string narrowDriver = VORT::StringUtils::WideToUtf8(driverName ? driverName : u"");
    if (narrowDriver.size() > 256)
        narrowDriver.resize(256);
    // Value-initialised, because the result of the next call is not tested: fields it leaves alone
    // read as no capabilities and an empty extension.
    DriverInfo driver{};
    api->GetDriverInfo(narrowDriver.c_str(), &driver);
    std::u16string createPath = outputPath ? outputPath : u"";
    // The extension is added only when a raster will be made and the path has none. createPath is
    // used to create the output, while messages keep the path the caller gave.
    if (tg.createOutput && !createPath.empty() && !HasExtension(createPath))
        createPath += VORT::StringUtils::Utf8ToWide(
            std::string(driver.defaultExtension, strnlen(driver.defaultExtension, kDefaultExtensionLength)));

    if (const uint32_t r = ValidateInputs(inputCount, inputs, referenceIndex, outputPath, driverName,
                                          expressionCount, expressions, checkOnly, tg.createOutput,
                                          explicitDataType, dataType, closeFlags, api))
    {
        // A missing input or an output that cannot be created is posted with its path.
        std::vector<const char16_t*> paths;
        for (uint32_t i = 0; inputs && i < inputCount; ++i)
            paths.push_back(inputs[i].path);
        // An empty path means the failure has no file to name, and then only the code is returned.
        if (const std::u16string path = RunFrame::PathOfFailure(r, paths, outputPath); !path.empty())
        {
            int32_t id = trackerId;
            RunFrame::HandleFailure(ProcessingUtils::GetTaskTracker(id, api),
                                    VORT::System::CVORTException(1032, int32_t(r), path));
        }
        return r;
    }
    std::vector<std::u16string> texts(expressions, expressions + expressionCount);
    st.trackerId = trackerId;
    st.tracker = ProcessingUtils::GetTaskTracker(st.trackerId, api);
    // The shares of progress differ by kind of run: opening and checking only, opening with
    // evaluation and closing, or opening with evaluation alone.
    RunFrame::SetPhaseWeights(st.tracker, checkOnly         ? std::vector<double>{0.01}
                                          : tg.createOutput ? std::vector<double>{0.01, 0.59, 0.4}
                                                            : std::vector<double>{0.1, 0.9});
    st.inputCount = inputCount;
    st.inputs = inputs;
    st.referenceIndex = referenceIndex;
    // Set before the first open, so that Release can tell at any moment which info records exist.
    st.rasterIds.assign(inputCount, kNoId);
    st.infoIds.assign(inputCount, kNoId);
    const RasterOutputExtent window = extent ? *extent : RasterOutputExtent();
    const RasterCompressionOptions options = compression ? *compression : RasterCompressionOptions();

    uint32_t result = 0;
    bool reachedEnd = false;
    try
    {
        {
            VORT::User::ProcessStepScope scope(st.tracker);
            for (uint32_t i = 0; i < inputCount; ++i)
            {
                RunFrame::PostInformation(st.tracker,
                                          FormatResourceMessage(40520, std::u16string(inputs[i].path)));
                // An id handed in by the caller is used as it is and stays the caller's; only the
                // others are opened here and closed by Release.
                if (inputs[i].rasterId != kNoId)
                    st.rasterIds[i] = inputs[i].rasterId;
                else
                    Check(api->OpenRaster(inputs[i].path, &st.rasterIds[i], 1, st.trackerId));
            }
            RunFrame::CompletePhase(st.tracker);
        }
        for (uint32_t i = 0; i < inputCount; ++i)
            if (api->CreateRasterInfoFromRaster(st.rasterIds[i], &st.infoIds[i], 0) != 0)
                Fail(RESULT_FIELD_INFO_FAILED);
        // Comes before the expressions are translated, because their values are written into the
        // formula as numbers.
        if (ExpressionsUseRasterStatistics(expressionCount, expressions))
            ComputeInputBandStatistics(st);

        FieldInfo* refField = nullptr;
        Check(api->GetFieldInfo(st.infoIds[referenceIndex], inputs[referenceIndex].field, &refField));
        st.referenceType = refField->fieldType;
        // Without an explicit type the output takes that of the reference field.
        st.outputType = explicitFieldType ? static_cast<int32_t>(fieldType) : st.referenceType;
        if (!checkOnly)
        {
            // Pairs of reference type and output type that cannot be made from each other. They
            // are refused before any geometry is read, and a check run does not apply them.
            static const int32_t refused[][2] = {{RasterFieldContinuous, RasterFieldImagePalette},
                                                 {RasterFieldClassified, RasterFieldImage},
                                                 {RasterFieldClassified, RasterFieldImagePalette},
                                                 {RasterFieldImage, RasterFieldClassified},
                                                 {RasterFieldImage, RasterFieldImagePalette},
                                                 {RasterFieldImagePalette, RasterFieldClassified}};
            for (const auto& pair : refused)
                if (st.referenceType == pair[0] && st.outputType == pair[1])
                    throw EarlyExit{RESULT_INVALID_ARGUMENT};
        }
        // The caller's number may be anything. This range test relies on the classified type being
        // the lowest of the field types and the continuous one the highest.
        if (st.outputType < RasterFieldClassified || st.outputType > RasterFieldContinuous)
            throw EarlyExit{RESULT_INVALID_ARGUMENT};
        // A classified output needs a driver that says it can hold one. The named grid driver is
        // the reverse case: it takes classified output only.
        if (st.outputType == RasterFieldClassified ? !(driver.capabilities & DriverCapability::Classified)
                                                   : EqualsIgnoringCase(driverName, u"KX_Relievo_GRC"))
            throw EarlyExit{RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED};
        if (constantCount && constantNames && constantValues)
            for (uint32_t c = 0; c < constantCount; ++c)
            {
                // A missing name is stored as an empty one, so that names and values keep the same
                // index.
                st.constantNames.emplace_back(constantNames[c] ? constantNames[c] : u"");
                st.constantValues.push_back(constantValues[c]);
            }
        RasterInfo* refRaster = nullptr;
        Check(api->GetRasterInfo(st.infoIds[referenceIndex], &refRaster));
        if (const uint32_t r = GetInputRasterExtents(st, refRaster))
            throw EarlyExit{r};
        PostOverlapNotice(st);
        // Expressions compute with one number a cell; an expression that only moves the first
        // input's cells moves complex ones whole, and reads no other input's values.
        if (!tg.movesFirstInput)
            for (uint32_t i = 0; i < inputCount; ++i)
                ProcessingUtils::RefuseComplexBands(api, st.infoIds[i], st.inputs[i].field);
        PrepareExpressions(st, texts, driver, decimalSeparator, argumentSeparator);
        if (!checkOnly)
        {
            // The expressions are known to compile by now, so the inputs are probed only when a
            // pass will follow, and before the output exists.
            ProbeInputs(st);
            DescribeAndCreateOutput(st, OutputRequest{createPath, driverName, tg.createOutput,
                                                      keepBandDataTypes, explicitDataType, dataType,
                                                      extendToUnion, window, options});
            CalculatorPassSetup pass;
            pass.api = api;
            pass.tracker = st.tracker;
            pass.callback = tg.callback;
            pass.expressions = &st.expressions;
            pass.argumentSeparator = argumentSeparator;
            pass.nullMode = nullMode;
            pass.inputCount = inputCount;
            // The pass gets copies of the lists, while the expressions are passed as a pointer
            // into st, which outlives the call.
            pass.rasterIds = st.rasterIds;
            for (uint32_t i = 0; i < inputCount; ++i)
                pass.paths.emplace_back(inputs[i].path);
            pass.fields = st.fields;
            pass.fieldCounts = st.fieldCounts;
            pass.fieldTypes = st.fieldTypes;
            pass.bandCounts = st.bandCounts;
            // Left empty when cells are passed on as stored; applying scale and offset would
            // change them.
            if (!st.copiesCells)
                pass.transforms = st.transforms;
            pass.referenceIndex = referenceIndex;
            pass.referenceField = inputs[referenceIndex].field;
            pass.outputRasterId = st.outputRasterId;
            // The grid comes from the output when there is one, else from the raster named by the
            // target, and last from the reference.
            pass.gridRasterId = st.outputRasterId != kNoId ? st.outputRasterId
                                : tg.gridRasterId != kNoId ? tg.gridRasterId
                                                           : st.ReferenceRaster();
            pass.outputType = st.outputType;
            pass.referenceType = st.referenceType;
            pass.classRecordCount = st.classRecordCount;
            pass.bandCount = st.outputType == RasterFieldClassified ? 1 : st.outputBandCount;
            pass.columns = st.outColumns;
            pass.rows = st.outRows;
            pass.originX = st.outOriginX;
            pass.originY = st.outOriginY;
            pass.cellSizeX = st.refCellX;
            pass.cellSizeY = st.refCellY;
            pass.extendToUnion = extendToUnion;
            pass.window = window;
            pass.resamplingMethod = static_cast<int32_t>(resamplingMethod);
            pass.movesFirstInput = tg.movesFirstInput;
            {
                VORT::User::ProcessStepScope scope(st.tracker);
                if (!tg.callback)
                    RunFrame::PostInformation(st.tracker, FormatResourceMessage(40552));
                const uint32_t code = EvaluateOutputBands(pass);
                if (st.tracker)
                    st.tracker->UpdateProgressPercent(1.0, 40692, false);
                // A stopped or failed pass leaves no output: the clean-up discards it.
                if (code)
                    Fail(static_cast<int>(code));
            }
            if (st.outputRasterId != kNoId)
            {
                RunFrame::PostInformation(st.tracker,
                                          FormatResourceMessage(40702, std::u16string(outputPath)));
                VORT::User::ProcessStepScope scope(st.tracker, RasterGetProgressMsg(40518));
                // The id is taken out of the state before the close. Whether that succeeds or
                // fails, Release then finds kNoId and does not close the same raster twice.
                const uint32_t out = std::exchange(st.outputRasterId, kNoId);
                // The host has finished or removed the output either way; a failed close fails
                // the run.
                if (const int r = api->CloseRaster(out, closeFlags, st.trackerId))
                    Fail(r);
                if (st.tracker)
                    st.tracker->UpdateProgress(1.0, false);
            }
        }
        reachedEnd = true;
    }
    catch (const EarlyExit& e)
    {
        // reachedEnd stays false here, so no closing message is added to what the failing step has
        // posted.
        result = e.code;
    }
    catch (const VORT::System::CVORTException& e)
    {
        result = RunFrame::HandleFailure(st.tracker, e);
        reachedEnd = true;
    }
    catch (...)
    {
        // Catches whatever is not one of the two known types, so no exception leaves Run from the
        // try block and Release is still reached.
        result = RunFrame::HandleUnexpected(st.tracker, kCalculatorSource);
        reachedEnd = true;
    }
    // Runs after success and after every caught failure, before the final message is posted. It
    // must stay outside the try block so that all paths pass it.
    st.Release();
    if (reachedEnd && st.tracker)
    {
        // A check run reports its verdict in one message; any failure that reached the handlers is
        // shown as an invalid expression, while the returned code stays the real one. A full run
        // posts the closing message only when it succeeded and no callback takes the results.
        if (checkOnly)
        {
            if (result == 0)
                st.tracker->Post(1032, RasterGetProgressMsg(40589), 0);
            else
                st.tracker->Post(1032, RasterGetErrorMsg(RESULT_EXPRESSION_INVALID), 0);
        }
        else if (!tg.callback && result == 0)
            st.tracker->Post(264, RasterGetProgressMsg(40703), 0);
    }
    return result;
}

} // namespace CKXRasterCalculate
