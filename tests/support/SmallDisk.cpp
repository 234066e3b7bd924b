/*
 * Mounts a tmpfs of a given size on a folder and uses up its space through one filler file. The
 * constructor keeps the mount options because setReadOnly() passes them again when it remounts,
 * and m_mounted guards both the remount and the unmount.
 */
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pendra::test {

namespace {
    const QString kFiller = QStringLiteral("/.filler");
}

SmallDisk::SmallDisk(const QString& folder, qint64 bytes)
    : m_folder(folder)
{
    QDir().mkpath(folder);
    m_options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, m_options.constData())
        != 0) {
        m_error = QStringLiteral("mounting a tmpfs on %1 failed: %2 (the test needs root)")
                      .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const int fd
        = ::open(QFile::encodeName(m_folder + kFiller).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'x');
    // Whole blocks first, until a write adds nothing. O_APPEND lets a second fill() go on behind
    // what the filler already holds.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    // The last page may still take a few bytes.
    while (::write(fd, "x", 1) > 0) { }
    ::close(fd);
}

void SmallDisk::free()
{
    ::unlink(QFile::encodeName(m_folder + kFiller).constData());
}

bool SmallDisk::setReadOnly(bool readOnly)
{
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return m_mounted
        && ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", flags, m_options.constData()) == 0;
}

} // namespace pendra::test
