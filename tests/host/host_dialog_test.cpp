// The host dialog driven as a user would, offscreen, against a real database
// file, a real keyring in a private session bus and OpenSSH sshd on loopback:
// the validation order and texts, what a save stores (and where its secrets
// go), and the connection test of the unsaved form.

#include "host/host_dialog.h"
#include "shared/host_key_message.h"

#include "core/thread_name.h"
#include "host/database.h"
#include "host/host_form_rules.h"
#include "host/secret_fields.h"
#include "host/store.h"
#include "host_test_support.h"
#include "shared/searchable_select.h"
#include "ssh/tester.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/credentials.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvex::host {
namespace {

using namespace quorvex::testing_support;
using quorvex::SecretKey;
using quorvex::SecretVault;
using ::testing::HasSubstr;
using testing::wait_for_vault;
using testing::wait_until;

// Picks the first credential the way a user does: open the picker, click the row.
void choose_first_credential(HostForm* form)
{
    // The ASSERT macros return from this helper alone, so after a failure the calling test carries
    // on with the failure recorded. The credential must be in the store before the form is opened,
    // or the group has no row to click.
    auto* picker = form->findChild<shared::SearchableSelect*>("host-credential");
    ASSERT_TRUE(picker);
    ASSERT_FALSE(picker->groups().empty());
    ASSERT_FALSE(picker->groups().front().items.empty());
    picker->open_popup();
    ASSERT_TRUE(picker->choose_shown(picker->groups().front().items.front().label));
}

// Asks the keyring through the secret-tool command instead of the store or the vault class, so an
// assertion does not lean on the code being tested. A missing entry prints nothing, which is why
// tests compare with "" to show that an entry is gone. The output is not trimmed, so blanks inside
// a password count.
std::string lookup(const std::string& account)
{
    auto r = run_process({"secret-tool", "lookup", "service", "quorvex", "account", account});
    return r.out;
}

// Joins both output streams so that comparing the listing before and after a step covers whatever
// the tool prints on either.
std::string keyring_listing()
{
    auto r = run_process({"secret-tool", "search", "--all", "service", "quorvex"});
    return r.out + r.err;
}

// EXPECT is used because ASSERT needs a void function. An unreadable file records a failure and
// still yields a hash.
QByteArray file_hash(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Reads fail while `failing`, and wait while `gated`; writes and removes go to the real vault.
class ControlledVault : public SecretVault
{
public:
    // Shares ownership of the vault that the fixture also holds directly, so a test can plant a
    // secret in the same keyring without going through the switches here.
    explicit ControlledVault(std::shared_ptr<SecretVault> real) : m_real(std::move(real)) {}
    Result<std::optional<SecretString>> read(const SecretKey& key) const override
    {
        // One mutex guards the two switches and the list of thread names, because reads arrive on
        // other threads while the test thread flips the switches.
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return !m_gated; });
        // Recorded after the gate and before the failure check: a read still held at the gate is
        // not in the list yet, while a read that is made to fail is. The failing switch is also
        // looked at only here, so a held read obeys the value it has on release, not the one it
        // had on arrival.
        m_read_threads.push_back(current_thread_name().value_or("(unnamed)"));
        if (m_failing)
            return fail(ErrorKind::Io, "the keyring is locked");
        // Unlocked before the keyring call, which may be slow, so the test thread can still flip a
        // switch and other reads can pass meanwhile.
        lock.unlock();
        return m_real->read(key);
    }
    Result<void> write(const SecretKey& key, const SecretString& secret) const override
    {
        return m_real->write(key, secret);
    }
    Result<void> remove(const SecretKey& key) const override { return m_real->remove(key); }
    bool is_available() const override { return true; }

    void set_failing(bool failing)
    {
        std::lock_guard lock(m_mutex);
        m_failing = failing;
    }
    // Returns a copy made under the lock, since a read may append to the list while the caller
    // walks through it.
    std::vector<std::string> read_threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_read_threads;
    }
    // Closing the gate holds back reads that start afterwards; opening it releases those already
    // waiting. The flag changes under the lock so that a reader about to wait cannot miss it. The
    // notification comes after the inner scope so that woken readers find the mutex free, and it
    // wakes all of them because more than one may be held.
    void set_gated(bool gated)
    {
        {
            std::lock_guard lock(m_mutex);
            m_gated = gated;
        }
        m_opened.notify_all();
    }

private:
    std::shared_ptr<SecretVault> m_real;
    mutable std::mutex m_mutex;
    // Mutable, like the mutex and the name list, because read is const in the vault interface yet
    // has to wait and record.
    mutable std::condition_variable m_opened;
    bool m_failing = false;
    bool m_gated = false;
    mutable std::vector<std::string> m_read_threads;
};

// Gives each test its own database file in a temporary folder and an offscreen window, but the
// keyring belongs to the session and outlives a single test. Tests therefore use different
// addresses or set the entry they need first. The store sees the keyring through ControlledVault,
// while set_password writes to it directly.
class HostDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        m_real_vault = workspace::open_secret_vault();
        // A missing keyring is a failure here, not a skip. The fatal assertion keeps the test body
        // from running, but TearDown still runs, which is why it checks m_store for null.
        ASSERT_TRUE(m_real_vault->is_available());
        m_vault = std::make_shared<ControlledVault>(m_real_vault);
        reload();
        m_root = std::make_unique<ui::RootView>();
        m_root->resize(900, 800);
        m_root->show();
    }
    void TearDown() override
    {
        // Vault work may still be running on other threads after a dialog has closed, so it is
        // awaited before the window and then the store go away.
        if (m_store)
            wait_for_vault(*m_store);
        m_root.reset();
    }

    // Serves for the first load and for reading back what was saved. The old store is destroyed
    // before the file is opened again, so the values seen afterwards come from the file and not
    // from memory. The dialog is given a reference to the store, so tests call this only once the
    // dialog has closed.
    void reload()
    {
        if (m_store)
            wait_for_vault(*m_store);
        m_store.reset();
        m_store = testing::load_store(db_path());
        // The vault is handed over again on each load because the store it was set on has just
        // been destroyed.
        m_store->set_vault(m_vault);
    }
    std::filesystem::path db_path() const { return m_dir.path() / "quorvex.db"; }

    // With no arguments this is the dialog for a new host; an id opens that host for editing. The
    // tester is null in this fixture and is filled in by the connection fixture before its tests
    // open a form.
    HostForm* open(std::optional<HostId> editing = std::nullopt, std::optional<GroupId> group = std::nullopt)
    {
        ui::Dialog* dialog = open_host_dialog(m_root.get(), *m_store, editing, group, m_tester);
        if (!dialog)
            return nullptr;
        return dialog->findChild<HostForm*>();
    }
    // Opens the edit dialog and waits for its stored passwords.
    HostForm* open_loaded(HostId id)
    {
        // The password arrives from another thread after the dialog is already open. A test that
        // compares or empties it must wait, because an empty field before the load does not mean
        // the same as one the user emptied. The proxy password is not awaited here; a test that
        // needs it waits for it separately.
        HostForm* form = open(id);
        EXPECT_TRUE(form);
        EXPECT_TRUE(wait_until([&] { return form->password_fields().password_loaded(); }));
        return form;
    }
    static QLineEdit* input(HostForm* form, const char* id) { return form->findChild<QLineEdit*>(id); }
    // Sends single key events, so the text passes through the widget's keyboard handling, whereas
    // set_text replaces the content in one step.
    static void type(HostForm* form, const char* id, const QString& text)
    {
        QLineEdit* edit = input(form, id);
        ASSERT_TRUE(edit) << id;
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static void set_text(HostForm* form, const char* id, const QString& text) { input(form, id)->setText(text); }
    // True means that a dialog was open and the click left none open, so the form accepted the
    // input. A refused form stays open and gives false. True does not mean that the save has
    // reached the store: with the gate closed the dialog closes while its vault read is still
    // waiting, so such tests go on to poll the store.
    bool confirm()
    {
        ui::Dialog* dialog = ui::dialog_layer(m_root.get())->top();
        bool open_before = dialog != nullptr;
        dialog->findChild<QPushButton*>("commit")->click();
        return open_before && !ui::dialog_layer(m_root.get())->has_open_dialog();
    }
    // Plants a secret as if it had been saved earlier, past the store and the switches of
    // ControlledVault. A failure prints both the message and the detail of the keyring error.
    void set_password(const SecretKey& key, const std::string& text)
    {
        auto written = m_real_vault->write(key, SecretString(text));
        ASSERT_TRUE(written) << written.error().message << " / " << written.error().detail;
    }

    // Declared first and so destroyed last: the database folder is removed after the store that
    // has the file open.
    TempDir m_dir;
    std::shared_ptr<SecretVault> m_real_vault;
    std::shared_ptr<ControlledVault> m_vault;
    std::unique_ptr<HostStore> m_store;
    std::unique_ptr<ui::RootView> m_root;
    std::shared_ptr<const ssh::ConnectionTester> m_tester;
};

