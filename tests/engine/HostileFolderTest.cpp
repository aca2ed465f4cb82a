// Files planted in the download folder where the engine writes: a link to a
// file outside, a dangling link, a FIFO, a read-only file. Nothing outside
// the folder is written, nothing blocks, and what the engine writes is a
// regular file of its own; a read-only file is left as it is. A single
// file fetched again and broken off leaves the good file there.
#include "EngineFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>

using namespace enginetest;

namespace {

void PutLe32(std::string& s, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

std::string StoredPak(const std::string& name, const std::string& data)
{
    std::string pak;
    PutLe32(pak, 0x6650616B);
    PutLe32(pak, 0x51444475);
    PutLe32(pak, 1);
    char rec[32] = {};
    std::strncpy(rec, name.c_str(), 31);
    pak.append(rec, 32);
    PutLe32(pak, 0);
    PutLe32(pak, static_cast<int32_t>(data.size()));
    PutLe32(pak, static_cast<int32_t>(data.size()));
    return pak + data;
}

enum class Plant { LinkOutside, DanglingLink, Fifo, ReadOnly };
enum class Target { JoinedFile, Pak, SetupExe, Driver, Manual };

const char* PlantName(Plant p)
{
    switch (p) {
    case Plant::LinkOutside: return "a link to a file outside";
    case Plant::DanglingLink: return "a dangling link";
    case Plant::Fifo: return "a FIFO";
    case Plant::ReadOnly: return "a read-only file";
    }
    return "";
}

const char* TargetName(Target t)
{
    switch (t) {
    case Target::JoinedFile: return "the joined file qde.z";
    case Target::Pak: return "the archive setupwe.pak";
    case Target::SetupExe: return "the unpacked setup.exe";
    case Target::Driver: return "the driver gbnd14.exe";
    case Target::Manual: return "the manual manual_E.pdf";
    }
    return "";
}

class HostileFolderTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        outside = testfiles::MakeTempDir("dorevid-outside-") + "/";
        joined = RandomBytes(30000, 3);
        setup = "MZ the setup program";
        pak = StoredPak("setup.exe", setup);
        driver = RandomBytes(20000, 4);
        manual = RandomBytes(15000, 5);
        Publish("qde.z", joined, 10000);
        Publish("setupwe.pak", pak, 1000000);
        server.AddFile("/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/gbnd14.exe", driver);
        server.AddFile("/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/manual_E.pdf", manual);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
        std::filesystem::create_directories(dir + "GBND14");
        std::filesystem::create_directories(dir + "ManualWIN_E");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(outside, ec);
        EngineTest::TearDown();
    }

    // Where the target lies in the folder, and what belongs there.
    std::string PathOf(Target t) const
    {
        switch (t) {
        case Target::JoinedFile: return dir + "qde.z";
        case Target::Pak: return dir + "setupwe.pak";
        case Target::SetupExe: return dir + "setup.exe";
        case Target::Driver: return dir + "GBND14/gbnd14.exe";
        case Target::Manual: return dir + "ManualWIN_E/manual_E.pdf";
        }
        return {};
    }
    std::string Expected(Target t) const
    {
        switch (t) {
        case Target::JoinedFile: return joined;
        case Target::Pak: return pak;
        case Target::SetupExe: return setup;
        case Target::Driver: return driver;
        case Target::Manual: return manual;
        }
        return {};
    }
    int Run(Target t)
    {
        switch (t) {
        case Target::JoinedFile: return engine->TransferFile("qde.z", dir.c_str());
        case Target::Pak: return engine->TransferFile("setupwe.pak", dir.c_str());
        case Target::SetupExe: return engine->ExtractPak((dir + "setupwe.pak").c_str(), dir.c_str());
        case Target::Driver: return engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", (dir + "GBND14").c_str());
        case Target::Manual:
            return engine->DownloadFile(engine->m_strDocsUrl, "manual_E.pdf", (dir + "ManualWIN_E").c_str());
        }
        return 12345;
    }

    // Temporary files the engine left in the folder of path.
    static std::vector<std::string> Leftovers(const std::string& path)
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            if (e.path().filename().string().find(".part-") != std::string::npos)
                out.push_back(e.path().filename().string());
        }
        return out;
    }

    std::string outside;
    std::string joined, setup, pak, driver, manual;
};

