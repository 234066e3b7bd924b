#include "support/LockedKeyring.h"

#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>

namespace {

struct SecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& arg, const SecretStruct& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SecretStruct& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

using StringMap = QMap<QString, QString>;

const QString kBus = QStringLiteral("org.freedesktop.secrets");
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kPassword = QStringLiteral("pendra-locked-keyring");
int s_created = 0;

} // namespace

Q_DECLARE_METATYPE(SecretStruct)
Q_DECLARE_METATYPE(StringMap)

namespace pendra::test {

namespace {
    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
    {
        auto message = QDBusMessage::createMethodCall(kBus, path, interface, method);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    }

    SecretStruct secret(const QString& session, const QByteArray& value)
    {
        return { QDBusObjectPath(session), {}, value, QStringLiteral("text/plain") };
    }
} // namespace

LockedKeyring::LockedKeyring()
{
    qDBusRegisterMetaType<SecretStruct>();
    qDBusRegisterMetaType<StringMap>();

    auto opened = call(kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
        { QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())) });
    if (opened.type() == QDBusMessage::ErrorMessage || opened.arguments().size() < 2) {
        m_error = QStringLiteral("OpenSession: ") + opened.errorMessage();
        return;
    }
    m_session = opened.arguments().at(1).value<QDBusObjectPath>().path();

    const QVariantMap properties { { QStringLiteral("org.freedesktop.Secret.Collection.Label"),
        QStringLiteral("pendra-locked-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_created) } };
    auto created = call(kRoot, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("CreateWithMasterPassword"),
        { properties, QVariant::fromValue(secret(m_session, kPassword.toUtf8())) });
    if (created.type() == QDBusMessage::ErrorMessage || created.arguments().isEmpty()) {
        m_error = QStringLiteral("CreateWithMasterPassword: ") + created.errorMessage();
        return;
    }
    m_collection = created.arguments().at(0).value<QDBusObjectPath>().path();
}

LockedKeyring::~LockedKeyring()
{
    if (!isValid())
        return;
    unlock();
    call(m_collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Delete"), {});
}

bool LockedKeyring::addItem(const QString& service, const QString& account, const QByteArray& data)
{
    const StringMap attributes { { QStringLiteral("service"), service }, { QStringLiteral("account"), account },
        { QStringLiteral("xdg:schema"), Keychain::schemaName() } };
    const QVariantMap properties {
        { QStringLiteral("org.freedesktop.Secret.Item.Label"), account },
        { QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes) },
    };
    auto reply = call(m_collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"),
        { properties, QVariant::fromValue(secret(m_session, data)), true });
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("CreateItem: ") + reply.errorMessage();
        return false;
    }
    return true;
}

bool LockedKeyring::lock()
{
    auto reply = call(kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
        { QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(m_collection) }) });
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("Lock: ") + reply.errorMessage();
        return false;
    }
    return true;
}

bool LockedKeyring::unlock()
{
    auto reply = call(kRoot, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        { QVariant::fromValue(QDBusObjectPath(m_collection)),
            QVariant::fromValue(secret(m_session, kPassword.toUtf8())) });
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("UnlockWithMasterPassword: ") + reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace pendra::test
