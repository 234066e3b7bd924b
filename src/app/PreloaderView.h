#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

namespace pendra {

class LoadingSpinner;
class SharedAuthManager;

// The loading screen while the stored session is restored: a turning ring and "Loading...". After
// 8 seconds it adds "Taking longer than expected..." and "Continue to Sign In", which abandons the
// restore, wipes the stored tokens and shows the sign-in screen.
class PreloaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTimeoutSeconds = 8;

    PreloaderView(SharedAuthManager& authManager, Clock& clock = Clock::system(), QWidget* parent = nullptr);

    // The host calls these when the screen comes and goes.
    void appear();
    void disappear();

    bool showTimeoutMessage() const { return m_showTimeoutMessage; }
    // The button's action.
    void continueToSignIn();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setShowTimeoutMessage(bool show);
    void applyTheme();

    SharedAuthManager& m_authManager;
    Clock& m_clock;
    LoadingSpinner* m_spinner = nullptr;
    QLabel* m_loading = nullptr;
    QWidget* m_timeout = nullptr;
    QLabel* m_timeoutText = nullptr;
    QPushButton* m_continue = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    ScheduledCall m_timeoutTask;
    bool m_showTimeoutMessage = false;
};

} // namespace pendra
