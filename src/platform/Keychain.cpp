#include "platform/Keychain.h"

#include "platform/AppIdentity.h"
#include "platform/SecretLibrary.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcKeychain, "pendra.platform.keychain")

    // Observers of writes that failed after answering Success; called under the lock, so that one
    // removed is never called afterwards.
    struct WriteFailureObservers {
        std::mutex mutex;
        std::map<int, Keychain::WriteFailureObserver> observers;
        int nextId = 0;
    };

    WriteFailureObservers& writeFailureObservers()
    {
        static auto* observers = new WriteFailureObservers;
        return *observers;
    }

    // Only reached once canReachKeyring() found the library.
    const SecretLibrary& secret()
    {
        return *SecretLibrary::get();
    }

    std::atomic<bool> g_testMode { false };

    // Our items carry the schema's name; a search that names it (libsecret adds it unless told not to)
    // misses what a locked keyring read from its file holds, whose attributes gnome-keyring shows
    // hashed, the name included. Searches therefore name the service and account only, which it
    // matches hashed too, and each item found is checked for the name here (isOurs).
    const SecretSchema* schema(bool forSearch = false)
    {
        static const QByteArray normalName = (kAppIdentifier + QStringLiteral(".Password")).toUtf8();
        static const QByteArray testName
            = (kAppIdentifier + QStringLiteral(".Password.test-%1").arg(QCoreApplication::applicationPid())).toUtf8();
        static const auto make = [](const QByteArray& name, SecretSchemaFlags flags) {
            SecretSchema s {};
            s.name = name.constData();
            s.flags = flags;
            s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
            s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
            s.attributes[2] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
            return s;
        };
        static const SecretSchema normal[]
            = { make(normalName, SECRET_SCHEMA_NONE), make(normalName, SECRET_SCHEMA_DONT_MATCH_NAME) };
        static const SecretSchema test[]
            = { make(testName, SECRET_SCHEMA_NONE), make(testName, SECRET_SCHEMA_DONT_MATCH_NAME) };
        return &(g_testMode.load() ? test : normal)[forSearch ? 1 : 0];
    }

    struct GErrorDeleter {
        void operator()(GError* e) const { g_error_free(e); }
    };
    struct GObjectDeleter {
        void operator()(gpointer o) const { secret().object_unref(o); }
    };
    struct ItemListDeleter {
        void operator()(GList* l) const { g_list_free_full(l, secret().object_unref); }
    };
    struct HashDeleter {
        void operator()(GHashTable* h) const { g_hash_table_unref(h); }
    };
    struct ValueDeleter {
        void operator()(SecretValue* v) const { secret().value_unref(v); }
    };
    using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
    using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
    using ItemList = std::unique_ptr<GList, ItemListDeleter>;

    int statusFor(const GError* e)
    {
        if (e->domain == secret().error_get_quark() && e->code == SECRET_ERROR_IS_LOCKED)
            return Keychain::InteractionNotAllowed;
        if (e->domain == secret().error_get_quark() && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return Keychain::ItemNotFound;
        if (g_error_matches(e, secret().io_error_quark(), G_IO_ERROR_CANCELLED))
            return Keychain::UserCanceled;
        if (e->domain == secret().dbus_error_quark())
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
        ServicePtr service(secret().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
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

    // True when an item's attribute has this value, as given or hashed the way gnome-keyring shows the
    // attributes of a locked keyring read from its file.
    bool attributeIs(GHashTable* attributes, const char* name, const QByteArray& value)
    {
        if (const auto* plain = static_cast<const char*>(g_hash_table_lookup(attributes, name));
            plain && value == plain)
            return true;
        const QByteArray hashedName = QByteArrayLiteral("gkr:compat:hashed:") + name;
        const auto* hashed = static_cast<const char*>(g_hash_table_lookup(attributes, hashedName.constData()));
        return hashed && QCryptographicHash::hash(value, QCryptographicHash::Md5).toHex() == hashed;
    }

    std::unique_ptr<GHashTable, HashDeleter> attributesOf(SecretItem* item)
    {
        return std::unique_ptr<GHashTable, HashDeleter>(secret().item_get_attributes(item));
    }

    bool isOurs(GHashTable* attributes)
    {
        return attributeIs(attributes, "xdg:schema", QByteArray(schema()->name));
    }

    // Every item of ours for the service (and the account, when given), locked ones included; nothing
    // is unlocked on the way. Secrets are loaded afterwards, ours only: another application's item
    // removed meanwhile would fail the loading of all.
    ItemList search(SecretService* service, const QString& serviceName, const std::optional<QString>& account,
        GCancellable* cancellable, int* status)
    {
        const QByteArray s = serviceName.toUtf8();
        const QByteArray a = account.value_or(QString()).toUtf8();
        const auto attrs = attributes(s, a);
        if (!account)
            g_hash_table_remove(attrs.get(), "account");
        ItemList items;
        for (int attempt = 1;; ++attempt) {
            GError* error = nullptr;
            items.reset(secret().service_search_sync(
                service, schema(true), attrs.get(), SECRET_SEARCH_ALL, cancellable, &error));
            if (!error)
                break;
            // An item removed elsewhere between the search and its loading fails the whole search; it
            // is taken again without it.
            const bool vanished
                = error->domain == secret().dbus_error_quark() && error->code == G_DBUS_ERROR_UNKNOWN_METHOD;
            *status = fail("searching the keyring", error);
            if (!vanished || attempt == 3)
                return {};
            *status = Keychain::Success;
        }
        GList* list = items.release();
        for (GList* l = list; l;) {
            GList* next = l->next;
            if (!isOurs(attributesOf(static_cast<SecretItem*>(l->data)).get())) {
                secret().object_unref(l->data);
                list = g_list_delete_link(list, l);
            }
            l = next;
        }
        return ItemList(list);
    }

    // The calls themselves, made on a keyring thread.

    // The secret of an unlocked item, loading it when the search did not; Success and the bytes, else
    // the failure (ItemNotFound when the item has no value).
    Keychain::ReadResult secretOf(SecretItem* item)
    {
        std::unique_ptr<SecretValue, ValueDeleter> value(secret().item_get_secret(item));
        if (!value) {
            GError* error = nullptr;
            if (!secret().item_load_secret_sync(item, nullptr, &error))
                return { fail("loading a secret", error), {} };
            value.reset(secret().item_get_secret(item));
        }
        if (!value)
            return { Keychain::ItemNotFound, {} };
        gsize length = 0;
        const gchar* bytes = secret().value_get(value.get(), &length);
        return { Keychain::Success, QByteArray(bytes, qsizetype(length)) };
    }

    Keychain::ReadResult readNow(const QString& serviceName, const QString& account)
    {
        Keychain::ReadResult result;
        const ServicePtr service = openService(&result.status);
        if (!service)
            return result;
        int status = Keychain::Success;
        const ItemList items = search(service.get(), serviceName, account, nullptr, &status);
        if (status != Keychain::Success) {
            result.status = status;
            return result;
        }
        bool sawLocked = false;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret().item_get_locked(item)) {
                sawLocked = true;
                continue;
            }
            Keychain::ReadResult answer = secretOf(item);
            if (answer.status != Keychain::ItemNotFound)
                return answer;
        }
        result.status = sawLocked ? Keychain::InteractionNotAllowed : Keychain::ItemNotFound;
        return result;
    }

    // The items of ours in one search for each service, then the secrets of the wanted ones in one
    // request (the others' secrets never leave the keyring), sorted out by account. Each wanted item is
    // answered as readNow answers it: its first unlocked item decides.
    std::vector<Keychain::ReadResult> readManyNow(const std::vector<std::pair<QString, QString>>& wanted)
    {
        std::vector<Keychain::ReadResult> results(wanted.size());
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service) {
            for (auto& result : results)
                result.status = status;
            return results;
        }
        struct Found {
            SecretItem* item;
            std::vector<std::size_t> wantedAt;
            bool locked;
        };
        std::vector<ItemList> lists;
        std::vector<Found> found;
        GList* unlocked = nullptr; // borrows the items
        QStringList services;
        for (const auto& item : wanted) {
            if (!services.contains(item.first))
                services << item.first;
        }
        for (const QString& serviceName : services) {
            int searched = Keychain::Success;
            ItemList items = search(service.get(), serviceName, std::nullopt, nullptr, &searched);
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (wanted[i].first == serviceName && searched != Keychain::Success)
                    results[i].status = searched;
            }
            for (GList* l = items.get(); l; l = l->next) {
                auto* item = static_cast<SecretItem*>(l->data);
                const auto attrs = attributesOf(item);
                Found entry { item, {}, bool(secret().item_get_locked(item)) };
                for (std::size_t i = 0; i < wanted.size(); ++i) {
                    if (wanted[i].first == serviceName
                        && attributeIs(attrs.get(), "account", wanted[i].second.toUtf8()))
                        entry.wantedAt.push_back(i);
                }
                if (entry.wantedAt.empty())
                    continue;
                if (!entry.locked)
                    unlocked = g_list_prepend(unlocked, item);
                found.push_back(std::move(entry));
            }
            lists.push_back(std::move(items));
        }
        if (unlocked) {
            // Should the request fail, each item loads its own below and answers with its own failure.
            GError* error = nullptr;
            if (!secret().item_load_secrets_sync(unlocked, nullptr, &error) && error)
                g_error_free(error);
            g_list_free(unlocked);
        }
        std::vector<bool> decided(wanted.size(), false);
        for (const Found& entry : found) {
            std::optional<Keychain::ReadResult> answer;
            for (std::size_t i : entry.wantedAt) {
                if (decided[i])
                    continue;
                if (entry.locked) {
                    results[i].status = Keychain::InteractionNotAllowed;
                    continue;
                }
                if (!answer)
                    answer = secretOf(entry.item);
                // An item without a value leaves the question to the next one, as a read of its own does.
                if (answer->status == Keychain::ItemNotFound)
                    continue;
                results[i] = *answer;
                decided[i] = true;
            }
        }
        return results;
    }

    int updateNow(const QString& serviceName, const QString& account, const QByteArray& data, GCancellable* cancel)
    {
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service)
            return status;
        const ItemList items = search(service.get(), serviceName, account, cancel, &status);
        if (status != Keychain::Success)
            return status;
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret().value_new(data.constData(), data.size(), "application/octet-stream"));
        bool updated = false;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret().item_get_locked(item))
                continue;
            GError* error = nullptr;
            if (!secret().item_set_secret_sync(item, value.get(), cancel, &error))
                return fail("updating an item", error);
            updated = true;
        }
        return updated ? Keychain::Success : Keychain::ItemNotFound;
    }

    // True when storing into the default keyring will ask the user first: it is locked, or there is
    // none yet and creating one asks for a password.
    bool defaultKeyringNeedsUser(SecretService* service, GCancellable* cancel)
    {
        GError* error = nullptr;
        std::unique_ptr<SecretCollection, GObjectDeleter> collection(secret().collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error));
        if (error) {
            // The store itself will say what is wrong.
            g_error_free(error);
            return false;
        }
        return !collection || secret().collection_get_locked(collection.get());
    }

    int addNow(const QString& serviceName, const QString& account, const QByteArray& data, GCancellable* cancel,
        const std::function<bool()>& askingUser)
    {
        int status = Keychain::Success;
        const ServicePtr service = openService(&status);
        if (!service)
            return status;
        if (defaultKeyringNeedsUser(service.get(), cancel) && !askingUser())
            return Keychain::UserCanceled;
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret().value_new(data.constData(), data.size(), "application/octet-stream"));
        const QByteArray s = serviceName.toUtf8();
        const QByteArray a = account.toUtf8();
        const auto attrs = attributes(s, a);
        const QByteArray label
            = (kAppName + QStringLiteral(": ") + account + QStringLiteral(" (") + serviceName + QLatin1Char(')'))
                  .toUtf8();
        GError* error = nullptr;
        // A locked default keyring is unlocked here, which shows the user a prompt: this is why writes
        // run on a thread of their own and nobody waits for them once a prompt is up.
        if (!secret().service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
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
        const ItemList items = search(service.get(), serviceName, account, cancel, &status);
        if (status != Keychain::Success)
            return status;
        if (!items)
            return Keychain::ItemNotFound;
        int result = Keychain::Success;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret().item_get_locked(item)) {
                result = Keychain::InteractionNotAllowed;
                continue;
            }
            GError* error = nullptr;
            if (!secret().item_delete_sync(item, cancel, &error)) {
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

    // The client library loads on the first call that needs it; without it, the keyring is unavailable.
    bool canReachKeyring()
    {
        return hasSessionBus() && SecretLibrary::get();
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
    // Long enough for any write that needs no prompt; one that needs the user ends the wait as soon as
    // it knows.
    constexpr std::chrono::milliseconds kWriteWait = 500ms;
    // What quitting grants writes that are still waiting (for a prompt, most likely).
    constexpr std::chrono::milliseconds kQuitWait = 3s;
    // How long giving writes up waits for their cancelled calls to end.
    constexpr std::chrono::milliseconds kGiveUpWait = 1s;

    // A write's call on the keyring thread. It calls askingUser just before the keyring may ask the
    // user, and gives up when that answers false.
    using WriteCall = std::function<int(GCancellable*, const std::function<bool()>& askingUser)>;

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
            return answerRead<Keychain::ReadResult>(
                [service, account] { return readNow(service, account); }, { Keychain::NotAvailable, {} });
        }

        std::vector<Keychain::ReadResult> readMany(const std::vector<std::pair<QString, QString>>& items)
        {
            return answerRead<std::vector<Keychain::ReadResult>>([items] { return readManyNow(items); },
                std::vector<Keychain::ReadResult>(items.size(), { Keychain::NotAvailable, {} }));
        }

        // True while a write waits for the user (or for a Secret Service that stopped answering):
        // writes made meanwhile queue behind it and answer at once.
        bool writesWaiting()
        {
            std::lock_guard lock(m_mutex);
            return m_writesWaiting;
        }

        // Queues a write; waits for its status only while no earlier write waits for the user, and
        // then only until it ends, asks the user or outlives kWriteWait. A write answered early
        // reports its failure in the log when it ends.
        int write(const QString& service, const QString& account, std::optional<QByteArray> data, WriteCall call)
        {
            auto job = std::make_shared<WriteJob>();
            job->service = service;
            job->account = account;
            job->removal = !data;
            bool wait = false;
            {
                std::lock_guard lock(m_mutex);
                job->sequence = ++m_sequence;
                m_pending[{ service, account }] = { job->sequence, std::move(data) };
                m_underWay.push_back(job);
                wait = !m_writesWaiting;
            }
            m_writes.async([this, job, call = std::move(call)] {
                const int status = call(job->cancellable.get(), [this, job] { return askingUser(*job); });
                finished(job, status);
            });

            std::unique_lock lock(m_mutex);
            if (wait)
                m_changed.wait_for(lock, kWriteWait, [&] { return job->status.has_value() || m_writesWaiting; });
            if (job->status)
                return *job->status;
            job->answeredEarly = true;
            if (!m_writesWaiting) {
                m_writesWaiting = true;
                qCInfo(lcKeychain,
                    "The keyring has not answered a write within %lld ms; the item is kept for this session "
                    "and written once the keyring answers",
                    qint64(kWriteWait.count()));
            }
            return Keychain::Success;
        }

        // A prompt that is up is left to the user: the Secret Service's Dismiss makes gnome-keyring
        // (42) abort, taking every unlocked keyring of the session with it. Everything else is
        // cancelled: writes queued behind the prompt end without asking again once it goes.
        bool finishWrites(std::chrono::milliseconds limit)
        {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, limit, [this] { return m_underWay.empty(); }))
                return true;
            QStringList items;
            std::vector<std::shared_ptr<WriteJob>> cancelled;
            bool promptUp = false;
            for (const auto& job : m_underWay) {
                items << QStringLiteral("%1 (%2)").arg(job->account, job->service);
                promptUp = promptUp || job->askingUser;
                if (!job->askingUser && !job->givenUp) {
                    job->givenUp = true;
                    cancelled.push_back(job);
                }
            }
            qCWarning(lcKeychain, "Giving up %d keyring write(s) still waiting%s, not written: %s",
                int(m_underWay.size()), promptUp ? " for the user (the keyring's prompt is left to them)" : "",
                qPrintable(items.join(QStringLiteral(", "))));
            lock.unlock();
            for (const auto& job : cancelled)
                secret().cancellable_cancel(job->cancellable.get());
            lock.lock();
            // Behind a prompt, the cancelled writes can only end when it does.
            if (!promptUp && !m_changed.wait_for(lock, kGiveUpWait, [this] { return m_underWay.empty(); }))
                qCWarning(lcKeychain, "%d keyring call(s) did not end when given up", int(m_underWay.size()));
            return false;
        }

        int writesUnderWay()
        {
            std::lock_guard lock(m_mutex);
            return int(m_underWay.size());
        }

    private:
        // Runs a read on the reads thread and waits for it at most kReadWait; unavailable otherwise.
        template <typename T> T answerRead(std::function<T()> call, T unavailable)
        {
            // A read that outlived its limit means the Secret Service is stuck: until it ends, the
            // next ones would only queue behind it.
            if (m_readsStuck.load())
                return unavailable;
            auto answer = std::make_shared<Answer<T>>();
            m_reads.async([this, answer, call = std::move(call)] {
                answer->set(call());
                m_readsStuck.store(false);
            });
            if (auto result = answer->waitFor(kReadWait))
                return std::move(*result);
            m_readsStuck.store(true);
            if (auto late = answer->waitFor(std::chrono::milliseconds(0))) {
                m_readsStuck.store(false); // it ended just now, before it could say so
                return std::move(*late);
            }
            qCWarning(lcKeychain, "The keyring did not answer a read within %lld ms", qint64(kReadWait.count()));
            return unavailable;
        }

        struct WriteJob {
            quint64 sequence = 0;
            QString service;
            QString account;
            bool removal = false;
            std::unique_ptr<GCancellable, GObjectDeleter> cancellable { secret().cancellable_new() };
            // Guarded by m_mutex:
            bool answeredEarly = false;
            bool askingUser = false;
            bool givenUp = false;
            std::optional<int> status;
        };

        KeyringThreads()
            : m_reads(QStringLiteral("keyring reads"))
            , m_writes(QStringLiteral("keyring writes"))
        {
            // Writes still waiting when the application ends get a little time, then are given up.
            if (QCoreApplication::instance())
                qAddPostRoutine([] { KeyringThreads::instance().finishWrites(kQuitWait); });
        }

        // Each prompt says so in the log, before the caller is let go. A write given up meanwhile
        // does not ask.
        bool askingUser(WriteJob& job)
        {
            {
                std::lock_guard lock(m_mutex);
                if (job.givenUp)
                    return false;
                job.askingUser = true;
                m_writesWaiting = true;
                qCInfo(lcKeychain,
                    "The keyring is waiting for the user (a locked keyring asks to be unlocked); the "
                    "item is kept for this session and written once the keyring is unlocked");
            }
            m_changed.notify_all();
            return true;
        }

        void finished(const std::shared_ptr<WriteJob>& job, int status)
        {
            bool report = false;
            {
                std::lock_guard lock(m_mutex);
                const auto it = m_pending.find({ job->service, job->account });
                if (it != m_pending.end() && it->second.sequence == job->sequence)
                    m_pending.erase(it);
                m_underWay.erase(std::find(m_underWay.begin(), m_underWay.end(), job));
                if (m_underWay.empty())
                    m_writesWaiting = false;
                job->status = status;
                report = job->answeredEarly && status != Keychain::Success
                    && !(job->removal && status == Keychain::ItemNotFound);
            }
            m_changed.notify_all();
            if (!report)
                return;
            qCWarning(lcKeychain, "The keyring write of %s (%s) failed: %s The item keeps its earlier value.",
                qPrintable(job->account), qPrintable(job->service), qPrintable(Keychain::message(status)));
            if (job->removal)
                return;
            auto& observers = writeFailureObservers();
            std::lock_guard observersLock(observers.mutex);
            for (const auto& [id, observer] : observers.observers)
                observer(job->service, job->account, status);
        }

        SerialQueue m_reads;
        SerialQueue m_writes;
        std::atomic<bool> m_readsStuck { false };
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::map<std::pair<QString, QString>, PendingWrite> m_pending;
        std::vector<std::shared_ptr<WriteJob>> m_underWay; // in queue order
        quint64 m_sequence = 0;
        bool m_writesWaiting = false;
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
    if (!canReachKeyring())
        return { NotAvailable, {} };
    return threads.read(serviceName, account);
}

