/*
 * Runs a scripted HTTP/1.1 server on the loopback address, inside the test process, driven by the
 * Qt event loop. Bytes from a client gather in its connection's buffer until a whole request is
 * there; the request is then recorded, announced by signal, matched to a route and answered with
 * the framing the scripted response asks for. The busy flag ties reading and writing together: it
 * is set when a request is dispatched and cleared when its answer is finished, so one connection
 * handles one exchange at a time. Streams left open keep the flag set and are fed or ended from
 * the test by the push and close methods.
 */
#include "support/FakeBackend.h"

#include "backend/BackendConfiguration.h"
#include "support/HttpStatus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace pendra::test {

namespace {

    // The size line is in hexadecimal: 26 bytes are sent as "1a", CRLF, the bytes, CRLF. Empty
    // input gives "0" and two CRLFs, which is the end marker of a chunked body, so callers must
    // filter out empty pieces.
    QByteArray chunk(const QByteArray& bytes)
    {
        return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }

    // Method and path are joined by a space, as in "GET /api/x", and compared exactly. The query
    // string is not part of the key, so one route serves a path whatever its query.
    QString routeKey(const QByteArray& method, const QString& path)
    {
        return QString::fromLatin1(method) + QLatin1Char(' ') + path;
    }

    bool hasHeader(const HeaderList& headers, const QByteArray& name)
    {
        return std::any_of(headers.begin(), headers.end(),
            [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    }

} // namespace

// One client connection, with the request being read and the answer being written.
struct FakeBackend::Connection : QObject {
    // A child of the connection until closeConnection moves it to the server object.
    QTcpSocket* socket = nullptr;
    // Bytes received but not yet consumed: part of a request, or further requests waiting for the
    // current answer to end.
    QByteArray buffer;
    bool busy = false; // an answer is being written (or withheld)
    bool streamOpen = false; // a chunked answer whose scripted part is written and that stays open
    // Tells event streams from plain chunked answers, so that pushEvent writes only to the former.
    bool eventStream = false;
    QString path; // of the request being answered
};

// Names match in any case and the first match wins. An absent header and one with an empty value
// both give an empty result; hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    // The qualification is needed because the member function hides the free function of the same
    // name.
    return test::hasHeader(headers, name);
}

QJsonDocument RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body);
}

SseEvent SseEvent::message(QByteArray data, QByteArray event, int afterMs)
{
    SseEvent e;
    e.data = std::move(data);
    e.event = std::move(event);
    e.afterMs = afterMs;
    return e;
}

// The bytes go out exactly as given, which lets a test send comments, malformed events or an event
// split across pieces.
SseEvent SseEvent::rawBytes(QByteArray bytes, int afterMs)
{
    SseEvent e;
    e.raw = std::move(bytes);
    e.afterMs = afterMs;
    return e;
}

QByteArray SseEvent::encoded() const
{
    // Raw bytes take precedence: id, event and data are then ignored, and no blank line is added.
    if (!raw.isEmpty())
        return raw;
    QByteArray out;
    if (!id.isEmpty())
        out += "id: " + id + "\n";
    if (!event.isEmpty())
        out += "event: " + event + "\n";
    // Each line of the data needs its own field: "a\nb" becomes "data: a" and "data: b", which the
    // client joins again. Empty data still yields one empty data line.
    for (const QByteArray& line : data.split('\n'))
        out += "data: " + line + "\n";
    // The blank line ends the event; without it a client would keep waiting for more fields.
    return out + "\n";
}

FakeResponse FakeResponse::json(const QJsonValue& value, int status)
{
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else // a bare scalar: wrap and unwrap an array to write it
        body = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return json(body, status);
}

FakeResponse FakeResponse::json(const QByteArray& rawJson, int status)
{
    return text(rawJson, status, QByteArrayLiteral("application/json"));
}

FakeResponse FakeResponse::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    return r;
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

// Sent without a Content-Length, so the client learns that the answer is over only from the
// closing of the connection.
FakeResponse FakeResponse::noBody(int status)
{
    FakeResponse r;
    r.status = status;
    r.framing = Framing::closeDelimited;
    return r;
}

FakeResponse FakeResponse::chunked(const QList<QByteArray>& chunks, int intervalMs, int status)
{
    FakeResponse r;
    r.status = status;
    r.framing = Framing::chunked;
    // Pauses count from the previous piece, not from the start: three chunks with an interval of
    // 50 get 0, 50 and 50, and so leave at about 0, 50 and 100 ms.
    for (const QByteArray& bytes : chunks)
        r.chunks.append({ r.chunks.isEmpty() ? 0 : intervalMs, bytes });
    return r;
}

