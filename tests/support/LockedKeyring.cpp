/*
 * Drives gnome-keyring over the session bus with blocking calls, and its prompt windows over X.
 * The constructor opens a Secret Service session and creates a collection with a known master
 * password; if either step fails, m_collection stays empty and the destructor does nothing.
 * Secrets travel through that session, whose path goes with each of them. A failing operation
 * leaves its reason in m_error, which a later success does not clear. The window functions are
 * static and need no keyring object, since they search the display for the prompter's windows.
 */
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
#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The field order is the Secret Service wire layout (oayays): session path, algorithm parameters,
// value, content type. Both operators below must keep it, or the daemon cannot read the argument.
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
    // Blocks for up to ten seconds. Failures, a timeout included, come back as a message of type
    // ErrorMessage, so callers test the type before reading arguments.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
    {
        auto message = QDBusMessage::createMethodCall(kBus, path, interface, method);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    }

    // The parameters stay empty because the session is opened with the plain algorithm, which
    // sends the value as it is.
    SecretStruct secret(const QString& session, const QByteArray& value)
    {
        return { QDBusObjectPath(session), {}, value, QStringLiteral("text/plain") };
    }
} // namespace

LockedKeyring::LockedKeyring()
{
    // Registration comes before the first call that carries these types, since Qt D-Bus cannot
    // marshal an unregistered one.
    qDBusRegisterMetaType<SecretStruct>();
    qDBusRegisterMetaType<StringMap>();

    if (!openSession())
        return;

    // Process id and counter keep labels apart between parallel programs and within one: process
    // 4711 makes pendra-locked-4711-1, then pendra-locked-4711-2. rereadFromFile builds the
    // keyring's file name from the label.
    m_label = QStringLiteral("pendra-locked-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_created);
    const QVariantMap properties { { QStringLiteral("org.freedesktop.Secret.Collection.Label"), m_label } };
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
    // The old default returns before the collection goes, so the alias is not left on a deleted
    // one. The path is set only once makeDefault has read it.
    if (!m_previousDefault.isEmpty()) {
        call(kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SetAlias"),
            { QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(m_previousDefault)) });
    }
    // Deleting a locked collection can call for a prompt, so it is unlocked with the known
    // password first.
    unlock();
    call(m_collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Delete"), {});
}

bool LockedKeyring::addItem(
    const QString& service, const QString& account, const QByteArray& data, const QString& schema)
{
    const StringMap attributes { { QStringLiteral("service"), service }, { QStringLiteral("account"), account },
        { QStringLiteral("xdg:schema"), schema.isEmpty() ? Keychain::schemaName() : schema } };
    const QVariantMap properties {
        { QStringLiteral("org.freedesktop.Secret.Item.Label"), account },
        { QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes) },
    };
    // The final true asks for replacement: an item with the same attributes is overwritten instead
    // of duplicated.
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

bool LockedKeyring::rereadFromFile()
{
    // The daemon looks at its keyring files again when their folder's modification time moves (its own
    // saves move it), and reads again those whose own time moved.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    const QString folder = dataHome + QStringLiteral("/keyrings");
    // The file comes before its folder: the folder's new time is what makes the daemon look, and
    // by then the file's time must have moved already.
    for (const QString& path : { folder + QLatin1Char('/') + m_label + QStringLiteral(".keyring"), folder }) {
        struct stat info { };
        const QByteArray name = QFile::encodeName(path);
        if (::stat(name.constData(), &info) != 0) {
            m_error = QStringLiteral("Could not read the time of %1: %2").arg(path, qt_error_string());
            return false;
        }
        // Access time is kept and modification time goes two seconds past its current value, not
        // to the present, so each call moves it: 100 s becomes 102 s, then 104 s.
        timespec times[2] = { info.st_atim, info.st_mtim };
        times[1].tv_sec += 2;
        if (::utimensat(AT_FDCWD, name.constData(), times, 0) != 0) {
            m_error = QStringLiteral("Could not move the time of %1: %2").arg(path, qt_error_string());
            return false;
        }
    }
    return true;
}

bool LockedKeyring::makeDefault()
{
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    auto alias = call(kRoot, service, QStringLiteral("ReadAlias"), { QStringLiteral("default") });
    if (alias.type() == QDBusMessage::ErrorMessage || alias.arguments().isEmpty()) {
        m_error = QStringLiteral("ReadAlias: ") + alias.errorMessage();
        return false;
    }
    // Only the first default is remembered; a second call would read this keyring's own path here
    // and lose the one to restore.
    if (m_previousDefault.isEmpty())
        m_previousDefault = alias.arguments().at(0).value<QDBusObjectPath>().path();
    auto reply = call(kRoot, service, QStringLiteral("SetAlias"),
        { QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(m_collection)) });
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("SetAlias: ") + reply.errorMessage();
        return false;
    }
    return true;
}

