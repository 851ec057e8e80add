#pragma once

// A local HTTPS update server for tests (feed_server.py under python3):
// its own throw-away certificate authority made with openssl at start, a
// routes file the test rewrites at any time, a log of every request with
// its Range header, and optionally a plain TCP listener that must stay
// untouched. Stopped (killed) on destruction.

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing_support {

struct FeedServerOptions {
    bool plain_listener = false;
    // The server's certificate comes from a second CA that clients are not given.
    bool untrusted_certificate = false;
};

class FeedServer
{
public:
    explicit FeedServer(FeedServerOptions options = {});
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::string url(std::string_view path) const;       // https://127.0.0.1:port/path
    std::string plain_url(std::string_view path) const;  // http://127.0.0.1:plain/path
    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

    // Routes (see feed_server.py); each call rewrites the routes file.
    void route(const std::string& path, nlohmann::json how);
    // Serves `bytes` at `path` from a file, with the given options.
    // Returns the file that holds the bytes.
    std::filesystem::path serve_bytes(const std::string& path, const std::string& bytes,
                                      nlohmann::json options = nlohmann::json::object());
    void serve_file(const std::string& path, const std::filesystem::path& file,
                    nlohmann::json options = nlohmann::json::object());

    // Forgets every route and the request log (a server shared by a suite).
    void reset();

    // "GET /path range=bytes=N-" lines, oldest first.
    std::vector<std::string> requests() const;
    std::size_t plain_connections() const;

private:
    TempDir m_dir{"feed-server"};
    std::filesystem::path m_ca_file;
    nlohmann::json m_routes = nlohmann::json::object();
    std::uint16_t m_port = 0;
    std::uint16_t m_plain_port = 0;
    pid_t m_pid = -1;
    int m_files = 0;
};

// A fake AppImage: a script that appends `version` to `log` when run.
std::string fake_appimage(std::string_view version, const std::filesystem::path& log);

}  // namespace quorvex::testing_support
