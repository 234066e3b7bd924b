/*
 * Replaces files by way of a temporary sibling and narrows the permissions of private files and
 * folders. An object goes through open(), append() and commit(); m_fd and m_temporary record what
 * exists so far, and cancel() clears up from either state, so error paths and the destructor share
 * it. Success is nullopt and a failure carries the errno.
 */
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendra {

namespace {

    QByteArray encoded(const QString& path)
    {
        return QFile::encodeName(path);
    }

    // Makes the rename itself durable.
    void syncFolder(const QString& folder)
    {
        // A folder that cannot be opened is passed over, since the file is already in place by
        // then.
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

} // namespace

AtomicFile::AtomicFile(QString path, mode_t mode)
    : m_path(std::move(path))
    , m_mode(mode)
{
}

AtomicFile::~AtomicFile()
{
    // After a successful commit both fields are cleared and this does nothing.
    cancel();
}

// The error comes in as a parameter because cleanup before this call may change errno.
AtomicFile::Failure AtomicFile::failure(int error) const
{
    return { error, QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error))) };
}

QString AtomicFile::Failure::reason() const
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t AtomicFile::documentMode()
{
    // Read, not set and restored: setting the umask would race with files other threads create meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // For "Umask: 0022" the text after the six characters of the label is read as octal,
            // and 0666 & ~0022 gives 0644.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(0666 & ~mask);
        }
    }
    return 0644;
}

mode_t AtomicFile::documentModeReplacing(const QString& path)
{
    struct stat st { };
    // lstat does not follow a link, so a link gets documentMode(). The mask drops the setuid,
    // setgid and sticky bits.
    if (::lstat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return documentMode();
}

std::optional<AtomicFile::Failure> AtomicFile::write(const QString& path, const QByteArray& data, mode_t mode)
{
    AtomicFile file(path, mode);
    if (auto f = file.open())
        return f;
    if (auto f = file.append(data))
        return f;
    return file.commit();
}

std::optional<AtomicFile::Failure> AtomicFile::open()
{
    // Opening again discards a temporary file left from an earlier open().
    cancel();
    // The same pattern as other atomic writers ("<name>.XXXXXX"), so that a stale one is recognised. A name
    // near the file system's limit is shortened for it (at a character's start), or the longest names would
    // fail to be written at all.
    const QFileInfo info(m_path);
    QByteArray name = encoded(info.fileName());
    // The 7 bytes are the dot and the six X; with a NAME_MAX of 255 the stem may have 248.
    constexpr qsizetype kMaxTemporaryStem = NAME_MAX - 7;
    if (name.size() > kMaxTemporaryStem) {
        qsizetype cut = kMaxTemporaryStem;
        // UTF-8 continuation bytes have the form 10xxxxxx. If a three-byte character starts at
        // 247, byte 248 is a continuation, so cut moves back to 247 and the whole character goes.
        while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
            --cut;
        name.truncate(cut);
    }
    // The temporary shares the target's folder because a rename cannot cross file systems.
    QByteArray pattern = encoded(info.path()) + '/' + name + ".XXXXXX";
    // mkostemp overwrites the X characters in pattern, which afterwards holds the real name.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    m_fd = fd;
    m_temporary = QFile::decodeName(pattern);
    m_written = 0;
    // mkostemp creates the file with mode 0600, and fchmod sets the wanted mode exactly,
    // unaffected by the umask.
    if (::fchmod(m_fd, m_mode) != 0) {
        const int e = errno;
        cancel();
        return failure(e);
    }
    return std::nullopt;
}

std::optional<AtomicFile::Failure> AtomicFile::append(const QByteArray& data)
{
    if (m_fd < 0)
        return failure(EBADF);
    qsizetype done = 0;
    while (done < data.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from done; an interrupted
        // call is simply repeated.
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            cancel();
            return failure(e);
        }
        done += n;
    }
    m_written += done;
    return std::nullopt;
}

std::optional<AtomicFile::Failure> AtomicFile::commit(bool replace)
{
    if (m_fd < 0)
        return failure(EBADF);
    // Some file systems report a full disk only when the data is flushed.
    if (::fsync(m_fd) != 0) {
        const int e = errno;
        cancel();
        return failure(e);
    }
    struct stat st { };
    if (::fstat(m_fd, &st) != 0) {
        const int e = errno;
        cancel();
        return failure(e);
    }
    // m_written counts append() alone. It is 0 when the caller filled temporaryPath() itself, and
    // the size is then not compared.
    if (m_written > 0 && st.st_size != m_written) {
        cancel();
        return failure(EIO);
    }
    if (::close(m_fd) != 0) {
        // Linux releases the descriptor even when close fails. Without the reset cancel() would
        // close the number again, perhaps after another thread got it.
        m_fd = -1;
        const int e = errno;
        cancel();
        return failure(e);
    }
    m_fd = -1;
    const QByteArray from = encoded(m_temporary);
    const QByteArray to = encoded(m_path);
    int result = 0;
    if (replace) {
        result = ::rename(from.constData(), to.constData());
    } else {
        // The kernel checks and renames in one step, so no other process can create the name in
        // between.
        result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // A file system without that flag: a hard link fails just the same on an existing name.
            result = ::link(from.constData(), to.constData());
            // The link leaves the file under two names, so the temporary one is removed.
            if (result == 0)
                ::unlink(from.constData());
        }
    }
    if (result != 0) {
        const int e = errno;
        cancel();
        return failure(e);
    }
    // The temporary name no longer exists, and clearing it keeps a later cancel() from unlinking
    // that path.
    m_temporary.clear();
    syncFolder(QFileInfo(m_path).absolutePath());
    return std::nullopt;
}

void AtomicFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(encoded(m_temporary).constData());
        m_temporary.clear();
    }
}

std::optional<AtomicFile::Failure> AtomicFile::makePrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    // For /a/b this makes /a and then /a/b; EEXIST is the normal result for parents already there.
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        if (::mkdir(encoded(current).constData(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return Failure { errno,
                QStringLiteral("%1: %2").arg(current, QString::fromLocal8Bit(std::strerror(errno))) };
    }
    // Only the last folder is narrowed, for example from 0755 to 0700; existing parents keep their
    // mode.
    struct stat st { };
    if (::lstat(encoded(clean).constData(), &st) != 0)
        return Failure { errno, QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))) };
    // A link the user put there is theirs to set up; so is a folder someone else owns.
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(encoded(clean).constData(), st.st_mode & 07700);
    return std::nullopt;
}

std::optional<AtomicFile::Failure> AtomicFile::makePrivate(const QString& path)
{
    // O_NOFOLLOW refuses a link instead of reaching its target, and O_NONBLOCK keeps a FIFO from
    // blocking the open.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::nullopt
                               : std::optional<Failure>(Failure { errno,
                                   QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))) });
    struct stat st { };
    // Check and change use one descriptor, so both concern the same file even if the name is
    // replaced meanwhile. 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
    return std::nullopt;
}

} // namespace pendra
