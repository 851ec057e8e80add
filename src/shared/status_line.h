#pragma once

// StatusLine: the status under a settings row's title, in the colour of its
// tone at 0.875 rem: plain text that wraps and can be selected, with an
// optional check mark in front. The mark stays beside the first line when
// the text wraps. The text's label carries the object name it is given.

#include <QWidget>

class QColor;
class QLabel;

namespace quorvex::shared {

class StatusLine final : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLine(const QString& text_id, QWidget* parent = nullptr);

    void show_status(const QString& text, const QColor& color, bool check_mark);
    QLabel* text_label() const { return m_text; }

private:
    QLabel* m_check = nullptr;
    QLabel* m_text = nullptr;
};

} // namespace quorvex::shared
