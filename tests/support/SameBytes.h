// Byte strings compared in an assertion that says how they differ (their
// sizes and the first different byte), not what they hold: the files of the
// suites are large and binary.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

inline ::testing::AssertionResult SameBytes(const std::string& strActual, const std::string& strExpected)
{
    if (strActual == strExpected)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < strActual.size() && i < strExpected.size() && strActual[i] == strExpected[i])
        ++i;
    return ::testing::AssertionFailure() << strActual.size() << " bytes where " << strExpected.size()
                                         << " were expected, first difference at " << i;
}

}  // namespace testsupport
