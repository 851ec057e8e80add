// quorvex.db as found on disk after a crash, a disk fault or a hand edit:
// the fuzzer's bytes are the file, which is opened and loaded as at start-up.
//
// QUORVEX_FUZZ_WRITE_SEED=<file> makes the program write a database holding
// one record of every kind there, through the store's own statements, and
// exit: scripts/fuzz seeds the corpus with it.

#include "host/database.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace quorvex::host;

namespace {

// SQLite keeps its write-ahead log, shared-memory index and rollback journal beside the database
// under these suffixes. One left behind could be applied to the next file written at the same
// path. A file that is not there is no error.
void remove_database(const std::filesystem::path& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ec);
}

// Leaves through std::exit on every path, so no fuzzing starts after seeding; the status is 1 when
// opening or any statement fails.
[[noreturn]] void write_seed(const std::filesystem::path& path)
{
    remove_database(path);
    auto db = open_database(path);
    if (!db) {
        std::fprintf(stderr, "seed: %s\n", db.error().message.c_str());
        std::exit(1);
    }
    GroupRecord group{1, "Prod", std::nullopt, 0, true};
    GroupRecord child{2, "Web", 1, 0, false};
    HostRecord direct;
    direct.id = 1;
    direct.public_id = "a1b2c3d4e5f6g7h8";
    direct.group_id = 2;
    direct.name = "web-1";
    direct.address = "10.0.0.5";
    direct.username = "deploy";
    direct.notes = "primary";
    direct.os = OsKind::Debian;
    HostRecord jumped = direct;
    jumped.id = 2;
    jumped.public_id = "h8g7f6e5d4c3b2a1";
    jumped.name = "db-1";
    jumped.route = JumpRoute{{HostId{1}, std::nullopt}};
    HostRecord proxied = direct;
    proxied.id = 3;
    proxied.public_id = "p1p2p3p4p5p6p7p8";
    proxied.route = HostProxy{ProxyKind::Socks5, "127.0.0.1", 1080, std::string("proxy-user")};
    CredentialRecord credential{1, "keychain-1", "deploy key", CredentialKind::Key, "deploy",
                                std::string("/home/u/.ssh/id_ed25519"), 0};
    ForwardRecord forward;
    forward.id = 1;
    forward.host_id = 1;
    forward.name = "db";
    forward.bind_host = "127.0.0.1";
    forward.bind_port = 5432;
    forward.target = ForwardTarget{"10.0.0.6", 5432};
    // Set after jumped and proxied were copied from this record, so neither copy picks up
    // credential 1.
    direct.credential_id = 1;
    // Rows come after those they refer to: credential 1 before host 1, and host 1 before the host
    // that jumps through it and the forward. The checkpoint is last, moving what the log holds
    // into the main file, because std::exit below does not destroy db and the seed is that one
    // file.
    bool ok = insert_group_row(*db, group) && insert_group_row(*db, child) && insert_credential_row(*db, credential) &&
              insert_host_row(*db, direct) && insert_host_row(*db, jumped) && insert_host_row(*db, proxied) &&
              insert_forward_row(*db, forward) && insert_bookmark_row(*db, 1, PaneSide::Remote, "/var/log") &&
              update_last_connected_at(*db, 1, 1700000000) && db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    std::exit(ok ? 0 : 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once, before the first input.
    if (const char* seed = std::getenv("QUORVEX_FUZZ_WRITE_SEED"))
        write_seed(seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Worked out once per process; the process id keeps parallel fuzzers off each other's file.
    static const std::filesystem::path path = [] {
        const std::filesystem::path dir =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        return dir / ("quorvex-fuzz-" + std::to_string(::getpid()) + ".db");
    }();
    // Opening the previous input may have left side files, which must not mix with this one.
    remove_database(path);
    {
        // The inner scope closes the stream, so the bytes are flushed before the database is
        // opened.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto db = open_database(path);
    // A refused file is an ordinary outcome, and so is a failed load.
    if (db)
        (void)load_all(*db);
    return 0;
}
