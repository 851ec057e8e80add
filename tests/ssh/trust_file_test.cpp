/*
 * Checks the known_hosts reader and writer against real OpenSSH: ssh-keygen makes the keys, looks
 * entries up and hashes the file, and its answers are compared with those of read_trust_file and
 * append_trust_line. A missing file means no keys, an unreadable one is an error, and a damaged
 * line counts only when it concerns the host being asked for. Appending must leave the existing
 * bytes alone and refuse host texts that would change the meaning of a line. The fixture gives
 * each case two fresh keys and a path whose directory does not exist yet, so cases that write the
 * file by hand create the directory first.
 */
#include "ssh/trust_file.h"

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::ssh {
namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// A fresh ed25519 key made by ssh-keygen; returns its public line fields.
struct KeyFiles {
    std::string type, base64, fingerprint;
};

KeyFiles make_key(const TempDir& dir, const std::string& name)
{
    const auto path = (dir / name).string();
    // The empty -N means no passphrase; without it ssh-keygen would stop to ask for one.
    auto r = run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string pub = read_file(path + ".pub");
    KeyFiles k;
    // A .pub line is "type base64 comment", so the first two spaces mark off the two fields that
    // are needed.
    const auto sp1 = pub.find(' '), sp2 = pub.find(' ', sp1 + 1);
    k.type = pub.substr(0, sp1);
    k.base64 = pub.substr(sp1 + 1, sp2 - sp1 - 1);
    // ssh-keygen -l prints the bit length, the fingerprint and then the comment; the second field
    // is cut out.
    auto fp = run_process({"ssh-keygen", "-lf", path + ".pub"});
    k.fingerprint = fp.out.substr(fp.out.find(' ') + 1);
    k.fingerprint = k.fingerprint.substr(0, k.fingerprint.find(' '));
    return k;
}

// A failed read is reported with its error chain and counted as -1, which equals no count a case
// expects. A failure can therefore not pass for an empty result.
int key_count(const ConnectResult<StoredHostKeys>& r)
{
    if (!r) {
        ADD_FAILURE() << r.error().chain_text();
        return -1;
    }
    return static_cast<int>(r->keys.size());
}

HostKey host_key(const KeyFiles& k)
{
    HostKey key;
    EXPECT_TRUE(decode_public_key(k.base64, key));
    return key;
}

class TrustFile : public ::testing::Test {
protected:
    // Declared before the keys and the path, because members are initialised in this order and all
    // of them use `dir`.
    TempDir dir{"trust"};
    KeyFiles a = make_key(dir, "a");
    KeyFiles b = make_key(dir, "b");
    std::filesystem::path file = dir / "data" / "known_hosts";
};

TEST_F(TrustFile, FingerprintMatchesSshKeygen)
{
    EXPECT_EQ(host_key(a).fingerprint(), a.fingerprint);
    EXPECT_EQ(host_key(a).type_name(), "ssh-ed25519");
}

TEST_F(TrustFile, FirstAppendCreatesFileWithEmptyLineThenEntryThatOpenSshFinds)
{
    // Nothing exists at this path yet: a first connection reads zero keys, not an error.
    EXPECT_EQ(key_count(read_trust_file("127.0.0.1", 2222, file)), 0);
    ASSERT_THAT(append_trust_line("127.0.0.1", 2222, host_key(a), file), Succeeded());
    // The new file opens with an empty line, and a port other than 22 is written as [host]:port.
    // ssh-keygen then has to find the entry under the same pattern.
    EXPECT_EQ(read_file(file), "\n[127.0.0.1]:2222 ssh-ed25519 " + a.base64 + "\n");
    auto found = run_process({"ssh-keygen", "-F", "[127.0.0.1]:2222", "-f", file.string()});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_THAT(found.out, HasSubstr(a.base64));
    auto keys = read_trust_file("127.0.0.1", 2222, file);
    ASSERT_EQ(key_count(keys), 1);
    EXPECT_EQ(keys->keys[0], host_key(a));
}

TEST_F(TrustFile, AppendStartsNewLineOnlyWhenNeeded)
{
    std::filesystem::create_directories(file.parent_path());
    // No line feed at the end, so the first append has to add one or its entry would become part
    // of the comment. The second append finds the line ended and adds none.
    write_file(file, "# comment");
    ASSERT_THAT(append_trust_line("h", 22, host_key(a), file), Succeeded());
    EXPECT_EQ(read_file(file), "# comment\nh ssh-ed25519 " + a.base64 + "\n");
    ASSERT_THAT(append_trust_line("h2", 22, host_key(b), file), Succeeded());
    EXPECT_EQ(read_file(file), "# comment\nh ssh-ed25519 " + a.base64 + "\nh2 ssh-ed25519 " + b.base64 + "\n");
}

TEST_F(TrustFile, PortsFormDifferentPatterns)
{
    ASSERT_THAT(append_trust_line("h", 22, host_key(a), file), Succeeded());
    // A bare name stands for port 22 only, so the same host on 2222 is unknown. The lookup does
    // not fold case either: "H" finds nothing.
    EXPECT_EQ(key_count(read_trust_file("h", 22, file)), 1);
    EXPECT_EQ(key_count(read_trust_file("h", 2222, file)), 0);
    EXPECT_EQ(key_count(read_trust_file("H", 22, file)), 0);
}

TEST_F(TrustFile, HashedCommaTabAndMultipleEntries)
{
    std::filesystem::create_directories(file.parent_path());
    // Blank lines, a comma list, a comment, tabs as separators, a trailing comment and doubled
    // spaces. [gamma]:2200 stands on two lines, once alone and once as the second name of a list,
    // so it must yield both keys in file order.
    write_file(file, "\n  \nalpha,beta ssh-ed25519 " + a.base64 + "\n# x\n[gamma]:2200\tssh-ed25519\t" + a.base64 +
                         " comment\ngamma,[gamma]:2200  ssh-ed25519  " + b.base64 + "\n");
    EXPECT_EQ(key_count(read_trust_file("beta", 22, file)), 1);
    auto gamma = read_trust_file("gamma", 2200, file);
    ASSERT_EQ(key_count(gamma), 2);
    EXPECT_EQ(gamma->keys[0], host_key(a));
    EXPECT_EQ(gamma->keys[1], host_key(b));
    // ssh-keygen -H rewrites every host field in the hashed form.
    ASSERT_EQ(run_process({"ssh-keygen", "-H", "-f", file.string()}).exit_code, 0);
    // Proves that the names are really hashed, so the lookups below cannot succeed by comparing
    // plain text.
    EXPECT_THAT(read_file(file), ::testing::Not(HasSubstr("alpha")));
    EXPECT_EQ(key_count(read_trust_file("alpha", 22, file)), 1);
    EXPECT_EQ(key_count(read_trust_file("gamma", 2200, file)), 2);
    EXPECT_EQ(key_count(read_trust_file("delta", 22, file)), 0);
}

// One line of each kind beside "h"'s own entry. "@B" stands for key b's
// Base64. Lines this program does not use are passed over, whatever host
// they name; only a broken key of a known type for "h" itself is refused.
struct LineCase {
    const char* name;
    // A std::string, not a char pointer, because one case holds a NUL byte in the middle.
    std::string line;
    bool damaged;  // read_trust_file("h") fails
    int revoked;   // keys of @revoked lines
};

// A revoked line without a usable key is passed over and adds nothing, and so is an unknown key
// type for "h" itself. The NUL case gives its length, 22, since the literal would otherwise end
// after "oth".
const LineCase kLineCases[] = {
    {"other_host_two_fields", "other ssh-ed25519\n", false, 0},
    {"cert_authority", "@cert-authority *.example ssh-ed25519 @B\n", false, 0},
    {"cert_authority_naming_this_host", "@cert-authority h,*.example ssh-ed25519 @B comment\n", false, 0},
    {"unknown_marker", "@future h ssh-ed25519 @B\n", false, 0},
    {"revoked", "@revoked * ssh-ed25519 @B\n", false, 1},
    {"revoked_without_key", "@revoked * ssh-ed25519 !!!!\n", false, 0},
    {"other_host_not_base64", "other ssh-ed25519 !!!!\n", false, 0},
    {"unknown_key_type_for_this_host", "h ssh-future-v1@example.com AAAAB3Nza\n", false, 0},
    {"garbage", "garbage\n", false, 0},
    {"latin1_comment", "other ssh-ed25519 @B caf\xe9\n", false, 0},
    {"nul_byte", std::string("oth\0er ssh-ed25519 @B\n", 22), false, 0},
    {"crlf", "other ssh-ed25519 @B\r\n", false, 0},
    {"broken_key_for_this_host", "h ssh-ed25519 !!!!\n", true, 0},
};

// TrustFile already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TrustFileLines : public TrustFile, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TrustFileLines, OnlyABrokenKeyForTheHostItselfIsRefused)
{
    std::string line = GetParam().line;
    if (const auto at = line.find("@B"); at != std::string::npos)
        line.replace(at, 2, b.base64);
    std::filesystem::create_directories(file.parent_path());
    // The odd line stands before h's own entry, so finding that entry shows that reading went on
    // past it.
    write_file(file, "# ok\n" + line + "h ssh-ed25519 " + a.base64 + "\n");
    auto r = read_trust_file("h", 22, file);
    if (GetParam().damaged) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().user_message(), "主机信任文件已损坏：" + file.string());
        // The same damaged file still answers for another host, with no keys and no error.
        EXPECT_EQ(key_count(read_trust_file("other", 22, file)), 0) << "other hosts are not refused";
        return;
    }
    // Exactly one key, even where the line names "h" or "*": certificate authorities, unknown
    // markers and revoked keys must not turn into trusted keys of the host.
    ASSERT_EQ(key_count(r), 1);
    EXPECT_EQ(r->keys[0], host_key(a));
    EXPECT_EQ(static_cast<int>(r->revoked.size()), GetParam().revoked);
    // Key b is revoked by the "*" line alone; in the other cases the same key on an unused line
    // must not count as revoked.
    EXPECT_EQ(r->is_revoked(host_key(b)), GetParam().revoked > 0);
    EXPECT_FALSE(r->is_revoked(host_key(a)));
}

