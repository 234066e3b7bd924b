// Saves a PNG of every screen and state of Pendra, light and dark: scripts/screenshots runs it inside
// the private test session (Xvfb, its own bus, keyring and sound server) with the local stand-ins of
// the hosted services. To add a screen, add an entry to shots() below: a name and a function that
// builds the widget in the state to show (the window size and the theme are set around it).

#include "app/MainWindow.h"
#include "app/PendraApp.h"
#include "app/PreloaderView.h"
#include "app/MainContentView.h"
#include "app/RootView.h"
#include "app/StoreUnavailableView.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/settings/SettingsView.h"
#include "session/SharedAuthManager.h"
#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/ManualClock.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FloatingTooltip.h"
#include "ui/common/FolderChipView.h"
#include "ui/common/LiveTranscriptDeltaBubble.h"
#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/NewNoteMenuOptionRow.h"
#include "ui/common/NewNotePrimaryButtonLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/PopupOverlay.h"
#include "ui/common/SignInView.h"
#include "ui/common/TagView.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/ThemedTextField.h"
#include "ui/new_note/AudioInitializingView.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/new_note/NewNoteOptionsPopoverView.h"
#include "ui/new_note/NoteDetailNewNoteButton.h"
#include "ui/new_note/PermissionGateView.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "ui/summary/RecordingStopTemplateSheet.h"
#include "ui/summary/SummaryTabView.h"
#include "ui/transcript/DescriptionTabView.h"
#include "ui/recording_widget/MeetingNotificationPanel.h"
#include "ui/recording_widget/RecordingWidgetController.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "ui/transcript/TranscriptTabView.h"
#include "ui/notes_list/FilterAndSortPopoverView.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderManagementSheet.h"
#include "ui/notes_list/FolderSidebarView.h"
#include "ui/new_note/URLInputSheet.h"
#include "ui/new_note/WelcomeView.h"
#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/FedAudioCapture.h"
#include "ui/note_detail/DetailTabPanel.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/chat/ChatSheet.h"
#include "chat/ChatViewModel.h"
#include "store/NoteChatMessage.h"
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/FedAudioCapture.h"
#include "platform/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "store/SharedPersistenceController.h"
#include "transcription/TranscriptionService.h"
#include "workspace/NotesListViewModel.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLinearGradient>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QListView>
#include <QScrollBar>
#include <QStandardPaths>
#include <QUuid>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace pendra;
using namespace pendra::test;

namespace {

// Top-level size for the shots that are not dialogs. The signed-in window starts at this size too,
// and returns to it after the least-size, wide and large-font pictures.
const QSize kWindowSize(1100, 720);

// Runs the event loop for a fixed time instead of sleeping, so timers, repaints and network
// replies are handled while the caller waits. It suits changes that offer no condition to test;
// where one exists, waitFor() returns as soon as it holds.
void settle(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    // Each pass handles pending events for at most about 20 ms before the clock is read again, so
    // a steady stream of events cannot stretch the wait far past its limit.
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pumps events until the condition holds or the time runs out. The condition is tested before the
// first pass, so one that already holds returns at once with no event handled. It is called
// repeatedly, and therefore has to be cheap and free of side effects.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more rather than remembered, so a condition that becomes true during the last
    // pass still counts as success. False means the time ran out, and callers that ignore the
    // result carry on with whatever state was reached.
    return condition();
}

// Waits until every menu that floats over widget has finished opening: its animation has stopped at
// full size and opacity, so the picture shows the menu as it stays, not a frame of its entrance.
bool waitForOpenMenus(QWidget* widget)
{
    // A widget with no overlay below it, or with none presented, passes at the first test and
    // costs no time, so main() can call this for each shot. Otherwise it waits up to waitFor()'s
    // default of ten seconds.
    return waitFor([widget] {
        for (PopupOverlay* overlay : widget->findChildren<PopupOverlay*>()) {
            // A closed overlay may rest at any opacity or scale, so counting it would hold the
            // wait until it timed out.
            if (!overlay->isPresented())
                continue;
            // Only the overlay's own animations are examined. One that belongs to a widget inside
            // the menu, such as an endless spinner, would otherwise keep the wait from ever
            // succeeding.
            for (QAbstractAnimation* animation :
                overlay->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly))
                if (animation->state() != QAbstractAnimation::Stopped)
                    return false;
            // A stopped animation is not proof enough, because Qt also reports Stopped for one
            // that has not started yet. The final values tell a finished entrance from one still
            // to come.
            if (overlay->menuOpacity() < 1.0 || overlay->menuScale() != 1.0)
                return false;
        }
        return true;
    });
}

// A plain panel on the palette's background, for the component gallery.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is fetched at paint time, so the background follows the theme in force when
        // the picture is taken.
        painter.fillRect(rect(), palette::secondaryBackground());
    }
};

// One picture to take. The name becomes part of the file name, so two entries with the same name
// would overwrite each other's picture. The widget is built only when make is called, after main()
// has set the theme, and the caller owns the result.
struct Shot {
    QString name;
    std::function<QWidget*()> make;
};

// Objects that main() builds once and lends to the shots of both themes. Changes a shot makes
// here, such as inserted notes or a clock moved forward, are still there for the shots after it.
struct Services {
    std::unique_ptr<SharedAuthManager> auth;
    // Moved forward by the loading-taking-longer shot and never set back, so a shot that needs a
    // given age must reckon it from the clock's current time, as summary-loading does.
    ManualClock clock;
    // Borrowed from main(), which sets it before the first call to shots(). The NoteScreenShot
    // entries dereference it without a test.
    FakeLiveTranscriptionServer* live = nullptr;
    std::unique_ptr<PersistentContainer> notes; // in memory, for the note tabs
    std::unique_ptr<StreamingSummaryViewModel> streaming;
};

// Serves as the text of the summary tabs, as the summary given to the chat and as the opened note
// in the signed-in window. seedNotes() cuts the first heading and the raw-HTML clause out by exact
// match, so rewording either here means changing the same words there.
const QString kSampleSummary = QStringLiteral(
    "## Launch planning\n"
    "The team agreed to ship the beta to the first 200 users next Tuesday, with the **onboarding** changes "
    "and without the new export.\n\n"
    "Decisions\n"
    "- Beta goes out on *Tuesday* at 10:00\n"
    "- Export stays behind the `beta_export` flag until the fix lands\n"
    "- Support gets the [release notes](https://example.com/notes) a day before\n\n"
    "Action items:\n"
    "1. Maya finishes the onboarding copy by Friday\n"
    "2. Tom runs the load test on staging and shares the numbers in the channel\n"
    "3. Priya drafts the announcement\n\n"
    "### Open questions\n"
    "Whether the pricing page changes before or after the beta is still open; raw <b>HTML</b> shows as written.");

// A note screen's tab on the window background, padded as the note screen pads it.
QWidget* onBackground(QWidget* tab)
{
    // The layout reparents the tab to the page, so the caller owns just the returned page and
    // deleting it deletes the tab as well.
    auto* page = new Backdrop;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 0);
    layout->addWidget(tab);
    layout->addStretch(0);
    return page;
}

// Inserts a new note into the shared in-memory store on each call and does not save it. The note
// belongs to that context, so the returned pointer is good only while services.notes lives. The
// long transcript gives the tabs enough text to overflow the window.
Note* sampleNote(Services& services, const QString& type)
{
    auto* note = services.notes->viewContext()->insert<Note>();
    note->setNoteType(type);
    note->setTitle(QStringLiteral("Launch planning"));
    note->setTimestamp(QDateTime::currentDateTimeUtc());
    QList<TranscriptUtterance> utterances;
    const QStringList lines {
        QStringLiteral("Okay, let's get started. The main thing today is the beta launch and what still blocks it."),
        QStringLiteral("Onboarding is done apart from the copy."),
        QStringLiteral("Maya, can you have the final copy by Friday? Then we can freeze the build on Monday."),
        QStringLiteral("Yes, Friday works."),
        QStringLiteral("Export is the risky one. The fix for large notes is not merged yet, so I'd keep it behind the "
                       "flag for the beta and turn it on once the fix has been on staging for a few days."),
        QStringLiteral("Agreed."),
        QStringLiteral("Tom, the load test?"),
        QStringLiteral("I'll run it tomorrow on staging and post the numbers in the channel."),
    };
    // Each utterance lasts 4 seconds and is followed by a pause of 0, 3 or 6 seconds in turn. The
    // starts are 3, 7, 14, 24, 28 and so on, three utterances taking 21 seconds, so the 240 of
    // them run to second 1677, about 28 minutes.
    double t = 3;
    for (int i = 0; i < 240; ++i) {
        TranscriptUtterance u;
        u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The eight lines repeat 30 times over the 240 utterances.
        u.text = lines.at(i % lines.size());
        u.start = t;
        u.end = t + 4;
        t += 4 + (i % 3) * 3;
        utterances.append(u);
    }
    note->setTranscriptUtterances(utterances);
    return note;
}

