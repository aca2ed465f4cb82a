// Download sizes: logical files of the catalogue, Content-Length of files on
// the server, and the size of each item of the selection.
#include "EngineFixture.h"
#include "Ports.h"

#include "platform/http/Internet.h"

#include <algorithm>
#include <climits>
#include <set>

using namespace enginetest;

namespace {

CatalogueEntry Part(const std::string& file, int32_t no, int32_t count, int32_t size)
{
    return MakeCatalogueEntry(file + StrFormat(".%03d", no), file, size, 0, count, no);
}

} // namespace

TEST_F(EngineTest, CatalogueSizeFindsPartsByNumber)
{
    struct Case {
        const char* what;
        std::vector<CatalogueEntry> entries;
        int expected;
    };
    const std::vector<Case> cases = {
        {"in order", {Part("f", 1, 3, 100), Part("f", 2, 3, 200), Part("f", 3, 3, 300)}, 600},
        {"listed 3, 1, 2", {Part("f", 3, 3, 300), Part("f", 1, 3, 100), Part("f", 2, 3, 200)}, 600},
        {"part 2 of 3 missing", {Part("f", 1, 3, 100), Part("f", 3, 3, 300)}, 400},
        {"part 2 twice", {Part("f", 1, 3, 100), Part("f", 2, 3, 200), Part("f", 2, 3, 200), Part("f", 3, 3, 300)}, 800},
        {"not split", {Part("f", 1, 0, 100), Part("f", 2, 0, 200)}, 100},
        {"last part 1 wins", {Part("f", 1, 1, 100), Part("F", 1, 1, 50)}, 50},
        {"no part 1", {Part("f", 2, 2, 100)}, -2},
        {"part count near the limit", {Part("f", 1, INT32_MAX, 100), Part("f", 2, INT32_MAX, 200)}, 300},
        {"part number at the limit", {Part("f", 1, INT32_MAX, 100), Part("f", INT32_MAX, INT32_MAX, 200)}, 300},
        {"part number beyond the count", {Part("f", 1, 2, 100), Part("f", 3, 2, 200), Part("f", -1, 2, 5)}, 100},
        {"other file only", {Part("g", 1, 0, 100)}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CatalogueEntry> all = c.entries;
        all.push_back(Part("other", 1, 0, 7));  // keeps the catalogue non-empty
        ServeCatalogue(BuildCatalogue(all));
        ASSERT_EQ(OpenEngine(false), 0);
        EXPECT_EQ(engine->GetCatalogueSize("f"), c.expected);
    }
}

TEST_F(EngineTest, ProductBundleIsTheSumOfItsEnglishFiles)
{
    // The catalogue spells the names in its own letter case.
    Publish("SETUPWE.PAK", RandomBytes(50000, 1), 20000);
    Publish("qdcsam.z", RandomBytes(100, 2), 20000);
    Publish("qdmsam.z", RandomBytes(200, 3), 20000);
    Publish("qddata.z", RandomBytes(300, 4), 20000);
    Publish("qde.z", RandomBytes(400, 5), 20000);
    Publish("QDDATAC6.Z", RandomBytes(500, 6), 20000);
    Publish("qddataC7.z", RandomBytes(600, 7), 20000);
    Publish("setupwg.pak", RandomBytes(99999, 8), 20000);  // another language: not counted
    std::shuffle(entries.begin(), entries.end(), std::mt19937(4));
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(false), 0);
    server.ClearRequests();

    EXPECT_EQ(engine->GetItemSize(ITEM_PRODUCT_WIN), 50000 + 100 + 200 + 300 + 400 + 500);
    EXPECT_EQ(engine->GetItemSize(ITEM_ACAD2004_DATA), 600);
    EXPECT_TRUE(server.Requests().empty()) << "catalogue sizes cost no request";
}

