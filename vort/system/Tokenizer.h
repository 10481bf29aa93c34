#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace VORT::System
{

enum class TokenKind : int32_t
{
    Word = 1,    // a word or a field between separators; may be empty
    Quoted = 2,  // the text between a pair of equal quote characters, without them
    Comment = 3, // the rest of the line from a comment character on, that character included
};

struct Token
{
    int32_t start = 0;  // offset of the first character in the source
    int32_t length = 0; // number of characters
    TokenKind kind = TokenKind::Word;
    std::string text; // the characters start .. start + length of the source
};

// Splits one line of narrow text into words, fields between separators, quoted texts and a
// trailing comment. Every character of a set is one byte; tokens are byte ranges of the source.
// Owners may read a line straight into Source() and take the tokens from Tokens().
class CTokenizer
{
public:
    CTokenizer();
    explicit CTokenizer(std::string source);
    ~CTokenizer();

    CTokenizer(const CTokenizer&) = default;
    CTokenizer& operator=(const CTokenizer&) = default;
    CTokenizer(CTokenizer&&) noexcept = default;
    CTokenizer& operator=(CTokenizer&&) noexcept = default;

    static constexpr const char* kDefaultSeparators = ",|";
    static constexpr const char* kDefaultWhitespace = " \t=\n";
    static constexpr const char* kDefaultQuotes = "\"'";
    static constexpr const char* kDefaultSpecials = "~!#*/\\";

    void SetSeparators(std::string set);
    void SetWhitespace(std::string set);
    void SetQuotes(std::string set);
    void SetSpecials(std::string set);

    // Recomputes the delimiter and terminator sets after a set was changed in place.
    void RebuildDelimiterSets();

    // Empties the token list and splits the first count characters of the source (callers pass
    // the source's length; a larger count is cut to it). A count of 0 or less gives no tokens.
    void Tokenize(int32_t count);
    // Splits the whole source.
    void Tokenize()
    {
        Tokenize(static_cast<int32_t>(m_source.size() > INT32_MAX ? INT32_MAX : m_source.size()));
    }

    // Replaces the source and splits it.
    void TokenizeLine(const std::string& line)
    {
        m_source = line;
        Tokenize();
    }

    // A copy of the token's text, or the empty text for an index at or beyond the token count.
    std::string GetTokenText(uint64_t index) const;

    uint64_t GetTokenCount() const { return m_tokens.size(); }

    // Frees a token's text.
    static void DestroyToken(Token& token);

    std::string& Source() { return m_source; }
    const std::string& Source() const { return m_source; }
    std::vector<Token>& Tokens() { return m_tokens; }
    const std::vector<Token>& Tokens() const { return m_tokens; }

    std::string& Separators() { return m_separators; }
    std::string& Whitespace() { return m_whitespace; }
    std::string& Quotes() { return m_quotes; }
    std::string& Specials() { return m_specials; }
    const std::string& Delimiters() const { return m_delimiters; }
    const std::string& Terminators() const { return m_terminators; }

private:
    bool Step(int64_t& p, int64_t& r, bool first, Token& token) const;
    int64_t SkipWhitespace(int64_t from, int64_t end) const;

    std::string m_source;
    std::vector<Token> m_tokens;
    std::string m_separators;
    std::string m_whitespace;
    std::string m_quotes;
    std::string m_specials;
    std::string m_delimiters;  // separators + quotes + specials
    std::string m_terminators; // whitespace + separators + quotes + specials
};

} // namespace VORT::System
