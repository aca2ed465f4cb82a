// What the engine says about a failure: for the catalogue, a transfer and a
// single file, the URL asked for and the cause in words, kept as its last
// failure and handed to the transfer error with the result.
#include "EngineFixture.h"

#include "Ports.h"

using namespace enginetest;

namespace {

// Drives the engine into one failure after another against the fixture's server and compares
// LastFailure with the expected URL and wording. Catalogue failures come from a table: a case's
// prepare alters the server or the settings, then OpenEngine has to fail. The transfer tests open
// the engine on a sound catalogue for a three-part file first and spoil single parts afterwards,
// so the catalogue still describes the original parts. The last test takes one engine through
// several failing downloads and a good one, and successful runs have to leave the failure empty.
const char kCatalogue[] = "netsetup.lib";

// ---------------------------------------------------------------- Catalogue

class CatalogueFailure;

struct CatalogueCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters
    // and digits only.
    const char* name;
    // Serves what the case needs; may point the engine elsewhere (serverUrl).
    std::function<void(CatalogueFailure&)> prepare;
    int result;
    std::string cause;  // the cause, up to libcurl's detail in parentheses
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const CatalogueCase& c, std::ostream* os)
{
    *os << c.name;
}

// Public, for the cases of the table.
class CatalogueFailure : public EngineTest, public ::testing::WithParamInterface<CatalogueCase> {
public:
    using EngineTest::productPath;
    using EngineTest::server;
    using EngineTest::serverUrl;
    using EngineTest::settings;
    using EngineTest::ServeCatalogue;
    // Members rather than locals of a prepare function, so that both ports last until OpenEngine
    // has run.
    testsupport::UnusedPort unused;
    testsupport::SilentPort silent;
};

TEST_P(CatalogueFailure, SaysWhatCameFromWhere)
{
    const CatalogueCase& c = GetParam();
    // Has to come before OpenEngine, which reads the catalogue from whatever address and with
    // whatever limits are set by then.
    c.prepare(*this);
    EXPECT_EQ(OpenEngine(), c.result);
    const EngineFailure& f = engine->LastFailure();
    // Put together after prepare, so a case that changed serverUrl is expected to report the
    // changed address.
    EXPECT_EQ(f.strUrl, serverUrl + productPath + kCatalogue);
    // Compares only as many characters as the case gives; the full cause is printed on a mismatch.
    EXPECT_EQ(f.strCause.substr(0, c.cause.size()), c.cause) << f.strCause;
    EXPECT_EQ(f.Text(), f.strUrl + ": " + f.strCause);
}

std::vector<unsigned char> ValidCatalogue()
{
    return BuildCatalogue({MakeCatalogueEntry("qde.z", "qde.z", 10, 0x1234, 0, 1)});
}

const CatalogueCase kCatalogueCases[] = {
    {"Refused",
     [](CatalogueFailure& t) { t.serverUrl = t.unused.BaseUrl(); },
     ENGINE_CONNECTION_LOST, "connection refused"},
    {"NeverAnswers",
     [](CatalogueFailure& t) {
         t.serverUrl = t.silent.BaseUrl();
         // The 0.4 s in the expected cause equals these two limits together, 200 + 200 ms;
         // changing either means changing the text.
         t.settings.dwConnectTimeoutMs = 200;
         t.settings.dwStallTimeoutMs = 200;
     },
     ENGINE_CONNECTION_LOST, "no answer within 0.4 s"},
    {"NotOnTheServer", [](CatalogueFailure&) {}, ENGINE_NO_CATALOGUE,
     "HTTP 404 Not Found"},
    {"Empty",
     [](CatalogueFailure& t) {
         // A body of zero bytes counts as no catalogue, unlike ListsNothing below, where a
         // well-formed catalogue without entries gives ENGINE_EMPTY_CATALOGUE.
         t.ServeCatalogue({});
     },
     ENGINE_NO_CATALOGUE, "the catalogue is empty"},
    {"BadChecksum",
     [](CatalogueFailure& t) {
         std::vector<unsigned char> bytes = ValidCatalogue();
         // Flipping one bit keeps the length, so the checksum alone can give the catalogue away.
         bytes.back() ^= 0x01;
         t.ServeCatalogue(bytes);
     },
     ENGINE_BAD_CATALOGUE, "not a catalogue (bad checksum)"},
    {"TooShort",
     [](CatalogueFailure& t) {
         t.ServeCatalogue({1, 0, 0});
     },
     ENGINE_BAD_CATALOGUE, "not a catalogue (bad checksum)"},
    {"HtmlPage",
     [](CatalogueFailure& t) {
         // Starts with a newline and has its opening tag in capitals, so the page must be
         // recognised in spite of both.
         const std::string page = "\n<HTML><head><title>Sign in</title></head><body>Hotel Wi-Fi</body></HTML>\n";
         t.ServeCatalogue(std::vector<unsigned char>(page.begin(), page.end()));
     },
     ENGINE_BAD_CATALOGUE, "not a catalogue (bad checksum): an HTML page"},
    {"ListsNothing",
     [](CatalogueFailure& t) {
         t.ServeCatalogue(BuildCatalogue({}));
     },
     ENGINE_EMPTY_CATALOGUE, "the catalogue lists no files"},
    {"ServerTrouble",
     [](CatalogueFailure& t) {
         // Gives the same result code as the 404 case; only the cause tells the two apart.
         t.server.SetBehaviour(t.productPath + kCatalogue, testsupport::Behaviour().Status(503));
     },
     ENGINE_NO_CATALOGUE, "HTTP 503 Service Unavailable"},
};

