#include "platform/WindowList.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace pendra {

struct X11WindowList::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_ewmh_connection_t ewmh {};
    bool ewmhReady = false;
    xcb_window_t root = 0;

    ~Connection()
    {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (xcb)
            xcb_disconnect(xcb);
    }
};

X11WindowList::X11WindowList(QByteArray display)
    : m_display(std::move(display))
{
}

X11WindowList::~X11WindowList()
{
    delete m_connection;
}

bool X11WindowList::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection->xcb))
        return true;
    delete m_connection;
    m_connection = nullptr;
    const char* name = m_display.isEmpty() ? std::getenv("DISPLAY") : m_display.constData();
    if (!name || !*name)
        return false;
    int screenNumber = 0;
    auto connection = std::make_unique<Connection>();
    connection->xcb = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection->xcb))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;
    connection->root = screens.data->root;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection->xcb, &connection->ewmh);
    connection->ewmhReady = xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr);
    if (!connection->ewmhReady)
        return false;
    m_connection = connection.release();
    return true;
}

namespace {

    QString textOf(xcb_get_property_reply_t* reply)
    {
        const int length = xcb_get_property_value_length(reply);
        const char* data = static_cast<const char*>(xcb_get_property_value(reply));
        return QString::fromUtf8(data, length);
    }

} // namespace

std::optional<QList<WindowInfo>> X11WindowList::windows()
{
    if (!connect())
        return std::nullopt;
    xcb_connection_t* xcb = m_connection->xcb;
    xcb_ewmh_connection_t* ewmh = &m_connection->ewmh;

    std::vector<xcb_window_t> ids;
    xcb_ewmh_get_windows_reply_t clients;
    if (xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, 0), &clients, nullptr)) {
        ids.assign(clients.windows, clients.windows + clients.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&clients);
    } else if (auto* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, m_connection->root), nullptr)) {
        // No window manager keeps a client list: the root's children are the top-level windows.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        ids.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    if (xcb_connection_has_error(xcb))
        return std::nullopt;

    // Every request goes out before the first reply is awaited: one round trip for the whole list.
    struct Pending {
        xcb_get_property_cookie_t netName, name, wmClass, pid;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (xcb_window_t id : ids) {
        pending.push_back({ xcb_get_property(xcb, 0, id, ewmh->_NET_WM_NAME, ewmh->UTF8_STRING, 0, 1024),
            xcb_get_property(xcb, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            xcb_get_property(xcb, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            xcb_get_property(xcb, 0, id, ewmh->_NET_WM_PID, XCB_ATOM_CARDINAL, 0, 1) });
    }

    QList<WindowInfo> result;
    result.reserve(qsizetype(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        WindowInfo info;
        info.id = ids[i];
        auto* netName = xcb_get_property_reply(xcb, pending[i].netName, nullptr);
        auto* name = xcb_get_property_reply(xcb, pending[i].name, nullptr);
        auto* wmClass = xcb_get_property_reply(xcb, pending[i].wmClass, nullptr);
        auto* pid = xcb_get_property_reply(xcb, pending[i].pid, nullptr);
        if (netName && netName->type != XCB_NONE)
            info.title = textOf(netName);
        else if (name && name->type != XCB_NONE) {
            // WM_NAME is Latin-1 as STRING and UTF-8 in practice as anything else.
            const int length = xcb_get_property_value_length(name);
            const char* data = static_cast<const char*>(xcb_get_property_value(name));
            info.title = name->type == XCB_ATOM_STRING ? QString::fromLatin1(data, length) : textOf(name);
        }
        if (wmClass && wmClass->type != XCB_NONE) {
            const QByteArray raw(
                static_cast<const char*>(xcb_get_property_value(wmClass)), xcb_get_property_value_length(wmClass));
            const QList<QByteArray> parts = raw.split('\0');
            info.wmInstance = parts.value(0).isEmpty() ? QString() : QString::fromLatin1(parts.value(0));
            info.wmClass = parts.value(1).isEmpty() ? QString() : QString::fromLatin1(parts.value(1));
        }
        if (pid && pid->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(pid) >= 4)
            info.pid = *static_cast<const quint32*>(xcb_get_property_value(pid));
        std::free(netName);
        std::free(name);
        std::free(wmClass);
        std::free(pid);
        result.append(std::move(info));
    }
    return result;
}

void ScriptedWindowList::setWindows(std::optional<QList<WindowInfo>> windows)
{
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}

std::optional<QList<WindowInfo>> ScriptedWindowList::windows()
{
    std::lock_guard lock(m_mutex);
    ++m_reads;
    return m_windows;
}

int ScriptedWindowList::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

} // namespace pendra