TEST_F(HostileFolderTest, NothingPlantedRedirectsOrBlocksAWrite)
{
    const Target targets[] = {Target::JoinedFile, Target::Pak, Target::SetupExe, Target::Driver, Target::Manual};
    const Plant plants[] = {Plant::LinkOutside, Plant::DanglingLink, Plant::Fifo, Plant::ReadOnly};
    int nCase = 0;
    for (const Target t : targets) {
        for (const Plant p : plants) {
            SCOPED_TRACE(std::string(PlantName(p)) + " at " + TargetName(t));
            const std::string strPath = PathOf(t);
            const std::string strOutside = outside + "victim" + std::to_string(++nCase);
            const std::string strOld = "the user's own file, not to be touched";
            std::filesystem::remove(strPath);
            if (t == Target::SetupExe)
                WriteFile(dir + "setupwe.pak", pak);
            switch (p) {
            case Plant::LinkOutside:
                WriteFile(strOutside, strOld);
                ASSERT_EQ(symlink(strOutside.c_str(), strPath.c_str()), 0);
                break;
            case Plant::DanglingLink:
                ASSERT_EQ(symlink(strOutside.c_str(), strPath.c_str()), 0);
                break;
            case Plant::Fifo:
                ASSERT_EQ(mkfifo(strPath.c_str(), 0600), 0);
                break;
            case Plant::ReadOnly:
                WriteFile(strPath, strOld);
                ASSERT_EQ(chmod(strPath.c_str(), 0444), 0);
                break;
            }

            // An open, read or write blocked on the FIFO is released by a
            // reader that drains it and a writer that comes and goes, so
            // that a fault fails the test instead of hanging it (a read of a
            // FIFO the engine holds open for writing itself cannot be
            // released: the suite's time-out ends that one).
            std::future<int> result = std::async(std::launch::async, [&] { return Run(t); });
            bool bBlocked = false;
            int fdReader = -1;
            while (result.wait_for(std::chrono::seconds(bBlocked ? 1 : 20)) != std::future_status::ready) {
                bBlocked = true;
                if (fdReader < 0)
                    fdReader = open(strPath.c_str(), O_RDONLY | O_NONBLOCK);
                char drain[65536];
                while (fdReader >= 0 && read(fdReader, drain, sizeof drain) > 0) {
                }
                const int fd = open(strPath.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
            }
            const int nResult = result.get();
            if (fdReader >= 0)
                close(fdReader);
            EXPECT_FALSE(bBlocked) << "the engine blocked on it";

            struct stat st {};
            ASSERT_EQ(lstat(strPath.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "not a regular file afterwards";
            if (p == Plant::ReadOnly) {
                // Left as it is: the user made it so. The engine says so.
                EXPECT_NE(nResult, 0);
                EXPECT_TRUE(ReadFile(strPath) == strOld) << "the read-only file was written";
                chmod(strPath.c_str(), 0644);
            } else {
                EXPECT_EQ(nResult, 0);
                EXPECT_TRUE(ReadFile(strPath) == Expected(t)) << "not the file from the server";
            }
            if (p == Plant::LinkOutside) {
                EXPECT_TRUE(ReadFile(strOutside) == strOld) << "the file outside was written";
            }
            if (p == Plant::DanglingLink) {
                EXPECT_FALSE(Exists(strOutside)) << "a file was made outside the folder";
            }
            EXPECT_EQ(Leftovers(strPath), std::vector<std::string>{});
        }
    }
}

TEST_F(HostileFolderTest, AReadOnlyFileIsNamedInTheFailure)
{
    WriteFile(dir + "qde.z", "old");
    ASSERT_EQ(chmod((dir + "qde.z").c_str(), 0444), 0);
    EXPECT_EQ(engine->TransferFile("qde.z", dir.c_str()), TRANSFER_DAMAGED);
    ASSERT_EQ(observer.FailureCauses().size(), 1u);
    EXPECT_EQ(observer.FailureCauses()[0].strCause, "cannot create " + dir + "qde.z: Permission denied");
    chmod((dir + "qde.z").c_str(), 0644);
}

TEST_F(HostileFolderTest, ABrokenOrCutReDownloadKeepsTheGoodFile)
{
    ASSERT_EQ(Run(Target::Driver), 0);
    const std::string strPath = PathOf(Target::Driver);
    ASSERT_TRUE(ReadFile(strPath) == driver);
    const std::string urlPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/gbnd14.exe";
    const testsupport::Behaviour faults[] = {
        testsupport::Behaviour().DropAfter(5000),           // the connection breaks
        testsupport::Behaviour().AnnounceLength(40000),     // fewer bytes than announced
    };
    for (const testsupport::Behaviour& b : faults) {
        server.AddFile(urlPath, RandomBytes(20000, 99), b);
        EXPECT_NE(Run(Target::Driver), 0);
        EXPECT_TRUE(ReadFile(strPath) == driver) << "the good file was destroyed";
        EXPECT_EQ(Leftovers(strPath), std::vector<std::string>{});
    }
}

}  // namespace
