#include "app/PendraApp.h"
#include "app/PendraAppDelegate.h"
#include "app/PreloaderView.h"
#include "platform/DesktopAppearance.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "support/FakeDesktopPortal.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "ui/common/AlertBox.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pendra;
using namespace pendra::test;

namespace {

QPalette desktopPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : Qt::white);
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : Qt::black);
    return palette;
}

QStringList appearanceLines(const ConsoleCapture& console)
{
    QStringList lines;
    for (const QString& line : console.lines()) {
        if (line.startsWith(QStringLiteral("🎨")))
            lines.append(line);
    }
    return lines;
}

// The desktop's portal, the delegate launched against it, and what the theme announced.
struct Launched {
    FakeDesktopPortal portal;
    LogCapture log;
    ConsoleCapture console;
    std::unique_ptr<PendraAppDelegate> delegate;
    QObject context;
    int themeDidChange = 0;

    // firstAnswer: what the portal answers the first read; none: no portal on the bus.
    explicit Launched(const QVariant& firstAnswer)
    {
        portal.setOwnsName(firstAnswer.isValid());
        portal.setColorScheme(firstAnswer);
        delegate = std::make_unique<PendraAppDelegate>();
        delegate->setExit([] {});
        delegate->setAppearanceBus(portal.clientConnection(QStringLiteral("app")));
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("themeDidChange"), &context, [this](const Notification&) { ++themeDidChange; });
        delegate->applicationDidFinishLaunching();
    }

    // Waits until the observer has handled what the portal sent last: a known scheme shows in the
    // observer, anything else in the log.
    bool settled(const QVariant& sent, const QString& ignoredLine)
    {
        const std::optional<DesktopColorScheme> scheme = DesktopAppearance::colorSchemeFromValue(sent);
        if (scheme)
            return QTest::qWaitFor([&] { return delegate->appearanceObserver()->colorScheme() == scheme; });
        return QTest::qWaitFor([&] { return log.contains(ignoredLine); });
    }
};

} // namespace

