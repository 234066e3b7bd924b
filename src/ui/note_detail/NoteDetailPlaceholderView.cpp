#include "ui/note_detail/NoteDetailPlaceholderView.h"

#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingSidecar.h"
#include "backend/BackendRequest.h"
#include "meetings/NotificationHelper.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "backend/BackendError.h"
#include "backend/LLMTranscriberError.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/Tag.h"
#include "store/TranscriptTextHelpers.h"
#include "summaries/LLMTranscriber.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "summaries/SummaryWriteBack.h"
#include "transcription/TranscriptionService.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FloatingTooltip.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/FolderChipView.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LiveTranscriptDeltaBubble.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatSheet.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/RecordingIndicator.h"
#include "ui/common/SaveDialogMessage.h"
#include "ui/common/Symbols.h"
#include "ui/common/TagView.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/ThemedTextField.h"
#include "ui/note_detail/DetailTabPanel.h"
#include "ui/transcript/AnimatedEllipsis.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "ui/transcript/TranscriptTabView.h"
#include "ui/note_detail/NoteDetailParts.h"
#include "ui/note_detail/NoteExport.h"
#include "ui/note_detail/PauseNotices.h"
#include "ui/new_note/NoteDetailNewNoteButton.h"
#include "ui/new_note/URLInputValidation.h"
#include "ui/summary/RecordingStopTemplateSheet.h"
#include "workspace/NotesListViewModel.h"
#include "workspace/SummaryGenerationMessages.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace pendra {

namespace {

    const QString kLog = QStringLiteral("[NoteDetailPlaceholderView] ");

    // A control that gives way while holding the keyboard (Stop pressed with Space, say) leaves it with the
    // keeper (the screen).
    void setShownKeepingKeyboard(QWidget* part, bool shown, QWidget* keeper)
    {
        if (!shown && part->isVisible())
            keepKeyboardFrom(part, keeper);
        part->setVisible(shown);
    }
    constexpr int kToolbarHeight = 44;
    constexpr int kToolbarSideMargin = 16;
    constexpr int kTabPanelMinimumHeight = 400;

    QString orEmpty(const std::optional<QString>& text)
    {
        return text.value_or(QString());
    }
    QString trimmedOrEmpty(const std::optional<QString>& text)
    {
        return text ? text->trimmed() : QString();
    }
    QString excerpt(const QString& text, int n)
    {
        return text.left(n);
    }

    // Whether text holds nothing but white space, without copying it.
    bool isBlank(const QString& text)
    {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
    }

    bool isLive(const Note* note)
    {
        return note && !note->isDeleted() && note->managedObjectContext();
    }

    // Notes whose stop is running: further presses of Stop wait for it.
    QSet<const QObject*>& stoppingNotes()
    {
        static QSet<const QObject*> notes;
        return notes;
    }

