#pragma once

// In-memory byte streams for the frame and reply codecs.

#include "cli/protocol.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvex::testing_support {

// Hands out `bytes` at most `chunk` bytes per read and counts what it gave.
class MemoryReader final : public cli::protocol::ByteReader
{
public:
    explicit MemoryReader(std::string bytes, std::size_t chunk = 1 << 30) : m_bytes(std::move(bytes)), m_chunk(chunk) {}

    Result<std::size_t> read_some(std::span<std::byte> buffer) override
    {
        std::size_t n = std::min({buffer.size(), m_chunk, m_bytes.size() - m_offset});
        std::memcpy(buffer.data(), m_bytes.data() + m_offset, n);
        m_offset += n;
        return n;
    }
    std::size_t delivered() const { return m_offset; }

private:
    std::string m_bytes;
    std::size_t m_chunk;
    std::size_t m_offset = 0;
};

class MemoryWriter final : public cli::protocol::ByteWriter
{
public:
    Result<void> write_all(std::span<const std::byte> bytes) override
    {
        m_bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ++m_writes;
        return {};
    }
    const std::string& bytes() const { return m_bytes; }
    int writes() const { return m_writes; }

private:
    std::string m_bytes;
    int m_writes = 0;
};

} // namespace quorvex::testing_support
