/*
 * Builds two dialogs and sends what the user decides to the AnswerTarget. The transfer dialog
 * wraps a TransferForm: confirming it validates the target field and, if that passes, sends one
 * EnqueueTransfer with the paths. The conflict dialog puts a question about one item, and its
 * buttons, confirm handler and close handler all go through one shared ConflictAnswer, so a
 * question is answered once. Neither dialog waits for the user; each is returned open and answers
 * through its handlers later.
 */
#include "explorer/transfer_dialog.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "shared/dialog_pieces.h"
#include "ui/dialog_layer.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace quorvex::explorer {
namespace {

int rem_px(qreal factor)
{
    return int(std::lround(ui::Kit::theme().rem(factor)));
}

QLabel* text_label(const QString& text, QWidget* parent, qreal rem, bool muted)
{
    auto* label = new QLabel(text, parent);
    // By default Qt guesses whether a label holds rich text, so a file name or message containing
    // tags could be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (muted)
        label->setProperty("textStyle", QStringLiteral("muted"));
    QFont font = label->font();
    font.setPixelSize(rem_px(rem));
    label->setFont(font);
    return label;
}

bool is_download(TransferDirection direction)
{
    return direction == TransferDirection::Download;
}

} // namespace

DirectoryPicker system_directory_picker()
{
    // getExistingDirectory returns an empty string on cancel, in which case `chosen` is not called
    // at all. The call runs its own event loop, so the parent may be gone by the time it returns.
    return [](QWidget* parent, const QString& prompt, const QString& start, std::function<void(const QString&)> chosen) {
        const QString directory = QFileDialog::getExistingDirectory(parent, prompt, start);
        if (!directory.isEmpty())
            chosen(directory);
    };
}

