#pragma once

#include <QString>

namespace pendra::test {

// A real file system of a few kilobytes (a tmpfs mounted on a folder of the test; mounting needs root, as the
// test session runs), which a test fills up to see what a full disk does and frees again. Unmounted when
// the object goes.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when mounted; otherwise why not.
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // Takes every free byte (a filler file); free() gives them back.
    void fill();
    void free();
    // Mounts it again read-only, or writable; whether the system did.
    bool setReadOnly(bool readOnly);

private:
    QString m_folder;
    QString m_error;
    QByteArray m_options;
    bool m_mounted = false;
};

} // namespace pendra::test
