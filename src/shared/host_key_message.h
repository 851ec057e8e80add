#pragma once

// The text of a host-key question on a card. Its lines read as wrapped
// paragraphs; each fingerprint stands on a line of its own under its label,
// in a fixed-width font, never wrapped or cut, selectable. A card that shows
// it is at least as wide as its fingerprints. Main thread only.

#include <QString>
#include <QStringList>
#include <QWidget>

namespace quorvex::shared {

class HostKeyMessage final : public QWidget
{
    Q_OBJECT

public:
    // `fingerprints`: the texts inside `text` that get lines of their own
    // (a separator between two on one line, such as "、", is dropped).
    HostKeyMessage(const QString& text, const QStringList& fingerprints, QWidget* parent = nullptr);

    // The whole text, as the question put it.
    const QString& text() const { return m_text; }
    // The width the widest fingerprint needs.
    int fingerprint_width() const;

private:
    QString m_text;
};

// The card width that shows `message` with its fingerprints whole: between
// the kit's usual width and the widest a small window allows.
int host_key_card_width(const HostKeyMessage& message);

} // namespace quorvex::shared
