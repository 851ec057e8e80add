/*
 * Opens an SFTP session and carries out its single-request operations. Opening is layered: an SSH
 * login, then a subsystem channel under a time limit, then the INIT/VERSION handshake, which
 * yields the client. After that an operation takes an id from the shared request layer, packs it
 * into a packet, submits that and later turns the reply into a value or an error. One-call
 * operations and the submit/finish pairs share the same reply checks. An error status or a reply
 * of the wrong type fails one request, while a malformed status, handle, name or attribute body
 * ends the session for everyone using it.
 */
#include "sftp/client.h"

#include "core/runtime.h"
#include "core/text.h"
#include "sftp/byte_stream.h"
#include "sftp/paths.h"
#include "sftp/wire.h"
#include "ssh/channel_stream.h"

#include <algorithm>
#include <deque>

namespace quorvex::sftp {

namespace {

// Each name is used twice: compared exactly with the names in the server's VERSION reply, and sent
// as the request name in an EXTENDED packet.
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
constexpr std::string_view kFsync = "fsync@openssh.com";
constexpr std::string_view kLimits = "limits@openssh.com";
// Room a request needs besides its data (type, id, handle, offset, lengths).
constexpr std::uint64_t kRequestOverhead = 1024;

// Asks the SSH connection under a session for a keepalive answer: anything
// that comes back over it after the ask says the link is alive.
class KeepaliveCheck final : public LinkCheck
{
public:
    // The session is held weakly, so a check kept by the request layer does not keep the SSH
    // connection alive after the client has let go of it.
    explicit KeepaliveCheck(std::weak_ptr<ssh::SshSession> session) : m_session(std::move(session)) {}

    // If the connection is already gone nothing is sent, and answered() then reports false because
    // its own lock fails too.
    void ask() override
    {
        auto session = m_session.lock();
        if (!session)
            return;
        // An answered request settles first, or the new one would not go out.
        (void)session->poll_keepalive();
        (void)session->send_keepalive();
        // Read after the request went out, so packets counted earlier do not pass for an answer.
        // With 40 packets at the ask, 40 later still means silence and 41 means the link is alive.
        m_heard_at_ask = session->packets_received();
    }

    bool answered() const override
    {
        // The count covers all packets, not just the keepalive reply, so traffic of another
        // channel on the same connection also proves the link.
        auto session = m_session.lock();
        return session && session->is_alive() && session->packets_received() != m_heard_at_ask;
    }

private:
    std::weak_ptr<ssh::SshSession> m_session;
    std::uint64_t m_heard_at_ask = 0;
};

// The first entry with the name decides. If its data is "2" the extension counts as not offered,
// even when a later entry of the same name says "1".
bool offers(const wire::Version& version, std::string_view name)
{
    for (const auto& extension : version.extensions) {
        if (extension.name == name)
            return extension.data == "1";
    }
    return false;
}

} // namespace

// Example: a packet length of 262144 leaves room for 261120 bytes, so announced lengths of 261120
// pass unchanged. With a packet length of 20000 and no read or write length, the 32768 default
// shrinks to 18976 for both.
BlockSizes block_sizes_for(const wire::Limits& limits)
{
    std::uint64_t read = limits.read_length != 0 ? limits.read_length : kDefaultBlockSize;
    std::uint64_t write = limits.write_length != 0 ? limits.write_length : kDefaultBlockSize;
    if (limits.packet_length != 0) {
        // The lengths are unsigned, so subtracting from a packet length below 1024 would wrap to a
        // huge value and lift the cap. Room for 1 byte keeps the cap in force.
        const std::uint64_t room =
            limits.packet_length > kRequestOverhead ? limits.packet_length - kRequestOverhead : 1;
        read = std::min(read, room);
        write = std::min(write, room);
    }
    // Clamping happens in 64 bits, before the cast. A length of 4294967296 would become 0 if
    // narrowed first; here it becomes 261120.
    const auto fit = [](std::uint64_t length) {
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(length, 1, kLargestBlockSize));
    };
    return {fit(read), fit(write)};
}