    // A label that paints a grey capsule outline around its row (the date pill).
    class PillFrame : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(QColor(128, 128, 128, 128), 1));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
    };

    // The floating capsule behind the recording controls.
    class StatusCapsule : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(rect()).adjusted(6, 2, -6, -14);
            for (int i = 6; i > 0; --i) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 8));
                p.drawRoundedRect(r.adjusted(-i, -i + 4, i, i + 4), r.height() / 2 + i, r.height() / 2 + i);
            }
            p.setBrush(palette::withOpacity(palette::secondaryBackground(), 0.96));
            p.setPen(QPen(palette::withOpacity(palette::border(), 0.25), 1));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
    };

    constexpr int kElapsedTimeWidth = 56;

    // The recording's elapsed time in its label, which widens past its usual width for a text that needs
    // more ("12m 34s" in a wide font) instead of cutting off its last characters.
    void showElapsedTime(QLabel* label, const QString& text)
    {
        if (label->text() == text)
            return;
        label->setText(text);
        const int width = std::max(kElapsedTimeWidth, label->fontMetrics().horizontalAdvance(text));
        if (label->minimumWidth() != width)
            label->setFixedWidth(width);
    }

    // A vertical gradient from the screen's background (transparent) to opaque, that lets clicks through.
    // It reaches 0.85 halfway down, or within `ramp` pixels when that is shorter.
    class Fade : public QWidget {
    public:
        explicit Fade(QWidget* parent)
            : QWidget(parent)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        void setRamp(int ramp)
        {
            if (ramp == m_ramp)
                return;
            m_ramp = ramp;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            QLinearGradient g(0, 0, 0, height());
            const QColor c = palette::secondaryBackground();
            g.setColorAt(0, palette::withOpacity(c, 0));
            g.setColorAt(m_ramp > 0 ? std::min(0.5, double(m_ramp) / std::max(1, height())) : 0.5,
                palette::withOpacity(c, 0.85));
            g.setColorAt(1, palette::withOpacity(c, 1));
            p.fillRect(rect(), g);
        }

    private:
        int m_ramp = 0;
    };

    // A row of controls floating over the transcript. Only its shown controls take the pointer: beside them
    // the wheel and clicks reach the transcript beneath instead of stopping at the row's empty width.
    class FloatingControlsRow : public QWidget {
    public:
        explicit FloatingControlsRow(QWidget* parent)
            : QWidget(parent)
        {
        }

    protected:
        bool event(QEvent* event) override
        {
            const bool handled = QWidget::event(event);
            if (event->type() == QEvent::ChildAdded) {
                if (auto* control = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                    control->installEventFilter(this);
            } else if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
                followControls();
            }
            return handled;
        }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                followControls();
                break;
            default:
                break;
            }
            return QWidget::eventFilter(watched, event);
        }

    private:
        void followControls()
        {
            QRegion controls;
            for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!control->isHidden())
                    controls += control->geometry();
            }
            // An empty mask would be no mask, the whole row; one pixel outside it takes nothing.
            setMask(controls.isEmpty() ? QRegion(-1, -1, 1, 1) : controls);
        }
    };

    // A flat text button of the header ("Add Tag", the tag count toggle).
    class HeaderTextButton : public QAbstractButton {
    public:
        HeaderTextButton(QWidget* parent)
            : QAbstractButton(parent)
        {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
            keyboard_focus::track(this);
        }
        void setContent(const QString& leading, const QString& text, const QString& trailing, bool trailingTurned)
        {
            m_leading = leading;
            m_trailing = trailing;
            m_turned = trailingTurned;
            setText(text);
            updateGeometry();
            update();
        }
        QSize sizeHint() const override
        {
            const QFontMetrics fm(pixelFont(11, QFont::Medium));
            return { 12 + 12 + 4 + fm.horizontalAdvance(text()) + (m_trailing.isEmpty() ? 0 : 4 + 9), 22 };
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QColor fg = palette::secondaryText();
            double x = 6;
            symbols::paint(p, m_leading, QRectF(x, height() / 2.0 - 6, 12, 12), fg);
            x += 12 + 4;
            p.setPen(fg);
            p.setFont(pixelFont(11, QFont::Medium));
            const int w = p.fontMetrics().horizontalAdvance(text());
            p.drawText(QRectF(x, 0, w + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
            x += w + 4;
            if (!m_trailing.isEmpty())
                symbols::paint(p, m_turned ? QStringLiteral("chevron-down") : m_trailing,
                    QRectF(x, height() / 2.0 - 4.5, 9, 9), fg);
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(p, rect(), 6, ThemeManager::themeAccent());
        }

    private:
        QString m_leading;
        QString m_trailing;
        bool m_turned = false;
    };

} // namespace

std::optional<DetailTab> detailTabFromRawValue(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return DetailTab(raw);
}

Template NoteDetailPlaceholderView::defaultTemplate()
{
    return Template { kDefaultTemplateKey, QStringLiteral("Auto"),
        QStringLiteral("General content with structured key points"), std::nullopt };
}

QString NoteDetailPlaceholderView::durationText(double seconds)
{
    return note_export::durationText(seconds);
}

NoteDetailPlaceholderView::NoteDetailPlaceholderView(
    Note* note, NotesListViewModel* viewModel, QWidget* parent, Clock* clock)
    : QWidget(parent)
    , m_note(note)
    , m_viewModel(viewModel)
    , m_clock(clock ? clock : &Clock::system())
{
    setObjectName(QStringLiteral("noteDetailView"));
    setAttribute(Qt::WA_StyledBackground, true);
    if (note) {
        m_seenObjectID = note->objectID();
        m_seenSummary = note->summary();
        m_seenTitle = note->title();
        m_seenTranscription = note->transcription();
        m_seenTags = note->tagsAsString();
    }
    if (viewModel && viewModel->recorder()) {
        m_seenRecording = viewModel->recorder()->isRecording();
        m_seenPaused = viewModel->isTranscriptionPaused();
    }
    buildUi();
    observeNote();
    observeWorkspace();
    updateUi();
    // The date and time are told in the computer's time zone, which can change while the note is open (a laptop
    // woken in another zone); the notes list follows it within a minute, and so does this.
    m_clock->scheduleRepeating(std::chrono::minutes(1), this, [this] {
        if (m_note && updateDateAndTime())
            fitMetadataRow();
    });
}

NoteDetailPlaceholderView::~NoteDetailPlaceholderView()
{
    // Closing the window moves the focus out of the editors; a screen being destroyed saves nothing.
    for (QObject* object : findChildren<QObject*>())
        object->blockSignals(true);
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    for (auto token : m_noteObservers)
        NotificationCenter::defaultCenter().removeObserver(token);
}

// MARK: settings and derived values

bool NoteDetailPlaceholderView::showTags()
{
    return UserDefaults::standard().boolValue(QStringLiteral("showTags"), false);
}

bool NoteDetailPlaceholderView::showSourceURL()
{
    return UserDefaults::standard().boolValue(QStringLiteral("showSourceURL"), false);
}

bool NoteDetailPlaceholderView::showLiveCaptions()
{
    return UserDefaults::standard().boolValue(QStringLiteral("showLiveCaptions"), true);
}

int NoteDetailPlaceholderView::selectedTab() const
{
    return m_viewModel ? m_viewModel->selectedDetailTab() : 0;
}

void NoteDetailPlaceholderView::setSelectedTab(int tab)
{
    if (m_viewModel)
        m_viewModel->setSelectedDetailTab(tab);
}

bool NoteDetailPlaceholderView::isTranscriptUserEditable() const
{
    if (!m_viewModel || !m_viewModel->recorder())
        return true;
    const ProcessTapRecorder* recorder = m_viewModel->recorder();
    const bool recordsHere = m_viewModel->newNoteBeingRecorded() && m_viewModel->newNoteBeingRecorded() == m_note;
    // While the stop waits for the live service's last words, the transcript it then writes would replace
    // an edit saved meanwhile: the editor opens once the note holds the whole recording.
    if (waitsForStopTranscript())
        return false;
    return !(recorder->isRecording() && recordsHere && !m_viewModel->isTranscriptionPaused());
}

bool NoteDetailPlaceholderView::waitsForStopTranscript() const
{
    if (!m_viewModel || !m_viewModel->recorder() || !m_note)
        return false;
    return m_viewModel->newNoteBeingRecorded() == m_note && m_viewModel->recorder()->isStopTranscriptPending();
}

bool NoteDetailPlaceholderView::isNoteBeingRecorded() const
{
    if (!m_viewModel || !m_viewModel->recorder() || !m_note)
        return false;
    const ProcessTapRecorder* recorder = m_viewModel->recorder();
    return recorder->isRecording() && recorder->isRecordingNewNote() && m_viewModel->newNoteBeingRecorded() == m_note;
}

bool NoteDetailPlaceholderView::isRecordingThisNote() const
{
    return isNoteBeingRecorded();
}

bool NoteDetailPlaceholderView::isRecordingSessionActive() const
{
    return m_viewModel && m_viewModel->isRecordingSessionActive();
}

bool NoteDetailPlaceholderView::isGeneratingHere() const
{
    return m_viewModel && m_note && m_viewModel->isGeneratingSummaryFor(m_note->objectID());
}

bool NoteDetailPlaceholderView::showsSummaryLoadingRing() const
{
    return isGeneratingHere()
        || (m_note && trimmedOrEmpty(m_note->summary()) == NotesListViewModel::kSummaryPlaceholder);
}

bool NoteDetailPlaceholderView::showsTranscriptLoadingRing() const
{
    return m_viewModel && m_note && m_viewModel->loadingTranscriptNoteIDs().contains(m_note->objectID());
}

bool NoteDetailPlaceholderView::hasTranscript() const
{
    return m_note && !trimmedOrEmpty(m_note->transcription()).isEmpty();
}

bool NoteDetailPlaceholderView::hasSummary() const
{
    return m_note && !trimmedOrEmpty(m_note->summary()).isEmpty();
}

bool NoteDetailPlaceholderView::hasSourceDescription() const
{
    return m_note && !trimmedOrEmpty(m_note->sourceDescription()).isEmpty();
}

bool NoteDetailPlaceholderView::isRecordedNote() const
{
    const QString type = m_note ? orEmpty(m_note->noteType()) : QString();
    return type != QLatin1String("youtube") && type != QLatin1String("url");
}

QString NoteDetailPlaceholderView::liveTranscriptText() const
{
    if (!m_viewModel || !m_viewModel->recorder())
        return {};
    const QString accumulated = m_viewModel->recorder()->accumulatedTranscript().trimmed();
    const QString delta = m_viewModel->recorder()->latestTranscriptDelta().trimmed();
    if (!accumulated.isEmpty() && !delta.isEmpty())
        return accumulated + QLatin1Char('\n') + delta;
    return delta.isEmpty() ? accumulated : delta;
}

QString NoteDetailPlaceholderView::liveCaptionText() const
{
    if (!m_viewModel || !m_viewModel->recorder())
        return {};
    const QStringView accumulated = QStringView(m_viewModel->recorder()->accumulatedTranscript()).trimmed();
    const QStringView delta = QStringView(m_viewModel->recorder()->latestTranscriptDelta()).trimmed();
    // The caption shows the last words only: a long transcript is not copied and split for every result.
    // The end taken holds many more visible characters than the caption shows, so it shows the same.
    constexpr qsizetype kEnd = 16 * LiveTranscriptDeltaBubble::kMaximumCharacters;
    QStringView end = accumulated.right(kEnd);
    if (end.size() < accumulated.size()) {
        qsizetype visible = 0;
        for (QChar c : end)
            visible += c.isSpace() ? 0 : 1;
        if (visible < 2 * LiveTranscriptDeltaBubble::kMaximumCharacters)
            end = accumulated;
    }
    if (end.isEmpty() || delta.isEmpty())
        return (delta.isEmpty() ? end : delta).toString();
    QString text;
    text.reserve(end.size() + delta.size() + 1);
    text.append(end).append(QLatin1Char('\n')).append(delta);
    return text;
}

QString NoteDetailPlaceholderView::chatNoteContent() const
{
    if (!m_note)
        return QStringLiteral("No content available");
    QString out;
    // A stand-in ("Loading transcript..." while an import runs) is nothing the chat can answer about.
    const QString summary = note_export::contentOrEmpty(m_note->summary());
    if (!summary.isEmpty())
        out += QStringLiteral("Summary:\n") + summary + QStringLiteral("\n\n");
    const QString transcript = note_export::contentOrEmpty(m_note->transcription());
    if (!transcript.isEmpty())
        out += QStringLiteral("Transcript:\n") + transcript;
    return out.isEmpty() ? QStringLiteral("No content available") : out;
}

bool NoteDetailPlaceholderView::offersSummaryTab() const
{
    // A failed generation's message is shown on the Summary tab: without a summary, the tab stays for it. So it
    // does while the user writes one in its editor, the old one cleared and stored as none by the auto-save.
    return !isNoteBeingRecorded()
        && (isGeneratingHere() || hasSummary() || m_summaryGenerationError.has_value() || m_isSummaryEditorFocused);
}

bool NoteDetailPlaceholderView::offersDescriptionTab() const
{
    return !isNoteBeingRecorded() && hasSourceDescription();
}

bool NoteDetailPlaceholderView::offersTranscriptTab() const
{
    return !isNoteBeingRecorded() && (!isRecordedNote() || hasTranscript());
}

bool NoteDetailPlaceholderView::offersJumpToRecording() const
{
    Note* active = m_viewModel ? m_viewModel->activeRecordingNote() : nullptr;
    return active && m_note && active->objectID() != m_note->objectID();
}

bool NoteDetailPlaceholderView::offersTranscriptActionBar() const
{
    if (selectedTab() != 2 || isNoteBeingRecorded())
        return false;
    if (m_editableTranscript == QLatin1String("Loading transcript...")
        || m_editableTranscript == QLatin1String("Loading content..."))
        return false;
    return isRecordedNote() || !m_editableTranscript.trimmed().isEmpty();
}

bool NoteDetailPlaceholderView::offersResumeTranscription() const
{
    return offersTranscriptActionBar() && isRecordedNote();
}

bool NoteDetailPlaceholderView::offersGenerateSummary() const
{
    // Not while a stop still brings in the last words: the summary would be made without them.
    return offersTranscriptActionBar() && !m_editableTranscript.trimmed().isEmpty() && m_note
        && !Note::isMeaningfulSummaryText(m_note->summary()) && !waitsForStopTranscript();
}

// MARK: state

void NoteDetailPlaceholderView::setEditableSummary(const QString& text)
{
    m_summaryEdited = false;
    if (text == m_editableSummary)
        return;
    const QString old = m_editableSummary;
    m_editableSummary = text;
    emit editableSummaryChanged(text);
    handleEditableSummaryChange(old, text);
    updateUi();
}

void NoteDetailPlaceholderView::setEditableTranscript(const QString& text)
{
    m_transcriptEdited = false;
    if (text == m_editableTranscript)
        return;
    const QString old = m_editableTranscript;
    m_editableTranscript = text;
    emit editableTranscriptChanged(text);
    handleEditableTranscriptChange(old, text);
    updateUi();
}

void NoteDetailPlaceholderView::editSummary(const QString& text)
{
    if (text == m_editableSummary)
        return;
    const QString old = m_editableSummary;
    m_editableSummary = text;
    m_summaryEdited = true;
    emit editableSummaryChanged(text);
    handleEditableSummaryChange(old, text);
}

void NoteDetailPlaceholderView::editTranscript(const QString& text)
{
    if (text == m_editableTranscript)
        return;
    const QString old = m_editableTranscript;
    m_editableTranscript = text;
    m_transcriptEdited = true;
    emit editableTranscriptChanged(text);
    handleEditableTranscriptChange(old, text);
}

void NoteDetailPlaceholderView::setSummaryEditorFocused(bool focused)
{
    if (focused == m_isSummaryEditorFocused)
        return;
    const bool old = m_isSummaryEditorFocused;
    m_isSummaryEditorFocused = focused;
    if (!focused && m_tabPanel && m_tabPanel->summaryEditor()->hasFocus())
        m_tabPanel->summaryEditor()->clearFocus();
    if (old && !focused) {
        console(kLog + QStringLiteral("Summary editor lost focus. Attempting to save."));
        saveSummaryEdits();
        // Left empty, the summary is gone: its tab gives way to the transcript.
        if (selectedTab() == 0 && !offersSummaryTab())
            setSelectedTab(2);
    }
}

void NoteDetailPlaceholderView::setTranscriptEditorFocused(bool focused)
{
    if (focused == m_isTranscriptEditorFocused)
        return;
    const bool old = m_isTranscriptEditorFocused;
    m_isTranscriptEditorFocused = focused;
    if (!focused && m_tabPanel && m_tabPanel->transcriptEditor()->hasFocus())
        m_tabPanel->transcriptEditor()->clearFocus();
    if (old && !focused) {
        console(kLog + QStringLiteral("Transcript editor lost focus. Attempting to save."));
        saveTranscriptEdits();
    }
}

void NoteDetailPlaceholderView::setManualTitle(const QString& text)
{
    if (text == m_manualTitle)
        return;
    m_manualTitle = text;
    m_titleTyped = true;
    applyManualTitle(text);
}

void NoteDetailPlaceholderView::setIsEditingTags(bool on)
{
    if (on == m_isEditingTags)
        return;
    m_isEditingTags = on;
    updateUi();
}

void NoteDetailPlaceholderView::setIsTagsExpanded(bool on)
{
    if (on == m_isTagsExpanded)
        return;
    m_isTagsExpanded = on;
    updateUi();
}

void NoteDetailPlaceholderView::setNewTagText(const QString& text)
{
    const QString cleaned = note_export::cleanedTagName(text);
    if (cleaned == m_newTagText)
        return;
    m_newTagText = cleaned;
    if (m_addTagOverlay && m_addTagOverlay->content())
        static_cast<AddTagPopoverView*>(m_addTagOverlay->content())->refresh();
}

void NoteDetailPlaceholderView::setShowAddTagPopover(bool on)
{
    if (on == m_showAddTagPopover)
        return;
    m_showAddTagPopover = on;
    if (on) {
        showAddTagOverlay(m_currentTags.isEmpty() && !m_isEditingTags ? m_addTagButton : m_tagCountButton);
    } else if (m_addTagOverlay && m_addTagOverlay->isPresented()) {
        m_addTagOverlay->dismiss();
    }
    emit stateChanged();
}

void NoteDetailPlaceholderView::setSummaryGenerationError(const std::optional<QString>& error)
{
    if (error == m_summaryGenerationError)
        return;
    m_summaryGenerationError = error;
    updateUi();
}

void NoteDetailPlaceholderView::setShowTemplateSelectionPopover(bool on)
{
    if (on == m_showTemplateSelectionPopover)
        return;
    m_showTemplateSelectionPopover = on;
    if (on)
        showTemplatePicker();
    else if (m_templatePicker) {
        // The keyboard goes back to where it was (the button that opened the picker), before the picker
        // goes: hiding it would hand the keyboard on down the focus chain, and deleting it would leave the
        // keyboard nowhere.
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = m_focusBeforeTemplatePicker;
        if ((!focus || m_templatePicker->isAncestorOf(focus) || focus == m_templatePicker) && target
            && target->isVisible() && target->isEnabled())
            target->setFocus(m_templatePickerOpenerShowedRing ? Qt::OtherFocusReason : Qt::MouseFocusReason);
        // A summary the picker started has taken its opener away (the screen turned to its progress): the
        // screen keeps the keyboard.
        keepKeyboardFrom(m_templatePicker, this);
        m_focusBeforeTemplatePicker = nullptr;
        m_templatePicker->disconnect(this);
        m_templatePicker->hide();
        m_templatePicker->deleteLater();
        m_templatePicker = nullptr;
    }
    emit stateChanged();
}

void NoteDetailPlaceholderView::setShowActionsPopover(bool on)
{
    if (on == m_showActionsPopover)
        return;
    m_showActionsPopover = on;
    if (on)
        showMoreMenu();
    else if (m_moreMenuOverlay && m_moreMenuOverlay->isPresented())
        m_moreMenuOverlay->closeImmediately();
    emit stateChanged();
}

void NoteDetailPlaceholderView::setShowingNewNoteOptions(bool on)
{
    if (on == m_showingNewNoteOptions)
        return;
    m_showingNewNoteOptions = on;
    emit stateChanged();
}

void NoteDetailPlaceholderView::setShowRawMarkdownSummary(bool on)
{
    m_showRawMarkdownSummary = on;
    updateUi();
}

void NoteDetailPlaceholderView::setCapturedTranscription(const QString& text)
{
    m_capturedTranscriptionForSheet = text;
}

void NoteDetailPlaceholderView::requestSummaryInlineEdit()
{
    setSelectedTab(0);
    ++m_summaryInlineEditRequestCounter;
    emit summaryInlineEditRequested(m_summaryInlineEditRequestCounter);
    updateUi();
    if (m_tabPanel && m_tabPanel->summaryEditor()->isVisible())
        m_tabPanel->summaryEditor()->setFocused(true);
}

void NoteDetailPlaceholderView::openTemplateSelection()
{
    if (m_availableTemplates.isEmpty())
        loadTemplates();
    setShowTemplateSelectionPopover(true);
}

void NoteDetailPlaceholderView::jumpToRecording()
{
    NotesListViewModel* vm = m_viewModel;
    Note* active = vm ? vm->activeRecordingNote() : nullptr;
    if (!active)
        return;
    // The host replaces this screen as the selection changes: nothing of it is touched after that.
    vm->setSelectedNoteIDs({ active->objectID() });
    vm->setSelectedDetailTab(2);
}

// MARK: appearance

void NoteDetailPlaceholderView::appear()
{
    if (m_appeared || !m_note)
        return;
    m_appeared = true;
    m_summaryGenerationError = m_viewModel ? m_viewModel->takeSummaryFailure(m_note->objectID()) : std::nullopt;
    loadCopiesFromNote();
    m_currentTags = m_note->tagNames();
    console(kLog + QStringLiteral("onAppear:\n  note: ") + m_note->objectID().uriRepresentation().toString()
        + QStringLiteral("\n  title: ") + m_note->title().value_or(QStringLiteral("nil"))
        + QStringLiteral("\n  summary: ")
        + (m_note->summary() ? excerpt(*m_note->summary(), 20) : QStringLiteral("nil"))
        + QStringLiteral("\n  transcription: ")
        + (m_note->transcription() ? excerpt(*m_note->transcription(), 50) : QStringLiteral("nil"))
        + QStringLiteral("\n  editableTranscript: ") + excerpt(m_editableTranscript, 50) + QStringLiteral("\n  tags: ")
        + m_currentTags.join(QStringLiteral(", ")));
    if (m_viewModel && m_viewModel->recorder() && m_viewModel->recorder()->isRecording()
        && m_viewModel->newNoteBeingRecorded() == m_note)
        setSelectedTab(2);
    // The tab carries over from the note shown before. A note with no summary, none on its way and no
    // failed attempt to tell of has no Summary tab to show: its transcript shows, as on selecting it.
    if (selectedTab() == 0 && !offersSummaryTab())
        setSelectedTab(2);
    // Nor has a note without a description a Description tab: its summary shows, else its transcript.
    if (selectedTab() == 1 && !offersDescriptionTab())
        setSelectedTab(offersSummaryTab() ? 0 : 2);
    m_showRawMarkdownSummary = false;
    m_viewRefreshID = QUuid::createUuid();
    // The title field's appearance.
    m_manualTitle = m_note->titleOrUntitled();
    m_titleTyped = false;
    m_editableURL = orEmpty(m_note->sourceURL());
    simulateStoppedRecordingFlowIfNeeded();

    QPointer<NoteDetailPlaceholderView> self(this);
    auto& center = NotificationCenter::defaultCenter();
    m_noteObservers << center.observe(NotesListViewModel::kSaveCurrentNote, this, [self](const Notification&) {
        if (self)
            self->handleSaveCurrentNote();
    });
    m_noteObservers << center.observe(kForceAllEditorsSave, this, [self](const Notification&) {
        if (self)
            self->handleForceAllEditorsSave();
    });
    m_tabPanel->addSummaryObservers();

    // The content area's appearance.
    setShowActionsPopover(false);
    if (m_availableTemplates.isEmpty())
        loadTemplates();
    if (NotificationHelper* helper = m_viewModel ? m_viewModel->notificationHelper() : nullptr)
        helper->setActiveNoteObjectID(m_note->objectID());
    m_titleField->setText(m_manualTitle);
    updateUi();
    // A pause for inactivity or at the length cap while no note was on screen still owes the user its notice.
    PauseNotices::showOwed(this, m_viewModel);
}

void NoteDetailPlaceholderView::disappear()
{
    // The chat is this note's: left open, it stayed over whatever came next (the sign-in screen after a
    // sign-out, another note). A question still waiting is answered into the note all the same.
    if (m_chatSheet)
        m_chatSheet->reject();
    if (!m_appeared)
        return;
    m_appeared = false;
    for (auto token : m_noteObservers)
        NotificationCenter::defaultCenter().removeObserver(token);
    m_noteObservers.clear();
    m_summarySaveTimer.cancel();
    m_transcriptSaveTimer.cancel();
    m_scrollRefresh.cancel();
    m_shouldShowScrollToLatestControl = false;
    if (m_isSummaryEditorFocused)
        saveSummaryEdits();
    if (m_isTranscriptEditorFocused)
        saveTranscriptEdits();
    // A title or an address typed without Return is kept when the user moves on (another note, sign-out).
    if (m_titleTyped)
        commitManualTitle();
    m_urlField->commitTypedAddress();
    m_tabPanel->removeSummaryObservers();
    if (NotificationHelper* helper = m_viewModel ? m_viewModel->notificationHelper() : nullptr) {
        if (m_note && helper->activeNoteObjectID() == m_note->objectID())
            helper->setActiveNoteObjectID(std::nullopt);
    }
}

void NoteDetailPlaceholderView::loadCopiesFromNote()
{
    if (!m_note)
        return;
    setEditableSummary(orEmpty(m_note->summary()));
    setEditableTranscript(orEmpty(m_note->transcription()));
}

void NoteDetailPlaceholderView::simulateStoppedRecordingFlowIfNeeded()
{
    if (!isSimulateStoppedRecordingFlowEnabled() || m_hasSimulatedStoppedRecordingFlow || !m_note || !m_viewModel)
        return;
    m_hasSimulatedStoppedRecordingFlow = true;
    QString text = trimmedOrEmpty(m_note->transcription());
    if (text.isEmpty())
        text = QStringLiteral("Simulated stopped recording transcript.");
    m_note->setTranscription(text);
    setEditableTranscript(text);
    m_capturedTranscriptionForSheet = text;
    m_viewModel->setAccumulatedTranscription(text);
    m_viewModel->setNewNoteBeingRecorded(m_note);
    m_viewModel->setIsTranscriptionPaused(true);
    QPointer<NoteDetailPlaceholderView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->handleStopWithoutSummary(DetailTab::transcript);
    });
}