INSTANTIATE_TEST_SUITE_P(All, TrustFileLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrustFileRead, FileThatCannotBeReadIsUnreadable)
{
    TempDir dir("unreadable");
    const auto file = dir / "known_hosts";
    // A directory in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
    std::filesystem::create_directories(file);
    auto r = read_trust_file("h", 22, file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().own_text(), "无法读取主机信任文件：" + file.string());
}

// The file is only ever appended to: every line it passes over stays byte
// for byte, also one without its line feed at the end.
TEST_F(TrustFile, AppendKeepsTheLinesItPassesOver)
{
    std::filesystem::create_directories(file.parent_path());
    // Line ends of both kinds, a malformed hashed entry, a byte that is not UTF-8 and trailing
    // blanks. Rewriting the file from parsed lines would lose some of these. The last line has no
    // line feed, so the append puts one before its own entry.
    const std::string before = "@cert-authority *.example ssh-ed25519 " + b.base64 + "\r\n@revoked * ssh-ed25519 " +
                               b.base64 + "\n|1|bad|salt h ssh-ed25519 " + b.base64 + "\ncaf\xe9 garbage\t \n" +
                               "other ssh-future-v1@example.com AAAA";
    write_file(file, before);
    ASSERT_THAT(append_trust_line("h", 22, host_key(a), file), Succeeded());
    EXPECT_EQ(read_file(file), before + "\nh ssh-ed25519 " + a.base64 + "\n");
    EXPECT_EQ(key_count(read_trust_file("h", 22, file)), 1);
}

