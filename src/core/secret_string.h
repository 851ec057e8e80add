#pragma once

// A secret held in memory that is overwritten with zeros when released.
// Passwords, passphrases, prompt answers and vault reads live in this type.
// It has no implicit conversion to text and prints as "<redacted>", so a
// secret cannot slip into a log line or an error message by accident.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    // Takes the text and wipes the source buffer.
    static SecretString take(std::string& source);

    SecretString(const SecretString& other);
    SecretString& operator=(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    // The secret's bytes; valid while this object lives and is not changed.
    std::string_view reveal() const noexcept { return {m_data.get() ? m_data.get() : "", m_size}; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    void clear() noexcept;

    bool operator==(const SecretString& other) const noexcept;

    static constexpr std::string_view kRedacted = "<redacted>";

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

// Overwrites a buffer with zeros in a way the optimiser keeps.
void wipe_memory(void* data, std::size_t size) noexcept;
void wipe_string(std::string& text) noexcept;

}  // namespace quorvex