FakeResponse FakeResponse::eventStream(const QList<SseEvent>& events, bool keepOpen, int status)
{
    FakeResponse r;
    r.status = status;
    r.framing = Framing::eventStream;
    r.events = events;
    r.keepOpen = keepOpen;
    return r;
}

FakeResponse FakeResponse::hangUp()
{
    FakeResponse r;
    r.framing = Framing::hangUp;
    return r;
}

FakeResponse FakeResponse::silent()
{
    FakeResponse r;
    r.framing = Framing::silent;
    return r;
}

// Appends without replacing, so a name given twice is sent twice. Returning the response itself
// allows calls to be chained.
FakeResponse& FakeResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({ name, value });
    return *this;
}

// Delays the whole answer, status line included; the request is recorded before the wait begins.
FakeResponse& FakeResponse::after(int ms)
{
    delayMs = ms;
    return *this;
}

FakeResponse& FakeResponse::closingConnection()
{
    closeConnection = true;
    return *this;
}

FakeBackend::FakeBackend(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeBackend::accept);
    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeBackend::~FakeBackend()
{
    // Listening stops first, so that no new client can connect while the existing ones are
    // dropped.
    m_server.close();
    dropConnections();
}

QString FakeBackend::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeBackend::useAsBackend(const QString& pathPrefix)
{
    // The variable belongs to the whole process, so the last server to call this is the one it
    // names.
    qputenv("PENDRA_API_BASE_URL", (baseURL() + pathPrefix).toUtf8());
    pendra::resetBackendConfigurationForTesting();
}

void FakeBackend::serveTranscriptionSession(const QString& liveKey)
{
    on("POST", "/api/transcription/start",
        FakeResponse::json(
            QJsonObject { { "session_id", "s-1" }, { "message", "started" }, { "ended_previous_sessions", 0 } }));
    on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", liveKey } }));
    on("POST", "/api/transcription/end",
        FakeResponse::json(QJsonObject { { "session_id", "s-1" }, { "message", "ended" } }));
}

void FakeBackend::on(const QByteArray& method, const QString& path, const FakeResponse& response)
{
    onSequence(method, path, { response });
}

void FakeBackend::onSequence(const QByteArray& method, const QString& path, const QList<FakeResponse>& responses)
{
    // Inserting replaces an earlier route for the same key and starts its count again at zero.
    m_routes.insert(routeKey(method, path), Route { responses, {}, 0 });
}

void FakeBackend::onRequest(const QByteArray& method, const QString& path, Handler handler)
{
    m_routes.insert(routeKey(method, path), Route { {}, std::move(handler), 0 });
}

void FakeBackend::clearRoutes()
{
    m_routes.clear();
}

QList<RecordedRequest> FakeBackend::requests(const QByteArray& method, const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// Runs the event loop while it waits, which the server needs in order to read at all. The count is
// compared with everything recorded, so requests that came before the call count too.
bool FakeBackend::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

int FakeBackend::openStreamCount() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](Connection* c) { return c->streamOpen; }));
}

// Writes to each matching open event stream at once; the event's own delay is not used here. An
// empty path matches every stream. A stream whose scripted pieces are still going out is not open
// yet and gets nothing.
void FakeBackend::pushEvent(const SseEvent& event, const QString& path)
{
    for (Connection* c : std::as_const(m_connections)) {
        if (c->streamOpen && c->eventStream && (path.isEmpty() || c->path == path))
            c->socket->write(chunk(event.encoded()));
    }
}

void FakeBackend::pushChunk(const QByteArray& bytes, const QString& path)
{
    if (bytes.isEmpty())
        return; // an empty chunk would end the stream
    for (Connection* c : std::as_const(m_connections)) {
        if (c->streamOpen && (path.isEmpty() || c->path == path))
            c->socket->write(chunk(bytes));
    }
}

void FakeBackend::closeStreams(const QString& path)
{
    // Iterates over a copy, because closeConnection removes entries from the member list.
    const auto connections = m_connections;
    for (Connection* c : connections) {
        if (c->streamOpen && (path.isEmpty() || c->path == path)) {
            // The zero-size chunk ends the body properly, so the client sees a completed answer
            // and not a broken transfer.
            c->socket->write("0\r\n\r\n");
            c->streamOpen = false;
            closeConnection(c);
        }
    }
}

void FakeBackend::dropConnections()
{
    // A copy again: abort can emit disconnected at once, which runs closeConnection and changes
    // the list. The explicit call after it then finds the connection gone and returns.
    const auto connections = m_connections;
    for (Connection* c : connections) {
        c->socket->abort();
        closeConnection(c);
    }
}