// ---- Rules ----

struct PortCase {
    // Becomes part of the test name, so it must be unique and made of ASCII letters, digits and
    // underscores.
    const char* name;
    const char* text;
    // An empty optional means the text is refused.
    std::optional<std::uint16_t> want;
};
// Outer blanks, including the ideographic space U+3000, one leading plus and leading zeros are
// accepted. The limit is on the value and not on the length: the ten characters of "0000000022"
// give 22, while "65536" is one too many. "99999999999" does not fit in 32 bits and must be
// refused instead of wrapping round to some smaller number.
constexpr PortCase kPortCases[] = {
    {"plain", "22", 22},
    {"blanks", " 22 ", 22},
    {"plus", "+22", 22},
    {"zeros", "0022", 22},
    {"ideographic", "\u300022\u3000", 22},
    {"max", "65535", 65535},
    {"zero", "0", std::nullopt},
    {"too_big", "65536", std::nullopt},
    {"minus", "-22", std::nullopt},
    {"inner_space", "2 2", std::nullopt},
    {"letter", "22a", std::nullopt},
    {"empty", "", std::nullopt},
    {"lone_plus", "+", std::nullopt},
    {"long_zeros", "0000000022", 22},
    {"huge", "99999999999", std::nullopt},
};
class PortRule : public ::testing::TestWithParam<PortCase>
{
};
TEST_P(PortRule, Cases)
{
    EXPECT_EQ(parse_port(GetParam().text), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, PortRule, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostFormRules, CredentialLabelsAndQuestionText)
{
    // The key lies directly in the keys folder, so the label says just "密钥" in place of a file
    // name. The folder is passed with a trailing slash and the key path must still be recognised
    // as inside it.
    CredentialRecord key{1, "k", "deploy key", CredentialKind::Key, "deploy", "/data/keys/abc", 0};
    const std::optional<std::filesystem::path> keys = std::filesystem::path("/data/keys/");
    EXPECT_EQ(credential_kind_label(key, keys), "deploy · 密钥");
    // A key from elsewhere is labelled with its last path component. Backslashes have to count as
    // separators even on a platform whose own paths use slashes, so "D:\ssh\id_ed25519" gives
    // "id_ed25519". The summary keeps the whole path.
    key.key_path = "D:\\ssh\\id_ed25519";
    EXPECT_EQ(credential_kind_label(key, keys), "deploy · id_ed25519");
    EXPECT_EQ(credential_summary_text(key, keys), "以 deploy 登录，使用私钥 D:\\ssh\\id_ed25519");
    // Lying in a subfolder of the keys folder does not shorten the summary: the path is still
    // written out in full.
    key.key_path = "/data/keys/sub/abc";
    EXPECT_EQ(credential_summary_text(key, keys), "以 deploy 登录，使用私钥 /data/keys/sub/abc");
    CredentialRecord agent{2, "a", "agent", CredentialKind::Agent, "root", std::nullopt, 0};
    EXPECT_EQ(credential_summary_text(agent, keys), "以 root 登录，使用 SSH Agent 中的密钥");
    // The last field describes the jump host and adds the first line of the text. The connection
    // tests tell a jump host's question from the target's by that first line.
    EXPECT_EQ(host_key_question_text({"10.0.0.5", 2222, "ssh-ed25519", "SHA256:abc", "jump（1.2.3.4:22）"}),
              "跳板主机：jump（1.2.3.4:22）\n主机：10.0.0.5:2222\n算法：ssh-ed25519\nSHA-256 指纹：SHA256:abc\n\n"
              "请先确认该指纹来自可信渠道。");
}

// ---- Validation ----

struct ValidationCase {
    // Used as the test name, so it follows the same rules as the names of the port cases.
    const char* name;
    std::function<void(HostForm*)> fill; // starts from a valid new host
    // Matched as a part of the error, not the whole: the address and proxy cases share a fragment
    // that says which rule was broken.
    const char* message;
};

// Sets just the name, address and port and leaves the rest at the dialog's defaults. Each case
// then spoils something in a form that would otherwise be accepted, so the error can only come
// from that change.
void valid_base(HostForm* form)
{
    form->findChild<QLineEdit*>("host-name")->setText("web");
    form->findChild<QLineEdit*>("host-address")->setText("10.0.0.1");
    form->findChild<QLineEdit*>("host-port")->setText("22");
}
// Captures the change by value, because the function object passed in from the table is a
// temporary that is gone by the time the test calls the result.
auto with(std::function<void(HostForm*)> change)
{
    return [change](HostForm* form) {
        valid_base(form);
        change(form);
    };
}
void set(HostForm* form, const char* id, const char* text)
{
    form->findChild<QLineEdit*>(id)->setText(QString::fromUtf8(text));
}
// Route index 2 is the proxy and 1 the jump chain. The route is selected first so that the proxy
// fields belong to the active route when the form is checked.
void proxy(HostForm* form, const char* host, const char* port)
{
    form->on_route_selected(2);
    set(form, "host-proxy-host", host);
    set(form, "host-proxy-port", port);
}

// Cases with two faults pin the order of the checks: the name is reported before the address, the
// address before the port, the credential before the jump chain and the proxy address before the
// proxy port. For example, "proxy_host_blank" also has port 0, yet the message must be about the
// address.
const ValidationCase kValidationCases[] = {
    {"name_blank", with([](HostForm* f) { set(f, "host-name", "   "); }), "请输入名称"},
    {"name_ideographic", with([](HostForm* f) { set(f, "host-name", "\u3000\u3000"); }), "请输入名称"},
    {"name_before_address", with([](HostForm* f) {
         set(f, "host-name", "");
         set(f, "host-address", "");
     }),
     "请输入名称"},
    {"address_empty", with([](HostForm* f) { set(f, "host-address", " \u3000"); }), "请输入地址"},
    {"address_before_port", with([](HostForm* f) {
         set(f, "host-address", "");
         set(f, "host-port", "x");
     }),
     "请输入地址"},
    {"address_space", with([](HostForm* f) { set(f, "host-address", "a b"); }), "含有不能写入主机信任文件的字符"},
    {"address_comma", with([](HostForm* f) { set(f, "host-address", "a,b"); }), "含有不能写入主机信任文件的字符"},
    {"address_pattern", with([](HostForm* f) { set(f, "host-address", "*.example"); }),
     "含有不能写入主机信任文件的字符"},
    {"address_marker", with([](HostForm* f) { set(f, "host-address", "@cert"); }), "含有不能写入主机信任文件的字符"},
    {"address_hashed", with([](HostForm* f) { set(f, "host-address", "|1|abc"); }), "含有不能写入主机信任文件的字符"},
    {"address_bracket", with([](HostForm* f) { set(f, "host-address", "[host]"); }), "含有不能写入主机信任文件的字符"},
    {"address_control", with([](HostForm* f) { set(f, "host-address", "a\tb"); }), "含有不能写入主机信任文件的字符"},
    {"port_zero", with([](HostForm* f) { set(f, "host-port", "0"); }), "端口必须是 1 到 65535 之间的数字"},
    {"port_big", with([](HostForm* f) { set(f, "host-port", "65536"); }), "端口必须是 1 到 65535 之间的数字"},
    {"port_minus", with([](HostForm* f) { set(f, "host-port", "-22"); }), "端口必须是 1 到 65535 之间的数字"},
    {"port_inner", with([](HostForm* f) { set(f, "host-port", "2 2"); }), "端口必须是 1 到 65535 之间的数字"},
    {"port_empty", with([](HostForm* f) { set(f, "host-port", ""); }), "端口必须是 1 到 65535 之间的数字"},
    {"credential_missing", with([](HostForm* f) {
         // Two faults at once: credential login with nothing chosen and a jump route with no hop.
         // The credential must be the one reported.
         f->on_login_mode_selected(1);
         f->on_route_selected(1);
     }),
     "请选择凭据"},
    {"jump_empty", with([](HostForm* f) { f->on_route_selected(1); }), "请添加跳板主机"},
    {"proxy_host_blank", with([](HostForm* f) { proxy(f, " ", "0"); }), "请输入代理地址"},
    {"proxy_host_refused", with([](HostForm* f) { proxy(f, "p#x", "1080"); }), "含有不能写入主机信任文件的字符"},
    {"proxy_port_bad", with([](HostForm* f) { proxy(f, "127.0.0.1", "65536"); }),
     "代理端口必须是 1 到 65535 之间的数字"},
    {"proxy_password_without_user", with([](HostForm* f) {
         // A user name made of blanks counts as missing, so the password beside it has no account
         // to belong to.
         proxy(f, "127.0.0.1", "1080");
         set(f, "host-proxy-user", "  ");
         f->proxy_password_fields().password_input()->setText("pw");
     }),
     "填写代理密码时请同时填写用户名"},
};

// The base fixture is already a gtest Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class HostValidation : public HostDialogTest, public ::testing::WithParamInterface<ValidationCase>
{
};
TEST_P(HostValidation, FirstFailureIsReportedAndNothingSaved)
{
    HostForm* form = open();
    ASSERT_TRUE(form);
    GetParam().fill(form);
    // The dialog must stay open after the refusal, so the user keeps what was typed.
    EXPECT_FALSE(confirm());
    EXPECT_THAT(form->last_error().toStdString(), HasSubstr(GetParam().message));
    EXPECT_TRUE(m_store->hosts().empty());
    auto toasts = ui::notification_layer(m_root.get())->toasts();
    // One toast for one click, even in the cases with two faults, shows that checking stops at the
    // first failure.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->property("identity").toString(), QStringLiteral("form-error"));
}
INSTANTIATE_TEST_SUITE_P(All, HostValidation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Layout ----

TEST_F(HostDialogTest, EachLoginModeShowsItsFieldsAndKeepsTheOthers)
{
    HostForm* form = open();
    ASSERT_TRUE(form);
    // isVisibleTo asks whether the widget would be shown if the form were, so the answer does not
    // depend on the state of the window. A widget that does not exist counts as not shown.
    auto shown = [&](const char* id) {
        QWidget* widget = form->findChild<QWidget*>(id);
        return widget && widget->isVisibleTo(form);
    };
    auto* vault_note = form->findChild<QLabel*>("host-vault-note");
    EXPECT_TRUE(shown("host-user"));
    EXPECT_TRUE(shown("host-password"));
    EXPECT_FALSE(shown("host-credential"));
    EXPECT_EQ(vault_note->text(), QStringLiteral("密码保存在系统钥匙串，不会写入 Quorvex 的数据库。"));
    EXPECT_FALSE(shown("host-reconnect-note"));
    // Typed in mode 0, the password login, and looked for again at the end. Mode 1 is login by
    // credential and mode 2 login without a password.
    form->password_fields().password_input()->setText("typed");

    form->on_login_mode_selected(1);
    EXPECT_FALSE(shown("host-user"));
    EXPECT_FALSE(shown("host-password"));
    EXPECT_TRUE(shown("host-credential"));
    EXPECT_EQ(form->findChild<QLabel*>("host-credential-summary")->text(),
              QStringLiteral("还没有凭据，可在侧栏的「凭据」中新建"));
    EXPECT_FALSE(vault_note->isVisibleTo(form));

    form->on_login_mode_selected(2);
    EXPECT_TRUE(shown("host-user"));
    EXPECT_FALSE(shown("host-password"));
    EXPECT_TRUE(shown("host-no-password-note"));

    form->on_login_mode_selected(0);
    // The text survived a trip through both other modes, so switching the mode hides the field
    // without losing its content.
    EXPECT_EQ(form->password_fields().password_text(), QStringLiteral("typed"));
    EXPECT_FALSE(shown("host-no-password-note"));
}

// The credential field is a searchable select: it narrows as the user types,
// shows "还没有凭据" when no row is left, and a chosen row gives the summary.
TEST_F(HostDialogTest, CredentialPickerSearchesChoosesAndShowsItsEmptyView)
{
    {
        // The store has no credentials yet, so this first dialog shows the empty view. It is
        // closed before the credentials are created, and the second dialog is opened after that.
        HostForm* form = open();
        ASSERT_TRUE(form);
        form->on_login_mode_selected(1);
        auto* picker = form->findChild<shared::SearchableSelect*>("host-credential");
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->button_text(), QStringLiteral("请选择凭据"));
        picker->open_popup();
        EXPECT_EQ(picker->findChild<QLineEdit*>("path-select-search")->placeholderText(), QStringLiteral("搜索凭据"));
        EXPECT_EQ(picker->shown_rows(), QStringList{});
        EXPECT_EQ(picker->shown_empty_text(), QStringLiteral("还没有凭据"));
        picker->close_popup();
        ui::dialog_layer(m_root.get())->close_top();
    }

    // The rows keep the order of creation: all[0] is the deploy key, all[1] the agent and all[2]
    // the database password. The searches below and the saved credential, credentials()[1], rely
    // on this.
    m_store->create_credential({"deploy key", CredentialKind::Key, "deploy", "/home/me/.ssh/id_ed25519"});
    m_store->create_credential({"ops agent", CredentialKind::Agent, "ops", std::nullopt});
    m_store->create_credential({"db password", CredentialKind::Password, "postgres", std::nullopt});
    HostForm* form = open();
    ASSERT_TRUE(form);
    form->on_login_mode_selected(1);
    auto* picker = form->findChild<shared::SearchableSelect*>("host-credential");
    picker->open_popup();
    QStringList all;
    for (const auto& item : picker->groups().front().items)
        all << item.label;
    ASSERT_EQ(all.size(), 3);
    struct SearchCase {
        const char* query;
        QStringList rows;
    };
    // The query is trimmed and compared without regard to case, so "  AGENT " finds the agent row.
    // "o" leaves all three rows, as each name or user contains one. The empty text appears only
    // when no row is left.
    const SearchCase searches[] = {
        {"", all},
        {"  AGENT ", {all[1]}},
        {"o", all},
        {"key", {all[0]}},
        {"missing", {}},
    };
    for (const SearchCase& c : searches) {
        SCOPED_TRACE(c.query);
        picker->set_search_text(QString::fromUtf8(c.query));
        EXPECT_EQ(picker->shown_rows(), c.rows);
        EXPECT_EQ(picker->shown_empty_text(),
                  c.rows.isEmpty() ? std::optional<QString>(QStringLiteral("还没有凭据")) : std::nullopt);
    }
    // Searching chooses nothing by itself, so there is still no summary to show.
    EXPECT_FALSE(form->findChild<QLabel*>("host-credential-summary")->isVisibleTo(form));

    picker->set_search_text("agent");
    ASSERT_TRUE(picker->choose_shown(all[1]));
    EXPECT_FALSE(picker->is_popup_open());
    EXPECT_EQ(picker->button_text(), all[1]);
    EXPECT_EQ(form->findChild<QLabel*>("host-credential-summary")->text(),
              QStringLiteral("以 ops 登录，使用 SSH Agent 中的密钥"));
    set_text(form, "host-name", "web");
    set_text(form, "host-address", "10.0.0.9");
    ASSERT_TRUE(confirm());
    ASSERT_EQ(m_store->hosts().size(), 1u);
    EXPECT_EQ(m_store->hosts().front().credential_id, m_store->credentials()[1].id);

    // Reopened, the saved credential is the chosen one.
    form = open(m_store->hosts().front().id);
    picker = form->findChild<shared::SearchableSelect*>("host-credential");
    // The picker's value for the row is its position as text: "1" for the credential that is also
    // at index 1 in the store.
    EXPECT_EQ(picker->chosen(), QStringLiteral("1"));
    EXPECT_EQ(picker->button_text(), all[1]);
}

TEST_F(HostDialogTest, JumpChainOffersOtherHostsOnceAndShowsDeletedHops)
{
    HostId a = m_store->create_host(HostSettings::make("a", "10.0.0.5", 22, "root", false, {}));
    HostId b = m_store->create_host(HostSettings::make("web-01", "10.0.0.6", 2222, "root", false, {}));
    HostSettings edited = HostSettings::make("c", "10.0.0.7", 22, "root", false, {});
    // A hop without an id stands for a jump host that has since been deleted. It is second in the
    // chain, hence the index 1 in the widget name and in remove_jump_hop.
    edited.route = JumpRoute{{a, std::nullopt}};
    HostId c = m_store->create_host(edited);
    HostForm* form = open(c);
    ASSERT_TRUE(form);
    auto* trigger = form->findChild<QPushButton*>("jump-add-trigger");
    EXPECT_EQ(form->jump_chain().size(), 2u);
    EXPECT_TRUE(form->findChild<QWidget*>("jump-hop-deleted-1"));
    EXPECT_EQ(trigger->text(), QStringLiteral("添加跳板主机"));
    // The deleted hop stays visible and blocks the save until it is removed, so the route is not
    // shortened behind the user's back.
    EXPECT_FALSE(confirm());
    EXPECT_EQ(form->last_error(), QStringLiteral("请移除已删除的跳板主机"));
    form->remove_jump_hop(1);
    form->add_jump_hop(a); // already there
    EXPECT_EQ(form->jump_chain().size(), 1u);
    form->add_jump_hop(b);
    // The store holds a, b and c. With a and b in the chain and c being the host under edit,
    // nothing is left to offer.
    EXPECT_EQ(trigger->text(), QStringLiteral("其他主机都已添加"));
    ASSERT_TRUE(confirm());
    EXPECT_EQ(m_store->find_host(c)->route, HostRoute(JumpRoute{{a, b}}));
}

// ---- Submit ----

TEST_F(HostDialogTest, CreatedAndEditedHostsReloadFromTheFileWithSecretsInTheKeyring)
{
    // The values are entered untidily on purpose. Name, address, proxy user and notes lose their
    // outer blanks, "+0022" becomes 22 and "01080" becomes 1080, and an empty user becomes root.
    // The passwords keep their blanks, since a blank may be part of a password.
    std::optional<GroupId> group = m_store->create_group("prod", std::nullopt);
    HostForm* form = open(std::nullopt, group);
    ASSERT_TRUE(form);
    set_text(form, "host-name", QStringLiteral("\u3000web-01 "));
    type(form, "host-address", QStringLiteral(" 10.0.0.5 "));
    set_text(form, "host-port", "+0022");
    set_text(form, "host-user", "");
    form->password_fields().password_input()->setText(" secret pw ");
    form->on_route_selected(2);
    set_text(form, "host-proxy-host", "127.0.0.1");
    set_text(form, "host-proxy-port", "01080");
    set_text(form, "host-proxy-user", " puser ");
    form->proxy_password_fields().password_input()->setText(" proxy pw");
    form->findChild<QComboBox*>("host-proxy-kind")->setCurrentIndex(1);
    form->findChild<QPlainTextEdit*>("host-notes-input")->setPlainText("\u3000line one\nline two ");
    ASSERT_TRUE(confirm()) << form->last_error().toStdString();
    ASSERT_EQ(m_store->hosts().size(), 1u);
    // A copy, not a reference, because reload destroys the store that owns the record.
    const HostRecord created = m_store->hosts()[0];
    reload();
    ASSERT_EQ(m_store->hosts().size(), 1u);
    EXPECT_EQ(m_store->hosts()[0].settings(), created.settings());
    const HostSettings s = created.settings();
    EXPECT_EQ(s.name, "web-01");
    EXPECT_EQ(s.address, "10.0.0.5");
    EXPECT_EQ(s.port, 22);
    EXPECT_EQ(s.username, "root");
    EXPECT_EQ(s.group_id, group);
    EXPECT_EQ(s.notes, "line one\nline two");
    EXPECT_EQ(s.route, HostRoute(HostProxy{ProxyKind::Socks5, "127.0.0.1", 1080, "puser"}));
    // The keyring account is built from the cleaned values, not from the typed text: user root and
    // port 22, although the fields held "" and "+0022".
    EXPECT_EQ(lookup("password:root@10.0.0.5:22"), " secret pw ");
    EXPECT_EQ(lookup("proxy:puser@127.0.0.1:1080"), " proxy pw");
    // Searches the raw bytes of the database file. The text is given without its outer blanks, so
    // a trimmed copy of the password would be found too.
    EXPECT_EQ(testing_support::read_file(db_path()).find("secret pw"), std::string::npos);

    // Edit: the form shows the stored values and saves them back unchanged but for the notes.
    HostForm* edit = open_loaded(created.id);
    // The two passwords are loaded separately and open_loaded waits for the login password alone.
    // Both should be in the form before it is saved back.
    ASSERT_TRUE(wait_until([&] { return edit->proxy_password_fields().password_loaded(); }));
    EXPECT_EQ(edit->password_fields().password_text(), QStringLiteral(" secret pw "));
    EXPECT_EQ(edit->route_mode(), RouteMode::Proxy);
    edit->findChild<QPlainTextEdit*>("host-notes-input")->setPlainText("changed");
    ASSERT_TRUE(confirm());
    reload();
    // Everything but the notes must equal the first save, so a value that the form failed to load
    // would show up as a difference here.
    HostSettings want = s;
    want.notes = "changed";
    EXPECT_EQ(m_store->hosts()[0].settings(), want);
    EXPECT_EQ(lookup("password:root@10.0.0.5:22"), " secret pw ");
    EXPECT_EQ(lookup("proxy:puser@127.0.0.1:1080"), " proxy pw");
}

TEST_F(HostDialogTest, UnavailableVaultDisablesThePasswordInputsAndSaysSo)
{
    HostId id = m_store->create_host(HostSettings::make("a", "10.0.0.6", 22, "root", false, std::nullopt));
    // Replaces the vault of the existing store after the host is created, so that both the new and
    // the edit dialog meet a keyring that cannot be used.
    m_store->set_vault(SecretVault::unavailable());
    for (std::optional<HostId> editing : {std::optional<HostId>{}, std::optional<HostId>{id}}) {
        HostForm* form = open(editing);
        ASSERT_TRUE(form);
        EXPECT_FALSE(input(form, "host-password")->isEnabled());
        EXPECT_FALSE(input(form, "host-proxy-password")->isEnabled());
        EXPECT_EQ(form->findChild<QLabel*>("host-vault-note")->text(),
                  QStringLiteral("系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。"));
        // A mode switch draws the body again: the input stays disabled.
        form->on_login_mode_selected(2);
        form->on_login_mode_selected(0);
        EXPECT_FALSE(input(form, "host-password")->isEnabled());
        ui::dialog_layer(m_root.get())->close_top();
    }
}

// A Secret Service that its bus started on demand holds only the in-memory
// session collection (a bus launched for an X display gives this): nothing
// can be stored, so the vault is unavailable and the dialog says so. The
// check runs in a child process on a bus of its own, because libsecret keeps
// one service connection per process.
TEST(HostDialogOnBareSecretService, PasswordInputIsDisabled)
{
    // The test runs its own binary again, and this variable tells the child from the parent. The
    // child does the checking, while the parent below prepares the bus and judges the result.
    if (std::getenv("QUORVEX_BARE_SECRET_SERVICE")) {
        const ProcessResult collections = run_process(
            {"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Service", "Collections"});
        ASSERT_EQ(collections.exit_code, 0) << collections.err;
        // Proves that a secret service did answer on this bus. Without the check, a bus with no
        // such service could also leave the vault unavailable and the test would pass for the
        // wrong reason.
        ASSERT_THAT(collections.out, HasSubstr("/collection/session"));
        ui::Kit::init();
        std::shared_ptr<SecretVault> vault = workspace::open_secret_vault();
        EXPECT_FALSE(vault->is_available());
        std::unique_ptr<HostStore> store = HostStore::in_memory();
        store->set_vault(vault);
        ui::RootView root;
        root.resize(900, 800);
        root.show();
        ui::Dialog* dialog = open_host_dialog(&root, *store, std::nullopt, std::nullopt, nullptr);
        ASSERT_TRUE(dialog);
        auto* form = dialog->findChild<HostForm*>();
        EXPECT_FALSE(form->findChild<QLineEdit*>("host-password")->isEnabled());
        EXPECT_EQ(form->findChild<QLabel*>("host-vault-note")->text(),
                  QStringLiteral("系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。"));
        return;
    }
    TempDir dir;
    // Empty home, data and runtime folders keep the new service away from keyrings the user
    // already has. The runtime folder is then limited to its owner, as XDG_RUNTIME_DIR requires.
    for (const char* sub : {"home", "data", "runtime"})
        std::filesystem::create_directories(dir.path() / sub);
    std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
    // Follows the link to the running binary, so the child is the same build whatever the working
    // directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ProcessResult child = run_process(
        // The bus hands its own environment to the service it starts, which
        // must not find the keyring daemon of this test's session.
        {"env", "HOME=" + (dir.path() / "home").string(), "XDG_DATA_HOME=" + (dir.path() / "data").string(),
         "XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string(), "dbus-run-session", "--", "env",
         "QUORVEX_BARE_SECRET_SERVICE=1", self, "--gtest_filter=HostDialogOnBareSecretService.*"},
        {}, std::chrono::seconds(60));
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // gtest also exits with 0 when the filter matches no test, so the exit code alone would not
    // show that the child ran the check.
    EXPECT_THAT(child.out, HasSubstr("[  PASSED  ] 1 test"));
}

