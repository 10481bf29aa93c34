#include "processing/calculator/CalculatorEvaluation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "vort/formula/FormulaInterpreter.h"
#include "vort/formula/FormulaTypes.h"
#include "vort/container/KXRASDataType.h"
#include "vort/container/ValueConversions.h"
#include "vort/system/Parallel.h"
#include "vort/system/ResultCodes.h"

using VORT::Formula::FormulaNullValue;

bool CompileExpression(VORT::Formula::CFormula& formula, const CalculatorExpressionPlan& plan,
                       char16_t argumentSeparator, int32_t& errorPosition, std::u16string* errorText)
{
    formula.SetFormula(plan.formula);
    formula.ClearParameters();
    formula.SetArgumentSeparator(argumentSeparator);
    for (size_t v = 0; v < plan.variables.size(); ++v)
        if (!plan.variables[v].statistic)
            formula.SetParameterName(static_cast<int32_t>(v), plan.parameterNames[v]);
    formula.context.x = formula.context.y = 0;
    formula.context.column = formula.context.row = 0;
    return formula.Compile(errorPosition, errorText);
}

namespace
{

// One band read for the pass: variable (input, field, band) of any expression, and the type it
// is read in for an expression evaluated exactly (0: read for the formula).
using SourceKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Cells evaluated at a time: the inputs are turned into formula values, evaluated and stored a
// slice of the block at a time, so that a worker's working set stays in its core's cache and its
// buffers do not grow with the block.
constexpr size_t kSliceCells = 4096;

// The conversions between the blocks and the formula's values, on vectors: clones for AVX-512 and
// AVX2 beside the baseline, chosen when the library is loaded (the baseline leaves these loops of
// mixed widths scalar). Not under ThreadSanitizer: gcc instruments the clones' resolver, which the
// loader runs before the sanitizer's runtime is set up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KX_CALCULATOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KX_CALCULATOR_CLONES
#endif

// The formula value of each cell: its value, or the null value where it has none; packed colours
// as their 32-bit number.
template <class Cell>
__attribute__((always_inline)) inline void ToFormulaValuesOf(const Cell* __restrict cells,
                                                             const uint8_t* __restrict valid, size_t count,
                                                             double* __restrict v)
{
    for (size_t c = 0; c < count; ++c)
        v[c] = valid[c] == 1 ? static_cast<double>(cells[c]) : FormulaNullValue;
}
KX_CALCULATOR_CLONES void ToFormulaValues(const float* cells, const uint8_t* valid, size_t count, double* v)
{
    ToFormulaValuesOf(cells, valid, count, v);
}
KX_CALCULATOR_CLONES void ToFormulaValues(const double* cells, const uint8_t* valid, size_t count, double* v)
{
    ToFormulaValuesOf(cells, valid, count, v);
}
KX_CALCULATOR_CLONES void ToFormulaValues(const uint32_t* cells, const uint8_t* valid, size_t count,
                                          double* v)
{
    ToFormulaValuesOf(cells, valid, count, v);
}

// A finite result in a band of reals: a result beyond the type's range is brought to its nearest
// end, as results are in bands of integers, rather than become an infinity the formula never
// computed.
template <class Real, class Wide> inline Real ToNearestEnd(Wide r)
{
    if constexpr (sizeof(Real) < sizeof(Wide))
        r = std::clamp(r, static_cast<Wide>(std::numeric_limits<Real>::lowest()),
                       static_cast<Wide>(std::numeric_limits<Real>::max()));
    return static_cast<Real>(r);
}

// Results into a continuous band: every finite result that is not null, without a branch. A cell
// without a result gets 0, which its cleared buffer holds.
template <class Real>
__attribute__((always_inline)) inline void StoreContinuousOf(const double* __restrict results, size_t cells,
                                                             Real* __restrict out,
                                                             uint8_t* __restrict validity)
{
    for (size_t c = 0; c < cells; ++c)
    {
        const double r = results[c];
        const bool has = r != FormulaNullValue && std::isfinite(r);
        out[c] = has ? ToNearestEnd<Real>(r) : Real(0);
        validity[c] = has ? 1 : 0;
    }
}
KX_CALCULATOR_CLONES void StoreContinuous(const double* results, size_t cells, float* out, uint8_t* validity)
{
    StoreContinuousOf(results, cells, out, validity);
}
KX_CALCULATOR_CLONES void StoreContinuous(const double* results, size_t cells, double* out, uint8_t* validity)
{
    StoreContinuousOf(results, cells, out, validity);
}

// The type a band is read in for an expression evaluated exactly: integers whole, as 64-bit
// integers of their sign, everything else (and anything a resampler interpolates) as doubles.
uint32_t ExactReadType(uint32_t stored, bool interpolated)
{
    if (interpolated)
        return KXRASDataTypes::Real64;
    switch (GetRasterDataTypeClass(static_cast<int32_t>(stored)))
    {
    case KXRASDataClass::Unsigned:
        return stored == KXRASDataTypes::UInt64 ? KXRASDataTypes::UInt64 : KXRASDataTypes::Int64;
    case KXRASDataClass::Signed:
    case KXRASDataClass::Integer:
    case KXRASDataClass::PackedBits:
        return KXRASDataTypes::Int64;
    default:
        return KXRASDataTypes::Real64;
    }
}

constexpr long double kExactNull = FormulaNullValue;

// Cell c of a block read for an exact expression, or the null value where it has none.
long double ExactValue(const BlockLoop::CBlock& in, size_t c)
{
    if (!in.data || in.validity[c] != 1)
        return kExactNull;
    switch (in.dataType)
    {
    case KXRASDataTypes::Int64:
        return static_cast<long double>(in.Values<int64_t>()[c]);
    case KXRASDataTypes::UInt64:
        return static_cast<long double>(in.Values<uint64_t>()[c]);
    case KXRASDataTypes::Real32:
        return in.Values<float>()[c];
    default:
        return in.Values<double>()[c];
    }
}

// Whether a finite formula value (null excluded) lies where a double may not hold the integer it
// stands for: at or beyond 2^53 in magnitude.
bool BeyondExactDoubles(const double* values, size_t count)
{
    for (size_t c = 0; c < count; ++c)
        if (values[c] != FormulaNullValue && std::isfinite(values[c]) &&
            !(std::fabs(values[c]) < WideIntegers::kExactBound))
            return true;
    return false;
}

// What one worker keeps from block to block: its formula objects (one per output band) and its
// slice buffers.
struct WorkerState
{
    std::vector<std::unique_ptr<VORT::Formula::CFormula>> formulas;
    std::vector<const double*> columns;
    std::vector<double> nulls, results;
    std::vector<float> floats;
    std::vector<uint8_t> validity;
    std::vector<std::vector<double>> values; // per loop input: the slice as formula values
    std::vector<size_t> filled;              // per loop input: the slice `values` holds (+1; 0 none)
};

class CPass
{
public:
    explicit CPass(const CalculatorPassSetup& p) : p_(p) {}

