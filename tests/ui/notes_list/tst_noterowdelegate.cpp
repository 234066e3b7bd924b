/*
 * Checks how a note row lays out its text and marks, through the delegate's static helpers, by
 * reading pixels off a row painted into an image, and by hovering in a live list. QtTest runs each
 * test once per row of the table its _data function fills. The painting tests set roles on a
 * one-item model, hand its index to paintedRow and measure bands placed by the delegate's own
 * fonts. The fixed offsets are written out here, so a change of layout must be followed in them.
 * Tests that switch the shared theme restore it.
 */
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/NoteRowDelegate.h"
#include "ui/notes_list/NotesListModel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include <algorithm>

using namespace pendra;

// QtTest runs the private slots as tests, so the helpers sit in the plain private section, where
// they are not taken for tests.
class NoteRowDelegateTest : public QObject {
    Q_OBJECT

private:
    // At this width the short titles and previews must fit in half the text column, since the side
    // test expects the other half to be empty.
    static constexpr int kRowWidth = 400;

    // The row of index as the delegate paints it, kRowWidth wide and as tall as it asks.
    static QImage paintedRow(const QModelIndex& index)
    {
        NoteRowDelegate delegate;
        // The option has no widget and no state flags, so a selected row is asked for through the
        // model's role, not through the option.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, kRowWidth, 1);
        // The height is asked for once the width is set, so a height that depends on the width is
        // worked out for this one; the 1 above only fills the rectangle until then.
        option.rect.setHeight(delegate.sizeHint(option, index).height());
        QImage row(option.rect.size(), QImage::Format_ARGB32);
        QPainter painter(&row);
        delegate.paint(&painter, option, index);
        // Locals are destroyed after the return value is made, so painting is ended by hand before
        // the image is handed back.
        painter.end();
        return row;
    }

    struct Ink {
        int left = 0;
        int right = 0;
    };

