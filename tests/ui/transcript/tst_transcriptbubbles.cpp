/*
 * Checks the transcript column from plain functions up to the shown widget: how utterances or text
 * become labelled bubbles, how wide and high they are painted, and how live changes reach the
 * rows. Tests at the top of the stack feed a Content value to a TranscriptParagraphsView and look
 * at the result through its model and list view; lower ones drive the model, delegate and list
 * directly. Much of the checking rests on running counters (measured rows, painted rows,
 * incremental updates), which are read before and after a change so that the difference shows how
 * much work it caused. Incremental results are compared with the static bubblesFor, which builds
 * the bubbles from the content alone.
 */
#include "ui/transcript/AnimatedEllipsis.h"
#include "ui/transcript/TranscriptBubbleDelegate.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace pendra;

namespace {

// Builds one utterance with a fresh id, so two utterances with the same text and start still
// differ. Only a finite start gets an end, one second later; without a start, or with a NaN one,
// the end keeps its default.
TranscriptUtterance utterance(const QString& text, std::optional<double> start, bool interim = false)
{
    TranscriptUtterance u;
    u.id = QUuid::createUuid().toString();
    u.text = text;
    u.start = start;
    if (start && std::isfinite(*start))
        u.end = *start + 1;
    u.isInterim = interim;
    return u;
}

// Turns the optional labels into plain strings, with "-" for a bubble without one, so that a whole
// column can be compared with a single list and a mismatch shows its index.
QStringList labelsOf(const QList<TranscriptBubble>& bubbles)
{
    QStringList out;
    for (const TranscriptBubble& b : bubbles)
        out.append(b.timestampLabel.value_or(QStringLiteral("-")));
    return out;
}

// Gives n finals whose starts are 3 s apart. Each text is a complete sentence, and the tests count
// on one row for each: 300 utterances end with a start of 897 s and fill 300 rows.
QList<TranscriptUtterance> manyUtterances(int n)
{
    QList<TranscriptUtterance> list;
    for (int i = 0; i < n; ++i)
        list.append(utterance(QStringLiteral("Sentence number %1 says something about the plan.").arg(i), i * 3.0));
    return list;
}

} // namespace

