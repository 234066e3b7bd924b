// Every control a user can press or type in on the main screens has a name a screen reader can speak: a button
// that only paints an icon has no text of its own, and its tooltip is only a description.
#include "app/MainContentView.h"
#include "app/PendraAppDelegate.h"
#include "app/RootView.h"
#include "app/StatusItem.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/InAppPeers.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "ui/chat/ChatSheet.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/notes_list/FolderSidebarView.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/recording_widget/MeetingNotificationPanel.h"
#include "ui/recording_widget/RecordingWidgetController.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetView.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"
#include "ui/settings/SettingsView.h"
#include "workspace/NotesListViewModel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

using namespace pendra;
using namespace pendra::test;

namespace {

// Each value has one data row and selects the steps that bring that screen up before its controls
// are read. A new value needs a row, its opening steps and, if it stays on the list, a place in
// `onNotesList`.
enum class Screen {
    notesList,
    noteSummary,
    noteTranscript,
    transcriptEditing,
    moreMenu,
    chatSheet,
    chatQuestionTyped,
    settings,
    recordingWidget,
    meetingCard,
    filterAndSort,
    folderSheet,
    addTagPopover,
    templatePicker,
    sourceLinkHovered
};

const QString kLiveKey = QStringLiteral("dg-names-key-0123456789");

// The visible, enabled controls of the application's windows (sheets, menus and floating panels
// included) that assistive technology reads without a name, described so a failure says which ones.
QStringList unnamedControls()
{
    // Buttons are gathered whatever their focus policy, since a mouse-only button can still be
    // pressed. Fields and lists count only when Tab can reach them: StrongFocus includes the
    // TabFocus bit, ClickFocus does not.
    QList<QWidget*> controls;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            controls.append(button);
        // A field or a list is read by its name too: its placeholder or its rows say nothing of what it is.
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget)
                || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget))
                if (widget->focusPolicy() & Qt::TabFocus)
                    controls.append(widget);
        // The recording widget's capsule is itself pressable: a click brings the main window forward.
        for (RecordingWidgetView* capsule : window->findChildren<RecordingWidgetView*>())
            controls.append(capsule);
    }
    QStringList unnamed;
    for (QWidget* control : std::as_const(controls)) {
        // findChildren() also returns widgets on pages that are not showing. isVisible() is false
        // for a widget with a hidden ancestor, which drops those here.
        if (!control->isVisible() || !control->isEnabled())
            continue;
        // A control with no accessible interface counts as unnamed, and so does one whose name is
        // only spaces.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 \"%2\" (tooltip \"%3\")")
                           .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName(),
                               control->toolTip());
    }
    // A dialog with a parent is both a top-level widget and a descendant of the parent's window,
    // so its controls can be gathered twice. Two different controls with the same class, object
    // name and tooltip also become one entry.
    unnamed.removeDuplicates();
    return unnamed;
}

} // namespace

