#pragma once

#include "backend/APIModels.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "backend/BackendError.h"
#include "store/ManagedObjectID.h"
#include "summaries/SummarizationStreamingEvent.h"

#include "store/Note.h"
#include "workspace/NotesListViewModel.h"

#include <QDialog>
#include <QFileDialog>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QMessageBox;
class QDialog;
class QScrollArea;
class QVBoxLayout;

namespace pendra {

class ChatSheet;
class DetailTabPanel;
class Note;
class NotesListViewModel;
class RequestHandle;
class ThemedTextField;
class URLFieldContent;
class AnchoredMenuOverlay;
class CustomMoreMenuOverlay;
class FolderChipView;
class NoteDetailNewNoteButton;
class RecordingStopTemplateSheet;
class LiveTranscriptDeltaBubble;
class RecordingIndicator;
class FlowLayout;

// The note screen's tabs; the raw values are what the workspace's selectedDetailTab holds.
enum class DetailTab { summary = 0, description = 1, transcript = 2 };
std::optional<DetailTab> detailTabFromRawValue(int raw);

// The note screen: one note's title, date, folder, tags and source address above its summary,
// description and transcript tabs, the toolbar with the tab buttons, the live transcript panel of a
// running recording with its Stop control, the more-menu with export, and the screen's sheets and alerts.
//
// The notes list makes one screen per selected note and calls appear() once it is shown and
// disappear() before it goes. The screen keeps editor copies of the note's summary and transcript and
// writes a copy back only when the user has edited it since it was loaded (at focus loss, two seconds
// after the last change, on a tab or note switch, and on the two save notifications). Summaries are
// streamed into the note; each request has an id, and only the note's latest request writes.
//
// Main thread only. Asynchronous work reaches the screen through QPointer and its note by object, and
// writes nothing into a note deleted meanwhile.
class NoteDetailPlaceholderView : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void()>;

    static inline const QString kForceAllEditorsSave = QStringLiteral("PendraForceAllEditorsSave");
    static inline const QString kDefaultTemplateKey = QStringLiteral("default-summary");
    static constexpr double kAutoSaveDelaySeconds = 2.0;
    static constexpr int kMaxTags = NotesListViewModel::maxNoteTags;
    // Where the screen's text starts and ends, from its edges: the title, the metadata row and the text of
    // every tab line up on it.
    static constexpr int kTextInset = 16;

    // clock: drives the auto-save and the delayed clean-ups (none: the real clock).
    NoteDetailPlaceholderView(
        Note* note, NotesListViewModel* viewModel, QWidget* parent = nullptr, Clock* clock = nullptr);
    ~NoteDetailPlaceholderView() override;

    static Template defaultTemplate();
    static QString durationText(double seconds);

    // ===== host calls
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    bool isAppeared() const { return m_appeared; }

    Note* note() const { return m_note; }
    NotesListViewModel* viewModel() const { return m_viewModel; }
    Clock& clock() const { return *m_clock; }

    // ===== state
    int selectedTab() const;
    void setSelectedTab(int tab);
    const QString& editableSummary() const { return m_editableSummary; }
    const QString& editableTranscript() const { return m_editableTranscript; }
    // Changes made by the program (loading, refreshing): the copy counts as unedited afterwards.
    void setEditableSummary(const QString& text);
    void setEditableTranscript(const QString& text);
    // Changes the user typed.
    void editSummary(const QString& text);
    void editTranscript(const QString& text);
    bool isSummaryEdited() const { return m_summaryEdited; }
    bool isTranscriptEdited() const { return m_transcriptEdited; }
    bool isSummaryEditorFocused() const { return m_isSummaryEditorFocused; }
    bool isTranscriptEditorFocused() const { return m_isTranscriptEditorFocused; }
    void setSummaryEditorFocused(bool focused);
    void setTranscriptEditorFocused(bool focused);

    const QString& manualTitle() const { return m_manualTitle; }
    // The title field's text as the user types it.
    void setManualTitle(const QString& text);
    const QStringList& currentTags() const { return m_currentTags; }
    bool isEditingTags() const { return m_isEditingTags; }
    void setIsEditingTags(bool on);
    bool isTagsExpanded() const { return m_isTagsExpanded; }
    void setIsTagsExpanded(bool on);
    const QString& newTagText() const { return m_newTagText; }
    // The add-tag field's text; it is cleaned to the tag alphabet as it changes.
    void setNewTagText(const QString& text);
    bool showAddTagPopover() const { return m_showAddTagPopover; }
    void setShowAddTagPopover(bool on);
    const QString& editableURL() const { return m_editableURL; }

