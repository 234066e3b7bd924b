#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace pendra {

class TranscriptBubbleDelegate;
class TranscriptBubbleModel;

// The column of bubbles, laid out at its full height (the note screen's content area scrolls it).
// It keeps each row's height and top at its own width; a change of rows re-measures only the rows that
// changed and moves the tops after them, and a paint draws only the rows inside the exposed area.
// Layouts also ask for the height at other widths (with and without a scroll bar, at a minimum width):
// the heights at the few widths asked most recently are kept with their total, and a change of rows
// marks only the changed rows there, measured again the next time that width is asked for. So a new
// live result costs the same whatever the length of the transcript.
class TranscriptBubbleListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;
    // Widths other than the column's own whose heights are kept.
    static constexpr int kKeptWidths = 3;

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
    // The heights of every row at one width other than the column's own. A row that changed since it
    // was measured holds kStale and is listed in `stale`; `total` sums the measured rows only.
    struct KeptWidth {
        int width = -1;
        std::vector<int> heights;
        std::vector<int> stale;
        qint64 total = 0;
        quint64 lastAsked = 0;
    };
    static constexpr int kStale = -1;

    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void reset();
    void remeasureFrom(int first, int last, int oldHeight);
    void retop(int from);
    void contentChanged(int fromRow, int oldHeight);
    int measure(int row, int width) const;
    // Measures the stale rows of a kept width.
    void settle(KeptWidth& kept) const;
    KeptWidth* keptFor(int width) const;
    // Keeps heights at width (dropping the width asked longest ago when full).
    KeptWidth& keep(KeptWidth kept) const;

    QPointer<TranscriptBubbleModel> m_model;
    QPointer<TranscriptBubbleDelegate> m_delegate;
    std::vector<int> m_heights;
    std::vector<int> m_tops;
    int m_measuredWidth = -1;
    mutable std::vector<KeptWidth> m_kept;
    mutable quint64 m_askCount = 0;
    mutable int m_measured = 0;
    int m_painted = 0;
};

} // namespace pendra
