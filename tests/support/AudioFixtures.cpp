/*
 * Makes test tones, stores samples as WAV files and measures what a signal contains. A test can
 * generate a sine, pass it through audio code and check the result by the power at a frequency or
 * by overall loudness. The functions share no state.
 */
#include "support/AudioFixtures.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pendra::test {

std::vector<float> AudioFixtures::sine(
    double frequency, double seconds, double sampleRate, int channels, float amplitude)
{
    // Rounds, so a product that falls just short of a whole number does not lose a frame.
    const size_t frames = size_t(std::llround(seconds * sampleRate));
    std::vector<float> out(frames * size_t(channels));
    for (size_t f = 0; f < frames; ++f) {
        const float v = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(f) / sampleRate));
        for (int c = 0; c < channels; ++c)
            out[f * size_t(channels) + size_t(c)] = v;
    }
    return out;
}

bool AudioFixtures::writeWav(const QString& path, const std::vector<float>& samples, int sampleRate, int channels)
{
    QByteArray data;
    data.resize(qsizetype(samples.size() * 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamps before narrowing, as a louder sample would wrap round: 1.5 scales to about 49151
        // and is stored as 32767.
        const auto v = qint16(std::clamp(std::lround(samples[i] * 32767.0f), -32768L, 32767L));
        qToLittleEndian(v, data.data() + i * 2);
    }
    QByteArray header(44, '\0');
    char* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    qToLittleEndian<quint32>(quint32(36 + data.size()), h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(quint16(channels), h + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), h + 24);
    qToLittleEndian<quint32>(quint32(sampleRate * channels * 2), h + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(data.size()), h + 40);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() && file.write(data) == data.size();
}

double AudioFixtures::tonePower(const float* samples, size_t count, double frequency, double sampleRate)
{
    if (count == 0)
        return 0;
    const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A gives about (A * count / 2)², so this division leaves A² / 4 whatever
    // the length: 0.0625 for an amplitude of 0.5.
    return power / (double(count) * double(count));
}

double AudioFixtures::rms(const float* samples, size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

} // namespace pendra::test
