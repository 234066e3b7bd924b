/*
 * Checks the views shown while work is in progress: an elapsed time with an optional progress bar,
 * and the larger view that sets it below a spinner, a message and an optional detail text. A
 * manual clock starts at a fixed moment and start times are given relative to it, so the expected
 * texts are exact and do not depend on the real time. The table-driven tests cover which parts
 * appear and how they are laid out; the others cover redraw timing and a start time that changes
 * while the view is shown.
 */
#include "support/ManualClock.h"
#include "ui/common/SummaryLoadingTimerView.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/TranscriptLoadingView.h"

#include <QLabel>
#include <QLayout>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {
constexpr double kStart = 1'700'000'000;
const QColor kOrange(255, 149, 0);

// Milliseconds are kept, because the redraw test starts at a fraction of a second.
QDateTime at(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}
} // namespace

class TestLoadingViews : public QObject {
    Q_OBJECT

private slots:
    void elapsedAndProgress_data()
    {
        QTest::addColumn<double>("startOffset"); // startedAt relative to now
        QTest::addColumn<double>("timeout"); // <= 0: none given
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress"); // -1: no bar
        QTest::addColumn<bool>("orange");
        QTest::newRow("at the start") << 0.0 << 600.0 << "0:00 elapsed" << 0.0 << false;
        // A timeout of -1 here and of 0 in the next row both become an absent timeout in the test,
        // and an absent timeout gives no bar.
        QTest::newRow("65 s") << -65.0 << -1.0 << "1:05 elapsed" << -1.0 << false;
        // 4503 s is 75 * 60 + 3, so the minutes run on past 59.
        QTest::newRow("75 min 3 s, not wrapped into hours") << -4503.0 << 0.0 << "75:03 elapsed" << -1.0 << false;
        QTest::newRow("start in the future") << 30.0 << 600.0 << "0:00 elapsed" << 0.0 << false;
        QTest::newRow("half way") << -300.0 << 600.0 << "5:00 elapsed" << 0.5 << false;
        // 509 / 600 is about 0.848, just under the limit, while the next row's 510 / 600 is 0.85
        // and already turns orange.
        QTest::newRow("just before 85 %") << -509.0 << 600.0 << "8:29 elapsed" << 509.0 / 600 << false;
        QTest::newRow("85 % turns orange") << -510.0 << 600.0 << "8:30 elapsed" << 0.85 << true;
        // 900 / 600 would be 1.5. The bar stops at 1 while the text goes on counting.
        QTest::newRow("past the limit keeps counting") << -900.0 << 600.0 << "15:00 elapsed" << 1.0 << true;
    }
    void elapsedAndProgress()
    {
        QFETCH(double, startOffset);
        QFETCH(double, timeout);
        QFETCH(QString, text);
        QFETCH(double, progress);
        QFETCH(bool, orange);
        // The view is handed a pointer to the clock. Declaring the clock first means it is
        // destroyed last and outlives the view.
        ManualClock clock(kStart);
        SummaryLoadingTimerView view(
            at(kStart + startOffset), timeout > 0 ? std::optional<double>(timeout) : std::nullopt, &clock);
        QCOMPARE(view.text(), text);
        // A negative progress in the table stands for no bar, which the view reports as an empty
        // optional rather than as 0.
        if (progress < 0) {
            QVERIFY(!view.progress());
        } else {
            QVERIFY(view.progress());
            QCOMPARE(*view.progress(), progress);
        }
        QCOMPARE(view.barColor() == kOrange, orange);
        if (!orange)
            QCOMPARE(view.barColor(), ThemeManager::themeAccent());
    }

    void damagedValuesShowNothingOdd()
    {
        QCOMPARE(SummaryLoadingTimerView::formatElapsed(std::nan("")), QStringLiteral("0:00"));
        QCOMPARE(SummaryLoadingTimerView::formatElapsed(-5), QStringLiteral("0:00"));
        // A time limit that is not a number counts as no limit, so there is no bar. An elapsed
        // time that is not a number still has a valid limit, so its bar stays at 0.
        QVERIFY(!SummaryLoadingTimerView::progressFor(10, std::nan("")));
        QCOMPARE(*SummaryLoadingTimerView::progressFor(std::nan(""), 10.0), 0.0);
    }