    uint32_t Run()
    {
        const auto& plans = *p_.expressions;
        BlockLoop::CLoop loop;
        loop.api = p_.api;
        loop.tracker = p_.tracker;
        loop.percentMessage = 40692;
        loop.workerLimit = p_.workerLimit;
        p_.api->GridCellToCell(p_.gridRasterId, 0, 0, 0, 0, &loop.firstColumn, &loop.firstRow);
        int64_t refColumn = 0, refRow = 0;
        p_.api->GridCellToCell(p_.rasterIds[p_.referenceIndex], p_.referenceField, 0, 0, 0, &refColumn,
                               &refRow);
        loop.columns = p_.columns;
        loop.rows = p_.rows;
        // The reference lies on the output grid unless the grid was extended or cut: its bands
        // are then read as they are stored, every other input through a resampler.
        const bool referenceOnGrid =
            !p_.extendToUnion && !p_.window.useExtent &&
            (p_.gridRasterId == p_.outputRasterId || p_.gridRasterId == p_.rasterIds[p_.referenceIndex]);
        // Whether input i's band is read through a resampler that interpolates between cells.
        const auto interpolated = [&](uint32_t i, uint32_t f)
        {
            const bool stored = referenceOnGrid && i == p_.referenceIndex && f == p_.referenceField;
            const int32_t method = i == p_.referenceIndex && !p_.extendToUnion ? 0 : p_.resamplingMethod;
            return !stored && method != 0;
        };
        image_ = p_.outputType == RasterFieldImage || p_.outputType == RasterFieldImagePalette;
        DecideExactBands();
        inputOf_.assign(p_.bandCount, {});
        movedInputOf_.assign(p_.bandCount, SIZE_MAX);
        for (uint32_t k = 0; k < p_.bandCount; ++k)
        {
            const CalculatorExpressionPlan& plan = plans[k < plans.size() ? k : 0];
            for (const CalculatorVariable& v : plan.variables)
            {
                if (v.statistic)
                {
                    inputOf_[k].push_back(SIZE_MAX);
                    continue;
                }
                SourceKey key = Source(v, k);
                const auto [scale, offset] = p_.TransformOf(std::get<0>(key), std::get<2>(key));
                const bool transformed = scale != 1.0 || offset != 0.0;
                // A moved band reads input 0's complex cells as they are stored (both parts).
                const bool movedRead =
                    moved_[k] && std::get<0>(key) == 0 &&
                    ProcessingUtils::IsComplexDataType(StoredType(0, std::get<1>(key), std::get<2>(key)));
                if (movedRead)
                    std::get<3>(key) = StoredType(0, std::get<1>(key), std::get<2>(key));
                else if (exact_[k] && !transformed)
                    std::get<3>(key) =
                        ExactReadType(StoredType(std::get<0>(key), std::get<1>(key), std::get<2>(key)),
                                      interpolated(std::get<0>(key), std::get<1>(key)));
                auto it = sources_.find(key);
                if (it == sources_.end())
                {
                    const auto [i, f, b, exactType] = key;
                    BlockLoop::CInput in;
                    in.rasterId = p_.rasterIds[i];
                    in.field = f;
                    in.band = b;
                    const bool packed = i < p_.fieldTypes.size() && p_.fieldTypes[i] == RasterFieldImage;
                    in.dataType = packed ? KXRASDataTypes::RGBA : KXRASDataTypes::Real64;
                    packed_.push_back(packed);
                    wideSource_.push_back(!exactType && WideIntegers::IsWideIntegerType(StoredType(i, f, b)));
                    // Float32 cells are read as they are stored where they come through unchanged
                    // (half the bytes of doubles to convert and copy under the raster's lock) and
                    // widened slice by slice.
                    const bool storedFloat = !packed && StoredType(i, f, b) == KXRASDataTypes::Real32;
                    if (referenceOnGrid && i == p_.referenceIndex && f == p_.referenceField)
                    {
                        in.columnOffset = refColumn - loop.firstColumn;
                        in.rowOffset = refRow - loop.firstRow;
                        if (storedFloat)
                            in.dataType = KXRASDataTypes::Real32;
                    }
                    else
                    {
                        in.resampling.enabled = true;
                        in.resampling.wholeField = false;
                        in.resampling.ontoRaster = p_.gridRasterId;
                        in.resampling.ontoField = 0;
                        in.resampling.ontoBand = std::min(b, p_.bandCount - 1);
                        in.resampling.method =
                            i == p_.referenceIndex && !p_.extendToUnion ? 0 : p_.resamplingMethod;
                        // The nearest cell's value is the stored one.
                        if (storedFloat && in.resampling.method == 0)
                            in.dataType = KXRASDataTypes::Real32;
                    }
                    if (exactType)
                        in.dataType = exactType;
                    if (!movedRead)
                        BlockLoop::TakeTransform(in, scale, offset);
                    movedSource_.push_back(movedRead);
                    it = sources_.emplace(key, loop.inputs.size()).first;
                    loop.inputs.push_back(in);
                }
                inputOf_[k].push_back(it->second);
                if (movedRead)
                    movedInputOf_[k] = it->second;
            }
        }
        wide_.assign(p_.bandCount, false);
        if (p_.outputRasterId != kNoId)
            for (uint32_t k = 0; k < p_.bandCount; ++k)
            {
                // A band wider than single precision (doubles, 32- and 64-bit integers) takes the
                // results as doubles, so that it holds what the formula computed.
                wide_[k] = !image_ && p_.outputType == RasterFieldContinuous &&
                           ProcessingUtils::IsWideDataType(outputTypes_[k]);
                BlockLoop::COutput out;
                out.rasterId = p_.outputRasterId;
                out.field = 0;
                out.band = k;
                out.dataType = !image_ ? (wide_[k] ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32)
                               : p_.outputType == RasterFieldImage ? KXRASDataTypes::RGBA
                                                                   : KXRASDataTypes::UInt32;
                // 64-bit integers are handed to the host as such (DoublesToWideIntegers).
                if (WideIntegers::IsWideIntegerType(outputTypes_[k]) || moved_[k])
                    out.dataType = outputTypes_[k];
                loop.outputs.push_back(out);
            }
        // Cells outside an input's extent read as having no value without any failure: a read
        // that fails is a damaged input, and ends the pass (the output is discarded) after a
        // warning that names the input.
        std::vector<uint32_t> inputOfRead(loop.inputs.size(), 0);
        for (const auto& [key, n] : sources_)
            inputOfRead[n] = std::get<0>(key);
        loop.onBlockFailure = [this, inputOfRead](const BlockLoop::CBlockFailure& f)
        {
            if (f.input >= 0 && static_cast<size_t>(f.input) < inputOfRead.size() && p_.tracker)
            {
                const uint32_t i = inputOfRead[static_cast<size_t>(f.input)];
                const std::u16string path = i < p_.paths.size() ? p_.paths[i] : std::u16string();
                // A read the host knows the reason of (the mode's values too many) says it; any
                // other is a damaged file.
                p_.tracker->Post(520,
                                 u"The cells of the input \"" + path + u"\" could not be read: " +
                                     (f.reason ? RasterGetMsg(f.reason) : u"the file may be damaged."),
                                 0);
            }
            return false;
        };
        workers_.resize(std::max<uint32_t>(1, VORT::System::HardwareThreadCount()));
        try
        {
            BlockLoop::Run(loop, [this](BlockLoop::CBlockWork& w) { Block(w); });
        }
        catch (const VORT::System::CVORTException& e)
        {
            return static_cast<uint32_t>(e.code);
        }
        catch (const std::bad_alloc&)
        {
            return RESULT_OUT_OF_MEMORY;
        }
        return 0;
    }

private:
    // The stored data type of band b of field f of input i (0 when it cannot be told).
    uint32_t StoredType(uint32_t i, uint32_t f, uint32_t b) const
    {
        uint32_t stored = 0;
        return p_.api->GetRasterBandDataType(p_.rasterIds[i], f, b, &stored) == 0 ? stored : 0;
    }

