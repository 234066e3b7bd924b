// Start-up maintenance of the note store: legacy id backfill, orphaned-note and stale-placeholder clean-up.
#include "store/SharedPersistenceController.h"

#include "platform/Console.h"
#include "platform/MainThread.h"
#include "store/CloudMirrorNaming.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/Tag.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace pendra {

namespace {

    QString trimmedOrEmpty(const std::optional<QString>& text)
    {
        return text.value_or(QString()).trimmed();
    }

    QString idText(const Note& note)
    {
        const auto id = note.id();
        return id ? id->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("?");
    }

    // "Untitled" and "Untitled Note" count as no title, compared exactly and with case, while
    // "Untitled 2" counts as one.
    bool hasMeaningfulTitle(const Note& note)
    {
        const auto title = note.title();
        if (!title || title->trimmed().isEmpty())
            return false;
        return *title != QLatin1String("Untitled") && *title != QLatin1String("Untitled Note");
    }

    // Tags whose name is unset do not count, so they cannot keep an otherwise empty note.
    bool hasNamedTag(const Note& note)
    {
        const auto tags = note.tags();
        return std::any_of(tags.cbegin(), tags.cend(), [](const Tag* tag) { return tag->name().has_value(); });
    }

    // Also a marker: cleanupOrphanedNotes compares reasons with this text to tell empty notes,
    // which need the made-here test, from test notes, which do not. A new reason must not reuse
    // the wording.
    const QString kEmptyNoteReason = QStringLiteral("Empty note");

    // Why the note should go, or nothing when it stays. Text the user typed, a source address and stored
    // utterances are content too: such a note is never taken for an empty one.
    std::optional<QString> orphanReason(const Note& note)
    {
        // The prefix runValidation gives its test notes, so one left behind by an interrupted
        // validation is removed. It is tested first and wins over whatever else the note holds.
        if (note.title().value_or(QString()).startsWith(QLatin1String("CloudKit Test Note")))
            return QStringLiteral("CloudKit Test Note");
        const bool empty = trimmedOrEmpty(note.transcription()).isEmpty() && trimmedOrEmpty(note.summary()).isEmpty()
            && trimmedOrEmpty(note.sourceDescription()).isEmpty() && !hasMeaningfulTitle(note) && !hasNamedTag(note)
            && trimmedOrEmpty(note.notes()).isEmpty() && trimmedOrEmpty(note.sourceURL()).isEmpty()
            && trimmedOrEmpty(note.transcriptUtterancesJSON()).isEmpty();
        if (empty)
            return kEmptyNoteReason;
        return std::nullopt;
    }

    // Saves the view context's housekeeping under its own author, as long as nothing else waits in the context
    // to go with it (a change of the user's is sent as such).
    class HousekeepingSave {
    public:
        // Must be built before the housekeeping edits the context: m_alone records whether changes
        // were already pending at this moment. Built later, it would see the housekeeping's own
        // edits and the save would go out under the ordinary author.
        explicit HousekeepingSave(ManagedObjectContext* context)
            : m_context(context)
            , m_author(context->transactionAuthor())
            , m_alone(!context->hasChanges())
        {
        }
        // Puts the author back on a thrown StoreError too, so later saves are not taken for
        // housekeeping.
        ~HousekeepingSave() { m_context->setTransactionAuthor(m_author); }
        HousekeepingSave(const HousekeepingSave&) = delete;
        HousekeepingSave& operator=(const HousekeepingSave&) = delete;

        void save(SharedPersistenceController& controller)
        {
            // A save writes all that is pending in the context under one author, so with other
            // changes aboard the author is left as it was.
            if (m_alone)
                m_context->setTransactionAuthor(mirror::kHousekeepingAuthor);
            controller.saveContext();
        }

    private:
        // Not owned; it has to outlive this object, whose destructor still uses it.
        ManagedObjectContext* m_context;
        QString m_author;
        bool m_alone;
    };

    // Beside the store's own metadata: no object, no history, so the mirror never carries it.
    const QString kKeptSummaryPrefix = QStringLiteral("summaryBeforePlaceholder.");

