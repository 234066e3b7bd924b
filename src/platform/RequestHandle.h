#pragma once

#include <QPointer>

namespace pendra {

namespace detail {
    class PendingCallBase;
}

// The handle that a request returns. cancel() stops the request and drops its completion; a handle
// whose call has ended (or a default one) does nothing. Copies refer to the same call. Main thread only.
class RequestHandle {
public:
    RequestHandle() = default;
    explicit RequestHandle(detail::PendingCallBase* call);

    void cancel() const;
    // True until the completion has run or the call was cancelled.
    bool isActive() const;

private:
    QPointer<detail::PendingCallBase> m_call;
};

} // namespace pendra
