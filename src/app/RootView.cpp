#include "app/RootView.h"

#include "app/StoreUnavailableView.h"
#include "app/UpdateButton.h"
#include "app/UpdateChecker.h"
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "backend/HealthCheckService.h"
#include "platform/AppIdentity.h"
#include "platform/AudioCaptureSource.h"
#include "platform/Console.h"
#include "platform/PrivacySettings.h"
#include "session/SharedAuthManager.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "backend/BackendError.h"
#include "store/SharedPersistenceController.h"
#include "summaries/LLMTranscriber.h"
#include "transcription/TranscriptionService.h"
#include "ui/common/AlertBox.h"
#include "ui/common/Palette.h"
#include "ui/common/SignInView.h"
#include "ui/common/ThemeManager.h"
#include "ui/new_note/AudioInitializingView.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/new_note/PermissionGateView.h"
#include "ui/new_note/WelcomeView.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/settings/SettingsView.h"
#include "ui/recording_widget/RecordingWidgetController.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"
#include "meetings/NotificationHelper.h"
#include "workspace/NotesListViewModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace pendra {

namespace {

    RootView::NotesListFactory& notesListFactory()
    {
        static RootView::NotesListFactory factory;
        return factory;
    }

} // namespace

void RootView::setNotesListFactory(NotesListFactory factory)
{
    notesListFactory() = std::move(factory);
}

RootView::RootView(AudioRecordingPermission& permission, SharedPersistenceController& persistence,
    SharedAuthManager& authManager, UpdateChecker* updateChecker, QNetworkAccessManager* network, QWidget* parent)
    : QWidget(parent)
    , m_permission(permission)
    , m_persistence(persistence)
    , m_authManager(authManager)
    , m_updateChecker(updateChecker)
    , m_network(network)
{
    setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_gate = new PermissionGateView(PermissionGateView::Mode::request, {}, {}, m_stack);
    m_initializing = new AudioInitializingView(m_stack);
    m_stack->addWidget(m_gate);
    m_stack->addWidget(m_initializing);

    m_updateButton = new UpdateButton(this);
    m_updateButton->hide();
    connect(m_updateButton, &QPushButton::clicked, this, &RootView::installUpdateRequested);
    m_recordingWidget = new RecordingWidgetController(this);
    m_recordingWidget->setStopAction([this] { stopRecording(); });
    if (m_updateChecker) {
        connect(m_updateChecker, &UpdateChecker::isUpdateAvailableChanged, this, &RootView::placeUpdateButton);
    }

    connect(&m_permission, &AudioRecordingPermission::statusChanged, this, &RootView::showContent);
    connect(&m_authManager, &SharedAuthManager::accessTokenChanged, this, &RootView::attachTranscriber);
    // The first load renews the restore version too: a list built before it would be thrown away with
    // whatever it had started, so the list waits for the load to end and follows the version from there.
    connect(
        &m_persistence, &SharedPersistenceController::databaseRestoreVersionChanged, this, &RootView::updateNotesList);
    connect(&m_persistence, &SharedPersistenceController::storeReady, this, &RootView::updateNotesList);
    connect(&m_persistence, &SharedPersistenceController::databaseHealthChanged, this, &RootView::updateNotesList);
    NotificationCenter::defaultCenter().observe(
        NotesListViewModel::kCreateNewNoteFromMeeting, this, [this](const Notification& notification) {
            if (!m_notesListViewModel && (m_recorder || m_setUpScheduled))
                m_pendingMeetingAction = notification;
        });
    showContent();
}

RootView::~RootView()
{
    // The recorder is stopped by disappear(); whatever is left goes with the view: the widget and the
    // workspace that borrow the recorder first, then the recorder, then its tap.
    m_recordingWidget->stopMonitoring();
    delete m_notesList;
    delete m_notesListViewModel;
    delete m_recorder;
    delete m_tap;
}

ProcessTap* RootView::tap() const
{
    return m_tap;
}

ProcessTapRecorder* RootView::recorder() const
{
    return m_recorder;
}

NotesListViewModel* RootView::notesListViewModel() const
{
    return m_notesListViewModel;
}

QString RootView::searchText() const
{
    if (auto* list = qobject_cast<NotesListView*>(m_notesList.data()))
        return list->searchText();
    return m_searchText;
}

QWidget* RootView::currentContent() const
{
    return m_stack->currentWidget();
}

