/*
 * Checks how the joiner pairs system audio with microphone audio into cycles and delivers them on
 * a serial queue. Tests push frames from their own thread, then settle the collector, which waits
 * for the queue and returns all cycles so far. Samples are rising ramps, so a lost, repeated or
 * reordered frame shows up as a mismatch. Further tests cover a silent, absent or reopened
 * microphone, an overfull ring and the validation of audio formats.
 */
#include "platform/AudioCycleJoiner.h"
#include "platform/AudioFormat.h"
#include "platform/SerialQueue.h"

#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace pendra;
using Stream = AudioCycleJoiner::Stream;

namespace {

// Holds copies of the samples, so a test can compare them long after the handler has returned.
struct Cycle {
    quint32 buffers = 0;
    quint32 channels[2] {};
    std::vector<float> data[2];
    bool onQueue = false;
};

// Collects the cycles a joiner delivers.
struct Collector {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>(QStringLiteral("test.joiner"));
    // Guards the cycles, which are appended on the queue and read on the test's thread.
    std::mutex mutex;
    std::vector<Cycle> cycles;

    AudioCycleJoiner::CycleHandler handler()
    {
        // The handler keeps a pointer to the collector, so the collector has to outlive delivery.
        // Tests declare it before the joiner for that reason.
        return [this](const AudioBufferList& list) {
            Cycle cycle;
            cycle.buffers = list.mNumberBuffers();
            cycle.onQueue = queue->isCurrent();
            for (quint32 i = 0; i < std::min<quint32>(2, list.mNumberBuffers()); ++i) {
                const AudioBuffer& b = list.mBuffers[i];
                cycle.channels[i] = b.mNumberChannels;
                if (b.mData) {
                    const auto* f = static_cast<const float*>(b.mData);
                    // The size is in bytes and the samples are interleaved: 480 stereo frames are
                    // 3840 bytes, or 960 floats. A null buffer leaves the vector empty, which is
                    // how tests recognise silence.
                    cycle.data[i].assign(f, f + b.mDataByteSize / sizeof(float));
                }
            }
            std::lock_guard lock(mutex);
            cycles.push_back(std::move(cycle));
        };
    }
    // Everything pushed so far has been delivered once this returns.
    std::vector<Cycle> settle()
    {
        // The queue runs its work in order, so an empty task that has finished means everything
        // queued before it has finished too.
        queue->sync([] {});
        std::lock_guard lock(mutex);
        // Cycles are never cleared, so sizes count from the start of the test, not from the last
        // call.
        return cycles;
    }
};

// Whole numbers are exact in a float up to 2^24, so ramps below that can be compared for equality.
std::vector<float> ramp(size_t count, float start)
{
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = start + float(i);
    return v;
}

} // namespace

class TestAudioJoiner : public QObject {
    Q_OBJECT
private slots:
    void pairsBothStreamsOnTheQueue()
    {
        Collector collector;
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 2, 1, collector.handler());
        // Lengths here are samples while push counts frames: 960 samples are 480 stereo frames.
        // The microphone starts at 10000, far above the system's highest value of 959, so swapped
        // streams can't pass.
        const auto system = ramp(480 * 2, 0);
        const auto mic = ramp(480, 10000);
        joiner->push(Stream::system, system.data(), 480);
        joiner->push(Stream::microphone, mic.data(), 480);
        const auto cycles = collector.settle();