// Builds a summary tab over a fresh note and lets the caller turn it into the state to show. The
// callback runs here, before the function returns, so it may capture the caller's locals by
// reference.
QWidget* summaryTab(Services& services, const std::function<void(SummaryTabView&)>& state)
{
    auto* tab = new SummaryTabView(
        sampleNote(services, QStringLiteral("transcription")), services.streaming.get(), &services.clock);
    // The text goes in before the callback runs, so an editing, error or loading state is laid
    // over a tab that already has a summary.
    tab->setEditableSummary(kSampleSummary);
    state(*tab);
    return onBackground(tab);
}

// The keys are looked up by other shots: template-sheet-library selects "standup", so renaming it
// here means renaming it there. The entries cover a missing category, two templates sharing one
// category, and a description long enough to test wrapping or shortening.
QList<Template> sampleTemplates()
{
    return {
        { QStringLiteral("meeting-notes"), QStringLiteral("Meeting Notes"),
            QStringLiteral("Attendees, decisions and action items with owners"), std::nullopt },
        { QStringLiteral("lecture"), QStringLiteral("Lecture"), QStringLiteral("Concepts, definitions and examples"),
            QStringLiteral("education") },
        { QStringLiteral("standup"), QStringLiteral("Daily Standup"),
            QStringLiteral("Yesterday, today and blockers for each person"), QStringLiteral("team-meetings") },
        { QStringLiteral("one-on-one"), QStringLiteral("One-on-One"),
            QStringLiteral("Topics, feedback and follow-ups from a one-on-one conversation between a manager and a "
                           "report, kept short"),
            QStringLiteral("team-meetings") },
    };
}

// A workspace over a store of its own, for the screens that start notes.
struct NewNoteWorkspace {
    // The members are destroyed in reverse order: the model goes first, then the recorder, the tap
    // and the store it was given by raw pointer. The folder that holds the store's files and the
    // clock go last, so keep anything that is pointed at above what points at it.
    ManualClock clock;
    QTemporaryDir folder;
    QNetworkAccessManager network;
    std::unique_ptr<SharedAuthManager> auth;
    std::unique_ptr<SharedPersistenceController> store;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;
    std::unique_ptr<NotesListViewModel> model;

    // Builds the workspace on the first call and returns the same model afterwards, so the shots
    // that start notes share one store. The first call runs the event loop while it waits, so a
    // caller should queue its own timers after this returns.
    NotesListViewModel* get()
    {
        if (model)
            return model.get();
        auth = std::make_unique<SharedAuthManager>(clock);
        // The temporary folder keeps this store apart from the application's own data directory,
        // which main() deletes for each theme, and removes the files when the workspace is
        // destroyed.
        store = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder.path());
        bool started = false;
        QObject::connect(store.get(), &SharedPersistenceController::healthCheckFinished, [&] { started = true; });
        waitFor([&] { return started; });
        tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
        // The recorder works on the tap's scripted capture, so these shots need no real sound
        // device. It keeps a raw pointer to the tap, which is why the tap is built first and
        // declared above it.
        recorder = std::make_unique<ProcessTapRecorder>(tap.get(), nullptr, &clock);
        recorder->setTranscriber(std::make_shared<TranscriptionService>(&network, QStringLiteral("tok")));
        auto processes = std::make_shared<ScriptedProcessList>();
        auto windows = std::make_shared<ScriptedWindowList>();
        model = std::make_unique<NotesListViewModel>(
            store->viewContext(), recorder.get(), store.get(), auth.get(), nullptr, nullptr,
            [this, processes, windows] {
                // Runs whenever the model asks for a detection service. The services share one
                // scripted process list and one window list, held alive by the lambda's copies.
                // The clock is reached through this, so the workspace must stay at one address;
                // the fixtures hold it by unique_ptr for that.
                return std::make_unique<MeetingDetectionService>(
                    MeetingDetectionService::Sources { processes, windows, &clock });
            },
            &clock);
        return model.get();
    }
};

// A store whose file is damaged, as the signed-in window finds it when the notes cannot be opened.
struct DamagedStore {
    // Declared before the store, so the directory is removed only after the store over it has been
    // destroyed.
    QTemporaryDir folder;
    std::unique_ptr<SharedPersistenceController> store;

    // Writes the damaged file and opens it once. Later calls return the same store, so both themes
    // show one and the same failure.
    SharedPersistenceController& get()
    {
        if (store)
            return *store;
        // The name has to be the one the store opens in its folder. Under another name the store
        // would find no file there and the shot would not show a damaged one.
        QFile file(folder.filePath(QStringLiteral("PendraNotes.sqlite")));
        // An SQLite file has to begin with a fixed header, so these 1500 bytes of plain text (15
        // bytes, 100 times) are refused as not being a database.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("not a database ").repeated(100));
        // Closing writes out the buffered bytes, so the whole damaged file is on disk before the
        // store looks at it.
        file.close();
        store = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder.path());
        // Loading may end after the constructor returns. Waiting here means the view is built over
        // a store whose outcome is settled, not over one still loading.
        waitFor([&] { return store->isLoadFinished(); });
        return *store;
    }
};

// Stores and a workspace that several shots share. main() drops them before the local peers and the
// application go: their network and store threads must not outlive either.
struct SharedFixtures {
    // Each pointer stays empty until the first shot that needs it, and is then reused by later
    // shots and by the second theme.
    std::unique_ptr<PersistentContainer> sampleStore;
    std::unique_ptr<PersistentContainer> emptyStore;
    std::unique_ptr<NewNoteWorkspace> newNotes;
    std::unique_ptr<DamagedStore> damagedStore;
};

// The static is created at the first call and would by itself be destroyed only after main() has
// returned, when the application object is gone. main()'s scope guard therefore empties it earlier
// by assigning a fresh value.
SharedFixtures& fixtures()
{
    static SharedFixtures shared;
    return shared;
}

// The new-note entries as a user who chose the menu sees them.
void chooseNewNoteMenu()
{
    // These go to the shared defaults, not to one view, so they stay in force for the shots that
    // follow. They are written before the menu is asked for, since the choice decides what the
    // new-note button offers.
    UserDefaults::standard().setValue(NewNoteFlow::kHasConfiguredModeKey, true);
    UserDefaults::standard().setValue(NewNoteFlow::kStartWithRecordingByDefaultKey, false);
}

// Builds the welcome screen over the shared workspace, with the menu open if asked. The workspace
// is fetched first: its first use runs the event loop, and a timer queued earlier could fire
// before main() had sized and shown the view.
QWidget* welcome(NewNoteWorkspace& workspace, bool hasNotes, bool menuOpen)
{
    auto* view = new WelcomeView(workspace.get());
    view->setHasNotes(hasNotes);
    if (menuOpen) {
        chooseNewNoteMenu();
        // Deferred to the next pass of the event loop, which comes in main()'s settle() after
        // show(), so the menu is placed against a view that has its final size. Passing the view
        // as context drops the call if the view is deleted first.
        QTimer::singleShot(0, view, [view] { view->showNewNoteOptions(); });
    }
    return view;
}

QWidget* noteScreenMenu(NewNoteWorkspace& workspace)
{
    // Chosen before the button is made, so it starts out with the menu as its mode.
    chooseNewNoteMenu();
    auto* page = new Backdrop;
    auto* plus = new NoteDetailNewNoteButton(workspace.get(), page, page);
    plus->move(16, 12);
    // Opened only once the page is on screen, for the same reason as in welcome().
    QTimer::singleShot(0, plus, [plus] { plus->showNewNoteOptions(); });
    return page;
}

// Opens an import sheet with the given address typed in. Leaving submitted false shows how the
// sheet judges the text as it stands, and passing true with no text shows its answer to an empty
// submission.
QWidget* importSheet(URLInputSheet::Kind kind, const QString& typed, bool submitted)
{
    auto* sheet = new URLInputSheet(kind);
    sheet->setUrlString(typed);
    // Has to follow the typing, since the submission works on the address the sheet holds at that
    // moment.
    if (submitted)
        sheet->submit();
    return sheet;
}

// Places the shared controls by hand on one page. The coordinates assume the window size main()
// gives to widgets that are not dialogs, and there is no layout, so a control added here needs its
// own geometry and must keep clear of the open menu.
QWidget* componentGallery()
{
    auto* page = new Backdrop;
    auto* anchor = new QPushButton(QStringLiteral("+ New Note"), page);
    anchor->setGeometry(420, 40, 120, 32);
    auto* overlay = new CustomNewNoteOverlay(page);
    overlay->setContent(new NewNoteOptionsPopoverView);
    // The button and the overlay are both children of the page, so the button's geometry needs no
    // conversion between coordinate systems.
    overlay->setButtonFrame(anchor->geometry());

    auto* field = new ThemedTextField(page);
    field->setPlaceholder(QStringLiteral("Search notes"));
    field->setGeometry(40, 40, 300, 28);
    auto* title = new ThemedTextField(page);
    title->setMaxLines(2);
    title->setText(QStringLiteral("Weekly planning with the design and support teams about the beta launch"));
    title->setGeometry(40, 100, 300, 60);
    auto* editor = new ThemedTextEditor(page);
    editor->setPlaceholder(QStringLiteral("Write your own notes here"));
    editor->setGeometry(40, 190, 300, 120);

    auto* bubble = new LiveTranscriptDeltaBubble(page);
    bubble->setLatestWords(QStringLiteral(
        "Thanks everyone for joining, let's start with the launch plan. The beta goes out next Tuesday."));
    // With no layout to size it, the bubble takes its own hint, and it is asked after the words
    // are set because the hint may depend on them.
    bubble->resize(bubble->sizeHint());
    bubble->move(40, 360);

    auto* chat = new QPushButton(QStringLiteral("Chat"), page);
    chat->setGeometry(120, 520, 80, 30);
    auto* tip = new TooltipContentView(QStringLiteral("Chat with this note"), page);
    tip->resize(tip->sizeHint());
    // The Chat button spans 120 to 200 across and 520 to 550 down, so its centre is at (160, 535).
    // Subtracting half the tooltip's size centres the tooltip at (160, 501), 34 pixels above the
    // button's middle, whatever its text measures.
    tip->move(160 - tip->width() / 2, 535 - 34 - tip->height() / 2);
    // Presented after the page is shown, so the menu opens over a page of its final size.
    // waitForOpenMenus() then waits for its entrance to end.
    QTimer::singleShot(0, overlay, [overlay] { overlay->present(); });
    return page;
}

