/*
 * Translates a calculator expression as typed into the text of a formula, and lists the raster
 * inputs it refers to. The translation is one pass from left to right: the text is cut into words,
 * each word is tried against one meaning after another, and its replacement is appended to an
 * output string. Per-cell references become %...% parameters, while statistics, grid values and
 * named constants become plain numbers. References are recorded in five parallel lists that the
 * whole pass shares, and the formula is handed over only when the pass reaches the end.
 */
#include "processing/calculator/CalculatorExpression.h"

#include "vort/formula/FormulaTypes.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>

namespace
{

using VORT::StringUtils::EqualsNoCase;

// Returned when "][" stands anywhere in the expression, and for a statistic whose argument has a
// second bracket of either kind, an argument separator, or an empty band such as a[].
constexpr uint32_t kResultBracketMisuse = 30080;
// Returned when a statistic names an input with several bands but no band, since the number to
// insert would be ambiguous.
constexpr uint32_t kResultStatisticNeedsBand = 30081;

// Letters and digits of every script, whatever the process locale: classified under the
// built-in C.UTF-8 locale, or as ASCII when the C library lacks it.
bool IsWideAlnum(char16_t c)
{
    // ASCII is answered before the locale is touched, so plain expressions tokenize alike whether
    // or not the locale can be created.
    if (c < 128)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    // Created once, at the first non-ASCII character, and kept for the life of the process; a null
    // locale makes every such character a non-letter here.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

bool IsAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Builds the parameter name that stands for a reference in the formula: dem without a band gives
// %dem%, dem with band 2 gives %dem_band2%. The first form is reserved for band -1, so dem[0] and
// plain dem remain two different parameters.
std::u16string BandParameter(const std::u16string& name, int32_t band)
{
    if (band == -1)
        return u"%" + name + u"%";
    return u"%" + name + u"_band" + VORT::StringUtils::Utf8ToWide(std::to_string(band)) + u"%";
}

// Index of the "(" that follows position at once (blanks between allowed), or npos.
size_t OpeningAfter(const std::u16string& text, size_t position)
{
    // The caller passes the end of a word, so "Rmin (a)" is found as well as "Rmin(a)"; anything
    // but blanks before the parenthesis gives npos.
    size_t i = position;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    return i < text.size() && text[i] == u'(' ? i : std::u16string::npos;
}

} // namespace

// Decides where the scan cuts the expression into words. Brackets count as word characters so that
// a reference with its band, such as dem[2], stays one token.
bool IsCalculatorWordChar(char16_t c)
{
    if (IsWideAlnum(c) || c == u'_' || c == u'[' || c == u']')
        return true;
    // Accepts the accented Latin-1 letters even without the UTF-8 locale; 215 and 247 are the
    // multiplication and division signs, which must end a word. Only the low byte is examined, so
    // characters above 255 are judged by it too.
    const unsigned low = c & 0xFFu;
    return low >= 192 && low != 215 && low != 247;
}

// Judges a single token, not a whole literal. A sign ends a word, so 1e-5 arrives as "1e", "-" and
// "5"; "1e" therefore has to pass although its exponent has no digits yet.
bool IsCalculatorNumber(const std::u16string& token, char16_t decimalSeparator)
{
    if (token.empty())
        return false;
    int exponents = 0;
    int separators = 0;
    for (char16_t c : token)
    {
        if (c == u'e' || c == u'E')
        {
            // One e may be an exponent, a second cannot: 1e5 passes, 1e5e2 does not.
            if (++exponents > 1)
                return false;
            continue;
        }
        if (c == decimalSeparator && ++separators > 1)
            return false;
        // Any other letter makes the token a name, so b2 goes on to the alias lookup.
        if (IsAsciiAlpha(c) || c == u'#' || c > 127)
            return false;
    }
    return true;
}

// Expects start to be just past the opening parenthesis, so that depth 0 means its partner. For
// "f(a(b)c)" and start 2, the inner pair raises and lowers the depth and the result is 7; -1 means
// it is never closed.
int32_t FindClosingParenthesis(const std::u16string& text, size_t start)
{
    int depth = 0;
    for (size_t i = start; i < text.size(); ++i)
    {
        if (text[i] == u'(')
            ++depth;
        else if (text[i] == u')')
        {
            if (depth == 0)
                return static_cast<int32_t>(i);
            --depth;
        }
    }
    return -1;
}

// Writes a value so that it can stand anywhere in a formula. Results that have no literal are
// spelled as divisions, and to_chars gives the shortest text that reads back as the same double,
// with a point whatever the locale.
std::u16string FormatCalculatorNumber(double value)
{
    if (std::isnan(value))
        return u"(0/0)";
    if (std::isinf(value))
        return value > 0 ? u"(1/0)" : u"(-1/0)";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::u16string text(buffer, result.ptr);
    // The parentheses keep a minus sign off a preceding operator: 3-x with x = -2.5 becomes
    // 3-(-2.5). Testing the sign bit also covers negative zero.
    if (std::signbit(value))
        return u"(" + text + u")";
    return text;
}

// Reads a token as an input alias with an optional band and records it. False means the token is
// no reference and may still be something else; name and band have been overwritten even then, so
// they are of use only after true.
bool ResolveRasterReference(const std::u16string& token, char16_t argumentSeparator, std::u16string& name,
                            int32_t& band, const std::vector<std::u16string>& aliases,
                            const std::vector<int32_t>& inputFieldIndices,
                            const std::vector<std::vector<int32_t>>& inputFieldBandCounts,
                            CalculatorReferenceLists& references, int32_t position)
{
    band = -1;
    name = token;
    // The search starts at 1 because a name must come before the bracket. For dem[2], open is 3
    // and close is 5, which gives the band text "2" and the name "dem".
    const size_t open = token.find(u'[', 1);
    const size_t close = token.find(u']', 1);
    if (open != std::u16string::npos && close != std::u16string::npos)
    {
        const std::u16string bandText =
            close > open ? token.substr(open + 1, close - open - 1) : std::u16string();
        // Several bands in one pair of brackets are no per-cell reference; the token is left to
        // the later meanings.
        if (bandText.find(argumentSeparator) != std::u16string::npos)
            return false;
        band = VORT::StringUtils::AToI(bandText);
        // -1 already means "no band written", so a negative number is moved to -2 to keep the two
        // apart.
        if (band < 0)
            band = -2;
        name = token.substr(0, open);
    }
    size_t input = 0;
    // Case is ignored and the first match wins, so a later alias that differs only in case is
    // never reached.
    while (input < aliases.size() && !EqualsNoCase(aliases[input], name))
        ++input;
    if (input == aliases.size())
        return false;

    if (input < inputFieldIndices.size() && input < inputFieldBandCounts.size())
    {
        const int32_t field = inputFieldIndices[input];
        const auto& counts = inputFieldBandCounts[input];
        // A field with one band can be referred to without a band or as band 0. Any other number
        // becomes -2, so dem[3] on such an input is recorded with band -2. Inputs without field
        // information skip this check.
        if (field >= 0 && static_cast<size_t>(field) < counts.size() &&
            counts[static_cast<size_t>(field)] == 1 && band != -1 && band != 0)
            band = -2;
    }
    // Each input and band is listed once, with the position of its first use. Statistics entries
    // are passed over because they have no parameter: in Rmax(a)+a the second a still needs an
    // entry of its own.
    for (size_t k = 0; k < references.names.size(); ++k)
    {
        if (!references.isStatistic[k] && references.inputs[k] == input && references.bands[k] == band &&
            EqualsNoCase(references.names[k], name))
            return true;
    }
    // The five lists are parallel, entry k of each describing the same reference, so they must
    // grow together.
    references.names.push_back(name);
    references.inputs.push_back(static_cast<uint32_t>(input));
    references.bands.push_back(band);
    references.isStatistic.push_back(false);
    references.positions.push_back(position);
    return true;
}

// The order of the numbered tests below is the precedence of meanings: an input alias hides a
// constant, keyword or function of the same name. The text is built in a local string, so a
// failure leaves formula empty. Nothing here empties the reference lists, and entries already in
// them count in the duplicate check.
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
    int32_t& errorPosition)
{
    errorPosition = 0;
    formula.clear();
    CalculatorReferenceLists references{refIsStatistic, refNames, refInputs, refBands, refPositions};
    auto fail = [&](uint32_t code, size_t position)
    {
        errorPosition = static_cast<int32_t>(position);
        return VORT::OperationStatus::Failure(static_cast<int32_t>(code));
    };

    const size_t doubled = expression.find(u"][");
    if (doubled != std::u16string::npos)
        return fail(kResultBracketMisuse, doubled);
    // A range 10..20 becomes 10:20, which the ANY test splits at the colon. Positions reported
    // from here on count in this shortened text, one less for each ".." before them.
    VORT::StringUtils::ReplaceAll(expression, u"..", u":");

    std::u16string out;
    const size_t length = expression.size();
    size_t i = 0;
    while (i < length)
    {
        // Operators, parentheses, blanks and the point are copied as they are, so 1.5 passes
        // through as "1", "." and "5".
        if (!IsCalculatorWordChar(expression[i]))
        {
            out += expression[i++];
            continue;
        }
        size_t next = i;
        int depth = 0;
        // An argument separator ends a word except inside brackets, where a[1,2] must stay in one
        // piece to be recognized as a list of bands.
        while (next < length)
        {
            const char16_t c = expression[next];
            if (IsCalculatorWordChar(c))
            {
                if (c == u'[')
                    ++depth;
                else if (c == u']')
                    --depth;
            }
            else if (!(c == argumentSeparator && depth > 0))
                break;
            ++next;
        }
        std::u16string token = expression.substr(i, next - i);
        // Scanning resumes after the word by default; statistics, grid values and ANY move i
        // further, past their closing parenthesis.
        i = next;

        // 1. numbers
        if (IsCalculatorNumber(token, decimalSeparator))
        {
            if (decimalSeparator != u'.')
                VORT::StringUtils::ReplaceChar(token, decimalSeparator, u'.');
            out += token;
            continue;
        }
        // 2. per-cell raster references
        std::u16string name;
        int32_t band = -1;
        // The position recorded is the end of the word, not its start.
        if (ResolveRasterReference(token, argumentSeparator, name, band, aliases, inputFieldIndices,
                                   inputFieldBandCounts, references, static_cast<int32_t>(next)))
        {
            out += BandParameter(name, band);
            continue;
        }
        // 3. named constants
        {
            size_t k = 0;
            while (k < constantNames.size() && !EqualsNoCase(constantNames[k], token))
                ++k;
            if (k < constantNames.size())
            {
                out += FormatCalculatorNumber(k < constantValues.size() ? constantValues[k] : 0.0);
                continue;
            }
        }
        // 4. keywords
        if (EqualsNoCase(token, u"pi"))
        {
            out += u"3.141592653589793";
            continue;
        }
        // The value is negative, hence the parentheses, as in FormatCalculatorNumber.
        if (EqualsNoCase(token, u"null"))
        {
            // The null value written out exactly, as every formula reads it.
            out += u"(-100000000000000005366162204393472.000000)";
            continue;
        }
        if (EqualsNoCase(token, u"and"))
        {
            out += u'&';
            continue;
        }
        if (EqualsNoCase(token, u"or"))
        {
            out += u'|';
            continue;
        }
        // The keyword form turns into a call: with "," as separator and an input a, "if a>1 then 2
        // else 3 endif" becomes cond(%a%>1,2,3). "if" opens the parenthesis that "endif" closes.
        if (EqualsNoCase(token, u"if"))
        {
            out += u"cond(";
            continue;
        }
        if (EqualsNoCase(token, u"then") || EqualsNoCase(token, u"else"))
        {
            out += argumentSeparator;
            continue;
        }
        if (EqualsNoCase(token, u"endif"))
        {
            out += u')';
            continue;
        }
        // 5. whole-raster statistics
        static const char16_t* const kStatistics[] = {u"Rmin", u"Rmax", u"Rmean", u"Rvariance", u"Rstddev"};
        // The index found here also selects the table below, so kStatistics and tables must keep
        // the same order.
        int statistic = -1;
        for (int s = 0; s < 5; ++s)
        {
            if (EqualsNoCase(token, kStatistics[s]))
                statistic = s;
        }
        if (statistic >= 0)
        {
            // Without its bracketed argument the word would stand for nothing and the rest of the
            // expression would compute something else: refused.
            const size_t open = OpeningAfter(expression, next);
            const int32_t close =
                open == std::u16string::npos ? -1 : FindClosingParenthesis(expression, open + 1);
            if (close < 0)
                return fail(VORT::RESULT_EXPRESSION_INVALID, next);
            std::u16string argument = expression.substr(open + 1, static_cast<size_t>(close) - open - 1);
            VORT::StringUtils::TrimLeft(argument);
            VORT::StringUtils::TrimRight(argument);
            // Equal first and last positions mean at most one bracket of that kind; both are npos
            // when there is none.
            const size_t firstOpen = argument.find(u'[');
            const size_t lastOpen = argument.rfind(u'[');
            const size_t firstClose = argument.find(u']');
            if (firstOpen != lastOpen || firstClose != argument.rfind(u']') ||
                argument.find(argumentSeparator) != std::u16string::npos)
                return fail(kResultBracketMisuse, open);
            // Band 0 is assumed when none is written; the check on bandCount further down accepts
            // that only for an input with a single band.
            int32_t statBand = 0;
            std::u16string statName = argument;
            if (firstOpen != std::u16string::npos)
            {
                const std::u16string bandText =
                    VORT::StringUtils::TrimChars(argument.substr(lastOpen + 1), u"]");
                if (bandText.empty())
                    return fail(kResultBracketMisuse, open);
                statBand = VORT::StringUtils::AToI(bandText);
                statName = argument.substr(0, firstOpen);
            }
            size_t input = 0;
            const size_t searched = std::min<size_t>(inputCount, aliases.size());
            while (input < searched && !EqualsNoCase(aliases[input], statName))
                ++input;
            if (input == searched)
                return fail(VORT::RESULT_EXPRESSION_INVALID, open + 1);
            const std::vector<std::vector<double>>* tables[] = {&bandMinimum, &bandMaximum, &bandMean,
                                                                &bandVariance, &bandStdDev};
            // The minimum table sets the number of bands for all five statistics. An input without
            // statistics counts 0 bands, so even band 0 is refused.
            const size_t bandCount = input < bandMinimum.size() ? bandMinimum[input].size() : 0;
            if (statBand < 0 || static_cast<size_t>(statBand) >= bandCount)
                return fail(VORT::RESULT_INVALID_BAND_INDEX, open);
            if (firstOpen == std::u16string::npos && bandCount > 1)
                return fail(kResultStatisticNeedsBand, open);
            const auto& table = *tables[statistic];
            const double value = input < table.size() && static_cast<size_t>(statBand) < table[input].size()
                                     ? table[input][static_cast<size_t>(statBand)]
                                     : 0.0;
            // Recorded on every use, without a duplicate check, and marked as a statistic: its
            // value is already in the formula, so it needs no parameter.
            references.names.push_back(statName);
            references.inputs.push_back(static_cast<uint32_t>(input));
            references.bands.push_back(statBand);
            references.isStatistic.push_back(true);
            references.positions.push_back(static_cast<int32_t>(next));
            out += FormatCalculatorNumber(value);
            // Jumping past the parenthesis keeps the argument from being scanned again, which
            // would list it as a per-cell reference as well.
            i = static_cast<size_t>(close) + 1;
            continue;
        }
        // 6. grid values
        static const char16_t* const kGridValues[] = {u"GetXOrigin",   u"GetYOrigin", u"GetCellSizeX",
                                                      u"GetCellSizeY", u"GetCols",    u"GetRows"};
        int gridValue = -1;
        for (int g = 0; g < 6; ++g)
        {
            if (EqualsNoCase(token, kGridValues[g]))
                gridValue = g;
        }
        if (gridValue >= 0)
        {
            const size_t open = OpeningAfter(expression, next);
            const int32_t close =
                open == std::u16string::npos ? -1 : FindClosingParenthesis(expression, open + 1);
            if (close < 0)
                return fail(VORT::RESULT_EXPRESSION_INVALID, next);
            // These functions take no argument; only blanks and tabs may stand between the
            // parentheses.
            for (size_t k = open + 1; k < static_cast<size_t>(close); ++k)
            {
                if (expression[k] != u' ' && expression[k] != u'\t')
                    return VORT::OperationStatus::Failure(
                        static_cast<int32_t>(VORT::RESULT_EXPRESSION_INVALID));
            }
            // Same order as kGridValues, whose index picks the number.
            const double values[] = {gridOriginX,
                                     gridOriginY,
                                     gridCellSizeX,
                                     gridCellSizeY,
                                     static_cast<double>(gridColumns),
                                     static_cast<double>(gridRows)};
            out += FormatCalculatorNumber(values[gridValue]);
            i = static_cast<size_t>(close) + 1;
            continue;
        }
        // 7. value tests
        if (EqualsNoCase(token, u"ANY"))
        {
            const size_t open = OpeningAfter(expression, next);
            const int32_t close =
                open == std::u16string::npos ? -1 : FindClosingParenthesis(expression, open + 1);
            if (close < 0)
            {
                out += token;
                continue;
            }
            const size_t after = static_cast<size_t>(close) + 1;
            std::u16string argument = expression.substr(open + 1, static_cast<size_t>(close) - open - 1);
            VORT::StringUtils::TrimLeft(argument);
            VORT::StringUtils::TrimRight(argument);
            if (argument.empty())
                return fail(VORT::RESULT_EXPRESSION_INVALID, after);
            // Splits at top-level separators only, so a separator inside nested parentheses or
            // brackets stays within its piece. The first piece is the reference, the others are
            // the values to test.
            std::vector<std::u16string> pieces(1);
            int parens = 0;
            int brackets = 0;
            for (char16_t c : argument)
            {
                if (c == argumentSeparator && parens == 0 && brackets == 0)
                {
                    pieces.emplace_back();
                    continue;
                }
                if (c == u'(')
                    ++parens;
                else if (c == u')')
                    --parens;
                else if (c == u'[')
                    ++brackets;
                else if (c == u']')
                    --brackets;
                pieces.back() += c;
            }
            if (pieces.size() < 2)
                return fail(VORT::RESULT_EXPRESSION_INVALID, after);
            std::u16string first = pieces[0];
            VORT::StringUtils::TrimLeft(first);
            VORT::StringUtils::TrimRight(first);
            std::u16string reference;
            if (ResolveRasterReference(first, argumentSeparator, name, band, aliases, inputFieldIndices,
                                       inputFieldBandCounts, references, static_cast<int32_t>(after)))
                reference = BandParameter(name, band);
            // Joins the tests with "|": ANY(a,5,10..20) becomes (%a%=5|(%a%>=10&%a%<20)), so a
            // range includes its lower end but not its upper. The outer parentheses keep the
            // alternatives together next to other operators. Values are copied as typed, without
            // going through the word tests above.
            out += u'(';
            for (size_t k = 1; k < pieces.size(); ++k)
            {
                if (k > 1)
                    out += u'|';
                const std::u16string& piece = pieces[k];
                const size_t colon = piece.find(u':');
                if (colon == std::u16string::npos)
                    out += reference + u"=" + piece;
                else
                    out += u"(" + reference + u">=" + piece.substr(0, colon) + u"&" + reference + u"<" +
                           piece.substr(colon + 1) + u")";
            }
            out += u')';
            i = after;
            continue;
        }
        // 8. anything else is taken to be a function of the formula language
        if (next >= length || expression.find(u'(', next) == std::u16string::npos)
            return fail(VORT::RESULT_EXPRESSION_INVALID, next);
        out += token;
    }

    // Blanks go only now because the scan needs them to separate words: "if a" without its blank
    // would read as the single word "ifa".
    formula.clear();
    for (char16_t c : out)
    {
        if (c != u' ' && c != u'\t')
            formula += c;
    }
    return VORT::OperationStatus::Success();
}