// Takes what the handshake yields. open() sets the options afterwards, and open_on() adds the SSH
// session and the write order, so ssh_session() stays null over a plain stream.
SftpClient::SftpClient(std::shared_ptr<RequestLayer> layer, std::string host_key, bool posix_rename, bool fsync,
                       std::optional<PendingReply> limits)
    : m_layer(std::move(layer)), m_host_key(std::move(host_key)), m_posix_rename(posix_rename), m_fsync(fsync),
      m_limits(std::move(limits))
{
}

// May be called before every transfer: it does nothing while the answer is outstanding, and once
// the answer has been read m_limits is empty and later calls return at once.
asio::awaitable<void> SftpClient::learn_limits()
{
    // Never waited for: a server that answers in order has answered it
    // before whatever the caller waited for, and one that has not yet
    // (or never will) leaves the defaults until it has.
    if (!m_limits || !m_limits->has_arrived())
        co_return;
    auto reply = co_await m_layer->reply(std::move(*m_limits));
    // Moving the value out does not empty an optional. Without the reset the next call would find
    // a spent PendingReply in it.
    m_limits.reset();
    if (!reply || reply->type != wire::kExtendedReply)
        co_return; // refused or failed: the defaults stay
    // A malformed answer is passed over and the session goes on, since the default block sizes
    // work without it.
    if (auto limits = wire::parse_limits(reply->body))
        m_blocks = block_sizes_for(*limits);
}

SftpClient::~SftpClient() = default;

// A case-sensitive prefix match that includes the slash: "SSH-2.0-rclone/abc" matches,
// "SSH-2.0-rclone" alone does not.
bool takes_writes_in_order(std::string_view server_version)
{
    // rclone serves from its file system layer, which without a cache
    // streams each open file to the remote in order.
    return server_version.starts_with("SSH-2.0-rclone/");
}

// ---------------------------------------------------------------- opening

asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>>
SftpClient::connect(ssh::SshEnvironment environment, host::ConnectionProfile profile,
                    std::shared_ptr<ssh::ClientHandler> handler, ClientOptions options)
{
    // Has to come before the next statement, which moves the environment away. It replaces any
    // budget the caller put into the options.
    options.memory_budget = environment.memory_budget;
    auto connected = co_await ssh::connection::connect(std::move(environment), std::move(profile), std::move(handler));
    if (!connected)
        co_return std::unexpected(std::move(connected).error());
    co_return co_await open_on(std::move(*connected), options);
}

asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> SftpClient::open_on(ssh::ConnectedSession connected,
                                                                              ClientOptions options)
{
    // The lambda captures nothing and takes its inputs by value, so they live in the coroutine's
    // own frame rather than in the lambda object.
    auto steps = [](ssh::ConnectedSession c, ClientOptions o) -> asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> {
        auto channel = co_await ssh::ChannelStream::open_subsystem(c.session, "sftp");
        if (!channel)
            co_return std::unexpected(std::move(channel).error());
        auto client = co_await open(channel_byte_stream(std::move(*channel)), c.server_fingerprint, o);
        // The order matters here: the version line and the keepalive check both need c.session,
        // which the third step moves into the client. The check has its weak reference by then.
        if (client) {
            (*client)->m_writes_in_order = takes_writes_in_order(c.session->server_version());
            (*client)->watch_link(std::make_unique<KeepaliveCheck>(c.session));
            (*client)->m_session = std::move(c.session);
            (*client)->m_options = o;
        }
        co_return client;
    };
    Error late{ErrorKind::TimedOut, ModelText::tr("启动 SFTP 超时"), {}};
    const auto budget = options.start_budget;
    auto limited = co_await with_timeout(steps(std::move(connected), options), budget, std::move(late));
    // There are two results, one inside the other. An error of the outer one, such as running out
    // of time, is rebuilt as a connect error from its message; the inner one, success or failure
    // of the steps, is passed on as it is.
    if (!limited)
        co_return fail_connect(message_error(limited.error().message));
    co_return std::move(*limited);
}

asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> SftpClient::open(std::shared_ptr<ByteStream> stream,
                                                                           std::string host_key, ClientOptions options)
{
    auto layer =
        RequestLayer::start(co_await asio::this_coro::executor, std::move(stream), {.reply_timeout = options.reply_timeout});
    // INIT carries a protocol version where other requests carry an id, so it has its own submit
    // call and takes no id from the layer.
    auto reply = co_await layer->reply(layer->submit_init(wire::PacketWriter(wire::kInit).u32(3).finish()));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    if (reply->type != wire::kVersion)
        co_return fail_connect(unexpected_packet());
    auto version = wire::parse_version(reply->body);
    if (!version)
        co_return fail_connect(unexpected_packet());
    // The match is exact. A server that answers with 2 is refused, because the packets built below
    // are in version 3 form.
    if (version->version != 3)
        co_return fail_connect(message_error(ModelText::tr("服务器未提供 SFTP v3")));
    // Asked now, read by the first transfer: the session opens without
    // waiting for it.
    std::optional<PendingReply> limits;
    // Without the extension `limits` stays empty, learn_limits() returns at once and the default
    // block sizes stay in use.
    if (offers(*version, kLimits)) {
        const std::uint32_t id = layer->take_id();
        limits = layer->submit_unwatched(id, wire::PacketWriter(wire::kExtended).u32(id).string(kLimits).finish());
    }
    // std::make_shared cannot reach the private constructor, hence the plain new. The limits
    // request travels with the client, whose learn_limits() collects it.
    std::shared_ptr<SftpClient> client(new SftpClient(std::move(layer), std::move(host_key),
                                                      offers(*version, kPosixRename), offers(*version, kFsync),
                                                      std::move(limits)));
    client->m_options = options;
    co_return client;
}

// ---------------------------------------------------------------- common replies

ConnectError SftpClient::violation(ConnectError why)
{
    // The layer gets a copy because the same error is also returned, which lets callers end the
    // session and report the reason in one expression.
    m_layer->end_session(why);
    return why;
}

// Sends and waits in one step, for callers with nothing to do between request and reply.
asio::awaitable<SftpResult<Reply>> SftpClient::send(std::uint32_t id, std::string packet)
{
    co_return co_await m_layer->request(id, std::move(packet));
}

// Checks the form of the reply and not its code: a well-formed error status is a success here, and
// the caller decides what the code means.
SftpResult<wire::Status> SftpClient::status_of(const Reply& reply)
{
    if (reply.type != wire::kStatus)
        return fail_connect(unexpected_packet());
    auto status = wire::parse_status(reply.body);
    if (!status)
        return fail_connect(violation(unexpected_packet()));
    return std::move(*status);
}

// End of file and a missing file are errors here as well. finish_read() and finish_stat(), for
// which they are normal outcomes, look at the code themselves, and remove() sorts it out from the
// error.
SftpResult<void> SftpClient::expect_ok(const Reply& reply)
{
    auto status = status_of(reply);
    if (!status)
        return std::unexpected(std::move(status).error());
    if (status->code != wire::kOk)
        return fail_connect(status_error(status->code, status->message));
    return {};
}

asio::awaitable<SftpResult<void>> SftpClient::status_request(std::uint32_t id, std::string packet)
{
    auto reply = co_await send(id, std::move(packet));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    co_return expect_ok(*reply);
}

// A reply that already failed passes through untouched, so callers can feed in the awaited result
// without testing it first.
SftpResult<Reply> SftpClient::of_type(SftpResult<Reply> reply, std::uint8_t expected)
{
    if (!reply || reply->type == expected)
        return reply;
    if (reply->type != wire::kStatus)
        return fail_connect(unexpected_packet());
    auto status = status_of(*reply);
    if (!status)
        return std::unexpected(std::move(status).error());
    // Even a STATUS of success ends as an error, since the caller needs the body that this reply
    // does not have.
    return fail_connect(status_error(status->code, status->message));
}

asio::awaitable<SftpResult<Reply>> SftpClient::expect_reply(std::uint32_t id, std::string packet,
                                                            std::uint8_t expected)
{
    co_return of_type(co_await send(id, std::move(packet)), expected);
}

