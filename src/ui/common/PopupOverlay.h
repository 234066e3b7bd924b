#pragma once

#include "platform/Clock.h"

#include <QColor>
#include <QEasingCurve>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace pendra {

// A menu that floats above a screen over a backdrop that covers the whole screen: a click anywhere
// outside the menu (or Escape) closes it; clicks on the menu reach the menu, and Tab moves only among
// the menu's controls while it is shown. The menu grows and fades
// in when presented and shrinks and fades out before the overlay reports that it closed.
//
// The overlay is a child of the area it covers and follows its size. The menu is the content widget
// at its size hint, made shorter or narrower (down to its minimum) where that would run past the area's
// edges. The caller keeps
// the overlay and shows it again with present(); the content may close it at once with closeImmediately() (after the
// user picked an item).
class PopupOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
public:
    struct Motion {
        double startOpacity = 0;
        double startScale = 1;
        double openSeconds = 0.24;
        // The exit animation's length; the overlay reports closed after it.
        double closeSeconds = 0.14;
        // The new-note menu springs a little past its full size; a plain ease-out stops at it.
        QEasingCurve::Type openCurve = QEasingCurve::OutBack;
    };

    PopupOverlay(QWidget* host, Motion motion, Clock& clock = Clock::system());
    ~PopupOverlay() override;

    // Takes ownership of content; the previous content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // A colour laid over the screen behind the menu; transparent by default.
    void setBackdropColor(const QColor& colour);

    bool isPresented() const { return m_isPresented; }
    // Shows the overlay and animates the menu in; a close still pending from an earlier dismissal is
    // cancelled, so reopening a menu quickly keeps it open.
    void present();
    // The backdrop's close: the exit animation, then isPresented turns false after closeSeconds.
    void dismiss();
    // Hides at once, without the exit animation.
    void closeImmediately();
    // Transparent room around the menu's card (for its shadow): a click there is outside the menu and
    // closes it, and placements that pin the card leave it out.
    void setMenuMargins(const QMargins& margins) { m_menuMargins = margins; }
    QMargins menuMargins() const { return m_menuMargins; }
    // Where the keyboard goes when the menu closes, for a menu whose opener goes away meanwhile (the
    // "Add Tag" button gives way to the tag count once a tag is added); lit as the opener was.
    void returnFocusTo(QWidget* widget);

    double menuOpacity() const { return m_opacity; }
    double menuScale() const { return m_scale; }
    // Where the menu stands at full scale, in the overlay's (the host's) coordinates.
    QRect menuGeometry() const;

signals:
    void isPresentedChanged(bool presented);

protected:
    // The menu's full-scale rectangle for a menu of menuSize in an overlay of the host's size.
    virtual QRect placeMenu(const QSize& menuSize) const = 0;
    // The point of the menu (relative to its own rectangle) about which it scales.
    virtual QPointF scaleOrigin(const QSize& menuSize) const = 0;
    // Room a menu cut to the host's width keeps from its edge.
    static constexpr int kEdgeMargin = 8;
    // The menu's size: its content's size hint, cut to the room below its top and between the host's
    // sides, when both sides are positive, else the last good one.
    QSize menuSize() const;
    void setEstimatedMenuSize(const QSize& size) { m_lastMenuSize = size; }
    // The width of the area the overlay covers.
    int containerWidth() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Puts the menu where its placement and the motion of the moment say.
    void applyMotion();

private:
    void setPresented(bool presented);
    void animateTo(double opacity, double scale, double seconds, QEasingCurve::Type curve);

    QPointer<QWidget> m_host;
    Motion m_motion;
    Clock& m_clock;
    QPointer<QWidget> m_content;
    // Where the keyboard was when the menu opened; it goes back there when the menu closes.
    QPointer<QWidget> m_focusBeforePresent;
    bool m_openerShowedRing = false;
    QPointer<QWidget> m_focusAfterClose;
    QMetaObject::Connection m_keepFocus;
    QGraphicsOpacityEffect* m_opacityEffect = nullptr;
    QVariantAnimation* m_animation = nullptr;
    ScheduledCall m_pendingClose;
    QColor m_backdrop = Qt::transparent;
    QMargins m_menuMargins;
    mutable QSize m_lastMenuSize;
    double m_opacity = 0;
    double m_scale = 1;
    bool m_isPresented = false;
};

// The new-note menu below its button: centred under the button and kept horizontalPadding inside the
// screen's left and right edges, verticalGap below the button's bottom edge. No vertical clamp.
class CustomNewNoteOverlay : public PopupOverlay {
    Q_OBJECT
public:
    static constexpr int kVerticalGap = 30;
    static constexpr int kHorizontalPadding = 12;
    static constexpr QSize kEstimatedMenuSize { 300, 220 };

    CustomNewNoteOverlay(QWidget* host, Clock& clock = Clock::system());

    // The anchor button's frame in the host's coordinates.
    void setButtonFrame(const QRect& frame);
    QRect buttonFrame() const { return m_buttonFrame; }

    // The menu's rectangle: left edge min(max(padding, centre − w/2), max(padding, W − w − padding)),
    // top edge the button's bottom + gap.
    static QRect placement(
        const QRectF& buttonFrame, const QSize& menuSize, int containerWidth, int verticalGap, int horizontalPadding);

protected:
    QRect placeMenu(const QSize& menuSize) const override;
    QPointF scaleOrigin(const QSize& menuSize) const override;

private:
    QRect m_buttonFrame;
};

// The more-actions menu pinned 50 px below the screen's top and 16 px in from its trailing edge,
// wherever its button is; drawn above the other overlays.
class CustomMoreMenuOverlay : public PopupOverlay {
    Q_OBJECT
public:
    static constexpr int kTopInset = 50;
    static constexpr int kTrailingInset = 16;

    CustomMoreMenuOverlay(QWidget* host, Clock& clock = Clock::system());

protected:
    QRect placeMenu(const QSize& menuSize) const override;
    QPointF scaleOrigin(const QSize& menuSize) const override;
};

} // namespace pendra
