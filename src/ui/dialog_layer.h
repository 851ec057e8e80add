#pragma once

// Modal dialogs on a window's root view. A dialog is a card with a title,
// a content widget and a footer (the kit's confirm and cancel buttons, or a
// footer widget of the caller's), shown above a dimmed window. Confirm,
// cancel and close (the card's x control and escape) each run their handler;
// a handler that returns true closes the dialog, an absent cancel or close
// handler simply closes it. The content sits in a scroll area: the card
// grows and shrinks with it (a mode that shows more fields) up to its
// largest height, and scrolls inside when the window is too short. While a dialog is open the keyboard focus stays
// inside the topmost one; closing it gives the focus back to where it was
// when the dialog opened (or to where the dialog was told). Dialogs stack; views that allow one at a time ask
// has_open_dialog() first. Main thread only.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace quorvex::ui {

enum class ButtonStyle { Default, Primary, Danger, Ghost };
// Sets the property the style sheet reads.
void set_button_style(QPushButton* button, ButtonStyle style);

struct DialogSpec {
    QString id;                // objectName of the dialog card
    QString title;
    QWidget* content = nullptr;  // the dialog takes ownership
    // Below the content and never scrolled or squeezed: the fields a short
    // window must still show while a long text above them scrolls
    // (ownership taken).
    QWidget* pinned = nullptr;
    // The kit's footer: a cancel and a confirm button. Empty labels take the
    // kit's texts; show_confirm false leaves only the cancel button.
    QString confirm_label;
    QString cancel_label;
    QString confirm_id = QStringLiteral("dialog-confirm");
    QString cancel_id = QStringLiteral("dialog-cancel");
    ButtonStyle confirm_style = ButtonStyle::Primary;
    bool show_confirm = true;
    bool show_cancel = true;
    QWidget* footer = nullptr;  // replaces the kit's footer when set (ownership taken)
    std::function<bool()> on_confirm;  // absent: confirm closes
    std::function<bool()> on_cancel;   // absent: cancel closes
    std::function<bool()> on_close;    // the x control and escape; absent: closes
    int width = 440;
    // Placement as fractions of the window's height: the card's top edge
    // and its largest height.
    double top_fraction = 0.1;
    double max_height_fraction = 0.8;
};

class Dialog : public QFrame
{
    Q_OBJECT

public:
    Dialog(DialogSpec dialog_spec, QWidget* parent);

    void confirm();
    void cancel();
    void dismiss();  // the close control: runs on_close
    QPushButton* confirm_button() const { return m_confirm; }
    QPushButton* cancel_button() const { return m_cancel; }
    QWidget* content() const { return m_content; }
    QWidget* pinned() const { return m_pinned; }
    const DialogSpec& spec() const { return m_spec; }
    // Where the focus goes when the dialog closes, instead of where it was
    // when the dialog opened (a confirm whose outcome shows elsewhere).
    void return_focus_to(QWidget* widget) { m_return_focus = widget; }
    QWidget* return_focus() const { return m_return_focus; }

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void close_if(const std::function<bool()>& handler);
    void schedule_refit();

    DialogSpec m_spec;
    bool m_refit_pending = false;
    QWidget* m_content = nullptr;
    QWidget* m_pinned = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QPointer<QWidget> m_return_focus;
};

class DialogLayer : public QWidget
{
    Q_OBJECT

public:
    explicit DialogLayer(QWidget* parent);

    Dialog* open(DialogSpec dialog_spec);
    bool has_open_dialog() const { return !m_stack.empty(); }
    Dialog* top() const;
    // Closes the topmost dialog without running a handler.
    void close_top();
    // Closes that dialog, wherever it is in the stack, without running a
    // handler; the others stay as they are.
    void close(Dialog* dialog);
    // Sizes and places a dialog again after its content changed.
    void refit(Dialog* dialog) { center(dialog); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        QPointer<Dialog> dialog;
        QPointer<QWidget> previous_focus;
    };
    void on_closed(Dialog* dialog);
    void center(Dialog* dialog);
    void keep_focus(QWidget* now);

    std::vector<Entry> m_stack;
};

DialogLayer* dialog_layer(QWidget* anywhere);
// Opens on the window of `anywhere`; null when that window has no root view.
Dialog* open_dialog(QWidget* anywhere, DialogSpec dialog_spec);
bool has_open_dialog(QWidget* anywhere);
void close_top_dialog(QWidget* anywhere);

}  // namespace quorvex::ui
