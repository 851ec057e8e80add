/*
 * Copies a saved host's proxy into profile settings and decides whether two connection profiles
 * lead to the same connection. The profile comparison reaches the route variant, which compares
 * proxies field by field and hands jump lists to their own operator, and that one compares each
 * hop's profile in turn.
 */
#include "host/connection_profile.h"

#include <cstddef>

namespace quorvex::host {

namespace {

// Component-wise, so "a//b" and "a/b" name the same key file.
bool same_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    auto ia = a->begin();
    auto ib = b->begin();
    for (; ia != a->end() && ib != b->end(); ++ia, ++ib) {
        if (ia->native() != ib->native())
            return false;
    }
    // Both have to end together: "a/b" against "a/b/c" runs out on one side only and is unequal.
    return ia == a->end() && ib == b->end();
}

} // namespace

ProxySettings ProxySettings::from_host(const HostProxy& proxy)
{
    return ProxySettings{proxy.kind, proxy.host, proxy.port, proxy.username};
}

std::optional<SecretKey> ProxySettings::password_key() const
{
    return SecretKey::proxy_password(user, host, port);
}

bool JumpProfileRoute::operator==(const JumpProfileRoute& other) const
{
    if (hops.size() != other.hops.size())
        return false;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const auto& a = hops[i];
        const auto& b = other.hops[i];
        // An empty entry matches only another empty entry at the same position, and hop order
        // counts.
        if (a.has_value() != b.has_value())
            return false;
        // Hop names only label error texts: a renamed jump host connects the same way.
        if (a && !(a->profile == b->profile))
            return false;
    }
    return true;
}

bool ConnectionProfile::operator==(const ConnectionProfile& other) const
{
    return port == other.port && address == other.address && user == other.user && login == other.login &&
           same_path(key_path, other.key_path) && secret == other.secret && route == other.route;
}

} // namespace quorvex::host
