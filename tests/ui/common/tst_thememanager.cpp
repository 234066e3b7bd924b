/*
 * Checks ThemeManager together with the palette helpers and ThemeObserver: how stored names become
 * a colour and a mode, what a setter writes and announces, when dark mode is answered from a
 * cache, and whether text reads on the accents. Qt Test runs init before each test function and
 * each data row, so the settings, the application palette and the desktop's palette and scheme
 * start the same. Tests of static answers such as isDarkMode go through ThemeManager::shared(),
 * which outlives a test, so they set the mode they need before asking. Time comes from a member
 * that a test moves forward by hand, so cache expiry needs no waiting.
 */
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemeObserver.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace pendra;

namespace {
// The keys are spelled out here instead of being taken from ThemeManager, so a renamed key fails
// the tests. With a new key, choices stored under the old one would no longer be found.
const QString kColorKey = QStringLiteral("selectedThemeColor");
const QString kModeKey = QStringLiteral("selectedAppearanceMode");

// Sets the two roles in all colour groups, since setColor without a group covers active, inactive
// and disabled alike. The tests build a dark desktop from (30, 30, 30) under (230, 230, 230) and a
// light one from white under black.
QPalette paletteWith(const QColor& window, const QColor& text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}
} // namespace

// Qt Test finds the private slots through the meta-object and pairs them by name: a slot ending in
// _data fills the rows for the slot without that ending. Renaming one of a pair without the other
// leaves the test without its columns.
class TestThemeManager : public QObject {
    Q_OBJECT
    // Set before the first use of the defaults, so every run starts from empty settings.
    QTemporaryDir m_config;
    // Seconds on the test clock. One test moves it forward and nothing sets it back, so for the
    // manager time never runs backwards.
    double m_uptime = 1000;

public:
    // QTEST_MAIN builds this object before it calls any slot, so the variable is in place when the
    // first test touches the settings. The directory is removed again with the object.
    TestThemeManager() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

private slots:
    void initTestCase()
    {
        // The lambda reads the member at each call, so a later addition to m_uptime is seen at
        // once. It captures this, so it may only be called while the test object lives.
        ThemeManager::setUptimeClockForTesting([this] { return m_uptime; });
    }

    void init()
    {
        // Earlier tests and rows leave their choices behind. The last row of
        // startsFromStoredChoices stores "Magenta", for example, and
        // settingAnnouncesEveryTimeAndWritesOnlyChanges needs to start from purple.
        UserDefaults::standard().remove(kColorKey);
        UserDefaults::standard().remove(kModeKey);
        QApplication::setPalette(paletteWith(Qt::white, Qt::black));
        // The desktop's palette is handed over apart from the application's own, because System
        // mode has to follow the desktop even after the app has painted itself differently.
        ThemeManager::setDesktopPalette(paletteWith(Qt::white, Qt::black));
        ThemeManager::setDesktopColorScheme(DesktopColorScheme::noPreference);
    }

    void startsFromStoredChoices_data()
    {
        // An invalid QVariant stands for a key that is not stored at all; a valid one is stored as
        // it is.
        QTest::addColumn<QVariant>("storedColor");
        QTest::addColumn<QVariant>("storedMode");
        QTest::addColumn<ThemeColor>("color");
        QTest::addColumn<AppearanceMode>("mode");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << ThemeColor::purple << AppearanceMode::system;
        QTest::newRow("light blue, dark")
            << QVariant("Light Blue") << QVariant("Dark") << ThemeColor::lightBlue << AppearanceMode::dark;
        // The two settings are resolved apart from each other: "Teal" is no known name, so the
        // colour falls back to purple, while the stored "Light" still counts.
        QTest::newRow("unknown colour") << QVariant("Teal") << QVariant("Light") << ThemeColor::purple
                                        << AppearanceMode::light;
        // Names match only in their exact case. "dark" is not "Dark", so the mode falls back to
        // System.
        QTest::newRow("mode in other case")
            << QVariant("Magenta") << QVariant("dark") << ThemeColor::magenta << AppearanceMode::system;
    }
    void startsFromStoredChoices()
    {
        QFETCH(QVariant, storedColor);
        QFETCH(QVariant, storedMode);
        QFETCH(ThemeColor, color);
        QFETCH(AppearanceMode, mode);
        auto& defaults = UserDefaults::standard();
        // Storing an invalid value would not be the same as having no key, so the row's empty
        // cells are skipped.
        if (storedColor.isValid())
            defaults.setValue(kColorKey, storedColor);
        if (storedMode.isValid())
            defaults.setValue(kModeKey, storedMode);

        // The spy starts after the row's own values are stored, so they are not counted. Both it
        // and the observer below are in place before the manager is built, so a write or an
        // announcement made while loading would show.
        QSignalSpy writes(&defaults, &UserDefaults::changed);
        int posted = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe("themeDidChange", &context, [&](const Notification&) { ++posted; });
        ThemeManager manager;
        QCOMPARE(manager.currentThemeColor(), color);
        QCOMPARE(manager.currentAppearanceMode(), mode);
        QCOMPARE(writes.count(), 0);
        QCOMPARE(posted, 0);
        // A stored name that matches nothing stays as it was until the colour is set.
        QCOMPARE(defaults.value(kColorKey), storedColor);
    }