// The note screen over a store of its own, with a recorder fed by a scripted capture.
class NoteScreenShot : public QWidget {
public:
    // Only recording and recordingWidget start a recording. The other states show a stored note
    // and differ in the tab, the popover or the editing mode that is opened on it.
    enum class State {
        summary,
        recording,
        recordingWidget,
        moreMenu,
        transcript,
        transcriptEditing,
        templatePicker,
        tags,
        addTag,
        description
    };

    // Builds a complete workspace and the note screen over it. The constructor runs the event loop
    // several times while it waits for the store and the recording, so other queued work can run
    // before the object is finished. The live server is shared between shots and must outlive this
    // one.
    NoteScreenShot(State state, FakeLiveTranscriptionServer& live)
    {
        auth.setAccessToken(QStringLiteral("local-token"));
        // Written before the view is built, so tags are shown from the start. The setting lives in
        // the shared defaults and stays on for later shots.
        UserDefaults::standard().setValue(QStringLiteral("showTags"), true);
        store = std::make_unique<SharedPersistenceController>(true, QStringLiteral("local-token"));
        bool ready = false;
        QObject::connect(store.get(), &SharedPersistenceController::healthCheckFinished, this, [&] { ready = true; });
        waitFor([&] { return ready; });
        tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get(), nullptr, &clock);
        recorder->setTranscriber(std::make_shared<TranscriptionService>(&session, QStringLiteral("local-token")));
        // The detection factory returns an empty pointer, so no meeting detection runs behind
        // these shots and no meeting card can appear over them.
        model = std::make_unique<NotesListViewModel>(
            store->viewContext(), recorder.get(), store.get(), &auth, nullptr, nullptr,
            [] { return std::unique_ptr<MeetingDetectionService>(); }, &clock);
        Note* note = nullptr;
        const bool recording = state == State::recording || state == State::recordingWidget;
        if (recording) {
            bool started = false;
            // Starting is asynchronous: the callback only notes that it has happened, and the wait
            // below gives it ten seconds before asking the model which note is being recorded.
            model->startNewNote(NewNoteKind::transcription, std::nullopt, [&] { started = true; });
            waitFor([&] { return started; });
            note = model->newNoteBeingRecorded();
            // The model has no such note if the recording did not begin, and the branch for stored
            // notes further down then fills in.
            if (note)
                note->setTitle(QStringLiteral("Design review"));
            // Both results are queued before the client is connected and let go by hand
            // afterwards, so the words arrive at a known point and in this order: a finished
            // sentence, then one marked false that is still being spoken.
            live.enqueueResult(FakeLiveTranscriptionServer::makeResult(
                QStringLiteral("Thanks everyone for joining. Let's start with the launch plan."), true, 0.2, 3, 0));
            live.enqueueResult(FakeLiveTranscriptionServer::makeResult(
                QStringLiteral("The beta goes out next Tuesday"), false, 3.4, 2, 0));
            // The results are released only with a client connected, since there is otherwise
            // nobody to receive them.
            waitFor([&] { return live.isClientConnected(); });
            live.releaseNextResult();
            live.releaseNextResult();
            // Waits for the words to travel through the transcriber to the recorder, so the live
            // text is in the picture. After three seconds the shot is taken without it.
            waitFor([&] { return !recorder->latestTranscriptDelta().isEmpty(); }, 3000);
        }
        // Used by the states without a recording, and also by a recording state whose recording
        // did not begin in time, so the view further down gets a note in either case.
        if (!note) {
            note = store->viewContext()->insert<Note>();
            note->setTitle(QStringLiteral("Weekly planning: beta launch"));
            note->setNoteType(QStringLiteral("transcription"));
            // A fixed date and time keep this picture the same from run to run, unlike the notes
            // whose dates are reckoned from today.
            note->setTimestamp(QDateTime(QDate(2026, 12, 10), QTime(14, 30)));
            note->setSummary(QStringLiteral(
                "## Overview\nThe team agreed to ship the beta next Tuesday.\n\n## Action items\n- Ada: final QA pass\n"
                "- Grace: release notes\n- Linus: staged roll-out plan"));
            const QStringList said { QStringLiteral("Thanks everyone for joining. Let's start with the launch plan."),
                QStringLiteral("The beta goes out next Tuesday, after Ada's final QA pass."),
                QStringLiteral("Grace will write the release notes, and Linus plans the staged roll-out."),
                QStringLiteral("Any questions before we move on to hiring?") };
            // The plain transcription and the utterances below are made from the same four lines,
            // so they agree whichever of them a view reads.
            note->setTranscription(said.join(QStringLiteral("\n\n")));
            QList<TranscriptUtterance> utterances;
            // The four utterances run from 0 to 12, 14 to 26, 28 to 40 and 42 to 54 seconds, with
            // the fifth value alternating between 0 and 1. The ids are the indexes, which is
            // enough because they only have to differ within this note.
            for (int i = 0; i < said.size(); ++i)
                utterances.append(
                    TranscriptUtterance { QString::number(i), said[i], i * 14.0, i * 14.0 + 12, i % 2, 0.95, false });
            note->setTranscriptUtterances(utterances);
            note->setSummaryType(QStringLiteral("default-summary"));
            note->addTagByName(QStringLiteral("planning"), store->viewContext());
            note->addTagByName(QStringLiteral("beta"), store->viewContext());
            store->saveContext();
        }
        if (state == State::description) {
            note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc123"));
            // The leading blank lines are deliberate input: they show how the tab treats a
            // description that does not begin with text.
            note->setSourceDescription(QStringLiteral(
                "\n\nIn this talk we walk through how the team plans a beta launch: scoping, feature flags, load "
                "tests and the announcement.\n\nChapters\n0:00 Intro\n2:15 Scoping the beta\n9:40 Flags and "
                "risky features\n17:05 Load testing\n24:30 Announcing it"));
            store->saveContext();
        }
        const bool transcriptTab = recording || state == State::transcript || state == State::transcriptEditing;
        // Tab 2 is the transcript, 1 the description and 0 the summary, so recordingWidget gives 2
        // and moreMenu gives 0. It is set before the view is built, so the view opens on that tab
        // rather than switching to it.
        model->setSelectedDetailTab(transcriptTab ? 2 : state == State::description ? 1 : 0);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view is a child of this widget and works on the note and the model through raw
        // pointers. The destructor must therefore remove it before the model and the store.
        view = new NoteDetailPlaceholderView(note, model.get(), this, &clock);
        layout->addWidget(view);
        // Called by hand once the view is in its layout. The destructor makes the matching
        // disappear() call.
        view->appear();
        // This and the timers below fire 50 ms after the event loop next runs, which is within the
        // 400 ms main() waits after show(), so the popover opens over a laid-out window and is
        // finished before the picture. The view is the context object, so deleting it cancels the
        // call.
        if (state == State::moreMenu)
            QTimer::singleShot(50, view, [v = view] { v->setShowActionsPopover(true); });
        if (state == State::transcriptEditing)
            QTimer::singleShot(50, view, [v = view] { v->tabPanel()->editTranscript(); });
        if (state == State::templatePicker)
            QTimer::singleShot(50, view, [v = view] { v->openTemplateSelection(); });
        if (state == State::tags)
            QTimer::singleShot(50, view, [v = view] { v->setIsTagsExpanded(true); });
        if (state == State::addTag)
            QTimer::singleShot(50, view, [v = view] { v->setShowAddTagPopover(true); });
        if (state == State::recordingWidget) {
            // The floating widget as the window system draws it, over the screen's bottom right corner.
            setProperty("capturesScreen", true);
            // Created after the recording has been started, and then pointed at the recorder, so
            // the floating panel shows a recording already under way. It is a window of its own
            // and not part of this widget, which is why the picture is taken from the screen.
            widget = std::make_unique<RecordingWidgetController>(nullptr, &clock);
            widget->startMonitoring(recorder.get());
        }
    }
    // The window's place on the screen may not be settled inside the show event, so placing is put
    // off to the next pass of the event loop. Later moves and resizes place the widget again.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        QTimer::singleShot(0, this, [this] { placeWidget(); });
    }
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        placeWidget();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeWidget();
    }
    // Safe to call at any time: in states without the floating widget, or before its panel exists,
    // it does nothing. Move events can arrive early, so the test is needed.
    void placeWidget()
    {
        if (widget && widget->panel()) {
            // Reckons with a panel of 220 by 48 pixels and a margin of 24. In a window of 1100 by
            // 720 its corner is put at (856, 648), counted from the window's top left and
            // converted to screen coordinates because the panel is a separate window.
            widget->panel()->move(mapToGlobal(QPoint(width() - 220 - 24, height() - 48 - 24)));
            // Above this window, which was shown after it.
            widget->panel()->raise();
        }
    }
    // Takes things down in the order of who uses whom: the floating widget and the view first,
    // then a running recording, then the model, the recorder, the tap and the store. A new member
    // that holds a pointer to one of these has to be released before it.
    ~NoteScreenShot() override
    {
        widget.reset();
        if (view) {
            // Deleted here by hand. Left to Qt, a child widget goes in the base class destructor,
            // which runs after this class's members, and the view would outlive the model and the
            // store it points to.
            view->disappear();
            delete view;
        }
        // Stopping is asynchronous, so the event loop runs until the callback reports the end. The
        // recorder and its tap are then not destroyed in the middle of a stop, and the live server
        // is free for the next recording shot.
        if (recorder->isRecording()) {
            bool stopped = false;
            recorder->stop(nullptr, [&](const QString&) { stopped = true; });
            waitFor([&] { return stopped; });
        }
        // The model was given raw pointers to the recorder and the store, and the recorder one to
        // the tap, so they go in this order.
        model.reset();
        recorder.reset();
        tap.reset();
        store.reset();
    }

