#pragma once

// Proxy tunnels: a TCP stream to the target through an HTTP CONNECT proxy
// (Basic authentication) or a SOCKS5 proxy (username/password). Every byte
// of both exchanges is ours; the stream is handed back positioned exactly
// after the proxy's reply. Buffers that carry the password are wiped.

#include "core/secret_string.h"
#include "core/secret_vault.h"
#include "core/unique_fd.h"
#include "host/connection_profile.h"
#include "platform/socket_handle.h"
#include "ssh/connect_error.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex::ssh {

// "host:port", or "[v6]:port" for an IPv6 literal.
std::string proxy_authority(const std::string& address, std::uint16_t port);

asio::awaitable<ConnectResult<platform::UniqueSocket>> open_proxy_tunnel(host::ProxySettings proxy, std::string address,
                                                                         std::uint16_t port,
                                                                         std::shared_ptr<SecretVault> vault);

// The exchange alone, over a socket already connected to the proxy. Failures
// are wrapped once in a composed message with the failure's own text.
asio::awaitable<ConnectResult<void>> run_proxy_exchange(platform::NativeSocket fd, host::ProxyKind kind,
                                                        const std::optional<std::string>& user,
                                                        const SecretString& password, const std::string& address,
                                                        std::uint16_t port);

}  // namespace quorvex::ssh