    // Keeps two kinds of effect apart. themeChanged and the notification follow each setter call,
    // even one that sets the present value, so views can redraw; the write and
    // currentThemeColorChanged follow only a real change. Three calls, of which the first changes
    // nothing, give three themeChanged signals but a single currentThemeColorChanged.
    void settingAnnouncesEveryTimeAndWritesOnlyChanges()
    {
        ThemeManager manager;
        auto& defaults = UserDefaults::standard();
        QSignalSpy writes(&defaults, &UserDefaults::changed);
        QSignalSpy colorChanged(&manager, &ThemeManager::currentThemeColorChanged);
        QSignalSpy themeChanged(&manager, &ThemeManager::themeChanged);
        int posted = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe("themeDidChange", &context, [&](const Notification&) { ++posted; });

        // Purple is the fallback here, as init removed the stored colour. Setting it again must
        // not write the fallback into the settings.
        manager.setCurrentThemeColor(ThemeColor::purple); // the value it already has
        QCOMPARE(writes.count(), 0);
        QCOMPARE(colorChanged.count(), 0);
        QCOMPARE(themeChanged.count(), 1);
        QCOMPARE(posted, 1);

        manager.setCurrentThemeColor(ThemeColor::lightBlue);
        QCOMPARE(defaults.value(kColorKey).toString(), QStringLiteral("Light Blue"));
        QCOMPARE(writes.count(), 1);
        QCOMPARE(colorChanged.count(), 1);
        QCOMPARE(posted, 2);

        manager.setCurrentAppearanceMode(AppearanceMode::dark);
        QCOMPARE(defaults.value(kModeKey).toString(), QStringLiteral("Dark"));
        QCOMPARE(themeChanged.count(), 3);
        // Fresh managers are built for these checks, so the answers come from the stored names and
        // not from the state of the first manager.
        QCOMPARE(ThemeManager().currentThemeColor(), ThemeColor::lightBlue);
        QCOMPARE(ThemeManager().currentAppearanceMode(), AppearanceMode::dark);
    }

    void rawNames()
    {
        QStringList names;
        // Each name is turned back into its colour, so two colours can't share one. The list
        // compared afterwards fixes the order as well as the spelling, and the spelling is what
        // lies in users' settings.
        for (ThemeColor color : ThemeManager::allThemeColors()) {
            names << ThemeManager::rawName(color);
            QCOMPARE(ThemeManager::themeColorFromRawName(ThemeManager::rawName(color)), color);
        }
        QCOMPARE(names, QStringList({ "Purple", "Orange", "Magenta", "Yellow", "Light Blue" }));
        // A name in another case gives no value at all; the fallback to purple belongs to loading,
        // not to this lookup.
        QCOMPARE(ThemeManager::themeColorFromRawName("purple"), std::nullopt);
        QCOMPARE(ThemeManager::appearanceModeFromRawName("System"), AppearanceMode::system);
    }