        QCOMPARE(cycles.size(), size_t(1));
        const Cycle& c = cycles.front();
        QCOMPARE(c.buffers, 2u);
        QVERIFY(c.onQueue);
        QCOMPARE(c.channels[0], 2u);
        QCOMPARE(c.channels[1], 1u);
        QVERIFY(c.data[0] == system);
        QVERIFY(c.data[1] == mic);
    }

    void unevenStreamsKeepTheirOrder()
    {
        Collector collector;
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 1, 1, collector.handler());
        const auto system = ramp(3000, 0);
        const auto mic = ramp(3000, 50000);
        // System audio arrives in large pieces, the microphone in small ones.
        for (size_t i = 0; i < 3000; i += 1000)
            joiner->push(Stream::system, system.data() + i, 1000);
        // Ten pieces of 300 against three of 1000: both streams total 3000 frames, so everything
        // can be paired in the end.
        for (size_t i = 0; i < 3000; i += 300)
            joiner->push(Stream::microphone, mic.data() + i, 300);
        const auto cycles = collector.settle();

        std::vector<float> gotSystem, gotMic;
        for (const Cycle& c : cycles) {
            QCOMPARE(c.data[0].size(), c.data[1].size()); // paired cycles only
            QVERIFY(c.data[0].size() <= AudioCycleJoiner::kMaxCycleFrames);
            // Where one cycle ends and the next begins is left open. Only the joined-up samples
            // have to match the input.
            gotSystem.insert(gotSystem.end(), c.data[0].begin(), c.data[0].end());
            gotMic.insert(gotMic.end(), c.data[1].begin(), c.data[1].end());
        }
        QVERIFY(gotSystem == system);
        QVERIFY(gotMic == mic);
    }

    void stalledStreamLetsTheOtherThrough()
    {
        Collector collector;
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 1, 1, collector.handler());
        const size_t stall = size_t(48000 * AudioCycleJoiner::kStallSeconds);
        const auto system = ramp(stall + 48000, 0);
        // One frame short of the stall limit, so the joiner must still be waiting for the
        // microphone.
        joiner->push(Stream::system, system.data(), stall - 1);
        QVERIFY(collector.settle().empty()); // still within the tolerated lag

        // The microphone stays silent: system audio flows alone, no more than the lag behind.
        std::vector<Cycle> cycles;
        for (size_t i = stall - 1; i < system.size(); i += 480) {
            // 48001 frames remain here: a hundred pieces of 480 and a last one of a single frame,
            // hence the minimum.
            joiner->push(Stream::system, system.data() + i, std::min<size_t>(480, system.size() - i));
            cycles = collector.settle(); // fed no faster than it is delivered, as live capture is
        }
        std::vector<float> got;
        for (const Cycle& c : cycles) {
            QCOMPARE(c.buffers, 2u);
            QVERIFY(c.data[1].empty()); // the silent microphone is an empty buffer
            QCOMPARE(c.channels[1], 1u);
            got.insert(got.end(), c.data[0].begin(), c.data[0].end());
        }
        // At the end fewer than a stall's worth of frames may still be held back, so the output is
        // a slightly shorter beginning of the input.
        QVERIFY(got.size() > system.size() - stall);
        QVERIFY(std::equal(got.begin(), got.end(), system.begin()));
    }

    // Without a microphone nothing will be paired with system audio: it goes as it comes, until a
    // microphone appears.
    void absentStreamHoldsNothingBack()
    {
        Collector collector;
        // Zero channels mark the microphone as absent, so the joiner has nothing to wait for and
        // 480 frames go out at once.
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 2, 0, collector.handler());
        const auto system = ramp(480 * 2, 0);
        joiner->push(Stream::system, system.data(), 480);
        auto cycles = collector.settle();
        QCOMPARE(cycles.size(), size_t(1));
        QVERIFY(cycles[0].data[0] == system);
        QVERIFY(cycles[0].data[1].empty());

        joiner->setChannels(Stream::microphone, 1);
        joiner->push(Stream::system, system.data(), 480);
        // Still the one cycle from before: the same push that went straight through earlier is now
        // held back.
        QCOMPARE(collector.settle().size(), size_t(1)); // waits for the microphone again
        const auto mic = ramp(480, 10000);
        joiner->push(Stream::microphone, mic.data(), 480);
        cycles = collector.settle();
        QCOMPARE(cycles.size(), size_t(2));
        QVERIFY(cycles[1].data[0] == system);
        QVERIFY(cycles[1].data[1] == mic);
    }

    void fullRingKeepsTheNewestAudio()
    {
        Collector collector;
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 1, 1, collector.handler());
        // Hold the queue so nothing drains while far more than a ring-full arrives.
        std::mutex gate;
        std::unique_lock hold(gate);
        // This task blocks the queue until the gate opens. The gate has to be locked before the
        // task is queued, or it would pass straight through.
        collector.queue->async([&] { std::lock_guard wait(gate); });
        const size_t ring = size_t(48000 * AudioCycleJoiner::kRingSeconds);
        const auto system = ramp(ring * 3, 0);
        // Each piece is a full 480 frames with no shorter last one, so three rings must be a
        // multiple of 480.
        for (size_t i = 0; i < system.size(); i += 480)
            joiner->push(Stream::system, system.data() + i, 480);
        // Must come before settle, which waits for the blocked queue and would otherwise never
        // return.
        hold.unlock();
        const auto cycles = collector.settle();

        // Three rings went in and one fits, so exactly two are dropped, and they have to be the
        // oldest.
        QCOMPARE(joiner->droppedFrames(Stream::system), quint64(ring * 2));
        std::vector<float> got;
        for (const Cycle& c : cycles)
            got.insert(got.end(), c.data[0].begin(), c.data[0].end());
        // What comes out is the newest ring-full, less the lag kept while the microphone is silent.
        const size_t stall = size_t(48000 * AudioCycleJoiner::kStallSeconds);
        QVERIFY(got.size() > ring - stall);
        // The output begins exactly one ring before the end of the input, which proves that the
        // survivors are the newest frames, in order.
        QVERIFY(std::equal(got.begin(), got.end(), system.end() - qsizetype(ring)));
    }

    void channelChangeAndStop()
    {
        Collector collector;
        auto joiner = AudioCycleJoiner::create(collector.queue, 48000, 2, 1, collector.handler());
        const auto mono = ramp(100, 0);
        joiner->push(Stream::microphone, mono.data(), 100);
        joiner->setChannels(Stream::microphone, 2); // reopened with two channels: the old frames go
        // 200 samples are 100 stereo frames, matching the 100 system frames below.
        const auto stereo = ramp(200, 500);
        const auto system = ramp(200, 0);
        joiner->push(Stream::microphone, stereo.data(), 100);
        joiner->push(Stream::system, system.data(), 100);
        auto cycles = collector.settle();
        QCOMPARE(cycles.size(), size_t(1));
        QCOMPARE(cycles[0].channels[1], 2u);
        // Had the 100 mono frames survived the change, they would have been paired first and the
        // data would start at 0 instead of 500.
        QVERIFY(cycles[0].data[1] == stereo);

        joiner->stop();
        joiner->push(Stream::microphone, stereo.data(), 100);
        joiner->push(Stream::system, system.data(), 100);
        // The count stays at 1 although a complete pair was pushed: after stop, nothing more is
        // delivered.
        QCOMPARE(collector.settle().size(), size_t(1));
    }

    void audioFormats_data()
    {
        QTest::addColumn<int>("common");
        QTest::addColumn<double>("rate");
        QTest::addColumn<uint>("channels");
        QTest::addColumn<bool>("made");
        // Sample size times channels: two 2-byte samples make 4 for int16 stereo, the same as one
        // 4-byte float. Refused rows carry 0, which is never compared.
        QTest::addColumn<uint>("bytesPerFrame");
        QTest::newRow("float mono") << int(AudioCommonFormat::pcmFormatFloat32) << 48000.0 << 1u << true << 4u;
        QTest::newRow("int16 stereo") << int(AudioCommonFormat::pcmFormatInt16) << 16000.0 << 2u << true << 4u;
        QTest::newRow("float64") << int(AudioCommonFormat::pcmFormatFloat64) << 44100.0 << 1u << true << 8u;
        QTest::newRow("other") << int(AudioCommonFormat::otherFormat) << 48000.0 << 1u << false << 0u;
        QTest::newRow("unknown raw") << 9 << 48000.0 << 1u << false << 0u;
        QTest::newRow("no channels") << int(AudioCommonFormat::pcmFormatFloat32) << 48000.0 << 0u << false << 0u;
        QTest::newRow("zero rate") << int(AudioCommonFormat::pcmFormatFloat32) << 0.0 << 1u << false << 0u;
        // NaN makes every ordered comparison false, so a test such as "rate <= 0" alone would let
        // it through.
        QTest::newRow("nan rate") << int(AudioCommonFormat::pcmFormatFloat32) << qQNaN() << 1u << false << 0u;
    }
    void audioFormats()
    {
        QFETCH(int, common);
        QFETCH(double, rate);
        QFETCH(uint, channels);
        QFETCH(bool, made);
        QFETCH(uint, bytesPerFrame);
        const auto format = AudioFormat::make(AudioCommonFormat(common), rate, channels);
        QCOMPARE(format.has_value(), made);
        if (!format)
            return;
        QCOMPARE(format->streamDescription().mBytesPerFrame, bytesPerFrame);
        // A format survives the trip through its stream description.
        QCOMPARE(AudioFormat::fromStreamDescription(format->streamDescription()), format);
    }
};

QTEST_GUILESS_MAIN(TestAudioJoiner)
#include "tst_audiojoiner.moc"
