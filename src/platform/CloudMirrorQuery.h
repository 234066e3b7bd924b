#pragma once

#include "platform/CloudMirrorError.h"
#include "platform/CloudMirrorRecord.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace pendra {

// Records of one type, optionally only those whose field equals a value, sorted by a field, at most limit.
struct CloudMirrorQuery {
    QString recordType;
    QString matchField; // empty: every record
    QVariant matchValue;
    QString sortField; // empty: by record name
    bool ascending = true;
    int resultsLimit = 0; // 0: no limit
};

// One answer of a query: a record, or a record file that could not be read.
struct CloudMirrorQueryResult {
    QString recordName;
    std::optional<CloudMirrorRecord> record;
    std::optional<CloudMirrorError> error;
};

} // namespace pendra
