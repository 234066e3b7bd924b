#pragma once

#include "backend/BackendError.h"
#include "summaries/SummarizationStreamingEvent.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pendra {

// A summary client as the streaming summary view model drives it. Main thread.
class StreamingSummarizationClient : public QObject {
    Q_OBJECT
public:
    using DeltaHandler = std::function<void(const QString& text)>;
    using Completion = std::function<void(const Result<SummaryResult, BackendError>& result)>;

    using QObject::QObject;
    ~StreamingSummarizationClient() override = default;

    // Asks for the summary of one transcript. onDelta gets every piece of streamed text in order; the
    // completion is called exactly once (synchronously for a blank transcript), unless the client is
    // destroyed first. Both run on the main thread.
    virtual void summarize(const QString& transcription, const std::optional<QString>& notes,
        const std::optional<QString>& templateKey, DeltaHandler onDelta, Completion completion)
        = 0;
};

} // namespace pendra
