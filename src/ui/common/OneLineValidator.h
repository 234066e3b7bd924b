#pragma once

#include <QString>
#include <QValidator>

namespace pendra {

// A line holds no line breaks: pasted or dropped ones become spaces (one for a CR LF pair), where a line
// edit would keep them unseen in its text. Given a line edit as its parent, it also joins the lines of text
// pasted or dropped there before they go in, as a line edit whose validator rewrites its text forgets its
// undo history: the paste could not be undone.
class OneLineValidator : public QValidator {
public:
    explicit OneLineValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;

    // Line feeds and carriage returns, and the paragraph and line separators some programs copy in their
    // place.
    static bool isLineBreak(QChar c);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Outside text drawn as one line (a template's name or description from the backend): a line break inside it
// would cut the text short or run two words together. Each break reads as a space, as in a one-line field.
QString onOneLine(QString text);

} // namespace pendra
