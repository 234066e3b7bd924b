#include "platform/ReplyGuard.h"

#include <QNetworkReply>

namespace pendra {

namespace {
    const char* const kBreachProperty = "pendraReplyBreach";

    double seconds(std::chrono::milliseconds duration)
    {
        return std::chrono::duration<double>(duration).count();
    }
} // namespace

void ReplyGuard::watch(QNetworkReply* reply, const ReplyLimits& limits, Clock& clock)
{
    new ReplyGuard(reply, limits, clock);
}

ReplyGuard::Breach ReplyGuard::breach(const QNetworkReply& reply)
{
    const QVariant value = reply.property(kBreachProperty);
    return value.isValid() ? Breach(value.toInt()) : Breach::none;
}

ReplyGuard::ReplyGuard(QNetworkReply* reply, const ReplyLimits& limits, Clock& clock)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_clock(clock)
{
    m_lastHeard = m_clock.now();
    // Progress either way counts as hearing from the peer; a body past the limit ends the exchange
    // before it is held in memory, whether its announced length or the bytes received say so.
    connect(reply, &QNetworkReply::uploadProgress, this, [this] { heard(); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        heard();
        if (received > m_limits.maxBytes || total > m_limits.maxBytes)
            end(Breach::tooLarge);
    });
    // Progress signals are throttled; readyRead is not, and what it brings waits in the reply's buffer.
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        heard();
        if (m_reply->bytesAvailable() > m_limits.maxBytes)
            end(Breach::tooLarge);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        heard();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limits.maxBytes)
            end(Breach::tooLarge);
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_silenceCheck.cancel();
        m_wholeLimit.cancel();
    });
    m_silenceCheck = m_clock.schedule(seconds(m_limits.silence), this, [this] { checkSilence(); });
    m_wholeLimit = m_clock.schedule(seconds(m_limits.whole), this, [this] { end(Breach::wholeExchange); });
}

void ReplyGuard::heard()
{
    m_lastHeard = m_clock.now();
}

void ReplyGuard::checkSilence()
{
    // One pending check at a time, moved on by what was heard since, rather than a timer per packet.
    const double due = m_lastHeard + seconds(m_limits.silence);
    if (m_clock.now() >= due) {
        end(Breach::silence);
        return;
    }
    m_silenceCheck = m_clock.schedule(due - m_clock.now(), this, [this] { checkSilence(); });
}

void ReplyGuard::end(Breach breach)
{
    if (m_reply->isFinished() || m_reply->property(kBreachProperty).isValid())
        return;
    m_silenceCheck.cancel();
    m_wholeLimit.cancel();
    m_reply->setProperty(kBreachProperty, int(breach));
    m_reply->abort();
}

} // namespace pendra
