// Shared set-up of the fault suites: a product file of 32 parts served by the
// loopback server, a private local folder, message boxes recorded, engines
// made afresh for every run (as a re-run of the program makes one), and the
// checks that tell which parts of the local file are valid.
#pragma once

#include "publish/CatalogueWriter.h"
#include "app/WindowObserver.h"
#include "engine/DownloadEngine.h"
#include "platform/http/Internet.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/StatusDlg.h"

#include "TestFiles.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace faulttest {

using testfiles::Exists;
using testfiles::ReadFile;
using testfiles::WriteFile;

// The status window with its Cancel handler reachable, so that a test can do
// what the Cancel button does (the question, then the flag).
class TestStatusDlg : public CStatusDlg {
public:
    using CStatusDlg::OnCancel;
};

// One line per scenario, the figures the campaign is judged by.
struct ScenarioTally {
    const char* pszName;
    int nTrials = 0;
    int nCompleted = 0;      // the disturbed run still ended with the file complete
    int nFailedCleanly = 0;  // it failed as it should, and the next run finished the file
    int nDataLost = 0;       // a file counted complete but was not, or a valid part was lost

    void Print() const
    {
        std::printf("fault summary: %-22s trials %3d, completed %3d, failed cleanly %3d, data lost %d\n", pszName,
                    nTrials, nCompleted, nFailedCleanly, nDataLost);
        std::fflush(stdout);
    }
};

// The engine's retries as the program has them, waiting milliseconds
// instead of seconds: a disturbance that lasts is tried again, and must
// still end with the file complete or with the transfer error.
inline EngineSettings ShortRetries()
{
    EngineSettings s;
    s.dwRetryDelayMs = 10;
    return s;
}

class FaultTest : public ::testing::Test {
protected:
    static constexpr const char* kFileName = "qddata.z";
    static constexpr int kParts = 32;
    static constexpr uint64_t kPartSize = 50000;          // not a multiple of the 8 KiB network block
    static constexpr uint64_t kLastPartSize = 23457;

