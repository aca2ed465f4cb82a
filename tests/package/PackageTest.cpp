// The Debian packages that cpack built (the package_build fixture): dorevid
// with the program for the user, dorevid-tools with the publisher's tools.
// What lintian says of them, what they hold and depend on, their documents
// and metadata, and that the program installed from them starts.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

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

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const char* const kProgramPackage = "dorevid";
const char* const kToolsPackage = "dorevid-tools";

// The packages, and both unpacked into one scratch root as installing them
// side by side would lay them out.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::error_code ec;
        for (const char* pszPackage : {kProgramPackage, kToolsPackage}) {
            const std::string strPrefix = std::string(pszPackage) + "_" + DOREVID_DEB_VERSION + "_";
            for (const fs::directory_entry& entry : fs::directory_iterator(DOREVID_PACKAGE_DIR, ec)) {
                const std::string strName = entry.path().filename().string();
                if (strName.rfind(strPrefix, 0) == 0 && entry.path().extension() == ".deb")
                    s_packages[pszPackage] = entry.path();
            }
        }
        s_root = testfiles::MakeTempDir("dorevid-package-");
        s_bUnpacked = !s_root.empty();
        for (const auto& [strName, path] : s_packages)
            s_bUnpacked = s_bUnpacked &&
                          Capture("dpkg-deb -x " + Quoted(path.string()) + " " + Quoted(s_root.string())).nExitCode == 0;
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!s_root.empty())
            fs::remove_all(s_root, ec);
    }

    void SetUp() override
    {
        for (const char* pszPackage : {kProgramPackage, kToolsPackage})
            ASSERT_EQ(s_packages.count(pszPackage), 1u)
                << "no package " << pszPackage << " " << DOREVID_DEB_VERSION << " in " << DOREVID_PACKAGE_DIR;
        ASSERT_TRUE(s_bUnpacked) << "the packages did not unpack into " << s_root;
    }

    static std::string Package(const std::string& strName) { return s_packages.at(strName).string(); }

    static std::string Installed(const std::string& strPath) { return (s_root / strPath).string(); }

    // One field of the package's control file, without the trailing newline.
    static std::string Field(const std::string& strPackage, const std::string& strField)
    {
        std::string strValue = Capture("dpkg-deb -f " + Quoted(Package(strPackage)) + " " + strField).strOut;
        while (!strValue.empty() && strValue.back() == '\n')
            strValue.pop_back();
        return strValue;
    }

    // The regular files of the package, as absolute paths without the
    // leading "." of the listing.
    static std::set<std::string> Files(const std::string& strPackage)
    {
        std::set<std::string> files;
        for (const std::string& line : Lines(Capture("dpkg-deb -c " + Quoted(Package(strPackage))).strOut)) {
            // The last field of each line of the listing is the path.
            const std::string strPath = line.substr(line.rfind(' ') + 1);
            if (!strPath.empty() && strPath.back() != '/')
                files.insert(strPath.substr(1));
        }
        return files;
    }

    static std::map<std::string, fs::path> s_packages;
    static fs::path s_root;
    static bool s_bUnpacked;
};

std::map<std::string, fs::path> PackageTest::s_packages;
fs::path PackageTest::s_root;
bool PackageTest::s_bUnpacked = false;

// ---------------------------------------------------------------- each package

// A name with '_' for '-', as a test's name.
std::string CaseName(const char* pszName)
{
    std::string strName = pszName;
    std::replace(strName.begin(), strName.end(), '-', '_');
    return strName;
}

struct PackageCase {
    std::string strName;
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.strName; }

class EachPackageTest : public PackageTest, public ::testing::WithParamInterface<PackageCase> {
protected:
    const std::string& Name() const { return GetParam().strName; }
};

INSTANTIATE_TEST_SUITE_P(Packages, EachPackageTest,
                         ::testing::Values(PackageCase{kProgramPackage}, PackageCase{kToolsPackage}),
                         [](const auto& info) { return CaseName(info.param.strName.c_str()); });

