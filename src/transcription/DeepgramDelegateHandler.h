#pragma once

#include "transcription/DeepgramDirectClient.h"

#include <functional>

namespace pendra {

// Turns the live client's delegate calls into calls of the closures the streaming caller handed over.
// It keeps no state and runs everything on the thread the client reports from.
class DeepgramDelegateHandler final : public DeepgramDirectClientDelegate {
public:
    using TranscriptHandler = std::function<void(const StreamingTranscriptionResponse&)>;
    using ErrorHandler = std::function<void(const BackendError&)>;

    // A failure the client can only put into words arrives as this code of the client's domain.
    static constexpr int kMessageErrorCode = 500;

    DeepgramDelegateHandler(TranscriptHandler onTranscriptReceived, std::function<void()> onConnected,
        ErrorHandler onError, std::function<void()> onUtteranceEnd = {}, std::function<void()> onSpeechStarted = {});

    void didConnect() override;
    void didReceiveTranscript(const StreamingTranscriptionResponse& response) override;
    void didFailWithError(const BackendError& error) override;
    void didFailWithMessage(const QString& message) override;
    void didReceiveSpeechStarted() override;
    void didReceiveUtteranceEnd() override;

private:
    const TranscriptHandler m_onTranscriptReceived;
    const std::function<void()> m_onConnected;
    const ErrorHandler m_onError;
    const std::function<void()> m_onUtteranceEnd;
    const std::function<void()> m_onSpeechStarted;
};

} // namespace pendra
