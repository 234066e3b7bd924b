#include "platform/Console.h"

#include <QMutex>

#include <cstdio>

namespace pendra {

namespace {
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
} // namespace

void console(const QString& line)
{
    QMutexLocker lock(&consoleMutex());
    if (consoleSink()) {
        consoleSink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void setConsoleSink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&consoleMutex());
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
