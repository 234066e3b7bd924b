#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QWebSocket;

namespace pendra {

// Where and how the live transcription service is reached: its listen address, the handshake request
// and the control messages it understands. Shared by the live clients.
class LiveTranscriptionEndpoint {
public:
    LiveTranscriptionEndpoint() = delete;

    // Overrides the service's address (scheme, host and port; the path is always the listen path).
    // "wss://" may name any host; plain "ws://" only a loopback host, so a key never travels in the
    // clear over a network.
    static constexpr const char* kAddressVariable = "PENDRA_LIVE_TRANSCRIPTION_URL";
    static constexpr const char* kDefaultAddress = "wss://api.deepgram.com";
    static constexpr const char* kListenPath = "/v1/listen";

    // The service closes a stream that has seen neither audio nor a message for 10 seconds.
    static constexpr std::chrono::milliseconds kKeepAliveInterval { 4000 };
    // After asking the service to finish, a stop waits for its last results for as long as the service is
    // heard from (a message, or the answer to a ping sent every kFinishPingInterval): a busy service takes
    // its time and its words are kept. It gives up once the service has been silent for kFinishTimeout (a
    // lost network), and after kFinishLimit in all.
    static constexpr std::chrono::milliseconds kFinishTimeout { 5000 };
    static constexpr std::chrono::milliseconds kFinishPingInterval { 1000 };
    static constexpr std::chrono::milliseconds kFinishLimit { 30000 };

    // Audio sent to the service: 16 kHz, 16-bit, mono.
    static constexpr double kBytesPerSecond = 16000.0 * 2.0;

    // The listen URL with the query items in their order, each name and value percent-encoded; none
    // when the configured address is unusable.
    static std::optional<QUrl> listenUrl(const QList<QPair<QString, QString>>& query);

    // "localhost" or a loopback address: the only hosts plain "ws://" may reach.
    static bool isLoopbackHost(const QString& host);
    // The handshake request: the key as a bearer credential.
    static QNetworkRequest request(const QUrl& url, const QString& key);

    // The largest message taken from a live service: results are a few kilobytes, so anything near
    // this is a faulty or hostile peer, and the socket closes (code 1009) before it fills memory.
    static constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;
    static void limitIncomingMessages(QWebSocket& socket);

    static QString keepAliveMessage();
    static QString closeStreamMessage();

    // A peer's text shortened for an error or a log line, with the key blanked out wherever it occurs.
    static QString boundedText(const QString& text, const QString& key = {}, int maxLength = 200);
};

} // namespace pendra
