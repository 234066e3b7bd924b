// The windows on a short screen at twice the scale (a 1366×768 display shown as 683×384): each fits the screen's
// free area whole, and everything in it can be reached, in place or by scrolling.
#include "app/MainContentView.h"
#include "app/MainWindow.h"
#include "app/PendraAppDelegate.h"
#include "app/RootView.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "support/InAppPeers.h"
#include "support/TestSupport.h"
#include "ui/new_note/URLInputSheet.h"
#include "ui/new_note/WelcomeView.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/notes_list/FolderManagementSheet.h"
#include "ui/notes_list/NotesListFilterControls.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/settings/SettingsView.h"
#include "workspace/NotesListViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

using namespace pendra;
using namespace pendra::test;

namespace {

// Chooses what one row of the test puts on the screen. The two sign-in values leave the user
// signed out and examine the main window itself, as do welcome and note with a signed-in user. The
// last four values open a sheet over the main window, and the sheet is examined in its place.
enum class Shown { signIn, signInWithMessage, welcome, note, settings, folders, youTubeSheet, webPageSheet };

// Looks the screen up by name, so the order in which the platform lists its screens does not
// matter. Returns null when there is none, which the test reports before it builds anything.
QScreen* shortScreen()
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QStringLiteral("short"))
            return screen;
    return nullptr;
}

QString describe(const QWidget* widget)
{
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

// The controls of a window that cannot be reached: outside the window, or cut off in a scroll area that cannot
// scroll to them.
QStringList unreachableControls(const QWidget& window)
{
    QStringList unreachable;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)
            || qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control)
            || qobject_cast<QComboBox*>(control);
        // Hidden controls, such as those on a page that is not showing, and controls with no size
        // are left out, so a caller must bring a page up before checking it.
        if (!isControl || !control->isVisibleTo(&window) || control->size().isEmpty())
            continue;
        // The nearest scroll area it lies in, which brings it into view along the directions it scrolls.
        QScrollArea* scroll = nullptr;
        // The assignment happens inside the condition, so the else branch has to clear scroll
        // again. Otherwise an area that holds the control outside its scrolled content, as with a
        // corner widget, would still be set when the loop ends.
        for (QWidget* up = control->parentWidget(); up && up != &window; up = up->parentWidget())
            if ((scroll = qobject_cast<QScrollArea*>(up)) && scroll->widget()
                && scroll->widget()->isAncestorOf(control))
                break;
            else
                scroll = nullptr;
        const QWidget* frame = scroll ? scroll->viewport() : &window;
        QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
        QRect room(frame->mapTo(&window, QPoint(0, 0)), frame->size());
        if (scroll) {
            // Scrolled along a direction the area scrolls, it comes into view there.
            const QPoint offset = scroll->widget()->mapTo(scroll->viewport(), QPoint(0, 0));
            // The offset is negative once the content is scrolled, so subtracting it gives the
            // control's place at scroll position zero. With the content scrolled down by 100, a
            // control seen at y 50 is judged at y 150.
            place.translate(-offset);
            const QSize content = scroll->widget()->size();
            // In a direction that can scroll, the room grows to the whole content: a viewport 300
            // high over content 900 high accepts a control at y 700. Where the scroll bar is
            // always off, the room stays at the viewport's size and a control cut off there is
            // reported.
            if (scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                room.setHeight(std::max(room.height(), content.height()));
            if (scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                room.setWidth(std::max(room.width(), content.width()));
            const QRect outer(scroll->mapTo(&window, QPoint(0, 0)), scroll->size());
            // An area that itself sticks out of the window cannot show all it scrolls to, so the
            // area is named instead of the control. Several controls in it add the same text,
            // which removeDuplicates later reduces to one entry.
            if (!window.rect().contains(outer)) {
                unreachable << describe(scroll);
                continue;
            }
        }
        // The second test requires the viewport to lie inside the window. Without a scroll area
        // the frame is the window itself, so only the first test decides.
        if (!room.contains(place) || !window.rect().contains(QRect(frame->mapTo(&window, QPoint(0, 0)), frame->size())))
            unreachable << describe(control);
    }
    unreachable.removeDuplicates();
    return unreachable;
}

} // namespace

