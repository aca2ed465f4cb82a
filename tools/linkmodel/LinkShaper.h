// The link model (LinkModel.h) applied to a cpp-httplib server. The server
// runs each accepted connection as one task of its task queue on one worker
// thread: the shaper's task queue holds a task at its gate while the
// connection cap is reached, and gives each connection its own pace, which
// the server's content providers consult before every piece of body.
//
//     linkmodel::LinkShaper link;
//     server.new_task_queue = [&link] { return link.WrapTaskQueue(new httplib::ThreadPool(64)); };
//     ... in a handler:          link.WaitLatency();
//     ... in a content provider: size_t n = link.Pace(wanted);  // then send n bytes
//     ... to stop:               link.Stop(); server.stop();
#pragma once

#include "tools/linkmodel/LinkModel.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace linkmodel {

class LinkShaper {
public:
    LinkShaper() = default;
    LinkShaper(const LinkShaper&) = delete;
    LinkShaper& operator=(const LinkShaper&) = delete;

    // Takes effect at once: a new rate for the next piece of every
    // connection, a new cap for the connections waiting at the gate, a new
    // latency for the next request.
    void SetModel(const LinkModel& model);
    LinkModel Model() const;

    // A task queue for httplib::Server::new_task_queue that runs every
    // connection on pInner (which it takes over) once the gate lets it in.
    // A connection waiting at the gate holds one of pInner's workers. The
    // shaper must outlive the server's listening.
    httplib::TaskQueue* WrapTaskQueue(httplib::TaskQueue* pInner);

    // Waits the model's latency; false when the server stops meanwhile.
    bool WaitLatency();
    // How many of the next nWanted body bytes the connection served on this
    // thread may send now, once it has waited until the rate lets them
    // through: at most 1/16 s of the rate, so that the pace is smooth.
    // nWanted without a rate or outside a connection's task; 0 once the
    // server stops.
    size_t Pace(size_t nWanted);

    // Waits d, or less when the server stops meanwhile; false then.
    bool Wait(std::chrono::steady_clock::duration d);
    // Ends every wait, now and later, and opens the gate: the server stops.
    void Stop();

private:
    class GatedTaskQueue;
    // Runs one connection's task: waits at the gate, serves it with a pace
    // of its own, and lets the next one in.
    void ServeConnection(const std::function<void()>& task);
    bool WaitUntil(std::chrono::steady_clock::time_point t);

    mutable std::mutex m_mutex;
    LinkModel m_model;
    int m_nServing = 0;          // connections past the gate
    bool m_bStopping = false;
    std::condition_variable m_stopCv;  // woken by Stop only
    std::condition_variable m_gateCv;  // woken when there may be room
};

}  // namespace linkmodel
