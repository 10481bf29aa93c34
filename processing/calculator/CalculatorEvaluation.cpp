#include "processing/calculator/CalculatorEvaluation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "processing/ProcessingUtils.h"
#include "processing/RasterTasks.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "vort/formula/FormulaTypes.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/ResultCodes.h"

using VORT::Formula::FormulaNullValue;

bool CompileExpression(VORT::Formula::CFormula& formula, const CalculatorExpressionPlan& plan,
                       char16_t argumentSeparator, int32_t& errorPosition)
{
    formula.SetFormula(plan.formula);
    formula.ClearParameters();
    formula.SetArgumentSeparator(argumentSeparator);
    for (size_t v = 0; v < plan.variables.size(); ++v)
        if (!plan.variables[v].statistic)
            formula.SetParameterName(static_cast<int32_t>(v), plan.parameterNames[v]);
    formula.context.x = formula.context.y = 0;
    formula.context.column = formula.context.row = 0;
    return formula.Compile(errorPosition);
}

namespace
{

uint32_t ThreadCount(uint64_t units, uint32_t limit)
{
    uint32_t n = std::max(1u, std::thread::hardware_concurrency());
    if (const char* env = std::getenv("KX_THREADS"))
        if (const long v = std::strtol(env, nullptr, 10); v > 0)
            n = static_cast<uint32_t>(v);
    if (limit)
        n = std::min(n, limit);
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(n, units)));
}

// Shared by the workers of one pass.
struct PassState
{
    const CalculatorPassSetup& p;
    uint32_t writer = kNoId;
    uint32_t blockWidth = 1024, blockHeight = 1024;
    int64_t blocksX = 0, blocksY = 0;
    uint64_t total = 0;
    int64_t gridFirstColumn = 0, gridFirstRow = 0;
    int64_t refFirstColumn = 0, refFirstRow = 0;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> finished{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> failure{0};
    std::mutex writeLock;

    explicit PassState(const CalculatorPassSetup& setup) : p(setup) {}

    void Record(uint32_t code)
    {
        uint32_t none = 0;
        failure.compare_exchange_strong(none, code);
        stop.store(true);
    }
};

// A host buffer handed back on every path.
struct HostCells
{
    IRasterOps* api = nullptr;
    void* data = nullptr;
    uint8_t* validity = nullptr;
    ~HostCells() { Reset(); }
    void Reset()
    {
        if (data)
            api->FreeBuffer(data);
        if (validity)
            api->FreeBuffer(validity);
        data = nullptr;
        validity = nullptr;
    }
};

class Worker
{
public:
    explicit Worker(PassState& s) : s_(s), p_(s.p) {}
    ~Worker()
    {
        for (auto& [key, id] : resamplers_)
            p_.api->ReleaseResampler(id);
        if (reader_ != kNoId)
            p_.api->ReleaseBlockAccessor(reader_);
    }

    void Run()
    {
        const uint64_t perBand = static_cast<uint64_t>(s_.blocksX) * static_cast<uint64_t>(s_.blocksY);
        while (!s_.stop.load())
        {
            const uint64_t u = s_.next.fetch_add(1);
            if (u >= s_.total)
                break;
            const uint32_t band = static_cast<uint32_t>(u / perBand);
            const uint64_t b = u % perBand;
            const int64_t col0 = static_cast<int64_t>(b % static_cast<uint64_t>(s_.blocksX)) * s_.blockWidth;
            const int64_t row0 = static_cast<int64_t>(b / static_cast<uint64_t>(s_.blocksX)) * s_.blockHeight;
            const int64_t w = std::min<int64_t>(s_.blockWidth, p_.columns - col0);
            const int64_t h = std::min<int64_t>(s_.blockHeight, p_.rows - row0);
            if (const uint32_t code = Block(band, col0, row0, w, h))
            {
                s_.Record(code);
                break;
            }
            const uint64_t done = s_.finished.fetch_add(1) + 1;
            if (!RunFrame::ReportRowProgress(p_.tracker, done, s_.total, 40692))
                s_.stop.store(true);
        }
    }

private:
    VORT::Formula::CFormula* FormulaFor(uint32_t band, uint32_t expression)
    {
        auto& slot = formulas_[band];
        if (!slot)
        {
            auto f = std::make_unique<VORT::Formula::CFormula>();
            int32_t position = 0;
            if (!CompileExpression(*f, (*p_.expressions)[expression], p_.argumentSeparator, position))
                return nullptr;
            if (!f->PrepareFastEvaluate())
                return nullptr;
            slot = std::move(f);
        }
        return slot.get();
    }

