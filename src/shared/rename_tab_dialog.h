#pragma once

// The "重命名标签" dialog of remote terminal and SFTP tabs. The form shows one
// field, "标签名称", prefilled with the tab's current title; saving stores the
// trimmed text as the tab's custom title, or clears it when the text is blank
// or equals the default title (so a later rename of the host shows again).
// Saving always closes the dialog; cancelling writes nothing. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::shared {

// Receives the new custom title. The caller captures its panel weakly: a tab
// closed while the dialog was open simply ignores it.
using ApplyCustomTitle = std::function<void(std::optional<QString> custom_title)>;

class RenameTabForm : public QWidget
{
    Q_OBJECT

public:
    RenameTabForm(QString default_title, const QString& current_title, ApplyCustomTitle apply,
                  QWidget* parent = nullptr);

    // The confirm handler: always true (the dialog closes).
    bool commit();
    QLineEdit* input() const { return m_input; }
    const QString& default_title() const { return m_default_title; }

private:
    QString m_default_title;
    QLineEdit* m_input;
    ApplyCustomTitle m_apply;
};

// Opens the modal dialog on the window of `anywhere`; null without a root view.
ui::Dialog* open_rename_tab_dialog(QWidget* anywhere, const QString& default_title, const QString& current_title,
                                   ApplyCustomTitle apply);

} // namespace quorvex::shared
