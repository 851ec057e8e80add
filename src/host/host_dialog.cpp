/*
 * Builds the dialog that creates or edits a host and can test its connection. HostForm copies the
 * credentials, jump candidates and original record from the store; build_inputs fills the widgets,
 * build_layout arranges them, and render and render_route show those that the login and route
 * modes need. submit turns the fields into HostSettings and one SecretPlan per secret, and
 * apply_after_moves carries stored secrets to changed keys before the store update.
 * test_connection shares the address and route checks but sends the values to a
 * ConnectionTestSession without saving the form. The store must outlive the form.
 */
#include "host/host_dialog.h"

#include "core/secret_string.h"
#include "core/text.h"
#include "host/connection_test_session.h"
#include "host/host_form_rules.h"
#include "host/host_tree.h"
#include "host/secret_fields.h"
#include "host/store.h"
#include "shared/host_key_message.h"
#include "shared/searchable_select.h"
#include "shared/segmented_control.h"
#include "shared/theme_follow.h"
#include "ssh/tester.h"
#include "ui/dialog_layer.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace quorvex::host {

namespace {

using quorvex::SecretKey;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* input)
{
    return input->text().toStdString();
}

// A small note in one of the theme's text colours, which it follows.
QLabel* small_label(const QString& text, QColor ui::Theme::*tone, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(ui::Kit::theme().rem(0.875)));
    label->setFont(font);
    // Reads the theme on each call and does not capture the colour itself, so the same lambda
    // serves the first styling and later theme changes.
    auto restyle = [label, tone] {
        label->setStyleSheet(QStringLiteral("color: %1;").arg((ui::Kit::theme().*tone).name()));
    };
    restyle();
    shared::follow_theme(label, restyle);
    return label;
}

QLabel* muted_label(const QString& text, QWidget* parent)
{
    return small_label(text, &ui::Theme::muted_foreground, parent);
}

// A labelled field: the label above its content, an optional description below.
QWidget* make_field(const QString& label, QWidget* content, QWidget* parent, QLabel* description = nullptr)
{
    auto* field = new QWidget(parent);
    auto* layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!label.isEmpty())
        layout->addWidget(new QLabel(label, field));
    layout->addWidget(content);
    if (description)
        layout->addWidget(description);
    return field;
}

QLineEdit* make_input(const QString& id, const QString& placeholder, const QString& text, QWidget* parent)
{
    auto* input = new QLineEdit(parent);
    input->setObjectName(id);
    input->setPlaceholderText(placeholder);
    input->setText(text);
    return input;
}

// Turns the current row of a select into an index for a parallel vector of the given size.
// currentIndex is -1 when nothing is selected, which gives nullopt, and so does a row past the
// end: with size 3, only rows 0 to 2 pass.
std::optional<std::size_t> selected_row(const QComboBox* select, std::size_t size)
{
    const int row = select->currentIndex();
    if (row < 0 || static_cast<std::size_t>(row) >= size)
        return std::nullopt;
    return static_cast<std::size_t>(row);
}

// The key is made of the proxy's user, host and port, so editing one of them can point to another
// vault entry; submit compares the old and new keys for that reason. A direct or jump route has no
// key.
std::optional<SecretKey> proxy_key_of(const HostRoute& route)
{
    const auto* proxy = std::get_if<HostProxy>(&route);
    if (!proxy)
        return std::nullopt;
    return SecretKey::proxy_password(proxy->username, proxy->host, proxy->port);
}

// The host-password key a stored host's own login reads, or none for a
// password credential (whose secret lives under the credential).
std::optional<SecretKey> own_password_key(const HostRecord& host, const std::vector<CredentialRecord>& credentials)
{
    // A key or agent credential falls through to the host-password key, and so does a credential
    // id that is no longer in the list.
    if (host.credential_id) {
        auto it = std::ranges::find(credentials, *host.credential_id, &CredentialRecord::id);
        if (it != credentials.end() && it->kind == CredentialKind::Password)
            return std::nullopt;
    }
    return password_secret_key(host.settings());
}

// What happens to one vault entry when the form is saved.
struct SecretPlan {
    SecretKey key;
    // Keep without a move_from leaves the vault alone.
    SecretSave action = SecretSave::Keep;
    std::optional<SecretString> text;   // Write
    std::optional<SecretKey> move_from; // Keep: the stored value moves from this entry to `key`
};

