#pragma once

#include "audio/AudioRecordingPermission.h"
#include "ui/settings/SettingsView.h"
#include "platform/RequestHandle.h"

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QNetworkAccessManager;
class QStackedWidget;

namespace pendra {

class AudioInitializingView;
class LLMTranscriber;
class NotesListViewModel;
class PermissionGateView;
class ProcessTap;
class ProcessTapRecorder;

class RecordingWidgetController;
class SharedAuthManager;
class SharedPersistenceController;
class UpdateButton;
class UpdateChecker;

// What the main window shows while someone is signed in. It owns the window's audio pipeline: when it
// first appears it makes the system-audio tap and the recorder on it, and when it disappears it stops
// the recorder and then releases the tap. It gates the notes list behind the system-audio permission,
// keeps the recorder's transcriber bound to the current access token, checks the backend's health on
// each appearance ("Service Unavailable"), floats "Install Update" over the top-right corner while
// an update is known, and shows the floating recording widget while its recorder records.
class RootView : public QWidget {
    Q_OBJECT
public:
    // Where "Install Update" floats: this far from the right edge, with this much room kept beside it.
    static constexpr int kUpdateButtonTrailingInset = 16;
    static constexpr int kUpdateButtonGap = 8;

    // Builds the notes list on its view model in place of the standard NotesListView (tests).
    using NotesListFactory = std::function<QWidget*(RootView& root, NotesListViewModel& viewModel)>;
    static void setNotesListFactory(NotesListFactory factory);

    RootView(AudioRecordingPermission& permission, SharedPersistenceController& persistence,
        SharedAuthManager& authManager, UpdateChecker* updateChecker, QNetworkAccessManager* network,
        QWidget* parent = nullptr);
    ~RootView() override;

    // The settings sheet over the main window: at most one, made fresh for each showing.
    bool showingSettingsSheet() const { return !m_settingsSheet.isNull(); }
    void setShowingSettingsSheet(bool showing);
    SettingsView* settingsSheet() const { return m_settingsSheet; }

    // The host calls these when the view comes on screen and leaves it.
    void appear();
    void disappear();

    ProcessTap* tap() const;
    ProcessTapRecorder* recorder() const;
    QString attachedTranscriberToken() const { return m_attachedTranscriberToken; }
    // The notes list's search text; it is kept here so that a rebuilt list starts with it.
    QString searchText() const;
    SharedPersistenceController& persistenceController() const { return m_persistence; }
    SharedAuthManager& authManager() const { return m_authManager; }
    QWidget* currentContent() const;
    // The notes workspace of the current list (none until the recorder and the store are ready).
    NotesListViewModel* notesListViewModel() const;
    RecordingWidgetController* recordingWidget() const { return m_recordingWidget; }
    bool showHealthAlert() const { return m_showHealthAlert; }
    QString healthAlertMessage() const { return m_healthAlertMessage; }

    // The health check's completion.
    void handleHealthCheckResult(bool success, const QString& details);

    // Ends the running recording as the note screen's Stop does: the workspace stops the recorder and
    // writes what it captured into the recording's note and saves it (an empty new note is discarded).
    // The recording widget's Stop and the tray's "Stop Recording" come here.
    void stopRecording(std::function<void()> done = {});

signals:
    // "Restart" after the local database was reset: the application ends through its quit path.
    void terminateRequested();
    // "Install Update" was pressed.
    void installUpdateRequested();
    // The recording widget was clicked outside its Stop button.
    void recordingWidgetTapped();
    // "Repair..." on the screen that stands in for the notes list while a damaged store could not be opened.
    void databaseRepairRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showContent();
    void openHealthAlert();
    void setUp();
    void attachTranscriber(const QString& token);
    void placeUpdateButton();
    // How much of the top-right corner the update button takes, with a gap: none while it is hidden.
    int updateButtonReserve() const;
    // Builds the list once the store's load has ended, and again only for a new restore version.
    void updateNotesList();
    void rebuildNotesList();

    AudioRecordingPermission& m_permission;
    SharedPersistenceController& m_persistence;
    SharedAuthManager& m_authManager;
    QPointer<UpdateChecker> m_updateChecker;
    QPointer<QNetworkAccessManager> m_network;

    QStackedWidget* m_stack = nullptr;
    PermissionGateView* m_gate = nullptr;
    AudioInitializingView* m_initializing = nullptr;
    QPointer<QWidget> m_notesList;
    QPointer<NotesListViewModel> m_notesListViewModel;
    QUuid m_notesListVersion;
    // A Quick Record asked for while the list waits for the store; its workspace takes it once built.
    std::optional<Notification> m_pendingMeetingAction;
    UpdateButton* m_updateButton = nullptr;
    QPointer<QMessageBox> m_healthAlert;
    QPointer<SettingsView> m_settingsSheet;
    RecordingWidgetController* m_recordingWidget = nullptr;

    QPointer<ProcessTap> m_tap;
    QPointer<ProcessTapRecorder> m_recorder;
    std::shared_ptr<LLMTranscriber> m_transcriber;
    QString m_attachedTranscriberToken;
    QString m_searchText;
    RequestHandle m_healthCheck;
    bool m_setUpScheduled = false;
    bool m_showHealthAlert = false;
    QString m_healthAlertMessage;
};

} // namespace pendra
