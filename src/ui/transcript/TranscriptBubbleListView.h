#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace pendra {

class TranscriptBubbleDelegate;
class TranscriptBubbleModel;

// The column of bubbles, laid out at its full height (the note screen's content area scrolls it).
// It keeps each row's height and top; a change of rows re-measures only the rows that changed and
// moves the tops after them, and a paint draws only the rows inside the exposed area.
class TranscriptBubbleListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;

    TranscriptBubbleListView(
        TranscriptBubbleModel* model, TranscriptBubbleDelegate* delegate, QWidget* parent = nullptr);

    TranscriptBubbleModel* model() const;
    int rowCount() const { return int(m_heights.size()); }
    // Row geometry in this widget's coordinates.
    QRect rowRect(int row) const;
    // The first row whose rectangle reaches y (rowCount() when none does).
    int rowAt(int y) const;
    int contentHeight() const;
    // Rows measured and painted since the view was made.
    int measuredRows() const { return m_measured; }
    int paintedRows() const { return m_painted; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void remeasureFrom(int first, int last);
    void retop(int from);
    void contentChanged();
    int measure(int row, int width) const;

    QPointer<TranscriptBubbleModel> m_model;
    QPointer<TranscriptBubbleDelegate> m_delegate;
    std::vector<int> m_heights;
    std::vector<int> m_tops;
    int m_measuredWidth = -1;
    // Heights measured for a width the layout asked about, kept for the resize that follows.
    mutable std::vector<int> m_askedHeights;
    mutable int m_askedWidth = -1;
    mutable int m_askedTotal = 0;
    mutable int m_measured = 0;
    int m_painted = 0;
};

} // namespace pendra
