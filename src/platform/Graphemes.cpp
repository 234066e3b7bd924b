#include "platform/Graphemes.h"

#include <QTextBoundaryFinder>

namespace pendra {

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype graphemePrefixEnd(const QString& text, qsizetype n)
{
    if (n <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype seen = 0; seen < n; ++seen) {
        if (finder.toNextBoundary() == -1)
            return text.size();
    }
    return finder.position();
}

QString leftGraphemes(const QString& text, qsizetype n)
{
    return text.left(graphemePrefixEnd(text, n));
}

qsizetype graphemeSuffixStart(const QString& text, qsizetype n)
{
    if (n <= 0)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (qsizetype seen = 0; seen < n; ++seen) {
        if (finder.toPreviousBoundary() <= 0)
            return 0;
    }
    return finder.position();
}

} // namespace pendra
