/*
 * Checks how resume records for uploads and downloads are turned into JSON, named, stored, found
 * again and matched against a transfer. Fixed sample records and their exact expected bytes are
 * the shared base: the format tests compare against the bytes, and the damage tests edit those
 * same bytes into broken variants. Most file tests take a fresh temporary folder, save or plant a
 * file under the name that record_path derives from endpoint, source and target, then load it by
 * the same three texts. The rest cover when a save reaches the disk, what a killed writer leaves
 * behind, how new records are built and how a local source is measured.
 */
#include "sftp/journal.h"

#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::sftp {
namespace {

using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::string_literals;

// Stands for a regular file replacing an existing target, so source_metadata and original are set
// and link_target stays empty. The quotes and non-ASCII letters in the paths exercise escaping and
// UTF-8. A change here must be repeated in kUploadBytes.
ResumeRecord sample_upload()
{
    ResumeRecord record;
    record.endpoint = "root@127.0.0.1:22";
    record.host_key = "SHA256:abc";
    record.source = "/home/u/报告 \"q\".txt";
    record.source_metadata = SourceMetadata{1024, 1700000000123456789u};
    record.target = "/srv/报告.txt";
    record.temporary = "/srv/报告.txt.filepart";
    record.backup = "/srv/.quorvex-0f8b2c3e-1d2a-4b7c-9e01-23456789abcd.backup";
    record.original = FileMetadata{FileKind::File, 10, 1700000000u, 0100644u};
    record.phase = ResumePhase::Ready;
    return record;
}

// The counterpart for a symbolic link: link_target is set, source_metadata is not, and original
// lacks its time and permissions, so the null forms get written too.
ResumeRecord sample_link()
{
    ResumeRecord record;
    record.endpoint = "u@h:2222";
    record.host_key = "SHA256:k";
    record.source = "/l";
    record.link_target = "a\tb\x01\\c";
    record.target = "/t";
    record.temporary = "/t.filepart";
    record.backup = "/.quorvex-0f8b2c3e-1d2a-4b7c-9e01-23456789abcd.backup";
    record.original = FileMetadata{FileKind::Symlink, 3, std::nullopt, std::nullopt};
    record.phase = ResumePhase::Writing;
    return record;
}

DownloadRecord sample_download()
{
    DownloadRecord record;
    record.endpoint = "u@h:2222";
    record.host_key = "SHA256:k";
    record.source = "/r/a.bin";
    // For a download the source is the remote file, so its metadata has the FileMetadata form with
    // a kind, not the size and nanoseconds of an upload's local source.
    record.source_metadata = FileMetadata{FileKind::File, 5, std::nullopt, 0100600u};
    record.target = "/dl/a.bin";
    record.temporary = "/dl/a.bin.filepart";
    return record;
}

// Permissions are written in decimal: 0100644 octal is 33188. The helpers below edit this text and
// rely on its shape: no space after a colon, phase as the last key, and a closing brace as the
// last byte.
constexpr const char* kUploadBytes =
    R"({"version":2,"endpoint":"root@127.0.0.1:22","host_key":"SHA256:abc","source":"/home/u/报告 \"q\".txt",)"
    R"("source_metadata":{"size":1024,"modified_ns":1700000000123456789},"link_target":null,)"
    R"("target":"/srv/报告.txt","temporary":"/srv/报告.txt.filepart",)"
    R"("backup":"/srv/.quorvex-0f8b2c3e-1d2a-4b7c-9e01-23456789abcd.backup",)"
    R"("original":{"kind":"File","size":10,"modified":1700000000,"permissions":33188},"phase":"Ready"})";

constexpr const char* kLinkBytes =
    R"({"version":2,"endpoint":"u@h:2222","host_key":"SHA256:k","source":"/l","source_metadata":null,)"
    R"("link_target":"a\tb\u0001\\c","target":"/t","temporary":"/t.filepart",)"
    R"("backup":"/.quorvex-0f8b2c3e-1d2a-4b7c-9e01-23456789abcd.backup",)"
    R"("original":{"kind":"Symlink","size":3,"modified":null,"permissions":null},"phase":"Writing"})";

// Permissions 0100600 octal come out as 33152. The temporary key has to stay last, because a test
// below cuts the text from there to the end.
constexpr const char* kDownloadBytes =
    R"({"version":1,"endpoint":"u@h:2222","host_key":"SHA256:k","source":"/r/a.bin",)"
    R"("source_metadata":{"kind":"File","size":5,"modified":null,"permissions":33152},)"
    R"("target":"/dl/a.bin","temporary":"/dl/a.bin.filepart"})";

