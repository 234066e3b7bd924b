/*
 * Records the default output's monitor and the default input as two PulseAudio streams and pushes
 * both into one joiner. start() builds an Engine and blocks until the streams it needs are ready,
 * an error is recorded or time runs out. On the loop's thread a ready context asks for the
 * server's defaults, the answer leads to a lookup of each device, and the lookup opens its stream.
 * Changed defaults and failed streams take the same path again. The flags starting, stopping and
 * failed decide whether an error ends start(), is ignored or leads to recovery.
 */
#include "platform/PulseAudioCapture.h"

#include "platform/AppIdentity.h"
#include "platform/AudioCycleJoiner.h"
#include "platform/PulseAudioProbe.h"
#include "platform/PulseLibrary.h"

#include <QLoggingCategory>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcCapture, "pendra.platform.pulseaudio.capture")

    using JoinedStream = AudioCycleJoiner::Stream;

    AudioCaptureError captureError(AudioCaptureError::Stage stage, int code)
    {
        return { stage, code, PulseAudioProbe::errorText(code) };
    }
} // namespace

// Everything here runs on the main loop's thread or under its lock.
struct PulseAudioCapture::Engine {
    // One of the two recordings. Its address is the userdata of its stream's callbacks, so a slot
    // must stay in place while it has a stream.
    struct Slot {
        Engine* engine = nullptr;
        JoinedStream role = JoinedStream::system;
        pa_stream* stream = nullptr;
        // Kept when the stream is dropped, so a matching name means that nothing has to change
        // only if stream is set too.
        QByteArray device; // the default sink (system audio) or source (microphone) being captured
        quint32 channels = 0;
        bool ready = false;
        // Reopened after a failure and not ready yet: one more failure ends capture.
        bool recreating = false;
    };

    QByteArray server;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Slot streamSlots[2];
    std::shared_ptr<AudioCycleJoiner> joiner;
    FailureHandler onFailure;

    // True until start() stops waiting. Until then errors go to startError and wake start();
    // afterwards the same errors lead to a reopen or to fail().
    bool starting = true;
    bool timedOut = false;
    std::optional<AudioCaptureError> startError;
    bool stopping = false;
    bool failed = false;
    // No microphone to capture: the system audio goes on alone until one appears.
    bool withoutMicrophone = false;
    QByteArray defaultSink;
    // A reconnect is under way. Cleared when the new context is ready, so a later loss gets an
    // attempt of its own.
    bool contextRecreating = false;

    Slot& slot(JoinedStream role) { return streamSlots[int(role)]; }
    bool contextReady() const { return context && pa().context_get_state(context) == PA_CONTEXT_READY; }
    void wake() { pa().threaded_mainloop_signal(loop, 0); }

    int connectContext();
    void dropContext();
    void dropStream(Slot& slot);
    void followDefaults();
    void openStream(Slot& slot, const char* source, const pa_channel_map& map, const char* name);
    void deviceMissing(Slot& slot, int error);
    void goOnWithoutMicrophone();
    void streamFailed(Slot& slot, AudioCaptureError::Stage stage, int error);
    void contextLost(int error);
    void recreateContext();
    void fail(const AudioCaptureError& error);

    static void onContextState(pa_context* context, void* userdata);
    static void onSubscribe(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onStreamState(pa_stream* stream, void* userdata);
    static void onStreamRead(pa_stream* stream, size_t bytes, void* userdata);
};

// Begins connecting and returns 0 or a PulseAudio error code. 0 does not mean connected:
// onContextState() reports that later, so the callbacks are set before the connect call. After an
// error the context may still be set; dropContext() releases it.
int PulseAudioCapture::Engine::connectContext()
{
    pa_proplist* props = pa().proplist_new();
    pa().proplist_sets(props, PA_PROP_APPLICATION_NAME, kAppName.toUtf8().constData());
    pa().proplist_sets(props, PA_PROP_APPLICATION_ID, kAppIdentifier.toUtf8().constData());
    context
        = pa().context_new_with_proplist(pa().threaded_mainloop_get_api(loop), kAppName.toUtf8().constData(), props);
    pa().proplist_free(props);
    if (!context)
        return PA_ERR_INTERNAL;
    pa().context_set_state_callback(context, &Engine::onContextState, this);
    pa().context_set_subscribe_callback(context, &Engine::onSubscribe, this);
    if (pa().context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        return pa().context_errno(context);
    return 0;
}

void PulseAudioCapture::Engine::dropContext()
{
    if (!context)
        return;
    // The callbacks go first: disconnecting ends in the terminated state, which onContextState()
    // would take for a lost connection.
    pa().context_set_state_callback(context, nullptr, nullptr);
    pa().context_set_subscribe_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa().context_get_state(context)))
        pa().context_disconnect(context);
    pa().context_unref(context);
    context = nullptr;
}

