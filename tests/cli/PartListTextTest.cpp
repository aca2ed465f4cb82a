// How --verify names the parts a download would fetch again.

#include "cli/Commands.h"

#include <gtest/gtest.h>

TEST(PartListText, NamesPartsAndRuns)
{
    struct Case {
        std::vector<int32_t> parts;
        const char* pszText;
    };
    const Case cases[] = {
        {{3}, "part 3"},
        {{3, 5}, "parts 3 and 5"},
        {{3, 4}, "parts 3 and 4"},
        {{1, 3, 4, 9}, "parts 1, 3, 4 and 9"},
        {{2, 3, 4}, "parts 2 to 4"},
        {{1, 3, 7, 8, 9, 10, 11, 12}, "parts 1, 3 and 7 to 12"},
        {{1, 2, 3, 5, 6, 7}, "parts 1 to 3 and 5 to 7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PartListText(c.parts), c.pszText);
}
