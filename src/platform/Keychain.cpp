#include "platform/Keychain.h"

#include "platform/AppIdentity.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

// GLib headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcKeychain, "pendra.platform.keychain")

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
    ItemList search(SecretService* service, const QString& serviceName, const QString& account, bool loadSecrets,
        GCancellable* cancellable, int* status)
    {
        const QByteArray s = serviceName.toUtf8();
        const QByteArray a = account.toUtf8();
        const auto attrs = attributes(s, a);
        GError* error = nullptr;
        const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
        ItemList items(secret_service_search_sync(service, schema(), attrs.get(), flags, cancellable, &error));
        if (error)
            *status = fail("searching the keyring", error);
        return items;
    }

    // The calls themselves, made on a keyring thread.

    Keychain::ReadResult readNow(const QString& serviceName, const QString& account)
    {
        Keychain::ReadResult result;
        const ServicePtr service = openService(&result.status);
        if (!service)
            return result;
        int status = Keychain::Success;
        const ItemList items = search(service.get(), serviceName, account, true, nullptr, &status);
        if (status != Keychain::Success) {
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
            result.status = Keychain::Success;
            return result;
        }
        result.status = sawLocked ? Keychain::InteractionNotAllowed : Keychain::ItemNotFound;
        return result;
    }

    int updateNow(const QString& serviceName, const QString& account, const QByteArray& data, GCancellable* cancel)
    {
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service)
            return status;
        const ItemList items = search(service.get(), serviceName, account, false, cancel, &status);
        if (status != Keychain::Success)
            return status;
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_value_new(data.constData(), data.size(), "application/octet-stream"));
        bool updated = false;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item))
                continue;
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(item, value.get(), cancel, &error))
                return fail("updating an item", error);
            updated = true;
        }
        return updated ? Keychain::Success : Keychain::ItemNotFound;
    }

    int addNow(const QString& serviceName, const QString& account, const QByteArray& data, GCancellable* cancel)
    {
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service)
            return status;
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_value_new(data.constData(), data.size(), "application/octet-stream"));
        const QByteArray s = serviceName.toUtf8();
        const QByteArray a = account.toUtf8();
        const auto attrs = attributes(s, a);
        const QByteArray label
            = (kAppName + QStringLiteral(": ") + account + QStringLiteral(" (") + serviceName + QLatin1Char(')'))
                  .toUtf8();
        GError* error = nullptr;
        // A locked default keyring is unlocked here, which may show the user a prompt: this is why
        // writes run on a thread of their own and nobody waits for them for long.
        if (!secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                label.constData(), value.get(), cancel, &error))
            return fail("adding an item", error);
        return Keychain::Success;
    }

    int removeNow(const QString& serviceName, const QString& account, GCancellable* cancel)
    {
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service)
            return status;
        const ItemList items = search(service.get(), serviceName, account, false, cancel, &status);
        if (status != Keychain::Success)
            return status;
        if (!items)
            return Keychain::ItemNotFound;
        int result = Keychain::Success;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                result = Keychain::InteractionNotAllowed;
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, cancel, &error)) {
                const int failed = fail("deleting an item", error);
                if (result == Keychain::Success)
                    result = failed;
            }
        }
        return result;
    }

    // Without a session bus, the bus library would try to start one and wait up to 25 s for each call:
    // we fail at once instead, and say why once.
    bool hasSessionBus()
    {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return true;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return true;
        static std::atomic<bool> told { false };
        if (!told.exchange(true))
            qCWarning(lcKeychain,
                "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set): the keyring cannot be "
                "reached, so the sign-in will not be kept after the application quits.");
        return false;
    }

    // An answer from a keyring thread that the caller waits for, for a bounded time only.
    template <typename T> class Answer {
    public:
        void set(T value)
        {
            {
                std::lock_guard lock(m_mutex);
                m_value = std::move(value);
            }
            m_ready.notify_all();
        }
        std::optional<T> waitFor(std::chrono::milliseconds limit)
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait_for(lock, limit, [this] { return m_value.has_value(); });
            return m_value;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::optional<T> m_value;
    };

    using namespace std::chrono_literals;
    // Reads never prompt; a Secret Service that has not answered by then is stuck.
    constexpr std::chrono::milliseconds kReadWait = 3s;
    // Long enough for any write that needs no prompt.
    constexpr std::chrono::milliseconds kWriteWait = 500ms;
    // What quitting grants writes that are still waiting (for a prompt, most likely).
    constexpr std::chrono::milliseconds kQuitWait = 3s;

    // The two keyring threads and the writes still under way. Reads have a thread of their own, so
    // that they never queue behind a write waiting for the user to unlock a keyring; a read of an item
    // with a write under way is answered with what that write will leave. Made once and never
    // destroyed: a thread stuck in a call must not hold up the end of the process.
    class KeyringThreads {
    public:
        static KeyringThreads& instance()
        {
            static KeyringThreads* threads = new KeyringThreads;
            return *threads;
        }

        struct PendingWrite {
            quint64 sequence = 0;
            std::optional<QByteArray> data; // nothing: removed
        };

        std::optional<PendingWrite> pendingWrite(const QString& service, const QString& account)
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_pending.find({ service, account });
            if (it == m_pending.end())
                return std::nullopt;
            return it->second;
        }

        Keychain::ReadResult read(const QString& service, const QString& account)
        {
            // A read that outlived its limit means the Secret Service is stuck: until it ends, the
            // next ones would only queue behind it.
            if (m_readsStuck.load())
                return { Keychain::NotAvailable, {} };
            auto answer = std::make_shared<Answer<Keychain::ReadResult>>();
            m_reads.async([this, answer, service, account] {
                answer->set(readNow(service, account));
                m_readsStuck.store(false);
            });
            if (const auto result = answer->waitFor(kReadWait))
                return *result;
            m_readsStuck.store(true);
            if (const auto late = answer->waitFor(std::chrono::milliseconds(0))) {
                m_readsStuck.store(false); // it ended just now, before it could say so
                return *late;
            }
            qCWarning(lcKeychain, "The keyring did not answer a read within %lld ms", qint64(kReadWait.count()));
            return { Keychain::NotAvailable, {} };
        }

        int write(const QString& service, const QString& account, std::optional<QByteArray> data,
            std::function<int(GCancellable*)> call)
        {
            quint64 sequence = 0;
            GCancellable* cancellable = nullptr;
            {
                std::lock_guard lock(m_mutex);
                sequence = ++m_sequence;
                m_pending[{ service, account }] = { sequence, std::move(data) };
                ++m_writesUnderWay;
                cancellable = G_CANCELLABLE(g_object_ref(m_cancellable));
            }
            auto answer = std::make_shared<Answer<int>>();
            m_writes.async([this, answer, service, account, sequence, cancellable, call = std::move(call)] {
                const int status = call(cancellable);
                g_object_unref(cancellable);
                {
                    std::lock_guard lock(m_mutex);
                    const auto it = m_pending.find({ service, account });
                    if (it != m_pending.end() && it->second.sequence == sequence)
                        m_pending.erase(it);
                    --m_writesUnderWay;
                }
                m_writesDone.notify_all();
                answer->set(status);
            });
            if (const auto status = answer->waitFor(kWriteWait))
                return *status;
            qCInfo(lcKeychain,
                "The keyring is waiting for the user (a locked keyring asks to be unlocked); the "
                "item is kept for this session and written once the keyring is unlocked");
            return Keychain::Success;
        }

        bool finishWrites(std::chrono::milliseconds limit)
        {
            std::unique_lock lock(m_mutex);
            if (m_writesDone.wait_for(lock, limit, [this] { return m_writesUnderWay == 0; }))
                return true;
            qCWarning(lcKeychain, "Giving up %d keyring write(s) still waiting for the user", m_writesUnderWay);
            g_cancellable_cancel(m_cancellable);
            g_object_unref(m_cancellable);
            m_cancellable = g_cancellable_new();
            // A cancelled call dismisses its prompt and returns soon after.
            m_writesDone.wait_for(lock, kReadWait, [this] { return m_writesUnderWay == 0; });
            return false;
        }

        int writesUnderWay()
        {
            std::lock_guard lock(m_mutex);
            return m_writesUnderWay;
        }

    private:
        KeyringThreads()
            : m_reads(QStringLiteral("keyring reads"))
            , m_writes(QStringLiteral("keyring writes"))
            , m_cancellable(g_cancellable_new())
        {
            // Writes still waiting when the application ends get a little time, then are given up.
            if (QCoreApplication::instance())
                qAddPostRoutine([] { KeyringThreads::instance().finishWrites(kQuitWait); });
        }

        SerialQueue m_reads;
        SerialQueue m_writes;
        std::atomic<bool> m_readsStuck { false };
        std::mutex m_mutex;
        std::condition_variable m_writesDone;
        std::map<std::pair<QString, QString>, PendingWrite> m_pending;
        quint64 m_sequence = 0;
        int m_writesUnderWay = 0;
        GCancellable* m_cancellable;
    };

} // namespace

