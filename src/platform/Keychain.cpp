#include "platform/Keychain.h"

#include "platform/AppIdentity.h"

#include <QCoreApplication>
#include <QLoggingCategory>

// GLib headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <atomic>
#include <memory>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcKeychain, "pendra.keychain")

    std::atomic<bool> g_testMode { false };

    const SecretSchema* schema()
    {
        static const QByteArray normalName = (kAppIdentifier + QStringLiteral(".Password")).toUtf8();
        static const QByteArray testName
            = (kAppIdentifier + QStringLiteral(".Password.test-%1").arg(QCoreApplication::applicationPid())).toUtf8();
        static const auto make = [](const QByteArray& name) {
            SecretSchema s {};
            s.name = name.constData();
            s.flags = SECRET_SCHEMA_NONE;
            s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
            s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
            s.attributes[2] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
            return s;
        };
        static const SecretSchema normal = make(normalName);
        static const SecretSchema test = make(testName);
        return g_testMode.load() ? &test : &normal;
    }

    struct GErrorDeleter {
        void operator()(GError* e) const { g_error_free(e); }
    };
    struct GObjectDeleter {
        void operator()(gpointer o) const { g_object_unref(o); }
    };
    struct ItemListDeleter {
        void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
    };
    struct HashDeleter {
        void operator()(GHashTable* h) const { g_hash_table_unref(h); }
    };
    struct ValueDeleter {
        void operator()(SecretValue* v) const { secret_value_unref(v); }
    };
    using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
    using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
    using ItemList = std::unique_ptr<GList, ItemListDeleter>;

    int statusFor(const GError* e)
    {
        if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
            return Keychain::InteractionNotAllowed;
        if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return Keychain::ItemNotFound;
        if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return Keychain::UserCanceled;
        if (e->domain == G_DBUS_ERROR)
            return Keychain::NotAvailable;
        return Keychain::InternalError;
    }

    int fail(const char* what, GError* raw)
    {
        ErrorPtr error(raw);
        const int status = error ? statusFor(error.get()) : Keychain::InternalError;
        qCWarning(lcKeychain, "%s failed: %s", what, error ? error->message : "no detail");
        return status;
    }

    // The session with the Secret Service; opening it never prompts.
    ServicePtr openService(int* status)
    {
        GError* error = nullptr;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (!service) {
            if (error)
                fail("opening the Secret Service", error);
            *status = Keychain::NotAvailable;
        }
        return service;
    }

    // Attribute strings must outlive the table; the caller keeps the two byte arrays.
    std::unique_ptr<GHashTable, HashDeleter> attributes(const QByteArray& service, const QByteArray& account)
    {
        std::unique_ptr<GHashTable, HashDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.constData()));
        g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.constData()));
        return table;
    }

    // Every matching item, locked ones included; nothing is unlocked on the way.
    ItemList search(
        SecretService* service, const QString& serviceName, const QString& account, bool loadSecrets, int* status)
    {
        const QByteArray s = serviceName.toUtf8();
        const QByteArray a = account.toUtf8();
        const auto attrs = attributes(s, a);
        GError* error = nullptr;
        const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
        ItemList items(secret_service_search_sync(service, schema(), attrs.get(), flags, nullptr, &error));
        if (error)
            *status = fail("searching the keyring", error);
        return items;
    }

} // namespace

Keychain::ReadResult Keychain::read(const QString& serviceName, const QString& account)
{
    ReadResult result;
    const ServicePtr service = openService(&result.status);
    if (!service)
        return result;
    int status = Success;
    const ItemList items = search(service.get(), serviceName, account, true, &status);
    if (status != Success) {
        result.status = status;
        return result;
    }
    bool sawLocked = false;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            sawLocked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
        if (!value) {
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, nullptr, &error)) {
                result.status = fail("loading a secret", error);
                return result;
            }
            value.reset(secret_item_get_secret(item));
        }
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        result.data = QByteArray(bytes, qsizetype(length));
        result.status = Success;
        return result;
    }
    result.status = sawLocked ? InteractionNotAllowed : ItemNotFound;
    return result;
}

int Keychain::update(const QString& serviceName, const QString& account, const QByteArray& data)
{
    int status = Success;
    const ServicePtr service = openService(&status);
    if (!service)
        return status;
    const ItemList items = search(service.get(), serviceName, account, false, &status);
    if (status != Success)
        return status;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    bool updated = false;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item))
            continue;
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error))
            return fail("updating an item", error);
        updated = true;
    }
    return updated ? Success : ItemNotFound;
}

int Keychain::add(const QString& serviceName, const QString& account, const QByteArray& data)
{
    int status = Success;
    const ServicePtr service = openService(&status);
    if (!service)
        return status;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    const QByteArray s = serviceName.toUtf8();
    const QByteArray a = account.toUtf8();
    const auto attrs = attributes(s, a);
    const QByteArray label
        = (kAppName + QStringLiteral(": ") + account + QStringLiteral(" (") + serviceName + QLatin1Char(')')).toUtf8();
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
            value.get(), nullptr, &error))
        return fail("adding an item", error);
    return Success;
}

int Keychain::write(const QString& serviceName, const QString& account, const QByteArray& data)
{
    const int updated = update(serviceName, account, data);
    return updated == ItemNotFound ? add(serviceName, account, data) : updated;
}

int Keychain::remove(const QString& serviceName, const QString& account)
{
    int status = Success;
    const ServicePtr service = openService(&status);
    if (!service)
        return status;
    const ItemList items = search(service.get(), serviceName, account, false, &status);
    if (status != Success)
        return status;
    if (!items)
        return ItemNotFound;
    int result = Success;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            result = InteractionNotAllowed;
            continue;
        }
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &error)) {
            const int failed = fail("deleting an item", error);
            if (result == Success)
                result = failed;
        }
    }
    return result;
}

bool Keychain::isAvailable()
{
    int status = Success;
    return bool(openService(&status));
}

QString Keychain::message(int status)
{
    switch (status) {
    case Success:
        return QStringLiteral("No error.");
    case UserCanceled:
        return QStringLiteral("The user cancelled the operation.");
    case AuthFailed:
        return QStringLiteral("Authorisation failed.");
    case NotAvailable:
        return QStringLiteral("No Secret Service is available.");
    case ItemNotFound:
        return QStringLiteral("The item could not be found in the keyring.");
    case InteractionNotAllowed:
        return QStringLiteral("The keyring is locked and may not be unlocked without the user.");
    case InternalError:
        return QStringLiteral("The Secret Service reported an error.");
    default:
        return QStringLiteral("OSStatus %1").arg(status);
    }
}

QString Keychain::schemaName()
{
    return QString::fromUtf8(schema()->name);
}

void Keychain::setTestModeEnabled(bool enabled)
{
    g_testMode.store(enabled);
}

} // namespace pendra
