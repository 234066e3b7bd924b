#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace pendra {

// The dark label of a floating tooltip: white 11 px medium text on a rounded (0.15, 0.15, 0.15) card.
// It never takes the mouse and does not follow the theme.
class TooltipContentView : public QWidget {
    Q_OBJECT
public:
    explicit TooltipContentView(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A tooltip that floats above a control after the pointer has rested on it for 0.3 s, centred on the
// control 34 px above its centre (kept inside the window), and goes as soon as the pointer leaves.
// Leaving and coming back within 0.3 s starts the wait again. Owned by the control.
class FloatingTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr double kShowDelaySeconds = 0.3;
    static constexpr int kVerticalOffset = -34;

    FloatingTooltip(QWidget* control, const QString& text, Clock& clock = Clock::system());
    ~FloatingTooltip() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool isHovering() const { return m_isHovering; }
    bool isShowingTooltip() const { return m_showTooltip; }
    // The label while it is shown or fading out; none otherwise.
    TooltipContentView* label() const { return m_label; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hoverChanged(bool inside);
    void setShowTooltip(bool show);
    void placeLabel();
    void fade(double to, double seconds);

    QPointer<QWidget> m_control;
    QString m_text;
    Clock& m_clock;
    ScheduledCall m_hoverWorkItem;
    QPointer<TooltipContentView> m_label;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QVariantAnimation* m_fade = nullptr;
    bool m_isHovering = false;
    bool m_showTooltip = false;
};

// Attaches a floating tooltip to control and returns it.
FloatingTooltip* floatingTooltip(QWidget* control, const QString& text, Clock& clock = Clock::system());

} // namespace pendra