    // The label changes on the whole seconds after the start, once a second, only while shown.
    void redrawsOnceASecondWhileShown()
    {
        ManualClock clock(kStart);
        // The start lies 0.4 s before the clock, so whole seconds of elapsed time fall between the
        // clock's own whole seconds.
        SummaryLoadingTimerView view(at(kStart - 0.4), 600.0, &clock);
        QCOMPARE(view.tickCount(), 0);
        view.show();
        for (int i = 0; i < 100; ++i)
            clock.advance(0.1);
        // Redraws are due at 0.6, 1.6 and so on up to 9.6 s, which makes ten in the 10 s advanced.
        // The elapsed time is then 10.4 s and shows as 0:10.
        QCOMPARE(view.tickCount(), 10);
        QCOMPARE(view.text(), QStringLiteral("0:10 elapsed"));
        // The first redraw came 0.6 s in, on the start's own second.
        view.hide();
        clock.advance(30);
        QCOMPARE(view.tickCount(), 10);
        // Hiding must also cancel the redraw that was already scheduled, not merely ignore it when
        // it comes.
        QCOMPARE(clock.pendingCount(), 0);
    }

    void loadingViewParts_data()
    {
        // A QString column cannot hold an absent value, so "-" marks it. That keeps an absent
        // detail apart from an empty one, which the second row passes in.
        QTest::addColumn<QString>("detail"); // "-": absent
        QTest::addColumn<bool>("withStart");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<bool>("detailShown");
        QTest::addColumn<bool>("timerShown");
        QTest::addColumn<bool>("barShown");
        QTest::newRow("message only") << "-" << false << 0.0 << false << false << false;
        QTest::newRow("empty detail is no detail") << "" << false << 0.0 << false << false << false;
        QTest::newRow("timeout without start shows no time") << "Wait." << false << 600.0 << true << false << false;
        QTest::newRow("start without timeout: time, no bar") << "Wait." << true << 0.0 << true << true << false;
        QTest::newRow("start and timeout") << "Wait." << true << 600.0 << true << true << true;
    }
    void loadingViewParts()
    {
        QFETCH(QString, detail);
        QFETCH(bool, withStart);
        QFETCH(double, timeout);
        QFETCH(bool, detailShown);
        QFETCH(bool, timerShown);
        QFETCH(bool, barShown);
        ManualClock clock(kStart);
        // The markup in the message must appear as typed, which the plain text checks below
        // confirm.
        TranscriptLoadingView view(QStringLiteral("<b>Loading...</b>"),
            detail == QLatin1String("-") ? std::nullopt : std::optional<QString>(detail),
            withStart ? std::optional<QDateTime>(at(kStart - 65)) : std::nullopt,
            timeout > 0 ? std::optional<double>(timeout) : std::nullopt, &clock);
        view.resize(600, 100);
        view.show();
        auto* message = view.findChild<QLabel*>(QStringLiteral("transcriptLoadingMessage"));
        QVERIFY(message);
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), QStringLiteral("<b>Loading...</b>"));
        auto* detailLabel = view.findChild<QLabel*>(QStringLiteral("transcriptLoadingDetail"));
        QVERIFY(detailLabel);
        QCOMPARE(detailLabel->isVisible(), detailShown);
        QCOMPARE(detailLabel->textFormat(), Qt::PlainText);
        auto* timer = view.findChild<SummaryLoadingTimerView*>(QStringLiteral("summaryLoadingTimer"));
        // Either a missing timer or a hidden one counts as not shown.
        QCOMPARE(timer != nullptr && timer->isVisible(), timerShown);
        if (timer) {
            // The start is 65 s before the clock, hence 1:05.
            QCOMPARE(timer->text(), QStringLiteral("1:05 elapsed"));
            QCOMPARE(timer->progress().has_value(), barShown);
            QVERIFY(timer->width() <= TranscriptLoadingView::kTimerMaximumWidth);
        }
        // Never less than 300 px high, however little it is offered.
        QCOMPARE(view.height(), TranscriptLoadingView::kMinimumHeight);

        // 20 px under the spinner, then 8 px between the shown texts and the timer, with nothing added for a
        // part that is hidden.
        view.layout()->activate();
        auto* spinner = view.findChild<QWidget*>(QStringLiteral("transcriptLoadingSpinner"));
        QVERIFY(spinner);
        // QRect's bottom() is the last row inside the rectangle, so the first free row is one
        // further down.
        QCOMPARE(message->y() - (spinner->geometry().bottom() + 1), 20);
        QWidget* above = message;
        // The timer sits in a wrapper widget, and it is the wrapper's position that compares with
        // the labels. Hidden parts are skipped without moving "above" on, so each gap is measured
        // between visible neighbours.
        for (QWidget* part : { static_cast<QWidget*>(detailLabel), timer ? timer->parentWidget() : nullptr }) {
            if (!part || !part->isVisible())
                continue;
            QCOMPARE(part->y() - (above->geometry().bottom() + 1), 8);
            above = part;
        }
        // The block stands in the middle of the view.
        const int top = spinner->y();
        const int bottom = above->geometry().bottom() + 1;
        // Compares the space above the spinner with the space below the last visible part. When
        // the space left over is odd the two differ by one pixel.
        QVERIFY(qAbs(top - (view.height() - bottom)) <= 1);
    }

    void textsAreNeverCutOff_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("headlineOnOneLine");
        const QString summary = QStringLiteral("Generating Summary...");
        const QString notified
            = QStringLiteral("You'll be notified when the summary is ready. Longer recordings can take a few minutes.");
        QTest::newRow("wide tab") << summary << notified << 800 << true;
        // The detail is doubled and the view made wide so that the label's maximum width, not the
        // view, decides where the text wraps.
        QTest::newRow("detail longer than its widest")
            << QStringLiteral("Importing YouTube Transcript") << notified + QLatin1Char(' ') + notified << 1100 << true;
        // The elapsed time keeps the view at least 292 px wide.
        QTest::newRow("narrowest view wraps a long headline")
            << QStringLiteral("Importing the YouTube transcript of a long lecture") << notified << 292 << false;
    }
    void textsAreNeverCutOff()
    {
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(int, width);
        QFETCH(bool, headlineOnOneLine);
        ManualClock clock(kStart);
        TranscriptLoadingView view(message, detail, at(kStart - 83), 600.0, &clock);
        view.resize(width, 400);
        view.show();
        // Label sizes are read below, so the window has to be up and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const QString& name :
            { QStringLiteral("transcriptLoadingMessage"), QStringLiteral("transcriptLoadingDetail") }) {
            auto* label = view.findChild<QLabel*>(name);
            QVERIFY(label && label->isVisible());
            // The height the label needs for the width it was given.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(name));
            // right() is the last column inside the label, so it must stay below the view's width.
            QVERIFY(label->x() >= 0 && label->geometry().right() < view.width());
        }
        auto* headline = view.findChild<QLabel*>(QStringLiteral("transcriptLoadingMessage"));
        // A label at least as wide as its text set on a single line has no need to wrap. The table
        // expects this to be false for the narrowest view.
        QCOMPARE(headline->width() >= headline->fontMetrics().horizontalAdvance(message), headlineOnOneLine);
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("transcriptLoadingDetail"))->width()
            <= TranscriptLoadingView::kDetailMaximumWidth);
    }

    void startTimeCanComeAndGo()
    {
        ManualClock clock(kStart);
        TranscriptLoadingView view(QStringLiteral("Generating Summary..."), {}, {}, 600.0, &clock);
        view.show();
        // A timeout was given, but without a start time there is nothing to count from.
        QVERIFY(!view.timerView());
        view.setStartedAt(at(kStart - 10));
        QVERIFY(view.timerView() && view.timerView()->isVisible());
        QCOMPARE(view.timerView()->text(), QStringLiteral("0:10 elapsed"));
        // A new start time replaces the old one, so the count goes back to 0:00 at once, without
        // waiting for a redraw.
        view.setStartedAt(at(kStart));
        QCOMPARE(view.timerView()->text(), QStringLiteral("0:00 elapsed"));
        view.setStartedAt(std::nullopt);
        QVERIFY(!view.timerView());
        // Runs the clock on after the timer view is gone, so that a redraw still scheduled for it
        // would come due here.
        clock.advance(5);
    }
};

QTEST_MAIN(TestLoadingViews)
#include "tst_loadingviews.moc"