TEST_F(HostDialogTest, VaultReadsRunOnNamedThreads)
{
    HostId id = m_store->create_host(HostSettings::make("a", "10.0.0.4", 22, "root", false, std::nullopt));
    set_password(SecretKey::host_password("root", "10.0.0.4", 22), "pw");
    // Saved with a new port before the load returned: the stored password is
    // read once more to move it.
    m_vault->set_gated(true);
    HostForm* form = open(id);
    set_text(form, "host-port", "2200");
    // The dialog closes although the gate is shut: saving does not wait for the keyring.
    ASSERT_TRUE(confirm());
    m_vault->set_gated(false);
    ASSERT_TRUE(wait_until([&] { return m_store->hosts()[0].port == 2200; }));
    ASSERT_TRUE(wait_for_vault(*m_store));
    EXPECT_EQ(lookup("password:root@10.0.0.4:2200"), "pw");
    const std::vector<std::string> threads = m_vault->read_threads();
    // At least two reads: the load started by the form and the one made by the save. Checking the
    // names of an empty list would prove nothing.
    EXPECT_GE(threads.size(), 2u);
    for (const std::string& name : threads)
        EXPECT_EQ(name, kVaultReadThreadName);
}

TEST_F(HostDialogTest, FailedVaultReadKeepsTheStoredPasswordAndSaysSo)
{
    HostId id = m_store->create_host(HostSettings::make("a", "10.0.0.7", 22, "root", false, std::nullopt));
    set_password(SecretKey::host_password("root", "10.0.0.7", 22), "kept");
    // Set before the dialog opens, because opening it starts the read.
    m_vault->set_failing(true);
    HostForm* form = open(id);
    QLabel* note = form->findChild<QLabel*>("host-secret-read-failed");
    // The label exists from the start but stays hidden until the failure arrives from the reading
    // thread, hence the polling.
    ASSERT_TRUE(wait_until([&] { return !note->isHidden(); }));
    EXPECT_FALSE(form->password_fields().password_loaded());
    form->findChild<QPlainTextEdit*>("host-notes-input")->setPlainText("new notes");
    // The vault works again before the save, so deleting or overwriting the entry would now
    // succeed. The password field is empty because nothing was loaded, and the save must not take
    // that for a password the user emptied.
    m_vault->set_failing(false);
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(wait_for_vault(*m_store));
    EXPECT_EQ(lookup("password:root@10.0.0.7:22"), "kept");
}

