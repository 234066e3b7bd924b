#include "platform/ProcessList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendra {

namespace {

    // Whether the process of the folder "<pid>" belongs to the user running us: the real user of its status
    // file, else (no readable status) the folder's owner.
    bool ownedByUs(int directory, const char* pid)
    {
        char path[64];
        std::snprintf(path, sizeof path, "%.20s/status", pid);
        const int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // "Uid:" comes within the first lines, after the name (at most 64 bytes escaped).
            char buffer[1024];
            const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (length > 0) {
                buffer[length] = '\0';
                if (const char* line = std::strstr(buffer, "\nUid:")) {
                    char* end = nullptr;
                    const unsigned long uid = std::strtoul(line + 5, &end, 10);
                    if (end != line + 5)
                        return uid == ::getuid();
                }
            }
        }
        struct stat info;
        return ::fstatat(directory, pid, &info, 0) == 0 && info.st_uid == ::getuid();
    }

} // namespace

QList<RunningProcess> ProcessList::runningProcessesNamed(const QStringList& names) const
{
    QList<RunningProcess> named;
    for (RunningProcess& process : runningProcesses()) {
        if (names.contains(process.name))
            named.append(std::move(process));
    }
    return named;
}

ProcFsProcessList::ProcFsProcessList(QString root)
    : m_root(root.toLocal8Bit())
{
}

QList<RunningProcess> ProcFsProcessList::runningProcesses() const
{
    return read(nullptr);
}

QList<RunningProcess> ProcFsProcessList::runningProcessesNamed(const QStringList& names) const
{
    QList<QByteArray> wanted;
    wanted.reserve(names.size());
    for (const QString& name : names)
        wanted.append(name.toUtf8());
    return read(&wanted);
}

QList<RunningProcess> ProcFsProcessList::read(const QList<QByteArray>* wanted) const
{
    QList<RunningProcess> processes;
    DIR* dir = ::opendir(m_root.constData());
    if (!dir)
        return processes;
    const int directory = ::dirfd(dir);
    // "<pid>/comm" in a stack buffer, opened relative to the table's folder. Longer names are no pids (and
    // would overflow qint64).
    constexpr size_t kMaxPidDigits = 18;
    constexpr char kComm[] = "/comm";
    char path[kMaxPidDigits + sizeof kComm];
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        qint64 pid = 0;
        size_t digits = 0;
        for (; digits < kMaxPidDigits && name[digits] >= '0' && name[digits] <= '9'; ++digits)
            pid = pid * 10 + (name[digits] - '0');
        if (digits == 0 || name[digits] != '\0')
            continue;
        std::memcpy(path, name, digits);
        std::memcpy(path + digits, kComm, sizeof kComm);
        // The process may have ended between the listing and this read; it is then simply not listed.
        const int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC);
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
        const QByteArrayView bytes(buffer, end);
        if (wanted && !wanted->contains(bytes))
            continue;
        // /proc lists every user's processes: another user's Zoom (a second session on this machine) is no
        // meeting of ours.
        if (!ownedByUs(directory, name))
            continue;
        processes.append({ pid, QString::fromUtf8(bytes) });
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
