#pragma once

#include <QPushButton>

namespace pendra {

// The "Done" capsule on the accent with a checkmark that ends editing a summary in place
// (objectName "noteDetailSummaryDoneButton"). It takes no focus, so a click leaves the editor's focus
// for its owner to end.
class SummaryDoneButton : public QPushButton {
    Q_OBJECT
public:
    explicit SummaryDoneButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pendra