TEST_F(HostDialogTest, ChangedPortBeforeTheReadReturnedMovesThePassword)
{
    HostId id = m_store->create_host(HostSettings::make("a", "10.0.0.8", 22, "root", false, std::nullopt));
    set_password(SecretKey::host_password("root", "10.0.0.8", 22), "moving");
    // Holds back the read of the stored password, so the port is changed and saved while the form
    // does not yet know the password.
    m_vault->set_gated(true);
    HostForm* form = open(id);
    QSignalSpy applied(form, &HostForm::save_applied);
    set_text(form, "host-port", "2222");
    ASSERT_TRUE(confirm());
    m_vault->set_gated(false);
    // The new port appears in the store only after the gate is open, so it is polled; the vault
    // work is then awaited before the keyring is inspected.
    ASSERT_TRUE(wait_until([&] { return m_store->hosts()[0].port == 2222; }));
    ASSERT_TRUE(wait_for_vault(*m_store));
    EXPECT_EQ(lookup("password:root@10.0.0.8:2222"), "moving");
    // No other host uses the account on port 22, so moving the password leaves no entry behind
    // there.
    EXPECT_EQ(lookup("password:root@10.0.0.8:22"), "");
}

TEST_F(HostDialogTest, EmptiedPasswordKeepsTheEntryAnotherHostShares)
{
    HostId a = m_store->create_host(HostSettings::make("a", "10.0.0.9", 22, "root", false, std::nullopt));
    HostId b = m_store->create_host(HostSettings::make("b", "10.0.0.9", 22, "root", false, std::nullopt));
    set_password(SecretKey::host_password("root", "10.0.0.9", 22), "shared");
    HostForm* form = open_loaded(a);
    EXPECT_EQ(form->password_fields().password_text(), QStringLiteral("shared"));
    // The password has been loaded, so clearing the field counts as the user's wish to remove it.
    // The entry stays all the same, because host b logs in with the same user, address and port.
    form->password_fields().password_input()->clear();
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(wait_for_vault(*m_store));
    EXPECT_EQ(lookup("password:root@10.0.0.9:22"), "shared");

    // The last host that uses it: emptying its loaded password deletes the entry.
    ASSERT_TRUE(m_store->delete_host(a));
    // Removing a host may touch the keyring too, so that work is finished before the form for b
    // reads the entry.
    ASSERT_TRUE(wait_for_vault(*m_store));
    form = open_loaded(b);
    form->password_fields().password_input()->clear();
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(wait_for_vault(*m_store));
    EXPECT_EQ(lookup("password:root@10.0.0.9:22"), "");
}

