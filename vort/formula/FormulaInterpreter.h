#pragma once

#include "vort/formula/FormulaTypes.h"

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

// Equality with a relative tolerance of 2^-52 (absolute against an exact zero).
bool FormulaTolerantEqual(double left, double right);

} // namespace VORT::Formula