void RootView::showContent()
{
    using Status = AudioRecordingPermission::Status;
    const Status status = m_permission.status();
    const auto refresh = [this] { m_permission.updateStatuses(); };
    if (status == Status::unknown) {
        m_gate->setMode(
            PermissionGateView::Mode::request, [this] { m_permission.request(); }, refresh);
        m_stack->setCurrentWidget(m_gate);
    } else if (status == Status::denied) {
        m_gate->setMode(
            PermissionGateView::Mode::denied, [] { openPrivacySettings(); }, refresh);
        m_stack->setCurrentWidget(m_gate);
    } else if (m_recorder && m_notesList) {
        m_stack->setCurrentWidget(m_notesList);
    } else {
        m_stack->setCurrentWidget(m_initializing);
    }
    placeUpdateButton();
}

void RootView::appear()
{
    m_permission.updateStatuses();
    if (!m_recorder && !m_setUpScheduled) {
        // The first frame shows the initializing view; the tap and recorder come on the next turn.
        m_setUpScheduled = true;
        QTimer::singleShot(0, this, &RootView::setUp);
    }
    m_healthCheck.cancel();
    m_healthCheck = HealthCheckService::performHealthCheck(
        this, [this](HealthCheckResult result) { handleHealthCheckResult(result.success, result.message); });
}

void RootView::setUp()
{
    m_setUpScheduled = false;
    if (m_recorder)
        return;
    console(QStringLiteral("[RootView.task] Starting task to set up audio tap..."));
    console(QStringLiteral("[RootView.task] Initializing ProcessTap..."));
    auto* tap = new ProcessTap(TapTarget::systemAudio, false, &m_permission, nullptr, this);
    console(QStringLiteral("[RootView.task] Initializing ProcessTapRecorder..."));
    auto* recorder = new ProcessTapRecorder(tap, this);
    m_recorder = recorder;
    m_tap = tap;
    updateNotesList();
    attachTranscriber(m_authManager.accessToken());
    m_recordingWidget->startMonitoring(recorder, [this] { emit recordingWidgetTapped(); });
}

namespace {

    // The welcome screen in the list's detail column: it follows whether the list holds notes, and the
    // import sheets it asks for open over the window.
    QWidget* makeWelcomeView(NotesListView& list, QWidget* parent, QPointer<NotesListViewModel> viewModel)
    {
        auto* welcome = new WelcomeView(viewModel, parent);
        QPointer<NotesListModel> model(list.model());
        auto follow = [welcome, model] {
            if (model)
                welcome->setHasNotes(!model->notes().isEmpty());
        };
        if (model)
            QObject::connect(model, &NotesListModel::refreshed, welcome, follow);
        follow();
        auto present = [welcome, viewModel](URLInputSheet::Kind kind) {
            if (viewModel)
                NewNoteFlow::presentImportSheet(kind, welcome, *viewModel);
        };
        QObject::connect(welcome, &WelcomeView::importYouTubeRequested, welcome,
            [present] { present(URLInputSheet::Kind::youTube); });
        QObject::connect(welcome, &WelcomeView::importWebPageRequested, welcome,
            [present] { present(URLInputSheet::Kind::webPage); });
        return welcome;
    }

} // namespace

void RootView::updateNotesList()
{
    if (!m_recorder || !m_persistence.isLoadFinished())
        return;
    // A repair takes the store away under the list built over it: the list then gives way to the screen that asks
    // for a restart, rather than stand empty, with every new note failing to save.
    const bool listWithoutStore = m_notesListViewModel && !m_persistence.container().isLoaded();
    if (m_notesList && m_notesListVersion == m_persistence.databaseRestoreVersion() && !listWithoutStore)
        return;
    rebuildNotesList();
    if (m_pendingMeetingAction && m_notesListViewModel) {
        const Notification action = *std::exchange(m_pendingMeetingAction, std::nullopt);
        m_notesListViewModel->handleMeetingNotificationAction(action);
    }
}

