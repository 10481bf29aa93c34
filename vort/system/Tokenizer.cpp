/*
 * Cuts a line into token ranges by character sets and then copies the text of those ranges out of
 * the source. Tokenize calls Step repeatedly; Step carries the position p and the remaining count
 * r, and leaves p on the delimiter that ended a word so that the following call can judge it. A
 * separator consumed there decides whether a missing value counts as an empty field. The setters
 * rebuild two combined sets, which Step uses for its tests.
 */
#include "vort/system/Tokenizer.h"

#include <algorithm>
#include <climits>

namespace VORT::System
{

namespace
{
bool InSet(const std::string& set, char c)
{
    return set.find(c) != std::string::npos;
}
} // namespace

CTokenizer::CTokenizer() : CTokenizer(std::string()) {}

CTokenizer::CTokenizer(std::string source)
    : m_source(std::move(source)), m_separators(kDefaultSeparators), m_whitespace(kDefaultWhitespace),
      m_quotes(kDefaultQuotes), m_specials(kDefaultSpecials)
{
    RebuildDelimiterSets();
}

CTokenizer::~CTokenizer() = default;

void CTokenizer::SetSeparators(std::string set)
{
    m_separators = std::move(set);
    RebuildDelimiterSets();
}

void CTokenizer::SetWhitespace(std::string set)
{
    m_whitespace = std::move(set);
    RebuildDelimiterSets();
}

void CTokenizer::SetQuotes(std::string set)
{
    m_quotes = std::move(set);
    RebuildDelimiterSets();
}

void CTokenizer::SetSpecials(std::string set)
{
    m_specials = std::move(set);
    RebuildDelimiterSets();
}

void CTokenizer::RebuildDelimiterSets()
{
    // The terminators are built from the delimiters, so this order matters.
    m_delimiters = m_separators + m_quotes + m_specials;
    m_terminators = m_whitespace + m_delimiters;
}

std::string CTokenizer::GetTokenText(uint64_t index) const
{
    if (index >= m_tokens.size())
        return std::string();
    return m_tokens[index].text;
}

void CTokenizer::DestroyToken(Token& token)
{
    // Swapping with a temporary gives up the buffer, which clear() need not do; start, length and
    // kind stay as they were.
    std::string().swap(token.text);
}

int64_t CTokenizer::SkipWhitespace(int64_t from, int64_t end) const
{
    for (int64_t i = from; i < end; ++i)
    {
        if (!InSet(m_whitespace, m_source[static_cast<size_t>(i)]))
            return i;
    }
    return -1;
}

// One scanning step from position p with r characters left; true when a token was found.
bool CTokenizer::Step(int64_t& p, int64_t& r, bool first, Token& token) const
{
    const int64_t n = static_cast<int64_t>(m_source.size());
    const int64_t end = p + r;
    auto at = [this](int64_t i) { return m_source[static_cast<size_t>(i)]; };
    auto finish = [&]()
    {
        p = n;
        r = 0;
    };
    auto make = [&](int64_t start, int64_t stop, TokenKind kind)
    {
        token.start = static_cast<int32_t>(start);
        token.length = static_cast<int32_t>(stop - start);
        token.kind = kind;
    };

    // Set once this step has consumed a separator: from then on a missing value is an empty field,
    // not nothing.
    bool separatorPassed = false;
    if (!first)
    {
        const char c = at(p);
        if (InSet(m_specials, c))
        {
            make(p, n, TokenKind::Comment);
            finish();
            return true;
        }
        // The delimiter set holds the quotes too, but a quote opens a token and must not be
        // swallowed as a separator.
        if (!InSet(m_quotes, c) && InSet(m_delimiters, c))
        {
            ++p;
            --r;
            separatorPassed = true;
        }
    }

    const int64_t b = SkipWhitespace(p, end);
    if (b < 0)
    {
        // A separator at the end leaves one trailing empty field.
        if (separatorPassed)
            make(p, p, TokenKind::Word);
        finish();
        return separatorPassed;
    }
    p = b;
    r = end - b;
    const char c = at(b);

    // After a separator this test is skipped, so that "a,#b" first yields an empty field, and the
    // comment only in the next step.
    if (!separatorPassed && InSet(m_specials, c))
    {
        make(b, n, TokenKind::Comment);
        finish();
        return true;
    }

    auto skipAfter = [&](int64_t from)
    {
        const int64_t next = SkipWhitespace(from, end);
        if (next < 0)
            finish();
        else
        {
            p = next;
            r = end - next;
        }
    };

    if (InSet(m_quotes, c))
    {
        int64_t close = -1;
        for (int64_t i = b + 1; i < end; ++i)
        {
            if (at(i) == c)
            {
                close = i;
                break;
            }
        }
        if (close < 0)
        {
            // Without a closing quote the token takes what is left of the scanned range.
            make(b + 1, end, TokenKind::Quoted);
            finish();
            return true;
        }
        make(b + 1, close, TokenKind::Quoted);
        // Moving to the next non-blank character lets a comma after the closing quote be consumed
        // as a separator: "x",y gives x and y with no empty field between them.
        skipAfter(close + 1);
        return true;
    }

    if (InSet(m_delimiters, c))
    {
        // A separator or comment character right after a separator: an empty field; the next
        // step consumes that character.
        make(b, b, TokenKind::Word);
        return true;
    }

    int64_t d = -1;
    for (int64_t i = b; i < n; ++i)
    {
        if (InSet(m_terminators, at(i)))
        {
            d = i;
            break;
        }
    }
    if (d < 0 || d >= end)
    {
        make(b, end, TokenKind::Word);
        finish();
        return true;
    }
    make(b, d, TokenKind::Word);
    // A delimiter stays unconsumed: a,,b gives a, then an empty field at the second comma, then b.
    if (InSet(m_delimiters, at(d)))
    {
        p = d;
        r = end - d;
    }
    else
        skipAfter(d + 1);
    return true;
}

void CTokenizer::Tokenize(int32_t count)
{
    m_tokens.clear();
    if (count <= 0)
        return;
    int64_t p = 0;
    int64_t r = std::min<int64_t>(count, static_cast<int64_t>(m_source.size()));
    // Every step either consumes a character or yields an empty field whose delimiter the next
    // step consumes; the bound only guards against sets that overlap in unforeseen ways.
    int64_t stepsLeft = 2 * r + 2;
    // The first step does not consume a leading separator, so ",a" gives an empty field before a.
    bool first = true;
    while (r > 0 && stepsLeft-- > 0)
    {
        Token token;
        if (Step(p, r, first, token))
            m_tokens.push_back(std::move(token));
        first = false;
    }
    // A trailing empty field starts at the source's size, a position substr still accepts.
    for (Token& token : m_tokens)
        token.text = m_source.substr(static_cast<size_t>(token.start), static_cast<size_t>(token.length));
}

} // namespace VORT::System
