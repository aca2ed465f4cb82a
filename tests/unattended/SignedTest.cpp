// DOrevid with the publisher's key, end to end: the real executable against
// a signed copy of the maker's server on the loopback test server. What a
// server whose files are not signed by the publisher gets (exit 3 and one
// message), what a part or single file changed on the server gets (exit 4,
// nothing kept, nothing run), and the same changes without a key.
#include "ChildProcess.h"

#include "CrcForge.h"
#include "TestFiles.h"
#include "TestPublisher.h"
#include "TestServer.h"
#include "publish/CatalogueWriter.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testsupport::TestPublisher;

constexpr const char* kProductPath = "/ftp/freedownload_713/";
constexpr const char* kDriverPath = "/ftp/GBND/";
constexpr const char* kDocsPath = "/ftp/Docu/";
// Fixes how the product files are cut. 20000 bytes make two parts, of 16384 and 3616 bytes, and
// the tests use the same size to find a part's offset in a local file.
constexpr size_t kPartSize = 16384;
// Compared as a whole together with the cause line, so a change in the program's wording has to be
// made here too.
const std::string kNotSigned = "The download server's files are not signed by the publisher. Nothing was downloaded.\n";

// The maker's server, English only, and its manifest: the product package
// (setup.exe a shell script), the manual, and the AutoCAD 2000 driver
// installer, a shell script that says it ran.
class SignedTree {
public:
    // The steps build on each other: the catalogue needs the entries of the product files, the
    // manifest needs the finished catalogue and the parts' data, and the single files join the
    // manifest before it is signed. A file added after that would not be covered by the signature.
    explicit SignedTree(testsupport::TestServer& server) : m_server(server)
    {
        const std::string setup = "#!/bin/sh\necho setup ran\n";
        AddProductFile("setupwE.pak", BuildPakArchive({{"setup.exe", setup, PAK_MODE_STORE}}));
        AddProductFile("qde.z", testfiles::RandomBytes(20000, 1));
        AddProductFile("qdcsam.z", testfiles::RandomBytes(3000, 2));
        AddProductFile("qdmsam.z", testfiles::RandomBytes(3000, 3));
        AddProductFile("qddata.z", testfiles::RandomBytes(3 * kPartSize, 4));  // three parts
        AddProductFile("qddataC6.z", testfiles::RandomBytes(5000, 5));
        const std::vector<unsigned char> bytes = BuildCatalogue(m_entries);
        m_catalogue.assign(bytes.begin(), bytes.end());
        server.AddFile(std::string(kProductPath) + "netsetup.lib", m_catalogue);

        // m_partData must stand in the catalogue's order here, which AddProductFile ensures by
        // extending both lists together.
        m_manifest = TestPublisher::Describe(m_catalogue, m_partData);
        // Both spellings of the name get the same length and seed, and therefore the same bytes.
        AddSingle(ManifestFolder::Docs, kDocsPath, "manual_E.pdf", "%PDF " + testfiles::RandomBytes(30000, 6));
        AddSingle(ManifestFolder::Docs, kDocsPath, "manual_e.pdf", "%PDF " + testfiles::RandomBytes(30000, 6));
        AddSingle(ManifestFolder::Drivers, kDriverPath, "gbnd2000.exe", "#!/bin/sh\necho driver ran\n");
        ServeManifest(m_publisher.Sign(m_manifest));
    }

    // Takes any text, so a test can put a foreign, unsuitable or cut manifest in place of the
    // right one under the same URL.
    void ServeManifest(const std::string& text) { m_server.AddFile(std::string(kProductPath) + MANIFEST_FILE_NAME, text); }

    // The publisher's public key in a file.
    std::string WriteKey(const fs::path& dir) const
    {
        const std::string path = (dir / "publisher.pem").string();
        testfiles::WriteFile(path, m_publisher.PublicPem());
        return path;
    }

