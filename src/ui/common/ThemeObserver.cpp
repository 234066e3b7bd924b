/*
 * Ties a view to theme changes: the notification renews the token and repaints, the manager's
 * signal only repaints, and themeRefresh() climbs the parents to find a token.
 */
#include "ui/common/ThemeObserver.h"

#include "platform/NotificationCenter.h"
#include "ui/common/ThemeManager.h"

#include <QWidget>

namespace pendra {

ThemeObserver::ThemeObserver(QWidget* view)
    : QObject(view)
    , m_view(view)
    , m_refreshToken(QUuid::createUuid())
{
    NotificationCenter::defaultCenter().observe(QStringLiteral("themeDidChange"), this, [this](const Notification&) {
        m_refreshToken = QUuid::createUuid();
        emit refreshTokenChanged(m_refreshToken);
        if (m_view)
            m_view->update();
    });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [this] {
        if (m_view)
            m_view->update();
    });
}

QUuid ThemeObserver::themeRefresh(const QWidget* widget)
{
    // Made once per process, so unobserved widgets share a token that no theme change renews.
    static const QUuid defaultToken = QUuid::createUuid();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Direct children only, or an observer on some nested widget would be taken for this
        // one's.
        if (auto* observer = w->findChild<ThemeObserver*>(QString(), Qt::FindDirectChildrenOnly))
            return observer->refreshToken();
    }
    return defaultToken;
}

ThemeObserver* observeThemeChanges(QWidget* view)
{
    return new ThemeObserver(view);
}

} // namespace pendra
