// The engine with the publisher's key against a real loopback server: the
// manifest at start-up, parts fetched and found on disk with their CRC-32
// restored by an attacker, single files that are not the publisher's, and
// the sizes the manifest gives. The same cases without a key show what the
// CRC-32 alone lets through.
#include "EngineFixture.h"

#include "CrcForge.h"
#include "TestPublisher.h"

#include <gtest/gtest.h>

using namespace enginetest;
using testsupport::ForgedPart;
using testsupport::TestPublisher;

namespace {

constexpr bool kWithKey = true;
constexpr bool kWithoutKey = false;

// The engine fixture with a publisher: every file published is also
// described in the manifest, served beside the catalogue.
class SignedEngineTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        driverPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/";
        docsPath = "/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/";
    }

    // A file of the product in parts, remembered for the manifest.
    void PublishSigned(const std::string& name, const std::string& data, uint64_t partSize)
    {
        for (const FilePart& p : Publish(name, data, partSize))
            partData.push_back(data.substr(p.nOffset, p.nLength));
    }
    // A single file on the server, and in the manifest when bSigned.
    void AddSingle(ManifestFolder nFolder, const std::string& name, const std::string& data, bool bSigned = true)
    {
        server.AddFile((nFolder == ManifestFolder::Docs ? docsPath : driverPath) + name, data);
        if (bSigned)
            singles.push_back({nFolder, name, data});
    }
    // The catalogue of what was published, and the manifest for it.
    Manifest Describe() const
    {
        const std::vector<unsigned char> bytes = BuildCatalogue(entries);
        Manifest m = TestPublisher::Describe(std::string(bytes.begin(), bytes.end()), partData);
        for (const Single& s : singles)
            TestPublisher::AddFile(m, s.nFolder, s.name, s.data);
        return m;
    }
    void ServeManifest(const std::string& text) { server.AddFile(productPath + MANIFEST_FILE_NAME, text); }
    void ServeSigned()
    {
        ServeCatalogue();
        ServeManifest(publisher.Sign(Describe()));
    }
    // The engine with the publisher's key (bKey) or without.
    int Open(bool bKey)
    {
        int nResult = 12345;
        view = nullptr;
        engine = std::make_unique<CDownloadEngine>(&nResult, &view, serverUrl.c_str(), &observer, EngineSettings(),
                                                   bKey ? &publisher.Key() : nullptr);
        return nResult;
    }

    struct Single {
        ManifestFolder nFolder;
        std::string name;
        std::string data;
    };
    TestPublisher publisher;
    std::vector<std::string> partData;  // in the catalogue's order
    std::vector<Single> singles;
    std::string driverPath, docsPath;
};

// ---------------------------------------------------------------- Start-up

TEST_F(SignedEngineTest, StartsOnlyWithAManifestSignedForThisCatalogue)
{
    PublishSigned("qddata.z", RandomBytes(20000, 1), 8192);
    ServeCatalogue();
    // The manifest of the catalogue before the publisher added qde.z.
    const std::string older = publisher.Sign(Describe());
    PublishSigned("qde.z", RandomBytes(3000, 2), 8192);
    ServeCatalogue();
    const std::string current = publisher.Sign(Describe());
    std::string later = current;
    later.replace(later.find(" 1\n"), 3, " 3\n");

    const struct {
        const char* pszName;
        std::optional<std::string> manifest;  // nullopt: not on the server
        int nExpected;
        int nWhy;  // m_nManifestResult
    } cases[] = {
        {"as published", current, ENGINE_STARTED, MANIFEST_OK},
        {"missing", std::nullopt, ENGINE_NOT_SIGNED, CDownloadEngine::MANIFEST_NOT_ON_SERVER},
        {"signed by another key", TestPublisher().Sign(Describe()), ENGINE_NOT_SIGNED, MANIFEST_BAD_SIGNATURE},
        {"for another catalogue", older, ENGINE_NOT_SIGNED, MANIFEST_OTHER_CATALOGUE},
        {"truncated", current.substr(0, current.size() - 20), ENGINE_NOT_SIGNED, MANIFEST_MALFORMED},
        {"of a later version", later, ENGINE_NOT_SIGNED, MANIFEST_UNKNOWN_VERSION},
        {"longer than a manifest may be", current + std::string(MANIFEST_MAX_BYTES, '\n'), ENGINE_NOT_SIGNED,
         MANIFEST_MALFORMED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.manifest)
            ServeManifest(*c.manifest);
        else
            server.Remove(productPath + MANIFEST_FILE_NAME);
        server.ClearRequests();
        EXPECT_EQ(Open(kWithKey), c.nExpected);
        EXPECT_EQ(engine->m_nManifestResult, c.nWhy);
        EXPECT_EQ(engine->IsSigned(), c.nExpected == ENGINE_STARTED);
        EXPECT_EQ(server.CountRequests(productPath + MANIFEST_FILE_NAME), 1);
        // Refused, the engine offers nothing of the catalogue.
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->nCount, c.nExpected == ENGINE_STARTED ? static_cast<int32_t>(entries.size()) : 0);
        EXPECT_EQ(engine->ListsFile("qde.z"), c.nExpected == ENGINE_STARTED);
    }
}

