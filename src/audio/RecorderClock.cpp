/*
 * Runs delayed calls on single-shot Qt timers and lets the returned handle cancel them. The
 * timer's callback and the handle share one State, whose pending flag is cleared by whichever
 * comes first, firing or cancelling, so the other then does nothing.
 */
#include "audio/RecorderClock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace pendra {

void RecorderClock::Call::cancel()
{
    if (!m_state || !m_state->pending)
        return;
    m_state->pending = false;
    if (auto onCancel = std::exchange(m_state->onCancel, nullptr))
        onCancel();
}

QDateTime RecorderClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

RecorderClock::Call RecorderClock::schedule(std::chrono::milliseconds delay, std::function<void()> fn)
{
    auto state = std::make_shared<Call::State>();
    QPointer<QTimer> timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [state, fn = std::move(fn), timer] {
        timer->deleteLater();
        if (!state->pending)
            return;
        // Cleared before fn runs, so isPending() is already false inside it and a cancel from
        // there does nothing.
        state->pending = false;
        state->onCancel = nullptr;
        fn();
    });
    // A cancelled call gives its timer back at once: long timers re-armed often would pile up otherwise.
    state->onCancel = [timer] {
        if (timer)
            timer->deleteLater();
    };
    timer->start(delay);
    return Call(state);
}

RecorderClock& RecorderClock::system()
{
    static RecorderClock clock;
    return clock;
}

} // namespace pendra
