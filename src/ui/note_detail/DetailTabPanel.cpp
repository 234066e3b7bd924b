#include "ui/note_detail/DetailTabPanel.h"

#include "platform/Console.h"
#include "backend/BackendError.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "ui/common/ColumnScrollArea.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/note_detail/NoteDetailParts.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/summary/SummaryDoneButton.h"
#include "ui/summary/SummaryErrorBanner.h"
#include "ui/summary/SummaryMarkdownRenderer.h"
#include "ui/transcript/DescriptionTabView.h"
#include "ui/transcript/TranscriptBubbleDelegate.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "ui/transcript/TranscriptTabView.h"
#include "workspace/NotesListViewModel.h"
#include "workspace/SummaryGenerationMessages.h"

#include <QLabel>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace pendra {

namespace {

    constexpr int kTextColumnStart = NoteDetailPlaceholderView::kTextInset;
    constexpr int kTextColumnEnd = NoteDetailPlaceholderView::kTextInset;
    // Room the rendered summary keeps beside its text for its keyboard ring; the summary page hangs out this
    // far on either side, so the text still starts where the title does.
    constexpr int kSummaryRingRoom = 5;

    // Holds one widget moved sideways by a fixed shift, also to the left of its own rectangle, which a
    // layout cannot do (it takes a negative margin for its default). Sizes follow the held widget.
    class ShiftedHost : public QWidget {
    public:
        ShiftedHost(QWidget* held, int shift, QWidget* parent)
            : QWidget(parent)
            , m_held(held)
            , m_shift(shift)
        {
            held->setParent(this);
            held->installEventFilter(this);
            setSizePolicy(held->sizePolicy());
        }
        QSize sizeHint() const override { return m_held->sizeHint() + QSize(m_shift, 0); }
        QSize minimumSizeHint() const override { return m_held->minimumSizeHint() + QSize(m_shift, 0); }
        bool hasHeightForWidth() const override { return m_held->hasHeightForWidth(); }
        int heightForWidth(int width) const override { return m_held->heightForWidth(width - m_shift); }

    protected:
        bool event(QEvent* event) override
        {
            // The held widget's size hints changed.
            if (event->type() == QEvent::LayoutRequest)
                updateGeometry();
            return QWidget::event(event);
        }
        void resizeEvent(QResizeEvent*) override { m_held->setGeometry(m_shift, 0, width() - m_shift, height()); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == m_held && event->type() == QEvent::LayoutRequest)
                updateGeometry();
            return QWidget::eventFilter(watched, event);
        }

