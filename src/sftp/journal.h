#pragma once

// The resume journal: one small JSON file per unfinished transfer of one
// file (or, for uploads, one link), named after the server, the source and
// the target, so that the next transfer of the same item to the same place
// on the same server finds it and continues where the last one stopped.
// Upload records (ResumeRecord) live in the data directory's upload-resume,
// download records (DownloadRecord) in download-resume; the folders are
// made by the first save.
//
// A save replaces the record whole through a sibling "<name>.pending", so a
// reader sees the old record or the new one, never a mix. Only the saves
// that a power loss must not undo are flushed to the disk (those made while
// a backup of the remote target exists); the others can be derived again
// from the server and the temporary, and cost a question at worst. Those
// swap the new record in rather than rename it over the old one, which the
// file system would write out at once; a power loss may then leave the
// record empty, and an empty record counts as none.
//
// The loader is strict: anything else but a well-formed record of the right
// shape is reported as corrupt, and the files are left where they are.
//
// Blocking file-system calls: run them on the job's file thread, never on
// the worker's runtime. Any thread; at most one writer per record file (the
// batch claims its target first).

#include "core/result.h"
#include "sftp/entry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sftp {

// How far the publication of an upload has got. Stored by name.
enum class ResumePhase : std::uint8_t {
    Writing = 0,    // the temporary is being written
    Ready = 1,      // the temporary is complete, the target untouched
    BackingUp = 2,  // the existing target is about to move to the backup
    BackedUp = 3,   // the existing target lives under the backup name
    Publishing = 4, // the temporary is about to be renamed onto the target
    Published = 5,  // the target holds the upload; only the backup cleanup remains
};

// "Writing", "Ready", "BackingUp", "BackedUp", "Publishing", "Published".
const char* resume_phase_name(ResumePhase phase);
std::optional<ResumePhase> resume_phase_from_name(std::string_view name);

// Nanoseconds need more than 64 bits past the year 2554.
__extension__ using NanosecondsU128 = unsigned __int128;

// The local source of an upload as it was when its data transfer began.
struct SourceMetadata {
    std::uint64_t size = 0;
    NanosecondsU128 modified_ns = 0; // last write, since 1970-01-01 00:00:00 UTC

    bool operator==(const SourceMetadata&) const = default;
};

// Decimal digits of a 128-bit value, and the way back (digits only, no sign,
// no overflow).
std::string u128_to_string(NanosecondsU128 value);
std::optional<NanosecondsU128> u128_from_string(std::string_view digits);

// An upload's resume record. Fields in the order of the file's keys.
struct ResumeRecord {
    static constexpr std::uint32_t kVersion = 2;

    std::uint32_t version = kVersion;
    std::string endpoint;                          // "user@host:port"
    std::string host_key;                          // the server's fingerprint, compared byte for byte
    std::filesystem::path source;                  // as the upload got it, not normalised
    std::optional<SourceMetadata> source_metadata; // absent until the data transfer begins
    std::optional<std::string> link_target;        // for the upload of a link
    std::string target;
    std::string temporary;                         // remote_temporary_path of the target (or a variant)
    std::string backup;                            // "<target's folder>/.quorvex-<uuid>.backup"
    std::optional<FileMetadata> original;          // the target when the record was made
    ResumePhase phase = ResumePhase::Writing;
    // How far below the temporary's end a write may have failed while later
    // ones were taken: the most bytes the data transfer may have had
    // unacknowledged, saved before its window grew past it. Absent (records
    // of earlier versions, and transfers that never needed more): the fixed
    // margin of kUploadResumeMargin. Written only when present.
    std::optional<std::uint64_t> resume_margin;

    // A new record of an upload that starts afresh: phase Writing, a new
    // random backup name beside the target. Fails with
    // "远程路径不能为空或包含空字符" for a target whose temporary would be
    // empty or hold NUL, and with the join's error for a bad backup name.
    static Result<ResumeRecord> create(std::string endpoint, std::string host_key, std::filesystem::path source,
                                       std::string target, std::optional<FileMetadata> original);

    bool operator==(const ResumeRecord&) const = default;
};

// A download's resume record. Fields in the order of the file's keys.
struct DownloadRecord {
    static constexpr std::uint32_t kVersion = 1;

    std::uint32_t version = kVersion;
    std::string endpoint;
    std::string host_key;
    std::string source;             // the remote path
    FileMetadata source_metadata;   // the remote file when the download began
    std::filesystem::path target;
    std::filesystem::path temporary; // local_temporary_path of the target (or a variant)

    bool operator==(const DownloadRecord&) const = default;
};

// A version-4 UUID from the system's random source, 36 lower-case characters.
std::string random_uuid();

