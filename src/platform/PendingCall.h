#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

class QNetworkReply;

namespace pendra {

namespace detail {

    // The life of one asynchronous call: its caller's context, the reply of the attempt in flight, and
    // whether it has ended. Lives on the main thread and deletes itself when the call ends.
    class PendingCallBase : public QObject {
    public:
        // When context is destroyed before the call ends, the call is cancelled; a null context guards nothing.
        PendingCallBase(QObject* context, QObject* owner);
        ~PendingCallBase() override;

        // Stops the call: the reply in flight is aborted and the completion is never called.
        void cancel();
        bool isActive() const { return !m_done; }

        // The reply of the current attempt (a retry attaches its own).
        void setReply(QNetworkReply* reply);

    protected:
        // Ends the call once; false when it had already ended.
        bool finishOnce();
        bool contextAlive() const { return !m_guarded || m_context; }

    private:
        void abortReply();

        QPointer<QObject> m_context;
        bool m_guarded = false;
        QPointer<QNetworkReply> m_reply;
        bool m_done = false;
    };

} // namespace detail

// A call with a typed completion, run at most once on the main thread while the caller's context lives.
template <typename T> class PendingCall final : public detail::PendingCallBase {
public:
    using Completion = std::function<void(T)>;

    PendingCall(QObject* context, Completion completion, QObject* owner)
        : PendingCallBase(context, owner)
        , m_completion(std::move(completion))
    {
    }

    void complete(T result)
    {
        if (!finishOnce())
            return;
        Completion completion = std::move(m_completion);
        if (completion && contextAlive())
            completion(std::move(result));
    }

    // Completes from the event loop, so a failure found before anything was sent never runs the
    // completion inside the call that started the request.
    void completeLater(T result)
    {
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable { complete(std::move(result)); }, Qt::QueuedConnection);
    }

private:
    Completion m_completion;
};

} // namespace pendra
