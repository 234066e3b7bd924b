/*
 * Collects the data lines of a summary event stream and decodes them as one JSON event at an empty
 * line or at the end of the body. consumeSSELine trims and stores, flush joins and clears, and
 * decodeSummaryEvent checks the fields and appends at most one event. A returned error means that
 * nothing was appended for that event; std::nullopt means no failure, not that an event came out.
 */
#include "summaries/SummarizationSSEParser.h"

#include "summaries/SummarizationStreamingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pendra {

namespace {

    bool isHorizontalSpace(char c)
    {
        return c == ' ' || c == '\t';
    }

    BackendError typeMismatch(const char* key, const char* expected)
    {
        return JsonError::decoding(JsonError::typeMismatch,
            QStringLiteral("Expected %1 for \"%2\" in the summary event.")
                .arg(QLatin1String(expected), QLatin1String(key)));
    }

    // A member that is missing or null is absent; any other non-string value is a type error.
    std::optional<BackendError> readString(const QJsonObject& object, const char* key, std::optional<QString>& value)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            return typeMismatch(key, "a string");
        value = v.toString();
        return std::nullopt;
    }

} // namespace

std::optional<BackendError> SummarizationSSEParser::consumeSSELine(
    QByteArrayView line, QList<SummarizationStreamingEvent>& out)
{
    if (line.isEmpty())
        return flush(out);
    if (!line.startsWith("data:"))
        return std::nullopt;
    // 5 is the length of "data:". In "data: {} " (9 bytes) begin moves to 6 and end to 8, which
    // leaves "{}". A line with nothing but blanks after the colon is stored as an empty value.
    qsizetype begin = 5;
    qsizetype end = line.size();
    while (begin < end && isHorizontalSpace(line[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(line[end - 1]))
        --end;
    // The view may point into the caller's read buffer, so the bytes are copied to outlast this
    // call.
    pendingDataLines.append(line.sliced(begin, end - begin).toByteArray());
    return std::nullopt;
}

std::optional<BackendError> SummarizationSSEParser::finish(QList<SummarizationStreamingEvent>& out)
{
    return flush(out);
}

std::optional<BackendError> SummarizationSSEParser::flush(QList<SummarizationStreamingEvent>& out)
{
    // A second empty line in a row, or the end of the body right after one, closes no event and is
    // not an error.
    if (pendingDataLines.isEmpty())
        return std::nullopt;
    if (pendingDataLines.size() == 1) {
        m_joined = pendingDataLines.first();
    } else {
        // The LF goes between lines, not after the last. JSON treats it as white space between
        // tokens, so an object spread over several data lines still parses.
        m_joined.clear();
        for (qsizetype i = 0; i < pendingDataLines.size(); ++i) {
            if (i > 0)
                m_joined.append('\n');
            m_joined.append(pendingDataLines.at(i));
        }
    }
    pendingDataLines.clear(); // keeps its storage for the next event
    return decodeSummaryEvent(m_joined, out);
}

std::optional<BackendError> SummarizationSSEParser::decodeSummaryEvent(
    const QByteArray& data, QList<SummarizationStreamingEvent>& out)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // Tested ahead of the general parse failure so that bad text encoding keeps an error case of
    // its own.
    if (parseError.error == QJsonParseError::IllegalUTF8String)
        return SummarizationStreamingError::make(SummarizationStreamingError::Case::invalidUTF8);
    if (parseError.error != QJsonParseError::NoError)
        return JsonError::decoding(JsonError::dataCorrupted,
            QStringLiteral("The summary event is not valid JSON: %1.").arg(parseError.errorString()));
    if (!document.isObject())
        return JsonError::decoding(JsonError::typeMismatch, QStringLiteral("The summary event is not a JSON object."));
    const QJsonObject object = document.object();

    std::optional<QString> type;
    if (auto error = readString(object, "type", type))
        return error;
    // readString leaves type unset for a null as well as for a missing member, so both end here.
    if (!type)
        return JsonError::decoding(JsonError::keyNotFound, QStringLiteral("The summary event has no \"type\"."));

    std::optional<QString> text, summary, title, errorText;
    std::optional<QStringList> tags;
    // Fields are checked before the type is looked at, so an event of an unknown type with
    // "title": 5 is an error, although with valid fields it would be ignored.
    for (auto [key, value] : { std::pair { "text", &text }, std::pair { "summary", &summary },
             std::pair { "title", &title }, std::pair { "error", &errorText } }) {
        if (auto error = readString(object, key, *value))
            return error;
    }
    const QJsonValue tagsValue = object.value(QLatin1String("tags"));
    // A single element that is not a string fails the whole event. An empty array gives an empty
    // list, which stays distinct from absent tags.
    if (!tagsValue.isUndefined() && !tagsValue.isNull()) {
        if (!tagsValue.isArray())
            return typeMismatch("tags", "an array of strings");
        QStringList list;
        const QJsonArray array = tagsValue.toArray();
        list.reserve(array.size());
        for (const QJsonValue& tag : array) {
            if (!tag.isString())
                return typeMismatch("tags", "an array of strings");
            list.append(tag.toString());
        }
        tags = std::move(list);
    }

    // A delta whose text is "" still becomes an event; only a missing or null text yields none.
    if (*type == QLatin1String("delta")) {
        if (text)
            out.append(SummarizationStreamingEvent::delta(*text));
    } else if (*type == QLatin1String("done")) {
        // A missing summary becomes an empty string, while title, tags and error stay optional, so
        // their absence reaches the receiver.
        out.append(SummarizationStreamingEvent::done(summary.value_or(QString()), title, tags, errorText));
    }
    return std::nullopt;
}

} // namespace pendra
