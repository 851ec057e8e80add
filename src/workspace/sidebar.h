#pragma once

// The left dock's only panel and the window's title bar.
//
// Sidebar shows one of three lists (hosts, forwards, credentials) with the
// shown list's title and header buttons above it and the "open-settings"
// button below. The lists are plugged in by their subsystems; a mode whose
// list is not plugged in has no button in the title bar.
//
// TitleBar is the row at the top of the window: the product name, the joined
// mode buttons ("sidebar-mode"), and the global commands (toggle the left
// dock, new host, new local terminal, the update badge, the theme switch).
// Every control only dispatches an action from the workspace, so it reaches
// the workspace's handlers wherever the keyboard focus is. Main thread only.

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;

namespace quorvex::workspace {

enum class SidebarMode : std::uint8_t { Hosts = 0, Forwards = 1, Credentials = 2 };

// One list the sidebar can show.
struct SidebarPanel {
    QWidget* list = nullptr;            // ownership taken
    QWidget* header = nullptr;          // its header buttons (ownership taken), or null
    QWidget* focus = nullptr;           // focused when the list is shown; null: the list
    std::function<void()> focus_search; // FocusSearch; null: focus the list
};

class Sidebar : public QWidget
{
    Q_OBJECT

public:
    explicit Sidebar(QWidget* parent = nullptr);

    void set_panel(SidebarMode mode, SidebarPanel panel);
    bool has_panel(SidebarMode mode) const;
    QWidget* panel_list(SidebarMode mode) const;

    SidebarMode mode() const { return m_mode; }
    void set_mode(SidebarMode mode);
    // The dock's questions.
    QString panel_name() const { return QStringLiteral("Sidebar"); }
    QString title_text() const;
    QWidget* focus_target() const;
    void focus_search();

Q_SIGNALS:
    void mode_changed(quorvex::workspace::SidebarMode mode);
    void panels_changed();

protected:
    void changeEvent(QEvent* event) override;

private:
    void show_mode();

    struct Slot {
        SidebarPanel panel;
        int stack_index = -1;
    };
    std::array<Slot, 3> m_slots;
    SidebarMode m_mode = SidebarMode::Hosts;
    QLabel* m_title_icon;
    QLabel* m_title;
    QWidget* m_header_slot;
    QStackedWidget* m_stack;
};

struct UpdateNotice {
    QString text;
    bool failed = false;
    bool operator==(const UpdateNotice&) const = default;
};

struct TitleBarState {
    std::optional<SidebarMode> shown_mode; // none while the left dock is closed
    std::uint64_t running_forwards = 0;
    std::optional<UpdateNotice> update_notice;
    bool has_forwards = false;    // the forward list is plugged in
    bool has_credentials = false; // the credential list is plugged in
    bool dark = false;            // the theme's current mode
};

class TitleBar : public QWidget
{
    Q_OBJECT

public:
    // Actions are dispatched from `dispatch_origin` (the workspace).
    explicit TitleBar(QWidget* dispatch_origin, QWidget* parent = nullptr);

    void set_state(const TitleBarState& state);
    const TitleBarState& state() const { return m_state; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* add_button(QHBoxLayout* row, const QString& id, const char* icon, const QString& label);
    void restyle();

    QWidget* m_origin;
    TitleBarState m_state;
    QToolButton* m_show_hosts;
    QToolButton* m_show_forwards;
    QToolButton* m_show_credentials;
    QToolButton* m_toggle_hosts;
    QToolButton* m_new_host;
    QToolButton* m_new_local_terminal;
    QToolButton* m_update;
    QWidget* m_update_dot;
    QToolButton* m_theme;
    QLabel* m_product;
};

} // namespace quorvex::workspace
