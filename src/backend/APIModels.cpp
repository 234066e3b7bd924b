/*
 * Reads and writes the JSON records of the backend field by field. Each fromJson wraps the value
 * in a JsonObjectReader, fills a fresh record and asks the reader once, at the end, whether
 * anything failed, so a half-filled record is never returned. Each toJson hands its fields to a
 * JsonObjectWriter and returns the writer's result, which may be an error as well. The two
 * directions repeat the key names as literals, so a renamed key has to change in both.
 */
#include "backend/APIModels.h"

#include "platform/JsonCoding.h"

namespace pendra {

namespace {
    // An empty path marks a record read on its own, whose errors are then placed under the
    // record's name; a nested record keeps the path its caller built.
    QString recordPath(const QString& path, const char* record)
    {
        return path.isEmpty() ? QString::fromLatin1(record) : path;
    }
} // namespace

// Only the word itself is required. Times, confidence and speaker stay unset when the key is
// missing, so a caller can tell an unknown start from a start of 0.0.
Result<TranscriptWord, JsonError> TranscriptWord::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "TranscriptWord"));
    TranscriptWord record;
    record.word = reader.requiredString("word");
    record.start = reader.optionalDouble("start");
    record.end = reader.optionalDouble("end");
    record.confidence = reader.optionalDouble("confidence");
    record.speaker = reader.optionalInt("speaker");
    // The fields above are read without a check in between; the reader keeps the failure until it
    // is asked here, and this test must stay after the last read.
    if (!reader.ok())
        return reader.error();
    return record;
}

// The optionals are passed on without being unwrapped, so it is the writer that leaves out the
// unset ones and no default value is made up here.
Result<QJsonObject, JsonError> TranscriptWord::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TranscriptWord"));
    writer.add("word", word);
    writer.add("start", start);
    writer.add("end", end);
    writer.add("confidence", confidence);
    writer.add("speaker", speaker);
    return writer.result();
}

// No key is required, so an empty object gives a valid record with nothing set. Callers have to
// test each field before use.
Result<StreamingTranscriptionResponse, JsonError> StreamingTranscriptionResponse::fromJson(
    const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "StreamingTranscriptionResponse"));
    StreamingTranscriptionResponse record;
    record.session_id = reader.optionalString("session_id");
    record.transcript = reader.optionalString("transcript");
    record.is_final = reader.optionalBool("is_final");
    record.speaker = reader.optionalInt("speaker");
    record.confidence = reader.optionalDouble("confidence");
    record.start = reader.optionalDouble("start");
    record.end = reader.optionalDouble("end");
    // A missing list stays unset, which is not the same as a list that is present but empty.
    record.words = reader.optionalArray<TranscriptWord>("words");
    record.timestamp = reader.optionalString("timestamp");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> StreamingTranscriptionResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("StreamingTranscriptionResponse"));
    writer.add("session_id", session_id);
    writer.add("transcript", transcript);
    writer.add("is_final", is_final);
    writer.add("speaker", speaker);
    writer.add("confidence", confidence);
    writer.add("start", start);
    writer.add("end", end);
    // Takes the optional list as it is, so unset and empty remain two different cases for the
    // writer.
    writer.addArray("words", words);
    writer.add("timestamp", timestamp);
    return writer.result();
}

// An object with key and title but no description is refused; one that lacks only the category is
// accepted.
Result<Template, JsonError> Template::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "Template"));
    Template record;
    record.key = reader.requiredString("key");
    record.title = reader.requiredString("title");
    record.description = reader.requiredString("description");
    record.category = reader.optionalString("category");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> Template::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("Template"));
    writer.add("key", key);
    writer.add("title", title);
    writer.add("description", description);
    writer.add("category", category);
    return writer.result();
}

// The list is required: an object without the templates key is an error, whereas an empty array is
// a valid answer with no templates.
Result<TemplatesResponse, JsonError> TemplatesResponse::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "TemplatesResponse"));
    TemplatesResponse record;
    record.templates = reader.requiredArray<Template>("templates");
    if (!reader.ok())
        return reader.error();
    return record;
}

// The list is not optional here, so there is no unset state that could drop the key from the
// output.
Result<QJsonObject, JsonError> TemplatesResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TemplatesResponse"));
    writer.addArray("templates", templates);
    return writer.result();
}

