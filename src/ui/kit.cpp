/*
 * Creates the one Kit under the application object and wires up its theme manager, key dispatcher
 * and translation. Nothing holds a global pointer: init() and instance() find the kit by its
 * object name among the application's direct children.
 */
#include "ui/kit.h"

#include "platform/desktop_appearance.h"
#include "ui/text.h"
#include "ui/translation.h"

#include <QApplication>

namespace quorvex::ui {

Kit::Kit(QObject* parent)
    : QObject(parent), m_themes(new ThemeManager(this)), m_keys(new KeyDispatcher(this)),
      m_translation(new Translation(this))
{
    // instance() searches for this exact name; if the two differ, each init() would build another
    // kit.
    setObjectName(QStringLiteral("quorvex-ui-kit"));
    core::install_text_catalogue(m_translation);
}

// Withdraws the catalogue first, because QObject's destructor deletes m_translation right after
// this body.
Kit::~Kit() { core::install_text_catalogue(nullptr); }

Kit& Kit::init()
{
    if (Kit* kit = instance())
        return *kit;
    // The application object must exist by now; it owns the kit and carries the event filter.
    QCoreApplication* app = QCoreApplication::instance();
    auto* kit = new Kit(app);  // owned by the application
    kit->m_keys->install(kit_key_bindings());
    app->installEventFilter(kit->m_keys);
    kit->m_themes->refresh();
    return *kit;
}

Kit* Kit::instance()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    return app->findChild<Kit*>(QStringLiteral("quorvex-ui-kit"), Qt::FindDirectChildrenOnly);
}

namespace {
ThemeMode mode_for(platform::ColorScheme scheme)
{
    return scheme == platform::ColorScheme::Dark ? ThemeMode::Dark : ThemeMode::Light;
}
}  // namespace

ThemeMode Kit::system_mode() const { return mode_for(platform::DesktopAppearance::read_color_scheme()); }

void Kit::watch_system_mode()
{
    if (m_appearance_watch)
        return;
    auto* watch = new platform::DesktopAppearance(this);  // owned by the kit
    m_appearance_watch = watch;
    // Connected before watch() starts, so no signal sent from there is lost.
    connect(watch, &platform::DesktopAppearance::color_scheme_changed, this,
            [this](platform::ColorScheme scheme) { Q_EMIT system_mode_changed(mode_for(scheme)); });
    watch->watch();
}

void Kit::set_locale(const QString& locale)
{
    m_locale = locale;
    m_translation->set_locale(locale);
}

const Theme& Kit::theme()
{
    if (Kit* kit = instance())
        return kit->themes().theme();
    // Built once, on the first call that finds no kit.
    static const Theme fallback = [] {
        Theme t = light_theme();
        adjust_theme(t);
        return t;
    }();
    return fallback;
}

QString Kit::text(KitText text)
{
    switch (text) {
    case KitText::Close:
        return Quorvex::tr("关闭");
    case KitText::Confirm:
        return Quorvex::tr("确定");
    case KitText::Cancel:
        return Quorvex::tr("取消");
    }
    return {};
}

}  // namespace quorvex::ui
