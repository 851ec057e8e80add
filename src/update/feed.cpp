/*
 * Fetches manifests and installers over HTTPS with libcurl. Transfer runs one request and hands
 * the body to a sink; for a manifest the sink collects a string of limited size, for an installer
 * it feeds a PartialWriter. HttpFeed::download goes through the addresses in order, and
 * download_address resumes the shared ".part" file and says whether to finish, try the next
 * address or stop. Transfer and PartialWriter each remember why they refused data, because
 * libcurl's own code says only that a callback ended the transfer. The content is not checked
 * against a hash here; that is left to the caller.
 */
#include "update/feed.h"

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/file_calls.h"
#include "update/text_internal.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::update {
namespace {

constexpr std::size_t kBufferSize = 65'536;
constexpr long kMaxRedirects = 5;

// Formed when used, so that they follow the language in effect.
std::string https_only_text() { return ModelText::tr("只接受 HTTPS 地址"); }
std::string timed_out_text() { return ModelText::tr("连接超时"); }
std::string ended_early_text() { return ModelText::tr("连接在下载完成前断开"); }

struct CurlFree {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlFree>;

// One request on its own handle. The body goes to a sink that may refuse
// it; the silence clock and the cancel flag are watched from libcurl's
// progress callback, which it calls about once a second even while idle.
class Transfer
{
public:
    // Why our side ended the transfer; failure() turns it into the error shown.
    enum class Abort { None, TimedOut, Stalled, Cancelled, Sink };
    using Sink = std::function<bool(std::string_view)>;

    Transfer(const HttpFeedOptions& options, const std::atomic<bool>* cancel) : m_options(options), m_cancel(cancel)
    {
    }

    // Runs the GET; `range_start` above 0 asks for "bytes=N-".
    CURLcode perform(const std::string& url, std::uint64_t range_start, Sink sink)
    {
        // One call per Transfer: the status and abort reason of an earlier request are not reset
        // here.
        m_sink = std::move(sink);
        UniqueCurl handle(curl_easy_init());
        if (!handle)
            return CURLE_FAILED_INIT;
        CURL* h = handle.get();
        m_error[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Covers the first address, and the next option the redirects. A redirect to plain http
        // ends with CURLE_UNSUPPORTED_PROTOCOL, which failure() reports as the HTTPS-only text.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        // Keeps libcurl from using signals for its timeouts, which do not go well with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Limits the connection phase only. No limit is set on the whole transfer, so a large
        // download may take its time while on_progress watches for silence.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, m_options.user_agent.c_str());
        // libcurl keeps this pointer, not a copy, so the buffer is a member; failure() reads it
        // after the handle is gone.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
        if (m_options.extra_ca_file)
            curl_easy_setopt(h, CURLOPT_CAINFO, m_options.extra_ca_file->c_str());
        if (!m_options.use_proxy)
            curl_easy_setopt(h, CURLOPT_PROXY, "");
        std::string range;
        if (range_start > 0) {
            range = std::to_string(range_start) + "-";
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        // The progress callback is off by default. Without this line a silent connection would
        // notice neither the cancel flag nor the silence limit.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        m_last_activity = std::chrono::steady_clock::now();
        return curl_easy_perform(h);
    }

    long status() const { return m_status; }
    const std::string& content_range() const { return m_content_range; }
    Abort abort() const { return m_abort; }

    // The failure of a request that ended without our sink refusing it.
    UpdateError failure(CURLcode code) const
    {
        switch (m_abort) {
        case Abort::Cancelled:
            return UpdateError::cancelled();
        case Abort::TimedOut:
            return UpdateError::network(timed_out_text());
        case Abort::Stalled:
            return UpdateError::stalled();
        case Abort::None:
        case Abort::Sink:
            break;
        }
        // A status of 0 means that no response had begun; after one, the timeout counts as a
        // stall.
        if (code == CURLE_OPERATION_TIMEDOUT)
            return m_status == 0 ? UpdateError::network(timed_out_text()) : UpdateError::stalled();
        if (code == CURLE_UNSUPPORTED_PROTOCOL)
            return UpdateError::network(https_only_text());
        if (code == CURLE_PARTIAL_FILE)
            return UpdateError::network(ended_early_text());
        if (m_error[0] != '\0')
            return UpdateError::network(m_error);
        return UpdateError::network(curl_easy_strerror(code));
    }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr)
    {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::string_view line(data, size * count);
        self->m_last_activity = std::chrono::steady_clock::now();
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim answer).
            const std::size_t space = line.find(' ');
            // Each response of a redirect chain passes through here, so the values of the last one
            // remain. "HTTP/1.1 206 Partial Content" gives 206.
            self->m_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            self->m_content_range.clear();
        } else if (internal::starts_with_ignoring_case(line, "content-range:")) {
            self->m_content_range = std::string(internal::trim(line.substr(14)));
        }
        return line.size();
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr)
    {
        auto* self = static_cast<Transfer*>(self_ptr);
        self->m_last_activity = std::chrono::steady_clock::now();
        if (self->m_cancel && self->m_cancel->load()) {
            self->m_abort = Abort::Cancelled;
            // Taking 0 bytes of a non-empty piece makes libcurl end the transfer with a write
            // error.
            return 0;
        }
        if (!self->m_sink(std::string_view(data, size * count))) {
            if (self->m_abort == Abort::None)
                self->m_abort = Abort::Sink;
            return 0;
        }
        return size * count;
    }

    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (self->m_cancel && self->m_cancel->load()) {
            self->m_abort = Abort::Cancelled;
            return 1;
        }
        // The clock restarts with each header line and body piece. With the default of 30 seconds
        // a slow but steady download goes on, while a longer silence ends it.
        if (std::chrono::steady_clock::now() - self->m_last_activity > self->m_options.timeout) {
            self->m_abort = self->m_status == 0 ? Abort::TimedOut : Abort::Stalled;
            return 1;
        }
        return 0;
    }

