/*
 * Forwards to a call that the handle observes but does not own: its QPointer turns null when the
 * call object is destroyed, so late use of a handle has no effect.
 */
#include "platform/RequestHandle.h"

#include "platform/PendingCall.h"

namespace pendra {

RequestHandle::RequestHandle(detail::PendingCallBase* call)
    : m_call(call)
{
}

void RequestHandle::cancel() const
{
    if (m_call)
        m_call->cancel();
}

bool RequestHandle::isActive() const
{
    return m_call && m_call->isActive();
}

} // namespace pendra