TEST(HostFormRules, SharedPasswordNoteNamesUpToThreeOtherHosts)
{
    // No other hosts gives no text at all. Up to three names are listed; with four, the first
    // three are followed by the total of 4, which counts the named ones as well.
    const SecretKey key = SecretKey::host_password("root", "10.0.0.9", 22);
    EXPECT_EQ(shared_password_note({}, key), "");
    EXPECT_EQ(shared_password_note({"web"}, key),
              "密码按账户 root@10.0.0.9:22 保存，与「web」共用：填写新密码会同时替换它们的密码，留空则沿用已保存的密码。");
    EXPECT_EQ(shared_password_note({"a", "b", "c", "d"}, key),
              "密码按账户 root@10.0.0.9:22 保存，与「a」、「b」、「c」等 4 台主机共用：填写新密码会同时替换它们的密码，"
              "留空则沿用已保存的密码。");
}

TEST_F(HostDialogTest, PasswordSharedWithOtherHostsOfTheAccountIsSaidBesideIt)
{
    HostId a = m_store->create_host(HostSettings::make("a", "10.0.0.9", 22, "root", false, std::nullopt));
    m_store->create_host(HostSettings::make("b", "10.0.0.9", 22, "root", false, std::nullopt));
    m_store->create_host(HostSettings::make("other-port", "10.0.0.9", 2222, "root", false, std::nullopt));
    // Same account, but logged in by a key, the agent or without a password: not named.
    const CredentialId key = m_store->create_credential({"deploy key", CredentialKind::Key, "root", "/keys/id"});
    const CredentialId agent = m_store->create_credential({"agent", CredentialKind::Agent, "root", std::nullopt});
    for (const auto& [name, credential] : {std::pair{"keyed", key}, std::pair{"agented", agent}}) {
        HostSettings logged_in_by = HostSettings::make(name, "10.0.0.9", 22, "root", false, std::nullopt);
        logged_in_by.credential_id = credential;
        m_store->create_host(logged_in_by);
    }
    m_store->create_host(HostSettings::make("keyless", "10.0.0.9", 22, "root", true, std::nullopt));
    auto note = [](HostForm* form) { return form->findChild<QLabel*>("host-password-shared-note"); };

    // A new host typed in for the same account: named are the two that share it.
    HostForm* form = open();
    // The account is made of user, address and port, so the note can appear once these three
    // match. It follows the fields while they are edited, without a save.
    set_text(form, "host-address", "10.0.0.9");
    set_text(form, "host-user", "root");
    set_text(form, "host-port", "22");
    ASSERT_TRUE(note(form));
    EXPECT_TRUE(note(form)->isVisibleTo(form));
    EXPECT_THAT(note(form)->text().toStdString(), HasSubstr("与「a」、「b」共用"));
    // Another port is another account.
    set_text(form, "host-port", "2200");
    EXPECT_FALSE(note(form)->isVisibleTo(form));
    // Without a password nothing is shared.
    set_text(form, "host-port", "22");
    form->on_login_mode_selected(2);
    EXPECT_FALSE(note(form)->isVisibleTo(form));
    // Cancelled, not confirmed, so the unsaved host does not join the sharing hosts in the next
    // step.
    ui::dialog_layer(m_root.get())->top()->findChild<QPushButton*>("cancel")->click();

    // Editing one of them names the other, not itself.
    form = open_loaded(a);
    EXPECT_TRUE(note(form)->isVisibleTo(form));
    EXPECT_THAT(note(form)->text().toStdString(), HasSubstr("与「b」共用"));
}