Keychain::ReadResult Keychain::read(const QString& serviceName, const QString& account)
{
    auto& threads = KeyringThreads::instance();
    if (const auto pending = threads.pendingWrite(serviceName, account)) {
        if (!pending->data)
            return { ItemNotFound, {} };
        return { Success, *pending->data };
    }
    if (!hasSessionBus())
        return { NotAvailable, {} };
    return threads.read(serviceName, account);
}

int Keychain::update(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!hasSessionBus())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, data,
        [serviceName, account, data](GCancellable* cancel) { return updateNow(serviceName, account, data, cancel); });
}

int Keychain::add(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!hasSessionBus())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, data,
        [serviceName, account, data](GCancellable* cancel) { return addNow(serviceName, account, data, cancel); });
}

int Keychain::write(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!hasSessionBus())
        return NotAvailable;
    return KeyringThreads::instance().write(
        serviceName, account, data, [serviceName, account, data](GCancellable* cancel) {
            const int updated = updateNow(serviceName, account, data, cancel);
            return updated == ItemNotFound ? addNow(serviceName, account, data, cancel) : updated;
        });
}

int Keychain::remove(const QString& serviceName, const QString& account)
{
    if (!hasSessionBus())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, std::nullopt,
        [serviceName, account](GCancellable* cancel) { return removeNow(serviceName, account, cancel); });
}

bool Keychain::isAvailable()
{
    if (!hasSessionBus())
        return false;
    // Any answer from the service, even "no such item", says that it is there.
    const int status = KeyringThreads::instance().read(QStringLiteral("-"), QStringLiteral("-")).status;
    return status != NotAvailable && status != InternalError;
}

bool Keychain::finishPendingWrites(std::chrono::milliseconds limit)
{
    return KeyringThreads::instance().finishWrites(limit);
}

int Keychain::pendingWriteCount()
{
    return KeyringThreads::instance().writesUnderWay();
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