// The record a load found; a failure or no record fails the test.
template <typename T> T loaded(const Result<std::optional<T>>& result)
{
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The check after it keeps a failed or empty result from being
    // dereferenced; the caller goes on with a default record.
    EXPECT_THAT(result, Succeeded());
    if (!result || !*result) {
        ADD_FAILURE() << "no record";
        return T{};
    }
    return **result;
}

template <typename T> bool absent(const Result<std::optional<T>>& result)
{
    EXPECT_THAT(result, Succeeded());
    // A failed load gives false as well as a test failure, so an error cannot pass for a missing
    // record.
    return result && !*result;
}

TEST(JournalFormat, RecordsAreWrittenAsOneCompactLineInFieldOrder)
{
    EXPECT_THAT(journal::serialize(sample_upload()), HasValue(std::string(kUploadBytes)));
    EXPECT_THAT(journal::serialize(sample_link()), HasValue(std::string(kLinkBytes)));
    EXPECT_THAT(journal::serialize(sample_download()), HasValue(std::string(kDownloadBytes)));
}

TEST(JournalFormat, SavedRecordsReadBackEqual)
{
    TempDir dir;
    const auto folder = dir / "upload-resume";
    // Both records go into one folder. They differ in endpoint, source and target, so they get
    // different file names and neither save touches the other.
    for (const ResumeRecord& record : {sample_upload(), sample_link()}) {
        ASSERT_THAT(journal::save_record(folder, record), Succeeded());
        EXPECT_EQ(loaded(journal::load_record(folder, record.endpoint, record.source, record.target)), record);
    }
    const DownloadRecord download = sample_download();
    ASSERT_THAT(journal::save_download_record(dir / "download-resume", download), Succeeded());
    EXPECT_EQ(loaded(journal::load_download_record(dir / "download-resume", download.endpoint, download.source,
                                                   download.target)),
              download);
    // The stored file holds exactly the serialized text, with no newline or other framing added.
    EXPECT_EQ(read_file(journal::record_path(folder, "root@127.0.0.1:22", "/home/u/报告 \"q\".txt", "/srv/报告.txt")),
              kUploadBytes);
}

TEST(JournalFormat, NanosecondsBeyondSixtyFourBitsSurvive)
{
    TempDir dir;
    ResumeRecord record = sample_upload();
    // The 1 is widened before the shift, as shifting a 64-bit value by 64 is undefined. The sum
    // lies just above 2^64, so a reader or writer going through 64 bits would bring back 12345.
    const NanosecondsU128 big = (NanosecondsU128(1) << 64) + 12345; // 18446744073709563961
    record.source_metadata->modified_ns = big;
    ASSERT_THAT(journal::save_record(dir.path(), record), Succeeded());
    const std::string bytes =
        read_file(journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target));
    // The closing brace in the pattern proves that the number ends there and is written as plain
    // digits, neither quoted nor in exponent form.
    EXPECT_THAT(bytes, HasSubstr("\"modified_ns\":18446744073709563961}"));
    auto back = loaded(journal::load_record(dir.path(), record.endpoint, record.source, record.target));
    ASSERT_TRUE(back.source_metadata);
    EXPECT_TRUE(back.source_metadata->modified_ns == big);
    // The inverted zero is 2^128 - 1, the largest value. The next line parses one more than that,
    // which must give nullopt and not wrap round to 0.
    EXPECT_EQ(u128_to_string(~NanosecondsU128(0)), "340282366920938463463374607431768211455");
    EXPECT_EQ(u128_from_string("340282366920938463463374607431768211456"), std::nullopt);
}

TEST(JournalNames, NameIsTheDigestOfTheLengthPrefixedTexts)
{
    // The digest is spelled out to pin the naming scheme: a load finds a record by this name, so
    // another scheme would no longer find records already on disk.
    EXPECT_EQ(journal::record_path("/j", "abc", "d", "e"),
              "/j/cef8ed34f8a826e544d638e0238f041292a57ddb6c97933fd4c442b97670db6c.json");
    // The length prefix keeps the texts apart: moving a byte between them changes the name.
    EXPECT_NE(journal::record_path("/j", "ab", "cd", "e"), journal::record_path("/j", "abc", "d", "e"));
    // No path is normalised first.
    EXPECT_NE(journal::record_path("/j", "abc", "/dl/a.bin", "e"), journal::record_path("/j", "abc", "/dl//a.bin", "e"));
}

