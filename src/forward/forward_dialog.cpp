/*
 * Puts up the dialog in which a user sets up or changes an SSH port forward, and writes the result
 * to the host store. open_forward_dialog wraps the form in a scroll area and gives the dialog
 * submit() as its confirm action. build() creates the fixed widgets once; afterwards a clicked
 * kind card, an edited endpoint or a toggled box leads to render(), which derives labels, diagram,
 * sentence and notes from m_kind and the inputs. When the target rows or the number of notes
 * change, render() asks fit_dialog() to resize the card from the event loop. The form writes to
 * the store only in submit(), after validation.
 */
#include "forward/forward_dialog.h"

#include "core/text.h"
#include "forward/diagram.h"
#include "host/store.h"
#include "shared/dialog_pieces.h"
#include "shared/form_error.h"
#include "ui/dialog_layer.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvex::forward {
namespace {

// The order here is the order of the cards from left to right, and a position in this array is the
// index that on_kind_selected() and m_kind_items use. Its size must stay equal to that of
// m_kind_items, because build() and render() walk both with one counter.
constexpr std::array<host::ForwardKind, 3> kKinds = {host::ForwardKind::Local, host::ForwardKind::Remote,
                                                     host::ForwardKind::Dynamic};

// What the form shows for one kind. The strings marked with QT_TRANSLATE_NOOP are stored
// untranslated and must go through Quorvex::tr where they are shown; id, icon, option and the port
// placeholder are used as they are.
struct KindTexts {
    const char* id;
    const char* icon;
    const char* option;
    const char* purpose;
    const char* listen_label;
    const char* target_label;
    const char* bind_port_placeholder;
    const char* common_use;
};

// Returns a reference to a static table, so callers may keep it. The dynamic entry has an empty
// target_label because that kind has no fixed target; render() skips the label for it.
const KindTexts& kind_texts(host::ForwardKind kind)
{
    static const KindTexts local{"local",
                                 "icons/arrow-right-to-line.svg",
                                 "-L",
                                 QT_TRANSLATE_NOOP("Quorvex", "在本机访问服务器那边的服务"),
                                 QT_TRANSLATE_NOOP("Quorvex", "本机监听地址"),
                                 QT_TRANSLATE_NOOP("Quorvex", "目标地址（从服务器访问）"),
                                 "8080",
                                 QT_TRANSLATE_NOOP("Quorvex", "常见用途：用本机的客户端连接只对服务器开放的数据库或内网后台。")};
    static const KindTexts remote{"remote",
                                  "icons/arrow-left-to-line.svg",
                                  "-R",
                                  QT_TRANSLATE_NOOP("Quorvex", "让服务器那边访问本机的服务"),
                                  QT_TRANSLATE_NOOP("Quorvex", "服务器监听地址"),
                                  QT_TRANSLATE_NOOP("Quorvex", "目标地址（从本机访问）"),
                                  "9000",
                                  QT_TRANSLATE_NOOP("Quorvex", "常见用途：把本机正在开发的服务给服务器那边访问，或接收 Webhook。")};
    static const KindTexts dynamic{"dynamic",
                                   "icons/globe.svg",
                                   "-D",
                                   QT_TRANSLATE_NOOP("Quorvex", "把服务器当作 SOCKS 代理"),
                                   QT_TRANSLATE_NOOP("Quorvex", "本机监听地址（SOCKS 代理）"),
                                   "",
                                   "1080",
                                   QT_TRANSLATE_NOOP("Quorvex", "常见用途：让浏览器经由服务器上网，不必为每个地址单独建转发。")};
    switch (kind) {
    case host::ForwardKind::Local:
        return local;
    case host::ForwardKind::Remote:
        return remote;
    case host::ForwardKind::Dynamic:
        return dynamic;
    }
    // Reached only for a value outside the three enumerators; the function still has to return a
    // valid reference.
    return local;
}

// An address reads as one word: the line breaker may otherwise end a line
// after its colon ("localhost:" / "3000"). A word joiner after each colon
// forbids that break and draws nothing.
constexpr QChar kWordJoiner{0x2060};

// Takes the text by value and edits that copy, so the caller's endpoint stays free of joiners and
// can go to the diagram unchanged. For "localhost:3000" the result has 15 characters instead of
// 14, the extra one sitting between the colon and the 3.
QString unbroken(QString endpoint)
{
    return endpoint.replace(QLatin1Char(':'), QStringLiteral(":") + kWordJoiner);
}

// Fills the explanation for a kind; dynamic ignores the target. The two texts go into one arg()
// call on purpose: it replaces both markers in a single pass, so a "%2" typed into the listen
// address is shown as typed and not replaced by the target.
QString sentence(host::ForwardKind kind, const QString& shown_listen, const QString& shown_target)
{
    const QString listen = unbroken(shown_listen);
    const QString target = unbroken(shown_target);
    switch (kind) {
    case host::ForwardKind::Local:
        return Quorvex::tr("在本机连接 %1，就等于从 SSH 服务器连接 %2。").arg(listen, target);
    case host::ForwardKind::Remote:
        return Quorvex::tr("在 SSH 服务器上连接 %1，就等于从本机连接 %2。").arg(listen, target);
    case host::ForwardKind::Dynamic:
        return Quorvex::tr("把应用的 SOCKS5 代理设为 %1，它的连接都从 SSH 服务器发出。").arg(listen);
    }
    return {};
}

QLineEdit* new_text_input(const QString& id, const QString& placeholder, const QString& text, QWidget* parent)
{
    auto* input = new QLineEdit(parent);
    input->setObjectName(id);
    input->setPlaceholderText(placeholder);
    input->setText(text);
    return input;
}

// One choice of the kind selector: icon and title on the first line, the
// purpose of the kind below. A checked item wears the primary colour.
class KindItem : public QAbstractButton
{
public:
    KindItem(std::size_t index, host::ForwardKind kind, QWidget* parent) : QAbstractButton(parent)
    {
        const KindTexts& texts = kind_texts(kind);
        const ui::Theme& theme = ui::Kit::theme();
        setObjectName(QString::fromLatin1(texts.id));
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        const QString title = QString::fromStdString(forward_kind_label(kind)) +
                              Quorvex::tr("（%1）").arg(QString::fromLatin1(texts.option));
        setAccessibleName(title);
        setText(title);
        auto* column = new QVBoxLayout(this);
        const int padding = qRound(theme.rem(0.625));
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(qRound(theme.rem(0.25)));
        auto* first = new QHBoxLayout;
        first->setSpacing(qRound(theme.rem(0.375)));
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("forward-kind-icon"));
        ui::set_themed_pixmap(icon, texts.icon); // follows a theme switch while the dialog is open
        first->addWidget(icon);
        // A wrapped title breaks between words, never inside "-L".
        auto* name = new QLabel(QString(title).replace(QLatin1Char('-'), QChar(0x2011)), this);
        name->setObjectName(QStringLiteral("forward-kind-title"));
        QFont bold = name->font();
        bold.setWeight(QFont::Medium);
        name->setFont(bold);
        // The three cards share the dialog's width: a long title (as in
        // English) wraps in the room its card has rather than widening the row.
        name->setWordWrap(true);
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        first->addWidget(name, 1);
        column->addLayout(first);
        auto* purpose = new QLabel(Quorvex::tr(texts.purpose), this);
        // The index makes this name unique per card, forward-purpose-0 for local up to
        // forward-purpose-2 for dynamic, whereas the icon and title names repeat in each card.
        purpose->setObjectName(QStringLiteral("forward-purpose-%1").arg(index));
        purpose->setProperty("textStyle", QStringLiteral("muted"));
        QFont small = purpose->font();
        small.setPixelSize(qRound(theme.rem(0.75)));
        purpose->setFont(small);
        column->addWidget(purpose);
        // The labels cover most of the card. Letting mouse events pass through them makes the
        // whole card one button, for clicks as well as for the hover state that paintEvent()
        // reads.
        for (QLabel* label : {icon, name, purpose})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // Draws only the frame and background; icon and texts are child labels that paint themselves
    // on top. The theme is read on each paint, so a repaint is enough to pick up new colours.
    void paintEvent(QPaintEvent*) override
    {
        const ui::Theme& theme = ui::Kit::theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool on = isChecked();
        // Checked wins over hovered, and hovered over plain: a chosen card keeps its primary
        // border under the pointer.
        painter.setPen(QPen(on ? theme.primary : (underMouse() ? theme.ring : theme.border), on ? 1.5 : 1.0));
        painter.setBrush(on ? theme.accent : theme.background);
        // The inset is half of the thickest pen: a 1.5 wide line centred 0.75 inside the edge just
        // touches the edge, so the border is not clipped when the card is checked.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), theme.radius, theme.radius);
        // The keyboard focus mark is a second, dotted outline further inside, so it stays
        // distinguishable from the border that shows the checked state.
        if (hasFocus()) {
            painter.setPen(QPen(theme.ring, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), theme.radius, theme.radius);
        }
    }
    void enterEvent(QEnterEvent* event) override
    {
        // The border colour depends on underMouse(), so entering needs a repaint, and leaving
        // needs one as well.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

};

// The explanation sentence is as tall as the longest endpoints of its kind
// would make it: typing an address or a port then never wraps it onto a new
// line, which would move the fields below it and the dialog's buttons.
class SentenceLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // render() calls this on each edit, but the reserve text depends only on the kind. Returning
    // early for an equal text avoids a new layout pass per keystroke; a different text has to
    // announce that heightForWidth() may now answer differently.
    void set_reserve(const QString& text)
    {
        if (text == m_reserve)
            return;
        m_reserve = text;
        updateGeometry();
    }
    // Measures the reserve text at the width that is left for text and returns the larger of that
    // height and the label's own. If the reserve needs two lines and the current sentence one, the
    // label is two lines tall; a long host name that needs three still gets three.
    int heightForWidth(int width) const override
    {
        const int own = QLabel::heightForWidth(width);
        const QMargins margins = contentsMargins();
        const int text_width = width - margins.left() - margins.right() - 2 * margin();
        // Without a reserve, or when the margins use up the whole width, there is nothing sensible
        // to measure and the normal label height applies.
        if (m_reserve.isEmpty() || text_width <= 0)
            return own;
        const QRect box =
            fontMetrics().boundingRect(QRect(0, 0, text_width, QWIDGETSIZE_MAX), Qt::TextWordWrap, m_reserve);
        // boundingRect() covers the bare text, so the margins taken off the width above are added
        // back vertically, to be comparable with the label's own height.
        return std::max(own, box.height() + margins.top() + margins.bottom() + 2 * margin());
    }

private:
    QString m_reserve;
};

// The form scrolls inside the card when the window is too low for it, and
// otherwise asks for its whole height.
class FormScroll : public QScrollArea
{
public:
    explicit FormScroll(QWidget* form)
    {
        setObjectName(QStringLiteral("forward-form-scroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Hands the form over: the scroll area becomes its owner and deletes it along with itself.
        setWidget(form);
        // The card's own background shows through.
        viewport()->setAutoFillBackground(false);
        // Must come after setWidget(), which turns auto fill on for the widget it receives.
        form->setAutoFillBackground(false);
    }
    // The preferred height is worked out for the width the viewport has now, or for the form's own
    // hint while the viewport has none. The largest of the three candidates is used, so the form
    // is not asked to fit into less than its minimum.
    QSize sizeHint() const override
    {
        // Wrapped sentences and notes are as tall as the card's width makes them.
        const QSize hint = widget()->sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() : hint.width();
        const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : hint.height();
        return {hint.width(), std::max({height, hint.height(), widget()->minimumSizeHint().height()})};
    }
    // The height may shrink to 120 pixels, from where the form scrolls vertically. The width may
    // not go below the form's minimum, since the horizontal scroll bar is switched off and cut-off
    // content could not be reached.
    QSize minimumSizeHint() const override { return {widget()->minimumSizeHint().width(), 120}; }
};

// Finds the nearest dialog by walking up the parents, starting with the widget itself. The result
// is null while the form has not been placed in a dialog.
ui::Dialog* enclosing_dialog(QWidget* widget)
{
    for (QWidget* at = widget; at; at = at->parentWidget())
        if (auto* dialog = qobject_cast<ui::Dialog*>(at))
            return dialog;
    return nullptr;
}

}  // namespace

ForwardForm::ForwardForm(ForwardDialogMode mode, bool running, host::HostStore& store, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_store(&store), m_running(running)
{
    setObjectName(QStringLiteral("forward-form"));
    // render() dereferences the widgets that build() creates, so this order is required.
    build();
    render();
}

ForwardForm::~ForwardForm() = default;

void ForwardForm::build()
{
    const ui::Theme& theme = ui::Kit::theme();
    // Null for a new forward, and also when the id to edit is no longer in the store; the form
    // then starts with the defaults of a new one. The pointer is used only within build() and not
    // kept, so a later change in the store cannot leave it dangling.
    const host::ForwardRecord* existing =
        m_mode.kind == ForwardDialogMode::Kind::Edit ? m_store->find_forward(m_mode.id) : nullptr;
    if (existing) {
        m_kind = existing->kind;
        m_auto_start = existing->auto_start;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(theme.rem(0.75)));

    auto* kinds = new QWidget(this);
    kinds->setObjectName(QStringLiteral("forward-kind"));
    auto* kind_row = new QHBoxLayout(kinds);
    kind_row->setContentsMargins(0, 0, 0, 0);
    kind_row->setSpacing(qRound(theme.rem(0.5)));
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        auto* item = new KindItem(i, kKinds[i], kinds);
        connect(item, &QAbstractButton::clicked, this, [this, i] {
            on_kind_selected(i);
            render();  // a click on the chosen item must not leave it unchecked
        });
        kind_row->addWidget(item, 1);
        m_kind_items[i] = item;
    }
    column->addWidget(kinds);

    m_diagram = new ForwardDiagram(this);
    column->addWidget(m_diagram);

    auto* explanation = new QWidget(this);
    explanation->setObjectName(QStringLiteral("forward-explanation"));
    auto* explanation_column = new QVBoxLayout(explanation);
    explanation_column->setContentsMargins(0, 0, 0, 0);
    explanation_column->setSpacing(qRound(theme.rem(0.25)));
    m_sentence = new SentenceLabel(explanation);
    m_sentence->setObjectName(QStringLiteral("forward-explanation-text"));
    m_sentence->setWordWrap(true);
    explanation_column->addWidget(m_sentence);
    m_common_use = new QLabel(explanation);
    m_common_use->setObjectName(QStringLiteral("forward-common-use"));
    m_common_use->setWordWrap(true);
    m_common_use->setProperty("textStyle", QStringLiteral("muted"));
    QFont small = m_common_use->font();
    small.setPixelSize(qRound(theme.rem(0.8125)));
    m_common_use->setFont(small);
    explanation_column->addWidget(m_common_use);
    column->addWidget(explanation);

    m_fields = new QFormLayout;
    m_fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fields->setHorizontalSpacing(qRound(theme.rem(0.75)));
    m_fields->setVerticalSpacing(qRound(theme.rem(0.5)));
    m_name = new_text_input(QStringLiteral("forward-name"), Quorvex::tr("可选，留空显示转发摘要"),
                            existing ? QString::fromStdString(existing->name) : QString(), this);
    m_fields->addRow(Quorvex::tr("名称"), m_name);

    m_host = new QComboBox(this);
    m_host->setObjectName(QStringLiteral("forward-host"));
    m_host->setPlaceholderText(Quorvex::tr("请选择主机"));
    for (const host::HostRecord& record : m_store->hosts()) {
        m_host->addItem(QString::fromStdString(record.name) + Quorvex::tr("（%1）").arg(QString::fromStdString(record.username + "@" + record.address + ":" +
                                                                                      std::to_string(record.port))));
        // Filled in step with the combo box: entry n of m_host belongs to m_host_ids[n]. submit()
        // relies on this to turn the selected index into an id, so nothing may be sorted, inserted
        // or removed on one side only.
        m_host_ids.push_back(record.id);
    }
    // A single saved host is the only possible choice.
    m_host->setCurrentIndex(m_host_ids.size() == 1 && !existing ? 0 : -1);
    // Selects the host of the edited forward. If that host is not in the list, nothing is
    // selected, and submit() refuses with NoHost until the user picks one.
    if (existing) {
        const auto found = std::find(m_host_ids.begin(), m_host_ids.end(), existing->host_id);
        if (found != m_host_ids.end())
            m_host->setCurrentIndex(static_cast<int>(found - m_host_ids.begin()));
    }
    m_fields->addRow(Quorvex::tr("经由主机"), m_host);

    // The stored target is optional. Without one, both target fields start empty, and they are
    // ready to be filled if the user switches to a kind that needs a target.
    const bool has_target = existing && existing->target;
    m_bind_host_label = new QLabel(this);
    m_bind_host = new_text_input(QStringLiteral("forward-bind-host"), QStringLiteral("127.0.0.1"),
                                 existing ? QString::fromStdString(existing->bind_host) : QStringLiteral("127.0.0.1"),
                                 this);
    m_fields->addRow(m_bind_host_label, m_bind_host);
    m_bind_port = new_text_input(QStringLiteral("forward-bind-port"), {},
                                 existing ? QString::number(existing->bind_port) : QString(), this);
    m_fields->addRow(Quorvex::tr("端口"), m_bind_port);
    m_target_host_label = new QLabel(this);
    m_target_host = new_text_input(QStringLiteral("forward-target-host"), {},
                                   has_target ? QString::fromStdString(existing->target->host) : QString(), this);
    m_fields->addRow(m_target_host_label, m_target_host);
    m_target_port = new_text_input(QStringLiteral("forward-target-port"), {},
                                   has_target ? QString::number(existing->target->port) : QString(), this);
    m_fields->addRow(Quorvex::tr("端口"), m_target_port);
    column->addLayout(m_fields);
    // Needs the port and target inputs to exist, so it cannot move further up.
    apply_kind_placeholders();

    m_auto_start_box = new QCheckBox(Quorvex::tr("启动 Quorvex 时自动开启"), this);
    m_auto_start_box->setObjectName(QStringLiteral("forward-auto-start"));
    // Set before the signal is connected. Otherwise a stored auto-start would emit toggled here
    // and run render() while m_notes is still null.
    m_auto_start_box->setChecked(m_auto_start);
    connect(m_auto_start_box, &QCheckBox::toggled, this, &ForwardForm::on_auto_start_changed);
    column->addWidget(m_auto_start_box);

    m_notes = new QWidget(this);
    m_notes->setObjectName(QStringLiteral("forward-notes"));
    auto* notes_column = new QVBoxLayout(m_notes);
    notes_column->setContentsMargins(0, 0, 0, 0);
    notes_column->setSpacing(qRound(theme.rem(0.25)));
    column->addWidget(m_notes);

    // The sentence, the diagram and the notes follow the four endpoint texts.
    for (QLineEdit* input : {m_bind_host, m_bind_port, m_target_host, m_target_port})
        connect(input, &QLineEdit::textChanged, this, &ForwardForm::render);
}

// Placeholders are only hints: submit() reads text(), which stays empty until something is typed.
// For remote the port hint is 9000 and the target hint localhost with 3000. Dynamic gets the same
// target hints as local, but its target rows are hidden.
void ForwardForm::apply_kind_placeholders()
{
    const bool remote = m_kind == host::ForwardKind::Remote;
    m_bind_port->setPlaceholderText(QString::fromLatin1(kind_texts(m_kind).bind_port_placeholder));
    m_target_host->setPlaceholderText(remote ? Quorvex::tr("例如 localhost")
                                             : Quorvex::tr("例如 db.internal 或 127.0.0.1"));
    m_target_port->setPlaceholderText(remote ? QStringLiteral("3000") : QStringLiteral("3306"));
}

// Changes the kind and keeps what has been typed, so an address or port entered for local is still
// there after switching to remote. An index out of range or the current kind does nothing.
void ForwardForm::on_kind_selected(std::size_t index)
{
    if (index >= kKinds.size() || kKinds[index] == m_kind)
        return;
    m_kind = kKinds[index];
    // Counts real changes only, as selecting the current kind has already returned. render()
    // passes the number to the diagram along with each route.
    ++m_kind_changes;
    apply_kind_placeholders();
    render();
}

void ForwardForm::on_auto_start_changed(bool checked)
{
    m_auto_start = checked;
    render();
}

// Brings everything that depends on the kind, the endpoints or the running flag up to date. It can
// be called at any time after build() and repeatedly, because it works from the current state and
// does not write to the inputs, so it cannot trigger itself through textChanged.
void ForwardForm::render()
{
    const KindTexts& texts = kind_texts(m_kind);
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        m_kind_items[i]->setChecked(kKinds[i] == m_kind);
    m_bind_host_label->setText(Quorvex::tr(texts.listen_label));
    const bool target = m_kind != host::ForwardKind::Dynamic;
    // Has to be read before the rows are shown or hidden below; the comparison at the end tells
    // whether the form's height changed.
    const bool target_was_shown = shows_target();
    if (target)
        m_target_host_label->setText(Quorvex::tr(texts.target_label));
    // Hides the label together with its input. The typed target survives, so going from local to
    // dynamic and back shows it again.
    m_fields->setRowVisible(m_target_host, target);
    m_fields->setRowVisible(m_target_port, target);

    const QString listen = QString::fromStdString(
        endpoint_text(m_bind_host->text().toStdString(), m_bind_port->text().toStdString()));
    const QString to = QString::fromStdString(
        endpoint_text(m_target_host->text().toStdString(), m_target_port->text().toStdString()));
    m_diagram->set_route(m_kind, listen, to, m_kind_changes);
    m_sentence->setText(sentence(m_kind, listen, to));
    // The joiners are for line breaking only. Assistive tools and explanation_text() get the
    // sentence without them.
    m_sentence->setAccessibleName(QString(m_sentence->text()).remove(kWordJoiner));
    // The longest dotted IPv4 endpoint, 21 characters, serves as the yardstick for the reserved
    // height. Longer host names can still make the sentence grow.
    const QString widest = QStringLiteral("255.255.255.255:65535");
    // The cast holds because build() creates m_sentence as a SentenceLabel; the member has the
    // base type since the class is private to this source file.
    static_cast<SentenceLabel*>(m_sentence)->set_reserve(sentence(m_kind, widest, widest));
    m_common_use->setText(Quorvex::tr(texts.common_use));

    // m_running is the state handed over when the dialog was opened; it does not follow the
    // forward while the dialog is up.
    const std::vector<std::string> notes =
        forward_notes(m_kind, m_bind_host->text().toStdString(), m_bind_port->text().toStdString(), m_running);
    const ui::Theme& theme = ui::Kit::theme();
    // Notes come and go as a port is typed: one that was shown keeps its
    // room when it goes, so the dialog's buttons stay under the pointer.
    const bool notes_changed = notes.size() != shown_notes().size();
    // Labels are only ever added and then reused. Going from two notes to one hides the second
    // label, and a later second note puts new text into it.
    while (m_note_labels.size() < notes.size()) {
        auto* label = new QLabel(m_notes);
        label->setObjectName(QStringLiteral("forward-note"));
        label->setWordWrap(true);
        label->setProperty("textStyle", QStringLiteral("muted"));
        QSizePolicy keeps_room = label->sizePolicy();
        keeps_room.setRetainSizeWhenHidden(true);
        label->setSizePolicy(keeps_room);
        QFont small = label->font();
        small.setPixelSize(qRound(theme.rem(0.875)));
        label->setFont(small);
        m_notes->layout()->addWidget(label);
        m_note_labels.push_back(label);
    }
    for (std::size_t i = 0; i < m_note_labels.size(); ++i) {
        if (i < notes.size())
            m_note_labels[i]->setText(QString::fromStdString(notes[i]));
        m_note_labels[i]->setVisible(i < notes.size());
    }
    // A label that keeps its room is no help if the container around it collapses, so the
    // container gets the same policy, but only once there has been a note. A form that never had
    // one gives no space to this area.
    if (!notes.empty()) {
        QSizePolicy keeps_room = m_notes->sizePolicy();
        keeps_room.setRetainSizeWhenHidden(true);
        m_notes->setSizePolicy(keeps_room);
    }
    m_notes->setVisible(!notes.empty());

    // Ordinary typing leaves the card alone; it is resized only when the target rows appear or
    // vanish or the number of notes differs.
    if (target != target_was_shown || notes_changed)
        fit_dialog();
}

void ForwardForm::fit_dialog()
{
    // The card takes the new height of the form once the layout has settled.
    QPointer<ForwardForm> self(this);
    // The zero delay runs this after the current event. The dialog is looked up inside the
    // callback because render() can ask for a fit from the constructor, when the form has no
    // dialog yet. If there is still none when the callback runs, it does nothing.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        ui::Dialog* dialog = enclosing_dialog(self);
        ui::DialogLayer* layer = ui::dialog_layer(self);
        if (!dialog || !layer)
            return;
        // Each widget from the form up to the dialog has to report its changed size, since the
        // layouts in between cache the hints; then the dialog's own layout is invalidated and the
        // layer measures anew.
        for (QWidget* at = self; at && at != dialog; at = at->parentWidget())
            at->updateGeometry();
        if (dialog->layout())
            dialog->layout()->invalidate();
        layer->refit(dialog);
    });
}

