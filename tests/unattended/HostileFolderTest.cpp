// The download folder with things planted in it, through the real program:
// links to files outside, a dangling link, a FIFO, a subfolder others can
// write to, a read-only file; and a home folder that does not exist. Each
// row gives the exit code, the message and what lies on disk inside and
// outside the folder afterwards.
#include "UnattendedFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

using namespace unattendedtest;

namespace {

class HostileFolderTest : public UnattendedTest {
protected:
    void SetUp() override
    {
        UnattendedTest::SetUp();
        m_outside = testfiles::MakeTempDir("dorevid-outside-");
        ASSERT_FALSE(m_outside.empty());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_outside, ec);
        UnattendedTest::TearDown();
    }
    bool IsRegular(const fs::path& path) const
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    fs::path m_outside;
};

TEST_F(HostileFolderTest, PlantedLinksAndFifosAreReplacedAndNothingOutsideIsWritten)
{
    const std::string strOld = "a file of the user's, outside the download folder";
    struct Case {
        const char* pszName;
        const char* pszItems;
        std::string strInside;   // below the download folder
        std::string strExpected; // what it holds afterwards
        std::function<void(const fs::path& inside, const fs::path& outside)> plant;
        bool bOutsideExists;     // the file outside was there before
    };
    const auto link = [](const fs::path& inside, const fs::path& outside) {
        fs::create_directories(inside.parent_path());
        fs::create_symlink(outside, inside);
    };
    const auto fifo = [](const fs::path& inside, const fs::path&) {
        fs::create_directories(inside.parent_path());
        ASSERT_EQ(mkfifo(inside.c_str(), 0600), 0);
    };
    const Case cases[] = {
        {"a link at the driver", "drvr14", "GBND14/gbnd14.exe", m_tree.m_drivers.at("gbnd14.exe"), link, true},
        {"a link at the joined file", "product", "QD_WIN_E/qddata.z", m_tree.m_product.at("qddata.z"), link, true},
        {"a link at the archive", "product", "QD_WIN_E/setupwE.pak", m_tree.m_product.at("setupwE.pak"), link, true},
        {"a link at the unpacked setup.exe", "product", "QD_WIN_E/setup.exe", m_tree.m_setupExe.at('E'), link, true},
        {"a dangling link at the manual", "manual", "ManualWIN_E/manual_E.pdf", m_tree.m_manual, link, false},
        {"a FIFO at the joined file", "product", "QD_WIN_E/qddata.z", m_tree.m_product.at("qddata.z"), fifo, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(m_temp / "QD_WIN_E");
        fs::remove_all(m_temp / "GBND14");
        fs::remove_all(m_temp / "ManualWIN_E");
        const fs::path inside = m_temp / c.strInside;
        const fs::path outside = m_outside / ("victim" + std::to_string(++n));
        if (c.bOutsideExists)
            testfiles::WriteFile(outside.string(), strOld);
        c.plant(inside, outside);

        const ChildResult r = Run(Download({"--items", c.pszItems}));
        EXPECT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_TRUE(IsRegular(inside)) << "not a regular file afterwards";
        EXPECT_TRUE(ReadFile(inside) == c.strExpected) << "not the server's file";
        if (c.bOutsideExists) {
            EXPECT_TRUE(ReadFile(outside) == strOld) << "the file outside was written";
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "a file was made outside the folder";
        }
    }
}

TEST_F(HostileFolderTest, ASubfolderOthersCanWriteToIsRefusedByName)
{
    fs::create_directories(m_temp / "QD_WIN_E");
    ASSERT_EQ(chmod((m_temp / "QD_WIN_E").c_str(), 0777), 0);
    const ChildResult r = Run(Download({"--items", "product"}));
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_NE(r.strErr.find(Temp() + "QD_WIN_E: writable by other users"), std::string::npos) << r.strErr;
    EXPECT_TRUE(fs::is_empty(m_temp / "QD_WIN_E")) << "something was written into it";
    EXPECT_EQ(r.strOut.find("Extracting"), std::string::npos);
}

TEST_F(HostileFolderTest, ALinkWhereASubfolderGoesIsRefusedByName)
{
    fs::create_symlink(m_outside, m_temp / "GBND14");
    const ChildResult r = Run(Download({"--items", "drvr14"}));
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_NE(r.strErr.find(Temp() + "GBND14: a symbolic link"), std::string::npos) << r.strErr;
    EXPECT_TRUE(fs::is_empty(m_outside)) << "the driver went outside the folder";
}

TEST_F(HostileFolderTest, AReadOnlyFileIsLeftAsItIsAndNamed)
{
    const fs::path driver = m_temp / "GBND14" / "gbnd14.exe";
    fs::create_directories(driver.parent_path());
    testfiles::WriteFile(driver.string(), "kept by the user");
    ASSERT_EQ(chmod(driver.c_str(), 0444), 0);
    const ChildResult r = Run(Download({"--items", "drvr14"}));
    EXPECT_NE(r.nExitCode, 0);
    EXPECT_NE(r.strErr.find("cannot create " + driver.string() + ": Permission denied"), std::string::npos) << r.strErr;
    EXPECT_EQ(ReadFile(driver), "kept by the user");
}

TEST_F(HostileFolderTest, AHomeFolderThatDoesNotExistIsNotCreated)
{
    const fs::path home = m_temp / "no-such-home";
    const std::pair<const char*, std::optional<std::string>> env[] = {
        {"HOME", home.string()}, {"DOREVID_TEMP", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [pszName, value] : env) {
        const char* pszOld = getenv(pszName);
        saved.emplace_back(pszName, pszOld ? std::optional<std::string>(pszOld) : std::nullopt);
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    const ChildResult r = Run({"--unattended", "--items", "drvr14", "--server", m_server.BaseUrl()});
    for (const auto& [strName, value] : saved) {
        if (value)
            setenv(strName.c_str(), value->c_str(), 1);
        else
            unsetenv(strName.c_str());
    }
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_NE(r.strErr.find("the home folder " + home.string() + " does not exist"), std::string::npos) << r.strErr;
    EXPECT_FALSE(fs::exists(home)) << "the missing home folder was made";
}

}  // namespace