// Reads the entries to move on the thread pool, writes them under their new
// keys, then applies the store update; the update's own clean-up then drops
// the old entries unless another host shares them. A failed read moves
// nothing. Lives with the store, so it outlives the closed dialog.
void apply_after_moves(HostStore& store, std::vector<SecretPlan> plans, std::function<void()> update,
                       std::function<void()> done)
{
    std::vector<SecretKey> sources;
    for (const SecretPlan& plan : plans) {
        // The sources are collected in plan order, and finish relies on that order to match the
        // values it gets back.
        if (plan.move_from)
            sources.push_back(*plan.move_from);
    }
    auto finish = [&store, plans = std::move(plans), update = std::move(update),
                   done = std::move(done)](std::vector<std::optional<SecretString>> moved) mutable {
        // The values hold one slot for each plan with a move_from, so the counter advances only
        // for those. With a Write plan followed by a moving Keep plan, the Keep plan takes slot 0.
        std::size_t next = 0;
        for (SecretPlan& plan : plans) {
            if (!plan.move_from)
                continue;
            // An empty slot means the read failed or found no entry. Skipping it leaves the new
            // key as it is, where saving the empty value would overwrite it.
            if (std::optional<SecretString>& value = moved[next++])
                store.save_secret(plan.key, std::move(*value));
        }
        update();
        if (done)
            done();
    };
    // With nothing to read there is no thread: the update and the done callback run before this
    // function returns, so the store has already changed when submit ends.
    if (sources.empty()) {
        finish({});
        return;
    }
    QPointer<HostStore> guard(&store);
    auto vault = store.vault();
    // The thread and the queued call share one finish object through this pointer, so the plans
    // and their secret text are not copied again on the way.
    auto shared_finish = std::make_shared<decltype(finish)>(std::move(finish));
    NamedThread(kVaultReadThreadName, [guard, vault, sources = std::move(sources), shared_finish](std::stop_token) {
        auto values = std::make_shared<std::vector<std::optional<SecretString>>>();
        for (const SecretKey& key : sources) {
            std::optional<SecretString> value;
            if (vault) {
                // The read gives a result around an optional. Both a failure and a missing entry
                // leave the value empty.
                if (auto read = vault->read(key); read && *read)
                    value = std::move(**read);
            }
            // Pushed even when empty, so there is exactly one slot per source and the counter in
            // finish stays in step.
            values->push_back(std::move(value));
        }
        // Queued to the store's own thread, so the vault writes and the store update run in its
        // event loop and not on the reading thread.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, values, shared_finish] {
                if (guard)
                    (*shared_finish)(std::move(*values));
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace

// The picker starts empty because its hosts and chain are gathered in the body; the real one
// replaces it before the widgets are built. The group argument matters only for a new host, as an
// edited one brings its own.
HostForm::HostForm(HostStore& store, std::optional<HostId> editing, std::optional<GroupId> group,
                   std::shared_ptr<const ssh::ConnectionTester> tester, QWidget* parent)
    : QWidget(parent), m_store(store), m_editing(editing), m_picker({}, {}),
      m_test(new ConnectionTestSession(std::move(tester), *this, this))
{
    setObjectName(QStringLiteral("host-form"));
    const HostRecord* host = m_editing ? m_store.find_host(*m_editing) : nullptr;
    // Stays empty for a new host. submit and on_secret_loaded use it to tell whether there is an
    // earlier state whose secrets must be moved or reported on.
    if (host)
        m_original = *host;
    // A copy, so the rows of the credential picker keep naming the same records while the form is
    // open, even if the store's list changes.
    m_credential_records = m_store.credentials();
    m_keys_dir = m_store.keys_dir();
    // Taken once, when the form is built: the reconnect note goes by the state at that moment, and
    // every state other than Idle counts as connected.
    m_host_connected = host && host->connection_state != HostConnectionState::Idle;
    for (const HostRecord& other : m_store.hosts()) {
        // A host cannot be a hop on the way to itself, so the edited one is left out of the
        // candidates.
        if (m_editing && other.id == *m_editing)
            continue;
        m_jump_hosts.push_back({other.name, jump_host_detail(other.address, other.port), other.id});
    }
    std::vector<std::optional<HostId>> chain;
    // The stored chain can hold entries without a host. They are carried over as they are, so the
    // user sees them as deleted hops and can remove them.
    if (host) {
        if (const auto* jump = std::get_if<JumpRoute>(&host->route))
            chain = jump->entries;
    }
    m_picker = JumpPicker(m_jump_hosts, std::move(chain));
    build_inputs(host, group);
    build_layout();
    render();
    render_route();
}

HostForm::~HostForm() = default;

void HostForm::build_inputs(const HostRecord* host, std::optional<GroupId> group)
{
    // Defaults for a new host. When editing, the stored record replaces all of them, including the
    // group.
    HostRecord start;
    start.username = "root";
    start.group_id = group;
    if (host)
        start = *host;

    m_name = make_input(QStringLiteral("host-name"), Quorvex::tr("例如 web-01"), qs(start.name), this);
    m_address = make_input(QStringLiteral("host-address"), Quorvex::tr("主机名或 IP 地址"), qs(start.address), this);
    m_port = make_input(QStringLiteral("host-port"), QStringLiteral("22"), QString::number(start.port), this);
    m_user = make_input(QStringLiteral("host-user"), QStringLiteral("root"), qs(start.username), this);

    m_password_fields = new SecretFields(m_store.vault(), std::nullopt, this);

    // Row i of the picker stands for entry i of the records; its value is i.
    std::optional<std::size_t> credential_row;
    shared::SearchableSelect::Group credential_items;
    for (std::size_t i = 0; i < m_credential_records.size(); ++i) {
        const CredentialRecord& credential = m_credential_records[i];
        credential_items.items.push_back(
            {qs(credential.name + ModelText::tr("（%1）", {credential_kind_label(credential, m_keys_dir)})), QString::number(i), {}, {}});
        if (start.credential_id == credential.id)
            credential_row = i;
    }
    m_credential_row = credential_row;
    m_credential = new shared::SearchableSelect(this);
    m_credential->setObjectName(QStringLiteral("host-credential"));
    m_credential->set_placeholder(Quorvex::tr("请选择凭据"));
    m_credential->set_search_placeholder(Quorvex::tr("搜索凭据"));
    m_credential->set_empty_text(Quorvex::tr("还没有凭据"));
    m_credential->set_popup_width(0);
    std::vector<shared::SearchableSelect::Group> credential_groups;
    credential_groups.push_back(std::move(credential_items));
    m_credential->set_groups(std::move(credential_groups),
                             credential_row ? std::optional(QString::number(*credential_row)) : std::nullopt);

    std::vector<ParentChoice> choices;
    // The empty set excludes nothing, because a host may sit in any group, whereas a group cannot
    // be put below itself.
    build_parent_choices(m_store.groups(), std::nullopt, 1, {}, {}, choices);
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("host-group"));
    // Row 0 means no group. The ids and the rows grow together, so submit maps the selected row
    // straight back to an id.
    m_group_ids.push_back(std::nullopt);
    m_group->addItem(Quorvex::tr("（无分组）"));
    for (const ParentChoice& choice : choices) {
        m_group_ids.push_back(choice.id);
        m_group->addItem(qs(choice.label));
    }
    // A group that is not among the choices leaves the host on row 0, without a group.
    int group_row = 0;
    if (start.group_id) {
        auto at = std::ranges::find(m_group_ids, std::optional<GroupId>(start.group_id));
        if (at != m_group_ids.end())
            group_row = static_cast<int>(at - m_group_ids.begin());
    }
    m_group->setCurrentIndex(group_row);

    const auto* proxy = std::get_if<HostProxy>(&start.route);
    m_proxy_kind = new QComboBox(this);
    m_proxy_kind->setObjectName(QStringLiteral("host-proxy-kind"));
    m_proxy_kind->addItem(Quorvex::tr("HTTP 代理"));
    m_proxy_kind->addItem(Quorvex::tr("SOCKS5 代理"));
    // Row 0 is HTTP and row 1 is SOCKS5. validate_route reads the choice back by the same numbers,
    // so the order of the two addItem calls must not change alone.
    m_proxy_kind->setCurrentIndex(proxy && proxy->kind == ProxyKind::Socks5 ? 1 : 0);
    m_proxy_host = make_input(QStringLiteral("host-proxy-host"), Quorvex::tr("例如 127.0.0.1"),
                              proxy ? qs(proxy->host) : QString(), this);
    m_proxy_port =
        make_input(QStringLiteral("host-proxy-port"), {}, proxy ? QString::number(proxy->port) : QString(), this);
    m_proxy_user = make_input(QStringLiteral("host-proxy-user"), Quorvex::tr("可选"),
                              proxy && proxy->username ? qs(*proxy->username) : QString(), this);
    m_proxy_password_fields = new SecretFields(m_store.vault(), std::nullopt, this);
    m_proxy_password_fields->set_password_placeholder(Quorvex::tr("可选"));
    // Only a stored host can have a saved proxy password. The key comes from the stored route, as
    // the entry was saved under those values and not under what the user types later.
    if (auto key = proxy_key_of(start.route); key && host)
        m_proxy_password_fields->load_stored_secret(*key, std::nullopt);

    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(QStringLiteral("host-notes-input"));
    m_notes->setPlainText(qs(start.notes));
    QFont notes_font = m_notes->font();
    notes_font.setPixelSize(static_cast<int>(ui::Kit::theme().rem(0.875)));
    m_notes->setFont(notes_font);

    // The dialog uses only the password inputs of its two secret fields.
    for (SecretFields* fields : {m_password_fields, m_proxy_password_fields}) {
        fields->key_path_input()->hide();
        fields->passphrase_input()->hide();
    }
    connect(m_credential, &shared::SearchableSelect::confirmed, this, [this](std::optional<QString> value) {
        bool ok = false;
        const std::size_t row = value ? value->toULongLong(&ok) : 0;
        // The flag is false when nothing was chosen and when the value is not a number. Both leave
        // the earlier choice in place; a value of "2" selects record 2.
        if (!ok)
            return;
        m_credential_row = row;
        m_credential->set_chosen(value);
        render();
    });
    // Connected after the initial texts are set. Otherwise filling the inputs would call render
    // before build_layout has made the widgets it writes to.
    for (QLineEdit* account : {m_user, m_address, m_port})
        connect(account, &QLineEdit::textChanged, this, [this] { render(); });
    connect(m_password_fields, &SecretFields::stored_secret_loaded, this, [this] { on_secret_loaded(); });
    connect(m_proxy_password_fields, &SecretFields::stored_secret_loaded, this, [this] { on_secret_loaded(); });
    // For the same reason this comes after setPlainText; build_layout does the first sizing
    // itself.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] { update_notes_height(); });

    // Loaded whichever login mode the host opens in, so a later switch to the password segment
    // needs no further read.
    if (host)
        m_password_fields->load_stored_secret(password_secret_key(host->settings()), std::nullopt);

    // This goes by the row found above and not by the stored id: a host whose credential has no
    // record here opens according to its own no_password flag.
    if (credential_row)
        m_login_mode = LoginMode::Credential;
    else if (start.no_password)
        m_login_mode = LoginMode::NoPassword;
    if (std::holds_alternative<HostProxy>(start.route))
        m_route_mode = RouteMode::Proxy;
    else if (std::holds_alternative<JumpRoute>(start.route))
        m_route_mode = RouteMode::Jump;
}

void HostForm::build_layout()
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(static_cast<int>(theme.rem(0.75)));
    grid->setVerticalSpacing(static_cast<int>(theme.rem(0.75)));
    // Four equal columns let the address take three quarters of its line and the port one quarter.
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, 1);

    int row = 0;
    grid->addWidget(make_field(Quorvex::tr("名称"), m_name, this), row++, 0, 1, 4);
    // The row counter advances only with the last widget of a line, which puts the address and the
    // port side by side.
    grid->addWidget(make_field(Quorvex::tr("地址"), m_address, this), row, 0, 1, 3);
    grid->addWidget(make_field(Quorvex::tr("端口"), m_port, this), row++, 3, 1, 1);

    // The segments must stand in the order of the LoginMode values, since the index is cast to
    // that enum and back without a table between them. A new mode also needs the upper bound in
    // on_login_mode_selected raised.
    m_auth_source = new shared::SegmentedControl(
        QStringLiteral("host-auth-source"),
        {{Quorvex::tr("密码"), {}, false},
         {Quorvex::tr("使用凭据"), {}, false},
         {Quorvex::tr("无密码"), {}, false}},
        static_cast<std::size_t>(m_login_mode), [this](std::size_t index) { on_login_mode_selected(index); }, this);
    m_no_password_note = muted_label(Quorvex::tr("依次尝试服务器免认证、SSH Agent 和 ~/.ssh 中的默认私钥。"), this);
    m_no_password_note->setObjectName(QStringLiteral("host-no-password-note"));
    grid->addWidget(make_field(Quorvex::tr("认证方式"), m_auth_source, this, m_no_password_note), row++, 0, 1, 4);

    m_user_field = make_field(Quorvex::tr("用户名"), m_user, this);
    grid->addWidget(m_user_field, row++, 0, 1, 4);
    QLineEdit* password =
        m_password_fields->render_secret_input(SecretFields::Input::Password, QStringLiteral("host-password"));
    // Hosts of one account share the saved password: a wrong one typed here
    // would lock the others out without a word, so the dialog says so.
    m_shared_password_note = small_label({}, &ui::Theme::warning, this);
    m_shared_password_note->setObjectName(QStringLiteral("host-password-shared-note"));
    m_shared_password_note->hide();
    // If the input sits inside a widget other than the form, that widget goes into the layout, so
    // whatever stands beside the input comes along.
    m_password_field = make_field(Quorvex::tr("密码"),
                                  password->parentWidget() != this ? password->parentWidget() : password, this,
                                  m_shared_password_note);
    grid->addWidget(m_password_field, row++, 0, 1, 4);
    m_credential_summary = muted_label({}, this);
    m_credential_summary->setObjectName(QStringLiteral("host-credential-summary"));
    m_credential_field = make_field(Quorvex::tr("凭据"), m_credential, this, m_credential_summary);
    grid->addWidget(m_credential_field, row++, 0, 1, 4);
    grid->addWidget(make_field(Quorvex::tr("分组"), m_group, this), row++, 0, 1, 4);
    grid->addWidget(build_route_section(), row++, 0, 1, 4);

    auto* notes = new QWidget(this);
    notes->setObjectName(QStringLiteral("host-notes"));
    auto* notes_layout = new QVBoxLayout(notes);
    notes_layout->setContentsMargins(0, 0, 0, 0);
    notes_layout->addWidget(m_notes);
    grid->addWidget(make_field(Quorvex::tr("备注"), notes, this), row++, 0, 1, 4);
    // The textChanged connection reports only later edits, so the height for the initial text is
    // set here.
    update_notes_height();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(static_cast<int>(theme.rem(0.75)));
    stack->addLayout(grid);
    m_vault_note = muted_label({}, this);
    m_vault_note->setObjectName(QStringLiteral("host-vault-note"));
    stack->addWidget(m_vault_note);
    // A stored password that could not be read is kept; saying so explains the empty field.
    m_read_failure_note = small_label({}, &ui::Theme::warning, this);
    m_read_failure_note->setObjectName(QStringLiteral("host-secret-read-failed"));
    m_read_failure_note->hide();
    stack->addWidget(m_read_failure_note);
    m_reconnect_note = muted_label(Quorvex::tr("保存后连接设置将立即生效并重连。"), this);
    m_reconnect_note->setObjectName(QStringLiteral("host-reconnect-note"));
    m_reconnect_note->setVisible(m_host_connected);
    stack->addWidget(m_reconnect_note);
    // Modes with fewer fields leave the spare height below the notes, not between the rows.
    stack->addStretch(1);
}

