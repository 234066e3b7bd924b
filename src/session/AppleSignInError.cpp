#include "session/AppleSignInError.h"

namespace pendra {

AppleSignInError AppleSignInError::fromAuthorizationErrorCode(int code, const QString& localizedDescription)
{
    switch (code) {
    case 1001:
        return { Kind::cancelled, {} };
    case 1002:
        return { Kind::invalidResponse, {} };
    case 1003:
        return { Kind::notHandled, {} };
    case 1004:
        return { Kind::failed, localizedDescription };
    case 1005:
        return { Kind::notInteractive, {} };
    default: // 1000 and every code we do not know
        return { Kind::unknown, localizedDescription };
    }
}

QString AppleSignInError::description() const
{
    switch (kind) {
    case Kind::failed:
        return QStringLiteral("Sign in failed: ") + message;
    case Kind::unknown:
        return QStringLiteral("Unknown error: ") + message;
    case Kind::cancelled:
        return QStringLiteral("Sign in was cancelled");
    case Kind::invalidCredential:
        return QStringLiteral("Invalid credential received from Apple");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from Apple");
    case Kind::notHandled:
        return QStringLiteral("Authorization request not handled");
    case Kind::notInteractive:
        return QStringLiteral("Authorization requires user interaction");
    case Kind::missingIdentityToken:
        return QStringLiteral("Identity token not provided by Apple");
    case Kind::tokenDecodingFailed:
        return QStringLiteral("Failed to decode identity token");
    }
    return {};
}

} // namespace pendra