TEST_P(EachPackageTest, LintianFindsNoErrorOrWarningAndNoMissingHardening)
{
    // Info tags are shown for the hardening ones, overridden tags to see
    // that no other tag than the one the packages explain is silenced.
    const CommandOutput lintian =
        Capture("lintian --display-info --show-overrides --tag-display-limit 0 " + Quoted(Package(Name())) + " 2>&1");
    EXPECT_EQ(lintian.nExitCode, 0) << lintian.strOut;
    for (const std::string& line : Lines(lintian.strOut)) {
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << lintian.strOut;
        // A Debug or sanitizer build goes without the fortified functions
        // on purpose; nothing else is left out.
        const bool bUnfortifiedOnPurpose =
            !DOREVID_FORTIFIED && line.find(": hardening-no-fortify-functions ") != std::string::npos;
        EXPECT_TRUE(line.find(": hardening-") == std::string::npos || bUnfortifiedOnPurpose) << lintian.strOut;
        if (line.rfind("O: ", 0) == 0) {
            EXPECT_NE(line.find(": initial-upload-closes-no-bugs "), std::string::npos) << lintian.strOut;
        }
    }
}

TEST_P(EachPackageTest, HoldsExactlyItsFilesUnderUsr)
{
    const std::string strDoc = "/usr/share/doc/" + Name();
    const std::set<std::string> common = {strDoc + "/changelog.Debian.gz", strDoc + "/copyright",
                                          "/usr/share/lintian/overrides/" + Name()};
    std::set<std::string> expected = Name() == kProgramPackage
                                         ? std::set<std::string>{
                                               "/usr/bin/DOrevid",
                                               "/usr/share/applications/dorevid.desktop",
                                               "/usr/share/bash-completion/completions/DOrevid",
                                               "/usr/share/icons/hicolor/48x48/apps/dorevid.png",
                                               "/usr/share/icons/hicolor/256x256/apps/dorevid.png",
                                               "/usr/share/icons/hicolor/scalable/apps/dorevid.svg",
                                               "/usr/share/man/man1/DOrevid.1.gz",
                                               "/usr/share/metainfo/" DOREVID_APPSTREAM_ID ".metainfo.xml",
                                           }
                                         : std::set<std::string>{
                                               "/usr/bin/dorevid-catalogue",
                                               "/usr/bin/dorevid-mirror",
                                               "/usr/bin/dorevid-pak",
                                               "/usr/share/man/man1/dorevid-catalogue.1.gz",
                                               "/usr/share/man/man1/dorevid-mirror.1.gz",
                                               "/usr/share/man/man1/dorevid-pak.1.gz",
                                           };
    expected.insert(common.begin(), common.end());
    // Exactly these: no test programs, libraries or headers of the build,
    // and nothing of the other package.
    EXPECT_EQ(Files(Name()), expected);
}

TEST_P(EachPackageTest, ComesFromTheOneSourceAtTheProjectsVersion)
{
    EXPECT_EQ(Field(Name(), "Package"), Name());
    EXPECT_EQ(Field(Name(), "Version"), DOREVID_DEB_VERSION);
    EXPECT_EQ(Field(Name(), "Source"), kProgramPackage);

    // The changelog's latest entry is this version of this source.
    const std::string strChangelog =
        Quoted(Installed("usr/share/doc/" + Name() + "/changelog.Debian.gz"));
    const CommandOutput entry = Capture("gzip -dc " + strChangelog + " | dpkg-parsechangelog -l - 2>&1");
    EXPECT_EQ(entry.nExitCode, 0) << entry.strOut;
    const std::vector<std::string> lines = Lines(entry.strOut);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Source: ") + kProgramPackage), 1) << entry.strOut;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Version: ") + DOREVID_DEB_VERSION), 1)
        << entry.strOut;
    // The build setting DOREVID_MAINTAINER maintains the package and signs
    // its changelog.
    EXPECT_EQ(Field(Name(), "Maintainer"), DOREVID_MAINTAINER);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Maintainer: ") + DOREVID_MAINTAINER), 1)
        << entry.strOut;
}

