// The ASCII grid text format: a header of keyword lines, one "field" line per field with its
// bands, and one line per cell after a "<fielddata>" line for each field. Version 1.0 may hold
// several fields, version 2.0 holds one. The writers end every line with CR LF; the reader takes
// LF or CR LF. Numbers are written with std::to_chars and read with std::from_chars, so the
// process locale never changes a file; wide texts are UTF-8 in the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace AsciiGrid
{

struct AsciiGridBand
{
    std::u16string name;
    int32_t dataType = 0; // KXRASDataType
    // Exports: the band's transform, where its text holds cell x scale + offset (see
    // TakeBandTransform); dataType then names the real type those values are written in.
    double scale = 1, offset = 0;
};

// One field line (and, for the exports, where its cells sit in the raster).
struct AsciiGridField
{
    std::u16string name;
    int32_t fieldType = 3; // RasterFieldType
    uint32_t bandCount = 0;
    double originX = 0, originY = 0;         // exports only
    int64_t columnOffset = 0, rowOffset = 0; // exports only; 0 when read from a file
    int64_t sourceIndex = 0;                 // the field's index in the source raster (exports)
    std::vector<AsciiGridBand> bands;
};

// What the header of a file gives; the defaults are those of a file that does not say.
struct AsciiGridHeader
{
    double version = 0;
    uint64_t columns = 0, rows = 0;
    double cellSizeX = 0, cellSizeY = 0, cellSize = 0;
    double originX = 0, originY = 0;
    double nullValue = -9999.0;
    std::string nullToken; // the null value's text as the header gives it, blanks around it aside
    bool gridOriginTopLeft = false, xyCoordinates = false, cellOriginEdge = false;
    std::u16string projection;
    char delimiter = ' ';
    int32_t fieldCountKey = 0;
    std::vector<AsciiGridField> fields;
    // What made ReadHeader or ValidateHeader refuse the file, for the error message.
    std::u16string problem;
};

// Result codes of the reader.
namespace Codes
{
constexpr uint32_t NotAGrid = 30047;      // no signature or no version line
constexpr uint32_t BadDelimiter = 20123;  // a delimiter a number could hold, or one that breaks lines
constexpr uint32_t VersionTooLow = 30048; // version below 1
constexpr uint32_t BadGrid = 30049;       // sizes, a malformed field or cell line, a line too long
constexpr uint32_t BadNumber = 20000;     // a keyword value that is not a number
constexpr uint32_t NotContinuous = 30038; // a field that is not continuous, or none
constexpr uint32_t BadCellSize = 20050;
// An export whose null value is the value of a valid cell: the file would read that cell back
// without a value.
constexpr uint32_t NullValueHeldByCell = 30091;
} // namespace Codes

// Lines of a file (or of a text in memory), read through one buffer. A line is handed out
// without its LF and without a CR before it. A line longer than `maxLine` bytes is an error, so
// a file without line ends never makes the reader grow without bound.
class CLineReader
{
public:
    static constexpr size_t kDefaultMaxLine = 16u << 20;
    explicit CLineReader(int fd, size_t maxLine = kDefaultMaxLine);
    explicit CLineReader(std::string_view memory, size_t maxLine = kDefaultMaxLine);
    // False at the end of the input (or after an error: see Failed).
    bool Next(std::string_view& line);
    bool Failed() const { return failed_; }
    bool TooLong() const { return tooLong_; }
    // The offset in the input (the file from where the reader started) of the next line: the
    // start of the line Next hands out next, the end of the one it handed out last.
    uint64_t Offset() const { return fd_ < 0 ? memorySize_ - memory_.size() : bufferOffset_ + begin_; }

private:
    bool Fill();
    int fd_ = -1;
    std::string_view memory_;
    size_t memorySize_ = 0;
    size_t maxLine_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t bufferOffset_ = 0; // the input offset of buffer_[0]
    bool eof_ = false, failed_ = false, tooLong_ = false;
};

// Reads the title and keyword lines up to and including the first "<fielddata>" line. 0, or
// 30047, 30048, 20000, 30049 (a field line too short for its bands, a line too long).
uint32_t ReadHeader(CLineReader& reader, AsciiGridHeader& header);
// The checks of a header before a raster is made from it: 30049 (fewer than 2 columns or rows,
// or more cells than `inputBytes` could hold), 30038 (a field not continuous, or none), 20050
// (cell sizes; a lone "cellsize" gives both). `inputBytes` is the size of the whole file.
uint32_t ValidateHeader(AsciiGridHeader& header, uint64_t inputBytes);

// The text cut at every delimiter, empty pieces dropped.
void SplitText(std::string_view text, char delimiter, std::vector<std::string_view>& pieces);

// What a cell's text holds: a value, no value (the null value, as a number or as the header's own
// text of it) or a text that is no number a double holds (junk after the digits, a comma for a
// point, hexadecimal, or a value that overflows or underflows to zero).
enum class CellText
{
    Value,
    Null,
    Unreadable
};
CellText ParseCellValue(std::string_view piece, double nullValue, double& value,
                        std::string_view nullToken = {});
// A complex cell's text as the exports write it, "(real,imaginary)" (blanks allowed around each
// part), both parts wholly numbers a double holds; the null value's text has no value. Anything
// else (a missing bracket, one part, three, junk) is unreadable: one number would lose a part.
CellText ParseComplexCellValue(std::string_view piece, double nullValue, double& real, double& imaginary,
                               std::string_view nullToken = {});

// The band of a cell line whose text is unreadable, and that text (a view into the line).
struct UnreadableCell
{
    int32_t band = -1;
    std::string_view text;
};

// The bands of a cell line whose cells are complex pairs (flags, band count entries), and where
// their imaginary parts go (their real parts go to the values).
struct ComplexBands
{
    const uint8_t* flags = nullptr;
    double* imaginary = nullptr;
};

// Parses one cell line into `values`/`valid` (band count entries). False when the line has fewer
// pieces than the coordinates and bands need, or when a band's text is unreadable: then
// `unreadable`, when given, says which (its band stays -1 for a short line). `texts`, when given,
// takes each band's text (views into the line), for the bands whose values a double may not hold.
// A complex band's pair split by the delimiter (a comma, or blanks around its parts) is taken
// whole, up to its closing bracket.
bool ParseCellLine(std::string_view line, char delimiter, bool xyCoordinates, uint32_t bandCount,
                   double nullValue, double* values, uint8_t* valid, std::vector<std::string_view>& scratch,
                   std::string_view nullToken = {}, UnreadableCell* unreadable = nullptr,
                   std::string_view* texts = nullptr, const ComplexBands& complexBands = {});

// A cell's text as a 64-bit integer of the type's sign, exactly: false when it is no whole number
// of the type (past its range, or a real with a fraction), or when it is written as a real (an
// exponent, a point) at or beyond 2^53, where the double it reads as may not be the integer meant.
template <class Integer> bool ParseWideInteger(std::string_view text, Integer& value);

// ---- writing -------------------------------------------------------------------------------

// The local time of the header's comment line. Tests install a fixed clock; the default reads
// the system's local time.
using Clock = std::function<std::tm()>;
void SetClock(Clock clock); // an empty clock restores the default
std::tm Now();

// "%.15g" in the C locale.
std::string FormatG15(double v);
// Fixed notation with `decimals` digits after the point.
void AppendFixed(std::string& out, double v, int decimals);
// A cell's real value with `decimals` digits after the point, in exponent notation where fixed
// decimals would write a value that is not zero as 0 or -0.
void AppendCellReal(std::string& out, double v, int decimals);
void AppendInteger(std::string& out, int64_t v);
void AppendUnsigned(std::string& out, uint64_t v);

struct HeaderValues
{
    int version = 1; // 1 or 2
    std::u16string inputPath;
    std::tm time{};
    std::u16string projection;
    uint64_t columns = 0, rows = 0;
    double cellSizeX = 0, cellSizeY = 0, originX = 0, originY = 0;
    bool cellOriginEdge = false, gridOriginTopLeft = false, xyCoordinates = false;
    std::string nullText;
    char16_t delimiter = u' ';
    std::vector<AsciiGridField> fields; // field lines; version 2 writes the first only
};
// The whole header, ending with the (first) "<fielddata>" line, each line ending with CR LF.
std::string FormatHeader(const HeaderValues& values);

// The delimiter as it goes to the file (UTF-8 of the character).
std::string DelimiterText(char16_t delimiter);

} // namespace AsciiGrid