// ---- Connection test ----

class HostDialogConnectionTest : public HostDialogTest
{
protected:
    void SetUp() override
    {
        HostDialogTest::SetUp();
        // The trust file lies in the temporary folder, so the tests leave the user's own
        // known_hosts alone. The tester gets the vault itself, not the controlled wrapper, and it
        // is created before a form is opened because open passes it on.
        ssh::SshEnvironment env;
        env.known_hosts_path = m_dir.path() / "known_hosts";
        env.vault = m_real_vault;
        m_env = env;
        m_tester = std::make_shared<ssh::ConnectionTester>(env);
    }
    // On failure the reason is recorded and null is returned, so each test asserts the result
    // before using the server.
    std::unique_ptr<SshdFixture> sshd(const char* name, std::vector<std::string> lines = {})
    {
        auto started = SshdFixture::start(m_dir.path() / name, {.extra_lines = std::move(lines)});
        EXPECT_TRUE(started) << (started ? "" : started.error());
        return started ? std::move(*started) : nullptr;
    }
    CredentialId key_credential(const SshdFixture& server)
    {
        return m_store->create_credential(
            {"fixture key", CredentialKind::Key, SshdFixture::user(), server.client_key().string()});
    }
    // Fills the form for the server and the chosen login; route direct.
    HostForm* open_for(std::uint16_t port)
    {
        // The name is left empty. A save would refuse that, but a connection test does not need a
        // name.
        HostForm* form = open();
        set_text(form, "host-address", "127.0.0.1");
        set_text(form, "host-port", QString::number(port));
        set_text(form, "host-user", QString::fromStdString(SshdFixture::user()));
        return form;
    }
    // Chooses the first row, so the credential meant for the test must be the first one created,
    // and before the form is opened.
    void use_credential(HostForm* form)
    {
        form->on_login_mode_selected(1);
        choose_first_credential(form);
    }
    struct Outcome {
        bool success = false;
        QString message;
        // The text of each host-key dialog in the order it appeared; empty when the key was
        // already trusted or was refused without asking.
        std::vector<QString> questions;
    };
    // Runs one test; answers every host-key dialog with `trust`.
    Outcome run_test(HostForm* form, bool trust, std::chrono::seconds deadline = std::chrono::seconds(40))
    {
        Outcome outcome;
        // Created before the test starts so that an early result is not missed.
        QSignalSpy finished(form, &HostForm::test_finished);
        form->test_connection();
        EXPECT_TRUE(form->test_running());
        form->test_connection(); // a second click while one runs starts nothing
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (finished.isEmpty() && std::chrono::steady_clock::now() < end) {
            ui::Dialog* top = ui::dialog_layer(m_root.get())->top();
            // The test runs alongside the event loop, so the dialog can turn up in any round. Each
            // round looks at the top dialog, answers it if it is the host-key question, and goes
            // on waiting.
            if (top && top->objectName() == "test-host-key-dialog") {
                auto* message = top->findChild<shared::HostKeyMessage*>("test-host-key-text");
                outcome.questions.push_back(message->text());
                QCoreApplication::processEvents(); // the card's first layout
                // The fingerprint whole on its line, inside the card.
                for (QLabel* line : message->findChildren<QLabel*>("host-key-fingerprint")) {
                    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
                    EXPECT_TRUE(top->rect().contains(QRect(line->mapTo(top, QPoint(0, 0)), line->size())));
                }
                trust ? top->confirm() : top->cancel();
            }
            // Runs the event loop for up to 50 ms and returns sooner when the result arrives.
            // Without it neither the dialogs nor the signal would be delivered.
            finished.wait(50);
        }
        // Missing the deadline is recorded as a failure and the default outcome, without success
        // or message, is returned.
        EXPECT_FALSE(finished.isEmpty());
        if (!finished.isEmpty()) {
            outcome.success = finished[0][0].toBool();
            outcome.message = finished[0][1].toString();
        }
        EXPECT_FALSE(form->test_running());
        // Exactly one result, although test_connection was called twice, confirms that the second
        // call started nothing.
        EXPECT_EQ(finished.size(), 1);
        return outcome;
    }
    // Writes the entry in the known_hosts form for a port other than 22: the address in brackets,
    // a colon and the port, then the public key. Entries are appended, so several servers can be
    // trusted side by side.
    void trust(const SshdFixture& server)
    {
        std::string line = "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                           testing_support::read_file(server.host_key().string() + ".pub");
        std::ofstream(m_env.known_hosts_path, std::ios::app) << line;
    }

