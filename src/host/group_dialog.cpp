/*
 * Builds the form that creates, renames or moves a group, and opens it in a dialog. The
 * constructor fills the parent select and a parallel vector of ids, so submit finds the chosen
 * parent by row number. submit trims the name, looks for a sibling of the same name and then
 * writes through the store, which the form holds by reference and which must outlive it. The
 * confirm handler returns submit's result, so a refusal leaves the input in place.
 */
#include "host/group_dialog.h"

#include "host/store.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include <algorithm>

namespace quorvex::host {

GroupForm::GroupForm(HostStore& store, std::optional<GroupId> editing, std::optional<GroupId> parent,
                     QWidget* parent_widget)
    : QWidget(parent_widget), m_store(store), m_editing(editing)
{
    setObjectName(QStringLiteral("group-form"));
    const auto& groups = m_store.groups();
    std::string start_name;
    // The parent argument counts when creating; a group being edited starts at its own parent
    // instead.
    std::optional<GroupId> start_parent = parent;
    std::unordered_set<GroupId> excluded;
    if (m_editing) {
        if (const GroupRecord* group = m_store.find_group(*m_editing)) {
            start_name = group->name;
            start_parent = group->parent_id;
        }
        // A group placed below itself would close a cycle, so its whole subtree is kept out of the
        // choices along with the group.
        for (GroupId id : m_store.descendant_groups(*m_editing))
            excluded.insert(id);
        excluded.insert(*m_editing);
    }
    std::vector<ParentChoice> choices;
    build_parent_choices(groups, std::nullopt, 1, {}, excluded, choices);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("group-name"));
    m_name->setPlaceholderText(Quorvex::tr("例如 生产"));
    m_name->setText(QString::fromStdString(start_name));

    m_parent = new QComboBox(this);
    m_parent->setObjectName(QStringLiteral("group-parent"));
    // Row 0 is the top level, held as nullopt. Later rows are added to the vector and the select
    // together, so row i stands for m_parent_values[i].
    m_parent_values.push_back(std::nullopt);
    m_parent->addItem(Quorvex::tr("（顶层）"));
    for (const ParentChoice& choice : choices) {
        m_parent_values.push_back(choice.id);
        m_parent->addItem(QString::fromStdString(choice.label));
    }
    // A parent that is not among the choices falls back to row 0, the top level.
    auto at = std::ranges::find(m_parent_values, start_parent);
    m_parent->setCurrentIndex(at == m_parent_values.end() ? 0 : static_cast<int>(at - m_parent_values.begin()));

    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setVerticalSpacing(static_cast<int>(ui::Kit::theme().rem(0.75)));
    layout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addRow(Quorvex::tr("名称"), m_name);
    layout->addRow(Quorvex::tr("上级分组"), m_parent);
}

// The fixed false lets each failed check in submit be a single return statement.
bool GroupForm::fail(const QString& message)
{
    m_last_error = message;
    (void)ui::notify(this, ui::Notification::error(message, QString::fromLatin1(kHostErrorNotificationId)));
    return false;
}

bool GroupForm::submit()
{
    const std::string name = trim_query(m_name->text().toStdString());
    const int selected = m_parent->currentIndex();
    std::optional<GroupId> parent;
    if (selected >= 0 && static_cast<std::size_t>(selected) < m_parent_values.size())
        parent = m_parent_values[static_cast<std::size_t>(selected)];

    const bool duplicate = std::ranges::any_of(m_store.groups(), [&](const GroupRecord& group) {
        // Names must differ only among siblings. The edited group is skipped, so saving it under
        // its unchanged name is no duplicate.
        return group.parent_id == parent && group.id != m_editing.value_or(0) && group.name == name;
    });
    if (name.empty())
        return fail(Quorvex::tr("请输入分组名称"));
    if (duplicate)
        return fail(Quorvex::tr("同一层级下已有同名分组"));
    if (m_editing) {
        // The choices date from when the form was built, so the store has the last word on whether
        // the move is possible.
        if (!m_store.update_group(*m_editing, name, parent))
            return fail(Quorvex::tr("无法把分组移动到它自己的下级"));
    } else {
        // A database failure is the store's to report; the group stays in memory.
        (void)m_store.create_group(name, parent);
    }
    m_last_error.clear();
    return true;
}

ui::Dialog* open_group_dialog(QWidget* anywhere, HostStore& store, std::optional<GroupId> editing,
                              std::optional<GroupId> parent)
{
    if ((editing && !store.find_group(*editing)) || (parent && !store.find_group(*parent)))
        return nullptr;
    auto* form = new GroupForm(store, editing, parent);
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("group-dialog");
    dialog_spec.title = editing ? Quorvex::tr("重命名分组") : Quorvex::tr("新建分组");
    dialog_spec.content = form;
    dialog_spec.confirm_label = editing ? Quorvex::tr("保存") : Quorvex::tr("创建");
    dialog_spec.confirm_id = QStringLiteral("commit");
    dialog_spec.cancel_id = QStringLiteral("close");
    dialog_spec.on_confirm = [form] { return form->submit(); };
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(dialog_spec));
    if (!dialog)
        delete form; // nobody took it
    return dialog;
}

} // namespace quorvex::host
