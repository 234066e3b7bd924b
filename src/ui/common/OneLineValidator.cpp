#include "ui/common/OneLineValidator.h"

#include <algorithm>

namespace pendra {

bool OneLineValidator::isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c == QChar::LineSeparator;
}

QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    if (std::none_of(input.cbegin(), input.cend(), isLineBreak))
        return Acceptable;
    QString line;
    line.reserve(input.size());
    int caret = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        // One space for a CR LF pair.
        if (c == QLatin1Char('\r') && i + 1 < input.size() && input.at(i + 1) == QLatin1Char('\n')) {
            if (i < pos)
                --caret;
            continue;
        }
        line.append(isLineBreak(c) ? QChar(QLatin1Char(' ')) : c);
    }
    input = line;
    pos = caret;
    return Acceptable;
}

} // namespace pendra
