#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace pendra {

// Wall-clock time and one-shot delayed calls for the recorder's timers (elapsed time, inactivity, send
// time limits, retry delays). Tests hand the recorder a clock they move on at will instead of waiting.
// Main thread only: calls are scheduled and made there.
class RecorderClock {
public:
    // A call the clock will make later. Copies refer to the same call; dropping every copy does not
    // cancel it.
    class Call {
    public:
        struct State {
            bool pending = true;
            std::function<void()> onCancel;
        };

        Call() = default;
        explicit Call(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }

        // The call will not be made; nothing happens when it was already made or cancelled.
        void cancel();
        // True until the call has been made or cancelled.
        bool isPending() const { return m_state && m_state->pending; }

    private:
        std::shared_ptr<State> m_state;
    };

    virtual ~RecorderClock() = default;

    virtual QDateTime now() const;
    // Calls fn once after delay unless the call is cancelled first.
    virtual Call schedule(std::chrono::milliseconds delay, std::function<void()> fn);

    // The real clock, for the life of the process.
    static RecorderClock& system();
};

} // namespace pendra