// MARK: observing the note and the workspace

void NoteDetailPlaceholderView::observeNote()
{
    if (!m_note)
        return;
    m_connections << connect(m_note, &ManagedObject::changed, this, &NoteDetailPlaceholderView::noteMayHaveChanged);
    if (ManagedObjectContext* context = m_note->managedObjectContext()) {
        m_connections << connect(context, &ManagedObjectContext::didSave, this, [this] { noteMayHaveChanged(); });
        m_connections << connect(
            context, &ManagedObjectContext::objectsDidChange, this, [this] { noteMayHaveChanged(); });
    }
}

void NoteDetailPlaceholderView::noteMayHaveChanged()
{
    Note* note = m_note;
    if (!note)
        return;
    if (note->objectID() != m_seenObjectID) {
        const ManagedObjectID old = m_seenObjectID;
        m_seenObjectID = note->objectID();
        handleNoteChange(old, m_seenObjectID);
        setShowActionsPopover(false);
    }
    if (note->isDeleted())
        return;
    const auto summary = note->summary();
    if (summary != m_seenSummary) {
        m_seenSummary = summary;
        m_tabPanel->summaryDidChange(summary);
        handleNoteSummaryChange(summary);
    }
    const auto title = note->title();
    if (title != m_seenTitle) {
        m_seenTitle = title;
        handleNoteTitleChange(title);
    }
    const auto transcription = note->transcription();
    if (transcription != m_seenTranscription) {
        m_seenTranscription = transcription;
        handleNoteTranscriptionChange(transcription);
        refreshScrollToLatestControl();
    }
    const auto tags = note->tagsAsString();
    if (tags != m_seenTags) {
        m_seenTags = tags;
        // Each tag whole: its name may hold the comma that joins the names.
        m_currentTags = note->tagNames();
    }
    updateUi();
}

void NoteDetailPlaceholderView::observeWorkspace()
{
    NotesListViewModel* vm = m_viewModel;
    if (!vm)
        return;
    // The tab before the change, for the handler.
    auto lastTab = std::make_shared<int>(vm->selectedDetailTab());
    m_connections << connect(vm, &NotesListViewModel::selectedDetailTabChanged, this, [this, lastTab] {
        const int now = selectedTab();
        const int old = *lastTab;
        *lastTab = now;
        if (old != now) {
            moveScrollToTab(old, now);
            handleTabChange(old, now);
            emit selectedTabChanged(now);
            refreshScrollToLatestControl();
        }
        updateUi();
    });
    m_connections << connect(vm, &NotesListViewModel::isTranscriptionPausedChanged, this, [this] {
        const bool paused = m_viewModel->isTranscriptionPaused();
        if (paused != m_seenPaused) {
            m_seenPaused = paused;
            handlePausedChange(paused);
            if (paused) {
                setShowingNewNoteOptions(false);
                setShowActionsPopover(false);
            }
        }
        updateUi();
    });
    for (auto signal : { &NotesListViewModel::summaryGenerationsChanged,
             &NotesListViewModel::loadingTranscriptNoteIDsChanged, &NotesListViewModel::newNoteBeingRecordedChanged })
        m_connections << connect(vm, signal, this, [this] { updateUi(); });
    for (auto signal : { &NotesListViewModel::showInactivityModalChanged,
             &NotesListViewModel::showTranscriptionLengthLimitAlertChanged })
        m_connections << connect(vm, signal, this, [this] {
            if (m_appeared)
                PauseNotices::showOwed(this, m_viewModel);
        });
    if (StreamingSummaryViewModel* streaming = vm->streamingSummaryViewModel()) {
        m_connections << connect(streaming, &StreamingSummaryViewModel::displayedTextChanged, this, [this] {
            if (isGeneratingHere())
                m_tabPanel->refresh();
        });
    }
    if (ProcessTapRecorder* recorder = vm->recorder()) {
        m_connections << connect(recorder, &ProcessTapRecorder::isRecordingChanged, this, [this] {
            const bool recording = m_viewModel && m_viewModel->recorder() && m_viewModel->recorder()->isRecording();
            if (recording != m_seenRecording) {
                m_seenRecording = recording;
                handleRecordingStateChange(recording);
                if (recording) {
                    setShowingNewNoteOptions(false);
                    setShowActionsPopover(false);
                }
            }
            refreshScrollToLatestControl();
            updateUi();
        });
        m_connections << connect(
            recorder, &ProcessTapRecorder::isRecordingNewNoteChanged, this, [this] { updateUi(); });
        m_connections << connect(recorder, &ProcessTapRecorder::stopTranscriptDelivered, this, [this] { updateUi(); });
        auto live = [this] {
            if (!isNoteBeingRecorded())
                return;
            updateBottomLayers();
            if (selectedTab() == 2)
                m_tabPanel->refresh();
            refreshScrollToLatestControl();
        };
        m_connections << connect(recorder, &ProcessTapRecorder::transcriptionChanged, this, live);
        m_connections << connect(recorder, &ProcessTapRecorder::latestTranscriptDeltaChanged, this, live);
        auto pill = [this] {
            if (!isNoteBeingRecorded() || !m_viewModel)
                return;
            ProcessTapRecorder* r = m_viewModel->recorder();
            showElapsedTime(m_elapsedLabel, durationText(r->elapsedTime()));
            m_indicator->setAudioLevel(m_viewModel->isTranscriptionPaused() ? 0.0f : r->currentAudioLevel());
        };
        m_connections << connect(recorder, &ProcessTapRecorder::elapsedTimeChanged, this, pill);
        m_connections << connect(recorder, &ProcessTapRecorder::currentAudioLevelChanged, this, pill);
    }
}

// MARK: change handlers

void NoteDetailPlaceholderView::handleEditableSummaryChange(const QString& oldText, const QString& newText)
{
    if (oldText == newText)
        return;
    console(kLog + QStringLiteral("Summary content changed, scheduling auto-save"));
    scheduleSummaryAutoSave();
}

void NoteDetailPlaceholderView::handleEditableTranscriptChange(const QString& oldText, const QString& newText)
{
    if (oldText == newText)
        return;
    console(kLog + QStringLiteral("Transcript content changed, scheduling auto-save"));
    scheduleTranscriptAutoSave();
}

void NoteDetailPlaceholderView::handleNoteTranscriptionChange(const std::optional<QString>& transcription)
{
    // The user's unsaved text stays; an editor that holds no edits follows the note.
    if (m_isTranscriptEditorFocused && m_transcriptEdited)
        return;
    setEditableTranscript(orEmpty(transcription));
    console(kLog
        + QStringLiteral("Updated editableTranscript from note.transcription due to background change. Focused: ")
        + (m_isTranscriptEditorFocused ? QStringLiteral("true") : QStringLiteral("false")));
}

void NoteDetailPlaceholderView::handleWindowResignKey()
{
    if (m_isSummaryEditorFocused) {
        console(kLog + QStringLiteral("Window lost focus while summary editor was active. Saving."));
        saveSummaryEdits();
    }
    if (m_isTranscriptEditorFocused) {
        console(kLog + QStringLiteral("Window lost focus while transcript editor was active. Saving."));
        saveTranscriptEdits();
    }
    // A typed title is in the note (the list shows it) but stored only when the field is done with; the user
    // leaving the window does not end the typing, yet the title must survive the app ending meanwhile.
    if (m_titleTyped && isLive(m_note) && m_note->hasChanges()) {
        QString failure;
        if (!saveContext(&failure))
            console(QStringLiteral("Error saving custom note title: ") + failure);
    }
}

void NoteDetailPlaceholderView::handleSaveCurrentNote()
{
    saveEditorCopies();
}

void NoteDetailPlaceholderView::saveEditorCopies()
{
    saveTranscriptEdits();
    saveSummaryEdits();
}

void NoteDetailPlaceholderView::handleForceAllEditorsSave()
{
    console(kLog + QStringLiteral("Received PendraForceAllEditorsSave notification. Force saving all editors."));
    m_summarySaveTimer.cancel();
    m_transcriptSaveTimer.cancel();
    setTranscriptEditorFocused(false);
    setSummaryEditorFocused(false);
    // At quit the event loop may not run again: both copies are written now, not on a later turn.
    saveTranscriptEdits();
    saveSummaryEdits();
    if (m_titleTyped)
        commitManualTitle();
    m_urlField->commitTypedAddress();
}

void NoteDetailPlaceholderView::handleNoteChange(const ManagedObjectID& oldID, const ManagedObjectID& newID)
{
    Q_UNUSED(newID);
    if (m_isSummaryEditorFocused) {
        console(kLog + QStringLiteral("Saving summary before switching to new note"));
        saveSummaryEdits();
    }
    if (m_isTranscriptEditorFocused) {
        console(kLog + QStringLiteral("Saving transcript before switching to new note"));
        saveTranscriptEdits();
    }
    setTranscriptEditorFocused(false);
    setSummaryEditorFocused(false);
    ManagedObjectContext* context = m_viewModel ? m_viewModel->viewContext() : nullptr;
    Note* oldNote = context ? qobject_cast<Note*>(context->existingObject(oldID)) : nullptr;
    if (!oldNote) {
        console(kLog + QStringLiteral("Could not fetch actualOldNote with ID: ") + oldID.uriRepresentation().toString()
            + QStringLiteral(" for saving."));
    } else if (m_transcriptEdited && orEmpty(oldNote->transcription()) != m_editableTranscript) {
        // Only a copy the user edited is written back: an old, unedited copy never replaces newer text.
        oldNote->setTranscription(m_editableTranscript.isEmpty() ? std::nullopt : std::optional(m_editableTranscript));
        m_transcriptEdited = false;
        console(kLog + QStringLiteral("Saved raw transcript for old note: ") + oldNote->titleOrUntitled());
        if (context->hasChanges()) {
            QString failure;
            if (saveContext(&failure))
                console(kLog + QStringLiteral("Successfully saved changes for previous note: ")
                    + oldNote->titleOrUntitled());
            else
                console(kLog + QStringLiteral("Error saving previous note (ID: ") + oldID.uriRepresentation().toString()
                    + QStringLiteral("): ") + failure);
        }
    }
    if (!m_note)
        return;
    m_manualTitle = m_note->titleOrUntitled();
    m_titleField->setText(m_manualTitle);
    m_summaryGenerationError = m_viewModel ? m_viewModel->takeSummaryFailure(m_note->objectID()) : std::nullopt;
    setEditableSummary(orEmpty(m_note->summary()));
    setEditableTranscript(orEmpty(m_note->transcription()));
    console(kLog + QStringLiteral("Loaded raw transcript for new note: ") + m_note->titleOrUntitled()
        + QStringLiteral("\n  length: %1\n  preview: ").arg(m_editableTranscript.size())
        + excerpt(m_editableTranscript, 100));
    m_viewRefreshID = QUuid::createUuid();
}

void NoteDetailPlaceholderView::handleTabChange(int oldTab, int newTab)
{
    console(kLog + QStringLiteral("Tab changed from %1 to %2").arg(oldTab).arg(newTab));
    if (oldTab == 2) {
        m_transcriptSaveTimer.cancel();
        if (m_isTranscriptEditorFocused) {
            console(kLog + QStringLiteral("Flushing transcript edits before switching tabs"));
            m_isTranscriptEditorFocused = false;
            saveTranscriptEdits();
        }
    } else if (oldTab == 0) {
        m_summarySaveTimer.cancel();
        if (m_isSummaryEditorFocused) {
            console(kLog + QStringLiteral("Flushing summary edits before switching tabs"));
            m_isSummaryEditorFocused = false;
            saveSummaryEdits();
        }
    }
    if (!m_note)
        return;
    if (newTab == 0 && !m_isSummaryEditorFocused && !m_tabPanel->ignoreNoteChanges()) {
        const QString stored = orEmpty(m_note->summary());
        if (stored != m_editableSummary) {
            console(kLog + QStringLiteral("Syncing editableSummary on tab switch."));
            setEditableSummary(stored);
        }
    } else if (newTab == 2 && !m_isTranscriptEditorFocused) {
        const QString stored = orEmpty(m_note->transcription());
        if (stored != m_editableTranscript) {
            console(kLog + QStringLiteral("Syncing editableTranscript on tab switch."));
            console(QStringLiteral("  - Old value length: %1").arg(m_editableTranscript.size()));
            console(QStringLiteral("  - New value length: %1").arg(stored.size()));
            setEditableTranscript(stored);
        }
        console(kLog + QStringLiteral("Transcript tab selected:\n  note: ") + m_note->titleOrUntitled()
            + QStringLiteral("\n  has transcription: ") + (m_note->transcription() ? "true" : "false")
            + QStringLiteral("\n  length: %1\n  editableTranscript length: %2")
                  .arg(orEmpty(m_note->transcription()).size())
                  .arg(m_editableTranscript.size()));
    }
}

