/*
 * Shows a private copy of a rendered summary in a browser widget without scroll bars and keeps its
 * height in step with the text. A new rendering raises the content version and a resize changes
 * the width; both lead to reportContentHeight(), which measures only when one of the two differs
 * from the last measurement. The result reaches the layout through updateGeometry() at once and
 * the host through contentHeightChanged() one turn later. Clicked links go through openLink().
 */
#include "ui/summary/SelectableSummaryTextView.h"

#include "ui/common/Palette.h"
#include "ui/summary/SummaryMarkdownRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace pendra {

namespace {
    // One opener for the whole process: a function set here serves every view until an empty one
    // replaces it.
    std::function<void(const QUrl&)>& urlOpener()
    {
        static std::function<void(const QUrl&)> opener;
        return opener;
    }
} // namespace

SelectableSummaryTextView::SelectableSummaryTextView(QWidget* parent)
    : QTextBrowser(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // With both off, the widget does not navigate on a click but only emits anchorClicked, so
    // openLink() decides what happens.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, &SelectableSummaryTextView::openLink);
}

SelectableSummaryTextView::~SelectableSummaryTextView() = default;

void SelectableSummaryTextView::setUrlOpenerForTesting(std::function<void(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

void SelectableSummaryTextView::setRenderedSummary(const std::shared_ptr<const RenderedSummary>& rendering)
{
    if (rendering == m_rendering)
        return;
    // An equal key means the same text and style: the new pointer is kept, but the document, and
    // the user's selection in it, stays.
    const bool sameText = rendering && m_rendering && rendering->key == m_rendering->key;
    m_rendering = rendering;
    if (sameText)
        return;
    // The rendering is shared, while the text width is set per view, so each view lays out its own
    // clone. Null shows an empty document.
    QTextDocument* copy = rendering ? rendering->document->clone(this) : new QTextDocument(this);
    copy->setDocumentMargin(0);
    // The first document belongs to the text control, which deletes it itself; later ones are ours.
    QTextDocument* old = document();
    const bool ours = old && old->parent() == this;
    setDocument(copy);
    // Only now, since the view used the old document until setDocument() returned.
    if (ours)
        delete old;
    ++m_contentVersion;
    reportContentHeight();
}

void SelectableSummaryTextView::setColors(const QColor& accent, const QColor& text)
{
    QPalette p = palette();
    QColor selection = accent;
    selection.setAlphaF(0.3f);
    // The summary stands on the note screen's background.
    const QColor page = palette::secondaryBackground();
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Highlight, selection);
        // The highlight is translucent, so selected text must read on the highlight laid over the
        // page, not on the accent itself.
        p.setColor(group, QPalette::HighlightedText, palette::readableOn(text, palette::over(selection, page)));
        p.setColor(group, QPalette::Link, palette::readableOn(accent, page));
        p.setColor(group, QPalette::Text, text);
    }
    setPalette(p);
}

QVariant SelectableSummaryTextView::loadResource(int, const QUrl&)
{
    // A summary is text from outside: nothing it names is ever fetched.
    return {};
}

QSize SelectableSummaryTextView::sizeHint() const
{
    return { QTextBrowser::sizeHint().width(), std::max(kMinimumContentHeight, m_lastReportedHeight) };
}

void SelectableSummaryTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click asks to edit; it does not select the word under it.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit doubleClicked();
        return;
    }
    QTextBrowser::mouseDoubleClickEvent(event);
}

void SelectableSummaryTextView::keyPressEvent(QKeyEvent* event)
{
    // Read-only: keys only move or copy the selection. Escape belongs to the host.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

void SelectableSummaryTextView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    reportContentHeight();
}

void SelectableSummaryTextView::reportContentHeight()
{
    const double width = viewport()->width();
    // Both remembered values start at -1, so the first call measures.
    if (std::abs(width - m_lastMeasuredWidth) <= 0.5 && m_contentVersion == m_lastMeasuredContentVersion)
        return;
    m_lastMeasuredWidth = width;
    m_lastMeasuredContentVersion = m_contentVersion;
    ++m_measurements;
    document()->setTextWidth(width);
    const double used = document()->documentLayout()->documentSize().height();
    // A text 412.3 px high reports 413, one 120 px high reports 300.
    const int height = std::max(kMinimumContentHeight, int(std::ceil(used)));
    if (std::abs(height - m_lastReportedHeight) <= 0.5)
        return;
    m_lastReportedHeight = height;
    updateGeometry();
    // The host resizes the view on this signal, so it waits until the current event is over. Of
    // two heights measured in one turn, say 420 then 460, only 460 still matches and goes out.
    QTimer::singleShot(0, this, [this, height] {
        if (height == m_lastReportedHeight)
            emit contentHeightChanged(height);
    });
}

void SelectableSummaryTextView::openLink(const QUrl& url)
{
    if (!SummaryMarkdownRenderer::isOpenableLink(url))
        return;
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
    emit linkOpened(url);
}

} // namespace pendra