SftpResult<std::string> SftpClient::handle_of(SftpResult<Reply> reply)
{
    reply = of_type(std::move(reply), wire::kHandle);
    if (!reply)
        return std::unexpected(std::move(reply).error());
    auto handle = wire::parse_handle(reply->body);
    if (!handle)
        return fail_connect(violation(unexpected_packet()));
    // A handle of exactly kMaxHandleLength bytes is still accepted. The handle is sent back in
    // every later request on the file, so its size adds to each of those packets.
    if (handle->size() > wire::kMaxHandleLength)
        return fail_connect(violation(limit_exceeded("handle length " + std::to_string(handle->size()))));
    // Counted after all checks have passed. finish_close() or close_without_reply() takes it off
    // again, so a new way to open or close handles must keep the pair or open_handles() drifts.
    m_layer->count_handle_opened();
    return std::move(*handle);
}

asio::awaitable<SftpResult<std::string>> SftpClient::handle_request(std::uint32_t id, std::string packet)
{
    co_return handle_of(co_await send(id, std::move(packet)));
}

// ---------------------------------------------------------------- paths and metadata

asio::awaitable<SftpResult<std::string>> SftpClient::first_name(PendingReply pending, const char* empty_text)
{
    // REALPATH and READLINK are both answered with a NAME packet, which is why they share this.
    // Entries after the first are ignored.
    auto reply = of_type(co_await m_layer->reply(std::move(pending)), wire::kName);
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    auto names = wire::parse_name(reply->body);
    if (!names)
        co_return fail_connect(violation(unexpected_packet()));
    // An empty list is well formed, so it fails this request with the caller's text and leaves the
    // session running.
    if (names->empty())
        co_return fail_connect(message_error(ModelText::tr(empty_text)));
    std::string name = std::move(names->front().filename);
    // The replacement character stands for something that could not be represented, so a path
    // containing it might not name the same file when sent back to the server.
    if (contains_replacement_character(name))
        co_return fail_connect(message_error(std::string(ModelText::tr(kUnrepresentableName))));
    co_return name;
}

// `path` is taken by value because an asio awaitable starts running when it is awaited, and a
// referenced temporary could be gone by then.
asio::awaitable<SftpResult<std::string>> SftpClient::canonicalize(std::string path)
{
    co_return co_await finish_canonicalize(submit_canonicalize(path));
}

PendingReply SftpClient::submit_canonicalize(const std::string& path)
{
    // The id goes into the packet and to the layer, and the two must be the same: the server
    // repeats it in the reply, which is how replies are matched to requests. The other submit
    // functions follow the same pattern.
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kRealpath).u32(id).string(path).finish());
}

asio::awaitable<SftpResult<std::string>> SftpClient::finish_canonicalize(PendingReply pending)
{
    // QT_TRANSLATE_NOOP just marks the text for extraction; the translation is looked up in
    // first_name() when the text is needed.
    auto name = co_await first_name(std::move(pending), QT_TRANSLATE_NOOP("ModelText", "服务器未返回目录路径"));
    // This check applies to canonical paths. readlink() does without it, so a link target may come
    // back empty or with a NUL in it.
    if (name && (name->empty() || name->find('\0') != std::string::npos))
        co_return fail_connect(message_error(std::string(ModelText::tr(kEmptyOrNulPath))));
    co_return name;
}

asio::awaitable<SftpResult<std::string>> SftpClient::readlink(std::string path)
{
    const std::uint32_t id = m_layer->take_id();
    co_return co_await first_name(m_layer->submit(id, wire::PacketWriter(wire::kReadlink).u32(id).string(path).finish()),
                                  QT_TRANSLATE_NOOP("ModelText", "无法读取链接目标"));
}

PendingReply SftpClient::submit_stat(const std::string& path)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kStat).u32(id).string(path).finish());
}

// Three outcomes: attributes give a value, "no such file" gives success without a value, and any
// other status is an error. A path the server refuses to show is thus not mistaken for a missing
// one.
asio::awaitable<SftpResult<std::optional<FileMetadata>>> SftpClient::finish_stat(PendingReply pending)
{
    auto reply = co_await m_layer->reply(std::move(pending));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    if (reply->type == wire::kAttrs) {
        auto attributes = wire::parse_attrs(reply->body);
        if (!attributes)
            co_return fail_connect(violation(unexpected_packet()));
        co_return std::optional<FileMetadata>(wire::metadata_from(*attributes));
    }
    auto status = status_of(*reply);
    if (!status)
        co_return std::unexpected(std::move(status).error());
    if (status->code == wire::kNoSuchFile)
        co_return std::optional<FileMetadata>();
    co_return fail_connect(status_error(status->code, status->message));
}

