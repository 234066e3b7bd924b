#include "ui/new_note/AudioInitializingView.h"
#include "ui/new_note/PermissionGateView.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;

class TestPermissionGate : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

    void eachModeShowsItsTextsAndRunsItsActions_data()
    {
        QTest::addColumn<PermissionGateView::Mode>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("badgeSymbol");
        QTest::newRow("request") << PermissionGateView::Mode::request << QStringLiteral("Allow System Audio Recording")
                                 << QStringLiteral("Check Again") << QStringLiteral("Setup Needed")
                                 << QStringLiteral("key");
        QTest::newRow("denied") << PermissionGateView::Mode::denied << QStringLiteral("System Audio Access Is Off")
                                << QStringLiteral("I've Enabled Access") << QStringLiteral("Access Blocked")
                                << QStringLiteral("warning");
    }
    void eachModeShowsItsTextsAndRunsItsActions()
    {
        QFETCH(PermissionGateView::Mode, mode);
        QFETCH(QString, title);
        QFETCH(QString, refresh);
        QFETCH(QString, badge);
        QFETCH(QString, badgeSymbol);
        int primary = 0;
        int refreshes = 0;
        PermissionGateView gate(
            mode, [&] { ++primary; }, [&] { ++refreshes; });
        gate.resize(900, 700);
        gate.show();
        QCOMPARE(gate.findChild<QLabel*>(QStringLiteral("permissionGateTitle"))->text(), title);
        // The badge: its symbol in the text's colour, then its text.
        QCOMPARE(gate.findChild<QLabel*>(QStringLiteral("permissionGateBadgeText"))->text(), badge);
        auto* symbol = gate.findChild<QLabel*>(QStringLiteral("permissionGateBadgeSymbol"));
        QVERIFY(symbol && symbol->isVisible());
        QCOMPARE(symbol->pixmap().toImage(),
            symbols::pixmap(badgeSymbol, symbol->width(), palette::primaryText(), symbol->devicePixelRatioF())
                .toImage());
        QStringList numbers;
        for (auto* label : gate.findChildren<QLabel*>(QStringLiteral("permissionGateStepNumber")))
            numbers.append(label->text());
        QCOMPARE(numbers, (QStringList { "1.", "2.", "3.", "4." }));
        QCOMPARE(
            gate.findChild<QLabel*>(QStringLiteral("permissionGateFootnote"))->text(), PermissionGateView::footnote());
        auto* refreshButton = gate.findChild<QPushButton*>(QStringLiteral("permissionGateRefreshButton"));
        QCOMPARE(refreshButton->text(), refresh);
        QTest::mouseClick(gate.findChild<QPushButton*>(QStringLiteral("permissionGatePrimaryButton")), Qt::LeftButton);
        QTest::mouseClick(refreshButton, Qt::LeftButton);
        QCOMPARE(primary, 1);
        QCOMPARE(refreshes, 1);
        // Texts from outside never reach these labels, but ours are plain text all the same.
        for (auto* label : gate.findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void narrowWindowsWrapTheTextsInsteadOfCuttingThem()
    {
        PermissionGateView gate(PermissionGateView::Mode::denied, {}, {});
        gate.resize(520, 900);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        auto* subtitle = gate.findChild<QLabel*>(QStringLiteral("permissionGateSubtitle"));
        QVERIFY(subtitle->width() <= 520);
        QVERIFY(subtitle->height() >= subtitle->heightForWidth(subtitle->width()));
    }

    // The card's shadow falls softly around it, beside the card too: cut off at the card's sides, it drew a grey
    // band with straight edges below the card.
    void cardShadowIsNotCutAtTheCardsSides()
    {
        PermissionGateView gate(PermissionGateView::Mode::request, {}, {});
        gate.resize(1100, 900);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        auto* card = gate.findChild<QWidget*>(QStringLiteral("permissionGateCard"));
        const QRect place(card->mapTo(&gate, QPoint(0, 0)), card->size());
        const QImage shot = gate.grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const auto lightness = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * ratio).lightness(); };
        // Just beside the card, in its shadow, and further out, where the shadow has faded.
        const int beside = lightness(place.left() - 3, place.center().y());
        const int away = lightness(place.left() - 60, place.center().y());
        QVERIFY2(away - beside >= 4, qPrintable(QStringLiteral("%1 beside, %2 away").arg(beside).arg(away)));
    }

    // Below the card too, where the shadow falls furthest: in a window with little room under the card (scrolled
    // to its end when shorter still), the shadow was cut off in a straight line just below the card.
    void cardShadowIsNotCutBelowTheCard_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("little room below") << QSize(900, 600);
        QTest::newRow("scrolled to the end") << QSize(1100, 520);
    }
    void cardShadowIsNotCutBelowTheCard()
    {
        QFETCH(QSize, size);
        PermissionGateView gate(PermissionGateView::Mode::request, {}, {});
        gate.resize(size);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        auto* scroll = gate.findChild<QScrollArea*>(QStringLiteral("permissionGateScroll"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        auto* card = gate.findChild<QWidget*>(QStringLiteral("permissionGateCard"));
        const QRect place(card->mapTo(&gate, QPoint(0, 0)), card->size());
        QVERIFY(place.bottom() < gate.height() - 30);
        const QImage shot = gate.grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const auto lightness = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * ratio).lightness(); };
        // From just below the card, in its shadow, down to the foot of the window, where it has nearly faded: the
        // shadow lightens row by row, with no edge on the way.
        const int x = place.center().x();
        const int below = lightness(x, place.bottom() + 3);
        int previous = below;
        for (int y = place.bottom() + 4; y < gate.height(); ++y) {
            const int here = lightness(x, y);
            QVERIFY2(
                here - previous <= 3, qPrintable(QStringLiteral("%1 then %2 at %3").arg(previous).arg(here).arg(y)));
            previous = here;
        }
        QVERIFY2(
            previous - below >= 4, qPrintable(QStringLiteral("%1 below, %2 at the foot").arg(below).arg(previous)));
    }

    // A window as short as the main window allows keeps every text at its wrapped height, one below the
    // other, and the rest of the card is reached by scrolling instead of being cut off.
    void shortWindowsScrollInsteadOfSqueezingTheTexts_data()
    {
        QTest::addColumn<PermissionGateView::Mode>("mode");
        QTest::addColumn<QSize>("size");
        QTest::newRow("request, narrow") << PermissionGateView::Mode::request << QSize(720, 520);
        QTest::newRow("request, wide") << PermissionGateView::Mode::request << QSize(1100, 520);
        QTest::newRow("denied, narrow") << PermissionGateView::Mode::denied << QSize(720, 520);
    }
    void shortWindowsScrollInsteadOfSqueezingTheTexts()
    {
        QFETCH(PermissionGateView::Mode, mode);
        QFETCH(QSize, size);
        PermissionGateView gate(mode, {}, {});
        gate.resize(size);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        const QList<QLabel*> steps = gate.findChildren<QLabel*>(QStringLiteral("permissionGateStep"));
        QCOMPARE(steps.size(), 4);
        int previousBottom = -1;
        for (QLabel* step : steps) {
            QVERIFY2(step->height() >= step->heightForWidth(step->width()), qPrintable(step->text()));
            const int top = step->mapTo(&gate, QPoint(0, 0)).y();
            QVERIFY(top > previousBottom);
            previousBottom = top + step->height() - 1;
        }
        auto* footnote = gate.findChild<QLabel*>(QStringLiteral("permissionGateFootnote"));
        QVERIFY(footnote->height() >= footnote->heightForWidth(footnote->width()));
        auto* card = gate.findChild<QWidget*>(QStringLiteral("permissionGateCard"));
        QVERIFY(card->height() >= card->heightForWidth(card->width()));
        // The gate asks no more height of the window than the window's own minimum.
        QCOMPARE(gate.size(), size);
    }

    void buttonsShowKeyboardFocus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("edge"); // the first column of the button's own border, inside its margin
        QTest::newRow("primary") << QStringLiteral("permissionGatePrimaryButton") << 1;
        QTest::newRow("check again") << QStringLiteral("permissionGateRefreshButton") << 9;
    }
    void buttonsShowKeyboardFocus()
    {
        QFETCH(QString, button);
        QFETCH(int, edge);
        PermissionGateView gate(PermissionGateView::Mode::request, {}, {});
        gate.resize(1000, 700);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        auto* target = gate.findChild<QPushButton*>(button);
        QVERIFY(target);
        target->clearFocus();
        const QRect before = target->geometry();
        const QImage resting = target->grab().toImage();
        // A click's focus lights nothing.
        target->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->grab().toImage().pixel(edge, target->height() / 2), resting.pixel(edge, target->height() / 2));
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const QImage focused = target->grab().toImage();
        QCOMPARE(target->geometry(), before);
        QVERIFY(focused.pixel(edge, target->height() / 2) != resting.pixel(edge, target->height() / 2));
        // The ring alone: the style draws no focus frame of its own inside it, as it does once the window
        // has seen the keyboard move the focus (a Tab press).
        gate.setAttribute(Qt::WA_KeyboardFocusChange);
        target->update();
        const QImage afterTab = target->grab().toImage();
        target->clearFocus();
        target->setProperty(keyboard_focus::kProperty, true);
        target->style()->unpolish(target);
        target->style()->polish(target);
        QCOMPARE(target->grab().toImage(), afterTab);
    }

    void initializingViewTurnsItsRingWhileShown()
    {
        AudioInitializingView view;
        QVERIFY(!view.spinner()->isTurning());
        view.show();
        QVERIFY(view.spinner()->isTurning());
        QCOMPARE(view.spinner()->animationRotation(), 0.0);
        view.hide();
        QVERIFY(!view.spinner()->isTurning());
    }
};

QTEST_MAIN(TestPermissionGate)
#include "tst_permissiongate.moc"