// The name becomes part of the gtest test name, so it has to be unique in the table and use only
// letters, digits and underscores. The bytes are an owned string because many entries are
// assembled at run time.
struct CorruptCase {
    const char* name;
    std::string bytes;
};

// A valid upload record with one key's value replaced (or the key dropped
// when `value` is null).
std::string upload_with(const std::string& key, const char* value)
{
    std::string bytes = kUploadBytes;
    // The quotes and colon make the match exact: "target": does not match inside "link_target":,
    // and "source": does not match "source_metadata":.
    const std::string needle = "\"" + key + "\":";
    const auto start = bytes.find(needle);
    EXPECT_NE(start, std::string::npos) << key;
    std::size_t end = start + needle.size();
    int depth = 0;
    bool in_string = false;
    // Walks from the byte after the colon to the comma or closing brace that ends the value, so
    // end is left on that delimiter.
    for (; end < bytes.size(); ++end) {
        const char c = bytes[end];
        // Inside a string, commas and brackets are plain text. A backslash skips the byte after
        // it, so the escaped quotes in the sample's source path do not end the string.
        if (in_string) {
            if (c == '\\')
                ++end;
            else if (c == '"')
                in_string = false;
            continue;
        }
        // Delimiters count only at depth 0. For original, the opening brace raises depth to 1, its
        // inner commas are passed over, its own closing brace lowers depth to 0, and the comma
        // after it stops the walk. For phase, the record's closing brace is met at depth 0 and
        // stops it.
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth-- == 0)
            break;
        else if (c == ',' && depth == 0)
            break;
    }
    if (!value) {
        // Dropping a key must drop one comma too. For a middle key such as backup it is the comma
        // after the value, at end; for the last key, phase, it is the one before the key, at start
        // - 1, and the closing brace is kept.
        const bool last = bytes[end] == '}';
        return bytes.substr(0, last ? start - 1 : start) + bytes.substr(last ? end : end + 1);
    }
    return bytes.substr(0, start + needle.size()) + value + bytes.substr(end);
}