class TestAppearanceForwarding : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("SUPABASE_URL", "");
        qputenv("SUPABASE_ANON_KEY", "");
        PendraApp::setApplicationIdentity();
    }

    void init() { ThemeManager::setDesktopColorScheme(DesktopColorScheme::noPreference); }

    void forwardsTheDesktopsChanges_data()
    {
        QTest::addColumn<AppearanceMode>("mode");
        QTest::addColumn<bool>("paletteDark");
        QTest::addColumn<QVariant>("firstAnswer");
        QTest::addColumn<bool>("darkAfterLaunch");
        QTest::addColumn<QVariant>("change");
        QTest::addColumn<bool>("darkAfterChange");
        QTest::addColumn<int>("themeDidChange");
        QTest::addColumn<QStringList>("lines");
        const QVariant none;
        const QVariant dark(uint(1));
        const QVariant light(uint(2));
        const QVariant noPreference(uint(0));
        const QStringList notified { QStringLiteral("🎨 System appearance changed, notifying observers") };
        const auto manual = [](const QString& mode) {
            return QStringList {
                QStringLiteral("🎨 System appearance changed but app is using manual mode (%1)").arg(mode)
            };
        };
        const auto system = AppearanceMode::system;
        QTest::newRow("system: the desktop turns dark")
            << system << false << light << false << dark << true << 1 << notified;
        QTest::newRow("system: the desktop turns light")
            << system << true << dark << true << light << false << 1 << notified;
        QTest::newRow("system: the first answer overrules the palette")
            << system << false << dark << true << none << true << 1 << notified;
        QTest::newRow("system: an answer like the palette is no change")
            << system << true << dark << true << none << true << 0 << QStringList();
        QTest::newRow("system: no preference leaves it to the palette")
            << system << true << noPreference << true << light << false << 1 << notified;
        QTest::newRow("light: only logs") << AppearanceMode::light << false << light << false << dark << false << 0
                                          << manual(QStringLiteral("Light"));
        QTest::newRow("dark: only logs") << AppearanceMode::dark << true << dark << true << light << true << 0
                                         << manual(QStringLiteral("Dark"));
        QTest::newRow("system: a change of the wrong type changes nothing")
            << system << false << light << false << QVariant(QStringLiteral("1")) << false << 0 << QStringList();
        QTest::newRow("system: a first answer of the wrong type keeps the palette")
            << system << true << QVariant(int(2)) << true << none << true << 0 << QStringList();
        QTest::newRow("system: no portal keeps the palette")
            << system << true << none << true << none << true << 0 << QStringList();
    }

    void forwardsTheDesktopsChanges()
    {
        QFETCH(AppearanceMode, mode);
        QFETCH(bool, paletteDark);
        QFETCH(QVariant, firstAnswer);
        QFETCH(bool, darkAfterLaunch);
        QFETCH(QVariant, change);
        QFETCH(bool, darkAfterChange);
        QFETCH(int, themeDidChange);
        QFETCH(QStringList, lines);
        ThemeManager::setDesktopPalette(desktopPalette(paletteDark));
        ThemeManager::shared().setCurrentAppearanceMode(mode);

        Launched launched(firstAnswer);
        QVERIFY(launched.portal.isRunning());
        QVERIFY(launched.delegate->appearanceObserver());
        QVERIFY(launched.settled(firstAnswer,
            firstAnswer.isValid() ? QStringLiteral("not a known value")
                                  : QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
        QCOMPARE(ThemeManager::isDarkMode(), darkAfterLaunch);
        if (change.isValid()) {
            launched.portal.changeSetting(change);
            QVERIFY(launched.settled(change, QStringLiteral("colour-scheme change that is not a known value")));
        }
        QCOMPARE(ThemeManager::isDarkMode(), darkAfterChange);
        QCOMPARE(launched.themeDidChange, themeDidChange);
        QCOMPARE(appearanceLines(launched.console), lines);
    }

    // The desktop turning dark re-themes a screen the same way the appearance picker does.
    void screensFollowTheDesktop()
    {
        ThemeManager::setDesktopPalette(desktopPalette(false));
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::system);
        ManualClock clock;
        SharedAuthManager auth(clock);
        PreloaderView screen(auth, clock);
        QLabel* loading = nullptr;
        for (QLabel* label : screen.findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Loading..."))
                loading = label;
        }
        QVERIFY(loading);
        QVERIFY(loading->styleSheet().contains(palette::css(ThemeManager::lightSecondaryText())));

        Launched launched(QVariant(uint(2)));
        QVERIFY(launched.settled(QVariant(uint(2)), QString()));
        launched.portal.changeSetting(uint(1));
        QTRY_VERIFY(loading->styleSheet().contains(palette::css(ThemeManager::darkSecondaryText())));
        QCOMPARE(screen.grab().toImage().pixelColor(0, 0).rgb(), ThemeManager::darkBackground().rgb());
    }

    // An alert's heading stands apart from the message under it, even where no title bar repeats it.
    void alertHeadingIsBold()
    {
        PendraApp::applyAppearance();
        std::unique_ptr<QMessageBox> box(newAlertBox(
            nullptr, QMessageBox::Warning, QStringLiteral("Sync Error"), QStringLiteral("Failed to save changes.")));
        box->ensurePolished();
        auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(heading && message);
        QCOMPARE(heading->text(), QStringLiteral("Sync Error"));
        QVERIFY(heading->font().bold());
        QVERIFY(!message->font().bold());
    }

    // Quitting ends the observation; a change after that reaches nobody.
    void quittingStopsForwarding()
    {
        ThemeManager::setDesktopPalette(desktopPalette(false));
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::system);
        Launched launched(QVariant(uint(2)));
        QVERIFY(launched.settled(QVariant(uint(2)), QString()));
        launched.delegate->requestQuit();
        QVERIFY(!launched.delegate->appearanceObserver());

        // Another observer on the same connection hears the change; the delegate's would have heard it first.
        DesktopAppearance witness(launched.portal.clientConnection(QStringLiteral("app")));
        witness.start();
        QTRY_VERIFY(witness.colorScheme().has_value());
        launched.portal.changeSetting(uint(1));
        QTRY_COMPARE(witness.colorScheme(), std::optional(DesktopColorScheme::preferDark));
        QCoreApplication::processEvents();
        QVERIFY(!ThemeManager::isDarkMode());
        QCOMPARE(launched.themeDidChange, 0);
    }
};

QTEST_MAIN(TestAppearanceForwarding)
#include "tst_appearanceforwarding.moc"