    // Which bands evaluate exactly and which are checked. 64-bit integers lose their low bits in a
    // double beyond 2^53: a band of a continuous output whose expression only copies and compares
    // (CopiesAndComparesOnly) and that holds or reads 64-bit integers is evaluated cell by cell in
    // extended precision, where every one of them is whole (`exact_`); a band of 64-bit integers
    // whose expression computes is evaluated in doubles as every other, and fails with
    // WideIntegersInexact at a value it reads from a 64-bit integer band, or a result, at or
    // beyond 2^53 in magnitude (`checked_`), rather than write a changed value. A band of any other
    // type whose expression computes from a 64-bit integer band fails the same way at a value it
    // reads at or beyond 2^53 (`readsChecked_`): the double it computes from is not the cell.
    void DecideExactBands()
    {
        const auto& plans = *p_.expressions;
        outputTypes_.assign(p_.bandCount, 0);
        exact_.assign(p_.bandCount, false);
        checked_.assign(p_.bandCount, false);
        readsChecked_.assign(p_.bandCount, false);
        codes_.assign(p_.bandCount, {});
        moved_.assign(p_.bandCount, false);
        if (p_.outputRasterId == kNoId || image_ || p_.outputType != RasterFieldContinuous)
            return;
        for (uint32_t k = 0; k < p_.bandCount; ++k)
        {
            uint32_t stored = 0;
            if (p_.api->GetRasterBandDataType(p_.outputRasterId, 0, k, &stored) == 0)
                outputTypes_[k] = stored;
            if (p_.movesFirstInput && ProcessingUtils::IsComplexDataType(outputTypes_[k]))
            {
                moved_[k] = true;
                continue;
            }
            const bool wideBand = WideIntegers::IsWideIntegerType(outputTypes_[k]);
            const CalculatorExpressionPlan& plan = plans[k < plans.size() ? k : 0];
            bool readsWide = false, readsPacked = false, readsTransformed = false;
            for (const CalculatorVariable& v : plan.variables)
                if (!v.statistic)
                {
                    const SourceKey key = Source(v, k);
                    const uint32_t i = std::get<0>(key);
                    readsWide = readsWide || WideIntegers::IsWideIntegerType(
                                                 StoredType(i, std::get<1>(key), std::get<2>(key)));
                    // Cells that mean cell x scale + offset are computed on in doubles.
                    const auto [scale, offset] = p_.TransformOf(i, std::get<2>(key));
                    readsTransformed = readsTransformed || scale != 1.0 || offset != 0.0;
                    readsPacked =
                        readsPacked || (i < p_.fieldTypes.size() && p_.fieldTypes[i] == RasterFieldImage);
                }
            if ((wideBand || readsWide) && !readsPacked && !readsTransformed && plan.variables.size() <= 26)
            {
                VORT::Formula::CFormula formula;
                int32_t position = 0;
                if (CompileExpression(formula, plan, p_.argumentSeparator, position) &&
                    VORT::Formula::CopiesAndComparesOnly(formula.Code()))
                {
                    exact_[k] = true;
                    codes_[k] = formula.Code();
                }
            }
            checked_[k] = wideBand && !exact_[k];
            readsChecked_[k] = (wideBand || readsWide) && !exact_[k];
        }
    }

