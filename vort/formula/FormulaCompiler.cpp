/*
 * Translates formula text into postfix code, a row of 16-bit words with a separate table of
 * constants. TranslateFormula first shortens two-character operators to one, then lets
 * CFormulaParser split the text recursively at its weakest operator, emitting both operands before
 * the operator. Parts made of constants alone are run through the interpreter at once and replaced
 * by their result. The finished code must fit the length estimate and the interpreter's stack
 * before it is handed out. Parser and caller share the context: its constant table grows during
 * the parse, and a non-null message there means failure.
 */
#include "vort/formula/FormulaCompiler.h"

#include "vort/formula/FormulaFunctions.h"
#include "vort/formula/FormulaInterpreter.h"
#include "vort/system/StringUtils.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

namespace VORT::Formula
{

// The position in this string ties a parameter to its letter, and CFormula turns a letter back
// into an index by subtracting 'a', so the letters must stay consecutive and in this order.
const std::u16string FormulaVariableLetters = u"abcdefghijklmnopqrstuvwxyz";
const std::u16string FormulaIdentifierChars =
    u"abcdefghijklmnopqrstuvwxyz_|.@#!$%&ABCDEFGHIJKLMNOPQRSTUVWXYZ";

namespace
{

// Relaxed access is enough because this lone value does not guard other data. Each parser copies
// it once when it is built, so a change from another thread cannot switch separators in the middle
// of a compile.
std::atomic<char16_t> g_argumentSeparator{u','};

// Character classes of the "C" locale; nothing above 127 belongs to any.
bool IsLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsLower(char16_t c)
{
    return c >= u'a' && c <= u'z';
}
bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
// A literal of digits alone as the whole number it writes, which a double holds only up to 2^53;
// any other literal (and one beyond 64 bits) as the double it reads as.
long double ExactWholeNumber(std::u16string_view text, double value)
{
    uint64_t n = 0;
    for (char16_t c : text)
    {
        if (!IsDigit(c))
            return value;
        const uint64_t digit = static_cast<uint64_t>(c - u'0');
        // Tests before multiplying, since n * 10 + digit could wrap. With n = 1844674407370955161
        // a digit 5 still fits (it gives UINT64_MAX), a digit 6 does not and the double is used.
        if (n > (UINT64_MAX - digit) / 10)
            return value;
        n = n * 10 + digit;
    }
    return text.empty() ? static_cast<long double>(value) : static_cast<long double>(n);
}
bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool IsIdentifierChar(char16_t c)
{
    return IsLetter(c) || IsDigit(c) || c == u'_';
}
// Covers the one-character forms that NormaliseOperators writes: # for >=, $ for <= and @ for <>.
// EstimateCodeLength counts with it, so an operator added to the parser has to be added here as
// well.
bool IsOperatorChar(char16_t c)
{
    switch (c)
    {
    case u'#':
    case u'$':
    case u'&':
    case u'*':
    case u'+':
    case u'-':
    case u'/':
    case u'<':
    case u'=':
    case u'>':
    case u'@':
    case u'^':
    case u'|':
        return true;
    default:
        return false;
    }
}

const char16_t* const kMissingOperand = u"missing operand";
const char16_t* const kUnmatched = u"unmatched parentheses";
const char16_t* const kSyntaxError = u"syntax error";
const char16_t* const kFunctionNotFound = u"function not found";
const char16_t* const kImproperSyntax = u"improper function syntax";
const char16_t* const kTooManyParameters = u"too many parameters";
const char16_t* const kTooFewParameters = u"too few parameters";
const char16_t* const kTooManyConstants = u"too many constants";
const char16_t* const kUndeclared = u"undeclared parameter";
const char16_t* const kNoMemory = u"no memory";
const char16_t* const kEstimateTooSmall = u"I4: size estimate too small";
const char16_t* const kTooComplex = u"expression too complex";

// The recursive splitter over one working text.
class CFormulaParser
{
public:
    // The context, text and code are kept by reference and must outlive the parser.
    CFormulaParser(FormulaContext& context, const std::u16string& text, std::vector<char16_t>& code)
        : m_context(context), m_text(text), m_code(code), m_separator(GetFormulaArgumentSeparator())
    {
    }