TEST_F(EngineTest, ProductBundleFailsWhenAFileIsAbsentOrEmpty)
{
    for (const char* name : {"setupwe.pak", "qdcsam.z", "qdmsam.z", "qde.z", "qddataC6.z"})
        Publish(name, RandomBytes(1000, 9), 4096);
    Publish("qddataC7.z", RandomBytes(777, 10), 4096);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(false), 0);
    EXPECT_EQ(engine->GetItemSize(ITEM_PRODUCT_WIN), -16) << "qddata.z absent";
    EXPECT_EQ(engine->GetItemSize(ITEM_ACAD2004_DATA), 777);

    Publish("qddata.z", "", 4096);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(false), 0);
    EXPECT_EQ(engine->GetItemSize(ITEM_PRODUCT_WIN), -16) << "qddata.z empty";

    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const CatalogueEntry& e) { return std::string(e.szFileName) == "qddataC7.z"; }),
                  entries.end());
    Publish("qddataC7.z", "", 4096);
    ServeCatalogue();
    ASSERT_EQ(OpenEngine(false), 0);
    EXPECT_EQ(engine->GetItemSize(ITEM_ACAD2004_DATA), 0) << "returned unchanged";
}

TEST_F(EngineTest, EmptyCatalogueFailsEveryCatalogueItem)
{
    ServeCatalogue(BuildCatalogue({}));
    EXPECT_EQ(OpenEngine(false), -847);
    EXPECT_EQ(engine->GetItemSize(ITEM_PRODUCT_WIN), -16);
    EXPECT_EQ(engine->GetItemSize(ITEM_ACAD2004_DATA), -2);
}

TEST_F(EngineTest, RemoteItemSizesComeFromContentLength)
{
    struct Item {
        uint32_t nItem;
        std::string path;  // below the server's base URL
        int nFailure;
    };
    const std::string drv = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/";
    const std::vector<Item> items = {
        {ITEM_MANUAL_WIN, "/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/manual_E.pdf", -2},
        {ITEM_DRV_2000, drv + "gbnd2000.exe", -64},
        {ITEM_DRV_R14, drv + "gbnd14.exe", -128},
        {ITEM_DRV_R13, drv + "gbnd13.exe", -256},
        {ITEM_DRV_LT9798, drv + "gbndlt.exe", -512},
        {ITEM_DRV_LT2000, drv + "gbndlt2000.exe", -1024},
        {ITEM_DRV_LT2002, drv + "gbndlt2002.exe", -2048},
        {ITEM_DRV_LT2004, drv + "gbndlt2004.exe", -4096},
        {ITEM_DRV_2004, drv + "gbnd2004.exe", -8192},
    };
    ServeCatalogue(BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)}));
    ASSERT_EQ(OpenEngine(false), 0);
    int n = 1000;
    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        server.AddFile(item.path, std::string(++n, 'd'));
        EXPECT_EQ(engine->GetItemSize(item.nItem), n);

        testsupport::Behaviour chunked;
        chunked.omitContentLength = true;
        server.SetBehaviour(item.path, chunked);
        EXPECT_EQ(engine->GetItemSize(item.nItem), item.nFailure) << "no Content-Length";

        server.Remove(item.path);
        EXPECT_EQ(engine->GetItemSize(item.nItem), item.nFailure) << "not on the server";
    }
}

TEST_F(EngineTest, QueryRemoteSizeResults)
{
    ServeCatalogue(BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)}));
    ASSERT_EQ(OpenEngine(false), 0);
    server.AddFile("/empty", "");
    server.AddFile("/big", std::string(123456, 'b'));
    testsupport::Behaviour chunked;
    chunked.omitContentLength = true;
    server.AddFile("/chunked", "abc", chunked);
    EXPECT_EQ(engine->QueryRemoteSize((server.BaseUrl() + "/big").c_str()), 123456);
    EXPECT_EQ(engine->QueryRemoteSize((server.BaseUrl() + "/empty").c_str()), 0);
    EXPECT_EQ(engine->QueryRemoteSize((server.BaseUrl() + "/chunked").c_str()), 0);
    EXPECT_EQ(engine->QueryRemoteSize((server.BaseUrl() + "/missing").c_str()), -2);
    EXPECT_EQ(engine->QueryRemoteSize("http://127.0.0.1:1/x"), -2);
    EXPECT_EQ(engine->QueryRemoteSize("gopher://127.0.0.1/x"), -2);
}

