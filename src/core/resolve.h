#pragma once

// TCP name resolution as connect_tcp does it, for callers that bind or
// connect themselves (the forward listeners).

#include "core/result.h"
#include "core/runtime.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

bool is_ip_literal(const std::string& host);

// The IPv4 and IPv6 stream addresses of host (brackets are the caller's to
// strip) in the resolver's order. An IP literal needs no lookup; a name goes
// to getaddrinfo on a blocking-work thread. Fails with "无法解析主机名 host",
// the resolver's error in the detail ("[gai N]").
Task<Result<std::vector<SocketAddress>>> resolve_tcp(std::string host, std::uint16_t port);

} // namespace quorvex