    // Reads one variable's cells for the block; false when the read failed (the variable is then
    // null throughout the block). The values come back with the null value in cells without one.
    bool ReadVariable(const CalculatorVariable& v, uint32_t band, int64_t col0, int64_t row0, int64_t w,
                      int64_t h, HostCells& cells, uint32_t& setupFailure)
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
        cells.api = p_.api.get();
        const bool direct = i == p_.referenceIndex && f == p_.referenceField && !p_.extendToUnion &&
                            !p_.window.useExtent && p_.gridRasterId == p_.outputRasterId;
        bool ok = false;
        if (direct || (p_.outputRasterId == kNoId && p_.gridRasterId == p_.rasterIds[p_.referenceIndex] &&
                       i == p_.referenceIndex && f == p_.referenceField))
        {
            // The reference lies on the output grid: its own band is read without resampling.
            if (reader_ == kNoId &&
                p_.api->OpenBlockReader(p_.rasterIds[i], &reader_, static_cast<uint32_t>(f), INT64_MIN,
                                        INT64_MAX, 0, true) != 0)
            {
                reader_ = kNoId;
                setupFailure = RESULT_BLOCK_ACCESS_FAILED;
                return false;
            }
            ok = p_.api->ReadBlock(reader_, static_cast<uint32_t>(b), col0 + s_.refFirstColumn,
                                   row0 + s_.refFirstRow, w, h, &cells.data, &cells.validity,
                                   KXRASDataTypes::Real64) == 0;
        }
        else
        {
            const auto key = std::make_tuple(i, static_cast<uint32_t>(f), static_cast<uint32_t>(b));
            auto it = resamplers_.find(key);
            if (it == resamplers_.end())
            {
                uint32_t id = kNoId;
                const uint32_t targetBand = std::min<uint32_t>(static_cast<uint32_t>(b), p_.bandCount - 1);
                const int32_t method = i == p_.referenceIndex && !p_.extendToUnion ? 0 : p_.resamplingMethod;
                if (p_.api->CreateBandResampler(&id, p_.rasterIds[i], static_cast<uint32_t>(f),
                                                static_cast<uint32_t>(b), p_.gridRasterId, 0, targetBand,
                                                method, 3, 1, true) != 0)
                {
                    setupFailure = RESULT_RESAMPLER_FAILED;
                    return false;
                }
                it = resamplers_.emplace(key, id).first;
            }
            const uint64_t zero = 0;
            ok = p_.api->ReadResampledBlock(it->second, col0 + s_.gridFirstColumn, row0 + s_.gridFirstRow, w,
                                            h, &cells.data, &cells.validity, KXRASDataTypes::Real64, 1, &zero,
                                            &zero);
        }
        if (!ok || !cells.data || !cells.validity)
        {
            cells.Reset();
            return false;
        }
        double* values = static_cast<double*>(cells.data);
        const size_t count = static_cast<size_t>(w * h);
        for (size_t c = 0; c < count; ++c)
            if (cells.validity[c] != 1)
                values[c] = FormulaNullValue;
        return true;
    }

