#include "ui/common/OneLineValidator.h"

#include <algorithm>

namespace pendra {

bool OneLineValidator::isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c == QChar::LineSeparator;
}

namespace {

    // Breaks become spaces (one for a CR LF pair); pos, a caret in text, keeps its place.
    void joinLines(QString& text, int& pos)
    {
        if (std::none_of(text.cbegin(), text.cend(), OneLineValidator::isLineBreak))
            return;
        QString line;
        line.reserve(text.size());
        int caret = pos;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                if (i < pos)
                    --caret;
                continue;
            }
            line.append(OneLineValidator::isLineBreak(c) ? QChar(QLatin1Char(' ')) : c);
        }
        text = line;
        pos = caret;
    }

} // namespace

QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    joinLines(input, pos);
    return Acceptable;
}

QString onOneLine(QString text)
{
    int pos = 0;
    joinLines(text, pos);
    return text;
}

} // namespace pendra