// LSTAT describes a symbolic link itself, where STAT describes what the link points to. The
// replies have the same form, so finish_stat() reads both.
PendingReply SftpClient::submit_lstat(const std::string& path)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kLstat).u32(id).string(path).finish());
}

asio::awaitable<SftpResult<std::optional<FileMetadata>>> SftpClient::stat_request(std::uint8_t type, std::string path)
{
    const std::uint32_t id = m_layer->take_id();
    co_return co_await finish_stat(m_layer->submit(id, wire::PacketWriter(type).u32(id).string(path).finish()));
}

asio::awaitable<SftpResult<std::optional<FileMetadata>>> SftpClient::stat(std::string path)
{
    co_return co_await stat_request(wire::kStat, std::move(path));
}

asio::awaitable<SftpResult<std::optional<FileMetadata>>> SftpClient::lstat(std::string path)
{
    co_return co_await stat_request(wire::kLstat, std::move(path));
}

// ---------------------------------------------------------------- files

std::string SftpClient::open_packet(std::uint32_t id, const std::string& path, std::uint32_t flags,
                                    std::optional<std::uint32_t> mode)
{
    wire::Attributes attributes;
    // Without a mode the attributes stay empty and the server applies its default. The mask drops
    // the setuid, setgid and sticky bits: 04755 is sent as 0755.
    if (mode)
        attributes.permissions = *mode & 0777u;
    return wire::PacketWriter(wire::kOpen).u32(id).string(path).u32(flags).attributes(attributes).finish();
}

asio::awaitable<SftpResult<std::string>> SftpClient::open_request(std::string path, std::uint32_t flags,
                                                                  std::optional<std::uint32_t> mode)
{
    const std::uint32_t id = m_layer->take_id();
    co_return co_await handle_request(id, open_packet(id, path, flags, mode));
}

namespace {

// With the exclusive flag the server refuses a path that already exists, so creating a new file
// cannot overwrite another. Without create_new there is no create flag, and a missing file is an
// error.
std::uint32_t write_flags(bool create_new)
{
    return create_new ? wire::kOpenWrite | wire::kOpenCreate | wire::kOpenExclusive : wire::kOpenWrite;
}

} // namespace

asio::awaitable<SftpResult<std::string>> SftpClient::open_write(std::string path, bool create_new)
{
    co_return co_await open_request(std::move(path), write_flags(create_new), std::nullopt);
}

asio::awaitable<SftpResult<std::string>> SftpClient::open_write(std::string path, bool create_new, std::uint32_t mode)
{
    co_return co_await open_request(std::move(path), write_flags(create_new), mode);
}

// There is no create flag, so a missing file is an error. The old content is lost as soon as the
// server runs the open, before any write.
asio::awaitable<SftpResult<std::string>> SftpClient::open_write_truncated(std::string path)
{
    co_return co_await open_request(std::move(path), wire::kOpenWrite | wire::kOpenTruncate, std::nullopt);
}

PendingReply SftpClient::submit_open_write(const std::string& path, bool create_new, std::optional<std::uint32_t> mode)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, open_packet(id, path, write_flags(create_new), mode));
}

// Reads the reply to either kind of open, because both are answered with a handle.
asio::awaitable<SftpResult<std::string>> SftpClient::finish_open(PendingReply pending)
{
    co_return handle_of(co_await m_layer->reply(std::move(pending)));
}

asio::awaitable<SftpResult<std::string>> SftpClient::open_read(std::string path)
{
    co_return co_await open_request(std::move(path), wire::kOpenRead, std::nullopt);
}

PendingReply SftpClient::submit_open_read(const std::string& path)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, open_packet(id, path, wire::kOpenRead, std::nullopt));
}

// The PendingReply is not given the length, so the caller has to remember it and pass the same
// value to finish_read().
PendingReply SftpClient::submit_read(const std::string& handle, std::uint64_t offset, std::uint32_t length)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kRead).u32(id).string(handle).u64(offset).u32(length).finish());
}

