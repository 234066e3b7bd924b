#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace pendra {

ProcFsProcessList::ProcFsProcessList(QString root)
    : m_root(root.toLocal8Bit())
{
}

QList<RunningProcess> ProcFsProcessList::runningProcesses() const
{
    QList<RunningProcess> processes;
    DIR* dir = ::opendir(m_root.constData());
    if (!dir)
        return processes;
    const int directory = ::dirfd(dir);
    QByteArray path;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        qint64 pid = 0;
        bool numeric = *name != '\0';
        for (const char* c = name; *c; ++c) {
            if (*c < '0' || *c > '9') {
                numeric = false;
                break;
            }
            pid = pid * 10 + (*c - '0');
        }
        if (!numeric)
            continue;
        path = name;
        path += "/comm";
        // The process may have ended between the listing and this read; it is then simply not listed.
        const int fd = ::openat(directory, path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[64];
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (length <= 0)
            continue;
        qsizetype end = length;
        while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\0'))
            --end;
        processes.append({ pid, QString::fromUtf8(buffer, end) });
    }
    ::closedir(dir);
    return processes;
}

void ScriptedProcessList::setProcesses(QList<RunningProcess> processes)
{
    std::lock_guard lock(m_mutex);
    m_processes = std::move(processes);
}

QList<RunningProcess> ScriptedProcessList::runningProcesses() const
{
    std::lock_guard lock(m_mutex);
    ++m_reads;
    return m_processes;
}

int ScriptedProcessList::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

} // namespace pendra
