/*
 * Checks how the recording indicator turns its state and audio level into content, bar heights and
 * animation. The height tests set the state through the setters and then call tick() by hand in
 * place of the timer, so a result depends on the number of steps and not on elapsed time. One test
 * drives a lone BarView to pin down the smoothing that the other heights rest on. The accent test
 * goes through the shared ThemeManager, which is why the settings directory is redirected before a
 * test runs.
 */
#include "platform/UserDefaults.h"
#include "ui/common/BarView.h"
#include "ui/common/RecordingIndicator.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace pendra;

namespace {

// Runs the bars' steps until they have settled.
QList<double> settledHeights(RecordingIndicator& indicator)
{
    // Sixty steps leave next to nothing of the gap. By the numbers in barSteps a falling bar keeps
    // 0.42 of its distance to the target at each step, and 0.42 to the power of 60 is far below
    // what a height can show.
    for (int i = 0; i < 60; ++i)
        indicator.tick();
    QList<double> heights;
    for (const BarView& bar : indicator.bars())
        heights.append(bar.barHeight());
    return heights;
}

} // namespace

class TestRecordingIndicator : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

public:
    // The member directory exists before this body runs, and the body runs before any test slot,
    // so the settings are read from an empty place and not from the user's own.
    TestRecordingIndicator() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

