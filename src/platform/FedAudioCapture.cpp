/*
 * Hands caller-supplied samples to an AudioCycleJoiner, which receives the cycle handler at start.
 * Frames take effect only between start and stop: feed looks up the current joiner and pushes to
 * it, and feedWav reads and converts a file, then goes through feed. The joiner, failure handler
 * and start counter share one mutex, which is held only to read or swap them, never while calling
 * a joiner method or the failure handler.
 */
#include "platform/FedAudioCapture.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace pendra {

FedAudioCapture::FedAudioCapture(quint32 microphoneChannels, double sampleRate)
    : m_microphoneChannels(microphoneChannels)
    , m_sampleRate(sampleRate)
{
}

FedAudioCapture::~FedAudioCapture()
{
    stop();
}

std::optional<AudioCaptureError> FedAudioCapture::prepare()
{
    // The error is not cleared by reporting it, so repeated calls give the same answer until it is
    // set again.
    return m_prepareError;
}

AudioStreamBasicDescription FedAudioCapture::systemStreamDescription() const
{
    // The two channels here must agree with the count given to the joiner in start and with the
    // system branch of feedWav.
    return AudioStreamBasicDescription::float32Interleaved(m_sampleRate, 2);
}

std::optional<AudioCaptureError> FedAudioCapture::start(
    std::shared_ptr<SerialQueue> queue, CycleHandler onCycle, FailureHandler onFailure)
{
    // Ends a previous run first, and must come before the lock because stop takes the same
    // non-recursive mutex. A start that then reports an error therefore leaves the source stopped
    // and uncounted.
    stop();
    if (m_startError)
        return m_startError;
    std::lock_guard lock(m_mutex);
    m_joiner = AudioCycleJoiner::create(std::move(queue), m_sampleRate, 2, m_microphoneChannels, std::move(onCycle));
    m_onFailure = std::move(onFailure);
    ++m_startCount;
    return std::nullopt;
}

void FedAudioCapture::stop()
{
    std::shared_ptr<AudioCycleJoiner> joiner;
    {
        std::lock_guard lock(m_mutex);
        // Moving the pointer out makes feed and isRunning see a stopped source at once, and a
        // second stop finds nothing to do. The joiner itself is stopped after the lock is
        // released, so code it runs can call back into this object without deadlock.
        joiner = std::move(m_joiner);
        m_onFailure = nullptr;
    }
    if (joiner)
        joiner->stop();
}

bool FedAudioCapture::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_joiner);
}

int FedAudioCapture::startCount() const
{
    std::lock_guard lock(m_mutex);
    return m_startCount;
}

void FedAudioCapture::feed(AudioCycleJoiner::Stream stream, const float* samples, size_t frames)
{
    std::shared_ptr<AudioCycleJoiner> joiner;
    {
        std::lock_guard lock(m_mutex);
        // The copied shared_ptr keeps the joiner alive through the push even if another thread
        // calls stop meanwhile.
        joiner = m_joiner;
    }
    if (joiner)
        joiner->push(stream, samples, frames);
}

bool FedAudioCapture::feedWav(AudioCycleJoiner::Stream stream, const QString& path)
{
    const auto pcm = readWav(path);
    // There is no resampling, so the rates must match exactly.
    if (!pcm || pcm->sampleRate != m_sampleRate)
        return false;
    const quint32 channels = stream == AudioCycleJoiner::Stream::system ? 2 : m_microphoneChannels;
    if (channels == 0)
        return false;
    // readWav never returns zero channels, so the division is defined.
    const size_t frames = pcm->samples.size() / pcm->channels;
    std::vector<float> out(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        const float* in = pcm->samples.data() + f * pcm->channels;
        float mono = 0;
        for (quint32 c = 0; c < pcm->channels; ++c)
            mono += in[c];
        mono /= float(pcm->channels);
        // Equal channel counts copy straight through; otherwise each output channel gets the
        // frame's average. A stereo frame of 0.2 and 0.6 becomes 0.4 for a mono microphone, and a
        // mono sample is repeated on both system channels.
        for (quint32 c = 0; c < channels; ++c)
            out[f * channels + c] = pcm->channels == channels ? in[c] : mono;
    }
    // Fed in steps of about 10 ms, as a live stream delivers it.
    const size_t step = std::max<size_t>(1, size_t(m_sampleRate / 100));
    for (size_t f = 0; f < frames; f += step)
        feed(stream, out.data() + f * channels, std::min(step, frames - f));
    return true;
}

void FedAudioCapture::failCapture(const AudioCaptureError& error)
{
    FailureHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // Taking the handler out means it runs at most once per start, and calling it after
        // unlocking lets it call stop or start itself.
        handler = std::exchange(m_onFailure, nullptr);
    }
    if (handler)
        handler(error);
}

std::optional<FedAudioCapture::Pcm> FedAudioCapture::readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The RIFF header fills 12 bytes: the tag, a size that is not checked here, and the WAVE tag.
    // Chunks follow from there.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;

    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
    QByteArray data;
    qsizetype pos = 12;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        // A chunk that claims more bytes than the file holds is cut to what is there, so a
        // truncated recording still yields its samples.
        const qsizetype available = std::min<qsizetype>(size, bytes.size() - body);
        if (id == "fmt " && available >= 16) {
            const char* f = bytes.constData() + body;
            formatTag = qFromLittleEndian<quint16>(f);
            channels = qFromLittleEndian<quint16>(f + 2);
            rate = qFromLittleEndian<quint32>(f + 4);
            bits = qFromLittleEndian<quint16>(f + 14);
            // The extensible layout names the real format in the first two bytes of its sub-format.
            if (formatTag == 0xFFFE && available >= 26)
                formatTag = qFromLittleEndian<quint16>(f + 24);
        } else if (id == "data") {
            data = bytes.mid(body, available);
        }
        // Chunks are padded to even length. A chunk at 12 with size 5 has its body at 20, so the
        // next begins at 26.
        pos = body + qsizetype(size) + (size & 1);
    }
    // Judged only after the walk, so the order of the format and data chunks does not matter.
    const bool isInt16 = formatTag == 1 && bits == 16;
    const bool isFloat32 = formatTag == 3 && bits == 32;
    if (channels == 0 || rate == 0 || (!isInt16 && !isFloat32))
        return std::nullopt;

    Pcm pcm;
    pcm.sampleRate = rate;
    pcm.channels = channels;
    const size_t sampleBytes = bits / 8;
    // Rounds down to whole frames: 10 bytes of 16-bit stereo are 5 samples, of which 4 are kept.
    const size_t count = size_t(data.size()) / sampleBytes / channels * channels;
    pcm.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const char* s = data.constData() + i * sampleBytes;
        if (isInt16) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0.
            pcm.samples[i] = float(qFromLittleEndian<qint16>(s)) / 32768.0f;
        } else {
            // The bits go through an integer so that byte order is corrected before they are
            // reinterpreted as a float.
            const quint32 raw = qFromLittleEndian<quint32>(s);
            std::memcpy(&pcm.samples[i], &raw, sizeof(float));
        }
    }
    return pcm;
}

} // namespace pendra