QString ForwardForm::explanation_text() const { return m_sentence->accessibleName(); }

// Returns the texts of the notes on display. Hidden labels are skipped because they keep the text
// of an earlier note. render() also uses the number of entries to detect a change, before it
// updates the labels.
std::vector<QString> ForwardForm::shown_notes() const
{
    std::vector<QString> notes;
    if (m_notes->isHidden())
        return notes;
    for (QLabel* label : m_note_labels)
        if (!label->isHidden())
            notes.push_back(label->text());
    return notes;
}

// Asks isHidden() and not isVisible(), since the latter is also false while the dialog itself is
// not on screen. That way the answer is about the row alone.
bool ForwardForm::shows_target() const { return !m_target_host->isHidden(); }

void ForwardForm::refuse(ForwardFormError error)
{
    const std::string text = forward_form_error_text(error);
    shared::show_form_error(this, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Returns true only when the store accepted the forward, which is the signal for the dialog to
// close. Each refusal shows its reason and returns false, so the dialog stays open with the inputs
// intact.
bool ForwardForm::submit()
{
    // m_store is a QPointer and becomes null when the store is destroyed while the dialog is open.
    if (!m_store)
        return false;
    const int index = m_host->currentIndex();
    // No selection is index -1, and it is refused before the index is used on m_host_ids.
    if (index < 0 || static_cast<std::size_t>(index) >= m_host_ids.size()) {
        refuse(ForwardFormError::NoHost);
        return false;
    }
    host::ForwardFields fields;
    fields.host_id = m_host_ids[static_cast<std::size_t>(index)];
    fields.kind = m_kind;
    fields.auto_start = m_auto_start;
    fields.name = m_name->text().toStdString();
    // Dynamic leaves the target unset even if the hidden fields still contain text. For both
    // ports, a text from which parse_port gets no value is passed on as 0, and
    // validate_forward_fields judges it.
    if (m_kind != host::ForwardKind::Dynamic)
        fields.target = host::ForwardTarget{m_target_host->text().toStdString(),
                                            parse_port(m_target_port->text().toStdString()).value_or(0)};
    fields.bind_host = m_bind_host->text().toStdString();
    fields.bind_port = parse_port(m_bind_port->text().toStdString()).value_or(0);
    std::expected<host::ForwardFields, ForwardFormError> valid = validate_forward_fields(std::move(fields));
    if (!valid) {
        refuse(valid.error());
        return false;
    }
    if (m_mode.kind == ForwardDialogMode::Kind::New) {
        // The host list was copied when the form was built, so the chosen host may have been
        // deleted since. A failed create is reported as that case.
        if (!m_store->create_forward(std::move(*valid))) {
            refuse(ForwardFormError::HostGone);
            return false;
        }
        return true;
    }
    // A forward deleted while its dialog was open is not the host's fault.
    if (!m_store->find_forward(m_mode.id)) {
        refuse(ForwardFormError::ForwardGone);
        return false;
    }
    // The forward was found just above, so a failure here is put down to the host. Without that
    // earlier check, a deleted forward would be reported as a missing host.
    if (!m_store->update_forward(m_mode.id, std::move(*valid))) {
        refuse(ForwardFormError::HostGone);
        return false;
    }
    return true;
}

ForwardForm* open_forward_dialog(ForwardDialogMode mode, bool running, host::HostStore& store, QWidget* anywhere)
{
    // Checked first, so that no widgets are built for a window that cannot show them.
    if (!ui::dialog_layer(anywhere))
        return nullptr;
    auto* form = new ForwardForm(mode, running, store);
    const bool editing = mode.kind == ForwardDialogMode::Kind::Edit;
    // The confirm callback lives in the dialog and may outlast the form. With the form gone, the
    // guard is null and confirming returns false.
    QPointer<ForwardForm> guard(form);
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("forward-dialog");
    dialog_spec.title = editing ? Quorvex::tr("编辑端口转发") : Quorvex::tr("新建端口转发");
    dialog_spec.content = new FormScroll(form);
    dialog_spec.footer = shared::form_dialog_button_row(editing ? Quorvex::tr("保存") : Quorvex::tr("创建"));
    dialog_spec.width = qRound(ui::Kit::theme().rem(42));
    dialog_spec.on_confirm = [guard] { return guard && guard->submit(); };
    if (!shared::open_form_dialog(anywhere, std::move(dialog_spec)))
        return nullptr;
    if (!editing)
        form->bind_port_input()->setFocus(Qt::OtherFocusReason);
    form->fit_dialog();  // wrapped texts know their height once the card has its width
    return form;
}

}  // namespace quorvex::forward
