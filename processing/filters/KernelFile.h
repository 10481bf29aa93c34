// Filter kernel files: a small text format with a name, a description, the kernel's size, a scale
// factor and the rows of weights between "Array {" and "}":
//
//   Name = "Sharpen"
//   Description = "3 x 3 sharpening"
//   Rows = 3
//   Columns = 3
//   Scalefactor = 1.0
//   Array {
//     0 -1 0
//     -1 5 -1
//     0 -1 0
//   }
//
// A row may be written on one line or spread over several, and several rows may share a line; a
// line in the array whose first non-blank character is '#' is a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FilterKernelRow
{
    uint32_t count = 0; // the Columns value in force when the row was started
    std::vector<float> values;
};

struct FilterKernel
{
    char name[80] = {};
    char description[256] = {};
    int32_t rows = 0;
    int32_t columns = 0;
    float scaleFactor = 0;
    std::vector<FilterKernelRow> rowValues; // rows entries once Rows is read; count 0 = not read yet
};

// The largest side a kernel file may give; anything larger is taken for a damaged file.
inline constexpr int32_t kMaxKernelFileSide = 4095;

// Reads the file into a new record (*kernel, to be freed with FreeFilterKernel, also on failure).
// True only when the whole file was read and every row of the kernel is complete: a data line
// that carries a row past Columns values into only part of the next row, or past the last row, a
// Name or Description line without its two quotes, a Rows
// or Columns line without '=' or with a size below 1 or above kMaxKernelFileSide, a second Rows
// line, a change of Columns after the first row began, or fewer complete rows than Rows make the
// file unreadable. When `why` is given, a file that is not read whole leaves there what is wrong,
// in words: that the file does not exist or cannot be opened, or the line (counted from 1) and
// the key or value that stop the reading.
bool ReadFilterKernelFile(const char* path, FilterKernel** kernel, std::string* why = nullptr);
void FreeFilterKernel(FilterKernel* kernel);

// The weights of a record that was read whole: rows x columns doubles in row order.
std::vector<double> KernelWeights(const FilterKernel& kernel);
