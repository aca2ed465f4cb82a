// Shared set-up of the engine suites: a loopback server holding the product
// folder, catalogues made with the program's own writer, a private local
// folder, the real status window (recording what it is told) and a recorder
// of message boxes.
#pragma once

#include "engine/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "platform/window/Window.h"
#include "ui/StatusDlg.h"

#include "TestFiles.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// The real status window, also noting every progress report. onReport runs
// on the thread that reports, before the window's own handling.
class RecordingStatusDlg : public CStatusDlg {
public:
    struct Report {
        int nBytes;
        double dPercent;
    };

    int ReportProgress(int nBytes, double dPercent) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({nBytes, dPercent});
        }
        if (onReport)
            onReport(*this);
        return CStatusDlg::ReportProgress(nBytes, dPercent);
    }

    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    int64_t ReportedBytes()
    {
        int64_t n = 0;
        for (const Report& r : Reports())
            n += r.nBytes;
        return n;
    }
    void ClearReports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }

    std::function<void(RecordingStatusDlg&)> onReport;

private:
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

inline std::string MakeData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

using testfiles::Exists;
using testfiles::ReadFile;
using testfiles::WriteFile;

inline uint32_t Crc(const std::string& s)
{
    return Crc32Update(s.size(), s.data(), 0);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStringOverride(IDS_SERVER_URL, server.BaseUrl().c_str());
        SetMessageBoxResponder([this](const MessageBoxCall& call) {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            m_boxes.push_back(call);
            return call.text.find("abort") != std::string::npos ? IDYES : IDOK;
        });
        char tmpl[] = "/tmp/dorevid-engine-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        productPath = "/" + LoadString(IDS_PRODUCT_FOLDER) + "/";
    }

    void TearDown() override
    {
        engine.reset();
        if (status)
            status->DestroyWindow();  // deletes it
        status = nullptr;
        SetMessageBoxResponder(nullptr);
        SetStringOverride(IDS_SERVER_URL, nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Splits data into parts of partSize bytes, serves each part in the
    // product folder and adds its entries to the catalogue being made.
    std::vector<FilePart> Publish(const std::string& name, const std::string& data, uint64_t partSize)
    {
        std::vector<FilePart> parts = SplitIntoParts(name, data.data(), data.size(), partSize);
        for (const FilePart& p : parts) {
            server.AddFile(productPath + p.entry.szPartName, data.substr(p.nOffset, p.nLength));
            entries.push_back(p.entry);
        }
        return parts;
    }

    void ServeCatalogue(const std::vector<unsigned char>& bytes)
    {
        server.AddFile(productPath + "netsetup.lib", std::string(bytes.begin(), bytes.end()));
    }
    void ServeCatalogue() { ServeCatalogue(BuildCatalogue(entries)); }

    // Creates the engine (and with withStatus the status window it reports
    // to); returns the construction's result.
    int OpenEngine(bool withStatus = true)
    {
        int nResult = 12345;
        view = nullptr;
        engine = std::make_unique<CDownloadEngine>(&nResult, &view);
        if (withStatus && status == nullptr) {
            status = new RecordingStatusDlg;
            status->Create(IDD_STATUS);
            status->SetRange(0, 65000);
        }
        engine->m_pStatus = status;
        return nResult;
    }

    // Publishes, serves the catalogue and opens the engine in one go.
    void OpenWith(const std::string& name, const std::string& data, uint64_t partSize)
    {
        Publish(name, data, partSize);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
    }

    std::vector<MessageBoxCall> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        return m_boxes;
    }
    std::vector<MessageBoxCall> TransferErrors()
    {
        std::vector<MessageBoxCall> out;
        for (const MessageBoxCall& b : Boxes())
            if (b.caption == "Transfer Error")
                out.push_back(b);
        return out;
    }
    static std::string TransferErrorText(int nResult, const char* pszName)
    {
        return StrFormat(LoadString(IDS_TRANSFER_ERROR).c_str(), nResult, pszName);
    }

    // Requests for files of the product folder other than the catalogue.
    std::vector<std::string> PartRequests()
    {
        std::vector<std::string> out;
        for (const testsupport::RequestRecord& r : server.Requests())
            if (r.path != productPath + "netsetup.lib")
                out.push_back(r.path.substr(r.path.rfind('/') + 1));
        return out;
    }

    // Runs fn on a thread of its own, as the program's worker does, while
    // this (window) thread keeps serving the calls it makes into windows;
    // whileWaiting runs between slices.
    int RunOnWorker(std::function<int()> fn, std::function<void()> whileWaiting = nullptr)
    {
        std::atomic<bool> done{false};
        int nResult = 0;
        std::thread worker([&] {
            nResult = fn();
            done = true;
        });
        while (!done) {
            PumpWindowEvents(10);
            if (whileWaiting && !done)
                whileWaiting();
        }
        worker.join();
        PumpWindowEvents(0);
        return nResult;
    }

    testsupport::TestServer server;
    std::string dir;          // local folder, ending with '/'
    std::string productPath;  // URL path of the product folder, ending with '/'
    std::vector<CatalogueEntry> entries;
    std::unique_ptr<CDownloadEngine> engine;
    const CatalogueView* view = nullptr;
    RecordingStatusDlg* status = nullptr;

private:
    std::mutex m_boxMutex;
    std::vector<MessageBoxCall> m_boxes;
};

} // namespace enginetest
