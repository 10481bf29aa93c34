/*
 * Runs a line tokenizer over a table of short inputs, then checks separately its count argument,
 * its reuse for new lines and its adjustable character sets. Each table row becomes one
 * parameterised test that compares count, text, kind and source position of the tokens. The
 * separate tests build their own tokenizer, so no state passes between them; within a test, the
 * source and the character sets must be in place before the call that splits.
 */
#include <gtest/gtest.h>

#include "vort/system/Tokenizer.h"

#include <string>
#include <vector>

using VORT::System::CTokenizer;
using VORT::System::TokenKind;

namespace
{

struct Expected
{
    std::string text;
    TokenKind kind;
};

struct Case
{
    // Becomes the test's suffix after clean-up, so two rows must not end up with the same name:
    // "a-b" and "a b" would both turn into "a_b".
    const char* name;
    std::string line;
    std::vector<Expected> tokens;
};

constexpr TokenKind W = TokenKind::Word;
constexpr TokenKind Q = TokenKind::Quoted;
constexpr TokenKind C = TokenKind::Comment;

// Commas and bars delimit fields, so "a,,b" has an empty word in the middle and "a," one at the
// end. Blanks, line feeds and the equals sign merely part words: "key = value" gives two tokens. A
// quoted field uses up its position, so "\"a\",\"b\"" adds no empty word.
const std::vector<Case> kCases = {
    {"separator and blank", "a,b c", {{"a", W}, {"b", W}, {"c", W}}},
    {"empty field between separators", "a,,b", {{"a", W}, {"", W}, {"b", W}}},
    {"trailing separator", "a,", {{"a", W}, {"", W}}},
    {"leading separator", ",a", {{"", W}, {"a", W}}},
    {"vertical bar separates", "a|b", {{"a", W}, {"b", W}}},
    {"leading and trailing blanks", "   a  ", {{"a", W}}},
    {"blank line", "    \t ", {}},
    {"empty line", "", {}},
    {"double-quoted text", "x \"hello world\" y", {{"x", W}, {"hello world", Q}, {"y", W}}},
    {"unclosed quote runs to the end", "x \"hello world", {{"x", W}, {"hello world", Q}}},
    {"quote right after a word", "ab'cd'", {{"ab", W}, {"cd", Q}}},
    {"closing quote must match", "'a\"b'", {{"a\"b", Q}}},
    {"comment after a word", "name # comment", {{"name", W}, {"# comment", C}}},
    {"comment alone", "# comment", {{"# comment", C}}},
    {"comment after a separator", "a,#b", {{"a", W}, {"", W}, {"#b", C}}},
    {"equals sign separates like a blank", "key = value", {{"key", W}, {"value", W}}},
    {"equals sign without blanks", "key=value", {{"key", W}, {"value", W}}},
    {"slash starts a comment", "10/2", {{"10", W}, {"/2", C}}},
    {"star and backslash start comments", "a *b", {{"a", W}, {"*b", C}}},
    {"quoted fields with separators", "\"a\",\"b\"", {{"a", Q}, {"b", Q}}},
    {"quoted text then word", "\"a b\" c", {{"a b", Q}, {"c", W}}},
    {"empty quoted text", "''", {{"", Q}}},
    {"separator then blanks at end", "a,   ", {{"a", W}, {"", W}}},
    {"numbers of a colour", "255, 0 ,128", {{"255", W}, {"0", W}, {"128", W}}},
    {"line feed is white space", "a\nb", {{"a", W}, {"b", W}}},
};

class TokenizerCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(TokenizerCases, SplitsAsExpected)
{
    const Case& c = GetParam();
    CTokenizer tokenizer(c.line);
    tokenizer.Tokenize(static_cast<int32_t>(c.line.size()));
    // Stops the test on a mismatch, because the loop below indexes the tokenizer's list by the
    // expected count.
    ASSERT_EQ(tokenizer.GetTokenCount(), c.tokens.size()) << c.line;
    for (size_t i = 0; i < c.tokens.size(); ++i)
    {
        // For quoted tokens the range leaves out the quotes: in x "hello world" y the text starts
        // at byte 3, not at the quote in byte 2.
        const auto& token = tokenizer.Tokens()[i];
        EXPECT_EQ(token.text, c.tokens[i].text) << c.line << " token " << i;
        EXPECT_EQ(token.kind, c.tokens[i].kind) << c.line << " token " << i;
        // The text is the byte range of the source.
        EXPECT_EQ(c.line.substr(token.start, token.length), token.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TokenizerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(Tokenizer, TokenTextOutOfRangeIsEmpty)
{
    CTokenizer tokenizer("a b");
    tokenizer.Tokenize();
    ASSERT_EQ(tokenizer.GetTokenCount(), 2u);
    EXPECT_EQ(tokenizer.GetTokenText(1), "b");
    EXPECT_EQ(tokenizer.GetTokenText(2), "");
    // The largest index would wrap to 0 if the bounds check added one to it.
    EXPECT_EQ(tokenizer.GetTokenText(UINT64_MAX), "");
}

TEST(Tokenizer, CountOfZeroOrLessGivesNoTokens)
{
    CTokenizer tokenizer("a b");
    tokenizer.Tokenize();
    // Two tokens must exist first, so that the zero count is seen to drop old results.
    ASSERT_EQ(tokenizer.GetTokenCount(), 2u);
    tokenizer.Tokenize(0);
    EXPECT_EQ(tokenizer.GetTokenCount(), 0u);
    tokenizer.Tokenize(-5);
    EXPECT_EQ(tokenizer.GetTokenCount(), 0u);
}

TEST(Tokenizer, CountBeyondTheSourceIsCut)
{
    CTokenizer tokenizer("a,b");
    tokenizer.Tokenize(1000);
    ASSERT_EQ(tokenizer.GetTokenCount(), 2u);
    EXPECT_EQ(tokenizer.GetTokenText(1), "b");
}

TEST(Tokenizer, ReusedForSeveralLines)
{
    CTokenizer tokenizer;
    tokenizer.Source() = "first line";
    tokenizer.Tokenize();
    EXPECT_EQ(tokenizer.GetTokenCount(), 2u);
    // Replaces both the source and the two tokens of the line before.
    tokenizer.TokenizeLine("only");
    ASSERT_EQ(tokenizer.GetTokenCount(), 1u);
    EXPECT_EQ(tokenizer.GetTokenText(0), "only");
}

TEST(Tokenizer, CustomSets)
{
    // Braces as comment characters, as a colour-table reader sets them; the slash no longer is one.
    CTokenizer tokenizer("a/b {note}");
    tokenizer.SetSpecials("{}");
    // SetSpecials rebuilds both derived sets by itself. Delimiters are separators, quotes and
    // specials in that order; terminators put the white space and the equals sign in front.
    EXPECT_EQ(tokenizer.Delimiters(), ",|\"'{}");
    EXPECT_EQ(tokenizer.Terminators(), " \t=\n,|\"'{}");
    tokenizer.Tokenize();
    ASSERT_EQ(tokenizer.GetTokenCount(), 2u);
    EXPECT_EQ(tokenizer.GetTokenText(0), "a/b");
    EXPECT_EQ(tokenizer.GetTokenText(1), "{note}");
    EXPECT_EQ(tokenizer.Tokens()[1].kind, TokenKind::Comment);

    // Separators changed in place, then the derived sets rebuilt by the owner.
    CTokenizer clause("1;2 3");
    // This edit goes through a reference, so the derived sets do not follow until
    // RebuildDelimiterSets runs.
    clause.Separators() = ";";
    clause.RebuildDelimiterSets();
    clause.Tokenize();
    ASSERT_EQ(clause.GetTokenCount(), 3u);
    EXPECT_EQ(clause.GetTokenText(0), "1");
    EXPECT_EQ(clause.GetTokenText(1), "2");
    EXPECT_EQ(clause.GetTokenText(2), "3");

    // A character that is both white space and a separator must not stall the scan.
    CTokenizer overlap("a b,c");
    overlap.SetSeparators(", ");
    overlap.Tokenize();
    // Only a lower bound, which leaves open whether the overlap adds empty words.
    EXPECT_GE(overlap.GetTokenCount(), 3u);
}

TEST(Tokenizer, DestroyTokenFreesText)
{
    CTokenizer tokenizer("word");
    tokenizer.Tokenize();
    ASSERT_EQ(tokenizer.GetTokenCount(), 1u);
    // Works on the entry in place; the list keeps it, so the next line can still read index 0.
    CTokenizer::DestroyToken(tokenizer.Tokens()[0]);
    EXPECT_TRUE(tokenizer.Tokens()[0].text.empty());
}

} // namespace
