#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pendra {

// One worker thread that runs submitted blocks one after another, in submission order.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // runs what is already queued, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    void async(std::function<void()> block);
    // Runs block on the queue and waits for it; from the queue's own thread it runs inline.
    void sync(const std::function<void()>& block);
    bool isCurrent() const;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace pendra