// The status must be present, but its text is not interpreted; deciding which status counts as
// healthy is left to the caller.
Result<HealthCheckResponse, JsonError> HealthCheckResponse::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "HealthCheckResponse"));
    HealthCheckResponse record;
    record.status = reader.requiredString("status");
    record.message = reader.optionalString("message");
    record.version = reader.optionalString("version");
    record.build_number = reader.optionalString("build_number");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> HealthCheckResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("HealthCheckResponse"));
    writer.add("status", status);
    writer.add("message", message);
    writer.add("version", version);
    writer.add("build_number", build_number);
    return writer.result();
}

// Beyond what the reader demands of a required string, nothing is checked about the key, so a
// successful result does not show that the service will accept it.
Result<DeepgramAuthResponse, JsonError> DeepgramAuthResponse::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "DeepgramAuthResponse"));
    DeepgramAuthResponse record;
    record.key = reader.requiredString("key");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> DeepgramAuthResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("DeepgramAuthResponse"));
    writer.add("key", key);
    return writer.result();
}

// The count of ended sessions is required even though the record starts it at 0; a reply without
// it is an error and does not pass for zero ended sessions.
Result<TranscriptionSessionStartResponse, JsonError> TranscriptionSessionStartResponse::fromJson(
    const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "TranscriptionSessionStartResponse"));
    TranscriptionSessionStartResponse record;
    record.session_id = reader.requiredString("session_id");
    record.message = reader.requiredString("message");
    record.ended_previous_sessions = reader.requiredInt("ended_previous_sessions");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> TranscriptionSessionStartResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TranscriptionSessionStartResponse"));
    writer.add("session_id", session_id);
    writer.add("message", message);
    writer.add("ended_previous_sessions", ended_previous_sessions);
    return writer.result();
}

// Session and status are required, while text and duration may be missing, so a session can be
// ended without either.
Result<TranscriptionSessionEndRequest, JsonError> TranscriptionSessionEndRequest::fromJson(
    const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "TranscriptionSessionEndRequest"));
    TranscriptionSessionEndRequest record;
    record.session_id = reader.requiredString("session_id");
    record.status = reader.requiredString("status");
    record.transcription_text = reader.optionalString("transcription_text");
    record.duration_seconds = reader.optionalInt("duration_seconds");
    if (!reader.ok())
        return reader.error();
    return record;
}

// An unset text is left out, whereas an empty string is a value that was set; callers choose
// between the two by how they fill the record.
Result<QJsonObject, JsonError> TranscriptionSessionEndRequest::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TranscriptionSessionEndRequest"));
    writer.add("session_id", session_id);
    writer.add("status", status);
    writer.add("transcription_text", transcription_text);
    writer.add("duration_seconds", duration_seconds);
    return writer.result();
}

// Both strings are required, so a reply that only confirms the session without a message is
// refused.
Result<TranscriptionSessionEndResponse, JsonError> TranscriptionSessionEndResponse::fromJson(
    const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "TranscriptionSessionEndResponse"));
    TranscriptionSessionEndResponse record;
    record.session_id = reader.requiredString("session_id");
    record.message = reader.requiredString("message");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> TranscriptionSessionEndResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TranscriptionSessionEndResponse"));
    writer.add("session_id", session_id);
    writer.add("message", message);
    return writer.result();
}

// The dotted name serves as the error path only when the details are read on their own with an
// empty path.
Result<LLMErrorResponse::ErrorDetails, JsonError> LLMErrorResponse::ErrorDetails::fromJson(
    const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "LLMErrorResponse.ErrorDetails"));
    ErrorDetails record;
    record.message = reader.requiredString("message");
    record.type = reader.optionalString("type");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> LLMErrorResponse::ErrorDetails::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("LLMErrorResponse.ErrorDetails"));
    writer.add("message", message);
    writer.add("type", type);
    return writer.result();
}

// The error object is required, so a body of another shape fails here; callers can take that
// failure as a sign that the body is not an error reply of this form.
Result<LLMErrorResponse, JsonError> LLMErrorResponse::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "LLMErrorResponse"));
    LLMErrorResponse record;
    record.error = reader.requiredRecord<ErrorDetails>("error");
    if (!reader.ok())
        return reader.error();
    return record;
}

// Nests the details under their own key: a message of "busy" with no type gives {"error":
// {"message": "busy"}}.
Result<QJsonObject, JsonError> LLMErrorResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("LLMErrorResponse"));
    writer.addRecord("error", error);
    return writer.result();
}

} // namespace pendra
