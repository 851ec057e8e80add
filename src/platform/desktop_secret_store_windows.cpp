// The secret store on the Windows Credential Manager: one generic
// credential per entry, its target name "<account>.<service>", its blob
// the secret as UTF-16 little-endian without a terminating zero.

#include "platform/desktop_secret_store.h"

#include "core/secret_string.h"
#include "platform/windows_internal.h"

#include <cstdint>
#include <string>
#include <vector>

#include <wincred.h>

namespace quorvex::platform {

namespace {

// The Credential Manager's own limit on a generic credential's blob:
// CRED_MAX_CREDENTIAL_BLOB_SIZE, 5 × 512 since Windows 7 (mingw-w64's
// headers still say 512).
constexpr std::size_t kBlobLimitBytes = 5 * 512;

// The account comes first and a dot joins the two parts: service "mail" and account "alice" give
// "alice.mail". Lookup, store and clear each build the name here, so a change to the form would
// make entries already stored impossible to find.
std::wstring target_name(std::string_view service, std::string_view account)
{
    std::string target(account);
    target += '.';
    target += service;
    return windows::to_utf16(target);
}

// Takes the code as a parameter because the callers read GetLastError() right after the failing
// call, before anything else can change it. `count` and `limit` stay 0.
SecretStoreError failure_of(DWORD code)
{
    // The second code means that the logon session has no credential set, so it counts as refused
    // access and not as an unknown failure.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_NO_SUCH_LOGON_SESSION)
        return {SecretStoreFailure::LockedOrDenied, windows::error_text(code)};
    return {SecretStoreFailure::Other, windows::error_text(code)};
}

// A buffer that is overwritten with zeros when it goes, for the secret's
// UTF-16 form.
class WipedUtf16 {
public:
    // The vector gets its full size here and never grows, so no reallocation leaves an unwiped
    // copy of the text behind.
    explicit WipedUtf16(std::size_t units) : m_units(units) {}
    // A copy would be a second buffer holding the secret.
    WipedUtf16(const WipedUtf16&) = delete;
    WipedUtf16& operator=(const WipedUtf16&) = delete;
    ~WipedUtf16() { wipe_memory(m_units.data(), m_units.size() * sizeof(wchar_t)); }

    wchar_t* data() { return m_units.data(); }
    std::size_t bytes() const { return m_units.size() * sizeof(wchar_t); }

private:
    std::vector<wchar_t> m_units;
};

// The secret's bytes are overwritten before the system's copy is freed.
struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const
    {
        wipe_memory(credential->CredentialBlob, credential->CredentialBlobSize);
        ::CredFree(credential);
    }
};

} // namespace

// The Credential Manager needs no connection state, so the handle is empty. It still has to be a
// complete type before the destructor below, where unique_ptr deletes it.
struct DesktopSecretStore::Handle {};

DesktopSecretStore::DesktopSecretStore(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
DesktopSecretStore::~DesktopSecretStore() = default;

// Unlike the Linux case described in the header, this never gives null. The constructor is
// private, which std::make_unique cannot reach, hence the plain new.
std::unique_ptr<DesktopSecretStore> DesktopSecretStore::connect()
{
    // Every Windows session has its Credential Manager.
    return std::unique_ptr<DesktopSecretStore>(new DesktopSecretStore(std::make_unique<Handle>()));
}

// Reads the credential, checks that its blob is whole UTF-16 units, then converts it to UTF-8 in
// two passes: one to measure, one to fill. A missing entry is a success without a value, while an
// entry with an empty blob is a success with an empty secret.
SecretStoreResult<std::optional<SecretString>> DesktopSecretStore::lookup(std::string_view service,
                                                                          std::string_view account) const
{
    CREDENTIALW* raw = nullptr;
    const std::wstring target = target_name(service, account);
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND)
            return std::nullopt;
        return std::unexpected(failure_of(code));
    }
    // From here on each return path wipes and frees the system's copy.
    std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    // A unit is two bytes, so a blob of 7 bytes, say, cannot be UTF-16 text; another program may
    // have written it.
    if (size % sizeof(wchar_t) != 0)
        return std::unexpected(SecretStoreError{SecretStoreFailure::InvalidText, "odd UTF-16 length"});
    // WideCharToMultiByte rejects a length of zero, so without this an empty secret would be
    // reported as invalid text.
    if (size == 0)
        return SecretString();
    // The blob has no terminating zero, so the unit count is passed explicitly; the measured
    // length then counts no terminator either.
    const auto* units = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
    const int unit_count = static_cast<int>(size / sizeof(wchar_t));
    // With WC_ERR_INVALID_CHARS a lone surrogate makes the call return 0 instead of being
    // replaced, so a damaged secret is never handed out as if it were the real one.
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, unit_count, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::unexpected(SecretStoreError{SecretStoreFailure::InvalidText, "invalid UTF-16"});
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, unit_count, text.data(), length, nullptr, nullptr);
    return SecretString::take(text);
}

// Converts the secret to UTF-16 in a wiped buffer, checks the size, then writes the credential.
// The size check comes before the write, so a secret that is too long leaves an existing entry as
// it was.
SecretStoreResult<void> DesktopSecretStore::store(std::string_view service, std::string_view account,
                                                  std::string_view label, const SecretString& secret) const
{
    const std::string_view text = secret.reveal();
    // MultiByteToWideChar fails on a zero length, so an empty secret skips it and is stored as a
    // blob of 0 bytes.
    const int unit_count = text.empty() ? 0
                                        : ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                                static_cast<int>(text.size()), nullptr, 0);
    WipedUtf16 blob(static_cast<std::size_t>(unit_count));
    if (unit_count > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), blob.data(), unit_count);
    // The limit is on UTF-16 bytes, not on the caller's UTF-8: 1280 ASCII characters make 2560
    // bytes and fit, 1281 make 2562 and do not.
    if (blob.bytes() > kBlobLimitBytes)
        return std::unexpected(SecretStoreError{
            .failure = SecretStoreFailure::TooLong, .description = "too long", .limit = kBlobLimitBytes});

    // CREDENTIALW takes non-const pointers, so these are writable locals; they must live until
    // CredWriteW returns.
    std::wstring target = target_name(service, account);
    std::wstring comment = windows::to_utf16(label);
    std::wstring user = windows::to_utf16(account);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.bytes());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // The entry outlasts the logon session and is seen by the same user's later sessions on this
    // computer, but does not roam to others.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // CredWriteW replaces a credential of the same target name and type, so an update needs no
    // delete first.
    if (!::CredWriteW(&credential, 0))
        return std::unexpected(failure_of(::GetLastError()));
    return {};
}

SecretStoreResult<void> DesktopSecretStore::clear(std::string_view service, std::string_view account) const
{
    const std::wstring target = target_name(service, account);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = ::GetLastError();
        // The entry is already gone, which is the state the caller asked for.
        if (code == ERROR_NOT_FOUND)
            return {};
        return std::unexpected(failure_of(code));
    }
    return {};
}

} // namespace quorvex::platform
