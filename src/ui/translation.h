#pragma once

// Translation: switches the program's texts between their source language
// (Chinese) and English at run time. It holds the English translations
// (built into the program), installs them on the application for "en" and
// removes them for "zh-CN"; Qt then sends LanguageChange to every widget,
// and views that compose texts rebuild them there. Texts that a view set
// once from a translated text are switched here directly: every widget's
// text, tooltip, placeholder, title, tab and item texts that are one of the
// program's texts (in the language being left) get that text in the new
// language, so most views need no code of their own to follow.
//
// Qt's own texts, English at source, are shown in Chinese with Debian's
// translations of them (qtbase_zh_CN) while Chinese is in effect.
//
// It is also the model code's catalogue (core::TextCatalogue): model texts
// are formed in the language in effect when they are formed. Main thread,
// except translate(), which any thread may call.

#include "core/text.h"

#include <QString>
#include <QTranslator>

#include <memory>

class QWidget;

namespace quorvex::ui {

class Translation : public QTranslator, public core::TextCatalogue
{
    Q_OBJECT

public:
    explicit Translation(QObject* parent = nullptr);
    ~Translation() override;

    // "zh-CN" removes the translations, anything else installs them.
    void set_locale(const QString& locale);
    bool is_english() const { return m_installed; }

    // QTranslator: a translation of ours, remembered so that the switch back
    // can tell which source text a widget's English text came from.
    QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

    // core::TextCatalogue: the English of a model text while English is in
    // effect (the form `count` asks for, when it has forms), else empty.
    std::string translate(std::string_view source, const char* disambiguation, int count) const override;

    // The source text that `text` is in the language in effect, or empty
    // when it is not one of the program's texts.
    QString source_of(const QString& text) const;

private:
    void retranslate(QWidget* widget, bool to_english) const;

    struct Data;
    std::unique_ptr<Data> m_data;
    bool m_installed = false;
};

} // namespace quorvex::ui