    SourceKey Source(const CalculatorVariable& v, uint32_t band) const
    {
        const uint32_t i = v.input;
        int64_t f = p_.fields[i] < 0 ? 0 : p_.fields[i];
        if (f >= static_cast<int64_t>(p_.fieldCounts[i]))
            f = 0;
        const auto& counts = p_.bandCounts[i];
        const int32_t n = static_cast<size_t>(f) < counts.size() ? counts[f] : 1;
        int64_t b = v.band == -1 ? band : v.band;
        if (b >= n || b < 0)
            b = 0;
        return {i, static_cast<uint32_t>(f), static_cast<uint32_t>(b), 0u};
    }

    VORT::Formula::CFormula& FormulaFor(WorkerState& ws, uint32_t band, const CalculatorExpressionPlan& plan)
    {
        if (ws.formulas.size() < p_.bandCount)
            ws.formulas.resize(p_.bandCount);
        auto& slot = ws.formulas[band];
        if (!slot)
        {
            auto f = std::make_unique<VORT::Formula::CFormula>();
            int32_t position = 0;
            if (!CompileExpression(*f, plan, p_.argumentSeparator, position))
                VORT::System::ThrowException(RESULT_EXPRESSION_INVALID, VORT_ERROR_LOCATION());
            if (!f->PrepareFastEvaluate())
                VORT::System::ThrowException(RESULT_OUT_OF_MEMORY, VORT_ERROR_LOCATION());
            slot = std::move(f);
        }
        return *slot;
    }

