#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace pendra::test {

// A PulseAudio server of the test's own, reached through a private socket, so a test can switch
// defaults, add or remove devices and kill the server without disturbing the shared test session.
class PrivatePulseServer {
public:
    enum class Kind {
        // Two null sinks: "speakers" (the default sink) and "mic", whose monitor is the default source.
        withDevices,
        // Only the placeholder sink that PulseAudio keeps when nothing else exists.
        placeholderOnly,
        // Runs as another user and turns us away (our cookie is not its cookie); needs root.
        refusingUs,
    };

    explicit PrivatePulseServer(Kind kind = Kind::withDevices);

    // Whether a server of the kind can be made here.
    static bool canMake(Kind kind);
    ~PrivatePulseServer();

    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool isRunning() const;
    QString address() const; // "unix:<socket>"
    QString log() const;
    qint64 processId() const { return m_server.processId(); }

    // Runs pactl against this server; returns its exit code, its output in out.
    int pactl(const QStringList& args, QString* out = nullptr) const;
    // Starts playing a WAV file into a sink; the process ends when the file has been played.
    std::unique_ptr<QProcess> play(const QString& sink, const QString& wavPath) const;
    // Ends the server at once, as a crash would.
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

} // namespace pendra::test