QWidget* HostForm::build_route_section()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("host-route-section"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(ui::Kit::theme().rem(0.5)));
    // As with the login modes, the segment order must match the RouteMode values, because the
    // index is cast directly.
    m_route_control = new shared::SegmentedControl(
        QStringLiteral("host-route"),
        {{Quorvex::tr("直接连接"), {}, false},
         {Quorvex::tr("SSH 跳板"), {}, false},
         {Quorvex::tr("代理连接"), {}, false}},
        static_cast<std::size_t>(m_route_mode), [this](std::size_t index) { on_route_selected(index); }, section);
    layout->addWidget(make_field(Quorvex::tr("连接方式"), m_route_control, section));

    m_jump_section = new QWidget(section);
    m_jump_section->setObjectName(QStringLiteral("host-route-jump"));
    auto* jump = new QVBoxLayout(m_jump_section);
    jump->setContentsMargins(0, 0, 0, 0);
    m_chain_line = new QWidget(m_jump_section);
    m_chain_line->setObjectName(QStringLiteral("host-route-chain"));
    // Passing the widget to the constructor installs the layout on it. render_jump_rows gets it
    // back through layout() and casts it to QHBoxLayout, so the type here must stay the same.
    new QHBoxLayout(m_chain_line);
    m_chain_line->layout()->setContentsMargins(0, 0, 0, 0);
    jump->addWidget(m_chain_line);
    m_jump_rows = new QVBoxLayout;
    m_jump_rows->setContentsMargins(0, 0, 0, 0);
    jump->addLayout(m_jump_rows);

    m_jump_trigger = new QPushButton(m_jump_section);
    m_jump_trigger->setObjectName(QStringLiteral("jump-add-trigger"));
    m_jump_trigger->setIcon(ui::themed_icon("icons/plus.svg"));
    auto* menu = new QMenu(m_jump_trigger);
    menu->setObjectName(QStringLiteral("jump-add"));
    auto* popup = new QWidget(menu);
    auto* popup_layout = new QVBoxLayout(popup);
    auto* search = new QLineEdit(popup);
    search->setObjectName(QStringLiteral("jump-add-search"));
    search->setPlaceholderText(Quorvex::tr("搜索主机"));
    auto* list = new QListWidget(popup);
    list->setObjectName(QStringLiteral("jump-add-list"));
    auto* empty = muted_label(Quorvex::tr("没有匹配的主机"), popup);
    popup_layout->addWidget(search);
    popup_layout->addWidget(list);
    popup_layout->addWidget(empty);
    // A QMenu shows actions and not plain widgets, so the popup with the search box and the list
    // is wrapped in a QWidgetAction.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(popup);
    menu->addAction(action);
    // Rebuilds the list from the picker's current matches. Each item carries its host id, so
    // choosing one does not depend on its row number, which changes with every search.
    auto fill = [this, list, empty] {
        list->clear();
        for (const JumpCandidate& candidate : m_picker.matches()) {
            auto* item = new QListWidgetItem(qs(jump_candidate_label(candidate)), list);
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(candidate.host_id));
        }
        empty->setVisible(m_picker.matches().empty());
    };
    connect(search, &QLineEdit::textChanged, this, [this, fill](const QString& text) {
        m_picker.search(text.toStdString());
        fill();
    });
    // Clearing a box that is already empty emits no textChanged, so the picker is reset and the
    // list filled here as well. Without that, the first opening would show an empty list.
    connect(menu, &QMenu::aboutToShow, this, [this, search, fill] {
        search->clear();
        m_picker.search({});
        fill();
        search->setFocus();
    });
    connect(list, &QListWidget::itemActivated, this, [this, menu](QListWidgetItem* item) {
        const HostId id = item->data(Qt::UserRole).toLongLong();
        menu->close();
        add_jump_hop(id);
    });
    // On some platforms itemActivated needs a double click or Enter; forwarding the click makes
    // one enough. Where a single click already activates, the host is added twice, and the second
    // time changes nothing because it is in the chain by then.
    connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
    m_jump_trigger->setMenu(menu);
    jump->addWidget(m_jump_trigger, 0, Qt::AlignLeft);
    auto* jump_note = muted_label(Quorvex::tr("依次经过跳板主机连接到当前主机，可添加多台。"), m_jump_section);
    jump_note->setObjectName(QStringLiteral("host-route-note"));
    jump->addWidget(jump_note);
    layout->addWidget(m_jump_section);

    m_proxy_section = new QWidget(section);
    m_proxy_section->setObjectName(QStringLiteral("host-route-proxy"));
    auto* proxy = new QGridLayout(m_proxy_section);
    proxy->setContentsMargins(0, 0, 0, 0);
    proxy->setHorizontalSpacing(static_cast<int>(ui::Kit::theme().rem(0.75)));
    for (int column = 0; column < 4; ++column)
        proxy->setColumnStretch(column, 1);
    proxy->addWidget(make_field(Quorvex::tr("代理类型"), m_proxy_kind, m_proxy_section), 0, 0, 1, 4);
    proxy->addWidget(make_field(Quorvex::tr("代理地址"), m_proxy_host, m_proxy_section), 1, 0, 1, 3);
    proxy->addWidget(make_field(Quorvex::tr("端口"), m_proxy_port, m_proxy_section), 1, 3, 1, 1);
    proxy->addWidget(make_field(Quorvex::tr("用户名"), m_proxy_user, m_proxy_section), 2, 0, 1, 2);
    QLineEdit* proxy_password = m_proxy_password_fields->render_secret_input(SecretFields::Input::Password,
                                                                             QStringLiteral("host-proxy-password"));
    QWidget* proxy_password_widget =
        proxy_password->parentWidget() != this ? proxy_password->parentWidget() : proxy_password;
    proxy->addWidget(make_field(Quorvex::tr("密码"), proxy_password_widget, m_proxy_section), 2, 2, 1, 2);
    auto* proxy_note =
        muted_label(Quorvex::tr("目标地址由代理服务器解析；代理不需要认证时，用户名和密码留空。"), m_proxy_section);
    proxy_note->setObjectName(QStringLiteral("host-route-note"));
    proxy->addWidget(proxy_note, 3, 0, 1, 4);
    layout->addWidget(m_proxy_section);
    return section;
}

