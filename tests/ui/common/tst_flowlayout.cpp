/*
 * Checks a layout that fills rows from left to right and starts a new one when the next item would
 * pass the available width. The first test runs arrangeRows on a table of sizes, and rowsOf turns
 * the result into index lists that can be compared. The second puts widgets into a host and checks
 * the geometry they end up with. Both use a spacing of 6, within a row and between rows.
 */
#include "ui/common/FlowLayout.h"

#include <QTest>

using namespace pendra;

namespace {

using Rows = QList<QList<int>>; // the item indices of each row

// A row is a half-open range, so first 0 and end 2 give { 0, 1 }.
Rows rowsOf(const FlowLayout::Arrangement& arrangement)
{
    Rows rows;
    for (const auto& row : arrangement.rows) {
        QList<int> indices;
        for (qsizetype i = row.first; i < row.end; ++i)
            indices.append(int(i));
        rows.append(indices);
    }
    return rows;
}

class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent)
        : QWidget(parent)
        , m_size(size)
    {
    }
    QSize sizeHint() const override { return m_size; }
    QSize m_size;
};

} // namespace

Q_DECLARE_METATYPE(Rows)

class TestFlowLayout : public QObject {
    Q_OBJECT

private slots:
    void arrangesRowsLikeWordsOnALine_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("width");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<int>("height");
        QTest::newRow("nothing") << QList<QSize>() << 100 << Rows() << 0;
        // 40 + 6 + 40 is 86; a further 6 + 10 would make 102, over the width of 100.
        QTest::newRow("third moves on") << QList<QSize> { { 40, 20 }, { 40, 20 }, { 10, 20 } } << 100
                                        << Rows { { 0, 1 }, { 2 } } << 20 + 6 + 20;
        // 40 + 6 + 54 is exactly 100, so the limit itself still fits.
        QTest::newRow("exact fit stays") << QList<QSize> { { 40, 20 }, { 54, 20 } } << 100 << Rows { { 0, 1 } } << 20;
        QTest::newRow("too wide stands alone")
            << QList<QSize> { { 30, 10 }, { 150, 10 }, { 30, 10 } } << 100 << Rows { { 0 }, { 1 }, { 2 } } << 42;
        QTest::newRow("tallest sets the row")
            << QList<QSize> { { 20, 10 }, { 20, 30 }, { 90, 8 } } << 100 << Rows { { 0, 1 }, { 2 } } << 30 + 6 + 8;
        QTest::newRow("no width proposed is 10")
            << QList<QSize> { { 20, 10 }, { 20, 12 } } << 10 << Rows { { 0 }, { 1 } } << 10 + 6 + 12;
    }
    void arrangesRowsLikeWordsOnALine()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, width);
        QFETCH(Rows, rows);
        QFETCH(int, height);
        const auto arrangement = FlowLayout::arrangeRows(sizes, width, 6);
        QCOMPARE(rowsOf(arrangement), rows);
        QCOMPARE(arrangement.size, QSize(width, height)); // always the full width, never the widest row
    }

    void placesWidgetsCentredInTheirRowAndSkipsHiddenOnes()
    {
        QWidget host;
        auto* layout = new FlowLayout(&host, 6);
        auto* a = new Box({ 40, 10 }, &host);
        auto* b = new Box({ 40, 30 }, &host);
        auto* hidden = new Box({ 500, 500 }, &host);
        auto* c = new Box({ 30, 20 }, &host);
        for (QWidget* w : QList<QWidget*> { a, b, hidden, c })
            layout->addWidget(w);
        hidden->hide();
        QCOMPARE(layout->sizeThatFits(std::nullopt).width(), 10);
        // a and b share a row 30 high, c needs 86 + 6 + 30 = 122 and moves on, and the hidden box
        // adds neither height nor a gap.
        QCOMPARE(layout->heightForWidth(100), 30 + 6 + 20);
        layout->setGeometry(QRect(5, 7, 100, 56));
        // b makes the row 30 high, so a is lowered by (30 - 10) / 2 = 10.
        QCOMPARE(a->geometry(), QRect(5, 7 + 10, 40, 10));
        QCOMPARE(b->geometry(), QRect(5 + 46, 7, 40, 30));
        QCOMPARE(c->geometry(), QRect(5, 7 + 36, 30, 20));
    }
};

QTEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
