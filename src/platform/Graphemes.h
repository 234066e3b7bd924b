#pragma once

#include <QString>

namespace pendra {

// Counting and cutting text by user-perceived characters (grapheme clusters), so a limit never splits
// an accent from its letter, an emoji sequence or a CR LF pair.

qsizetype graphemeCount(const QString& text);
// The position after the first n characters (the end when there are fewer).
qsizetype graphemePrefixEnd(const QString& text, qsizetype n);
// The first n characters (all of text when it has fewer).
QString leftGraphemes(const QString& text, qsizetype n);
// The position where the last n characters begin (0 when there are fewer).
qsizetype graphemeSuffixStart(const QString& text, qsizetype n);
// The longest run of whole characters from the start whose UTF-8 form fits in bytes (file names).
QString leftGraphemesInUtf8(const QString& text, qsizetype bytes);

} // namespace pendra
