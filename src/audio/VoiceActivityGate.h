#pragma once

#include <QDateTime>
#include <QList>

#include <optional>

namespace pendra {

// Decides, chunk by chunk, whether a chunk carries voice: its level against a threshold learnt from the
// levels of the last chunks, with a hangover after the last voiced chunk so that word endings and short
// pauses are kept. Plain state: the caller feeds it one chunk at a time, on one thread.
class VoiceActivityGate {
public:
    static constexpr int energyHistorySize = 10;
    static constexpr int minimumHistoryForAdapting = 5;
    static constexpr float thresholdFactor = 1.5f;
    static constexpr float silenceRmsThreshold = 0.002f; // the threshold never goes below this floor
    static constexpr qint64 maxConsecutiveSilentChunks = 5;
    static constexpr float defaultSensitivity = 0.8f;
    static constexpr double defaultHangoverTime = 0.3;
    // Sensitivities outside (0, 1] would pick a level outside the history; they are brought into range.
    static constexpr float minimumSensitivity = 0.01f;

    // Forgets what was learnt (at every recording start); sensitivity and hangover stay.
    void reset();

    // Whether a chunk of this level, measured at now, is voice; updates the learnt state.
    bool isVoiceActive(float level, const QDateTime& now);

    float vadSensitivity() const { return m_vadSensitivity; }
    // Clamped to [minimumSensitivity, 1]; a value that is not a number keeps the default.
    void setVadSensitivity(float sensitivity);
    static float clampedSensitivity(float sensitivity);
    double vadHangoverTime() const { return m_vadHangoverTime; }
    void setVadHangoverTime(double seconds) { m_vadHangoverTime = seconds; }

    const std::optional<QDateTime>& lastVoiceDetectedTime() const { return m_lastVoiceDetectedTime; }
    qint64 consecutiveSilentChunks() const { return m_consecutiveSilentChunks; }
    const QList<float>& recentEnergyHistory() const { return m_recentEnergyHistory; }
    float adaptiveThreshold() const { return m_adaptiveThreshold; }

private:
    float m_vadSensitivity = defaultSensitivity;
    double m_vadHangoverTime = defaultHangoverTime;
    std::optional<QDateTime> m_lastVoiceDetectedTime;
    qint64 m_consecutiveSilentChunks = 0;
    QList<float> m_recentEnergyHistory;
    float m_adaptiveThreshold = silenceRmsThreshold;
};

} // namespace pendra
