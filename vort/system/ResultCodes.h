/*
 * Gives the numeric outcomes of operations one set of named 32-bit constants. They are defined
 * inside the VORT namespace and then brought into the global one by the using-declarations at the
 * end. That second list names the constants but not the ResultCode type, which keeps its qualifier
 * there. A constant added above needs its own using-declaration before global code can spell it
 * unqualified. The constants are inline constexpr, so the header can be included in many source
 * files and the values can serve as case labels.
 */
#pragma once

#include <cstdint>

// Result codes returned by every product operation and task run. 0 is success; the failure
// numbers share one space with the host raster library's own codes, which pass through unchanged.
// The text of every code comes from the host utility layer (RasterGetMsg).
namespace VORT
{
using ResultCode = uint32_t;

// Zero is the one value that means success, so a caller can test a result against 0 without
// knowing the failure numbers.
inline constexpr ResultCode RESULT_SUCCESS = 0;

// The values rise within each group and leave gaps. Two names given the same number would compile
// here, but callers could no longer tell the two outcomes apart.
inline constexpr ResultCode RESULT_UNEXPECTED_ERROR = 20000;
inline constexpr ResultCode RESULT_INVALID_ARGUMENT = 20001;
inline constexpr ResultCode RESULT_NULL_ARGUMENT = 20002;
// Non-zero like the failures, so a plain test against success also takes a cancelled run for a
// failure; code that treats the two differently has to compare with this value first.
inline constexpr ResultCode RESULT_CANCELLED = 20003;
inline constexpr ResultCode RESULT_INVALID_FIELD_INDEX = 20009;
inline constexpr ResultCode RESULT_INVALID_BAND_INDEX = 20010;
inline constexpr ResultCode RESULT_FIELD_INFO_FAILED = 20028;
inline constexpr ResultCode RESULT_RESAMPLER_FAILED = 20049;
inline constexpr ResultCode RESULT_INVALID_CELL_SIZE = 20050;
inline constexpr ResultCode RESULT_CLASS_TABLE_WRITE_FAILED = 20051;
inline constexpr ResultCode RESULT_INPUT_COORDSYS_UNUSABLE = 20053;
inline constexpr ResultCode RESULT_TABLE_ENGINE_FAILED = 20101;
inline constexpr ResultCode RESULT_CANNOT_CREATE_FILE = 20107;
inline constexpr ResultCode RESULT_CLASS_TABLE_READ_FAILED = 20108;
inline constexpr ResultCode RESULT_FILE_NOT_FOUND = 20117;
inline constexpr ResultCode RESULT_BLOCK_WRITE_FAILED = 20120;
inline constexpr ResultCode RESULT_TABLE_OPEN_FAILED = 20121;
inline constexpr ResultCode RESULT_OUTPUT_EXISTS = 20124;
inline constexpr ResultCode RESULT_SAME_INPUT_OUTPUT = 20128;
inline constexpr ResultCode RESULT_DRIVER_BANDS_UNSUPPORTED = 20129;
inline constexpr ResultCode RESULT_BLOCK_ACCESS_FAILED = 20200;
inline constexpr ResultCode RESULT_OUT_OF_MEMORY = 20300;

// The second group starts at 30001 and also fits a signed 32-bit field such as the code in
// OperationStatus.
inline constexpr ResultCode RESULT_TRANSFORM_FAILED = 30001;
inline constexpr ResultCode RESULT_EMPTY_WINDOW = 30002;
inline constexpr ResultCode RESULT_EXPRESSION_INVALID = 30006;
inline constexpr ResultCode RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED = 30037;
inline constexpr ResultCode RESULT_FIELD_NOT_CONTINUOUS = 30038;
inline constexpr ResultCode RESULT_BAND_REFERENCE_CONFLICT = 30072;
inline constexpr ResultCode RESULT_IMAGE_BANDS_UNSUPPORTED = 30073;
inline constexpr ResultCode RESULT_TOO_MANY_EXPRESSIONS = 30074;
inline constexpr ResultCode RESULT_EXPRESSION_BAND_COUNT = 30078;
inline constexpr ResultCode RESULT_CLASSIFIED_BANDS_UNSUPPORTED = 30079;

// These values are above 32767, so a signed 16-bit variable cannot hold them; keep results in 32
// bits when storing or passing them on.
inline constexpr ResultCode RESULT_NO_STATISTIC_SELECTED = 40005;
inline constexpr ResultCode RESULT_TABLE_NOT_WRITTEN = 40010;
inline constexpr ResultCode RESULT_NO_COORDSYS = 40012;
inline constexpr ResultCode RESULT_UNIT_NOT_LINEAR = 40015;
} // namespace VORT

// The names are also reachable unqualified, as operation code spells them.
using VORT::RESULT_BAND_REFERENCE_CONFLICT;
using VORT::RESULT_BLOCK_ACCESS_FAILED;
using VORT::RESULT_BLOCK_WRITE_FAILED;
using VORT::RESULT_CANCELLED;
using VORT::RESULT_CANNOT_CREATE_FILE;
using VORT::RESULT_CLASS_TABLE_READ_FAILED;
using VORT::RESULT_CLASS_TABLE_WRITE_FAILED;
using VORT::RESULT_CLASSIFIED_BANDS_UNSUPPORTED;
using VORT::RESULT_DRIVER_BANDS_UNSUPPORTED;
using VORT::RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED;
using VORT::RESULT_EMPTY_WINDOW;
using VORT::RESULT_EXPRESSION_BAND_COUNT;
using VORT::RESULT_EXPRESSION_INVALID;
using VORT::RESULT_FIELD_INFO_FAILED;
using VORT::RESULT_FIELD_NOT_CONTINUOUS;
using VORT::RESULT_FILE_NOT_FOUND;
using VORT::RESULT_IMAGE_BANDS_UNSUPPORTED;
using VORT::RESULT_INPUT_COORDSYS_UNUSABLE;
using VORT::RESULT_INVALID_ARGUMENT;
using VORT::RESULT_INVALID_BAND_INDEX;
using VORT::RESULT_INVALID_CELL_SIZE;
using VORT::RESULT_INVALID_FIELD_INDEX;
using VORT::RESULT_NO_COORDSYS;
using VORT::RESULT_NO_STATISTIC_SELECTED;
using VORT::RESULT_NULL_ARGUMENT;
using VORT::RESULT_OUT_OF_MEMORY;
using VORT::RESULT_OUTPUT_EXISTS;
using VORT::RESULT_RESAMPLER_FAILED;
using VORT::RESULT_SAME_INPUT_OUTPUT;
using VORT::RESULT_SUCCESS;
using VORT::RESULT_TABLE_ENGINE_FAILED;
using VORT::RESULT_TABLE_NOT_WRITTEN;
using VORT::RESULT_TABLE_OPEN_FAILED;
using VORT::RESULT_TOO_MANY_EXPRESSIONS;
using VORT::RESULT_TRANSFORM_FAILED;
using VORT::RESULT_UNEXPECTED_ERROR;
using VORT::RESULT_UNIT_NOT_LINEAR;
