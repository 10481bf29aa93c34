#pragma once

#include "vort/formula/FormulaTypes.h"

#include <cstddef>
#include <cstdint>

// The built-in functions that formula text may call, looked up by name by the compiler and
// called by row index by the interpreter.
namespace VORT::Formula
{

// Every built-in takes the context (read only by the context functions), its arguments (the
// first argument first) and the null mode (read only by the null-aware functions).
using FormulaFunction = double (*)(const FormulaContext& context, const double* arguments, bool nullMode);

struct FormulaFunctionRow
{
    const char16_t* name;
    FormulaFunction function;
    int32_t argumentCount; // 0 to 4
    uint8_t noFold;        // 1: never evaluated at compile time
    uint8_t nullAware;     // 1: decides itself what null arguments give
    uint8_t needsContext;  // 1: reads the evaluation context
};

// The 50 rows, followed by one empty row.
extern const FormulaFunctionRow FormulaFunctionTable[];
inline constexpr int32_t FormulaFunctionCount = 50;

// Row index of a built-in by its exact (case-sensitive) name, or -1.
int32_t FindFormulaFunction(const char16_t* name, size_t length);

// Conversions to integers that give a defined result for every double: NaN gives 0, values
// beyond the range give its nearest end; otherwise truncation toward zero.
int32_t SaturatingTrunc32(double x);
int64_t SaturatingTrunc64(double x);

// The shared R250 generator behind rand: the next number in [0, 65535/65536]. Calls from several
// threads are serialised; one thread alone sees the generator's sequence unchanged.
double NextFormulaRandom();
// Returns the generator to the state it has when the library is loaded.
void ResetFormulaRandomState();

} // namespace VORT::Formula
