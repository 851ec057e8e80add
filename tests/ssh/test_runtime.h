#pragma once

// Runs a coroutine to completion on a fresh io_context in the calling thread.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace quorvex::ssh::testing {

template <typename T>
T run_coroutine(asio::io_context& io, asio::awaitable<T> coro)
{
    // Runs until the coroutine is done; tasks it leaves behind (a session's
    // driver) stay queued on `io` for the caller.
    auto future = asio::co_spawn(io, std::move(coro), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (io.stopped())
            io.restart();
        io.run_one();
    }
    return future.get();
}

template <typename T>
T run_coroutine(asio::awaitable<T> coro)
{
    asio::io_context io;
    return run_coroutine(io, std::move(coro));
}

}  // namespace quorvex::ssh::testing