    // Primary key 42 gives summaryBeforePlaceholder.42, which keptSummaries parses back. The key
    // contains no % or _, so forgetKeptSummaries, which matches with LIKE, hits this one entry.
    QString keptSummaryKey(const ManagedObjectID& note)
    {
        return kKeptSummaryPrefix + QString::number(note.primaryKey());
    }

    // Needs both the type and a non-blank address. Such a note keeps its transcript placeholder in
    // clearStaleLoadingPlaceholders.
    bool isURLBacked(const Note& note)
    {
        const QString type = note.noteType().value_or(QString());
        return (type == QLatin1String("youtube") || type == QLatin1String("url"))
            && !trimmedOrEmpty(note.sourceURL()).isEmpty();
    }

} // namespace

// Compared with the whole trimmed summary, so a real summary that merely quotes one of these
// stays. Code that shows a new placeholder has to add its exact text here, or the text outlives a
// restart.
const QStringList& SharedPersistenceController::summaryPlaceholderTexts()
{
    static const QStringList texts { QStringLiteral("Generating summary..."),
        QStringLiteral("Transcription in progress...") };
    return texts;
}

const QStringList& SharedPersistenceController::transcriptPlaceholderTexts()
{
    static const QStringList texts { QStringLiteral("Transcribing audio..."), QStringLiteral("Loading transcript..."),
        QStringLiteral("Loading content..."), QStringLiteral("Transcription in progress...") };
    return texts;
}

// Gives notes without an id a fresh one. The flag makes later calls return at once; it stays false
// after a StoreError, so the next call tries again. Unlike the two clean-ups below, this method
// does not hand itself to the main thread.
void SharedPersistenceController::backfillLegacyNoteIDs()
{
    if (m_hasBackfilledLegacyNoteIDs)
        return;
    try {
        auto request = Note::fetchRequest();
        request.predicate = Predicate::isNil(QStringLiteral("id"));
        const QList<Note*> legacy = viewContext()->fetch(request);
        if (legacy.isEmpty()) {
            m_hasBackfilledLegacyNoteIDs = true;
            return;
        }
        console(QStringLiteral("🧹 Backfilling IDs for %1 legacy note(s)").arg(legacy.size()));
        HousekeepingSave housekeeping(viewContext());
        for (Note* note : legacy) {
            if (!note->id())
                note->setId(QUuid::createUuid());
        }
        if (viewContext()->hasChanges()) {
            housekeeping.save(*this);
            console(QStringLiteral("✅ Legacy note ID backfill complete"));
        }
        m_hasBackfilledLegacyNoteIDs = true;
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ Failed to backfill legacy note IDs: ") + error.localizedDescription());
        m_hasBackfilledLegacyNoteIDs = false;
    }
}

// Collects the candidates first, asks madeHere about the empty ones in a single query, then
// deletes. Notes in spared stay whatever their reason. Called off the main thread, it queues
// itself there with a copy of spared and returns without waiting for the deletion.
void SharedPersistenceController::cleanupOrphanedNotes(const QSet<ManagedObjectID>& spared)
{
    if (!isMainThread()) {
        runOnMain(this, [this, spared] { cleanupOrphanedNotes(spared); });
        return;
    }
    console(QStringLiteral("🧹 Starting orphaned notes cleanup..."));
    try {
        QList<std::pair<Note*, QString>> orphans;
        QList<ManagedObjectID> empty;
        for (Note* note : viewContext()->fetch(Note::fetchRequest())) {
            const auto reason = orphanReason(*note);
            if (!reason || spared.contains(note->objectID()))
                continue;
            orphans.append({ note, *reason });
            if (*reason == kEmptyNoteReason)
                empty.append(note->objectID());
        }
        // A note another machine is recording holds nothing until its first words: only this installation's
        // own empty notes are left behind by it.
        const QSet<ManagedObjectID> ours = madeHere(empty);
        int deleted = 0;
        for (const auto& [note, reason] : std::as_const(orphans)) {
            // Test notes are deleted wherever they were made; an empty note goes only if madeHere
            // confirmed it. When the history cannot be read that set is empty, so empty notes
            // stay.
            if (reason == kEmptyNoteReason && !ours.contains(note->objectID()))
                continue;
            console(QStringLiteral("🧹 Deleting orphaned note: ") + note->title().value_or(QStringLiteral("Untitled"))
                + QStringLiteral(" - Reason: ") + reason);
            // Decided on the copy this store holds: another machine may have written into the note since, and
            // that later version keeps it.
            deleteNotes({ note }, mirror::kHousekeepingAuthor);
            ++deleted;
        }
        if (deleted > 0)
            console(QStringLiteral("🧹 Cleanup complete: Deleted %1 orphaned note(s)").arg(deleted));
        else
            console(QStringLiteral("🧹 Cleanup complete: No orphaned notes found"));
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ Error during orphaned notes cleanup: ") + error.localizedDescription());
    }
}

