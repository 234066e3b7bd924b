#pragma once

#include "store/ManagedObjectID.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace pendra {

class Note;

// The fields of a note its file is made of, copied on the GUI thread: the strings are shared rather than
// copied, so taking them is cheap, and the file's text and hash are built later on the sync queue from
// what the note held when it was collected.
struct PendraSyncNote {
    std::optional<QUuid> id;
    ManagedObjectID objectID;
    std::optional<QString> title;
    std::optional<QDateTime> timestamp;
    std::optional<QString> noteType;
    QStringList tagNames;
    std::optional<QString> sourceURL;
    std::optional<QString> sourceDescription;
    std::optional<QString> summary;
    std::optional<QString> transcription;

    static PendraSyncNote of(const Note& note);
};

// One note as one Markdown file of the vault folder: where it goes, what it holds and the hash that tells
// whether it changed. Built on the writer's queue from a note's copied fields.
struct PendraSyncPayload {
    QString noteIdentifier; // the note's id in lower case, or the SHA-256 of its object URI
    // For a note with an id, the identifier its file had while it had none (found and moved like a renamed file).
    QString standInIdentifier;
    QString folderName; // "yyyy-MM-dd" in the user's time zone
    QString fileName; // "<stem>--<first 8 of the identifier>.md"
    QByteArray contentUtf8; // the whole file, as its bytes
    // SHA-256 of the file without its export time: the same note unchanged gives the same hash in every run,
    // so an unchanged file is never rewritten.
    QString contentHash;

    // Nothing when the note has nothing worth a file. `now` stands for the moment of the run.
    static std::optional<PendraSyncPayload> makePayload(const Note& note, const QDateTime& now);
    // The payload of a note already found exportable.
    static PendraSyncPayload fromNote(const PendraSyncNote& note, const QDateTime& now);
    static bool isExportable(const Note& note);
    static bool isExportable(const PendraSyncNote& note);

    // The trimmed text, or nothing when it is absent, blank or one of the placeholders.
    static std::optional<QString> cleanedText(const std::optional<QString>& text, const QSet<QString>& placeholders);
    static const QSet<QString>& summaryPlaceholders();
    static const QSet<QString>& transcriptionPlaceholders();

    static QString makeNoteIdentifier(const Note& note);
    static QString makeNoteIdentifier(const PendraSyncNote& note);
    // What makeNoteIdentifier gave the note before it had an id; empty when it has none or was never stored.
    static QString makeStandInIdentifier(const PendraSyncNote& note);
    // The file's text; `now` is the export time and stands in for a missing creation date.
    static QString makeMarkdown(const Note& note, const QString& identifier, const QDateTime& now);
    static QString makeMarkdown(const PendraSyncNote& note, const QString& identifier, const QDateTime& now);
    static QString yamlQuoted(const QString& text);
    static QString sha256Hex(const QString& text);
    static QString makeFileName(const Note& note, const QString& identifier, const QDateTime& now);
    static QString makeFileName(const PendraSyncNote& note, const QString& identifier, const QDateTime& now);
    static QString sanitizeFileName(const QString& text);
    // The file name with the whole identifier in place of its first 8 characters: the note's place when a file
    // that is not the note's holds its usual name (another note's whose identifier starts alike).
    QString distinctFileName() const;

    // The hash of a file's text as makePayload takes it: every export-time line of the front matter left out.
    static QString contentHashOf(const QString& fileText);
    static QString contentHashOf(QByteArrayView fileUtf8);
    // Whether a file's bytes hash as this payload's text does; a file equal to the text apart from its
    // export time is told without hashing (an unchanged vault's run compares every file).
    bool matchesFile(QByteArrayView fileBytes) const;
};

} // namespace pendra