INSTANTIATE_TEST_SUITE_P(Start, CatalogueFailure, ::testing::ValuesIn(kCatalogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, StartThatWorksLeavesNoFailure)
{
    ServeCatalogue(ValidCatalogue());
    ASSERT_EQ(OpenEngine(), 0);
    EXPECT_TRUE(engine->LastFailure().Empty());
    EXPECT_EQ(engine->LastFailure().Text(), "");
}

// ---------------------------------------------------------------- Transfers

class TransferFailureTest : public EngineTest {
protected:
    // The parts must be published before ServeCatalogue, and the catalogue served before the
    // engine opens.
    void SetUp() override
    {
        EngineTest::SetUp();
        data = RandomBytes(3 * kPartSize, 71);
        parts = Publish("qddata.z", data, kPartSize);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
    }
    // Parts are numbered from 1 and the vector from 0: PartUrl(2) reads parts[1].
    std::string PartUrl(int k) const { return serverUrl + productPath + parts[k - 1].entry.szPartName; }
    std::string PartPath(int k) const { return productPath + parts[k - 1].entry.szPartName; }
    // The transfer's result, after checking that the transfer error got the
    // engine's last failure.
    int Transfer()
    {
        // Counted beforehand because a test may call Transfer twice; each failing call must add
        // exactly one cause.
        const size_t nBefore = observer.FailureCauses().size();
        const int nResult = engine->TransferFile("qddata.z", dir.c_str());
        const std::vector<EngineFailure> causes = observer.FailureCauses();
        if (nResult < 0 && nResult != TRANSFER_CANCELLED) {
            EXPECT_EQ(causes.size(), nBefore + 1);
            // EXPECT_EQ does not stop the function, so back() needs its own guard against an empty
            // list.
            if (!causes.empty()) {
                EXPECT_EQ(causes.back().strUrl, engine->LastFailure().strUrl);
                EXPECT_EQ(causes.back().strCause, engine->LastFailure().strCause);
            }
        }
        return nResult;
    }

    static constexpr uint64_t kPartSize = 20000;
    std::string data;
    std::vector<FilePart> parts;
};

TEST_F(TransferFailureTest, PartNotOnTheServer)
{
    server.Remove(PartPath(2));
    EXPECT_EQ(Transfer(), TRANSFER_NO_CONNECTION);
    EXPECT_EQ(engine->LastFailure().Text(), PartUrl(2) + ": HTTP 404 Not Found");
}

TEST_F(TransferFailureTest, PartThatFailsItsChecksum)
{
    // As long as the real part, so the length check passes and the checksum has to catch it.
    const std::string bad = RandomBytes(kPartSize, 72);
    server.AddFile(PartPath(3), bad);
    EXPECT_EQ(Transfer(), TRANSFER_DAMAGED);
    EXPECT_EQ(engine->LastFailure().Text(),
              PartUrl(3) + StrFormat(": the part does not match the catalogue (bad checksum: CRC-32 %08X, the "
                                     "catalogue gives %08X)",
                                     Crc(bad), parts[2].entry.dwCrc32));
}

TEST_F(TransferFailureTest, PartOfTheWrongLength)
{
    server.AddFile(PartPath(1), data.substr(0, kPartSize - 100));
    EXPECT_EQ(Transfer(), TRANSFER_DAMAGED);
    EXPECT_EQ(engine->LastFailure().Text(), PartUrl(1) + ": the part has 19900 bytes, the catalogue gives 20000");
    // The first 20000 bytes are the right ones; the 9000 after them are what makes the part fail.
    server.AddFile(PartPath(1), data.substr(0, kPartSize) + std::string(9000, 'x'));
    EXPECT_EQ(Transfer(), TRANSFER_DAMAGED);
    EXPECT_EQ(engine->LastFailure().Text(),
              PartUrl(1) + ": the part is longer than the 20000 bytes the catalogue gives");
}

TEST_F(TransferFailureTest, LocalFileThatCannotBeMade)
{
    // A folder where the file should be.
    std::filesystem::create_directories(dir + "qddata.z/inside");
    EXPECT_EQ(Transfer(), TRANSFER_DAMAGED);
    // The cause is local, yet the URL is still that of the part being fetched, here the first.
    EXPECT_EQ(engine->LastFailure().Text(), PartUrl(1) + ": cannot create " + dir + "qddata.z: Is a directory");
}

TEST_F(TransferFailureTest, NameTheCatalogueDoesNotList)
{
    // Calls the engine directly because Transfer() expects a reported cause for a failure like
    // this, and here the observer must get none.
    EXPECT_EQ(engine->TransferFile("qdx.z", dir.c_str()), TRANSFER_DAMAGED);
    EXPECT_EQ(engine->LastFailure().Text(),
              serverUrl + productPath + kCatalogue + ": the catalogue does not list qdx.z");
    EXPECT_TRUE(observer.Failures().empty()) << "no box for a name the catalogue does not list";
}

TEST_F(TransferFailureTest, SuccessClearsTheLastFailure)
{
    server.Remove(PartPath(2));
    EXPECT_EQ(Transfer(), TRANSFER_NO_CONNECTION);
    ASSERT_FALSE(engine->LastFailure().Empty());
    // Puts back bytes 20000 to 39999, which are part 2, so the same engine can finish the file.
    server.AddFile(PartPath(2), data.substr(kPartSize, kPartSize));
    EXPECT_EQ(Transfer(), TRANSFER_COMPLETE);
    EXPECT_TRUE(engine->LastFailure().Empty()) << engine->LastFailure().Text();
    EXPECT_EQ(ReadFile(dir + "qddata.z"), data);
}

// ---------------------------------------------------------------- Single files

TEST_F(EngineTest, SingleFileFailuresSayWhy)
{
    ServeCatalogue(ValidCatalogue());
    settings.nRetries = 0;
    ASSERT_EQ(OpenEngine(), 0);
    const std::string strFolderPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER));
    const std::string strUrl = serverUrl + strFolderPath + "/gbnd14.exe";
    const std::string strLocal = dir + "GBND14";
    std::filesystem::create_directories(strLocal);

    const struct {
        const char* what;
        testsupport::Behaviour behaviour;
        // When false, the file is removed from the server and the behaviour goes unused.
        bool onServer;
        std::string cause;
    } cases[] = {
        {"not on the server", {}, false, "HTTP 404 Not Found"},
        {"forbidden", testsupport::Behaviour().Status(403), true, "HTTP 403 Forbidden"},
        {"no Content-Length", testsupport::Behaviour().Chunked(), true,
         "the answer gives no size (Content-Length), so it cannot be checked"},
        {"dropped", testsupport::Behaviour().DropAfter(30000), true, "connection closed before the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onServer)
            server.AddFile(strFolderPath + "/gbnd14.exe", RandomBytes(100000, 73), c.behaviour);
        else
            server.Remove(strFolderPath + "/gbnd14.exe");
        EXPECT_EQ(engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", strLocal.c_str()), DOWNLOAD_INCOMPLETE);
        EXPECT_EQ(engine->LastFailure().strUrl, strUrl);
        EXPECT_EQ(engine->LastFailure().strCause.substr(0, c.cause.size()), c.cause)
            << engine->LastFailure().strCause;
    }
    // Served whole this time, to the same engine, so the cause left by the dropped download has to
    // disappear.
    server.AddFile(strFolderPath + "/gbnd14.exe", RandomBytes(100000, 73));
    EXPECT_EQ(engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", strLocal.c_str()), DOWNLOAD_COMPLETE);
    EXPECT_TRUE(engine->LastFailure().Empty());
}

}  // namespace