    const std::optional<QString>& summaryGenerationError() const { return m_summaryGenerationError; }
    void setSummaryGenerationError(const std::optional<QString>& error);
    const QList<Template>& availableTemplates() const { return m_availableTemplates; }
    const std::optional<Template>& currentSelectedTemplate() const { return m_currentSelectedTemplate; }
    const QString& selectedTemplateKeyForAction() const { return m_selectedTemplateKeyForAction; }
    bool showTemplateSelectionPopover() const { return m_showTemplateSelectionPopover; }
    void setShowTemplateSelectionPopover(bool on);
    bool showActionsPopover() const { return m_showActionsPopover; }
    void setShowActionsPopover(bool on);
    bool showingChatSheet() const { return m_showingChatSheet; }
    bool showingNewNoteOptions() const { return m_showingNewNoteOptions; }
    void setShowingNewNoteOptions(bool on);
    int summaryInlineEditRequestCounter() const { return m_summaryInlineEditRequestCounter; }
    bool showRawMarkdownSummary() const { return m_showRawMarkdownSummary; }
    void setShowRawMarkdownSummary(bool on);
    const QString& capturedTranscriptionForSheet() const { return m_capturedTranscriptionForSheet; }
    bool shouldShowScrollToLatestControl() const { return m_shouldShowScrollToLatestControl; }
    QUuid viewRefreshID() const { return m_viewRefreshID; }
    bool hasPendingSummaryAutoSave() const { return m_summarySaveTimer.isPending(); }
    bool hasPendingTranscriptAutoSave() const { return m_transcriptSaveTimer.isPending(); }

    // Settings, read live.
    static bool showTags();
    static bool showSourceURL();
    static bool showLiveCaptions();

    // ===== derived values
    bool isTranscriptUserEditable() const;
    // A stop of this note's recording still waits for the live service's last words, which the note does not
    // hold yet.
    bool waitsForStopTranscript() const;
    bool isNoteBeingRecorded() const;
    bool isRecordingSessionActive() const;
    bool isGeneratingHere() const;
    // The Summary button's ring: generating here, or the note's summary reads the placeholder.
    bool showsSummaryLoadingRing() const;
    bool showsTranscriptLoadingRing() const;
    bool hasTranscript() const;
    bool hasSummary() const;
    bool hasSourceDescription() const;
    bool isRecordedNote() const;
    QString liveTranscriptText() const;
    // The end of liveTranscriptText(), enough for the live caption to show what it shows of the whole.
    QString liveCaptionText() const;
    QString chatNoteContent() const;
    // Which toolbar and bottom controls are offered now.
    bool offersSummaryTab() const;
    bool offersDescriptionTab() const;
    bool offersTranscriptTab() const;
    bool offersJumpToRecording() const;
    bool offersTranscriptActionBar() const;
    bool offersResumeTranscription() const;
    bool offersGenerateSummary() const;

    // ===== state operations
    void requestSummaryInlineEdit();
    void openTemplateSelection();
    void jumpToRecording();

    // ===== saving
    void saveSummaryEdits();
    void saveTranscriptEdits();
    // Both editors' copies, where edited, written into the note now rather than at the next pause in typing.
    void saveEditorCopies();
    void scheduleSummaryAutoSave();
    void scheduleTranscriptAutoSave();
    // Saves the view context through the workspace ("Sync Error" shows on failure; changes stay).
    bool saveContext(QString* failure = nullptr);

    // ===== handlers
    void handleSaveCurrentNote();
    void handleForceAllEditorsSave();
    void handleNoteChange(const ManagedObjectID& oldID, const ManagedObjectID& newID);
    void handleTabChange(int oldTab, int newTab);
    void handlePausedChange(bool paused);
    void handleRecordingStateChange(bool recording);
    void handleNoteSummaryChange(const std::optional<QString>& summary);
    void handleNoteTitleChange(const std::optional<QString>& title);
    void handleNoteTranscriptionChange(const std::optional<QString>& transcription);
    void handleWindowResignKey();

    // ===== recording and summaries
    // done runs once the whole stop has ended (also when the press was ignored).
    void handleStopButton(Done done = {});
    void handleStopWithoutSummary(DetailTab selectTab, Done done = {});
    void discardEmptyRecordingNote(Done done = {});
    void regenerateSummary(const QString& templateKey);
    void startSummarization(const QString& accessToken, const QString& templateKey);
    QString resolveSummaryAccessToken(const QString& accessToken) const;
    void loadTemplates(Done done = {});
    void resumeTranscription();

