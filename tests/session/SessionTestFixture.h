#pragma once

// What the session tests share: a private keychain and defaults, the fake authentication service,
// a clock that only moves when told, and ways to build callback URLs and clients.

#include "platform/AppIdentity.h"
#include "platform/AuthClient.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/KeychainManager.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "support/FakeAuthServer.h"
#include "support/KeychainTestEnvironment.h"
#include "support/ManualClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

namespace pendra::test {

inline const FakeAuthServer::User kAda { QStringLiteral("5b0c3c55-8f8e-4a52-9d0e-0a3f2d1c7b11"),
    QStringLiteral("ada@example.com"),
    QJsonObject { { QStringLiteral("full_name"), QStringLiteral("Ada Lovelace") } } };
inline const FakeAuthServer::User kGrace { QStringLiteral("0d6f1b7e-2c1a-4f55-8a3b-6b1c2d3e4f50"),
    QStringLiteral("grace@example.com"), QJsonObject { { QStringLiteral("name"), QStringLiteral("Grace") } } };

inline QString storedToken(const QString& key)
{
    return KeychainManager().getToken(key).value_or(QString());
}

// Every session item of ours, in the keychain and in the defaults, gone.
inline void wipeStoredSession()
{
    for (const QString& key :
        { QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("token_expires_at") }) {
        Keychain::remove(KeychainManager::currentService(), key);
        Keychain::remove(KeychainManager::legacyService(), key);
    }
    PendraSupabaseAuthStorage::removeAllSessions();
    for (UserDefaults* suite : { &UserDefaults::standard(), &UserDefaults::appGroup() }) {
        for (const QString& key : suite->allKeys())
            suite->remove(key);
    }
}

inline QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The callback payload the web site would send for a session.
inline QJsonObject callbackPayload(const FakeAuthServer::IssuedSession& session)
{
    return QJsonObject {
        { QStringLiteral("access_token"), session.accessToken },
        { QStringLiteral("refresh_token"), session.refreshToken },
        { QStringLiteral("expires_at"), double(session.expiresAt) },
        { QStringLiteral("user"),
            QJsonObject { { QStringLiteral("id"), session.user.id }, { QStringLiteral("email"), session.user.email },
                { QStringLiteral("user_metadata"), session.user.userMetadata } } },
    };
}

inline QUrl callbackURL(const QJsonObject& payload)
{
    return QUrl(kAppIdentifier + QStringLiteral("://auth-success?data=")
        + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
}

inline QUrl callbackURL(const FakeAuthServer::IssuedSession& session)
{
    return callbackURL(callbackPayload(session));
}

inline std::shared_ptr<AuthClient> makeClient(const FakeAuthServer& server, Clock& clock)
{
    return AuthClient::create(
        QUrl(server.url()), FakeAuthServer::anonKey(), std::make_shared<PendraSupabaseAuthStorage>(), clock);
}

// Clients are deleted from the event loop; a test lets them go before the next one starts.
inline void deleteReleasedObjects()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace pendra::test

// Fails the test, or skips it without a session bus, when the keychain cannot be used.
#define PENDRA_REQUIRE_KEYCHAIN(environment)                                                                           \
    do {                                                                                                               \
        bool skip = false;                                                                                             \
        const QString problem = (environment).problem(&skip);                                                          \
        if (skip)                                                                                                      \
            QSKIP(qPrintable(problem));                                                                                \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                                              \
    } while (false)
