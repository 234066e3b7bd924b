#pragma once

#include <QString>
#include <QtGlobal>

namespace pendra {

// One short, synchronous look at the PulseAudio server (or PipeWire's pulse server): whether it
// answers us, and which devices the default output and input are. Safe on any thread.
class PulseAudioProbe {
public:
    static constexpr int kDefaultTimeoutMs = 1000;
    // module-always-sink's placeholder when no real output exists.
    static constexpr const char* kPlaceholderSinkName = "auto_null";

    struct Result {
        enum class Outcome {
            answered, // connected and read the server's state
            refused, // the server turned us away (access or authentication)
            unreachable, // no server, an invalid address, or no answer in time
        };

        Outcome outcome = Outcome::unreachable;
        int error = 0; // the server library's error number when not answered
        QString serverName;
        QString defaultSinkName;
        QString defaultSinkMonitor; // the monitor source of the default sink; empty when it does not exist
        // The default source when it is a microphone: empty when none exists, or when it is only the
        // default output's monitor (what a machine without a microphone falls back to), which would
        // capture the system audio a second time.
        QString defaultSourceName;
        quint32 defaultSourceChannels = 0;
        bool hasOutputDevice = false; // a sink other than the placeholder exists

        bool answered() const { return outcome == Outcome::answered; }
        bool hasMicrophone() const { return answered() && !defaultSourceName.isEmpty(); }
        // What system-audio capture needs: the default output's monitor. The microphone joins it when there is one.
        bool canCaptureSystemAudio() const { return answered() && !defaultSinkMonitor.isEmpty(); }
    };

    // server: a PulseAudio server address; empty means the default (PULSE_SERVER, client.conf, …).
    static Result run(const QString& server = {}, int timeoutMs = kDefaultTimeoutMs);

    // The launch's first look at the default server, taken on a thread beside other start-up work:
    // the first run() of the default server made within kEarlyResultLifetimeMs of its answer gets it
    // (waiting for it while it is under way) instead of asking again.
    static void runEarly();
    static constexpr int kEarlyResultLifetimeMs = 2000;

    static QString errorText(int error);
    static bool isRefusal(int error);

private:
    static Result ask(const QString& server, int timeoutMs);
};

} // namespace pendra
