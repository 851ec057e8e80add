/*
 * Runs a connection test on its own thread and carries its questions and verdict to the view on
 * the main thread. The presence of m_pump marks a run: start sets it, finish clears it, and a
 * second start in between does nothing. The test thread blocks inside its asker until the view
 * answers.
 */
#include "host/connection_test_session.h"

#include "core/channel.h"
#include "core/main_thread.h"
#include "core/text.h"
#include "core/thread_name.h"

#include <variant>

namespace quorvex::host {

namespace {

// A host key put to the user; the test thread waits on `answer`.
struct HostKeyQuestion {
    ssh::UnknownHostKey key;
    Sender<bool> answer;
};

} // namespace

struct ConnectionTestSession::Message {
    std::variant<HostKeyQuestion, ssh::ConnectionTestVerdict> content;
};

ConnectionTestSession::ConnectionTestSession(std::shared_ptr<const ssh::ConnectionTester> tester,
                                             ConnectionTestView& view, QObject* parent)
    : QObject(parent), m_tester(std::move(tester)), m_view(view)
{
}

ConnectionTestSession::~ConnectionTestSession()
{
    // The pump dies with us as a child; it must not call the view meanwhile.
    if (m_pump)
        m_pump->stop();
}

Result<void> ConnectionTestSession::start(ssh::ConnectionTestRequest request)
{
    if (m_pump)
        return {};
    if (!m_tester)
        return fail(ErrorKind::Unavailable, ModelText::tr("无法启动连接测试：没有可用的连接测试器"));
    auto [messages_tx, messages_rx] = make_channel<Message>();
    // The thread holds its own share of the tester, so the tester outlives a session destroyed in
    // mid-test.
    auto body = [tester = m_tester, request = std::move(request),
                 messages = std::move(messages_tx)](std::stop_token) mutable {
        auto asker = [&messages](const ssh::UnknownHostKey& key) {
            auto [answer_tx, answer_rx] = make_channel<bool>();
            if (!messages.send({HostKeyQuestion{key, std::move(answer_tx)}}))
                return false;
            // A sender dropped without an answer ends the wait with no value, which counts as a
            // refusal.
            return answer_rx.recv().value_or(false);
        };
        ssh::ConnectionTestVerdict verdict = tester->test(std::move(request), asker);
        (void)messages.send({std::move(verdict)}); // discarded when the session is gone
    };
    Result<NamedThread> thread = start_named_thread("quorvex-connection-test", std::move(body));
    if (!thread)
        return fail(ErrorKind::Unavailable, ModelText::tr("无法启动连接测试：") + thread.error().message,
                    thread.error().detail);
    thread->detach();
    m_pump = new MainThreadPump<Message>(
        std::move(messages_rx), {}, [this](Message message) { apply(std::move(message)); }, {},
        [this] { thread_ended(); }, this);
    return {};
}

void ConnectionTestSession::apply(Message message)
{
    if (auto* verdict = std::get_if<ssh::ConnectionTestVerdict>(&message.content))
        return finish(*verdict);
    auto& question = std::get<HostKeyQuestion>(message.content);
    // std::function needs a copyable callable, so the sender sits behind a shared pointer and
    // every copy of the callback uses the same one.
    auto answer = std::make_shared<Sender<bool>>(std::move(question.answer));
    m_view.host_key_question(question.key, [answer](bool trusted) {
        (void)answer->send(trusted); // later answers go nowhere
        *answer = Sender<bool>();
    });
}

// Turns a run that ends without a verdict into a failed one, so the view still hears of its end.
void ConnectionTestSession::thread_ended()
{
    finish({false, ModelText::tr("连接测试意外中止")});
}

void ConnectionTestSession::finish(const ssh::ConnectionTestVerdict& verdict)
{
    m_pump->retire(); // within its own turn: it goes from the event loop
    // Cleared before the view is told, so the view can call start again from within that callback.
    m_pump = nullptr;
    m_view.connection_test_finished(verdict);
}

} // namespace quorvex::host
