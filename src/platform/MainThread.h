#pragma once

#include "platform/ThreadHandoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>

namespace pendra {

inline bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Queues fn on the GUI thread; it is dropped when context is destroyed first.
// With no context the application object stands in, so fn runs unless the application is gone.
inline void runOnMain(QObject* context, std::function<void()> fn)
{
    QObject* target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    invokeAcrossThreads(target, std::move(fn));
}

} // namespace pendra
