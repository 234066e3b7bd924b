#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace pendra {

// A call that a Clock will make later. Copies refer to the same call; destroying every copy does not
// cancel it. Main thread only.
class ScheduledCall {
public:
    ScheduledCall() = default;

    // The call will not be made. Nothing happens when it was already made or cancelled.
    void cancel();
    // True until the call has been made or cancelled.
    bool isPending() const;
    // The delay the call was scheduled with, in seconds.
    double delaySeconds() const;

    struct State {
        bool pending = true;
        double delaySeconds = 0;
        std::function<void()> cancelHook;
    };
    explicit ScheduledCall(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

private:
    std::shared_ptr<State> m_state;
};

// The one source of time: wall-clock time, one-shot delayed calls and repeating timers. Rules that
// depend on time (time limits, cool-downs, expiry, back-off, keep-alives) take a Clock so that tests
// can move time on at will instead of waiting.
class Clock {
public:
    virtual ~Clock() = default;

    // Seconds since 1970-01-01 UTC; callable from any thread.
    virtual double now() const;
    // Calls fn once on the main thread after delaySeconds, unless the call is cancelled or context is
    // destroyed first.
    virtual ScheduledCall schedule(double delaySeconds, QObject* context, std::function<void()> fn);

    // The same time as a UTC date.
    QDateTime currentDateTime() const;
    ScheduledCall schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn);
    // Calls fn every interval (the first time one interval from now) until the call is cancelled or
    // context is destroyed.
    ScheduledCall scheduleRepeating(std::chrono::milliseconds interval, QObject* context, std::function<void()> fn);

    // The real clock, for the life of the process.
    static Clock& system();
};

} // namespace pendra
