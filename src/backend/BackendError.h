#pragma once

#include "backend/LLMTranscriberError.h"
#include "platform/JsonCoding.h"
#include "platform/Result.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace pendra {

// Codes of transport failures, in the URL-loading error domain that callers classify by
// (a time-out is -1001 whatever produced it).
enum class URLErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
};

// One failure of a backend call, seen as the error object callers present and classify: a domain, an
// integer code and a user-facing description. A typed client error keeps its case as well.
class BackendError {
public:
    static inline const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString kTranscriberErrorDomain = QStringLiteral("LLMTranscriberError");

    BackendError(QString domain, int code, QString description)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
    {
    }
    BackendError(LLMTranscriberError error); // NOLINT: implicit on purpose, the typed error is a BackendError
    BackendError(const JsonError& error) // NOLINT: implicit on purpose, a reply that does not decode fails the call
        : BackendError(error.domain(), error.code(), error.localizedDescription())
    {
    }

    static BackendError transport(URLErrorCode code, QString description)
    {
        return BackendError(kURLErrorDomain, int(code), std::move(description));
    }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }

    // The typed client error this value carries, if it is one.
    std::optional<LLMTranscriberError> transcriberError() const { return m_transcriberError; }
    bool is(LLMTranscriberError error) const { return m_transcriberError == error; }
    bool isTransport(URLErrorCode code) const { return m_domain == kURLErrorDomain && m_code == int(code); }

    bool operator==(const BackendError&) const = default;

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
    std::optional<LLMTranscriberError> m_transcriberError;
};

// Thrown where an operation is specified to throw (client and facade construction).
class BackendException : public std::exception {
public:
    explicit BackendException(BackendError error)
        : m_error(std::move(error))
        , m_what(m_error.localizedDescription().toUtf8())
    {
    }
    const BackendError& error() const { return m_error; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    BackendError m_error;
    QByteArray m_what;
};

} // namespace pendra
