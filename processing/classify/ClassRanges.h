// The cell rules of classify: the ordered index of the caller's value ranges, the look-up of a
// value's range (with the four-decimal tolerance at range minima), the checks of the ranges and
// labels, and the block rule that turns values into class values or class numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "processing/run/ProcessingTypes.h"

namespace Classify
{

enum ClassifyMode : int32_t
{
    Numeric = 0,    // cells take the class value of their range
    Classified = 1, // cells take their class number; the output carries a class table
};

namespace Result
{
constexpr uint32_t IndexOutOfRange = 40001;
constexpr uint32_t NoClasses = 40002;
constexpr uint32_t ModeUnsuited = 40003;
constexpr uint32_t MinimumAboveMaximum = 40006;
constexpr uint32_t EmptyLabel = 40007;
constexpr uint32_t AboveGridLimit = 40008;
constexpr uint32_t DuplicateSource = 40009;
constexpr uint32_t RangesOverlap = 40016;
constexpr uint32_t BandWithoutValues = 40023;
} // namespace Result

// The label arrays of the caller's records.
constexpr size_t kLabelLength = 256;

// The largest class value and class count a ".GRC" grid holds.
constexpr uint32_t kGridClassLimit = 65535;

// A label of a caller's record: its characters up to the terminator, never more than
// `capacity` of them (a label that fills its array has no terminator).
std::u16string ReadLabel(const char16_t* text, size_t capacity);
// The text without the white space at both ends.
std::u16string Trimmed(const std::u16string& text);

// The four-decimal truncation of a value, in single precision.
float TruncateFourDecimals(float v);

// The ranges ordered by their minimum; of ranges sharing a minimum, the first in the caller's
// array is kept.
class CRangeIndex
{
public:
    CRangeIndex(const ClassifyRange* ranges, uint32_t count);

    static constexpr int64_t kOther = -1;   // the other class
    static constexpr int64_t kOutside = -2; // no class (the caller has no other class)

    // The index of the value's range in the caller's array: a value belongs to a range when it
    // lies in [minimum, maximum), or when its four-decimal truncation equals that of the minimum
    // of the nearest range below it (of the first range when it lies below every range) or of
    // the range with the highest minimum. Otherwise kOther, or kOutside when there is no other
    // class.
    int64_t Find(float x, bool noOtherClass) const;
    // The same for a cell a float does not hold (a 32- or 64-bit integer, a double), compared with
    // the bounds exactly (a float would move it onto a neighbouring bound: 1.00000001 onto 1).
    // A cell the float holds follows the float rule, tolerance and all. An integer cell beyond
    // 2^24 belongs to a range only when it lies in [minimum, maximum); a real cell lying in no
    // range that way still has the tolerance of its nearest float.
    template <class Cell> int64_t FindExact(Cell x, bool noOtherClass) const;

private:
    std::vector<float> minima_, maxima_, truncated_;
    std::vector<uint32_t> index_;
};

// 0, or the first failing code of the ranges' own checks in array order: a minimum above its
// maximum (40006), a range overlapping an earlier one (40016; touching ranges do not overlap).
uint32_t CheckRanges(const ClassifyRange* ranges, uint32_t count);
// Range i against ranges j, j-1, ... 0: 0, 40001 for indexes out of order or range, 40006, 40016.
uint32_t CheckRangeOverlap(const ClassifyRange* ranges, uint32_t count, uint32_t j, uint32_t i);

// What each class turns a cell into: the range's class value (numeric output) or its class
// number (classified output), and the same for the other class.
struct CCellRule
{
    const CRangeIndex* index = nullptr;
    std::vector<float> classOut; // per range of the caller's array
    float otherOut = 0;
    bool noOtherClass = false;
};

// Classifies valid cells in place; a cell outside every range without an other class loses its
// value. Cells without a value stay as they are.
void ClassifyCells(const CCellRule& rule, float* values, uint8_t* validity, size_t count);
// Classifies the valid cells of a block of 64-bit integers or doubles into `out` (class values or
// numbers) by FindExact, every cell of `out` and `outValidity` set.
template <class Cell>
void ClassifyExactCells(const CCellRule& rule, const Cell* values, const uint8_t* validity, size_t count,
                        float* out, uint8_t* outValidity);

} // namespace Classify
