#pragma once

#include "platform/RequestHandle.h"
#include "ui/common/ThemeManager.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QGraphicsDropShadowEffect;
class QLabel;
class QMessageBox;
class QPushButton;
class QUrl;

namespace pendra {

// The main window's screen while nobody is signed in: the app's icon, name and tagline and one button,
// "Continue", which opens the web site's sign-in page in the browser; the site hands the session back
// through the callback URL. Each time it appears it checks that the backend answers and explains an
// outage in a "Service Unavailable" alert.
//
// It knows nothing of the session manager: whoever shows it feeds the loading state and the
// authentication error into the slots below and takes the presenting window from the signal.
class SignInView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultButtonWidth = 300;
    static constexpr int kButtonHeight = 46;
    static constexpr int kIconSize = 180;
    static constexpr int kHealthDetailsLimit = 200;

    // Opens a URL with the desktop's default handler; false when nothing could open it.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit SignInView(ThemeManager& themeManager, int buttonWidth = kDefaultButtonWidth, QWidget* parent = nullptr);
    ~SignInView() override;

    // The web site's sign-in page, as text: the site address followed by the sign-in path.
    static QString webSignInAddress();
    // The outage text of the "Service Unavailable" alert, with the details cut to 200 characters.
    static QString healthAlertMessageFor(const QString& details);
    // The font of the app's name: Comfortaa Bold when installed, else the bold system font; 44 px.
    static QFont nameFont();

    // Replaces how the sign-in page is opened; the default asks QDesktopServices.
    void setUrlOpener(UrlOpener opener);

    bool isLoading() const { return m_isLoading; }
    QString authenticationError() const { return m_authenticationError; }
    bool showHealthAlert() const { return m_showHealthAlert; }
    QString healthAlertMessage() const { return m_healthAlertMessage; }
    // The window that hosts the screen, once it has been shown.
    QWidget* presentingWindow() const { return m_presentingWindow; }

public slots:
    // The button's action.
    void openWebSignIn();
    // While loading (a sign-in is being completed) the button does nothing.
    void setLoading(bool loading);
    // The session manager's sign-in failure text; empty hides it.
    void setAuthenticationError(const QString& error);
    // The completion of the public health check.
    void handleHealthCheckResult(bool isHealthy, const QString& details);

signals:
    // Continue was pressed: the error of an earlier attempt is over.
    void signInStarted();
    // The window that hosts the screen became known or changed; Google sign-in presents from it.
    void presentingWindowChanged(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();
    void renderIcon();
    void showMessage(const QString& text);
    // Whether the screen draws its background dark: the appearance mode, or the desktop's scheme in
    // the system mode.
    bool usesDarkScheme() const;

    ThemeManager& m_themeManager;
    UrlOpener m_urlOpener;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_tagline = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_message = nullptr;
    QGraphicsDropShadowEffect* m_buttonShadow = nullptr;
    QPointer<QMessageBox> m_healthAlert;
    QPointer<QWidget> m_presentingWindow;
    RequestHandle m_healthCheck;
    bool m_isLoading = false;
    QString m_authenticationError;
    bool m_showHealthAlert = false;
    QString m_healthAlertMessage;
};

} // namespace pendra
