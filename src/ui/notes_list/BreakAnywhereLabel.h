#pragma once

#include <QLabel>

class QTextLayout;

namespace pendra {

// A plain-text label, centred unless given another alignment, whose lines break between words and, where one
// word is wider than a line, inside it: a long search text the user typed shows whole instead of running past
// both edges.
class BreakAnywhereLabel : public QLabel {
    Q_OBJECT
public:
    explicit BreakAnywhereLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the text out in lines of width; returns the height they take.
    qreal layOut(QTextLayout& layout, int width) const;
};

} // namespace pendra