void NoteDetailPlaceholderView::handlePausedChange(bool paused)
{
    if (m_viewModel && m_viewModel->newNoteBeingRecorded() == m_note && !paused && m_viewModel->recorder()
        && m_viewModel->recorder()->isRecording() && selectedTab() != 2)
        setSelectedTab(2);
}

void NoteDetailPlaceholderView::handleRecordingStateChange(bool recording)
{
    if (m_viewModel && m_viewModel->newNoteBeingRecorded() == m_note && recording && selectedTab() != 2)
        setSelectedTab(2);
}

void NoteDetailPlaceholderView::handleNoteSummaryChange(const std::optional<QString>& summary)
{
    if (m_tabPanel->ignoreNoteChanges())
        return;
    if (m_isSummaryEditorFocused && m_summaryEdited) {
        console(kLog + QStringLiteral("Summary editor focused, deferred update of editableSummary from note.summary."));
    } else {
        // An unedited copy follows the note, focused or not: it is never written back over newer text.
        setEditableSummary(orEmpty(summary));
        console(kLog
            + QStringLiteral("Updated editableSummary from note.summary. New length: %1")
                  .arg(m_editableSummary.size()));
    }
    // The editor in use keeps its tab: a summary cleared to be written anew is stored as none by the
    // auto-save, and the user's next words would have nowhere to go. Leaving it empty hands the tab over.
    if (selectedTab() != 0 || hasSummary() || isGeneratingHere() || m_isSummaryEditorFocused)
        return;
    if (summary && summary->trimmed() == NotesListViewModel::kSummaryPlaceholder)
        return;
    setSelectedTab(2);
}

void NoteDetailPlaceholderView::handleNoteTitleChange(const std::optional<QString>& title)
{
    // Our own typing sets the trimmed title: the field keeps what the user is typing (a trailing space too).
    if (title && *title == m_manualTitle.trimmed() && !m_manualTitle.trimmed().isEmpty())
        return;
    // A title arriving while the user types one (from the mirror, a summary) would wipe out the words under
    // the caret: the typed title stays and is the one stored when the user is done with the field.
    if (m_titleTyped && m_titleField->editor()->hasFocus())
        return;
    m_manualTitle = title ? *title : (m_note ? m_note->titleOrUntitled() : QString());
    m_titleTyped = false;
    m_titleField->setText(m_manualTitle);
    console(kLog + QStringLiteral("Updated manualTitle from note.title. New title: ") + m_manualTitle);
}

// MARK: saving

bool NoteDetailPlaceholderView::saveContext(QString* failure)
{
    if (!m_viewModel)
        return false;
    ManagedObjectContext* context = m_viewModel->viewContext();
    if (context && !context->hasChanges())
        return true;
    QString reason;
    const bool saved = m_viewModel->saveContext(&reason);
    if (!saved) {
        if (failure)
            *failure = reason;
        else
            console(QStringLiteral("Error saving context: ") + reason);
    }
    return saved;
}

void NoteDetailPlaceholderView::saveSummaryEdits()
{
    saveEditedCopy(EditedCopy::summary);
}

void NoteDetailPlaceholderView::saveTranscriptEdits()
{
    saveEditedCopy(EditedCopy::transcript);
}

void NoteDetailPlaceholderView::saveEditedCopy(EditedCopy which)
{
    const bool summary = which == EditedCopy::summary;
    const QString name = summary ? QStringLiteral("summary") : QStringLiteral("transcript");
    Note* note = m_note;
    if (!isLive(note)) {
        console(kLog + QStringLiteral("Skipping %1 save because note is deleted or detached.").arg(name));
        return;
    }
    bool& edited = summary ? m_summaryEdited : m_transcriptEdited;
    // Shared with the editor's copy, not copied: a long transcript is compared once, and only when edited.
    const QString now = summary ? m_editableSummary : m_editableTranscript;
    const QString old = orEmpty(summary ? note->summary() : note->transcription());
    if (!edited || old == now) {
        // A copy that reads as the note does (its typing undone) holds nothing unsaved: it is no edit, which
        // would keep its editor on screen and keep it from following the note.
        edited = false;
        console(kLog + QStringLiteral("No changes detected in %1, skipping save.").arg(name));
        return;
    }
    const std::optional<QString> value = now.isEmpty() ? std::nullopt : std::optional(now);
    {
        // The note's views hear of the change once, with everything written: a transcript view would
        // otherwise rebuild itself from the new text with the old utterances first.
        const QSignalBlocker quiet(note);
        if (summary) {
            note->setSummary(value);
        } else {
            note->setTranscription(value);
            note->setTranscriptUtterances(isBlank(now) ? QList<TranscriptUtterance>() : splitTranscriptParagraphs(now));
        }
    }
    emit note->changed();
    (summary ? m_seenSummary : m_seenTranscription) = value;
    edited = false;
    const QString copyName = summary ? QStringLiteral("editableSummary") : QStringLiteral("editableTranscript");
    console(kLog + QStringLiteral("Changes to %1 detected.").arg(copyName));
    console(QStringLiteral("  - Old value: '") + excerpt(old, 50) + QLatin1Char('\''));
    console(QStringLiteral("  - New value: '") + excerpt(now, 50) + QLatin1Char('\''));
    const QString what = summary ? QStringLiteral("Summary") : QStringLiteral("Transcript");
    QString failure;
    if (saveContext(&failure))
        console(kLog + QStringLiteral("%1 saved successfully with CloudKit sync.").arg(what));
    else
        console(kLog + QStringLiteral("Error saving %1: ").arg(name) + failure);
}

void NoteDetailPlaceholderView::scheduleSummaryAutoSave()
{
    m_summarySaveTimer.cancel();
    m_summarySaveTimer = m_clock->schedule(kAutoSaveDelaySeconds, this, [this] { autoSaveSummary(); });
}

void NoteDetailPlaceholderView::scheduleTranscriptAutoSave()
{
    m_transcriptSaveTimer.cancel();
    m_transcriptSaveTimer = m_clock->schedule(kAutoSaveDelaySeconds, this, [this] { autoSaveTranscript(); });
}

void NoteDetailPlaceholderView::autoSaveSummary()
{
    if (!isLive(m_note))
        return;
    console(kLog + QStringLiteral("Auto-saving summary after 2 second delay"));
    saveSummaryEdits();
}

void NoteDetailPlaceholderView::autoSaveTranscript()
{
    if (!isLive(m_note))
        return;
    console(kLog + QStringLiteral("Auto-saving transcript after 2 second delay"));
    saveTranscriptEdits();
}

// MARK: stop

namespace {

    struct StopTarget {
        QPointer<NoteDetailPlaceholderView> screen;
        QPointer<Note> note;
        QPointer<NotesListViewModel> viewModel;
    };

    void discardEmpty(const StopTarget& target, std::function<void()> done);

    void storeStopTranscript(
        const StopTarget& target, const QString& captured, DetailTab selectTab, std::function<void()> done)
    {
        console(kLog + QStringLiteral("handleStopWithoutSummary called"));
        console(kLog + QStringLiteral("capturedTranscriptionForSheet length: %1").arg(captured.size()));
        console(kLog + QStringLiteral("capturedTranscriptionForSheet preview: '") + excerpt(captured, 100)
            + QLatin1Char('\''));
        const QString trimmed = captured.trimmed();
        if (trimmed.isEmpty()) {
            console(kLog + QStringLiteral("⚠️ No transcription to save - discarding empty recording"));
            discardEmpty(target, std::move(done));
            return;
        }
        Note* note = target.note;
        NotesListViewModel* vm = target.viewModel;
        if (isLive(note)) {
            note->setTranscription(trimmed);
            if (vm && vm->recorder() && !vm->recorder()->transcriptUtterances().isEmpty())
                vm->writeRecordedParagraphs(*note);
            else
                note->setTranscriptUtterances(splitTranscriptParagraphs(trimmed));
            // A summary the note had before its recording was resumed stays: the stop only adds words, as a
            // stop from the recording widget or the tray does.
            console(kLog + QStringLiteral("Transcription set on note"));
        }
        if (NoteDetailPlaceholderView* screen = target.screen) {
            screen->setEditableTranscript(trimmed);
            screen->setSummaryGenerationError(std::nullopt);
        }
        if (vm) {
            QString failure;
            if (vm->saveContext(&failure))
                console(kLog + QStringLiteral("✅ Successfully saved transcription without summary"));
            else
                console(kLog + QStringLiteral("❌ Error saving transcription: ") + failure);
        }
        if (NoteDetailPlaceholderView* screen = target.screen)
            screen->setSelectedTab(int(selectTab));
        if (vm)
            vm->clearRecordingState(note);
        if (done)
            done();
    }

    void discardEmpty(const StopTarget& target, std::function<void()> done)
    {
        Note* note = target.note;
        NotesListViewModel* vm = target.viewModel;
        if (isLive(note))
            note->setTranscription(std::nullopt);
        if (NoteDetailPlaceholderView* screen = target.screen)
            screen->setEditableTranscript(QString());
        if (!isLive(note) || !vm) {
            if (vm)
                vm->clearRecordingState(note);
            if (done)
                done();
            return;
        }
        // The recording state ends whether the note goes or stays.
        vm->clearRecordingState(note);
        if (vm->isEmptyRecordingNote(*note)) {
            console(kLog + QStringLiteral("🧹 Discarding empty recording note"));
            vm->deleteNoteStoppingRecording(note, [done] {
                if (done)
                    done();
            });
            return;
        }
        QString failure;
        if (vm->saveContext(&failure))
            console(kLog + QStringLiteral("Cleared empty transcription"));
        else
            console(kLog + QStringLiteral("Error clearing empty transcription: ") + failure);
        if (done)
            done();
    }

} // namespace

void NoteDetailPlaceholderView::handleStopButton(Done done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    NotesListViewModel* vm = m_viewModel;
    ProcessTapRecorder* recorder = vm ? vm->recorder() : nullptr;
    if (!recorder || !recorder->isRecording() || !recorder->isRecordingNewNote() || !vm->newNoteBeingRecorded()
        || vm->newNoteBeingRecorded() != m_note) {
        finish();
        return;
    }
    const QObject* key = m_note;
    // A stop is already on its way: further presses wait for it.
    if (stoppingNotes().contains(key)) {
        finish();
        return;
    }
    stoppingNotes().insert(key);
    console(kLog + QStringLiteral("🛑 Stop button pressed - saving transcription for manual summary generation"));
    vm->setIsTranscriptionPaused(true);
    StopTarget target { this, m_note, vm };
    recorder->stop(vm, [target, key, finish](const QString& transcript) {
        stoppingNotes().remove(key);
        const QString trimmed = transcript.trimmed();
        if (NoteDetailPlaceholderView* screen = target.screen)
            screen->setCapturedTranscription(trimmed);
        if (target.viewModel)
            target.viewModel->setAccumulatedTranscription(trimmed);
        auto after = [target, finish] {
            if (NoteDetailPlaceholderView* screen = target.screen)
                screen->setCapturedTranscription(QString());
            finish();
        };
        if (!trimmed.isEmpty())
            storeStopTranscript(target, trimmed, DetailTab::transcript, after);
        else
            discardEmpty(target, after);
    });
}

void NoteDetailPlaceholderView::handleStopWithoutSummary(DetailTab selectTab, Done done)
{
    StopTarget target { this, m_note, m_viewModel };
    const QString captured = m_capturedTranscriptionForSheet;
    storeStopTranscript(target, captured, selectTab, [target, done] {
        if (NoteDetailPlaceholderView* screen = target.screen)
            screen->setCapturedTranscription(QString());
        if (done)
            done();
    });
}

void NoteDetailPlaceholderView::discardEmptyRecordingNote(Done done)
{
    m_capturedTranscriptionForSheet.clear();
    discardEmpty(StopTarget { this, m_note, m_viewModel }, std::move(done));
}

void NoteDetailPlaceholderView::resumeTranscription()
{
    // The run continues from the note's stored text; the button leaves the keyboard in the editor, so an
    // edit still there would be lost to it.
    if (!m_viewModel || !m_note)
        return;
    saveEditedCopy(EditedCopy::transcript);
    m_viewModel->resumeTranscriptionOnNote(m_note);
}

// MARK: summaries

struct NoteDetailPlaceholderView::SummaryRequest {
    QPointer<NoteDetailPlaceholderView> screen;
    QPointer<Note> note;
    QPointer<NotesListViewModel> viewModel;
    ManagedObjectID noteID;
    quint64 id = 0;
    bool hadRealSummary = false;
    // The title when the request began: one given meanwhile (typed, or from another machine) is newer than
    // the summary's.
    std::optional<QString> titleAtStart;
    // Nothing to summarise was sent: the empty answer that follows is no passing failure.
    bool blankTranscript = false;
    QString templateKey;
};

namespace {

    void postSummaryFailed(
        const ManagedObjectID& noteID, const BackendError& error, quint64 request, const QString& message = {})
    {
        NotificationCenter::defaultCenter().post(NotesListViewModel::kSummaryGenerationFailed, {},
            { { QStringLiteral("noteID"), QVariant::fromValue(noteID) },
                { QStringLiteral("error"), QVariant::fromValue(error) },
                { QStringLiteral("message"), message.isEmpty() ? summaryFailureMessage(error) : message },
                { QStringLiteral("requestID"), QVariant::fromValue(request) } });
    }

