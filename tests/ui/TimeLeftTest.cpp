#include "ui/TimeLeft.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// One event of a run, in the order the engine reports them.
struct Event {
    enum Kind { Check, CheckEnd, Count, Receive } nKind;
    uint32_t dwTick;  // Check, CheckEnd: when
    int64_t nBytes;   // Count, Receive
};

struct TimeLeftCase {
    const char* name;
    std::vector<Event> events;
    int64_t nTotal;       // the job's bytes
    long long nElapsed;   // whole seconds since the start, when asked
    uint32_t dwTick;      // the tick when asked
    long long nExpected;  // seconds left
};

void PrintTo(const TimeLeftCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeLeftTest : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(TimeLeftTest, EstimatesFromWhatThisRunFetched)
{
    const TimeLeftCase& c = GetParam();
    CTimeLeftEstimate estimate;
    int64_t nDone = 0;
    for (const Event& e : c.events) {
        switch (e.nKind) {
        case Event::Check:
            estimate.CheckStarted(e.dwTick);
            break;
        case Event::CheckEnd:
            estimate.CheckEnded(e.dwTick);
            break;
        case Event::Count:
            estimate.Counted(e.nBytes);
            nDone += e.nBytes;
            break;
        case Event::Receive:
            estimate.Received(e.nBytes);
            break;
        }
    }
    EXPECT_EQ(estimate.SecondsLeft(c.nTotal - nDone, c.nElapsed, c.dwTick), c.nExpected);
}

constexpr int64_t MiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Runs, TimeLeftTest,
    ::testing::Values(
        // Nothing on disk: elapsed times bytes left over bytes done.
        TimeLeftCase{"FreshRun", {{Event::Count, 0, 250000}}, 1000000, 120, 0, 360},
        TimeLeftCase{"FreshRunWithReceived",
                     {{Event::Receive, 0, 250000}, {Event::Count, 0, 250000}}, 1000000, 120, 0, 360},
        // 39 % of 100 MiB found on disk in a check of 2 s, then 4 MiB at
        // 2 MiB/s: 57 MiB left take 28.5 s, not the 0.9 s that counting the
        // found bytes as fetched gives.
        TimeLeftCase{"ResumedAt39Percent",
                     {{Event::Check, 1000, 0}, {Event::Count, 0, 39 * MiB}, {Event::CheckEnd, 3000, 0},
                      {Event::Receive, 0, 4 * MiB}, {Event::Count, 0, 4 * MiB}},
                     100 * MiB, 4, 5000, 28},
        // Several files checked complete between fetches: each check's
        // time is left out of the fetching time.
        TimeLeftCase{"ChecksBetweenFetches",
                     {{Event::Check, 0, 0}, {Event::Count, 0, 300}, {Event::CheckEnd, 4000, 0},
                      {Event::Count, 0, 100}, {Event::Check, 9000, 0}, {Event::Count, 0, 300},
                      {Event::CheckEnd, 15000, 0}, {Event::Count, 0, 100}},
                     1000, 20, 20000, 10},
        // A check still running when asked: its time so far is left out too.
        TimeLeftCase{"DuringACheck",
                     {{Event::Count, 0, 100}, {Event::Check, 10000, 0}, {Event::Count, 0, 500}},
                     1000, 30, 30000, 40},
        // A damaged part fetched again: its check counted it, so the
        // progress does not count it again; the network's bytes give the rate.
        TimeLeftCase{"DamagedPartFetchedAgain",
                     {{Event::Check, 0, 0}, {Event::Count, 0, 600}, {Event::CheckEnd, 0, 0},
                      {Event::Receive, 0, 200}, {Event::Count, 0, 0}},
                     1000, 10, 10000, 20},
        // Everything found, nothing fetched yet: no rate, nothing shown.
        TimeLeftCase{"AllFoundNothingFetched",
                     {{Event::Check, 0, 0}, {Event::Count, 0, 500}, {Event::CheckEnd, 5000, 0}},
                     1000, 8, 8000, 0},
        // Less than a second of fetching tells no rate.
        TimeLeftCase{"UnderASecondOfFetching",
                     {{Event::Check, 0, 0}, {Event::Count, 0, 500}, {Event::CheckEnd, 4500, 0},
                      {Event::Count, 0, 10}},
                     1000, 5, 5000, 0},
        TimeLeftCase{"NothingLeft", {{Event::Count, 0, 1000}}, 1000, 60, 0, 0},
        TimeLeftCase{"MoreThanTheTotal", {{Event::Count, 0, 1500}}, 1000, 60, 0, 0},
        // The tick count wraps during a check.
        TimeLeftCase{"CheckAcrossTheTickWrap",
                     {{Event::Check, 0xFFFFF830u, 0}, {Event::Count, 0, 500}, {Event::CheckEnd, 0x000007D0u, 0},
                      {Event::Count, 0, 100}},
                     1000, 18, 0x2000, 56}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