    // Compiles text[begin, end) onto the code; false on failure (message and position set).
    bool ParseSubexpression(size_t begin, size_t end, int32_t nesting);

private:
    // Returns false so that a caller can record the error and leave in one statement.
    bool Fail(const char16_t* message, size_t position)
    {
        m_context.message = message;
        m_context.errorPosition = static_cast<int32_t>(position);
        return false;
    }
    // Index of the split point of one precedence level in [begin, end), or npos.
    template <class Pred> size_t FindSplit(size_t begin, size_t end, Pred belongs) const
    {
        int depth = 0;
        // Walks from the right, which is why ")" raises the depth and "(" lowers it. Taking the
        // rightmost match makes operators of one level group to the left: "8-3-2" splits at the
        // second minus and gives (8-3)-2 = 3.
        for (size_t i = end; i-- > begin;)
        {
            const char16_t c = m_text[i];
            if (c == u')')
                ++depth;
            else if (c == u'(')
                --depth;
            else if (depth == 0 && belongs(i))
                return i;
        }
        return std::u16string::npos;
    }
    bool Binary(size_t begin, size_t split, size_t end, int32_t nesting);
    bool Function(size_t begin, size_t end, int32_t nesting);
    bool PushConstant(double value, size_t position, long double exact);
    bool FoldConstants(size_t start, int operandCount, bool isFunction);

