#pragma once

#include "ui/summary/SummaryMarkdownRenderer.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace pendra {

class Clock;
class InlineEditableSummaryTextView;
class Note;
class SelectableSummaryTextView;
class StreamingSummaryViewModel;
class TranscriptLoadingView;

// The Summary tab of the note screen. It shows one of four states:
// - generating (while the screen says a summary for this note is being generated): only the loading
//   view "Generating Summary..." with the time since the stream (or else the screen's generation)
//   started and the stream's inactivity limit; objectName "noteDetailSummaryLoading";
// - rendered: the summary's Markdown, read-only and selectable ("noteDetailSummaryContent");
//   a double-click starts editing;
// - editing: a Done button ("noteDetailSummaryDoneButton") over the plain-text editor of the
//   Markdown source ("noteDetailSummaryEditor");
// - empty: nothing, when the text is empty (or the placeholder "Generating summary...") and the
//   editor has no focus.
// Above the text or the editor, a generation error shows in an orange banner
// ("noteDetailSummaryErrorBanner"), as plain text.
//
// The screen owns the summary text: it hands it in with setEditableSummary() and receives every edit
// through editableSummaryEdited(); writing it into the note and saving is the screen's work. Editing
// starts on a double-click, on a raised edit-request counter (also one raised while the tab was not
// shown: call appear() when the tab comes on screen), or for good while raw-Markdown mode is on; it
// ends with Done, Escape or the editor losing its focus (the edit stays), and then raw-Markdown mode
// returns to what it was.
class SummaryTabView : public QWidget {
    Q_OBJECT
public:
    enum class State { generating, editing, rendered, empty };
    Q_ENUM(State)

    static inline const QString kPlaceholder = QStringLiteral("Generating summary...");

    // note: the note shown (its summary is read, never written); streaming: the workspace's streamed
    // summary (may be null); clock: the loading timer's time source (null: the real one).
    SummaryTabView(Note* note, StreamingSummaryViewModel* streaming, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~SummaryTabView() override;

    // Inputs from the note screen.
    QString editableSummary() const { return m_editableSummary; }
    void setEditableSummary(const QString& text);
    bool isGeneratingSummary() const { return m_generating; }
    void setGeneratingSummary(bool generating);
    std::optional<QString> summaryGenerationError() const { return m_error; }
    void setSummaryGenerationError(const std::optional<QString>& error);
    bool showRawMarkdown() const { return m_showRawMarkdown; }
    void setShowRawMarkdown(bool on);
    void setSummaryLoadingStartedAt(const std::optional<QDateTime>& startedAt);
    int inlineEditRequestCounter() const { return m_inlineEditRequestCounter; }
    // A higher value than the last one acted on starts editing.
    void setInlineEditRequestCounter(int counter);
    // The tab came on screen: takes an edit request made while it was hidden.
    void appear();

    State state() const { return m_state; }
    bool isSummaryEditorFocused() const { return m_editorFocused; }
    bool isInlineEditing() const;
    // The text that is rendered: empty while the summary is only the placeholder.
    QString displayedSummaryText() const;
    std::optional<QDateTime> loadingStartedAt() const;

signals:
    // Every change the user makes in the editor.
    void editableSummaryEdited(const QString& text);
    void showRawMarkdownChanged(bool on);
    void summaryEditorFocusChanged(bool focused);
    void stateChanged(pendra::SummaryTabView::State state);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void beginInlineEditing();
    void finishInlineEditing();
    void setEditorFocused(bool focused);
    void setShowRawMarkdownInternal(bool on);
    void refresh();
    void refreshLoading();
    void refreshRendering();
    void applyTheme();
    bool isSummaryPlaceholder() const;

    QPointer<Note> m_note;
    QPointer<StreamingSummaryViewModel> m_streaming;
    Clock* m_clock;

    QString m_editableSummary;
    bool m_generating = false;
    std::optional<QString> m_error;
    bool m_showRawMarkdown = false;
    std::optional<QDateTime> m_summaryLoadingStartedAt;
    int m_inlineEditRequestCounter = 0;

    bool m_inlineEditRequested = false;
    bool m_previousRawMarkdownMode = false;
    int m_lastHandledInlineEditRequestCounter = 0;
    bool m_editorFocused = false;
    State m_state = State::empty;

    TranscriptLoadingView* m_loading = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_errorBanner = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_doneRow = nullptr;
    QPushButton* m_doneButton = nullptr;
    InlineEditableSummaryTextView* m_editor = nullptr;
    SelectableSummaryTextView* m_rendered = nullptr;
};

} // namespace pendra
