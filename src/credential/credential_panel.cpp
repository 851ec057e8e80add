/*
 * Shows the store's credentials as a filtered list of row widgets and turns clicks, key actions
 * and menu choices into dispatched actions. Store changes, typing, selection moves, row presses,
 * theme and language changes lead to render(), which asks visible_rows() for the rows and replaces
 * the old widgets with new ones. Selection and menu target are held as ids, not widgets, so they
 * outlive a rebuild. A right press stores the menu target first; the context menu request that
 * follows reads it in build_context_menu(). Widgets taken out are deleted later, since the press
 * that caused the rebuild may still be running inside one.
 */
#include "credential/credential_panel.h"

#include "host/store.h"
#include "shared/list_panel.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvex::credential {
namespace {

const char* kind_icon(host::CredentialKind kind)
{
    switch (kind) {
    case host::CredentialKind::Password:
        return "icons/rectangle-ellipsis.svg";
    case host::CredentialKind::Key:
        return "icons/file-key.svg";
    case host::CredentialKind::Agent:
        return "icons/user-round-key.svg";
    }
    return "icons/key-round.svg";
}

// The name doubles as the selector in render_row()'s style sheet, so it must differ per row: id 7
// gives credential-row-7, and only that row takes the fill.
QString row_name(host::CredentialId id)
{
    return QStringLiteral("credential-row-%1").arg(id);
}

// One row: reports presses to the panel, which owns all state.
class RowWidget : public QFrame
{
public:
    RowWidget(CredentialPanel* panel, host::CredentialId id, QWidget* parent) : QFrame(parent), m_panel(panel), m_id(id)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_panel->on_row_click(m_id, 1);
        else if (event->button() == Qt::RightButton)
            m_panel->on_row_right_press(m_id);
        // An ignored press would go on to the container, whose event filter clears the menu target
        // that a right press has just set.
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // The second press of a double click; a third press arrives as a plain press.
        if (event->button() == Qt::LeftButton)
            m_panel->on_row_click(m_id, 2);
        event->accept();
    }

private:
    CredentialPanel* m_panel;
    host::CredentialId m_id;
};

} // namespace

CredentialPanel::CredentialPanel(host::HostStore& store, QWidget* dispatch_origin, QWidget* parent)
    : QWidget(parent), m_store(&store), m_dispatch(dispatch_origin),
      m_menu_target(std::make_shared<std::optional<host::CredentialId>>())
{
    setObjectName(QStringLiteral("credential-panel"));
    ui::set_key_context(this, QStringLiteral("CredentialPanel"));
    const shared::ListPanelFrame frame =
        shared::build_list_panel_frame(*this, *this, QStringLiteral("credential"), Quorvex::tr("搜索凭据"));
    m_search = frame.search;
    m_list = frame.list;
    m_list_layout = frame.list_layout;
    m_scroll = frame.scroll;

    // Seeds the known ids before the first change signal; left empty, that change would make every
    // credential look new and move the selection to the last one.
    for (const auto& credential : store.credentials())
        m_known_ids.insert(credential.id);
    connect(&store, &host::HostStore::changed, this, &CredentialPanel::on_store_changed);
    connect(m_search, &QLineEdit::textChanged, this, &CredentialPanel::on_search_changed);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CredentialPanel::show_context_menu);
    // The rows carry the theme's colours (the selected row's fill, the muted description).
    shared::follow_theme(this, [this] { render(); });

    ui::on_action<SelectNextCredential>(this,
                                        [this](const SelectNextCredential&) { move_selection(Direction::Forward); });
    ui::on_action<SelectPreviousCredential>(
        this, [this](const SelectPreviousCredential&) { move_selection(Direction::Backward); });
    ui::on_action<EditSelectedCredential>(this, [this](const EditSelectedCredential&) { edit_selected(); });
    render();
}

CredentialPanel::~CredentialPanel() = default;

QToolButton* CredentialPanel::render_header(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("new-credential"));
    button->setIcon(ui::themed_icon("icons/plus.svg"));
    button->setToolTip(Quorvex::tr("新建凭据…"));
    button->setAutoRaise(true);
    // The lambda holds its own guarded pointer and not `this`, so a click does nothing once the
    // origin is destroyed and the button does not depend on the panel's lifetime.
    QPointer<QWidget> origin = m_dispatch;
    connect(button, &QToolButton::clicked, button, [origin] {
        if (origin)
            ui::dispatch(NewCredential{}, origin);
    });
    return button;
}

void CredentialPanel::focus_search()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
}

std::vector<CredentialRow> CredentialPanel::visible_rows() const
{
    if (!m_store)
        return {};
    return credential::visible_rows(*m_store, m_query);
}