    FormulaContext& m_context;
    const std::u16string& m_text;
    std::vector<char16_t>& m_code;
    char16_t m_separator;
};

bool CFormulaParser::PushConstant(double value, size_t position, long double exact)
{
    if (m_context.constantCount >= FormulaMaxConstants)
        return Fail(kTooManyConstants, position);
    // A constant takes two words, D and its index in the table. The two tables run in parallel, so
    // both are filled at the same index before the count moves on.
    m_code.push_back(u'D');
    m_code.push_back(static_cast<char16_t>(m_context.constantCount));
    m_context.exactConstants[static_cast<size_t>(m_context.constantCount)] = exact;
    m_context.constants[static_cast<size_t>(m_context.constantCount++)] = value;
    return true;
}

// Replaces the code from start on by one constant when it is operandCount constants followed
// by a foldable operator or function.
bool CFormulaParser::FoldConstants(size_t start, int operandCount, bool isFunction)
{
    // "2*3" compiles to D 0 D 1 *, five words, which equals 2 * 2 + 1. Any other length means that
    // an operand is more than a plain constant; the code then stays as it is, and true only says
    // that nothing failed.
    const size_t length = m_code.size() - start;
    const size_t tail = isFunction ? 2 : 1;
    if (length != 2 * static_cast<size_t>(operandCount) + tail)
        return true;
    // The operands must be the newest constants in the table, in order, because folding frees
    // their slots by lowering the count.
    const int32_t first = m_context.constantCount - operandCount;
    for (int k = 0; k < operandCount; ++k)
    {
        if (m_code[start + 2 * k] != u'D' || m_code[start + 2 * k + 1] != static_cast<char16_t>(first + k))
            return true;
    }
    // Arithmetic and negation fold, as do functions whose table row allows it, including those
    // without arguments. Comparisons, & and | are left for evaluation.
    const char16_t op = m_code[start + 2 * operandCount];
    if (isFunction)
    {
        const char16_t row = m_code[start + 2 * operandCount + 1];
        if (op != u'F' || row >= FormulaFunctionCount || FormulaFunctionTable[row].noFold)
            return true;
    }
    else if (op != u'+' && op != u'-' && op != u'*' && op != u'/' && op != u'^' && op != u'M')
        return true;

    // Running the interpreter itself keeps a folded result in step with what evaluation would
    // give. The whole constant table is copied because the D words hold indexes into the full
    // table, not into this piece.
    CodedFunction snippet;
    snippet.code.assign(m_code.begin() + static_cast<std::ptrdiff_t>(start), m_code.end());
    snippet.code.push_back(0);
    snippet.constants.assign(m_context.constants.begin(),
                             m_context.constants.begin() + m_context.constantCount);
    const double value = ExecuteCode(m_context, true, snippet);
    if (m_context.message != nullptr)
        return false;
    // A negated literal keeps its exact value; anything computed is its double.
    const long double exact = !isFunction && op == u'M' && !IsNull(value)
                                  ? -m_context.exactConstants[static_cast<size_t>(first)]
                                  : value;
    // Frees the operands' slots first, so the result lands in the first of them: D 0 D 1 * with
    // the constants 2 and 3 becomes D 0 with the constant 6. The exact value was read above,
    // before its slot is overwritten.
    m_context.constantCount = first;
    m_code.resize(start);
    return PushConstant(value, start, exact);
}

// Emits left operand, right operand, operator, so "a+b*c" becomes V a V b V c * +. The start is
// noted before the operands so that FoldConstants can look at exactly this part of the code.
bool CFormulaParser::Binary(size_t begin, size_t split, size_t end, int32_t nesting)
{
    const size_t start = m_code.size();
    if (!ParseSubexpression(begin, split, nesting + 1) || !ParseSubexpression(split + 1, end, nesting + 1))
        return false;
    m_code.push_back(m_text[split]);
    return FoldConstants(start, 2, false);
}

// Tries the operators from weakest to strongest and splits at the first level that occurs outside
// parentheses: |, then &, equality, ordering, + and -, * and /, leading minus, ^. What holds none
// of these is a parenthesised part, a variable, a number or a function call. The order of the
// blocks is the precedence, so moving one changes what formulas mean.
bool CFormulaParser::ParseSubexpression(size_t begin, size_t end, int32_t nesting)
{
    // An operator with nothing beside it ends here: "a+" leaves an empty right side.
    if (begin >= end)
        return Fail(kMissingOperand, begin);
    // Each level of recursion adds one, so this limits how deep the native call stack can grow on
    // heavily nested text.
    if (nesting > FormulaMaxNesting)
        return Fail(kTooComplex, begin);

    // FindSplit counts on balanced parentheses, so each range is checked before it is split.
    // Totals alone would not do: "a)(b" has one of each, and fails at index 1 when the count drops
    // below zero.
    int count = 0;
    for (size_t i = begin; i < end; ++i)
    {
        if (m_text[i] == u'(')
            ++count;
        else if (m_text[i] == u')' && --count < 0)
            return Fail(kUnmatched, i);
    }
    if (count > 0)
        return Fail(kUnmatched, end - 1);

    static const char16_t* const kLevels[] = {u"|", u"&", u"=@", u"<>$#"};
    for (const char16_t* level : kLevels)
    {
        const std::u16string_view set(level);
        const size_t split = FindSplit(begin, end, [&](size_t i) { return set.find(m_text[i]) != set.npos; });
        if (split != std::u16string::npos)
            return Binary(begin, split, end, nesting);
    }
    {
        const size_t split = FindSplit(begin, end,
                                       [&](size_t i)
                                       {
                                           const char16_t c = m_text[i];
                                           if (c != u'+' && c != u'-')
                                               return false;
                                           // A minus at the start is a sign and is handled further
                                           // down. A plus there does count as a split, so "+3"
                                           // fails with a missing left operand.
                                           if (i == begin)
                                               return c == u'+';
                                           const char16_t before = m_text[i - 1];
                                           // Signs inside an exponent must not split a number:
                                           // "1E-5" stays whole.
                                           if (before == u'E')
                                               return false;
                                           // A small e is also a variable, so it counts as an
                                           // exponent only after a digit: "2e-3" is one number,
                                           // "e-3" is a subtraction. The test i - 1 > begin keeps
                                           // the look at i - 2 inside the range.
                                           if (before == u'e' && i - 1 > begin && IsDigit(m_text[i - 2]))
                                               return false;
                                           return true;
                                       });
        if (split != std::u16string::npos)
            return Binary(begin, split, end, nesting);
    }
    {
        const size_t split =
            FindSplit(begin, end, [&](size_t i) { return m_text[i] == u'*' || m_text[i] == u'/'; });
        if (split != std::u16string::npos)
            return Binary(begin, split, end, nesting);
    }
    // Stands after * and / but before ^, so "-2^2" is -(2^2) = -4, while "-a*b" has already been
    // split into (-a)*b.
    if (m_text[begin] == u'-')
    {
        const size_t start = m_code.size();
        if (!ParseSubexpression(begin + 1, end, nesting + 1))
            return false;
        m_code.push_back(u'M');
        return FoldConstants(start, 1, false);
    }
    {
        // Powers group to the left as well: "2^3^2" is (2^3)^2 = 64.
        const size_t split = FindSplit(begin, end, [&](size_t i) { return m_text[i] == u'^'; });
        if (split != std::u16string::npos)
            return Binary(begin, split, end, nesting);
    }

    // Blanks are cut only once no operator is left to split at. A piece of nothing but blanks, as
    // in "a+ ", therefore ends as a syntax error and not as a missing operand.
    while (begin < end && IsSpace(m_text[begin]))
        ++begin;
    while (end > begin && IsSpace(m_text[end - 1]))
        --end;
    if (begin >= end)
        return Fail(kSyntaxError, begin);

    // The outer two need not belong together. "(a)(b)" is stripped to "a)(b", which the balance
    // check of the next call then refuses.
    if (m_text[begin] == u'(' && m_text[end - 1] == u')')
        return ParseSubexpression(begin + 1, end - 1, nesting + 1);

    // A single small letter is a variable at this point; longer names and capitals go on to the
    // function lookup.
    if (end - begin == 1 && IsLower(m_text[begin]))
    {
        m_code.push_back(u'V');
        m_code.push_back(m_text[begin]);
        return true;
    }

    double value = 0.0;
    const std::u16string_view number = std::u16string_view(m_text).substr(begin, end - begin);
    if (ParseFormulaNumber(number, value))
        return PushConstant(value, begin, ExactWholeNumber(number, value));

    if (IsLetter(m_text[begin]) || m_text[begin] == u'_')
        return Function(begin, end, nesting);

    return Fail(kSyntaxError, begin);
}

bool CFormulaParser::Function(size_t begin, size_t end, int32_t nesting)
{
    size_t after = begin + 1;
    while (after < end && IsIdentifierChar(m_text[after]))
        ++after;
    const int32_t row = FindFormulaFunction(m_text.data() + begin, after - begin);
    if (row < 0)
        return Fail(kFunctionNotFound, begin);
    // The bracket must follow the name directly, so "f (a)" is refused, and the call must fill the
    // whole range. With both checks passed, close lies behind open.
    if (after >= end || m_text[after] != u'(' || m_text[end - 1] != u')')
        return Fail(kImproperSyntax, after);

    const size_t open = after;
    const size_t close = end - 1;
    const int argumentCount = FormulaFunctionTable[row].argumentCount;
    const size_t start = m_code.size();
    // Blanks between the brackets are accepted here, anything else counts as a parameter too many.
    if (argumentCount == 0)
    {
        for (size_t i = open + 1; i < close; ++i)
        {
            if (!IsSpace(m_text[i]))
                return Fail(kTooManyParameters, open + 1);
        }
    }
    else
    {
        // Pieces between the separators at parenthesis depth 0.
        size_t pieceBegin[5];
        // Five entries are the limit for argumentCount in the function table; a function with more
        // arguments needs larger arrays.
        size_t pieceEnd[5];
        int pieces = 0;
        int depth = 0;
        size_t from = open + 1;
        // Runs up to and including the closing bracket, which ends the last piece. In "f(a,(b,c))"
        // the second comma lies at depth 1 and does not split. "f()" yields one empty piece, so a
        // one-argument function reports a missing operand.
        for (size_t i = open + 1; i <= close; ++i)
        {
            const char16_t c = m_text[i];
            if (i == close || (c == m_separator && depth == 0))
            {
                // Tested before the write, so the number of stored pieces cannot pass
                // argumentCount.
                if (pieces == argumentCount)
                    return Fail(kTooManyParameters, from);
                pieceBegin[pieces] = from;
                pieceEnd[pieces] = i;
                ++pieces;
                from = i + 1;
            }
            else if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
        }
        if (pieces < argumentCount)
            return Fail(kTooFewParameters, close - 1);
        for (int k = 0; k < pieces; ++k)
        {
            if (!ParseSubexpression(pieceBegin[k], pieceEnd[k], nesting + 1))
                return false;
        }
    }
    m_code.push_back(u'F');
    m_code.push_back(static_cast<char16_t>(row));
    return FoldConstants(start, argumentCount, true);
}

// Deepest value stack the code needs, or -1 when it pops an empty stack.
int32_t StackDepth(const std::vector<char16_t>& code)
{
    // Replays the code counting values only. For V a V b V c * + the depth goes 1, 2, 3, 2, 1 and
    // the answer is 3.
    int32_t depth = 0;
    int32_t deepest = 0;
    for (size_t i = 0; i < code.size() && code[i] != 0; ++i)
    {
        const char16_t word = code[i];
        int32_t pops = 0;
        int32_t pushes = 1;
        if (word == u'D' || word == u'V')
        {
            pops = 0;
            // Steps over the operand word. It may well be 0, as for constant 0, and would
            // otherwise be taken for the end of the code.
            ++i;
        }
        else if (word == u'F')
        {
            ++i;
            pops = i < code.size() && code[i] < FormulaFunctionCount
                       ? FormulaFunctionTable[code[i]].argumentCount
                       : 0;
        }
        else if (word == u'M')
            pops = 1;
        else
            pops = 2;
        if (depth < pops)
            return -1;
        depth += pushes - pops;
        if (depth > deepest)
            deepest = depth;
    }
    return deepest;
}

} // namespace

char16_t GetFormulaArgumentSeparator()
{
    return g_argumentSeparator.load(std::memory_order_relaxed);
}

void SetFormulaArgumentSeparator(char16_t separator)
{
    g_argumentSeparator.store(separator, std::memory_order_relaxed);
}

void NormaliseOperators(std::u16string& text)
{
    // Compacts in place: out never passes i, so nothing is overwritten before it has been read.
    // "a<=b&&c" becomes "a$b&c".
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i];
        const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        char16_t replacement = 0;
        if ((c == u'&' || c == u'|' || c == u'=') && next == c)
            replacement = c;
        else if (c == u'<' && next == u'=')
            replacement = u'$';
        else if (c == u'>' && next == u'=')
            replacement = u'#';
        else if (c == u'<' && next == u'>')
            replacement = u'@';
        if (replacement != 0)
        {
            text[out++] = replacement;
            ++i;
        }
        else
            text[out++] = c;
    }
    text.resize(out);
}