    // Pixels other than the card's fill in the left and right halves of the text column, across the band
    // [top, top + height) of a painted row.
    static Ink inkIn(const QImage& row, int top, int height)
    {
        const int x = 18; // the card's inset and padding
        const int width = NoteRowDelegate::textWidth(kRowWidth);
        const QRgb background = palette::secondaryBackground().rgb();
        Ink ink;
        // An odd width gives its middle column to the right half: of 301 columns, 0 to 149 count
        // as left and 150 to 300 as right.
        for (int y = top; y < top + height; ++y) {
            for (int dx = 0; dx < width; ++dx) {
                // The comparison is exact, so the blended pixels at a letter's edge count as ink
                // too. The fill is read from the current theme, which must still be the one the
                // row was painted in.
                if (row.pixel(x + dx, y) != background)
                    ++(dx < width / 2 ? ink.left : ink.right);
            }
        }
        return ink;
    }

private slots:
    void lineOptionFollowsTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("Latin") << QStringLiteral("Weekly sync?") << false;
        QTest::newRow("Arabic") << QStringLiteral("اجتماع الفريق.") << true;
        QTest::newRow("Hebrew") << QStringLiteral("פגישת צוות?") << true;
        QTest::newRow("mixed, Latin first") << QStringLiteral("Notes: اجتماع الفريق") << false;
        QTest::newRow("mixed, Arabic first") << QStringLiteral("اجتماع Q3 review.") << true;
        // Digits have no strong direction, so the Hebrew letters after the year decide.
        QTest::newRow("digits, then Hebrew") << QStringLiteral("2026 פגישה") << true;
        // With no strong letter at all the line falls back to left to right.
        QTest::newRow("empty") << QString() << false;
    }

    // A text runs in the direction of its first strong letter and sits flush on that side.
    void lineOptionFollowsTheText()
    {
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        const QTextOption option = NoteRowDelegate::lineOption(text);
        QCOMPARE(option.textDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // The horizontal mask keeps AlignAbsolute. Without that flag Qt mirrors left and right for
        // right-to-left text, and AlignRight would put an Arabic title on the left.
        QCOMPARE(option.alignment() & Qt::AlignHorizontal_Mask,
            (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
        QCOMPARE(option.wrapMode(), QTextOption::NoWrap);
    }

    // A title's own line breaks start its second line, and no shown line holds a break (drawn, it would
    // put a line over the date below); what does not fit two lines is elided.
    void titleLinesBreakWhereTheTitleDoes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one line") << QStringLiteral("Weekly sync") << QStringList { "Weekly sync" };
        QTest::newRow("newline") << QStringLiteral("Weekly sync\nwith design")
                                 << QStringList { "Weekly sync", "with design" };
        // CR LF has to count as one break; taken as two, it would leave an empty second line and
        // the lists would differ.
        QTest::newRow("CR LF") << QStringLiteral("Weekly sync\r\nwith design")
                               << QStringList { "Weekly sync", "with design" };
        QTest::newRow("CR") << QStringLiteral("Weekly sync\rwith design")
                            << QStringList { "Weekly sync", "with design" };
        QTest::newRow("paragraph separator")
            << QStringLiteral("Weekly sync\u2029with design") << QStringList { "Weekly sync", "with design" };
        // Only the first break starts a new line. Later ones turn into spaces, so the rest of the
        // title shares the second line.
        QTest::newRow("three lines") << QStringLiteral("One\nTwo\nThree") << QStringList { "One", "Two Three" };
    }

    void titleLinesBreakWhereTheTitleDoes()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        const QStringList shown
            = NoteRowDelegate::titleLines(title, NoteRowDelegate::titleFont(), NoteRowDelegate::textWidth(kRowWidth));
        QCOMPARE(shown, lines);
    }

    void paintedRowSitsOnItsTextsSide_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("Latin") << QStringLiteral("Weekly sync?") << QStringLiteral("Plans for May.") << false;
        QTest::newRow("Arabic") << QStringLiteral("اجتماع الفريق.") << QStringLiteral("خطة الشهر القادم.") << true;
        QTest::newRow("Hebrew") << QStringLiteral("פגישת צוות?") << QStringLiteral("תוכנית לחודש הבא.") << true;
    }

    // A short title and preview leave the other half of the text column bare: right-to-left ones the left.
    void paintedRowSitsOnItsTextsSide()
    {
        QFETCH(QString, title);
        QFETCH(QString, preview);
        QFETCH(bool, rightToLeft);
        const auto mode = ThemeManager::shared().currentAppearanceMode();
        // A failing QCOMPARE or QVERIFY returns from the test at once, so the guard, not a last
        // statement, puts the shared mode back for the tests that follow.
        auto restore = qScopeGuard([mode] { ThemeManager::shared().setCurrentAppearanceMode(mode); });
        // The mode is set before painting and kept until the ink is counted, because inkIn looks
        // up the card's colour at the time it runs.
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);

        QStandardItemModel model(1, 1);
        const QModelIndex index = model.index(0, 0);
        model.setData(index, int(NotesListModel::RowKind::note), NotesListModel::RowKindRole);
        model.setData(index, title, Qt::DisplayRole);
        model.setData(index, preview, NotesListModel::PreviewRole);
        // With an empty date the preview has the detail line to itself, so ink in that band is the
        // preview's.
        model.setData(index, QString(), NotesListModel::DateTextRole);
        // Without padding above the card, the title's offset can be counted from the top of the
        // image.
        model.setData(index, 0, NotesListModel::TopPaddingRole);
        const QImage row = paintedRow(index);

        const int titleTop = 6;
        const int titleHeight = QFontMetrics(NoteRowDelegate::titleFont()).lineSpacing();
        const int previewTop = titleTop + titleHeight + 2;
        const int previewHeight = QFontMetrics(NoteRowDelegate::detailFont()).height();
        for (const Ink ink : { inkIn(row, titleTop, titleHeight), inkIn(row, previewTop, previewHeight) }) {
            // A band with no ink at all would also have an empty far half, so text must be found
            // before its side means anything.
            QVERIFY(ink.left + ink.right > 0);
            QCOMPARE(rightToLeft ? ink.left : ink.right, 0);
        }
    }

    void textsReadOnTheirCard_data()
    {
        QTest::addColumn<ThemeManager::AppearanceMode>("mode");
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("selected");
        using Mode = ThemeManager::AppearanceMode;
        using Colour = ThemeManager::ThemeColor;
        QTest::newRow("light") << Mode::light << Colour::purple << false;
        QTest::newRow("dark") << Mode::dark << Colour::purple << false;
        // A selected row is tinted with the accent, so these rows vary the accent; the plain cards
        // above are measured against the background alone.
        QTest::newRow("light, selected in yellow") << Mode::light << Colour::yellow << true;
        QTest::newRow("dark, selected in yellow") << Mode::dark << Colour::yellow << true;
        QTest::newRow("light, selected in magenta") << Mode::light << Colour::magenta << true;
        QTest::newRow("dark, selected in light blue") << Mode::dark << Colour::lightBlue << true;
    }

    // The title, the date and the faded preview read as body text does (4.5:1) on the row's card, also on
    // the accent's tint behind a selected row.
    void textsReadOnTheirCard()
    {
        QFETCH(ThemeManager::AppearanceMode, mode);
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, selected);
        auto& theme = ThemeManager::shared();
        // The names in the capture hide the fetched ones: they hold the mode and accent in force
        // before the two setters below, and those are what the guard restores.
        auto restore = qScopeGuard([&theme, mode = theme.currentAppearanceMode(), accent = theme.currentThemeColor()] {
            theme.setCurrentAppearanceMode(mode);
            theme.setCurrentThemeColor(accent);
        });
        theme.setCurrentAppearanceMode(mode);
        theme.setCurrentThemeColor(accent);

        const QString date = QStringLiteral("Yesterday");
        QStandardItemModel model(1, 1);
        const QModelIndex index = model.index(0, 0);
        model.setData(index, int(NotesListModel::RowKind::note), NotesListModel::RowKindRole);
        model.setData(index, QStringLiteral("Illustrated plan"), Qt::DisplayRole);
        model.setData(index, QStringLiteral("Hill walks, all of them"), NotesListModel::PreviewRole);
        model.setData(index, date, NotesListModel::DateTextRole);
        model.setData(index, 0, NotesListModel::TopPaddingRole);
        model.setData(index, selected, NotesListModel::IsSelectedRole);
        const QImage row = paintedRow(index);

        // The accent is read after the theme has been set. The tint is see-through, so it is laid
        // over the card's background to get the opaque colour that the text is really seen
        // against.
        const QColor card = selected
            ? palette::over(palette::withOpacity(ThemeManager::themeAccent(), 0.3), palette::secondaryBackground())
            : palette::secondaryBackground();
        // The strongest ink of a band: the stems of the letters, which the text covers whole.
        const auto strongest = [&](int left, int width, int top, int height) {
            // A contrast ratio is never below 1, so a band without ink ends at 1 and fails the 4.5
            // limit. Blended letter edges score low and are passed over: pixels at 2, 3.5 and 7
            // give 7.
            double best = 1;
            for (int y = top; y < top + height; ++y)
                for (int x = left; x < left + width; ++x)
                    best = std::max(best, palette::contrast(row.pixelColor(x, y), card));
            return best;
        };
        const int x = 18;
        const int titleHeight = QFontMetrics(NoteRowDelegate::titleFont()).lineSpacing();
        const int detailTop = 6 + titleHeight + 2;
        const QFontMetrics detail(NoteRowDelegate::detailFont());
        const int dateWidth = detail.horizontalAdvance(date);
        const int width = NoteRowDelegate::textWidth(kRowWidth);
        const double title = strongest(x, width, 6, titleHeight);
        const double dateInk = strongest(x, dateWidth, detailTop, detail.height());
        // The preview starts 6 px after the date, and its band leaves the date out; otherwise a
        // strong date could hide a preview that is too faint. A date 60 px wide puts the start at
        // 18 + 60 + 6 = 84.
        const double preview = strongest(x + dateWidth + 6, width - dateWidth - 6, detailTop, detail.height());
        for (const double ratio : { title, dateInk, preview })
            QVERIFY2(ratio >= 4.5,
                qPrintable(QStringLiteral("title %1, date %2, preview %3").arg(title).arg(dateInk).arg(preview)));
    }

    void recordingBadgeSitsAtTheRowsCorner_data()
    {
        QTest::addColumn<int>("topPadding");
        QTest::newRow("any row") << 0;
        QTest::newRow("first row, space above") << 15;
    }

    // The badge's white disc sits 12 px in from the row's right edge and 9 px down from its top,
    // over the end of the title's first line, whatever space the row leaves above its card.
    void recordingBadgeSitsAtTheRowsCorner()
    {
        QFETCH(int, topPadding);
        QStandardItemModel model(1, 1);
        const QModelIndex index = model.index(0, 0);
        model.setData(index, int(NotesListModel::RowKind::note), NotesListModel::RowKindRole);
        model.setData(index, QString(), NotesListModel::DateTextRole);
        model.setData(index, topPadding, NotesListModel::TopPaddingRole);
        model.setData(index, true, NotesListModel::IsRecordingRole);
        const QImage row = paintedRow(index);
        // An empty rectangle united with a pixel gives that pixel, so this grows into the bounding
        // box of the pure white ones. The check rests on the disc being the only such white on the
        // row.
        QRect white;
        for (int y = 0; y < row.height(); ++y)
            for (int x = 0; x < row.width(); ++x)
                if (row.pixel(x, y) == qRgb(255, 255, 255))
                    white |= QRect(x, y, 1, 1);
        // The disc is 15 px across, but its blended rim is not pure white, so a smaller box is
        // accepted. With no white found the box is empty and fails here.
        QVERIFY(white.width() >= 10 && white.height() >= 10);
        // The centre is taken in floating point because QRect rounds its own: columns 373 to 387
        // give 380.5 here and 380 there.
        const QPointF centre = QRectF(white).center();
        // This comes to 380.5 across and 16.5 down: the 12 and 9 px margins plus half of the 15 px
        // disc. The top padding is left out, as the disc does not move with it.
        const QPointF expected(kRowWidth - 12 - 7.5, 9 + 7.5);
        QVERIFY2(qAbs(centre.x() - expected.x()) <= 1 && qAbs(centre.y() - expected.y()) <= 1,
            qPrintable(QStringLiteral("disc centred at %1, %2").arg(centre.x()).arg(centre.y())));
    }

    void marksNameThemselves_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<QString>("onBadge");
        QTest::addColumn<QString>("onProcessingMark");
        QTest::newRow("recorded note") << true << false << QStringLiteral("Active recording") << QString();
        QTest::newRow("note being processed") << false << true << QString() << QStringLiteral("Processing note");
        QTest::newRow("both") << true << true << QStringLiteral("Active recording")
                              << QStringLiteral("Processing note");
        QTest::newRow("neither") << false << false << QString() << QString();
    }

    // Resting the pointer on the recording badge or on the processing mark beside the date says what it
    // means; elsewhere on the row there is no tooltip.
    void marksNameThemselves()
    {
        QFETCH(bool, recording);
        QFETCH(bool, processing);
        QFETCH(QString, onBadge);
        QFETCH(QString, onProcessingMark);
        QStandardItemModel model(1, 1);
        const QModelIndex index = model.index(0, 0);
        model.setData(index, int(NotesListModel::RowKind::note), NotesListModel::RowKindRole);
        model.setData(index, QStringLiteral("Weekly sync"), Qt::DisplayRole);
        const QString date = QStringLiteral("12/3/26");
        model.setData(index, date, NotesListModel::DateTextRole);
        model.setData(index, 0, NotesListModel::TopPaddingRole);
        model.setData(index, recording, NotesListModel::IsRecordingRole);
        model.setData(index, processing, NotesListModel::IsProcessingRole);
        QListView list;
        NoteRowDelegate delegate;
        list.setItemDelegate(&delegate);
        list.setModel(&model);
        list.resize(kRowWidth, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Points are taken from the rectangle the view gives the row, since the list's frame can
        // leave the row narrower than kRowWidth.
        const QRect row = list.visualRect(index);
        const auto toolTipAt = [&](QPoint at) {
            // A tooltip left from the point before would be read as this one's, and hiding may
            // take a moment, so the old one is waited out. If it stays, the text returned matches
            // no expectation and the comparison fails.
            QToolTip::hideText();
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
                return QStringLiteral("(a tooltip that stays)");
            // The view hands a tooltip event on its viewport to the delegate. Sending it directly
            // skips the hover delay, and the result can be read as soon as sendEvent returns.
            QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
            QApplication::sendEvent(list.viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        const QFontMetrics detail(NoteRowDelegate::detailFont());
        // The mark is 2 px less than the detail line's height, with 1 px above it: for a height of
        // 16 it is 14 px, and its middle lies 1 + 7 = 8 px below detailTop.
        const int markSize = detail.height() - 2;
        const int detailTop = row.top() + 6 + QFontMetrics(NoteRowDelegate::titleFont()).lineSpacing() + 2;
        const QPoint badge(row.left() + row.width() - 12 - 7, row.top() + 9 + 7);
        const QPoint mark(
            row.left() + 18 + detail.horizontalAdvance(date) + 6 + markSize / 2, detailTop + 1 + markSize / 2);
        QCOMPARE(toolTipAt(badge), onBadge);
        QCOMPARE(toolTipAt(mark), onProcessingMark);
        // This point lies on the title, away from both marks, and must stay silent even when both
        // are shown.
        QCOMPARE(toolTipAt(QPoint(row.left() + 30, row.top() + 10)), QString());
        QToolTip::hideText();
    }

    void recordingBadgeLeavesTheTitleWhole_data()
    {
        QTest::addColumn<QString>("title");
        // The first word has nearly eighty letters and no space, so the first line has no early
        // place to break and presses against whatever room it is given.
        QTest::newRow("left to right") << QStringLiteral(
            "Quarterlybusinessreviewwiththeenterprisecustomersuccessandsalesengineeringteams about the renewal");
        QTest::newRow("right to left") << QStringLiteral(
            "اجتماع الفريق الأسبوعي حول خطة الإطلاق التجريبي وموعد الإعلان وتوزيع المهام على الجميع");
    }

    // The badge on the note being recorded stands beside a long title's first line, not over its end.
    void recordingBadgeLeavesTheTitleWhole()
    {
        QFETCH(QString, title);
        QStandardItemModel model(1, 1);
        const QModelIndex index = model.index(0, 0);
        model.setData(index, int(NotesListModel::RowKind::note), NotesListModel::RowKindRole);
        model.setData(index, QString(), Qt::DisplayRole);
        model.setData(index, QString(), NotesListModel::DateTextRole);
        model.setData(index, 0, NotesListModel::TopPaddingRole);
        model.setData(index, true, NotesListModel::IsRecordingRole);
        // The badge is in both images, so comparing them leaves the title's ink as the difference,
        // whatever colours the badge and card have.
        const QImage bare = paintedRow(index);
        model.setData(index, title, Qt::DisplayRole);
        const QImage titled = paintedRow(index);

        // From just before the badge to the card's edge, along the first line, the title adds no ink.
        const QRectF badge = NoteRowDelegate::recordingBadge(QRectF(0, 0, kRowWidth, bare.height()));
        const int lineHeight = QFontMetrics(NoteRowDelegate::titleFont()).lineSpacing();
        int covered = 0;
        // The 2 px before the badge catch a title that touches it. If the badge starts at 373,
        // columns 371 to 389 are compared.
        for (int y = 6; y < 6 + lineHeight; ++y)
            for (int x = int(badge.left()) - 2; x < kRowWidth - 10; ++x)
                if (titled.pixel(x, y) != bare.pixel(x, y))
                    ++covered;
        QCOMPARE(covered, 0);
    }
};

// QTEST_MAIN sets up the application object that fonts, widgets and tooltips need. The moc output
// is included after it because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(NoteRowDelegateTest)
#include "tst_noterowdelegate.moc"
