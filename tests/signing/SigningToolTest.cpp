// dorevid-catalogue keygen, sign and verify-sig on a server tree made by the
// tool's own build: what the manifest lists, and every change to the tree
// that verify-sig must find.
#include "catalogue/Manifest.h"
#include "publish/ManifestWriter.h"

#include "CrcForge.h"
#include "ShellRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "ShellRun.h"

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::WriteFile;

namespace {

// The catalogue tool with these arguments.
testfiles::ShellRun RunTool(const std::string& args)
{
    return testfiles::RunShell(std::string(DOREVID_CATALOGUE_TOOL) + " " + args);
}

// A server tree: the product in parts of 4096 bytes made by `build`, the
// English manual, and two driver installers, the LT one under one spelling
// only (the maker's server ignores case); a key pair made by `keygen`.
class SigningToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testfiles::MakeTempDir("dorevid-signtool-");
        ASSERT_FALSE(root.empty());
        tree = ServerTreeAt(root + "/server");
        fs::create_directories(root + "/src");
        fs::create_directories(tree.strDocs);
        fs::create_directories(tree.strDrivers);
        WriteFile(root + "/src/setupwE.pak", testfiles::RandomBytes(10000, 1));
        WriteFile(root + "/src/qde.z", testfiles::RandomBytes(3000, 2));
        ASSERT_EQ(RunTool("build --part-size 4096 " + root + "/src " + tree.strProduct).status, 0);
        WriteFile(tree.strDocs + "/manual_E.pdf", "%PDF " + testfiles::RandomBytes(2000, 3));
        WriteFile(tree.strDrivers + "/gbnd2000.exe", "MZ" + testfiles::RandomBytes(5000, 4));
        WriteFile(tree.strDrivers + "/gbndLT.exe", "MZ" + testfiles::RandomBytes(4000, 5));
        const testfiles::ShellRun keygen = RunTool("keygen " + Key("private") + " " + Key("public"));
        ASSERT_EQ(keygen.status, 0) << keygen.output;
    }
    void TearDown() override { fs::remove_all(root); }

public:
    std::string Key(const std::string& strWhich) const { return root + "/" + strWhich + ".pem"; }
    testfiles::ShellRun Sign() const { return RunTool("sign --key " + Key("private") + " " + root + "/server"); }
    testfiles::ShellRun VerifySig(const std::string& strPublic = "") const
    {
        return RunTool("verify-sig " + (strPublic.empty() ? Key("public") : strPublic) + " " + root + "/server");
    }

    std::string root;
    ServerTree tree;
};

}  // namespace

TEST_F(SigningToolTest, SignsWhatTheProgramAsksForAndVerifies)
{
    // The private key is its owner's alone.
    struct stat st {};
    ASSERT_EQ(stat(Key("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const testfiles::ShellRun sign = Sign();
    ASSERT_EQ(sign.status, 0) << sign.output;
    const std::string text = ReadFile(tree.ManifestPath());
    Manifest m;
    ASSERT_EQ(ParseManifest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), m), MANIFEST_OK);
    EXPECT_EQ(m.parts.size(), 4u);  // setupwE.pak in three parts, qde.z whole
    // Every name the program asks for that the server has, as it spells it:
    // the manual as the download and the English fall-back ask for it, the
    // LT driver as the download (gbndLT.exe) and the size query (gbndlt.exe).
    std::vector<std::string> names;
    for (const ManifestFile& f : m.files)
        names.push_back((f.nFolder == ManifestFolder::Docs ? "docs/" : "drivers/") + f.strName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"docs/manual_E.pdf", "docs/manual_e.pdf", "drivers/gbnd2000.exe",
                                               "drivers/gbndLT.exe", "drivers/gbndlt.exe"}));

    const testfiles::ShellRun verify = VerifySig();
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("OK       4 of 4 parts as signed"), std::string::npos) << verify.output;
    EXPECT_NE(verify.output.find("all files signed"), std::string::npos);
}