    // ===== header
    void commitManualTitle();
    void addNewTag();
    void removeTag(const QString& name);
    void saveURL(const QString& typed);
    void clearURL();
    void askAI();
    void ensureNoteIDForChat();

    // ===== more-menu actions and export
    QString currentTemplateTitle() const;
    bool hasSummaryContent() const;
    bool isRecordingThisNote() const;
    QString liveTranscriptCopyText() const;
    // What Copy puts on the clipboard for the selected tab; empty when there is nothing of the note's to copy.
    QString currentTabCopyText() const;
    void copyCurrentTabContent();
    void copyLiveTranscript();
    // Shows the save dialog and returns; the file is written when the user confirms.
    void presentExportSavePanel(const QString& text, const QString& extension, const QString& suffix);
    void selectTemplate(const QString& key);
    void requestDelete();
    // The dialog of the export in progress, and the last failure box (for tests).
    QFileDialog* exportDialog() const { return m_exportDialog; }

    // ===== live transcript scroll control
    void refreshScrollToLatestControl();
    void updateScrollToLatestControl();
    // Where the latest words end in the scrolled page, with the room under them for the recording pill.
    int latestWordsEnd() const;
    void scrollToLatest();

    // Room the toolbar leaves free at its trailing end, for a control the window floats over that corner
    // (the "Install Update" button); the toolbar keeps at least its own margin.
    void setToolbarTrailingReserve(int width);

    // The pieces (for tests and screenshots).
    DetailTabPanel* tabPanel() const { return m_tabPanel; }
    QScrollArea* scrollArea() const { return m_scrollArea; }

signals:
    // Any state the view draws changed.
    void stateChanged();
    void selectedTabChanged(int tab);
    void editableSummaryChanged(const QString& text);
    void editableTranscriptChanged(const QString& text);
    void summaryInlineEditRequested(int counter);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SummaryRequest;
    struct StopRun;
    enum class EditedCopy { summary, transcript };

    void buildUi();
    void buildToolbar(QWidget* toolbar);
    void buildColumn(QWidget* column);
    void buildOverlays();
    void updateUi();
    void updateToolbar();
    void fitToolbarTabs();
    void updateHeader();
    // The date and time under the title; true when either text changed.
    bool updateDateAndTime();
    void updateTagControls();
    void fitMetadataRow();
    void updateBottomLayers();
    void placeOverlays();
    // The Add Tag button or the tag count, whichever the header shows.
    QWidget* visibleTagControl() const;
    void rebuildTagList();
    void applyTheme();

    void loadCopiesFromNote();
    void observeNote();
    void noteMayHaveChanged();
    void observeWorkspace();
    void moveScrollToTab(int oldTab, int newTab);
    void handleEditableSummaryChange(const QString& oldText, const QString& newText);
    void handleEditableTranscriptChange(const QString& oldText, const QString& newText);
    // Writes an editor copy into the note and saves, when the user edited it since it was loaded and it
    // differs from the note's text; a transcript also gets its utterances rebuilt from its paragraphs.
    void saveEditedCopy(EditedCopy which);
    void autoSaveSummary();
    void autoSaveTranscript();
    void simulateStoppedRecordingFlowIfNeeded();
    void setCapturedTranscription(const QString& text);
    void storeCapturedTranscript(Note* note, const QString& trimmed);
    void applyManualTitle(const QString& text);

    void showMoreMenu();
    void showAddTagOverlay(QWidget* anchor);
    void showTemplatePicker();
    static void writeExportFile(const QString& path, const QString& text, QWidget* window);
    static void applySummaryResult(const Result<SummaryResult, BackendError>& result, const SummaryRequest& request);
    static void showExportFailure(const QString& path, const QString& reason, QWidget* window);

    QPointer<Note> m_note;
    QPointer<NotesListViewModel> m_viewModel;
    Clock* m_clock;
    bool m_appeared = false;

    // Editor copies and their focus.
    QString m_editableSummary;
    QString m_editableTranscript;
    bool m_summaryEdited = false;
    bool m_transcriptEdited = false;
    bool m_isSummaryEditorFocused = false;
    bool m_isTranscriptEditorFocused = false;
    ScheduledCall m_summarySaveTimer;
    ScheduledCall m_transcriptSaveTimer;

