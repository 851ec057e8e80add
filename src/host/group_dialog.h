#pragma once

// The group dialog: create a top-level group, create a group inside another,
// or rename and move a group. GroupForm holds the name field and the parent
// select (whole-path labels, "（顶层）" first; in rename mode neither the
// group nor anything below it is offered) and saves through the HostStore;
// a refused save shows an error notification and keeps the dialog open.
// Main thread only.

#include "host/host_tree.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::host {

class HostStore;

// The identity shared by the host tree's error notifications, so a newer one replaces the one shown.
inline constexpr char kHostErrorNotificationId[] = "host-store-error";

class GroupForm : public QWidget
{
    Q_OBJECT

public:
    GroupForm(HostStore& store, std::optional<GroupId> editing, std::optional<GroupId> parent,
              QWidget* parent_widget = nullptr);

    // Validates and saves; false (with an error notification) keeps the dialog open.
    bool submit();

    std::optional<GroupId> editing() const { return m_editing; }
    const std::vector<std::optional<GroupId>>& parent_values() const { return m_parent_values; }
    QLineEdit* name_input() const { return m_name; }
    QComboBox* parent_select() const { return m_parent; }
    // The message of the last refused submit (empty after a success).
    const QString& last_error() const { return m_last_error; }

private:
    bool fail(const QString& message);

    HostStore& m_store;
    std::optional<GroupId> m_editing;
    std::vector<std::optional<GroupId>> m_parent_values;
    QLineEdit* m_name;
    QComboBox* m_parent;
    QString m_last_error;
};

// Opens the dialog on the window of `anywhere`: "重命名分组" / "保存" when
// editing, else "新建分组" / "创建". Opens nothing (null) when `editing` or
// `parent` names a group the store does not have, or the window has no dialog layer.
ui::Dialog* open_group_dialog(QWidget* anywhere, HostStore& store, std::optional<GroupId> editing,
                              std::optional<GroupId> parent);

} // namespace quorvex::host
