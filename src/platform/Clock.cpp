#include "platform/Clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pendra {

void ScheduledCall::cancel()
{
    if (!m_state || !m_state->pending)
        return;
    m_state->pending = false;
    if (auto hook = std::move(m_state->cancelHook))
        hook();
}

bool ScheduledCall::isPending() const
{
    return m_state && m_state->pending;
}

double ScheduledCall::delaySeconds() const
{
    return m_state ? m_state->delaySeconds : 0;
}

double Clock::now() const
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

ScheduledCall Clock::schedule(double delaySeconds, QObject* context, std::function<void()> fn)
{
    auto state = std::make_shared<ScheduledCall::State>();
    state->delaySeconds = delaySeconds;
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const double milliseconds = std::ceil(std::max(0.0, delaySeconds) * 1000.0);
    timer->setInterval(int(std::min(milliseconds, double(std::numeric_limits<int>::max()))));
    QPointer<QTimer> guard(timer);
    state->cancelHook = [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    // A call whose context is gone will never be made.
    QObject::connect(timer, &QObject::destroyed, [state] { state->pending = false; });
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state, fn = std::move(fn)] {
        timer->deleteLater();
        if (!state->pending)
            return;
        state->pending = false;
        state->cancelHook = nullptr;
        fn();
    });
    timer->start();
    return ScheduledCall(state);
}

Clock& Clock::system()
{
    static Clock clock;
    return clock;
}

} // namespace pendra
