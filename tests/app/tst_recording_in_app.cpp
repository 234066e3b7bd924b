// The floating recording widget inside the application: the window's recorder shows it as soon as a
// recording starts, and its Stop (like the tray's "Stop Recording") ends the recording through the
// workspace, so the final transcript is in the recording's note and on disk.
#include "app/MainContentView.h"
#include "app/MainWindow.h"
#include "app/PendraAppDelegate.h"
#include "app/RootView.h"
#include "app/StatusItem.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingRecoveryService.h"
#include "audio/RecordingSidecar.h"
#include "platform/JsonCoding.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/InAppPeers.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "ui/common/ThemedTextField.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/recording_widget/RecordingWidgetController.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"
#include "ui/settings/SettingsView.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "workspace/NotesListViewModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <memory>

using namespace pendra;
using namespace pendra::test;

namespace {
const QString kLiveKey = QStringLiteral("dg-widget-key-0123456789");
}

class TestRecordingInApp : public QObject, protected InAppPeers {
    Q_OBJECT

    // Whether the store on disk, opened afresh, holds a note with this transcript.
    static bool storeOnDiskHolds(const QString& spoken)
    {
        SharedPersistenceController reopened(false, QString());
        QSignalSpy loaded(&reopened, &SharedPersistenceController::healthCheckFinished);
        if (!loaded.wait(10000))
            return false;
        const QList<Note*> notes = reopened.viewContext()->fetch(Note::fetchRequest());
        return std::any_of(notes.begin(), notes.end(), [&](Note* note) { return note->transcription() == spoken; });
    }
    // Declares the notes' date index over their titles in the file's schema, or puts it back: the integrity check
    // finds the index out of step with the notes, while the running store, which keeps the schema it read, goes on.
    static void misdefineTheDateIndex(const QString& file, bool misdefine)
    {
        // The running store may be reading or writing the file at this moment (a save, the mirror's export):
        // its lock is waited for, as the store's own connections do.
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE, 10000);
        db.exec("PRAGMA writable_schema = ON");
        SQLite::Statement update(db,
            "UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE name = "
            "'Z_Note_timestampNewestFirst'");
        update.bind(misdefine ? 1 : 2, "\"timestamp\" DESC");
        update.bind(misdefine ? 2 : 1, "\"title\" DESC");
        update.exec();
    }
    // The live service hears the words as one final result, and the running recording has them.
    void speak(ProcessTapRecorder& recorder, const QString& spoken)
    {
        m_live.enqueueResult(FakeLiveTranscriptionServer::makeResult(spoken, true, 0.2, 1.5, 0));
        QTRY_VERIFY_WITH_TIMEOUT(m_live.isClientConnected(), 10000);
        QVERIFY(m_live.releaseNextResult());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.transcription().contains(spoken), 10000);
    }
    // The backend starts sessions as sessionId and confirms their end 3 s late; the guard puts the usual
    // routes back.
    auto slowSessionEnd(const QString& sessionId)
    {
        m_backend.on("POST", "/api/transcription/start",
            FakeResponse::json(QJsonObject {
                { "session_id", sessionId }, { "message", "started" }, { "ended_previous_sessions", 0 } }));
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", sessionId }, { "message", "ended" } }).after(3000));
        return qScopeGuard([this] {
            m_backend.on("POST", "/api/transcription/start",
                FakeResponse::json(QJsonObject {
                    { "session_id", "s-1" }, { "message", "started" }, { "ended_previous_sessions", 0 } }));
            m_backend.on("POST", "/api/transcription/end",
                FakeResponse::json(QJsonObject { { "session_id", "s-1" }, { "message", "ended" } }));
        });
    }
    // The live service answers a stream's finish only after delay on the given clock; the guard puts its
    // prompt answer back.
    auto slowLastWords(ManualClock& serviceClock, std::chrono::seconds delay)
    {
        m_live.setClock(serviceClock);
        m_live.setFinalizeDelay(delay);
        return qScopeGuard([this] {
            m_live.setFinalizeDelay(std::chrono::milliseconds(0));
            m_live.setClock(Clock::system());
        });
    }
    // Shows the signed-in window as the application does once launched; its root view.
    static RootView* showWindow(PendraAppDelegate& delegate, MainContentView& content)
    {
        delegate.setMainWindow(&content);
        delegate.applicationDidFinishLaunching();
        content.show();
        content.appear();
        return content.findChild<RootView*>();
    }

    // A signed-in window; its manager holds a token before the window is built on it.
    struct SignedInWindow {
        explicit SignedInWindow(PendraAppDelegate& delegate)
            : content(delegate, withToken(auth))
        {
        }
        static SharedAuthManager& withToken(SharedAuthManager& manager)
        {
            manager.setAccessToken(QStringLiteral("tok"));
            return manager;
        }
        SharedAuthManager auth;
        MainContentView content;
        RootView* root = nullptr;
    };
    // Once the delegate's store has loaded (the window is built on a loaded store, as at a real start), shows a
    // signed-in window as the application does and waits for its workspace; null when either never comes.
    static std::unique_ptr<SignedInWindow> openSignedIn(PendraAppDelegate& delegate, QSize size = {})
    {
        QSignalSpy storeReady(&delegate.persistenceController(), &SharedPersistenceController::storeReady);
        if (!storeReady.wait(10000))
            return nullptr;
        auto window = std::make_unique<SignedInWindow>(delegate);
        if (size.isValid())
            window->content.resize(size);
        window->root = showWindow(delegate, window->content);
        if (!window->root || !QTest::qWaitFor([&] { return window->root->notesListViewModel() != nullptr; }, 10000))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase() { QVERIFY(setUpPeers(kLiveKey)); }

    void stopSavesTheFinalTranscript_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::newRow("widget's Stop") << false;
        QTest::newRow("tray's Stop Recording") << true;
    }

    void stopSavesTheFinalTranscript()
    {
        QFETCH(bool, fromTray);
        const QString spoken = QStringLiteral("Said before the %1.").arg(QTest::currentDataTag());
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            const auto window = openSignedIn(delegate, QSize(900, 600));
            QVERIFY(window);
            MainContentView& content = window->content;
            RootView* root = window->root;
            ProcessTapRecorder* recorder = root->recorder();
            NotesListViewModel* workspace = root->notesListViewModel();
            QVERIFY(!root->recordingWidget()->panel());

            // The tray's Quick Record starts a recording of a new note; the widget comes with it, without
            // waiting for the controller's poll.
            delegate.statusItem()->primaryRecordingAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QCoreApplication::processEvents();
            QPointer<RecordingWidgetPanel> panel = root->recordingWidget()->panel();
            QVERIFY(panel);
            QVERIFY(panel->isVisible());
            QTRY_COMPARE(delegate.statusItem()->primaryRecordingAction()->text(), StatusItem::kStopRecording);

            QPointer<Note> note = workspace->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());

            ConsoleCapture console;
            if (fromTray) {
                delegate.statusItem()->primaryRecordingAction()->trigger();
            } else {
                auto* stop = panel->findChild<QAbstractButton*>(QStringLiteral("recordingWidgetStopButton"));
                QVERIFY(stop);
                QTest::mouseClick(stop, Qt::LeftButton);
            }
            QCOMPARE(
                console.contains(QStringLiteral("[ProcessTapRecorder] Stopping active recorder on app termination")),
                fromTray);
            QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 15000);
            QTRY_VERIFY(!panel);
            QVERIFY(note);
            QTRY_COMPARE(note->transcription(), std::optional(spoken));
            QVERIFY(!note->transcriptUtterances().isEmpty());
            QVERIFY(!delegate.persistenceController().viewContext()->hasChanges());
            // The recording is over, not paused: the note screen offers a new note again.
            QTRY_VERIFY_WITH_TIMEOUT(!workspace->newNoteBeingRecorded(), 15000);
            QVERIFY(!workspace->isTranscriptionPaused());
            // It shows the transcript just captured, as after the note screen's own Stop.
            QCOMPARE(workspace->selectedDetailTab(), 2);
            const auto newNoteButton
                = [&content] { return content.findChild<QAbstractButton*>(QStringLiteral("noteDetailNewNoteButton")); };
            QTRY_VERIFY(newNoteButton() && newNoteButton()->isVisible());
            content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }

        // What the stop saved is in the store on disk.
        QVERIFY(storeOnDiskHolds(spoken));
    }

    // A recording replaces the note on screen while the keyboard is in it (on the "+" just clicked, or in
    // the title being typed when the tray starts one): after its Stop, the next keys typed filter nothing.
    void stopLeavesTheKeyboardOutOfTheSearch_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::addColumn<bool>("inBackground");
        QTest::newRow("note screen's +") << false << false;
        QTest::newRow("tray's Quick Record") << true << false;
        QTest::newRow("tray's Quick Record, window in the background") << true << true;
    }

    void stopLeavesTheKeyboardOutOfTheSearch()
    {
        QFETCH(bool, fromTray);
        QFETCH(bool, inBackground);
        NewNoteFlow::storeSetupChoice(NewNoteFlow::SetupChoice::startRecordingImmediately);
        const auto unconfigured = qScopeGuard([] {
            UserDefaults::standard().remove(NewNoteFlow::kHasConfiguredModeKey);
            UserDefaults::standard().remove(NewNoteFlow::kStartWithRecordingByDefaultKey);
        });
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        const auto window = openSignedIn(delegate, QSize(900, 600));
        QVERIFY(window);
        MainContentView& content = window->content;
        content.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&content));
        RootView* root = window->root;
        ProcessTapRecorder* recorder = root->recorder();
        NotesListViewModel* workspace = root->notesListViewModel();
        ManagedObjectContext* context = delegate.persistenceController().viewContext();
        auto* note = context->insert<Note>();
        note->setTitle(QStringLiteral("Draft"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setTranscription(QStringLiteral("Okay, let's start."));
        context->save();
        workspace->selectNote(note);
        const auto screen = [&] { return content.findChild<NoteDetailPlaceholderView*>(); };
        QTRY_VERIFY(screen() && screen()->note() == note && screen()->isAppeared());
        QWidget* title = screen()->findChild<ThemedTextField*>(QStringLiteral("noteDetailTitle"))->editor();
        title->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(title->hasFocus());
        QWidget other;
        if (inBackground) {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }

        if (fromTray)
            delegate.statusItem()->primaryRecordingAction()->trigger();
        else
            QTest::mouseClick(
                screen()->findChild<QAbstractButton*>(QStringLiteral("noteDetailNewNoteButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        QTRY_VERIFY(screen() && screen()->note() == workspace->newNoteBeingRecorded());
        speak(*recorder, QStringLiteral("Said before the stop."));
        QVERIFY(!QTest::currentTestFailed());
        auto* stop = screen()->findChild<QAbstractButton*>(QStringLiteral("noteDetailStopButton"));
        QVERIFY(stop && stop->isVisible());
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!workspace->newNoteBeingRecorded(), 15000);

        // Back in the window (the recording widget may have had it), the keyboard is where it was left.
        content.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&content));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(
            !qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus), focus->metaObject()->className());
        QTest::keyClicks(focus, QStringLiteral("next"));
        QCOMPARE(root->searchText(), QString());
        content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // Stop and "Resume Transcription" pressed from the keyboard give way under it: the keyboard stays on the
    // note screen instead of going round to the notes list's search field.
    void keyboardStopAndResumeKeepTheKeyboardOnTheNote_data()
    {
        QTest::addColumn<QString>("pressed");
        QTest::newRow("Stop") << QStringLiteral("noteDetailStopButton");
        QTest::newRow("Resume Transcription") << QStringLiteral("noteDetailTranscriptResumeButton");
    }

    void keyboardStopAndResumeKeepTheKeyboardOnTheNote()
    {
        QFETCH(QString, pressed);
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        const auto window = openSignedIn(delegate, QSize(900, 600));
        QVERIFY(window);
        MainContentView& content = window->content;
        content.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&content));
        RootView* root = window->root;
        ProcessTapRecorder* recorder = root->recorder();
        NotesListViewModel* workspace = root->notesListViewModel();
        const auto closeWindow = qScopeGuard([&] {
            content.disappear();
            static_cast<void>(QTest::qWaitFor([&] { return !root->recorder(); }, 15000));
        });
        workspace->startNewNote(NewNoteKind::transcription);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        const auto screen = [&] { return content.findChild<NoteDetailPlaceholderView*>(); };
        QTRY_VERIFY(screen() && screen()->note() == workspace->newNoteBeingRecorded());
        speak(*recorder, QStringLiteral("Said before the stop."));
        QVERIFY(!QTest::currentTestFailed());
        const auto press = [&](const QString& name) {
            auto* button = screen()->findChild<QAbstractButton*>(name);
            QVERIFY(button && button->isVisible());
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Space);
        };
        if (pressed != QStringLiteral("noteDetailStopButton")) {
            QTest::mouseClick(
                screen()->findChild<QAbstractButton*>(QStringLiteral("noteDetailStopButton")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!workspace->newNoteBeingRecorded() && !recorder->isStoppingProcessActive(), 15000);
        }
        press(pressed);
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording() != (pressed == QStringLiteral("noteDetailStopButton")), 15000);

        // The window's keyboard, also while the recording widget has the activation.
        QWidget* focus = content.focusWidget();
        QVERIFY(focus);
        QVERIFY2(focus->isVisible() && (focus == screen() || screen()->isAncestorOf(focus)),
            qPrintable(focus->objectName()));
        QTest::keyClicks(focus, QStringLiteral("next"));
        QCOMPARE(root->searchText(), QString());
    }

    // While a stop still waits for the live service's last words, the tray's Quick Record is disabled, as it
    // would start nothing; once the stop is over it can be chosen again.
    void trayQuickRecordWaitsForTheStop()
    {
        ManualClock serviceClock;
        const auto restoreService = slowLastWords(serviceClock, std::chrono::seconds(2));
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        const auto window = openSignedIn(delegate);
        QVERIFY(window);
        RootView* root = window->root;
        ProcessTapRecorder* recorder = root->recorder();
        QAction* primary = delegate.statusItem()->primaryRecordingAction();
        primary->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        QTRY_COMPARE(primary->text(), StatusItem::kStopRecording);
        QVERIFY(primary->isEnabled());
        speak(*recorder, QStringLiteral("Said before the tray's stop."));
        QVERIFY(!QTest::currentTestFailed());
        const int closesBefore = m_live.textMessageCount(QStringLiteral("CloseStream"));

        primary->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_live.textMessageCount(QStringLiteral("CloseStream")), closesBefore + 1, 10000);
        QVERIFY(recorder->isStoppingProcessActive());
        QCOMPARE(primary->text(), StatusItem::kQuickRecord);
        QVERIFY(!primary->isEnabled());

        serviceClock.advance(std::chrono::seconds(2));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isStoppingProcessActive(), 10000);
        QTRY_VERIFY(primary->isEnabled());
        QCOMPARE(primary->text(), StatusItem::kQuickRecord);
        window->content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // A quit while the backend is slow to confirm the session's end: once the quit's time limit has passed,
    // the transcript so far is saved in its note, and the sidecar says the session could not be ended
    // (not that the app was cut off while recording), which the next launch's scan reports.
    void quitThatRunsOutOfTimeKeepsTheRecording()
    {
        const QString spoken = QStringLiteral("Said just before quitting.");
        const auto restoreRoutes = slowSessionEnd(QStringLiteral("s-quit"));
        const qsizetype endsBefore = m_backend.requests("POST", "/api/transcription/end").size();
        {
            ManualClock clock;
            PendraAppDelegate delegate(clock);
            int exits = 0;
            delegate.setExit([&] { ++exits; });
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            MainContentView& content = window->content;
            RootView* root = window->root;
            ProcessTapRecorder* recorder = root->recorder();
            delegate.statusItem()->primaryRecordingAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = root->notesListViewModel()->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            const std::optional<QString> sidecar = sidecarURL(QStringLiteral("s-quit"));
            QVERIFY(sidecar);

            delegate.requestQuit();
            QTRY_COMPARE_WITH_TIMEOUT(
                m_backend.requests("POST", "/api/transcription/end").size(), endsBefore + 1, 10000);
            QCOMPARE(exits, 0); // the quit waits for the reply
            clock.advance(PendraAppDelegate::kQuitStopLimitSeconds);
            QCOMPARE(exits, 1);
            QVERIFY(note);
            QCOMPARE(note->transcription(), std::optional(spoken));
            QVERIFY(!delegate.persistenceController().viewContext()->hasChanges());
            QCOMPARE(readSidecar(*sidecar).value().status, RecordingSidecar::Status::orphaned);
            QVERIFY(readSidecar(*sidecar)->endedAt);
            QVERIFY(RecordingRecoveryService::scanForOrphanedSessions().contains(QStringLiteral("s-quit")));

            // The late reply still ends the session, and the sidecar says so.
            QTRY_VERIFY_WITH_TIMEOUT(!recorder->isStoppingProcessActive() && !recorder->currentSessionId(), 15000);
            QCOMPARE(readSidecar(*sidecar).value().status, RecordingSidecar::Status::complete);
            QCOMPARE(exits, 1);
            content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
        // What the quit saved is in the store on disk.
        QVERIFY(storeOnDiskHolds(spoken));
    }

    // A quit while the live service is still busy sending its last words: once the quit's time limit has passed,
    // the words it showed on the live line are in the note's transcript and saved, where they were lost.
    void quitThatRunsOutOfTimeKeepsTheLiveLine()
    {
        const QString spoken = QStringLiteral("Said well before quitting.");
        const QString shown = QStringLiteral("and half a sent");
        const QString kept = spoken + QStringLiteral("\n\n") + shown;
        ManualClock serviceClock;
        const auto restoreService = slowLastWords(serviceClock, std::chrono::seconds(60));
        {
            ManualClock clock;
            PendraAppDelegate delegate(clock);
            int exits = 0;
            delegate.setExit([&] { ++exits; });
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            RootView* root = window->root;
            ProcessTapRecorder* recorder = root->recorder();
            delegate.statusItem()->primaryRecordingAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = root->notesListViewModel()->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            m_live.enqueueResult(FakeLiveTranscriptionServer::makeResult(shown, false, 1.8, 0.6, 0));
            QVERIFY(m_live.releaseNextResult());
            QTRY_COMPARE_WITH_TIMEOUT(recorder->latestTranscriptDelta(), shown, 10000);
            const int closesBefore = m_live.textMessageCount(QStringLiteral("CloseStream"));

            delegate.requestQuit();
            QTRY_COMPARE_WITH_TIMEOUT(m_live.textMessageCount(QStringLiteral("CloseStream")), closesBefore + 1, 10000);
            QCOMPARE(exits, 0);
            clock.advance(PendraAppDelegate::kQuitStopLimitSeconds);
            QCOMPARE(exits, 1);
            QVERIFY(note);
            QCOMPARE(note->transcription(), std::optional(kept));
            QVERIFY(!delegate.persistenceController().viewContext()->hasChanges());

            serviceClock.advance(std::chrono::seconds(60));
            QTRY_VERIFY_WITH_TIMEOUT(!recorder->isFinishingStop(), 15000);
            window->content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
        QVERIFY(storeOnDiskHolds(kept));
    }

    // A quit after a stop has its last words, while the backend is still asked to confirm the session's end,
    // waits for that answer: the session is ended (its sidecar says so) and the note saved before the exit.
    void quitWaitsForTheSessionEndOfAStop()
    {
        const QString spoken = QStringLiteral("Said before the stop that the quit waits for.");
        const auto restoreRoutes = slowSessionEnd(QStringLiteral("s-ending"));
        const qsizetype endsBefore = m_backend.requests("POST", "/api/transcription/end").size();
        {
            PendraAppDelegate delegate;
            int exits = 0;
            delegate.setExit([&] { ++exits; });
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            RootView* root = window->root;
            ProcessTapRecorder* recorder = root->recorder();
            root->notesListViewModel()->startNewNote(NewNoteKind::transcription);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = root->notesListViewModel()->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            const std::optional<QString> sidecar = sidecarURL(QStringLiteral("s-ending"));
            QVERIFY(sidecar);

            root->stopRecording();
            QTRY_COMPARE_WITH_TIMEOUT(
                m_backend.requests("POST", "/api/transcription/end").size(), endsBefore + 1, 10000);
            QVERIFY(!recorder->isStoppingProcessActive());
            QVERIFY(recorder->isFinishingStop());

            delegate.requestQuit();
            QCOMPARE(exits, 0);
            QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
            QCOMPARE(readSidecar(*sidecar).value().status, RecordingSidecar::Status::complete);
            QVERIFY(!recorder->currentSessionId());
            QCOMPARE(m_backend.requests("POST", "/api/transcription/end").size(), endsBefore + 1);
            QVERIFY(note);
            QCOMPARE(note->transcription(), std::optional(spoken));
            QVERIFY(!delegate.persistenceController().viewContext()->hasChanges());
            window->content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
        QVERIFY(storeOnDiskHolds(spoken));
    }

    // Resume Transcription on a note whose transcript is already in paragraphs: the paragraphs stay as they
    // were, on screen while recording, in the note after the Stop and in the store opened afresh; only the
    // new words make a paragraph of their own.
    void resumedNoteKeepsItsParagraphs()
    {
        const QStringList earlier { QStringLiteral("Good morning everyone and welcome to the quarterly planning."),
            QStringLiteral("Let us start with the budget review for this year."),
            QStringLiteral("Then we will look at hiring plans for the next quarter.") };
        const QString spoken = QStringLiteral("Thanks everyone.");
        QList<TranscriptUtterance> stored;
        for (qsizetype i = 0; i < earlier.size(); ++i)
            stored.append({ QStringLiteral("p%1").arg(i), earlier.at(i), 4.0 * double(i), 4.0 * double(i + 1),
                std::nullopt, std::nullopt, false });
        const auto texts = [](const QList<TranscriptUtterance>& list) {
            QStringList out;
            for (const TranscriptUtterance& u : list)
                out.append(u.text);
            return out;
        };
        const QStringList expected = earlier + QStringList { spoken };
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            const auto window = openSignedIn(delegate, QSize(900, 600));
            QVERIFY(window);
            MainContentView& content = window->content;
            RootView* root = window->root;
            ProcessTapRecorder* recorder = root->recorder();
            NotesListViewModel* workspace = root->notesListViewModel();
            const auto closeWindow = qScopeGuard([&] {
                content.disappear();
                static_cast<void>(QTest::qWaitFor([&] { return !root->recorder(); }, 15000));
            });
            ManagedObjectContext* context = delegate.persistenceController().viewContext();
            QPointer<Note> note = context->insert<Note>();
            note->setTitle(QStringLiteral("Planning"));
            note->setNoteType(QStringLiteral("transcription"));
            note->setTimestamp(QDateTime::currentDateTimeUtc());
            note->setTranscription(earlier.join(QStringLiteral("\n\n")));
            note->setTranscriptUtterancesJSON(QString::fromUtf8(encodeJsonArray(stored).value()));
            context->save();
            QCOMPARE(texts(note->transcriptUtterances()), earlier);
            workspace->selectNote(note);

            workspace->resumeTranscriptionOnNote(note);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            const auto shown = [&] {
                const auto* paragraphs = content.findChild<TranscriptParagraphsView*>();
                return paragraphs ? texts(TranscriptParagraphsView::segmentsFor(paragraphs->content())) : QStringList();
            };
            QTRY_COMPARE(shown(), expected);

            const auto screen = [&] { return content.findChild<NoteDetailPlaceholderView*>(); };
            QTRY_VERIFY(screen() && screen()->note() == note);
            auto* stop = screen()->findChild<QAbstractButton*>(QStringLiteral("noteDetailStopButton"));
            QVERIFY(stop && stop->isVisible());
            QTest::mouseClick(stop, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!workspace->newNoteBeingRecorded(), 15000);
            QVERIFY(note);
            QTRY_VERIFY(!context->hasChanges());
            QCOMPARE(texts(note->transcriptUtterances()), expected);
            QTRY_COMPARE(shown(), expected);
        }

        // Read afresh, as after a restart.
        SharedPersistenceController reopened(false, QString());
        QSignalSpy loaded(&reopened, &SharedPersistenceController::healthCheckFinished);
        QVERIFY(loaded.wait(10000));
        const QList<Note*> notes = reopened.viewContext()->fetch(Note::fetchRequest());
        const auto it = std::find_if(notes.begin(), notes.end(),
            [](Note* n) { return n->title() == std::optional(QStringLiteral("Planning")); });
        QVERIFY(it != notes.end());
        QCOMPARE(texts((*it)->transcriptUtterances()), expected);
    }

    // While a quit waits for the running recording to stop, what asks to record (the new-note menu, a note's
    // Resume Transcription, a meeting notification's Record) starts nothing the quit would cut off: no note,
    // no recording, and the running recording's words still reach its own note.
    void quitWaitStartsNoNewRecording()
    {
        const QString spoken = QStringLiteral("Said while the quit waits.");
        // The backend is slow to confirm the session's end, so the quit is still waiting when the starts come.
        const auto ended = FakeResponse::json(QJsonObject { { "session_id", "s-1" }, { "message", "ended" } });
        m_backend.on("POST", "/api/transcription/end", FakeResponse(ended).after(1500));
        const auto restoreRoute = qScopeGuard([&] { m_backend.on("POST", "/api/transcription/end", ended); });
        const qsizetype endsBefore = m_backend.requests("POST", "/api/transcription/end").size();
        {
            PendraAppDelegate delegate;
            int exits = 0;
            delegate.setExit([&] { ++exits; });
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            MainContentView& content = window->content;
            RootView* root = window->root;
            NotesListViewModel* workspace = root->notesListViewModel();
            ProcessTapRecorder* recorder = root->recorder();
            ManagedObjectContext* context = delegate.persistenceController().viewContext();
            QPointer<Note> earlier = context->insert<Note>();
            earlier->setTitle(QStringLiteral("Earlier"));
            earlier->setNoteType(QStringLiteral("transcription"));
            earlier->setTimestamp(QDateTime::currentDateTimeUtc());
            earlier->setTranscription(QStringLiteral("Earlier words."));
            context->save();

            workspace->startNewNote(NewNoteKind::transcription);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = workspace->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            const qsizetype notes = context->fetch(Note::fetchRequest()).size();

            delegate.requestQuit();
            QTRY_COMPARE_WITH_TIMEOUT(
                m_backend.requests("POST", "/api/transcription/end").size(), endsBefore + 1, 10000);
            QCOMPARE(exits, 0);
            workspace->startNewNote(NewNoteKind::transcription);
            workspace->resumeTranscriptionOnNote(earlier);
            NotificationCenter::defaultCenter().post(NotesListViewModel::kCreateNewNoteFromMeeting, {},
                { { QStringLiteral("meetingApp"), QStringLiteral("Zoom") },
                    { QStringLiteral("notificationId"), QStringLiteral("n-during-quit") } });
            // The notification's start comes through the event loop.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QCOMPARE(context->fetch(Note::fetchRequest()).size(), notes);
            QCOMPARE(workspace->newNoteBeingRecorded(), note.data());
            QVERIFY(!recorder->isRecording());

            QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
            QVERIFY(note);
            QCOMPARE(note->transcription(), std::optional(spoken));
            QVERIFY(earlier);
            QCOMPARE(earlier->transcription(), std::optional(QStringLiteral("Earlier words.")));
            QCOMPARE(context->fetch(Note::fetchRequest()).size(), notes);
            QVERIFY(!recorder->isRecording());
            QVERIFY(!context->hasChanges());
            content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
        QVERIFY(storeOnDiskHolds(spoken));
    }

    // An import started while a stop still waits for the live service's last words, the quit's own stop or
    // one before the quit: the recording's words are in its own note, and none of them in the import's note.
    void quitDuringAStopAfterAnImportKeepsTheWordsInTheirNote_data()
    {
        QTest::addColumn<bool>("stopBeforeQuit");
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("stop, YouTube import, quit") << true << NewNoteKind::youtube << "/api/youtube/transcript"
                                                    << "https://youtu.be/during-stop";
        QTest::newRow("stop, web page import, quit") << true << NewNoteKind::url << "/api/parse-url"
                                                     << "https://example.com/during-stop";
        QTest::newRow("quit, YouTube import") << false << NewNoteKind::youtube << "/api/youtube/transcript"
                                              << "https://youtu.be/during-quit";
    }
    void quitDuringAStopAfterAnImportKeepsTheWordsInTheirNote()
    {
        QFETCH(bool, stopBeforeQuit);
        QFETCH(NewNoteKind, kind);
        QFETCH(QString, path);
        QFETCH(QString, url);
        const QString spoken = QStringLiteral("Said before the stop that an import followed.");
        m_backend.on("POST", path, FakeResponse::silent());
        ManualClock serviceClock;
        const auto restoreService = slowLastWords(serviceClock, std::chrono::seconds(60));
        PendraAppDelegate delegate;
        int exits = 0;
        delegate.setExit([&] { ++exits; });
        const auto window = openSignedIn(delegate);
        QVERIFY(window);
        RootView* root = window->root;
        NotesListViewModel* workspace = root->notesListViewModel();
        ProcessTapRecorder* recorder = root->recorder();
        workspace->startNewNote(NewNoteKind::transcription);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        QPointer<Note> recorded = workspace->newNoteBeingRecorded();
        QVERIFY(recorded);
        speak(*recorder, spoken);
        QVERIFY(!QTest::currentTestFailed());
        const int closesBefore = m_live.textMessageCount(QStringLiteral("CloseStream"));
        const qsizetype importsBefore = m_backend.requests("POST", path).size();

        if (stopBeforeQuit)
            root->stopRecording();
        else
            delegate.requestQuit();
        QTRY_COMPARE_WITH_TIMEOUT(m_live.textMessageCount(QStringLiteral("CloseStream")), closesBefore + 1, 10000);
        QVERIFY(recorder->isStoppingProcessActive());
        workspace->startNewNote(kind, url);
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("POST", path).size(), importsBefore + 1, 10000);
        QPointer<Note> imported = workspace->newNoteBeingRecorded();
        QVERIFY(imported && imported != recorded);
        if (stopBeforeQuit)
            delegate.requestQuit();
        QCOMPARE(exits, 0);
        serviceClock.advance(std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
        QVERIFY(recorded);
        QCOMPARE(recorded->transcription(), std::optional(spoken));
        QVERIFY(imported);
        QVERIFY(!imported->transcription().value_or(QString()).contains(spoken));
        window->content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // An import begun while a stop waits for its last words does not take those words from the stopped
    // recording: the backend is told the session's transcript, and another import that follows before the
    // session's end is confirmed leaves the note its words.
    void importDuringAStopLeavesTheRecordingItsWords()
    {
        const QString spoken = QStringLiteral("Said before the stop that an import came during.");
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::silent());
        m_backend.on("POST", "/api/parse-url", FakeResponse::silent());
        const auto restoreRoutes = slowSessionEnd(QStringLiteral("s-import"));
        ManualClock serviceClock;
        const auto restoreService = slowLastWords(serviceClock, std::chrono::seconds(60));
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        const auto window = openSignedIn(delegate);
        QVERIFY(window);
        RootView* root = window->root;
        NotesListViewModel* workspace = root->notesListViewModel();
        ProcessTapRecorder* recorder = root->recorder();
        workspace->startNewNote(NewNoteKind::transcription);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        QPointer<Note> recorded = workspace->newNoteBeingRecorded();
        QVERIFY(recorded);
        speak(*recorder, spoken);
        QVERIFY(!QTest::currentTestFailed());
        const int closesBefore = m_live.textMessageCount(QStringLiteral("CloseStream"));
        const qsizetype importsBefore = m_backend.requests("POST", "/api/youtube/transcript").size();
        const qsizetype endsBefore = m_backend.requests("POST", "/api/transcription/end").size();

        root->stopRecording();
        QTRY_COMPARE_WITH_TIMEOUT(m_live.textMessageCount(QStringLiteral("CloseStream")), closesBefore + 1, 10000);
        QVERIFY(recorder->isStoppingProcessActive());
        workspace->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/during-a-stop"));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_backend.requests("POST", "/api/youtube/transcript").size(), importsBefore + 1, 10000);
        serviceClock.advance(std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("POST", "/api/transcription/end").size(), endsBefore + 1, 10000);
        QCOMPARE(m_backend.requests("POST", "/api/transcription/end").last().json()["transcription_text"].toString(),
            spoken);
        QVERIFY(recorder->isFinishingStop());

        workspace->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/after-stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isFinishingStop(), 15000);
        QVERIFY(recorded);
        QCOMPARE(recorded->transcription(), std::optional(spoken));
        window->content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // Without a tray, closing the window during a recording would cut the recording off by quitting, or leave it
    // running where nothing brings the window back: the window goes to the taskbar and the recording goes on.
    void closingWithoutATrayKeepsARecordingGoing()
    {
        PendraAppDelegate delegate;
        int exits = 0;
        delegate.setExit([&] { ++exits; });
        delegate.setTrayAvailability([] { return false; });
        QSignalSpy storeReady(&delegate.persistenceController(), &SharedPersistenceController::storeReady);
        QVERIFY(storeReady.wait(10000));
        SharedAuthManager auth;
        auth.setAccessToken(QStringLiteral("tok"));
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        MainWindow window(delegate, auth);
        delegate.setMainWindow(&window);
        delegate.applicationDidFinishLaunching();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.mainContentView());
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        ProcessTapRecorder* recorder = root->recorder();
        delegate.statusItem()->primaryRecordingAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);

        window.close();
        QVERIFY(window.isVisible() && window.isMinimized());
        QCoreApplication::processEvents();
        QVERIFY(recorder->isRecording());
        QCOMPARE(exits, 0);

        delegate.statusItem()->primaryRecordingAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessTapRecorder::activeRecorder(), 15000);
        // Once the recording is over, closing quits as it does with nothing recording.
        window.close();
        QTRY_COMPARE(exits, 1);
        window.mainContentView()->disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        delegate.setMainWindow(nullptr);
    }

    // A quit without a tray whose recording's end is still unconfirmed when its time runs out ends the process: at
    // the exit the toolkit closes every window and stays running while one is still on screen, where the window
    // went to the taskbar for the recording and Pendra never ended.
    void quitWithoutATrayThatRunsOutOfTimeEnds()
    {
        const auto restoreRoutes = slowSessionEnd(QStringLiteral("s-no-tray"));
        ManualClock clock;
        PendraAppDelegate delegate(clock);
        delegate.setTrayAvailability([] { return false; });
        QSignalSpy storeReady(&delegate.persistenceController(), &SharedPersistenceController::storeReady);
        QVERIFY(storeReady.wait(10000));
        SharedAuthManager auth;
        auth.setAccessToken(QStringLiteral("tok"));
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        MainWindow window(delegate, auth);
        delegate.setMainWindow(&window);
        auto forget = qScopeGuard([&] { delegate.setMainWindow(nullptr); });
        delegate.applicationDidFinishLaunching();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        ProcessTapRecorder* recorder = root->recorder();
        delegate.statusItem()->primaryRecordingAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
        int exits = 0;
        bool shownAtExit = true;
        delegate.setExit([&] {
            ++exits;
            QApplication::closeAllWindows();
            shownAtExit = window.isVisible();
        });

        delegate.requestQuit();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 10000);
        QVERIFY(ProcessTapRecorder::activeRecorder());
        QVERIFY(window.isVisible());
        clock.advance(PendraAppDelegate::kQuitStopLimitSeconds);
        QCOMPARE(exits, 1);
        QVERIFY(!shownAtExit);

        QTRY_VERIFY_WITH_TIMEOUT(!ProcessTapRecorder::activeRecorder(), 15000);
        window.mainContentView()->disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // Signing out mid-recording stops the recording behind the sign-in screen: the words the live service
    // still sends for it after the stop reach its note, and the note is saved.
    void signOutKeepsTheRecordingsLastWords()
    {
        const QString spoken = QStringLiteral("Said before signing out.");
        const QString last = QStringLiteral("Heard while the stop waits.");
        QString kept;
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            MainContentView& content = window->content;
            RootView* root = window->root;
            NotesListViewModel* workspace = root->notesListViewModel();
            ProcessTapRecorder* recorder = root->recorder();
            workspace->startNewNote(NewNoteKind::transcription);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = workspace->newNoteBeingRecorded();
            QVERIFY(note);
            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            m_live.enqueueResultAtFinalize(FakeLiveTranscriptionServer::makeResult(last, true, 2.0, 1.5, 0));

            // What the window does when the user signs out.
            content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
            QVERIFY(note);
            kept = note->transcription().value_or(QString());
            QVERIFY2(kept.contains(spoken) && kept.contains(last), qPrintable(kept));
            QVERIFY(!note->transcriptUtterances().isEmpty());
            QVERIFY(!delegate.persistenceController().viewContext()->hasChanges());
        }
        QVERIFY(storeOnDiskHolds(kept));
    }

    // A recording that heard nothing when its user signs out leaves no empty note for the next sign-in, as a stop
    // without words leaves none.
    void signOutBeforeAnyWordLeavesNoEmptyNote()
    {
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        const auto window = openSignedIn(delegate);
        QVERIFY(window);
        RootView* root = window->root;
        NotesListViewModel* workspace = root->notesListViewModel();
        ManagedObjectContext* context = delegate.persistenceController().viewContext();
        const int notesBefore = context->count(Note::fetchRequest());
        workspace->startNewNote(NewNoteKind::transcription);
        QTRY_VERIFY_WITH_TIMEOUT(root->recorder()->isRecording(), 10000);
        const QPointer<Note> note = workspace->newNoteBeingRecorded();
        QVERIFY(note);

        // What the window does when the user signs out.
        window->content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        QVERIFY(!note || note->isDeleted());
        QCOMPARE(context->count(Note::fetchRequest()), notesBefore);
        QVERIFY(!context->hasChanges());
        QVERIFY(!UserDefaults::standard().contains(NotesListViewModel::kPendingNewNoteKey));
    }

    // A quit while a recording has heard nothing leaves no empty note behind, also none named after its meeting
    // (Quick Record's), which the next launch would keep.
    void quitBeforeAnyWordLeavesNoEmptyNote()
    {
        PendraAppDelegate delegate;
        int exits = 0;
        delegate.setExit([&] { ++exits; });
        const auto window = openSignedIn(delegate);
        QVERIFY(window);
        RootView* root = window->root;
        ManagedObjectContext* context = delegate.persistenceController().viewContext();
        const int notesBefore = context->count(Note::fetchRequest());
        delegate.statusItem()->primaryRecordingAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(root->recorder()->isRecording(), 10000);
        const QPointer<Note> note = root->notesListViewModel()->newNoteBeingRecorded();
        QVERIFY(note);
        QTRY_COMPARE(note->title(), std::optional<QString>("Quick Record Meeting"));

        delegate.requestQuit();
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
        QVERIFY(!note || note->isDeleted());
        QCOMPARE(context->count(Note::fetchRequest()), notesBefore);
        QVERIFY(!context->hasChanges());
        window->content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // A repair or reset asked for while a recording runs would take the notes database from under it: the user is
    // asked to stop first, and what is said next still reaches the note and the disk.
    void storeReplacementWaitsForTheRecording_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Repair Database") << QStringLiteral("settingsRepairDatabaseButton");
        QTest::newRow("Reset Database") << QString();
        // The fix rebuilds a store that its integrity check finds damaged.
        QTest::newRow("Fix iCloud Issues on a damaged store") << QStringLiteral("settingsFixICloudButton");
    }
    void storeReplacementWaitsForTheRecording()
    {
        QFETCH(QString, button);
        const QString spoken = QStringLiteral("Said after the %1 was asked for.").arg(QTest::currentDataTag());
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            const auto window = openSignedIn(delegate);
            QVERIFY(window);
            RootView* root = window->root;
            NotesListViewModel* workspace = root->notesListViewModel();
            ProcessTapRecorder* recorder = root->recorder();
            workspace->startNewNote(NewNoteKind::transcription);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            QPointer<Note> note = workspace->newNoteBeingRecorded();
            QVERIFY(note);

            SharedPersistenceController& store = delegate.persistenceController();
            const bool damaged = button == QLatin1String("settingsFixICloudButton");
            if (damaged)
                misdefineTheDateIndex(store.container().storeFilePath(), true);
            SettingsView settings(window->auth, store);
            if (button.isEmpty())
                settings.resetLocalDatabase();
            else
                settings.findChild<QAbstractButton*>(button)->click();
            QPointer<QMessageBox> alert = settings.findChild<QMessageBox*>(QStringLiteral("stopRecordingFirstAlert"));
            QVERIFY(alert);
            QCOMPARE(alert->text(), QStringLiteral("Stop the Recording First"));
            QVERIFY(!store.isRepairInProgress());
            QVERIFY(!store.isDatabaseBeingRecreated());
            QCOMPARE(store.databaseHealth().kind, DatabaseHealthStatus::Kind::healthy);
            alert->close();

            speak(*recorder, spoken);
            QVERIFY(!QTest::currentTestFailed());
            root->stopRecording();
            QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 15000);
            QTRY_COMPARE(note->transcription(), std::optional(spoken));
            window->content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
            if (damaged)
                misdefineTheDateIndex(store.container().storeFilePath(), false);
        }
        QVERIFY(storeOnDiskHolds(spoken));
    }

    // A title typed into the open note without Return is in the store after a sign-out.
    void signOutKeepsATitleTypedWithoutReturn()
    {
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            const auto window = openSignedIn(delegate, QSize(900, 600));
            QVERIFY(window);
            NotesListViewModel* workspace = window->root->notesListViewModel();
            ManagedObjectContext* context = delegate.persistenceController().viewContext();
            auto* note = context->insert<Note>();
            note->setTitle(QStringLiteral("Draft"));
            note->setNoteType(QStringLiteral("transcription"));
            note->setTranscription(QStringLiteral("Okay, let's start."));
            context->save();
            workspace->selectNote(note);
            const auto screen = [&] { return window->content.findChild<NoteDetailPlaceholderView*>(); };
            QTRY_VERIFY(screen() && screen()->note() == note && screen()->isAppeared());
            QWidget* title = screen()->findChild<ThemedTextField*>(QStringLiteral("noteDetailTitle"))->editor();
            title->setFocus();
            QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(title, QStringLiteral("Pricing review"));

            // What the window does when the user signs out.
            window->content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!window->root->recorder(), 15000);
        }
        SharedPersistenceController reopened(false, QString());
        QSignalSpy loaded(&reopened, &SharedPersistenceController::healthCheckFinished);
        QVERIFY(loaded.wait(10000));
        QStringList titles;
        for (Note* note : reopened.viewContext()->fetch(Note::fetchRequest()))
            titles << note->title().value_or(QString());
        QVERIFY2(titles.contains(QStringLiteral("Pricing review")), qPrintable(titles.join(QStringLiteral(", "))));
    }

    // A store restored afresh rebuilds the notes list; what the user typed into its search stays.
    void searchTextOutlivesARebuiltList()
    {
        PendraAppDelegate delegate;
        delegate.setExit([] {});
        SharedAuthManager auth;
        auth.setAccessToken(QStringLiteral("tok"));
        MainContentView content(delegate, auth);
        content.resize(900, 600);
        RootView* root = showWindow(delegate, content);
        QVERIFY(root);
        QTRY_VERIFY_WITH_TIMEOUT(root->findChild<NotesListView*>(), 10000);
        QPointer<NotesListView> first = root->findChild<NotesListView*>();
        auto* field = first->findChild<ThemedTextField*>(QStringLiteral("notesListSearchField"));
        QVERIFY(field);
        QTest::keyClicks(field->editor(), QStringLiteral("budget"));
        QCOMPARE(first->searchText(), QStringLiteral("budget"));

        delegate.persistenceController().setDatabaseRestoreVersion(QUuid::createUuid());
        QVERIFY(!first);
        auto* rebuilt = root->findChild<NotesListView*>();
        QVERIFY(rebuilt);
        QCOMPARE(rebuilt->searchText(), QStringLiteral("budget"));
        QCOMPARE(rebuilt->model()->searchText(), QStringLiteral("budget"));
        QCOMPARE(root->searchText(), QStringLiteral("budget"));
        content.disappear();
        QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
    }

    // The window sets up while the store is still loading: the list is built once, when the load has ended
    // (not once before it and again for the load's new restore version), and a Quick Record asked for in
    // between records into that list's workspace instead of vanishing with a discarded one.
    void quickRecordWhileTheStoreLoads()
    {
        {
            SharedPersistenceController first(false, QString());
            QSignalSpy loaded(&first, &SharedPersistenceController::healthCheckFinished);
            QVERIFY(loaded.wait(10000));
        }
        // A writer holds the store file, so the next load waits on it.
        SQLite::Database writer(
            (PersistentContainer::defaultDirectory() + QStringLiteral("/PendraNotes.sqlite")).toStdString(),
            SQLite::OPEN_READWRITE);
        writer.exec("BEGIN IMMEDIATE");
        int builds = 0;
        RootView::setNotesListFactory([&builds](RootView&, NotesListViewModel&) -> QWidget* {
            ++builds;
            return nullptr;
        });
        const auto restoreFactory = qScopeGuard([] { RootView::setNotesListFactory({}); });
        {
            PendraAppDelegate delegate;
            delegate.setExit([] {});
            SharedPersistenceController& store = delegate.persistenceController();
            QSignalSpy storeReady(&store, &SharedPersistenceController::storeReady);
            QSignalSpy checked(&store, &SharedPersistenceController::healthCheckFinished);
            SharedAuthManager auth;
            auth.setAccessToken(QStringLiteral("tok"));
            MainContentView content(delegate, auth);
            content.resize(900, 600);
            RootView* root = showWindow(delegate, content);
            QVERIFY(root);
            QTRY_VERIFY_WITH_TIMEOUT(root->recorder(), 5000);
            ProcessTapRecorder* recorder = root->recorder();
            QCOMPARE(storeReady.count(), 0);

            delegate.statusItem()->primaryRecordingAction()->trigger();
            QCoreApplication::processEvents();
            QCOMPARE(builds, 0);
            writer.exec("ROLLBACK");

            QVERIFY(checked.wait(10000));
            QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 10000);
            NotesListViewModel* workspace = root->notesListViewModel();
            QVERIFY(workspace);
            QPointer<Note> note = workspace->newNoteBeingRecorded();
            QVERIFY(note);
            QCOMPARE(note->title(), std::optional(QStringLiteral("Quick Record Meeting")));
            QCOMPARE(builds, 1);

            root->stopRecording();
            QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 15000);
            QCOMPARE(root->notesListViewModel(), workspace);
            QCOMPARE(builds, 1);
            content.disappear();
            QTRY_VERIFY_WITH_TIMEOUT(!root->recorder(), 15000);
        }
    }
};

QTEST_MAIN(TestRecordingInApp)
#include "tst_recording_in_app.moc"