// Checks the chosen row against the copied records, so callers can index m_credential_records with
// the result directly.
std::optional<std::size_t> HostForm::selected_credential() const
{
    if (!m_credential_row || *m_credential_row >= m_credential_records.size())
        return std::nullopt;
    return m_credential_row;
}

// Brings the widgets in line with the login mode and the state of the vault. Fields of the other
// modes are hidden but not cleared, so switching back and forth loses no input. It also runs on
// each edit of the user, address or port, because the shared-password note depends on all three.
void HostForm::render()
{
    const LoginMode mode = m_login_mode;
    const bool vault_available = m_store.vault() && m_store.vault()->is_available();
    m_auth_source->set_selected(static_cast<std::size_t>(mode));
    m_no_password_note->setVisible(mode == LoginMode::NoPassword);
    m_user_field->setVisible(mode != LoginMode::Credential);
    m_password_field->setVisible(mode == LoginMode::SavedPassword);
    // Without a usable vault a typed password could not be saved, so the input is disabled and the
    // vault note gives the reason.
    m_password_fields->password_input()->setEnabled(vault_available);
    m_credential_field->setVisible(mode == LoginMode::Credential);

    std::optional<std::size_t> row = selected_credential();
    QString summary;
    // With a row chosen the summary describes that credential. With none chosen it has text only
    // when there are no records at all, and is hidden otherwise.
    if (row)
        summary = qs(credential_summary_text(m_credential_records[*row], m_keys_dir));
    else if (m_credential_records.empty())
        summary = Quorvex::tr("还没有凭据，可在侧栏的「凭据」中新建");
    m_credential_summary->setText(summary);
    m_credential_summary->setVisible(!summary.isEmpty());

    m_vault_note->setText(vault_available
                              ? Quorvex::tr("密码保存在系统钥匙串，不会写入 Quorvex 的数据库。")
                              : Quorvex::tr("系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。"));
    m_vault_note->setVisible(mode == LoginMode::SavedPassword);

    std::string shared;
    if (mode == LoginMode::SavedPassword) {
        // While the port is not a valid number there is no key to look up, and the note stays
        // hidden.
        if (const auto port = parse_port(text_of(m_port))) {
            // The key is made from the fields as typed and not from the stored host, so the note
            // follows the account the user is changing to.
            const SecretKey key = SecretKey::host_password(trim_input(text_of(m_user)), trim_input(text_of(m_address)), *port);
            shared = shared_password_note(
                hosts_using_key(m_store.hosts(), m_store.credentials(), key, m_editing, SecretUse::LogsIn), key);
        }
    }
    m_shared_password_note->setText(qs(shared));
    m_shared_password_note->setVisible(!shared.empty());
}

