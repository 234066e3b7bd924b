// A recording process for the recovery test. "record" starts a recording over a fed capture (a steady
// tone), against the backend and live service named by the environment, and prints "recording <id>"
// once the backend session has started and audio streams; it then records until it is killed. "scan"
// runs the launch recovery scan and prints "orphan <id>" for every recording it reports.
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingRecoveryService.h"
#include "platform/AppIdentity.h"
#include "platform/FedAudioCapture.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace pendra;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int scan()
{
    for (const QString& id : RecordingRecoveryService::runLaunchRecoveryScan().orphanedSessions)
        say(QStringLiteral("orphan ") + id);
    say(QStringLiteral("scanned"));
    return 0;
}

int record()
{
    QNetworkAccessManager session;
    auto source = std::make_unique<FedAudioCapture>(1, 48000);
    FedAudioCapture* fed = source.get();
    ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::move(source));
    ProcessTapRecorder recorder(&tap);
    recorder.setTranscriber(std::make_shared<TranscriptionService>(&session, QStringLiteral("helper-token")));
    try {
        recorder.start(true);
    } catch (const std::exception& error) {
        say(QStringLiteral("failed ") + QString::fromUtf8(error.what()));
        return 1;
    }

    // 10 ms of a tone on both streams every 10 ms, as live capture delivers it.
    QTimer feeder;
    double phase = 0;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        std::vector<float> system(480 * 2);
        std::vector<float> microphone(480);
        for (size_t i = 0; i < 480; ++i) {
            const float v = float(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 440 / 48000;
            system[2 * i] = system[2 * i + 1] = v;
            microphone[i] = 0;
        }
        fed->feed(AudioCycleJoiner::Stream::system, system.data(), 480);
        fed->feed(AudioCycleJoiner::Stream::microphone, microphone.data(), 480);
    });
    feeder.start(10);

    QTimer announce;
    QObject::connect(&announce, &QTimer::timeout, [&] {
        if (recorder.currentSessionId() && recorder.isDeepgramStreamingReady()) {
            say(QStringLiteral("recording ") + *recorder.currentSessionId());
            announce.stop();
        }
    });
    announce.start(20);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kAppName);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("record"))
        return record();
    if (mode == QLatin1String("scan"))
        return scan();
    say(QStringLiteral("usage: recorder_helper record|scan"));
    return 2;
}