    // The session's token as it is now: the signed-in session's, else the one the store was given.
    QString sessionAccessToken(const NotesListViewModel* viewModel)
    {
        if (viewModel && viewModel->authManager() && !viewModel->authManager()->accessToken().trimmed().isEmpty())
            return viewModel->authManager()->accessToken().trimmed();
        if (viewModel && viewModel->persistenceController())
            return viewModel->persistenceController()->accessToken().trimmed();
        return {};
    }

} // namespace

QString NoteDetailPlaceholderView::resolveSummaryAccessToken(const QString& accessToken) const
{
    if (!accessToken.trimmed().isEmpty())
        return accessToken.trimmed();
    return sessionAccessToken(m_viewModel);
}

void NoteDetailPlaceholderView::regenerateSummary(const QString& templateKey)
{
    if (m_availableTemplates.isEmpty())
        loadTemplates();
    startSummarization(
        m_viewModel && m_viewModel->authManager() ? m_viewModel->authManager()->accessToken() : QString(), templateKey);
}

void NoteDetailPlaceholderView::startSummarization(const QString& accessToken, const QString& templateKey)
{
    NotesListViewModel* vm = m_viewModel;
    Note* note = m_note;
    if (!vm || !isLive(note))
        return;
    setSummaryGenerationError(std::nullopt);
    // Typing not yet saved is part of what the note had: a failed stream puts that back.
    saveSummaryEdits();
    const QString token = resolveSummaryAccessToken(accessToken);
    if (token.isEmpty()) {
        const QString trimmed = trimmedOrEmpty(note->summary());
        note->setSummary(trimmed.isEmpty() ? std::nullopt : std::optional(trimmed));
        saveContext();
        postSummaryFailed(note->objectID(), BackendError(LLMTranscriberError::emptyAccessToken), 0);
        return;
    }
    SummaryRequest request;
    request.screen = this;
    request.note = note;
    request.viewModel = vm;
    request.noteID = note->objectID();
    // Begun before the note is read: an import's summary it overtakes has put back what its placeholder hid.
    // Deleting the note stops the stream (the session is known once it has started).
    StreamingSummaryViewModel* streaming = vm->streamingSummaryViewModel();
    auto session = std::make_shared<QUuid>();
    request.id = vm->markSummaryGenerationStarted(request.noteID, [streaming = QPointer(streaming), session] {
        if (streaming)
            streaming->cancelStreamingSummary(*session);
    });
    request.hadRealSummary = Note::isMeaningfulSummaryText(note->summary());
    request.titleAtStart = note->title();
    request.blankTranscript = trimmedOrEmpty(note->transcription()).isEmpty();
    request.templateKey = templateKey;
    console(
        QStringLiteral(
            "[NoteDetailPlaceholderView_startSummarization] Set viewModel.isGeneratingSummary to true for template: ")
        + templateKey + QLatin1Char('.'));
    setSelectedTab(0);
    // The stored summary and its template stay in the note until a result replaces them: a stream that
    // fails leaves the note as it was, and no empty summary is stored or mirrored meanwhile.
    setEditableSummary(QString());
    updateUi();
    streaming->startStreamingSummary(token, orEmpty(note->transcription()), std::nullopt, templateKey,
        [request](const Result<SummaryResult, BackendError>& result) {
            // The completion may come from any thread; the result is applied on the main thread.
            QObject* context = request.viewModel ? static_cast<QObject*>(request.viewModel) : qApp;
            QMetaObject::invokeMethod(
                context, [request, result] { applySummaryResult(result, request); }, Qt::QueuedConnection);
        });
    *session = streaming->activeStreamSessionID();
}

void NoteDetailPlaceholderView::applySummaryResult(
    const Result<SummaryResult, BackendError>& result, const SummaryRequest& request)
{
    Note* note = request.note;
    NotesListViewModel* vm = request.viewModel;
    // A newer request for the note owns it now: this one writes, posts and clears nothing. Without the
    // workspace (signed out) nothing is written either.
    if (!vm || vm->latestSummaryRequest(request.noteID) != request.id) {
        console(kLog + QStringLiteral("Ignoring the result of a superseded summary request"));
        return;
    }
    if (!isLive(note)) {
        vm->clearSummaryGenerationState(request.noteID, request.id);
        return;
    }
    NoteDetailPlaceholderView* screen = request.screen;
    // A blank answer is no summary: it would wipe the note's summary and leave an empty tab without a word.
    const bool blank = result.ok() && result.value().summary.trimmed().isEmpty();
    if (!result.ok() || blank) {
        // The request never touched the stored summary or its template (typing was stored before it began):
        // what the note holds now stays, also a summary that arrived meanwhile from elsewhere.
        if (screen)
            screen->setEditableSummary(orEmpty(note->summary()));
        const BackendError error = blank ? SummaryWriteBack::emptySummaryError() : result.error();
        // Trying again would bring the same empty answer for a note without a transcript: it is told why.
        const QString message = blank && request.blankTranscript
            ? QStringLiteral("This note has no transcript to summarize.")
            : summaryFailureMessage(error);
        // Kept first: the user may be on another note now, and the screen that shows it takes it.
        if (vm)
            vm->keepSummaryFailure(note->objectID(), message);
        postSummaryFailed(note->objectID(), error, request.id, message);
        vm->clearSummaryGenerationState(request.noteID, request.id);
        return;
    }
    const SummaryResult& value = result.value();
    // The plain-request fallback hands its answer over as sent: blank lines around the summary and blanks
    // around the title would show as a gap above the summary and an indented title.
    const QString summary = value.summary.trimmed();
    note->setSummary(summary);
    if (screen) {
        screen->m_seenSummary = note->summary();
        screen->setEditableSummary(summary);
    }
    const QString title = value.title.value_or(QString()).trimmed();
    const bool forced = request.hadRealSummary && note->title() == request.titleAtStart;
    if (note->shouldReplaceTitleFromGeneratedSummary(forced) && !title.isEmpty())
        note->setTitle(title);
    note->setSummaryType(request.templateKey);
    if (value.tags) {
        for (const QString& name : *value.tags) {
            // A note carries at most ten tags, and a name of punctuation alone makes no tag.
            if (note->tags().size() >= kMaxTags)
                break;
            const QString cleaned = note_export::cleanedTagName(name.trimmed());
            if (cleaned.isEmpty() || Note::getCanonicalTag(cleaned).isEmpty())
                continue;
            try {
                note->addTagByName(cleaned, note->managedObjectContext());
            } catch (const StoreError&) {
            }
        }
        if (screen)
            screen->m_currentTags = note->tagNames();
    }
    if (vm)
        vm->saveContext();
    NotificationCenter::defaultCenter().post(NotesListViewModel::kSummaryGenerationComplete, {},
        { { QStringLiteral("noteID"), QVariant::fromValue(note->objectID()) }, { QStringLiteral("summary"), summary },
            { QStringLiteral("requestID"), QVariant::fromValue(request.id) } });
    if (NotificationHelper* helper = vm ? vm->notificationHelper() : nullptr)
        helper->showSummaryReadyNotification(note->title(), note->objectID());
    vm->clearSummaryGenerationState(request.noteID, request.id);
    if (screen)
        screen->updateUi();
}

void NoteDetailPlaceholderView::loadTemplates(Done done)
{
    const QString token = m_viewModel && m_viewModel->persistenceController()
        ? m_viewModel->persistenceController()->accessToken()
        : QString();
    std::shared_ptr<LLMTranscriber> transcriber;
    try {
        transcriber = std::make_shared<LLMTranscriber>(sharedURLSession(), token);
    } catch (const BackendException& error) {
        console(QStringLiteral("Failed to load templates: ") + error.error().localizedDescription());
        if (done)
            done();
        return;
    }
    QPointer<NoteDetailPlaceholderView> self(this);
    auto handle = std::make_shared<RequestHandle>();
    *handle = transcriber->transcriptionService().fetchTemplates(
        this, [self, transcriber, done](const Result<QList<Template>, BackendError>& result) {
            if (self) {
                if (!result.ok()) {
                    console(QStringLiteral("Failed to load templates: ") + result.error().localizedDescription());
                } else {
                    self->m_availableTemplates = result.value();
                    if (!self->m_currentSelectedTemplate)
                        self->m_currentSelectedTemplate = defaultTemplate();
                    // An open picker lists what has arrived, in place: a press on it may be under way.
                    if (self->m_templatePicker && self->m_showTemplateSelectionPopover)
                        self->m_templatePicker->setTemplates(self->m_availableTemplates);
                    // So does an open more menu: its Template row names the note's template by its title.
                    if (self->m_showActionsPopover && self->m_moreMenuOverlay)
                        if (auto* menu = qobject_cast<CustomMoreMenu*>(self->m_moreMenuOverlay->content()))
                            menu->rebuild();
                    emit self->stateChanged();
                }
            }
            if (done)
                done();
        });
    m_templateLoads << handle;
}

// MARK: header

void NoteDetailPlaceholderView::applyManualTitle(const QString& text)
{
    if (!m_note)
        return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || m_note->title() == trimmed)
        return;
    m_seenTitle = trimmed;
    m_note->setTitle(trimmed);
}

void NoteDetailPlaceholderView::commitManualTitle()
{
    m_titleTyped = false;
    if (!isLive(m_note))
        return;
    const QString trimmed = m_manualTitle.trimmed();
    if (trimmed.isEmpty()) {
        // A blank title is not taken: left blank, the field would read as an untitled note while the note,
        // and the list, keep the old title.
        m_manualTitle = m_note->titleOrUntitled();
        m_titleField->setText(m_manualTitle);
        return;
    }
    if (m_note->title() != trimmed) {
        m_seenTitle = trimmed;
        m_note->setTitle(trimmed);
    }
    if (!m_viewModel->viewContext()->hasChanges())
        return;
    QString failure;
    if (!saveContext(&failure))
        console(QStringLiteral("Error saving custom note title: ") + failure);
}

void NoteDetailPlaceholderView::addNewTag()
{
    const QString trimmed = m_newTagText.trimmed();
    const QString name = note_export::cleanedTagName(trimmed);
    const QString canonical = Note::getCanonicalTag(trimmed);
    if (!canonical.isEmpty() && isLive(m_note)) {
        const QList<Tag*> tags = m_note->tags();
        bool duplicate = false;
        for (const Tag* tag : tags) {
            if (tag->canonicalName() && *tag->canonicalName() == canonical)
                duplicate = true;
        }
        if (tags.size() >= kMaxTags) {
            console(QStringLiteral("Cannot add more tags. Maximum of 10 tags allowed."));
        } else if (duplicate) {
            console(QStringLiteral("Tag '%1' (canonical: %2) is a duplicate of an existing tag.").arg(name, canonical));
        } else {
            try {
                m_note->addTagByName(name, m_viewModel->viewContext());
                m_currentTags = m_note->tagNames();
                m_seenTags = m_note->tagsAsString();
                saveContext();
            } catch (const StoreError& error) {
                console(QStringLiteral("Error adding tag: ") + error.localizedDescription());
            }
        }
    }
    m_newTagText.clear();
    m_isEditingTags = false;
    setShowAddTagPopover(false);
    updateUi();
    // The tag control the user came from may have given way to another (Add Tag to the tag count).
    if (m_addTagOverlay)
        m_addTagOverlay->returnFocusTo(visibleTagControl());
}

QWidget* NoteDetailPlaceholderView::visibleTagControl() const
{
    if (m_addTagButton->isVisibleTo(this))
        return m_addTagButton;
    return m_tagCountButton->isVisibleTo(this) ? m_tagCountButton : nullptr;
}

void NoteDetailPlaceholderView::removeTag(const QString& name)
{
    if (!isLive(m_note))
        return;
    m_note->removeTagByName(name);
    m_currentTags = m_note->tagNames();
    m_seenTags = m_note->tagsAsString();
    saveContext();
    console(QStringLiteral("Removed tag: ") + name + QStringLiteral(" and saved context."));
    updateUi();
}

void NoteDetailPlaceholderView::saveURL(const QString& typed)
{
    if (!typed.isEmpty() && isLive(m_note)) {
        QString text = typed.trimmed();
        if (m_note->noteType() == QStringLiteral("youtube"))
            text = normalizeYouTubeURL(text);
        m_note->setSourceURL(text);
        m_editableURL = text;
        saveContext();
    }
    QPointer<NoteDetailPlaceholderView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_urlField && self->m_urlField->field()->editor()->hasFocus())
            self->m_urlField->field()->editor()->clearFocus();
        if (self)
            self->updateUi();
    });
}

void NoteDetailPlaceholderView::clearURL()
{
    if (!isLive(m_note))
        return;
    m_note->setSourceURL(std::nullopt);
    m_editableURL.clear();
    saveContext();
    updateUi();
}

void NoteDetailPlaceholderView::ensureNoteIDForChat()
{
    if (!m_note || m_note->id())
        return;
    m_note->setId(QUuid::createUuid());
    QString failure;
    if (!saveContext(&failure))
        console(QStringLiteral("❌ [NoteDetailPlaceholderView] Failed to persist generated note ID for chat history: ")
            + failure);
}

void NoteDetailPlaceholderView::askAI()
{
    if (m_showingChatSheet || !m_note || !m_note->managedObjectContext())
        return;
    // What was typed into the editors a moment ago is part of the note the chat is about.
    saveEditorCopies();
    ensureNoteIDForChat();
    m_showingChatSheet = true;
    emit stateChanged();
    // A fresh view model per showing; a question still waiting keeps its own alive after the sheet closes.
    const QString title = m_note->title().value_or(QString());
    auto chat = ChatViewModel::create(
        m_note->id(), chatNoteContent(), resolveSummaryAccessToken(QString()), m_note->managedObjectContext());
    // Each question goes with the session's token of its time, as the other backend requests do: the sheet
    // may stay open across a renewal of the token.
    chat->setAccessTokenSource(
        [viewModel = m_viewModel] { return viewModel ? sessionAccessToken(viewModel) : QString(); });
    chat->setOnAuthenticationFailure([viewModel = m_viewModel] {
        if (viewModel && viewModel->authManager())
            viewModel->authManager()->handleAuthenticationFailure();
    });
    auto* sheet
        = new ChatSheet(std::move(chat), title.trimmed().isEmpty() ? QStringLiteral("Untitled") : title, window());
    sheet->setObjectName(QStringLiteral("noteDetailChatSheet"));
    m_chatSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        m_showingChatSheet = false;
        emit stateChanged();
    });
    sheet->open();
}

