/*
 * Runs a Python HTTPS server as a child process and steers it through files in a temporary
 * directory. The constructor makes the certificates and a first routes file, starts the child and
 * waits for the port it reports, so url() is usable once construction is done. Serving bytes or a
 * file ends in route(), which writes the complete route table again. Requests and plain
 * connections are read back from logs. The destructor kills and reaps the child.
 */
#include "feed_server.h"

#include "support/process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace quorvex::testing_support {
namespace {

namespace fs = std::filesystem;

// Turns a failed command into an exception that carries its stderr, so that setup stops at the
// cause.
void openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv);
    if (r.exit_code != 0)
        throw std::runtime_error("openssl failed: " + r.err);
}

// A CA and a loopback server certificate it signs (EC P-256: fast to make).
void make_ca(const fs::path& dir, const std::string& name)
{
    // -x509 makes the certificate self-signed, and -nodes leaves the key unencrypted, so no
    // passphrase is asked for.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
             "/CN=" + name, "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()});
}

void make_server_cert(const fs::path& dir, const std::string& ca)
{
    const fs::path ext = dir / "server.ext";
    // Clients check the address they connect to against these names, and url() uses 127.0.0.1. The
    // temporary stream closes at the end of the statement, so the file is complete before openssl
    // reads it.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", (dir / "server.key").string(), "-out", (dir / "server.csr").string()});
    openssl({"x509", "-req", "-in", (dir / "server.csr").string(), "-CA", (dir / (ca + ".pem")).string(), "-CAkey",
             (dir / (ca + ".key")).string(), "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out",
             (dir / "server.pem").string()});
}

// Polls for the port number the child writes once it is up, for at most 20 seconds.
std::uint16_t wait_for_port(const fs::path& file, pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew on each pass, since the file may not exist or may still be empty; in both
        // cases the read fails and the loop goes on.
        std::ifstream in(file);
        int port = 0;
        if (in >> port && port > 0)
            return static_cast<std::uint16_t>(port);
        int status = 0;
        // WNOHANG only looks whether the child has ended, so an early exit is reported at once
        // instead of after the full wait.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error("feed server exited");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("feed server did not start");
}

}  // namespace

FeedServer::FeedServer(FeedServerOptions options)
{
    const fs::path dir = m_dir.path();
    make_ca(dir, "ca");
    make_ca(dir, "other-ca");
    // Clients are always given ca.pem, so a certificate signed by other-ca fails their
    // verification.
    make_server_cert(dir, options.untrusted_certificate ? "other-ca" : "ca");
    m_ca_file = dir / "ca.pem";
    // Creates routes.json before the child starts with its path.
    route("/__none__", {{"status", 404}});

    std::vector<std::string> args = {"python3",
                                     QUORVEX_UPDATE_TEST_SUPPORT_DIR "/feed_server.py",
                                     (dir / "routes.json").string(),
                                     (dir / "requests.log").string(),
                                     (dir / "server.pem").string(),
                                     (dir / "server.key").string(),
                                     (dir / "port").string()};
    if (options.plain_listener) {
        args.push_back((dir / "plain-port").string());
        args.push_back((dir / "plain.log").string());
    }
    // The pointers refer to the strings in args, which must not change from here until the spawn;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir / "server.stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int rc = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start python3");
    m_port = wait_for_port(dir / "port", m_pid);
    if (options.plain_listener)
        m_plain_port = wait_for_port(dir / "plain-port", m_pid);
}

FeedServer::~FeedServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Without this wait the killed child would remain as a zombie.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string FeedServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string FeedServer::plain_url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_plain_port) + std::string(path);
}

void FeedServer::route(const std::string& path, nlohmann::json how)
{
    m_routes[path] = std::move(how);
    const fs::path file = m_dir.path() / "routes.json";
    const fs::path temp = m_dir.path() / "routes.json.tmp";
    // Written under another name and then renamed over the old file, so the server reads either
    // the old table or the new one, never half of one.
    std::ofstream(temp) << m_routes.dump();
    fs::rename(temp, file);
}

void FeedServer::reset()
{
    // Cleared first, because route() writes out whatever m_routes holds. The process, its ports
    // and the body files stay.
    m_routes = nlohmann::json::object();
    route("/__none__", {{"status", 404}});
    write_file(m_dir.path() / "requests.log", "");
}

fs::path FeedServer::serve_bytes(const std::string& path, const std::string& bytes, nlohmann::json options)
{
    // The counter is not reset, so each body gets a new name and earlier files are left alone.
    const fs::path file = m_dir.path() / ("body-" + std::to_string(++m_files));
    write_file(file, bytes);
    serve_file(path, file, std::move(options));
    return file;
}

void FeedServer::serve_file(const std::string& path, const fs::path& file, nlohmann::json options)
{
    options["file"] = file.string();
    route(path, std::move(options));
}

std::vector<std::string> FeedServer::requests() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir.path() / "requests.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string fake_appimage(std::string_view version, const fs::path& log)
{
    // The log path is in single quotes, so it may contain spaces but no single quote.
    return "#!/bin/sh\necho " + std::string(version) + " >> '" + log.string() + "'\n";
}

std::size_t FeedServer::plain_connections() const
{
    std::ifstream in(m_dir.path() / "plain.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

}  // namespace quorvex::testing_support
