/*
 * Keeps the chosen accent colour and appearance mode, stores them as names in the user defaults,
 * and works out whether views draw dark. A setter updates the member, emits its own signal, writes
 * the store and then calls announceChange(), which outdates the cached dark-mode answer before it
 * tells listeners. isDarkMode() answers from that cache or recomputes, asking systemLooksDark()
 * only in system mode. The cache is process-wide state behind one mutex, which is not recursive,
 * so helpers that take it must be called without it held.
 */
#include "ui/common/ThemeManager.h"

#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPalette>

namespace pendra {

namespace {

    const QString kThemeColorKey = QStringLiteral("selectedThemeColor");
    const QString kAppearanceModeKey = QStringLiteral("selectedAppearanceMode");
    const QString kDefaultThemeColor = QStringLiteral("Purple");
    const QString kDefaultAppearanceMode = QStringLiteral("System");

    // The dark-mode cache, shared by the whole process.
    struct DarkModeCache {
        QMutex lock;
        // Raised by every announced change. A cached answer counts only while computedAt still
        // equals it.
        quint64 generation = 0;
        std::optional<AppearanceMode> mode;
        quint64 computedAt = 0;
        std::optional<bool> answer;
        double expiry = 0;
        std::function<double()> clock;
        // Empty until setDesktopPalette() is first called.
        std::optional<QPalette> desktopPalette;
        DesktopColorScheme desktopColorScheme = DesktopColorScheme::noPreference;
    };

    DarkModeCache& cache()
    {
        static DarkModeCache c;
        return c;
    }

    double uptime()
    {
        {
            QMutexLocker locker(&cache().lock);
            // The replacement clock runs with the lock held, so it must not call anything here
            // that takes the lock, such as isDarkMode(); that would deadlock.
            if (cache().clock)
                return cache().clock();
        }
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return double(timer.nsecsElapsed()) / 1e9;
    }

    void bumpGeneration()
    {
        QMutexLocker locker(&cache().lock);
        ++cache().generation;
    }

    // The desktop's own preference: the colour scheme it states, else its palette. The application's
    // palette and its windows' palettes are the app's own colours once an appearance is applied, so
    // they cannot tell what the desktop wants; the palette the desktop gave before that is remembered
    // instead. Without one (no palette applied yet) the application's palette is still the desktop's.
    bool systemLooksDark()
    {
        QPalette palette;
        {
            QMutexLocker locker(&cache().lock);
            if (cache().desktopColorScheme != DesktopColorScheme::noPreference)
                return cache().desktopColorScheme == DesktopColorScheme::preferDark;
            if (cache().desktopPalette)
                palette = *cache().desktopPalette;
            else
                palette = QGuiApplication::palette();
        }
        // Dark means the background is darker than the text on it: window lightness 30 with text
        // 220 is dark, 240 with 20 is light. Equal values count as light.
        return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    }

    QColor srgb(double r, double g, double b)
    {
        return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
    }

} // namespace

QList<ThemeColor> ThemeManager::allThemeColors()
{
    return { ThemeColor::purple, ThemeColor::orange, ThemeColor::magenta, ThemeColor::yellow, ThemeColor::lightBlue };
}

QList<AppearanceMode> ThemeManager::allAppearanceModes()
{
    return { AppearanceMode::light, AppearanceMode::dark, AppearanceMode::system };
}

QString ThemeManager::rawName(ThemeColor color)
{
    switch (color) {
    case ThemeColor::purple:
        return QStringLiteral("Purple");
    case ThemeColor::orange:
        return QStringLiteral("Orange");
    case ThemeColor::magenta:
        return QStringLiteral("Magenta");
    case ThemeColor::yellow:
        return QStringLiteral("Yellow");
    case ThemeColor::lightBlue:
        return QStringLiteral("Light Blue");
    }
    // Reached only by a value outside the enum; the name is then empty.
    return {};
}

QString ThemeManager::rawName(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("Light");
    case AppearanceMode::dark:
        return QStringLiteral("Dark");
    case AppearanceMode::system:
        return QStringLiteral("System");
    }
    return {};
}