private slots:
    // Heights are listed in the order of bars(), for size 22. Zero, negative and not-a-number
    // levels rest at 2. A level of 1/18 already gives full height, so 7 and infinity must land on
    // the same numbers and not grow past the box.
    void settledBarHeights_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<QList<double>>("heights");
        QTest::newRow("silence") << 0.0f << QList<double> { 2, 2, 2 };
        QTest::newRow("negative") << -0.5f << QList<double> { 2, 2, 2 };
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << QList<double> { 2, 2, 2 };
        QTest::newRow("0.01") << 0.01f << QList<double> { 8.5, 11.5, 8.5 };
        QTest::newRow("1/18, full scale") << float(1.0 / 18) << QList<double> { 18.5, 22, 19 };
        QTest::newRow("above 1") << 7.0f << QList<double> { 18.5, 22, 19 };
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << QList<double> { 18.5, 22, 19 };
    }

    void settledBarHeights()
    {
        QFETCH(float, level);
        QFETCH(QList<double>, heights);
        RecordingIndicator indicator;
        indicator.setSize(22);
        indicator.setIsRecording(true);
        indicator.setAudioLevel(level);
        QCOMPARE(indicator.content(), RecordingIndicator::Content::recordingBars);
        QCOMPARE(settledHeights(indicator), heights);
        QCOMPARE(indicator.bars().size(), 3);
        // 0.18 * 22 is 3.96: the width keeps its fraction, while the expected heights above all
        // fall on halves.
        QCOMPARE(indicator.bars()[0].width(), 0.18 * 22);
    }

    // Rising is faster than falling; a level change takes one step at once.
    void barSteps()
    {
        BarView bar({ 22, 0, 0, true, true, 0.1, 0.84, 1.0, true });
        bar.appear();
        QCOMPARE(bar.smoothedHeightFactor(), 0.1);
        bar.setAudioLevel(1);
        // A rising step covers 0.82 of the gap to the target: 0.1 + 0.82 * (0.84 - 0.1) = 0.7068.
        // The setter itself takes this step, with no updateHeight() call.
        QVERIFY(std::abs(bar.smoothedHeightFactor() - 0.7068) < 1e-9);
        bar.updateHeight();
        // The second step starts from there: 0.7068 + 0.82 * 0.1332 is about 0.81602, hence the
        // wider tolerance.
        QVERIFY(std::abs(bar.smoothedHeightFactor() - 0.816) < 1e-4);
        for (int i = 0; i < 40; ++i)
            bar.updateHeight();
        bar.setAudioLevel(0);
        // A falling step covers 0.58 of the gap: 0.84 - 0.58 * (0.84 - 0.1) = 0.4108. The forty
        // steps before it bring the bar to 0.84 first.
        QVERIFY(std::abs(bar.smoothedHeightFactor() - 0.4108) < 1e-9);
        // The same level again is no change.
        bar.setAudioLevel(0);
        QVERIFY(std::abs(bar.smoothedHeightFactor() - 0.4108) < 1e-9);
    }

    // The box that the bars grow in is held between 12 and 28, while the widget keeps the size
    // asked for. At size 8 the widget is 8 by 8 and its box 12 high.
    void boxFollowsSizeWithinLimits_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("box");
        QTest::newRow("small") << 8.0 << 12.0;
        QTest::newRow("22") << 22.0 << 22.0;
        QTest::newRow("large") << 40.0 << 28.0;
    }

    void boxFollowsSizeWithinLimits()
    {
        QFETCH(double, size);
        QFETCH(double, box);
        RecordingIndicator indicator;
        indicator.setSize(size);
        indicator.setIsRecording(true);
        QCOMPARE(indicator.bars()[1].boxHeight(), box);
        QCOMPARE(indicator.size(), QSize(int(std::ceil(size)), int(std::ceil(size))));
    }

    void contentByState_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("alwaysShowBars");
        QTest::addColumn<RecordingIndicator::Content>("content");
        QTest::addColumn<bool>("animating");
        using C = RecordingIndicator::Content;
        QTest::newRow("recording") << true << false << false << C::recordingBars << true;
        QTest::newRow("paused") << true << true << false << C::paused << false;
        QTest::newRow("paused while not recording") << false << true << false << C::iconDisc << false;
        // Paused is set here as well: without a recording it has no effect, and alwaysShowBars
        // decides.
        QTest::newRow("idle with bars") << false << true << true << C::idleBars << true;
        QTest::newRow("idle") << false << false << false << C::iconDisc << false;
    }

    void contentByState()
    {
        QFETCH(bool, recording);
        QFETCH(bool, paused);
        QFETCH(bool, alwaysShowBars);
        QFETCH(RecordingIndicator::Content, content);
        QFETCH(bool, animating);
        QWidget window;
        auto* indicator = new RecordingIndicator(&window);
        // The window is shown before the states are set, because the timer is expected to run just
        // for an indicator on screen.
        window.show();
        indicator->setIsRecording(recording);
        indicator->setIsPaused(paused);
        indicator->setAlwaysShowBars(alwaysShowBars);
        QCOMPARE(indicator->content(), content);
        // One timer drives every bar, and only while bars are on screen.
        QCOMPARE(indicator->isAnimating(), animating);
        window.hide();
        QVERIFY(!indicator->isAnimating());
    }

    void idleBarsStayInTheirRange()
    {
        RecordingIndicator indicator;
        indicator.setAlwaysShowBars(true);
        for (int step = 0; step < 600; ++step) {
            indicator.tick();
            for (const BarView& bar : indicator.bars()) {
                QVERIFY(!bar.inputs().growFromCenter);
                // For size 22 the limits come to 4.84 and 11.088. The size is not set here, so
                // they depend on the indicator's default being 22.
                QVERIFY2(bar.barHeight() >= 0.22 * 22 - 1e-9 && bar.barHeight() <= 0.72 * 0.7 * 22 + 1e-9,
                    qPrintable(QString::number(bar.barHeight())));
            }
        }
    }

    // A new accent colour starts the bars afresh: a recording bar jumps to its target.
    void accentChangeRenewsBars()
    {
        RecordingIndicator indicator;
        indicator.setIsRecording(true);
        indicator.setAudioLevel(1);
        for (int i = 0; i < 60; ++i)
            indicator.tick();
        indicator.setAudioLevel(0.0001f);
        // One falling step from about 0.84 leaves at least 0.42 * 0.84, about 0.35, so the bar is
        // still well above its new target when the accent changes.
        QVERIFY(indicator.bars()[0].smoothedHeightFactor() > 0.3);
        ThemeManager& theme = ThemeManager::shared();
        // Takes whichever of the two colours is not current, so that the call is a real change
        // whatever the theme started with.
        theme.setCurrentThemeColor(
            theme.currentThemeColor() == ThemeColor::orange ? ThemeColor::purple : ThemeColor::orange);
        QVERIFY(indicator.bars()[0].smoothedHeightFactor() < 0.3);
        // No tick() runs in between: the bar has to be at its target as soon as the colour is set.
        QCOMPARE(indicator.bars()[0].smoothedHeightFactor(), indicator.bars()[0].targetHeightFactor());
    }
};

QTEST_MAIN(TestRecordingIndicator)
#include "tst_recordingindicator.moc"