namespace journal {

// Whether a save must survive a power loss or only a crash of the program.
enum class Flush : bool { No = false, Yes = true };

// "<folder>/<sha256 hex>.json", the digest over each of the three texts
// preceded by its byte length as a 64-bit big-endian number.
std::filesystem::path record_path(const std::filesystem::path& folder, std::string_view endpoint,
                                  std::string_view source, std::string_view target);

// The file's bytes: one compact line, keys in field order, every key
// written, UTF-8 unescaped. Fails when a local path is not valid UTF-8.
Result<std::string> serialize(const ResumeRecord& record);
Result<std::string> serialize(const DownloadRecord& record);

// The flush an upload record's phase needs when nothing else is known:
// the phases from BackingUp on, for a record with an original (only then
// can a backup exist).
Flush flush_for(const ResumeRecord& record);

// Saves the record over its previous version. Fails with the system's text
// (folder, temporary, write, flush), or "无法保存续传进度" when the final
// rename fails; the old record is then unchanged. A save whose bytes equal
// the file on disk is skipped unless it is to be flushed.
Result<void> save_record(const std::filesystem::path& folder, const ResumeRecord& record);
Result<void> save_record(const std::filesystem::path& folder, const ResumeRecord& record, Flush flush);
// save_record() without first reading what is on disk: for a save that
// changes the record (a new phase, a new record).
Result<void> replace_record(const std::filesystem::path& folder, const ResumeRecord& record, Flush flush);
// Download records are never flushed: losing one costs a question about the
// temporary, never data.
Result<void> save_download_record(const std::filesystem::path& folder, const DownloadRecord& record);

// The shared replace of both savers: makes the folder (0700), writes the
// bytes through "<hex>.pending" (replacing a stale one) and renames it onto
// the record.
Result<void> write_record_file(const std::filesystem::path& folder, const std::filesystem::path& record_file,
                               std::string_view bytes, Flush flush);

// No record (nullopt) when the file does not exist or is empty (what a power
// loss may leave of an unflushed save); "无法读取续传记录" when
// it cannot be read; "续传记录损坏，原文件和临时文件均已保留" (upload) or
// "续传记录损坏，临时文件已保留" (download) when it is not a well-formed
// record. Nothing is checked beyond the format.
Result<std::optional<ResumeRecord>> load_record(const std::filesystem::path& folder, std::string_view endpoint,
                                                const std::filesystem::path& source, std::string_view target);
Result<std::optional<DownloadRecord>> load_download_record(const std::filesystem::path& folder,
                                                           std::string_view endpoint, std::string_view source,
                                                           const std::filesystem::path& target);
// The parsers behind the loaders, on bytes already read.
Result<ResumeRecord> parse_record(std::string_view bytes);
Result<DownloadRecord> parse_download_record(std::string_view bytes);

// One file whose transfer a record says is unfinished, as a later start
// lists it for the user to continue.
struct UnfinishedTransfer {
    bool upload = false;
    std::string endpoint;
    std::string source; // local path (upload) or remote path (download)
    std::string target;
    std::string host_key; // names the server whichever saved host reached it
    bool operator==(const UnfinishedTransfer&) const = default;
};
// The records of both folders, uploads first, each folder in file-name
// order. Records that cannot be read or parsed are left out: the transfer
// that meets one says why. A missing folder holds none. Left out as well:
// a finished file whose record outlived it (an upload published, a
// download whose temporary is gone and whose target is there).
std::vector<UnfinishedTransfer> list_unfinished(const std::filesystem::path& upload_folder,
                                                const std::filesystem::path& download_folder);

// Deletes the record's file; a missing one counts as deleted. A stale
// ".pending" sibling is left alone.
Result<void> remove_record(const std::filesystem::path& folder, const ResumeRecord& record);
Result<void> remove_download_record(const std::filesystem::path& folder, const DownloadRecord& record);

// A loaded download record belongs to this download: version 1, the same
// endpoint, host key and source byte for byte, the same target and one of
// the temporaries made from it (the usual one or a variant, as the
// download chose) as paths (component by component). Otherwise
// "续传记录与当前来源或服务器不匹配".
Result<void> check_record_match(const DownloadRecord& record, std::string_view endpoint, std::string_view host_key,
                                std::string_view source, const std::filesystem::path& target);
// The record's temporary is one that a download of `target` writes: beside
// it, named as local_temporary_path names it (the usual name or a variant).
bool names_temporary_of(const DownloadRecord& record, const std::filesystem::path& target);

// Two local paths name the same place when their components are equal:
// repeated separators, "." after the first component and a trailing
// separator make no difference; letter case does.
bool same_local_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The local source's size and modification time, the final link not
// followed. "本地来源已不再是普通文件" for anything but a regular file.
Result<SourceMetadata> read_source_metadata(const std::filesystem::path& source);

} // namespace journal

} // namespace quorvex::sftp
