#pragma once

// CredentialPanel: the credential list of the left dock. A search field over
// the store's credentials, one row per credential (kind icon, name, a line
// of description), keyboard selection in the key context "CredentialPanel",
// a context menu and the empty states. The panel never changes a record:
// every command is an action dispatched from the workspace's widget, whose
// handlers open the dialog, delete or copy. It observes the store and keeps
// its search text and selection for the life of the window.
//
// The sidebar embeds it as
//   auto* panel = new CredentialPanel(store, workspace_widget);
//   sidebar->set_panel(SidebarMode::Credentials,
//                      {panel, panel->render_header(), panel->list_area(), [panel] { panel->focus_search(); }});
//
// Main thread only.

#include "credential/credential_rules.h"
#include "host/records.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::credential {

class CredentialPanel : public QWidget
{
    Q_OBJECT

public:
    enum class Direction { Forward, Backward };

    // Actions go out from `dispatch_origin` (the workspace), so they reach
    // its handlers wherever the keyboard focus is.
    CredentialPanel(host::HostStore& store, QWidget* dispatch_origin, QWidget* parent = nullptr);
    ~CredentialPanel() override;

    // The header button "new-credential" (dispatches quorvex::NewCredential).
    QToolButton* render_header(QWidget* parent = nullptr);
    void focus_search();

    std::optional<host::CredentialId> selected() const { return m_selected; }
    const QString& query() const { return m_query; }
    std::vector<CredentialRow> visible_rows() const;
    void move_selection(Direction direction);

    // The context menu for the current menu target, built anew each time.
    QMenu* build_context_menu(QWidget* parent);
    std::optional<host::CredentialId> menu_target() const { return *m_menu_target; }

    QLineEdit* search_input() const { return m_search; }
    // "credential-list": takes the focus on clicks; the sidebar focuses it.
    QWidget* list_area() const { return m_list; }
    QWidget* row_widget(host::CredentialId id) const;

    // Row events (from the row widgets).
    void on_row_click(host::CredentialId id, int click_count);
    void on_row_right_press(host::CredentialId id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The rows' descriptions carry a count: made again in the new language.
    void changeEvent(QEvent* event) override;

private:
    void on_store_changed();
    void on_search_changed(const QString& text);
    void edit_selected();
    void render();
    QWidget* render_empty_state();
    QWidget* render_row(const CredentialRow& row);
    void show_context_menu(const QPoint& at);

    QPointer<host::HostStore> m_store;
    QPointer<QWidget> m_dispatch;
    std::optional<host::CredentialId> m_selected;
    QString m_query;
    std::unordered_set<host::CredentialId> m_known_ids;
    // Shared with the row handlers and the menu builder.
    std::shared_ptr<std::optional<host::CredentialId>> m_menu_target;

    QLineEdit* m_search = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_list_layout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QWidget* m_empty = nullptr;
    std::vector<std::pair<host::CredentialId, QWidget*>> m_row_widgets;
};

} // namespace quorvex::credential
