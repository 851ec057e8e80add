#pragma once

// The properties dialog: where the selected entries are, their size, the
// modification time of a single entry, owner and group on the remote side,
// and the permission grid with its octal field and recursive options.
// Apply sends RunOperation(ChangePermissions) with only the bits the user
// decided; the form keeps its state in a PermissionEdit. Main thread only.

#include "explorer/file_dialogs.h"
#include "explorer/permission_edit.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QVBoxLayout;
class QLabel;
class QLineEdit;

namespace quorvex::explorer {

class PropertiesForm : public QWidget
{
    Q_OBJECT

public:
    PropertiesForm(std::vector<FileEntry> entries, std::string location, PaneSide side, QWidget* parent = nullptr);

    const PermissionEdit& edit() const { return m_edit; }
    // The change Apply sends, if any.
    std::optional<ChangeEntryPermissions> change() const;
    QLineEdit* octal_input() const { return m_octal; }

private:
    void add_information(QVBoxLayout* column);
    void add_grid(QVBoxLayout* column);
    void on_octal_edited(const QString& text);
    void refresh();

    std::vector<FileEntry> m_entries;
    std::string m_location;
    PaneSide m_side;
    PermissionEdit m_edit;
    std::array<QCheckBox*, 9> m_bits{};
    QLineEdit* m_octal = nullptr;
    QLabel* m_mixed_note = nullptr;
    QCheckBox* m_recursive = nullptr;
    QCheckBox* m_directory_execute = nullptr;
};

// Opens the dialog for `entries` of `location` (the pane's directory).
ui::Dialog* open_properties_dialog(QWidget* window, const AnswerTarget& target, PaneSide side,
                                   std::vector<FileEntry> entries, std::string location);

} // namespace quorvex::explorer