asio::awaitable<SftpResult<std::optional<std::string>>> SftpClient::finish_read(PendingReply pending,
                                                                                 std::uint32_t length)
{
    auto reply = co_await m_layer->reply(std::move(pending));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    if (reply->type == wire::kData) {
        // A longer block would reach into the range of the next pipelined read: of 32768 bytes
        // asked for at offset 0, byte 32769 belongs to the read at offset 32768.
        if (reply->body.size() > length)
            co_return fail_connect(violation(limit_exceeded("DATA longer than the " + std::to_string(length) +
                                                            " bytes asked for")));
        // A short block is passed on as it is. If 20000 of 32768 bytes arrive, the caller still
        // has to ask for 12768 more at offset + 20000. An empty block is a value and differs from
        // the end of the file.
        co_return std::optional<std::string>(std::move(reply->body));
    }
    auto status = status_of(*reply);
    if (!status)
        co_return std::unexpected(std::move(status).error());
    if (status->code == wire::kEof)
        co_return std::optional<std::string>();
    co_return fail_connect(status_error(status->code, status->message));
}

asio::awaitable<SftpResult<std::optional<std::string>>> SftpClient::read(std::string handle, std::uint64_t offset,
                                                                          std::uint32_t length)
{
    co_return co_await finish_read(submit_read(handle, offset, length), length);
}