void CredentialPanel::move_selection(Direction direction)
{
    const auto rows = visible_rows();
    if (rows.empty())
        return;
    // The selected credential may be filtered out by the search, so its position is looked up in
    // the visible rows; not found counts as no selection.
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const CredentialRow& row) { return m_selected && row.id == *m_selected; });
    std::size_t index = 0;
    // Moves stop at the ends without wrapping. With three rows, Forward from index 2 gives min(3,
    // 2) = 2 and Backward from 0 stays at 0; with nothing selected in view, Forward starts at 0
    // and Backward at 2.
    if (found == rows.end())
        index = direction == Direction::Forward ? 0 : rows.size() - 1;
    else if (direction == Direction::Forward)
        index = std::min<std::size_t>(static_cast<std::size_t>(found - rows.begin()) + 1, rows.size() - 1);
    else
        index = found == rows.begin() ? 0 : static_cast<std::size_t>(found - rows.begin()) - 1;
    m_selected = rows[index].id;
    render();
    if (QWidget* row = row_widget(rows[index].id))
        m_scroll->ensureWidgetVisible(row, 0, 0);
}

void CredentialPanel::edit_selected()
{
    if (m_selected && m_dispatch)
        ui::dispatch(EditCredential(*m_selected), m_dispatch);
}

void CredentialPanel::on_store_changed()
{
    if (!m_store)
        return;
    std::vector<host::CredentialId> ids;
    for (const auto& credential : m_store->credentials())
        ids.push_back(credential.id);
    // A credential that appeared is the one just saved; the latest in store order wins.
    const auto fresh =
        std::find_if(ids.rbegin(), ids.rend(), [&](host::CredentialId id) { return !m_known_ids.contains(id); });
    // Known ids {1, 2} and store order 1, 2, 5 select 5, even when the search hides it. With
    // nothing new, the selection is dropped only if its credential is gone, so edits leave it in
    // place.
    if (fresh != ids.rend())
        m_selected = *fresh;
    else if (m_selected && std::find(ids.begin(), ids.end(), *m_selected) == ids.end())
        m_selected.reset();
    m_known_ids = std::unordered_set<host::CredentialId>(ids.begin(), ids.end());
    render();
}

void CredentialPanel::on_search_changed(const QString& text)
{
    m_query = text;
    render();
}

void CredentialPanel::on_row_click(host::CredentialId id, int click_count)
{
    // A left press withdraws the target of an earlier right press, so the next menu built without
    // a right press is the general one.
    m_menu_target->reset();
    m_selected = id;
    m_list->setFocus(Qt::MouseFocusReason);
    render();
    if (click_count == 2 && m_dispatch)
        ui::dispatch(EditCredential(id), m_dispatch);
}

// Sets the target that build_context_menu() reads when the menu request arrives; the selection
// follows, so that the highlighted row is the one the menu acts on.
void CredentialPanel::on_row_right_press(host::CredentialId id)
{
    *m_menu_target = id;
    m_selected = id;
    m_list->setFocus(Qt::MouseFocusReason);
    render();
}

bool CredentialPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the list's empty space: the next menu is for no credential.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton || press->button() == Qt::RightButton)
            m_menu_target->reset();
    }
    // The base returns false, so the press still reaches the container.
    return QWidget::eventFilter(watched, event);
}

void CredentialPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        render();
}

QWidget* CredentialPanel::row_widget(host::CredentialId id) const
{
    for (const auto& [row_id, widget] : m_row_widgets)
        if (row_id == id)
            return widget;
    return nullptr;
}

void CredentialPanel::render()
{
    const auto rows = visible_rows();
    // Each render with rows builds a new container, so the position is read first and set back at
    // the end; the scroll bar clamps it to its range if the list got shorter.
    const int scroll = m_scroll->verticalScrollBar()->value();
    m_row_widgets.clear();
    if (m_empty) {
        // Out of the tree at once; deleted later, as a click inside it may be running.
        m_empty->hide();
        m_empty->setParent(nullptr);
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    if (rows.empty()) {
        // The old rows stay in the hidden scroll area until a render that has rows takes them out;
        // row_widget() already returns null for them.
        m_scroll->hide();
        m_empty = render_empty_state();
        m_list_layout->addWidget(m_empty);
        return;
    }
    auto* container = new QWidget;
    container->installEventFilter(this);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const auto& row : rows)
        layout->addWidget(render_row(row));
    layout->addStretch(1);
    // takeWidget() hands ownership back. Without it setWidget() would delete the old container at
    // once, and with it a row whose mouse handler may have called this render().
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_scroll->setWidget(container);
    m_rows = container;
    m_scroll->show();
    m_scroll->verticalScrollBar()->setValue(scroll);
}

