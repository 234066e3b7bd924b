/*
 * Gives typed access to a stored note whose values are kept by ManagedObject under string keys;
 * the class has no fields of its own. A getter and its setter must use the same key, and
 * predicates look attributes up by these names too, so a rename has to reach them all. Optional
 * types let a missing value be told from an empty string. The folder and tags go through
 * relationship calls instead.
 */
#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

// Pointers and lists of pointers need only these declarations, which keeps both headers out of the
// files that include this one.
class Folder;
class Tag;

// One note: its texts, where it came from, its folder and tags.
class Note : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("Note"); }
    static FetchRequest<Note> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    // Chat messages refer to a note by this value, with no relationship to follow, so giving a
    // note another id does not carry its messages along.
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    std::optional<QDateTime> timestamp() const { return optionalDate(QStringLiteral("timestamp")); }
    void setTimestamp(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("timestamp"), v); }
    std::optional<QString> title() const { return optionalString(QStringLiteral("title")); }
    void setTitle(const std::optional<QString>& v) { setOptionalString(QStringLiteral("title"), v); }
    std::optional<QString> summary() const { return optionalString(QStringLiteral("summary")); }
    void setSummary(const std::optional<QString>& v) { setOptionalString(QStringLiteral("summary"), v); }
    std::optional<QString> summaryType() const { return optionalString(QStringLiteral("summaryType")); }
    void setSummaryType(const std::optional<QString>& v) { setOptionalString(QStringLiteral("summaryType"), v); }
    std::optional<QString> transcription() const { return optionalString(QStringLiteral("transcription")); }
    void setTranscription(const std::optional<QString>& v) { setOptionalString(QStringLiteral("transcription"), v); }
    std::optional<QString> cleantranscription() const { return optionalString(QStringLiteral("cleantranscription")); }
    void setCleantranscription(const std::optional<QString>& v) { setOptionalString(QStringLiteral("cleantranscription"), v); }
    std::optional<QString> transcriptUtterancesJSON() const { return optionalString(QStringLiteral("transcriptUtterancesJSON")); }
    void setTranscriptUtterancesJSON(const std::optional<QString>& v) { setOptionalString(QStringLiteral("transcriptUtterancesJSON"), v); }
    std::optional<QString> notes() const { return optionalString(QStringLiteral("notes")); }
    void setNotes(const std::optional<QString>& v) { setOptionalString(QStringLiteral("notes"), v); }
    std::optional<QString> noteType() const { return optionalString(QStringLiteral("noteType")); }
    void setNoteType(const std::optional<QString>& v) { setOptionalString(QStringLiteral("noteType"), v); }
    std::optional<QString> sourceURL() const { return optionalString(QStringLiteral("sourceURL")); }
    void setSourceURL(const std::optional<QString>& v) { setOptionalString(QStringLiteral("sourceURL"), v); }
    std::optional<QString> sourceDescription() const { return optionalString(QStringLiteral("sourceDescription")); }
    void setSourceDescription(const std::optional<QString>& v) { setOptionalString(QStringLiteral("sourceDescription"), v); }

    // The downcast behind this has no runtime check: it holds only while the "folder" relationship
    // leads to Folder objects.
    Folder* folder() const;
    void setFolder(Folder* folder);
    // The list is returned by value, so editing it does not change the note's tags.
    QList<Tag*> tags() const;
    // Tags change one at a time, never by assigning a new set.
    void addTagsObject(Tag* tag);
    void removeTagsObject(Tag* tag);
};

} // namespace pendra
