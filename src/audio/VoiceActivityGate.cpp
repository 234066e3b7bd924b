/*
 * Judges audio chunks as voice or silence by comparing each level with a threshold picked from the
 * sorted recent levels. isVoiceActive adds the level to the history first, derives the threshold
 * from it, and only then falls back on the time since the last voice, so chunks must arrive in
 * order. The sensitivity and hangover settings outlive a reset.
 */
#include "audio/VoiceActivityGate.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcGate, "pendra.audio.vad", QtInfoMsg)
}

void VoiceActivityGate::reset()
{
    m_lastVoiceDetectedTime.reset();
    m_consecutiveSilentChunks = 0;
    m_recentEnergyHistory.clear();
    m_adaptiveThreshold = silenceRmsThreshold;
}

float VoiceActivityGate::clampedSensitivity(float sensitivity)
{
    // std::clamp would let NaN through, because every comparison with it is false.
    if (std::isnan(sensitivity))
        return defaultSensitivity;
    return std::clamp(sensitivity, minimumSensitivity, 1.0f);
}

void VoiceActivityGate::setVadSensitivity(float sensitivity)
{
    m_vadSensitivity = clampedSensitivity(sensitivity);
}

bool VoiceActivityGate::isVoiceActive(float level, const QDateTime& now)
{
    if (m_recentEnergyHistory.size() >= energyHistorySize)
        m_recentEnergyHistory.removeFirst();
    m_recentEnergyHistory.append(level);

    if (m_recentEnergyHistory.size() >= minimumHistoryForAdapting) {
        QList<float> sorted = m_recentEnergyHistory;
        std::sort(sorted.begin(), sorted.end());
        // Single precision on purpose: with the default sensitivity five levels give index 0, six to ten give 1.
        const float product = (1.0f - m_vadSensitivity) * float(sorted.size());
        const qsizetype index = std::clamp<qsizetype>(qsizetype(product), 0, sorted.size() - 1);
        // If the level picked is 0.01 the threshold becomes 0.015; a level of 0.001 gives 0.0015,
        // which is raised to the floor of 0.002.
        m_adaptiveThreshold = std::max(thresholdFactor * sorted.at(index), silenceRmsThreshold);
    }
    const float threshold = std::max(m_adaptiveThreshold, silenceRmsThreshold);

    if (level > threshold) {
        m_lastVoiceDetectedTime = now;
        m_consecutiveSilentChunks = 0;
        qCDebug(lcGate) << "voice: level" << level << "threshold" << threshold;
        return true;
    }
    if (m_lastVoiceDetectedTime) {
        const double sinceVoice = double(m_lastVoiceDetectedTime->msecsTo(now)) / 1000.0;
        // With the default of 0.3 s, a quiet chunk 200 ms after voice still counts as voice and
        // adds no silent chunk; at exactly 300 ms it is silence.
        if (sinceVoice < m_vadHangoverTime) {
            qCDebug(lcGate) << "hangover: level" << level << "seconds since voice" << sinceVoice;
            return true;
        }
    }
    ++m_consecutiveSilentChunks;
    qCDebug(lcGate) << "silence: level" << level << "threshold" << threshold << "silent chunks"
                    << m_consecutiveSilentChunks;
    // A long silence forgets the learnt levels so that the threshold falls back to the floor.
    if (m_consecutiveSilentChunks > maxConsecutiveSilentChunks) {
        // From the sixth silent chunk on, each further one clears the history again, as only voice
        // or reset zeroes the count.
        m_recentEnergyHistory.clear();
        m_adaptiveThreshold = silenceRmsThreshold;
    }
    return false;
}

} // namespace pendra