private:
    // Declared first and so destroyed last, because the recorder, the model, the view and the
    // floating widget were all given its address.
    ManualClock clock { 1'000'000 };
    SharedAuthManager auth;
    QNetworkAccessManager session;
    std::unique_ptr<SharedPersistenceController> store;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;
    std::unique_ptr<NotesListViewModel> model;
    // A guarded pointer, since the view is also a child widget: it turns null if Qt deletes the
    // view first, and the destructor then skips it.
    QPointer<NoteDetailPlaceholderView> view;
    std::unique_ptr<RecordingWidgetController> widget;
};

// Builds an alert without running it. main() shows it like any other widget, where exec() would
// block until somebody pressed a button. As a QMessageBox is a QDialog, it also keeps its own size
// instead of being stretched to the window's.
QMessageBox* alert(
    const QString& objectName, const QString& heading, const QString& message, const QStringList& buttons)
{
    QMessageBox* box = newAlertBox(nullptr, QMessageBox::Warning, heading, message);
    box->setObjectName(objectName);
    for (const QString& button : buttons)
        box->addButton(button, QMessageBox::AcceptRole);
    return box;
}

// A store in memory with a few folders and tagged notes, for the folder and filter screens.
PersistentContainer* sampleStore()
{
    // A reference to the shared slot, so filling it here makes the store available to later calls.
    // The notes are inserted once, and the folder shots of both themes read them.
    std::unique_ptr<PersistentContainer>& container = fixtures().sampleStore;
    if (container)
        return container.get();
    container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = QStringLiteral("/dev/null");
    // With this off, the store is ready when loadPersistentStores() returns, and the inserts below
    // need no wait. The description has to be changed before the load, which reads it.
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    container->loadPersistentStores(
        nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>&) {});
    ManagedObjectContext* context = container->viewContext();
    // Twenty-one notes in five folders, covering a count of two digits, of one and of none, and a
    // name too long for the sidebar. foldersAndChips() looks up "Work" and "Customer calls" by
    // name.
    const QList<std::pair<QString, int>> folders { { QStringLiteral("Work"), 12 },
        { QStringLiteral("Customer calls"), 5 }, { QStringLiteral("Lectures"), 1 }, { QStringLiteral("Podcasts"), 0 },
        { QStringLiteral("Customer research interviews for the enterprise pilot programme"), 3 } };
    for (const auto& [name, notes] : folders) {
        Folder* folder = Folder::getOrCreate(name, context);
        for (int i = 0; i < notes; ++i) {
            auto* note = context->insert<Note>();
            note->setTitle(QStringLiteral("%1 %2").arg(name).arg(i + 1));
            note->setFolder(folder);
        }
    }
    // A single save after all the folders and notes, rather than one per note.
    context->save();
    return container.get();
}

QWidget* filterAndSort()
{
    // The popover keeps a pointer to this state and is still in use after the function returns, so
    // it cannot be a local. As it is shared by both themes, it is reset first and each picture
    // starts from the same choices.
    static FilterAndSortState state;
    state.reset();
    state.setSortOption(NotesSortOption::titleAZ);
    state.setSelectedTags({ QStringLiteral("design"), QStringLiteral("roadmap") });
    auto* page = new Backdrop;
    // A fixed width withstands main()'s resize to the window size, which then changes only the
    // height.
    page->setFixedWidth(340);
    auto* overlay = new FilterAndSortOverlay(page);
    const QStringList tags { QStringLiteral("budget"), QStringLiteral("customer-feedback"), QStringLiteral("design"),
        QStringLiteral("hiring"), QStringLiteral("interview"), QStringLiteral("roadmap"),
        QStringLiteral("weekly-sync") };
    // "interview" is in the tag list but has no count here, so the popover also shows how it
    // treats a tag without one.
    const QHash<QString, int> counts { { QStringLiteral("budget"), 3 }, { QStringLiteral("customer-feedback"), 12 },
        { QStringLiteral("design"), 7 }, { QStringLiteral("hiring"), 2 }, { QStringLiteral("roadmap"), 5 },
        { QStringLiteral("weekly-sync"), 24 } };
    overlay->setContent(new FilterAndSortPopoverView(&state, tags, counts, {}));
    // Opened after the page is shown and has its final size, as the other menus are.
    QTimer::singleShot(0, overlay, [overlay] { overlay->present(); });
    return page;
}

// The meeting card as it floats over whatever the user is doing: the real panel over a stand-in
// desktop, its countdown a third of the way down. Captured from the screen, so the panel's rounded
// shape shows as the window system draws it.
class MeetingCardShot : public Backdrop {
public:
    // The property sends save() to the screen instead of to this widget, since the card is a
    // separate window that the widget's own rendering would leave out.
    MeetingCardShot() { setProperty("capturesScreen", true); }
    // The panel has no parent to delete it. If it has already been deleted by then, the guarded
    // pointer is null and the delete does nothing.
    ~MeetingCardShot() override { delete m_panel; }

protected:
    // A plain desktop of its own colour, so the card stands apart from it as it would over other windows.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient desk(0, 0, width(), height());
        const bool dark = ThemeManager::isDarkMode();
        desk.setColorAt(0, dark ? QColor(52, 58, 70) : QColor(196, 204, 216));
        desk.setColorAt(1, dark ? QColor(28, 31, 38) : QColor(150, 160, 176));
        painter.fillRect(rect(), desk);
    }
    void showEvent(QShowEvent* event) override
    {
        Backdrop::showEvent(event);
        // A widget can receive more than one show event. The test keeps a single panel, so the
        // countdown is started and moved on only once.
        if (!m_panel) {
            m_panel = new MeetingNotificationPanel(
                QStringLiteral("Zoom"), 30, [] {}, nullptr, &m_clock);
            // Presented before the clock moves, so the countdown is running when time passes: 10
            // of its 30 seconds go by and 20 are left. The clock is moved by hand, so the card
            // looks the same however long the picture takes.
            m_panel->present();
            m_clock.advance(10);
        }
        // Placed on the next pass, when the window has its position on the screen; moves and
        // resizes after that place it again.
        QTimer::singleShot(0, this, [this] { placePanel(); });
    }
    void moveEvent(QMoveEvent* event) override
    {
        Backdrop::moveEvent(event);
        placePanel();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        Backdrop::resizeEvent(event);
        placePanel();
    }

private:
    void placePanel()
    {
        // Keeps the card 16 pixels in from the top and right edges, using its actual width: in a
        // window 1100 wide, a panel of 300 would start at 784. The guard matters because move and
        // resize events can come before the first show has created the panel.
        if (m_panel)
            m_panel->move(mapToGlobal(QPoint(width() - m_panel->width() - 16, 16)));
    }

    ManualClock m_clock { 1000 };
    QPointer<MeetingNotificationPanel> m_panel;
};

// Shows the folder sheet over the sample store or over one with no folders. The empty store is
// separate and nothing is inserted into it, so it stays empty for both themes; it is created only
// when first asked for.
QWidget* folderSheet(bool empty)
{
    std::unique_ptr<PersistentContainer>& none = fixtures().emptyStore;
    ManagedObjectContext* context = nullptr;
    if (empty) {
        if (!none) {
            none = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
            none->persistentStoreDescriptions().first().url = QStringLiteral("/dev/null");
            none->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
            none->loadPersistentStores(
                nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>&) {});
        }
        context = none->viewContext();
    } else {
        context = sampleStore()->viewContext();
    }
    auto* sheet = new FolderManagementSheet(context);
    // Fixed, so the sheet keeps this size even if something asks it to resize.
    sheet->setFixedSize(420, 480);
    return sheet;
}

