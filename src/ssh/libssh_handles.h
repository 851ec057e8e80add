#pragma once

// The libssh handle types, each wrapped once. Nothing else in the program
// calls ssh_free, ssh_channel_free, ssh_key_free, ssh_event_free
// or ssh_message_free.

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

namespace quorvex::ssh {

struct SshSessionFree {
    void operator()(ssh_session s) const noexcept { ssh_free(s); }
};
using UniqueSshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;

struct SshChannelFree {
    void operator()(ssh_channel c) const noexcept { ssh_channel_free(c); }
};
using UniqueSshChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelFree>;

struct SshKeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using UniqueSshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

struct SshEventFree {
    void operator()(ssh_event e) const noexcept { ssh_event_free(e); }
};
using UniqueSshEvent = std::unique_ptr<std::remove_pointer_t<ssh_event>, SshEventFree>;

struct SshMessageFree {
    void operator()(ssh_message m) const noexcept { ssh_message_free(m); }
};
using UniqueSshMessage = std::unique_ptr<std::remove_pointer_t<ssh_message>, SshMessageFree>;

struct SshStringFree {
    void operator()(char* s) const noexcept { ssh_string_free_char(s); }
};
using UniqueSshChars = std::unique_ptr<char, SshStringFree>;

}  // namespace quorvex::ssh
