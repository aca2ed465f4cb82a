// Whether the files of an item on disk are complete: one answer from the
// engine's check (CheckItem, CheckFile) and from dorevid-catalogue verify,
// with and without the publisher's key; a check that counts no more than
// the file's catalogue size; and the download that follows it.
#include "EngineFixture.h"

#include "CrcForge.h"
#include "ShellRun.h"
#include "TestPublisher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <sstream>

using namespace enginetest;
using testsupport::TestPublisher;

namespace {

constexpr const char* kMonday = "Mon, 02 Mar 2026 10:00:00 GMT";
// kMonday as a file's time.
const time_t kMondayTime = [] {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 10;
    return timegm(&t);
}();

// "part 2", "parts 2, 3, 4": the tool's words for a list of parts.
std::string PartsText(const std::vector<int32_t>& parts)
{
    std::string s = parts.size() == 1 ? "part " : "parts ";
    for (size_t i = 0; i < parts.size(); ++i)
        s += (i > 0 ? ", " : "") + std::to_string(parts[i]);
    return s;
}

void SetTime(const std::string& path, time_t t)
{
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Everything below a folder, as relative paths.
std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class CheckItemTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        driverPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/";
        docsPath = "/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/";
        tool = testfiles::MakeTempDir("dorevid-checkitem-tool-");
        ASSERT_FALSE(tool.empty());
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(tool, ec);
    }

    // The product in English: qddata.z in parts of 10,000 bytes (the last
    // one 5,000), qdE.z of one part, the other files small.
    void PublishProduct()
    {
        for (const std::string& name : ProductFileNames('E', false)) {
            const std::string data = name == "qddata.z" ? RandomBytes(35000, 61)
                                     : name == "qdE.z"  ? RandomBytes(3000, 62)
                                                        : RandomBytes(500 + name.size(), 63);
            product[name] = data;
            for (const FilePart& p : Publish(name, data, 10000))
                partData.push_back(data.substr(p.nOffset, p.nLength));
        }
    }
    // Serves the catalogue and the signed manifest (which lists the signed
    // single files), writes both and the public key for the tool, and opens
    // the engine with the key or without.
    void Open(bool bKey)
    {
        const std::vector<unsigned char> bytes = BuildCatalogue(entries);
        const std::string catalogue(bytes.begin(), bytes.end());
        Manifest m = TestPublisher::Describe(catalogue, partData);
        for (const auto& [name, data] : signedDrivers)
            TestPublisher::AddFile(m, ManifestFolder::Drivers, name, data);
        const std::string manifest = publisher.Sign(m);
        ServeCatalogue(bytes);
        server.AddFile(productPath + MANIFEST_FILE_NAME, manifest);
        WriteFile(tool + "/netsetup.lib", catalogue);
        WriteFile(tool + "/" + MANIFEST_FILE_NAME, manifest);
        WriteFile(tool + "/public.pem", publisher.PublicPem());
        int nResult = 12345;
        engine = std::make_unique<CDownloadEngine>(&nResult, &view, serverUrl.c_str(), &observer, settings,
                                                   bKey ? &publisher.Key() : nullptr);
        ASSERT_EQ(nResult, 0);
    }
    // Every product file on disk as published.
    void WriteProduct()
    {
        std::filesystem::create_directories(dir + "QD_WIN_E");
        for (const auto& [name, data] : product)
            WriteFile(dir + "QD_WIN_E/" + name, data);
    }
    // dorevid-catalogue verify of the product folder: per file name, its
    // state and its parts as the tool writes them ("" without).
    std::map<std::string, std::pair<std::string, std::string>> ToolVerify(bool bKey)
    {
        const testfiles::ShellRun run = testfiles::RunShell(std::string(DOREVID_CATALOGUE_TOOL) + " verify " +
                                                            (bKey ? "--key " + tool + "/public.pem " : "") + tool +
                                                            "/netsetup.lib " + dir + "QD_WIN_E");
        toolStatus = run.status;
        toolOutput = run.output;
        std::map<std::string, std::pair<std::string, std::string>> out;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < 12 || line[10] != ' ')
                continue;
            std::string state = line.substr(0, 10);
            state.erase(state.find_last_not_of(' ') + 1);
            const std::string rest = line.substr(11);
            const size_t nSpace = rest.find(' ');
            const std::string name = rest.substr(0, nSpace);
            std::string parts;
            const size_t nOpen = rest.find(" (part");
            if (nOpen != std::string::npos)
                parts = rest.substr(nOpen + 2, rest.size() - nOpen - 3);
            out[name] = {state, parts};
        }
        return out;
    }

    // DOrevid --verify of the product, in words and as JSON: the state and
    // the parts (JSON's bad_parts) of pszFile, and the exit status.
    struct ProgramVerify {
        std::string strText;  // the state the text gives
        std::string strJson;  // the state the JSON gives
        std::vector<int32_t> jsonParts;
        int nStatus = -1;
        std::string strOutput;
    };
    ProgramVerify ProgramCheck(bool bKey, const std::string& strFile)
    {
        ProgramVerify v;
        const std::string strCommand = std::string("env -u DISPLAY QT_QPA_PLATFORM=no-such-platform ") + DOREVID_EXE +
                                       " --verify --items product --server " + serverUrl + " --temp " + dir +
                                       (bKey ? " --signing-key " + tool + "/public.pem" : std::string());
        const testfiles::ShellRun text = testfiles::RunShell(strCommand);
        v.nStatus = text.status;
        v.strOutput = text.output;
        std::istringstream lines(text.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() <= 11)
                continue;
            const std::string rest = line.substr(11);
            if (rest.substr(0, rest.find(' ')) == "QD_WIN_E/" + strFile) {
                v.strText = line.substr(0, 10);
                v.strText.erase(v.strText.find_last_not_of(' ') + 1);
            }
        }
        const testfiles::ShellRun json = testfiles::RunShell(strCommand + " --json");
        v.strOutput += json.output;
        const std::string strKey = "{\"path\": \"QD_WIN_E/" + strFile + "\", \"state\": \"";
        const size_t nAt = json.output.find(strKey);
        if (nAt != std::string::npos) {
            const size_t nState = nAt + strKey.size();
            v.strJson = json.output.substr(nState, json.output.find('"', nState) - nState);
            const size_t nEnd = json.output.find('}', nState);
            const size_t nParts = json.output.find("\"bad_parts\": [", nState);
            if (nParts != std::string::npos && nParts < nEnd) {
                std::istringstream parts(json.output.substr(nParts + 14, json.output.find(']', nParts) - nParts - 14));
                for (std::string n; std::getline(parts, n, ',');)
                    v.jsonParts.push_back(std::stoi(n));
            }
        }
        return v;
    }

    std::string driverPath, docsPath;
    std::string tool;  // the catalogue, manifest and key for the tool
    std::map<std::string, std::string> product;
    std::vector<std::string> partData;  // in the catalogue's order
    std::map<std::string, std::string> signedDrivers;
    TestPublisher publisher;
    int toolStatus = -1;
    std::string toolOutput;
};

}  // namespace