    ssh::SshEnvironment m_env;
};

TEST_F(HostDialogConnectionTest, UnknownKeyIsAskedAndTrustedThenTheTestSucceedsWritingNothing)
{
    auto server = sshd("target");
    ASSERT_TRUE(server);
    key_credential(*server);
    // Vault work left over from creating the credential is finished first, so it cannot alter the
    // keyring between the two comparisons.
    wait_for_vault(*m_store);
    const QByteArray db_before = file_hash(db_path());
    const std::string keyring_before = keyring_listing();
    HostForm* form = open_for(server->port());
    use_credential(form);
    Outcome outcome = run_test(form, true);
    EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
    ASSERT_EQ(outcome.questions.size(), 1u);
    EXPECT_TRUE(outcome.questions[0].startsWith(QStringLiteral("主机：127.0.0.1:%1\n算法：").arg(server->port())));
    EXPECT_THAT(testing_support::read_file(m_env.known_hosts_path), HasSubstr(std::to_string(server->port())));
    // A trusted key is not asked about again.
    outcome = run_test(form, false);
    EXPECT_TRUE(outcome.success);
    // This run refuses whatever it is asked, so a question would also have made the test fail to
    // connect.
    EXPECT_TRUE(outcome.questions.empty());
    EXPECT_EQ(file_hash(db_path()), db_before);
    EXPECT_EQ(keyring_listing(), keyring_before);
    EXPECT_TRUE(m_store->hosts().empty());
}

TEST_F(HostDialogConnectionTest, RefusedKeyFailsAndLeavesTheTrustFileAlone)
{
    auto server = sshd("target");
    ASSERT_TRUE(server);
    key_credential(*server);
    HostForm* form = open_for(server->port());
    use_credential(form);
    Outcome outcome = run_test(form, false);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, QStringLiteral("未信任该主机的密钥"));
    // An absent file and an empty one both count as untouched; size is asked for only when the
    // file exists.
    EXPECT_FALSE(std::filesystem::exists(m_env.known_hosts_path) &&
                 std::filesystem::file_size(m_env.known_hosts_path) > 0);
}

