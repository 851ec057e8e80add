/*
 * Switches the running program between Chinese, in which its texts are written, and English.
 * set_locale sets Qt's locale and translators and takes the existing widgets' texts through
 * retranslate. Lookups that hand out English record each result with its source, which is how a
 * shown English text finds its way back to Chinese; a shown Chinese text is its own source when
 * the catalogue has it. A mutex guards that record, and the std::string lookup reads an atomic
 * copy of the installed state instead of m_installed.
 */
#include "ui/translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMutex>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>

#include <atomic>
#include <cassert>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function and does not
// link from inside one.
static void init_translation_resource() { Q_INIT_RESOURCE(translations); }

namespace quorvex::ui {

namespace {
// Has to equal the context name that Quorvex::tr files its texts under, or no lookup would match.
constexpr const char* kUiContext = "Quorvex";
constexpr const char* kModelContext = "ModelText";
} // namespace

struct Translation::Data
{
    QTranslator english;
    // Qt's own texts (its file dialog, standard buttons, context menus), which
    // are English at source: Debian's translations of them, used for Chinese.
    QTranslator qt_chinese;
    bool qt_chinese_loaded = false;
    bool qt_chinese_installed = false;
    mutable QMutex mutex;
    // English text -> source text, for every translation handed out; one
    // English text may serve two sources, and the last one handed out wins.
    mutable QHash<QString, QString> sources;
    std::atomic<bool> installed{false};