// Runs the real main window in this process, once for each screen. Every row builds its own
// delegate, window and note, opens one screen, collects the unnamed controls and takes everything
// down again. The peers and the two preferences are set once, before the first row, and serve them
// all.
class TestAccessibleNames : public QObject, protected InAppPeers {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(setUpPeers(kLiveKey));
        // The note screen then shows the tag chips with their remove buttons, and an imported note its address.
        UserDefaults::standard().setValue(QStringLiteral("showTags"), true);
        UserDefaults::standard().setValue(QStringLiteral("showSourceURL"), true);
    }

    void everyPressableControlHasAName_data()
    {
        // QFETCH finds the column by this name, so it must match the variable declared there.
        QTest::addColumn<Screen>("screen");
        QTest::newRow("notes list") << Screen::notesList;
        QTest::newRow("note with its summary") << Screen::noteSummary;
        QTest::newRow("note with its transcript") << Screen::noteTranscript;
        QTest::newRow("transcript being edited") << Screen::transcriptEditing;
        QTest::newRow("note's more menu") << Screen::moreMenu;
        QTest::newRow("chat sheet") << Screen::chatSheet;
        QTest::newRow("chat sheet with a question typed") << Screen::chatQuestionTyped;
        QTest::newRow("settings, every page") << Screen::settings;
        QTest::newRow("recording widget") << Screen::recordingWidget;
        QTest::newRow("meeting card") << Screen::meetingCard;
        QTest::newRow("filter and sort") << Screen::filterAndSort;
        QTest::newRow("folder sheet") << Screen::folderSheet;
        QTest::newRow("add-tag popover") << Screen::addTagPopover;
        QTest::newRow("template picker") << Screen::templatePicker;
        QTest::newRow("source link under the pointer") << Screen::sourceLinkHovered;
    }

    // The steps depend on one another: store ready, window shown, note saved and listed, screen
    // opened, names checked, screen closed. A failed QVERIFY or QTRY_VERIFY leaves the function at
    // once, so each step can count on the ones before it.
    void everyPressableControlHasAName()
    {
        QFETCH(Screen, screen);
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        QSignalSpy storeReady(&delegate.persistenceController(), &SharedPersistenceController::storeReady);
        // QSignalSpy::wait() is satisfied only by a signal that arrives while it waits. Nothing
        // that processes events may come between creating the delegate and this line, or the
        // signal could pass unnoticed and the wait would run out.
        QVERIFY(storeReady.wait(10000));
        SharedAuthManager auth;
        auth.setAccessToken(QStringLiteral("tok"));
        MainContentView content(delegate, auth);
        content.resize(1100, 720);
        delegate.setMainWindow(&content);
        delegate.applicationDidFinishLaunching();
        content.show();
        content.appear();
        auto* root = content.findChild<RootView*>();
        QVERIFY(root);
        // The view model is not expected to be there as soon as the window is, so it is polled for
        // before the pointer is taken.
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        NotesListViewModel* workspace = root->notesListViewModel();

        ManagedObjectContext* context = delegate.persistenceController().viewContext();
        auto* note = context->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Launch planning"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setTimestamp(QDateTime::currentDateTime());
        // The picker is offered for a note without a summary.
        if (screen != Screen::templatePicker)
            note->setSummary(QStringLiteral("The beta ships on Tuesday."));
        note->setTranscription(QStringLiteral("Okay, let's get started."));
        // An imported page shows its address, with a clear button while the pointer is over it.
        if (screen == Screen::sourceLinkHovered) {
            note->setNoteType(QStringLiteral("url"));
            note->setSourceURL(QStringLiteral("https://example.com/launch"));
        }
        // The tag and the folder give the tag chips and the folder sidebar something to show;
        // without them their controls could be absent and go unchecked.
        note->addTagByName(QStringLiteral("planning"), context);
        note->setFolder(Folder::getOrCreate(QStringLiteral("Work"), context));
        context->save();
        auto* list = content.findChild<NotesListView*>();
        QVERIFY(list);
        // The list is polled until its model holds the saved note, so that the rows which select
        // it next work on a list that knows it.
        QTRY_VERIFY(list->model()->notes().contains(note));

        // Clicks a button by object name and tells whether it was there and visible, so a missing
        // button fails the caller's check instead of being dereferenced. Inside QTRY_VERIFY the
        // call is repeated until it returns true: a button still on its way is retried, and the
        // click happens once.
        const auto press = [&content](const char* name) {
            auto* button = content.findChild<QAbstractButton*>(QLatin1String(name));
            if (!button || !button->isVisible())
                return false;
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        };
        // These rows stay on the list. All others open the note first, the settings row included.
        const bool onNotesList = screen == Screen::notesList || screen == Screen::recordingWidget
            || screen == Screen::meetingCard || screen == Screen::filterAndSort || screen == Screen::folderSheet;
        if (!onNotesList) {
            workspace->selectNote(note);
            QTRY_VERIFY(content.findChild<NoteDetailPlaceholderView*>());
        }
        // May be null on the rows that selected no note. The blocks below that dereference it
        // belong to rows for which the wait above has found the view.
        auto* detail = content.findChild<NoteDetailPlaceholderView*>();
        if (screen == Screen::noteTranscript || screen == Screen::transcriptEditing)
            QVERIFY(press("noteDetailTranscriptTab"));
        // The edit button is pressed after the transcript tab, because press() refuses a button
        // that is not visible.
        if (screen == Screen::transcriptEditing) {
            QVERIFY(press("noteDetailTranscriptEditButton"));
            QTRY_VERIFY(content.findChild<QWidget*>(QStringLiteral("noteDetailTranscriptEditor"))->isVisible());
        }
        if (screen == Screen::moreMenu) {
            QVERIFY(press("noteDetailMoreMenuButton"));
            // Both are awaited: the flag tells that the view took the click, the column's
            // visibility that there are controls on screen to read.
            QTRY_VERIFY(detail->showActionsPopover());
            auto* menu = content.findChild<QWidget*>(QStringLiteral("noteDetailMoreMenuColumn"));
            QVERIFY(menu);
            QTRY_VERIFY(menu->isVisible());
        }
        if (screen == Screen::chatSheet || screen == Screen::chatQuestionTyped) {
            QVERIFY(press("noteDetailChatButton"));
            QTRY_VERIFY(detail->showingChatSheet());
            auto* sheet = content.findChild<ChatSheet*>();
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->isVisible());
            // unnamedControls() passes over disabled controls, so the send button is examined only
            // while enabled. Typing a question brings that about, and the wait makes sure of it
            // before the names are read.
            if (screen == Screen::chatQuestionTyped) {
                QTest::keyClicks(sheet->findChild<QWidget*>(QStringLiteral("chatInputField")), QStringLiteral("Who?"));
                QTRY_VERIFY(sheet->findChild<QAbstractButton*>(QStringLiteral("chatSendButton"))->isEnabled());
            }
        }
        if (screen == Screen::filterAndSort) {
            QVERIFY(press("notesListTagFilterButton"));
            // The button may not exist yet when polling starts. QTRY_VERIFY evaluates the whole
            // expression each time, so the lookup is repeated and the null test must come before
            // isVisible().
            QTRY_VERIFY(content.findChild<QWidget*>(QStringLiteral("filterAndSortDoneButton"))
                && content.findChild<QWidget*>(QStringLiteral("filterAndSortDoneButton"))->isVisible());
        }
        if (screen == Screen::folderSheet) {
            auto* folders = content.findChild<FolderSidebarView*>();
            QVERIFY(folders);
            // The sidebar is opened and awaited first, since press() returns false for a button
            // that is still hidden.
            folders->setExpanded(true);
            QTRY_VERIFY(folders->folderList()->isVisible());
            QVERIFY(press("notesListManageFoldersButton"));
            QTRY_VERIFY(content.findChild<QDialog*>(QStringLiteral("folderManagementSheet"))
                && content.findChild<QDialog*>(QStringLiteral("folderManagementSheet"))->isVisible());
        }
        if (screen == Screen::addTagPopover) {
            // Both states are set on the view directly rather than by clicks. The control they
            // reveal may take a moment to show, hence the retried press.
            detail->setIsTagsExpanded(true);
            detail->setIsEditingTags(true);
            QTRY_VERIFY(press("noteDetailAddTagControl"));
            QTRY_VERIFY(content.findChild<QWidget*>(QStringLiteral("addTagButton"))
                && content.findChild<QWidget*>(QStringLiteral("addTagButton"))->isVisible());
        }
        if (screen == Screen::templatePicker) {
            QVERIFY(press("noteDetailTranscriptTab"));
            // The tab has just been switched, so the press is retried until the summarize button
            // shows.
            QTRY_VERIFY(press("noteDetailTranscriptSummarizeButton"));
            QTRY_VERIFY(detail->showTemplateSelectionPopover());
            QTRY_VERIFY(content.findChild<QWidget*>(QStringLiteral("templateGenerateButton"))
                && content.findChild<QWidget*>(QStringLiteral("templateGenerateButton"))->isVisible());
        }
        if (screen == Screen::sourceLinkHovered) {
            auto* clear = content.findChild<QWidget*>(QStringLiteral("noteDetailSourceURLClear"));
            QVERIFY(clear);
            QTRY_VERIFY(clear->parentWidget()->isVisible());
            // No real pointer moves: a made-up enter event is sent to the clear button's
            // grandparent, the widget that reacts to hovering. This relies on the nesting, so a
            // new wrapper widget between the two would send the event to the wrong one.
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(clear->parentWidget()->parentWidget(), &enter);
            QTRY_VERIFY(clear->isVisible());
        }
        if (screen == Screen::settings) {
            root->setShowingSettingsSheet(true);
            // The sheet must exist as soon as the setter returns; only its appearance on screen is
            // waited for.
            QVERIFY(root->settingsSheet());
            QTRY_VERIFY(root->settingsSheet()->isVisible());
        }
        if (screen == Screen::recordingWidget) {
            // The same action starts and stops a recording: triggered here it starts one, and
            // triggered again after the checks it ends it.
            delegate.statusItem()->primaryRecordingAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(root->recorder()->isRecording(), 10000);
            QTRY_VERIFY(root->recordingWidget()->panel() && root->recordingWidget()->panel()->isVisible());
        }
        // Declared before the card and so destroyed after it, because the card is given the
        // clock's address. Nothing in this test advances the clock.
        ManualClock clock;
        std::unique_ptr<MeetingNotificationPanel> card;
        if (screen == Screen::meetingCard) {
            card = std::make_unique<MeetingNotificationPanel>(
                QStringLiteral("Google Meet"), 30, [] {}, nullptr, &clock);
            card->present();
            QVERIFY(card->isVisible());
        }
        // Lets pending show, layout and update events run, so that the controls are read in their
        // settled state.
        QCoreApplication::processEvents();

        QStringList unnamed;
        if (screen == Screen::settings) {
            // Each page of the settings shows its own controls.
            for (SettingsView::SettingsSection section : SettingsView::allSections()) {
                // Controls of pages that are not selected are hidden and would be skipped, so
                // every section is selected in turn and its findings are added up.
                root->settingsSheet()->selectSection(section);
                QCoreApplication::processEvents();
                unnamed += unnamedControls();
            }
            // A control that stays visible beside every page is found once for each section; it is
            // reported once.
            unnamed.removeDuplicates();
        } else {
            unnamed = unnamedControls();
        }
        // The settings button paints the account's initial, which is no name to hear.
        QCOMPARE(QAccessible::queryAccessibleInterface(
                     content.findChild<QAbstractButton*>(QStringLiteral("notesListSettingsButton")))
                     ->text(QAccessible::Name),
            QStringLiteral("Settings"));
        // The message lists every unnamed control of the screen, so one run shows them all, each
        // with its class, object name and tooltip.
        QVERIFY2(
            unnamed.isEmpty(), qPrintable(QStringLiteral("without a name: ") + unnamed.join(QStringLiteral("; "))));

        // The recording is stopped and its end awaited before the window is taken down, so the
        // tear-down does not meet a running recorder.
        if (screen == Screen::recordingWidget) {
            delegate.statusItem()->primaryRecordingAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder()->isRecording(), 15000);
        }
        // The sheets opened above are closed while their parent window is still showing.
        if (screen == Screen::settings)
            root->settingsSheet()->close();
        if (screen == Screen::folderSheet)
            content.findChild<QDialog*>(QStringLiteral("folderManagementSheet"))->close();
        content.disappear();
        // The recorder may outlive disappear() for a while. Waiting until the root view has let go
        // of it keeps the delegate, the auth manager and the window, all locals of this function,
        // alive for as long as it may need them.
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        // The window is declared after the delegate and so is destroyed first; the delegate must
        // not be left with its address.
        delegate.setMainWindow(nullptr);
    }
};

// With QtWidgets in use this macro creates a QApplication, which widgets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAccessibleNames)
#include "tst_accessiblenames.moc"