    private:
        QWidget* m_held;
        int m_shift;
    };

    // How far into the transcript view its bubbles' text starts: the left margins of the layouts around
    // the bubble list, then a bubble's own padding.
    int bubbleTextInset(TranscriptTabView* tab)
    {
        int inset = TranscriptBubbleDelegate::kHorizontalPadding;
        for (QWidget* w = tab->paragraphsView()->listView(); w && w != tab; w = w->parentWidget())
            if (QWidget* parent = w->parentWidget(); parent && parent->layout())
                inset += parent->layout()->contentsMargins().left();
        return inset;
    }

    // Where the bubble of row `row` starts in the transcript's text. Each bubble is looked for after the one
    // before it, so a sentence said twice is found where that bubble says it; a bubble whose spacing differs
    // from the text's is placed by its first word.
    int transcriptPositionOfBubble(const TranscriptBubbleModel& model, int row, const QString& transcript)
    {
        qsizetype from = 0;
        qsizetype start = 0;
        for (int i = 0; i <= row && i < model.rowCount(); ++i) {
            const QString text = model.bubble(i).text.trimmed();
            if (text.isEmpty())
                continue;
            QStringView found(text);
            qsizetype at = transcript.indexOf(found, from);
            if (at < 0) {
                qsizetype end = 0;
                while (end < text.size() && !text.at(end).isSpace())
                    ++end;
                found = found.first(end);
                at = transcript.indexOf(found, from);
            }
            if (at < 0)
                continue;
            start = at;
            from = at + found.size();
        }
        return int(start);
    }

    // The rendered summary. It has no scroll bars: the host sizes it to its text. Laying out a long
    // summary is the costly part of showing it, and a document lays itself out again whenever it is
    // given a width, even its own, so the view lays the text out once per width: it measures after it
    // took a new width, and a width the document already has is not laid out again. Before the view
    // has a width of its own (a screen not yet laid out), it measures at the width summaries were last
    // shown at, which is the width it is about to get when the user moves between notes.
    class RenderedSummaryView : public QTextBrowser {
    public:
        using QTextBrowser::QTextBrowser;
        std::function<void()> onWidthSettled;

        // The text stands room px in from the view's left and right edges, where the keyboard's ring is drawn.
        void keepRoomBeside(int room) { setViewportMargins(room, 0, room, 0); }

        // Lays the text out at the view's width (only when that changed) and returns its height.
        int measuredHeight()
        {
            QTextDocument* text = document();
            const qreal width = textWidth();
            if (text->textWidth() != width)
                text->setTextWidth(width);
            return int(text->size().height());
        }

    protected:
        // The rendering is drawn in the theme's colours, light text in dark mode: copied as they are, the words
        // stood near-white on the white page of the document they were pasted into. The copy keeps its
        // headings, emphasis, bullets and links and takes the colours of wherever it is pasted.
        QMimeData* createMimeDataFromSelection() const override
        {
            const QTextDocumentFragment selection = textCursor().selection();
            if (selection.isEmpty())
                return QTextBrowser::createMimeDataFromSelection();
            QTextDocument copy;
            QTextCursor(&copy).insertFragment(selection);
            struct Run {
                int position;
                int length;
                QTextCharFormat format;
            };
            QList<Run> runs;
            for (QTextBlock block = copy.begin(); block.isValid(); block = block.next()) {
                QTextCharFormat blockFormat = block.charFormat();
                if (blockFormat.hasProperty(QTextFormat::ForegroundBrush)) {
                    blockFormat.clearForeground();
                    QTextCursor(block).setBlockCharFormat(blockFormat);
                }
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextFragment fragment = it.fragment();
                    if (fragment.isValid() && fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                        runs.append({ fragment.position(), fragment.length(), fragment.charFormat() });
                }
            }
            for (Run& run : runs) {
                run.format.clearForeground();
                QTextCursor cursor(&copy);
                cursor.setPosition(run.position);
                cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
                cursor.setCharFormat(run.format);
            }
            // No OpenDocument copy: office programs take it first, and it would bring the colours back.
            const QTextDocumentFragment stripped(&copy);
            auto* data = new QMimeData;
            data->setText(selection.toPlainText());
            data->setHtml(stripped.toHtml());
            data->setData(QStringLiteral("text/markdown"), stripped.toMarkdown().toUtf8());
            return data;
        }

        // The view is as tall as its text and scrolls nothing itself: the keys that would scroll it move the
        // note screen it stands in, so the keyboard reaches the end of a long summary too.
        void keyPressEvent(QKeyEvent* event) override
        {
            if (QScrollBar* screen = screenScrollBar()) {
                if (const auto action = scrollAction(*event); action != QAbstractSlider::SliderNoAction) {
                    screen->triggerAction(action);
                    event->accept();
                    return;
                }
            }
            QTextBrowser::keyPressEvent(event);
        }

        void resizeEvent(QResizeEvent* event) override
        {
            const bool newWidth = event->size().width() != event->oldSize().width();
            m_hasWidth = true;
            if (newWidth)
                lastWidth() = viewport()->width();
            // The base class would lay the text out again at the width it was just measured at.
            if (newWidth && document()->textWidth() == textWidth())
                QAbstractScrollArea::resizeEvent(event);
            else
                QTextBrowser::resizeEvent(event);
            if (newWidth && onWidthSettled)
                onWidthSettled();
        }

    private:
        QScrollBar* screenScrollBar() const
        {
            const QList<QScrollArea*> areas = scrollAreasAround(this);
            return areas.isEmpty() ? nullptr : areas.first()->verticalScrollBar();
        }

        static QAbstractSlider::SliderAction scrollAction(const QKeyEvent& event)
        {
            if (event.matches(QKeySequence::MoveToNextPage))
                return QAbstractSlider::SliderPageStepAdd;
            if (event.matches(QKeySequence::MoveToPreviousPage))
                return QAbstractSlider::SliderPageStepSub;
            if (event.matches(QKeySequence::MoveToStartOfDocument))
                return QAbstractSlider::SliderToMinimum;
            if (event.matches(QKeySequence::MoveToEndOfDocument))
                return QAbstractSlider::SliderToMaximum;
            const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::ShiftModifier && event.key() == Qt::Key_Space)
                return QAbstractSlider::SliderPageStepSub;
            if (modifiers != Qt::NoModifier)
                return QAbstractSlider::SliderNoAction;
            switch (event.key()) {
            case Qt::Key_Down:
                return QAbstractSlider::SliderSingleStepAdd;
            case Qt::Key_Up:
                return QAbstractSlider::SliderSingleStepSub;
            case Qt::Key_Space:
                return QAbstractSlider::SliderPageStepAdd;
            case Qt::Key_Home:
                return QAbstractSlider::SliderToMinimum;
            case Qt::Key_End:
                return QAbstractSlider::SliderToMaximum;
            default:
                return QAbstractSlider::SliderNoAction;
            }
        }

        static int& lastWidth()
        {
            static int width = 0;
            return width;
        }
        qreal textWidth() const
        {
            const int width = m_hasWidth || lastWidth() <= 0 ? viewport()->width() : lastWidth();
            return std::max(200, width);
        }

        bool m_hasWidth = false;
    };

} // namespace

