#pragma once

#include <QList>
#include <QString>

namespace pendra {

// One record's failure inside a partial failure.
struct CloudMirrorItemError {
    QString recordName;
    QString domain;
    int code = 0;
    QString message;
};

// A failure reported by the cloud mirror: in its own domain with a code of the table below, or an error of
// another component (the store) that it passes on unchanged.
struct CloudMirrorError {
    static inline const QString kDomain = QStringLiteral("CloudMirrorErrorDomain");

    // Codes keep the numbering of the hosted service the mirror stands in for, so one table classifies both.
    enum Code : int {
        internalError = 1,
        partialFailure = 2,
        networkUnavailable = 3, // the folder is not there (an unmounted share, a removed disk)
        networkFailure = 4, // reading or writing failed half-way (I/O error, a share that went away)
        notAuthenticated = 9, // no folder is configured
        permissionFailure = 10, // the folder or a record cannot be written or read
        invalidRecord = 12, // a record file that is not a valid record
        quotaExceeded = 25, // the disk is full
    };

    QString domain = kDomain;
    int code = internalError;
    QString message;
    // For partialFailure: what failed, by record.
    QList<CloudMirrorItemError> partialErrors;

    bool isMirrorError() const { return domain == kDomain; }
    QString localizedDescription() const { return message; }
    // "Error Domain=… Code=… "…"": the form the console lines print.
    QString debugDescription() const;

    // A file-system failure (errno) while working on path, in the mirror's table.
    static CloudMirrorError fromErrno(int error, const QString& what);
    static CloudMirrorItemError itemFromErrno(const QString& recordName, int error, const QString& what);
};

} // namespace pendra
