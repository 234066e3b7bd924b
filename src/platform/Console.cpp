#include "platform/Console.h"

#include <QLoggingCategory>
#include <QMutex>

#include <atomic>

namespace pendra {

namespace {
    // Console lines are information for whoever runs the app: QT_LOGGING_RULES can silence them, and
    // under a service manager Qt hands them to journald with the category attached.
    Q_LOGGING_CATEGORY(lcConsole, "pendra.platform.console", QtInfoMsg)

    QMutex& consoleMutex()
    {
        static QMutex mutex;
        return mutex;
    }
    std::function<void(const QString&)>& consoleSink()
    {
        static std::function<void(const QString&)> sink;
        return sink;
    }
    std::atomic<bool> g_hasSink { false };
} // namespace

void console(const QString& line)
{
    {
        QMutexLocker lock(&consoleMutex());
        if (consoleSink()) {
            consoleSink()(line);
            return;
        }
    }
    qCInfo(lcConsole).noquote() << line;
}

bool consoleEnabled()
{
    return g_hasSink.load(std::memory_order_relaxed) || lcConsole().isInfoEnabled();
}

void setConsoleSink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&consoleMutex());
    g_hasSink.store(bool(sink), std::memory_order_relaxed);
    consoleSink() = std::move(sink);
}

QString redacted(const QString& secret, int keep)
{
    if (secret.isEmpty())
        return QStringLiteral("<empty>");
    // Short secrets show nothing at all: a prefix would be most of the value.
    const int shown = secret.size() >= keep * 3 ? keep : 0;
    return secret.left(shown) + QStringLiteral("…(%1 chars)").arg(secret.size());
}

} // namespace pendra