std::string nested(int levels)
{
    // Gives empty arrays inside each other: 2 levels make [[]].
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// The record inside an unknown key, so that the whole document nests `levels` deep.
std::string upload_nesting(int levels)
{
    // The closing brace is taken off so that one more key can be added. The record's own object
    // counts as a level, hence levels - 1 arrays: 128 means one object around 127 arrays.
    std::string bytes = kUploadBytes;
    bytes.pop_back();
    return bytes + ",\"extra\":" + nested(levels - 1) + "}";
}

// Each entry must fail to load. Numbers sit one past their limit: 4294967296 is 2^32,
// 18446744073709551616 is 2^64, and the longest is 2^128. The duplicate key repeats the same phase
// value, so the repetition itself is the error. White space alone counts as damage, whereas a file
// of zero bytes counts as no record. The table is filled during static initialisation, which works
// because kUploadBytes is constexpr and already set by then.
const CorruptCase kCorruptUploads[] = {
    {"white_space_only", " \t\r\n"},
    {"empty_object", "{}"},
    {"not_an_object", "[]"},
    {"truncated", std::string(kUploadBytes).substr(0, 120)},
    {"trailing_bytes", std::string(kUploadBytes) + "x"},
    {"second_value", std::string(kUploadBytes) + "{}"},
    {"duplicate_key", std::string("{\"phase\":\"Ready\",") + (kUploadBytes + 1)},
    {"phase_in_lower_case", upload_with("phase", "\"ready\"")},
    {"unknown_phase", upload_with("phase", "\"Done\"")},
    {"unknown_kind", upload_with("original", R"({"kind":"file","size":1})")},
    {"missing_phase", upload_with("phase", nullptr)},
    {"missing_backup", upload_with("backup", nullptr)},
    {"null_target", upload_with("target", "null")},
    {"string_for_number", upload_with("version", "\"2\"")},
    {"fraction", upload_with("version", "2.0")},
    {"exponent", upload_with("version", "2e0")},
    {"negative", upload_with("version", "-2")},
    {"negative_zero", upload_with("version", "-0")},
    {"u32_overflow", upload_with("version", "4294967296")},
    {"u64_overflow", upload_with("source_metadata", R"({"size":18446744073709551616,"modified_ns":1})")},
    {"u128_overflow",
     upload_with("source_metadata", R"({"size":1,"modified_ns":340282366920938463463374607431768211456})")},
    {"modified_over_u32", upload_with("original", R"({"kind":"File","size":1,"modified":4294967296})")},
    {"metadata_not_an_object", upload_with("source_metadata", "[1,2]")},
    {"number_for_link_target", upload_with("link_target", "7")},
    {"invalid_utf8", upload_with("endpoint", "\"\xff\"")},
    {"nested_128_levels", upload_nesting(128)},
};

class JournalCorruptUpload : public testing::TestWithParam<CorruptCase> {};

// The expected text tells the user that the record is damaged and that the original and temporary
// files were both kept. The final comparison shows that loading neither deletes nor repairs the
// damaged file.
TEST_P(JournalCorruptUpload, IsReportedAndTheFileKept)
{
    TempDir dir;
    const auto file = journal::record_path(dir.path(), "e", "/s", "/t");
    write_file(file, GetParam().bytes);
    EXPECT_THAT(journal::load_record(dir.path(), "e", "/s", "/t"),
                FailsWith(ErrorKind::InvalidInput, "续传记录损坏，原文件和临时文件均已保留"));
    EXPECT_EQ(read_file(file), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, JournalCorruptUpload, testing::ValuesIn(kCorruptUploads),
                         [](const auto& info) { return std::string(info.param.name); });

// A download's text mentions only the temporary file. Null source_metadata is damage here, while
// an upload accepts it, as the link sample shows.
TEST(JournalLoad, CorruptDownloadRecordsHaveTheirOwnText)
{
    std::string null_metadata = kDownloadBytes;
    const auto at = null_metadata.find("{\"kind\"");
    // The metadata object holds no nested object, so the first closing brace after its start is
    // its own; the + 1 takes that brace into the replaced range.
    null_metadata.replace(at, null_metadata.find('}', at) + 1 - at, "null");
    std::string missing_temporary = kDownloadBytes;
    // Erasing from a position without a length removes the rest of the text, including the
    // record's closing brace, which the next line puts back.
    missing_temporary.erase(missing_temporary.find(",\"temporary\""));
    missing_temporary += "}";
    for (const std::string& bytes : {null_metadata, missing_temporary, std::string(" ")}) {
        TempDir dir;
        const auto file = journal::record_path(dir.path(), "e", "/r", "/l");
        write_file(file, bytes);
        EXPECT_THAT(journal::load_download_record(dir.path(), "e", "/r", "/l"),
                    FailsWith(ErrorKind::InvalidInput, "续传记录损坏，临时文件已保留"))
            << bytes;
        EXPECT_EQ(read_file(file), bytes);
    }
}

TEST(JournalLoad, AcceptsUnknownKeysMissingOptionalsAnyOrderAndSurroundingSpace)
{
    // The three optional keys are left out altogether, which must read the same as null. Any other
    // key is required: the table above has cases without phase and without backup.
    const std::string without_optionals =
        R"({"version":2,"endpoint":"e","host_key":"k","source":"/s","target":"/t","temporary":"/t.filepart",)"
        R"("backup":"/b","phase":"Ready"})";
    auto bare = journal::parse_record(without_optionals);
    ASSERT_THAT(bare, Succeeded()) << without_optionals;
    EXPECT_EQ(bare->source_metadata, std::nullopt);
    EXPECT_EQ(bare->link_target, std::nullopt);
    EXPECT_EQ(bare->original, std::nullopt);

    // Unknown keys are tolerated both at the top level and inside original, and their values may
    // be nested.
    const std::string reordered =
        R"({"phase":"Published","backup":"/b","temporary":"/t.filepart","target":"/t","source":"/s",)"
        R"("host_key":"k","endpoint":"e","version":2,"unknown":{"nested":[1,2,{"x":null}]},)"
        R"("original":{"permissions":null,"size":0,"kind":"Directory","future":true}})";
    auto loaded = journal::parse_record(" \r\n\t" + reordered + "\n ");
    ASSERT_THAT(loaded, Succeeded());
    EXPECT_EQ(loaded->phase, ResumePhase::Published);
    EXPECT_EQ(loaded->original, (FileMetadata{FileKind::Directory, 0, std::nullopt, std::nullopt}));
    // The reader checks the format only: another version still loads.
    EXPECT_THAT(journal::parse_record(upload_with("version", "7")), Succeeded());
    // The deepest nesting accepted; the table's nested_128_levels case is one level more and is
    // refused.
    EXPECT_THAT(journal::parse_record(upload_nesting(127)), Succeeded());
}

TEST(JournalSave, FirstSaveMakesThePrivateFolderAndMissingRecordsAreNone)
{
    TempDir dir;
    const auto folder = dir / "data" / "upload-resume";
    // Neither the folder nor its parent exists yet. That counts as no record, not as a read error.
    EXPECT_TRUE(absent(journal::load_record(folder, "e", "/s", "/t")));
    ResumeRecord record = sample_upload();
    ASSERT_THAT(journal::save_record(folder, record), Succeeded());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask keeps the permission bits alone: 0700 for the folder and, below, 0600 for the
    // record, so other users can neither list nor read them.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto file = journal::record_path(folder, record.endpoint, record.source.native(), record.target);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Removing twice shows that a record already gone is a success, so a cleanup can be repeated.
    EXPECT_THAT(journal::remove_record(folder, record), Succeeded());
    EXPECT_THAT(journal::remove_record(folder, record), Succeeded());
    EXPECT_TRUE(absent(journal::load_record(folder, record.endpoint, record.source, record.target)));
}

// What a power loss soon after an unflushed save may leave: the record's
// name without its bytes. It is no record, and the next save replaces it.
TEST(JournalLoad, AnEmptyRecordIsNoneAndTheNextSaveReplacesIt)
{
    TempDir dir;
    ResumeRecord record = sample_upload();
    const auto file = journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target);
    write_file(file, "");
    EXPECT_TRUE(absent(journal::load_record(dir.path(), record.endpoint, record.source, record.target)));
    // The empty file must not count as an unchanged record, or the save would be skipped and the
    // name would stay without bytes.
    ASSERT_THAT(journal::save_record(dir.path(), record, journal::Flush::No), Succeeded());
    auto loaded = journal::load_record(dir.path(), record.endpoint, record.source, record.target);
    ASSERT_THAT(loaded, Succeeded());
    EXPECT_TRUE(*loaded && **loaded == record);

    const auto download = journal::record_path(dir.path(), "e", "/r", "/l");
    write_file(download, "");
    EXPECT_TRUE(absent(journal::load_download_record(dir.path(), "e", "/r", "/l")));
}

TEST(JournalSave, StalePendingSiblingIsReplacedAndLeftAloneOnRemove)
{
    TempDir dir;
    ResumeRecord record = sample_upload();
    const auto file = journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target);
    // The pending file has the record's digest with .pending in place of .json. Here it holds the
    // half-written bytes of an interrupted save, which the next save must neither trip over nor
    // append to.
    auto pending = file;
    pending.replace_extension(".pending");
    write_file(pending, "{\"half");
    record.phase = ResumePhase::Publishing;
    ASSERT_THAT(journal::save_record(dir.path(), record), Succeeded());
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_THAT(read_file(file), HasSubstr("\"phase\":\"Publishing\""));
    // Planted again because the save used up the first one. Removing a record deletes the .json
    // file and leaves this sibling.
    write_file(pending, "{\"half");
    ASSERT_THAT(journal::remove_record(dir.path(), record), Succeeded());
    EXPECT_TRUE(std::filesystem::exists(pending));
}

