#pragma once

// A local stand-in for the product's backend: an HTTP/1.1 server on 127.0.0.1 with scripted routes.
//
//   pendra::test::FakeBackend backend;                 // listens on a free port of 127.0.0.1
//   backend.useAsBackend();                            // PENDRA_API_BASE_URL → this server, kBaseURL re-read
//   backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject{{"title", "T"}}));
//   backend.onSequence("POST", "/api/youtube/transcript",
//       { FakeResponse::empty(429), FakeResponse::json(QJsonObject{{"transcript", "hi"}}) });
//   backend.on("POST", "/api/summarize/stream",
//       FakeResponse::eventStream({ SseEvent::message(R"({"delta":"A"})"),
//                                   SseEvent::message(R"({"delta":"B"})", {}, 200) }, /*keepOpen*/ true));
//   ... run the client ...
//   QTRY_COMPARE(backend.requests().size(), 1);
//   backend.requests().first().header("Authorization");   // "Bearer …"
//   backend.pushEvent(SseEvent::message("late"));          // to every stream kept open
//
// Routes are matched on the method and the path (without the query). A request without a route gets
// 404 with {"error":"No route for <METHOD> <path>"}. Every request is recorded, in arrival order.
// Connections are kept alive between requests unless the script or the client closes them.
// Everything runs on the thread that created the server (the main thread in tests).

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

namespace pendra::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QString path; // percent-decoded, without the query
    QUrlQuery query;
    QByteArray target; // the request target exactly as sent
    HeaderList headers; // in the order received; values as sent, less the white space after the colon
    QByteArray body; // de-chunked

    // The first header of that name, case-insensitive; empty when missing.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body parsed as JSON (null document when it is not JSON).
    QJsonDocument json() const;
};

// One server-sent event; afterMs is the pause before it is written (after the previous one).
struct SseEvent {
    QByteArray event;
    QByteArray data; // may hold several lines; each becomes its own "data:" line
    QByteArray id;
    int afterMs = 0;
    QByteArray raw; // when set, written exactly as is instead of the fields (comments, malformed frames)

    static SseEvent message(QByteArray data, QByteArray event = {}, int afterMs = 0);
    static SseEvent rawBytes(QByteArray bytes, int afterMs = 0);
    QByteArray encoded() const;
};

// A scripted answer.
struct FakeResponse {
    enum class Framing {
        contentLength, // Content-Length and the whole body at once
        chunked, // Transfer-Encoding: chunked, the chunks written over time
        closeDelimited, // no length: the body ends when the server closes the connection
        eventStream, // text/event-stream, chunked, the events written over time
        hangUp, // the connection is closed without any answer
        silent, // nothing is ever answered (for time-outs); the connection stays open
    };

    int status = 200;
    HeaderList headers;
    QByteArray body;
    Framing framing = Framing::contentLength;
    int delayMs = 0; // pause before the status line
    QList<QPair<int, QByteArray>> chunks; // (pause before, bytes) for chunked framing
    QList<SseEvent> events; // for eventStream
    bool keepOpen = false; // chunked/eventStream: leave the stream open after the last piece
    bool closeConnection = false; // close the connection after the response

    static FakeResponse json(const QJsonValue& value, int status = 200);
    static FakeResponse json(const QByteArray& rawJson, int status = 200);
    static FakeResponse text(const QByteArray& body, int status = 200,
        const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"));
    static FakeResponse empty(int status); // empty body, Content-Length: 0
    static FakeResponse noBody(int status); // no length, no body, connection closed
    static FakeResponse chunked(const QList<QByteArray>& chunks, int intervalMs = 0, int status = 200);
    static FakeResponse eventStream(const QList<SseEvent>& events, bool keepOpen = false, int status = 200);
    static FakeResponse hangUp();
    static FakeResponse silent();

    FakeResponse& withHeader(const QByteArray& name, const QByteArray& value);
    FakeResponse& after(int ms);
    FakeResponse& closingConnection();
};

class FakeBackend : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    explicit FakeBackend(QObject* parent = nullptr);
    ~FakeBackend() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseURL() const;

    // Sets PENDRA_API_BASE_URL to baseURL() + pathPrefix and makes the backend configuration read it again.
    void useAsBackend(const QString& pathPrefix = {});

    // Answers every request of the route with this response (replacing the route's script).
    void on(const QByteArray& method, const QString& path, const FakeResponse& response);
    // Answers with the responses in turn; the last one repeats.
    void onSequence(const QByteArray& method, const QString& path, const QList<FakeResponse>& responses);
    // Answers with what the handler returns for each request.
    void onRequest(const QByteArray& method, const QString& path, Handler handler);
    void clearRoutes();
    // The backend's side of a recording: a transcription session "s-1" and `liveKey` for the live server.
    void serveTranscriptionSession(const QString& liveKey);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray& method, const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // Spins the event loop until count requests have arrived in all; false on time-out.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Streams (chunked or event streams) whose scripted part is written and that were kept open.
    int openStreamCount() const;
    // Writes the event to every open event stream (of that path, or all when path is empty).
    void pushEvent(const SseEvent& event, const QString& path = {});
    // Writes a raw chunk to every open chunked stream.
    void pushChunk(const QByteArray& bytes, const QString& path = {});
    // Ends open streams properly (last chunk) and closes their connections.
    void closeStreams(const QString& path = {});
    // Drops every connection at once, answered or not.
    void dropConnections();

signals:
    void requestReceived(const pendra::test::RecordedRequest& request);

private:
    struct Connection;
    struct Route {
        QList<FakeResponse> responses;
        Handler handler;
        int served = 0;
    };

    void accept();
    void readFrom(Connection* connection);
    void dispatch(Connection* connection, RecordedRequest request);
    FakeResponse responseFor(const RecordedRequest& request);
    void respond(Connection* connection, const FakeResponse& response, bool clientWantsClose);
    void writePieces(Connection* connection, QList<QPair<int, QByteArray>> pieces, bool keepOpen, bool close);
    void finishExchange(Connection* connection, bool close);
    void closeConnection(Connection* connection);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QList<RecordedRequest> m_requests;
    QList<Connection*> m_connections; // children of this object
};

} // namespace pendra::test