    uint32_t Block(uint32_t band, int64_t col0, int64_t row0, int64_t w, int64_t h)
    {
        const auto& plans = *p_.expressions;
        const uint32_t e = band < plans.size() ? band : 0;
        const CalculatorExpressionPlan& plan = plans[e];
        VORT::Formula::CFormula* formula = FormulaFor(band, e);
        if (!formula)
            return RESULT_EXPRESSION_INVALID;
        const size_t cells = static_cast<size_t>(w * h);
        const size_t nv = plan.variables.size();
        std::vector<HostCells> reads(nv);
        columns_.assign(nv, nullptr);
        for (size_t j = 0; j < nv; ++j)
        {
            if (plan.variables[j].statistic)
                continue;
            uint32_t setupFailure = 0;
            if (ReadVariable(plan.variables[j], band, col0, row0, w, h, reads[j], setupFailure))
                columns_[j] = static_cast<const double*>(reads[j].data);
            else if (setupFailure)
                return setupFailure;
            else
            {
                // A failed read leaves the variable without values for this block.
                if (nulls_.size() < cells)
                    nulls_.assign(cells, FormulaNullValue);
                columns_[j] = nulls_.data();
            }
        }
        results_.resize(cells);
        if (!formula->EvaluateBlock(p_.nullMode, columns_.data(), nv, cells, results_.data()))
        {
            size_t c = 0;
            for (int64_t r = 0; r < h; ++r)
                for (int64_t k = 0; k < w; ++k, ++c)
                {
                    for (size_t j = 0; j < nv; ++j)
                        if (columns_[j])
                            formula->SetParameterValue(static_cast<int32_t>(j), columns_[j][c]);
                    formula->context.column = col0 + k;
                    formula->context.row = row0 + r;
                    formula->context.x =
                        p_.originX + p_.cellSizeX / 2 + static_cast<double>(col0 + k) * p_.cellSizeX;
                    formula->context.y =
                        p_.originY + p_.cellSizeY / 2 + static_cast<double>(row0 + r) * p_.cellSizeY;
                    results_[c] = formula->EvaluateFast(p_.nullMode);
                }
        }
        for (auto& read : reads)
            read.Reset();
        return Store(band, col0, row0, w, h);
    }

    uint32_t Store(uint32_t band, int64_t col0, int64_t row0, int64_t w, int64_t h)
    {
        const size_t cells = static_cast<size_t>(w * h);
        validity_.assign(cells, 0);
        const bool image = p_.outputType == RasterFieldImage || p_.outputType == RasterFieldImagePalette;
        if (image)
            integers_.assign(cells, 0);
        else
            floats_.assign(cells, 0.0f);
        for (size_t c = 0; c < cells; ++c)
        {
            const double r = results_[c];
            if (r == FormulaNullValue || std::isnan(r))
                continue;
            switch (p_.outputType)
            {
            case RasterFieldClassified:
                if (p_.referenceType != RasterFieldClassified)
                {
                    floats_[c] = std::fabs(r) >= 0.5 ? 1.0f : 0.0f;
                    validity_[c] = 1;
                }
                else if (r >= 0 && std::trunc(r) < static_cast<double>(p_.classRecordCount))
                {
                    floats_[c] = static_cast<float>(std::trunc(r));
                    validity_[c] = 1;
                }
                break;
            case RasterFieldImagePalette:
                if (r >= 0 && std::trunc(r) < static_cast<double>(p_.classRecordCount))
                {
                    integers_[c] = static_cast<uint32_t>(std::trunc(r));
                    validity_[c] = 1;
                }
                break;
            case RasterFieldImage:
            {
                const double t = std::trunc(r);
                const int64_t v = t >= 9.2e18    ? INT64_MAX
                                  : t <= -9.2e18 ? INT64_MIN
                                                 : static_cast<int64_t>(t);
                integers_[c] = static_cast<uint32_t>(static_cast<uint64_t>(v));
                validity_[c] = 1;
                break;
            }
            default:
                if (std::isfinite(r))
                {
                    floats_[c] = static_cast<float>(r);
                    validity_[c] = 1;
                }
                break;
            }
        }
        if (p_.window.useExtent)
        {
            const double x1 = std::min(p_.window.x1, p_.window.x2), x2 = std::max(p_.window.x1, p_.window.x2);
            const double y1 = std::min(p_.window.y1, p_.window.y2), y2 = std::max(p_.window.y1, p_.window.y2);
            size_t c = 0;
            for (int64_t r = 0; r < h; ++r)
            {
                const double y = p_.originY + p_.cellSizeY / 2 + static_cast<double>(row0 + r) * p_.cellSizeY;
                for (int64_t k = 0; k < w; ++k, ++c)
                {
                    const double x =
                        p_.originX + p_.cellSizeX / 2 + static_cast<double>(col0 + k) * p_.cellSizeX;
                    if (!(x >= x1 && x < x2 && y >= y1 && y < y2))
                        validity_[c] = 0;
                }
            }
        }
        std::lock_guard<std::mutex> lock(s_.writeLock);
        if (image)
        {
            if (s_.writer != kNoId &&
                p_.api->WriteBlock(s_.writer, band, col0, row0, w, h, integers_.data(), validity_.data(),
                                   p_.outputType == RasterFieldImage ? KXRASDataTypes::RGBA
                                                                     : KXRASDataTypes::UInt32) != 0)
                return RESULT_BLOCK_WRITE_FAILED;
            return 0;
        }
        if (p_.callback)
        {
            uint32_t cw = static_cast<uint32_t>(w), ch = static_cast<uint32_t>(h),
                     type = KXRASDataTypes::Real32;
            p_.callback->OnResultBlock(band, col0, row0, &cw, &ch, floats_.data(), validity_.data(), &type);
        }
        if (s_.writer != kNoId && p_.api->WriteBlock(s_.writer, band, col0, row0, w, h, floats_.data(),
                                                     validity_.data(), KXRASDataTypes::Real32) != 0)
            return RESULT_BLOCK_WRITE_FAILED;
        return 0;
    }