struct HostCheckCase {
    const char* name;
    const char* host;
    bool ok;
};

// The refused characters have a meaning in the file: a comma separates hosts, blanks end the
// field, # starts a comment, * ? and ! form patterns, a leading @ is a marker and a leading | a
// hashed name. Brackets pass only around an IPv6 address. Text beyond ASCII has to be whole UTF-8,
// so the three-byte character cut after two bytes fails.
const HostCheckCase kHostCheckCases[] = {
    {"name", "web-1.example.com", true},
    {"ipv4", "10.0.0.1", true},
    {"ipv6_bare", "fe80::1", true},
    {"ipv6_bracketed", "[fe80::1]", true},
    {"comma_second_host", "a,b", false},
    {"space", "my host", false},
    {"tab", "a\tb", false},
    {"newline", "a\nb", false},
    {"hash", "a#b", false},
    {"wildcard", "*.example", false},
    {"question", "a?", false},
    {"negation", "!a", false},
    {"leading_at", "@cert", false},
    {"leading_bar", "|1|abc", false},
    {"brackets_around_name", "[name]", false},
    {"stray_bracket", "a]", false},
    {"empty", "", false},
    {"unicode_name", "caf\xc3\xa9.example", true},
    {"latin1_byte", "caf\xe9", false},
    {"cut_sequence", "a\xe4\xb8", false},
};

