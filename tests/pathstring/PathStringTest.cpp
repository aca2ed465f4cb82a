#include "job/PathString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct JoinCase {
    const char* folder;
    const char* name;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a row. Streaming a null const
// char* is undefined behaviour, so null members get a readable word instead.
void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << (c.folder ? c.folder : "(null)") << " + " << (c.name ? c.name : "(null)");
}

class JoinPathCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathCases, OneSeparatorBetweenFolderAndName)
{
    const JoinCase& c = GetParam();
    EXPECT_STREQ(JoinPath(CPathString(c.folder), CPathString(c.name)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathCases,
    testing::Values(JoinCase{"/tmp/DOrevid/GBND2000", "setup.exe", "/tmp/DOrevid/GBND2000/setup.exe"},
                    JoinCase{"/tmp/DOrevid/GBND2000/", "setup.exe", "/tmp/DOrevid/GBND2000/setup.exe"},
                    JoinCase{"/tmp//", "x", "/tmp//x"},        // only the last character counts
                    JoinCase{"C:\\Temp\\", "x", "C:\\Temp\\/x"},  // the separator here is '/'
                    JoinCase{nullptr, "x", "/x"},
                    JoinCase{"/tmp", nullptr, "/tmp/"},
                    JoinCase{nullptr, nullptr, "/"}));

TEST(PathString, NullTextIsEmpty)
{
    const CPathString empty(nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_STREQ(CPathString().GetString(), "");
}

TEST(PathString, CopiesOwnTheirText)
{
    char source[] = "/tmp/GBND14";
    CPathString path(source);
    source[1] = 'X';   // the value keeps its own copy
    EXPECT_STREQ(path, "/tmp/GBND14");

    CPathString copy(path);
    // These 23 characters give way to 11, so leftovers of the old text would show in the
    // comparison below.
    CPathString assigned("old text that is longer");
    assigned = path;
    path.Append("/setup.exe");
    EXPECT_STREQ(path, "/tmp/GBND14/setup.exe");
    EXPECT_STREQ(copy, "/tmp/GBND14");
    EXPECT_STREQ(assigned, "/tmp/GBND14");
    EXPECT_NE(copy.GetString(), path.GetString());

    assigned = assigned;   // self-assignment keeps the text
    EXPECT_STREQ(assigned, "/tmp/GBND14");
}

TEST(PathString, MoveTakesTheTextAndLeavesAnEmptyValue)
{
    CPathString source("/tmp/GBNDLT");
    // Taken before the move, because the comparison below is of addresses: EXPECT_EQ on const
    // char* does not look at the characters.
    const char* text = source.GetString();
    CPathString moved(std::move(source));
    EXPECT_EQ(moved.GetString(), text);   // the array itself moved, not a copy
    EXPECT_STREQ(source.GetString(), "");  // NOLINT: a moved-from value stays usable
    source = moved;
    EXPECT_STREQ(source, "/tmp/GBNDLT");

    CPathString target("other");
    target = std::move(moved);
    EXPECT_STREQ(target, "/tmp/GBNDLT");
    moved.Append("reused");
    EXPECT_STREQ(moved, "reused");
}

TEST(PathString, ConcatenationAndAppend)
{
    const CPathString folder("/tmp/");
    const CPathString name("GBND2004");
    const CPathString both = folder + name;
    EXPECT_STREQ(both, "/tmp/GBND2004");
    EXPECT_STREQ(folder, "/tmp/");   // the operands are unchanged
    EXPECT_STREQ(name, "GBND2004");

    CPathString twice("ab");
    // The argument points into the array that has to grow, so the old text must stay readable
    // until it has been copied.
    twice.Append(twice);             // appending itself
    EXPECT_STREQ(twice, "abab");
    twice.Append(nullptr);
    EXPECT_STREQ(twice, "abab");
    EXPECT_EQ(std::string(CPathString("") + CPathString("")), "");
}

} // namespace