// ---------------------------------------------------------------- Product files

TEST_F(CheckItemTest, EngineAndToolGiveOneAnswerForEveryState)
{
    PublishProduct();
    const std::string data = product["qddata.z"];
    const std::string single = product["qdE.z"];
    const std::string forged = data.substr(0, 20000) + testsupport::ForgedPart(data.substr(20000, 10000)) +
                               data.substr(30000);
    const struct Case {
        const char* pszName;
        const char* pszFile;  // the product file changed on disk
        std::optional<std::string> onDisk;  // nullopt: removed
        FileState nWithout;                 // without the key
        std::vector<int32_t> badWithout;
        FileState nWith;                    // with the publisher's key
        std::vector<int32_t> badWith;
        std::vector<int32_t> fetch;         // what a download fetches again, without the key
    } cases[] = {
        {"complete", "qddata.z", data, FileState::Complete, {}, FileState::Complete, {}, {}},
        {"part 2 flipped", "qddata.z", Damaged(data, 12345), FileState::Damaged, {2}, FileState::Damaged, {2}, {2}},
        {"only the last part damaged", "qddata.z", Damaged(data, 34999), FileState::Damaged, {4}, FileState::Damaged,
         {4}, {4}},
        {"parts 1 and 3 damaged", "qddata.z", Damaged(Damaged(data, 5), 25000), FileState::Damaged, {1, 3},
         FileState::Damaged, {1, 3}, {1, 3}},
        {"a damaged file of one part", "qdE.z", Damaged(single, 1500), FileState::Damaged, {1}, FileState::Damaged,
         {1}, {1}},
        {"8 bytes appended", "qddata.z", data + "appended", FileState::Longer, {}, FileState::Longer, {}, {}},
        {"8 bytes appended to a file of one part", "qdE.z", single + "appended", FileState::Longer, {},
         FileState::Longer, {}, {1}},
        {"twice as long, one part", "qdE.z", single + single, FileState::Longer, {}, FileState::Longer, {}, {1}},
        {"cut inside part 2", "qddata.z", data.substr(0, 15000), FileState::Damaged, {2, 3, 4}, FileState::Damaged,
         {2, 3, 4}, {2, 3, 4}},
        {"empty", "qddata.z", std::string(), FileState::Damaged, {1, 2, 3, 4}, FileState::Damaged, {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"missing", "qddata.z", std::nullopt, FileState::Missing, {}, FileState::Missing, {}, {1, 2, 3, 4}},
        {"part 3 forged with its CRC-32 kept", "qddata.z", forged, FileState::Complete, {}, FileState::NotSigned, {3},
         {}},
    };
    for (const bool bKey : {false, true}) {
        Open(bKey);
        server.ClearRequests();
        for (const bool bStriped : {false, true}) {
            engine->m_verify.nStripedFrom = bStriped ? 0 : int64_t(1) << 40;
            engine->m_verify.nStripe = 1;
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.pszName) + (bKey ? ", with the key" : ", without the key") +
                             (bStriped ? ", striped" : ", plain"));
                WriteProduct();
                const std::string path = dir + "QD_WIN_E/" + c.pszFile;
                if (c.onDisk)
                    WriteFile(path, *c.onDisk);
                else
                    std::filesystem::remove(path);
                const FileState nState = bKey ? c.nWith : c.nWithout;
                const std::vector<int32_t>& bad = bKey ? c.badWith : c.badWithout;

                const std::vector<ItemFileCheck> files = engine->CheckItem(ITEM_PRODUCT_WIN, 'E', false, dir);
                ASSERT_EQ(files.size(), product.size());
                for (const ItemFileCheck& f : files) {
                    const std::string name = f.strPath.substr(f.strPath.find('/') + 1);
                    EXPECT_EQ(f.strPath, "QD_WIN_E/" + name);
                    if (name != c.pszFile) {
                        EXPECT_EQ(f.nState, FileState::Complete) << name;
                        continue;
                    }
                    EXPECT_EQ(FileStateName(f.nState), std::string(FileStateName(nState)));
                    EXPECT_EQ(f.badParts, bad);
                    if (!bKey) {
                        EXPECT_EQ(f.fetchParts, c.fetch);
                    }
                }
                // CheckFile, as a transfer checks before it fetches.
                const FileCheck check = engine->CheckFile(c.pszFile, (dir + "QD_WIN_E/").c_str());
                EXPECT_EQ(FileStateName(check.nState), std::string(FileStateName(nState)));
                EXPECT_EQ(check.badParts, bad);
                // Workers read a file with a whole block in the part checked.
                if (!bStriped) {
                    EXPECT_EQ(engine->m_nVerifyWorkers, 0);
                } else if (c.onDisk && c.onDisk->size() >= 32768) {
                    EXPECT_GT(engine->m_nVerifyWorkers, 0);
                }

                // The tool's verify of the same folder.
                if (bStriped)
                    continue;  // the tool has one way of reading
                const auto toolStates = ToolVerify(bKey);
                ASSERT_TRUE(toolStates.count(c.pszFile)) << toolOutput;
                EXPECT_EQ(toolStates.at(c.pszFile).first, FileStateName(nState)) << toolOutput;
                EXPECT_EQ(toolStates.at(c.pszFile).second, bad.empty() ? std::string() : PartsText(bad)) << toolOutput;
                EXPECT_EQ(toolStatus, nState == FileState::Complete ? 0 : 1) << toolOutput;

                // The program's --verify of the same folder, in words and as JSON.
                std::vector<int32_t> fetch;
                for (const ItemFileCheck& f : files)
                    if (f.strPath == std::string("QD_WIN_E/") + c.pszFile)
                        fetch = f.fetchParts;
                const ProgramVerify program = ProgramCheck(bKey, c.pszFile);
                EXPECT_EQ(program.strText, FileStateName(nState)) << program.strOutput;
                EXPECT_EQ(program.strJson, FileStateName(nState)) << program.strOutput;
                EXPECT_EQ(program.jsonParts, fetch) << program.strOutput;
                EXPECT_EQ(program.nStatus, nState == FileState::Complete ? 0 : 4) << program.strOutput;
            }
        }
        // The program's start-up reads the manifest; nothing else is asked for.
        std::vector<std::string> fetched = PartRequests();
        fetched.erase(std::remove(fetched.begin(), fetched.end(), std::string(MANIFEST_FILE_NAME)), fetched.end());
        EXPECT_EQ(fetched, std::vector<std::string>{}) << "checking fetches nothing";
    }
}

