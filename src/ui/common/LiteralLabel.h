#pragma once

#include <QString>

namespace pendra {

// Outside text (a folder's, a tag's or a template's name) as the label of a button or a menu entry. A
// lone "&" there marks a mnemonic: Alt and the next letter would press the control from anywhere in its
// window, and a screen reader would speak the name without the "&". It is doubled, so the label stands
// for the text as typed.
inline QString literalLabel(const QString& text)
{
    QString label = text;
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// What a painted button draws of its label: a doubled "&" as the one it stands for.
inline QString shownLabel(const QString& label)
{
    QString shown;
    shown.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        shown.append(label.at(i));
        if (label.at(i) == QLatin1Char('&') && i + 1 < label.size() && label.at(i + 1) == QLatin1Char('&'))
            ++i;
    }
    return shown;
}

} // namespace pendra