QWidget* CredentialPanel::render_row(const CredentialRow& row)
{
    const ui::Theme& theme = ui::Kit::theme();
    // Created without a parent; the layout->addWidget() call in render() puts it under the
    // container, which then owns it.
    auto* widget = new RowWidget(this, row.id, nullptr);
    widget->setObjectName(row_name(row.id));
    widget->setToolTip(row.tooltip);
    widget->setProperty("selected", m_selected && *m_selected == row.id);
    widget->setAttribute(Qt::WA_StyledBackground);
    const QColor background = m_selected && *m_selected == row.id ? theme.list_active : QColor(Qt::transparent);
    // The alpha form is needed here: transparent becomes #00000000, where the plain form would
    // give #000000, an opaque black.
    widget->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                              .arg(widget->objectName(), background.name(QColor::HexArgb))
                              .arg(theme.radius));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);
    auto* icon = new QLabel(widget);
    icon->setObjectName(QStringLiteral("credential-row-icon"));
    icon->setProperty("icon", QString::fromLatin1(kind_icon(row.kind)));
    ui::set_themed_pixmap(icon, kind_icon(row.kind), ui::IconTone::Muted, 16);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QLabel(row.name, widget);
    name->setObjectName(QStringLiteral("credential-row-name"));
    texts->addWidget(name);
    auto* description = new QLabel(row.description, widget);
    description->setObjectName(QStringLiteral("credential-row-description"));
    description->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px;").arg(theme.muted_foreground.name()).arg(qRound(theme.rem(0.75))));
    texts->addWidget(description);
    line->addLayout(texts, 1);
    m_row_widgets.emplace_back(row.id, widget);
    return widget;
}

QWidget* CredentialPanel::render_empty_state()
{
    shared::ListEmptyState state;
    state.name = QStringLiteral("credential");
    state.icon_path = "icons/key-round.svg";
    state.origin = m_dispatch;
    // Separates a search without matches from a store with no credentials; only the latter offers
    // the buttons to create one. A destroyed store counts as having none.
    const bool has_credentials = m_store && !m_store->credentials().empty();
    state.title = has_credentials ? Quorvex::tr("没有匹配的凭据") : Quorvex::tr("还没有凭据");
    if (!has_credentials) {
        state.description = Quorvex::tr("保存一套用户名和密码、私钥或 SSH Agent，让多台主机共用。");
        state.buttons.push_back({QStringLiteral("credential-empty-new"), "icons/plus.svg",
                                 Quorvex::tr("新建凭据…"), std::make_shared<NewCredential>()});
        state.buttons.push_back({QStringLiteral("credential-empty-generate"), "icons/key-round.svg",
                                 Quorvex::tr("生成密钥…"), std::make_shared<GenerateCredentialKey>()});
    }
    return shared::build_list_empty_state(*m_list, *this, state);
}

QMenu* CredentialPanel::build_context_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("credential-context-menu"));
    auto add = [&](const char* icon_path, const QString& text, const ui::Action& action) {
        QAction* entry = ui::make_qaction(action, text, menu, m_dispatch);
        entry->setIcon(ui::themed_icon(icon_path));
        menu->addAction(entry);
    };
    // A target the store no longer finds gives the same general menu as no target.
    const auto target = *m_menu_target;
    const host::CredentialRecord* credential = target && m_store ? m_store->find_credential(*target) : nullptr;
    if (!credential) {
        add("icons/plus.svg", Quorvex::tr("新建凭据…"), NewCredential{});
        add("icons/key-round.svg", Quorvex::tr("生成密钥…"), GenerateCredentialKey{});
        return menu;
    }
    // The actions take the id and not the record, so a store change while the menu is open leaves
    // them no pointer to a removed record.
    add("icons/pencil.svg", Quorvex::tr("编辑凭据…"), EditCredential(credential->id));
    if (credential->kind == host::CredentialKind::Key)
        add("icons/clipboard-copy.svg", Quorvex::tr("复制公钥"), CopyCredentialPublicKey(credential->id));
    menu->addSeparator();
    add("icons/trash.svg", Quorvex::tr("删除"), DeleteCredential(credential->id));
    return menu;
}

void CredentialPanel::show_context_menu(const QPoint& at)
{
    QMenu* menu = build_context_menu(this);
    // popup() returns at once and each request builds a new menu, so the menu has to delete itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->mapToGlobal(at));
}

} // namespace quorvex::credential