    // The formula values of cells [first, first + count) of a loop input: its value, or the null
    // value where the cell has none; packed colours as their 32-bit number.
    const double* Slice(WorkerState& ws, const BlockLoop::CBlock& in, size_t n, size_t first, size_t count,
                        size_t slice) const
    {
        std::vector<double>& v = ws.values[n];
        if (ws.filled[n] == slice + 1)
            return v.data();
        v.resize(kSliceCells);
        const uint8_t* valid = in.validity + first;
        if (movedSource_[n])
        {
            // Complex cells stand in the expression for their validity alone: it only moves them.
            for (size_t c = 0; c < count; ++c)
                v[c] = valid[c] == 1 ? 0.0 : FormulaNullValue;
        }
        else if (packed_[n])
            ToFormulaValues(in.Values<uint32_t>() + first, valid, count, v.data());
        else if (in.dataType == KXRASDataTypes::Real32)
            ToFormulaValues(in.Values<float>() + first, valid, count, v.data());
        else
            ToFormulaValues(in.Values<double>() + first, valid, count, v.data());
        ws.filled[n] = slice + 1;
        return v.data();
    }

    // The formula's columns of band k's variables over cells [first, first + count) of the block
    // (a variable without a loop input is left as it is; an input without cells there reads null).
    void SliceColumns(WorkerState& ws, const BlockLoop::CBlockWork& w, uint32_t k, size_t nv, size_t first,
                      size_t count, size_t slice) const
    {
        for (size_t j = 0; j < nv; ++j)
        {
            const size_t n = inputOf_[k][j];
            if (n == SIZE_MAX)
                continue;
            const BlockLoop::CBlock& in = w.inputs[n];
            ws.columns[j] = in.data ? Slice(ws, in, n, first, count, slice) : ws.nulls.data();
        }
    }

