/*
 * Finds the keys stored for a host in a known_hosts file and adds new ones at its end. Reading
 * loads the whole file, cuts it into lines and fields that are views into that text, compares the
 * host field with the pattern for host and port, and turns the key field into bytes that libssh
 * must be able to load. Appending checks the host text, looks at the file's last byte and writes
 * the new line through the same descriptor. Both sides build the pattern with one function, which
 * is what lets a written line match later.
 */
#include "ssh/trust_file.h"
#include "core/utf8.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <libssh/libssh.h>

#if defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <sys/stat.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/text.h"
#include "core/unique_fd.h"
#if defined(_WIN32)
#include "core/path_text.h"
#endif

namespace quorvex::ssh {

namespace {

// The index of a character is its six-bit value. base64_value is the inverse, so the two must
// change together or encoded keys would no longer decode.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, so base64_decode has to deal with
// padding before it calls this.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Takes no account of the locale, and bytes from 0x80 up never count as space, so UTF-8 text is
// not cut inside a character.
bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Fields split at runs of white space, as OpenSSH reads known_hosts.
std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        // After trailing white space start equals i at the end of the line; the test keeps that
        // empty field out.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Returns views into text without the line ends: "a\r\nb\n" gives "a" and "b". The final line feed
// starts no further line, while an empty line in between stays as an empty view.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The host name cannot be read back from a hashed entry, so the pattern is hashed with the entry's
// salt as the HMAC-SHA1 key and the two results are compared. The entry must begin with the
// three-character marker, which host_field_matches has checked.
bool hashed_entry_matches(std::string_view entry, std::string_view pattern)
{
    entry.remove_prefix(3);  // "|1|"
    const auto bar = entry.find('|');
    if (bar == std::string_view::npos)
        return false;
    std::vector<std::uint8_t> salt, hash;
    // SHA-1 gives 20 bytes. Demanding that length of the stored hash here and of the computed one
    // below keeps the final comparison inside both buffers.
    if (!base64_decode(entry.substr(0, bar), salt) || !base64_decode(entry.substr(bar + 1), hash) || hash.size() != 20)
        return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(pattern.data()),
              pattern.size(), mac, &mac_len) || mac_len != 20)
        return false;
    return std::equal(hash.begin(), hash.end(), mac);
}

bool host_field_matches(std::string_view field, std::string_view pattern)
{
    std::size_t start = 0;
    while (start <= field.size()) {
        std::size_t end = field.find(',', start);
        if (end == std::string_view::npos) end = field.size();
        const std::string_view entry = field.substr(start, end - start);
        if (entry.starts_with("|1|")) {
            if (hashed_entry_matches(entry, pattern))
                return true;
        } else if (entry == pattern) {
            return true;
        }
        // For "a,b" (size 3) the entries start at 0 and 2; then start becomes 4, past the size,
        // and the loop ends.
        start = end + 1;
    }
    return false;
}

std::string path_text(const std::filesystem::path& path)
{
#if defined(_WIN32)
    return path_to_display_text(path);
#else
    return path.string();
#endif
}

#if defined(_WIN32)
// The C runtime's descriptors keep errno's meaning, so the texts stay those
// of the Linux form. The file sits in the user's own profile: no modes to keep.
int open_file(const std::filesystem::path& path, int flags)
{
    // Binary mode keeps the runtime from turning '\n' into "\r\n", so byte counts and offsets are
    // those of the file. Child processes do not inherit the descriptor.
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Appends to out, so the caller passes an empty string. After a failure err holds the reason and
// out may hold part of the file.
bool read_whole_file(const std::filesystem::path& path, std::string& out, int& err)
{
    UniqueFd fd(open_file(path, _O_RDONLY));
    if (!fd) {
        err = errno;
        return false;
    }
    struct _stat64 st {};
    if (::_fstat64(fd.get(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        err = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
        return false;
    }
    char buf[8192];
    for (;;) {
        const int n = ::_read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The last byte of the file through the descriptor: the Windows runtime has no pread.
bool ends_with_newline(int fd, bool& answer)
{
    // The seeks move the file position, but a later write still lands at the end because
    // append_trust_line opens the file in append mode.
    const __int64 size = ::_lseeki64(fd, 0, SEEK_END);
    if (size < 0)
        return false;
    answer = false;
    if (size == 0)
        return true;
    char last = 0;
    if (::_lseeki64(fd, size - 1, SEEK_SET) < 0 || ::_read(fd, &last, 1) != 1)
        return false;
    answer = last == '\n';
    return true;
}
#else
bool read_whole_file(const std::filesystem::path& path, std::string& out, int& err)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        err = errno;
        return false;
    }
    struct stat st {};
    // Only a regular file is read: a pipe or device could block or never end. st starts zeroed, so
    // a failed fstat reports EINVAL.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; that is no error, so it is
            // tried again.
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}
#endif

}  // namespace

// Three bytes become four characters. A single byte left over becomes two: 0x4D gives the values
// 19 and 16, "TQ", then "==" if padded. Two bytes left over become three: 0x4D 0x61 gives "TWE"
// and one '='.
std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The form i + 2 < size matters: size - 2 would wrap round for inputs of fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Empty text succeeds with an empty out, so a caller that needs bytes checks for that itself.
// After false, out may be unchanged or hold part of the data and must not be used.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        clean += c;
    }
    if (clean.size() % 4 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            if (c == '=') {
                // Padding may stand only in the last two places of the last group. Once it has
                // begun, any other character is refused below, so "TQ=A" fails.
                if (i + 4 != clean.size() || k < 2) return false;
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding) return false;
            v[k] = base64_value(c);
            if (v[k] < 0) return false;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each '=' takes away one byte: "TQ==" gives n = 0x4D0000 with padding 2, and only 0x4D is
        // stored.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return true;
}

std::string HostKey::type_name() const
{
    if (blob.size() < 4)
        return {};
    // The name follows a big-endian length: 00 00 00 0B announces the 11 characters of
    // "ssh-ed25519". Shorter blobs have already returned, so size - 4 cannot wrap, and the check
    // keeps a wrong length from reading past the end.
    const std::uint32_t len = (blob[0] << 24) | (blob[1] << 16) | (blob[2] << 8) | blob[3];
    if (len > blob.size() - 4)
        return {};
    return std::string(reinterpret_cast<const char*>(blob.data() + 4), len);
}

std::string HostKey::fingerprint() const
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(blob.data(), blob.size(), digest);
    // The digest has 32 bytes: ten groups of three give 40 characters and the two bytes left over
    // give 3, hence 43 without padding.
    return "SHA256:" + base64_encode(std::span<const std::uint8_t>(digest, sizeof digest), false);
}