    // The interface context is tried first, so it wins for a text found in both. Recording the
    // result matters: the widget that receives it can only be switched back through this entry.
    QString english_of(const QString& source) const
    {
        const QByteArray utf8 = source.toUtf8();
        QString text = english.translate(kUiContext, utf8.constData());
        if (text.isEmpty())
            text = english.translate(kModelContext, utf8.constData());
        if (!text.isEmpty())
            remember(text, source);
        return text;
    }
    void remember(const QString& text, const QString& source) const
    {
        const QMutexLocker lock(&mutex);
        sources.insert(text, source);
    }
};

Translation::Translation(QObject* parent) : QTranslator(parent), m_data(std::make_unique<Data>())
{
    init_translation_resource();
    // The load stays outside the assert, which vanishes with its argument in builds that define
    // NDEBUG.
    const bool loaded = m_data->english.load(QStringLiteral(":/i18n/quorvex_en.qm"));
    assert(loaded && "the English translations are built into the program");
    (void)loaded;
#if defined(_WIN32)
    // Carried by the program: Windows has no system copy.
    m_data->qt_chinese_loaded = m_data->qt_chinese.load(QStringLiteral(":/i18n/qtbase_zh_CN.qm"));
#else
    // Absent when the system has no Qt translations: Qt's texts stay English.
    m_data->qt_chinese_loaded =
        m_data->qt_chinese.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
#endif
}

Translation::~Translation()
{
    // After the application is gone there is nothing to remove them from.
    if (!QCoreApplication::instance())
        return;
    if (m_installed)
        QCoreApplication::removeTranslator(this);
    if (m_data->qt_chinese_installed)
        QCoreApplication::removeTranslator(&m_data->qt_chinese);
}

void Translation::set_locale(const QString& locale)
{
    const bool english = locale != QLatin1String("zh-CN");
    // Qt's locale-dependent texts (the file dialog's file types, say) follow too.
    QLocale::setDefault(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                : QLocale(QLocale::Chinese, QLocale::China));
    // Comes before the early return because Qt's translator has its own state: the program's texts
    // may already be right when Qt's still have to change.
    const bool qt_chinese = !english && m_data->qt_chinese_loaded;
    if (qt_chinese != m_data->qt_chinese_installed) {
        m_data->qt_chinese_installed = qt_chinese;
        if (qt_chinese)
            QCoreApplication::installTranslator(&m_data->qt_chinese);
        else
            QCoreApplication::removeTranslator(&m_data->qt_chinese);
    }
    if (english == m_installed)
        return;
    // Widgets still show the language being left, which is what the switch
    // reads their texts in.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        retranslate(widget, english);
    // Flipped only after the loop, because source_of reads it to tell which language the shown
    // texts are in.
    m_installed = english;
    m_data->installed.store(english, std::memory_order_release);
    if (english)
        QCoreApplication::installTranslator(this);
    else
        QCoreApplication::removeTranslator(this);
}

// Answers tr lookups while installed; an empty result lets Qt go on to the next translator or the
// source text.
QString Translation::translate(const char* context, const char* source, const char* disambiguation, int n) const
{
    QString text = m_data->english.translate(context, source, disambiguation, n);
    if (!text.isEmpty())
        m_data->remember(text, QString::fromUtf8(source));
    return text;
}

bool Translation::isEmpty() const { return m_data->english.isEmpty(); }

// An empty string means there is no English to show: either Chinese is current or the catalogue
// lacks the text. The copy into a std::string supplies the terminating zero that a string_view
// need not have.
std::string Translation::translate(std::string_view source, const char* disambiguation, int count) const
{
    if (!m_data->installed.load(std::memory_order_acquire))
        return {};
    const std::string key(source);
    const QString text = m_data->english.translate(kModelContext, key.c_str(), disambiguation, count);
    if (text.isEmpty())
        return {};
    m_data->remember(text, QString::fromStdString(key));
    return text.toStdString();
}

// Gives an empty string for a text that is not known. Matching is on the whole text, so one whose
// placeholders have been filled in since the lookup is not found. In Chinese the catalogue itself
// is the test: a text that has an English translation in either context is a source.
QString Translation::source_of(const QString& text) const
{
    if (text.isEmpty())
        return {};
    if (m_installed) {
        const QMutexLocker lock(&m_data->mutex);
        return m_data->sources.value(text);
    }
    const QByteArray utf8 = text.toUtf8();
    if (!m_data->english.translate(kUiContext, utf8.constData()).isEmpty() ||
        !m_data->english.translate(kModelContext, utf8.constData()).isEmpty())
        return text;
    return {};
}

void Translation::retranslate(QWidget* widget, bool to_english) const
{
    // The text in the other language, or a null string when `text` is not
    // one of ours.
    const auto switched = [this, to_english](const QString& text) -> QString {
        const QString source = source_of(text);
        if (source.isEmpty())
            return {};
        return to_english ? m_data->english_of(source) : source;
    };
    const auto apply = [&switched](const QString& text, const auto& set) {
        // Texts without a counterpart, and those equal in both languages, are left without calling
        // the setter.
        const QString other = switched(text);
        if (!other.isNull() && other != text)
            set(other);
    };

    apply(widget->toolTip(), [widget](const QString& t) { widget->setToolTip(t); });
    if (widget->isWindow())
        apply(widget->windowTitle(), [widget](const QString& t) { widget->setWindowTitle(t); });
    apply(widget->accessibleName(), [widget](const QString& t) { widget->setAccessibleName(t); });
    if (auto* label = qobject_cast<QLabel*>(widget))
        apply(label->text(), [label](const QString& t) { label->setText(t); });
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        apply(button->text(), [button](const QString& t) { button->setText(t); });
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        apply(edit->placeholderText(), [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        apply(edit->placeholderText(), [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        apply(edit->placeholderText(), [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        apply(group->title(), [group](const QString& t) { group->setTitle(t); });
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            apply(tabs->tabText(i), [tabs, i](const QString& t) { tabs->setTabText(i, t); });
            apply(tabs->tabToolTip(i), [tabs, i](const QString& t) { tabs->setTabToolTip(i, t); });
        }
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Items are renamed in place, so their indices and data stay as they were.
        for (int i = 0; i < combo->count(); ++i)
            apply(combo->itemText(i), [combo, i](const QString& t) { combo->setItemText(i, t); });
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            apply(item->text(), [item](const QString& t) { item->setText(t); });
            apply(item->toolTip(), [item](const QString& t) { item->setToolTip(t); });
        }
    }
    // An action can sit on several widgets and so come up more than once; its switched text is
    // then normally unknown in the language being left and stays. The text goes first because a
    // tool tip that was never set is derived from it.
    const QList<QAction*> actions = widget->actions();
    for (QAction* action : actions) {
        apply(action->text(), [action](const QString& t) { action->setText(t); });
        apply(action->toolTip(), [action](const QString& t) { action->setToolTip(t); });
    }
}

} // namespace quorvex::ui
