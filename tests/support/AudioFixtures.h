#pragma once

#include <QString>

#include <vector>

namespace pendra::test {

// Samples and WAV files for audio tests.
class AudioFixtures {
public:
    // seconds of a sine at frequency Hz, interleaved over channels (the same in each).
    static std::vector<float> sine(
        double frequency, double seconds, double sampleRate, int channels = 1, float amplitude = 0.5f);
    // Writes 16-bit integer samples (interleaved, -1…1) as a WAV file.
    static bool writeWav(const QString& path, const std::vector<float>& samples, int sampleRate, int channels);
    // Power of one frequency in the samples (Goertzel), normalised so a full-scale sine reads about 0.25.
    static double tonePower(const float* samples, size_t count, double frequency, double sampleRate);
    static double rms(const float* samples, size_t count);
};

} // namespace pendra::test
