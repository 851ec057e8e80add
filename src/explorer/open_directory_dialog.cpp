/*
 * Shows a path field above a bookmark list and turns clicks, keys and buttons into commands. The
 * field's text is the only selection state: rows, arrow keys, the folder chooser and a removal
 * write it through set_path, its textChanged signal runs rebuild, and rebuild works out the
 * selected row and the enabled buttons. Bookmark edits take a longer way round: the form sends a
 * command, and the list is redrawn when the host store reports a change. Confirming resolves the
 * field and sends one OpenPath.
 */
#include "explorer/open_directory_dialog.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "explorer/open_directory_rules.h"
#include "host/store.h"
#include "shared/dialog_pieces.h"
#include "shared/theme_follow.h"
#include "ui/dialog_layer.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace quorvex::explorer {
namespace {

// Rounds to the nearest pixel, where a plain cast would cut the fraction: 13.6 becomes 14, not 13.
int rem_px(qreal factor)
{
    return int(std::lround(ui::Kit::theme().rem(factor)));
}

// The explorer and the host store each have a PaneSide enum. Mapping them by name keeps this right
// even if their numeric values differ.
host::PaneSide store_side(PaneSide side)
{
    return side == PaneSide::Remote ? host::PaneSide::Remote : host::PaneSide::Local;
}

// One bookmark of the list: a click puts its path into the field, a double
// click opens it.
class BookmarkRow : public QWidget
{
public:
    BookmarkRow(const std::string& path, bool selected, QWidget* parent, std::function<void(bool)> clicked)
        : QWidget(parent), m_clicked(std::move(clicked))
    {
        setObjectName(QStringLiteral("bookmark:") + qtext(path));
        // A plain QWidget subclass does not paint a style sheet background without this attribute,
        // so the selected and hover colours would not show.
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_Hover);
        // Matched by the selected="true" and "false" rules of the sheet that rebuild() sets. It is
        // set once per row, because a new selection creates new rows and does not update old ones.
        setProperty("selected", selected);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(6, 3, 6, 3);
        const ui::Theme& theme = ui::Kit::theme();
        auto* icon = new QLabel(this);
        icon->setPixmap(ui::icon("icons/bookmark.svg", theme.muted_foreground).pixmap(rem_px(0.875), rem_px(0.875)));
        line->addWidget(icon);
        m_full = qtext(display_name(path));
        m_text = new QLabel(m_full, this);
        // QLabel would otherwise guess the format, and a folder name that looks like markup would
        // be rendered as rich text.
        m_text->setTextFormat(Qt::PlainText);
        // A long path gives up its middle, not the dialog's width or its last folders.
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_text->setToolTip(m_full);
        line->addWidget(m_text, 1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Shortens m_full, not the label's present text: once cut, that text could not grow back
        // when the row becomes wider.
        m_text->setText(m_text->fontMetrics().elidedText(m_full, Qt::ElideMiddle, m_text->width()));
    }
    // A double click begins with an ordinary press, so the callback first runs with false and then
    // with true. If the first call changes the field, the list is rebuilt in between and the
    // second event may reach a new row, which works because each row's callback carries its own
    // path.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_clicked(false);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_clicked(true);
    }

private:
    std::function<void(bool)> m_clicked;
    QString m_full;
    QLabel* m_text = nullptr;
};

// The bordered list; the arrow and delete keys act on it while it has the focus.
class BookmarkList : public QFrame
{
public:
    explicit BookmarkList(OpenDirectoryForm* form) : QFrame(form), m_form(form)
    {
        setObjectName(QStringLiteral("bookmark-list"));
        // A QFrame takes no focus by default, and without it the key handler below would not be
        // called.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Handled keys return without calling the base class, so they stop here. Other keys go to
    // QFrame, which passes them on to the parent widgets. Delete and Backspace remove a bookmark
    // only while the list has the focus; in the path field they still edit text.
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Up:
            m_form->select_adjacent_bookmark(-1);
            return;
        case Qt::Key_Down:
            m_form->select_adjacent_bookmark(+1);
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            m_form->remove_selected_bookmark();
            return;
        default:
            QFrame::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QFrame::focusInEvent(event);
        setProperty("focused", true);
        // Changing a dynamic property does not make Qt evaluate the style sheet again. Polishing
        // does, and so the border takes or loses the ring colour.
        style()->polish(this);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QFrame::focusOutEvent(event);
        setProperty("focused", false);
        style()->polish(this);
    }

private:
    OpenDirectoryForm* m_form;
};

