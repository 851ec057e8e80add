#include "platform/desktop_appearance.h"

#include "platform/native_handle.h"
#include "platform/windows_internal.h"

#include <QMetaObject>

#include <thread>

namespace quorvex::platform {
namespace {

constexpr const wchar_t* kValue = L"AppsUseLightTheme";

struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::optional<unsigned long> read_light_theme_value(const std::wstring& key)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kValue, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The key itself when it exists, else its nearest existing ancestor (whose
// subtree the watch then covers, to see the key appear), else nothing.
struct OpenedKey {
    UniqueKey key;
    bool is_target = false;
};

OpenedKey open_nearest(std::wstring path)
{
    for (bool is_target = true;; is_target = false) {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &key);
        if (status == ERROR_SUCCESS)
            return {UniqueKey(key), is_target};
        const std::size_t slash = path.rfind(L'\\');
        if (slash == std::wstring::npos)
            return {};
        path.resize(slash);
    }
}

} // namespace

ColorScheme color_scheme_from_light_theme_value(std::optional<unsigned long> value)
{
    if (!value)
        return ColorScheme::NoPreference;
    switch (*value) {
    case 0:
        return ColorScheme::Dark;
    case 1:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

// Waits on the registry for changes under the key, on a thread of its own,
// and hands each new scheme to the owner's thread. Stopped and joined when
// destroyed, which the owner does before it goes.
class DesktopAppearance::Watch
{
public:
    Watch(DesktopAppearance& owner, std::wstring key)
        : m_owner(&owner), m_key(std::move(key)), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_changed(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_last(read_scheme())
    {
        if (m_stop && m_changed)
            m_thread = std::thread([this] { run(); });
    }

    ~Watch()
    {
        if (!m_thread.joinable())
            return;
        SetEvent(m_stop.get());
        m_thread.join();
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    ColorScheme read_scheme() const { return color_scheme_from_light_theme_value(read_light_theme_value(m_key)); }

    void run()
    {
        while (true) {
            OpenedKey opened = open_nearest(m_key);
            if (!opened.key)
                return;
            // Asynchronous, so that the thread can be stopped meanwhile; asked
            // for before the value is read, so no change falls between.
            const DWORD filter = REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME;
            if (RegNotifyChangeKeyValue(opened.key.get(), !opened.is_target, filter, m_changed.get(), TRUE) !=
                ERROR_SUCCESS)
                return;
            publish_if_changed();
            const HANDLE events[] = {m_stop.get(), m_changed.get()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                return;
        }
    }

    void publish_if_changed()
    {
        const ColorScheme scheme = read_scheme();
        if (scheme == m_last)
            return;
        m_last = scheme;
        // Queued to the owner, whose pending calls go with it.
        DesktopAppearance* owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, scheme] { Q_EMIT owner->color_scheme_changed(scheme); }, Qt::QueuedConnection);
    }

    DesktopAppearance* m_owner;
    std::wstring m_key;
    UniqueHandle m_stop;
    UniqueHandle m_changed;
    ColorScheme m_last; // the watch thread's alone once it runs
    std::thread m_thread;
};

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

DesktopAppearance::DesktopAppearance(std::string key, QObject* parent) : QObject(parent), m_key(std::move(key)) {}

DesktopAppearance::~DesktopAppearance() = default;

ColorScheme DesktopAppearance::read_color_scheme()
{
    return read_color_scheme(kPersonalizeKey);
}

ColorScheme DesktopAppearance::read_color_scheme(const std::string& key)
{
    return color_scheme_from_light_theme_value(read_light_theme_value(windows::to_utf16(key)));
}

void DesktopAppearance::watch()
{
    if (!m_watch)
        m_watch = std::make_unique<Watch>(*this, windows::to_utf16(m_key));
}

} // namespace quorvex::platform
