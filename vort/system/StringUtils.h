#pragma once

// String, formatting, UTF conversion and number-parsing helpers: the one place that formats,
// parses and converts texts. Narrow strings hold UTF-8, wide strings UTF-16 (char16_t).
//
// Formatting follows the Windows C runtime's printf dialect, because that is the dialect every
// format text of the system is written in:
//   - in a wide format "%s" and "%c" take a wide string / wide character, in a narrow format a
//     narrow one; "%ls", "%ws", "%lc", "%wc" are always wide; "%hs", "%hc" always narrow; "%S"
//     and "%C" are the opposite of the format's own width;
//   - "%I64d", "%I64u", "%I64x" are 64-bit; "%I32d" 32-bit; "%Id", "%zd", "%jd", "%td", "%lld" are
//     64-bit; "%ld" is 32-bit as on Windows; "%hd" 16-bit, "%hhd" 8-bit;
//   - numbers are always written in the "C" locale, whatever the process locale;
//   - "%n" writes nothing (it is never honoured).
// The arguments are typed (the functions are templates), so a wrong argument kind cannot read
// past the argument list: strings of either width are converted to the output's width, an
// integer is cut to the size its directive names (as the C runtime would read it), missing
// arguments read as 0 or "(null)".

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace VORT::StringUtils
{

// ---- typed format arguments -------------------------------------------------------------

struct FormatArg
{
    enum class Type : uint8_t
    {
        None,
        Int,
        UInt,
        Double,
        NarrowStr,
        WideStr,
        Pointer
    };
    Type type = Type::None;
    union
    {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
    size_t len = 0; // string length in units; npos: zero-terminated

    FormatArg() : i(0) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T>) FormatArg(T v)
        : type(Type::Int), i(static_cast<int64_t>(v))
    {
    }
    template <class T>
    requires(std::is_integral_v<T> && !std::is_signed_v<T>) FormatArg(T v)
        : type(Type::UInt), u(static_cast<uint64_t>(v))
    {
    }
    template <class T>
    requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(float v) : type(Type::Double), d(v) {}
    FormatArg(double v) : type(Type::Double), d(v) {}
    FormatArg(long double v) : type(Type::Double), d(static_cast<double>(v)) {}
    FormatArg(const char* s) : type(Type::NarrowStr), p(s), len(std::string::npos) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const char16_t* s) : type(Type::WideStr), p(s), len(std::u16string::npos) {}
    FormatArg(char16_t* s) : FormatArg(static_cast<const char16_t*>(s)) {}
    FormatArg(const std::string& s) : type(Type::NarrowStr), p(s.data()), len(s.size()) {}
    FormatArg(std::string_view s) : type(Type::NarrowStr), p(s.data()), len(s.size()) {}
    FormatArg(const std::u16string& s) : type(Type::WideStr), p(s.data()), len(s.size()) {}
    FormatArg(std::u16string_view s) : type(Type::WideStr), p(s.data()), len(s.size()) {}
    FormatArg(std::nullptr_t) : type(Type::Pointer), p(nullptr) {}
    FormatArg(const void* v) : type(Type::Pointer), p(v) {}
};

using FormatArgs = std::span<const FormatArg>;

// The formatters behind the templates (count of units written; -1 never happens for a
// present format, since every directive has a defined output).
int AssignFormatArgs(std::string& s, const char* format, FormatArgs args);
int AssignFormatWArgs(std::u16string& s, const char16_t* format, FormatArgs args);

template <class... A> int AssignFormat(std::string& s, const char* format, const A&... a)
{
    const FormatArg args[] = {FormatArg(a)..., FormatArg()};
    return AssignFormatArgs(s, format, FormatArgs(args, sizeof...(A)));
}
template <class... A> std::string Format(const char* format, const A&... a)
{
    std::string s;
    AssignFormat(s, format, a...);
    return s;
}
template <class... A> std::string Format(const std::string& format, const A&... a)
{
    return Format(format.c_str(), a...);
}
template <class... A> int AssignFormatW(std::u16string& s, const char16_t* format, const A&... a)
{
    const FormatArg args[] = {FormatArg(a)..., FormatArg()};
    return AssignFormatWArgs(s, format, FormatArgs(args, sizeof...(A)));
}
template <class... A> int AssignFormatW(std::u16string& s, const std::u16string& format, const A&... a)
{
    return AssignFormatW(s, format.c_str(), a...);
}
template <class... A> std::u16string FormatW(const char16_t* format, const A&... a)
{
    std::u16string s;
    AssignFormatW(s, format, a...);
    return s;
}
template <class... A> std::u16string FormatW(const std::u16string& format, const A&... a)
{
    return FormatW(format.c_str(), a...);
}