// Does nothing without a stream, so it can be called at any time under the lock. It leaves
// recreating alone: the flag has to last until the reopened stream is ready, or a repeated failure
// would count as the first.
void PulseAudioCapture::Engine::dropStream(Slot& slot)
{
    if (!slot.stream)
        return;
    // Otherwise the disconnect would come back as a terminated stream, and streamFailed() would
    // reopen what is being dropped.
    pa().stream_set_state_callback(slot.stream, nullptr, nullptr);
    pa().stream_set_read_callback(slot.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa().stream_get_state(slot.stream)))
        pa().stream_disconnect(slot.stream);
    pa().stream_unref(slot.stream);
    slot.stream = nullptr;
    slot.ready = false;
}

// Asks for the current defaults; onServerInfo() compares them with the open streams and opens what
// is missing or different. A first start, a changed default, a failed stream and a new connection
// all come through here.
void PulseAudioCapture::Engine::followDefaults()
{
    if (!contextReady())
        return;
    if (pa_operation* op = pa().context_get_server_info(context, &Engine::onServerInfo, this))
        pa().operation_unref(op);
}

void PulseAudioCapture::Engine::onServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* e = static_cast<Engine*>(userdata);
    if (e->stopping || e->failed)
        return;
    const QByteArray sink = info && info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
    const QByteArray source = info && info->default_source_name ? QByteArray(info->default_source_name) : QByteArray();
    // Stored before the source is looked up, since onSourceInfo() compares against it.
    e->defaultSink = sink;

    Slot& system = e->slot(JoinedStream::system);
    // A stream already on this device is left alone, so a server event that changes neither
    // default does not interrupt the sound. A failed stream has been dropped and is reopened even
    // under the same name.
    if (!system.stream || system.device != sink) {
        if (sink.isEmpty()) {
            e->deviceMissing(system, PA_ERR_NOENTITY);
        } else if (pa_operation* op
            = pa().context_get_sink_info_by_name(context, sink.constData(), &Engine::onSinkInfo, e)) {
            pa().operation_unref(op);
        }
    }
    if (e->failed)
        return;
    Slot& microphone = e->slot(JoinedStream::microphone);
    if (!microphone.stream || microphone.device != source) {
        if (source.isEmpty()) {
            e->deviceMissing(microphone, PA_ERR_NOENTITY);
        } else if (pa_operation* op
            = pa().context_get_source_info_by_name(context, source.constData(), &Engine::onSourceInfo, e)) {
            pa().operation_unref(op);
        }
    }
}

void PulseAudioCapture::Engine::onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata)
{
    auto* e = static_cast<Engine*>(userdata);
    Slot& slot = e->slot(JoinedStream::system);
    if (e->stopping || e->failed)
        return;
    // The callback comes with eol 0 for the device and again with a positive eol and no info at
    // the end; a negative eol is an error.
    if (eol < 0) {
        e->deviceMissing(slot, pa().context_errno(context));
        return;
    }
    // Lookups can overlap when server events come quickly. A second answer for the device already
    // being captured must not restart its stream.
    if (!info || (slot.stream && slot.device == info->name))
        return;
    // The server mixes the sink's layout to these two channels, the count
    // systemStreamDescription() promises, so a 5.1 output still arrives as stereo.
    pa_channel_map map;
    pa().channel_map_init_stereo(&map);
    qCInfo(lcCapture) << "capturing system audio from" << info->monitor_source_name;
    slot.device = info->name;
    e->openStream(slot, info->monitor_source_name, map, "System audio");
}

void PulseAudioCapture::Engine::onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* e = static_cast<Engine*>(userdata);
    Slot& slot = e->slot(JoinedStream::microphone);
    if (e->stopping || e->failed)
        return;
    if (eol < 0) {
        e->deviceMissing(slot, pa().context_errno(context));
        return;
    }
    if (!info || (slot.stream && slot.device == info->name))
        return;
    // If the default sink is "out" and the default source is its monitor, recording that source
    // would capture the system audio a second time as the microphone.
    if (info->monitor_of_sink_name && e->defaultSink == info->monitor_of_sink_name) {
        // Only the output's monitor again: no microphone on this machine.
        e->goOnWithoutMicrophone();
        return;
    }
    e->withoutMicrophone = false;
    qCInfo(lcCapture) << "capturing the microphone from" << info->name << "with" << info->channel_map.channels
                      << "channels";
    slot.device = info->name;
    e->openStream(slot, info->name, info->channel_map, "Microphone");
}

