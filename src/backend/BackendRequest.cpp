/*
 * Builds requests, sends them and sorts what comes back. makeBackendRequest stores the silence
 * limit as an attribute on the request; sendHttpRequest reads it back, hands the reply to
 * ReplyGuard and, once the reply has finished, passes it through outcomeOf to the caller's
 * callback. outcomeOf turns to transportError for failures below HTTP, so an HTTP error status
 * still arrives as a response. The text helpers at the end decode and shorten reply bodies for
 * messages and logs.
 */
#include "backend/BackendRequest.h"

#include "backend/BackendConfiguration.h"
#include "platform/ReplyGuard.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace pendra {

namespace {

    // Where a request built by makeBackendRequest carries its silence limit (milliseconds).
    constexpr auto kSilenceLimitAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

    bool hasRawHeader(const QNetworkReply& reply, const char* name)
    {
        return reply.hasRawHeader(QByteArray(name));
    }

    // Expects a finished reply and consumes its body, so it can be asked once per reply.
    HttpOutcome outcomeOf(QNetworkReply& reply)
    {
        HttpOutcome outcome;
        const QNetworkReply::NetworkError error = reply.error();
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Codes below 200 are failures of the connection itself (a body cut short included); the others are
        // Qt's names for HTTP statuses, which the status code says better.
        const bool transportFailure = error != QNetworkReply::NoError && int(error) < 200;
        // A 404 makes Qt report ContentNotFoundError (203) with a valid status, so it passes on as
        // a response. A refused connection (1) fails on the first test, and an unknown protocol
        // (301) fails on the second because it has no status.
        if (transportFailure || (error != QNetworkReply::NoError && !status.isValid())) {
            outcome.kind = HttpOutcome::Kind::failed;
            outcome.error = transportError(reply);
            return outcome;
        }
        // No error and no status means that the reply came through a scheme without HTTP statuses.
        if (!status.isValid()) {
            outcome.kind = HttpOutcome::Kind::notHTTP;
            return outcome;
        }
        outcome.kind = HttpOutcome::Kind::response;
        outcome.response.statusCode = status.toInt();
        const QByteArray data = reply.readAll();
        // An empty body still counts as a body when the server announced one (a length, even 0, or chunks).
        if (!data.isEmpty() || hasRawHeader(reply, "Content-Length") || hasRawHeader(reply, "Transfer-Encoding"))
            outcome.response.body = data;
        outcome.response.headers = reply.rawHeaderPairs();
        return outcome;
    }

} // namespace

QNetworkAccessManager* sharedURLSession()
{
    // The application object owns the session and deletes it at its own end. The QPointer then
    // turns null instead of dangling, and a later call creates a new session.
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
        session = new QNetworkAccessManager(QCoreApplication::instance());
        session->setObjectName(QStringLiteral("sharedURLSession"));
    }
    return session;
}