    testsupport::TestServer& m_server;
    // Holds the key that the program is told to trust. A test that wants a wrong signature makes a
    // second TestPublisher, which has a key of its own.
    TestPublisher m_publisher;
    std::vector<CatalogueEntry> m_entries;
    std::vector<std::string> m_partData;  // in the catalogue's order
    std::map<std::string, size_t> m_firstPart;  // a file's first entry
    std::string m_catalogue;
    Manifest m_manifest;
    std::map<std::string, std::string> m_product, m_singles;

private:
    void AddProductFile(const std::string& strName, const std::string& strData)
    {
        m_product[strName] = strData;
        // Taken before the loop adds anything, so the count of entries so far is the index of this
        // file's first part. Adding k gives its part k + 1.
        m_firstPart[strName] = m_entries.size();
        // The server offers the parts under their own names and not the joined file. Entry and
        // data are added as a pair, so one index serves m_entries and m_partData.
        for (const FilePart& part : SplitIntoParts(strName, strData.data(), strData.size(), kPartSize)) {
            m_entries.push_back(part.entry);
            m_partData.push_back(strData.substr(part.nOffset, part.nLength));
            m_server.AddFile(kProductPath + std::string(part.entry.szPartName), m_partData.back());
        }
    }
    // Must run after m_manifest has been assigned in the constructor, since that assignment would
    // discard what is added here, and before the manifest is signed.
    void AddSingle(ManifestFolder nFolder, const char* pszPath, const std::string& strName, const std::string& strData)
    {
        m_singles[strName] = strData;
        m_server.AddFile(pszPath + strName, strData);
        TestPublisher::AddFile(m_manifest, nFolder, strName, strData);
    }
};

class SignedUnattendedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_temp = testfiles::MakeTempDir("dorevid-signed-");
        ASSERT_FALSE(m_temp.empty());
        m_keys = testfiles::MakeTempDir("dorevid-signed-keys-");
        ASSERT_FALSE(m_keys.empty());
        m_strKey = m_tree.WriteKey(m_keys);
        unsetenv("DOREVID_SIGNING_KEY");
        // The releases seen are remembered here, not in the user's state.
        setenv("XDG_STATE_HOME", (m_keys / "state").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("DOREVID_SIGNING_KEY");
        unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        fs::remove_all(m_temp, ec);
        fs::remove_all(m_keys, ec);
    }

    // A mode's arguments against the test server, with the publisher's key
    // unless bKey is false.
    std::vector<std::string> Args(std::vector<std::string> args, bool bKey = true) const
    {
        args.insert(args.end(), {"--server", m_server.BaseUrl()});
        if (args[0] != "--list")
            args.insert(args.end(), {"--temp", m_temp.string()});
        if (bKey)
            args.insert(args.end(), {"--signing-key", m_strKey});
        return args;
    }
    ChildResult Run(const std::vector<std::string>& args) const
    {
        ChildResult r = RunChild(DOREVID_EXE, args);
        EXPECT_FALSE(r.bTimedOut) << r.strOut << r.strErr;
        return r;
    }
    bool NothingDownloaded() const { return fs::is_empty(m_temp); }
    fs::path StateFile() const { return m_keys / "state/DOrevid/releases"; }
    // What lies in the download folder: every file's path and bytes.
    std::map<std::string, std::string> OnDisk() const
    {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_temp))
            if (e.is_regular_file())
                files[fs::relative(e.path(), m_temp).string()] = ReadFile(e.path().string());
        return files;
    }
    std::string ManifestUrl() const { return m_server.BaseUrl() + kProductPath + MANIFEST_FILE_NAME; }

    // The order of these two members matters: m_tree fills m_server while it is constructed and
    // keeps a reference to it.
    testsupport::TestServer m_server;
    SignedTree m_tree{m_server};
    fs::path m_temp;
    fs::path m_keys;
    std::string m_strKey;
};

// ---------------------------------------------------------------- Start-up