// MARK: more-menu and export

QString NoteDetailPlaceholderView::currentTemplateTitle() const
{
    return m_note ? TemplateSubmenu::currentTemplateName(*m_note, m_availableTemplates) : QStringLiteral("Auto");
}

bool NoteDetailPlaceholderView::hasSummaryContent() const
{
    if (!m_note || !m_note->summary())
        return false;
    const QString trimmed = m_note->summary()->trimmed();
    return !trimmed.isEmpty() && trimmed != QLatin1String("Transcription in progress...")
        && trimmed != NotesListViewModel::kSummaryPlaceholder;
}

QString NoteDetailPlaceholderView::liveTranscriptCopyText() const
{
    const ProcessTapRecorder* recorder = m_viewModel ? m_viewModel->recorder() : nullptr;
    const QString a = recorder ? recorder->accumulatedTranscript().trimmed() : QString();
    const QString b = recorder ? recorder->latestTranscriptDelta().trimmed() : QString();
    if (!a.isEmpty() && !b.isEmpty())
        return a + QStringLiteral("\n\n") + b;
    if (!a.isEmpty())
        return a;
    if (!b.isEmpty())
        return b;
    return m_note ? trimmedOrEmpty(m_note->transcription()) : QString();
}

QString NoteDetailPlaceholderView::currentTabCopyText() const
{
    if (!m_note)
        return QString();
    QString text;
    switch (selectedTab()) {
    case 0:
        // Not the stand-in a summary being written has meanwhile.
        text = hasSummaryContent() ? orEmpty(m_note->summary()) : QString();
        break;
    case 1:
        text = orEmpty(m_note->sourceDescription());
        break;
    case 2:
        text = m_editableTranscript;
        if (SharedPersistenceController::transcriptPlaceholderTexts().contains(text.trimmed()))
            text.clear();
        break;
    default:
        break;
    }
    return text.trimmed().isEmpty() ? QString() : text;
}

void NoteDetailPlaceholderView::copyCurrentTabContent()
{
    // What was typed into the editors a moment ago is part of the note the user copies.
    saveEditorCopies();
    const QString text = currentTabCopyText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void NoteDetailPlaceholderView::copyLiveTranscript()
{
    const QString text = liveTranscriptCopyText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void NoteDetailPlaceholderView::presentExportSavePanel(
    const QString& text, const QString& extension, const QString& suffix)
{
    if (!m_note)
        return;
    if (m_exportDialog)
        m_exportDialog->deleteLater();
    auto* dialog = new QFileDialog(window(), QStringLiteral("Export Note"));
    dialog->setObjectName(QStringLiteral("noteDetailExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Save as:"));
    dialog->setNameFilter(
        extension == QLatin1String("md") ? QStringLiteral("Markdown (*.md)") : QStringLiteral("Plain text (*.txt)"));
    dialog->setDefaultSuffix(extension);
    dialog->setDirectory(saveDialogFolder());
    dialog->selectFile(note_export::proposedFileName(*m_note, suffix, extension));
    showSaveDialogMessage(dialog, QStringLiteral("Choose where to save your note"));
    // Once the user has chosen where, the export is written even if this screen has gone meanwhile (another
    // note shown from the tray or a notification while the dialog was open).
    QPointer<QWidget> owner(window());
    connect(dialog, &QFileDialog::fileSelected, dialog, [owner, text](const QString& path) {
        if (!path.isEmpty())
            writeExportFile(path, text, owner);
    });
    m_exportDialog = dialog;
    dialog->open();
}

void NoteDetailPlaceholderView::writeExportFile(const QString& path, const QString& text, QWidget* window)
{
    // A link at the chosen name is replaced by the export, never written through to wherever it points; a file
    // there is replaced with its permissions kept.
    if (const auto failure = AtomicFile::write(path, text.toUtf8(), AtomicFile::documentModeReplacing(path))) {
        console(QStringLiteral("Failed to save export file: ") + failure->reason());
        if (window)
            showExportFailure(path, failure->reason(), window);
    }
}

void NoteDetailPlaceholderView::showExportFailure(const QString& path, const QString& reason, QWidget* window)
{
    const QString name = QStringLiteral("noteDetailExportFailedAlert");
    for (QMessageBox* earlier : window->findChildren<QMessageBox*>(name, Qt::FindDirectChildrenOnly))
        earlier->deleteLater();
    auto* box = newAlertBox(window, QMessageBox::Warning, QStringLiteral("Export Failed"),
        QStringLiteral("The note could not be saved to \"%1\".\n\n%2").arg(QFileInfo(path).fileName(), reason));
    box->setObjectName(name);
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void NoteDetailPlaceholderView::selectTemplate(const QString& key)
{
    setShowActionsPopover(false);
    m_selectedTemplateKeyForAction = key;
    m_currentSelectedTemplate = defaultTemplate();
    for (const Template& t : m_availableTemplates) {
        if (t.key == key) {
            m_currentSelectedTemplate = t;
            break;
        }
    }
    QPointer<NoteDetailPlaceholderView> self(this);
    QTimer::singleShot(0, this, [self, key] {
        if (self)
            self->regenerateSummary(key);
    });
}

void NoteDetailPlaceholderView::requestDelete()
{
    setShowActionsPopover(false);
    if (m_viewModel && m_note)
        m_viewModel->requestContextualDelete(m_note);
}

// MARK: live transcript scroll control

void NoteDetailPlaceholderView::moveScrollToTab(int oldTab, int newTab)
{
    if (!m_scrollArea)
        return;
    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    // A tab left before its page reached its place keeps the place it was going to.
    m_tabScrollOffsets[oldTab] = m_pendingTabScroll.value_or(bar->value());
    const int target = m_tabScrollOffsets.value(newTab, 0);
    m_pendingTabScroll = target;
    bar->setValue(target);
    // The top is there whatever the new page's height; a place further down waits for that height.
    if (target == 0)
        m_pendingTabScroll.reset();
}

void NoteDetailPlaceholderView::refreshScrollToLatestControl()
{
    if (!m_scrollArea)
        return;
    m_scrollRefresh.cancel();
    m_scrollRefresh = m_clock->schedule(0.0, this, [this] { updateScrollToLatestControl(); });
}

int NoteDetailPlaceholderView::latestWordsEnd() const
{
    QWidget* page = m_scrollArea->widget();
    const int content = page->height();
    // Words shorter than the tabs' least height leave empty room under them: their end, with the room kept for
    // the recording pill, is where the latest words are, not the end of the page.
    TranscriptTabView* tab = m_tabPanel ? m_tabPanel->transcriptTab() : nullptr;
    TranscriptParagraphsView* words = tab ? tab->paragraphsView() : nullptr;
    if (!words || !words->isVisible() || !m_bottomPadding)
        return content;
    const TranscriptBubbleListView* list = words->listView();
    int end = list->mapTo(page, QPoint(0, std::min(list->height(), list->contentHeight()))).y();
    if (const QWidget* ellipsis = words->ellipsis(); ellipsis && ellipsis->isVisible()) {
        const QWidget* row = ellipsis->parentWidget();
        end = std::max(end, row->mapTo(page, QPoint(0, row->height())).y());
    }
    return std::min(content, end + m_bottomPadding->height());
}

void NoteDetailPlaceholderView::updateScrollToLatestControl()
{
    bool wanted = false;
    if (isNoteBeingRecorded() && selectedTab() == 2 && m_scrollArea && m_scrollArea->widget()) {
        const int content = latestWordsEnd();
        const int visible = m_scrollArea->viewport()->height();
        const int offset = m_scrollArea->verticalScrollBar()->value();
        wanted = content > visible + 2 && offset + visible < content - 20;
    }
    if (wanted == m_shouldShowScrollToLatestControl)
        return;
    m_shouldShowScrollToLatestControl = wanted;
    updateBottomLayers();
}

void NoteDetailPlaceholderView::scrollToLatest()
{
    if (!m_scrollArea)
        return;
    m_pendingTabScroll.reset();
    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    const int latest = m_scrollArea->widget() ? latestWordsEnd() - m_scrollArea->viewport()->height() : bar->maximum();
    bar->setValue(std::clamp(latest, 0, bar->maximum()));
    m_shouldShowScrollToLatestControl = false;
    updateBottomLayers();
    m_clock->schedule(0.3, this, [this] { refreshScrollToLatestControl(); });
}

// MARK: building the view

void NoteDetailPlaceholderView::buildUi()
{
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("noteDetailToolbar"));
    m_toolbar->setAttribute(Qt::WA_StyledBackground, true);
    buildToolbar(m_toolbar);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("noteDetailScrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own, where it would show nothing: the focused control scrolls into view.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("noteDetailColumn"));
    buildColumn(m_column);
    m_scrollArea->setWidget(m_column);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_column->setAutoFillBackground(false);
    connect(
        m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateScrollToLatestControl(); });
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_pendingTabScroll) {
            QScrollBar* bar = m_scrollArea->verticalScrollBar();
            bar->setValue(*m_pendingTabScroll);
            if (bar->value() == *m_pendingTabScroll)
                m_pendingTabScroll.reset();
        }
        refreshScrollToLatestControl();
    });
    // Once the user scrolls, the page is where they put it.
    connect(
        m_scrollArea->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_pendingTabScroll.reset(); });
    // The overlays leave the scroll bar's room free: they follow it when it comes or goes after a layout.
    m_scrollArea->verticalScrollBar()->installEventFilter(this);
    buildOverlays();
    m_toolbar->raise();
    applyTheme();
    if (qApp)
        connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && m_appeared)
                handleWindowResignKey();
        });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [this] {
        applyTheme();
        updateUi();
    });
    // The settings sheet stands over an open note: its display switches show there at once.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("showTags") || key == QLatin1String("showSourceURL")
            || key == QLatin1String("showLiveCaptions"))
            updateUi();
    });
}

void NoteDetailPlaceholderView::buildToolbar(QWidget* toolbar)
{
    auto* row = new QHBoxLayout(toolbar);
    // No room above or below: the new-note button needs 40 of the bar's 44 px, and any less would push it
    // below the line the other buttons are centred on.
    row->setContentsMargins(kToolbarSideMargin, 0, kToolbarSideMargin, 0);
    row->setSpacing(8);
    // It gives way to an empty slot of its size by itself while a recording session runs.
    m_newNoteButton = new NoteDetailNewNoteButton(m_viewModel, this, toolbar);
    row->addWidget(m_newNoteButton);
    row->addStretch();
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(6);
    auto tab = [&](const QString& symbol, const QString& text, const QString& tooltip, const QString& name, int raw) {
        auto* button = new CapsuleButton(CapsuleButton::Look::tab, symbol, text, toolbar);
        button->setObjectName(name);
        floatingTooltip(button, tooltip, *m_clock);
        connect(button, &QAbstractButton::clicked, this, [this, raw] { setSelectedTab(raw); });
        tabs->addWidget(button);
        return button;
    };
    m_summaryTabButton = tab(QStringLiteral("sparkles"), QStringLiteral("Summary"), QStringLiteral("View Summary"),
        QStringLiteral("noteDetailSummaryTab"), 0);
    m_descriptionTabButton = tab(QStringLiteral("doc-text"), QStringLiteral("Description"),
        QStringLiteral("View Description"), QStringLiteral("noteDetailDescriptionTab"), 1);
    m_transcriptTabButton = tab(QStringLiteral("text-bubble"), QStringLiteral("Transcript"),
        QStringLiteral("View Transcript"), QStringLiteral("noteDetailTranscriptTab"), 2);
    auto* jump = new CapsuleButton(
        CapsuleButton::Look::recordingJump, QStringLiteral("mic"), QStringLiteral("Recording"), toolbar);
    jump->setObjectName(QStringLiteral("noteDetailJumpToRecordingTab"));
    floatingTooltip(jump, QStringLiteral("Jump to active recording"), *m_clock);
    connect(jump, &QAbstractButton::clicked, this, [this] { jumpToRecording(); });
    m_jumpToRecordingButton = jump;
    tabs->addWidget(jump);
    row->addLayout(tabs);
    row->addStretch();
    auto* ask = new CircleButton(QStringLiteral("bubbles-two"), 14, 32, 36, toolbar);
    ask->setObjectName(QStringLiteral("noteDetailChatButton"));
    ask->setAccessibleName(QStringLiteral("Ask AI about this note"));
    floatingTooltip(ask, QStringLiteral("Ask AI"), *m_clock);
    connect(ask, &QAbstractButton::clicked, this, [this] { askAI(); });
    m_askAIButton = ask;
    row->addWidget(ask);
    auto* more = new CircleButton(QStringLiteral("ellipsis-vertical"), 14, 32, 36, toolbar);
    more->setObjectName(QStringLiteral("noteDetailMoreMenuButton"));
    more->setAccessibleName(QStringLiteral("More Actions"));
    floatingTooltip(more, QStringLiteral("More Actions"), *m_clock);
    connect(more, &QAbstractButton::clicked, this, [this] { setShowActionsPopover(true); });
    m_moreButton = more;
    row->addWidget(more);
}

void NoteDetailPlaceholderView::setToolbarTrailingReserve(int width)
{
    QLayout* row = m_toolbar->layout();
    QMargins margins = row->contentsMargins();
    margins.setRight(std::max(kToolbarSideMargin, width));
    row->setContentsMargins(margins);
    fitToolbarTabs();
}