// Loading texts found in the store at start belong to work that ended with the last run. Summaries
// are restored or cleared, transcripts cleared unless the note is URL-backed. Run during a live
// transcription it would wipe that placeholder too, so it belongs before new work starts.
void SharedPersistenceController::clearStaleLoadingPlaceholders()
{
    if (!isMainThread()) {
        runOnMain(this, [this] { clearStaleLoadingPlaceholders(); });
        return;
    }
    try {
        HousekeepingSave housekeeping(viewContext());
        const QHash<qint64, QString> kept = keptSummaries();
        int cleared = 0;
        for (Note* note : viewContext()->fetch(Note::fetchRequest())) {
            bool changed = false;
            if (summaryPlaceholderTexts().contains(trimmedOrEmpty(note->summary()))) {
                // A summary being regenerated when Pendra ended comes back rather than being lost with the
                // placeholder.
                const auto before = kept.constFind(note->objectID().primaryKey());
                // keepSummaryBeforePlaceholder stores nothing for a temporary id, so a match for
                // one would be another note's entry. Without an entry the summary becomes unset.
                note->setSummary(before != kept.cend() && !note->objectID().isTemporaryID()
                        ? std::optional<QString>(*before)
                        : std::nullopt);
                changed = true;
            }
            const QString transcript = trimmedOrEmpty(note->transcription());
            if (transcriptPlaceholderTexts().contains(transcript)) {
                const QString type = note->noteType().value_or(QStringLiteral("?"));
                if (isURLBacked(*note)) {
                    console(QStringLiteral(
                        "🛡️ Skipping placeholder cleanup for URL-backed note id=%1 type=%2 placeholder=\"%3\"")
                                .arg(idText(*note), type, transcript));
                } else {
                    console(QStringLiteral(
                        "🧹 Clearing stale placeholder note id=%1 type=%2 placeholder=\"%3\" sourceURL=\"%4\"")
                                .arg(idText(*note), type, transcript, note->sourceURL().value_or(QString())));
                    // The three fields go together, so no cleaned text or utterances remain for a
                    // transcript that is gone.
                    note->setTranscription(std::nullopt);
                    note->setCleantranscription(std::nullopt);
                    note->setTranscriptUtterances({});
                    changed = true;
                }
            }
            if (changed)
                ++cleared;
        }
        if (cleared > 0 && viewContext()->hasChanges()) {
            housekeeping.save(*this);
            console(QStringLiteral("🧹 Startup placeholder cleanup: cleared stale loading state on %1 note(s)")
                        .arg(cleared));
        } else {
            console(QStringLiteral("🧹 Startup placeholder cleanup: no stale placeholders found"));
        }
        // Only once the notes hold them again: a save that failed leaves them for the next start.
        if (!kept.isEmpty())
            forgetKeptSummaries(QStringLiteral("%1%").arg(kKeptSummaryPrefix));
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ Failed to clear stale loading placeholders: ") + error.localizedDescription());
    }
}