QWidget* foldersAndChips()
{
    // Static because the sidebar holds a pointer to it for as long as the page lives, which is
    // longer than this call.
    static FilterAndSortState state;
    auto* page = new Backdrop;
    // Keeps the page close around its content, since main()'s resize cannot change a fixed size.
    page->setFixedSize(560, 420);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(20);
    ManagedObjectContext* context = sampleStore()->viewContext();
    auto* sidebar = new FolderSidebarView(&state, context, page);
    sidebar->setExpanded(true);
    sidebar->setFixedWidth(296);
    // Selects by name, so the sidebar is pictured with one folder active. If no folder had that
    // name, nothing would be selected.
    for (Folder* folder : Folder::fetchAllSorted(context))
        if (folder->name() == QStringLiteral("Work"))
            sidebar->selectFolder(folder);
    column->addWidget(sidebar);

    auto* note = context->insert<Note>();
    note->setFolder(Folder::find(QStringLiteral("Customer calls"), context));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // Two folder chips side by side: this one for a note in a folder, the next for a fresh note
    // without one. The tags after them likewise show the chip with its flag off and then on.
    chips->addWidget(new FolderChipView(context, note, {}, page));
    chips->addWidget(new FolderChipView(context, context->insert<Note>(), {}, page));
    for (const QString& tag : { QStringLiteral("design"), QStringLiteral("customer-feedback") })
        chips->addWidget(new TagView(tag, false, {}, page));
    chips->addWidget(new TagView(QStringLiteral("roadmap"), true, {}, page));
    chips->addStretch(1);
    column->addLayout(chips);
    column->addStretch(1);
    return page;
}

// The chat sheet of a note over the in-memory store: a stored conversation, an empty one, or a question
// waiting for its answer (the local backend holds the chat request open).
QWidget* chatSheet(
    Services& services, const QList<std::pair<QString, QString>>& conversation, const QString& pendingQuestion)
{
    // Each call makes its own note with a new id in the shared store, and the messages carry that
    // id, so the conversations of different chat shots do not mix.
    ManagedObjectContext* context = services.notes->viewContext();
    auto* note = context->insert<Note>();
    note->setId(QUuid::createUuid());
    note->setTitle(QStringLiteral("Launch planning"));
    // The messages are 40 seconds apart from ten minutes ago, so the four of the sample
    // conversation stand at 600, 560, 520 and 480 seconds before now. Distinct times keep them in
    // order, and all lie before a question sent while the shot is being taken.
    QDateTime at = QDateTime::currentDateTime().addSecs(-600);
    for (const auto& [role, content] : conversation) {
        auto* row = context->insert<NoteChatMessage>();
        row->setId(QUuid::createUuid());
        row->setNoteId(note->id());
        row->setRole(role);
        row->setContent(content);
        row->setTimestamp(at);
        at = at.addSecs(40);
    }
    // Saved before the view model is created, which is given only the note's id and the context
    // and so has to find the conversation in the store.
    context->save();
    auto* sheet
        = new ChatSheet(ChatViewModel::create(note->id(), kSampleSummary, QStringLiteral("local-token"), context),
            QStringLiteral("Launch planning"));
    if (!pendingQuestion.isEmpty())
        QTimer::singleShot(0, sheet, [sheet, pendingQuestion] {
            // Sent once the sheet is on screen, through the same two steps as a typed question.
            // main() gives the chat route a silent response, so the sheet stays in its waiting
            // state for the picture.
            sheet->viewModel().setInputText(pendingQuestion);
            sheet->viewModel().sendMessage();
        });
    return sheet;
}

// Questions and answers alternate. The waiting shot takes the first two entries as one finished
// exchange, so keep the pairs together when adding to the list.
const QList<std::pair<QString, QString>> kSampleConversation {
    { QStringLiteral("user"), QStringLiteral("What did we decide about the export feature?") },
    { QStringLiteral("assistant"),
        QStringLiteral("Export stays **behind the `beta_export` flag** for the beta. The fix for large notes is not "
                       "merged yet, so the team will turn it on once the fix has been on staging for a few days.") },
    { QStringLiteral("user"), QStringLiteral("Who owns the action items?") },
    { QStringLiteral("assistant"),
        QStringLiteral("Three owners came out of the meeting:\n\n"
                       "1. **Maya** finishes the onboarding copy by Friday\n"
                       "2. **Tom** runs the load test on staging and shares the numbers\n"
                       "3. **Priya** drafts the announcement\n\n"
                       "Support gets the release notes a day before the launch.") },
};

