#pragma once

// Byte-level helpers of the key library: SSH wire encoding (RFC 4251
// uint32, string, mpint), base64 and text trimming. Internal to ssh_keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh::keys {

// Reads SSH wire fields from a byte buffer; any read past the end fails and
// makes every later read fail too.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : m_bytes(bytes) {}

    std::optional<std::uint32_t> u32();
    std::optional<std::uint8_t> u8();
    std::optional<std::string_view> string();
    std::optional<std::string_view> raw(std::size_t size);
    std::string_view rest() const { return m_bytes.substr(m_pos); }
    bool at_end() const { return m_pos == m_bytes.size(); }
    bool ok() const { return m_ok; }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

void put_u32(std::string& out, std::uint32_t value);
void put_string(std::string& out, std::string_view bytes);
// An mpint from unsigned big-endian magnitude bytes (leading zeros dropped,
// a zero byte added when the high bit is set).
void put_mpint(std::string& out, std::string_view magnitude);

std::string base64_encode(std::string_view bytes);
// Standard alphabet; white space is skipped; padding optional. Absent on
// any other character or a bad length.
std::optional<std::string> base64_decode(std::string_view text);

std::optional<std::string> hex_decode(std::string_view text);


}  // namespace quorvex::ssh::keys
