// One call into each library; prints "windows-deps: all libraries answer".
#include <QApplication>
#include <QWidget>

#include <argon2.h>
#include <curl/curl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <re2/re2.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <vterm.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Qt requires the application object before a widget is created.
    QApplication app(argc, argv);
    QWidget window;
    window.resize(64, 48);
    window.show();
    // Handles the pending show events without entering the event loop, so main goes on.
    app.processEvents();

    sqlite3* db = nullptr;
    const bool sqlite_ok = sqlite3_open(":memory:", &db) == SQLITE_OK && sqlite3_exec(db, "select 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    // A handle may exist even when sqlite3_open failed, and it must still be closed.
    sqlite3_close(db);
    char hash[32];
    // One pass over 64 KiB in one lane; the 8-byte salt is the shortest Argon2 accepts.
    const bool argon2_ok = argon2id_hash_raw(1, 64, 1, "pw", 2, "saltsalt", 8, hash, sizeof hash) == ARGON2_OK;
    VTerm* vt = vterm_new(24, 80);
    const bool vterm_ok = vt != nullptr;
    vterm_free(vt);
    // Evaluation stops at the first failure, so the later checks are skipped then. sodium_init
    // gives 1 when already initialised, hence >= 0.
    const bool ok = sqlite_ok && argon2_ok && vterm_ok && ssh_init() == 0 && sodium_init() >= 0 &&
                    curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK && RE2::FullMatch("quorvex", "q.*x") &&
                    u_isUWhiteSpace(0x3000) && OpenSSL_version_num() != 0 && window.isVisible();
    std::printf("%s (Qt %s, platform %s, %s, libssh %s)\n", ok ? "windows-deps: all libraries answer" : "windows-deps: a library failed",
                qVersion(), qPrintable(QGuiApplication::platformName()), curl_version(), ssh_version(0));
    return ok ? 0 : 1;
}
