#pragma once

// The host dialog: HostForm holds and shows everything a saved host is made
// of (name, address and port, login, group, route, notes), validates it in a
// fixed order, saves it through the HostStore with the vault rules for its
// two passwords, and tests the unsaved settings on a connection of its own
// through a ConnectionTestSession, whose questions and verdict it shows.
// The form reads the store once, when it is built. Main thread only.

#include "host/connection_test_notice.h"
#include "host/connection_test_session.h"
#include "host/jump_picker.h"
#include "host/records.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvex::shared {
class SearchableSelect;
class SegmentedControl;
}
namespace quorvex::ui {
class Dialog;
}

namespace quorvex::host {

class HostStore;
class SecretFields;

enum class LoginMode { SavedPassword = 0, Credential = 1, NoPassword = 2 };
enum class RouteMode { Direct = 0, Jump = 1, Proxy = 2 };

// The identity of the form dialogs' error notification (a newer one replaces the one shown).
inline constexpr char kFormErrorNotificationId[] = "form-error";

class HostForm : public QWidget, private ConnectionTestView
{
    Q_OBJECT

public:
    HostForm(HostStore& store, std::optional<HostId> editing, std::optional<GroupId> group,
             std::shared_ptr<const ssh::ConnectionTester> tester, QWidget* parent = nullptr);
    ~HostForm() override;

    // Validates and saves; false (after one error notification) keeps the dialog open.
    bool submit();
    // Checks the fields a test needs and starts one test; does nothing while one runs.
    void test_connection();

    void on_login_mode_selected(std::size_t index);
    void on_route_selected(std::size_t index);
    void add_jump_hop(HostId host);
    void remove_jump_hop(std::size_t index);

    std::optional<HostId> editing() const { return m_editing; }
    LoginMode login_mode() const { return m_login_mode; }
    RouteMode route_mode() const { return m_route_mode; }
    const std::vector<std::optional<HostId>>& jump_chain() const { return m_picker.chain(); }
    const JumpPicker& jump_picker() const { return m_picker; }
    const std::vector<std::optional<GroupId>>& group_ids() const { return m_group_ids; }
    bool test_running() const { return m_test->running(); }
    bool host_connected() const { return m_host_connected; }
    SecretFields& password_fields() const { return *m_password_fields; }
    SecretFields& proxy_password_fields() const { return *m_proxy_password_fields; }
    // The message of the last refused submit or test check (empty after a success).
    const QString& last_error() const { return m_last_error; }
    // Puts the keyboard focus into the name field, where typing starts.
    void focus_first_field();
    // The dialog's own test button, which shows the running state.
    void set_test_button(QPushButton* button);

Q_SIGNALS:
    void test_finished(bool success, const QString& message);
    // A save whose store update waited for a stored password to be moved has been applied.
    void save_applied();

private:
    void build_inputs(const HostRecord* host, std::optional<GroupId> group);
    void build_layout();
    QWidget* build_route_section();
    void render();
    // The chosen row of the credential picker, when it names a record.
    std::optional<std::size_t> selected_credential() const;
    void render_route();
    void render_jump_rows();
    void refresh_picker();
    void update_notes_height();
    void on_secret_loaded();
    bool fail(const QString& message);
    void fail_test(const QString& message);
    void host_key_question(const ssh::UnknownHostKey& key, std::function<void(bool)> answer) override;
    void connection_test_finished(const ssh::ConnectionTestVerdict& verdict) override;
    void finish_test(bool success, const QString& message);

    std::variant<HostRoute, QString> validate_route() const;

    HostStore& m_store;
    std::optional<HostId> m_editing;
    std::optional<HostRecord> m_original;
    std::vector<CredentialRecord> m_credential_records;
    std::vector<std::optional<GroupId>> m_group_ids;
    std::vector<JumpCandidate> m_jump_hosts;
    JumpPicker m_picker;
    std::optional<std::filesystem::path> m_keys_dir;
    bool m_host_connected = false;
    LoginMode m_login_mode = LoginMode::SavedPassword;
    RouteMode m_route_mode = RouteMode::Direct;
    QString m_last_error;

    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    SecretFields* m_password_fields = nullptr;
    shared::SearchableSelect* m_credential = nullptr;
    std::optional<std::size_t> m_credential_row; // an entry of m_credential_records
    QComboBox* m_group = nullptr;
    QComboBox* m_proxy_kind = nullptr;
    QLineEdit* m_proxy_host = nullptr;
    QLineEdit* m_proxy_port = nullptr;
    QLineEdit* m_proxy_user = nullptr;
    SecretFields* m_proxy_password_fields = nullptr;
    QPlainTextEdit* m_notes = nullptr;

    shared::SegmentedControl* m_auth_source = nullptr;
    shared::SegmentedControl* m_route_control = nullptr;
    QWidget* m_user_field = nullptr;
    QWidget* m_password_field = nullptr;
    QWidget* m_credential_field = nullptr;
    QLabel* m_credential_summary = nullptr;
    QLabel* m_no_password_note = nullptr;
    QWidget* m_jump_section = nullptr;
    QWidget* m_proxy_section = nullptr;
    QWidget* m_chain_line = nullptr;
    QVBoxLayout* m_jump_rows = nullptr;
    QPushButton* m_jump_trigger = nullptr;
    QLabel* m_vault_note = nullptr;
    QLabel* m_shared_password_note = nullptr;
    QLabel* m_read_failure_note = nullptr;
    QLabel* m_reconnect_note = nullptr;
    QPointer<QPushButton> m_test_button;
    ConnectionTestSession* m_test; // a child
};

// Opens the dialog on the window of `anywhere`: "新建主机" / "创建" for a new
// host (in `group` when given), "编辑主机" / "保存" for `editing`. Opens
// nothing (null) when `editing` names no stored host or the window has no
// dialog layer. The workspace calls it for quorvex::NewHost (no host, no
// group), quorvex::NewHostInGroup (the group) and quorvex::EditHost (the host).
ui::Dialog* open_host_dialog(QWidget* anywhere, HostStore& store, std::optional<HostId> editing,
                             std::optional<GroupId> group, std::shared_ptr<const ssh::ConnectionTester> tester);

} // namespace quorvex::host
