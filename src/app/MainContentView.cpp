#include "app/MainContentView.h"

#include "app/PendraAppDelegate.h"
#include "app/RootView.h"
#include "audio/ProcessTapRecorder.h"
#include "store/Note.h"
#include "workspace/NotesListViewModel.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemeObserver.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace pendra {

MainContentView::MainContentView(PendraAppDelegate& appDelegate, SharedAuthManager& authManager, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainContentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rootView = new RootView(appDelegate.audioRecordingPermission(), appDelegate.persistenceController(), authManager,
        &appDelegate.updateChecker(), &appDelegate.network(), this);
    layout->addWidget(m_rootView);
    observeThemeChanges(this);
    connect(m_rootView, &RootView::installUpdateRequested, &appDelegate, &PendraAppDelegate::checkForUpdates);
    connect(m_rootView, &RootView::terminateRequested, &appDelegate, &PendraAppDelegate::requestQuit);
    appDelegate.setStopRecordingAction([root = QPointer<RootView>(m_rootView)] {
        if (root)
            root->stopRecording();
    });
    connect(m_rootView, &RootView::recordingWidgetTapped, &appDelegate, &PendraAppDelegate::bringMainWindowToFront);
    // A recording stopped at quit writes its final transcript into the note it was recording.
    QPointer<RootView> root(m_rootView);
    appDelegate.setRecordingTranscriptWriter([root](const QString& transcript) {
        NotesListViewModel* workspace = root ? root->notesListViewModel() : nullptr;
        Note* note = workspace ? workspace->newNoteBeingRecorded() : nullptr;
        if (!note || note->isDeleted())
            return;
        const QString text = transcript.trimmed();
        if (!text.isEmpty() && note->transcription() != text)
            note->setTranscription(text);
        if (workspace->recorder())
            note->setTranscriptUtterances(workspace->recorder()->transcriptUtterances());
    });
}

void MainContentView::appear()
{
    m_rootView->appear();
}

void MainContentView::disappear()
{
    m_rootView->disappear();
}

void MainContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