    // Held by reference, so the options must outlive the transfer, as must the cancel flag.
    const HttpFeedOptions& m_options;
    const std::atomic<bool>* m_cancel;
    Sink m_sink;
    long m_status = 0;
    std::string m_content_range;
    Abort m_abort = Abort::None;
    std::chrono::steady_clock::time_point m_last_activity;
    char m_error[CURL_ERROR_SIZE] = {};
};

// "bytes <start>-...": visible ASCII (tab allowed), the start an unsigned
// decimal with an optional "+", white space trimmed.
bool content_range_starts_at(std::string_view value, std::uint64_t start)
{
    for (char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return false;
    }
    if (!value.starts_with("bytes "))
        return false;
    value.remove_prefix(6);
    std::string_view first = internal::trim(value.substr(0, value.find('-')));
    if (first.starts_with('+'))
        first.remove_prefix(1);
    if (first.empty())
        return false;
    std::uint64_t number = 0;
    for (char c : first) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so that a number beyond 64 bits is refused instead of
        // wrapping round to one that might equal `start`.
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    return number == start;
}

// Called from HttpFeed's constructor, so the global set-up is done before a feed makes its first
// handle, even when feeds are created on several threads.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UpdateResult<void> remove_file(const std::filesystem::path& path)
{
    // A file that is already gone counts as removed.
    if (platform::unlink_file(path) != 0 && errno != ENOENT)
        return std::unexpected(file_error(errno));
    return {};
}

// Where one address of a download left it.
struct AddressResult {
    // Stop is for cancelling and for local file errors, which another address would not cure;
    // NextAddress is for failures of this address or its answer.
    enum class Next { Complete, NextAddress, Stop };
    Next next = Next::Complete;
    UpdateError error;

    static AddressResult complete() { return {Next::Complete, {}}; }
    static AddressResult next_address(UpdateError e) { return {Next::NextAddress, std::move(e)}; }
    static AddressResult stop(UpdateError e) { return {Next::Stop, std::move(e)}; }
};

// The partial file of one address: opened once the response says how,
// written as the body arrives.
class PartialWriter
{
public:
    PartialWriter(const std::filesystem::path& partial, std::uint64_t size, std::uint64_t start,
                  const ProgressFn& progress)
        : m_partial(partial), m_size(size), m_start(start), m_progress(progress)
    {
    }

    bool is_open() const { return static_cast<bool>(m_fd); }
    std::uint64_t position() const { return m_position; }
    const std::optional<AddressResult>& outcome() const { return m_outcome; }