// Lists the shots in the order they are taken. Nothing is built yet except the empty workspace
// object; the functions refer to the services and the workspace, so the list must not be used
// after either is gone. It is made anew for each theme, over the same shared objects.
QList<Shot> shots(Services& services)
{
    // Creating the object here is cheap. Its store, recorder and model are built when the first
    // welcome or menu shot calls get().
    if (!fixtures().newNotes)
        fixtures().newNotes = std::make_unique<NewNoteWorkspace>();
    NewNoteWorkspace& newNotes = *fixtures().newNotes;
    SharedAuthManager& auth = *services.auth;
    return {
        { QStringLiteral("sign-in"), [] { return new SignInView(ThemeManager::shared()); } },
        { QStringLiteral("sign-in-error"),
            [] {
                auto* view = new SignInView(ThemeManager::shared());
                view->setAuthenticationError(SharedAuthManager::sessionNotRemovedMessage);
                return view;
            } },
        { QStringLiteral("loading"),
            [&] {
                auto* view = new PreloaderView(auth, services.clock);
                view->appear();
                return view;
            } },
        { QStringLiteral("loading-taking-longer"),
            [&] {
                auto* view = new PreloaderView(auth, services.clock);
                view->appear();
                // The timeout is counted from appear(), so the clock is moved after it. This
                // brings up the message for a slow start without waiting for it in real time.
                services.clock.advance(PreloaderView::kTimeoutSeconds);
                return view;
            } },
        { QStringLiteral("notes-could-not-be-opened"),
            [] {
                if (!fixtures().damagedStore)
                    fixtures().damagedStore = std::make_unique<DamagedStore>();
                return new StoreUnavailableView(fixtures().damagedStore->get());
            } },
        { QStringLiteral("permission-gate-request"),
            [] { return new PermissionGateView(PermissionGateView::Mode::request, {}, {}); } },
        { QStringLiteral("permission-gate-denied"),
            [] { return new PermissionGateView(PermissionGateView::Mode::denied, {}, {}); } },
        { QStringLiteral("audio-initializing"), [] { return new AudioInitializingView; } },
        { QStringLiteral("components"), [] { return componentGallery(); } },
        { QStringLiteral("summary-rendered"), [&] { return summaryTab(services, [](SummaryTabView&) {}); } },
        { QStringLiteral("summary-editing"),
            [&] { return summaryTab(services, [](SummaryTabView& tab) { tab.setShowRawMarkdown(true); }); } },
        { QStringLiteral("summary-error"),
            [&] {
                return summaryTab(services, [](SummaryTabView& tab) {
                    tab.setSummaryGenerationError(
                        QStringLiteral("Couldn’t generate a summary right now. Please try again."));
                });
            } },
        { QStringLiteral("summary-loading"),
            [&] {
                return summaryTab(services, [&](SummaryTabView& tab) {
                    // Reckoned back from the shared clock, so 83 seconds (1 minute 23) have passed
                    // in the picture however far earlier shots moved that clock. The start time is
                    // set before the flag, so the loading state begins with it.
                    tab.setSummaryLoadingStartedAt(services.clock.currentDateTime().addSecs(-83));
                    tab.setGeneratingSummary(true);
                });
            } },
        { QStringLiteral("transcript-long"),
            [&] {
                auto* tab = new TranscriptTabView(sampleNote(services, QStringLiteral("transcription")), nullptr);
                tab->setEditableTranscript(QStringLiteral("stored"));
                auto* area = new QScrollArea;
                // Makes the page follow the width of the visible area, so the long transcript
                // wraps to the window and runs on downwards. The scroll area takes ownership of
                // the page.
                area->setWidgetResizable(true);
                area->setFrameShape(QFrame::NoFrame);
                area->setWidget(onBackground(tab));
                return area;
            } },
        { QStringLiteral("transcript-live"),
            [&] {
                auto* view = new TranscriptParagraphsView;
                TranscriptParagraphsView::Content content;
                // Twelve of the 240 utterances, ending at second 81, keep the view short enough
                // for the words still being spoken, which come after them, to be in the picture.
                content.utterances
                    = sampleNote(services, QStringLiteral("transcription"))->transcriptUtterances().mid(0, 12);
                content.interimText = QStringLiteral("and the announcement goes out");
                content.isRecordingActive = true;
                content.showEllipsis = true;
                view->setContent(content);
                return onBackground(view);
            } },
        { QStringLiteral("transcript-loading"),
            [&] {
                auto* tab = new TranscriptTabView(sampleNote(services, QStringLiteral("youtube")), nullptr);
                tab->setEditableTranscript(QStringLiteral("Loading transcript..."));
                return onBackground(tab);
            } },
        { QStringLiteral("transcript-empty"),
            [&] { return onBackground(new TranscriptTabView(sampleNote(services, QStringLiteral("url")), nullptr)); } },
        { QStringLiteral("description"),
            [&] {
                Note* note = sampleNote(services, QStringLiteral("youtube"));
                note->setSourceDescription(QStringLiteral(
                    "In this talk we walk through how the team plans a beta launch: scoping, feature flags, load "
                    "tests and the announcement.\n\nChapters\n0:00 Intro\n2:15 Scoping the beta\n9:40 Flags and "
                    "risky features\n17:05 Load testing\n24:30 Announcing it"));
                return onBackground(new DescriptionTabView(note));
            } },
        { QStringLiteral("template-sheet"),
            [] {
                auto* sheet = new RecordingStopTemplateSheet(sampleTemplates(), true);
                return sheet;
            } },
        { QStringLiteral("template-sheet-library"),
            [] {
                auto* sheet = new RecordingStopTemplateSheet(sampleTemplates(), true);
                // The key has to exist in sampleTemplates(). It is chosen before the library is
                // opened, so the open list already has a selected entry.
                sheet->selectTemplate(QStringLiteral("standup"));
                sheet->toggleTemplateLibrary();
                return sheet;
            } },
        { QStringLiteral("template-sheet-no-templates"),
            [] {
                auto* sheet = new RecordingStopTemplateSheet({}, true);
                sheet->toggleTemplateLibrary();
                return sheet;
            } },
        { QStringLiteral("template-sheet-long-names"),
            [] {
                QList<Template> templates = sampleTemplates();
                // Added to a copy for this shot alone, so the other template sheets keep their
                // ordinary names. Its key is what selectTemplate() is given below.
                templates.append({ QStringLiteral("long"),
                    QStringLiteral("Customer discovery interview for the enterprise pilot programme, with pains"),
                    QStringLiteral("Pains, gains, current tools, budget owner and next steps"),
                    QStringLiteral("customer-research-for-the-enterprise-pilot-programme") });
                auto* sheet = new RecordingStopTemplateSheet(templates, true);
                sheet->selectTemplate(QStringLiteral("long"));
                sheet->toggleTemplateLibrary();
                return sheet;
            } },
        { QStringLiteral("filter-and-sort"), [] { return filterAndSort(); } },
        { QStringLiteral("folder-sheet"), [] { return folderSheet(false); } },
        { QStringLiteral("folder-sheet-empty"), [] { return folderSheet(true); } },
        { QStringLiteral("folders-and-chips"), [] { return foldersAndChips(); } },
        { QStringLiteral("meeting-detected"), [] { return new MeetingCardShot; } },
        { QStringLiteral("welcome-first-note"), [&newNotes] { return welcome(newNotes, false, false); } },
        { QStringLiteral("welcome-select-note"), [&newNotes] { return welcome(newNotes, true, false); } },
        { QStringLiteral("welcome-new-note-menu"), [&newNotes] { return welcome(newNotes, false, true); } },
        { QStringLiteral("note-new-note-menu"), [&newNotes] { return noteScreenMenu(newNotes); } },
        { QStringLiteral("new-note-how-should-plus-work"),
            [] {
                QMessageBox* prompt = NewNoteFlow::showSetupPrompt(nullptr, {});
                // main() holds the prompt in a unique_ptr. If the prompt also deleted itself on
                // closing, it would be deleted twice.
                prompt->setAttribute(Qt::WA_DeleteOnClose, false);
                return prompt;
            } },
        { QStringLiteral("import-youtube"), [] { return importSheet(URLInputSheet::Kind::youTube, {}, false); } },
        { QStringLiteral("import-youtube-invalid"),
            [] { return importSheet(URLInputSheet::Kind::youTube, QStringLiteral("youtube.com/shorts/abc"), false); } },
        { QStringLiteral("import-web-page"),
            [] {
                return importSheet(URLInputSheet::Kind::webPage, QStringLiteral("https://example.com/article"), false);
            } },
        { QStringLiteral("import-web-page-empty-submit"),
            [] { return importSheet(URLInputSheet::Kind::webPage, {}, true); } },
        { QStringLiteral("note-summary"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::summary, *services.live); } },
        { QStringLiteral("note-more-menu"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::moreMenu, *services.live); } },
        { QStringLiteral("note-recording"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::recording, *services.live); } },
        { QStringLiteral("recording-widget"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::recordingWidget, *services.live); } },
        { QStringLiteral("note-transcript"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::transcript, *services.live); } },
        { QStringLiteral("note-transcript-editing"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::transcriptEditing, *services.live); } },
        { QStringLiteral("note-template-picker"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::templatePicker, *services.live); } },
        { QStringLiteral("note-tags"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::tags, *services.live); } },
        { QStringLiteral("note-add-tag"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::addTag, *services.live); } },
        { QStringLiteral("note-description"),
            [&] { return new NoteScreenShot(NoteScreenShot::State::description, *services.live); } },
        { QStringLiteral("chat-conversation"), [&] { return chatSheet(services, kSampleConversation, {}); } },
        { QStringLiteral("chat-empty"), [&] { return chatSheet(services, {}, {}); } },
        { QStringLiteral("chat-waiting-for-answer"),
            [&] {
                // The first question with its answer, so the new question follows a finished
                // exchange.
                return chatSheet(services, kSampleConversation.mid(0, 2),
                    QStringLiteral("Which risks did anyone raise about the launch date?"));
            } },
        { QStringLiteral("alert-database-corruption"),
            [] {
                return alert(QStringLiteral("databaseCorruptionAlert"), QStringLiteral("Database Corruption Detected"),
                    QStringLiteral(
                        "Your Pendra database has detected corruption and needs repair. This will delete the "
                        "local database and restore your notes from iCloud. A backup will be created "
                        "first.\n\nError: database disk image is malformed"),
                    { QStringLiteral("Repair Now"), QStringLiteral("Later") });
            } },
        { QStringLiteral("alert-service-unavailable"),
            [] {
                return alert(QStringLiteral("serviceUnavailableAlert"), QStringLiteral("Service Unavailable"),
                    SignInView::healthAlertMessageFor(QStringLiteral("Network error: Connection refused")),
                    { QStringLiteral("OK") });
            } },
        { QStringLiteral("alert-delete-selected-notes"),
            [] {
                return alert(QStringLiteral("deleteSelectedNotesAlert"), QStringLiteral("Delete Selected Notes?"),
                    QStringLiteral("Are you sure you want to delete 3 notes? This action cannot be undone."),
                    { QStringLiteral("Delete 3 Notes"), QStringLiteral("Cancel") });
            } },
    };
}

// Writes the picture and returns false if it could not be saved, which main() counts as a failure.
// The widget must be visible for a screen capture, while the ordinary path asks the widget to draw
// itself.
bool save(QWidget* widget, const QString& path)
{
    if (widget->property("capturesScreen").toBool()) {
        // What the screen shows over the widget's area, floating windows included.
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        // Window 0 stands for the whole desktop, so the area is given in screen coordinates.
        // Anything lying over the widget is in the picture, which is the point here but also means
        // nothing else may cover it.
        return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).save(path);
    }
    // Draws the widget and its children into an image, so neither other windows nor the window
    // frame can get into it.
    const QPixmap pixmap = widget->grab();
    return pixmap.save(path);
}

