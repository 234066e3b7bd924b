#include "support/ManualClock.h"
#include "ui/common/PopupOverlay.h"
#include "ui/common/ThemedTextField.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

using namespace pendra;
using namespace pendra::test;

namespace {

// A menu of a fixed size hint, like the new-note menu column.
class FixedMenu : public QWidget {
public:
    explicit FixedMenu(QSize size)
        : m_size(size)
    {
        setObjectName(QStringLiteral("menu"));
    }
    QSize sizeHint() const override { return m_size; }
    QSize m_size;
};

// The note screen's more menu or the new-note menu, over host.
std::unique_ptr<PopupOverlay> menuOverlay(bool moreMenu, QWidget& host, ManualClock& clock)
{
    if (moreMenu)
        return std::make_unique<CustomMoreMenuOverlay>(&host, clock);
    return std::make_unique<CustomNewNoteOverlay>(&host, clock);
}

// A new-note menu shown over a screen with the control that opened it and a field behind the backdrop,
// the opener holding the keyboard as the menu comes up.
struct MenuOverScreen {
    explicit MenuOverScreen(const QString& openerTitle)
        : opener(new QPushButton(openerTitle, &host))
        , behind(new QLineEdit(&host))
        , overlay(&host, clock)
    {
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(opener);
        layout->addWidget(behind);
        host.resize(800, 600);
    }
    bool present(QWidget* menu)
    {
        overlay.setContent(menu);
        host.show();
        host.activateWindow();
        if (!QTest::qWaitForWindowActive(&host))
            return false;
        opener->setFocus(Qt::TabFocusReason);
        overlay.present();
        return true;
    }
    QWidget host;
    QPushButton* opener;
    QLineEdit* behind;
    ManualClock clock;
    CustomNewNoteOverlay overlay;
};

} // namespace

class TestPopupOverlay : public QObject {
    Q_OBJECT

private slots:
    void newNoteMenuStaysInsideTheScreen_data()
    {
        QTest::addColumn<int>("containerWidth");
        QTest::addColumn<int>("buttonCentreX");
        QTest::addColumn<int>("expectedLeft");
        QTest::newRow("near the right edge") << 800 << 780 << 488;
        QTest::newRow("near the left edge") << 800 << 40 << 12;
        QTest::newRow("centred") << 800 << 400 << 250;
        QTest::newRow("narrower than the menu") << 250 << 125 << 12;
    }
    void newNoteMenuStaysInsideTheScreen()
    {
        QFETCH(int, containerWidth);
        QFETCH(int, buttonCentreX);
        QFETCH(int, expectedLeft);
        const QRectF button(buttonCentreX - 15, 20, 30, 30);
        const QRect menu = CustomNewNoteOverlay::placement(button, QSize(300, 220), containerWidth, 30, 12);
        QCOMPARE(menu.left(), expectedLeft);
        QCOMPARE(menu.top(), 20 + 30 + 30); // the button's bottom edge plus the gap, never clamped
        QCOMPARE(menu.size(), QSize(300, 220));
    }

    void menuSizeFollowsItsContentAndIgnoresEmptyMeasurements()
    {
        QWidget host;
        host.resize(800, 600);
        ManualClock clock;
        CustomNewNoteOverlay overlay(&host, clock);
        overlay.setButtonFrame(QRect(385, 10, 30, 30));
        auto* menu = new FixedMenu(QSize(0, 180));
        overlay.setContent(menu);
        QCOMPARE(overlay.menuGeometry().size(), QSize(300, 220)); // the estimate until a real size comes
        menu->m_size = QSize(280, 180);
        QCOMPARE(overlay.menuGeometry(), QRect(260, 70, 280, 180));
        menu->m_size = QSize(280, 0);
        QCOMPARE(overlay.menuGeometry().size(), QSize(280, 180));
    }

    // A click on the backdrop closes the menu after its exit animation; a click on the menu does not. The
    // shadow around the menu's card is backdrop too: a click there closed nothing.
    void backdropClickClosesAfterTheExitAnimation_data()
    {
        QTest::addColumn<bool>("moreMenu");
        QTest::addColumn<double>("closeSeconds");
        QTest::addColumn<bool>("onShadow");
        QTest::newRow("new-note menu") << false << 0.14 << false;
        QTest::newRow("more menu") << true << 0.15 << false;
        QTest::newRow("new-note menu's shadow") << false << 0.14 << true;
        QTest::newRow("more menu's shadow") << true << 0.15 << true;
    }
    void backdropClickClosesAfterTheExitAnimation()
    {
        QFETCH(bool, moreMenu);
        QFETCH(double, closeSeconds);
        QFETCH(bool, onShadow);
        QWidget host;
        host.resize(800, 600);
        ManualClock clock;
        std::unique_ptr<PopupOverlay> overlay = menuOverlay(moreMenu, host, clock);
        overlay->setMenuMargins(QMargins(10, 6, 10, 14));
        auto* menu = new FixedMenu(QSize(200, 120));
        overlay->setContent(menu);
        host.show();
        overlay->present();
        QVERIFY(overlay->isPresented());
        QCOMPARE(overlay->geometry(), host.rect());

        QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(10, 10));
        clock.advance(1);
        QVERIFY(overlay->isPresented());

