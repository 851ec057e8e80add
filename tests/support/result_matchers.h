/*
 * Matches a result by whether it holds a value first, and only then looks at the value or the
 * error. When a result failed unexpectedly or with another kind, the error goes to the match
 * listener through the stream operator defined here.
 */
#pragma once

// gtest matchers for Result<T>: a failing test prints the error text.
//   EXPECT_THAT(r, Succeeded());
//   EXPECT_THAT(r, HasValue(42));
//   EXPECT_THAT(r, FailsWith(ErrorKind::NotFound, HasSubstr("已被删除")));

#include "core/result.h"

#include <gmock/gmock.h>

#include <ostream>

namespace quorvex {

inline std::ostream& operator<<(std::ostream& os, const Error& e)
{
    return os << "Error{kind=" << static_cast<int>(e.kind) << ", message=\"" << e.message << "\", detail=\"" << e.detail
              << "\"}";
}

MATCHER(Succeeded, "succeeds")
{
    if (arg.has_value())
        return true;
    *result_listener << "failed with " << testing::PrintToString(arg.error());
    return false;
}

MATCHER_P(HasValue, matcher, "succeeds with a value that " + testing::DescribeMatcher<decltype(matcher)>(matcher))
{
    if (!arg.has_value()) {
        *result_listener << "failed with " << testing::PrintToString(arg.error());
        return false;
    }
    // The inner matcher gets the same listener, so its own explanation of a mismatch reaches the
    // test output.
    return testing::ExplainMatchResult(matcher, *arg, result_listener);
}

MATCHER_P2(FailsWith, kind, message_matcher,
           "fails with kind " + testing::PrintToString(static_cast<int>(kind)) + " and a message that " +
               testing::DescribeMatcher<std::string>(message_matcher))
{
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    // The kind is compared before the message, so a wrong kind prints the whole error and the
    // message matcher does not run.
    if (arg.error().kind != kind) {
        *result_listener << "failed with " << testing::PrintToString(arg.error());
        return false;
    }
    return testing::ExplainMatchResult(message_matcher, arg.error().message, result_listener);
}

}  // namespace quorvex