// The bytes are packed into the request before this returns, so `data` has to stay valid just for
// the call.
PendingReply SftpClient::submit_write(const std::string& handle, std::uint64_t offset, std::string_view data)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(
        id, wire::PacketWriter(wire::kWrite, handle.size() + data.size() + 24).u32(id).string(handle).u64(offset).string(data).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::finish_write(PendingReply pending)
{
    auto reply = co_await m_layer->reply(std::move(pending));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    co_return expect_ok(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::write(std::string handle, std::uint64_t offset, std::string data)
{
    co_return co_await finish_write(submit_write(handle, offset, data));
}

std::optional<PendingReply> SftpClient::submit_fsync(const std::string& handle)
{
    if (!m_fsync)
        return std::nullopt;
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kExtended).u32(id).string(kFsync).string(handle).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::fsync(std::string handle)
{
    auto pending = submit_fsync(handle);
    // Success without a flush: nothing was sent, and has_fsync() is the way to tell this from a
    // flush that the server confirmed.
    if (!pending)
        co_return SftpResult<void>{};
    co_return co_await finish_status(std::move(*pending));
}

PendingReply SftpClient::submit_close(const std::string& handle)
{
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(id, wire::PacketWriter(wire::kClose).u32(id).string(handle).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::finish_close(PendingReply pending)
{
    auto closed = co_await finish_status(std::move(pending));
    // A close that failed leaves the handle counted as open.
    if (closed)
        m_layer->count_handle_closed();
    co_return closed;
}

// `pending` is held by reference, so the caller must keep it in place until this returns. Success
// means an outcome is there, not that it is a good one; errors come out of the finish call.
asio::awaitable<SftpResult<void>> SftpClient::wait_arrival(const PendingReply& pending)
{
    co_await m_layer->arrival(pending);
    co_return SftpResult<void>{};
}

void SftpClient::close_without_reply(const std::string& handle)
{
    (void)submit_close(handle); // dropped: the reply is let go
    // Counted right away, because no finish_close() will run for this request.
    m_layer->count_handle_closed();
}

void SftpClient::remove_without_reply(const std::string& path)
{
    const std::uint32_t id = m_layer->take_id();
    (void)m_layer->submit(id, wire::PacketWriter(wire::kRemove).u32(id).string(path).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::close(std::string handle)
{
    co_return co_await finish_close(submit_close(handle));
}

PendingReply SftpClient::submit_fsetstat(const std::string& handle, const FileMetadata& metadata)
{
    wire::Attributes attributes;
    // Masked as in open_packet(). If the metadata has neither permissions nor a time, the request
    // still goes out with empty attributes.
    if (metadata.permissions)
        attributes.permissions = *metadata.permissions & 0777u;
    // SFTP version 3 sends both times under one flag, so the modification time cannot be set
    // alone. The access time is given the same value.
    if (metadata.modified) {
        attributes.atime = metadata.modified;
        attributes.mtime = metadata.modified;
    }
    const std::uint32_t id = m_layer->take_id();
    return m_layer->submit(
        id, wire::PacketWriter(wire::kFsetstat).u32(id).string(handle).attributes(attributes).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::fsetstat(std::string handle, FileMetadata metadata)
{
    co_return co_await finish_status(submit_fsetstat(handle, metadata));
}

asio::awaitable<SftpResult<void>> SftpClient::finish_status(PendingReply pending)
{
    auto reply = co_await m_layer->reply(std::move(pending));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    co_return expect_ok(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, std::uint32_t mode)
{
    wire::Attributes attributes;
    // Passed on unmasked, unlike in open_packet() and submit_fsetstat(): a mode of 04755 keeps its
    // setuid bit.
    attributes.permissions = mode;
    const std::uint32_t id = m_layer->take_id();
    co_return co_await status_request(
        id, wire::PacketWriter(wire::kSetstat).u32(id).string(path).attributes(attributes).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path)
{
    co_return co_await finish_status(submit_mkdir(path));
}

PendingReply SftpClient::submit_mkdir(const std::string& path)
{
    const std::uint32_t id = m_layer->take_id();
    // Empty attributes leave the new directory's permissions to the server.
    return m_layer->submit(id, wire::PacketWriter(wire::kMkdir).u32(id).string(path).attributes({}).finish());
}

// Unlike remove(), a path that does not exist stays an error here.
asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path)
{
    const std::uint32_t id = m_layer->take_id();
    co_return co_await status_request(id, wire::PacketWriter(wire::kRmdir).u32(id).string(path).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path)
{
    const std::uint32_t id = m_layer->take_id();
    auto removed = co_await status_request(id, wire::PacketWriter(wire::kRemove).u32(id).string(path).finish());
    if (!removed) {
        // Just the server's own "no such file" status is forgiven; a timeout or a lost connection
        // stays an error. The test looks at the outermost error, so adding a layer of text in
        // status_request() would make a missing file fail.
        const auto* failure = std::get_if<ssh::SftpFailure>(&removed.error().outermost());
        if (failure && failure->kind == ssh::SftpFailureKind::Status && failure->status == wire::kNoSuchFile)
            co_return SftpResult<void>{}; // already gone
    }
    co_return removed;
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to, bool posix)
{
    co_return co_await finish_rename(submit_rename(from, to, posix), posix);
}

PendingReply SftpClient::submit_rename(const std::string& from, const std::string& to, bool posix)
{
    const std::uint32_t id = m_layer->take_id();
    // has_posix_rename() is not consulted here, so the choice is the caller's. It matters when
    // `to` exists: version 3 defines plain RENAME to fail then, while the POSIX form replaces the
    // target.
    if (!posix)
        return m_layer->submit(id, wire::PacketWriter(wire::kRename).u32(id).string(from).string(to).finish());
    return m_layer->submit(
        id, wire::PacketWriter(wire::kExtended).u32(id).string(kPosixRename).string(from).string(to).finish());
}

asio::awaitable<SftpResult<void>> SftpClient::finish_rename(PendingReply pending, bool posix)
{
    auto reply = co_await m_layer->reply(std::move(pending));
    if (!reply)
        co_return std::unexpected(std::move(reply).error());
    // `posix` must be the value given to submit_rename(). It affects nothing but the error text
    // for a reply that is not a STATUS, which expect_ok() would otherwise report as an unexpected
    // packet.
    if (posix && reply->type != wire::kStatus)
        co_return fail_connect(message_error(ModelText::tr("服务器返回了无效的重命名响应")));
    co_return expect_ok(*reply);
}

asio::awaitable<SftpResult<void>> SftpClient::symlink(std::string target, std::string link_path)
{
    // This is the argument order OpenSSH's server expects, the reverse of the one in the protocol
    // draft. Swapped, such a server would try to create the link at the target's path.
    const std::uint32_t id = m_layer->take_id();
    co_return co_await status_request(
        id, wire::PacketWriter(wire::kSymlink).u32(id).string(target).string(link_path).finish());
}

} // namespace quorvex::sftp
