#include "audio/ChunkSender.h"
#include "audio/ProcessTapRecorderError.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"

#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QTest>

using namespace pendra;
using namespace std::chrono_literals;
using pendra::test::AudioFixtures;
using pendra::test::LogCapture;
using pendra::test::ManualClock;

namespace {

// 2026-03-02 09:00 UTC
constexpr double kClockStart = 1772442000;
const SendableAudioFormatProperties kFormat { 48000, 1, 1 };

// A chunk of 0.256 s at 48 kHz; each index has its own tone so that chunks differ.
QByteArray chunkData(int index)
{
    const std::vector<float> samples = AudioFixtures::sine(200.0 + 50.0 * index, 0.256, 48000, 1, 0.3f);
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

// The live link as the sender sees it: every hand-over is kept, and the test answers when it likes.
struct ScriptedLink {
    struct Send {
        QByteArray audio;
        ChunkSender::SendCompletion completion;
        bool answered = false;
    };
    QList<Send> sends;

    ChunkSender::Link link()
    {
        return [this](const QByteArray& audio, ChunkSender::SendCompletion completion) {
            sends.append({ audio, std::move(completion) });
        };
    }
    void answer(qsizetype index, const std::optional<BackendError>& error = std::nullopt)
    {
        QVERIFY(!sends[index].answered);
        sends[index].answered = true;
        sends[index].completion(error);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

BackendError notConnected()
{
    return { QStringLiteral("DeepgramDirectClient"), 1001, QStringLiteral("WebSocket not connected") };
}

} // namespace

class TestChunkSender : public QObject {
    Q_OBJECT
private slots:
    // Chunks go out in capture order, at most three at a time, each once; completions free the slots.
    void sendsInOrderAtMostThreeInFlight()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        for (int i = 0; i < 5; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        QCOMPARE(link.sends.size(), 0); // the stream is not open yet: chunks wait
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 5);

        sender.openLink(1, link.link());
        QCOMPARE(link.sends.size(), 3);
        QCOMPARE(sender.activeTranscriptions(), 3);
        QCOMPARE(sender.activeTranscriptionsCounter()->load(), 3);
        link.answer(0);
        QCOMPARE(link.sends.size(), 4);
        link.answer(1);
        link.answer(2);
        link.answer(3);
        link.answer(4);
        QCOMPARE(link.sends.size(), 5);
        QCOMPARE(sender.activeTranscriptions(), 0);
        QVERIFY(sender.pendingChunksQueue().empty());

        // The same chunks through a fresh resampler, one after another, give the same bytes in the same order.
        TranscriptionFormatConverter reference;
        for (int i = 0; i < 5; ++i)
            QCOMPARE(link.sends[i].audio, *reference.convertToTranscriptionFormat(chunkData(i), kFormat));
    }

    // While the link is not connected, chunks keep their place and go again, in order, once it is.
    void notConnectedChunksWaitAndGoAgainInOrder()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        for (int i = 0; i < 3; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        QCOMPARE(link.sends.size(), 3);
        const QByteArray firstAttempt = link.sends[0].audio;
        link.answer(0, notConnected());
        link.answer(1, notConnected());
        link.answer(2, notConnected());
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 3);
        QVERIFY(sender.isWaitingToRetry());

        // New audio queues behind the waiting chunks; nothing goes while the link is down.
        sender.enqueueChunk(1, chunkData(3), kFormat);
        QCOMPARE(link.sends.size(), 3);
        clock.advance(999ms);
        QCOMPARE(link.sends.size(), 3);

        // Connected again: the waiting chunks go at once, first in first out, not converted a second time.
        sender.linkReady(1);
        QCOMPARE(link.sends.size(), 6);
        QCOMPARE(link.sends[3].audio, firstAttempt);
        QCOMPARE(link.sends[4].audio, link.sends[1].audio);
        QCOMPARE(link.sends[5].audio, link.sends[2].audio);
        link.answer(3);
        QCOMPARE(link.sends.size(), 7); // the fourth chunk follows
        QCOMPARE(sender.pendingChunksQueue().size(), size_t(0));

        // Without a connected event the wait ends after a second.
        link.answer(4);
        link.answer(5);
        link.answer(6);
        sender.enqueueChunk(1, chunkData(4), kFormat);
        QCOMPARE(link.sends.size(), 8);
        link.answer(7, notConnected());
        clock.advance(999ms);
        QCOMPARE(link.sends.size(), 8);
        clock.advance(1ms);
        QCOMPARE(link.sends.size(), 9);
        QCOMPARE(link.sends[8].audio, link.sends[7].audio);
    }

    // A chunk refused while a later one went out would arrive out of order: it is dropped instead.
    void chunkOvertakenByALaterOneIsDropped()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        LogCapture logs;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        for (int i = 0; i < 3; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        link.answer(0, notConnected());
        link.answer(1);
        link.answer(2);
        clock.advance(1s);
        QCOMPARE(link.sends.size(), 3);
        QVERIFY(sender.pendingChunksQueue().empty());
        QVERIFY(logs.contains(QStringLiteral("would reach the link after later audio")));
    }

    void retryPolicy_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QList<int>>("retryDelaysMs"); // the waits before each further attempt
        QTest::addColumn<bool>("streamClosed");

        QTest::newRow("generic: retried after 2, 4 and 6 s, then given up")
            << QStringLiteral("QWebSocket") << 7 << QStringLiteral("write failed") << QList<int> { 2000, 4000, 6000 }
            << false;
        QTest::newRow("401: given up at once") << QStringLiteral("LLMTranscriberError") << 401
                                               << QStringLiteral("Authentication failed.") << QList<int> {} << false;
        QTest::newRow("403: given up at once")
            << QStringLiteral("TranscriptionService") << 403 << QStringLiteral("Forbidden") << QList<int> {} << false;
        QTest::newRow("141: the stream is gone; waiting chunks go with it")
            << QStringLiteral("TranscriptionService") << 141
            << QStringLiteral("Deepgram direct streaming not initialized") << QList<int> {} << true;
    }
    void retryPolicy()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(QList<int>, retryDelaysMs);
        QFETCH(bool, streamClosed);

        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        LogCapture logs;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        sender.enqueueChunk(1, chunkData(0), kFormat);
        QCOMPARE(link.sends.size(), 1);
        const BackendError error(domain, code, description);

