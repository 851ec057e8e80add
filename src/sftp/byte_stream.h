#pragma once

// The ordered byte stream an SFTP session runs over: an SSH channel with
// the "sftp" subsystem in the program, pipes to a server process or a
// scripted server in tests. One reader and one writer task use it at the
// same time, on one thread.

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex::ssh {
class ChannelStream;
class SshSession;
} // namespace quorvex::ssh

namespace quorvex::sftp {

class ByteStream
{
public:
    virtual ~ByteStream() = default;
    // The bytes that arrived since the last call (never empty), or why the
    // stream has ended.
    virtual asio::awaitable<std::expected<std::string, std::string>> read() = 0;
    // All of `bytes`, or why not.
    virtual asio::awaitable<std::expected<void, std::string>> write(std::string_view bytes) = 0;
    // Ends the stream from our side; a waiting read() returns soon after.
    virtual void close() = 0;
};

// The subsystem channel as a ByteStream.
std::shared_ptr<ByteStream> channel_byte_stream(std::unique_ptr<ssh::ChannelStream> channel);

} // namespace quorvex::sftp