std::string DoubleToString(double x); // "%.15g"
// "%.15g" when those digits read back as the same double, else "%.17g", which always does.
std::string DoubleToRoundTripString(double x);
std::u16string DoubleToWString(double x); // "%.15g"
// The shortest text that reads back as the same double: a whole number below 1e17 in magnitude
// as its digits alone ("16777217", "1000000000000001"), any other value in the shorter of the
// fixed and scientific forms of the fewest digits that give it back ("4567.1234", "1e+300").
std::string DoubleToExactString(double x);
std::u16string DoubleToExactWString(double x);
std::u16string UInt64ToWString(uint64_t v);

// ---- editing ----------------------------------------------------------------------------

void TrimLeft(std::string& s);
void TrimLeft(std::u16string& s);
void TrimRight(std::string& s);
void TrimRight(std::u16string& s);
void Trim(std::string& s);
void Trim(std::u16string& s);
void TrimLeftChars(std::u16string& s, std::u16string_view set);
void TrimRightChars(std::u16string& s, std::u16string_view set);
std::u16string TrimRightCharsCopy(std::u16string s, std::u16string_view set);
std::u16string TrimChars(std::u16string s, std::u16string_view set);
void RemoveChar(std::string& s, char ch);
std::string Left(const std::string& s, size_t n);
void Left(std::u16string& s, size_t n);
std::u16string LeftCopy(const std::u16string& s, size_t n);
void Right(std::string& s, size_t n);
std::string RightCopy(const std::string& s, size_t n);
void Right(std::u16string& s, size_t n);
std::u16string RightCopy(const std::u16string& s, size_t n);
void ToLower(std::u16string& s);
std::u16string ToLowerCopy(std::u16string s);
void ReplaceChar(std::u16string& s, char16_t from, char16_t to);
std::u16string ReplaceCharCopy(std::u16string s, char16_t from, char16_t to);
// An empty `what` replaces nothing.
void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with);

// ---- case-blind comparison (ASCII letters fold; other units compare as they are) ---------

int CompareNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix);
bool EndsWithNoCase(std::u16string_view s, std::u16string_view suffix);

// ---- encodings --------------------------------------------------------------------------
// None of these throws: invalid input ends the conversion, and the text converted before the
// first invalid sequence is returned.

std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view w);
std::u32string Utf8ToUtf32(std::string_view s);
std::string Utf32ToUtf8(std::u32string_view s);
std::u32string WideToUtf32(std::u16string_view w);
std::u16string Utf32ToWide(std::u32string_view s);
// Decodes up to the first zero byte and never fails: bad bytes are skipped, surrogate code
// points become '?', overlong forms are accepted.
std::u16string Utf8ToWideLenient(const char* s);
// File names are bytes: these two convert a name without losing any of them. A byte that is
// not part of valid UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80) and turns back into
// that byte, so every byte name survives the trip through UTF-16 unchanged. A wide name holding
// a lone surrogate outside U+DC80..U+DCFF, or a zero unit (the system would cut the name there),
// names no file: `WideToFileName` answers false then and leaves `out` empty.
std::u16string FileNameToWide(std::string_view bytes);
bool WideToFileName(std::u16string_view name, std::string& out);
// True when some unit is 0xC0 or above.
bool HasHighCharacters(std::u16string_view w);
// Null-safe wrappers for C strings.
inline std::u16string Utf8ToWide(const char* s)
{
    return s ? Utf8ToWide(std::string_view(s)) : std::u16string();
}

// ---- numbers ----------------------------------------------------------------------------
// The "C" numeric locale always applies. Leading white space and a sign are accepted, the rest
// after the number is ignored; a text that is not a number, or a value out of the type's range,
// gives 0.

uint32_t ToULongNoThrow(std::string_view s);
uint32_t ToULongNoThrow(std::u16string_view s);
float ToFloatNoThrow(std::string_view s);
float ToFloatNoThrow(std::u16string_view s);
double ToDoubleNoThrow(std::string_view s);
double ToDoubleNoThrow(std::u16string_view s);
uint64_t ToUInt64NoThrow(std::u16string_view s);

// The C library's atoi as the system relies on it: white space, sign, digits; a value beyond
// the signed 32-bit range saturates at INT32_MIN / INT32_MAX; no number gives 0.
int32_t AToI(std::string_view s);
int32_t AToI(std::u16string_view s);
// atof in the "C" locale: the leading number of the text as a double, 0 when there is none
// (an out-of-range value gives what strtod gives: +-HUGE_VAL or a denormal/0).
double AToF(std::string_view s);
double AToF(std::u16string_view s);

// ---- time texts -------------------------------------------------------------------------
// asctime form with a two-digit day: "Wed Jan 02 02:03:55 1980\n" (local time).

int TimeToString(std::string& s, int64_t t);
int TimeToWString(std::u16string& s, int64_t t);
int64_t StringToTime(const std::string& s);
int64_t WStringToTime(const std::u16string& w);
// Reads "%a %b %d %H:%M:%S %Y"; null when the text does not match, else a pointer just past
// the parsed text.
const char* ParseTimeText(const char* text, std::tm& record);

} // namespace VORT::StringUtils