void HostForm::on_secret_loaded()
{
    // A load that ended without setting its flag was a failed read (an
    // unavailable vault is never read from, and says so in its own note).
    const bool vault_available = m_store.vault() && m_store.vault()->is_available();
    // Runs after either of the two loads and rebuilds the text for both fields, so the later load
    // decides what finally stands here. A new host has no original, and therefore no failure to
    // report.
    QStringList failed;
    if (vault_available && m_original && !m_password_fields->password_loaded())
        failed << Quorvex::tr("未能从系统钥匙串读取已保存的密码，保存时会保留原密码。");
    if (vault_available && m_original && proxy_key_of(m_original->route) && !m_proxy_password_fields->password_loaded())
        failed << Quorvex::tr("未能从系统钥匙串读取已保存的代理密码，保存时会保留原密码。");
    m_read_failure_note->setText(failed.join(QLatin1Char('\n')));
    m_read_failure_note->setVisible(!failed.isEmpty());
    render();
}

void HostForm::on_login_mode_selected(std::size_t index)
{
    // There are three segments, so an index above 2 must not be cast to the enum. Selecting the
    // current mode again needs no redraw.
    if (index > 2 || static_cast<LoginMode>(index) == m_login_mode)
        return;
    m_login_mode = static_cast<LoginMode>(index);
    render();
}

void HostForm::on_route_selected(std::size_t index)
{
    if (index > 2 || static_cast<RouteMode>(index) == m_route_mode)
        return;
    m_route_mode = static_cast<RouteMode>(index);
    render_route();
}

void HostForm::add_jump_hop(HostId host)
{
    (void)m_picker.confirm(host); // a host already in the chain stays where it is
    refresh_picker();
}

void HostForm::remove_jump_hop(std::size_t index)
{
    // Edits a copy and hands the whole chain back to the picker. An index past the end is ignored;
    // removing index 1 from the hops A, B, C leaves A, C.
    std::vector<std::optional<HostId>> chain = m_picker.chain();
    if (index >= chain.size())
        return;
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(index));
    m_picker.set_chain(std::move(chain));
    refresh_picker();
}

// Both ways of changing the chain end here. The search text and the selection are reset so neither
// carries over to the next hop, and the route section is redrawn.
void HostForm::refresh_picker()
{
    m_picker.search({});
    m_picker.select(std::nullopt);
    render_route();
}

void HostForm::render_route()
{
    m_route_control->set_selected(static_cast<std::size_t>(m_route_mode));
    m_jump_section->setVisible(m_route_mode == RouteMode::Jump);
    m_proxy_section->setVisible(m_route_mode == RouteMode::Proxy);
    render_jump_rows();
}

