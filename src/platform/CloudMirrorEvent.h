#pragma once

#include "platform/CloudMirrorError.h"

#include <QDateTime>
#include <QMetaType>
#include <QUuid>

#include <optional>

namespace pendra {

// One piece of the mirror's work, announced when it starts (no end date) and again when it ends.
struct CloudMirrorEvent {
    enum class Type { setup, import, exportRecords };

    QUuid identifier = QUuid::createUuid();
    Type type = Type::setup;
    QDateTime startDate = QDateTime::currentDateTimeUtc();
    std::optional<QDateTime> endDate;
    bool succeeded = false;
    std::optional<CloudMirrorError> error;

    static QString typeName(Type type)
    {
        switch (type) {
        case Type::setup:
            return QStringLiteral("setup");
        case Type::import:
            return QStringLiteral("import");
        case Type::exportRecords:
            return QStringLiteral("export");
        }
        return QStringLiteral("unknown");
    }
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::CloudMirrorEvent)
