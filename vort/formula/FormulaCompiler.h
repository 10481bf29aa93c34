#pragma once

#include "vort/formula/FormulaTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// The formula compiler: turns formula text (parameters already replaced by their letters) into
// postfix code words and a constant table. It splits a range of text at the rightmost operator
// of the lowest precedence outside parentheses and compiles both sides; constant
// subexpressions are evaluated at once.
//
// Numbers are decimal only, in the "C" locale's grammar whatever the process locale: digits
// with an optional "." and fraction (at least one digit in all) and an optional exponent
// ("e" or "E", an optional sign, digits). Hexadecimal forms, "inf" and "nan" are not numbers.
namespace VORT::Formula
{

// Deepest nesting of subexpressions the compiler follows; deeper text fails with
// "expression too complex" instead of exhausting the thread's stack.
inline constexpr int32_t FormulaMaxNesting = 1000;

// The process-wide character that separates function arguments ("," at load). Safe to read and
// set from several threads; a change reaches only later compiles.
char16_t GetFormulaArgumentSeparator();
void SetFormulaArgumentSeparator(char16_t separator);

// "abcdefghijklmnopqrstuvwxyz": letter i names parameter i.
extern const std::u16string FormulaVariableLetters;
// The 26 lower-case letters, "_|.@#!$%&", then the 26 upper-case letters.
extern const std::u16string FormulaIdentifierChars;

// Compiles text. declaredLetters are the lower-case letters that may stand as variables.
// codeLength gets the number of code words without the terminating 0; failurePosition -1 on
// success, else the index of the failing character in text (-1 when none applies). On failure
// the result is empty and context.message holds the reason.
CodedFunction TranslateFormula(FormulaContext& context, std::u16string_view text,
                               std::u16string_view declaredLetters, int32_t& codeLength,
                               int32_t& failurePosition);

// Rewrites "&&" "||" "==" "<=" ">=" "<>" in place as "&" "|" "=" "$" "#" "@".
void NormaliseOperators(std::u16string& text);

// An upper bound of the number of code words the text compiles to.
int32_t EstimateCodeLength(std::u16string_view text);

// True when the whole of text is a number of the formula language; value gets it.
bool ParseFormulaNumber(std::u16string_view text, double& value);

} // namespace VORT::Formula