class TrustHostCheck : public ::testing::TestWithParam<HostCheckCase> {};

TEST_P(TrustHostCheck, Cases)
{
    EXPECT_EQ(validate_trust_host(GetParam().host).has_value(), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(All, TrustHostCheck, ::testing::ValuesIn(kHostCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrustFile, UnsafeHostIsNeverWritten)
{
    // Written as it stands, "a,b" would trust the key for two hosts at once.
    auto r = append_trust_line("a,b", 22, host_key(a), file);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().user_message(), HasSubstr("不能写入主机信任文件"));
    // The refusal comes before the file is created.
    EXPECT_FALSE(std::filesystem::exists(file));

    // A host text that is not UTF-8 is refused too, and the file stays as it was.
    ASSERT_TRUE(append_trust_line("good", 22, host_key(a), file));
    auto latin1 = append_trust_line("caf\xe9", 22, host_key(b), file);
    ASSERT_FALSE(latin1);
    // The message shows the bad byte as the four characters \xE9, so it stays readable text.
    EXPECT_THAT(latin1.error().user_message(), HasSubstr("caf\\xE9"));
    EXPECT_EQ(key_count(read_trust_file("good", 22, file)), 1);
}

// Lines whose first non-blank character is '#' are comments for the lookup
// as for OpenSSH: ssh-keygen -F and read_trust_file agree on every host.
TEST_F(TrustFile, CommentsAgreeWithSshKeygen)
{
    std::filesystem::create_directories(file.parent_path());
    write_file(file, "  #disabled,10.0.0.5 ssh-ed25519 " + a.base64 + "\n\t# 10.0.0.6 ssh-ed25519 " + a.base64 +
                         "\n#10.0.0.7 ssh-ed25519 " + a.base64 + "\n10.0.0.8 ssh-ed25519 " + b.base64 +
                         "\n  10.0.0.9 ssh-ed25519 " + b.base64 + "\n");
    const struct {
        const char* host;
        int keys;
    } cases[] = {{"10.0.0.5", 0}, {"disabled", 0}, {"10.0.0.6", 0}, {"10.0.0.7", 0}, {"10.0.0.8", 1}, {"10.0.0.9", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(key_count(read_trust_file(c.host, 22, file)), c.keys);
        // ssh-keygen -F exits with 0 only when it finds the host, so the exit code alone gives
        // OpenSSH's answer.
        const bool openssh_found = run_process({"ssh-keygen", "-F", c.host, "-f", file.string()}).exit_code == 0;
        EXPECT_EQ(openssh_found, c.keys > 0);
    }
}

}  // namespace
}  // namespace quorvex::ssh
