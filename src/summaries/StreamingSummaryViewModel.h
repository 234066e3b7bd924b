#pragma once

#include "platform/Clock.h"
#include "backend/BackendError.h"
#include "summaries/StreamingSummarizationClient.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace pendra {

// The state of the one summary being streamed onto the screen. startStreamingSummary opens a client,
// appends every delta to displayedText, and at the end brings the shown text into line with the final
// summary, publishes the final values and calls the completion once. A stream silent for
// streamInactivityTimeoutNanoseconds ends with SummarizationStreamingError timedOut. A new start while a
// stream runs abandons that stream: its completion is called at once with
// SummarizationStreamingError::cancelled() and nothing it delivers later has any effect.
//
// Main thread. Every property emits its signal only when its value changes.
class StreamingSummaryViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayedText READ displayedText NOTIFY displayedTextChanged)
    Q_PROPERTY(QString displayedTextStripped READ displayedTextStripped NOTIFY displayedTextStrippedChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isDotsVisible READ isDotsVisible NOTIFY isDotsVisibleChanged)
    Q_PROPERTY(
        bool hasReceivedFirstSummaryCopy READ hasReceivedFirstSummaryCopy NOTIFY hasReceivedFirstSummaryCopyChanged)
public:
    using Completion = StreamingSummarizationClient::Completion;
    // Makes the client of one stream; throws BackendException when it cannot (a blank token).
    using ClientFactory = std::function<StreamingSummarizationClient*(const QString& accessToken)>;

    static constexpr quint64 kDefaultInactivityTimeoutNanoseconds = 600'000'000'000ULL;

    // clock: the inactivity timer's clock (it must outlive the view model); none means the real one.
    StreamingSummaryViewModel(ClientFactory clientFactory, quint64 streamInactivityTimeoutNanoseconds,
        Clock* clock = nullptr, QObject* parent = nullptr);
    ~StreamingSummaryViewModel() override;

    // A SummarizationStreamingService on the shared session: one reconnect after 0.5 s, default reader
    // and fallback.
    static StreamingSummarizationClient* defaultClientFactory(const QString& accessToken);

    const QString& displayedText() const { return m_displayedText; }
    const QString& displayedTextStripped() const;
    bool isStreaming() const { return m_isStreaming; }
    bool isDotsVisible() const { return m_isDotsVisible; }
    bool hasReceivedFirstSummaryCopy() const { return m_hasReceivedFirstSummaryCopy; }
    // Present exactly while a stream runs.
    const std::optional<QDateTime>& streamStartedAt() const { return m_streamStartedAt; }
    // The values of the last stream that succeeded.
    const std::optional<QString>& finalSummary() const { return m_finalSummary; }
    const std::optional<QString>& finalTitle() const { return m_finalTitle; }
    const std::optional<QStringList>& finalTags() const { return m_finalTags; }
    quint64 streamInactivityTimeoutNanoseconds() const { return m_streamInactivityTimeoutNanoseconds; }
    QUuid activeStreamSessionID() const { return m_activeStreamSessionID; }

    // Starts a stream and returns at once. The completion (optional) runs once on the main thread: with
    // the client's result unchanged, with the factory's error (before this call returns), with timedOut,
    // or with the cancellation error when a later start abandons this stream.
    void startStreamingSummary(const QString& accessToken, const QString& transcription,
        const std::optional<QString>& notes, const std::optional<QString>& templateKey, Completion completion = {});

    // Ends the stream of that session when it still runs (its note was deleted, say): the completion gets
    // SummarizationStreamingError::cancelled() and the client's request stops.
    void cancelStreamingSummary(const QUuid& sessionID);

signals:
    void displayedTextChanged();
    void displayedTextStrippedChanged();
    void isStreamingChanged();
    void isDotsVisibleChanged();
    void hasReceivedFirstSummaryCopyChanged();
    void streamStartedAtChanged();
    void finalValuesChanged();

private:
    void resetStreamingState();
    void armInactivityTimeout(const QUuid& sessionID);
    void applySummaryDelta(const QString& text, const QUuid& sessionID);
    void finishStreamingSummary(const Result<SummaryResult, BackendError>& result, const QUuid& sessionID);

    void setDisplayedText(const QString& text);
    void displayedTextDidChange();
    void setStreaming(bool on);
    void setHasReceivedFirstSummaryCopy(bool on);
    void setStreamStartedAt(const std::optional<QDateTime>& at);

    ClientFactory m_clientFactory;
    quint64 m_streamInactivityTimeoutNanoseconds;
    Clock* m_clock;
    QString m_displayedText;
    // Stripped again only for an observer of it, or when it is read after a change.
    mutable QString m_displayedTextStripped;
    mutable bool m_strippedStale = false;
    bool m_isStreaming = false;
    bool m_isDotsVisible = false;
    bool m_hasReceivedFirstSummaryCopy = false;
    std::optional<QDateTime> m_streamStartedAt;
    std::optional<QString> m_finalSummary;
    std::optional<QString> m_finalTitle;
    std::optional<QStringList> m_finalTags;
    ScheduledCall m_inactivityTimeoutTask;
    Completion m_pendingCompletion;
    QUuid m_activeStreamSessionID;
    QPointer<StreamingSummarizationClient> m_activeClient;
};

} // namespace pendra
