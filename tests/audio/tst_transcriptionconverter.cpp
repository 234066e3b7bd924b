/*
 * Feeds synthetic float and 16-bit PCM to TranscriptionFormatConverter and judges the 16 kHz mono
 * 16-bit stream it returns by size, by exact bytes and by signal measurements. The helpers slice
 * sample vectors into raw bytes, turn the output back into floats and measure how closely it
 * matches a single tone. A converter keeps stream state between calls, so the tests use a new one
 * per stream, and a final argument of true marks the last block and drains what the resampler
 * still holds. Refusals are recognised by an empty optional together with a critical log message.
 */
#include "audio/TranscriptionFormatConverter.h"
#include "support/AudioFixtures.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace pendra;
using pendra::test::AudioFixtures;

namespace {

// These are the codes passed as the third member of the source format. The refused table shows
// that 0 and 9 are turned down.
constexpr quint32 kFloat32 = 1;
constexpr quint32 kInt16 = 3;

// The count is clipped to what remains after from, so the default means up to the end. The offset
// must not exceed samples.size(), because the unsigned subtraction would wrap. The QByteArray
// constructor copies the bytes, so passing a temporary vector is fine.
QByteArray floatBytes(const std::vector<float>& samples, size_t from = 0, size_t count = size_t(-1))
{
    count = std::min(count, samples.size() - from);
    return QByteArray(reinterpret_cast<const char*>(samples.data() + from), qsizetype(count * sizeof(float)));
}

std::vector<float> decode(const QByteArray& pcm16)
{
    // Two bytes make one sample; the integer division drops an odd last byte.
    std::vector<float> out(size_t(pcm16.size()) / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(qFromLittleEndian<qint16>(pcm16.constData() + i * 2)) / 32768.0f;
    return out;
}

// The share of the signal's power that is the one tone: 1 for a clean sine.
double toneShare(const std::vector<float>& s, double frequency, double rate)
{
    const double meanSquare = std::pow(AudioFixtures::rms(s.data(), s.size()), 2);
    // A sine of amplitude A has a mean square of A²/2, so the share comes to 1 when tonePower
    // yields A²/4; the factor 2 makes up the difference. Silence gives 0 instead of a division by
    // zero.
    return meanSquare > 0 ? 2 * AudioFixtures::tonePower(s.data(), s.size(), frequency, rate) / meanSquare : 0;
}

// The largest departure from the best-fitting sine of the frequency, away from the stream's two ends.
double largestDeparture(const std::vector<float>& s, double frequency, double rate)
{
    // The first and last 200 samples are left out because the filter's run-in and run-out bend the
    // wave there. The loops test n + edge < size, since size - edge would wrap for a short stream.
    // The fit needs well over 400 samples to have data to work on.
    const size_t edge = 200;
    const double w = 2 * std::numbers::pi * frequency / rate;
    // Sums for a least-squares fit of a·cos + b·sin. Fitting both parts leaves amplitude and phase
    // free, so a constant delay or gain does not count as a departure.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t n = edge; n + edge < s.size(); ++n) {
        const double c = std::cos(w * double(n)), si = std::sin(w * double(n));
        cc += c * c, ss += si * si, cs += c * si, yc += s[n] * c, ys += s[n] * si;
    }
    // Solves the two normal equations by Cramer's rule; the determinant is non-zero as long as the
    // cosine and sine samples are not proportional.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double worst = 0;
    for (size_t n = edge; n + edge < s.size(); ++n)
        worst = std::max(worst, std::abs(s[n] - (a * std::cos(w * double(n)) + b * std::sin(w * double(n)))));
    return worst;
}

} // namespace