    void Block(BlockLoop::CBlockWork& w)
    {
        if (w.worker >= workers_.size())
            VORT::System::ThrowException(RESULT_UNEXPECTED_ERROR, VORT_ERROR_LOCATION());
        WorkerState& ws = workers_[w.worker];
        const size_t cells = static_cast<size_t>(w.block.width * w.block.height);
        ws.values.resize(w.inputs.size());
        if (ws.nulls.size() < kSliceCells)
            ws.nulls.assign(kSliceCells, FormulaNullValue);
        ws.results.resize(kSliceCells);
        const auto& plans = *p_.expressions;
        for (uint32_t k = 0; k < p_.bandCount; ++k)
        {
            const CalculatorExpressionPlan& plan = plans[k < plans.size() ? k : 0];
            if (exact_[k])
            {
                ExactBand(w, k, plan, cells);
                continue;
            }
            if (moved_[k])
            {
                MoveBand(w, ws, k, plan, cells);
                continue;
            }
            VORT::Formula::CFormula& formula = FormulaFor(ws, k, plan);
            const size_t nv = plan.variables.size();
            ws.columns.assign(nv, nullptr);
            float* floats = nullptr;
            double* doubles = nullptr;
            uint32_t* integers = nullptr;
            uint8_t* validity = nullptr;
            if (!w.outputs.empty())
            {
                validity = w.outputs[k].validity;
                if (image_)
                    integers = w.outputs[k].Values<uint32_t>();
                else if (wide_[k])
                    doubles = w.outputs[k].Values<double>();
                else
                    floats = w.outputs[k].Values<float>();
            }
            else
            {
                ws.floats.assign(cells, 0.0f);
                ws.validity.assign(cells, 0);
                floats = ws.floats.data();
                validity = ws.validity.data();
            }
            ws.filled.assign(w.inputs.size(), 0);
            for (size_t first = 0, slice = 0; first < cells; first += kSliceCells, ++slice)
            {
                const size_t count = std::min(kSliceCells, cells - first);
                SliceColumns(ws, w, k, nv, first, count, slice);
                if (readsChecked_[k] && ReadsBeyondExactDoubles(k, ws, nv, count))
                {
                    w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                    return;
                }
                if (!formula.EvaluateBlock(p_.nullMode, ws.columns.data(), nv, count, ws.results.data()))
                    EvaluateByCell(formula, ws, w.block, nv, first, count);
                if (checked_[k] && BeyondExactDoubles(ws.results.data(), count))
                {
                    w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                    return;
                }
                if (doubles)
                    Store(ws.results.data(), count, doubles + first, integers, validity + first);
                else
                    Store(ws.results.data(), count, floats ? floats + first : nullptr,
                          integers ? integers + first : nullptr, validity + first);
            }
            if (p_.window.useExtent)
                ClearOutsideWindow(w.block, validity);
            if (p_.callback && !image_)
            {
                if (doubles)
                {
                    // The callback takes single precision whatever the band holds.
                    ws.floats.resize(cells);
                    for (size_t c = 0; c < cells; ++c)
                        ws.floats[c] = static_cast<float>(doubles[c]);
                    floats = ws.floats.data();
                }
                uint32_t cw = static_cast<uint32_t>(w.block.width),
                         ch = static_cast<uint32_t>(w.block.height);
                uint32_t type = KXRASDataTypes::Real32;
                std::lock_guard<std::mutex> lock(callbackLock_);
                p_.callback->OnResultBlock(k, w.block.column, w.block.row, &cw, &ch, floats, validity, &type);
            }
            if (checked_[k])
                WideIntegers::DoublesToWideIntegers(doubles, validity, cells, outputTypes_[k]);
        }
    }

    // Whether a value band k reads from a 64-bit integer band, in the slice, is one a double may
    // not hold exactly.
    bool ReadsBeyondExactDoubles(uint32_t k, const WorkerState& ws, size_t nv, size_t count) const
    {
        for (size_t j = 0; j < nv; ++j)
        {
            const size_t n = inputOf_[k][j];
            if (n != SIZE_MAX && wideSource_[n] && ws.columns[j] && BeyondExactDoubles(ws.columns[j], count))
                return true;
        }
        return false;
    }

