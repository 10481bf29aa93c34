/*
 * Reads text a line at a time into the tokenizer's own source buffer and answers questions about
 * the tokens of that line. ReadTokens has to succeed before the token queries mean anything, and
 * each call replaces the line and tokens of the one before. Token indexes are checked on every
 * query, so one out of range gives an empty, false, -1 or 0 result instead of failing.
 */
#include "vort/file/TextFile.h"

#include "vort/colour/ColourValues.h"
#include "vort/file/LegacyText.h"
#include "vort/system/StringUtils.h"

#include <cctype>

namespace VORT::File
{

CTextFile::CTextFile()
{
    SetInnerStreamClass("CASCIICFileStream");
}

// Delegating to the default constructor names the inner stream class before the file is opened.
CTextFile::CTextFile(const std::u16string& path) : CTextFile()
{
    Do_Close(false);
    Do_Open(path, System::StreamMode::Read);
}

CTextFile::~CTextFile() = default;

bool CTextFile::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && XFileStream::IsKindOf(name, true);
}

bool CTextFile::ReadTokens()
{
    if (!ReadLineA(tokenizer.Source()))
    {
        // Drops the previous line's tokens, so that queries after the end of the file find none.
        tokenizer.Tokens().clear();
        return false;
    }
    // Conversion comes before splitting because token starts are offsets into this buffer, and
    // GetColourToken uses them to index the converted line.
    tokenizer.Source() = TextLineToUtf8(tokenizer.Source(), legacyCodePage);
    // An empty line still returns true, with a token count of 0, so a reading loop does not take
    // it for the end of the file.
    if (tokenizer.Source().empty())
        tokenizer.Tokens().clear();
    else
        tokenizer.Tokenize();
    return true;
}

int CTextFile::GetTokenCount() const
{
    return static_cast<int>(tokenizer.Tokens().size());
}

std::string CTextFile::GetToken(int i) const
{
    return HasToken(i) ? tokenizer.Tokens()[static_cast<size_t>(i)].text : std::string();
}

bool CTextFile::TokenEquals(int i, const std::string& text) const
{
    return HasToken(i) && StringUtils::EqualsNoCase(tokenizer.Tokens()[static_cast<size_t>(i)].text, text);
}

// An empty text accepts any token of the wanted kinds, but a token that is itself empty, such as a
// quoted empty string, never matches.
bool CTextFile::IsTokenOfKind(int i, const std::string& text, bool plain, bool quoted) const
{
    if (!HasToken(i))
        return false;
    const System::Token& token = tokenizer.Tokens()[static_cast<size_t>(i)];
    bool kindMatches = (plain && token.kind == System::TokenKind::Word) ||
                       (quoted && token.kind == System::TokenKind::Quoted);
    if (!kindMatches || token.text.empty())
        return false;
    return text.empty() || StringUtils::EqualsNoCase(token.text, text);
}

bool CTextFile::IsWordToken(int i, const std::string& text) const
{
    return IsTokenOfKind(i, text, true, true);
}

bool CTextFile::IsPlainToken(int i, const std::string& text) const
{
    return IsTokenOfKind(i, text, true, false);
}

bool CTextFile::IsQuotedToken(int i, const std::string& text) const
{
    return IsTokenOfKind(i, text, false, true);
}

// Words are compared whole and may be quoted, so "Yes" gives 1 while YESTERDAY gives -1, as does a
// missing token.
int CTextFile::GetBoolToken(int i) const
{
    static const char* const trueWords[] = {"ON",     "YES",     "TRUE",   "ENABLED",
                                            "ENABLE", "DEFINED", "DEFINE", "VALID"};
    static const char* const falseWords[] = {"OFF",       "NO",       "FALSE",   "DISABLED", "DISABLE",
                                             "UNDEFINED", "UNDEFINE", "INVALID", "NONE"};
    for (const char* word : trueWords)
    {
        if (IsWordToken(i, word))
            return 1;
    }
    for (const char* word : falseWords)
    {
        if (IsWordToken(i, word))
            return 0;
    }
    return -1;
}

// Works on the source line, since the tokenizer may split a bracketed group. In COLOR RGB(10, 20,
// 30) 5, with i at RGB and RGB a known form name, start is 6, the bracket opens at 9 and closes at
// 20, and the 15 characters from 6 to 20 are parsed.
uint64_t CTextFile::GetColourToken(int& i) const
{
    if (!HasToken(i))
        return 0;
    const auto& tokens = tokenizer.Tokens();
    const std::string& line = tokenizer.Source();
    const size_t start = static_cast<size_t>(tokens[static_cast<size_t>(i)].start);
    // A bracketed group belongs to this token only when the token is the name of a colour form
    // and the bracket follows that name (blanks between them allowed); a bracket further on the
    // line is another token's.
    size_t nameEnd = start;
    while (nameEnd < line.size() && std::isalnum(static_cast<unsigned char>(line[nameEnd])))
        ++nameEnd;
    size_t open = nameEnd;
    while (open < line.size() && (line[open] == ' ' || line[open] == '\t'))
        ++open;
    const size_t close = open < line.size() && line[open] == '(' ? line.find(')', open) : std::string::npos;
    // Without a closing bracket or a known form name the token is parsed alone and i stays put.
    if (close == std::string::npos ||
        !Colour::IsColourFormName(std::string_view(line).substr(start, nameEnd - start)))
        return Colour::ParseColour(tokenizer.GetTokenText(static_cast<uint64_t>(i)));
    // Stops at the first token that starts past the bracket. Token i itself starts before it, so i
    // never moves back, and a caller's next increment lands after the group.
    int last = i;
    while (last < GetTokenCount() && static_cast<size_t>(tokens[static_cast<size_t>(last)].start) <= close)
        ++last;
    i = last - 1;
    return Colour::ParseColour(line.substr(start, close - start + 1));
}

} // namespace VORT::File
