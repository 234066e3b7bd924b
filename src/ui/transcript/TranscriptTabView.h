#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace pendra {

class Note;
class NotesListViewModel;
class ProcessTapRecorder;
class TranscriptLoadingView;
class TranscriptParagraphsView;

// The Transcript tab of the note screen. It reads and never changes the transcript, and shows one of
// four states, chosen again whenever the note, the recorder or the screen's editable transcript changes:
// - loading ("transcriptTabLoading"): the editable transcript is exactly "Loading transcript..." or
//   "Loading content..." (an import is under way);
// - live ("transcriptTabParagraphs"): this note is the one the recorder is filling: its growing
//   transcript regrouped into segments, the interim words in a grey bubble and a pulsing ellipsis;
// - transcript ("transcriptTabParagraphs"): the note's utterances (or, without any, the editable
//   transcript split on blank lines) as timed bubbles;
// - empty ("transcriptTabEmpty"): "No transcript available" and a line for the kind of note.
// reservesActionBarSpace() says whether the screen's floating action bar covers the tab's lower 70 px
// (the tab then keeps them free); reservedSpaceChanged() reports changes.
class TranscriptTabView : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, live, transcript, empty };
    Q_ENUM(State)

    static constexpr int kActionBarSpace = 70;
    static inline const QString kLoadingTranscript = QStringLiteral("Loading transcript...");
    static inline const QString kLoadingContent = QStringLiteral("Loading content...");

    // viewModel may be null (then the note is never live and never generating).
    TranscriptTabView(Note* note, NotesListViewModel* viewModel, QWidget* parent = nullptr);
    ~TranscriptTabView() override;

    // The screen's editable copy of the transcript (only read).
    void setEditableTranscript(const QString& text);
    QString editableTranscript() const { return m_editableTranscript; }

    State state() const { return m_state; }
    bool reservesActionBarSpace() const { return m_reserves; }
    bool isNoteBeingRecorded() const;
    TranscriptParagraphsView* paragraphsView() const { return m_paragraphs; }

    static QString importProgressMessage(const std::optional<QString>& noteType);
    static std::optional<QString> importProgressDetail(const std::optional<QString>& noteType);
    static QString emptyTranscriptDetail(const std::optional<QString>& noteType);

signals:
    void stateChanged(pendra::TranscriptTabView::State state);
    void reservedSpaceChanged(bool reserves);

private:
    void refresh();
    void refreshInterim();
    bool computeReservesActionBarSpace() const;

    QPointer<Note> m_note;
    QPointer<NotesListViewModel> m_viewModel;
    QPointer<ProcessTapRecorder> m_recorder;
    QString m_editableTranscript;
    State m_state = State::empty;
    bool m_reserves = false;

    TranscriptLoadingView* m_loading = nullptr;
    QWidget* m_paragraphsArea = nullptr;
    TranscriptParagraphsView* m_paragraphs = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyDetail = nullptr;
    QWidget* m_bottomSpace = nullptr;
};

} // namespace pendra