// Notes a user of a few weeks would have: meetings, a lecture, imports, over the last days, some in folders.
void seedNotes(ManagedObjectContext* context)
{
    // One note to create. The type decides whether it gets a source address, an empty folder means
    // it is filed nowhere, and the gist is its whole summary except for the note that is opened.
    struct Seed {
        QString title;
        QString type;
        int daysAgo;
        int hour;
        QStringList tags;
        QString folder;
        QString gist;
    };
    // There are eleven, and shootSignedInWindow() waits for exactly that many and then for twelve
    // with its own note. Change those numbers when adding or removing one. "Launch planning" is
    // looked up by title there and again below.
    const QList<Seed> seeds {
        { "Launch planning", "transcription", 0, 10, { "planning", "beta" }, "Work",
            "The beta ships to the first 200 users on Tuesday; export stays behind a flag." },
        { "Design review: onboarding flow", "transcription", 0, 9, { "design" }, "Work",
            "Shorter sign-up, one welcome screen instead of three, new empty states." },
        { "Customer call with Northwind", "transcription", 1, 16, { "customer-feedback" }, "Customer calls",
            "They want shared folders and an export to their wiki before renewing." },
        { "How to run a great beta", "youtube", 1, 11, { "learning" }, {},
            "Pick a small cohort, ship behind flags, talk to every user in week one." },
        { "Weekly sync", "transcription", 1, 9, { "weekly-sync" }, "Work",
            "Hiring is on track; the load test moves to Thursday." },
        { "Interview: senior backend engineer", "transcription", 3, 14, { "hiring", "interview" }, "Work",
            "Strong on databases and on-call; a bit light on API design." },
        { "Pricing page ideas", "url", 3, 12, { "roadmap" }, {},
            "Three tiers, yearly discount up front, a clear free plan." },
        { "Lecture 7: distributed consensus", "transcription", 4, 10, { "lecture" }, "Lectures",
            "Raft in detail: leader election, log replication and safety." },
        { "Budget review Q1", "transcription", 6, 15, { "budget" }, "Work",
            "Cloud costs are 12% over plan; travel is under." },
        { "Customer call with Contoso", "transcription", 6, 11, { "customer-feedback" }, "Customer calls",
            "Happy with transcripts; asked for speaker names in exports." },
        { "Roadmap brainstorm", "transcription", 8, 13, { "roadmap", "planning" }, "Work",
            "Mobile companion, team spaces and calendar sync lead the list." },
    };
    // The opened note's summary, without the sample's heading and its raw-HTML line.
    QString summary = kSampleSummary;
    // Exact matches: if the wording in kSampleSummary changes, nothing is replaced and the text
    // stays in the picture without any error.
    summary.replace(QStringLiteral("## Launch planning\n"), QString());
    summary.replace(QStringLiteral("; raw <b>HTML</b> shows as written"), QString());
    // Read once, so a run that crosses midnight still dates all the notes from the same day.
    const QDateTime now = QDateTime::currentDateTime();
    for (const Seed& seed : seeds) {
        auto* note = context->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(seed.title);
        note->setNoteType(seed.type);
        // An entry with 6 days and hour 15 is dated six days ago at 15:05 local time. Dating from
        // today keeps the list's recent notes recent whenever the program runs.
        note->setTimestamp(QDateTime(now.date().addDays(-seed.daysAgo), QTime(seed.hour, 5)));
        note->setSummary(seed.title == QStringLiteral("Launch planning") ? summary : seed.gist);
        note->setSummaryType(QStringLiteral("default-summary"));
        note->setTranscription(
            QStringLiteral("Okay, let's get started. The main thing today is the beta launch and what still blocks it. "
                           "Onboarding is done apart from the copy."));
        if (seed.type == QStringLiteral("youtube"))
            note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
        else if (seed.type == QStringLiteral("url"))
            note->setSourceURL(QStringLiteral("https://example.com/pricing-ideas"));
        for (const QString& tag : seed.tags)
            note->addTagByName(tag, context);
        if (!seed.folder.isEmpty())
            note->setFolder(Folder::getOrCreate(seed.folder, context));
    }
    // One save at the end, so the new notes reach the store together.
    context->save();
}

// Many more notes, one every few hours back over the years before the seeded ones.
void seedManyNotes(ManagedObjectContext* context, int count)
{
    const QStringList subjects { QStringLiteral("Weekly sync"), QStringLiteral("Customer call"),
        QStringLiteral("Standup"), QStringLiteral("Design review"), QStringLiteral("Lecture"),
        QStringLiteral("Interview"), QStringLiteral("Planning"), QStringLiteral("Retro") };
    // The oldest seeded note is eight days old, so starting ten days back puts these below all of
    // the seeded ones when sorted by date.
    const QDateTime start = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < count; ++i) {
        auto* note = context->insert<Note>();
        note->setId(QUuid::createUuid());
        // The newest gets the highest number: with 10,000 notes the first is "Weekly sync #10000"
        // and the last ends in #1.
        note->setTitle(QStringLiteral("%1 #%2").arg(subjects.at(i % subjects.size())).arg(count - i));
        note->setNoteType(QStringLiteral("transcription"));
        // Five hours apart, 10,000 notes reach back about 2083 days, or 5.7 years. The
        // multiplication is done in 64 bits, since a 32-bit int would overflow beyond some 119,000
        // notes.
        note->setTimestamp(start.addSecs(-qint64(i) * 5 * 3600));
        note->setSummary(QStringLiteral("Notes from the %1: decisions, owners and next steps.")
                             .arg(subjects.at(i % subjects.size()).toLower()));
        note->setTranscription(QStringLiteral("Thanks everyone for joining."));
    }
    context->save();
}

