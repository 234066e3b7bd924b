#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <functional>

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace pendra {

// Qt hands a queued call to another thread under its own locks, which the thread sanitizer cannot see
// (Qt is not built with it): without these marks every value a queued call reads looks like a race with
// the thread that queued it. They tell the sanitizer what Qt guarantees, that the call starts after the
// queueing; in other builds they are empty.
inline void handoffRelease([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void handoffAcquire([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// For the few writes Qt makes with the caller's code while it builds a hand-over's own storage, after the
// release and before the hand-over: the sanitizer skips this thread's accesses while one is alive instead
// of taking those writes for unordered ones.
class HandoffStorageScope {
public:
    HandoffStorageScope()
    {
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    }
    ~HandoffStorageScope()
    {
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    HandoffStorageScope(const HandoffStorageScope&) = delete;
    HandoffStorageScope& operator=(const HandoffStorageScope&) = delete;
};

// QMetaObject::invokeMethod(context, fn, type) for calls that cross threads (queued or blocking, never
// direct): fn sees everything the caller wrote before queueing it, and after a blocking call the caller
// sees everything fn wrote.
template <typename Fn>
bool invokeAcrossThreads(QObject* context, Fn&& fn, Qt::ConnectionType type = Qt::QueuedConnection)
{
    Q_ASSERT(type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection);
    char returned = 0; // the blocking call's hand-back; a queued call never touches it
    const void* handBack = type == Qt::BlockingQueuedConnection ? &returned : nullptr;
    handoffRelease(context);
    bool queued = false;
    {
        const HandoffStorageScope building;
        queued = QMetaObject::invokeMethod(
            context,
            [context, handBack, fn = std::forward<Fn>(fn)]() mutable {
                handoffAcquire(context);
                fn();
                if (handBack)
                    handoffRelease(handBack);
            },
            type);
    }
    if (handBack)
        handoffAcquire(handBack);
    return queued;
}

// QThreadPool::globalInstance()->start(job), with the hand-over marked as above: job sees everything the
// caller wrote before starting it.
inline void startInThreadPool(std::function<void()> job)
{
    static char token = 0;
    std::function<void()> marked = [job = std::move(job)] {
        handoffAcquire(&token);
        job();
    };
    handoffRelease(&token);
    QThreadPool::globalInstance()->start(std::move(marked));
}

} // namespace pendra