void RootView::rebuildNotesList()
{
    // A restored store gets a new list with a new workspace; the recorder and tap stay.
    m_notesListVersion = m_persistence.databaseRestoreVersion();
    m_searchText = searchText();
    delete m_notesList;
    delete m_notesListViewModel;
    QWidget* list = nullptr;
    if (!m_persistence.container().isLoaded()) {
        // No workspace over a store that did not open: its empty list would pass for having no notes, and what
        // the user made in it could never be saved.
        auto* unavailable = new StoreUnavailableView(m_persistence, m_stack);
        connect(unavailable, &StoreUnavailableView::repairRequested, this, &RootView::databaseRepairRequested);
        connect(unavailable, &StoreUnavailableView::quitRequested, this, &RootView::terminateRequested);
        list = unavailable;
    } else if (ManagedObjectContext* context = m_persistence.viewContext()) {
        m_notesListViewModel = new NotesListViewModel(context, m_recorder, &m_persistence, &m_authManager,
            &m_permission, &NotificationHelper::shared(), {}, nullptr, this);
        if (notesListFactory())
            list = notesListFactory()(*this, *m_notesListViewModel);
        if (!list) {
            auto* notesList = new NotesListView(m_notesListViewModel, &m_persistence, m_stack);
            notesList->setWelcomeViewFactory(
                [viewModel = QPointer<NotesListViewModel>(m_notesListViewModel)](
                    NotesListView& list, QWidget* parent) { return makeWelcomeView(list, parent, viewModel); });
            notesList->setDetailViewFactory([this](Note& note, NotesListViewModel& viewModel, QWidget* parent) {
                auto* screen = new NoteDetailPlaceholderView(&note, &viewModel, parent);
                screen->setToolbarTrailingReserve(updateButtonReserve());
                // It appears once it stands in the detail column.
                QTimer::singleShot(0, screen, [screen] { screen->appear(); });
                return screen;
            });
            connect(notesList, &NotesListView::settingsRequested, this, [this] { setShowingSettingsSheet(true); });
            if (!m_searchText.isEmpty())
                notesList->setSearchText(m_searchText);
            list = notesList;
            notesList->appear();
        }
    }
    if (!list)
        return;
    m_notesList = list;
    m_stack->addWidget(list);
    showContent();
}

void RootView::attachTranscriber(const QString& token)
{
    if (!m_recorder || token.isEmpty() || token == m_attachedTranscriberToken)
        return;
    std::shared_ptr<LLMTranscriber> transcriber;
    try {
        transcriber = std::make_shared<LLMTranscriber>(m_network, token);
        QPointer<SharedAuthManager> manager(&m_authManager);
        transcriber->setOnAuthenticationFailure([manager] {
            if (manager)
                manager->handleAuthenticationFailure();
        });
    } catch (const BackendException&) {
        transcriber.reset();
    }
    m_transcriber = transcriber;
    // The recorder keeps the whole facade alive through its transcription service.
    m_recorder->setTranscriber(transcriber
            ? std::shared_ptr<TranscriptionService>(transcriber, &transcriber->transcriptionService())
            : nullptr);
    m_attachedTranscriberToken = token;
    console(QStringLiteral("[RootView] Transcriber (re)attached with token length: %1").arg(token.size()));
}

void RootView::stopRecording(std::function<void()> done)
{
    NotesListViewModel* workspace = m_notesListViewModel;
    if (workspace && workspace->newNoteBeingRecorded() && !workspace->isTranscriptionPaused()) {
        // The pause writes the final transcript into the note. A stop the user asked for then ends the
        // recording, as the note screen's Stop does: left paused, the workspace would offer no new note.
        QPointer<NotesListViewModel> model(workspace);
        QPointer<Note> note(workspace->newNoteBeingRecorded());
        workspace->pauseTranscription([model, note, done = std::move(done)] {
            if (model && note && model->isTranscriptionPaused()) {
                model->clearRecordingState(note);
                // Its transcript is what the note has to show, with the actions that follow a recording.
                if (model->selectedNoteIDs().contains(note->objectID()))
                    model->setSelectedDetailTab(2);
            }
            if (done)
                done();
        });
        return;
    }
    // A recording the workspace does not know of has no note to write into.
    if (m_recorder && m_recorder->isRecording()) {
        m_recorder->stop(this, [done = std::move(done)](const QString&) {
            if (done)
                done();
        });
        return;
    }
    if (done)
        done();
}

