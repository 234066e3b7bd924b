/*
 * Keeps a list of scheduled calls and a time that moves only in advance() and jump(). schedule()
 * turns a delay into a due time and returns a handle that shares the entry's state; advance() runs
 * the live entries that fall due, while jump() shifts the time and the due times together.
 */
#include "support/ManualClock.h"

#include <algorithm>

namespace pendra::test {

ManualClock::ManualClock()
    : ManualClock(Clock::system().now())
{
}

ManualClock::ManualClock(double start)
    : m_now(start)
{
}

ScheduledCall ManualClock::schedule(double delaySeconds, QObject* context, std::function<void()> fn)
{
    auto entry = std::make_shared<Entry>();
    entry->due = now() + std::max(0.0, delaySeconds);
    entry->sequence = m_sequence++;
    entry->context = context;
    // The QPointer turns null when its object dies; this flag tells that from a call scheduled
    // without a context, which stays live.
    entry->hadContext = context != nullptr;
    entry->state = std::make_shared<ScheduledCall::State>();
    entry->state->delaySeconds = delaySeconds;
    entry->fn = std::move(fn);
    m_entries.append(entry);
    return ScheduledCall(entry->state);
}

bool ManualClock::isLive(const Entry& entry) const
{
    return entry.state->pending && (!entry.hadContext || entry.context);
}

void ManualClock::advance(double seconds)
{
    const double target = now() + seconds;
    // Sums of seconds in floating point drift by a rounding error: a call due at 60 s is due after advancing
    // 29.999 s and then 0.001 s from 30 s, whose sum lands a hair below 60.
    constexpr double kRounding = 1e-9;
    // Each round searches afresh, since the call just made may have scheduled, cancelled or
    // destroyed something.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            if (!isLive(*entry) || entry->due > target + kRounding)
                continue;
            if (!next || entry->due < next->due || (entry->due == next->due && entry->sequence < next->sequence))
                next = entry;
        }
        if (!next)
            break;
        m_now = std::max(now(), next->due);
        m_entries.removeOne(next);
        // Cleared before the call, so fn already counts as made while it runs.
        next->state->pending = false;
        auto fn = std::move(next->fn);
        fn();
    }
    m_now = std::max(now(), target);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [this](const auto& e) { return !isLive(*e); }),
        m_entries.end());
}

void ManualClock::jump(double seconds)
{
    m_now = now() + seconds;
    // At 100 with a call due at 130, jump(50) gives 150 and 180, still 30 to go.
    for (const auto& entry : std::as_const(m_entries))
        entry->due += seconds;
}

int ManualClock::pendingCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [this](const auto& e) { return isLive(*e); }));
}

QList<double> ManualClock::pendingDelays() const
{
    QList<double> delays;
    for (const auto& entry : m_entries)
        if (isLive(*entry))
            delays.append(entry->state->delaySeconds);
    return delays;
}

} // namespace pendra::test
