/*
 * Paints a tile holding either an operating system's icon or the host's initial. m_os decides
 * which: the constructor and set_host() store it, update_label() normalises it, and the colour,
 * letter and paint methods then read it as it is. Colours and sizes are looked up in the theme on
 * each call and not stored, so a theme change needs only a repaint.
 */
#include "shared/host_mark.h"

#include "shared/shared_rules.h"
#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvex::shared {
namespace {

QColor to_color(Rgb rgb)
{
    return QColor(rgb.r, rgb.g, rgb.b);
}

// The colour methods dereference the brand values only after this returns true.
bool has_brand(std::optional<host::OsKind> os)
{
    return os && os_brand_color(*os).has_value();
}

} // namespace

HostMark::HostMark(const QString& id, MarkSize size, const QString& name, std::optional<host::OsKind> os, bool tooltip,
                   QWidget* parent)
    : QWidget(parent), m_small(size == MarkSize::ExtraSmall || size == MarkSize::Small), m_tooltip(tooltip),
      m_name(name), m_os(os)
{
    setObjectName(id);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    update_label();
    follow_theme(this, [this] { update(); });
}

void HostMark::set_host(const QString& name, std::optional<host::OsKind> os)
{
    m_name = name;
    m_os = os;
    update_label();
    update();
}

// Has to run after each change of m_os: besides the texts, it resets a kind that is out of range,
// and the colour and icon lookups rely on that.
void HostMark::update_label()
{
    // A kind number outside the table counts as none.
    if (m_os && static_cast<int>(*m_os) >= 20)
        m_os.reset();
    // The lookup also takes an empty kind. That text goes through tr(), which reads up to a
    // terminating null, so it has to be a literal; the name of a known kind is shown untranslated.
    const std::string_view name = os_display_name(m_os);
    const QString label = m_os ? QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                               : Quorvex::tr(name.data()); // "未探测到系统", a literal
    setAccessibleName(label);
    // Setting an empty tooltip removes it, while the accessible name is set either way.
    setToolTip(m_tooltip ? label : QString());
}

QColor HostMark::tile_color() const
{
    const ui::Theme& theme = ui::Kit::theme();
    if (has_brand(m_os))
        return to_color(*os_brand_color(*m_os));
    if (m_os)
        return theme.foreground;
    return theme.muted;
}

// Follows the same three cases as tile_color(): brand, known kind without a brand, no kind. Change
// them together, or the mark may be drawn in a colour that does not stand out from its tile.
QColor HostMark::foreground_color() const
{
    const ui::Theme& theme = ui::Kit::theme();
    if (has_brand(m_os))
        return to_color(*os_mark_foreground(static_cast<int>(*m_os)));
    if (m_os)
        return theme.background;
    return theme.muted_foreground;
}

QString HostMark::letter() const
{
    return m_os ? QString() : host_initial(m_name);
}

bool HostMark::is_round() const
{
    return ui::Kit::theme().radius != 0;
}

int HostMark::tile_size() const
{
    // With a rem of 16 px the small tile is 20 px wide and the regular one 32 px.
    return qRound(ui::Kit::theme().rem(m_small ? 1.25 : 2.0));
}

QSize HostMark::sizeHint() const
{
    return {tile_size(), tile_size()};
}

void HostMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = tile_size();
    const QRectF tile(0, 0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile_color());
    if (is_round())
        painter.drawEllipse(tile);
    else
        painter.drawRect(tile);

    const ui::Theme& theme = ui::Kit::theme();
    if (m_os) {
        const int icon = qRound(theme.rem(m_small ? 0.75 : 1.25));
        const QPixmap pixmap = ui::icon_pixmap(os_icon_path(*m_os), foreground_color(), icon);
        // Centres the icon: at a 16 px rem the offset is (20 - 12) / 2 = 4 for the small tile and
        // (32 - 20) / 2 = 6 for the regular one.
        painter.drawPixmap(QRect((side - icon) / 2, (side - icon) / 2, icon, icon), pixmap);
        return;
    }
    // Reached only without a known kind, the one case in which letter() is not forced to be empty.
    QFont font = this->font();
    font.setPixelSize(qRound(theme.rem(m_small ? 0.75 : 1.0)));
    painter.setFont(font);
    painter.setPen(foreground_color());
    painter.drawText(tile, Qt::AlignCenter, letter());
}

} // namespace quorvex::shared