TEST_F(SigningToolTest, VerifySigFindsEveryChange)
{
    ASSERT_EQ(Sign().status, 0);
    const struct {
        const char* pszName;
        std::function<void(SigningToolTest&)> change;
        const char* pszReport;
    } cases[] = {
        {"part changed with its CRC-32 restored",
         [](SigningToolTest& t) {
             const std::string path = t.tree.strProduct + "/setupwE.pak.002";
             WriteFile(path, testsupport::ForgedPart(ReadFile(path)));
         },
         "BAD      part setupwE.pak.002 of setupwE.pak: not as signed"},
        {"driver changed", [](SigningToolTest& t) { WriteFile(t.tree.strDrivers + "/gbnd2000.exe", "MZ other"); },
         "BAD      drivers/gbnd2000.exe: not as signed"},
        {"driver added after signing",
         [](SigningToolTest& t) { WriteFile(t.tree.strDrivers + "/gbnd14.exe", "MZ new"); },
         "UNSIGNED drivers/gbnd14.exe"},
        {"manual removed", [](SigningToolTest& t) { fs::remove(t.tree.strDocs + "/manual_E.pdf"); },
         "MISSING  docs/manual_E.pdf"},
        {"catalogue rebuilt", [](SigningToolTest& t) {
             WriteFile(t.root + "/src/qde.z", testfiles::RandomBytes(3001, 2));
             RunTool("build --part-size 4096 " + t.root + "/src " + t.tree.strProduct);
         },
         "signed for another catalogue"},
        {"manifest cut short",
         [](SigningToolTest& t) {
             const std::string text = ReadFile(t.tree.ManifestPath());
             WriteFile(t.tree.ManifestPath(), text.substr(0, text.size() - 10));
         },
         "not a manifest, or a damaged one"},
        {"manifest removed", [](SigningToolTest& t) { fs::remove(t.tree.ManifestPath()); }, "netsetup.lib.sig: missing"},
    };
    const std::string saved = root + "/saved";
    fs::copy(root + "/server", saved, fs::copy_options::recursive);
    for (const auto& c : cases) {
        fs::remove_all(root + "/server");
        fs::copy(saved, root + "/server", fs::copy_options::recursive);
        WriteFile(root + "/src/qde.z", testfiles::RandomBytes(3000, 2));
        c.change(*this);
        const testfiles::ShellRun verify = VerifySig();
        EXPECT_EQ(verify.status, 1) << c.pszName << "\n" << verify.output;
        EXPECT_NE(verify.output.find(c.pszReport), std::string::npos) << c.pszName << "\n" << verify.output;
        EXPECT_NE(verify.output.find("verification FAILED"), std::string::npos) << c.pszName;
    }

    // Another publisher's key.
    fs::remove_all(root + "/server");
    fs::copy(saved, root + "/server", fs::copy_options::recursive);
    ASSERT_EQ(RunTool("keygen " + Key("other-private") + " " + Key("other-public")).status, 0);
    const testfiles::ShellRun other = VerifySig(Key("other-public"));
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.output.find("not signed with the publisher's key"), std::string::npos) << other.output;
}

TEST_F(SigningToolTest, RefusesToSignADamagedTreeOrToReplaceAKey)
{
    // A part that does not match the catalogue is not signed: the manifest
    // already there stays as it was.
    ASSERT_EQ(Sign().status, 0);
    const std::string before = ReadFile(tree.ManifestPath());
    WriteFile(tree.strProduct + "/qde.z", testfiles::RandomBytes(3000, 99));
    const testfiles::ShellRun sign = Sign();
    EXPECT_EQ(sign.status, 2);
    EXPECT_NE(sign.output.find("qde.z: does not match the catalogue's size and CRC-32"), std::string::npos)
        << sign.output;
    EXPECT_EQ(ReadFile(tree.ManifestPath()), before);

    // keygen never replaces a key, perhaps the only copy of one.
    const std::string key = ReadFile(Key("private"));
    const testfiles::ShellRun keygen = RunTool("keygen " + Key("private") + " " + root + "/new-public.pem");
    EXPECT_EQ(keygen.status, 2);
    EXPECT_EQ(ReadFile(Key("private")), key);

    // The public key is no signing key.
    EXPECT_EQ(RunTool("sign --key " + Key("public") + " " + root + "/server").status, 2);
}

namespace {

// The manifest the tree holds, read.
Manifest TreeManifest(const ServerTree& tree)
{
    const std::string text = ReadFile(tree.ManifestPath());
    Manifest m;
    EXPECT_EQ(ParseManifest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), m), MANIFEST_OK);
    return m;
}

}  // namespace

