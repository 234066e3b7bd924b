/*
 * Turns errno values into the mirror's own codes and renders an error, with its per-record
 * failures, as one text. fromErrno and itemFromErrno share one mapping and one wording, so a
 * record's failure is classified just as a failure of the whole operation is.
 */
#include "platform/CloudMirrorError.h"

#include <cerrno>
#include <cstring>

namespace pendra {

namespace {

    int codeForErrno(int error)
    {
        switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return CloudMirrorError::quotaExceeded;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return CloudMirrorError::permissionFailure;
        // Only the number is looked at, so a single missing file is classed the same way as a
        // missing folder.
        case ENOENT:
        case ENOTDIR:
            return CloudMirrorError::networkUnavailable;
        case EIO:
        case ENOTCONN:
        case ESTALE:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ETIMEDOUT:
        case ENXIO:
        case ENODEV:
            return CloudMirrorError::networkFailure;
        default:
            return CloudMirrorError::internalError;
        }
    }

    QString describe(int error, const QString& what)
    {
        // The system's wording follows the locale, hence the local 8-bit decoding; callers should
        // branch on the code, not on this text.
        return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }

} // namespace

QString CloudMirrorError::debugDescription() const
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(message);
    for (const auto& item : partialErrors)
        text += QStringLiteral(" [%1: Code=%2 \"%3\"]").arg(item.recordName).arg(item.code).arg(item.message);
    return text;
}

CloudMirrorError CloudMirrorError::fromErrno(int error, const QString& what)
{
    return { kDomain, codeForErrno(error), describe(error, what), {} };
}

CloudMirrorItemError CloudMirrorError::itemFromErrno(const QString& recordName, int error, const QString& what)
{
    return { recordName, kDomain, codeForErrno(error), describe(error, what) };
}

} // namespace pendra
