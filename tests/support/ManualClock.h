#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pendra::test {

// A clock that stands still until the test moves it. Scheduled calls are made by advance(), in the
// order of their due times (then of scheduling), inside that call.
class ManualClock : public Clock {
public:
    // Starts at the real current time, so that times from peers (token expiries) still make sense.
    ManualClock();
    explicit ManualClock(double start);

    // Readable from any thread (a store's worker stamps its saves with it); moved on the main thread only.
    double now() const override { return m_now.load(std::memory_order_relaxed); }
    using Clock::schedule;
    ScheduledCall schedule(double delaySeconds, QObject* context, std::function<void()> fn) override;

    // Moves time on by seconds, making every call that falls due on the way (also calls scheduled by
    // those calls, when they fall due within the same advance).
    void advance(double seconds);
    void advance(std::chrono::milliseconds by) { advance(double(by.count()) / 1000.0); }
    // Moves the time of day by seconds (either way) and makes no call: every pending call keeps the delay it
    // has left, as the system's timers do while the computer sleeps or when its time is set.
    void jump(double seconds);

    // Calls that are still to be made (context alive, not cancelled).
    int pendingCount() const;
    // Their delays as scheduled, in the order they were scheduled.
    QList<double> pendingDelays() const;

private:
    struct Entry {
        double due = 0;
        quint64 sequence = 0;
        QPointer<QObject> context;
        bool hadContext = false;
        std::shared_ptr<ScheduledCall::State> state;
        std::function<void()> fn;
    };
    bool isLive(const Entry& entry) const;

    std::atomic<double> m_now { 0 };
    quint64 m_sequence = 0;
    QList<std::shared_ptr<Entry>> m_entries;
};

} // namespace pendra::test
