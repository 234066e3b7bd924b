/*
 * Ends an asynchronous call at most once and lets go of its network reply. Completion and cancel
 * both pass through finishOnce, whose flag lets the first one win; the deletion it schedules later
 * runs the destructor, which drops a reply still attached.
 */
#include "platform/PendingCall.h"

#include <QCoreApplication>
#include <QNetworkReply>

namespace pendra::detail {

PendingCallBase::PendingCallBase(QObject* context, QObject* owner)
    : QObject(owner ? owner : QCoreApplication::instance())
    , m_context(context)
    , m_guarded(context != nullptr)
{
    if (context)
        connect(context, &QObject::destroyed, this, [this] { cancel(); });
}

PendingCallBase::~PendingCallBase()
{
    abortReply();
}

void PendingCallBase::cancel()
{
    if (!finishOnce())
        return;
    abortReply();
}

void PendingCallBase::setReply(QNetworkReply* reply)
{
    m_reply = reply;
}

bool PendingCallBase::finishOnce()
{
    if (m_done)
        return false;
    m_done = true;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    // Deferred, because callers such as cancel() still use this object after finishOnce returns.
    deleteLater();
    return true;
}

void PendingCallBase::abortReply()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // Nothing may react to the reply any more: it belongs to a call that has ended.
    disconnect(reply, nullptr, this, nullptr);
    // abort() emits finished() synchronously, hence the disconnect before it.
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

} // namespace pendra::detail
