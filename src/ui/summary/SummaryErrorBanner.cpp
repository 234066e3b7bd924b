/*
 * Lays out a wrapping message label and paints a tinted rounded strip with a warning sign behind
 * it. The sign is not a widget: the layout's left margin keeps its place free, so the margin and
 * the painted rectangle must agree.
 */
#include "ui/summary/SummaryErrorBanner.h"

#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace pendra {

SummaryErrorBanner::SummaryErrorBanner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("noteDetailSummaryErrorBanner"));
    auto* row = new QHBoxLayout(this);
    // 12 before the sign, 16 for it and 8 after it: the text starts at x = 36.
    row->setContentsMargins(12 + 16 + 8, 10, 12, 10);
    row->setSpacing(8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("noteDetailSummaryErrorText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    m_text->setFont(font);
    row->addWidget(m_text, 1);
}

void SummaryErrorBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, palette::withOpacity(kSystemOrange, 0.12));
    // Placed from the top, not centred, so the sign stays beside the first line when the message
    // wraps.
    symbols::paint(
        painter, QStringLiteral("warning"), QRectF(12, 10 + 1, 16, 16), palette::withOpacity(kSystemOrange, 0.9));
}

} // namespace pendra
