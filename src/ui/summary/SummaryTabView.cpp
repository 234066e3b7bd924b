/*
 * Shows a note's summary as a loading view, formatted text, an editor or nothing, and moves
 * between these as its inputs change. Inputs are kept in members, and refresh() works out the
 * state from them, sets which child widgets are visible and emits stateChanged on a real change.
 * The formatted text is made apart from that, by refreshRendering(), when the text or the theme
 * changes. An edit started by the tab turns raw-Markdown mode on and gives the earlier mode back
 * when it ends. m_editorFocused is the tab's own record of the focus and can run ahead of the real
 * one.
 */
#include "ui/summary/SummaryTabView.h"

#include "store/Note.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/summary/InlineEditableSummaryTextView.h"
#include "ui/summary/SelectableSummaryTextView.h"
#include "ui/summary/SummaryDoneButton.h"
#include "ui/summary/SummaryErrorBanner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pendra {

namespace {

    constexpr int kContentPadding = 8;

} // namespace

SummaryTabView::SummaryTabView(Note* note, StreamingSummaryViewModel* streaming, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , m_note(note)
    , m_streaming(streaming)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("summaryTabView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_loading = new TranscriptLoadingView(QStringLiteral("Generating Summary..."),
        QStringLiteral("You'll be notified when the summary is ready. Longer recordings can take a few minutes."),
        std::nullopt, std::nullopt, m_clock, this);
    m_loading->setObjectName(QStringLiteral("noteDetailSummaryLoading"));
    outer->addWidget(m_loading, 1);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("noteDetailSummaryArea"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* banner = new SummaryErrorBanner(m_content);
    m_errorBanner = banner;
    m_errorText = banner->textLabel();
    column->addWidget(m_errorBanner);

    m_doneRow = new QWidget(m_content);
    auto* doneLayout = new QHBoxLayout(m_doneRow);
    doneLayout->setContentsMargins(8, 0, 8, 0);
    doneLayout->addStretch(1);
    m_doneButton = new SummaryDoneButton(m_doneRow);
    doneLayout->addWidget(m_doneButton);
    column->addWidget(m_doneRow);

    m_editor = new InlineEditableSummaryTextView(m_content);
    m_editor->setObjectName(QStringLiteral("noteDetailSummaryEditor"));
    m_editor->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
    m_editor->setMinimumHeight(InlineEditableSummaryTextView::kMinimumContentHeight + 2 * kContentPadding);
    column->addWidget(m_editor);

    m_rendered = new SelectableSummaryTextView(m_content);
    m_rendered->setObjectName(QStringLiteral("noteDetailSummaryContent"));
    m_rendered->setToolTip(QStringLiteral("Double-click to edit summary"));
    m_rendered->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
    m_rendered->setMinimumHeight(SelectableSummaryTextView::kMinimumContentHeight + 2 * kContentPadding);
    column->addWidget(m_rendered);
    column->addStretch(1);
    // The loading view and the content share this layout with equal stretch; refresh() shows at
    // most one, and a hidden widget takes no room.
    outer->addWidget(m_content, 1);

    connect(m_doneButton, &QPushButton::clicked, this, &SummaryTabView::finishInlineEditing);
    connect(m_rendered, &SelectableSummaryTextView::doubleClicked, this, &SummaryTabView::beginInlineEditing);
    connect(m_rendered, &SelectableSummaryTextView::contentHeightChanged, this,
        [this](int height) { m_rendered->setMinimumHeight(height + 2 * kContentPadding); });
    // The minimum height follows the text, so the layout cannot squeeze the editor below it: a
    // text height well above the floor, say 400, gives 400 + 2 * 8 = 416.
    connect(m_editor, &InlineEditableSummaryTextView::contentHeightChanged, this, [this](int height) {
        m_editor->setMinimumHeight(
            std::max(InlineEditableSummaryTextView::kMinimumContentHeight, height) + 2 * kContentPadding);
    });
    // The text is stored before the signal goes out. If the screen answers by handing the same
    // text back, setEditableSummary() finds it equal and leaves the editor alone.
    connect(m_editor, &InlineEditableSummaryTextView::textEdited, this, [this](const QString& text) {
        if (text == m_editableSummary)
            return;
        m_editableSummary = text;
        emit editableSummaryEdited(text);
        refreshRendering();
        refresh();
    });
    connect(m_editor, &InlineEditableSummaryTextView::focusedChanged, this, &SummaryTabView::setEditorFocused);

    if (m_note)
        connect(m_note, &ManagedObject::changed, this, &SummaryTabView::refresh);
    if (m_streaming) {
        connect(m_streaming, &StreamingSummaryViewModel::streamStartedAtChanged, this, &SummaryTabView::refreshLoading);
    }
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &SummaryTabView::applyTheme);
    // Colours and the first rendering come before the first state. m_state starts as empty, so an
    // empty tab emits no stateChanged, but refresh() still sets each widget's visibility.
    applyTheme();
    refresh();
}