void FakeBackend::accept()
{
    // One signal may stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new Connection;
        connection->setParent(this);
        connection->socket = socket;
        socket->setParent(connection);
        m_connections.append(connection);
        connect(connection, &QObject::destroyed, this, [this, connection] { m_connections.removeAll(connection); });
        // The connection is the context object of these lambdas, so they stop firing once it is
        // deleted.
        connect(socket, &QTcpSocket::readyRead, connection, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, connection, [this, connection] { closeConnection(connection); });
    }
}

// Nothing is removed from the buffer until a request is complete. When bytes are missing the
// method returns, and the next arrival parses the same request again from its start.
void FakeBackend::readFrom(Connection* connection)
{
    connection->buffer += connection->socket->readAll();
    // One exchange at a time: a pipelined request waits until the answer before it is written.
    while (!connection->busy) {
        const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 3) {
            connection->socket->abort();
            return;
        }
        RecordedRequest request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // The value as sent: only the white space after the colon is dropped, so tests see trailing spaces.
            QByteArray value = line.mid(colon + 1);
            while (value.startsWith(' ') || value.startsWith('\t'))
                value.remove(0, 1);
            request.headers.append({ line.left(colon).trimmed(), value });
        }
        // Skips the blank line that ends the headers; the body starts here.
        qsizetype consumed = headerEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            QByteArray body;
            qsizetype pos = consumed;
            bool complete = false;
            while (true) {
                const qsizetype lineEnd = connection->buffer.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    break;
                bool ok = false;
                // The size is hexadecimal, and anything after a semicolon is a chunk extension to
                // be dropped: "1a;x=y" reads as 26.
                const qsizetype size
                    = connection->buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok) {
                    connection->socket->abort();
                    return;
                }
                if (size == 0) {
                    const qsizetype trailerEnd = connection->buffer.indexOf("\r\n\r\n", lineEnd);
                    // Without trailers the blank line follows the zero directly; otherwise the
                    // trailer lines are skipped up to the next blank line.
                    if (connection->buffer.mid(lineEnd, 4) == "\r\n\r\n" || trailerEnd >= 0) {
                        consumed = (connection->buffer.mid(lineEnd, 4) == "\r\n\r\n" ? lineEnd : trailerEnd) + 4;
                        complete = true;
                    }
                    break;
                }
                // The chunk counts only when its data and the CRLF after it have arrived. For "5",
                // CRLF, "hello", CRLF that is 2 + 5 + 2 bytes from the end of the digit.
                if (connection->buffer.size() < lineEnd + 2 + size + 2)
                    break;
                body += connection->buffer.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
            }
            if (!complete)
                return;
            request.body = body;
        } else {
            // A missing Content-Length reads as 0, so the request has no body.
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (connection->buffer.size() < consumed + length)
                return;
            request.body = connection->buffer.mid(consumed, length);
            consumed += length;
        }
        // Must come before dispatch, which can finish the answer at once and read the next request
        // from this same buffer.
        connection->buffer.remove(0, consumed);

        const qsizetype question = request.target.indexOf('?');
        const QByteArray pathPart = question < 0 ? request.target : request.target.left(question);
        request.path = QUrl::fromPercentEncoding(pathPart);
        if (question >= 0)
            request.query = QUrlQuery(QString::fromUtf8(request.target.mid(question + 1)));
        dispatch(connection, std::move(request));
    }
}

void FakeBackend::dispatch(Connection* connection, RecordedRequest request)
{
    connection->busy = true;
    connection->path = request.path;
    m_requests.append(request);
    // Emitted before the route is looked up, so a directly connected slot can still set the route
    // that answers this request.
    emit requestReceived(request);
    const FakeResponse response = responseFor(request);
    const bool clientWantsClose = request.header("Connection").toLower() == "close";
    QPointer<Connection> guard(connection);
    if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, connection, [this, guard, response, clientWantsClose] {
            if (guard)
                respond(guard, response, clientWantsClose);
        });
    } else {
        respond(connection, response, clientWantsClose);
    }
}

FakeResponse FakeBackend::responseFor(const RecordedRequest& request)
{
    const auto it = m_routes.find(routeKey(request.method, request.path));
    if (it == m_routes.end()) {
        return FakeResponse::json(
            QJsonObject { { QStringLiteral("error"),
                QStringLiteral("No route for %1 %2").arg(QString::fromLatin1(request.method), request.path) } },
            404);
    }
    Route& route = it.value();
    if (route.handler)
        return route.handler(request);
    if (route.responses.isEmpty())
        return FakeResponse::empty(500);
    // The last response repeats once the list is used up: with two responses, requests get numbers
    // 0, 1, 1, 1 and so on.
    const qsizetype index = std::min<qsizetype>(route.served, route.responses.size() - 1);
    ++route.served;
    return route.responses.at(index);
}