TEST(JournalList, EveryReadableRecordOfBothFoldersUploadsFirst)
{
    TempDir dir;
    const auto uploads = dir / "upload-resume";
    const auto downloads = dir / "download-resume";
    // Missing folders give an empty list, so a first start needs no preparation.
    EXPECT_TRUE(journal::list_unfinished(uploads, downloads).empty()) << "no folders yet";
    ASSERT_THAT(journal::save_record(uploads, sample_upload()), Succeeded());
    ASSERT_THAT(journal::save_download_record(downloads, sample_download()), Succeeded());
    // Left out: a damaged record, an emptied one, a half-written save, another file.
    write_file(downloads / (std::string(64, 'a') + ".json"), "{\"version\":");
    // One unusable file must not hide the good records: the list passes over damage that a direct
    // load would report as an error.
    write_file(downloads / (std::string(64, 'b') + ".json"), "");
    write_file(downloads / (std::string(64, 'c') + ".pending"), "{\"half");
    write_file(uploads / "notes.txt", "x");
    // The leading flag is true for an upload and false for a download; the texts after it are
    // endpoint, source, target and host key.
    const std::vector<journal::UnfinishedTransfer> want{
        {true, "root@127.0.0.1:22", "/home/u/报告 \"q\".txt", "/srv/报告.txt", "SHA256:abc"},
        {false, "u@h:2222", "/r/a.bin", "/dl/a.bin", "SHA256:k"},
    };
    EXPECT_EQ(journal::list_unfinished(uploads, downloads), want);
}