// Shows one of its pages and takes that page's size. A stacked widget asks for the room of its tallest
// page, shown or not, so a short description or transcript got the height of every part of the
// summary page and the screen scrolled through empty space below it.
class DetailTabPanel::PageStack : public QWidget {
public:
    explicit PageStack(QWidget* parent)
        : QWidget(parent)
        , m_layout(new QVBoxLayout(this))
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    void addWidget(QWidget* page)
    {
        m_layout->addWidget(page);
        page->setVisible(m_layout->count() == 1);
        if (!m_current)
            m_current = page;
    }
    QWidget* currentWidget() const { return m_current; }
    void setCurrentWidget(QWidget* page)
    {
        if (page == m_current)
            return;
        QWidget* previous = std::exchange(m_current, page);
        page->show();
        // The keyboard goes along to the new page, as a stacked widget's does, instead of to wherever
        // hiding the old page would send it.
        QWidget* focused = QApplication::focusWidget();
        if (previous && focused && previous->isAncestorOf(focused)) {
            QWidget* next = page->focusWidget();
            for (QWidget* w = page->nextInFocusChain(); !next && w != page; w = w->nextInFocusChain())
                if ((w->focusPolicy() & Qt::TabFocus) && page->isAncestorOf(w) && w->isVisibleTo(page)
                    && w->isEnabled())
                    next = w;
            (next ? next : page)->setFocus();
        }
        if (previous)
            previous->hide();
    }

private:
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_current;
};

DetailTabPanel::DetailTabPanel(NoteDetailPlaceholderView* screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("noteDetailTabPanel"));
    auto* layout = new QVBoxLayout(this);
    // The pages span the screen's width and inset their text themselves, so that the transcript's
    // bubbles can hang their tint out to the left of the text column and the description's own padding
    // stays inside it on the right, where right-to-left lines start.
    layout->setContentsMargins(0, 10, 0, 12);
    m_stack = new PageStack(this);
    layout->addWidget(m_stack);
    buildSummaryPage();
    m_descriptionPage = new QWidget(m_stack);
    auto* descriptionLayout = new QVBoxLayout(m_descriptionPage);
    // The tab pads its text itself; together they start the text in the column.
    descriptionLayout->setContentsMargins(
        kTextColumnStart - DescriptionTabView::kPadding, 0, kTextColumnEnd - DescriptionTabView::kPadding, 0);
    m_descriptionTab = new DescriptionTabView(m_screen ? m_screen->note() : nullptr, m_descriptionPage);
    descriptionLayout->addWidget(m_descriptionTab);
    m_stack->addWidget(m_descriptionPage);
    // Its width and its text decide its height.
    m_descriptionTab->installEventFilter(this);
    m_descriptionPage->installEventFilter(this);
    buildTranscriptPage();
    m_nonePage = new QWidget(m_stack);
    m_stack->addWidget(m_nonePage);
    m_wasGenerating = screen && screen->isGeneratingHere();
}

DetailTabPanel::~DetailTabPanel()
{
    removeSummaryObservers();
}

void DetailTabPanel::setLeastHeight(int height)
{
    if (height == m_leastHeight)
        return;
    m_leastHeight = height;
    updateGeometry();
}

QSize DetailTabPanel::minimumSizeHint() const
{
    // A fixed minimum would hide the page's own: the screen would not scroll to the end of a long summary.
    QSize hint = QWidget::minimumSizeHint();
    hint.setHeight(std::max(hint.height(), m_leastHeight));
    return hint;
}

