#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace pendra {

// Puts a whole file in place at once: the bytes go to a temporary file beside the target, which is flushed
// to disk, checked (every write, the sync and the size on disk), given its mode and only then renamed over
// the target. A failure (a full disk above all) leaves the old file as it was and no temporary behind.
// A symbolic link at the target is replaced by the file, never written through.
class AtomicFile {
public:
    // Files of ours hold notes and transcripts: readable by the user alone.
    static constexpr mode_t kPrivateMode = 0600;
    static constexpr mode_t kPrivateFolderMode = 0700;

    struct Failure {
        int error = 0; // errno
        QString message; // "<path>: <reason>"
        QString reason() const; // the system's description of `error` alone
    };

    // A document saved where the user chose: the mode any new file of the process gets (0666 less the umask).
    static mode_t documentMode();
    // The same for a document saved over path: a regular file there keeps its own mode (a file the user made
    // private stays private), anything else gets documentMode().
    static mode_t documentModeReplacing(const QString& path);

    // The whole file in one call.
    static std::optional<Failure> write(const QString& path, const QByteArray& data, mode_t mode = kPrivateMode);

    // For writers that fill the file themselves (SQLite's backup): open(), fill temporaryPath(), commit().
    explicit AtomicFile(QString path, mode_t mode = kPrivateMode);
    ~AtomicFile(); // an uncommitted temporary file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::optional<Failure> open();
    QString temporaryPath() const { return m_temporary; }
    std::optional<Failure> append(const QByteArray& data);
    // replace false: fails with EEXIST when the target exists (a name that must stay unique).
    std::optional<Failure> commit(bool replace = true);
    void cancel();

    // Makes a folder of ours (and any missing parent) with mode 0700, and takes group and other access away
    // from one that exists already.
    static std::optional<Failure> makePrivateFolder(const QString& path);
    // Takes group and other access away from a file of ours that exists (nothing when it does not).
    static std::optional<Failure> makePrivate(const QString& path);

private:
    Failure failure(int error) const;

    QString m_path;
    mode_t m_mode;
    QString m_temporary;
    int m_fd = -1;
    qint64 m_written = 0;
};

} // namespace pendra
