#pragma once

// The command row of the external-CLI settings page: "状态：", the status
// of the installed command (id "cli-binary-status") and, in some states,
// one button (id "cli-binary") that dispatches quorvex::InstallCliCommand or
// quorvex::RemoveCliCommand. It follows its CliIntegration's report and the
// theme. Main thread only.

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace quorvex::shared {
class StatusLine;
}

namespace quorvex::cli {

class CliIntegration;

class CliCommandRow : public QWidget
{
    Q_OBJECT

public:
    explicit CliCommandRow(CliIntegration& integration, QWidget* parent = nullptr);

protected:
    // The status is composed ("未安装（<path>）"): formed again in the new language.
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void on_button_clicked();

    QPointer<CliIntegration> m_integration;
    shared::StatusLine* m_status = nullptr;
    QPushButton* m_button = nullptr;
    bool m_button_removes = false;
};

} // namespace quorvex::cli
