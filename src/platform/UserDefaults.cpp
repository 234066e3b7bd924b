#include "platform/UserDefaults.h"

#include "platform/AppIdentity.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace pendra {

namespace {
    QString suiteFile(const QString& suiteName)
    {
        const QString dir
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + kAppName;
        QDir().mkpath(dir);
        return dir + QLatin1Char('/') + suiteName + QStringLiteral(".ini");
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
    return m_settings->value(key, fallback);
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
        m_settings->setValue(key, value);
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
