#pragma once

#include <QString>

namespace pendra {

// Why a Sign in with Apple authorization did not yield a credential.
struct AppleSignInError {
    enum class Kind {
        failed,
        unknown,
        cancelled,
        invalidCredential,
        invalidResponse,
        notHandled,
        notInteractive,
        missingIdentityToken,
        tokenDecodingFailed,
    };

    Kind kind = Kind::unknown;
    QString message; // for failed and unknown

    // The error for an authorization error code (1000 unknown … 1005 not interactive).
    static AppleSignInError fromAuthorizationErrorCode(int code, const QString& localizedDescription);

    QString description() const;
    bool operator==(const AppleSignInError&) const = default;
};

} // namespace pendra
