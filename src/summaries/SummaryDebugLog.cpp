/*
 * Appends timestamped lines to a log file, opening and closing it on each call, so no descriptor
 * is held between lines. A process-wide mutex keeps one call's open, checks and write together, so
 * lines from several threads do not mix. Failures go to the console and append still returns
 * normally, so callers have no error to handle.
 */
#include "summaries/SummaryDebugLog.h"

#include "platform/Console.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendra {

namespace {

    QMutex& logMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    QString reason(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

} // namespace

QString SummaryDebugLog::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/summarize_debug.log");
}

void SummaryDebugLog::append(const QString& message)
{
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000: ") + message + QLatin1Char('\n'))
                                .toUtf8();
    const QString file = path();
    QMutexLocker lock(&logMutex());
    QDir().mkpath(QFileInfo(file).absolutePath());
    // O_NOFOLLOW: a link planted in the file's place is refused, never followed.
    const int fd = ::open(
        QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        console(QStringLiteral("Error writing to debug log: ") + reason(errno));
        return;
    }
    struct stat info { };
    // The check is made on the open descriptor, not on the path, so the file tested is the very
    // file written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        console(QStringLiteral("Error writing to debug log: not a regular file of this user"));
        ::close(fd);
        return;
    }
    // The mode given to open counts only when the file is created; an existing file with 0644 is
    // narrowed to 0600 here.
    if ((info.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        console(QStringLiteral("Error writing to debug log: ") + reason(errno));
        ::close(fd);
        return;
    }
    qsizetype written = 0;
    // A write may take only part of the line: if 40 of 100 bytes went out, the next call gets the
    // other 60.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            console(QStringLiteral("Error writing to debug log: ") + reason(errno));
            break;
        }
        written += n;
    }
    ::close(fd);
}

} // namespace pendra
