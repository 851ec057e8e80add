#pragma once

// ForwardForm: the content of the forward dialog, in which a port forward is
// created or edited. The kind selector (local, remote, dynamic), the route
// diagram and a sentence that explain the chosen kind with the endpoints as
// typed, the name, the host picker, the listening and target endpoints, the
// auto-start box, and notes about listeners other machines can reach,
// privileged ports and a running forward that will restart. The host picker
// is a snapshot of the store's hosts when the form is built. The form keeps
// no copy of the texts: submit() reads the inputs, checks them in a fixed
// order, shows the first refusal and saves through the host store.
// Main thread only.

#include "forward/forward_rules.h"
#include "host/records.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::forward {

class ForwardDiagram;

struct ForwardDialogMode {
    enum class Kind : std::uint8_t { New = 0, Edit = 1 };
    Kind kind = Kind::New;
    host::ForwardId id = 0;  // Edit only

    static ForwardDialogMode create() { return {Kind::New, 0}; }
    static ForwardDialogMode edit(host::ForwardId id) { return {Kind::Edit, id}; }
};

class ForwardForm : public QWidget
{
    Q_OBJECT

public:
    // `running`: the edited forward was connecting, running or reconnecting.
    ForwardForm(ForwardDialogMode mode, bool running, host::HostStore& store, QWidget* parent = nullptr);
    ~ForwardForm() override;

    // The primary button: true when saved (the dialog then closes).
    bool submit();
    void on_kind_selected(std::size_t index);
    void on_auto_start_changed(bool checked);
    // Sizes the dialog's card to the form again (after the current event).
    void fit_dialog();

    // State, for the dialog's owner and tests.
    const ForwardDialogMode& mode() const { return m_mode; }
    host::ForwardKind kind() const { return m_kind; }
    std::uint64_t kind_changes() const { return m_kind_changes; }
    bool running() const { return m_running; }
    bool auto_start() const { return m_auto_start; }
    const std::vector<host::HostId>& host_ids() const { return m_host_ids; }
    QLineEdit* name_input() const { return m_name; }
    QComboBox* host_select() const { return m_host; }
    QLineEdit* bind_host_input() const { return m_bind_host; }
    QLineEdit* bind_port_input() const { return m_bind_port; }
    QLineEdit* target_host_input() const { return m_target_host; }
    QLineEdit* target_port_input() const { return m_target_port; }
    ForwardDiagram* diagram() const { return m_diagram; }
    QString explanation_text() const;
    std::vector<QString> shown_notes() const;
    bool shows_target() const;

private:
    void build();
    void render();
    void apply_kind_placeholders();
    void refuse(ForwardFormError error);

    ForwardDialogMode m_mode;
    std::vector<host::HostId> m_host_ids;
    QPointer<host::HostStore> m_store;
    bool m_running = false;
    bool m_auto_start = false;
    host::ForwardKind m_kind = host::ForwardKind::Local;
    std::uint64_t m_kind_changes = 0;

    std::array<QAbstractButton*, 3> m_kind_items{};
    ForwardDiagram* m_diagram = nullptr;
    QLabel* m_sentence = nullptr;
    QLabel* m_common_use = nullptr;
    QFormLayout* m_fields = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_host = nullptr;
    QLabel* m_bind_host_label = nullptr;
    QLineEdit* m_bind_host = nullptr;
    QLineEdit* m_bind_port = nullptr;
    QLabel* m_target_host_label = nullptr;
    QLineEdit* m_target_host = nullptr;
    QLineEdit* m_target_port = nullptr;
    QCheckBox* m_auto_start_box = nullptr;
    QWidget* m_notes = nullptr;
    std::vector<QLabel*> m_note_labels;
};

// Opens the forward dialog on the window of `anywhere` and returns its form
// (null when that window has no root view).
ForwardForm* open_forward_dialog(ForwardDialogMode mode, bool running, host::HostStore& store, QWidget* anywhere);

}  // namespace quorvex::forward