// Replaces the slot's stream with a recording of source in the layout of map. It returns before
// the stream runs; onStreamState() reports how that went. Errors found here go to streamFailed(),
// which drops the unfinished stream.
void PulseAudioCapture::Engine::openStream(Slot& slot, const char* source, const pa_channel_map& map, const char* name)
{
    dropStream(slot);
    const pa_sample_spec spec { PA_SAMPLE_FLOAT32NE, uint32_t(kSampleRate), map.channels };
    pa_stream* stream = pa().stream_new(context, name, &spec, &map);
    if (!stream) {
        streamFailed(slot, AudioCaptureError::Stage::createStream, pa().context_errno(context));
        return;
    }
    slot.stream = stream;
    slot.channels = map.channels;
    // The joiner has to know the channel count before this stream's first samples arrive; a new
    // microphone may differ from the last one.
    joiner->setChannels(slot.role, map.channels);
    pa().stream_set_state_callback(stream, &Engine::onStreamState, &slot);
    pa().stream_set_read_callback(stream, &Engine::onStreamRead, &slot);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // 10 ms at 48 kHz are 480 frames; in stereo a frame is 8 bytes, which makes 3840 bytes. The
    // fields set to -1 are left to the server.
    attr.fragsize = uint32_t(pa().usec_to_bytes(pa_usec_t(kFragmentMs) * PA_USEC_PER_MSEC, &spec));
    // Not moved by the server: when the device goes away the stream fails and is reopened on the new default.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa().stream_connect_record(stream, source, &attr, flags) < 0)
        streamFailed(slot, AudioCaptureError::Stage::startStream, pa().context_errno(context));
}

// Ends microphone capture without treating it as an error. With recreating cleared, a microphone
// that appears later has its own retry.
void PulseAudioCapture::Engine::goOnWithoutMicrophone()
{
    Slot& slot = this->slot(JoinedStream::microphone);
    if (!withoutMicrophone)
        qCInfo(lcCapture) << "no microphone: capturing system audio alone";
    dropStream(slot);
    slot.device.clear();
    slot.recreating = false;
    withoutMicrophone = true;
    // System audio is not held back waiting for microphone frames that will not come.
    joiner->setChannels(JoinedStream::microphone, 0);
    if (starting)
        wake();
}

// The roles differ: a missing microphone is a normal state, while a missing output ends the start,
// or ends a capture whose system stream is already gone.
void PulseAudioCapture::Engine::deviceMissing(Slot& slot, int error)
{
    if (slot.role == JoinedStream::microphone) {
        goOnWithoutMicrophone();
        return;
    }
    const auto stage = AudioCaptureError::Stage::defaultOutput;
    if (starting) {
        if (!startError)
            startError = captureError(stage, error);
        wake();
        return;
    }
    // A stream that still runs keeps running on its device; one that was lost cannot be reopened.
    if (!slot.stream) {
        auto lost = captureError(AudioCaptureError::Stage::lost, error);
        lost.detail = QStringLiteral("output device unavailable: %1").arg(lost.detail);
        fail(lost);
    }
}

// Handles a stream that could not be opened or has ended. The first failure asks for the defaults
// again, which opens a new stream; another one before that stream is ready ends capture. Once it
// is ready, a later failure is again a first one.
void PulseAudioCapture::Engine::streamFailed(Slot& slot, AudioCaptureError::Stage stage, int error)
{
    dropStream(slot);
    if (stopping || failed)
        return;
    if (starting) {
        if (!startError)
            startError = captureError(stage, error);
        wake();
        return;
    }
    // When the whole connection went down, its own recovery reopens the streams.
    if (!contextReady())
        return;
    if (slot.recreating) {
        fail(captureError(AudioCaptureError::Stage::lost, error));
        return;
    }
    qCWarning(lcCapture) << (slot.role == JoinedStream::system ? "system audio" : "microphone")
                         << "stream failed, reopening:" << PulseAudioProbe::errorText(error);
    // The reopening itself happens later, in the lookup callbacks. As the stream is dropped,
    // onServerInfo() sees it as missing even when the default is unchanged.
    slot.recreating = true;
    followDefaults();
}

