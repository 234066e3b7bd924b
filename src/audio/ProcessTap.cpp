/*
 * Controls the capture of system audio and microphone, while a source object does the recording.
 * The order is activate, run, invalidate: activate prepares the source and reads the stream
 * format, run starts it with the caller's queue and block, and invalidate calls the handler and
 * stops the source. Preparation failures in activate become the error message, while run throws
 * its own. A loss during capture is passed to the main thread and ends in invalidate.
 */
#include "audio/ProcessTap.h"

#include "audio/AudioRecordingPermission.h"
#include "audio/CoreAudioError.h"
#include "platform/AudioCaptureSource.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/PulseAudioCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <array>
#include <fstream>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcTap, "pendra.audio.tap")

    // Set to a folder to keep the raw captured PCM (32-bit float, interleaved) of every run there.
    constexpr const char* kPcmDumpVariable = "PENDRA_DUMP_PCM_DIR";
} // namespace

ProcessTap::ProcessTap(TapTarget target, bool muteWhenRunning, AudioRecordingPermission* permission,
    std::unique_ptr<AudioCaptureSource> source, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_muteWhenRunning(muteWhenRunning)
    , m_permission(permission)
    , m_source(source ? std::move(source) : std::make_unique<PulseAudioCapture>())
{
}

// A tap still activated here hands its invalidation handler a pointer to the object being
// destroyed, so the handler must not keep it.
ProcessTap::~ProcessTap()
{
    invalidate();
}

void ProcessTap::activate()
{
    if (m_activated)
        return;
    // Set before prepare, so a failed preparation also leaves the tap activated: invalidate will
    // still stop the source, and another activate does nothing until then.
    m_activated = true;
    qCDebug(lcTap) << "activate";
    setErrorMessage(std::nullopt);

    // The microphone's status is reported and, when nobody asked yet, asked for; it never stops us.
    if (m_permission) {
        const auto status = m_permission->microphoneStatus();
        console(QStringLiteral("🎙️ [ProcessTap] Microphone permission: ")
            + AudioRecordingPermission::rawValue(status));
        if (status == AudioRecordingPermission::Status::unknown)
            m_permission->requestMicrophoneAccess();
    } else {
        console(QStringLiteral("⚠️ [ProcessTap] No audio permission object; the microphone status is not known"));
    }
    if (m_muteWhenRunning)
        qCInfo(lcTap) << "system audio stays audible while it is captured";

    try {
        prepare();
    } catch (const CoreAudioError& error) {
        qCCritical(lcTap).noquote() << "activation failed:" << error.errorDescription();
        setErrorMessage(error.errorDescription());
    }
}

void ProcessTap::prepare()
{
    setErrorMessage(std::nullopt);
    if (const auto error = m_source->prepare())
        throw errorFor(*error);
    const AudioStreamBasicDescription description = m_source->systemStreamDescription();
    m_tapStreamDescription = description;
    m_aggregateDeviceStreamDescription = description;
    qCInfo(lcTap).noquote() << "prepared; system audio" << description.description() << "microphone channels"
                            << m_source->microphoneChannels();
}

void ProcessTap::run(std::shared_ptr<SerialQueue> queue, IOBlock ioBlock, InvalidationHandler invalidationHandler)
{
    setErrorMessage(std::nullopt);
    qCDebug(lcTap) << "run";
    // Stored before anything below can throw: if the start fails, the tap stays activated and a
    // later invalidate still calls this handler.
    m_invalidationHandler = std::move(invalidationHandler);
    if (!m_activated || !m_aggregateDeviceStreamDescription)
        throw CoreAudioError::general(QStringLiteral("Failed to create device I/O proc: the tap is not prepared"));

    // A loss may be reported just before the tap is destroyed; the guarded pointer is then null by
    // the time the main thread tests it.
    QPointer<ProcessTap> self(this);
    auto onFailure = [self](const AudioCaptureError& error) {
        // Reported from the capture thread; audio objects are only touched on the GUI thread.
        runOnMain(nullptr, [self, error] {
            if (self)
                self->captureLost(error);
        });
    };
    if (const auto error = m_source->start(std::move(queue), withPcmDump(std::move(ioBlock)), std::move(onFailure)))
        throw errorFor(*error);
}

void ProcessTap::invalidate()
{
    if (!m_activated)
        return;
    qCDebug(lcTap) << "invalidate";
    // Taken out of the field before the call, so it runs once even if the handler itself calls
    // invalidate. The source has not been stopped yet at this point.
    if (auto handler = std::exchange(m_invalidationHandler, nullptr))
        handler(this);
    m_source->stop();
    m_activated = false;
}

void ProcessTap::captureLost(const AudioCaptureError& error)
{
    qCWarning(lcTap).noquote() << "capture lost:" << errorFor(error).errorDescription();
    invalidate();
}

// Signals only real changes: activate and prepare both clear the message, and the second clearing
// emits nothing. The field is set before the signal, so slots read the new value.
void ProcessTap::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

// Failures of the default devices keep their code as a status, so the description can add the
// server's text for it. The two stream stages only write the number into the message, and connect
// and lost append the source's detail.
CoreAudioError ProcessTap::errorFor(const AudioCaptureError& error)
{
    switch (error.stage) {
    case AudioCaptureError::Stage::connect:
        return CoreAudioError::general(QStringLiteral("Failed to connect to the sound server: ") + error.detail);
    case AudioCaptureError::Stage::noOutputDevice:
        return CoreAudioError::general(QStringLiteral("No hardware output devices found!"));
    case AudioCaptureError::Stage::defaultOutput:
        return CoreAudioError::propertyReadError(QStringLiteral("DefaultOutputDevice"), error.code);
    case AudioCaptureError::Stage::defaultInput:
        return CoreAudioError::propertyReadError(QStringLiteral("DefaultInputDevice"), error.code);
    case AudioCaptureError::Stage::createStream:
        return CoreAudioError::general(QStringLiteral("Failed to create device I/O proc: %1").arg(error.code));
    case AudioCaptureError::Stage::startStream:
        return CoreAudioError::general(QStringLiteral("Failed to start audio device: %1").arg(error.code));
    case AudioCaptureError::Stage::lost:
        return CoreAudioError::general(QStringLiteral("Audio capture was lost: ") + error.detail);
    }
    return CoreAudioError::general(error.detail);
}

ProcessTap::IOBlock ProcessTap::withPcmDump(IOBlock block) const
{
    const QString folder = qEnvironmentVariable(kPcmDumpVariable);
    // mkpath also succeeds for a folder that already exists. If the folder cannot be made, capture
    // goes on without a dump.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return block;
    // The milliseconds keep two runs started within the same second from sharing file names.
    const QString stem
        = QDir(folder).filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    // Plain streams: they are written and released on the capture queue.
    auto files = std::make_shared<std::array<std::ofstream, 2>>();
    (*files)[0].open(QFile::encodeName(stem + QStringLiteral("-system.f32")).toStdString(), std::ios::binary);
    (*files)[1].open(QFile::encodeName(stem + QStringLiteral("-microphone.f32")).toStdString(), std::ios::binary);
    qCInfo(lcTap).noquote() << "dumping captured PCM to" << stem + QStringLiteral("-*.f32");
    // Streams cannot be copied, so the block holds them through a shared pointer and stays
    // copyable itself; the files close when its last copy is released.
    return [block = std::move(block), files](const AudioBufferList& list) {
        // The first buffer goes to the system file, the second to the microphone file; with one
        // buffer only the first is written. A buffer without data adds nothing, not even silence,
        // so the two files can differ in length.
        for (quint32 i = 0; i < std::min<quint32>(2, list.mNumberBuffers()); ++i) {
            const AudioBuffer& buffer = list.mBuffers[i];
            if (buffer.mData)
                (*files)[i]
                    .write(static_cast<const char*>(buffer.mData), std::streamsize(buffer.mDataByteSize))
                    .flush();
        }
        // The caller's block receives the whole list, including buffers beyond the second, but
        // only after the writes, so a slow disk delays it.
        if (block)
            block(list);
    };
}

} // namespace pendra