std::optional<QUrl> parseURL(const QString& text)
{
    // Strict mode rejects malformed text that QUrl's default tolerant mode would repair silently.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> backendURL(const QString& path)
{
    return parseURL(kBaseURL() + path);
}

QNetworkRequest makeBackendRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    // Kept apart from Qt's transfer time-out because sendHttpRequest sets that one to 0 and still
    // needs the number.
    request.setAttribute(kSilenceLimitAttribute, qint64(timeout.count()));
    // For a sender that reads the reply itself (an event stream); sendHttpRequest puts its own limits
    // in place of this one.
    request.setTransferTimeout(int(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

void setJsonBody(QNetworkRequest& request)
{
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
}

void setBearerToken(QNetworkRequest& request, const QString& token)
{
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
}

bool isSendableBearerToken(const QString& token)
{
    // The test covers 0x00 to 0x1f and 0x7f. An empty token passes, so blankness has to be checked
    // elsewhere.
    return std::none_of(
        token.cbegin(), token.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void sendHttpRequest(detail::PendingCallBase* call, QNetworkAccessManager* session, Clock& clock,
    const QNetworkRequest& request, const QByteArray& method, const QByteArray& body,
    std::function<void(const HttpOutcome&)> onOutcome)
{
    if (!session) {
        HttpOutcome outcome;
        outcome.error = BackendError::transport(
            URLErrorCode::cancelled, QStringLiteral("The network session is no longer available."));
        // The failure is queued so that onOutcome does not run before this function returns, just
        // as with a real reply. The outcome keeps its default kind, failed.
        QMetaObject::invokeMethod(
            call,
            [call, onOutcome, outcome] {
                // The call may have been cancelled between queuing and running.
                if (call->isActive())
                    onOutcome(outcome);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest limited = request;
    // Qt's own timer is switched off so that the limits run on the given clock alone; two timers
    // could end the same reply for different reasons.
    limited.setTransferTimeout(0);
    QNetworkReply* reply
        = body.isEmpty() && method == "GET" ? session->get(limited) : session->sendCustomRequest(limited, method, body);
    call->setReply(reply);
    // A request that was not built by makeBackendRequest has no such attribute and gets 60
    // seconds.
    const QVariant silence = request.attribute(kSilenceLimitAttribute);
    ReplyGuard::watch(reply,
        ReplyLimits::forSilence(
            std::chrono::milliseconds(silence.isValid() ? silence.toLongLong() : 60'000), kMaxBackendReplyBytes),
        clock);
    // With the call as context object, the connection goes when the call is destroyed, so the
    // lambda never sees a dead call.
    QObject::connect(reply, &QNetworkReply::finished, call, [call, reply, onOutcome = std::move(onOutcome)] {
        // The reply is still emitting its signal here, so it cannot be deleted at once.
        // deleteLater leaves it readable for outcomeOf below.
        reply->deleteLater();
        call->setReply(nullptr);
        if (call->isActive())
            onOutcome(outcomeOf(*reply));
    });
}

BackendError transportError(const QNetworkReply& reply)
{
    // A breach is looked up before the reply's own error, because Qt has no error value for a
    // reply that is too large and the switch below would report it as something else.
    switch (ReplyGuard::breach(reply)) {
    case ReplyGuard::Breach::none:
        break;
    case ReplyGuard::Breach::silence:
        return BackendError::transport(URLErrorCode::timedOut, QStringLiteral("The request timed out."));
    case ReplyGuard::Breach::wholeExchange:
        return BackendError::transport(
            URLErrorCode::timedOut, QStringLiteral("The request timed out: the reply took too long to arrive."));
    case ReplyGuard::Breach::tooLarge:
        // The limit is 32 * 1024 * 1024 bytes, so the message says 32 MB.
        return BackendError::transport(URLErrorCode::badServerResponse,
            QStringLiteral("The server's reply is larger than the %1 MB allowed.")
                .arg(kMaxBackendReplyBytes / (1024 * 1024)));
    }
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Our own cancellation never reaches here (the call disconnects first): a cancelled operation is
        // the transfer time-out.
        return BackendError::transport(URLErrorCode::timedOut, QStringLiteral("The request timed out."));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return BackendError::transport(URLErrorCode::cannotConnectToHost, reply.errorString());
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return BackendError::transport(URLErrorCode::networkConnectionLost, reply.errorString());
    case QNetworkReply::HostNotFoundError:
        // A computer without a network cannot look up any name, and this is the only way the network library
        // says so; the backend's own host is otherwise always found.
        return BackendError::transport(URLErrorCode::notConnectedToInternet, reply.errorString());
    case QNetworkReply::ProxyNotFoundError:
        return BackendError::transport(URLErrorCode::cannotFindHost, reply.errorString());
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return BackendError::transport(URLErrorCode::notConnectedToInternet, reply.errorString());
    case QNetworkReply::SslHandshakeFailedError:
        return BackendError::transport(URLErrorCode::secureConnectionFailed, reply.errorString());
    case QNetworkReply::ProtocolUnknownError:
        return BackendError::transport(URLErrorCode::unsupportedURL, reply.errorString());
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return BackendError::transport(URLErrorCode::badServerResponse, reply.errorString());
    default:
        return BackendError::transport(URLErrorCode::unknown, reply.errorString());
    }
}

std::optional<QString> utf8Text(const QByteArray& data)
{
    // Stateless makes a sequence cut off at the end of the data an error instead of something held
    // back for a next call. The decoding happens on conversion to QString, so hasError is
    // meaningful only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An absent body and an undecodable one both give nothing; callers that must tell them apart look
// at the optional first.
std::optional<QString> utf8Text(const std::optional<QByteArray>& data)
{
    if (!data)
        return std::nullopt;
    return utf8Text(*data);
}

QString boundedReplyText(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // Cutting between the halves of a surrogate pair would leave a broken character. With a limit
    // of 500 and a high surrogate at index 499, 499 units are kept. The suffix comes on top of the
    // limit and gives the full length in UTF-16 units.
    qsizetype cut = maxLength;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("… (%1 characters in all)").arg(text.size());
}

} // namespace pendra
