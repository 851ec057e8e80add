/*
 * Builds the properties dialog and sends its permission change when confirmed. The form shows the
 * selection's facts and a grid of nine boxes above an octal field; both edit one PermissionEdit,
 * m_edit, and refresh copies that state back into the boxes and notes. On confirm, the dialog asks
 * the form for its change and, if there is one, sends it as a RunOperation.
 */
#include "explorer/properties_dialog.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "shared/dialog_pieces.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace quorvex::explorer {
namespace {

int rem_px(qreal factor)
{
    return int(std::lround(ui::Kit::theme().rem(factor)));
}

QLabel* muted_label(const QString& text, QWidget* parent, qreal rem = 0.875)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textStyle", QStringLiteral("muted"));
    QFont font = label->font();
    font.setPixelSize(rem_px(rem));
    label->setFont(font);
    return label;
}

// The fixed width lines up the values of the information rows, the grid and the octal row, which
// are separate layouts.
QLabel* caption_label(const QString& text, QWidget* parent)
{
    QLabel* label = muted_label(text, parent);
    label->setFixedWidth(rem_px(4));
    return label;
}

// One line of the information block: a caption 4 rem wide, then the value.
void add_row(QVBoxLayout* column, const char* id, const QString& caption, const QString& value)
{
    auto* row = new QWidget(column->parentWidget());
    row->setObjectName(QString::fromLatin1(id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(caption_label(caption, row));
    auto* text = new QLabel(value, row);
    text->setObjectName(QStringLiteral("value"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(text, 1);
    column->addWidget(row);
}

QString common_of(const std::vector<FileEntry>& entries, std::optional<std::string> FileEntry::*field)
{
    std::vector<std::optional<std::string>> values;
    for (const FileEntry& entry : entries)
        values.push_back(entry.*field);
    return qtext(common_text(values));
}

} // namespace

// m_edit reads m_entries, not the parameter, which has been moved from. Members are initialised in
// declaration order, so m_entries has to be declared ahead of m_edit.
PropertiesForm::PropertiesForm(std::vector<FileEntry> entries, std::string location, PaneSide side, QWidget* parent)
    : QWidget(parent), m_entries(std::move(entries)), m_location(std::move(location)), m_side(side), m_edit(m_entries)
{
    setObjectName(QStringLiteral("properties-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    add_information(column);
    add_grid(column);
    refresh();
}

// The modification time appears only for a single entry, blank if it has none. Owner and group
// appear only on the remote side, each reduced to one text for the selection.
void PropertiesForm::add_information(QVBoxLayout* column)
{
    add_row(column, "properties-location", Quorvex::tr("位置", "where an item is"), qtext(m_location));
    add_row(column, "properties-size", Quorvex::tr("大小"), qtext(properties_size_text(m_entries)));
    if (m_entries.size() == 1) {
        const FileEntry& entry = m_entries.front();
        add_row(column, "properties-modified", Quorvex::tr("修改时间"),
                entry.modified ? qtext(format_local_datetime(*entry.modified)) : QString());
    }
    if (m_side == PaneSide::Remote) {
        add_row(column, "properties-owner", Quorvex::tr("所有者"), common_of(m_entries, &FileEntry::owner));
        add_row(column, "properties-group", Quorvex::tr("组"), common_of(m_entries, &FileEntry::group));
    }
}

void PropertiesForm::add_grid(QVBoxLayout* column)
{
    auto* grid_box = new QWidget(this);
    grid_box->setObjectName(QStringLiteral("perm-grid"));
    auto* grid = new QGridLayout(grid_box);
    grid->setContentsMargins(0, 4, 0, 0);
    const char* rows[] = {QT_TRANSLATE_NOOP("Quorvex", "所有者"), QT_TRANSLATE_NOOP("Quorvex", "组"),
                          QT_TRANSLATE_NOOP("Quorvex", "其他")};
    const char* columns[] = {QT_TRANSLATE_NOOP("Quorvex", "读"), QT_TRANSLATE_NOOP("Quorvex", "写"),
                             QT_TRANSLATE_NOOP("Quorvex", "执行")};
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(caption_label(Quorvex::tr(rows[row]), grid_box), row, 0);
        for (int col = 0; col < 3; ++col) {
            const int cell = row * 3 + col;
            // Boxes run from owner read down to other execute: cell 0 is 0400, cell 5 (second row,
            // third column) is 010, cell 8 is 01. refresh uses the same shift, so the two must
            // change together.
            const std::uint32_t bit = 0400u >> cell;
            auto* box = new QCheckBox(Quorvex::tr(columns[col]), grid_box);
            box->setObjectName(QStringLiteral("perm-%1").arg(cell));
            box->setEnabled(m_edit.editable());
            // clicked, not toggled: only the user's clicks decide a bit.
            connect(box, &QCheckBox::clicked, this, [this, bit](bool on) {
                m_edit.toggle(bit, on);
                // setText does not emit textEdited, so this does not come back through
                // on_octal_edited. The field stays empty until each differing bit is decided: with
                // 0111 mixed, after clicks on all three execute boxes.
                m_octal->setText(qtext(m_edit.octal_text()));
                refresh();
            });
            grid->addWidget(box, row, col + 1);
            m_bits[std::size_t(cell)] = box;
        }
    }
    // The empty fifth column takes the spare width, keeping the boxes together at the left.
    grid->setColumnStretch(4, 1);
    column->addWidget(grid_box);

    auto* octal_row = new QHBoxLayout;
    octal_row->addWidget(caption_label(Quorvex::tr("八进制"), this));
    m_octal = new QLineEdit(qtext(m_edit.octal_text()), this);
    m_octal->setObjectName(QStringLiteral("perm-octal"));
    m_octal->setPlaceholderText(QStringLiteral("—"));
    m_octal->setFixedWidth(rem_px(5));
    m_octal->setEnabled(m_edit.editable());
    connect(m_octal, &QLineEdit::textEdited, this, &PropertiesForm::on_octal_edited);
    octal_row->addWidget(m_octal);
    octal_row->addStretch(1);
    column->addLayout(octal_row);

    m_mixed_note = muted_label(Quorvex::tr("部分项目权限不同，未改动的位保持原样。"), this, 0.75);
    m_mixed_note->setObjectName(QStringLiteral("perm-mixed-note"));
    m_mixed_note->setWordWrap(true);
    column->addWidget(m_mixed_note);
    // Editability is settled when m_edit is constructed, so this note is made once and refresh
    // leaves it alone.
    if (const std::string note = m_edit.disabled_note(); !note.empty()) {
        QLabel* label = muted_label(qtext(note), this, 0.75);
        label->setObjectName(QStringLiteral("perm-note"));
        column->addWidget(label);
    }
    // These two boxes are created together or not at all; refresh relies on that and tests only
    // m_recursive.
    if (m_edit.has_directory() && m_edit.editable()) {
        m_recursive = new QCheckBox(Quorvex::tr("同时应用到其中的文件和子目录"), this);
        m_recursive->setObjectName(QStringLiteral("perm-recursive"));
        connect(m_recursive, &QCheckBox::clicked, this, [this](bool on) {
            m_edit.set_recursive(on);
            refresh();
        });
        column->addWidget(m_recursive);
        m_directory_execute = new QCheckBox(Quorvex::tr("为目录添加执行权限（X）"), this);
        m_directory_execute->setObjectName(QStringLiteral("perm-dir-x"));
        connect(m_directory_execute, &QCheckBox::clicked, this, [this](bool on) {
            m_edit.set_directory_execute(on);
            refresh();
        });
        column->addWidget(m_directory_execute);
    }
}

// Text that does not read as a mode leaves the last state in place: typing "75" changes nothing,
// and the next 5 makes "755" and updates the boxes. The field itself is not rewritten, so the
// cursor stays where the user is typing.
void PropertiesForm::on_octal_edited(const QString& text)
{
    if (m_edit.take_octal(text.toStdString()))
        refresh();
}

// setChecked does not emit clicked, so redrawing the boxes decides no bits and cannot recurse into
// the handlers. The directory execute box is enabled only with the recursive one, as change_for
// ignores it otherwise.
void PropertiesForm::refresh()
{
    for (std::size_t cell = 0; cell < m_bits.size(); ++cell)
        m_bits[cell]->setChecked((m_edit.mode() & (0400u >> cell)) != 0);
    m_mixed_note->setVisible(m_edit.shows_mixed_note());
    if (m_recursive) {
        m_recursive->setChecked(m_edit.recursive());
        m_directory_execute->setChecked(m_edit.directory_execute());
        m_directory_execute->setEnabled(m_edit.recursive());
    }
}

std::optional<ChangeEntryPermissions> PropertiesForm::change() const
{
    std::vector<std::string> names;
    // Links are left out, having taken no part in the shown mode; a selection of links alone
    // yields no names and so no change.
    for (const FileEntry& entry : m_entries)
        if (entry.kind != EntryKind::Symlink)
            names.push_back(entry.name);
    return m_edit.change_for(std::move(names));
}

ui::Dialog* open_properties_dialog(QWidget* window, const AnswerTarget& target, PaneSide side,
                                   std::vector<FileEntry> entries, std::string location)
{
    // Read before entries is moved into the form on the next line.
    const QString title = qtext(properties_title(entries));
    auto* form = new PropertiesForm(std::move(entries), location, side);
    ui::DialogSpec spec;
    spec.id = QStringLiteral("properties-dialog");
    spec.title = title;
    spec.content = form;
    spec.footer = shared::dialog_button_row(QStringLiteral("commit"), Quorvex::tr("应用"));
    // The form pointer is used when the dialog is confirmed, so the form must still exist then.
    // location is copied into the form above and moved in here.
    spec.on_confirm = [form, target, side, location = std::move(location)] {
        if (std::optional<ChangeEntryPermissions> change = form->change())
            send_answer(target, command::RunOperation{side, std::move(*change), location});
        return true;
    };
    return ui::open_dialog(window, std::move(spec));
}

} // namespace quorvex::explorer
