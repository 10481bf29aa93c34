/*
 * Reads and writes a raster grid kept as text: a title, a version, key=value lines, the
 * "<fielddata>" marker, then lines of cell values. On the reading side a line reader over a
 * descriptor or a memory block feeds ReadHeader, which stops right behind the marker;
 * ValidateHeader checks the header against the input size, and ParseCellLine turns a cell line
 * into band values and valid flags. On the writing side FormatHeader builds the whole header, and
 * the Append functions add numbers to a caller's string. Numbers go through from_chars and
 * to_chars, so the process locale has no effect on them. The one shared state is the replaceable
 * clock, guarded by a mutex.
 */
#include "processing/asciigrid/AsciiGridFormat.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "processing/run/ProcessingTypes.h"

#include "vort/system/StringUtils.h"

namespace AsciiGrid
{

// ---- lines -----------------------------------------------------------------------------------

CLineReader::CLineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine)
{
    // One byte more than the limit leaves room for a line of exactly maxLine_ bytes and its line
    // feed. Larger limits start at 4 MiB and grow in Fill, for a 16 MiB limit through 8 and 16 MiB
    // to 16 MiB plus 1.
    buffer_.resize(std::min<size_t>(maxLine_ + 1, 1u << 22));
}

CLineReader::CLineReader(std::string_view memory, size_t maxLine)
    : memory_(memory), memorySize_(memory.size()), maxLine_(maxLine)
{
    // Nothing is ever read in this form: Next serves lines straight from the caller's memory,
    // which must outlive the reader and the views it hands out.
    eof_ = true;
}

// Makes room and does one successful read. False means either the end of the input (eof_) or a
// failure (failed_), so Next looks at the flags and not at the answer. Moving or resizing the
// buffer invalidates views handed out earlier.
bool CLineReader::Fill()
{
    // Keep the partial line at the front and read more behind it.
    if (begin_ > 0)
    {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        bufferOffset_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size())
    {
        // The buffer has reached maxLine_ + 1 bytes and holds no line feed, so the line is over
        // the limit.
        if (buffer_.size() > maxLine_)
        {
            tooLong_ = failed_ = true;
            return false;
        }
        buffer_.resize(std::min(buffer_.size() * 2, maxLine_ + 1));
    }
    for (;;)
    {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        // A signal cut the call short before any byte came; the read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            failed_ = true;
            return false;
        }
        if (n == 0)
            eof_ = true;
        end_ += static_cast<size_t>(n);
        return n > 0;
    }
}

// Gives the next line without its line feed and one carriage return before it. The view stays
// valid only until the next call when reading from a descriptor. A failure is final: every later
// call answers false, and the caller tells it from a normal end through Failed. A line feed at the
// very end of the input adds no empty line, so "a\n" is one line and "a\n\n" is two.
bool CLineReader::Next(std::string_view& line)
{
    if (failed_)
        return false;
    if (fd_ < 0)
    {
        if (memory_.empty())
            return false;
        const size_t lf = memory_.find('\n');
        std::string_view l = memory_.substr(0, lf);
        memory_ = lf == std::string_view::npos ? std::string_view() : memory_.substr(lf + 1);
        // The length is taken before the carriage return is removed, here and in the descriptor
        // branch, so that byte counts towards the limit.
        if (l.size() > maxLine_)
        {
            tooLong_ = failed_ = true;
            return false;
        }
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        line = l;
        return true;
    }
    size_t searched = begin_;
    for (;;)
    {
        const void* lf = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
        if (lf)
        {
            const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data());
            std::string_view l(buffer_.data() + begin_, at - begin_);
            begin_ = at + 1;
            if (l.size() > maxLine_)
            {
                tooLong_ = failed_ = true;
                return false;
            }
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            line = l;
            return true;
        }
        if (eof_)
        {
            // The rest without a line feed is the last line. It needs no length check: Fill reads
            // only while the buffer has a free byte, so at most maxLine_ bytes can be waiting
            // here.
            if (begin_ == end_)
                return false;
            std::string_view l(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            line = l;
            return true;
        }
        // These bytes are known to hold no line feed. Fill may move them to the front, so the
        // search goes on behind them relative to the new begin_, and a long line is not scanned
        // again after each read.
        const size_t pending = end_ - begin_;
        Fill();
        if (failed_)
            return false;
        searched = begin_ + pending;
    }
}