    // Decides from the answer whether to start over, append or give up.
    bool open_for(const Transfer& transfer)
    {
        int flags = 0;
        if (transfer.status() == 200) {
            // 200 brings the whole file even if a range was asked for, so the old bytes are cut
            // off and counting starts at 0.
            flags |= O_TRUNC;
            m_position = 0;
        } else if (transfer.status() == 206 && m_start > 0) {
            // Appending bytes from another offset would spoil the file, so the partial file is
            // dropped and the next address starts from the beginning.
            if (!content_range_starts_at(transfer.content_range(), m_start)) {
                if (UpdateResult<void> removed = remove_file(m_partial); !removed)
                    return refuse(AddressResult::stop(removed.error()));
                return refuse(AddressResult::next_address(UpdateError::network(ModelText::tr("服务器返回的续传位置不对"))));
            }
            flags |= O_APPEND;
            m_position = m_start;
        } else {
            // The partial file is left as it is, so the next address can still resume it. A 206 to
            // a request without a range ends here too.
            return refuse(AddressResult::next_address(
                UpdateError::http_status(static_cast<std::uint16_t>(transfer.status()))));
        }
        m_fd = UniqueFd(platform::open_file_for_writing(m_partial, flags));
        if (!m_fd)
            return refuse(AddressResult::stop(file_error(errno)));
        // Reported before the first byte is written, so a resumed download shows its starting
        // point at once.
        if (m_progress)
            m_progress(m_position);
        return true;
    }