// The signed-in window's own screens: the list with a note open, the settings pages, a long list.
void shootSignedInWindow(MainWindow* window, const QString& folder, const QString& theme,
    const std::function<void(QWidget*, const QString&)>& shoot)
{
    // The main content exists only when the window is showing it. With no root view the test below
    // stops at once, without waiting.
    RootView* root = window->mainContentView() ? window->mainContentView()->rootView() : nullptr;
    if (!root || !waitFor([&] { return root->notesListViewModel() && window->findChild<NotesListView*>(); })) {
        // A null widget makes shoot() record a failure under the name of the first picture, so a
        // window that never became ready shows in the output and in the exit code.
        shoot(nullptr, QStringLiteral("%1/main-window-note-%2.png").arg(folder, theme));
        return;
    }
    NotesListViewModel* model = root->notesListViewModel();
    auto* list = window->findChild<NotesListView*>();
    ManagedObjectContext* context = model->viewContext();
    seedNotes(context);
    // Waits on the list's own model rather than on the store, because the notes have to reach the
    // list before one can be picked from it.
    waitFor([&] { return list->model()->notes().size() >= 11; });
    for (Note* note : list->model()->notes())
        if (note->title() == QStringLiteral("Launch planning"))
            model->selectNote(note);
    // Opening a note offers no single condition to wait for, so the detail side is given a fixed
    // time to load and lay itself out.
    settle(1500);
    shoot(window, QStringLiteral("%1/main-window-note-%2.png").arg(folder, theme));

    // A note whose title, tags and folder run longer than their places, open in the window at its least
    // size, its usual size and very wide, and then in a large desktop font.
    UserDefaults::standard().setValue(QStringLiteral("showTags"), true);
    auto* longNote = context->insert<Note>();
    longNote->setId(QUuid::createUuid());
    longNote->setTitle(QStringLiteral(
        "Quarterly business review with the enterprise customer success, sales engineering and product marketing "
        "teams about the renewal, the pilot's results and the roadmap for the next two quarters"));
    longNote->setNoteType(QStringLiteral("transcription"));
    longNote->setTimestamp(QDateTime::currentDateTime());
    longNote->setSummary(QStringLiteral("The renewal depends on shared folders and an export to the customer's wiki."));
    longNote->setSummaryType(QStringLiteral("default-summary"));
    longNote->setTranscription(QStringLiteral("Thanks everyone for joining."));
    for (const QString& tag : { QStringLiteral("customer-feedback-from-the-enterprise-pilot-programme"),
             QStringLiteral("quarterly-business-review"), QStringLiteral("renewal") })
        longNote->addTagByName(tag, context);
    longNote->setFolder(Folder::getOrCreate(
        QStringLiteral("Customer research interviews for the enterprise pilot programme"), context));
    context->save();
    // The eleven seeded notes and this one.
    waitFor([&] { return list->model()->notes().size() >= 12; });
    model->selectNote(longNote);
    settle(1500);
    // Done after the note is selected and settled, since the expanded tags belong to the note view
    // that the selection creates.
    for (auto* sidebar : window->findChildren<FolderSidebarView*>())
        sidebar->setExpanded(true);
    for (auto* note : window->findChildren<NoteDetailPlaceholderView*>())
        note->setIsTagsExpanded(true);
    settle(800);
    shoot(window, QStringLiteral("%1/main-window-long-names-%2.png").arg(folder, theme));
    // The least size is asked of the window itself, so the picture follows any change to its
    // minimum.
    const QList<std::pair<QSize, QString>> sizes { { window->minimumSize(), QStringLiteral("least-size") },
        { QSize(2200, 900), QStringLiteral("wide") } };
    for (const auto& [size, name] : sizes) {
        window->resize(size);
        settle(1000);
        shoot(window, QStringLiteral("%1/main-window-long-names-%2-%3.png").arg(folder, name, theme));
    }
    window->resize(kWindowSize);
    {
        // The font is application-wide. The usual one is kept to be put back below, or the later
        // pictures, those of the second theme among them, would be taken in large type.
        const QFont usual = QApplication::font();
        QFont large = usual;
        large.setPixelSize(20);
        QApplication::setFont(large);
        settle(1000);
        shoot(window, QStringLiteral("%1/main-window-large-font-%2.png").arg(folder, theme));
        // Asked again rather than reused from above, since a larger font can raise the window's
        // minimum size.
        window->resize(window->minimumSize());
        settle(1000);
        shoot(window, QStringLiteral("%1/main-window-large-font-least-size-%2.png").arg(folder, theme));
        window->resize(kWindowSize);
        QApplication::setFont(usual);
        settle(500);
    }
    // A search that finds nothing.
    list->setSearchText(QStringLiteral("quarterly okr retrospective with the whole leadership team"));
    settle(800);
    shoot(window, QStringLiteral("%1/main-window-no-search-results-%2.png").arg(folder, theme));
    // The search has to be cleared: the wait for 10,000 notes further down counts what the list
    // shows, and a filter left in place would keep it from being met.
    list->setSearchText(QString());
    settle(300);

    root->setShowingSettingsSheet(true);
    if (SettingsView* settings = root->settingsSheet()) {
        const QList<std::pair<SettingsView::SettingsSection, QString>> pages {
            { SettingsView::SettingsSection::general, QStringLiteral("general") },
            { SettingsView::SettingsSection::account, QStringLiteral("account") },
            { SettingsView::SettingsSection::obsidian, QStringLiteral("vault-sync") },
            { SettingsView::SettingsSection::sendFeedback, QStringLiteral("send-feedback") },
            { SettingsView::SettingsSection::helpCenter, QStringLiteral("help-center") },
            { SettingsView::SettingsSection::tools, QStringLiteral("tools") },
        };
        for (const auto& [section, name] : pages) {
            settings->selectSection(section);
            settle(400);
            shoot(settings, QStringLiteral("%1/settings-%2-%3.png").arg(folder, name, theme));
            // Only the general page is pictured again at two further scroll positions; the other
            // pages go straight on to the next.
            if (section != SettingsView::SettingsSection::general)
                continue;
            // The general page's lower half: transcription language and sync.
            auto* picker = settings->findChild<QWidget*>(QStringLiteral("settingsLanguagePicker"));
            // Climbs from the control to the nearest scroll area around it, so this does not
            // depend on how deeply the page is nested. If the control is not found, the loop does
            // not run and the page is pictured where it stands.
            for (QWidget* up = picker; up; up = up->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                    // Keeps 160 pixels above and below the picker in view, so the settings around
                    // it are in the picture and not just the control at the edge.
                    scroll->ensureWidgetVisible(picker, 0, 160);
                    break;
                }
            settle(300);
            shoot(settings, QStringLiteral("%1/settings-general-lower-%2.png").arg(folder, theme));
            // Its end: the mirror folder, Fix iCloud Issues, Onboarding and About.
            auto* build = settings->findChild<QWidget*>(QStringLiteral("settingsBuildValue"));
            for (QWidget* up = build; up; up = up->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                    scroll->ensureWidgetVisible(build, 0, 40);
                    break;
                }
            settle(300);
            shoot(settings, QStringLiteral("%1/settings-general-end-%2.png").arg(folder, theme));
        }
        // Closed before the long list is pictured, so the sheet does not lie over the window.
        settings->close();
        settle(300);
    }

    seedManyNotes(context, 10'000);
    // Loading this many notes can take far longer than waitFor()'s usual ten seconds, so it gets
    // two minutes. The twelve earlier notes are in the count as well.
    waitFor([&] { return list->model()->notes().size() >= 10'000; }, 120'000);
    // With nothing selected, the picture shows the long list beside the window's state for no open
    // note.
    model->setSelectedNoteIDs({});
    settle(500);
    QScrollBar* bar = list->listView()->verticalScrollBar();
    // The list lays its rows out in batches: scroll once every row has its place (each is over 40 px high).
    waitFor([&] { return bar->maximum() > 10'000 * 40; }, 60'000);
    // Goes to the middle, where rows were never on screen before, so the picture also shows that
    // rows far down are drawn properly. It needs the full height first, or half the maximum would
    // be a place near the top.
    bar->setValue(bar->maximum() / 2);
    settle(800);
    shoot(window, QStringLiteral("%1/main-window-10000-notes-%2.png").arg(folder, theme));
}

} // namespace

// Takes the output folder as its one optional argument. Prints a line for each picture, and exits
// with 0 only if all of them were saved.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Qt derives the application's data directory from this identity, so it has to be set before
    // the stores and settings are used and before that directory is cleared below.
    PendraApp::setApplicationIdentity();
    // Windows come and go one at a time, and between two shots none may be open. Qt would
    // otherwise take that as the end of the application.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    QTextStream out(stdout);

    // The local stand-ins: sign-in, backend and live transcription on 127.0.0.1.
    FakeAuthServer authServer;
    FakeBackend backend;
    FakeLiveTranscriptionServer live;
    live.listen();
    authServer.useAsAuthService();
    backend.useAsBackend();
    backend.on("GET", "/api/health", FakeResponse::json(QJsonObject { { "status", "ok" } }));
    // Set before the first recording, so the transcription client finds the local address when it
    // connects.
    qputenv("PENDRA_LIVE_TRANSCRIPTION_URL", live.url().toEncoded());

    backend.on("POST", "/api/transcription/start",
        FakeResponse::json(
            QJsonObject { { "session_id", "shot-1" }, { "message", "started" }, { "ended_previous_sessions", 0 } }));
    // Any key does here, because this program sets no expected key on the live server.
    backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", "local-live-key" } }));
    backend.on("POST", "/api/transcription/end",
        FakeResponse::json(QJsonObject { { "session_id", "shot-1" }, { "message", "ended" } }));
    // Never answers, which is what holds the waiting chat shot in its waiting state.
    backend.on("POST", "/api/chat", FakeResponse::silent());
    backend.on("GET", "/api/templates",
        FakeResponse::json(QJsonObject { { "templates",
            QJsonArray { QJsonObject { { "key", "meeting" }, { "title", "Meeting notes" },
                { "description", "Decisions and actions" } } } } }));

    Services services;
    // Declared after the services, so it runs before they are destroyed, and before the servers
    // and the application go. As a scope guard it also covers the early return further down.
    const auto dropFixtures = qScopeGuard([] { fixtures() = SharedFixtures {}; });
    services.auth = std::make_unique<SharedAuthManager>(services.clock);
    services.live = &live;
    services.notes = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    services.notes->persistentStoreDescriptions().first().url = QStringLiteral("/dev/null");
    // Loads the store during the call below, so the first shot can insert notes straight away.
    services.notes->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    services.notes->loadPersistentStores(
        nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>&) {});
    services.streaming = std::make_unique<StreamingSummaryViewModel>(&StreamingSummaryViewModel::defaultClientFactory,
        StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds, &services.clock);
    int failures = 0;
    for (const AppearanceMode mode : { AppearanceMode::light, AppearanceMode::dark }) {
        // Set before the list of shots is made and used, so each widget is built in the theme it
        // is pictured in, not switched over afterwards.
        ThemeManager::shared().setCurrentAppearanceMode(mode);
        PendraApp::applyAppearance();
        const QString theme = mode == AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const Shot& shot : shots(services)) {
            // Owned by this pass of the loop, so each shot is destroyed before the next is built.
            // This matters for the recording shots, which stop their recording in the destructor
            // and share one live server.
            std::unique_ptr<QWidget> widget(shot.make());
            if (!qobject_cast<QDialog*>(widget.get())) // alerts and sheets keep their own size
                widget->resize(kWindowSize);
            widget->show();
            // Lets the deferred steps of the shots run: menus opened by zero timers, popovers
            // after 50 ms, panels placed after the show.
            settle(400);
            // A menu that is still moving is only reported. The picture is saved all the same and
            // does not count as a failure.
            if (!waitForOpenMenus(widget.get()))
                out << "menu still opening: " << shot.name << Qt::endl;
            const QString path = QStringLiteral("%1/%2-%3.png").arg(folder, shot.name, theme);
            if (!save(widget.get(), path)) {
                ++failures;
                out << "failed: " << path << Qt::endl;
            } else {
                out << path << Qt::endl;
            }
        }

        // The real application, signed in through a sign-in callback.
        const auto issued = authServer.createSession({ QStringLiteral("6f1d2c7e-4b1a-4c1e-9a55-2d0c5e3b7a10"),
            QStringLiteral("ada@example.com"), QJsonObject { { "full_name", "Ada Lovelace" } } });
        // The tokens travel in the fragment, after the #, as a browser would hand them back after
        // signing in. Each theme gets a newly issued session.
        const QUrl callback(
            QStringLiteral("com.pendra.notes://auth-callback#access_token=%1&refresh_token=%2&expires_in=%3")
                .arg(issued.accessToken, issued.refreshToken)
                .arg(issued.expiresIn));
        // Each theme starts from an empty store.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        // Lives to the end of this pass, so the first theme's application has gone, and with it
        // its claim on the bus name, before the second starts. It is created only after the old
        // data directory is removed, since it opens its store there.
        PendraApp pendra(callback);
        if (!pendra.start()) {
            out << "failed: another Pendra owns the session bus name" << Qt::endl;
            return 1;
        }
        MainWindow* window = pendra.mainWindow();
        window->resize(kWindowSize);
        // The result is kept rather than acted on: shoot() reports the missing sign-in with the
        // first picture, and the remaining window pictures are skipped.
        const bool signedIn = waitFor([&] { return window->content() == MainWindow::Content::signedIn; });
        settle(1500);
        // Saves like the loop above but also counts a failure for a missing widget or a failed
        // sign-in. shootSignedInWindow() is handed this function, so its pictures go into the same
        // count.
        const auto shoot = [&](QWidget* widget, const QString& path) {
            if (!signedIn || !widget || !save(widget, path)) {
                ++failures;
                out << "failed: " << path << (signedIn ? "" : " (not signed in)") << Qt::endl;
            } else {
                out << path << Qt::endl;
            }
        };
        shoot(window, QStringLiteral("%1/main-window-empty-%2.png").arg(folder, theme));
        if (signedIn)
            shootSignedInWindow(window, folder, theme, shoot);
        window->hide();
    }
    return failures == 0 ? 0 : 1;
}
