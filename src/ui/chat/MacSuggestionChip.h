#pragma once

#include <QAbstractButton>

namespace pendra {

// A ready-made question: its text in the accent colour inside an accent outline with round ends, no fill.
class MacSuggestionChip : public QAbstractButton {
    Q_OBJECT
public:
    MacSuggestionChip(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pendra