TEST(JournalSave, AnUnchangedRecordIsNotWrittenAgainUnlessFlushed)
{
    TempDir dir;
    ResumeRecord record = sample_upload();
    record.phase = ResumePhase::Writing;
    const auto file = journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target);
    // The inode shows whether a save really wrote. The old file still holds its inode while the
    // replacement is being written, so a rename is bound to change the number.
    auto inode = [&] {
        struct stat st{};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    ASSERT_THAT(journal::save_record(dir.path(), record), Succeeded());
    const auto first = inode();
    ASSERT_THAT(journal::save_record(dir.path(), record), Succeeded());
    EXPECT_EQ(inode(), first); // skipped: the rename would bring a new inode
    // An explicit flush writes even when the bytes are the same, as the earlier saves in this
    // phase were not flushed and may not have reached the disk.
    ASSERT_THAT(journal::save_record(dir.path(), record, journal::Flush::Yes), Succeeded());
    EXPECT_NE(inode(), first);
}

TEST(JournalSave, OnlyPhasesWithABackupInPlayAreFlushedByDefault)
{
    ResumeRecord record = sample_upload();
    for (auto phase : {ResumePhase::Writing, ResumePhase::Ready}) {
        record.phase = phase;
        EXPECT_EQ(journal::flush_for(record), journal::Flush::No);
    }
    for (auto phase : {ResumePhase::BackingUp, ResumePhase::BackedUp, ResumePhase::Publishing, ResumePhase::Published}) {
        record.phase = phase;
        EXPECT_EQ(journal::flush_for(record), journal::Flush::Yes);
        record.original.reset(); // no target, so no backup
        EXPECT_EQ(journal::flush_for(record), journal::Flush::No);
        // Put back for the next phase in the loop, which first expects a flush with an original
        // present.
        record.original = sample_upload().original;
    }
}

TEST(JournalSave, FailuresNameTheStepThatFailed)
{
    TempDir dir;
    ResumeRecord record = sample_upload();

    // Only the final rename carries the journal's own text.
    const auto file = journal::record_path(dir.path(), record.endpoint, record.source.native(), record.target);
    // Makes the record's own name a directory with something in it, so the finished file cannot be
    // renamed onto it.
    std::filesystem::create_directories(file / "occupied");
    EXPECT_THAT(journal::save_record(dir.path(), record, journal::Flush::Yes),
                FailsWith(ErrorKind::Io, "无法保存续传进度"));

    // Other steps give the system's text.
    write_file(dir / "a-file", "");
    // A folder cannot be made below a regular file; on Linux that is error 20, not a directory.
    EXPECT_THAT(journal::save_record(dir / "a-file" / "upload-resume", record),
                FailsWith(ErrorKind::Io, HasSubstr("(os error 20)")));

    // A source that is not UTF-8 cannot be written, and nothing is.
    record.source = "/home/u/\xff.bin";
    // The folder staying absent shows that the text is checked before anything is created on disk.
    EXPECT_THAT(journal::save_record(dir / "fresh", record),
                FailsWith(ErrorKind::InvalidInput, "路径不是有效的 UTF-8"));
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh"));
}

TEST(JournalSave, UnreadableRecordIsAnErrorNotAbsent)
{
    TempDir dir;
    const auto file = journal::record_path(dir.path(), "e", "/s", "/t");
    // A directory under the record's name exists but cannot be read as a file. Reporting none
    // would let a caller take an interrupted transfer for a new one.
    std::filesystem::create_directories(file);
    EXPECT_THAT(journal::load_record(dir.path(), "e", "/s", "/t"), FailsWith(ErrorKind::Io, "无法读取续传记录"));
}

