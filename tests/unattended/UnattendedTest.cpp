// DOrevid --list and --unattended end to end: the real executable as a child
// process against a copy of the maker's server on the loopback test server,
// its files built with the project's own catalogue and Pak writers.
#include "UnattendedFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace unattendedtest;

namespace {

// A size as --list shows it: bytes below a KiB, KiB below a MiB, else MiB.
std::string SizeText(size_t nBytes)
{
    char sz[64];
    if (nBytes < 1024)
        std::snprintf(sz, sizeof sz, "%zu bytes", nBytes);
    else if (nBytes < 1048576)
        std::snprintf(sz, sizeof sz, "%.1f KiB", static_cast<double>(nBytes) / 1024.0);
    else
        std::snprintf(sz, sizeof sz, "%.2f MiB", static_cast<double>(nBytes) / 1048576.0);
    return sz;
}

// The line of text that begins with strStart, or "" when there is none.
std::string LineStartingWith(const std::string& strText, const std::string& strStart)
{
    std::istringstream in(strText);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(strStart, 0) == 0)
            return line;
    return {};
}

// ---------------------------------------------------------------- --list

TEST_F(UnattendedTest, ListShowsItemsWithTheirSizesAndTheOfferedLanguages)
{
    // Each size's answer takes a moment, as on a real link (on loopback an
    // answer can come before the next request starts, which then takes the
    // connection just freed).
    m_server.SetRequestHook([](const testsupport::RequestRecord& q) {
        if (q.method == "HEAD")
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    const ChildResult r = Run({"--list", "--server", m_server.BaseUrl()});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strErr, "");

    // Key, the item's own name, the size as the dialog shows it.
    struct Row {
        const char* pszKey;
        const char* pszLabel;
        std::string strSize;
    };
    const Row rows[] = {
        {"product", "QD Duoplan software", SizeText(m_tree.ProductSizeE())},
        {"manual", "QD Duoplan manual", SizeText(m_tree.m_manual.size())},
        {"drv2000", "AutoCAD 2000(i)/2002", "1.50 MiB"},
        {"drvr14", "AutoCAD R14", SizeText(40000)},
        {"drv2004", "AutoCAD 2004", "not available"},
        {"lt9798", "AutoCAD LT 97/98", "not available"},
    };
    for (const Row& row : rows) {
        const std::string line = LineStartingWith(r.strOut, std::string("  ") + row.pszKey + " ");
        ASSERT_NE(line, "") << row.pszKey << " missing in\n" << r.strOut;
        EXPECT_NE(line.find(row.pszLabel), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - row.strSize.size()), row.strSize) << line;
    }
    EXPECT_NE(r.strOut.find("AutoCAD 2004 / LT 2004 files"), std::string::npos);
    EXPECT_NE(r.strOut.find(SizeText(30000)), std::string::npos) << "size of qddataC7.z";

    // The two languages of the catalogue, by letter and name, and no other.
    const std::string strLanguages = r.strOut.substr(r.strOut.find("Languages:\n"));
    EXPECT_EQ(strLanguages, "Languages:\n  E  English\n  G  German\n");

    // The nine remote sizes travel together, each asked once with HEAD.
    std::set<int> connections;
    int nSizeQueries = 0;
    for (const testsupport::RequestRecord& request : m_server.Requests()) {
        if (request.path.find("netsetup.lib") != std::string::npos)
            continue;
        EXPECT_EQ(request.method, "HEAD") << request.path;
        connections.insert(request.remotePort);
        ++nSizeQueries;
    }
    EXPECT_EQ(nSizeQueries, 9);
    EXPECT_GT(connections.size(), 1u) << "asked one after the other";
    EXPECT_LE(connections.size(), 3u);
}

TEST_F(UnattendedTest, StartupFailureGivesTheStartupMessageAndCode3)
{
    // A catalogue whose checksum does not match.
    std::vector<unsigned char> bytes = BuildCatalogue(m_tree.m_entries);
    bytes.back() ^= 0x01;
    m_server.AddFile(std::string(kProductPath) + "netsetup.lib", std::string(bytes.begin(), bytes.end()));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", "--server", m_server.BaseUrl()}, Download({"--items", "product"})}) {
        const ChildResult r = Run(args);
        EXPECT_EQ(r.nExitCode, 3) << args[0];
        // The message of the dialog program, then what went wrong where.
        EXPECT_EQ(r.strErr, "Error -2: Your computer is not connected to the Internet.\n"
                            "Please establish a connection and execute DOrevid once again.\n"
                            "DOrevid: " + m_server.BaseUrl() + kProductPath +
                                "netsetup.lib: not a catalogue (bad checksum)\n");
        EXPECT_EQ(r.strOut, "");
    }
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E"));
}