    void darkModeFollowsTheModeAndTheSystem()
    {
        auto& manager = ThemeManager::shared();
        // isDarkMode is static and takes no manager, so the mode is set on the shared one. The
        // manual modes come first, to show that they decide without regard to the desktop.
        manager.setCurrentAppearanceMode(AppearanceMode::dark);
        QVERIFY(ThemeManager::isDarkMode()); // dark although the desktop is light
        manager.setCurrentAppearanceMode(AppearanceMode::light);
        QVERIFY(!ThemeManager::isDarkMode());

        manager.setCurrentAppearanceMode(AppearanceMode::system);
        QVERIFY(!ThemeManager::isDarkMode());
        ThemeManager::setDesktopPalette(paletteWith(QColor(30, 30, 30), QColor(230, 230, 230)));
        QVERIFY(!ThemeManager::isDarkMode()); // cached until told
        manager.systemAppearanceDidChange();
        QVERIFY(ThemeManager::isDarkMode());

        // A change that is never forwarded shows once the cached answer is 300 s old.
        ThemeManager::setDesktopPalette(paletteWith(Qt::white, Qt::black));
        // The answer was cached at uptime 1000. At 1299 it is 299 s old and still dark; at 1301 it
        // is 301 s old and the light palette is read. The question at 1299 must not renew the age,
        // or the one at 1301 would still get the old answer.
        m_uptime += 299;
        QVERIFY(ThemeManager::isDarkMode());
        m_uptime += 2;
        QVERIFY(!ThemeManager::isDarkMode());
    }

    // A scheme the desktop states decides over its palette; without a preference the palette decides.
    void desktopColorSchemeDecidesOverThePalette_data()
    {
        QTest::addColumn<bool>("paletteDark");
        QTest::addColumn<DesktopColorScheme>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light palette, prefers dark") << false << DesktopColorScheme::preferDark << true;
        QTest::newRow("dark palette, prefers light") << true << DesktopColorScheme::preferLight << false;
        QTest::newRow("dark palette, prefers dark") << true << DesktopColorScheme::preferDark << true;
        QTest::newRow("dark palette, no preference") << true << DesktopColorScheme::noPreference << true;
        QTest::newRow("light palette, no preference") << false << DesktopColorScheme::noPreference << false;
    }

    void desktopColorSchemeDecidesOverThePalette()
    {
        QFETCH(bool, paletteDark);
        QFETCH(DesktopColorScheme, scheme);
        QFETCH(bool, dark);
        ThemeManager::setDesktopPalette(
            paletteDark ? paletteWith(QColor(30, 30, 30), QColor(230, 230, 230)) : paletteWith(Qt::white, Qt::black));
        auto& manager = ThemeManager::shared();
        // The mode is set after the palette because a new palette alone leaves a cached answer
        // standing, as darkModeFollowsTheModeAndTheSystem shows. Without this the row could start
        // from the answer of the row before it.
        manager.setCurrentAppearanceMode(AppearanceMode::system);
        // No preference is set yet, so the palette alone decides. A light palette that then gets
        // preferDark goes from light to dark and the setter returns true; a dark palette with
        // preferDark stays dark and it returns false.
        QCOMPARE(ThemeManager::isDarkMode(), paletteDark);
        // Whether the desktop now reads differently is what the caller forwards as a change.
        QCOMPARE(ThemeManager::setDesktopColorScheme(scheme), dark != paletteDark);
        manager.systemAppearanceDidChange();
        QCOMPARE(ThemeManager::isDarkMode(), dark);
        // Stating the same scheme a second time changes nothing, so the answer is false in each
        // row, whatever the first call returned.
        QCOMPARE(ThemeManager::setDesktopColorScheme(scheme), false);
    }

    // The app paints itself with its own palette; going back to System must still find the desktop's
    // scheme, not the colours the manual mode left behind, on the focused window or the application.
    void systemModeFollowsTheDesktopNotTheAppsOwnColours_data()
    {
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<AppearanceMode>("manualMode");
        QTest::newRow("light desktop, back from dark") << false << AppearanceMode::dark;
        QTest::newRow("dark desktop, back from light") << true << AppearanceMode::light;
    }