    bool write(std::string_view data)
    {
        m_position += data.size();
        // Tested before writing, so the excess is not written: with a size of 1000 and 990 bytes
        // in, a piece of 20 makes 1010; the file is closed and removed, and the next address is
        // tried.
        if (m_position > m_size) {
            m_fd = UniqueFd();
            if (UpdateResult<void> removed = remove_file(m_partial); !removed)
                return refuse(AddressResult::stop(removed.error()));
            return refuse(AddressResult::next_address(UpdateError::mismatch()));
        }
        // write may take only part of the data; the rest goes round again, and an interrupted call
        // is repeated.
        while (!data.empty()) {
            const ssize_t n = ::write(m_fd.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return refuse(AddressResult::stop(write_error(errno)));
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        if (m_progress)
            m_progress(m_position);
        return true;
    }

    std::optional<UpdateError> flush()
    {
        // Synced before closing, so that the data is on disk before download() gives the file its
        // final name.
        if (platform::sync_file(m_fd.get()) != 0)
            return write_error(errno);
        m_fd = UniqueFd();
        return std::nullopt;
    }

private:
    // Keeps the verdict for download_address; the false travels through the sink to on_body, which
    // ends the transfer.
    bool refuse(AddressResult result)
    {
        m_outcome = std::move(result);
        return false;
    }

    const std::filesystem::path& m_partial;
    std::uint64_t m_size;
    std::uint64_t m_start;
    const ProgressFn& m_progress;
    UniqueFd m_fd;
    std::uint64_t m_position = 0;
    std::optional<AddressResult> m_outcome;
};

std::optional<std::uint64_t> file_length(const std::filesystem::path& path)
{
    std::uint64_t size = 0;
    if (platform::file_size(path, size) != 0)
        return std::nullopt;
    return size;
}

AddressResult download_address(const HttpFeedOptions& options, const std::string& url, std::uint64_t size,
                               const std::filesystem::path& partial, const ProgressFn& progress,
                               const std::atomic<bool>& cancel)
{
    // What is on disk decides the request: with 400 of 1000 bytes there, it asks for "bytes=400-".
    // A file longer than the size cannot be a beginning of this one and is removed.
    std::uint64_t start = file_length(partial).value_or(0);
    if (start > size) {
        if (UpdateResult<void> removed = remove_file(partial); !removed)
            return AddressResult::stop(removed.error());
        start = 0;
    }
    // A full-length file needs no request, for instance when an earlier run stopped before the
    // rename.
    if (start == size)
        return AddressResult::complete();
    if (cancel.load())
        return AddressResult::stop(UpdateError::cancelled());
    if (!internal::has_https_scheme(url))
        return AddressResult::next_address(UpdateError::network(https_only_text()));

    Transfer transfer(options, &cancel);
    PartialWriter writer(partial, size, start, progress);
    const CURLcode code = transfer.perform(url, start, [&](std::string_view data) {
        // The file is opened at the first piece of the body, when the status and Content-Range are
        // known.
        if (!writer.is_open() && !writer.open_for(transfer))
            return false;
        return writer.write(data);
    });
    // Goes before the curl code, which would report the writer's refusal as a plain write error.
    if (writer.outcome())
        return *writer.outcome();
    if (code != CURLE_OK) {
        UpdateError error = transfer.failure(code);
        // Cancelling skips the remaining addresses but keeps the partial file, so a later attempt
        // can resume it.
        if (error.kind == UpdateError::Kind::Cancelled)
            return AddressResult::stop(std::move(error));
        return AddressResult::next_address(std::move(error));
    }
    // An empty body never reached the sink.
    if (!writer.is_open() && !writer.open_for(transfer))
        return *writer.outcome();
    if (std::optional<UpdateError> failed = writer.flush())
        return AddressResult::stop(std::move(*failed));
    // A response that gives no length can end without an error and still be too short.
    if (writer.position() < size)
        return AddressResult::next_address(UpdateError::network(ended_early_text()));
    return AddressResult::complete();
}

}  // namespace

std::string feed_user_agent(std::string_view version)
{
    return "Quorvex/" + std::string(version) + " (linux; x86_64)";
}

std::filesystem::path partial_path(const std::filesystem::path& target)
{
    std::filesystem::path partial = target;
    // += appends to the name without a separator: "a.deb" becomes "a.deb.part" in the same folder,
    // so the later rename stays within one directory.
    partial += ".part";
    return partial;
}

HttpFeed::HttpFeed(HttpFeedOptions options) : m_options(std::move(options)) { init_curl_once(); }

std::string HttpFeed::manifest_url(UpdateChannel channel) const
{
    constexpr std::string_view placeholder = "{channel}";
    std::string url;
    std::string_view rest = m_options.url_template;
    // Each occurrence is replaced, and inserted names are not searched again. A template without
    // the placeholder comes back unchanged.
    for (std::size_t at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
        url += rest.substr(0, at);
        url += channel_name(channel);
        rest.remove_prefix(at + placeholder.size());
    }
    url += rest;
    return url;
}

UpdateResult<std::string> HttpFeed::fetch_manifest(UpdateChannel channel) const
{
    const std::string url = manifest_url(channel);
    if (!internal::has_https_scheme(url))
        return std::unexpected(UpdateError::network(https_only_text()));
    // No cancel flag here: a manifest request ends by itself, by an error or by the timeouts.
    Transfer transfer(m_options, nullptr);
    std::string body;
    bool too_large = false;
    const CURLcode code = transfer.perform(url, 0, [&](std::string_view data) {
        if (transfer.status() < 200 || transfer.status() > 299)
            return false;  // the status decides; the body is not wanted
        // Tested before appending, so the body stays within the limit; one of exactly that size is
        // accepted.
        if (body.size() + data.size() > kManifestSizeLimit) {
            too_large = true;
            return false;
        }
        body.append(data);
        return true;
    });
    // Goes first, because the sink's refusal would otherwise appear as a curl write error.
    if (too_large)
        return std::unexpected(UpdateError::bad_manifest(ModelText::tr("文件过大")));
    const long status = transfer.status();
    const bool refused_status = status != 0 && (status < 200 || status > 299);
    // The status is the error when the body was empty (CURLE_OK) or the sink refused it. A timeout
    // or a broken connection is left to failure(), whatever the status.
    if (refused_status && (code == CURLE_OK || transfer.abort() == Transfer::Abort::Sink))
        return std::unexpected(UpdateError::http_status(static_cast<std::uint16_t>(status)));
    if (code != CURLE_OK)
        return std::unexpected(transfer.failure(code));
    return body;
}

UpdateResult<void> HttpFeed::download(const std::vector<std::string>& urls, std::uint64_t size,
                                      const std::filesystem::path& target, const ProgressFn& progress,
                                      const std::atomic<bool>& cancel) const
{
    const std::filesystem::path partial = partial_path(target);
    UpdateError last = UpdateError::network(ModelText::tr("没有下载地址"));
    // The addresses share one partial file, so a later one goes on where an earlier one broke off.
    // When none succeeds, the last one's error is returned; an empty list gives the error set
    // above.
    for (const std::string& url : urls) {
        AddressResult result = download_address(m_options, url, size, partial, progress, cancel);
        switch (result.next) {
        case AddressResult::Next::Complete:
            // The final name is given only to a file of full length, so a broken download stays
            // under ".part".
            if (platform::rename_file(partial, target) != 0)
                return std::unexpected(file_error(errno));
            return {};
        case AddressResult::Next::Stop:
            return std::unexpected(std::move(result.error));
        case AddressResult::Next::NextAddress:
            last = std::move(result.error);
            break;
        }
    }
    return std::unexpected(std::move(last));
}

}  // namespace quorvex::update