// ~QWidget deletes the children after this class's members are gone, so a signal from them that
// still reached the tab would work on destroyed strings.
SummaryTabView::~SummaryTabView()
{
    // The editor may lose its focus while the children go: nothing of this tab is left to tell.
    m_editor->disconnect(this);
    m_rendered->disconnect(this);
}

void SummaryTabView::setEditableSummary(const QString& text)
{
    if (text == m_editableSummary)
        return;
    m_editableSummary = text;
    // m_editableSummary already holds the text here, so a textEdited signal carrying it back would
    // stop at the comparison and not count as a user's edit.
    m_editor->setText(text);
    refreshRendering();
    refresh();
}

void SummaryTabView::setGeneratingSummary(bool generating)
{
    if (generating == m_generating)
        return;
    m_generating = generating;
    refresh();
}

void SummaryTabView::setSummaryGenerationError(const std::optional<QString>& error)
{
    m_error = error;
    refresh();
}

// The screen's way in: it emits no showRawMarkdownChanged, since the screen already knows the
// value.
void SummaryTabView::setShowRawMarkdown(bool on)
{
    if (on == m_showRawMarkdown)
        return;
    m_showRawMarkdown = on;
    refresh();
}

// The tab's own way to switch the mode: it tells the screen but does not refresh, so callers call
// refresh() once their other flags are set.
void SummaryTabView::setShowRawMarkdownInternal(bool on)
{
    if (on == m_showRawMarkdown)
        return;
    m_showRawMarkdown = on;
    emit showRawMarkdownChanged(on);
}

void SummaryTabView::setSummaryLoadingStartedAt(const std::optional<QDateTime>& startedAt)
{
    m_summaryLoadingStartedAt = startedAt;
    refreshLoading();
}

void SummaryTabView::setInlineEditRequestCounter(int counter)
{
    if (counter == m_inlineEditRequestCounter)
        return;
    m_inlineEditRequestCounter = counter;
    // Only a counter above the highest one handled starts an edit. After 1 was handled, going to 0
    // and back to 1 starts nothing; 2 does.
    if (m_lastHandledInlineEditRequestCounter < counter) {
        m_lastHandledInlineEditRequestCounter = counter;
        beginInlineEditing();
    }
}

void SummaryTabView::appear()
{
    if (m_lastHandledInlineEditRequestCounter < m_inlineEditRequestCounter) {
        m_lastHandledInlineEditRequestCounter = m_inlineEditRequestCounter;
        beginInlineEditing();
    }
}

bool SummaryTabView::isInlineEditing() const
{
    return !m_generating && (m_showRawMarkdown || m_inlineEditRequested || m_editorFocused);
}

bool SummaryTabView::isSummaryPlaceholder() const
{
    // Compared without surrounding white space, but otherwise in full. The note's own summary
    // counts too, so the text stays hidden while the note still holds the placeholder.
    if (m_editableSummary.trimmed() == kPlaceholder)
        return true;
    return m_note && m_note->summary().value_or(QString()).trimmed() == kPlaceholder;
}

QString SummaryTabView::displayedSummaryText() const
{
    return isSummaryPlaceholder() ? QString() : m_editableSummary;
}

std::optional<QDateTime> SummaryTabView::loadingStartedAt() const
{
    // The stream's own start time wins; the screen's time serves when there is no stream model or
    // it has not started.
    if (m_streaming && m_streaming->streamStartedAt())
        return m_streaming->streamStartedAt();
    return m_summaryLoadingStartedAt;
}

void SummaryTabView::beginInlineEditing()
{
    // Unless a summary is being generated, a second request during an edit ends here, so the saved
    // mode remains the one from before the edit.
    if (isInlineEditing())
        return;
    m_previousRawMarkdownMode = m_showRawMarkdown;
    m_inlineEditRequested = true;
    setShowRawMarkdownInternal(true);
    refresh();
    // Runs once the current event is done, and not at all if the tab is gone by then. The flag
    // goes first: with an empty summary the state is empty until m_editorFocused is true, and only
    // then is the editor on screen to take the focus.
    QTimer::singleShot(0, this, [this] {
        setEditorFocused(true);
        if (m_state == State::editing)
            m_editor->setFocused(true);
    });
}