// The paragraphs of a deb822 text (fields "Name: value", continuation lines
// starting with a space), each as field name to value.
std::vector<std::map<std::string, std::string>> Paragraphs(const std::string& strText)
{
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::string strField;
    for (const std::string& line : Lines(strText)) {
        if (line.empty()) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
        } else if (line[0] == ' ' || line[0] == '\t') {
            paragraphs.back()[strField] += "\n" + line;
        } else {
            const size_t nColon = line.find(':');
            strField = line.substr(0, nColon);
            paragraphs.back()[strField] = nColon == std::string::npos ? "" : line.substr(nColon + 1);
        }
    }
    if (paragraphs.back().empty())
        paragraphs.pop_back();
    return paragraphs;
}

TEST_P(EachPackageTest, CopyrightIsMachineReadableWithEveryLicenseSpelledOut)
{
    const std::string strText = testfiles::ReadFile(Installed("usr/share/doc/" + Name() + "/copyright"));
    const auto paragraphs = Paragraphs(strText);
    ASSERT_GE(paragraphs.size(), 2u) << strText;
    EXPECT_EQ(paragraphs[0].count("Format") ? paragraphs[0].at("Format") : "",
              " https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");

    // Every Files paragraph names its holders and its license; each license
    // it names has its text, in the paragraph or in one of its own.
    std::set<std::string> named, spelledOut;
    bool bAllFiles = false;
    for (size_t i = 1; i < paragraphs.size(); ++i) {
        const auto& paragraph = paragraphs[i];
        ASSERT_EQ(paragraph.count("License"), 1u) << strText;
        const std::string& strLicense = paragraph.at("License");
        const std::string strName = strLicense.substr(1, strLicense.find('\n') - 1);
        if (strLicense.find('\n') != std::string::npos)
            spelledOut.insert(strName);
        if (paragraph.count("Files")) {
            EXPECT_EQ(paragraph.count("Copyright"), 1u) << strText;
            named.insert(strName);
            bAllFiles = bAllFiles || paragraph.at("Files") == " *";
        }
    }
    EXPECT_TRUE(bAllFiles) << "no Files: * paragraph in\n" << strText;
    EXPECT_FALSE(named.empty());
    for (const std::string& strName : named)
        EXPECT_EQ(spelledOut.count(strName), 1u) << strName << " has no text in\n" << strText;
}

// The package's dependencies, by package name (without versions).
std::set<std::string> DependencyNames(const std::string& strDepends)
{
    std::set<std::string> names;
    std::istringstream in(strDepends);
    for (std::string item; std::getline(in, item, ',');) {
        const size_t nStart = item.find_first_not_of(' ');
        if (nStart != std::string::npos)
            names.insert(item.substr(nStart, item.find_first_of(" (", nStart) - nStart));
    }
    return names;
}

TEST_F(PackageTest, EachPackageDependsOnTheLibrariesOfItsOwnPrograms)
{
    // As dpkg-shlibdeps found them; the program's package needs no HTTP
    // server library, and the tools' package no Qt and no libcurl.
    const std::set<std::string> program = DependencyNames(Field(kProgramPackage, "Depends"));
    for (const char* pszLibrary : {"libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6", "libcurl4"})
        EXPECT_EQ(program.count(pszLibrary), 1u) << pszLibrary << " in " << Field(kProgramPackage, "Depends");
    const std::set<std::string> tools = DependencyNames(Field(kToolsPackage, "Depends"));
    for (const char* pszLibrary : {"libc6", "libstdc++6"})
        EXPECT_EQ(tools.count(pszLibrary), 1u) << pszLibrary << " in " << Field(kToolsPackage, "Depends");
    EXPECT_EQ(std::count_if(tools.begin(), tools.end(),
                            [](const std::string& s) { return s.rfind("libcpp-httplib", 0) == 0; }),
              1)
        << Field(kToolsPackage, "Depends");

    for (const std::string& strName : program)
        EXPECT_EQ(strName.find("httplib"), std::string::npos) << Field(kProgramPackage, "Depends");
    for (const std::string& strName : tools)
        EXPECT_TRUE(strName.rfind("libqt6", 0) != 0 && strName.rfind("libcurl", 0) != 0)
            << Field(kToolsPackage, "Depends");
}

