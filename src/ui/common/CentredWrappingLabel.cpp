#include "ui/common/CentredWrappingLabel.h"

#include <algorithm>

namespace pendra {

CentredWrappingLabel::CentredWrappingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
}

QSize CentredWrappingLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int oneLine = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        oneLine = std::max(oneLine, fontMetrics().horizontalAdvance(line));
    const int width = std::min(oneLine + margins.left() + margins.right() + 2 * margin() + 1, maximumWidth());
    return { width, QLabel::heightForWidth(width) };
}

int CentredWrappingLabel::heightForWidth(int width) const
{
    return QLabel::heightForWidth(std::min(width, sizeHint().width()));
}

} // namespace pendra
