/*
 * Formats, edits, compares and converts narrow and UTF-16 text, and reads numbers and times from
 * it. One template, FormatCore, interprets printf-style directives for both character widths; it
 * takes typed arguments through ArgReader and leaves the digits to snprintf. Number parsing
 * funnels into ParseDecimal for integers and StrToFloating for floating point, with the wide
 * overloads first narrowing their input through AsciiPrefix. Floating-point text uses a fixed "C"
 * locale in both directions, so it does not depend on the process locale. The strict encoding
 * converters stop at the first invalid sequence, while the file name pair and the lenient decoder
 * carry on past bad bytes.
 */
#include "vort/system/StringUtils.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

#include <locale.h>
#include <utf8.h>

namespace VORT::StringUtils
{
namespace
{

// ---- "C" locale for number texts ---------------------------------------------------------

locale_t CLocale()
{
    // Created on first use and kept for the life of the process. It is null if newlocale fails, in
    // which case CLocaleScope switches nothing.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the "C" locale for its life, so that snprintf and strtod
// read and write '.' as the decimal point whatever the process locale is.
class CLocaleScope
{
public:
    // uselocale returns the thread's previous locale, which the destructor puts back. Other
    // threads are not affected. A null m_old means no switch took place and there is nothing to
    // restore.
    CLocaleScope() : m_old(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
    ~CLocaleScope()
    {
        if (m_old)
            uselocale(m_old);
    }
    // A copy would restore the old locale a second time, possibly while the first scope is still
    // in use.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_old;
};

// ---- formatter core ----------------------------------------------------------------------

template <class Ch> struct Out
{
    std::basic_string<Ch>& s;
};

// The step through unsigned char keeps a byte from 0x80 up from being sign-extended into a 0xFF..
// unit in wide output.
template <class Ch> void AppendAscii(std::basic_string<Ch>& out, const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<Ch>(static_cast<unsigned char>(p[i])));
}

void Pad(std::string& out, size_t n, char c)
{
    out.append(n, c);
}
void Pad(std::u16string& out, size_t n, char c)
{
    out.append(n, static_cast<char16_t>(c));
}

struct Spec
{
    bool left = false, plus = false, space = false, alt = false, zero = false;
    // For width and precision -1 means "not given", which differs from 0: "%.0f" drops the
    // decimals, while "%f" prints six.
    int width = -1;
    int precision = -1;
    enum class Size
    {
        Default,
        HH,
        H,
        L32, // l, I32, w (for integers)
        L64, // ll, I64, I, z, j, t, L
    } size = Size::Default;
    bool wideFlag = false;   // l or w
    bool narrowFlag = false; // h
    char conv = 0;
};

class ArgReader
{
public:
    explicit ArgReader(FormatArgs a) : m_args(a) {}
    const FormatArg& Next()
    {
        // Handed out once the arguments run out, so a format with more directives than arguments
        // does not read past the list.
        static const FormatArg none;
        if (m_next < m_args.size())
            return m_args[m_next++];
        return none;
    }

private:
    FormatArgs m_args;
    size_t m_next = 0;
};

// Reads an argument as an integer whatever its type. Doubles lose their fraction and are clamped,
// because casting one outside the 64-bit range is undefined; NaN and strings give 0.
int64_t ArgAsInt(const FormatArg& a)
{
    switch (a.type)
    {
    case FormatArg::Type::Int:
        return a.i;
    case FormatArg::Type::UInt:
        // Values above INT64_MAX turn negative here but keep their bits, so the unsigned
        // directives get the original back by casting to uint64_t.
        return static_cast<int64_t>(a.u);
    case FormatArg::Type::Double:
        if (std::isnan(a.d))
            return 0;
        if (a.d >= 9.2233720368547758e18)
            return std::numeric_limits<int64_t>::max();
        if (a.d <= -9.2233720368547758e18)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(a.d);
    case FormatArg::Type::Pointer:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.p));
    default:
        return 0;
    }
}

double ArgAsDouble(const FormatArg& a)
{
    switch (a.type)
    {
    case FormatArg::Type::Int:
        return static_cast<double>(a.i);
    case FormatArg::Type::UInt:
        return static_cast<double>(a.u);
    case FormatArg::Type::Double:
        return a.d;
    default:
        return 0.0;
    }
}

// Cuts an integer to the size its directive names, as the C runtime reads a vararg.
uint64_t CutUnsigned(uint64_t v, Spec::Size size)
{
    // For example 300 becomes 44 under "hh", and -1 under a plain "%u" becomes 4294967295. The
    // 64-bit sizes pass through whole.
    switch (size)
    {
    case Spec::Size::HH:
        return static_cast<uint8_t>(v);
    case Spec::Size::H:
        return static_cast<uint16_t>(v);
    case Spec::Size::Default:
    case Spec::Size::L32:
        return static_cast<uint32_t>(v);
    default:
        return v;
    }
}
// The value passes through the unsigned type of the target width, so the top remaining bit becomes
// the sign: 200 under "hh" gives -56, and 4294967295 under "%d" gives -1.
int64_t CutSigned(int64_t v, Spec::Size size)
{
    switch (size)
    {
    case Spec::Size::HH:
        return static_cast<int8_t>(static_cast<uint8_t>(v));
    case Spec::Size::H:
        return static_cast<int16_t>(static_cast<uint16_t>(v));
    case Spec::Size::Default:
    case Spec::Size::L32:
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    default:
        return v;
    }
}

// Rebuilds a directive for snprintf from the parsed fields. A '*' has been replaced by its number
// by now, and the caller supplies the host's length prefix, so "%-8I64d" becomes "%-8lld".
std::string NumericSpec(const Spec& sp, const char* lengthMod, char conv, bool withPrecision = true)
{
    std::string f = "%";
    if (sp.left)
        f += '-';
    if (sp.plus)
        f += '+';
    if (sp.space)
        f += ' ';
    if (sp.alt)
        f += '#';
    if (sp.zero)
        f += '0';
    if (sp.width >= 0)
        f += std::to_string(sp.width);
    if (withPrecision && sp.precision >= 0)
        f += '.' + std::to_string(sp.precision);
    f += lengthMod;
    f += conv;
    return f;
}

// The type of value must match the directive in spec, since snprintf cannot check it.
template <class T> std::string SnprintfOne(const std::string& spec, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // Texts of 128 characters or more are printed a second time into a string of the exact length.
    // The + 1 lets snprintf put its terminator on the string's own closing zero.
    std::string big(static_cast<size_t>(n), '\0');
    std::snprintf(big.data(), big.size() + 1, spec.c_str(), value);
    return big;
}

// Text of a string argument in the output's encoding.
std::string StringArgNarrow(const FormatArg& a, bool& isNull)
{
    isNull = false;
    if (a.type == FormatArg::Type::NarrowStr && a.p)
    {
        const char* s = static_cast<const char*>(a.p);
        // A length of npos marks a zero-terminated text. With a given length exactly that many
        // bytes are taken, embedded zeros included.
        return a.len == std::string::npos ? std::string(s) : std::string(s, a.len);
    }
    if (a.type == FormatArg::Type::WideStr && a.p)
    {
        const char16_t* s = static_cast<const char16_t*>(a.p);
        std::u16string_view v =
            a.len == std::u16string::npos ? std::u16string_view(s) : std::u16string_view(s, a.len);
        return WideToUtf8(v);
    }
    // Reached for a null pointer and also for a number passed to a string directive, so "%s" with
    // an integer prints "(null)" and does not treat the value as an address.
    isNull = true;
    return "(null)";
}

std::u16string StringArgWide(const FormatArg& a, bool& isNull)
{
    isNull = false;
    if (a.type == FormatArg::Type::WideStr && a.p)
    {
        const char16_t* s = static_cast<const char16_t*>(a.p);
        return a.len == std::u16string::npos ? std::u16string(s) : std::u16string(s, a.len);
    }
    if (a.type == FormatArg::Type::NarrowStr && a.p)
    {
        const char* s = static_cast<const char*>(a.p);
        return Utf8ToWide(a.len == std::string::npos ? std::string_view(s) : std::string_view(s, a.len));
    }
    isNull = true;
    return u"(null)";
}

// Cuts a UTF-8 text to at most n bytes without splitting a sequence.
void CutUtf8(std::string& s, size_t n)
{
    if (s.size() <= n)
        return;
    // s[n] is the first byte to be dropped. While it is a continuation byte the cut would fall
    // inside a sequence, so it moves back: cutting the two bytes C3 A9 to 1 leaves an empty text.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
}

// The width counts code units, not visible characters. Padding uses spaces even if the zero flag
// is set, and a text longer than the width is not cut.
template <class Ch>
void AppendPadded(std::basic_string<Ch>& out, const std::basic_string<Ch>& text, const Spec& sp)
{
    size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
    size_t fill = w > text.size() ? w - text.size() : 0;
    if (!sp.left)
        Pad(out, fill, ' ');
    out += text;
    if (sp.left)
        Pad(out, fill, ' ');
}

// Copies plain text and expands directives in one pass. Arguments are consumed strictly in order:
// a '*' width first, then a '*' precision, then the value. The return value is the length of out,
// so it equals the characters written only when out starts empty, as the two callers ensure.
template <class Ch> int FormatCore(std::basic_string<Ch>& out, const Ch* fmt, FormatArgs args)
{
    constexpr bool kWide = sizeof(Ch) == 2;
    ArgReader reader(args);
    // Set at the first floating-point directive and held until return, so formats without one
    // leave the thread's locale alone and several directives share one switch.
    std::unique_ptr<CLocaleScope> cscope;
    const Ch* p = fmt;
    while (*p)
    {
        if (*p != Ch('%'))
        {
            out.push_back(*p++);
            continue;
        }
        // Remembers the '%' so that an unknown or unfinished directive can be copied to the output
        // unchanged.
        const Ch* start = p++;
        if (*p == Ch('%'))
        {
            out.push_back(Ch('%'));
            ++p;
            continue;
        }
        Spec sp;
        // flags
        for (;; ++p)
        {
            if (*p == Ch('-'))
                sp.left = true;
            else if (*p == Ch('+'))
                sp.plus = true;
            else if (*p == Ch(' '))
                sp.space = true;
            else if (*p == Ch('#'))
                sp.alt = true;
            else if (*p == Ch('0'))
                sp.zero = true;
            else
                break;
        }
        // width
        if (*p == Ch('*'))
        {
            int64_t w = ArgAsInt(reader.Next());
            // A negative '*' width means left alignment with the absolute width, as in C printf.
            // Widths are capped at 1048576, which bounds the padding one directive can ask for.
            if (w < 0)
            {
                sp.left = true;
                w = -w;
            }
            sp.width = static_cast<int>(std::min<int64_t>(w, 1 << 20));
            ++p;
        }
        else
        {
            // Stays -1 until a digit is read, so a missing width is told apart from a given one.
            // Capping after each digit also keeps a long run of digits from overflowing.
            int64_t w = -1;
            while (*p >= Ch('0') && *p <= Ch('9'))
            {
                w = (w < 0 ? 0 : w) * 10 + (*p - Ch('0'));
                if (w > (1 << 20))
                    w = 1 << 20;
                ++p;
            }
            sp.width = static_cast<int>(w);
        }
        // precision
        if (*p == Ch('.'))
        {
            ++p;
            if (*p == Ch('*'))
            {
                int64_t pr = ArgAsInt(reader.Next());
                // A negative '*' precision counts as not given, as in C printf.
                sp.precision = pr < 0 ? -1 : static_cast<int>(std::min<int64_t>(pr, 1 << 20));
                ++p;
            }
            else
            {
                // A '.' without digits leaves this at 0, so "%.f" behaves as "%.0f".
                int64_t pr = 0;
                while (*p >= Ch('0') && *p <= Ch('9'))
                {
                    pr = pr * 10 + (*p - Ch('0'));
                    if (pr > (1 << 20))
                        pr = 1 << 20;
                    ++p;
                }
                sp.precision = static_cast<int>(pr);
            }
        }
        // size prefixes
        if (*p == Ch('h'))
        {
            ++p;
            sp.narrowFlag = true;
            sp.size = Spec::Size::H;
            if (*p == Ch('h'))
            {
                ++p;
                sp.size = Spec::Size::HH;
            }
        }
        else if (*p == Ch('l'))
        {
            ++p;
            sp.wideFlag = true;
            // A single 'l' means 32 bits here, unlike long on 64-bit Linux: "%ld" of 5000000000
            // prints 705032704. Use "ll" or "I64" for the full value.
            sp.size = Spec::Size::L32;
            if (*p == Ch('l'))
            {
                ++p;
                sp.size = Spec::Size::L64;
                sp.wideFlag = false;
            }
        }
        else if (*p == Ch('w'))
        {
            ++p;
            sp.wideFlag = true;
            sp.size = Spec::Size::L32;
        }
        else if (*p == Ch('I'))
        {
            ++p;
            // p[1] is read only after p[0] has matched, so the lookahead cannot step over the
            // terminator.
            if (p[0] == Ch('6') && p[1] == Ch('4'))
            {
                p += 2;
                sp.size = Spec::Size::L64;
            }
            else if (p[0] == Ch('3') && p[1] == Ch('2'))
            {
                p += 2;
                sp.size = Spec::Size::L32;
            }
            else
                sp.size = Spec::Size::L64; // pointer-sized
        }
        else if (*p == Ch('z') || *p == Ch('j') || *p == Ch('t') || *p == Ch('L') || *p == Ch('q'))
        {
            ++p;
            sp.size = Spec::Size::L64;
        }
        if (*p == 0)
        {
            // A directive cut by the end of the format is written as it stands.
            out.append(start, p);
            break;
        }
        const Ch c = *p++;
        // Units from 128 up become '?', which has no case and ends in the default branch. A bare
        // cast would keep the low byte and read the wide unit 0x0164 as 'd'.
        sp.conv = (c < 128) ? static_cast<char>(c) : '?';
        switch (sp.conv)
        {
        case 'd':
        case 'i':
        {
            // The value is cut to the directive's size first and then printed as a 64-bit integer,
            // so one host prefix, "ll", serves the different sizes.
            int64_t v = CutSigned(ArgAsInt(reader.Next()), sp.size);
            std::string t = SnprintfOne(NumericSpec(sp, "ll", 'd'), static_cast<long long>(v));
            AppendAscii(out, t.data(), t.size());
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        {
            uint64_t v = CutUnsigned(static_cast<uint64_t>(ArgAsInt(reader.Next())), sp.size);
            std::string t = SnprintfOne(NumericSpec(sp, "ll", sp.conv), static_cast<unsigned long long>(v));
            AppendAscii(out, t.data(), t.size());
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        {
            if (!cscope)
                cscope = std::make_unique<CLocaleScope>();
            double v = ArgAsDouble(reader.Next());
            std::string t = SnprintfOne(NumericSpec(sp, "", sp.conv), v);
            AppendAscii(out, t.data(), t.size());
            break;
        }
        case 'p':
        {
            const FormatArg& a = reader.Next();
            uint64_t v = static_cast<uint64_t>(ArgAsInt(a));
            Spec ps = sp;
            ps.precision = -1;
            ps.alt = false;
            // Pointers print as 16 upper-case hexadecimal digits without a prefix: 0x1234 gives
            // 0000000000001234. A larger width is filled with spaces by AppendPadded.
            std::string digits = SnprintfOne(std::string("%016llX"), static_cast<unsigned long long>(v));
            std::basic_string<Ch> t;
            AppendAscii(t, digits.data(), digits.size());
            AppendPadded(out, t, ps);
            break;
        }
        case 'n':
            // The argument is still consumed so that the directives after it read the right ones.
            reader.Next(); // never written through
            break;
        case 'c':
        case 'C':
        {
            // Which width the character has: 'c' takes the format's own width, 'C' the other;
            // 'h' forces narrow and 'l'/'w' wide.
            bool wideChar = (sp.conv == 'c') == kWide;
            if (sp.narrowFlag)
                wideChar = false;
            if (sp.wideFlag)
                wideChar = true;
            uint64_t v = static_cast<uint64_t>(ArgAsInt(reader.Next()));
            std::basic_string<Ch> t;
            if (wideChar)
            {
                // The low 16 bits form one UTF-16 unit. In narrow output half of a surrogate pair
                // gives no character, because WideToUtf8 stops at it.
                char16_t u = static_cast<char16_t>(v);
                if constexpr (kWide)
                    t.push_back(u);
                else
                    t = WideToUtf8(std::u16string_view(&u, 1));
            }
            else
            {
                // The low byte is used as it is; in wide output it becomes the unit of the same
                // value, so 0xE9 gives U+00E9.
                unsigned char b = static_cast<unsigned char>(v);
                if constexpr (kWide)
                    t.push_back(static_cast<char16_t>(b));
                else
                    t.push_back(static_cast<char>(b));
            }
            Spec cs = sp;
            cs.precision = -1;
            AppendPadded(out, t, cs);
            break;
        }
        case 's':
        case 'S':
        case 'Z':
        {
            const FormatArg& a = reader.Next();
            bool isNull = false;
            // Precision limits the text in code units: UTF-16 units in wide output, bytes in
            // narrow output, where CutUtf8 moves the cut back to a sequence boundary. Padding is
            // added afterwards and so fits the shortened text.
            std::basic_string<Ch> t;
            if constexpr (kWide)
            {
                t = StringArgWide(a, isNull);
                if (sp.precision >= 0 && t.size() > static_cast<size_t>(sp.precision))
                    t.resize(static_cast<size_t>(sp.precision));
            }
            else
            {
                t = StringArgNarrow(a, isNull);
                if (sp.precision >= 0)
                    CutUtf8(t, static_cast<size_t>(sp.precision));
            }
            AppendPadded(out, t, sp);
            break;
        }
        default:
            // Unknown directive: written as it stands, consuming nothing.
            out.append(start, p);
            break;
        }
    }
    return static_cast<int>(
        std::min<size_t>(out.size(), static_cast<size_t>(std::numeric_limits<int>::max())));
}

// ---- white space -------------------------------------------------------------------------

bool IsSpaceNarrow(char c)
{
    // isspace is undefined for negative values other than EOF, so a plain char from 0x80 up has to
    // pass through unsigned char.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool IsSpaceWide(char16_t c)
{
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// Folding ASCII letters alone keeps the comparisons below independent of the process locale.
char16_t LowerAscii16(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Narrow copy of the ASCII prefix of a wide number text (a number is ASCII throughout).
std::string AsciiPrefix(std::u16string_view s)
{
    std::string r;
    r.reserve(s.size());
    // Wide white space is skipped here because a non-ASCII blank would otherwise end the prefix
    // before the number begins. After that the copy ends at a zero or at the first non-ASCII unit.
    size_t i = 0;
    while (i < s.size() && IsSpaceWide(s[i]))
        ++i;
    for (; i < s.size() && s[i] != 0 && s[i] < 128; ++i)
        r.push_back(static_cast<char>(s[i]));
    return r;
}

// Parses white space, sign and decimal digits; magnitude saturates at UINT64_MAX with an
// overflow flag. Returns false when no digit was read.
bool ParseDecimal(std::string_view s, bool& negative, uint64_t& magnitude, bool& overflow)
{
    size_t i = 0;
    while (i < s.size() && IsSpaceNarrow(s[i]))
        ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    {
        negative = s[i] == '-';
        ++i;
    }
    magnitude = 0;
    overflow = false;
    bool any = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    {
        any = true;
        unsigned d = static_cast<unsigned>(s[i] - '0');
        // True exactly when magnitude * 10 + d would exceed UINT64_MAX, tested without computing
        // it. Once saturated, the test stays true for the remaining digits, which are still
        // consumed.
        if (magnitude > (UINT64_MAX - d) / 10)
        {
            overflow = true;
            magnitude = UINT64_MAX;
        }
        else if (!overflow)
            magnitude = magnitude * 10 + d;
    }
    // Text after the digits is ignored, so "12abc" reads as 12.
    return any;
}

template <class T> T StrToFloating(std::string_view sv, bool rangeIsZero)
{
    // The view need not end in a zero, which strtod requires, hence the copy.
    std::string s(sv);
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would be mistaken for a new one.
    errno = 0;
    char* end = nullptr;
    T v;
    if constexpr (std::is_same_v<T, float>)
        v = strtof_l(s.c_str(), &end, CLocale());
    else
        v = strtod_l(s.c_str(), &end, CLocale());
    if (end == s.c_str())
        return T(0);
    if (rangeIsZero && errno == ERANGE)
        return T(0);
    return v;
}

// Indexed by tm_wday, where 0 is Sunday, and kMonths by tm_mon, where 0 is January.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// ---- formatting -------------------------------------------------------------------------------

int AssignFormatArgs(std::string& s, const char* format, FormatArgs args)
{
    // Cleared before the arguments are read, so no argument may point into s. A null format leaves
    // s empty.
    s.clear();
    if (!format)
        return 0;
    return FormatCore(s, format, args);
}

int AssignFormatWArgs(std::u16string& s, const char16_t* format, FormatArgs args)
{
    s.clear();
    if (!format)
        return 0;
    return FormatCore(s, format, args);
}

std::string DoubleToString(double x)
{
    return Format("%.15g", x);
}
std::string DoubleToRoundTripString(double x)
{
    std::string text = Format("%.15g", x);
    // Reads the short text back and falls back to 17 digits, enough for any double, if the value
    // changed: 0.1 stays "0.1", while 0.1 + 0.2 becomes "0.30000000000000004". The isfinite test
    // keeps NaN out, which differs even from itself.
    if (std::isfinite(x) && AToF(text) != x)
        text = Format("%.17g", x);
    return text;
}
std::string DoubleToExactString(double x)
{
    char buffer[64];
    std::to_chars_result r;
    // Whole numbers below 1e17 print as plain integers, so 1e16 gives 10000000000000000, where
    // to_chars on the double would choose the shorter 1e+16. The bound also keeps the cast within
    // int64_t. Other values get the shortest text that reads back exactly.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e17)
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(x));
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, x);
    std::string text(buffer, r.ec == std::errc() ? r.ptr : buffer);
    // A negative zero keeps its sign.
    if (x == 0 && std::signbit(x))
        text = "-0";
    return text;
}
std::u16string DoubleToExactWString(double x)
{
    const std::string text = DoubleToExactString(x);
    // Copying unit by unit is enough because to_chars writes ASCII.
    return std::u16string(text.begin(), text.end());
}
std::u16string DoubleToWString(double x)
{
    return FormatW(u"%.15g", x);
}
std::u16string UInt64ToWString(uint64_t v)
{
    // Without the I64 prefix FormatCore would cut the value to 32 bits.
    return FormatW(u"%I64u", v);
}

// ---- editing ------------------------------------------------------------------------------

void TrimLeft(std::string& s)
{
    size_t i = 0;
    while (i < s.size() && IsSpaceNarrow(s[i]))
        ++i;
    s.erase(0, i);
}
void TrimLeft(std::u16string& s)
{
    size_t i = 0;
    while (i < s.size() && IsSpaceWide(s[i]))
        ++i;
    s.erase(0, i);
}
void TrimRight(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && IsSpaceNarrow(s[n - 1]))
        --n;
    s.resize(n);
}
void TrimRight(std::u16string& s)
{
    size_t n = s.size();
    while (n > 0 && IsSpaceWide(s[n - 1]))
        --n;
    s.resize(n);
}
void Trim(std::string& s)
{
    // With the right end trimmed first, the erase on the left has less text to move.
    TrimRight(s);
    TrimLeft(s);
}
void Trim(std::u16string& s)
{
    TrimRight(s);
    TrimLeft(s);
}
void TrimLeftChars(std::u16string& s, std::u16string_view set)
{
    size_t i = 0;
    while (i < s.size() && set.find(s[i]) != std::u16string_view::npos)
        ++i;
    s.erase(0, i);
}
void TrimRightChars(std::u16string& s, std::u16string_view set)
{
    size_t n = s.size();
    while (n > 0 && set.find(s[n - 1]) != std::u16string_view::npos)
        --n;
    s.resize(n);
}
std::u16string TrimRightCharsCopy(std::u16string s, std::u16string_view set)
{
    TrimRightChars(s, set);
    return s;
}
std::u16string TrimChars(std::u16string s, std::u16string_view set)
{
    TrimRightChars(s, set);
    TrimLeftChars(s, set);
    return s;
}
void RemoveChar(std::string& s, char ch)
{
    std::erase(s, ch);
}
std::string Left(const std::string& s, size_t n)
{
    return s.substr(0, std::min(n, s.size()));
}
void Left(std::u16string& s, size_t n)
{
    // Without the min, resize would lengthen a shorter text with zero units.
    s.resize(std::min(n, s.size()));
}
std::u16string LeftCopy(const std::u16string& s, size_t n)
{
    return s.substr(0, std::min(n, s.size()));
}
void Right(std::string& s, size_t n)
{
    // The min keeps the subtraction from wrapping when n exceeds the length. With "abcde" and n =
    // 2, three characters are erased and "de" remains.
    s.erase(0, s.size() - std::min(n, s.size()));
}
std::string RightCopy(const std::string& s, size_t n)
{
    return s.substr(s.size() - std::min(n, s.size()));
}
void Right(std::u16string& s, size_t n)
{
    s.erase(0, s.size() - std::min(n, s.size()));
}
std::u16string RightCopy(const std::u16string& s, size_t n)
{
    return s.substr(s.size() - std::min(n, s.size()));
}

void ToLower(std::u16string& s)
{
    // The C library's single-byte tolower: units above 255 stay as they are.
    for (char16_t& c : s)
        if (c < 256)
            c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
}
std::u16string ToLowerCopy(std::u16string s)
{
    ToLower(s);
    return s;
}
void ReplaceChar(std::u16string& s, char16_t from, char16_t to)
{
    for (char16_t& c : s)
        if (c == from)
            c = to;
}
std::u16string ReplaceCharCopy(std::u16string s, char16_t from, char16_t to)
{
    ReplaceChar(s, from, to);
    return s;
}
void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with)
{
    // An empty pattern matches at any position, so the loop below would not end.
    if (what.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::u16string::npos)
    {
        s.replace(pos, what.size(), with);
        // Continues after the inserted text, so a replacement that contains the pattern is not
        // expanded again: replacing "a" with "aa" in "a" gives "aa".
        pos += with.size();
    }
}

// ---- comparisons ----------------------------------------------------------------------------

int CompareNoCase(std::string_view a, std::string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        // Compared as unsigned bytes so that those from 0x80 up sort after ASCII. Letters outside
        // ASCII differ by case.
        unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        char16_t x = LowerAscii16(a[i]);
        char16_t y = LowerAscii16(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix)
{
    return s.size() >= prefix.size() && CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}
bool EndsWithNoCase(std::u16string_view s, std::u16string_view suffix)
{
    // The length test must come first: with a longer suffix the subtraction would wrap and substr
    // would throw.
    return s.size() >= suffix.size() && CompareNoCase(s.substr(s.size() - suffix.size()), suffix) == 0;
}

// ---- encodings ------------------------------------------------------------------------------

std::u16string Utf8ToWide(std::string_view s)
{
    std::u16string out;
    // The text ends at the first invalid sequence, and what follows is dropped. The unchecked
    // converter below relies on this, as it does no validation itself.
    auto validEnd = utf8::find_invalid(s.begin(), s.end());
    out.reserve(static_cast<size_t>(validEnd - s.begin()));
    utf8::unchecked::utf8to16(s.begin(), validEnd, std::back_inserter(out));
    return out;
}

std::string WideToUtf8(std::u16string_view w)
{
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i)
    {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF)
        {
            // An unpaired surrogate ends the conversion; the text before it is kept.
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF)
                break;
            // Joins the ten payload bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
            ++i;
        }
        else if (cp >= 0xDC00 && cp <= 0xDFFF)
            break;
        utf8::unchecked::append(cp, std::back_inserter(out));
    }
    return out;
}

