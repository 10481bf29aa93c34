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

} // namespace VORT::Formula
