#pragma once

// ConnectionTestSession: the model side of the host dialog's connection
// test. It runs one test at a time on a thread "quorvex-connection-test"
// and meets it only through one channel, drained on the main thread by a
// MainThreadPump that wakes on the channel's notification: a host key the
// test does not know comes back as a question for the view, whose answer
// goes back to the waiting thread, and the test's verdict ends the run.
// Nobody joins the thread: it ends when the tester returns (bounded by its
// 20 s connect timer) or when a pending question is refused; once the
// session is gone, the thread's messages go nowhere and its questions are
// refused. Main thread only, except the test.

#include "core/result.h"
#include "ssh/tester.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quorvex {
class PumpBase;
}

namespace quorvex::host {

// What the session shows, called while it applies the test's messages.
class ConnectionTestView
{
public:
    virtual ~ConnectionTestView() = default;

    // The test waits for the user's word on `key`: `answer` takes it (true
    // trusts the key). Only the first answer counts; an answer never given
    // refuses the key once every copy of `answer` is gone.
    virtual void host_key_question(const ssh::UnknownHostKey& key, std::function<void(bool)> answer) = 0;
    // The run is over; the session can start another.
    virtual void connection_test_finished(const ssh::ConnectionTestVerdict& verdict) = 0;
};

class ConnectionTestSession : public QObject
{
public:
    // `view` outlives the session; a null tester refuses every start.
    ConnectionTestSession(std::shared_ptr<const ssh::ConnectionTester> tester, ConnectionTestView& view,
                          QObject* parent = nullptr);
    ~ConnectionTestSession() override;

    // Starts one test of `request`; the error carries the text to show when
    // no test could start. Starts nothing (and succeeds) while one runs.
    Result<void> start(ssh::ConnectionTestRequest request);
    bool running() const { return m_pump != nullptr; }

private:
    struct Message;

    void apply(Message message);
    void thread_ended();
    void finish(const ssh::ConnectionTestVerdict& verdict);

    std::shared_ptr<const ssh::ConnectionTester> m_tester;
    ConnectionTestView& m_view;
    PumpBase* m_pump = nullptr; // a child while a test runs
};

} // namespace quorvex::host