    void SetUp() override
    {
        SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
        SetMessageBoxResponder([this](const MessageBoxCall& call) {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            m_boxes.push_back(call);
            return call.text.find("abort") != std::string::npos ? IDYES : IDOK;
        });
        dir = testfiles::MakeTempDir("dorevid-faults-");
        ASSERT_FALSE(dir.empty());
        dir += "/";
        localPath = dir + kFileName;
        productPath = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";

        std::mt19937 rng(0x5EED);
        source.resize((kParts - 1) * kPartSize + kLastPartSize);
        for (char& c : source)
            c = static_cast<char>(rng() & 0xFF);
        parts = SplitIntoParts(kFileName, source.data(), source.size(), kPartSize);
        ASSERT_EQ(parts.size(), static_cast<size_t>(kParts));
        std::vector<CatalogueEntry> entries;
        for (const FilePart& p : parts) {
            ServePart(p, source.substr(p.nOffset, p.nLength));
            entries.push_back(p.entry);
        }
        const std::vector<unsigned char> cat = BuildCatalogue(entries);
        server.AddFile(productPath + "netsetup.lib", std::string(cat.begin(), cat.end()));
    }

    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        SetStringOverride(IDS_SERVER_URL, nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string PartUrlPath(int nPart) const { return productPath + parts[nPart - 1].entry.szPartName; }
    void ServePart(const FilePart& p, std::string body, testsupport::Behaviour b = {})
    {
        server.AddFile(productPath + p.entry.szPartName, std::move(body), b);
    }
    void ServePartNormally(int nPart)
    {
        const FilePart& p = parts[nPart - 1];
        ServePart(p, source.substr(p.nOffset, p.nLength));
    }

    // How many parts from the first on the local file holds as the catalogue
    // describes them.
    int ValidPrefix() const
    {
        const std::vector<int> invalid = InvalidParts();
        return invalid.empty() ? kParts : invalid.front() - 1;
    }
    // The parts the local file does not hold as the catalogue describes
    // them, in ascending order: what a run has to fetch.
    std::vector<int> InvalidParts() const
    {
        const std::string local = ReadFile(localPath);
        std::vector<int> invalid;
        for (int k = 1; k <= kParts; ++k) {
            const FilePart& p = parts[k - 1];
            if (local.size() < p.nOffset + p.nLength ||
                local.compare(p.nOffset, p.nLength, source, p.nOffset, p.nLength) != 0)
                invalid.push_back(k);
        }
        return invalid;
    }
    // Whether every part that was valid before (not in invalidBefore) still is.
    bool KeepsValidParts(const std::vector<int>& invalidBefore) const
    {
        const std::vector<int> now = InvalidParts();
        return std::includes(invalidBefore.begin(), invalidBefore.end(), now.begin(), now.end());
    }
    static int PickPart(const std::vector<int>& candidates, std::mt19937& rng)
    {
        return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
    }
    bool LocalIsSource() const { return Exists(localPath) && ReadFile(localPath) == source; }

    // Leaves a local file from which a run must resume: trial % 3 picks none,
    // one cut at a random byte, or a whole one with a byte of a random part
    // changed (as a disk might damage it).
    void PrepareLocalState(int nTrial, std::mt19937& rng)
    {
        switch (nTrial % 3) {
        case 0:
            std::filesystem::remove(localPath);
            break;
        case 1: {
            std::string local = source;
            local.resize(std::uniform_int_distribution<size_t>(0, source.size() - 1)(rng));
            WriteFile(localPath, local);
            break;
        }
        default: {
            std::string local = source;
            local[std::uniform_int_distribution<size_t>(0, source.size() - 1)(rng)] ^= 0x20;
            WriteFile(localPath, local);
            break;
        }
        }
    }

    // The part numbers requested since the last ClearRequests: in the order
    // they came with one connection; with several, parts on their way
    // together may come in any order, so they are sorted.
    std::vector<int> RequestedParts() const
    {
        std::vector<int> out;
        for (const testsupport::RequestRecord& r : server.Requests())
            for (int k = 1; k <= kParts; ++k)
                if (r.path == PartUrlPath(k))
                    out.push_back(k);
        if (nConnections > 1)
            std::sort(out.begin(), out.end());
        return out;
    }
    // Exactly the parts nFirst..kParts, each once and in order.
    static std::vector<int> PartsFrom(int nFirst)
    {
        std::vector<int> v;
        for (int k = nFirst; k <= kParts; ++k)
            v.push_back(k);
        return v;
    }

    // A run of the transfer as a new start of the program makes it: a new
    // engine (which reads the catalogue) reporting to a status window.
    int RunTransfer()
    {
        int nResult = 12345;
        const CatalogueView* pView = nullptr;
        CWindowEngineObserver observer;
        EngineSettings settings = ShortRetries();
        settings.nConnections = nConnections;
        CDownloadEngine engine(&nResult, &pView, LoadString(IDS_SERVER_URL).c_str(), &observer, settings);
        if (nResult != 0)
            return 1000 + nResult;
        auto* pStatus = new CStatusDlg;
        pStatus->Create(IDD_STATUS);
        pStatus->SetRange(0, 65000);
        observer.SetStatusWindow(pStatus);
        server.ClearRequests();
        nResult = engine.TransferFile(kFileName, dir.c_str());
        pStatus->DestroyWindow();  // deletes it
        return nResult;
    }

    std::vector<MessageBoxCall> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        return m_boxes;
    }
    void ClearBoxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        m_boxes.clear();
    }
    int TransferErrorCount()
    {
        int n = 0;
        for (const MessageBoxCall& b : Boxes())
            n += b.caption == "Transfer Error";
        return n;
    }
    static std::string TransferErrorText(int nResult, const char* pszName)
    {
        return StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), nResult, pszName);
    }

    testsupport::TestServer server;
    int nConnections = 1;   // parts fetched at once, by the runs here and by the children
    std::string dir;        // local folder, ending with '/'
    std::string localPath;  // the product file in it
    std::string productPath;
    std::string source;
    std::vector<FilePart> parts;

private:
    std::mutex m_boxMutex;
    std::vector<MessageBoxCall> m_boxes;
};

}  // namespace faulttest
