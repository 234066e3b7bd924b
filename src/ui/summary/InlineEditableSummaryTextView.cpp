#include "ui/summary/InlineEditableSummaryTextView.h"

#include "ui/common/AccentCaret.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace pendra {

InlineEditableSummaryTextView::InlineEditableSummaryTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setCursorWidth(0);
    m_caret = new AccentCaret(this, viewport(), [this] { return cursorRect(); });
    setColors(ThemeManager::themeAccent(), palette::primaryText());

    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            emit textEdited(text());
        reportContentHeight();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, m_caret, &AccentCaret::restartBlink);
}

void InlineEditableSummaryTextView::setText(const QString& text)
{
    if (text == this->text())
        return;
    m_settingText = true;
    setPlainText(text);
    m_settingText = false;
    reportContentHeight();
}

void InlineEditableSummaryTextView::setColors(const QColor& accent, const QColor& text)
{
    m_caret->setCursorColor(accent);
    QPalette p = palette();
    QColor selection = accent;
    selection.setAlphaF(0.3f);
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Highlight, selection);
        p.setColor(group, QPalette::HighlightedText,
            palette::readableOn(text, palette::over(selection, palette::secondaryBackground())));
    }
    setPalette(p);
}

void InlineEditableSummaryTextView::setFocused(bool focused)
{
    if (focused && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void InlineEditableSummaryTextView::setFocusedState(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    emit focusedChanged(focused);
}

QSize InlineEditableSummaryTextView::sizeHint() const
{
    return { QPlainTextEdit::sizeHint().width(), std::max(kMinimumContentHeight, m_lastReportedHeight) };
}

void InlineEditableSummaryTextView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    m_caret->paint(painter);
}

void InlineEditableSummaryTextView::keyPressEvent(QKeyEvent* event)
{
    // Escape belongs to the host, which ends editing with it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void InlineEditableSummaryTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    setFocusedState(true);
    viewport()->update();
}

void InlineEditableSummaryTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    setFocusedState(false);
    viewport()->update();
}

void InlineEditableSummaryTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    reportContentHeight();
}

bool InlineEditableSummaryTextView::canInsertFromMimeData(const QMimeData* source) const
{
    return source && source->hasText();
}

void InlineEditableSummaryTextView::insertFromMimeData(const QMimeData* source)
{
    // Plain text only, whatever was copied; images are refused.
    if (source && source->hasText())
        insertPlainText(source->text());
}

void InlineEditableSummaryTextView::reportContentHeight()
{
    // Blocks are laid out on demand; summing their rectangles lays out each one once.
    double used = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        used += blockBoundingRect(block).height();
    const int height = std::max(kMinimumContentHeight, int(std::ceil(used + 2 * document()->documentMargin())));
    if (std::abs(height - m_lastReportedHeight) <= 0.5)
        return;
    m_lastReportedHeight = height;
    updateGeometry();
    QTimer::singleShot(0, this, [this, height] {
        if (height == m_lastReportedHeight)
            emit contentHeightChanged(height);
    });
}

} // namespace pendra
