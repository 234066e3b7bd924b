#pragma once

#include "backend/BackendError.h"
#include "summaries/SummarizationStreamingEvent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace pendra {

// Turns the lines of a summary event stream into events. "data:" lines are collected; an empty line
// ends the event, whose data (the lines joined with LF) is one JSON object. Other lines (event names,
// identifiers, retry hints, comments) change nothing.
class SummarizationSSEParser {
public:
    // The data values of the event being read, as they arrived (UTF-8).
    QList<QByteArray> pendingDataLines;

    // Reads one line; the events it completes are appended to out. A failure to decode an event is
    // returned (the pending data is cleared all the same).
    std::optional<BackendError> consumeSSELine(QByteArrayView line, QList<SummarizationStreamingEvent>& out);
    // At the end of the body: the event of data lines that no empty line closed.
    std::optional<BackendError> finish(QList<SummarizationStreamingEvent>& out);

    // The event of one data text: none for an unknown type or a delta without text.
    static std::optional<BackendError> decodeSummaryEvent(
        const QByteArray& data, QList<SummarizationStreamingEvent>& out);

private:
    std::optional<BackendError> flush(QList<SummarizationStreamingEvent>& out);
    QByteArray m_joined;
};

} // namespace pendra
