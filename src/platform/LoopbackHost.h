#pragma once

#include <QHostAddress>
#include <QString>

namespace pendra {

// Whether a URL's host is this machine: the one place a plain (unencrypted) scheme is let through.
inline bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace pendra
