/*
 * Lets code call the PulseAudio client library through a table of function pointers instead of
 * naming the functions directly. One macro list says which functions are needed. Expanded inside
 * the struct, it declares a typed pointer for each; expanded again where the library is opened, it
 * looks each of them up. A caller tests get() for null once and then makes its calls through pa(),
 * for example pa().context_errno(context).
 */
#pragma once

// Types and constants only: the functions are reached through the table below.
#include <pulse/pulseaudio.h>

#include <QString>

namespace pendra {

// Entries leave out "pa_" because each expansion adds it: X(stream_peek) becomes a member
// stream_peek with the type of pa_stream_peek, and a lookup of the string "pa_stream_peek". A new
// function needs only a new entry here, since declaration and lookup both follow the list. It must
// be declared in the PulseAudio headers, or the struct does not compile. It must also exist in the
// library found at run time, because a single failed lookup marks the whole load as incomplete.
#define PENDRA_PULSE_FUNCTIONS(X)                                                                                      \
    X(channel_map_init_stereo)                                                                                         \
    X(context_connect)                                                                                                 \
    X(context_disconnect)                                                                                              \
    X(context_errno)                                                                                                   \
    X(context_get_server_info)                                                                                         \
    X(context_get_sink_info_by_name)                                                                                   \
    X(context_get_sink_info_list)                                                                                      \
    X(context_get_source_info_by_name)                                                                                 \
    X(context_get_state)                                                                                               \
    X(context_new_with_proplist)                                                                                       \
    X(context_rttime_new)                                                                                              \
    X(context_set_state_callback)                                                                                      \
    X(context_set_subscribe_callback)                                                                                  \
    X(context_subscribe)                                                                                               \
    X(context_unref)                                                                                                   \
    X(mainloop_api_once)                                                                                               \
    X(mainloop_dispatch)                                                                                               \
    X(mainloop_free)                                                                                                   \
    X(mainloop_get_api)                                                                                                \
    X(mainloop_new)                                                                                                    \
    X(mainloop_poll)                                                                                                   \
    X(mainloop_prepare)                                                                                                \
    X(operation_cancel)                                                                                                \
    X(operation_get_state)                                                                                             \
    X(operation_unref)                                                                                                 \
    X(proplist_free)                                                                                                   \
    X(proplist_new)                                                                                                    \
    X(proplist_sets)                                                                                                   \
    X(rtclock_now)                                                                                                     \
    X(stream_connect_record)                                                                                           \
    X(stream_disconnect)                                                                                               \
    X(stream_drop)                                                                                                     \
    X(stream_get_state)                                                                                                \
    X(stream_new)                                                                                                      \
    X(stream_peek)                                                                                                     \
    X(stream_readable_size)                                                                                            \
    X(stream_set_read_callback)                                                                                        \
    X(stream_set_state_callback)                                                                                       \
    X(stream_unref)                                                                                                    \
    X(strerror)                                                                                                        \
    X(threaded_mainloop_free)                                                                                          \
    X(threaded_mainloop_get_api)                                                                                       \
    X(threaded_mainloop_lock)                                                                                          \
    X(threaded_mainloop_new)                                                                                           \
    X(threaded_mainloop_set_name)                                                                                      \
    X(threaded_mainloop_signal)                                                                                        \
    X(threaded_mainloop_start)                                                                                         \
    X(threaded_mainloop_stop)                                                                                          \
    X(threaded_mainloop_unlock)                                                                                        \
    X(threaded_mainloop_wait)                                                                                          \
    X(usec_to_bytes)

// The sound-server client library, opened the first time audio is probed or captured rather than at
// start-up: it brings codecs, X11 and systemd libraries along that a run without audio never needs.
// Each member is the library's function of the same name without its "pa_" prefix.
struct PulseLibrary {
// The operand of decltype is not evaluated, so naming the function here takes only its type and
// creates no link-time reference to the library. Each pointer gets the exact signature from the
// header, which lets the compiler check the arguments of every call made through the table. The
// leading :: finds the function in the global namespace, where the C header declares it.
#define PENDRA_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    // Each pointer starts as null and is filled in by the loader. The helper macro is dropped
    // straight afterwards, but the list itself has to stay defined because the source file expands
    // it again for the lookups.
    PENDRA_PULSE_FUNCTIONS(PENDRA_PULSE_MEMBER)
#undef PENDRA_PULSE_MEMBER

    // The library with every function resolved, or null when it cannot be had (loadError() says why).
    // Opened once, on first call, from any thread.
    static const PulseLibrary* get();
    // The reason as text, for a caller to log or show once get() has returned null.
    static QString loadError();

    // The file opened by the first get(); tests name one that does not exist.
    static constexpr const char* kDefaultFileName = "libpulse.so.0";
    // Has to come before anything reaches get(), since the library is opened once and a later name
    // would come too late. A call to pa() counts as well, because it goes through get().
    static void setFileName(const QString& fileName);
};

// The library's functions, for code that has already found it (get() was not null).
inline const PulseLibrary& pa()
{
    // The pointer is dereferenced without a check, so calling this when get() returns null is
    // undefined behaviour. Code that can run without the sound library has to test get() itself
    // first.
    return *PulseLibrary::get();
}

} // namespace pendra