class TestTranscriptionConverter : public QObject {
    Q_OBJECT
private slots:
    void sineStaysTheSameSineAcrossChunks()
    {
        // Four seconds of a sine at 48 kHz, cut as the recorder cuts it: 0.256 s chunks.
        const size_t chunk = 12288;
        // 16 chunks of 12288 samples are 196608 samples, or 4.096 s, which should give 65536
        // output frames.
        const auto sine = AudioFixtures::sine(1000, 16 * chunk / 48000.0, 48000);
        // A chunk holds exactly 256 periods of 1000 Hz, so each one starts at the same phase and
        // could hide a seam. At 1234 Hz it holds 315.904 periods, so a break between chunks shows
        // up.
        const auto offBeat = AudioFixtures::sine(1234, 16 * chunk / 48000.0, 48000);
        TranscriptionFormatConverter converter;
        QByteArray out;
        for (size_t from = 0; from < sine.size(); from += chunk) {
            // Becomes true at from = 184320, the sixteenth chunk; without the drain the tail would
            // be missing from the total below.
            const bool last = from + chunk >= sine.size();
            const auto converted
                = converter.convertToTranscriptionFormat(floatBytes(sine, from, chunk), { 48000, 1, kFloat32 }, last);
            QVERIFY(converted);
            // The blocks are joined byte by byte, so a block that ended in half a sample would
            // shift everything after it.
            QVERIFY(converted->size() % 2 == 0);
            // Close to a third of the chunk each time; the resampler's delay moves a little between chunks.
            QVERIFY(std::abs(converted->size() / 2 - qsizetype(chunk / 3)) < 600);
            out += *converted;
        }
        // Once drained, exactly a third of the frames: nothing lost, nothing added.
        QCOMPARE(out.size(), qsizetype(sine.size() / 3 * 2));

        const auto result = decode(out);
        QVERIFY(toneShare(result, 1000, 16000) > 0.999);
        // toneShare is a ratio and cannot see a change of gain, so the peak is checked separately.
        const float peak = *std::max_element(result.begin(), result.end());
        QVERIFY(std::abs(peak - 0.5f) < 0.01f);

        // No seam where one chunk ends and the next begins, for a tone that does not fit the chunks either.
        TranscriptionFormatConverter another;
        QByteArray seamless;
        for (size_t from = 0; from < offBeat.size(); from += chunk)
            seamless += *another.convertToTranscriptionFormat(
                floatBytes(offBeat, from, chunk), { 48000, 1, kFloat32 }, from + chunk >= offBeat.size());
        // The limit of 0.002 is about 66 steps of a 16-bit sample.
        QVERIFY(largestDeparture(decode(seamless), 1234, 16000) < 0.002);
    }

