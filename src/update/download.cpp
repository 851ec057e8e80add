/*
 * Carries one update from its addresses to a staged installer. run_download_job wraps
 * download_and_stage, which reuses or fetches the file, verifies it and hands it to the install
 * target, with each early return carrying the error. Progress and Verifying messages go out on the
 * way, and DownloadDone is the last message in success and failure alike.
 */
#include "update/download.h"

#include "platform/file_calls.h"
#include "update/feed.h"

#include <system_error>

#include <unistd.h>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;

// "/" is not kept, so the result is a single path component.
bool is_kept_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The job's result before it is sent.
UpdateResult<StagedUpdate> download_and_stage(const DownloadJob& job)
{
    const fs::path folder = job.updates_dir / job.update.version.text();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(file_error(error.value()));
    const fs::path target = folder / download_file_name(job.update.urls);
    const Asset asset = job.update.asset();

    bool reused = false;
    // symlink_status looks at the link itself, so a dangling link counts as present too, fails the
    // verification and is unlinked below.
    if (fs::exists(fs::symlink_status(target, error))) {
        if (verify_download(target, asset)) {
            // Sent after the check has passed: a stale file leads to the download without a
            // Verifying message before it.
            job.messages.send(message::Verifying{});
            reused = true;
        }
    }
    if (!reused) {
        (void)platform::unlink_file(target);  // a stale or broken target; usually absent
        ProgressReporter progress(job.update.size, job.messages);
        UpdateResult<void> downloaded = job.feed->download(
            job.update.urls, job.update.size, target, [&progress](std::uint64_t bytes) { progress.report(bytes); },
            *job.cancel);
        if (!downloaded)
            return std::unexpected(downloaded.error());
        job.messages.send(message::Verifying{});
        if (UpdateResult<void> verified = verify_download(target, asset); !verified) {
            (void)platform::unlink_file(target);  // a wrong file is never kept
            return std::unexpected(verified.error());
        }
    }
    // A cancel during verification stops the job before staging. The verified file stays, and the
    // next run reuses it.
    if (job.cancel->load())
        return std::unexpected(UpdateError::cancelled());
    return job.target->stage(target, job.update);
}

}  // namespace

std::string download_file_name(const std::vector<std::string>& urls)
{
    if (urls.empty())
        return "package";
    std::string_view last = urls.front();
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos)
        last.remove_prefix(slash + 1);
    std::string name;
    // Non-ASCII characters become one "_" each, not one per byte.
    for (std::size_t i = 0; i < last.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(last[i]);
        // Bytes of the form 10xxxxxx continue a character whose first byte has already given its
        // "_": "aé.deb" becomes "a_.deb".
        if ((c & 0xC0) == 0x80)
            continue;
        name += is_kept_char(static_cast<char>(c)) ? static_cast<char>(c) : '_';
    }
    const std::size_t first = name.find_first_not_of("._");
    if (first == std::string::npos)
        return "package";
    // For example, "_a b.pkg." has become "_a_b.pkg." by now and ends as "a_b.pkg".
    name = name.substr(first, name.find_last_not_of("._") - first + 1);
    return name;
}

void ProgressReporter::report(std::uint64_t bytes)
{
    // With a total of 1000 the step is 10: after a report at 200, 205 is dropped and 210 is sent.
    // A total below 100 makes the step 0, so each advance is reported.
    if (bytes != m_total && bytes < m_last + m_total / 100)
        return;
    m_last = bytes;
    m_messages.send(message::Progress{bytes});
}

void run_download_job(const DownloadJob& job)
{
    UpdateResult<StagedUpdate> result = download_and_stage(job);
    job.messages.send(message::DownloadDone{std::move(result)});
}

}  // namespace quorvex::update
