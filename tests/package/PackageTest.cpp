// The Debian package that cpack built (the package_build fixture): what it
// holds, what it depends on, and that the program installed from it starts.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct CommandOutput {
    int nExitCode = -1;
    std::string strOut;
};

// Runs a shell command line and collects its standard output.
CommandOutput Capture(const std::string& strCommand)
{
    CommandOutput result;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        result.strOut.append(buffer, n);
    const int status = pclose(pPipe);
    result.nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string strPrefix = std::string("dorevid_") + DOREVID_VERSION + "_";
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(DOREVID_PACKAGE_DIR, ec)) {
            const std::string strName = entry.path().filename().string();
            if (strName.rfind(strPrefix, 0) == 0 && entry.path().extension() == ".deb")
                s_package = entry.path();
        }
    }

    void SetUp() override { ASSERT_FALSE(s_package.empty()) << "no package in " << DOREVID_PACKAGE_DIR; }

    static fs::path s_package;
};

fs::path PackageTest::s_package;

TEST_F(PackageTest, HoldsTheProgramsAndTheDesktopFilesUnderUsr)
{
    const CommandOutput list = Capture("dpkg-deb -c " + Quoted(s_package.string()));
    ASSERT_EQ(list.nExitCode, 0);

    // The last field of each line of the listing is the path.
    std::set<std::string> files;
    std::istringstream in(list.strOut);
    for (std::string line; std::getline(in, line);) {
        const std::string strPath = line.substr(line.rfind(' ') + 1);
        if (strPath.back() != '/')
            files.insert(strPath);
    }
    const std::set<std::string> expected = {
        "./usr/bin/DOrevid",
        "./usr/bin/dorevid-catalogue",
        "./usr/bin/dorevid-mirror",
        "./usr/bin/dorevid-pak",
        "./usr/share/applications/dorevid.desktop",
        "./usr/share/bash-completion/completions/DOrevid",
        "./usr/share/icons/hicolor/128x128/apps/dorevid.png",
        "./usr/share/icons/hicolor/32x32/apps/dorevid.png",
        "./usr/share/icons/hicolor/64x64/apps/dorevid.png",
        "./usr/share/man/man1/DOrevid.1.gz",
    };
    // Exactly these: no test programs, libraries or headers of the build.
    EXPECT_EQ(files, expected) << list.strOut;
}

TEST_F(PackageTest, DeclaresItsRuntimeLibraries)
{
    const CommandOutput depends = Capture("dpkg-deb -f " + Quoted(s_package.string()) + " Depends");
    ASSERT_EQ(depends.nExitCode, 0);
    for (const char* pszPackage : {"libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6", "libcurl4"})
        EXPECT_NE(depends.strOut.find(pszPackage), std::string::npos) << pszPackage << " in " << depends.strOut;
    const CommandOutput version = Capture("dpkg-deb -f " + Quoted(s_package.string()) + " Package Version");
    EXPECT_EQ(version.strOut, std::string("Package: dorevid\nVersion: ") + DOREVID_VERSION + "\n");
}

TEST_F(PackageTest, InstalledProgramStartsAndMatchesItsDesktopEntry)
{
    const fs::path root = testfiles::MakeTempDir("dorevid-package-");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(Capture("dpkg-deb -x " + Quoted(s_package.string()) + " " + Quoted(root.string())).nExitCode, 0);

    const CommandOutput version = Capture(Quoted((root / "usr/bin/DOrevid").string()) + " --version");
    EXPECT_EQ(version.nExitCode, 0);
    EXPECT_EQ(version.strOut, std::string("DOrevid ") + DOREVID_VERSION + "\n");

    // The menu entry starts the installed program and names the installed icon.
    std::ifstream desktop(root / "usr/share/applications/dorevid.desktop");
    std::string strEntry((std::istreambuf_iterator<char>(desktop)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strEntry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(strEntry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(strEntry.find("\nExec=DOrevid\n"), std::string::npos);
    EXPECT_NE(strEntry.find("\nIcon=dorevid\n"), std::string::npos);
    // Its window class is the program's, so that the desktop groups its
    // windows under the entry; and the entry passes the desktop's checker.
    EXPECT_NE(strEntry.find("\nStartupWMClass=DOrevid\n"), std::string::npos);
    const CommandOutput validated =
        Capture("desktop-file-validate " + Quoted((root / "usr/share/applications/dorevid.desktop").string()) + " 2>&1");
    EXPECT_EQ(validated.nExitCode, 0) << validated.strOut;
    EXPECT_EQ(validated.strOut, "");

    // Without a display the program says so and how to run it without
    // windows, instead of being ended by the window system's library.
    const CommandOutput noDisplay = Capture("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                            Quoted((root / "usr/bin/DOrevid").string()) + " 2>&1");
    EXPECT_EQ(noDisplay.nExitCode, 3) << noDisplay.strOut;
    EXPECT_NE(noDisplay.strOut.find("no display"), std::string::npos) << noDisplay.strOut;
    EXPECT_NE(noDisplay.strOut.find("--unattended"), std::string::npos) << noDisplay.strOut;

    // The manual page is a compressed page of DOrevid, with the version in.
    const CommandOutput page = Capture("gzip -dc " + Quoted((root / "usr/share/man/man1/DOrevid.1.gz").string()));
    EXPECT_EQ(page.nExitCode, 0);
    EXPECT_EQ(page.strOut.rfind(".TH DOREVID 1 ", 0), 0u);
    EXPECT_NE(page.strOut.find(std::string("DOrevid ") + DOREVID_VERSION), std::string::npos);
    EXPECT_NE(page.strOut.find(".SH EXIT STATUS"), std::string::npos);

    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