std::u16string FileNameToWide(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    auto it = bytes.begin();
    while (it != bytes.end())
    {
        // Valid runs are converted normally and one invalid byte at a time is stored as a lone low
        // surrogate, so 0xE9 becomes U+DCE9. WideToFileName turns that unit back into the byte,
        // which lets names that are not UTF-8 survive the round trip.
        auto bad = utf8::find_invalid(it, bytes.end());
        utf8::unchecked::utf8to16(it, bad, std::back_inserter(out));
        if (bad == bytes.end())
            break;
        // Only bytes from 0x80 up can start or continue an invalid sequence.
        out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(*bad)));
        it = bad + 1;
    }
    return out;
}

bool WideToFileName(std::u16string_view name, std::string& out)
{
    out.clear();
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i)
    {
        uint32_t cp = name[i];
        // Complete pairs are tested first; otherwise the low half of a pair in DC80..DCFF could be
        // taken for an escaped byte.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF)
        {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            ++i;
        }
        else if (cp >= 0xDC80 && cp <= 0xDCFF)
        {
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        }
        else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
        {
            // A zero unit or any other lone surrogate has no file name form. The partial result is
            // discarded, so false comes with an empty out.
            out.clear();
            return false;
        }
        utf8::unchecked::append(cp, std::back_inserter(out));
    }
    return true;
}