// Each private slot is run by Qt Test as a test of its own; a slot ending in _data fills the table
// for the slot of the same name, which then runs once for each row.
class TestTranscriptBubbles : public QObject {
    Q_OBJECT

private slots:
    void labels_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("label"); // "-": none
        QTest::newRow("5 s") << 5.0 << "0:05";
        QTest::newRow("59.4 rounds down") << 59.4 << "0:59";
        // Rounding has to come before the split into minutes and seconds: 59.5 becomes 60 and then
        // 1:00, where splitting first would give 0:60.
        QTest::newRow("59.5 rounds up") << 59.5 << "1:00";
        QTest::newRow("negative") << -3.0 << "0:00";
        // 3725 s is 62 * 60 + 5, and the minutes run on past 59 instead of turning into hours.
        QTest::newRow("minutes not wrapped") << 3725.0 << "62:05";
        QTest::newRow("not a number") << std::nan("") << "-";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "-";
        // The value is finite but too large for a 64-bit integer, so it must be turned away before
        // any conversion. A small negative start is shown as 0:00, while one this far out on
        // either side gets no label.
        QTest::newRow("beyond 64 bits") << 1e300 << "-";
        QTest::newRow("far negative") << -1e300 << "-";
    }
    void labels()
    {
        QFETCH(double, start);
        QFETCH(QString, label);
        QCOMPARE(TranscriptParagraphsView::timestampLabel(start).value_or(QStringLiteral("-")), label);
    }

    void labelRules()
    {
        // Not live: every timed bubble is labelled; untimed ones are not.
        QList<TranscriptUtterance> list { utterance("a", 5), utterance("b", 59.4), utterance("c", 59.5),
            utterance("d", -3), utterance("e", std::nullopt), utterance("f", std::nan("")) };
        // The 10 s spacing has no effect when not live: 59.4 and 59.5 are a tenth of a second
        // apart and both keep their labels. NaN is handled like a missing start.
        QCOMPARE(labelsOf(TranscriptParagraphsView::labelledBubbles(list, false, 10, 1)),
            (QStringList { "0:05", "0:59", "1:00", "0:00", "-", "-" }));
        // Live: from 1 s on, at least 10 s after the last label.
        list = { utterance("a", 0.4), utterance("b", 2), utterance("c", 5), utterance("d", 12), utterance("e", 21.9),
            utterance("f", 22), utterance("g", 40) };
        // Traced: 0.4 is under 1 s; 2 is labelled; 5 is only 3 s later; 12 is exactly 10 s after 2
        // and counts; 21.9 is 9.9 s after 12 and does not; 22 does; 40 follows. The distance runs
        // from the last labelled bubble, not from the bubble before.
        QCOMPARE(labelsOf(TranscriptParagraphsView::labelledBubbles(list, true, 10, 1)),
            (QStringList { "-", "0:02", "-", "0:12", "-", "0:22", "0:40" }));
    }

    void whereBubblesComeFrom()
    {
        TranscriptParagraphsView::Content content;
        // A blank line separates paragraphs, and the Markdown marks stay in the bubble's text.
        // Text alone carries no times, so neither bubble has a label.
        content.transcript = QStringLiteral("First **point** here.\n\nSecond one.");
        QList<TranscriptBubble> bubbles = TranscriptParagraphsView::bubblesFor(content);
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(bubbles.at(0).text, QStringLiteral("First **point** here."));
        QVERIFY(!bubbles.at(0).timestampLabel && !bubbles.at(1).timestampLabel);
        // Utterances win over the text, whatever it holds.
        content.utterances = { utterance("Spoken words", 3) };
        bubbles = TranscriptParagraphsView::bubblesFor(content);
        QCOMPARE(bubbles.size(), 1);
        QCOMPARE(bubbles.at(0).text, QStringLiteral("Spoken words"));
        QCOMPARE(bubbles.at(0).timestampLabel, std::optional<QString>("0:03"));
        // Live, interim utterances do not survive the segmenting.
        content.isRecordingActive = true;
        // The interim flag alone keeps this utterance out of the result. Words still being spoken
        // reach the column by another way, the content's interimText, which the model shows as its
        // own last row.
        content.utterances.append(utterance("not yet final", 5, true));
        bubbles = TranscriptParagraphsView::bubblesFor(content);
        QCOMPARE(bubbles.size(), 1);
        QCOMPARE(bubbles.at(0).text, QStringLiteral("Spoken words"));
    }

    void shortBubblesHugTheEdge()
    {
        TranscriptBubbleModel model;
        // 80 and 81 characters sit on either side of the limit: up to 80 a bubble is only as wide
        // as it needs, from 81 on it takes the whole row.
        model.setBubbles({ { QString(80, u'a'), std::nullopt, false }, { QString(81, u'a'), std::nullopt, false },
                             { QStringLiteral("Hi"), QStringLiteral("0:05"), false } },
            QString());
        TranscriptBubbleDelegate delegate;
        // The row is wide enough for 80 letters to leave space over; in a narrow row the short
        // bubble could fill it as well and the comparison would say nothing.
        const QRect row(0, 0, 2000, 40);
        QVERIFY(delegate.bubbleRect(model.index(0), row).width() < row.width());
        QCOMPARE(delegate.bubbleRect(model.index(1), row).width(), row.width());
        // A short text is as wide as its label at least.
        QVERIFY(delegate.bubbleRect(model.index(2), row).width()
            >= QFontMetrics(delegate.labelFont()).horizontalAdvance(QStringLiteral("0:05")));
        // Combining marks count as one character each with their base.
        QString marked;
        for (int i = 0; i < 81; ++i)
            marked += QStringLiteral("e\u0301");
        // The 81 pairs are 162 UTF-16 units, and the first 160 units are 80 pairs. Counting units
        // instead of characters would give the full width to both.
        QVERIFY(TranscriptBubbleDelegate::takesFullWidth(marked));
        QVERIFY(!TranscriptBubbleDelegate::takesFullWidth(marked.left(160)));
    }

    // A bubble's text reads as written: right-to-left paragraphs run from the bubble's right edge, and the
    // line breaks of an edited or imported paragraph start new lines.
    void bubbleTextReadsAsWritten_data()
    {
        const QString arabic = QStringLiteral("قال المدير إن الخطة الجديدة ستبدأ في الأسبوع القادم بعد مراجعة "
                                              "الميزانية مع الفريق");
        const QString hebrew = QStringLiteral("המנהל אמר שהתוכנית החדשה תתחיל בשבוע הבא אחרי בדיקת התקציב "
                                              "עם כל הצוות של המחלקה");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<int>("lines");
        QTest::newRow("latin") << QStringLiteral("We agreed on the plan.") << false << 1;
        QTest::newRow("short arabic") << QStringLiteral("مرحبا بكم جميعا.") << true << 1;
        QTest::newRow("long arabic") << arabic << true << 1;
        QTest::newRow("arabic quoting latin") << QStringLiteral("قال John Smith ") + arabic << true << 1;
        // This text is mostly Arabic, yet it runs from the left: the direction follows how the
        // paragraph begins, not which script has more letters.
        QTest::newRow("latin quoting arabic") << QStringLiteral("The sign said ") + arabic << false << 1;
        QTest::newRow("hebrew") << hebrew << true << 1;
        QTest::newRow("line feed") << QStringLiteral("Agenda:\n- budget\n- hiring") << false << 3;
        // The pair is a single break. Taken as two, it would put an empty line in between and give
        // three lines.
        QTest::newRow("carriage return line feed") << QStringLiteral("First line\r\nSecond line") << false << 2;
        QTest::newRow("arabic lines") << QStringLiteral("السطر الأول\nالسطر الثاني") << true << 2;
    }
    void bubbleTextReadsAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        QFETCH(int, lines);
        TranscriptBubbleModel model;
        model.setBubbles({ { text, std::nullopt, false } }, QString());
        TranscriptBubbleDelegate delegate;
        const int rowWidth = 2000; // every case fits one line but for its breaks
        // Passing false for the label leaves only the text and the padding above and below it in
        // the height, which the line count further down relies on.
        const int height = delegate.heightFor(text, false, rowWidth);
        const int lineHeight = QFontMetrics(delegate.textFont()).height();
        // Takes off both paddings and divides by the font's line height; rounding absorbs small
        // differences between the laid-out lines and the font's nominal height.
        QCOMPARE(qRound(double(height - 2 * TranscriptBubbleDelegate::kVerticalPadding) / lineHeight), lines);

        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, rowWidth, height);
        const QRect bubble = delegate.bubbleRect(model.index(0), option.rect);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so without the fill the search for ink could find
        // leftovers of memory.
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            delegate.paint(&painter, option, model.index(0));
        }
        // The bubble's fill is sampled close to its top left corner, before the text begins. Ink
        // is then whatever differs from it by more than 80 grey levels; the white page around the
        // bubble has to stay within that range, or it would count as ink too.
        const int tint = qGray(image.pixel(bubble.left() + 4, bubble.top() + 4));
        // The bounds start crossed over, so the first ink pixel found sets both of them.
        int inkLeft = rowWidth;
        int inkRight = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (std::abs(qGray(image.pixel(x, y)) - tint) > 80) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
            }
        }
        // Has to come first: with no ink at all the bounds are still 2000 and -1, and the next
        // check would pass on them.
        QVERIFY(inkRight >= 0);
        QVERIFY2(inkLeft >= bubble.left() && inkRight <= bubble.right(),
            qPrintable(QStringLiteral("ink %1..%2 outside the bubble %3..%4")
                           .arg(inkLeft)
                           .arg(inkRight)
                           .arg(bubble.left())
                           .arg(bubble.right())));
        // The text starts at its own edge, inside the padding.
        const int margin = rightToLeft ? bubble.right() - inkRight : inkLeft - bubble.left();
        // The 4 px on top of the padding leave room for the blank space that a glyph has beside
        // its ink.
        QVERIFY2(margin <= TranscriptBubbleDelegate::kHorizontalPadding + 4,
            qPrintable(QStringLiteral("text starts %1 px from its edge").arg(margin)));
    }

    // Live updates touch only what changed: interim words one row, a new final utterance the rows at the end.
    void updatesTouchOnlyWhatChanged()
    {
        TranscriptParagraphsView view;
        view.resize(600, 400);
        view.show();
        TranscriptParagraphsView::Content content;
        content.utterances = manyUtterances(300);
        // Even a single space makes an interim row; only an empty string means that there is none.
        content.interimText = QStringLiteral(" ");
        view.setContent(content);
        TranscriptBubbleModel* model = view.model();
        QCOMPARE(model->rowCount(), 301);
        QVERIFY(model->bubble(300).isInterim);
        QCOMPARE(model->bubble(300).text, QStringLiteral(" "));

        // The spies are attached after the first setContent, so they see only the updates that
        // follow and not the filling of the model.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        const int measuredBefore = view.listView()->measuredRows();
        view.setInterimText(QStringLiteral("and then we"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 300);
        // The counter is a running total. The interim row is measured once, and the 300 finals
        // above it keep their heights.
        QCOMPARE(view.listView()->measuredRows() - measuredBefore, 1);

        // The start follows the last one, 897 s, so this is a plain append. The new final takes
        // row 300 as the interim row leaves it, which is why the row count stays at 301.
        content.utterances.append(utterance(QStringLiteral("A brand new final sentence."), 900.0));
        content.interimText.clear();
        changed.clear();
        view.setContent(content);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model->rowCount(), 301);
        QCOMPARE(model->bubble(300).text, QStringLiteral("A brand new final sentence."));
        QVERIFY(!model->bubble(300).isInterim);
        // Row 299, the last final before the append, may be worked out again along with the new
        // row; nothing above it may change.
        for (const auto& args : changed)
            QVERIFY(args.at(0).toModelIndex().row() >= 299);
        // The count still runs from before the interim step, which used one measurement, so the
        // append itself may measure three rows at most.
        QVERIFY(view.listView()->measuredRows() - measuredBefore <= 4);
        Q_UNUSED(inserted);
        Q_UNUSED(removed);
    }

    // The column's height at any width the layouts ask for stays right through every kind of change,
    // and a change measures again only its own rows there (not the whole transcript); resizing to a
    // width asked before takes its heights, resizing to a new width measures every row.
    void heightsAtEveryWidthFollowChanges()
    {
        TranscriptBubbleModel model;
        TranscriptBubbleDelegate delegate;
        QWidget host;
        host.resize(800, 100);
        // The host owns the list. It is declared after the model and the delegate, so it is
        // destroyed before them and the list goes while both still exist.
        auto& list = *new TranscriptBubbleListView(&model, &delegate, &host);
        QList<TranscriptBubble> finals;
        for (int i = 0; i < 40; ++i)
            finals.append({ QStringLiteral("Item %1 is short.").arg(i),
                i % 4 ? std::nullopt : std::optional<QString>(QStringLiteral("0:%1").arg(i + 10)), false });
        model.setBubbles(finals, QString());
        list.resize(600, 50);
        host.show();
        // The column itself is 600 wide. These two widths are only asked for through
        // heightForWidth, as a layout would do, and the list has to keep their heights up to date
        // from then on.
        const QList<int> otherWidths { 250, 120 };
        for (const int width : otherWidths)
            list.heightForWidth(width);

        // What a fresh measuring at width gives.
        const auto rowHeight = [&](int row, int width) {
            const TranscriptBubble bubble = model.bubble(row);
            return delegate.heightFor(bubble.text, bubble.timestampLabel.has_value(), width);
        };
        // Spacing lies between rows only, so the first row adds none and an empty column would be
        // 0 high.
        const auto expectedHeight = [&](int width) {
            int total = 0;
            for (int row = 0; row < model.rowCount(); ++row)
                total += rowHeight(row, width) + (row > 0 ? TranscriptBubbleListView::kSpacing : 0);
            return total;
        };
        // Rows must follow one another from 0 with exactly one spacing between them, so a single
        // wrong height also shows in the position of each row below it.
        const auto checkRows = [&](int width) {
            int top = 0;
            for (int row = 0; row < model.rowCount(); ++row) {
                if (list.rowRect(row) != QRect(0, top, width, rowHeight(row, width)))
                    return false;
                top += rowHeight(row, width) + TranscriptBubbleListView::kSpacing;
            }
            return list.rowCount() == model.rowCount();
        };

        const QString wraps = QStringLiteral("A much longer sentence that wraps onto several lines in a narrow "
                                             "column and onto a few more when the column is narrower still.");
        struct Step {
            const char* name;
            std::function<void()> edit;
        };
        // The steps share finals and build on one another, so their order matters: 40 finals, 41
        // after the append, 39 after the move and 30 at the end. Each edit must leave finals equal
        // to the model's, or the following step would change more rows than its name says.
        const QList<Step> steps {
            { "a row in the middle grows",
                [&] {
                    finals[5].text = wraps;
                    model.setBubbles(finals, QString());
                } },
            { "a row gains a label",
                [&] {
                    finals[6].timestampLabel = QStringLiteral("0:20");
                    model.setBubbles(finals, QString());
                } },
            { "a final is appended",
                [&] {
                    finals.append({ wraps, std::nullopt, false });
                    model.setBubbles(finals, QString());
                } },
            { "interim words come", [&] { model.setInterimText(QStringLiteral("and so")); } },
            { "interim words grow", [&] { model.setInterimText(wraps); } },
            { "rows move up",
                [&] {
                    // The finals from 12 on take the place of the rows from 10 on, so two rows
                    // drop out and the rest move up; the last argument keeps the interim words.
                    // The local list loses the same two entries afterwards, because mid(12) has to
                    // read it unshortened.
                    model.replaceFrom(10, finals.mid(12), wraps);
                    finals.remove(10, 2);
                } },
            { "the interim row goes", [&] { model.setInterimText(QString()); } },
            { "rows at the end go",
                [&] {
                    finals.resize(30);
                    model.setBubbles(finals, QString());
                } },
        };
        for (const Step& step : steps) {
            // Counts the rows that the model reports as changed or inserted. Removed rows are left
            // out, since a row that is gone needs no measuring.
            qsizetype touched = 0;
            const auto count = [&touched](int first, int last) { touched += last - first + 1; };
            const QMetaObject::Connection changed = connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& a, const QModelIndex& b) { count(a.row(), b.row()); });
            const QMetaObject::Connection inserted = connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) { count(first, last); });
            // For a single changed row the total has to rise by 3: once for 600, once for 250 and
            // once for 120. The expected heights come straight from the delegate and do not go
            // through the list's counter.
            const int before = list.measuredRows();
            step.edit();
            // The slots refer to locals of this round of the loop, so a connection left in place
            // would write to a dead variable in the next step.
            disconnect(changed);
            disconnect(inserted);
            QVERIFY2(checkRows(600), step.name);
            QCOMPARE(list.heightForWidth(600), expectedHeight(600));
            for (const int width : otherWidths)
                QVERIFY2(list.heightForWidth(width) == expectedHeight(width), step.name);
            // Once at the column's width, once at each other width, for each row that changed or came.
            QVERIFY2(list.measuredRows() - before == (1 + otherWidths.size()) * touched, step.name);
        }

        // To a width asked before: its heights are taken as they are.
        int before = list.measuredRows();
        list.resize(250, 50);
        // The steps kept the heights for 250 current, so the resize finds them ready and measures
        // nothing.
        QCOMPARE(list.measuredRows(), before);
        QVERIFY(checkRows(250));
        // A row changed since a width was asked is measured when that width comes back.
        finals[2].text = wraps;
        model.setBubbles(finals, QString());
        // Read after setBubbles, so measuring the changed row at the current width of 250 is not
        // counted; what remains is that same row at 120.
        before = list.measuredRows();
        list.resize(120, 50);
        QCOMPARE(list.measuredRows() - before, 1);
        QVERIFY(checkRows(120));
        // A new width: every row wraps anew.
        before = list.measuredRows();
        list.resize(410, 50);
        QCOMPARE(list.measuredRows() - before, model.rowCount());
        QVERIFY(checkRows(410));
        // Down to one row, changed.
        model.setBubbles({ { wraps + wraps, std::nullopt, false } }, QString());
        QVERIFY(checkRows(410));
        // After the resizes 600 is no longer the column's own width, so heights left over from the
        // 30 earlier rows would show at any of these three.
        for (const int width : { 600, 250, 120 })
            QCOMPARE(list.heightForWidth(width), expectedHeight(width));
    }

    // Rows come from the utterances when there are any: live, the text grows between the recorder's
    // updates without new utterances, and that touches no row. Without utterances the text is the rows.
    void theTextMakesRowsOnlyWithoutUtterances()
    {
        TranscriptParagraphsView view;
        TranscriptParagraphsView::Content content;
        content.isRecordingActive = true;
        content.utterances = manyUtterances(3);
        content.transcript = QStringLiteral("Sentence number 0 says");
        view.setContent(content);
        // Keeps the finals as they were, to compare both their content and, through the spies,
        // whether the model reported any change.
        const QList<TranscriptBubble> rows = view.model()->finals();
        QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view.model(), &QAbstractItemModel::rowsRemoved);
        // The added text contains a paragraph break, so it would bring a new row if the text were
        // used while there are utterances.
        content.transcript += QStringLiteral(" something about the plan.\n\nMore words.");
        view.setContent(content);
        QVERIFY(view.model()->finals() == rows);
        QCOMPARE(changed.size() + inserted.size() + removed.size(), 0);

        content.isRecordingActive = false;
        content.utterances.clear();
        content.transcript = QStringLiteral("One.\n\nTwo.");
        view.setContent(content);
        QCOMPARE(view.model()->rowCount(), 2);
        content.transcript += QStringLiteral("\n\nThree.");
        view.setContent(content);
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.model()->bubble(2).text, QStringLiteral("Three."));
    }

    // Live appends extend the rows at their end; the result is the same as regrouping everything.
    void liveAppendsMatchAFullRegrouping()
    {
        TranscriptParagraphsView view;
        view.resize(600, 400);
        view.show();
        QList<TranscriptUtterance> all;
        const QStringList words { QStringLiteral("we"), QStringLiteral("agreed"), QStringLiteral("to"),
            QStringLiteral("ship."), QStringLiteral("Next"), QStringLiteral("week"), QStringLiteral("maybe?") };
        double t = 0.5;
        for (int i = 0; i < 700; ++i) {
            QStringList text;
            // Gives 2 to 10 words, starting at a different place in the list each time, so
            // sentence ends fall at varying positions inside and between utterances.
            for (int w = 0; w < 2 + (i * 7) % 9; ++w)
                text.append(words.at((i + w) % words.size()));
            TranscriptUtterance u = utterance(text.join(u' '), t);
            // The speaker changes after every 13 utterances, so the comparison also covers turns
            // between speakers.
            u.speaker = (i / 13) % 2;
            all.append(u);
            // Starts move on by 0.7 to 4.3 s while an utterance lasts 1 s, so some overlap
            // slightly and others have a pause of up to 3.3 s between them.
            t += 0.7 + (i % 5) * 0.9;
        }
        TranscriptParagraphsView::Content content;
        content.isRecordingActive = true;
        content.showEllipsis = true;
        content.utterances = all.mid(0, 450);
        view.setContent(content);
        for (int n = 451; n <= all.size(); ++n) {
            content.utterances = all.mid(0, n);
            // The interim words vanish whenever n is a multiple of 3, so finals are appended both
            // with and without an interim row beneath them.
            content.interimText = n % 3 ? QStringLiteral("still speaking") : QString();
            view.setContent(content);
            // The full regrouping is compared only at every 25th length and at the end; an error
            // made in between would still show there if it stays in the rows.
            if (n % 25 == 0 || n == all.size()) {
                const QList<TranscriptBubble> expected = TranscriptParagraphsView::bubblesFor(content);
                QCOMPARE(view.model()->finals().size(), expected.size());
                QVERIFY(view.model()->finals() == expected);
            }
        }
        // 250 utterances are appended one by one, and more than 200 of them must take the short
        // way. Without this check the test would also pass if the view regrouped everything each
        // time.
        QVERIFY(view.incrementalUpdates() > 200);
        // An utterance that goes back in time makes the view regroup everything.
        const int before = view.incrementalUpdates();
        content.utterances.append(utterance(QStringLiteral("late words from before"), 10.0));
        view.setContent(content);
        // An unchanged counter means that the short way was not taken, and the next check shows
        // that the result is right all the same.
        QCOMPARE(view.incrementalUpdates(), before);
        QVERIFY(view.model()->finals() == TranscriptParagraphsView::bubblesFor(content));
    }

    // A long note whose edited transcript has paragraphs without times, some of which read alike, is resumed:
    // each live result still shows every paragraph once.
    void liveAppendsAfterUntimedParagraphsShowEachOnce()
    {
        TranscriptParagraphsView view;
        const QStringList said { QStringLiteral("Can everyone hear me?"), QStringLiteral("Yes."),
            QStringLiteral("Let us go through the numbers for this week once more."), QStringLiteral("Okay.") };
        // The 450 paragraphs repeat four texts and have no start, so neither text nor time can
        // tell where the new part begins; matching rows by these would repeat or drop some.
        QList<TranscriptUtterance> all;
        for (int i = 0; i < 450; ++i)
            all.append(utterance(said.at(i % said.size()), std::nullopt));
        for (int i = 0; i < 40; ++i)
            all.append(utterance(QStringLiteral("New words, part %1.").arg(i), 10.0 + i * 3));
        TranscriptParagraphsView::Content content;
        content.isRecordingActive = true;
        content.utterances = all.mid(0, 450);
        view.setContent(content);
        for (int n = 451; n <= all.size(); ++n) {
            content.utterances = all.mid(0, n);
            view.setContent(content);
            const QList<TranscriptBubble> expected = TranscriptParagraphsView::bubblesFor(content);
            QCOMPARE(view.model()->finals().size(), expected.size());
            QVERIFY(view.model()->finals() == expected);
        }
    }

    // A three-hour transcript inside a scroll area paints only the bubbles in view.
    void paintsOnlyVisibleBubbles()
    {
        QScrollArea area;
        // Lets the scroll area give the view its viewport's width and the full height it needs
        // there, which may be far more than the window shows.
        area.setWidgetResizable(true);
        auto* view = new TranscriptParagraphsView;
        TranscriptParagraphsView::Content content;
        content.utterances = manyUtterances(3000);
        view->setContent(content);
        area.setWidget(view);
        area.resize(600, 500);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        TranscriptBubbleListView* list = view->listView();
        QTRY_VERIFY(list->paintedRows() > 0);
        // The list really has its full height, more than 30 px a row on average, so the low paint
        // count is not due to a short widget.
        QVERIFY(list->height() > 3000 * 30);
        // At over 30 px a row, 500 px hold about 16 bubbles, so the limit leaves room for a second
        // paint but not for the whole transcript.
        QVERIFY(list->paintedRows() < 40);
        const int before = list->paintedRows();
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY(list->paintedRows() > before);
        QVERIFY(list->paintedRows() - before < 40);
        // The row at the top of the view is the one the scrolled distance leads to.
        const int value = area.verticalScrollBar()->value();
        const int top = list->rowAt(value);
        QVERIFY(top > 100 && top < 2990);
        // The scroll value is measured from the top of the view and rowAt from the top of the
        // list; the slack of 4 and 60 px covers that offset and the spacing between rows.
        QVERIFY(list->rowRect(top).bottom() >= value - 4);
        QVERIFY(list->rowRect(top).top() <= value + 60);
    }

    // Screen readers see the painted column as a list of its bubbles: text, label, place on screen,
    // following live changes (new words, a shorter transcript).
    void bubblesAreAListForAssistiveTechnology()
    {
        TranscriptParagraphsView view;
        TranscriptParagraphsView::Content content;
        content.utterances = { utterance("We ship on Friday.", 2), utterance("Ada writes the notes.", 14) };
        content.interimText = QStringLiteral("and then");
        view.setContent(content);
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TranscriptBubbleListView* list = view.listView();
        QAccessibleInterface* column = QAccessible::queryAccessibleInterface(list);
        QVERIFY(column);
        QCOMPARE(column->role(), QAccessible::List);
        // Asks the interface anew on each call and joins name and label as "name|label", so the
        // same helper shows the column before and after a change. The interim row has no label and
        // ends in a bare bar.
        const auto names = [column] {
            QStringList out;
            for (int i = 0; i < column->childCount(); ++i)
                out << column->child(i)->text(QAccessible::Name) + "|"
                        + column->child(i)->text(QAccessible::Description);
            return out;
        };
        QCOMPARE(names(), QStringList({ "We ship on Friday.|0:02", "Ada writes the notes.|0:14", "and then|" }));
        QAccessibleInterface* second = column->child(1);
        QCOMPARE(second->role(), QAccessible::ListItem);
        QCOMPARE(column->child(1), second); // one object per row, as long as the row lives
        QCOMPARE(column->indexOfChild(second), 1);
        QCOMPARE(second->parent(), column);
        const QRect onScreen = second->rect();
        // Accessible rectangles are in screen coordinates, so the row's place in the list is
        // mapped first; childAt below expects screen coordinates as well.
        QCOMPARE(onScreen, QRect(list->mapToGlobal(list->rowRect(1).topLeft()), list->rowRect(1).size()));
        QCOMPARE(column->childAt(onScreen.center().x(), onScreen.center().y()), second);

        // New interim words are read from the row as it is now.
        view.setInterimText(QStringLiteral("and then we rest"));
        QCOMPARE(column->child(2)->text(QAccessible::Name), QStringLiteral("and then we rest"));
        // A shorter transcript: the rows that went are no longer offered.
        content.utterances.removeLast();
        content.interimText.clear();
        // Two rows go at once, the last final and the interim words. The interface held in second
        // belonged to one of them, so it must not be used from here on.
        view.setContent(content);
        QCOMPARE(names(), QStringList({ "We ship on Friday.|0:02" }));
        QVERIFY(!column->child(1));
    }

    void ellipsisPulsesAndItsStartsDieWithIt()
    {
        auto* gone = new AnimatedEllipsis;
        gone->show();
        AnimatedEllipsis kept;
        kept.show();
        QVERIFY(kept.isPulsing());
        // 0.3 is the resting opacity. The third dot is still there right after showing, as its
        // pulse starts later than the others.
        QCOMPARE(kept.opacity(2), 0.3);
        // Deleted while its later starts are still pending; the wait that follows runs the event
        // loop past the moment when they would be due.
        delete gone;
        // The third dot starts 0.4 s in; by then the deleted one's starts must not run.
        QTRY_VERIFY(kept.opacity(2) > 0.3);
        // Hiding stops the pulse and puts a dot back to the resting opacity at once, wherever it
        // was in its cycle.
        kept.hide();
        QVERIFY(!kept.isPulsing());
        QCOMPARE(kept.opacity(0), 0.3);
    }

    // Resting dots stay in sight on the dark page as on the light one; a pulse still ends at the accent.
    void ellipsisShowsAtRestOnEitherPage_data()
    {
        QTest::addColumn<ThemeManager::AppearanceMode>("mode");
        QTest::newRow("light") << ThemeManager::AppearanceMode::light;
        QTest::newRow("dark") << ThemeManager::AppearanceMode::dark;
    }
    void ellipsisShowsAtRestOnEitherPage()
    {
        QFETCH(ThemeManager::AppearanceMode, mode);
        ThemeManager::shared().setCurrentAppearanceMode(mode);
        // The theme manager is shared by the whole process, and a failed check returns from the
        // test early; the guard sets the light mode again in either case, so later tests do not
        // inherit the dark one.
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        const QColor page = palette::secondaryBackground();
        // A resting dot is translucent, so it is blended over the page first; the contrast has to
        // be taken from the colour that is really seen.
        const QColor resting = palette::over(AnimatedEllipsis::dotColour(0.3), page);
        QVERIFY2(palette::contrast(resting, page) >= 1.5, qPrintable(resting.name()));
        QCOMPARE(AnimatedEllipsis::dotColour(1.0), ThemeManager::themeAccent());
    }

    void ellipsisFollowsTheContent()
    {
        TranscriptParagraphsView view;
        // A child widget counts as visible only while its parent is shown, so without this the
        // ellipsis check below would fail whatever the content says.
        view.show();
        TranscriptParagraphsView::Content content;
        content.interimText = QStringLiteral("only interim");
        content.showEllipsis = true;
        view.setContent(content);
        // Without any finals the interim row is the first and only one, at index 0.
        QCOMPARE(view.model()->rowCount(), 1);
        QVERIFY(view.model()->bubble(0).isInterim);
        QVERIFY(view.ellipsis()->isVisible());
        content.showEllipsis = false;
        view.setContent(content);
        QVERIFY(!view.ellipsis()->isVisible());
        content.interimText.clear();
        view.setContent(content);
        QCOMPARE(view.model()->rowCount(), 0);
    }
};

// Provides main() with the application object that the widgets need and runs the slots. The class
// is declared in a source file, so its generated moc code has to be included below for Q_OBJECT to
// link.
QTEST_MAIN(TestTranscriptBubbles)
#include "tst_transcriptbubbles.moc"