    void systemModeFollowsTheDesktopNotTheAppsOwnColours()
    {
        QFETCH(bool, desktopDark);
        QFETCH(AppearanceMode, manualMode);
        const QPalette darkColours = paletteWith(QColor(30, 30, 30), QColor(230, 230, 230));
        const QPalette lightColours = paletteWith(Qt::white, Qt::black);
        ThemeManager::setDesktopPalette(desktopDark ? darkColours : lightColours);
        auto& manager = ThemeManager::shared();
        manager.setCurrentAppearanceMode(manualMode);
        // In both rows these colours are the opposite of the desktop's: dark on a light desktop,
        // light on a dark one. An answer read from the application or the focused window would
        // therefore come out wrong and fail the last check.
        const QPalette own = manualMode == AppearanceMode::dark ? darkColours : lightColours;
        QApplication::setPalette(own);
        QWidget window;
        window.setPalette(own);
        window.show();
        QApplication::setActiveWindow(&window);
        // A window becomes active only when the event loop has handled it, so this is waited for.
        // Without an active window the case of a focused window in the app's own colours would not
        // be tested.
        QTRY_VERIFY(QApplication::activeWindow() == &window);

        manager.setCurrentAppearanceMode(AppearanceMode::system);
        QCOMPARE(ThemeManager::isDarkMode(), desktopDark);
    }

    void systemChangeInManualModeOnlyLogs()
    {
        auto& manager = ThemeManager::shared();
        manager.setCurrentAppearanceMode(AppearanceMode::light);
        QVERIFY(!ThemeManager::isDarkMode());
        QSignalSpy themeChanged(&manager, &ThemeManager::themeChanged);
        test::ConsoleCapture console;
        manager.systemAppearanceDidChange();
        // The whole list is compared, so the forwarded change has to log exactly this one line.
        QCOMPARE(console.lines(),
            QStringList { QStringLiteral("🎨 System appearance changed but app is using manual mode (Light)") });
        QCOMPARE(themeChanged.count(), 0);

        manager.setCurrentAppearanceMode(AppearanceMode::system);
        manager.systemAppearanceDidChange();
        QVERIFY(console.contains(QStringLiteral("🎨 System appearance changed, notifying observers")));
        // One signal comes from setting the mode to System, the other from the forwarded change.
        // The change in Light mode added none.
        QCOMPARE(themeChanged.count(), 2);
    }

    // A widget gets its token from an observed ancestor, so the child shares the observer's
    // although only its parent is observed. A widget without one gets a fallback that no theme
    // change touches.
    void observedViewsGetANewRefreshToken()
    {
        QWidget view;
        auto* child = new QWidget(&view);
        QWidget unobserved;
        const QUuid fallback = ThemeObserver::themeRefresh(&unobserved);
        ThemeObserver* observer = observeThemeChanges(&view);
        const QUuid first = ThemeObserver::themeRefresh(child);
        QCOMPARE(first, observer->refreshToken());
        QVERIFY(first != fallback);

        QSignalSpy refreshed(observer, &ThemeObserver::refreshTokenChanged);
        // Posted by name without a ThemeManager, so the observer is shown to depend on the
        // notification alone.
        NotificationCenter::defaultCenter().post(QStringLiteral("themeDidChange"));
        QCOMPARE(refreshed.count(), 1);
        QVERIFY(ThemeObserver::themeRefresh(child) != first);
        QCOMPARE(ThemeObserver::themeRefresh(&unobserved), fallback);
    }

