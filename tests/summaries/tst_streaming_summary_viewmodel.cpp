/*
 * Runs the summary view model against a fake HTTP backend inside the test process and checks what
 * it shows and how it finishes. A test registers a reply for the stream path, starts the model and
 * lets the event loop run until the completion has filled m_results or the shown text has reached
 * a given value. Backend and network session serve the whole class, while clock, model and results
 * are renewed before each test. Time-outs are reached by moving the clock by hand, so no test
 * waits for them.
 */
#include "summaries/StreamingSummaryViewModel.h"
#include "store/MarkdownText.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummarizationStreamingService.h"
#include "support/FakeBackend.h"
#include "support/ManualClock.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kStream = QStringLiteral("/api/summarize/stream");
const QString kFallback = QStringLiteral("/api/summarize");
using Case = SummarizationStreamingError::Case;

SseEvent delta(const QString& text, int afterMs = 0)
{
    return SseEvent::message(
        QJsonDocument(QJsonObject { { "type", "delta" }, { "text", text } }).toJson(QJsonDocument::Compact), {},
        afterMs);
}

SseEvent done(const QString& summary)
{
    return SseEvent::message(QJsonDocument(
        QJsonObject { { "type", "done" }, { "summary", summary },
            { "title", "T" } }).toJson(QJsonDocument::Compact));
}

} // namespace

class TestStreamingSummaryViewModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, which could get no answers
        // without a listening backend.
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }
    void init()
    {
        // The backend outlives the single test, so routes and recorded requests of the previous
        // one have to go first.
        m_backend.clearRoutes();
        m_backend.clearRequests();
        m_clock = std::make_unique<ManualClock>(0);
        m_model = std::make_unique<StreamingSummaryViewModel>(
            [this](const QString& token) {
                // One retry with a delay of 0, so a retry would not wait for somebody to advance
                // the clock. Service and model share the same clock.
                return new SummarizationStreamingService(&m_session, token, 1, 0, {}, {}, m_clock.get());
            },
            StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds, m_clock.get());
        m_results.clear();
    }

    // The shown text without its Markdown, for whoever watches it as it grows and for whoever reads it
    // once the stream is over.
    void strippedTextFollowsTheShownText_data()
    {
        QTest::addColumn<bool>("observed");
        QTest::newRow("watched") << true;
        QTest::newRow("read afterwards") << false;
    }
    void strippedTextFollowsTheShownText()
    {
        QFETCH(bool, observed);
        m_backend.on("POST", kStream,
            FakeResponse::eventStream(
                { delta("## Pla"), delta("n\n- **ship** it", 30), done("## Plan\n- **ship** it") }));
        std::optional<QSignalSpy> spy;
        QStringList seen;
        if (observed) {
            // Emplaced only for the watched row: the other row must get the right text without
            // anybody ever having connected to the signal.
            spy.emplace(m_model.get(), &StreamingSummaryViewModel::displayedTextStrippedChanged);
            connect(m_model.get(), &StreamingSummaryViewModel::displayedTextStrippedChanged, this,
                [&] { seen << m_model->displayedTextStripped(); });
        }
        start();
        QTRY_COMPARE(m_results.size(), 1);
        QCOMPARE(
            m_model->displayedTextStripped(), markdownToPlainText(QStringLiteral("## Plan\n- **ship** it"), false));
        // Two deltas give two values, each read inside the signal handler. The final summary
        // equals the text already shown, so it adds no third.
        if (observed)
            QCOMPARE(seen,
                (QStringList { markdownToPlainText(QStringLiteral("## Pla"), false),
                    markdownToPlainText(QStringLiteral("## Plan\n- **ship** it"), false) }));
    }

    void deltasThenResult()
    {
        m_backend.on("POST", kStream, FakeResponse::eventStream({ delta("Hel"), delta("lo", 30), done("Hello") }));
        QSignalSpy shown(m_model.get(), &StreamingSummaryViewModel::displayedTextChanged);
        start();
        // Checked before the event loop has run: these states are set by the start call itself,
        // not by the first reply.
        QVERIFY(m_model->isStreaming());
        QVERIFY(m_model->isDotsVisible());
        QVERIFY(m_model->streamStartedAt());
        QTRY_COMPARE(m_results.size(), 1);
        QCOMPARE(m_results.first().value(), (SummaryResult { "Hello", QStringLiteral("T"), std::nullopt }));
        // One change for "Hel" and one for "Hello". The done event brings the same "Hello" and
        // must not signal again.
        QCOMPARE(shown.count(), 2);
        QCOMPARE(m_model->displayedText(), QStringLiteral("Hello"));
        QVERIFY(m_model->hasReceivedFirstSummaryCopy());
        QVERIFY(!m_model->isStreaming());
        QVERIFY(!m_model->isDotsVisible());
        QVERIFY(!m_model->streamStartedAt());
        QCOMPARE(m_model->finalSummary(), std::optional<QString>("Hello"));
        QCOMPARE(m_model->finalTitle(), std::optional<QString>("T"));
    }

    // The shown text is brought into line with the final summary only where it is a beginning of it or
    // shorter than it.
    void finalAlignment_data()
    {
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("copyReceived");
        // The empty text is a beginning of every summary, so the whole "S" appears although no
        // delta came.
        QTest::newRow("no deltas") << QStringList {} << "S"
                                   << "S" << true;
        // "abc" has 3 characters and "xyz12" has 5, so only what lies beyond the third, "12", is
        // appended. Text already shown is not rewritten, even where it differs.
        QTest::newRow("shown text differs and is shorter") << QStringList { "a", "bc" } << "xyz12"
                                                           << "abc12" << true;
        // The shown text has 7 characters against 5 in the summary, so nothing is appended and the
        // leading line breaks stay.
        QTest::newRow("shown text differs, not shorter") << QStringList { "\n", "\n", "Hello" } << "Hello"
                                                         << "\n\nHello" << true;
        // Blanks are shown as they come but do not count as summary copy, so the flag stays false
        // even after the end.
        QTest::newRow("only blanks") << QStringList { "  " } << ""
                                     << "  " << false;
    }
    void finalAlignment()
    {
        QFETCH(QStringList, deltas);
        QFETCH(QString, summary);
        QFETCH(QString, shown);
        QFETCH(bool, copyReceived);
        QList<SseEvent> events;
        for (const QString& d : deltas)
            events.append(delta(d));
        events.append(done(summary));
        m_backend.on("POST", kStream, FakeResponse::eventStream(events));
        start();
        QTRY_COMPARE(m_results.size(), 1);
        QCOMPARE(m_model->displayedText(), shown);
        QCOMPARE(m_model->finalSummary(), std::optional<QString>(summary));
        QCOMPARE(m_model->hasReceivedFirstSummaryCopy(), copyReceived);
    }

    // A second start abandons the first stream: its completion learns so once, and nothing of it shows later.
    void secondStartAbandonsFirst()
    {
        // Kept open, the first stream cannot end by itself, so only the second start can complete
        // it.
        m_backend.on("POST", kStream, FakeResponse::eventStream({ delta("first") }, /*keepOpen*/ true));
        QList<Result<SummaryResult, BackendError>> first;
        m_model->startStreamingSummary(QStringLiteral("tok"), QStringLiteral("one"), std::nullopt, std::nullopt,
            [&first](const Result<SummaryResult, BackendError>& r) { first.append(r); });
        QTRY_COMPARE(m_model->displayedText(), QStringLiteral("first"));
        m_backend.on("POST", kStream, FakeResponse::eventStream({ delta("sec") }, /*keepOpen*/ true));
        start();
        // No event loop has run since the second start: the cancellation is delivered and the old
        // text cleared within that call.
        QCOMPARE(first.size(), 1);
        QVERIFY(SummarizationStreamingError::isCancellation(first.first().error()));
        QCOMPARE(m_model->displayedText(), QString());
        QVERIFY(m_model->isStreaming());
        QTRY_COMPARE(m_model->displayedText(), QStringLiteral("sec"));
        m_backend.pushEvent(done("second"));
        QTRY_COMPARE(m_results.size(), 1);
        // "sec" is a beginning of "second", so the final summary fills in the rest without a
        // further delta.
        QCOMPARE(m_model->displayedText(), QStringLiteral("second"));
        QCOMPARE(first.size(), 1);
    }

    // The time-out measures silence: each delta restarts it.
    void inactivityTimeout()
    {
        m_backend.on("POST", kStream, FakeResponse::eventStream({ delta("a") }, /*keepOpen*/ true));
        start();
        QTRY_COMPARE(m_model->displayedText(), QStringLiteral("a"));
        // The limit is 600 seconds of silence. "b" arrives at 599 and moves the end to 1199, so
        // nothing happens at 1198 and one more second ends the stream. Without the restart it
        // would have ended at 600.
        m_clock->advance(599);
        m_backend.pushEvent(delta("b"));
        // The delta has to be seen before the clock moves on, since its arrival is what restarts
        // the time-out.
        QTRY_COMPARE(m_model->displayedText(), QStringLiteral("ab"));
        m_clock->advance(599);
        QVERIFY(m_results.isEmpty());
        m_clock->advance(1);
        QCOMPARE(m_results.size(), 1);
        QVERIFY(SummarizationStreamingError::is(m_results.first().error(), Case::timedOut));
        QCOMPARE(m_results.first().error().localizedDescription(),
            QStringLiteral("Summary generation timed out. Please try again."));
        QVERIFY(!m_model->isStreaming());
        // A time-out keeps the text received so far.
        QCOMPARE(m_model->displayedText(), QStringLiteral("ab"));
        m_backend.pushEvent(done("late"));
        m_backend.closeStreams();
        QCOMPARE(m_results.size(), 1);
    }

    void blankToken()
    {
        m_model = std::make_unique<StreamingSummaryViewModel>(&StreamingSummaryViewModel::defaultClientFactory,
            StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds);
        m_model->startStreamingSummary(QStringLiteral("  "), QStringLiteral("text"), std::nullopt, std::nullopt,
            [this](const Result<SummaryResult, BackendError>& r) { m_results.append(r); });
        // The failure comes through the completion before the start call returns, so no waiting is
        // needed, and the model never stays in the streaming state.
        QCOMPARE(m_results.size(), 1);
        QVERIFY(SummarizationStreamingError::is(m_results.first().error(), Case::emptyAccessToken));
        QVERIFY(!m_model->isStreaming());
        QVERIFY(!m_model->streamStartedAt());
    }

    void failureKeepsShownText()
    {
        // This stream ends without a done event. As text has been shown it is not retried, and the
        // fallback's error becomes the result.
        m_backend.on("POST", kStream, FakeResponse::eventStream({ delta("partial") }));
        m_backend.on("POST", kFallback, FakeResponse::json(QJsonObject { { "error", "Quota exceeded" } }, 500));
        start();
        QTRY_COMPARE(m_results.size(), 1);
        QCOMPARE(m_results.first().error().localizedDescription(), QStringLiteral("Quota exceeded"));
        QCOMPARE(m_model->displayedText(), QStringLiteral("partial"));
        QVERIFY(!m_model->isStreaming());
        // A partial text is never passed off as the final summary.
        QVERIFY(!m_model->finalSummary());
    }

private:
    // Starts the model with a fixed transcript and collects completions in a list, so that a
    // second completion would be noticed.
    void start()
    {
        m_model->startStreamingSummary(QStringLiteral("tok"), QStringLiteral("transcript"), std::nullopt,
            QStringLiteral("default-summary"),
            [this](const Result<SummaryResult, BackendError>& r) { m_results.append(r); });
    }

    FakeBackend m_backend;
    QNetworkAccessManager m_session;
    // Declared before the model, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the model goes first.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<StreamingSummaryViewModel> m_model;
    QList<Result<SummaryResult, BackendError>> m_results;
};

// Supplies main() with an application object, which the network classes need for their events. The
// class uses Q_OBJECT inside a .cpp, so the moc output must be included below.
QTEST_MAIN(TestStreamingSummaryViewModel)
#include "tst_streaming_summary_viewmodel.moc"
