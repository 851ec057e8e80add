#pragma once

// The UI kit's application-wide state: the theme manager, the key
// dispatcher and the locale of the kit's built-in texts. One Kit lives as a
// child of the QApplication, created by Kit::init() before any window; views
// reach it through Kit::instance(). Main thread only.

#include "ui/key_dispatcher.h"
#include "ui/theme.h"

#include <QObject>
#include <QString>

namespace quorvex::ui {

class Translation;

// The kit's own interface texts, in the kit's locale.
enum class KitText { Close, Confirm, Cancel };

class Kit : public QObject
{
    Q_OBJECT

public:
    // Creates the kit on the application (once; later calls return it),
    // installs the key dispatcher with the kit's own bindings and applies
    // the light theme.
    static Kit& init();
    // Null before init().
    static Kit* instance();

    ThemeManager& themes() { return *m_themes; }
    KeyDispatcher& keys() { return *m_keys; }

    // The desktop's light or dark preference (the portal's colour scheme);
    // light when the desktop states none or has no portal. Asked on each call.
    ThemeMode system_mode() const;
    // Starts watching the desktop; system_mode_changed follows each switch.
    void watch_system_mode();

    ~Kit() override;

    // "zh-CN" or "en": the language of every text of the program's own
    // (ui/translation.h switches them).
    void set_locale(const QString& locale);
    const QString& locale() const { return m_locale; }

    // The current theme (the adjusted light theme before init()).
    static const Theme& theme();
    static QString text(KitText text);

Q_SIGNALS:
    void system_mode_changed(quorvex::ui::ThemeMode mode);

private:
    explicit Kit(QObject* parent);

    ThemeManager* m_themes;
    KeyDispatcher* m_keys;
    Translation* m_translation;
    QObject* m_appearance_watch = nullptr;
    QString m_locale = QStringLiteral("zh-CN"); // the texts are written in Chinese
};

}  // namespace quorvex::ui
