#include "core/secret_string.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace quorvex {

void wipe_memory(void* data, std::size_t size) noexcept
{
    if (data && size)
        OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) noexcept
{
    // Wipe the whole capacity: earlier, longer contents may linger past size().
    text.resize(text.capacity());
    wipe_memory(text.data(), text.size());
    text.clear();
}

SecretString::SecretString(std::string_view text)
{
    if (text.empty())
        return;
    m_data = std::make_unique<char[]>(text.size());
    std::memcpy(m_data.get(), text.data(), text.size());
    m_size = text.size();
}

SecretString SecretString::take(std::string& source)
{
    SecretString secret(source);
    wipe_string(source);
    return secret;
}

SecretString::SecretString(const SecretString& other) : SecretString(other.reveal()) {}

SecretString& SecretString::operator=(const SecretString& other)
{
    if (this != &other)
        *this = SecretString(other.reveal());
    return *this;
}

SecretString::SecretString(SecretString&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0))
{
}

SecretString& SecretString::operator=(SecretString&& other) noexcept
{
    if (this != &other) {
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretString::~SecretString() { clear(); }

void SecretString::clear() noexcept
{
    wipe_memory(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

bool SecretString::operator==(const SecretString& other) const noexcept
{
    return m_size == other.m_size && CRYPTO_memcmp(reveal().data(), other.reveal().data(), m_size) == 0;
}

}  // namespace quorvex
