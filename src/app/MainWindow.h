#pragma once

#include "platform/Clock.h"

#include <QMainWindow>
#include <QPointer>
#include <QVariant>

#include <optional>

class QAction;
class QMessageBox;
class QStackedWidget;

namespace pendra {

class MainContentView;
class NotesListView;
class PendraAppDelegate;
class PreloaderView;
class SharedAuthManager;
class SignInView;

// The one main window "Pendra". Its content follows the session: the loading screen while the stored
// session is restored (for at most 15 seconds), the main content while someone is signed in, the
// sign-in screen otherwise. Closing it only hides it (the tray keeps Pendra and a recording running)
// and asks every editor to save; on a desktop without a tray it quits, or during a recording goes to the taskbar. It
// raises the "Database Corruption Detected" alert, and shows the session's sign-in errors that come while the signed-in
// screen is up in an alert.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr double kSignInTimeLimitSeconds = 15;
    // The least size on a screen that has room for it; a smaller screen's free area bounds it.
    static constexpr QSize kLeastSize { 720, 520 };
    static inline const QString kSignInTimedOut = QStringLiteral("Sign-in didn't complete. Please try again.");

    MainWindow(PendraAppDelegate& appDelegate, SharedAuthManager& authManager, Clock& clock = Clock::system(),
        QWidget* parent = nullptr);
    ~MainWindow() override;

    enum class Content { loading, signedIn, signedOut };
    Content content() const { return m_content; }
    PreloaderView* preloaderView() const { return m_preloader; }
    // Built when first shown: a launch begins on the loading view.
    SignInView* signInView();
    MainContentView* mainContentView() const;
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QMessageBox* corruptionAlert() const;
    // The alert that shows a sign-in problem met while the signed-in screen is up.
    QMessageBox* authenticationAlert() const;
    QString databaseCorruptionMessage() const { return m_databaseCorruptionMessage; }

    // The notification's handler: the object, when it is text, is the problem's description.
    void showDatabaseCorruptionAlert(const QVariant& object);

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void updateContent();
    void releaseStoppedContent();
    void firstAppearance();
    void repairNow();
    void showAuthenticationErrorAlert();
    void applyTheme();
    // The signed-in screen's notes list; none while signed out.
    NotesListView* notesList() const;

    PendraAppDelegate& m_appDelegate;
    SharedAuthManager& m_authManager;
    Clock& m_clock;
    QStackedWidget* m_stack = nullptr;
    PreloaderView* m_preloader = nullptr;
    SignInView* m_signIn = nullptr;
    QPointer<MainContentView> m_mainContent;
    QList<QPointer<MainContentView>> m_leavingContent; // signed out, kept until their recorder has stopped
    QAction* m_settings = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QPointer<QMessageBox> m_corruptionAlert;
    QPointer<QMessageBox> m_authenticationAlert;
    QString m_databaseCorruptionMessage;
    ScheduledCall m_signInTimeLimit;
    Content m_content = Content::loading;
    bool m_contentShown = false;
    bool m_appeared = false;
    // What the store reported as damage before the window first showed.
    std::optional<QVariant> m_corruptionBeforeAppearance;
    // Where the window was and how large when it was last hidden (saveGeometry), given back when it shows again.
    QByteArray m_placeWhenHidden;
};

} // namespace pendra
