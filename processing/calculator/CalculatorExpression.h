#pragma once

#include "vort/system/OperationStatus.h"

#include <cstdint>
#include <string>
#include <vector>

// Translation of raster calculator expressions into formula text. An expression names input
// rasters by alias (dem, ms[2]), uses keywords (if then else endif, and, or, null, pi), whole-
// raster statistics (Rmean(dem)), grid values (GetCellSizeX()), value tests (ANY(lu, 1, 4..7)),
// named constants and the functions of the formula language. Every per-cell raster reference
// becomes a formula parameter "%name%" or "%name_bandN%" and is recorded in the reference lists;
// statistics, grid values and constants become numbers, written with full precision.

// Translates one expression. Inputs are taken by value; formula is replaced, the reference lists
// are appended to (entry k of the five lists is one reference: name as written without band,
// input index, band (-1 none, -2 invalid), made by a statistic, index after its token).
// errorPosition is set to 0, and to a character index by the failures that name one.
// Result {true, 0}, or {false, code}: 30080 misused square brackets, 30081 a statistic of a
// multi-band input without a band, 20010 a statistic of a band the input lacks, 30006 a malformed
// grid value or ANY, or an unknown word with no "(" after it.
VORT::OperationStatus TranslateCalculatorExpression(
    uint32_t inputCount, std::u16string expression, std::vector<std::u16string> aliases,
    std::vector<int32_t> inputFieldIndices, std::vector<std::vector<int32_t>> inputFieldBandCounts,
    std::vector<std::vector<double>> bandMinimum, std::vector<std::vector<double>> bandMaximum,
    std::vector<std::vector<double>> bandMean, std::vector<std::vector<double>> bandVariance,
    std::vector<std::vector<double>> bandStdDev, double gridOriginX, double gridOriginY, double gridCellSizeX,
    double gridCellSizeY, int64_t gridColumns, int64_t gridRows, char16_t decimalSeparator,
    char16_t argumentSeparator, std::vector<std::u16string> constantNames, std::vector<double> constantValues,
    std::u16string& formula, std::vector<bool>& refIsStatistic, std::vector<std::u16string>& refNames,
    std::vector<uint32_t>& refInputs, std::vector<int32_t>& refBands, std::vector<int32_t>& refPositions,
    int32_t& errorPosition);

// True when token is not empty, holds at most one "e"/"E" and one decimalSeparator, and no
// other ASCII letter, "#" or character above 127.
bool IsCalculatorNumber(const std::u16string& token, char16_t decimalSeparator);

// A character that may start or continue a token of a calculator expression.
bool IsCalculatorWordChar(char16_t c);

// Index of the ")" that closes the level open at start, scanning from start; -1 when none.
int32_t FindClosingParenthesis(const std::u16string& text, size_t start);

// The reference lists of one expression.
struct CalculatorReferenceLists
{
    std::vector<bool>& isStatistic;
    std::vector<std::u16string>& names;
    std::vector<uint32_t>& inputs;
    std::vector<int32_t>& bands;
    std::vector<int32_t>& positions;
};

// Resolves a token as a per-cell raster reference (alias or alias[band], alias compared
// ignoring case) and records it unless the same reference is already recorded. False when the
// token names no input or its band text holds the argument separator.
bool ResolveRasterReference(const std::u16string& token, char16_t argumentSeparator, std::u16string& name,
                            int32_t& band, const std::vector<std::u16string>& aliases,
                            const std::vector<int32_t>& inputFieldIndices,
                            const std::vector<std::vector<int32_t>>& inputFieldBandCounts,
                            CalculatorReferenceLists& references, int32_t position);

// A number as formula text: the shortest text that reads back to the same double, in brackets
// when negative; NaN and infinities as the divisions that give them ("(0/0)", "(1/0)", "(-1/0)").
std::u16string FormatCalculatorNumber(double value);
