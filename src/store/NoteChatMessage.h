/*
 * Stores a chat message as a managed object, with its attributes read and written under string
 * keys. Because the link to the note is a plain UUID and not a relationship, a note's messages
 * have to be found by comparing noteId.
 */
#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

// One message of the conversation kept with a note; linked to it by noteId only.
class NoteChatMessage : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("NoteChatMessage"); }
    static FetchRequest<NoteChatMessage> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    // May be std::nullopt, and this class does not check that a note with this id exists.
    std::optional<QUuid> noteId() const { return optionalUuid(QStringLiteral("noteId")); }
    void setNoteId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("noteId"), v); }
    // Plain text at this level: the class itself defines no set of permitted roles.
    std::optional<QString> role() const { return optionalString(QStringLiteral("role")); }
    void setRole(const std::optional<QString>& v) { setOptionalString(QStringLiteral("role"), v); }
    std::optional<QString> content() const { return optionalString(QStringLiteral("content")); }
    void setContent(const std::optional<QString>& v) { setOptionalString(QStringLiteral("content"), v); }
    std::optional<QDateTime> timestamp() const { return optionalDate(QStringLiteral("timestamp")); }
    void setTimestamp(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("timestamp"), v); }
};

} // namespace pendra
