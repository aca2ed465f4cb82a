// Shared set-up of the engine suites: a loopback server holding the product
// folder, catalogues made with the program's own writer, a private local
// folder and an observer that records what the engine tells.
#pragma once

#include "publish/CatalogueWriter.h"
#include "engine/DownloadEngine.h"
#include "platform/system/System.h"
#include "res/Resources.h"

#include "TestFiles.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ostream>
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

// Notes everything the engine tells, as the program's windows would show
// it: the current file and folder, every progress report, the user's abort
// and each failed transfer. onReport runs on the thread that reports.
class RecordingObserver : public CEngineObserver {
public:
    struct Report {
        int nBytes;
        double dPercent;
    };
    struct Failure {
        int nResult;
        std::string strFile;
        bool operator==(const Failure&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Failure& f)
        {
            return out << "{" << f.nResult << ", " << f.strFile << "}";
        }
    };

    // The construction's notices, in order ("started", "ended").
    void ConnectingStarted() override { AddNotice("started"); }
    void ConnectingEnded() override { AddNotice("ended"); }
    void FileStarted(const char* pszFileName, const char* pszFolder) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strFile = pszFileName;
        m_strFolder = pszFolder;
    }
    int ReportProgress(int nBytes, double dPercent) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({nBytes, dPercent});
        }
        if (onReport)
            onReport(*this);
        return m_bCancel ? -1 : 0;
    }
    bool IsCancelled() const override { return m_bCancel != 0; }
    void ClearCancel() override { m_bCancel = 0; }
    void TransferFailed(int nResult, const char* pszFileName, const EngineFailure& failure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back({nResult, pszFileName});
        m_failureCauses.push_back(failure);
    }
    // A retry announced, and when.
    struct Retry {
        std::string strUrl;
        std::string strCause;
        int nRetry;
        int nRetries;
        double dSeconds;
        std::chrono::steady_clock::time_point when;
    };
    void RetryScheduled(const char* pszUrl, const char* pszCause, int nRetry, int nRetries, double dSeconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retries.push_back({pszUrl, pszCause, nRetry, nRetries, dSeconds, std::chrono::steady_clock::now()});
        }
        if (onRetry)
            onRetry(*this);
    }
    void UnpackText(const char* pszText) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strUnpackText += pszText;
    }

    // The user answers Yes to the question whether to abort.
    void ConfirmAbort() { m_bCancel = 1; }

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
    std::vector<Failure> Failures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    // What each failed transfer gave as its cause, in the order of Failures.
    std::vector<EngineFailure> FailureCauses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failureCauses;
    }
    std::vector<Retry> Retries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_retries;
    }
    // The file and folder of the last transfer begun; SetCurrentFile puts
    // a marker there to see whether a transfer begins.
    std::string CurrentFile()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strFile;
    }
    std::string Destination()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strFolder;
    }
    void SetCurrentFile(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strFile = s;
    }
    std::string UnpackTextSeen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strUnpackText;
    }
    std::vector<std::string> ConnectingNotices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }

    std::atomic<int> m_bCancel{0};
    std::function<void(RecordingObserver&)> onReport;
    std::function<void(RecordingObserver&)> onRetry;  // runs on the thread that announces the retry

private:
    std::mutex m_mutex;
    std::vector<Report> m_reports;
    std::vector<Failure> m_failures;
    std::vector<EngineFailure> m_failureCauses;
    std::vector<Retry> m_retries;
    std::string m_strFile;
    std::string m_strFolder;
    std::string m_strUnpackText;
    std::vector<std::string> m_notices;

    void AddNotice(const char* pszNotice)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(pszNotice);
    }
};

using testfiles::Exists;
using testfiles::RandomBytes;
// The data with the byte at at changed. (Not inlined: GCC 12 then warns of a
// write into a region of size 0 that no call makes.)
[[gnu::noinline]] inline std::string Damaged(std::string data, size_t at)
{
    data.at(at) = static_cast<char>(data.at(at) ^ 0x5A);
    return data;
}

using testfiles::ReadFile;
using testfiles::WriteFile;

// The engine's retries as the program has them, waiting milliseconds
// instead of seconds.
inline EngineSettings ShortRetries()
{
    EngineSettings s;
    s.dwRetryDelayMs = 10;
    return s;
}

inline uint32_t Crc(const std::string& s)
{
    return Crc32Update(s.size(), s.data(), 0);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testfiles::MakeTempDir("dorevid-engine-");
        ASSERT_FALSE(dir.empty());
        dir += "/";
        productPath = std::string("/") + FindStringResource(IDS_PRODUCT_FOLDER) + "/";
        serverUrl = server.BaseUrl();
    }

    void TearDown() override
    {
        engine.reset();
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

    // Creates the engine against serverUrl, telling the recording
    // observer (with withObserver; else nobody); returns the construction's
    // result.
    int OpenEngine(bool withObserver = true)
    {
        int nResult = 12345;
        view = nullptr;
        engine = std::make_unique<CDownloadEngine>(&nResult, &view, serverUrl.c_str(),
                                                   withObserver ? &observer : nullptr, settings);
        return nResult;
    }

    // Publishes, serves the catalogue and opens the engine in one go.
    void OpenWith(const std::string& name, const std::string& data, uint64_t partSize)
    {
        Publish(name, data, partSize);
        ServeCatalogue();
        ASSERT_EQ(OpenEngine(), 0);
    }

    // The transfers the engine reported as failed, as (result, file).
    std::vector<RecordingObserver::Failure> TransferErrors() { return observer.Failures(); }

    // Requests for files of the product folder other than the catalogue.
    std::vector<std::string> PartRequests()
    {
        std::vector<std::string> out;
        for (const testsupport::RequestRecord& r : server.Requests())
            if (r.path != productPath + "netsetup.lib")
                out.push_back(r.path.substr(r.path.rfind('/') + 1));
        return out;
    }

    // Runs fn on a thread of its own, as the program's worker does;
    // whileWaiting runs on this thread every 10 ms until it ends.
    int RunOnWorker(std::function<int()> fn, std::function<void()> whileWaiting = nullptr)
    {
        std::atomic<bool> done{false};
        int nResult = 0;
        std::thread worker([&] {
            nResult = fn();
            done = true;
        });
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (whileWaiting && !done)
                whileWaiting();
        }
        worker.join();
        return nResult;
    }

    testsupport::TestServer server;
    std::string serverUrl;    // the engine's base URL: the loopback server's unless a case changes it
    std::string dir;          // local folder, ending with '/'
    std::string productPath;  // URL path of the product folder, ending with '/'
    std::vector<CatalogueEntry> entries;
    std::unique_ptr<CDownloadEngine> engine;
    // What OpenEngine gives the engine: its retries, with waits short
    // enough for a test.
    EngineSettings settings = ShortRetries();
    const CatalogueView* view = nullptr;
    RecordingObserver observer;
};

} // namespace enginetest
