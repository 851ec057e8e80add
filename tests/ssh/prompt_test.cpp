/*
 * Checks how questions to the user are labelled, asked, answered and given up while a connection
 * is being made, and which algorithms the client offers. A question goes through a ClientHandler
 * to a callback, which gets its id; the tests answer by that id, either inside the callback or
 * later from a timer, and read the outcome as a value or as the message shown to the user. The
 * guard tests add a time budget and a cancel token around such a step. No server is involved: the
 * coroutines run on a local event loop.
 */
#include "ssh/connection_internal.h"
#include "ssh/prompting.h"

#include "test_runtime.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::ssh {
namespace {

using namespace std::chrono_literals;

Prompts password_question()
{
    return Prompts{"SSH 登录", "请输入登录密码", {PromptField{"密码", false}}};
}

// A question with text gets the label in front of its message, a host key question carries it in a
// field of its own, and without a hop the message stays as it was.
TEST(HopLabel, AppliedToEachQuestionShape)
{
    auto p = with_hop_label(password_question(), std::string("jump"));
    EXPECT_EQ(std::get<Prompts>(p).message, "跳板主机「jump」：请输入登录密码");
    // A message of blanks counts as empty, so the label stands alone without the colon that would
    // otherwise lead into the text.
    auto blank = with_hop_label(Prompts{"t", " \t", {}}, std::string("jump"));
    EXPECT_EQ(std::get<Prompts>(blank).message, "跳板主机「jump」");
    auto key = with_hop_label(UnknownHostKey{"h", "ssh-ed25519", "SHA256:x", std::nullopt, 22}, std::string("j"));
    EXPECT_EQ(std::get<UnknownHostKey>(key).hop_label, "j");
    EXPECT_EQ(std::get<Prompts>(with_hop_label(password_question(), std::nullopt)).message, "请输入登录密码");
}

// The counter belongs to no handler, so questions from different handlers get different ids. The
// exact step of 1 holds as long as nothing else takes an id between the two calls.
TEST(PromptIds, ConsecutiveAcrossHandlers)
{
    const auto a = next_prompt_id();
    const auto b = next_prompt_id();
    EXPECT_EQ(b, a + 1);
}

// `delivered` is what the callback returns: false says that the question reached nobody, and the
// wait must then end at once instead of staying open for an answer.
struct AnswerCase {
    const char* name;
    std::function<void(ClientHandler&, std::uint64_t, CancelToken&)> react;  // runs inside the prompt callback
    bool delivered;
    const char* want_error;  // nullptr: the secret "s3cret" arrives
};

const AnswerCase kAnswerCases[] = {
    {"answered", [](ClientHandler& h, std::uint64_t id, CancelToken&) {
         // The answer is given before the callback has returned, so the question must already be
         // registered under its id when the callback runs.
         std::vector<SecretString> texts;
         texts.emplace_back("s3cret");
         h.answer(id, Responses{std::move(texts)});
     }, true, nullptr},
    {"view_closed", [](ClientHandler&, std::uint64_t, CancelToken&) {}, false, "连接视图已关闭"},
    {"dismissed", [](ClientHandler& h, std::uint64_t id, CancelToken&) { h.answer(id, Cancelled{}); }, true, "认证已取消"},
    {"two_responses", [](ClientHandler& h, std::uint64_t id, CancelToken&) {
         // One field was asked for, so two texts don't fit the question and are refused as a
         // whole; the first is not picked out.
         std::vector<SecretString> texts;
         texts.emplace_back("a");
         texts.emplace_back("b");
         h.answer(id, Responses{std::move(texts)});
     }, true, "认证回复无效"},
    {"host_key_answer", [](ClientHandler& h, std::uint64_t id, CancelToken&) { h.answer(id, AcceptHostKey{}); }, true,
     "认证回复无效"},
    {"questions_dropped", [](ClientHandler& h, std::uint64_t, CancelToken&) { h.drop_questions(); }, true,
     "认证请求已取消"},
    {"cancelled", [](ClientHandler&, std::uint64_t, CancelToken& cancel) { cancel.cancel(); }, true, "连接已取消"},
    {"answer_to_wrong_id_then_cancel", [](ClientHandler& h, std::uint64_t id, CancelToken& cancel) {
         // An answer with an unknown id must leave the question open. Had it been accepted, the
         // outcome would be the message for a dismissed question and not the one for a cancelled
         // connection.
         h.answer(id + 1000, Cancelled{});
         cancel.cancel();
     }, true, "连接已取消"},
};

class AskSecret : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AskSecret, Outcome)
{
    CancelToken cancel_rx;
    std::shared_ptr<ClientHandler> handler;
    // Filled in after create() returns. The callback captures it by reference and first runs when
    // ask_secret() puts the question, by which time it is set.
    ClientHandler* raw = nullptr;
    const AnswerCase& c = GetParam();
    handler = ClientHandler::create(
        [&](const PromptRequest& request) {
            EXPECT_EQ(std::get<Prompts>(request.question).message, "跳板主机「j」：请输入登录密码");
            c.react(*raw, request.id, cancel_rx);
            return c.delivered;
        },
        cancel_rx);
    raw = handler.get();
    auto r = testing::run_coroutine(ask_secret("SSH 登录", "请输入登录密码", "密码", AuthFailureKind::Password, false,
                                               PromptContext{handler, std::string("j")}));
    // However the question ended, none may stay registered and the waiting flag must be back to
    // false.
    EXPECT_EQ(handler->pending_count(), 0u);
    EXPECT_FALSE(handler->waiting_for_user().get().value);
    if (!c.want_error) {
        ASSERT_TRUE(r) << r.error().chain_text();
        EXPECT_EQ(r->reveal(), "s3cret");
        return;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().user_message(), c.want_error);
}

