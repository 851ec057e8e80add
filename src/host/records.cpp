/*
 * Converts the enumerations of saved records to their stored texts and back, and copies the
 * editable fields between records and the plain structs used for editing. The text tables are
 * indexed by enum value in both directions. A new host record gets its fields through apply, the
 * same path an update takes, and settings() copies the same fields the other way. A field added to
 * HostSettings therefore has to be added to both of these, or it is lost on the way.
 */
#include "host/records.h"

#include "core/random.h"

#include <array>
#include <utility>

namespace quorvex::host {

namespace {

// The index of the matching text becomes the enum value: "agent" is at index 2 of the credential
// texts and gives CredentialKind::Agent, while "Agent" matches nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> parse_by_table(const std::array<std::string_view, N>& texts, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text)
            return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// The order in these four tables must follow the enum values, which are used as indexes without
// any other check that they agree.
constexpr std::array<std::string_view, 2> kProxyKindTexts = {"http", "socks5"};
constexpr std::array<std::string_view, 3> kCredentialKindTexts = {"password", "key", "agent"};
constexpr std::array<std::string_view, 3> kForwardKindTexts = {"local", "remote", "dynamic"};
constexpr std::array<std::string_view, 2> kPaneSideTexts = {"local", "remote"};

} // namespace

std::string_view proxy_kind_text(ProxyKind kind)
{
    // at() throws std::out_of_range for a value outside the table, as the three functions like it
    // below do.
    return kProxyKindTexts.at(static_cast<std::size_t>(kind));
}
std::optional<ProxyKind> parse_proxy_kind(std::string_view text)
{
    return parse_by_table<ProxyKind>(kProxyKindTexts, text);
}
std::string_view credential_kind_text(CredentialKind kind)
{
    return kCredentialKindTexts.at(static_cast<std::size_t>(kind));
}
std::optional<CredentialKind> parse_credential_kind(std::string_view text)
{
    return parse_by_table<CredentialKind>(kCredentialKindTexts, text);
}
std::string_view forward_kind_text(ForwardKind kind)
{
    return kForwardKindTexts.at(static_cast<std::size_t>(kind));
}
std::optional<ForwardKind> parse_forward_kind(std::string_view text)
{
    return parse_by_table<ForwardKind>(kForwardKindTexts, text);
}
std::string_view pane_side_text(PaneSide side)
{
    return kPaneSideTexts.at(static_cast<std::size_t>(side));
}
std::optional<PaneSide> parse_pane_side(std::string_view text)
{
    return parse_by_table<PaneSide>(kPaneSideTexts, text);
}

HostSettings HostSettings::make(std::string name, std::string address, std::uint16_t port, std::string username,
                                bool no_password, std::optional<GroupId> group_id)
{
    HostSettings settings;
    settings.group_id = group_id;
    settings.name = std::move(name);
    settings.address = std::move(address);
    settings.port = port;
    settings.username = std::move(username);
    settings.no_password = no_password;
    return settings;
}

// Callable on a temporary only, so it can be chained after make(); the object is moved into the
// result and should not be used afterwards.
HostSettings HostSettings::with_notes(std::string notes_text) &&
{
    notes = std::move(notes_text);
    return std::move(*this);
}

SecretKey password_secret_key(const HostSettings& settings)
{
    return SecretKey::host_password(settings.username, settings.address, settings.port);
}

HostRecord HostRecord::from_settings(HostId id, const HostSettings& settings)
{
    HostRecord record;
    record.id = id;
    // Drawn anew on each call: two records made from the same settings get different public ids.
    record.public_id = random_alphanumeric_id(16);
    record.apply(settings);
    return record;
}

HostSettings HostRecord::settings() const
{
    HostSettings s;
    s.group_id = group_id;
    s.name = name;
    s.address = address;
    s.port = port;
    s.credential_id = credential_id;
    s.username = username;
    s.no_password = no_password;
    s.route = route;
    s.notes = notes;
    return s;
}

void HostRecord::apply(const HostSettings& s)
{
    group_id = s.group_id;
    name = s.name;
    address = s.address;
    port = s.port;
    credential_id = s.credential_id;
    username = s.username;
    no_password = s.no_password;
    route = s.route;
    notes = s.notes;
}

CredentialFields CredentialRecord::fields() const
{
    // Filled by position, so this order must match the declaration of CredentialFields. Swapping
    // name and username would still compile, as both are strings.
    return CredentialFields{name, kind, username, key_path};
}

ForwardFields ForwardRecord::fields() const
{
    // By position as well: follows the member order of ForwardFields.
    return ForwardFields{host_id, name, kind, bind_host, bind_port, target, auto_start};
}

// The record's own id and sort_order are not part of the fields and stay as they were.
void ForwardRecord::apply(const ForwardFields& f)
{
    host_id = f.host_id;
    name = f.name;
    kind = f.kind;
    bind_host = f.bind_host;
    bind_port = f.bind_port;
    target = f.target;
    auto_start = f.auto_start;
}

} // namespace quorvex::host
