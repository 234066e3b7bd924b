/*
 * Checks hover and right-click helpers, and the message added to a save dialog, by sending events
 * to real widgets and looking at the state that follows. The enter and leave helpers stand in for
 * pointer movement, and the tooltip's delay runs on a manual clock, so those steps need no real
 * waiting. Two tests depend on the platform more directly: one has to move the actual pointer, the
 * other reaches into Qt's own file dialog by object name.
 */
#include "support/ManualClock.h"
#include "ui/common/FloatingTooltip.h"
#include "ui/common/ReliableHoverTracker.h"
#include "ui/common/RightClickHandler.h"
#include "ui/common/SaveDialogMessage.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

// sendEvent delivers before it returns, so a test can check the result on the next line. The point
// (1, 1) is given in widget, window and screen coordinates, as QEnterEvent expects.
void enter(QWidget* widget)
{
    QEnterEvent event(
        QPointF(1, 1), widget->mapTo(widget->window(), QPointF(1, 1)), widget->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TestHoverAndTooltip : public QObject {
    Q_OBJECT

private slots:
    void tooltipShowsOnlyAfterAnUninterruptedRest()
    {
        QWidget window;
        window.resize(400, 300);
        auto* button = new QPushButton(QStringLiteral("Chat"), &window);
        button->setGeometry(150, 120, 60, 30);
        ManualClock clock;
        auto* tooltip = floatingTooltip(button, QStringLiteral("Chat with this note"), clock);
        window.show();

        enter(button);
        clock.advance(0.29);
        QVERIFY(!tooltip->isShowingTooltip());
        leave(button);
        enter(button); // the wait starts again from the last entry
        clock.advance(0.2);
        QVERIFY(!tooltip->isShowingTooltip());
        // 0.2 + 0.11 is 0.31 s since the second entry, while 0.29 s was too short above. Had the
        // first entry still counted, the tooltip would have shown at 0.29 + 0.2 = 0.49 s, at the
        // check before this one.
        clock.advance(0.11);
        QVERIFY(tooltip->isShowingTooltip());
        QCOMPARE(window.findChildren<TooltipContentView*>().size(), 1);

        TooltipContentView* label = tooltip->label();
        QVERIFY(label->isVisible());
        QCOMPARE(label->geometry().center().x(), button->geometry().center().x());
        // The label is centred 34 px above the button's centre, which puts it clear of the 30 px
        // high button.
        QCOMPARE(label->geometry().center().y(), button->geometry().center().y() - 34);
        QVERIFY(label->width() > button->width()); // never wraps or truncates to the control's width
        // A label that took mouse events could draw the pointer away from the button and so end
        // the hover that shows it.
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));

        leave(button);
        QVERIFY(!tooltip->isShowingTooltip());
        enter(button);
        leave(button);
        clock.advance(1); // a wait cut short by leaving shows nothing
        QVERIFY(!tooltip->isShowingTooltip());
    }

    void hoverTrackerFollowsEnterLeaveAndReportsOnlyChanges()
    {
        QWidget window;
        window.resize(300, 300);
        auto* row = new QWidget(&window);
        row->setGeometry(0, 0, 300, 40);
        auto* tracker = new ReliableHoverTracker(row);
        // Parks the real pointer far from the window, so that it adds no hover changes to the ones
        // counted here.
        QCursor::setPos(5000, 5000);
        window.show();
        QSignalSpy changes(tracker, &ReliableHoverTracker::hoverChanged);
        enter(row);
        enter(row);
        QVERIFY(tracker->isHovering());
        leave(row);
        // One change for entering and one for leaving; the repeated enter reports nothing.
        QCOMPARE(changes.count(), 2);
        enter(row);
        row->hide(); // leaving the screen is not hovering
        QVERIFY(!tracker->isHovering());
        QCOMPARE(changes.count(), 4);
    }

    // A row that moves under a still pointer (a list scrolling) is rechecked against the pointer.
    void hoverTrackerRechecksWhenTheViewMovesUnderAStillPointer()
    {
        QWidget window;
        window.resize(300, 300);
        auto* row = new QWidget(&window);
        row->setGeometry(0, 0, 300, 40);
        auto* tracker = new ReliableHoverTracker(row);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The pointer rests at y 100 in the window. The row is 40 high, so it covers the pointer
        // when moved to y 80 and misses it at y 200.
        QCursor::setPos(window.mapToGlobal(QPoint(150, 100)));
        // Some platforms ignore setPos. Failing here names that cause instead of leaving a
        // puzzling hover failure below.
        if (QCursor::pos() != window.mapToGlobal(QPoint(150, 100)))
            QFAIL("the platform does not move the pointer");
        row->move(0, 80);
        QVERIFY(tracker->isHovering());
        row->move(0, 200);
        QVERIFY(!tracker->isHovering());
    }

    void rightClickRunsTheActionAndNothingElse()
    {
        QWidget card;
        card.resize(200, 60);
        int runs = 0;
        new RightClickHandler(&card, [&] { ++runs; });
        // With this policy a context menu event that reaches the widget emits
        // customContextMenuRequested, so a count of 0 shows that the handler kept the event to
        // itself.
        card.setContextMenuPolicy(Qt::CustomContextMenu);
        QSignalSpy contextMenus(&card, &QWidget::customContextMenuRequested);
        card.show();
        QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(10, 10));
        // A right click can arrive as a mouse press and also as a context menu event with the
        // reason Mouse. The pair must run the action once.
        QContextMenuEvent mouseMenu(QContextMenuEvent::Mouse, QPoint(10, 10));
        QApplication::sendEvent(&card, &mouseMenu);
        QCOMPARE(runs, 1);
        QCOMPARE(contextMenus.count(), 0);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(runs, 1);
        // The menu key comes without any mouse click, so this event has to run the action by
        // itself.
        QContextMenuEvent keyboardMenu(QContextMenuEvent::Keyboard, QPoint(10, 10));
        QApplication::sendEvent(&card, &keyboardMenu);
        QCOMPARE(runs, 2);
    }

    // A save dialog's message is a line of text above the folder and its files, not a tooltip over
    // every row, and the dialog still saves under the name typed.
    void saveDialogShowsItsMessageAboveTheFiles()
    {
        // A new, empty directory means that Minutes.md does not exist yet, so accepting the dialog
        // does not stop to ask about overwriting.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFileDialog dialog(nullptr, QStringLiteral("Export Note"), dir.path());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A native dialog has no child widgets to search, and the lookups below need them.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        showSaveDialogMessage(&dialog, QStringLiteral("Choose where to save <your> note"));
        QSignalSpy chosen(&dialog, &QFileDialog::fileSelected);
        dialog.resize(640, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto* message = dialog.findChild<QLabel*>(QStringLiteral("saveDialogMessage"));
        QVERIFY(message);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Choose where to save <your> note"));
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QVERIFY(dialog.toolTip().isEmpty());
        // "splitter" and "fileNameEdit" are object names inside Qt's own dialog, so these lookups
        // depend on how Qt builds it.
        auto* files = dialog.findChild<QWidget*>(QStringLiteral("splitter"));
        QVERIFY(files && files->isVisible());
        // Both edges are mapped to the dialog, since positions relative to different parents could
        // not be compared.
        const int messageBottom = message->mapTo(&dialog, QPoint(0, message->height())).y();
        QVERIFY(messageBottom <= files->mapTo(&dialog, QPoint(0, 0)).y());
        // The file list still takes the room the dialog grows by.
        const int listHeight = files->height();
        dialog.resize(640, 560);
        QTRY_VERIFY(files->height() > listHeight);

        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("Minutes.md"));
        // QFileDialog declares accept as protected while QDialog has it public. The call goes
        // through the base type but, being virtual, still runs QFileDialog's version.
        static_cast<QDialog&>(dialog).accept();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), dir.filePath(QStringLiteral("Minutes.md")));
    }
};

QTEST_MAIN(TestHoverAndTooltip)
#include "tst_hoverandtooltip.moc"