// Has to be called with the real summary before the placeholder replaces it: it does not test for
// placeholder texts, so a call after the change would store the placeholder over the good text. A
// temporary id is skipped because the entry is found again by primary key. A failure is logged and
// not passed on.
void SharedPersistenceController::keepSummaryBeforePlaceholder(
    const ManagedObjectID& note, const std::optional<QString>& summary)
{
    if (note.isTemporaryID() || !m_container->isLoaded())
        return;
    // Nothing worth keeping: an entry from an earlier round is dropped, or the next start would
    // bring back a summary the note no longer had.
    if (!summary || summary->trimmed().isEmpty()) {
        forgetSummaryBeforePlaceholder(note);
        return;
    }
    try {
        auto db = m_container->openConnection();
        SQLite::Statement keep(*db, "INSERT OR REPLACE INTO Z_METADATA (key, value) VALUES (?, ?)");
        keep.bind(1, keptSummaryKey(note).toStdString());
        keep.bind(2, summary->toStdString());
        keep.exec();
    } catch (const std::exception& error) {
        console(
            QStringLiteral("❌ Failed to keep the summary before its placeholder: ") + QString::fromUtf8(error.what()));
    }
}

void SharedPersistenceController::forgetSummaryBeforePlaceholder(const ManagedObjectID& note)
{
    if (!note.isTemporaryID())
        forgetKeptSummaries(keptSummaryKey(note));
}

// Takes a LIKE pattern, so one method serves both uses: a full key deletes one entry, the prefix
// followed by % deletes them all.
void SharedPersistenceController::forgetKeptSummaries(const QString& pattern)
{
    if (!m_container->isLoaded())
        return;
    try {
        auto db = m_container->openConnection();
        SQLite::Statement forget(*db, "DELETE FROM Z_METADATA WHERE key LIKE ?");
        forget.bind(1, pattern.toStdString());
        forget.exec();
    } catch (const std::exception& error) {
        console(QStringLiteral("❌ Failed to forget a kept summary: ") + QString::fromUtf8(error.what()));
    }
}

QHash<qint64, QString> SharedPersistenceController::keptSummaries()
{
    QHash<qint64, QString> kept;
    try {
        auto db = m_container->openConnection();
        SQLite::Statement query(*db, "SELECT key, value FROM Z_METADATA WHERE key LIKE ?");
        query.bind(1, QStringLiteral("%1%").arg(kKeptSummaryPrefix).toStdString());
        while (query.executeStep()) {
            const QString key = QString::fromStdString(query.getColumn(0).getString());
            bool ok = false;
            // Parses what follows the prefix: summaryBeforePlaceholder.42 gives 42. A key whose
            // rest is no number is left out.
            const qint64 pk = key.mid(kKeptSummaryPrefix.size()).toLongLong(&ok);
            if (ok)
                kept.insert(pk, QString::fromStdString(query.getColumn(1).getString()));
        }
    } catch (const std::exception& error) {
        console(QStringLiteral("❌ Failed to read kept summaries: ") + QString::fromUtf8(error.what()));
    }
    return kept;
}

// Reads the store's change history: a note counts as made here if the last recorded insert of its
// key was not by the import author. Missing history, a temporary id or a read error all count as
// not made here, which for cleanupOrphanedNotes means an empty note is kept.
QSet<ManagedObjectID> SharedPersistenceController::madeHere(const QList<ManagedObjectID>& ids)
{
    QSet<ManagedObjectID> made;
    if (ids.isEmpty())
        return made;
    try {
        auto db = m_container->openConnection();
        // The latest insert of each key counts: SQLite may hand a deleted object's key to a new one.
        SQLite::Statement inserts(*db,
            "SELECT c.entity, c.entityPk, t.author FROM Z_CHANGE c JOIN Z_TRANSACTION t ON t.Z_PK = c.transactionId "
            "WHERE c.changeType = 0 ORDER BY t.Z_PK");
        QHash<std::pair<QString, qint64>, bool> local;
        while (inserts.executeStep()) {
            // insert replaces an earlier value and the rows come in transaction order, so the last
            // one wins: key 7 inserted here in transaction 3 and imported in transaction 9 ends as
            // false.
            local.insert({ QString::fromStdString(inserts.getColumn(0).getString()), inserts.getColumn(1).getInt64() },
                QString::fromStdString(inserts.getColumn(2).getString()) != mirror::kImportAuthor);
        }
        for (const ManagedObjectID& id : ids) {
            if (!id.isTemporaryID() && local.value({ id.entityName(), id.primaryKey() }, false))
                made.insert(id);
        }
    } catch (const std::exception& error) {
        console(QStringLiteral("❌ Failed to read which notes were made here: ") + QString::fromUtf8(error.what()));
    }
    return made;
}

} // namespace pendra