std::vector<Keychain::ReadResult> Keychain::readMany(const std::vector<std::pair<QString, QString>>& items)
{
    auto& threads = KeyringThreads::instance();
    std::vector<ReadResult> results(items.size());
    std::vector<std::pair<QString, QString>> asked;
    std::vector<std::size_t> askedAt;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A write under way answers for its item, as it does for read().
        if (const auto pending = threads.pendingWrite(items[i].first, items[i].second)) {
            results[i] = pending->data ? ReadResult { Success, *pending->data } : ReadResult { ItemNotFound, {} };
            continue;
        }
        asked.push_back(items[i]);
        askedAt.push_back(i);
    }
    if (asked.empty())
        return results;
    if (!canReachKeyring()) {
        for (std::size_t i : askedAt)
            results[i] = { NotAvailable, {} };
        return results;
    }
    const std::vector<ReadResult> answers = threads.readMany(asked);
    for (std::size_t j = 0; j < askedAt.size(); ++j)
        results[askedAt[j]] = answers[j];
    return results;
}

int Keychain::update(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!canReachKeyring())
        return NotAvailable;
    auto& threads = KeyringThreads::instance();
    // Behind a write that waits for the user, an update cannot wait to learn whether there is an item
    // to update (the caller adds one when there is not): what the queue will leave says so, else what
    // the keyring holds now. Updates skip locked items, so a locked one counts as none.
    if (threads.writesWaiting()) {
        const int existing = read(serviceName, account).status;
        if (existing == ItemNotFound || existing == InteractionNotAllowed)
            return ItemNotFound;
        if (existing != Success)
            return existing;
    }
    return threads.write(serviceName, account, data, [serviceName, account, data](GCancellable* cancel, auto&) {
        return updateNow(serviceName, account, data, cancel);
    });
}