class TestShortScreen : public QObject, protected InAppPeers {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(setUpPeers(QStringLiteral("dg-short-key-0123456789"))); }

    void windowsFitAShortScreen_data()
    {
        // The column name must match the variable name in QFETCH.
        QTest::addColumn<Shown>("shown");
        QTest::newRow("sign-in screen") << Shown::signIn;
        QTest::newRow("sign-in screen saying why the session ended") << Shown::signInWithMessage;
        QTest::newRow("welcome screen") << Shown::welcome;
        QTest::newRow("note screen") << Shown::note;
        QTest::newRow("settings, every page") << Shown::settings;
        QTest::newRow("folder sheet") << Shown::folders;
        QTest::newRow("YouTube import sheet") << Shown::youTubeSheet;
        QTest::newRow("web page import sheet") << Shown::webPageSheet;
    }
    // Each row builds its own delegate, session and window, brings up the requested view, and
    // points checked at the widget to measure. The checks on placement, minimum size and reach are
    // then the same for all rows.
    void windowsFitAShortScreen()
    {
        QFETCH(Shown, shown);
        QScreen* small = shortScreen();
        QVERIFY2(small, "the test runs with a second, short screen (screens.json)");
        const QRect area = small->availableGeometry();
        // 768 pixels at twice the scale give 384, so this also confirms that the scale is in
        // effect and that nothing reserves part of the screen's height.
        QCOMPARE(area.height(), 384);

        PendraAppDelegate delegate;
        delegate.setExit([] {});
        delegate.setTrayAvailability([] { return true; });
        // The spy must exist before the event loop first runs, since wait only counts a signal
        // that arrives while it is waiting.
        QSignalSpy storeReady(&delegate.persistenceController(), &SharedPersistenceController::storeReady);
        QVERIFY(storeReady.wait(10000));
        SharedAuthManager auth;
        auth.setAccessToken(QStringLiteral("tok"));
        auth.setIsAuthCheckInProgress(false);
        const bool signsIn = shown == Shown::signIn || shown == Shown::signInWithMessage;
        auth.setIsUserSignedIn(!signsIn);
        if (shown == Shown::signInWithMessage)
            auth.setAuthenticationError(SharedAuthManager::sessionNotRemovedMessage);
        MainWindow window(delegate, auth);
        delegate.setMainWindow(&window);
        // Declared after the window, so it runs before the window is destroyed, also when a failed
        // check returns early. The delegate outlives the window and must not keep a pointer to it.
        auto forget = qScopeGuard([&] { delegate.setMainWindow(nullptr); });
        // Placed on that screen, as it is when the screen is the only one.
        window.setScreen(small);
        window.move(area.topLeft());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.screen(), small);

        QWidget* checked = &window;
        if (!signsIn) {
            RootView* root = window.mainContentView()->rootView();
            // The view model may appear only after the event loop has run, so it is polled for,
            // and the steps below rely on it.
            QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
            if (shown == Shown::note) {
                ManagedObjectContext* context = delegate.persistenceController().viewContext();
                auto* note = context->insert<Note>();
                note->setId(QUuid::createUuid());
                note->setTitle(QStringLiteral("Launch planning"));
                note->setNoteType(QStringLiteral("transcription"));
                note->setTimestamp(QDateTime::currentDateTime());
                note->setSummary(QStringLiteral("The beta ships on Tuesday."));
                context->save();
                auto* list = window.findChild<NotesListView*>();
                // The list has to pick up the saved note before it is selected, so the model is
                // polled first.
                QTRY_VERIFY(list->model()->notes().contains(note));
                root->notesListViewModel()->selectNote(note);
                QTRY_VERIFY(window.findChild<NoteDetailPlaceholderView*>());
            }
            if (shown == Shown::settings) {
                root->setShowingSettingsSheet(true);
                QVERIFY(root->settingsSheet());
                QVERIFY(QTest::qWaitForWindowExposed(root->settingsSheet()));
                checked = root->settingsSheet();
            }
            if (shown == Shown::folders) {
                NotesListFilterControls* controls = window.findChild<NotesListView*>()->filterControls();
                controls->presentFolderManagement();
                QVERIFY(controls->folderSheet());
                QVERIFY(QTest::qWaitForWindowExposed(controls->folderSheet()));
                checked = controls->folderSheet();
            }
            if (shown == Shown::youTubeSheet || shown == Shown::webPageSheet) {
                auto* welcome = window.findChild<WelcomeView*>();
                QVERIFY(welcome);
                // Emitting the signal stands in for the user's choice on the welcome screen. The
                // sheet is looked up once without polling, so it must exist by the time the signal
                // returns.
                if (shown == Shown::youTubeSheet)
                    emit welcome->importYouTubeRequested();
                else
                    emit welcome->importWebPageRequested();
                auto* sheet = window.findChild<URLInputSheet*>();
                QVERIFY(sheet);
                QVERIFY(QTest::qWaitForWindowExposed(sheet));
                checked = sheet;
            }
        }
        // Lets pending layout and resize events run, so that the sizes read below are settled.
        QCoreApplication::processEvents();

        const QRect placed = checked->geometry();
        QVERIFY2(area.contains(placed),
            qPrintable(QStringLiteral("placed at %1,%2 %3×%4")
                           .arg(placed.x())
                           .arg(placed.y())
                           .arg(placed.width())
                           .arg(placed.height())));
        // The comparison is strict: a minimum height of 383 passes and 384 fails.
        QVERIFY(checked->minimumHeight() < area.height());
        // Nothing in it is squeezed below the least size it can take.
        QVERIFY2(checked->layout()->minimumSize().height() <= checked->height(),
            qPrintable(QStringLiteral("needs %1 px of height").arg(checked->layout()->minimumSize().height())));
        QVERIFY2(checked->layout()->minimumSize().width() <= checked->width(),
            qPrintable(QStringLiteral("needs %1 px of width").arg(checked->layout()->minimumSize().width())));
        QStringList unreachable;
        if (auto* settings = qobject_cast<SettingsView*>(checked)) {
            for (SettingsView::SettingsSection section : SettingsView::allSections()) {
                // Only the selected section's controls count as visible, so every section is
                // selected and laid out before its check. The section's name is put before each
                // entry to tell apart controls that look alike on different pages.
                settings->selectSection(section);
                QCoreApplication::processEvents();
                for (const QString& control : unreachableControls(*settings))
                    unreachable << SettingsView::rawValue(section) + QStringLiteral(": ") + control;
            }
            settings->close();
        } else {
            unreachable = unreachableControls(*checked);
            // The sheet is closed before the result is verified, because a failed QVERIFY returns
            // at once. The main window stays open for the steps at the end.
            if (checked != &window)
                checked->close();
        }
        QVERIFY2(unreachable.isEmpty(),
            qPrintable(QStringLiteral("out of reach: ") + unreachable.join(QStringLiteral("; "))));

        if (window.mainContentView()) {
            RootView* root = window.mainContentView()->rootView();
            // The recorder must be gone before the function returns, while the delegate, the
            // session and the window it may depend on are still alive. It can take a while to go,
            // so it is polled for up to 15 seconds.
            window.mainContentView()->disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
    }
};

QTEST_MAIN(TestShortScreen)
#include "tst_shortscreen.moc"
