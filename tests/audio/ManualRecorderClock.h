#pragma once

#include "audio/RecorderClock.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pendra::test {

// A recorder clock that moves only when the test moves it: advance() makes every call that falls due,
// in time order, on the calling thread.
class ManualRecorderClock : public RecorderClock {
public:
    explicit ManualRecorderClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override { return m_now; }

    Call schedule(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        auto state = std::make_shared<Call::State>();
        m_calls.push_back(
            { m_now.addMSecs(std::max<qint64>(0, delay.count())), m_nextOrder++, delay, state, std::move(fn) });
        return Call(state);
    }

    // Moves time on, making the calls that fall due (also those scheduled by the calls themselves).
    void advance(std::chrono::milliseconds by)
    {
        const QDateTime target = m_now.addMSecs(by.count());
        for (;;) {
            prune();
            auto next = std::min_element(m_calls.begin(), m_calls.end(),
                [](const Entry& a, const Entry& b) { return a.due < b.due || (a.due == b.due && a.order < b.order); });
            if (next == m_calls.end() || next->due > target)
                break;
            Entry entry = std::move(*next);
            m_calls.erase(next);
            m_now = std::max(m_now, entry.due);
            entry.state->pending = false;
            entry.fn();
        }
        m_now = target;
    }

    // Delays of the calls still pending, in the order they were scheduled.
    std::vector<std::chrono::milliseconds> pendingDelays()
    {
        prune();
        std::vector<std::chrono::milliseconds> delays;
        for (const Entry& entry : m_calls)
            delays.push_back(entry.delay);
        return delays;
    }
    int pendingCount() { return int(pendingDelays().size()); }

private:
    struct Entry {
        QDateTime due;
        quint64 order = 0;
        std::chrono::milliseconds delay;
        std::shared_ptr<Call::State> state;
        std::function<void()> fn;
    };

    void prune()
    {
        m_calls.erase(std::remove_if(m_calls.begin(), m_calls.end(), [](const Entry& e) { return !e.state->pending; }),
            m_calls.end());
    }

    QDateTime m_now;
    quint64 m_nextOrder = 0;
    std::vector<Entry> m_calls;
};

} // namespace pendra::test