// Translates the label itself, so callers pass the source text wrapped in QT_TRANSLATE_NOOP, which
// marks it for the translation tools.
QPushButton* bookmark_button(const char* id, const char* label, QWidget* parent)
{
    auto* button = new QPushButton(Quorvex::tr(label), parent);
    button->setObjectName(QString::fromLatin1(id));
    ui::set_button_style(button, ui::ButtonStyle::Default);
    return button;
}

} // namespace

// Keeps a reference to the host store, which must therefore outlive the form. The spec is a copy,
// so relative paths stay resolved against the directory given at construction.
OpenDirectoryForm::OpenDirectoryForm(OpenDirectorySpec spec, const host::HostStore& hosts, AnswerTarget target,
                                     DirectoryPicker picker, QWidget* parent)
    : QWidget(parent), m_spec(std::move(spec)), m_hosts(hosts), m_target(target), m_picker(std::move(picker))
{
    setObjectName(QStringLiteral("open-directory-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* path_row = new QHBoxLayout;
    m_path = new QLineEdit(qtext(m_spec.current_directory), this);
    m_path->setObjectName(QStringLiteral("open-directory-path"));
    path_row->addWidget(m_path, 1);
    if (m_spec.side == PaneSide::Local) {
        QPushButton* browse_button =
            bookmark_button("open-directory-browse", QT_TRANSLATE_NOOP("Quorvex", "浏览…"), this);
        connect(browse_button, &QPushButton::clicked, this, &OpenDirectoryForm::browse);
        path_row->addWidget(browse_button);
    }
    column->addLayout(path_row);

    m_list = new BookmarkList(this);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(4, 4, 4, 4);
    m_rows->setSpacing(0);
    column->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_add = bookmark_button("bookmark-add", QT_TRANSLATE_NOOP("Quorvex", "添加"), this);
    m_remove = bookmark_button("bookmark-remove", QT_TRANSLATE_NOOP("Quorvex", "删除"), this);
    m_up = bookmark_button("bookmark-up", QT_TRANSLATE_NOOP("Quorvex", "上移"), this);
    m_down = bookmark_button("bookmark-down", QT_TRANSLATE_NOOP("Quorvex", "下移"), this);
    connect(m_add, &QPushButton::clicked, this, &OpenDirectoryForm::add_bookmark);
    connect(m_remove, &QPushButton::clicked, this, &OpenDirectoryForm::remove_selected_bookmark);
    connect(m_up, &QPushButton::clicked, this, [this] { move_selected_bookmark(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { move_selected_bookmark(+1); });
    for (QPushButton* button : {m_add, m_remove, m_up, m_down})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Connected only after the list and all four buttons exist, since rebuild() uses every one of
    // them through pointers that start out null.
    connect(m_path, &QLineEdit::textChanged, this, &OpenDirectoryForm::rebuild);
    connect(&hosts, &host::HostStore::changed, this, &OpenDirectoryForm::rebuild);
    // Colours are written into the style sheet and the row icons during rebuild(), so a theme
    // change needs a full rebuild and not just a repaint.
    shared::follow_theme(this, [this] { rebuild(); });
    rebuild();
}

// Reads the store afresh on each call. A method that needs both an index and the list takes one
// copy and uses it for both, so that the two agree.
std::vector<std::string> OpenDirectoryForm::bookmarks() const
{
    return m_hosts.bookmarks(m_spec.host_id, store_side(m_spec.side));
}

std::string OpenDirectoryForm::entered_path() const
{
    // The qualification is needed: inside the class the unqualified name finds this member, not
    // the free function.
    return explorer::entered_path(m_path->text().toStdString(), m_spec.current_directory, m_spec.home_directory,
                                  m_spec.side == PaneSide::Remote);
}

std::optional<std::size_t> OpenDirectoryForm::selected_bookmark() const
{
    return explorer::selected_bookmark(bookmarks(), entered_path());
}

bool OpenDirectoryForm::confirm()
{
    std::string path = entered_path();
    if (path.empty()) {
        // The fixed identity lets the dialog's closed handler find this notice and remove it.
        ui::notify(this,
                   ui::Notification::error(Quorvex::tr("请输入要打开的目录"), QString::fromLatin1(kFormErrorIdentity)));
        return false;
    }
    send_answer(m_target, command::OpenPath{m_spec.side, std::move(path)});
    return true;
}

// setText emits textChanged only when the text differs. A new path has therefore rebuilt the list
// before this returns, and setting the same path again does nothing.
void OpenDirectoryForm::set_path(const QString& path)
{
    m_path->setText(path);
}

void OpenDirectoryForm::add_bookmark()
{
    std::string path = entered_path();
    // A match means the path is already a bookmark, so no duplicate is sent. The optional is
    // tested for presence, so a match at index 0 counts too.
    if (path.empty() || selected_bookmark())
        return;
    send_answer(m_target, command::AddBookmark{m_spec.side, std::move(path)});
}

// Names the bookmark by its path and then moves the field to a neighbour. With a, b and c and b
// selected, index 1 of 3 gives 2, and the field becomes c. The copy in marks is taken before the
// command goes out, so that index stays valid even if the store changes at once. After the last
// bookmark goes, the field keeps its path.
void OpenDirectoryForm::remove_selected_bookmark()
{
    const std::vector<std::string> marks = bookmarks();
    const std::optional<std::size_t> selected = explorer::selected_bookmark(marks, entered_path());
    if (!selected)
        return;
    send_answer(m_target, command::RemoveBookmark{m_spec.side, marks[*selected]});
    if (const auto next = selection_after_removal(marks.size(), *selected))
        set_path(qtext(marks[*next]));
}

void OpenDirectoryForm::move_selected_bookmark(int step)
{
    const std::vector<std::string> marks = bookmarks();
    const std::optional<std::size_t> selected = explorer::selected_bookmark(marks, entered_path());
    if (!selected)
        return;
    // Signed arithmetic keeps a step up from index 0 at -1, which the check below refuses;
    // unsigned it would wrap to a huge value. With three bookmarks, a step down from index 2 gives
    // 3 and is refused as well. The field is left alone, so the selection follows the moved path.
    const auto target = static_cast<std::int64_t>(*selected) + step;
    if (target < 0 || target >= static_cast<std::int64_t>(marks.size()))
        return;
    send_answer(m_target, command::MoveBookmark{m_spec.side, std::uint64_t(target), marks[*selected]});
}

void OpenDirectoryForm::select_adjacent_bookmark(int step)
{
    const std::vector<std::string> marks = bookmarks();
    if (const auto next = adjacent_bookmark(marks.size(), explorer::selected_bookmark(marks, entered_path()), step))
        set_path(qtext(marks[*next]));
}

void OpenDirectoryForm::rebuild()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // A row's click can lead here from inside its own mouse event. Deferred deletion keeps
        // that row and its running callback alive until the event is done; a direct delete would
        // destroy them in use.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        // takeAt hands over the layout item, which does not own its widget, so both are disposed
        // of separately. The trailing stretch is an item without a widget.
        delete item;
    }
    const std::vector<std::string> marks = bookmarks();
    const std::optional<std::size_t> selected = explorer::selected_bookmark(marks, entered_path());
    const ui::Theme& theme = ui::Kit::theme();
    m_list->setStyleSheet(QStringLiteral("#bookmark-list { border: 1px solid %1; border-radius: 6px; }"
                                         "#bookmark-list[focused=\"true\"] { border-color: %2; }"
                                         "QWidget[selected=\"true\"] { background: %3; border-radius: 4px; }"
                                         "QWidget[selected=\"false\"]:hover { background: %4; border-radius: 4px; }")
                              .arg(shared::css_color(theme.border), shared::css_color(theme.ring),
                                   shared::css_color(theme.list_active), shared::css_color(theme.list_hover)));
    if (marks.empty()) {
        auto* empty = new QLabel(Quorvex::tr("暂无书签"), m_list);
        empty->setObjectName(QStringLiteral("bookmark-empty"));
        empty->setProperty("textStyle", QStringLiteral("muted"));
        empty->setAlignment(Qt::AlignCenter);
        m_rows->addWidget(empty);
    }
    QPointer<OpenDirectoryForm> self(this);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const QString path = qtext(marks[i]);
        // The optional compares equal to i only when it holds a value, so with no selection no row
        // is marked, and of equal bookmarks only the first is. The callback keeps its own copy of
        // the path and a guarded pointer to the form.
        m_rows->addWidget(new BookmarkRow(marks[i], selected == i, m_list, [self, path](bool twice) {
            if (!self)
                return;
            self->m_list->setFocus(Qt::MouseFocusReason);
            // The field must be set before confirm(), which reads the path from it.
            self->set_path(path);
            if (twice && self->confirm())
                Q_EMIT self->open_requested();
        }));
    }
    m_rows->addStretch(1);
    m_list->setMinimumHeight(rem_px(8));
    // Add and the other three buttons exclude each other, because they need opposite answers to
    // whether the path is a bookmark. With three bookmarks and index 2 selected, up is enabled and
    // down is not, since 2 + 1 is not below 3.
    m_add->setEnabled(!selected && !entered_path().empty());
    m_remove->setEnabled(selected.has_value());
    m_up->setEnabled(selected.has_value() && *selected > 0);
    m_down->setEnabled(selected.has_value() && *selected + 1 < marks.size());
}

void OpenDirectoryForm::browse()
{
    if (!m_picker)
        return;
    // The picker answers through a callback, which may come after the form is gone. A chosen
    // folder only fills the field; opening it still takes a confirm.
    QPointer<OpenDirectoryForm> self(this);
    m_picker(this, Quorvex::tr("选择要打开的目录"), m_path->text(), [self](const QString& directory) {
        if (self)
            self->set_path(directory);
    });
}

ui::Dialog* open_open_directory_dialog(QWidget* window, const AnswerTarget& target, OpenDirectorySpec spec,
                                       const host::HostStore& hosts, QWidget* table, DirectoryPicker picker)
{
    auto* form = new OpenDirectoryForm(std::move(spec), hosts, target, std::move(picker));
    ui::DialogSpec dialog;
    dialog.id = QStringLiteral("open-directory-dialog");
    dialog.title = Quorvex::tr("打开目录");
    dialog.content = form;
    dialog.footer = shared::dialog_button_row(QStringLiteral("open-directory-confirm"), Quorvex::tr("打开"));
    dialog.on_confirm = [form] { return form->confirm(); };
    ui::Dialog* opened = ui::open_dialog(window, std::move(dialog));
    if (!opened)
        return nullptr;
    // By the time this signal fires the form has already sent OpenPath, so only the closing is
    // left to do.
    QObject::connect(form, &OpenDirectoryForm::open_requested, opened, [opened] { Q_EMIT opened->closed(); });
    QObject::connect(form->path_input(), &QLineEdit::returnPressed, opened, [opened] { opened->confirm(); });
    // The table or the window may be destroyed while the dialog is open; guarded pointers turn
    // null then, and the handler skips them.
    QPointer<QWidget> refocus(table);
    QPointer<QWidget> anywhere(window);
    // After the layer has given the focus back: the pane's list takes it.
    QObject::connect(opened, &ui::Dialog::closed, window, [refocus, anywhere] {
        if (anywhere)
            ui::remove_notification(anywhere, QString::fromLatin1(kFormErrorIdentity));
        if (refocus)
            refocus->setFocus(Qt::OtherFocusReason);
    });
    form->path_input()->setFocus();
    return opened;
}

} // namespace quorvex::explorer
