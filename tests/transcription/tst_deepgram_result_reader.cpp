/*
 * Feeds literal JSON to the static functions of DeepgramResultReader and LiveTranscriptionEndpoint
 * and compares what comes back, without a server or a socket. The reader cases cover a whole
 * result, its optional fields, its times and its speaker number; the endpoint cases cover the
 * listen address and text that is shortened before use. Qt Test runs a slot once for each row that
 * its _data partner adds, so a rule is usually one row. The only state outside a single call is
 * the address variable in the environment, which listenUrl() sets and removes again for each row.
 */
#include "transcription/DeepgramResultReader.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <limits>

using namespace pendra;

namespace {
QJsonObject object(const char* json)
{
    // Text that does not parse gives a null document and so an empty object, which means a typo in
    // a literal shows up as a missing result and not as a parse error.
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class TestDeepgramResultReader : public QObject {
    Q_OBJECT

private slots:
    void finalResultWithWords()
    {
        const auto response = DeepgramResultReader::readResult(object(R"({
            "type":"Results","is_final":true,"start":1.5,"duration":2.0,"speech_final":true,
            "channel":{"alternatives":[{"transcript":"good morning","confidence":0.9,
                "words":[{"word":"good","start":1.5,"end":1.9,"confidence":0.95,"speaker":0}]}]}})"),
            QStringLiteral("session-9"));
        QVERIFY(response);
        QCOMPARE(response->transcript, QStringLiteral("good morning"));
        QCOMPARE(response->is_final, true);
        QCOMPARE(response->confidence, 0.9);
        QCOMPARE(response->start, 1.5);
        // The message has no end of its own: it is start plus duration, 1.5 + 2.0 = 3.5.
        QCOMPARE(response->end, 3.5);
        // Nothing outside the word list names a speaker, so the response takes it from there.
        // Speaker 0 is a real speaker and must not be mistaken for a missing one.
        QCOMPARE(response->speaker, 0);
        QCOMPARE(response->session_id, QStringLiteral("session-9"));
        QVERIFY(!response->timestamp);
        QCOMPARE(response->words->size(), 1);
        // first() needs a list that is not empty. The size check above leaves the slot when it
        // fails, so this line is not reached with an empty list.
        const TranscriptWord word = response->words->first();
        QCOMPARE(word.word, QStringLiteral("good"));
        QCOMPARE(word.start, 1.5);
        QCOMPARE(word.end, 1.9);
        QCOMPARE(word.confidence, 0.95);
        QCOMPARE(word.speaker, 0);
    }

    void optionalFields_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("isFinal");
        QTest::addColumn<bool>("hasEnd");
        QTest::addColumn<int>("wordCount"); // -1: no word list
        QTest::addColumn<bool>("hasSpeaker");

        QTest::newRow("no is_final") << R"({"start":1,"duration":1,"channel":{"alternatives":[{"transcript":"a"}]}})"
                                     << false << true << -1 << false;
        // The string "true" is not converted: the flag reads as false, and the transcript is still
        // delivered.
        QTest::newRow("is_final not a bool") << R"({"is_final":"true","channel":{"alternatives":[{"transcript":"a"}]}})"
                                             << false << false << -1 << false;
        // An end needs both numbers, so a start alone leaves it empty.
        QTest::newRow("start without duration")
            << R"({"is_final":true,"start":1.5,"channel":{"alternatives":[{"transcript":"a"}]}})" << true << false << -1
            << false;
        // An empty list is kept as a list with no entries, count 0, which is different from having
        // no list, count -1.
        QTest::newRow("empty words") << R"({"channel":{"alternatives":[{"transcript":"a","words":[]}]}})" << false
                                     << false << 0 << false;
        // An entry that is not an object costs the whole list, while the row below loses just the
        // one entry. The transcript survives in both.
        QTest::newRow("words not objects")
            << R"({"channel":{"alternatives":[{"transcript":"a","words":["a"]}]}})" << false << false << -1 << false;
        // The first entry has a number where its text should be and is dropped, which leaves "b"
        // and a count of 1. The speaker is checked for presence only.
        QTest::newRow("word without text skipped")
            << R"({"channel":{"alternatives":[{"transcript":"a","words":[{"word":7,"speaker":4},{"word":"b","speaker":3}]}]}})"
            << false << false << 1 << true;
    }

