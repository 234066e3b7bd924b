#pragma once

// The one way the backend clients build, send and read requests: endpoint URLs below kBaseURL, JSON
// bodies, the bearer header, per-request time-outs, and the outcome of an exchange classified as a
// failure before HTTP, a reply that is not HTTP, or an HTTP response of any status.

#include "backend/BackendError.h"
#include "platform/PendingCall.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pendra {

class Clock;

// The process-wide session for requests that use no client's own (the health checks). Main thread.
QNetworkAccessManager* sharedURLSession();

// The URL text is kBaseURL followed by the endpoint path; nothing when that text does not parse.
std::optional<QUrl> parseURL(const QString& text);
std::optional<QUrl> backendURL(const QString& path);

// The largest reply body taken from the backend; a longer one fails the call before it fills memory.
inline constexpr qint64 kMaxBackendReplyBytes = 32 * 1024 * 1024;

// A request that may stay silent for `timeout` (and take four times that in all), and that follows
// redirects only within its origin, so a bearer token never travels to another host.
QNetworkRequest makeBackendRequest(const QUrl& url, std::chrono::milliseconds timeout);
void setJsonBody(QNetworkRequest& request);
// "Authorization: Bearer <token>", the token exactly as stored.
void setBearerToken(QNetworkRequest& request, const QString& token);
// A token with a control character (CR, LF, …) would break the header apart; it is never sent.
bool isSendableBearerToken(const QString& token);

struct HttpResponse {
    int statusCode = 0;
    std::optional<QByteArray> body; // absent when the reply carried no body at all
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when missing
};

struct HttpOutcome {
    enum class Kind {
        failed, // nothing usable came back: `error` says why (transport failure, or a request refused unsent)
        notHTTP, // a reply came back, but not an HTTP one
        response,
    };
    Kind kind = Kind::failed;
    std::optional<BackendError> error;
    HttpResponse response;
};

// Sends the request through session and hands the outcome to onOutcome on the main thread, unless the
// call has ended first (cancelled, or its context destroyed). Without a session the outcome is a failure.
// The request's time limits run on clock; a reply past one of its limits is a transport failure.
void sendHttpRequest(detail::PendingCallBase* call, QNetworkAccessManager* session, Clock& clock,
    const QNetworkRequest& request, const QByteArray& method, const QByteArray& body,
    std::function<void(const HttpOutcome&)> onOutcome);

// The transport failure of a finished reply, with the URL-loading code callers classify by.
BackendError transportError(const QNetworkReply& reply);

// Text of a reply body: the body read as UTF-8, or nothing when it is not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& data);
std::optional<QString> utf8Text(const std::optional<QByteArray>& data);

// Texts taken from a peer's reply are cut to this length before they go into an error or a log line.
inline constexpr qsizetype kMaxReplyTextLength = 500;
QString boundedReplyText(const QString& text, qsizetype maxLength = kMaxReplyTextLength);

} // namespace pendra
