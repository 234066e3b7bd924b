#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace pendra {

// One top-level window of the desktop.
struct WindowInfo {
    quint32 id = 0;
    // The process that owns the window (_NET_WM_PID), 0 when it does not say.
    qint64 pid = 0;
    // Its title; none when the window has no title at all.
    std::optional<QString> title;
    // The two parts of WM_CLASS: instance and class name.
    QString wmInstance;
    QString wmClass;
};

// The desktop's top-level windows. Reading may take milliseconds: call it off the GUI thread, from one
// thread at a time.
class WindowList {
public:
    virtual ~WindowList() = default;
    // None when there is no desktop to ask (no display).
    virtual std::optional<QList<WindowInfo>> windows() = 0;
};

// The windows of an X11 display (also XWayland), read through EWMH on a connection of its own. The
// window manager's client list is used when one is kept; without a window manager, the root window's
// children stand in.
class X11WindowList : public WindowList {
public:
    // display: as in $DISPLAY; empty means $DISPLAY.
    explicit X11WindowList(QByteArray display = {});
    ~X11WindowList() override;
    std::optional<QList<WindowInfo>> windows() override;

private:
    struct Connection;
    bool connect();

    QByteArray m_display;
    Connection* m_connection = nullptr;
};

// A window list that its owner scripts, for tests.
class ScriptedWindowList : public WindowList {
public:
    // None: no display.
    void setWindows(std::optional<QList<WindowInfo>> windows);
    std::optional<QList<WindowInfo>> windows() override;
    int readCount() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QList<WindowInfo>> m_windows;
    int m_reads = 0;
};

} // namespace pendra
