#pragma once

#include "ui/common/BarView.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace pendra {

// The square recording-state view: three level bars while recording, a grey pause symbol while paused,
// and otherwise the application icon (or a microphone) on an accent disc, or three slow idle bars when
// asked. The bars move 60 times a second from one timer, which runs only while bars are on screen.
class RecordingIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Content { recordingBars, paused, idleBars, iconDisc };
    Q_ENUM(Content)

    explicit RecordingIndicator(QWidget* parent = nullptr);
    ~RecordingIndicator() override;

    void setAppIcon(const QIcon& icon);
    void setIsRecording(bool recording);
    // A level below 0, or one that is not a number, counts as 0; above 1 as 1.
    void setAudioLevel(float level);
    // Side of the square every content occupies.
    void setSize(double size);
    void setIsPaused(bool paused);
    void setAlwaysShowBars(bool always);

    bool isRecording() const { return m_isRecording; }
    float audioLevel() const { return m_audioLevel; }
    double indicatorSize() const { return m_size; }
    Content content() const;
    // The bars of the content on screen (none for the pause look and the disc).
    const QList<BarView>& bars() const { return m_bars; }
    // Whether the bar timer runs.
    bool isAnimating() const { return m_timer.isActive(); }
    // One animation step of every bar, as a tick of the timer.
    void tick();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void contentMayHaveChanged();
    // Builds the bars of the content anew (new state), as when the content gets a new identity.
    void rebuildBars();
    void updateTimer();
    void paintContent(QPainter& painter, Content content, const QList<BarView>& bars, double progress) const;

    QIcon m_appIcon;
    bool m_isRecording = false;
    float m_audioLevel = 0;
    double m_size = 22;
    bool m_isPaused = false;
    bool m_alwaysShowBars = false;

    Content m_content = Content::iconDisc;
    QList<BarView> m_bars;
    // The content leaving the screen while the transition runs.
    std::optional<Content> m_leaving;
    QList<BarView> m_leavingBars;
    QVariantAnimation* m_transition = nullptr;
    double m_transitionProgress = 1;
    QTimer m_timer;
};

} // namespace pendra