void HostForm::render_jump_rows()
{
    // Finds the candidate behind a chain entry. It gives null for an entry without a host and for
    // an id that is not among the other hosts; both are shown as a deleted host.
    auto name_of = [this](const std::optional<HostId>& entry) -> const JumpCandidate* {
        if (!entry)
            return nullptr;
        auto it = std::ranges::find(m_jump_hosts, *entry, &JumpCandidate::host_id);
        return it == m_jump_hosts.end() ? nullptr : &*it;
    };

    auto* line = static_cast<QHBoxLayout*>(m_chain_line->layout());
    // takeAt gives up the layout item but does not destroy its widget, so both are deleted. The
    // stretch has no widget, and deleting null does nothing. Without this loop each redraw would
    // add another set of labels.
    while (QLayoutItem* item = line->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // For the hops A and B the line reads 本机, A, B, 当前主机, with an arrow before every label except
    // the first.
    QStringList labels{Quorvex::tr("本机")};
    for (const auto& entry : m_picker.chain()) {
        const JumpCandidate* hop = name_of(entry);
        labels << (hop ? qs(hop->name) : Quorvex::tr("已删除的主机"));
    }
    labels << Quorvex::tr("当前主机");
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            auto* arrow = new QLabel(m_chain_line);
            ui::set_themed_pixmap(arrow, "icons/chevron-right.svg", ui::IconTone::Muted, 14);
            line->addWidget(arrow);
        }
        line->addWidget(muted_label(labels[i], m_chain_line));
    }
    line->addStretch(1);

    while (QLayoutItem* item = m_jump_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < m_picker.chain().size(); ++i) {
        const JumpCandidate* hop = name_of(m_picker.chain()[i]);
        auto* row = new QWidget(m_jump_section);
        // A hop without a candidate has no host to be named after, so its position keeps the
        // object name unique.
        row->setObjectName(hop ? QStringLiteral("jump-hop-%1").arg(hop->host_id)
                               : QStringLiteral("jump-hop-deleted-%1").arg(i));
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->addWidget(muted_label(QString::number(i + 1), row));
        row_layout->addWidget(new QLabel(hop ? qs(hop->name) : Quorvex::tr("已删除的主机"), row));
        if (hop)
            row_layout->addWidget(muted_label(qs(hop->detail), row));
        row_layout->addStretch(1);
        auto* remove = new QPushButton(row);
        remove->setObjectName(QStringLiteral("remove-jump-hop-%1").arg(i));
        remove->setIcon(ui::themed_icon("icons/x.svg"));
        remove->setToolTip(Quorvex::tr("移除"));
        remove->setFlat(true);
        // The handler keeps the position and not the host, since deleted hops have no host to look
        // up. The position remains correct because each change of the chain rebuilds the rows with
        // new numbers.
        connect(remove, &QPushButton::clicked, this, [this, i] { remove_jump_hop(i); });
        row_layout->addWidget(remove);
        m_jump_rows->addWidget(row);
    }

    QString trigger = Quorvex::tr("添加跳板主机");
    // all_of is true for an empty list, so the case without other hosts has to be tested first to
    // get its own text.
    if (m_jump_hosts.empty())
        trigger = Quorvex::tr("还没有其他主机可做跳板");
    else if (std::ranges::all_of(m_jump_hosts, [this](const JumpCandidate& candidate) {
                 return std::ranges::find(m_picker.chain(), std::optional<HostId>(candidate.host_id)) !=
                        m_picker.chain().end();
             }))
        trigger = Quorvex::tr("其他主机都已添加");
    m_jump_trigger->setText(trigger);
}

// Fits the notes box to its text within 2 to 6 lines: 1 line gets the height of 2, 4 lines get 4,
// and 9 lines get 6, with the rest reached by scrolling.
void HostForm::update_notes_height()
{
    const int lines = std::clamp(static_cast<int>(m_notes->document()->lineCount()), 2, 6);
    const QFontMetrics metrics(m_notes->font());
    // The document margin and the frame each occur at the top and at the bottom, hence twice.
    // Leaving them out would cut into the last line.
    const int frame = static_cast<int>(m_notes->document()->documentMargin() * 2) + m_notes->frameWidth() * 2;
    m_notes->setFixedHeight(metrics.lineSpacing() * lines + frame);
}

// Gives either the finished route or the message to show, so submit and test_connection share the
// checks while each reports a refusal in its own way. Only the chosen mode is checked; text left
// in a hidden section has no effect.
std::variant<HostRoute, QString> HostForm::validate_route() const
{
    switch (m_route_mode) {
    case RouteMode::Direct:
        return HostRoute{DirectRoute{}};
    case RouteMode::Jump: {
        const auto& chain = m_picker.chain();
        if (chain.empty())
            return Quorvex::tr("请添加跳板主机");
        // An entry without a host names no machine to connect through, so the user has to remove
        // it before the route is accepted.
        if (std::ranges::any_of(chain, [](const auto& entry) { return !entry.has_value(); }))
            return Quorvex::tr("请移除已删除的跳板主机");
        return HostRoute{JumpRoute{chain}};
    }
    case RouteMode::Proxy: {
        HostProxy proxy;
        proxy.host = trim_input(text_of(m_proxy_host));
        if (proxy.host.empty())
            return Quorvex::tr("请输入代理地址");
        if (auto refused = refused_host_text(proxy.host))
            return qs(*refused);
        std::optional<std::uint16_t> port = parse_port(text_of(m_proxy_port));
        if (!port)
            return Quorvex::tr("代理端口必须是 1 到 65535 之间的数字");
        proxy.port = *port;
        std::string user = trim_input(text_of(m_proxy_user));
        // A user without a password is accepted, but a password without a user is not.
        if (user.empty() && !m_proxy_password_fields->password_text().isEmpty())
            return Quorvex::tr("填写代理密码时请同时填写用户名");
        proxy.kind = m_proxy_kind->currentIndex() == 1 ? ProxyKind::Socks5 : ProxyKind::Http;
        // A blank user is stored as no user at all, so the username is either absent or has text,
        // and the key made from the route follows the same rule.
        if (!user.empty())
            proxy.username = std::move(user);
        return HostRoute{std::move(proxy)};
    }
    }
    // Reached only by a value outside the three cases above; it gives the function a result on
    // every path.
    return HostRoute{DirectRoute{}};
}

bool HostForm::fail(const QString& message)
{
    m_last_error = message;
    (void)ui::notify(this, ui::Notification::error(message, QString::fromLatin1(kFormErrorNotificationId)));
    return false;
}

