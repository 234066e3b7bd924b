/*
 * Asks a PulseAudio server, over a short-lived connection, for its name, its outputs and its
 * default devices. ask() does the work in steps on the calling thread: connect, server info, list
 * of sinks, default source, with one deadline for them all. runEarly() does this ahead of time for
 * the default server and leaves the answer in a shared, mutex-guarded record, where run() picks it
 * up if it is still fresh. Otherwise run() asks anew.
 */
#include "platform/PulseAudioProbe.h"

#include "platform/AppIdentity.h"
#include "platform/PulseLibrary.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcProbe, "pendra.platform.pulseaudio.probe")

    using SteadyClock = std::chrono::steady_clock;

    struct SinkEntry {
        QString name;
        QString monitor;
    };

    // Filled by the callbacks while the loop is dispatched, so on the thread that called ask() and
    // without a lock. The done flags tell a completed answer from an operation that ended without
    // one.
    struct ProbeState {
        pa_context_state_t contextState = PA_CONTEXT_UNCONNECTED;
        bool serverInfoDone = false;
        bool sinksDone = false;
        bool sourceDone = false;
        PulseAudioProbe::Result result;
        QList<SinkEntry> sinks;
    };

    // A main loop with a single deadline, fixed at construction. Each wait uses up part of the
    // same time, so several slow steps together cannot exceed the limit by much.
    class Loop {
    public:
        explicit Loop(int timeoutMs)
            : m_loop(pa().mainloop_new())
            , m_deadline(SteadyClock::now() + std::chrono::milliseconds(timeoutMs))
        {
        }
        ~Loop() { pa().mainloop_free(m_loop); }

        pa_mainloop_api* api() const { return pa().mainloop_get_api(m_loop); }

        // Runs the loop until done() holds; false when the deadline passed or the loop broke first.
        template <typename Done> bool runUntil(Done done)
        {
            // The condition is tested before the deadline, so an answer that is already there
            // counts even when the time is up.
            while (!done()) {
                const auto left
                    = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - SteadyClock::now());
                if (left.count() <= 0)
                    return false;
                if (pa().mainloop_prepare(m_loop, int(left.count())) < 0 || pa().mainloop_poll(m_loop) < 0
                    || pa().mainloop_dispatch(m_loop) < 0)
                    return false;
            }
            return true;
        }

    private:
        pa_mainloop* m_loop;
        SteadyClock::time_point m_deadline;
    };

    // Ready or failed for good. The unconnected state also counts as settled, so the state
    // callback must be set before context_connect(), which moves the state on to connecting.
    bool contextSettled(const ProbeState& s)
    {
        return s.contextState == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s.contextState);
    }

    void setFailure(PulseAudioProbe::Result& result, int error)
    {
        result.error = error;
        result.outcome = PulseAudioProbe::isRefusal(error) ? PulseAudioProbe::Result::Outcome::refused
                                                           : PulseAudioProbe::Result::Outcome::unreachable;
    }

} // namespace

namespace {
    // The early look: taken once, handed out once.
    struct EarlyResult {
        // Guards all the fields below.
        std::mutex mutex;
        std::condition_variable ready;
        bool started = false;
        bool done = false;
        bool taken = false;
        PulseAudioProbe::Result result;
        SteadyClock::time_point answeredAt;
    };

    EarlyResult& early()
    {
        static EarlyResult instance;
        return instance;
    }
} // namespace

// Later calls return at once, without waiting for the first one to finish.
void PulseAudioProbe::runEarly()
{
    EarlyResult& e = early();
    {
        std::lock_guard lock(e.mutex);
        if (e.started)
            return;
        e.started = true;
    }
    // Asked without the lock, so that run() can get the mutex and wait on the condition variable
    // meanwhile.
    Result result = ask({}, kDefaultTimeoutMs);
    {
        std::lock_guard lock(e.mutex);
        e.result = std::move(result);
        e.answeredAt = SteadyClock::now();
        e.done = true;
    }
    e.ready.notify_all();
}

// An early answer is used for the default server only, as runEarly() asks no other. While waiting
// for it, timeoutMs does not apply; it limits a new question.
PulseAudioProbe::Result PulseAudioProbe::run(const QString& server, int timeoutMs)
{
    if (server.isEmpty()) {
        EarlyResult& e = early();
        std::unique_lock lock(e.mutex);
        if (e.started && !e.taken) {
            // The early look has its own time limit, so this wait ends.
            e.ready.wait(lock, [&] { return e.done; });
            // Marked as taken even when the answer proves too old, so later calls ask the server
            // themselves.
            e.taken = true;
            if (SteadyClock::now() - e.answeredAt < std::chrono::milliseconds(kEarlyResultLifetimeMs))
                return e.result;
        }
    }
    return ask(server, timeoutMs);
}

QString PulseAudioProbe::errorText(int error)
{
    // Without the client library every failure is its absence.
    if (!PulseLibrary::get())
        return PulseLibrary::loadError();
    return QString::fromUtf8(pa().strerror(error));
}

// Tells a server that turned us away from one that could not be reached. PA_ERR_CONNECTIONREFUSED
// is not in the list and so counts as unreachable.
bool PulseAudioProbe::isRefusal(int error)
{
    return error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY;
}