TEST_F(PackageTest, GzipFilesCarryNoNameOrTimeAndBestCompression)
{
    // As gzip -9n writes them: the header's flags name no original file,
    // its time is 0, and its extra flags say "best compression".
    size_t nFiles = 0;
    for (const char* pszPackage : {kProgramPackage, kToolsPackage}) {
        for (const std::string& strPath : Files(pszPackage)) {
            if (strPath.size() < 3 || strPath.compare(strPath.size() - 3, 3, ".gz") != 0)
                continue;
            ++nFiles;
            const std::string strBytes = testfiles::ReadFile(Installed(strPath.substr(1)));
            ASSERT_GE(strBytes.size(), 10u) << strPath;
            EXPECT_EQ(strBytes.substr(0, 3), "\x1f\x8b\x08") << strPath;
            EXPECT_EQ(strBytes[3] & 0x08, 0) << strPath << ": holds a file name";
            EXPECT_EQ(strBytes.substr(4, 4), std::string(4, '\0')) << strPath << ": holds a time";
            EXPECT_EQ(strBytes[8], '\x02') << strPath << ": not compressed with -9";
        }
    }
    // Two changelogs and four manual pages.
    EXPECT_EQ(nFiles, 6u);
}

// ---------------------------------------------------------------- each program

struct ProgramCase {
    const char* pszName;
    const char* pszPackage;
    const char* pszUsage;  // how it prints its usage; on standard output or error
};

const ProgramCase kPrograms[] = {
    {"DOrevid", kProgramPackage, "--help"},
    {"dorevid-pak", kToolsPackage, ""},
    {"dorevid-catalogue", kToolsPackage, ""},
    {"dorevid-mirror", kToolsPackage, "--help"},
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.pszName << " of " << c.pszPackage; }

class EachProgramTest : public PackageTest, public ::testing::WithParamInterface<ProgramCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, EachProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return CaseName(info.param.pszName); });

TEST_P(EachProgramTest, ManualPageNamesTheProgramAndEveryOptionOfItsUsage)
{
    const ProgramCase& program = GetParam();
    EXPECT_EQ(Files(program.pszPackage).count(std::string("/usr/share/man/man1/") + program.pszName + ".1.gz"), 1u);
    const CommandOutput page =
        Capture("gzip -dc " + Quoted(Installed(std::string("usr/share/man/man1/") + program.pszName + ".1.gz")));
    ASSERT_EQ(page.nExitCode, 0);

    // The title is the name in capitals, the footer the version.
    std::string strTitle;
    for (char c : std::string(program.pszName))
        strTitle += c == '-' ? std::string("\\-") : std::string(1, static_cast<char>(std::toupper(c)));
    EXPECT_EQ(page.strOut.rfind(".TH " + strTitle + " 1 ", 0), 0u) << page.strOut.substr(0, 80);
    EXPECT_NE(page.strOut.find(std::string("\"DOrevid ") + DOREVID_VERSION + "\""), std::string::npos);
    for (const char* pszSection : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH EXIT STATUS\n"})
        EXPECT_NE(page.strOut.find(pszSection), std::string::npos) << pszSection;

    // Every option the installed program's usage text names is in the page
    // (where roff writes "-" as "\-").
    const CommandOutput usage =
        Capture(Quoted(Installed(std::string("usr/bin/") + program.pszName)) + " " + program.pszUsage + " 2>&1");
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    size_t nOptions = 0;
    for (std::sregex_iterator it(usage.strOut.begin(), usage.strOut.end(), option), end; it != end; ++it) {
        ++nOptions;
        std::string strRoff;
        for (char c : it->str())
            strRoff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.strOut.find(strRoff), std::string::npos) << it->str() << " of\n" << usage.strOut;
    }
    EXPECT_GT(nOptions, 0u) << usage.strOut;
}