TEST_F(SignedUnattendedTest, ServerNotSignedByThePublisherFailsStartUpWithCode3)
{
    // The manifest of the catalogue with one part changed: for another catalogue.
    std::string otherCatalogue = m_tree.m_catalogue;
    // One flipped bit is enough to give another SHA. The manifest made from it carries a genuine
    // signature by the publisher, so only the comparison with the served catalogue can refuse it.
    otherCatalogue[10] ^= 0x01;
    Manifest forOther = m_tree.m_manifest;
    forOther.catalogueSha = Sha256Of(otherCatalogue.data(), otherCatalogue.size());
    const std::string published = m_tree.m_publisher.Sign(m_tree.m_manifest);

    // The cases fail at different points: the signature, the catalogue's hash, the form of the
    // manifest (its last 30 characters are cut off) and the request for it.
    const struct {
        const char* pszName;
        std::optional<std::string> manifest;  // nullopt: not on the server
        const char* pszCause;                 // the line after the message
    } cases[] = {
        {"signed by another key", TestPublisher().Sign(m_tree.m_manifest), "not signed with the publisher's key"},
        {"for another catalogue", m_tree.m_publisher.Sign(forOther), "signed for another catalogue"},
        {"truncated", published.substr(0, published.size() - 30), "not a manifest, or a damaged one"},
        {"missing", std::nullopt, "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        if (c.manifest)
            m_tree.ServeManifest(*c.manifest);
        else
            m_server.Remove(std::string(kProductPath) + MANIFEST_FILE_NAME);
        // All three modes must stop in the same way. The --unattended run asks for everything,
        // with installers, to show that not even that leads to a further request or a program
        // being started.
        for (const std::vector<std::string>& args :
             {Args({"--list"}), Args({"--unattended", "--items", "product,manual,drv2000", "--run-installers"}),
              Args({"--verify", "--items", "product"})}) {
            const ChildResult r = Run(args);
            EXPECT_EQ(r.nExitCode, 3) << c.pszName << ", " << args[0];
            // The whole of standard error is compared, so no retry notice and no second cause may
            // appear, not even for the 404.
            EXPECT_EQ(r.strErr, kNotSigned + "DOrevid: " + ManifestUrl() + ": " + c.pszCause + "\n")
                << c.pszName << ", " << args[0];
            EXPECT_EQ(r.strOut, "") << c.pszName << ", " << args[0];
        }
        EXPECT_TRUE(NothingDownloaded()) << c.pszName;
        // Beyond the catalogue and the manifest, the server was asked for nothing.
        for (const testsupport::RequestRecord& request : m_server.Requests())
            EXPECT_TRUE(request.path == std::string(kProductPath) + "netsetup.lib" ||
                        request.path == std::string(kProductPath) + MANIFEST_FILE_NAME)
                << c.pszName << ": " << request.path;
        // The log is emptied so that the check of the paths in the next round covers only that
        // round's requests.
        m_server.ClearRequests();
    }
}

TEST_F(SignedUnattendedTest, KeyFromTheEnvironmentIsCheckedToo)
{
    // The manifest is signed with a foreign key on purpose. If the variable were ignored, the run
    // would go on unchecked and not end with 3, so the refusal proves that the key was read.
    m_tree.ServeManifest(TestPublisher().Sign(m_tree.m_manifest));
    setenv("DOREVID_SIGNING_KEY", m_strKey.c_str(), 1);
    const ChildResult r = Run(Args({"--unattended", "--items", "drv2000"}, false));
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_EQ(r.strErr, kNotSigned + "DOrevid: " + ManifestUrl() + ": not signed with the publisher's key\n");
    EXPECT_TRUE(NothingDownloaded());
}

TEST_F(SignedUnattendedTest, KeyThatCannotBeUsedFailsStartUpWithCode3)
{
    testfiles::WriteFile((m_keys / "private.pem").string(), m_tree.m_publisher.PrivatePem());
    const struct {
        const char* pszName;
        std::string strFile;
        const char* pszWhy;
    } cases[] = {
        {"no such file", (m_keys / "none.pem").string(), "No such file or directory"},
        {"the private key", (m_keys / "private.pem").string(), "it is not a PEM public key"},
        // Neither blocks the program: a FIFO nobody writes, a device.
        {"a FIFO", (m_keys / "fifo.pem").string(), "it is not a regular file"},
        {"a device", "/dev/zero", "it is not a regular file"},
    };
    ASSERT_EQ(mkfifo((m_keys / "fifo.pem").c_str(), 0600), 0);
    for (const auto& c : cases) {
        const ChildResult r = Run({"--list", "--server", m_server.BaseUrl(), "--signing-key", c.strFile});
        EXPECT_EQ(r.nExitCode, 3) << c.pszName;
        EXPECT_EQ(r.strErr, "The publisher's key (" + c.strFile + ") cannot be used: " + c.pszWhy +
                                ".\nNothing was downloaded.\n")
            << c.pszName;
    }
    EXPECT_EQ(m_server.Requests().size(), 0u) << "no key, no connection";
}

TEST_F(SignedUnattendedTest, ListSaysWhetherTheServersFilesAreChecked)
{
    ChildResult r = Run(Args({"--list"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    // Matching at position 0 demands that the statement about the signature is the first thing
    // printed, ahead of the items.
    EXPECT_EQ(r.strOut.rfind("The server's files are signed by the publisher; each is checked.\nItems:\n", 0), 0u)
        << r.strOut;
    r = Run(Args({"--list"}, false));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut.rfind("The server's files are not checked: DOrevid has no publisher's key (--signing-key).\n"
                             "Items:\n",
                             0),
              0u)
        << r.strOut;
    r = Run(Args({"--list", "--json"}));
    EXPECT_NE(r.strOut.find("\"signed\": true,"), std::string::npos) << r.strOut;
}

// ---------------------------------------------------------------- Downloads

TEST_F(SignedUnattendedTest, SignedServerDownloadsAndRunsAsWithoutAKey)
{
    const ChildResult r = Run(Args({"--unattended", "--items", "product,manual,drv2000", "--run-installers"}));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile((m_temp / "QD_WIN_E/qddata.z").string()), m_tree.m_product["qddata.z"]);
    EXPECT_EQ(ReadFile((m_temp / "ManualWIN_E/manual_E.pdf").string()), m_tree.m_singles["manual_E.pdf"]);
    // The installers' own output arrives in strOut, so these words prove that the scripts were
    // really executed. The setup script is stored on the server only inside setupwE.pak.
    EXPECT_NE(r.strOut.find("driver ran\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("setup ran\n"), std::string::npos) << r.strOut;
}

TEST_F(SignedUnattendedTest, PartWithItsCrcRestoredIsRefusedWithTheKeyOnly)
{
    // The second of qddata.z's three parts, changed and its CRC-32 restored.
    const size_t nEntry = m_tree.m_firstPart["qddata.z"] + 1;
    const std::string forged = testsupport::ForgedPart(m_tree.m_partData[nEntry]);
    m_server.AddFile(kProductPath + std::string(m_tree.m_entries[nEntry].szPartName), forged);

    ChildResult r = Run(Args({"--unattended", "--items", "product"}));
    EXPECT_EQ(r.nExitCode, 4) << r.strErr;
    // The message names the joined file, qddata.z, and not the part that was refused.
    EXPECT_NE(r.strErr.find("An error occurred during file transfer:\n\nError: -2\n\nFile: qddata.z\n"),
              std::string::npos)
        << r.strErr;
    // The part before it is kept; nothing of the changed one, nothing after.
    EXPECT_EQ(ReadFile((m_temp / "QD_WIN_E/qddata.z").string()), m_tree.m_partData[nEntry - 1]);
    EXPECT_FALSE(fs::exists(m_temp / "QD_WIN_E/setup.exe"));

    // Without a key the CRC-32 is all there is, and it holds.
    fs::remove_all(m_temp / "QD_WIN_E");
    r = Run(Args({"--unattended", "--items", "product"}, false));
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile((m_temp / "QD_WIN_E/qddata.z").string()).substr(kPartSize, kPartSize), forged);
}

TEST_F(SignedUnattendedTest, ChangedDriverOrManualIsRefusedAndNeverRun)
{
    const std::string strEvil = "#!/bin/sh\necho evil ran  \n";
    ASSERT_EQ(strEvil.size(), m_tree.m_singles["gbnd2000.exe"].size()) << "the same size as the signed one";
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", strEvil);
    m_server.AddFile(std::string(kDocsPath) + "manual_E.pdf", "%PDF not the manual");

    const struct {
        const char* pszItem;
        const char* pszFile;
        const char* pszLocal;
    } cases[] = {
        {"drv2000", "gbnd2000.exe", "GBND2000/gbnd2000.exe"},
        {"manual", "manual_E.pdf", "ManualWIN_E/manual_E.pdf"},
    };
    for (const auto& c : cases) {
        const ChildResult r = Run(Args({"--unattended", "--items", c.pszItem, "--run-installers"}));
        EXPECT_EQ(r.nExitCode, 4) << c.pszItem << "\n" << r.strErr;
        EXPECT_NE(r.strErr.find(std::string("Error: -2\n\nFile: ") + c.pszFile + "\n"), std::string::npos)
            << r.strErr;
        EXPECT_FALSE(fs::exists(m_temp / c.pszLocal)) << c.pszItem;
        // Not run, not offered, no English manual asked for in its place.
        EXPECT_EQ(r.strOut.find("Starting"), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strOut.find("evil ran"), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strOut.find("English manual"), std::string::npos) << r.strOut;
        // The closing summary counts nothing of a file that was refused.
        EXPECT_NE(r.strErr.find("\n0 files fetched (0.00 MiB in "), std::string::npos) << r.strErr;
    }

    // Without a key the changed driver is taken, and runs.
    const ChildResult r = Run(Args({"--unattended", "--items", "drv2000", "--run-installers"}, false));
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("evil ran"), std::string::npos) << r.strOut;
}

TEST_F(SignedUnattendedTest, VerifyChecksWhatLiesOnDiskAgainstTheManifest)
{
    ASSERT_EQ(Run(Args({"--unattended", "--items", "product,drv2000"})).nExitCode, 0);
    // On disk: the driver changed at its size, a part of qddata.z changed
    // with its CRC-32 restored.
    const fs::path driver = m_temp / "GBND2000/gbnd2000.exe";
    std::string changed = ReadFile(driver.string());
    changed[12] ^= 0x20;
    testfiles::WriteFile(driver.string(), changed);
    const fs::path data = m_temp / "QD_WIN_E/qddata.z";
    std::string local = ReadFile(data.string());
    local.replace(2 * kPartSize, kPartSize, testsupport::ForgedPart(local.substr(2 * kPartSize, kPartSize)));
    testfiles::WriteFile(data.string(), local);

    ChildResult r = Run(Args({"--verify", "--items", "product,drv2000"}));
    EXPECT_EQ(r.nExitCode, 4) << r.strOut;
    EXPECT_NE(r.strOut.find("not signed QD_WIN_E/qddata.z (part 3)\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("not signed GBND2000/gbnd2000.exe\n"), std::string::npos) << r.strOut;
    // Named as it lies on disk (the catalogue spells the language file qde.z).
    EXPECT_NE(r.strOut.find("complete   QD_WIN_E/qde.z\n"), std::string::npos) << r.strOut;

    // Without the key the forged part passes its CRC-32, and nothing can
    // prove or disprove the driver of the right size (no date from the
    // server): neither is reported wrong.
    r = Run(Args({"--verify", "--items", "product,drv2000"}, false));
    EXPECT_EQ(r.nExitCode, 0) << r.strOut;
    EXPECT_NE(r.strOut.find("complete   QD_WIN_E/qddata.z\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("unchecked  GBND2000/gbnd2000.exe\n"), std::string::npos) << r.strOut;
}

// ---------------------------------------------------------------- Freshness

// A release of the tree: its manifest in format 2 with a serial and an expiry.
std::string Release(const SignedTree& tree, Manifest m, uint64_t nSerial, int64_t nExpires)
{
    m.nVersion = MANIFEST_VERSION;
    m.nSerial = nSerial;
    m.nExpires = nExpires;
    return tree.m_publisher.Sign(m);
}

int64_t InADay()
{
    return static_cast<int64_t>(std::time(nullptr)) + 86400;
}

TEST_F(SignedUnattendedTest, OlderOrFrozenReleaseIsRefusedOnceANewerOneWasAccepted)
{
    // Release 200, downloaded; remembered in a file of the user's alone.
    m_tree.ServeManifest(Release(m_tree, m_tree.m_manifest, 200, InADay()));
    const std::vector<std::string> download = Args({"--unattended", "--items", "product,drv2000"});
    ChildResult r = Run(download);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    const std::string strKeyId = HexText(Sha256Of(m_tree.m_publisher.Key().raw.data(), 32));
    const std::string strState = "DOREVID-RELEASES 1\n" + strKeyId + " 200 2\n";
    EXPECT_EQ(ReadFile(StateFile().string()), strState);
    EXPECT_EQ(fs::status(StateFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(StateFile().parent_path()).permissions(), fs::perms::owner_all);
    const std::map<std::string, std::string> before = OnDisk();
    ASSERT_EQ(before.at("GBND2000/gbnd2000.exe"), m_tree.m_singles["gbnd2000.exe"]);

    // The older tree a mirror may hold: another driver installer, validly
    // signed, in the manifest each case gives it.
    const std::string strOldDriver = "#!/bin/sh\necho old driver ran\n";
    Manifest old = m_tree.m_manifest;
    for (ManifestFile& f : old.files)
        if (f.strName == "gbnd2000.exe")
            f = {ManifestFolder::Drivers, f.strName, static_cast<int64_t>(strOldDriver.size()),
                 Sha256Of(strOldDriver.data(), strOldDriver.size())};
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", strOldDriver);
    const struct {
        const char* pszName;
        std::string manifest;
        std::string strMessage;
    } cases[] = {
        {"older serial", Release(m_tree, old, 199, InADay()),
         "The download server's files are older than the release already seen: serial 199, seen 200. "
         "Nothing was downloaded.\n"},
        {"expired", Release(m_tree, old, 300, 1577836800),
         "The download server's files expired on 2020-01-01T00:00:00Z: the server may be holding back newer "
         "ones. Nothing was downloaded.\n"},
        {"format 1 after format 2", m_tree.m_publisher.Sign(old),
         "The download server's files carry no release serial (manifest format 1), but a release with one was "
         "already seen: serial 200. Nothing was downloaded.\n"},
    };
    for (const auto& c : cases) {
        m_tree.ServeManifest(c.manifest);
        m_server.ClearRequests();
        for (const std::vector<std::string>& args :
             {download, Args({"--list"}), Args({"--verify", "--items", "drv2000"})}) {
            r = Run(args);
            EXPECT_EQ(r.nExitCode, 3) << c.pszName << ", " << args[0] << "\n" << r.strErr;
            EXPECT_EQ(r.strErr, c.strMessage) << c.pszName << ", " << args[0];
            EXPECT_EQ(r.strOut, "") << c.pszName << ", " << args[0];
        }
        EXPECT_EQ(ReadFile((m_temp / "GBND2000/gbnd2000.exe").string()), m_tree.m_singles["gbnd2000.exe"])
            << c.pszName << ": the old driver must not replace the new one";
        EXPECT_TRUE(OnDisk() == before) << c.pszName << ": the download folder changed";
        EXPECT_EQ(ReadFile(StateFile().string()), strState) << c.pszName;
        for (const testsupport::RequestRecord& request : m_server.Requests())
            EXPECT_TRUE(request.path == std::string(kProductPath) + "netsetup.lib" ||
                        request.path == std::string(kProductPath) + MANIFEST_FILE_NAME)
                << c.pszName << ": " << request.path;
    }

    // The same release again is a re-run, and an expiry in the future holds.
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", m_tree.m_singles["gbnd2000.exe"]);
    m_tree.ServeManifest(Release(m_tree, m_tree.m_manifest, 200, InADay()));
    r = Run(download);
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(ReadFile(StateFile().string()), strState);
}

TEST_F(SignedUnattendedTest, OnlyAJobThatGotThroughMovesTheReleaseSeen)
{
    const std::string strKeyId = HexText(Sha256Of(m_tree.m_publisher.Key().raw.data(), 32));
    auto State = [&](const char* pszSerial) { return "DOREVID-RELEASES 1\n" + strKeyId + " " + pszSerial + " 2\n"; };
    m_tree.ServeManifest(Release(m_tree, m_tree.m_manifest, 100, InADay()));
    ASSERT_EQ(Run(Args({"--unattended", "--items", "drv2000"})).nExitCode, 0);
    ASSERT_EQ(ReadFile(StateFile().string()), State("100"));

    // Release 500, but its driver installer on the server is not the one it
    // signs: the job fails, and 500 is not remembered. Nor by --list or
    // --verify, which download nothing.
    m_tree.ServeManifest(Release(m_tree, m_tree.m_manifest, 500, InADay()));
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", "#!/bin/sh\necho evil ran   \n");
    EXPECT_EQ(Run(Args({"--unattended", "--items", "drv2000"})).nExitCode, 4);
    EXPECT_EQ(Run(Args({"--list"})).nExitCode, 0);
    // The refused answer was never written: the good installer of the
    // earlier run still lies there, as release 500 signs it.
    EXPECT_EQ(Run(Args({"--verify", "--items", "drv2000"})).nExitCode, 0);
    EXPECT_EQ(ReadFile(StateFile().string()), State("100"));
    // A release between the two is still taken.
    m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", m_tree.m_singles["gbnd2000.exe"]);
    m_tree.ServeManifest(Release(m_tree, m_tree.m_manifest, 300, InADay()));
    EXPECT_EQ(Run(Args({"--unattended", "--items", "drv2000"})).nExitCode, 0);
    EXPECT_EQ(ReadFile(StateFile().string()), State("300"));

    // A state file that cannot be read refuses the start: counting it as
    // nothing seen would let any older release in.
    testfiles::WriteFile(StateFile().string(), "DOREVID-RELEASES 1\n" + strKeyId + " 0300 2\n");
    const ChildResult r = Run(Args({"--unattended", "--items", "drv2000"}));
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_EQ(r.strErr, "DOrevid cannot read its record of the releases already seen:\n" + StateFile().string() +
                            ": damaged: not the file of the releases seen\nRemove the file to start afresh. "
                            "Nothing was downloaded.\n");
}

}  // namespace