// Works in three stages: check the fields and leave at the first error with the store untouched,
// plan what happens to each secret, then pass the plans and the store update to apply_after_moves.
// True means the input was accepted and the dialog may close, even if a secret is still being
// moved; save_applied reports the end of that.
bool HostForm::submit()
{
    const std::string name = trim_input(text_of(m_name));
    if (name.empty())
        return fail(Quorvex::tr("请输入名称"));
    auto address = validate_address(text_of(m_address), text_of(m_port));
    if (const auto* message = std::get_if<std::string>(&address))
        return fail(qs(*message));
    const ValidAddress& valid = std::get<ValidAddress>(address);
    const CredentialRecord* credential = nullptr;
    if (m_login_mode == LoginMode::Credential) {
        std::optional<std::size_t> row = selected_credential();
        if (!row)
            return fail(Quorvex::tr("请选择凭据"));
        credential = &m_credential_records[*row];
    }
    auto route = validate_route();
    if (const auto* message = std::get_if<QString>(&route))
        return fail(*message);

    std::optional<GroupId> group;
    if (auto row = selected_row(m_group, m_group_ids.size()))
        group = m_group_ids[*row];
    // A credential brings its own user name, and the hidden user field is ignored. A name that is
    // empty is saved as root, the same as the field's placeholder.
    std::string user = credential ? credential->username : trim_input(text_of(m_user));
    if (user.empty())
        user = "root";
    HostSettings settings =
        HostSettings::make(name, valid.address, valid.port, user, m_login_mode == LoginMode::NoPassword, group);
    if (credential)
        settings.credential_id = credential->id;
    settings.route = std::get<HostRoute>(route);
    settings = std::move(settings).with_notes(trim_input(m_notes->toPlainText().toStdString()));

    // Secrets: what the field shows decides, but only a field that reflects
    // the stored state may delete; an unread entry moves with a changed key.
    std::vector<SecretPlan> plans;
    // Turns one secret field into a plan. If the user changes from root to admin while the stored
    // password could not be read, the decision is Keep and the two keys differ, so move_from is
    // set to the root entry and its value follows to the admin entry. With an unchanged key, Keep
    // needs no move.
    auto plan_for = [&](SecretFields& fields, SecretKey key, std::optional<SecretKey> old_key) {
        SecretPlan plan{std::move(key), secret_save_decision(fields.password_text(), fields.password_loaded()), {}, {}};
        if (plan.action == SecretSave::Write)
            plan.text = fields.password_secret();
        if (plan.action == SecretSave::Keep && old_key && !(*old_key == plan.key))
            plan.move_from = old_key;
        plans.push_back(std::move(plan));
    };
    // In the other two login modes the hidden password field is not looked at, so text left in it
    // is not saved.
    if (m_login_mode == LoginMode::SavedPassword) {
        std::optional<SecretKey> old_key;
        // A host that logged in with a password credential has no old key here, so there is
        // nothing to move.
        if (m_original)
            old_key = own_password_key(*m_original, m_credential_records);
        plan_for(*m_password_fields, password_secret_key(settings), old_key);
    }
    if (auto key = proxy_key_of(settings.route)) {
        std::optional<SecretKey> old_key = m_original ? proxy_key_of(m_original->route) : std::nullopt;
        plan_for(*m_proxy_password_fields, *key, old_key);
    }

    HostStore& store = m_store;
    const std::optional<HostId> editing = m_editing;
    // Captures copies of the settings and plans because it may run after the form has closed. The
    // store is captured by reference; when the update has to wait, apply_after_moves checks that
    // the store still exists before running it.
    auto update = [&store, editing, settings, plans]() mutable {
        // A new host has no id until create_host returns one, and the check for shared entries
        // below needs it to tell this host from the others.
        std::optional<HostId> id = editing;
        if (editing)
            (void)store.update_host(*editing, settings); // the store reports its own failures
        else
            id = store.create_host(settings);
        for (SecretPlan& plan : plans) {
            switch (plan.action) {
            // Values that had to move were already written under their new keys by
            // apply_after_moves, so nothing is left to do for them.
            case SecretSave::Keep:
                break;
            case SecretSave::Write:
                store.save_secret(plan.key, std::move(plan.text));
                break;
            case SecretSave::Delete:
                // Other hosts with the same user, address and port share the entry.
                if (!key_used_by_other_host(store.hosts(), store.credentials(), plan.key, id))
                    store.save_secret(plan.key, std::nullopt);
                break;
            }
        }
    };
    // The dialog can be gone before the vault has been read, so the form is reached through a
    // QPointer. The signal is sent only when a move had to wait; without one the store has changed
    // by the time submit returns.
    QPointer<HostForm> self(this);
    const bool deferred = std::ranges::any_of(plans, [](const SecretPlan& plan) { return plan.move_from.has_value(); });
    apply_after_moves(store, plans, std::move(update), [self, deferred] {
        if (self && deferred)
            Q_EMIT self->save_applied();
    });
    // The plans have their own copies by now, so the typed text is dropped at once and does not
    // stay in the inputs until the form is destroyed.
    m_password_fields->clear_secrets();
    m_proxy_password_fields->clear_secrets();
    m_last_error.clear();
    return true;
}

void HostForm::focus_first_field()
{
    m_name->setFocus(Qt::OtherFocusReason);
}

// The button belongs to the dialog's footer, outside the form. It may stay unset, which is why
// both places that use it check for null first.
void HostForm::set_test_button(QPushButton* button)
{
    m_test_button = button;
}

// Success and failure of a test share one notification id, so the newer result takes the place of
// the older one.
void HostForm::fail_test(const QString& message)
{
    m_last_error = message;
    ui::Notification notification = ui::Notification::error(message, connection_test_notification_id(m_editing));
    notification.title = Quorvex::tr("连接失败");
    (void)ui::notify(this, notification);
}

