#pragma once

#include <QValidator>

namespace pendra {

// A line holds no line breaks: pasted or dropped ones become spaces (one for a CR LF pair), where a line
// edit would keep them unseen in its text.
class OneLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;

    // Line feeds and carriage returns, and the paragraph and line separators some programs copy in their
    // place.
    static bool isLineBreak(QChar c);
};

} // namespace pendra
