// Cell lines of an export, formatted on all cores by the block loop and written in file order.
// The loop reads strips of whole rows (one block per block row, as wide as the window); every
// block is formatted into its own text, and the texts of a strip go to the file in row order
// (north first when the grid is written from the top) before the next strip is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processing/run/BlockLoop.h"
#include "processing/asciigrid/AsciiGridFormat.h"
#include "processing/asciigrid/AsciiGridOutput.h"

namespace AsciiGrid
{

// How a band's values are written.
enum class ValueKind
{
    Real,           // fixed notation with the chosen decimals
    Signed,         // decimal integer
    Unsigned,       // decimal integer
    Char8,          // the byte as one character
    Char16,         // the 16-bit unit as one character (UTF-8)
    ComplexInteger, // "(real,imaginary)" as decimal integers
    ComplexReal,    // "(real,imaginary)" in fixed notation
    None,           // a type the format has no text for
};
ValueKind KindOf(int32_t dataType);
// The type the band is read in for its kind (64-bit integers keep their own type).
uint32_t ReadTypeOf(ValueKind kind, int32_t dataType);

// A band whose transform is not the identity: its text holds what the cells mean (cell x scale +
// offset, the offset moving a complex cell's real part), which its stored type may not hold (an
// Int16 DEM in centimetres gives metres with decimals). `band` then takes the transform and names
// a real type (pairs of reals for complex cells), so that the field line tells a reader, and an
// import keeps, those values. False, `band` as it was, for a band without one.
bool TakeBandTransform(const BandInfo& info, AsciiGridBand& band);
// Sets `in` to read the band's cells (in the type its kind reads, see WriteCellRows) with the
// band's transform; the kind they are written as.
ValueKind ReadBand(BlockLoop::CInput& in, const AsciiGridBand& band);

struct CRowJob
{
    std::shared_ptr<IRasterOps> api;
    VORT::User::CProcessTracker* tracker = nullptr;
    std::vector<BlockLoop::CInput> inputs; // one per written band, in band order
    std::vector<ValueKind> kinds;          // one per input
    // The window in the loop's cells (the cells of the first field at the level).
    int64_t firstColumn = 0, columns = 0, firstRow = 0, rows = 0;
    bool topDown = false;
    // Lines: x = xBase + column x cellSizeX and y = yBase + row x cellSizeY (absolute loop cells).
    bool xyCoordinates = false;
    double xBase = 0, yBase = 0, cellSizeX = 0, cellSizeY = 0;
    int precision = 16;
    std::string nullText, delimiter;
    // When one band of a kind without text is the only band, its rows have no lines.
    // After every strip: rows written so far; false stops the run (20003).
    std::function<bool(uint64_t rowsDone)> progress;
};

// Formats and writes every cell line of the window; failures are thrown (20003 on a stop, the
// host's code of a failed read, 20107 of a failed write).
void WriteCellRows(const CRowJob& job, CTextOutputFile& out);

} // namespace AsciiGrid
