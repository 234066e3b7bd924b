#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace pendra {

class MainWindow;
class PendraAppDelegate;
class SharedAuthManager;
class SingleInstance;

// The application: start-up in its fixed order (error reporter, the single running instance, the
// sanitizer passes, the delegate and its services, the one session manager, the main window, and once
// that shows its first frame the tray; the keyring passes end before the window shows, the first one
// running while the delegate, the session manager and the window are made), the hand-over of callback
// URLs, and the routes into the one quit path. A second copy hands over before it touches the keyring or
// the store.
class PendraApp : public QObject {
    Q_OBJECT
public:
    // What the command line asked for.
    struct CommandLine {
        std::optional<QUrl> url; // the positional callback URL
        bool textOnly = false; // --help, --version or a mistake: answered without the GUI
    };
    static CommandLine parseCommandLine(const QStringList& arguments);

    // The whole program: answers --help and --version without a display, else runs the application.
    static int run(int argc, char* argv[]);

    explicit PendraApp(std::optional<QUrl> url, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~PendraApp() override;

    // Claims the single instance and builds everything; false when this launch handed over and ends.
    bool start();

    PendraAppDelegate* appDelegate() const { return m_delegate; }
    SharedAuthManager* authManager() const { return m_authManager; }
    MainWindow* mainWindow() const;

    static void setApplicationIdentity();
    // The style and palette of the standard widgets and dialogs, from the theme.
    static void applyAppearance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishLaunchingAfterFirstFrame();
    void finishLaunching();

    // How long the tray waits for the window's first frame at most.
    static constexpr std::chrono::milliseconds kFirstFrameWait { 1000 };

    std::optional<QUrl> m_url;
    Clock& m_clock;
    SingleInstance* m_instance = nullptr;
    PendraAppDelegate* m_delegate = nullptr;
    SharedAuthManager* m_authManager = nullptr;
    QPointer<MainWindow> m_window;
    bool m_launchFinished = false;
};

} // namespace pendra
