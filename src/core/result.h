#pragma once

// Errors as values. A failure carries a small closed kind that callers may
// branch on, the sentence the user sees (formed where the failure happened),
// and a log-only detail (errno text, sqlite3_errmsg, ssh_get_error...).

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvex {

enum class ErrorKind {
    InvalidInput,   // the user or a caller gave something unusable
    NotFound,       // a record, file or entry that should be there is not
    AlreadyExists,  // the target name is taken
    Io,             // the disk or a local file
    Database,       // SQLite
    Vault,          // the secret store
    Network,        // sockets, name resolution, proxies
    Protocol,       // a peer sent something we cannot use
    Auth,           // authentication was refused
    HostKey,        // host-key verification
    Cancelled,      // the user or the program cancelled
    TimedOut,       // a time budget ran out
    Unavailable,    // a service is missing (no keyring, no agent...)
    Unsupported,    // the platform or peer cannot do it
    Internal,       // a failure of our own code or a library that input cannot cause
};

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;  // user-facing, shown verbatim
    std::string detail;   // for logs only; never contains a secret

    bool operator==(const Error&) const = default;
};

template <typename T> class Result;

namespace detail {
template <typename U> inline constexpr bool is_expected_like = false;
template <typename V, typename G> inline constexpr bool is_expected_like<std::expected<V, G>> = true;
template <typename V> inline constexpr bool is_expected_like<Result<V>> = true;
template <typename G> inline constexpr bool is_expected_like<std::unexpected<G>> = true;
}  // namespace detail

// std::expected that the compiler will not let a caller drop: a failure
// nobody looks at is a fault. Where ignoring one is right, the call site
// says so with a cast to void and the reason beside it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    constexpr Result() = default;
    constexpr Result(const Base& other) : Base(other) {}
    constexpr Result(Base&& other) : Base(std::move(other)) {}

    // The base's comparisons take a Result on the right for a plain value,
    // so these match first.
    friend constexpr bool operator==(const Result& x, const Result& y)
    {
        return static_cast<const Base&>(x) == static_cast<const Base&>(y);
    }
    template <typename G> friend constexpr bool operator==(const Result& x, const std::unexpected<G>& e)
    {
        return !x.has_value() && x.error() == e.error();
    }
    template <typename U>
        requires(!std::is_void_v<T> && !detail::is_expected_like<U>)
    friend constexpr bool operator==(const Result& x, const U& value)
    {
        return x.has_value() && *x == value;
    }
};

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message, std::string detail = {})
{
    return std::unexpected<Error>(Error{kind, std::move(message), std::move(detail)});
}

[[nodiscard]] inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

// Marks an unreachable point (an invariant broken by our own code, not by input).
[[noreturn]] void unreachable(const char* why);

namespace detail {
template <typename T>
T take_value(std::expected<T, Error>&& r) { return std::move(*r); }
inline void take_value(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace quorvex

// Propagates a failure to the caller, otherwise yields the value:
//   auto text = QV_TRY(read_file(path));
//   QV_TRY(write_file(path, text));
// (GCC statement expression; the enclosing function must return a Result.)
#define QV_TRY(...)                                                         \
    ({                                                                      \
        auto qv_try_result_ = (__VA_ARGS__);                                \
        if (!qv_try_result_)                                                \
            return std::unexpected<::quorvex::Error>(std::move(qv_try_result_).error()); \
        ::quorvex::detail::take_value(std::move(qv_try_result_));           \
    })