// The match is exact, including case and spaces: "Light Blue" is found, "light blue" gives
// nothing.
std::optional<ThemeColor> ThemeManager::themeColorFromRawName(const QString& name)
{
    for (ThemeColor color : allThemeColors()) {
        if (rawName(color) == name)
            return color;
    }
    return std::nullopt;
}

std::optional<AppearanceMode> ThemeManager::appearanceModeFromRawName(const QString& name)
{
    for (AppearanceMode mode : allAppearanceModes()) {
        if (rawName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

// Created once, even when several threads ask at the same time, and never deleted, so the
// reference stays valid until the process ends.
ThemeManager& ThemeManager::shared()
{
    static auto* manager = new ThemeManager;
    return *manager;
}

ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent)
{
    auto& defaults = UserDefaults::standard();
    const QString color = defaults.contains(kThemeColorKey) ? defaults.string(kThemeColorKey) : kDefaultThemeColor;
    // A stored name that matches no colour falls back to purple; the store itself keeps the
    // unknown name until a setter replaces it.
    m_currentThemeColor = themeColorFromRawName(color).value_or(ThemeColor::purple);
    const QString mode
        = defaults.contains(kAppearanceModeKey) ? defaults.string(kAppearanceModeKey) : kDefaultAppearanceMode;
    // Any text other than "Light" or "Dark" reads as the system mode.
    m_currentAppearanceMode = mode == QStringLiteral("Light") ? AppearanceMode::light
        : mode == QStringLiteral("Dark")                      ? AppearanceMode::dark
                                                              : AppearanceMode::system;
}

QString ThemeManager::storedThemeColor() const
{
    return UserDefaults::standard().value(kThemeColorKey, kDefaultThemeColor).toString();
}

void ThemeManager::setStoredThemeColor(const QString& rawName)
{
    UserDefaults::standard().setValue(kThemeColorKey, rawName);
}

QString ThemeManager::storedAppearanceMode() const
{
    return UserDefaults::standard().value(kAppearanceModeKey, kDefaultAppearanceMode).toString();
}

void ThemeManager::setStoredAppearanceMode(const QString& rawName)
{
    UserDefaults::standard().setValue(kAppearanceModeKey, rawName);
}

void ThemeManager::setCurrentThemeColor(ThemeColor color)
{
    const bool differs = color != m_currentThemeColor;
    // Assigned before the signal, so a slot that reads currentThemeColor() already sees the new
    // colour.
    m_currentThemeColor = color;
    if (differs)
        emit currentThemeColorChanged(color);
    // Compared with the store rather than with the old member, because the two can differ. If the
    // store holds an unknown name, the member is purple; setting purple then emits no property
    // signal but still writes "Purple".
    if (storedThemeColor() != rawName(color))
        setStoredThemeColor(rawName(color));
    announceChange();
}

void ThemeManager::setCurrentAppearanceMode(AppearanceMode mode)
{
    const bool differs = mode != m_currentAppearanceMode.load();
    // From here other threads can read the new mode, although the generation is raised only in
    // announceChange(). The mode check in isDarkMode() covers that gap.
    m_currentAppearanceMode = mode;
    if (differs)
        emit currentAppearanceModeChanged(mode);
    if (storedAppearanceMode() != rawName(mode))
        setStoredAppearanceMode(rawName(mode));
    announceChange();
}

void ThemeManager::systemAppearanceDidChange()
{
    // With a manual mode the desktop has no say in the answer, so the cache stays valid and nobody
    // is notified.
    if (currentAppearanceMode() != AppearanceMode::system) {
        console(QStringLiteral("🎨 System appearance changed but app is using manual mode (%1)")
                    .arg(rawName(currentAppearanceMode())));
        return;
    }
    console(QStringLiteral("🎨 System appearance changed, notifying observers"));
    announceChange();
}

void ThemeManager::announceChange()
{
    // Must come first: listeners usually redraw and ask isDarkMode(), and would otherwise get the
    // answer from before the change. The signal goes out before the notification.
    bumpGeneration();
    emit themeChanged();
    NotificationCenter::defaultCenter().post(QStringLiteral("themeDidChange"));
}

bool ThemeManager::isDarkMode()
{
    const AppearanceMode mode = shared().currentAppearanceMode();
    // Read before taking the lock, because uptime() takes the same lock.
    const double now = uptime();
    quint64 generation = 0;
    {
        QMutexLocker locker(&cache().lock);
        // Noted before the answer is computed. If a change raises it from 4 to 5 meanwhile, the
        // result is stored under 4 and the next call recomputes instead of trusting it.
        generation = cache().generation;
        if (cache().answer && cache().mode == mode && cache().computedAt == generation && cache().expiry > now)
            return *cache().answer;
    }
    // Worked out with the lock released, since systemLooksDark() locks it too. Two threads may
    // both compute; the later one simply overwrites the entry.
    bool answer = false;
    switch (mode) {
    case AppearanceMode::light:
        answer = false;
        break;
    case AppearanceMode::dark:
        answer = true;
        break;
    case AppearanceMode::system:
        answer = systemLooksDark();
        break;
    }
    QMutexLocker locker(&cache().lock);
    cache().mode = mode;
    cache().computedAt = generation;
    cache().answer = answer;
    // An answer computed at 100 s of uptime serves until just before 400 s, which bounds how long
    // an unannounced desktop change can go unnoticed.
    cache().expiry = now + 300;
    return answer;
}

// Leaves the generation alone, so a cached system-mode answer survives until a change is announced
// or it expires.
void ThemeManager::setDesktopPalette(const QPalette& palette)
{
    QMutexLocker locker(&cache().lock);
    cache().desktopPalette = palette;
}

bool ThemeManager::setDesktopColorScheme(DesktopColorScheme scheme)
{
    // Compares the outcome, not the scheme: going from no preference to preferDark over a dark
    // palette returns false, since the desktop read as dark already. The current appearance mode
    // plays no part.
    const bool before = systemLooksDark();
    {
        QMutexLocker locker(&cache().lock);
        cache().desktopColorScheme = scheme;
    }
    return systemLooksDark() != before;
}

void ThemeManager::setUptimeClockForTesting(std::function<double()> clock)
{
    QMutexLocker locker(&cache().lock);
    cache().clock = std::move(clock);
}

QColor ThemeManager::themeAccent()
{
    return accentColor(shared().currentThemeColor());
}

QColor ThemeManager::accentColor(ThemeColor color)
{
    switch (color) {
    case ThemeColor::purple:
        // On the 0 to 255 scale this is about 147, 51, 234.
        return srgb(0.576, 0.2, 0.918);
    case ThemeColor::orange:
        return QColor(255, 165, 0);
    case ThemeColor::magenta:
        return srgb(1.0, 0.0, 0.5);
    case ThemeColor::yellow:
        return QColor(Qt::yellow);
    case ThemeColor::lightBlue:
        return srgb(0.3, 0.7, 1.0);
    }
    return {};
}

// Each use defines one getter whose colour is built on its first call, safely from any thread, and
// then never changes, so callers may keep the reference.
#define PENDRA_PALETTE_COLOUR(name, r, g, b)                                                                           \
    const QColor& ThemeManager::name()                                                                                 \
    {                                                                                                                  \
        static const QColor colour = srgb(r, g, b);                                                                    \
        return colour;                                                                                                 \
    }

PENDRA_PALETTE_COLOUR(darkBackground, 0.12, 0.12, 0.12)
PENDRA_PALETTE_COLOUR(lightBackground, 0.98, 0.98, 0.98)
PENDRA_PALETTE_COLOUR(darkSecondaryBackground, 0.15, 0.15, 0.15)
PENDRA_PALETTE_COLOUR(lightSecondaryBackground, 0.96, 0.96, 0.96)
PENDRA_PALETTE_COLOUR(darkPrimaryText, 0.85, 0.85, 0.85)
PENDRA_PALETTE_COLOUR(lightPrimaryText, 0.1, 0.1, 0.1)
PENDRA_PALETTE_COLOUR(darkSecondaryText, 0.6, 0.6, 0.6)
PENDRA_PALETTE_COLOUR(lightSecondaryText, 0.4, 0.4, 0.4)
PENDRA_PALETTE_COLOUR(darkBorder, 0.4, 0.4, 0.45)
PENDRA_PALETTE_COLOUR(lightBorder, 0.88, 0.88, 0.88)

#undef PENDRA_PALETTE_COLOUR

} // namespace pendra
