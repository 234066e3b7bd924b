#pragma once

#include "platform/DesktopColorScheme.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace pendra {

// The user's accent colour and appearance mode, kept in the standard defaults ("selectedThemeColor",
// "selectedAppearanceMode"). Every change is announced three ways: the property's signal (only when
// the value differs), themeChanged(), and the "themeDidChange" notification. Used on the main thread;
// isDarkMode() and the palette may be read from any thread.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        ThemeColor currentThemeColor READ currentThemeColor WRITE setCurrentThemeColor NOTIFY currentThemeColorChanged)
    Q_PROPERTY(AppearanceMode currentAppearanceMode READ currentAppearanceMode WRITE setCurrentAppearanceMode NOTIFY
            currentAppearanceModeChanged)
public:
    enum class ThemeColor { purple, orange, magenta, yellow, lightBlue };
    Q_ENUM(ThemeColor)
    enum class AppearanceMode { light, dark, system };
    Q_ENUM(AppearanceMode)

    static QList<ThemeColor> allThemeColors();
    static QList<AppearanceMode> allAppearanceModes();
    static QString rawName(ThemeColor color);
    static QString rawName(AppearanceMode mode);
    static std::optional<ThemeColor> themeColorFromRawName(const QString& name);
    static std::optional<AppearanceMode> appearanceModeFromRawName(const QString& name);

    // The application's one manager, made on first use.
    static ThemeManager& shared();
    // Reads the stored choices; writes nothing and announces nothing.
    explicit ThemeManager(QObject* parent = nullptr);

    QString storedThemeColor() const;
    void setStoredThemeColor(const QString& rawName);
    QString storedAppearanceMode() const;
    void setStoredAppearanceMode(const QString& rawName);

    ThemeColor currentThemeColor() const { return m_currentThemeColor; }
    void setCurrentThemeColor(ThemeColor color);
    AppearanceMode currentAppearanceMode() const { return m_currentAppearanceMode.load(); }
    void setCurrentAppearanceMode(AppearanceMode mode);

    // Called on the main thread whenever the desktop's colour scheme changes.
    void systemAppearanceDidChange();

    // Remembers the palette the desktop gives, taken before the application applies its own; the
    // system mode follows it unless the desktop states a colour scheme. Call systemAppearanceDidChange()
    // after a later change.
    static void setDesktopPalette(const QPalette& palette);
    // The colour scheme the desktop states: a preference for dark or light decides the system mode, no
    // preference leaves it to the palette. Answers whether the desktop now reads differently (dark or
    // light) than before; call systemAppearanceDidChange() when it does.
    static bool setDesktopColorScheme(DesktopColorScheme scheme);

    // Whether views draw dark now: the dark mode, or the system mode on a dark desktop. The answer
    // is cached for at most 300 s of uptime and dropped at once by every theme change.
    static bool isDarkMode();

    // The accent colour of the shared manager's current theme colour.
    static QColor themeAccent();
    static QColor accentColor(ThemeColor color);

    static const QColor& darkBackground();
    static const QColor& lightBackground();
    static const QColor& darkSecondaryBackground();
    static const QColor& lightSecondaryBackground();
    static const QColor& darkPrimaryText();
    static const QColor& lightPrimaryText();
    static const QColor& darkSecondaryText();
    static const QColor& lightSecondaryText();
    static const QColor& darkBorder();
    static const QColor& lightBorder();

    // Tests drive the cache's uptime clock (seconds); an empty function restores the real one.
    static void setUptimeClockForTesting(std::function<double()> clock);

signals:
    void currentThemeColorChanged(ThemeManager::ThemeColor color);
    void currentAppearanceModeChanged(ThemeManager::AppearanceMode mode);
    // After every change step, even one that set the same value.
    void themeChanged();

private:
    void announceChange();

    ThemeColor m_currentThemeColor = ThemeColor::purple;
    std::atomic<AppearanceMode> m_currentAppearanceMode { AppearanceMode::system };
};

using ThemeColor = ThemeManager::ThemeColor;
using AppearanceMode = ThemeManager::AppearanceMode;

} // namespace pendra