// Tests the values as they stand in the form, saved or not. The name is not checked because the
// request does not use it.
void HostForm::test_connection()
{
    // A form runs one test at a time; a further request is dropped until the current one has
    // ended.
    if (m_test->running())
        return;
    auto address = validate_address(text_of(m_address), text_of(m_port));
    if (const auto* message = std::get_if<std::string>(&address))
        return fail_test(qs(*message));
    auto route = validate_route();
    if (const auto* message = std::get_if<QString>(&route))
        return fail_test(*message);
    const ValidAddress& valid = std::get<ValidAddress>(address);

    ssh::ConnectionTestRequest request;
    ConnectionProfile& profile = request.profile;
    profile.address = valid.address;
    profile.port = valid.port;
    // The form's route names its hops by host id, so the store resolves them into what the profile
    // needs.
    profile.route = m_store.resolve_route(std::get<HostRoute>(route));
    if (m_login_mode == LoginMode::Credential) {
        std::optional<std::size_t> row = selected_credential();
        if (!row)
            return fail_test(Quorvex::tr("请选择凭据"));
        const CredentialRecord& credential = m_credential_records[*row];
        profile.user = credential.username;
        switch (credential.kind) {
        case CredentialKind::Password:
            profile.login = LoginMethod::Password;
            profile.secret = SecretKey::credential_password(credential.keychain_id);
            break;
        case CredentialKind::Key:
            profile.login = LoginMethod::Key;
            if (credential.key_path)
                profile.key_path = std::filesystem::path(*credential.key_path);
            break;
        case CredentialKind::Agent:
            profile.login = LoginMethod::Agent;
            break;
        }
        // A key or agent login names the host-password entry for its user, address and port, while
        // a password credential keeps the key set in its case above.
        if (credential.kind != CredentialKind::Password)
            profile.secret = SecretKey::host_password(profile.user, profile.address, profile.port);
        // No replacement: the credential's secrets come from the vault.
    } else {
        profile.user = trim_input(text_of(m_user));
        // The test asks for a user name here, whereas submit fills in root for a blank one.
        if (profile.user.empty())
            return fail_test(Quorvex::tr("请输入用户名"));
        profile.secret = SecretKey::host_password(profile.user, profile.address, profile.port);
        profile.login = m_login_mode == LoginMode::NoPassword ? LoginMethod::NoPassword : LoginMethod::Password;
        // A replacement is sent for both kinds of own login, but it carries text only when the
        // password mode is chosen and something stands in the field. Text left over in the hidden
        // field of a no-password login is not sent.
        ssh::HostSecretReplacement replacement;
        if (m_login_mode == LoginMode::SavedPassword && !m_password_fields->password_text().isEmpty())
            replacement.text = m_password_fields->password_secret();
        request.host_secret = std::move(replacement);
    }
    // Set only for a proxy route with text in the password field, so input left in a hidden proxy
    // section does not reach the test.
    if (std::holds_alternative<HostProxy>(std::get<HostRoute>(route)) &&
        !m_proxy_password_fields->password_text().isEmpty())
        request.proxy_password = m_proxy_password_fields->password_secret();

    if (Result<void> started = m_test->start(std::move(request)); !started)
        return fail_test(qs(started.error().message));
    // Disabled only after a successful start, because finish_test, which enables it again, runs at
    // the end of a started test. A refused start leaves the button usable.
    if (m_test_button)
        m_test_button->setEnabled(false);
}

// Asks whether to trust a key met during the test. Only the confirm button answers true;
// cancelling and closing both answer false. The handlers hold their own copies of the answer
// function, since the dialog stays open after this method returns.
void HostForm::host_key_question(const ssh::UnknownHostKey& key, std::function<void(bool)> answer)
{
    const std::string text = host_key_question_text({key.host, key.port, key.key_type, key.fingerprint, key.hop_label});
    auto* body = new shared::HostKeyMessage(qs(text), {qs(key.fingerprint)});
    body->setObjectName(QStringLiteral("test-host-key-text"));
    ui::DialogSpec question;
    question.id = QStringLiteral("test-host-key-dialog");
    question.width = shared::host_key_card_width(*body);
    question.title = Quorvex::tr("首次连接此主机");
    question.content = body;
    question.confirm_label = Quorvex::tr("信任并继续");
    question.cancel_label = Quorvex::tr("取消");
    question.on_confirm = [answer] {
        answer(true);
        return true;
    };
    question.on_cancel = [answer] {
        answer(false);
        return true;
    };
    question.on_close = [answer] {
        answer(false);
        return true;
    };
    if (!ui::open_dialog(this, std::move(question)))
        delete body; // no window to ask in: the dropped answer refuses the key
}

void HostForm::connection_test_finished(const ssh::ConnectionTestVerdict& verdict)
{
    finish_test(verdict.success, qs(verdict.message));
}

// Ends a test. The button is enabled first, whatever the outcome, and the signal is sent last, so
// a listener that reads last_error finds it already updated.
void HostForm::finish_test(bool success, const QString& message)
{
    if (m_test_button)
        m_test_button->setEnabled(true);
    if (success) {
        ui::Notification notification = ui::Notification::success({}, connection_test_notification_id(m_editing));
        notification.title = Quorvex::tr("连接成功");
        (void)ui::notify(this, notification);
        m_last_error.clear();
    } else {
        fail_test(message);
    }
    Q_EMIT test_finished(success, message);
}

// Builds the form and a footer of its own, opens the dialog, and connects the buttons afterwards,
// since cancel and commit need the dialog to exist.
ui::Dialog* open_host_dialog(QWidget* anywhere, HostStore& store, std::optional<HostId> editing,
                             std::optional<GroupId> group, std::shared_ptr<const ssh::ConnectionTester> tester)
{
    if (editing && !store.find_host(*editing))
        return nullptr;
    // Tested before the form is built, because constructing a HostForm for a stored host already
    // starts reading its secrets.
    if (!ui::dialog_layer(anywhere))
        return nullptr;
    auto* form = new HostForm(store, editing, group, std::move(tester));

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* test =
        new QPushButton(ui::themed_icon("icons/plug.svg"), Quorvex::tr("测试连接"), footer);
    test->setObjectName(QStringLiteral("test-connection"));
    auto* cancel = new QPushButton(Quorvex::tr("取消"), footer);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* commit = new QPushButton(editing ? Quorvex::tr("保存") : Quorvex::tr("创建"), footer);
    commit->setObjectName(QStringLiteral("commit"));
    ui::set_button_style(commit, ui::ButtonStyle::Primary);
    commit->setDefault(true);
    row->addWidget(test);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(commit);
    form->set_test_button(test);

    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("host-dialog");
    dialog_spec.title = editing ? Quorvex::tr("编辑主机") : Quorvex::tr("新建主机");
    dialog_spec.content = form;
    dialog_spec.footer = footer;
    dialog_spec.width = 520;
    // Higher and taller than the kit's default: the form is long.
    dialog_spec.top_fraction = 0.05;
    dialog_spec.max_height_fraction = 0.9;
    dialog_spec.on_confirm = [form] { return form->submit(); };
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(dialog_spec));
    // The form and the footer were made without a parent, so nothing else would free them when no
    // dialog opens.
    if (!dialog) {
        delete form;
        delete footer;
        return nullptr;
    }
    // The third argument ties each handler to the object it calls, so Qt drops the connection when
    // the form or the dialog is destroyed.
    QObject::connect(test, &QPushButton::clicked, form, [form] { form->test_connection(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->cancel(); });
    // Goes through the dialog and not straight to submit, so the result of on_confirm decides
    // whether the dialog closes.
    QObject::connect(commit, &QPushButton::clicked, dialog, [dialog] { dialog->confirm(); });
    form->focus_first_field();
    return dialog;
}

} // namespace quorvex::host
