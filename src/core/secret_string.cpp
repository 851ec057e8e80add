#include "core/secret_string.h"

#include "platform/system.h"

#include <cstring>
#include <utility>

namespace quorvex {

void wipe_memory(void* data, std::size_t size) noexcept
{
    if (data && size)
        platform::secure_wipe(data, size); // not dropped as a dead store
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
    if (m_size != other.m_size)
        return false;
    // Every byte is read whatever the first difference, so the time taken
    // does not tell how much of a guess was right; volatile keeps the
    // compiler from ending the loop early.
    const volatile unsigned char* a = reinterpret_cast<const unsigned char*>(reveal().data());
    const volatile unsigned char* b = reinterpret_cast<const unsigned char*>(other.reveal().data());
    unsigned char difference = 0;
    for (std::size_t i = 0; i < m_size; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace quorvex
