#pragma once

#include <QColor>
#include <QRectF>

#include <functional>

class QPainter;

namespace pendra {

// One level bar of the recording indicator: its inputs, its animation state and how it is drawn. The
// indicator owns its bars and moves them all from its one timer, 60 steps a second.
class BarView {
public:
    struct Inputs {
        // Reference height; the bar's box is this limited to 12...28.
        double height = 22;
        float audioLevel = 0;
        // Phase offset of the idle motion.
        double delay = 0;
        bool alwaysShowBars = true;
        // true: the bar follows the level; false: it runs the idle motion.
        bool forceMotionAtLowInput = true;
        double baseHeightFactor = 0.1;
        double maxHeightFactor = 1;
        double recordingResponseBoost = 1;
        bool growFromCenter = true;
    };
    // A uniform random value in [low, high].
    using Random = std::function<double(double low, double high)>;

    explicit BarView(const Inputs& inputs, Random random = {});

    const Inputs& inputs() const { return m_inputs; }
    // h0: the box height.
    double boxHeight() const;
    double width() const { return 0.18 * boxHeight(); }

    // The height factor the bar moves towards now.
    double targetHeightFactor() const;
    // When the bar is first shown.
    void appear();
    // One animation step.
    void updateHeight();
    // A new level; a recording bar takes one step at once when it changed.
    void setAudioLevel(float level);

    double smoothedHeightFactor() const { return m_smoothedHeightFactor; }
    double randomFactor() const { return m_randomFactor; }
    // The drawn height in logical pixels.
    double barHeight() const;
    // The bar's rectangle inside its box (box height h0, width as laid out).
    QRectF barRect(const QRectF& box) const;
    void paint(QPainter& painter, const QRectF& box, const QColor& accent) const;

    // The recording response for a level: a factor of h0 between the base and the maximum.
    static double recordingTarget(float level, double baseHeightFactor, double maxHeightFactor, double boost);

private:
    Inputs m_inputs;
    Random m_random;
    double m_randomFactor = 0;
    double m_motionPhase = 0;
    double m_motionVelocity = 0;
    double m_smoothedHeightFactor = 0.2;
};

} // namespace pendra