void NoteDetailPlaceholderView::buildColumn(QWidget* column)
{
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBox = new QWidget(column);
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(kTextInset, 12, kTextInset, 12);
    m_titleField = new ThemedTextField(titleBox);
    m_titleField->setObjectName(QStringLiteral("noteDetailTitle"));
    m_titleField->setAccessibleName(QStringLiteral("Title"));
    m_titleField->setPlaceholder(QStringLiteral("Enter a title..."));
    m_titleField->setMaxLines(2);
    m_titleField->setFont(pixelFont(24, QFont::DemiBold));
    connect(m_titleField, &ThemedTextField::textEdited, this, [this](const QString& text) { setManualTitle(text); });
    m_titleField->setOnCommit([this] { commitManualTitle(); });
    titleLayout->addWidget(m_titleField);
    layout->addWidget(titleBox);

    auto* metaBox = new QWidget(column);
    auto* metaLayout = new QVBoxLayout(metaBox);
    metaLayout->setContentsMargins(kTextInset, 0, kTextInset, 6);
    metaLayout->setSpacing(6);
    m_metadataRow = new QWidget(metaBox);
    m_metadataRow->setObjectName(QStringLiteral("noteDetailMetadataRow"));
    // A grid, so that the tag control can go under the date where the pane is too narrow (fitMetadataRow).
    auto* row = new QGridLayout(m_metadataRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setHorizontalSpacing(12);
    row->setVerticalSpacing(6);
    row->setColumnStretch(4, 1);
    auto* pill = new PillFrame(m_metadataRow);
    pill->setObjectName(QStringLiteral("noteDetailDatePill"));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(8, 4, 10, 4);
    pillRow->setSpacing(4);
    auto* calendar = new QLabel(pill);
    calendar->setObjectName(QStringLiteral("noteDetailDateIcon"));
    calendar->setFixedSize(12, 12);
    pillRow->addWidget(calendar);
    m_dateLabel = new QLabel(pill);
    m_dateLabel->setObjectName(QStringLiteral("noteDetailDate"));
    m_dateLabel->setFont(pixelFont(11, QFont::Medium));
    pillRow->addWidget(m_dateLabel);
    auto* bar = new QWidget(pill);
    bar->setFixedSize(1, 12);
    bar->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.3);"));
    pillRow->addSpacing(2);
    pillRow->addWidget(bar);
    pillRow->addSpacing(2);
    m_timeLabel = new QLabel(pill);
    m_timeLabel->setObjectName(QStringLiteral("noteDetailTime"));
    m_timeLabel->setFont(pixelFont(11, QFont::Medium));
    pillRow->addWidget(m_timeLabel);
    row->addWidget(pill, 0, 0);
    QPointer<NoteDetailPlaceholderView> self(this);
    m_folderChip = new FolderChipView(
        m_viewModel ? m_viewModel->viewContext() : nullptr, m_note,
        [self] {
            if (self)
                self->saveContext();
        },
        m_metadataRow);
    m_folderChip->setObjectName(QStringLiteral("noteDetailFolderChip"));
    row->addWidget(m_folderChip, 0, 1);
    auto* addTag = new HeaderTextButton(m_metadataRow);
    addTag->setObjectName(QStringLiteral("noteDetailAddTagButton"));
    addTag->setContent(QStringLiteral("plus-circle-fill"), QStringLiteral("Add Tag"), {}, false);
    connect(addTag, &QAbstractButton::clicked, this, [this] {
        setIsEditingTags(true);
        setShowAddTagPopover(true);
    });
    m_addTagButton = addTag;
    row->addWidget(addTag, 0, 2);
    auto* count = new HeaderTextButton(m_metadataRow);
    count->setObjectName(QStringLiteral("noteDetailTagCountButton"));
    connect(count, &QAbstractButton::clicked, this, [this] {
        setIsTagsExpanded(!m_isTagsExpanded);
        if (m_isTagsExpanded)
            setIsEditingTags(true);
    });
    m_tagCountButton = count;
    row->addWidget(count, 0, 3);
    metaLayout->addWidget(m_metadataRow);
    m_tagList = new QWidget(metaBox);
    m_tagList->setObjectName(QStringLiteral("noteDetailTagList"));
    m_tagList->setAccessibleName(QStringLiteral("Tags"));
    m_tagFlow = new FlowLayout(m_tagList, 6);
    m_tagList->setContentsMargins(6, 4, 6, 4);
    m_tagList->installEventFilter(this);
    metaLayout->addWidget(m_tagList);
    layout->addWidget(metaBox);

    auto* urlBox = new QWidget(column);
    auto* urlLayout = new QVBoxLayout(urlBox);
    urlLayout->setContentsMargins(kTextInset - URLFieldContent::kRingRoom, 0, kTextInset, 0);
    m_urlField = new URLFieldContent(this, urlBox);
    urlLayout->addWidget(m_urlField);
    layout->addWidget(urlBox);

    m_tabPanel = new DetailTabPanel(this, column);
    // The panel takes whatever height the header leaves in the view (the column is at least the view's
    // height), so a short note shows no scroll bar whatever the header holds: the tag list, the link.
    m_tabPanel->setLeastHeight(kTabPanelMinimumHeight);
    layout->addSpacing(8);
    layout->addWidget(m_tabPanel, 1);
    m_bottomPadding = new QWidget(column);
    m_bottomPadding->setFixedHeight(16);
    layout->addWidget(m_bottomPadding);
}

void NoteDetailPlaceholderView::buildOverlays()
{
    m_fade = new Fade(this);
    m_fade->setObjectName(QStringLiteral("noteDetailRecordingFade"));

    auto* pill = new StatusCapsule(this);
    pill->setObjectName(QStringLiteral("noteDetailRecordingStatusPill"));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(20, 12, 16, 24);
    pillRow->setSpacing(10);
    m_indicator = new RecordingIndicator(pill);
    m_indicator->setSize(22);
    m_indicator->setIsRecording(true);
    pillRow->addWidget(m_indicator);
    auto* divider = new QWidget(pill);
    divider->setObjectName(QStringLiteral("noteDetailPillDivider"));
    divider->setFixedSize(1, 18);
    pillRow->addWidget(divider);
    m_elapsedLabel = new QLabel(pill);
    m_elapsedLabel->setObjectName(QStringLiteral("noteDetailElapsedTime"));
    QFont mono = pixelFont(13, QFont::Medium);
    mono.setStyleHint(QFont::Monospace);
    m_elapsedLabel->setFont(mono);
    m_elapsedLabel->setFixedWidth(kElapsedTimeWidth);
    pillRow->addWidget(m_elapsedLabel);
    pillRow->addStretch();
    auto* stop
        = new CapsuleButton(CapsuleButton::Look::filledAction, QStringLiteral("stop"), QStringLiteral("Stop"), pill);
    stop->setObjectName(QStringLiteral("noteDetailStopButton"));
    connect(stop, &QAbstractButton::clicked, this, [this] { handleStopButton(); });
    pillRow->addWidget(stop);
    m_statusPill = pill;

    m_liveOverlay = new FloatingControlsRow(this);
    m_liveOverlay->setObjectName(QStringLiteral("noteDetailLiveOverlay"));
    m_liveOverlay->setAttribute(Qt::WA_TranslucentBackground);
    auto* liveRow = new QHBoxLayout(m_liveOverlay);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(8);
    liveRow->addStretch();
    // Balances the jump button's slot on the other side while the caption shows, so the caption stands
    // centred over the page, above the recording pill.
    m_liveBalance = new QWidget(m_liveOverlay);
    m_liveBalance->setObjectName(QStringLiteral("noteDetailLiveBalance"));
    liveRow->addWidget(m_liveBalance);
    m_bubble = new LiveTranscriptDeltaBubble(m_liveOverlay);
    m_bubble->setObjectName(QStringLiteral("noteDetailLiveBubble"));
    liveRow->addWidget(m_bubble);
    auto* jump = new CircleButton(QStringLiteral("arrow-down"), 13, 32, 36, m_liveOverlay);
    m_liveBalance->setFixedSize(jump->sizeHint().width(), 1);
    jump->setObjectName(QStringLiteral("noteDetailJumpToLatestButton"));
    jump->setAccessibleName(QStringLiteral("Jump to latest transcript"));
    floatingTooltip(jump, QStringLiteral("Jump to latest transcript"), *m_clock);
    connect(jump, &QAbstractButton::clicked, this, [this] { scrollToLatest(); });
    m_jumpToLatestButton = jump;
    liveRow->addWidget(jump);
    liveRow->addStretch();

    // The transcript fades out under the action bar rather than running on between and behind its buttons.
    m_actionBarFade = new Fade(this);
    m_actionBarFade->setObjectName(QStringLiteral("noteDetailTranscriptActionBarFade"));
    m_actionBar = new FloatingControlsRow(this);
    m_actionBar->setObjectName(QStringLiteral("noteDetailTranscriptActionBar"));
    auto* barRow = new QBoxLayout(QBoxLayout::LeftToRight, m_actionBar);
    barRow->setContentsMargins(22, 14, 22, 14);
    barRow->setSpacing(12);
    barRow->addStretch();
    auto* resume = new CapsuleButton(
        CapsuleButton::Look::filledAction, QStringLiteral("mic"), QStringLiteral("Resume Transcription"), m_actionBar);
    resume->setObjectName(QStringLiteral("noteDetailTranscriptResumeButton"));
    resume->setMinimumCapsuleWidth(180);
    connect(resume, &QAbstractButton::clicked, this, [this] { resumeTranscription(); });
    m_resumeButton = resume;
    // Centred at their own width, side by side or one above the other.
    barRow->addWidget(resume, 0, Qt::AlignCenter);
    auto* summarize = new CapsuleButton(
        CapsuleButton::Look::filledAction, QStringLiteral("sparkles"), QStringLiteral("Generate Summary"), m_actionBar);
    summarize->setObjectName(QStringLiteral("noteDetailTranscriptSummarizeButton"));
    summarize->setMinimumCapsuleWidth(180);
    connect(summarize, &QAbstractButton::clicked, this, [this] { openTemplateSelection(); });
    m_summarizeButton = summarize;
    barRow->addWidget(summarize, 0, Qt::AlignCenter);
    barRow->addStretch();
}

void NoteDetailPlaceholderView::applyTheme()
{
    const QColor background = palette::secondaryBackground();
    setStyleSheet(QStringLiteral("#noteDetailView, #noteDetailToolbar { background: %1; }"
                                 " #noteDetailScrollArea, #noteDetailColumn { background: transparent; }"
                                 " #noteDetailPillDivider { background: %2; }"
                                 " #noteDetailDate, #noteDetailTime { color: %3; }")
                      .arg(palette::css(background), palette::css(palette::withOpacity(palette::border(), 0.35)),
                          palette::css(palette::readableOn(QColor(Qt::gray), background)))
        + palette::thinScrollBarStyle());
    m_titleField->setTextColor(palette::primaryText());
    m_elapsedLabel->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::primaryText())));
    if (auto* icon = findChild<QLabel*>(QStringLiteral("noteDetailDateIcon")))
        icon->setPixmap(symbols::pixmap(QStringLiteral("calendar"), 12, Qt::gray, devicePixelRatioF()));
}

// MARK: updating the view

void NoteDetailPlaceholderView::updateUi()
{
    if (!m_tabPanel || !m_note)
        return;
    updateToolbar();
    updateHeader();
    m_tabPanel->refresh();
    updateBottomLayers();
    emit stateChanged();
}

void NoteDetailPlaceholderView::updateToolbar()
{
    const int tab = selectedTab();
    auto* summary = static_cast<CapsuleButton*>(m_summaryTabButton);
    setShownKeepingKeyboard(summary, offersSummaryTab(), this);
    summary->setSelected(tab == 0);
    summary->setLoading(showsSummaryLoadingRing());
    auto* description = static_cast<CapsuleButton*>(m_descriptionTabButton);
    setShownKeepingKeyboard(description, offersDescriptionTab(), this);
    description->setSelected(tab == 1);
    auto* transcript = static_cast<CapsuleButton*>(m_transcriptTabButton);
    setShownKeepingKeyboard(transcript, offersTranscriptTab(), this);
    transcript->setSelected(tab == 2);
    transcript->setLoading(showsTranscriptLoadingRing());
    setShownKeepingKeyboard(m_jumpToRecordingButton, offersJumpToRecording(), this);
    setShownKeepingKeyboard(m_askAIButton, !isNoteBeingRecorded(), this);
    fitToolbarTabs();
}

void NoteDetailPlaceholderView::fitToolbarTabs()
{
    // Where the toolbar has no room for the tabs' labels (a narrow window), the tabs show their icons only
    // instead of being squeezed until their labels are cut and their icons run into each other.
    const QList<CapsuleButton*> tabs { static_cast<CapsuleButton*>(m_summaryTabButton),
        static_cast<CapsuleButton*>(m_descriptionTabButton), static_cast<CapsuleButton*>(m_transcriptTabButton),
        static_cast<CapsuleButton*>(m_jumpToRecordingButton) };
    int labels = 0;
    for (CapsuleButton* tab : tabs)
        if (!tab->isHidden())
            labels += tab->labelledWidth() - tab->sizeHint().width();
    const bool compact = m_toolbar->layout()->sizeHint().width() + labels > m_toolbar->width();
    for (CapsuleButton* tab : tabs)
        tab->setCompact(compact);
}

bool NoteDetailPlaceholderView::updateDateAndTime()
{
    const QDateTime when = m_note->timestampOrNow().toLocalTime();
    const QLocale locale;
    const QString date = locale.toString(when.date(), QStringLiteral("MMM d, yyyy"));
    const QString time = locale.toString(when.time(), QStringLiteral("h:mm AP"));
    if (m_dateLabel->text() == date && m_timeLabel->text() == time)
        return false;
    m_dateLabel->setText(date);
    m_timeLabel->setText(time);
    return true;
}

void NoteDetailPlaceholderView::updateHeader()
{
    updateDateAndTime();
    if (!m_titleField->editor()->hasFocus())
        m_titleField->setText(m_manualTitle);
    updateTagControls();
    m_urlField->refresh();
    fitMetadataRow();
    // The room under the live words lets the last of them scroll clear of the recording pill. A note short
    // enough to fit the screen takes it from the panel's empty space rather than scrolling beside a few words.
    const int padding = isNoteBeingRecorded() ? 92 : 16;
    m_bottomPadding->setFixedHeight(padding);
    m_tabPanel->setLeastHeight(kTabPanelMinimumHeight - (padding - 16));
}