void PulseAudioCapture::Engine::contextLost(int error)
{
    if (stopping || failed)
        return;
    if (starting) {
        if (!startError)
            startError = captureError(AudioCaptureError::Stage::connect, error);
        wake();
        return;
    }
    if (contextRecreating) {
        fail(captureError(AudioCaptureError::Stage::lost, error));
        return;
    }
    qCWarning(lcCapture) << "connection to the sound server lost, reconnecting:" << PulseAudioProbe::errorText(error);
    contextRecreating = true;
    // The context cannot be released from inside its own callback: reconnect on the next loop turn.
    pa().mainloop_api_once(
        pa().threaded_mainloop_get_api(loop),
        [](pa_mainloop_api*, void* userdata) { static_cast<Engine*>(userdata)->recreateContext(); }, this);
}

void PulseAudioCapture::Engine::recreateContext()
{
    if (stopping || failed)
        return;
    // The streams belong to the old context and go before it. When the new context is ready,
    // onServerInfo() finds both slots empty and opens them again.
    for (Slot& slot : streamSlots)
        dropStream(slot);
    dropContext();
    if (const int error = connectContext())
        fail(captureError(AudioCaptureError::Stage::lost, error));
}

// Reports the end of capture at most once. The handler runs on the loop's thread, so it must not
// call stop() directly: stop() joins that thread.
void PulseAudioCapture::Engine::fail(const AudioCaptureError& error)
{
    if (failed || stopping)
        return;
    failed = true;
    qCWarning(lcCapture) << "capture lost:" << error.detail;
    if (onFailure)
        onFailure(error);
}