// ---------------------------------------------------------------- Remote sizes and their requests

namespace {

using testsupport::Behaviour;

// A remote size as the program used to ask it: a GET whose body is not read.
// The reference every size query is held to.
int64_t SizeByGet(const std::string& url)
{
    try {
        CInternetSession session("reference");
        std::unique_ptr<CStdioFile> stream(session.OpenURL(url.c_str()));
        if (!stream)
            return -2;
        DWORD length = 0;
        return static_cast<CHttpFile&>(*stream).QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length)
                   ? static_cast<int64_t>(length)
                   : 0;
    } catch (const CInternetException&) {
        return -2;
    }
}

// How the server answers a file's size query, what the query gives, the
// requests it costs and the cause LastFailure has after it.
struct AnswerCase {
    const char* what;
    Behaviour behaviour;
    int64_t size;  // of a body of kBody bytes
    std::vector<std::string> methods;
    const char* cause;
};
constexpr int64_t kBody = 70000;
const char* const kNoLength = "the answer gives no size (Content-Length)";

// The batch test gives each driver one of the cases, from the end of the
// table; the cases before them are asked alone.
const std::vector<AnswerCase> kAnswerCases = {
    {"HEAD forbidden, GET allowed (a URL signed for GET)", Behaviour().HeadStatus(403), kBody, {"HEAD", "GET"}, ""},
    {"HEAD a bad request, GET allowed", Behaviour().HeadStatus(400), kBody, {"HEAD", "GET"}, ""},
    {"with Content-Length", Behaviour(), kBody, {"HEAD"}, ""},
    {"chunked", Behaviour().Chunked(), 0, {"HEAD", "GET"}, kNoLength},
    {"not found", Behaviour().Status(404), -2, {"HEAD"}, "HTTP 404 Not Found"},
    {"HEAD refused", Behaviour().HeadStatus(405), kBody, {"HEAD", "GET"}, ""},
    {"HEAD not implemented", Behaviour().HeadStatus(501), kBody, {"HEAD", "GET"}, ""},
    {"HEAD without length", Behaviour().HeadWithoutLength(), kBody, {"HEAD", "GET"}, ""},
    {"HEAD refused, GET chunked", Behaviour().HeadStatus(405).Chunked(), 0, {"HEAD", "GET"}, kNoLength},
    {"HEAD refused, GET not found", Behaviour().HeadStatus(405).Status(404), -2, {"HEAD", "GET"}, "HTTP 404 Not Found"},
};

std::vector<std::string> MethodsOf(const testsupport::TestServer& server, const std::string& path)
{
    std::vector<std::string> methods;
    for (const testsupport::RequestRecord& r : server.Requests())
        if (r.path == path)
            methods.push_back(r.method);
    return methods;
}

class RemoteSizeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        for (const char* name : {"setupwe.pak", "qdcsam.z", "qdmsam.z", "qddata.z", "qde.z", "qddataC6.z"})
            Publish(name, RandomBytes(1000, 20), 4096);
        Publish("qddataC7.z", RandomBytes(300, 21), 4096);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(false), 0);
        driverPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/";
        docsPath = "/" + std::string(FindStringResource(IDS_DOCS_FOLDER)) + "/";
    }

    // The remote items in the order the selection asks their sizes, with
    // the path each is asked under and its result when it has no size.
    struct RemoteItem {
        uint32_t nItem;
        std::string path;
        int64_t nFailure;
    };
    std::vector<RemoteItem> RemoteItems() const
    {
        return {
            {ITEM_MANUAL_WIN, docsPath + "manual_E.pdf", -2},
            {ITEM_DRV_R13, driverPath + "gbnd13.exe", -256},
            {ITEM_DRV_R14, driverPath + "gbnd14.exe", -128},
            {ITEM_DRV_2000, driverPath + "gbnd2000.exe", -64},
            {ITEM_DRV_2004, driverPath + "gbnd2004.exe", -8192},
            {ITEM_DRV_LT9798, driverPath + "gbndlt.exe", -512},
            {ITEM_DRV_LT2000, driverPath + "gbndlt2000.exe", -1024},
            {ITEM_DRV_LT2002, driverPath + "gbndlt2002.exe", -2048},
            {ITEM_DRV_LT2004, driverPath + "gbndlt2004.exe", -4096},
        };
    }

    std::string driverPath;
    std::string docsPath;
};

}  // namespace

