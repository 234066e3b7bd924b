/*
 * Maps the status codes listed here to their standard HTTP reason phrases, with a generic word for
 * the rest.
 */
#include "support/HttpStatus.h"

namespace pendra::test {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // A code without a case, such as 418, still gets a non-empty phrase.
        return "Status";
    }
}

} // namespace pendra::test