// Guesses generously how many words the normalised text needs; TranslateFormula rejects code that
// turns out longer. For "a+2" it gives 2 + 1 + 5 = 8, while V a D 0 + takes 5. A new construct in
// the parser must be weighed here so that the estimate stays at or above the real length.
int32_t EstimateCodeLength(std::u16string_view text)
{
    int64_t functions = 0, variables = 0, operators = 0, numbers = 0;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const char16_t c = text[i];
        const char16_t before = i > 0 ? text[i - 1] : 0;
        // The end of the text counts as a character that is neither a letter nor "(".
        const char16_t next = i + 1 < n ? text[i + 1] : 0;
        // A run of letters is counted once, at its last letter, as a function before "(" and as a
        // variable otherwise. A capital E is left to the number scan below.
        if (IsLetter(c) && c != u'E')
        {
            if (next == u'(')
                ++functions;
            else if (!IsLetter(next))
                ++variables;
        }
        if (IsOperatorChar(c) && (i == 0 || before != u'E'))
            ++operators;
        const bool startsNumber =
            IsDigit(c) || c == u'.' || c == u'E' || ((c == u'+' || c == u'-') && i > 0 && before == u'E');
        if (startsNumber)
        {
            ++numbers;
            // Taking the first character unconditionally guarantees progress and makes text[i - 1]
            // valid in the loop. A small e ends the scan, so "1e-5" counts as number, variable,
            // operator and number, 13 in place of the 2 words it needs.
            ++i;
            while (i < n)
            {
                const char16_t d = text[i];
                if (IsDigit(d) || d == u'.' || d == u'E' || ((d == u'+' || d == u'-') && text[i - 1] == u'E'))
                    ++i;
                else
                    break;
            }
            continue;
        }
        ++i;
    }
    const int64_t w = 5 * numbers + 5 * functions + 2 * variables + operators;
    // The counts are 64-bit and the sum is capped, so a huge text cannot turn into a negative
    // estimate.
    return w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
}

