#include "platform/UserDefaults.h"

#include "platform/AppIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace pendra {

namespace {
    QString suiteFile(const QString& suiteName)
    {
        const QString dir
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + kAppName;
        AtomicFile::makePrivateFolder(dir);
        // Settings are rewritten through a temporary file that takes the old file's mode: an empty private file
        // to start from keeps them the user's alone.
        const QString path = dir + QLatin1Char('/') + suiteName + QStringLiteral(".ini");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            AtomicFile::kPrivateMode);
        if (fd >= 0)
            ::close(fd);
        AtomicFile::makePrivate(path);
        return path;
    }
    // An INI file keeps numbers and booleans as bare text, so they would come back as strings after a
    // restart. They are written as tagged byte arrays instead, which read back with their type.
    QVariant encoded(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return QByteArray("i:") + QByteArray::number(value.toLongLong());
        case QMetaType::ULongLong:
            return QByteArray("u:") + QByteArray::number(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return QByteArray("d:") + QByteArray::number(value.toDouble(), 'g', 17);
        case QMetaType::Bool:
            return QByteArray(value.toBool() ? "b:1" : "b:0");
        case QMetaType::QByteArray:
            return QByteArray("y:") + value.toByteArray();
        default:
            return value;
        }
    }

    QVariant decoded(const QVariant& stored)
    {
        if (stored.typeId() != QMetaType::QByteArray)
            return stored;
        const QByteArray bytes = stored.toByteArray();
        const QByteArray body = bytes.mid(2);
        if (bytes.startsWith("i:")) {
            const qlonglong n = body.toLongLong();
            return (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) ? QVariant(int(n))
                                                                                                  : QVariant(n);
        }
        if (bytes.startsWith("u:"))
            return QVariant(body.toULongLong());
        if (bytes.startsWith("d:"))
            return QVariant(body.toDouble());
        if (bytes.startsWith("b:"))
            return QVariant(body == "1");
        if (bytes.startsWith("y:"))
            return QVariant(body);
        return stored;
    }

} // namespace

UserDefaults::UserDefaults(const QString& suiteName, QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(suiteFile(suiteName), QSettings::IniFormat))
{
    if (auto* app = QCoreApplication::instance(); app && !parent)
        moveToThread(app->thread());
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard()
{
    static auto* defaults = new UserDefaults(kAppName);
    return *defaults;
}

UserDefaults& UserDefaults::appGroup()
{
    static auto* defaults = new UserDefaults(kAppGroupSuite);
    return *defaults;
}

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key) ? decoded(m_settings->value(key)) : fallback;
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return stored.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return stored.toDouble() != 0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // Qt takes any text but "false" and "0" for true, so that a hand-written "no" or "off" switched it on.
        const QString text = stored.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("on")
            || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("off")
            || text == QLatin1String("0"))
            return false;
        return fallback;
    }
    default:
        return fallback;
    }
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

QStringList UserDefaults::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->allKeys();
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->setValue(key, encoded(value));
    }
    announce(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_settings->contains(key))
            return;
        m_settings->remove(key);
    }
    announce(key);
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

QString UserDefaults::filePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->fileName();
}

void UserDefaults::announce(const QString& key)
{
    if (isMainThread()) {
        emit changed(key);
        return;
    }
    runOnMain(this, [this, key] { emit changed(key); });
}

} // namespace pendra
