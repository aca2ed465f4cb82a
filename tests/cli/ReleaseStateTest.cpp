// The record of accepted releases when two programs remember theirs at the
// same moment: each reads what the other wrote, so no key's serial is lost.

#include "job/ReleaseState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

TEST(ReleaseState, ProgramsRememberingAtOnceLoseNothing)
{
    char szFolder[] = "/tmp/dorevid-releases-XXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string strFolder = std::string(szFolder) + "/state";
    constexpr int kWriters = 4;
    constexpr int kSerials = 40;
    auto KeyId = [](int n) { return std::string(63, 'a') + static_cast<char>('0' + n); };

    std::vector<std::thread> writers;
    std::vector<std::string> problems(kWriters);
    for (int n = 0; n < kWriters; ++n) {
        writers.emplace_back([&, n] {
            for (uint64_t nSerial = 1; nSerial <= kSerials; ++nSerial) {
                ReleaseSeen release;
                release.nSerial = nSerial;
                release.nVersion = 2;
                std::string strProblem;
                if (!RememberRelease(strFolder, KeyId(n), release, strProblem))
                    problems[n] = strProblem;
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    for (int n = 0; n < kWriters; ++n) {
        EXPECT_EQ(problems[n], "") << n;
        ReleaseSeen seen;
        std::string strProblem;
        ASSERT_TRUE(ReadReleaseSeen(strFolder, KeyId(n), seen, strProblem)) << strProblem;
        EXPECT_EQ(seen.nSerial, static_cast<uint64_t>(kSerials)) << n;
        EXPECT_EQ(seen.nVersion, 2) << n;
    }
    std::filesystem::remove_all(szFolder);
}