TEST_F(CheckItemTest, PathsAreSpeltAsOnDiskAndNothingIsCreated)
{
    PublishProduct();
    Open(false);
    WriteProduct();
    std::filesystem::rename(dir + "QD_WIN_E/qdE.z", dir + "QD_WIN_E/qde.z");
    std::filesystem::rename(dir + "QD_WIN_E/setupwE.pak", dir + "QD_WIN_E/SETUPWE.PAK");
    std::vector<std::string> paths;
    for (const ItemFileCheck& f : engine->CheckItem(ITEM_PRODUCT_WIN, 'E', true, dir)) {
        paths.push_back(f.strPath);
        EXPECT_EQ(f.nState, f.strPath == "QD_WIN_E/qddataC7.z" ? FileState::NotListed : FileState::Complete)
            << f.strPath;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"QD_WIN_E/SETUPWE.PAK", "QD_WIN_E/qde.z", "QD_WIN_E/qdcsam.z",
                                               "QD_WIN_E/qdmsam.z", "QD_WIN_E/qddata.z", "QD_WIN_E/qddataC6.z",
                                               "QD_WIN_E/qddataC7.z"}));

    // A download folder with nothing in it stays so, whatever is checked.
    const std::string empty = dir + "empty/";
    std::filesystem::create_directories(empty);
    for (const DownloadItemInfo& item : g_downloadItems) {
        for (const ItemFileCheck& f : engine->CheckItem(item.nItem, 'G', true, empty)) {
            EXPECT_TRUE(f.nState == FileState::Missing || f.nState == FileState::NotListed) << f.strPath;
            EXPECT_TRUE(f.badParts.empty()) << f.strPath;
        }
    }
    EXPECT_EQ(Tree(empty), std::vector<std::string>{});
}