// Each way of answering gives what the GET always gave, with one HEAD where
// the HEAD tells the size and the GET after it where not.
TEST_F(RemoteSizeTest, AskedWithHeadAndWithGetWhereTheHeadGivesNoSize)
{
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.what);
        const std::string path = driverPath + "gbnd14.exe";
        server.AddFile(path, RandomBytes(kBody, 22), c.behaviour);
        ASSERT_EQ(SizeByGet(server.BaseUrl() + path), c.size) << "the reference";
        server.ClearRequests();

        EXPECT_EQ(engine->QueryRemoteSize((server.BaseUrl() + path).c_str()), c.size);
        EXPECT_EQ(MethodsOf(server, path), c.methods);
        EXPECT_EQ(engine->LastFailure().strCause, c.cause);

        server.ClearRequests();
        EXPECT_EQ(engine->GetItemSize(ITEM_DRV_R14), c.size > 0 ? c.size : -128);
        EXPECT_EQ(MethodsOf(server, path), c.methods);
    }
}

// The batch gives every item what the queries one after the other give,
// whatever each server file does, at the same requests, and leaves the same
// LastFailure. Catalogue items cost no request.
TEST_F(RemoteSizeTest, BatchGivesWhatOneQueryAfterAnotherGives)
{
    // The manual's server cannot be reached; each driver answers in a way
    // of its own, the last one with an error.
    testsupport::UnusedPort unused;
    engine->m_strDocsUrl = unused.BaseUrl() + "/docs";
    const std::vector<RemoteItem> remote = RemoteItems();
    ASSERT_GE(kAnswerCases.size(), remote.size() - 1);
    const size_t nFirst = kAnswerCases.size() - (remote.size() - 1);  // the case of the first driver
    ASSERT_EQ(SizeByGet(engine->m_strDocsUrl + "/manual_E.pdf"), -2);

    // The selection's order, with the catalogue's items and an unknown one
    // among them; each remote size as the GET gives it.
    std::vector<uint32_t> items = {remote[0].nItem, ITEM_PRODUCT_WIN};
    std::vector<int64_t> want = {-2, 6 * 1000};
    for (size_t i = 1; i < remote.size(); ++i) {
        server.AddFile(remote[i].path, RandomBytes(kBody + i, 23), kAnswerCases[nFirst + i - 1].behaviour);
        const int64_t n = SizeByGet(server.BaseUrl() + remote[i].path);
        items.push_back(remote[i].nItem);
        want.push_back(n > 0 ? n : remote[i].nFailure);
        if (i == 4) {
            items.push_back(ITEM_ACAD2004_DATA);
            want.push_back(300);
            items.push_back(0x8000);
            want.push_back(-0x8000);
        }
    }

    server.ClearRequests();
    const std::vector<int64_t> batch = engine->GetItemSizes(items);
    const EngineFailure batchFailure = engine->LastFailure();
    EXPECT_EQ(batch, want);
    for (size_t i = 1; i < remote.size(); ++i)
        EXPECT_EQ(MethodsOf(server, remote[i].path), kAnswerCases[nFirst + i - 1].methods) << remote[i].path;
    EXPECT_EQ(batchFailure.strUrl, server.BaseUrl() + remote.back().path);
    EXPECT_EQ(batchFailure.strCause, kAnswerCases.back().cause);

    std::vector<int64_t> oneByOne;
    for (uint32_t nItem : items)
        oneByOne.push_back(engine->GetItemSize(nItem));
    EXPECT_EQ(oneByOne, batch);
    EXPECT_EQ(engine->LastFailure().strUrl, batchFailure.strUrl);
    EXPECT_EQ(engine->LastFailure().strCause, batchFailure.strCause);

    // The unreachable manual alone: its own cause.
    EXPECT_EQ(engine->GetItemSizes({ITEM_MANUAL_WIN}), std::vector<int64_t>{-2});
    EXPECT_EQ(engine->LastFailure().strCause.substr(0, 18), "connection refused") << engine->LastFailure().strCause;

    // Catalogue items alone ask nothing and leave LastFailure as it was.
    server.ClearRequests();
    EXPECT_EQ(engine->GetItemSizes({ITEM_PRODUCT_WIN, ITEM_ACAD2004_DATA}), (std::vector<int64_t>{6000, 300}));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(engine->LastFailure().strCause.substr(0, 18), "connection refused");

    // A last query that fails before it is sent, while one before it is
    // still to be answered, is still the one LastFailure tells of.
    engine->m_strDocsUrl = "gopher://127.0.0.1/docs";
    EXPECT_EQ(engine->GetItemSizes({ITEM_DRV_LT2004, ITEM_MANUAL_WIN}), (std::vector<int64_t>{-4096, -2}));
    EXPECT_EQ(engine->LastFailure().strUrl, "gopher://127.0.0.1/docs/manual_E.pdf");
}