    // The expected count is frames × 16000 / rate: 12288 / 3 = 4096, and 11289 × 16000 / 44100 ≈
    // 4095.8. The stereo row expects the same count as mono, because the channels are mixed to one
    // and the frames, not the samples, are counted.
    void sizes_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<uint>("channels");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("outputFrames");
        QTest::newRow("one 48 kHz chunk") << 48000.0 << 1u << 12288 << 4096;
        QTest::newRow("stereo 48 kHz") << 48000.0 << 2u << 12288 << 4096;
        QTest::newRow("44.1 kHz") << 44100.0 << 1u << 11289 << 4096;
        QTest::newRow("16 kHz keeps its frames") << 16000.0 << 1u << 4096 << 4096;
    }
    void sizes()
    {
        QFETCH(double, rate);
        QFETCH(uint, channels);
        QFETCH(int, frames);
        QFETCH(int, outputFrames);
        const auto sine = AudioFixtures::sine(440, frames / rate, rate, int(channels));
        TranscriptionFormatConverter converter;
        const auto out = converter.convertToTranscriptionFormat(floatBytes(sine), { rate, channels, kFloat32 }, true);
        QVERIFY(out);
        // One frame of leeway covers rounding when the rate ratio is not a whole number, as at
        // 44.1 kHz.
        QVERIFY(std::abs(out->size() / 2 - outputFrames) <= 1);
        QVERIFY(toneShare(decode(*out), 440, 16000) > 0.99);
    }

    void int16AtTheLinkRateIsUnchanged()
    {
        QByteArray pcm;
        // The two extremes catch a detour through floats that scales or clips, and 1 and -1 catch
        // lost low bits. The result must equal the input byte for byte, even without the draining
        // argument.
        for (qint16 v : { 0, 1, -1, 32767, -32768, 1234, -4321 }) {
            char b[2];
            qToLittleEndian(v, b);
            pcm.append(b, 2);
        }
        TranscriptionFormatConverter converter;
        QCOMPARE(converter.convertToTranscriptionFormat(pcm, { 16000, 1, kInt16 }), std::optional<QByteArray>(pcm));
    }

    void silenceIsSentAsSilence()
    {
        const std::vector<float> silence(12288, 0.0f);
        TranscriptionFormatConverter converter;
        // The message has to be announced before the call that logs it. The test also fails if the
        // message never comes.
        QTest::ignoreMessage(
            QtCriticalMsg, "🔄 AUDIO WARNING: All converted audio data is zero - may indicate a problem");
        const auto out = converter.convertToTranscriptionFormat(floatBytes(silence), { 48000, 1, kFloat32 }, true);
        QVERIFY(out);
        // 12288 / 3 = 4096 frames of two bytes each.
        QCOMPARE(out->size(), 8192);
        QCOMPARE(out->count('\0'), out->size());
    }

    // The log text tells at which stage the input was refused, so a row passes only if the right
    // check stopped it.
    void refused_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<uint>("channels");
        QTest::addColumn<uint>("format");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("log");
        const QString badFormat = QStringLiteral("Failed to create source audio format for conversion");
        QTest::newRow("other format") << 48000.0 << 1u << 0u << 4096 << badFormat;
        QTest::newRow("unknown format") << 48000.0 << 1u << 9u << 4096 << badFormat;
        QTest::newRow("no channels") << 48000.0 << 0u << kFloat32 << 4096 << badFormat;
        QTest::newRow("no rate") << 0.0 << 1u << kFloat32 << 4096 << badFormat;
        // A mono float frame takes four bytes, so three bytes hold no frame at all.
        QTest::newRow("less than a frame")
            << 48000.0 << 1u << kFloat32 << 3 << QStringLiteral("Failed to create source PCM buffer");
        // The rate is positive and so gets past the format check, but 1024 frames × 16000 / 1e-300
        // is a frame count no buffer can have.
        QTest::newRow("absurd rate") << 1e-300 << 1u << kFloat32 << 4096
                                     << QStringLiteral("Failed to create target PCM buffer");
    }
    void refused()
    {
        QFETCH(double, rate);
        QFETCH(uint, channels);
        QFETCH(uint, format);
        QFETCH(int, bytes);
        QFETCH(QString, log);
        TranscriptionFormatConverter converter;
        QTest::ignoreMessage(QtCriticalMsg, log.toUtf8().constData());
        QVERIFY(!converter.convertToTranscriptionFormat(QByteArray(bytes, '\x01'), { rate, channels, format }));
    }

    void partialFrameAndResetAreClean()
    {
        const auto sine = AudioFixtures::sine(700, 0.256, 48000);
        const QByteArray whole = floatBytes(sine);
        TranscriptionFormatConverter reference;
        const auto expected = reference.convertToTranscriptionFormat(whole, { 48000, 1, kFloat32 });

        // Stray bytes of an incomplete frame are ignored; after a reset the stream starts afresh.
        TranscriptionFormatConverter converter;
        // Running another tone through first fills the resampler's history; anything reset() left
        // behind would alter the comparison below.
        QVERIFY(converter.convertToTranscriptionFormat(
            floatBytes(AudioFixtures::sine(300, 0.5, 48000)), { 48000, 1, kFloat32 }));
        converter.reset();
        QCOMPARE(
            converter.convertToTranscriptionFormat(whole + QByteArray(3, '\x7f'), { 48000, 1, kFloat32 }), expected);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionConverter)
#include "tst_transcriptionconverter.moc"
