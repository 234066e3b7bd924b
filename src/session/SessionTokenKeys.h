#pragma once

#include <QString>

namespace pendra {

// The keychain entries that hold the signed-in session's tokens.
inline const QString kAccessTokenKey = QStringLiteral("access_token");
inline const QString kRefreshTokenKey = QStringLiteral("refresh_token");

} // namespace pendra
