/*
 * Tests the two layers of quoting that the uninstaller's commands pass through: single quotes for
 * the shell and string literals for AppleScript. Both are checked in two ways, against an exact
 * expected text and by reading the result back, with the real /bin/sh in one case and a small
 * literal reader in the other. Both tables share one case type.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "AppleScriptLiteral.h"
#include "TestShell.h"
#include "uUninstallQuoting.h"

namespace qv {
namespace {

// What /bin/sh makes of one word: printf prints it back unchanged.
std::string ShellReadsBack(const std::string& word) {
    return ShellOutput("printf '%s' " + word);
}

struct TQuoteCase {
    const char* Name;
    std::string Text;
    // Empty when only the reading back is checked. It cannot be mistaken for a real expectation,
    // as even an empty text is quoted as two characters.
    std::string Quoted;

    friend void PrintTo(const TQuoteCase& c, std::ostream* os) { *os << c.Name; }
};

class ShellQuoting : public testing::TestWithParam<TQuoteCase> {};

TEST_P(ShellQuoting, WrapsInSingleQuotesAndTheShellReadsTheTextBack) {
    const TQuoteCase& c = GetParam();
    if (!c.Quoted.empty()) {
        EXPECT_EQ(ShellQuote(c.Text), c.Quoted);
    }
    EXPECT_EQ(ShellReadsBack(ShellQuote(c.Text)), c.Text);
}

// An apostrophe closes the quotes, adds an escaped apostrophe and opens them again, four
// characters for one. Two apostrophes therefore become eight, plus the outer pair. Everything
// else, line feeds included, stays as it is inside single quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShellQuoting,
    testing::Values(TQuoteCase{"Empty", "", "''"}, TQuoteCase{"Plain", "/Users/anna", "'/Users/anna'"},
                    TQuoteCase{"Apostrophe", "/Users/O'Neil", "'/Users/O'\\''Neil'"},
                    TQuoteCase{"OnlyApostrophes", "''", "''\\'''\\'''"},
                    TQuoteCase{"ApostropheAtBothEnds", "'x'", "''\\''x'\\'''"},
                    TQuoteCase{"Expansions", "$HOME `id` $(id) *", "'$HOME `id` $(id) *'"},
                    TQuoteCase{"Backslashes", "a\\b\\", "'a\\b\\'"},
                    TQuoteCase{"DoubleQuote", "say \"hi\"", "'say \"hi\"'"},
                    TQuoteCase{"LineFeedAndTab", "a\nb\tc", "'a\nb\tc'"},
                    TQuoteCase{"LeadingDash", "-rf", "'-rf'"},
                    TQuoteCase{"Separators", "a; rm -rf x & y | z", ""},
                    TQuoteCase{"Unicode", "/Users/名前 ó", ""},
                    TQuoteCase{"ApostropheAndDollar", "it's $5", "'it'\\''s $5'"}),
    [](const testing::TestParamInfo<TQuoteCase>& test) { return std::string(test.param.Name); });

class AppleScriptQuoting : public testing::TestWithParam<TQuoteCase> {};

// Reading back catches an escape applied twice, which would leave extra backslashes in the text.
TEST_P(AppleScriptQuoting, EscapesOnceAndReadsBack) {
    const TQuoteCase& c = GetParam();
    const std::string literal = AppleScriptString(c.Text);
    if (!c.Quoted.empty()) {
        EXPECT_EQ(literal, c.Quoted);
    }
    std::string readBack;
    ASSERT_TRUE(ReadAppleScriptLiteral(literal, readBack)) << literal;
    EXPECT_EQ(readBack, c.Text);
}

// In BackslashThenQuote two characters become four, plus the outer quotes: each gets one backslash
// of its own. Real line ends turn into the two-character escapes \r and \n, while other
// characters, such as the Chinese text, pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, AppleScriptQuoting,
    testing::Values(TQuoteCase{"Empty", "", "\"\""}, TQuoteCase{"Plain", "abc", "\"abc\""},
                    // The quote gets exactly one backslash: backslashes are not escaped after quotes.
                    TQuoteCase{"DoubleQuote", "a\"b", "\"a\\\"b\""},
                    TQuoteCase{"Backslash", "a\\b", "\"a\\\\b\""},
                    TQuoteCase{"BackslashThenQuote", "\\\"", "\"\\\\\\\"\""},
                    TQuoteCase{"TrailingBackslash", "end\\", "\"end\\\\\""},
                    TQuoteCase{"LineEnds", "a\r\nb", "\"a\\r\\nb\""},
                    // A shell-quoted apostrophe inside the script: its backslash is doubled.
                    TQuoteCase{"ShellQuotedApostrophe", "'O'\\''Neil'", "\"'O'\\\\''Neil'\""},
                    TQuoteCase{"Unicode", "管理員權限", "\"管理員權限\""}),
    [](const testing::TestParamInfo<TQuoteCase>& test) { return std::string(test.param.Name); });

} // namespace
} // namespace qv