std::string HostKey::openssh_text() const
{
    // Keeps the default padding, because base64_decode refuses text whose length is not a multiple
    // of four.
    return type_name() + " " + base64_encode(blob);
}

// Works on a local key and moves it to out last, so out is untouched on failure. The type comes
// from the name inside the blob, not from the type field of a line.
bool decode_public_key(std::string_view base64, HostKey& out)
{
    HostKey key;
    if (!base64_decode(base64, key.blob) || key.blob.empty())
        return false;
    const std::string type = key.type_name();
    if (type.empty())
        return false;
    const enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
    if (kt == SSH_KEYTYPE_UNKNOWN)
        return false;
    // Encoding the decoded bytes again gives libssh one unbroken, null-terminated text, whatever
    // line breaks the input had.
    const std::string clean = base64_encode(key.blob);
    ssh_key parsed = nullptr;
    const int rc = ssh_pki_import_pubkey_base64(clean.c_str(), kt, &parsed);
    // The loaded key serves only as a check and is freed here; the caller gets the blob.
    if (parsed)
        ssh_key_free(parsed);
    if (rc != SSH_OK)
        return false;
    out = std::move(key);
    return true;
}

// Stored entries are compared with this text or its hash. If the form changed, lines already in
// the file would stop matching and known hosts would look new.
std::string trust_host_pattern(std::string_view host, std::uint16_t port)
{
    if (port == 22)
        return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

Result<void> validate_trust_host(std::string_view host)
{
    const auto refuse = [&] {
        return fail(ErrorKind::InvalidInput, ModelText::tr("主机地址「%1」含有不能写入主机信任文件的字符", {std::string(host)}));
    };
    if (host.empty())
        return fail(ErrorKind::InvalidInput, ModelText::tr("主机地址为空，无法写入主机信任文件"));
    // The questions and OpenSSH show host texts as UTF-8; no other bytes go into the file.
    if (!is_valid_utf8(host))
        return fail(ErrorKind::InvalidInput,
                    ModelText::tr("主机地址「%1」含有不能写入主机信任文件的字符", {escape_invalid_utf8(host)}));
    if (host.front() == '@' || host.front() == '|')
        return refuse();
    for (char c : host) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and be
        // refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ' || c == ',' || c == '#' || c == '*' || c == '?' || c == '!')
            return refuse();
    }
    const bool has_brackets = host.find_first_of("[]") != std::string_view::npos;
    if (has_brackets) {
        if (host.size() < 3 || host.front() != '[' || host.back() != ']')
            return refuse();
        // inet_pton needs a null-terminated string, hence the copy. The loop above has refused NUL
        // characters, so none can cut the address short. "[::1]" passes; "[]" and "[example]" do
        // not.
        const std::string inner(host.substr(1, host.size() - 2));
        unsigned char buf[16];
        if (inner.find_first_of("[]") != std::string::npos || ::inet_pton(AF_INET6, inner.c_str(), buf) != 1)
            return refuse();
    }
    return {};
}

bool StoredHostKeys::is_revoked(const HostKey& key) const
{
    return std::find(revoked.begin(), revoked.end(), key) != revoked.end();
}

