#pragma once

#include "backend/BackendError.h"
#include "summaries/SummarizationStreamingEvent.h"

#include <QObject>

#include <functional>
#include <optional>

namespace pendra {

// The events of one summary stream attempt, delivered one at a time and then ended once, normally (no
// error) or with an error. Nothing is delivered after the sequence is destroyed: destroying it is how
// a reader stops early. Main thread.
class SummaryEventSequence : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const SummarizationStreamingEvent& event)>;
    using EndHandler = std::function<void(const std::optional<BackendError>& error)>;

    using QObject::QObject;
    ~SummaryEventSequence() override = default;

    // Called once; the handlers run from the event loop, never inside start().
    virtual void start(EventHandler onEvent, EndHandler onEnd) = 0;
};

} // namespace pendra
