/*
 * Builds the buttons and the error label that dialogs are assembled from. Each builder returns a
 * new widget parented to the argument; without a parent, the caller has to hand it on to an owner.
 * The form row is the general row with a fixed id, and that row takes its cancel button from the
 * close-button builder, so both footers dismiss in the same way.
 */
#include "shared/dialog_pieces.h"

#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvex::shared {

QPushButton* dialog_close_button(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(QStringLiteral("close"));
    button->setAccessibleName(QStringLiteral("Close"));
    ui::set_button_style(button, ui::ButtonStyle::Default);
    // The button is the connection's context as well as the dispatch origin, so the captured
    // pointer is not used after the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, button, [button] { ui::dispatch(ui::Cancel{}, button); });
    return button;
}

QWidget* dialog_button_row(const QString& id, const QString& label, QWidget* parent)
{
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("dialog-footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare width first, which pushes both buttons to the row's far end.
    row->addStretch(1);
    row->addWidget(dialog_close_button(Quorvex::tr("取消"), footer));
    auto* primary = new QPushButton(label, footer);
    primary->setObjectName(id);
    primary->setDefault(true);
    ui::set_button_style(primary, ui::ButtonStyle::Primary);
    QObject::connect(primary, &QPushButton::clicked, primary, [primary] { ui::dispatch(ui::Confirm{}, primary); });
    row->addWidget(primary);
    return footer;
}

QWidget* form_dialog_button_row(const QString& label, QWidget* parent)
{
    return dialog_button_row(QStringLiteral("commit"), label, parent);
}

QLabel* form_error_element(const QString& message, QWidget* parent)
{
    auto* label = new QLabel(message, parent);
    label->setObjectName(QStringLiteral("form-error"));
    label->setAccessibleName(message);
    label->setWordWrap(true);
    QFont font = label->font();
    // Worked out once, when the label is built: with a rem of 16 px this gives 14 px.
    font.setPixelSize(qRound(ui::Kit::theme().rem(0.875)));
    label->setFont(font);
    return label;
}

} // namespace quorvex::shared