    PassState& s_;
    const CalculatorPassSetup& p_;
    uint32_t reader_ = kNoId;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> resamplers_;
    std::map<uint32_t, std::unique_ptr<VORT::Formula::CFormula>> formulas_;
    std::vector<const double*> columns_;
    std::vector<double> nulls_, results_;
    std::vector<float> floats_;
    std::vector<uint32_t> integers_;
    std::vector<uint8_t> validity_;
};

} // namespace

uint32_t EvaluateOutputBands(const CalculatorPassSetup& p)
{
    PassState s(p);
    if (p.outputRasterId != kNoId)
        ProcessingUtils::GetBlockItrParams(p.outputRasterId, &s.blockWidth, &s.blockHeight, p.api);
    if (p.columns <= 0 || p.rows <= 0 || !p.expressions || p.expressions->empty())
        return 0;
    s.blocksX = (p.columns + s.blockWidth - 1) / s.blockWidth;
    s.blocksY = (p.rows + s.blockHeight - 1) / s.blockHeight;
    s.total = static_cast<uint64_t>(p.bandCount) * static_cast<uint64_t>(s.blocksX) *
              static_cast<uint64_t>(s.blocksY);
    if (p.outputRasterId != kNoId && p.api->OpenBlockWriter(p.outputRasterId, &s.writer, 0, true) != 0)
        return RESULT_BLOCK_ACCESS_FAILED;
    p.api->GridCellToCell(p.gridRasterId, 0, 0, 0, 0, &s.gridFirstColumn, &s.gridFirstRow);
    p.api->GridCellToCell(p.rasterIds[p.referenceIndex], p.referenceField, 0, 0, 0, &s.refFirstColumn,
                          &s.refFirstRow);
    const uint32_t workers = ThreadCount(s.total, p.workerLimit);
    std::vector<std::thread> threads;
    auto body = [&s]
    {
        try
        {
            Worker(s).Run();
        }
        catch (const VORT::System::CVORTException& e)
        {
            s.Record(static_cast<uint32_t>(e.code));
        }
        catch (const std::bad_alloc&)
        {
            s.Record(RESULT_OUT_OF_MEMORY);
        }
        catch (...)
        {
            s.Record(RESULT_UNEXPECTED_ERROR);
        }
    };
    for (uint32_t t = 1; t < workers; ++t)
    {
        try
        {
            threads.emplace_back(body);
        }
        catch (...)
        {
            break; // fewer workers do the same work
        }
    }
    body();
    for (auto& t : threads)
        t.join();
    if (s.writer != kNoId)
        p.api->ReleaseBlockAccessor(s.writer);
    if (const uint32_t code = s.failure.load())
        return code;
    return s.stop.load() ? static_cast<uint32_t>(RESULT_CANCELLED) : 0u;
}
