/*
 * Puts the root view edge to edge in one widget and ties it to the application delegate in both
 * directions. The root view's requests go out as signals to the delegate's slots, while the
 * delegate receives two callbacks that reach back in to stop a recording and to store its last
 * transcript. Those callbacks hold guarded pointers, since a plain callback, unlike a connection,
 * is not dropped when this view is destroyed.
 */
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
    // Works in two steps: the outer call picks the note while the session is still active, and the
    // writer it returns takes the text later, so the transcript goes to that note even if another
    // has become current by then.
    appDelegate.setRecordingTranscriptWriter([root]() -> PendraAppDelegate::TranscriptWriter {
        const QPointer<NotesListViewModel> workspace = root ? root->notesListViewModel() : nullptr;
        const QPointer<Note> recording = workspace ? workspace->newNoteBeingRecorded() : nullptr;
        // A note that is neither recording nor paused by a stop is an import's: the stop on its way is an
        // earlier recording's, whose own stop writes its note.
        if (!recording || !workspace->recorder() || !workspace->isRecordingSessionActive())
            return {};
        return [workspace, recording](const QString& transcript) {
            if (!workspace || !recording || recording->isDeleted())
                return;
            // Blank text never overwrites what the note holds, and equal text is not set again: "
            // Hello\n" trims to "Hello", which leaves a note already reading "Hello" untouched.
            const QString text = transcript.trimmed();
            if (!text.isEmpty() && recording->transcription() != text)
                recording->setTranscription(text);
            // Runs even without a transcript, and before the discard, so that the emptiness check
            // sees everything the recording left.
            workspace->writeRecordedParagraphs(*recording);
            workspace->discardIfEmptyRecording(recording->objectID());
        };
    });
}

void MainContentView::appear()
{
    m_rootView->appear();
}

// The root view survives this call: the main window deletes this widget only once its recorder is
// gone.
void MainContentView::disappear()
{
    m_rootView->disappear();
}

// The colour is looked up at each paint, so none is kept that a theme change could make stale.
void MainContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
