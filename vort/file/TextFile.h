#pragma once

#include "vort/file/XFileStream.h"
#include "vort/system/Tokenizer.h"

#include <cstdint>
#include <string>

namespace VORT::File
{

// A text file read line by line and split into tokens: a forwarding stream over an ASCII text
// stream with a tokenizer.
class CTextFile : public XFileStream
{
public:
    CTextFile();
    // Opens path for reading; callers test IsOpen().
    explicit CTextFile(const std::u16string& path);
    ~CTextFile() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    // Reads the next line and splits it; false at the end of the file. A line that is not valid
    // UTF-8 is legacy text in the file's code page and is converted to UTF-8 first.
    bool ReadTokens();
    // The code page of legacy lines (0: ISO 8859-1).
    void SetLegacyCodePage(uint32_t codePage) { legacyCodePage = codePage; }
    int GetTokenCount() const;
    // The text of token i, empty when there is no such token.
    std::string GetToken(int i) const;
    // Token i exists and equals text without regard to ASCII case.
    bool TokenEquals(int i, const std::string& text) const;
    // Token i is a non-empty word or quoted text, equal to text (any case) unless text is empty.
    bool IsWordToken(int i, const std::string& text = std::string()) const;
    bool IsPlainToken(int i, const std::string& text = std::string()) const;
    bool IsQuotedToken(int i, const std::string& text = std::string()) const;
    // 1 for ON, YES, TRUE ..., 0 for OFF, NO, FALSE ..., -1 otherwise.
    int GetBoolToken(int i) const;
    // The colour that starts at token i: a single token, or a name with a parenthesised group
    // spread over several tokens, in which case i moves to the group's last token.
    uint64_t GetColourToken(int& i) const;

    // Replaces the characters that start a comment token (default "~!#*/\").
    void SetSpecials(const std::string& specials) { tokenizer.SetSpecials(specials); }
    System::CTokenizer& GetTokenizer() { return tokenizer; }
    const std::string& GetLine() const { return tokenizer.Source(); }

    static std::string GetStaticClassName() { return "CTextFile"; }
    static void RegisterStreamClass();

private:
    bool HasToken(int i) const { return i >= 0 && i < GetTokenCount(); }
    bool IsTokenOfKind(int i, const std::string& text, bool plain, bool quoted) const;

    System::CTokenizer tokenizer;
    uint32_t legacyCodePage = 0;
};

} // namespace VORT::File
