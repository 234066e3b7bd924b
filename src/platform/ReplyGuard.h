#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QtGlobal>

#include <chrono>

class QNetworkReply;

namespace pendra {

// What one network exchange may cost: how long the peer may stay silent, how long the whole exchange
// may take however steadily bytes trickle in, and how large the reply may grow.
struct ReplyLimits {
    std::chrono::milliseconds silence;
    std::chrono::milliseconds whole;
    qint64 maxBytes;

    // The usual whole-exchange limit for a silence limit: a reply may take four times as long in all.
    static ReplyLimits forSilence(std::chrono::milliseconds silence, qint64 maxBytes)
    {
        return { silence, silence * 4, maxBytes };
    }
};

// Holds a reply to its limits on a Clock (so tests move time instead of waiting). A reply past a limit
// is aborted; it then finishes with QNetworkReply::OperationCanceledError and breach() says which limit
// it went past. Lives as long as the reply. Main thread only.
class ReplyGuard : public QObject {
public:
    enum class Breach { none, silence, wholeExchange, tooLarge };

    static void watch(QNetworkReply* reply, const ReplyLimits& limits, Clock& clock);
    static Breach breach(const QNetworkReply& reply);

private:
    ReplyGuard(QNetworkReply* reply, const ReplyLimits& limits, Clock& clock);
    void heard();
    void checkSilence();
    void end(Breach breach);

    QNetworkReply* m_reply;
    ReplyLimits m_limits;
    Clock& m_clock;
    double m_lastHeard = 0;
    ScheduledCall m_silenceCheck;
    ScheduledCall m_wholeLimit;
};

} // namespace pendra