        link.answer(0, error);
        for (qsizetype attempt = 0; attempt < retryDelaysMs.size(); ++attempt) {
            clock.advance(std::chrono::milliseconds(retryDelaysMs[attempt] - 1));
            QCOMPARE(link.sends.size(), attempt + 1);
            clock.advance(1ms);
            QCOMPARE(link.sends.size(), attempt + 2);
            QCOMPARE(link.sends.last().audio, link.sends.first().audio); // converted once, sent as it was
            link.answer(attempt + 1, error);
        }
        QVERIFY(logs.contains(QStringLiteral("Failed to send audio chunk after 3 retries: ") + description));
        if (code == 401 || code == 403)
            QVERIFY(logs.contains(QStringLiteral("Authentication error, not retrying: ") + description));
        QCOMPARE(sender.isLinkOpen(), !streamClosed);
        clock.advance(10s);
        QCOMPARE(link.sends.size(), 1 + retryDelaysMs.size());
        // Given up: later chunks go on, when a stream is left to carry them.
        sender.enqueueChunk(1, chunkData(9), kFormat);
        QCOMPARE(link.sends.size(), 1 + retryDelaysMs.size() + (streamClosed ? 0 : 1));
    }

    // A send on a connected link without an answer is given up after 5 s and never sent again: it may still
    // reach the link.
    void timedOutChunkIsNotSentAgain()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        LogCapture logs;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        sender.linkReady(1);
        for (int i = 0; i < 4; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        QCOMPARE(link.sends.size(), 3);
        link.answer(1);
        link.answer(2);
        QCOMPARE(link.sends.size(), 4);
        clock.advance(5s);
        QVERIFY(logs.contains(QStringLiteral("Timeout sending chunk")));
        QCOMPARE(sender.activeTranscriptions(), 0);
        link.answer(0, notConnected()); // late: only logged
        link.answer(3);
        clock.advance(10s);
        QCOMPARE(link.sends.size(), 4);
        sender.enqueueChunk(1, chunkData(4), kFormat);
        QCOMPARE(link.sends.size(), 5);
        for (qsizetype i = 1; i < link.sends.size(); ++i)
            QVERIFY(link.sends[i].audio != link.sends[0].audio);
    }

    // The queue holds 200 chunks: a new one pushes out the oldest, a chunk put back pushes out the newest.
    void boundedQueue()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        LogCapture logs;
        sender.beginRecording(1);
        const QByteArray data = chunkData(0);
        for (int i = 0; i < 151; ++i)
            sender.enqueueChunk(1, data, kFormat);
        QVERIFY(!logs.contains(QStringLiteral("Queue is 75% full")));
        sender.enqueueChunk(1, data, kFormat);
        QVERIFY(
            logs.contains(QStringLiteral("[IOProc_CHUNK_QUEUE] Queue is 75% full (151/200). Audio may be lost soon!")));
        for (int i = 152; i < 200; ++i)
            sender.enqueueChunk(1, data, kFormat);
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 200);
        QCOMPARE(sender.pendingChunksQueue().front().sequence, quint64(1));

        sender.enqueueChunk(1, data, kFormat);
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 200);
        QCOMPARE(sender.pendingChunksQueue().front().sequence, quint64(2));
        QCOMPARE(sender.pendingChunksQueue().back().sequence, quint64(201));
        QVERIFY(logs.contains(QStringLiteral("[IOProc_CHUNK_QUEUE] ⚠️ AUDIO LOSS: Queue overflow! Dropping chunk "
                                             "with 49152 bytes. Queue size: 199/200")));

        PendingChunk failed;
        failed.data = data;
        failed.format = kFormat;
        failed.recordingId = 1;
        failed.sequence = 1;
        failed.retryCount = 1;
        sender.requeueChunkAtFront(failed);
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 200);
        QCOMPARE(sender.pendingChunksQueue().front().sequence, quint64(1));
        QCOMPARE(sender.pendingChunksQueue().back().sequence, quint64(200));
        QVERIFY(logs.contains(QStringLiteral("Queue overflow while re-queueing retry")));
    }

    // At the end of a recording its waiting chunks go first, in order, then the final chunk; then the queue
    // is empty and nothing of it reaches the next recording.
    void finishSendsWaitingChunksThenTheFinalOne()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        for (int i = 0; i < 4; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        sender.openLink(1, link.link());
        QCOMPARE(link.sends.size(), 3);
        for (int i = 0; i < 3; ++i)
            link.answer(i, notConnected()); // the connection went away: all three wait again

        std::optional<std::optional<BackendError>> finished;
        const QByteArray partial = chunkData(4).left(4 * 3000);
        sender.finishRecording(1, partial, kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        sender.linkReady(1);
        QCOMPARE(link.sends.size(), 6);
        link.answer(3);
        QCOMPARE(link.sends.size(), 7);
        link.answer(4);
        link.answer(5);
        QCOMPARE(link.sends.size(), 7); // the final chunk waits for the last one in flight
        link.answer(6);
        QCOMPARE(link.sends.size(), 8);
        QVERIFY(!finished);
        link.answer(7);
        QVERIFY(finished);
        QVERIFY(!finished->has_value());

        // What went out matches one resampler fed the recording's audio in order, drained at the end.
        TranscriptionFormatConverter reference;
        QByteArray expected;
        for (int i : { 0, 1, 2, 3 })
            expected += *reference.convertToTranscriptionFormat(chunkData(i), kFormat);
        expected += *reference.convertToTranscriptionFormat(partial, kFormat, true);
        QByteArray delivered;
        for (qsizetype i = 3; i < link.sends.size(); ++i)
            delivered += link.sends[i].audio;
        QCOMPARE(delivered, expected);

        sender.endRecording(1);
        sender.beginRecording(2);
        sender.enqueueChunk(1, chunkData(0), kFormat); // a late chunk of the first recording
        QVERIFY(sender.pendingChunksQueue().empty());
    }

    // A connected link that never answers does not hold the stop for more than 5 s; what waited is dropped.
    void finishIsBoundedInTime()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        sender.linkReady(1);
        for (int i = 0; i < 5; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        std::optional<std::optional<BackendError>> finished;
        sender.finishRecording(1, chunkData(5), kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        clock.advance(4999ms);
        ScriptedLink::settle();
        QVERIFY(!finished);
        clock.advance(1ms);
        ScriptedLink::settle();
        QVERIFY(finished && finished->has_value());
        QCOMPARE((*finished)->code(), int(ProcessTapRecorderError::timedOut));
        QVERIFY(sender.pendingChunksQueue().empty());
        const qsizetype handedOver = link.sends.size();
        QVERIFY(handedOver < 6); // the final chunk never went
        clock.advance(10s);
        QCOMPARE(link.sends.size(), handedOver);
    }

    // A stop while the link reconnects (the chunks are refused as not connected) keeps the waiting audio for as
    // long as a stop waits for the last words: a link back in that time carries all of it, then the final chunk;
    // one that stays away loses it only then.
    void finishWaitsForTheLinkToReconnect_data()
    {
        QTest::addColumn<int>("backAfterSeconds"); // 0: never
        QTest::newRow("back after 20 s") << 20;
        QTest::newRow("never back") << 0;
    }
    void finishWaitsForTheLinkToReconnect()
    {
        QFETCH(int, backAfterSeconds);
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        for (int i = 0; i < 3; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        for (int i = 0; i < 3; ++i)
            link.answer(i, notConnected());
        std::optional<std::optional<BackendError>> finished;
        sender.finishRecording(1, chunkData(3), kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        // Each second the link is tried again and still refuses.
        const auto refuseFor = [&](int seconds) {
            for (int second = 0; second < seconds; ++second) {
                for (qsizetype i = 0; i < link.sends.size(); ++i) {
                    if (!link.sends[i].answered)
                        link.answer(i, notConnected());
                }
                clock.advance(1s);
                ScriptedLink::settle();
            }
        };
        refuseFor(backAfterSeconds ? backAfterSeconds : 29);
        QVERIFY(!finished);
        if (!backAfterSeconds) {
            refuseFor(1);
            QVERIFY(finished && finished->has_value());
            QCOMPARE((*finished)->code(), int(ProcessTapRecorderError::timedOut));
            QVERIFY(sender.pendingChunksQueue().empty());
            return;
        }
        for (qsizetype i = 0; i < link.sends.size(); ++i) {
            if (!link.sends[i].answered)
                link.answer(i, notConnected());
        }
        const qsizetype before = link.sends.size();
        sender.linkReady(1);
        QCOMPARE(link.sends.size(), before + 3);
        clock.advance(4s); // the audio has its usual time from the reconnection, not from the stop
        for (qsizetype i = before; i < before + 3; ++i)
            link.answer(i);
        QCOMPARE(link.sends.size(), before + 4);
        link.answer(before + 3);
        QVERIFY(finished);
        QVERIFY(!finished->has_value());
        TranscriptionFormatConverter reference;
        QByteArray expected;
        for (int i : { 0, 1, 2 })
            expected += *reference.convertToTranscriptionFormat(chunkData(i), kFormat);
        expected += *reference.convertToTranscriptionFormat(chunkData(3), kFormat, true);
        QByteArray delivered;
        for (qsizetype i = before; i < link.sends.size(); ++i)
            delivered += link.sends[i].audio;
        QCOMPARE(delivered, expected);
    }

    // The final chunk that did not reach the service (refused because the link had just lost its connection, or
    // its write failed as the connection went) waits for the link as the chunks before it would, and goes as it was
    // converted once the link is back.
    void refusedFinalChunkWaitsForTheLink_data()
    {
        QTest::addColumn<bool>("writeFailed");
        QTest::newRow("refused as not connected") << false;
        QTest::newRow("write failed on the connected link") << true;
    }
    void refusedFinalChunkWaitsForTheLink()
    {
        QFETCH(bool, writeFailed);
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        sender.linkReady(1);
        for (int i = 0; i < 2; ++i) {
            sender.enqueueChunk(1, chunkData(i), kFormat);
            link.answer(i);
        }
        std::optional<std::optional<BackendError>> finished;
        const QByteArray partial = chunkData(2).left(4 * 3000);
        sender.finishRecording(1, partial, kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        QCOMPARE(link.sends.size(), 3);
        link.answer(2,
            writeFailed ? BackendError(QStringLiteral("QWebSocket"), 1, QStringLiteral("Error writing bytes to socket"))
                        : notConnected());
        QVERIFY(!finished);
        // Past the usual 5 s of a stop: the link is reconnecting, and refuses each try of every second.
        for (int second = 0; second < 8; ++second) {
            for (qsizetype i = 0; i < link.sends.size(); ++i) {
                if (!link.sends[i].answered)
                    link.answer(i, notConnected());
            }
            clock.advance(1s);
            ScriptedLink::settle();
        }
        QCOMPARE(link.sends.size(), 3 + 8);
        QVERIFY(!finished);
        link.answer(link.sends.size() - 1, notConnected());

        const qsizetype before = link.sends.size();
        sender.linkReady(1);
        QCOMPARE(link.sends.size(), before + 1);
        link.answer(before);
        QVERIFY(finished);
        QVERIFY(!finished->has_value());
        TranscriptionFormatConverter reference;
        QByteArray expected;
        for (int i : { 0, 1 })
            expected += *reference.convertToTranscriptionFormat(chunkData(i), kFormat);
        expected += *reference.convertToTranscriptionFormat(partial, kFormat, true);
        QCOMPARE(link.sends[0].audio + link.sends[1].audio + link.sends[before].audio, expected);
    }

    // A retry back-off just before the stop does not hold the waiting chunks past the stop's limit: at
    // the stop they go at once.
    void finishSendsWaitingChunksDespiteABackOff()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        sender.enqueueChunk(1, chunkData(0), kFormat);
        link.answer(0, BackendError(QStringLiteral("QWebSocket"), 7, QStringLiteral("write failed")));
        for (int i = 1; i < 4; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        QVERIFY(sender.isWaitingToRetry());
        QCOMPARE(link.sends.size(), 1);

        std::optional<std::optional<BackendError>> finished;
        sender.finishRecording(1, chunkData(4), kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        for (qsizetype i = 1; i < 6; ++i) {
            QVERIFY2(i < link.sends.size(), "a chunk waited for the back-off");
            link.answer(i);
        }
        QTRY_VERIFY(finished);
        QVERIFY(!finished->has_value());
        QCOMPARE(link.sends.size(), 6); // the failed chunk again, three waiting ones, the final one
        QCOMPARE(link.sends[1].audio, link.sends[0].audio);
    }

    // Without a stream nothing can be sent: the end of the recording does not wait.
    void finishWithoutAStream()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        sender.beginRecording(1);
        sender.enqueueChunk(1, chunkData(0), kFormat);
        std::optional<std::optional<BackendError>> finished;
        sender.finishRecording(1, chunkData(1), kFormat, [&](const std::optional<BackendError>& e) { finished = e; });
        ScriptedLink::settle();
        QVERIFY(finished && finished->has_value());
        QCOMPARE((*finished)->code(), int(ProcessTapRecorderError::noActiveSession));
        QVERIFY(sender.pendingChunksQueue().empty());
    }

    // Results of an earlier recording's sends change nothing of the next one.
    void earlierRecordingsResultsAreIgnored()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink first;
        ScriptedLink second;
        sender.beginRecording(1);
        sender.openLink(1, first.link());
        for (int i = 0; i < 3; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        sender.beginRecording(2);
        sender.openLink(2, second.link());
        for (int i = 0; i < 4; ++i)
            sender.enqueueChunk(2, chunkData(i), kFormat);
        QCOMPARE(second.sends.size(), 3);
        first.answer(0);
        first.answer(1, notConnected());
        QCOMPARE(sender.activeTranscriptions(), 3);
        QCOMPARE(second.sends.size(), 3);
        QCOMPARE(qsizetype(sender.pendingChunksQueue().size()), 1);
        QCOMPARE(sender.pendingChunksQueue().front().recordingId, quint64(2));
    }

    // The gate decides for each chunk taken from the queue; a skipped chunk frees its slot at once.
    void gateSkipsChunks()
    {
        ManualClock clock { kClockStart };
        ChunkSender sender(clock);
        ScriptedLink link;
        int judged = 0;
        sender.setGate([&](const PendingChunk& chunk) {
            ++judged;
            return chunk.sequence % 2 == 0;
        });
        sender.beginRecording(1);
        sender.openLink(1, link.link());
        for (int i = 0; i < 6; ++i)
            sender.enqueueChunk(1, chunkData(i), kFormat);
        QCOMPARE(judged, 6);
        QCOMPARE(link.sends.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestChunkSender)
#include "tst_chunksender.moc"