TEST_F(HostDialogConnectionTest, WrongPasswordChangedKeyAndClosedPortFailWithTheirTexts)
{
    // The server has to offer password login for a wrong password to be judged at all, and the
    // second option lets root use one too.
    auto server = sshd("target", {"PasswordAuthentication yes", "PermitRootLogin yes"});
    ASSERT_TRUE(server);
    // With the key already trusted, no question comes before the password is tried.
    trust(*server);
    HostForm* form = open_for(server->port());
    form->password_fields().password_input()->setText("certainly-wrong");
    Outcome outcome = run_test(form, false);
    EXPECT_EQ(outcome.message, QStringLiteral("用户名或密码错误"));

    // Closed port: a port that was just free.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one on bind. getsockname then
    // tells which, and closing the socket leaves that port with nobody listening.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    set_text(form, "host-port", QString::number(ntohs(address.sin_port)));
    outcome = run_test(form, false);
    EXPECT_EQ(outcome.message, QStringLiteral("连接被拒绝，该端口上没有服务在监听"));

    // Changed key: the trust file holds another key for the server; no dialog.
    auto other = sshd("other");
    ASSERT_TRUE(other);
    // Truncates the file to drop the correct key, then files the other server's key under this
    // server's address and port.
    std::ofstream(m_env.known_hosts_path, std::ios::trunc)
        << "[127.0.0.1]:" << server->port() << " " << testing_support::read_file(other->host_key().string() + ".pub");
    set_text(form, "host-port", QString::number(server->port()));
    // Run with trust on, so a question would have been accepted. The failure without a question
    // shows that a changed key is blocked outright.
    outcome = run_test(form, true);
    EXPECT_TRUE(outcome.questions.empty());
    EXPECT_EQ(outcome.message, QStringLiteral("主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份"));
}

// The test takes a key's passphrase from where a real connection takes it:
// the dialog never shows it, so the saved one is read from the keyring.
TEST_F(HostDialogConnectionTest, EncryptedKeyUsesTheSavedPassphrase)
{
    auto server = sshd("target");
    ASSERT_TRUE(server);
    trust(*server);
    const std::string key = (m_dir.path() / "encrypted_key").string();
    auto made = run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "right-passphrase", "-f", key});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The server must accept the new key, so that the passphrase is the one thing that decides
    // between success and failure.
    server->authorize(testing_support::read_file(key + ".pub"));
    m_store->create_credential({"encrypted key", CredentialKind::Key, SshdFixture::user(), key});
    wait_for_vault(*m_store);

    struct Case {
        const char* saved; // nullptr: none saved
        bool success;
        const char* message;
    };
    const Case cases[] = {
        {"right-passphrase", true, ""},
        {"wrong-passphrase", false, "私钥口令错误"},
        {nullptr, false, "私钥已加密，未填写口令"},
    };
    // One form serves all three cases while the keyring changes between them, so the passphrase
    // has to be read afresh for each run.
    HostForm* form = open_for(server->port());
    use_credential(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "(none)");
        // The passphrase is filed under the path of the key file, not under the credential or the
        // host. A missing one and a wrong one must give different messages.
        if (c.saved)
            set_password(SecretKey::key_passphrase(key), c.saved);
        else
            ASSERT_TRUE(m_real_vault->remove(SecretKey::key_passphrase(key)));
        Outcome outcome = run_test(form, false);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(outcome.questions.empty());
    }
}

TEST_F(HostDialogConnectionTest, JumpHostTestAsksForBothKeys)
{
    auto target = sshd("target");
    ASSERT_TRUE(target);
    // The jump server may forward to the target's port alone, so the fixture permits just the
    // connection that the test needs.
    auto jump = sshd("jump", {"PermitOpen 127.0.0.1:" + std::to_string(target->port())});
    ASSERT_TRUE(jump);
    // Both fixtures authorise the same user; give the target the jump fixture's key too.
    target->authorize(testing_support::read_file(jump->client_key().string() + ".pub"));
    CredentialId credential = key_credential(*jump);
    HostSettings jump_host = HostSettings::make("jump", "127.0.0.1", jump->port(), SshdFixture::user(), false, {});
    jump_host.credential_id = credential;
    HostId jump_id = m_store->create_host(jump_host);
    HostForm* form = open_for(target->port());
    // The jump fixture's key is the sole credential, so the same key logs in on both servers.
    use_credential(form);
    form->on_route_selected(1);
    form->add_jump_hop(jump_id);
    Outcome outcome = run_test(form, true);
    EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
    // The trust file starts out without either server. The jump host is asked about first, as the
    // target is reached through it, and only its question carries the jump-host line.
    ASSERT_EQ(outcome.questions.size(), 2u);
    EXPECT_TRUE(outcome.questions[0].startsWith(QStringLiteral("跳板主机：")));
    EXPECT_FALSE(outcome.questions[1].startsWith(QStringLiteral("跳板主机：")));
}

TEST_F(HostDialogConnectionTest, SilentListenerTimesOutWithinTheBound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections into the backlog although accept is never called. The
    // client is therefore connected but receives no SSH greeting, unlike on a closed port, which
    // refuses at once.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    HostForm* form = open_for(ntohs(address.sin_port));
    form->on_login_mode_selected(2);
    const auto start = std::chrono::steady_clock::now();
    // Waits longer than the attempt should take, so a late timeout is still received and then
    // measured below instead of being cut off here.
    Outcome outcome = run_test(form, false, std::chrono::seconds(40));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, QStringLiteral("连接超时"));
    // The attempt gives up by itself, within the test's 20 s bound.
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(21));
    ::close(fd);
}

} // namespace
} // namespace quorvex::host

namespace quorvex::host {
namespace {

// Manual check (scripts/host-dialog-screenshots): with QUORVEX_SHOT_DIR set,
// saves the window with the dialog in each login and route mode.
TEST_F(HostDialogTest, ScreenshotsForReview)
{
    // Skipped in a normal run. When enabled it compares nothing; the pictures are for a person to
    // look at.
    const char* dir = std::getenv("QUORVEX_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "set QUORVEX_SHOT_DIR to take screenshots";
    m_store->create_credential({"deploy key", CredentialKind::Key, "deploy", "/home/me/.ssh/id_ed25519"});
    HostId jump = m_store->create_host(HostSettings::make("bastion", "10.0.0.2", 22, "root", false, {}));
    m_store->create_host(HostSettings::make("web-02", "10.0.0.3", 22, "root", false, {}));
    HostForm* form = open();
    set_text(form, "host-name", "web-01");
    set_text(form, "host-address", "10.0.0.5");
    auto shot = [&](const char* name) {
        // Lets the event loop run for a moment so that layout and painting are done before the
        // window is captured.
        QTest::qWait(100);
        m_root->grab().save(QString::fromLocal8Bit(dir) + "/host-dialog-" + name + ".png");
    };
    shot("password-direct");
    form->on_login_mode_selected(1);
    choose_first_credential(form);
    shot("credential");
    auto* picker = form->findChild<shared::SearchableSelect*>("host-credential");
    picker->open_popup();
    shot("credential-picker");
    picker->set_search_text("nothing like it");
    shot("credential-picker-empty");
    // Closed before the mode changes so that the popup does not cover the next pictures.
    picker->close_popup();
    form->on_login_mode_selected(2);
    shot("no-password");
    // Back to password login first, so the jump and proxy pictures differ from "password-direct"
    // in the route.
    form->on_login_mode_selected(0);
    form->on_route_selected(1);
    form->add_jump_hop(jump);
    shot("jump");
    form->on_route_selected(2);
    shot("proxy");
}

} // namespace
} // namespace quorvex::host