        QSignalSpy closed(overlay.get(), &PopupOverlay::isPresentedChanged);
        if (onShadow)
            QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(100, 120 - 4));
        else
            QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, QPoint(790, 590));
        QVERIFY(overlay->isPresented());
        clock.advance(closeSeconds - 0.01);
        QVERIFY(overlay->isPresented());
        clock.advance(0.02);
        QVERIFY(!overlay->isPresented());
        QVERIFY(overlay->isHidden());
        QCOMPARE(closed.count(), 1);
    }

    // The new-note menu springs a little past full size as it opens; the more menu eases out and stops at
    // it. The opening is stepped through by hand, so no frame depends on the machine's speed.
    void openingCurve_data()
    {
        QTest::addColumn<bool>("moreMenu");
        QTest::addColumn<int>("openMilliseconds");
        QTest::addColumn<bool>("overshoots");
        QTest::newRow("new-note menu") << false << 240 << true;
        QTest::newRow("more menu") << true << 140 << false;
    }
    void openingCurve()
    {
        QFETCH(bool, moreMenu);
        QFETCH(int, openMilliseconds);
        QFETCH(bool, overshoots);
        QWidget host;
        host.resize(800, 600);
        ManualClock clock;
        std::unique_ptr<PopupOverlay> overlay = menuOverlay(moreMenu, host, clock);
        overlay->setContent(new FixedMenu(QSize(200, 120)));
        host.show();
        overlay->present();
        auto* animation = overlay->findChild<QVariantAnimation*>();
        QVERIFY(animation);
        animation->pause();
        QCOMPARE(animation->duration(), openMilliseconds);
        double largest = 0;
        for (int at = 0; at <= openMilliseconds; at += 5) {
            animation->setCurrentTime(at);
            largest = std::max(largest, overlay->menuScale());
        }
        QCOMPARE(largest > 1.001, overshoots);
        QCOMPARE(overlay->menuScale(), 1.0);
        QCOMPARE(overlay->menuOpacity(), 1.0);
    }

    // Reopening a menu while its delayed close is pending keeps it open.
    void reopeningCancelsThePendingClose()
    {
        QWidget host;
        host.resize(800, 600);
        ManualClock clock;
        CustomNewNoteOverlay overlay(&host, clock);
        overlay.setContent(new FixedMenu(QSize(300, 200)));
        host.show();
        overlay.present();
        overlay.dismiss();
        clock.advance(0.05);
        overlay.present();
        clock.advance(1);
        QVERIFY(overlay.isPresented());
        QVERIFY(overlay.isVisible());
    }

    void moreMenuIsPinnedToTheTopTrailingCorner()
    {
        QWidget host;
        host.resize(700, 500);
        ManualClock clock;
        CustomMoreMenuOverlay overlay(&host, clock);
        overlay.setContent(new FixedMenu(QSize(220, 160)));
        QCOMPARE(overlay.menuGeometry(), QRect(700 - 16 - 220, 50, 220, 160));
        host.resize(900, 500);
        QCOMPARE(overlay.menuGeometry().topLeft(), QPoint(900 - 16 - 220, 50));
        // Room for a shadow around the card leaves the card itself in the corner.
        overlay.setMenuMargins(QMargins(0, 4, 12, 14));
        QCOMPARE(overlay.menuGeometry().marginsRemoved(QMargins(0, 4, 12, 14)).topRight(), QPoint(900 - 16 - 1, 50));
    }

    void escapeClosesAndContentMayCloseAtOnce()
    {
        QWidget host;
        host.resize(800, 600);
        ManualClock clock;
        CustomNewNoteOverlay overlay(&host, clock);
        auto* item = new QPushButton(QStringLiteral("Import"));
        overlay.setContent(item);
        QObject::connect(item, &QPushButton::clicked, &overlay, &PopupOverlay::closeImmediately);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        overlay.present();
        QTest::keyClick(item, Qt::Key_Escape);
        clock.advance(0.2);
        QVERIFY(!overlay.isPresented());

        overlay.present();
        item->click();
        QVERIFY(!overlay.isPresented());
        QCOMPARE(clock.pendingCount(), 0);
    }

    // Closing a menu gives the keyboard back to where it was when the menu opened, not to whatever
    // follows the menu in the focus chain.
    void closingReturnsTheFocus_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("escape") << false;
        QTest::newRow("an item chosen") << true;
    }
    void closingReturnsTheFocus()
    {
        QFETCH(bool, atOnce);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* other = new QPushButton(QStringLiteral("Search"), &host);
        auto* opener = new QPushButton(QStringLiteral("New Note"), &host);
        layout->addWidget(other);
        layout->addWidget(opener);
        host.resize(800, 600);
        ManualClock clock;
        CustomNewNoteOverlay overlay(&host, clock);
        auto* item = new QPushButton(QStringLiteral("Import"));
        overlay.setContent(item);
        QObject::connect(item, &QPushButton::clicked, &overlay, &PopupOverlay::closeImmediately);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        opener->setFocus(Qt::TabFocusReason);
        QVERIFY(opener->hasFocus());

        overlay.present();
        QVERIFY(item->hasFocus());
        if (atOnce) {
            QTest::keyClick(item, Qt::Key_Space);
        } else {
            QTest::keyClick(item, Qt::Key_Escape);
            clock.advance(0.2);
        }
        QVERIFY(!overlay.isPresented());
        QVERIFY(opener->hasFocus());
    }

    // While a menu is shown, Tab and Shift+Tab go round its own controls and never reach the screen
    // under the backdrop, where Escape would no longer close the menu; closed, Tab walks the screen again.
    void tabStaysInsideTheShownMenu_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void tabStaysInsideTheShownMenu()
    {
        QFETCH(bool, forward);
        MenuOverScreen screen(QStringLiteral("New Note"));
        auto* menu = new QWidget;
        auto* rows = new QVBoxLayout(menu);
        QList<QPushButton*> items;
        for (const QString& title : { QStringLiteral("Record"), QStringLiteral("YouTube"), QStringLiteral("Web") }) {
            items.append(new QPushButton(title, menu));
            rows->addWidget(items.last());
        }
        QVERIFY(screen.present(menu));

        const Qt::KeyboardModifiers modifiers = forward ? Qt::NoModifier : Qt::ShiftModifier;
        QList<QWidget*> visited;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab, modifiers);
            visited.append(QApplication::focusWidget());
        }
        for (QWidget* widget : visited)
            QVERIFY(items.contains(widget));
        // Every control is reached, in order, round and round.
        QCOMPARE(QSet<QWidget*>(visited.begin(), visited.end()).size(), items.size());
        QCOMPARE(visited.at(3), visited.at(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        screen.clock.advance(0.2);
        QVERIFY(!screen.overlay.isPresented());
        QVERIFY(screen.opener->hasFocus());
        QTest::keyClick(screen.opener, Qt::Key_Tab);
        QVERIFY(screen.behind->hasFocus());
    }
    // Return in a menu's field that leaves it as it is (an empty tag name) ends the editing, and the
    // keyboard stays with the menu: Escape still closes it and Tab still goes round its controls.
    void aFieldsReturnLeavesTheKeyboardWithTheMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Tab") << int(Qt::Key_Tab);
    }
    void aFieldsReturnLeavesTheKeyboardWithTheMenu()
    {
        QFETCH(int, key);
        MenuOverScreen screen(QStringLiteral("Add Tag"));
        auto* menu = new QWidget;
        auto* rows = new QVBoxLayout(menu);
        auto* field = new ThemedTextField(menu);
        auto* add = new QPushButton(QStringLiteral("Add"), menu);
        rows->addWidget(field);
        rows->addWidget(add);
        QVERIFY(screen.present(menu));
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(field->editor()->hasFocus());

        QTest::keyClick(field->editor(), Qt::Key_Return);
        QVERIFY(!field->editor()->hasFocus());
        QVERIFY(screen.overlay.isPresented());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        if (key == Qt::Key_Escape) {
            screen.clock.advance(0.2);
            QVERIFY(!screen.overlay.isPresented());
            QVERIFY(screen.opener->hasFocus());
        } else {
            QVERIFY(screen.overlay.isPresented());
            QVERIFY(field->editor()->hasFocus() || add->hasFocus());
        }
    }
};

QTEST_MAIN(TestPopupOverlay)
#include "tst_popupoverlay.moc"