int LockedKeyring::closePromptWindows()
{
    return forEachPromptWindow(true);
}

QString LockedKeyring::letPromptsShowOnTheDisplay()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no DISPLAY: run through scripts/test-env");
    // A static method may run before any LockedKeyring has registered the map type; registering it
    // twice does no harm.
    qDBusRegisterMetaType<StringMap>();
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    message.setArguments({ QVariant::fromValue(StringMap { { QStringLiteral("DISPLAY"), display } }) });
    const auto reply = QDBusConnection::sessionBus().call(message);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

int LockedKeyring::promptWindowCount()
{
    return forEachPromptWindow(false);
}

int LockedKeyring::forEachPromptWindow(bool close)
{
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, and that one must be released too,
    // so the guard stands before the error check.
    const auto done = qScopeGuard([x] { xcb_disconnect(x); });
    if (xcb_connection_has_error(x))
        return 0;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    // Steps to the screen the display name selects: for :0.1 screenNumber is 1 and one step is
    // made. Running out of screens leaves rem at 0.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return 0;
    const auto atom = [x](const char* name) {
        auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_NONE);
        free(reply);
        return value;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    auto* tree = xcb_query_tree_reply(x, xcb_query_tree(x, screens.data->root), nullptr);
    if (!tree)
        return 0;
    int found = 0;
    const xcb_window_t* windows = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, windows[i]), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        // WM_CLASS holds two NUL-terminated strings, instance and class, so the bytes are taken by
        // length and the search covers both. The limit of 256 counts four-byte units, so up to
        // 1024 bytes are read.
        auto* windowClass = xcb_get_property_reply(
            x, xcb_get_property(x, 0, windows[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        const QByteArray className = windowClass
            ? QByteArray(static_cast<const char*>(xcb_get_property_value(windowClass)),
                xcb_get_property_value_length(windowClass))
            : QByteArray();
        free(windowClass);
        if (!shown || !className.contains("gcr-prompter"))
            continue;
        ++found;
        if (!close)
            continue;
        // A WM_DELETE_WINDOW message asks the client to close the window itself, so the prompter
        // can end its prompt, which destroying the window from here would bypass.
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = windows[i];
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, windows[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    free(tree);
    // Requests are buffered; without the flush the close messages could still be unsent when the
    // guard disconnects.
    xcb_flush(x);
    return found;
}

bool LockedKeyring::openSession()
{
    auto opened = call(kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
        { QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())) });
    // The reply holds the algorithm's output and then the session path, hence two arguments and
    // index 1.
    if (opened.type() == QDBusMessage::ErrorMessage || opened.arguments().size() < 2) {
        m_error = QStringLiteral("OpenSession: ") + opened.errorMessage();
        return false;
    }
    m_session = opened.arguments().at(1).value<QDBusObjectPath>().path();
    return true;
}

bool LockedKeyring::unlock()
{
    // Reads m_session when run, not when defined, so the second try carries the session
    // openSession has just stored.
    const auto unlockWithPassword = [this] {
        return call(kRoot, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"),
            { QVariant::fromValue(QDBusObjectPath(m_collection)),
                QVariant::fromValue(secret(m_session, kPassword.toUtf8())) });
    };
    auto reply = unlockWithPassword();
    // A prompt dismissed by its client takes the daemon's open sessions with it: open a new one.
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName().endsWith(QStringLiteral(".NoSession"))
        && openSession())
        reply = unlockWithPassword();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("UnlockWithMasterPassword: ") + reply.errorName() + QLatin1Char(' ')
            + reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace pendra::test