// ---- numbers -----------------------------------------------------------------------------------

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimLeft(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view Trim(std::string_view s)
{
    s = TrimLeft(s);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The longest number at the start of the text (blanks before it skipped, a '+' accepted, as the
// C runtime reads them); false when it starts with no number.
template <class T> bool LeadingNumber(std::string_view s, T& out)
{
    s = TrimLeft(s);
    // from_chars takes no '+', so it is removed here; the test of the next character keeps "+-5"
    // from being read as -5.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc();
}

// C runtime integer conversion: 0 when the text is not a number.
int32_t AToI(std::string_view s)
{
    int64_t v = 0;
    if (!LeadingNumber(s, v))
        return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

std::u16string WideOf(std::string_view bytes)
{
    // UTF-8 as the writers produce it; a text in another encoding keeps its bytes as Latin-1
    // characters rather than being cut.
    std::u16string w = VORT::StringUtils::Utf8ToWide(bytes);
    if (VORT::StringUtils::WideToUtf8(w).size() == bytes.size())
        return w;
    return std::u16string(bytes.begin(), bytes.end());
}

// Changes ASCII letters only, so the bytes of UTF-8 text stay as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The value of a keyword line: the text after its last "=", the whole line without one.
std::string_view ValueOf(std::string_view line)
{
    const size_t eq = line.rfind('=');
    return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

// Splits a field line into an unused first piece, name, type, band count and then a name and a
// type per band. "0,Elev,3,1,Z,7" gives six pieces, and (6 - 4) / 2 = 1 band is the most it may
// claim. The field is added to the header only when the whole line is good.
uint32_t ReadFieldLine(std::string_view value, AsciiGridHeader& header)
{
    std::vector<std::string_view> pieces;
    SplitText(value, ',', pieces);
    if (pieces.size() < 4)
    {
        header.problem = u"A field line holds fewer than four values.";
        return Codes::BadGrid;
    }
    AsciiGridField field;
    field.name = WideOf(pieces[1]);
    field.fieldType = AToI(pieces[2]);
    uint64_t bands = 0;
    if (!LeadingNumber(pieces[3], bands))
    {
        header.problem = u"The band count of a field line is not a number.";
        return Codes::BadNumber;
    }
    // Every band needs its two pieces on this line, which also bounds the band list.
    if (bands == 0 || bands > (pieces.size() - 4) / 2)
    {
        header.problem = bands == 0 ? u"A field line has no band."
                                    : u"A field line gives more bands than it names with their types.";
        return Codes::BadGrid;
    }
    field.bandCount = static_cast<uint32_t>(bands);
    for (uint64_t b = 0; b < bands; ++b)
        field.bands.push_back(AsciiGridBand{WideOf(pieces[4 + 2 * b]), AToI(pieces[5 + 2 * b])});
    header.fields.push_back(std::move(field));
    return 0;
}
} // namespace

// Consumes lines up to and including "<fielddata>", leaving the reader at the first cell line. The
// title must be the first line that is no '#' comment and the version the second; after them the
// keys may come in any order, unknown ones are passed over, a repeated key overwrites the earlier
// value and each field line adds a field. Blank lines count as lines, so one before the title
// makes the input no grid.
uint32_t ReadHeader(CLineReader& reader, AsciiGridHeader& header)
{
    std::string_view line;
    int counted = 0;
    while (reader.Next(line))
    {
        if (!line.empty() && line[0] == '#')
            continue;
        const std::string lower = Lower(line);
        if (StartsWith(lower, "<fielddata>"))
            return counted >= 2 ? 0 : Codes::NotAGrid;
        ++counted;
        if (counted == 1)
        {
            if (!StartsWith(lower, "tessary pro raster"))
                return Codes::NotAGrid;
            continue;
        }
        if (counted == 2)
        {
            if (!StartsWith(lower, "version"))
                return Codes::NotAGrid;
            // A version that is no number reads as 0, as the C runtime reads it.
            if (!LeadingNumber(ValueOf(line), header.version))
                header.version = 0;
            // The fallback 0 fails here as well, so an unreadable version ends as VersionTooLow
            // and not as BadNumber.
            if (!(header.version >= 1))
                return Codes::VersionTooLow;
            continue;
        }
        // Blanks are dropped anywhere in the key, so "Cell Size X = 30" is read as "cellsizex".
        std::string key;
        const size_t eq = lower.find('=');
        for (char c : std::string_view(lower).substr(0, eq))
            if (!IsBlank(c))
                key.push_back(c);
        const std::string_view value = ValueOf(line);
        bool ok = true;
        if (key == "projection")
            header.projection = WideOf(value);
        else if (key == "ncols")
            ok = LeadingNumber(value, header.columns);
        else if (key == "nrows")
            ok = LeadingNumber(value, header.rows);
        else if (key == "cellsizex")
            ok = LeadingNumber(value, header.cellSizeX);
        else if (key == "cellsizey")
            ok = LeadingNumber(value, header.cellSizeY);
        else if (key == "cellsize")
            ok = LeadingNumber(value, header.cellSize);
        else if (key == "originx")
            ok = LeadingNumber(value, header.originX);
        else if (key == "originy")
            ok = LeadingNumber(value, header.originY);
        else if (key == "nullvalue")
        {
            ok = LeadingNumber(value, header.nullValue);
            // The text is kept beside the number because cells are compared with both, see
            // ParseCellValue.
            header.nullToken = std::string(Trim(value));
        }
        else if (key == "gridorigintopleft" || key == "xycoordinates" || key == "celloriginedge")
        {
            int64_t v = 0;
            ok = LeadingNumber(value, v);
            (key == "gridorigintopleft" ? header.gridOriginTopLeft
             : key == "xycoordinates"   ? header.xyCoordinates
                                        : header.cellOriginEdge) = v != 0;
        }
        else if (key == "nfields")
        {
            int64_t v = 0;
            ok = LeadingNumber(value, v);
            header.fieldCountKey = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
        else if (key == "delimiter")
            header.delimiter = value.empty() ? ' ' : value[0];
        else if (key == "field")
        {
            // ReadFieldLine has already set the problem text, so its code goes straight out and
            // does not pass the general number message below.
            if (const uint32_t r = ReadFieldLine(value, header))
                return r;
        }
        if (!ok)
        {
            header.problem = u"The value of \"" + WideOf(key) + u"\" is not a number.";
            return Codes::BadNumber;
        }
    }
    // Next answers false for the end of the input and for a failure alike; only here are the two
    // told apart.
    if (reader.Failed())
    {
        header.problem =
            reader.TooLong() ? u"A header line is longer than 16 MiB." : u"The file cannot be read.";
        return Codes::BadGrid;
    }
    // No data section: a file that ends in its header is no grid (or a file cut short).
    header.problem = u"The file ends before its \"<fielddata>\" line.";
    return counted >= 2 ? Codes::BadGrid : Codes::NotAGrid;
}

// Expects a header filled by ReadHeader and the input's size in bytes. Besides checking, it may
// fill the two cell sizes from the single one. The order matters: the cell count is bounded first,
// which keeps the later product of columns and rows from overflowing.
uint32_t ValidateHeader(AsciiGridHeader& h, uint64_t inputBytes)
{
    const auto sizes = [&]
    {
        return u" (ncols " + WideOf(std::to_string(h.columns)) + u", nrows " +
               WideOf(std::to_string(h.rows)) + u")";
    };
    if (h.columns < 2 || h.rows < 2)
    {
        h.problem = u"The grid needs at least 2 columns and 2 rows" + sizes() + u".";
        return Codes::BadGrid;
    }
    // Every cell line takes at least two bytes (a value and its line end): a header that claims
    // more cells than the file could hold is damaged, and is refused before anything is sized
    // from it.
    constexpr uint64_t kMaxSide = uint64_t(1) << 40;
    const auto tooLarge = [&]
    {
        h.problem = u"The header gives more cells than the file could hold" + sizes() + u".";
        return Codes::BadGrid;
    };
    // Dividing avoids the overflow a product could have, and rows is at least 2 by now. With 1000
    // bytes there can be 500 cells: 30 rows allow 500 / 30 = 16 columns, and 17 are refused.
    if (h.columns > kMaxSide || h.rows > kMaxSide || h.columns > (inputBytes / 2) / h.rows)
        return tooLarge();
    if (h.fields.empty())
        return Codes::NotContinuous;
    // ReadFieldLine accepts no field without a band, so with at least one field this sum is above
    // zero, which the division below relies on.
    uint64_t bands = 0;
    for (const AsciiGridField& f : h.fields)
    {
        // One field of another type refuses the whole grid, not just that field.
        if (f.fieldType != 3)
            return Codes::NotContinuous;
        bands += f.bandCount;
    }
    // Each band value of a cell line takes two bytes at least as well.
    if (bands > kMaxSide || h.columns * h.rows > (inputBytes / 2) / bands)
        return tooLarge();
    const auto finitePositive = [](double v) { return v > 0 && std::isfinite(v); };
    if (!(finitePositive(h.cellSizeX) && finitePositive(h.cellSizeY)))
    {
        // The single cell size steps in only when neither axis has a positive one. A header with
        // 30 for x and 0 for y is refused, as is a NaN on either axis, because NaN is not <= 0.
        if (h.cellSizeX <= 0 && h.cellSizeY <= 0 && finitePositive(h.cellSize))
            h.cellSizeX = h.cellSizeY = h.cellSize;
        else
            return Codes::BadCellSize;
    }
    if (!std::isfinite(h.originX) || !std::isfinite(h.originY))
    {
        h.problem = u"The origin is not a finite number.";
        return Codes::BadGrid;
    }
    return 0;
}

// Empty pieces are dropped, so a run of blanks counts as one delimiter and a trailing delimiter
// adds nothing: "1  2 " split at blanks gives "1" and "2". The pieces are views into the text and
// live only as long as it does; clearing the caller's vector keeps its memory for the next line.
void SplitText(std::string_view text, char delimiter, std::vector<std::string_view>& pieces)
{
    pieces.clear();
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t at = text.find(delimiter, start);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
}

namespace
{
// The whole text (blanks around it aside) as a double: false for anything else. from_chars
// refuses a value past the largest double and one that underflows to zero (a subnormal is kept:
// it is the nearest value the type holds), and reads no hexadecimal.
bool WholeNumber(std::string_view text, double& value)
{
    text = Trim(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}
} // namespace

// The value means something only when the answer is Value: a match with the null text returns
// before it is set, and unreadable text such as "12abc" can leave the 12 behind.
CellText ParseCellValue(std::string_view piece, double nullValue, double& value, std::string_view nullToken)
{
    piece = Trim(piece);
    // Comparing the text finds a null written as "nan", which the number test below cannot, as NaN
    // equals nothing. That test in turn finds "-9999.0" when the header says "-9999".
    if (!nullToken.empty() && piece == nullToken)
        return CellText::Null;
    if (!WholeNumber(piece, value))
        return CellText::Unreadable;
    return value == nullValue ? CellText::Null : CellText::Value;
}

// Reads "(real,imaginary)". Inside the brackets neither part is compared with the null value, so
// only a bare null text makes a cell null, and a bare number that is not null is unreadable. Both
// parts are 0 for a null cell.
CellText ParseComplexCellValue(std::string_view piece, double nullValue, double& real, double& imaginary,
                               std::string_view nullToken)
{
    piece = Trim(piece);
    real = imaginary = 0;
    if (piece.size() < 2 || piece.front() != '(' || piece.back() != ')')
    {
        // The exports write a cell without value as the null text alone.
        double v = 0;
        const CellText t = ParseCellValue(piece, nullValue, v, nullToken);
        return t == CellText::Null ? t : CellText::Unreadable;
    }
    piece = piece.substr(1, piece.size() - 2);
    const size_t comma = piece.find(',');
    if (comma == std::string_view::npos || !WholeNumber(piece.substr(0, comma), real) ||
        !WholeNumber(piece.substr(comma + 1), imaginary))
        return CellText::Unreadable;
    return CellText::Value;
}

// Tries the integer form first because it keeps all 64 bits: 9007199254740993 would become
// 9007199254740992 as a double. "5.0" stops that attempt at the point and goes on to the real
// form. The value may have been changed even when the answer is false.
template <class Integer> bool ParseWideInteger(std::string_view text, Integer& value)
{
    text = Trim(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size())
        return true;
    // A whole number written as a real ("5.0", "1e3") is taken while a double holds it exactly.
    double real = 0;
    const auto d = std::from_chars(text.data(), text.data() + text.size(), real);
    // The bound refuses infinity, which equals its own floor; NaN already fails the comparison
    // with its floor.
    if (d.ec != std::errc() || d.ptr != text.data() + text.size() || real != std::floor(real) ||
        !(std::fabs(real) < WideIntegers::kExactBound) || (std::is_unsigned_v<Integer> && real < 0))
        return false;
    value = static_cast<Integer>(real);
    return true;
}
// The body lives in this source file, so other files can link only against these two integer
// types.
template bool ParseWideInteger<int64_t>(std::string_view, int64_t&);
template bool ParseWideInteger<uint64_t>(std::string_view, uint64_t&);

// Fills values and valid, each with room for bandCount entries, from one cell line. A null cell is
// a success with valid 0. False means too few pieces or an unreadable one, and only the second
// fills unreadable, so the caller can tell them apart. After false the entries of later bands are
// untouched, and surplus pieces at the end of a line are ignored.
bool ParseCellLine(std::string_view line, char delimiter, bool xyCoordinates, uint32_t bandCount,
                   double nullValue, double* values, uint8_t* valid, std::vector<std::string_view>& scratch,
                   std::string_view nullToken, UnreadableCell* unreadable, std::string_view* texts,
                   const ComplexBands& complexBands)
{
    if (unreadable)
        *unreadable = UnreadableCell{};
    // Without a flags array every band is real, and the imaginary array is not touched.
    const auto isComplex = [&](uint32_t b) { return complexBands.flags && complexBands.flags[b]; };
    const auto read = [&](std::string_view piece, uint32_t b)
    {
        if (texts)
            texts[b] = Trim(piece);
        const CellText t = isComplex(b) ? ParseComplexCellValue(piece, nullValue, values[b],
                                                                complexBands.imaginary[b], nullToken)
                                        : ParseCellValue(piece, nullValue, values[b], nullToken);
        valid[b] = t == CellText::Value ? 1 : 0;
        if (t != CellText::Unreadable)
            return true;
        if (unreadable)
            *unreadable = UnreadableCell{static_cast<int32_t>(b), Trim(piece)};
        return false;
    };
    // With coordinates on the line the first two pieces are x and y; they are skipped and not
    // checked.
    const size_t first = xyCoordinates ? 2 : 0;
    if (bandCount == 1 && !xyCoordinates && !isComplex(0))
    {
        // The common case without a split: one value on the line.
        std::string_view piece = line;
        if (delimiter != ' ' && delimiter != '\t')
        {
            SplitText(line, delimiter, scratch);
            if (scratch.empty())
                return false;
            piece = scratch[0];
        }
        else
        {
            // Trimming first keeps a leading blank from being taken for the end of the value: "
            // 12.5 7" gives "12.5".
            piece = Trim(piece);
            const size_t d = piece.find(delimiter);
            if (d != std::string_view::npos)
                piece = piece.substr(0, d);
            if (piece.empty())
                return false;
        }
        return read(piece, 0);
    }
    SplitText(line, delimiter, scratch);
    if (scratch.size() < first + bandCount)
        return false;
    size_t next = first;
    for (uint32_t b = 0; b < bandCount; ++b)
    {
        // The count check above sees pieces, not pairs, and a cut pair uses up several. "(1,2),"
        // at commas gives two pieces, enough for two complex bands by count, but the first band
        // takes both and the second finds none.
        if (next >= scratch.size())
            return false;
        std::string_view piece = scratch[next++];
        // A pair the delimiter cut (at its comma, or at blanks around its parts) reaches to the
        // piece that closes its bracket; without one, the piece alone is read (and refused).
        if (isComplex(b) && Trim(piece).substr(0, 1) == "(" && piece.find(')') == std::string_view::npos)
            for (size_t q = next; q < scratch.size(); ++q)
                if (scratch[q].find(')') != std::string_view::npos)
                {
                    // The pieces are views into the same line, so a view from the start of the
                    // first to the end of the last brings back the text between them, delimiters
                    // included: "(1" and "2)" become "(1,2)" again.
                    piece =
                        std::string_view(piece.data(), static_cast<size_t>(scratch[q].data() +
                                                                           scratch[q].size() - piece.data()));
                    next = q + 1;
                    break;
                }
        if (!read(piece, b))
            return false;
    }
    return true;
}

// ---- writing ---------------------------------------------------------------------------------

namespace
{
std::mutex g_clockMutex;
Clock g_clock;
} // namespace

// An empty clock brings back the system time.
void SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

// The replacement clock runs while the mutex is held, so it must not call Now or SetClock itself,
// or it would block forever.
std::tm Now()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_clock)
            return g_clock();
    }
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Up to 15 significant digits without trailing zeros: 30.0 gives "30" and 1/3 gives
// "0.333333333333333". A double that needs 16 or 17 digits does not read back bit for bit.
std::string FormatG15(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

void AppendFixed(std::string& out, double v, int decimals)
{
    // Room for the sign, the 309 digits the largest double has before its point, the point and 89
    // decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc())
        out.append(buf, r.ptr);
    else
        out += FormatG15(v); // beyond 1e380 in fixed notation: not reachable for doubles
}

void AppendCellReal(std::string& out, double v, int decimals)
{
    // The string may already hold earlier cells, so the search for a nonzero digit and the cut
    // below start here.
    const size_t at = out.size();
    AppendFixed(out, v, decimals);
    // A value that is not zero but whose decimals are all zero would read back as 0: it is
    // written with as many digits after the point in exponent notation instead.
    if (v == 0 || !std::isfinite(v) || out.find_first_of("123456789", at) != std::string::npos)
        return;
    // With three decimals 0.00001 came out as "0.000" and is replaced by "1.000e-05", while 0.0006
    // had rounded to "0.001" and never gets here.
    out.resize(at);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
    out.append(buf, r.ptr);
}

void AppendInteger(std::string& out, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendUnsigned(std::string& out, uint64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string DelimiterText(char16_t delimiter)
{
    return VORT::StringUtils::WideToUtf8(std::u16string_view(&delimiter, 1));
}

namespace
{
std::string Two(int v)
{
    std::string s;
    if (v >= 0 && v < 10)
        s.push_back('0');
    AppendInteger(s, v);
    return s;
}

// Writes no blanks around '=': ReadHeader takes the first character behind it as the delimiter, so
// a blank there would be read in place of the real one.
void Line(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append("\r\n");
}
} // namespace

namespace
{
// A text on one header line: a line end or other control character in it would end the line
// (and the header with it), and is written as '?'.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

std::string LineText(std::u16string_view text)
{
    return OneLine(VORT::StringUtils::WideToUtf8(text));
}
} // namespace

// Builds everything from the '#' comment to the "<fielddata>" line in the order ReadHeader needs:
// title, then version, then keys. Version 1 writes every field with its source index; any other
// version writes at most the first field, with index 0.
std::string FormatHeader(const HeaderValues& v)
{
    // The input's name as the file system has it, also where it is not UTF-8.
    std::string name;
    VORT::StringUtils::WideToFileName(v.inputPath, name);
    std::string out = "#" + OneLine(name) + " ";
    const std::tm& t = v.time;
    // Version 1 gives padded day-month-year, as in "05-03-2024 07:08:09"; the others give the same
    // moment unpadded as "2024-3-5-7:8:9". tm_mon counts from 0 and tm_year from 1900, hence the
    // additions.
    if (v.version == 1)
        out += Two(t.tm_mday) + "-" + Two(t.tm_mon + 1) + "-" + std::to_string(t.tm_year + 1900) + " " +
               Two(t.tm_hour) + ":" + Two(t.tm_min) + ":" + Two(t.tm_sec);
    else
        out += std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" +
               std::to_string(t.tm_mday) + "-" + std::to_string(t.tm_hour) + ":" + std::to_string(t.tm_min) +
               ":" + std::to_string(t.tm_sec);
    out += "\r\ntessary pro raster\r\n";
    out += v.version == 1 ? "version = 1.0\r\n" : "version = 2.0\r\n";
    Line(out, "projection", LineText(v.projection));
    Line(out, "ncols", std::to_string(v.columns));
    Line(out, "nrows", std::to_string(v.rows));
    Line(out, "cellsizex", FormatG15(v.cellSizeX));
    Line(out, "cellsizey", FormatG15(v.cellSizeY));
    Line(out, "originx", FormatG15(v.originX));
    Line(out, "originy", FormatG15(v.originY));
    Line(out, "celloriginedge", v.cellOriginEdge ? "1" : "0");
    Line(out, "gridorigintopleft", v.gridOriginTopLeft ? "1" : "0");
    Line(out, "xycoordinates", v.xyCoordinates ? "1" : "0");
    Line(out, "nullvalue", v.nullText);
    // Does not go through LineText, which would turn a tab delimiter into '?'.
    Line(out, "delimiter", DelimiterText(v.delimiter));
    // The same count feeds the nfields line and the loop, so the two always agree.
    const size_t fieldLines = v.version == 1 ? v.fields.size() : std::min<size_t>(v.fields.size(), 1);
    Line(out, "nfields", std::to_string(fieldLines));
    for (size_t i = 0; i < fieldLines; ++i)
    {
        const AsciiGridField& f = v.fields[i];
        std::string text = std::to_string(v.version == 1 ? f.sourceIndex : 0) + "," + LineText(f.name) + "," +
                           std::to_string(f.fieldType) + "," + std::to_string(f.bands.size()) + ",";
        for (size_t b = 0; b < f.bands.size(); ++b)
        {
            text += LineText(f.bands[b].name) + "," + std::to_string(f.bands[b].dataType);
            // Versions other than 1 end the band list with a comma as well. ReadFieldLine is not
            // disturbed by it, since SplitText drops the empty piece behind it.
            if (v.version != 1 || b + 1 < f.bands.size())
                text += ",";
        }
        Line(out, "field", text);
    }
    out += "<fielddata>\r\n";
    return out;
}

} // namespace AsciiGrid