int Keychain::add(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!canReachKeyring())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, data,
        [serviceName, account, data](GCancellable* cancel, const std::function<bool()>& askingUser) {
            return addNow(serviceName, account, data, cancel, askingUser);
        });
}

int Keychain::write(const QString& serviceName, const QString& account, const QByteArray& data)
{
    if (!canReachKeyring())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, data,
        [serviceName, account, data](GCancellable* cancel, const std::function<bool()>& askingUser) {
            const int updated = updateNow(serviceName, account, data, cancel);
            return updated == ItemNotFound ? addNow(serviceName, account, data, cancel, askingUser) : updated;
        });
}

int Keychain::remove(const QString& serviceName, const QString& account)
{
    if (!canReachKeyring())
        return NotAvailable;
    return KeyringThreads::instance().write(serviceName, account, std::nullopt,
        [serviceName, account](GCancellable* cancel, auto&) { return removeNow(serviceName, account, cancel); });
}

int Keychain::addWriteFailureObserver(WriteFailureObserver observer)
{
    auto& observers = writeFailureObservers();
    std::lock_guard lock(observers.mutex);
    const int id = ++observers.nextId;
    observers.observers.emplace(id, std::move(observer));
    return id;
}

void Keychain::removeWriteFailureObserver(int id)
{
    auto& observers = writeFailureObservers();
    std::lock_guard lock(observers.mutex);
    observers.observers.erase(id);
}

bool Keychain::isAvailable()
{
    if (!canReachKeyring())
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
