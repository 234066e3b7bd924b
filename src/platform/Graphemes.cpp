/*
 * Finds cut positions in text by walking Qt's grapheme boundaries from either end. Results are
 * UTF-16 offsets into the QString, so they can be passed straight to its slicing methods.
 */
#include "platform/Graphemes.h"

#include <QTextBoundaryFinder>

namespace pendra {

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and reports only later boundaries, so "ab" gives 1, 2, then -1, and
    // counts 2.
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
        // Reaching 0 also ends the walk, as nothing precedes it. For "abc" and n = 2 the finder
        // goes 3, 2, 1.
        if (finder.toPreviousBoundary() <= 0)
            return 0;
    }
    return finder.position();
}

QString leftGraphemesInUtf8(const QString& text, qsizetype bytes)
{
    if (text.toUtf8().size() <= bytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype used = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        used += QStringView(text).mid(kept, position - kept).toUtf8().size();
        // A cluster that overflows is dropped whole: with a 4-byte limit, "abc" plus a two-byte
        // letter keeps 3.
        if (used > bytes)
            break;
        kept = position;
    }
    return text.left(kept);
}

} // namespace pendra
