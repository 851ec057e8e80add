/*
 * Picks out fixed-pitch font families by comparing the widths of a narrow and a wide letter. The
 * installed families are measured under a once flag into a static list; the asynchronous form runs
 * that same call on a pool thread and passes a copy through a promise.
 */
#include "settings/font_list.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPromise>
#include <QThreadPool>

#include <cmath>
#include <memory>
#include <mutex>

namespace quorvex::settings {

namespace {

constexpr qreal kMeasureSize = 16.0;

bool is_monospace(const QString& family)
{
    QFont font(family);
    font.setPixelSize(static_cast<int>(kMeasureSize));
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    // Without this, a letter the family lacks would be measured in a substitute font.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetricsF metrics(font);
    const qreal narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    const qreal wide = metrics.horizontalAdvance(QLatin1Char('M'));
    // The negated form rejects a NaN advance as well as zero.
    if (!(narrow > 0) || !(wide > 0))
        return false;
    return std::abs(narrow - wide) < 0.01 && wide < kMeasureSize * 0.8;
}

} // namespace

QStringList monospace_families_of(const QStringList& families)
{
    QStringList kept;
    for (const QString& family : families) {
        if (family.startsWith(QLatin1Char('.')))
            continue;
        if (is_monospace(family))
            kept.push_back(family);
    }
    return kept;
}

const QStringList& monospace_font_names()
{
    static std::once_flag once;
    static QStringList names;
    std::call_once(once, [] { names = monospace_families_of(QFontDatabase::families()); });
    return names;
}

QFuture<QStringList> monospace_font_names_async()
{
    // QPromise is move-only; the shared pointer lets a copyable lambda hold it until the task
    // ends.
    auto promise = std::make_shared<QPromise<QStringList>>();
    QFuture<QStringList> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        promise->addResult(monospace_font_names());
        promise->finish();
    });
    return future;
}

} // namespace quorvex::settings
