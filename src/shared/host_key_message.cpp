/*
 * Splits a host-key question into a column of labels: plain lines gather into paragraphs, and a
 * line's fingerprints become separate labels that never wrap. The constructor does the whole
 * layout once. fingerprint_width() later finds the fingerprint labels by their object name and
 * measures them, and host_key_card_width() turns the result into a card width, so the shared name
 * is what links building to measuring.
 */
#include "shared/host_key_message.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvex::shared {
namespace {

constexpr char kFingerprintName[] = "host-key-fingerprint";
// The card's margins around its content, and room for a scroll bar.
constexpr int kCardChrome = 36 + 16;
constexpr int kNarrowestCard = 440;
// Fits a window of the smallest size (960 wide).
constexpr int kWidestCard = 680;

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("host-key-text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* fingerprint_line(const QString& fingerprint, QWidget* parent)
{
    auto* label = new QLabel(fingerprint, parent);
    label->setObjectName(QString::fromLatin1(kFingerprintName));
    label->setTextFormat(Qt::PlainText);
    // One unbreakable token: a wrapped label would cut it at the card's edge.
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selectable with the keyboard once clicked; tabbing passes it by.
    label->setFocusPolicy(Qt::ClickFocus);
    QFont font;
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    font.setStyleHint(QFont::TypeWriter);
    label->setFont(font); // only the family: the size follows the interface zoom
    return label;
}

} // namespace

HostKeyMessage::HostKeyMessage(const QString& text, const QStringList& fingerprints, QWidget* parent)
    : QWidget(parent), m_text(text)
{
    setObjectName(QStringLiteral("host-key-message"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Three quarters of a text line: a line spacing of 20 px gives a gap of 15 px.
    const int paragraph_gap = fontMetrics().lineSpacing() * 3 / 4;
    QStringList lines;
    bool gap_pending = false;
    // Turns the gathered lines into one paragraph label. With nothing gathered it returns before
    // touching gap_pending, so a gap asked for by a blank line waits for the next paragraph, and
    // several blank lines in a row still make one gap.
    auto flush = [&] {
        while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
            lines.removeLast();
        if (lines.isEmpty())
            return;
        // The count check keeps blank lines at the very start from adding space above the first
        // label.
        if (gap_pending && column->count() > 0)
            column->addSpacing(paragraph_gap);
        gap_pending = false;
        column->addWidget(paragraph(lines.join(QLatin1Char('\n')), this));
        lines.clear();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            flush();
            gap_pending = true;
            continue;
        }
        // The fingerprints of this line, in the order they appear.
        std::vector<std::pair<qsizetype, QString>> found;
        // An empty fingerprint has to be skipped by hand, since indexOf() would report it at
        // position 0 of the line.
        for (const QString& fingerprint : fingerprints)
            if (const qsizetype at = fingerprint.isEmpty() ? -1 : line.indexOf(fingerprint); at >= 0)
                found.emplace_back(at, fingerprint);
        if (found.empty()) {
            lines << line;
            continue;
        }
        // Pairs sort by position first, so the labels follow the line and not the list: for "A:
        // X、Y" with the list {Y, X}, X at 3 comes before Y at 5.
        std::sort(found.begin(), found.end());
        const QString label = line.left(found.front().first);
        if (!label.trimmed().isEmpty())
            lines << label.trimmed();
        // Ends the paragraph here so that the label text stands directly above its fingerprints.
        flush();
        for (const auto& [at, fingerprint] : found)
            column->addWidget(fingerprint_line(fingerprint, this));
        // Drops a gap still pending when the line had no label text. Text that follows a
        // fingerprint gets a gap only after another blank line.
        gap_pending = false;
    }
    // The last paragraph may have no blank line after it to flush it.
    flush();
}

int HostKeyMessage::fingerprint_width() const
{
    int widest = 0;
    for (const QLabel* line : findChildren<QLabel*>(QString::fromLatin1(kFingerprintName))) {
        const_cast<QLabel*>(line)->ensurePolished(); // the style sheet's font
        widest = std::max(widest, line->fontMetrics().horizontalAdvance(line->text()) + 2);
    }
    return widest;
}

int host_key_card_width(const HostKeyMessage& message)
{
    // The chrome adds 52: a fingerprint of 500 px gives 552, one of 300 gives 352 and is raised to
    // 440, and one of 700 gives 752 and is held at 680. Without fingerprints the width is 0, which
    // also ends at 440.
    return std::clamp(message.fingerprint_width() + kCardChrome, kNarrowestCard, kWidestCard);
}

} // namespace quorvex::shared