ConnectResult<StoredHostKeys> read_trust_file(std::string_view host, std::uint16_t port,
                                              const std::filesystem::path& path)
{
#if defined(_WIN32)
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        return StoredHostKeys{};  // no file: nothing trusted yet
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return StoredHostKeys{};  // no file: nothing trusted yet
#endif

    std::string text;
    int err = 0;
    if (!read_whole_file(path, text, err))
        return fail_connect(ConnectError::message(ModelText::tr("无法读取主机信任文件：") + path_text(path),
                                                  ConnectError::io(IoError::from_errno(err))));

    // Lines copied from OpenSSH's known_hosts may carry what this program
    // does not use: certificate authorities, key types it cannot load, text
    // in another encoding, lines another tool broke. Each is passed over,
    // as OpenSSH does, so that one such line never locks out every other
    // host. Fields are split at runs of white space: a key stored with tabs
    // or double spaces must still be found, or a changed key would count as new.
    const std::string pattern = trust_host_pattern(host, port);
    StoredHostKeys stored;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const auto fields = split_fields(line);
        HostKey key;
        // The trimmed line is not empty, so the first field exists and has a character. A marker
        // shifts the rest by one (marker, hosts, type, key), which puts the key at index 3 instead
        // of 2.
        if (fields.front().front() == '@') {
            // A revoked key is refused for every host, whichever hosts the line names.
            if (fields.front() == "@revoked" && fields.size() >= 4 && decode_public_key(fields[3], key))
                stored.revoked.push_back(std::move(key));
            continue;
        }
        if (fields.size() < 3 || !host_field_matches(fields[0], pattern))
            continue;
        if (decode_public_key(fields[2], key)) {
            // The search goes on after a match, since a host may have several keys and "@revoked"
            // lines may still follow.
            stored.keys.push_back(std::move(key));
            continue;
        }
        // A key of a type this program cannot load is not one the server
        // can show it. A broken key of a known type stands for this host:
        // asking to trust whatever the server shows would pass over it.
        const std::string type(fields[1]);
        if (ssh_key_type_from_name(type.c_str()) != SSH_KEYTYPE_UNKNOWN)
            return fail_connect(ConnectError::message(ModelText::tr("主机信任文件已损坏：") + path_text(path)));
    }
    return stored;
}

// Host and key are checked before anything on disk is touched, so a refusal leaves no new
// directory or file behind.
ConnectResult<void> append_trust_line(std::string_view host, std::uint16_t port, const HostKey& key,
                                      const std::filesystem::path& path)
{
    auto valid = validate_trust_host(host);
    if (!valid)
        return fail_connect(ConnectError::message(valid.error().message));
    const auto write_failed = [&] {
        return fail_connect(ConnectError::message(ModelText::tr("无法写入主机信任文件：") + path_text(path)));
    };
    // Without a type name the line would hold only two fields, pattern and Base64. read_trust_file
    // passes over such a line, so the key would seem stored but never be found.
    if (key.type_name().empty())
        return write_failed();
    std::error_code ec;
    if (path.has_parent_path()) {
        // create_directories also returns false when the directories already exist, so ec alone
        // decides.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return write_failed();
    }
#if defined(_WIN32)
    UniqueFd fd(open_file(path, _O_RDWR | _O_APPEND | _O_CREAT));
    if (!fd)
        return write_failed();
    bool ends_with_newline = false;
    // The namespace is needed: the local variable of the same name hides the function.
    if (!ssh::ends_with_newline(fd.get(), ends_with_newline))
        return write_failed();
#else
    // Read access is for the look at the last byte. The mode 0600 applies only when this call
    // creates the file; an existing file keeps its own.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return write_failed();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return write_failed();
    bool ends_with_newline = false;
    if (st.st_size > 0) {
        char last = 0;
        ssize_t n;
        do {
            n = ::pread(fd.get(), &last, 1, st.st_size - 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
            return write_failed();
        ends_with_newline = last == '\n';
    }
#endif
    std::string line;
    // Without this the new entry would join an unfinished last line and spoil both. A new or empty
    // file counts as unfinished too and starts with a blank line, which reading skips.
    if (!ends_with_newline)
        line += '\n';
    line += trust_host_pattern(host, port);
    line += ' ';
    line += key.openssh_text();
    line += '\n';
    // One write with O_APPEND: the line lands whole at the end.
#if defined(_WIN32)
    if (::_write(fd.get(), line.data(), static_cast<unsigned>(line.size())) != static_cast<int>(line.size()) ||
        ::_commit(fd.get()) != 0)
        return write_failed();
#else
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure as well; going on without progress could loop for ever.
        if (n <= 0)
            return write_failed();
        done += static_cast<std::size_t>(n);
    }
    // Success is reported only after the system has accepted the flush to disk.
    if (::fsync(fd.get()) != 0)
        return write_failed();
#endif
    return {};
}

}  // namespace quorvex::ssh