// ---------------------------------------------------------------- Single files

TEST_F(CheckItemTest, SingleFileBySizeAndLastModifiedOrBySignature)
{
    PublishProduct();
    const std::string data = RandomBytes(20000, 71);
    const std::string lt = RandomBytes(9000, 72);
    signedDrivers["gbnd14.exe"] = data;
    const struct Case {
        const char* pszName;
        bool bLastModified;                  // the server gives one
        std::optional<std::string> onDisk;   // nullopt: not there
        time_t tFile;                        // the file's time
        FileState nWithout;
        FileState nWith;
    } cases[] = {
        {"as downloaded", true, data, kMondayTime, FileState::Complete, FileState::Complete},
        {"the right size, the server gives no time", false, data, kMondayTime, FileState::Unchecked,
         FileState::Complete},
        {"the right size, another time", true, data, kMondayTime + 60, FileState::Damaged, FileState::Complete},
        {"the right size, other bytes", true, Damaged(data, 7), kMondayTime, FileState::Complete,
         FileState::NotSigned},
        {"shorter", true, data.substr(0, 19999), kMondayTime, FileState::Damaged, FileState::Damaged},
        {"longer", true, data + "x", kMondayTime, FileState::Longer, FileState::Longer},
        {"missing", true, std::nullopt, 0, FileState::Missing, FileState::Missing},
    };
    for (const bool bKey : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + (bKey ? ", with the key" : ", without the key"));
            server.AddFile(driverPath + "gbnd14.exe", data,
                           c.bLastModified ? testsupport::Behaviour().Header("Last-Modified", kMonday)
                                           : testsupport::Behaviour());
            Open(bKey);
            std::filesystem::create_directories(dir + "GBND14");
            std::filesystem::remove(dir + "GBND14/gbnd14.exe");
            if (c.onDisk) {
                WriteFile(dir + "GBND14/gbnd14.exe", *c.onDisk);
                SetTime(dir + "GBND14/gbnd14.exe", c.tFile);
            }
            const std::vector<ItemFileCheck> files = engine->CheckItem(ITEM_DRV_R14, 'E', false, dir);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].strPath, "GBND14/gbnd14.exe");
            const FileState nState = bKey ? c.nWith : c.nWithout;
            EXPECT_EQ(FileStateName(files[0].nState), std::string(FileStateName(nState)));
            EXPECT_EQ(files[0].fetchParts, nState == FileState::Complete ? std::vector<int32_t>{}
                                                                         : std::vector<int32_t>{1});
        }
    }

    // A single file the manifest does not list, or that the server gives no
    // size for.
    server.AddFile(driverPath + "gbndLT.exe", lt);
    std::filesystem::create_directories(dir + "GBNDLT");
    WriteFile(dir + "GBNDLT/gbndLT.exe", lt);
    Open(true);
    EXPECT_EQ(engine->CheckItem(ITEM_DRV_LT9798, 'E', false, dir).at(0).nState, FileState::NotSigned);
    Open(false);
    EXPECT_EQ(engine->CheckItem(ITEM_DRV_LT9798, 'E', false, dir).at(0).nState, FileState::Unchecked);
    server.AddFile(driverPath + "gbndLT.exe", lt, testsupport::Behaviour().Status(404));
    EXPECT_EQ(engine->CheckItem(ITEM_DRV_LT9798, 'E', false, dir).at(0).nState, FileState::Unchecked);
}

