#pragma once

#include "vort/formula/FormulaTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VORT::Formula
{

// The formula evaluator of the raster calculator. The caller gives it formula text, the names
// of its parameters and, per evaluation, their values and the cell context (the public
// context's x, y, column and row). Parameters are written "%name%" in the text; compiling binds
// parameter i to variable letter i (a to z), so a formula has at most 26 parameters. The text is
// compiled once and evaluated as often as asked. One object is used by one thread at a time.
class CFormula
{
public:
    CFormula();
    virtual ~CFormula();
    CFormula(const CFormula&) = delete;
    CFormula& operator=(const CFormula&) = delete;

    // Stores the text and forgets the compiled code when the text differs from the stored one.
    virtual void SetFormula(std::u16string text);
    virtual void ClearParameters();
    // Names parameter index (a negative index is ignored); a new name forgets the compiled code.
    virtual void SetParameterName(int32_t index, std::u16string name);
    // Ignored when index is negative or not below the number of names.
    virtual void SetParameterValue(int32_t index, double value);
    // Sets the process-wide argument separator; it reaches the next compile of any formula.
    virtual void SetArgumentSeparator(char16_t separator);
    // Compiles when needed. errorPosition gets the failing character's index in the working text
    // (0 when none applies); errorText, when given, gets the failure message, a separator line
    // and the working text.
    virtual bool Compile(int32_t& errorPosition, std::u16string* errorText = nullptr);
    // Compiles when needed, binds the parameter values and evaluates; 0.0 when compiling fails.
    virtual double Evaluate(int32_t& errorPosition, bool nullMode);
    virtual bool IsCompiled() const;
    virtual void Reset();

    // Compiles when needed and sizes the letter map; EvaluateFast needs a successful call after
    // the last change of the text or the parameter names.
    bool PrepareFastEvaluate();
    // The per-cell evaluation: binds the values and runs the code, with no check or allocation.
    double EvaluateFast(bool nullMode);
    // Evaluates count cells at once into out, with the results EvaluateFast gives cell by cell:
    // parameter j takes its value of cell i from parameterColumns[j][i] for j below
    // parameterCount when that column is not null, else its stored value. Needs a successful
    // PrepareFastEvaluate like EvaluateFast. False (out untouched) when the formula calls getx,
    // gety, getcol or getrow, whose values change per cell: evaluate those with EvaluateFast.
    bool EvaluateBlock(bool nullMode, const double* const* parameterColumns, size_t parameterCount,
                       size_t count, double* out);

    std::u16string GetFormula() const { return m_text; }
    // The compiled code (empty until a successful Compile).
    const CodedFunction& Code() const { return m_code; }
    std::u16string GetParameterName(int32_t index) const;

    // Shared with the compiler, the interpreter and the context functions; the caller writes x,
    // y, column and row before each evaluation.
    FormulaContext context;

private:
    // Letters of the first parameters (at most 26), ending with 0.
    bool FillLetterMap();
    void BindValues(size_t count);

    std::u16string m_text;
    std::vector<double> m_values;
    std::vector<std::u16string> m_names;
    CodedFunction m_code;
    std::vector<char16_t> m_letterMap;
};

} // namespace VORT::Formula