INSTANTIATE_TEST_SUITE_P(All, AskSecret, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AskUser, SwitchedOffGivesAuthFailure)
{
    CancelToken rx;
    bool asked = false;
    // The assignment both records the call and returns true, so if the callback did run, the check
    // of `asked` below would show it.
    auto handler = ClientHandler::create([&](const PromptRequest&) { return asked = true; }, rx);
    handler->set_allow_prompts(false);
    auto r = testing::run_coroutine(
        ask_secret("私钥口令", "m", "口令", AuthFailureKind::Passphrase, true, PromptContext{handler, std::nullopt}));
    ASSERT_FALSE(r);
    EXPECT_FALSE(asked);
    // With questions switched off, the result is the failure named by the kind passed in, here the
    // passphrase, and not a cancellation.
    EXPECT_EQ(r.error().user_message(), "私钥口令错误");
}

// Takes `d` and then succeeds. The tests look at success or failure, not at the 7.
asio::awaitable<ConnectResult<int>> slow_step(std::chrono::milliseconds d)
{
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return 7;
}

// A question that stays open longer than the whole budget does not use it up.
asio::awaitable<ConnectResult<int>> step_with_question(std::shared_ptr<ClientHandler> handler)
{
    ConnectionPromptQuestion question = UnknownHostKey{"h", "ssh-ed25519", "SHA256:x", std::nullopt, 22};
    auto answer = co_await request_answer(handler, std::move(question));
    if (!answer)
        co_return fail_connect(std::move(answer).error());
    co_return co_await slow_step(100ms);
}

TEST(Guard, BudgetStopsWhileQuestionOpenAndRunsOutOtherwise)
{
    asio::io_context io;
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    asio::steady_timer answer_later(io);
    handler = ClientHandler::create(
        [&](const PromptRequest& request) {
            answer_later.expires_after(600ms);
            // The id is copied because `request` is a reference that need not outlive the
            // callback, while the timer fires 600 ms later. The timer shares `io` with the guarded
            // step, so the answer arrives while that step is suspended.
            answer_later.async_wait([&, id = request.id](std::error_code) { handler->answer(id, AcceptHostKey{}); });
            return true;
        },
        rx);
    // The step takes about 700 ms against a budget of 300: 600 with the question open, which don't
    // count, and 100 of work, which do.
    auto ok = testing::run_coroutine(io, guard_step<int>(handler, std::chrono::milliseconds(300), step_with_question(handler)));
    EXPECT_TRUE(ok) << ok.error().chain_text();
    // No question is open here, so the 50 ms run out long before the step's 2000.
    auto late = testing::run_coroutine(io, guard_step<int>(handler, std::chrono::milliseconds(50), slow_step(2000ms)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().user_message(), "连接超时");
    rx.cancel();
    // The token is cancelled before the step starts and there is no budget, so cancellation alone
    // must end it.
    auto cancelled = testing::run_coroutine(io, guard_step<int>(handler, std::nullopt, slow_step(2000ms)));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().user_message(), "连接已取消");
}

}  // namespace
}  // namespace quorvex::ssh

namespace quorvex::ssh {
namespace {

// In SSH the client's order decides: the first of its names that the server also knows is chosen.
// A changed order is therefore a changed preference, which is why whole strings are compared.
TEST(ClientConfiguration, OffersTheListsInOrderLessWhatLibsshCannotDo)
{
    const AlgorithmLists& lists = client_algorithms();
    EXPECT_EQ(lists.kex, "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
                         "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256,"
                         "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521");
    EXPECT_EQ(lists.hostkeys, "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
                              "rsa-sha2-256,ssh-rsa");
    EXPECT_EQ(lists.ciphers, "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
                            "aes128-gcm@openssh.com");
    EXPECT_EQ(lists.macs, "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
                         "hmac-sha1-etm@openssh.com,hmac-sha1");
    // With "none" first, compression is used only with a server that does not offer "none".
    EXPECT_EQ(lists.compression, "none,zlib,zlib@openssh.com");
    // ElementsAre checks the order too. None of these three names may appear in the key exchange
    // list above.
    EXPECT_THAT(dropped_algorithms(), ::testing::ElementsAre("mlkem768x25519-sha256", "diffie-hellman-group17-sha512",
                                                             "diffie-hellman-group15-sha512"));
}

}  // namespace
}  // namespace quorvex::ssh
