/*
 * Turns delays into single-shot QTimers and hands out handles that share one state with the timer.
 * schedule() in seconds is where the timer is made: the milliseconds overload and each turn of
 * scheduleRepeating() go through it, so a subclass that overrides it and now() controls the
 * repeating calls too. Firing, cancelling and the loss of the context each clear the shared
 * pending flag, which decides whether the function may still run.
 */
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
    // Cleared before the hook runs, so a second cancel() from within it returns at once.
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
    // Rounded up, so that a fraction of a millisecond is not lost: 0.0004 s waits 1 ms. A negative
    // delay counts as 0.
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

QDateTime Clock::currentDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(now() * 1000.0), Qt::UTC);
}

ScheduledCall Clock::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn)
{
    return schedule(double(delay.count()) / 1000.0, context, std::move(fn));
}

namespace {
    // Re-arms one call after another. It ends when the outer call is cancelled (which cancels the armed
    // one) or the context goes (no further call is made then).
    struct Repeater : std::enable_shared_from_this<Repeater> {
        Clock* clock = nullptr;
        std::chrono::milliseconds interval { 0 };
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void()> fn;
        std::shared_ptr<ScheduledCall::State> outer;
        ScheduledCall armed;

        ~Repeater()
        {
            // No armed call refers to this any more: nothing will be called again.
            if (outer)
                outer->pending = false;
        }
        void arm()
        {
            // The armed call holds the lasting reference to the repeater, which so lives as long
            // as a next call is due.
            armed = clock->schedule(interval, context, [self = shared_from_this()] { self->fire(); });
        }
        void fire()
        {
            if (!outer->pending)
                return;
            // A null context means a destroyed one only when there was one to begin with.
            if (hadContext && !context) {
                outer->pending = false;
                return;
            }
            // Armed before fn runs, so that cancelling from within fn reaches the next call, and
            // the time fn takes is not added to the interval.
            arm();
            fn();
        }
    };
} // namespace

ScheduledCall Clock::scheduleRepeating(std::chrono::milliseconds interval, QObject* context, std::function<void()> fn)
{
    auto repeater = std::make_shared<Repeater>();
    repeater->clock = this;
    repeater->interval = std::max(interval, std::chrono::milliseconds(1));
    repeater->context = context;
    repeater->hadContext = context != nullptr;
    repeater->fn = std::move(fn);
    repeater->outer = std::make_shared<ScheduledCall::State>();
    repeater->outer->delaySeconds = double(repeater->interval.count()) / 1000.0;
    // The repeater owns the state and the state owns the hook; a strong reference here would keep
    // all three alive for good.
    const std::weak_ptr<Repeater> weak = repeater;
    repeater->outer->cancelHook = [weak] {
        if (const auto alive = weak.lock())
            alive->armed.cancel();
    };
    repeater->arm();
    return ScheduledCall(repeater->outer);
}

Clock& Clock::system()
{
    static Clock clock;
    return clock;
}

} // namespace pendra
