#include "ui/common/ThemedTextEditor.h"

#include "ui/common/AccentCaret.h"
#include "ui/common/ColumnScrollArea.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pendra {

QString documentText(const QTextDocument* document)
{
    QString text = document->toRawText();
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xfdd0: // beginning of a frame
        case 0xfdd1: // end of a frame
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = QLatin1Char('\n');
            break;
        default:
            break;
        }
    }
    return text;
}

ThemedTextEditor::ThemedTextEditor(QWidget* parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
    setAutoFormatting(QTextEdit::AutoNone);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setCursorWidth(0);
    setTabChangesFocus(false);
    m_caret = new AccentCaret(this, viewport(), [this] { return cursorRect(); });
    const auto applyTheme = [this] {
        if (m_textColor.isValid())
            return;
        QPalette p = palette();
        p.setColor(QPalette::Text, palette::primaryText());
        setPalette(p);
    };
    applyTheme();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, applyTheme);

    connect(this, &QTextEdit::textChanged, this, [this] {
        updateGeometry();
        if (!m_settingText)
            emit textEdited(text());
    });
    connect(this, &QTextEdit::cursorPositionChanged, m_caret, &AccentCaret::restartBlink);
    // After the layouts have taken the editor's new height, where a new last line is.
    connect(this, &QTextEdit::cursorPositionChanged, this,
        [this] { QTimer::singleShot(0, this, &ThemedTextEditor::revealCursor); });
    connect(this, &QTextEdit::selectionChanged, this, [this] {
        // The selection can move without a focus event (a click into another window's field).
        setFocusedState(hasFocus());
    });
}

QString ThemedTextEditor::text() const
{
    return documentText(document());
}

void ThemedTextEditor::setText(const QString& text)
{
    // Compared as the document would hold it: it keeps every line ending ("\r\n", "\r", a line or paragraph
    // separator) as a plain line break, and setting the same text again would move the caret to the start and
    // drop the selection and the undo history.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : shown) {
        if (c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'\n';
    }
    if (shown == this->text())
        return;
    m_settingText = true;
    setPlainText(text);
    m_settingText = false;
    updateGeometry();
}

void ThemedTextEditor::setPlaceholder(const QString& placeholder)
{
    m_placeholder = placeholder;
    viewport()->update();
}

void ThemedTextEditor::setTextColor(const QColor& colour)
{
    m_textColor = colour;
    QPalette p = palette();
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}

void ThemedTextEditor::setFocused(bool focused)
{
    if (focused && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void ThemedTextEditor::setFocusedState(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    emit focusedChanged(focused);
}

QColor ThemedTextEditor::cursorColor() const
{
    return m_caret->cursorColor();
}

bool ThemedTextEditor::showsPlaceholder() const
{
    return toPlainText().isEmpty() && !hasFocus() && !m_placeholder.isEmpty();
}

QRect ThemedTextEditor::placeholderRect() const
{
    const int inset = int(document()->documentMargin());
    return { inset, inset, viewport()->width() - 2 * inset, viewport()->height() - inset };
}

int ThemedTextEditor::intrinsicHeight() const
{
    QTextDocument* doc = document();
    if (!doc)
        return kMinimumHeight;
    const double used = doc->documentLayout()->documentSize().height();
    return std::max(kMinimumHeight, int(std::ceil(used)) + 2 * frameWidth());
}

QSize ThemedTextEditor::sizeHint() const
{
    return QSize(QTextEdit::sizeHint().width(), intrinsicHeight());
}

QSize ThemedTextEditor::minimumSizeHint() const
{
    return QSize(QTextEdit::minimumSizeHint().width(), intrinsicHeight());
}

int ThemedTextEditor::heightForWidth(int width) const
{
    QTextDocument* doc = document();
    const int textWidth = width - 2 * frameWidth();
    if (!doc || textWidth == viewport()->width())
        return intrinsicHeight();
    // Another width than the editor has now: measured on a copy, so the editor's own layout stays.
    if (width != m_measuredWidth || doc->revision() != m_measuredRevision) {
        std::unique_ptr<QTextDocument> copy(doc->clone());
        copy->setTextWidth(textWidth);
        m_measuredWidth = width;
        m_measuredRevision = doc->revision();
        m_measuredHeight = std::max(kMinimumHeight, int(std::ceil(copy->size().height())) + 2 * frameWidth());
    }
    return m_measuredHeight;
}

void ThemedTextEditor::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    if (showsPlaceholder()) {
        painter.setPen(palette::secondaryText());
        painter.setFont(font());
        painter.drawText(placeholderRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
    }
    m_caret->paint(painter);
}

void ThemedTextEditor::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    m_caret->setCursorColor(m_caret->cursorColor());
    setFocusedState(true);
    viewport()->update();
}

void ThemedTextEditor::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    viewport()->update();
    // A context menu, or another window taking the keyboard while this one stays on screen, does not end
    // the editing: the keyboard comes back here. A window hidden or minimised (known only once it has
    // gone) ends it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        QTimer::singleShot(0, this, [this] {
            if (!hasFocus() && (!window()->isVisible() || window()->isMinimized()))
                setFocusedState(false);
        });
        return;
    }
    setFocusedState(false);
}

void ThemedTextEditor::revealCursor()
{
    if (!hasFocus())
        return;
    const QList<QScrollArea*> areas = scrollAreasAround(this);
    if (areas.isEmpty())
        return;
    QScrollArea* area = areas.first();
    const QRect caret = cursorRect();
    const QPoint centre = viewport()->mapTo(area->widget(), caret.center());
    // Room for a line around it, and for a bar floating over the area's lower edge.
    area->ensureVisible(centre.x(), centre.y(), 0, caret.height() + kCaretMargin);
}

void ThemedTextEditor::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    updateGeometry();
}

void ThemedTextEditor::insertFromMimeData(const QMimeData* source)
{
    // Plain text only, whatever was copied.
    if (source && source->hasText())
        insertPlainText(source->text());
}

} // namespace pendra