    void optionalFields()
    {
        QFETCH(QString, json);
        QFETCH(bool, isFinal);
        QFETCH(bool, hasEnd);
        QFETCH(int, wordCount);
        QFETCH(bool, hasSpeaker);
        const auto response
            = DeepgramResultReader::readResult(QJsonDocument::fromJson(json.toUtf8()).object(), std::nullopt);
        QVERIFY(response);
        QCOMPARE(response->is_final, isFinal);
        QCOMPARE(response->end.has_value(), hasEnd);
        // Presence comes first, because the size may be read only from a list that exists.
        QCOMPARE(response->words.has_value(), wordCount >= 0);
        if (wordCount >= 0)
            QCOMPARE(response->words->size(), wordCount);
        QCOMPARE(response->speaker.has_value(), hasSpeaker);
        QVERIFY(!response->session_id);
    }

    void times_data()
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double huge = std::numeric_limits<double>::max();
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("duration");
        // -1 can stand for "none" in both columns because a negative start is itself refused, as
        // the last row shows.
        QTest::addColumn<double>("expectedStart"); // -1: none
        QTest::addColumn<double>("expectedEnd"); // -1: none
        QTest::newRow("plain") << 1.5 << 2.0 << 1.5 << 3.5;
        QTest::newRow("empty result") << 0.0 << 0.0 << 0.0 << 0.0;
        // The largest double added to itself gives infinity, so the start is kept and the end is
        // left out.
        QTest::newRow("end overflows") << huge << huge << huge << -1.0;
        QTest::newRow("infinite duration") << 1.0 << inf << 1.0 << -1.0;
        QTest::newRow("duration not a number") << 1.0 << nan << 1.0 << -1.0;
        // 4.0 - 1.0 would give 3.0, a number that looks valid but lies before the start, so no end
        // is expected.
        QTest::newRow("negative duration") << 4.0 << -1.0 << 4.0 << -1.0;
        // Without a usable start there is no end either, even though the duration of 1.0 is fine.
        QTest::newRow("infinite start") << inf << 1.0 << -1.0 << -1.0;
        QTest::newRow("start not a number") << nan << 1.0 << -1.0 << -1.0;
        QTest::newRow("negative start") << -3.0 << 1.0 << -1.0 << -1.0;
    }

    void times()
    {
        QFETCH(double, start);
        QFETCH(double, duration);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        StreamingTranscriptionResponse response;
        // The old values prove that readTimes() clears what it can't fill: if it left them alone,
        // the row "infinite start" would find 7 and 8 here instead of nothing.
        response.start = 7;
        response.end = 8;
        DeepgramResultReader::readTimes(start, duration, response);
        QCOMPARE(response.start.value_or(-1), expectedStart);
        QCOMPARE(response.end.value_or(-1), expectedEnd);
    }

    void nothingToDeliver_data()
    {
        QTest::addColumn<QString>("json");
        // The reader returns nothing for an empty transcript, whereas DeepgramStreamingManager is
        // expected to pass one on.
        QTest::newRow("empty transcript") << R"({"channel":{"alternatives":[{"transcript":""}]}})";
        QTest::newRow("no alternatives") << R"({"channel":{"alternatives":[]}})";
        QTest::newRow("transcript not a string") << R"({"channel":{"alternatives":[{"transcript":5}]}})";
        QTest::newRow("channel not an object") << R"({"channel":[1]})";
    }

    void nothingToDeliver()
    {
        QFETCH(QString, json);
        QVERIFY(
            !DeepgramResultReader::readResult(QJsonDocument::fromJson(json.toUtf8()).object(), QStringLiteral("s")));
    }

    void speakers_data()
    {
        // QJsonDocument parses only an array or an object at the top level, so a bare value has to
        // be wrapped and taken out again with first().
        QTest::addColumn<QString>("json"); // the value, inside an array
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("number") << "[3]" << qint64(3);
        QTest::newRow("integral double") << "[2.0]" << qint64(2);
        // A fraction is refused rather than rounded to a neighbouring speaker.
        QTest::newRow("fraction") << "[2.5]" << qint64(-1);
        QTest::newRow("string") << R"(["2"])" << qint64(2);
        QTest::newRow("signed string") << R"(["+7"])" << qint64(7);
        QTest::newRow("negative string") << R"(["-1"])" << qint64(-1);
        QTest::newRow("negative number") << "[-1]" << qint64(-1);
        QTest::newRow("letters") << R"(["two"])" << qint64(-1);
        QTest::newRow("sign only") << R"(["-"])" << qint64(-1);
        // Twenty nines exceed the qint64 maximum of about 9.2e18. The text is refused, not cut to
        // the largest value.
        QTest::newRow("too large string") << R"(["99999999999999999999"])" << qint64(-1);
        QTest::newRow("boolean") << "[true]" << qint64(-1);
    }

    void speakers()
    {
        QFETCH(QString, json);
        QFETCH(qint64, expected);
        const auto speaker = DeepgramResultReader::readSpeaker(QJsonDocument::fromJson(json.toUtf8()).array().first());
        QCOMPARE(speaker.value_or(-1), expected);
    }

    void listenUrl_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("expected"); // empty: unusable
        // With no address set, the public host is used. The & inside the language is written as
        // %26, so it can't begin another parameter.
        QTest::newRow("default") << QByteArray() << "wss://api.deepgram.com/v1/listen?model=nova-3&language=fr%26x";
        QTest::newRow("loopback ws") << QByteArray("ws://127.0.0.1:4567")
                                     << "ws://127.0.0.1:4567/v1/listen?model=nova-3&language=fr%26x";
        // Only the scheme, host and port of the address are kept; its path gives way to
        // /v1/listen.
        QTest::newRow("localhost ws") << QByteArray("ws://localhost:80/ignored")
                                      << "ws://localhost:80/v1/listen?model=nova-3&language=fr%26x";
        QTest::newRow("remote wss") << QByteArray("wss://stt.example.org")
                                    << "wss://stt.example.org/v1/listen?model=nova-3&language=fr%26x";
        // Unencrypted ws passes for this machine alone. A remote host is refused, and so is the
        // private network address in the next row.
        QTest::newRow("remote ws") << QByteArray("ws://stt.example.org") << "";
        QTest::newRow("private ws") << QByteArray("ws://192.168.1.2:80") << "";
        QTest::newRow("https") << QByteArray("https://stt.example.org") << "";
        QTest::newRow("garbage") << QByteArray("::") << "";
    }

    void listenUrl()
    {
        QFETCH(QByteArray, address);
        QFETCH(QString, expected);
        // An empty row means no override at all, so the variable is removed rather than set to an
        // empty text.
        if (address.isEmpty())
            qunsetenv(LiveTranscriptionEndpoint::kAddressVariable);
        else
            qputenv(LiveTranscriptionEndpoint::kAddressVariable, address);
        const auto url = LiveTranscriptionEndpoint::listenUrl({ { "model", "nova-3" }, { "language", "fr&x" } });
        // This has to come before the checks: a failing QCOMPARE returns from the slot at once,
        // and the address would then leak into later rows.
        qunsetenv(LiveTranscriptionEndpoint::kAddressVariable);
        QCOMPARE(url.has_value(), !expected.isEmpty());
        if (url) {
            QCOMPARE(QString::fromUtf8(url->toEncoded()), expected);
            // Decoding once gives back "fr&x", which shows that the value was escaped exactly
            // once.
            QCOMPARE(QUrlQuery(*url).queryItemValue("language", QUrl::FullyDecoded), QStringLiteral("fr&x"));
        }
    }

    void boundedText()
    {
        const QString key = QStringLiteral("secret-key-123456");
        // The key is replaced wherever the text quotes it, and the line break becomes a space so
        // that the text stays on one line.
        QCOMPARE(
            LiveTranscriptionEndpoint::boundedText("closed for secret-key-123456\nnow", key), "closed for <key> now");
        const QString longText(500, QLatin1Char('x'));
        // 500 characters are cut to 200, and the ellipsis makes 201.
        QCOMPARE(LiveTranscriptionEndpoint::boundedText(longText).size(), 201);
        // A cut never splits a surrogate pair.
        const QString emoji = QString(199, QLatin1Char('a')) + QString::fromUtf8("😀") + QStringLiteral("tail");
        // The emoji takes two UTF-16 units, at positions 199 and 200. A cut after 200 units would
        // keep its first half, so the text stops at 199 units and the ellipsis follows.
        QCOMPARE(LiveTranscriptionEndpoint::boundedText(emoji), QString(199, QLatin1Char('a')) + QStringLiteral("…"));
    }
};

QTEST_GUILESS_MAIN(TestDeepgramResultReader)
#include "tst_deepgram_result_reader.moc"
