#include "session/URLParameters.h"

#include "platform/Console.h"
#include "session/SessionText.h"

namespace pendra {

namespace {
    int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }
} // namespace

std::optional<QString> percentDecoded(const QString& text)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(utf8[i + 1]));
        const int low = hexValue(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return strictUtf8(bytes);
}

QMap<QString, QString> parseFragmentParameters(const QString& fragment)
{
    QMap<QString, QString> parameters;
    for (const QString& part : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Leading "=" signs are passed over: "=k=v" still names k.
        qsizetype start = 0;
        while (start < part.size() && part[start] == QLatin1Char('='))
            ++start;
        const qsizetype equals = part.indexOf(QLatin1Char('='), start);
        if (equals < 0 || equals == part.size() - 1)
            continue;
        const QString name = part.mid(start, equals - start);
        const QString raw = part.mid(equals + 1);
        parameters.insert(name, percentDecoded(raw).value_or(raw));
    }
    return parameters;
}

QMap<QString, QString> queryParameters(const QUrl& url)
{
    QMap<QString, QString> parameters;
    if (!url.hasQuery())
        return parameters;
    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString rawName = item.left(equals);
        const QString rawValue = item.mid(equals + 1);
        parameters.insert(percentDecoded(rawName).value_or(rawName), percentDecoded(rawValue).value_or(rawValue));
    }
    return parameters;
}

QString redactedURL(const QUrl& url)
{
    QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (url.hasQuery())
        text += QStringLiteral("?") + redacted(url.query(QUrl::FullyEncoded), 0);
    if (url.hasFragment())
        text += QStringLiteral("#") + redacted(url.fragment(QUrl::FullyEncoded), 0);
    return text;
}

} // namespace pendra
