#pragma once

// Counting the key exchanges that sshd saw, from its DEBUG1 log: one per
// connection is what OpenSSH does for an hour or a gigabyte, and what our
// client must do too.

#include "support/sshd_fixture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::ssh::testing {

// sshd_config lines that make sshd log each key exchange.
inline const std::vector<std::string> kKexLogLines = {"LogLevel DEBUG1"};

// Waits until sshd logged the client's disconnect (so the log is complete),
// then counts the key exchanges it finished.
inline std::size_t key_exchanges(const testing_support::SshdFixture& sshd)
{
    (void)sshd.wait_for_log("Received disconnect", 0, std::chrono::seconds(5));
    const std::string log = sshd.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("SSH2_MSG_NEWKEYS received"); at != std::string::npos;
         at = log.find("SSH2_MSG_NEWKEYS received", at + 1))
        ++count;
    return count;
}

}  // namespace quorvex::ssh::testing
