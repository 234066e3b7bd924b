#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

class QWidget;

namespace pendra {

// Redraws a view on every theme change. It hands its view and everything inside it a refresh token
// that changes with each "themeDidChange", so views that cache theme-dependent drawing know when to
// rebuild it.
class ThemeObserver : public QObject {
    Q_OBJECT
public:
    // Owned by the view; it lives as long as the view.
    explicit ThemeObserver(QWidget* view);

    QUuid refreshToken() const { return m_refreshToken; }

    // The token of the nearest observed ancestor of widget (widget included), or the process-wide
    // default token when none is observed.
    static QUuid themeRefresh(const QWidget* widget);

signals:
    void refreshTokenChanged(QUuid token);

private:
    QPointer<QWidget> m_view;
    QUuid m_refreshToken;
};

// Applies a new ThemeObserver to view and returns it.
ThemeObserver* observeThemeChanges(QWidget* view);

} // namespace pendra