void RootView::disappear()
{
    // The notes list and its note screen go too: what the user typed there is saved before anything stops.
    if (auto* list = qobject_cast<NotesListView*>(m_notesList))
        list->disappear();
    // The settings sheet belongs to the signed-in content: it leaves with it, at sign-out too.
    setShowingSettingsSheet(false);
    m_pendingMeetingAction.reset();
    m_healthCheck.cancel();
    // The workspace lives on while its recorder stops; the imports it waits for are the signed-out user's no more.
    if (m_notesListViewModel)
        m_notesListViewModel->abandonImports();
    // The outage alert goes with the screen: the sign-in screen checks the backend for itself.
    m_showHealthAlert = false;
    if (m_healthAlert)
        m_healthAlert->close();
    m_recordingWidget->stopMonitoring();
    // A recording still stopping ends its session with the signed-out user's token, never the next user's.
    disconnect(&m_authManager, &SharedAuthManager::accessTokenChanged, this, &RootView::attachTranscriber);
    QPointer<ProcessTapRecorder> recorder = m_recorder;
    QPointer<ProcessTap> tap = m_tap;
    const auto finish = [this, recorder, tap] {
        if (tap) {
            console(QStringLiteral("[RootView.onDisappear] Calling tap.invalidate()."));
            tap->invalidate();
        }
        if (m_recorder == recorder) {
            delete m_notesList;
            delete m_notesListViewModel;
            delete m_recorder;
            m_recorder = nullptr;
        }
        if (m_tap == tap) {
            delete m_tap;
            m_tap = nullptr;
        }
        console(QStringLiteral("[RootView.onDisappear] Cleaned up tap and recorder within Task."));
        showContent();
    };
    if (!recorder) {
        finish();
        return;
    }
    // Signed out mid-recording: the words the stop still brings in go into the recording's note, as at a quit.
    const QPointer<NotesListViewModel> workspace = m_notesListViewModel;
    const QPointer<Note> recording = workspace && recorder->isRecording() && !workspace->isTranscriptionPaused()
        ? workspace->newNoteBeingRecorded()
        : nullptr;
    console(QStringLiteral("[RootView.onDisappear] Calling recorder.stop()."));
    recorder->stop(this, [finish, workspace, recording](const QString& transcript) {
        console(QStringLiteral("[RootView.onDisappear] recorder.stop() finished."));
        if (workspace && recording && !recording->isDeleted()) {
            workspace->keepStoppedTranscript(recording->objectID(), transcript);
            workspace->discardIfEmptyRecording(recording->objectID());
        }
        finish();
    });
}

void RootView::handleHealthCheckResult(bool success, const QString& details)
{
    if (success)
        return;
    m_healthAlertMessage = SignInView::healthAlertMessageFor(details);
    m_showHealthAlert = true;
    // Found while the window waits in the tray: the alert comes up with the window, not alone on the desktop.
    if (isVisible())
        openHealthAlert();
}

void RootView::openHealthAlert()
{
    if (!m_healthAlert) {
        m_healthAlert = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Service Unavailable"));
        m_healthAlert->setObjectName(QStringLiteral("serviceUnavailableAlert"));
        m_healthAlert->setStandardButtons(QMessageBox::Ok);
        m_healthAlert->setWindowModality(Qt::WindowModal);
        connect(m_healthAlert, &QMessageBox::finished, this, [this] { m_showHealthAlert = false; });
    }
    setAlertMessage(*m_healthAlert, m_healthAlertMessage);
    m_healthAlert->open();
}

int RootView::updateButtonReserve() const
{
    if (!m_updateChecker || !m_updateChecker->isUpdateAvailable())
        return 0;
    return kUpdateButtonTrailingInset + m_updateButton->sizeHint().width() + kUpdateButtonGap;
}

void RootView::placeUpdateButton()
{
    const bool show = m_updateChecker && m_updateChecker->isUpdateAvailable();
    m_updateButton->setVisible(show);
    // The note screen's toolbar buttons sit in the corner the button floats over: they move aside for it.
    for (NoteDetailPlaceholderView* screen : findChildren<NoteDetailPlaceholderView*>())
        screen->setToolbarTrailingReserve(updateButtonReserve());
    if (!show)
        return;
    m_updateButton->adjustSize();
    m_updateButton->move(width() - kUpdateButtonTrailingInset - m_updateButton->width(), 12);
    m_updateButton->raise();
}

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_showHealthAlert && !(m_healthAlert && m_healthAlert->isVisible()))
        openHealthAlert();
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeUpdateButton();
}

} // namespace pendra

namespace pendra {

void RootView::setShowingSettingsSheet(bool showing)
{
    if (!showing) {
        if (m_settingsSheet)
            m_settingsSheet->reject();
        return;
    }
    if (m_settingsSheet) {
        m_settingsSheet->raise();
        m_settingsSheet->activateWindow();
        return;
    }
    auto* sheet = new SettingsView(m_authManager, m_persistence, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setTerminateHandler([self = QPointer<RootView>(this)] {
        if (self)
            emit self->terminateRequested();
    });
    m_settingsSheet = sheet;
    sheet->open();
}

} // namespace pendra