    void textOnTheAccentReads_data()
    {
        QTest::addColumn<ThemeColor>("color");
        QTest::addColumn<AppearanceMode>("mode");
        QTest::addColumn<bool>("white");
        // Five colours in two modes give ten rows. Purple is the one accent expected to carry
        // white text, in light as well as in dark.
        for (const ThemeColor color : ThemeManager::allThemeColors()) {
            for (const AppearanceMode mode : { AppearanceMode::light, AppearanceMode::dark })
                QTest::addRow(
                    "%s, %s", qPrintable(ThemeManager::rawName(color)), qPrintable(ThemeManager::rawName(mode)))
                    << color << mode << (color == ThemeColor::purple);
        }
    }
    // Every accent, light and dark, carries text that reads as body text does (4.5:1): on the accent itself
    // (buttons, badges), faded on it (subtitles), on its selection wash, the palette's texts on a row tinted
    // with it, and the accent as text on the page and on its own tint. White stays on the dark accent; the
    // light ones take a dark text.
    void textOnTheAccentReads()
    {
        QFETCH(ThemeColor, color);
        QFETCH(AppearanceMode, mode);
        QFETCH(bool, white);
        auto& manager = ThemeManager::shared();
        // A failed check leaves the function early, and the guard still puts the mode back for the
        // tests that share this manager. It reads the mode when it is created, so it must stand
        // above the setters.
        const auto restore = qScopeGuard(
            [&manager, before = manager.currentAppearanceMode()] { manager.setCurrentAppearanceMode(before); });
        manager.setCurrentThemeColor(color);
        manager.setCurrentAppearanceMode(mode);
        const QColor accent = ThemeManager::themeAccent();
        const QColor page = palette::secondaryBackground();
        // The translucent accent is laid over the page first, because contrast is measured between
        // the colours that end up on the screen.
        const QColor wash = palette::over(palette::withOpacity(accent, 0.3), page);
        const QColor tint = palette::over(palette::withOpacity(accent, 0.14), page);
        const QColor faded = palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.8), page);
        // Text may be translucent too, so it is laid over its fill before the ratio is taken.
        // Measured without its alpha, faded text would seem stronger than it looks.
        const auto contrastOn
            = [](const QColor& text, const QColor& fill) { return palette::contrast(palette::over(text, fill), fill); };
        QCOMPARE(palette::textOnAccent() == QColor(Qt::white), white);
        const struct {
            const char* what;
            QColor text;
            QColor fill;
        } texts[] = {
            { "text on the accent", palette::textOnAccent(), accent },
            { "subtitle on the accent", palette::fadedTextOn(accent, 0.75), accent },
            { "selected text on the wash", palette::textOn(wash), wash },
            { "primary text on the wash", palette::readableOn(palette::primaryText(), wash), wash },
            { "secondary text on the wash", palette::readableOn(palette::secondaryText(), wash), wash },
            { "faded secondary text on the page", faded, page },
            { "accent text on the page", palette::accentOn(page), page },
            { "accent text on its tint", palette::accentOn(tint), tint },
        };
        // The binding takes the members in the order the struct declares them. Swapping text and
        // fill there would swap them here without an error, as both are QColor.
        for (const auto& [what, text, fill] : texts) {
            const double ratio = contrastOn(text, fill);
            QVERIFY2(ratio >= 4.5,
                qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                               .arg(QLatin1String(what), text.name(QColor::HexArgb), fill.name())
                               .arg(ratio, 0, 'f', 2)));
        }
        // The accent stays itself wherever it reads (purple in light).
        if (palette::contrast(accent, page) >= 4.5)
            QCOMPARE(palette::accentOn(page), accent);
        // Secondary still reads fainter than primary.
        QVERIFY(contrastOn(faded, page) < contrastOn(palette::primaryText(), page));
    }

    void accentAndPalette()
    {
        auto& manager = ThemeManager::shared();
        manager.setCurrentThemeColor(ThemeColor::magenta);
        QCOMPARE(ThemeManager::themeAccent(), QColor::fromRgbF(1.0f, 0.0f, 0.5f));
        manager.setCurrentThemeColor(ThemeColor::purple);
        QCOMPARE(ThemeManager::themeAccent(), QColor::fromRgbF(0.576f, 0.2f, 0.918f));
        // Asks for a colour that is not the current one, which is purple at this point, so the
        // answer must come from the argument.
        QCOMPARE(ThemeManager::accentColor(ThemeColor::lightBlue), QColor::fromRgbF(0.3f, 0.7f, 1.0f));
        QCOMPARE(ThemeManager::darkBackground(), QColor::fromRgbF(0.12f, 0.12f, 0.12f));
        QCOMPARE(ThemeManager::lightPrimaryText(), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        QCOMPARE(ThemeManager::darkBorder(), QColor::fromRgbF(0.4f, 0.4f, 0.45f));
        // Compares addresses, not colours: each call has to return a reference to the same stored
        // object.
        QCOMPARE(&ThemeManager::lightBorder(), &ThemeManager::lightBorder());
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestThemeManager)
#include "tst_thememanager.moc"
