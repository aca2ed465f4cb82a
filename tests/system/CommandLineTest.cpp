/*
 * Checks that SplitCommandLine cuts a command line into arguments by the Windows quoting rules,
 * and that QuoteCommandLineArgument is its inverse. The table fixes the splitting rules one by
 * one, with raw strings so that each backslash shown is a real one. The last test then relies on
 * the splitter to judge the quoting, so look at the table first when both fail.
 */
#include "platform/system/Launch.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* cmdLine;
    Args expected;
};

// The brackets make leading and trailing blanks visible in a failure message.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << "[" << c.cmdLine << "]";
}

class CommandLineSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, FollowsTheWindowsQuotingRules)
{
    EXPECT_EQ(SplitCommandLine(GetParam().cmdLine), GetParam().expected);
}

// Backslashes are special only in front of a quote: each pair there becomes one backslash, and an
// odd one left over turns the quote into text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSplit,
    testing::Values(
        SplitCase{"setup.exe", {"setup.exe"}},
        SplitCase{"a b\tc", {"a", "b", "c"}},
        SplitCase{"  a \t  b  ", {"a", "b"}},
        SplitCase{"", {}},
        SplitCase{" \t ", {}},
        SplitCase{R"("/tmp/my files/setup.exe" /S)", {"/tmp/my files/setup.exe", "/S"}},
        SplitCase{R"(explorer.exe "/home/u/.cache/DOrevid/ManualWIN_E/")",
                  {"explorer.exe", "/home/u/.cache/DOrevid/ManualWIN_E/"}},
        SplitCase{R"(ab"c d"ef g)", {"abc def", "g"}},                 // quotes group inside a word
        SplitCase{R"("")", {""}},                                      // an empty argument
        SplitCase{R"(a "" b)", {"a", "", "b"}},
        SplitCase{R"("a""b" c)", {"a\"b", "c"}},                       // "" inside quotes
        SplitCase{R"("open end)", {"open end"}},                       // unterminated quote
        SplitCase{R"(C:\dir\file.exe)", {R"(C:\dir\file.exe)"}},       // backslashes alone are literal
        SplitCase{R"(a\\b)", {R"(a\\b)"}},
        SplitCase{R"(a\"b)", {R"(a"b)"}},                              // 1 backslash: literal quote
        SplitCase{R"(a\\"b c")", {R"(a\b c)"}},                        // 2: one backslash, quote opens
        SplitCase{R"(a\\\"b)", {R"(a\"b)"}},                           // 3: one backslash, literal quote
        SplitCase{R"("C:\dir\\" next)", {R"(C:\dir\)", "next"}},       // 2 before the closing quote
        SplitCase{R"("C:\dir\" next)", {R"(C:\dir" next)"}}));         // 1 before it: the quote is text

TEST(CommandLineQuote, SplittingGivesEveryQuotedArgumentBack)
{
    // Each entry is hard in its own way. "ends\\" is one trailing backslash: left single before a
    // closing quote, it would make that quote text and run the argument into the next one.
    const Args args = {"plain", "", "two words", "tab\there", "quote\"inside", "ends\\", "ends\\\\",
                       "\\\"", "\"", "dir\\ with space\\", "$(touch x)", "a\\\\\"b"};
    std::string cmdLine = "program";
    for (const std::string& a : args)
        cmdLine += " " + QuoteCommandLineArgument(a);
    // The leading program name comes back as the first element, so it is expected ahead of the
    // arguments.
    Args expected = {"program"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(SplitCommandLine(cmdLine), expected) << cmdLine;
}

} // namespace
