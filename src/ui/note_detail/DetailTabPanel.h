#pragma once

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QTextDocument;
class QTextEdit;
class QToolButton;

namespace pendra {

class CapsuleButton;
class DescriptionTabView;
class NoteDetailPlaceholderView;
class SummaryErrorBanner;
class ThemedTextEditor;
class TranscriptLoadingView;
class TranscriptTabView;

// The body of the note screen below the header: the selected tab's content, kept in step with the
// "SummaryGenerationComplete" and "SummaryGenerationFailed" notifications of its note. While a summary
// is generated for the note, changes of the note's summary do not reach the summary editor.
class DetailTabPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCompletionCleanupSeconds = 0.3;

    explicit DetailTabPanel(NoteDetailPlaceholderView* screen, QWidget* parent = nullptr);
    ~DetailTabPanel() override;

    void addSummaryObservers();
    void removeSummaryObservers();
    bool ignoreNoteChanges() const { return m_ignoreNoteChanges; }

    // Handlers the screen forwards.
    void summaryDidChange(const std::optional<QString>& summary);
    void generatingDidChange(bool generating);

    // The least height the panel takes, however little its page needs; a page that needs more (a long
    // rendered summary) still gets all of it.
    void setLeastHeight(int height);
    QSize minimumSizeHint() const override;

    // Redraws from the screen's state.
    void refresh();
    // The page on screen: "summary", "description", "transcript" or "none".
    QString shownPage() const;
    ThemedTextEditor* summaryEditor() const { return m_summaryEditor; }
    QTextEdit* summaryRendered() const { return m_summaryRendered; }
    bool isInlineEditing() const { return m_inlineEditing; }
    // Ends editing the summary in place (Done, Escape): the edit is saved and the summary shown rendered.
    void finishSummaryEditing();
    ThemedTextEditor* transcriptEditor() const { return m_transcriptEditor; }
    TranscriptTabView* transcriptTab() const { return m_transcriptTab; }
    // Opens the transcript's editor in place of its bubbles (when the transcript may be edited now), with the
    // caret at caretPosition of the transcript's text.
    void editTranscript(int caretPosition = 0);
    // Ends editing the transcript (Escape): the edit is saved, the bubbles shown again and the keyboard
    // left on the Edit button.
    void finishTranscriptEditing();
    bool isEditingTranscript() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderSummary(const QString& markdown);
    void fitRenderedSummary();
    void fitDescription();
    void refreshSummaryLoading();
    void summaryCompleted(const QVariantMap& userInfo);
    void summaryFailed(const QVariantMap& userInfo);
    bool isForThisNote(const QVariantMap& userInfo) const;
    void buildSummaryPage();
    void buildTranscriptPage();
    bool canEditTranscript() const;
    void refreshTranscriptEditing();

    QPointer<NoteDetailPlaceholderView> m_screen;
    bool m_ignoreNoteChanges = false;
    bool m_wasGenerating = false;
    int m_leastHeight = 0;
    QList<NotificationCenter::Token> m_observers;
    ScheduledCall m_completionCleanup;

    class PageStack;
    PageStack* m_stack = nullptr;
    QWidget* m_summaryPage = nullptr;
    SummaryErrorBanner* m_summaryError = nullptr;
    TranscriptLoadingView* m_summaryLoading = nullptr;
    QWidget* m_summaryEmpty = nullptr;
    QWidget* m_summaryDoneRow = nullptr;
    CapsuleButton* m_generateButton = nullptr;
    ThemedTextEditor* m_summaryEditor = nullptr;
    QTextEdit* m_summaryRendered = nullptr;
    // The document the rendered summary shows, and what it was rendered from.
    QPointer<QTextDocument> m_renderedSummary;
    QString m_renderedSummaryKey;
    // The summary shows rendered until the user asks to edit it (or the editor holds edits).
    bool m_inlineEditing = false;
    int m_lastInlineEditRequest = 0;
    QWidget* m_descriptionPage = nullptr;
    DescriptionTabView* m_descriptionTab = nullptr;
    QWidget* m_transcriptPage = nullptr;
    TranscriptTabView* m_transcriptTab = nullptr;
    QWidget* m_transcriptHost = nullptr;
    QToolButton* m_transcriptEditButton = nullptr;
    ThemedTextEditor* m_transcriptEditor = nullptr;
    // Below the editor, the room the transcript keeps for the floating action bar under its bubbles.
    QWidget* m_transcriptEditorSpace = nullptr;
    // The transcript shows as bubbles until the user asks to edit it (or the editor holds edits).
    bool m_transcriptInlineEditing = false;
    QWidget* m_nonePage = nullptr;
};

} // namespace pendra
