#include "ui/new_note/URLInputValidation.h"

#include <QUrl>
#include <QUrlQuery>

namespace pendra {

namespace {
    // The host as the user wrote it (QUrl lower-cases it): between "://" and the path, without user
    // info and port.
    QString writtenHost(const QString& text)
    {
        const int schemeEnd = text.indexOf(QLatin1String("://"));
        if (schemeEnd < 0)
            return QString();
        QString authority = text.mid(schemeEnd + 3);
        for (const QChar end : { QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#') }) {
            const int at = authority.indexOf(end);
            if (at >= 0)
                authority.truncate(at);
        }
        const int userInfo = authority.lastIndexOf(QLatin1Char('@'));
        if (userInfo >= 0)
            authority = authority.mid(userInfo + 1);
        const int port = authority.lastIndexOf(QLatin1Char(':'));
        if (port >= 0 && !authority.endsWith(QLatin1Char(']')))
            authority.truncate(port);
        return authority;
    }
} // namespace

bool isValidYouTubeURL(const QString& text)
{
    const QString url = text.trimmed().toLower();
    if (url.isEmpty())
        return false;
    if (url.contains(kYouTubeWebDomain + QStringLiteral("/watch?v=")))
        return true;
    // A watch page whose video item comes after another ("?app=desktop&v=…", "?feature=share&v=…", as the mobile
    // site and some share buttons give them) names its video all the same.
    const QString watch = kYouTubeWebDomain + QStringLiteral("/watch?");
    if (const qsizetype at = url.indexOf(watch); at >= 0) {
        const QString query = url.mid(at + watch.size()).section(QLatin1Char('#'), 0, 0);
        if (query.contains(QLatin1String("&v=")))
            return true;
    }
    return url.contains(kYouTubeShortDomain + QLatin1Char('/'));
}

bool isValidWebURL(const QString& text)
{
    const QString url = text.trimmed().toLower();
    if (url.isEmpty())
        return false;
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

bool showsValidationMessage(bool isValid, const QString& text, bool hasAttemptedSubmit)
{
    if (isValid)
        return false;
    if (hasAttemptedSubmit)
        return true;
    return !text.trimmed().isEmpty();
}

QString normalizeYouTubeURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return text;
    if (url.host().isEmpty())
        return text;
    const QString host = writtenHost(text);
    if (host.contains(kYouTubeShortDomain)) {
        url.setQuery(QString());
    } else if (host.contains(kYouTubeWebDomain)) {
        if (url.hasQuery()) {
            const QUrlQuery query(url);
            QUrlQuery kept;
            for (const auto& item : query.queryItems(QUrl::FullyEncoded)) {
                if (item.first == QLatin1String("v"))
                    kept.addQueryItem(item.first, item.second);
            }
            // With no "v" item the query stays, empty: the address still shows it had one.
            url.setQuery(kept.isEmpty() ? QStringLiteral("") : kept.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        }
    } else {
        return text;
    }
    const QString rebuilt = url.toString(QUrl::FullyEncoded);
    return rebuilt.isEmpty() ? text : rebuilt;
}

} // namespace pendra
