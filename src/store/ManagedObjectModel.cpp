/*
 * Holds the schema of the note store as data: entities with their attributes, relationships and a
 * factory for each object class, plus the lookups over them. Lookups scan the lists by exact name
 * and hand back positions or pointers into them, so results stay good only as long as the lists
 * are unchanged. The one built-in model is made on first use and then shared.
 */
#include "store/ManagedObjectModel.h"

#include "store/Folder.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PendingTranscription.h"
#include "store/RecordingMarker.h"
#include "store/Tag.h"

namespace pendra {

// Must agree with isScalar(): the types listed there get a zero or false here, while UUID, Date
// and String fall to the default branch and yield an invalid QVariant, meaning absent.
QVariant AttributeDescription::defaultValue() const
{
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        return 0;
    // Spelled as qint64 so that the QVariant holds a 64-bit value; a plain 0 would store an int.
    case AttributeType::Integer64:
        return qint64(0);
    case AttributeType::Double:
        return 0.0;
    case AttributeType::Boolean:
        return false;
    default:
        return {};
    }
}

// The position follows the declared order: for Note, "id" gives 0 and "title" gives 2. Returns -1
// for an unknown key, so check before indexing.
int EntityDescription::attributeIndex(const QString& key) const
{
    for (int i = 0; i < attributes.size(); ++i)
        if (attributes[i].name == key)
            return i;
    return -1;
}

int EntityDescription::relationshipIndex(const QString& key) const
{
    for (int i = 0; i < relationships.size(); ++i)
        if (relationships[i].name == key)
            return i;
    return -1;
}

// Returns nullptr for an unknown key; otherwise the pointer refers to the element inside
// attributes and is not the caller's to delete.
const AttributeDescription* EntityDescription::attribute(const QString& key) const
{
    const int i = attributeIndex(key);
    return i < 0 ? nullptr : &attributes[i];
}

const RelationshipDescription* EntityDescription::relationship(const QString& key) const
{
    const int i = relationshipIndex(key);
    return i < 0 ? nullptr : &relationships[i];
}

ManagedObjectModel::ManagedObjectModel(QString name, QList<EntityDescription> entities)
    : m_name(std::move(name))
    , m_entities(std::move(entities))
{
}

// The match is case-sensitive, and nullptr means the model has no such entity. The address is that
// of the element in m_entities, so repeated calls give the same pointer, which lets callers use it
// as a map key.
const EntityDescription* ManagedObjectModel::entity(const QString& name) const
{
    for (const auto& e : m_entities)
        if (e.name == name)
            return &e;
    return nullptr;
}

namespace {
    // Wraps construction of T behind the base pointer that EntityDescription::make returns. T must
    // be a complete type here, which is why each entity's header is included above. Each call
    // allocates a new object and leaves its ownership to the caller.
    template <typename T> std::function<ManagedObject*()> maker()
    {
        return [] { return new T; };
    }
} // namespace

const ManagedObjectModel& ManagedObjectModel::pendraNotes()
{
    using A = AttributeType;
    // Relationship fields run name, destination, inverse, toMany, joinTable, ownsJoinTable. Both
    // ends of a pair must name each other: Note.folder is to-one and Folder.notes to-many, with no
    // join table. Note.tags and Tag.notes share Z_NoteTags, and only the Note side has the owning
    // flag set.
    static const ManagedObjectModel model(QStringLiteral("PendraNotes"),
        {
            { QStringLiteral("Note"),
                { { "id", A::UUID }, { "timestamp", A::Date }, { "title", A::String }, { "summary", A::String },
                    { "summaryType", A::String }, { "transcription", A::String }, { "cleantranscription", A::String },
                    { "transcriptUtterancesJSON", A::String }, { "notes", A::String }, { "noteType", A::String },
                    { "sourceURL", A::String }, { "sourceDescription", A::String } },
                { { "folder", "Folder", "notes", false, {}, false },
                    { "tags", "Tag", "notes", true, QStringLiteral("Z_NoteTags"), true } },
                maker<Note>() },
            { QStringLiteral("Folder"),
                { { "id", A::UUID }, { "name", A::String }, { "createdAt", A::Date }, { "sortOrder", A::Integer32 } },
                { { "notes", "Note", "folder", true, {}, false } }, maker<Folder>() },
            { QStringLiteral("Tag"),
                { { "id", A::UUID }, { "name", A::String }, { "canonicalName", A::String }, { "createdAt", A::Date } },
                { { "notes", "Note", "tags", true, QStringLiteral("Z_NoteTags"), false } }, maker<Tag>() },
            { QStringLiteral("NoteChatMessage"),
                { { "id", A::UUID }, { "noteId", A::UUID }, { "role", A::String }, { "content", A::String },
                    { "timestamp", A::Date } },
                {}, maker<NoteChatMessage>() },
            { QStringLiteral("PendingTranscription"),
                { { "id", A::UUID }, { "recordingId", A::UUID }, { "recordingURL", A::String },
                    { "language", A::String }, { "attempts", A::Integer16 }, { "createdAt", A::Date },
                    { "lastAttemptAt", A::Date }, { "lastError", A::String } },
                {}, maker<PendingTranscription>() },
            { QStringLiteral("RecordingMarker"),
                { { "id", A::UUID }, { "noteId", A::UUID }, { "timestamp", A::Double }, { "label", A::String } }, {},
                maker<RecordingMarker>() },
        });
    return model;
}

} // namespace pendra
