/*
 * Runs blocks in order on one worker thread. async() appends to a queue guarded by the mutex and
 * wakes the worker, while sync() builds on async() and waits for a future. The destructor sets a
 * flag that ends the loop once the queue is empty.
 */
#include "platform/SerialQueue.h"

#include <future>

namespace pendra {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block)
{
    // Queuing from the worker itself would deadlock, as it would wait for a block that only it can
    // run.
    if (isCurrent()) {
        block();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works because this call does not return before the block has
    // finished.
    async([&] {
        try {
            block();
            done.set_value();
        } catch (...) {
            // Carries the exception to the waiting caller, where get() rethrows it.
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            // Stopping alone does not end the loop, so blocks still queued run first.
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        // Runs with the mutex released, so a block may itself call async().
        block();
    }
}

} // namespace pendra