void SummaryTabView::finishInlineEditing()
{
    const bool wasRequested = m_inlineEditRequested;
    // When the tab counted as focused, this already ends the edit and restores the mode. When it
    // did not, as with an edit finished before its queued focus arrived, it returns at once and
    // the block below does that work.
    setEditorFocused(false);
    if (wasRequested && m_inlineEditRequested) {
        m_inlineEditRequested = false;
        setShowRawMarkdownInternal(m_previousRawMarkdownMode);
    }
    // The flag is already false, so a focusedChanged(false) caused by this changes nothing more.
    if (m_editor->hasFocus())
        m_editor->clearFocus();
    refresh();
}

void SummaryTabView::setEditorFocused(bool focused)
{
    if (focused == m_editorFocused)
        return;
    m_editorFocused = focused;
    emit summaryEditorFocusChanged(focused);
    // Losing the focus ends editing that the tab started, as Done does.
    if (!focused && m_inlineEditRequested) {
        // Cleared before the mode signal, so a slot that calls back into the tab finds the edit
        // already over.
        m_inlineEditRequested = false;
        setShowRawMarkdownInternal(m_previousRawMarkdownMode);
    }
    refresh();
}

void SummaryTabView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape is used up even over the rendered text, where it changes nothing. While
        // generating or empty it goes to QWidget, which passes it on to the parent.
        if (m_state == State::editing || m_state == State::rendered) {
            if (isInlineEditing())
                finishInlineEditing();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void SummaryTabView::refresh()
{
    // Generating outranks all else. The focus counts like text: deleting the last character keeps
    // the editor open, and the state becomes empty only when the focus leaves.
    State next = State::empty;
    if (m_generating)
        next = State::generating;
    else if (!displayedSummaryText().trimmed().isEmpty() || m_editorFocused)
        next = isInlineEditing() ? State::editing : State::rendered;

    m_loading->setVisible(next == State::generating);
    m_content->setVisible(next == State::editing || next == State::rendered);
    const bool showError = m_error && !m_error->isEmpty();
    // isVisibleTo() answers as if the tab itself were shown, so the banner is right even when set
    // on a hidden tab. It needs the content's visibility from above.
    m_errorBanner->setVisible(showError && m_content->isVisibleTo(this));
    m_errorText->setText(showError ? *m_error : QString());
    m_doneRow->setVisible(next == State::editing);
    m_editor->setVisible(next == State::editing);
    m_rendered->setVisible(next == State::rendered);
    if (next == State::generating)
        refreshLoading();
    if (next != m_state) {
        const State previous = m_state;
        m_state = next;
        // Raw-Markdown mode switched on by the screen sets no request, so the editor then appears
        // without taking the focus.
        if (next == State::editing && previous != State::editing && m_inlineEditRequested) {
            // The editor just came on screen for an edit the tab asked for: it takes the focus.
            QTimer::singleShot(0, this, [this] {
                // The state may have changed again before this queued call runs.
                if (m_state == State::editing) {
                    setEditorFocused(true);
                    m_editor->setFocused(true);
                }
            });
        }
        emit stateChanged(next);
    }
}

void SummaryTabView::refreshLoading()
{
    m_loading->setStartedAt(loadingStartedAt());
    // Nanoseconds to seconds: 120,000,000,000 becomes 120. Without a stream model there is no
    // limit.
    if (m_streaming)
        m_loading->setTimeoutInterval(double(m_streaming->streamInactivityTimeoutNanoseconds()) / 1e9);
    else
        m_loading->setTimeoutInterval(std::nullopt);
}

void SummaryTabView::refreshRendering()
{
    m_rendered->setRenderedSummary(
        SummaryMarkdownRenderer::render(displayedSummaryText(), SummaryRenderStyle::current()));
}

void SummaryTabView::applyTheme()
{
    const QColor accent = ThemeManager::themeAccent();
    const QColor text = palette::primaryText();
    m_editor->setColors(accent, text);
    m_rendered->setColors(accent, text);
    QPalette p = m_errorText->palette();
    p.setColor(QPalette::WindowText, palette::secondaryText());
    m_errorText->setPalette(p);
    // The rendered document carries its colours within it, so a new theme needs a new rendering.
    refreshRendering();
    update();
}

} // namespace pendra
