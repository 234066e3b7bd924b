#pragma once

#include "platform/Clock.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QPropertyAnimation>

class QLabel;

namespace pendra {

class VisualEffectView;

// The meeting card: names the application, offers "New Note" and "Dismiss", and counts down to an
// automatic dismissal while a thin bar at its bottom empties (0.1-second steps on the clock).
class MeetingNotificationView : public QWidget {
    Q_OBJECT
public:
    MeetingNotificationView(QString meetingApp, double duration, std::function<void()> onNewNote,
        std::function<void()> onDismiss, QWidget* parent = nullptr, Clock* clock = nullptr);
    ~MeetingNotificationView() override;

    // The icon for an application name: the first key the lower-cased name contains decides.
    static QString appIconName(const QString& meetingApp);

    double remainingTime() const { return m_remainingTime; }
    double timerProgress() const { return m_timerProgress; }
    bool isCountingDown() const { return m_timer.isPending(); }

    // The card came on screen: the countdown starts from the full duration.
    void appear();
    // The card left the screen: the countdown stops without dismissing.
    void disappear();
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startTimer();
    void scheduleTick();
    void applyTheme();

    QString m_meetingApp;
    double m_duration;
    std::function<void()> m_onNewNote;
    std::function<void()> m_onDismiss;
    Clock* m_clock;
    double m_remainingTime;
    double m_timerProgress = 1;
    ScheduledCall m_timer;
    QWidget* m_countdownBar = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

// The floating window that shows a meeting card in the top-right corner of the primary screen and
// slides it out past the screen's right edge when it closes.
class MeetingNotificationPanel : public QWidget {
    Q_OBJECT
public:
    // onNewNote runs and the card stays; a dismissal (button, close button, countdown) closes the panel.
    MeetingNotificationPanel(const QString& meetingApp, double duration, std::function<void()> onNewNote,
        QWidget* parent = nullptr, Clock* clock = nullptr);

    MeetingNotificationView* hostingView() const { return m_hostingView; }
    // Shows the card without taking focus from the application in use.
    void present();
    // Slides the panel out, then closes it; without a screen it closes at once.
    void close();
    bool isSlidingOut() const { return m_slide != nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VisualEffectView* m_background = nullptr;
    MeetingNotificationView* m_hostingView = nullptr;
    ScheduledCall m_dismissTimer;
    QPointer<QPropertyAnimation> m_slide;
};

} // namespace pendra