// The nine remote sizes of the selection travel three at a time: the first
// three requests reach the server before any is answered, none follows
// before an answer, and the three connections carry all nine.
TEST_F(RemoteSizeTest, NineRemoteSizesTravelThreeAtATimeOnThreeConnections)
{
    const std::vector<RemoteItem> remote = RemoteItems();
    std::vector<uint32_t> items;
    std::vector<int64_t> want;
    for (size_t i = 0; i < remote.size(); ++i) {
        server.AddFile(remote[i].path, RandomBytes(kBody + i, 24));
        items.push_back(remote[i].nItem);
        want.push_back(kBody + static_cast<int64_t>(i));
    }
    // Each answer takes a while to begin, so that requests in flight together
    // are seen together.
    constexpr auto kAnswerDelay = std::chrono::milliseconds(250);
    server.SetRequestHook([&](const testsupport::RequestRecord&) { std::this_thread::sleep_for(kAnswerDelay); });
    server.ClearRequests();
    const int nConnectionsBefore = server.ConnectionCount();

    EXPECT_EQ(engine->GetItemSizes(items), want);
    server.SetRequestHook(nullptr);

    EXPECT_LE(server.ConnectionCount() - nConnectionsBefore, 3);
    std::vector<testsupport::RequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), remote.size());
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.when < b.when; });
    std::set<int> ports;
    for (const testsupport::RequestRecord& r : requests) {
        EXPECT_EQ(r.method, "HEAD") << r.path;
        ports.insert(r.remotePort);
    }
    EXPECT_LE(ports.size(), 3u);
    EXPECT_LT(requests[2].when - requests[0].when, kAnswerDelay) << "the first three did not travel together";
    for (size_t k = 0; k + 3 < requests.size(); ++k)
        EXPECT_GE(requests[k + 3].when - requests[k].when, kAnswerDelay) << "a fourth request in flight";
    // In the items' order, three by three.
    for (size_t k = 0; k < requests.size(); k += 3) {
        std::set<std::string> seen, asked;
        for (size_t j = k; j < k + 3; ++j) {
            seen.insert(requests[j].path);
            asked.insert(remote[j].path);
        }
        EXPECT_EQ(seen, asked) << "round trip " << k / 3 + 1;
    }
}