TEST_F(CheckItemTest, ManualInTheLanguageElseTheEnglishOne)
{
    PublishProduct();
    const std::string german = RandomBytes(4000, 81);
    const std::string english = RandomBytes(5000, 82);
    server.AddFile(docsPath + "manual_G.pdf", german, testsupport::Behaviour().Header("Last-Modified", kMonday));
    server.AddFile(docsPath + "manual_e.pdf", english, testsupport::Behaviour().Header("Last-Modified", kMonday));
    Open(false);
    std::filesystem::create_directories(dir + "ManualWIN_G");
    auto manual = [&] { return engine->CheckItem(ITEM_MANUAL_WIN, 'G', false, dir).at(0); };
    EXPECT_EQ(manual().strPath, "ManualWIN_G/manual_G.pdf");
    EXPECT_EQ(manual().nState, FileState::Missing);

    WriteFile(dir + "ManualWIN_G/manual_e.pdf", english);
    SetTime(dir + "ManualWIN_G/manual_e.pdf", kMondayTime);
    EXPECT_EQ(manual().strPath, "ManualWIN_G/manual_e.pdf");
    EXPECT_EQ(manual().nState, FileState::Complete);

    // The chosen language's manual, when it is there, is the one checked.
    WriteFile(dir + "ManualWIN_G/Manual_G.pdf", german.substr(1));
    EXPECT_EQ(manual().strPath, "ManualWIN_G/Manual_G.pdf");
    EXPECT_EQ(manual().nState, FileState::Damaged);
}

// ---------------------------------------------------------------- Check, then download

TEST_F(CheckItemTest, TooLongFileCountsAtMostItsSizeAndTheDownloadMakesItRight)
{
    PublishProduct();
    Open(false);
    const std::string data = product["qddata.z"];
    const std::string single = product["qdE.z"];
    const struct Case {
        const char* pszName;
        const char* pszFile;
        std::string onDisk;
        std::vector<int32_t> fetched;  // the parts a download asks for
    } cases[] = {
        {"one part, twice as long", "qdE.z", single + single, {1}},
        {"one part, a few bytes more", "qdE.z", single + "abc", {1}},
        {"split, 8 bytes more", "qddata.z", data + "appended", {}},
        {"split, part 3 damaged and longer", "qddata.z", Damaged(data, 21000) + std::string(30000, 'x'), {3}},
    };
    for (const bool bStriped : {false, true}) {
        engine->m_verify.nStripedFrom = bStriped ? 0 : int64_t(1) << 40;
        engine->m_verify.nStripe = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + (bStriped ? ", striped" : ", plain"));
            const std::string path = dir + "QD_WIN_E/" + c.pszFile;
            const int64_t nSize = static_cast<int64_t>(product[c.pszFile].size());
            WriteProduct();
            WriteFile(path, c.onDisk);

            observer.ClearReports();
            const FileCheck check = engine->CheckFile(c.pszFile, (dir + "QD_WIN_E/").c_str());
            EXPECT_NE(check.nState, FileState::Complete);
            EXPECT_LE(observer.ReportedBytes(), nSize);
            for (const RecordingObserver::Report& r : observer.Reports())
                EXPECT_LE(r.dPercent, 100.0);
            EXPECT_EQ(ReadFile(path), c.onDisk) << "the check changes nothing";

            observer.ClearReports();
            server.ClearRequests();
            ASSERT_EQ(engine->TransferFile(c.pszFile, (dir + "QD_WIN_E/").c_str()), TRANSFER_COMPLETE);
            std::vector<std::string> expected;
            for (const int32_t q : c.fetched)
                for (const CatalogueEntry& e : entries)
                    if (CatalogueNameEquals(e.szFileName, c.pszFile) && e.nPartNo == q)
                        expected.push_back(e.szPartName);
            EXPECT_EQ(PartRequests(), expected);
            EXPECT_TRUE(ReadFile(path) == product[c.pszFile]) << "the file ends as published";
            EXPECT_LE(observer.ReportedBytes(), nSize);
            for (const RecordingObserver::Report& r : observer.Reports())
                EXPECT_LE(r.dPercent, 100.0);
            EXPECT_EQ(engine->CheckFile(c.pszFile, (dir + "QD_WIN_E/").c_str()).nState, FileState::Complete);
        }
    }
}