TEST_F(SigningToolTest, SignsAReleaseSerialThatOnlyGrowsAndAnExpiry)
{
    testfiles::ShellRun run = RunTool("sign --key " + Key("private") + " --serial 9999999999 --expires 2099-06-30 " +
                                      root + "/server");
    ASSERT_EQ(run.status, 0) << run.output;
    Manifest m = TreeManifest(tree);
    EXPECT_EQ(m.nVersion, 2);
    EXPECT_EQ(m.nSerial, 9999999999u);
    EXPECT_EQ(ManifestTimeText(m.nExpires), "2099-06-30T00:00:00Z");
    EXPECT_EQ(ReadFile(tree.ManifestPath()).rfind("DOREVID-MANIFEST 2\nserial 9999999999\nexpires 2099-06-30T00:00:00Z\n"
                                                  "catalogue ",
                                                  0),
              0u);
    run = VerifySig();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nOK       serial 9999999999, expires 2099-06-30T00:00:00Z\n"), std::string::npos)
        << run.output;

    // By default the signing time, but never at or below the tree's serial;
    // 180 days of validity.
    const int64_t nBefore = static_cast<int64_t>(std::time(nullptr));
    run = Sign();
    ASSERT_EQ(run.status, 0) << run.output;
    m = TreeManifest(tree);
    EXPECT_EQ(m.nSerial, 10000000000u);
    EXPECT_GE(m.nExpires, nBefore + 180 * 86400);
    EXPECT_LE(m.nExpires, static_cast<int64_t>(std::time(nullptr)) + 180 * 86400);

    // An explicit serial is written as given, with a warning at or below
    // the tree's: clients that saw the higher one refuse it.
    run = RunTool("sign --key " + Key("private") + " --serial 5 --valid-for 3 " + root + "/server");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("warning: serial 5 is lower than the serial 10000000000 of the tree's manifest"),
              std::string::npos)
        << run.output;
    m = TreeManifest(tree);
    EXPECT_EQ(m.nSerial, 5u);
    EXPECT_LE(m.nExpires, static_cast<int64_t>(std::time(nullptr)) + 3 * 86400);
    run = RunTool("sign --key " + Key("private") + " --serial 5 " + root + "/server");
    EXPECT_NE(run.output.find("warning: serial 5 is the serial of the tree's manifest"), std::string::npos)
        << run.output;
    // The default serial is the time once the tree's is below it.
    ASSERT_EQ(Sign().status, 0);
    EXPECT_GE(TreeManifest(tree).nSerial, static_cast<uint64_t>(nBefore));
    EXPECT_LT(TreeManifest(tree).nSerial, 9999999999u);
}

TEST_F(SigningToolTest, RefusesAnExpiryNoClientWouldTakeAndVerifySigFailsAnExpiredManifest)
{
    ASSERT_EQ(Sign().status, 0);
    const std::string before = ReadFile(tree.ManifestPath());
    for (const char* pszOptions : {"--expires 2020-01-01", "--expires 2030-02-30", "--expires 2030-01-01T24:00:00Z",
                                   "--expires 2030-01-01T10:00:00", "--valid-for 0", "--valid-for 36501",
                                   "--serial -1", "--serial 18446744073709551616", "--expires 2099-01-01 --valid-for 3"}) {
        const testfiles::ShellRun run =
            RunTool("sign --key " + Key("private") + " " + pszOptions + " " + root + "/server");
        EXPECT_EQ(run.status, 2) << pszOptions << "\n" << run.output;
        EXPECT_EQ(ReadFile(tree.ManifestPath()), before) << pszOptions;
    }

    // A manifest signed to expire at the start of 2020: verify-sig says so.
    Manifest m = TreeManifest(tree);
    m.nExpires = 1577836800;
    std::string strError;
    ASSERT_TRUE(SignManifest(m, ReadFile(Key("private")), strError)) << strError;
    ASSERT_TRUE(WriteManifestFile(tree.ManifestPath(), ManifestText(m), strError)) << strError;
    const testfiles::ShellRun run = VerifySig();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("\nEXPIRED  serial " + std::to_string(m.nSerial) + ", expired on 2020-01-01T00:00:00Z\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("verification FAILED\n"), std::string::npos) << run.output;
}

TEST_F(SigningToolTest, EveryFileAppearsWholeUnderItsName)
{
    // The catalogue, the parts and the manifest take the place of the files
    // there instead of being written into them: another name for the same
    // file (a hard link, as a mirror's copy may be) keeps the old bytes.
    ASSERT_EQ(Sign().status, 0);
    const std::vector<std::string> written = {tree.CataloguePath(), tree.strProduct + "/qde.z", tree.ManifestPath()};
    std::vector<std::string> before;
    for (size_t i = 0; i < written.size(); ++i) {
        before.push_back(ReadFile(written[i]));
        ASSERT_EQ(link(written[i].c_str(), (root + "/copy" + std::to_string(i)).c_str()), 0);
    }
    WriteFile(root + "/src/qde.z", testfiles::RandomBytes(3000, 77));
    ASSERT_EQ(RunTool("build --part-size 4096 " + root + "/src " + tree.strProduct).status, 0);
    ASSERT_EQ(Sign().status, 0);
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_NE(ReadFile(written[i]), before[i]) << written[i] << " was not written anew";
        EXPECT_EQ(ReadFile(root + "/copy" + std::to_string(i)), before[i]) << written[i] << " was written in place";
    }
    EXPECT_EQ(VerifySig().status, 0);

    // A key pair that cannot be written whole leaves no half of it behind
    // to block the next keygen; the private key is its owner's alone.
    const std::string strPrivate = root + "/second-private.pem";
    EXPECT_EQ(RunTool("keygen " + strPrivate + " " + root + "/no-such-folder/public.pem").status, 2);
    EXPECT_FALSE(fs::exists(strPrivate)) << "half a key pair was left";
    const testfiles::ShellRun again = RunTool("keygen " + strPrivate + " " + root + "/second-public.pem");
    EXPECT_EQ(again.status, 0) << again.output;
    struct stat st {};
    ASSERT_EQ(stat(strPrivate.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}
