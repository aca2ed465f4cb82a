/*
 * Checks the text CTimeSpan::Format produces and the replaceable sources behind
 * CTime::GetCurrentTime and GetTickCount. The format cases are rows of one parameterized test. The
 * clock tests install a lambda over a local variable and move that variable by hand, which gives
 * exact differences without sleeping. A source stays installed until it is replaced, so each clock
 * test puts the real one back with nullptr.
 */
#include "platform/system/System.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    long long seconds;
    const char* format;
    const char* expected;
};

// GoogleTest finds this overload by argument type and uses it to name the case in a failure
// message.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.seconds << " s as \"" << c.format << "\"";
}

class TimeSpanFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(TimeSpanFormat, WritesFieldsAsDocumented)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(CTimeSpan(c.seconds).Format(c.format), c.expected);
}

// 90061 is 86400 + 3600 + 60 + 1, so %H gives the hours left after whole days, not 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeSpanFormat,
    testing::Values(FormatCase{90061, "%H : %M : %S", "01 : 01 : 01"},   // one day dropped
                    FormatCase{86399, "%H : %M : %S", "23 : 59 : 59"},
                    FormatCase{86400, "%H : %M : %S", "00 : 00 : 00"},
                    FormatCase{0, "%H : %M : %S", "00 : 00 : 00"},
                    FormatCase{59, "%H : %M : %S", "00 : 00 : 59"},
                    FormatCase{3 * 86400 + 7200, "%D days %H h", "3 days 02 h"},
                    FormatCase{61, "100%% %M", "100% 01"},
                    FormatCase{61, "%Q %S %", "%Q 01 %"},     // unknown and lone specifiers kept
                    FormatCase{61, "", ""}));

TEST(Clock, CurrentTimeComesFromTheInjectedSource)
{
    time_t now = 1000000;
    SetCurrentTimeSource([&now] { return now; });
    const CTime start = CTime::GetCurrentTime();
    now += 3725;
    const CTimeSpan elapsed = CTime::GetCurrentTime() - start;
    // The lambda refers to the local now, so it has to be removed before the test returns.
    SetCurrentTimeSource(nullptr);

    EXPECT_EQ(start.GetTime(), 1000000);
    // 3725 s is 3600 + 2 * 60 + 5, hence 01 : 02 : 05 below.
    EXPECT_EQ(elapsed.GetTotalSeconds(), 3725);
    EXPECT_EQ(elapsed.Format("%H : %M : %S"), "01 : 02 : 05");
    // Restored: the real clock again, which is far past 1970 + 12 days.
    EXPECT_GT(CTime::GetCurrentTime().GetTime(), 1600000000);
}

TEST(Clock, TickCountComesFromTheInjectedSourceAndWrapsUnsigned)
{
    DWORD ticks = 0xFFFFFF00u;
    SetTickCountSource([&ticks] { return ticks; });
    const DWORD before = GetTickCount();
    ticks += 0x200;   // wraps past 2^32
    const DWORD after = GetTickCount();
    SetTickCountSource(nullptr);

    EXPECT_EQ(before, 0xFFFFFF00u);
    EXPECT_EQ(after, 0x100u);
    EXPECT_EQ(after - before, 0x200u);   // callers compare differences unsigned
    EXPECT_NE(GetTickCount(), 0x100u);   // the real clock is back
}

} // namespace
