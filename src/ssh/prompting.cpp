/*
 * Puts a question to the user from a coroutine and suspends it until an answer, a cancellation or
 * the loss of the answer slot ends the wait. ask_secret builds a question with one field and
 * unpacks the reply, ask_user checks that prompting is allowed and adds the hop label, and
 * request_answer registers, delivers and waits. The handler keeps the sending end of a one-shot
 * channel under the question's id, while the coroutine waits on the other end.
 */
#include "ssh/prompting.h"

#include "core/text.h"
#include "core/runtime.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvex::ssh {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<ConnectResult<PromptAnswer>> request_answer(std::shared_ptr<ClientHandler> handler,
                                                            ConnectionPromptQuestion question)
{
    const std::uint64_t id = next_prompt_id();
    auto [slot, answered] = make_oneshot<PromptAnswer>();
    // Registered before the prompt is delivered, so that even an immediate answer finds its slot.
    handler->register_question(id, std::move(slot));
    handler->waiting_for_user().set(true);
    // The destructor runs on each way out, including destruction of a suspended coroutine, so
    // neither the id nor the waiting flag outlives the question.
    struct Cleanup {
        ClientHandler& h;
        std::uint64_t id;
        ~Cleanup()
        {
            h.forget_question(id);
            h.waiting_for_user().set(false);
        }
    } cleanup{*handler, id};

    PromptRequest request;
    request.question = std::move(question);
    request.id = id;
    const bool delivered = handler->prompt(request);
    if (!delivered)
        co_return fail_connect(ConnectError::message(ModelText::tr("连接视图已关闭")));

    const CancelToken cancel = handler->cancel();
    if (cancel.is_cancelled())
        co_return fail_connect(ConnectError::cancelled());
    // The first operand to finish wins and the other is cancelled; the index follows operand
    // order, so 0 means cancelled.
    auto which = co_await (async_wait_cancelled(cancel) || async_recv(answered));
    if (which.index() == 0)
        co_return fail_connect(ConnectError::cancelled());
    std::optional<PromptAnswer>& answer = std::get<1>(which);
    // An empty result means the slot went away without an answer.
    if (!answer)
        co_return fail_connect(ConnectError::message(ModelText::tr("认证请求已取消")));
    co_return std::move(*answer);
}

asio::awaitable<ConnectResult<PromptAnswer>> ask_user(Prompts question, const PromptContext& context)
{
    if (!context.handler->allow_prompts())
        co_return fail_connect(ConnectError::auth(AuthFailure::unanswered(question)));
    ConnectionPromptQuestion q = with_hop_label(std::move(question), context.hop_label);
    co_return co_await request_answer(context.handler, std::move(q));
}

asio::awaitable<ConnectResult<SecretString>> ask_secret(std::string title, std::string message, std::string label,
                                                        AuthFailureKind kind, bool rejected, const PromptContext& context)
{
    Prompts q{std::move(title), std::move(message), {PromptField{std::move(label), false}}, SecretAsked{kind, rejected}};
    auto answer = co_await ask_user(std::move(q), context);
    if (!answer)
        co_return fail_connect(std::move(answer).error());
    if (std::holds_alternative<Cancelled>(*answer))
        co_return fail_connect(ConnectError::message(ModelText::tr("认证已取消")));
    // The question had one field, so a reply with any other number of texts is refused.
    auto* responses = std::get_if<Responses>(&*answer);
    if (!responses || responses->texts.size() != 1)
        co_return fail_connect(ConnectError::message(ModelText::tr("认证回复无效")));
    co_return std::move(responses->texts.front());
}

}  // namespace quorvex::ssh