// The page as man shows it in a terminal of 80 columns: no line wider, the
// synopsis set ragged (no gaps of justification), and every example command
// in no-fill mode and shown line for line as written, so that it can be
// copied from the terminal.
TEST_P(EachProgramTest, ManualPageReadsWholeAtEightyColumns)
{
    const ProgramCase& program = GetParam();
    const std::string strPage = Installed(std::string("usr/share/man/man1/") + program.pszName + ".1.gz");
    const CommandOutput source = Capture("gzip -dc " + Quoted(strPage));
    const CommandOutput shown =
        Capture("MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man --no-hyphenation -l " + Quoted(strPage));
    ASSERT_EQ(shown.nExitCode, 0);
    const std::vector<std::string> lines = Lines(shown.strOut);

    std::string strSection;
    std::set<std::string> shownTrimmed;
    for (const std::string& line : lines) {
        // One column for each UTF-8 character: every byte but the continuations.
        const size_t nColumns = static_cast<size_t>(std::count_if(
            line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        EXPECT_LE(nColumns, 80u) << line;
        if (!line.empty() && line[0] != ' ')
            strSection = line;
        const size_t nStart = line.find_first_not_of(' ');
        if (nStart == std::string::npos)
            continue;
        shownTrimmed.insert(line.substr(nStart));
        if (strSection == "SYNOPSIS") {
            EXPECT_EQ(line.find("  ", nStart), std::string::npos) << "justified: " << line;
        }
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SYNOPSIS"), lines.end()) << shown.strOut;

    // Each line of an example as written, with roff's \- and \e as - and \.
    bool bExamples = false, bNoFill = false;
    size_t nCommands = 0;
    for (const std::string& line : Lines(source.strOut)) {
        if (line.rfind(".SH ", 0) == 0)
            bExamples = line == ".SH EXAMPLES";
        if (!bExamples)
            continue;
        if (line == ".EX" || line == ".nf" || line == ".EE" || line == ".fi") {
            bNoFill = line == ".EX" || line == ".nf";
            continue;
        }
        const bool bCommand = line.rfind("DOrevid", 0) == 0 || line.rfind("dorevid\\-", 0) == 0;
        EXPECT_TRUE(bNoFill || !bCommand) << "an example in fill mode: " << line;
        if (!bNoFill || line.empty() || line[0] == '.')
            continue;
        ++nCommands;
        const std::string strText =
            std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"), std::regex(R"(\\e)"), "\\");
        EXPECT_EQ(shownTrimmed.count(strText.substr(strText.find_first_not_of(' '))), 1u)
            << "not shown as written: " << strText;
    }
    EXPECT_GT(nCommands, 0u) << "no example in no-fill mode";
}

TEST_P(EachProgramTest, IsBuiltWithTheStackProtector)
{
    // Lintian checks the other hardening features; this one it does not.
    const CommandOutput symbols =
        Capture("readelf --dyn-syms --wide " + Quoted(Installed(std::string("usr/bin/") + GetParam().pszName)));
    ASSERT_EQ(symbols.nExitCode, 0);
    EXPECT_NE(symbols.strOut.find(" __stack_chk_fail"), std::string::npos);
}

// ---------------------------------------------------------------- the program's desktop files

TEST_F(PackageTest, InstalledProgramStartsAndMatchesItsDesktopEntry)
{
    const std::string strProgram = Quoted(Installed("usr/bin/DOrevid"));
    const CommandOutput version = Capture(strProgram + " --version");
    EXPECT_EQ(version.nExitCode, 0);
    EXPECT_EQ(version.strOut, std::string("DOrevid ") + DOREVID_VERSION + "\n");

    // The menu entry starts the installed program and names the installed icon.
    const std::string strEntryPath = Installed("usr/share/applications/dorevid.desktop");
    const std::string strEntry = testfiles::ReadFile(strEntryPath);
    EXPECT_EQ(strEntry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(strEntry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(strEntry.find("\nExec=DOrevid\n"), std::string::npos);
    EXPECT_NE(strEntry.find("\nIcon=dorevid\n"), std::string::npos);
    // Its window class is the program's, so that the desktop groups its
    // windows under the entry; and the entry passes the desktop's checker.
    EXPECT_NE(strEntry.find("\nStartupWMClass=DOrevid\n"), std::string::npos);
    const CommandOutput validated = Capture("desktop-file-validate " + Quoted(strEntryPath) + " 2>&1");
    EXPECT_EQ(validated.nExitCode, 0) << validated.strOut;
    EXPECT_EQ(validated.strOut, "");

    // Without a display the program says so and how to run it without
    // windows, instead of being ended by the window system's library.
    const CommandOutput noDisplay =
        Capture("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + strProgram + " 2>&1");
    EXPECT_EQ(noDisplay.nExitCode, 3) << noDisplay.strOut;
    EXPECT_NE(noDisplay.strOut.find("no display"), std::string::npos) << noDisplay.strOut;
    EXPECT_NE(noDisplay.strOut.find("--unattended"), std::string::npos) << noDisplay.strOut;
}

TEST_F(PackageTest, MetainfoPassesAppstreamAndLaunchesTheDesktopEntry)
{
    const std::string strPath = Installed("usr/share/metainfo/" DOREVID_APPSTREAM_ID ".metainfo.xml");
    const CommandOutput validated = Capture("appstreamcli validate --no-net " + Quoted(strPath) + " 2>&1");
    EXPECT_EQ(validated.nExitCode, 0) << validated.strOut;

    // Its id is its file's name, it launches the package's desktop entry and
    // names the program that the package installs.
    const std::string strXml = testfiles::ReadFile(strPath);
    EXPECT_NE(strXml.find("<id>" DOREVID_APPSTREAM_ID "</id>"), std::string::npos) << strXml;
    std::smatch launchable;
    ASSERT_TRUE(std::regex_search(strXml, launchable, std::regex("<launchable type=\"desktop-id\">([^<]+)</launchable>")))
        << strXml;
    EXPECT_TRUE(testfiles::Exists(Installed("usr/share/applications/" + launchable[1].str()))) << launchable[1];
    std::smatch binary;
    ASSERT_TRUE(std::regex_search(strXml, binary, std::regex("<binary>([^<]+)</binary>"))) << strXml;
    EXPECT_TRUE(testfiles::Exists(Installed("usr/bin/" + binary[1].str()))) << binary[1];
    // Its latest release, listed first, is this one.
    std::smatch release;
    ASSERT_TRUE(std::regex_search(strXml, release, std::regex("<release version=\"([^\"]+)\""))) << strXml;
    EXPECT_EQ(release[1].str(), DOREVID_VERSION);
}

// Width and height from a PNG's header chunk (big-endian, after the 8-byte
// signature and the chunk's length and type); 0 x 0 when it is no PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& strBytes)
{
    if (strBytes.size() < 24 || strBytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || strBytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        unsigned n = 0;
        for (size_t i = 0; i < 4; ++i)
            n = n << 8 | static_cast<unsigned char>(strBytes[at + i]);
        return n;
    };
    return {be32(16), be32(20)};
}

TEST_F(PackageTest, IconsAreTheSvgDrawnAtEachSize)
{
    const std::string strSvg = Installed("usr/share/icons/hicolor/scalable/apps/dorevid.svg");
    const CommandOutput svgCheck = Capture("rsvg-convert --format=png " + Quoted(strSvg) + " > /dev/null 2>&1");
    EXPECT_EQ(svgCheck.nExitCode, 0) << "the SVG does not render";
    for (unsigned nSize : {48u, 256u}) {
        const std::string strSize = std::to_string(nSize) + "x" + std::to_string(nSize);
        const std::string strPng = testfiles::ReadFile(Installed("usr/share/icons/hicolor/" + strSize + "/apps/dorevid.png"));
        EXPECT_EQ(PngSize(strPng), std::make_pair(nSize, nSize)) << strSize;
        // The SVG drawn at that size, not a smaller picture scaled up.
        const CommandOutput drawn = Capture("rsvg-convert --width " + std::to_string(nSize) + " --height " +
                                            std::to_string(nSize) + " " + Quoted(strSvg));
        EXPECT_EQ(drawn.nExitCode, 0);
        EXPECT_TRUE(drawn.strOut == strPng) << strSize << " is not the SVG drawn at that size";
    }
}

}  // namespace
