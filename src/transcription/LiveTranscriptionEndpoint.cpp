/*
 * Builds what a live client needs to talk to the service: a checked listen URL, the handshake
 * request, the control messages and text fit for logs. It keeps no state; listenUrl reads the
 * environment on each call, so a changed override applies from the next connection.
 */
#include "transcription/LiveTranscriptionEndpoint.h"

#include "platform/LoopbackHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace pendra {

namespace {

    // Gives compact JSON such as {"type":"KeepAlive"}.
    QString typeMessage(const char* type)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("type"), QLatin1String(type) } })
                                     .toJson(QJsonDocument::Compact));
    }

} // namespace

bool LiveTranscriptionEndpoint::isLoopbackHost(const QString& host)
{
    // The qualified name reaches the free function; unqualified, the call would find this member
    // and recurse without end.
    return pendra::isLoopbackHost(host);
}

std::optional<QUrl> LiveTranscriptionEndpoint::listenUrl(const QList<QPair<QString, QString>>& query)
{
    const QByteArray configured = qgetenv(kAddressVariable).trimmed();
    QUrl url(
        configured.isEmpty() ? QString::fromLatin1(kDefaultAddress) : QString::fromUtf8(configured), QUrl::StrictMode);
    // Strict parsing rejects a malformed address instead of repairing it, and an address carrying
    // a user name or password is refused.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("wss") && !(scheme == QLatin1String("ws") && isLoopbackHost(url.host())))
        return std::nullopt;

    url.setPath(QString::fromLatin1(kListenPath));
    url.setFragment({});
    QByteArray encoded;
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        // Encoding each part keeps separators inside a value as data: "a&b" becomes "a%26b". The
        // finished string replaces any query the configured address had.
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QNetworkRequest LiveTranscriptionEndpoint::request(const QUrl& url, const QString& key)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

void LiveTranscriptionEndpoint::limitIncomingMessages(QWebSocket& socket)
{
    // The message limit also covers one split into many frames; the frame limit stops a single
    // oversized frame.
    socket.setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket.setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
}

QString LiveTranscriptionEndpoint::keepAliveMessage()
{
    return typeMessage("KeepAlive");
}

QString LiveTranscriptionEndpoint::closeStreamMessage()
{
    return typeMessage("CloseStream");
}

QString LiveTranscriptionEndpoint::boundedText(const QString& text, const QString& key, int maxLength)
{
    QString result = text;
    // The key is replaced before the text is cut, since a cut through the middle of it would leave
    // a part that no longer matches.
    if (!key.isEmpty())
        result.replace(key, QStringLiteral("<key>"));
    result.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (result.size() > maxLength) {
        qsizetype cut = maxLength;
        // Moves the cut back by one when it would split a surrogate pair: with a limit of 200 and
        // a high surrogate at index 199, 199 units are kept. The ellipsis comes on top of the
        // limit.
        if (cut > 0 && result.at(cut - 1).isHighSurrogate())
            --cut;
        result = result.left(cut) + QStringLiteral("…");
    }
    return result;
}

} // namespace pendra