TEST_F(UnattendedTest, DownloadFolderOthersMayWriteToIsRefusedWithCode3)
{
    fs::permissions(m_temp, fs::perms::all);
    const ChildResult r = Run(Download({"--items", "drvr14"}));
    EXPECT_EQ(r.nExitCode, 3) << r.strOut;
    EXPECT_NE(r.strErr.find("download folder"), std::string::npos) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(std::string(kDriverPath) + "gbnd14.exe"), 1) << "only the size query";
    EXPECT_FALSE(fs::exists(m_temp / "GBND14"));
}

// ---------------------------------------------------------------- --unattended

TEST_F(UnattendedTest, ProductManualAndDriverAreDownloadedAndAnnounced)
{
    const ChildResult r = Run(Download({"--items", "product,manual,drv2000"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;

    // Unpacked product, its package files, manual and driver.
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/setup.exe"), m_tree.m_setupExe['E']);
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/readme.txt"), std::string(4000, 'r'));
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/qddata.z"), m_tree.m_product["qddata.z"]);
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/qde.z"), m_tree.m_product["qde.z"]);
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E/qddataC7.z")) << "only with --acad2004";
    EXPECT_EQ(ReadFile(m_temp / "ManualWIN_E/manual_E.pdf"), m_tree.m_manual);
    EXPECT_EQ(ReadFile(m_temp / "GBND2000/gbnd2000.exe"), m_tree.m_drivers["gbnd2000.exe"]);

    // Progress on standard error, into a pipe: a line per file and per
    // tenth; eight steps; the archive's lines; the closing summary.
    EXPECT_NE(r.strErr.find("Downloading file 1 of 8 : setupwE.pak\n"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("Downloading file 5 of 8 : qddata.z\n  qddata.z 10 % (overall "), std::string::npos);
    EXPECT_NE(r.strErr.find("  qddata.z 100 % (overall "), std::string::npos);
    EXPECT_NE(r.strErr.find("Downloading file 7 of 8 : manual_E.pdf\n"), std::string::npos);
    EXPECT_NE(r.strErr.find("Downloading file 8 of 8 : gbnd2000.exe\n"), std::string::npos);
    EXPECT_NE(r.strErr.find("  gbnd2000.exe 100 % (overall 100.0 %"), std::string::npos);
    EXPECT_NE(r.strErr.find("Extracting file setup.exe ... done\n"), std::string::npos);
    EXPECT_EQ(r.strErr.find("\r"), std::string::npos);
    EXPECT_EQ(r.strErr.substr(r.strErr.rfind('\n', r.strErr.size() - 2) + 1).rfind("8 files fetched (1.82 MiB in ", 0), 0u)
        << r.strErr;
    EXPECT_NE(r.strErr.find(" MiB/s), 0 already complete\n"), std::string::npos);
    EXPECT_EQ(r.strOut.find("Downloading file"), std::string::npos) << "no progress among the results";

    // Without --run-installers every question is answered No, so the
    // announcements of the interactive program follow, in its order.
    const std::string strQuestion = "The download of the installation files is complete.\n\n"
                                    "Do you want to run the installation?\nAnswer: No\n";
    // In a terminal's words: the installers by their names on disk.
    const size_t nDriver = r.strOut.find(strQuestion + "\nThe downloaded file resides in directory:\n" + Temp() +
                                         "GBND2000\n\nYou can start the installation by running gbnd2000.exe\n");
    const size_t nProduct = r.strOut.find(strQuestion + "\nThe downloaded files reside in directory:\n" + Temp() +
                                          "QD_WIN_E/\n\nYou can start the installation by running setup.exe\n");
    const size_t nManual = r.strOut.find("The downloaded manual resides in directory:\n" + Temp() + "ManualWIN_E\n");
    ASSERT_NE(nDriver, std::string::npos) << r.strOut;
    ASSERT_NE(nProduct, std::string::npos) << r.strOut;
    ASSERT_NE(nManual, std::string::npos) << r.strOut;
    EXPECT_LT(nDriver, nProduct);
    EXPECT_LT(nProduct, nManual);
    EXPECT_EQ(r.strOut.find("Starting"), std::string::npos);
}

// --connections and $DOREVID_CONNECTIONS: the product's parts come on
// several connections at once, the files as with one; a value that is not
// 1 to 8 in the environment is told and one part is fetched at a time.
TEST_F(UnattendedTest, ConnectionsFetchTheSameProduct)
{
    struct Case {
        std::vector<std::string> extra;
        const char* pszEnvironment;
        bool bSeveral;  // parts came on more than one connection
        bool bWarned;
    };
    const Case cases[] = {
        {{"--connections", "4"}, nullptr, true, false},
        {{}, "3", true, false},
        {{"--connections", "1"}, "4", false, false},
        {{}, "12", false, true},
    };
    // Each part's answer takes a moment, as on a real link, so that parts
    // asked for together are on their way together (on loopback one could
    // be answered before the next is asked for, and its connection reused).
    m_server.SetRequestHook([](const testsupport::RequestRecord& q) {
        if (q.path.find("qddata.z.") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszEnvironment ? c.pszEnvironment : "-") + " " +
                     (c.extra.empty() ? "" : c.extra[1]));
        fs::remove_all(m_temp / "QD_WIN_E");
        if (c.pszEnvironment)
            ::setenv("DOREVID_CONNECTIONS", c.pszEnvironment, 1);
        m_server.ClearRequests();
        std::vector<std::string> args = {"--items", "product", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ChildResult r = Run(Download(args));
        ::unsetenv("DOREVID_CONNECTIONS");
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/qddata.z"), m_tree.m_product["qddata.z"]);
        EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/setup.exe"), m_tree.m_setupExe['E']);
        std::set<int> ports;
        for (const testsupport::RequestRecord& q : m_server.Requests())
            if (q.path.find("qddata.z.") != std::string::npos)
                ports.insert(q.remotePort);
        EXPECT_EQ(ports.size() > 1, c.bSeveral) << ports.size() << " connections";
        EXPECT_EQ(r.strErr.find("DOREVID_CONNECTIONS takes a number from 1 to 8, not '12'") != std::string::npos,
                  c.bWarned)
            << r.strErr;
    }
}

TEST_F(UnattendedTest, MissingManualFallsBackToTheEnglishOne)
{
    // German is on offer, but the German manual is not on the server.
    const ChildResult r = Run(Download({"--items", "manual", "--language", "g"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile(m_temp / "ManualWIN_G/manual_e.pdf"), m_tree.m_manual);
    EXPECT_EQ(m_server.CountRequests(std::string(kDocsPath) + "manual_G.pdf"), 1);
    EXPECT_NE(r.strOut.find("The manual for ZOVEV does not exist in the selected language.\n"
                            "Do you want to download the English manual instead?\nAnswer: Yes\n"),
              std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("The downloaded manual resides in directory:\n" + Temp() + "ManualWIN_G\n"),
              std::string::npos);
}

TEST_F(UnattendedTest, MissingDriverEndsTheJobWithCode5AfterWhatCameBefore)
{
    // The AutoCAD R14 installer is fetched after the AutoCAD 2000 one.
    m_server.Remove(std::string(kDriverPath) + "gbnd14.exe");
    const ChildResult r = Run(Download({"--items", "drvr14,product,drv2000,manual"}));
    EXPECT_EQ(r.nExitCode, 5) << r.strOut << r.strErr;
    EXPECT_NE(r.strErr.find("\nThe Gridbind driver for AutoCAD R14 is not on the server.\n"
                            "DOrevid: " + m_server.BaseUrl() + kDriverPath + "gbnd14.exe: HTTP 404 Not Found\n"),
              std::string::npos)
        << r.strErr;

    // What came before is done: the product unpacked, the manual and the first
    // driver fetched, the first driver's question answered.
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/setup.exe"), m_tree.m_setupExe['E']);
    EXPECT_EQ(ReadFile(m_temp / "ManualWIN_E/manual_E.pdf"), m_tree.m_manual);
    EXPECT_EQ(ReadFile(m_temp / "GBND2000/gbnd2000.exe"), m_tree.m_drivers["gbnd2000.exe"]);
    EXPECT_NE(r.strOut.find("You can start the installation by running gbnd2000.exe"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_temp / "GBND14/gbnd14.exe"));
    // As in the interactive job, the end of the job drops the closing actions.
    EXPECT_EQ(r.strOut.find("setup.exe"), std::string::npos) << r.strOut;
    EXPECT_EQ(r.strOut.find("The downloaded manual resides"), std::string::npos);
}

TEST_F(UnattendedTest, BrokenPartGivesTheTransferErrorTextAndCode4)
{
    // The second part of qddata.z does not match its CRC-32.
    const std::string strPart = m_tree.m_parts["qddata.z"][1];
    m_server.AddFile(strPart, testfiles::SeededBytes("not the part", kPartSize));

    const ChildResult r = Run(Download({"--items", "product,drv2000"}));
    EXPECT_EQ(r.nExitCode, 4) << r.strOut << r.strErr;
    EXPECT_NE(r.strErr.find("\nAn error occurred during file transfer:\n\nError: -2\n\nFile: qddata.z\n\n"
                            "Please try again. If the errors persists please contact us at:\n\n"
                            "support@harvane.example\n"
                            "DOrevid: " + m_server.BaseUrl() + strPart +
                            ": the part does not match the catalogue (bad checksum: CRC-32 "),
              std::string::npos)
        << r.strErr;
    // The job ends at the failed file: nothing after it is fetched or unpacked.
    EXPECT_EQ(r.strErr.find("Downloading file 6 of"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E/setup.exe"));
    EXPECT_FALSE(fs::exists(m_temp / "GBND2000"));
}

TEST_F(UnattendedTest, AcadFilesAndLanguageGoWithTheProductOnly)
{
    // With the product: German files and the AutoCAD 2004 data file.
    ChildResult r = Run(Download({"--items", "product", "--language", "G", "--acad2004"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_G/setup.exe"), m_tree.m_setupExe['G']);
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_G/qddataC7.z"), m_tree.m_product["qddataC7.z"]);
    EXPECT_NE(r.strErr.find("Downloading file 7 of 7 : qddataC7.z\n"), std::string::npos);

    // Drivers only: neither applies, and one step is announced.
    m_server.ClearRequests();
    r = Run(Download({"--items", "drvr14", "--language", "G", "--acad2004"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strErr.find("Downloading file 1 of 1 : gbnd14.exe\n"), std::string::npos) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(m_tree.m_parts["qddataC7.z"][0]), 0);
}

TEST_F(UnattendedTest, RunInstallersStartsTheDriverAndTheSetupProgram)
{
    // Replaces the sample tree's files on the server.
    SampleTree scripts(m_server, true);
    const ChildResult r = Run(Download({"--items", "product,manual,drv2000", "--run-installers"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    const std::string strDriver = Temp() + "GBND2000/gbnd2000.exe";
    const std::string strSetup = Temp() + "QD_WIN_E/setup.exe";
    // The programs write into the same output, which ends only when they have.
    EXPECT_NE(r.strOut.find("Starting " + strDriver + "\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("driver ran from " + strDriver + "\n"), std::string::npos);
    EXPECT_NE(r.strOut.find("Starting " + strSetup + "\n"), std::string::npos);
    EXPECT_NE(r.strOut.find("setup ran from " + strSetup + "\n"), std::string::npos);
    EXPECT_EQ(r.strOut.find("You can start the installation"), std::string::npos);
    EXPECT_EQ(r.strOut.find("Answer: No"), std::string::npos);
    // The manual is announced; no file manager is opened for it.
    EXPECT_NE(r.strOut.find("The downloaded manual resides in directory:\n" + Temp() + "ManualWIN_E\n"),
              std::string::npos);
    EXPECT_EQ(r.strOut.find("Starting explorer"), std::string::npos);
}

// Stops the run when the given line of progress appears, as a user stopping
// a script would.
ChildOptions StopWhenShown(const std::string& strLine, int nSignal, std::atomic<bool>& bSent)
{
    ChildOptions options;
    options.onError = [strLine, nSignal, &bSent](const std::string& strErr, pid_t pid) {
        if (!bSent && strErr.find(strLine) != std::string::npos) {
            bSent = true;
            kill(pid, nSignal);
        }
    };
    return options;
}

class UnattendedStopTest : public UnattendedTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnattendedStopTest, StopDuringAPartEndsByTheSignalAndTheNextRunResumes)
{
    // The third part of qddata.z stops coming halfway; the progress line for
    // 60 % of the file (2.5 of its 4 parts) shows that its bytes are arriving.
    const std::vector<std::string> parts = m_tree.m_parts["qddata.z"];
    ASSERT_EQ(parts.size(), 4u);
    m_server.SetBehaviour(parts[2], testsupport::Behaviour().StallAfter(kPartSize / 2, std::chrono::seconds(30)));

    std::atomic<bool> bSent{false};
    ChildResult r = Run(Download({"--items", "product"}), StopWhenShown("  qddata.z 60 %", GetParam(), bSent));
    ASSERT_TRUE(bSent) << r.strErr;
    // The transfer stops safely, then the program ends by the signal, as a
    // calling shell expects (it sees 128 + the signal and stops its script).
    EXPECT_EQ(r.nSignal, GetParam()) << r.strOut << r.strErr;
    EXPECT_EQ(r.nExitCode, -1);
    EXPECT_NE(r.strErr.find("\nCancelled. Run the same command again to resume the download.\n"), std::string::npos)
        << r.strErr;
    EXPECT_EQ(r.strErr.find("Downloading file 6 of"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E/setup.exe"));
    // The two whole parts lie on disk; the broken one was not written.
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/qddata.z"), m_tree.m_product["qddata.z"].substr(0, 2 * kPartSize));

    // Again, with the server well: only what is missing is requested.
    m_server.SetBehaviour(parts[2], testsupport::Behaviour());
    m_server.ClearRequests();
    r = Run(Download({"--items", "product"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(m_server.CountRequests(parts[0]), 0);
    EXPECT_EQ(m_server.CountRequests(parts[1]), 0);
    EXPECT_EQ(m_server.CountRequests(parts[2]), 1);
    EXPECT_EQ(m_server.CountRequests(parts[3]), 1);
    for (const std::string& strPath : m_tree.m_parts["setupwE.pak"])
        EXPECT_EQ(m_server.CountRequests(strPath), 0) << strPath;
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/qddata.z"), m_tree.m_product["qddata.z"]);
    EXPECT_EQ(ReadFile(m_temp / "QD_WIN_E/setup.exe"), m_tree.m_setupExe['E']);
}

INSTANTIATE_TEST_SUITE_P(Signals, UnattendedStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(UnattendedTest, StopDuringTheManualDoesNotGoOnToTheDrivers)
{
    // The interactive job goes on with the drivers after a cancelled manual;
    // a stopped run must stop.
    m_server.SetBehaviour(std::string(kDocsPath) + "manual_E.pdf",
                          testsupport::Behaviour().StallAfter(32768, std::chrono::seconds(30)));
    std::atomic<bool> bSent{false};
    const ChildResult r =
        Run(Download({"--items", "manual,drvr14"}), StopWhenShown("  manual_E.pdf 40 %", SIGINT, bSent));
    ASSERT_TRUE(bSent) << r.strErr;
    EXPECT_EQ(r.nSignal, SIGINT) << r.strOut << r.strErr;
    EXPECT_FALSE(fs::exists(m_temp / "ManualWIN_E/manual_E.pdf")) << "a cancelled download leaves no file";
    EXPECT_FALSE(fs::exists(m_temp / "GBND14/gbnd14.exe"));
    EXPECT_EQ(r.strOut.find("Answer: Yes"), std::string::npos);
}

TEST_F(UnattendedTest, OnATerminalEachStepHasOneUpdatingLine)
{
    ChildOptions options;
    options.bTerminal = true;
    const ChildResult r = Run(Download({"--items", "product"}), options);
    ASSERT_EQ(r.nExitCode, 0) << r.strOut;
    // The file's line is drawn over with \r and left standing complete, its
    // figures whole: "[5/6] qddata.z  100%  total 52%  ETA 0:01".
    EXPECT_NE(r.strOut.find("\r[5/6] qddata.z  100%  total "), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("  ETA "), std::string::npos);
    // No per-tenth lines, and the archive's own lines begin on a line of their own.
    EXPECT_EQ(r.strOut.find("  qddata.z 10 %"), std::string::npos);
    EXPECT_NE(r.strOut.find("\nExtracting file setup.exe ... "), std::string::npos);
}

// ---------------------------------------------------------------- Arguments

TEST_F(UnattendedTest, BadArgumentsGiveOneLineAndCode2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {"product"},
        {"--unattended"},
        {"--unattended", "--items"},
        {"--unattended", "--items", "product,viewer"},
        {"--unattended", "--items", ","},
        {"--unattended", "--items", "product", "--language", "EN"},
        {"--unattended", "--items", "product", "--server", "ftp://127.0.0.1/"},
        {"--list", "--unattended", "--items", "product"},
        {"--list", "--items", "product"},
        {"--list=yes"},
        {"--unattended", "--items", "product", "--limit-rate", "fast"},
        {"--verify", "--items", "product", "--run-installers"},
        {"--unattended", "--items", "product", "--", "--json"},
    };
    for (const std::vector<std::string>& args : cases) {
        const ChildResult r = Run(args);
        EXPECT_EQ(r.nExitCode, 2) << args[0] << " " << (args.size() > 1 ? args.back() : "");
        // One line that says what is wrong and where to look, not the whole usage.
        EXPECT_EQ(r.strErr.rfind("DOrevid: ", 0), 0u) << r.strErr;
        EXPECT_EQ(std::count(r.strErr.begin(), r.strErr.end(), '\n'), 1) << r.strErr;
        EXPECT_NE(r.strErr.find(" (see DOrevid --help)\n"), std::string::npos) << r.strErr;
        EXPECT_EQ(r.strOut, "");
    }
    EXPECT_EQ(m_server.Requests().size(), 0u) << "bad arguments never connect";

    // A language the server does not offer is known only once connected.
    const ChildResult r = Run(Download({"--items", "product", "--language", "F"}));
    EXPECT_EQ(r.nExitCode, 2);
    EXPECT_EQ(r.strErr, "DOrevid: the language F is not offered; the languages are E (English), G (German).\n");
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_F"));
}

TEST_F(UnattendedTest, HelpAndVersion)
{
    ChildResult r = Run({"--help"});
    EXPECT_EQ(r.nExitCode, 0);
    EXPECT_EQ(r.strOut.rfind("Usage: DOrevid", 0), 0u);
    EXPECT_NE(r.strOut.find("lt9798"), std::string::npos);
    EXPECT_EQ(r.strErr, "");

    r = Run({"--version"});
    EXPECT_EQ(r.nExitCode, 0);
    EXPECT_EQ(r.strOut, "DOrevid " DOREVID_VERSION "\n");
}

}  // namespace

// A package whose archive does not unpack completely is a failure of the
// run: code 4, the reason on standard error, and no setup announced or run,
// even with --run-installers.
TEST_F(UnattendedTest, PackageThatDoesNotUnpackGivesCode4AndRunsNoSetup)
{
    SampleTree tree(m_server, true);
    // The archive of language E cut short, with a catalogue that lists it so.
    const std::string strGood = tree.m_product.at("setupwE.pak");
    std::erase_if(tree.m_entries, [](const CatalogueEntry& e) { return std::string(e.szFileName) == "setupwE.pak"; });
    tree.AddProductFile("setupwE.pak", strGood.substr(0, strGood.size() - 100));
    tree.PublishCatalogue();

    const ChildResult r = Run(Download({"--items", "product", "--run-installers"}));
    EXPECT_EQ(r.nExitCode, 4) << r.strErr;
    EXPECT_NE(r.strErr.find("The product package could not be unpacked completely: "), std::string::npos)
        << r.strErr;
    EXPECT_EQ(r.strOut.find("Starting "), std::string::npos) << r.strOut;
    EXPECT_EQ(r.strOut.find("setup ran from"), std::string::npos);
    EXPECT_EQ(r.strOut.find("Do you want to run the installation"), std::string::npos);
}

// An archive that unpacks no setup.exe (none among its members, a count of
// 0 or -1), or one with a member named like a file of the package, is no
// installation either: code 4, the reason, nothing started, even where an
// earlier run left a setup.exe; the package's own file stays as it was
// checked.
TEST_F(UnattendedTest, PackageWithoutSetupOrReplacingAFetchedFileGivesCode4)
{
    SampleTree tree(m_server, true);
    const auto Serve = [&tree](const std::string& strArchive) {
        std::erase_if(tree.m_entries,
                      [](const CatalogueEntry& e) { return std::string(e.szFileName) == "setupwE.pak"; });
        tree.AddProductFile("setupwE.pak", strArchive);
        tree.PublishCatalogue();
    };
    const auto Count = [](int32_t nCount) {
        std::string s;
        AppendPakHeader(&s, nCount);
        return s;
    };
    // A first run unpacks a good archive and leaves its setup.exe.
    ASSERT_EQ(Run(Download({"--items", "product"})).nExitCode, 0);
    ASSERT_TRUE(fs::exists(m_temp / "QD_WIN_E" / "setup.exe"));

    struct Case {
        const char* pszWhat;
        std::string strArchive;
        const char* pszWhy;
    } cases[] = {
        {"no setup.exe", BuildPakArchive({{"readme.txt", "read me", PAK_MODE_STORE}}),
         "the package holds no setup.exe (error -6)"},
        {"count 0", Count(0), "the package holds no setup.exe (error -6)"},
        {"count -1", Count(-1), "the package holds no setup.exe (error -6)"},
        {"a member named like a data file",
         BuildPakArchive({{"setup.exe", tree.m_setupExe['E'], PAK_MODE_STORE}, {"qdcsam.z", "replaced", PAK_MODE_STORE}}),
         "a file could not be written"},
        {"a member named like a data file in other letters",
         BuildPakArchive({{"setup.exe", tree.m_setupExe['E'], PAK_MODE_STORE}, {"QDDATAc6.Z", "beside", PAK_MODE_STORE}}),
         "a file could not be written"},
        {"a member named like the archive",
         BuildPakArchive({{"setup.exe", tree.m_setupExe['E'], PAK_MODE_STORE}, {"setupwE.pak", "x", PAK_MODE_STORE}}),
         "a file could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Serve(c.strArchive);
        const ChildResult r = Run(Download({"--items", "product", "--run-installers"}));
        EXPECT_EQ(r.nExitCode, 4) << r.strOut << r.strErr;
        EXPECT_NE(r.strErr.find(std::string("The product package could not be unpacked completely: ") + c.pszWhy),
                  std::string::npos)
            << r.strErr;
        EXPECT_EQ(r.strOut.find("Starting "), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strOut.find("setup ran from"), std::string::npos) << r.strOut;
        EXPECT_TRUE(ReadFile(m_temp / "QD_WIN_E" / "qdcsam.z") == tree.m_product.at("qdcsam.z"));
        EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E" / "QDDATAc6.Z"));
    }
}

// ---------------------------------------------------------------- Scripting

QJsonObject ParseJson(const std::string& strText)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(strText), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << strText;
    return doc.object();
}

TEST_F(UnattendedTest, JsonListGivesEveryItemAndLanguage)
{
    const ChildResult r = Run({"--list", "--json", "--server", m_server.BaseUrl()});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    const QJsonObject list = ParseJson(r.strOut);
    const QJsonArray items = list["items"].toArray();
    ASSERT_EQ(items.size(), 10);
    std::map<std::string, QJsonObject> byKey;
    for (const QJsonValue& v : items)
        byKey[v.toObject()["key"].toString().toStdString()] = v.toObject();
    EXPECT_EQ(byKey["product"]["label"].toString().toStdString(), "QD Duoplan software");
    EXPECT_EQ(byKey["product"]["size"].toInteger(), static_cast<qint64>(m_tree.ProductSizeE()));
    EXPECT_EQ(byKey["drv2000"]["size"].toInteger(), 1572864);
    // An item the server does not have: no size, and the failure's code.
    EXPECT_TRUE(byKey["drv2004"]["size"].isNull());
    EXPECT_LT(byKey["drv2004"]["failure"].toInteger(), 0);
    EXPECT_EQ(list["acad2004"].toObject()["size"].toInteger(), 30000);
    const QJsonArray languages = list["languages"].toArray();
    ASSERT_EQ(languages.size(), 2);
    EXPECT_EQ(languages[0].toObject()["letter"].toString().toStdString(), "E");
    EXPECT_EQ(languages[1].toObject()["label"].toString().toStdString(), "German");
}

TEST_F(UnattendedTest, SecondRunSaysAlreadyCompleteAndTheSummaryCountsIt)
{
    ASSERT_EQ(Run(Download({"--items", "product,drvr14"})).nExitCode, 0);
    m_server.ClearRequests();
    const ChildResult r = Run(Download({"--items", "product,drvr14", "--json"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    // One line for each file found complete, not a replay of its tenths.
    EXPECT_NE(r.strErr.find("Downloading file 5 of 7 : qddata.z\n  qddata.z already complete\n"), std::string::npos)
        << r.strErr;
    EXPECT_EQ(r.strErr.find("  qddata.z 10 %"), std::string::npos);
    EXPECT_EQ(m_server.CountRequests(m_tree.m_parts["qddata.z"][0]), 0);
    // The driver is fetched again (a single file has no checksum to check).
    EXPECT_NE(r.strErr.find("1 file fetched ("), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("), 6 already complete\n"), std::string::npos) << r.strErr;
    const QJsonObject summary = ParseJson(r.strOut.substr(r.strOut.rfind("\n{") + 1));
    EXPECT_EQ(summary["result"].toString().toStdString(), "done");
    EXPECT_EQ(summary["exit"].toInt(), 0);
    EXPECT_EQ(summary["files_fetched"].toInt(), 1);
    EXPECT_EQ(summary["files_complete"].toInt(), 6);
    EXPECT_EQ(summary["bytes_fetched"].toInteger(), 40000);
}

TEST_F(UnattendedTest, QuietPrintsErrorsOnly)
{
    ChildResult r = Run(Download({"--items", "product,drvr14", "-q"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strErr, "");
    EXPECT_EQ(r.strOut, "");
    EXPECT_EQ(ReadFile(m_temp / "GBND14/gbnd14.exe"), m_tree.m_drivers["gbnd14.exe"]);

    m_server.Remove(std::string(kDriverPath) + "gbnd14.exe");
    r = Run(Download({"--items", "drvr14", "--quiet"}));
    EXPECT_EQ(r.nExitCode, 5);
    EXPECT_EQ(r.strErr, "The Gridbind driver for AutoCAD R14 is not on the server.\n"
                        "DOrevid: " + m_server.BaseUrl() + kDriverPath + "gbnd14.exe: HTTP 404 Not Found\n");
}

TEST_F(UnattendedTest, VerifyReportsCompleteDamagedAndMissingWithoutFetching)
{
    ASSERT_EQ(Run(Download({"--items", "product,drvr14"})).nExitCode, 0);
    auto verify = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--verify", "--items", "product,drvr14,manual", "--server",
                                         m_server.BaseUrl(), "--temp", m_temp.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    };
    // Parts 1 and 3 of qddata.z damaged, qdcsam.z gone, the manual never
    // fetched.
    std::string strData = ReadFile(m_temp / "QD_WIN_E/qddata.z");
    strData[10] ^= 0x5A;
    strData[2 * kPartSize + 10] ^= 0x5A;
    testfiles::WriteFile((m_temp / "QD_WIN_E/qddata.z").string(), strData);
    fs::remove(m_temp / "QD_WIN_E/qdcsam.z");
    m_server.ClearRequests();

    ChildResult r = verify({});
    EXPECT_EQ(r.nExitCode, 4) << r.strErr;
    EXPECT_NE(r.strOut.find("complete   QD_WIN_E/setupwE.pak\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("damaged    QD_WIN_E/qddata.z (parts 1 and 3)\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("missing    QD_WIN_E/qdcsam.z\n"), std::string::npos) << r.strOut;
    // The test server gives the driver no date: its size is right, but
    // nothing proves its bytes.
    EXPECT_NE(r.strOut.find("unchecked  GBND14/gbnd14.exe\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("missing    ManualWIN_E/manual_E.pdf\n"), std::string::npos) << r.strOut;
    for (const testsupport::RequestRecord& request : m_server.Requests())
        EXPECT_TRUE(request.method == "HEAD" || request.path.find("netsetup.lib") != std::string::npos ||
                    request.path.find(".z") == std::string::npos)
            << "fetched " << request.path;
    EXPECT_EQ(m_server.CountRequests(m_tree.m_parts["qddata.z"][2]), 0);

    const QJsonObject check = ParseJson(verify({"--json"}).strOut);
    EXPECT_FALSE(check["complete"].toBool());
    bool bFound = false;
    for (const QJsonValue& v : check["files"].toArray()) {
        if (v.toObject()["path"].toString() == "QD_WIN_E/qddata.z") {
            bFound = true;
            EXPECT_EQ(v.toObject()["state"].toString().toStdString(), "damaged");
            EXPECT_EQ(v.toObject()["first_bad_part"].toInt(), 1);
            const QJsonArray bad = v.toObject()["bad_parts"].toArray();
            ASSERT_EQ(bad.size(), 2);
            EXPECT_EQ(bad[0].toInt(), 1);
            EXPECT_EQ(bad[1].toInt(), 3);
        }
    }
    EXPECT_TRUE(bFound);

    // Mended by a download, everything is complete. What came from the
    // server is two parts of qddata.z, qdcsam.z, the manual and the driver
    // (served without a date, so fetched again), though the damaged parts'
    // bytes were counted while they were checked.
    const ChildResult mend = Run(Download({"--items", "product,drvr14,manual", "--json"}));
    ASSERT_EQ(mend.nExitCode, 0) << mend.strErr;
    EXPECT_EQ(ParseJson(mend.strOut.substr(mend.strOut.rfind("{\"result\"")))["bytes_fetched"].toInteger(),
              static_cast<qint64>(2 * kPartSize + m_tree.m_product["qdcsam.z"].size() + m_tree.m_manual.size() +
                                  m_tree.m_drivers["gbnd14.exe"].size()))
        << mend.strOut;
    r = verify({});
    EXPECT_EQ(r.nExitCode, 0) << r.strOut;
    EXPECT_EQ(r.strOut.find("damaged"), std::string::npos);
    EXPECT_EQ(r.strOut.find("missing"), std::string::npos);
}

TEST_F(UnattendedTest, ResultsThatCannotBeWrittenAreAnError)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--list", "--server", m_server.BaseUrl()}}) {
        SCOPED_TRACE(args[0]);
        ChildOptions options;
        options.strStdout = "/dev/full";
        const ChildResult r = Run(args, options);
        EXPECT_EQ(r.nExitCode, 7);
        EXPECT_NE(r.strErr.find("DOrevid: cannot write to standard output: "), std::string::npos) << r.strErr;
    }
}

TEST_F(UnattendedTest, AReaderThatIsGoneIsAnOutputFailureNotASignal)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--list", "--server", m_server.BaseUrl()},
          std::vector<std::string>{"--list", "--json", "--server", m_server.BaseUrl()}}) {
        SCOPED_TRACE(args.back());
        ChildOptions options;
        options.bStdoutReaderGone = true;
        const ChildResult r = Run(args, options);
        EXPECT_EQ(r.nSignal, 0);
        EXPECT_EQ(r.nExitCode, 7) << r.strErr;
        EXPECT_NE(r.strErr.find("DOrevid: cannot write to standard output: "), std::string::npos) << r.strErr;
    }
}

TEST_F(UnattendedTest, APasswordInTheServerUrlIsNeverShownAndControlCharactersAreEscaped)
{
    // Nothing listens there: the start fails and names the URL.
    const ChildResult r = Run({"--list", "--server", "http://admin:s3cret@127.0.0.1:9/mirror\nfake line"});
    EXPECT_EQ(r.nExitCode, 3) << r.strErr;
    EXPECT_EQ(r.strErr.find("s3cret"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("http://admin:***@127.0.0.1:9/mirror"), std::string::npos) << r.strErr;
    EXPECT_EQ(r.strErr.find("\nfake line"), std::string::npos) << r.strErr;
}

TEST_F(UnattendedTest, BashCompletionKnowsEveryOptionAndItem)
{
    const std::string strCompletion = ReadFile(DOREVID_COMPLETION);
    ASSERT_FALSE(strCompletion.empty());
    const ChildResult help = Run({"--help"});
    ASSERT_EQ(help.nExitCode, 0);
    // Every option the usage names, and every item key --list shows.
    std::set<std::string> words;
    for (size_t at = help.strOut.find("--"); at != std::string::npos; at = help.strOut.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.strOut.size() && (std::isalnum(static_cast<unsigned char>(help.strOut[end])) || help.strOut[end] == '-'))
            ++end;
        words.insert(help.strOut.substr(at, end - at));
    }
    for (const char* pszKey : {"product", "manual", "drv2000", "drv2004", "drvr14", "drvr13", "lt2004", "lt2002",
                               "lt2000", "lt9798"})
        words.insert(pszKey);
    EXPECT_GE(words.size(), 25u);
    for (const std::string& strWord : words) {
        const std::regex word("(^|[\\s\"])" + std::regex_replace(strWord, std::regex("-"), "\\-") + "([\\s\"]|$)");
        EXPECT_TRUE(std::regex_search(strCompletion, word)) << strWord << " is not completed";
    }
}

// --limit-rate holds the download to the rate given, as curl's does. (The
// bound is loose: the check is that the limit is applied, not its accuracy.)
TEST_F(UnattendedTest, LimitRateSlowsTheDownloadToTheRateGiven)
{
    // gbnd2000.exe is 1.5 MiB: about 3 s at 512K.
    const auto t0 = std::chrono::steady_clock::now();
    const ChildResult r = Run(Download({"--items", "drv2000", "--limit-rate", "512K", "-q"}));
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile(m_temp / "GBND2000/gbnd2000.exe"), m_tree.m_drivers["gbnd2000.exe"]);
    EXPECT_GT(dSeconds, 2.0) << "the rate was not limited";
    EXPECT_LT(dSeconds, 20.0);
}