PulseAudioProbe::Result PulseAudioProbe::ask(const QString& server, int timeoutMs)
{
    ProbeState state;
    if (!PulseLibrary::get()) {
        setFailure(state.result, PA_ERR_NOTSUPPORTED);
        return state.result;
    }
    Loop loop(timeoutMs);

    pa_proplist* props = pa().proplist_new();
    pa().proplist_sets(props, PA_PROP_APPLICATION_NAME, kAppName.toUtf8().constData());
    pa().proplist_sets(props, PA_PROP_APPLICATION_ID, kAppIdentifier.toUtf8().constData());
    pa_context* context = pa().context_new_with_proplist(loop.api(), kAppName.toUtf8().constData(), props);
    pa().proplist_free(props);
    if (!context) {
        setFailure(state.result, PA_ERR_INTERNAL);
        return state.result;
    }

    pa().context_set_state_callback(
        context,
        [](pa_context* c, void* userdata) {
            static_cast<ProbeState*>(userdata)->contextState = pa().context_get_state(c);
        },
        &state);

    const QByteArray address = server.toUtf8();
    // Every return after the context exists goes through here to release it. An error overwrites
    // the outcome; 0 leaves the result as it was filled.
    auto finish = [&](int error) {
        if (error)
            setFailure(state.result, error);
        // Cleared first, so that the disconnect does not report a state change into state.
        pa().context_set_state_callback(context, nullptr, nullptr);
        pa().context_disconnect(context);
        pa().context_unref(context);
        if (error)
            qCDebug(lcProbe) << "probe failed:" << errorText(error);
        return state.result;
    };

    if (pa().context_connect(context, server.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        return finish(pa().context_errno(context));
    if (!loop.runUntil([&] { return contextSettled(state); }))
        return finish(PA_ERR_TIMEOUT);
    if (state.contextState != PA_CONTEXT_READY) {
        // A context can end without an error code; a 0 passed to finish() would look like success.
        const int error = pa().context_errno(context);
        return finish(error ? error : PA_ERR_CONNECTIONREFUSED);
    }

    // True only if the callback set done. An operation can also end without that, for example when
    // the connection is lost, so its state is watched too.
    auto waitFor = [&](pa_operation* op, bool& done) {
        if (!op)
            return false;
        const bool ok = loop.runUntil([&] { return done || pa().operation_get_state(op) != PA_OPERATION_RUNNING; });
        // After a timeout the callback must not run any more, since it writes to local variables
        // of ask().
        if (pa().operation_get_state(op) == PA_OPERATION_RUNNING)
            pa().operation_cancel(op);
        pa().operation_unref(op);
        return ok && done;
    };

    pa_operation* op = pa().context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* s = static_cast<ProbeState*>(userdata);
            if (info) {
                s->result.serverName = QString::fromUtf8(info->server_name);
                s->result.defaultSinkName = QString::fromUtf8(info->default_sink_name);
                s->result.defaultSourceName = QString::fromUtf8(info->default_source_name);
            }
            s->serverInfoDone = true;
        },
        &state);
    if (!waitFor(op, state.serverInfoDone))
        return finish(PA_ERR_TIMEOUT);
    // From here on the server counts as having answered: if a later step fails, its fields stay
    // unfilled but the outcome remains.
    state.result.outcome = Result::Outcome::answered;

    op = pa().context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* s = static_cast<ProbeState*>(userdata);
            // Either sign ends the wait: positive is the end of the list, negative an error.
            if (eol) {
                s->sinksDone = true;
                return;
            }
            if (info)
                s->sinks.append({ QString::fromUtf8(info->name), QString::fromUtf8(info->monitor_source_name) });
        },
        &state);
    waitFor(op, state.sinksDone);
    // The placeholder sink does not count as an output device, though its monitor is still
    // recorded if it is the default.
    for (const SinkEntry& sink : std::as_const(state.sinks)) {
        if (sink.name != QLatin1String(kPlaceholderSinkName))
            state.result.hasOutputDevice = true;
        if (sink.name == state.result.defaultSinkName)
            state.result.defaultSinkMonitor = sink.monitor;
    }

    const QString wantedSource = state.result.defaultSourceName;
    // Put back only when the server describes the source, so a default name without a device
    // behind it reads as no input.
    state.result.defaultSourceName.clear();
    if (!wantedSource.isEmpty()) {
        const QByteArray name = wantedSource.toUtf8();
        op = pa().context_get_source_info_by_name(
            context, name.constData(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* s = static_cast<ProbeState*>(userdata);
                if (eol) {
                    s->sourceDone = true;
                    return;
                }
                if (info) {
                    s->result.defaultSourceName = QString::fromUtf8(info->name);
                    s->result.defaultSourceChannels = info->channel_map.channels;
                }
            },
            &state);
        waitFor(op, state.sourceDone);
    }
    // A default input that is just the default output's monitor is no microphone: with both named
    // "out.monitor", the input is reported as empty with 0 channels.
    if (!state.result.defaultSinkMonitor.isEmpty()
        && state.result.defaultSourceName == state.result.defaultSinkMonitor) {
        state.result.defaultSourceName.clear();
        state.result.defaultSourceChannels = 0;
    }
    return finish(0);
}

} // namespace pendra
