/*
 * Adapts an SSH channel to the byte stream an SFTP session runs on: reads, writes and close go
 * straight to the channel. The adapter is the channel's sole owner, so releasing the last shared
 * pointer to the stream destroys the channel too.
 */
#include "sftp/byte_stream.h"

#include "ssh/channel_stream.h"

namespace quorvex::sftp {

namespace {

class ChannelByteStream final : public ByteStream
{
public:
    explicit ChannelByteStream(std::unique_ptr<ssh::ChannelStream> channel) : m_channel(std::move(channel)) {}

    asio::awaitable<std::expected<std::string, std::string>> read() override { return m_channel->read(); }
    asio::awaitable<std::expected<void, std::string>> write(std::string_view bytes) override
    {
        return m_channel->write(bytes);
    }
    void close() override { m_channel->close(); }

private:
    std::unique_ptr<ssh::ChannelStream> m_channel;
};

} // namespace

std::shared_ptr<ByteStream> channel_byte_stream(std::unique_ptr<ssh::ChannelStream> channel)
{
    return std::make_shared<ChannelByteStream>(std::move(channel));
}

} // namespace quorvex::sftp