// A save is one rename: a writer killed at any instant leaves the previous
// record or the new one, each complete.
TEST(JournalSave, RecordsSurviveAWriterKilledAtAnyMoment)
{
    TempDir dir;
    const auto folder = dir / "upload-resume";
    ResumeRecord base = sample_upload();
    ASSERT_THAT(journal::save_record(folder, base), Succeeded());
    // The fixed seed repeats the same series of delays in each run, though where a kill lands
    // still depends on scheduling.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ResumeRecord record = base;
            // The child never leaves this loop, so it cannot fall through into the parent's checks
            // or gtest's teardown. Endpoint, source and target stay the same, so all its saves hit
            // one file name.
            for (std::uint64_t i = 0;; ++i) {
                record.phase = static_cast<ResumePhase>(i % 6);
                record.source_metadata->size = i;
                // Lengths from 0 to 299 make successive records differ in size, so old and new
                // bytes mixed in one file would not parse.
                record.link_target = std::string(i % 300, 'x');
                (void)journal::save_record(folder, record, i % 2 ? journal::Flush::Yes : journal::Flush::No);
            }
        }
        // Waits 200 to 3199 microseconds, which spreads the kills over different steps of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Confirms that the child was ended by a signal and did not exit by itself.
        ASSERT_TRUE(WIFSIGNALED(status));
        // A .pending file cut short by the kill is allowed and skipped. The folder is not cleaned
        // between rounds, so later saves also have to cope with such leftovers.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".json")
                continue;
            auto loaded = journal::parse_record(read_file(entry.path()));
            ASSERT_THAT(loaded, Succeeded()) << "round " << round;
        }
    }
}

struct MatchCase {
    const char* name;
    const char* target;
    bool matches;
};

// Repeated separators and single dots do not change a local path. Letter case does, and a ..
// component is compared as it stands, since resolving it could be wrong where x is a link.
const MatchCase kMatchCases[] = {
    {"same", "/dl/a.bin", true},
    {"repeated_separator", "/dl//a.bin", true},
    {"dot_component", "/dl/./a.bin", true},
    {"letter_case_matters", "/DL/a.bin", false},
    {"other_name", "/dl/b.bin", false},
    {"dot_dot_is_not_resolved", "/dl/x/../a.bin", false},
};

class JournalRecordMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(JournalRecordMatch, TargetsCompareByComponents)
{
    // All arguments except the target agree with the sample, so the target alone decides the
    // result.
    const auto result = journal::check_record_match(sample_download(), "u@h:2222", "SHA256:k", "/r/a.bin",
                                                    GetParam().target);
    if (GetParam().matches)
        EXPECT_THAT(result, Succeeded());
    else
        EXPECT_THAT(result, FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
}

INSTANTIATE_TEST_SUITE_P(Table, JournalRecordMatch, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JournalRecordMatch, LocalPathsCompareByComponents)
{
    // A trailing separator is ignored.
    EXPECT_TRUE(journal::same_local_path("/dl/a/", "/dl/a"));
    EXPECT_TRUE(journal::same_local_path("dl/./a", "dl//a"));
    EXPECT_TRUE(journal::same_local_path("./a", "./a"));
    EXPECT_FALSE(journal::same_local_path("./a", "a")); // a leading dot stays
    EXPECT_FALSE(journal::same_local_path("/dl/a", "dl/a"));
}

TEST(JournalRecordMatch, EveryOtherFieldMustBeEqual)
{
    // Applies one change to a fresh sample and passes the rest through with a fixed target, so
    // each check below differs from the passing one in a single value.
    const auto mismatch = [](auto change, const char* endpoint, const char* host_key, const char* source) {
        DownloadRecord record = sample_download();
        change(record);
        return journal::check_record_match(record, endpoint, host_key, source, "/dl/a.bin");
    };
    const auto keep = [](DownloadRecord&) {};
    EXPECT_THAT(mismatch(keep, "u@h:2222", "SHA256:k", "/r/a.bin"), Succeeded());
    // A download record must have version 1, though parsing alone accepts other numbers.
    EXPECT_THAT(mismatch([](DownloadRecord& r) { r.version = 2; }, "u@h:2222", "SHA256:k", "/r/a.bin"),
                FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
    EXPECT_THAT(mismatch(keep, "u@h:22", "SHA256:k", "/r/a.bin"),
                FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
    EXPECT_THAT(mismatch(keep, "u@h:2222", "SHA256:K", "/r/a.bin"),
                FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
    // The source is a remote path and is compared as exact text, unlike the local target, where a
    // doubled separator is ignored.
    EXPECT_THAT(mismatch(keep, "u@h:2222", "SHA256:k", "/r//a.bin"),
                FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
    EXPECT_THAT(mismatch([](DownloadRecord& r) { r.temporary = "/dl/a.bin.part"; }, "u@h:2222", "SHA256:k",
                         "/r/a.bin"),
                FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"));
    // A numbered temporary beside the target is the download's own; one elsewhere, or of another name, is not.
    EXPECT_THAT(mismatch([](DownloadRecord& r) { r.temporary = "/dl//a.bin~4.filepart"; }, "u@h:2222", "SHA256:k",
                         "/r/a.bin"),
                Succeeded());
    // These fail for another file name, another folder, and a number out of range: ~4 is accepted
    // above, ~100 is not.
    for (const char* other : {"/dl/b.bin~1.filepart", "/elsewhere/a.bin~1.filepart", "/dl/a.bin~100.filepart"})
        EXPECT_THAT(mismatch([other](DownloadRecord& r) { r.temporary = other; }, "u@h:2222", "SHA256:k",
                             "/r/a.bin"),
                    FailsWith(ErrorKind::InvalidInput, "续传记录与当前来源或服务器不匹配"))
            << other;
}

TEST(ResumeRecordCreate, NewRecordsShareTheTemporaryAndDrawTheirOwnBackup)
{
    const FileMetadata original{FileKind::File, 4, 1u, 0100644u};
    // Both records describe the same transfer. The temporary follows from the target, so a later
    // run finds it again; the backup name is random, so one run's backup does not collide with
    // another's.
    auto a = ResumeRecord::create("e", "k", "/s", "/srv/data/a.txt", original);
    auto b = ResumeRecord::create("e", "k", "/s", "/srv/data/a.txt", std::nullopt);
    ASSERT_THAT(a, Succeeded());
    ASSERT_THAT(b, Succeeded());
    EXPECT_EQ(a->version, 2u);
    EXPECT_EQ(a->phase, ResumePhase::Writing);
    EXPECT_EQ(a->temporary, "/srv/data/a.txt.filepart");
    EXPECT_EQ(a->temporary, b->temporary);
    EXPECT_NE(a->backup, b->backup);
    EXPECT_EQ(a->original, original);
    EXPECT_EQ(b->original, std::nullopt);
    EXPECT_EQ(a->source_metadata, std::nullopt);
    EXPECT_EQ(a->link_target, std::nullopt);
    // Spells out a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. The backup sits in the target's own folder.
    const std::regex backup(R"(/srv/data/\.quorvex-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.backup)");
    EXPECT_TRUE(std::regex_match(a->backup, backup)) << a->backup;
    // For a target directly under the root, the folder part must not produce a double slash before
    // the backup name.
    auto root = ResumeRecord::create("e", "k", "/s", "/a.txt", std::nullopt);
    ASSERT_THAT(root, Succeeded());
    EXPECT_TRUE(root->backup.starts_with("/.quorvex-")) << root->backup;
}

TEST(ResumeRecordCreate, RefusesATargetWithNul)
{
    // The s suffix keeps the NUL and the b after it. A plain literal would end at the NUL and pass
    // /srv/a, a valid path.
    EXPECT_THAT(ResumeRecord::create("e", "k", "/s", "/srv/a\0b"s, std::nullopt),
                FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
}

TEST(ReadSourceMetadata, RegularFilesOnly)
{
    TempDir dir;
    write_file(dir / "f", "12345");
    std::filesystem::create_directory(dir / "d");
    // The link points to a regular file, so refusing it shows that links are not followed.
    std::filesystem::create_symlink(dir / "f", dir / "l");
    // Opening a FIFO for reading normally waits for a writer, so a reader that opened it before
    // checking its type could hang here.
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    auto metadata = journal::read_source_metadata(dir / "f");
    ASSERT_THAT(metadata, Succeeded());
    EXPECT_EQ(metadata->size, 5u);
    // Seconds are widened before the multiplication, so the sum is done in 128 bits: 1700000000 s
    // and 123456789 ns give 1700000000123456789.
    EXPECT_TRUE(metadata->modified_ns ==
                NanosecondsU128(st.st_mtim.tv_sec) * 1000000000u + NanosecondsU128(st.st_mtim.tv_nsec));
    for (const char* other : {"d", "l", "p"})
        EXPECT_THAT(journal::read_source_metadata(dir / other),
                    FailsWith(ErrorKind::InvalidInput, "本地来源已不再是普通文件"))
            << other;
    // A missing file keeps the system's own error (2, no such file) and the Io kind, so callers
    // can tell it from a source that changed its type.
    EXPECT_THAT(journal::read_source_metadata(dir / "missing"), FailsWith(ErrorKind::Io, HasSubstr("(os error 2)")));
}

} // namespace
} // namespace quorvex::sftp
