#pragma once

#include <functional>

class QAbstractButton;
class QMessageBox;

namespace pendra {

// Shows the notes list's alerts. A test sets the next answer: the box is then handed to it instead of
// being shown, and the button it returns counts as clicked (nullptr: closed without a choice).
namespace alerts {

    using Answer = std::function<QAbstractButton*(QMessageBox& box)>;
    void setNextAnswer(Answer answer);
    // Opens box window-modally (or answers it at once through the hook) and calls done with the button.
    void present(QMessageBox* box, std::function<void(QAbstractButton* clicked)> done);

} // namespace alerts
} // namespace pendra
