#include "platform/desktop_secret_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <utility>

namespace quorvex::platform {

namespace {

// Entries are matched on the attributes alone (not on the schema name), so
// an entry written by another tool with the same attributes is found too.
const SecretSchema kSchema = {
    "org.quorvex.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using UniqueGError = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
using UniqueHashTable = std::unique_ptr<GHashTable, GHashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using UniqueSecretValue = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemListFree {
    void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
using UniqueItemList = std::unique_ptr<GList, ItemListFree>;

// The attribute table borrows the strings, so they live beside it.
class Attributes {
public:
    Attributes(std::string_view service, std::string_view account)
        : m_service(service), m_account(account), m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table.get(), const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(m_table.get(), const_cast<char*>("account"), m_account.data());
    }
    GHashTable* table() const { return m_table.get(); }

private:
    std::string m_service;
    std::string m_account;
    UniqueHashTable m_table;
};

bool is_locked_or_denied(const GError* error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return true;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return true;
    if (g_dbus_error_is_remote_error(error)) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        const bool locked = remote && std::strcmp(remote, "org.freedesktop.Secret.Error.IsLocked") == 0;
        g_free(remote);
        return locked;
    }
    return false;
}

SecretStoreError to_store_error(UniqueGError error)
{
    if (!error)
        return {SecretStoreFailure::Other, "unknown Secret Service failure"};
    if (is_locked_or_denied(error.get()))
        return {SecretStoreFailure::LockedOrDenied, error->message ? error->message : ""};
    return {SecretStoreFailure::Other, error->message ? error->message : ""};
}

// Every entry of one account. Searching unlocks a locked collection first
// (the keyring asks the user), so a locked entry stays locked only when the
// user declined.
SecretStoreResult<UniqueItemList> search(SecretService* handle, std::string_view service, std::string_view account,
                                         SecretSearchFlags extra)
{
    Attributes attributes(service, account);
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
    UniqueItemList items(secret_service_search_sync(handle, &kSchema, attributes.table(), flags, nullptr, &raw));
    if (raw)
        return std::unexpected(to_store_error(UniqueGError(raw)));
    return items;
}

}  // namespace

struct DesktopSecretStore::Handle {
    SecretService* service = nullptr;
    ~Handle()
    {
        if (service)
            g_object_unref(service);
    }
};

DesktopSecretStore::DesktopSecretStore(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
DesktopSecretStore::~DesktopSecretStore() = default;

std::unique_ptr<DesktopSecretStore> DesktopSecretStore::connect()
{
    // Opening a session makes a round trip to the service, so an absent bus
    // or a bus without a Secret Service shows here, not at the first secret.
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    UniqueGError error(raw);
    if (!service)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->service = service;
    // A service that a bus started on demand (a bus launched for an X
    // display, say) may hold only its in-memory session collection: nothing
    // could be stored, and a store would wait on a prompt to create a
    // keyring. Without a default collection there is no vault. A locked
    // one still counts: it is unlocked when first used.
    raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    error.reset(raw);
    if (!collection)
        return nullptr;
    g_object_unref(collection);
    return std::unique_ptr<DesktopSecretStore>(new DesktopSecretStore(std::move(handle)));
}

SecretStoreResult<std::optional<SecretString>> DesktopSecretStore::lookup(std::string_view service,
                                                                          std::string_view account) const
{
    auto found = search(m_handle->service, service, account, SECRET_SEARCH_LOAD_SECRETS);
    if (!found)
        return std::unexpected(found.error());
    const UniqueItemList items = std::move(*found);
    const guint count = g_list_length(items.get());
    if (count == 0)
        return std::optional<SecretString>{};
    if (count > 1)
        return std::unexpected(SecretStoreError{SecretStoreFailure::Ambiguous, "several entries", count});

    auto* item = SECRET_ITEM(items.get()->data);
    if (secret_item_get_locked(item))
        return std::unexpected(SecretStoreError{SecretStoreFailure::LockedOrDenied, "the entry is locked"});
    UniqueSecretValue value(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(SecretStoreError{SecretStoreFailure::LockedOrDenied, "the secret was not loaded"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return std::unexpected(SecretStoreError{SecretStoreFailure::InvalidText, "invalid UTF-8"});
    return std::optional<SecretString>(SecretString(std::string_view(bytes, length)));
}

SecretStoreResult<void> DesktopSecretStore::store(std::string_view service, std::string_view account,
                                                  std::string_view label, const SecretString& secret) const
{
    const std::string_view text = secret.reveal();
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::unexpected(SecretStoreError{SecretStoreFailure::InvalidText, "invalid UTF-8"});
    // The value copies the bytes into the library's non-pageable memory.
    UniqueSecretValue value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));

    // The service replaces only an item whose attributes match exactly, and
    // an entry made by another tool lacks our schema attribute: update the
    // one existing entry in place, so that one account keeps one entry.
    auto found = search(m_handle->service, service, account, SECRET_SEARCH_NONE);
    if (!found)
        return std::unexpected(found.error());
    const UniqueItemList items = std::move(*found);
    GError* raw = nullptr;
    if (g_list_length(items.get()) == 1) {
        auto* item = SECRET_ITEM(items.get()->data);
        if (secret_item_get_locked(item))
            return std::unexpected(SecretStoreError{SecretStoreFailure::LockedOrDenied, "the entry is locked"});
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw))
            return std::unexpected(to_store_error(UniqueGError(raw)));
        return {};
    }
    if (items) {
        auto cleared = clear(service, account);  // several entries: start over with one
        if (!cleared)
            return cleared;
    }
    Attributes attributes(service, account);
    const std::string label_text(label);
    const gboolean ok = secret_service_store_sync(m_handle->service, &kSchema, attributes.table(),
                                                  SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(),
                                                  nullptr, &raw);
    if (!ok)
        return std::unexpected(to_store_error(UniqueGError(raw)));
    return {};
}

SecretStoreResult<void> DesktopSecretStore::clear(std::string_view service, std::string_view account) const
{
    // Search first instead of secret_service_clear_sync: that call skips
    // entries of a locked collection and still reports success, so an entry
    // would survive a delete that said it was gone.
    auto found = search(m_handle->service, service, account, SECRET_SEARCH_NONE);
    if (!found)
        return std::unexpected(found.error());
    const UniqueItemList items = std::move(*found);
    GError* raw = nullptr;
    for (GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            return std::unexpected(SecretStoreError{SecretStoreFailure::LockedOrDenied, "the entry is locked"});
    }
    for (GList* node = items.get(); node; node = node->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw))
            return std::unexpected(to_store_error(UniqueGError(raw)));
    }
    return {};
}

}  // namespace quorvex::platform