TransferForm::TransferForm(TransferFormSpec spec, DirectoryPicker picker, QWidget* parent)
    : QWidget(parent), m_spec(std::move(spec)), m_picker(std::move(picker))
{
    // `spec` and `picker` have been moved from by now; everything below must read `m_spec` and
    // `m_picker`.
    const bool download = is_download(m_spec.direction);
    setObjectName(QStringLiteral("transfer-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("transfer-summary-block"));
    auto* summary_column = new QVBoxLayout(summary);
    summary_column->setContentsMargins(0, 0, 0, 0);
    summary_column->setSpacing(2);
    QLabel* heading = text_label(qtext(transfer_heading(m_spec.direction, m_spec.sources, m_spec.endpoint)), summary,
                                 0.875, false);
    heading->setObjectName(QStringLiteral("transfer-summary"));
    summary_column->addWidget(heading);
    // A parent shared by all sources is shown once here; otherwise build_source_list puts each
    // source's own parent in its row. Both places test common_parent, so a location is not shown
    // twice.
    if (const std::optional<std::string> parent_dir = common_parent(m_spec.sources)) {
        QLabel* location = text_label(Quorvex::tr("位于 %1").arg(qtext(*parent_dir)), summary, 0.75, true);
        location->setObjectName(QStringLiteral("transfer-location"));
        summary_column->addWidget(location);
    }
    column->addWidget(summary);
    column->addWidget(build_source_list());

    if (m_spec.queued) {
        QLabel* note =
            text_label(Quorvex::tr("当前有传输在进行，这一批会排在传输队列里，轮到时自动开始。"), this, 0.75, true);
        note->setObjectName(QStringLiteral("transfer-queued-note"));
        column->addWidget(note);
    }

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    auto* field = new QWidget(this);
    field->setObjectName(download ? QStringLiteral("download-target") : QStringLiteral("upload-target"));
    auto* field_row = new QHBoxLayout(field);
    field_row->setContentsMargins(0, 0, 0, 0);
    m_target = new QLineEdit(qtext(m_spec.target), field);
    m_target->setObjectName(QStringLiteral("target-input"));
    field_row->addWidget(m_target, 1);
    // Only a download gets the browse button, since the picker chooses a directory on this
    // machine; an upload's target is typed.
    if (download) {
        auto* browse = new QPushButton(Quorvex::tr("浏览…"), field);
        browse->setObjectName(QStringLiteral("download-browse"));
        ui::set_button_style(browse, ui::ButtonStyle::Default);
        connect(browse, &QPushButton::clicked, this, &TransferForm::browse);
        field_row->addWidget(browse);
    }
    auto* caption = new QLabel(download ? Quorvex::tr("下载到") : Quorvex::tr("目标目录"), this);
    caption->setBuddy(m_target);
    form->addRow(caption, field);
    column->addLayout(form);

    // Created empty and hidden, so it takes no room in the layout until checked_target has a
    // problem to show.
    m_error = text_label(QString(), this, 0.8125, false);
    m_error->setObjectName(download ? QStringLiteral("download-form-error") : QStringLiteral("upload-form-error"));
    m_error->setProperty("textStyle", QStringLiteral("danger"));
    m_error->hide();
    column->addWidget(m_error);
}

// Runs from the constructor and depends on `m_spec` being set. The rows are a snapshot of the
// sources and are not rebuilt later.
QWidget* TransferForm::build_source_list()
{
    const bool shared_parent = common_parent(m_spec.sources).has_value();
    const ui::Theme& theme = ui::Kit::theme();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(is_download(m_spec.direction) ? QStringLiteral("download-source-list")
                                                        : QStringLiteral("upload-source-list"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(scroll);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    // The icons are loaded once here and reused for every row.
    const QIcon folder_icon = ui::icon("icons/folder.svg", theme.muted_foreground);
    const QIcon file_icon = ui::icon("icons/file.svg", theme.muted_foreground);
    for (const TransferSource& source : m_spec.sources) {
        auto* row = new QWidget(rows);
        // The path goes into the object name, so that rows with equal file names can still be told
        // apart.
        row->setObjectName(QStringLiteral("source:") + qtext(source.path));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap((source.folder ? folder_icon : file_icon).pixmap(rem_px(1), rem_px(1)));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel* name = text_label(qtext(display_name(source.name)), row, 0.875, false);
        name->setObjectName(QStringLiteral("source-name"));
        texts->addWidget(name);
        if (!shared_parent) {
            QLabel* parent_dir = text_label(qtext(source.parent), row, 0.75, true);
            parent_dir->setObjectName(QStringLiteral("source-parent"));
            texts->addWidget(parent_dir);
        }
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    // Takes up spare height, so that a few rows stay at the top instead of spreading out.
    column->addStretch(1);
    scroll->setWidget(rows);
    // The hint is read after all rows are added, because it decides the height. Rows asking for 70
    // px give a list of 72 px; a long batch stops at 12 rem and scrolls.
    const int content = rows->sizeHint().height() + 2;
    scroll->setFixedHeight(std::min(content, rem_px(12)));
    return scroll;
}

// Validates the field's current text for the transfer's direction. When nothing is returned the
// reason is already visible in the form, so the caller only has to stop.
std::optional<std::string> TransferForm::checked_target()
{
    std::string target = m_target->text().toStdString();
    if (const std::optional<std::string> problem = transfer_target_problem(m_spec.direction, target)) {
        m_error->setText(qtext(*problem));
        m_error->show();
        return std::nullopt;
    }
    return target;
}

// The old message concerned the text just replaced, so it goes as well; the new directory is
// checked on the next confirm.
void TransferForm::choose_target(const QString& directory)
{
    m_target->setText(directory);
    m_error->clear();
    m_error->hide();
}

void TransferForm::browse()
{
    if (!m_picker)
        return;
    // The picker may call back after the form has been destroyed, for example when the window
    // closes while the system dialog is up. The guarded pointer turns that late call into nothing.
    QPointer<TransferForm> self(this);
    m_picker(this, Quorvex::tr("选择下载到的目录"), m_target->text(), [self](const QString& directory) {
        if (self)
            self->choose_target(directory);
    });
}

ui::Dialog* open_transfer_dialog(QWidget* window, const AnswerTarget& target, TransferFormSpec spec,
                                 std::vector<std::string> paths, DirectoryPicker picker)
{
    // Both values are taken before `spec` is moved into the form; reading them from it afterwards
    // would be too late.
    const bool download = is_download(spec.direction);
    const TransferDirection direction = spec.direction;
    auto* form = new TransferForm(std::move(spec), std::move(picker));
    ui::DialogSpec dialog;
    dialog.id = QStringLiteral("transfer-dialog");
    dialog.title = download ? Quorvex::tr("下载") : Quorvex::tr("上传文件");
    dialog.content = form;
    dialog.width = 480;
    dialog.footer =
        shared::dialog_button_row(download ? QStringLiteral("download-confirm") : QStringLiteral("upload-confirm"),
                                  download ? Quorvex::tr("下载") : Quorvex::tr("上传"));
    // Held by shared pointer so that copies of the handler share one list instead of duplicating a
    // long one.
    auto shared_paths = std::make_shared<const std::vector<std::string>>(std::move(paths));
    // `form` is captured as a raw pointer, so this handler may run only while the form exists. A
    // rejected target sends nothing and returns false, and the path list is copied into the
    // request, so a later confirm still finds it whole.
    dialog.on_confirm = [form, target, direction, shared_paths] {
        std::optional<std::string> checked = form->checked_target();
        if (!checked)
            return false;
        send_answer(target, command::EnqueueTransfer{TransferRequest{direction, *shared_paths, std::move(*checked)}});
        return true;
    };
    ui::Dialog* opened = ui::open_dialog(window, std::move(dialog));
    if (!opened)
        return nullptr;
    // The field holds the focus, and Return in it confirms as the default button does.
    QObject::connect(form->target_input(), &QLineEdit::returnPressed, opened, [opened] { opened->confirm(); });
    form->target_input()->setFocus();
    return opened;
}

namespace {

// Keeps the confirm button's label next to the choice it sends, so the two are decided in one
// place for each kind of question.
struct QuestionTexts {
    QString title;
    QString confirm;
    QuestionChoice confirm_choice = QuestionChoice::GoAhead;
    // Adds a separate restart button; open_conflict_dialog also widens the dialog for it.
    bool offers_restart = false;
};

// The confirm choice depends on the kind: going ahead means overwrite for a conflict and continue
// for an unfinished file. A file that cannot be resumed offers Restart instead, and a kind not
// listed here falls back to Retry.
QuestionTexts question_texts(std::uint8_t kind, bool download)
{
    switch (kind) {
    case sftp::question::kConflict:
        return {Quorvex::tr("同名文件已存在"), Quorvex::tr("覆盖"), QuestionChoice::GoAhead, false};
    case sftp::question::kUnfinished:
        return {download ? Quorvex::tr("发现未完成的下载") : Quorvex::tr("发现未完成的上传"),
                download ? Quorvex::tr("继续下载") : Quorvex::tr("继续上传"), QuestionChoice::GoAhead, true};
    case sftp::question::kCannotResume:
        return {Quorvex::tr("无法继续此文件"), download ? Quorvex::tr("重新下载") : Quorvex::tr("重新上传"),
                QuestionChoice::Restart, false};
    default:
        return {download ? Quorvex::tr("无法下载此项目") : Quorvex::tr("无法上传此项目"), Quorvex::tr("重试"),
                QuestionChoice::Retry, false};
    }
}

// What the buttons and the close handler of one conflict dialog share:
// whichever answers first sends, the rest send nothing.
struct ConflictAnswer {
    AnswerTarget target;
    std::uint64_t question = 0;
    // Null for questions without the box, which send() treats as not ticked.
    QPointer<QCheckBox> apply_all;
    // Null until the dialog has been opened, and again once it is destroyed, so the buttons test
    // it before dismissing.
    QPointer<ui::Dialog> dialog;
    bool answered = false;

    // `with_tick` false sends apply-to-all off whatever the box shows: closing
    // the dialog is no choice for the rest of the batch.
    void send(QuestionChoice choice, bool with_tick = true)
    {
        if (answered)
            return;
        // Set before sending, so that a call arriving while the answer is being sent is already
        // ignored.
        answered = true;
        const bool all = with_tick && apply_all && apply_all->isChecked();
        send_answer(target, command::AnswerConflict{all, choice, question});
    }
};

} // namespace

ui::Dialog* open_conflict_dialog(QWidget* window, const AnswerTarget& target, const TransferQuestion& question,
                                 TransferDirection direction)
{
    const bool download = is_download(direction);
    const QuestionTexts texts = question_texts(question.kind, download);
    // The handlers below outlive this function, so each holds a share of the answer; it lives as
    // long as the last of them.
    auto answer = std::make_shared<ConflictAnswer>();
    answer->target = target;
    // The id goes back with the answer to tell which question it settles.
    answer->question = question.id;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("conflict-form"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Both may quote the server (a path, a status message): controls are shown.
    QLabel* title = text_label(qtext(display_name(question.title)), content, 0.875, false);
    title->setObjectName(QStringLiteral("transfer-question-title"));
    column->addWidget(title);
    QLabel* message = text_label(qtext(display_name(question.message)), content, 0.875, false);
    message->setObjectName(QStringLiteral("transfer-question-message"));
    column->addWidget(message);
    // Only a name conflict can be answered for the rest of the batch; the other kinds apply to
    // this item alone.
    if (question.kind == sftp::question::kConflict) {
        auto* all = new QCheckBox(Quorvex::tr("应用于本批剩余冲突"), content);
        all->setObjectName(QStringLiteral("transfer-apply-all"));
        column->addWidget(all);
        answer->apply_all = all;
    }

    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("dialog-footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The helper captures by reference because it is used only within this function. The click
    // handler inside it outlives the function and therefore copies `answer` and `choice`.
    auto add_button = [&](const char* id, const QString& label, QuestionChoice choice, ui::ButtonStyle style) {
        auto* button = new QPushButton(label, footer);
        button->setObjectName(QString::fromLatin1(id));
        // Enter chooses the button the focus is on, as Space does.
        button->setAutoDefault(true);
        ui::set_button_style(button, style);
        QObject::connect(button, &QPushButton::clicked, button, [answer, choice] {
            // Send first, dismiss second: should dismissing run the close handler, its Cancel then
            // finds the question answered. In the opposite order that Cancel could replace the
            // user's choice.
            answer->send(choice);
            if (answer->dialog)
                answer->dialog->dismiss();
        });
        row->addWidget(button);
        return button;
    };
    add_button("transfer-question-cancel", download ? Quorvex::tr("取消下载") : Quorvex::tr("取消上传"),
               QuestionChoice::Cancel, ui::ButtonStyle::Default);
    add_button("transfer-question-skip", Quorvex::tr("跳过"), QuestionChoice::Skip, ui::ButtonStyle::Default);
    if (texts.offers_restart)
        add_button("transfer-question-restart", download ? Quorvex::tr("重新下载") : Quorvex::tr("重新上传"),
                   QuestionChoice::Restart, ui::ButtonStyle::Default);
    // Sends the same choice as `on_confirm` below, so a click and the dialog's own confirm give
    // the same answer.
    add_button("transfer-question-confirm", texts.confirm, texts.confirm_choice, ui::ButtonStyle::Primary)
        ->setDefault(true);

    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("conflict-dialog");
    // Four buttons (the unfinished-file question) need more than the usual card.
    if (texts.offers_restart)
        dialog_spec.width = 600;
    dialog_spec.title = texts.title;
    dialog_spec.content = content;
    dialog_spec.footer = footer;
    // If a click has already answered, this send does nothing, so confirming by both routes still
    // yields one message.
    dialog_spec.on_confirm = [answer, choice = texts.confirm_choice] {
        answer->send(choice);
        return true;
    };
    // Closed (x control, escape) without an answer: Cancel for this item
    // only, even when the apply-to-all box is ticked.
    dialog_spec.on_close = [answer] {
        answer->send(QuestionChoice::Cancel, false);
        return true;
    };
    ui::Dialog* dialog = ui::open_dialog(window, std::move(dialog_spec));
    // Can only be filled in now, as the dialog did not exist when the buttons were wired. If
    // opening gave null, the pointer stays null and the caller receives null.
    answer->dialog = dialog;
    return dialog;
}

} // namespace quorvex::explorer
