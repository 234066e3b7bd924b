#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

namespace pendra {

// One process of the user's session, as the process table names it.
struct RunningProcess {
    qint64 pid = 0;
    // The kernel's short name of the process (at most 15 characters).
    QString name;

    friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// The processes running now. Reading may take milliseconds: call it off the GUI thread. Safe from any
// thread.
class ProcessList {
public:
    virtual ~ProcessList() = default;
    virtual QList<RunningProcess> runningProcesses() const = 0;
    // The running processes whose name is one of names, compared exactly: what a look for a few programs
    // needs, without the names of all the others.
    virtual QList<RunningProcess> runningProcessesNamed(const QStringList& names) const;
};

// The processes of the user running us in the process table of /proc (or of a folder laid out like it).
class ProcFsProcessList : public ProcessList {
public:
    explicit ProcFsProcessList(QString root = QStringLiteral("/proc"));
    QList<RunningProcess> runningProcesses() const override;
    QList<RunningProcess> runningProcessesNamed(const QStringList& names) const override;

private:
    // Every process when wanted is null, else those whose name's bytes are one of *wanted.
    QList<RunningProcess> read(const QList<QByteArray>* wanted) const;

    QByteArray m_root;
};

// A process list that its owner scripts, for tests.
class ScriptedProcessList : public ProcessList {
public:
    void setProcesses(QList<RunningProcess> processes);
    QList<RunningProcess> runningProcesses() const override;
    // How often the list was read.
    int readCount() const;

private:
    mutable std::mutex m_mutex;
    QList<RunningProcess> m_processes;
    mutable int m_reads = 0;
};

} // namespace pendra