void PulseAudioCapture::Engine::onContextState(pa_context* context, void* userdata)
{
    auto* e = static_cast<Engine*>(userdata);
    switch (pa().context_get_state(context)) {
    case PA_CONTEXT_READY:
        e->contextRecreating = false;
        // The subscription belongs to this context, so a new connection has to subscribe again to
        // hear of changed defaults.
        if (pa_operation* op = pa().context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa().operation_unref(op);
        e->followDefaults();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        e->contextLost(pa().context_errno(context));
        break;
    default:
        break;
    }
}

void PulseAudioCapture::Engine::onSubscribe(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
{
    // The server's defaults changed (or its state in general): follow them.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
        static_cast<Engine*>(userdata)->followDefaults();
}

void PulseAudioCapture::Engine::onStreamState(pa_stream* stream, void* userdata)
{
    auto& slot = *static_cast<Slot*>(userdata);
    Engine* e = slot.engine;
    switch (pa().stream_get_state(stream)) {
    case PA_STREAM_READY:
        slot.ready = true;
        slot.recreating = false;
        if (e->starting)
            e->wake();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        e->streamFailed(slot, AudioCaptureError::Stage::startStream, pa().context_errno(e->context));
        break;
    default:
        break;
    }
}

void PulseAudioCapture::Engine::onStreamRead(pa_stream* stream, size_t, void* userdata)
{
    auto& slot = *static_cast<Slot*>(userdata);
    // Bytes of one interleaved frame: 8 in stereo, so a fragment of 3840 bytes is 480 frames.
    const size_t frameBytes = size_t(slot.channels) * sizeof(float);
    while (pa().stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa().stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // A hole has a length but no data. Silence of the same length keeps this stream in step
        // with the other one.
        if (data)
            slot.engine->joiner->push(slot.role, static_cast<const float*>(data), bytes / frameBytes);
        else
            slot.engine->joiner->pushSilence(slot.role, bytes / frameBytes); // a hole in the stream
        // A hole has to be dropped like data, or the next peek would return it again.
        pa().stream_drop(stream);
    }
}

PulseAudioCapture::PulseAudioCapture(QString server)
    : m_server(std::move(server))
{
}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

// Checks over a separate, short connection that there is an output to capture, and notes the
// microphone's channel count. start() gives that count to the joiner as a first value;
// openStream() later sets the one the device really has.
std::optional<AudioCaptureError> PulseAudioCapture::prepare()
{
    const PulseAudioProbe::Result probe = PulseAudioProbe::run(m_server);
    if (!probe.answered())
        return captureError(AudioCaptureError::Stage::connect, probe.error);
    if (!probe.hasOutputDevice)
        return AudioCaptureError { AudioCaptureError::Stage::noOutputDevice, 0, QString() };
    if (probe.defaultSinkMonitor.isEmpty())
        return captureError(AudioCaptureError::Stage::defaultOutput, PA_ERR_NOENTITY);
    m_microphoneChannels = probe.defaultSourceChannels;
    qCInfo(lcCapture) << "prepared: output monitor" << probe.defaultSinkMonitor << "input" << probe.defaultSourceName
                      << probe.defaultSourceChannels << "channels";
    return std::nullopt;
}

AudioStreamBasicDescription PulseAudioCapture::systemStreamDescription() const
{
    return AudioStreamBasicDescription::float32Interleaved(kSampleRate, kSystemChannels);
}

// Ends a capture that is still running, then waits up to kStartTimeoutMs for the streams. Returns
// no value once system audio is ready and the microphone is either ready or known to be absent.
std::optional<AudioCaptureError> PulseAudioCapture::start(
    std::shared_ptr<SerialQueue> queue, CycleHandler onCycle, FailureHandler onFailure)
{
    stop();
    if (!PulseLibrary::get())
        return captureError(AudioCaptureError::Stage::connect, PA_ERR_NOTSUPPORTED);
    auto engine = std::make_unique<Engine>();
    engine->server = m_server.toUtf8();
    // The slots point to the engine itself, which is on the heap, so moving the unique_ptr into
    // m_engine leaves these pointers valid. Slot i gets role i because slot() indexes by role.
    for (int i = 0; i < 2; ++i) {
        engine->streamSlots[i].engine = engine.get();
        engine->streamSlots[i].role = JoinedStream(i);
    }
    engine->joiner = AudioCycleJoiner::create(
        std::move(queue), kSampleRate, kSystemChannels, m_microphoneChannels, std::move(onCycle));
    engine->onFailure = std::move(onFailure);
    engine->loop = pa().threaded_mainloop_new();
    if (!engine->loop)
        return captureError(AudioCaptureError::Stage::createStream, PA_ERR_INTERNAL);
    pa().threaded_mainloop_set_name(engine->loop, "pendra-capture");
    if (pa().threaded_mainloop_start(engine->loop) < 0) {
        pa().threaded_mainloop_free(engine->loop);
        return captureError(AudioCaptureError::Stage::createStream, PA_ERR_INTERNAL);
    }
    m_engine = std::move(engine);
    Engine& e = *m_engine;

    // The loop's thread already runs. The lock keeps its callbacks out during the setup, and
    // threaded_mainloop_wait() gives it up while waiting so that they can run.
    pa().threaded_mainloop_lock(e.loop);
    if (const int error = e.connectContext()) {
        e.startError = captureError(AudioCaptureError::Stage::connect, error);
    } else {
        // The timer counts in microseconds, so 3000 ms become 3,000,000. It wakes the wait below
        // even when the server does not answer at all.
        pa_time_event* timer = pa().context_rttime_new(
            e.context, pa().rtclock_now() + pa_usec_t(kStartTimeoutMs) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* engine = static_cast<Engine*>(userdata);
                engine->timedOut = true;
                engine->wake();
            },
            &e);
        // Tested again after each wakeup, since a signal may mean that just one of the two streams
        // is ready.
        while (!e.startError && !e.timedOut
            && !(e.slot(JoinedStream::system).ready && (e.slot(JoinedStream::microphone).ready || e.withoutMicrophone)))
            pa().threaded_mainloop_wait(e.loop);
        if (timer)
            pa().threaded_mainloop_get_api(e.loop)->time_free(timer);
    }
    e.starting = false;
    std::optional<AudioCaptureError> error = e.startError;
    if (!error && e.timedOut)
        error = captureError(AudioCaptureError::Stage::startStream, PA_ERR_TIMEOUT);
    pa().threaded_mainloop_unlock(e.loop);

    if (error) {
        qCWarning(lcCapture) << "capture did not start:" << error->detail;
        stop();
    }
    return error;
}

void PulseAudioCapture::stop()
{
    if (!m_engine)
        return;
    Engine& e = *m_engine;
    pa().threaded_mainloop_lock(e.loop);
    e.stopping = true;
    for (auto& slot : e.streamSlots)
        e.dropStream(slot);
    e.dropContext();
    pa().threaded_mainloop_unlock(e.loop);
    // The lock must be free here: this call joins the loop's thread, which needs the lock to
    // finish.
    pa().threaded_mainloop_stop(e.loop);
    pa().threaded_mainloop_free(e.loop);
    // The loop's thread has ended, so no callback pushes frames any more.
    const quint64 droppedSystem = e.joiner->droppedFrames(JoinedStream::system);
    const quint64 droppedMicrophone = e.joiner->droppedFrames(JoinedStream::microphone);
    if (droppedSystem || droppedMicrophone)
        qCWarning(lcCapture) << "capture fell behind: dropped" << droppedSystem << "frames of system audio and"
                             << droppedMicrophone << "of the microphone";
    e.joiner->stop();
    m_engine.reset();
}

} // namespace pendra