// Accepts digits with an optional point and exponent, and the whole text has to match. ".5" and
// "5." pass; ".", "1e" and signed text do not, since the parser deals with a leading minus itself.
// The value is left untouched on failure.
bool ParseFormulaNumber(std::u16string_view text, double& value)
{
    size_t i = 0;
    const size_t n = text.size();
    size_t digits = 0;
    while (i < n && IsDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == u'.')
    {
        ++i;
        while (i < n && IsDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E'))
    {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < n && IsDigit(text[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    // The checks above let through only digits, a point, e, E and signs, so narrowing to char
    // loses nothing.
    std::string narrow(n, '\0');
    for (size_t k = 0; k < n; ++k)
        narrow[k] = static_cast<char>(text[k]);
    value = VORT::StringUtils::AToF(narrow);
    return true;
}

CodedFunction TranslateFormula(FormulaContext& context, std::u16string_view text,
                               std::u16string_view declaredLetters, int32_t& codeLength,
                               int32_t& failurePosition)
{
    context.errorPosition = -1;
    codeLength = 0;
    failurePosition = -1;
    CodedFunction result;
    try
    {
        std::u16string work(text);
        // Has to come first: the estimate and the parser know only the one-character operators.
        NormaliseOperators(work);

        for (size_t i = 0; i < work.size(); ++i)
        {
            // A small letter with no letter beside it is a variable and must be declared; one with
            // a letter neighbour is taken as part of a name and left to the parser.
            if (!IsLower(work[i]))
                continue;
            const bool letterBefore = i > 0 && IsLetter(work[i - 1]);
            const bool letterAfter = i + 1 < work.size() && IsLetter(work[i + 1]);
            if (!letterBefore && !letterAfter && declaredLetters.find(work[i]) == declaredLetters.npos)
            {
                context.errorPosition = static_cast<int32_t>(i);
                context.message = kUndeclared;
                failurePosition = static_cast<int32_t>(i);
                return result;
            }
        }

        const int32_t estimate = EstimateCodeLength(work);
        std::vector<char16_t> code;
        code.reserve(2 * static_cast<size_t>(estimate) + 2);
        // Both tables get their full size here because PushConstant writes by index. The message
        // is cleared as well, since folding and the check after the parse read a non-null message
        // as a failure.
        context.constantCount = 0;
        context.constants.assign(FormulaMaxConstants, 0.0);
        context.exactConstants.assign(FormulaMaxConstants, 0.0L);
        context.message = nullptr;

        CFormulaParser parser(context, work, code);
        if (!parser.ParseSubexpression(0, work.size(), 0) || context.message != nullptr)
        {
            if (context.message == nullptr)
                context.message = kSyntaxError;
            failurePosition = context.errorPosition;
            context.constants.clear();
            return result;
        }
        // Taken before the closing 0 is added, so neither the estimate nor codeLength counts that
        // word.
        const int32_t length = static_cast<int32_t>(code.size());
        code.push_back(0);
        if (length > estimate)
        {
            context.message = kEstimateTooSmall;
            context.constants.clear();
            return result;
        }
        // The depth depends on grouping: "a+b+c+d" needs 2 values, "a+(b+(c+d))" needs 4. Settling
        // it here, once per compile, means that it need not be worked out again for each cell.
        const int32_t depth = StackDepth(code);
        if (depth < 0 || depth > FormulaStackSize)
        {
            context.message = kTooComplex;
            context.constants.clear();
            return result;
        }
        result.code = std::move(code);
        result.code.shrink_to_fit();
        // Copies just the slots in use; those freed by folding lie beyond constantCount.
        result.constants.assign(context.constants.begin(), context.constants.begin() + context.constantCount);
        result.exactConstants.assign(context.exactConstants.begin(),
                                     context.exactConstants.begin() + context.constantCount);
        result.stackDepth = depth;
        context.constants.clear();
        codeLength = length;
        return result;
    }
    catch (const std::bad_alloc&)
    {
        context.message = kNoMemory;
        context.constants.clear();
        codeLength = 0;
        failurePosition = -1;
        // Returns a fresh object because result may already hold the code without its constants
        // when memory runs out, and CFormula::Compile takes non-empty code as success.
        return CodedFunction{};
    }
}

} // namespace VORT::Formula
