#pragma once

#include <cstdint>
#include <vector>

// Types shared by the formula object, its compiler, its interpreter and its built-in functions.
namespace VORT::Formula
{

// The null value of the formula language: a cell without data. A value is null when it equals
// this exactly.
inline constexpr double FormulaNullValue = -1e32;

inline bool IsNull(double v)
{
    return v == FormulaNullValue;
}

// Deepest value stack the interpreter offers; the compiler refuses code that needs more.
inline constexpr int32_t FormulaStackSize = 500;
// Most constants one formula may hold.
inline constexpr int32_t FormulaMaxConstants = 255;

// The record shared by the compiler, the interpreter and the context functions.
struct FormulaContext
{
    // Index in the compiler's working text of the character at which the last translation
    // failed; -1 when no position applies.
    int32_t errorPosition = -1;
    // Constant table being filled during translation (FormulaMaxConstants doubles while the
    // compiler runs) and the number of entries in use.
    std::vector<double> constants;
    int32_t constantCount = 0;
    // The same constants in extended precision: a whole-number literal as written (a double
    // rounds those beyond 2^53), any other constant as its double.
    std::vector<long double> exactConstants;
    // The fixed text of the last compiler or interpreter failure, or null.
    const char16_t* message = nullptr;
    // One value per variable letter a to z.
    double letterValues[26] = {};
    // Evaluation context of getx, gety, getcol and getrow; written by the caller per cell.
    double x = 0.0;
    double y = 0.0;
    int64_t column = 0;
    int64_t row = 0;
};

// A compiled formula: postfix code words ending with 0, and the constants they push.
// Code words: 'D' index (push constant), 'V' letter (push variable), 'F' row (call built-in),
// 'M' (unary minus), the binary operators + - * / ^ < > $ (<=) # (>=) = @ (<>) & |, 0 (end).
struct CodedFunction
{
    std::vector<char16_t> code;
    std::vector<double> constants;
    // The constants in extended precision (FormulaContext::exactConstants).
    std::vector<long double> exactConstants;
    // Deepest value stack the code needs.
    int32_t stackDepth = 0;

    bool Empty() const { return code.empty(); }
    void Clear()
    {
        code.clear();
        code.shrink_to_fit();
        constants.clear();
        constants.shrink_to_fit();
        exactConstants.clear();
        exactConstants.shrink_to_fit();
        stackDepth = 0;
    }
};

} // namespace VORT::Formula