    // Band k, whose expression only copies and compares, evaluated cell by cell in extended
    // precision from the values as read (64-bit integers whole) into the band's own type.
    void ExactBand(BlockLoop::CBlockWork& w, uint32_t k, const CalculatorExpressionPlan& plan, size_t cells)
    {
        const BlockLoop::CBlock& out = w.outputs[k];
        long double letters[26] = {};
        const size_t nv = std::min<size_t>(plan.variables.size(), 26);
        for (size_t c = 0; c < cells; ++c)
        {
            for (size_t j = 0; j < nv; ++j)
                if (inputOf_[k][j] != SIZE_MAX)
                    letters[j] = ExactValue(w.inputs[inputOf_[k][j]], c);
            const long double r = VORT::Formula::ExecuteCodeExactly(codes_[k], letters, p_.nullMode);
            const bool has = r != kExactNull && std::isfinite(r);
            out.validity[c] = has ? 1 : 0;
            switch (out.dataType)
            {
            case KXRASDataTypes::Int64:
                out.Values<int64_t>()[c] = has ? WideIntegers::ToWideInteger<int64_t>(r) : 0;
                break;
            case KXRASDataTypes::UInt64:
                out.Values<uint64_t>()[c] = has ? WideIntegers::ToWideInteger<uint64_t>(r) : 0;
                break;
            case KXRASDataTypes::Real64:
                out.Values<double>()[c] = has ? ToNearestEnd<double>(r) : 0.0;
                break;
            default:
                out.Values<float>()[c] = has ? ToNearestEnd<float>(r) : 0.0f;
                break;
            }
        }
        if (p_.window.useExtent)
            ClearOutsideWindow(w.block, out.validity);
        if (p_.callback)
        {
            // The callback takes single precision whatever the band holds.
            std::vector<float> floats(cells);
            for (size_t c = 0; c < cells; ++c)
                floats[c] = out.validity[c] == 1 ? static_cast<float>(ExactValue(out, c)) : 0.0f;
            uint32_t cw = static_cast<uint32_t>(w.block.width), ch = static_cast<uint32_t>(w.block.height);
            uint32_t type = KXRASDataTypes::Real32;
            std::lock_guard<std::mutex> lock(callbackLock_);
            p_.callback->OnResultBlock(k, w.block.column, w.block.row, &cw, &ch, floats.data(), out.validity,
                                       &type);
        }
    }

    // Band k, of complex cells: its expression, evaluated with input 0's cells standing for their
    // validity, decides which cells have a value, and those take input 0's cell whole.
    void MoveBand(BlockLoop::CBlockWork& w, WorkerState& ws, uint32_t k, const CalculatorExpressionPlan& plan,
                  size_t cells)
    {
        const BlockLoop::CBlock& out = w.outputs[k];
        const size_t moved = movedInputOf_[k];
        const BlockLoop::CBlock* from = moved == SIZE_MAX ? nullptr : &w.inputs[moved];
        if (!from || !from->data)
        {
            std::fill(out.validity, out.validity + cells, uint8_t(0));
            return;
        }
        VORT::Formula::CFormula& formula = FormulaFor(ws, k, plan);
        const size_t nv = plan.variables.size();
        const size_t bytes = p_.api->GetDataTypeBytes(out.dataType);
        ws.columns.assign(nv, nullptr);
        ws.filled.assign(w.inputs.size(), 0);
        for (size_t first = 0, slice = 0; first < cells; first += kSliceCells, ++slice)
        {
            const size_t count = std::min(kSliceCells, cells - first);
            SliceColumns(ws, w, k, nv, first, count, slice);
            if (!formula.EvaluateBlock(p_.nullMode, ws.columns.data(), nv, count, ws.results.data()))
                EvaluateByCell(formula, ws, w.block, nv, first, count);
            for (size_t i = 0; i < count; ++i)
            {
                const size_t c = first + i;
                const double r = ws.results[i];
                const bool has = r != FormulaNullValue && std::isfinite(r) && from->validity[c] == 1;
                out.validity[c] = has ? 1 : 0;
                if (has)
                    std::memcpy(out.Values<uint8_t>() + c * bytes, from->Values<uint8_t>() + c * bytes,
                                bytes);
            }
        }
        if (p_.window.useExtent)
            ClearOutsideWindow(w.block, out.validity);
    }

    // getx, gety, getcol and getrow change from cell to cell: those formulas run cell by cell, here
    // over the cells [first, first + count) of the block.
    void EvaluateByCell(VORT::Formula::CFormula& formula, WorkerState& ws, const BlockLoop::CRect& block,
                        size_t nv, size_t first, size_t count) const
    {
        const size_t width = static_cast<size_t>(block.width);
        for (size_t i = 0; i < count; ++i)
        {
            for (size_t j = 0; j < nv; ++j)
                if (ws.columns[j])
                    formula.SetParameterValue(static_cast<int32_t>(j), ws.columns[j][i]);
            const size_t c = first + i;
            const int64_t column = block.column + static_cast<int64_t>(c % width),
                          row = block.row + static_cast<int64_t>(c / width);
            formula.context.column = column;
            formula.context.row = row;
            formula.context.x = p_.originX + p_.cellSizeX / 2 + static_cast<double>(column) * p_.cellSizeX;
            formula.context.y = p_.originY + p_.cellSizeY / 2 + static_cast<double>(row) * p_.cellSizeY;
            ws.results[i] = formula.EvaluateFast(p_.nullMode);
        }
    }

