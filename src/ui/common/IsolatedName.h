#pragma once

#include <QChar>
#include <QString>

namespace pendra {

// A name from outside (a folder's, a note's title) set inside one of our left-to-right sentences.
// Right-to-left letters in it would be taken for the sentence's direction when the name comes first,
// turning the whole message around, and the name's own closing punctuation would be read as the
// sentence's. Such a name is isolated (U+2068 … U+2069), so it reads in its own direction, behind a
// left-to-right mark, since labels choose a paragraph's direction without looking past an isolate. A name
// without right-to-left letters or direction marks is left as it is.
inline QString isolatedName(const QString& name)
{
    for (const char32_t c : name.toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return QStringLiteral("\u200E\u2068") + name + QChar(0x2069);
        default:
            break;
        }
    }
    return name;
}

} // namespace pendra
