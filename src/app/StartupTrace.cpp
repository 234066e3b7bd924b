/*
 * Logs launch milestones at debug level, timed by a clock that starts on the first mark() call, so
 * that call sets the zero.
 */
#include "app/StartupTrace.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace pendra::startup_trace {

namespace {
    Q_LOGGING_CATEGORY(lcStartup, "pendra.app.startup", QtInfoMsg)
}

void mark(const char* milestone)
{
    static QElapsedTimer sinceMain = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    qCDebug(lcStartup, "%7.1f ms  %s", double(sinceMain.nsecsElapsed()) / 1e6, milestone);
}

} // namespace pendra::startup_trace