    // Real is the cell type of a non-image band: float, or double for a wide band.
    template <class Real>
    void Store(const double* results, size_t cells, Real* floats, uint32_t* integers, uint8_t* validity) const
    {
        const double classes = static_cast<double>(p_.classRecordCount);
        if (p_.outputType != RasterFieldClassified && p_.outputType != RasterFieldImagePalette &&
            p_.outputType != RasterFieldImage)
        {
            StoreContinuous(results, cells, floats, validity);
            return;
        }
        for (size_t c = 0; c < cells; ++c)
        {
            const double r = results[c];
            validity[c] = 0;
            if (r == FormulaNullValue || std::isnan(r))
                continue;
            switch (p_.outputType)
            {
            case RasterFieldClassified:
                if (p_.referenceType != RasterFieldClassified)
                {
                    // The two-class output: class 1 for results of magnitude 0.5 and more.
                    floats[c] = std::fabs(r) >= 0.5 ? Real(1) : Real(0);
                    validity[c] = 1;
                }
                else if (r >= 0 && std::trunc(r) < classes)
                {
                    floats[c] = static_cast<Real>(std::trunc(r));
                    validity[c] = 1;
                }
                break;
            case RasterFieldImagePalette:
                if (r >= 0 && std::trunc(r) < classes)
                {
                    integers[c] = static_cast<uint32_t>(std::trunc(r));
                    validity[c] = 1;
                }
                break;
            case RasterFieldImage:
                integers[c] = static_cast<uint32_t>(
                    static_cast<uint64_t>(VORT::Container::ValueConversions::DoubleToInt64(r)));
                validity[c] = 1;
                break;
            default:
                if (std::isfinite(r))
                {
                    floats[c] = static_cast<Real>(r);
                    validity[c] = 1;
                }
                break;
            }
        }
    }

    // With a world window, cells whose centre lies outside it keep no value.
    void ClearOutsideWindow(const BlockLoop::CRect& block, uint8_t* validity) const
    {
        const double x1 = std::min(p_.window.x1, p_.window.x2), x2 = std::max(p_.window.x1, p_.window.x2);
        const double y1 = std::min(p_.window.y1, p_.window.y2), y2 = std::max(p_.window.y1, p_.window.y2);
        size_t c = 0;
        for (int64_t r = 0; r < block.height; ++r)
        {
            const double y =
                p_.originY + p_.cellSizeY / 2 + static_cast<double>(block.row + r) * p_.cellSizeY;
            for (int64_t k = 0; k < block.width; ++k, ++c)
            {
                const double x =
                    p_.originX + p_.cellSizeX / 2 + static_cast<double>(block.column + k) * p_.cellSizeX;
                if (!(x >= x1 && x < x2 && y >= y1 && y < y2))
                    validity[c] = 0;
            }
        }
    }

    const CalculatorPassSetup& p_;
    std::map<SourceKey, size_t> sources_;
    std::vector<std::vector<size_t>> inputOf_;        // per band, per variable: loop input (SIZE_MAX: none)
    std::vector<bool> packed_;                        // per loop input
    std::vector<bool> wideSource_;                    // per loop input: 64-bit integers read as doubles
    std::vector<bool> wide_;                          // per output band: results stored as doubles
    std::vector<uint32_t> outputTypes_;               // per output band: its stored data type
    std::vector<bool> exact_;                         // per output band: evaluated in extended precision
    std::vector<bool> checked_;                       // per output band: 64-bit integers through doubles
    std::vector<bool> readsChecked_;                  // per output band: reads 64-bit cells through doubles
    std::vector<bool> moved_;                         // per output band: input 0's complex cells moved
    std::vector<bool> movedSource_;                   // per loop input: read whole for a moved band
    std::vector<size_t> movedInputOf_;                // per moved band: the loop input it moves
    std::vector<VORT::Formula::CodedFunction> codes_; // per exact band: its compiled code
    std::vector<WorkerState> workers_;
    std::mutex callbackLock_;
    bool image_ = false;
};

} // namespace

uint32_t EvaluateOutputBands(const CalculatorPassSetup& setup)
{
    if (setup.columns <= 0 || setup.rows <= 0 || !setup.expressions || setup.expressions->empty() ||
        setup.bandCount == 0)
        return 0;
    return CPass(setup).Run();
}
