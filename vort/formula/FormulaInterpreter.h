#pragma once

#include "vort/formula/FormulaTypes.h"

#include <cstddef>

// The interpreter of compiled formulas: the per-cell loop of the raster calculator and the
// evaluator the compiler folds constant subexpressions with.
namespace VORT::Formula
{

// Runs the code on a value stack of FormulaStackSize values and returns its one result.
// nullMode true: a null operand makes a result null; false: null operands are left out where
// the operator allows. On failure stores one of the fixed messages in context.message and
// returns 0.0 (for code that leaves other than one value, the bottom value of the stack).
// Code that would overflow the stack or pop an empty one fails with "I3: corrupted buffer".
double ExecuteCode(FormulaContext& context, bool nullMode, const CodedFunction& codedFunction);

// Evaluates the code for count cells at once, with exactly the results ExecuteCode gives cell by
// cell. letterColumns[k] holds the values of letter k for every cell, or is null when the letter
// keeps context.letterValues[k] for all of them. Code that calls getx, gety, getcol or getrow
// depends on a per-cell context and is not run (false, no message); so is code that is not
// well formed (false, "I3: corrupted buffer" or "empty coded function"). Calls of rand draw
// operator by operator over the block, so a formula with several rand calls hands the numbers
// to the cells in another order than cell-by-cell evaluation does.
bool ExecuteCodeBlock(FormulaContext& context, bool nullMode, const CodedFunction& codedFunction,
                      const double* const letterColumns[26], size_t count, double* out);

// Equality with a relative tolerance of 2^-52 (absolute against an exact zero).
bool FormulaTolerantEqual(double left, double right);

// Whether well-formed code only copies, chooses and compares values: parameters, constants, unary
// minus, the comparisons, "&" and "|", and the built-ins cond, isnull, not, min and max. Its result
// is one of its values or a truth, never a value computed from them, so it may be evaluated on
// values wider than a double (ExecuteCodeExactly).
bool CopiesAndComparesOnly(const CodedFunction& codedFunction);

// Runs code that CopiesAndComparesOnly accepts (other code gives 0) on values in extended
// precision, whose 64-bit mantissa holds every 64-bit integer and every double: the rules of
// ExecuteCode, the null value FormulaNullValue, but two integers are equal only when they are the
// same number (ExecuteCode's tolerance of 2^-52 joins neighbouring integers beyond 2^52); other
// values compare for equality as ExecuteCode compares them. letterValues: one value per letter.
long double ExecuteCodeExactly(const CodedFunction& codedFunction, const long double* letterValues,
                               bool nullMode);

} // namespace VORT::Formula
