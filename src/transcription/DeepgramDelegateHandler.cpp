/*
 * Forwards each delegate call to the closure stored for it at construction. An empty closure drops
 * its event, so a caller passes only the handlers it needs. Both kinds of failure report end in
 * the same error closure.
 */
#include "transcription/DeepgramDelegateHandler.h"

namespace pendra {

DeepgramDelegateHandler::DeepgramDelegateHandler(TranscriptHandler onTranscriptReceived,
    std::function<void()> onConnected, ErrorHandler onError, std::function<void()> onUtteranceEnd,
    std::function<void()> onSpeechStarted)
    : m_onTranscriptReceived(std::move(onTranscriptReceived))
    , m_onConnected(std::move(onConnected))
    , m_onError(std::move(onError))
    , m_onUtteranceEnd(std::move(onUtteranceEnd))
    , m_onSpeechStarted(std::move(onSpeechStarted))
{
}

void DeepgramDelegateHandler::didConnect()
{
    if (m_onConnected)
        m_onConnected();
}

void DeepgramDelegateHandler::didReceiveTranscript(const StreamingTranscriptionResponse& response)
{
    if (m_onTranscriptReceived)
        m_onTranscriptReceived(response);
}

void DeepgramDelegateHandler::didFailWithError(const BackendError& error)
{
    if (m_onError)
        m_onError(error);
}

// Wraps the bare text in an error of the client's domain with code 500, so the receiver needs one
// handler: the client's message about an invalid URL arrives the same way as a lost connection.
void DeepgramDelegateHandler::didFailWithMessage(const QString& message)
{
    if (m_onError)
        m_onError(BackendError(QString::fromLatin1(DeepgramDirectClient::kErrorDomain), kMessageErrorCode, message));
}

void DeepgramDelegateHandler::didReceiveSpeechStarted()
{
    if (m_onSpeechStarted)
        m_onSpeechStarted();
}

void DeepgramDelegateHandler::didReceiveUtteranceEnd()
{
    if (m_onUtteranceEnd)
        m_onUtteranceEnd();
}

} // namespace pendra