    // Header.
    QString m_manualTitle;
    // The title field holds typing not yet committed (the note has it, the store not yet).
    bool m_titleTyped = false;
    QStringList m_currentTags;
    bool m_isEditingTags = false;
    bool m_isTagsExpanded = false;
    QString m_newTagText;
    bool m_showAddTagPopover = false;
    QString m_editableURL;

    // Summary and templates.
    std::optional<QString> m_summaryGenerationError;
    QList<Template> m_availableTemplates;
    std::optional<Template> m_currentSelectedTemplate;
    QString m_selectedTemplateKeyForAction = kDefaultTemplateKey;
    bool m_showTemplateSelectionPopover = false;
    int m_summaryInlineEditRequestCounter = 0;
    bool m_showRawMarkdownSummary = false;
    QList<std::shared_ptr<RequestHandle>> m_templateLoads;

    // Presentations.
    bool m_showActionsPopover = false;
    bool m_showingChatSheet = false;
    // The open chat of the note; it belongs to this screen and leaves with it.
    QPointer<ChatSheet> m_chatSheet;
    bool m_showingNewNoteOptions = false;
    bool m_hasSimulatedStoppedRecordingFlow = false;
    QString m_capturedTranscriptionForSheet;
    QUuid m_viewRefreshID = QUuid::createUuid();
    bool m_shouldShowScrollToLatestControl = false;
    ScheduledCall m_scrollRefresh;
    // The tabs share the screen's scroll area, yet each is a page of its own: each is found where it was
    // left, and a tab not yet seen opens at its top. The offset waits while the page takes its height.
    QHash<int, int> m_tabScrollOffsets;
    std::optional<int> m_pendingTabScroll;

    // What the note held when last seen, to tell which attribute changed.
    ManagedObjectID m_seenObjectID;
    std::optional<QString> m_seenSummary;
    std::optional<QString> m_seenTitle;
    std::optional<QString> m_seenTranscription;
    std::optional<QString> m_seenTags;
    bool m_seenRecording = false;
    bool m_seenPaused = false;

    QList<NotificationCenter::Token> m_noteObservers;
    QList<QMetaObject::Connection> m_connections;

    // Widgets.
    QWidget* m_toolbar = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_column = nullptr;
    ThemedTextField* m_titleField = nullptr;
    QWidget* m_metadataRow = nullptr;
    QLabel* m_dateLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    FolderChipView* m_folderChip = nullptr;
    QWidget* m_addTagButton = nullptr;
    QWidget* m_tagCountButton = nullptr;
    QWidget* m_tagList = nullptr;
    FlowLayout* m_tagFlow = nullptr;
    URLFieldContent* m_urlField = nullptr;
    DetailTabPanel* m_tabPanel = nullptr;
    QWidget* m_bottomPadding = nullptr;
    NoteDetailNewNoteButton* m_newNoteButton = nullptr;
    QWidget* m_summaryTabButton = nullptr;
    QWidget* m_descriptionTabButton = nullptr;
    QWidget* m_transcriptTabButton = nullptr;
    QWidget* m_jumpToRecordingButton = nullptr;
    QWidget* m_askAIButton = nullptr;
    QWidget* m_moreButton = nullptr;
    QWidget* m_fade = nullptr;
    QWidget* m_statusPill = nullptr;
    RecordingIndicator* m_indicator = nullptr;
    QLabel* m_elapsedLabel = nullptr;
    QWidget* m_liveOverlay = nullptr;
    LiveTranscriptDeltaBubble* m_bubble = nullptr;
    QWidget* m_liveBalance = nullptr;
    QWidget* m_jumpToLatestButton = nullptr;
    QWidget* m_actionBar = nullptr;
    QWidget* m_actionBarFade = nullptr;
    QWidget* m_resumeButton = nullptr;
    QWidget* m_summarizeButton = nullptr;
    QPointer<CustomMoreMenuOverlay> m_moreMenuOverlay;
    QPointer<AnchoredMenuOverlay> m_addTagOverlay;
    QPointer<RecordingStopTemplateSheet> m_templatePicker;
    // Where the keyboard was when the template picker opened, and whether it showed a ring there.
    QPointer<QWidget> m_focusBeforeTemplatePicker;
    bool m_templatePickerOpenerShowedRing = false;
    QPointer<QFileDialog> m_exportDialog;
};

} // namespace pendra