void DetailTabPanel::buildSummaryPage()
{
    m_summaryPage = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(m_summaryPage);
    // Wider than the text column by the rendered summary's room for its ring; the banner and the editor keep
    // to the column, and the loading and empty views are centred in it as before.
    layout->setContentsMargins(kTextColumnStart - kSummaryRingRoom, 0, kTextColumnEnd - kSummaryRingRoom, 0);
    layout->setSpacing(8);
    const auto inTextColumn = [](QWidget* widget) {
        auto* column = new QVBoxLayout;
        column->setContentsMargins(kSummaryRingRoom, 0, kSummaryRingRoom, 0);
        column->addWidget(widget);
        return column;
    };
    m_summaryError = new SummaryErrorBanner(m_summaryPage);
    layout->addLayout(inTextColumn(m_summaryError));
    // While a summary is generated only this shows: the text streaming in is Markdown source, and an
    // earlier summary is about to be replaced.
    m_summaryLoading = new TranscriptLoadingView(QStringLiteral("Generating Summary..."),
        QStringLiteral("You'll be notified when the summary is ready. Longer recordings can take a few minutes."),
        std::nullopt, std::nullopt, m_screen ? &m_screen->clock() : nullptr, m_summaryPage);
    m_summaryLoading->setObjectName(QStringLiteral("noteDetailSummaryLoading"));
    layout->addWidget(m_summaryLoading, 1);
    m_summaryEmpty = new QWidget(m_summaryPage);
    auto* emptyLayout = new QVBoxLayout(m_summaryEmpty);
    emptyLayout->setContentsMargins(0, 40, 0, 0);
    emptyLayout->setSpacing(14);
    auto* emptyText = new QLabel(QStringLiteral("No summary yet"), m_summaryEmpty);
    emptyText->setObjectName(QStringLiteral("noteDetailSummaryEmptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setFont(pixelFont(14, QFont::Medium));
    emptyLayout->addWidget(emptyText);
    m_generateButton = new CapsuleButton(CapsuleButton::Look::filledAction, QStringLiteral("sparkles"),
        QStringLiteral("Generate Summary"), m_summaryEmpty);
    m_generateButton->setObjectName(QStringLiteral("noteDetailSummaryGenerateButton"));
    m_generateButton->setMinimumCapsuleWidth(180);
    emptyLayout->addWidget(m_generateButton, 0, Qt::AlignHCenter);
    connect(m_generateButton, &QAbstractButton::clicked, this, [this] {
        if (m_screen)
            m_screen->openTemplateSelection();
    });
    layout->addWidget(m_summaryEmpty);
    auto* rendered = new RenderedSummaryView(m_summaryPage);
    rendered->setObjectName(QStringLiteral("noteDetailSummaryRendered"));
    // Read by a screen reader as the summary; its text comes through the view's text interface.
    rendered->setAccessibleName(QStringLiteral("Summary"));
    // The way into editing is not on screen: hovering tells it.
    rendered->setToolTip(QStringLiteral("Double-click to edit summary"));
    rendered->setOpenLinks(false);
    rendered->setFrameShape(QFrame::NoFrame);
    rendered->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rendered->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rendered->viewport()->setAutoFillBackground(false);
    rendered->setStyleSheet(QStringLiteral("background: transparent;"));
    // The ring goes round the text, not through the first letter of every line.
    rendered->keepRoomBeside(kSummaryRingRoom);
    rendered->viewport()->installEventFilter(this);
    rendered->onWidthSettled = [this] { fitRenderedSummary(); };
    // A Tab stop that draws no caret: the ring shows that the keyboard is on the summary.
    keyboard_focus::ringOver(rendered, 6);
    connect(rendered, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (SummaryMarkdownRenderer::isOpenableLink(url))
            QDesktopServices::openUrl(url);
    });
    m_summaryRendered = rendered;
    layout->addWidget(rendered);
    // Above the editor while it shows, as the way out of editing that can be seen.
    m_summaryDoneRow = new QWidget(m_summaryPage);
    auto* doneLayout = new QHBoxLayout(m_summaryDoneRow);
    doneLayout->setContentsMargins(kSummaryRingRoom, 0, kSummaryRingRoom + 8, 0);
    doneLayout->addStretch(1);
    auto* done = new SummaryDoneButton(m_summaryDoneRow);
    doneLayout->addWidget(done);
    connect(done, &QAbstractButton::clicked, this, &DetailTabPanel::finishSummaryEditing);
    m_summaryDoneRow->hide();
    layout->addWidget(m_summaryDoneRow);
    m_summaryEditor = new ThemedTextEditor(m_summaryPage);
    m_summaryEditor->setObjectName(QStringLiteral("noteDetailSummaryEditor"));
    m_summaryEditor->setAccessibleName(QStringLiteral("Summary"));
    m_summaryEditor->setPlaceholder(QStringLiteral("Write a summary..."));
    m_summaryEditor->setFrameShape(QFrame::NoFrame);
    // No inset of its own, like the rendered summary: the text does not move when editing starts.
    m_summaryEditor->document()->setDocumentMargin(0);
    connect(m_summaryEditor, &ThemedTextEditor::textEdited, this, [this](const QString& text) {
        if (m_screen && !m_summaryEditor->isReadOnly() && text != m_screen->editableSummary())
            m_screen->editSummary(text);
    });
    connect(m_summaryEditor, &ThemedTextEditor::focusedChanged, this, [this](bool focused) {
        if (m_screen)
            m_screen->setSummaryEditorFocused(focused);
        // Leaving the editor shows the summary rendered again.
        if (!focused && m_inlineEditing) {
            m_inlineEditing = false;
            QTimer::singleShot(0, this, [this] { refresh(); });
        }
    });
    m_summaryEditor->installEventFilter(this);
    layout->addLayout(inTextColumn(m_summaryEditor));
    layout->addStretch();
    m_stack->addWidget(m_summaryPage);
}

void DetailTabPanel::finishSummaryEditing()
{
    if (m_summaryEditor->hasFocus()) {
        // Leaving the editor saves the summary (the screen does).
        m_summaryEditor->clearFocus();
    } else if (m_screen) {
        m_screen->saveSummaryEdits();
    }
    m_inlineEditing = false;
    refresh();
    // The keyboard stays on the summary instead of being dropped, so Tab goes on from here.
    if (m_summaryRendered->isVisible())
        m_summaryRendered->setFocus(Qt::OtherFocusReason);
}

void DetailTabPanel::buildTranscriptPage()
{
    m_transcriptPage = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(m_transcriptPage);
    layout->setContentsMargins(0, 0, kTextColumnEnd, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 4, 0);
    row->addStretch();
    m_transcriptEditButton = new QToolButton(m_transcriptPage);
    m_transcriptEditButton->setObjectName(QStringLiteral("noteDetailTranscriptEditButton"));
    m_transcriptEditButton->setText(QStringLiteral("Edit"));
    m_transcriptEditButton->setToolTip(QStringLiteral("Edit Transcript"));
    m_transcriptEditButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_transcriptEditButton->setAutoRaise(true);
    m_transcriptEditButton->setCursor(Qt::PointingHandCursor);
    m_transcriptEditButton->setFont(pixelFont(12, QFont::Medium));
    m_transcriptEditButton->setIconSize(QSize(12, 12));
    // Its borderless look draws no focus frame: the ring shows that Tab has reached it.
    keyboard_focus::ringOver(m_transcriptEditButton, 6);
    connect(m_transcriptEditButton, &QToolButton::clicked, this, [this] { editTranscript(); });
    row->addWidget(m_transcriptEditButton);
    layout->addLayout(row);
    m_transcriptTab = new TranscriptTabView(
        m_screen ? m_screen->note() : nullptr, m_screen ? m_screen->viewModel() : nullptr, m_transcriptPage);
    connect(m_transcriptTab, &TranscriptTabView::stateChanged, this, [this](TranscriptTabView::State state) {
        // A recording of this note takes the page over: the editor closes instead of keeping the keyboard,
        // hidden behind the arriving words, and coming back in place of the bubbles once they stop.
        if (state == TranscriptTabView::State::live
            && (m_transcriptInlineEditing || m_transcriptEditor->hasFocus()
                || (m_screen && m_screen->isTranscriptEditorFocused()))) {
            m_transcriptInlineEditing = false;
            if (m_screen)
                m_screen->setTranscriptEditorFocused(false);
            m_transcriptEditor->clearFocus();
        }
        refreshTranscriptEditing();
    });
    // A double click on the transcript opens its editor, like the summary's.
    m_transcriptTab->paragraphsView()->listView()->installEventFilter(this);
    // The bubbles' text starts in the text column and their tint hangs out to the left of it.
    m_transcriptHost
        = new ShiftedHost(m_transcriptTab, kTextColumnStart - bubbleTextInset(m_transcriptTab), m_transcriptPage);
    // The whole page's height, so the waiting display and the empty state stand in its middle; the bubbles
    // keep to its top.
    layout->addWidget(m_transcriptHost, 1);
    m_transcriptEditor = new ThemedTextEditor(m_transcriptPage);
    m_transcriptEditor->setObjectName(QStringLiteral("noteDetailTranscriptEditor"));
    m_transcriptEditor->setAccessibleName(QStringLiteral("Transcript"));
    m_transcriptEditor->setPlaceholder(QStringLiteral("No transcript yet"));
    m_transcriptEditor->setFrameShape(QFrame::NoFrame);
    // No inset of its own: the text stays where the bubbles' text was.
    m_transcriptEditor->document()->setDocumentMargin(0);
    connect(m_transcriptEditor, &ThemedTextEditor::textEdited, this, [this](const QString& text) {
        if (m_screen && !m_transcriptEditor->isReadOnly() && text != m_screen->editableTranscript())
            m_screen->editTranscript(text);
    });
    connect(m_transcriptEditor, &ThemedTextEditor::focusedChanged, this, [this](bool focused) {
        if (m_screen && !m_transcriptEditor->isReadOnly())
            m_screen->setTranscriptEditorFocused(focused);
        // Leaving the editor saves (the screen does) and shows the transcript's bubbles again.
        if (!focused && m_transcriptInlineEditing) {
            m_transcriptInlineEditing = false;
            QTimer::singleShot(0, this, [this] { refresh(); });
        }
    });
    m_transcriptEditor->installEventFilter(this);
    auto* editor = new QVBoxLayout;
    editor->setContentsMargins(kTextColumnStart, 0, 0, 0);
    editor->addWidget(m_transcriptEditor);
    layout->addLayout(editor);
    m_transcriptEditorSpace = new QWidget(m_transcriptPage);
    m_transcriptEditorSpace->setFixedHeight(TranscriptTabView::kActionBarSpace);
    m_transcriptEditorSpace->hide();
    layout->addWidget(m_transcriptEditorSpace);
    connect(m_transcriptTab, &TranscriptTabView::reservedSpaceChanged, this, [this] { refreshTranscriptEditing(); });
    layout->addStretch();
    m_stack->addWidget(m_transcriptPage);
}

void DetailTabPanel::editTranscript(int caretPosition)
{
    if (!m_screen || !m_screen->isTranscriptUserEditable() || !canEditTranscript())
        return;
    m_transcriptInlineEditing = true;
    m_transcriptEditor->setText(m_screen->editableTranscript());
    refresh();
    m_transcriptEditor->setFocus(Qt::OtherFocusReason);
    m_transcriptEditor->setFocused(true);
    // The screen follows the caret there once the editor has its height.
    QTextCursor cursor = m_transcriptEditor->textCursor();
    cursor.setPosition(std::clamp(caretPosition, 0, int(m_transcriptEditor->document()->characterCount()) - 1));
    m_transcriptEditor->setTextCursor(cursor);
}

void DetailTabPanel::finishTranscriptEditing()
{
    // Leaving the editor saves the transcript (the screen does).
    m_transcriptEditor->clearFocus();
    m_transcriptInlineEditing = false;
    refresh();
    if (m_transcriptEditButton->isVisible())
        m_transcriptEditButton->setFocus(Qt::OtherFocusReason);
}

bool DetailTabPanel::canEditTranscript() const
{
    // Not while the transcript loads or its recording runs: the tab then shows what is arriving.
    const TranscriptTabView::State state = m_transcriptTab->state();
    return state == TranscriptTabView::State::transcript || state == TranscriptTabView::State::empty;
}

bool DetailTabPanel::isEditingTranscript() const
{
    if (!m_screen || !m_screen->isTranscriptUserEditable())
        return false;
    return m_transcriptInlineEditing || m_screen->isTranscriptEditorFocused() || m_screen->isTranscriptEdited();
}

void DetailTabPanel::refreshTranscriptEditing()
{
    if (!m_screen)
        return;
    const bool editing = isEditingTranscript();
    m_transcriptHost->setVisible(!editing);
    m_transcriptEditor->setVisible(editing);
    m_transcriptEditorSpace->setVisible(editing && m_transcriptTab->reservesActionBarSpace());
    m_transcriptEditButton->setVisible(!editing && m_screen->isTranscriptUserEditable() && canEditTranscript());
}

QString DetailTabPanel::shownPage() const
{
    QWidget* page = m_stack->currentWidget();
    if (page == m_summaryPage)
        return QStringLiteral("summary");
    if (page == m_descriptionPage)
        return QStringLiteral("description");
    if (page == m_transcriptPage)
        return QStringLiteral("transcript");
    return QStringLiteral("none");
}

void DetailTabPanel::refresh()
{
    if (!m_screen || !m_screen->note())
        return;
    NoteDetailPlaceholderView* screen = m_screen;
    const QColor primary = palette::primaryText();
    const QColor secondary = palette::secondaryText();
    // Selected summary text stands on a wash of the accent in the text's own colour, as in its editor: the
    // window's solid highlight with white text turned the accent headings white on a block of colour.
    QColor selection = ThemeManager::themeAccent();
    selection.setAlphaF(0.3f);
    const QColor selectedText = palette::readableOn(primary, palette::over(selection, palette::secondaryBackground()));
    // Set again only when the theme changed it: restyling the pages is not cheap, and a live transcript
    // refreshes them often.
    const QString sheet
        = QStringLiteral("QLabel { color: %1; } #noteDetailSummaryEmptyText, #noteDetailSummaryGenerating,"
                         " #noteDetailSummaryErrorText { color: %2; }"
                         " #noteDetailSummaryRendered { selection-background-color: %3; selection-color: %4; }")
              .arg(palette::css(primary), palette::css(secondary), palette::css(selection), palette::css(selectedText));
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    switch (screen->selectedTab()) {
    case 0: {
        m_stack->setCurrentWidget(m_summaryPage);
        const bool generating = screen->isGeneratingHere();
        const auto& error = screen->summaryGenerationError();
        m_summaryError->setVisible(!generating && error.has_value());
        m_summaryError->textLabel()->setText(error.value_or(QString()));
        m_summaryLoading->setVisible(generating);
        if (generating) {
            refreshSummaryLoading();
            // The loading view takes the page and editing ends with it: the hidden editor would keep the
            // keyboard (an editable text passes no focus on) and the typing meant for nothing, and come back
            // in place of the new summary once it is made.
            m_inlineEditing = false;
            if (m_summaryEditor->hasFocus())
                m_summaryEditor->clearFocus();
        }
        if (screen->summaryInlineEditRequestCounter() != m_lastInlineEditRequest) {
            m_lastInlineEditRequest = screen->summaryInlineEditRequestCounter();
            m_inlineEditing = true;
        }
        const bool editing = m_inlineEditing || screen->isSummaryEditorFocused() || screen->isSummaryEdited();
        const bool empty = !generating && !editing && screen->editableSummary().trimmed().isEmpty();
        m_summaryEmpty->setVisible(empty);
        // A summary is made from the transcript: without one, asking could only fail, with a message to try
        // again that could never help; nor before a stop has brought in the recording's last words.
        m_generateButton->setVisible(screen->hasTranscript() && !screen->waitsForStopTranscript());
        m_summaryEditor->setVisible(!generating && !empty && editing);
        m_summaryDoneRow->setVisible(!generating && !empty && editing);
        m_summaryRendered->setVisible(!generating && !empty && !editing);
        m_summaryEditor->setTextColor(primary);
        m_summaryEditor->setText(screen->editableSummary());
        if (m_summaryRendered->isVisibleTo(this))
            renderSummary(screen->editableSummary());
        break;
    }
    case 1:
        m_stack->setCurrentWidget(m_descriptionPage);
        fitDescription();
        break;
    case 2: {
        m_stack->setCurrentWidget(m_transcriptPage);
        m_transcriptTab->setEditableTranscript(screen->editableTranscript());
        m_transcriptEditor->setReadOnly(!screen->isTranscriptUserEditable());
        m_transcriptEditor->setTextColor(primary);
        // The editor follows the copy only while it shows: a live transcript refreshes this page often.
        if (isEditingTranscript() || m_transcriptEditor->isVisibleTo(this))
            m_transcriptEditor->setText(screen->editableTranscript());
        const QString buttonSheet = QStringLiteral("QToolButton { color: %1; border: none; padding: 3px 6px; }"
                                                   " QToolButton:hover { color: %2; }")
                                        .arg(palette::css(secondary), palette::css(primary));
        if (m_transcriptEditButton->styleSheet() != buttonSheet) {
            m_transcriptEditButton->setIcon(symbols::icon(QStringLiteral("pencil"), secondary));
            m_transcriptEditButton->setStyleSheet(buttonSheet);
        }
        refreshTranscriptEditing();
        break;
    }
    default:
        m_stack->setCurrentWidget(m_nonePage);
        break;
    }
    if (screen->selectedTab() != 1)
        fitDescription();
    const bool generating = screen->isGeneratingHere();
    if (generating != m_wasGenerating) {
        m_wasGenerating = generating;
        generatingDidChange(generating);
    }
}

void DetailTabPanel::refreshSummaryLoading()
{
    NotesListViewModel* model = m_screen ? m_screen->viewModel() : nullptr;
    StreamingSummaryViewModel* streaming = model ? model->streamingSummaryViewModel() : nullptr;
    // The note's own start: the one stream may be another note's.
    std::optional<QDateTime> startedAt;
    if (model && m_screen->note())
        startedAt = model->summaryGenerationStartedAt(m_screen->note()->objectID());
    if (m_summaryLoading->startedAt() != startedAt)
        m_summaryLoading->setStartedAt(startedAt);
    const std::optional<double> timeout = streaming
        ? std::optional<double>(double(streaming->streamInactivityTimeoutNanoseconds()) / 1e9)
        : std::nullopt;
    if (m_summaryLoading->timeoutInterval() != timeout)
        m_summaryLoading->setTimeoutInterval(timeout);
}

void DetailTabPanel::renderSummary(const QString& markdown)
{
    // The summary's own rendering: headings, bullets and numbers in the theme's accent.
    const SummaryRenderStyle style = SummaryRenderStyle::current();
    // The screen refreshes on many changes that leave the summary as it is.
    const QString key = SummaryMarkdownRenderer::cacheKey(markdown, style) + QChar(0)
        + style.textColor.name(QColor::HexArgb) + style.accentColor.name(QColor::HexArgb);
    if (key == m_renderedSummaryKey && m_renderedSummary)
        return;
    m_renderedSummaryKey = key;
    // A copy of the shared rendering, set apart from the view, which would lay it out again on every change.
    QTextDocument* document = SummaryMarkdownRenderer::render(markdown, style)->document->clone(this);
    m_summaryRendered->setDocument(document);
    delete m_renderedSummary;
    m_renderedSummary = document;
    fitRenderedSummary();
}

void DetailTabPanel::fitRenderedSummary()
{
    m_summaryRendered->setFixedHeight(static_cast<RenderedSummaryView*>(m_summaryRendered)->measuredHeight() + 8);
}

void DetailTabPanel::fitDescription()
{
    // The screen scrolls through a long description, so the tab takes the height of all of its text, but
    // only while it shows: the other tabs would take that height too.
    const bool shown = m_stack->currentWidget() == m_descriptionPage;
    m_descriptionTab->setMinimumHeight(
        shown ? m_descriptionTab->heightForWidth(m_descriptionTab->width()) : DescriptionTabView::kMinimumHeight);
}

bool DetailTabPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_descriptionTab && event->type() == QEvent::Resize)
        || (watched == m_descriptionPage && event->type() == QEvent::LayoutRequest))
        fitDescription();
    if (!m_summaryRendered)
        return QWidget::eventFilter(watched, event);
    if (m_transcriptTab && watched == m_transcriptTab->paragraphsView()->listView()
        && event->type() == QEvent::MouseButtonDblClick) {
        // The editor opens at the paragraph that was double-clicked: in a long transcript, the start of the
        // text is far from where the user was reading.
        TranscriptBubbleListView* list = m_transcriptTab->paragraphsView()->listView();
        const int row = list->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        editTranscript(row < list->rowCount() && m_screen
                ? transcriptPositionOfBubble(*list->model(), row, m_screen->editableTranscript())
                : 0);
        return true;
    }
    // Escape ends editing the summary, as leaving the editor does: it is saved and shown rendered again.
    if (watched == m_summaryEditor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && m_summaryEditor->hasFocus()) {
            finishSummaryEditing();
            return true;
        }
    }
    // The transcript editor takes Tab as text: Escape is the keyboard's way out of it.
    if (watched == m_transcriptEditor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && m_transcriptEditor->hasFocus()) {
            finishTranscriptEditing();
            return true;
        }
    }
    // A double click on the rendered summary opens its editor, at the line that was double-clicked (the
    // rendering shows each line of the text as a paragraph of its own).
    if (watched == m_summaryRendered->viewport() && event->type() == QEvent::MouseButtonDblClick && m_screen) {
        const int line = m_summaryRendered->cursorForPosition(static_cast<QMouseEvent*>(event)->position().toPoint())
                             .blockNumber();
        m_screen->requestSummaryInlineEdit();
        const QTextBlock block = m_summaryEditor->document()->findBlockByNumber(line);
        if (m_summaryEditor->hasFocus() && block.isValid()) {
            QTextCursor cursor = m_summaryEditor->textCursor();
            cursor.setPosition(block.position());
            m_summaryEditor->setTextCursor(cursor);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DetailTabPanel::addSummaryObservers()
{
    removeSummaryObservers();
    auto& center = NotificationCenter::defaultCenter();
    m_observers << center.observe(NotesListViewModel::kSummaryGenerationComplete, this,
        [this](const Notification& n) { summaryCompleted(n.userInfo); });
    m_observers << center.observe(NotesListViewModel::kSummaryGenerationFailed, this,
        [this](const Notification& n) { summaryFailed(n.userInfo); });
}

void DetailTabPanel::removeSummaryObservers()
{
    for (auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

bool DetailTabPanel::isForThisNote(const QVariantMap& userInfo) const
{
    if (!m_screen || !m_screen->note())
        return false;
    const QVariant id = userInfo.value(QStringLiteral("noteID"));
    if (id.metaType() != QMetaType::fromType<ManagedObjectID>())
        return false;
    return *static_cast<const ManagedObjectID*>(id.constData()) == m_screen->note()->objectID();
}

void DetailTabPanel::summaryCompleted(const QVariantMap& userInfo)
{
    if (!isForThisNote(userInfo))
        return;
    console(QStringLiteral("⭐️ Received SummaryGenerationComplete notification for this note!"));
    NoteDetailPlaceholderView* screen = m_screen;
    screen->setSummaryGenerationError(std::nullopt);
    const QVariant summary = userInfo.value(QStringLiteral("summary"));
    if (summary.metaType() == QMetaType::fromType<QString>()) {
        console(QStringLiteral("⭐️ Summary length: %1").arg(summary.toString().size()));
        screen->setEditableSummary(summary.toString());
    } else {
        console(QStringLiteral("⭐️ No summary in notification, falling back to CoreData"));
        screen->setEditableSummary(screen->note()->summary().value_or(QString()));
    }
    // The request that completed; a newer one for the note started within the delay keeps its state.
    const quint64 request = userInfo.value(QStringLiteral("requestID")).toULongLong();
    QPointer<Note> note(screen->note());
    m_completionCleanup.cancel();
    m_completionCleanup = screen->clock().schedule(kCompletionCleanupSeconds, this, [this, note, request] {
        console(QStringLiteral("⭐️ Turning off summary loading state"));
        m_ignoreNoteChanges = false;
        if (!m_screen || !note || !m_screen->viewModel())
            return;
        m_screen->viewModel()->clearSummaryGenerationState(note->objectID(), request);
    });
}

void DetailTabPanel::summaryFailed(const QVariantMap& userInfo)
{
    if (!isForThisNote(userInfo))
        return;
    const quint64 request = userInfo.value(QStringLiteral("requestID")).toULongLong();
    NoteDetailPlaceholderView* screen = m_screen;
    Note* note = screen->note();
    // A failure of a stream that a newer request replaced says nothing about the newer one.
    if (request != 0 && screen->viewModel() && screen->viewModel()->latestSummaryRequest(note->objectID()) != request)
        return;
    console(QStringLiteral("⭐️ Received SummaryGenerationFailed notification for this note!"));
    const QString message = userInfo.value(QStringLiteral("message")).toString();
    const QVariant error = userInfo.value(QStringLiteral("error"));
    if (!message.isEmpty())
        screen->setSummaryGenerationError(message);
    else if (error.metaType() == QMetaType::fromType<BackendError>())
        screen->setSummaryGenerationError(static_cast<const BackendError*>(error.constData())->localizedDescription());
    else
        screen->setSummaryGenerationError(
            QString::fromUtf8("Couldn’t generate a summary right now. Please try again."));
    if (screen->viewModel())
        screen->viewModel()->takeSummaryFailure(note->objectID());
    if (note->summary().value_or(QString()).trimmed() == NotesListViewModel::kSummaryPlaceholder) {
        note->setSummary(std::nullopt);
        if (note->managedObjectContext() && note->managedObjectContext()->hasChanges())
            screen->saveContext();
    }
    screen->setEditableSummary(note->summary().value_or(QString()));
    console(QStringLiteral("⭐️ Turning off summary loading state"));
    m_ignoreNoteChanges = false;
    if (screen->viewModel())
        screen->viewModel()->clearSummaryGenerationState(note->objectID(), request);
}

void DetailTabPanel::summaryDidChange(const std::optional<QString>& summary)
{
    if (m_ignoreNoteChanges || !m_screen)
        return;
    if (summary.value_or(QString()).trimmed().isEmpty())
        m_screen->setSummaryGenerationError(std::nullopt);
}

void DetailTabPanel::generatingDidChange(bool generating)
{
    if (generating) {
        m_ignoreNoteChanges = true;
        if (m_screen)
            m_screen->setSummaryGenerationError(std::nullopt);
    } else {
        m_ignoreNoteChanges = false;
    }
}

} // namespace pendra
