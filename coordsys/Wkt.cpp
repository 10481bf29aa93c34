// Recursive-descent reader of WKT version 1 over a normalised copy of the text, writer and
// equivalence test. The reader refuses what does not fit the record's fixed fields.
#include "coordsys/Wkt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{

// Lower case is left out because Parse has already upper-cased everything outside quotes. The same
// holds for the exponent letter in IsNumberChar.
bool IsKeywordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E';
}

// atof of a run of number characters, independent of the process locale: the longest
// prefix that forms a decimal number, 0 when none does.
double ToDouble(std::string_view run)
{
    // from_chars does not accept a leading plus sign, while atof does.
    if (!run.empty() && run.front() == '+')
        run.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(run.data(), run.data() + run.size(), value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone on overflow; atof gives infinity or zero.
        const bool negative = !run.empty() && run.front() == '-';
        // The sign of the exponent tells underflow from overflow: "1E-400" gives 0, "-1E400" gives
        // minus infinity. Number then accepts the first and refuses the second.
        const auto e = run.find('E');
        const bool tiny = e != std::string_view::npos && e + 1 < run.size() && run[e + 1] == '-';
        value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    return value;
}

// A cursor over the normalised text, shared by all the Read functions. Its reading methods move
// the cursor only on success, so a failed attempt leaves it where it was. The text is held by
// reference and must outlive the reader and any keyword view taken from it.
class Reader
{
public:
    explicit Reader(const std::string& text) : s_(text) {}

    std::size_t Position() const { return pos_; }

    // Keyword at the cursor (without consuming it), empty when there is none.
    std::string_view PeekKeyword() const
    {
        std::size_t end = pos_;
        while (end < s_.size() && IsKeywordChar(s_[end]))
            ++end;
        // A word counts as a keyword only with its opening bracket directly behind it, which keeps
        // bare values from being taken for elements.
        if (end == pos_ || end >= s_.size() || s_[end] != '[')
            return {};
        return std::string_view(s_).substr(pos_, end - pos_);
    }

    bool Open(std::string_view keyword)
    {
        if (PeekKeyword() != keyword)
            return false;
        // The extra one skips the bracket that PeekKeyword has already seen: "PRIMEM[" moves the
        // cursor by 7.
        pos_ += keyword.size() + 1;
        return true;
    }

    bool Char(char c)
    {
        if (pos_ >= s_.size() || s_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    bool At(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    // Comma followed by the given keyword; consumes nothing when it does not follow.
    bool CommaThen(std::string_view keyword)
    {
        if (!At(','))
            return false;
        // PeekKeyword looks only at the cursor, so the comma is stepped over first and given back
        // if another keyword follows. On success the comma stays consumed and the keyword is left
        // for the caller's Open.
        ++pos_;
        if (PeekKeyword() == keyword)
            return true;
        --pos_;
        return false;
    }

    // Takes a quoted name or a bare run up to the next comma or closing bracket. The cursor ends
    // behind the closing quote or on the delimiter, so callers read the delimiter themselves in
    // both cases.
    bool Name(char (&field)[kWktNameLength])
    {
        std::size_t start = pos_;
        std::size_t end = pos_;
        std::size_t next = pos_;
        if (At('"'))
        {
            // With the opening quote of "METER" at position 10, start is 11, end is 16 and next is
            // 17.
            start = pos_ + 1;
            end = s_.find('"', start);
            if (end == std::string::npos)
                return false;
            next = end + 1;
        }
        else
        {
            end = s_.find_first_of(",]", start);
            // An unquoted name with a quote in it could not be written back as a quoted name.
            if (end == std::string::npos ||
                std::string_view(s_).substr(start, end - start).find('"') != std::string::npos)
                return false;
            next = end;
        }
        // Equal length is refused too, because the field needs room for the terminating NUL. Long
        // names are rejected, not cut, so two different names cannot become equal.
        if (end - start >= kWktNameLength)
            return false;
        std::memcpy(field, s_.data() + start, end - start);
        field[end - start] = '\0';
        pos_ = next;
        return true;
    }

    bool Number(double& value)
    {
        std::size_t end = pos_;
        while (end < s_.size() && IsNumberChar(s_[end]))
            ++end;
        const std::size_t length = end - pos_;
        // The run must stop at a comma or closing bracket, so "12M" is refused instead of being
        // read as 12.
        if (length == 0 || length > kWktMaxNumberLength || end >= s_.size() ||
            (s_[end] != ',' && s_[end] != ']'))
            return false;
        value = ToDouble(std::string_view(s_).substr(pos_, length));
        // An overflowing number would be written back as text no reader accepts.
        if (!std::isfinite(value))
            return false;
        pos_ = end;
        return true;
    }

    // Directions are bare words, such as NORTH, without quotes. What follows the word is not
    // checked here; ReadAxis demands the closing bracket.
    bool Direction(char (&field)[kWktNameLength])
    {
        std::size_t end = pos_;
        while (end < s_.size() && ((s_[end] >= 'A' && s_[end] <= 'Z') || s_[end] == '_'))
            ++end;
        const std::size_t length = end - pos_;
        if (length == 0 || length >= kWktNameLength)
            return false;
        std::memcpy(field, s_.data() + pos_, length);
        field[length] = '\0';
        pos_ = end;
        return true;
    }

private:
    const std::string& s_;
    std::size_t pos_ = 0;
};

// The record is reset first, so a repeated element leaves nothing of the earlier one. The code
// goes through Name and stays text, which lets both "4326" in quotes and a bare 4326 pass.
bool ReadAuthority(Reader& r, WktAuthority& a)
{
    a = WktAuthority{};
    return r.Open("AUTHORITY") && r.Name(a.name) && r.Char(',') && r.Name(a.code) && r.Char(']');
}

// Reads ", AUTHORITY[...]" when it follows; true also when it does not.
bool OptionalAuthority(Reader& r, WktAuthority& a)
{
    if (!r.CommaThen("AUTHORITY"))
        return true;
    return ReadAuthority(r, a);
}

// The && chain runs left to right and stops at the first mismatch, so its order is the grammar:
// name, axis, inverse flattening, optional authority, closing bracket. The readers of prime
// meridians, units and axes follow the same pattern.
bool ReadSpheroid(Reader& r, WktSpheroid& sp)
{
    sp = WktSpheroid{};
    return r.Open("SPHEROID") && r.Name(sp.name) && r.Char(',') && r.Number(sp.semiMajorAxis) &&
           r.Char(',') && r.Number(sp.inverseFlattening) && OptionalAuthority(r, sp.authority) && r.Char(']');
}

// Exactly seven numbers are required; a three-number list fails at the fourth comma-and-number
// step. The flag is set only once all seven are in place.
bool ReadTowgs84(Reader& r, WktDatum& d)
{
    if (!r.Open("TOWGS84"))
        return false;
    for (int i = 0; i < 7; ++i)
        if ((i > 0 && !r.Char(',')) || !r.Number(d.towgs84[i]))
            return false;
    d.hasTowgs84 = true;
    return r.Char(']');
}

bool ReadDatum(Reader& r, WktDatum& d)
{
    d = WktDatum{};
    if (!r.Open("DATUM") || !r.Name(d.name) || !r.Char(',') || !ReadSpheroid(r, d.spheroid))
        return false;
    // After the spheroid, TOWGS84 and AUTHORITY may come in either order. The comma is consumed
    // before the keyword is looked at, so a comma directly before the closing bracket gives an
    // empty keyword and fails.
    while (r.Char(','))
    {
        const std::string_view k = r.PeekKeyword();
        if (k == "TOWGS84")
        {
            if (!ReadTowgs84(r, d))
                return false;
        }
        else if (k == "AUTHORITY")
        {
            if (!ReadAuthority(r, d.authority))
                return false;
        }
        else
            return false;
    }
    return r.Char(']');
}

bool ReadPrimeMeridian(Reader& r, WktPrimeMeridian& pm)
{
    pm = WktPrimeMeridian{};
    return r.Open("PRIMEM") && r.Name(pm.name) && r.Char(',') && r.Number(pm.longitude) &&
           OptionalAuthority(r, pm.authority) && r.Char(']');
}

bool ReadUnit(Reader& r, WktUnit& u)
{
    u = WktUnit{};
    return r.Open("UNIT") && r.Name(u.name) && r.Char(',') && r.Number(u.factor) &&
           OptionalAuthority(r, u.authority) && r.Char(']');
}

bool ReadAxis(Reader& r, WktAxis& a)
{
    a = WktAxis{};
    return r.Open("AXIS") && r.Name(a.name) && r.Char(',') && r.Direction(a.direction) && r.Char(']');
}

// Datum, prime meridian and angular unit are mandatory and in this order; axes and authority may
// follow in any order.
bool ReadGeogcs(Reader& r, WktGeogCS& g)
{
    g = WktGeogCS{};
    if (!r.Open("GEOGCS") || !r.Name(g.name) || !r.Char(',') || !ReadDatum(r, g.datum) || !r.Char(',') ||
        !ReadPrimeMeridian(r, g.primeMeridian) || !r.Char(',') || !ReadUnit(r, g.angularUnit))
        return false;
    while (r.Char(','))
    {
        const std::string_view k = r.PeekKeyword();
        if (k == "AXIS")
        {
            // Geographic axes are accepted only as a neighbouring pair, whereas ReadProjcs takes
            // its axes one at a time.
            if (!ReadAxis(r, g.firstAxis) || !r.Char(',') || !ReadAxis(r, g.secondAxis))
                return false;
        }
        else if (k == "AUTHORITY")
        {
            if (!ReadAuthority(r, g.authority))
                return false;
        }
        else
            return false;
    }
    return r.Char(']');
}

// The name, geographic system and projection must come first, in that order. Parameters, unit,
// axes and authority may then be mixed freely, and none of them is required.
bool ReadProjcs(Reader& r, WktCoordSys& cs)
{
    // The linear unit and the parameter slots beyond the count are left as the caller set them.
    cs.name[0] = '\0';
    cs.parameterCount = 0;
    cs.firstAxis = WktAxis{};
    cs.secondAxis = WktAxis{};
    cs.authority = WktAuthority{};
    cs.projection = WktProjection{};
    if (!r.Open("PROJCS") || !r.Name(cs.name) || !r.Char(',') || !ReadGeogcs(r, cs.geogcs) || !r.Char(',') ||
        !r.Open("PROJECTION") || !r.Name(cs.projection.name) ||
        !OptionalAuthority(r, cs.projection.authority) || !r.Char(']'))
        return false;
    int axes = 0;
    while (r.Char(','))
    {
        const std::string_view k = r.PeekKeyword();
        if (k == "PARAMETER")
        {
            if (cs.parameterCount >= kWktMaxParameters)
                return false; // more parameters than the record holds
            WktParameter& p = cs.parameters[cs.parameterCount];
            // The slot may hold values from an earlier parse of the same record, so it is cleared
            // before use. The count rises only after the closing bracket, so a half-read parameter
            // is not counted.
            p = WktParameter{};
            if (!r.Open("PARAMETER") || !r.Name(p.name) || !r.Char(',') || !r.Number(p.value) || !r.Char(']'))
                return false;
            ++cs.parameterCount;
        }
        else if (k == "UNIT")
        {
            if (!ReadUnit(r, cs.linearUnit))
                return false;
        }
        else if (k == "AXIS")
        {
            if (!ReadAxis(r, axes == 0 ? cs.firstAxis : cs.secondAxis))
                return false;
            ++axes;
        }
        else if (k == "AUTHORITY")
        {
            if (!ReadAuthority(r, cs.authority))
                return false;
        }
        else
            return false;
    }
    return r.Char(']');
}

// Writes up to 16 significant digits without trailing zeros and independent of the locale:
// 6378137.0 becomes "6378137". Small or large values get a lower-case exponent such as "1e-05",
// which Parse upper-cases before Number sees it. A value read back may differ in its last binary
// digits, far inside the tolerance of Close.
void AppendNumber(std::string& text, double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
    text.append(buffer, result.ptr);
}

// Nothing is escaped, so the name must not contain a double quote. Name keeps this rule for every
// text it stores.
void AppendQuoted(std::string& text, const char* name)
{
    text += '"';
    text += name;
    text += '"';
}

// An empty name means that there is no authority. The leading comma is written here, so callers
// must not add one, and an absent authority leaves no stray comma.
void WriteAuthority(std::string& text, const WktAuthority& a)
{
    if (a.name[0] == '\0')
        return;
    text += ",AUTHORITY[";
    AppendQuoted(text, a.name);
    text += ',';
    AppendQuoted(text, a.code);
    text += ']';
}

// Serves PRIMEM, UNIT and PARAMETER. Parameters pass a null authority because the reader accepts
// none inside them.
void WriteNamedNumber(std::string& text, const char* keyword, const char* name, double value,
                      const WktAuthority* authority)
{
    text += keyword;
    text += '[';
    AppendQuoted(text, name);
    text += ',';
    AppendNumber(text, value);
    if (authority)
        WriteAuthority(text, *authority);
    text += ']';
}

// The first axis decides for both: if its name is set, the second is written as well, giving the
// pair that ReadGeogcs demands.
void WriteAxes(std::string& text, const WktAxis& first, const WktAxis& second)
{
    if (first.name[0] == '\0')
        return;
    for (const WktAxis* a : {&first, &second})
    {
        text += ",AXIS[";
        AppendQuoted(text, a->name);
        text += ',';
        text += a->direction;
        text += ']';
    }
}

// Parse keeps the case of quoted names, so they are compared case-blind here, for ASCII letters
// only. Different lengths end the loop at the shorter text's NUL, which differs from the other
// character.
bool EqualNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// The tolerance is relative to the larger value. Inverse flattenings 298.257223563 and
// 298.257222101 differ by about 1.5e-6, below the allowed 3e-5, and count as equal. Zero is close
// only to zero, and a NaN is close to nothing.
bool Close(double a, double b)
{
    return std::fabs(a - b) <= 1e-7 * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

// Expects text already normalised as Parse does it. The result is the number of characters read,
// or 0 on failure; what follows the outermost closing bracket is not examined. A GEOGCS text fills
// only the geographic part, so the projection fields keep what the record held before.
int ParseWkt(WktCoordSys& record, const std::string& normalisedText)
{
    Reader r(normalisedText);
    const std::string_view k = r.PeekKeyword();
    bool ok = false;
    if (k == "GEOGCS")
        ok = ReadGeogcs(r, record.geogcs);
    else if (k == "PROJCS")
        ok = ReadProjcs(r, record);
    return ok ? static_cast<int>(std::min<std::size_t>(r.Position(), 0x7fffffff)) : 0;
}

// Copies the text with blanks outside quotes dropped and letters there upper-cased, then reads the
// copy: Unit [ "US ft", 0.3 ] becomes UNIT["US ft",0.3]. A positive result counts characters of
// that copy, not of the caller's text. After a failure in the reader the record may be partly
// filled.
int WktCoordSys::Parse(const char* text, std::size_t length)
{
    if (!text)
        return 0;
    std::string normalised;
    try
    {
        // The copy is never longer than the input, so this one reservation covers the appends
        // below, and a length that cannot be allocated ends as a plain 0.
        normalised.reserve(length + 1);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    bool quoted = false;
    long balance = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        // Quoted text is copied unchanged, and brackets in it do not touch the balance, so a name
        // may contain them.
        if (quoted)
        {
            normalised += c;
            if (c == '"')
                quoted = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '"')
            quoted = true;
        else if (c == '[')
            ++balance;
        else if (c == ']')
            --balance;
        normalised += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Only the totals are compared here, before the record is touched; the order of the brackets
    // is left to the reader.
    if (balance != 0)
        return 0;
    return ParseWkt(*this, normalised);
}

// Compares what defines the system: projection and datum names, parameters, unit factors, prime
// meridian and spheroid numbers. The names of the systems, units and spheroids, the axes and the
// authorities are not considered.
bool WktCoordSys::IsEquivalent(const WktCoordSys& other, bool compareTowgs84) const
{
    if (!EqualNoCase(projection.name, other.projection.name))
        return false;
    if (!Close(linearUnit.factor, other.linearUnit.factor))
        return false;
    if (parameterCount != other.parameterCount)
        return false;
    // The clamp keeps the indexes inside the arrays. A count outside the range is then reported as
    // not equivalent once the loop is done.
    const int count = std::clamp<int>(parameterCount, 0, kWktMaxParameters);
    // Each parameter of the other system answers at most one of ours: with repeated names a
    // parameter matched twice would hide one that has no counterpart.
    bool taken[kWktMaxParameters] = {};
    // Parameters match in any order. If ours are A=1, A=1 and the other's are A=1, A=2, the first
    // takes slot 0 and the second finds no free match, so the result is false.
    for (int i = 0; i < count; ++i)
    {
        int j = 0;
        while (j < count && (taken[j] || !EqualNoCase(parameters[i].name, other.parameters[j].name) ||
                             !Close(parameters[i].value, other.parameters[j].value)))
            ++j;
        if (j == count)
            return false;
        taken[j] = true;
    }
    if (count != parameterCount)
        return false;
    const WktGeogCS& g = geogcs;
    const WktGeogCS& h = other.geogcs;
    if (!Close(g.angularUnit.factor, h.angularUnit.factor) ||
        !Close(g.primeMeridian.longitude, h.primeMeridian.longitude) ||
        !EqualNoCase(g.datum.name, h.datum.name) ||
        !Close(g.datum.spheroid.semiMajorAxis, h.datum.spheroid.semiMajorAxis) ||
        !Close(g.datum.spheroid.inverseFlattening, h.datum.spheroid.inverseFlattening))
        return false;
    if (!compareTowgs84)
        return true;
    static constexpr double kZeros[7] = {};
    // A missing TOWGS84 stands for seven zeros, so a system without one equals a system that lists
    // only zeros.
    const double* a = g.datum.hasTowgs84 ? g.datum.towgs84 : kZeros;
    const double* b = h.datum.hasTowgs84 ? h.datum.towgs84 : kZeros;
    if (g.datum.hasTowgs84 && h.datum.hasTowgs84)
    {
        for (int i = 0; i < 7; ++i)
            if (!Close(a[i], b[i]))
                return false;
        return true;
    }
    // Reached when at least one side has no TOWGS84; any nonzero value on the other side then
    // makes the systems differ.
    for (int i = 0; i < 7; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Appends to the text without clearing it, which lets WriteWktProjcs nest the result. The elements
// come in the order ReadGeogcs requires.
bool WriteWktGeogcs(std::string& text, const WktGeogCS& g)
{
    text += "GEOGCS[";
    AppendQuoted(text, g.name);
    text += ",DATUM[";
    AppendQuoted(text, g.datum.name);
    text += ',';
    const WktSpheroid& sp = g.datum.spheroid;
    text += "SPHEROID[";
    AppendQuoted(text, sp.name);
    text += ',';
    AppendNumber(text, sp.semiMajorAxis);
    text += ',';
    AppendNumber(text, sp.inverseFlattening);
    WriteAuthority(text, sp.authority);
    text += ']';
    // Written only when it was present, so reading the text again keeps absent apart from all
    // zeros.
    if (g.datum.hasTowgs84)
    {
        text += ",TOWGS84[";
        for (int i = 0; i < 7; ++i)
        {
            if (i > 0)
                text += ',';
            AppendNumber(text, g.datum.towgs84[i]);
        }
        text += ']';
    }
    WriteAuthority(text, g.datum.authority);
    // The bracket closes DATUM, which stayed open for the optional TOWGS84 and authority.
    text += "],";
    WriteNamedNumber(text, "PRIMEM", g.primeMeridian.name, g.primeMeridian.longitude,
                     &g.primeMeridian.authority);
    text += ',';
    WriteNamedNumber(text, "UNIT", g.angularUnit.name, g.angularUnit.factor, &g.angularUnit.authority);
    WriteAxes(text, g.firstAxis, g.secondAxis);
    WriteAuthority(text, g.authority);
    text += ']';
    return true;
}

bool WriteWktProjcs(std::string& text, const WktCoordSys& cs)
{
    text += "PROJCS[";
    AppendQuoted(text, cs.name);
    text += ',';
    WriteWktGeogcs(text, cs.geogcs);
    text += ",PROJECTION[";
    AppendQuoted(text, cs.projection.name);
    WriteAuthority(text, cs.projection.authority);
    text += ']';
    // The same clamp as in IsEquivalent, so a count out of range cannot read past the parameter
    // array.
    const int count = std::clamp<int>(cs.parameterCount, 0, kWktMaxParameters);
    for (int i = 0; i < count; ++i)
    {
        text += ',';
        WriteNamedNumber(text, "PARAMETER", cs.parameters[i].name, cs.parameters[i].value, nullptr);
    }
    text += ',';
    // The linear unit is written even if the parsed text had none; it then shows what the record
    // held before the parse.
    WriteNamedNumber(text, "UNIT", cs.linearUnit.name, cs.linearUnit.factor, &cs.linearUnit.authority);
    WriteAxes(text, cs.firstAxis, cs.secondAxis);
    WriteAuthority(text, cs.authority);
    text += ']';
    return true;
}
