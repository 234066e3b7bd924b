/*
 * Turns one JSON message into a StreamingTranscriptionResponse without trusting the type of any
 * field. readResult checks for a usable transcript first, then fills the optional parts through
 * readTimes, readWords and readSpeaker. The functions keep no state between calls, so each message
 * is read on its own.
 */
#include "transcription/DeepgramResultReader.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace pendra {

Q_LOGGING_CATEGORY(lcResultReader, "pendra.transcription.DeepgramResultReader", QtInfoMsg)

namespace {

    std::optional<double> number(const QJsonValue& value)
    {
        if (!value.isDouble())
            return std::nullopt;
        return value.toDouble();
    }

    // Accepts ASCII digits after at most one sign. "+7" passes, while "", "+", " 7" and "7.0" do
    // not, so text that toLongLong would tolerate, such as surrounding spaces, is refused
    // beforehand.
    bool isDecimalInteger(const QString& text)
    {
        qsizetype i = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
        if (i >= text.size())
            return false;
        for (; i < text.size(); ++i) {
            if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
                return false;
        }
        return true;
    }

} // namespace

std::optional<qint64> DeepgramResultReader::readSpeaker(const QJsonValue& value)
{
    std::optional<qint64> speaker;
    if (value.isDouble()) {
        const double raw = value.toDouble();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(raw) && std::trunc(raw) == raw && raw >= double(std::numeric_limits<qint64>::min())
            && raw < 9223372036854775808.0)
            speaker = qint64(raw);
    } else if (value.isString()) {
        const QString text = value.toString();
        // The digits can still be too many for 64 bits; ok is then false and the speaker stays
        // empty.
        if (isDecimalInteger(text)) {
            bool ok = false;
            const qint64 parsed = text.toLongLong(&ok, 10);
            if (ok)
                speaker = parsed;
        }
    }
    if (speaker && *speaker < 0)
        return std::nullopt;
    return speaker;
}

std::optional<QList<TranscriptWord>> DeepgramResultReader::readWords(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray entries = value.toArray();
    QList<TranscriptWord> words;
    words.reserve(entries.size());
    for (const QJsonValue& entryValue : entries) {
        // One entry that is not an object rejects the whole list, whereas an object without a
        // string "word" costs just that entry. An empty array gives an empty list, not none.
        if (!entryValue.isObject())
            return std::nullopt;
        const QJsonObject entry = entryValue.toObject();
        const QJsonValue word = entry.value(QLatin1String("word"));
        if (!word.isString())
            continue;
        words.append(TranscriptWord {
            word.toString(),
            number(entry.value(QLatin1String("start"))),
            number(entry.value(QLatin1String("end"))),
            number(entry.value(QLatin1String("confidence"))),
            readSpeaker(entry.value(QLatin1String("speaker"))),
        });
    }
    return words;
}

void DeepgramResultReader::readTimes(
    std::optional<double> start, std::optional<double> duration, StreamingTranscriptionResponse& response)
{
    // Clearing both first means that every early return below leaves no stale time in the
    // response.
    response.start = std::nullopt;
    response.end = std::nullopt;
    // A time that is not a place in the stream would end up in the note and make it unsavable; the
    // result's text is still good, so only the times are dropped.
    if (start && !(std::isfinite(*start) && *start >= 0)) {
        qCWarning(lcResultReader) << "Dropped the times of a result whose start is not a place in the stream:"
                                  << *start;
        return;
    }
    response.start = start;
    if (!start || !duration)
        return;
    // With start 12.5 and duration 2.5 the end is 15. The check is written as a negated >= so that
    // a NaN duration fails it too; start is kept in that case.
    const double end = *start + *duration;
    if (!(*duration >= 0 && std::isfinite(end))) {
        qCWarning(lcResultReader) << "Dropped the end of a result whose duration is unusable: start" << *start
                                  << "duration" << *duration;
        return;
    }
    response.end = end;
}

std::optional<StreamingTranscriptionResponse> DeepgramResultReader::readResult(
    const QJsonObject& message, const std::optional<QString>& sessionId)
{
    // toObject() on anything but an object gives an empty one, so a missing or mistyped "channel"
    // ends up at the isArray() test and yields none.
    const QJsonValue alternatives
        = message.value(QLatin1String("channel")).toObject().value(QLatin1String("alternatives"));
    if (!alternatives.isArray() || alternatives.toArray().isEmpty() || !alternatives.toArray().first().isObject())
        return std::nullopt;
    const QJsonObject first = alternatives.toArray().first().toObject();
    const QJsonValue transcript = first.value(QLatin1String("transcript"));
    if (!transcript.isString() || transcript.toString().isEmpty())
        return std::nullopt;

    StreamingTranscriptionResponse response;
    response.session_id = sessionId;
    response.transcript = transcript.toString();
    const QJsonValue isFinal = message.value(QLatin1String("is_final"));
    response.is_final = isFinal.isBool() && isFinal.toBool();
    response.confidence = number(first.value(QLatin1String("confidence")));
    readTimes(
        number(message.value(QLatin1String("start"))), number(message.value(QLatin1String("duration"))), response);
    response.words = readWords(first.value(QLatin1String("words")));
    // The result takes the speaker of the first word that was kept. If that word has none, neither
    // has the result, even when later words name one.
    if (response.words && !response.words->isEmpty())
        response.speaker = response.words->first().speaker;
    return response;
}

} // namespace pendra
