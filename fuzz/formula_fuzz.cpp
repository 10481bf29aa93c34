// libFuzzer target for the formula compiler and the calculator expression translator. The first
// byte chooses the argument separator and which path runs; the rest is the text, one character
// per byte (bytes from 0x80 on become characters above 127, with 0xFF mapping to a Cyrillic
// letter). Compiled code is run in both null modes: code the compiler made must never raise an
// interpreter failure or need a deeper stack than the interpreter has.

#include "processing/calculator/CalculatorExpression.h"
#include "vort/formula/Formula.h"
#include "vort/formula/FormulaCompiler.h"
#include "vort/formula/FormulaInterpreter.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void RunCompiled(const VORT::Formula::CodedFunction& code, VORT::Formula::FormulaContext& context)
{
    if (code.Empty())
        return;
    if (code.stackDepth > VORT::Formula::FormulaStackSize)
        std::abort();
    for (bool nullMode : {true, false})
    {
        context.message = nullptr;
        (void)VORT::Formula::ExecuteCode(context, nullMode, code);
        if (context.message != nullptr)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const char16_t separator = (mode & 1) ? u';' : u',';
    std::u16string text;
    for (size_t i = 1; i < size; ++i)
        text.push_back(data[i] == 0xFF ? u'\u0434' : static_cast<char16_t>(data[i]));

    VORT::Formula::SetFormulaArgumentSeparator(separator);
    VORT::Formula::FormulaContext context;
    for (int k = 0; k < 26; ++k)
        context.letterValues[k] = (k % 3 == 0) ? VORT::Formula::FormulaNullValue : k * 0.5 - 3;

    if ((mode & 2) == 0)
    {
        int32_t length = 0, position = 0;
        const auto code = VORT::Formula::TranslateFormula(
            context, text, VORT::Formula::FormulaVariableLetters, length, position);
        if (code.Empty() && (position < -1 || position > static_cast<int32_t>(text.size())))
            std::abort();
        RunCompiled(code, context);
        return 0;
    }

    std::u16string formula;
    std::vector<bool> isStatistic;
    std::vector<std::u16string> names;
    std::vector<uint32_t> inputs;
    std::vector<int32_t> bands, positions;
    int32_t errorPosition = 0;
    const VORT::OperationStatus status = TranslateCalculatorExpression(
        2, text, {u"dem", u"ms"}, {0, 0}, {{1}, {4}}, {{1}, {1, 2, 3, 4}}, {{2}, {5, 6, 7, 8}},
        {{1.5}, {3, 4, 5, 6}}, {{1e-9}, {1, 1, 1, 1}}, {{0.1}, {1, 1, 1, 1}}, 100.5, 200.25, 1.0 / 3600, 30,
        400, 300, u'.', separator, {u"k"}, {-2.5}, formula, isStatistic, names, inputs, bands, positions,
        errorPosition);
    if (names.size() != inputs.size() || names.size() != bands.size() || names.size() != positions.size() ||
        names.size() != isStatistic.size())
        std::abort();
    if (!status.succeeded)
        return 0;
    VORT::Formula::CFormula f;
    f.SetFormula(formula);
    f.SetArgumentSeparator(separator);
    for (size_t k = 0; k < names.size() && k < 26; ++k)
    {
        if (isStatistic[k])
            continue;
        std::u16string name = names[k];
        if (bands[k] != -1)
            name += u"_band" + std::u16string(1, static_cast<char16_t>(u'0' + (bands[k] & 7)));
        f.SetParameterName(static_cast<int32_t>(k), name);
        f.SetParameterValue(static_cast<int32_t>(k), static_cast<double>(k));
    }
    int32_t position = 0;
    if (f.Compile(position) && f.PrepareFastEvaluate())
    {
        // Block evaluation gives what cell-by-cell evaluation gives, bit for bit (rand aside,
        // whose numbers the two paths hand out in another order).
        const bool usesRand = formula.find(u"rand") != std::u16string::npos;
        const double columnA[3] = {VORT::Formula::FormulaNullValue, 2.5, -1e16};
        const double columnB[3] = {0.0, VORT::Formula::FormulaNullValue, 1e16};
        const double* columns[2] = {columnA, columnB};
        for (bool nullMode : {true, false})
        {
            double block[3];
            const bool blockDone = f.EvaluateBlock(nullMode, columns, 2, 3, block);
            for (int i = 0; i < 3; ++i)
            {
                f.SetParameterValue(0, columnA[i]);
                f.SetParameterValue(1, columnB[i]);
                const double cell = f.EvaluateFast(nullMode);
                if (f.context.message != nullptr)
                    std::abort();
                if (blockDone && !usesRand && !(std::isnan(cell) && std::isnan(block[i])) &&
                    std::memcmp(&cell, &block[i], sizeof cell) != 0)
                    std::abort();
            }
        }
    }
    return 0;
}
