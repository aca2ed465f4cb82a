// The link model on a cpp-httplib server: the gate, the latency and the pace.
//
// A connection's pace is the time its next body byte may leave. Each piece
// waits until the whole piece would have crossed the link at the rate
// (bytes sent by time t never exceed rate * t, counted from the
// connection's first byte), so a response of n bytes lasts n / rate however
// it is cut. Time a connection spends idle, or waiting for a client that
// does not read, earns it nothing: the pace never lies in the past when a
// piece is due.

#include "tools/linkmodel/LinkShaper.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace linkmodel {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces a second of the rate, at most: the largest piece lasts 1/16 s.
constexpr int64_t kPiecesPerSecond = 16;

struct ConnectionPace {
    Clock::time_point next{};  // when the next byte may leave
};

// The pace of the connection whose task runs on this thread.
thread_local ConnectionPace* t_pPace = nullptr;

}  // namespace

class LinkShaper::GatedTaskQueue : public httplib::TaskQueue {
public:
    GatedTaskQueue(LinkShaper& shaper, httplib::TaskQueue* pInner) : m_shaper(shaper), m_pInner(pInner) {}

    void enqueue(std::function<void()> fn) override
    {
        LinkShaper* pShaper = &m_shaper;
        m_pInner->enqueue([pShaper, task = std::move(fn)] { pShaper->ServeConnection(task); });
    }
    void shutdown() override { m_pInner->shutdown(); }
    void on_idle() override { m_pInner->on_idle(); }

private:
    LinkShaper& m_shaper;
    std::unique_ptr<httplib::TaskQueue> m_pInner;
};

void LinkShaper::SetModel(const LinkModel& model)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_model = model;
    }
    m_gateCv.notify_all();
}

LinkModel LinkShaper::Model() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model;
}

httplib::TaskQueue* LinkShaper::WrapTaskQueue(httplib::TaskQueue* pInner)
{
    return new GatedTaskQueue(*this, pInner);
}

void LinkShaper::ServeConnection(const std::function<void()>& task)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_gateCv.wait(lock, [this] {
            return m_bStopping || m_model.maxConnections <= 0 || m_nServing < m_model.maxConnections;
        });
        ++m_nServing;
    }
    ConnectionPace pace;
    t_pPace = &pace;
    // Leaves the gate however the task ends.
    struct Leave {
        LinkShaper& shaper;
        ~Leave()
        {
            t_pPace = nullptr;
            {
                std::lock_guard<std::mutex> lock(shaper.m_mutex);
                --shaper.m_nServing;
            }
            shaper.m_gateCv.notify_all();
        }
    } leave{*this};
    task();
}

bool LinkShaper::WaitLatency()
{
    const std::chrono::milliseconds latency = Model().latency;
    if (latency.count() <= 0)
        return true;
    return Wait(latency);
}

size_t LinkShaper::Pace(size_t nWanted)
{
    if (nWanted == 0)
        return 0;
    int64_t nRate = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping)
            return 0;
        nRate = m_model.bytesPerSecondPerConnection;
    }
    if (nRate <= 0 || t_pPace == nullptr)
        return nWanted;
    const size_t nPiece = static_cast<size_t>(
        std::min<uint64_t>(nWanted, static_cast<uint64_t>(std::max<int64_t>(1, nRate / kPiecesPerSecond))));
    ConnectionPace& pace = *t_pPace;
    pace.next = std::max(pace.next, Clock::now()) +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(nPiece) / static_cast<double>(nRate)));
    return WaitUntil(pace.next) ? nPiece : 0;
}

bool LinkShaper::Wait(Clock::duration d)
{
    return WaitUntil(Clock::now() + d);
}

bool LinkShaper::WaitUntil(Clock::time_point t)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopCv.wait_until(lock, t, [this] { return m_bStopping; });
    return !m_bStopping;
}

void LinkShaper::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_stopCv.notify_all();
    m_gateCv.notify_all();
}

}  // namespace linkmodel