void NoteDetailPlaceholderView::fitMetadataRow()
{
    // Where the pane has no room for the tag control beside the date and the folder (cut as short as it goes),
    // the control goes under the date, instead of widening the whole page past the pane and being cut off with
    // the end of every line of the summary.
    auto* row = static_cast<QGridLayout*>(m_metadataRow->layout());
    const QScrollBar* bar = m_scrollArea->verticalScrollBar();
    const int available = m_scrollArea->width() - (bar->isVisible() ? bar->width() : 0) - 2 * kTextInset;
    const auto* pill = m_metadataRow->findChild<QWidget*>(QStringLiteral("noteDetailDatePill"));
    const int control = std::max(m_addTagButton->sizeHint().width(), m_tagCountButton->sizeHint().width());
    const int needed
        = pill->sizeHint().width() + m_folderChip->minimumSizeHint().width() + control + 2 * row->horizontalSpacing();
    const bool below = needed > available;
    int at = row->indexOf(m_addTagButton);
    int line = 0, column = 0, rows = 0, columns = 0;
    row->getItemPosition(at, &line, &column, &rows, &columns);
    if (below == (line == 1))
        return;
    row->removeWidget(m_addTagButton);
    row->removeWidget(m_tagCountButton);
    row->addWidget(m_addTagButton, below ? 1 : 0, below ? 0 : 2, 1, below ? 5 : 1, Qt::AlignLeft);
    row->addWidget(m_tagCountButton, below ? 1 : 0, below ? 0 : 3, 1, below ? 5 : 1, Qt::AlignLeft);
}

void NoteDetailPlaceholderView::updateTagControls()
{
    const bool tags = showTags();
    auto* add = static_cast<HeaderTextButton*>(m_addTagButton);
    auto* count = static_cast<HeaderTextButton*>(m_tagCountButton);
    const bool showAdd = tags && m_currentTags.isEmpty() && !m_isEditingTags;
    add->setVisible(showAdd);
    count->setVisible(tags && !showAdd);
    const int n = int(m_currentTags.size());
    count->setContent(QStringLiteral("tag-shape"), QStringLiteral("%1 %2").arg(n).arg(n == 1 ? "tag" : "tags"),
        QStringLiteral("chevron-right"), m_isTagsExpanded);
    m_tagList->setVisible(tags && m_isTagsExpanded);
    if (m_tagList->isVisibleTo(this) || (tags && m_isTagsExpanded))
        rebuildTagList();
}

void NoteDetailPlaceholderView::rebuildTagList()
{
    // Where the keyboard was among the tags: the chips are made anew, and a removed tag's button goes.
    int focusedItem = -1;
    if (QWidget* focused = QApplication::focusWidget(); focused && m_tagList->isAncestorOf(focused))
        for (int i = 0; i < m_tagFlow->count() && focusedItem < 0; ++i)
            if (QWidget* item = m_tagFlow->itemAt(i)->widget(); item == focused || item->isAncestorOf(focused))
                focusedItem = i;
    while (QLayoutItem* item = m_tagFlow->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    QPointer<NoteDetailPlaceholderView> self(this);
    for (const QString& name : std::as_const(m_currentTags)) {
        auto* chip = new TagView(
            name, m_isEditingTags,
            [self, name] {
                if (self)
                    QTimer::singleShot(0, self, [self, name] {
                        if (self)
                            self->removeTag(name);
                    });
            },
            m_tagList);
        chip->setObjectName(QStringLiteral("noteDetailTagChip-") + name);
        // A screen reader reads each tag as what it is, and its remove button as which tag it removes.
        chip->setAccessibleName(name);
        chip->setAccessibleDescription(QStringLiteral("Tag"));
        chip->removeButton()->setAccessibleName(QStringLiteral("Remove tag %1").arg(name));
        m_tagFlow->addWidget(chip);
        // At once rather than on the layout's next turn, so the keyboard can be put on it below.
        chip->show();
    }
    if (m_isEditingTags && m_currentTags.size() <= kMaxTags - 1) {
        auto* plus = new CircleButton(QStringLiteral("plus"), 10, 18, 22, m_tagList);
        plus->setObjectName(QStringLiteral("noteDetailAddTagControl"));
        // It shows only a plus: a screen reader needs a name to say what it does.
        plus->setAccessibleName(QStringLiteral("Add Tag"));
        connect(plus, &QAbstractButton::clicked, this, [this, plus] {
            m_showAddTagPopover = true;
            showAddTagOverlay(plus);
        });
        m_tagFlow->addWidget(plus);
        plus->show();
    }
    // Made after the rest of the screen, the chips' controls would come last in the Tab order: they go
    // after the tag count, where they are shown.
    QWidget* previous = m_tagCountButton;
    for (int i = 0; i < m_tagFlow->count(); ++i) {
        QWidget* item = m_tagFlow->itemAt(i)->widget();
        QList<QWidget*> stops { item };
        stops.append(item->findChildren<QWidget*>());
        for (QWidget* stop : std::as_const(stops))
            if (stop->focusPolicy() & Qt::TabFocus) {
                setTabOrder(previous, stop);
                previous = stop;
            }
    }
    if (focusedItem >= 0) {
        // The keyboard stays where it was: on the tag that took the removed one's place, else the last.
        QWidget* stop = nullptr;
        if (m_tagFlow->count() > 0) {
            QWidget* item = m_tagFlow->itemAt(std::min(focusedItem, m_tagFlow->count() - 1))->widget();
            QList<QWidget*> stops { item };
            stops.append(item->findChildren<QWidget*>());
            for (QWidget* candidate : std::as_const(stops))
                if (!stop && (candidate->focusPolicy() & Qt::TabFocus))
                    stop = candidate;
        }
        if (QWidget* target = stop ? stop : visibleTagControl())
            target->setFocus(Qt::OtherFocusReason);
    }
}

void NoteDetailPlaceholderView::updateBottomLayers()
{
    if (!m_fade)
        return;
    const bool recording = isNoteBeingRecorded();
    m_fade->setVisible(recording);
    setShownKeepingKeyboard(m_statusPill, recording, this);
    if (recording && m_viewModel && m_viewModel->recorder()) {
        ProcessTapRecorder* recorder = m_viewModel->recorder();
        const bool paused = m_viewModel->isTranscriptionPaused();
        m_indicator->setIsPaused(paused);
        m_indicator->setAudioLevel(paused ? 0.0f : recorder->currentAudioLevel());
        m_indicator->setAppIcon(recorder->appIcon());
        showElapsedTime(m_elapsedLabel, durationText(recorder->elapsedTime()));
    }
    const bool live = recording && selectedTab() == 2;
    m_liveOverlay->setVisible(live && (showLiveCaptions() || m_shouldShowScrollToLatestControl));
    m_bubble->setLatestWords(liveCaptionText());
    // The bubble shows and hides itself: with captions off it stays hidden beside the jump button.
    m_bubble->setBubbleVisible(live && showLiveCaptions());
    m_liveBalance->setVisible(!m_bubble->isHidden());
    // Hidden as an inert slot of its size, so the bubble stays centred.
    QSizePolicy keep = m_jumpToLatestButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_jumpToLatestButton->setSizePolicy(keep);
    m_jumpToLatestButton->setHidden(!m_shouldShowScrollToLatestControl);
    const bool bar = offersTranscriptActionBar();
    setShownKeepingKeyboard(m_actionBar, bar && (offersResumeTranscription() || offersGenerateSummary()), this);
    m_actionBarFade->setVisible(!m_actionBar->isHidden());
    setShownKeepingKeyboard(m_resumeButton, offersResumeTranscription(), this);
    setShownKeepingKeyboard(m_summarizeButton, offersGenerateSummary(), this);
    auto* summarize = static_cast<CapsuleButton*>(m_summarizeButton);
    const bool generating = isGeneratingHere();
    summarize->setEnabled(!generating);
    summarize->setLabel(generating ? QStringLiteral("Generating...") : QStringLiteral("Generate Summary"));
    summarize->setLoading(generating);
    placeOverlays();
}

void NoteDetailPlaceholderView::placeOverlays()
{
    const int w = width();
    const int h = height();
    m_toolbar->setGeometry(0, 0, w, kToolbarHeight);
    fitToolbarTabs();
    m_scrollArea->setGeometry(0, kToolbarHeight, w, std::max(0, h - kToolbarHeight));
    const int scrollbar
        = m_scrollArea->verticalScrollBar()->isVisible() ? m_scrollArea->verticalScrollBar()->width() : 0;
    fitMetadataRow();
    m_fade->setGeometry(0, h - 160, w - std::max(16, scrollbar), 160);
    const int pillWidth = 236;
    m_statusPill->setGeometry((w - pillWidth) / 2, h - 12 - 60, pillWidth, 72);
    const QSize live = m_liveOverlay->sizeHint();
    m_liveOverlay->setGeometry(0, h - 70 - live.height() - 8, w - scrollbar, live.height());
    // The buttons stand one above the other where their labels do not fit side by side (the narrowest note
    // pane); the room below the transcript's last line holds the taller bar too.
    auto* barRow = static_cast<QBoxLayout*>(m_actionBar->layout());
    barRow->setDirection(QBoxLayout::LeftToRight);
    if (barRow->sizeHint().width() > w - scrollbar)
        barRow->setDirection(QBoxLayout::TopToBottom);
    const QSize bar = m_actionBar->sizeHint();
    m_actionBar->setGeometry(0, h - bar.height(), w - scrollbar, bar.height());
    // The buttons stand where the fade is nearly opaque, stacked ones too; the fade begins little above the bar,
    // where the transcript's last line ends once scrolled to its end.
    const int barFade = std::max(120, bar.height() + 16);
    static_cast<Fade*>(m_actionBarFade)->setRamp(barFade - bar.height() + barRow->contentsMargins().top());
    m_actionBarFade->setGeometry(0, h - barFade, w - std::max(16, scrollbar), barFade);
    m_fade->raise();
    m_actionBarFade->raise();
    m_actionBar->raise();
    m_statusPill->raise();
    m_liveOverlay->raise();
    m_toolbar->raise();
    if (m_moreMenuOverlay)
        m_moreMenuOverlay->raise();
    if (m_addTagOverlay)
        m_addTagOverlay->raise();
    if (m_templatePicker) {
        m_templatePicker->setGeometry(rect());
        m_templatePicker->raise();
    }
}

void NoteDetailPlaceholderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void NoteDetailPlaceholderView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_appeared)
        handleWindowResignKey();
}

bool NoteDetailPlaceholderView::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the tag list outside its chips switches tag editing: the left button let go over the list,
    // not a right-click or a press taken off the list before it is let go.
    if (watched == m_tagList && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_tagList->rect().contains(mouse->position().toPoint()))
            setIsEditingTags(!m_isEditingTags);
        return true;
    }
    if (m_scrollArea && watched == m_scrollArea->verticalScrollBar()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

// MARK: presentations

void NoteDetailPlaceholderView::showMoreMenu()
{
    if (!m_moreMenuOverlay) {
        m_moreMenuOverlay = new CustomMoreMenuOverlay(this);
        m_moreMenuOverlay->setObjectName(QStringLiteral("noteDetailMoreMenuOverlay"));
        m_moreMenuOverlay->setMenuMargins(CustomMoreMenu::kShadowMargins);
        connect(m_moreMenuOverlay, &PopupOverlay::isPresentedChanged, this, [this](bool presented) {
            if (!presented) {
                m_showActionsPopover = false;
                emit stateChanged();
            }
        });
    }
    QPointer<NoteDetailPlaceholderView> self(this);
    m_moreMenuOverlay->setContent(new CustomMoreMenu(this, [self] {
        if (self)
            self->setShowActionsPopover(false);
    }));
    m_moreMenuOverlay->present();
    m_moreMenuOverlay->raise();
}

void NoteDetailPlaceholderView::showAddTagOverlay(QWidget* anchor)
{
    if (!m_addTagOverlay) {
        PopupOverlay::Motion motion;
        motion.startOpacity = 0;
        motion.startScale = 0.96;
        m_addTagOverlay = new AnchoredMenuOverlay(this, anchor, motion);
        m_addTagOverlay->setObjectName(QStringLiteral("noteDetailAddTagOverlay"));
        m_addTagOverlay->setMenuMargins(AddTagPopoverView::kShadowMargins);
        connect(m_addTagOverlay, &PopupOverlay::isPresentedChanged, this, [this](bool presented) {
            if (!presented)
                m_showAddTagPopover = false;
        });
    }
    m_addTagOverlay->setAnchor(anchor);
    auto* content = new AddTagPopoverView(this);
    m_addTagOverlay->setContent(content);
    m_addTagOverlay->present();
    m_addTagOverlay->raise();
    content->field()->editor()->setFocus();
}

void NoteDetailPlaceholderView::showTemplatePicker()
{
    QString selected;
    if (!m_templatePicker) {
        QWidget* focus = QApplication::focusWidget();
        m_focusBeforeTemplatePicker = focus && window()->isAncestorOf(focus) ? focus : nullptr;
        m_templatePickerOpenerShowedRing = keyboard_focus::showsRing(focus);
    }
    if (m_templatePicker) {
        selected = m_templatePicker->selectedTemplateKey();
        m_templatePicker->disconnect(this);
        m_templatePicker->deleteLater();
    }
    // The full-screen variant covers the whole screen; placeOverlays() keeps it at the screen's size.
    auto* sheet = new RecordingStopTemplateSheet(m_availableTemplates, true, this);
    sheet->setObjectName(QStringLiteral("noteDetailTemplatePicker"));
    if (!selected.isEmpty())
        sheet->selectTemplate(selected);
    connect(sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested, this,
        [this](const QString& key) { regenerateSummary(key); });
    connect(sheet, &RecordingStopTemplateSheet::dismissed, this, [this] { setShowTemplateSelectionPopover(false); });
    m_templatePicker = sheet;
    sheet->setGeometry(rect());
    sheet->show();
    sheet->raise();
    sheet->setFocus(Qt::OtherFocusReason);
}

} // namespace pendra