void FakeBackend::respond(Connection* connection, const FakeResponse& response, bool clientWantsClose)
{
    using Framing = FakeResponse::Framing;
    if (response.framing == Framing::hangUp) {
        closeConnection(connection);
        return;
    }
    // The connection stays open and busy, so the client gets no answer and its later requests are
    // not read.
    if (response.framing == Framing::silent)
        return;

    const bool close = clientWantsClose || response.closeConnection || response.framing == Framing::closeDelimited;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    HeaderList headers = response.headers;
    if (response.framing == Framing::eventStream) {
        // A content type set by the test wins over the default.
        if (!hasHeader(headers, "Content-Type"))
            headers.append({ QByteArrayLiteral("Content-Type"), QByteArray("text/event-stream") });
        headers.append({ QByteArrayLiteral("Cache-Control"), QByteArray("no-cache") });
    }
    if (response.framing == Framing::contentLength)
        headers.append({ QByteArrayLiteral("Content-Length"), QByteArray(QByteArray::number(response.body.size())) });
    if (response.framing == Framing::chunked || response.framing == Framing::eventStream)
        headers.append({ QByteArrayLiteral("Transfer-Encoding"), QByteArray("chunked") });
    if (close)
        headers.append({ QByteArrayLiteral("Connection"), QByteArray("close") });
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";

    switch (response.framing) {
    case Framing::contentLength:
        connection->socket->write(head + response.body);
        finishExchange(connection, close);
        return;
    case Framing::closeDelimited:
        connection->socket->write(head + response.body);
        closeConnection(connection);
        return;
    case Framing::chunked:
        connection->socket->write(head);
        connection->eventStream = false;
        writePieces(connection, response.chunks, response.keepOpen, close);
        return;
    case Framing::eventStream: {
        connection->socket->write(head);
        connection->eventStream = true;
        QList<QPair<int, QByteArray>> pieces;
        for (const SseEvent& event : response.events)
            pieces.append({ event.afterMs, event.encoded() });
        writePieces(connection, pieces, response.keepOpen, close);
        return;
    }
    case Framing::hangUp:
    case Framing::silent:
        break;
    }
}

// Writes the pieces that are due, then hands the rest to a timer that calls this method again.
// With pauses 0, 50 and 0, the first piece leaves at once and the other two together after 50 ms.
void FakeBackend::writePieces(Connection* connection, QList<QPair<int, QByteArray>> pieces, bool keepOpen, bool close)
{
    while (!pieces.isEmpty() && pieces.first().first <= 0) {
        const QByteArray bytes = pieces.takeFirst().second;
        if (!bytes.isEmpty())
            connection->socket->write(chunk(bytes));
    }
    if (!pieces.isEmpty()) {
        const int pause = pieces.first().first;
        // The pause is being waited out now; left as it was, the next call would wait for it
        // again, without end.
        pieces.first().first = 0;
        QPointer<Connection> guard(connection);
        QTimer::singleShot(pause, connection, [this, guard, pieces, keepOpen, close] {
            if (guard)
                writePieces(guard, pieces, keepOpen, close);
        });
        return;
    }
    // No end marker is written and busy stays set, so the stream lasts until closeStreams,
    // dropConnections or the client ends it.
    if (keepOpen) {
        connection->streamOpen = true;
        return;
    }
    connection->socket->write("0\r\n\r\n");
    finishExchange(connection, close);
}

void FakeBackend::finishExchange(Connection* connection, bool close)
{
    connection->busy = false;
    if (close) {
        closeConnection(connection);
        return;
    }
    // A request that arrived during the answer gives no new readyRead signal, so it has to be
    // taken up here.
    if (!connection->buffer.isEmpty())
        readFrom(connection);
}

void FakeBackend::closeConnection(Connection* connection)
{
    // Makes repeated calls harmless, since a drop, a hang-up and the client's own disconnect can
    // each lead here.
    if (!m_connections.contains(connection))
        return;
    m_connections.removeAll(connection);
    connection->streamOpen = false;
    QTcpSocket* socket = connection->socket;
    // Stops the socket's signals from reaching a connection that is about to be deleted.
    disconnect(socket, nullptr, connection, nullptr);
    // The socket outlives its connection until what was written is flushed and the close is done.
    socket->setParent(this);
    // Connected before the close starts, because disconnectFromHost can finish at once when
    // nothing is left to write.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A socket that was already closed emits no further signal, so its deletion is scheduled
    // directly.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    // Deferred, because callers further up the stack, such as readFrom, still use the connection
    // after this returns.
    connection->deleteLater();
}

} // namespace pendra::test