TEST_F(SignedEngineTest, WithoutAKeyTheManifestIsNeverAskedFor)
{
    PublishSigned("qde.z", RandomBytes(3000, 2), 8192);
    ServeCatalogue();
    ServeManifest("not a manifest");
    EXPECT_EQ(Open(kWithoutKey), ENGINE_STARTED);
    EXPECT_FALSE(engine->IsSigned());
    EXPECT_EQ(server.CountRequests(productPath + MANIFEST_FILE_NAME), 0);
    EXPECT_EQ(PartRequests(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- Parts from the server

// A part changed on the server with its CRC-32 restored.
struct ForgedServerCase {
    const char* pszName;
    bool bKey;
    uint64_t nPartSize;  // 8192: qddata.z in three parts, the second forged; 0: not split
};

void PrintTo(const ForgedServerCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class ForgedPartOnServer : public SignedEngineTest, public ::testing::WithParamInterface<ForgedServerCase> {};

TEST_P(ForgedPartOnServer, CountsOnlyWithItsSignature)
{
    const ForgedServerCase& c = GetParam();
    const std::string data = RandomBytes(20000, 3);
    PublishSigned("qddata.z", data, c.nPartSize ? c.nPartSize : data.size());
    ServeSigned();
    // The part the attacker changes: the second of three, or the only one.
    const size_t nForged = c.nPartSize ? 1 : 0;
    const std::string& original = partData[nForged];
    const std::string forged = ForgedPart(original);
    ASSERT_EQ(forged.size(), original.size());
    ASSERT_EQ(Crc(forged), Crc(original));
    server.AddFile(productPath + entries[nForged].szPartName, forged);
    ASSERT_EQ(Open(c.bKey), ENGINE_STARTED);

    const int nResult = engine->TransferFile("qddata.z", dir.c_str());
    const std::string local = ReadFile(dir + "qddata.z");
    const size_t nBefore = c.nPartSize ? static_cast<size_t>(c.nPartSize) : 0;  // bytes of the parts before it
    if (c.bKey) {
        EXPECT_EQ(nResult, TRANSFER_DAMAGED);
        EXPECT_EQ(TransferErrors(), (std::vector<RecordingObserver::Failure>{{TRANSFER_DAMAGED, "qddata.z"}}));
        // Nothing of the forged part was written: the parts before it stay.
        EXPECT_EQ(local, data.substr(0, nBefore));
    } else {
        // What a CRC-32 alone lets through.
        EXPECT_EQ(nResult, TRANSFER_COMPLETE);
        EXPECT_EQ(TransferErrors(), std::vector<RecordingObserver::Failure>{});
        EXPECT_EQ(local.substr(nBefore, forged.size()), forged);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedPartOnServer,
                         ::testing::Values(ForgedServerCase{"split file with the key", kWithKey, 8192},
                                           ForgedServerCase{"whole file with the key", kWithKey, 0},
                                           ForgedServerCase{"split file without a key", kWithoutKey, 8192},
                                           ForgedServerCase{"whole file without a key", kWithoutKey, 0}),
                         [](const auto& info) {
                             std::string s;
                             for (const char* p = info.param.pszName; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     s += *p;
                             return s;
                         });

// ---------------------------------------------------------------- Parts on disk

// A complete file on disk, one of its parts changed with its CRC-32
// restored, verified on the plain path (read here) or the striped one
// (worker threads for the CRCs and the digests).
struct ForgedDiskCase {
    const char* pszName;
    bool bKey;
    bool bStriped;
    bool bSplit;
};

void PrintTo(const ForgedDiskCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class ForgedPartOnDisk : public SignedEngineTest, public ::testing::WithParamInterface<ForgedDiskCase> {};

TEST_P(ForgedPartOnDisk, IsFetchedAgainOnlyWithTheKey)
{
    const ForgedDiskCase& c = GetParam();
    // Five parts of 64 KiB, the third changed; or one part.
    constexpr size_t kPart = 65536;
    const std::string data = RandomBytes(5 * kPart, 4);
    PublishSigned("setupwE.pak", data, c.bSplit ? kPart : data.size());
    ServeSigned();
    std::string onDisk = data;
    const size_t nAt = c.bSplit ? 2 * kPart : 0;
    const size_t nLength = c.bSplit ? kPart : data.size();
    onDisk.replace(nAt, nLength, ForgedPart(data.substr(nAt, nLength), 1000));
    ASSERT_NE(onDisk, data);
    WriteFile(dir + "setupwE.pak", onDisk);
    ASSERT_EQ(Open(c.bKey), ENGINE_STARTED);
    engine->m_verify.nStripedFrom = c.bStriped ? 0 : int64_t(1) << 40;
    engine->m_verify.nStripe = 16384;

    int32_t nFirstBad = -1;
    const int nCheck = engine->CheckFile("setupwE.pak", dir.c_str(), &nFirstBad);
    EXPECT_EQ(engine->m_nVerifyWorkers > 0, c.bStriped);
    server.ClearRequests();
    const int nResult = engine->TransferFile("setupwE.pak", dir.c_str());
    EXPECT_EQ(nResult, TRANSFER_COMPLETE);
    if (c.bKey) {
        EXPECT_EQ(nCheck, CHECK_DAMAGED);
        EXPECT_EQ(nFirstBad, c.bSplit ? 3 : 1);
        // Only the changed part is fetched again, and then the publisher's.
        const std::vector<std::string> expected =
            c.bSplit ? std::vector<std::string>{"setupwE.pak.003"} : std::vector<std::string>{"setupwE.pak"};
        EXPECT_EQ(PartRequests(), expected);
        EXPECT_EQ(ReadFile(dir + "setupwE.pak"), data);
    } else {
        EXPECT_EQ(nCheck, CHECK_COMPLETE);
        EXPECT_EQ(PartRequests(), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(dir + "setupwE.pak"), onDisk);
    }
}

TEST_P(ForgedPartOnDisk, HonestFileIsCompleteWithoutARequest)
{
    const ForgedDiskCase& c = GetParam();
    const std::string data = RandomBytes(5 * 65536 + 123, 5);
    PublishSigned("setupwE.pak", data, c.bSplit ? 65536 : data.size());
    ServeSigned();
    WriteFile(dir + "setupwE.pak", data);
    ASSERT_EQ(Open(c.bKey), ENGINE_STARTED);
    engine->m_verify.nStripedFrom = c.bStriped ? 0 : int64_t(1) << 40;
    engine->m_verify.nStripe = 16384;
    server.ClearRequests();
    EXPECT_EQ(engine->TransferFile("setupwE.pak", dir.c_str()), TRANSFER_COMPLETE);
    EXPECT_EQ(PartRequests(), std::vector<std::string>{});
    EXPECT_EQ(observer.ReportedBytes(), static_cast<int64_t>(data.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedPartOnDisk,
    ::testing::Values(ForgedDiskCase{"PlainSplitWithKey", kWithKey, false, true},
                      ForgedDiskCase{"StripedSplitWithKey", kWithKey, true, true},
                      ForgedDiskCase{"PlainWholeWithKey", kWithKey, false, false},
                      ForgedDiskCase{"StripedWholeWithKey", kWithKey, true, false},
                      ForgedDiskCase{"PlainSplitWithoutKey", kWithoutKey, false, true},
                      ForgedDiskCase{"StripedSplitWithoutKey", kWithoutKey, true, true}),
    [](const auto& info) { return std::string(info.param.pszName); });

// ---------------------------------------------------------------- Single files

TEST_F(SignedEngineTest, SingleFileIsKeptOnlyAsSigned)
{
    PublishSigned("qde.z", RandomBytes(3000, 6), 8192);
    const std::string driver = "MZ" + RandomBytes(20000, 7);
    const std::string manual = "%PDF" + RandomBytes(9000, 8);
    AddSingle(ManifestFolder::Drivers, "gbnd2000.exe", driver);
    AddSingle(ManifestFolder::Drivers, "gbnd14.exe", "MZ" + RandomBytes(5000, 9));
    AddSingle(ManifestFolder::Docs, "manual_E.pdf", manual);
    AddSingle(ManifestFolder::Drivers, "gbnd13.exe", "MZ not signed", false);
    ServeSigned();
    // What the attacker serves: another driver of the same size, a longer
    // manual.
    std::string changed = driver;
    changed[5000] ^= 0x40;
    server.AddFile(driverPath + "gbnd2000.exe", changed);
    server.AddFile(docsPath + "manual_E.pdf", manual + "more");

    const char kChanged[] = "the file is not as the publisher signed it (size and SHA-256)";
    const struct {
        const char* pszName;
        bool bDocs;
        const char* pszFile;
        int nWithKey;
        int nWithoutKey;
        const char* pszCause;  // with the key, of a refused one
    } cases[] = {
        {"driver changed, same size", false, "gbnd2000.exe", DOWNLOAD_DAMAGED, DOWNLOAD_COMPLETE, kChanged},
        // Refused as soon as its length is announced.
        {"manual changed, other size", true, "manual_E.pdf", DOWNLOAD_DAMAGED, DOWNLOAD_COMPLETE,
         "the file is not as the publisher signed it: the answer gives 9008 bytes (Content-Length), signed 9004"},
        {"driver the manifest does not list", false, "gbnd13.exe", DOWNLOAD_DAMAGED, DOWNLOAD_COMPLETE,
         "the publisher's manifest does not list this file"},
        {"driver as signed", false, "gbnd14.exe", DOWNLOAD_COMPLETE, DOWNLOAD_COMPLETE, ""},
    };
    for (const bool bKey : {kWithKey, kWithoutKey}) {
        ASSERT_EQ(Open(bKey), ENGINE_STARTED);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + (bKey ? ", with the key" : ", without a key"));
            const std::string folder = dir + (bKey ? "with" : "without");
            std::filesystem::create_directories(folder);
            const size_t nFailures = TransferErrors().size();
            const int nResult = engine->DownloadFile(c.bDocs ? engine->m_strDocsUrl : engine->m_strDriverUrl,
                                                     c.pszFile, folder.c_str());
            EXPECT_EQ(nResult, bKey ? c.nWithKey : c.nWithoutKey);
            // Refused: nothing kept, and the transfer error told.
            const bool bRefused = nResult == DOWNLOAD_DAMAGED;
            EXPECT_EQ(Exists(folder + "/" + c.pszFile), !bRefused);
            EXPECT_EQ(TransferErrors().size(), nFailures + (bRefused ? 1 : 0));
            if (bRefused) {
                EXPECT_EQ(TransferErrors().back(), (RecordingObserver::Failure{TRANSFER_DAMAGED, c.pszFile}));
                EXPECT_EQ(observer.FailureCauses().back().strCause, c.pszCause);
                EXPECT_EQ(observer.FailureCauses().back().strUrl,
                          serverUrl + (c.bDocs ? docsPath : driverPath) + c.pszFile);
            }
        }
    }
}

TEST_F(SignedEngineTest, SizesOfSingleFilesComeFromTheManifestUnderTheSizeSpelling)
{
    PublishSigned("qde.z", RandomBytes(3000, 6), 8192);
    // The LT 97/98 installer is fetched as gbndLT.exe and its size asked as
    // gbndlt.exe; the server answers the size query with a lie.
    AddSingle(ManifestFolder::Drivers, "gbndLT.exe", "MZ" + RandomBytes(7000, 10));
    AddSingle(ManifestFolder::Drivers, "gbndlt.exe", "MZ" + RandomBytes(7000, 10));
    server.AddFile(driverPath + "gbndlt.exe", "MZ short");
    AddSingle(ManifestFolder::Docs, "manual_E.pdf", "%PDF" + RandomBytes(4000, 11));
    // On the server, but not signed.
    AddSingle(ManifestFolder::Drivers, "gbnd14.exe", "MZ" + RandomBytes(100, 12), false);
    ServeSigned();

    ASSERT_EQ(Open(kWithKey), ENGINE_STARTED);
    server.ClearRequests();
    EXPECT_EQ(engine->GetItemSize(ITEM_DRV_LT9798), 7002);
    EXPECT_EQ(engine->GetItemSize(ITEM_MANUAL_WIN), 4004);
    EXPECT_EQ(engine->GetItemSize(ITEM_DRV_R14), -static_cast<int64_t>(ITEM_DRV_R14));
    EXPECT_EQ(engine->GetItemSize(ITEM_DRV_2000), -static_cast<int64_t>(ITEM_DRV_2000));
    EXPECT_EQ(engine->GetItemSizes({ITEM_DRV_LT9798, ITEM_MANUAL_WIN, ITEM_DRV_R14, ITEM_DRV_2000}),
              (std::vector<int64_t>{7002, 4004, -static_cast<int64_t>(ITEM_DRV_R14),
                                    -static_cast<int64_t>(ITEM_DRV_2000)}));
    EXPECT_EQ(server.Requests().size(), 0u) << "the signed sizes need no request";

    // Without a key, the server's answer as today.
    ASSERT_EQ(Open(kWithoutKey), ENGINE_STARTED);
    EXPECT_EQ(engine->GetItemSize(ITEM_DRV_LT9798), 8);
    EXPECT_EQ(engine->GetItemSize(ITEM_DRV_R14), 102);
}

}  // namespace
