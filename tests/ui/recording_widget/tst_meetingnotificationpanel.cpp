#include "support/ManualClock.h"
#include "ui/common/ThemeManager.h"
#include "ui/recording_widget/MeetingNotificationPanel.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/VisualEffectView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QImage>

using namespace pendra;
using namespace pendra::test;

class TestMeetingNotificationPanel : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

public:
    TestMeetingNotificationPanel() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

private slots:
    void appIconName_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("Google Meet") << "Google Meet"
                                     << "video.badge.checkmark";
        QTest::newRow("Microsoft Teams") << "Microsoft Teams"
                                         << "person.2.fill";
        QTest::newRow("Zoom") << "Zoom"
                              << "video.fill";
        QTest::newRow("zoom before meet") << "Zoom Meet"
                                          << "video.fill";
        QTest::newRow("case ignored") << "SLACK huddle"
                                      << "bubble.left.and.bubble.right.fill";
        QTest::newRow("Discord") << "Discord"
                                 << "headphones";
        QTest::newRow("FaceTime") << "FaceTime"
                                  << "video.bubble.left.fill";
        QTest::newRow("no key") << "Webex"
                                << "video.fill";
    }

    void appIconName()
    {
        QFETCH(QString, app);
        QFETCH(QString, symbol);
        QCOMPARE(MeetingNotificationView::appIconName(app), symbol);
    }

    void cardTextsAndButtons()
    {
        int newNotes = 0;
        int dismissals = 0;
        MeetingNotificationView card(
            QStringLiteral("Zoom"), 10, [&] { ++newNotes; }, [&] { ++dismissals; });
        QCOMPARE(card.findChild<QLabel*>(QStringLiteral("meetingNotificationTitle"))->text(),
            QStringLiteral("Meeting Detected"));
        QCOMPARE(card.findChild<QLabel*>(QStringLiteral("meetingNotificationSubtitle"))->text(),
            QStringLiteral("Zoom meeting in progress"));
        QTest::mouseClick(
            card.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationNewNoteButton")), Qt::LeftButton);
        QTest::mouseClick(
            card.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationDismissButton")), Qt::LeftButton);
        QTest::mouseClick(
            card.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationCloseButton")), Qt::LeftButton);
        QCOMPARE(newNotes, 1);
        QCOMPARE(dismissals, 2);
        QCOMPARE(card.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationCloseButton"))->toolTip(),
            QStringLiteral("Dismiss"));
    }

    // A switch of appearance or accent while the card is shown recolours its texts and its symbol, which
    // would otherwise keep the old look (dark text on the dark card).
    void themeSwitchRecoloursTheCard()
    {
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
        MeetingNotificationView card(
            QStringLiteral("Zoom"), 10, [] {}, [] {});
        auto* title = card.findChild<QLabel*>(QStringLiteral("meetingNotificationTitle"));
        auto* subtitle = card.findChild<QLabel*>(QStringLiteral("meetingNotificationSubtitle"));
        auto* icon = card.findChild<QLabel*>(QStringLiteral("meetingNotificationIcon"));
        QCOMPARE(title->palette().color(QPalette::WindowText), ThemeManager::lightPrimaryText());
        const qint64 lightIcon = icon->pixmap().cacheKey();

        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::dark);
        QCOMPARE(title->palette().color(QPalette::WindowText), ThemeManager::darkPrimaryText());
        QCOMPARE(subtitle->palette().color(QPalette::WindowText), ThemeManager::darkSecondaryText());

        const ThemeManager::ThemeColor before = ThemeManager::shared().currentThemeColor();
        ThemeManager::shared().setCurrentThemeColor(before == ThemeManager::ThemeColor::orange
                ? ThemeManager::ThemeColor::lightBlue
                : ThemeManager::ThemeColor::orange);
        QVERIFY(icon->pixmap().cacheKey() != lightIcon);
        const QImage symbol = icon->pixmap().toImage();
        bool accentShown = false;
        for (int y = 0; y < symbol.height() && !accentShown; ++y) {
            for (int x = 0; x < symbol.width() && !accentShown; ++x) {
                const QColor pixel = symbol.pixelColor(x, y);
                accentShown = pixel.alpha() == 255 && pixel.rgb() == ThemeManager::themeAccent().rgb();
            }
        }
        QVERIFY(accentShown);
        ThemeManager::shared().setCurrentThemeColor(before);
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
    }

    // The countdown empties in 0.1 s steps and dismisses once; "New Note" does not stop it.
    void countdown_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("ticksToDismiss");
        QTest::newRow("one second") << 1.0 << 10;
        QTest::newRow("zero") << 0.0 << 1;
    }

    void countdown()
    {
        QFETCH(double, duration);
        QFETCH(int, ticksToDismiss);
        ManualClock clock;
        int dismissals = 0;
        int newNotes = 0;
        MeetingNotificationView card(
            QStringLiteral("Teams"), duration, [&] { ++newNotes; }, [&] { ++dismissals; }, nullptr, &clock);
        card.appear();
        QCOMPARE(card.timerProgress(), 1.0);
        QTest::mouseClick(
            card.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationNewNoteButton")), Qt::LeftButton);
        for (int tick = 1; tick < ticksToDismiss; ++tick)
            clock.advance(0.1);
        QCOMPARE(dismissals, 0);
        if (ticksToDismiss > 1)
            QVERIFY(card.timerProgress() > 0 && card.timerProgress() < 0.2);
        clock.advance(0.1);
        QCOMPARE(dismissals, 1);
        QCOMPARE(card.timerProgress(), 0.0);
        clock.advance(5);
        QCOMPARE(dismissals, 1);
        QCOMPARE(newNotes, 1);
    }

    void leavingTheScreenStopsWithoutDismissing()
    {
        ManualClock clock;
        int dismissals = 0;
        MeetingNotificationView card(
            QStringLiteral("Zoom"), 1, {}, [&] { ++dismissals; }, nullptr, &clock);
        card.appear();
        clock.advance(0.5);
        card.disappear();
        clock.advance(5);
        QCOMPARE(dismissals, 0);
        QVERIFY(!card.isCountingDown());
    }

    // The card shows its texts whole for every meeting app, each on one line in the usual font, and in a
    // wide desktop font too, where the subtitle may take a second line.
    void cardTextsShowWhole_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<qreal>("letterSpacing");
        for (const QString& app :
            { QStringLiteral("Zoom"), QStringLiteral("Google Meet"), QStringLiteral("Microsoft Teams") }) {
            QTest::addRow("%s", qPrintable(app)) << app << 0.0;
            QTest::addRow("%s, wide font", qPrintable(app)) << app << 2.0;
        }
    }
    void cardTextsShowWhole()
    {
        QFETCH(QString, app);
        QFETCH(qreal, letterSpacing);
        const QFont before = QApplication::font();
        const auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });
        QFont wide = before;
        wide.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        QApplication::setFont(wide);
        ManualClock clock;
        MeetingNotificationPanel panel(
            app, 30, [] {}, nullptr, &clock);
        panel.present();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QStringList cut;
        for (const char* name : { "meetingNotificationTitle", "meetingNotificationSubtitle" }) {
            auto* label = panel.findChild<QLabel*>(QLatin1String(name));
            QVERIFY(label);
            const QRect room = label->contentsRect();
            const bool oneLine = room.width() >= label->fontMetrics().horizontalAdvance(label->text());
            if (letterSpacing == 0
                    ? !oneLine
                    : !oneLine && (!label->wordWrap() || label->heightForWidth(room.width()) > room.height()))
                cut << label->text();
            if (!panel.rect().contains(QRect(label->mapTo(&panel, QPoint()), label->size())))
                cut << label->text() + QStringLiteral(" (past the card's edge)");
        }
        for (const char* name : { "meetingNotificationNewNoteButton", "meetingNotificationDismissButton" }) {
            auto* button = panel.findChild<QWidget*>(QLatin1String(name));
            QVERIFY(button);
            if (!panel.rect().contains(QRect(button->mapTo(&panel, QPoint()), button->size())))
                cut << QLatin1String(name) + QStringLiteral(" past the card's edge");
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }

    // A dismissal slides the panel out past the right edge of the screen, then closes it.
    void panelSlidesOutOnDismiss()
    {
        ManualClock clock;
        int newNotes = 0;
        MeetingNotificationPanel panel(
            QStringLiteral("Google Meet"), 30, [&] { ++newNotes; }, nullptr, &clock);
        panel.present();
        QVERIFY(panel.isVisible());
        const QRect area = panel.screen()->availableGeometry();
        QVERIFY(area.contains(panel.geometry()));
        QTest::mouseClick(
            panel.findChild<QAbstractButton*>(QStringLiteral("meetingNotificationDismissButton")), Qt::LeftButton);
        QVERIFY(panel.isSlidingOut());
        QTRY_VERIFY(!panel.isVisible());
        QCOMPARE(panel.x(), area.x() + area.width() + 10);
        QVERIFY(!panel.hostingView()->isCountingDown());
    }

    // The card's material backing is see-through only where a compositor draws what lies behind the
    // window; elsewhere (an X server without one, as under Xvfb) the window is cut to the card's rounded
    // shape and filled opaque, so no black corner or darkened fill shows. This runs on the offscreen
    // platform and again on the test session's X display.
    void backgroundFollowsTheCompositor_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void backgroundFollowsTheCompositor()
    {
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        ManualClock clock;
        MeetingNotificationPanel panel(
            QStringLiteral("Zoom"), 30, [] {}, nullptr, &clock);
        panel.present();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* backing = panel.findChild<VisualEffectView*>();
        QVERIFY(backing);
        QCOMPARE(backing->geometry(), panel.rect());

        const bool compositor = RecordingWidgetPanel::compositorRuns();
        QCOMPARE(panel.testAttribute(Qt::WA_TranslucentBackground), compositor);
        QCOMPARE(panel.mask().isEmpty(), compositor);
        QColor material = dark ? ThemeManager::darkSecondaryBackground() : ThemeManager::lightSecondaryBackground();
        const QColor fill = backing->fillColor();
        QCOMPARE(fill.rgb(), material.rgb());
        QCOMPARE(fill.alpha() < 255, compositor);

        const QImage shown = panel.grab().toImage();
        // In the card's left margin, where only the backing shows.
        const QColor middle = shown.pixelColor(qRound(8 * shown.devicePixelRatio()), shown.height() / 2);
        QCOMPARE(middle.alpha() < 255, compositor);
        if (!compositor) {
            QCOMPARE(middle.rgb(), material.rgb());
            // The corner lies outside the window's shape.
            QVERIFY(!panel.mask().contains(QPoint(0, 0)));
            QVERIFY(panel.mask().contains(QPoint(panel.width() / 2, panel.height() / 2)));
        }
        panel.hide();
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
    }
};

QTEST_MAIN(TestMeetingNotificationPanel)
#include "tst_meetingnotificationpanel.moc"
