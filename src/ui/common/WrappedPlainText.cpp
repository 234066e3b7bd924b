#include "ui/common/WrappedPlainText.h"

#include <QEvent>
#include <QTextDocument>

#include <cmath>

namespace pendra {

WrappedPlainText::WrappedPlainText(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedPlainText::setText(const QString& text)
{
    // Compared with the text last given, not the document's: the document gives some characters back changed
    // (a no-break space as a space, a line ending of "\r\n" as one line break), and setting the same text again
    // would drop the user's selection.
    if (text == m_text)
        return;
    m_text = text;
    setPlainText(text);
    m_measure.reset();
    updateGeometry();
}

int WrappedPlainText::heightForWidth(int width) const
{
    if (!m_measure) {
        m_measure.reset(document()->clone());
        m_measure->setDefaultFont(font());
    }
    const qreal textWidth = std::max(1, width);
    if (m_measure->textWidth() != textWidth)
        m_measure->setTextWidth(textWidth);
    return int(std::ceil(m_measure->size().height()));
}

QSize WrappedPlainText::sizeHint() const
{
    return { QTextEdit::sizeHint().width(), heightForWidth(width()) };
}

void WrappedPlainText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_measure.reset();
        updateGeometry();
    }
    QTextEdit::changeEvent(event);
}

} // namespace pendra