std::u32string Utf8ToUtf32(std::string_view s)
{
    std::u32string out;
    auto validEnd = utf8::find_invalid(s.begin(), s.end());
    utf8::unchecked::utf8to32(s.begin(), validEnd, std::back_inserter(out));
    return out;
}

std::string Utf32ToUtf8(std::u32string_view s)
{
    std::string out;
    for (char32_t cp : s)
    {
        // Stops at the first value that is not a Unicode scalar value, because the unchecked
        // append would encode it regardless.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            break;
        utf8::unchecked::append(static_cast<uint32_t>(cp), std::back_inserter(out));
    }
    return out;
}

std::u32string WideToUtf32(std::u16string_view w)
{
    // Going through UTF-8 means the result ends at the first unpaired surrogate, as in WideToUtf8.
    return Utf8ToUtf32(WideToUtf8(w));
}
std::u16string Utf32ToWide(std::u32string_view s)
{
    return Utf8ToWide(Utf32ToUtf8(s));
}

std::u16string Utf8ToWideLenient(const char* s)
{
    std::u16string out;
    if (!s)
        return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    auto isCont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    while (*p)
    {
        unsigned char lead = *p;
        if (lead < 0x80)
        {
            out.push_back(lead);
            ++p;
            continue;
        }
        // A stray continuation byte or a lead from 0xF8 up is skipped with the continuation bytes
        // after it and leaves no mark in the output.
        if (lead <= 0xBF || lead >= 0xF8)
        {
            ++p;
            while (isCont(*p))
                ++p;
            continue;
        }
        int need = lead <= 0xDF ? 1 : (lead <= 0xEF ? 2 : 3);
        int k = 1;
        // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
        // text stops this loop before it reads further.
        for (; k <= need; ++k)
            if (!isCont(p[k]))
                break;
        if (k <= need)
        {
            p += k; // skip the lead and the k-1 continuation bytes before the bad one
            continue;
        }
        uint32_t v;
        if (need == 1)
            v = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        else if (need == 2)
            v = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        else
            v = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        p += need + 1;
        // A surrogate encoded as three bytes is no character of its own and would leave an
        // unpaired unit, so it is replaced by '?'.
        if (v >= 0xD800 && v <= 0xDFFF)
            out.push_back(u'?');
        else if (v > 0xFFFF)
        {
            // For 0x1F600, 0xF600 >> 10 is 0x3D, giving D83D; the low ten bits, 0x200, give DE00.
            // Subtracting 0x10000 does not change those low bits, so the second line can use v
            // directly.
            out.push_back(static_cast<char16_t>(0xD800 | ((v - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(v));
    }
    return out;
}

bool HasHighCharacters(std::u16string_view w)
{
    // The limit is 0xC0, not 0x80: units from 0x80 to 0xBF do not count as high.
    for (char16_t c : w)
        if (c >= 0xC0)
            return true;
    return false;
}

// ---- numbers --------------------------------------------------------------------------------

uint32_t ToULongNoThrow(std::string_view s)
{
    bool neg, overflow;
    uint64_t mag;
    // Too large a number gives 0 and is not clamped: "4294967296" reads as 0. With a minus sign
    // "-1" gives 4294967295.
    if (!ParseDecimal(s, neg, mag, overflow) || overflow || mag > 0xFFFFFFFFull)
        return 0;
    // A minus sign negates in the unsigned 32-bit range, as strtoul does on a 32-bit long.
    return neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(mag)) : static_cast<uint32_t>(mag);
}
uint32_t ToULongNoThrow(std::u16string_view s)
{
    return ToULongNoThrow(AsciiPrefix(s));
}
float ToFloatNoThrow(std::string_view s)
{
    return StrToFloating<float>(s, true);
}
float ToFloatNoThrow(std::u16string_view s)
{
    return ToFloatNoThrow(AsciiPrefix(s));
}
double ToDoubleNoThrow(std::string_view s)
{
    return StrToFloating<double>(s, true);
}
double ToDoubleNoThrow(std::u16string_view s)
{
    return ToDoubleNoThrow(AsciiPrefix(s));
}
uint64_t ToUInt64NoThrow(std::u16string_view s)
{
    bool neg, overflow;
    uint64_t mag;
    if (!ParseDecimal(AsciiPrefix(s), neg, mag, overflow) || overflow)
        return 0;
    // A minus sign wraps modulo 2^64, so "-1" gives 18446744073709551615.
    return neg ? 0 - mag : mag;
}

int32_t AToI(std::string_view s)
{
    bool neg, overflow;
    uint64_t mag;
    // Overflow needs no test of its own: the magnitude has then saturated at UINT64_MAX, which the
    // limits below clamp to INT32_MIN or INT32_MAX.
    if (!ParseDecimal(s, neg, mag, overflow))
        return 0;
    // 2147483648 does not fit a positive int32_t, so the lowest value is returned directly instead
    // of by negation.
    if (neg)
        return mag >= 2147483648ull ? INT32_MIN : -static_cast<int32_t>(mag);
    return mag > 2147483647ull ? INT32_MAX : static_cast<int32_t>(mag);
}
int32_t AToI(std::u16string_view s)
{
    return AToI(AsciiPrefix(s));
}
double AToF(std::string_view s)
{
    return StrToFloating<double>(s, false);
}
double AToF(std::u16string_view s)
{
    return AToF(AsciiPrefix(s));
}

// ---- time texts -----------------------------------------------------------------------------

int TimeToString(std::string& s, int64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tmv{};
    // On failure a non-zero errno-style code is returned and s keeps its old text.
    if (!localtime_r(&tt, &tmv))
        return errno ? errno : EINVAL;
    // Guards the indexes into the two name tables.
    if (tmv.tm_wday < 0 || tmv.tm_wday > 6 || tmv.tm_mon < 0 || tmv.tm_mon > 11)
        return EINVAL;
    // The Windows asctime form: the day of the month always has two digits.
    s = Format("%s %s %02d %02d:%02d:%02d %d\n", kDays[tmv.tm_wday], kMonths[tmv.tm_mon], tmv.tm_mday,
               tmv.tm_hour, tmv.tm_min, tmv.tm_sec, tmv.tm_year + 1900);
    return 0;
}

int TimeToWString(std::u16string& s, int64_t t)
{
    std::string n;
    int rc = TimeToString(n, t);
    if (rc == 0)
        s = Utf8ToWide(n);
    return rc;
}

const char* ParseTimeText(const char* text, std::tm& record)
{
    if (!text)
        return nullptr;
    std::istringstream in{std::string(text)};
    try
    {
        // A null second argument queries the process locale without changing it. std::locale
        // throws for a name it does not know, and the classic locale then takes over.
        const char* name = std::setlocale(LC_ALL, nullptr);
        in.imbue(std::locale(name ? name : "C"));
    }
    catch (const std::exception&)
    {
        in.imbue(std::locale::classic());
    }
    in >> std::get_time(&record, "%a %b %d %H:%M:%S %Y");
    // On failure record may already hold some of the fields, so its contents should not be used
    // after a null return.
    if (in.fail())
        return nullptr;
    // Once the stream has reached its end, tellg reports -1, so the text's length stands in. The
    // result points into the caller's text, just behind the part that was read.
    std::streamoff pos =
        in.eof() ? static_cast<std::streamoff>(std::strlen(text)) : static_cast<std::streamoff>(in.tellg());
    return text + pos;
}

int64_t StringToTime(const std::string& s)
{
    std::tm record{};
    ParseTimeText(s.c_str(), record);
    // The text is local time as TimeToString writes it; whether daylight-saving time applies
    // on that date is for the C library to decide from the zone's rules.
    record.tm_isdst = -1;
    // mktime takes the record as local time and returns -1 when it cannot represent it, the same
    // value as one second before the epoch.
    return static_cast<int64_t>(std::mktime(&record));
}

int64_t WStringToTime(const std::u16string& w)
{
    return StringToTime(WideToUtf8(w));
}

} // namespace VORT::StringUtils
